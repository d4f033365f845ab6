// The haze-removal function made by class identifier and bound through the function raster
// dataset over GeoTIFFs made in the test: its choice of bands, its refusals, the margins of its
// reads (checked through the tiles and windows the output shows) and the validity it leaves.
#include "functions/enhance/RemoveHazeFunction.h"
#include "interfaces/filters.h"
#include "platform/framework/Variant.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

using Value = std::function<double(LONG, LONG, LONG)>;  // band, column, row

// Haze-like values: an offset that varies slowly under a texture, different in each band.
double Hazy(LONG band, LONG x, LONG y)
{
    return 40 + band * 7 + (x / 5 + y / 3) % 9 + ((x * 31 + y * 17 + band * 11) % 23);
}

struct Input {
    TestFolder folder;
    ComPtr<IRasterDataset> dataset;

    Input(LONG bands, LONG width, LONG height, rstPixelType type, const Value& value = Hazy)
    {
        TiffSpec tiff{L"hazy.tif", width, height, bands, type, 0, 0, 1, std::nullopt, value};
        WriteGeoTiff(folder, tiff);
        dataset = OpenGeoTiff(folder, tiff.name);
    }
};

ComPtr<IRemoveHazeFunctionArguments> Arguments(IUnknown* raster, LONG method, LONG windowSize)
{
    auto arguments = Create<IRemoveHazeFunctionArguments>(CLSID_RemoveHazeFunctionArguments);
    arguments->putref_Raster(raster);
    arguments->put_Method(static_cast<toviRasterRemoveHazeMethod>(method));
    arguments->put_WindowSize(windowSize);
    return arguments;
}

// A bound function and the raster of its dataset, so that blocks of any size can be read.
struct Bound {
    ComPtr<IRasterFunction> function = Create<IRasterFunction>(CLSID_RemoveHazeFunction);
    ComPtr<IFunctionRasterDataset2> dataset;
    ComPtr<IRaster> raster;

    Bound(IUnknown* arguments)
    {
        dataset = BindDataset(function.Get(), arguments);
        dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
    }

    HRESULT Read(LONG x, LONG y, ComPtr<IPixelBlock3> block)
    {
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        topLeft->SetCoords(x, y);
        return function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get());
    }
};

TEST(RemoveHazeFunction, ChoosesRedGreenAndBlueByBandCount)
{
    const struct {
        LONG bands;
        std::array<LONG, 3> rgb;
        const char* printed;
    } cases[] = {{3, {0, 1, 2}, "GetRGBBandIndexes_RGB\n"},
                 {4, {2, 1, 0}, "GetRGBBandIndexes_BGR\n"},
                 {6, {2, 1, 0}, "GetRGBBandIndexes_BGR\n"},
                 {8, {4, 2, 1}, "GetRGBBandIndexes_WV2\n"}};
    for (const auto& row : cases) {
        Input input(row.bands, 4, 4, PT_UCHAR);
        auto function = Create<IRasterFunction>(CLSID_RemoveHazeFunction);
        testing::internal::CaptureStdout();
        const HRESULT hr = function->Bind(Arguments(input.dataset.Get(), 0, 2).Get());
        EXPECT_EQ(row.printed, testing::internal::GetCapturedStdout());
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(row.rgb, dynamic_cast<RemoveHazeFunction*>(function.Get())->BandIndexes()) << row.bands << " bands";
    }
}

// Asked on its own, the band choice needs the raster's bands and its key properties.
TEST(RemoveHazeFunction, TheBandChoiceRefusesARasterWithoutBandsOrKeyProperties)
{
    Input input(3, 4, 4, PT_UCHAR);
    ComPtr<IRaster> full;
    ASSERT_EQ(S_OK, input.dataset.As<IRasterDataset2>()->CreateFullRaster(full.Put()));
    auto function = Create<IRasterFunction>(CLSID_RemoveHazeFunction);
    auto* haze = dynamic_cast<RemoveHazeFunction*>(function.Get());
    auto unkeyed = helper_test::Wrap(full.Get());
    unkeyed->datasetFailure = E_FAIL;
    EXPECT_EQ(E_INVALIDARG, haze->GetRGBBandIndexes(static_cast<IRaster*>(unkeyed.Get())));
    auto bandless = helper_test::Wrap(full.Get());
    bandless->hidden = &IID_IRasterBandCollection;
    HRESULT hr = S_OK;
    const auto lines = CaptureDebugLines([&] { hr = haze->GetRGBBandIndexes(static_cast<IRaster*>(bandless.Get())); });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IRasterBandCollection, E_NOINTERFACE)}, lines);
}

