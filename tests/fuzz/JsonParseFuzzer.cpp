// Arbitrary bytes as JSON text (read as UTF-8): parsed as an object and as an array, written
// back as text, and walked member by member with every typed getter.
#include "interfaces/json.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

template <class T>
ComPtr<T> Create(REFCLSID clsid)
{
    // The creation result is dropped, so a failure shows only as a null pointer, which the entry
    // point tests for before using either root.
    ComPtr<T> object;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<T>::value, object.PutVoid());
    return object;
}

// Declared ahead because the recursion is mutual: WalkObject and WalkArray hand nested values to
// Walk, which calls one of them back. Depth follows the nesting of the parsed document, with no
// limit applied here.
void Walk(IUnknown* node);

void WalkObject(IJSONObject* json)
{
    LONG count = 0;
    json->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        BString name, text;
        Variant value;
        if (FAILED(json->GetMember(i, &name, &value)))
            continue;
        // Left uninitialized because nothing reads them: each getter is called whatever the
        // member's type, and a refused conversion is ignored.
        LONG integer;
        double number;
        VARIANT_BOOL flag;
        json->GetString(name, &text, nullptr);
        json->GetLong(name, &integer, nullptr);
        json->GetDouble(name, &number, nullptr);
        json->GetBoolean(name, &flag, nullptr);
        if (value.vt == VT_UNKNOWN)
            Walk(value.punkVal);
    }
}

void WalkArray(IJSONArray* json)
{
    LONG count = 0;
    json->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        BString text;
        Variant value;
        LONG integer;
        double number;
        json->GetString(i, &text, nullptr);
        json->GetLong(i, &integer, nullptr);
        json->GetDouble(i, &number, nullptr);
        // Unlike the typed reads above, this result matters: the type tag is looked at only after
        // a successful fetch, and only an object reference leads deeper.
        if (SUCCEEDED(json->GetValue(i, &value, nullptr)) && value.vt == VT_UNKNOWN)
            Walk(value.punkVal);
    }
}

// A node that answers neither interface ends the descent silently.
void Walk(IUnknown* node)
{
    if (auto object = QueryTo<IJSONObject>(node))
        WalkObject(object.Get());
    else if (auto array = QueryTo<IJSONArray>(node))
        WalkArray(array.Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::wstring text = Utf8ToWide(reinterpret_cast<const char*>(data), size);
    auto object = Create<IJSONObject>(CLSID_JSONObject);
    auto array = Create<IJSONArray>(CLSID_JSONArray);
    if (!object || !array)
        return 0;
    BString written;
    if (SUCCEEDED(object->Parse(text.c_str())) && SUCCEEDED(object->ToJSONString(nullptr, &written)))
        WalkObject(object.Get());
    // Tried whatever became of the object parse, so the same text reaches both parsers. The walk
    // waits for parsing and writing back to succeed.
    if (SUCCEEDED(array->Parse(text.c_str())) && SUCCEEDED(array->ToJSONString(nullptr, &written)))
        WalkArray(array.Get());
    return 0;
}
