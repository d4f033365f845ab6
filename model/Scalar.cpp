#include "model/Scalar.h"

#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/xml/XmlNamespaceUtil.h"
#include "runtime/StreamVersion.h"

HRESULT Scalar::get_Value(VARIANT* value)
{
    if (!value)
        return E_POINTER;
    // An out-parameter may arrive uninitialised: clearing what it holds could free garbage.
    VariantInit(value);
    return VariantCopy(value, &m_value);
}

HRESULT Scalar::put_Value(VARIANT value)
{
    return GuardedCall([&] {
        // Copied aside first: value may share its contents with the value held. A value given by
        // reference is copied as the value it points at: the caller's variable may be gone by the
        // time the scalar is read or saved.
        Variant copy;
        HRESULT hr = VariantCopyInd(&copy, &value);
        if (SUCCEEDED(hr))
            m_value = copy;
        return hr;
    });
}

HRESULT Scalar::Save(IStream* stream, BOOL)
{
    HRESULT hr = WriteSaveVersion(stream, c_supportedVersions);
    if (FAILED(hr))
        return hr;
    hr = m_value.Write(stream, false);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT Scalar::Load(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    short version = 0;
    // Every version up to the only one written is read as that one.
    HRESULT hr = ReadVersion(stream, {.newest = 1}, &version);
    if (FAILED(hr))
        return hr;
    hr = m_value.Read(stream, false);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT Scalar::IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported)
{
    return GetOut<VARIANT_BOOL>(version >= toviGravonVersion4 ? VARIANT_TRUE : VARIANT_FALSE, supported);
}

HRESULT Scalar::Serialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    return GuardedCall([&] {
        data->put_TypeName(c_bstr_xml_type_Scalar);
        data->put_TypeNamespace(XmlNamespaceUtil::GetDocumentNamespace(data));
        // A value the document cannot hold is reported rather than left out in silence.
        HRESULT hr = data->AddVariant(c_bstr_xml_element_Value, m_value);
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT Scalar::Deserialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    LONG index = -1;
    if (data->Find(c_bstr_xml_element_Value, &index) != S_OK)
        return S_OK;
    return GuardedCall([&] {
        Variant value;
        HRESULT hr = data->GetVariant(index, &value);
        if (FAILED(hr))
            return hr;
        m_value = value;
        return S_OK;
    });
}

HRESULT Scalar::get_MinNamespaceSupported(BSTR* typeNamespace)
{
    return GetOutText(c_xml_ns_tovi_10, typeNamespace);
}
