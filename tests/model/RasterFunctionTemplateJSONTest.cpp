// The template's JSON forms: the full form written and read back, and the compact form that
// clients write by hand, with functions found by short name or as registered templates.
#include "model/RasterFunctionTemplate.h"

#include "interfaces/local.h"
#include "interfaces/model.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XMLTypeMapper.h"
#include "runtime/ServerEntryPoints.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/JsonTestObjects.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ComPtr<IJSONObject> Parse(const wchar_t* text)
{
    auto json = Create<IJSONObject>(CLSID_JSONObject);
    EXPECT_EQ(S_OK, json->Parse(text)) << std::wstring(text);
    return json;
}

std::wstring JsonTextOf(IJSONObject* json)
{
    // The text is copied into a std::wstring, and a null BSTR becomes an empty string.
    BString text;
    EXPECT_EQ(S_OK, json->ToJSONString(nullptr, &text));
    return text ? std::wstring(text) : std::wstring();
}

// Names come back in index order, so comparing the result with a list checks the order of the
// members as well as their presence.
std::vector<std::wstring> MemberNames(IJSONObject* json)
{
    LONG count = 0;
    json->get_Count(&count);
    std::vector<std::wstring> names;
    for (LONG i = 0; i < count; ++i) {
        BString name;
        Variant value;
        json->GetMember(i, &name, &value);
        names.emplace_back(name);
    }
    return names;
}

template <class Get>
std::wstring Text(Get get)
{
    // The getter is passed in as a callable that fills a BSTR, so one helper serves every text
    // property; a getter that leaves null reads as an empty string.
    BString text;
    EXPECT_EQ(S_OK, get(&text));
    return text ? std::wstring(text) : std::wstring();
}

CLSID ClassOf(IUnknown* object)
{
    // Stays CLSID_NULL for an object without IPersist, so a comparison with a real class fails
    // instead of crashing.
    CLSID clsid = CLSID_NULL;
    if (ComPtr<IPersist> persist = QueryTo<IPersist>(object))
        persist->GetClassID(&clsid);
    return clsid;
}

// Failures are not reported: without readable arguments, or without a value under the name, the
// result is an empty Variant. Callers therefore check vt or the value itself.
Variant ArgumentOf(IRasterFunctionTemplate* functionTemplate, LPCWSTR name)
{
    ComPtr<IUnknown> arguments;
    functionTemplate->get_Arguments(arguments.Put());
    Variant value;
    if (ComPtr<IRasterFunctionArguments> typed = arguments.As<IRasterFunctionArguments>())
        typed->GetValue(name, &value);
    return value;
}

// Anything that is not an object with the variable interface gives the marker text "(no
// variable)", which matches none of the names used in these tests.
std::wstring VariableNameOf(const Variant& value)
{
    ComPtr<IRasterFunctionVariable> variable =
        QueryTo<IRasterFunctionVariable>(value.vt == VT_UNKNOWN ? value.punkVal : nullptr);
    if (!variable)
        return L"(no variable)";
    return Text([&](BSTR* t) { return variable->get_Name(t); });
}

ComPtr<IRasterFunctionVariable> NamedVariable(LPCWSTR name)
{
    auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    variable->put_Name(name);
    return variable;
}

// The function is created from its class alone; whatever arguments are given are attached as they
// are, which lets a test pass an object that is no real arguments class.
ComPtr<IRasterFunctionTemplate5> JsonTemplate(REFCLSID functionClsid, IUnknown* arguments)
{
    auto made = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    made->putref_Function(Create<IRasterFunction>(functionClsid).Get());
    made->putref_Arguments(arguments);
    return made;
}

