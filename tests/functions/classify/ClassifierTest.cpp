// The class of a feature vector: the maximum-likelihood and ISO-cluster scores and their tie
// rules, the support-vector label rounding, and libsvm and OpenCV models trained here, read back
// from their definitions, predicting as the trained models do.
#include "functions/classify/Classifier.h"
#include "functions/classify/ModelTextShape.h"
#include "functions/classify/RandomTreesModel.h"
#include "platform/framework/CompressBuffer.h"
#include "tests/functions/classify/ClassifyTestSupport.h"
#include "tests/support/SmallStack.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace {

// Classes of no features whose scores are -lnDet.
Json ScoresOnly(const std::vector<double>& lnDets)
{
    // With no means and no matrix the distance term is an empty sum, so the score of a class is
    // just -lnDet and a case can set the scores directly: lnDets {3, 1, 1} give -3, -1, -1.
    std::vector<GaussianClass> classes;
    for (double lnDet : lnDets)
        classes.push_back({{}, {}, lnDet});
    Json json = StatisticsDefinition("MaximumLikelihood", classes);
    return json;
}

}  // namespace

TEST(MaximumLikelihood, TakesTheFirstOfTheGreatestScores)
{
    struct Case {
        // One entry per class, in class order.
        std::vector<double> lnDets;
        // The answer is a position in the class list, counted from 0, and not the ClassValue of
        // that class.
        LONG expected;
    };
    const Case cases[] = {
        {{2.0}, 0},            // one class
        {{1.0, 1.0}, 0},       // equal scores: the lowest position
        {{5.0, 7.0}, 0},       // the first class although its score -5 is below the start -1
        {{3.0, 1.0, 1.0}, 1},  // the greatest -lnDet, the first of equal ones
    };
    for (const Case& c : cases) {
        const ClassifierDefinition definition = Read(ScoresOnly(c.lnDets));
        Classifier::Scratch scratch;
        // A null vector is allowed here only because the definition has no features, so there is
        // nothing to read from it.
        EXPECT_EQ(c.expected, Classifier(definition).ComputeMLClassValue(nullptr, scratch)) << c.lnDets.size();
    }
}

TEST(MaximumLikelihood, ScoresTheMahalanobisDistanceAndLnDet)
{
    // Two classes in two features; the second's wider covariance (lnDet 2 ln 4) costs it near its
    // mean but wins far away.
    const ClassifierDefinition definition = Read(StatisticsDefinition(
        "MaximumLikelihood", {{{0, 0}, {1, 0, 0, 1}, 0.0}, {{0, 0}, {0.0625, 0, 0, 0.0625}, 2 * std::log(16.0)}}));
    // One classifier and one scratch serve the whole loop, so a result must not depend on what an
    // earlier call left behind.
    Classifier classifier(definition);
    Classifier::Scratch scratch;
    for (const auto& [x, expected] : std::vector<std::pair<std::vector<double>, LONG>>{
             {{0, 0}, 0}, {{1, 1}, 0}, {{3, 3}, 1}, {{-10, 2}, 1}}) {
        // The expected scores are worked out here from the formula. Both means are 0 and the
        // matrices are diagonal, so only entries 0 and 3 count. With 2 ln 16 = 5.545, the point
        // (1, 1) scores -2 against -5.545 - 0.125 = -5.67, so class 0 wins; (3, 3) scores -18
        // against -5.545 - 1.125 = -6.67, so class 1 wins.
        double scores[2];
        for (int i = 0; i < 2; ++i) {
            const MLClassItem& item = definition.classes[i];
            scores[i] = -item.lnDet - item.invCovarMat[0] * x[0] * x[0] - item.invCovarMat[3] * x[1] * x[1];
        }
        // The strict comparison gives a tie to the first class, the rule the test above pins down.
        EXPECT_EQ(scores[1] > scores[0] ? 1 : 0, classifier.ComputeMLClassValue(x.data(), scratch));
        // The written-out label is checked as well, so an error shared by the formula here and the
        // classifier would still show.
        EXPECT_EQ(expected, classifier.ComputeMLClassValue(x.data(), scratch));
    }
}

