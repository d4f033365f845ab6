// The band-arithmetic index kernels, the NDVI function's kernel and the expression store on
// single pixels: each row a case of the rules, read as a sentence; then the mask walk over a block
// against a per-pixel reference for every supported pair of types.
#include "functions/bandmath/BandExpression.h"
#include "functions/bandmath/IndexKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using bandmath::IndexBlock;
using bandmath::IndexConstants;

// The stored value of one pixel: inputs as doubles put into arrays of inputType, one output of
// outputType read back as a double. NaN for an untouched output (it starts NaN-filled for floats
// and at a marker for integers).
template <class Compute>
double OnePixel(rstPixelType outputType, rstPixelType inputType, const std::vector<double>& inputs, Compute compute,
                LONG outputPlane = 0)
{
    // Eight bytes hold the widest real element, a double, so one buffer size serves every input
    // type.
    std::vector<std::vector<std::uint8_t>> inStorage(inputs.size(), std::vector<std::uint8_t>(8));
    IndexBlock block;
    block.outputType = outputType;
    block.inputType = inputType;
    for (size_t i = 0; i < inputs.size(); ++i) {
        VisitRealPixelType(ElementType(inputType), [&](auto tag) {
            using T = typename decltype(tag)::Value;
            // The row's value must fit the input type, since converting an out-of-range double or
            // a NaN to an integer is undefined. The NaN rows therefore use float or double inputs.
            const T value = static_cast<T>(inputs[i]);
            // Copying bytes avoids reading the buffer through a pointer of another type.
            std::memcpy(inStorage[i].data(), &value, sizeof(T));
            return S_OK;
        });
        block.in[i] = inStorage[i].data();
    }
    // Three planes are always offered because the Sultan kernel writes three; the single-output
    // kernels use the first. The 0x5A fill makes an untouched 8-bit output read as 90.
    std::vector<std::vector<std::uint8_t>> outStorage(3, std::vector<std::uint8_t>(8, 0x5A));
    for (size_t i = 0; i < 3; ++i)
        block.out[i] = outStorage[i].data();
    // The mask has one bit per pixel, highest bit first, so 0x80 marks the single pixel valid.
    const BYTE mask = 0x80;
    block.mask = &mask;
    block.count = 1;
    EXPECT_EQ(S_OK, compute(block));
    double result = NAN;
    VisitRealPixelType(ElementType(outputType), [&](auto tag) {
        using T = typename decltype(tag)::Value;
        T value;
        std::memcpy(&value, outStorage[outputPlane].data(), sizeof(T));
        result = static_cast<double>(value);
        return S_OK;
    });
    return result;
}

// One row: n goes to the first input plane and r to the second. The sentence becomes part of the
// test's name, so it may hold only letters, digits and underscores and must be unique in its
// instantiation. A tolerance left at 0 asks for the exact value.
struct TwoBandCase {
    std::string sentence;
    LONG method;
    IndexConstants constants;
    double n, r;
    rstPixelType input, output;
    double expected;
    double tolerance = 0.0;
};

class TwoBandIndex : public testing::TestWithParam<TwoBandCase> {};

TEST_P(TwoBandIndex, StoresTheFormulasValue)
{
    const TwoBandCase& c = GetParam();
    const double stored = OnePixel(c.output, c.input, {c.n, c.r}, [&](const IndexBlock& block) {
        return bandmath::ComputeTwoBandIndex(c.method, c.constants, block);
    });
    // NaN differs from everything, itself included, so a comparison with the expected value would
    // fail even when the kernel is right.
    if (std::isnan(c.expected))
        EXPECT_TRUE(std::isnan(stored)) << stored;
    else
        EXPECT_NEAR(c.expected, stored, c.tolerance) << c.sentence;
}

