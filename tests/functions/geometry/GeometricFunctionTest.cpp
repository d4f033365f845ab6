// The geometric function: how the arguments' transformation combines with the raster's own, the
// output grid it sizes, the sensor model's elevation inputs, the leaf answer, and pixels read
// through the transformation, its footprint and its arguments' JSON form.
#include "interfaces/json.h"
#include "interfaces/resampling.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/AskedMembers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

// With its lower-left corner at (0, 0) the input covers 80 × 60 map units, the figures from which
// the expected extents below are worked out.
constexpr LONG c_columns = 8, c_rows = 6;
constexpr double c_cell = 10.0;

// Each cell of the 8 × 6 input gets its own value, because x stays below 10: column 7 of row 3 is
// 37. A pixel read from the wrong place therefore shows where it came from. The first parameter is
// the band, which the ramp ignores.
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
    // Mapping the unit square to the same square moved by (dx, dy) fixes the scale at 1 and the
    // rotation at 0, which leaves a pure shift.
    affine->DefineFromEnvelopes(Envelope(0, 0, 1, 1).Get(), Envelope(dx, dy, 1 + dx, 1 + dy).Get());
    auto xform = affine.As<IGeodataXform>();
    xform->putref_SpatialReference(SpatialReferenceOf(code).Get());
    return xform;
}

// An identity moves no point but still carries a spatial reference, and that is what appending it
// to another transformation passes on.
ComPtr<IGeodataXform> Identity(LONG code)
{
    auto xform = Create<IGeodataXform>(CLSID_IdentityXform);
    xform->putref_SpatialReference(SpatialReferenceOf(code).Get());
    return xform;
}

// Elements are applied in the order given. Callers often pass pointers of temporaries, which live
// only to the end of the calling statement, so they must be added here and not kept for later.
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
    // With these factors a height z moves a point from x to x + z in the forward direction, and
    // the reverse direction takes z off again. The tests below work out their expected positions
    // from this.
    sensor->DefineModel(Shift(0, 0).Get(), 1.0, 0.0);
    return sensor;
}

// A quarter turn anticlockwise about the origin, (x, y) to (-y, x), fitted as a polynomial of
// order to control points around the input.
ComPtr<IGeodataXform> QuarterTurn(LONG order)
{
    // The 4 × 4 grid of points spans the whole input. Its 16 points are enough for the 10
    // coefficients per axis of a cubic, and for the 6 and 3 of the lower orders.
    std::vector<WKSPoint> from, to;
    for (double x : {0.0, 20.0, 45.0, 80.0})
        for (double y : {0.0, 25.0, 40.0, 60.0}) {
            from.push_back({x, y});
            to.push_back({-y, x});
        }
    auto polynomial = Create<IPolynomialXform>(CLSID_PolynomialXform);
    // EXPECT is used in helpers that return a value, because the ASSERT macros of GoogleTest
    // return without one and compile only in void functions.
    EXPECT_EQ(S_OK, polynomial->DefineFromControlPoints(order, static_cast<LONG>(from.size()), from.data(), to.data()));
    auto xform = polynomial.As<IGeodataXform>();
    xform->putref_SpatialReference(SpatialReferenceOf(32633).Get());
    return xform;
}

// Returns the first band of the function's whole output. If no raster comes back the plane is
// empty, so the failure is recorded here and the caller's size checks fail too, instead of a null
// raster being read.
Plane ReadFunction(IRasterFunction* function, IUnknown* arguments)
{
    auto dataset = BindDataset(function, arguments);
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    return raster ? ReadRaster(raster.Get(), 4).front() : Plane{};
}

// The function must have been bound before, since its raster info describes the output of that
// binding.
WKSEnvelope ExtentOf(IRasterFunction* function)
{
    ComPtr<IRasterInfo> info;
    function->get_RasterInfo(info.Put());
    ComPtr<IEnvelope> extent;
    info->get_Extent(extent.Put());
    WKSEnvelope e{};
    extent->QueryCoords(&e.XMin, &e.YMin, &e.XMax, &e.YMax);
    return e;
}

// The count starts at -1, so a get_Count that writes nothing cannot pass for an expected 2 or 3.
LONG CountOf(IGeodataXform* xform)
{
    LONG count = -1;
    QueryTo<ICompositeXform>(xform)->get_Count(&count);
    return count;
}

