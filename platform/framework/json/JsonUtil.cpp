/*
 * Makes JSON member names from XML element names and reads integer members through IJSONObject.
 */
#include "platform/framework/json/JsonUtil.h"

String AsJSONName(const wchar_t* elementName)
{
    if (!elementName || !*elementName)
        return String();
    wchar_t first[2] = {elementName[0], L'\0'};
    _wcslwr(first);
    String name(first);
    name += elementName + 1;
    return name;
}

HRESULT GetLong(IJSONObject* json, const wchar_t* name, LONG* value)
{
    if (!json || !value)
        return E_POINTER;
    LONG read = 0;
    VARIANT_BOOL found = VARIANT_FALSE;
    if (HRESULT hr = json->GetLong(name, &read, &found); FAILED(hr))
        return hr;
    // S_FALSE passes a FAILED test, so such a caller needs a default in *value beforehand.
    if (!found)
        return S_FALSE;
    *value = read;
    return S_OK;
}
