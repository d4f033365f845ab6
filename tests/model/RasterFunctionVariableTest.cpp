/*
 * Pins down how a raster function variable finds its value in a context object, and how its
 * stream, XML and JSON forms carry that value. Small builders make variables, string lists and
 * property sets, so that a test reads as one Resolve or one save and load, followed by checks on
 * the variable. FullVariable and ExpectFullVariable form a pair: what the first sets, the second
 * looks for after a round trip. Tests that make variables hold one another end by replacing a
 * value, because objects that count references to each other in a ring would never be freed.
 */
#include "model/RasterFunctionVariable.h"

#include "interfaces/dataset.h"
#include "interfaces/local.h"
#include "platform/framework/json/JsonUtil.h"
#include "runtime/ServerEntryPoints.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/SmallStack.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// The default argument puts an empty Variant, the state in which Resolve goes on to the aliases;
// any other value acts as a default that keeps them out of play. Aliases, description and the two
// flags stay as a new object has them.
ComPtr<IRasterFunctionVariable2> MadeVariable(const wchar_t* name, const Variant& value = Variant())
{
    auto variable = Create<IRasterFunctionVariable2>(CLSID_RasterFunctionVariable);
    variable->put_Name(name);
    variable->put_Value(value);
    return variable;
}

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns one. After a failed read the caller still gets a Variant and goes on.
Variant VariantOf(IRasterFunctionVariable* variable)
{
    Variant value;
    EXPECT_EQ(variable->get_Value(&value), S_OK);
    return value;
}

// A null BSTR stands for an empty string in COM, but building a std::wstring from a null pointer
// is undefined, hence the test before the conversion.
std::wstring NameOf(IRasterFunctionVariable* variable)
{
    BString name;
    variable->get_Name(&name);
    return static_cast<BSTR>(name) ? static_cast<BSTR>(name) : L"";
}

ComPtr<IStringArray> Strings(std::initializer_list<const wchar_t*> texts)
{
    auto strings = Create<IStringArray>(CLSID_StrArray);
    for (const wchar_t* text : texts)
        strings->Add(text);
    return strings;
}

// An empty list gives an empty set, which serves as a context where no name can be found.
ComPtr<IPropertySet> Properties(std::initializer_list<std::pair<const wchar_t*, Variant>> values)
{
    auto properties = Create<IPropertySet>(CLSID_PropertySet);
    for (const auto& [name, value] : values)
        properties->SetProperty(name, value);
    return properties;
}

// The type is given outright because the tests compare the type tag as well as lVal.
Variant Number(LONG value) { return Variant(value, VT_I4); }

// The tag says VT_DISPATCH although the pointer is null, so this is not the same as an empty
// Variant. Resolve has to go by the tag, not by the pointer, to tell the two apart.
Variant NullDispatch()
{
    Variant value;
    value.vt = VT_DISPATCH;
    value.pdispVal = nullptr;
    return value;
}


