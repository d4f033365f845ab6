// The engine's resampling and conversion kernels and its statistics and transforms, on the
// worked numbers they are defined by: resampling weights, bilinear up-sampling with and without
// invalid corners, cell means, the conversion back to output pixels, pseudo-inverse weights, the
// Gram-Schmidt matrix, and the accumulations.
#include "functions/pansharpen/PanSharpenGramSchmidt.h"

#include "tests/platform/raster/PixelBlockTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using PS = PanSharpenGramSchmidt;

// The action runs before this returns, so a lambda may capture locals by reference. A failing
// EXPECT inside the action also prints to stdout, and its text then ends up in the returned
// string.
std::string CapturedRun(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

TEST(PanSharpenGramSchmidtResampling, WeightsArePositionsWithinACell)
{
    // For the even ratios the weight is (i + 0.5) / ratio, the centre of hi pixel i within its
    // cell: ratio 4 gives 0.5 / 4 = 0.125, then 1.5 / 4 = 0.375. Ratio 3 gives i / 2 instead and
    // reaches both ends.
    const struct {
        LONG ratio;
        std::vector<double> weights;
    } cases[] = {{1, {0}}, {2, {0.25, 0.75}}, {3, {0, 0.5, 1}}, {4, {0.125, 0.375, 0.625, 0.875}}};
    for (const auto& c : cases) {
        std::vector<double> weights;
        PS::InitResamplingWeights(weights, c.ratio);
        EXPECT_EQ(c.weights, weights) << c.ratio;
    }
}

TEST(PanSharpenGramSchmidtResampling, UpSamplingIsBilinearBetweenCentresAndRenormalisedElsewhere)
{
    const PS engine;
    const std::vector<double> lo{10, 20, 30, 40};
    auto low = MakeBlock(2, 2, 2, PT_DOUBLE);
    Fill(low.Get(), 1, lo);
    auto high = MakeBlock(3, 4, 4, PT_FLOAT);
    ASSERT_TRUE(engine.UpSampleGSColorBands(low.Get(), high.Get()));
    auto hi = Read(high.Get(), 1, 16);
    EXPECT_EQ(std::vector<int>(16, 1), Validity(high.Get(), 0, 16));
    // Index 5 is column 1, row 1. Its centre lies a quarter of the way from lo column 0 to column
    // 1, and likewise in rows, so 10 weighs 0.75 * 0.75 and 40 weighs 0.25 * 0.25. The sum is
    // 17.5.
    EXPECT_FLOAT_EQ(0.5625 * 10 + 0.1875 * 20 + 0.1875 * 30 + 0.0625 * 40, hi[5]);
    EXPECT_FLOAT_EQ(10, hi[0]) << "the corner takes its one pixel";
    EXPECT_FLOAT_EQ(0.75 * 10 + 0.25 * 20, hi[1]) << "an edge between two pixels";

    // One invalid lo pixel amid valid ones: the valid corners' weights are renormalised around
    // it, and no hi pixel becomes invalid.
    auto nine = MakeBlock(2, 3, 3, PT_DOUBLE);
    Fill(nine.Get(), 1, {10, 20, 30, 40, 50, 60, 70, 80, 90});
    SetValidity(nine.Get(), 0, {1, 1, 1, 1, 0, 1, 1, 1, 1});
    auto big = MakeBlock(3, 6, 6, PT_FLOAT);
    ASSERT_TRUE(engine.UpSampleGSColorBands(nine.Get(), big.Get()));
    EXPECT_EQ(std::vector<int>(36, 1), Validity(big.Get(), 0, 36));
    // Hi pixel (2, 2) lies three quarters of the way from 10 towards the invalid 50, which would
    // have weighed 0.5625. The other three corners weigh 0.4375 together, so their sum of 11.875
    // is divided by that, giving about 27.14.
    EXPECT_FLOAT_EQ((0.0625 * 10 + 0.1875 * 20 + 0.1875 * 40) / 0.4375, Read(big.Get(), 1, 36)[2 * 6 + 2]);

    // Only band 0 to up-sample (the last band held back): every hi pixel invalid.
    const PS keepLast(true);
    // The two lo bands are the pan and the band held back, which leaves nothing to interpolate.
    // The hi block still has its valid flags from the first call, so the zeros show that the mask
    // is rewritten.
    ASSERT_TRUE(keepLast.UpSampleGSColorBands(low.Get(), high.Get()));
    EXPECT_EQ(std::vector<int>(16, 0), Validity(high.Get(), 0, 16));
    EXPECT_FALSE(engine.UpSampleGSColorBands(low.Get(), MakeBlock(1, 4, 4, PT_FLOAT).Get())) << "too few bands";
}

TEST(PanSharpenGramSchmidtResampling, PanCellsOntoTheMSGrid)
{
    const PS engine;
    auto pan = MakeBlock(1, 4, 2, PT_USHORT);
    // At ratio 2 the cells are 7, 100, 9, 200 and 1, 2, 3, 4. The mask below leaves one valid
    // pixel in the first, so its mean is 7 rather than 79, and none in the second, which becomes 0
    // and invalid.
    Fill(pan.Get(), 0, {7, 100, 1, 2, 9, 200, 3, 4});
    SetValidity(pan.Get(), 0, {1, 0, 0, 0, 0, 0, 0, 0});
    auto gs = MakeBlock(2, 2, 1, PT_DOUBLE);
    ASSERT_TRUE(engine.DownSamplePanBlockToGSBlock(pan.Get(), gs.Get()));
    EXPECT_EQ((std::vector<double>{7, 0}), Read(gs.Get(), 0, 2));
    EXPECT_EQ((std::vector<int>{1, 0}), Validity(gs.Get(), 0, 2));

    // Stale values and a reversed mask reveal a call that leaves either in place. A cell counts as
    // valid with a single valid pan pixel out of its four.
    Fill(gs.Get(), 0, {5, 5});
    SetValidity(gs.Get(), 0, {0, 1});
    ASSERT_TRUE(engine.InitPanBlockToGSBlock(pan.Get(), gs.Get()));
    EXPECT_EQ((std::vector<double>{0, 0}), Read(gs.Get(), 0, 2));
    EXPECT_EQ((std::vector<int>{1, 0}), Validity(gs.Get(), 0, 2));

    auto odd = MakeBlock(1, 10, 10, PT_UCHAR);
    auto three = MakeBlock(2, 3, 3, PT_DOUBLE);
    EXPECT_FALSE(engine.InitPanBlockToGSBlock(odd.Get(), three.Get()));
    EXPECT_FALSE(engine.DownSamplePanBlockToGSBlock(odd.Get(), three.Get()));
    // 6 over 3 is a whole ratio, which leaves the pixel type as the ground for refusal.
    EXPECT_FALSE(engine.DownSamplePanBlockToGSBlock(MakeBlock(1, 6, 6, PT_CHAR).Get(), three.Get()));
}

TEST(PanSharpenGramSchmidtResampling, MSAndPanIntoWorkingBands)
{
    const PS engine;
    auto ms = MakeBlock(2, 3, 1, PT_SHORT);
    Fill(ms.Get(), 0, {-5, 6, 7});
    Fill(ms.Get(), 1, {8, 9, 10});
    // The third pixel is invalid in MS band 1 alone. The copy merges the band masks, so the valid
    // 7 of MS band 0 is dropped with it.
    SetValidity(ms.Get(), 1, {1, 1, 0});
    auto gs = MakeBlock(3, 3, 1, PT_DOUBLE);
    ASSERT_TRUE(engine.CopyColorBlockToGSBlock(ms.Get(), gs.Get(), 1));
    EXPECT_EQ((std::vector<double>{-5, 6, 0}), Read(gs.Get(), 1, 3));
    EXPECT_EQ((std::vector<double>{8, 9, 0}), Read(gs.Get(), 2, 3));
    EXPECT_EQ((std::vector<int>{1, 1, 0}), Validity(gs.Get(), 0, 3));

    EXPECT_FALSE(
        engine.CopyColorBlockToGSBlock(MakeBlock(4, 3, 1, PT_UCHAR).Get(), MakeBlock(4, 3, 1, PT_DOUBLE).Get(), 1));
    EXPECT_FALSE(
        engine.CopyColorBlockToGSBlock(MakeBlock(1, 3, 1, PT_CHAR).Get(), MakeBlock(2, 3, 1, PT_DOUBLE).Get(), 1));
    EXPECT_FALSE(engine.CopyColorBlockToGSBlock(MakeBlock(1, 2, 1, PT_UCHAR).Get(), MakeBlock(2, 3, 1, PT_DOUBLE).Get(), 1))
        << "an MS block smaller than the GS block";

    auto pan = MakeBlock(1, 3, 1, PT_ULONG);
    // This value exceeds the signed 32-bit maximum of 2147483647, so a detour through a signed
    // integer would show. A float holds it exactly.
    Fill(pan.Get(), 0, {4000000000.0, 2, 3});
    SetValidity(pan.Get(), 0, {1, 0, 1});
    auto hi = MakeBlock(3, 3, 1, PT_FLOAT);
    ASSERT_TRUE(engine.CopyHiResPanBlockToHiResGSBlock(pan.Get(), hi.Get()));
    EXPECT_EQ((std::vector<double>{4000000000.0, 0, 3}), Read(hi.Get(), 0, 3));
    EXPECT_EQ((std::vector<int>{1, 0, 1}), Validity(hi.Get(), 0, 3));
}

TEST(PanSharpenGramSchmidtResampling, WorkingValuesBackIntoOutputPixels)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const PS engine;
    auto gs = MakeBlock(2, 7, 1, PT_FLOAT);
    // Here 0.7, 254.4 and 254.6 round to 1, 254 and 255, 300 is clamped to 255, NaN and -20 are
    // raised to 1, and the invalid 50 becomes 0. Since 0 stands for an invalid pixel, valid output
    // starts at 1.
    Fill(gs.Get(), 1, {0.7, 254.4, 254.6, 300, nan, -20, 50});
    SetValidity(gs.Get(), 0, {1, 1, 1, 1, 1, 1, 0});
    auto out = MakeBlock(1, 7, 1, PT_UCHAR);
    ASSERT_TRUE(engine.CopyGSBandToColorBand(gs.Get(), 1, out.Get(), 0, 255));
    EXPECT_EQ((std::vector<double>{1, 254, 255, 255, 1, 1, 0}), Read(out.Get(), 0, 7));
    // A clamp beyond the type's range saturates at the type's maximum.
    auto words = MakeBlock(1, 7, 1, PT_USHORT);
    // The clamp of 131071 lets 70000 through, and the 16-bit type then limits it to 65535, where a
    // wrapping cast would give 4464. The mask set above still applies and keeps both pixels valid.
    Fill(gs.Get(), 1, {70000, 65535.4, 2, 2, 2, 2, 2});
    ASSERT_TRUE(engine.CopyGSBandToColorBand(gs.Get(), 1, words.Get(), 0, 131071));
    EXPECT_EQ(65535.0, Read(words.Get(), 0, 2)[0]);
    EXPECT_EQ(65535.0, Read(words.Get(), 0, 2)[1]);
    EXPECT_FALSE(engine.CopyGSBandToColorBand(gs.Get(), 1, MakeBlock(1, 7, 1, PT_FLOAT).Get(), 0, 255));
}

