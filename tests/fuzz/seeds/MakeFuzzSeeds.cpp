// Writes the seed inputs of the fuzzers that read function forms, one or more per function class
// of the server, into <folder>/<fuzzer>/ (scripts/run-fuzzers.sh runs it before fuzzing):
//   FunctionRasterDatasetFuzzer: the stream form of a dataset holding the function and its
//     default arguments (what an .afr file holds; the first byte chooses the dataset's reader);
//   ArgumentsJsonFuzzer: the JSON form of each arguments class's defaults, after its class byte;
//   TemplateReaderFuzzer: a template of the function and its default arguments, as XML and JSON;
//   XmlReaderFuzzer, JsonParseFuzzer: the same XML and JSON texts;
//   ClassifierDefinitionFuzzer: a definition of each classifier type with the models the classify
//     tests make: random-trees forests trained here, hand-written and of the older format,
//     support-vector models trained here, maximum-likelihood and ISO-cluster statistics;
//   CalculatorExpressionFuzzer: a small valid expression over every entry of the calculator's
//     operator table.
// Forms are made from the classes themselves, so that every function class, also one added
// later, is seeded with what its readers expect.
#include "calculator/RasterCalculator.h"
#include "interfaces/function.h"
#include "interfaces/json.h"
#include "interfaces/model.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/framework/String.h"
#include "runtime/ClassIds.h"
#include "tests/functions/classify/ClassifierDefinitionJson.h"
#include "tests/fuzz/FuzzClasses.h"

#include <cstdio>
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
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::string bytes(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    if (!bytes.empty() && FAILED(AfStreamRead(stream.Get(), bytes.data(), static_cast<ULONG>(bytes.size()))))
        return {};
    return std::string(1, '\0') + bytes;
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

void WriteCalculatorSeeds(const fs::path& root)
{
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
    WriteCalculatorSeeds(root);
    std::printf("seeds for %d functions and %zu arguments classes\n", functions, argumentClasses.size());
    return functions > 0 ? 0 : 1;
}
