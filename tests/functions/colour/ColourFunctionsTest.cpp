// The colour functions as a client drives them: made by class identifier, bound in function raster
// datasets over GeoTIFFs written in the test, read back in blocks and compared pixel by pixel with
// references computed here from the arithmetic each function promises.
#include "interfaces/colour.h"
#include "platform/framework/BString.h"
#include "platform/raster/KeyProperties.h"
#include "platform/win/PlatformObject.h"
#include "tests/functions/colour/ColourTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/DebugLines.h"
#include "tests/support/RasterStandIns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>

namespace {

using namespace colour_test;

// Both sizes are prime, so blocks and the bytes of validity masks do not come out even at the
// right and lower edges, where a wrong row length would show.
constexpr LONG c_columns = 23, c_rows = 17;

// The shift is done before the mask, as >> binds tighter than &. Colormap colours hold red in the
// low byte, so shifts 0, 8 and 16 give red, green and blue: 0x000000FF is pure red.
double Byte(std::uint32_t colour, int shift) { return static_cast<double>(colour >> shift & 0xFF); }

ComPtr<IRaster> OpenRaster(const TestFolder& folder, const std::wstring& name)
{
    ComPtr<IRaster> raster;
    // EXPECT rather than ASSERT, because gtest's ASSERT returns without a value and cannot stand
    // in a function that returns one. After a failure the caller gets whatever Put received,
    // possibly null.
    EXPECT_EQ(S_OK, OpenGeoTiff(folder, name).As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    return raster;
}

// Names a raster but no colours: a caller must add a colormap or load a file before Bind, which
// otherwise answers E_INVALIDARG.
ComPtr<IColormapFunctionArguments> ColormapArguments(IUnknown* raster)
{
    auto arguments = Create<IColormapFunctionArguments>(CLSID_ColormapFunctionArguments);
    arguments->putref_Raster(raster);
    return arguments;
}

// ---- colormap to RGB ----------------------------------------------------------------------------

TEST(ColormapToRGB, AColourTableOfAGeoTiffGivesEachValidPixelItsColour)
{
    TestFolder folder;
    // The pattern reaches 39, for instance at x 0, y 13, so NoData pixels do occur.
    const double noData = 39;
    WriteGeoTiff(folder, {L"classes.tif", c_columns, c_rows, 1, PT_UCHAR, 0, 0, 10, noData,
                          [](LONG, LONG x, LONG y) { return static_cast<double>((x * 7 + y * 3) % 40); }});
    // Even components only: none equals the NoData value, which the output keeps.
    std::vector<std::uint32_t> colours;
    for (int i = 0; i < 40; ++i)
        colours.push_back(Colour(i * 6, 254 - i * 6, (i * 38) % 256));
    colours[5] = Colour(0, 0, 0);  // opaque black is a colour like any other
    AddColourTable(folder, L"classes.tif", colours);

    const auto planes = ReadFunction(CLSID_ColormapToRGBFunction, OpenGeoTiff(folder, L"classes.tif").Get());
    ASSERT_EQ(3u, planes.size());
    for (int band = 0; band < 3; ++band)
        ExpectPlane(planes[band], [&](LONG x, LONG y) {
            // Pixel (1, 2) holds 7 + 6 = 13 and takes colour 13: red 13 x 6 = 78, green 254 - 78 =
            // 176, blue 494 mod 256 = 238.
            const LONG v = (x * 7 + y * 3) % 40;
            // NAN in a reference marks a pixel that must come out invalid.
            return v == noData ? NAN : Byte(colours[v], 8 * band);
        });
}

TEST(ColormapToRGB, AColormapFunctionsColoursReachTheBandsAndAZeroColourIsNoData)
{
    // Ten colours: value v takes colour v mod 10; colour 4 is all zero bits (NoData), colour 5 has a
    // top byte of 0 but is red.
    std::vector<std::uint32_t> colours;
    for (int i = 0; i < 10; ++i)
        colours.push_back(Colour(20 * i, 10 + i, 200 - i));
    colours[4] = 0;
    colours[5] = 0x000000FF;
    TestFolder folder;
    // The values run up to 30 while there are ten colours, so 10 and above must wrap.
    WriteGeoTiff(folder, {L"values.tif", c_columns, c_rows, 1, PT_USHORT, 0, 0, 10, std::nullopt,
                          [](LONG, LONG x, LONG y) { return static_cast<double>((x + 2 * y) % 31); }});
    auto arguments = ColormapArguments(OpenGeoTiff(folder, L"values.tif").Get());
    arguments->putref_Colormap(MakeColormap(colours).Get());
    auto colormapped = Bound(CLSID_ColormapFunction, arguments.Get());

    const auto planes = ReadFunction(CLSID_ColormapToRGBFunction, colormapped.Get());
    ASSERT_EQ(3u, planes.size());
    for (int band = 0; band < 3; ++band)
        ExpectPlane(planes[band], [&](LONG x, LONG y) {
            // Pixel (22, 16) holds 54 mod 31 = 23 and so takes colour 3: 60, 13, 197.
            const std::uint32_t c = colours[((x + 2 * y) % 31) % 10];
            // The whole colour is compared with 0, not its top byte: colour 5 also has a top byte
            // of 0 and must stay a valid red.
            return c == 0 ? NAN : Byte(c, 8 * band);
        });
}

TEST(ColormapToRGB, ValuesBelowTheColormapsFirstValueTakeAColourOfTheTable)
{
    // A colormap file whose first value is 100: value 98 lies two below it and takes colour
    // (98 - 100) mod 4 = 2 rather than an index outside the colours.
    TestFolder folder;
    const std::wstring file = folder.File(L"four.clr");
    // The path is narrowed character by character, which keeps it intact only while it is plain
    // ASCII. The stream is a temporary, so it is flushed and closed at the end of this statement,
    // before LoadFrom opens the file.
    std::ofstream(std::string(file.begin(), file.end())) << "100 10 0 0\n101 20 0 0\n102 30 0 0\n103 40 0 0\n";
    WriteGeoTiff(folder, {L"low.tif", 4, 1, 1, PT_SHORT, 0, 0, 10, std::nullopt,
                          [](LONG, LONG x, LONG) { return std::array<double, 4>{98, 100, 103, -3}[x]; }});
    auto arguments = ColormapArguments(OpenGeoTiff(folder, L"low.tif").Get());
    ASSERT_EQ(S_OK, arguments->LoadFrom(file.c_str()));
    const auto planes = ReadFunction(CLSID_ColormapToRGBFunction, Bound(CLSID_ColormapFunction, arguments.Get()).Get());
    ASSERT_EQ(3u, planes.size());
    // C++'s % keeps the sign of the dividend: -2 % 4 is -2 and -103 % 4 is -3, both before the
    // start of the table. The index has to be lifted by 4 to reach 2 and 1, hence red 30 and 20.
    const double reds[] = {30, 10, 40, 20};  // -3 - 100 = -103 = -26 x 4 + 1: colour 1
    ExpectPlane(planes[0], [&](LONG x, LONG) { return reds[x]; });
}

TEST(ColormapToRGB, WithoutColormapTheValuesLowBitsFillEachRequestedType)
{
    TestFolder folder;
    // The values are 300 to 363, all above a byte, so 8-bit and 16-bit blocks must differ: 300 &
    // 0xFF = 44, while 16 bits keep 300.
    WriteGeoTiff(folder, {L"plain.tif", 8, 8, 1, PT_USHORT, 0, 0, 10, std::nullopt,
                          [](LONG, LONG x, LONG y) { return 300.0 + x + 8 * y; }});
    auto raster = OpenRaster(folder, L"plain.tif");
    auto function = Create<IRasterFunction>(CLSID_ColormapToRGBFunction);
    ASSERT_EQ(S_OK, function->Bind(raster.Get()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    for (rstPixelType type : {PT_UCHAR, PT_USHORT}) {
        auto block = MakeBlock(3, 8, 8, type);
        ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), block.Get()));
        // Only the last of the three planes is checked, which is the one a fill that stops early
        // would miss.
        const auto values = Read(block.Get(), 2, 64);
        EXPECT_EQ(type == PT_UCHAR ? 44 : 300, values[0]);
        EXPECT_EQ(type == PT_UCHAR ? (363 & 0xFF) : 363, values[63]);
    }
    // S_FALSE is a success code, so a caller that tests only SUCCEEDED does not notice that the
    // block was turned away.
    for (LONG planes : {1, 4})
        EXPECT_EQ(S_FALSE, function->Read(topLeft.Get(), raster.Get(), MakeBlock(planes, 8, 8, PT_UCHAR).Get()))
            << planes << " planes";

    // Pixel types the conversion does not handle (a float block; a float input, invalid on its
    // first row) get the input's validity in all three masks and keep their values.
    WriteGeoTiff(folder, {L"real.tif", 8, 8, 1, PT_FLOAT, 0, 0, 10, -1.0,
                          [](LONG, LONG, LONG y) { return y == 0 ? -1.0 : 2.5; }});
    for (auto [file, type] : {std::pair{L"plain.tif", PT_FLOAT}, std::pair{L"real.tif", PT_UCHAR}}) {
        SCOPED_TRACE(WideToUtf8(file));
        auto input = OpenRaster(folder, file);
        auto unconverted = Create<IRasterFunction>(CLSID_ColormapToRGBFunction);
        ASSERT_EQ(S_OK, unconverted->Bind(input.Get()));
        auto block = MakeBlock(3, 8, 8, type);
        for (LONG p = 0; p < 3; ++p) {
            // The 9s and the cleared masks are markers: values that stay 9 show that no pixel was
            // written, and bits that become 1 show that the masks were.
            Fill(block.Get(), p, std::vector<double>(64, 9.0));
            SetValidity(block.Get(), p, std::vector<int>(64, 0));
        }
        ASSERT_EQ(S_OK, unconverted->Read(topLeft.Get(), input.Get(), block.Get()));
        // In this list PT_UCHAR goes only with real.tif, whose row 0 is NoData; plain.tif has no
        // NoData value, so its pixel 0 is valid. Index 8 is the first pixel of row 1, valid in
        // both files.
        const bool firstRowInvalid = type == PT_UCHAR;
        for (LONG p = 0; p < 3; ++p) {
            EXPECT_EQ(std::vector<double>(64, 9.0), Read(block.Get(), p, 64));
            EXPECT_EQ(firstRowInvalid ? 0 : 1, Validity(block.Get(), p, 64)[0]);
            EXPECT_EQ(1, Validity(block.Get(), p, 64)[8]);
        }
    }
}

TEST(ColormapToRGB, DescribesThreeNamedColourBands)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"one.tif", 4, 4, 1, PT_UCHAR, 0, 0, 10, std::nullopt, [](LONG, LONG, LONG) { return 1.0; }});
    auto function = Create<IRasterFunction>(CLSID_ColormapToRGBFunction);
    ASSERT_EQ(S_OK, function->Bind(OpenGeoTiff(folder, L"one.tif").Get()));
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    LONG bands = 0;
    rstPixelType type = PT_UNKNOWN;
    info->get_BandCount(&bands);
    info->get_PixelType(&type);
    EXPECT_EQ(3, bands);
    EXPECT_EQ(PT_UCHAR, type);
    auto keys = function.As<IRasterKeyProperties>();
    for (auto [name, expected] : {std::pair{L"Band_1", RasterDB::c_band_Red}, std::pair{L"Band_3", RasterDB::c_band_Blue},
                                  std::pair{RasterDB::c_name_DataType, RasterDB::c_value_Processed}}) {
        Variant value;
        ASSERT_EQ(S_OK, keys->GetProperty(name, &value));
        EXPECT_STREQ(expected, value.bstrVal);
    }

    // An argument that is no raster is refused, and the description says three 8-bit bands still.
    auto unopened = Create<IRasterFunction>(CLSID_ColormapToRGBFunction);
    EXPECT_EQ(E_INVALIDARG, unopened->Bind(Create<IUnknown>(CLSID_Pnt).Get()));
    ComPtr<IRasterInfo> described;
    ASSERT_EQ(S_OK, unopened->get_RasterInfo(described.Put()));
    described->get_BandCount(&bands);
    described->get_PixelType(&type);
    EXPECT_EQ(3, bands);
    EXPECT_EQ(PT_UCHAR, type);
}

