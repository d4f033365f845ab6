// Classifier definitions as JSON, built from statistics, from a libsvm model, and from a saved
// random-trees model (gzipped and base64url-coded as a definition carries it): what the tests
// read and what the fuzzing seeds start from.
#pragma once

#include <libsvm/svm.h>
#include <nlohmann/json.hpp>
#include <opencv2/ml.hpp>
#include <zlib.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using Json = nlohmann::json;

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

// The gzip of text; nothing when it cannot be made.
inline std::vector<unsigned char> Gzip(const std::string& text)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(text.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const bool finished = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(finished ? stream.total_out : 0);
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

// compressed (the gzip of a saved model) as a definition carries it: base64url cut into strings of
// 76 characters.
inline Json ByteStrings(const std::vector<unsigned char>& compressed)
{
    const std::string text = Base64Url(compressed);
    Json strings = Json::array();
    for (size_t i = 0; i < text.size(); i += 76)
        strings.push_back(text.substr(i, 76));
    return strings;
}

// A definition carrying compressed.
inline Json RandomTreesDefinition(const std::vector<unsigned char>& compressed, size_t featureCount,
                                  const std::vector<int>& classValues)
{
    const Json strings = ByteStrings(compressed);
    return {{"Classifier", "RandomTrees"}, {"RasterIsSegmented", false}, {"NumberBands", featureCount},
            {"Classes", ClassesOf(classValues)}, {"SizeOfByteArray", compressed.size()},
            {"MaxStringSizeUsed", 76}, {"NumberOfStrings", strings.size()}, {"ByteArrayAsArrayOfStrings", strings}};
}

// Feature vectors spread over the ranges of the training data and beyond it.
inline std::vector<std::vector<double>> Samples(size_t count, size_t features, double low, double high, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> value(low, high);
    std::vector<std::vector<double>> samples(count, std::vector<double>(features));
    for (auto& sample : samples)
        for (double& v : sample)
            v = std::round(value(generator) * 4) / 4;
    return samples;
}

// A forest of 3 classes (labels 2, 5, 9) over 4 features, trained here.
inline cv::Ptr<cv::ml::RTrees> TrainForest(bool classifier = true)
{
    const auto training = Samples(300, 4, 0, 100, 3);
    cv::Mat samples(static_cast<int>(training.size()), 4, CV_32F), responses(static_cast<int>(training.size()), 1,
                                                                               classifier ? CV_32S : CV_32F);
    for (int i = 0; i < samples.rows; ++i) {
        const auto& x = training[static_cast<size_t>(i)];
        for (int p = 0; p < 4; ++p)
            samples.at<float>(i, p) = static_cast<float>(x[p]);
        const int label = x[0] > 60 ? 9 : x[1] + x[3] > 100 ? 5 : 2;
        if (classifier)
            responses.at<int>(i) = label;
        else
            responses.at<float>(i) = static_cast<float>(label);
    }
    cv::Ptr<cv::ml::RTrees> forest = cv::ml::RTrees::create();
    forest->setMaxDepth(6);
    forest->setTermCriteria(cv::TermCriteria(cv::TermCriteria::MAX_ITER, 15, 0));
    forest->train(samples, cv::ml::ROW_SAMPLE, responses);
    return forest;
}

// A C-SVC model of three features in 0 .. 200, scaled to 0 .. 1 by the ranges c_mins .. c_maxs,
// trained here with kernel; its classes are regions labelled -1, 4 and, for three classes, 9. Of
// one class, every sample is labelled 4.
struct TrainedSvm {
    inline static const std::vector<double> c_mins = {0, 0, 0}, c_maxs = {200, 200, 200};

    TrainedSvm(int kernel, int classes)
    {
        std::vector<double> labels;
        for (const auto& x : Samples(90, 3, 0, 200, 7)) {
            const int region = (x[0] + x[1] > 200 ? 1 : 0) + (classes == 3 && x[2] > 120 ? 1 : 0);
            labels.push_back(classes == 1 ? 4 : region == 0 ? -1 : region == 1 ? 4 : 9);
            nodes.emplace_back();
            for (int p = 0; p < 3; ++p)
                nodes.back().push_back({p, (x[p] - c_mins[p]) / (c_maxs[p] - c_mins[p])});
            nodes.back().push_back({-1, 0});
        }
        std::vector<svm_node*> rows;
        for (auto& row : nodes)
            rows.push_back(row.data());
        svm_problem problem{static_cast<int>(rows.size()), labels.data(), rows.data()};
        svm_parameter parameter{};
        parameter.svm_type = C_SVC;
        parameter.kernel_type = kernel;
        parameter.degree = 3;
        parameter.gamma = 0.7;
        parameter.coef0 = 0.5;
        parameter.cache_size = 10;
        parameter.eps = 1e-3;
        parameter.C = 10;
        parameter.shrinking = 1;
        svm_set_print_string_function([](const char*) {});
        model = svm_train(&problem, &parameter);
    }
    ~TrainedSvm() { svm_free_and_destroy_model(&model); }
    TrainedSvm(const TrainedSvm&) = delete;
    TrainedSvm& operator=(const TrainedSvm&) = delete;

    std::vector<std::vector<svm_node>> nodes;  // the model's support vectors point into them
    svm_model* model = nullptr;
};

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


// The saved text of a model as OpenCV writes it, in the format of extension (".yaml", ".json" or
// ".xml").
inline std::string SavedModel(const cv::Ptr<cv::ml::RTrees>& model, const char* extension = ".yaml")
{
    cv::FileStorage storage(extension, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    storage << "my_random_trees" << "{";
    model->write(storage);
    storage << "}";
    return storage.releaseAndGetString();
}