TEST(RasterFunctionVariable, ResolvesByNameThenAliasesAgainstEachKindOfContext)
{
    // The context is a function, so its object is made only when the row runs. The temporary it
    // returns lives until the Resolve call is over.
    struct Row {
        const char* sentence;
        Variant start;
        std::vector<const wchar_t*> aliases;
        std::function<ComPtr<IUnknown>()> context;
        HRESULT expected;
        Variant value;  // VT_EMPTY: the variable ends empty
    };
    // The set also holds alias2 with 9, while the row that uses it has no aliases: only a lookup
    // by the name x can give the expected 3.
    auto withX = [] { return Properties({{L"x", Number(3)}, {L"alias2", Number(9)}}).As<IUnknown>(); };
    // The second and third rows show what the start value decides. With 5 in place, the missing
    // name x leaves 5 and alias2 is not consulted; with nothing in place, "missing" is passed over
    // and alias2 gives 9. S_FALSE is expected only where the variable was empty and stays empty; a
    // default that is kept counts as S_OK.
    const Row rows[] = {
        {"a name present in a property set gives its value", Variant(), {}, withX, S_OK, Number(3)},
        {"a missing name keeps the default and leaves the aliases alone", Number(5), {L"alias2"},
         [] { return Properties({{L"alias2", Number(9)}}).As<IUnknown>(); }, S_OK, Number(5)},
        {"an empty variable takes the value of the first alias found", Variant(), {L"missing", L"alias2"},
         [] { return Properties({{L"alias2", Number(9)}}).As<IUnknown>(); }, S_OK, Number(9)},
        {"nothing found under the name or any alias", Variant(), {L"missing"},
         [] { return Properties({{L"other", Number(1)}}).As<IUnknown>(); }, S_FALSE, Variant()},
        {"a dispatch default, even a NULL one, stands as a value and leaves the aliases alone", NullDispatch(),
         {L"alias2"}, [] { return Properties({{L"alias2", Number(9)}}).As<IUnknown>(); }, S_OK, NullDispatch()},
        {"an arguments object is searched by its values", Variant(), {},
         [] {
             // Here the value is filed through PutValue and not as a property, so Resolve must
             // know both kinds of container.
             auto arguments = Create<IRasterFunctionArguments>(CLSID_ArithmeticFunctionArguments);
             arguments->PutValue(L"x", Number(4));
             return arguments.As<IUnknown>();
         },
         S_OK, Number(4)},
        {"a NULL context changes nothing", Number(2), {}, [] { return ComPtr<IUnknown>(); }, S_OK, Number(2)},
        {"an object of another kind changes nothing", Number(2), {},
         [] { return Create<IUnknown>(CLSID_Scalar); }, S_OK, Number(2)},
    };
    for (const Row& row : rows) {
        // The checks below are shared by all rows, so a failure message needs the sentence to tell
        // which row it came from.
        SCOPED_TRACE(row.sentence);
        auto variable = MadeVariable(L"x", row.start);
        // Rows without aliases leave the property untouched: they run with no list at all, not
        // with an empty one.
        if (row.aliases.size() > 0) {
            auto aliases = Create<IStringArray>(CLSID_StrArray);
            for (const wchar_t* alias : row.aliases)
                aliases->Add(alias);
            variable->putref_Aliases(aliases.Get());
        }
        EXPECT_EQ(variable->Resolve(row.context().Get()), row.expected);
        Variant value = VariantOf(variable.Get());
        // The tag is compared first because lVal is one member of a union and means something only
        // under VT_I4. For the empty and the null dispatch rows the tag is the whole check.
        EXPECT_EQ(value.vt, row.value.vt);
        if (row.value.vt == VT_I4) {
            EXPECT_EQ(value.lVal, row.value.lVal);
        }
    }
}

// A dataset name as context is not searched but stored whole, replacing even the default 1. The
// second half offers x = 3 to a variable already marked as resolved: Resolve answers S_OK and
// looks nothing up, so the value stays empty.
TEST(RasterFunctionVariable, DatasetNameContextBecomesTheValueAndResolvedVariablesStayPut)
{
    auto name = Create<IName>(CLSID_RasterDatasetName);
    auto variable = MadeVariable(L"anything", Number(1));
    EXPECT_EQ(variable->Resolve(name.Get()), S_OK);
    Variant value = VariantOf(variable.Get());
    // Stops the test on another type, since punkVal is read next and would then not be an object
    // pointer.
    ASSERT_EQ(value.vt, VT_UNKNOWN);
    // Object identity is compared because punkVal and name are pointers to different interfaces,
    // which may differ in address for one and the same object.
    EXPECT_TRUE(IsSameObject(value.punkVal, name.Get()));

    auto fixed = MadeVariable(L"x");
    EXPECT_EQ(fixed->put_Resolved(VARIANT_TRUE), S_OK);
    EXPECT_EQ(fixed->Resolve(Properties({{L"x", Number(3)}}).Get()), S_OK);
    EXPECT_EQ(VariantOf(fixed.Get()).vt, VT_EMPTY);
    VARIANT_BOOL resolved = 0;
    EXPECT_EQ(fixed->get_Resolved(&resolved), S_OK);
    EXPECT_EQ(resolved, VARIANT_TRUE);
}

