/*
 * Checks the recast function, which takes a saved function dataset and binds it again with other
 * values for the variables of its template. Tests of the arguments object come first, then tests
 * of the static Resolve that puts a value into one variable, then the stream form; these run on
 * objects built in memory. The fixture below them writes two GeoTIFFs, saves a view that adds a
 * number to an image, and compares the pixels read through a recast with the formulas the images
 * were made from. A bound recast changes the variables inside the opened view itself, so two
 * recasts of one view build on each other and their order matters.
 */
#include "model/RecastFunction.h"

#include "interfaces/local.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/functions/ClassTable.h"
#include "tests/support/PlatformClassReplaced.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

// The value may be another variable, which is how the tests build chains and loops. The results of
// the two puts are not checked here; a wrong value shows up in the test that reads it.
ComPtr<IRasterFunctionVariable2> RecastVariable(const wchar_t* name, const VARIANT& value)
{
    auto variable = Create<IRasterFunctionVariable2>(CLSID_RasterFunctionVariable);
    variable->put_Name(name);
    variable->put_Value(value);
    return variable;
}

Variant RecastValue(IRasterFunctionVariable* variable)
{
    Variant value;
    variable->get_Value(&value);
    return value;
}

// Starts from VARIANT_FALSE, so a get_Resolved that writes nothing counts as not resolved.
bool IsResolved(IRasterFunctionVariable2* variable)
{
    VARIANT_BOOL resolved = VARIANT_FALSE;
    variable->get_Resolved(&resolved);
    return resolved == VARIANT_TRUE;
}

// Two variables holding each other, a -> b -> a; the reference cycle is broken when it goes.
struct VariableLoop {
    // Runs after both members exist: a starts out empty, b is made holding a, and this put closes
    // the ring.
    VariableLoop() { a->put_Value(Variant(b.Get())); }
    // Emptying a drops its reference to b. Without it the two reference counts would hold each
    // other up and neither variable would be freed.
    ~VariableLoop() { a->put_Value(Variant()); }
    // Must stay declared before b, whose initializer reads a; members are initialized in the order
    // of declaration.
    ComPtr<IRasterFunctionVariable2> a = RecastVariable(L"a", Variant());
    ComPtr<IRasterFunctionVariable2> b = RecastVariable(L"b", Variant(a.Get()));
};

// Properties go in by name, so the count the tests expect is the number of different names in the
// list.
ComPtr<IPropertySet> RecastProperties(std::initializer_list<std::pair<const wchar_t*, Variant>> values)
{
    auto properties = Create<IPropertySet>(CLSID_PropertySet);
    for (const auto& [name, value] : values)
        properties->SetProperty(name, value);
    return properties;
}

// The same set as an IUnknown, so that a case table can keep it in one column with objects that
// are no property sets.
ComPtr<IUnknown> ValueSet(std::initializer_list<std::pair<const wchar_t*, Variant>> values)
{
    return RecastProperties(values).As<IUnknown>();
}

ComPtr<IRecastFunctionArguments> RecastArguments() { return Create<IRecastFunctionArguments>(CLSID_RecastFunctionArguments); }

// One row for the shared class table. The lambda fills both members through the typed setters; the
// raster it stores is an Envelope, so the setter has to accept an object that is no raster.
const ClassRow c_recastClasses[] = {
    {"RecastFunctionArguments", CLSID_RecastFunctionArguments,
     Plus(c_argumentsInterfaces,
          {IID_IRecastFunctionArguments, IID_IPropertySet, IID_IPropertySet2, IID_ISupportErrorInfo}),
     {IID_IRasterFunction}, c_xml_type_RecastFunctionArguments, nullptr, toviGravonVersion6,
     Configure<IRecastFunctionArguments>([](IRecastFunctionArguments* a) {
         a->putref_Raster(Create<IUnknown>(CLSID_Envelope).Get());
         a->putref_Arguments(ValueSet({{L"Height", Variant(2.5)}}).Get());
     }),
     false, true},
};

