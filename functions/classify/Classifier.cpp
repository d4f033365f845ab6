#include "functions/classify/Classifier.h"

#include "platform/raster/PixelTypes.h"

HRESULT Classifier::LoadTrees()
{
    if (!m_trees.Empty())
        return S_OK;
    return m_trees.Load(m_definition.treesBytes, m_definition.FeatureCount());
}

LONG Classifier::Classify(const double* x, Scratch& scratch) const
{
    switch (m_definition.classifierType) {
    case MaximumLikelihoodClassifier:
    case IsoClusterClassifier: return ComputeMLClassValue(x, scratch);
    case SupportVectorClassifier: return ComputeSVClassValue(x, scratch);
    case RandomTreesClassifier: return ComputeRTClassValue(x, scratch);
    default: return -1;
    }
}

const double* Classifier::Scaled(const double* x, Scratch& scratch) const
{
    const std::vector<double>& mins = m_definition.mins;
    const std::vector<double>& maxs = m_definition.maxs;
    scratch.scaled.resize(mins.size());
    for (size_t p = 0; p < mins.size(); ++p) {
        const double range = maxs[p] - mins[p];
        scratch.scaled[p] = range > 0 ? (x[p] - mins[p]) / range : 0.0;
    }
    return scratch.scaled.data();
}

LONG Classifier::ComputeMLClassValue(const double* x, Scratch& scratch) const
{
    const std::vector<MLClassItem>& classes = m_definition.classes;
    const size_t n = static_cast<size_t>(m_definition.FeatureCount());
    const double* z = m_definition.mins.empty() || n == 0 ? x : Scaled(x, scratch);
    scratch.difference.resize(n);
    double* d = scratch.difference.data();
    double best = -1.0;
    LONG result = -1;
    for (size_t i = 0; i < classes.size(); ++i) {
        const MLClassItem& item = classes[i];
        const double* mean = item.means.data();
        const double* inverse = item.invCovarMat.data();
        for (size_t k = 0; k < n; ++k)
            d[k] = z[k] - mean[k];
        double score = -item.lnDet;
        for (size_t k = 0; k < n; ++k) {
            double s = 0.0;
            for (size_t l = 0; l < n; ++l)
                s += inverse[k * n + l] * d[l];
            score -= s * d[k];
        }
        // The first class is taken whatever its score; a later one only with a greater score.
        if (score > best || i == 0) {
            result = static_cast<LONG>(i);
            best = score;
        }
    }
    return result;
}

LONG Classifier::ComputeSVClassValue(const double* x, Scratch& scratch) const
{
    const size_t n = m_definition.mins.size();
    const double* z = Scaled(x, scratch);
    scratch.nodes.resize(n + 1);
    for (size_t p = 0; p < n; ++p)
        scratch.nodes[p] = svm_node{static_cast<int>(p), z[p]};
    scratch.nodes[n] = svm_node{-1, 0.0};
    // Rounded half away from zero, not by adding 0.5 and truncating toward zero: that would turn
    // the label -1 of a model labelled -1 and 1 into 0, a class the model never predicts. A
    // prediction beyond the 32-bit range takes the nearer bound, not the wrapped low bits that
    // would give a class of the other sign.
    return StorePixel<PixelTag<PT_LONG>>(svm_predict(m_definition.svmModel.get(), scratch.nodes.data()));
}

LONG Classifier::ComputeRTClassValue(const double* x, Scratch& scratch) const
{
    const auto n = static_cast<size_t>(m_definition.FeatureCount());
    scratch.sample.resize(n);
    for (size_t p = 0; p < n; ++p)
        scratch.sample[p] = ToModelFloat(x[p]);
    if (m_trees.Empty())
        return -1;
    // The forest was checked whole at load to be a classifier of n variables.
    return m_trees.Predict(scratch.sample.data(), scratch.votes);
}
