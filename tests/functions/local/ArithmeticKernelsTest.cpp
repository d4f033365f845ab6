// The arithmetic kernels against a plain per-pixel reference: every operation for every pair of
// output and working element types over a band whose mask mixes all-valid runs, invalid bytes,
// partial bytes and a tail; then the rules worth reading one by one.
#include "functions/local/ArithmeticKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Used as working types; the output loop of the first test adds PT_U4, which appears there as an
// output alone.
constexpr rstPixelType c_elementTypes[] = {PT_UCHAR, PT_CHAR, PT_USHORT, PT_SHORT,
                                           PT_ULONG, PT_LONG, PT_FLOAT,  PT_DOUBLE};

// One pixel value of a type, kept as a double (every element type converts exactly).
struct Cell {
    // Compared with the kernel's result when valid is true; for an invalid pixel the tests look
    // for the element's earlier content instead.
    double value = 0;
    bool valid = true;
};

double Low(rstPixelType type)
{
    double low = 0, high = 0;
    QueryMinMax(type, &low, &high);
    return low;
}

double High(rstPixelType type)
{
    double low = 0, high = 0;
    QueryMinMax(type, &low, &high);
    return high;
}

// Relies on the enumeration placing the integer types, PT_U4 included, at or before PT_LONG and
// the floating types after it.
bool IsIntegerType(rstPixelType type) { return type <= PT_LONG; }

// The stored bits of r in an integer type of the output's width and signedness.
double Wrap(std::int64_t r, rstPixelType type)
{
    // PT_U4 falls into the 8-bit group, so a remainder into a 4-bit output is expected to wrap at
    // 256, not at 16.
    const int bits = type <= PT_CHAR ? 8 : type <= PT_SHORT ? 16 : 32;
    const bool isSigned = Low(type) < 0;
    const std::uint64_t modulus = std::uint64_t{1} << bits;
    // Conversion to unsigned is modulo 2^64, so masking a negative value yields its two's
    // complement bits: -1 in 8 bits gives 255.
    std::uint64_t low = static_cast<std::uint64_t>(r) & (modulus - 1);
    // The upper half of the range stands for negative values: in a signed 8-bit output 200 becomes
    // 200 - 256 = -56.
    if (isSigned && low >= modulus / 2)
        return static_cast<double>(static_cast<std::int64_t>(low) - static_cast<std::int64_t>(modulus));
    return static_cast<double>(low);
}