INSTANTIATE_TEST_SUITE_P(Recast, ClassTable, testing::ValuesIn(c_recastClasses), ClassRowName);

// get_Arguments has three outcomes. S_OK comes with an object, S_FALSE means there are no usable
// values and hands out none, and E_FAIL means a chain of variables that leads back to itself. Only
// a text that parses to a JSON object with members is turned into a property set; "{}" counts as
// no values.
TEST(RecastFunctionArgumentsTest, ArgumentsGiveAPropertySetFromAnObjectOrAJsonText)
{
    // Kept outside the table because the identity check after the loop needs the same object
    // again.
    auto direct = RecastProperties({{L"Offset", Variant(2.0)}});
    const VariableLoop loop;
    struct Case {
        const char* what;
        Variant stored;  // VT_EMPTY: nothing stored
        HRESULT hr;
        LONG members;  // -1: no object handed out
    } const cases[] = {
        {"nothing stored", Variant(), S_FALSE, -1},
        {"a property set", Variant(direct.Get()), S_OK, 1},
        {"a JSON object text", Variant(L"{\"Offset\": 5, \"Label\": \"x\"}"), S_OK, 2},
        {"an empty JSON object", Variant(L"{}"), S_FALSE, -1},
        {"a text that is no JSON", Variant(L"Offset=5"), S_FALSE, -1},
        {"a number", Variant(5.0), S_FALSE, -1},
        {"a variable holding a JSON text", Variant(RecastVariable(L"v", Variant(L"{\"Offset\": 5}")).Get()), S_OK, 1},
        {"a loop of variables", Variant(loop.a.Get()), E_FAIL, -1},
    };
    for (const Case& c : cases) {
        auto arguments = RecastArguments();
        // The generic PutValue is used because putref_Arguments takes objects only, while the rows
        // also store texts and a number. The VT_EMPTY row skips the call, so the name is absent
        // rather than present with an empty value.
        if (c.stored.vt != VT_EMPTY)
            arguments.As<IRasterFunctionArguments>()->PutValue(L"Arguments", c.stored);
        ComPtr<IUnknown> values;
        EXPECT_EQ(c.hr, arguments->get_Arguments(values.Put())) << c.what;
        auto properties = values.As<IPropertySet>();
        EXPECT_EQ(c.members >= 0, bool(properties)) << c.what;
        // Starts at the -1 that the table uses for "no object", so one comparison serves both
        // kinds of row: the text with Offset and Label gives 2, the text "Offset=5" leaves -1.
        LONG count = -1;
        if (properties)
            properties->get_Count(&count);
        EXPECT_EQ(c.members, count) << c.what;
    }

    // An object is handed out as it is, a NULL one too.
    auto arguments = RecastArguments();
    ComPtr<IUnknown> values;
    ASSERT_EQ(S_OK, arguments->putref_Arguments(direct.Get()));
    ASSERT_EQ(S_OK, arguments->get_Arguments(values.Put()));
    // Both sides are compared as IUnknown, since COM promises one stable pointer per object for
    // that interface alone.
    EXPECT_EQ(direct.As<IUnknown>().Get(), values.Get());
    ASSERT_EQ(S_OK, arguments->putref_Arguments(nullptr));
    // A stored NULL still answers S_OK, unlike the S_FALSE of arguments that had nothing stored.
    // The caller must therefore test the pointer and not rely on the result code.
    EXPECT_EQ(S_OK, arguments->get_Arguments(values.Put()));
    EXPECT_FALSE(values);
    auto json = RecastArguments();
    json.As<IRasterFunctionArguments>()->PutValue(L"Arguments", Variant(L"{\"Offset\": 5}"));
    ASSERT_EQ(S_OK, json->get_Arguments(values.Put()));
    Variant offset;
    EXPECT_EQ(S_OK, values.As<IPropertySet>()->GetProperty(L"Offset", &offset));
    // The conversion to double keeps the check on the number 5 and leaves open which VARIANT type
    // the JSON reader chose for it.
    EXPECT_EQ(5.0, static_cast<double>(offset));
    EXPECT_EQ(E_POINTER, arguments->get_Arguments(nullptr));
    EXPECT_EQ(E_POINTER, arguments->get_Raster(nullptr));
}

