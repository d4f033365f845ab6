/*
 * Drives the platform's JSON object and array classes through their COM interfaces and checks
 * results mostly as text. NewObject and NewArray create an instance by class identifier and can
 * fill it by Parse; a test then changes it through the adders and Remove, and Text writes it back
 * for an exact comparison. Getters report through three channels: the HRESULT, an optional found
 * flag and the output value. The serialization test also needs JsonProbe, which a static
 * initializer registers before any test runs. The last tests cover the free functions AsJSONName
 * and GetLong.
 */
#include "interfaces/json.h"
#include "interfaces/xml.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/framework/json/JsonUtil.h"
#include "platform/framework/xml/XMLTypeMapper.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Answers null if the class can't be created, and an object that refused its text is still
// returned. Both cases are recorded as failures without ending the calling test.
ComPtr<IJSONObjectEx> NewObject(const wchar_t* text = nullptr)
{
    ComPtr<IJSONObjectEx> object;
    // EXPECT rather than ASSERT, because a fatal googletest assertion returns without a value and
    // so only compiles in a function returning void.
    EXPECT_EQ(CoCreateInstance(CLSID_JSONObject, nullptr, CLSCTX_INPROC_SERVER, IID_IJSONObjectEx, object.PutVoid()),
              S_OK);
    if (object && text) {
        EXPECT_EQ(object->Parse(text), S_OK);
    }
    return object;
}

ComPtr<IJSONArrayEx> NewArray(const wchar_t* text = nullptr)
{
    ComPtr<IJSONArrayEx> array;
    EXPECT_EQ(CoCreateInstance(CLSID_JSONArray, nullptr, CLSCTX_INPROC_SERVER, IID_IJSONArrayEx, array.PutVoid()),
              S_OK);
    if (array && text) {
        EXPECT_EQ(array->Parse(text), S_OK);
    }
    return array;
}

// Takes any interface that has ToJSONString, so objects and arrays share it. The first argument
// must stay null: a non-null one is refused with E_INVALIDARG.
template <class Json>
std::wstring Text(Json* json)
{
    BString text;
    EXPECT_EQ(json->ToJSONString(nullptr, &text), S_OK);
    // A null BSTR becomes an empty string here, since building a std::wstring from a null pointer
    // is undefined.
    return text ? std::wstring(text) : std::wstring();
}

// ---- Typed getters --------------------------------------------------------------------------

const wchar_t kDocument[] =
    LR"({"s":"text","u":"\u00e9\u20ac\ud83d\ude00","i":5,"whole":4.0,"f":2.5,"big":3000000000,)"
    LR"("min":-2147483648,"b":true,"n":null,"o":{"x":1},"a":[1,2]})";

// Names the getter a row calls, not the JSON type of its member: "i" holds 5 and is read both as
// Long and as Double. The numeric value, String being 0, shows up in the trace message.
enum class Kind { String, Long, Double, Boolean };