const double c_nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Rules, TwoBandIndex,
    testing::Values(
        TwoBandCase{"NdviOf200And50IsFloat06", 1, {}, 200, 50, PT_UCHAR, PT_FLOAT, static_cast<float>(0.6)},
        TwoBandCase{"NdviOf200And50RoundsTo1", 1, {}, 200, 50, PT_UCHAR, PT_UCHAR, 1},
        TwoBandCase{"NdviOf10And30RoundsHalfUpTo0", 1, {}, 10, 30, PT_USHORT, PT_SHORT, 0},
        TwoBandCase{"NdviOfZeroSumIs0", 1, {}, 5, -5, PT_SHORT, PT_DOUBLE, 0},
        TwoBandCase{"NdviOf0And10IsMinus1InSigned16", 1, {}, 0, 10, PT_LONG, PT_SHORT, -1},
        TwoBandCase{"NdviOfMinus1Wraps255InUnsigned8", 1, {}, 0, 10, PT_ULONG, PT_UCHAR, 255},
        TwoBandCase{"NdviOfMinus1Wraps65535InUnsigned16", 1, {}, 0, 10, PT_FLOAT, PT_USHORT, 65535},
        TwoBandCase{"NdviOfNaNIsNaN", 1, {}, c_nan, 1, PT_FLOAT, PT_FLOAT, c_nan},
        TwoBandCase{"NaNStoresLowestOfSigned16", 1, {}, c_nan, 1, PT_DOUBLE, PT_SHORT, -32768},
        TwoBandCase{"NaNStores0InUnsigned8", 1, {}, c_nan, 1, PT_DOUBLE, PT_UCHAR, 0},
        TwoBandCase{"SaviWithL0IsNdvi", 2, {0, 0, 0}, 200, 50, PT_UCHAR, PT_DOUBLE, 0.6, 1e-15},
        TwoBandCase{"SaviOfHalf", 2, {0.5, 0, 0}, 0.4, 0.1, PT_DOUBLE, PT_DOUBLE, 0.45, 1e-12},
        TwoBandCase{"Tsavi", 3, {1.2, 0.04, 0.08}, 0.5, 0.2, PT_DOUBLE, PT_DOUBLE,
                    ((0.5 - 0.2 * 1.2) - 0.04) * 1.2 / ((0.04 * 0.5 + 0.2) + (1.2 * 1.2 + 1) * 0.08 - 0.04 * 1.2),
                    1e-12},
        TwoBandCase{"MsaviOf1And0Is1", 4, {}, 1, 0, PT_UCHAR, PT_DOUBLE, 1, 1e-15},
        TwoBandCase{"MsaviOfZeroIs0", 4, {}, 0, 0, PT_UCHAR, PT_DOUBLE, 0},
        TwoBandCase{"MsaviOfNegativeRootIsNaN", 4, {}, 1, -1, PT_SHORT, PT_FLOAT, c_nan},
        TwoBandCase{"GemiOfRed1Is0", 5, {}, 0.5, 1, PT_DOUBLE, PT_DOUBLE, 0},
        TwoBandCase{"GemiOfHalfAndTenth", 5, {}, 0.5, 0.1, PT_DOUBLE, PT_DOUBLE, 0.8528, 1e-3},
        TwoBandCase{"PviWithA0B0IsN", 6, {0, 0, 0}, 7, 3, PT_UCHAR, PT_DOUBLE, 7},
        TwoBandCase{"PviOfA1Is3Minus1OverRoot2", 6, {1, 0, 0}, 3, 1, PT_UCHAR, PT_DOUBLE, std::sqrt(2.0), 1e-15}),
    [](const testing::TestParamInfo<TwoBandCase>& info) { return info.param.sentence; });

