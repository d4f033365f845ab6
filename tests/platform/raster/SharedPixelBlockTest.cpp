// Pixel blocks that read an in-memory raster's values where they are stored: what a reader of
// such a block sees, what a writer of the block or of the raster changes, and every read that
// cannot share still filling the plane.
#include "tests/platform/raster/PixelBlockTestSupport.h"
#include "tests/platform/raster/RasterFileTestSupport.h"

#include <cmath>
#include <optional>

namespace {

constexpr LONG c_width = 6;
constexpr LONG c_height = 4;

double Stored(LONG x, LONG y) { return x + 10.0 * y; }

// A one-band 16-bit in-memory dataset holding Stored(x, y) plus offset.
class SharedBlocks : public testing::Test {
protected:
    void SetUp() override
    {
        ComPtr<IPoint> origin;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER, IID_IPoint, origin.PutVoid()));
        origin->PutCoords(0.0, 0.0);
        ASSERT_EQ(S_OK, OpenWorkspace(m_folder.WidePath()).As<IRasterWorkspace2>()->CreateRasterDataset(
                            BString(L""), BString(L"MEM"), origin.Get(), c_width, c_height, 1.0, 1.0, 1, PT_SHORT,
                            nullptr, VARIANT_FALSE, m_dataset.Put()));
        m_raster = FullRaster(m_dataset.Get());
        WriteAll(0);
    }

    void WriteAll(double offset)
    {
        auto block = MakeBlock(1, c_width, c_height, PT_SHORT);
        std::vector<double> values;
        for (LONG y = 0; y < c_height; ++y)
            for (LONG x = 0; x < c_width; ++x)
                values.push_back(Stored(x, y) + offset);
        Fill(block.Get(), 0, values);
        ASSERT_EQ(S_OK, m_raster.As<IRasterEdit>()->Write(MakePoint(0, 0).Get(), block.Get()));
    }

    ComPtr<IPixelBlock3> AcceptingBlock(LONG width, LONG height)
    {
        auto block = MakeBlock(1, width, height, PT_SHORT);
        EXPECT_EQ(S_OK, block.As<ISharedPixelBlock>()->put_AcceptsSharedPlanes(VARIANT_TRUE));
        return block;
    }

    // The block's values through the read-only face, NaN where invalid.
    static std::vector<double> ReadOnlyValues(IPixelBlock3* block)
    {
        LONG width = 0, height = 0;
        block->get_Width(&width);
        block->get_Height(&height);
        const void* pixels = nullptr;
        const BYTE* mask = nullptr;
        EXPECT_EQ(S_OK, QueryTo<ISharedPixelBlock>(block)->QueryReadOnlyPlane(0, &pixels, &mask));
        std::vector<double> values;
        for (LONG n = 0; n < width * height; ++n) {
            const bool valid = (mask[n / 8] >> (7 - n % 8)) & 1;
            values.push_back(valid ? static_cast<const short*>(pixels)[n] : NAN);
        }
        return values;
    }

    static std::vector<double> Expected(LONG column, LONG row, LONG width, LONG height, double offset,
                                        std::optional<double> noData = std::nullopt)
    {
        std::vector<double> values;
        for (LONG y = row; y < row + height; ++y)
            for (LONG x = column; x < column + width; ++x) {
                const bool inside = x >= 0 && y >= 0 && x < c_width && y < c_height;
                const double value = Stored(x, y) + offset;
                values.push_back(inside && value != noData ? value : NAN);
            }
        return values;
    }

    static void ExpectValues(const std::vector<double>& expected, const std::vector<double>& actual)
    {
        ASSERT_EQ(expected.size(), actual.size());
        for (size_t n = 0; n < expected.size(); ++n) {
            if (std::isnan(expected[n]))
                EXPECT_TRUE(std::isnan(actual[n])) << "pixel " << n;
            else
                EXPECT_EQ(expected[n], actual[n]) << "pixel " << n;
        }
    }

    TempFolder m_folder;
    ComPtr<IRasterDataset> m_dataset;
    ComPtr<IRaster> m_raster;
};

}  // namespace

