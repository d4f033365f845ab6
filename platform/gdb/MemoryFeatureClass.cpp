// The feature class in memory (CLSID_MemoryFeatureClass), queried by a spatial filter: a window
// envelope, a where clause over the fields and the spatial reference the vertices are handed out
// in.
#include "interfaces/gdb.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/Variant.h"
#include "platform/gdb/SqlQuery.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/win/PlatformClass.h"
#include "platform/win/PlatformObject.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <memory>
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

struct FeatureRecord {
    std::vector<WKSPointZ> points;
    std::vector<Variant> values;  // one per added field
};

class Feature final : public PlatformObject<Feature, IFeature> {
public:
    void Fill(LONG id, std::vector<WKSPointZ> points, const std::vector<Variant>* values)
    {
        m_id = id;
        m_points = std::move(points);
        m_values = values;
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
            value->lVal = m_id;
            return S_OK;
        }
        if (index == 1)
            return S_OK;
        const LONG own = index - c_firstOwnField;
        if (!m_values || own < 0 || static_cast<size_t>(own) >= m_values->size())
            return E_INVALIDARG;
        return VariantCopy(value, &(*m_values)[static_cast<size_t>(own)]);
    }

private:
    LONG m_id = 0;
    std::vector<WKSPointZ> m_points;
    const std::vector<Variant>* m_values = nullptr;
};

// The features a search selected, handed out in the order they were added.
class FeatureCursor final : public PlatformObject<FeatureCursor, IFeatureCursor> {
public:
    void Init(ComPtr<IUnknown> owner, const std::vector<FeatureRecord>* records, std::vector<LONG> selected,
              ComPtr<ISpatialReference> from, ComPtr<ISpatialReference> to, bool recycling)
    {
        m_owner = std::move(owner);
        m_records = records;
        m_selected = std::move(selected);
        m_from = std::move(from);
        m_to = std::move(to);
        m_recycling = recycling;
    }