// A template of the arithmetic function over the variables A and B.
ComPtr<IRasterFunctionTemplate5> SumOfVariables(
    toviRasterFunctionTemplateType type = toviRasterFunctionTemplateTypeDefault)
{
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    arguments->putref_Raster(NamedVariable(L"A").Get());
    arguments->putref_Raster2(NamedVariable(L"B").Get());
    // The operation is minus whatever the helper's name suggests, and the round trip test expects
    // exactly this value back.
    arguments->put_Operation(toviRasterArithmeticMinus);
    auto made = JsonTemplate(CLSID_ArithmeticFunction, arguments.Get());
    made->put_Type(type);
    return made;
}

// A short name whose XML type makes an object that is no raster function.
[[maybe_unused]] const bool g_probeRegistered = (TOVIRegisterXmlType(L"ProbeFakeFunction", CLSID_RasterInfo), true);

// Gives each test an empty template to read into and the JSON type mapper that resolves short
// names. Tests that need several templates create their own and share the mapper.
class RasterFunctionTemplateJSONTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_template = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
        m_mapper = Create<IRasterJSONTypeMapper>(CLSID_RasterJSONTypeMapper);
        ASSERT_TRUE(m_template && m_mapper);
    }
    // The thread's mapper is a singleton: it goes with the last reference and the unload check.
    void TearDown() override
    {
        // Clear comes first, while the mapper is still held, so that names registered by one test
        // do not reach the next; the reference is then dropped before the unload check.
        m_mapper->Clear();
        m_mapper = nullptr;
        DllCanUnloadNow();
    }

    // The returned pointer is borrowed: the reference taken by As ends on return, and m_mapper is
    // what keeps the object alive. It must not be used after TearDown.
    IRasterFunctionTemplateMapper* Mapper() { return m_mapper.As<IRasterFunctionTemplateMapper>().Get(); }
    // The parsed JSON is gone after the call. Tests that look at what reading did to the JSON
    // parse it themselves and keep it.
    HRESULT ReadCompact(const wchar_t* text) { return m_template->FromJSON(Parse(text).Get(), Mapper()); }

    ComPtr<IRasterFunctionTemplate5> m_template;
    ComPtr<IRasterJSONTypeMapper> m_mapper;
};

TEST_F(RasterFunctionTemplateJSONTest, ANewTemplateWritesItsNameDescriptionAndTypeOnly)
{
    ComPtr<IJSONObject> json;
    ASSERT_EQ(S_OK, m_template->ToJSON(json.Put()));
    // Help, tag and the other optional fields are left out while unset, whereas name and
    // description are written even though nothing has set them.
    EXPECT_EQ((std::vector<std::wstring>{L"name", L"description", L"functionType"}), MemberNames(json.Get()));

    m_template->put_Help(L"how to");
    m_template->put_TagFieldName(L"tag");
    ASSERT_EQ(S_OK, m_template->ToJSON(json.Put()));
    // The new members have fixed places: help goes between description and functionType, and tag
    // follows functionType.
    EXPECT_EQ((std::vector<std::wstring>{L"name", L"description", L"help", L"functionType", L"tag"}),
              MemberNames(json.Get()));
    EXPECT_EQ(E_POINTER, m_template->ToJSON(nullptr));
}

TEST_F(RasterFunctionTemplateJSONTest, ANestedObjectThatCannotBeWrittenFailsTheWholeJSON)
{
    // Arguments that cannot write themselves, held by the template or by a template it holds.
    auto failing = JsonTestItem::Make(1);
    // Makes the item answer E_ACCESSDENIED when asked to write itself, a code distinct enough to
    // show that the caller gets the original error and not a general one.
    JsonTestItem::From(failing.Get())->writeFailure = E_ACCESSDENIED;
    auto holding = JsonTemplate(CLSID_IdentityFunction, failing.Get());
    auto nesting = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    // A template can itself serve as a raster function, so the failing arguments sit one level
    // deeper here and the error has to pass through both templates.
    nesting->putref_Function(QueryTo<IRasterFunction>(holding.Get()).Get());
    for (IRasterFunctionTemplate5* written : {holding.Get(), nesting.Get()}) {
        ComPtr<IJSONObject> json;
        EXPECT_EQ(E_ACCESSDENIED, written->ToJSON(json.Put()));
        // No partly written object is handed out on failure.
        EXPECT_FALSE(json);
        auto filled = Create<IJSONObjectEx>(CLSID_JSONObject);
        // The second way to write fills an object supplied by the caller, and must report the same
        // error; what that object holds afterwards is not checked.
        EXPECT_EQ(E_ACCESSDENIED, QueryTo<IJSONObjectSerialize>(written)->SerializeJSONObject(filled.Get()));
    }
}