// Gives each test its own folder with a freshly written ramp. Arguments and Bound are static
// because they need nothing from the fixture, whereas RasterWith opens a raster on its dataset.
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
        // Each call makes a new raster, so one test can set up several with different
        // transformations of their own.
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, m_dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        if (own) {
            EXPECT_EQ(S_OK, raster.As<IRaster2>()->putref_GeodataXform(own));
        }
        return raster;
    }

    static ComPtr<IGeometricFunctionArguments2> Arguments(IUnknown* raster, IGeodataXform* xform, bool append = false)
    {
        auto arguments = Create<IGeometricFunctionArguments2>(CLSID_GeometricFunctionArguments);
        arguments->putref_Raster(raster);
        arguments->putref_GeodataXform(xform);
        // VARIANT_TRUE is -1, not 1, so the C++ bool is translated instead of being passed as it
        // is.
        arguments->put_AppendGeodataXform(append ? VARIANT_TRUE : VARIANT_FALSE);
        return arguments;
    }

    // The transformation the function bound with.
    static ComPtr<IGeodataXform> Bound(IRasterFunction* function, IUnknown* arguments)
    {
        // Returns the very object the function holds, which lets callers compare pointers to tell
        // a transformation that was passed on from a copy or a new chain. Binding the same
        // function again replaces what it held.
        EXPECT_EQ(S_OK, function->Bind(arguments));
        ComPtr<IGeodataXform> xform;
        QueryTo<IGeodataXformFunction>(function)->get_GeodataXform(xform.Put());
        return xform;
    }

    // Members are destroyed in reverse order, so the dataset declared after the folder lets go of
    // its file before the folder object is destroyed.
    TestFolder m_folder;
    ComPtr<IRasterDataset> m_dataset;
};

TEST_F(GeometricTest, CombinesTheGivenTransformationWithTheRastersOwn)
{
    auto function = Create<IRasterFunction>(CLSID_GeometricFunction);
    auto own = Shift(5, 0), given = Shift(0, 7);

    // The pointers are compared, not the effect: where there is nothing to combine, the given
    // object itself must come back and not a chain of one element.
    EXPECT_EQ(given.Get(), Bound(function.Get(), Arguments(RasterWith(own.Get()).Get(), given.Get()).Get()).Get())
        << "without append the given one replaces the raster's";
    EXPECT_EQ(given.Get(), Bound(function.Get(), Arguments(RasterWith(nullptr).Get(), given.Get(), true).Get()).Get())
        << "appended to none";
    EXPECT_EQ(given.Get(),
              Bound(function.Get(), Arguments(RasterWith(Identity(32633).Get()).Get(), given.Get(), true).Get()).Get())
        << "appended to the identity";

    // An identity appended leaves the raster's own, which takes the identity's spatial reference.
    auto kept = Bound(function.Get(), Arguments(RasterWith(own.Get()).Get(), Identity(3857).Get(), true).Get());
    // The raster's own object is returned and changed in place. From here on own carries 3857,
    // which is why the next case starts from a new Shift(5, 0).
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
    // The raster's chain must not grow, or each further Bind of the same raster would append the
    // given transformation once more.
    auto three = Bound(function.Get(), Arguments(RasterWith(two.Get()).Get(), given.Get(), true).Get());
    EXPECT_EQ(3, CountOf(three.Get()));
    EXPECT_EQ(2, CountOf(two.Get()));

    // Appended to an approximation of P: the approximation, now of the chain (P, T).
    auto approximation = Create<IApproximationXform>(CLSID_ApproximationXform);
    auto inner = Shift(3, 0);
    approximation->putref_GeodataXform(inner.Get());
    auto result = Bound(function.Get(),
                        Arguments(RasterWith(approximation.As<IGeodataXform>().Get()).Get(), given.Get(), true).Get());
    // Unlike a chain, the approximation is not copied: the same object comes back with its inner
    // transformation replaced.
    EXPECT_EQ(approximation.As<IGeodataXform>().Get(), result.Get());
    ComPtr<IGeodataXform> approximated;
    approximation->get_GeodataXform(approximated.Put());
    // Element 0 must be the old inner transformation, so that the raster's own is applied first
    // and the given one after it. The count is asserted because the next lines read from the
    // chain.
    ASSERT_EQ(2, CountOf(approximated.Get()));
    ComPtr<IGeodataXform> first;
    QueryTo<ICompositeXform>(approximated.Get())->get_Element(0, first.Put());
    EXPECT_EQ(inner.Get(), first.Get());
}

