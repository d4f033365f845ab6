// The irregular-data interpolation function through the function raster dataset: the triangulated
// methods on a plane and a random surface, the radius methods' worked numbers, its refusals, and
// the surface shared between processes through its folder and lock file, and cancelled reads.
#include "functions/geometry/InterpolateIrregularDataFunction.h"
#include "interfaces/gdb.h"
#include "interfaces/resampling.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/Tin.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterStatusHelper.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "platform/win/PlatformObject.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/DebugLines.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/GeometryStandIns.h"
#include "tests/support/PlatformClassReplaced.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

double Tilted(double x, double y) { return 0.75 * x - 2.0 * y + 13.0; }

struct PointSpec {
    double x, y, z;
    Variant value;  // of the field "value"
};

ComPtr<IFeatureClass> Points(const std::vector<PointSpec>& points, toviGeometryType shape = toviGeometryPoint,
                             bool hasZ = true)
{
    auto features = Create<IFeatureClassEdit>(CLSID_MemoryFeatureClass);
    features->Define(shape, hasZ ? VARIANT_TRUE : VARIANT_FALSE, SpatialReferenceOf(32633).Get());
    features->AddField(L"value", toviFieldTypeDouble);
    for (const PointSpec& p : points) {
        const WKSPointZ vertex{p.x, p.y, p.z};
        features->AddFeature(1, &vertex, 1, &p.value);
    }
    return features.As<IFeatureClass>();
}

// Random points in the triangle (0, 0), (100, 0), (0, 100), corners included, with z of surface.
std::vector<PointSpec> Triangle(double (*surface)(double, double), size_t count = 150)
{
    std::vector<PointSpec> points = {{0, 0, surface(0, 0), {}}, {100, 0, surface(100, 0), {}},
                                     {0, 100, surface(0, 100), {}}};
    std::mt19937 random(11);
    std::uniform_real_distribution<double> coordinate(0.0, 100.0);
    while (points.size() < count) {
        const double x = coordinate(random), y = coordinate(random);
        if (x + y < 100)
            points.push_back({x, y, surface(x, y), {}});
    }
    return points;
}

ComPtr<IInterpolateIrregularDataFunctionArguments> Arguments(IFeatureClass* points,
                                                             toviInterpolateIrregularDataMethod method, double cell,
                                                             double radius = 0.0)
{
    auto arguments = Create<IInterpolateIrregularDataFunctionArguments>(CLSID_InterpolateIrregularDataFunctionArguments);
    arguments->putref_PointFeatureClass(points);
    arguments->put_InterpolationMethod(method);
    arguments->put_Radius(radius);
    auto info = Create<IRasterInfo>(CLSID_RasterInfo);
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(cell, cell);
    info->put_CellSize(size.Get());
    info->put_BandCount(1);
    arguments->putref_RasterInfo(info.Get());
    return arguments;
}

void Put(IUnknown* arguments, LPCWSTR name, const Variant& value)
{
    QueryTo<IRasterFunctionArguments>(arguments)->PutValue(name, value);
}

struct Interpolated {
    Plane plane;
    double xMin, yMax, cellX, cellY;
    double X(LONG c) const { return xMin + (c + 0.5) * cellX; }
    double Y(LONG r) const { return yMax - (r + 0.5) * cellY; }
};

Interpolated ReadOutput(IUnknown* arguments, rstPixelType type = PT_DOUBLE, HRESULT expected = S_OK)
{
    auto function = Create<IRasterFunction>(CLSID_InterpolateIrregularDataFunction);
    auto dataset = BindDataset(function.Get(), arguments, expected);
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    QueryTo<IRasterProps>(raster.Get())->put_PixelType(type);
    Interpolated out{};
    ComPtr<IEnvelope> extent;
    QueryTo<IRasterProps>(raster.Get())->get_Extent(extent.Put());
    double yMin = 0, xMax = 0;
    extent->QueryCoords(&out.xMin, &yMin, &xMax, &out.yMax);
    out.plane = ReadRaster(raster.Get(), 8).front();
    out.cellX = (xMax - out.xMin) / out.plane.width;
    out.cellY = (out.yMax - yMin) / out.plane.height;
    return out;
}

// The full raster of a function raster dataset bound to arguments.
ComPtr<IRaster> OutputRaster(IUnknown* arguments)
{
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_InterpolateIrregularDataFunction).Get(), arguments);
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    return raster;
}

// The answer of a read of the 8 x 8 block at the raster's top-left corner.
HRESULT ReadCorner(IRaster* raster)
{
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(8, 8);
    ComPtr<IPixelBlock> block;
    raster->CreatePixelBlock(size.Get(), block.Put());
    return raster->Read(Create<IPnt>(CLSID_Pnt).Get(), block.Get());
}

ComPtr<IGeometry> Box(double xMin, double yMin, double xMax, double yMax)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(xMin, yMin, xMax, yMax);
    return envelope.As<IGeometry>();
}

