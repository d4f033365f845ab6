// The feature class in memory (CLSID_MemoryFeatureClass), queried by a spatial filter: a window
// envelope, a where clause over the fields and the spatial reference the vertices, and the shapes
// made of them, are handed out in.
#include "interfaces/gdb.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/Variant.h"
#include "platform/gdb/SqlQuery.h"
#include "platform/gdb/StoreDatabase.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/win/PlatformClass.h"
#include "platform/win/PlatformObject.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <memory>
#include <ranges>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* c_oidField = L"OBJECTID";
constexpr const wchar_t* c_shapeField = L"Shape";
constexpr LONG c_firstOwnField = 2;

bool SameName(const std::wstring& a, LPCWSTR b)
{
    if (!b || a.size() != std::wcslen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

// Every feature's vertices one after another, where each feature's run begins, and per added
// field a column of values, one per feature. Held in chunks (std::deque) rather than in one array
// per feature or one growing array: a class of millions of points costs little more than the
// points themselves and never holds two copies of them while it grows. While every feature is one
// vertex (a class of points), feature i's run begins at i and no starts are kept.
class FeatureStore {
public:
    size_t Count() const { return m_count; }
    size_t FieldCount() const { return m_columns.size(); }

    void AddField() { m_columns.emplace_back(Count()); }

    // A feature of the vertices [points, points + count), with empty values.
    void AddFeature(const WKSPointZ* points, size_t count)
    {
        if (m_starts.empty() && count != 1) {
            std::deque<size_t> starts;
            for (size_t feature = 0; feature < m_count; ++feature)
                starts.push_back(feature);
            m_starts.swap(starts);
        }
        if (!m_starts.empty() || count != 1)
            m_starts.push_back(m_vertices.size());
        ++m_count;
        try {
            m_vertices.insert(m_vertices.end(), points, points + count);
            for (auto& column : m_columns)
                column.emplace_back();
        } catch (...) {
            DropLast();
            throw;
        }
    }
    // Takes back the feature added last (when its values could not be set).
    void DropLast()
    {
        const size_t last = m_count - 1;
        m_vertices.resize(Start(last));
        for (auto& column : m_columns)
            column.resize(last);
        if (!m_starts.empty())
            m_starts.pop_back();
        m_count = last;
    }

    auto Begin(size_t feature) const { return m_vertices.begin() + static_cast<std::ptrdiff_t>(Start(feature)); }
    auto End(size_t feature) const
    {
        const size_t end = feature + 1 < Count() ? Start(feature + 1) : m_vertices.size();
        return m_vertices.begin() + static_cast<std::ptrdiff_t>(end);
    }
    // The bounds of the feature's vertices; inverted (minimum above maximum) for none.
    WKSEnvelope Bounds(size_t feature) const
    {
        WKSEnvelope bounds{INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (auto p = Begin(feature); p != End(feature); ++p) {
            bounds.XMin = std::min(bounds.XMin, p->X);
            bounds.YMin = std::min(bounds.YMin, p->Y);
            bounds.XMax = std::max(bounds.XMax, p->X);
            bounds.YMax = std::max(bounds.YMax, p->Y);
        }
        return bounds;
    }
    const Variant& Value(size_t field, size_t feature) const { return m_columns[field][feature]; }
    Variant& Value(size_t field, size_t feature) { return m_columns[field][feature]; }

private:
    size_t Start(size_t feature) const { return m_starts.empty() ? feature : m_starts[feature]; }

    size_t m_count = 0;
    std::deque<WKSPointZ> m_vertices;
    std::deque<size_t> m_starts;
    std::vector<std::deque<Variant>> m_columns;
};

// What a feature's shape is made as: the class's shape type, in the spatial reference its
// vertices are handed out in.
struct ShapeKind {
    toviGeometryType type = toviGeometryPoint;
    ComPtr<ISpatialReference> reference;
};

// The shape of vertices: a point, or a polyline or polygon of one part, carrying the kind's
// spatial reference. E_NOTIMPL for the other types (no geometry class holds multipoints).
HRESULT MakeShape(const ShapeKind& kind, const std::vector<WKSPointZ>& vertices, ComPtr<IGeometry>* shape)
{
    const CLSID* clsid = kind.type == toviGeometryPoint      ? &CLSID_Point
                         : kind.type == toviGeometryPolyline ? &CLSID_Polyline
                         : kind.type == toviGeometryPolygon  ? &CLSID_Polygon
                                                             : nullptr;
    if (!clsid)
        return E_NOTIMPL;
    ThrowIfFailed(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IGeometry, shape->PutVoid()));
    if (kind.type == toviGeometryPoint) {
        ThrowIfFailed(QueryTo<IPoint>(shape->Get())->PutCoords(vertices[0].X, vertices[0].Y));
    } else {
        std::vector<WKSPoint> plane;
        for (const WKSPointZ& vertex : vertices)
            plane.push_back({vertex.X, vertex.Y});
        ThrowIfFailed(QueryTo<IPointCollection>(shape->Get())->AddWKSPoints(static_cast<LONG>(plane.size()), plane.data()));
    }
    return (*shape)->putref_SpatialReference(kind.reference.Get());
}

class Feature final : public PlatformObject<Feature, IFeature> {
public:
    void Fill(const ComPtr<IUnknown>& owner, const FeatureStore* store, const ShapeKind& kind, size_t index,
              std::vector<WKSPointZ> points)
    {
        m_owner = owner;
        m_store = store;
        m_kind = kind;
        m_index = index;
        m_points = std::move(points);
    }

    HRESULT get_PointCount(LONG* count) override { return GetOut(static_cast<LONG>(m_points.size()), count); }
    HRESULT QueryPointsZ(LONG count, WKSPointZ* points) override
    {
        if (!points && count > 0)
            return E_POINTER;
        if (count < 0 || static_cast<size_t>(count) > m_points.size())
            return E_INVALIDARG;
        std::copy(m_points.begin(), m_points.begin() + count, points);
        return S_OK;
    }
    HRESULT get_Value(LONG index, VARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        VariantInit(value);
        if (index == 0) {
            value->vt = VT_I4;
            value->lVal = static_cast<LONG>(m_index + 1);
            return S_OK;
        }
        if (index == 1)
            return ShapeValue(value);
        const LONG own = index - c_firstOwnField;
        if (!m_store || own < 0 || static_cast<size_t>(own) >= m_store->FieldCount())
            return E_INVALIDARG;
        return VariantCopy(value, &m_store->Value(static_cast<size_t>(own), m_index));
    }

private:
    // The shape, made when asked (readers of the vertices alone never pay for it); NULL for a
    // feature without vertices.
    HRESULT ShapeValue(VARIANT* value) const
    {
        if (m_points.empty())
            return S_OK;
        return GuardedCall([&] {
            ComPtr<IGeometry> shape;
            const HRESULT hr = MakeShape(m_kind, m_points, &shape);
            if (FAILED(hr))
                return hr;
            value->vt = VT_UNKNOWN;
            value->punkVal = shape.Detach();
            return S_OK;
        });
    }

    ComPtr<IUnknown> m_owner;  // keeps the store alive for a feature kept after its cursor
    const FeatureStore* m_store = nullptr;
    ShapeKind m_kind;
    size_t m_index = 0;
    std::vector<WKSPointZ> m_points;
};

// What a search selects: the features whose bounds meet the window and that meet the where
// clause. A point is selected when it lies in the window; a line or an area that crosses the window
// with no vertex inside it is selected too, and so may one that only passes the window by.
struct Selection {
    WKSEnvelope window{-INFINITY, -INFINITY, INFINITY, INFINITY};
    std::unique_ptr<SqlQuery> where;
    std::vector<size_t> whereFields;

    bool Takes(const FeatureStore& store, size_t feature) const
    {
        const WKSEnvelope bounds = store.Bounds(feature);
        const bool inside = bounds.XMin <= window.XMax && bounds.XMax >= window.XMin && bounds.YMin <= window.YMax &&
                            bounds.YMax >= window.YMin;
        if (!inside || !where)
            return inside;
        std::vector<VARIANT> values;
        for (size_t field : whereFields)
            values.push_back(store.Value(field, feature));
        return where->EvaluateExpression(values);
    }
};

// The features a search selected, handed out in the order they were added. They are picked as the
// cursor moves on, not listed up front, so that a search over millions of points holds no list of
// them; the features added after the search are not among them.
class FeatureCursor final : public PlatformObject<FeatureCursor, IFeatureCursor> {
public:
    void Init(ComPtr<IUnknown> owner, const FeatureStore* store, Selection selection, ComPtr<ISpatialReference> from,
              ShapeKind shapes, bool recycling)
    {
        m_owner = std::move(owner);
        m_store = store;
        m_end = store->Count();
        m_selection = std::move(selection);
        m_from = std::move(from);
        m_shapes = std::move(shapes);
        m_recycling = recycling;
    }

    HRESULT NextFeature(IFeature** feature) override
    {
        if (!feature)
            return E_POINTER;
        *feature = nullptr;
        return GuardedCall([&] {
            while (m_next < m_end && !m_selection.Takes(*m_store, m_next))
                ++m_next;
            if (m_next >= m_end)
                return S_FALSE;
            const size_t index = m_next++;
            std::vector<WKSPointZ> points(m_store->Begin(index), m_store->End(index));
            ProjectVertices(&points);
            if (!m_recycling || !m_shared)
                m_shared = ComPtr<IFeature>::Adopt(new Feature);
            static_cast<Feature*>(m_shared.Get())->Fill(m_owner, m_store, m_shapes, index, std::move(points));
            m_shared.CopyTo(feature);
            return S_OK;
        });
    }

private:
    void ProjectVertices(std::vector<WKSPointZ>* points) const
    {
        if (points->empty())
            return;
        std::vector<WKSPoint> plane(points->size());
        for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = {(*points)[i].X, (*points)[i].Y};
        if (ProjectPoints(m_from.Get(), m_shapes.reference.Get(), static_cast<LONG>(plane.size()), plane.data()) != S_OK)
            return;
        for (size_t i = 0; i < plane.size(); ++i) {
            (*points)[i].X = plane[i].X;
            (*points)[i].Y = plane[i].Y;
        }
    }

    ComPtr<IUnknown> m_owner;  // keeps the store alive
    const FeatureStore* m_store = nullptr;
    size_t m_next = 0;
    size_t m_end = 0;
    Selection m_selection;
    ComPtr<ISpatialReference> m_from;
    ShapeKind m_shapes;  // the vertices are handed out in its spatial reference
    bool m_recycling = false;
    ComPtr<IFeature> m_shared;
};

// A feature class is a table too: whatever takes a table of features (a class to rasterize, the
// seeds of a region grow) finds its fields through ITable. Rows are reached through the feature
// class's own search; the table's row operations are left out.
class MemoryFeatureClass final
    : public PlatformObject<MemoryFeatureClass, IFeatureClass, IFeatureClassEdit, IGeoDataset, ITable> {
public:
    HRESULT Define(toviGeometryType shapeType, VARIANT_BOOL hasZ, ISpatialReference* reference) override
    {
        m_shapeType = shapeType;
        m_hasZ = hasZ ? VARIANT_TRUE : VARIANT_FALSE;
        m_reference = ComPtr<ISpatialReference>(reference);
        return S_OK;
    }
    HRESULT AddField(LPCWSTR name, toviFieldType type) override
    {
        if (!name || !*name || FindIndex(name) >= 0)
            return E_INVALIDARG;
        return GuardedCall([&] {
            std::pair<std::wstring, toviFieldType> field(name, type);
            m_fields.reserve(m_fields.size() + 1);
            m_store.AddField();
            m_fields.push_back(std::move(field));
            return S_OK;
        });
    }
    HRESULT AddFeature(LONG count, const WKSPointZ* points, LONG valueCount, const VARIANT* values) override
    {
        if (count < 0 || valueCount < 0 || (count > 0 && !points) || (valueCount > 0 && !values) ||
            static_cast<size_t>(valueCount) > m_fields.size())
            return E_INVALIDARG;
        return GuardedCall([&] {
            m_store.AddFeature(points, static_cast<size_t>(count));
            const size_t added = m_store.Count() - 1;
            for (LONG i = 0; i < valueCount; ++i)
                if (const HRESULT hr = VariantCopy(&m_store.Value(static_cast<size_t>(i), added), &values[i]); FAILED(hr)) {
                    m_store.DropLast();
                    return hr;
                }
            return S_OK;
        });
    }

    HRESULT get_ShapeType(toviGeometryType* type) override { return GetOut(m_shapeType, type); }
    HRESULT get_HasZ(VARIANT_BOOL* hasZ) override { return GetOut(m_hasZ, hasZ); }
    HRESULT FindField(LPCWSTR name, LONG* index) override
    {
        if (!index)
            return E_POINTER;
        *index = SameName(c_oidField, name) ? 0 : SameName(c_shapeField, name) ? 1 : FindIndex(name);
        return S_OK;
    }
    HRESULT FindField(BSTR name, LONG* index) override { return FindField(static_cast<LPCWSTR>(name), index); }
    HRESULT get_Fields(IFields** fields) override;
    HRESULT Update(IQueryFilter*, VARIANT_BOOL, ICursor** cursor) override
    {
        if (cursor)
            *cursor = nullptr;
        return E_NOTIMPL;
    }
    HRESULT get_OIDFieldName(BSTR* name) override { return GetOutText(c_oidField, name); }
    HRESULT get_ShapeFieldName(BSTR* name) override { return GetOutText(c_shapeField, name); }

    HRESULT Search(ISpatialFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** cursor) override
    {
        if (!cursor)
            return E_POINTER;
        *cursor = nullptr;
        return GuardedCall([&]() -> HRESULT {
            Selection selection;
            ComPtr<ISpatialReference> output = m_reference;
            if (filter) {
                ComPtr<IGeometry> geometry;
                filter->get_Geometry(geometry.Put());
                if (geometry && FAILED(WindowOf(geometry.Get(), &selection.window)))
                    return E_INVALIDARG;
                ComPtr<ISpatialReference> asked;
                filter->get_OutputSpatialReference(c_shapeField, asked.Put());
                if (asked)
                    output = asked;
                BString clause;
                filter->get_WhereClause(&clause);
                if (clause.Length() > 0 && FAILED(ParseWhere(clause, &selection)))
                    return E_INVALIDARG;
            }
            // The window is in the output spatial reference: take it into the class's own.
            ProjectBounds(output.Get(), m_reference.Get(), &selection.window);
            auto made = ComPtr<IFeatureCursor>::Adopt(new FeatureCursor);
            static_cast<FeatureCursor*>(made.Get())
                ->Init(ComPtr<IUnknown>(static_cast<IFeatureClass*>(this)), &m_store, std::move(selection), m_reference,
                       {m_shapeType, output}, recycling != VARIANT_FALSE);
            *cursor = made.Detach();
            return S_OK;
        });
    }

    HRESULT get_SpatialReference(ISpatialReference** reference) override
    {
        if (!reference)
            return E_POINTER;
        m_reference.CopyTo(reference);
        return S_OK;
    }
    HRESULT get_Extent(IEnvelope** extent) override;

private:
    LONG FindIndex(LPCWSTR name) const
    {
        for (size_t i = 0; i < m_fields.size(); ++i)
            if (SameName(m_fields[i].first, name))
                return static_cast<LONG>(i) + c_firstOwnField;
        return -1;
    }

    static HRESULT WindowOf(IGeometry* geometry, WKSEnvelope* window)
    {
        ComPtr<IEnvelope> envelope;
        HRESULT hr = geometry->get_Envelope(envelope.Put());
        if (SUCCEEDED(hr) && envelope)
            hr = envelope->QueryCoords(&window->XMin, &window->YMin, &window->XMax, &window->YMax);
        return FAILED(hr) || !envelope ? E_INVALIDARG : S_OK;
    }

    HRESULT ParseWhere(BSTR clause, Selection* selection) const
    {
        auto query = std::make_unique<SqlQuery>(clause);
        std::vector<std::wstring> columns;
        query->QueryExpressionColumns(&columns);
        std::vector<toviFieldType> types;
        for (const std::wstring& column : columns) {
            const LONG index = FindIndex(column.c_str());
            if (index < 0)
                return E_INVALIDARG;
            selection->whereFields.push_back(static_cast<size_t>(index - c_firstOwnField));
            types.push_back(m_fields[static_cast<size_t>(index - c_firstOwnField)].second);
        }
        query->SetColumnTypes(types);
        if (!query->IsValid())
            return E_INVALIDARG;
        selection->where = std::move(query);
        return S_OK;
    }

    toviGeometryType m_shapeType = toviGeometryPoint;
    VARIANT_BOOL m_hasZ = VARIANT_TRUE;
    ComPtr<ISpatialReference> m_reference;
    std::vector<std::pair<std::wstring, toviFieldType>> m_fields;
    FeatureStore m_store;
};

// The fields as a table of the store lists them: object ID, shape, then the added fields.
HRESULT MemoryFeatureClass::get_Fields(IFields** fields)
{
    if (!fields)
        return E_POINTER;
    *fields = nullptr;
    return GuardedCall([&] {
        store::Schema schema;
        schema.fields.push_back({.name = c_oidField, .alias = c_oidField, .type = toviFieldTypeOID});
        schema.fields.push_back({.name = c_shapeField, .alias = c_shapeField, .type = toviFieldTypeGeometry,
                                 .geometryType = m_shapeType, .reference = m_reference});
        for (const auto& [name, type] : m_fields)
            schema.fields.push_back({.name = name, .alias = name, .type = type});
        *fields = store::FieldsOf(schema).Detach();
        return S_OK;
    });
}

HRESULT MemoryFeatureClass::get_Extent(IEnvelope** extent)
{
    if (!extent)
        return E_POINTER;
    *extent = nullptr;
    return GuardedCall([&] {
        WKSEnvelope bounds{INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (size_t feature = 0; feature < m_store.Count(); ++feature) {
            const WKSEnvelope own = m_store.Bounds(feature);
            bounds.XMin = std::min(bounds.XMin, own.XMin);
            bounds.YMin = std::min(bounds.YMin, own.YMin);
            bounds.XMax = std::max(bounds.XMax, own.XMax);
            bounds.YMax = std::max(bounds.YMax, own.YMax);
        }
        ComPtr<IEnvelope> made;
        ThrowIfFailed(CoCreateInstance(CLSID_Envelope, nullptr, CLSCTX_INPROC_SERVER, IID_IEnvelope, made.PutVoid()));
        if (bounds.XMin <= bounds.XMax)
            ThrowIfFailed(made->PutCoords(bounds.XMin, bounds.YMin, bounds.XMax, bounds.YMax));
        made->putref_SpatialReference(m_reference.Get());
        *extent = made.Detach();
        return S_OK;
    });
}

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_MemoryFeatureClass, MemoryFeatureClass)
