// The Gaussian kernels and the masked separable blur, whole and around sample points, against a
// direct two-dimensional reference on small planes.
#include "functions/geometry/GaussianBlur.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace gauss_blur;

// Returns the kernel by value so that a test can hand the same weights to the blur and to
// Reference. The kernel starts empty, so ComputeGaussKernel has to size it.
Kernel GaussKernel(double sigma, LONG radius)
{
    Kernel kernel;
    ComputeGaussKernel(sigma, radius, kernel);
    return kernel;
}

TEST(GaussKernel, RadiusReachesTheFivePercentTail)
{
    // Sigma is a quarter of the scale in each row. The radius is the whole part of sigma × sqrt(2
    // ln 20), about 2.448 sigma, where the bell has fallen to 0.05. Sigma 0.40 gives 0.979 and so
    // 0, sigma 0.41 gives 1.004 and so 1, and sigma 2.5 gives 6.12 and so 6.
    const struct {
        double scale, sigma;
        LONG radius;
    } cases[] = {{1.0, 0.25, 0}, {1.6, 0.4, 0}, {1.64, 0.41, 1}, {2, 0.5, 1}, {3, 0.75, 1}, {4, 1.0, 2}, {10, 2.5, 6}};
    for (const auto& c : cases) {
        double sigma = 0;
        LONG radius = -1;
        ComputeGaussKernelParams(c.scale, sigma, radius);
        EXPECT_DOUBLE_EQ(c.sigma, sigma) << c.scale;
        EXPECT_EQ(c.radius, radius) << c.scale;
    }
    double sigma = 0;
    LONG radius = -1;
    // A NaN scale must still write the radius: the -1 set above has to become 0, which means no
    // blur on that axis.
    ComputeGaussKernelParams(NAN, sigma, radius);
    EXPECT_EQ(0, radius);
    EXPECT_EQ(Kernel{1.0}, GaussKernel(0.4, 0));
    const Kernel k = GaussKernel(1.0, 2);
    ASSERT_EQ(5u, k.size());
    // The weights are exp(-d²/(2 sigma²)) at distance d from the centre entry, here index 2, and
    // are not scaled to sum to 1. A blur therefore has to divide by the weights it used.
    EXPECT_DOUBLE_EQ(1.0, k[2]);
    EXPECT_DOUBLE_EQ(std::exp(-0.5), k[1]);
    EXPECT_DOUBLE_EQ(std::exp(-2.0), k[4]);
    EXPECT_EQ(k[0], k[4]);
    // A kernel handed in with entries to spare keeps just its 2r+1.
    Kernel reused(9, 7.0);
    // The vector comparison below also compares lengths, so a leftover 7 past the fifth entry
    // would fail it.
    ComputeGaussKernel(1.0, 2, reused);
    EXPECT_EQ(k, reused);
}

// The separable masked mean written out directly: per column the vertically weighted mean of its
// valid pixels, then the horizontally weighted mean of the columns that have any.
double Reference(const std::vector<double>& v, const std::vector<int>& valid, LONG width, LONG x, LONG y,
                 const Kernel& h, const Kernel& k)
{
    // A kernel holds 2r + 1 weights, so integer division gives the radius back: 5 / 2 is 2.
    const LONG r = LONG(h.size() / 2), s = LONG(k.size() / 2);
    double sum = 0, total = 0;
    for (LONG i = -r; i <= r; ++i) {
        double cs = 0, cw = 0;
        for (LONG j = -s; j <= s; ++j) {
            // There is no bounds check here. The cell asked for must lie at least r columns and s
            // rows inside the plane, which is why ExpectBlurred calls this for computed cells
            // only.
            const size_t n = size_t(y + j) * width + (x + i);
            if (valid[n]) {
                cs += k[j + s] * v[n];
                cw += k[j + s];
            }
        }
        // Each column is divided by its own weight before it is weighted horizontally. A column
        // with one valid pixel therefore counts as much as a full one, which differs from a flat
        // two-dimensional mean as soon as there are holes. A column without valid pixels adds
        // nothing to either sum.
        if (cw > 0) {
            sum += h[i + r] * cs / cw;
            total += h[i + r];
        }
    }
    return sum / total;
}

// Both vectors hold width × height entries row by row, so cell (x, y) is at y * width + x. An
// entry of valid is 1 for a valid pixel and 0 for a hole.
struct MaskedPlane {
    LONG width, height;
    std::vector<double> values;
    std::vector<int> valid;
};

// Values are rounded to whole numbers from -100 to 100, so integer and float blocks hold them
// exactly. A share of about holes of the cells is invalid; with 0.0 every cell is valid, because
// the draw is never below 0.
MaskedPlane RandomPlane(LONG width, LONG height, double holes, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> value(-100, 100), hole(0, 1);
    MaskedPlane p{width, height, {}, {}};
    for (LONG n = 0; n < width * height; ++n) {
        p.values.push_back(std::round(value(rng)));
        p.valid.push_back(hole(rng) >= holes);
    }
    return p;
}

