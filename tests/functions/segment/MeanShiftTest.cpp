// The mean-shift base alone: kernels, inputs, the kd-tree and the mode searches, which no
// function calls.
#include "functions/segment/MeanShift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <vector>

namespace {

double Epanechnikov(double x) { return 1.0 - x; }

// The mean-shift vector over every point, summed in a plain loop.
std::vector<double> BruteVector(const std::vector<float>& points, int N, const std::vector<double>& y, double bandwidth,
                                double (*weightOf)(double), double cutoff)
{
    std::vector<double> sum(N, 0.0);
    double weights = 0.0;
    for (size_t p = 0; p < points.size() / N; ++p) {
        double distance = 0.0;
        for (int k = 0; k < N; ++k)
            distance += std::pow((points[p * N + k] - y[k]) / bandwidth, 2);
        if (distance >= cutoff)
            continue;
        const double weight = weightOf ? weightOf(distance) : 1.0;
        for (int k = 0; k < N; ++k)
            sum[k] += weight * points[p * N + k];
        weights += weight;
    }
    for (int k = 0; k < N; ++k)
        sum[k] = weights > 0 ? sum[k] / weights - y[k] : 0.0;
    return sum;
}

}  // namespace

TEST(MeanShiftTest, KernelsAreTabledAndRefusedWithTheirMessages)
{
    MeanShift shift;
    const kernelType gaussian[1] = {kernelType::KERNEL_GAUSSIAN};
    const float one[1] = {1.0f};
    const int two[1] = {2};
    shift.DefineKernel(gaussian, one, two, 1);
    ASSERT_EQ(shift.ErrorStatus(), 0);
    const std::vector<double>& table = shift.KernelTable(0);
    ASSERT_EQ(table.size(), 17u);
    EXPECT_EQ(table.front(), 1.0);
    EXPECT_DOUBLE_EQ(table.back(), std::exp(-16 * 0.525625 * 0.5));

    struct Case {
        kernelType kind;
        float bandwidth;
        int dimension;
        int count;
        const char* text;
    };
    for (const Case& c : {
             Case{kernelType::KERNEL_UNIFORM, 1.0f, 2, 0,
                  "MeanShift::CreateKernel Error: Subspace count (kp) is zero or negative."},
             Case{kernelType::KERNEL_UNIFORM, 0.0f, 2, 1,
                  "MeanShift::CreateKernel Error: Negative or zero valued bandwidths are prohibited."},
             Case{kernelType::KERNEL_UNIFORM, 1.0f, 0, 1,
                  "MeanShift::CreateKernel Error: Negative or zero valued subspace dimensions are prohibited."},
             Case{kernelType::KERNEL_USER, 1.0f, 2, 1,
                  "MeanShift::generateLookupTable Error: User defined kernel for subspace 1 undefined."},
             Case{static_cast<kernelType>(7), 1.0f, 2, 1, "MeanShift::generateLookupTable Error: Unknown kernel type."},
         }) {
        MeanShift refused;
        refused.DefineKernel(&c.kind, &c.bandwidth, &c.dimension, c.count);
        EXPECT_EQ(refused.ErrorStatus(), 1);
        EXPECT_EQ(refused.ErrorText(), c.text);
    }

    MeanShift user;
    user.AddWeightFunction(&Epanechnikov, 1.0f, 4, 1);
    const kernelType kind[1] = {kernelType::KERNEL_USER};
    user.DefineKernel(kind, one, two, 1);
    ASSERT_EQ(user.ErrorStatus(), 0);
    EXPECT_EQ(user.KernelTable(0), (std::vector<double>{1.0, 0.75, 0.5, 0.25, 0.0}));
}

