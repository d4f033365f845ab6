// The template as a client uses it: made by class identifier, filled with a function and
// arguments holding variables and nested templates, bound against a context and read through a
// function raster dataset; its value, its descriptive fields, Clone and Assign, and the walks
// over its arguments.
#include "model/RasterFunctionTemplate.h"

#include "interfaces/local.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// With x up to 5 and y up to 3 the three value functions give at most 35, 105 and 203. All of them
// fit the 8-bit pixels of the files, and so does the greatest sum the tests form, 35 + 203 = 238.
constexpr LONG c_columns = 6, c_rows = 4;

// The three functions differ at every pixel, so a result shows which datasets went into it. At x =
// 2, y = 1 they give 12, 102 and 201. The first parameter is not used, and the tests pass 0 for
// it.
double FirstValue(LONG, LONG x, LONG y) { return x + 10 * y; }
double SecondValue(LONG, LONG x, LONG y) { return 100 + x; }
double ThirdValue(LONG, LONG x, LONG y) { return 200 + y; }

// Without a value the variable is left unset, so it can only be satisfied by an entry of the
// context with its name.
ComPtr<IRasterFunctionVariable> MakeVariable(LPCWSTR name, IUnknown* value = nullptr)
{
    auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    variable->put_Name(name);
    if (value)
        variable->put_Value(Variant(value));
    return variable;
}

// The arguments may be NULL, which some tests use to make the template first and give it arguments
// that refer to it afterwards.
ComPtr<IRasterFunctionTemplate5> MakeTemplate(REFCLSID functionClsid, IUnknown* arguments)
{
    auto made = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    made->putref_Function(Create<IRasterFunction>(functionClsid).Get());
    made->putref_Arguments(arguments);
    return made;
}

// The inputs are plain IUnknown pointers, so a dataset, a variable or another template can stand
// in either place. What they stand for is settled when the template is bound.
ComPtr<IArithmeticFunctionArguments> Sum(IUnknown* first, IUnknown* second)
{
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    arguments->putref_Raster(first);
    arguments->putref_Raster2(second);
    arguments->put_Operation(toviRasterArithmeticPlus);
    return arguments;
}

// The keys are the names of the variables to be resolved. A variable whose name is not among them
// keeps the value it has.
ComPtr<IPropertySet> Context(std::initializer_list<std::pair<LPCWSTR, IUnknown*>> entries)
{
    auto context = Create<IPropertySet>(CLSID_PropertySet);
    for (const auto& [name, value] : entries)
        context->SetProperty(name, Variant(value));
    return context;
}

// Gives NULL when the value is no object, which is how the tests recognise a variable that was not
// resolved. Called on the variable face of a template it is more than a plain read, because the
// template makes its value on request.
ComPtr<IUnknown> VariableValue(IRasterFunctionVariable* variable)
{
    Variant value;
    EXPECT_EQ(S_OK, variable->get_Value(&value));
    return ComPtr<IUnknown>(value.vt == VT_UNKNOWN ? value.punkVal : nullptr);
}


class RasterFunctionTemplateTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The origin is 0, 0 and the cell size 10, so each raster covers 60 by 40 units. The
        // footprint test at the end depends on these numbers.
        WriteGeoTiff(m_folder, TiffSpec{L"first.tif", c_columns, c_rows, 1, PT_UCHAR, 0, 0, 10, {}, FirstValue});
        WriteGeoTiff(m_folder, TiffSpec{L"second.tif", c_columns, c_rows, 1, PT_UCHAR, 0, 0, 10, {}, SecondValue});
        WriteGeoTiff(m_folder, TiffSpec{L"third.tif", c_columns, c_rows, 1, PT_UCHAR, 0, 0, 10, {}, ThirdValue});
        m_first = OpenGeoTiff(m_folder, L"first.tif");
        m_second = OpenGeoTiff(m_folder, L"second.tif");
        m_third = OpenGeoTiff(m_folder, L"third.tif");
    }

    // The first band of what a template gives when a function raster dataset binds it.
    Plane ReadThrough(IRasterFunctionTemplate5* functionTemplate, IUnknown* context)
    {
        // The template is handed over as an ordinary raster function. The dataset therefore takes
        // the same path as with any other function, and the template has to resolve its arguments
        // within that call.
        auto dataset = BindDataset(QueryTo<IRasterFunction>(functionTemplate).Get(), context);
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        auto planes = ReadRaster(raster.Get());
        // Without a band an empty plane is returned, so the failure shows up in the comparison and
        // not as an access past the end of the vector.
        return planes.empty() ? Plane{} : planes[0];
    }

    // Members are destroyed in reverse order, so the datasets are released before the folder that
    // holds their files. Keep the folder first.
    TestFolder m_folder;
    ComPtr<IRasterDataset> m_first, m_second, m_third;
};

