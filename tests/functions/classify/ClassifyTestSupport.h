// Classifier definitions built in the tests: from statistics, from a libsvm model trained in the
// test, and from a random-trees model trained in the test (gzipped and base64url-coded), as JSON
// objects the reader takes.
#pragma once

#include "interfaces/json.h"
#include "platform/win/winbase.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <libsvm/svm.h>
#include <nlohmann/json.hpp>
#include <opencv2/ml.hpp>
#include <zlib.h>

#include <string>
#include <vector>

using Json = nlohmann::json;

inline ComPtr<IJSONObject> ToJsonObject(const Json& json)
{
    const std::string text = json.dump();
    auto object = Create<IJSONObject>(CLSID_JSONObject);
    EXPECT_EQ(S_OK, object->Parse(Utf8ToWide(text.data(), text.size()).c_str()));
    return object;
}

// The document around one definition.
inline Json Document(const Json& definition) { return Json{{"FileVersion", 3}, {"Definitions", Json::array({definition})}}; }

inline Json ClassesOf(const std::vector<int>& values)
{
    Json classes = Json::array();
    for (size_t i = 0; i < values.size(); ++i)
        classes.push_back({{"ClassValue", values[i]}, {"ClassName", "class " + std::to_string(values[i])},
                           {"Red", 10 * static_cast<int>(i)}, {"Green", 20}, {"Blue", 30}});
    return classes;
}

// One class's Gaussian statistics: mean and inverse covariance (row-major n x n), packed.
struct GaussianClass {
    std::vector<double> mean;
    std::vector<double> inverse;
    double lnDet = 0.0;
};

inline Json PackedUpper(const std::vector<double>& matrix, size_t n)
{
    Json packed = Json::array();
    for (size_t r = 0; r < n; ++r)
        for (size_t s = r; s < n; ++s)
            packed.push_back(matrix[r * n + s]);
    return packed;
}

inline Json StatisticsDefinition(const char* classifier, const std::vector<GaussianClass>& classes)
{
    const size_t n = classes.front().mean.size();
    std::vector<int> values;
    Json stats = Json::array();
    for (size_t i = 0; i < classes.size(); ++i) {
        values.push_back(static_cast<int>(i) + 1);
        stats.push_back({{"LnDet", classes[i].lnDet}, {"Means", classes[i].mean},
                         {"InvCovarMat", PackedUpper(classes[i].inverse, n)}});
    }
    return {{"Classifier", classifier}, {"RasterIsSegmented", false}, {"NumberBands", n},
            {"Classes", ClassesOf(values)}, {"MLC_Stats", stats}};
}

// A libsvm model's own fields under the definition's keys; features 0 .. n-1, scaled by mins and
// maxs as the classifier scales them.
inline Json SupportVectorDefinition(const svm_model* model, const std::vector<double>& mins,
                                    const std::vector<double>& maxs)
{
    static const char* const svmTypes[] = {"c_svc", "nu_svc", "one_class", "epsilon_svr", "nu_svr"};
    static const char* const kernels[] = {"linear", "polynomial", "rbf", "sigmoid", "precomputed"};
    const int k = model->nr_class, l = model->l;
    Json definition = {{"Classifier", "SupportVector"}, {"RasterIsSegmented", false}, {"NumberBands", mins.size()},
                       {"Mins", mins}, {"Maxs", maxs}, {"svm_type", svmTypes[model->param.svm_type]},
                       {"kernel_type", kernels[model->param.kernel_type]}, {"degree", model->param.degree},
                       {"gamma", model->param.gamma}, {"coef0", model->param.coef0}, {"nr_class", k},
                       {"total_sv", l}};
    definition["rho"] = std::vector<double>(model->rho, model->rho + k * (k - 1) / 2);
    std::vector<int> values;
    if (model->label) {
        definition["label"] = std::vector<int>(model->label, model->label + k);
        definition["nr_sv"] = std::vector<int>(model->nSV, model->nSV + k);
        values.assign(model->label, model->label + k);
    } else {
        values = {1, 2};
    }
    definition["Classes"] = ClassesOf(values);
    Json vectors = Json::array();
    for (int i = 0; i < l; ++i) {
        std::vector<double> coefficients, features(mins.size(), 0.0);
        for (int j = 0; j < k - 1; ++j)
            coefficients.push_back(model->sv_coef[j][i]);
        for (const svm_node* node = model->SV[i]; node->index != -1; ++node)
            features[static_cast<size_t>(node->index)] = node->value;
        vectors.push_back({{"sv_coeff", coefficients}, {"vector", features}});
    }
    definition["SV"] = vectors;
    return definition;
}

inline std::vector<unsigned char> Gzip(const std::string& text)
{
    z_stream stream{};
    EXPECT_EQ(Z_OK, deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
    std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(text.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// base64url without padding: the last group is filled with "A" (zero bits).
inline std::string Base64Url(const std::vector<unsigned char>& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | ((i + 1 < bytes.size() ? bytes[i + 1] : 0) << 8) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        for (int shift = 18; shift >= 0; shift -= 6)
            text += alphabet[(v >> shift) & 63];
    }
    return text;
}

// A definition carrying compressed (the gzip of a saved model) cut into strings of 76 characters.
inline Json RandomTreesDefinition(const std::vector<unsigned char>& compressed, size_t featureCount,
                                  const std::vector<int>& classValues)
{
    const std::string text = Base64Url(compressed);
    Json strings = Json::array();
    for (size_t i = 0; i < text.size(); i += 76)
        strings.push_back(text.substr(i, 76));
    return {{"Classifier", "RandomTrees"}, {"RasterIsSegmented", false}, {"NumberBands", featureCount},
            {"Classes", ClassesOf(classValues)}, {"SizeOfByteArray", compressed.size()},
            {"MaxStringSizeUsed", 76}, {"NumberOfStrings", strings.size()}, {"ByteArrayAsArrayOfStrings", strings}};
}

// One tree over (x, y): x <= 2.5 gives label 3; otherwise y <= 4.5 gives 7, else 3.
inline constexpr const char* c_smallForest = R"(%YAML:1.0
---
forest:
   format: 3
   is_classifier: 1
   var_all: 3
   var_count: 2
   var_type: [ 0, 0, 1 ]
   var_idx: [ 0, 1 ]
   class_labels: [ 3, 7 ]
   missing_subst: [ 0., 0., 0. ]
   ntrees: 1
   trees:
      -
         nodes:
            - { depth:0, norm_class_idx:0, splits:[ { var:0, le:2.5 } ] }
            - { depth:1, norm_class_idx:0 }
            - { depth:1, norm_class_idx:1, splits:[ { var:1, le:4.5 } ] }
            - { depth:2, norm_class_idx:1 }
            - { depth:2, norm_class_idx:0 }
)";


// The saved text of a model as OpenCV writes it.
inline std::string SavedModel(const cv::Ptr<cv::ml::RTrees>& model)
{
    cv::FileStorage storage(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    storage << "my_random_trees" << "{";
    model->write(storage);
    storage << "}";
    return storage.releaseAndGetString();
}
