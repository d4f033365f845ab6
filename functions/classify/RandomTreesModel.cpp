#include "functions/classify/RandomTreesModel.h"

#include "functions/classify/ModelTextShape.h"
#include "platform/framework/CompressBuffer.h"

#include <zlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace {

// Deeper than any trained forest grows; it bounds the walk of one sample through one tree.
constexpr LONG c_maxTreeDepth = 1000;

constexpr int c_orderedVariable = 0;
// Files of this format version on are OpenCV 3 and 4's; before it, the older generation's.
constexpr int c_currentFormat = 3;

bool IsInt(const cv::FileNode& node) { return node.isInt(); }
bool IsNumber(const cv::FileNode& node) { return node.isInt() || node.isReal(); }
// An absent key, or an empty sequence where OpenCV would take one.
bool IsAbsent(const cv::FileNode& node) { return node.isNone() || (node.isSeq() && node.size() == 0); }

// The integers of a sequence; false when it is no sequence or holds anything else.
bool ReadInts(const cv::FileNode& node, std::vector<LONG>* values)
{
    values->clear();
    if (!node.isSeq())
        return false;
    for (const cv::FileNode element : node) {
        if (!IsInt(element))
            return false;
        values->push_back(static_cast<int>(element));
    }
    return true;
}

}  // namespace