// A prepared surface is kept for a block only where its area contains the block's: a block in the
// corner of a triangle's bounds that the triangle leaves out needs a surface of its own.
TEST(InterpolateIrregularData, APreparedAreaCoversABlockOnlyWhereItContainsIt)
{
    auto triangle = Create<IGeometryCollection>(CLSID_Polygon);
    auto ring = Create<IPointCollection>(CLSID_Ring);
    const WKSPoint corners[] = {{0, 0}, {10, 0}, {0, 10}, {0, 0}};
    ASSERT_EQ(S_OK, ring->AddWKSPoints(4, corners));
    ASSERT_EQ(S_OK, triangle->AddGeometry(ring.As<IGeometry>().Get()));
    // A caller's area without the relational test: asked for it, it refuses.
    auto untestable = ComPtr<GeometryWithoutClone>::Adopt(new GeometryWithoutClone);
    untestable->inner = Box(0, 0, 10, 10).As<IEnvelope>();
    untestable->answersEnvelope = false;
    const struct {
        const char* says;
        ComPtr<IGeometry> outer, inner;
        bool contained;
        bool reported = false;
    } cases[] = {
        {"a block outside the triangle within its bounds", triangle.As<IGeometry>(), Box(6, 6, 9, 9), false},
        {"a block inside the triangle", triangle.As<IGeometry>(), Box(1, 1, 4, 4), true},
        {"a block inside an envelope", Box(0, 0, 10, 10), Box(6, 6, 9, 9), true},
        {"no prepared area", nullptr, Box(6, 6, 9, 9), false},
        {"a block of fewer than five cells", nullptr, Box(0, 0, 2, 2), true},
        {"an area without the relational test", untestable.As<IGeometry>(), Box(6, 6, 9, 9), false, true},
    };
    for (const auto& c : cases) {
        bool contained = false;
        const auto lines = CaptureDebugLines(
            [&] { contained = InterpolateFunction::Contain(c.outer.Get(), c.inner.Get(), 1, 1); });
        EXPECT_EQ(c.contained, contained) << c.says;
        EXPECT_EQ(c.reported ? std::vector{QueryFailedLine(IID_IRelationalOperator, E_NOINTERFACE)}
                             : std::vector<std::wstring>{},
                  lines)
            << c.says;
    }
}

TEST(InterpolateIrregularData, TriangulatedMethodsAreExactOnAPlaneInsideTheHull)
{
    const auto points = Points(Triangle(Tilted));
    for (auto method : {toviInterpolateLinear, toviInterpolateNaturalNeighbor}) {
        SCOPED_TRACE(method);
        const Interpolated out = ReadOutput(Arguments(points.Get(), method, 5.0).Get());
        ASSERT_EQ(20, out.plane.width);
        LONG inside = 0;
        for (LONG r = 0; r < out.plane.height; ++r)
            for (LONG c = 0; c < out.plane.width; ++c) {
                const double x = out.X(c), y = out.Y(r), v = out.plane.At(c, r);
                if (x + y < 99.9) {
                    ++inside;
                    EXPECT_NEAR(Tilted(x, y), v, 1e-9) << x << ", " << y;
                } else if (x + y > 100.1) {
                    EXPECT_TRUE(std::isnan(v)) << "outside the hull at " << x << ", " << y;
                }
            }
        EXPECT_GT(inside, 150);
    }
}

TEST(InterpolateIrregularData, TriangulatedMethodsStayWithinTheirNeighboursOnARandomSurface)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> height(-50.0, 50.0);
    auto points = Triangle([](double, double) { return 0.0; }, 80);
    for (PointSpec& p : points)
        p.z = height(random);
    const auto features = Points(points);
    for (auto method : {toviInterpolateLinear, toviInterpolateNaturalNeighbor}) {
        const Interpolated out = ReadOutput(Arguments(features.Get(), method, 5.0).Get(), PT_FLOAT);
        for (double v : out.plane.values) {
            if (!std::isnan(v)) {
                EXPECT_TRUE(v >= -50.0 && v <= 50.0) << v;
            }
        }
    }
}

struct RadiusCase {
    const char* says;
    toviInterpolateIrregularDataMethod method;
    std::vector<PointSpec> points;
    double expected;  // at the pixel centred on (5, 5); NaN: no value
    rstPixelType type = PT_DOUBLE;
    std::vector<WKSPointZ> multipoint = {};  // the vertices of one further feature
};

// The value at the pixel centred on (5, 5) (NaN: no value) of a 10 x 10 block read by a function
// bound to arguments on frame, whatever extent the points span.
double ValueAtFiveFive(IUnknown* arguments, IRaster* frame, rstPixelType type)
{
    auto function = CreateByProgID<IRasterFunction>(L"InterpolateIrregularDataFunction");
    EXPECT_EQ(S_OK, function->Bind(IdentityOf(arguments).Get()));
    const auto block = MakeBlock(1, 10, 10, type);
    EXPECT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), frame, block.As<IPixelBlock>().Get()));
    const size_t n = 9 * 10;
    return Validity(block.Get(), 0, n + 1)[n] ? Read(block.Get(), 0, n + 1)[n] : NAN;
}

