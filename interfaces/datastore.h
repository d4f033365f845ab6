// Data stores: folders and databases registered with the server, whose datasets a copy refers to
// where they are (under the path the data store maps them to) instead of copying them.
#pragma once

#include "interfaces/dataset.h"

TOVI_DECLARE_IID(IDataStoreHelper, "0262E774-9488-40F6-8B87-A5ED9224072E")
TOVI_DECLARE_CLSID(DataStoreHelper, "D929B723-DE50-4336-B3ED-F75AE1962EE9")

struct IDataStoreHelper : IUnknown {
    using InterfaceBase = IUnknown;
    // Whether copies look their members up in the data stores at all.
    virtual HRESULT get_CheckDataStores(VARIANT_BOOL* check) = 0;
    // Whether the workspace of name (NULL when the name has no IWorkspaceName2) lies in a data
    // store; when it does, the path registered for it and the path that stands for it in a copy
    // (either may be NULL).
    virtual HRESULT FindByWorkspaceName(IWorkspaceName2* name, VARIANT_BOOL* inDataStore, BSTR* registeredPath,
                                        BSTR* replacingPath) = 0;
    // The same for a folder.
    virtual HRESULT FindByPath(BSTR folder, VARIANT_BOOL* inDataStore, BSTR* registeredPath, BSTR* replacingPath) = 0;
};
