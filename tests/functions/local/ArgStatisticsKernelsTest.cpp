// The arg-statistics kernels: single pixels whose answers are known by hand, then whole blocks of
// every input and output type against a per-pixel reference written out plainly here.
#include "functions/local/ArgStatisticsKernels.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Planes of one input type, filled from doubles (StorePixel's rule, NaN kept for float types).
struct Planes {
    rstPixelType type;
    // One byte buffer per plane, with pointers holding their addresses. Copying the struct would
    // leave the copy's pointers at the original's buffers, so it is passed by reference.
    std::vector<std::vector<std::uint8_t>> storage;
    std::vector<const void*> pointers;

    Planes(rstPixelType pixelType, const std::vector<std::vector<double>>& values) : type(pixelType)
    {
        for (const auto& plane : values) {
            // Eight bytes are reserved per value whatever the type, enough for a double. Narrower
            // types lie packed at the front and leave the tail unused.
            std::vector<std::uint8_t> bytes(plane.size() * sizeof(double));
            VisitRealPixelType(type, [&](auto tag) {
                auto* out = reinterpret_cast<typename decltype(tag)::Value*>(bytes.data());
                for (size_t i = 0; i < plane.size(); ++i)
                    out[i] = StorePixel<decltype(tag)>(plane[i]);
                return S_OK;
            });
            storage.push_back(std::move(bytes));
        }
        for (const auto& bytes : storage)
            pointers.push_back(bytes.data());
    }

    // Answers the value as the type stored it, not the double it was made from: 0.1 in a PT_FLOAT
    // plane reads back as about 0.1000000015. A reference fed from here sees the numbers the
    // kernel sees.
    double At(LONG plane, LONG pixel) const
    {
        double value = 0;
        VisitRealPixelType(type, [&](auto tag) {
            value = reinterpret_cast<const typename decltype(tag)::Value*>(storage[plane].data())[pixel];
            return S_OK;
        });
        return value;
    }
};

// The output of a block: count values of type, read back as doubles.
struct Output {
    rstPixelType type;
    // Starts as 0xAB throughout, so a pixel the kernel skips reads 171 in an unsigned 8-bit output
    // rather than a plausible 0.
    std::vector<std::uint8_t> bytes;
    // Holds the input validity before the call and the output validity after it.
    std::vector<BYTE> mask;

    Output(rstPixelType pixelType, LONG count, std::vector<BYTE> validity)
        : type(pixelType), bytes(static_cast<size_t>(count) * sizeof(double), 0xAB), mask(std::move(validity))
    {
    }
    double At(LONG pixel) const
    {
        double value = 0;
        VisitRealPixelType(type, [&](auto tag) {
            value = reinterpret_cast<const typename decltype(tag)::Value*>(bytes.data())[pixel];
            return S_OK;
        });
        return value;
    }
    // The highest bit of a byte belongs to its first pixel: pixel 0 is tested with 0x80 in byte 0,
    // pixel 9 with 0x40 in byte 1.
    bool Valid(LONG pixel) const { return (mask[pixel / 8] & (0x80 >> (pixel % 8))) != 0; }
};

HRESULT Compute(const argstatistics::Parameters& parameters, const Planes& planes, Output& output, LONG count)
{
    // The block borrows the buffers of planes and output, so both must outlive the call. The input
    // type is not part of the block; it travels in parameters and has to agree with the type
    // planes was filled with, unless the call is meant to be refused.
    argstatistics::Block block;
    block.planes = planes.pointers;
    block.outputType = output.type;
    block.out = output.bytes.data();
    block.mask = output.mask.data();
    block.count = count;
    return argstatistics::Compute(parameters, block);
}

struct PixelCase {
    const char* what;
    LONG statistic;
    rstPixelType input;
    std::vector<double> values;  // one per plane
    double expected;
    bool valid = true;
    // No case has a hundred planes, so this default cannot be mistaken for a plane number when a
    // tie writes it.
    LONG undefinedClass = 100;
    double minValue = 0.0;
    double maxValue = 0.0;
    rstPixelType output = PT_SHORT;
};