// Resolve on the arguments object must leave both members alone, even when the property set offers
// values under the very names "Raster" and "Arguments". Those names belong to the recast itself;
// the new values are meant for the variables of the input's template.
TEST(RecastFunctionArgumentsTest, ResolveChangesNothingAndThePropertySetFaceIsAnswered)
{
    auto arguments = RecastArguments();
    auto raster = Create<IUnknown>(CLSID_PropertySet);
    // A variable rather than a plain set, so that the check below can tell whether Resolve
    // replaced it by the text it holds.
    auto values = RecastVariable(L"values", Variant(L"{}"));
    arguments->putref_Raster(raster.Get());
    arguments->putref_Arguments(values.Get());
    auto properties = RecastProperties({{L"Raster", Variant(L"elsewhere")}, {L"Arguments", Variant(L"{}")}});
    EXPECT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->Resolve(nullptr, properties.Get()));
    ComPtr<IUnknown> kept;
    ASSERT_EQ(S_OK, arguments->get_Raster(kept.Put()));
    EXPECT_EQ(raster.Get(), kept.Get());
    Variant stored;
    // Read through GetValue because get_Arguments would follow the variable; this call shows what
    // is really stored.
    arguments.As<IRasterFunctionArguments>()->GetValue(L"Arguments", &stored);
    ASSERT_EQ(VT_UNKNOWN, stored.vt);
    // A VT_UNKNOWN may carry a pointer to whichever interface was put in, so it is queried for
    // IUnknown before the identities are compared.
    EXPECT_EQ(values.As<IUnknown>().Get(), QueryTo<IUnknown>(stored.punkVal).Get());
    EXPECT_TRUE(arguments.As<IPropertySet>());
    EXPECT_TRUE(arguments.As<ISupportErrorInfo>());
}

// Resolve looks up the target's own name in the values and follows variables until it meets
// something that is not a variable. In the row two variables deep, Target finds "via", which holds
// "five", which holds 5.0, and the target ends with the number itself. A missing or empty value,
// or an object without a property set, is no error: the answer is S_OK and the target stays
// unresolved.
TEST(RecastFunctionTest, ResolveFollowsVariableChainsToTheirFinalValue)
{
    auto functionTemplate = Create<IUnknown>(CLSID_RasterFunctionTemplate);
    auto five = RecastVariable(L"five", Variant(5.0));
    auto viaFive = RecastVariable(L"via", Variant(five.Get()));
    const VariableLoop loop;

    // The expected column is a predicate because the outcomes differ in kind: some rows end with a
    // number, one with an object that has to be compared by identity.
    struct Case {
        const char* what;
        ComPtr<IUnknown> values;
        HRESULT hr;
        bool resolved;
        std::function<bool(const Variant&)> expected;
    } const cases[] = {
        {"a number", ValueSet({{L"Target", Variant(7.0)}}), S_OK, true,
         [](const Variant& v) { return v.vt == VT_R8 && v.dblVal == 7.0; }},
        {"no value of its name", ValueSet({{L"Other", Variant(7.0)}}), S_OK, false,
         [](const Variant& v) { return v.vt == VT_R8 && v.dblVal == 1.0; }},
        {"an empty value", ValueSet({{L"Target", Variant()}}), S_OK, false,
         [](const Variant& v) { return v.vt == VT_R8 && v.dblVal == 1.0; }},
        {"a variable holding 5", ValueSet({{L"Target", Variant(five.Get())}}), S_OK, true,
         [](const Variant& v) { return v.vt == VT_R8 && v.dblVal == 5.0; }},
        {"two variables deep", ValueSet({{L"Target", Variant(viaFive.Get())}}), S_OK, true,
         [](const Variant& v) { return v.vt == VT_R8 && v.dblVal == 5.0; }},
        {"a template", ValueSet({{L"Target", Variant(functionTemplate.Get())}}), S_OK, true,
         [&](const Variant& v) {
             // A template is a final value like a number: the very same object has to arrive in
             // the target.
             return v.vt == VT_UNKNOWN && QueryTo<IUnknown>(v.punkVal).Get() == functionTemplate.Get();
         }},
        {"a cycle of variables", ValueSet({{L"Target", Variant(loop.a.Get())}}), E_INVALIDARG, false,
         [](const Variant& v) { return v.vt == VT_R8 && v.dblVal == 1.0; }},
        {"values without a property set", Create<IUnknown>(CLSID_Array), S_OK, false,
         [](const Variant& v) { return v.vt == VT_R8 && v.dblVal == 1.0; }},
    };
    for (const Case& c : cases) {
        // A new target for each row, since Resolve writes into it. Its 1.0 appears in no row's
        // values, so reading 1.0 afterwards proves that the old value was kept; the cycle of
        // variables must leave it so despite its error.
        auto target = RecastVariable(L"Target", Variant(1.0));
        EXPECT_EQ(c.hr, RecastFunction::Resolve(target.Get(), c.values.Get())) << c.what;
        EXPECT_EQ(c.resolved, IsResolved(target.Get())) << c.what;
        EXPECT_TRUE(c.expected(RecastValue(target.Get()))) << c.what;
    }
}

