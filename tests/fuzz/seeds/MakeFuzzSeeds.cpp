// Writes the seed inputs of the fuzzers that read function forms, one or more per function class
// of the server, into <folder>/<fuzzer>/ (scripts/run-fuzzers.sh runs it before fuzzing):
//   FunctionRasterDatasetFuzzer: the stream form of a dataset holding the function and its
//     default arguments (what an .afr file holds; the first byte chooses the dataset's reader);
//   ArgumentsJsonFuzzer: the JSON form of each arguments class's defaults, after its class byte;
//   TemplateReaderFuzzer: a template of the function and its default arguments, as XML and JSON;
//   XmlReaderFuzzer, JsonParseFuzzer: the same XML and JSON texts;
//   ClassifierDefinitionFuzzer: a definition of each classifier type with the models the classify
//     tests make: random-trees forests trained here, hand-written and of the older format,
//     support-vector models trained here, maximum-likelihood and ISO-cluster statistics, and
//     model texts nested tens of thousands of levels deep;
//   CalculatorExpressionFuzzer: a small valid expression over every entry of the calculator's
//     operator table; FunctionRasterDatasetFuzzer besides: calculator datasets carrying a cached
//     template, the one a bind stores and one that inflates to megabytes of zeros, and chains from
//     others: a dataset whose chain names a dataset file that names itself (written beside the
//     seeds), a name holding a definition of its own under another file's full name, alone
//     and in a dataset, a fan-out chain whose levels each name the next level's file twice, and a
//     table function naming a table of a database file beside the seeds.
// Forms are made from the classes themselves, so that every function class, also one added
// later, is seeded with what its readers expect. Besides, record sets: LoadObjectFuzzer gets
// their streams, which hold SQLite databases (a table with the store's metadata and index, a
// feature class with its shape index, and as hostile forms the same with a view or a trigger),
// XmlReaderFuzzer their XML, and ArgumentsJsonFuzzer the JSON record sets of the arguments that
// read one.
#include "calculator/RasterCalculator.h"
#include "calculator/RasterCalculatorFunction.h"
#include "interfaces/adapters.h"
#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/gdb.h"
#include "interfaces/json.h"
#include "interfaces/local.h"
#include "interfaces/model.h"
#include "interfaces/remap.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/framework/CompressBuffer.h"
#include "platform/framework/String.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/SquareDescription.h"
#include "tests/functions/classify/ClassifierDefinitionJson.h"
#include "tests/fuzz/FuzzClasses.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace fs = std::filesystem;

namespace {

constexpr short c_datasetStreamVersion = 944;

template <class T>
ComPtr<T> Make(REFCLSID clsid)
{
    ComPtr<T> made;
    AfCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<T>::value, made.PutVoid());
    return made;
}

// Wide text as the fuzzers read their bytes: one byte per character (forms are ASCII).
std::string Bytes(const wchar_t* text)
{
    std::string bytes;
    for (const wchar_t* c = text; c && *c; ++c)
        bytes += static_cast<char>(*c);
    return bytes;
}

void Write(const fs::path& folder, const std::wstring& name, const std::string& bytes)
{
    fs::create_directories(folder);
    std::ofstream(folder / fs::path(name), std::ios::binary) << bytes;
}

std::string JsonText(IJSONObject* json)
{
    BString text;
    return json && SUCCEEDED(json->ToJSONString(nullptr, &text)) ? Bytes(text) : std::string();
}

