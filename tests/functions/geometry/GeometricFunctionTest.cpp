// The geometric function: how the arguments' transformation combines with the raster's own, the
// output grid it sizes, the sensor model's elevation inputs, the leaf answer, and pixels read
// through the transformation.
#include "interfaces/resampling.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr LONG c_columns = 8, c_rows = 6;
constexpr double c_cell = 10.0;

double Ramp(LONG, LONG x, LONG y) { return x + 10.0 * y; }

ComPtr<IEnvelope> Envelope(double xMin, double yMin, double xMax, double yMax)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(xMin, yMin, xMax, yMax);
    return envelope;
}

// A shift of (dx, dy) with spatial reference code.
ComPtr<IGeodataXform> Shift(double dx, double dy, LONG code = 32633)
{
    auto affine = Create<IAffineTransformation2D>(CLSID_AffineTransformation2D);
    affine->DefineFromEnvelopes(Envelope(0, 0, 1, 1).Get(), Envelope(dx, dy, 1 + dx, 1 + dy).Get());
    auto xform = affine.As<IGeodataXform>();
    xform->putref_SpatialReference(SpatialReferenceOf(code).Get());
    return xform;
}

ComPtr<IGeodataXform> Identity(LONG code)
{
    auto xform = Create<IGeodataXform>(CLSID_IdentityXform);
    xform->putref_SpatialReference(SpatialReferenceOf(code).Get());
    return xform;
}

ComPtr<IGeodataXform> Composite(std::initializer_list<IGeodataXform*> elements)
{
    auto chain = Create<ICompositeXform>(CLSID_CompositeXform);
    for (IGeodataXform* element : elements)
        chain->Add(element);
    return chain.As<IGeodataXform>();
}

// A sensor looking sideways: one map unit east per unit of height, over a ground model that is
// the identity.
ComPtr<ISensorXform> Sensor()
{
    auto sensor = Create<ISensorXform>(CLSID_SensorXform);
    sensor->DefineModel(Shift(0, 0).Get(), 1.0, 0.0);
    return sensor;
}

LONG CountOf(IGeodataXform* xform)
{
    LONG count = -1;
    QueryTo<ICompositeXform>(xform)->get_Count(&count);
    return count;
}

class GeometricTest : public testing::Test {
protected:
    void SetUp() override
    {
        TiffSpec tiff{L"input.tif", c_columns, c_rows, 1, PT_FLOAT, 0, 0, c_cell, std::nullopt, Ramp};
        WriteGeoTiff(m_folder, tiff);
        m_dataset = OpenGeoTiff(m_folder, tiff.name);
    }

    // A raster of the input carrying own (may be NULL).
    ComPtr<IRaster> RasterWith(IGeodataXform* own) const
    {
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, m_dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        if (own)
            EXPECT_EQ(S_OK, raster.As<IRaster2>()->putref_GeodataXform(own));
        return raster;
    }

    static ComPtr<IGeometricFunctionArguments2> Arguments(IUnknown* raster, IGeodataXform* xform, bool append = false)
    {
        auto arguments = Create<IGeometricFunctionArguments2>(CLSID_GeometricFunctionArguments);
        arguments->putref_Raster(raster);
        arguments->putref_GeodataXform(xform);
        arguments->put_AppendGeodataXform(append ? VARIANT_TRUE : VARIANT_FALSE);
        return arguments;
    }

    // The transformation the function bound with.
    static ComPtr<IGeodataXform> Bound(IRasterFunction* function, IUnknown* arguments)
    {
        EXPECT_EQ(S_OK, function->Bind(arguments));
        ComPtr<IGeodataXform> xform;
        QueryTo<IGeodataXformFunction>(function)->get_GeodataXform(xform.Put());
        return xform;
    }

    TestFolder m_folder;
    ComPtr<IRasterDataset> m_dataset;
};