TEST_F(RasterFunctionTemplateTest, BindResolvesVariablesFromTheContextAndKeepsDefaultsOfTheOthers)
{
    auto first = MakeVariable(L"first", m_first.Get());
    auto second = MakeVariable(L"second", m_second.Get());
    auto functionTemplate = MakeTemplate(CLSID_ArithmeticFunction, Sum(first.Get(), second.Get()).Get());

    // Only "second" is named. Its default is replaced by the third raster, while "first" keeps its
    // own. At x = 2, y = 1 the result is 12 + 201 = 213; with the default it would be 12 + 102 =
    // 114.
    auto context = Context({{L"second", m_third.Get()}});
    ExpectPlane(ReadThrough(functionTemplate.Get(), context.Get()),
                [](LONG x, LONG y) { return FirstValue(0, x, y) + ThirdValue(0, x, y); });
    // Binding stores what it found in the variable objects themselves. Whoever shares the
    // variables sees the new values, and a later bind starts from them instead of from the
    // original defaults.
    EXPECT_TRUE(IsSameObject(VariableValue(first.Get()).Get(), m_first.Get()));
    EXPECT_TRUE(IsSameObject(VariableValue(second.Get()).Get(), m_third.Get()));

    ComPtr<IArray> variables;
    ASSERT_EQ(S_OK, functionTemplate->get_Variables(variables.Put()));
    LONG count = 0;
    variables->get_Count(&count);
    EXPECT_EQ(2, count);
}

TEST_F(RasterFunctionTemplateTest, ANestedTemplateIsResolvedWithTheSameContextAndOpensAsAFunctionDataset)
{
    // Neither variable has a default, so the read works only if the context reaches both levels:
    // "input" inside the inner template and "other" beside it. The inner template's arguments are
    // the variable itself, with no arguments object around it.
    auto inner = MakeTemplate(CLSID_IdentityFunction, MakeVariable(L"input").Get());
    auto outer = MakeTemplate(CLSID_ArithmeticFunction, Sum(inner.Get(), MakeVariable(L"other").Get()).Get());

    auto context = Context({{L"input", m_first.Get()}, {L"other", m_second.Get()}});
    ExpectPlane(ReadThrough(outer.Get(), context.Get()),
                [](LONG x, LONG y) { return FirstValue(0, x, y) + SecondValue(0, x, y); });
}

TEST_F(RasterFunctionTemplateTest, TheFunctionFaceNeedsAFunction)
{
    auto functionTemplate = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    auto arguments = Sum(MakeVariable(L"a").Get(), MakeVariable(L"b").Get());
    functionTemplate->putref_Arguments(arguments.Get());
    auto function = functionTemplate.As<IRasterFunction>();
    // The context could satisfy "a". A Bind that resolved the arguments before it looked for the
    // function would leave a value in the variable, which the end of the test would notice.
    auto context = Context({{L"a", m_first.Get()}});

    VARIANT_BOOL valid = VARIANT_FALSE;
    ComPtr<IRasterInfo> info;
    EXPECT_EQ(E_PENDING, function->Bind(context.Get()));
    EXPECT_EQ(E_PENDING, function->get_Valid(&valid));
    EXPECT_EQ(E_PENDING, function->Update());
    EXPECT_EQ(E_PENDING, function->get_RasterInfo(info.Put()));
    // The pixel block and the other parameters do not matter here: the missing function is
    // reported before the NULL pointers are used.
    EXPECT_EQ(E_PENDING, function->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, nullptr));
    // The arguments were not touched: the variable was not resolved.
    Variant raster;
    arguments.As<IRasterFunctionArguments>()->GetValue(L"Raster", &raster);
    // The union member punkVal is valid only for this type, so the test must stop here if the
    // argument is anything else.
    ASSERT_EQ(VT_UNKNOWN, raster.vt);
    EXPECT_FALSE(VariableValue(QueryTo<IRasterFunctionVariable>(raster.punkVal).Get()));
}