TEST(PanSharpenGramSchmidtMath, PseudoInverseWeightsDropTinySingularValues)
{
    const PS engine;
    SvdMatrix m(2, 2);
    // Inverting this tiny singular value would turn the right-hand 1 into a weight of 20000, so it
    // is dropped and the weight is 0. The off-diagonal entries are not set: the test counts on a
    // new matrix holding zeros.
    m[0][0] = 2;
    m[1][1] = 0.00005;
    std::vector<double> w;
    ASSERT_EQ(S_OK, engine.ComputeMSToPanWeights(m, {4, 1}, w));
    ASSERT_EQ(2u, w.size());
    EXPECT_NEAR(2.0, w[0], 1e-12);
    EXPECT_NEAR(0.0, w[1], 1e-12);

    SvdMatrix full(2, 2);
    full[0][0] = 2, full[0][1] = 1, full[1][0] = 1, full[1][1] = 3;
    ASSERT_EQ(S_OK, engine.ComputeMSToPanWeights(full, {4, 7}, w));
    EXPECT_NEAR(1.0, w[0], 1e-12);
    EXPECT_NEAR(2.0, w[1], 1e-12);

    const std::string message = CapturedRun([&] {
        EXPECT_EQ(E_FAIL, engine.ComputeMSToPanWeights(SvdMatrix(3, 3), {1, 2, 3, 4}, w));
    });
    EXPECT_EQ("Error in PanSharpenGramSchmidt::ComputeMSToPanWeights(...): matrix or vector has wrong size\n", message);
}

