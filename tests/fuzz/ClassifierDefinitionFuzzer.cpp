// Arbitrary bytes as a classifier definition (JSON text read as UTF-8): read, and when it reads,
// a few feature vectors classified with it (its random-trees model loaded first).
#include "functions/classify/Classifier.h"
#include "functions/classify/ClassifierDefinition.h"
#include "interfaces/json.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"
#include "platform/win/winbase.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ComPtr<IJSONObject> json;
    CoCreateInstance(CLSID_JSONObject, nullptr, CLSCTX_INPROC_SERVER, IID_IJSONObject, json.PutVoid());
    const std::wstring text = Utf8ToWide(reinterpret_cast<const char*>(data), size);
    if (!json || FAILED(json->Parse(text.c_str())))
        return 0;
    ClassifierDefinition definition;
    if (definition.Read(json.Get()) != S_OK)
        return 0;
    Classifier classifier(definition);
    if (classifier.NeedsTrees() && FAILED(classifier.LoadTrees()))
        return 0;
    const auto n = static_cast<size_t>(definition.FeatureCount());
    Classifier::Scratch scratch;
    for (double value : {0.0, 1.0, -3.5, 255.0}) {
        const std::vector<double> features(n, value);
        classifier.Classify(features.data(), scratch);
    }
    return 0;
}
