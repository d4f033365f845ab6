// The pixel classification kernels over every pair of input and output pixel types: features
// read exactly, class numbers stored with the output type's conversion, the mask of the input's
// plane 0, the refusals, and the same result whatever the thread count.
#include "functions/classify/ClassifyKernels.h"
#include "platform/raster/SegmentAttributes.h"
#include "tests/functions/classify/ClassifyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr rstPixelType c_realTypes[] = {PT_U1,     PT_U2,   PT_U4,    PT_UCHAR, PT_CHAR, PT_USHORT,
                                        PT_SHORT, PT_ULONG, PT_LONG, PT_FLOAT, PT_DOUBLE};

// Four classes at the corners of the features' range, as wide as the range.
Json Corners(double range)
{
    const double w = 1.0 / (range * range);
    return StatisticsDefinition("MaximumLikelihood", {{{0, 0}, {w, 0, 0, w}, 0.0},
                                                      {{0, range}, {w, 0, 0, w}, 0.0},
                                                      {{range, 0}, {w, 0, 0, w}, 0.0},
                                                      {{range, range}, {w, 0, 0, w}, 0.0}});
}

// A model that predicts value for every vector.
Json Predicting(double value, size_t features)
{
    return {{"Classifier", "SupportVector"}, {"RasterIsSegmented", false}, {"NumberBands", features},
            {"Classes", ClassesOf({1})}, {"Mins", std::vector<double>(features, 0.0)},
            {"Maxs", std::vector<double>(features, 1.0)}, {"svm_type", "epsilon_svr"}, {"kernel_type", "linear"},
            {"nr_class", 2}, {"total_sv", 0}, {"rho", {-value}}, {"SV", Json::array()}};
}

double Highest(rstPixelType type)
{
    double highest = 0;
    VisitPixelType(type, [&](auto tag) {
        highest = static_cast<double>(decltype(tag)::highest);
        return S_OK;
    });
    return std::min(highest, 100.0);
}

// A block of planes whose values the type holds exactly, plane 0 invalid at every fifth pixel
// and the last plane at every third.
ComPtr<IPixelBlock3> InputBlock(LONG planes, LONG width, LONG height, rstPixelType type)
{
    auto block = MakeBlock(planes, width, height, type);
    const double range = Highest(type);
    const size_t count = static_cast<size_t>(width) * height;
    for (LONG p = 0; p < planes; ++p) {
        std::vector<double> values(count);
        std::vector<int> valid(count, 1);
        for (size_t i = 0; i < count; ++i) {
            values[i] = std::fmod(static_cast<double>(i * 7 + p * 13), range + 1);
            valid[i] = p == 0 ? i % 5 != 0 : p == planes - 1 ? i % 3 != 0 : 1;
        }
        Fill(block.Get(), p, values);
        SetValidity(block.Get(), p, valid);
    }
    return block;
}

}  // namespace

TEST(ClassifyKernels, EveryInputAndOutputTypePair)
{
    constexpr LONG width = 13, height = 7;
    const size_t count = static_cast<size_t>(width) * height;
    for (rstPixelType inType : c_realTypes) {
        const ClassifierDefinition definition = Read(Corners(Highest(inType)));
        Classifier classifier(definition);
        auto input = InputBlock(2, width, height, inType);
        const std::vector<double> x0 = Read(input.Get(), 0, count), x1 = Read(input.Get(), 1, count);
        const std::vector<int> valid = Validity(input.Get(), 0, count);
        for (rstPixelType outType : c_realTypes) {
            SCOPED_TRACE(testing::Message() << "input type " << inType << ", output type " << outType);
            auto output = MakeBlock(1, width, height, outType);
            ASSERT_EQ(S_OK, InitBlock(output.Get(), 255));
            ASSERT_EQ(S_OK, ClassifyPixels(classifier, input.Get(), output.Get(), 1));
            const std::vector<double> classes = Read(output.Get(), 0, count);
            EXPECT_EQ(valid, Validity(output.Get(), 0, count));
            Classifier::Scratch scratch;
            for (size_t i = 0; i < count; ++i) {
                const double x[] = {x0[i], x1[i]};
                const LONG r = valid[i] ? classifier.ComputeMLClassValue(x, scratch) : 255;
                double stored = 0;
                VisitPixelType(outType, [&](auto tag) {
                    stored = static_cast<double>(static_cast<typename decltype(tag)::Value>(r));
                    return S_OK;
                });
                ASSERT_EQ(stored, classes[i]) << "pixel " << i;
            }
        }
    }
}