std::string ContentOf(IStream* stream)
{
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::string bytes(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    if (!bytes.empty() && FAILED(AfStreamRead(stream, bytes.data(), static_cast<ULONG>(bytes.size()))))
        return {};
    return bytes;
}

// The dataset stream of function over arguments: version, function, argument count 0 and the
// arguments, no properties, an empty browse name.
std::string DatasetStream(IUnknown* function, IUnknown* arguments)
{
    ComPtr<IObjectStream> stream;
    if (FAILED(CreateMemoryStream(nullptr, stream.Put(), TRUE)) ||
        FAILED(AfStreamWriteValue(stream.Get(), c_datasetStreamVersion)) ||
        FAILED(SaveObject(function, stream.Get(), FALSE)) || FAILED(AfStreamWriteValue(stream.Get(), LONG(0))) ||
        FAILED(SaveObject(arguments, stream.Get(), FALSE)) || FAILED(SaveObject(nullptr, stream.Get(), FALSE)) ||
        FAILED(String().Write(stream.Get())))
        return {};
    const std::string bytes = ContentOf(stream.Get());
    return bytes.empty() ? bytes : std::string(1, '\0') + bytes;
}

// A record set of three rows (name, value, count) and, with a shape field, their points.
ComPtr<IRecordSet> RecordSetOf(bool shapes)
{
    auto fields = Make<IFieldsEdit>(CLSID_Fields);
    const std::pair<const wchar_t*, toviFieldType> definitions[] = {{L"OBJECTID", toviFieldTypeOID},
                                                                    {L"Shape", toviFieldTypeGeometry},
                                                                    {L"Name", toviFieldTypeString},
                                                                    {L"Value", toviFieldTypeDouble},
                                                                    {L"Count", toviFieldTypeInteger}};
    for (const auto& [name, type] : definitions) {
        if (type == toviFieldTypeGeometry && !shapes)
            continue;
        auto field = Make<IFieldEdit>(CLSID_Field);
        field->put_Name(BString(name));
        field->put_Type(type);
        if (type == toviFieldTypeGeometry) {
            auto definition = Make<IGeometryDefEdit>(CLSID_GeometryDef);
            definition->put_GeometryType(toviGeometryPoint);
            field->putref_GeometryDef(definition.As<IGeometryDef>().Get());
        }
        fields->AddField(field.As<IField>().Get());
    }
    auto recordSet = Make<IRecordSetInit>(CLSID_RecordSet);
    ComPtr<ICursor> cursor;
    if (!recordSet || FAILED(recordSet->CreateTable(fields.As<IFields>().Get())) ||
        FAILED(recordSet->Insert(cursor.Put())))
        return {};
    for (int i = 0; i < 3; ++i) {
        ComPtr<IRowBuffer> row;
        recordSet->CreateRowBuffer(row.Put());
        LONG field = 1;
        if (shapes) {
            auto point = Make<IPoint>(CLSID_Point);
            point->PutCoords(10.0 * i, 45.5);
            row->put_Value(field++, Variant(static_cast<IUnknown*>(point.Get())));
        }
        row->put_Value(field++, Variant((L"row " + std::to_wstring(i)).c_str()));
        row->put_Value(field++, Variant(i * 0.25));
        row->put_Value(field, Variant(static_cast<LONG>(i), VT_I4));
        cursor->InsertRow(row.Get(), nullptr);
    }
    cursor->Flush();
    return recordSet.As<IRecordSet>();
}

std::string StreamOf(IUnknown* object)
{
    ComPtr<IObjectStream> stream;
    if (FAILED(CreateMemoryStream(nullptr, stream.Put(), TRUE)) || FAILED(SaveObject(object, stream.Get(), FALSE)))
        return {};
    return ContentOf(stream.Get());
}

// The serialised database, changed by sql run on it with SQLite as it stands (empty on failure).
std::string Altered(const std::string& database, const char* sql)
{
    sqlite3* connection = nullptr;
    sqlite3_open(":memory:", &connection);
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(database.size()));
    std::memcpy(copy, database.data(), database.size());
    const auto size = static_cast<sqlite3_int64>(database.size());
    std::string altered;
    if (sqlite3_deserialize(connection, "main", copy, size, size,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) == SQLITE_OK &&
        sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) == SQLITE_OK) {
        sqlite3_int64 written = 0;
        unsigned char* bytes = sqlite3_serialize(connection, "main", &written, 0);
        altered.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(written));
        sqlite3_free(bytes);
    }
    sqlite3_close(connection);
    return altered;
}

void PutInt32(std::string& bytes, size_t at, size_t value)
{
    const auto number = static_cast<std::uint32_t>(value);
    std::memcpy(&bytes[at], &number, sizeof(number));
}

// The record's database changed by sql: the record is its class ID, its data's size, then the
// version, the table name (count, UTF-32 units), the database's size and the database.
std::string HostileRecord(const std::string& record, const wchar_t* table, const char* sql)
{
    const size_t start = 16 + 4 + 2 + 4 + 4 * std::wcslen(table) + 4;
    if (record.size() <= start)
        return {};
    const std::string database = Altered(record.substr(start), sql);
    if (database.empty())
        return {};
    std::string hostile = record.substr(0, start) + database;
    PutInt32(hostile, start - 4, database.size());
    PutInt32(hostile, 16, hostile.size() - 20);
    return hostile;
}

