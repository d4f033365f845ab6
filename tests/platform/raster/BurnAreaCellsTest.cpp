// Burning areas into a caller's cells: the same cells as GDAL's rasterizer burns into a band of the
// same grid, centres on edges and vertices included, with the caller's other bytes left alone.
#include "platform/raster/PolygonRasterizer.h"

#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct BurnCase {
    const char* name;
    std::vector<AreaRings> areas;  // in cells from the grid's top-left corner, y down
};

void PrintTo(const BurnCase& burn, std::ostream* out)
{
    *out << burn.name;
}

// The case's rings placed on the grid in map coordinates (y up).
std::vector<AreaRings> OnGrid(const std::vector<AreaRings>& areas, const RasterGrid& grid)
{
    std::vector<AreaRings> placed = areas;
    for (AreaRings& rings : placed)
        for (RingPoints& ring : rings)
            for (WKSPoint& p : ring)
                p = {grid.Left() + p.X * grid.cellX, grid.Top() - p.Y * grid.cellY};
    return placed;
}

// GDAL's rasterizer on a band over cells, each area one polygon burnt with 1.
void BurnThroughBand(const RasterGrid& grid, const std::vector<AreaRings>& areas, std::vector<unsigned char>* cells)
{
    GDALAllRegister();
    GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("MEM"), "", grid.width, grid.height, 1, GDT_Byte, nullptr);
    ASSERT_NE(nullptr, dataset);
    double transform[6] = {grid.Left(), grid.cellX, 0.0, grid.Top(), 0.0, -grid.cellY};
    GDALSetGeoTransform(dataset, transform);
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    ASSERT_EQ(CE_None, GDALRasterIO(band, GF_Write, 0, 0, grid.width, grid.height, cells->data(), grid.width,
                                    grid.height, GDT_Byte, 0, 0));
    std::vector<OGRGeometryH> polygons;
    for (const AreaRings& rings : areas) {
        OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
        for (const RingPoints& ring : rings) {
            OGRGeometryH linear = OGR_G_CreateGeometry(wkbLinearRing);
            for (const WKSPoint& p : ring)
                OGR_G_AddPoint_2D(linear, p.X, p.Y);
            OGR_G_AddPoint_2D(linear, ring.front().X, ring.front().Y);
            OGR_G_AddGeometryDirectly(polygon, linear);
        }
        polygons.push_back(polygon);
    }
    int bandNumber = 1;
    const std::vector<double> burn(polygons.size(), 1.0);
    EXPECT_EQ(CE_None, GDALRasterizeGeometries(dataset, 1, &bandNumber, static_cast<int>(polygons.size()),
                                               polygons.data(), nullptr, nullptr, burn.data(), nullptr, nullptr,
                                               nullptr));
    EXPECT_EQ(CE_None, GDALRasterIO(band, GF_Read, 0, 0, grid.width, grid.height, cells->data(), grid.width,
                                    grid.height, GDT_Byte, 0, 0));
    for (OGRGeometryH polygon : polygons)
        OGR_G_DestroyGeometry(polygon);
    GDALClose(dataset);
}

class BurnAreaCellsTest : public testing::TestWithParam<BurnCase> {};

TEST_P(BurnAreaCellsTest, BurnsTheCellsGdalBurnsIntoABandAndLeavesTheOtherBytes)
{
    // Cells neither square nor of a round size, off the origin, so that a transform that only
    // happens to agree on a unit grid shows.
    for (const RasterGrid& grid :
         {RasterGrid::FromCorner(0, 9, 1, 1, 9, 9), RasterGrid::FromCorner(500003.7, 4100021.3, 0.3, 2.7, 9, 9)}) {
        const std::vector<AreaRings> areas = OnGrid(GetParam().areas, grid);
        // Bytes already set by the caller: the burn must neither clear nor overwrite them.
        std::vector<unsigned char> expected(static_cast<size_t>(grid.width) * grid.height);
        for (size_t n = 0; n < expected.size(); ++n)
            expected[n] = n % 7 == 0 ? 7 : 0;
        std::vector<unsigned char> burnt = expected;
        BurnThroughBand(grid, areas, &expected);
        BurnAreaCells(grid, areas, burnt.data());
        EXPECT_EQ(expected, burnt) << "cell width " << grid.cellX;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BurnAreaCellsTest,
    testing::Values(
        // Vertices on cell centres, edges through them, a horizontal edge on a centre line each way.
        BurnCase{"DiamondOnCentres", {{{{4.5, 0.5}, {8.5, 4.5}, {4.5, 8.5}, {0.5, 4.5}}}}},
        BurnCase{"RectangleOnCentreLines", {{{{1.5, 2.5}, {6.5, 2.5}, {6.5, 5.5}, {1.5, 5.5}}}}},
        BurnCase{"RectangleReversed", {{{{1.5, 2.5}, {1.5, 5.5}, {6.5, 5.5}, {6.5, 2.5}}}}},
        // A hole, areas that overlap, and an area that reaches past the grid on every side.
        BurnCase{"Hole", {{{{0.2, 0.2}, {8.8, 0.2}, {8.8, 8.8}, {0.2, 8.8}}, {{2.5, 2.5}, {6.5, 2.5}, {4.5, 6.5}}}}},
        BurnCase{"Overlapping", {{{{0.3, 0.3}, {5.7, 0.3}, {5.7, 5.7}}}, {{{3.5, 3.5}, {8.5, 3.1}, {3.5, 8.5}}}}},
        BurnCase{"BeyondTheGrid", {{{{-3, 4.5}, {4.5, -3}, {12, 4.5}, {4.5, 12}}}}},
        BurnCase{"NoArea", {{}}}),
    [](const testing::TestParamInfo<BurnCase>& info) { return std::string(info.param.name); });

}  // namespace