// ---- RGB32 and back -----------------------------------------------------------------------------

double RgbValue(LONG band, LONG x, LONG y) { return static_cast<double>((x * 11 + y * 5 + band * 70) % 256); }

TEST(RGB32, PackingThreeBandsAndUnpackingGivesTheBandsBackValidWhereAllThreeWere)
{
    TestFolder folder;
    // Band 2 (green) has NoData 7: those pixels are invalid in the packed band and after.
    WriteGeoTiff(folder, {L"rgb.tif", c_columns, c_rows, 3, PT_UCHAR, 0, 0, 10, 7.0, RgbValue});
    // One band at 7 is enough to lose the whole pixel. At (13, 10) red is 193, green 263 mod 256 =
    // 7 and blue 77, so all three outputs are invalid there.
    const auto isNoData = [](LONG x, LONG y) {
        return RgbValue(0, x, y) == 7 || RgbValue(1, x, y) == 7 || RgbValue(2, x, y) == 7;
    };
    // The packed dataset is read once by itself and once as the input of the unpacking, so an
    // error in packing cannot be cancelled by the same error on the way back.
    auto packed = Bound(CLSID_RGB32Function, OpenGeoTiff(folder, L"rgb.tif").Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, packed.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const auto packedPlanes = ReadRaster(raster.Get(), 16);
    ASSERT_EQ(1u, packedPlanes.size());
    // Packed pixels hold red in bits 16 to 23 and blue in the low byte, the reverse of colormap
    // colours, under a top byte of 0xFF. Pixel (0, 0) is 0, 70, 140, packed as 0xFF00468C; a
    // double holds each such value exactly.
    ExpectPlane(packedPlanes[0], [&](LONG x, LONG y) {
        return isNoData(x, y) ? NAN
                              : static_cast<double>(0xFF000000u | static_cast<std::uint32_t>(RgbValue(0, x, y)) << 16 |
                                                    static_cast<std::uint32_t>(RgbValue(1, x, y)) << 8 |
                                                    static_cast<std::uint32_t>(RgbValue(2, x, y)));
    });

    const auto planes = ReadFunction(CLSID_RGB32ToRGBFunction, packed.Get());
    ASSERT_EQ(3u, planes.size());
    for (LONG band = 0; band < 3; ++band)
        ExpectPlane(planes[band], [&](LONG x, LONG y) { return isNoData(x, y) ? NAN : RgbValue(band, x, y); });
}

TEST(RGB32, ASingleBandPacksThroughItsColourTableOrAsGrey)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"grey.tif", 4, 1, 1, PT_USHORT, 0, 0, 10, std::nullopt,
                          [](LONG, LONG x, LONG) { return std::array<double, 4>{7, 0x1234, 5, 0}[x]; }});
    WriteGeoTiff(folder, {L"table.tif", 4, 1, 1, PT_UCHAR, 0, 0, 10, std::nullopt,
                          [](LONG, LONG x, LONG) { return static_cast<double>(x + 4); }});
    std::vector<std::uint32_t> colours(8, Colour(1, 2, 3));
    colours[5] = Colour(255, 0, 0);
    AddColourTable(folder, L"table.tif", colours);

    const auto grey = ReadFunction(CLSID_RGB32Function, OpenGeoTiff(folder, L"grey.tif").Get());
    // Without a table the low byte of the value is used for all three components: 0x1234 gives
    // 0xFF343434.
    const double greys[] = {0xFF070707, 0xFF343434, 0xFF050505, 0xFF000000};
    ExpectPlane(grey.at(0), [&](LONG x, LONG) { return greys[x]; });
    const auto table = ReadFunction(CLSID_RGB32Function, OpenGeoTiff(folder, L"table.tif").Get());
    // Packing swaps red and blue against the table's layout: Colour(255, 0, 0), with red in the
    // low byte, becomes 0xFFFF0000. Only x 1 holds the index 5 of that colour.
    ExpectPlane(table.at(0), [&](LONG x, LONG) { return x == 1 ? 0xFFFF0000 : 0xFF010203; });

    // Only a block of one unsigned 32-bit plane can hold packed pixels.
    auto function = Create<IRasterFunction>(CLSID_RGB32Function);
    auto raster = OpenRaster(folder, L"grey.tif");
    ASSERT_EQ(S_OK, function->Bind(raster.Get()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    auto bytes = MakeBlock(1, 4, 1, PT_UCHAR);
    Fill(bytes.Get(), 0, {9, 9, 9, 9});
    EXPECT_EQ(E_NOTIMPL, function->Read(topLeft.Get(), raster.Get(), bytes.Get()));
    EXPECT_EQ(9, Read(bytes.Get(), 0, 4)[3]) << "the block is left as it was";
    auto three = MakeBlock(3, 4, 1, PT_ULONG);
    Fill(three.Get(), 1, {9, 9, 9, 9});
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), three.Get())) << "the packed plane is the first";
    EXPECT_EQ(0xFF343434, Read(three.Get(), 0, 4)[1]);
    EXPECT_EQ(9, Read(three.Get(), 1, 4)[1]);

    // A band of values that do not pack gives the block its validity and keeps its values.
    WriteGeoTiff(folder, {L"real.tif", 4, 1, 1, PT_FLOAT, 0, 0, 10, -1.0,
                          [](LONG, LONG x, LONG) { return x == 2 ? -1.0 : 0.5; }});
    auto real = OpenRaster(folder, L"real.tif");
    // The same function object is bound anew; this binding replaces the one to grey.tif.
    ASSERT_EQ(S_OK, function->Bind(real.Get()));
    auto packed = MakeBlock(1, 4, 1, PT_ULONG);
    Fill(packed.Get(), 0, {9, 9, 9, 9});
    SetValidity(packed.Get(), 0, {0, 0, 0, 0});
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), real.Get(), packed.Get()));
    EXPECT_EQ(std::vector<double>(4, 9.0), Read(packed.Get(), 0, 4));
    EXPECT_EQ((std::vector<int>{1, 1, 0, 1}), Validity(packed.Get(), 0, 4));
}

