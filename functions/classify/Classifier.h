// The class number of one feature vector by the classifier of a definition.
//
// Maximum likelihood and ISO cluster answer the position of the class with the greatest score
// -ln|S| - (z - m)' S^-1 (z - m) (the first of equal scores; -1 without classes), ISO cluster on
// features scaled to their "Mins".."Maxs" range (0 where the range is not positive). Support
// vector answers libsvm's prediction rounded half away from zero, so that a label of -1 stays -1
// and is not taken for a label 0. Random trees answer the label their trees vote for (the class
// labels of the model exactly), -1 while no model is loaded.
//
// The classifiers only read the definition and their scratch: one Classifier serves several
// threads when each brings a scratch of its own.
#pragma once

#include "functions/classify/ClassifierDefinition.h"
#include "functions/classify/RandomTreesModel.h"

#include <vector>

class Classifier {
public:
    // What one thread classifies with, sized on first use.
    struct Scratch {
        std::vector<double> scaled;
        std::vector<double> difference;
        std::vector<svm_node> nodes;
        std::vector<float> sample;
        RandomForest::Votes votes;
    };

    // definition must outlive the classifier.
    explicit Classifier(const ClassifierDefinition& definition) : m_definition(definition) {}

    // Loads the random-trees model of the definition; E_FAIL when it has no model bytes or the
    // model is refused (RandomTreesModel.h). Loaded once for the classifier's life.
    HRESULT LoadTrees();
    bool NeedsTrees() const { return m_definition.classifierType == RandomTreesClassifier && m_trees.Empty(); }

    // Whether the definition names a classifier (one that has read no definition names none).
    bool HasType() const
    {
        return m_definition.classifierType >= MaximumLikelihoodClassifier && m_definition.classifierType <= RandomTreesClassifier;
    }

    bool NeedsOneThread() const { return m_definition.classifierType == RandomTreesClassifier; }

    // Whether a negative class number means "no class" rather than a predicted label.
    bool NegativeIsNoClass() const { return m_definition.classifierType != SupportVectorClassifier; }

    // The class number of x (the definition's feature count of values) by the definition's type;
    // -1 for a definition of no known type.
    LONG Classify(const double* x, Scratch& scratch) const;

    LONG ComputeMLClassValue(const double* x, Scratch& scratch) const;
    LONG ComputeSVClassValue(const double* x, Scratch& scratch) const;
    LONG ComputeRTClassValue(const double* x, Scratch& scratch) const;

private:
    // x scaled by the definition's Mins and Maxs into scratch.scaled.
    const double* Scaled(const double* x, Scratch& scratch) const;

    const ClassifierDefinition& m_definition;
    RandomForest m_trees;
};
