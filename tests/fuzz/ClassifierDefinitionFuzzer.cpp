// Arbitrary bytes as a classifier definition (JSON text read as UTF-8): read, and when it reads,
// a few feature vectors classified with it (its random-trees model loaded first).
//
// Mutated bytes of a random-trees definition rarely get past the gzip checksum of its model, so the
// mutator mostly mutates the model itself: it inflates the model of the first definition that
// carries one, mutates its text, and packs it back as the definition carries it. Other inputs,
// and one mutation in four, are mutated as plain bytes.
#include "functions/classify/Classifier.h"
#include "functions/classify/ClassifierDefinition.h"
#include "functions/classify/RandomTreesModel.h"
#include "interfaces/json.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"
#include "platform/win/winbase.h"
#include "tests/functions/classify/ClassifierDefinitionJson.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

// Models the mutator unpacks; larger ones are mutated as bytes.
constexpr std::size_t c_maxModelText = std::size_t(1) << 20;

// The inflated model of definition, when it carries one.
bool ModelOf(const Json& definition, std::string* model)
{
    const auto strings = definition.find("ByteArrayAsArrayOfStrings");
    if (strings == definition.end() || !strings->is_array())
        return false;
    std::string text;
    for (const Json& part : *strings) {
        if (!part.is_string())
            return false;
        text += part.get<std::string>();
    }
    std::vector<unsigned char> compressed;
    return SUCCEEDED(DecodeBase64Url(text.data(), text.size(), text.size(), &compressed)) &&
           SUCCEEDED(InflateGzip(compressed, c_maxModelText, model));
}

// The document of data with the first model it carries mutated; false when it carries none.
bool MutateModel(const std::uint8_t* data, std::size_t size, std::string* mutated)
{
    Json document = Json::parse(data, data + size, nullptr, false);
    if (document.is_discarded() || !document.is_object() || !document.contains("Definitions") ||
        !document["Definitions"].is_array())
        return false;
    for (Json& definition : document["Definitions"]) {
        std::string model;
        if (!definition.is_object() || !ModelOf(definition, &model))
            continue;
        const std::size_t used = model.size();
        model.resize(used + used / 2 + 64);
        model.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(model.data()), used, model.size()));
        const std::vector<unsigned char> packed = Gzip(model);
        definition["ByteArrayAsArrayOfStrings"] = ByteStrings(packed);
        definition["SizeOfByteArray"] = packed.size();
        *mutated = document.dump(-1, ' ', false, Json::error_handler_t::replace);
        return true;
    }
    return false;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    std::string mutated;
    if (seed % 4 != 0 && MutateModel(data, size, &mutated) && mutated.size() <= maxSize) {
        std::memcpy(data, mutated.data(), mutated.size());
        return mutated.size();
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ComPtr<IJSONObject> json;
    CoCreateInstance(CLSID_JSONObject, nullptr, CLSCTX_INPROC_SERVER, IID_IJSONObject, json.PutVoid());
    const std::wstring text = Utf8ToWide(reinterpret_cast<const char*>(data), size);
    if (!json || FAILED(json->Parse(text.c_str())))
        return 0;
    ClassifierDefinition definition;
    if (definition.ReadDefinition(json.Get()) != S_OK)
        return 0;
    Classifier classifier(definition);
    if (classifier.NeedsTrees() && FAILED(classifier.LoadTrees()))
        return 0;
    const auto n = static_cast<size_t>(definition.FeatureCount());
    Classifier::Scratch scratch;
    for (double value : {0.0, 1.0, -3.5, 255.0, 3.4028234663852886e38, 1e308}) {
        const std::vector<double> features(n, value);
        classifier.Classify(features.data(), scratch);
    }
    return 0;
}