TEST_F(GeometricTest, CombinesTheGivenTransformationWithTheRastersOwn)
{
    auto function = Create<IRasterFunction>(CLSID_GeometricFunction);
    auto own = Shift(5, 0), given = Shift(0, 7);

    EXPECT_EQ(given.Get(), Bound(function.Get(), Arguments(RasterWith(own.Get()).Get(), given.Get()).Get()).Get())
        << "without append the given one replaces the raster's";
    EXPECT_EQ(given.Get(), Bound(function.Get(), Arguments(RasterWith(nullptr).Get(), given.Get(), true).Get()).Get())
        << "appended to none";
    EXPECT_EQ(given.Get(),
              Bound(function.Get(), Arguments(RasterWith(Identity(32633).Get()).Get(), given.Get(), true).Get()).Get())
        << "appended to the identity";

    // An identity appended leaves the raster's own, which takes the identity's spatial reference.
    auto kept = Bound(function.Get(), Arguments(RasterWith(own.Get()).Get(), Identity(3857).Get(), true).Get());
    EXPECT_EQ(own.Get(), kept.Get());
    ComPtr<ISpatialReference> reference;
    own->get_SpatialReference(reference.Put());
    LONG code = 0;
    reference->get_FactoryCode(&code);
    EXPECT_EQ(3857, code);

    // Appended to a plain transformation: a new chain of both.
    auto chained = Bound(function.Get(), Arguments(RasterWith(Shift(5, 0).Get()).Get(), given.Get(), true).Get());
    EXPECT_EQ(2, CountOf(chained.Get()));

    // Appended to a chain of two: a copy of three, the raster's own chain still of two.
    auto two = Composite({Shift(1, 0).Get(), Shift(2, 0).Get()});
    auto three = Bound(function.Get(), Arguments(RasterWith(two.Get()).Get(), given.Get(), true).Get());
    EXPECT_EQ(3, CountOf(three.Get()));
    EXPECT_EQ(2, CountOf(two.Get()));

    // Appended to an approximation of P: the approximation, now of the chain (P, T).
    auto approximation = Create<IApproximationXform>(CLSID_ApproximationXform);
    auto inner = Shift(3, 0);
    approximation->putref_GeodataXform(inner.Get());
    auto result = Bound(function.Get(),
                        Arguments(RasterWith(approximation.As<IGeodataXform>().Get()).Get(), given.Get(), true).Get());
    EXPECT_EQ(approximation.As<IGeodataXform>().Get(), result.Get());
    ComPtr<IGeodataXform> approximated;
    approximation->get_GeodataXform(approximated.Put());
    ASSERT_EQ(2, CountOf(approximated.Get()));
    ComPtr<IGeodataXform> first;
    QueryTo<ICompositeXform>(approximated.Get())->get_Element(0, first.Put());
    EXPECT_EQ(inner.Get(), first.Get());
}

struct SizeCase {
    const char* says;
    double cellX, cellY;
    LONG columns, rows;
};

TEST_F(GeometricTest, SizesTheGridOnTheTransformedExtent)
{
    // The input spans 80 x 60 map units; shifted, its extent keeps that size.
    const SizeCase cases[] = {
        {"10.5 cells give 11 columns", 80.0 / 10.5, 6.0, 11, 10},
        {"10.375 cells give 10 columns", 80.0 / 10.375, 60.0 / 10.375, 10, 10},
        {"a cell size of 0 derives both from the input, the 5 unused", 0.0, 5.0, c_columns, c_rows},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.says);
        auto function = Create<IRasterFunction>(CLSID_GeometricFunction);
        auto arguments = Arguments(m_dataset.Get(), Shift(100, 200).Get());
        arguments->put_XCellsize(c.cellX);
        arguments->put_YCellsize(c.cellY);
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        ComPtr<IRasterInfo> info;
        function->get_RasterInfo(info.Put());
        ComPtr<IEnvelope> extent;
        info->get_Extent(extent.Put());
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
        const double cx = c.cellX > 0 && c.cellY > 0 ? c.cellX : c_cell, cy = c.cellX > 0 && c.cellY > 0 ? c.cellY : c_cell;
        EXPECT_DOUBLE_EQ(100.0, xMin);
        EXPECT_DOUBLE_EQ(260.0, yMax) << "the upper-left corner stays";
        EXPECT_NEAR(c.columns * cx, xMax - xMin, 1e-9);
        EXPECT_NEAR(c.rows * cy, yMax - yMin, 1e-9);
    }
}