// columns and rows are the counts expected from the two cell sizes; the extent is then checked as
// count × cell size.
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
        {"-1, the getters' default, stored keeps the counts", -1.0, -1.0, c_columns, c_rows},
        {"-2 stored keeps the counts", -2.0, 5.0, c_columns, c_rows},
    };
    // The count is the extent divided by the cell size, rounded to the nearest whole number with a
    // half going up: 80 / (80 / 10.5) is 10.5 and gives 11, while 10.375 gives 10. Unless both
    // sizes are positive, the input's cells of 10 and its counts of 8 and 6 remain.
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.says);
        auto function = Create<IRasterFunction>(CLSID_GeometricFunction);
        auto arguments = Arguments(m_dataset.Get(), Shift(100, 200).Get());
        // The setters refuse -1: it is stored as a value of the arguments' own list.
        auto values = arguments.As<IRasterFunctionArguments>();
        ASSERT_EQ(S_OK, values->PutValue(L"XCellsize", Variant(c.cellX)));
        ASSERT_EQ(S_OK, values->PutValue(L"YCellsize", Variant(c.cellY)));
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        ComPtr<IRasterInfo> info;
        function->get_RasterInfo(info.Put());
        ComPtr<IEnvelope> extent;
        info->get_Extent(extent.Put());
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
        // The requested sizes count only as a pair: with 0 and 5 the expected cell is 10 × 10, and
        // the 5 has no effect.
        const double cx = c.cellX > 0 && c.cellY > 0 ? c.cellX : c_cell, cy = c.cellX > 0 && c.cellY > 0 ? c.cellY : c_cell;
        EXPECT_DOUBLE_EQ(100.0, xMin);
        EXPECT_DOUBLE_EQ(260.0, yMax) << "the upper-left corner stays";
        // The output is a whole number of cells from the upper-left corner, so its right and lower
        // edges can move off the transformed extent. In the first case 11 columns of about 7.62
        // make 83.8 units, not 80.
        EXPECT_NEAR(c.columns * cx, xMax - xMin, 1e-9);
        EXPECT_NEAR(c.rows * cy, yMax - yMin, 1e-9);
    }
    // A cell wider than the extent leaves no column, which the raster refuses; one so small that
    // no 32-bit count holds the columns is refused before any count is made.
    for (const double cell : {1000.0, 1e-300}) {
        // 80 / 1000 is 0.08 and rounds to 0 columns. 80 / 1e-300 is 8e301, far above the largest
        // LONG, and converting such a double to an integer is undefined in C++, so the range has
        // to be tested on the double.
        SCOPED_TRACE(cell);
        auto arguments = Arguments(m_dataset.Get(), Shift(100, 200).Get());
        arguments->put_XCellsize(cell);
        arguments->put_YCellsize(cell);
        EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_GeometricFunction)->Bind(arguments.Get()));
    }
}

TEST_F(GeometricTest, ReadsThroughTheTransformation)
{
    // A sensor model at a constant height of 2 cells: every pixel lands 20 units east.
    auto sensor = Sensor();
    auto arguments = Arguments(m_dataset.Get(), sensor.As<IGeodataXform>().Get());
    arguments->put_ConstantZ(2 * c_cell);
    auto function = Create<IRasterFunction>(CLSID_GeometricFunction);
    // The resampling switch sits on the function and not in its arguments, so it is set
    // separately, before the binding.
    QueryTo<IGeometricFunction>(function.Get())->put_Resampling(VARIANT_TRUE);
    auto dataset = BindDataset(function.Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    ComPtr<IEnvelope> extent;
    QueryTo<IRasterProps>(raster.Get())->get_Extent(extent.Put());
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
    EXPECT_DOUBLE_EQ(20.0, xMin);
    // The extent moves along with the pixels, so each output cell still shows the input cell of
    // the same column and row. Only the position of the grid tells that the shift took place.
    ExpectPlane(ReadRaster(raster.Get(), 4).front(), [](LONG x, LONG y) { return Ramp(0, x, y); });
    double z = 0;
    // Bind writes the constant height into the caller's own sensor object, so a sensor shared
    // between bindings keeps the value of the last one.
    sensor->get_ConstantZ(&z);
    EXPECT_EQ(20.0, z);
}

TEST_F(GeometricTest, HandsTheSensorModelItsElevationInputs)
{
    // The elevation raster covers 80 × 80 units from the origin, which takes in the test point
    // (30, 30), and is 7 everywhere, so the result does not depend on how it is sampled.
    TiffSpec demSpec{L"dem.tif", 4, 4, 1, PT_FLOAT, 0, 0, 20.0, std::nullopt, [](LONG, LONG, LONG) { return 7.0; }};
    WriteGeoTiff(m_folder, demSpec);
    auto dem = OpenGeoTiff(m_folder, demSpec.name);

    struct DemCase {
        const char* says;
        // An empty Variant stands for a value that is not stored at all.
        Variant useDem;
        bool demSet;
    };
    // Only a value of boolean type that is false turns the DEM off. The integer 0 is false in C++
    // but has another type, so the DEM stays on.
    Variant off(false), integerZero(0, VT_I4), on(true);
    const DemCase cases[] = {
        {"UseDEM false turns the DEM off", off, false},
        {"UseDEM as the integer 0 does not", integerZero, true},
        {"UseDEM true", on, true},
        {"UseDEM absent", Variant(), true},
    };
    for (const DemCase& c : cases) {
        SCOPED_TRACE(c.says);
        // A new sensor for each case, because Bind leaves its DEM and elevation values in the
        // object it is given.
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
        // The geoid correction is switched off once it has been checked, so that no geoid height
        // joins the 13 units worked out below.
        sensor->put_CorrectGeoid(VARIANT_FALSE);
        // The height at the DEM: 7 x 2 - 1 = 13 map units of shift; the constant 0 without it.
        WKSPoint point{30, 30};
        // In reverse the height is subtracted: 30 - 13 is 17 with the DEM. Without it the factor
        // and offset still apply to the constant, 0 × 2 - 1 = -1, and so 30 + 1 is 31.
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
    // One function object is bound twice to show that its answer for the leaf interface follows
    // the latest Bind. A caller must therefore ask again after each Bind instead of keeping an
    // earlier answer.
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
    // Neither a transformation nor a cell size is set, so the default of -1 asks for no new grid
    // and the bind succeeds with the input's own cells of 10.
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ComPtr<IPnt> native;
    QueryTo<IGeodataXformFunction>(function.Get())->get_NativeCellsize(native.Put());
    double x = 0, y = 0;
    native->QueryCoords(&x, &y);
    EXPECT_EQ(c_cell, x);
    EXPECT_EQ(c_cell, y);
    // A cell size to compute needs a transformation: a missing object, told by its debug line.
    arguments->put_XCellsize(5);
    arguments->put_YCellsize(5);
    HRESULT hr = S_OK;
    const auto lines = CaptureDebugLines([&] { hr = function->Bind(arguments.Get()); });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IGeodataXform, E_POINTER)}, lines);
    EXPECT_EQ(E_POINTER, QueryTo<IGeodataXformFunction>(function.Get())->get_NativeExtent(nullptr));
}

