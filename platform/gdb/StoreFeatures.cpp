/*
 * Turns a cursor over rows into a cursor over features. NextFeature takes the next row and puts it
 * into a Feature together with a VertexSource that all features of the cursor share. The feature
 * passes get_Value on to the row; only get_PointCount and QueryPointsZ make it read the shape,
 * flatten it into a list of vertices and project them, and it keeps that list until Fill gives it
 * another row.
 */
#include "platform/gdb/StoreFeatures.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/geometry/OgrGeometry.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/win/PlatformObject.h"

#include <ogr_geometry.h>

#include <memory>
#include <optional>
#include <vector>

namespace store {

namespace {

// Appends the vertices in the order of the geometry's parts, going down through collections and
// polygons to lines and points. The division into parts and rings is lost: a polygon with an outer
// ring of 5 points and a hole of 4 gives 9 vertices in a row.
void CollectVertices(const OGRGeometry& geometry, std::vector<WKSPointZ>* vertices)
{
    // Flattening drops the Z and M variants of a type, so that one comparison covers them all.
    const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
    if (type == wkbPoint) {
        const auto* point = geometry.toPoint();
        if (!point->IsEmpty())
            vertices->push_back({point->getX(), point->getY(), point->Is3D() ? point->getZ() : 0.0});
    } else if (OGR_GT_IsSubClassOf(type, wkbGeometryCollection)) {
        // The subclass test takes in multipoints, multilinestrings and multipolygons as well as
        // plain collections.
        for (const OGRGeometry* part : *geometry.toGeometryCollection())
            CollectVertices(*part, vertices);
    } else if (OGR_GT_IsSubClassOf(type, wkbCurvePolygon)) {
        for (const OGRCurve* ring : *geometry.toCurvePolygon())
            CollectVertices(*ring, vertices);
    } else if (type == wkbLineString || type == wkbLinearRing) {
        for (const OGRPoint& point : *geometry.toSimpleCurve())
            vertices->push_back({point.getX(), point.getY(), point.Is3D() ? point.getZ() : 0.0});
    }
}

// Where a feature's vertices come from: its row's shape, taken from one spatial reference into
// another.
struct VertexSource {
    LONG shapeField;
    PointProjection projection;

    VertexSource(LONG shape, ISpatialReference* from, ISpatialReference* to) : shapeField(shape), projection(from, to) {}

    // A row whose value is no geometry, or an empty one, has no vertices. A failure to read the
    // value is thrown, for the GuardedCall around the feature's method.
    std::vector<WKSPointZ> VerticesOf(IRow* row) const
    {
        VARIANT shape;
        VariantInit(&shape);
        ThrowIfFailed(row->get_Value(shapeField, &shape));
        // The geometry holds a reference of its own, so the variant can be cleared at once, ahead
        // of the early return below.
        const ComPtr<IGeometry> geometry = shape.vt == VT_UNKNOWN ? QueryTo<IGeometry>(shape.punkVal) : nullptr;
        VariantClear(&shape);
        std::vector<WKSPointZ> vertices;
        VARIANT_BOOL empty = VARIANT_TRUE;
        if (!geometry || FAILED(geometry->get_IsEmpty(&empty)) || empty)
            return vertices;
        CollectVertices(*ogr_geometry::OgrOf(geometry.Get()), &vertices);
        // Project takes points of two coordinates, so X and Y make the trip in a copy and Z stays
        // as the shape has it. The vertices are overwritten only on S_OK; on any other result they
        // keep the coordinates of the shape.
        std::vector<WKSPoint> plane(vertices.size());
        for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = {vertices[i].X, vertices[i].Y};
        if (!plane.empty() && projection.Project(static_cast<LONG>(plane.size()), plane.data()) == S_OK)
            for (size_t i = 0; i < plane.size(); ++i) {
                vertices[i].X = plane[i].X;
                vertices[i].Y = plane[i].Y;
            }
        return vertices;
    }
};

// The vertices are worked out when first asked for: most readers take the shape itself.
class Feature final : public PlatformObject<Feature, IFeature> {
public:
    // Makes the feature stand for another row. The vertices kept from the row before must go, or a
    // recycled feature would answer with the old shape.
    void Fill(ComPtr<IRow> row, std::shared_ptr<const VertexSource> source)
    {
        m_row = std::move(row);
        m_source = std::move(source);
        m_vertices.reset();
    }

