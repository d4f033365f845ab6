// The speckle function through the function raster dataset: a constant image stays constant, and
// on a pattern each filter matches the test's own evaluation of its formula over the valid cells
// of the window.
#include "tests/functions/enhance/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace filter_test;

// One set of filter arguments, with defaults that AnswerTheirDefaultsBeforeAnythingIsPut also
// expects from a fresh arguments object. ReplacesArgumentsOutOfRangeByTheirDefaults relies on that
// when it takes an unchanged Speckle as its reference. The first three fields are plain LONG so
// that a test can set numbers the function refuses, such as model 7. The field order matters,
// because the case table fills the struct by position.
struct Speckle {
    LONG type = toviSpeckleLee;
    LONG size = toviSpeckle3x3;
    LONG model = toviSpeckleMultiplicative;
    double variance = 0.25;
    double additiveMean = 0.0;
    double multiplicativeMean = 1.0;
    LONG looks = 1;
    double damping = 1.0;
};

// Every field is put, also those left at their default, so the function sees exactly the numbers
// in s. The results of the puts are not looked at: a bad value has to show in Bind or in the
// output.
ComPtr<ISpeckleFunctionArguments> SpeckleArguments(IUnknown* input, const Speckle& s)
{
    auto a = Create<ISpeckleFunctionArguments>(CLSID_SpeckleFunctionArguments);
    a->putref_Raster(input);
    a->put_FilterType(static_cast<toviSpeckleFilterType>(s.type));
    a->put_FilterSize(static_cast<toviSpeckleFilterKernel>(s.size));
    a->put_NoiseModel(static_cast<toviSpeckleNoiseModel>(s.model));
    a->put_NoiseVariance(s.variance);
    a->put_AdditiveNoiseMean(s.additiveMean);
    a->put_MultiplicativeNoiseMean(s.multiplicativeMean);
    a->put_NLooks(s.looks);
    a->put_DampFactor(s.damping);
    return a;
}

// Each call makes its own function object, so no earlier binding can influence the result.
Plane Filter(IRasterDataset* input, const Speckle& s)
{
    auto function = Create<IRasterFunction>(CLSID_SpeckleFunction);
    return ReadOutput(function.Get(), SpeckleArguments(input, s).Get());
}