TEST_F(RasterFunctionTemplateJSONTest, TheFullFormRoundTripsEveryFieldAndTheFunctionChain)
{
    // Every field gets a value of its own, so a field that is lost or read into another one shows
    // up in the comparisons below.
    auto source = SumOfVariables(toviRasterFunctionTemplateType(2));
    QueryTo<IRasterFunction>(source.Get())->put_Name(L"Difference");
    QueryTo<IRasterFunction>(source.Get())->put_Description(L"A minus B");
    source->put_Help(L"help text");
    source->put_Thumbnail(Variant(L"thumb"));
    source->put_DefinitionExpression(L"x > 1");
    source->put_GroupFieldName(L"group");
    source->put_TagFieldName(L"tag");
    source->put_ThumbnailEx(L"base64");
    auto aliases = Create<IStringArray>(CLSID_StrArray);
    aliases->Add(BString(L"first"));
    aliases->Add(BString(L"second"));
    // The aliases belong to the template itself, which also answers to the variable interface;
    // they are not those of the variables A and B.
    QueryTo<IRasterFunctionVariable>(source.Get())->putref_Aliases(aliases.Get());

    ComPtr<IJSONObject> json;
    ASSERT_EQ(S_OK, source->ToJSON(json.Put()));
    // Read back from text, as a client receives it.
    auto received = Parse(JsonTextOf(json.Get()).c_str());
    // No mapper is passed: the full form names its function by type, so no short name has to be
    // looked up.
    ASSERT_EQ(S_OK, m_template->FromJSON(received.Get(), nullptr)) << JsonTextOf(json.Get());

    // The lambda is called on the spot, so function holds the ComPtr it returns and not the
    // lambda.
    auto function = [&] {
        ComPtr<IRasterFunction> f;
        m_template->get_Function(f.Put());
        return f;
    }();
    EXPECT_EQ(CLSID_ArithmeticFunction, ClassOf(function.Get()));
    // The arguments come back as variable objects and not as plain texts; otherwise the helper
    // would return its marker text.
    EXPECT_EQ(L"A", VariableNameOf(ArgumentOf(m_template.Get(), L"Raster")));
    EXPECT_EQ(L"B", VariableNameOf(ArgumentOf(m_template.Get(), L"Raster2")));
    EXPECT_EQ(toviRasterArithmeticMinus, ArgumentOf(m_template.Get(), L"Operation").lVal);

    EXPECT_EQ(L"Difference", Text([&](BSTR* t) { return QueryTo<IRasterFunction>(m_template.Get())->get_Name(t); }));
    EXPECT_EQ(L"A minus B",
              Text([&](BSTR* t) { return QueryTo<IRasterFunction>(m_template.Get())->get_Description(t); }));
    EXPECT_EQ(L"help text", Text([&](BSTR* t) { return m_template->get_Help(t); }));
    EXPECT_EQ(L"x > 1", Text([&](BSTR* t) { return m_template->get_DefinitionExpression(t); }));
    EXPECT_EQ(L"group", Text([&](BSTR* t) { return m_template->get_GroupFieldName(t); }));
    EXPECT_EQ(L"tag", Text([&](BSTR* t) { return m_template->get_TagFieldName(t); }));
    EXPECT_EQ(L"base64", Text([&](BSTR* t) { return m_template->get_ThumbnailEx(t); }));
    toviRasterFunctionTemplateType type = toviRasterFunctionTemplateTypeDefault;
    m_template->get_Type(&type);
    EXPECT_EQ(2, type);
    Variant thumbnail;
    m_template->get_Thumbnail(&thumbnail);
    // Asserted before the text is compared, because bstrVal has a meaning only when the Variant
    // holds a BSTR.
    ASSERT_EQ(VT_BSTR, thumbnail.vt);
    EXPECT_STREQ(L"thumb", thumbnail.bstrVal);
    ComPtr<IStringArray> readAliases;
    QueryTo<IRasterFunctionVariable>(m_template.Get())->get_Aliases(readAliases.Put());
    ASSERT_TRUE(readAliases);
    LONG count = 0;
    readAliases->get_Count(&count);
    // Also an assertion, since element 1 is read next and exists only if both aliases came back.
    ASSERT_EQ(2, count);
    BString second;
    readAliases->get_Element(1, &second);
    EXPECT_STREQ(L"second", second);

    // A full form without aliases leaves the template with none.
    ASSERT_EQ(S_OK, m_template->FromJSON(Parse(LR"({"function": {"type": "ResampleFunction"}, "name": "n"})").Get(),
                                         nullptr));
    // This template still held the two aliases of the first read, so a null array shows that
    // reading replaces them and does not just add to what is there.
    QueryTo<IRasterFunctionVariable>(m_template.Get())->get_Aliases(readAliases.Put());
    EXPECT_FALSE(readAliases);
}