TEST(PanSharpenGramSchmidtMath, GramSchmidtMatrixOfTheIdentityAndAnEvenPan)
{
    const PS engine;
    SvdMatrix identity(2, 2), g;
    identity[0][0] = identity[1][1] = 1;
    ASSERT_EQ(S_OK, engine.ComputeGramSchmidtMatrix(identity, {0.5, 0.5}, g));
    // The diagonal holds variances, the other entries projection coefficients, mirrored across it.
    // The simulated pan has variance 0.25 + 0.25 = 0.5 and covariance 0.5 with either band, hence
    // coefficient 1. Band 1 keeps 1 - 0.5 = 0.5. What remains of the two bands has covariance
    // -0.5, hence -1, and band 2 ends at 1 - 0.5 - 0.5 = 0.
    const double expected[3][3] = {{0.5, 1, 1}, {1, 0.5, -1}, {1, -1, 0}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(expected[r][c], g[r][c], 1e-12) << r << "," << c;
    const std::string message = CapturedRun([&] {
        EXPECT_EQ(E_FAIL, engine.ComputeGramSchmidtMatrix(identity, {1, 1, 1}, g));
    });
    EXPECT_EQ("Error in PanSharpenGramSchmidt::ComputeGramSchmidtMatrix(...): matrix or vector has wrong size\n",
              message);
}

TEST(PanSharpenGramSchmidtMath, AccumulationsIntersectValidityAndAddUp)
{
    const PS engine;
    auto block = MakeBlock(3, 4, 1, PT_USHORT);
    Fill(block.Get(), 0, {1, 2, 3, 4});
    Fill(block.Get(), 1, {2, 4, 6, 8});
    Fill(block.Get(), 2, {5, 5, 5, 500});
    SetValidity(block.Get(), 2, {1, 1, 1, 0});
    // Starting values other than zero show that the call adds to what it is given: 10 + 3 pixels,
    // 1 + 1 + 2 + 3 = 7, and a band 1 maximum of 100 that its pixels do not reach.
    double count = 10;
    std::vector<double> sums{1, 1, 1}, maxima{0, 100, 0};
    SvdMatrix x(3, 3);
    ASSERT_EQ(S_OK, engine.AccumulateStats(block.Get(), count, sums, maxima, x));
    EXPECT_EQ((std::vector<int>{1, 1, 1, 0}), Validity(block.Get(), 0, 4));
    EXPECT_EQ(13, count);
    EXPECT_EQ((std::vector<double>{7, 13, 16}), sums);
    EXPECT_EQ((std::vector<double>{3, 100, 5}), maxima);
    EXPECT_EQ(28, x[1][0]);
    EXPECT_EQ(28, x[0][1]);
    EXPECT_EQ(75, x[2][2]);

    SvdMatrix c;
    ASSERT_EQ(S_OK, engine.ComputeCovarMat(block.Get(), c));
    // The divisor is the 3 valid pixels, not 2: deviations of -1, 0 and 1 give 2 / 3.
    EXPECT_NEAR(2.0 / 3.0, c[0][0], 1e-12);
    EXPECT_NEAR(4.0 / 3.0, c[0][1], 1e-12);
    EXPECT_NEAR(0.0, c[2][2], 1e-12);
    // Clearing band 0 alone leaves no pixel valid in every band. S_FALSE passes SUCCEEDED(), so a
    // caller has to compare the code itself.
    SetValidity(block.Get(), 0, {0, 0, 0, 0});
    EXPECT_EQ(S_FALSE, engine.ComputeCovarMat(block.Get(), c));

    std::vector<double> wrong{0, 0};
    const std::string message =
        CapturedRun([&] { EXPECT_EQ(E_FAIL, engine.AccumulateStats(block.Get(), count, wrong, maxima, x)); });
    EXPECT_EQ("Error in PanSharpenGramSchmidt::AccumulateStats(...): matrix or vector has wrong size\n", message);
}

TEST(PanSharpenGramSchmidtMath, PanMSCovarianceOverCellMeans)
{
    const PS engine;
    auto pan = MakeBlock(1, 4, 2, PT_UCHAR);
    Fill(pan.Get(), 0, {1, 3, 10, 10, 1, 3, 20, 20});  // cell means 2 and 15
    auto ms = MakeBlock(2, 2, 1, PT_UCHAR);
    Fill(ms.Get(), 0, {4, 8});
    Fill(ms.Get(), 1, {9, 9});
    double count = 0;
    std::vector<double> covs{1, 1};
    // The cell means deviate from 8.5 by -6.5 and 6.5, the MS values from 6 by -2 and 2, which
    // adds 13 twice to the starting 1. Cells are counted, not pan pixels, and the sum is left
    // undivided.
    ASSERT_EQ(S_OK, engine.AccumulatePanMSCovar(pan.Get(), ms.Get(), 8.5, {6, 9}, count, covs));
    EXPECT_EQ(2, count);
    EXPECT_DOUBLE_EQ(1 + (4 - 6) * (2 - 8.5) + (8 - 6) * (15 - 8.5), covs[0]);
    EXPECT_DOUBLE_EQ(1, covs[1]);
    const std::string message =
        CapturedRun([&] { EXPECT_EQ(E_FAIL, engine.AccumulatePanMSCovar(pan.Get(), ms.Get(), 0, {1}, count, covs)); });
    EXPECT_EQ("Error in PanSharpenGramSchmidt::AccumulatePanMSCovar(...): vector has wrong size\n", message);
}

TEST(PanSharpenGramSchmidtMath, TransformSteps)
{
    const PS engine;
    // Gain and bias: s2 = 0 adds the offset alone.
    auto gs = MakeBlock(2, 2, 1, PT_FLOAT);
    Fill(gs.Get(), 0, {10, 20});
    // Target mean and deviation come first, then the current ones: 10 + 100 - 15 = 95.
    ASSERT_TRUE(engine.AdjustPanGainBias(gs.Get(), 100, 5, 15, 0));
    EXPECT_EQ((std::vector<double>{95, 105}), Read(gs.Get(), 0, 2));
    // The gain is 2 / 4, so 95 becomes (95 - 100) * 0.5 + 0 = -2.5.
    ASSERT_TRUE(engine.AdjustPanGainBias(gs.Get(), 0, 2, 100, 4));
    EXPECT_EQ((std::vector<double>{-2.5, 2.5}), Read(gs.Get(), 0, 2));

    // The local forward transform refuses a constant band 0 at once.
    auto flat = MakeBlock(3, 3, 1, PT_DOUBLE);
    // A constant band has no variance to divide the projections by. Band 1 is read back below to
    // show that the refusal comes before it is transformed.
    Fill(flat.Get(), 0, {4, 4, 4});
    Fill(flat.Get(), 1, {1, 2, 3});
    SvdMatrix g;
    // A statistics vector without its mean entry is taken as none.
    for (const std::vector<double>& stats : {std::vector<double>{}, std::vector<double>{7}}) {
        EXPECT_FALSE(engine.FwdGSTrafo(flat.Get(), stats, g)) << stats.size();
        EXPECT_EQ((std::vector<double>{1, 2, 3}), Read(flat.Get(), 1, 3)) << stats.size();
    }

    // Three bands need a 3 x 3 matrix. With the last band held back, two are transformed and the
    // same 2 x 2 matrix fits.
    EXPECT_FALSE(engine.FwdGSTrafoGlobal(flat.Get(), SvdMatrix(2, 2)));
    EXPECT_TRUE(PS(true).FwdGSTrafoGlobal(flat.Get(), SvdMatrix(2, 2)));

    auto hi = MakeBlock(3, 2, 1, PT_FLOAT);
    EXPECT_FALSE(engine.BwdGSTrafo(hi.Get(), SvdMatrix(3, 3), MakeBlock(1, 2, 1, PT_FLOAT).Get()));
}

}  // namespace
