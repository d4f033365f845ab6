/*
 * Checks the converter between COM objects and JSON in both directions, and the reading and
 * writing of single members of a JSON object. The fixture fetches the converter and its type
 * mapper for each test; tests may register types in the mapper, and teardown clears them before
 * both are let go. Most tests are tables whose rows give an input, the HRESULT and either the JSON
 * text or a check of the object made. The general calls go through the interface, while the forms
 * for arrays and property sets are called on the class through Converter().
 */
#include "model/RasterJSONConverter.h"

#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "runtime/ServerEntryPoints.h"
#include "tests/model/JsonTestObjects.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Converting this item ends in the given code, which lets a test see that the writer's own failure
// is passed on and not replaced by E_FAIL.
ComPtr<IUnknown> FailingItem(HRESULT failure)
{
    ComPtr<IUnknown> item = JsonTestItem::Make(1);
    JsonTestItem::From(item.Get())->writeFailure = failure;
    return item;
}

// The order of the values matters: the expected JSON texts list the members in the order given
// here.
ComPtr<IUnknown> JsonProperties(std::initializer_list<std::pair<const wchar_t*, Variant>> values)
{
    ComPtr<IPropertySet> set = Create<IPropertySet>(CLSID_PropertySet);
    for (const auto& [name, value] : values)
        EXPECT_EQ(set->SetProperty(name, value), S_OK);
    return set.As<IUnknown>();
}

// A nullptr is added as an element like the others, so tests can show how empty slots are treated.
ComPtr<IUnknown> Objects(std::initializer_list<IUnknown*> elements)
{
    ComPtr<IArray> array = Create<IArray>(CLSID_Array);
    for (IUnknown* element : elements)
        EXPECT_EQ(array->Add(element), S_OK);
    return array.As<IUnknown>();
}

ComPtr<IUnknown> SpatialReference(LONG code)
{
    ComPtr<ISpatialReference> reference;
    EXPECT_EQ(Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment)
                  ->CreateSpatialReference(code, reference.Put()),
              S_OK);
    return reference.As<IUnknown>();
}

// ToJSON refuses such a point, while AddObject writes it and GetObjectW reads it, so it serves as
// an example for both sides.
ComPtr<IUnknown> Point(double x, double y)
{
    ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
    point->PutCoords(x, y);
    return point.As<IUnknown>();
}

// The property of a set, as text ("<object>" for an object, "<none>" when absent).
std::wstring PropertyText(IUnknown* set, const wchar_t* name)
{
    Variant value;
    if (QueryTo<IPropertySet>(set)->GetProperty(name, &value) != S_OK)
        return L"<none>";
    if (value.vt == VT_UNKNOWN)
        return L"<object>";
    // A null BSTR counts as the empty string. Values of other types, such as a boolean, give a
    // fixed mark, so a test can tell that the property exists but was not turned into text.
    return value.vt == VT_BSTR ? std::wstring(value.bstrVal ? value.bstrVal : L"") : L"<not text>";
}

// Yields a null pointer for a value that is not an object. The pointer returned must hold its own
// reference, because the local Variant ends with this function.
ComPtr<IUnknown> PropertyObject(IUnknown* set, const wchar_t* name)
{
    Variant value;
    QueryTo<IPropertySet>(set)->GetProperty(name, &value);
    return value.vt == VT_UNKNOWN ? ComPtr<IUnknown>(value.punkVal) : ComPtr<IUnknown>();
}

// The array interface is tried before the property set. An object with neither gives -1, which
// differs from the 0 of an empty one.
LONG CountOf(IUnknown* object)
{
    LONG count = -1;
    if (ComPtr<IArray> array = QueryTo<IArray>(object))
        array->get_Count(&count);
    else if (ComPtr<IPropertySet> set = QueryTo<IPropertySet>(object))
        set->get_Count(&count);
    return count;
}

class RasterJSONConverterTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_converter = Create<IRasterJSONConverter>(CLSID_RasterJSONConverter);
        ASSERT_TRUE(m_converter);
        ASSERT_EQ(m_converter->get_TypeMapper(m_mapper.Put()), S_OK);
        ASSERT_TRUE(m_mapper);
    }
    // Both are singletons of this thread: they go with the last reference and the unload check.
    void TearDown() override
    {
        // Registrations go first: one under a name such as PropertySet would change how that type
        // is read for as long as the mapper lives.
        m_mapper->Clear();
        m_mapper = nullptr;
        m_converter = nullptr;
        DllCanUnloadNow();
    }

    // The overloads that take IArray and IPropertySet are reached through the class, not through
    // the interface pointer.
    RasterJSONConverter& Converter() { return *static_cast<RasterJSONConverter*>(m_converter.Get()); }

    std::wstring ToJSONText(IUnknown* object, HRESULT expected = S_OK)
    {
        ComPtr<IUnknown> json;
        EXPECT_EQ(m_converter->ToJSON(object, json.Put()), expected);
        return JsonText(json.Get());
    }

    ComPtr<IRasterJSONConverter> m_converter;
    ComPtr<IRasterJSONTypeMapper> m_mapper;
};

}  // namespace

TEST_F(RasterJSONConverterTest, ObjectsWriteTheirFormsWithTheirTypeLast)
{
    // The type member is written even when the name is empty, but not for array writers, as a JSON
    // array has no members. In a property set the number 5 becomes the text "5".
    const struct {
        const char* sentence;
        ComPtr<IUnknown> object;
        HRESULT hr;
        const wchar_t* json;
    } cases[] = {
        {"a typed object", JsonTestItem::Make(7), S_OK, LR"({"value":7,"type":"JsonTestItem"})"},
        {"an object without a type name", JsonTestItem::Make(7, L""), S_OK, LR"({"value":7,"type":""})"},
        {"an array writer, without type", JsonTestList::Make({1, 2}), S_OK, L"[1,2]"},
        {"a property set, values as text", JsonProperties({{L"x", Variant(L"a")}, {L"n", Variant(5, VT_I4)}}), S_OK,
         LR"({"x":"a","n":"5","type":"PropertySet"})"},
        {"a writer that fails", FailingItem(E_ABORT), E_ABORT, L"<none>"},
        {"an object without JSON form", Point(1, 2), E_FAIL, L"<none>"},
        {"no object", nullptr, E_FAIL, L"<none>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToJSONText(c.object.Get(), c.hr), c.json) << c.sentence;
    EXPECT_EQ(m_converter->ToJSON(JsonTestItem::Make(1).Get(), nullptr), E_POINTER);
}

TEST_F(RasterJSONConverterTest, JsonMakesObjectsOfTheTypeNamedOrOfItsOwnType)
{
    // The row "a registered type" depends on this entry.
    ASSERT_EQ(m_mapper->Register(L"Registered", JsonTestItem::Make(0).Get()), S_OK);
    const struct {
        const char* sentence;
        // A function and not a ready object, so each row parses its JSON only when its turn comes.
        std::function<ComPtr<IUnknown>()> json;
        const wchar_t* typeName;
        HRESULT hr;
        std::function<void(IUnknown*)> check;  // NULL: nothing handed out
    } cases[] = {
        {"the JSON's own type", [] { return ParseObject(LR"({"value":7,"type":"JsonTestItem"})").As<IUnknown>(); },
         nullptr, S_OK, [](IUnknown* made) { EXPECT_EQ(ItemValue(made), 7); }},
        {"the type given wins over the JSON's",
         [] { return ParseObject(LR"({"value":3,"type":"NoSuchType"})").As<IUnknown>(); }, L"JsonTestItem", S_OK,
         [](IUnknown* made) { EXPECT_EQ(ItemValue(made), 3); }},
        {"a registered type", [] { return ParseObject(LR"({"value":4,"type":"Registered"})").As<IUnknown>(); }, nullptr,
         S_OK, [](IUnknown* made) { EXPECT_EQ(ItemValue(made), 4); }},
        {"an array of its type", [] { return ParseArray(L"[5,6]").As<IUnknown>(); }, L"JsonTestList", S_OK,
         [](IUnknown* made) {
             // The cast back to the test class is valid only because the type asked for was
             // JsonTestList.
             EXPECT_EQ(static_cast<JsonTestList*>(QueryTo<IJSONArraySerialize>(made).Get())->values,
                       (std::vector<LONG>{5, 6}));
         }},
        {"an object that fails to read itself comes out with its failure",
         [] { return ParseObject(LR"({"type":"JsonTestItem"})").As<IUnknown>(); }, nullptr, E_FAIL,
         [](IUnknown* made) { EXPECT_EQ(ItemValue(made), 0); }},
        {"an object reader given an array is given no JSON and answers for it",
         [] { return ParseArray(L"[1]").As<IUnknown>(); }, L"JsonTestItem", E_POINTER,
         [](IUnknown* made) { EXPECT_EQ(ItemValue(made), 0); }},
        {"an array reader given an object is given no JSON and answers for it",
         [] { return ParseObject(LR"({"value":1})").As<IUnknown>(); }, L"JsonTestList", E_POINTER,
         [](IUnknown* made) { EXPECT_TRUE(QueryTo<IJSONArraySerialize>(made)); }},
        {"a property set", [] { return ParseObject(LR"({"x":"a","type":"PropertySet"})").As<IUnknown>(); }, nullptr,
         S_OK, [](IUnknown* made) { EXPECT_EQ(PropertyText(made, L"x"), L"a"); }},
        {"the property-set type in other letter case", [] { return ParseObject(LR"({"x":"a"})").As<IUnknown>(); },
         L"propertyset", E_FAIL, nullptr},
        {"an empty type", [] { return ParseObject(LR"({"value":7,"type":""})").As<IUnknown>(); }, nullptr, E_FAIL,
         nullptr},
        {"a type that is no text", [] { return ParseObject(LR"({"value":7,"type":5})").As<IUnknown>(); }, nullptr,
         E_FAIL, nullptr},
        {"an unknown type", [] { return ParseObject(LR"({"value":7,"type":"NoSuchType"})").As<IUnknown>(); },
         nullptr, E_FAIL, nullptr},
        {"a type whose objects read no JSON", [] { return ParseObject(LR"({"type":"Envelope"})").As<IUnknown>(); },
         nullptr, E_FAIL, nullptr},
        {"an array has no type of its own", [] { return ParseArray(L"[1]").As<IUnknown>(); }, nullptr, E_FAIL, nullptr},
        {"an array is no property set", [] { return ParseArray(L"[1]").As<IUnknown>(); }, L"PropertySet", E_INVALIDARG,
         nullptr},
        {"no JSON", [] { return ComPtr<IUnknown>(); }, L"JsonTestItem", E_INVALIDARG, nullptr},
    };
    for (const auto& c : cases) {
        // The pointer starts with an item of value -2. A row that expects nothing therefore passes
        // only if that item is gone afterwards, and an expected value of 0 cannot come from it.
        ComPtr<IUnknown> made = JsonTestItem::Make(-2);
        EXPECT_EQ(m_converter->FromJSON(c.json().Get(), c.typeName, made.Put()), c.hr) << c.sentence;
        // Whether an object comes out is checked apart from the code, because a failure may still
        // hand one out: {"type":"JsonTestItem"} has no value, so it answers E_FAIL with an item of
        // value 0. The assertion also keeps the check below from running on a null pointer.
        ASSERT_EQ(static_cast<bool>(made), static_cast<bool>(c.check)) << c.sentence;
        if (c.check)
            c.check(made.Get());
    }
    EXPECT_EQ(m_converter->FromJSON(ParseObject(L"{}").Get(), L"JsonTestItem", nullptr), E_POINTER);
}

TEST_F(RasterJSONConverterTest, RegisteredTypeWinsOverThePropertySetForm)
{
    // The name now stands for both a registered type and the built-in property-set form. Reading
    // the value 3 as an item's value shows that the mapper is asked first.
    ASSERT_EQ(m_mapper->Register(L"PropertySet", JsonTestItem::Make(0).Get()), S_OK);
    ComPtr<IUnknown> made;
    EXPECT_EQ(m_converter->FromJSON(ParseObject(LR"({"value":3,"type":"PropertySet"})").Get(), nullptr, made.Put()),
              S_OK);
    EXPECT_EQ(ItemValue(made.Get()), 3);
}

TEST_F(RasterJSONConverterTest, PropertySetsRoundTripWithTheirValuesAsTextAndTheirObjects)
{
    // A value with no text form. The type tag has to name both the array flag and VT_R8, matching
    // the element type the array is created with.
    SAFEARRAY* doubles = SafeArrayCreateVector(VT_R8, 0, 2);
    Variant blob;
    blob.vt = VT_ARRAY | VT_R8;
    blob.parray = doubles;
    ComPtr<IUnknown> set = JsonProperties({
        {L"x", Variant(L"a")},
        {L"n", Variant(5, VT_I4)},
        {L"item", Variant(JsonTestItem::Make(7).Get())},
        {L"list", Variant(Objects({JsonTestItem::Make(1).Get(), nullptr, Point(0, 0).Get(),
                                   JsonTestList::Make({9}).Get(), JsonTestItem::Make(2).Get()})
                              .Get())},
        {L"inner", Variant(JsonProperties({{L"y", Variant(2.5)}}).Get())},
        {L"numbers", Variant(JsonTestList::Make({3, 4}).Get())},
        {L"blob", blob},                                      // no text form: left out
        {L"point", Variant(Point(1, 2).Get())},               // no JSON form here: left out
        {L"none", Variant(static_cast<IUnknown*>(nullptr))},  // left out
    });
    const std::wstring json = ToJSONText(set.Get());
    // Of the nine properties, blob, point and none are left out; the other six are followed by the
    // type. Within the list, the null and the point vanish without a gap, so five elements become
    // three.
    EXPECT_EQ(json, LR"({"x":"a","n":"5","item":{"value":7,"type":"JsonTestItem"},)"
                    LR"("list":[{"value":1,"type":"JsonTestItem"},[9],{"value":2,"type":"JsonTestItem"}],)"
                    LR"("inner":{"y":"2.5","type":"PropertySet"},"numbers":[3,4],"type":"PropertySet"})");

    ComPtr<IUnknown> back;
    ASSERT_EQ(m_converter->FromJSON(ParseObject(json.c_str()).Get(), nullptr, back.Put()), S_OK);
    // The six members written plus the type member, which is read as an ordinary property.
    EXPECT_EQ(CountOf(back.Get()), 7);
    EXPECT_EQ(PropertyText(back.Get(), L"x"), L"a");
    EXPECT_EQ(PropertyText(back.Get(), L"n"), L"5");
    EXPECT_EQ(PropertyText(back.Get(), L"type"), L"PropertySet") << "the type member is a property too";
    EXPECT_EQ(ItemValue(PropertyObject(back.Get(), L"item").Get()), 7);
    // An array element that is no object makes the whole array unreadable: its text stays.
    EXPECT_EQ(PropertyText(back.Get(), L"list"),
              LR"([{"value":1,"type":"JsonTestItem"},[9],{"value":2,"type":"JsonTestItem"}])");
    // Numbers are no objects, so this array comes back as its JSON text. The list object that was
    // written is not restored, since an array carries no type name.
    EXPECT_EQ(PropertyText(back.Get(), L"numbers"), L"[3,4]");
    ComPtr<IUnknown> inner = PropertyObject(back.Get(), L"inner");
    EXPECT_EQ(PropertyText(inner.Get(), L"y"), L"2.5");
}

TEST_F(RasterJSONConverterTest, NestedMembersOfAPropertySetBecomeObjectsOrElseText)
{
    ComPtr<IUnknown> back;
    ASSERT_EQ(m_converter->FromJSON(
                  ParseObject(LR"({"items":[{"value":1,"type":"JsonTestItem"},{"value":5,"type":"NoSuchType"}],)"
                              LR"("empty":[],"plain":{"a":1},"unknown":{"type":"NoSuchType"},"flag":true,"none":null,)"
                              LR"("type":"PropertySet"})")
                      .Get(),
                  nullptr, back.Put()),
              S_OK);
    // The unknown type costs only its own element: the item of value 1 stays. This differs from an
    // element that is no object at all, which turns the whole array into text.
    ComPtr<IUnknown> items = PropertyObject(back.Get(), L"items");
    EXPECT_EQ(CountOf(items.Get()), 1) << "an element whose type cannot be made is left out";
    // An array without elements has nothing unreadable in it, so it becomes an empty array object
    // and not the text "[]".
    EXPECT_EQ(CountOf(PropertyObject(back.Get(), L"empty").Get()), 0);
    // An object without a type, or with one that cannot be made, keeps its JSON text, so its
    // content is not lost.
    EXPECT_EQ(PropertyText(back.Get(), L"plain"), LR"({"a":1})");
    EXPECT_EQ(PropertyText(back.Get(), L"unknown"), LR"({"type":"NoSuchType"})");
    EXPECT_EQ(PropertyText(back.Get(), L"flag"), L"<not text>");
    // items, empty, plain, unknown, flag, none and type: the null member counts as a property too.
    EXPECT_EQ(CountOf(back.Get()), 7);
}

TEST_F(RasterJSONConverterTest, AddObjectWritesTheMemberOfEachKindOfObject)
{
    // S_FALSE means that the object has no form and nothing was written. The unknown coordinate
    // system answers S_OK although it adds no member either, so the code alone does not tell
    // whether the member exists. A failing writer leaves the JSON object without a partial member.
    const struct {
        const char* sentence;
        ComPtr<IUnknown> object;
        HRESULT hr;
        const wchar_t* json;
    } cases[] = {
        {"no object", nullptr, S_FALSE, L"{}"},
        {"an object without JSON form", Create<IUnknown>(CLSID_UID), S_FALSE, L"{}"},
        {"a writer that fails, whose failure is answered", FailingItem(E_ABORT), E_ABORT, L"{}"},
        {"the unknown coordinate system", Create<IUnknown>(CLSID_UnknownCoordinateSystem), S_OK, L"{}"},
        {"a spatial reference", SpatialReference(4326), S_OK, LR"({"m":{"wkid":4326}})"},
        {"a geometry", Point(1.5, 2), S_OK, LR"({"m":{"x":1.5,"y":2.0}})"},
        {"a typed object", JsonTestItem::Make(7), S_OK, LR"({"m":{"value":7,"type":"JsonTestItem"}})"},
        {"an array writer", JsonTestList::Make({1}), S_OK, LR"({"m":[1]})"},
        {"a property set", JsonProperties({{L"x", Variant(L"a")}}), S_OK, LR"({"m":{"x":"a","type":"PropertySet"}})"},
        {"an array of objects has a form only inside a property set", Objects({JsonTestItem::Make(7).Get()}), S_FALSE,
         L"{}"},
    };
    for (const auto& c : cases) {
        // A fresh object for each row, since they all write the same member name and would
        // otherwise see each other's results.
        ComPtr<IJSONObjectEx> json = ParseObject(L"{}");
        EXPECT_EQ(m_converter->AddObject(json.Get(), L"m", c.object.Get()), c.hr) << c.sentence;
        EXPECT_EQ(JsonText(json.Get()), c.json) << c.sentence;
    }
    EXPECT_EQ(m_converter->AddObject(nullptr, L"m", JsonTestItem::Make(7).Get()), E_POINTER);
}

TEST_F(RasterJSONConverterTest, GetObjectReadsMembersByTypeName)
{
    // All rows read from this one object. It holds a member for each case: geometry, spatial
    // reference, typed object, arrays of typed objects, of mixed elements and of numbers, a plain
    // number and a property set.
    ComPtr<IJSONObjectEx> json = ParseObject(
        LR"({"pt":{"x":1,"y":2},"sr":{"wkid":4326},"item":{"value":7,"type":"JsonTestItem"},)"
        LR"("items":[{"value":1,"type":"JsonTestItem"},{"value":5,"type":"NoSuchType"}],)"
        LR"("mixed":[{"value":1,"type":"JsonTestItem"},3],"numbers":[1,2],"n":3,"ps":{"x":"a","type":"PropertySet"}})");
    auto x = [](IUnknown* made) {
        double x = 0;
        EXPECT_EQ(QueryTo<IPoint>(made)->get_X(&x), S_OK);
        return x;
    };
    // Point and spatial reference names match in any letter case, unlike the property-set name in
    // FromJSON. Without a type name, only a member that is an object naming its own type can be
    // read; an array fails even if its elements name theirs. The property set counts 2 because its
    // type member is kept beside x.
    const struct {
        const char* sentence;
        const wchar_t* name;
        const wchar_t* typeName;
        HRESULT hr;
        std::function<void(IUnknown*)> check;  // NULL: nothing handed out
    } cases[] = {
        {"a point, in any letter case", L"pt", L"point", S_OK, [&](IUnknown* made) { EXPECT_EQ(x(made), 1.0); }},
        {"a point by its own name", L"pt", L"Point", S_OK, [&](IUnknown* made) { EXPECT_EQ(x(made), 1.0); }},
        {"a spatial reference", L"sr", L"SPATIALREFERENCE", S_OK,
         [](IUnknown* made) {
             LONG code = 0;
             QueryTo<ISpatialReference>(made)->get_FactoryCode(&code);
             EXPECT_EQ(code, 4326);
         }},
        {"an object of its own type", L"item", nullptr, S_OK, [](IUnknown* made) { EXPECT_EQ(ItemValue(made), 7); }},
        {"an object of the type given", L"item", L"JsonTestItem", S_OK,
         [](IUnknown* made) { EXPECT_EQ(ItemValue(made), 7); }},
        {"an array of objects has no type of its own", L"items", nullptr, E_FAIL, nullptr},
        {"an array of the type given", L"numbers", L"JsonTestList", S_OK,
         [](IUnknown* made) { EXPECT_TRUE(QueryTo<IJSONArraySerialize>(made)); }},
        {"a property set", L"ps", nullptr, S_OK, [](IUnknown* made) { EXPECT_EQ(CountOf(made), 2); }},
        {"an array with an element that is no object", L"mixed", nullptr, E_FAIL, nullptr},
        {"an array of numbers and no type", L"numbers", nullptr, E_FAIL, nullptr},
        {"an array member read as a variable, which reads objects only", L"numbers", L"RasterFunctionVariable",
         E_POINTER, [](IUnknown* made) { EXPECT_TRUE(QueryTo<IRasterFunctionVariable>(made)); }},
        {"a number member", L"n", nullptr, E_FAIL, nullptr},
        {"a missing member", L"missing", nullptr, E_FAIL, nullptr},
        {"a member of another geometry's form", L"pt", L"Envelope", E_INVALIDARG, nullptr},
    };
    for (const auto& c : cases) {
        ComPtr<IUnknown> made = JsonTestItem::Make(-2);
        // The Windows headers define GetObject as a macro for GetObjectW in Unicode builds, and
        // the method is called by that name here.
        EXPECT_EQ(m_converter->GetObjectW(json.Get(), c.name, c.typeName, made.Put()), c.hr) << c.sentence;
        // The variable row needs this separate check: it answers E_POINTER and still hands out the
        // object it made.
        ASSERT_EQ(static_cast<bool>(made), static_cast<bool>(c.check)) << c.sentence;
        if (c.check)
            c.check(made.Get());
    }
    ComPtr<IUnknown> made;
    // A missing JSON object and a missing out pointer both answer E_POINTER; FromJSON gives
    // E_INVALIDARG for missing JSON.
    EXPECT_EQ(m_converter->GetObjectW(nullptr, L"pt", nullptr, made.Put()), E_POINTER);
    EXPECT_EQ(m_converter->GetObjectW(json.Get(), L"pt", nullptr, nullptr), E_POINTER);
}

TEST_F(RasterJSONConverterTest, ArrayAndPropertySetFormsCheckTheirArguments)
{
    ComPtr<IJSONArray> jsonArray;
    ComPtr<IJSONObject> jsonObject;
    ComPtr<IArray> array;
    ComPtr<IPropertySet> set;
    // The casts of the null pointers pick the overload, which a bare nullptr would leave
    // ambiguous. A missing source answers E_INVALIDARG and a missing target E_POINTER.
    EXPECT_EQ(Converter().ToJSON(static_cast<IArray*>(nullptr), jsonArray.Put()), E_INVALIDARG);
    EXPECT_EQ(Converter().ToJSON(QueryTo<IArray>(Objects({}).Get()).Get(), static_cast<IJSONArray**>(nullptr)),
              E_POINTER);
    EXPECT_EQ(Converter().ToJSON(static_cast<IPropertySet*>(nullptr), jsonObject.Put()), E_INVALIDARG);
    EXPECT_EQ(Converter().FromJSON(static_cast<IJSONArray*>(nullptr), array.Put()), E_INVALIDARG);
    EXPECT_EQ(Converter().FromJSON(static_cast<IJSONObject*>(nullptr), set.Put()), E_INVALIDARG);
    EXPECT_EQ(Converter().FromJSON(ParseObject(L"{}").Get(), static_cast<IPropertySet**>(nullptr)), E_POINTER);

    // Empty input is valid in both directions: [] gives an array of no elements, and such an array
    // gives [] again.
    ASSERT_EQ(Converter().FromJSON(ParseArray(L"[]").Get(), array.Put()), S_OK);
    EXPECT_EQ(CountOf(array.Get()), 0);
    ASSERT_EQ(Converter().ToJSON(QueryTo<IArray>(Objects({}).Get()).Get(), jsonArray.Put()), S_OK);
    EXPECT_EQ(JsonText(jsonArray.Get()), L"[]");
}

// Deep nesting and long arrays of what cannot be read end in a failure code or in text, and take no
// more than their size.
TEST_F(RasterJSONConverterTest, HostileJsonEndsInFailureCodesOrText)
{
    std::wstring deepSets;
    std::wstring deepPlain;
    // Each pass opens one more level in both texts, so 200 closing braces are needed below to
    // balance them.
    for (int level = 0; level < 200; ++level) {
        deepSets += LR"({"type":"PropertySet","a":)";
        deepPlain += LR"({"a":)";
    }
    deepSets += LR"("end")" + std::wstring(200, L'}');
    deepPlain += L"1" + std::wstring(200, L'}');
    std::wstring numbers = L"[";
    for (int i = 0; i < 10000; ++i)
        numbers += L"1,";
    // The loop leaves a comma after the last number; replacing it with the bracket closes the
    // array and keeps the JSON valid.
    numbers.back() = L']';

    ComPtr<IUnknown> made;
    EXPECT_EQ(m_converter->FromJSON(ParseObject(deepSets.c_str()).Get(), nullptr, made.Put()), S_OK);
    // FromJSON has already given the outermost of the 200 sets, so 199 steps lead to the
    // innermost, whose member holds the text "end".
    for (int level = 0; level < 199; ++level)
        made = PropertyObject(made.Get(), L"a");
    EXPECT_EQ(PropertyText(made.Get(), L"a"), L"end");

    // Without a type at the top there is nothing to make, however deep the rest goes. Wrapped in a
    // property set, the same JSON succeeds, and the member that cannot become an object is kept as
    // its full text.
    EXPECT_EQ(m_converter->FromJSON(ParseObject(deepPlain.c_str()).Get(), nullptr, made.Put()), E_FAIL);
    EXPECT_EQ(m_converter->FromJSON(ParseObject((LR"({"type":"PropertySet","a":)" + deepPlain + L"}").c_str()).Get(),
                                    nullptr, made.Put()),
              S_OK);
    EXPECT_EQ(PropertyText(made.Get(), L"a"), deepPlain);
    EXPECT_EQ(m_converter->FromJSON(ParseArray(numbers.c_str()).Get(), L"NoSuchType", made.Put()), E_FAIL);
    ComPtr<IArray> array;
    // The elements are numbers and not objects, so the array is refused as a whole and no partly
    // filled one is handed out.
    EXPECT_EQ(Converter().FromJSON(ParseArray(numbers.c_str()).Get(), array.Put()), E_FAIL);
    EXPECT_FALSE(array);
}
