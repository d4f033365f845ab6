// The rasterize function end to end: feature classes loaded from a GeoPackage burnt through a
// function raster dataset on the grid of a GeoTIFF, against gdal_rasterize on the same GeoPackage
// and grid; the output description, the arguments and the bindings refused.
#include "functions/tables/RasterizeFeatureClassFunction.h"

#include "interfaces/json.h"
#include "interfaces/local.h"
#include "interfaces/rasterize.h"
#include "tests/functions/tables/GeoPackageFeatures.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/DebugLines.h"
#include "tests/support/FeatureClassStandIns.h"

#include <gdal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using geopackage_features::Coordinates;
using geopackage_features::Feature;
using geopackage_features::RingAround;

constexpr int c_epsg = 32633;
constexpr LONG c_columns = 150;
constexpr LONG c_rows = 100;
constexpr double c_cell = 10.0;
constexpr double c_left = 500000.0;
constexpr double c_bottom = 4000000.0;

// Overlapping polygons, every other one with a hole, some reaching past the grid; values 1, 2, ...
std::vector<Feature> RandomPolygons(int count)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> x(c_left - 100, c_left + c_columns * c_cell + 100);
    std::uniform_real_distribution<double> y(c_bottom - 100, c_bottom + c_rows * c_cell + 100);
    std::vector<Feature> features;
    for (int k = 0; k < count; ++k) {
        const double cx = x(random), cy = y(random);
        std::string wkt = "POLYGON ((" + Coordinates(RingAround(random, cx, cy, 260, 17, false)) + ")";
        if (k % 2 == 0)
            wkt += ", (" + Coordinates(RingAround(random, cx, cy, 110, 9, true)) + ")";
        features.push_back({wkt + ")", k + 1.0});
    }
    return features;
}

std::vector<Feature> RandomPoints(int count)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> x(c_left + 0.01, c_left + c_columns * c_cell - 0.01);
    std::uniform_real_distribution<double> y(c_bottom + 0.01, c_bottom + c_rows * c_cell - 0.01);
    std::vector<Feature> features;
    for (int k = 0; k < count; ++k) {
        std::ostringstream wkt;
        wkt.precision(17);
        wkt << "POINT (" << x(random) << " " << y(random) << ")";
        features.push_back({wkt.str(), 1.0 + k % 40});
    }
    return features;
}

std::vector<Feature> RandomLines(int count)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> x(c_left - 50, c_left + c_columns * c_cell + 50);
    std::uniform_real_distribution<double> y(c_bottom - 50, c_bottom + c_rows * c_cell + 50);
    std::vector<Feature> features;
    for (int k = 0; k < count; ++k) {
        std::vector<WKSPoint> points;
        for (int v = 0; v < 4; ++v)
            points.push_back({x(random), y(random)});
        std::string coordinates = Coordinates(points);
        coordinates = coordinates.substr(0, coordinates.rfind(','));  // an open line
        features.push_back({"LINESTRING (" + coordinates + ")", k + 1.0});
    }
    return features;
}

// The features in the platform's feature class in memory, in one part each (a polygon's outer
// ring), with their values in the field "cls" of the type given.
ComPtr<ITable> InMemory(toviGeometryType type, const std::vector<Feature>& features,
                        toviFieldType fieldType = toviFieldTypeDouble)
{
    auto edit = Create<IFeatureClassEdit>(CLSID_MemoryFeatureClass);
    EXPECT_EQ(S_OK, edit->Define(type, VARIANT_FALSE, SpatialReferenceOf(c_epsg).Get()));
    EXPECT_EQ(S_OK, edit->AddField(L"cls", fieldType));
    for (const Feature& feature : features) {
        OGRGeometry* parsed = nullptr;
        EXPECT_EQ(OGRERR_NONE, OGRGeometryFactory::createFromWkt(feature.wkt.c_str(), nullptr, &parsed));
        const std::unique_ptr<OGRGeometry> geometry(parsed);
        std::vector<WKSPointZ> vertices;
        const auto flat = wkbFlatten(geometry->getGeometryType());
        if (flat == wkbPoint) {
            vertices.push_back({geometry->toPoint()->getX(), geometry->toPoint()->getY(), 0.0});
        } else if (flat == wkbMultiPoint) {
            for (const OGRPoint* point : *geometry->toMultiPoint())
                vertices.push_back({point->getX(), point->getY(), 0.0});
        } else {
            const OGRSimpleCurve* curve = flat == wkbPolygon ? static_cast<const OGRSimpleCurve*>(geometry->toPolygon()->getExteriorRing())
                                                             : geometry->toLineString();
            for (int i = 0; i < curve->getNumPoints(); ++i)
                vertices.push_back({curve->getX(i), curve->getY(i), 0.0});
        }
        const VARIANT values[] = {Variant(feature.value)};
        EXPECT_EQ(S_OK, edit->AddFeature(static_cast<LONG>(vertices.size()), vertices.data(), 1, values));
    }
    return edit.As<ITable>();
}

// A feature class of the store that cannot tell where its features lie (no IGeoDataset), as a
// caller's own class may; what else is asked of it goes to the store's class.
class FeaturesWithoutExtent final : public ForwardingFeatureClass<FeaturesWithoutExtent> {
public:
    using ForwardingFeatureClass::ForwardingFeatureClass;
};