TEST_F(GeometricTest, ReadsThroughTheTransformation)
{
    // A sensor model at a constant height of 2 cells: every pixel lands 20 units east.
    auto sensor = Sensor();
    auto arguments = Arguments(m_dataset.Get(), sensor.As<IGeodataXform>().Get());
    arguments->put_ConstantZ(2 * c_cell);
    auto function = Create<IRasterFunction>(CLSID_GeometricFunction);
    QueryTo<IGeometricFunction>(function.Get())->put_Resampling(VARIANT_TRUE);
    auto dataset = BindDataset(function.Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    ComPtr<IEnvelope> extent;
    QueryTo<IRasterProps>(raster.Get())->get_Extent(extent.Put());
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
    EXPECT_DOUBLE_EQ(20.0, xMin);
    ExpectPlane(ReadRaster(raster.Get(), 4).front(), [](LONG x, LONG y) { return Ramp(0, x, y); });
    double z = 0;
    sensor->get_ConstantZ(&z);
    EXPECT_EQ(20.0, z);
}

TEST_F(GeometricTest, HandsTheSensorModelItsElevationInputs)
{
    TiffSpec demSpec{L"dem.tif", 4, 4, 1, PT_FLOAT, 0, 0, 20.0, std::nullopt, [](LONG, LONG, LONG) { return 7.0; }};
    WriteGeoTiff(m_folder, demSpec);
    auto dem = OpenGeoTiff(m_folder, demSpec.name);

    struct DemCase {
        const char* says;
        Variant useDem;
        bool demSet;
    };
    Variant off(false), integerZero(0, VT_I4), on(true);
    const DemCase cases[] = {
        {"UseDEM false turns the DEM off", off, false},
        {"UseDEM as the integer 0 does not", integerZero, true},
        {"UseDEM true", on, true},
        {"UseDEM absent", Variant(), true},
    };
    for (const DemCase& c : cases) {
        SCOPED_TRACE(c.says);
        auto sensor = Sensor();
        auto arguments = Arguments(m_dataset.Get(), sensor.As<IGeodataXform>().Get());
        arguments->putref_DEM(dem.Get());
        arguments->put_ZFactor(2.0);
        arguments->put_ZOffset(-1.0);
        arguments->put_CorrectGeoid(5);
        if (c.useDem.vt != VT_EMPTY)
            arguments.As<IRasterFunctionArguments>()->PutValue(L"UseDEM", c.useDem);
        ASSERT_EQ(S_OK, Create<IRasterFunction>(CLSID_GeometricFunction)->Bind(arguments.Get()));
        ComPtr<IRasterDataset> set;
        sensor->get_DEM(set.Put());
        EXPECT_EQ(c.demSet, set != nullptr);
        double factor = 0, offset = 0;
        VARIANT_BOOL geoid = VARIANT_FALSE;
        sensor->get_ZFactor(&factor);
        sensor->get_ZOffset(&offset);
        sensor->get_CorrectGeoid(&geoid);
        EXPECT_EQ(2.0, factor) << "elevation values apply whatever the DEM";
        EXPECT_EQ(-1.0, offset);
        EXPECT_EQ(VARIANT_TRUE, geoid);
        // The height at the DEM: 7 x 2 - 1 = 13 map units of shift; the constant 0 without it.
        WKSPoint point{30, 30};
        sensor.As<IGeodataXform>()->Transform(toviTransformReverse, 1, &point);
        EXPECT_DOUBLE_EQ(c.demSet ? 17.0 : 31.0, point.X);
    }

    // A DEM argument that opens as nothing refuses the bind.
    auto arguments = Arguments(m_dataset.Get(), Sensor().As<IGeodataXform>().Get());
    arguments->putref_DEM(Create<IPnt>(CLSID_Pnt).Get());
    EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_GeometricFunction)->Bind(arguments.Get()));
}

