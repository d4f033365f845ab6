// Burning shapes into the cells of a block: the cells a segment visits, the cell a point falls in,
// the overlap rule, the stored values and the shapes of every kind.
#include "functions/tables/CellBurner.h"
#include "functions/tables/RasterizeFeatureClassFunction.h"

#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/support/DebugLines.h"
#include "tests/support/GeometryStandIns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace {

using Cell = std::pair<LONG, LONG>;  // column, row

// A 10 x 10 block of unit cells whose left edge is left and top edge 10, of T, none burnt yet.
template <class T>
struct Block {
    // The burner gets raw pointers into pixels and mask, and members are initialised in the order
    // they are declared, so burner has to stay last, after grid and both vectors. The mask holds
    // one bit per cell: 100 bits need 13 bytes, with four bits left over.
    explicit Block(LONG overlapMethod = toviRasterizeFirst, double left = 0)
        : grid(RasterGrid::FromCorner(left, 10, 1, 1, 10, 10)),
          pixels(100, T{}),
          mask(13, 0),
          burner(pixels.data(), mask.data(), grid, overlapMethod)
    {
    }

    // Decodes the mask back into cells. Bits run row by row, the highest bit of each byte first:
    // cell 47 is bit 0x01 of byte 5, which gives column 7, row 4.
    std::set<Cell> Burnt() const
    {
        std::set<Cell> cells;
        for (LONG n = 0; n < 100; ++n)
            if (mask[n >> 3] & (0x80 >> (n & 7)))
                cells.insert({n % 10, n / 10});
        return cells;
    }
    // Row 0 is the top row, so column 1, row 8 is pixels[81]. An unburnt cell reads as T{}, the
    // same as a burnt zero; only the mask tells the two apart.
    T At(LONG column, LONG row) const { return pixels[row * 10 + column]; }

    RasterGrid grid;
    std::vector<T> pixels;
    std::vector<BYTE> mask;
    TypedCellBurner<T> burner;
};