// One valid pixel over planes of single values.
class ArgStatisticsPixel : public testing::TestWithParam<PixelCase> {};

std::vector<std::vector<double>> OnePixelPlanes(const std::vector<double>& values)
{
    std::vector<std::vector<double>> planes;
    for (double v : values)
        planes.push_back({v});
    return planes;
}

}  // namespace

TEST_P(ArgStatisticsPixel, AnswersTheExpectedPlaneOrRun)
{
    const PixelCase& c = GetParam();
    argstatistics::Parameters parameters{c.statistic, c.input, c.minValue, c.maxValue, c.undefinedClass};
    Planes planes(c.input, OnePixelPlanes(c.values));
    Output output(c.output, 1, {0x80});
    ASSERT_EQ(S_OK, Compute(parameters, planes, output, 1));
    // The value is compared for a NoData answer too, since the kernel has to leave 0 under the
    // cleared bit.
    EXPECT_EQ(c.expected, output.At(0));
    EXPECT_EQ(c.valid, output.Valid(0));
}

// Statistics 0 to 3 are argmax, argmin, argmedian and duration. Worked through: 300 is 256 + 44,
// so 8 bits keep 44. For {10, 40, 20, 30} the sorted order is planes 0, 2, 3, 1, and position 4 /
// 2 = 2 is plane 3. The range -2.7 to 3.9 holds -2, 0 and 3, a run of 3. As a float 0.3 lies
// slightly above the double 0.3, so a bound left in double would cut that run to 1. Test names
// come from the index, so inserting a case renames those after it.
INSTANTIATE_TEST_SUITE_P(
    HandChecked, ArgStatisticsPixel,
    testing::Values(
        PixelCase{"argmax of 3 9 4 is plane 1", 0, PT_UCHAR, {3, 9, 4}, 1},
        PixelCase{"argmax tie at the maximum writes UndefinedClass", 0, PT_UCHAR, {9, 9, 4}, 100},
        PixelCase{"argmax tie apart writes UndefinedClass", 0, PT_UCHAR, {9, 4, 9}, 100},
        PixelCase{"a later larger value clears a tie", 0, PT_UCHAR, {9, 9, 12}, 2},
        PixelCase{"argmin tie", 1, PT_SHORT, {3, 1, 1}, 100},
        PixelCase{"argmin of 1 3 0 is plane 2", 1, PT_SHORT, {1, 3, 0}, 2},
        PixelCase{"negative UndefinedClass makes a tie NoData holding 0", 0, PT_LONG, {5, 5}, 0, false, -1},
        PixelCase{"UndefinedClass 300 keeps its low byte in an 8-bit output", 0, PT_UCHAR, {5, 5}, 44, true, 300, 0,
                  0, PT_UCHAR},
        PixelCase{"argmax of one plane", 0, PT_FLOAT, {-4}, 0},
        PixelCase{"argmin of one plane", 1, PT_FLOAT, {-4}, 0},
        PixelCase{"argmedian of one plane", 2, PT_FLOAT, {-4}, 0},
        PixelCase{"duration of one plane in range", 3, PT_UCHAR, {5}, 1, true, 100, 5, 5},
        PixelCase{"duration of one plane out of range", 3, PT_UCHAR, {4}, 0, true, 100, 5, 5},
        PixelCase{"argmedian of 30 10 20 is plane 2", 2, PT_USHORT, {30, 10, 20}, 2},
        PixelCase{"argmedian of an even count takes the upper middle", 2, PT_USHORT, {10, 40, 20, 30}, 3},
        PixelCase{"argmedian sorts NaNs last", 2, PT_DOUBLE, {NaN, 3, 1, 2, NaN}, 1},
        PixelCase{"duration counts the longest run", 3, PT_UCHAR, {1, 5, 5, 0, 5, 5, 5}, 3, true, 100, 5, 5},
        PixelCase{"duration of a run to the end", 3, PT_UCHAR, {5, 5, 5}, 3, true, 100, 5, 5},
        PixelCase{"duration without a value in range", 3, PT_UCHAR, {1, 2}, 0, true, 100, 5, 5},
        PixelCase{"duration on 16-bit planes keeps the whole values -2 .. 3", 3, PT_SHORT, {-3, -2, 0, 3, 4}, 3, true,
                  100, -2.7, 3.9},
        PixelCase{"a fractional lower bound does not take in the value below it", 3, PT_UCHAR, {2, 3, 5}, 2, true,
                  100, 2.5, 5},
        PixelCase{"bounds beyond the type take in the whole type", 3, PT_UCHAR, {0, 255}, 2, true, 100, -10, 300},
        PixelCase{"a range above the type holds no value", 3, PT_UCHAR, {255, 255}, 0, true, 100, 300, 400},
        PixelCase{"a range below the type holds no value", 3, PT_SHORT, {-32768}, 0, true, 100, -1e9, -40000},
        PixelCase{"a NaN bound holds no value", 3, PT_DOUBLE, {1, 2}, 0, true, 100, NaN, 10},
        PixelCase{"float bounds are taken at float precision", 3, PT_FLOAT, {0.1, 0.3}, 2, true, 100, 0.1, 0.3},
        PixelCase{"a NaN ends a run", 3, PT_FLOAT, {1, NaN, 2, 3}, 2, true, 100, 0, 10},
        PixelCase{"a NaN in plane 0 stays the maximum", 0, PT_FLOAT, {NaN, 7}, 0},
        PixelCase{"a later NaN never wins", 0, PT_FLOAT, {7, NaN}, 0},
        PixelCase{"a value after a NaN still wins", 0, PT_DOUBLE, {7, NaN, 8}, 2},
        PixelCase{"signed 8-bit planes compare as signed", 0, PT_CHAR, {-1, -128, 127}, 2},
        PixelCase{"unsigned 32-bit planes compare as unsigned", 1, PT_ULONG, {4294967295.0, 2147483648.0}, 1},
        PixelCase{"a float output holds the plane number", 0, PT_UCHAR, {1, 2, 3}, 2, true, 100, 0, 0, PT_DOUBLE}),
    [](const testing::TestParamInfo<PixelCase>& info) { return "case" + std::to_string(info.index); });

