// Helpers of function arguments: resolving variables, taking values over from template
// arguments, converting objects for persistence, listing variables and objects, JSON arrays as
// platform values, and the dataset side of the key-property helper.
#include "platform/framework/BString.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterKeyPropertiesHelper.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "tests/platform/raster/DatasetFakes.h"
#include "tests/platform/raster/FunctionTestObjects.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The cast names one interface so that the pointer stored in a value and the pointer compared with
// it later are the same.
IUnknown* AsUnknown(TestVariable* variable)
{
    return static_cast<IRasterFunctionVariable2*>(variable);
}

// The result of GetValue is ignored, so a name that is absent reads as an empty variant, just like
// a name whose value is empty.
Variant ValueOf(IRasterFunctionArguments* arguments, LPCWSTR name)
{
    Variant value;
    arguments->GetValue(name, &value);
    return value;
}

// Malformed text is reported together with the text itself, and the array is still returned so
// that the test goes on.
ComPtr<IJSONArray> JsonArray(const wchar_t* text)
{
    auto array = Create<IJSONArray>(CLSID_JSONArray);
    EXPECT_EQ(array->Parse(text), S_OK) << text;
    return array;
}

// Reads a platform array through get_Count and get_Element. A null array or a failing count gives
// an empty list, which then differs from the expected elements. Elements that are strings or
// objects arrive owned, so callers must free or release them, as Texts and ObjectsOf do. The
// element type comes second and has to be spelled out, since it cannot be deduced.
template <class ArrayInterface, class T>
std::vector<T> Elements(ArrayInterface* array)
{
    std::vector<T> result;
    LONG count = 0;
    if (!array || FAILED(array->get_Count(&count)))
        return result;
    for (LONG i = 0; i < count; ++i) {
        // Starts at zero or null, so an element that cannot be read leaves no random value in the
        // result.
        T value{};
        array->get_Element(i, &value);
        result.push_back(value);
    }
    return result;
}

std::vector<std::wstring> Texts(IStringArray* array)
{
    std::vector<std::wstring> result;
    for (BSTR text : Elements<IStringArray, BSTR>(array)) {
        // A null BSTR is an empty string by COM convention, but a wstring cannot be built from a
        // null pointer.
        result.emplace_back(text ? text : L"");
        SysFreeString(text);
    }
    return result;
}

// The pointers returned are for comparing only. The array must hold no null entries, since each
// one is released here.
std::vector<IUnknown*> ObjectsOf(IArray* array)
{
    std::vector<IUnknown*> result;
    for (IUnknown* object : Elements<IArray, IUnknown*>(array)) {
        result.push_back(object);
        object->Release();  // the caller's objects stay alive through their owners
    }
    return result;
}

// The IUnknown pointer is the one that COM keeps the same for an object, so two interface pointers
// can be compared through it. It carries no reference of its own.
IUnknown* Identity(IUnknown* object)
{
    return QueryTo<IUnknown>(object).Get();
}

}  // namespace

