// The checks every row of the class table passes (tests/functions/ClassTable.h), and the rows of
// the local functions.
#include "tests/functions/ClassTable.h"

#include "interfaces/adapters.h"
#include "interfaces/json.h"
#include "interfaces/local.h"
#include "interfaces/values.h"
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "runtime/ClassIds.h"
#include "runtime/ComponentTable.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "tests/support/ClientObjects.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

namespace {

// A new object of the row's class, configured when the row says how.
ComPtr<IUnknown> MadeFrom(const ClassRow& row)
{
    ComPtr<IUnknown> object = Create<IUnknown>(row.clsid);
    if (object && row.configure)
        row.configure(object.Get());
    return object;
}

std::vector<BYTE> RecordAt(IUnknown* object, toviGravonVersion version)
{
    auto stream = StreamAt(version);
    EXPECT_EQ(S_OK, SaveObject(object, stream.Get(), FALSE)) << "document version " << version;
    return BytesOf(stream.Get());
}

std::string StoredPath(const ClassRow& row, const char* extension)
{
    return std::string(TOVI_TEST_DATA_DIR) + "/stored/" + row.name + extension;
}

std::string StoredText(const ClassRow& row, const char* extension)
{
    std::ifstream file(StoredPath(row, extension), std::ios::binary);
    EXPECT_TRUE(file) << StoredPath(row, extension);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The answer of the object's document version support, whichever of the two it answers.
HRESULT IsSupportedAtVersion(IUnknown* object, toviGravonVersion version, VARIANT_BOOL* supported)
{
    if (auto support = QueryTo<IDocumentVersionSupport>(object))
        return support->IsSupportedAtVersion(version, supported);
    auto support = QueryTo<IDocumentVersionSupportGEN>(object);
    return support ? support->IsSupportedAtVersion(version, supported) : E_NOINTERFACE;
}

// The name the server serves clsid under; empty when it serves no such class.
std::string ServedName(const CLSID& clsid)
{
    for (const ComponentEntry* entry = g_components; entry->clsid; ++entry)
        if (*entry->clsid == clsid)
            return std::string(entry->className, entry->className + wcslen(entry->className));
    return {};
}

// The forms are ASCII: a wide text compared with a stored one byte for byte.
std::string Ascii(const wchar_t* text)
{
    std::string ascii;
    for (; text && *text; ++text)
        ascii.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return ascii;
}

// A new object of the row's class as a client holds it: made by its ProgID, its identity.
ComPtr<IUnknown> MadeByProgID(const ClassRow& row)
{
    return CreateByProgID(std::wstring(row.name.begin(), row.name.end()));
}

bool Lists(const std::vector<IID>& list, const IID& iid)
{
    return std::find(list.begin(), list.end(), iid) != list.end();
}

// An interface identifier as a failing check names it.
std::string GuidText(const IID& iid)
{
    wchar_t text[40] = {};
    StringFromGUID2(iid, text, 40);
    return WideToUtf8(text);
}

// The shared interfaces that extend another: a class that answers one answers the other too.
const std::pair<IID, IID> c_extending[] = {
    {IID_IPersistStream, IID_IPersist},
    {IID_IRasterFunction2, IID_IRasterFunction},
    {IID_IRasterFunctionArguments2, IID_IRasterFunctionArguments},
    {IID_IPropertySet2, IID_IPropertySet},
    {IID_IJSONRasterSerialize, IID_IJSONObjectSerialize},
};

// The interfaces the row's class answers: those listed, and those they extend.
std::vector<IID> Answered(const ClassRow& row)
{
    std::vector<IID> answered = row.answers;
    for (const auto& [interface, extended] : c_extending)
        if (Lists(row.answers, interface))
            answered.push_back(extended);
    return answered;
}

// The interfaces that classes of several families share: a class answers those its row lists and
// refuses the others (a private interface of the library is none of them).
const IID c_sharedInterfaces[] = {
    IID_ISupportErrorInfo,         IID_IPersist,                  IID_IPersistStream,
    IID_IDocumentVersionSupport,   IID_IDocumentVersionSupportGEN, IID_IXMLSerialize,
    IID_IXMLVersionSupport,        IID_IJSONRasterSerialize,      IID_IJSONObjectSerialize,
    IID_IJSONArraySerialize,       IID_IRasterFunction,           IID_IRasterFunction2,
    IID_IRasterFunction3,          IID_IRasterFunctionImpl,       IID_IRasterKeyProperties,
    IID_ILeafRasterFunction,       IID_IRasterizingRasterFunction, IID_IRasterFunctionArguments,
    IID_IRasterFunctionArguments2, IID_IPropertySet,              IID_IPropertySet2,
    IID_IClone,                    IID_IRelativePathSupport,      IID_IConnectionPointContainer,
    IID_IRasterFunctionVariable,
};

// An entry point of a shared interface, called with NULL for its out-pointer or its input, and
// what most classes that answer the interface answer.
struct NullCallOf {
    NullCall call;
    const char* name;
    IID iid;  // the interface that has it
    NullAnswerCode usual;
    HRESULT (*invoke)(IUnknown* face);
};

// The interface that QueryInterface answered as face.
template <class I>
I* Face(IUnknown* face)
{
    return static_cast<I*>(face);
}

const NullCallOf c_nullCalls[] = {
    {NullCall::GetClassID, "GetClassID", IID_IPersist, E_POINTER,
     [](IUnknown* face) { return Face<IPersist>(face)->GetClassID(nullptr); }},
    // The size is left unwritten, so the pointer is never used.
    {NullCall::GetSizeMax, "GetSizeMax", IID_IPersistStream, S_OK,
     [](IUnknown* face) { return Face<IPersistStream>(face)->GetSizeMax(nullptr); }},
    {NullCall::Load, "Load", IID_IPersistStream, E_POINTER,
     [](IUnknown* face) { return Face<IPersistStream>(face)->Load(nullptr); }},
    {NullCall::Save, "Save", IID_IPersistStream, E_POINTER,
     [](IUnknown* face) { return Face<IPersistStream>(face)->Save(nullptr, FALSE); }},
    {NullCall::FunctionName, "IRasterFunction::get_Name", IID_IRasterFunction, E_POINTER,
     [](IUnknown* face) { return Face<IRasterFunction>(face)->get_Name(nullptr); }},
    {NullCall::FunctionRasterInfo, "get_RasterInfo", IID_IRasterFunction, E_POINTER,
     [](IUnknown* face) { return Face<IRasterFunction>(face)->get_RasterInfo(nullptr); }},
    {NullCall::Bind, "Bind", IID_IRasterFunction, E_INVALIDARG,
     [](IUnknown* face) { return Face<IRasterFunction>(face)->Bind(nullptr); }},
    {NullCall::IsActive, "get_IsActive", IID_IRasterFunction2, E_POINTER,
     [](IUnknown* face) { return Face<IRasterFunction2>(face)->get_IsActive(nullptr); }},
    // Variables and templates, the classes that have it, answer E_PENDING here.
    {NullCall::VariableName, "IRasterFunctionVariable::get_Name", IID_IRasterFunctionVariable, E_PENDING,
     [](IUnknown* face) { return Face<IRasterFunctionVariable>(face)->get_Name(nullptr); }},
    {NullCall::GetValue, "GetValue", IID_IRasterFunctionArguments, E_POINTER,
     [](IUnknown* face) { return Face<IRasterFunctionArguments>(face)->GetValue(L"Raster", nullptr); }},
    {NullCall::GetValueOfNoName, "GetValue of no name", IID_IRasterFunctionArguments, c_eitherRefusal,
     [](IUnknown* face) {
         Variant value;
         return Face<IRasterFunctionArguments>(face)->GetValue(nullptr, &value);
     }},
    {NullCall::PutValueOfNoName, "PutValue of no name", IID_IRasterFunctionArguments, E_INVALIDARG,
     [](IUnknown* face) { return Face<IRasterFunctionArguments>(face)->PutValue(nullptr, Variant(1.0)); }},
    {NullCall::PutValueOfEmptyName, "PutValue of an empty name", IID_IRasterFunctionArguments, E_INVALIDARG,
     [](IUnknown* face) { return Face<IRasterFunctionArguments>(face)->PutValue(L"", Variant(1.0)); }},
    // Nothing to resolve against, and nothing stored to resolve.
    {NullCall::Resolve, "Resolve", IID_IRasterFunctionArguments, S_OK,
     [](IUnknown* face) { return Face<IRasterFunctionArguments>(face)->Resolve(nullptr, nullptr); }},
    {NullCall::ToJSON, "ToJSON", IID_IRasterFunctionArguments2, E_POINTER,
     [](IUnknown* face) { return Face<IRasterFunctionArguments2>(face)->ToJSON(nullptr); }},
    {NullCall::FromJSON, "FromJSON", IID_IRasterFunctionArguments2, E_INVALIDARG,
     [](IUnknown* face) { return Face<IRasterFunctionArguments2>(face)->FromJSON(nullptr, nullptr); }},
    {NullCall::Serialize, "Serialize", IID_IXMLSerialize, E_POINTER,
     [](IUnknown* face) { return Face<IXMLSerialize>(face)->Serialize(nullptr); }},
    {NullCall::Deserialize, "Deserialize", IID_IXMLSerialize, E_POINTER,
     [](IUnknown* face) { return Face<IXMLSerialize>(face)->Deserialize(nullptr); }},
    {NullCall::MinNamespaceSupported, "get_MinNamespaceSupported", IID_IXMLVersionSupport, E_POINTER,
     [](IUnknown* face) { return Face<IXMLVersionSupport>(face)->get_MinNamespaceSupported(nullptr); }},
    {NullCall::IsSupportedAtVersion, "IsSupportedAtVersion", IID_IDocumentVersionSupport, E_POINTER,
     [](IUnknown* face) {
         return Face<IDocumentVersionSupport>(face)->IsSupportedAtVersion(toviGravonVersion4, nullptr);
     }},
    {NullCall::TypeName, "get_TypeName", IID_IJSONRasterSerialize, E_POINTER,
     [](IUnknown* face) { return Face<IJSONRasterSerialize>(face)->get_TypeName(nullptr); }},
    {NullCall::SerializeJSONObject, "SerializeJSONObject", IID_IJSONObjectSerialize, c_eitherRefusal,
     [](IUnknown* face) { return Face<IJSONObjectSerialize>(face)->SerializeJSONObject(nullptr); }},
    {NullCall::DeserializeJSONObject, "DeserializeJSONObject", IID_IJSONObjectSerialize, c_eitherRefusal,
     [](IUnknown* face) { return Face<IJSONObjectSerialize>(face)->DeserializeJSONObject(nullptr); }},
    // The out-pointer is tested before the name.
    {NullCall::KeyProperty, "GetProperty", IID_IRasterKeyProperties, E_POINTER,
     [](IUnknown* face) { return Face<IRasterKeyProperties>(face)->GetProperty(nullptr, nullptr); }},
    {NullCall::BandKeyProperty, "GetBandProperty", IID_IRasterKeyProperties, E_POINTER,
     [](IUnknown* face) { return Face<IRasterKeyProperties>(face)->GetBandProperty(nullptr, 0, nullptr); }},
};

const NullCallOf& NullCallNamed(NullCall call)
{
    return *std::find_if(std::begin(c_nullCalls), std::end(c_nullCalls),
                         [&](const NullCallOf& entry) { return entry.call == call; });
}

// What the row's class answers: the row's own answer where it gives one, else the usual one.
NullAnswerCode ExpectedAnswer(const ClassRow& row, const NullCallOf& entry)
{
    for (const NullAnswer& own : row.nullAnswers)
        if (own.call == entry.call)
            return own.answer;
    return entry.usual;
}

// The inputs a Bind is tried with, one after the other: rasters of the band counts and pixel types
// most functions take.
struct BindInput {
    LONG bands;
    rstPixelType type;
};
const BindInput c_bindInputs[] = {{1, PT_FLOAT}, {3, PT_UCHAR}, {4, PT_USHORT}, {1, PT_ULONG}};

// What some functions need besides their rasters to bind at all.
struct MoreArguments {
    const char* function;
    const wchar_t* name;
    std::function<Variant()> value;
};
const MoreArguments c_moreArguments[] = {
    {"VectorFieldFunction", L"OutputDataType", [] { return Variant(RasterDB::c_value_Vector_UV); }},
    {"ReprojectFunction", L"SpatialReference", [] { return Variant(SpatialReferenceOf(3857).Get()); }},
};

// The arguments a client gives the row's function over input: a new object of its arguments class
// (by the ProgID <function>Arguments) holding input under every name the library's functions read
// a raster from, and a list of it twice where they read several; NULL for a function without
// such a class.
ComPtr<IUnknown> ArgumentsOver(const ClassRow& row, IUnknown* input)
{
    CLSID clsid{};
    const std::wstring progID = L"toviVelloset." + std::wstring(row.name.begin(), row.name.end()) + L"Arguments";
    if (FAILED(CLSIDFromProgID(progID.c_str(), &clsid)))
        return nullptr;
    auto arguments = Create<IRasterFunctionArguments>(clsid);
    if (!arguments)
        return nullptr;
    for (const wchar_t* name : {L"Raster", L"Raster1", L"Raster2", L"DEM", L"PanImage", L"MSImage", L"InfraredImage"})
        arguments->PutValue(name, Variant(input));
    auto rasters = Create<IArray>(CLSID_Array);
    rasters->Add(input);
    rasters->Add(input);
    arguments->PutValue(L"Rasters", Variant(rasters.Get()));
    for (const MoreArguments& more : c_moreArguments)
        if (row.name == more.function)
            arguments->PutValue(more.name, more.value());
    return IdentityOf(arguments);
}

}  // namespace

TEST_P(ClassTable, ItsStoredFormsAreTheOnesAnEarlierBuildWrote)
{
    const ClassRow& row = GetParam();
    if (!row.storedForms)
        return;
    ComPtr<IUnknown> object = MadeFrom(row);
    const std::vector<BYTE> record = RecordOf(object.Get());
    const std::string stored = StoredText(row, ".record");
    EXPECT_EQ(std::vector<BYTE>(stored.begin(), stored.end()), record);
    auto stream = StreamOf(std::vector<BYTE>(stored.begin(), stored.end()));
    ComPtr<IUnknown> loaded;
    ASSERT_EQ(S_OK, LoadObject(loaded.PutVoid(), IID_IUnknown, stream.Get()));
    EXPECT_EQ(RecordOf(loaded.Get()), std::vector<BYTE>(stored.begin(), stored.end()));
    if (row.xmlType) {
        BString xml;
        ASSERT_EQ(S_OK, SaveAsXmlString(object.Get(), L"Value", &xml));
        EXPECT_EQ(StoredText(row, ".xml"), Ascii(xml));
    }
    if (auto arguments = object.As<IRasterFunctionArguments2>()) {
        ComPtr<IJSONObject> json;
        ASSERT_EQ(S_OK, arguments->ToJSON(json.Put()));
        BString text;
        ASSERT_EQ(S_OK, json->ToJSONString(nullptr, &text));
        EXPECT_EQ(StoredText(row, ".json"), Ascii(text));
    }
}

TEST_P(ClassTable, MadeByItsProgIDItAnswersExactlyItsInterfacesAndNamesItsClass)
{
    const ClassRow& row = GetParam();
    ComPtr<IUnknown> object = MadeByProgID(row);
    ASSERT_TRUE(object);
    const std::vector<IID> answered = Answered(row);
    std::vector<IID> refused(row.refuses);
    for (const IID& iid : c_sharedInterfaces)
        if (!Lists(answered, iid))
            refused.push_back(iid);
    std::vector<IID> identity{IID_IUnknown};
    if (!Lists(row.refuses, IID_IClassID))
        identity.push_back(IID_IClassID);
    for (const IID& iid : Plus(answered, identity)) {
        ComPtr<IUnknown> face;
        EXPECT_EQ(S_OK, object->QueryInterface(iid, face.PutVoid())) << GuidText(iid);
        EXPECT_EQ(E_POINTER, object->QueryInterface(iid, nullptr)) << GuidText(iid);
    }
    for (const IID& iid : refused) {
        ComPtr<IUnknown> face;
        EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(iid, face.PutVoid())) << GuidText(iid);
        EXPECT_FALSE(face);
        // The out-pointer is checked before the interface is looked up.
        EXPECT_EQ(E_POINTER, object->QueryInterface(iid, nullptr)) << GuidText(iid);
    }
    EXPECT_EQ(row.name, ServedName(row.clsid));
    if (!Persists(row))
        return;
    CLSID clsid{};
    ASSERT_EQ(S_OK, object.As<IPersist>()->GetClassID(&clsid));
    EXPECT_EQ(row.clsid, clsid);
    EXPECT_EQ(E_POINTER, object.As<IPersist>()->GetClassID(nullptr));
}