TEST(IndexKernels, GvitmAndSultanMatchTheWorkedExamples)
{
    auto gvitm = [](const IndexBlock& block) { return bandmath::ComputeGvitm(block); };
    // The weights add up to -0.4436, so six bands of 100 give -44.36, which the signed 16-bit
    // output below rounds to -44.
    const double sum = -0.2848 - 0.2435 - 0.5436 + 0.7243 + 0.084 - 0.18;
    EXPECT_NEAR(100 * sum, OnePixel(PT_DOUBLE, PT_UCHAR, {100, 100, 100, 100, 100, 100}, gvitm), 1e-12);
    EXPECT_EQ(-44, OnePixel(PT_SHORT, PT_UCHAR, {100, 100, 100, 100, 100, 100}, gvitm));
    // Only the fourth band counts here: 200 * 0.7243 = 144.86, stored as 145.
    EXPECT_EQ(145, OnePixel(PT_USHORT, PT_UCHAR, {0, 0, 0, 200, 0, 0}, gvitm));

    auto sultan = [](const IndexBlock& block) { return bandmath::ComputeSultan(block); };
    // The three planes are B5 / B7 * 100 = 200, B5 / B1 * 100 = 240 and B3 / B4 * B5 / B4 * 100 =
    // 75.
    const std::vector<double> base = {50, 40, 80, 120, 60};  // B1, B3, B4, B5, B7
    EXPECT_EQ(200, OnePixel(PT_UCHAR, PT_UCHAR, base, sultan, 0));
    EXPECT_EQ(240, OnePixel(PT_UCHAR, PT_UCHAR, base, sultan, 1));
    EXPECT_EQ(75, OnePixel(PT_UCHAR, PT_UCHAR, base, sultan, 2));
    // A zero divisor counts as 1, so with B7 at 0 the first plane is 120 * 100 = 12000.
    EXPECT_EQ(12000, OnePixel(PT_SHORT, PT_UCHAR, {50, 40, 80, 120, 0}, sultan, 0));
    EXPECT_EQ(12000, OnePixel(PT_DOUBLE, PT_UCHAR, {0, 40, 0, 120, 60}, sultan, 1));
    // B4 divides twice in the third plane; at zero both divisions fall away and 40 * 120 * 100 =
    // 480000 remains.
    EXPECT_EQ(480000, OnePixel(PT_DOUBLE, PT_UCHAR, {0, 40, 0, 120, 60}, sultan, 2));
    // Negative zero must be taken for zero too, or the quotient would be infinite.
    EXPECT_EQ(480000, OnePixel(PT_DOUBLE, PT_FLOAT, {50, 40, -0.0, 120, 60}, sultan, 2));
    // A NaN divisor is not zero: it passes through to the output.
    EXPECT_TRUE(std::isnan(OnePixel(PT_FLOAT, PT_FLOAT, {50, 40, 80, 120, c_nan}, sultan, 0)));
}

// One row of the NDVI function's kernel. With scientific set the index itself is stored, otherwise
// it is moved to a scale on which -1 becomes 0, 0 becomes 100 and 1 becomes 200.
struct NdviCase {
    std::string sentence;
    bool scientific;
    double ir, vis;
    rstPixelType input, output;
    double expected;
};

class NdviKernel : public testing::TestWithParam<NdviCase> {};

TEST_P(NdviKernel, StoresTheIndex)
{
    const NdviCase& c = GetParam();
    // This kernel takes the visible band first and the infrared second, the reverse of the
    // two-band index kernels above. Swapping them would change the sign of the index.
    const double stored = OnePixel(c.output, c.input, {c.vis, c.ir}, [&](const IndexBlock& block) {
        return bandmath::ComputeNdvi(c.scientific, block);
    });
    if (std::isnan(c.expected))
        EXPECT_TRUE(std::isnan(stored)) << stored;
    else
        EXPECT_DOUBLE_EQ(c.expected, stored);
}

// The scaled form is index * 100 + 100 + 0.5, cut to an integer: 200 and 100 give 133.83, stored
// as 133. A zero sum stores 0, not the 100 of equal bands. 100 and -50 give an index of 3, so 400
// wraps to 400 - 256 = 144. For unsigned 32-bit inputs of 10 and 20 the difference must come out
// as -10 and not wrap, or 67 could not result.
INSTANTIATE_TEST_SUITE_P(
    Rules, NdviKernel,
    testing::Values(NdviCase{"Scaled200And100Is133", false, 200, 100, PT_UCHAR, PT_UCHAR, 133},
                    NdviCase{"Scaled100And200Is67", false, 100, 200, PT_UCHAR, PT_UCHAR, 67},
                    NdviCase{"Scaled255And0Is200", false, 255, 0, PT_UCHAR, PT_UCHAR, 200},
                    NdviCase{"Scaled0And255Is0", false, 0, 255, PT_UCHAR, PT_UCHAR, 0},
                    NdviCase{"ScaledEqualIs100", false, 50, 50, PT_UCHAR, PT_UCHAR, 100},
                    NdviCase{"ScaledZeroSumIs0", false, 0, 0, PT_UCHAR, PT_UCHAR, 0},
                    NdviCase{"ScaledWrapsWithoutClamping", false, 100, -50, PT_SHORT, PT_UCHAR, 144},
                    NdviCase{"ScaledOfUnsigned32Inputs", false, 10, 20, PT_ULONG, PT_UCHAR, 67},
                    NdviCase{"ScaledIntoDoubleKeepsTheHalf", false, 200, 100, PT_UCHAR, PT_DOUBLE,
                             100.0 / 300.0 * 100 + 100 + 0.5},
                    NdviCase{"ScientificFloatIsNearestThird", true, 200, 100, PT_UCHAR, PT_FLOAT,
                             static_cast<float>(1.0 / 3.0)},
                    NdviCase{"ScientificZeroSumIs0", true, 0, 0, PT_FLOAT, PT_FLOAT, 0},
                    NdviCase{"ScientificNaNIsNaN", true, c_nan, 3, PT_FLOAT, PT_DOUBLE, c_nan},
                    NdviCase{"ScientificHalfRoundsUpTo0", true, 10, 30, PT_UCHAR, PT_SHORT, 0},
                    NdviCase{"ScientificMinus1Is255", true, 0, 30, PT_UCHAR, PT_UCHAR, 255},
                    NdviCase{"ScientificMinus1IsAllOnesIn32Bits", true, 0, 30, PT_LONG, PT_ULONG, 4294967295.0}),
    [](const testing::TestParamInfo<NdviCase>& info) { return info.param.sentence; });

