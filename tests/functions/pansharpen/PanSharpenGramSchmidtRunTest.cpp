// The engine's Run: tiles against the whole block in one pass, the round trip that gives the MS
// bands back when the pan is their simulated pan, the band held back, and the failure table
// through the lines it writes on standard output.
#include "functions/pansharpen/PanSharpenGramSchmidt.h"

#include "tests/platform/raster/PixelBlockTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using PS = PanSharpenGramSchmidt;

// Halves and quarters that sum to 1, so the weighted pan stays within the range of the bands and
// its sums are exact in binary.
const std::vector<double> c_weights{0.5, 0.25, 0.25};

// A smooth 3-band MS block of w x h (16-bit) with a few invalid pixels in band 1, and a pan of
// ratio r built as the weighted sum of the bands up-sampled by the engine. The MS values are
// multiples of 256, so that the up-sampled bands and the pan built from them are whole numbers
// and the pan holds its simulated pan exactly.
struct Scene {
    ComPtr<IPixelBlock3> ms, pan, upSampled;

    Scene(LONG w, LONG h, LONG r, bool holes)
    {
        ms = MakeBlock(3, w, h, PT_USHORT);
        // In the working layout band 0 is kept for the pan, and colour band b goes to b + 1.
        auto lo = MakeBlock(4, w, h, PT_DOUBLE);
        for (LONG b = 0; b < 3; ++b) {
            std::vector<double> v(static_cast<size_t>(w) * h);
            for (LONG y = 0; y < h; ++y)
                for (LONG x = 0; x < w; ++x)
                    v[static_cast<size_t>(y) * w + x] =
                        256 * std::round(12 + 4 * (b + 1) * std::sin(0.21 * x + b) * std::cos(0.17 * y - b) + 0.03 * x);
            Fill(ms.Get(), b, v);
            Fill(lo.Get(), b + 1, v);
        }
        // The holes go into the MS block alone, while lo keeps its full mask, so the pan is still
        // built from complete bands. The steps of 97 and 1009 do not line up with the row widths,
        // which spreads the holes over the columns.
        if (holes) {
            std::vector<int> valid(static_cast<size_t>(w) * h, 1);
            for (size_t n = 5; n < valid.size(); n += 97)
                valid[n] = 0;
            SetValidity(ms.Get(), 1, valid);
        }
        upSampled = MakeBlock(5, w * r, h * r, PT_FLOAT);
        // ASSERT_ macros return on failure and cannot be used in a constructor, so a failed step
        // is recorded and building goes on.
        EXPECT_TRUE(PS().UpSampleGSColorBands(lo.Get(), upSampled.Get()));
        const size_t count = static_cast<size_t>(w * r) * (h * r);
        std::vector<double> pan(count, 0.0);
        for (LONG b = 0; b < 3; ++b) {
            const auto band = Read(upSampled.Get(), b + 1, count);
            for (size_t n = 0; n < count; ++n)
                pan[n] += c_weights[b] * band[n];
        }
        this->pan = MakeBlock(1, w * r, h * r, PT_USHORT);
        Fill(this->pan.Get(), 0, pan);
        if (holes) {
            std::vector<int> valid(count, 1);
            for (size_t n = 3; n < count; n += 1009)
                valid[n] = 0;
            SetValidity(this->pan.Get(), 0, valid);
        }
    }
};

PS Engine(bool keepLast = false)
{
    PS engine(keepLast);
    engine.msWeights = c_weights;
    return engine;
}

// The simulated pan's mean and deviation over the MS block.
std::pair<double, double> SimulatedPanStatistics(const PS& engine, IPixelBlock3* pan, IPixelBlock3* ms)
{
    LONG w = 0, h = 0;
    ms->get_Width(&w), ms->get_Height(&h);
    // The order matters: InitPanBlockToGSBlock zeroes band 0 and overwrites the mask, so it comes
    // before the colour copy, and the weighted sum needs the colour bands in place.
    auto lo = MakeBlock(4, w, h, PT_DOUBLE);
    EXPECT_TRUE(engine.InitPanBlockToGSBlock(pan, lo.Get()));
    EXPECT_TRUE(engine.CopyColorBlockToGSBlock(ms, lo.Get(), 1));
    EXPECT_TRUE(engine.ComputePanByAddingWeightedColorBands(lo.Get()));
    const double mean = engine.Calc(lo.Get(), 0, 0, 0, PS::OpMean, -1, -1);
    return {mean, engine.Calc(lo.Get(), 0, 0, 0, PS::OpStdDev, mean, -1)};
}

