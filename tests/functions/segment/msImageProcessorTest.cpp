// The mean-shift image processor: colour conversion, the filters against a plain level-0 filter
// written here and against OpenCV, labelling and fusion.
#include "functions/segment/msImageProcessor.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// A piecewise-flat RGB image: rectangles of the given colours, plus a repeatable noise of at most
// noise in each channel.
std::vector<unsigned char> Patches(int width, int height, const std::vector<std::array<int, 3>>& colours, int noise)
{
    // One byte per channel, interleaved and row by row. The channel values must stay within 0 to
    // 255 after the noise is added, since the cast back to a byte would wrap, so callers pick
    // colours at least noise away from both ends.
    std::vector<unsigned char> image(static_cast<size_t>(width) * height * 3);
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same noise on each
    // run and platform, so a failing comparison can be reproduced.
    unsigned state = 12345;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // The image is cut into quarters numbered 0 and 1 above, 2 and 3 below. In a 40 x 32
            // image, row 16 and column 20 give 1 * 2 + 1 = 3. With three colours the modulo below
            // gives quarter 3 the first colour again. At an odd width the left half takes the
            // extra column.
            const size_t patch = (row * 2 / height) * 2 + column * 2 / width;
            for (int k = 0; k < 3; ++k) {
                state = state * 1103515245u + 12345u;
                // The remainder runs from 0 to 2 * noise, so subtracting noise centres it: noise 2
                // gives -2 to 2. The high bits are used because the low bits of such a generator
                // repeat with short periods.
                const int jitter = noise ? static_cast<int>((state >> 16) % (2 * noise + 1)) - noise : 0;
                image[(static_cast<size_t>(row) * width + column) * 3 + k] =
                    static_cast<unsigned char>(colours[patch % colours.size()][k] + jitter);
            }
        }
    }
    return image;
}

// The level-0 filter as the text states it, over every pixel of the image for every window.
std::vector<float> PlainLevel0(const std::vector<float>& features, int width, int height, int N, double sigmaS,
                               double sigmaR)
{
    // Each point is its column and row followed by its N channels. Dividing the first two by
    // sigmaS and the rest by sigmaR turns both windows into unit balls, so the tests below compare
    // with 1.
    const int d = N + 2;
    const size_t L = static_cast<size_t>(width) * height;
    std::vector<double> scaled(L * d);
    for (size_t i = 0; i < L; ++i) {
        scaled[i * d] = static_cast<double>(i % width) / sigmaS;
        scaled[i * d + 1] = static_cast<double>(i / width) / sigmaS;
        for (int k = 0; k < N; ++k)
            scaled[i * d + 2 + k] = features[i * N + k] / sigmaR;
    }
    // Sets Mh to the mean of the pixels inside the window around y, minus y. It visits every
    // pixel, with no lattice search to get wrong, which makes it slow but a dependable reference.
    // An empty window gives a zero vector, so the point stays where it is.
    const auto vector = [&](const std::vector<double>& y, std::vector<double>& Mh) {
        std::vector<double> sum(d, 0.0);
        double count = 0.0;
        for (size_t p = 0; p < L; ++p) {
            const double* x = &scaled[p * d];
            // The window is open: with sigmaS 2 a pixel two columns away scales to exactly 1 and
            // is left out, while one at (1, 1) gives 0.5 and counts.
            if (std::pow(x[0] - y[0], 2) + std::pow(x[1] - y[1], 2) >= 1.0)
                continue;
            // Above lightness 80 the first channel's difference counts double, hence 4 once
            // squared. The window's centre y decides this, not the pixel x. With sigmaR 8, a
            // centre at 90 and a pixel at 85.5 give 0.5625 squared, 0.316, times 4 = 1.27:
            // outside, though it would be inside without the factor.
            double range = std::pow(x[2] - y[2], 2) * (y[2] > 80.0 / sigmaR ? 4.0 : 1.0);
            for (int k = 3; k < d; ++k)
                range += std::pow(x[k] - y[k], 2);
            if (range >= 1.0)
                continue;
            for (int k = 0; k < d; ++k)
                sum[k] += x[k];
            count += 1.0;
        }
        for (int k = 0; k < d; ++k)
            Mh[k] = count > 0 ? sum[k] / count - y[k] : 0.0;
    };
    // The squared length of the same vector in unscaled units, pixels and channel values, which
    // the stopping rule tests beside the scaled length.
    const auto shift = [&](const std::vector<double>& Mh) {
        double range = 0.0;
        for (int k = 2; k < d; ++k)
            range += Mh[k] * Mh[k];
        return (Mh[0] * Mh[0] + Mh[1] * Mh[1]) * sigmaS * sigmaS + range * sigmaR * sigmaR;
    };
    std::vector<float> filtered(L * N);
    for (size_t i = 0; i < L; ++i) {
        std::vector<double> y(scaled.begin() + i * d, scaled.begin() + (i + 1) * d), Mh(d);
        vector(y, Mh);
        double length = 0.0;
        for (double m : Mh)
            length += m * m;
        // The path stops once either squared length falls below 0.01. Counting from 1 to below 100
        // lets y move at most 99 times here, so a path that fails to settle still ends.
        for (int iteration = 1; length >= 0.01 && shift(Mh) >= 0.01 && iteration < 100; ++iteration) {
            for (int k = 0; k < d; ++k)
                y[k] += Mh[k];
            vector(y, Mh);
        }
        // The last vector has not been added to y yet, so y + Mh is the mean of the last window.
        // Where the loop did not run at all, this is the mean of the pixel's first window. The
        // position is dropped and the channels return to their own units.
        for (int k = 0; k < N; ++k)
            filtered[i * N + k] = static_cast<float>(sigmaR * (y[2 + k] + Mh[2 + k]));
    }
    return filtered;
}