TEST(RasterFunctionVariable, ResolvesNestedVariablesButNeverItself)
{
    // A property set mapping the name to the variable itself leaves the value alone.
    auto variable = MadeVariable(L"x", Number(5));
    // Finding itself is not an error: the result is S_OK and the default 5 survives. Taking the
    // value would make the variable hold itself.
    EXPECT_EQ(variable->Resolve(Properties({{L"x", Variant(variable.As<IUnknown>().Get())}}).Get()), S_OK);
    EXPECT_EQ(VariantOf(variable.Get()).lVal, 5);

    // A found variable is resolved in turn against the same context.
    auto inner = MadeVariable(L"y");
    auto outer = MadeVariable(L"x");
    auto context = Properties({{L"x", Variant(inner.As<IUnknown>().Get())}, {L"y", Number(8)}});
    // Trace: outer looks up x and finds inner; inner is then resolved with the same set, looks up
    // y and gets 8.
    EXPECT_EQ(outer->Resolve(context.Get()), S_OK);
    // Checked on inner itself and not through outer, which shows that the found variable is
    // resolved in place and not as a copy.
    EXPECT_EQ(VariantOf(inner.Get()).lVal, 8);

    // An array holding the variable itself and another one resolves only the other.
    auto other = MadeVariable(L"o");
    auto array = Create<IArray>(CLSID_Array);
    // From the put_Value below on, the variable holds the array and the array holds the variable.
    // Resolving the elements therefore has to skip the one that is already being resolved.
    array->Add(variable.As<IUnknown>().Get());
    array->Add(other.As<IUnknown>().Get());
    variable->put_Value(Variant(array.As<IUnknown>().Get()));
    // The set has no x, so the variable keeps its array as the default, and the work is done on
    // the elements: the one named o gets 6.
    EXPECT_EQ(variable->Resolve(Properties({{L"o", Number(6)}}).Get()), S_OK);
    EXPECT_EQ(VariantOf(other.Get()).lVal, 6);
    // The array is still the same object afterwards; only what its elements hold has changed.
    Variant held = VariantOf(variable.Get());
    EXPECT_TRUE(held.vt == VT_UNKNOWN && IsSameObject(held.punkVal, array.Get()));
    variable->put_Value(Variant());  // the array holds the variable: break the cycle
}

// The context knows neither a nor b, so each variable falls back on the value it holds, and the
// walk would go a, b, a and so on. The check accepts any failure code; what matters is that the
// call returns.
TEST(RasterFunctionVariable, CycleOfVariablesFailsInsteadOfRecursingWithoutEnd)
{
    auto first = MadeVariable(L"a");
    auto second = MadeVariable(L"b", Variant(first.As<IUnknown>().Get()));
    first->put_Value(Variant(second.As<IUnknown>().Get()));
    EXPECT_TRUE(FAILED(first->Resolve(Properties({{L"other", Number(1)}}).Get())));
    // Still usable afterwards, and the cycle is broken so both are freed.
    first->put_Value(Number(1));
    // The empty set offers nothing for a, so S_OK comes from the default 1. It also shows that the
    // failed call left no mark on the variable that would stop a later Resolve.
    EXPECT_EQ(first->Resolve(Properties({}).Get()), S_OK);
}