// A caller's shape known only by its vertices and straight segments (no parts, as the platform's
// polylines and polygons have): a polygon of one ring, a polyline without its parts; one whose
// vertices cannot be read when readable is cleared.
class VerticesOnlyShape final
    : public PlatformObject<VerticesOnlyShape, IGeometry, IPointCollection, ICurve, ISegmentCollection, IClone> {
public:
    VerticesOnlyShape(toviGeometryType type, std::vector<WKSPoint> vertices, bool readable)
        : m_type(type), m_vertices(std::move(vertices)), m_readable(readable)
    {
    }

    HRESULT get_GeometryType(toviGeometryType* type) override { return *type = m_type, S_OK; }
    HRESULT get_SpatialReference(ISpatialReference** reference) override { return *reference = nullptr, S_OK; }
    HRESULT putref_SpatialReference(ISpatialReference*) override { return S_OK; }
    HRESULT get_IsEmpty(VARIANT_BOOL* empty) override { return *empty = VARIANT_FALSE, S_OK; }
    HRESULT SetEmpty() override { return E_NOTIMPL; }
    HRESULT QueryEnvelope(IEnvelope*) override { return E_NOTIMPL; }
    HRESULT get_Envelope(IEnvelope** envelope) override
    {
        auto bounds = Create<IEnvelope>(CLSID_Envelope);
        const auto [left, right] = std::minmax_element(m_vertices.begin(), m_vertices.end(), [](auto& a, auto& b) { return a.X < b.X; });
        const auto [bottom, top] = std::minmax_element(m_vertices.begin(), m_vertices.end(), [](auto& a, auto& b) { return a.Y < b.Y; });
        bounds->PutCoords(left->X, bottom->Y, right->X, top->Y);
        *envelope = bounds.Detach();
        return S_OK;
    }
    HRESULT Project(ISpatialReference*) override { return S_OK; }
    HRESULT get_PointCount(LONG* count) override
    {
        return m_readable ? (*count = static_cast<LONG>(m_vertices.size()), S_OK) : E_FAIL;
    }
    HRESULT get_Point(LONG, IPoint**) override { return E_NOTIMPL; }
    HRESULT QueryWKSPoints(LONG index, LONG count, WKSPoint* points) override
    {
        std::copy_n(m_vertices.begin() + index, count, points);
        return S_OK;
    }
    HRESULT AddWKSPoints(LONG, const WKSPoint*) override { return E_NOTIMPL; }
    HRESULT get_Length(double*) override { return E_NOTIMPL; }
    HRESULT get_IsClosed(VARIANT_BOOL* closed) override { return *closed = VARIANT_TRUE, S_OK; }
    HRESULT SetRectangle(IEnvelope*) override { return E_NOTIMPL; }
    HRESULT HasNonLinearSegments() override { return S_FALSE; }
    HRESULT Clone(IClone** copy) override
    {
        *copy = new VerticesOnlyShape(m_type, m_vertices, m_readable);
        return S_OK;
    }
    HRESULT Assign(IClone*) override { return E_NOTIMPL; }
    HRESULT IsEqual(IClone*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT IsIdentical(IClone*, VARIANT_BOOL*) override { return E_NOTIMPL; }

private:
    toviGeometryType m_type;
    std::vector<WKSPoint> m_vertices;
    bool m_readable;
};

// A caller's feature class over a class of the store whose features answer their values through
// Derived::ValueOf(inner feature, field index, value).
template <class Derived>
class FeaturesSeenThrough : public ForwardingFeatureClass<Derived, IGeoDataset> {
public:
    using ForwardingFeatureClass<Derived, IGeoDataset>::ForwardingFeatureClass;

    HRESULT get_SpatialReference(ISpatialReference** reference) override
    {
        return this->m_store.template As<IGeoDataset>()->get_SpatialReference(reference);
    }
    HRESULT get_Extent(IEnvelope** extent) override { return this->m_store.template As<IGeoDataset>()->get_Extent(extent); }
    using ForwardingFeatureClass<Derived, IGeoDataset>::Search;
    HRESULT Search(ISpatialFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** features) override
    {
        ComPtr<IFeatureCursor> inner;
        const HRESULT hr = this->m_features->Search(filter, recycling, inner.Put());
        *features = FAILED(hr) ? nullptr : new Cursor(inner, static_cast<Derived*>(this));
        return hr;
    }

private:
    class Feature final : public PlatformObject<Feature, IFeature> {
    public:
        Feature(ComPtr<IFeature> inner, Derived* owner) : m_inner(std::move(inner)), m_owner(owner) {}
        HRESULT get_PointCount(LONG* count) override { return m_inner->get_PointCount(count); }
        HRESULT QueryPointsZ(LONG count, WKSPointZ* points) override { return m_inner->QueryPointsZ(count, points); }
        HRESULT get_Value(LONG index, VARIANT* value) override { return m_owner->ValueOf(m_inner.Get(), index, value); }

    private:
        ComPtr<IFeature> m_inner;
        ComPtr<Derived> m_owner;
    };
    class Cursor final : public PlatformObject<Cursor, IFeatureCursor> {
    public:
        Cursor(ComPtr<IFeatureCursor> inner, Derived* owner) : m_inner(std::move(inner)), m_owner(owner) {}
        HRESULT NextFeature(IFeature** feature) override
        {
            ComPtr<IFeature> next;
            const HRESULT hr = m_inner->NextFeature(next.Put());
            *feature = hr == S_OK && next ? new Feature(next, m_owner.Get()) : nullptr;
            return hr;
        }

    private:
        ComPtr<IFeatureCursor> m_inner;
        ComPtr<Derived> m_owner;
    };
};

// A caller's feature class over a class of the store whose feature of one object ID hands out
// another shape, or fails to hand out its shape when failure is set.
class ReplacedShape final : public FeaturesSeenThrough<ReplacedShape> {
public:
    ReplacedShape(ITable* store, LONG oid, ComPtr<IGeometry> shape, HRESULT failure)
        : FeaturesSeenThrough(store), m_oid(oid), m_shape(std::move(shape)), m_failure(failure)
    {
    }

    HRESULT ValueOf(IFeature* inner, LONG index, VARIANT* value) const
    {
        Variant oid;
        inner->get_Value(0, &oid);
        if (index != 1 || oid.lVal != m_oid)
            return inner->get_Value(index, value);
        if (FAILED(m_failure))
            return m_failure;
        const Variant shape(m_shape.As<IUnknown>().Get());
        return VariantCopy(value, &shape);
    }

private:
    LONG m_oid;
    ComPtr<IGeometry> m_shape;
    HRESULT m_failure;
};

// A caller's feature class over a class of the store (object ID, shape, class value) whose first
// field is the class value and whose third is the object ID.
class SwappedFields final : public FeaturesSeenThrough<SwappedFields> {
public:
    using FeaturesSeenThrough::FeaturesSeenThrough;

    HRESULT FindField(BSTR name, LONG* index) override { return FindField(static_cast<LPCWSTR>(name), index); }
    HRESULT FindField(LPCWSTR name, LONG* index) override
    {
        const HRESULT hr = m_features->FindField(name, index);
        *index = Swapped(*index);
        return hr;
    }
    HRESULT ValueOf(IFeature* inner, LONG index, VARIANT* value) const { return inner->get_Value(Swapped(index), value); }

private:
    static LONG Swapped(LONG index) { return index == 0 ? 2 : index == 2 ? 0 : index; }
};

class RasterizeFeatureClassFunctionTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteGeoTiff(m_folder, {L"grid.tif", c_columns, c_rows, 1, PT_UCHAR, c_left, c_bottom, c_cell, std::nullopt,
                                [](LONG, LONG, LONG) { return 0.0; }, c_epsg});
        ASSERT_EQ(S_OK, OpenGeoTiff(m_folder, L"grid.tif").As<IRasterDataset2>()->CreateFullRaster(m_grid.Put()));
    }

    ComPtr<IRasterizeFeatureClassFunctionArguments2> Arguments(ITable* features, const wchar_t* field, LONG method,
                                                               IUnknown* grid = nullptr)
    {
        auto arguments = Create<IRasterizeFeatureClassFunctionArguments2>(CLSID_RasterizeFeatureClassFunctionArguments);
        arguments->putref_FeatureClass(features);
        arguments->put_ClassIndexField(BString(field));
        arguments->put_ResolveOverlapMethod(static_cast<toviRasterizeResolveOverlapMethod>(method));
        arguments->putref_Raster(grid ? grid : m_grid.Get());
        return arguments;
    }

    // Band 0 of the function's output read through a function raster dataset in blocks of
    // blockSize (32 x 32 unless given).
    static Plane Burn(IUnknown* arguments, rstPixelType* type = nullptr, LONG blockSize = 32)
    {
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_RasterizeFeatureClassFunction).Get(), arguments);
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        if (type)
            raster.As<IRasterProps>()->get_PixelType(type);
        return ReadRaster(raster.Get(), blockSize).at(0);
    }

    // gdal_rasterize of the GeoPackage on the grid with the field "cls" and the options given,
    // NaN where nothing was burnt.
    Plane GdalRasterize(const std::string& options)
    {
        return geopackage_features::GdalRasterize(Package(), {c_cell, c_left, c_bottom, c_columns, c_rows},
                                                  "-a cls " + options, Narrow(m_folder.File(L"gdal.tif")));
    }

    std::string Package() const { return Narrow(m_folder.File(L"features.gpkg")); }

    TestFolder m_folder;
    ComPtr<IRaster> m_grid;
};