TEST(IsoCluster, ScalesFeaturesBeforeScoring)
{
    // Mins (0, 10) and maxs (100, 10): (50, 3) is scored as (0.5, 0), the zero range giving 0.
    Json json = StatisticsDefinition("IsoCluster", {{{0, 3}, {1, 0, 0, 1}, 0}, {{0.5, 0}, {1, 0, 0, 1}, 0}});
    // The second feature has equal bounds, so a plain division by the range would divide 3 - 10 by
    // zero.
    json["Mins"] = {0, 10};
    json["Maxs"] = {100, 10};
    const ClassifierDefinition definition = Read(json);
    Classifier::Scratch scratch;
    const double x[] = {50, 3};
    // At (0.5, 0) the squared distance is 0.25 + 9 = 9.25 to the first mean and 0 to the second.
    // Had the second feature stayed at 3, the distances would be 0.25 and 9 and the first class
    // would win, so this answer depends on the zero range giving 0.
    EXPECT_EQ(1, Classifier(definition).ComputeMLClassValue(x, scratch));
}

TEST(SupportVector, RoundsPredictionsHalfAwayFromZero)
{
    // A regression model without support vectors predicts -rho.
    struct Case {
        // The value the model is made to predict, before it is rounded to a label.
        double prediction;
        LONG expected;
    };
    // The negative cases separate rounding from truncation: -0.7 would truncate to 0 but must give
    // -1. At 2.5 the half goes away from zero, to 3, and not to the even 2.
    const Case cases[] = {{2.5, 3},
                          {2.49, 2},
                          {-0.7, -1},
                          {-1.0, -1},
                          {-1.6, -2},
                          {0.4, 0},
                          // beyond the 32-bit range: the nearer bound, not wrapped low bits
                          {3e9, std::numeric_limits<LONG>::max()},
                          {-3e9, std::numeric_limits<LONG>::min()}};
    for (const Case& c : cases) {
        // The prediction is the sum over the support vectors minus rho, so with no vectors rho is
        // set to the negated target: -2.5 predicts 2.5. Regression needs no label and no nr_sv,
        // but nr_class 2 still calls for one rho.
        const Json json = {{"Classifier", "SupportVector"}, {"RasterIsSegmented", false}, {"NumberBands", 1},
                           {"Classes", ClassesOf({1})}, {"Mins", {0}}, {"Maxs", {1}}, {"svm_type", "epsilon_svr"},
                           {"kernel_type", "linear"}, {"nr_class", 2}, {"total_sv", 0}, {"rho", {-c.prediction}},
                           {"SV", Json::array()}};
        const ClassifierDefinition definition = Read(json);
        Classifier::Scratch scratch;
        // Any value would do, as there is no support vector to compare it with; the vector only
        // has to have one feature.
        const double x[] = {0.5};
        EXPECT_EQ(c.expected, Classifier(definition).ComputeSVClassValue(x, scratch)) << c.prediction;
    }
}

namespace {

// One training setup: the libsvm kernel constant and the number of classes in the samples. With
// three classes there are three pairwise votes, which exercises the coefficient layout more than
// two classes do.
struct SvmCase {
    const char* name;
    int kernel;
    int classes;
};

class SupportVectorAgainstLibsvm : public testing::TestWithParam<SvmCase> {};

}  // namespace