// Two variables holding each other as an argument of a function and of its template: every
// persisted form answers a failure, the JSON forms as the stream and XML forms do, also on a
// worker thread's stack.
TEST(RasterFunctionVariable, ACycleOfVariablesHeldAsAnArgumentFailsEveryForm)
{
    auto first = CreateByProgID<IRasterFunctionVariable>(L"RasterFunctionVariable");
    auto second = CreateByProgID<IRasterFunctionVariable>(L"RasterFunctionVariable");
    first->put_Name(L"a");
    second->put_Name(L"b");
    // These two puts close the ring. Anything that writes the arguments reaches a, then b, then a
    // again, and has to notice the return by itself.
    first->put_Value(Variant(IdentityOf(second).Get()));
    second->put_Value(Variant(IdentityOf(first).Get()));
    auto arguments = CreateByProgID<IRasterFunctionArguments2>(L"ArithmeticFunctionArguments");
    ASSERT_EQ(S_OK, arguments->PutValue(L"Raster", Variant(IdentityOf(first).Get())));
    auto functionTemplate = CreateByProgID<IRasterFunctionTemplate>(L"RasterFunctionTemplate");
    ASSERT_EQ(S_OK, functionTemplate->putref_Function(CreateByProgID<IRasterFunction>(L"ArithmeticFunction").Get()));
    ASSERT_EQ(S_OK, functionTemplate->putref_Arguments(IdentityOf(arguments).Get()));

    // Each write is kept as a function so that it runs on the small stack and not while the table
    // is built. The lambdas capture by reference, which holds because the objects outlive the call
    // that runs them.
    struct Case {
        const char* form;
        std::function<HRESULT()> write;
    };
    const Case cases[] = {
        {"the arguments' stream", [&] { return SaveObject(arguments.Get(), StreamOf({}).Get(), FALSE); }},
        {"the template's XML", [&] {
             BString xml;
             return SaveAsXmlString(functionTemplate.Get(), L"Value", &xml);
         }},
        {"the arguments' JSON", [&] {
             ComPtr<IJSONObject> json;
             return arguments->ToJSON(json.Put());
         }},
        {"the template's JSON", [&] {
             ComPtr<IJSONObject> json;
             return functionTemplate.As<IRasterFunctionTemplate3>()->ToJSON(json.Put());
         }},
    };
    // On a worker thread's stack, where a recursion would end long before the main thread's.
    RunOnSmallStack([&] {
        // The code is compared exactly, not just as a failure: all four forms must agree on
        // E_FAIL.
        for (const Case& c : cases)
            EXPECT_EQ(E_FAIL, c.write()) << c.form;
        // Called inside the lambda because the converter belongs to the thread that wrote the
        // JSON; a call after RunOnSmallStack would act on the calling thread instead.
        DllCanUnloadNow();  // drops the thread's JSON converter
    });
    first->put_Value(Variant());  // breaks the cycle
}

// The codes are not uniform: a null out pointer gives E_PENDING for the name but E_POINTER for the
// other getters, and a null alias list gives E_INVALIDARG. Folding these checks into one shared
// helper would change results.
TEST(RasterFunctionVariable, AccessorsAnswerTheirOwnCodes)
{
    auto variable = MadeVariable(L"v");
    EXPECT_EQ(variable->get_Name(nullptr), E_PENDING);
    EXPECT_EQ(variable->get_Description(nullptr), E_POINTER);
    EXPECT_EQ(variable->get_Aliases(nullptr), E_POINTER);
    EXPECT_EQ(variable->get_IsDataset(nullptr), E_POINTER);
    EXPECT_EQ(variable->get_Resolved(nullptr), E_POINTER);
    EXPECT_EQ(variable->putref_Aliases(nullptr), E_INVALIDARG);

    auto aliases = Strings({L"a"});
    EXPECT_EQ(variable->putref_Aliases(aliases.Get()), S_OK);
    // Setting the list that is already held must work like the first time.
    EXPECT_EQ(variable->putref_Aliases(aliases.Get()), S_OK);
    ComPtr<IStringArray> held;
    EXPECT_EQ(variable->get_Aliases(held.Put()), S_OK);
    // Equal pointers prove that the variable hands out the very list it was given, not a copy, so
    // later changes to that list are seen through the variable.
    EXPECT_EQ(held.Get(), aliases.Get());
}

// A variable with every persisted field set.
ComPtr<IRasterFunctionVariable2> FullVariable()
{
    // 2.5 has an exact binary form, so the tests may compare it with == after a round trip.
    auto variable = MadeVariable(L"Elevation", Variant(2.5));
    variable->put_Description(L"metres");
    variable->put_IsDataset(VARIANT_TRUE);
    // The temporary list is gone at the end of this statement; the variable's own reference keeps
    // it alive.
    variable->putref_Aliases(Strings({L"dem", L"height"}).Get());
    return variable;
}

// Returns void so that ASSERT can stop before a missing alias list is used. Of the aliases only
// the count is checked, not the texts.
void ExpectFullVariable(IRasterFunctionVariable2* variable)
{
    EXPECT_EQ(NameOf(variable), L"Elevation");
    Variant value = VariantOf(variable);
    EXPECT_TRUE(value.vt == VT_R8 && value.dblVal == 2.5);
    BString description;
    variable->get_Description(&description);
    EXPECT_STREQ(description, L"metres");
    VARIANT_BOOL isDataset = 0;
    variable->get_IsDataset(&isDataset);
    EXPECT_EQ(isDataset, VARIANT_TRUE);
    ComPtr<IStringArray> aliases;
    variable->get_Aliases(aliases.Put());
    LONG count = 0;
    ASSERT_TRUE(aliases);
    aliases->get_Count(&count);
    EXPECT_EQ(count, 2);
}