// What the output pixel should hold, written straight from the rules.
Cell Reference(LONG op, double a, double b, rstPixelType working, rstPixelType output)
{
    // The remainder returns from its own branch, so it wraps into an integer output, while the
    // other operations share the clamping and rounding at the end.
    const bool integerOut = IsIntegerType(output);
    if (op == 6) {
        auto toInt = [](double v, std::int64_t* out) {
            // The open bounds admit whatever truncates into a signed 32-bit value, such as
            // 2147483647.9. The condition is negated as a whole so that NaN, which fails both
            // comparisons, is rejected too.
            if (!(v > -2147483649.0 && v < 2147483648.0))
                return false;
            *out = static_cast<std::int64_t>(std::trunc(v));
            return true;
        };
        std::int64_t x = 0, y = 0;
        // An operand of 4294967295 is therefore taken as -1, and its remainder by 2 is -1 rather
        // than 1.
        if (working == PT_ULONG) {  // 32-bit unsigned operands are read as signed
            a = static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(a)));
            b = static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(b)));
        }
        // Zero is tested after truncation, so a divisor of 0.5 invalidates as well. The last pair
        // needs its own test because the 64-bit remainder below would quietly give 0 for it,
        // whereas the 32-bit quotient overflows.
        if (!toInt(a, &x) || !toInt(b, &y) || y == 0 || (x == INT32_MIN && y == -1))
            return {0, false};
        const std::int64_t r = x % y;
        // The remainder takes the dividend's sign; a float output keeps -1 as it is, while an
        // unsigned 8-bit output stores 255.
        return {integerOut ? Wrap(r, output) : static_cast<double>(r), true};
    }
    // Integer operands exactly (a long double holds any product of two 32-bit values), floats in
    // double.
    const bool exact = IsIntegerType(working);
    // These copies serve operations 1 to 3 on integer working types; the quotient and the power
    // are computed in double for every working type.
    const long double x = a, y = b;
    double v = 0;
    switch (op) {
    case 1: v = exact ? static_cast<double>(x + y) : a + b; break;
    case 2: v = exact ? static_cast<double>(x - y) : a - b; break;
    case 3: v = exact ? static_cast<double>(x * y) : a * b; break;
    case 4:
        // Negative zero compares equal to zero and is caught here. A NaN divisor is not, and goes
        // on to the NaN rule below.
        if (b == 0)
            return {0, false};
        v = a / b;
        break;
    case 5:
        v = std::pow(a, b);
        // A power that is NaN is invalid even in a float output, unlike a NaN sum or product. An
        // infinite power, such as 0 to the -1, passes on and is clamped.
        if (std::isnan(v))
            return {0, false};
        break;
    }
    // This has to come before the clamp: with the argument order used there, std::max and std::min
    // hand a NaN through, and an integer output would then count as valid.
    if (std::isnan(v))
        return {v, !integerOut};
    // Infinities become the bounds here. Clamping before rounding is enough for integer outputs
    // because their bounds are whole: 300 becomes 255, and floor(255.5) is still 255.
    v = std::min(std::max(v, Low(output)), High(output));
    // Halves go up, not away from zero: -3.5 gives floor(-3.0) = -3, and -0.4 gives floor(0.1) =
    // 0.
    if (integerOut)
        v = std::floor(v + 0.5);
    // The expected value must carry the same single rounding as a stored float, since Storage::At
    // widens that float back without change.
    if (output == PT_FLOAT)
        v = static_cast<float>(v);
    return {v, true};
}

template <class F>
void WithElement(rstPixelType type, F&& f)
{
    // Turns the run-time type into a compile-time tag for f. The visitor's callback has to return
    // a status, which is dropped here.
    VisitRealPixelType(type, [&](auto tag) {
        f(tag);
        return S_OK;
    });
}

// A band's storage of one element type, filled from doubles and read back as doubles.
struct Storage {
    rstPixelType type;
    std::vector<unsigned char> bytes;

    Storage(rstPixelType t, const std::vector<double>& values) : type(t), bytes(values.size() * PixelSize(t))
    {
        WithElement(type, [&](auto tag) {
            using T = typename decltype(tag)::Value;
            for (size_t i = 0; i < values.size(); ++i) {
                // The value must be representable in T, because converting an out-of-range double
                // to an integer type is undefined; Values stays between the type's own bounds for
                // that reason.
                const T v = static_cast<T>(values[i]);
                // Copied bytewise because the buffer is plain unsigned char; At reads it back the
                // same way.
                std::memcpy(&bytes[i * sizeof(T)], &v, sizeof(T));
            }
        });
    }
    double At(size_t i) const
    {
        double result = 0;
        WithElement(type, [&](auto tag) {
            using T = typename decltype(tag)::Value;
            T v;
            std::memcpy(&v, &bytes[i * sizeof(T)], sizeof(T));
            result = static_cast<double>(v);
        });
        return result;
    }
};