TEST_F(RasterFunctionTemplateJSONTest, AFullFormWhoseFunctionCannotBeMadeFailsAndChangesNothing)
{
    // Each text below carries a help of "lost". If a failing read stored any help before it
    // noticed the bad function, this value would be overwritten.
    m_template->put_Help(L"kept");
    const wchar_t* cases[] = {
        LR"({"name": "n", "help": "lost"})",                                     // neither form
        LR"({"function": {"type": "NoSuchFunction"}, "help": "lost"})",          // unknown type
        LR"({"function": {"type": ""}, "help": "lost"})",                        // no type
        LR"({"function": {"type": "RasterFunctionTemplate", "function": 5}, "help": "lost"})",
        LR"({"rasterFunction": "", "help": "lost"})",                            // empty short name
    };
    // Each text goes through both entry points, FromJSON with a mapper and DeserializeJSONObject
    // without one, and is parsed anew for each so that neither sees changes made by the other. The
    // template is shared by all cases, so one stray write would also show in the cases after it.
    for (const wchar_t* text : cases) {
        EXPECT_TRUE(FAILED(m_template->FromJSON(Parse(text).Get(), Mapper()))) << std::wstring(text);
        EXPECT_TRUE(FAILED(QueryTo<IJSONObjectSerialize>(m_template.Get())
                               ->DeserializeJSONObject(Parse(text).As<IJSONObjectEx>().Get())))
            << std::wstring(text);
        EXPECT_EQ(L"kept", Text([&](BSTR* t) { return m_template->get_Help(t); })) << std::wstring(text);
    }
    // A null JSON object has a fixed error code, while the malformed texts above need only fail in
    // some way.
    EXPECT_EQ(E_INVALIDARG, m_template->FromJSON(nullptr, Mapper()));
}