// A getter answers S_OK even when the member is missing or of another kind; only found tells the
// difference. An integer can be read as a double and 4.0 as a LONG, but 2.5 can't, nor can
// 3000000000, which exceeds the LONG maximum of 2147483647. Booleans, strings and numbers don't
// convert into each other.
TEST(JsonObject, TypedGettersFindOnlyMembersOfTheirKind)
{
    const struct {
        const wchar_t* member;
        Kind kind;
        bool found;
        double number;         // Long, Double, Boolean (1 / 0)
        const wchar_t* text;   // String
    } cases[] = {
        {L"s", Kind::String, true, 0, L"text"},
        {L"u", Kind::String, true, 0, L"\u00e9\u20ac\U0001F600"},
        {L"i", Kind::Long, true, 5, nullptr},
        {L"i", Kind::Double, true, 5, nullptr},
        {L"whole", Kind::Long, true, 4, nullptr},
        {L"f", Kind::Double, true, 2.5, nullptr},
        {L"f", Kind::Long, false, 0, nullptr},
        {L"big", Kind::Long, false, 0, nullptr},
        {L"big", Kind::Double, true, 3e9, nullptr},
        {L"min", Kind::Long, true, -2147483648.0, nullptr},
        {L"b", Kind::Boolean, true, 1, nullptr},
        {L"b", Kind::Long, false, 0, nullptr},
        {L"s", Kind::Long, false, 0, nullptr},
        {L"i", Kind::String, false, 0, nullptr},
        {L"n", Kind::String, false, 0, nullptr},
        {L"o", Kind::Double, false, 0, nullptr},
        {L"missing", Kind::Boolean, false, 0, nullptr},
    };
    ComPtr<IJSONObjectEx> json = NewObject(kDocument);
    for (const auto& c : cases) {
        // Narrows the name one character at a time, which keeps it readable only while the member
        // names in the table are plain ASCII.
        SCOPED_TRACE(testing::Message() << std::string(c.member, c.member + wcslen(c.member)) << " kind "
                                        << static_cast<int>(c.kind));
        // Starts as the wrong answer for the rows that miss, so a getter that forgets to write it
        // is caught there.
        VARIANT_BOOL found = VARIANT_TRUE;
        // Numbers no row expects: on a miss the caller's variable must still hold them, which is
        // what lets callers preset a default.
        const LONG untouchedLong = 77;
        const double untouchedDouble = 77.5;
        switch (c.kind) {
        case Kind::String: {
            BString value;
            ASSERT_EQ(json->GetString(c.member, &value, &found), S_OK);
            // A miss has to give a null BSTR; an empty string would not do, because that is a
            // legal member value.
            if (c.found)
                EXPECT_STREQ(value, c.text);
            else
                EXPECT_EQ(static_cast<BSTR>(value), nullptr);
            break;
        }
        case Kind::Long: {
            LONG value = untouchedLong;
            ASSERT_EQ(json->GetLong(c.member, &value, &found), S_OK);
            EXPECT_EQ(value, c.found ? static_cast<LONG>(c.number) : untouchedLong);
            break;
        }
        case Kind::Double: {
            double value = untouchedDouble;
            ASSERT_EQ(json->GetDouble(c.member, &value, &found), S_OK);
            EXPECT_EQ(value, c.found ? c.number : untouchedDouble);
            break;
        }
        case Kind::Boolean: {
            // 5 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a write on a miss can't go
            // unseen.
            VARIANT_BOOL value = 5;
            ASSERT_EQ(json->GetBoolean(c.member, &value, &found), S_OK);
            EXPECT_EQ(value, c.found ? (c.number ? VARIANT_TRUE : VARIANT_FALSE) : 5);
            break;
        }
        }
        EXPECT_EQ(found, c.found ? VARIANT_TRUE : VARIANT_FALSE);
    }
}

// GetValue picks the variant type from the stored value: 5 fits a LONG and comes as VT_I4, while
// 3000000000 doesn't and comes as VT_R8. A JSON null counts as found here and arrives as VT_NULL,
// whereas GetString on the same member reports it as not found.
TEST(JsonObject, GetValueGivesEachKindItsVariantType)
{
    const struct {
        const wchar_t* member;
        VARTYPE vt;
        const IID* container;  // the interface a VT_UNKNOWN value answers
    } cases[] = {
        {L"s", VT_BSTR, nullptr}, {L"i", VT_I4, nullptr},  {L"big", VT_R8, nullptr},
        {L"f", VT_R8, nullptr},   {L"b", VT_BOOL, nullptr}, {L"n", VT_NULL, nullptr},
        {L"o", VT_UNKNOWN, &IID_IJSONObject}, {L"a", VT_UNKNOWN, &IID_IJSONArray},
    };
    ComPtr<IJSONObjectEx> json = NewObject(kDocument);
    for (const auto& c : cases) {
        Variant value;
        VARIANT_BOOL found = VARIANT_FALSE;
        ASSERT_EQ(json->GetValue(c.member, &value, &found), S_OK);
        EXPECT_EQ(found, VARIANT_TRUE);
        EXPECT_EQ(value.vt, c.vt) << c.vt;
        if (c.container) {
            ComPtr<IUnknown> answered;
            // Objects and arrays both arrive as VT_UNKNOWN, so only asking for the interface tells
            // them apart.
            EXPECT_EQ(value.punkVal->QueryInterface(*c.container, answered.PutVoid()), S_OK);
        }
    }
    LONG count = 0;
    ASSERT_EQ(json->get_Count(&count), S_OK);
    EXPECT_EQ(count, 11);
    BString name;
    Variant value;
    // Positions are zero-based and follow the document: "s" is 0, "u" is 1 and "i" is 2. With 11
    // members the last valid position is 10, so 11 is the first one refused.
    ASSERT_EQ(json->GetMember(2, &name, &value), S_OK);
    EXPECT_STREQ(name, L"i");
    EXPECT_EQ(value.lVal, 5);
    EXPECT_EQ(json->GetMember(11, &name, &value), E_INVALIDARG);
    EXPECT_EQ(json->GetMember(-1, &name, &value), E_INVALIDARG);
}

