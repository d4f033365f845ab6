// The areas the rasterize and remap functions hand to the polygon rasterizer: polygons and closed
// polylines as they are (curves densified on a copy), envelopes as rectangles, collections part by
// part, and the geometries refused.
#include "functions/tables/RasterizeFeatureClassFunction.h"
#include "functions/tables/RemapFunction.h"
#include "tests/platform/TestSupport.h"
#include "tests/support/GeometryStandIns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Points = std::vector<WKSPoint>;

// The vertices go into the ring before the ring joins the polygon, so the result does not depend
// on whether AddGeometry keeps the ring itself or a copy. The points are passed on as given: a
// repeated first point is neither added nor required here.
ComPtr<IGeometry> PolygonOf(const Points& ring)
{
    auto polygon = Create<IGeometryCollection>(CLSID_Polygon);
    auto part = Create<IPointCollection>(CLSID_Ring);
    part->AddWKSPoints(static_cast<LONG>(ring.size()), ring.data());
    EXPECT_EQ(S_OK, polygon->AddGeometry(part.As<IGeometry>().Get()));
    return polygon.As<IGeometry>();
}

// Whether the line is open or closed rests on the points alone: it is closed when the last repeats
// the first. The refusal of open lines is tested through that difference.
ComPtr<IGeometry> PolylineOf(const Points& points)
{
    auto line = Create<IPointCollection>(CLSID_Polyline);
    line->AddWKSPoints(static_cast<LONG>(points.size()), points.data());
    return line.As<IGeometry>();
}

ComPtr<IEnvelope> EnvelopeOf(double xMin, double yMin, double xMax, double yMax)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(xMin, yMin, xMax, yMax);
    return envelope;
}

// What was asked of a caller's curved polygon and of its copies.
struct CurveRecord {
    // Shared by a polygon and its copies, so the test can read what was done to a copy it never
    // holds, even after that copy is released.
    int clones = 0;
    std::vector<std::pair<double, double>> densified;
};

// A caller's polygon whose segments are curves until it is densified; its vertices are those of a
// platform polygon inside. It may refuse to be copied, or report curves still after densifying.
class CurvedPolygon final : public GeometryOver<CurvedPolygon, ISegmentCollection, IPolycurve, IClone> {
public:
    CurvedPolygon(ComPtr<IGeometry> inner, std::shared_ptr<CurveRecord> record, bool copies, bool staysCurved)
        : m_inner(std::move(inner)), m_record(std::move(record)), m_copies(copies), m_staysCurved(staysCurved)
    {
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        // These two interfaces come from the inner polygon, so a caller reading rings or vertices
        // gets real ones. A pointer obtained this way belongs to the inner object: queries made on
        // it no longer pass through this class.
        if (iid == IID_IGeometryCollection || iid == IID_IPointCollection)
            return m_inner->QueryInterface(iid, out);
        // IClone is among the base's interfaces, so it has to be turned away before the base is
        // asked. The out pointer is cleared along with the refusal.
        if (iid == IID_IClone && !m_copies)
            return *out = nullptr, E_NOINTERFACE;
        return GeometryOver::QueryInterface(iid, out);
    }

    IGeometry* InnerGeometry() const { return m_inner.Get(); }

    HRESULT SetRectangle(IEnvelope*) override { return E_NOTIMPL; }
    // S_FALSE is a success code too, so a caller must compare with S_OK; SUCCEEDED would take
    // straight segments for curves.
    HRESULT HasNonLinearSegments() override { return m_curved ? S_OK : S_FALSE; }

    HRESULT get_Length(double*) override { return E_NOTIMPL; }
    HRESULT get_IsClosed(VARIANT_BOOL* closed) override { return *closed = VARIANT_TRUE, S_OK; }
    HRESULT Densify(double maxSegmentLength, double maxDeviation) override
    {
        m_record->densified.emplace_back(maxSegmentLength, maxDeviation);
        // Only this object's flag changes, and the vertices stay as they are. A densified copy
        // therefore covers the same cells as the inner polygon, while the original goes on
        // reporting curves.
        m_curved = m_staysCurved;
        return S_OK;
    }
    HRESULT Generalize(double) override { return E_NOTIMPL; }