TEST_F(RasterizeFeatureClassFunctionTest, PolygonsEqualGdalRasterizeUnderEveryOverlapMethod)
{
    const std::vector<Feature> polygons = RandomPolygons(12);
    geopackage_features::WriteLayer(Package(), "areas", wkbPolygon, c_epsg, polygons);
    const ComPtr<ITable> features = geopackage_features::LoadFeatureClass(Package(), "areas", c_epsg);
    ASSERT_TRUE(features);

    // gdal_rasterize burns in feature order, so the last value wins; read backwards, the first.
    const Plane last = GdalRasterize("-l areas");
    const Plane first = GdalRasterize("-sql 'SELECT * FROM areas ORDER BY fid DESC'");
    // The smallest and largest of the features over each cell, from one layer per feature.
    Plane smallest = last, largest = last;
    std::fill(smallest.values.begin(), smallest.values.end(), NAN);
    std::fill(largest.values.begin(), largest.values.end(), NAN);
    for (size_t k = 1; k <= polygons.size(); ++k) {
        const Plane one = GdalRasterize("-l areas -where 'fid = " + std::to_string(k) + "'");
        for (size_t n = 0; n < one.values.size(); ++n)
            if (!std::isnan(one.values[n])) {
                smallest.values[n] = std::isnan(smallest.values[n]) ? one.values[n] : std::min(smallest.values[n], one.values[n]);
                largest.values[n] = std::isnan(largest.values[n]) ? one.values[n] : std::max(largest.values[n], one.values[n]);
            }
    }
    struct Case {
        LONG method;
        const Plane& expected;
    };
    size_t burnt = 0;
    for (const Case& c : {Case{0, first}, Case{1, last}, Case{2, smallest}, Case{3, largest}}) {
        SCOPED_TRACE(testing::Message() << "overlap method " << c.method);
        rstPixelType type = PT_UNKNOWN;
        const Plane plane = Burn(Arguments(features.Get(), L"cls", c.method).Get(), &type);
        EXPECT_EQ(PT_LONG, type) << "a template raster gives signed 32-bit";
        ExpectPlane(plane, [&](LONG x, LONG y) { return c.expected.At(x, y); });
        burnt = std::count_if(plane.values.begin(), plane.values.end(), [](double v) { return !std::isnan(v); });
    }
    EXPECT_GT(burnt, static_cast<size_t>(c_columns * c_rows / 4));
    EXPECT_FALSE(first.values == last.values) << "the polygons overlap";
}

TEST_F(RasterizeFeatureClassFunctionTest, PointsEqualGdalRasterizeAndLinesAreCompared)
{
    geopackage_features::WriteLayer(Package(), "points", wkbPoint, c_epsg, RandomPoints(3000));
    geopackage_features::WriteLayer(Package(), "lines", wkbLineString, c_epsg, RandomLines(25));
    const ComPtr<ITable> points = geopackage_features::LoadFeatureClass(Package(), "points", c_epsg);
    const ComPtr<ITable> lines = geopackage_features::LoadFeatureClass(Package(), "lines", c_epsg);
    ASSERT_TRUE(points && lines);

    const Plane expected = GdalRasterize("-l points");
    ExpectPlane(Burn(Arguments(points.Get(), L"cls", toviRasterizeLast).Get()),
                [&](LONG x, LONG y) { return expected.At(x, y); });

    // Segments visit one cell per column (row), where GDAL's line burning follows its own rule:
    // how far the two agree is reported, not required.
    const Plane ours = Burn(Arguments(lines.Get(), L"cls", toviRasterizeLast).Get());
    const Plane theirs = GdalRasterize("-l lines");
    size_t both = 0, onlyOurs = 0, onlyTheirs = 0;
    for (size_t n = 0; n < ours.values.size(); ++n) {
        const bool a = !std::isnan(ours.values[n]), b = !std::isnan(theirs.values[n]);
        both += a && b;
        onlyOurs += a && !b;
        onlyTheirs += b && !a;
    }
    std::printf("lines against gdal_rasterize: %zu cells burnt by both, %zu by the function alone, %zu by "
                "gdal_rasterize alone\n",
                both, onlyOurs, onlyTheirs);
    EXPECT_GT(both, 0u);
}