// ---- Changing documents -------------------------------------------------------------------------

TEST(JsonObject, NestedMembersAreLive)
{
    // GetObject and GetArray hand out the stored child itself, so edits made through it show in
    // the parent's text without being put back.
    ComPtr<IJSONObjectEx> json = NewObject(LR"({"o":{"x":1},"a":[1]})");
    ComPtr<IJSONObject> nested;
    VARIANT_BOOL found = VARIANT_FALSE;
    ASSERT_EQ(json->GetObject(L"o", nested.Put(), &found), S_OK);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->AddString(L"y", L"z"), S_OK);
    ComPtr<IJSONArray> array;
    // The found pointer may be null when the caller doesn't need the flag.
    ASSERT_EQ(json->GetArray(L"a", array.Put(), nullptr), S_OK);
    EXPECT_EQ(array->AddBoolean(VARIANT_FALSE), S_OK);
    ComPtr<IJSONObject> fresh;
    // Adds an empty object under the name and returns that same object, so filling it afterwards
    // still reaches the parent. AddObject differs: it stores a copy.
    ASSERT_EQ(json->AddNewObject(L"p", fresh.Put()), S_OK);
    EXPECT_EQ(fresh->AddLong(L"n", -3), S_OK);
    EXPECT_EQ(Text(json.Get()), LR"({"o":{"x":1,"y":"z"},"a":[1,false],"p":{"n":-3}})");

    // The same object each time, and still usable after the parent let go of it.
    ComPtr<IJSONObject> again;
    ASSERT_EQ(json->GetObject(L"o", again.Put(), nullptr), S_OK);
    EXPECT_EQ(again.Get(), nested.Get());
    EXPECT_EQ(json->Remove(L"o"), S_OK);
    EXPECT_EQ(Text(nested.Get()), LR"({"x":1,"y":"z"})");
}

// Setting an existing name keeps its position even if the kind changes, so "a" stays first when 1
// becomes "x". Removing a member closes the gap, and setting its name again appends it, which is
// why "b" ends up after "c".
TEST(JsonObject, AddersReplaceInPlaceAndRemoveKeepsTheOrder)
{
    ComPtr<IJSONObjectEx> json = NewObject();
    EXPECT_EQ(json->AddLong(L"a", 1), S_OK);
    EXPECT_EQ(json->AddDouble(L"b", 0.1), S_OK);
    EXPECT_EQ(json->AddBoolean(L"c", VARIANT_TRUE), S_OK);
    EXPECT_EQ(json->AddString(L"a", L"x"), S_OK);
    EXPECT_EQ(Text(json.Get()), LR"({"a":"x","b":0.1,"c":true})");
    EXPECT_EQ(json->Remove(L"b"), S_OK);
    // Removing an absent name gives S_FALSE, which SUCCEEDED also accepts; a caller that cares
    // must compare with S_OK.
    EXPECT_EQ(json->Remove(L"b"), S_FALSE);
    EXPECT_EQ(json->Remove(L"A"), S_FALSE);  // names compare exactly
    VARIANT_BOOL exists = VARIANT_TRUE;
    EXPECT_EQ(json->Exists(L"b", &exists), S_OK);
    EXPECT_EQ(exists, VARIANT_FALSE);
    VARIANT_BOOL flag = VARIANT_FALSE;
    EXPECT_EQ(json->GetBoolean(L"c", &flag, nullptr), S_OK);  // found after the removal moved it
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_EQ(json->AddLong(L"b", 4), S_OK);
    EXPECT_EQ(Text(json.Get()), LR"({"a":"x","c":true,"b":4})");
}