TEST(ClassifyKernels, StoreClassNumbersWithTheOutputTypesConversion)
{
    // The low bits for integers, the number itself for floating types; no clamping, no NoData.
    struct Case {
        double prediction;
        rstPixelType type;
        double stored;
    };
    const Case cases[] = {
        {300, PT_UCHAR, 44},        {256, PT_UCHAR, 0},     {300, PT_USHORT, 300},   {-1, PT_UCHAR, 255},
        {-1, PT_CHAR, -1},          {70000, PT_SHORT, 4464}, {-1, PT_ULONG, 4294967295.0},
        {-7, PT_FLOAT, -7},         {16777217, PT_FLOAT, 16777216}, {3, PT_DOUBLE, 3},
    };
    auto input = MakeBlock(1, 2, 1, PT_UCHAR);
    for (const Case& c : cases) {
        const ClassifierDefinition definition = Read(Predicting(c.prediction, 1));
        auto output = MakeBlock(1, 2, 1, c.type);
        ASSERT_EQ(S_OK, ClassifyPixels(Classifier(definition), input.Get(), output.Get(), 1));
        EXPECT_EQ(c.stored, Read(output.Get(), 0, 1)[0]) << c.prediction << " as type " << c.type;
    }
}

TEST(ClassifyKernels, FeaturesComeFromEveryPlaneOfTwoMergedInputsInOrder)
{
    // Three planes of a first input and two of a second: the model weighs each plane differently.
    constexpr LONG width = 6, height = 4;
    const size_t count = static_cast<size_t>(width) * height;
    Json json = StatisticsDefinition("MaximumLikelihood",
                                      {{{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, 0},
                                       {{0, 0, 0, 0, 9}, {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, 0}});
    const ClassifierDefinition definition = Read(json);
    auto first = MakeBlock(3, width, height, PT_FLOAT);
    auto second = MakeBlock(2, width, height, PT_FLOAT);
    std::vector<double> last(count);
    for (size_t i = 0; i < count; ++i)
        last[i] = i % 2 ? 9 : 0;
    Fill(second.Get(), 1, last);
    auto merged = MakeBlock(1, 1, 1, PT_UCHAR);
    ASSERT_EQ(S_OK, SegmentAttributes::MergeBlocks(first.Get(), second.Get(), merged.Get()));
    auto output = MakeBlock(1, width, height, PT_UCHAR);
    ASSERT_EQ(S_OK, ClassifyPixels(Classifier(definition), merged.Get(), output.Get(), 1));
    const std::vector<double> classes = Read(output.Get(), 0, count);
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(i % 2 ? 1 : 0, classes[i]) << i;
    // An input of another size than the output is refused.
    auto wider = MakeBlock(5, width + 1, height, PT_FLOAT);
    EXPECT_EQ(E_INVALIDARG, ClassifyPixels(Classifier(definition), wider.Get(), output.Get(), 1));
}

TEST(ClassifyKernels, RefusalsAndFailures)
{
    const size_t count = 6;
    auto output = MakeBlock(1, 3, 2, PT_UCHAR);
    const ClassifierDefinition one = Read(Predicting(2, 1));
    Classifier classifier(one);
    auto input = InputBlock(1, 3, 2, PT_UCHAR);
    EXPECT_EQ(E_POINTER, ClassifyPixels(classifier, input.Get(), nullptr, 1));
    EXPECT_EQ(E_POINTER, ClassifyPixels(classifier, nullptr, output.Get(), 1));
    auto complexOut = MakeBlock(1, 3, 2, PT_COMPLEX);
    EXPECT_EQ(E_NOTIMPL, ClassifyPixels(classifier, input.Get(), complexOut.Get(), 1));
    auto complexIn = MakeBlock(1, 3, 2, PT_CSHORT);
    EXPECT_EQ(E_NOTIMPL, ClassifyPixels(classifier, complexIn.Get(), output.Get(), 1));

    // 33 planes: refused with the output mask already the input's and no pixel written.
    const ClassifierDefinition wide = Read(Predicting(2, 33));
    auto many = InputBlock(33, 3, 2, PT_UCHAR);
    ASSERT_EQ(S_OK, InitBlock(output.Get(), 255));
    EXPECT_EQ(E_NOTIMPL, ClassifyPixels(Classifier(wide), many.Get(), output.Get(), 1));
    EXPECT_EQ(Validity(many.Get(), 0, count), Validity(output.Get(), 0, count));
    EXPECT_EQ(std::vector<double>(count, 255), Read(output.Get(), 0, count));
    const ClassifierDefinition widest = Read(Predicting(2, 32));
    auto thirtyTwo = InputBlock(32, 3, 2, PT_UCHAR);
    EXPECT_EQ(S_OK, ClassifyPixels(Classifier(widest), thirtyTwo.Get(), output.Get(), 1));

    // A classifier that has read no definition classifies nothing: refused at the first valid
    // pixel, masked or fully valid and whatever the thread count, with the output mask the
    // input's and no pixel written. A block without a valid pixel has nothing to refuse.
    const ClassifierDefinition none;
    auto allValid = MakeBlock(1, 3, 2, PT_UCHAR);
    auto noneValid = MakeBlock(1, 3, 2, PT_UCHAR);
    SetValidity(noneValid.Get(), 0, std::vector<int>(count, 0));
    const struct {
        IPixelBlock3* input;
        int threads;
        HRESULT answer;
    } untyped[] = {{input.Get(), 1, E_NOTIMPL}, {input.Get(), 4, E_NOTIMPL}, {allValid.Get(), 1, E_NOTIMPL},
                   {allValid.Get(), 4, E_NOTIMPL}, {noneValid.Get(), 4, S_OK}};
    for (const auto& row : untyped) {
        ASSERT_EQ(S_OK, InitBlock(output.Get(), 255));
        EXPECT_EQ(row.answer, ClassifyPixels(Classifier(none), row.input, output.Get(), row.threads)) << row.threads;
        EXPECT_EQ(Validity(row.input, 0, count), Validity(output.Get(), 0, count));
        EXPECT_EQ(std::vector<double>(count, 255), Read(output.Get(), 0, count));
    }
    // The same on the segment path: refused as soon as there is a segment to classify.
    const struct {
        LONG segments;
        HRESULT answer;
    } untypedSegments[] = {{1, E_NOTIMPL}, {3, E_NOTIMPL}, {0, S_OK}};
    for (const auto& row : untypedSegments) {
        std::vector<LONG> classes;
        EXPECT_EQ(row.answer, ClassifySegments(Classifier(none), SegmentAttributes(), row.segments, &classes))
            << row.segments;
    }

    // A random-trees classifier without its model gives no class: the block fails and its
    // pixels keep the NoData value.
    const ClassifierDefinition trees = Read(RandomTreesDefinition({1, 2, 3}, 1, {1}));
    ASSERT_EQ(S_OK, InitBlock(output.Get(), 255));
    EXPECT_EQ(E_FAIL, ClassifyPixels(Classifier(trees), input.Get(), output.Get(), 4));
    EXPECT_EQ(std::vector<double>(count, 255), Read(output.Get(), 0, count));

    // A forest that predicts -3 for the second pixel: the first keeps its class, the second and
    // every one after it the NoData value.
    std::string negative = c_smallForest;
    negative.replace(negative.find("class_labels: [ 3, 7 ]"), 22, "class_labels: [ -3, 7 ]");
    const ClassifierDefinition labelled = Read(RandomTreesDefinition(Gzip(negative), 2, {-3, 7}));
    Classifier forest(labelled);
    ASSERT_EQ(S_OK, forest.LoadTrees());
    auto pair = MakeBlock(2, 3, 1, PT_UCHAR);
    Fill(pair.Get(), 0, {5, 1, 5});
    Fill(pair.Get(), 1, {1, 9, 1});
    auto classes = MakeBlock(1, 3, 1, PT_UCHAR);
    ASSERT_EQ(S_OK, InitBlock(classes.Get(), 255));
    EXPECT_EQ(E_FAIL, ClassifyPixels(forest, pair.Get(), classes.Get(), 1));
    EXPECT_EQ((std::vector<double>{7, 255, 255}), Read(classes.Get(), 0, 3));
}

// Named without "Thread": the tsan preset's filter would run it against an OpenMP runtime that
// ThreadSanitizer does not see into.
TEST(ClassifyKernels, ResultsDoNotDependOnTheNumberOfWorkers)
{
    constexpr LONG width = 211, height = 97;
    const size_t count = static_cast<size_t>(width) * height;
    const ClassifierDefinition definition = Read(Corners(100));
    auto input = InputBlock(2, width, height, PT_SHORT);
    std::vector<double> results[3];
    const int threads[] = {1, 3, 8};
    for (int t = 0; t < 3; ++t) {
        auto output = MakeBlock(1, width, height, PT_UCHAR);
        ASSERT_EQ(S_OK, InitBlock(output.Get(), 255));
        ASSERT_EQ(S_OK, ClassifyPixels(Classifier(definition), input.Get(), output.Get(), threads[t]));
        results[t] = Read(output.Get(), 0, count);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

TEST(ClassifyKernels, InitBlockWritesNoDataInvalid)
{
    const struct {
        rstPixelType type;
        LONG noData;
        double stored;
    } cases[] = {{PT_UCHAR, 255, 255}, {PT_CHAR, 255, -1}, {PT_UCHAR, 32767, 255}, {PT_USHORT, 32767, 32767},
                 {PT_FLOAT, 255, 255}};
    for (const auto& c : cases) {
        auto block = MakeBlock(1, 5, 3, c.type);
        EXPECT_EQ(S_OK, InitBlock(block.Get(), c.noData));
        EXPECT_EQ(std::vector<double>(15, c.stored), Read(block.Get(), 0, 15));
        EXPECT_EQ(std::vector<int>(15, 0), Validity(block.Get(), 0, 15));
    }
    auto complex = MakeBlock(1, 5, 3, PT_COMPLEX);
    EXPECT_EQ(E_NOTIMPL, InitBlock(complex.Get(), 255));
    EXPECT_EQ(std::vector<int>(15, 0), Validity(complex.Get(), 0, 15));
    EXPECT_EQ(E_POINTER, InitBlock(nullptr, 255));
}