// The steps of a single pass over the whole block, composed from the engine's own operations.
ComPtr<IPixelBlock3> SinglePass(const PS& engine, IPixelBlock3* pan, IPixelBlock3* ms, const SvdMatrix& g)
{
    LONG wm = 0, hm = 0, wp = 0, hp = 0;
    ms->get_Width(&wm), ms->get_Height(&hm), pan->get_Width(&wp), pan->get_Height(&hp);
    auto lo = MakeBlock(4, wm, hm, PT_DOUBLE);
    EXPECT_TRUE(engine.InitPanBlockToGSBlock(pan, lo.Get()));
    EXPECT_TRUE(engine.CopyColorBlockToGSBlock(ms, lo.Get(), 1));
    EXPECT_TRUE(engine.ComputePanByAddingWeightedColorBands(lo.Get()));
    // The simulated pan is measured here because the forward transform changes the working block
    // in place. The real pan is measured over its full-resolution pixels.
    const double m1 = engine.Calc(lo.Get(), 0, 0, 0, PS::OpMean, -1, -1);
    const double s1 = engine.Calc(lo.Get(), 0, 0, 0, PS::OpStdDev, m1, -1);
    const double m2 = engine.Calc(pan, 0, 0, 0, PS::OpMean, -1, -1);
    const double s2 = engine.Calc(pan, 0, 0, 0, PS::OpStdDev, m2, -1);
    EXPECT_TRUE(engine.FwdGSTrafoGlobal(lo.Get(), g));
    auto hi = MakeBlock(5, wp, hp, PT_FLOAT);
    // Up-sampling writes the mask of the hi block, so the real pan is copied in afterwards; the
    // other way round its holes would be overwritten. Gain and bias then bring the pan to the
    // simulated pan's mean and deviation before the transform is undone.
    EXPECT_TRUE(engine.UpSampleGSColorBands(lo.Get(), hi.Get()));
    EXPECT_TRUE(engine.CopyHiResPanBlockToHiResGSBlock(pan, hi.Get()));
    EXPECT_TRUE(engine.AdjustPanGainBias(hi.Get(), m1, s1, m2, s2));
    auto out = MakeBlock(3, wp, hp, PT_USHORT);
    EXPECT_TRUE(engine.BwdGSTrafo(hi.Get(), g, out.Get()));
    return out;
}

SvdMatrix ImageMatrix(const PS& engine, IPixelBlock3* ms)
{
    SvdMatrix covariance, g;
    LONG w = 0, h = 0;
    ms->get_Width(&w), ms->get_Height(&h);
    // The covariance is taken from a copy so that the scene's own masks stay as they were;
    // AccumulateStats, for one, writes the merged mask back into its block.
    auto copy = MakeBlock(3, w, h, PT_USHORT);
    EXPECT_TRUE(engine.CropBlock(ms, 0, 0, copy.Get(), 0));
    EXPECT_EQ(S_OK, engine.ComputeCovarMat(copy.Get(), covariance));
    EXPECT_EQ(S_OK, engine.ComputeGramSchmidtMatrix(covariance, engine.msWeights, g));
    return g;
}

TEST(PanSharpenGramSchmidtRun, TilesEqualOnePassBitForBit)
{
    // 129 x 129 MS cells under a 516 x 516 pan: tiled, 2 x 2 tiles of 65 and 64 cells.
    const Scene scene(129, 129, 4, true);
    const PS engine = Engine();
    // Both routes get the same matrix, and Run is given no statistics. Equality to the bit
    // therefore needs Run to measure the whole block, as SinglePass does, and to interpolate
    // across tile seams instead of renormalising there.
    const SvdMatrix g = ImageMatrix(engine, scene.ms.Get());
    auto tiled = MakeBlock(3, 516, 516, PT_USHORT);
    ASSERT_EQ(S_OK, engine.Run(scene.pan.Get(), scene.ms.Get(), tiled.Get(), g, {}));
    const auto reference = SinglePass(engine, scene.pan.Get(), scene.ms.Get(), g);
    const size_t count = 516 * 516;
    const auto valid = Validity(reference.Get(), 0, count);
    // Without a hole in the reference, the mask comparison below would prove nothing about invalid
    // pixels.
    EXPECT_NE(std::vector<int>(count, 1), valid) << "the pan's holes reach the output";
    for (LONG b = 0; b < 3; ++b) {
        EXPECT_EQ(Read(reference.Get(), b, count), Read(tiled.Get(), b, count)) << "band " << b;
        EXPECT_EQ(valid, Validity(tiled.Get(), b, count)) << "band " << b;
    }
}

