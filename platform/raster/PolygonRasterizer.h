// Filling polygons on a grid of cells, as runs of cells along rows. A cell is inside a polygon
// when its centre is; a centre on an edge or a vertex counts as GDAL's rasterizer counts it (the
// runs are scanned here by its rules, and BurnAreaCells is that rasterizer itself). The rings of
// one polygon enclose its area by the even-odd rule, so a ring inside another is a hole. The
// polygons added to one rasterizer are filled value by value: where polygons of different values
// overlap, the cells get runs of each value; the polygons of one value are merged into one set of
// runs, so a cell they share lies in one run of that value, not in two.
//
// Use: Add each polygon with the value its runs carry, Init with the grid, then Next until it
// answers non-zero. Rows and columns count cells of the grid from its top-left corner.
#pragma once

#include "interfaces/geometry.h"
#include "platform/raster/RasterGrid.h"
#include "platform/win/winbase.h"

#include <cstddef>
#include <vector>

using RingPoints = std::vector<WKSPoint>;
// The rings of one area, taken by the even-odd rule.
using AreaRings = std::vector<RingPoints>;

// Sets to 1 the byte of every cell of grid (row-major, width x height bytes at cells) whose centre
// lies in one of areas, by GDAL's rasterizer; other bytes are left as they are. Throws E_FAIL when
// it fails.
TOVI_PLATFORM_API void BurnAreaCells(const RasterGrid& grid, const std::vector<AreaRings>& areas, unsigned char* cells);

class PolygonRasterizer {
public:
    // One span of cells of one row, first to last column inclusive, carrying its polygon's value.
    struct Run {
        LONG first;
        LONG last;
        LONG row;
        LONG value;
    };

    TOVI_PLATFORM_API PolygonRasterizer();
    TOVI_PLATFORM_API ~PolygonRasterizer();
    PolygonRasterizer(const PolygonRasterizer&) = delete;
    PolygonRasterizer& operator=(const PolygonRasterizer&) = delete;

    // Takes the rings of a closed polygon or curve (0), or refuses it (non-zero): a geometry
    // without vertices, or one with a coordinate that is not finite.
    TOVI_PLATFORM_API int Add(IGeometry* closedCurve, LONG value);
    // Fills the polygons taken so far over the grid of cells of cellX x cellY whose outer bounds
    // are extent: 0 when the runs are ready, non-zero for a cell size or extent without cells or
    // a failure of the rasterizer. The last two arguments are kept for the callers' sake and play
    // no part.
    TOVI_PLATFORM_API int Init(double cellX, double cellY, IEnvelope* extent, double, double);
    // The next run (0), or non-zero when there is none left.
    TOVI_PLATFORM_API int Next(Run* run);

private:
    struct Area {
        AreaRings rings;
        LONG value;
    };

    // Where an edge of the area being scanned crosses the centre line of a row: the row and the
    // crossing rounded to the nearest cell edge (the column right of it).
    struct Crossing {
        LONG row;
        LONG column;
    };

    // Adds the runs of the cells of grid inside area.
    void ScanArea(const RasterGrid& grid, const Area& area);
    // Adds the runs between pairs of the crossings found, row by row, within width columns.
    void FillBetweenCrossings(LONG width, LONG value);

    std::vector<Area> m_areas;
    std::vector<Run> m_runs;
    size_t m_next = 0;
    // The crossings of the area being scanned, and the same sorted: the crossing columns row by
    // row, and where each row's end.
    std::vector<Crossing> m_crossings;
    std::vector<LONG> m_columns;
    std::vector<size_t> m_rowStarts;
    // The ring being scanned, closed.
    RingPoints m_ring;
};