void WriteRecordSetSeeds(const fs::path& root)
{
    const char* endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";
    const std::pair<const wchar_t*, std::string> hostile[] = {
        {L"view", std::string("DROP TABLE RecordSet; CREATE VIEW RecordSet AS SELECT x AS OBJECTID, 'a' AS Name, "
                              "0.5 AS Value, x AS Count FROM (") + endless + ")"},
        {L"trigger", std::string("CREATE TRIGGER forever BEFORE INSERT ON RecordSet BEGIN SELECT count(*) FROM (") +
                         endless + "); DELETE FROM __fields; END"},
    };
    for (const bool shapes : {false, true}) {
        const ComPtr<IRecordSet> recordSet = RecordSetOf(shapes);
        const std::wstring name = shapes ? L"RecordSet-points" : L"RecordSet-table";
        const std::string record = recordSet ? StreamOf(recordSet.Get()) : std::string();
        if (record.empty())
            continue;
        Write(root / "LoadObjectFuzzer", name + L".bin", record);
        for (const auto& [kind, sql] : hostile)
            if (const std::string changed = HostileRecord(record, L"RecordSet", sql.c_str()); !changed.empty())
                Write(root / "LoadObjectFuzzer", name + L"-" + kind + L".bin", changed);
        BString xml;
        if (SUCCEEDED(SaveAsXmlString(recordSet.Get(), L"RecordSet", &xml)))
            Write(root / "XmlReaderFuzzer", name + L".xml", Bytes(xml));
    }
}

// JSON record sets as the arguments that read one take them.
void WriteJsonRecordSetSeeds(const fs::path& root, const std::vector<FuzzClass>& argumentClasses)
{
    const std::pair<const wchar_t*, std::string> members[] = {
        {L"TableFunctionArguments", "\"AttributeTable\""},
        {L"RegionGrowFunctionArguments", "\"PointFeatureClass\""},
    };
    const std::string table =
        R"({"geometryType": "point", "spatialReference": {"wkid": 32633}, "fields": [{"name": "OBJECTID", )"
        R"("type": "OID"}, {"name": "Value", "type": "Integer"}, {"name": "ClassName", "type": "String", )"
        R"("length": 32}, {"name": "MaxGrowthRadius", "type": "Double"}], "rows": [{"geometry": {"x": 500010.5, )"
        R"("y": 4999990.5}, "attributes": {"Value": 1, "ClassName": "north", "MaxGrowthRadius": 3}}, )"
        R"({"geometry": null, "attributes": {"Value": 2, "ClassName": null}}]})";
    for (size_t i = 0; i < argumentClasses.size(); ++i)
        for (const auto& [className, member] : members)
            if (argumentClasses[i].name == className)
                Write(root / "ArgumentsJsonFuzzer", argumentClasses[i].name + L"-recordset.json",
                      std::string(1, static_cast<char>(i)) + "{" + member + ": " + table + "}");
}

