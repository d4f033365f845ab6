// A trained classifier as a classifier definition gives it: the JSON document that names the
// classifier type, the classes with their values, names and colours, and the classifier's own
// data (Gaussian statistics per class, a support-vector model, or a compressed random-trees
// model).
//
// Top level: "FileVersion" (an integer above 2) and "Definitions" (an array); the first
// definition whose "Classifier" is "MaximumLikelihood", "SupportVector", "IsoCluster" or
// "RandomTrees" is read, the others skipped. A definition holds "RasterIsSegmented",
// "NumberBands" (the feature count of a pixel classifier; a segment classifier's comes from its
// "SegmentAttributes"), "Classes" ("ClassValue", "ClassName", "Red", "Green", "Blue"), and by
// type "Mins"/"Maxs" (support vector, ISO cluster), "MLC_Stats" ("LnDet", "Means", the packed
// upper triangle "InvCovarMat"; maximum likelihood, ISO cluster), the libsvm model keys (support
// vector) or the base64url strings of a gzipped saved model (random trees).
//
// Every count a later step relies on is checked here, so that a definition that reads is safe to
// classify with: "InvCovarMat" holds n(n + 1)/2 values, "Maxs" as many as "Mins", "SV" exactly
// "total_sv" elements whose "nr_sv" add up to it, and classification models carry "label" and
// "nr_sv" (libsvm's prediction reads both).
#pragma once

#include "interfaces/json.h"
#include "platform/framework/String.h"
#include "platform/raster/SegmentAttributes.h"

#include <libsvm/svm.h>

#include <memory>
#include <vector>

enum ClassifierType : LONG {
    MaximumLikelihoodClassifier = 0,
    SupportVectorClassifier = 1,
    IsoClusterClassifier = 2,
    RandomTreesClassifier = 3,
    NoClassifier = 4,
};

// One class of a definition.
struct MLClassItem {
    LONG classValue = 0;
    LONG numBands = 0;  // the feature count
    String className;
    short red = 0;
    short green = 0;
    short blue = 0;
    double lnDet = 0.0;               // ln of the determinant of the class covariance
    std::vector<double> means;        // numBands values
    std::vector<double> invCovarMat;  // numBands x numBands, row-major, symmetric
};

struct SvmModelRelease {
    void operator()(svm_model* model) const { svm_free_and_destroy_model(&model); }
};
using SvmModel = std::unique_ptr<svm_model, SvmModelRelease>;

class ClassifierDefinition {
public:
    // The file's JSON object read as ReadDefinition reads it; E_INVALIDARG for a NULL path; the failure of
    // the step that fails when the file cannot be opened or read, or holds no JSON object.
    HRESULT ReadDefinitionFile(const wchar_t* path);
    // E_FAIL for a NULL object; E_INVALIDARG for a missing or ill-typed key, E_FAIL for a wrong
    // count, E_NOTIMPL for a "precomputed" kernel with support vectors. The state is partly
    // filled after a failure: read a definition again before classifying.
    HRESULT ReadDefinition(IJSONObject* definition);

    // The number of values a feature vector holds.
    LONG FeatureCount() const { return classes.empty() ? 0 : classes.front().numBands; }

    bool isSegmented = false;
    UsedAttributes usedAttributes;
    std::vector<MLClassItem> classes;
    ClassifierType classifierType = NoClassifier;
    std::vector<double> mins;
    std::vector<double> maxs;
    SvmModel svmModel;
    std::vector<unsigned char> treesBytes;  // the gzipped saved random-trees model

private:
    HRESULT ReadDefinitionObject(IJSONObject* definition);
    HRESULT ReadClasses(IJSONObject* definition);
    HRESULT ReadStatistics(IJSONObject* definition, LONG featureCount);
};

// Decodes base64url text (no padding; the characters after the last complete group of four are
// ignored) onto the end of bytes, up to size bytes in all. E_FAIL for a character outside the
// alphabet.
HRESULT DecodeBase64Url(const char* text, size_t length, size_t size, std::vector<unsigned char>* bytes);