TEST(InterpolateIrregularData, RadiusMethodsFollowTheirWorkedNumbers)
{
    // Two far corner points span (0, 0) .. (100, 100), the frame every case is read on; cells of 10
    // put a pixel centre at (5, 5). The corners lie beyond the radius of 3 from it.
    const PointSpec corners[] = {{0, 100, 0, {}}, {100, 0, 0, {}}};
    const auto frame = OutputRaster(Arguments(Points({std::begin(corners), std::end(corners)}).Get(),
                                              toviInterpolateNearest, 10.0, 3.0).Get());
    const RadiusCase cases[] = {
        {"inverse distance: (4 / 1 + 8 / 4) / (1 + 1 / 4)", toviInterpolateInverseDistance,
         {{6, 5, 4, {}}, {5, 3, 8, {}}}, 4.8},
        {"an exact hit wins whatever is near", toviInterpolateInverseDistance,
         {{6, 5, 4, {}}, {5, 5, 9, {}}, {5, 4, 1, {}}}, 9.0},
        {"nearest: the nearer point", toviInterpolateNearest, {{7, 5, 1, {}}, {5, 6, 2, {}}}, 2.0},
        {"nearest: the first read of two at one distance", toviInterpolateNearest,
         {{6, 5, 3, {}}, {4, 5, 7, {}}}, 3.0},
        {"a point exactly at the radius does not reach", toviInterpolateNearest, {{8, 5, 3, {}}}, NAN},
        {"the value field replaces Z", toviInterpolateNearest, {{6, 5, 3, Variant(42.0)}}, 42.0},
        {"a value field that is no number keeps Z", toviInterpolateNearest, {{6, 5, 3, Variant(L"x")}}, 3.0},
        // Integer outputs round half up and clamp to the type.
        {"2.5 rounds up", toviInterpolateNearest, {{6, 5, 2.5, {}}}, 3.0, PT_CHAR},
        {"-2.5 rounds up", toviInterpolateNearest, {{6, 5, -2.5, {}}}, -2.0, PT_CHAR},
        {"254.6 rounds to 255", toviInterpolateNearest, {{6, 5, 254.6, {}}}, 255.0, PT_UCHAR},
        {"300 clamps to 255", toviInterpolateNearest, {{6, 5, 300, {}}}, 255.0, PT_UCHAR},
        {"-1 clamps to 0", toviInterpolateNearest, {{6, 5, -1, {}}}, 0.0, PT_UCHAR},
        // Float outputs take the nearest float; past halfway beyond the largest one, infinity.
        {"a little past the largest float rounds back to it", toviInterpolateNearest,
         {{6, 5, 0x1.fffffe8p+127, {}}}, FLT_MAX, PT_FLOAT},
        {"-1e39 into a float block is minus infinity", toviInterpolateNearest, {{6, 5, -1e39, {}}}, -HUGE_VAL,
         PT_FLOAT},
        {"sums overflowing to both infinities are no value", toviInterpolateInverseDistance,
         {{5.5, 5, 1e308, {}}, {4.5, 5, -1e308, {}}}, NAN, PT_UCHAR},
        // Its bounds meet the window, so every vertex comes; the far one reaches no pixel.
        {"a multipoint with a vertex 1e11 cells away", toviInterpolateNearest, {}, 6.0, PT_DOUBLE,
         {{6, 5, 6}, {1e12, 5, 1}}},
    };
    for (const RadiusCase& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<PointSpec> points(std::begin(corners), std::end(corners));
        points.insert(points.end(), c.points.begin(), c.points.end());
        auto features = Points(points, c.multipoint.empty() ? toviGeometryPoint : toviGeometryMultipoint);
        if (!c.multipoint.empty())
            QueryTo<IFeatureClassEdit>(features.Get())
                ->AddFeature(static_cast<LONG>(c.multipoint.size()), c.multipoint.data(), 0, nullptr);
        auto arguments = Arguments(features.Get(), c.method, 10.0, 3.0);
        arguments->put_ValueField(L"value");
        const double v = ValueAtFiveFive(arguments.Get(), frame.Get(), c.type);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(v)) << v;
        else if (std::isinf(c.expected))
            EXPECT_EQ(c.expected, v);
        else
            EXPECT_NEAR(c.expected, v, 1e-12);
    }
}

TEST(InterpolateIrregularData, PointsAreSelectedByValueRangeAndTheSurfaceByTheWhereClause)
{
    const std::vector<PointSpec> points = {{0, 100, 0, {}}, {100, 0, 0, {}}, {6, 5, 9.5, Variant(1.0)},
                                           {5, 6, 10, Variant(2.0)}};
    auto arguments = Arguments(Points(points).Get(), toviInterpolateNearest, 10.0, 3.0);
    Put(arguments.Get(), L"MinimumZ", Variant(10.0));
    EXPECT_EQ(10.0, ReadOutput(arguments.Get()).plane.At(0, 9)) << "9.5 dropped, 10 kept";

    // The radius methods take every point of their window: the two at distance 1 weigh alike.
    auto scattered = Arguments(Points(points).Get(), toviInterpolateInverseDistance, 10.0, 3.0);
    Put(scattered.Get(), L"Where", Variant(L"value = 1"));
    EXPECT_EQ(9.75, ReadOutput(scattered.Get()).plane.At(0, 9));

    // A surface is built from the points the attribute query selects: a spike of another value
    // stays out of the plane.
    auto plane = Triangle(Tilted);
    for (PointSpec& p : plane)
        p.value = Variant(1.0);
    plane.push_back({32.5, 62.5, 1000.0, Variant(2.0)});
    auto surface = Arguments(Points(plane).Get(), toviInterpolateLinear, 5.0);
    Put(surface.Get(), L"Where", Variant(L"value = 1"));
    const Interpolated out = ReadOutput(surface.Get());
    EXPECT_NEAR(Tilted(out.X(6), out.Y(7)), out.plane.At(6, 7), 1e-9);
}

