// The checks every row of the class table passes (tests/functions/ClassTable.h), and the rows of
// the local functions.
#include "tests/functions/ClassTable.h"

#include "interfaces/json.h"
#include "interfaces/local.h"
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"
#include "runtime/ComponentTable.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <fstream>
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

TEST_P(ClassTable, MadeByItsClsidItAnswersItsInterfacesAndNamesItsClass)
{
    const ClassRow& row = GetParam();
    ComPtr<IUnknown> object = MadeFrom(row);
    ASSERT_TRUE(object);
    for (const IID& iid : row.answers) {
        ComPtr<IUnknown> answered;
        EXPECT_EQ(S_OK, object->QueryInterface(iid, answered.PutVoid()));
    }
    for (const IID& iid : row.refuses) {
        ComPtr<IUnknown> answered;
        EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(iid, answered.PutVoid()));
        EXPECT_FALSE(answered);
    }
    EXPECT_EQ(E_POINTER, object->QueryInterface(IID_IUnknown, nullptr));
    EXPECT_EQ(row.name, ServedName(row.clsid));
    if (!Persists(row))
        return;
    CLSID clsid{};
    ASSERT_EQ(S_OK, object.As<IPersist>()->GetClassID(&clsid));
    EXPECT_EQ(row.clsid, clsid);
    EXPECT_EQ(E_POINTER, object.As<IPersist>()->GetClassID(nullptr));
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
TEST(ClassTableRows, EveryClassTheServerServesHasARow)
{
    const std::string suffix = "/ClassTable";
    const std::string identity = "MadeByItsClsidItAnswersItsInterfacesAndNamesItsClass/";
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
    {"ArithmeticFunction", CLSID_ArithmeticFunction, c_functionInterfaces, {IID_IJSONRasterSerialize},
     c_xml_type_ArithmeticFunction, nullptr, toviGravonVersion4,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_FLOAT); })},
    {"ArithmeticFunctionArguments", CLSID_ArithmeticFunctionArguments, c_argumentsInterfaces, {IID_IRasterFunction},
     c_xml_type_ArithmeticFunctionArguments, nullptr, toviGravonVersion4,
     Configure<IArithmeticFunctionArguments>([](IArithmeticFunctionArguments* a) {
         a->put_Operation(toviRasterArithmeticRemainder);
         a->put_CellsizeType(2);
     }), false, true},
    {"ArgStatisticsFunction", CLSID_ArgStatisticsFunction, c_functionInterfaces,
     {IID_IRasterFunction2, IID_IJSONRasterSerialize},
     c_xml_type_ArgStatisticsFunction, nullptr, toviGravonVersion6, {}},
    {"ArgStatisticsFunctionArguments", CLSID_ArgStatisticsFunctionArguments, c_argumentsInterfaces,
     {IID_IRasterFunction}, c_xml_type_ArgStatisticsFunctionArguments, nullptr, toviGravonVersion6,
     Configure<IArgStatisticsFunctionArguments>([](IArgStatisticsFunctionArguments* a) {
         a->put_ArgStatisticsType(toviArgStatisticsMinimum);
         a->put_DurationMaximum(12.5);
     })},
};

INSTANTIATE_TEST_SUITE_P(Local, ClassTable, testing::ValuesIn(c_localClasses), ClassRowName);

}  // namespace