TEST_F(RasterFunctionTemplateTest, ATemplateMetAgainInsideItsOwnChainFailsInsteadOfRecursing)
{
    // The template has to exist before arguments can refer to it, so it is made without any and
    // closed into a cycle on the next line.
    auto functionTemplate = MakeTemplate(CLSID_ArithmeticFunction, nullptr);
    functionTemplate->putref_Arguments(Sum(functionTemplate.Get(), m_first.Get()).Get());
    EXPECT_EQ(E_FAIL, functionTemplate.As<IRasterFunction>()->Bind(nullptr));
    EXPECT_EQ(E_FAIL, functionTemplate.As<IRasterFunctionVariable>()->Resolve(nullptr));

    auto selfFunction = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    selfFunction->putref_Function(selfFunction.As<IRasterFunction>().Get());
    EXPECT_EQ(E_FAIL, selfFunction.As<IRasterFunction>()->Bind(nullptr));
    // Starts with a type that is not the expected one, so PT_UNKNOWN must have been written by the
    // call. Unlike Bind, asking for the pixel type answers a cycle with success and an unknown
    // type, not with an error.
    rstPixelType type = PT_CHAR;
    EXPECT_EQ(S_OK, selfFunction.As<IRasterFunction>()->get_PixelType(&type));
    EXPECT_EQ(PT_UNKNOWN, type);
    // The cycles are broken by hand so that nothing leaks.
    functionTemplate->putref_Arguments(nullptr);
    selfFunction->putref_Function(nullptr);
}