// The stream ends with a two-byte version number, low byte first. Saving needs a document of
// version 6 or later, and loading refuses a version above 1.
TEST(RecastFunctionTest, StreamNeedsDocumentVersionSixAndRefusesNewerVersions)
{
    auto recast = Create<IPersistStream>(CLSID_RecastFunction);
    EXPECT_EQ(E_FAIL, recast->Save(StreamAt(toviGravonVersion5).Get(), FALSE));
    for (toviGravonVersion document : {toviGravonVersion6, toviGravonVersionNewest}) {
        auto stream = StreamAt(document);
        ASSERT_EQ(S_OK, recast->Save(stream.Get(), FALSE));
        std::vector<BYTE> bytes = BytesOf(stream.Get());
        ASSERT_GE(bytes.size(), 2u);
        // The shift binds tighter than the or, so the last byte is the high half: bytes 1 and 0
        // give 1 | 0 << 8 = 1.
        EXPECT_EQ(1, bytes[bytes.size() - 2] | bytes[bytes.size() - 1] << 8);
        EXPECT_EQ(S_OK, Create<IPersistStream>(CLSID_RecastFunction)->Load(StreamOfBytes(bytes).Get()));
        // Raises the low byte to make version 2 and leaves the other bytes as they were, so the
        // refusal can come from the version alone.
        bytes[bytes.size() - 2] = 2;
        EXPECT_EQ(E_FAIL, Create<IPersistStream>(CLSID_RecastFunction)->Load(StreamOfBytes(bytes).Get()));
    }
}

// ---- Binding ------------------------------------------------------------------------------------

double ImageA(LONG, LONG x, LONG y) { return (x + y) % 11 == 0 ? 0.0 : 1 + (x * 5 + y * 3) % 90; }
// Values run from 100 to 149, clear of the 1 to 90 of ImageA, so a plane read from the wrong image
// cannot pass. Cell (1, 1) gives 0 because 1 * 1 % 13 is 1; cell (2, 3) gives 100 + 8 = 108. The
// largest value plus the offset of 10 still fits a byte.
double ImageB(LONG, LONG x, LONG y) { return (x * y) % 13 == 1 ? 0.0 : 100 + (x + 2 * y) % 50; }