TEST(ArgStatisticsKernels, AStatisticOutsideTheFourWritesNothing)
{
    // The values just outside 0 to 3. The call still answers S_OK, unlike a type without a kernel.
    for (LONG statistic : {4, -1}) {
        Planes planes(PT_UCHAR, {{1, 2}, {3, 0}});
        // Pixel 0 is invalid and pixel 1 valid, so a mask that was cleared or filled as a whole
        // would show.
        Output output(PT_UCHAR, 2, {0x40});
        const std::vector<std::uint8_t> before = output.bytes;
        EXPECT_EQ(S_OK, Compute({statistic, PT_UCHAR, 0, 0, 100}, planes, output, 2));
        EXPECT_EQ(before, output.bytes);
        EXPECT_EQ(0x40, output.mask[0]);
    }
}

TEST(ArgStatisticsKernels, TypesWithoutAKernelAnswerNotImplementedAndWriteNothing)
{
    Planes planes(PT_UCHAR, {{1}});
    struct {
        rstPixelType input;
        rstPixelType output;
    } cases[] = {{PT_COMPLEX, PT_UCHAR}, {PT_UNKNOWN, PT_UCHAR}, {PT_UCHAR, PT_COMPLEX}, {PT_UCHAR, PT_UNKNOWN}};
    for (const auto& c : cases) {
        // The buffer is sized without regard to the type, and At is not called, so an output of a
        // type that cannot be visited can still be compared byte by byte.
        Output output(c.output, 1, {0x80});
        const std::vector<std::uint8_t> before = output.bytes;
        EXPECT_EQ(E_NOTIMPL, Compute({0, c.input, 0, 0, 100}, planes, output, 1));
        EXPECT_EQ(before, output.bytes);
    }
}