TEST(JsonObject, AddObjectCopiesItsArgument)
{
    ComPtr<IJSONObjectEx> source = NewObject(LR"({"k":[1,{"d":2}]})");
    ComPtr<IJSONObjectEx> target = NewObject();
    ASSERT_EQ(target->AddObject(L"m", source.Get()), S_OK);
    // Overwrites "k" in the source after the copy was made. The target still prints the array, so
    // the copy reaches down into nested values.
    EXPECT_EQ(source->AddLong(L"k", 2), S_OK);
    // The copy is taken before the new member exists, so "self" holds only "m". Storing the object
    // itself would make a cycle that could never be written as text.
    EXPECT_EQ(target->AddObject(L"self", target.Get()), S_OK);
    // A null object or array is accepted and stored as a JSON null.
    EXPECT_EQ(target->AddObject(L"none", nullptr), S_OK);
    EXPECT_EQ(target->AddArray(L"list", nullptr), S_OK);
    EXPECT_EQ(Text(target.Get()),
              LR"({"m":{"k":[1,{"d":2}]},"self":{"m":{"k":[1,{"d":2}]}},"none":null,"list":null})");
}

TEST(JsonObject, AddValueTakesPlainValuesAndJsonObjects)
{
    LONG referenced = 12;
    ComPtr<IJSONArrayEx> array = NewArray(L"[true]");
    CountedObject counted;  // an object that is no JSON

    // Builds a raw VARIANT that nothing clears, so the rows only borrow the pointers to array,
    // counted and referenced. Those locals must outlive the table, and a row must not be given a
    // value that would need freeing.
    auto make = [](VARTYPE vt, auto set) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        set(v);
        return v;
    };
    // Two refusals are kept apart: a number JSON can't express, NaN or infinity, is E_INVALIDARG,
    // while an unsupported type such as VT_DATE, or an object that is no JSON, is
    // DISP_E_BADVARTYPE. A null BSTR is an empty string, but VT_EMPTY becomes null. By-reference
    // values are followed to what they point at.
    const struct {
        VARIANT value;
        HRESULT hr;
        const wchar_t* text;
    } cases[] = {
        {make(VT_EMPTY, [](VARIANT&) {}), S_OK, L"null"},
        {make(VT_I2, [](VARIANT& v) { v.iVal = -3; }), S_OK, L"-3"},
        {make(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; }), S_OK, L"4000000000"},
        {make(VT_R4, [](VARIANT& v) { v.fltVal = 1.5f; }), S_OK, L"1.5"},
        {make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), S_OK, L"true"},
        {make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }), S_OK, LR"("")"},
        {make(VT_I4 | VT_BYREF, [&](VARIANT& v) { v.plVal = &referenced; }), S_OK, L"12"},
        {make(VT_UNKNOWN, [&](VARIANT& v) { v.punkVal = array.Get(); }), S_OK, L"[true]"},
        {make(VT_R8, [](VARIANT& v) { v.dblVal = std::nan(""); }), E_INVALIDARG, nullptr},
        {make(VT_R8, [](VARIANT& v) { v.dblVal = HUGE_VAL; }), E_INVALIDARG, nullptr},
        {make(VT_DATE, [](VARIANT& v) { v.date = 1; }), DISP_E_BADVARTYPE, nullptr},
        {make(VT_UNKNOWN, [&](VARIANT& v) { v.punkVal = &counted; }), DISP_E_BADVARTYPE, nullptr},
    };
    for (const auto& c : cases) {
        // A new object for each row, so a refused value must leave exactly {} and no half-added
        // member.
        ComPtr<IJSONObjectEx> json = NewObject();
        EXPECT_EQ(json->AddValue(L"v", c.value), c.hr) << c.value.vt;
        if (c.text)
            EXPECT_EQ(Text(json.Get()), std::wstring(LR"({"v":)") + c.text + L"}") << c.value.vt;
        else
            EXPECT_EQ(Text(json.Get()), L"{}") << c.value.vt;
    }
    // Back at the test's own single reference, so the refused object was not kept.
    EXPECT_EQ(counted.references, 1);
}