std::vector<float> Features(const std::vector<unsigned char>& rgb)
{
    // Pixels stay interleaved, three floats for three bytes, so the result can be passed to
    // PlainLevel0 with N = 3 and compared index by index with GetRawData.
    std::vector<float> luv(rgb.size());
    for (size_t i = 0; i < rgb.size(); i += 3)
        msImageProcessor::RGBtoLUV(&rgb[i], &luv[i]);
    return luv;
}

// Whether two labellings are one partition with other names.
bool SamePartition(const std::vector<int>& a, const std::vector<int>& b)
{
    // Both directions are needed. For a = {0, 1} and b = {5, 5} the forward map finds no conflict,
    // but the backward one holds 5 -> 0 and then meets 1, so two regions merged into one are
    // noticed.
    std::map<int, int> forward, backward;
    // emplace leaves an existing entry alone and returns it, so first->second is the partner seen
    // when the label first appeared, and a different partner now means the partitions differ.
    for (size_t i = 0; i < a.size(); ++i)
        if (forward.emplace(a[i], b[i]).first->second != b[i] || backward.emplace(b[i], a[i]).first->second != a[i])
            return false;
    return a.size() == b.size();
}

// 4-connected regions of an RGB image whose neighbours differ by at most tolerance per channel.
std::vector<int> RegionsOf(const cv::Mat& image, int tolerance)
{
    const int width = image.cols, height = image.rows;
    // -1 marks a pixel not reached yet. Each unreached pixel met in scan order starts a flood
    // fill, so labels run from 0 in the order in which regions first appear.
    std::vector<int> labels(static_cast<size_t>(width) * height, -1);
    int next = 0;
    for (int start = 0; start < width * height; ++start) {
        if (labels[start] != -1)
            continue;
        std::vector<int> stack{start};
        // A pixel is labelled when it is pushed, not when it is popped, so it enters the stack
        // once however many neighbours reach it.
        labels[start] = next;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            const int x = p % width, y = p / width;
            for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
                // Checked on column and row separately: p + 1 at the end of a row is a valid
                // index, but it belongs to the start of the next row.
                if (x + dx < 0 || x + dx >= width || y + dy < 0 || y + dy >= height)
                    continue;
                const int q = p + dy * width + dx;
                const cv::Vec3b u = image.at<cv::Vec3b>(y, x), v = image.at<cv::Vec3b>(y + dy, x + dx);
                // The comparison is between neighbours, not with the pixel that started the
                // region, so a gradual ramp stays one region even when its ends differ by more
                // than tolerance. The bytes are promoted to int, so the differences can be
                // negative before abs.
                if (labels[q] == -1 && std::abs(u[0] - v[0]) <= tolerance && std::abs(u[1] - v[1]) <= tolerance &&
                    std::abs(u[2] - v[2]) <= tolerance) {
                    labels[q] = next;
                    stack.push_back(q);
                }
            }
        }
        ++next;
    }
    return labels;
}