// The formulas, evaluated from the window's valid cells.
double Expected(const Image& image, const Speckle& s, LONG x, LONG y)
{
    // A cell without a value stays without one, however many valid neighbours it has. Past this
    // point the window holds at least its own centre, so n cannot be 0 in the divisions below.
    if (!image.Valid(x, y))
        return NAN;
    // Turns the size number into cells per side: 1 gives 5, 4 gives 11.
    const LONG side = 3 + 2 * s.size;
    double n = 0, sum = 0;
    ForWindow(image, x, y, side, side, [&](double v, LONG, LONG) { n += 1; sum += v; });
    const double m = sum / n;
    double squares = 0;
    ForWindow(image, x, y, side, side, [&](double v, LONG, LONG) { squares += (v - m) * (v - m); });
    // This is the population variance, divided by n and not by n - 1: the cells 1 and 3 have mean
    // 2 and variance 1.
    const double v = squares / n, c = image.At(x, y);
    // The squared ratio of standard deviation to mean, which tells texture from noise in the three
    // filters after Lee. A mean of 0 would divide by zero; the ratio 0 used instead makes Kuan,
    // enhanced Lee and Frost all return the plain window mean.
    const double ci2 = m == 0 ? 0 : v / (m * m);
    switch (s.type) {
    case toviSpeckleLee: {
        // Signal x under noise: observed = x u + a, u of mean s.multiplicativeMean.
        const double su2 = s.model == toviSpeckleAdditive ? 0 : s.variance;
        // With both noises the one variance of the arguments serves twice: 0.5 becomes su2 and sa2
        // alike. With one noise the other term is 0 and drops out of the formulas.
        const double sa2 = s.model == toviSpeckleMultiplicative ? 0 : s.variance;
        const double u = s.model == toviSpeckleAdditive ? 1 : s.multiplicativeMean;
        // Inverts the noise model for the window mean. For m = 81, an additive mean of 1 and u =
        // 1.1 it gives 80 / 1.1 = 72.7. The additive mean is subtracted under every model, also
        // the purely multiplicative one.
        const double signal = (m - s.additiveMean) / u;
        // What is left of the window's variance once the noise is taken out. With multiplicative
        // variance 0.05 and m = 100 the noise accounts for 500, so v = 1550 leaves 1050 / 1.05 =
        // 1000. At v = 400 the result would be negative; the floor of 0 makes the gain 0 and the
        // cell becomes the signal estimate.
        const double signalVariance = std::max(0.0, (v - su2 * signal * signal - sa2) / (u * u + su2));
        const double gain = u * signalVariance / (u * u * signalVariance + su2 * signal * signal + sa2);
        // Moves from the estimate towards the cell by the gain. With the numbers above the gain is
        // 1000 / 1500, so a cell of 130 becomes 100 + 2/3 * 30 = 120.
        return signal + gain * (c - u * signal - s.additiveMean);
    }
    case toviSpeckleKuan: {
        const double cu2 = 1.0 / s.looks;
        // The first test also catches ci2 = 0, which must not reach the division. With 16 looks
        // cu2 is 0.0625, so ci2 = 0.25 gives w = 0.75 / 1.0625 = 0.706, and a cell of 120 in a
        // window of mean 100 becomes 114.1.
        const double w = ci2 <= cu2 ? 0 : std::clamp((1 - cu2 / ci2) / (1 + cu2), 0.0, 1.0);
        return m + w * (c - m);
    }
    case toviSpeckleEnhancedLee: {
        // The two limits split windows into three kinds: even ones take the mean, strongly varied
        // ones keep the cell, and those between are blended. For 16 looks the limits are 0.25 and
        // 1.061.
        const double cu = std::sqrt(1.0 / s.looks), cmax = std::sqrt(1 + 2.0 / s.looks), ci = std::sqrt(ci2);
        if (ci <= cu)
            return m;
        if (ci >= cmax)
            return c;
        // The returns above leave cu < ci < cmax, so the divisor is positive. The weight of the
        // mean falls from 1 near cu to 0 near cmax; with 16 looks, damping 1.5 and ci = 0.5 it is
        // exp(-0.669) = 0.512.
        const double w = std::exp(-s.damping * (ci - cu) / (cmax - ci));
        return m * w + c * (1 - w);
    }
    default: {
        double weighted = 0, weights = 0;
        ForWindow(image, x, y, side, side, [&](double value, LONG dx, LONG dy) {
            // Frost weights fall with distance, and faster in varied windows. Damping 2 and ci2 =
            // 0.25 give 1 at the centre, 0.607 beside it and 0.493 at a corner. Dividing by the
            // sum of the weights keeps the level right where NoData cells are left out.
            const double w = std::exp(-s.damping * ci2 * std::sqrt(double(dx * dx + dy * dy)));
            weighted += w * value;
            weights += w;
        });
        return weighted / weights;
    }
    }
}

struct SpeckleCase {
    const char* says;
    Speckle speckle;
};

class SpeckleRule : public testing::TestWithParam<SpeckleCase> {};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SpeckleCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const SpeckleCase& row, std::ostream* out) { *out << row.says; }

TEST_P(SpeckleRule, KeepsAConstantImageConstant)
{
    TestFolder folder;
    const Image constant = MakeImage(9, 7, [](LONG, LONG) { return 80.0; });
    // Noise means that are not neutral shift the signal's estimate away from the observed level.
    Speckle s = GetParam().speckle;
    // For example, Lee with additive noise of mean 2 would turn the constant 80 into 78.
    s.additiveMean = 0.0;
    s.multiplicativeMean = 1.0;
    // The temporary dataset lives until the end of the whole statement, so the raw pointer stays
    // usable while the filter reads.
    ExpectPlane(Filter(WriteImage(folder, constant).Get(), s), [](LONG, LONG) { return 80.0; }, 1e-3);
}