TEST(RGB32ToRGB, ATopByteOfZeroIsNoDataAndEveryBandIsTaggedMultispectral)
{
    TestFolder folder;
    // The last pixel is the input's NoData: invalid, yet its top byte is set.
    const double packed[] = {0xFF0A141E, 0x010A141E, 0x000A141E, 0, 0xFF141E28};
    WriteGeoTiff(folder, {L"packed.tif", 5, 1, 1, PT_ULONG, 0, 0, 10, 0xFF141E28,
                          [&](LONG, LONG x, LONG) { return packed[x]; }});
    auto function = Create<IRasterFunction>(CLSID_RGB32ToRGBFunction);
    auto dataset = BindDataset(function.Get(), OpenGeoTiff(folder, L"packed.tif").Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const auto planes = ReadRaster(raster.Get());
    ASSERT_EQ(3u, planes.size());
    // 0x0A, 0x14 and 0x1E are the components of the first two pixels. The second has a top byte of
    // 1 and is still valid, so the top byte need not be 0xFF.
    const double expected[3] = {10, 20, 30};
    for (int band = 0; band < 3; ++band)
        ExpectPlane(planes[band], [&](LONG x, LONG) { return x < 2 ? expected[band] : NAN; });

    // Blocks of 8-bit and float pixels receive the bytes unscaled, the invalid input pixel too; a
    // top byte of 0 leaves the pixel as the block held it. A block of unsigned 32-bit pixels gets
    // the masks alone.
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    // The 9s are pixels 2 and 3, whose top byte is 0, left as filled. Pixel 4 is written as 20,
    // 30, 40 although its mask bit ends up 0, so the values of invalid pixels must not be taken as
    // untouched.
    const std::vector<double> unpacked[3] = {{10, 10, 9, 9, 20}, {20, 20, 9, 9, 30}, {30, 30, 9, 9, 40}};
    for (rstPixelType type : {PT_UCHAR, PT_FLOAT, PT_ULONG}) {
        SCOPED_TRACE(type);
        auto block = MakeBlock(3, 5, 1, type);
        for (LONG p = 0; p < 3; ++p)
            Fill(block.Get(), p, std::vector<double>(5, 9.0));
        ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), block.Get()));
        for (LONG p = 0; p < 3; ++p) {
            EXPECT_EQ(type == PT_ULONG ? std::vector<double>(5, 9.0) : unpacked[p], Read(block.Get(), p, 5));
            EXPECT_EQ((std::vector<int>{1, 1, 0, 0, 0}), Validity(block.Get(), p, 5));
        }
    }
    // A caller's block whose later planes are narrower than the first is refused untouched: the
    // bytes would be written in the first plane's type.
    auto mixed = MakeBlockOfPlaneTypes(5, 1, {PT_FLOAT, PT_UCHAR, PT_UCHAR});
    for (LONG p = 0; p < 3; ++p)
        Fill(mixed.Get(), p, std::vector<double>(5, 9.0));
    EXPECT_EQ(E_NOTIMPL, function->Read(topLeft.Get(), raster.Get(), mixed.Get()));
    for (LONG p = 0; p < 3; ++p)
        EXPECT_EQ(std::vector<double>(5, 9.0), Read(mixed.Get(), p, 5)) << p;

    auto keys = function.As<IRasterKeyProperties>();
    Variant tag;
    // The key is asked for in lower case here and in mixed case below, so names have to match
    // without regard to case; bands count from 0.
    ASSERT_EQ(S_OK, keys->GetBandProperty(L"datasettag", 2, &tag));
    EXPECT_STREQ(L"MS", tag.bstrVal);
    // The value is an out-parameter: a string it held is still the caller's to use and free.
    BSTR mine = SysAllocString(L"mine");
    VARIANT held;
    VariantInit(&held);
    held.vt = VT_BSTR;
    // From here on the VARIANT and mine point at the same string. The call must overwrite the
    // pointer without freeing it; then mine is freed by SysFreeString and the new string by
    // VariantClear, each once.
    held.bstrVal = mine;
    ASSERT_EQ(S_OK, keys->GetBandProperty(L"DatasetTag", 0, &held));
    EXPECT_STREQ(L"MS", held.bstrVal);
    EXPECT_STREQ(L"mine", mine);
    SysFreeString(mine);
    VariantClear(&held);
}

