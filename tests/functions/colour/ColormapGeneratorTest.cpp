// The palette quantiser's three roads on worked rasters (exact, popularity with and without its
// fallback regions, median cut), its box steps on the cases that decide where a cut falls, and
// the RGB-to-colormap function that reads pixels through the palette.
#include "functions/colour/ColormapGenerator.h"
#include "interfaces/local.h"
#include "platform/win/PlatformObject.h"
#include "tests/functions/colour/ColourTestSupport.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace colour_test;
using Generator = CColormapGenerator;

// A raster of three (or bands) unsigned 8-bit bands in memory; colour(x, y) gives the pixel.
ComPtr<IRaster> RgbRaster(const TestFolder& folder, LONG columns, LONG rows,
                          const std::function<std::uint32_t(LONG, LONG)>& colour, LONG bands = 3,
                          rstPixelType type = PT_UCHAR, std::optional<double> noData = std::nullopt)
{
    static int made = 0;
    TiffSpec layout{L"rgb" + std::to_wstring(++made), columns, rows, bands, type, 0, 0, 10, noData,
                    [&](LONG b, LONG x, LONG y) { return b < 3 ? static_cast<double>(colour(x, y) >> (16 - 8 * b) & 0xFF) : 0.0; }};
    auto dataset = CreateFilledDataset(folder, layout, L"MEM");
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    return raster;
}

constexpr std::uint32_t Rgb(int r, int g, int b) { return static_cast<std::uint32_t>(r << 16 | g << 8 | b); }

std::vector<std::uint32_t> PaletteOf(const Generator& generator)
{
    ComPtr<IRasterColormap> colormap;
    EXPECT_EQ(S_OK, generator.GetColormap(colormap.Put()));
    return colormap ? ColoursOf(colormap.Get()) : std::vector<std::uint32_t>{};
}

// A pixel block of another maker: its size and types, but no planes to hand out by reference.
class BlockWithoutPlanes final : public PlatformObject<BlockWithoutPlanes, IPixelBlock> {
public:
    explicit BlockWithoutPlanes(IPixelBlock* inner) : m_inner(inner) {}

    HRESULT get_Width(LONG* width) override { return m_inner->get_Width(width); }
    HRESULT get_Height(LONG* height) override { return m_inner->get_Height(height); }
    HRESULT get_Planes(LONG* planes) override { return m_inner->get_Planes(planes); }
    HRESULT get_PixelType(LONG plane, rstPixelType* type) override { return m_inner->get_PixelType(plane, type); }
    HRESULT get_PixelSize(LONG plane, LONG* bytes) override { return m_inner->get_PixelSize(plane, bytes); }

private:
    ComPtr<IPixelBlock> m_inner;
};