std::string Repeated(const std::string& unit, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

std::string FileText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteClassifierSeeds(const fs::path& folder)
{
    const std::vector<GaussianClass> gaussians = {{{10, 20, 30}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.5},
                                                  {{50, 60, 70}, {0.5, 0.1, 0, 0.1, 0.5, 0, 0, 0, 0.5}, 1.5}};
    Json iso = StatisticsDefinition("IsoCluster", gaussians);
    iso["Mins"] = {0, 0, 0};
    iso["Maxs"] = {100, 100, 100};
    const TrainedSvm rbf(2, 3), linear(0, 2);
    const std::string legacy = FileText(fs::path(TOVI_TEST_DATA_DIR) / "classify" / "legacy-random-trees.yaml");
    const std::pair<const wchar_t*, Json> seeds[] = {
        {L"trained-random-trees.json", RandomTreesDefinition(Gzip(SavedModel(TrainForest())), 4, {2, 5, 9})},
        {L"small-random-trees.json", RandomTreesDefinition(Gzip(c_smallForest), 2, {3, 7})},
        {L"legacy-random-trees.json", RandomTreesDefinition(Gzip(legacy), 2, {3, 7})},
        {L"trained-rbf-support-vector.json", SupportVectorDefinition(rbf.model, TrainedSvm::c_mins, TrainedSvm::c_maxs)},
        {L"trained-linear-support-vector.json",
         SupportVectorDefinition(linear.model, TrainedSvm::c_mins, TrainedSvm::c_maxs)},
        {L"statistics-maximum-likelihood.json", StatisticsDefinition("MaximumLikelihood", gaussians)},
        {L"statistics-iso-cluster.json", iso},
        // Model texts nested far deeper than a forest, as OpenCV's three formats nest.
        {L"deep-json-model.json", RandomTreesDefinition(Gzip("{\"a\":" + std::string(60000, '[')), 2, {3, 7})},
        {L"deep-yaml-model.json", RandomTreesDefinition(Gzip("%YAML:1.0\na: " + std::string(200000, '[')), 2, {3, 7})},
        {L"deep-xml-model.json", RandomTreesDefinition(Gzip("<?xml version=\"1.0\"?>\n<opencv_storage>" + Repeated("<_>", 100000)), 2, {3, 7})},
    };
    for (const auto& [name, definition] : seeds)
        Write(folder, name, Document(definition).dump());
}

// entry applied to A, then to B, 2 or 3 (extension functions take numbers after the raster).
std::wstring CalculatorSeed(const RasterCalculator::OperatorToken& entry)
{
    const std::wstring name = entry.ToString();
    if (name == L"u-")
        return L"-A";
    if (entry.IsOperator())
        return entry.NumberOfOperands() == 1 ? name + L" A" : L"A " + name + L" B";
    std::wstring text = name + L"(A";
    for (int i = 1; i < entry.NumberOfOperands(); ++i)
        text += entry.HasGenerator() ? L", " + std::to_wstring(i + 1) : std::wstring(L", B");
    return text + L")";
}

// bytes compressed as the calculator caches its template.
Variant Compressed(const std::string& bytes)
{
    auto blob = Make<IMemoryBlobStream>(CLSID_MemoryBlobStream);
    Variant value;
    ULONG written = 0;
    if (blob && SUCCEEDED(blob->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written)))
        CompressBuffer(blob.Get(), nullptr, &value);
    return value;
}

// Datasets of the calculator over two numbers whose arguments carry a cached template: the one a
// bind stores for the expression, and one that inflates to megabytes of zeros behind the right
// hashes.
void WriteCalculatorCacheSeeds(const fs::path& folder)
{
    const std::wstring expression = L"a + b * 2";
    auto names = Make<IStringArray>(CLSID_StrArray), compiledNames = Make<IStringArray>(CLSID_StrArray);
    auto numbers = Make<IArray>(CLSID_Array), variables = Make<IArray>(CLSID_Array);
    for (const wchar_t* name : {L"a", L"b", c_DefaultRasterInfo}) {
        compiledNames->Add(name);
        auto variable = Make<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
        variable->put_Name(name);
        variables->Add(variable.Get());
    }
    for (const wchar_t* name : {L"a", L"b"}) {
        names->Add(name);
        auto number = Make<IScalar>(CLSID_Scalar);
        number->put_Value(Variant(2.0));
        numbers->Add(number.Get());
    }
    ComPtr<IRasterFunctionTemplate> compiled;
    Variant cached;
    if (FAILED(RasterCalculator().BuildExpressionTemplate(BString(expression.c_str()), compiledNames.Get(),
                                                          variables.Get(), compiled.Put())) ||
        FAILED(RasterCalculatorFunction::XpressionCacheValue(expression, names.Get(), compiled.Get(), &cached)))
        return;
    std::string hashes(16, '\0');
    const double heads[] = {RasterCalculator::GetHashCode(expression.c_str()), RasterCalculator::GetHashCode(names.Get())};
    std::memcpy(hashes.data(), heads, sizeof(heads));
    const std::pair<const wchar_t*, Variant> values[] = {{L"calculator-cached-template.afr", cached},
                                                         {L"calculator-cached-zeros.afr", Compressed(hashes + std::string(4 << 20, '\0'))}};
    for (const auto& [name, value] : values) {
        auto arguments = Make<IRasterCalculatorFunctionArguments>(CLSID_RasterCalculatorFunctionArguments);
        arguments->put_Expression(expression.c_str());
        arguments->putref_InputNames(names.Get());
        arguments->putref_Rasters(numbers.Get());
        QueryTo<IRasterFunctionArguments>(arguments.Get())->PutValue(L"__prevcomputeprops__", value);
        auto function = Make<IRasterFunction>(CLSID_RasterCalculatorFunction);
        if (const std::string afr = DatasetStream(function.Get(), arguments.Get()); !afr.empty())
            Write(folder, name, afr);
    }
}