TEST(RasterFunctionVariable, StreamFormReadsBackAndRefusesOtherVersions)
{
    auto variable = FullVariable();
    // Covers the whole record at once; the next line then checks that data cut short is refused.
    ExpectFullVariable(RoundTripAs<IRasterFunctionVariable2>(variable.Get()).Get());
    ExpectTruncatedDataFails(variable.Get());

    // Documents 4 and later hold version 2; one before version 4 cannot hold a variable and
    // gets nothing written.
    for (auto document : {toviGravonVersion4, toviGravonVersion5, toviGravonVersion6, toviGravonVersion7}) {
        // The document version is set on the stream before Save, because the variable reads it
        // there to decide what it may write.
        auto stream = StreamOf({});
        stream->put_DocumentVersion(document);
        ASSERT_EQ(variable.As<IPersistStream>()->Save(stream.Get(), FALSE), S_OK);
        // The record starts with the version as a short, low byte first, so its first byte alone
        // tells the version.
        EXPECT_EQ(ContentOf(stream.Get())[0], 2) << document;
    }
    auto old = StreamOf({});
    old->put_DocumentVersion(toviGravonVersion3);
    EXPECT_EQ(variable.As<IPersistStream>()->Save(old.Get(), FALSE), E_FAIL);
    // The refusal has to come before the first byte is written, or the document would be left with
    // a piece of a record.
    EXPECT_TRUE(ContentOf(old.Get()).empty());

    // Version 1 holds the name only: the other fields stay as they were.
    auto target = FullVariable();
    // Built by hand, as Save writes version 2. The target starts out full, so finding 2.5 after
    // the load shows that an old record does not reset the fields it lacks.
    auto first = StreamOf(Bytes().Add(short{1}).AddText(L"renamed").Get());
    EXPECT_EQ(target.As<IPersistStream>()->Load(first.Get()), S_OK);
    EXPECT_EQ(NameOf(target.Get()), L"renamed");
    EXPECT_EQ(VariantOf(target.Get()).dblVal, 2.5);

    // Version 3 is higher than what Save writes, so the layout after it is unknown and the reader
    // must refuse, even though a name follows that it could read.
    EXPECT_EQ(LoadData(CLSID_RasterFunctionVariable, Bytes().Add(short{3}).AddText(L"x").Get()), E_FAIL);
}

std::wstring VariableXmlOf(IUnknown* object)
{
    BString xml;
    EXPECT_EQ(SaveAsXmlString(object, L"Value", &xml), S_OK);
    return static_cast<BSTR>(xml);
}

TEST(RasterFunctionVariable, XmlFormReadsBackAndTakesAnEmptyTextForNoValue)
{
    auto variable = FullVariable();
    ExpectFullVariable(XmlRoundTrip(variable.Get()).As<IRasterFunctionVariable2>().Get());

    // An object value is written in its own XML form.
    auto scalar = Create<IScalar>(CLSID_Scalar);
    scalar->put_Value(Number(7));
    auto holder = MadeVariable(L"s", Variant(scalar.As<IUnknown>().Get()));
    Variant read = VariantOf(XmlRoundTrip(holder.Get()).As<IRasterFunctionVariable>().Get());
    ASSERT_EQ(read.vt, VT_UNKNOWN);
    Variant boxed;
    // Guards the next line, which calls through the queried pointer without a check of its own.
    ASSERT_TRUE(QueryTo<IScalar>(read.punkVal));
    QueryTo<IScalar>(read.punkVal)->get_Value(&boxed);
    EXPECT_EQ(boxed.lVal, 7);

    // The copy differs from the original here, so it is read without the record comparison.
    auto empty = MadeVariable(L"e", Variant(L""));
    ComPtr<IUnknown> copy;
    ASSERT_EQ(ReadXmlDocument(VariableXmlOf(empty.Get()).c_str(), &copy), S_OK);
    EXPECT_EQ(NameOf(copy.As<IRasterFunctionVariable>().Get()), L"e");
    EXPECT_EQ(VariantOf(copy.As<IRasterFunctionVariable>().Get()).vt, VT_EMPTY);

    // An element that does not read as its type fails the read.
    std::wstring broken = VariableXmlOf(empty.Get());
    // Searching with the closing tag finds the flag's own text and no other "false" in the
    // document.
    const size_t flag = broken.find(L"false</IsDataset>");
    ASSERT_NE(flag, std::wstring::npos);
    // Replaces just the 5 letters of "false". The XML stays well formed, so the failure can only
    // come from reading the flag.
    broken.replace(flag, 5, L"maybe");
    EXPECT_TRUE(FAILED(ReadXmlDocument(broken.c_str(), &copy)));
}