// Each case takes one thing away from a wrapped raster and checks both the code returned and the
// debug line that names the missing interface. The first case takes nothing away, which shows that
// the wrapper itself does not cause the failures.
TEST_F(GeometricTest, RefusesAnInputShortOfWhatItsGridIsSizedFrom)
{
    // Sized from the input's own cell size, read from the raster; its native extent from its dataset.
    struct Case {
        const char* says;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*spoil)(helper_test::WrappedRaster&);
        HRESULT answer;
        std::vector<std::wstring> lines;
    } cases[] = {
        {"nothing missing", [](helper_test::WrappedRaster&) {}, S_OK, {}},
        {"no mean cell size", [](helper_test::WrappedRaster& r) { r.noCellSize = true; }, E_POINTER,
         {QueryFailedLine(IID_IPnt, E_POINTER)}},
        {"no dataset", [](helper_test::WrappedRaster& r) { r.dataset = nullptr; }, E_POINTER,
         {QueryFailedLine(IID_IRasterDataset, E_POINTER)}},
        {"a dataset that fails", [](helper_test::WrappedRaster& r) { r.datasetFailure = E_FAIL; }, E_POINTER,
         {QueryFailedLine(IID_IRasterDataset, E_POINTER)}},
    };
    const ComPtr<IRaster> full = RasterWith(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // The raster is wrapped anew for each case, so what one case spoils does not reach the
        // next.
        auto spoilt = helper_test::Wrap(full.Get());
        spoilt->dataset = m_dataset;
        c.spoil(*spoilt);
        auto arguments = Arguments(spoilt.As<IUnknown>().Get(), Shift(100, 200).Get());
        // The setters refuse 0: it is stored as a value of the arguments' own list.
        ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->PutValue(L"XCellsize", Variant(0.0)));
        ASSERT_EQ(S_OK, arguments->put_YCellsize(5));
        // S_FALSE is none of the expected answers, so a Bind that never ran could not pass.
        HRESULT hr = S_FALSE;
        const auto lines = CaptureDebugLines(
            [&] { hr = Create<IRasterFunction>(CLSID_GeometricFunction)->Bind(arguments.Get()); });
        // The dataset's own E_FAIL does not come through: a dataset that fails and one that is
        // absent both end as a missing object with E_POINTER.
        EXPECT_EQ(c.answer, hr);
        EXPECT_EQ(c.lines, lines);
    }
}

TEST_F(GeometricTest, ReadsTheCellsOfAPolynomialPlacement)
{
    // Turned a quarter anticlockwise on cells of 10, the 8 x 6 input becomes 6 x 8: output cell
    // (c, r) is input cell (7 - r, c), whichever order of polynomial stands for the turn.
    for (LONG order = 1; order <= 3; ++order) {
        SCOPED_TRACE(order);
        auto arguments = Arguments(m_dataset.Get(), QuarterTurn(order).Get());
        // Without cell sizes the counts of 8 × 6 would be kept and stretched over the turned
        // extent of 60 × 80, giving cells of 7.5 × 13.3 that match no input cell.
        arguments->put_XCellsize(c_cell);
        arguments->put_YCellsize(c_cell);
        auto function = Create<IRasterFunction>(CLSID_GeometricFunction);
        QueryTo<IGeometricFunction>(function.Get())->put_Resampling(VARIANT_TRUE);
        const Plane plane = ReadFunction(function.Get(), arguments.Get());
        // The size is asserted first, so a wrong grid stops the test before single pixels are
        // compared. The tolerance in the comparison allows for fitted coefficients that are not
        // exact.
        ASSERT_EQ(6, plane.width);
        ASSERT_EQ(8, plane.height);
        ExpectPlane(plane, [](LONG c, LONG r) { return Ramp(0, 7 - r, c); }, 1e-4);
    }
}