TEST(InterpolateIrregularData, RefusesWhatCannotBeInterpolated)
{
    const auto points = Points(Triangle(Tilted));
    auto function = Create<IRasterFunction>(CLSID_InterpolateIrregularDataFunction);
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    EXPECT_EQ(static_cast<HRESULT>(0x80043045), function->Bind(Arguments(points.Get(), toviInterpolateBilinear, 5).Get()));
    EXPECT_EQ(static_cast<HRESULT>(0x80043040),
              function->Bind(Arguments(nullptr, toviInterpolateLinear, 5).Get()));
    const auto polygons = Points(Triangle(Tilted), toviGeometryPolygon);
    EXPECT_EQ(static_cast<HRESULT>(0x8004303F), function->Bind(Arguments(polygons.Get(), toviInterpolateLinear, 5).Get()));
    const auto flat = Points(Triangle(Tilted), toviGeometryPoint, false);
    EXPECT_EQ(static_cast<HRESULT>(0x80043041), function->Bind(Arguments(flat.Get(), toviInterpolateLinear, 5).Get()));
    auto named = Arguments(flat.Get(), toviInterpolateLinear, 5);
    named->put_ValueField(L"value");
    EXPECT_EQ(S_OK, function->Bind(named.Get())) << "a value field stands in for Z";
    // The points are the first table given: a table without geometry under "PointFeatureClass"
    // hides the points under "Table".
    auto hidden = Arguments(nullptr, toviInterpolateLinear, 5);
    Put(hidden.Get(), L"PointFeatureClass", Variant(CreateByProgID(L"SimpleRasterTable").Get()));
    Put(hidden.Get(), L"Table", Variant(static_cast<IUnknown*>(points.Get())));
    EXPECT_EQ(static_cast<HRESULT>(0x80043040), function->Bind(hidden.Get()));

    // The points under "Table" bind the same; a radius makes the memoization key property 0.
    auto table = Arguments(nullptr, toviInterpolateNearest, 5, 2.5);
    Put(table.Get(), L"Table", Variant(static_cast<IUnknown*>(points.Get())));
    ASSERT_EQ(S_OK, function->Bind(table.Get()));
    Variant memoization;
    ASSERT_EQ(S_OK, QueryTo<IRasterKeyProperties>(function.Get())->GetProperty(RasterDB::c_name_Memoization, &memoization));
    EXPECT_EQ(VT_I4, memoization.vt);
    EXPECT_EQ(0, memoization.lVal);
}

// A raster that tells nothing of its frame (no IRasterProps).
class RasterWithoutFrame final : public PlatformObject<RasterWithoutFrame, IRaster> {
public:
    HRESULT CreatePixelBlock(IPnt*, IPixelBlock**) override { return E_NOTIMPL; }
    HRESULT Read(IPnt*, IPixelBlock*) override { return E_NOTIMPL; }
    HRESULT get_ResampleMethod(rstResamplingTypes*) override { return E_NOTIMPL; }
    HRESULT put_ResampleMethod(rstResamplingTypes) override { return E_NOTIMPL; }
};