TEST_P(SpeckleRule, FollowsItsFormulaOnAPattern)
{
    TestFolder folder;
    const Image image = Pattern();
    const Speckle& s = GetParam().speckle;
    ExpectPlane(Filter(WriteImage(folder, image).Get(), s), [&](LONG x, LONG y) { return Expected(image, s, x, y); }, 2e-3);
}

// Fields left off the end of a row take the defaults of Speckle. The model is 0 outside Lee
// because the other formulas do not read it. Kuan and enhanced Lee use 16 looks: with 1 look a
// window would need a standard deviation above its mean to be anything but averaged.
const SpeckleCase c_speckleCases[] = {
    {"Lee, multiplicative noise", {toviSpeckleLee, toviSpeckle3x3, toviSpeckleMultiplicative, 0.05}},
    {"Lee, additive noise with a mean", {toviSpeckleLee, toviSpeckle5x5, toviSpeckleAdditive, 40.0, 2.0}},
    {"Lee, both noises", {toviSpeckleLee, toviSpeckle3x3, toviSpeckleAdditiveAndMultiplicative, 0.5, 1.0, 1.1}},
    {"enhanced Lee", {toviSpeckleEnhancedLee, toviSpeckle3x3, 0, 0.25, 0, 1, 16, 1.5}},
    {"Kuan", {toviSpeckleKuan, toviSpeckle5x5, 0, 0.25, 0, 1, 16}},
    {"Frost", {toviSpeckleFrost, toviSpeckle3x3, 0, 0.25, 0, 1, 1, 2.0}},
};
// Cases are named by index because GoogleTest accepts only letters, digits and underscores in
// names, and the texts in says hold spaces and commas.
INSTANTIATE_TEST_SUITE_P(Speckle, SpeckleRule, testing::ValuesIn(c_speckleCases),
                         [](const auto& info) { return std::to_string(info.index); });

// SpeckleArguments out of their range filter as their defaults do; values in range do not.
struct ReplacementCase {
    const char* says;
    std::function<void(Speckle&)> change;
    bool sameAsDefaults;
};

TEST(SpeckleFunction, ReplacesArgumentsOutOfRangeByTheirDefaults)
{
    // The rows marked false show that the argument really reaches the output; without them a
    // function that ignored it would pass. Damping 0 is a value in range: it makes all Frost
    // weights 1.
    const ReplacementCase cases[] = {
        {"noise variance 0", [](Speckle& s) { s.variance = 0; }, true},
        {"noise variance -1", [](Speckle& s) { s.variance = -1; }, true},
        {"noise variance 0.01", [](Speckle& s) { s.variance = 0.01; }, false},
        {"multiplicative mean 0", [](Speckle& s) { s.multiplicativeMean = 0; }, true},
        {"additive mean -0.5", [](Speckle& s) { s.additiveMean = -0.5; }, true},
        {"additive mean 3", [](Speckle& s) { s.additiveMean = 3; }, false},
        {"looks -3 (Kuan)", [](Speckle& s) { s.type = toviSpeckleKuan, s.looks = -3; }, true},
        {"damping -1 (Frost)", [](Speckle& s) { s.type = toviSpeckleFrost, s.damping = -1; }, true},
        {"damping 0 (Frost)", [](Speckle& s) { s.type = toviSpeckleFrost, s.damping = 0; }, false},
    };
    TestFolder folder;
    auto input = WriteImage(folder, Pattern(13, 11));
    for (const ReplacementCase& row : cases) {
        Speckle changed, defaults;
        row.change(changed);
        // The type must match, or the Kuan and Frost rows would compare two different filters
        // instead of one changed argument.
        defaults.type = changed.type;
        const Plane actual = Filter(input.Get(), changed);
        const Plane reference = Filter(input.Get(), defaults);
        // The comparison is exact, since a replaced argument has to lead to the very same
        // calculation. NaN is unequal to itself, so two NoData cells need the separate test.
        bool same = true;
        for (size_t n = 0; n < actual.values.size(); ++n)
            same = same && (actual.values[n] == reference.values[n] ||
                            (std::isnan(actual.values[n]) && std::isnan(reference.values[n])));
        EXPECT_EQ(row.sameAsDefaults, same) << row.says;
    }
}

