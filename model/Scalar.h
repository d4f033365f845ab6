// One VARIANT boxed as an object, so that a plain value (as a rule a number) can stand where an
// object is expected, above all as a constant operand in a raster's place. The value is kept as
// given, of any type.
#pragma once

#include "interfaces/function.h"
#include "interfaces/xml.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"
#include "runtime/Unknown.h"

class Scalar final : public ComClass<Scalar, IScalar, IPersistStream, IDocumentVersionSupport, IXMLSerialize,
                                     IXMLVersionSupport> {
public:
    // Stream version written per document version; documents before version 4 cannot hold one.
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit Scalar(IUnknown* outer) : ComClass(outer) {}

    TOVI_CLASS_IDENTITY(Scalar)

    // IScalar
    HRESULT get_Value(VARIANT* value) override;
    HRESULT put_Value(VARIANT value) override;

    // IPersistStream
    HRESULT GetClassID(CLSID* clsid) override { return GetCLSID(clsid); }
    HRESULT IsDirty() override { return S_OK; }
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return S_OK; }

    // IDocumentVersionSupport
    HRESULT IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported) override;
    HRESULT ConvertToSupportedObject(toviGravonVersion, IUnknown**) override { return S_OK; }

    // IXMLSerialize, IXMLVersionSupport
    HRESULT Serialize(IXMLSerializeData* data) override;
    HRESULT Deserialize(IXMLSerializeData* data) override;
    HRESULT get_MinNamespaceSupported(BSTR* typeNamespace) override;

private:
    Variant m_value;
};