// A block burns the features whose shapes meet it, not those whose bounds merely do: a line
// less than a cell left of a block would land in the block's first column (positions truncate
// toward zero), so a polyline whose other part lies far off must leave that block alone.
TEST_F(RasterizeFeatureClassFunctionTest, ABlockBurnsNoLineThatOnlyItsBoundsMeet)
{
    const double top = c_bottom + c_rows * c_cell, x = c_left + 318;  // 0.2 cells left of column 32
    std::ostringstream wkt;
    wkt.precision(17);
    wkt << "MULTILINESTRING ((" << x << " " << top - 5 << ", " << x << " " << top - 105 << "), (" << c_left + 1000
        << " " << top - 700 << ", " << c_left + 1010 << " " << top - 710 << "))";
    geopackage_features::WriteLayer(Package(), "lines", wkbMultiLineString, c_epsg, {{wkt.str(), 4}});
    const ComPtr<ITable> lines = geopackage_features::LoadFeatureClass(Package(), "lines", c_epsg);
    const Plane whole = Burn(Arguments(lines.Get(), L"cls", toviRasterizeLast).Get(), nullptr, 256);
    EXPECT_EQ(4.0, whole.At(31, 0));
    ExpectPlane(Burn(Arguments(lines.Get(), L"cls", toviRasterizeLast).Get()),
                [&](LONG column, LONG row) { return whole.At(column, row); });
}

TEST_F(RasterizeFeatureClassFunctionTest, ObjectIDsBurnWithoutAClassField)
{
    const std::vector<Feature> polygons = RandomPolygons(6);
    geopackage_features::WriteLayer(Package(), "areas", wkbPolygon, c_epsg, polygons);
    const ComPtr<ITable> features = geopackage_features::LoadFeatureClass(Package(), "areas", c_epsg);
    // The values of the layer are 1, 2, ... as its object IDs are: an empty field name burns the
    // same cells with the same values.
    const Plane expected = GdalRasterize("-l areas");
    for (const wchar_t* field : {static_cast<const wchar_t*>(nullptr), L""}) {
        const Plane plane = Burn(Arguments(features.Get(), field, toviRasterizeLast).Get());
        ExpectPlane(plane, [&](LONG x, LONG y) { return expected.At(x, y); });
    }
    // The object IDs are burnt also where the class holds them in another field than its first.
    std::vector<Feature> hundreds = polygons;
    for (Feature& feature : hundreds)
        feature.value += 100;
    geopackage_features::WriteLayer(Package(), "hundreds", wkbPolygon, c_epsg, hundreds);
    const auto swapped = ComPtr<SwappedFields>::Adopt(new SwappedFields(
        geopackage_features::LoadFeatureClass(Package(), "hundreds", c_epsg).Get()));
    BString oidName;
    LONG oidField = -1;
    ASSERT_EQ(S_OK, swapped->get_OIDFieldName(&oidName));
    ASSERT_EQ(S_OK, swapped->FindField(static_cast<LPCWSTR>(oidName), &oidField));
    ASSERT_EQ(2, oidField);
    ExpectPlane(Burn(Arguments(swapped.As<ITable>().Get(), nullptr, toviRasterizeLast).Get()),
                [&](LONG x, LONG y) { return expected.At(x, y); });
}

TEST_F(RasterizeFeatureClassFunctionTest, ARasterInfoTakesTheFeatureExtentAndTheFieldType)
{
    // Two squares of 12.9 and -0.5 in a double field, one of 7 in an integer field.
    const std::vector<Feature> squares = {
        {"POLYGON ((500000 4000000, 500100 4000000, 500100 4000100, 500000 4000100, 500000 4000000))", 12.9},
        {"POLYGON ((500200 4000200, 500300 4000200, 500300 4000300, 500200 4000300, 500200 4000200))", -0.5}};
    geopackage_features::WriteLayer(Package(), "real", wkbPolygon, c_epsg, squares, OFTReal);
    geopackage_features::WriteLayer(Package(), "whole", wkbPolygon, c_epsg, {{squares[0].wkt, 7}}, OFTInteger);
    auto cellSize = Create<IPnt>(CLSID_Pnt);
    cellSize->SetCoords(20, 20);
    struct Case {
        const char* layer;
        const wchar_t* field;
        rstPixelType type;
        LONG width;
        double firstCell, lastCell;
    };
    const Case cases[] = {
        {"real", L"cls", PT_DOUBLE, 15, 12.9, -0.5},
        {"whole", L"cls", PT_LONG, 5, 7, 7},
        {"real", nullptr, PT_LONG, 15, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layer << " " << (c.field ? "cls" : "object IDs"));
        auto info = Create<IRasterInfo>(CLSID_RasterInfo);
        info->put_CellSize(cellSize.Get());
        info->put_PixelType(PT_UCHAR);
        const ComPtr<ITable> features = geopackage_features::LoadFeatureClass(Package(), c.layer, c_epsg);
        rstPixelType type = PT_UNKNOWN;
        const Plane plane = Burn(Arguments(features.Get(), c.field, toviRasterizeFirst, info.Get()).Get(), &type);
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.width, plane.width);
        EXPECT_EQ(c.width, plane.height);
        EXPECT_EQ(c.firstCell, plane.At(0, plane.height - 1));
        EXPECT_EQ(c.lastCell, plane.At(plane.width - 1, 0));
    }
}

// A field of texts names no pixel type: a Bind over one leaves the output undecided, whatever an
// earlier Bind over a numeric field decided.
TEST_F(RasterizeFeatureClassFunctionTest, ATextClassFieldLeavesTheOutputPixelTypeUndecided)
{
    const std::vector<Feature> square = {
        {"POLYGON ((500000 4000000, 500100 4000000, 500100 4000100, 500000 4000100, 500000 4000000))", 12.9}};
    auto cellSize = Create<IPnt>(CLSID_Pnt);
    cellSize->SetCoords(20, 20);
    auto function = Create<IRasterFunction>(CLSID_RasterizeFeatureClassFunction);
    for (const auto& [fieldType, expected] :
         {std::pair{toviFieldTypeDouble, PT_DOUBLE}, std::pair{toviFieldTypeString, PT_UNKNOWN}}) {
        SCOPED_TRACE(fieldType);
        auto info = Create<IRasterInfo>(CLSID_RasterInfo);
        info->put_CellSize(cellSize.Get());
        const ComPtr<ITable> features = InMemory(toviGeometryPolygon, square, fieldType);
        ASSERT_EQ(S_OK, function->Bind(IdentityOf(Arguments(features.Get(), L"cls", toviRasterizeFirst, info.Get())).Get()));
        rstPixelType type = PT_CHAR;
        EXPECT_EQ(S_OK, function->get_PixelType(&type));
        EXPECT_EQ(expected, type);
        ComPtr<IRasterInfo> output;
        ASSERT_EQ(S_OK, function->get_RasterInfo(output.Put()));
        output->get_PixelType(&type);
        EXPECT_EQ(expected, type);
    }
}

