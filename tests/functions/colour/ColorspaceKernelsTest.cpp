// The RGB and HSV kernels on worked pixels: the primary and secondary colours, hues near red, grey,
// the 12-bit scale of every input but unsigned 8-bit, unsigned differences counted as signed, signed
// 32-bit channels too far apart for a 32-bit difference, float outputs unrounded, the hue range of
// the way back, and pixels outside the mask left alone.
#include "functions/colour/ColorspaceKernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using Triple = std::array<double, 3>;

// Channels are kept as double, which holds each 32-bit integer exactly, so one table serves
// integer and float pixels. A row's values must fit its input type, since ConvertOne casts them
// without a check.
struct Case {
    rstPixelType input;
    rstPixelType output;
    Triple in;
    Triple out;
};

// Converts one pixel (kept valid) of type TIn into TOut with convert and answers the result.
template <class TIn, class TOut>
HRESULT ConvertOne(HRESULT (*convert)(const colorspace::Block&, rstPixelType, rstPixelType), const Case& c,
                   Triple* result)
{
    std::array<TIn, 3> in{static_cast<TIn>(c.in[0]), static_cast<TIn>(c.in[1]), static_cast<TIn>(c.in[2])};
    std::array<TOut, 3> out{};
    // Bit 7 stands for pixel 0, so with a count of 1 this one bit decides whether the pixel is
    // converted.
    const BYTE mask = 0x80;
    colorspace::Block block;
    for (int p = 0; p < 3; ++p) {
        block.in[p] = &in[p];
        block.out[p] = &out[p];
    }
    block.mask = &mask;
    block.count = 1;
    // The kernels take the output type before the input type, the reverse of Case. Both are
    // rstPixelType, so a swap would compile and run the wrong conversion.
    const HRESULT hr = convert(block, c.output, c.input);
    *result = {static_cast<double>(out[0]), static_cast<double>(out[1]), static_cast<double>(out[2])};
    return hr;
}

template <class Convert>
HRESULT ConvertPixel(Convert convert, const Case& c, Triple* result)
{
    // Turns the run-time pixel types into template arguments: the outer visit fixes the input
    // type, the inner one the output type.
    return VisitRealPixelType(c.input, [&](auto in) {
        return VisitRealPixelType(c.output, [&](auto out) {
            return ConvertOne<typename decltype(in)::Value, typename decltype(out)::Value>(convert, c, result);
        });
    });
}

TEST(RGBToHSV, WorkedPixels)
{
    // Hue has 40 steps per sextant. For 100, 50, 25 the range is 75, so hue is 40 x (1 - 50 / 75)
    // = 13.33 and saturation 75 x 255 / 100 = 191.25; 8-bit output rounds them. In the last row
    // the range is 4e9, beyond a signed 32-bit integer: hue 40 x 5.5 = 220, saturation 4e9 x 255 /
    // 2e9 = 510.
    const Case cases[] = {
        {PT_UCHAR, PT_UCHAR, {255, 0, 0}, {240, 255, 255}},   {PT_UCHAR, PT_UCHAR, {255, 255, 0}, {40, 255, 255}},
        {PT_UCHAR, PT_UCHAR, {0, 255, 0}, {80, 255, 255}},    {PT_UCHAR, PT_UCHAR, {0, 255, 255}, {120, 255, 255}},
        {PT_UCHAR, PT_UCHAR, {0, 0, 255}, {160, 255, 255}},   {PT_UCHAR, PT_UCHAR, {255, 0, 255}, {200, 255, 255}},
        {PT_UCHAR, PT_UCHAR, {255, 10, 0}, {2, 255, 255}},    {PT_UCHAR, PT_UCHAR, {255, 0, 10}, {238, 255, 255}},
        {PT_UCHAR, PT_UCHAR, {128, 128, 128}, {0, 0, 128}},   {PT_UCHAR, PT_UCHAR, {0, 0, 0}, {0, 0, 0}},
        {PT_UCHAR, PT_UCHAR, {100, 50, 25}, {13, 191, 100}},  {PT_USHORT, PT_UCHAR, {4095, 0, 0}, {240, 255, 255}},
        {PT_USHORT, PT_UCHAR, {2048, 2048, 2048}, {0, 0, 128}}, {PT_USHORT, PT_UCHAR, {4095, 4095, 4095}, {0, 0, 255}},
        {PT_ULONG, PT_UCHAR, {0, 100, 200}, {140, 255, 12}},  {PT_UCHAR, PT_FLOAT, {100, 50, 25}, {40.0 / 3, 191.25, 100}},
        {PT_DOUBLE, PT_SHORT, {0, 4095, 0}, {80, 255, 255}},
        {PT_LONG, PT_FLOAT, {2e9, -2e9, 0}, {220, 510, static_cast<float>(2e9 * (255.0 / 4095))}},
    };
    for (const Case& c : cases) {
        Triple result{};
        ASSERT_EQ(S_OK, ConvertPixel(colorspace::RGBToHSV, c, &result)) << c.in[0] << ", " << c.in[1] << ", " << c.in[2];
        // The largest expected value is cast to float in the table, because floats near 1.2e8 lie
        // 8 apart and the unrounded double would miss this tolerance.
        for (int p = 0; p < 3; ++p)
            EXPECT_NEAR(c.out[p], result[p], 1e-4) << "RGB " << c.in[0] << ", " << c.in[1] << ", " << c.in[2];
    }
}