// ---- colour-space conversion --------------------------------------------------------------------

// The HSV of an 8-bit RGB pixel on the 0 .. 240 hue scale, rounded as the function stores it.
std::array<double, 3> Hsv(double r, double g, double b)
{
    const double max = std::max({r, g, b}), min = std::min({r, g, b});
    double h = 0, s = 0;
    // Grey pixels skip this branch, which would divide by zero, and keep hue and saturation 0.
    if (max > min) {
        const double d = max - min;
        // The smallest component picks the formula and the other two the place within it. The
        // order of the tests matters on ties: for 255, 0, 0 green is tested before blue, giving 5
        // + 1 = 6 and hue 240, where the blue formula would give 0.
        h = r == min ? 3 - (g - b) / d : g == min ? 5 - (b - r) / d : 1 - (r - g) / d;
        h *= 40;
        s = d * 255 / max;
    }
    return {std::floor(h + 0.5), std::floor(s + 0.5), max};
}

// The RGB of an HSV pixel, by sextants of 40 hue steps.
std::array<double, 3> RgbOfHsv(double h, double s, double v)
{
    // Without saturation the hue has no meaning, so grey returns before any sextant is worked out.
    if (s == 0)
        return {v, v, v};
    const double sextant = h / 40, f = sextant - std::floor(sextant), g = s / 255;
    // The remainder maps hues 240 to 279 onto the first sextant. Hsv gives 240 for pure red, and
    // without the remainder its index 6 would lie past the table.
    const int i = static_cast<int>(sextant) % 6;
    const double p = v * (1 - g), q = v * (1 - g * f), t = v * (1 - g * (1 - f));
    // Each sextant keeps one component at v and one at p, while the third moves by q or t. For 13,
    // 191, 100: f is 0.325, p 25.1 and t 49.4, so sextant 0 gives 100, 49, 25.
    const std::array<double, 3> table[6] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    const auto rgb = table[i];
    return {std::floor(rgb[0] + 0.5), std::floor(rgb[1] + 0.5), std::floor(rgb[2] + 0.5)};
}

ComPtr<IColorspaceConversionFunctionArguments> Conversion(IUnknown* raster, toviColorspaceConversionType type)
{
    auto arguments = Create<IColorspaceConversionFunctionArguments>(CLSID_ColorspaceConversionFunctionArguments);
    arguments->putref_Raster(raster);
    arguments->put_ConversionType(type);
    return arguments;
}

// Conversion arguments made outside the library: the typed interface alone, no named values.
class TypedOnlyConversion final : public PlatformObject<TypedOnlyConversion, IColorspaceConversionFunctionArguments> {
public:
    // Must be set before the first call, as every method hands its call on without a null check. A
    // query for the named-value interface fails, because the class lists the typed interface
    // alone.
    ComPtr<IColorspaceConversionFunctionArguments> inner;

    HRESULT get_Raster(IUnknown** raster) override { return inner->get_Raster(raster); }
    HRESULT putref_Raster(IUnknown* raster) override { return inner->putref_Raster(raster); }
    HRESULT get_ConversionType(toviColorspaceConversionType* type) override { return inner->get_ConversionType(type); }
    HRESULT put_ConversionType(toviColorspaceConversionType type) override { return inner->put_ConversionType(type); }
};

// A raster of another maker that answers IRaster alone, reading through a platform raster.
class PlainRaster final : public PlatformObject<PlainRaster, IRaster> {
public:
    // Does the real reading. The wrapper lists IRaster alone, so a query for IRaster2 fails
    // whatever the raster inside answers.
    ComPtr<IRaster> inner;

    HRESULT CreatePixelBlock(IPnt* size, IPixelBlock** block) override { return inner->CreatePixelBlock(size, block); }
    HRESULT Read(IPnt* topLeft, IPixelBlock* block) override { return inner->Read(topLeft, block); }
    HRESULT get_ResampleMethod(rstResamplingTypes* method) override { return inner->get_ResampleMethod(method); }
    HRESULT put_ResampleMethod(rstResamplingTypes method) override { return inner->put_ResampleMethod(method); }
};

// Conversion arguments over such a raster, with "Resampling" when given.
ComPtr<IColorspaceConversionFunctionArguments> PlainConversion(IRasterDataset* dataset, std::optional<LONG> resampling)
{
    auto plain = ComPtr<PlainRaster>::Adopt(new PlainRaster());
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(plain->inner.Put()));
    auto arguments = Conversion(plain.As<IUnknown>().Get(), toviColorspaceRGBToHSV);
    // Resampling has no method on the typed interface, so it goes in as a named value. Leaving it
    // out is a case of its own: the function then does not ask for the raster's transformation.
    if (resampling)
        arguments.As<IRasterFunctionArguments>()->PutValue(L"Resampling", Variant(*resampling, VT_I4));
    return arguments;
}