TEST(RemoveHazeFunction, ChoosesTheBandsThatCarryTheirKeyProperties)
{
    // Eight bands seen through an identity dataset whose bands 5, 3 and 1 name the colours; with
    // red alone named the count decides all three.
    for (bool all : {true, false}) {
        Input input(8, 4, 4, PT_UCHAR);
        auto keyed = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), input.dataset.Get());
        auto keys = keyed.As<IRasterKeyProperties>();
        ASSERT_EQ(S_OK, keys->SetBandProperty(L"RedBandIndex", 5, Variant(1L, VT_I4)));
        if (all) {
            ASSERT_EQ(S_OK, keys->SetBandProperty(L"GreenBandIndex", 3, Variant(1L, VT_I4)));
            ASSERT_EQ(S_OK, keys->SetBandProperty(L"BlueBandIndex", 1, Variant(1L, VT_I4)));
        }
        auto function = Create<IRasterFunction>(CLSID_RemoveHazeFunction);
        testing::internal::CaptureStdout();
        EXPECT_EQ(S_OK, function->Bind(Arguments(keyed.Get(), 1, 3).Get()));
        EXPECT_EQ(all ? "" : "GetRGBBandIndexes_WV2\n", testing::internal::GetCapturedStdout());
        const std::array<LONG, 3> expected = all ? std::array<LONG, 3>{5, 3, 1} : std::array<LONG, 3>{4, 2, 1};
        EXPECT_EQ(expected, dynamic_cast<RemoveHazeFunction*>(function.Get())->BandIndexes());
    }
}

namespace {

// Arguments of another maker that hold the window size they are given, a negative one too.
class ArgumentsOfAnyWindow final : public PlatformObject<ArgumentsOfAnyWindow, IRemoveHazeFunctionArguments> {
public:
    ComPtr<IRemoveHazeFunctionArguments> inner;
    LONG window = 0;

    HRESULT putref_Raster(IUnknown* raster) override { return inner->putref_Raster(raster); }
    HRESULT get_Raster(IUnknown** raster) override { return inner->get_Raster(raster); }
    HRESULT get_Method(toviRasterRemoveHazeMethod* method) override { return inner->get_Method(method); }
    HRESULT put_Method(toviRasterRemoveHazeMethod method) override { return inner->put_Method(method); }
    HRESULT get_WindowSize(LONG* size) override { return *size = window, S_OK; }
    HRESULT put_WindowSize(LONG size) override { return window = size, S_OK; }
    HRESULT putref_NoHazeRefRaster(IUnknown* raster) override { return inner->putref_NoHazeRefRaster(raster); }
    HRESULT get_NoHazeRefRaster(IUnknown** raster) override { return inner->get_NoHazeRefRaster(raster); }
};

}  // namespace