TEST(IndexKernels, RefuseTypesWithoutAKernelAndWriteNothing)
{
    struct Pair {
        rstPixelType output, input;
    };
    // Signed 8-bit and complex types are refused on either side, 32-bit integers only as output:
    // as inputs they appear among the supported pairs of the mask test below.
    for (const Pair pair : {Pair{PT_CHAR, PT_UCHAR}, Pair{PT_UCHAR, PT_CHAR}, Pair{PT_LONG, PT_UCHAR},
                            Pair{PT_ULONG, PT_UCHAR}, Pair{PT_COMPLEX, PT_UCHAR}, Pair{PT_UCHAR, PT_DCOMPLEX},
                            Pair{PT_UNKNOWN, PT_UCHAR}}) {
        // The buffer is larger than one element of any type tried, and the 7 shows whether a
        // refused call has written to it.
        std::vector<double> out(4, 7.0);
        const double in[2] = {1, 2};
        IndexBlock block;
        block.outputType = pair.output;
        block.inputType = pair.input;
        block.out[0] = out.data();
        block.in[0] = in;
        block.in[1] = in + 1;
        const BYTE mask = 0xFF;
        block.mask = &mask;
        block.count = 1;
        // The loop relies on the method numbers from NDVI to PVI being consecutive.
        for (LONG method = toviBandArithmeticNDVI; method <= toviBandArithmeticPVI; ++method)
            EXPECT_EQ(E_NOTIMPL, bandmath::ComputeTwoBandIndex(method, {}, block))
                << method << ": " << pair.output << " " << pair.input;
        // GVITM works on six bands but only two are set here, so the refusal has to come before
        // any input is read.
        EXPECT_EQ(E_NOTIMPL, bandmath::ComputeGvitm(block));
        EXPECT_EQ(7.0, out[0]);
    }
    std::vector<double> out(1);
    const double in[2] = {1, 2};
    IndexBlock block;
    // Double to double is a supported pair, so the refusals below can only come from the method
    // numbers 0 and 7, one either side of the range 1 to 6.
    block.outputType = PT_DOUBLE;
    block.inputType = PT_DOUBLE;
    block.out[0] = out.data();
    block.in[0] = in;
    block.in[1] = in + 1;
    const BYTE mask = 0xFF;
    block.mask = &mask;
    block.count = 1;
    EXPECT_EQ(E_NOTIMPL, bandmath::ComputeTwoBandIndex(0, {}, block));
    EXPECT_EQ(E_NOTIMPL, bandmath::ComputeTwoBandIndex(7, {}, block));
}