// Values of a working type, extremes and zeros included; floats also get fractions, signed zero,
// NaN, infinities and values beyond 32 bits.
std::vector<double> Values(rstPixelType type, size_t count, std::mt19937& random)
{
    const double low = Low(type), high = High(type);
    std::vector<double> special = {0, 1, 2, 3, 7, low, high};
    if (low < 0)
        special.insert(special.end(), {-1, -3, -7});
    if (!IsIntegerType(type))
        special.insert(special.end(), {-0.0, 0.5, -2.5, 2.5, 7.9, -7.5, 3e9, std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity()});
    // The ordinary values are kept modest, for instance 0 to 255 for PT_UCHAR and -300 to 70000
    // for PT_LONG, so that results inside the output range occur beside clamped ones.
    std::uniform_real_distribution<double> spread(std::max(low, -300.0), std::min(high, 70000.0));
    std::vector<double> values(count);
    for (double& v : values) {
        // About a quarter of the values come from the special list, so pairs of two special values
        // also turn up.
        v = random() % 4 == 0 ? special[random() % special.size()] : spread(random);
        if (IsIntegerType(type))
            v = std::trunc(v);
        if (type == PT_FLOAT)
            v = static_cast<float>(v);
    }
    return values;
}

// A mask of count pixels: all-valid runs, all-invalid bytes, partial bytes, and a partial tail.
std::vector<BYTE> MixedMask(size_t count, std::mt19937& random)
{
    std::vector<BYTE> mask((count + 7) / 8);
    for (size_t i = 0; i < mask.size(); ++i) {
        // The pattern repeats every 12 bytes: three of 0xFF, three of 0x00, three of 0xFF, three
        // random.
        const unsigned kind = (i / 3) % 4;
        mask[i] = kind == 0 || kind == 2 ? 0xFF : kind == 1 ? 0x00 : static_cast<BYTE>(random());
    }
    return mask;
}

// Pixels run from the high bit down: pixel 10 is bit 0x20 of byte 1.
bool Bit(const std::vector<BYTE>& mask, size_t n) { return (mask[n / 8] & (0x80 >> (n % 8))) != 0; }

// Lets NaN match NaN, which == would not. It also takes 0 and -0 as equal, so a test that cares
// about the sign must compare it separately.
bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

TEST(ArithmeticKernels, EveryOperationAndTypePairMatchesThePerPixelReference)
{
    // 25 whole mask bytes and a tail of three pixels.
    constexpr size_t count = 203;
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(6);
    const double sentinel = 42;
    for (rstPixelType working : c_elementTypes) {
        for (rstPixelType output :
             {PT_U4, PT_UCHAR, PT_CHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG, PT_FLOAT, PT_DOUBLE}) {
            for (LONG op = 1; op <= 6; ++op) {
                const std::vector<double> a = Values(working, count, random), b = Values(working, count, random);
                const std::vector<BYTE> entry = MixedMask(count, random);
                Storage first(working, a), second(working, b);
                Storage out(output, std::vector<double>(count, sentinel));
                // ComputeBand updates the mask in place, so entry keeps the original for deciding
                // below which pixels were valid beforehand.
                std::vector<BYTE> mask = entry;
                arithmetic::Band band;
                band.operation = op;
                band.outputType = output;
                band.rangeType = output;
                band.workingType = working;
                band.out = out.bytes.data();
                band.first = first.bytes.data();
                band.second = second.bytes.data();
                band.mask = mask.data();
                band.count = count;
                ASSERT_EQ(S_OK, arithmetic::ComputeBand(band));
                for (size_t n = 0; n < count; ++n) {
                    // The operands are read back from storage, so the reference sees exactly what
                    // the kernel saw. A pixel that was invalid on entry must stay invalid.
                    const Cell expected = entry[n / 8] & (0x80 >> (n % 8))
                                              ? Reference(op, first.At(n), second.At(n), working, output)
                                              : Cell{sentinel, false};
                    const std::string where = "op " + std::to_string(op) + " working " + std::to_string(working) +
                                              " output " + std::to_string(output) + " pixel " + std::to_string(n) +
                                              " a " + std::to_string(first.At(n)) + " b " +
                                              std::to_string(second.At(n));
                    ASSERT_EQ(expected.valid, Bit(mask, n)) << where;
                    // Covers both kinds of invalid pixel, those masked on entry and those the
                    // operation invalidated: either way the sentinel must survive in the element.
                    ASSERT_TRUE(SameValue(expected.valid ? expected.value : sentinel, out.At(n)))
                        << where << " got " << out.At(n) << " expected " << expected.value;
                }
            }
        }
    }
}