TEST(ResolveAndUpdateTest, AVariableIsReplacedByItsResolvedValueOfTheKind)
{
    using Resolver = std::function<HRESULT(IRasterFunctionArguments*, IPropertySet*)>;
    // Each row gives the value the property set holds for the variable, the helper under test, and
    // a check of what the argument has become.
    struct Case {
        const char* sentence;
        Variant found;
        Resolver resolve;
        std::function<void(const VARIANT&)> check;
    };
    const Case cases[] = {
        {"a text becomes a long", Variant(L"7"),
         [](auto a, auto p) { return ResolveAndUpdate_ValueTypeLong(a, L"Value", nullptr, p); },
         [](const VARIANT& v) { EXPECT_EQ(v.vt, VT_I4); EXPECT_EQ(v.lVal, 7); }},
        {"a long becomes a double", Variant(2, VT_I4),
         [](auto a, auto p) { return ResolveAndUpdate_ValueTypeDouble(a, L"Value", nullptr, p); },
         [](const VARIANT& v) { EXPECT_EQ(v.vt, VT_R8); EXPECT_EQ(v.dblVal, 2.0); }},
        {"a long becomes a flag", Variant(1, VT_I4),
         [](auto a, auto p) { return ResolveAndUpdate_ValueTypeBoolean(a, L"Value", nullptr, p); },
         [](const VARIANT& v) { EXPECT_EQ(v.vt, VT_BOOL); EXPECT_EQ(v.boolVal, VARIANT_TRUE); }},
        {"a number becomes a text", Variant(5, VT_I4),
         [](auto a, auto p) { return ResolveAndUpdate_ValueTypeString(a, L"Value", nullptr, p); },
         [](const VARIANT& v) { EXPECT_STREQ(v.bstrVal, L"5"); }},
        {"a text of numbers becomes a double array", Variant(L"1, 2.5"),
         [](auto a, auto p) { return ResolveAndUpdate_ValueTypeDoubleArray(a, L"Value", nullptr, p); },
         [](const VARIANT& v) {
             // The array sits in the variant as an object, so its interface has to be asked for
             // before the elements can be read.
             EXPECT_EQ((Elements<IDoubleArray, double>(QueryTo<IDoubleArray>(v.punkVal).Get())),
                       (std::vector<double>{1, 2.5}));
         }},
        {"entries that are no integers become the invalid value", Variant(L"1 x 3.5 4"),
         [](auto a, auto p) { return ResolveAndUpdate_ValueTypeLongArray(a, L"Value", nullptr, p, -1); },
         [](const VARIANT& v) {
             // The text "1 x 3.5 4" has four entries. Both x and 3.5 turn into the -1 passed to
             // the helper, so the other numbers keep their positions.
             EXPECT_EQ((Elements<ILongArray, LONG>(QueryTo<ILongArray>(v.punkVal).Get())),
                       (std::vector<LONG>{1, -1, -1, 4}));
         }},
        {"a text becomes a string array of one", Variant(L"red"),
         [](auto a, auto p) { return ResolveAndUpdate_ValueTypeStringArray(a, L"Value", nullptr, p); },
         [](const VARIANT& v) { EXPECT_EQ(Texts(QueryTo<IStringArray>(v.punkVal).Get()), std::vector<std::wstring>{L"red"}); }},
        {"a dataset text stays a text", Variant(L"/data/a.tif"),
         [](auto a, auto p) { return ResolveAndUpdate_ValueTypeDataset(a, L"Value", nullptr, p); },
         [](const VARIANT& v) { EXPECT_STREQ(v.bstrVal, L"/data/a.tif"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto arguments = NewArguments();
        // The variable has a name but no value of its own, so the result can come only from the
        // property called field.
        auto variable = NewVariable(L"field");
        arguments->PutValue(L"Value", Variant(AsUnknown(variable.Get())));
        // S_OK stands for a replaced argument; the next test covers S_FALSE, where the argument
        // stays as it was.
        EXPECT_EQ(c.resolve(arguments.Get(), PropertiesOf(L"field", c.found).Get()), S_OK);
        c.check(ValueOf(arguments.Get(), L"Value"));
    }
}

TEST(ResolveAndUpdateTest, NothingChangesWithoutAVariableOrWithoutAValueOrForAValueOfAnotherKind)
{
    auto arguments = NewArguments();
    auto empty = NewVariable(L"absent");
    // The properties hold nothing called text, so the variable falls back on its own value abc,
    // which cannot become a long.
    auto wrongKind = NewVariable(L"text", Variant(L"abc"));
    arguments->PutValue(L"Plain", Variant(3, VT_I4));
    arguments->PutValue(L"Empty", Variant(AsUnknown(empty.Get())));
    arguments->PutValue(L"Wrong", Variant(AsUnknown(wrongKind.Get())));
    auto properties = PropertiesOf(L"other", Variant(1, VT_I4));

    // A plain value, a missing argument and a variable without a value all count as nothing to do,
    // not as errors.
    EXPECT_EQ(ResolveAndUpdate_ValueTypeLong(arguments.Get(), L"Plain", nullptr, properties.Get()), S_FALSE);
    EXPECT_EQ(ResolveAndUpdate_ValueTypeLong(arguments.Get(), L"Missing", nullptr, properties.Get()), S_FALSE);
    EXPECT_EQ(ResolveAndUpdate_ValueTypeLong(arguments.Get(), L"Empty", nullptr, properties.Get()), S_FALSE);
    EXPECT_EQ(ResolveAndUpdate_ValueTypeLong(arguments.Get(), L"Wrong", nullptr, properties.Get()), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(ResolveAndUpdate_ValueTypeLong(nullptr, L"Plain", nullptr, nullptr), E_INVALIDARG);
    // After S_FALSE and after the type mismatch alike, the argument still holds the very same
    // variable object, so it can be resolved later with other properties.
    EXPECT_EQ(ValueOf(arguments.Get(), L"Empty").punkVal, AsUnknown(empty.Get()));
    EXPECT_EQ(ValueOf(arguments.Get(), L"Wrong").punkVal, AsUnknown(wrongKind.Get()));
    // One call has touched this variable, and that call must resolve it once, not once to test and
    // again to read.
    EXPECT_EQ(empty->resolveCount, 1);
}

TEST(UpdateFromTemplateArgTest, TakesOverEveryValueThatIsNotEmptyResolvingVariables)
{
    auto arguments = NewArguments();
    arguments->PutValue(L"Kept", Variant(1, VT_I4));
    arguments->PutValue(L"Replaced", Variant(1, VT_I4));
    auto templateArguments = NewArguments();
    auto resolving = NewVariable(L"field");
    auto unresolved = NewVariable(L"absent");
    templateArguments->PutValue(L"Replaced", Variant(2, VT_I4));
    // An empty template value must not wipe out the 1 that the arguments already hold.
    templateArguments->PutValue(L"Kept", Variant());
    templateArguments->PutValue(L"FromField", Variant(AsUnknown(resolving.Get())));
    // Neither the properties nor the variable itself supply a value here, so nothing may be taken
    // over, not even the variable.
    templateArguments->PutValue(L"NoValue", Variant(AsUnknown(unresolved.Get())));

    EXPECT_EQ(UpdateFromTemplateArg(arguments.Get(), GUID_NULL, nullptr, PropertiesOf(L"field", Variant(L"x")).Get(),
                                    templateArguments.Get()),
              S_OK);
    EXPECT_EQ(ValueOf(arguments.Get(), L"Kept").lVal, 1);
    EXPECT_EQ(ValueOf(arguments.Get(), L"Replaced").lVal, 2);
    EXPECT_STREQ(ValueOf(arguments.Get(), L"FromField").bstrVal, L"x");
    // Had the variable been copied unresolved, the type would be that of an object and not
    // VT_EMPTY.
    EXPECT_EQ(ValueOf(arguments.Get(), L"NoValue").vt, VT_EMPTY);
    // Having no template is a normal case with nothing to do, while having no arguments to write
    // to is an error.
    EXPECT_EQ(UpdateFromTemplateArg(arguments.Get(), GUID_NULL, nullptr, nullptr, nullptr), S_FALSE);
    EXPECT_EQ(UpdateFromTemplateArg(nullptr, GUID_NULL, nullptr, nullptr, templateArguments.Get()), E_INVALIDARG);
}

TEST(ConvertFunctionArgumentTest, ObjectsBecomeWhatTheirFormPersists)
{
    auto name = MakeFake<FakeName>();
    auto dataset = MakeFake<FakeDataset>();
    // The dataset hands out this name as its full name, which is what the conversion is expected
    // to put in its place.
    dataset->name = ComPtr<IName>(name.Get());
    ComPtr<IUnknown> node = MakeNode(1, L"n");
    auto xmlValue = Create<IUnknown>(CLSID_DoubleArray);
    auto array = Create<IArray>(CLSID_Array);
    array->Add(node.Get());
    array->Add(dataset.Get());

    ComPtr<IUnknown> out;
    // With 0 as the second argument the node passes through unchanged, the dataset gives way to
    // its name, and an array is converted element by element.
    EXPECT_EQ(ConvertFunctionArgument(node.Get(), 0, out.Put()), S_OK);
    EXPECT_EQ(out.Get(), node.Get());
    EXPECT_EQ(ConvertFunctionArgument(dataset.Get(), 0, out.Put()), S_OK);
    EXPECT_EQ(Identity(out.Get()), Identity(name.Get()));
    EXPECT_EQ(ConvertFunctionArgument(array.Get(), 0, out.Put()), S_OK);
    // The converted array must be a new object, so that the caller's array keeps its dataset.
    ASSERT_NE(Identity(out.Get()), Identity(array.Get()));
    // The order is kept: the node first, then the name in the place of the dataset.
    EXPECT_EQ(ObjectsOf(out.As<IArray>().Get()), (std::vector<IUnknown*>{node.Get(), Identity(name.Get())}));

    // With -1 the same node comes back inside a wrapper that still gives out the original object.
    EXPECT_EQ(ConvertFunctionArgument(node.Get(), -1, out.Put()), S_OK);
    ComPtr<IXMLPersistedObject> wrapper = out.As<IXMLPersistedObject>();
    ASSERT_TRUE(wrapper);
    ComPtr<IUnknown> carried;
    wrapper->get_Object(carried.Put());
    EXPECT_EQ(carried.Get(), node.Get());
    // The double array needs no wrapper under the same -1 and comes back as itself.
    EXPECT_EQ(ConvertFunctionArgument(xmlValue.Get(), -1, out.Put()), S_OK);
    EXPECT_EQ(out.Get(), xmlValue.Get());
    // A null object is a valid input. The output held the double array until now, so it must be
    // reset to null and not left as it was.
    EXPECT_EQ(ConvertFunctionArgument(nullptr, 0, out.Put()), S_OK);
    EXPECT_FALSE(out);
}

TEST(QueryVariablesTest, FindsEachVariableOnceThroughArgumentsArraysPropertySetsAndValues)
{
    auto first = NewVariable(L"first");
    auto second = NewVariable(L"second");
    auto third = NewVariable(L"third");
    auto chained = NewVariable(L"chained");
    // This variable can be found only by looking into the value of another variable.
    second->value = Variant(AsUnknown(chained.Get()));
    auto array = Create<IArray>(CLSID_Array);
    array->Add(AsUnknown(second.Get()));
    // The first variable also stands directly in the arguments, so it is met twice but may be
    // listed once.
    array->Add(AsUnknown(first.Get()));
    auto arguments = NewArguments();
    arguments->PutValue(L"Raster", Variant(AsUnknown(first.Get())));
    arguments->PutValue(L"Rasters", Variant(static_cast<IUnknown*>(array.Get())));
    arguments->PutValue(L"Properties", Variant(PropertiesOf(L"x", Variant(AsUnknown(third.Get()))).Get()));
    arguments->PutValue(L"Number", Variant(4, VT_I4));
    auto looping = NewVariable(L"loop");
    // A variable that is its own value must be listed once without the search running forever.
    looping->value = Variant(AsUnknown(looping.Get()));
    arguments->PutValue(L"Loop", Variant(AsUnknown(looping.Get())));

    auto variables = Create<IArray>(CLSID_Array);
    ASSERT_EQ(QueryVariables(arguments.As<IUnknown>().Get(), variables.Get()), S_OK);
    // The list follows the search depth first: chained comes right after second, whose value it
    // is, and before third, which sits in a later argument. The number adds nothing.
    EXPECT_EQ(ObjectsOf(variables.Get()), (std::vector<IUnknown*>{AsUnknown(first.Get()), AsUnknown(second.Get()),
                                                                  AsUnknown(chained.Get()), AsUnknown(third.Get()),
                                                                  AsUnknown(looping.Get())}));
    EXPECT_EQ(QueryVariables(arguments.As<IUnknown>().Get(), nullptr), E_INVALIDARG);
    // The variable holds a reference to itself until its value is cleared, and it would not be
    // freed with the cycle in place.
    looping->value.Clear();
}

TEST(GetObjectsTest, ListsTheObjectValuesInOrder)
{
    auto arguments = NewArguments();
    auto a = Create<IUnknown>(CLSID_DoubleArray);
    auto b = Create<IUnknown>(CLSID_LongArray);
    arguments->PutValue(L"A", Variant(a.Get()));
    arguments->PutValue(L"Number", Variant(1, VT_I4));
    // This value has an object type but a null pointer. It must be left out of the list just like
    // the number.
    arguments->PutValue(L"None", Variant(static_cast<IUnknown*>(nullptr)));
    arguments->PutValue(L"B", Variant(b.Get()));
    ComPtr<IArray> objects;
    ASSERT_EQ(GetObjects(static_cast<IRasterFunctionArguments*>(arguments.Get()), objects.Put()), S_OK);
    EXPECT_EQ(ObjectsOf(objects.Get()), (std::vector<IUnknown*>{a.Get(), b.Get()}));
    // The same object is read a second time as a property set, and both ways must give the same
    // list.
    ASSERT_EQ(GetObjects(arguments.As<IPropertySet>().Get(), objects.Put()), S_OK);
    EXPECT_EQ(ObjectsOf(objects.Get()), (std::vector<IUnknown*>{a.Get(), b.Get()}));
}

TEST(JsonArgumentValuesTest, ArraysBecomePlatformArraysOnlyWhenEveryElementFits)
{
    EXPECT_EQ((Elements<IDoubleArray, double>(ToDoubleArray(JsonArray(L"[1, 2.5]").Get()).Get())),
              (std::vector<double>{1, 2.5}));
    // One element that does not fit rejects the whole array; the 1 before the text is not returned
    // on its own.
    EXPECT_FALSE(ToDoubleArray(JsonArray(L"[1, \"a\"]").Get()));
    EXPECT_EQ((Elements<ILongArray, LONG>(ToLongArray(JsonArray(L"[1, -2]").Get()).Get())), (std::vector<LONG>{1, -2}));
    // A fraction is refused for a long array, not rounded or cut to 2.
    EXPECT_FALSE(ToLongArray(JsonArray(L"[1, 2.5]").Get()));
    // Numbers and flags have a text form and are accepted, with true written as True. An object
    // has none, so the array with {} below is refused.
    EXPECT_EQ(Texts(ToStringArray(JsonArray(L"[\"a\", 2, true]").Get()).Get()),
              (std::vector<std::wstring>{L"a", L"2", L"True"}));
    EXPECT_FALSE(ToStringArray(JsonArray(L"[\"a\", {}]").Get()));
    EXPECT_FALSE(ToDoubleArray(nullptr));
    EXPECT_TRUE(IsArrayDouble(JsonArray(L"[1, 2]").Get()));
    EXPECT_TRUE(IsArrayLong(JsonArray(L"[1, 2]").Get()));
    EXPECT_FALSE(IsArrayLong(JsonArray(L"[1, 2.5]").Get()));
    // An empty array has no element to show its kind, so it does not count as an array of doubles.
    EXPECT_FALSE(IsArrayDouble(JsonArray(L"[]").Get()));
}

TEST(JsonArgumentValuesTest, ColormapsAndStatisticsFromTheirArrayForms)
{
    // Each entry is an index followed by red, green and blue. Index 1 is not given, so the
    // colormap must fill that gap with 0.
    ComPtr<IRasterColormap> colormap = ToRasterColormap(JsonArray(L"[[0, 255, 0, 0], [2, 0, 0, 255]]").Get());
    ASSERT_TRUE(colormap);
    Variant colors;
    colormap->get_Colors(&colors);
    // The colours are copied into a vector while the array is locked; the pointer may not be used
    // once the lock is released.
    LONG* data = nullptr;
    SafeArrayAccessData(colors.parray, reinterpret_cast<void**>(&data));
    EXPECT_EQ(std::vector<LONG>(data, data + colors.parray->rgsabound[0].cElements),
              (std::vector<LONG>{static_cast<LONG>(0xFF0000FFu), 0, static_cast<LONG>(0xFFFF0000u)}));
    SafeArrayUnaccessData(colors.parray);
    // The cases are a negative index, a channel above 255, an entry with three numbers in place of
    // four, and a list without entries.
    for (const wchar_t* malformed : {L"[[-1, 0, 0, 0]]", L"[[0, 256, 0, 0]]", L"[[0, 1, 2]]", L"[]"})
        EXPECT_FALSE(ToRasterColormap(JsonArray(malformed).Get())) << malformed;

    // The two accepted forms, a list of four numbers and an object with named members, are mixed
    // in one array. The object form is the one read back below.
    ComPtr<IRasterStatisticsArray> statistics = ToRasterStatistics(
        JsonArray(L"[[0, 10, 4, 2], {\"min\": 1, \"max\": 9, \"mean\": 5, \"standardDeviation\": 3}]").Get());
    ASSERT_TRUE(statistics);
    ComPtr<IRasterStatistics> second;
    statistics->get_Element(1, second.Put());
    double mean = 0;
    second->get_Mean(&mean);
    EXPECT_EQ(mean, 5.0);
    // An object that gives only the minimum is refused, so no statistics come out with made-up
    // members.
    EXPECT_FALSE(ToRasterStatistics(JsonArray(L"[{\"min\": 1}]").Get()));
}

TEST(RasterKeyPropertiesHelperTest, TheDatasetSideReadsBandSetsAndMergesNamesOnce)
{
    auto bandZero = PropertiesOf(L"BandName", Variant(L"Red"));
    auto bands = Create<IArray>(CLSID_Array);
    bands->Add(bandZero.Get());
    auto properties = PropertiesOf(L"CloudCover", Variant(0.5));
    // The band sets are stored as one array under a reserved name, next to the ordinary properties
    // of the dataset.
    properties->SetProperty(RasterDB::c_name_BandProperties, Variant(static_cast<IUnknown*>(bands.Get())));

    ComPtr<IStringArray> names;
    ComPtr<IVariantArray> values;
    ASSERT_EQ(RasterKeyPropertiesHelper::GetAllProperties(properties.Get(), names.Put(), values.Put()), S_OK);
    // The array of band sets is itself a property but must not be listed as one.
    EXPECT_EQ(Texts(names.Get()), std::vector<std::wstring>{L"CloudCover"});
    ComPtr<IPropertySet> band;
    EXPECT_EQ(RasterKeyPropertiesHelper::GetBandProperties(properties.Get(), 0, band.Put()), S_OK);
    EXPECT_EQ(Identity(band.Get()), Identity(bandZero.Get()));
    // There is one band set, so index 1 lies just past the end. That is reported as S_FALSE, not
    // as an error.
    EXPECT_EQ(RasterKeyPropertiesHelper::GetBandProperties(properties.Get(), 1, band.Put()), S_FALSE);

    auto moreNames = Create<IStringArray>(CLSID_StrArray);
    auto moreValues = Create<IVariantArray>(CLSID_VarArray);
    // Differs from the name already listed only in letter case, so the merge must treat it as the
    // same property.
    moreNames->Add(L"cloudcover");
    moreValues->Add(Variant(0.9));
    moreNames->Add(L"SensorName");
    moreValues->Add(Variant(L"S"));
    ASSERT_EQ(RasterKeyPropertiesHelper::MergeProperties(moreNames.Get(), moreValues.Get(), names.Get(), values.Get()), S_OK);
    // The merge writes into the second pair of arrays: CloudCover keeps its spelling and its
    // place, and only the new name is appended.
    EXPECT_EQ(Texts(names.Get()), (std::vector<std::wstring>{L"CloudCover", L"SensorName"}));
}