TEST_F(GeometricTest, IsALeafWhileItsArgumentsCarryASensorModel)
{
    auto function = Create<IRasterFunction>(CLSID_GeometricFunction);
    ComPtr<IUnknown> leaf;
    EXPECT_EQ(E_NOINTERFACE, function->QueryInterface(IID_ILeafRasterFunction, leaf.PutVoid())) << "before Bind";
    ASSERT_EQ(S_OK, function->Bind(Arguments(m_dataset.Get(), Shift(1, 1).Get()).Get()));
    EXPECT_EQ(E_NOINTERFACE, function->QueryInterface(IID_ILeafRasterFunction, leaf.PutVoid()));
    ASSERT_EQ(S_OK, function->Bind(Arguments(m_dataset.Get(), Sensor().As<IGeodataXform>().Get(), true).Get()));
    EXPECT_EQ(S_OK, function->QueryInterface(IID_ILeafRasterFunction, leaf.PutVoid()));
}

TEST_F(GeometricTest, BindsTheInputUnchangedWithoutATransformation)
{
    auto function = Create<IRasterFunction>(CLSID_GeometricFunction);
    auto arguments = Create<IGeometricFunctionArguments2>(CLSID_GeometricFunctionArguments);
    arguments->putref_Raster(m_dataset.Get());
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ComPtr<IPnt> native;
    QueryTo<IGeodataXformFunction>(function.Get())->get_NativeCellsize(native.Put());
    double x = 0, y = 0;
    native->QueryCoords(&x, &y);
    EXPECT_EQ(c_cell, x);
    EXPECT_EQ(c_cell, y);
    // A cell size to compute needs a transformation.
    arguments->put_XCellsize(5);
    arguments->put_YCellsize(5);
    EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get()));
    EXPECT_EQ(E_POINTER, QueryTo<IGeodataXformFunction>(function.Get())->get_NativeExtent(nullptr));
}

TEST(GeometricArguments, DefaultsAndRefusals)
{
    auto arguments = Create<IGeometricFunctionArguments2>(CLSID_GeometricFunctionArguments);
    double number = 0;
    arguments->get_XCellsize(&number);
    EXPECT_EQ(-1.0, number);
    arguments->get_YCellsize(&number);
    EXPECT_EQ(-1.0, number);
    arguments->get_ZFactor(&number);
    EXPECT_EQ(1.0, number);
    arguments->get_ConstantZ(&number);
    EXPECT_EQ(0.0, number);
    VARIANT_BOOL flag = VARIANT_TRUE;
    arguments->get_AppendGeodataXform(&flag);
    EXPECT_EQ(VARIANT_FALSE, flag);
    ComPtr<IGeodataXform> xform;
    EXPECT_EQ(S_FALSE, arguments->get_GeodataXform(xform.Put()));
    EXPECT_FALSE(xform);
    EXPECT_EQ(E_POINTER, arguments->get_GeodataXform(nullptr));

    EXPECT_EQ(E_INVALIDARG, arguments->put_XCellsize(-1));
    EXPECT_EQ(E_INVALIDARG, arguments->put_ZFactor(-2));
    EXPECT_EQ(S_OK, arguments->put_XCellsize(0));
    arguments->get_XCellsize(&number);
    EXPECT_EQ(0.0, number);
    arguments->put_CorrectGeoid(5);
    arguments->get_CorrectGeoid(&flag);
    EXPECT_EQ(VARIANT_TRUE, flag);
}

}  // namespace