// The form object's own reader takes (no object record), after the fuzzer's selector byte.
std::string PersistedForm(IUnknown* object, char selector)
{
    ComPtr<IObjectStream> stream;
    auto persist = QueryTo<IPersistStream>(object);
    if (!persist || FAILED(CreateMemoryStream(nullptr, stream.Put(), TRUE)) ||
        FAILED(persist->Save(stream.Get(), FALSE)))
        return {};
    return std::string(1, selector) + ContentOf(stream.Get());
}

// The raster-info function over input (NULL: none) with a description of 8 x 8 bytes that stands
// in for an input that does not open.
ComPtr<IRasterInfoFunctionArguments> DescribedInput(IUnknown* input)
{
    auto arguments = Make<IRasterInfoFunctionArguments>(CLSID_RasterInfoFunctionArguments);
    arguments->putref_Raster(input);
    arguments->putref_RasterInfo(SquareDescription(8).Get());
    return arguments;
}

ComPtr<IFunctionRasterDataset> DescribedDataset(IUnknown* input)
{
    auto dataset = Make<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
    dataset->Init(Make<IRasterFunction>(CLSID_RasterInfoFunction).Get(), DescribedInput(input).Get());
    return dataset;
}

// A fan-out chain: each of c_fanOutLevels files adds two inputs that name the next file (the last
// adds two placeholders), so that one file is named in many places of one opening and the paths
// through the chain double with each level. The first level is the seed, the others beside it.
constexpr int c_fanOutLevels = 8;

void WriteFanOutChainSeeds(const fs::path& folder)
{
    for (int level = 0; level < c_fanOutLevels; ++level) {
        ComPtr<IUnknown> next;
        if (level + 1 < c_fanOutLevels) {
            auto name = Make<IFunctionRasterDatasetName>(CLSID_FunctionRasterDatasetName);
            name->put_FullName(BString((folder / ("fan-out-" + std::to_string(level + 1) + ".afr")).wstring().c_str()));
            next = QueryTo<IUnknown>(name.Get());
        }
        auto arguments = Make<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
        arguments->putref_Raster(DescribedDataset(next.Get()).Get());
        arguments->putref_Raster2(DescribedDataset(next.Get()).Get());
        arguments->put_Operation(toviRasterArithmeticPlus);
        auto sum = Make<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
        sum->Init(Make<IRasterFunction>(CLSID_ArithmeticFunction).Get(), arguments.Get());
        const std::string form = PersistedForm(sum.Get(), 0);
        if (form.empty())
            return;
        if (level == 0)
            Write(folder, L"fan-out-chain.afr", form);
        else
            Write(folder, L"fan-out-" + std::to_wstring(level) + L".afr", form.substr(1));
    }
}

void WriteChainsFromOthersSeeds(const fs::path& folder)
{
    fs::create_directories(folder);
    auto selfName = Make<IFunctionRasterDatasetName>(CLSID_FunctionRasterDatasetName);
    selfName->put_FullName(BString((folder / "self.afr").wstring().c_str()));
    const std::string chain = PersistedForm(DescribedDataset(selfName.Get()).Get(), 0);
    if (chain.empty())
        return;
    Write(folder, L"self-naming-chain.afr", chain);
    Write(folder, L"self.afr", chain.substr(1));

    auto hijacking = Make<IFunctionRasterDatasetName>(CLSID_FunctionRasterDatasetName);
    hijacking->putref_Function(Make<IRasterFunction>(CLSID_RasterInfoFunction).Get());
    hijacking->putref_Arguments(DescribedInput(nullptr).Get());
    hijacking->put_FullName(BString((folder / "victim.afr").wstring().c_str()));
    Write(folder, L"hijacking-name", PersistedForm(hijacking.Get(), 1));
    Write(folder, L"hijacking-chain.afr", PersistedForm(DescribedDataset(hijacking.Get()).Get(), 0));
    WriteFanOutChainSeeds(folder);
}

