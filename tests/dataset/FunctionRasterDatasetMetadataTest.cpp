// What a function raster dataset writes into a metadata document (its key properties and its
// function chain, each argument value as text), and the metadata its name keeps for a dataset
// in a table row or hands to the workspace of any other dataset.
#include "dataset/FunctionRasterDataset.h"
#include "interfaces/colour.h"
#include "interfaces/gdb.h"
#include "interfaces/geometry.h"
#include "interfaces/local.h"
#include "interfaces/xml.h"
#include "platform/framework/Variant.h"
#include "runtime/Unknown.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/platform/TestSupport.h"
#include "tests/support/ClientObjects.h"

#include <functional>
#include <vector>

namespace {

constexpr const wchar_t* c_propertiesPath = L"Tovi/DataProperties/RasterProperties/Properties/";
// Has no slash at the end because it is passed whole to GetXml, whereas a property's name is
// appended to the path above.
constexpr const wchar_t* c_functionsPath = L"Tovi/DataProperties/RasterProperties/Functions";

double Ramp(LONG, LONG x, LONG y)
{
    return x + y;
}

// A null string reads as empty. The casts bring the BString to the same pointer type as the
// literal, which the conditional needs.
std::wstring Text(const BString& text)
{
    return text ? static_cast<const wchar_t*>(static_cast<BSTR>(text)) : L"";
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t Occurrences(const std::wstring& text, const std::wstring& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The members are public because the functions in the table of print cases are no members of the
// fixture and reach its datasets from outside.
class MetadataTest : public testing::Test {
public:
    void SetUp() override
    {
        // Both files have the same pixels, so only their paths tell them apart in the printed
        // text. The pixel values themselves are not checked in these tests.
        WriteGeoTiff(m_folder, TiffSpec{L"a.tif", 6, 4, 1, PT_UCHAR, 0.0, 0.0, 10.0, std::nullopt, Ramp});
        WriteGeoTiff(m_folder, TiffSpec{L"b.tif", 6, 4, 1, PT_UCHAR, 0.0, 0.0, 10.0, std::nullopt, Ramp});
        a = OpenGeoTiff(m_folder, L"a.tif");
        b = OpenGeoTiff(m_folder, L"b.tif");
        bottom = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), a.Get());
        auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
        arguments->putref_Raster(bottom.Get());
        // The second operand is a plain number, not a raster, so it goes in by argument name. The
        // document tests find it again as the text "2".
        arguments.As<IRasterFunctionArguments>()->PutValue(L"Raster2", Variant(2.0));
        arguments->put_Operation(toviRasterArithmeticTimes);
        top = BindDataset(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get(), arguments.Get());
    }

    // The chain top = Arithmetic(bottom = Identity(a), 2, times); b is a second file.
    static std::wstring Complete(IRasterDataset* dataset)
    {
        BString name;
        dataset->get_CompleteName(&name);
        return Text(name);
    }

    void TearDown() override
    {
        // Emptying the one array breaks each loop: where an array and a variable hold each other,
        // the array lets go of the variable, which then lets go of the array. m_cycles holds its
        // own reference, so the array survives its RemoveAll.
        for (const ComPtr<IArray>& array : m_cycles)
            array->RemoveAll();
    }

    // An array that holds itself, directly or through others, emptied at the end so that the
    // references it holds on itself are given back.
    ComPtr<IArray> Cycle()
    {
        m_cycles.push_back(Create<IArray>(CLSID_Array));
        return m_cycles.back();
    }

    TestFolder m_folder;
    ComPtr<IRasterDataset> a, b;
    ComPtr<IFunctionRasterDataset2> bottom, top;
    std::vector<ComPtr<IArray>> m_cycles;
};

// Holds functions instead of finished values, because the table is built before any test runs,
// when neither the fixture nor its datasets exist. Each function is called with the running test.
struct PrintCase {
    const char* sentence;
    std::function<Variant(MetadataTest&)> value;
    std::function<std::wstring(MetadataTest&)> expected;
};

class PrintTest : public MetadataTest, public testing::WithParamInterface<PrintCase> {};

TEST_P(PrintTest, RendersTheArgumentValue)
{
    // Keeps the value in a variable so that the object in it lives until it has been printed.
    Variant value = GetParam().value(*this);
    EXPECT_EQ(GetParam().expected(*this), FunctionRasterDataset::Print(value).str());
}

// The Variant must hold a reference of its own: the callers' pointers are released as soon as
// their functions return.
Variant Object(IUnknown* object)
{
    return Variant(object);
}

// Each entry pairs a value with its exact text. Elements are separated by single spaces with none
// at the end, and a value that has no text gives an empty string, not an error.
const PrintCase c_printCases[] = {
    {"a double array prints six decimals per element",
     [](MetadataTest&) {
         // Whole numbers get their decimals too: 1.0 becomes "1.000000". A number standing alone
         // is printed without such padding.
         auto array = Create<IDoubleArray>(CLSID_DoubleArray);
         array->Add(1.0);
         array->Add(2.5);
         return Object(array.Get());
     },
     [](MetadataTest&) { return std::wstring(L"1.000000 2.500000"); }},
    {"a long array prints its integers",
     [](MetadataTest&) {
         auto array = Create<ILongArray>(CLSID_LongArray);
         array->Add(3);
         array->Add(4);
         return Object(array.Get());
     },
     [](MetadataTest&) { return std::wstring(L"3 4"); }},
    {"an empty array prints nothing",
     [](MetadataTest&) { return Object(Create<ILongArray>(CLSID_LongArray).Get()); },
     [](MetadataTest&) { return std::wstring(); }},
    {"a string array prints its texts",
     [](MetadataTest&) {
         auto array = Create<IStringArray>(CLSID_StrArray);
         array->Add(L"red");
         array->Add(L"nir");
         return Object(array.Get());
     },
     [](MetadataTest&) { return std::wstring(L"red nir"); }},
    {"an envelope prints its corners",
     [](MetadataTest&) {
         auto envelope = Create<IEnvelope>(CLSID_Envelope);
         // The printed order is that of the arguments here: the lower corner 0, 0 and then the
         // upper corner 10, 20.
         envelope->PutCoords(0, 0, 10, 20);
         return Object(envelope.Get());
     },
     [](MetadataTest&) { return std::wstring(L"0.000000 0.000000 10.000000 20.000000"); }},
    {"an array of two raster datasets prints their complete names",
     [](MetadataTest& t) {
         // Elements that are objects are printed by the rule for their own kind, here the complete
         // name of each dataset, in the order they were added.
         auto array = Create<IArray>(CLSID_Array);
         array->Add(t.a.Get());
         array->Add(t.b.Get());
         return Object(array.Get());
     },
     [](MetadataTest& t) { return t.Complete(t.a.Get()) + L" " + t.Complete(t.b.Get()); }},
    {"a dataset name prints its workspace's path with its file",
     [](MetadataTest& t) {
         // Only the name object is passed, not the dataset, so the path has to be put together
         // from what the name knows.
         ComPtr<IName> name;
         QueryTo<IDataset>(t.a.Get())->get_FullName(name.Put());
         return Object(name.Get());
     },
     [](MetadataTest& t) { return t.m_folder.File(L"a.tif"); }},
    {"a nested function raster dataset prints its output raster name",
     [](MetadataTest& t) { return Object(t.bottom.Get()); },
     [](MetadataTest&) { return std::wstring(L"Identity_Output"); }},
    {"a colour ramp prints its name",
     [](MetadataTest&) {
         auto ramp = Create<IAlgorithmicColorRamp>(CLSID_AlgorithmicColorRamp);
         // The space and the "#" must come through unchanged: only the names of key properties are
         // cleaned, not printed values.
         ramp->put_Name(L"Elevation #1");
         return Object(ramp.Get());
     },
     [](MetadataTest&) { return std::wstring(L"Elevation #1"); }},
    {"a number prints as its text", [](MetadataTest&) { return Variant(10, VT_I4); },
     [](MetadataTest&) { return std::wstring(L"10"); }},
    {"an empty value prints nothing", [](MetadataTest&) { return Variant(); },
     [](MetadataTest&) { return std::wstring(); }},
    {"a variable holding a variable prints the value the chain ends in",
     [](MetadataTest&) {
         // The outer variable holds the inner one as an object and the inner one holds 10, so
         // printing must follow both steps to reach "10".
         auto inner = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
         inner->put_Value(Variant(10, VT_I4));
         auto outer = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
         outer->put_Value(Variant(IdentityOf(inner).Get()));
         return Object(outer.Get());
     },
     [](MetadataTest&) { return std::wstring(L"10"); }},
    {"an array that holds itself prints nothing",
     [](MetadataTest& t) {
         // Following the elements blindly would never end here. Printing has to notice that it is
         // back at an array it is already inside, and then gives nothing.
         auto array = t.Cycle();
         array->Add(IdentityOf(array).Get());
         return Object(array.Get());
     },
     [](MetadataTest&) { return std::wstring(); }},
    {"an array and a variable that hold each other print nothing",
     [](MetadataTest& t) {
         // The loop runs through two kinds of object, so a guard that watched only arrays inside
         // arrays would miss it. Printing starts at the variable. Only the array is registered for
         // emptying, which is enough to free both.
         auto array = t.Cycle();
         auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
         variable->put_Value(Variant(IdentityOf(array).Get()));
         array->Add(IdentityOf(variable).Get());
         return Object(variable.Get());
     },
     [](MetadataTest&) { return std::wstring(); }},
    {"an object of no known kind prints nothing",
     [](MetadataTest&) { return Object(Create<IUnknown>(CLSID_PropertySet).Get()); },
     [](MetadataTest&) { return std::wstring(); }},
};

// The sentence of each case becomes its test name, so the sentences must stay distinct from one
// another.
INSTANTIATE_TEST_SUITE_P(Values, PrintTest, testing::ValuesIn(c_printCases),
                         [](const auto& info) { return ParamName(info.param.sentence); });

TEST_F(MetadataTest, FillsKeyPropertiesWithCleanedNamesAndTheChainOnce)
{
    auto keys = top.As<IRasterKeyProperties>();
    // Characters that do not suit an element name turn into underscores, one for one: "Sensor
    // Name" is stored as "Sensor_Name" and "Cloud-Cover(%)" as "Cloud_Cover_%_", with the percent
    // sign kept.
    ASSERT_EQ(S_OK, keys->SetProperty(L"Sensor Name", Variant(L"X")));
    ASSERT_EQ(S_OK, keys->SetProperty(L"Cloud-Cover(%)", Variant(10, VT_I4)));
    // The value is an object without a text form, so the property is left out of the document and
    // its lookup below answers S_FALSE.
    ASSERT_EQ(S_OK, keys->SetProperty(L"Footprint", Variant(Create<IUnknown>(CLSID_PropertySet).Get())));

    auto document = Create<IXmlPropertySet>(CLSID_XmlPropertySet);
    // PopulateProperties is called on the implementation class, not through an interface. The
    // pointer is borrowed and stays valid because top holds the dataset.
    auto* dataset = dynamic_cast<FunctionRasterDataset*>(top.Get());
    ASSERT_NE(nullptr, dataset);
    ASSERT_EQ(S_OK, dataset->PopulateProperties(document.Get()));
    // The second call is deliberate: filling a document that is already filled must replace its
    // sections, not add another set. The counts of 1 below check this.
    ASSERT_EQ(S_OK, dataset->PopulateProperties(document.Get()));

    auto values = document.As<IPropertySet>();
    Variant sensor, cover, footprint;
    EXPECT_EQ(S_OK, values->GetProperty((std::wstring(c_propertiesPath) + L"Sensor_Name").c_str(), &sensor));
    EXPECT_EQ(S_OK, values->GetProperty((std::wstring(c_propertiesPath) + L"Cloud_Cover_%_").c_str(), &cover));
    EXPECT_EQ(S_FALSE, values->GetProperty((std::wstring(c_propertiesPath) + L"Footprint").c_str(), &footprint));
    EXPECT_STREQ(L"X", sensor.bstrVal);
    // The property was set as an integer but is stored as text.
    EXPECT_STREQ(L"10", cover.bstrVal);

    BString whole, functions;
    ASSERT_EQ(S_OK, document.As<IXmlPropertySet2>()->GetXml(nullptr, &whole));
    EXPECT_EQ(1u, Occurrences(Text(whole), L"<Functions>"));
    EXPECT_EQ(1u, Occurrences(Text(whole), L"<Properties>"));

    ASSERT_EQ(S_OK, document.As<IXmlPropertySet2>()->GetXml(BString(c_functionsPath), &functions));
    const std::wstring chain = Text(functions);
    // The space after "Function" keeps the enclosing "<Functions>" element out of the count,
    // leaving one element for each of the two functions.
    EXPECT_EQ(2u, Occurrences(chain, L"<Function "));
    const size_t arithmetic = chain.find(L"Name=\"Arithmetic\"");
    const size_t identity = chain.find(L"Name=\"Identity\"");
    ASSERT_NE(std::wstring::npos, arithmetic);
    ASSERT_NE(std::wstring::npos, identity);
    // The chain is written from the outside in: the function of the top dataset comes before the
    // one it reads from.
    EXPECT_LT(arithmetic, identity);
    // A nested function dataset appears as its output raster name, since its own element describes
    // it. The innermost raster is a file and appears with its complete name.
    EXPECT_NE(std::wstring::npos, chain.find(L"<Arguments><Raster>Identity_Output</Raster><Raster2>2</Raster2>"));
    EXPECT_NE(std::wstring::npos, chain.find(L"<Arguments><Raster>" + Complete(a.Get()) + L"</Raster></Arguments>"));
}

TEST_F(MetadataTest, TheDatasetsMetadataIsAFreshFilledDocument)
{
    ASSERT_EQ(S_OK, top.As<IRasterKeyProperties>()->SetProperty(L"Sensor Name", Variant(L"X")));
    auto metadata = top.As<IMetadata>();
    ComPtr<IPropertySet> document;
    // The caller passes in no document; it gets one that is already filled with the key
    // properties.
    ASSERT_EQ(S_OK, metadata->get_Metadata(document.Put()));
    Variant sensor;
    EXPECT_EQ(S_OK, document->GetProperty((std::wstring(c_propertiesPath) + L"Sensor_Name").c_str(), &sensor));
    EXPECT_EQ(E_POINTER, metadata->get_Metadata(nullptr));
}

// A parent table that is its own full name: opening the name answers the table.
class ParentTable final : public ComClass<ParentTable, ITable, IDataset, IName> {
public:
    ParentTable() : ComClass(nullptr) {}