TEST_P(SupportVectorAgainstLibsvm, PredictsAsTheTrainedModel)
{
    // The trained model is the reference. It is written out as a definition, read back into the
    // classifier, and both then predict the same vectors, so a loss anywhere on that way shows as
    // a differing label.
    const TrainedSvm trained(GetParam().kernel, GetParam().classes);
    // Stops here when training gave no model, since the lines below use the pointer.
    ASSERT_NE(nullptr, trained.model);
    const std::vector<double>& mins = TrainedSvm::c_mins, & maxs = TrainedSvm::c_maxs;
    const ClassifierDefinition definition = Read(SupportVectorDefinition(trained.model, mins, maxs));
    Classifier classifier(definition);
    Classifier::Scratch scratch;
    int mismatches = 0;
    for (const auto& x : Samples(400, 3, -20, 220, 11)) {
        // libsvm is given features that are already scaled, while the classifier gets raw ones and
        // scales them itself with the bounds in the definition. The formula here must stay the
        // same as the classifier's, or the comparison would be between different inputs.
        std::vector<svm_node> scaled;
        for (int p = 0; p < 3; ++p)
            scaled.push_back({p, (x[p] - mins[p]) / (maxs[p] - mins[p])});
        // libsvm reads nodes until it meets index -1, so without this entry it would run past the
        // end of the vector.
        scaled.push_back({-1, 0});
        // The prediction is a class label held in a double, a whole number, so the cast loses
        // nothing.
        const auto expected = static_cast<LONG>(svm_predict(trained.model, scaled.data()));
        // Differences are counted and checked once after the loop, so a broken kernel reports one
        // number and not a failure per sample.
        mismatches += classifier.ComputeSVClassValue(x.data(), scratch) != expected;
    }
    EXPECT_EQ(0, mismatches);
}

// A model trained on samples of one class predicts its only label for every vector.
INSTANTIATE_TEST_SUITE_P(Kernels, SupportVectorAgainstLibsvm,
                         testing::Values(SvmCase{"Rbf1", RBF, 1}, SvmCase{"Linear2", LINEAR, 2},
                                         SvmCase{"Polynomial2", POLY, 2}, SvmCase{"Rbf2", RBF, 2},
                                         SvmCase{"Sigmoid2", SIGMOID, 2},
                                         SvmCase{"Linear3", LINEAR, 3}, SvmCase{"Polynomial3", POLY, 3},
                                         SvmCase{"Rbf3", RBF, 3}, SvmCase{"Sigmoid3", SIGMOID, 3}),
                         [](const testing::TestParamInfo<SvmCase>& info) { return std::string(info.param.name); });

