// The remap function over the regions of a polygon feature class, end to end: features written to
// a GeoPackage, loaded into a feature class of the catalog store and remapping a GeoTIFF through a
// function raster dataset; gdal_rasterize of each feature of the same GeoPackage tells which
// cells it covers.
#include "functions/tables/RemapFunction.h"
#include "tests/functions/tables/GeoPackageFeatures.h"
#include "tests/functions/tables/TablesTestSupport.h"
#include "tests/support/FeatureClassStandIns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using geopackage_features::Coordinates;
using geopackage_features::Feature;
using geopackage_features::RingAround;
using namespace tables_test;

constexpr int c_regionsEpsg = 32633;
constexpr geopackage_features::Grid c_grid{10.0, 500000.0, 4000000.0, 150, 100};

double InputValue(LONG x, LONG y) { return static_cast<double>((x * 7 + y * 3) % 200); }

class RemapFeatureRegionsTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteGeoTiff(m_folder,
                     {L"input.tif", c_grid.columns, c_grid.rows, 1, PT_UCHAR, c_grid.left, c_grid.bottom, c_grid.cell,
                      std::nullopt, [](LONG, LONG x, LONG y) { return InputValue(x, y); }, c_regionsEpsg});
    }

    // A layer of regions: "cls" the low bound, "hi" the high bound, "out" the output.
    ComPtr<ITable> Regions(const std::string& layer, const std::vector<Feature>& features)
    {
        geopackage_features::WriteLayer(Package(), layer, wkbPolygon, c_regionsEpsg, features, OFTReal, {"hi", "out"});
        return geopackage_features::LoadFeatureClass(Package(), layer, c_regionsEpsg);
    }

    // Band 0 of the input remapped inside the features, read in blocks of blockSize.
    Plane Remapped(ITable* features, LONG blockSize, const wchar_t* where = L"")
    {
        auto arguments = Create<IRemapFunctionArguments2>(CLSID_RemapFunctionArguments);
        arguments->putref_Raster(OpenGeoTiff(m_folder, L"input.tif").Get());
        arguments->put_UseTable(VARIANT_TRUE);
        arguments->putref_Table(features);
        arguments->put_InputField(BString(L"cls"));
        arguments->put_InputMaxField(BString(L"hi"));
        arguments->put_OutputField(BString(L"out"));
        arguments->put_DefinitionExpression(BString(where));
        arguments->put_RemapTableType(toviRemapTableFeatureRegions);
        // Regions leave every pixel that no region remaps as it is, whatever this says.
        arguments->put_AllowUnmatched(VARIANT_FALSE);
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_RemapFunction).Get(), arguments.Get());
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        if (!raster)
            return {};
        rstPixelType type = PT_UNKNOWN;
        raster.As<IRasterProps>()->get_PixelType(&type);
        EXPECT_EQ(PT_DOUBLE, type);  // the output field's type
        return ReadRaster(raster.Get(), blockSize).at(0);
    }

    // The cells gdal_rasterize burns for feature fid of the layer.
    Plane Cover(const std::string& layer, int fid)
    {
        return geopackage_features::GdalRasterize(Package(), c_grid,
                                                  "-burn 1 -l " + layer + " -where 'fid = " + std::to_string(fid) + "'",
                                                  Narrow(m_folder.File(L"cover.tif")));
    }

    std::string Package() const { return Narrow(m_folder.File(L"regions.gpkg")); }

    TestFolder m_folder;
};

std::string PolygonAround(std::mt19937& random, double x, double y, double radius, bool hole)
{
    std::string wkt = "POLYGON ((" + Coordinates(RingAround(random, x, y, radius, 19, false)) + ")";
    if (hole)
        wkt += ", (" + Coordinates(RingAround(random, x, y, radius * 0.4, 7, true)) + ")";
    return wkt + ")";
}

// Each feature remaps the cells it covers whose value its range matches, in the features' order:
// where two overlap, the later one sees what the earlier one made of a cell.
TEST_F(RemapFeatureRegionsTest, FeaturesRemapTheCellsTheyCoverInTheirOrder)
{
    const double nan = std::nan("");
    std::mt19937 random(23);
    const double x0 = c_grid.left, y0 = c_grid.bottom;
    const std::vector<Feature> features = {
        {PolygonAround(random, x0 + 500, y0 + 500, 420, true), 0, {100, 150}},
        {PolygonAround(random, x0 + 850, y0 + 450, 400, false), 120, {200, 5}},   // over the first's outputs
        {PolygonAround(random, x0 + 1300, y0 + 300, 380, true), 0, {200, nan}},  // past the grid; NoData
        {PolygonAround(random, x0 + 1200, y0 + 800, 300, false), nan, {200, 77}},  // no input value: none
        {PolygonAround(random, x0 + 300, y0 + 800, 300, false), 600, {700, 88}},   // left out by the clause
    };
    const ComPtr<ITable> regions = Regions("regions", features);
    ASSERT_TRUE(regions);

    Plane expected{c_grid.columns, c_grid.rows, {}};
    for (LONG y = 0; y < c_grid.rows; ++y)
        for (LONG x = 0; x < c_grid.columns; ++x)
            expected.values.push_back(InputValue(x, y));
    for (int fid = 1; fid <= 3; ++fid) {
        const Feature& f = features[fid - 1];
        const Plane cover = Cover("regions", fid);
        for (size_t i = 0; i < expected.values.size(); ++i) {
            const double v = expected.values[i];
            if (!std::isnan(cover.values[i]) && (v == f.value || (f.value < v && v < f.more[0])))
                expected.values[i] = f.more[1];
        }
    }
    for (const LONG blockSize : {32L, 256L}) {
        SCOPED_TRACE(blockSize);
        const Plane remapped = Remapped(regions.Get(), blockSize, L"cls < 500");
        ExpectPlane(remapped, [&](LONG x, LONG y) { return expected.At(x, y); });
    }
}