// A read takes its block envelope from the raster's implementation: a raster without it is
// reported and the read fails, while one that hides only its properties reads as usual.
TEST(InterpolateIrregularData, AReadOnARasterWithoutItsFrameIsReportedAndFails)
{
    const auto arguments = Arguments(Points(Triangle(Tilted)).Get(), toviInterpolateNearest, 5, 2.5);
    auto function = CreateByProgID<IRasterFunction>(L"InterpolateIrregularDataFunction");
    ASSERT_EQ(S_OK, function->Bind(IdentityOf(arguments).Get()));
    const auto hiding = [&](const IID& iid) {
        auto wrapped = helper_test::Wrap(OutputRaster(arguments.Get()).Get());
        wrapped->hidden = &iid;
        return wrapped.As<IRaster>();
    };
    const std::wstring implLine = QueryFailedLine(IID_IRasterImpl, E_NOINTERFACE);
    const struct {
        const char* name;
        ComPtr<IRaster> raster;
        HRESULT expected;
        std::vector<std::wstring> lines;
    } cases[] = {
        {"no frame at all", ComPtr<IRaster>::Adopt(new RasterWithoutFrame), E_POINTER, {implLine}},
        {"no implementation", hiding(IID_IRasterImpl), E_POINTER, {implLine}},
        {"no properties", hiding(IID_IRasterProps), S_OK, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT hr = S_FALSE;
        const auto lines = CaptureDebugLines([&] {
            hr = function->Read(Create<IPnt>(CLSID_Pnt).Get(), c.raster.Get(), MakeBlock(1, 4, 4, PT_DOUBLE).Get());
        });
        EXPECT_EQ(c.expected, hr);
        EXPECT_EQ(c.lines, lines);
    }
}

// The platform's surface class, taken before a stand-in replaces it.
IClassFactory* PlatformSurfaces()
{
    static IClassFactory* surfaces = [] {
        IClassFactory* found = nullptr;
        EXPECT_EQ(S_OK, CoGetClassObject(CLSID_Tin, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                         reinterpret_cast<void**>(&found)));
        return found;
    }();
    return surfaces;
}

// A surface that answers everything but natural-neighbour values (and the further interfaces
// Others), by a surface of the platform's made by the class it stands in for.
template <class Derived, class... Others>
class ForwardingSurface : public PlatformObject<Derived, ITinEditInternal, ITinEdit, ITinAdvanced2, Others...> {
public:
    ForwardingSurface()
    {
        EXPECT_EQ(S_OK, PlatformSurfaces()->CreateInstance(nullptr, IidOf<ITinAdvanced2>::value, m_tin.PutVoid()));
    }
    HRESULT AddPointsZ(LONG count, const WKSPointZ* points) override
    {
        return QueryTo<ITinEditInternal>(m_tin.Get())->AddPointsZ(count, points);
    }
    HRESULT CompleteTriangulation(IEnvelope* extent, VARIANT_BOOL complete) override
    {
        return QueryTo<ITinEditInternal>(m_tin.Get())->CompleteTriangulation(extent, complete);
    }
    HRESULT SaveAs(LPCWSTR path, VARIANT overwrite) override { return QueryTo<ITinEdit>(m_tin.Get())->SaveAs(path, overwrite); }
    HRESULT StopEditing(VARIANT_BOOL save) override { return QueryTo<ITinEdit>(m_tin.Get())->StopEditing(save); }
    HRESULT Open(LPCWSTR path) override { return m_tin->Open(path); }
    HRESULT get_DataElementCount(LONG* count) override { return m_tin->get_DataElementCount(count); }
    HRESULT GetLinearValue(double x, double y, double* z) override { return m_tin->GetLinearValue(x, y, z); }

private:
    ComPtr<ITinAdvanced2> m_tin;
};

class SurfaceWithoutNaturalNeighbours final : public ForwardingSurface<SurfaceWithoutNaturalNeighbours> {};

// A natural-neighbour read on a surface without natural-neighbour values is reported once and
// fails, never answered with the surface's linear values; the linear method reads it as usual.
TEST(InterpolateIrregularData, ANaturalNeighbourReadOnASurfaceWithoutThemIsReportedAndFails)
{
    ASSERT_TRUE(PlatformSurfaces());
    PlatformClassReplaced<CLSID_Tin> replaced(&PlatformClassFactory<SurfaceWithoutNaturalNeighbours>::GetClassObject);
    const auto points = Points(Triangle(Tilted));
    const struct {
        toviInterpolateIrregularDataMethod method;
        HRESULT expected;
        std::vector<std::wstring> lines;
    } cases[] = {
        {toviInterpolateNaturalNeighbor, E_POINTER, {QueryFailedLine(IID_ISurfaceInternal, E_NOINTERFACE)}},
        {toviInterpolateLinear, S_OK, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        auto raster = OutputRaster(Arguments(points.Get(), c.method, 5.0).Get());
        HRESULT hr = S_FALSE;
        const auto lines = CaptureDebugLines([&] { hr = ReadCorner(raster.Get()); });
        EXPECT_EQ(c.expected, hr);
        EXPECT_EQ(c.lines, lines);
    }
}

// A surface that takes the points and triangulates, but cannot count what it built.
class SurfaceWithoutCount final : public PlatformObject<SurfaceWithoutCount, ITinEditInternal> {
public:
    HRESULT AddPointsZ(LONG, const WKSPointZ*) override { return S_OK; }
    HRESULT CompleteTriangulation(IEnvelope*, VARIANT_BOOL) override { return S_OK; }
};

// An 8 x 8 block of the linear surface over the tilted triangle, read: the read's answer, the
// debug lines it wrote and the block.
struct LinearRead {
    HRESULT hr = E_UNEXPECTED;
    std::vector<std::wstring> lines;
    ComPtr<IPixelBlock> block;
};

LinearRead ReadLinearTriangle()
{
    auto raster = OutputRaster(Arguments(Points(Triangle(Tilted)).Get(), toviInterpolateLinear, 5.0).Get());
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(8, 8);
    LinearRead read;
    EXPECT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), read.block.Put()));
    read.lines = CaptureDebugLines([&] { read.hr = raster->Read(Create<IPnt>(CLSID_Pnt).Get(), read.block.Get()); });
    return read;
}