// Invalid cells get their values too, so a blur that ignored the mask would mix them in and miss
// the reference.
ComPtr<IPixelBlock3> BlockOf(const MaskedPlane& p, rstPixelType type)
{
    auto block = MakeBlock(1, p.width, p.height, type);
    Fill(block.Get(), 0, p.values);
    SetValidity(block.Get(), 0, p.valid);
    return block;
}

// Checks every cell of the destination: the computed ones against the reference (rounded half up
// and truncated toward zero for integers), every other cell invalid.
void ExpectBlurred(const MaskedPlane& p, rstPixelType type, IPixelBlock3* out, const Kernel& h, const Kernel& k,
                   const std::vector<int>& computed)
{
    const auto values = Read(out, 0, p.values.size());
    const auto valid = Validity(out, 0, p.values.size());
    for (LONG y = 0; y < p.height; ++y)
        for (LONG x = 0; x < p.width; ++x) {
            const size_t n = size_t(y) * p.width + x;
            ASSERT_EQ(computed[n], valid[n]) << x << "," << y;
            if (!computed[n])
                continue;
            const double expected = Reference(p.values, p.valid, p.width, x, y, h, k);
            // Float results are compared with a tolerance because the reference sums in double.
            // For integers the half is added before truncation, whatever the sign: 2.7 gives 3,
            // but -2.7 gives -2.2 and so -2.
            if (type == PT_FLOAT)
                EXPECT_NEAR(expected, values[n], 1e-4) << x << "," << y;
            else
                EXPECT_EQ(std::trunc(expected + 0.5), values[n]) << x << "," << y;
        }
}

// Marks the valid cells whose whole kernel window fits in the plane. A 5 × 4 plane with r = s = 1
// leaves columns 1 to 3 of rows 1 and 2; a width of 2r or less leaves the inner loop nothing to
// visit.
std::vector<int> Interior(const MaskedPlane& p, LONG r, LONG s)
{
    std::vector<int> inside(p.values.size());
    for (LONG y = s; y < p.height - s; ++y)
        for (LONG x = r; x < p.width - r; ++x)
            inside[size_t(y) * p.width + x] = p.valid[size_t(y) * p.width + x];
    return inside;
}

TEST(GaussianBlur, BlursTheInteriorOnlyOverValidPixels)
{
    const struct {
        LONG width, height, r, s;
        double holes;
        rstPixelType type;
    } cases[] = {
        {5, 4, 1, 1, 0.0, PT_SHORT},  // border rows and columns invalid
        {9, 7, 2, 1, 0.0, PT_FLOAT},  // fractions kept
        {9, 7, 1, 2, 0.3, PT_SHORT},  // holes stay invalid, neighbours average over the rest
        {8, 6, 1, 0, 0.2, PT_LONG},   // one axis copied
        {4, 5, 2, 1, 0.0, PT_SHORT},  // width 2r: nothing computed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " r" << c.r << " s" << c.s);
        const MaskedPlane p = RandomPlane(c.width, c.height, c.holes, 7);
        // Sigma is wider than the radius would call for, so the outermost weights stay large
        // (about 0.73 for r = 2) and a dropped edge term shows in the result.
        const Kernel h = GaussKernel(0.5 + c.r, c.r), k = GaussKernel(0.5 + c.s, c.s);
        auto in = BlockOf(p, c.type);
        auto out = MakeBlock(1, c.width, c.height, c.type);
        // The output starts fully valid, so the blur must itself clear the border and the holes.
        SetValidity(out.Get(), 0, std::vector<int>(p.values.size(), 1));
        ASSERT_EQ(S_OK, Blur(in.Get(), out.Get(), h, k));
        ExpectBlurred(p, c.type, out.Get(), h, k, Interior(p, c.r, c.s));
    }
}

TEST(GaussianBlur, RoundsIntegerMeansHalfUpAndKeepsAConstant)
{
    MaskedPlane p{3, 1, {1, 2, 2}, {1, 1, 1}};
    const Kernel h{1, 1, 1}, k{1};
    auto in = BlockOf(p, PT_U2);
    auto out = MakeBlock(1, 3, 1, PT_U2);
    ASSERT_EQ(S_OK, Blur(in.Get(), out.Get(), h, k));
    EXPECT_EQ(2, Read(out.Get(), 0, 3)[1]);  // 5/3 rounds to 2

    // The weighted mean of a constant can come out a hair under 200, which truncation alone would
    // turn into 199. Cell 14 is column 2 of row 2, the first one with a full window at radius 2.
    MaskedPlane constant{6, 6, std::vector<double>(36, 200), std::vector<int>(36, 1)};
    auto cin = BlockOf(constant, PT_UCHAR);
    auto cout = MakeBlock(1, 6, 6, PT_UCHAR);
    ASSERT_EQ(S_OK, Blur(cin.Get(), cout.Get(), GaussKernel(1, 2), GaussKernel(1, 2)));
    EXPECT_EQ(200, Read(cout.Get(), 0, 36)[14]);
}