// A raster of another maker reading through a platform raster: it answers only the interfaces
// listed of those the platform raster has, and its blocks may come without planes.
class PartialRaster final : public PlatformObject<PartialRaster, IRaster> {
public:
    PartialRaster(IRaster* inner, std::vector<IID> answered, bool planelessBlocks = false)
        : m_inner(inner), m_answered(std::move(answered)), m_planeless(planelessBlocks)
    {
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IRaster)
            return PlatformObject::QueryInterface(iid, out);
        if (std::find(m_answered.begin(), m_answered.end(), iid) != m_answered.end())
            return m_inner->QueryInterface(iid, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT CreatePixelBlock(IPnt* size, IPixelBlock** block) override
    {
        m_lastBlock = nullptr;
        const HRESULT hr = m_inner->CreatePixelBlock(size, m_lastBlock.Put());
        if (FAILED(hr))
            return hr;
        *block = m_planeless ? new BlockWithoutPlanes(m_lastBlock.Get()) : m_lastBlock.Detach();
        return S_OK;
    }
    // A block of its own making is read through the platform block behind it.
    HRESULT Read(IPnt* topLeft, IPixelBlock* block) override
    {
        return m_inner->Read(topLeft, m_planeless ? m_lastBlock.Get() : block);
    }
    HRESULT get_ResampleMethod(rstResamplingTypes* method) override { return m_inner->get_ResampleMethod(method); }
    HRESULT put_ResampleMethod(rstResamplingTypes method) override { return m_inner->put_ResampleMethod(method); }

private:
    ComPtr<IRaster> m_inner;
    std::vector<IID> m_answered;
    bool m_planeless;
    ComPtr<IPixelBlock> m_lastBlock;
};

TEST(ColormapGenerator, FewColoursGiveAnExactPaletteInOrderOfFirstAppearance)
{
    TestFolder folder;
    const std::uint32_t colours[] = {Rgb(9, 9, 9), Rgb(200, 0, 0), Rgb(9, 9, 9), Rgb(0, 0, 7), Rgb(200, 0, 0)};
    auto raster = RgbRaster(folder, 5, 1, [&](LONG x, LONG) { return colours[x]; });
    for (LONG method : {LONG{Generator::MedianCut}, LONG{Generator::Popularity}, LONG{7}}) {
        Generator generator(255);
        testing::internal::CaptureStdout();
        ASSERT_EQ(S_OK, generator.GenerateColormapFromRaster(raster.Get(), static_cast<Generator::GenerateMethod>(method)));
        EXPECT_EQ("num valid pixel = 5\nnum orig colors = 3\n", testing::internal::GetCapturedStdout());
        EXPECT_EQ((std::vector<std::uint32_t>{Colour(9, 9, 9), Colour(200, 0, 0), Colour(0, 0, 7)}), PaletteOf(generator));
        EXPECT_EQ(1, generator.ClosestColorIndex(200, 0, 0));
        EXPECT_EQ(-1, generator.ClosestColorIndex(200, 0, 1));
    }
}

TEST(ColormapGenerator, RefusesRastersItCannotReadAndHasNothingToGiveForNoValidPixel)
{
    TestFolder folder;
    const auto grey = [](LONG x, LONG y) { return Rgb(x, y, 0); };
    Generator generator(255);
    EXPECT_EQ(E_INVALIDARG, generator.GenerateColormapFromRaster(RgbRaster(folder, 2, 2, grey, 2).Get(), Generator::MedianCut));
    EXPECT_EQ(E_INVALIDARG,
              generator.GenerateColormapFromRaster(RgbRaster(folder, 2, 2, grey, 3, PT_USHORT).Get(), Generator::MedianCut));
    EXPECT_EQ(E_INVALIDARG, generator.GenerateColormapFromRaster(nullptr, Generator::MedianCut));
    // Every red value is the NoData value: no pixel counts.
    testing::internal::CaptureStdout();
    ASSERT_EQ(S_OK, generator.GenerateColormapFromRaster(
                        RgbRaster(folder, 2, 2, [](LONG, LONG) { return Rgb(5, 1, 1); }, 3, PT_UCHAR, 5.0).Get(),
                        Generator::MedianCut));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, generator.GetColorCount());
    Variant colours;
    EXPECT_EQ(E_FAIL, generator.GetColors(&colours));
    ComPtr<IRasterColormap> colormap;
    EXPECT_EQ(E_FAIL, generator.GetColormap(colormap.Put()));
    // Four bands: the fourth is not looked at.
    ASSERT_EQ(S_OK, generator.GenerateColormapFromRaster(RgbRaster(folder, 2, 1, grey, 4).Get(), Generator::MedianCut));
    EXPECT_EQ(2, generator.GetColorCount());
}