    HRESULT get_PointCount(LONG* count) override
    {
        if (!count)
            return E_POINTER;
        return GuardedCall([&] { return GetOut(static_cast<LONG>(Vertices().size()), count); });
    }
    HRESULT QueryPointsZ(LONG count, WKSPointZ* points) override
    {
        if (!points && count > 0)
            return E_POINTER;
        return GuardedCall([&] {
            const std::vector<WKSPointZ>& vertices = Vertices();
            // A count above the number of vertices is refused, not cut down: of 5 vertices, a
            // count of 3 copies the first three and a count of 6 copies none. A negative count
            // gets past the pointer check above and is refused here.
            if (count < 0 || static_cast<size_t>(count) > vertices.size())
                return E_INVALIDARG;
            std::copy(vertices.begin(), vertices.begin() + count, points);
            return S_OK;
        });
    }
    HRESULT get_Value(LONG index, VARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        return m_row ? m_row->get_Value(index, value) : E_FAIL;
    }

private:
    const std::vector<WKSPointZ>& Vertices()
    {
        // The optional tells a shape not yet read from one without vertices, so an empty shape is
        // read only once. If reading throws, it stays unset and the next call tries again.
        if (!m_vertices)
            m_vertices = m_row ? m_source->VerticesOf(m_row.Get()) : std::vector<WKSPointZ>{};
        return *m_vertices;
    }

    ComPtr<IRow> m_row;
    std::shared_ptr<const VertexSource> m_source;  // shared with the cursor, which a feature may outlive
    std::optional<std::vector<WKSPointZ>> m_vertices;
};

class FeatureCursor final : public PlatformObject<FeatureCursor, IFeatureCursor> {
public:
    // The projection is set up once here, not for each row.
    FeatureCursor(ComPtr<ICursor> rows, LONG shapeField, ISpatialReference* from, ISpatialReference* to, bool recycling)
        : m_rows(std::move(rows)),
          m_source(std::make_shared<const VertexSource>(shapeField, from, to)),
          m_recycling(recycling)
    {
    }

    HRESULT NextFeature(IFeature** feature) override
    {
        if (!feature)
            return E_POINTER;
        *feature = nullptr;
        return GuardedCall([&] {
            ComPtr<IRow> row;
            const HRESULT hr = m_rows->NextRow(row.Put());
            // The end of the rows is S_FALSE with a null feature, also when the row cursor reports
            // success without a row; a failure is passed on as it is.
            if (hr != S_OK || !row)
                return FAILED(hr) ? hr : S_FALSE;
            // A recycling cursor hands out one object again and again, so a feature the caller
            // still holds changes to the new row with this call. Otherwise each row gets an object
            // of its own.
            if (!m_recycling || !m_feature)
                m_feature = ComPtr<IFeature>::Adopt(new Feature);
            // The cast holds because m_feature is set nowhere but in the line above, to a Feature.
            static_cast<Feature*>(m_feature.Get())->Fill(row, m_source);
            m_feature.CopyTo(feature);
            return S_OK;
        });
    }

private:
    ComPtr<ICursor> m_rows;
    std::shared_ptr<const VertexSource> m_source;
    bool m_recycling;
    ComPtr<IFeature> m_feature;
};

}  // namespace

ComPtr<IFeatureCursor> FeatureCursorOf(ComPtr<ICursor> rows, LONG shapeField, ISpatialReference* from,
                                       ISpatialReference* to, bool recycling)
{
    return ComPtr<IFeatureCursor>::Adopt(new FeatureCursor(std::move(rows), shapeField, from, to, recycling));
}

}  // namespace store
