/*
 * Holds one GUID and exchanges it as text in a VARIANT, as a raw GUID or as a stream record. The
 * property setters assign only after accepting their input, so a refused value leaves the old GUID
 * in place.
 */
#include "platform/framework/UID.h"

#include "platform/win/PlatformClass.h"

HRESULT UID::get_Value(VARIANT* value)
{
    if (!value)
        return E_POINTER;
    VariantInit(value);
    BSTR text = SysAllocString(GuidToText(m_guid).c_str());
    if (!text)
        return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
    // The caller now owns the string and releases it by clearing the VARIANT.
    value->bstrVal = text;
    return S_OK;
}

HRESULT UID::put_Value(VARIANT value)
{
    if (value.vt != VT_BSTR || !value.bstrVal)
        return E_INVALIDARG;
    GUID guid{};
    // The text is tried as a written-out GUID first and as a ProgID second; only when both fail is
    // it refused.
    if (FAILED(CLSIDFromString(value.bstrVal, &guid)) && FAILED(CLSIDFromProgID(value.bstrVal, &guid)))
        return E_INVALIDARG;
    m_guid = guid;
    return S_OK;
}

HRESULT UID::put_GUID(const GUID* guid)
{
    if (!guid)
        return E_POINTER;
    m_guid = *guid;
    return S_OK;
}

void UID::SaveData(IStream* stream, BOOL)
{
    persist::Write(stream, m_guid);
}

void UID::LoadData(IStream* stream)
{
    m_guid = persist::Read<GUID>(stream);
}

TOVI_PLATFORM_CLASS(CLSID_UID, UID)