// A surface that cannot count its elements is reported once and is no surface: the block comes
// out without valid pixels.
TEST(InterpolateIrregularData, ASurfaceThatCannotCountItsElementsIsReportedAndGivesNoPixels)
{
    PlatformClassReplaced<CLSID_Tin> replaced(&PlatformClassFactory<SurfaceWithoutCount>::GetClassObject);
    const LinearRead read = ReadLinearTriangle();
    EXPECT_EQ(S_OK, read.hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_ITinAdvanced, E_NOINTERFACE)}, read.lines);
    EXPECT_EQ(std::vector<int>(64, 0), Validity(read.block.As<IPixelBlock3>().Get(), 0, 64));
}

// A surface that cannot be made fails the read after the creation's line: answered S_OK, the
// block would pass for one near no point.
TEST(InterpolateIrregularData, ASurfaceThatCannotBeMadeFailsTheRead)
{
    PlatformClassReplaced<CLSID_Tin> noSurfaces(&PlatformClassReplaced<CLSID_Tin>::Missing);
    const LinearRead read = ReadLinearTriangle();
    EXPECT_TRUE(FAILED(read.hr));
    EXPECT_NE(read.lines.end(), std::find(read.lines.begin(), read.lines.end(),
                                          L"CreateInstance of " + ClassNameText(CLSID_Tin) + L" failed: 80040154\n"));
}

// The points are selected by a polygon round the block: a read that cannot make one is reported
// and fails with the creation's code, for the radius and the triangulated methods alike.
TEST(InterpolateIrregularData, AReadThatCannotMakeItsSelectionAreaIsReportedAndFails)
{
    const auto points = Points(Triangle(Tilted));
    const struct {
        const char* name;
        toviInterpolateIrregularDataMethod method;
        double radius;
    } cases[] = {{"nearest", toviInterpolateNearest, 2.5}, {"linear", toviInterpolateLinear, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto arguments = Arguments(points.Get(), c.method, 5.0, c.radius);
        auto function = CreateByProgID<IRasterFunction>(L"InterpolateIrregularDataFunction");
        ASSERT_EQ(S_OK, function->Bind(IdentityOf(arguments).Get()));
        const auto raster = OutputRaster(arguments.Get());
        const auto block = MakeBlock(1, 4, 4, PT_DOUBLE);
        PlatformClassReplaced<CLSID_Polygon> noPolygons(&PlatformClassReplaced<CLSID_Polygon>::Missing);
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines(
            [&] { hr = function->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(), block.Get()); });
        EXPECT_EQ(REGDB_E_CLASSNOTREG, hr);
        EXPECT_EQ(std::vector<std::wstring>{L"CreateInstance of " + ClassNameText(CLSID_Polygon) + L" failed: 80040154\n"},
                  lines);
    }
}

// Named values read as texts or numbers that hold something else fail what reads them with the
// conversion's code, never stand for a value not given.
TEST(InterpolateIrregularData, NamedValuesThatDoNotConvertFailWhatReadsThem)
{
    const ComPtr<IUnknown> notAText = CreateByProgID(L"Scalar");
    const auto points = Points(Triangle(Tilted));
    // The Bind gets as far as those values: the output is described and its key property defined.
    for (LPCWSTR name : {L"Where", L"MinimumZ", L"MaximumZ"}) {
        SCOPED_TRACE(WideToUtf8(name));
        auto arguments = Arguments(points.Get(), toviInterpolateLinear, 5.0, 2.5);
        Put(arguments.Get(), name, Variant(notAText.Get()));
        auto function = CreateByProgID<IRasterFunction>(L"InterpolateIrregularDataFunction");
        EXPECT_EQ(DISP_E_TYPEMISMATCH, function->Bind(IdentityOf(arguments).Get()));
        ComPtr<IRasterInfo> described;
        EXPECT_EQ(S_OK, function->get_RasterInfo(described.Put()));
        EXPECT_TRUE(described);
        Variant memoization;
        ASSERT_EQ(S_OK,
                  QueryTo<IRasterKeyProperties>(function.Get())->GetProperty(RasterDB::c_name_Memoization, &memoization));
        EXPECT_EQ(VT_I4, memoization.vt);
    }

    // An "id" that is no text: no surface is built and nothing is deleted without a path.
    auto cached = Arguments(points.Get(), toviInterpolateLinear, 5.0);
    Put(cached.Get(), L"id", Variant(notAText.Get()));
    EXPECT_EQ(DISP_E_TYPEMISMATCH, ReadCorner(OutputRaster(cached.Get()).Get()));
    auto function = CreateByProgID<IRasterFunction2>(L"InterpolateIrregularDataFunction");
    EXPECT_EQ(DISP_E_TYPEMISMATCH, function->ClearCache(IdentityOf(cached).Get()));

    // A value field whose value is numeric but unreadable (a reference to nothing).
    Variant dangling;
    dangling.vt = VT_R8 | VT_BYREF;
    dangling.pdblVal = nullptr;
    auto unreadable = Arguments(Points({{0, 100, 0, {}}, {100, 0, 0, {}}, {6, 95, 3, dangling}}).Get(),
                                toviInterpolateNearest, 10.0, 3.0);
    unreadable->put_ValueField(L"value");
    EXPECT_EQ(E_INVALIDARG, ReadCorner(OutputRaster(unreadable.Get()).Get()));
}