// A processor over a one-channel float lattice, for the region operations alone.
void DefineLattice(msImageProcessor& processor, const std::vector<float>& values, int width, int channels = 1)
{
    const kernelType kinds[2] = {kernelType::KERNEL_UNIFORM, kernelType::KERNEL_UNIFORM};
    const float bandwidths[2] = {1.0f, 1.0f};
    const int dimensions[2] = {2, channels};
    // Two kernel subspaces: two lattice coordinates, then the channels. The bandwidths of 1 are
    // placeholders for these tests, which call FuseRegions with a radius of their own and do not
    // filter.
    processor.DefineKernel(kinds, bandwidths, dimensions, 2);
    // The height comes before the width and is worked out from the data: 25 values at width 5 with
    // one channel make 5 rows. The number of values must therefore be a multiple of width *
    // channels.
    processor.DefineLInput(values.data(), static_cast<int>(values.size()) / width / channels, width, channels);
}

}  // namespace

TEST(msImageProcessorTest, ColoursGoToLuvAndBack)
{
    struct Case {
        std::array<unsigned char, 3> rgb;
        std::array<float, 3> luv;
    };
    // Black and white are the ends of the lightness scale. Black has no chromaticity, as its
    // denominator is 0, and must still give u = v = 0; white must reach lightness 100 with no
    // colour.
    for (const Case& c : {Case{{0, 0, 0}, {0, 0, 0}}, Case{{255, 255, 255}, {100, 0, 0}}}) {
        float luv[3];
        msImageProcessor::RGBtoLUV(c.rgb.data(), luv);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(luv[k], c.luv[k], 0.01);
    }
    // There and back again, one unit per channel is allowed for float arithmetic and the rounding
    // to bytes.
    for (const std::array<unsigned char, 3>& rgb : {std::array<unsigned char, 3>{255, 255, 255}, {255, 0, 0},
                                                    {0, 128, 0}, {10, 20, 200}}) {
        float luv[3];
        unsigned char back[3];
        msImageProcessor::RGBtoLUV(rgb.data(), luv);
        msImageProcessor::LUVtoRGB(luv, back);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back[k], rgb[k], 1) << int(rgb[0]) << "," << int(rgb[1]) << "," << int(rgb[2]);
    }
    // Lightness close to 0 with strong u and v must give black rather than a tinted or wrapped
    // colour. The output starts at 9 so that a conversion writing nothing fails, and a sum of
    // unsigned bytes is 0 just when each of them is.
    const float dark[3] = {0.09f, 50.0f, -50.0f};
    unsigned char black[3] = {9, 9, 9};
    msImageProcessor::LUVtoRGB(dark, black);
    EXPECT_EQ(black[0] + black[1] + black[2], 0);

    // OpenCV's linear-RGB conversion on RGB / 255, over a grid of colours. The rounded matrix and
    // white-point constants leave up to 0.2 in u for saturated greens (about 0.1 percent).
    std::vector<unsigned char> grid;
    // Steps of 15 hit both 0 and 255, giving 18 values per channel and 18 * 18 * 18 = 5832
    // colours.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15)
                grid.insert(grid.end(), {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                         static_cast<unsigned char>(b)});
    // The matrix is a view of grid's own storage, so grid must not grow or go away while rgb is in
    // use. It has a single row, which lets the loop below index the converted floats with the same
    // i as ours.
    cv::Mat rgb(1, static_cast<int>(grid.size() / 3), CV_8UC3, grid.data()), scaled, luv;
    rgb.convertTo(scaled, CV_32FC3, 1.0 / 255.0);
    // The linear variant applies no gamma curve. The ordinary RGB to Luv code would linearise sRGB
    // first and give other numbers.
    cv::cvtColor(scaled, luv, cv::COLOR_LRGB2Luv);
    const std::vector<float> ours = Features(grid);
    double worst = 0.0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const double d = std::fabs(static_cast<double>(ours[i]) - luv.ptr<float>()[i]);
        worst = std::max(worst, d);
    }
    std::printf("largest L*u*v* difference from OpenCV: %.4f\n", worst);
    EXPECT_LT(worst, 0.2);
}

