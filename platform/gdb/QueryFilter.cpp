// The query filter (CLSID_QueryFilter) and the spatial filter (CLSID_SpatialFilter): a where
// clause, a list of fields and an optional set of object IDs, and for the spatial filter a
// geometry with its relation, geometry field and output spatial reference, held as given.
#include "interfaces/gdb.h"
#include "interfaces/system.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"
#include "platform/win/winbase.h"

#include <algorithm>
#include <string>

namespace {
// Declared ahead because the private interfaces below return references to these classes before
// they are defined.
class QueryFilter;
class SpatialFilter;
}  // namespace

// Platform-private: the filter of each class behind the IClone a caller hands to Assign or
// IsEqual, found by QueryInterface (a caller may hold any face of the filter).
TOVI_DECLARE_IID(IOwnQueryFilter, "1929BC9A-4402-4D21-BB93-8FFBF86EEFF6")
struct IOwnQueryFilter : IUnknown {
    using InterfaceBase = IUnknown;
    // Answers a plain reference, with no count added, so it is good only while the filter itself
    // is kept alive.
    virtual const QueryFilter& Filter() = 0;
};
TOVI_DECLARE_IID(IOwnSpatialFilter, "FD9F3376-E860-4EBF-9357-A4D4B0854BE3")
struct IOwnSpatialFilter : IUnknown {
    using InterfaceBase = IUnknown;
    virtual const SpatialFilter& Filter() = 0;
};

namespace {

// The one relation put_SpatialRel accepts and also the starting value, so m_relation never holds
// another.
constexpr LONG c_intersects = 1;

// A NULL BSTR is stored as empty text, so the two read back alike. The assignment can throw when
// memory runs out, hence the guarded call.
HRESULT PutText(BSTR text, std::wstring* field)
{
    return GuardedCall([&] {
        field->assign(text ? text : L"");
        return S_OK;
    });
}

// Whether the comma-separated list names the field (ignoring case and spaces around names).
bool ListsField(const std::wstring& list, const wchar_t* name)
{
    // For "A,B" the first pass takes "A" (end 1) and moves start to 2; the second finds no comma,
    // so end becomes the size, 3, and "B" is the last item. After a trailing comma start equals
    // the size, which substr still allows, and the item is empty.
    for (size_t start = 0;;) {
        const size_t end = std::min(list.find(L',', start), list.size());
        std::wstring item = list.substr(start, end - start);
        // An item of spaces only gives npos here, which erases it whole. The next line then also
        // gets npos, and npos + 1 wraps to 0, a valid position even in an empty string.
        item.erase(0, item.find_first_not_of(L' '));
        item.erase(item.find_last_not_of(L' ') + 1);
        if (_wcsicmp(item.c_str(), name) == 0)
            return true;
        if (end == list.size())
            return false;
        start = end + 1;
    }
}

// What both filters hold, and their IQueryFilter, IQueryFilterFIDSet and IClone. Derived adds
// its own state through CopyOwn (copy) and SameOwn (comparison); OwnFace is its private face.
template <class Derived, class Primary, class OwnFace>
class FilterBase : public PlatformObject<Derived, Primary, IQueryFilterFIDSet, IClone, OwnFace> {
public:
    const Derived& Filter() override { return Self(); }

    HRESULT get_WhereClause(BSTR* clause) override { return GetOutText(m_where, clause); }
    HRESULT put_WhereClause(BSTR clause) override { return PutText(clause, &m_where); }
    HRESULT get_SubFields(BSTR* fields) override { return GetOutText(m_subFields, fields); }
    HRESULT put_SubFields(BSTR fields) override { return PutText(fields, &m_subFields); }
    // "*" already covers the name, and a name in the list is not added twice; both cases succeed
    // without a change. Otherwise "" becomes "A", and "A" becomes "A,B". A new filter starts at
    // "*", so names take effect only after put_SubFields has replaced it.
    HRESULT AddField(BSTR name) override
    {
        if (!name || !name[0])
            return E_INVALIDARG;
        return GuardedCall([&] {
            if (m_subFields == L"*" || ListsField(m_subFields, name))
                return S_OK;
            m_subFields += (m_subFields.empty() ? L"" : L",") + std::wstring(name);
            return S_OK;
        });
    }

    HRESULT get_FIDSet(IFIDSet** ids) override
    {
        if (!ids)
            return E_POINTER;
        m_ids.CopyTo(ids);
        return S_OK;
    }
    HRESULT putref_FIDSet(IFIDSet* ids) override
    {
        // The filter holds the caller's set itself, not a copy, so later changes to that set show
        // through the filter.
        m_ids = ComPtr<IFIDSet>(ids);
        return S_OK;
    }