    HRESULT FindField(BSTR, LONG*) override { return E_NOTIMPL; }
    HRESULT get_OIDFieldName(BSTR*) override { return E_NOTIMPL; }
    // Takes no updates, so a name that tries to write its row back to this table gets a failure.
    HRESULT Update(IQueryFilter*, VARIANT_BOOL, ICursor**) override { return E_NOTIMPL; }

    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_FullName(IName** fullName) override
    {
        *fullName = static_cast<IName*>(this);
        // A pointer handed out through an output parameter carries a reference that the caller
        // releases.
        AddRef();
        return S_OK;
    }
    HRESULT get_BrowseName(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_BrowseName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Type(toviDatasetType*) override { return E_NOTIMPL; }
    HRESULT get_Category(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Subsets(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Workspace(IWorkspace**) override { return E_NOTIMPL; }
    HRESULT get_PropertySet(IPropertySet**) override { return E_NOTIMPL; }
    HRESULT CanCopy(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Copy(BSTR, IWorkspace*, IDataset**) override { return E_NOTIMPL; }
    HRESULT CanDelete(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Delete() override { return E_NOTIMPL; }
    HRESULT CanRename(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Rename(BSTR) override { return E_NOTIMPL; }

    HRESULT put_NameString(BSTR) override { return E_NOTIMPL; }
    HRESULT get_NameString(BSTR*) override { return E_NOTIMPL; }
    // Completes the round trip: get_FullName answers this object as a name, and opening that name
    // leads back to the same object as a table. The cast picks one of the interfaces, because the
    // way from the class to IUnknown is otherwise ambiguous.
    HRESULT Open(IUnknown** opened) override
    {
        *opened = static_cast<ITable*>(this);
        AddRef();
        return S_OK;
    }
};

class NameMetadataTest : public MetadataTest {
protected:
    // The name of top, made the name of a table row when inRow.
    ComPtr<IMetadata> NameOfTop(bool inRow)
    {
        // The name is taken from the dataset after the test has set its key properties, so those
        // calls must come before this helper is used.
        ComPtr<IName> name;
        EXPECT_EQ(S_OK, top.As<IDataset>()->get_FullName(name.Put()));
        if (inRow) {
            auto table = ComPtr<ParentTable>::Adopt(new ParentTable());
            // The parent table is what makes the name that of a table row. The local reference
            // ends with this block, so the name must keep its own.
            EXPECT_EQ(S_OK, name.As<IRasterDatasetNameEx>()->putref_ParentTable(static_cast<ITable*>(table.Get())));
        }
        return name.As<IMetadata>();
    }
};

TEST_F(NameMetadataTest, ATableRowWithoutStoredTextGetsTheMetadataSectionsOfItsKeyProperties)
{
    // The property's name is a path into the metadata and its value is a piece of XML. The section
    // appears in the answer below the root, so the lookup path starts at "idinfo" and not at
    // "metadata".
    ASSERT_EQ(S_OK, top.As<IRasterKeyProperties>()->SetProperty(L"/metadata/idinfo",
                                                                  Variant(L"<idinfo><citation>c</citation></idinfo>")));
    ComPtr<IPropertySet> document;
    ASSERT_EQ(S_OK, NameOfTop(true)->get_Metadata(document.Put()));
    ASSERT_TRUE(document);
    Variant citation;
    EXPECT_EQ(S_OK, document->GetProperty(L"idinfo/citation", &citation));
    EXPECT_STREQ(L"c", citation.bstrVal);
}

// A document whose text is whatever it was given.
class TextDocument final : public ComClass<TextDocument, IXmlPropertySet2> {
public:
    // Keeps only the pointer, so the text must outlive the document. The tests pass string
    // literals, which last for the whole run.
    explicit TextDocument(const wchar_t* text) : ComClass(nullptr), m_text(text) {}
    // The requested path is ignored and the whole text is answered. It is allocated anew in each
    // call, because the caller frees the string it receives.
    HRESULT GetXml(BSTR, BSTR* xml) override
    {
        *xml = SysAllocString(m_text);
        return S_OK;
    }
    HRESULT SetXml(BSTR) override { return E_NOTIMPL; }

private:
    const wchar_t* m_text;
};

TEST_F(NameMetadataTest, ATableRowAnswersItsStoredTextWhileItLoads)
{
    // The key property says "key" and the stored text says "stored", so the citation shows which
    // source the answer came from.
    ASSERT_EQ(S_OK, top.As<IRasterKeyProperties>()->SetProperty(L"/metadata/idinfo",
                                                                  Variant(L"<idinfo><citation>key</citation></idinfo>")));
    // One name serves both turns, so the second text has to replace the first; a leftover of the
    // first would answer "stored" again.
    auto metadata = NameOfTop(true);
    struct Case {
        const wchar_t* stored;
        const wchar_t* citation;
    };
    // The second text breaks off with its elements still open and does not load as XML. The answer
    // then falls back to the key properties instead of failing.
    for (const Case& c : {Case{L"<metadata><idinfo><citation>stored</citation></idinfo></metadata>", L"stored"},
                          Case{L"<metadata><idinfo>", L"key"}}) {
        auto document = ComPtr<TextDocument>::Adopt(new TextDocument(c.stored));
        // Only the document's IXmlPropertySet2 is used; the row's definition is written back
        // to a table that takes no updates, whose answer is not the point here.
        metadata->put_Metadata(reinterpret_cast<IPropertySet*>(static_cast<IUnknown*>(document.Get())));
        ComPtr<IPropertySet> answered;
        ASSERT_EQ(S_OK, metadata->get_Metadata(answered.Put()));
        Variant citation;
        EXPECT_EQ(S_OK, answered->GetProperty(L"idinfo/citation", &citation)) << c.stored;
        EXPECT_STREQ(c.citation, citation.bstrVal) << c.stored;
    }
}

TEST_F(NameMetadataTest, PutRefusesAMissingDocumentOfATableRow)
{
    EXPECT_EQ(E_INVALIDARG, NameOfTop(true)->put_Metadata(nullptr));
    // A plain property set is refused like a null one: it holds values but offers no XML text that
    // could be stored in the row.
    EXPECT_EQ(E_INVALIDARG, NameOfTop(true)->put_Metadata(Create<IPropertySet>(CLSID_PropertySet).Get()));
}

// Without a parent table the name turns to its workspace. Where that keeps no metadata, reading
// succeeds with a null document, and a null document is accepted on writing, which a table row
// refuses.
TEST_F(NameMetadataTest, AWorkspaceWithoutMetadataKeepsNone)
{
    auto metadata = NameOfTop(false);
    ComPtr<IPropertySet> document;
    EXPECT_EQ(S_OK, metadata->get_Metadata(document.Put()));
    EXPECT_EQ(nullptr, document.Get());
    EXPECT_EQ(S_OK, metadata->put_Metadata(nullptr));
    EXPECT_EQ(S_OK, metadata->Synchronize(toviMSAAlways, 0));
}

}  // namespace