// The band count is the raster's own (IRasterImpl), whatever band collection it answers; the
// interfaces the reads need fail with the query's debug line.
TEST(ColormapGenerator, AsksTheRasterForItsBandCountAndReportsTheInterfacesItsReadsLack)
{
    TestFolder folder;
    auto raster = RgbRaster(folder, 2, 1, [](LONG x, LONG) { return Rgb(x, 0, 0); });
    const struct {
        const char* what;
        std::vector<IID> answered;
        bool planeless;
        HRESULT expected;
        std::vector<std::wstring> lines;
        LONG colours;  // after a generation that made two
    } cases[] = {
        {"no band collection", {IID_IRasterImpl, IID_IRasterProps}, false, S_OK, {}, 2},
        {"no IRasterImpl", {IID_IRasterBandCollection, IID_IRasterProps}, false, E_INVALIDARG, {}, 2},
        {"no IRasterProps", {IID_IRasterImpl, IID_IRasterBandCollection}, false, E_POINTER,
         {QueryFailedLine(IID_IRasterProps, E_NOINTERFACE)}, 2},
        {"blocks without planes", {IID_IRasterImpl, IID_IRasterBandCollection, IID_IRasterProps}, true, E_POINTER,
         {QueryFailedLine(IID_IPixelBlock3, E_NOINTERFACE)}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Generator generator(255);
        auto partial = ComPtr<PartialRaster>::Adopt(new PartialRaster(raster.Get(), c.answered, c.planeless));
        HRESULT hr = E_UNEXPECTED;
        testing::internal::CaptureStdout();
        const HRESULT first = generator.GenerateColormapFromRaster(raster.Get(), Generator::MedianCut);
        const auto lines =
            CaptureDebugLines([&] { hr = generator.GenerateColormapFromRaster(partial.Get(), Generator::MedianCut); });
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(S_OK, first);
        EXPECT_EQ(c.lines, lines);
        EXPECT_EQ(c.expected, hr);
        EXPECT_EQ(c.colours, generator.GetColorCount());
    }
}

TEST(ColormapGenerator, TooManyColoursForAnUnknownMethodAreNotImplemented)
{
    TestFolder folder;
    Generator generator(255);
    testing::internal::CaptureStdout();
    EXPECT_EQ(E_NOTIMPL, generator.GenerateColormapFromRaster(RgbRaster(folder, 16, 16, [](LONG x, LONG y) {
                                                                  return Rgb(x, y, 0);
                                                              }).Get(),
                                                              static_cast<Generator::GenerateMethod>(7)));
    EXPECT_EQ("num valid pixel = 256\nnum orig colors = 256\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, generator.GetColorCount());
}

TEST(ColormapGenerator, PopularityKeepsItsFallbackRegionsOnlyWhenItsBinsFillThePalette)
{
    TestFolder folder;
    // 100 colours in two 12-bit bins (red 0..15 and red 128..143), mean colours exact.
    auto twoBins = RgbRaster(folder, 100, 1, [](LONG x, LONG) { return x < 50 ? Rgb(x % 10, x / 10, 0) : Rgb(128 + x % 10, 0, x / 10); });
    Generator fewBins(70);  // room for 6 bins before the 64 fallback regions
    testing::internal::CaptureStdout();
    ASSERT_EQ(S_OK, fewBins.GenerateColormapFromRaster(twoBins.Get(), Generator::Popularity));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(2, fewBins.GetColorCount());
    EXPECT_EQ(-1, fewBins.ClosestColorIndex(255, 255, 255)) << "no fallback region beyond the palette";

    Generator full(65);  // room for one bin: the other falls to its cube region
    testing::internal::CaptureStdout();
    ASSERT_EQ(S_OK, full.GenerateColormapFromRaster(twoBins.Get(), Generator::Popularity));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(65, full.GetColorCount());
    const auto palette = PaletteOf(full);
    const LONG first = full.ClosestColorIndex(0, 0, 0), second = full.ClosestColorIndex(128, 0, 0);
    // Both bins hold 50 pixels; one has the entry, the other its cube's region (1 + red bit 7 << 5).
    EXPECT_TRUE((first == 0 && second == 1 + (1 << 5)) || (second == 0 && first == 1 + 0)) << first << " " << second;
    EXPECT_EQ(Colour(5, 2, 0), palette[static_cast<size_t>(first)]);   // means 4.5 and 2 round to 5 and 2
    EXPECT_EQ(Colour(133, 0, 7), palette[static_cast<size_t>(second)]);
    EXPECT_EQ(Colour(0, 0, 0), palette[64]) << "a region no pixel reaches is black";
}

TEST(ColormapGenerator, MedianCutSplitsAtTheMedianOfTheLongestAxis)
{
    const LONG n = 4;
    std::vector<LONG> histogram(static_cast<size_t>(n * n * n), 0);
    const auto cell = [&](LONG r, LONG g, LONG b) -> LONG& { return histogram[static_cast<size_t>((r * n + g) * n + b)]; };
    Generator::Box box;
    box.minimum = {1, 0, 0};
    box.maximum = {2, 0, 1};
    struct Row {
        LONG low, high;  // pixels of red planes 1 and 2
        LONG lowerCount, upperCount;
    } rows[] = {{4, 2, 4, 2}, {1, 5, 1, 5}};
    for (const Row& row : rows) {
        std::fill(histogram.begin(), histogram.end(), 0);
        cell(1, 0, 0) = row.low;
        cell(2, 0, 1) = row.high;
        box.count = row.low + row.high;
        Generator::Box lower, upper;
        Generator::SplitBox(box, &lower, &upper, histogram, n);
        EXPECT_EQ(row.lowerCount, lower.count);
        EXPECT_EQ(row.upperCount, upper.count);
        EXPECT_EQ(1, lower.maximum[0]);
        EXPECT_EQ(2, upper.minimum[0]);
        // Shrunk to their pixels: the lower box holds blue plane 0 only, the upper blue plane 1.
        EXPECT_EQ((std::array<LONG, 3>{1, 0, 0}), lower.maximum);
        EXPECT_EQ((std::array<LONG, 3>{2, 0, 1}), upper.minimum);
        EXPECT_EQ(1, lower.volume);
    }
    Generator::Box single, wide;
    single.minimum = single.maximum = {3, 3, 3};
    single.count = 100;
    wide.minimum = {0, 0, 0};
    wide.maximum = {1, 0, 0};
    wide.count = 5;
    Generator::Box same = wide;
    EXPECT_EQ(1, Generator::FindNextBox({single, wide, same}, Generator::ByCount)) << "the earlier of equal ranks";
    EXPECT_EQ(-1, Generator::FindNextBox({single}, Generator::ByCount));
}

TEST(ColormapGenerator, MedianCutStopsWhenEveryBoxIsOneCell)
{
    TestFolder folder;
    // 320 distinct colours in five cells of the 64-step grid (red 0, 52, 104, 156, 208 and up to
    // 3 above, green and blue 0 to 3).
    auto raster = RgbRaster(folder, 320, 1, [](LONG x, LONG) { return Rgb(x / 64 * 52 + x % 4, x / 4 % 4, x / 16 % 4); });
    Generator generator(255);
    testing::internal::CaptureStdout();
    ASSERT_EQ(S_OK, generator.GenerateColormapFromRaster(raster.Get(), Generator::MedianCut));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(5, generator.GetColorCount());
    EXPECT_EQ(generator.ClosestColorIndex(0, 0, 0), generator.ClosestColorIndex(3, 3, 3));
    EXPECT_NE(generator.ClosestColorIndex(0, 0, 0), generator.ClosestColorIndex(52, 0, 0));
    EXPECT_EQ(-1, generator.ClosestColorIndex(50, 50, 50)) << "a cell outside every box";
}

// ---- the function -------------------------------------------------------------------------------

TEST(RGBToColormap, EachValidPixelReadsTheIndexOfItsColourAndTheColormapHoldsThePalette)
{
    TestFolder folder;
    const auto colour = [](LONG x, LONG y) { return Rgb(x % 4 * 60, y % 3 * 90, 7); };
    // Green NoData 90: such pixels read as 255 and invalid.
    WriteGeoTiff(folder, {L"rgb.tif", 12, 9, 3, PT_UCHAR, 0, 0, 10, 90.0,
                          [&](LONG b, LONG x, LONG y) { return static_cast<double>(colour(x, y) >> (16 - 8 * b) & 0xFF); }});
    auto function = Create<IRasterFunction>(CLSID_RGBToColormapFunction);
    testing::internal::CaptureStdout();
    auto dataset = BindDataset(function.Get(), OpenGeoTiff(folder, L"rgb.tif").Get());
    testing::internal::GetCapturedStdout();
    ComPtr<IRasterInfo> info;
    function->get_RasterInfo(info.Put());
    ComPtr<IRasterColormap> colormap;
    QueryTo<IRasterInfo2>(info.Get())->get_Colormap(colormap.Put());
    ASSERT_TRUE(colormap);
    const auto palette = ColoursOf(colormap.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const auto planes = ReadRaster(raster.Get(), 5);
    ASSERT_EQ(1u, planes.size());
    ExpectPlane(planes[0], [&](LONG x, LONG y) {
        if (y % 3 == 1)
            return double(NAN);
        const std::uint32_t c = colour(x, y);
        const auto at = std::find(palette.begin(), palette.end(), Colour(c >> 16, c >> 8 & 0xFF, c & 0xFF));
        return at == palette.end() ? -1.0 : static_cast<double>(at - palette.begin());
    });
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    EXPECT_EQ(S_FALSE, function->Read(topLeft.Get(), raster.Get(), MakeBlock(3, 4, 4, PT_UCHAR).Get()));
    // A block of 16-bit pixels gets its validity alone: the rows of green NoData are invalid.
    auto wide = MakeBlock(1, 4, 4, PT_USHORT);
    Fill(wide.Get(), 0, std::vector<double>(16, 9.0));
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), wide.Get()));
    EXPECT_EQ(std::vector<double>(16, 9.0), Read(wide.Get(), 0, 16));
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0}), Validity(wide.Get(), 0, 8));
    for (const wchar_t* name : {L"one.tif", L"u16.tif"}) {
        const bool wide = name[0] == L'u';
        WriteGeoTiff(folder, {name, 2, 2, wide ? 3 : 1, wide ? PT_USHORT : PT_UCHAR, 0, 0, 10, std::nullopt,
                              [](LONG, LONG, LONG) { return 1.0; }});
        EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_RGBToColormapFunction)->Bind(OpenGeoTiff(folder, name).Get()));
    }
}