TEST(PanSharpenGramSchmidtRun, PanEqualToTheSimulatedPanGivesTheUpSampledBandsBack)
{
    for (const bool global : {false, true}) {
        for (const LONG size : {32, 140}) {  // one pass; tiles
            SCOPED_TRACE(std::string(global ? "image matrix, " : "block matrix, ") + std::to_string(size));
            const Scene scene(size, size, 4, false);
            const PS engine = Engine();
            // An empty matrix makes the engine derive one from the block it is given.
            const SvdMatrix g = global ? ImageMatrix(engine, scene.ms.Get()) : SvdMatrix();
            const LONG side = size * 4;
            auto out = MakeBlock(3, side, side, PT_USHORT);
            // The pan is matched onto itself: its statistics are given as the simulated pan's.
            const auto [mean, deviation] = SimulatedPanStatistics(engine, scene.pan.Get(), scene.ms.Get());
            // With equal mean and deviation on both sides the gain is 1 and the offset 0, so the
            // pan enters the backward transform unchanged. Measured over its own pixels, the pan
            // could have a different deviation from the simulated pan over the MS cells, and the
            // round trip would drift.
            ASSERT_EQ(S_OK, engine.Run(scene.pan.Get(), scene.ms.Get(), out.Get(), g,
                                       {0, mean, deviation, 0, mean, deviation}));
            const size_t count = static_cast<size_t>(side) * side;
            double worst = 0;
            for (LONG b = 0; b < 3; ++b) {
                const auto expected = Read(scene.upSampled.Get(), b + 1, count);
                const auto got = Read(out.Get(), b, count);
                for (size_t n = 0; n < count; ++n)
                    worst = std::max(worst, std::fabs(expected[n] - got[n]));
            }
            // One unit leaves room for rounding and for the floor of 1 that valid output pixels
            // have.
            EXPECT_LE(worst, 1.0);
        }
    }
}

TEST(PanSharpenGramSchmidtRun, HeldBackLastBandMarksValidity)
{
    const Scene scene(16, 16, 2, false);
    const PS engine = Engine(true);
    SetValidity(scene.ms.Get(), 0, {0, 1, 1});
    auto out = MakeBlock(3, 32, 32, PT_USHORT);
    ASSERT_EQ(S_OK, engine.Run(scene.pan.Get(), scene.ms.Get(), out.Get(), SvdMatrix(), {}));
    const auto last = Read(out.Get(), 2, 32 * 32);
    const auto valid = Validity(out.Get(), 0, 32 * 32);
    // The held-back band carries 1 where the output is valid and 0 where it is not, in place of
    // colour.
    for (size_t n = 0; n < last.size(); ++n)
        ASSERT_EQ(valid[n] ? 1.0 : 0.0, last[n]) << n;
    // Hi pixel 0 draws on MS pixel 0 alone, so no valid corner is left to renormalise around. This
    // also makes sure that the loop above met at least one 0.
    EXPECT_EQ(0, valid[0]) << "the invalid MS pixel's corner";
}