TEST(MeanShiftTest, InputsAndTheKernelMustAgree)
{
    MeanShift shift;
    const float values[3] = {1, 2, 3};
    shift.DefineLInput(values, 1, 0, 3);
    EXPECT_EQ(shift.ErrorText(),
              "MeanShift::DefineLInput Error: Lattice defined using zero or negative height and/or width.");

    const kernelType kinds[2] = {kernelType::KERNEL_UNIFORM, kernelType::KERNEL_UNIFORM};
    const float bandwidths[2] = {1.0f, 1.0f};
    const int dimensions[2] = {2, 3};
    double mode[5] = {};
    const double start[5] = {0, 0, 1, 2, 3};
    MeanShift colour;
    colour.DefineKernel(kinds, bandwidths, dimensions, 2);
    colour.DefineLInput(values, 1, 1, 3);
    colour.FindLMode(mode, start);
    EXPECT_EQ(colour.ErrorStatus(), 0);

    MeanShift grey;
    grey.DefineKernel(kinds, bandwidths, dimensions, 2);
    grey.DefineLInput(values, 1, 3, 1);
    std::fill(std::begin(mode), std::end(mode), -7.0);
    grey.FindLMode(mode, start);
    EXPECT_EQ(grey.ErrorText(),
              "MeanShift::classConsitencyCheck Error: Kernel dimension does not match defined input data dimension.");
    // The search starts all the same and, its shift refused, stays where it started.
    EXPECT_EQ((std::vector<double>(start, start + 3)), (std::vector<double>(mode, mode + 3)));

    MeanShift none;
    none.FindMode(mode, start);
    EXPECT_EQ(none.ErrorText(), "MeanShift::classConsistencyCheck Error: Kernel not created.");
    // The consistency check comes first, before the arguments are looked at.
    MeanShift noneNull;
    noneNull.FindMode(nullptr, nullptr);
    EXPECT_EQ(noneNull.ErrorText(), "MeanShift::classConsistencyCheck Error: Kernel not created.");
    // Over a lattice too, whose search checks no kernel before it shifts.
    MeanShift latticeOnly;
    latticeOnly.DefineLInput(values, 1, 1, 3);
    latticeOnly.FindLMode(mode, start);
    EXPECT_EQ(latticeOnly.ErrorText(), "MeanShift::classConsistencyCheck Error: Kernel not created.");
}

TEST(MeanShiftTest, TheLatticeWindowReachesWholePixelsWithinTheSpatialBandwidth)
{
    MeanShift shift;
    const kernelType kinds[2] = {kernelType::KERNEL_UNIFORM, kernelType::KERNEL_UNIFORM};
    const float bandwidths[2] = {2.0f, 10.0f};
    const int dimensions[2] = {2, 1};
    shift.DefineKernel(kinds, bandwidths, dimensions, 2);
    const float values[6] = {};
    shift.DefineLInput(values, 1, 6, 1);
    // Columns 0 to 2 lie within 2 of 0.3: their mean column is 1.
    const double y[3] = {0.3, 0.0, 0.0};
    double Mh[3] = {};
    shift.latticeMSVector(Mh, y);
    EXPECT_DOUBLE_EQ(Mh[0], 0.7);
    EXPECT_DOUBLE_EQ(Mh[1], 0.0);
}

// Whatever the spatial kernel, the window is the unit disc of the spatial bandwidth: the corner
// of the square window lies outside it, though inside a Gaussian's cutoff.
TEST(MeanShiftTest, TheLatticeWindowIsTheSpatialUnitDiscForEverySpatialKernel)
{
    struct Case {
        kernelType spatial;
        int column, row;  // of the one pixel of value 5; (0, 0) is the centre
        bool taken;
    };
    for (const Case& c : {Case{kernelType::KERNEL_UNIFORM, 2, 1, true}, Case{kernelType::KERNEL_GAUSSIAN, 2, 1, true},
                          Case{kernelType::KERNEL_UNIFORM, 2, 2, false},
                          Case{kernelType::KERNEL_GAUSSIAN, 2, 2, false}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.spatial) << " " << c.column << "," << c.row);
        MeanShift shift;
        const kernelType kinds[2] = {c.spatial, kernelType::KERNEL_UNIFORM};
        const float bandwidths[2] = {2.5f, 10.0f};
        const int dimensions[2] = {2, 1};
        shift.DefineKernel(kinds, bandwidths, dimensions, 2);
        // With a bandwidth of 2.5 the window reaches columns and rows 0 to 2; (2, 1) lies at 0.8 of
        // the squared bandwidth, (2, 2) at 1.28.
        float values[9] = {};
        values[c.row * 3 + c.column] = 5.0f;
        shift.DefineLInput(values, 3, 3, 1);
        const double y[3] = {0.0, 0.0, 0.0};
        double Mh[3] = {};
        shift.latticeMSVector(Mh, y);
        ASSERT_EQ(shift.ErrorStatus(), 0);
        EXPECT_EQ(c.taken, Mh[2] > 0.0);
    }
}