// A palette that cannot be made fails Bind with the output already described as one band of
// indices whose NoData is 255; the function stays unbound.
TEST(RGBToColormap, APaletteThatCannotBeMadeFailsBindAfterTheOutputIsDescribed)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"rgb.tif", 4, 4, 3, PT_UCHAR, 0, 0, 10, std::nullopt,
                          [](LONG b, LONG x, LONG) { return b * 50.0 + x; }});
    // Three bands of bytes that no read delivers: arithmetic of an operation it does not know.
    auto arithmetic = Create<IRasterFunction>(CLSID_ArithmeticFunction);
    arithmetic->put_PixelType(PT_UCHAR);
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(folder, L"rgb.tif").Get());
    arguments->putref_Raster2(OpenGeoTiff(folder, L"rgb.tif").Get());
    arguments->put_Operation(static_cast<toviRasterArithmeticOperation>(7));
    auto unreadable = BindDataset(arithmetic.Get(), arguments.Get());

    auto function = Create<IRasterFunction>(CLSID_RGBToColormapFunction);
    EXPECT_EQ(E_NOTIMPL, function->Bind(unreadable.Get()));
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    LONG bands = 0;
    info->get_BandCount(&bands);
    EXPECT_EQ(1, bands);
    Variant noData;
    info->get_NoData(&noData);
    EXPECT_EQ(VT_UI1, noData.vt);
    EXPECT_EQ(255, noData.bVal);
    VARIANT_BOOL valid = VARIANT_TRUE;
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_FALSE, valid);
}

}  // namespace