TEST(ColorspaceConversion, RgbToHsvAndBackEqualThePlainFormulas)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"rgb.tif", c_columns, c_rows, 3, PT_UCHAR, 0, 0, 10, 7.0, RgbValue});
    const auto isNoData = [](LONG x, LONG y) {
        return RgbValue(0, x, y) == 7 || RgbValue(1, x, y) == 7 || RgbValue(2, x, y) == 7;
    };
    // One HSV dataset serves both halves: it is read and checked here, then used as the input of
    // the way back.
    auto hsv = Bound(CLSID_ColorspaceConversionFunction,
                     Conversion(OpenGeoTiff(folder, L"rgb.tif").Get(), toviColorspaceRGBToHSV).Get());
    ComPtr<IRaster> hsvRaster;
    ASSERT_EQ(S_OK, hsv.As<IRasterDataset2>()->CreateFullRaster(hsvRaster.Put()));
    const auto hsvPlanes = ReadRaster(hsvRaster.Get(), 16);
    ASSERT_EQ(3u, hsvPlanes.size());
    const auto hsvAt = [&](LONG x, LONG y) { return Hsv(RgbValue(0, x, y), RgbValue(1, x, y), RgbValue(2, x, y)); };
    for (int band = 0; band < 3; ++band)
        ExpectPlane(hsvPlanes[band], [&](LONG x, LONG y) { return isNoData(x, y) ? NAN : hsvAt(x, y)[band]; });

    const auto rgbPlanes =
        ReadFunction(CLSID_ColorspaceConversionFunction, Conversion(hsv.Get(), toviColorspaceHSVToRGB).Get());
    ASSERT_EQ(3u, rgbPlanes.size());
    for (int band = 0; band < 3; ++band)
        ExpectPlane(rgbPlanes[band], [&](LONG x, LONG y) {
            // The reference starts from the rounded HSV, since that is what the second function
            // reads. 8-bit HSV loses detail: 100, 50, 25 becomes 13, 191, 100 and returns as 100,
            // 49, 25. The tolerance of 1 allows for rounding on the last step.
            const auto h = hsvAt(x, y);
            return isNoData(x, y) ? NAN : RgbOfHsv(h[0], h[1], h[2])[band];
        }, 1.0);
}

// The validity of a pixel NoData in one input band: the first plane's mask is built before the
// conversion runs, the other planes take it only from a conversion that succeeded.
TEST(ColorspaceConversion, TheMasksTakeTheCombinedValidityAsFarAsTheConversionGot)
{
    TestFolder folder;
    // Only green at pixel 2 is NoData; red and blue are 50 there. A combined mask therefore has to
    // clear a pixel that two of the bands call valid.
    WriteGeoTiff(folder, {L"rgb.tif", 4, 1, 3, PT_UCHAR, 0, 0, 10, 7.0,
                          [](LONG band, LONG x, LONG) { return band == 1 && x == 2 ? 7.0 : 50.0; }});
    auto input = OpenRaster(folder, L"rgb.tif");
    struct Case {
        const char* says;
        // Held as LONG so that the table can carry 2, a value cast to the enumeration only when
        // the arguments are made.
        LONG conversion;
        rstPixelType output;
        HRESULT read;
        std::vector<int> laterPlanesValidity;
    };
    const std::vector<int> combined{1, 1, 0, 1}, cleared{0, 0, 0, 0};
    const Case cases[] = {
        {"another conversion type converts nothing", 2, PT_UCHAR, S_OK, combined},
        {"an output type the conversion does not take", toviColorspaceRGBToHSV, PT_CHAR, E_NOTIMPL, cleared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto function = Create<IRasterFunction>(CLSID_ColorspaceConversionFunction);
        const auto conversion = static_cast<toviColorspaceConversionType>(c.conversion);
        ASSERT_EQ(S_OK, function->Bind(Conversion(input.Get(), conversion).Get()));
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        topLeft->SetCoords(0, 0);
        auto block = MakeBlock(3, 4, 1, c.output);
        for (LONG p = 0; p < 3; ++p) {
            Fill(block.Get(), p, {9, 9, 9, 9});
            // All planes start invalid, so a set bit must come from Read, and a plane still
            // cleared was not given the combined mask.
            SetValidity(block.Get(), p, cleared);
        }
        ASSERT_EQ(c.read, function->Read(topLeft.Get(), input.Get(), block.Get()));
        // Holds in both rows, even where Read fails: a failed read has changed the first mask
        // already, so its block is not as it was before.
        EXPECT_EQ(combined, Validity(block.Get(), 0, 4));
        for (LONG p = 0; p < 3; ++p)
            EXPECT_EQ(std::vector<double>(4, 9.0), Read(block.Get(), p, 4)) << p;
        // Planes 1 and 2 follow the row: with type 2 Read succeeds without writing pixels and the
        // masks are filled in, while E_NOTIMPL ends Read before that.
        for (LONG p = 1; p < 3; ++p)
            EXPECT_EQ(c.laterPlanesValidity, Validity(block.Get(), p, 4)) << p;
    }
}

TEST(ColorspaceConversion, AResamplingThatIsNoIntegerIsIgnored)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"rgb.tif", 2, 1, 3, PT_UCHAR, 0, 0, 10, std::nullopt, [](LONG, LONG x, LONG) { return 50.0 * x; }});
    auto input = OpenGeoTiff(folder, L"rgb.tif");
    // A string, a double and an object: one variant type each that is no integer. PutValue takes
    // them all, so the judgement falls to Bind.
    const Variant values[] = {Variant(L"yes"), Variant(2.5), Variant(Create<IUnknown>(CLSID_DoubleArray).Get())};
    for (const Variant& value : values) {
        SCOPED_TRACE(value.vt);
        auto arguments = Conversion(input.Get(), toviColorspaceRGBToHSV);
        ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->PutValue(L"Resampling", value));
        auto function = Create<IRasterFunction>(CLSID_ColorspaceConversionFunction);
        EXPECT_EQ(S_OK, function->Bind(arguments.Get()));
    }
}

// ---- grayscale ----------------------------------------------------------------------------------

ComPtr<IGrayscaleFunctionArguments> Grayscale(IUnknown* raster, std::vector<double> parameters)
{
    auto arguments = Create<IGrayscaleFunctionArguments>(CLSID_GrayscaleFunctionArguments);
    arguments->putref_Raster(raster);
    // An empty list leaves the property unset instead of setting an empty array; the function then
    // takes its default weights 0.299, 0.587 and 0.114.
    if (!parameters.empty()) {
        auto array = Create<IDoubleArray>(CLSID_DoubleArray);
        for (double p : parameters)
            array->Add(p);
        arguments->putref_ConversionParameters(array.Get());
    }
    return arguments;
}

TEST(Grayscale, EachPixelIsTheRoundedWeightedSumOfItsValidBands)
{
    TestFolder folder;
    // The values run past 255, so narrowing the input to 8 bits would show in the sum.
    const auto value = [](LONG band, LONG x, LONG y) { return static_cast<double>((x * 13 + y * 7 + band * 100) % 500); };
    WriteGeoTiff(folder, {L"four.tif", c_columns, c_rows, 4, PT_USHORT, 0, 0, 10, 3.0, value});
    const auto isNoData = [&](LONG x, LONG y) {
        // The fourth band counts as well, even in the rows that give it weight 0. At (14, 3) it
        // alone holds the NoData value 3, and the pixel must still be invalid.
        for (LONG b = 0; b < 4; ++b)
            if (value(b, x, y) == 3)
                return true;
        return false;
    };
    struct Row {
        std::vector<double> parameters;
        // The weights the parameters should lead to, scaled to a sum of 1. In the last row 2
        // replaces only the first default, so the sum is 2 + 0.587 + 0.114 = 2.701. A fourth band
        // has no default and gets 0.
        std::array<double, 4> weights;
    } rows[] = {
        {{}, {0.299, 0.587, 0.114, 0}},
        {{1, 1, 1, 1}, {0.25, 0.25, 0.25, 0.25}},
        {{2}, {2 / 2.701, 0.587 / 2.701, 0.114 / 2.701, 0}},
    };
    for (const Row& row : rows) {
        const auto planes =
            ReadFunction(CLSID_GrayscaleFunction, Grayscale(OpenGeoTiff(folder, L"four.tif").Get(), row.parameters).Get());
        ASSERT_EQ(1u, planes.size());
        ExpectPlane(planes[0], [&](LONG x, LONG y) {
            // For pixel (0, 0) the bands are 0, 100, 200 and 300; equal weights give 600 / 4 =
            // 150, the last row 81.5 / 2.701 = 30.2, rounded to 30.
            double s = 0;
            for (LONG b = 0; b < 4; ++b)
                s += row.weights[b] * value(b, x, y);
            return isNoData(x, y) ? NAN : std::floor(s + 0.5);
        });
    }
}