// A table function whose attribute table is a table of a database file beside the seeds: the
// stream holds the name of a table workspace, which the reader opens (for reading alone).
void WriteTableWorkspaceSeed(const fs::path& folder)
{
    std::error_code ignored;
    fs::remove(folder / "seed-table.db", ignored);
    ComPtr<IWorkspaceName> name;
    ComPtr<IUnknown> workspace;
    if (FAILED(Make<IWorkspaceFactory>(CLSID_TableWorkspaceFactory)
                   ->Create(BString(folder.wstring().c_str()), BString(L"seed-table.db"), nullptr, 0, name.Put())) ||
        FAILED(name.As<IName>()->Open(workspace.Put())))
        return;
    auto fields = Make<IFieldsEdit>(CLSID_Fields);
    auto field = Make<IFieldEdit>(CLSID_Field);
    field->put_Name(BString(L"Value"));
    field->put_Type(toviFieldTypeInteger);
    fields->AddField(field.As<IField>().Get());
    ComPtr<ITable> table;
    if (FAILED(QueryTo<IFeatureWorkspace>(workspace.Get())
                   ->CreateTable(BString(L"Classes"), fields.As<IFields>().Get(), nullptr, nullptr, nullptr,
                                 table.Put())))
        return;
    auto arguments = Make<ITableFunctionArguments>(CLSID_TableFunctionArguments);
    arguments->putref_Raster(DescribedDataset(nullptr).Get());
    arguments->putref_AttributeTable(table.Get());
    const std::string afr = DatasetStream(Make<IRasterFunction>(CLSID_TableFunction).Get(), arguments.Get());
    if (!afr.empty())
        Write(folder, L"table-workspace-chain.afr", afr);
}

void WriteCalculatorSeeds(const fs::path& root)
{
    WriteCalculatorCacheSeeds(root / "FunctionRasterDatasetFuzzer");
    int index = 0;
    RasterCalculator::s_OPERATORS.ForEach([&](const RasterCalculator::OperatorToken& entry) {
        Write(root / "CalculatorExpressionFuzzer", L"entry" + std::to_wstring(index++), Bytes(CalculatorSeed(entry).c_str()));
    });
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const auto argumentClasses = ClassesAnswering<IRasterFunctionArguments2>();
    std::map<std::wstring, const CLSID*> argumentsByName;
    for (size_t i = 0; i < argumentClasses.size(); ++i) {
        const FuzzClass& c = argumentClasses[i];
        argumentsByName[c.name] = c.clsid;
        ComPtr<IJSONObject> json;
        Make<IRasterFunctionArguments2>(*c.clsid)->ToJSON(json.Put());
        const std::string text = JsonText(json.Get());
        Write(root / "ArgumentsJsonFuzzer", c.name + L".json",
              std::string(1, static_cast<char>(i)) + (text.empty() ? "{}" : text));
    }
    int functions = 0;
    for (const FuzzClass& f : ClassesAnswering<IRasterFunction>()) {
        auto function = Make<IRasterFunction>(*f.clsid);
        ComPtr<IUnknown> arguments;
        if (auto found = argumentsByName.find(f.name + L"Arguments"); found != argumentsByName.end())
            arguments = Make<IUnknown>(*found->second);
        if (const std::string afr = DatasetStream(function.Get(), arguments.Get()); !afr.empty())
            Write(root / "FunctionRasterDatasetFuzzer", f.name + L".afr", afr);

        auto functionTemplate = Make<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
        if (!functionTemplate || FAILED(functionTemplate->putref_Function(function.Get())) ||
            FAILED(functionTemplate->putref_Arguments(arguments.Get())))
            continue;
        BString xml;
        if (SUCCEEDED(functionTemplate->SaveToString(&xml))) {
            Write(root / "TemplateReaderFuzzer", f.name + L".xml", "0" + Bytes(xml));
            Write(root / "XmlReaderFuzzer", f.name + L".xml", Bytes(xml));
        }
        ComPtr<IJSONObject> json;
        if (SUCCEEDED(functionTemplate->ToJSON(json.Put())))
            if (const std::string text = JsonText(json.Get()); !text.empty()) {
                Write(root / "TemplateReaderFuzzer", f.name + L".json", "1" + text);
                Write(root / "JsonParseFuzzer", f.name + L".json", text);
            }
        ++functions;
    }
    WriteClassifierSeeds(root / "ClassifierDefinitionFuzzer");
    WriteRecordSetSeeds(root);
    WriteJsonRecordSetSeeds(root, argumentClasses);
    WriteCalculatorSeeds(root);
    WriteChainsFromOthersSeeds(root / "FunctionRasterDatasetFuzzer");
    WriteTableWorkspaceSeed(root / "FunctionRasterDatasetFuzzer");
    std::printf("seeds for %d functions and %zu arguments classes\n", functions, argumentClasses.size());
    return functions > 0 ? 0 : 1;
}