TEST(msImageProcessorTest, FailuresAreReportedThroughTheErrorState)
{
    // Twelve bytes serve both layouts used below: 2 x 2 pixels of three channels, or 3 x 4 pixels
    // of one.
    const std::vector<unsigned char> image(12, 100);
    // The lambdas capture nothing, so they convert to plain function pointers. Each row makes its
    // calls on a new processor and names the exact text it must leave behind.
    struct Case {
        const char* what;
        void (*run)(msImageProcessor&, const std::vector<unsigned char>&);
        const char* text;
    };
    for (const Case& c : {
             Case{"segment before an image",
                  [](msImageProcessor& p, const auto&) { p.Segment(3, 6.5f, 20, SpeedUpLevel::SPEEDUP_MEDIUM); },
                  "msImageProcessor::Segment Error: Kernel corrupt or undefined."},
             Case{"filter before an image",
                  [](msImageProcessor& p, const auto&) { p.Filter(3, 6.5f, SpeedUpLevel::SPEEDUP_MEDIUM, 1); },
                  "MeanShift::classConsistencyCheck Error: Kernel not created."},
             Case{"sigmaS 0",
                  [](msImageProcessor& p, const auto& i) {
                      p.DefineImage(i.data(), imageType::IMAGE_COLOR, 2, 2);
                      p.Filter(0, 6.5f, SpeedUpLevel::SPEEDUP_MEDIUM, 1);
                  },
                  "msImageProcessor::Segment Error: sigmaS and/or sigmaR is zero or negative."},
             Case{"sigmaR 0",
                  [](msImageProcessor& p, const auto& i) {
                      p.DefineImage(i.data(), imageType::IMAGE_GRAY, 3, 4);
                      p.Filter(3, 0.0f, SpeedUpLevel::SPEEDUP_NONE, 1);
                  },
                  "msImageProcessor::Segment Error: sigmaS and/or sigmaR is zero or negative."},
             Case{"fusion radius 0",
                  [](msImageProcessor& p, const auto& i) {
                      p.DefineImage(i.data(), imageType::IMAGE_GRAY, 3, 4);
                      p.FuseRegions(0.0f, 20);
                  },
                  "msImageProcessor::FuseRegions Error: The feature radius must be greater than or equal to zero."},
             Case{"results before filtering",
                  [](msImageProcessor& p, const auto& i) {
                      std::vector<unsigned char> out(12);
                      p.DefineImage(i.data(), imageType::IMAGE_GRAY, 3, 4);
                      p.GetResults(out.data());
                  },
                  "msImageProcessor::GetResults Error: No output: filter or fuse the image first."},
             Case{"raw data before filtering",
                  [](msImageProcessor& p, const auto& i) {
                      std::vector<float> out(12);
                      p.DefineImage(i.data(), imageType::IMAGE_GRAY, 3, 4);
                      p.GetRawData(out.data());
                  },
                  "msImageProcessor::GetRawData Error: No output: filter or fuse the image first."},
             Case{"boundaries before filtering",
                  [](msImageProcessor& p, const auto& i) {
                      p.DefineImage(i.data(), imageType::IMAGE_GRAY, 3, 4);
                      p.DefineBoundaries();
                  },
                  "msImageProcessor::DefineBoundaries Error: No output: filter or fuse the image first."},
             Case{"results into nothing",
                  [](msImageProcessor& p, const auto& i) {
                      p.DefineImage(i.data(), imageType::IMAGE_GRAY, 3, 4);
                      // The image has to be filtered first: without any output GetResults would
                      // report that instead, as the row for results before filtering shows, and
                      // the null buffer would not be reached.
                      p.Filter(3, 6.5f, SpeedUpLevel::SPEEDUP_MEDIUM, 1);
                      p.GetResults(nullptr);
                  },
                  "msImageProcessor::GetResults Error: Output image buffer is NULL."},
         }) {
        msImageProcessor processor;
        // Without any segmentation the count is -1, and all three outputs may be null. The call
        // comes before the row runs, so the text checked afterwards has to be the row's own error.
        EXPECT_EQ(processor.GetRegions(nullptr, nullptr, nullptr), -1);
        c.run(processor, image);
        EXPECT_EQ(processor.ErrorText(), c.text) << c.what;
    }
}