// Turns the zero cells of the images into NaN for the expected plane. NaN plus an offset is still
// NaN, so the formulas below can add to it and a hole stays a hole.
double Valid(double value) { return value == 0.0 ? NAN : value; }

// Gives each test its own folder with the two images, a way to make the saved view, and a way to
// read pixels through a recast of it. The helpers report failures without stopping the test, so
// callers check what they get back before using it.
class RecastFunctionBindTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Both images share size, origin and cell size, so one can take the place of the other in
        // the view and the expected formulas still line up cell by cell.
        WriteGeoTiff(m_folder, {L"a.tif", 21, 14, 1, PT_UCHAR, 300.0, 200.0, 5.0, 0.0, ImageA});
        WriteGeoTiff(m_folder, {L"b.tif", 21, 14, 1, PT_UCHAR, 300.0, 200.0, 5.0, 0.0, ImageB});
    }

    // The arithmetic function over two variables, "Raster" (an image, a.tif by default) and
    // "Offset" (a number, 10 by default), bound into a dataset saved as view.afr; the dataset
    // opened from the file.
    ComPtr<IRasterDataset> SavedView()
    {
        auto image = RecastVariable(L"Raster", Variant(OpenGeoTiff(m_folder, L"a.tif").Get()));
        image->put_IsDataset(VARIANT_TRUE);
        auto offset = RecastVariable(L"Offset", Variant(10.0));
        auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
        // The variables themselves are stored as the operands, not their values. That is what
        // leaves something in the saved template for a recast to find by name.
        arguments->putref_Raster(image.Get());
        arguments->putref_Raster2(offset.Get());
        arguments->put_Operation(toviRasterArithmeticPlus);
        auto functionTemplate = Create<IRasterFunctionTemplate>(CLSID_RasterFunctionTemplate);
        functionTemplate->putref_Function(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get());
        functionTemplate->putref_Arguments(arguments.Get());
        // Bound with an empty property set: neither variable finds a value there, so both keep
        // their defaults and stay unresolved.
        auto view = BindDataset(functionTemplate.As<IRasterFunction>().Get(),
                                Create<IUnknown>(CLSID_PropertySet).Get());
        EXPECT_EQ(S_OK, view.As<IFunctionRasterDatasetImpl>()->SaveTo(L"view.afr", m_folder.Workspace().Get()));
        // A second dataset object is opened from the file, so the tests work on what was written
        // and not on the template built above.
        auto opened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
        EXPECT_EQ(S_OK, opened->OpenFromFile(m_folder.File(L"view.afr").c_str()));
        return opened;
    }

    // Binds a new recast function to the arguments and reads the whole result. If no raster can be
    // made, the answer is an empty list, so callers assert the number of planes before they touch
    // planes[0].
    static std::vector<Plane> ReadRecast(IRecastFunctionArguments* arguments)
    {
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_RecastFunction).Get(), arguments);
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        return raster ? ReadRaster(raster.Get(), 8) : std::vector<Plane>{};
    }

    // The variable of the template of dataset named name.
    static ComPtr<IRasterFunctionVariable2> VariableOf(IRasterDataset* dataset, const wchar_t* name)
    {
        ComPtr<IRasterFunction> function;
        // The function of the opened dataset is the template, and its variables are the live ones.
        // That lets a test see what a Bind did to them.
        QueryTo<IFunctionRasterDataset>(dataset)->get_Function(function.Put());
        ComPtr<IArray> variables;
        EXPECT_EQ(S_OK, function.As<IRasterFunctionTemplate>()->get_Variables(variables.Put()));
        LONG count = 0;
        variables->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> element;
            variables->get_Element(i, element.Put());
            auto variable = element.As<IRasterFunctionVariable2>();
            BString text;
            variable->get_Name(&text);
            if (std::wstring(text) == name)
                return variable;
        }
        // Widens nothing but copies character by character, which is enough for the plain ASCII
        // names used here.
        ADD_FAILURE() << "no variable " << std::string(name, name + wcslen(name));
        return nullptr;
    }

    TestFolder m_folder;
};