// ---- Text -----------------------------------------------------------------------------------------

TEST(JsonObject, TextRoundTripsThroughParse)
{
    // Each text is already in the form the writer produces, without spaces and with é unescaped
    // but the control character escaped, so input and output can be compared directly. The large
    // integers are 2^64-1 and -2^63; the first would be rounded if it passed through a double. "z"
    // before "a" shows that names aren't sorted.
    const wchar_t* texts[] = {
        L"{}",
        LR"({"z":1,"a":2})",
        LR"({"a":[1,2.5,"x",true,null,{"b":[]}]})",
        LR"({"q":"line\nbreak \"quoted\" \\ \u0001 é"})",
        LR"({"u":18446744073709551615,"n":-9223372036854775808,"d":1e+300,"t":0.1})",
        LR"({"":"empty name"})",
    };
    for (const wchar_t* text : texts) {
        ComPtr<IJSONObjectEx> json = NewObject(text);
        EXPECT_EQ(Text(json.Get()), text);
    }
    // For a repeated name the last value wins but the first position is kept, the same outcome as
    // setting an existing member.
    ComPtr<IJSONObjectEx> duplicate = NewObject(LR"({"a":1,"b":2,"a":3})");
    EXPECT_EQ(Text(duplicate.Get()), LR"({"a":3,"b":2})");
}

// Builds the given number of objects inside each other around a 1: Nested(2) is {"a":{"a":1}}. The
// innermost object therefore lies levels - 1 below the top.
std::wstring Nested(int levels)
{
    std::wstring text;
    for (int i = 0; i < levels; ++i)
        text += LR"({"a":)";
    text += L"1";
    for (int i = 0; i < levels; ++i)
        text += L"}";
    return text;
}

// Parse replaces the content only once the whole text is accepted. The refused texts include a
// number too large for a double, a lone surrogate, a leading zero, text after the closing brace
// and a null pointer.
TEST(JsonObject, MalformedTextIsRefusedAndLeavesTheContent)
{
    const std::wstring tooDeep = Nested(258);  // the innermost object 257 levels below the top
    const wchar_t* texts[] = {
        L"",         L"{",         L"[1]",         L"1",         LR"({"a":})",        LR"({"a":1}x)",
        L"{a:1}",    LR"({"a":1e400})", LR"({"a":"\ud800"})", LR"({"a":01})", tooDeep.c_str(), nullptr,
    };
    ComPtr<IJSONObjectEx> json = NewObject(LR"({"keep":1})");
    for (size_t i = 0; i < std::size(texts); ++i) {
        EXPECT_EQ(json->Parse(texts[i]), E_INVALIDARG) << "text " << i;
        // Checked after each text, since the same object is reused and one refused text could
        // otherwise hide the damage of another.
        EXPECT_EQ(Text(json.Get()), LR"({"keep":1})");
    }
    EXPECT_EQ(json->Parse(Nested(257).c_str()), S_OK);  // 256 levels below the top is the limit
}

// The depth limit holds for objects built by calls as well as for parsed ones. Each round adds a
// child and moves into it, so depth is the distance of level from the top; 256 calls succeed and
// the next one fails.
TEST(JsonObject, NestingIsLimitedWhereverObjectsAreMade)
{
    ComPtr<IJSONObject> level = NewObject().As<IJSONObject>();
    int depth = 0;
    HRESULT hr = S_OK;
    // The cap of 300 ends the loop if the limit should ever stop working, and the check on hr then
    // fails.
    while (SUCCEEDED(hr) && depth < 300) {
        ComPtr<IJSONObjectEx> ex = level.As<IJSONObjectEx>();
        ComPtr<IJSONObject> child;
        hr = ex->AddNewObject(L"c", child.Put());
        if (SUCCEEDED(hr)) {
            // Drops the test's reference to the outer object. The limit is still met at 256, so an
            // object's depth doesn't depend on the caller holding its parents.
            level = child;
            ++depth;
        }
    }
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(depth, 256);
    // A copy of a deep document placed deeper still is refused as well.
    ComPtr<IJSONObjectEx> deep = NewObject(Nested(200).c_str());
    // level already sits at 256, so anything placed in it would be at 257. In holder the copy goes
    // under the top object: its own top lands at level 1 and its innermost object at 200, well
    // within the limit. The 50 levels already in holder are a separate branch and don't add up.
    ComPtr<IJSONObjectEx> holder = NewObject(Nested(50).c_str());
    EXPECT_EQ(level->AddObject(L"deep", deep.Get()), E_INVALIDARG);
    EXPECT_EQ(holder->AddObject(L"deep", deep.Get()), S_OK);
}