HRESULT InflateGzip(const std::vector<unsigned char>& compressed, size_t limit, std::string* inflated)
{
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip header and trailer, whose checksum is verified.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return E_FAIL;
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    inflated->clear();
    char chunk[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof(chunk);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        const size_t produced = sizeof(chunk) - stream.avail_out;
        if (produced > limit - inflated->size()) {
            status = Z_MEM_ERROR;
            break;
        }
        inflated->append(chunk, produced);
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        inflated->clear();
    // Only a stream that reached its end with a good checksum is a model; a cut one is not.
    return status == Z_STREAM_END ? S_OK : E_FAIL;
}

float ToModelFloat(double value)
{
    if (value > FLT_MAX)
        return HUGE_VALF;
    return value < -FLT_MAX ? -HUGE_VALF : static_cast<float>(value);
}

void RandomForest::Clear()
{
    m_featureCount = 0;
    m_labels.clear();
    m_missing.clear();
    m_roots.clear();
    m_nodes.clear();
}

HRESULT RandomForest::Load(const std::vector<unsigned char>& compressed, LONG featureCount)
{
    Clear();
    std::string text;
    if (compressed.empty() || FAILED(InflateGzip(compressed, InflatedSizeLimit(compressed.size()), &text)))
        return E_FAIL;
    return LoadText(text, featureCount);
}

HRESULT RandomForest::LoadText(const std::string& text, LONG featureCount)
{
    Clear();
    // OpenCV's parsers recurse once a level: a short text nested deep would overflow the stack.
    if (!IsPlainModelText(text))
        return E_FAIL;
    HRESULT hr = E_FAIL;
    try {
        const cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        const cv::FileNode model = storage.getFirstTopLevelNode();
        if (SUCCEEDED(hr = ReadHeader(model, featureCount))) {
            const cv::FileNode trees = model["trees"];
            hr = trees.isSeq() && trees.size() > 0 ? S_OK : E_FAIL;
            for (auto tree = trees.begin(); SUCCEEDED(hr) && tree != trees.end(); ++tree)
                hr = (*tree).isMap() ? ReadTree((*tree)["nodes"]) : E_FAIL;
        }
    } catch (const cv::Exception&) {
        hr = E_FAIL;
    } catch (const std::exception&) {
        hr = E_FAIL;
    }
    if (FAILED(hr))
        Clear();
    return hr;
}

HRESULT RandomForest::ReadHeader(const cv::FileNode& model, LONG featureCount)
{
    if (!model.isMap() || !IsInt(model["is_classifier"]) || static_cast<int>(model["is_classifier"]) == 0)
        return E_FAIL;
    // A model of another variable count would read past the sample or leave features unread.
    const cv::FileNode count = model["var_count"];
    std::vector<LONG> types, active;
    if (featureCount < 1 || !IsInt(count) || static_cast<int>(count) != featureCount ||
        !ReadInts(model["var_type"], &types) || types.size() != static_cast<size_t>(featureCount) + 1)
        return E_FAIL;
    // Categorical inputs and a subset of active variables do not arise from pixel features.
    if (!std::all_of(types.begin(), types.end() - 1, [](LONG type) { return type == c_orderedVariable; }))
        return E_FAIL;
    if (!IsAbsent(model["var_idx"])) {
        if (!ReadInts(model["var_idx"], &active) || active.size() != static_cast<size_t>(featureCount))
            return E_FAIL;
        for (size_t i = 0; i < active.size(); ++i)
            if (active[i] != static_cast<LONG>(i))
                return E_FAIL;
    }
    const cv::FileNode format = model["format"];
    const bool current = IsInt(format) && static_cast<int>(format) >= c_currentFormat;
    // The older format keeps the class labels as the categories of the response.
    if (!ReadInts(model[current ? "class_labels" : "cat_map"], &m_labels) || m_labels.empty())
        return E_FAIL;
    m_featureCount = featureCount;
    m_missing.assign(static_cast<size_t>(featureCount), 0.0f);
    const cv::FileNode missing = model["missing_subst"];
    if (IsAbsent(missing))
        return S_OK;
    if (!missing.isSeq() || missing.size() < m_missing.size())
        return E_FAIL;
    auto value = missing.begin();
    for (float& substitute : m_missing) {
        if (!IsNumber(*value))
            return E_FAIL;
        substitute = ToModelFloat(static_cast<double>(*value));
        ++value;
    }
    return S_OK;
}

// The nodes come in depth-first order, each split node followed by its left subtree and then its
// right one; a node joins the deepest split node still missing a child.
HRESULT RandomForest::ReadTree(const cv::FileNode& nodes)
{
    if (!nodes.isSeq() || nodes.size() == 0)
        return E_FAIL;
    std::vector<std::pair<LONG, LONG>> open;  // split nodes missing a child, with their depth
    const auto root = static_cast<LONG>(m_nodes.size());
    for (auto source = nodes.begin(); source != nodes.end(); ++source) {
        const auto index = static_cast<LONG>(m_nodes.size());
        // Nodes after the tree is complete would start another tree that no root names.
        if (index != root && open.empty())
            return E_FAIL;
        Node node;
        if (FAILED(ReadNode(*source, &node)))
            return E_FAIL;
        LONG depth = 0;
        if (!open.empty()) {
            Node& parent = m_nodes[static_cast<size_t>(open.back().first)];
            depth = open.back().second + 1;
            if (parent.left < 0) {
                parent.left = index;
            } else {
                parent.right = index;
                open.pop_back();
            }
        }
        if (depth > c_maxTreeDepth)
            return E_FAIL;
        if (node.variable >= 0)
            open.emplace_back(index, depth);
        m_nodes.push_back(node);
    }
    // A split node without its two children would send samples nowhere.
    if (!open.empty())
        return E_FAIL;
    m_roots.push_back(root);
    return S_OK;
}

HRESULT RandomForest::ReadNode(const cv::FileNode& source, Node* node) const
{
    const cv::FileNode classIndex = source.isMap() ? source["norm_class_idx"] : cv::FileNode();
    if (!IsInt(classIndex))
        return E_FAIL;
    node->classIndex = static_cast<int>(classIndex);
    if (node->classIndex < 0 || static_cast<size_t>(node->classIndex) >= m_labels.size())
        return E_FAIL;
    const cv::FileNode splits = source["splits"];
    if (IsAbsent(splits))
        return S_OK;
    // The first split decides; the others are surrogates, which prediction does not use.
    const cv::FileNode split = splits.isSeq() ? *splits.begin() : cv::FileNode();
    if (!split.isMap() || !IsInt(split["var"]))
        return E_FAIL;
    node->variable = static_cast<int>(split["var"]);
    if (node->variable < 0 || node->variable >= m_featureCount)
        return E_FAIL;
    // As OpenCV reads a threshold: "le" where present, even 0, else "gt"; either way the values up
    // to it go left (OpenCV inverts no split of an ordered variable).
    const cv::FileNode le = split["le"];
    const cv::FileNode threshold = le.isNone() ? split["gt"] : le;
    node->threshold = IsNumber(threshold) ? ToModelFloat(static_cast<double>(threshold)) : 0.0f;
    return S_OK;
}

LONG RandomForest::Predict(const float* sample, Votes& votes) const
{
    if (votes.counts.size() != m_labels.size())
        votes.counts.assign(m_labels.size(), 0);
    votes.chosen.clear();
    LONG best = 0;
    int bestCount = 0;
    for (LONG root : m_roots) {
        const Node* node = &m_nodes[static_cast<size_t>(root)];
        while (node->variable >= 0) {
            float value = sample[node->variable];
            if (value == FLT_MAX)
                value = m_missing[static_cast<size_t>(node->variable)];
            node = &m_nodes[static_cast<size_t>(value <= node->threshold ? node->left : node->right)];
        }
        // Counts only grow: the class that reaches the most votes, the lowest of equal ones, wins.
        const LONG chosen = node->classIndex;
        const int count = ++votes.counts[static_cast<size_t>(chosen)];
        if (count > bestCount || (count == bestCount && chosen < best)) {
            best = chosen;
            bestCount = count;
        }
        votes.chosen.push_back(chosen);
    }
    for (LONG chosen : votes.chosen)
        votes.counts[static_cast<size_t>(chosen)] = 0;
    return m_labels[static_cast<size_t>(best)];
}