// Float inputs into a float output: the sum, difference and product of floats of every magnitude
// (subnormals, halfway cases, sums beyond the float range) as if computed in double and rounded
// once.
TEST(ArithmeticKernels, FloatArithmeticEqualsTheDoubleResultRoundedToFloat)
{
    // 512 whole mask bytes and a tail of three pixels.
    constexpr size_t count = 4099;
    std::mt19937 random(11);
    std::vector<double> a(count), b(count);
    for (size_t n = 0; n < count; ++n) {
        // Every third pair shares its bits. In the others, y differs from x in at most the two
        // lowest exponent bits and the six lowest mantissa bits, so magnitudes stay close and sums
        // or differences cancel heavily.
        const std::uint32_t bits = random(), near = n % 3 == 0 ? bits : bits ^ (random() % 4 << 23 | random() % 64);
        float x, y;
        std::memcpy(&x, &bits, sizeof x);
        std::memcpy(&y, &near, sizeof y);
        a[n] = x;
        // Alternating the sign gives both additions and cancellations: at n = 6 the operands are x
        // and -x, so finite values sum to exactly zero.
        b[n] = n % 2 ? y : -y;
    }
    for (LONG op = 1; op <= 3; ++op) {
        Storage first(PT_FLOAT, a), second(PT_FLOAT, b), out(PT_FLOAT, std::vector<double>(count, 0));
        std::vector<BYTE> mask((count + 7) / 8, 0xFF);
        // The initializers follow Band's member order: operation, output type, range type, working
        // type, the three buffers, mask, count. The types share one enumeration, so a swapped pair
        // would still compile.
        arithmetic::Band band{op,          PT_FLOAT, PT_FLOAT, PT_FLOAT, out.bytes.data(), first.bytes.data(), second.bytes.data(),
                              mask.data(), count};
        ASSERT_EQ(S_OK, arithmetic::ComputeBand(band));
        for (size_t n = 0; n < count; ++n) {
            // Reference clamps too, so a sum beyond the float range is expected as the type's high
            // bound, not as infinity.
            const Cell expected = Reference(op, a[n], b[n], PT_FLOAT, PT_FLOAT);
            ASSERT_TRUE(Bit(mask, n));
            // A NaN's sign is whichever operand the processor took it from.
            const bool sameSign = std::isnan(expected.value) || std::signbit(expected.value) == std::signbit(out.At(n));
            ASSERT_TRUE(SameValue(expected.value, out.At(n)) && sameSign)
                << "op " << op << " a " << a[n] << " b " << b[n] << " got " << out.At(n) << " expected "
                << expected.value;
        }
    }
}

