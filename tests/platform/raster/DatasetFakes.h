// Small stand-ins for dataset names and datasets in the tests of argument helpers and walks.
#pragma once

#include "interfaces/dataset.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformObject.h"

// A name that opens to a given object (or fails to open when it has none).
class FakeName final : public PlatformObject<FakeName, IName> {
public:
    ComPtr<IUnknown> target;

    HRESULT put_NameString(BSTR) override { return E_NOTIMPL; }
    HRESULT get_NameString(BSTR* text) override { return E_NOTIMPL; }
    HRESULT Open(IUnknown** opened) override
    {
        target.CopyTo(opened);
        return target ? S_OK : E_FAIL;
    }
};

// A dataset that persists nowhere and whose full name is a given name object.
class FakeDataset final : public PlatformObject<FakeDataset, IDataset> {
public:
    ComPtr<IName> name;

    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_FullName(IName** fullName) override
    {
        name.CopyTo(fullName);
        return name ? S_OK : E_FAIL;
    }
    HRESULT get_BrowseName(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_BrowseName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Type(toviDatasetType*) override { return E_NOTIMPL; }
    HRESULT get_Category(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Subsets(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Workspace(IWorkspace**) override { return E_NOTIMPL; }
    HRESULT get_PropertySet(IPropertySet**) override { return E_NOTIMPL; }
    HRESULT CanCopy(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Copy(BSTR, IWorkspace*, IDataset**) override { return E_NOTIMPL; }
    HRESULT CanDelete(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Delete() override { return E_NOTIMPL; }
    HRESULT CanRename(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Rename(BSTR) override { return E_NOTIMPL; }
};

template <class T>
ComPtr<T> MakeFake()
{
    return ComPtr<T>::Adopt(new T());
}