TEST(ArgStatisticsKernels, WithoutPlanesNoPlaneIsAnswered)
{
    // With no plane to name, argmax and argmin answer as for a tie: 100 is written, while -1 gives
    // NoData holding 0. The median has no middle plane and is NoData; the duration is a valid run
    // of length 0.
    struct {
        LONG statistic;
        LONG undefinedClass;
        double expected;
        bool valid;
    } cases[] = {{0, 100, 100, true}, {1, -1, 0, false}, {2, 100, 0, false}, {3, 100, 0, true}};
    for (const auto& c : cases) {
        Planes planes(PT_UCHAR, {});
        Output output(PT_SHORT, 1, {0x80});
        EXPECT_EQ(S_OK, Compute({c.statistic, PT_UCHAR, 0, 10, c.undefinedClass}, planes, output, 1));
        EXPECT_EQ(c.expected, output.At(0)) << c.statistic;
        EXPECT_EQ(c.valid, output.Valid(0)) << c.statistic;
    }
}

// ---- whole blocks against a plain per-pixel reference -------------------------------------------

namespace {

struct Expected {
    double value;
    bool valid;
};

// The statistic of one valid pixel as the rules read, pixel by pixel. For the median, the value
// the answered plane must hold (which of several equal values is answered is left open).
Expected KernelReference(LONG statistic, const std::vector<double>& v, LONG undefinedClass, double lo, double hi)
{
    const LONG n = static_cast<LONG>(v.size());
    if (statistic <= 1) {
        // Needs at least one plane; the case without planes is tested apart.
        double best = v[0];
        LONG index = 0;
        for (LONG j = 1; j < n; ++j) {
            // A strictly better value takes over and clears a tie: {9, 9, 12} sets index to -1 at
            // plane 1 and to 2 at plane 2. Comparisons with NaN are false, so a NaN in plane 0
            // stays and a later one changes nothing.
            if (statistic == 0 ? v[j] > best : v[j] < best) {
                best = v[j];
                index = j;
            } else if (v[j] == best) {
                index = -1;
            }
        }
        if (index >= 0)
            return {static_cast<double>(index), true};
        return undefinedClass >= 0 ? Expected{static_cast<double>(undefinedClass), true} : Expected{0, false};
    }
    if (statistic == 2) {
        // NaNs sort after every number.
        std::vector<double> sorted;
        // NaNs are left out because std::sort needs a strict weak ordering, which < does not give
        // with NaN present.
        for (double x : v)
            if (!std::isnan(x))
                sorted.push_back(x);
        std::sort(sorted.begin(), sorted.end());
        // The middle is taken over n with the NaNs counted. With 7 planes of which 4 are NaN,
        // position 3 lies past the 3 sorted numbers, so the answer is a NaN plane.
        const size_t middle = static_cast<size_t>(n / 2);
        return {middle < sorted.size() ? sorted[middle] : NaN, true};
    }
    LONG run = 0, longest = 0;
    for (double x : v) {
        // A value outside the range, or a NaN, which fails both comparisons, sets the run back to
        // 0. {1, 5, 5, 0, 5, 5, 5} with bounds 5 and 5 counts 0, 1, 2, 0, 1, 2, 3.
        run = lo <= x && x <= hi ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return {static_cast<double>(longest), true};
}

struct BlockCase {
    rstPixelType input;
    rstPixelType output;
    LONG statistic;
};

std::vector<BlockCase> EveryTypeAndStatistic()
{
    std::vector<BlockCase> cases;
    // 9 input types, 8 output types and 4 statistics make 288 cases; PT_U4 appears as an input
    // only.
    for (rstPixelType input : {PT_U4, PT_UCHAR, PT_CHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG, PT_FLOAT, PT_DOUBLE})
        for (rstPixelType output : {PT_UCHAR, PT_CHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG, PT_FLOAT, PT_DOUBLE})
            for (LONG statistic = 0; statistic < 4; ++statistic)
                cases.push_back({input, output, statistic});
    return cases;
}

class ArgStatisticsBlock : public testing::TestWithParam<BlockCase> {
protected:
    // Returns void so that ASSERT macros can be used inside. A fatal failure ends the check for
    // one plane count, and the loop goes on to the next.
    static void CheckBlock(const BlockCase& c, LONG n);
};

}  // namespace

// 7 and 40 planes (few and many) of few distinct values (many ties), NaNs on float planes, a
// random mask, and a pixel count that ends inside a chunk and inside a mask byte.
TEST_P(ArgStatisticsBlock, EveryPixelEqualsTheReference)
{
    for (LONG n : {7, 40})
        CheckBlock(GetParam(), n);
}

void ArgStatisticsBlock::CheckBlock(const BlockCase& c, LONG n)
{
    SCOPED_TRACE(std::to_string(n) + " planes");
    // 2500 is 312 * 8 + 4, so half of the last mask byte is used.
    constexpr LONG count = 2500;
    const bool isFloat = c.input == PT_FLOAT || c.input == PT_DOUBLE;
    const bool isSigned = c.input == PT_CHAR || c.input == PT_SHORT || c.input == PT_LONG || isFloat;
    std::mt19937 random(static_cast<unsigned>(n * 1000 + c.input * 100 + c.output * 10 + c.statistic));
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<std::vector<double>> values(n, std::vector<double>(count));
    for (auto& plane : values)
        for (double& x : plane) {
            const int k = pick(random);
            // Signed integers run from -3 to 6 and unsigned ones from 0 to 9, which 4 bits still
            // hold. Floats are multiples of 1.25, exact in both widths, with about one NaN in ten.
            x = isFloat && k == 9 ? NaN : (isSigned ? k - 3 : k) * (isFloat ? 1.25 : 1.0);
        }
    Planes planes(c.input, values);
    std::vector<BYTE> mask((count + 7) / 8);
    for (BYTE& byte : mask)
        byte = static_cast<BYTE>(random());
    // Output gets its own copy of the mask, because the input validity is needed again below after
    // the kernel has changed that copy.
    Output output(c.output, count, mask);
    // 77 fits every output type, signed 8-bit included; -1 makes argmin ties NoData.
    const LONG undefinedClass = c.statistic == 1 ? -1 : 77;
    // The float bounds are themselves values of the planes, so both ends are tested as inclusive.
    // On integer planes 1.5 to 4.2 means 2 to 4.
    const double minValue = isFloat ? -1.25 : 1.5, maxValue = isFloat ? 2.5 : 4.2;
    ASSERT_EQ(S_OK, Compute({c.statistic, c.input, minValue, maxValue, undefinedClass}, planes, output, count));

    // The range on integer planes: the whole values within it.
    const double lo = isFloat ? minValue : std::ceil(minValue), hi = isFloat ? maxValue : std::floor(maxValue);
    LONG mismatches = 0;
    for (LONG p = 0; p < count; ++p) {
        const bool inputValid = (mask[p / 8] & (0x80 >> (p % 8))) != 0;
        std::vector<double> pixel;
        for (LONG j = 0; j < n; ++j)
            pixel.push_back(planes.At(j, p));
        const Expected expected =
            inputValid ? KernelReference(c.statistic, pixel, undefinedClass, lo, hi) : Expected{0, false};
        bool same = output.Valid(p) == expected.valid;
        if (c.statistic == 2 && expected.valid) {
            const double answered = output.At(p);
            // The range test comes first in the chain, so a wrong answer fails here instead of
            // indexing outside pixel.
            same = same && answered >= 0 && answered < n &&
                   (std::isnan(expected.value) ? std::isnan(pixel[static_cast<size_t>(answered)])
                                               : pixel[static_cast<size_t>(answered)] == expected.value);
        } else {
            same = same && output.At(p) == expected.value;
        }
        // The first three mismatches are described and the rest are just counted, which keeps a
        // broken kernel from printing thousands of lines.
        if (!same && ++mismatches <= 3)
            ADD_FAILURE() << "pixel " << p << ": read " << output.At(p) << " valid " << output.Valid(p)
                          << ", expected " << expected.value << " valid " << expected.valid;
    }
    EXPECT_EQ(0, mismatches);
}

INSTANTIATE_TEST_SUITE_P(EveryTypeAndStatistic, ArgStatisticsBlock, testing::ValuesIn(EveryTypeAndStatistic()),
                         [](const testing::TestParamInfo<BlockCase>& info) {
                             return "in" + std::to_string(info.param.input) + "_out" +
                                    std::to_string(info.param.output) + "_stat" +
                                    std::to_string(info.param.statistic);
                         });
