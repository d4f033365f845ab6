// The contrast and brightness function read through a function raster dataset over 8-bit
// rasters holding every value: the worked mappings, invalid pixels kept, other pixel types
// passed through, and blocks of another band count or without planes refused.
#include "interfaces/stretch.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace {

// 16 x 16 cells holding every 8-bit value once (unsigned 0 .. 255, signed -128 .. 127); the cell
// holding 77 (signed: -51) is NoData.
double Cell(rstPixelType type, LONG x, LONG y) { return x + 16 * y - (type == PT_CHAR ? 128 : 0); }

// One row of the table: the two offsets given to the function and a sample of the values that must
// come out. An input left out of the map is not compared, so a row pins down only the values it
// lists. Signed rows give inputs and outputs in -128 to 127.
struct Mapping {
    const char* name;
    rstPixelType type;
    double contrast;
    double brightness;
    std::map<double, double> expected;  // input value -> output value
};

// The unsigned rows with brightness 0 and contrast 0, 50 or -50 fit (v - 127.5) * slope + 128,
// rounded and held to 0 .. 255, with slopes 1, 2 and 0.5. Contrast 50 takes 100 to -27.5 * 2 + 128
// = 73, and 200 to 273, held at 255. Neutral offsets are not the identity: 100 gives 100.5 and so
// 101. Contrast 100 and 150 are a step at the middle of the range; -100 and -300 leave one middle
// value.
const Mapping c_mappings[] = {
    {"NeutralUnsigned", PT_UCHAR, 0, 0, {{0, 1}, {100, 101}, {254, 255}, {255, 255}}},
    {"NeutralSigned", PT_CHAR, 0, 0, {{-128, -127}, {0, 1}, {127, 127}}},
    {"ContrastHalf", PT_UCHAR, 50, 0, {{64, 1}, {100, 73}, {127, 127}, {128, 129}, {200, 255}}},
    {"ContrastMinusHalf", PT_UCHAR, -50, 0, {{0, 64}, {127, 128}, {255, 192}}},
    {"ThresholdUnsigned", PT_UCHAR, 100, 0, {{0, 0}, {127, 0}, {128, 255}, {255, 255}}},
    {"ThresholdSigned", PT_CHAR, 150, 0, {{-128, -128}, {-1, -128}, {0, 127}, {127, 127}}},
    {"FlatUnsigned", PT_UCHAR, -100, 0, {{0, 128}, {200, 128}, {255, 128}}},
    {"FlatSigned", PT_CHAR, -300, 0, {{-128, 0}, {5, 0}, {127, 0}}},
    {"FullBrightness", PT_UCHAR, 0, 100, {{0, 255}, {128, 255}}},
    {"NoBrightness", PT_UCHAR, 0, -100, {{0, 0}, {254, 0}, {255, 1}}},
    // An offset that is no number flattens, whatever the other one.
    {"NoNumberBrightnessAtThreshold", PT_UCHAR, 100, NAN, {{0, 128}, {200, 128}}},
    {"NoNumberContrast", PT_CHAR, NAN, 0, {{-128, 0}, {127, 0}}},
};

class ContrastBrightness : public testing::TestWithParam<Mapping> {};

std::vector<Plane> ReadMapped(rstPixelType type, double contrast, double brightness)
{
    TestFolder folder;
    // Signed cells are the unsigned ones less 128, and 77 - 128 = -51, so both types have their
    // NoData at the same cell, x 13 and y 4.
    const double noData = type == PT_CHAR ? -51 : 77;
    auto input = CreateFilledDataset(folder, {L"bytes", 16, 16, 1, type, 0, 0, 1, noData,
                                              [type](LONG, LONG x, LONG y) { return Cell(type, x, y); }},
                                     L"MEM");
    auto arguments = Create<IContrastBrightnessFunctionArguments>(CLSID_ContrastBrightnessFunctionArguments);
    arguments->putref_Raster(input.Get());
    arguments->put_ContrastOffset(contrast);
    arguments->put_BrightnessOffset(brightness);
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ContrastBrightnessFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    // ASSERT_EQ returns without a value and so cannot stand in a function that returns planes; a
    // failure here is recorded and the read still runs.
    EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    return ReadRaster(raster.Get(), 8);
}

}  // namespace

TEST_P(ContrastBrightness, MapsTheWorkedValuesAndKeepsInvalidPixels)
{
    const Mapping& m = GetParam();
    const Plane plane = ReadMapped(m.type, m.contrast, m.brightness).front();
    for (LONG y = 0; y < 16; ++y)
        for (LONG x = 0; x < 16; ++x) {
            const double in = Cell(m.type, x, y);
            // Tested before the map is searched, so an expected value listed for the NoData input
            // would not be compared.
            if (in == (m.type == PT_CHAR ? -51 : 77)) {
                EXPECT_TRUE(std::isnan(plane.At(x, y)));
            } else if (auto found = m.expected.find(in); found != m.expected.end()) {
                EXPECT_EQ(found->second, plane.At(x, y)) << "input " << in;
            }
        }
}

// The row's name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Offsets, ContrastBrightness, testing::ValuesIn(c_mappings),
                         [](const testing::TestParamInfo<Mapping>& info) { return info.param.name; });

TEST(ContrastBrightnessOtherTypes, PassThroughAndBlocksOfAnotherBandCountOrWithoutPlanesAreNotWritten)
{
    TestFolder folder;
    // Reaches 8 * 300 + 4 + 1 = 2405, far above 255, so a mapping made for 8-bit values could not
    // leave these cells as they were.
    auto value = [](LONG b, LONG x, LONG y) { return x * 300.0 + y + b; };
    WriteGeoTiff(folder, {L"u16.tif", 9, 5, 2, PT_USHORT, 0, 0, 1, std::nullopt, value});
    auto arguments = Create<IContrastBrightnessFunctionArguments>(CLSID_ContrastBrightnessFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(folder, L"u16.tif").Get());
    arguments->put_ContrastOffset(60);
    auto function = Create<IRasterFunction>(CLSID_ContrastBrightnessFunction);
    auto dataset = BindDataset(function.Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const auto planes = ReadRaster(raster.Get());
    for (LONG b = 0; b < 2; ++b)
        ExpectPlane(planes[b], [&](LONG x, LONG y) { return value(b, x, y); });

    // One plane against the raster's two bands. The block is filled with 9 first so that the
    // comparison after the read shows whether a pixel was touched.
    auto single = MakeBlock(1, 9, 5, PT_UCHAR);
    Fill(single.Get(), 0, std::vector<double>(45, 9.0));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    EXPECT_EQ(S_FALSE, function->Read(topLeft.Get(), raster.Get(), single.As<IPixelBlock>().Get()));
    EXPECT_EQ(std::vector<double>(45, 9.0), Read(single.Get(), 0, 45));
    ExpectBlockWithoutPlanesRefused(function.Get(), topLeft.Get(), raster.Get(), 2);
}