TEST(RemoveHazeFunction, RefusesWhatItCannotCompute)
{
    Input two(2, 4, 4, PT_UCHAR), three(3, 4, 4, PT_UCHAR);
    auto negative = Arguments(three.dataset.Get(), 1, 3);
    negative.As<IRasterFunctionArguments>()->PutValue(L"WindowSize", Variant(-4L, VT_I4));
    // A raster of no dataset that names no key properties of its own.
    auto keyless = ComPtr<helper_test::WrappedRaster>::Adopt(new helper_test::WrappedRaster());
    keyless->inner = helper_test::FullRaster(three.dataset.Get());
    const struct {
        const char* says;
        ComPtr<IRemoveHazeFunctionArguments> arguments;
        HRESULT bind;
    } cases[] = {
        {"two bands", Arguments(two.dataset.Get(), 0, 2), E_NOTIMPL},
        {"two bands and tiles without a size", Arguments(two.dataset.Get(), 0, 0), E_NOTIMPL},
        {"tiles without a size", Arguments(three.dataset.Get(), 0, 0), E_INVALIDARG},
        {"a negative window put past the setter", negative, E_INVALIDARG},
        {"no raster", Arguments(nullptr, 0, 2), E_INVALIDARG},
        {"a raster without key properties", Arguments(keyless.As<IRaster>().Get(), 1, 3), E_INVALIDARG},
        {"a raster without key properties under a method it does not compute",
         Arguments(keyless.As<IRaster>().Get(), 3, 2), S_OK},
        {"two bands under a method it does not compute", Arguments(two.dataset.Get(), 3, 2), S_OK},
        {"method -1", Arguments(three.dataset.Get(), -1, 2), S_OK},
    };
    for (const auto& row : cases)
        EXPECT_EQ(row.bind, Create<IRasterFunction>(CLSID_RemoveHazeFunction)->Bind(row.arguments.Get())) << row.says;

    Bound method3(Arguments(two.dataset.Get(), 3, 2).Get());
    EXPECT_EQ(E_NOTIMPL, method3.Read(0, 0, MakeBlock(2, 4, 4, PT_UCHAR)));
    // A window no block can grow by fails the read instead of overflowing its size.
    Bound huge(Arguments(three.dataset.Get(), 1, std::numeric_limits<LONG>::max()).Get());
    EXPECT_EQ(E_INVALIDARG, huge.Read(0, 0, MakeBlock(3, 4, 4, PT_UCHAR)));
    EXPECT_EQ(E_INVALIDARG, Arguments(nullptr, 0, 0)->put_WindowSize(-1));

    // Tiles without a size are never cut, neither before a Bind nor after a refused one: a Bind
    // refused once it took its method leaves the function unbound.
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    auto oneBand = MakeBlock(1, 4, 4, PT_UCHAR).As<IPixelBlock>();
    EXPECT_EQ(E_PENDING,
              Create<IRasterFunction>(CLSID_RemoveHazeFunction)->Read(topLeft.Get(), method3.raster.Get(), oneBand.Get()));
    Bound rebound(Arguments(three.dataset.Get(), 1, 3).Get());
    ASSERT_EQ(E_INVALIDARG, rebound.function->Bind(Arguments(three.dataset.Get(), 0, 0).Get()));
    EXPECT_EQ(E_PENDING, rebound.Read(0, 0, MakeBlock(1, 4, 4, PT_UCHAR)));
    EXPECT_EQ(E_PENDING, rebound.Read(0, 0, MakeBlock(3, 4, 4, PT_UCHAR)));

    // Nor does a negative window a refused Bind left beside it reach the filter.
    Input longs(3, 16, 16, PT_LONG);
    Bound sliding(Arguments(longs.dataset.Get(), 1, 3).Get());
    auto anyWindow = ComPtr<ArgumentsOfAnyWindow>::Adopt(new ArgumentsOfAnyWindow());
    anyWindow->inner = Arguments(longs.dataset.Get(), 1, 3);
    anyWindow->window = -4;
    ASSERT_EQ(E_INVALIDARG, sliding.function->Bind(anyWindow.As<IUnknown>().Get()));
    EXPECT_EQ(E_PENDING, sliding.Read(0, 0, MakeBlock(3, 16, 16, PT_LONG)));
}

// A name that counts its opens, opening to target (failing without one).
class CountingName final : public PlatformObject<CountingName, IName> {
public:
    ComPtr<IUnknown> target;
    int opens = 0;

    HRESULT put_NameString(BSTR) override { return E_NOTIMPL; }
    HRESULT get_NameString(BSTR*) override { return E_NOTIMPL; }
    HRESULT Open(IUnknown** opened) override
    {
        ++opens;
        target.CopyTo(opened);
        return target ? S_OK : E_FAIL;
    }
};

TEST(RemoveHazeFunction, OpensTheHazeFreeReferenceAtEveryBindWhetherItOpensOrNot)
{
    Input three(3, 4, 4, PT_UCHAR);
    for (LONG method : {0, 3})
        for (bool opens : {true, false}) {
            auto reference = ComPtr<CountingName>::Adopt(new CountingName());
            if (opens)
                reference->target = three.dataset.As<IUnknown>();
            auto arguments = Arguments(three.dataset.Get(), method, 2);
            arguments->putref_NoHazeRefRaster(reference.As<IName>().Get());
            testing::internal::CaptureStdout();
            EXPECT_EQ(S_OK, Create<IRasterFunction>(CLSID_RemoveHazeFunction)->Bind(arguments.Get()));
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(1, reference->opens) << "method " << method << (opens ? ", opens" : ", does not open");
        }
}