TEST_F(RasterFunctionTemplateJSONTest, TheCompactFormFindsTheFunctionByItsShortName)
{
    // The short name stands for the type name without its ending: "Arithmetic" finds
    // ArithmeticFunction. The arguments then go into the arguments class of that function, not
    // into the general template arguments.
    auto json = Parse(LR"({"rasterFunction": "Arithmetic", "outputPixelType": "F32",
                           "rasterFunctionArguments": {"Raster": {"type": "RasterFunctionVariable", "name": "A"},
                                                       "Raster2": {"type": "RasterFunctionVariable", "name": "B"},
                                                       "Operation": 3},
                           "tag": "T", "group": "G", "definition": "D"})");
    ASSERT_EQ(S_OK, m_template->FromJSON(json.Get(), Mapper()));

    ComPtr<IRasterFunction> function;
    m_template->get_Function(function.Put());
    EXPECT_EQ(CLSID_ArithmeticFunction, ClassOf(function.Get()));
    rstPixelType pixelType = PT_UNKNOWN;
    // The pixel type is asked of the function and not of the template, because outputPixelType is
    // applied to the function that was made: "F32" arrives as PT_FLOAT.
    function->get_PixelType(&pixelType);
    EXPECT_EQ(PT_FLOAT, pixelType);
    ComPtr<IUnknown> arguments;
    m_template->get_Arguments(arguments.Put());
    EXPECT_EQ(CLSID_ArithmeticFunctionArguments, ClassOf(arguments.Get()));
    EXPECT_EQ(L"A", VariableNameOf(ArgumentOf(m_template.Get(), L"Raster")));
    EXPECT_EQ(L"B", VariableNameOf(ArgumentOf(m_template.Get(), L"Raster2")));
    EXPECT_EQ(3, ArgumentOf(m_template.Get(), L"Operation").lVal);
    EXPECT_EQ(L"T", Text([&](BSTR* t) { return m_template->get_TagFieldName(t); }));
    EXPECT_EQ(L"G", Text([&](BSTR* t) { return m_template->get_GroupFieldName(t); }));
    EXPECT_EQ(L"D", Text([&](BSTR* t) { return m_template->get_DefinitionExpression(t); }));
    // The arithmetic function is no template: nothing marks its raster member.
    ComPtr<IJSONObject> argumentsJson;
    json->GetObject(L"rasterFunctionArguments", argumentsJson.Put(), nullptr);
    // Starts as true, so the check below passes only if Exists really writes false.
    VARIANT_BOOL marked = VARIANT_TRUE;
    argumentsJson->Exists(RasterFunctionTemplate::c_RasterVariableName, &marked);
    EXPECT_FALSE(marked);
}

TEST_F(RasterFunctionTemplateJSONTest, TemplatePropertiesThatAskForItBlockUntrustedModulesInTheArguments)
{
    struct Case {
        const wchar_t* property;  // the BlockUntrustedModules property, or NULL for none
        bool blocked;
    };
    // Both texts "true" and "1" turn blocking on. The last row sets an empty property set, which
    // must behave like "false".
    const Case cases[] = {{L"true", true}, {L"1", true}, {L"false", false}, {nullptr, false}};
    for (const Case& c : cases) {
        auto functionTemplate = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
        auto properties = Create<IPropertySet>(CLSID_PropertySet);
        if (c.property)
            properties->SetProperty(L"BlockUntrustedModules", Variant(c.property));
        // The properties have to be in place before FromJSON, which takes the setting from them
        // while it builds the arguments.
        functionTemplate->putref_Properties(properties.Get());
        // The second text has no arguments at all, yet the setting must still reach the arguments
        // object made for the function.
        for (const wchar_t* json : {LR"({"rasterFunction": "Arithmetic", "rasterFunctionArguments": {"Operation": 1}})",
                                    LR"({"rasterFunction": "Arithmetic"})"}) {
            ASSERT_EQ(S_OK, functionTemplate->FromJSON(Parse(json).Get(), Mapper())) << std::wstring(json);
            const Variant block = ArgumentOf(functionTemplate.Get(), L"BlockUntrustedModules");
            // A missing value counts as not blocked, just as a stored false does, so the rows that
            // expect false accept either.
            EXPECT_EQ(c.blocked, block.vt == VT_BOOL && block.boolVal) << (c.property ? c.property : L"none");
        }
    }
}

