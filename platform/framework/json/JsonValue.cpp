/*
 * Converts between JSON text, JsonValue trees and VARIANTs. Text is parsed as UTF-8 by nlohmann's
 * SAX parser, whose events fill JSONObject and JSONArray containers directly; writing goes the
 * other way through a temporary nlohmann tree. Containers that come from callers are deep-copied
 * into new platform containers, whereas reads hand out the live nested one. The depth carried
 * through the copy functions is the level at which the next container is made, which is how the
 * nesting limit reaches every level. Failures inside are thrown, as HRESULTs or standard
 * exceptions.
 */
#include "platform/framework/json/JsonValue.h"

#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/framework/json/JSONArray.h"
#include "platform/framework/json/JSONObject.h"

#include <cmath>
#include <cwchar>
#include <limits>

namespace {

const JsonScalar* ScalarOf(const JsonValue& value) { return std::get_if<JsonScalar>(&value); }

template <class Interface, class Container>
bool ReadContainer(const JsonValue& value, Interface** out)
{
    const auto* container = std::get_if<ComPtr<Container>>(&value);
    if (!container)
        return false;
    // The caller receives a reference of its own to the live container, so changes made through it
    // reach the member itself.
    ComPtr<Interface>(container->Get()).CopyTo(out);
    return true;
}

BSTR AllocText(const std::wstring& text)
{
    // The length is passed explicitly, so NULs inside the text survive; an empty text still gives
    // a non-NULL BSTR, so NULL here means out of memory.
    BSTR bstr = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!bstr)
        throw std::bad_alloc();
    return bstr;
}

}  // namespace

bool JsonRead(const JsonValue& value, BSTR* out)
{
    const JsonScalar* scalar = ScalarOf(value);
    if (!scalar || !scalar->is_string())
        return false;
    *out = AllocText(Utf8ToWide(scalar->get_ref<const std::string&>()));
    return true;
}

bool JsonRead(const JsonValue& value, LONG* out)
{
    const JsonScalar* scalar = ScalarOf(value);
    if (!scalar || !scalar->is_number())
        return false;
    constexpr LONG lowest = std::numeric_limits<LONG>::min();
    constexpr LONG highest = std::numeric_limits<LONG>::max();
    // Tested first because is_number_integer is true for unsigned numbers too:
    // 18446744073709551615 read as a signed 64-bit value would turn into -1 and pass the range
    // test.
    if (scalar->is_number_unsigned()) {
        const auto number = scalar->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(highest))
            return false;
        *out = static_cast<LONG>(number);
    } else if (scalar->is_number_integer()) {
        const auto number = scalar->get<std::int64_t>();
        if (number < lowest || number > highest)
            return false;
        *out = static_cast<LONG>(number);
    } else {
        // A float is accepted when it is whole and in range: 3.0 reads as 3, while 2.5 and 3e9 are
        // refused. NaN is refused as well, since it compares unequal to its own truncation.
        const double number = scalar->get<double>();
        if (number != std::trunc(number) || number < lowest || number > highest)
            return false;
        *out = static_cast<LONG>(number);
    }
    return true;
}

// Takes integers as well as floats; an integer beyond 2^53 may be rounded to the nearest double.
bool JsonRead(const JsonValue& value, double* out)
{
    const JsonScalar* scalar = ScalarOf(value);
    if (!scalar || !scalar->is_number())
        return false;
    *out = scalar->get<double>();
    return true;
}

bool JsonRead(const JsonValue& value, VARIANT_BOOL* out)
{
    // The numbers 0 and 1 are not taken for booleans.
    const JsonScalar* scalar = ScalarOf(value);
    if (!scalar || !scalar->is_boolean())
        return false;
    *out = scalar->get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
    return true;
}

