// Stand-ins for feature classes a caller may hand over, built on a class of the store.
#pragma once

#include "interfaces/gdb.h"
#include "platform/win/PlatformObject.h"

// A caller's feature class that hands the table's and the feature class's questions to the
// store's class; Derived adds the interfaces (Extra) by which it differs.
template <class Derived, class... Extra>
class ForwardingFeatureClass : public PlatformObject<Derived, ITable, IFeatureClass, Extra...> {
public:
    explicit ForwardingFeatureClass(ITable* store) : m_store(store), m_features(QueryTo<IFeatureClass>(store)) {}

    HRESULT FindField(BSTR name, LONG* index) override { return m_store->FindField(name, index); }
    HRESULT get_Fields(IFields** fields) override { return m_store->get_Fields(fields); }
    HRESULT get_OIDFieldName(BSTR* name) override { return m_store->get_OIDFieldName(name); }
    HRESULT Search(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** rows) override
    {
        return m_store->Search(filter, recycling, rows);
    }
    HRESULT Update(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** rows) override
    {
        return m_store->Update(filter, recycling, rows);
    }
    HRESULT get_ShapeType(toviGeometryType* type) override { return m_features->get_ShapeType(type); }
    HRESULT get_HasZ(VARIANT_BOOL* hasZ) override { return m_features->get_HasZ(hasZ); }
    HRESULT FindField(LPCWSTR name, LONG* index) override { return m_features->FindField(name, index); }
    HRESULT get_ShapeFieldName(BSTR* name) override { return m_features->get_ShapeFieldName(name); }
    HRESULT Search(ISpatialFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** features) override
    {
        return m_features->Search(filter, recycling, features);
    }

protected:
    ComPtr<ITable> m_store;
    ComPtr<IFeatureClass> m_features;
};
