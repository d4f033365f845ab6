// Functions given a raster object as their input, rather than a dataset or a name: whatever a
// function sets on its input while it binds and reads (a frame, a transformation, a NoData, a
// resampling method) stays on a raster of its own, and the caller's raster reads as before.
#include "interfaces/geometry.h"
#include "interfaces/resampling.h"
#include "interfaces/stretch.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// What a caller can see of a raster.
struct RasterState {
    LONG width = 0;
    LONG height = 0;
    WKSEnvelope extent{};
    // Stays 0 for a raster without a spatial reference, so gaining or losing one with a nonzero
    // factory code shows up as a difference.
    LONG spatialReference = 0;
    VARTYPE noDataType = VT_EMPTY;
    double noData = 0.0;
    rstResamplingTypes method = RSP_NearestNeighbor;
    // Holds no reference: StateOf's ComPtr lets go of its own on return, so this pointer must not
    // be dereferenced.
    IGeodataXform* xform = nullptr;  // compared by identity only

    // Doubles are compared exactly, since an untouched raster should give back the same values. A
    // NoData of NaN would make a state unequal even to itself; the test's raster uses 0.
    bool operator==(const RasterState& other) const
    {
        return width == other.width && height == other.height && extent.XMin == other.extent.XMin &&
               extent.YMin == other.extent.YMin && extent.XMax == other.extent.XMax &&
               extent.YMax == other.extent.YMax && spatialReference == other.spatialReference &&
               noDataType == other.noDataType && noData == other.noData && method == other.method &&
               xform == other.xform;
    }
};

// Takes the snapshot through the raster's public getters. Their results are not checked, so a
// getter that fails and writes nothing leaves the field's default in place.
RasterState StateOf(IRaster* raster)
{
    RasterState state;
    auto props = QueryTo<IRasterProps>(raster);
    props->get_Width(&state.width);
    props->get_Height(&state.height);
    ComPtr<IEnvelope> extent;
    props->get_Extent(extent.Put());
    extent->QueryCoords(&state.extent.XMin, &state.extent.YMin, &state.extent.XMax, &state.extent.YMax);
    ComPtr<ISpatialReference> reference;
    props->get_SpatialReference(reference.Put());
    if (reference)
        reference->get_FactoryCode(&state.spatialReference);
    Variant noData;
    props->get_NoDataValue(&noData);
    // The type is recorded before the conversion below, which overwrites the variant in place with
    // a VT_R8. Taken later, it would hide a change of the NoData's type.
    state.noDataType = noData.vt;
    if (noData.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&noData, &noData, 0, VT_R8)))
        state.noData = noData.dblVal;
    raster->get_ResampleMethod(&state.method);
    ComPtr<IGeodataXform> xform;
    QueryTo<IRaster2>(raster)->get_GeodataXform(xform.Put());
    state.xform = xform.Get();
    return state;
}

// Makes a pure translation by mapping a unit square onto the same square moved by (dx, dy):
// Shift(25, -15) takes (0, 0)-(1, 1) to (25, -15)-(26, -14), so the scale stays 1.
ComPtr<IGeodataXform> Shift(double dx, double dy)
{
    auto from = Create<IEnvelope>(CLSID_Envelope);
    auto to = Create<IEnvelope>(CLSID_Envelope);
    from->PutCoords(0, 0, 1, 1);
    to->PutCoords(dx, dy, 1 + dx, 1 + dy);
    auto affine = Create<IAffineTransformation2D>(CLSID_AffineTransformation2D);
    affine->DefineFromEnvelopes(from.Get(), to.Get());
    auto xform = affine.As<IGeodataXform>();
    xform->putref_SpatialReference(SpatialReferenceOf(32633).Get());
    return xform;
}

struct FunctionCase {
    const char* name;
    const CLSID& function;
    // The function's arguments over the given raster.
    std::function<ComPtr<IUnknown>(IRaster*)> arguments;
};

const FunctionCase c_functionCases[] = {
    {"reproject", CLSID_ReprojectFunction,
     [](IRaster* raster) {
         auto arguments = Create<IReprojectFunctionArguments>(CLSID_ReprojectFunctionArguments);
         arguments->putref_Raster(raster);
         arguments->putref_SpatialReference(SpatialReferenceOf(3857).Get());
         return arguments.As<IUnknown>();
     }},
    {"geometric", CLSID_GeometricFunction,
     [](IRaster* raster) {
         auto arguments = Create<IGeometricFunctionArguments2>(CLSID_GeometricFunctionArguments);
         arguments->putref_Raster(raster);
         arguments->putref_GeodataXform(Shift(25, -15).Get());
         return arguments.As<IUnknown>();
     }},
    {"stretch", CLSID_StretchFunction,
     [](IRaster* raster) {
         // The input's NoData 0 lies inside the output range: the function drops it.
         auto arguments = Create<IStretchFunctionArguments2>(CLSID_StretchFunctionArguments);
         arguments->putref_Raster(raster);
         arguments->put_StretchType(toviRasterStretchMinimumMaximum);
         return arguments.As<IUnknown>();
     }},
    {"aspect", CLSID_AspectFunction, [](IRaster* raster) { return ComPtr<IUnknown>(raster); }},
};

TEST(FunctionInputRaster, AFunctionGivenARasterLeavesTheCallersRasterAsItWas)
{
    TestFolder folder;
    // Only cell (0, 0) gets 0, the NoData value. The others run from 3 at (0, 1) to 134 at (11,
    // 8), so none of them is mistaken for NoData.
    WriteGeoTiff(folder, {L"input.tif", 12, 9, 1, PT_USHORT, 500000, 4000000, 30, 0.0,
                          [](LONG, LONG x, LONG y) { return x + y == 0 ? 0.0 : 10.0 * x + 3.0 * y; }});
    auto dataset = OpenGeoTiff(folder, L"input.tif");
    for (const FunctionCase& c : c_functionCases) {
        SCOPED_TRACE(c.name);
        ComPtr<IRaster> raster;
        // Each case gets a new raster from the shared dataset, so a change left by one function
        // can't reach the next case's starting state.
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        // State and pixels must both be taken before the bind, or a change made while binding
        // would become part of the baseline.
        const RasterState before = StateOf(raster.Get());
        const Plane pixels = ReadRaster(raster.Get()).front();

        auto bound = BindDataset(Create<IRasterFunction>(c.function).Get(), c.arguments(raster.Get()).Get());
        ComPtr<IRaster> output;
        ASSERT_EQ(S_OK, bound.As<IRasterDataset2>()->CreateFullRaster(output.Put()));
        // The pixels are dropped on purpose: the read is there to make the function pull from its
        // input, when it may set things that binding alone does not.
        ReadRaster(output.Get());

        EXPECT_TRUE(before == StateOf(raster.Get()));
        // The NoData cell still reads as NoData, every other cell as it did.
        ExpectPlane(ReadRaster(raster.Get()).front(), [&](LONG x, LONG y) { return pixels.At(x, y); });
        // Confirms the baseline itself held NoData as NaN here; otherwise the comparison above
        // would not have covered a NoData cell.
        EXPECT_TRUE(std::isnan(pixels.At(0, 0)));
    }
}

}  // namespace