// 300 features over one block go in two pixel passes, of 255 and 45 regions, each feature with
// its own output.
TEST_F(RemapFeatureRegionsTest, BeyondTwoHundredAndFiftyFiveFeaturesEachKeepsItsOutput)
{
    std::vector<Feature> squares;
    for (int k = 0; k < 300; ++k) {
        const double x = c_grid.left + (k % 20) * c_grid.cell + 2;
        const double y = c_grid.bottom + (c_grid.rows - 1 - k / 20) * c_grid.cell + 2;
        squares.push_back({"POLYGON ((" + Coordinates({{x, y}, {x + 6, y}, {x + 6, y + 6}, {x, y + 6}}) + "))", 0,
                           {256, k + 1000.0}});
    }
    const ComPtr<ITable> regions = Regions("squares", squares);
    ASSERT_TRUE(regions);
    ExpectPlane(Remapped(regions.Get(), 64), [](LONG x, LONG y) {
        return x < 20 && y < 15 ? y * 20 + x + 1000.0 : InputValue(x, y);
    });
}

// A feature whose shape cannot be read.
class FeatureOfUnreadableShape final : public PlatformObject<FeatureOfUnreadableShape, IFeature> {
public:
    FeatureOfUnreadableShape(IFeature* inner, LONG shapeField) : m_inner(inner), m_shapeField(shapeField) {}
    HRESULT get_PointCount(LONG* count) override { return m_inner->get_PointCount(count); }
    HRESULT QueryPointsZ(LONG count, WKSPointZ* points) override { return m_inner->QueryPointsZ(count, points); }
    HRESULT get_Value(LONG index, VARIANT* value) override
    {
        return index == m_shapeField ? E_FAIL : m_inner->get_Value(index, value);
    }

private:
    ComPtr<IFeature> m_inner;
    LONG m_shapeField;
};

// A cursor of the store's whose first feature's shape cannot be read.
class FirstShapeUnreadable final : public PlatformObject<FirstShapeUnreadable, IFeatureCursor> {
public:
    FirstShapeUnreadable(IFeatureCursor* inner, LONG shapeField) : m_inner(inner), m_shapeField(shapeField) {}
    HRESULT NextFeature(IFeature** feature) override
    {
        const HRESULT hr = m_inner->NextFeature(feature);
        if (hr == S_OK && *feature && m_first) {
            m_first = false;
            ComPtr<IFeature> inner = ComPtr<IFeature>::Adopt(*feature);
            *feature = new FeatureOfUnreadableShape(inner.Get(), m_shapeField);
        }
        return hr;
    }

private:
    ComPtr<IFeatureCursor> m_inner;
    LONG m_shapeField;
    bool m_first = true;
};

// A caller's feature class whose searches hand out such cursors.
class RegionsOfAnUnreadableFirstShape final : public ForwardingFeatureClass<RegionsOfAnUnreadableFirstShape> {
public:
    using ForwardingFeatureClass::ForwardingFeatureClass;
    HRESULT Search(ISpatialFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** features) override
    {
        ComPtr<IFeatureCursor> inner;
        const HRESULT hr = m_features->Search(filter, recycling, inner.Put());
        BString shapeName;
        LONG shapeField = -1;
        m_features->get_ShapeFieldName(&shapeName);
        m_features->FindField(static_cast<LPCWSTR>(shapeName), &shapeField);
        *features = inner ? new FirstShapeUnreadable(inner.Get(), shapeField) : nullptr;
        return hr;
    }
};

// A feature whose shape cannot be read is passed over as one without a shape: the read goes on
// with the features after it.
TEST_F(RemapFeatureRegionsTest, AFeatureWhoseShapeCannotBeReadIsPassedOver)
{
    std::vector<Feature> squares;
    for (int k = 0; k < 3; ++k) {
        const double x = c_grid.left + k * c_grid.cell + 2;
        const double y = c_grid.bottom + (c_grid.rows - 1) * c_grid.cell + 2;
        squares.push_back({"POLYGON ((" + Coordinates({{x, y}, {x + 6, y}, {x + 6, y + 6}, {x, y + 6}}) + "))", 0,
                           {256, k + 1000.0}});
    }
    const ComPtr<ITable> regions = Regions("unreadable", squares);
    ASSERT_TRUE(regions);
    auto standIn = ComPtr<ITable>::Adopt(new RegionsOfAnUnreadableFirstShape(regions.Get()));
    ExpectPlane(Remapped(standIn.Get(), 64), [](LONG x, LONG y) {
        return y == 0 && x >= 1 && x < 3 ? x + 1000.0 : InputValue(x, y);
    });
}

}  // namespace
