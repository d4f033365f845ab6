// An array of argument values (rasters, datasets, functions, scalars, nested arrays, empty
// entries) for functions that take a list of inputs. Filled from another array with Init, it
// keeps each dataset as the dataset's name, so that the list persists, clones and compares
// without holding datasets open. It aggregates the platform's array: clients use it through
// IArray like any array, while it adds its own stream and XML persistence and its cloning
// through the persisted bytes.
#pragma once

#include "interfaces/function.h"
#include "interfaces/xml.h"
#include "runtime/AFClone.h"
#include "runtime/ClassIds.h"

class ArgumentArray final : public ComClassOn<AFClone, ArgumentArray, IArgumentArray, IXMLSerialize,
                                              IXMLVersionSupport, IDocumentVersionSupportGEN> {
public:
    // Stream version written per document version. Older documents get the -1 of the table
    // written as it is, with the full contents after it, and Load reads that back.
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit ArgumentArray(IUnknown* outer);

    // The class answers its CLSID (the object base's default would answer S_OK, the class id unwritten).
    TOVI_CLASS_IDENTITY(ArgumentArray)
    const wchar_t* GetProgID() override { return L"\"toviVelloset.ArgumentArray\""; }
    const wchar_t* GetHelpFile() override { return L"MOSAICDATASET_HELPFILE"; }

    // The own interfaces and the clone base's persistence first, then every interface of the
    // aggregated array but IUnknown, then the clone base.
    HRESULT InternalQueryInterface(REFIID iid, void** out) override;

    // IArgumentArray
    HRESULT Init(IArray* source) override;

    // IPersistStream (IsDirty is the clone base's): Load appends to the elements held; a stream
    // cut short keeps the elements read before the failure.
    HRESULT GetClassID(CLSID* clsid) override { return GetCLSID(clsid); }
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return S_OK; }

    // IXMLSerialize: the aggregated array's form, its elements typed "Argument".
    HRESULT Serialize(IXMLSerializeData* data) override;
    HRESULT Deserialize(IXMLSerializeData* data) override;
    // IXMLVersionSupport
    HRESULT get_MinNamespaceSupported(BSTR* typeNamespace) override;

    // IDocumentVersionSupportGEN
    HRESULT IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported) override;
    HRESULT ConvertToSupportedObject(toviGravonVersion, VARIANT*) override { return S_OK; }

private:
    // The aggregated array's interface I; E_POINTER, with the debug line, when it has none.
    template <class I>
    HRESULT Inner(ComPtr<I>* out);

    ComPtr<IUnknown> m_inner;  // the aggregated array's own (non-delegating) unknown
};