// Every supported pair over a block of 37 pixels whose mask mixes runs of valid bytes, invalid
// bytes, partial bytes and a tail: valid pixels hold NDVI of the inputs, invalid ones keep their
// marker.
TEST(IndexKernels, WalkTheMaskForEveryTypePair)
{
    // The 1-bit input and 4-bit output are held one element per pixel like the rest, in the type
    // ElementType names, so the same walk serves them.
    const rstPixelType inputs[] = {PT_U1, PT_UCHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG, PT_FLOAT, PT_DOUBLE};
    const rstPixelType outputs[] = {PT_U4, PT_UCHAR, PT_USHORT, PT_SHORT, PT_FLOAT, PT_DOUBLE};
    constexpr LONG count = 37;
    // Pixels 0 to 7 are valid and 8 to 15 are not. 0xA5 leaves 16, 18, 21 and 23 valid, then 24 to
    // 31 are all valid. The last byte covers only five pixels, of which 32 to 34 are valid.
    const BYTE mask[5] = {0xFF, 0x00, 0xA5, 0xFF, 0xE0};
    // Pixel 18 is in byte 2 under bit 0x80 >> 2 = 0x20, which is set in 0xA5.
    auto valid = [&](LONG n) { return (mask[n >> 3] & (0x80 >> (n & 7))) != 0; };
    for (rstPixelType input : inputs) {
        for (rstPixelType output : outputs) {
            std::vector<double> n(count), r(count);
            for (LONG i = 0; i < count; ++i) {
                // A 1-bit input can hold only 0 and 1, and the two formulas run through all four
                // pairs of them. The other types get small whole numbers that fit each of them.
                // Pixel 0 has both bands at 0 and so tests the zero sum.
                n[i] = input == PT_U1 ? i % 2 : (i * 7) % 23;
                r[i] = input == PT_U1 ? (i / 2) % 2 : (i * 5) % 19;
            }
            auto fill = [&](std::vector<std::uint64_t>& storage, const std::vector<double>& values, rstPixelType type) {
                VisitRealPixelType(ElementType(type), [&](auto tag) {
                    using T = typename decltype(tag)::Value;
                    auto* p = reinterpret_cast<T*>(storage.data());
                    for (LONG i = 0; i < count; ++i)
                        p[i] = static_cast<T>(values[i]);
                    return S_OK;
                });
            };
            // One 64-bit word per pixel gives room and alignment for any element type, which the
            // typed pointers in fill need.
            std::vector<std::uint64_t> nStorage(count), rStorage(count), outStorage(count);
            fill(nStorage, n, input);
            fill(rStorage, r, input);
            // The marker 3 cannot be an NDVI of these non-negative inputs, which lies between -1
            // and 1, so neither a written invalid pixel nor a skipped valid one goes unnoticed.
            fill(outStorage, std::vector<double>(count, 3), output);
            IndexBlock block;
            block.outputType = output;
            block.inputType = input;
            block.out[0] = outStorage.data();
            block.in[0] = nStorage.data();
            block.in[1] = rStorage.data();
            block.mask = mask;
            block.count = count;
            ASSERT_EQ(S_OK, bandmath::ComputeTwoBandIndex(1, {}, block)) << output << " " << input;
            VisitRealPixelType(ElementType(output), [&](auto tag) {
                using T = typename decltype(tag)::Value;
                const auto* p = reinterpret_cast<const T*>(outStorage.data());
                for (LONG i = 0; i < count; ++i) {
                    const double v = n[i] + r[i] == 0 ? 0 : (n[i] - r[i]) / (n[i] + r[i]);
                    // Integer outputs round half up. The others pass through T, because a float
                    // output has to be compared with the value narrowed to float.
                    const double expected =
                        !valid(i) ? 3 : (std::is_integral_v<T> ? std::floor(v + 0.5) : static_cast<double>(static_cast<T>(v)));
                    // A result of -1 is expected as the largest value of an unsigned type: -1 +
                    // 255 + 1 = 255 in 8 bits.
                    const double wrapped = expected < 0 && std::is_unsigned_v<T>
                                               ? expected + static_cast<double>(std::numeric_limits<T>::max()) + 1
                                               : expected;
                    EXPECT_EQ(wrapped, static_cast<double>(p[i])) << "pixel " << i << ", " << output << " " << input;
                }
                return S_OK;
            });
        }
    }
}

// One float result of an expression and the value it must become in the output type.
struct StoreCase {
    std::string sentence;
    float result;
    rstPixelType output;
    double expected;
};

class ExpressionStore : public testing::TestWithParam<StoreCase> {};

TEST_P(ExpressionStore, ConvertsTheFloatResult)
{
    const StoreCase& c = GetParam();
    // A 64-bit word is wide and aligned enough for each output type in the rows; the value is read
    // back from its first bytes.
    std::uint64_t storage = 0;
    const BYTE mask = 0x80;
    ASSERT_EQ(S_OK, BandExpression::Store(&c.result, c.output, &storage, &mask, 1));
    double stored = 0;
    VisitRealPixelType(ElementType(c.output), [&](auto tag) {
        using T = typename decltype(tag)::Value;
        T value;
        std::memcpy(&value, &storage, sizeof(T));
        stored = static_cast<double>(value);
        return S_OK;
    });
    EXPECT_EQ(c.expected, stored);
}