TEST(msImageProcessorTest, AConstantImageKeepsItsValueAtEveryLevel)
{
    const std::vector<unsigned char> image(7 * 5, 77);
    // The mean of equal values is that value, so whatever shortcuts a level takes, the output must
    // be the input byte for byte, including at the borders where windows are cut off.
    for (SpeedUpLevel level : {SpeedUpLevel::SPEEDUP_NONE, SpeedUpLevel::SPEEDUP_MEDIUM, SpeedUpLevel::SPEEDUP_HIGH}) {
        msImageProcessor processor;
        processor.DefineImage(image.data(), imageType::IMAGE_GRAY, 5, 7);
        processor.SetSpeedThreshold(0.1f);
        processor.Filter(2, 4.0f, level, 1);
        std::vector<unsigned char> out(image.size());
        processor.GetResults(out.data());
        EXPECT_EQ(out, image) << static_cast<int>(level);
        // Filter alone already labels the image: no FuseRegions call is needed before the regions
        // can be counted.
        EXPECT_EQ(processor.GetRegions(nullptr, nullptr, nullptr), 1);
    }
}

// With bandwidths that scale pixels without rounding (powers of two), every window sum is exact
// whatever order it is formed in, so level 0 equals the plain filter to the bit, grey and colour.
TEST(msImageProcessorTest, LevelZeroEqualsThePlainFilterWhereScalingIsExact)
{
    const int width = 24, height = 18;
    const std::vector<unsigned char> rgb = Patches(width, height, {{200, 40, 40}, {40, 160, 40}, {90, 90, 220}}, 6);
    // The red channel serves as the grey image, with patches near 200, 40, 90 and 200 again. They
    // lie on both sides of 80, so the doubled lightness difference is exercised for grey as well
    // as for colour.
    std::vector<unsigned char> grey(rgb.size() / 3);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = rgb[3 * i];
    const std::vector<float> greyFeatures(grey.begin(), grey.end());
    for (const int sigmaS : {2, 4})
        for (const float sigmaR : {4.0f, 8.0f})
            for (const bool colour : {false, true}) {
                SCOPED_TRACE(testing::Message() << "sigmaS " << sigmaS << ", sigmaR " << sigmaR
                                                << (colour ? ", colour" : ", grey"));
                const std::vector<float> expected = PlainLevel0(colour ? Features(rgb) : greyFeatures, width, height,
                                                                colour ? 3 : 1, sigmaS, sigmaR);
                msImageProcessor processor;
                processor.DefineImage(colour ? rgb.data() : grey.data(),
                                      colour ? imageType::IMAGE_COLOR : imageType::IMAGE_GRAY, height, width);
                processor.Filter(sigmaS, sigmaR, SpeedUpLevel::SPEEDUP_NONE, 1);
                ASSERT_EQ(processor.ErrorStatus(), 0);
                std::vector<float> level0(expected.size());
                processor.GetRawData(level0.data());
                // Equality, not nearness: dividing by 2, 4 or 8 changes just the exponent of a
                // float, for example 37 / 4 = 9.25, so no rounding is left to excuse a difference.
                EXPECT_EQ(level0, expected);
            }
}