// The least value of every band over the cells of [x0, x1) x [y0, y1) inside the raster.
double Least(LONG width, LONG height, LONG x0, LONG y0, LONG x1, LONG y1)
{
    double least = std::numeric_limits<double>::infinity();
    for (LONG y = std::max<LONG>(y0, 0); y < std::min(y1, height); ++y)
        for (LONG x = std::max<LONG>(x0, 0); x < std::min(x1, width); ++x)
            for (LONG b = 0; b < 3; ++b)
                least = std::min(least, Hazy(b, x, y));
    return least;
}

TEST(RemoveHazeFunction, GrowsBlocksToWholeTilesAroundTheRequestedOne)
{
    // Window 7: 100 x 50 grows to 106 x 56 (offsets 3, 3), 98 x 50 to 98 x 56 (offsets 0, 3),
    // and 112 x 56 is read as it is.
    const struct {
        LONG width, height, offsetX, offsetY;
    } cases[] = {{100, 50, 3, 3}, {98, 50, 0, 3}, {112, 56, 0, 0}};
    const LONG rasterWidth = 130, rasterHeight = 75, s = 7, x0 = 9, y0 = 4;
    Input input(3, rasterWidth, rasterHeight, PT_UCHAR);
    Bound bound(Arguments(input.dataset.Get(), 0, s).Get());
    for (const auto& row : cases) {
        auto block = MakeBlock(3, row.width, row.height, PT_UCHAR);
        ASSERT_EQ(S_OK, bound.Read(x0, y0, block));
        const auto red = Read(block.Get(), 0, static_cast<size_t>(row.width) * row.height);
        for (LONG y = 0; y < row.height; ++y)
            for (LONG x = 0; x < row.width; ++x) {
                const LONG tileX = x0 - row.offsetX + (x + row.offsetX) / s * s;
                const LONG tileY = y0 - row.offsetY + (y + row.offsetY) / s * s;
                const double dark = Least(rasterWidth, rasterHeight, tileX, tileY, tileX + s, tileY + s);
                ASSERT_EQ(Hazy(0, x0 + x, y0 + y) - dark, red[static_cast<size_t>(y) * row.width + x])
                    << row.width << " x " << row.height << " at " << x << ", " << y;
            }
    }
}

TEST(RemoveHazeFunction, SubtractsTheLeastValueOfTheWindowAroundEachPixel)
{
    // Blocks of 40 x 40 grow to 48 x 48 under window 9: the exact window of radius 4.
    for (LONG s : {3, 9}) {
        const LONG width = 60, height = 50, r = s / 2;
        Input input(3, width, height, PT_UCHAR);
        Bound bound(Arguments(input.dataset.Get(), 1, s).Get());
        auto block = MakeBlock(3, 40, 40, PT_UCHAR);
        ASSERT_EQ(S_OK, bound.Read(15, 2, block));
        for (LONG b = 0; b < 3; ++b) {
            const auto values = Read(block.Get(), b, 1600);
            for (LONG y = 0; y < 40; ++y)
                for (LONG x = 0; x < 40; ++x) {
                    const LONG cx = 15 + x, cy = 2 + y;
                    ASSERT_EQ(Hazy(b, cx, cy) - Least(width, height, cx - r, cy - r, cx + r + 1, cy + r + 1),
                              values[static_cast<size_t>(y) * 40 + x])
                        << "window " << s << ", band " << b << " at " << x << ", " << y;
                }
        }
    }
}

TEST(RemoveHazeFunction, WritesProcessedRedGreenAndBlueIntoTheFirstBandsAndPassesTheOthers)
{
    // Four bands: blue, green, red, infrared. Window 1: each pixel loses its darkest visible band.
    Input input(4, 6, 5, PT_UCHAR);
    Bound bound(Arguments(input.dataset.Get(), 1, 1).Get());
    auto block = MakeBlock(4, 6, 5, PT_UCHAR);
    ASSERT_EQ(S_OK, bound.Read(0, 0, block));
    for (LONG y = 0; y < 5; ++y)
        for (LONG x = 0; x < 6; ++x) {
            const size_t n = static_cast<size_t>(y) * 6 + x;
            const double dark = std::min({Hazy(0, x, y), Hazy(1, x, y), Hazy(2, x, y)});
            EXPECT_EQ(Hazy(2, x, y) - dark, Read(block.Get(), 0, 30)[n]);
            EXPECT_EQ(Hazy(1, x, y) - dark, Read(block.Get(), 1, 30)[n]);
            EXPECT_EQ(Hazy(0, x, y) - dark, Read(block.Get(), 2, 30)[n]);
            EXPECT_EQ(Hazy(3, x, y), Read(block.Get(), 3, 30)[n]);
        }
}