TEST_F(RasterFunctionTemplateTest, TheValueIsAFunctionDatasetNameKeptUntilTheDefinitionChanges)
{
    // The arguments are kept in a variable of their own, so that the name's arguments can be
    // compared with them and the same object can be set again in a later step.
    auto arguments = Sum(m_first.Get(), m_second.Get());
    auto functionTemplate = MakeTemplate(CLSID_ArithmeticFunction, arguments.Get());
    auto variable = functionTemplate.As<IRasterFunctionVariable>();

    auto value = VariableValue(variable.Get());
    auto name = value.As<IFunctionRasterDatasetName>();
    ASSERT_TRUE(name);
    ComPtr<IUnknown> nameArguments;
    ComPtr<IPropertySet> properties;
    name->get_Arguments(nameArguments.Put());
    // The name refers to the same arguments object and not to a copy, so later changes inside the
    // arguments are seen through a name that was handed out earlier.
    EXPECT_TRUE(IsSameObject(nameArguments.Get(), arguments.Get()));
    ASSERT_EQ(S_OK, functionTemplate->get_Properties(properties.Put()));
    EXPECT_TRUE(properties) << "a template without properties gets an empty set";

    struct Step {
        const char* what;
        std::function<void()> change;
        bool sameValue;
    };
    // The steps run in order, and each is compared with the value left by the one before. Setting
    // the same arguments again or assigning the template to itself still gives a new value, so it
    // is the call that discards the kept one, not a real difference. Bind keeps the value, while
    // Resolve discards it.
    const Step steps[] = {
        {"nothing", [] {}, true},
        {"Bind", [&] { functionTemplate.As<IRasterFunction>()->Bind(nullptr); }, true},
        {"putref_Arguments", [&] { functionTemplate->putref_Arguments(arguments.Get()); }, false},
        {"Resolve", [&] { variable->Resolve(nullptr); }, false},
        {"putref_Function", [&] { functionTemplate->putref_Function(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get()); }, false},
        {"putref_Properties", [&] { functionTemplate->putref_Properties(properties.Get()); }, false},
        {"Assign", [&] { functionTemplate.As<IClone>()->Assign(functionTemplate.As<IClone>().Get()); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        auto next = VariableValue(variable.Get());
        // The old value is still held while the new one is fetched, so a new object cannot reuse
        // its address and be taken for the same one.
        EXPECT_EQ(step.sameValue, next == value);
        value = next;
    }
}

TEST_F(RasterFunctionTemplateTest, ARasterValueArgumentTakesThePlaceOfTheArguments)
{
    auto arguments = Create<IRasterFunctionArguments>(CLSID_RasterFunctionTemplateArguments);
    ASSERT_TRUE(arguments);
    arguments->PutValue(RasterFunctionTemplate::c_RasterValue, Variant(m_first.Get()));
    auto functionTemplate = MakeTemplate(CLSID_IdentityFunction, arguments.Get());
    // The result is not needed. Asking for the value is what makes the template replace its
    // arguments object by the raster inside it, so this getter changes what get_Arguments returns
    // afterwards.
    VariableValue(functionTemplate.As<IRasterFunctionVariable>().Get());
    ComPtr<IUnknown> now;
    functionTemplate->get_Arguments(now.Put());
    EXPECT_TRUE(IsSameObject(now.Get(), m_first.Get()));
}

TEST_F(RasterFunctionTemplateTest, ThePixelTypeIsTheTemplatesOwnOnceSetElseTheFunctions)
{
    auto function = Create<IRasterFunction>(CLSID_ArithmeticFunction);
    // Float on the function and Short on the template are distinct, so each answer shows its
    // source: first the function's type, since the template has none of its own, then the
    // template's once it is set.
    function->put_PixelType(PT_FLOAT);
    auto functionTemplate = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
    functionTemplate->putref_Function(function.Get());
    auto face = functionTemplate.As<IRasterFunction>();
    rstPixelType type = PT_UNKNOWN;
    EXPECT_EQ(S_OK, face->get_PixelType(&type));
    EXPECT_EQ(PT_FLOAT, type);
    face->put_PixelType(PT_SHORT);
    EXPECT_EQ(S_OK, face->get_PixelType(&type));
    EXPECT_EQ(PT_SHORT, type);
}

TEST_F(RasterFunctionTemplateTest, TheVariableFaceRefusesWhatATemplateCannotBe)
{
    // The object is a template that is created directly through its variable interface. The value
    // of a template follows from its function and arguments, so it cannot be set from outside.
    auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionTemplate);
    VARIANT_BOOL isDataset = VARIANT_TRUE;
    EXPECT_EQ(E_FAIL, variable->put_Value(Variant(1.0)));
    EXPECT_EQ(E_FAIL, variable->put_IsDataset(VARIANT_TRUE));
    EXPECT_EQ(S_OK, variable->get_IsDataset(&isDataset));
    EXPECT_EQ(0, isDataset);
    // The codes differ by method: a NULL output gives E_PENDING here, and NULL aliases give
    // E_INVALIDARG. Callers that test for a certain code depend on this.
    EXPECT_EQ(E_PENDING, variable->get_Name(nullptr));
    EXPECT_EQ(E_INVALIDARG, variable->putref_Aliases(nullptr));

    // One name and description for both faces.
    variable->put_Name(L"shared");
    BString name;
    variable.As<IRasterFunction>()->get_Name(&name);
    EXPECT_STREQ(L"shared", name);
}

TEST_F(RasterFunctionTemplateTest, ComputeFunctionTypeRaisesToTheGreatestNestedTemplateType)
{
    // The templates lie in an array that is itself one of the arguments, so the search has to go
    // through the array to find them.
    auto nested = Create<IArray>(CLSID_Array);
    for (auto type : {toviRasterFunctionTemplateTypeItem, toviRasterFunctionTemplateTypeItemGroup}) {
        auto inner = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
        inner->put_Type(type);
        nested->Add(inner.Get());
    }
    auto arguments = Create<IRasterFunctionArguments>(CLSID_RasterFunctionTemplateArguments);
    arguments->PutValue(L"Rasters", Variant(nested.Get()));

    const struct {
        LONG before, after;
    } cases[] = {{0, 2}, {3, 3}};
    for (const auto& c : cases) {
        // The type is both input and output: what the caller passes is the lower bound. From 0 it
        // rises to 2, the value of ItemGroup, while 3 stays 3 because the nested types are
        // smaller.
        auto type = static_cast<toviRasterFunctionTemplateType>(c.before);
        EXPECT_EQ(S_OK, RasterFunctionTemplate::ComputeFunctionType(arguments.Get(), type));
        EXPECT_EQ(c.after, type);
    }
}

TEST_F(RasterFunctionTemplateTest, ACloneSharesTheDefinitionObjectsAndEqualityIsIdentity)
{
    auto arguments = Sum(m_first.Get(), m_second.Get());
    auto source = MakeTemplate(CLSID_ArithmeticFunction, arguments.Get());
    source->put_Help(L"help");
    source->put_Type(toviRasterFunctionTemplateTypeItem);
    // The base path belongs to the place an object is used in, not to its definition, and the
    // clone is checked below to come without it.
    source.As<IRelativePathSupport>()->put_BasePath(L"/not/copied");

    ComPtr<IClone> copy;
    ASSERT_EQ(S_OK, source.As<IClone>()->Clone(copy.Put()));
    auto cloned = copy.As<IRasterFunctionTemplate5>();
    ComPtr<IUnknown> clonedArguments;
    cloned->get_Arguments(clonedArguments.Put());
    EXPECT_TRUE(IsSameObject(clonedArguments.Get(), arguments.Get()));
    // The operation is changed after the clone was made and read back through the clone. A copy of
    // the arguments would still say Plus, so editing the arguments of one template changes the
    // other as well.
    arguments->put_Operation(toviRasterArithmeticMinus);
    toviRasterArithmeticOperation operation = toviRasterArithmeticPlus;
    QueryTo<IArithmeticFunctionArguments>(clonedArguments.Get())->get_Operation(&operation);
    EXPECT_EQ(toviRasterArithmeticMinus, operation);

    BString help, basePath;
    toviRasterFunctionTemplateType type = toviRasterFunctionTemplateTypeDefault;
    cloned->get_Help(&help);
    cloned->get_Type(&type);
    copy.As<IRelativePathSupport>()->get_BasePath(&basePath);
    EXPECT_STREQ(L"help", help);
    EXPECT_EQ(toviRasterFunctionTemplateTypeItem, type);
    EXPECT_EQ(0u, basePath.Length());

    // Starts as true so that the first call has to write false. The clone has the same definition
    // and still does not count as equal, which means IsEqual cannot be used to find templates with
    // the same content.
    VARIANT_BOOL equal = VARIANT_TRUE;
    EXPECT_EQ(S_FALSE, source.As<IClone>()->IsEqual(copy.Get(), &equal));
    EXPECT_EQ(VARIANT_FALSE, equal);
    EXPECT_EQ(S_OK, source.As<IClone>()->IsIdentical(source.As<IClone>().Get(), &equal));
    EXPECT_EQ(VARIANT_TRUE, equal);
}

TEST_F(RasterFunctionTemplateTest, AssignRefusesWhatIsNoTemplateAndChangesNothing)
{
    auto target = MakeTemplate(CLSID_ArithmeticFunction, nullptr);
    target->put_Help(L"kept");
    // An envelope can be cloned too, so it passes as an IClone and is refused only once it is
    // asked for the template's own interface. That has to happen before any field is overwritten.
    auto notATemplate = Create<IClone>(CLSID_Envelope);
    ASSERT_TRUE(notATemplate);
    EXPECT_EQ(E_INVALIDARG, target.As<IClone>()->Assign(notATemplate.Get()));
    EXPECT_EQ(E_INVALIDARG, target.As<IClone>()->Assign(nullptr));
    BString help;
    target->get_Help(&help);
    EXPECT_STREQ(L"kept", help);
}

// The template searches its chain as every other root does: its own function and arguments
// are members, arguments objects are found by their own class too, and an empty search is an
// answer, not a failure.
TEST_F(RasterFunctionTemplateTest, MemberFunctionsAreFoundByClassAndByName)
{
    auto inner = MakeTemplate(CLSID_IdentityFunction, m_first.Get());
    ComPtr<IRasterFunction> innerFunction, outerFunction;
    inner->get_Function(innerFunction.Put());
    // The name is given in capitals and small letters and searched for below in small letters
    // only, to show that case is ignored.
    innerFunction->put_Name(L"Passing");
    auto sum = Sum(inner.Get(), m_second.Get());
    auto outer = MakeTemplate(CLSID_ArithmeticFunction, sum.Get());
    outer->get_Function(outerFunction.Put());

    // A UID object takes its class as text, so the identifier is converted first. The searches
    // accept it only in this wrapped form.
    auto uidOf = [](REFCLSID clsid) {
        auto uid = Create<IUID>(CLSID_UID);
        uid->put_Value(Variant(GuidToText(clsid).c_str()));
        return uid;
    };
    struct Case {
        const char* search;
        std::function<HRESULT(IArray**)> find;
        // These are plain pointers without references. The smart pointers declared above and the
        // fixture's datasets keep the objects alive for as long as the cases are used.
        std::vector<IUnknown*> found;
    };
    const Case cases[] = {
        {"functions of a class", [&](IArray** a) { return outer->FindMemberFunctionsByCLSID(uidOf(CLSID_IdentityFunction).Get(), a); },
         {innerFunction.Get()}},
        {"the template's own function", [&](IArray** a) { return outer->FindMemberFunctionsByCLSID(uidOf(CLSID_ArithmeticFunction).Get(), a); },
         {outerFunction.Get()}},
        {"functions by name, any case", [&](IArray** a) { return outer->FindMemberFunctionsByName(L"passing", a); },
         {innerFunction.Get()}},
        {"no function of that name", [&](IArray** a) { return outer->FindMemberFunctionsByName(L"absent", a); }, {}},
        {"arguments of a function's class", [&](IArray** a) { return outer->FindMemberFunctionsArgumentsByCLSID(uidOf(CLSID_IdentityFunction).Get(), a); },
         {m_first.Get()}},
        {"arguments of their own class", [&](IArray** a) { return outer->FindMemberFunctionsArgumentsByCLSID(uidOf(CLSID_ArithmeticFunctionArguments).Get(), a); },
         {sum.Get()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        ComPtr<IArray> found;
        // The search that finds nothing must return S_OK and an empty array as well, so callers
        // can read the count without a special case for a NULL result.
        ASSERT_EQ(S_OK, c.find(found.Put()));
        ASSERT_TRUE(found);
        LONG count = -1;
        found->get_Count(&count);
        ASSERT_EQ(static_cast<LONG>(c.found.size()), count);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> element;
            found->get_Element(i, element.Put());
            // Results are the live objects of the chain and not copies, so a caller can change a
            // nested function through what the search returns.
            EXPECT_TRUE(IsSameObject(element.Get(), c.found[i]));
        }
    }
    ComPtr<IArray> found;
    // A missing search term is an invalid argument, while a missing place for the result gives
    // E_POINTER.
    EXPECT_EQ(E_INVALIDARG, outer->FindMemberFunctionsByCLSID(nullptr, found.Put()));
    EXPECT_EQ(E_INVALIDARG, outer->FindMemberFunctionsByName(nullptr, found.Put()));
    EXPECT_EQ(E_POINTER, outer->FindMemberFunctionsArgumentsByCLSID(uidOf(CLSID_IdentityFunction).Get(), nullptr));
}

// Without a function of its own to ask, the footprint is that of the input the arguments hold.
TEST_F(RasterFunctionTemplateTest, WithoutAFunctionTheFootprintIsTheInputsOutline)
{
    auto functionTemplate = Create<IRasterFunction2>(CLSID_RasterFunctionTemplate);
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    ComPtr<IGeometry> footprint;
    EXPECT_EQ(E_INVALIDARG, functionTemplate->ComputeFootprint(0, footprint.Put()));  // no arguments
    functionTemplate.As<IRasterFunctionTemplate>()->putref_Arguments(arguments.Get());
    EXPECT_EQ(E_INVALIDARG, functionTemplate->ComputeFootprint(0, footprint.Put()));  // no input in them
    // The arguments still have no input at this point, yet the code is E_POINTER, so the output
    // pointer is checked before the input is looked for.
    EXPECT_EQ(E_POINTER, functionTemplate->ComputeFootprint(0, nullptr));

    arguments->putref_Raster(m_first.Get());
    ASSERT_EQ(S_OK, functionTemplate->ComputeFootprint(0, footprint.Put()));
    ASSERT_TRUE(footprint);
    ComPtr<IEnvelope> envelope;
    footprint->get_Envelope(envelope.Put());
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    envelope->QueryCoords(&xMin, &yMin, &xMax, &yMax);
    EXPECT_EQ(0.0, xMin);
    EXPECT_EQ(0.0, yMin);
    // The raster is 6 by 4 cells of size 10 from the origin, so the outline ends at 60 and 40.
    EXPECT_EQ(10.0 * c_columns, xMax);
    EXPECT_EQ(10.0 * c_rows, yMax);
}

}  // namespace