TEST_P(ClassTable, ItsSharedEntryPointsAnswerANullArgumentAsItsRowSays)
{
    const ClassRow& row = GetParam();
    for (const NullAnswer& own : row.nullAnswers)
        EXPECT_TRUE(Lists(Answered(row), NullCallNamed(own.call).iid))
            << NullCallNamed(own.call).name << ": the row's answer for an interface its class does not answer";
    ComPtr<IUnknown> object = MadeByProgID(row);
    ASSERT_TRUE(object);
    for (const NullCallOf& entry : c_nullCalls) {
        ComPtr<IUnknown> face;
        if (object->QueryInterface(entry.iid, face.PutVoid()) != S_OK)
            continue;
        const HRESULT answered = entry.invoke(face.Get());
        if (const NullAnswerCode expected = ExpectedAnswer(row, entry))
            EXPECT_EQ(*expected, answered) << entry.name;
        else
            EXPECT_TRUE(answered == E_POINTER || answered == E_INVALIDARG) << entry.name << " answered " << answered;
    }
}

TEST_P(ClassTable, ItIsHeldByTheDocumentVersionsFromItsOldestOnAndReadsBackInEach)
{
    const ClassRow& row = GetParam();
    if (!Persists(row))
        return;
    ComPtr<IUnknown> object = MadeFrom(row);
    for (LONG v = toviGravonVersion0; v <= toviGravonVersionNewest; ++v) {
        const auto version = static_cast<toviGravonVersion>(v);
        VARIANT_BOOL supported = VARIANT_FALSE;
        ASSERT_EQ(S_OK, IsSupportedAtVersion(object.Get(), version, &supported));
        EXPECT_EQ(v >= row.oldestDocument, supported != VARIANT_FALSE) << "document version " << v;
        if (supported == VARIANT_FALSE)
            continue;
        const std::vector<BYTE> record = RecordAt(object.Get(), version);
        auto stream = StreamAt(version);
        AfStreamWrite(stream.Get(), record.data(), static_cast<ULONG>(record.size()));
        ComPtr<IUnknown> copy;
        ASSERT_EQ(S_OK, LoadObject(copy.PutVoid(), IID_IUnknown, Rewound(stream.Get()))) << "document version " << v;
        EXPECT_EQ(record, RecordAt(copy.Get(), version)) << "document version " << v;
    }
}