TEST_F(SharedBlocks, ABlockKeepsTheValuesItReadWhileTheRasterOrTheBlockIsWritten)
{
    auto block = AcceptingBlock(c_width, 2);
    ASSERT_EQ(S_OK, m_raster->Read(MakePoint(0, 1).Get(), block.Get()));
    ExpectValues(Expected(0, 1, c_width, 2, 0), ReadOnlyValues(block.Get()));

    // A write to the raster leaves the values the block read alone, and the next read sees it.
    WriteAll(100);
    ExpectValues(Expected(0, 1, c_width, 2, 0), ReadOnlyValues(block.Get()));
    EXPECT_EQ(Expected(0, 1, c_width, 2, 0), Read(block.Get(), 0, c_width * 2));
    ASSERT_EQ(S_OK, m_raster->Read(MakePoint(0, 1).Get(), block.Get()));
    ExpectValues(Expected(0, 1, c_width, 2, 100), ReadOnlyValues(block.Get()));

    // Writing the block's pixels changes the block, never the raster.
    static_cast<short*>(PixelsOf(block.Get(), 0))[0] = -7;
    EXPECT_EQ(-7, ReadOnlyValues(block.Get())[0]);
    EXPECT_EQ(Expected(0, 0, c_width, c_height, 100), ReadRasterBlock(m_raster.Get(), 0, 0, c_width, c_height).values[0]);
}

TEST_F(SharedBlocks, SharedValuesOutliveTheirDataset)
{
    auto block = AcceptingBlock(c_width, c_height);
    ASSERT_EQ(S_OK, m_raster->Read(MakePoint(0, 0).Get(), block.Get()));
    m_raster = nullptr;
    m_dataset = nullptr;
    ExpectValues(Expected(0, 0, c_width, c_height, 0), ReadOnlyValues(block.Get()));
}

// Reads that cannot share (part of the block off the raster, rows narrower than the raster,
// NoData cells), on a new block and after a read at the raster's corner that shares where it
// can, fill the plane with their own values.
TEST_F(SharedBlocks, ReadsThatCannotShareReplaceWhatAnEarlierReadShared)
{
    struct Case {
        LONG column, row, width, height;
        std::optional<double> noData;
        const char* what;
    } const cases[] = {
        {0, 2, c_width, 3, std::nullopt, "rows below the raster"},
        {1, 1, 4, 2, std::nullopt, "rows narrower than the raster"},
        {2, 3, 3, 1, std::nullopt, "part of one row"},
        {0, 1, c_width, 2, 13.0, "a NoData cell"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.noData) {
            VARIANT noData;
            noData.vt = VT_R8;
            noData.dblVal = *c.noData;
            ASSERT_EQ(S_OK, m_raster.As<IRasterProps>()->put_NoDataValue(noData));
        }
        for (const bool sharedFirst : {false, true}) {
            SCOPED_TRACE(sharedFirst ? "after a shared read" : "on a new block");
            auto block = AcceptingBlock(c.width, c.height);
            if (sharedFirst) {
                ASSERT_EQ(S_OK, m_raster->Read(MakePoint(0, 0).Get(), block.Get()));
            }
            ASSERT_EQ(S_OK, m_raster->Read(MakePoint(c.column, c.row).Get(), block.Get()));
            const auto expected = Expected(c.column, c.row, c.width, c.height, 0, c.noData);
            ExpectValues(expected, ReadOnlyValues(block.Get()));
            const auto valid = Validity(block.Get(), 0, expected.size());
            const auto values = Read(block.Get(), 0, expected.size());
            for (size_t n = 0; n < expected.size(); ++n) {
                if (valid[n]) {
                    EXPECT_EQ(expected[n], values[n]) << "pixel " << n;
                }
            }
        }
    }
}