TEST(PanSharpenGramSchmidtRun, FailuresWriteTheirLineAndAnswerTheirCode)
{
    struct Case {
        const char* reason;  // empty: no line
        HRESULT hr;
        std::function<HRESULT(PS&, const Scene&, IPixelBlock3* out)> run;
    };
    const std::vector<double> none;
    const Case cases[] = {
        {"", E_POINTER,
         [&](PS& e, const Scene& s, IPixelBlock3* out) { return e.Run(nullptr, s.ms.Get(), out, {}, none); }},
        {"outgoing pixel block has wrong size", E_FAIL,
         [&](PS& e, const Scene& s, IPixelBlock3*) {
             // The temporary block lives until the end of the full expression, so its raw pointer
             // stays good throughout Run.
             return e.Run(s.pan.Get(), s.ms.Get(), MakeBlock(3, 7, 8, PT_USHORT).Get(), {}, none);
         }},
        {"init pan block failed", E_FAIL,
         [&](PS& e, const Scene& s, IPixelBlock3*) {
             // 10 over 3 is not a whole ratio. The output has the pan's size so that the size
             // check passes first.
             auto pan = MakeBlock(1, 10, 10, PT_USHORT);
             return e.Run(pan.Get(), MakeBlock(3, 3, 3, PT_USHORT).Get(), MakeBlock(3, 10, 10, PT_USHORT).Get(), {},
                          none);
         }},
        {"copy color to GS block failed", E_FAIL,
         [&](PS& e, const Scene& s, IPixelBlock3* out) {
             // Two weights are left for three MS bands, which surfaces as a failed colour copy and
             // not as an error of its own.
             e.msWeights.pop_back();
             return e.Run(s.pan.Get(), s.ms.Get(), out, {}, none);
         }},
        {"copy color to GS block failed", E_FAIL,
         [&](PS& e, const Scene& s, IPixelBlock3* out) {
             return e.Run(s.pan.Get(), MakeBlock(3, 8, 8, PT_CHAR).Get(), out, {}, none);
         }},
        {"incoming Gram-Schmidt stats vector has wrong size", E_FAIL,
         [&](PS& e, const Scene& s, IPixelBlock3* out) {
             // One entry short of the six that the round-trip test passes; an empty vector is
             // accepted as none.
             return e.Run(s.pan.Get(), s.ms.Get(), out, {}, {1, 2, 3, 4, 5});
         }},
        {"forward Gram-Schmidt transform failed", E_FAIL,
         [&](PS& e, const Scene& s, IPixelBlock3* out) {
             return e.Run(s.pan.Get(), s.ms.Get(), out, SvdMatrix(2, 2), none);
         }},
        {"forward Gram-Schmidt transform failed", S_FALSE,
         [&](PS& e, const Scene& s, IPixelBlock3* out) {
             // S_FALSE marks input that has no transform, as opposed to a wrong call. The line is
             // written all the same, although SUCCEEDED() holds for this code.
             auto flat = MakeBlock(3, 8, 8, PT_USHORT);  // a constant simulated pan
             return e.Run(s.pan.Get(), flat.Get(), out, {}, none);
         }},
        {"forward Gram-Schmidt transform failed", S_FALSE,
         [&](PS& e, const Scene& s, IPixelBlock3* out) {
             // A ComPtr in a const Scene still gives access to a mutable block. The change stays
             // within this case, as the scene is rebuilt for the next.
             SetValidity(s.ms.Get(), 0, std::vector<int>(64, 0));  // no valid pixel
             return e.Run(s.pan.Get(), s.ms.Get(), out, {}, none);
         }},
        {"backward Gram-Schmidt transform failed", E_FAIL,
         [&](PS& e, const Scene& s, IPixelBlock3*) {
             // PT_FLOAT output is refused when working values are converted to output pixels, so
             // the earlier steps run first.
             return e.Run(s.pan.Get(), s.ms.Get(), MakeBlock(3, 32, 32, PT_FLOAT).Get(), {}, none);
         }},
        {"crop hi-res pan block failed", E_FAIL,
         [&](PS& e, const Scene&, IPixelBlock3*) {
             // This size is large enough to be tiled, the route on which the pan is cropped and
             // tiles are pasted. The two-band pan gets past the earlier steps and fails at the
             // crop.
             const Scene big(130, 130, 4, false);
             auto pan = MakeBlock(2, 520, 520, PT_USHORT);
             e.CropBlock(big.pan.Get(), 0, 0, pan.Get(), -1);
             return e.Run(pan.Get(), big.ms.Get(), MakeBlock(3, 520, 520, PT_USHORT).Get(), {}, none);
         }},
        {"paste block to parent block failed", E_FAIL,
         [&](PS& e, const Scene&, IPixelBlock3*) {
             const Scene big(130, 130, 4, false);
             // Four output bands do not match the three colour bands of a tile, which shows when
             // the first tile is pasted.
             return e.Run(big.pan.Get(), big.ms.Get(), MakeBlock(4, 520, 520, PT_USHORT).Get(), {}, none);
         }},
        {"paste block to parent block failed", E_FAIL,
         [&](PS& e, const Scene&, IPixelBlock3*) {
             const Scene big(130, 130, 4, false);
             return e.Run(big.pan.Get(), big.ms.Get(), MakeBlockWithoutPlanes(3, 520, 520, PT_USHORT).Get(), {}, none);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Scene and engine are built per case because some cases alter the MS mask or the weights.
        // The fill of 3 reveals a write to the output block.
        const Scene scene(8, 8, 4, false);
        PS engine = Engine();
        auto out = MakeBlock(3, 32, 32, PT_USHORT);
        Fill(out.Get(), 0, std::vector<double>(32 * 32, 3.0));
        // The capture ends before the line is compared, so a mismatch there is still reported on
        // the console.
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.hr, c.run(engine, scene, out.Get()));
        const std::string line = testing::internal::GetCapturedStdout();
        EXPECT_EQ(*c.reason ? "Error in PanSharpenGramSchmidt::Run(...): " + std::string(c.reason) + "\n" : "", line);
        if (c.hr != E_FAIL || std::string(c.reason).find("backward") == std::string::npos) {
            EXPECT_EQ(std::vector<double>(32 * 32, 3.0), Read(out.Get(), 0, 32 * 32)) << "output untouched";
        }
    }
}

}  // namespace