TEST(Grayscale, WorkedBytesAndParametersThatSumToZeroAreRefused)
{
    TestFolder folder;
    const double bands[3][2] = {{255, 10}, {255, 20}, {255, 30}};
    WriteGeoTiff(folder, {L"rgb.tif", 2, 1, 3, PT_UCHAR, 0, 0, 10, std::nullopt,
                          [&](LONG b, LONG x, LONG) { return bands[b][x]; }});
    WriteGeoTiff(folder, {L"one.tif", 1, 1, 1, PT_UCHAR, 0, 0, 10, std::nullopt, [](LONG, LONG, LONG) { return 200.0; }});
    const auto rgb = ReadFunction(CLSID_GrayscaleFunction, Grayscale(OpenGeoTiff(folder, L"rgb.tif").Get(), {}).Get());
    // The second pixel is 2.99 + 11.74 + 3.42 = 18.15, rounded to 18; the first stays 255 because
    // the weights sum to 1.
    ExpectPlane(rgb.at(0), [](LONG x, LONG) { return x == 0 ? 255.0 : 18.0; });
    const auto one = ReadFunction(CLSID_GrayscaleFunction, Grayscale(OpenGeoTiff(folder, L"one.tif").Get(), {}).Get());
    // A single band keeps its own weight and is not scaled up to 1: 200 x 0.299 = 59.8, rounded to
    // 60.
    ExpectPlane(one.at(0), [](LONG, LONG) { return 60.0; });
    // ... and so are those that sum to no finite number: every weight would be NaN or 0.
    const std::vector<double> refused[] = {{1, -1, 0}, {NAN, 0, 0}, {INFINITY, 0, 0}, {1e308, 1e308, 0}};
    // 1e308 twice overflows a double to infinity, although each parameter alone is finite, so the
    // sum has to be checked and not just the entries.
    for (const std::vector<double>& parameters : refused)
        Bound(CLSID_GrayscaleFunction, Grayscale(OpenGeoTiff(folder, L"rgb.tif").Get(), parameters).Get(), E_INVALIDARG);

    // The parameters are the arguments' own array: a change of it shows in the next Read.
    auto input = OpenRaster(folder, L"rgb.tif");
    auto arguments = Grayscale(input.Get(), {1, 1, 1});
    auto function = Create<IRasterFunction>(CLSID_GrayscaleFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    auto block = MakeBlock(1, 2, 1, PT_UCHAR);
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), input.Get(), block.Get()));
    EXPECT_EQ((std::vector<double>{255, 20}), Read(block.Get(), 0, 2));
    ComPtr<IDoubleArray> parameters;
    ASSERT_EQ(S_OK, arguments->get_ConversionParameters(parameters.Put()));
    // The array is changed in place and the function is not bound again. The next Read must work
    // its weights out anew: pixel 1 moves from (10 + 20 + 30) / 3 = 20 to red alone, 10.
    parameters->RemoveAll();
    for (double p : {1.0, 0.0, 0.0})
        parameters->Add(p);
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), input.Get(), block.Get()));
    EXPECT_EQ((std::vector<double>{255, 10}), Read(block.Get(), 0, 2));
    // A Bind whose raster does not open, or whose weights are refused for its input (one band
    // weighted 0), keeps the binding before: its input, band count and parameters.
    const ComPtr<IGrayscaleFunctionArguments> refusedBinds[] = {Grayscale(nullptr, {0, 1, 0}),
                                                                Grayscale(OpenRaster(folder, L"one.tif").Get(), {0, 1, 0})};
    // Both refused sets carry weights 0, 1, 0. Had a failed Bind left them behind, pixel 1 would
    // read 20, its green value, instead of 10. RGB32, its reverse and the colour-space conversion
    // behave otherwise: after a refused Bind their reads answer E_PENDING.
    for (const auto& refused : refusedBinds) {
        EXPECT_EQ(E_INVALIDARG, function->Bind(refused.Get()));
        ASSERT_EQ(S_OK, function->Read(topLeft.Get(), input.Get(), block.Get()));
        EXPECT_EQ((std::vector<double>{255, 10}), Read(block.Get(), 0, 2));
    }

    // A block of more planes gets the grey plane first; the others are not the function's.
    auto three = MakeBlock(3, 2, 1, PT_UCHAR);
    Fill(three.Get(), 1, {9, 9});
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), input.Get(), three.Get()));
    EXPECT_EQ((std::vector<double>{255, 10}), Read(three.Get(), 0, 2));
    EXPECT_EQ((std::vector<double>{9, 9}), Read(three.Get(), 1, 2));

    // An output type no kernel writes is refused after the block has the inputs' validity.
    auto signedBytes = MakeBlock(1, 2, 1, PT_CHAR);
    Fill(signedBytes.Get(), 0, {7, 7});
    // Cleared first, so the bits found set after E_FAIL show that Read builds the mask before it
    // refuses the output type.
    SetValidity(signedBytes.Get(), 0, {0, 0});
    EXPECT_EQ(E_FAIL, function->Read(topLeft.Get(), input.Get(), signedBytes.Get()));
    EXPECT_EQ((std::vector<int>{1, 1}), Validity(signedBytes.Get(), 0, 2));
    EXPECT_EQ((std::vector<double>{7, 7}), Read(signedBytes.Get(), 0, 2));
}

// ---- validity of colour outputs -----------------------------------------------------------------