// The function's own answer to a read of the 8 x 8 block whose top-left pixel is (column, 0) in the
// output raster of arguments: a read through a dataset meets the dataset's question first.
HRESULT ReadOwnBlock(IRasterFunction* function, IUnknown* arguments, LONG column, IPixelBlock3* block)
{
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(column, 0);
    return function->Read(topLeft.Get(), OutputRaster(arguments).Get(), QueryTo<IPixelBlock>(block).Get());
}

TEST(InterpolateIrregularData, ACancelledReadStopsAtItsNextQuestion)
{
    const auto points = Points(Triangle(Tilted));
    const auto cancelled = [] { return true; };
    const auto block = MakeBlock(1, 8, 8, PT_DOUBLE);
    for (auto method : {toviInterpolateNearest, toviInterpolateInverseDistance, toviInterpolateLinear}) {
        SCOPED_TRACE(method);
        auto arguments = Arguments(points.Get(), method, 5.0, 3.0);
        auto function = CreateByProgID<IRasterFunction>(L"InterpolateIrregularDataFunction");
        ASSERT_EQ(S_OK, function->Bind(IdentityOf(arguments).Get()));
        RasterCancelScope scope(cancelled);
        EXPECT_EQ(RASTER_E_READ_CANCELLED, ReadOwnBlock(function.Get(), arguments.Get(), 0, block.Get()))
            << "while reading points";
        // The question comes before each feature: a window beyond the triangle, with none, is
        // never asked and reads as NoData.
        EXPECT_EQ(S_OK, ReadOwnBlock(function.Get(), arguments.Get(), 12, block.Get())) << "a window without features";
        EXPECT_EQ(std::vector<int>(64, 0), Validity(block.Get(), 0, 64));
    }
    // A surface over the whole extent, built by a first read, is read a row at a time.
    auto arguments = Arguments(points.Get(), toviInterpolateNaturalNeighbor, 5.0);
    auto function = CreateByProgID<IRasterFunction>(L"InterpolateIrregularDataFunction");
    ASSERT_EQ(S_OK, function->Bind(IdentityOf(arguments).Get()));
    ASSERT_EQ(S_OK, ReadOwnBlock(function.Get(), arguments.Get(), 0, block.Get()));
    RasterCancelScope scope(cancelled);
    EXPECT_EQ(RASTER_E_READ_CANCELLED, ReadOwnBlock(function.Get(), arguments.Get(), 0, block.Get()))
        << "while reading the surface";
}

// ---- The shared surface ----------------------------------------------------------------------------

class SharedSurface : public FreshProcessTest {
protected:
    void SetUp() override
    {
        m_path = Narrow(m_folder.File(L"surface"));
        SurfaceLockPollingInForce() = SurfaceLockPolling{std::chrono::milliseconds(10), 50};
    }
    void TearDown() override { SurfaceLockPollingInForce() = SurfaceLockPolling{}; }

    // Linear arguments over a plane offset by shift, sharing the surface at "id".
    ComPtr<IInterpolateIrregularDataFunctionArguments> Shared(double shift) const
    {
        auto points = Triangle(Tilted);
        for (PointSpec& p : points)
            p.z += shift;
        auto arguments = Arguments(Points(points).Get(), toviInterpolateLinear, 5.0);
        Put(arguments.Get(), L"id", Variant(std::wstring(m_path.begin(), m_path.end()).c_str()));
        return arguments;
    }

    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
    double Sample(IUnknown* arguments) const
    {
        const Interpolated out = ReadOutput(arguments);
        return out.plane.At(2, 2) - Tilted(out.X(2), out.Y(2));
    }

    TestFolder m_folder{c_stepFolderVariable};
    std::string m_path;
};

TEST_F(SharedSurface, IsBuiltByOneProcessAndOpenedByTheNext)
{
    // A process of its own builds and stores the surface of the plane.
    auto build = [&] {
        EXPECT_NEAR(0.0, Sample(Shared(0.0).Get()), 1e-9);
        EXPECT_TRUE(IsStoredSurface(std::wstring(m_path.begin(), m_path.end())));
    };
    ASSERT_IN_FRESH_PROCESS(build());

    // This process opens it: its own points, 100 higher, are never queried.
    EXPECT_NEAR(0.0, Sample(Shared(100.0).Get()), 1e-9);
    EXPECT_FALSE(std::filesystem::exists(m_path + ".lock")) << "the builder released its lock";
}

TEST_F(SharedSurface, WaitsForTheBuilderThenBuildsWhenNothingWasStored)
{
    // A lock that vanishes after a while, with nothing stored: the surface is built here.
    { std::ofstream lock(m_path + ".lock"); }
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::filesystem::remove(m_path + ".lock");
    });
    EXPECT_NEAR(100.0, Sample(Shared(100.0).Get()), 1e-9);
    release.join();
    EXPECT_TRUE(std::filesystem::exists(m_path));
}