TEST_F(RasterFunctionTemplateJSONTest, AFunctionWithoutArgumentsClassTakesItsRasterInputAsTheRasterValue)
{
    struct Case {
        const wchar_t* json;
        const wchar_t* argument;  // the argument of the template arguments that holds the input
        const wchar_t* text;      // its text, or NULL for a variable named variable
        const wchar_t* variable;
    };
    // Where the input ends up depends on whether arguments are given. Without them, variableName
    // is the name it is stored under: "Input" holds "$$", and with no variableName the name is
    // $$RasterValue. With them, variableName selects the member to read, and the value is stored
    // under $$RasterValue: in the fourth row "In" is read, giving Y, and the "other" under Raster
    // is passed over. The last row shows that a Rasters member is accepted when there is no
    // Raster.
    const Case cases[] = {
        {LR"({"rasterFunction": "Identity"})", L"$$RasterValue", L"$$", nullptr},
        {LR"({"rasterFunction": "Identity", "variableName": "Input"})", L"Input", L"$$", nullptr},
        {LR"({"rasterFunction": "Identity", "rasterFunctionArguments":
              {"Raster": {"type": "RasterFunctionVariable", "name": "X"}}})",
         L"$$RasterValue", nullptr, L"X"},
        {LR"({"rasterFunction": "Identity", "variableName": "In", "rasterFunctionArguments":
              {"Raster": "other", "In": {"type": "RasterFunctionVariable", "name": "Y"}}})",
         L"$$RasterValue", nullptr, L"Y"},
        {LR"({"rasterFunction": "Identity", "rasterFunctionArguments": {"Rasters": "path"}})", L"$$RasterValue",
         L"path", nullptr},
    };
    for (const Case& c : cases) {
        auto functionTemplate = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
        ASSERT_EQ(S_OK, functionTemplate->FromJSON(Parse(c.json).Get(), Mapper())) << std::wstring(c.json);
        ComPtr<IUnknown> arguments;
        functionTemplate->get_Arguments(arguments.Put());
        // Identity has no arguments class of its own, so the general template arguments class is
        // expected in every row.
        EXPECT_EQ(CLSID_RasterFunctionTemplateArguments, ClassOf(arguments.Get())) << std::wstring(c.json);
        const Variant value = ArgumentOf(functionTemplate.Get(), c.argument);
        // A row sets either text or variable. The VT_BSTR assertion guards the read of bstrVal,
        // and a variable is compared by its name.
        if (c.text) {
            ASSERT_EQ(VT_BSTR, value.vt) << std::wstring(c.json);
            EXPECT_STREQ(c.text, value.bstrVal) << std::wstring(c.json);
        } else {
            EXPECT_EQ(c.variable, VariableNameOf(value)) << std::wstring(c.json);
        }
    }
}