// Two recasts of one view, in an order that matters. The first changes the offset from 10 to 5 and
// keeps a.tif, so cell (1, 0) becomes 6 + 5 = 11 instead of 16. The second replaces the image only
// and still adds 5, because the first one changed the view's own variable: cell (2, 3) becomes 108
// + 5 = 113.
TEST_F(RecastFunctionBindTest, ReBindsASavedDatasetWithNewVariableValues)
{
    auto view = SavedView();
    ASSERT_TRUE(view);

    // New values as a JSON text: the offset changes, the image stays the saved one.
    auto arguments = RecastArguments();
    arguments->putref_Raster(view.Get());
    arguments.As<IRasterFunctionArguments>()->PutValue(L"Arguments", Variant(L"{\"Offset\": 5}"));
    auto planes = ReadRecast(arguments.Get());
    ASSERT_EQ(1u, planes.size());
    ExpectPlane(planes[0], [](LONG x, LONG y) { return Valid(ImageA(0, x, y)) + 5; });
    // A variable that found a new value is marked resolved; the image variable, absent from the
    // JSON text, is not.
    EXPECT_TRUE(IsResolved(VariableOf(view.Get(), L"Offset").Get()));
    EXPECT_FALSE(IsResolved(VariableOf(view.Get(), L"Raster").Get()));

    // New values as a property set: the image changes, the offset set before is kept.
    auto other = RecastArguments();
    other->putref_Raster(view.Get());
    other->putref_Arguments(RecastProperties({{L"Raster", Variant(OpenGeoTiff(m_folder, L"b.tif").Get())}}).Get());
    planes = ReadRecast(other.Get());
    ASSERT_EQ(1u, planes.size());
    ExpectPlane(planes[0], [](LONG x, LONG y) { return Valid(ImageB(0, x, y)) + 5; });
}

// With "{}" there are no new values, so the arguments object's own named values are offered to the
// template's variables instead. Its "Raster" is the exception: there it means the view being
// recast, and putting that into the variable of the same name would make the view its own input.
TEST_F(RecastFunctionBindTest, WithoutArgumentsItsOwnValuesServeButNeverTheInput)
{
    auto view = SavedView();
    ASSERT_TRUE(view);
    auto arguments = RecastArguments();
    arguments->putref_Raster(view.Get());
    // Stored beside "Raster" and "Arguments", not inside the latter. Cell (1, 0) then reads 6 + 7
    // = 13.
    arguments.As<IRasterFunctionArguments>()->PutValue(L"Offset", Variant(LONG{7}, VT_I4));
    arguments.As<IRasterFunctionArguments>()->PutValue(L"Arguments", Variant(L"{}"));
    const auto planes = ReadRecast(arguments.Get());
    ASSERT_EQ(1u, planes.size());
    // "Raster" names the input here: the image variable keeps a.tif.
    ExpectPlane(planes[0], [](LONG x, LONG y) { return Valid(ImageA(0, x, y)) + 7; });
    // Still unresolved, which shows that the name "Raster" was held back and not matched by chance
    // to an equal image.
    EXPECT_FALSE(IsResolved(VariableOf(view.Get(), L"Raster").Get()));
}