TEST_P(ClassTable, ItsRecordAndXmlDocumentReadBackAndItsDataCutShortFailsToLoad)
{
    const ClassRow& row = GetParam();
    if (!Persists(row))
        return;
    ComPtr<IUnknown> object = MadeFrom(row);
    RoundTrip(object.Get());
    ExpectTruncatedDataFails(object.Get());
    if (row.xmlType) {
        XmlRoundTrip(object.Get());
        BString xml;
        ASSERT_EQ(S_OK, SaveAsXmlString(object.Get(), L"Value", &xml));
        EXPECT_NE(std::wstring::npos, std::wstring(xml).find(std::wstring(L"\"typens:") + row.xmlType + L"\""))
            << static_cast<BSTR>(xml);
    }
}

TEST_P(ClassTable, ItsJsonFormReadsBackUnderItsTypeName)
{
    const ClassRow& row = GetParam();
    ComPtr<IUnknown> object = MadeFrom(row);
    auto serialize = object.As<IJSONRasterSerialize>();
    if (!row.jsonType) {
        EXPECT_FALSE(serialize);
        return;
    }
    ASSERT_TRUE(serialize);
    BString typeName;
    ASSERT_EQ(S_OK, serialize->get_TypeName(&typeName));
    EXPECT_EQ(std::wstring(row.jsonType), std::wstring(typeName));
    EXPECT_EQ(E_POINTER, serialize->get_TypeName(nullptr));

    auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, serialize->SerializeJSONObject(json.Get()));
    BString text;
    ASSERT_EQ(S_OK, json->ToJSONString(nullptr, &text));
    auto parsed = Create<IJSONObjectEx>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, parsed->Parse(text));
    auto copy = Create<IJSONRasterSerialize>(row.clsid);
    ASSERT_EQ(S_OK, copy->DeserializeJSONObject(parsed.Get())) << std::wstring(text);
    EXPECT_EQ(RecordOf(object.Get()), RecordOf(copy.Get())) << std::wstring(text);
}

