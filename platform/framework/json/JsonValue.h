// The values of the platform's JSON objects and arrays: a scalar (null, boolean, number or text,
// held by nlohmann-json with texts in UTF-8) or a nested JSON object or array, held as the COM
// object itself so that a getter can hand out the live member.
#pragma once

#include "interfaces/json.h"
#include "platform/win/ComPtr.h"

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

class JSONObject;
class JSONArray;

// Nesting deeper than this is refused wherever a value is made (parsing, copying, adding), so
// that every walk of a document is bounded.
inline constexpr int kJsonMaxDepth = 256;

using JsonScalar = nlohmann::ordered_json;
using JsonValue = std::variant<JsonScalar, ComPtr<JSONObject>, ComPtr<JSONArray>>;

// ---- Typed reads: false when the value is not of the kind asked --------------------------------
bool JsonRead(const JsonValue& value, BSTR* out);
bool JsonRead(const JsonValue& value, LONG* out);
bool JsonRead(const JsonValue& value, double* out);
bool JsonRead(const JsonValue& value, VARIANT_BOOL* out);
bool JsonRead(const JsonValue& value, VARIANT* out);
bool JsonRead(const JsonValue& value, IJSONObject** out);
bool JsonRead(const JsonValue& value, IJSONArray** out);

// The getter shared by objects and arrays: value is NULL when there is no such member.
template <class T>
HRESULT JsonGet(const JsonValue* value, T* out, VARIANT_BOOL* found)
{
    if (!out)
        return E_POINTER;
    if constexpr (std::is_pointer_v<T>)
        *out = nullptr;
    const bool read = value && JsonRead(*value, out);
    if (found)
        *found = read ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// ---- Making values (depth: the nesting level of the container the value goes into) -----------
JsonValue JsonText(LPCWSTR text);
// Throws E_INVALIDARG for a number JSON cannot hold (NaN, infinities).
JsonValue JsonNumber(double value);
JsonValue JsonBoolean(VARIANT_BOOL value);
// Copies of any implementation of the interfaces; NULL gives null. Throw E_INVALIDARG when the
// copy would nest deeper than kJsonMaxDepth.
JsonValue JsonCopy(IJSONObject* object, int depth);
JsonValue JsonCopy(IJSONArray* array, int depth);
// Throws DISP_E_BADVARTYPE for a VARIANT with no JSON form.
JsonValue JsonFromVariant(const VARIANT& value, int depth);

// ---- Text ----------------------------------------------------------------------------------
// Parses text whose top level must be of the container's kind into container; throws
// E_INVALIDARG for malformed text, the other kind, non-finite numbers or too deep nesting.
void JsonParse(LPCWSTR text, JSONObject* container);
void JsonParse(LPCWSTR text, JSONArray* container);
// The compact text (UTF-8) of a value.
std::string JsonDump(const JsonValue& value);
// The text as a new BSTR; the shared body of ToJSONString.
HRESULT JsonToText(const JsonValue& value, IUnknown* options, BSTR* text);