TEST_F(RasterizeFeatureClassFunctionTest, BlocksNoFeatureReachesAreNoData)
{
    geopackage_features::WriteLayer(
        Package(), "corner", wkbPolygon, c_epsg,
        {{"POLYGON ((500000 4000900, 500100 4000900, 500100 4001000, 500000 4001000, 500000 4000900))", 3}});
    geopackage_features::WriteLayer(Package(), "none", wkbPolygon, c_epsg, {});
    // A triangle whose bounds reach the block at cell (20, 20), though the triangle does not.
    geopackage_features::WriteLayer(
        Package(), "triangle", wkbPolygon, c_epsg,
        {{"POLYGON ((500000 4001000, 500390 4001000, 500000 4000610, 500000 4001000))", 5}});
    const ComPtr<ITable> corner = geopackage_features::LoadFeatureClass(Package(), "corner", c_epsg);
    const ComPtr<ITable> none = geopackage_features::LoadFeatureClass(Package(), "none", c_epsg);
    const ComPtr<ITable> triangle = geopackage_features::LoadFeatureClass(Package(), "triangle", c_epsg);

    const Plane empty = Burn(Arguments(none.Get(), L"cls", 0).Get());
    EXPECT_TRUE(std::all_of(empty.values.begin(), empty.values.end(), [](double v) { return std::isnan(v); }));

    auto function = Create<IRasterFunction>(CLSID_RasterizeFeatureClassFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(corner.Get(), L"cls", 0).Get()));
    auto sloping = Create<IRasterFunction>(CLSID_RasterizeFeatureClassFunction);
    ASSERT_EQ(S_OK, sloping->Bind(Arguments(triangle.Get(), L"cls", 0).Get()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    struct Case {
        IRasterFunction* burnt;
        LONG column, row;
        HRESULT answer;
        int valid;
    };
    for (const Case& c : {Case{function.Get(), 0, 0, S_OK, 100}, Case{function.Get(), 100, 50, S_FALSE, 0},
                          Case{sloping.Get(), 20, 20, S_FALSE, 0}, Case{sloping.Get(), 0, 0, S_OK, 400}}) {
        auto block = MakeBlock(1, 20, 20, PT_LONG);
        topLeft->SetCoords(c.column, c.row);
        EXPECT_EQ(c.answer, c.burnt->Read(topLeft.Get(), m_grid.Get(), block.As<IPixelBlock>().Get()));
        const std::vector<int> valid = Validity(block.Get(), 0, 400);
        EXPECT_EQ(c.valid, std::count(valid.begin(), valid.end(), 1));
    }
    EXPECT_EQ(E_POINTER, function->Read(nullptr, m_grid.Get(), MakeBlock(1, 2, 2, PT_LONG).As<IPixelBlock>().Get()));
    EXPECT_EQ(E_POINTER, Create<IRasterFunction>(CLSID_RasterizeFeatureClassFunction)
                             ->Read(topLeft.Get(), m_grid.Get(), MakeBlock(1, 2, 2, PT_LONG).As<IPixelBlock>().Get()))
        << "before Bind";
    // A complex block fails only once a feature is to be burnt into it.
    topLeft->SetCoords(0, 0);
    EXPECT_EQ(E_NOTIMPL, function->Read(topLeft.Get(), m_grid.Get(), MakeBlock(1, 20, 20, PT_COMPLEX).As<IPixelBlock>().Get()));
    topLeft->SetCoords(100, 50);
    EXPECT_EQ(S_FALSE, function->Read(topLeft.Get(), m_grid.Get(), MakeBlock(1, 20, 20, PT_COMPLEX).As<IPixelBlock>().Get()));
}

// A read that cannot place its block on the map (a raster without its properties) or learn where
// the features lie (a class without IGeoDataset) fails with E_POINTER, the block's mask cleared
// first; a plain refusal goes unreported, any other failure of the query is reported.
TEST_F(RasterizeFeatureClassFunctionTest, AReadThatCannotPlaceTheBlockOrTheFeaturesFailsWithItsMaskCleared)
{
    geopackage_features::WriteLayer(Package(), "points", wkbPoint, c_epsg, {{"POINT (500055 4000945)", 3}});
    const ComPtr<ITable> points = geopackage_features::LoadFeatureClass(Package(), "points", c_epsg);
    const auto withoutProps = [&](HRESULT answer) {
        auto raster = helper_test::Wrap(m_grid.Get());
        raster->hidden = &IID_IRasterProps;
        raster->hiddenAnswer = answer;
        return raster.As<IRaster>();
    };
    const struct {
        const char* what;
        ComPtr<ITable> features;
        ComPtr<IRaster> raster;
        std::vector<std::wstring> lines;
    } cases[] = {
        {"a raster without its properties", points, withoutProps(E_NOINTERFACE), {}},
        {"a raster whose properties fail", points, withoutProps(E_FAIL), {QueryFailedLine(IID_IRasterProps, E_FAIL)}},
        {"a feature class without its extent",
         ComPtr<FeaturesWithoutExtent>::Adopt(new FeaturesWithoutExtent(points.Get())).As<ITable>(), m_grid, {}},
    };
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto function = Create<IRasterFunction>(CLSID_RasterizeFeatureClassFunction);
        ASSERT_EQ(S_OK, function->Bind(Arguments(c.features.Get(), L"cls", 0).Get()));
        auto block = MakeBlock(1, 20, 20, PT_LONG);
        SetValidity(block.Get(), 0, std::vector<int>(400, 1));
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines(
            [&] { hr = function->Read(topLeft.Get(), c.raster.Get(), block.As<IPixelBlock>().Get()); });
        EXPECT_EQ(E_POINTER, hr);
        EXPECT_EQ(c.lines, lines);
        EXPECT_EQ(std::vector<int>(400, 0), Validity(block.Get(), 0, 400));
    }
}