TEST_P(ClassTable, ItsArgumentsJsonFormReadsBackThroughFromJson)
{
    const ClassRow& row = GetParam();
    if (!row.argumentsJson)
        return;
    ComPtr<IUnknown> object = MadeFrom(row);
    ComPtr<IJSONObject> json;
    ASSERT_EQ(S_OK, object.As<IRasterFunctionArguments2>()->ToJSON(json.Put()));
    BString text;
    ASSERT_EQ(S_OK, json->ToJSONString(nullptr, &text));
    auto parsed = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, parsed->Parse(text));
    auto copy = Create<IRasterFunctionArguments2>(row.clsid);
    ASSERT_EQ(S_OK, copy->FromJSON(parsed.Get(), nullptr)) << std::wstring(text);
    EXPECT_EQ(RecordOf(object.Get()), RecordOf(copy.Get())) << std::wstring(text);
}

// The rows are named by the class they check, and a row checks that the server serves its class
// under that name: the names of the instantiated rows are the classes with a row.
// Bound by a client over rasters of a few band counts and pixel types, as its arguments or as the
// raster itself, a function whose Bind succeeded and described an output is valid. (A function
// that none of these bind is not asked.)
TEST_P(ClassTable, AsAFunctionItIsValidAfterABindThatSucceeded)
{
    const ClassRow& row = GetParam();
    auto function = QueryTo<IRasterFunction>(MadeByProgID(row).Get());
    if (!function)
        return;
    TestFolder folder;
    for (size_t i = 0; i < std::size(c_bindInputs); ++i) {
        const std::wstring name = L"input" + std::to_wstring(i) + L".tif";
        WriteGeoTiff(folder, {name, 8, 6, c_bindInputs[i].bands, c_bindInputs[i].type, 500000, 4000000, 10,
                              std::nullopt, [](LONG b, LONG x, LONG y) { return 1.0 + b + x + 2 * y; }});
        const ComPtr<IUnknown> input = OpenGeoTiff(folder, name).As<IUnknown>();
        for (const ComPtr<IUnknown>& arguments : {ArgumentsOver(row, input.Get()), input}) {
            if (!arguments || FAILED(function->Bind(arguments.Get())))
                continue;
            // A function that binds nothing (a collection without functions) describes nothing.
            ComPtr<IRasterInfo> info;
            const bool described = SUCCEEDED(function->get_RasterInfo(info.Put())) && info;
            VARIANT_BOOL valid = VARIANT_FALSE;
            EXPECT_EQ(S_OK, function->get_Valid(&valid));
            EXPECT_EQ(described ? VARIANT_TRUE : VARIANT_FALSE, valid) << "input " << i;
            return;
        }
    }
}