// The kd-tree finds the same window as a scan of every point, with a uniform and a user kernel,
// and the mode search climbs to the cluster the start lies in.
TEST(MeanShiftTest, TheKdTreeSearchEqualsAScanOfEveryPoint)
{
    std::mt19937 random(7);
    std::normal_distribution<float> spread(0.0f, 0.6f);
    std::vector<float> points;
    for (int i = 0; i < 300; ++i) {
        const float centre = i % 2 ? 10.0f : 0.0f;
        points.insert(points.end(), {centre + spread(random), centre + spread(random), spread(random)});
    }
    struct Case {
        kernelType kind;
        double (*weight)(double);
    };
    for (const Case& c : {Case{kernelType::KERNEL_UNIFORM, nullptr}, Case{kernelType::KERNEL_USER, &Epanechnikov}}) {
        MeanShift shift;
        shift.AddWeightFunction(&Epanechnikov, 1.0f, 1000, 1);
        const float bandwidth = 1.5f;
        const int dimension = 3;
        shift.DefineKernel(&c.kind, &bandwidth, &dimension, 1);
        shift.DefineInput(points.data(), 300, 3);
        for (const std::vector<double>& y : {std::vector<double>{0.2, -0.1, 0.0}, std::vector<double>{9.0, 10.5, 0.3},
                                             std::vector<double>{5.0, 5.0, 0.0}}) {
            double Mh[3] = {};
            shift.msVector(Mh, y.data());
            const std::vector<double> expected = BruteVector(points, 3, y, bandwidth, c.weight, 1.0);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(Mh[k], expected[k], 1e-9) << static_cast<int>(c.kind);
        }
        const double start[3] = {9.0, 9.5, 0.0};
        double mode[3] = {};
        shift.FindMode(mode, start);
        ASSERT_EQ(shift.ErrorStatus(), 0);
        EXPECT_NEAR(mode[0], 10.0, 0.3);
        EXPECT_NEAR(mode[1], 10.0, 0.3);
        // The error of an earlier call does not cut a later search short.
        shift.ErrorHandler("Caller", "Earlier", "an earlier failure");
        double again[3] = {};
        shift.FindMode(again, start);
        EXPECT_EQ(std::vector<double>(again, again + 3), std::vector<double>(mode, mode + 3));
    }
}

// Above lightness 80 a lightness difference counts double under an all-uniform kernel; a table
// kernel in any subspace weighs the plain squared difference.
TEST(MeanShiftTest, BrightLightnessCountsDoubleUnderAnAllUniformKernelOnly)
{
    struct Case {
        kernelType spatial;
        bool neighbourInWindow;
    };
    for (const Case& c : {Case{kernelType::KERNEL_UNIFORM, false}, Case{kernelType::KERNEL_GAUSSIAN, true}}) {
        SCOPED_TRACE(static_cast<int>(c.spatial));
        MeanShift shift;
        const kernelType kinds[2] = {c.spatial, kernelType::KERNEL_UNIFORM};
        const float bandwidths[2] = {4.0f, 10.0f};
        const int dimensions[2] = {2, 1};
        shift.DefineKernel(kinds, bandwidths, dimensions, 2);
        // 6 apart at lightness 90: (0.6)^2 = 0.36 is inside, 4 x 0.36 outside.
        const float values[2] = {90.0f, 96.0f};
        shift.DefineLInput(values, 1, 2, 1);
        const double y[3] = {0.0, 0.0, 90.0};
        double Mh[3] = {};
        shift.latticeMSVector(Mh, y);
        ASSERT_EQ(shift.ErrorStatus(), 0);
        if (c.neighbourInWindow)
            EXPECT_GT(Mh[2], 0.0);
        else
            EXPECT_EQ(Mh[2], 0.0);
    }
}