// A null pointer for the result itself is E_POINTER, unlike the found flag, which may be left out.
TEST(JsonObject, PointersAndReservedArgumentsAreChecked)
{
    ComPtr<IJSONObjectEx> json = NewObject(kDocument);
    VARIANT_BOOL found;
    EXPECT_EQ(json->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(json->GetString(L"s", nullptr, &found), E_POINTER);
    EXPECT_EQ(json->GetObject(L"o", nullptr, &found), E_POINTER);
    EXPECT_EQ(json->Exists(L"s", nullptr), E_POINTER);
    EXPECT_EQ(json->AddNewObject(L"x", nullptr), E_POINTER);
    BString text;
    EXPECT_EQ(json->ToJSONString(nullptr, nullptr), E_POINTER);
    // The first argument is reserved and must be null, even when the object offered is a valid
    // JSON object.
    EXPECT_EQ(json->ToJSONString(json.Get(), &text), E_INVALIDARG);
}

// ---- Arrays -----------------------------------------------------------------------------------

TEST(JsonArray, ElementGettersAndAppenders)
{
    // Positions are stricter than names: an index outside the array is E_INVALIDARG, while a
    // missing member of an object is only reported as not found. A valid index holding another
    // kind still answers S_OK with found false.
    ComPtr<IJSONArrayEx> array = NewArray(LR"([1,"x",{"a":1},[2]])");
    LONG number = 0;
    VARIANT_BOOL found = VARIANT_FALSE;
    EXPECT_EQ(array->GetLong(0, &number, &found), S_OK);
    EXPECT_EQ(found, VARIANT_TRUE);
    EXPECT_EQ(number, 1);
    BString text;
    EXPECT_EQ(array->GetString(0, &text, &found), S_OK);
    EXPECT_EQ(found, VARIANT_FALSE);
    EXPECT_EQ(array->GetLong(4, &number, &found), E_INVALIDARG);
    EXPECT_EQ(array->GetLong(-1, &number, &found), E_INVALIDARG);
    ComPtr<IJSONObject> element;
    ASSERT_EQ(array->GetObject(2, element.Put(), &found), S_OK);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->AddString(L"b", L"c"), S_OK);
    ComPtr<IJSONArray> inner;
    ASSERT_EQ(array->GetArray(3, inner.Put(), &found), S_OK);
    // Appends an array that is already element 3; the text then shows [2] twice, with the original
    // still in place.
    EXPECT_EQ(array->AddArray(inner.Get()), S_OK);
    EXPECT_EQ(array->AddObject(nullptr), S_OK);
    EXPECT_EQ(array->AddDouble(-0.5), S_OK);
    EXPECT_EQ(Text(array.Get()), LR"([1,"x",{"a":1,"b":"c"},[2],[2],null,-0.5])");
    EXPECT_EQ(array->Parse(LR"({"a":1})"), E_INVALIDARG);
    LONG count = 0;
    EXPECT_EQ(array->get_Count(&count), S_OK);
    // The four parsed elements plus the array, the null and -0.5. The refused Parse before this
    // must not have emptied the array.
    EXPECT_EQ(count, 7);
}

// A value that persists as a JSON object {"value": n}; it can be told to fail either way.
const CLSID CLSID_JsonProbe = GuidFromText("0B5C2C49-6E43-4F0E-8E1E-7A3C5D2B9F01");

class JsonProbe final : public PlatformObject<JsonProbe, IJSONObjectSerialize> {
public:
    HRESULT SerializeJSONObject(IJSONObjectEx* json) override
    {
        // Returns before anything is written, so the caller gets the error with an empty object.
        if (failure)
            return failure;
        return json->AddLong(L"value", value);
    }
    HRESULT DeserializeJSONObject(IJSONObjectEx* json) override
    {
        VARIANT_BOOL found = VARIANT_FALSE;
        // The result of GetLong is ignored because found decides: a record without an integer
        // "value" makes loading fail and leaves the field alone.
        json->GetLong(L"value", &value, &found);
        return found ? S_OK : E_FAIL;
    }