TEST(RemoveHazeFunction, LeavesOutPixelsOfZeroInEveryBandOfWiderIntegerImages)
{
    // Pixel 0 is 0 in every band, pixel 1 in red alone.
    const Value zeros = [](LONG b, LONG x, LONG) { return x == 0 || (x == 1 && b == 0) ? 0.0 : 50.0 + b; };
    for (rstPixelType type : {PT_USHORT, PT_UCHAR}) {
        Input input(3, 4, 1, type, zeros);
        Bound bound(Arguments(input.dataset.Get(), 1, 1).Get());
        auto block = MakeBlock(3, 4, 1, type);
        ASSERT_EQ(S_OK, bound.Read(0, 0, block));
        const auto valid = Validity(block.Get(), 2, 4);
        EXPECT_EQ(type == PT_UCHAR ? 1 : 0, valid[0]) << "pixel type " << type;
        EXPECT_EQ(1, valid[1]);
    }
    // Complex blocks get the intersected masks and no filter.
    auto complex = MakeBlock(2, 4, 1, PT_CSHORT);
    SetValidity(complex.Get(), 1, {1, 0, 1, 1});
    EXPECT_EQ(S_OK, RemoveHazeFunction::IntersectAllMasks_and_FilterCertainNoDataPixels(complex.Get()));
    EXPECT_EQ((std::vector<int>{1, 0, 1, 1}), Validity(complex.Get(), 0, 4));
}

TEST(RemoveHazeFunction, ShowsTheDarkValuesInAOneBandOutput)
{
    Input input(3, 8, 8, PT_UCHAR);
    Bound tiles(Arguments(input.dataset.Get(), 0, 4).Get());
    auto block = MakeBlock(1, 8, 8, PT_UCHAR);
    ASSERT_EQ(S_OK, tiles.Read(0, 0, block));
    const auto dark = Read(block.Get(), 0, 64);
    for (LONG y = 0; y < 8; ++y)
        for (LONG x = 0; x < 8; ++x)
            EXPECT_EQ(Least(8, 8, x / 4 * 4, y / 4 * 4, x / 4 * 4 + 4, y / 4 * 4 + 4), dark[y * 8 + x]);

    Bound prior(Arguments(input.dataset.Get(), 2, 3).Get());
    EXPECT_EQ(E_FAIL, prior.Read(0, 0, MakeBlock(1, 8, 8, PT_UCHAR)));
}

TEST(RemoveHazeFunction, RemovesHazeByTheDarkChannelPriorFromIntegerImagesOnly)
{
    Input bytes(3, 30, 20, PT_UCHAR);
    Bound prior(Arguments(bytes.dataset.Get(), 2, 5).Get());
    auto block = MakeBlock(3, 30, 20, PT_UCHAR);
    ASSERT_EQ(S_OK, prior.Read(0, 0, block));
    EXPECT_NE(Read(block.Get(), 1, 600), std::vector<double>(600, 0.0));

    Input floats(3, 6, 6, PT_FLOAT);
    Bound floatPrior(Arguments(floats.dataset.Get(), 2, 3).Get());
    EXPECT_EQ(E_NOTIMPL, floatPrior.Read(0, 0, MakeBlock(3, 6, 6, PT_FLOAT)));

    // A block without a valid pixel (16-bit zeros in every band are NoData) reads as NoData.
    Input black(3, 6, 6, PT_USHORT, [](LONG, LONG, LONG) { return 0.0; });
    Bound blackPrior(Arguments(black.dataset.Get(), 2, 3).Get());
    auto empty = MakeBlock(3, 6, 6, PT_USHORT);
    ASSERT_EQ(S_OK, blackPrior.Read(0, 0, empty));
    for (LONG b = 0; b < 3; ++b)
        EXPECT_EQ(std::vector<int>(36, 0), Validity(empty.Get(), b, 36));
}

}  // namespace