TEST_F(RasterFunctionTemplateJSONTest, ARegisteredTemplateBecomesTheFunctionAndReadsItsRasterMember)
{
    // Registered with type 1, so that the type found after reading can be traced back to this
    // template.
    ASSERT_EQ(S_OK, m_mapper->Register(L"Difference", SumOfVariables(toviRasterFunctionTemplateType(1)).Get()));

    auto json = Parse(LR"({"rasterFunction": "Difference",
                           "rasterFunctionArguments": {"Raster": {"type": "RasterFunctionVariable", "name": "X"},
                                                       "Scale": 2}})");
    // The mapper finds "Difference" among its registered templates, and that template becomes the
    // function of the one being read. The arguments in the JSON are then read into general
    // template arguments, with Raster marked as the raster member.
    ASSERT_EQ(S_OK, m_template->FromJSON(json.Get(), Mapper()));
    ComPtr<IRasterFunction> function;
    m_template->get_Function(function.Put());
    EXPECT_EQ(CLSID_RasterFunctionTemplate, ClassOf(function.Get()));
    EXPECT_EQ(L"X", VariableNameOf(ArgumentOf(m_template.Get(), L"Raster")));
    // Members other than the raster keep their own names and kinds, so a name that the arithmetic
    // function does not know, such as Scale, is stored too.
    EXPECT_EQ(2, ArgumentOf(m_template.Get(), L"Scale").lVal);
    toviRasterFunctionTemplateType type = toviRasterFunctionTemplateTypeDefault;
    m_template->get_Type(&type);
    // The JSON has no functionType, so the type is taken over from the registered template.
    EXPECT_EQ(1, type);
    // The raster member and its mark were taken out of the caller's JSON.
    ComPtr<IJSONObject> argumentsJson;
    json->GetObject(L"rasterFunctionArguments", argumentsJson.Put(), nullptr);
    EXPECT_EQ((std::vector<std::wstring>{L"Scale"}), MemberNames(argumentsJson.Get()));

    // Without arguments the registered template reads {"Raster": "$$"}.
    ASSERT_EQ(S_OK, ReadCompact(LR"({"rasterFunction": "Difference", "functionType": 0})"));
    // Read into the same template as before, so "$$" here also shows that the variable X from the
    // first read was replaced.
    const Variant input = ArgumentOf(m_template.Get(), L"Raster");
    ASSERT_EQ(VT_BSTR, input.vt);
    EXPECT_STREQ(L"$$", input.bstrVal);
    m_template->get_Type(&type);
    EXPECT_EQ(0, type) << "functionType wins over the registered template's type";
}

TEST_F(RasterFunctionTemplateJSONTest, TheTypeRisesToTheGreatestNestedTemplateUnlessTheJSONNamesOne)
{
    // The two templates get different types, 2 and 3, so the result tells which of them decided
    // it.
    ASSERT_EQ(S_OK, m_mapper->Register(L"Difference", SumOfVariables(toviRasterFunctionTemplateType(2)).Get()));
    ASSERT_EQ(S_OK, m_mapper->Register(L"Ratio", SumOfVariables(toviRasterFunctionTemplateType(3)).Get()));
    // A nested compact template in the arguments is made through the mapper as well.
    const wchar_t* nested = LR"({"rasterFunction": "Arithmetic",
                                 "rasterFunctionArguments": {"Raster": {"rasterFunction": "Ratio"},
                                                             "Raster2": {"rasterFunction": "Difference"}}})";
    // The outer function is a plain arithmetic one with no type of its own to offer. Raster brings
    // 3 and Raster2 brings 2, and the greater is kept although it is met first; taking the last
    // one seen would give 2.
    ASSERT_EQ(S_OK, ReadCompact(nested));
    toviRasterFunctionTemplateType type = toviRasterFunctionTemplateTypeDefault;
    m_template->get_Type(&type);
    EXPECT_EQ(3, type);

    auto other = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    ASSERT_EQ(S_OK, other->FromJSON(Parse(LR"({"rasterFunction": "Arithmetic", "functionType": 1,
                                              "rasterFunctionArguments": {"Raster": {"rasterFunction": "Ratio"}}})")
                                        .Get(),
                                    Mapper()));
    // The type named in the JSON is kept even when it is lower: Ratio would raise it to 3, but
    // functionType says 1.
    other->get_Type(&type);
    EXPECT_EQ(1, type);
}

TEST_F(RasterFunctionTemplateJSONTest, AnUnknownShortNameFailsAndLeavesTheTemplateAsItWas)
{
    auto function = Create<IRasterFunction>(CLSID_IdentityFunction);
    // A function set beforehand gives the failed read something to lose.
    m_template->putref_Function(function.Get());
    // The error is the same with a mapper that does not know the name and with no mapper at all.
    for (IRasterFunctionTemplateMapper* mapper : {Mapper(), static_cast<IRasterFunctionTemplateMapper*>(nullptr)}) {
        EXPECT_EQ(E_FAIL, m_template->FromJSON(Parse(LR"({"rasterFunction": "NoSuch"})").Get(), mapper));
        ComPtr<IRasterFunction> held;
        m_template->get_Function(held.Put());
        // Compares the pointers, so a new function of the same class would not pass for the one
        // that was set.
        EXPECT_EQ(function.Get(), held.Get());
    }
}