TEST(SpeckleFunction, RefusesSizesAndModelsTheFilterDoesNotHave)
{
    TestFolder folder;
    auto input = WriteImage(folder, Pattern(5, 5));
    Speckle tooLarge, negative, unknownModel, unknownType;
    tooLarge.size = 5;
    negative.size = -1;
    unknownModel.model = 7;
    unknownType.type = 4;
    for (const Speckle& s : {tooLarge, negative, unknownModel, unknownType}) {
        EXPECT_EQ(E_INVALIDARG,
                  Create<IRasterFunction>(CLSID_SpeckleFunction)->Bind(SpeckleArguments(input.Get(), s).Get()));
        // Refused over a binding, it leaves none and reads as before a Bind: the helper already
        // reads the new input, which would otherwise be handed out unfiltered.
        auto function = Create<IRasterFunction>(CLSID_SpeckleFunction);
        ASSERT_EQ(S_OK, function->Bind(SpeckleArguments(input.Get(), {}).Get()));
        EXPECT_EQ(E_INVALIDARG, function->Bind(SpeckleArguments(input.Get(), s).Get()));
        // Starts as true so that a get_Valid that writes nothing would fail the test.
        VARIANT_BOOL valid = VARIANT_TRUE;
        function->get_Valid(&valid);
        EXPECT_EQ(VARIANT_FALSE, valid);
        ComPtr<IRaster> raster;
        // A real raster is handed to Read so that the refusal cannot come from a missing one.
        ASSERT_EQ(S_OK, input.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        EXPECT_EQ(E_INVALIDARG, function->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(),
                                            MakeBlock(1, 5, 5, PT_FLOAT).As<IPixelBlock>().Get()));
    }
}

TEST(SpeckleFunction, AFilterThePlatformCannotMakeFailsTheBindWithADebugLine)
{
    TestFolder folder;
    auto input = WriteImage(folder, Pattern(5, 5));
    // The arguments are valid, so the failure can come only from the filter that is held back.
    const auto [hr, lines] =
        BindWithoutTheFilter<CLSID_SpeckleFilter>(CLSID_SpeckleFunction, SpeckleArguments(input.Get(), {}).Get());
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(FilterNotMadeLines(CLSID_SpeckleFilter, IID_ISpeckleFilter), lines);
}

TEST(SpeckleFunctionArguments, AnswerTheirDefaultsBeforeAnythingIsPut)
{
    auto a = Create<ISpeckleFunctionArguments>(CLSID_SpeckleFunctionArguments);
    // Each variable starts at something other than the default expected below, so a getter that
    // leaves its output untouched is noticed.
    toviSpeckleFilterType type = toviSpeckleKuan;
    toviSpeckleFilterKernel size = toviSpeckle11x11;
    toviSpeckleNoiseModel model = toviSpeckleAdditive;
    double variance = 0, additive = -1, multiplicative = 0, damping = 0;
    LONG looks = 0;
    a->get_FilterType(&type);
    a->get_FilterSize(&size);
    a->get_NoiseModel(&model);
    a->get_NoiseVariance(&variance);
    a->get_AdditiveNoiseMean(&additive);
    a->get_MultiplicativeNoiseMean(&multiplicative);
    a->get_NLooks(&looks);
    a->get_DampFactor(&damping);
    EXPECT_EQ(toviSpeckleLee, type);
    EXPECT_EQ(toviSpeckle3x3, size);
    EXPECT_EQ(toviSpeckleMultiplicative, model);
    EXPECT_EQ(0.25, variance);
    EXPECT_EQ(0.0, additive);
    EXPECT_EQ(1.0, multiplicative);
    EXPECT_EQ(1, looks);
    EXPECT_EQ(1.0, damping);
    EXPECT_EQ(E_POINTER, a->get_DampFactor(nullptr));
}

}  // namespace