// An input without a function template has no variables to fill, so Offset is ignored and the
// pixels of b.tif come through as they are. The second half checks that a refused Bind answers
// E_INVALIDARG and does not disturb the binding made before.
TEST_F(RecastFunctionBindTest, APlainRasterBindsUnchangedAndBadArgumentsAreRefused)
{
    auto arguments = RecastArguments();
    arguments->putref_Raster(OpenGeoTiff(m_folder, L"b.tif").Get());
    arguments->putref_Arguments(RecastProperties({{L"Offset", Variant(1.0)}}).Get());
    const auto planes = ReadRecast(arguments.Get());
    ASSERT_EQ(1u, planes.size());
    ExpectPlane(planes[0], [](LONG x, LONG y) { return Valid(ImageB(0, x, y)); });

    auto recast = Create<IRasterFunction>(CLSID_RecastFunction);
    // This good binding has to come first; without it the check of get_Valid in the loop would
    // have nothing to preserve.
    ASSERT_EQ(S_OK, recast->Bind(arguments.Get()));
    // Has usable values but no raster, so the refusal in its row is due to the raster.
    auto noInput = RecastArguments();
    noInput->putref_Arguments(RecastProperties({{L"Offset", Variant(1.0)}}).Get());
    struct Case {
        const char* what;
        ComPtr<IUnknown> arguments;
    } const cases[] = {
        {"no arguments", nullptr},
        {"arguments of another function", Create<IUnknown>(CLSID_ArithmeticFunctionArguments)},
        {"a NULL raster", noInput.As<IUnknown>()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(E_INVALIDARG, recast->Bind(c.arguments.Get())) << c.what;
        // Set to false before the call, so a getter that writes nothing cannot pass as valid.
        VARIANT_BOOL valid = VARIANT_FALSE;
        recast->get_Valid(&valid);
        EXPECT_EQ(VARIANT_TRUE, valid) << c.what;  // the earlier binding stays
    }
}

namespace {

// Binds arguments with the class clsid missing.
template <const CLSID& Clsid>
HRESULT BindWithoutClass(IRasterFunction* function, IRecastFunctionArguments* arguments)
{
    // The replacement lasts as long as this object. The Bind result is computed before it is
    // destroyed, so the class is missing for that call and back afterwards.
    PlatformClassReplaced<Clsid> missing(&PlatformClassReplaced<Clsid>::Missing);
    return function->Bind(arguments);
}

// Has the same signature as BindWithoutClass, so a table row can choose between them with a
// function pointer.
HRESULT BindAsItIs(IRasterFunction* function, IRecastFunctionArguments* arguments) { return function->Bind(arguments); }

}  // namespace

// New values that cannot be read fail the Bind: the arguments' own values do not stand in for
// them, and the earlier binding stays.
TEST_F(RecastFunctionBindTest, NewValuesThatCannotBeReadFailTheBind)
{
    const VariableLoop loop;
    // The class to hide is a template argument and not a run-time one, which lets each row name a
    // ready function and keeps the column a plain pointer.
    struct Case {
        const char* what;
        Variant stored;
        HRESULT (*bind)(IRasterFunction*, IRecastFunctionArguments*);
        HRESULT hr;
    } const cases[] = {
        {"a loop of variables", Variant(loop.a.Get()), &BindAsItIs, E_FAIL},
        {"a JSON text without JSON objects", Variant(L"{\"Offset\": 5}"), &BindWithoutClass<CLSID_JSONObject>,
         REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        auto arguments = RecastArguments();
        // A plain raster is enough: new values are read even where the input has no variables to
        // take them, or these Binds would succeed.
        arguments->putref_Raster(OpenGeoTiff(m_folder, L"b.tif").Get());
        auto recast = Create<IRasterFunction>(CLSID_RecastFunction);
        ASSERT_EQ(S_OK, recast->Bind(arguments.Get())) << c.what;
        // Changes the arguments object that has just been bound, so the stored value is the sole
        // difference between the Bind that worked and the one that must fail.
        arguments.As<IRasterFunctionArguments>()->PutValue(L"Arguments", c.stored);
        // The cause comes through unchanged. The loop gives the same E_FAIL as get_Arguments, and
        // a missing JSON class gives its registration error instead of being taken for a text
        // without values.
        EXPECT_EQ(c.hr, c.bind(recast.Get(), arguments.Get())) << c.what;
        VARIANT_BOOL valid = VARIANT_FALSE;
        recast->get_Valid(&valid);
        EXPECT_EQ(VARIANT_TRUE, valid) << c.what;
    }
}

}  // namespace