TEST(ColourFunctions, AValidColourKeepsEveryBandWhateverValueTheInputsNoDataHas)
{
    // Two pixels over inputs whose NoData is 0: the first is NoData, the second a valid colour
    // with components of 0 (a green, or a grey's hue and saturation).
    TestFolder folder;
    // The inner lambda copies first and other, since it is called after second has returned;
    // capturing them by reference would leave it with dead parameters.
    const auto second = [](double first, double other) { return [=](LONG, LONG x, LONG) { return x == 0 ? first : other; }; };
    WriteGeoTiff(folder, {L"classes.tif", 2, 1, 1, PT_UCHAR, 0, 0, 10, 0.0, second(0, 1)});
    AddColourTable(folder, L"classes.tif", {Colour(10, 20, 30), Colour(0, 200, 0)});
    WriteGeoTiff(folder, {L"grey.tif", 2, 1, 3, PT_UCHAR, 0, 0, 10, 0.0, second(0, 100)});
    WriteGeoTiff(folder, {L"packed.tif", 2, 1, 1, PT_ULONG, 0, 0, 10, 0.0, second(0, 0xFF00C800)});
    const auto open = [&](const wchar_t* name) { return OpenGeoTiff(folder, name).As<IUnknown>(); };
    struct Row {
        const char* what;
        CLSID function;
        ComPtr<IUnknown> arguments;
        std::array<double, 3> colour;
    } rows[] = {
        {"colormap to RGB", CLSID_ColormapToRGBFunction, open(L"classes.tif"), {0, 200, 0}},
        {"RGB to HSV", CLSID_ColorspaceConversionFunction,
         Conversion(open(L"grey.tif").Get(), toviColorspaceRGBToHSV).As<IUnknown>(), {0, 0, 100}},
        {"RGB32 to RGB", CLSID_RGB32ToRGBFunction, open(L"packed.tif"), {0, 200, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto planes = ReadFunction(row.function, row.arguments.Get());
        ASSERT_EQ(3u, planes.size());
        // The valid pixel has components equal to 0, the input's NoData value. An output that took
        // over that NoData value would lose those bands, so the reference asks for 0 and not NAN.
        for (int band = 0; band < 3; ++band)
            ExpectPlane(planes[band], [&](LONG x, LONG) { return x == 0 ? NAN : row.colour[band]; });
    }
}

// ---- binding failures ---------------------------------------------------------------------------

// The functions of a fixed number of output planes turn a block of another number away before
// they ask whether they are bound.
TEST(ColourFunctions, ABlockOfOtherPlanesIsTurnedAwayBeforeTheBindingIsAsked)
{
    // Each function with the number of planes it writes. GrayscaleFunction and RGB32Function are
    // absent: they accept blocks with more planes and fill the first.
    const std::pair<CLSID, LONG> outputs[] = {{CLSID_ColormapToRGBFunction, 3},
                                              {CLSID_RGB32ToRGBFunction, 3},
                                              {CLSID_ColorspaceConversionFunction, 3},
                                              {CLSID_RGBToColormapFunction, 1}};
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    for (const auto& [clsid, planes] : outputs) {
        auto function = Create<IRasterFunction>(clsid);
        // One plane too many gives S_FALSE though the function is unbound and the raster null;
        // with the right number the missing binding shows as E_PENDING. Swapping the two checks
        // would change the first answer.
        EXPECT_EQ(S_FALSE, function->Read(topLeft.Get(), nullptr, MakeBlock(planes + 1, 2, 2, PT_UCHAR).Get()))
            << planes;
        EXPECT_EQ(E_PENDING, function->Read(topLeft.Get(), nullptr, MakeBlock(planes, 2, 2, PT_UCHAR).Get()))
            << planes;
    }
}

TEST(ColourFunctions, InputsOfTheWrongShapeAreRefusedAtBind)
{
    TestFolder folder;
    const auto zero = [](LONG, LONG, LONG) { return 0.0; };
    // The file names give pixel type and band count: u8x3 is unsigned 8-bit with three bands.
    WriteGeoTiff(folder, {L"u8x1.tif", 2, 2, 1, PT_UCHAR, 0, 0, 10, std::nullopt, zero});
    WriteGeoTiff(folder, {L"u8x2.tif", 2, 2, 2, PT_UCHAR, 0, 0, 10, std::nullopt, zero});
    WriteGeoTiff(folder, {L"u8x3.tif", 2, 2, 3, PT_UCHAR, 0, 0, 10, std::nullopt, zero});
    WriteGeoTiff(folder, {L"u16x3.tif", 2, 2, 3, PT_USHORT, 0, 0, 10, std::nullopt, zero});
    WriteGeoTiff(folder, {L"s32x1.tif", 2, 2, 1, PT_LONG, 0, 0, 10, std::nullopt, zero});
    const auto open = [&](const wchar_t* name) { return OpenGeoTiff(folder, name).As<IUnknown>(); };
    // A raster whose copy the function opens cannot be asked for its colormap, though the copy
    // of that copy the helper reads can.
    const auto withoutColormapQuery = [&] {
        auto raster = helper_test::Wrap(OpenRaster(folder, L"u8x1.tif").Get());
        raster->hidden = &IID_IRaster2;
        // The first copy keeps the interface hidden, later ones get it back. The counter is shared
        // because copies of the raster and of this callback must count together; a plain captured
        // number would be duplicated with each copy of the callback.
        raster->onClone = [copies = std::make_shared<int>(0)](helper_test::WrappedRaster& copy) {
            if (++*copies > 1)
                copy.hidden = nullptr;
        };
        return raster.As<IUnknown>();
    };
    // Conversion arguments whose only refusal is their lack of named values.
    auto typedOnly = ComPtr<TypedOnlyConversion>::Adopt(new TypedOnlyConversion());
    typedOnly->inner = Conversion(open(L"u8x3.tif").Get(), toviColorspaceRGBToHSV);
    struct Row {
        const char* what;
        CLSID function;
        ComPtr<IUnknown> arguments;
        // Rows that name no result expect E_INVALIDARG and no debug line. The rows with E_POINTER
        // each expect one line, for the interface query that failed.
        HRESULT bind = E_INVALIDARG;
        std::vector<std::wstring> lines = {};
    } rows[] = {
        {"three bands to colormap-to-RGB", CLSID_ColormapToRGBFunction, open(L"u8x3.tif")},
        {"two bands to RGB32", CLSID_RGB32Function, open(L"u8x2.tif")},
        {"three 16-bit bands to RGB32", CLSID_RGB32Function, open(L"u16x3.tif")},
        {"signed 32-bit to RGB32-to-RGB", CLSID_RGB32ToRGBFunction, open(L"s32x1.tif")},
        {"one band to the conversion", CLSID_ColorspaceConversionFunction,
         Conversion(open(L"u8x1.tif").Get(), toviColorspaceRGBToHSV).As<IUnknown>()},
        {"three bands to the colormap function", CLSID_ColormapFunction, ColormapArguments(open(L"u8x3.tif").Get()).As<IUnknown>()},
        {"no colour source for the colormap function", CLSID_ColormapFunction,
         ColormapArguments(open(L"u8x1.tif").Get()).As<IUnknown>()},
        {"arguments of another function", CLSID_GrayscaleFunction, ColormapArguments(open(L"u8x1.tif").Get()).As<IUnknown>()},
        {"conversion arguments without named values", CLSID_ColorspaceConversionFunction,
         typedOnly.As<IUnknown>(), E_POINTER, {QueryFailedLine(IID_IRasterFunctionArguments, E_NOINTERFACE)}},
        // Asked to resample, the conversion needs the raster's transformation; unasked, the helper
        // refuses the raster it cannot copy.
        {"resampling a raster without IRaster2", CLSID_ColorspaceConversionFunction,
         PlainConversion(OpenGeoTiff(folder, L"u8x3.tif").Get(), 1).As<IUnknown>(), E_POINTER,
         {QueryFailedLine(IID_IRaster2, E_NOINTERFACE)}},
        {"a raster without IRaster2, not resampled", CLSID_ColorspaceConversionFunction,
         PlainConversion(OpenGeoTiff(folder, L"u8x3.tif").Get(), std::nullopt).As<IUnknown>()},
        {"no colormap query for colormap-to-RGB", CLSID_ColormapToRGBFunction, withoutColormapQuery(), E_POINTER,
         {QueryFailedLine(IID_IRaster2, E_NOINTERFACE)}},
        {"no colormap query for RGB32", CLSID_RGB32Function, withoutColormapQuery(), E_POINTER,
         {QueryFailedLine(IID_IRaster2, E_NOINTERFACE)}},
    };
    for (const Row& row : rows) {
        auto function = Create<IRasterFunction>(row.function);
        HRESULT bound = S_OK;
        // Bind runs inside the capture and hands its result out by reference, so result and lines
        // come from the same call.
        const auto lines = CaptureDebugLines([&] { bound = function->Bind(row.arguments.Get()); });
        EXPECT_EQ(row.bind, bound) << row.what;
        EXPECT_EQ(row.lines, lines) << row.what;
        // Starts as true, so the check fails if get_Valid leaves it alone.
        VARIANT_BOOL valid = VARIANT_TRUE;
        function->get_Valid(&valid);
        EXPECT_EQ(VARIANT_FALSE, valid) << row.what;
    }
    // The helper reads a refused input already: packing it as the input before would give colours
    // no raster holds, so reads wait for the next Bind that succeeds.
    auto rgb32 = Create<IRasterFunction>(CLSID_RGB32Function);
    // A successful Bind comes first: only then can the E_PENDING below show that the refused one
    // also ended the old binding.
    ASSERT_EQ(S_OK, rgb32->Bind(open(L"u8x3.tif").Get()));
    ASSERT_EQ(E_INVALIDARG, rgb32->Bind(open(L"u16x3.tif").Get()));
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, OpenGeoTiff(folder, L"u16x3.tif").As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    EXPECT_EQ(E_PENDING, rgb32->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(), MakeBlock(1, 2, 2, PT_ULONG).Get()));
    // So does the unpacking: its signed input would be read as packed colours.
    auto unpacking = Create<IRasterFunction>(CLSID_RGB32ToRGBFunction);
    ASSERT_EQ(S_OK, unpacking->Bind(Bound(CLSID_RGB32Function, OpenGeoTiff(folder, L"u8x3.tif").Get()).Get()));
    ASSERT_EQ(E_INVALIDARG, unpacking->Bind(open(L"s32x1.tif").Get()));
    // The raster is the one opened for the packing check; the read stops at the missing binding
    // before its bands matter.
    EXPECT_EQ(E_PENDING,
              unpacking->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(), MakeBlock(3, 2, 2, PT_UCHAR).Get()));
    // So does the conversion: its helper is bound to the refused input before the bands are counted.
    auto conversion = Create<IRasterFunction>(CLSID_ColorspaceConversionFunction);
    ASSERT_EQ(S_OK, conversion->Bind(Conversion(open(L"u8x3.tif").Get(), toviColorspaceRGBToHSV).Get()));
    ASSERT_EQ(E_INVALIDARG, conversion->Bind(Conversion(open(L"u8x1.tif").Get(), toviColorspaceHSVToRGB).Get()));
    VARIANT_BOOL valid = VARIANT_TRUE;
    conversion->get_Valid(&valid);
    EXPECT_EQ(VARIANT_FALSE, valid);
    EXPECT_EQ(E_PENDING, conversion->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, MakeBlock(3, 2, 2, PT_UCHAR).Get()));
}