    HRESULT NextFeature(IFeature** feature) override
    {
        if (!feature)
            return E_POINTER;
        *feature = nullptr;
        if (m_next >= m_selected.size())
            return S_FALSE;
        return GuardedCall([&] {
            const LONG index = m_selected[m_next++];
            const FeatureRecord& record = (*m_records)[static_cast<size_t>(index)];
            std::vector<WKSPointZ> points = record.points;
            ProjectVertices(&points);
            if (!m_recycling || !m_shared)
                m_shared = ComPtr<IFeature>::Adopt(new Feature);
            static_cast<Feature*>(m_shared.Get())->Fill(index + 1, std::move(points), &record.values);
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
        if (ProjectPoints(m_from.Get(), m_to.Get(), static_cast<LONG>(plane.size()), plane.data()) != S_OK)
            return;
        for (size_t i = 0; i < plane.size(); ++i) {
            (*points)[i].X = plane[i].X;
            (*points)[i].Y = plane[i].Y;
        }
    }

    ComPtr<IUnknown> m_owner;  // keeps the records alive
    const std::vector<FeatureRecord>* m_records = nullptr;
    std::vector<LONG> m_selected;
    size_t m_next = 0;
    ComPtr<ISpatialReference> m_from;
    ComPtr<ISpatialReference> m_to;
    bool m_recycling = false;
    ComPtr<IFeature> m_shared;
};

class MemoryFeatureClass final
    : public PlatformObject<MemoryFeatureClass, IFeatureClass, IFeatureClassEdit, IGeoDataset> {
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
            m_fields.emplace_back(name, type);
            for (FeatureRecord& record : m_records)
                record.values.emplace_back();
            return S_OK;
        });
    }
    HRESULT AddFeature(LONG count, const WKSPointZ* points, LONG valueCount, const VARIANT* values) override
    {
        if (count < 0 || valueCount < 0 || (count > 0 && !points) || (valueCount > 0 && !values) ||
            static_cast<size_t>(valueCount) > m_fields.size())
            return E_INVALIDARG;
        return GuardedCall([&] {
            FeatureRecord record{std::vector<WKSPointZ>(points, points + count),
                                 std::vector<Variant>(m_fields.size())};
            for (LONG i = 0; i < valueCount; ++i)
                ThrowIfFailed(VariantCopy(&record.values[static_cast<size_t>(i)], &values[i]));
            m_records.push_back(std::move(record));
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
    HRESULT get_OIDFieldName(BSTR* name) override { return GetOutText(c_oidField, name); }
    HRESULT get_ShapeFieldName(BSTR* name) override { return GetOutText(c_shapeField, name); }

    HRESULT Search(ISpatialFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** cursor) override
    {
        if (!cursor)
            return E_POINTER;
        *cursor = nullptr;
        return GuardedCall([&]() -> HRESULT {
            WKSEnvelope window{-INFINITY, -INFINITY, INFINITY, INFINITY};
            ComPtr<ISpatialReference> output = m_reference;
            std::unique_ptr<SqlQuery> where;
            std::vector<LONG> whereFields;
            if (filter) {
                ComPtr<IGeometry> geometry;
                filter->get_Geometry(geometry.Put());
                if (geometry && FAILED(WindowOf(geometry.Get(), &window)))
                    return E_INVALIDARG;
                ComPtr<ISpatialReference> asked;
                filter->get_OutputSpatialReference(c_shapeField, asked.Put());
                if (asked)
                    output = asked;
                BString clause;
                filter->get_WhereClause(&clause);
                if (clause.Length() > 0 && FAILED(ParseWhere(clause, &where, &whereFields)))
                    return E_INVALIDARG;
            }
            // The window is in the output spatial reference: take it into the class's own.
            ProjectBounds(output.Get(), m_reference.Get(), &window);
            std::vector<LONG> selected;
            for (size_t i = 0; i < m_records.size(); ++i)
                if (Meets(m_records[i], window) && Satisfies(where.get(), whereFields, m_records[i]))
                    selected.push_back(static_cast<LONG>(i));
            auto made = ComPtr<IFeatureCursor>::Adopt(new FeatureCursor);
            static_cast<FeatureCursor*>(made.Get())
                ->Init(ComPtr<IUnknown>(static_cast<IFeatureClass*>(this)), &m_records, std::move(selected), m_reference,
                       output, recycling != VARIANT_FALSE);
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

    HRESULT ParseWhere(BSTR clause, std::unique_ptr<SqlQuery>* where, std::vector<LONG>* fields) const
    {
        auto query = std::make_unique<SqlQuery>(clause);
        std::vector<std::wstring> columns;
        query->QueryExpressionColumns(&columns);
        std::vector<toviFieldType> types;
        for (const std::wstring& column : columns) {
            const LONG index = FindIndex(column.c_str());
            if (index < 0)
                return E_INVALIDARG;
            fields->push_back(index - c_firstOwnField);
            types.push_back(m_fields[static_cast<size_t>(index - c_firstOwnField)].second);
        }
        query->SetColumnTypes(types);
        if (!query->IsValid())
            return E_INVALIDARG;
        *where = std::move(query);
        return S_OK;
    }

    static bool Meets(const FeatureRecord& record, const WKSEnvelope& window)
    {
        for (const WKSPointZ& p : record.points)
            if (p.X >= window.XMin && p.X <= window.XMax && p.Y >= window.YMin && p.Y <= window.YMax)
                return true;
        return false;
    }

    static bool Satisfies(const SqlQuery* where, const std::vector<LONG>& fields, const FeatureRecord& record)
    {
        if (!where)
            return true;
        std::vector<VARIANT> values;
        for (LONG field : fields)
            values.push_back(record.values[static_cast<size_t>(field)]);
        return where->EvaluateExpression(values);
    }

    toviGeometryType m_shapeType = toviGeometryPoint;
    VARIANT_BOOL m_hasZ = VARIANT_TRUE;
    ComPtr<ISpatialReference> m_reference;
    std::vector<std::pair<std::wstring, toviFieldType>> m_fields;
    std::vector<FeatureRecord> m_records;
};

HRESULT MemoryFeatureClass::get_Extent(IEnvelope** extent)
{
    if (!extent)
        return E_POINTER;
    *extent = nullptr;
    return GuardedCall([&] {
        WKSEnvelope bounds{INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (const FeatureRecord& record : m_records)
            for (const WKSPointZ& p : record.points) {
                bounds.XMin = std::min(bounds.XMin, p.X);
                bounds.YMin = std::min(bounds.YMin, p.Y);
                bounds.XMax = std::max(bounds.XMax, p.X);
                bounds.YMax = std::max(bounds.YMax, p.Y);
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