TEST(ClassTableRows, EveryClassTheServerServesHasARow)
{
    const std::string suffix = "/ClassTable";
    const std::string identity = "MadeByItsProgIDItAnswersExactlyItsInterfacesAndNamesItsClass/";
    std::set<std::string> rows;
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    for (int i = 0; i < tests.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *tests.GetTestSuite(i);
        if (!std::string(suite.name()).ends_with(suffix))
            continue;
        for (int j = 0; j < suite.total_test_count(); ++j)
            if (const std::string name = suite.GetTestInfo(j)->name(); name.starts_with(identity))
                rows.insert(name.substr(identity.size()));
    }
    for (const ComponentEntry* entry = g_components; entry->clsid; ++entry) {
        const std::string name = ServedName(*entry->clsid);
        EXPECT_TRUE(rows.count(name)) << name << " has no row in the class table";
    }
}

namespace {

const ClassRow c_localClasses[] = {
    {"ArithmeticFunction", CLSID_ArithmeticFunction, Plus(c_functionInterfaces, {IID_IRasterFunction2}), {},
     c_xml_type_ArithmeticFunction, nullptr, toviGravonVersion4,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_FLOAT); })},
    {"ArithmeticFunctionArguments", CLSID_ArithmeticFunctionArguments,
     Plus(c_argumentsInterfaces,
          {IID_IArithmeticFunctionArguments, IID_IArithmeticFunctionArguments2, IID_ISupportErrorInfo}),
     {}, c_xml_type_ArithmeticFunctionArguments, nullptr, toviGravonVersion4,
     Configure<IArithmeticFunctionArguments>([](IArithmeticFunctionArguments* a) {
         a->put_Operation(toviRasterArithmeticRemainder);
         a->put_CellsizeType(2);
     }), false, true},
    {"ArgStatisticsFunction", CLSID_ArgStatisticsFunction, c_functionInterfaces, {}, c_xml_type_ArgStatisticsFunction,
     nullptr, toviGravonVersion6, {}},
    {"ArgStatisticsFunctionArguments", CLSID_ArgStatisticsFunctionArguments,
     Plus(c_argumentsInterfaces, {IID_IArgStatisticsFunctionArguments}), {},
     c_xml_type_ArgStatisticsFunctionArguments, nullptr, toviGravonVersion6,
     Configure<IArgStatisticsFunctionArguments>([](IArgStatisticsFunctionArguments* a) {
         a->put_ArgStatisticsType(toviArgStatisticsMinimum);
         a->put_DurationMaximum(12.5);
     })},
};

INSTANTIATE_TEST_SUITE_P(Local, ClassTable, testing::ValuesIn(c_localClasses), ClassRowName);

}  // namespace