namespace {

struct Case {
    const char* rule;
    LONG op;
    rstPixelType working;
    rstPixelType output;
    double a;
    double b;
    std::optional<double> expected;  // none: the pixel becomes invalid
    rstPixelType functionType = PT_UNKNOWN;  // the function's output type where it is not the block's
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Case's namespace;
// failures then print the rule's text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.rule; }

constexpr std::nullopt_t c_invalid = std::nullopt;

class ArithmeticKernelRule : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(ArithmeticKernelRule, GivesTheValueOrInvalidPixel)
{
    const Case& c = GetParam();
    // The braces make one-element vectors: {99} is a single element of value 99, not 99 elements.
    Storage first(c.working, {c.a}), second(c.working, {c.b}), out(c.output, {99});
    BYTE mask = 0x80;
    // The range type can differ from the stored type. With PT_UCHAR as the function's type and a
    // PT_FLOAT block, 200 + 100 = 300 must be stored as 255.
    const rstPixelType range = c.functionType == PT_UNKNOWN ? c.output : c.functionType;
    arithmetic::Band band{c.op,  c.output, range, c.working, out.bytes.data(), first.bytes.data(), second.bytes.data(),
                          &mask, 1};
    ASSERT_EQ(S_OK, arithmetic::ComputeBand(band));
    if (!c.expected) {
        EXPECT_EQ(0, mask);
        EXPECT_EQ(99, out.At(0)) << "an invalid pixel keeps its element";
    } else {
        EXPECT_EQ(0x80, mask);
        EXPECT_TRUE(SameValue(*c.expected, out.At(0))) << out.At(0);
    }
}

// Each row gives rule, operation, working type, output type, both operands and the expected value,
// with the function's type last where it differs. The wrapping rows trace as 300 % 1000 = 300,
// then 300 - 256 = 44. Test names come from the row index, so inserting a row renames those after
// it.
INSTANTIATE_TEST_SUITE_P(
    Rules, ArithmeticKernelRule,
    testing::Values(Case{"a sum beyond 8 bits fits the widened type", 1, PT_USHORT, PT_USHORT, 200, 100, 300},
                    Case{"a difference of unsigned inputs is signed", 2, PT_SHORT, PT_SHORT, 3, 5, -2},
                    Case{"a quotient rounds half up: 7 / 2", 4, PT_UCHAR, PT_UCHAR, 7, 2, 4},
                    Case{"a quotient rounds half up: 5 / 2", 4, PT_UCHAR, PT_UCHAR, 5, 2, 3},
                    Case{"a quotient below one half rounds down", 4, PT_UCHAR, PT_UCHAR, 1, 3, 0},
                    Case{"a negative half rounds up: -7 / 2", 4, PT_SHORT, PT_SHORT, -7, 2, -3},
                    Case{"a zero divisor invalidates", 4, PT_UCHAR, PT_UCHAR, 5, 0, c_invalid},
                    Case{"a negative zero divisor invalidates", 4, PT_DOUBLE, PT_DOUBLE, 5, -0.0, c_invalid},
                    Case{"a float output keeps the fraction", 4, PT_UCHAR, PT_FLOAT, 7, 2, 3.5},
                    Case{"a power in 32-bit", 5, PT_LONG, PT_LONG, 2, 10, 1024},
                    Case{"zero to the zero is one", 5, PT_LONG, PT_LONG, 0, 0, 1},
                    Case{"a negative base with a fractional exponent has no power", 5, PT_DOUBLE, PT_DOUBLE, -8, 0.5,
                         c_invalid},
                    Case{"an infinite power takes the high bound", 5, PT_DOUBLE, PT_DOUBLE, 0, -1,
                         std::numeric_limits<double>::max()},
                    Case{"a remainder has the dividend's sign", 6, PT_SHORT, PT_SHORT, -7, 3, -1},
                    Case{"a negative divisor leaves a positive remainder", 6, PT_SHORT, PT_SHORT, 7, -3, 1},
                    Case{"a remainder by zero invalidates", 6, PT_SHORT, PT_SHORT, 7, 0, c_invalid},
                    Case{"float operands truncate before the remainder", 6, PT_DOUBLE, PT_DOUBLE, 7.9, 2.5, 1},
                    Case{"a negative float dividend truncates toward zero", 6, PT_DOUBLE, PT_DOUBLE, -7.5, 2, -1},
                    Case{"a divisor truncating to zero invalidates", 6, PT_DOUBLE, PT_DOUBLE, 5.0, 0.5, c_invalid},
                    Case{"a remainder wraps into a narrow output", 6, PT_DOUBLE, PT_UCHAR, 300, 1000, 44},
                    Case{"a negative remainder wraps into an unsigned output", 6, PT_DOUBLE, PT_UCHAR, -1, 2, 255},
                    Case{"a float beyond 32 bits has no remainder", 6, PT_DOUBLE, PT_LONG, 3e9, 7, c_invalid},
                    Case{"the lowest 32-bit value by -1 has no remainder", 6, PT_LONG, PT_LONG, -2147483648.0, -1,
                         c_invalid},
                    Case{"a NaN operand stays valid in a float output", 1, PT_DOUBLE, PT_DOUBLE,
                         std::numeric_limits<double>::quiet_NaN(), 1, std::numeric_limits<double>::quiet_NaN()},
                    Case{"a NaN has no integer value", 1, PT_DOUBLE, PT_UCHAR, std::numeric_limits<double>::quiet_NaN(),
                         1, c_invalid},
                    Case{"a product clamps to the output's high bound", 3, PT_LONG, PT_UCHAR, 20, 20, 255},
                    Case{"a product clamps to the output's low bound", 3, PT_LONG, PT_UCHAR, -3, 4, 0},
                    Case{"a product within range is exact", 3, PT_LONG, PT_UCHAR, 5, 5, 25},
                    Case{"a float sum rounds half up into an integer output", 1, PT_DOUBLE, PT_UCHAR, 1.5, 1.0, 3},
                    Case{"a small negative float sum rounds to zero", 1, PT_DOUBLE, PT_UCHAR, -0.4, 0, 0},
                    Case{"a float sum clamps into an integer output", 1, PT_DOUBLE, PT_UCHAR, 300, 0, 255},
                    Case{"a product of unsigned 16-bit values does not wrap", 3, PT_USHORT, PT_ULONG, 65535, 65535,
                         4294836225.0},
                    Case{"a 32-bit unsigned sum does not wrap", 1, PT_ULONG, PT_DOUBLE, 4294967295.0, 1, 4294967296.0},
                    Case{"a 4-bit output clamps to 15", 1, PT_UCHAR, PT_U4, 10, 10, 15},
                    Case{"a wider block clamps to the function's type", 1, PT_USHORT, PT_FLOAT, 200, 100, 255,
                         PT_UCHAR},
                    Case{"a narrower block holds its own range", 3, PT_LONG, PT_UCHAR, 20, 20, 255, PT_FLOAT}),
    [](const testing::TestParamInfo<Case>& info) { return "Rule" + std::to_string(info.index); });

TEST(ArithmeticKernels, UnknownOperationsAndTypesTouchNothing)
{
    std::vector<double> values = {1, 2, 3};
    // The buffers hold shorts whatever types a refusal names, so ComputeBand has to refuse before
    // it reads or writes elements: three complex values would not fit in these six bytes.
    Storage first(PT_SHORT, values), second(PT_SHORT, values), out(PT_SHORT, {9, 9, 9});
    struct Refusal {
        LONG op;
        rstPixelType working;
        rstPixelType output;
    };
    // Operations 0 and 7 sit just outside the valid 1 to 6; the other rows pair a valid operation
    // with one unsupported type, as working or as output type.
    for (const Refusal& r : {Refusal{0, PT_SHORT, PT_SHORT}, Refusal{7, PT_SHORT, PT_SHORT},
                             Refusal{1, PT_COMPLEX, PT_SHORT}, Refusal{1, PT_SHORT, PT_COMPLEX},
                             Refusal{1, PT_UNKNOWN, PT_SHORT}}) {
        // The three pixels start out valid, so a kernel that cleared any of them before refusing
        // would show.
        BYTE mask = 0xE0;
        arithmetic::Band band{r.op,  r.output, r.output, r.working, out.bytes.data(), first.bytes.data(), second.bytes.data(),
                              &mask, 3};
        EXPECT_EQ(E_NOTIMPL, arithmetic::ComputeBand(band)) << r.op << " " << r.working << " " << r.output;
        EXPECT_EQ(0xE0, mask);
        EXPECT_EQ(9, out.At(0));
    }
}