    LONG value = 0;
    // Read only by SerializeJSONObject. Loading fails by itself when the record lacks the integer.
    HRESULT failure = S_OK;
};

// Runs during static initialization; the comma operator performs both registrations and yields
// true. Both are needed, since GetSerializedObject gets a type name, which must lead to a class
// identifier and then to a factory. It has to stay below CLSID_JsonProbe, because globals in one
// file are initialized from top to bottom.
[[maybe_unused]] const bool g_probeRegistered =
    (TOVIRegisterPlatformClass(CLSID_JsonProbe, &PlatformClassFactory<JsonProbe>::GetClassObject),
     TOVIRegisterXmlType(L"JsonProbe", CLSID_JsonProbe), true);

TEST(JsonArray, SerializableObjectsGoInAndComeBack)
{
    ComPtr<IJSONArrayEx> array = NewArray();
    ComPtr<JsonProbe> probe = ComPtr<JsonProbe>::Adopt(new JsonProbe);
    probe->value = 7;
    ASSERT_EQ(array->AddSerializable(probe.Get()), S_OK);
    // The object's own error must reach the caller unchanged and no element may be appended; the
    // text checked below holds only one probe.
    probe->failure = E_ABORT;
    EXPECT_EQ(array->AddSerializable(probe.Get()), E_ABORT);
    ASSERT_EQ(array->AddString(L"plain"), S_OK);
    ASSERT_EQ(array->AddObject(NewObject(LR"({"other":1})").Get()), S_OK);
    EXPECT_EQ(Text(array.Get()), LR"([{"value":7},"plain",{"other":1}])");

    ComPtr<IUnknown> made;
    ASSERT_EQ(array->GetSerializedObject(0, L"JsonProbe", made.Put()), S_OK);
    ComPtr<IJSONObjectSerialize> read = made.As<IJSONObjectSerialize>();
    ASSERT_TRUE(read);
    // The cast is valid only because the "JsonProbe" type name was registered with this file's own
    // factory.
    EXPECT_EQ(static_cast<JsonProbe*>(read.Get())->value, 7);

    const struct {
        LONG index;
        const wchar_t* type;
        HRESULT hr;
    } refusals[] = {
        {0, L"NoSuchType", REGDB_E_CLASSNOTREG},
        {1, L"JsonProbe", E_INVALIDARG},  // not an object
        {2, L"JsonProbe", E_FAIL},        // the object's own refusal
        {3, L"JsonProbe", E_INVALIDARG},  // beyond the end
    };
    for (const auto& r : refusals) {
        // made still holds the probe read above when the first refusal runs, so the next check
        // proves that a failure empties the output.
        EXPECT_EQ(array->GetSerializedObject(r.index, r.type, made.Put()), r.hr) << r.index;
        EXPECT_FALSE(made) << r.index;
    }
    // Element 0 is an object, so asking for it as an array is refused.
    EXPECT_EQ(array->GetSerializedArray(0, L"JsonProbe", made.Put()), E_INVALIDARG);
    // Null is an error here, whereas AddObject(nullptr) appends a JSON null.
    EXPECT_EQ(array->AddSerializable(nullptr), E_POINTER);
}

// ---- Helpers --------------------------------------------------------------------------------------