TEST(GaussianBlur, APlaneBlurRoundsOnlyWhenToldAndRefusesMasksOfOtherSizes)
{
    const short source[3] = {1, 2, 2};
    short destination[3] = {9, 9, 9};
    BitMask in(3, 1), out(3, 1), taller(3, 2);
    in.SetValid(0, 0, 3, 1);
    const Kernel h{1, 1, 1}, k{1};
    EXPECT_TRUE(Blur(source, in, destination, out, h, k, true));
    EXPECT_EQ(2, destination[1]);  // 5/3 rounded
    EXPECT_TRUE(Blur(source, in, destination, out, h, k, false));
    EXPECT_EQ(1, destination[1]);  // truncated
    EXPECT_EQ(1, out.CountValidBits());
    // Rounding is on in this refused call, so a write before the size check would have put 2 where
    // the 1 must remain.
    EXPECT_FALSE(Blur(source, in, destination, taller, h, k, true));
    EXPECT_EQ(1, destination[1]);
    EXPECT_EQ(1, out.CountValidBits()) << "the other mask is left as it was";
}

TEST(GaussianBlur, AroundPointsEqualsTheWholeBlurAtTheSelectedCells)
{
    // Cells of 10 × 5 map units, upper-left corner at (100, 50).
    const struct {
        double holes;
        // A point selects a 2 × 2 group starting at ((x - 100) / 10 - 0.5, (50 - y) / 5 - 0.5)
        // without the fraction. For (117, 41) that is 1.2 and 1.3, hence columns 1 and 2 of rows 1
        // and 2. Members of the group outside the plane are dropped.
        std::vector<WKSPoint> points;
        std::vector<std::pair<LONG, LONG>> cells;  // (column, row) selected
    } cases[] = {
        {0.0, {{135, 37.5}}, {{3, 2}, {4, 2}, {3, 3}, {4, 3}}},      // on the centre of cell (3, 2)
        {0.0, {{102.5, 48.75}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},   // a quarter cell in: -0.25 -> 0
        {0.3, {{155, 27.5}, {117, 41}}, {{5, 4}, {6, 4}, {5, 5}, {6, 5}, {1, 1}, {2, 1}, {1, 2}, {2, 2}}},
        {0.0, {{299, 37.5}, {-1e300, 1e300}, {205, 7.5}, {85, 60}}, {{10, 8}, {10, 9}, {0, 0}}},  // edges, far off
        {0.0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points.size());
        const MaskedPlane p = RandomPlane(11, 10, c.holes, 3);
        // Radius 1 across and 0 down: columns 0 and 10 have no full window and stay invalid even
        // when selected, while every row can be computed.
        const Kernel h = GaussKernel(0.75, 1), k = GaussKernel(0.5, 0);
        std::vector<int> computed(p.values.size());
        for (auto [x, y] : c.cells)
            computed[size_t(y) * p.width + x] = x >= 1 && x <= 9 && p.valid[size_t(y) * p.width + x];
        auto in = BlockOf(p, PT_SHORT);
        auto out = MakeBlock(1, p.width, p.height, PT_SHORT);
        ASSERT_EQ(S_OK, BlurPixelAroundPoints(in.Get(), out.Get(), h, k, LONG(c.points.size()), c.points.data(), 100,
                                              50, 10, 5));
        ExpectBlurred(p, PT_SHORT, out.Get(), h, k, computed);
    }
}

TEST(GaussianBlur, AroundPointsTakesTheWholeRowWhenNearlyAllOfItIsNeeded)
{
    const MaskedPlane p = RandomPlane(40, 5, 0.1, 11);
    // With the corner at (0, 5) and cells of 1, x = 1 gives 0.5 and so columns 0 and 1, x = 3
    // gives columns 2 and 3, and so on to 39. y = 3 gives 1.5 and so rows 1 and 2.
    std::vector<WKSPoint> points;
    for (int i = 0; i < 40; i += 2)
        points.push_back({i + 1.0, 3.0});  // rows 1 and 2, every column
    std::vector<int> computed(p.values.size());
    for (LONG y = 1; y <= 2; ++y)
        for (LONG x = 2; x < 38; ++x)
            computed[size_t(y) * 40 + x] = p.valid[size_t(y) * 40 + x];
    const Kernel h = GaussKernel(1, 2), k = GaussKernel(0.5, 1);
    auto in = BlockOf(p, PT_FLOAT);
    auto out = MakeBlock(1, 40, 5, PT_FLOAT);
    ASSERT_EQ(S_OK, BlurPixelAroundPoints(in.Get(), out.Get(), h, k, LONG(points.size()), points.data(), 0, 5, 1, 1));
    ExpectBlurred(p, PT_FLOAT, out.Get(), h, k, computed);
}

TEST(GaussianBlur, RefusesBlocksThatDoNotMatch)
{
    const Kernel one{1.0};
    auto a = MakeBlock(1, 4, 4, PT_UCHAR);
    const WKSPoint point{1, 1};
    // A caller's block without planes to lend is measured first: only one of the right shape
    // reaches the query for its planes, which writes the debug line.
    const std::vector<std::wstring> noLine, queryLine{QueryFailedLine(IidOf<IPixelBlock3>::value, E_NOINTERFACE)};
    const struct {
        const char* what;
        ComPtr<IPixelBlock> other;
        HRESULT expected;
        const std::vector<std::wstring>& lines;
    } cases[] = {
        {"size", MakeBlock(1, 4, 5, PT_UCHAR).As<IPixelBlock>(), E_FAIL, noLine},
        {"planes", MakeBlock(2, 4, 4, PT_UCHAR).As<IPixelBlock>(), E_FAIL, noLine},
        {"type", MakeBlock(1, 4, 4, PT_USHORT).As<IPixelBlock>(), E_FAIL, noLine},
        {"no planes to lend, size", MakeBlockWithoutPlanes(1, 5, 4, PT_UCHAR), E_FAIL, noLine},
        {"no planes to lend", MakeBlockWithoutPlanes(1, 4, 4, PT_UCHAR), E_POINTER, queryLine},
    };
    // The odd block is the output of the first call and the input of the second, so both positions
    // are checked.
    for (const auto& c : cases) {
        HRESULT whole = S_OK, around = S_OK;
        EXPECT_EQ(c.lines, CaptureDebugLines([&] { whole = Blur(a.Get(), c.other.Get(), one, one); }))
            << c.what;
        EXPECT_EQ(c.lines, CaptureDebugLines([&] {
                      around = BlurPixelAroundPoints(c.other.Get(), a.Get(), one, one, 1, &point, 0, 4, 1, 1);
                  })) << c.what;
        EXPECT_EQ(c.expected, whole) << c.what;
        EXPECT_EQ(c.expected, around) << c.what;
    }
    // Blocks without planes have nothing to blur, and so none to lend.
    auto none = MakeBlockWithoutPlanes(0, 4, 4, PT_UCHAR), alsoNone = MakeBlockWithoutPlanes(0, 4, 4, PT_UCHAR);
    EXPECT_EQ(noLine, CaptureDebugLines([&] {
                  EXPECT_EQ(S_OK, Blur(none.Get(), alsoNone.Get(), one, one));
                  EXPECT_EQ(S_OK, BlurPixelAroundPoints(none.Get(), alsoNone.Get(), one, one, 1, &point, 0, 4, 1, 1));
              }));
    auto complex = MakeBlock(1, 4, 4, PT_COMPLEX);
    EXPECT_EQ(E_NOTIMPL, Blur(complex.Get(), MakeBlock(1, 4, 4, PT_COMPLEX).Get(), one, one));
    EXPECT_EQ(E_POINTER, Blur(nullptr, a.Get(), one, one));
    EXPECT_EQ(E_POINTER, BlurPixelAroundPoints(a.Get(), a.Get(), one, one, 1, nullptr, 0, 4, 1, 1));
    // Cell sizes are refused before any block is asked for its planes.
    auto b = MakeBlock(1, 4, 4, PT_UCHAR);
    auto bare = MakeBlockWithoutPlanes(1, 4, 4, PT_UCHAR);
    // The bare block has the right shape, so asking it for planes would write a debug line and
    // answer E_POINTER. E_FAIL without a line shows that the cell size was checked first. NaN
    // needs a test that it fails, since it is not less than or equal to 0 either.
    for (IPixelBlock* other : {static_cast<IPixelBlock*>(b.Get()), bare.Get()})
        for (const double cell : {0.0, -1.0, double(NAN)}) {
            HRESULT byWidth = S_OK, byHeight = S_OK;
            EXPECT_EQ(noLine, CaptureDebugLines([&] {
                          byWidth = BlurPixelAroundPoints(other, a.Get(), one, one, 1, &point, 0, 4, cell, 1);
                          byHeight = BlurPixelAroundPoints(other, a.Get(), one, one, 1, &point, 0, 4, 1, cell);
                      })) << cell;
            EXPECT_EQ(E_FAIL, byWidth) << cell;
            EXPECT_EQ(E_FAIL, byHeight) << cell;
        }
}

}  // namespace