// Features burn one by one in the class's order: one that cannot be read fails the blocks it
// reaches after those before it are burnt, and again at the next read, and leaves alone the
// blocks it does not reach; one that cannot be placed at all fails every block. A polygon is
// placed by the rings the rasterizer fills, also when it answers only its vertices; one whose
// rings cannot be read at all is placed by its bounds and burns nothing, as the rasterizer
// refuses it.
TEST_F(RasterizeFeatureClassFunctionTest, FeaturesBurnInTheClassOrderUntilOneCannotBeRead)
{
    // Points at cells (5, 5), (6, 5), (7, 5), (25, 5) of values 3, 4, 5, 7 (object IDs 1 to 4):
    // three in the block at column 0, one in the block at column 20.
    geopackage_features::WriteLayer(Package(), "points", wkbPoint, c_epsg,
                                    {{"POINT (500055 4000945)", 3},
                                     {"POINT (500065 4000945)", 4},
                                     {"POINT (500075 4000945)", 5},
                                     {"POINT (500255 4000945)", 7}});
    // A square of 10 x 10 cells at the grid's top left corner.
    geopackage_features::WriteLayer(
        Package(), "square", wkbPolygon, c_epsg,
        {{"POLYGON ((500000 4000900, 500100 4000900, 500100 4001000, 500000 4001000, 500000 4000900))", 6}});
    const ComPtr<ITable> points = geopackage_features::LoadFeatureClass(Package(), "points", c_epsg);
    const ComPtr<ITable> square = geopackage_features::LoadFeatureClass(Package(), "square", c_epsg);
    const std::vector<WKSPoint> ring = {{500000, 4000900}, {500000, 4001000}, {500100, 4001000}, {500100, 4000900}, {500000, 4000900}};
    const auto replaced = [](ITable* store, LONG oid, IGeometry* shape, HRESULT failure) {
        return ComPtr<ReplacedShape>::Adopt(new ReplacedShape(store, oid, ComPtr<IGeometry>(shape), failure)).As<ITable>();
    };
    const auto polygon = [&](bool readable) {
        return ComPtr<IGeometry>::Adopt(new VerticesOnlyShape(toviGeometryPolygon, ring, readable));
    };
    // A polyline in cell (6, 5) that answers no parts.
    const auto partless = ComPtr<IGeometry>::Adopt(
        new VerticesOnlyShape(toviGeometryPolyline, {{500062, 4000945}, {500068, 4000945}}, true));
    // What a read of a block answers: the number of cells burnt and the value of its cell (5, 5).
    struct Answer {
        HRESULT answer;
        int valid;
        double first;
        std::vector<std::wstring> lines = {};
    };
    const struct {
        const char* what;
        ComPtr<ITable> features;
        Answer left, right;  // the blocks at columns 0 and 20
    } cases[] = {
        {"the second point failing", replaced(points.Get(), 2, nullptr, E_FAIL), {E_FAIL, 1, 3}, {E_FAIL, 0, 0}},
        {"the first point failing", replaced(points.Get(), 1, nullptr, E_FAIL), {E_FAIL, 0, 0}, {E_FAIL, 0, 0}},
        {"a polyline without its parts",
         replaced(points.Get(), 2, partless.Get(), S_OK),
         {E_POINTER, 1, 3, {QueryFailedLine(IID_IGeometryCollection, E_NOINTERFACE)}},
         {S_OK, 1, 7}},
        {"a polygon of its vertices alone", replaced(square.Get(), 1, polygon(true).Get(), S_OK), {S_OK, 100, 6}, {S_FALSE, 0, 0}},
        {"a polygon whose rings cannot be read", replaced(square.Get(), 1, polygon(false).Get(), S_OK), {S_OK, 0, 0}, {S_FALSE, 0, 0}},
    };
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto function = Create<IRasterFunction>(CLSID_RasterizeFeatureClassFunction);
        ASSERT_EQ(S_OK, function->Bind(Arguments(c.features.Get(), L"cls", 0).Get()));
        for (int read = 0; read < 2; ++read)
            for (const auto& [column, expected] : {std::pair<LONG, const Answer&>{0, c.left}, {20, c.right}}) {
                SCOPED_TRACE(testing::Message() << "the block at column " << column);
                auto block = MakeBlock(1, 20, 20, PT_LONG);
                topLeft->SetCoords(column, 0);
                HRESULT hr = S_OK;
                const auto lines = CaptureDebugLines(
                    [&] { hr = function->Read(topLeft.Get(), m_grid.Get(), block.As<IPixelBlock>().Get()); });
                EXPECT_EQ(expected.answer, hr);
                EXPECT_EQ(expected.lines, lines);
                const std::vector<int> valid = Validity(block.Get(), 0, 400);
                EXPECT_EQ(expected.valid, std::count(valid.begin(), valid.end(), 1));
                if (expected.valid > 0) {
                    EXPECT_EQ(expected.first, Read(block.Get(), 0, 400)[5 * 20 + 5]);
                }
            }
    }
}

// Each read burns the features the class holds then: a point added after a read of its block's
// row is burnt by the next read of a block of that row.
TEST_F(RasterizeFeatureClassFunctionTest, AFeatureAddedAfterAReadIsBurntByTheNextRead)
{
    geopackage_features::WriteLayer(Package(), "points", wkbPoint, c_epsg, {{"POINT (500055 4000945)", 3}});
    const ComPtr<ITable> points = geopackage_features::LoadFeatureClass(Package(), "points", c_epsg);
    auto function = Create<IRasterFunction>(CLSID_RasterizeFeatureClassFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(points.Get(), L"cls", 0).Get()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    const auto burnt = [&](LONG column) {
        auto block = MakeBlock(1, 20, 20, PT_LONG);
        topLeft->SetCoords(column, 0);
        EXPECT_TRUE(SUCCEEDED(function->Read(topLeft.Get(), m_grid.Get(), block.As<IPixelBlock>().Get())));
        const std::vector<int> valid = Validity(block.Get(), 0, 400);
        return std::count(valid.begin(), valid.end(), 1);
    };
    // A point at the centre of cell (column, 5), inserted and flushed.
    const auto add = [&](LONG column) {
        auto point = Create<IPoint>(CLSID_Point);
        point->PutCoords(c_left + (column + 0.5) * c_cell, c_bottom + c_rows * c_cell - 5.5 * c_cell);
        point.As<IGeometry>()->putref_SpatialReference(SpatialReferenceOf(c_epsg).Get());
        ComPtr<ICursor> cursor;
        ASSERT_EQ(S_OK, points->Insert(VARIANT_TRUE, cursor.Put()));
        ComPtr<IRowBuffer> buffer;
        ASSERT_EQ(S_OK, points->CreateRowBuffer(buffer.Put()));
        ASSERT_EQ(S_OK, buffer->put_Value(1, Variant(point.As<IUnknown>().Get())));
        ASSERT_EQ(S_OK, buffer->put_Value(2, Variant(7, VT_I4)));
        ASSERT_EQ(S_OK, cursor->InsertRow(buffer.Get(), nullptr));
        ASSERT_EQ(S_OK, cursor->Flush());
    };
    EXPECT_EQ(1, burnt(0));
    EXPECT_EQ(0, burnt(20));
    add(25);
    EXPECT_EQ(1, burnt(20));
    add(10);
    EXPECT_EQ(2, burnt(0));
}

// An edit made to the class's database through another connection, as another process makes
// it, is burnt by the next read of a function that read the class before.
TEST_F(RasterizeFeatureClassFunctionTest, AnEditThroughAnotherConnectionIsBurntByTheNextRead)
{
    geopackage_features::WriteLayer(Package(), "points", wkbPoint, c_epsg, {{"POINT (500055 4000945)", 3}});
    const ComPtr<ITable> points = geopackage_features::LoadFeatureClass(
        Package(), "points", c_epsg, geopackage_features::StoreWorkspace(m_folder.Path()).Get());
    auto function = Create<IRasterFunction>(CLSID_RasterizeFeatureClassFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(points.Get(), L"cls", 0).Get()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    // The value burnt into the point's cell, (5, 5).
    const auto burnt = [&] {
        auto block = MakeBlock(1, 20, 20, PT_LONG);
        EXPECT_EQ(S_OK, function->Read(topLeft.Get(), m_grid.Get(), block.As<IPixelBlock>().Get()));
        return Read(block.Get(), 0, 400)[5 * 20 + 5];
    };
    EXPECT_EQ(3.0, burnt());
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(Narrow(m_folder.File(L"features.db")).c_str(), &other));
    sqlite3_busy_timeout(other, 5000);
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(other, "UPDATE points SET cls = 9", nullptr, nullptr, nullptr));
    sqlite3_close(other);
    EXPECT_EQ(9.0, burnt());
}