    // The copy is shallow: texts are duplicated, while the ID set and a spatial filter's geometry
    // and reference are shared with the original. The new object's first reference passes to the
    // caller, or is released when copying fails, and then *copy stays NULL.
    HRESULT Clone(IClone** copy) override
    {
        if (!copy)
            return E_POINTER;
        *copy = nullptr;
        auto* made = new (std::nothrow) Derived();
        if (!made)
            return E_OUTOFMEMORY;
        const HRESULT hr = made->CopyFrom(Self());
        if (SUCCEEDED(hr))
            *copy = static_cast<IClone*>(made);
        else
            made->Release();
        return hr;
    }
    // Only a filter of the same class is accepted, since each class is found by its own private
    // interface. A query filter therefore refuses a spatial filter with E_INVALIDARG.
    HRESULT Assign(IClone* source) override
    {
        const Derived* from = Of(source);
        if (!from)
            return E_INVALIDARG;
        return Self().CopyFrom(*from);
    }
    // An object of another class is unequal, not an error. Texts must match exactly, so "A,B"
    // differs from "B,A", and held objects must be the same object rather than have like contents.
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override
    {
        if (!equal)
            return E_POINTER;
        const Derived* with = Of(other);
        *equal = with && m_where == with->m_where && m_subFields == with->m_subFields &&
                         IsSameObject(m_ids.Get(), with->m_ids.Get()) && Self().SameOwn(*with)
                     ? VARIANT_TRUE
                     : VARIANT_FALSE;
        return S_OK;
    }
    // The cast matters: with several interface bases, the IClone part has an address of its own,
    // and that is what a caller passes in.
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override
    {
        if (!identical)
            return E_POINTER;
        *identical = other == static_cast<IClone*>(this) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

protected:
    // Shared by Clone and Assign. State added to this base must be copied here and compared in
    // IsEqual.
    HRESULT CopyFrom(const Derived& source)
    {
        return GuardedCall([&] {
            m_where = source.m_where;
            m_subFields = source.m_subFields;
            m_ids = source.m_ids;
            Self().CopyOwn(source);
            return S_OK;
        });
    }

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
    // The filter of this class behind object (which keeps it alive), or NULL.
    static const Derived* Of(IClone* object)
    {
        const ComPtr<OwnFace> own = QueryTo<OwnFace>(object);
        return own ? &own->Filter() : nullptr;
    }

    std::wstring m_where;
    std::wstring m_subFields = L"*";
    ComPtr<IFIDSet> m_ids;
};

// Adds no state to the base, so there is nothing more to copy and the base's comparison alone
// decides equality.
class QueryFilter final : public FilterBase<QueryFilter, IQueryFilter, IOwnQueryFilter> {
public:
    void CopyOwn(const QueryFilter&) {}
    bool SameOwn(const QueryFilter&) const { return true; }
};

// State added here must go into both CopyOwn and SameOwn; otherwise clones lose it or IsEqual
// overlooks it.
class SpatialFilter final : public FilterBase<SpatialFilter, ISpatialFilter, IOwnSpatialFilter> {
public:
    HRESULT get_Geometry(IGeometry** geometry) override
    {
        if (!geometry)
            return E_POINTER;
        m_geometry.CopyTo(geometry);
        return S_OK;
    }
    HRESULT putref_Geometry(IGeometry* geometry) override
    {
        m_geometry = ComPtr<IGeometry>(geometry);
        return S_OK;
    }
    HRESULT get_SpatialRel(LONG* relation) override { return GetOut(m_relation, relation); }
    // A refused relation leaves the held one unchanged.
    HRESULT put_SpatialRel(LONG relation) override
    {
        if (relation != c_intersects)
            return E_INVALIDARG;
        m_relation = relation;
        return S_OK;
    }
    // The name argument is ignored: the filter has a single output reference, and the last one put
    // is answered for any name.
    HRESULT get_OutputSpatialReference(LPCWSTR, ISpatialReference** reference) override
    {
        if (!reference)
            return E_POINTER;
        m_output.CopyTo(reference);
        return S_OK;
    }
    HRESULT putref_OutputSpatialReference(LPCWSTR, ISpatialReference* reference) override
    {
        m_output = ComPtr<ISpatialReference>(reference);
        return S_OK;
    }
    HRESULT get_GeometryField(BSTR* name) override { return GetOutText(m_geometryField, name); }
    HRESULT put_GeometryField(BSTR name) override { return PutText(name, &m_geometryField); }

    void CopyOwn(const SpatialFilter& source)
    {
        m_geometry = source.m_geometry;
        m_output = source.m_output;
        m_geometryField = source.m_geometryField;
        m_relation = source.m_relation;
    }
    bool SameOwn(const SpatialFilter& other) const
    {
        return IsSameObject(m_geometry.Get(), other.m_geometry.Get()) &&
               IsSameObject(m_output.Get(), other.m_output.Get()) && m_geometryField == other.m_geometryField &&
               m_relation == other.m_relation;
    }

private:
    ComPtr<IGeometry> m_geometry;
    ComPtr<ISpatialReference> m_output;
    std::wstring m_geometryField;
    LONG m_relation = c_intersects;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_QueryFilter, QueryFilter)
TOVI_PLATFORM_CLASS(CLSID_SpatialFilter, SpatialFilter)
