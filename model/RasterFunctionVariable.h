// A named value standing in a template's arguments where a concrete value is supplied later.
// Resolving looks the name, then each alias, up in a context (a property set or an arguments
// object); a dataset or dataset name given as the context becomes the value. A value that is
// itself a variable, a template or an array of variables is resolved in turn.
#pragma once

#include "interfaces/function.h"
#include "interfaces/json.h"
#include "interfaces/xml.h"
#include "platform/framework/String.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"
#include "runtime/Unknown.h"

class RasterFunctionVariable final
    : public ComClass<RasterFunctionVariable, IRasterFunctionVariable2, IPersistStream, IDocumentVersionSupport,
                      IXMLSerialize, IXMLVersionSupport, IJSONRasterSerialize> {
public:
    // Stream version written per document version; documents before version 4 cannot hold one.
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 2};

    explicit RasterFunctionVariable(IUnknown* outer);

    TOVI_CLASS_IDENTITY(RasterFunctionVariable)

    // IRasterFunctionVariable, IRasterFunctionVariable2
    HRESULT get_Name(BSTR* name) override;
    HRESULT put_Name(LPCWSTR name) override;
    HRESULT get_Value(VARIANT* value) override;
    HRESULT put_Value(VARIANT value) override;
    HRESULT Resolve(IUnknown* context) override;
    HRESULT put_Description(LPCWSTR description) override;
    HRESULT get_Description(BSTR* description) override;
    HRESULT putref_Aliases(IStringArray* aliases) override;
    HRESULT get_Aliases(IStringArray** aliases) override;
    HRESULT put_IsDataset(VARIANT_BOOL isDataset) override;
    HRESULT get_IsDataset(VARIANT_BOOL* isDataset) override;
    HRESULT get_Resolved(VARIANT_BOOL* resolved) override;
    HRESULT put_Resolved(VARIANT_BOOL resolved) override;

    // IPersistStream
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override;
    // A stream cut short or refused part way leaves the variable as it was: keeping the fields
    // read before the failure would leave a mix of two records that no Save ever wrote, and the
    // next Save would store it as if it were whole.
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;

    // IDocumentVersionSupport
    HRESULT IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported) override;
    HRESULT ConvertToSupportedObject(toviGravonVersion version, IUnknown** converted) override;

    // IXMLSerialize, IXMLVersionSupport
    HRESULT Serialize(IXMLSerializeData* data) override;
    HRESULT Deserialize(IXMLSerializeData* data) override;
    HRESULT get_MinNamespaceSupported(BSTR* typeNamespace) override;

    // IJSONRasterSerialize
    HRESULT SerializeJSONObject(IJSONObjectEx* json) override;
    HRESULT DeserializeJSONObject(IJSONObjectEx* json) override;
    HRESULT get_TypeName(BSTR* typeName) override;

private:
    // Looks name up in context; S_FALSE when nothing was found and the variable holds no value.
    HRESULT ResolveByName(LPCWSTR name, IUnknown* context);
    // Resolves the variable, template or array of variables held as the value.
    HRESULT ResolveNested(IUnknown* context);
    // The value as the platform's argument conversion gives it (flag as ConvertFunctionArgument
    // takes it), kept in place of the object held before.
    void ConvertValue(LONG flag);
    // Replaces an XML-persisted wrapper held as the value by the object it carries.
    void UnwrapValue();
    // Replaces the value by a copy of value; on failure the value is left empty.
    HRESULT AssignValue(const VARIANT& value);
    bool IsSelf(IUnknown* object);

    String m_name;
    String m_description;
    Variant m_value;
    ComPtr<IStringArray> m_aliases;
    short m_isDataset = 0;
    short m_resolved = 0;
    bool m_resolving = false;  // within Resolve: a way back to this variable is a cycle
};