// The platform's feature class in memory hands out its features' shapes: its points, lines and
// polygons burn as the same features in the store do. Its multipoints, which no geometry class
// holds, fail the read rather than burn nothing.
TEST_F(RasterizeFeatureClassFunctionTest, AFeatureClassInMemoryBurnsAsTheStore)
{
    std::vector<Feature> polygons;
    for (const Feature& polygon : RandomPolygons(12))
        if (polygon.wkt.find("), (") == std::string::npos)
            polygons.push_back(polygon);
    const struct {
        const char* layer;
        OGRwkbGeometryType ogrType;
        toviGeometryType type;
        std::vector<Feature> features;
    } cases[] = {
        {"points", wkbPoint, toviGeometryPoint, RandomPoints(300)},
        {"lines", wkbLineString, toviGeometryPolyline, RandomLines(10)},
        {"polygons", wkbPolygon, toviGeometryPolygon, polygons},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        geopackage_features::WriteLayer(Package(), c.layer, c.ogrType, c_epsg, c.features, OFTReal);
        const ComPtr<ITable> stored = geopackage_features::LoadFeatureClass(Package(), c.layer, c_epsg);
        const Plane expected = Burn(Arguments(stored.Get(), L"cls", toviRasterizeLast).Get());
        EXPECT_LT(std::count_if(expected.values.begin(), expected.values.end(), [](double v) { return std::isnan(v); }),
                  static_cast<std::ptrdiff_t>(expected.values.size()));
        ExpectPlane(Burn(Arguments(InMemory(c.type, c.features).Get(), L"cls", toviRasterizeLast).Get()),
                    [&](LONG x, LONG y) { return expected.At(x, y); });
    }

    auto function = Create<IRasterFunction>(CLSID_RasterizeFeatureClassFunction);
    const ComPtr<ITable> multipoints =
        InMemory(toviGeometryMultipoint, {{"MULTIPOINT ((500055 4000945), (500155 4000945))", 3}});
    ASSERT_EQ(S_OK, function->Bind(Arguments(multipoints.Get(), L"cls", 0).Get()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    EXPECT_EQ(E_NOTIMPL, function->Read(topLeft.Get(), m_grid.Get(), MakeBlock(1, 20, 20, PT_LONG).As<IPixelBlock>().Get()));
}

TEST_F(RasterizeFeatureClassFunctionTest, BindRefusesWhatCannotBeBurnt)
{
    geopackage_features::WriteLayer(Package(), "areas", wkbPolygon, c_epsg, RandomPolygons(2));
    const ComPtr<ITable> features = geopackage_features::LoadFeatureClass(Package(), "areas", c_epsg);
    auto fields = Create<IFieldsEdit>(CLSID_Fields);
    auto field = Create<IFieldEdit>(CLSID_Field);
    field->put_Name(BString(L"cls"));
    field->put_Type(toviFieldTypeInteger);
    fields->AddField(field.As<IField>().Get());
    ComPtr<ITable> plainTable;
    ASSERT_EQ(S_OK, geopackage_features::InMemoryWorkspace()->CreateTable(BString(L"plain"), fields.As<IFields>().Get(),
                                                                   nullptr, nullptr, nullptr, plainTable.Put()));
    auto noRaster = Arguments(features.Get(), L"cls", 0);
    noRaster.As<IRasterFunctionArguments>()->Remove(L"Raster");
    struct Case {
        const char* what;
        ComPtr<IUnknown> arguments;
        HRESULT answer;
    };
    const Case cases[] = {
        {"no arguments", nullptr, E_INVALIDARG},
        {"arguments of another function", Create<IUnknown>(CLSID_ConstantFunctionArguments), E_INVALIDARG},
        {"no feature class", Arguments(nullptr, L"cls", 0).As<IUnknown>(), E_INVALIDARG},
        {"a table without shapes", Arguments(plainTable.Get(), L"cls", 0).As<IUnknown>(), E_INVALIDARG},
        {"a field the features lack", Arguments(features.Get(), L"height", 0).As<IUnknown>(), E_INVALIDARG},
        {"no raster and no raster info", noRaster.As<IUnknown>(), E_INVALIDARG},
        {"a field they have", Arguments(features.Get(), L"CLS", 0).As<IUnknown>(), S_OK},
    };
    for (const Case& c : cases) {
        auto function = Create<IRasterFunction>(CLSID_RasterizeFeatureClassFunction);
        EXPECT_EQ(c.answer, function->Bind(c.arguments.Get())) << c.what;
    }

    // Arguments of another function leave a binding as it was; a Bind refused once it took their
    // feature class leaves the function unbound, not burning that class on the old grid.
    auto function = Create<IRasterFunction>(CLSID_RasterizeFeatureClassFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(features.Get(), L"cls", 0).Get()));
    VARIANT_BOOL valid = VARIANT_FALSE;
    EXPECT_EQ(E_INVALIDARG, function->Bind(cases[1].arguments.Get()));
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_TRUE, valid);
    EXPECT_EQ(E_INVALIDARG, function->Bind(Arguments(features.Get(), L"height", 0).Get()));
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_FALSE, valid);
}