TEST_F(GeometricTest, ItsFootprintIsTheInputPlacedThroughTheTransformation)
{
    struct Case {
        const char* says;
        ComPtr<IGeodataXform> xform;
        // The turn takes (x, y) to (-y, x), so 0 to 60 in y becomes -60 to 0 in x, and 0 to 80 in
        // x becomes 0 to 80 in y.
        WKSEnvelope bounds;
    };
    const Case cases[] = {
        {"an affine shift", Shift(100, 200), {100, 200, 180, 260}},
        {"a quarter turn", QuarterTurn(2), {-60, 0, 0, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto function = Create<IRasterFunction>(CLSID_GeometricFunction);
        ComPtr<IGeometry> footprint;
        // Before Bind there is no input to place, and the function says so with E_PENDING.
        EXPECT_EQ(E_PENDING, QueryTo<IRasterFunction2>(function.Get())->ComputeFootprint(0, footprint.Put()));
        ASSERT_EQ(S_OK, function->Bind(Arguments(m_dataset.Get(), c.xform.Get()).Get()));
        ASSERT_EQ(S_OK, QueryTo<IRasterFunction2>(function.Get())->ComputeFootprint(0, footprint.Put()));
        ASSERT_TRUE(QueryTo<IPolygon>(footprint.Get()));
        ComPtr<IEnvelope> bounds;
        footprint->get_Envelope(bounds.Put());
        WKSEnvelope b{};
        bounds->QueryCoords(&b.XMin, &b.YMin, &b.XMax, &b.YMax);
        EXPECT_NEAR(c.bounds.XMin, b.XMin, 1e-6);
        EXPECT_NEAR(c.bounds.YMin, b.YMin, 1e-6);
        EXPECT_NEAR(c.bounds.XMax, b.XMax, 1e-6);
        EXPECT_NEAR(c.bounds.YMax, b.YMax, 1e-6);
        double area = 0;
        QueryTo<IArea>(footprint.Get())->get_Area(&area);
        // Neither a shift nor a turn changes the area of 4800. This catches a polygon that has the
        // right envelope but fills only part of it.
        EXPECT_NEAR(80.0 * 60.0, area, 1e-6);
        ComPtr<ISpatialReference> reference;
        footprint->get_SpatialReference(reference.Put());
        LONG code = 0;
        ASSERT_TRUE(reference);
        reference->get_FactoryCode(&code);
        // The footprint carries the spatial reference that Shift and QuarterTurn set on the
        // transformation.
        EXPECT_EQ(32633, code);
    }
    // This function was never bound, yet the answer is E_POINTER and not E_PENDING: the output
    // pointer is checked before the binding.
    EXPECT_EQ(E_POINTER, QueryTo<IRasterFunction2>(Create<IRasterFunction>(CLSID_GeometricFunction).Get())
                             ->ComputeFootprint(0, nullptr));
}

// The arguments' JSON form as text, read back into new arguments; the raster, which has no JSON
// form, is left to the input mark and put again as a template's input would be.
ComPtr<IGeometricFunctionArguments2> ThroughJson(IGeometricFunctionArguments2* arguments, IUnknown* raster)
{
    ComPtr<IJSONObject> json;
    EXPECT_EQ(S_OK, QueryTo<IRasterFunctionArguments2>(arguments)->ToJSON(json.Put()));
    BString text;
    json->ToJSONString(nullptr, &text);
    // Parsing the text into a new object, instead of handing over the first one, makes sure that
    // only what the text holds reaches the copy.
    auto parsed = Create<IJSONObject>(CLSID_JSONObject);
    EXPECT_EQ(S_OK, parsed->Parse(text));
    parsed->AddString(L"Raster", L"$$");
    auto copy = Create<IGeometricFunctionArguments2>(CLSID_GeometricFunctionArguments);
    EXPECT_EQ(S_OK, QueryTo<IRasterFunctionArguments2>(copy.Get())->FromJSON(parsed.Get(), nullptr))
        << std::wstring(text);
    // This has to follow FromJSON, which reads the mark as the raster; the real input then takes
    // its place.
    copy->putref_Raster(raster);
    return copy;
}

TEST_F(GeometricTest, ArgumentsThroughTheirJsonFormGiveTheSamePixels)
{
    auto sensor = Sensor();
    // The sensor's own height is 0 while the arguments below say 15, so the pixels come out alike
    // only if the arguments' height survives the JSON form and is applied at Bind.
    sensor->put_ConstantZ(0);
    const std::pair<const char*, ComPtr<IGeodataXform>> rows[] = {
        {"affine", Shift(100, 200)},
        {"polynomial", QuarterTurn(3)},
        {"composite", Composite({QuarterTurn(1).Get(), Shift(5, 5).Get()})},
        {"sensor", sensor.As<IGeodataXform>()},
    };
    for (const auto& [name, xform] : rows) {
        SCOPED_TRACE(name);
        auto arguments = Arguments(m_dataset.Get(), xform.Get());
        // Half the input's cell size gives the shifted input 16 × 12 cells instead of 8 × 6, so a
        // cell size lost on the way would show in the width and height.
        arguments->put_XCellsize(c_cell / 2);
        arguments->put_YCellsize(c_cell / 2);
        arguments->put_ConstantZ(15);
        // The copy is made before anything is bound. Bind writes the height of 15 into the shared
        // sensor, so a copy made later might get it from the sensor and hide its loss from the
        // arguments.
        auto copy = ThroughJson(arguments.Get(), m_dataset.Get());
        auto function = Create<IRasterFunction>(CLSID_GeometricFunction);
        auto reopened = Create<IRasterFunction>(CLSID_GeometricFunction);
        const Plane expected = ReadFunction(function.Get(), arguments.Get());
        const Plane read = ReadFunction(reopened.Get(), copy.Get());
        ASSERT_EQ(expected.width, read.width);
        ASSERT_EQ(expected.height, read.height);
        ExpectPlane(read, [&](LONG x, LONG y) { return expected.At(x, y); });
        const WKSEnvelope a = ExtentOf(function.Get()), b = ExtentOf(reopened.Get());
        EXPECT_DOUBLE_EQ(a.XMin, b.XMin);
        EXPECT_DOUBLE_EQ(a.YMax, b.YMax);
    }
}

TEST(GeometricArguments, ReadTheirTransformationFromJson)
{
    // The six coefficients a to f stand for x' = ax + by + c and y' = dx + ey + f. The point (1,
    // 1) goes to x = 6 by the shift and to x = -1 by the turn, so the x alone tells which of the
    // two was read.
    const wchar_t* shift = LR"({"type":"AffineTransformation2D","coefficients":[1,0,5,0,1,7]})";
    const wchar_t* turn = LR"({"type":"AffineTransformation2D","coefficients":[0,-1,0,1,0,0]})";
    struct Case {
        const char* says;
        std::wstring json;
        double expectedX;  // where (1, 1) goes; NaN: no transformation read
    };
    // GeodataXform wins over GeodataTransforms wherever it stands in the text, and the second is
    // used when the first is absent or does not read. An array must hold exactly one element: two
    // give no transformation.
    const Case cases[] = {
        {"an array GeodataXform", std::wstring(LR"({"Raster":"$$","GeodataXform":[)") + shift + L"]}", 6},
        {"the object ToJSON writes", std::wstring(LR"({"Raster":"$$","GeodataXform":)") + shift + L"}", 6},
        {"GeodataTransforms alone", std::wstring(LR"({"Raster":"$$","GeodataTransforms":[)") + turn + L"]}", -1},
        {"GeodataXform before GeodataTransforms",
         std::wstring(LR"({"Raster":"$$","GeodataTransforms":[)") + turn + L"],\"GeodataXform\":[" + shift + L"]}", 6},
        {"an object GeodataXform that does not read, then GeodataTransforms",
         std::wstring(LR"({"Raster":"$$","GeodataXform":{"type":"NoSuchXform"},"GeodataTransforms":[)") + turn + L"]}",
         -1},
        {"an unknown type", LR"({"Raster":"$$","GeodataXform":[{"type":"NoSuchXform"}]})", NAN},
        {"two elements", std::wstring(LR"({"Raster":"$$","GeodataXform":[)") + shift + L"," + shift + L"]}", NAN},
        {"six coefficients short", LR"({"Raster":"$$","GeodataXform":[{"type":"AffineTransformation2D","coefficients":[1]}]})",
         NAN},
        {"a coefficient that is no number",
         LR"({"Raster":"$$","GeodataXform":[{"type":"AffineTransformation2D","coefficients":[1,0,"NaN",0,1,0]}]})", NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto json = Create<IJSONObject>(CLSID_JSONObject);
        ASSERT_EQ(S_OK, json->Parse(c.json.c_str()));
        auto arguments = Create<IGeometricFunctionArguments2>(CLSID_GeometricFunctionArguments);
        // FromJSON succeeds even for a transformation that cannot be read. The only sign of it is
        // that get_GeodataXform hands out nothing.
        ASSERT_EQ(S_OK, QueryTo<IRasterFunctionArguments2>(arguments.Get())->FromJSON(json.Get(), nullptr));
        ComPtr<IGeodataXform> xform;
        arguments->get_GeodataXform(xform.Put());
        // NaN compares unequal to everything, itself included, so the mark has to be tested with
        // isnan.
        if (std::isnan(c.expectedX)) {
            EXPECT_FALSE(xform);
            continue;
        }
        ASSERT_TRUE(xform);
        WKSPoint point{1, 1};
        xform->Transform(toviTransformForward, 1, &point);
        EXPECT_DOUBLE_EQ(c.expectedX, point.X);
    }

    // Cell sizes and the DEM switch come back too; a negative cell size stays refused.
    auto json = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, json->Parse(LR"({"Raster":"$$","XCellsize":0,"YCellsize":-3,"UseDEM":false})"));
    auto arguments = Create<IGeometricFunctionArguments2>(CLSID_GeometricFunctionArguments);
    ASSERT_EQ(S_OK, QueryTo<IRasterFunctionArguments2>(arguments.Get())->FromJSON(json.Get(), nullptr));
    // Starting from 1, the 0 below must have been written by the getter. The refused -3 leaves
    // YCellsize at its default of -1.
    double cell = 1;
    arguments->get_XCellsize(&cell);
    EXPECT_EQ(0.0, cell);
    arguments->get_YCellsize(&cell);
    EXPECT_EQ(-1.0, cell);
    Variant useDem;
    ASSERT_EQ(S_OK, QueryTo<IRasterFunctionArguments>(arguments.Get())->GetValue(L"UseDEM", &useDem));
    // The type matters as much as the value: Bind turns the DEM off for a boolean false but not
    // for an integer 0, so a switch read back as a number would turn it on again.
    EXPECT_EQ(VT_BOOL, useDem.vt);
    EXPECT_EQ(VARIANT_FALSE, useDem.boolVal);

    // A member of the wrong kind is passed over; the members after it are still read.
    ASSERT_EQ(S_OK, json->Parse(LR"({"Raster":"$$","ZOffset":"high","ZFactor":-2,"CorrectGeoid":"yes",)"
                                LR"("ConstantZ":5,"AppendGeodataXform":true})"));
    // New arguments, so that nothing from the first text is left in them when the defaults are
    // checked.
    arguments = Create<IGeometricFunctionArguments2>(CLSID_GeometricFunctionArguments);
    ASSERT_EQ(S_OK, QueryTo<IRasterFunctionArguments2>(arguments.Get())->FromJSON(json.Get(), nullptr));
    using Getter = HRESULT (IGeometricFunctionArguments::*)(double*);
    // ZOffset has the wrong kind and ZFactor a refused value, so both show their defaults of 0 and
    // 1. ConstantZ comes after them in the text and must still arrive as 5.
    const std::pair<Getter, double> numbers[] = {{&IGeometricFunctionArguments::get_ZOffset, 0.0},
                                                 {&IGeometricFunctionArguments::get_ZFactor, 1.0},
                                                 {&IGeometricFunctionArguments::get_ConstantZ, 5.0}};
    for (const auto& [get, expected] : numbers) {
        (arguments.Get()->*get)(&cell);
        EXPECT_EQ(expected, cell);
    }
    VARIANT_BOOL append = VARIANT_FALSE;
    arguments->get_AppendGeodataXform(&append);
    EXPECT_EQ(VARIANT_TRUE, append);
}

// Once "Raster" is read, a member the caller's JSON object fails to give is passed over: FromJSON
// succeeds and the members after it are still read. A failing "Raster" ends the read.
TEST(GeometricArguments, AMemberThatFailsAfterTheRasterIsPassedOver)
{
    using Read = double (*)(IGeometricFunctionArguments2*);
    // given is the value in the JSON text, and unset is what the getter answers when the member
    // was not read. The two differ in every row, so each comparison can tell them apart.
    struct Member {
        const wchar_t* name;
        Read read;
        double given;
        double unset;
    };
    // The number getters start from NaN, which equals nothing, and the flag getters from 7, which
    // is neither VARIANT_TRUE nor VARIANT_FALSE. A getter that writes nothing therefore fails the
    // comparison.
    const Member members[] = {
        {L"ZOffset", [](IGeometricFunctionArguments2* a) { double v = NAN; a->get_ZOffset(&v); return v; }, 2, 0},
        {L"ZFactor", [](IGeometricFunctionArguments2* a) { double v = NAN; a->get_ZFactor(&v); return v; }, 3, 1},
        {L"ConstantZ", [](IGeometricFunctionArguments2* a) { double v = NAN; a->get_ConstantZ(&v); return v; }, 5, 0},
        {L"CorrectGeoid",
         [](IGeometricFunctionArguments2* a) {
             VARIANT_BOOL v = 7;
             a->get_CorrectGeoid(&v);
             return static_cast<double>(v);
         },
         VARIANT_TRUE, VARIANT_FALSE},
        {L"AppendGeodataXform",
         [](IGeometricFunctionArguments2* a) {
             VARIANT_BOOL v = 7;
             a->get_AppendGeodataXform(&v);
             return static_cast<double>(v);
         },
         VARIANT_TRUE, VARIANT_FALSE},
        {L"XCellsize", [](IGeometricFunctionArguments2* a) { double v = NAN; a->get_XCellsize(&v); return v; }, 4, -1},
        {L"YCellsize", [](IGeometricFunctionArguments2* a) { double v = NAN; a->get_YCellsize(&v); return v; }, 6, -1},
    };
    auto given = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, given->Parse(LR"({"Raster":"$$","ZOffset":2,"ZFactor":3,"ConstantZ":5,"CorrectGeoid":true,)"
                                 LR"("AppendGeodataXform":true,"XCellsize":4,"YCellsize":6})"));
    // Each name is refused once, the raster first and then every member of the table, and after
    // each read all the members are checked.
    std::vector<const wchar_t*> failing = {L"Raster"};
    for (const Member& member : members)
        failing.push_back(member.name);
    for (const wchar_t* refused : failing) {
        SCOPED_TRACE(WideToUtf8(refused));
        std::vector<std::wstring> asked;
        // Adopt takes over the reference that new created, so no further one is added. The wrapper
        // passes on the members of given except the refused one.
        const auto json = ComPtr<IJSONObject>::Adopt(new AskedMembers(given.Get(), &asked, refused));
        auto arguments = Create<IGeometricFunctionArguments2>(CLSID_GeometricFunctionArguments);
        const bool raster = std::wstring(refused) == L"Raster";
        EXPECT_EQ(raster ? E_UNEXPECTED : S_OK,
                  QueryTo<IRasterFunctionArguments2>(arguments.Get())->FromJSON(json.Get(), nullptr));
        for (const Member& member : members) {
            SCOPED_TRACE(WideToUtf8(member.name));
            // When the raster fails, the read ends there and every member keeps its default.
            // Otherwise just the refused member does.
            const bool read = !raster && std::wstring(refused) != member.name;
            EXPECT_EQ(read ? member.given : member.unset, member.read(arguments.Get()));
        }
    }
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
    // S_FALSE tells a transformation that was never set from a failure, and the output stays null.
    EXPECT_EQ(S_FALSE, arguments->get_GeodataXform(xform.Put()));
    EXPECT_FALSE(xform);
    EXPECT_EQ(E_POINTER, arguments->get_GeodataXform(nullptr));

    // Negative values are refused by the setters although -1 is what the getters answer by
    // default. A -1 can be stored only through PutValue, as the grid size test does.
    EXPECT_EQ(E_INVALIDARG, arguments->put_XCellsize(-1));
    EXPECT_EQ(E_INVALIDARG, arguments->put_ZFactor(-2));
    EXPECT_EQ(S_OK, arguments->put_XCellsize(0));
    arguments->get_XCellsize(&number);
    EXPECT_EQ(0.0, number);
    // NaN is no negative number: it is stored and read back (a NaN cell size keeps the counts).
    const std::pair<HRESULT (IGeometricFunctionArguments2::*)(double),
                    HRESULT (IGeometricFunctionArguments2::*)(double*)>
        nanTakers[] = {{&IGeometricFunctionArguments2::put_XCellsize, &IGeometricFunctionArguments2::get_XCellsize},
                       {&IGeometricFunctionArguments2::put_YCellsize, &IGeometricFunctionArguments2::get_YCellsize},
                       {&IGeometricFunctionArguments2::put_ZFactor, &IGeometricFunctionArguments2::get_ZFactor}};
    // The refusal has to be written as a test for less than 0, which NaN does not meet. A test for
    // not being at least 0 would refuse NaN as well.
    for (const auto& [put, get] : nanTakers) {
        EXPECT_EQ(S_OK, (arguments.Get()->*put)(NAN));
        EXPECT_EQ(S_OK, (arguments.Get()->*get)(&number));
        EXPECT_TRUE(std::isnan(number)) << number;
    }
    // The setter turns any nonzero flag into VARIANT_TRUE, so the 5 is not kept. Stored through
    // PutValue, as in the table below, the same 5 comes back as 5.
    arguments->put_CorrectGeoid(5);
    arguments->get_CorrectGeoid(&flag);
    EXPECT_EQ(VARIANT_TRUE, flag);

    // The flags' getters answer the base's 16-bit read of what was stored past the setters.
    const struct {
        const char* says;
        Variant stored;
        HRESULT answer;
        VARIANT_BOOL flag;
    } storedFlags[] = {
        {"a boolean", Variant(true), S_OK, VARIANT_TRUE},
        {"the integer 5", Variant(LONG{5}, VT_I4), S_OK, 5},
        {"a text that is no number", Variant(L"yes"), DISP_E_TYPEMISMATCH, VARIANT_FALSE},
    };
    for (const auto& c : storedFlags) {
        SCOPED_TRACE(c.says);
        for (const wchar_t* name : {L"CorrectGeoid", L"AppendGeodataXform"}) {
            SCOPED_TRACE(WideToUtf8(name));
            auto stored = Create<IGeometricFunctionArguments2>(CLSID_GeometricFunctionArguments);
            ASSERT_EQ(S_OK, QueryTo<IRasterFunctionArguments>(stored.Get())->PutValue(name, c.stored));
            // 7 is none of the expected flags, so the getter must write its output even when it
            // fails: the text case expects VARIANT_FALSE along with the error code.
            flag = 7;
            EXPECT_EQ(c.answer, std::wstring(name) == L"CorrectGeoid" ? stored->get_CorrectGeoid(&flag)
                                                                     : stored->get_AppendGeodataXform(&flag));
            EXPECT_EQ(c.flag, flag);
        }
    }
}

}  // namespace
