// A mosaic dataset as the platform would make one: it aggregates a function raster dataset and
// answers the mosaic dataset's interfaces itself, with a mosaic function and a cell-size range.
// With ownsDataset it also answers IDataset itself, recording the copy questions it is asked.
#pragma once

#include "interfaces/mosaicdataset.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <string>
#include <vector>

class MosaicDatasetDouble final : public IMosaicDataset2, public IDataset {
public:
    std::vector<std::string> asked;

    MosaicDatasetDouble(IMosaicFunction3* function, double smallest, double largest, bool ownsDataset = false)
        : m_function(function), m_smallest(smallest), m_largest(largest), m_ownsDataset(ownsDataset)
    {
        EXPECT_EQ(S_OK, AfCreateInstance(CLSID_FunctionRasterDataset, static_cast<IMosaicDataset2*>(this), CLSCTX_ALL,
                                         IID_IUnknown, m_inner.PutVoid()));
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IMosaicDataset || iid == IID_IMosaicDataset2)
            *out = static_cast<IMosaicDataset2*>(this);
        else if (iid == IID_IDataset && m_ownsDataset)
            *out = static_cast<IDataset*>(this);
        else
            return m_inner ? m_inner->QueryInterface(iid, out) : E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        const ULONG count = --m_count;
        if (count == 0) {
            m_count = 1;  // the inner object's last references come back through this one
            m_inner = nullptr;
            delete this;
        }
        return count;
    }

    HRESULT get_MosaicFunction(IMosaicFunction3** function) override
    {
        *function = ComPtr<IMosaicFunction3>(m_function).Detach();
        return S_OK;
    }
    HRESULT GetCellSizeRange(double* smallest, double* largest) override
    {
        *smallest = m_smallest;
        *largest = m_largest;
        return S_OK;
    }

    HRESULT CanCopy(VARIANT_BOOL* canCopy) override
    {
        asked.push_back("CanCopy");
        *canCopy = VARIANT_FALSE;
        return S_OK;
    }
    HRESULT Copy(BSTR name, IWorkspace*, IDataset** copy) override
    {
        asked.push_back("Copy " + std::string(name ? "named" : "unnamed"));
        *copy = nullptr;
        return E_ABORT;
    }
    HRESULT CanRename(VARIANT_BOOL* canRename) override
    {
        asked.push_back("CanRename");
        *canRename = VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_FullName(IName**) override { return E_NOTIMPL; }
    HRESULT get_BrowseName(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_BrowseName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Type(toviDatasetType*) override { return E_NOTIMPL; }
    HRESULT get_Category(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Subsets(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Workspace(IWorkspace**) override { return E_NOTIMPL; }
    HRESULT get_PropertySet(IPropertySet**) override { return E_NOTIMPL; }
    HRESULT CanDelete(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Delete() override { return E_NOTIMPL; }
    HRESULT Rename(BSTR) override { return E_NOTIMPL; }

private:
    ULONG m_count = 1;
    ComPtr<IUnknown> m_inner;
    ComPtr<IMosaicFunction3> m_function;
    double m_smallest, m_largest;
    bool m_ownsDataset;
};