// Small objects are searched in order and large ones through an index of their names: members
// must be found, replaced and removed alike on both sides of that line and across it.
TEST(JsonObject, MembersAreFoundAsTheObjectGrowsAndShrinks)
{
    for (const LONG count : {3, 15, 16, 17, 40}) {
        SCOPED_TRACE(count);
        ComPtr<IJSONObjectEx> json = NewObject();
        const auto name = [](LONG i) { return L"m" + std::to_wstring(i); };
        for (LONG i = 0; i < count; ++i)
            ASSERT_EQ(json->AddLong(name(i).c_str(), i), S_OK);
        // Renews the last member when the object is at its full size; its position must not
        // change.
        ASSERT_EQ(json->AddLong(name(count - 1).c_str(), -1), S_OK);  // in place
        // Remove every other member, from the front, so that the rest move down.
        for (LONG i = 0; i < count; i += 2)
            ASSERT_EQ(json->Remove(name(i).c_str()), S_OK);
        LONG members = 0;
        ASSERT_EQ(json->get_Count(&members), S_OK);
        // The even positions are gone. With 3 members m0 and m2 go and m1 stays, so 3 / 2 = 1 is
        // right for odd counts too.
        EXPECT_EQ(members, count / 2);
        for (LONG i = 0; i < count; ++i) {
            // -2 is never stored, so it can't be mistaken for a member's value.
            LONG value = -2;
            VARIANT_BOOL found = VARIANT_FALSE;
            ASSERT_EQ(json->GetLong(name(i).c_str(), &value, &found), S_OK);
            EXPECT_EQ(found != VARIANT_FALSE, i % 2 == 1) << i;
            if (found) {
                // The renewed value -1 is only seen for even counts: with 16, m15 survives, while
                // with 17 the renewed m16 has been removed.
                EXPECT_EQ(value, i == count - 1 ? -1 : i) << i;
            }
        }
        BString first;
        Variant value;
        ASSERT_EQ(json->GetMember(0, &first, &value), S_OK);
        // m1 has moved down to position 0, so positions must follow the removals just as names do.
        EXPECT_STREQ(first, L"m1");
    }
}

// A parsed document shares the names its objects repeat; each object still changes alone, and a
// name ends at its first NUL as any name given through the interface does.
TEST(JsonObject, ObjectsOfRepeatedNamesChangeApart)
{
    ComPtr<IJSONArrayEx> array = NewArray(LR"([{"a":1,"b":2},{"a":3,"b":4},{"c\u0000d":5}])");
    ComPtr<IJSONObject> first, second, third;
    ASSERT_EQ(array->GetObject(0, first.Put(), nullptr), S_OK);
    ASSERT_EQ(array->GetObject(1, second.Put(), nullptr), S_OK);
    ASSERT_EQ(array->GetObject(2, third.Put(), nullptr), S_OK);
    EXPECT_EQ(first->Remove(L"a"), S_OK);
    EXPECT_EQ(first->AddLong(L"b", 9), S_OK);
    EXPECT_EQ(Text(first.Get()), LR"({"b":9})");
    EXPECT_EQ(Text(second.Get()), LR"({"a":3,"b":4})");
    EXPECT_EQ(Text(third.Get()), LR"({"c":5})");
}

// Only the first character changes, so "PixelSizeX" keeps its other capitals. It isn't limited to
// ASCII, as É becomes é, and both null and empty input give an empty name.
TEST(JsonNames, AsJSONNameLowersTheFirstCharacterOnly)
{
    const struct {
        const wchar_t* element;
        const wchar_t* member;
    } cases[] = {
        {L"PixelSizeX", L"pixelSizeX"}, {L"functionType", L"functionType"}, {L"NoData", L"noData"},
        {L"X", L"x"}, {L"\u00c9tat", L"\u00e9tat"}, {L"", L""}, {nullptr, L""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(AsJSONName(c.element).c_str(), c.member);
}

// Unlike the interface method, this free function reports a miss as S_FALSE. The caller's value is
// kept, so it can hold a default beforehand. The text "7" is not converted, and 1.5 is not
// rounded.
TEST(JsonNames, GetLongLeavesTheValueWhenTheMemberIsNoInteger)
{
    ComPtr<IJSONObjectEx> json = NewObject(LR"({"w":640,"f":1.5,"s":"7"})");
    const struct {
        const wchar_t* name;
        HRESULT hr;
        LONG value;
    } cases[] = {{L"w", S_OK, 640}, {L"f", S_FALSE, -1}, {L"s", S_FALSE, -1}, {L"h", S_FALSE, -1}};
    for (const auto& c : cases) {
        LONG value = -1;
        EXPECT_EQ(GetLong(json.Get(), c.name, &value), c.hr);
        EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(GetLong(nullptr, L"w", nullptr), E_POINTER);
}

}  // namespace