TEST_F(SharedSurface, ALockThatNeverGoesFailsTheReadAfterTheTimeout)
{
    { std::ofstream lock(m_path + ".lock"); }
    auto arguments = Shared(0.0);
    auto function = Create<IRasterFunction>(CLSID_InterpolateIrregularDataFunction);
    auto dataset = BindDataset(function.Get(), arguments.Get());
    ComPtr<IRaster> raster;
    QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put());
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(8, 8);
    ComPtr<IPixelBlock> block;
    raster->CreatePixelBlock(size.Get(), block.Put());
    EXPECT_TRUE(FAILED(raster->Read(Create<IPnt>(CLSID_Pnt).Get(), block.Get())));
    EXPECT_TRUE(std::filesystem::exists(m_path + ".lock")) << "another process's lock is left alone";
}

TEST_F(SharedSurface, ACancelledReadStopsWaitingForALockThatStays)
{
    // Some three seconds of polls, unless the read gives up when cancelled.
    SurfaceLockPollingInForce() = SurfaceLockPolling{std::chrono::milliseconds(10), 300};
    { std::ofstream lock(m_path + ".lock"); }
    auto raster = OutputRaster(Shared(0.0).Get());
    int polls = 0;
    RasterCancelScope scope([&] { return ++polls > 3; });
    EXPECT_EQ(RASTER_E_READ_CANCELLED, ReadCorner(raster.Get()));
    EXPECT_LT(polls, 10);
    EXPECT_TRUE(std::filesystem::exists(m_path + ".lock")) << "another process's lock is left alone";
}

TEST_F(SharedSurface, ClearCacheDeletesOnlyAStoredSurface)
{
    auto arguments = Shared(0.0);
    auto function = Create<IRasterFunction>(CLSID_InterpolateIrregularDataFunction);
    Sample(arguments.Get());
    ASSERT_TRUE(std::filesystem::exists(m_path));
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    // The "id" is the one of the arguments given, not of those bound.
    EXPECT_EQ(S_OK, QueryTo<IRasterFunction2>(function.Get())->ClearCache(nullptr));
    EXPECT_TRUE(std::filesystem::exists(m_path));
    EXPECT_EQ(S_OK, QueryTo<IRasterFunction2>(function.Get())->ClearCache(arguments.Get()));
    EXPECT_FALSE(std::filesystem::exists(m_path));

    // An "id" naming a folder of other files deletes nothing.
    std::filesystem::create_directories(m_path);
    { std::ofstream kept(m_path + "/kept.txt"); }
    EXPECT_EQ(S_OK, QueryTo<IRasterFunction2>(function.Get())->ClearCache(arguments.Get()));
    EXPECT_TRUE(std::filesystem::exists(m_path + "/kept.txt"));
}

// A surface that is also a dataset, counting the times it is asked to delete itself.
class SurfaceAsDataset final : public ForwardingSurface<SurfaceAsDataset, IDataset> {
public:
    static inline int s_deletes = 0;

    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_FullName(IName**) override { return E_NOTIMPL; }
    HRESULT get_BrowseName(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_BrowseName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Type(toviDatasetType*) override { return E_NOTIMPL; }
    HRESULT get_Category(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Subsets(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Workspace(IWorkspace**) override { return E_NOTIMPL; }
    HRESULT get_PropertySet(IPropertySet**) override { return E_NOTIMPL; }
    HRESULT CanCopy(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Copy(BSTR, IWorkspace*, IDataset**) override { return E_NOTIMPL; }
    HRESULT CanDelete(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Delete() override
    {
        ++s_deletes;
        return S_OK;
    }
    HRESULT CanRename(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Rename(BSTR) override { return E_NOTIMPL; }
};

// A surface held that is a dataset deletes itself; its folder is left to it.
TEST_F(SharedSurface, ClearCacheAsksASurfaceThatIsADatasetToDeleteItself)
{
    ASSERT_TRUE(PlatformSurfaces());
    PlatformClassReplaced<CLSID_Tin> replaced(&PlatformClassFactory<SurfaceAsDataset>::GetClassObject);
    auto arguments = Shared(0.0);
    auto function = CreateByProgID<IRasterFunction2>(L"InterpolateIrregularDataFunction");
    ASSERT_EQ(S_OK, function->Bind(IdentityOf(arguments).Get()));
    EXPECT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), OutputRaster(arguments.Get()).Get(),
                                   MakeBlock(1, 8, 8, PT_DOUBLE).As<IPixelBlock>().Get()));
    ASSERT_TRUE(IsStoredSurface(std::wstring(m_path.begin(), m_path.end())));
    SurfaceAsDataset::s_deletes = 0;
    EXPECT_EQ(S_OK, function->ClearCache(IdentityOf(arguments).Get()));
    EXPECT_EQ(1, SurfaceAsDataset::s_deletes);
    EXPECT_TRUE(std::filesystem::exists(m_path));
}

}  // namespace