// A shallow segment is sampled once per column at the column's centre, a steep one once per row.
// From (0.5, 9.5) to (3.5, 8.0) the heights at the column centres are 9.5, 9.0, 8.5 and 8.0; the
// distances below the top edge, 0.5, 1, 1.5 and 2, truncate to rows 0, 1, 1 and 2.
TEST(CellBurner, SegmentsVisitOneCellPerColumnOrRow)
{
    struct Case {
        const char* what;
        WKSPoint from, to;
        std::set<Cell> cells;
        // The left edge of the case's block. With 100, x = 102.2 lies 2.2 cells in and falls in
        // column 2.
        double left = 0;
    };
    // Height 5.5 is 4.5 cells below the top edge, hence row 4. The segment starts at x = -20.5,
    // but only its columns 0 to 3 lie in the block.
    std::set<Cell> row4;
    for (LONG c = 0; c <= 3; ++c)
        row4.insert({c, 4});
    // Height 10.3 gives a row position of -0.3, which truncates to 0, so the segment still burns
    // the top row. At 11.3 the position is -1.3, which truncates to -1, and nothing is burnt.
    std::set<Cell> row0;
    for (LONG c = 0; c <= 5; ++c)
        row0.insert({c, 0});
    const Case cases[] = {
        {"a shallow segment, the centre line of column 1 on a row edge", {0.5, 9.5}, {3.5, 8.0},
         {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {"the same segment given the other way", {3.5, 8.0}, {0.5, 9.5}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {"a steep segment, stepped from its lower end", {2.5, 9.5}, {3.5, 5.5}, {{2, 0}, {2, 1}, {3, 2}, {3, 3}, {3, 4}}},
        {"a shallow segment within one column, at its midpoint", {2.2, 7.5}, {2.8, 7.3}, {{2, 2}}},
        {"a steep segment within one row, at its midpoint", {2.2, 7.9}, {2.3, 7.1}, {{2, 2}}},
        {"the same far from the origin", {102.2, 7.9}, {102.3, 7.1}, {{2, 2}}, 100},
        {"a segment of no length", {2.5, 7.5}, {2.5, 7.5}, {{2, 2}}},
        {"a diagonal, stepped by columns", {1, 9}, {4, 6}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {"a third of a cell above the top edge, truncated into row 0", {0.5, 10.3}, {5.5, 10.3}, row0},
        {"a cell and a third above the top edge", {0.5, 11.3}, {5.5, 11.3}, {}},
        {"from far left of the block", {-20.5, 5.5}, {3.5, 5.5}, row4},
    };
    for (const Case& c : cases) {
        // A fresh block for each case, since burnt cells stay in the mask and would add to the
        // next case's set.
        Block<std::uint8_t> block(toviRasterizeFirst, c.left);
        block.burner.SetValue(1);
        block.burner.DrawLineSegment(c.from, c.to);
        // Sets are compared, so neither the order in which cells are visited nor a repeated visit
        // matters here.
        EXPECT_EQ(c.cells, block.Burnt()) << c.what;
    }
}

// Truncation goes towards zero, so the block reaches almost one cell past its left and top edges:
// -0.25 becomes column 0, while -1.25 becomes -1 and is left out. The right and bottom edges give
// index 10 and are outside. NaN and 1e300 have no integer value, and converting them is undefined
// in C++, so they must be turned away before the conversion.
TEST(CellBurner, PointsFallInTheCellTheirPositionTruncatesTo)
{
    struct Case {
        const char* what;
        WKSPoint at;
        std::set<Cell> cells;
    };
    const Case cases[] = {
        {"on the left edge", {0, 5.5}, {{0, 4}}},
        {"on the top edge", {3.5, 10}, {{3, 0}}},
        {"on the right edge", {10, 5.5}, {}},
        {"on the bottom edge", {3.5, 0}, {}},
        {"a quarter cell left of the block", {-0.25, 5.5}, {{0, 4}}},
        {"a quarter cell above the block", {3.5, 10.25}, {{3, 0}}},
        {"a cell and a quarter left of the block", {-1.25, 5.5}, {}},
        {"NaN", {NAN, 5.5}, {}},
        {"beyond every integer", {1e300, 5.5}, {}},
    };
    for (const Case& c : cases) {
        Block<std::uint8_t> block;
        block.burner.SetValue(1);
        block.burner.SetPoint(c.at);
        EXPECT_EQ(c.cells, block.Burnt()) << c.what;
    }
}

TEST(CellBurner, OverlapMethodsDecideWhatABurntCellKeeps)
{
    struct Case {
        LONG method;
        double kept;
    };
    // Each cell is burnt with 5 and then 3, so the first value is also the larger and the last
    // also the smaller. Code 7, outside the range 0 to 3, keeps 5 just as code 0 does.
    for (const Case& c : {Case{0, 5}, Case{1, 3}, Case{2, 3}, Case{3, 5}, Case{7, 5}}) {
        Block<std::int32_t> block(c.method);
        for (double value : {5.0, 3.0}) {
            block.burner.SetValue(value);
            block.burner.SetPoint({1.5, 8.5});
        }
        EXPECT_EQ(c.kept, block.At(1, 1)) << "method " << c.method;
    }
    // Comparisons are made in the band's own type: an unsigned cell of 40000 takes 100.
    Block<std::uint16_t> unsignedBlock(toviRasterizeMinimum);
    // Read as a signed 16-bit number, 40000 would be -25536, less than 100, and the minimum would
    // wrongly keep it.
    for (double value : {40000.0, 100.0}) {
        unsignedBlock.burner.SetValue(value);
        unsignedBlock.burner.SetPoint({0.5, 9.5});
    }
    EXPECT_EQ(100, unsignedBlock.At(0, 0));
    // A NaN never replaces a value by comparison.
    Block<float> floatBlock(toviRasterizeMaximum);
    // The 2 goes first so that the NaN meets a burnt cell; every ordered comparison with NaN is
    // false.
    for (double value : {2.0, std::nan("")}) {
        floatBlock.burner.SetValue(value);
        floatBlock.burner.SetPoint({0.5, 9.5});
    }
    EXPECT_EQ(2.0f, floatBlock.At(0, 0));
}

// Integer types drop the fraction towards zero, so -12.9 gives -12 and not -13, and values out of
// range stop at the nearest limit: 300 becomes 255 and -7 becomes 0 in an unsigned byte. NaN,
// which has no nearest limit, becomes 0. Floating types keep the fraction, to their own precision.
TEST(CellBurner, ValuesAreStoredTruncatedAndHeldToTheType)
{
    EXPECT_EQ(12, TypedCellBurner<std::uint8_t>::Converted(12.9));
    EXPECT_EQ(0, TypedCellBurner<std::uint8_t>::Converted(-0.5));
    EXPECT_EQ(255, TypedCellBurner<std::uint8_t>::Converted(300));
    EXPECT_EQ(0, TypedCellBurner<std::uint8_t>::Converted(-7));
    EXPECT_EQ(-12, TypedCellBurner<std::int16_t>::Converted(-12.9));
    EXPECT_EQ(0, TypedCellBurner<std::int32_t>::Converted(NAN));
    EXPECT_EQ(4294967295u, TypedCellBurner<std::uint32_t>::Converted(1e12));
    EXPECT_EQ(static_cast<float>(0.1), TypedCellBurner<float>::Converted(0.1));
    EXPECT_EQ(12.9, TypedCellBurner<double>::Converted(12.9));
}

// A shape of any type code made of one chain of points.
class PointsShape final : public ShapeOfElements<PointsShape, IPointCollection> {
public:
    // The type code is independent of the interfaces the object offers, so a test can claim code 1
    // or 3 while supplying only a chain of points.
    PointsShape(LONG type, std::vector<WKSPoint> points) : ShapeOfElements(type), m_points(std::move(points)) {}
    size_t ElementCount() const { return m_points.size(); }
    HRESULT get_PointCount(LONG* count) override { return *count = static_cast<LONG>(m_points.size()), S_OK; }
    // Points are handed out in bulk only, through QueryWKSPoints.
    HRESULT get_Point(LONG, IPoint**) override { return E_NOTIMPL; }
    // Nothing is range-checked: index + count must not exceed the number of points, and points
    // must have room for count of them.
    HRESULT QueryWKSPoints(LONG index, LONG count, WKSPoint* points) override
    {
        std::copy_n(m_points.begin() + index, count, points);
        return S_OK;
    }
    HRESULT AddWKSPoints(LONG, const WKSPoint*) override { return E_NOTIMPL; }

private:
    std::vector<WKSPoint> m_points;
};

ComPtr<IGeometry> Shape(LONG type, std::vector<WKSPoint> points)
{
    return ComPtr<IGeometry>::Adopt(new PointsShape(type, std::move(points)));
}

// Each inner vector becomes a path of its own, which is what keeps the end of one part from being
// joined to the start of the next.
ComPtr<IGeometry> PolylineOf(const std::vector<std::vector<WKSPoint>>& parts)
{
    auto line = Create<IGeometryCollection>(CLSID_Polyline);
    for (const auto& points : parts) {
        auto part = Create<IPointCollection>(CLSID_Path);
        part->AddWKSPoints(static_cast<LONG>(points.size()), points.data());
        line->AddGeometry(part.As<IGeometry>().Get());
    }
    return line.As<IGeometry>();
}

// (x, y) is the lower-left corner. The corners run anticlockwise and the first is not repeated at
// the end.
ComPtr<IGeometry> SquareOf(double x, double y, double side)
{
    auto polygon = Create<IGeometryCollection>(CLSID_Polygon);
    auto ring = Create<IPointCollection>(CLSID_Ring);
    const WKSPoint points[] = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    ring->AddWKSPoints(4, points);
    polygon->AddGeometry(ring.As<IGeometry>().Get());
    return polygon.As<IGeometry>();
}

TEST(CellBurner, ShapesOfEveryKindBurnTheirCells)
{
    auto point = Create<IPoint>(CLSID_Point);
    point->PutCoords(4.5, 4.5);
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(1, 1, 3, 3);
    struct Case {
        const char* what;
        ComPtr<IGeometry> shape;
        HRESULT answer;
        std::set<Cell> cells;
        // The debug lines the call must write. Left empty, the case demands silence, so a refused
        // type code is told apart from a failed interface query.
        std::vector<std::wstring> lines = {};
    };
    // The square spans 1.2 to 3.3 both ways, so only the centres 1.5 and 2.5 lie inside: columns 1
    // and 2, rows 8 and 7. A failure does not undo earlier burning: the polyline with a bad second
    // part returns E_POINTER but keeps the cells of its first.
    const Case cases[] = {
        {"a point", point.As<IGeometry>(), S_OK, {{4, 5}}},
        {"a multipoint partly outside the block", Shape(2, {{0.5, 9.5}, {20, 5}, {9.5, 0.5}}), S_OK, {{0, 0}, {9, 9}}},
        {"a multipoint without points", Shape(2, {}), S_OK, {}},
        {"a polyline of two parts, never joined", PolylineOf({{{0.5, 9.5}, {2.5, 9.5}}, {{7.5, 0.5}, {9.5, 0.5}}}), S_OK,
         {{0, 0}, {1, 0}, {2, 0}, {7, 9}, {8, 9}, {9, 9}}},
        {"a polyline of one vertex", PolylineOf({{{0.5, 9.5}}}), S_OK, {}},
        {"a chain of points", Shape(13, {{0.5, 9.5}, {0.5, 7.5}, {2.5, 7.5}}), S_OK,
         {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}}},
        {"a polygon, by the cells whose centres lie inside", SquareOf(1.2, 1.2, 2.1), S_OK,
         {{1, 7}, {2, 7}, {1, 8}, {2, 8}}},
        {"an envelope cannot be burnt", envelope.As<IGeometry>(), E_NOTIMPL, {}},
        {"nor a shape of type 0", Shape(0, {{0.5, 0.5}}), E_NOTIMPL, {}},
        {"nor a shape of type 5 however made", Shape(5, {{0.5, 0.5}}), E_NOTIMPL, {}},
        {"a point without its interface", Shape(1, {{0.5, 0.5}}), E_POINTER, {},
         {QueryFailedLine(IID_IPoint, E_NOINTERFACE)}},
        {"a polyline without its parts", Shape(3, {{0.5, 0.5}, {2.5, 0.5}}), E_POINTER, {},
         {QueryFailedLine(IID_IGeometryCollection, E_NOINTERFACE)}},
        {"a polyline whose second part is no chain of points, after burning its first",
         ComPtr<IGeometry>::Adopt(new GeometryOfParts(
             toviGeometryPolyline, {Shape(13, {{0.5, 9.5}, {2.5, 9.5}}), point.As<IGeometry>()})),
         E_POINTER, {{0, 0}, {1, 0}, {2, 0}}, {QueryFailedLine(IID_IPointCollection, E_NOINTERFACE)}},
        {"no shape", nullptr, E_POINTER, {}},
    };
    auto extent = Create<IEnvelope>(CLSID_Envelope);
    extent->PutCoords(0, 0, 10, 10);
    for (const Case& c : cases) {
        // Cells of double hold 12.9 exactly, which the equality check below relies on; an integer
        // cell would hold 12.
        Block<double> block;
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines([&] {
            hr = RasterizeFeatureClassFunction::DrawGeometry(block.burner, c.shape.Get(), 12.9, block.grid, extent.Get());
        });
        EXPECT_EQ(c.answer, hr) << c.what;
        EXPECT_EQ(c.lines, lines) << c.what;
        EXPECT_EQ(c.cells, block.Burnt()) << c.what;
        for (const Cell& cell : c.cells)
            EXPECT_EQ(12.9, block.At(cell.first, cell.second)) << c.what;
    }
}

TEST(CellBurner, PolygonsFollowTheOverlapMethodLikeEveryShape)
{
    // Burnt after a point of the same cell, a polygon of a smaller value leaves the point's value
    // where the first value or the larger stays, and replaces it where the last wins or the
    // smaller stays.
    auto extent = Create<IEnvelope>(CLSID_Envelope);
    extent->PutCoords(0, 0, 10, 10);
    auto point = Create<IPoint>(CLSID_Point);
    point->PutCoords(1.5, 1.5);
    struct Case {
        LONG method;
        double kept;
    };
    for (const Case& c : {Case{0, 5}, Case{1, 3}, Case{2, 3}, Case{3, 5}}) {
        Block<double> block(c.method);
        // The point lies in column 1, row 8, one of the four cells the square covers. ASSERT ends
        // the test if a burn fails, as the values would then mean nothing.
        ASSERT_EQ(S_OK, RasterizeFeatureClassFunction::DrawGeometry(block.burner, point.As<IGeometry>().Get(), 5,
                                                                    block.grid, extent.Get()));
        ASSERT_EQ(S_OK, RasterizeFeatureClassFunction::DrawGeometry(block.burner, SquareOf(1.2, 1.2, 2.1).Get(), 3,
                                                                    block.grid, extent.Get()));
        EXPECT_EQ(c.kept, block.At(1, 8)) << "method " << c.method;
        // The point never touched this cell, so it takes 3 under every method: the overlap rule
        // works cell by cell, not shape by shape.
        EXPECT_EQ(3, block.At(2, 7)) << "method " << c.method;
    }
}

}  // namespace
