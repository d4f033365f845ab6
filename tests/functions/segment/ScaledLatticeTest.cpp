// The row-by-row window sums against the lattice's bucket walk: wherever the rows answer, every
// bit of the mean-shift vector is the lattice's, and windows that could round are left to it.
#include "functions/segment/ScaledLattice.h"

#include "functions/segment/msImageProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

namespace {

struct Image {
    int width, height, N;
    std::vector<float> features;
};

// width x height pixels whose channels come from rgb(column, row): L*u*v* for colour, the first
// value for grey.
Image Make(int width, int height, int N, const std::function<std::array<int, 3>(int, int)>& rgb)
{
    Image image{width, height, N, std::vector<float>(static_cast<size_t>(width) * height * N)};
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const std::array<int, 3> value = rgb(column, row);
            float* out = &image.features[(static_cast<size_t>(row) * width + column) * N];
            if (N == 1) {
                out[0] = static_cast<float>(value[0]);
            } else {
                const unsigned char bytes[3] = {static_cast<unsigned char>(value[0]),
                                                static_cast<unsigned char>(value[1]),
                                                static_cast<unsigned char>(value[2])};
                msImageProcessor::RGBtoLUV(bytes, out);
            }
        }
    }
    return image;
}

// A repeatable noise in -amplitude .. amplitude.
int Noise(int column, int row, int k, int amplitude)
{
    unsigned state = static_cast<unsigned>(column * 7919 + row * 104729 + k * 1299709) * 2654435761u;
    state ^= state >> 15;
    return static_cast<int>(state % (2u * amplitude + 1u)) - amplitude;
}

struct Case {
    const char* name;
    Image image;
    int sigmaS;
    float sigmaR;
    bool expectFallback;
};

std::vector<Case> Cases()
{
    const auto patches = [](int column, int row) {
        const int patch = (column / 9 + row / 7) % 3;
        const std::array<std::array<int, 3>, 3> colours{{{200, 40, 40}, {30, 160, 90}, {90, 90, 220}}};
        std::array<int, 3> rgb = colours[patch];
        for (int k = 0; k < 3; ++k)
            rgb[k] += Noise(column, row, k, 3);
        return rgb;
    };
    // Beside the patches, greys one level off in one channel: u and v a tiny fraction of a bandwidth.
    const auto nearGrey = [&](int column, int row) {
        if (column < 16)
            return patches(column, row);
        const int grey = 100 + Noise(column, row, 0, 4);
        return std::array<int, 3>{grey, grey + (Noise(column, row, 1, 1) > 0 ? 1 : 0), grey};
    };
    const auto ramp = [](int column, int row) {
        return std::array<int, 3>{(column * 5 + row * 3) % 256, 0, 0};
    };
    return {
        {"colour patches", Make(37, 29, 3, patches), 4, 6.5f, false},
        {"colour patches, bright and wide", Make(41, 23, 3, [&](int c, int r) {
             std::array<int, 3> rgb = patches(c, r);
             for (int& v : rgb)
                 v = std::min(v + 50, 255);
             return rgb;
         }), 7, 6.5f, false},
        {"colours beside near-greys", Make(31, 26, 3, nearGrey), 3, 4.0f, true},
        {"grey ramp", Make(33, 30, 1, ramp), 5, 6.5f, false},
        {"grey patches, small range", Make(30, 30, 1, [&](int c, int r) { return patches(c, r); }), 2, 1.5f, false},
    };
}

TEST(ScaledLatticeTest, RowSumsAreTheLatticeSumsBitForBit)
{
    for (const Case& test : Cases()) {
        SCOPED_TRACE(test.name);
        const Image& image = test.image;
        ScaledLattice<float> lattice;
        lattice.Build(image.features, image.width, image.height, image.N, static_cast<float>(test.sigmaS),
                      test.sigmaR, true, nullptr);
        RowScan rows;
        rows.Build(lattice, image.width, image.height, static_cast<float>(test.sigmaS));
        const int d = image.N + 2;
        // Every pixel's own point (the corners and edges included), then points between pixels
        // and off their values, as a path passes.
        const std::array<std::array<double, 5>, 3> offsets{{{0, 0, 0, 0, 0},
                                                            {0.31, -0.27, 0.13, -0.2, 0.07},
                                                            {-0.45, 0.4, -0.3, 0.11, -0.16}}};
        int answered = 0, left = 0;
        for (const std::array<double, 5>& offset : offsets) {
            for (int i = 0; i < image.width * image.height; ++i) {
                std::array<double, 5> yk{}, expected{}, actual{};
                for (int k = 0; k < d; ++k)
                    yk[k] = lattice.Point(i)[k] + offset[k];
                lattice.Vector(yk.data(), expected.data(), [](int, double) {});
                if (!rows.Vector(yk.data(), actual.data())) {
                    ++left;
                    continue;
                }
                ++answered;
                ASSERT_EQ(std::memcmp(expected.data(), actual.data(), sizeof(double) * d), 0)
                    << "pixel " << i << ", offset " << offset[0];
            }
        }
        EXPECT_GT(answered, 0);
        if (test.expectFallback)
            EXPECT_GT(left, 0);
        else
            EXPECT_EQ(left, 0);
    }
}

}  // namespace
