// A value an arguments getter refuses, stored past its setter (PutValue), fails the function's
// Bind however the arguments reach it: as the identity a client holds (objects made by ProgID,
// the arguments handed as their IUnknown), and as a chain saved to an .afr file and opened again
// by another process.
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/FreshProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// One refused value: the function and its arguments by class name, the argument that takes the
// elevation or image, and the value stored under name.
struct RefusedCase {
    const char* says;
    const wchar_t* function;
    const wchar_t* raster;
    const wchar_t* name;
    Variant value;
};

Variant Whole(LONG value) { return Variant(value, VT_I4); }

class RefusedStoredValuesTest : public FreshProcessTest {
protected:
    void SetUp() override
    {
        // One band of bytes: an image the segmentation takes and a surface for the terrain.
        WriteGeoTiffUnlessWritten(m_folder, {L"surface.tif", 24, 24, 1, PT_UCHAR, 0.0, 0.0, 10.0, std::nullopt,
                                             [](LONG, LONG x, LONG y) { return (x * 7 + y * 5) % 90 + 10; }});
    }

    // New arguments of the case's function with the surface under its raster argument.
    ComPtr<IUnknown> ArgumentsOver(const RefusedCase& c) const
    {
        ComPtr<IUnknown> arguments = CreateByProgID(std::wstring(c.function) + L"Arguments");
        EXPECT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->PutValue(
                            c.raster, Variant(OpenGeoTiff(m_folder, L"surface.tif").Get())));
        return arguments;
    }

    TestFolder m_folder{c_stepFolderVariable};
};

const double c_nan = std::numeric_limits<double>::quiet_NaN();

const RefusedCase c_refused[] = {
    {"a negative spectral detail", L"SegmentMeanShiftFunction", L"Raster", L"SpectralDetail", Variant(-3.0)},
    {"a spectral detail of NaN", L"SegmentMeanShiftFunction", L"Raster", L"SpectralDetail", Variant(c_nan)},
    {"a negative spatial detail", L"SegmentMeanShiftFunction", L"Raster", L"SpatialDetail", Whole(-1)},
    {"a spectral radius of 0", L"SegmentMeanShiftFunction", L"Raster", L"SpectralRadius", Variant(0.0)},
    {"a spatial radius of 0", L"SegmentMeanShiftFunction", L"Raster", L"SpatialRadius", Whole(0)},
    {"a negative smallest segment", L"SegmentMeanShiftFunction", L"Raster", L"MinNumPixelsPerSegment", Whole(-5)},
    {"a slope's negative z factor", L"SlopeFunction", L"DEM", L"ZFactor", Variant(-2.0)},
    {"a hillshade's negative z factor", L"HillshadeFunction", L"DEM", L"ZFactor", Variant(-2.0)},
    {"an azimuth of 400", L"HillshadeFunction", L"DEM", L"Azimuth", Variant(400.0)},
    {"an altitude of 120", L"HillshadeFunction", L"DEM", L"Altitude", Variant(120.0)},
    {"a curvature's negative z factor", L"CurvatureFunction", L"Raster", L"ZFactor", Variant(-1.0)},
    {"an SAI's negative z factor", L"SAIFunction", L"DEM", L"ZFactor", Variant(-0.5)},
};

}  // namespace

TEST_F(RefusedStoredValuesTest, BindRefusesThemThroughTheIdentityAClientHolds)
{
    for (const RefusedCase& c : c_refused) {
        SCOPED_TRACE(c.says);
        ComPtr<IUnknown> arguments = ArgumentsOver(c);
        // The same arguments bind before the value is stored.
        EXPECT_EQ(S_OK, CreateByProgID(c.function).As<IRasterFunction>()->Bind(arguments.Get()));
        ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->PutValue(c.name, c.value));

        EXPECT_EQ(E_INVALIDARG, CreateByProgID(c.function).As<IRasterFunction>()->Bind(arguments.Get()));
        auto dataset = CreateByProgID(L"FunctionRasterDataset").As<IFunctionRasterDataset>();
        ASSERT_TRUE(dataset);
        EXPECT_EQ(E_INVALIDARG, dataset->Init(CreateByProgID(c.function).As<IRasterFunction>().Get(), arguments.Get()));
    }
}

// The value is stored into the arguments of a bound chain, which is then saved: the file holds
// what no setter would have taken. Another process, which never held the chain, opens it.
TEST_F(RefusedStoredValuesTest, AChainSavedWithOneFailsToOpenInAnotherProcess)
{
    auto saveWithTheValue = [&](const RefusedCase& c) {
        ComPtr<IUnknown> arguments = ArgumentsOver(c);
        auto dataset = CreateByProgID<IFunctionRasterDataset>(L"FunctionRasterDataset");
        ASSERT_EQ(S_OK, dataset->Init(CreateByProgID<IRasterFunction>(c.function).Get(), arguments.Get()));
        ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->PutValue(c.name, c.value));
        EXPECT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"refused.afr", m_folder.Workspace().Get()));
    };
    const RefusedCase saved[] = {c_refused[0], c_refused[8]};
    for (const RefusedCase& c : saved) {
        SCOPED_TRACE(c.says);
        ASSERT_IN_FRESH_PROCESS(saveWithTheValue(c)) << "the chain was saved";

        auto opened = CreateByProgID(L"FunctionRasterDataset").As<IRasterDataset>();
        ASSERT_TRUE(opened);
        EXPECT_EQ(E_INVALIDARG, opened->OpenFromFile(m_folder.File(L"refused.afr").c_str()));
    }
}