// Both integer kinds add 0.5, then unsigned outputs cut toward zero and wrap while signed ones
// floor. So -1.6 becomes -1.1, stored as 255 in unsigned 8 bits but as -2 in signed 16. 300 wraps
// to 300 - 256 = 44, and 65636 to 65636 - 65536 = 100. The double output keeps the float's own
// rounding error, so it equals 0.1f and not 0.1.
INSTANTIATE_TEST_SUITE_P(
    Rules, ExpressionStore,
    testing::Values(StoreCase{"Unsigned8Of300Wraps44", 300.0f, PT_UCHAR, 44},
                    StoreCase{"Unsigned8OfMinus06Is0", -0.6f, PT_UCHAR, 0},
                    StoreCase{"Unsigned8OfMinus16Is255", -1.6f, PT_UCHAR, 255},
                    StoreCase{"Unsigned8OfNaNIs0", NAN, PT_UCHAR, 0},
                    StoreCase{"Unsigned16OfPowerPlus100Is100", 65636.0f, PT_USHORT, 100},
                    StoreCase{"Signed16OfMinus16FloorsToMinus2", -1.6f, PT_SHORT, -2},
                    StoreCase{"Signed16Of25Is3", 2.5f, PT_SHORT, 3},
                    StoreCase{"Signed16OfNaNIsLowest", NAN, PT_SHORT, -32768},
                    StoreCase{"DoubleWidensTheFloat", 0.1f, PT_DOUBLE, static_cast<double>(0.1f)}),
    [](const testing::TestParamInfo<StoreCase>& info) { return info.param.sentence; });

TEST(ExpressionStoreTypes, SignedEightAnd32BitOutputsAreRefused)
{
    const float result = 1;
    // The 9 must survive every refusal, which the last line checks.
    std::uint64_t storage = 9;
    const BYTE mask = 0x80;
    for (rstPixelType type : {PT_CHAR, PT_ULONG, PT_LONG, PT_COMPLEX, PT_UNKNOWN})
        EXPECT_EQ(E_NOTIMPL, BandExpression::Store(&result, type, &storage, &mask, 1)) << type;
    EXPECT_EQ(9u, storage);
}

// An expression over bands B1 and B2 and its result for three pixels.
struct EvaluationCase {
    std::string sentence;
    const wchar_t* expression;
    std::vector<float> expected;
};

class ExpressionEvaluation : public testing::TestWithParam<EvaluationCase> {};

TEST_P(ExpressionEvaluation, AnswersTheResultPlaneAndLeavesThePoolEmpty)
{
    const EvaluationCase& c = GetParam();
    // The 0 in the third pixel of B1 is there for the division by zero.
    const std::vector<float> b1 = {1, 2, 0}, b2 = {4, 8, 2};
    BandExpression expression;
    ASSERT_EQ(S_OK, BandExpression::Compile(c.expression, 2, &expression));
    std::vector<const float*> planes;
    // Bands() gives zero-based indexes, so B2 is 1. The planes must be handed over in the order of
    // that list, which need not be the order of the raster's bands.
    for (LONG band : expression.Bands())
        planes.push_back(band == 0 ? b1.data() : b2.data());
    BandExpression::WorkArrayPool pool;
    // The result comes back as a bare pointer, so the planes, the pool and this array all have to
    // stay alive until the values are compared.
    std::vector<float> resultArray;
    const float* result = expression.EvaluateExpression(planes, 3, &pool, &resultArray);
    EXPECT_EQ(c.expected, std::vector<float>(result, result + 3));
    // The pool starts empty and has to end so: no work array may be left in it after a pass.
    EXPECT_TRUE(pool.empty());
}

// For the first pixel, with B1 = 1 and B2 = 4, the third row is -(1 - 4) * 2 + 1 / 4 = 6.25 and
// the fourth (1 + 1) * (4 - 2) - 6 = -2. In the third pixel B2 / B1 is 2 / 0, which yields 0 and
// not infinity.
INSTANTIATE_TEST_SUITE_P(
    Programs, ExpressionEvaluation,
    testing::Values(EvaluationCase{"ABandAloneIsItsPlane", L"B2", {4, 8, 2}},
                    EvaluationCase{"DivisionByZeroGivesZero", L"B2 / B1", {4, 4, 0}},
                    EvaluationCase{"NegationAndArraysReusedInOneProgram", L"-(B1 - B2) * 2 + B1 / B2", {6.25f, 12.25f, 4}},
                    EvaluationCase{"NumbersFoldBeforeThePass", L"(B1 + 1) * (B2 - 2) - 3 * 2", {-2, 12, -6}}),
    [](const testing::TestParamInfo<EvaluationCase>& info) { return info.param.sentence; });

}  // namespace