// Level 0 equals the plain filter written above (but for pixels on a window's edge); level 1 departs from it only where a pixel took
// the mode of a path that passed it.
TEST(msImageProcessorTest, LevelZeroEqualsThePlainFilterAndLevelOneStaysNearIt)
{
    const int width = 24, height = 18;
    const std::vector<unsigned char> image = Patches(width, height, {{200, 40, 40}, {40, 160, 40}, {90, 90, 220}}, 6);
    const std::vector<float> expected = PlainLevel0(Features(image), width, height, 3, 3.0, 6.5);
    std::vector<float> level0(expected.size()), level1(expected.size());
    // Each level writes to its own buffer through the pointer in the pair, and a new processor per
    // level keeps the second run independent of the first.
    for (auto [level, out] :
         {std::pair{SpeedUpLevel::SPEEDUP_NONE, &level0}, std::pair{SpeedUpLevel::SPEEDUP_MEDIUM, &level1}}) {
        msImageProcessor processor;
        processor.DefineImage(image.data(), imageType::IMAGE_COLOR, height, width);
        processor.Filter(3, 6.5f, level, 1);
        ASSERT_EQ(processor.ErrorStatus(), 0);
        processor.GetRawData(out->data());
    }
    // With a bandwidth of 3 the scaled pixels round, and sums formed in another order here decide
    // the odd pixel lying on the window's edge the other way; everywhere else the two agree.
    int unequal = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        unequal += level0[i] != expected[i];
        // Even a pixel whose edge decision went the other way may move by no more than half the
        // range bandwidth, 3.25.
        EXPECT_NEAR(level0[i], expected[i], 6.5 / 2) << i;
    }
    std::printf("level 0 differs from the plain filter in %d of %zu values\n", unequal, expected.size());
    // There are 24 * 18 * 3 = 1296 values, so fewer than 162 may differ. A filter that is wrong
    // throughout fails here even if each of its values stays near.
    EXPECT_LT(unequal, static_cast<int>(expected.size()) / 8);
    int differing = 0;
    for (size_t p = 0; p < expected.size(); p += 3) {
        double distance = 0.0;
        for (int k = 0; k < 3; ++k)
            distance += std::pow(level1[p + k] - expected[p + k], 2);
        // Distances are taken over the whole pixel, against the plain filter's values. A squared
        // distance of 1e-6 is 0.001 in L*u*v*, so rounding does not count as a difference.
        differing += distance > 1e-6;
        // A pixel that took over another path's mode must still lie within one range bandwidth of
        // its own.
        EXPECT_LT(std::sqrt(distance), 6.5) << p / 3;
    }
    std::printf("level 1 differs from level 0 at %.1f%% of the pixels\n", 100.0 * differing / (width * height));
}

// A processor keeps its buffers from image to image: whatever it segmented before, larger or
// smaller, leaves no trace in the next image's segments.
TEST(msImageProcessorTest, AReusedProcessorSegmentsAsAFreshOne)
{
    struct Size {
        int width, height;
    };
    // 1320 pixels, then 713, then 1665: the second image would reveal stale data left beyond its
    // end, the third a buffer that was not enlarged.
    const std::vector<Size> sizes{{40, 33}, {23, 31}, {45, 37}};
    // Both processors go through this same sequence. The image comes first, then filtering, then
    // fusion of what the filter left, and the results are read last.
    const auto segment = [](msImageProcessor& processor, const std::vector<unsigned char>& image, Size size) {
        processor.DefineImage(image.data(), imageType::IMAGE_COLOR, size.height, size.width);
        processor.Filter(4, 6.5f, SpeedUpLevel::SPEEDUP_MEDIUM, 1);
        processor.FuseRegions(6.5f, 20);
        std::vector<unsigned char> out(image.size());
        processor.GetResults(out.data());
        EXPECT_EQ(processor.ErrorStatus(), 0);
        std::vector<int> labels;
        processor.GetRegions(&labels, nullptr, nullptr);
        return std::pair{out, labels};
    };
    msImageProcessor reused;
    int noise = 3;
    for (const Size& size : sizes) {
        // The noise grows from 3 to 5 along with the sizes, so consecutive images differ in
        // content too, and leftovers could not pass for the right answer.
        const std::vector<unsigned char> image =
            Patches(size.width, size.height, {{200, 40, 40}, {128, 128, 128}, {90, 90, 220}, {30, 160, 90}}, noise++);
        msImageProcessor fresh;
        EXPECT_EQ(segment(reused, image, size), segment(fresh, image, size)) << size.width << " x " << size.height;
    }
}