TEST_F(RasterFunctionTemplateJSONTest, AShortNameOfNoFunctionFailsOnlyWhereTheFunctionIsUsed)
{
    struct Case {
        const wchar_t* json;
        HRESULT expected;
        std::vector<std::wstring> lines;
    };
    // "ProbeFake" resolves to the type ProbeFakeFunction registered above, which makes a
    // RasterInfo object. The first two texts never use it as a function, so they succeed and print
    // nothing. The third has a pixel type to set on it, so the missing interface surfaces as
    // E_POINTER, with one debug line for the failed query.
    const Case cases[] = {
        {LR"({"rasterFunction": "ProbeFake"})", S_OK, {}},
        {LR"({"rasterFunction": "ProbeFake", "functionType": 1, "tag": "T"})", S_OK, {}},
        {LR"({"rasterFunction": "ProbeFake", "outputPixelType": "F32"})", E_POINTER,
         {QueryFailedLine(IidOf<IRasterFunction>::value, E_NOINTERFACE)}},
    };
    for (const Case& c : cases) {
        auto functionTemplate = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
        // Each case starts with a function in place, so that clearing it on success and keeping it
        // on failure can be told apart.
        auto kept = Create<IRasterFunction>(CLSID_IdentityFunction);
        functionTemplate->putref_Function(kept.Get());
        auto json = Parse(c.json);
        // Assigned inside the captured call. The starting value matches none of the expected
        // results, so a call that never ran would be noticed.
        HRESULT hr = E_UNEXPECTED;
        // The whole list is compared, so an unexpected extra line fails the case just as a missing
        // one does.
        EXPECT_EQ(c.lines, CaptureDebugLines([&] { hr = functionTemplate->FromJSON(json.Get(), Mapper()); }))
            << std::wstring(c.json);
        EXPECT_EQ(c.expected, hr) << std::wstring(c.json);
        // Read, the template holds no function and its raster input; failed, it is as it was.
        ComPtr<IRasterFunction> function;
        functionTemplate->get_Function(function.Put());
        EXPECT_EQ(SUCCEEDED(c.expected) ? nullptr : kept.Get(), function.Get()) << std::wstring(c.json);
        const Variant input = ArgumentOf(functionTemplate.Get(), L"$$RasterValue");
        // Both sides are truth values: after success the argument must be "$$", and after failure
        // it must not be there, since the arguments were never replaced.
        EXPECT_EQ(SUCCEEDED(c.expected), input.vt == VT_BSTR && std::wstring(input.bstrVal) == L"$$")
            << std::wstring(c.json);
    }
}

// DeserializeJSONObject has no mapper parameter, so the template must find one by itself. The name
// registered through m_mapper is found because the fixture's mapper and the thread's are the same
// object.
TEST_F(RasterFunctionTemplateJSONTest, DeserializingACompactFormUsesTheThreadsTemplateMapper)
{
    ASSERT_EQ(S_OK, m_mapper->Register(L"Difference", SumOfVariables().Get()));
    auto reader = QueryTo<IJSONObjectSerialize>(m_template.Get());
    auto json = Parse(LR"({"rasterFunction": "Difference"})").As<IJSONObjectEx>();
    ASSERT_EQ(S_OK, reader->DeserializeJSONObject(json.Get()));
    ComPtr<IRasterFunction> function;
    m_template->get_Function(function.Put());
    // Only a registered template gives this class, so the check shows that the name was resolved
    // through the mapper and not as a built-in function type.
    EXPECT_EQ(CLSID_RasterFunctionTemplate, ClassOf(function.Get()));
}

}  // namespace