// A read for which the helper reads nothing goes on with an input of no valid pixel: every
// function answers S_OK with every pixel of its block NoData, none left valid from before.
TEST(ColourFunctions, AnEmptyReadLeavesEveryPixelOfTheBlockNoData)
{
    TestFolder folder;
    // The values start at 1 and no NoData is set, so each input pixel is valid and a lost one can
    // only come from the empty read.
    WriteGeoTiff(folder, {L"rgb.tif", 4, 4, 3, PT_UCHAR, 0, 0, 10, std::nullopt,
                          [](LONG b, LONG x, LONG y) { return 10.0 * b + x + y + 1; }});
    WriteGeoTiff(folder, {L"grey.tif", 4, 4, 1, PT_UCHAR, 0, 0, 10, std::nullopt,
                          [](LONG, LONG x, LONG y) { return x + y + 1.0; }});
    const auto rgb = OpenGeoTiff(folder, L"rgb.tif");
    const auto grey = OpenGeoTiff(folder, L"grey.tif");
    const struct {
        const char* what;
        CLSID function;
        ComPtr<IUnknown> arguments;
        // Plane count and type suit what the function writes; RGB32 gets an unsigned 32-bit plane,
        // since its Read refuses a byte block with E_NOTIMPL.
        LONG planes;
        rstPixelType type;
    } cases[] = {
        {"colour space", CLSID_ColorspaceConversionFunction,
         Conversion(rgb.Get(), toviColorspaceRGBToHSV).As<IUnknown>(), 3, PT_UCHAR},
        {"grayscale", CLSID_GrayscaleFunction, Grayscale(rgb.Get(), {}).As<IUnknown>(), 1, PT_UCHAR},
        {"RGB32", CLSID_RGB32Function, rgb.As<IUnknown>(), 1, PT_ULONG},
        {"RGB32 to RGB", CLSID_RGB32ToRGBFunction, Bound(CLSID_RGB32Function, rgb.Get()).As<IUnknown>(), 3, PT_UCHAR},
        {"colormap to RGB", CLSID_ColormapToRGBFunction, grey.As<IUnknown>(), 3, PT_UCHAR},
        {"RGB to colormap", CLSID_RGBToColormapFunction, rgb.As<IUnknown>(), 1, PT_UCHAR},
    };
    // Takes the place of the raster passed to Read only. Each function is bound to a real input,
    // so it gets as far as reading and does not stop at E_PENDING.
    auto nothing = ComPtr<RasterOfNoPixels>::Adopt(new RasterOfNoPixels());
    for (const auto& c : cases) {
        auto function = Create<IRasterFunction>(c.function);
        // What Bind prints is caught and dropped. The capture has to end before the ASSERT, which
        // could leave the test with it still on, and gtest allows one stdout capture at a time.
        testing::internal::CaptureStdout();
        const HRESULT bound = function->Bind(c.arguments.Get());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(S_OK, bound) << c.what;
        auto block = MakeBlock(c.planes, 4, 4, c.type);
        for (LONG p = 0; p < c.planes; ++p)
            Fill(block.Get(), p, std::vector<double>(16, 42));
        EXPECT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), nothing.As<IRaster>().Get(), block.Get()))
            << c.what;
        // Read answers S_OK here, so the masks are the caller's only sign that nothing was read.
        for (LONG p = 0; p < c.planes; ++p)
            EXPECT_EQ(std::vector<int>(16, 0), Validity(block.Get(), p, 16)) << c.what << ", plane " << p;
    }
}

}  // namespace