// OpenCV's filter differs (square window, RGB, few iterations), but on flat patches with little
// noise and strong contrast both find the same segments.
TEST(msImageProcessorTest, PiecewiseFlatImagesSegmentAsOpenCVsFilterDoes)
{
    const int width = 40, height = 32;
    // Neighbouring patches differ by at least 40 and the noise within one by at most 4, so sigmaR
    // 6.5 spans the noise but not the steps. Each patch has 20 x 16 = 320 pixels, far above the
    // minimum of 20 passed to fusion.
    std::vector<unsigned char> image = Patches(width, height, {{40, 40, 40}, {120, 120, 120}, {200, 200, 200}, {160, 160, 160}}, 2);
    msImageProcessor processor;
    processor.DefineImage(image.data(), imageType::IMAGE_COLOR, height, width);
    processor.Filter(7, 6.5f, SpeedUpLevel::SPEEDUP_MEDIUM, 1);
    processor.FuseRegions(6.5f, 20);
    std::vector<int> ours;
    ASSERT_EQ(processor.GetRegions(&ours, nullptr, nullptr), 4);
    msImageProcessor inOneCall;
    inOneCall.DefineImage(image.data(), imageType::IMAGE_COLOR, height, width);
    inOneCall.Segment(7, 6.5f, 20, SpeedUpLevel::SPEEDUP_MEDIUM);
    std::vector<int> segmented;
    inOneCall.GetRegions(&segmented, nullptr, nullptr);
    // Segment must equal Filter followed by FuseRegions, down to the label numbers, so the vectors
    // are compared directly.
    EXPECT_EQ(segmented, ours);

    cv::Mat source(height, width, CV_8UC3, image.data()), filtered;
    // Level 0 means no image pyramid, which leaves a single filtering pass at full resolution with
    // up to 100 iterations per pixel.
    cv::pyrMeanShiftFiltering(source, filtered, 7, 6.5, 0,
                              cv::TermCriteria(cv::TermCriteria::MAX_ITER + cv::TermCriteria::EPS, 100, 1));
    // OpenCV returns a filtered image without labels, so RegionsOf derives them, with a tolerance
    // of 3 that absorbs leftover noise. The numbering is a matter of scan order in each, hence the
    // comparison as partitions.
    EXPECT_TRUE(SamePartition(ours, RegionsOf(filtered, 3)));
}

TEST(msImageProcessorTest, RegionsJoinWithinTheToleranceAndNeverAcrossTheImageEdges)
{
    struct Case {
        const char* what;
        std::vector<float> values;
        int width;
        std::vector<int> labels;
    };
    // The first two rows set the limit: neighbours join below 0.1 and stay apart at 0.1. The third
    // shows that touching at a corner is enough: in the 2 x 2 image both pairs of equal pixels
    // share a label across the diagonal.
    for (const Case& c : {
             Case{"0.09 apart", {0.0f, 0.0f, 0.09f, 0.09f}, 4, {0, 0, 0, 0}},
             Case{"0.1 apart", {0.0f, 0.0f, 0.1f, 0.1f}, 4, {0, 0, 1, 1}},
             Case{"diagonal contact", {1, 9, 9, 1}, 2, {0, 1, 1, 0}},
             // The last column of a row and the first of the next are no neighbours.
             Case{"left and right edges", {1, 9, 9, 1, 1, 9, 9, 1}, 4, {0, 1, 1, 2, 0, 1, 1, 2}},
         }) {
        msImageProcessor processor;
        DefineLattice(processor, c.values, c.width);
        // A tiny radius and a minimum size of 0 keep fusion from merging or pruning these regions,
        // so the labels show the joining itself.
        processor.FuseRegions(0.01f, 0);
        std::vector<int> labels;
        processor.GetRegions(&labels, nullptr, nullptr);
        EXPECT_EQ(labels, c.labels) << c.what;
    }
}