TEST_F(RasterizeFeatureClassFunctionTest, ArgumentsReadOlderNamesAndKeepARasterInfoApart)
{
    geopackage_features::WriteLayer(Package(), "areas", wkbPolygon, c_epsg, RandomPolygons(2));
    const ComPtr<ITable> features = geopackage_features::LoadFeatureClass(Package(), "areas", c_epsg);
    auto arguments = Create<IRasterizeFeatureClassFunctionArguments2>(CLSID_RasterizeFeatureClassFunctionArguments);
    auto list = arguments.As<IRasterFunctionArguments>();
    ComPtr<IUnknown> raster;
    EXPECT_EQ(S_FALSE, arguments->get_Raster(raster.Put()));
    toviRasterizeResolveOverlapMethod method = toviRasterizeLast;
    EXPECT_EQ(S_OK, arguments->get_ResolveOverlapMethod(&method));
    EXPECT_EQ(toviRasterizeFirst, method);
    EXPECT_EQ(E_POINTER, arguments->get_ResolveOverlapMethod(nullptr));

    // Arguments saved under the older names still give the feature class and the field.
    list->PutValue(L"Table", Variant(static_cast<IUnknown*>(features.Get())));
    list->PutValue(L"ValueField", Variant(L"cls"));
    ComPtr<ITable> table;
    BString field;
    EXPECT_EQ(S_OK, arguments->get_FeatureClass(table.Put()));
    EXPECT_TRUE(IsSameObject(features.Get(), table.Get()));
    EXPECT_EQ(S_OK, arguments->get_ClassIndexField(&field));
    EXPECT_STREQ(L"cls", field);
    // Also when the current name holds no object.
    for (const Variant& none : {Variant(static_cast<IUnknown*>(nullptr)), Variant(L"areas")}) {
        list->PutValue(L"FeatureClass", none);
        EXPECT_EQ(S_OK, arguments->get_FeatureClass(table.Put()));
        EXPECT_TRUE(IsSameObject(features.Get(), table.Get()));
    }

    // A raster info is kept under its own name, and serves while no template raster is given.
    auto info = Create<IRasterInfo>(CLSID_RasterInfo);
    ASSERT_EQ(S_OK, arguments->putref_Raster(info.Get()));
    Variant stored;
    EXPECT_EQ(S_FALSE, list->GetValue(L"Raster", &stored));
    ASSERT_EQ(S_OK, arguments->get_Raster(raster.Put()));
    EXPECT_TRUE(IsSameObject(info.Get(), raster.Get()));
    ASSERT_EQ(S_OK, arguments->putref_Raster(m_grid.Get()));
    ASSERT_EQ(S_OK, arguments->putref_Raster(info.Get()));
    ASSERT_EQ(S_OK, arguments->get_Raster(raster.Put()));
    EXPECT_TRUE(IsSameObject(m_grid.Get(), raster.Get())) << "a template raster comes first";
    // A template raster given as none is none, whatever description is kept.
    ASSERT_EQ(S_OK, arguments->putref_Raster(nullptr));
    EXPECT_EQ(S_OK, arguments->get_Raster(raster.Put()));
    EXPECT_FALSE(raster);
}

TEST_F(RasterizeFeatureClassFunctionTest, JsonReadsTheFieldAndTheMethodAfterTheRaster)
{
    auto arguments = Create<IRasterizeFeatureClassFunctionArguments2>(CLSID_RasterizeFeatureClassFunctionArguments);
    arguments->put_ClassIndexField(BString(L"kept"));
    struct Case {
        const char* json;
        HRESULT answer;
        const wchar_t* field;
        toviRasterizeResolveOverlapMethod method;
    };
    const std::string grid = Narrow(m_folder.File(L"grid.tif"));
    const Case cases[] = {
        {"{\"ResolveOverlapMethod\": 3}", S_FALSE, L"kept", toviRasterizeFirst},
        {"{\"Raster\": \"GRID\", \"ResolveOverlapMethod\": 2}", S_OK, L"kept", toviRasterizeMinimum},
        {"{\"Raster\": \"GRID\", \"ClassIndexField\": \"cls\", \"ResolveOverlapMethod\": \"3\"}", S_OK, L"cls",
         toviRasterizeMinimum},
    };
    for (const Case& c : cases) {
        std::string text = c.json;
        if (const size_t at = text.find("GRID"); at != std::string::npos)
            text.replace(at, 4, grid);
        auto json = Create<IJSONObject>(CLSID_JSONObject);
        ASSERT_EQ(S_OK, json->Parse(std::wstring(text.begin(), text.end()).c_str()));
        EXPECT_EQ(c.answer, arguments.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr)) << c.json;
        BString field;
        arguments->get_ClassIndexField(&field);
        EXPECT_STREQ(c.field, field) << c.json;
        toviRasterizeResolveOverlapMethod method = toviRasterizeFirst;
        arguments->get_ResolveOverlapMethod(&method);
        EXPECT_EQ(c.method, method) << c.json;
    }
    EXPECT_EQ(E_INVALIDARG, arguments.As<IRasterFunctionArguments2>()->FromJSON(nullptr, nullptr));
}

TEST_F(RasterizeFeatureClassFunctionTest, AChainSavedToAFileReopensWithTheSamePixels)
{
    // The features are kept in a file, so that the saved arguments can name them.
    geopackage_features::WriteLayer(Package(), "areas", wkbPolygon, c_epsg, RandomPolygons(4));
    const ComPtr<ITable> features = geopackage_features::LoadFeatureClass(
        Package(), "areas", c_epsg, geopackage_features::StoreWorkspace(m_folder.Path()).Get());
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_RasterizeFeatureClassFunction).Get(),
                               Arguments(features.Get(), L"cls", toviRasterizeMaximum).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const Plane before = ReadRaster(raster.Get(), 32).at(0);
    ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"burnt.afr", m_folder.Workspace().Get()));

    auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
    ASSERT_EQ(S_OK, reopened->OpenFromFile(m_folder.File(L"burnt.afr").c_str()));
    ASSERT_EQ(S_OK, reopened.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const Plane after = ReadRaster(raster.Get(), 32).at(0);
    EXPECT_GT(std::count_if(after.values.begin(), after.values.end(), [](double v) { return !std::isnan(v); }), 1000);
    ExpectPlane(after, [&](LONG x, LONG y) { return before.At(x, y); });
}

}  // namespace