bool JsonRead(const JsonValue& value, VARIANT* out)
{
    // Built in a local, so that *out stays untouched if allocating the text throws. The final
    // assignment does not clear what *out held, so it must own nothing on entry.
    VARIANT result;
    VariantInit(&result);
    if (IJSONObject* object = nullptr; ReadContainer<IJSONObject, JSONObject>(value, &object)) {
        result.vt = VT_UNKNOWN;
        result.punkVal = object;
    } else if (IJSONArray* array = nullptr; ReadContainer<IJSONArray, JSONArray>(value, &array)) {
        result.vt = VT_UNKNOWN;
        result.punkVal = array;
    } else {
        const JsonScalar& scalar = std::get<JsonScalar>(value);
        // Integers within 32 bits become VT_I4; 3000000000 does not fit and goes on to the VT_R8
        // branch. A parsed 3.0 is VT_R8 too, because its stored kind is float.
        LONG integer = 0;
        if (scalar.is_null()) {
            result.vt = VT_NULL;
        } else if (scalar.is_boolean()) {
            result.vt = VT_BOOL;
            JsonRead(value, &result.boolVal);
        } else if (scalar.is_number_integer() && JsonRead(value, &integer)) {
            result.vt = VT_I4;
            result.lVal = integer;
        } else if (scalar.is_number()) {
            result.vt = VT_R8;
            result.dblVal = scalar.get<double>();
        } else {
            result.vt = VT_BSTR;
            JsonRead(value, &result.bstrVal);
        }
    }
    *out = result;
    return true;
}

bool JsonRead(const JsonValue& value, IJSONObject** out) { return ReadContainer<IJSONObject, JSONObject>(value, out); }

bool JsonRead(const JsonValue& value, IJSONArray** out) { return ReadContainer<IJSONArray, JSONArray>(value, out); }

// NULL gives an empty text, not a JSON null. The text is read as a C string and so ends at its
// first NUL.
JsonValue JsonText(LPCWSTR text) { return JsonScalar(WideToUtf8(std::wstring(text ? text : L""))); }

JsonValue JsonNumber(double value)
{
    // Refused here because nlohmann would write a NaN or an infinity as null, silently changing
    // the value.
    if (!std::isfinite(value))
        throw E_INVALIDARG;
    return JsonScalar(value);
}

JsonValue JsonBoolean(VARIANT_BOOL value) { return JsonScalar(value != VARIANT_FALSE); }

// Reads through the interface, so the source may be any implementation. Make refuses a level
// beyond the limit before a member is read, so a structure that contains itself ends in an error
// instead of endless recursion.
JsonValue JsonCopy(IJSONObject* object, int depth)
{
    if (!object)
        return JsonScalar(nullptr);
    ComPtr<JSONObject> copy = JSONObject::Make(depth);
    LONG count = 0;
    ThrowIfFailed(object->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        BString name;
        Variant value;
        ThrowIfFailed(object->GetMember(i, &name, &value));
        // Set replaces by name: if the source reports a name twice, the later value wins.
        copy->Set(name, JsonFromVariant(value, depth + 1));
    }
    return copy;
}

JsonValue JsonCopy(IJSONArray* array, int depth)
{
    if (!array)
        return JsonScalar(nullptr);
    ComPtr<JSONArray> copy = JSONArray::Make(depth);
    LONG count = 0;
    ThrowIfFailed(array->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        Variant value;
        ThrowIfFailed(array->GetValue(i, &value, nullptr));
        copy->Append(JsonFromVariant(value, depth + 1));
    }
    return copy;
}

JsonValue JsonFromVariant(const VARIANT& value, int depth)
{
    // VariantCopyInd follows the reference and yields a direct value, so the nested call does not
    // come back to this branch.
    if (value.vt & VT_BYREF) {
        Variant direct;
        ThrowIfFailed(VariantCopyInd(&direct, &value));
        return JsonFromVariant(direct, depth);
    }
    switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return JsonScalar(nullptr);
    case VT_BOOL:
        return JsonBoolean(value.boolVal);
    // Integers are widened to 64 bits, signed and unsigned apart, so that a VT_UI8 of
    // 18446744073709551615 keeps its value.
    case VT_I1:
        return JsonScalar(static_cast<std::int64_t>(value.cVal));
    case VT_I2:
        return JsonScalar(static_cast<std::int64_t>(value.iVal));
    case VT_I4:
    case VT_INT:
        return JsonScalar(static_cast<std::int64_t>(value.lVal));
    case VT_I8:
        return JsonScalar(static_cast<std::int64_t>(value.llVal));
    case VT_UI1:
        return JsonScalar(static_cast<std::uint64_t>(value.bVal));
    case VT_UI2:
        return JsonScalar(static_cast<std::uint64_t>(value.uiVal));
    case VT_UI4:
    case VT_UINT:
        return JsonScalar(static_cast<std::uint64_t>(value.ulVal));
    case VT_UI8:
        return JsonScalar(static_cast<std::uint64_t>(value.ullVal));
    case VT_R4:
        // Widening to double is exact but shows the float's rounding: 0.1f is written as
        // 0.10000000149011612.
        return JsonNumber(value.fltVal);
    case VT_R8:
        return JsonNumber(value.dblVal);
    case VT_BSTR:
        return JsonText(value.bstrVal);
    case VT_UNKNOWN:
    case VT_DISPATCH:
        // IDispatch derives from IUnknown and shares the union's storage, so punkVal serves both
        // types.
        if (!value.punkVal)
            return JsonScalar(nullptr);
        // The object interface is asked for first, so something that offers both is copied as an
        // object. The depth goes on unchanged because it is already the level of the container to
        // be made.
        if (auto object = QueryTo<IJSONObject>(value.punkVal))
            return JsonCopy(object.Get(), depth);
        if (auto array = QueryTo<IJSONArray>(value.punkVal))
            return JsonCopy(array.Get(), depth);
        throw DISP_E_BADVARTYPE;
    default:
        throw DISP_E_BADVARTYPE;
    }
}