TEST(msImageProcessorTest, BoundariesAreTheEdgePixelsAndThoseBesideAnotherRegion)
{
    // A 3 x 3 square of 9 inside a ring of 1: its centre touches no other region.
    const std::vector<float> values{1, 1, 1, 1, 1, 1, 9, 9, 9, 1, 1, 9, 9, 9, 1, 1, 9, 9, 9, 1, 1, 1, 1, 1, 1};
    msImageProcessor processor;
    DefineLattice(processor, values, 5);
    // No boundaries exist before a segmentation. The null answer is not an error, as the status
    // checked further down is still 0.
    EXPECT_EQ(processor.GetBoundaries(), nullptr);
    processor.FuseRegions(0.01f, 0);
    const RegionList* list = processor.GetBoundaries();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(processor.ErrorStatus(), 0);
    ASSERT_EQ(list->GetNumRegions(), 2);
    // All 16 ring pixels lie on the image's edge. Of the square's nine, index 12 is missing
    // because its neighbours are all 9s. Indices rise within each region.
    const std::vector<std::vector<int>> expected{{0, 1, 2, 3, 4, 5, 9, 10, 14, 15, 19, 20, 21, 22, 23, 24},
                                                 {6, 7, 8, 11, 13, 16, 17, 18}};
    for (int region = 0; region < 2; ++region) {
        EXPECT_EQ(list->GetLabel(region), region);
        // The run is a pointer into the list with a separate count, and is copied into a vector
        // here for the comparison.
        const int* run = list->GetRegionIndeces(region);
        EXPECT_EQ(std::vector<int>(run, run + list->GetRegionCount(region)), expected[region]);
    }
}

TEST(msImageProcessorTest, FusionMergesCloseModesBySizeAndPrunesSmallRegions)
{
    // Modes 10 (6 pixels) and 12 (2 pixels) are within 6 / 2: one region of their weighted mean;
    // 30 stays apart.
    msImageProcessor close;
    DefineLattice(close, {10, 10, 10, 12, 30, 10, 10, 10, 12, 30}, 5);
    close.FuseRegions(6.0f, 0);
    std::vector<int> labels;
    std::vector<float> modes;
    ASSERT_EQ(close.GetRegions(&labels, &modes, nullptr), 2);
    EXPECT_EQ(labels, (std::vector<int>{0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_FLOAT_EQ(modes[0], (6 * 10 + 2 * 12) / 8.0f);

    // Above lightness 80 a difference counts double: 82 and 84.5 stay apart with sigmaR 6.
    msImageProcessor bright;
    // The difference of 2.5 is within 6 / 2 = 3 and would merge; doubled it is 5 and does not.
    DefineLattice(bright, {82, 82, 84.5f, 84.5f}, 4);
    bright.FuseRegions(6.0f, 0);
    EXPECT_EQ(bright.GetRegions(nullptr, nullptr, nullptr), 2);

    // A region of 5 pixels below the minimum of 20 joins the neighbour closest in value, the
    // lower label on a tie; labels then run in the order of first appearance.
    std::vector<float> values(10 * 6, 100.0f);
    // The left half is 100 and the right half 160. The strip of 128 in row 2 then covers columns 3
    // to 7 and touches both, leaving them 28 and 27 pixels, enough to survive the minimum of 20.
    for (int row = 0; row < 6; ++row)
        for (int column = 5; column < 10; ++column)
            values[row * 10 + column] = 160.0f;
    for (int column = 3; column < 8; ++column)
        values[2 * 10 + column] = 128.0f;
    msImageProcessor pruned;
    DefineLattice(pruned, values, 10);
    pruned.FuseRegions(6.0f, 20);
    ASSERT_EQ(pruned.GetRegions(&labels, &modes, nullptr), 2);
    // The strip differs from 100 by 28 and from 160 by 32, so it joins the left region, even at
    // column 5 in the right half.
    EXPECT_EQ(labels[2 * 10 + 5], 0);
    EXPECT_EQ(labels[9], 1);

    std::vector<unsigned char> out(values.size());
    pruned.GetResults(out.data());
    // Column 7 lies in the right half, so it shows the left region's value just because the output
    // is painted from the fused regions.
    EXPECT_EQ(out[2 * 10 + 7], out[0]);
}
