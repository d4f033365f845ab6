// The random-trees model of a definition: a forest saved by OpenCV's random trees, in the format of
// either OpenCV generation, gzipped. The bytes are inflated in memory (no model file is ever written
// where another process could replace it) within a bound set by their compressed size, checked to
// be a plain model text of bounded nesting (ModelTextShape.h), parsed with OpenCV's file storage
// and read into a forest of our own, whose every node is checked before any
// sample meets it; the forest is then evaluated here. OpenCV's own reader and predictor trust the
// variable indices, class indices, class labels and node links of the file, which a hostile model
// turns into wild reads and writes or an endless walk.
//
// What is read, and refused when it does not hold: a classifier ("is_classifier") of "var_count"
// variables, all ordered ("var_type"), all active ("var_idx", when present, lists them in order);
// its class labels ("class_labels", or the response's "cat_map" of the older format); the optional
// "missing_subst"; and "trees", each a "nodes" list in depth-first order whose nodes carry
// "norm_class_idx" and, when they split, a first "splits" entry with "var" and "le" (or "gt").
// The list of a tree must complete it: every split node gets its two children, no node is left
// over, no path is deeper than a trained forest ever grows.
//
// A sample is walked as OpenCV walks it: left where the value is at most the split's threshold
// ("gt" thresholds included, as OpenCV reads them), a value of FLT_MAX counting as missing and
// replaced by its "missing_subst" (0 without one). Each tree votes for its leaf's class; the label
// of the class with most votes wins, the lowest class index among equal votes.
#pragma once

#include "platform/win/com.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// The inflated bytes of a complete gzip stream. E_FAIL for a stream that is corrupt, cut short or
// would inflate beyond limit bytes; inflating stops as soon as the limit is passed.
HRESULT InflateGzip(const std::vector<unsigned char>& compressed, size_t limit, std::string* inflated);

// value as the model's 32-bit floats hold it: beyond their range, an infinity of its sign.
float ToModelFloat(double value);

class RandomForest {
public:
    // The classifier of featureCount variables saved in compressed. E_FAIL, with the forest empty,
    // when the bytes do not inflate within InflatedSizeLimit, are no plain model text, hold no
    // model, or hold a model that is not such a classifier or fails a check of the header.
    HRESULT Load(const std::vector<unsigned char>& compressed, LONG featureCount);
    // The same for the inflated text of a model.
    HRESULT LoadText(const std::string& text, LONG featureCount);

    bool Empty() const { return m_roots.empty(); }
    void Clear();

    // What one thread predicts with: the votes of each class (all 0 between predictions, so that
    // a prediction costs the trees' walks, not the class count) and the class each tree chose.
    struct Votes {
        std::vector<int> counts;
        std::vector<LONG> chosen;
    };

    // The label the trees vote for; sample holds the feature count of values. Not for an empty
    // forest.
    LONG Predict(const float* sample, Votes& votes) const;

private:
    struct Node {
        LONG variable = -1;  // -1 for a leaf
        float threshold = 0.0f;
        LONG left = -1;
        LONG right = -1;
        LONG classIndex = 0;
    };

    HRESULT ReadHeader(const cv::FileNode& model, LONG featureCount);
    HRESULT ReadTree(const cv::FileNode& nodes);
    HRESULT ReadNode(const cv::FileNode& source, Node* node) const;

    LONG m_featureCount = 0;
    std::vector<LONG> m_labels;
    std::vector<float> m_missing;
    std::vector<LONG> m_roots;
    std::vector<Node> m_nodes;
};