class RasterFunctionVariableJson : public testing::Test {
protected:
    // Runs after each test of the fixture, also when an ASSERT ended it early.
    void TearDown() override { DllCanUnloadNow(); }  // drops the thread's JSON converter

    static ComPtr<IJSONObjectEx> JsonOf(IRasterFunctionVariable* variable)
    {
        auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
        EXPECT_EQ(QueryTo<IJSONRasterSerialize>(variable)->SerializeJSONObject(json.Get()), S_OK);
        return json;
    }
};

TEST_F(RasterFunctionVariableJson, PlainVariableWritesOnlyNameAndDatasetFlag)
{
    auto json = JsonOf(MadeVariable(L"v").Get());
    BString text;
    json->ToJSONString(nullptr, &text);
    // The whole text is compared, which fixes the order of the members and shows that an empty
    // value, description or alias list is left out, not written as null.
    EXPECT_STREQ(text, L"{\"name\":\"v\",\"isDataset\":false}");
}

TEST_F(RasterFunctionVariableJson, AValueJsonCannotHoldFailsTheWriteInsteadOfBeingDropped)
{
    auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
    auto variable = MadeVariable(L"v", Variant(std::numeric_limits<double>::quiet_NaN()));
    // JSON has no notation for NaN, and dropping the member would read back as a variable without
    // a value.
    EXPECT_EQ(QueryTo<IJSONRasterSerialize>(variable.Get())->SerializeJSONObject(json.Get()), E_INVALIDARG);
    BString text;
    json->ToJSONString(nullptr, &text);
    // The name goes in before the value and isDataset after it. A failed write thus leaves the
    // object partly filled, and a caller must go by the result code, not by the content.
    EXPECT_STREQ(text, L"{\"name\":\"v\"}");  // the write stops at the member that failed
}

TEST_F(RasterFunctionVariableJson, ValuesReadBackAsPlainValuesOrObjects)
{
    auto variable = FullVariable();
    auto copy = MadeVariable(L"");
    ASSERT_EQ(copy.As<IJSONRasterSerialize>()->DeserializeJSONObject(JsonOf(variable.Get()).Get()), S_OK);
    EXPECT_EQ(NameOf(copy.Get()), L"Elevation");
    EXPECT_EQ(VariantOf(copy.Get()).dblVal, 2.5);
    ComPtr<IStringArray> aliases;
    copy->get_Aliases(aliases.Put());
    EXPECT_FALSE(aliases);  // the JSON form carries no aliases

    // The inner variable is a temporary; from here on only the outer one's value keeps it alive.
    auto holder = MadeVariable(L"outer", Variant(MadeVariable(L"inner").As<IUnknown>().Get()));
    auto read = MadeVariable(L"");
    ASSERT_EQ(read.As<IJSONRasterSerialize>()->DeserializeJSONObject(JsonOf(holder.Get()).Get()), S_OK);
    Variant value = VariantOf(read.Get());
    ASSERT_EQ(value.vt, VT_UNKNOWN);
    // The value must come back as a variable again, with its name, and not as a plain set of JSON
    // members.
    auto inner = QueryTo<IRasterFunctionVariable>(value.punkVal);
    ASSERT_TRUE(inner);
    EXPECT_EQ(NameOf(inner.Get()), L"inner");
}

}  // namespace