// ---- Parsing ------------------------------------------------------------------------------------

namespace {

// Builds the parsed document straight into the platform's containers, one event at a time, so
// that nesting is counted (and refused beyond the limit) before anything deeper is made.
class JsonBuilder {
public:
    using number_integer_t = JsonScalar::number_integer_t;
    using number_unsigned_t = JsonScalar::number_unsigned_t;
    using number_float_t = JsonScalar::number_float_t;
    using string_t = JsonScalar::string_t;
    using binary_t = JsonScalar::binary_t;

    // The Object and Array overloads return the root for its own kind and null for the other, so
    // one constructor serves both and records which kind of top level is expected.
    template <class Root>
    explicit JsonBuilder(Root* root) : m_rootObject(Object(root)), m_rootArray(Array(root))
    {
    }

    // An event that returns false makes sax_parse stop and return false, which Parse reports as
    // E_INVALIDARG.
    bool null() { return Insert(JsonScalar(nullptr)); }
    bool boolean(bool value) { return Insert(JsonScalar(value)); }
    bool number_integer(number_integer_t value) { return Insert(JsonScalar(value)); }
    bool number_unsigned(number_unsigned_t value) { return Insert(JsonScalar(value)); }
    bool number_float(number_float_t value, const string_t&) { return std::isfinite(value) && Insert(JsonScalar(value)); }
    // The parser passes its text by mutable reference, which allows moving it instead of copying.
    bool string(string_t& value) { return Insert(JsonScalar(std::move(value))); }
    // Demanded by the SAX interface; JSON text has no binary values.
    bool binary(binary_t&) { return false; }
    bool key(string_t& name)
    {
        std::wstring wide = Utf8ToWide(name);
        // Members are named through C strings: a name ends at its first NUL.
        wide.resize(std::wcslen(wide.c_str()));
        if (const auto known = m_names.find(wide); known != m_names.end()) {
            m_stack.back().key = known->second;
            return true;
        }
        // The text is moved out of wide here, which is why the map's key is copied from *shared.
        // Once the map is full, a new name still works but is not remembered.
        auto shared = std::make_shared<const std::wstring>(std::move(wide));
        if (m_names.size() < kSharedNames)
            m_names.emplace(*shared, shared);
        m_stack.back().key = std::move(shared);
        return true;
    }
    bool start_object(std::size_t) { return Open<JSONObject>(m_rootObject); }
    bool start_array(std::size_t) { return Open<JSONArray>(m_rootArray); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // One of object and array is set, the other null. The key is the name that the next value
    // gets, and has no use in an array.
    struct Frame {
        JSONObject* object;
        JSONArray* array;
        JSONObject::Name key;
    };

    // The names met are shared by the members that bear them; bounded, for a document of ever
    // new names.
    static constexpr size_t kSharedNames = 256;

    static JSONObject* Object(JSONObject* root) { return root; }
    static JSONObject* Object(JSONArray*) { return nullptr; }
    static JSONArray* Array(JSONArray* root) { return root; }
    static JSONArray* Array(JSONObject*) { return nullptr; }
    static Frame FrameOf(JSONObject* object) { return {object, nullptr, {}}; }
    static Frame FrameOf(JSONArray* array) { return {nullptr, array, {}}; }

    // The top level opens the given root (which must be of that kind); deeper levels make a new
    // container one level below the current one.
    template <class Container>
    bool Open(Container* root)
    {
        if (m_stack.empty()) {
            // The root is null when the text opens with the other kind of container. The stack is
            // empty again once the root closes, so m_opened is what refuses a second top-level
            // container.
            if (!root || m_opened)
                return false;
            m_opened = true;
            m_stack.push_back(FrameOf(root));
            return true;
        }
        const Frame& top = m_stack.back();
        // Counted from the container, not the stack, because the root may itself be nested: below
        // a root at level 250, six further levels are accepted and a seventh is refused.
        const int depth = (top.object ? top.object->Depth() : top.array->Depth()) + 1;
        if (depth > kJsonMaxDepth)
            return false;
        ComPtr<Container> child = Container::Make(depth);
        // Kept because the ComPtr is moved into the parent, whose reference then keeps the child
        // alive. Insert cannot fail here, as the stack is not empty; top must not be used after
        // push_back, which may reallocate.
        Container* raw = child.Get();
        Insert(std::move(child));
        m_stack.push_back(FrameOf(raw));
        return true;
    }

    bool Close()
    {
        // The parser reports an end only for a container whose start was accepted, so there is a
        // frame to pop.
        m_stack.pop_back();
        return true;
    }

    bool Insert(JsonValue value)
    {
        if (m_stack.empty())
            return false;  // a scalar at the top level
        Frame& top = m_stack.back();
        // A repeated name keeps its first place and takes the last value: {"a":1,"b":2,"a":3}
        // gives a=3, then b=2.
        if (top.object)
            top.object->Set(top.key, std::move(value));
        else
            top.array->Append(std::move(value));
        return true;
    }

    JSONObject* m_rootObject;
    JSONArray* m_rootArray;
    bool m_opened = false;
    // The open containers, innermost last. The pointers are borrowed: the caller keeps the root
    // alive, and each parent its child.
    std::vector<Frame> m_stack;
    std::unordered_map<std::wstring, JSONObject::Name> m_names;
};

// NULL is parsed as empty text, which is malformed. The container is filled as events arrive, so
// after a failure it holds whatever came before the error, along with any members it had at the
// start.
template <class Container>
void Parse(LPCWSTR text, Container* container)
{
    // Straight from the caller's text: a document can be large, and a wide copy is four bytes
    // a character.
    const std::string utf8 = text ? WideToUtf8(text, std::wcslen(text)) : std::string();
    JsonBuilder builder(container);
    bool parsed = false;
    // Only nlohmann's exceptions count as bad input; others, such as bad_alloc, pass through to
    // the caller.
    try {
        parsed = JsonScalar::sax_parse(utf8, &builder);
    } catch (const nlohmann::json::exception&) {
        parsed = false;
    }
    if (!parsed)
        throw E_INVALIDARG;
}

JsonScalar Tree(const JsonValue& value)
{
    if (const JsonScalar* scalar = ScalarOf(value))
        return *scalar;
    if (const auto* object = std::get_if<ComPtr<JSONObject>>(&value)) {
        // ordered_json keeps insertion order, so members are written in the order of Members(), at
        // the cost of a linear name search for each one added.
        JsonScalar tree = JsonScalar::object();
        for (const JSONObject::Member& member : (*object)->Members())
            tree[WideToUtf8(*member.name)] = Tree(member.value);
        return tree;
    }
    // Made an array explicitly: a default value that received no elements would be written as null
    // instead of [].
    JsonScalar tree = JsonScalar::array();
    for (const JsonValue& element : std::get<ComPtr<JSONArray>>(value)->Elements())
        tree.push_back(Tree(element));
    return tree;
}

}  // namespace

void JsonParse(LPCWSTR text, JSONObject* container) { Parse(text, container); }

void JsonParse(LPCWSTR text, JSONArray* container) { Parse(text, container); }

std::string JsonDump(const JsonValue& value)
{
    // An indent of -1 gives one line without spaces, and false leaves non-ASCII characters
    // unescaped. With the replace handler, invalid UTF-8 becomes U+FFFD where the default would
    // throw.
    return Tree(value).dump(-1, ' ', false, JsonScalar::error_handler_t::replace);
}

HRESULT JsonToText(const JsonValue& value, IUnknown* options, BSTR* text)
{
    if (!text)
        return E_POINTER;
    *text = nullptr;
    // Options are refused rather than ignored; *text is already NULL by then, so a failing call
    // leaves no stale pointer behind.
    if (options)
        return E_INVALIDARG;
    return GuardedCall([&] {
        *text = AllocText(Utf8ToWide(JsonDump(value)));
        return S_OK;
    });
}