namespace {

// Reads a whole file from the test data folder. A file that does not open gives an empty text,
// which then shows up as a failure to load the model.
std::string FileText(const char* name)
{
    std::ifstream file(std::string(TOVI_TEST_DATA_DIR) + "/classify/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

TEST(RandomTrees, PredictsAsTheTrainedForest)
{
    // Trained once and saved in each format, so the three rounds are compared with the same
    // forest.
    const cv::Ptr<cv::ml::RTrees> forest = TrainForest();
    // OpenCV saves a model as YAML, JSON or XML by the name it is given; each reads back.
    for (const char* format : {".yaml", ".json", ".xml"}) {
        const ClassifierDefinition definition =
            Read(RandomTreesDefinition(Gzip(SavedModel(forest, format)), 4, {2, 5, 9}));
        Classifier classifier(definition);
        Classifier::Scratch scratch;
        const double x[] = {1, 2, 3, 4};
        // Without its model the classifier has no class to give.
        EXPECT_EQ(-1, classifier.ComputeRTClassValue(x, scratch));
        // Nothing after this line makes sense without the model, so a failure ends the test and
        // names the format.
        ASSERT_EQ(S_OK, classifier.LoadTrees()) << format;
        int mismatches = 0;
        for (const auto& sample : Samples(500, 4, -10, 110, 5)) {
            // OpenCV predicts from a row of 32-bit floats, so the doubles are narrowed here. The
            // classifier takes the doubles and must arrive at the same side of each split.
            cv::Mat row(1, 4, CV_32F);
            for (int p = 0; p < 4; ++p)
                row.at<float>(p) = static_cast<float>(sample[p]);
            mismatches +=
                classifier.ComputeRTClassValue(sample.data(), scratch) != static_cast<LONG>(forest->predict(row));
        }
        EXPECT_EQ(0, mismatches) << format;
    }
}

TEST(RandomTrees, LoadsAModelOfTheOlderFormat)
{
    // Three trees voting on x <= 2.5, y <= 4.5 and x <= 8.5 for label 3, else 7.
    const ClassifierDefinition definition =
        Read(RandomTreesDefinition(Gzip(FileText("legacy-random-trees.yaml")), 2, {3, 7}));
    Classifier classifier(definition);
    ASSERT_EQ(S_OK, classifier.LoadTrees());
    Classifier::Scratch scratch;
    // The majority of three votes decides. For (1, 9) the trees say 3, 7, 3, giving 3; for (5, 9)
    // they say 7, 7, 3, giving 7; for (5, 1) they say 7, 3, 3, giving 3; for (9, 1) they say 7, 3,
    // 7, giving 7. No single tree agrees with all six answers.
    const std::pair<std::vector<double>, LONG> cases[] = {{{1, 1}, 3}, {{1, 9}, 3}, {{5, 9}, 7},
                                                          {{9, 9}, 7}, {{9, 1}, 7}, {{5, 1}, 3}};
    for (const auto& [x, label] : cases)
        EXPECT_EQ(label, classifier.ComputeRTClassValue(x.data(), scratch)) << x[0] << ", " << x[1];
}

TEST(RandomTrees, RefusesModelsThatCannotServe)
{
    const std::vector<unsigned char> good = Gzip(SavedModel(TrainForest()));
    // A gzip stream ends with eight bytes of checksum and length, so dropping twelve also removes
    // the end of the compressed data.
    std::vector<unsigned char> truncated(good.begin(), good.end() - 12);
    std::vector<unsigned char> corrupt = good;
    // An exclusive or with a nonzero mask is sure to change the byte, whatever its value was.
    corrupt[corrupt.size() / 2] ^= 0x5A;
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        // The feature count written into the definition. The good model was trained on four, so
        // stating three must make an otherwise loadable model fail.
        size_t features;
    } cases[] = {
        {"truncated gzip", truncated, 4},
        {"corrupt byte", corrupt, 4},
        {"not gzip", std::vector<unsigned char>(40, 'x'), 4},
        {"no model inside", Gzip("%YAML:1.0\n"), 4},
        {"other feature count", good, 3},
        {"regression forest", Gzip(SavedModel(TrainForest(false))), 4},
    };
    for (const auto& c : cases) {
        // Reading succeeds for each of these, since the reader does not look inside the bytes; the
        // refusal has to come from LoadTrees.
        const ClassifierDefinition definition = Read(RandomTreesDefinition(c.bytes, c.features, {2, 5, 9}));
        Classifier classifier(definition);
        EXPECT_EQ(E_FAIL, classifier.LoadTrees()) << c.name;
        // After a failed load the classifier still reports that it has no trees, so a failure is
        // not mistaken for a loaded model.
        EXPECT_TRUE(classifier.NeedsTrees()) << c.name;
    }
}

namespace {

// Returns the small forest with the first occurrence of one piece of text replaced. The rest stays
// as it is, so a test can trace a refusal to that one edit.
std::string Edited(const std::string& from, const std::string& to)
{
    std::string text = c_smallForest;
    const size_t at = text.find(from);
    // A piece that is not found marks the test as failed and names it. Otherwise a change to the
    // small forest could leave a case testing the unedited text.
    EXPECT_NE(std::string::npos, at) << from;
    // The check for npos also keeps replace from throwing on a position beyond the end of the
    // text.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A tree whose left branch splits depth times before its leaf.
std::string TreeOfDepth(int depth)
{
    // Nodes are listed parent first, then the left branch, then the right. A chain of splits down
    // the left therefore comes first, followed by its leaves from the deepest up. A depth of 2
    // gives split, split, leaf, leaf, leaf.
    std::string nodes;
    for (int i = 0; i < depth; ++i)
        nodes += "            - { norm_class_idx:0, splits:[ { var:0, le:1. } ] }\n";
    // One leaf more than there are splits, hence the <=: a tree in which each split has two
    // children needs that many, and one leaf too few or too many would make the text invalid for a
    // reason other than depth.
    for (int i = 0; i <= depth; ++i)
        nodes += "            - { norm_class_idx:1 }\n";
    const std::string text = c_smallForest;
    // Keeps the header of the small forest up to its first node and puts the generated nodes in
    // place of its own.
    return text.substr(0, text.find("            - {")) + nodes;
}

// Shared by the tests below across different classifiers, which also shows that leftovers from one
// model do not affect the next. It relies on these tests running one after another.
Classifier::Scratch s_scratch;

}  // namespace

TEST(RandomTrees, WalksTheForestAsOpenCVDoes)
{
    // Labels from OpenCV's own predict of the same model; FLT_MAX counts as missing, replaced by 0.
    const ClassifierDefinition definition = Read(RandomTreesDefinition(Gzip(c_smallForest), 2, {3, 7}));
    Classifier classifier(definition);
    ASSERT_EQ(S_OK, classifier.LoadTrees());
    // A missing second feature must be read as 0: (5, missing) is expected to give 7, the label of
    // (5, 1), and not the 3 of (5, 9).
    const double missing = FLT_MAX;
    // The last case uses values far outside the range of a float, which must still lead to a
    // label.
    const std::pair<std::vector<double>, LONG> cases[] = {
        {{1, 9}, 3}, {{5, 1}, 7}, {{5, 9}, 3}, {{missing, missing}, 3}, {{5, missing}, 7}, {{1e300, -1e300}, 7}};
    for (const auto& [x, label] : cases)
        EXPECT_EQ(label, classifier.ComputeRTClassValue(x.data(), s_scratch)) << x[0] << ", " << x[1];
}

TEST(RandomTrees, ReadsASplitThresholdAsOpenCVDoes)
{
    // A threshold can be written as le, as gt or as both in one split. These cases cover a zero le
    // beside a gt, gt alone, both with gt first, and a negative le.
    for (const char* split : {"le:0., gt:2.5", "gt:2.5", "gt:2.5, le:1.5", "le:-3."}) {
        const std::string text = Edited("le:2.5", split);
        // OpenCV parses the same edited text straight from memory and acts as the reference, so
        // the test needs no statement of its own about which key wins.
        cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        const cv::Ptr<cv::ml::RTrees> forest = cv::ml::RTrees::create();
        forest->read(storage.getFirstTopLevelNode());
        const ClassifierDefinition definition = Read(RandomTreesDefinition(Gzip(text), 2, {3, 7}));
        Classifier classifier(definition);
        ASSERT_EQ(S_OK, classifier.LoadTrees()) << split;
        // The values fall on both sides of the thresholds in use: -5 and 0 around -3, 1 and 2
        // around 1.5, 2 and 3 around 2.5, with 0 exactly on the zero threshold. The second feature
        // takes two values so that the other splits are met on different branches.
        for (const double x0 : {-5.0, 0.0, 1.0, 2.0, 3.0})
            for (const double x1 : {1.0, 9.0}) {
                const double x[] = {x0, x1};
                const cv::Mat row = (cv::Mat_<float>(1, 2) << static_cast<float>(x0), static_cast<float>(x1));
                EXPECT_EQ(static_cast<LONG>(forest->predict(row)), classifier.ComputeRTClassValue(x, s_scratch))
                    << split << " at " << x0 << ", " << x1;
            }
    }
}

TEST(RandomTrees, RefusesHostileModelsBeforeAnySampleMeetsThem)
{
    // Most entries change one thing in a forest that otherwise loads. The limits follow from its
    // header: var_count 2 allows variables 0 and 1, so var:2 is refused; two class labels allow
    // indices 0 and 1, so index 2 is refused; var_type has one entry more than there are
    // variables. For depth, 1001 fails while 1000 loads, as checked after the table.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"split on a variable beyond the model's", Edited("var:1,", "var:2,")},
        {"split on a negative variable", Edited("var:1,", "var:-1,")},
        {"class index of two billion", Edited("depth:2, norm_class_idx:1", "depth:2, norm_class_idx:2000000000")},
        {"negative class index", Edited("depth:2, norm_class_idx:1", "depth:2, norm_class_idx:-7")},
        {"class index at the label count", Edited("depth:1, norm_class_idx:0", "depth:1, norm_class_idx:2")},
        {"class index as text", Edited("depth:1, norm_class_idx:0", "depth:1, norm_class_idx:one")},
        {"no class index", Edited("depth:1, norm_class_idx:0", "depth:1")},
        {"empty class labels", Edited("class_labels: [ 3, 7 ]", "class_labels: [ ]")},
        {"no class labels", Edited("   class_labels: [ 3, 7 ]\n", "")},
        {"split node missing its second child", Edited("            - { depth:2, norm_class_idx:0 }\n", "")},
        {"split node missing both children",
         Edited("            - { depth:2, norm_class_idx:1 }\n            - { depth:2, norm_class_idx:0 }\n", "")},
        {"node left over after the tree", std::string(c_smallForest) + "            - { norm_class_idx:0 }\n"},
        {"tree without nodes", Edited("nodes:", "nodes: [ ]\n         unused:")},
        {"no trees", Edited("   trees:", "   forests:")},
        {"deeper than any forest grows", TreeOfDepth(1001)},
        {"other variable count", Edited("var_count: 2", "var_count: 3")},
        {"variable types short", Edited("var_type: [ 0, 0, 1 ]", "var_type: [ 0, 1 ]")},
        {"categorical input", Edited("var_type: [ 0, 0, 1 ]", "var_type: [ 1, 0, 1 ]")},
        {"active variables reordered", Edited("var_idx: [ 0, 1 ]", "var_idx: [ 1, 0 ]")},
        {"one active variable", Edited("var_idx: [ 0, 1 ]", "var_idx: [ 5 ]")},
        {"missing substitutes short", Edited("missing_subst: [ 0., 0., 0. ]", "missing_subst: [ 0. ]")},
        {"regression", Edited("is_classifier: 1", "is_classifier: 0")},
        {"no model map", "%YAML:1.0\n---\nforest: [ 1, 2 ]\n"},
    };
    // The same text with a depth a forest does grow loads.
    ASSERT_EQ(S_OK, Classifier(Read(RandomTreesDefinition(Gzip(TreeOfDepth(1000)), 2, {3, 7}))).LoadTrees());
    for (const auto& c : cases) {
        const ClassifierDefinition definition = Read(RandomTreesDefinition(Gzip(c.text), 2, {3, 7}));
        Classifier classifier(definition);
        EXPECT_EQ(E_FAIL, classifier.LoadTrees()) << c.name;
        // The unedited forest gives 7 for this vector, so an answer of -1 shows that no part of a
        // refused model was kept.
        const double x[] = {5, 1};
        EXPECT_EQ(-1, classifier.ComputeRTClassValue(x, s_scratch)) << c.name;
    }
}

namespace {

// The gzip of text followed by blank lines, deflated 64 KB at a time: a few kilobytes that inflate
// to a model of any size.
std::vector<unsigned char> PaddedGzip(const std::string& text, int blocksOf64K)
{
    // The zeroed structure matters: null allocator fields tell zlib to use its own allocation
    // functions.
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
    // format.
    EXPECT_EQ(Z_OK, deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY));
    std::vector<unsigned char> out;
    unsigned char buffer[65536];
    auto feed = [&](const std::string& input, int flush) {
        // The cast only satisfies zlib's type for the input pointer; deflate reads the text and
        // does not write to it.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = static_cast<uInt>(input.size());
        // A completely filled buffer means more output may be waiting, so deflate is called again
        // until it leaves room. Stopping after one call could lose compressed data.
        do {
            stream.next_out = buffer;
            stream.avail_out = sizeof(buffer);
            deflate(&stream, flush);
            out.insert(out.end(), buffer, buffer + (sizeof(buffer) - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(text, Z_NO_FLUSH);
    const std::string blank(1 << 16, '\n');
    // The last block carries Z_FINISH, which writes the trailer. At least one block is therefore
    // needed: with a count of 0 the stream would be left without its end.
    for (int i = 0; i < blocksOf64K; ++i)
        feed(blank, i + 1 == blocksOf64K ? Z_FINISH : Z_NO_FLUSH);
    deflateEnd(&stream);
    return out;
}

}  // namespace

TEST(RandomTrees, RefusesAModelInflatingFarBeyondItsCompressedSize)
{
    // A forest padded to 512 KB still reads; padded to 48 MB, from some 50 KB, it is a bomb.
    const std::vector<unsigned char> padded = PaddedGzip(c_smallForest, 8), bomb = PaddedGzip(c_smallForest, 768);
    // Confirms the premise of the test: 768 blocks of 64 KB make 48 MB, yet the compressed form
    // stays under 100 KB.
    ASSERT_LT(bomb.size(), size_t(100) << 10);
    const ClassifierDefinition reads = Read(RandomTreesDefinition(padded, 2, {3, 7}));
    EXPECT_EQ(S_OK, Classifier(reads).LoadTrees());
    const ClassifierDefinition refused = Read(RandomTreesDefinition(bomb, 2, {3, 7}));
    EXPECT_EQ(E_FAIL, Classifier(refused).LoadTrees());
    // Inflating stops at the limit, whatever the stream holds beyond it.
    std::string text;
    // The limit is worked out from the compressed size, so a small input is not allowed a large
    // output.
    EXPECT_EQ(E_FAIL, InflateGzip(bomb, InflatedSizeLimit(bomb.size()), &text));
    // On failure the caller gets no partial text that could be parsed by mistake.
    EXPECT_TRUE(text.empty());
    // The same bytes with a limit of 96 MB, twice what they inflate to, succeed. The refusal above
    // was thus due to the limit and not to a damaged stream.
    EXPECT_EQ(S_OK, InflateGzip(bomb, size_t(48) << 21, &text));
}

namespace {

// Joins the given number of copies of a unit; zero copies give an empty text. Reserving the full
// length first avoids repeated growth for the long texts below.
std::string Repeated(const std::string& unit, size_t times)
{
    std::string text;
    text.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

}  // namespace

TEST(RandomTrees, RefusesDeeplyNestedModelTextsOnASmallStack)
{
    // Short texts nested far beyond a forest, in each format OpenCV reads; gzipped, each is a few
    // hundred bytes. The brackets inside the keys of the last are no structure to OpenCV.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"JSON arrays 60,000 deep", "{\"a\":" + Repeated("[", 60000)},
        {"YAML flow sequence 200,000 deep", "%YAML:1.0\na: " + Repeated("[", 200000)},
        {"XML elements 100,000 deep", "<?xml version=\"1.0\"?>\n<opencv_storage>" + Repeated("<a>", 100000)},
        {"YAML block sequences 20,000 deep", "%YAML:1.0\na:\n  " + Repeated("- ", 20000) + "1\n"},
        {"YAML flow maps whose keys hold closers", "%YAML:1.0\na: " + Repeated("{b]: ", 50000)},
        {"JSON nested one level beyond the bound",
         "{\"a\":" + Repeated("[", c_modelTextMaxNesting) + Repeated("]", c_modelTextMaxNesting) + "}"},
    };
    for (const auto& c : cases) {
        // The nested text is packed like a real model, so it passes through reading, inflating and
        // the check of its shape in the usual order.
        const std::vector<unsigned char> packed = Gzip(c.text);
        // Shows that a small compressed size says nothing about nesting depth, so a check on size
        // alone would not stop these texts.
        EXPECT_LT(packed.size(), 2048u) << c.name;
        // Starts as success, so the check below also fails if the function on the small stack did
        // not run.
        HRESULT loaded = S_OK;
        // Reading and loading both happen on the small stack. A parser that recursed once per
        // level would exhaust it, so the text must be refused before such a parser sees it.
        RunOnSmallStack([&] { loaded = Classifier(Read(RandomTreesDefinition(packed, 2, {3, 7}))).LoadTrees(); });
        EXPECT_EQ(E_FAIL, loaded) << c.name;
    }
}

TEST(RandomTrees, TakesOnlyPlainModelTextsWithinTheNestingBound)
{
    // The bound counts all open levels together. In the JSON case the outer brace is one of them,
    // which is why it adds only deepest - 1 brackets, while the YAML and XML cases use the full
    // number.
    const size_t deepest = c_modelTextMaxNesting;
    const struct {
        const char* name;
        std::string text;
        // Whether the text may go on to OpenCV. The check is stricter than the formats: comments,
        // escapes and brackets inside quotes are refused even where the nesting is shallow,
        // because they could make its count of levels differ from the parser's.
        bool plain;
    } cases[] = {
        {"JSON at the bound", "{\"a\":" + Repeated("[", deepest - 1) + Repeated("]", deepest - 1) + "}", true},
        {"YAML flow at the bound", "%YAML:1.0\na: " + Repeated("[", deepest) + Repeated("]", deepest) + "\n", true},
        {"YAML flow beyond the bound",
         "%YAML:1.0\na: " + Repeated("[", deepest + 1) + Repeated("]", deepest + 1) + "\n", false},
        {"XML at the bound", "<?xml version=\"1.0\"?>" + Repeated("<a>", deepest) + Repeated("</a>", deepest), true},
        {"XML beyond the bound",
         "<?xml version=\"1.0\"?>" + Repeated("<a>", deepest + 1) + Repeated("</a>", deepest + 1), false},
        {"YAML block content at the furthest column",
         "%YAML:1.0\na:\n" + std::string(c_modelTextMaxColumn, ' ') + "b: 1\n", true},
        {"YAML block content beyond it", "%YAML:1.0\na:\n" + std::string(c_modelTextMaxColumn + 1, ' ') + "b: 1\n",
         false},
        {"a forest", c_smallForest, true},
        {"JSON comment", "{\"a\": 1 // [\n}", false},
        {"JSON text with a bracket", "{\"a]\": 1}", false},
        {"JSON escape", "{\"a\\\"\": 1}", false},
        {"YAML comment", "%YAML:1.0\na: 1 # [\n", false},
        {"YAML quoted text", "%YAML:1.0\na: \"[\"\n", false},
        {"YAML flow key holding a closer", "%YAML:1.0\na: {b]: 1}\n", false},
        {"YAML closer in block text", "%YAML:1.0\na: b]\n", false},
        {"XML comment", "<?xml version=\"1.0\"?><a><!-- <b> --></a>", false},
        {"XML quote in text", "<?xml version=\"1.0\"?><a>\"</b>\"</a>", false},
        {"XML close before any open", "<?xml version=\"1.0\"?></a><a>", false},
        {"leading blank", " {\"a\": 1}", false},
    };
    for (const auto& c : cases) {
        // Cases come in pairs at the bound and one step beyond it, for nesting and for the column,
        // so a limit that is off by one fails on one side.
        EXPECT_EQ(c.plain, IsPlainModelText(c.text)) << c.name;
        // Whatever OpenCV makes of a text let through, its parse fits a small stack.
        if (c.plain)
            RunOnSmallStack([&] { RandomForest().LoadText(c.text, 2); });
    }
}