// A frame off the grid (cells of half the size) is sampled, never shared: a new block that
// accepts shared planes reads what one that does not accept them reads.
TEST_F(SharedBlocks, ASampledReadFillsABlockThatAcceptsShares)
{
    auto props = m_raster.As<IRasterProps>();
    ASSERT_EQ(S_OK, props->put_Width(2 * c_width));
    ASSERT_EQ(S_OK, props->put_Height(2 * c_height));
    auto accepting = AcceptingBlock(2 * c_width, 2 * c_height);
    auto plain = MakeBlock(1, 2 * c_width, 2 * c_height, PT_SHORT);
    ASSERT_EQ(S_OK, m_raster->Read(MakePoint(0, 0).Get(), accepting.Get()));
    ASSERT_EQ(S_OK, m_raster->Read(MakePoint(0, 0).Get(), plain.Get()));
    const size_t count = 4 * c_width * c_height;
    EXPECT_EQ(Read(plain.Get(), 0, count), Read(accepting.Get(), 0, count));
    EXPECT_EQ(Validity(plain.Get(), 0, count), Validity(accepting.Get(), 0, count));
    EXPECT_EQ(Stored(c_width - 1, c_height - 1), Read(accepting.Get(), 0, count).back());
}

// A NoData value the band's type cannot hold (fractional or out of range for 16-bit integers)
// marks no cell, so it asks for no scan and the values are still shared: two blocks that read the
// same rows stand on the same storage.
TEST_F(SharedBlocks, ANoDataTheBandCannotHoldLeavesTheValuesShared)
{
    const struct {
        std::optional<double> noData;
        bool shared;
    } cases[] = {{std::nullopt, true}, {70000.0, true}, {2.5, true}, {13.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noData ? *c.noData : -1.0);
        VARIANT noData;
        noData.vt = c.noData ? VT_R8 : VT_EMPTY;
        noData.dblVal = c.noData.value_or(0.0);
        ASSERT_EQ(S_OK, m_raster.As<IRasterProps>()->put_NoDataValue(noData));
        auto first = AcceptingBlock(c_width, c_height);
        auto second = AcceptingBlock(c_width, c_height);
        ASSERT_EQ(S_OK, m_raster->Read(MakePoint(0, 0).Get(), first.Get()));
        ASSERT_EQ(S_OK, m_raster->Read(MakePoint(0, 0).Get(), second.Get()));
        const void* firstPixels = nullptr;
        const void* secondPixels = nullptr;
        first.As<ISharedPixelBlock>()->QueryReadOnlyPlane(0, &firstPixels, nullptr);
        second.As<ISharedPixelBlock>()->QueryReadOnlyPlane(0, &secondPixels, nullptr);
        EXPECT_EQ(c.shared, firstPixels == secondPixels);
        ExpectValues(Expected(0, 0, c_width, c_height, 0, c.noData), ReadOnlyValues(first.Get()));
    }
}

TEST_F(SharedBlocks, OnlyABlockThatAcceptsSharesAndBadArgumentsAreRefused)
{
    auto block = MakeBlock(1, c_width, c_height, PT_SHORT);
    auto sharing = block.As<ISharedPixelBlock>();
    VARIANT_BOOL accepts = VARIANT_TRUE;
    EXPECT_EQ(S_OK, sharing->get_AcceptsSharedPlanes(&accepts));
    EXPECT_EQ(VARIANT_FALSE, accepts);
    EXPECT_EQ(E_POINTER, sharing->get_AcceptsSharedPlanes(nullptr));
    const short values[c_width * c_height] = {5};
    EXPECT_EQ(S_FALSE, sharing->SharePlane(0, values, m_dataset.Get()));
    EXPECT_EQ(0, ReadOnlyValues(block.Get())[0]);

    ASSERT_EQ(S_OK, sharing->put_AcceptsSharedPlanes(VARIANT_TRUE));
    EXPECT_EQ(E_INVALIDARG, sharing->SharePlane(1, values, m_dataset.Get()));
    EXPECT_EQ(E_INVALIDARG, sharing->SharePlane(-1, values, m_dataset.Get()));
    EXPECT_EQ(E_INVALIDARG, sharing->SharePlane(0, values, nullptr));
    EXPECT_EQ(E_INVALIDARG, sharing->QueryReadOnlyPlane(1, nullptr, nullptr));

    // Taking the acceptance back keeps a shared plane's values as the block's own.
    ASSERT_EQ(S_OK, sharing->SharePlane(0, values, m_dataset.Get()));
    EXPECT_EQ(5, ReadOnlyValues(block.Get())[0]);
    ASSERT_EQ(S_OK, sharing->put_AcceptsSharedPlanes(VARIANT_FALSE));
    EXPECT_EQ(5, Read(block.Get(), 0, 1)[0]);
}