    HRESULT Clone(IClone** copy) override
    {
        ++m_record->clones;
        ComPtr<IClone> innerCopy;
        // The inner polygon is cloned as well, so the copy shares no vertices with the original.
        // The copy does share the record, and it starts out curved again because m_curved is not
        // handed on.
        EXPECT_EQ(S_OK, m_inner.As<IClone>()->Clone(innerCopy.Put()));
        *copy = new CurvedPolygon(innerCopy.As<IGeometry>(), m_record, m_copies, m_staysCurved);
        return S_OK;
    }
    HRESULT Assign(IClone*) override { return E_NOTIMPL; }
    HRESULT IsEqual(IClone*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT IsIdentical(IClone*, VARIANT_BOOL*) override { return E_NOTIMPL; }

private:
    ComPtr<IGeometry> m_inner;
    std::shared_ptr<CurveRecord> m_record;
    bool m_copies;
    bool m_staysCurved;
    bool m_curved = true;
};

// Call this after the areas were added, since Init and Next work on what the rasterizer already
// holds. The grid is 4 by 4 cells of size 1. A rasterizer that Init turns down counts as 0 cells,
// which is what the refused cases expect.
size_t CellCount(PolygonRasterizer& rasterizer)
{
    if (rasterizer.Init(1, 1, EnvelopeOf(0, 0, 4, 4).Get(), -1.0, 0.0) != 0)
        return 0;
    size_t cells = 0;
    PolygonRasterizer::Run run{};
    while (rasterizer.Next(&run) == 0) {
        EXPECT_EQ(5, run.value);
        // A run includes both its ends: first 0 and last 3 make 4 cells.
        cells += static_cast<size_t>(run.last - run.first + 1);
    }
    return cells;
}

using AddAreas = HRESULT (*)(IGeometry*, PolygonRasterizer&);

// Both functions run through the same cases. Rasterize is given 5.9 and remap 5, yet CellCount
// expects 5 from both, so the fraction must be cut off and not rounded to 6. Lambdas without
// captures convert to the plain function pointer.
const std::pair<const char*, AddAreas> c_adders[] = {
    {"rasterize", [](IGeometry* g, PolygonRasterizer& r) { return RasterizeFeatureClassFunction::Add(g, 5.9, r); }},
    {"remap", [](IGeometry* g, PolygonRasterizer& r) { return RemapFunction::Add(g, 5, r); }},
};

TEST(PolygonAreas, AreasAreTakenAndTheRestRefused)
{
    // The first point is repeated at the end so that the same points also make a closed polyline.
    // The slanted side is x + y = 4.4, and the cell centres below it number 4 + 3 + 2 + 1 = 10
    // from the bottom row up.
    const Points triangle = {{0.1, 0.1}, {4.3, 0.1}, {0.1, 4.3}, {0.1, 0.1}};
    auto envelope = EnvelopeOf(1, 1, 3, 2);
    struct Case {
        const char* what;
        ComPtr<IGeometry> geometry;
        HRESULT answer;
        size_t cells;
    };
    // The envelope from (1, 1) to (3, 2) covers 2 by 1 cells. In the collection the open line
    // comes first, so the 2 cells also show that a refused part does not stop the parts after it.
    const Case cases[] = {
        {"a polygon is taken", PolygonOf(triangle), S_OK, 10},
        {"a closed polyline is taken as its ring", PolylineOf(triangle), S_OK, 10},
        {"an envelope is taken as its rectangle", envelope.As<IGeometry>(), S_OK, 2},
        {"an open polyline is refused", PolylineOf({{0, 0}, {4, 4}, {4, 0}}), E_INVALIDARG, 0},
        {"a point is refused", Create<IGeometry>(CLSID_Point), E_INVALIDARG, 0},
        {"an empty envelope is refused", Create<IGeometry>(CLSID_Envelope), E_INVALIDARG, 0},
        {"a polygon with a NaN vertex is refused", PolygonOf({{0, 0}, {NAN, 1}, {1, 0}}), E_INVALIDARG, 0},
        {"a collection adds its parts and passes over the refused ones",
         ComPtr<IGeometry>::Adopt(new GeometryOfParts(
             toviGeometryNull, {PolylineOf({{0, 0}, {4, 4}}), envelope.As<IGeometry>()})), S_OK, 2},
        {"a NULL geometry is refused", nullptr, E_INVALIDARG, 0},
    };
    for (const auto& [name, add] : c_adders)
        for (const Case& c : cases) {
            // A fresh rasterizer for each case keeps the areas of one from being counted in the
            // next.
            PolygonRasterizer rasterizer;
            EXPECT_EQ(c.answer, add(c.geometry.Get(), rasterizer)) << name << ": " << c.what;
            EXPECT_EQ(c.cells, CellCount(rasterizer)) << name << ": " << c.what;
        }
}

TEST(PolygonAreas, CurvesAreDensifiedOnACopyOnce)
{
    const Points triangle = {{0.1, 0.1}, {4.3, 0.1}, {0.1, 4.3}};
    struct Case {
        const char* what;
        bool copies;
        bool staysCurved;
        HRESULT answer;
        int clones;
        size_t cells;
    };
    const Case cases[] = {
        {"a curved polygon is taken as its densified copy", true, false, S_OK, 1, 10},
        {"a copy that reports curves after densifying is taken as it is", true, true, S_OK, 1, 10},
        {"a curved polygon that cannot be copied is refused", false, false, E_INVALIDARG, 0, 0},
    };
    for (const auto& [name, add] : c_adders)
        for (const Case& c : cases) {
            auto record = std::make_shared<CurveRecord>();
            auto curved = ComPtr<IGeometry>::Adopt(
                new CurvedPolygon(PolygonOf(triangle), record, c.copies, c.staysCurved));
            PolygonRasterizer rasterizer;
            EXPECT_EQ(c.answer, add(curved.Get(), rasterizer)) << name << ": " << c.what;
            EXPECT_EQ(c.cells, CellCount(rasterizer)) << name << ": " << c.what;
            EXPECT_EQ(c.clones, record->clones) << name << ": " << c.what;
            // Comparing the whole list checks the number of calls as well as their arguments: one
            // Densify with both limits 0.0 where a copy was made, none where copying was refused.
            const auto expected = c.clones ? std::vector<std::pair<double, double>>{{0.0, 0.0}}
                                           : std::vector<std::pair<double, double>>{};
            EXPECT_EQ(expected, record->densified) << name << ": " << c.what;
            EXPECT_EQ(S_OK, curved.As<ISegmentCollection>()->HasNonLinearSegments()) << "the original keeps its curves";
        }
}

}  // namespace