TEST(HSVToRGB, WorkedPixels)
{
    // Hues from 240 to 279 repeat the first sextant: 255 / 40 = 6.375 leaves 0.375, so green is
    // 255 x 0.375 = 95.6, stored as 96. With saturation 0 the hue does not matter, so 300 passes.
    // Here 16-bit values are not scaled: 77 stays 77.
    const Case cases[] = {
        {PT_UCHAR, PT_UCHAR, {0, 255, 255}, {255, 0, 0}},       {PT_UCHAR, PT_UCHAR, {240, 255, 255}, {255, 0, 0}},
        {PT_UCHAR, PT_UCHAR, {255, 255, 255}, {255, 96, 0}},    {PT_UCHAR, PT_UCHAR, {120, 128, 200}, {100, 200, 200}},
        {PT_UCHAR, PT_UCHAR, {13, 191, 100}, {100, 49, 25}},    {PT_UCHAR, PT_UCHAR, {77, 0, 77}, {77, 77, 77}},
        {PT_USHORT, PT_UCHAR, {279, 255, 255}, {255, 249, 0}},  {PT_USHORT, PT_UCHAR, {300, 0, 77}, {77, 77, 77}},
        {PT_FLOAT, PT_DOUBLE, {40, 255, 200}, {200, 200, 0}},
    };
    for (const Case& c : cases) {
        Triple result{};
        ASSERT_EQ(S_OK, ConvertPixel(colorspace::HSVToRGB, c, &result)) << c.in[0] << ", " << c.in[1] << ", " << c.in[2];
        for (int p = 0; p < 3; ++p)
            EXPECT_NEAR(c.out[p], result[p], 1e-9) << "HSV " << c.in[0] << ", " << c.in[1] << ", " << c.in[2];
    }
}

TEST(HSVToRGB, AHueOutOfRangeStopsTheBlockWhereItIsMetUnlessMaskedOut)
{
    // Pixels 0 and 2 convert, pixel 1 has hue 280 (or -1, or NaN) with a non-zero saturation. The
    // pixels are taken from the last: pixel 2 is converted before pixel 1 fails the block.
    for (double badHue : {280.0, -1.0, double(NAN)}) {
        std::array<float, 3> hue{40, static_cast<float>(badHue), 40}, saturation{255, 10, 255}, value{200, 10, 100};
        std::array<float, 3> red{7, 7, 7}, green{7, 7, 7}, blue{7, 7, 7};
        // Bits 7, 6 and 5 switch on pixels 0, 1 and 2; 0xA0 below clears bit 6 and so leaves out
        // the failing pixel.
        BYTE mask = 0xE0;
        colorspace::Block block;
        block.in[0] = hue.data(), block.in[1] = saturation.data(), block.in[2] = value.data();
        block.out[0] = red.data(), block.out[1] = green.data(), block.out[2] = blue.data();
        block.mask = &mask;
        block.count = 3;
        EXPECT_EQ(E_FAIL, colorspace::HSVToRGB(block, PT_FLOAT, PT_FLOAT)) << badHue;
        EXPECT_EQ((std::array<float, 3>{7, 7, 100}), red) << "only the pixel after the failing one is written";
        mask = 0xA0;
        EXPECT_EQ(S_OK, colorspace::HSVToRGB(block, PT_FLOAT, PT_FLOAT));
        EXPECT_EQ((std::array<float, 3>{200, 7, 100}), red) << "a pixel outside the mask is not written";
    }
}

TEST(ColorspaceKernels, UnsupportedTypesAreNotImplemented)
{
    const BYTE mask = 0x80;
    std::uint8_t pixel[3] = {};
    colorspace::Block block;
    for (int p = 0; p < 3; ++p)
        block.in[p] = block.out[p] = &pixel[p];
    block.mask = &mask;
    block.count = 1;
    // Each pair names the output first and has one type outside the supported set, so neither side
    // can hide the other's refusal.
    for (auto [output, input] : {std::pair{PT_CHAR, PT_UCHAR}, std::pair{PT_UCHAR, PT_U1},
                                 std::pair{PT_COMPLEX, PT_UCHAR}, std::pair{PT_UCHAR, PT_CHAR}}) {
        EXPECT_EQ(E_NOTIMPL, colorspace::RGBToHSV(block, output, input));
        EXPECT_EQ(E_NOTIMPL, colorspace::HSVToRGB(block, output, input));
    }
}

}  // namespace
