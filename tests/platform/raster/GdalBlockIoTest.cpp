// Whole blocks of a GeoTIFF read and written past GDAL's block cache: whatever mix of whole
// blocks, blocks at the edge, windows across blocks and rows spaced unlike the file's, every read
// answers what was written last and the closed file and its overview hold it, with blocks never
// written zero; alike for one band, a compressed band and pixel-interleaved bands (which keep to
// the cache).
#include "platform/raster/GdalBlockIo.h"
#include "platform/raster/GdalRasterDataset.h"
#include "platform/win/winbase.h"
#include "tests/platform/raster/RasterFileTestSupport.h"

#include <cpl_string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// 16 x 16 tiles over 40 x 30 cells: two whole columns of blocks, one 8 wide; a row of whole
// blocks over one 14 high.
constexpr LONG c_ioWidth = 40, c_ioHeight = 30, c_tile = 16;

struct Step {
    bool write;
    GridWindow window;
    LONG lineCells = 0;  // the rows' spacing in cells; the window's width when 0
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

Step Write(LONG x, LONG y, LONG width, LONG height, LONG lineCells = 0)
{
    return {true, {x, y, width, height}, lineCells};
}

Step Read(LONG x, LONG y, LONG width, LONG height, LONG lineCells = 0)
{
    return {false, {x, y, width, height}, lineCells};
}

struct Layout {
    const char* name;
    LONG bands;
    toviRasterCompressionType compression;
};

class GdalBlockIoTest : public testing::TestWithParam<Layout> {
protected:
    // A new file of the layout, every value zero.
    void Create(const std::string& name)
    {
        m_path = m_folder.File(name);
        const DataGrid grid{RasterGrid::FromCorner(0.0, c_ioHeight, 1.0, 1.0, c_ioWidth, c_ioHeight), nullptr};
        TiffLayout layout;
        layout.tileWidth = layout.tileHeight = c_tile;
        layout.compression = GetParam().compression;
        RasterDataset* made = nullptr;
        ASSERT_EQ(S_OK, GdalRasterDataset::Create(Utf8ToWide(m_path), "GTiff", grid, GetParam().bands, PT_FLOAT, true,
                                                  nullptr, &made, layout));
        m_dataset.reset(static_cast<GdalRasterDataset*>(made));
        m_model.assign(GetParam().bands, std::vector<float>(static_cast<size_t>(c_ioWidth) * c_ioHeight, 0.0f));
    }

    // Writes the step's window of every band with values new to this write, rows as the step
    // spaces them.
    void WriteStep(const Step& step, int stamp)
    {
        const GridWindow& w = step.window;
        const LONG line = step.lineCells ? step.lineCells : w.width;
        for (LONG b = 0; b < GetParam().bands; ++b) {
            std::vector<float> values(static_cast<size_t>(line) * w.height, -1.0f);
            for (LONG y = 0; y < w.height; ++y)
                for (LONG x = 0; x < w.width; ++x) {
                    const float value = static_cast<float>(stamp * 10000 + b * 5000 + (w.y + y) * c_ioWidth + w.x + x);
                    values[static_cast<size_t>(y) * line + x] = value;
                    m_model[b][static_cast<size_t>(w.y + y) * c_ioWidth + w.x + x] = value;
                }
            ASSERT_EQ(S_OK, m_dataset->WriteValues(b, w, values.data(), line * sizeof(float)));
        }
    }

    // Reads the step's window of every band and checks it against what was written, and that the
    // spacing between rows is left alone.
    void ReadStep(const Step& step)
    {
        const GridWindow& w = step.window;
        const LONG line = step.lineCells ? step.lineCells : w.width;
        for (LONG b = 0; b < GetParam().bands; ++b) {
            std::vector<float> values(static_cast<size_t>(line) * w.height, -1.0f);
            ASSERT_EQ(S_OK, m_dataset->Data(b).ReadValues(w, values.data(), line * sizeof(float)));
            for (LONG y = 0; y < w.height; ++y)
                for (LONG x = 0; x < line; ++x) {
                    const float expected =
                        x < w.width ? m_model[b][static_cast<size_t>(w.y + y) * c_ioWidth + w.x + x] : -1.0f;
                    ASSERT_EQ(expected, values[static_cast<size_t>(y) * line + x])
                        << "band " << b << " at " << w.x + x << ", " << w.y + y;
                }
        }
    }

    void Run(const Scenario& scenario, const std::string& name)
    {
        SCOPED_TRACE(scenario.name);
        ASSERT_NO_FATAL_FAILURE(Create(name));
        int stamp = 0;
        for (const Step& step : scenario.steps) {
            if (step.write)
                ASSERT_NO_FATAL_FAILURE(WriteStep(step, ++stamp));
            else
                ASSERT_NO_FATAL_FAILURE(ReadStep(step));
        }
        ASSERT_EQ(S_OK, m_dataset->BuildOverviews(-1));
        std::vector<std::string> files;
        ASSERT_EQ(S_OK, m_dataset->Finish(&files));
        m_dataset.reset();
        for (LONG b = 0; b < GetParam().bands; ++b) {
            const GdalBand file = ReadWithGdal(m_path, b);
            ASSERT_EQ(m_model[b].size(), file.values.size());
            for (size_t n = 0; n < file.values.size(); ++n)
                ASSERT_EQ(m_model[b][n], file.values[n])
                    << "band " << b << " in the file at " << n % c_ioWidth << ", " << n / c_ioWidth;
            ASSERT_NO_FATAL_FAILURE(ExpectOverview(b));
        }
    }

    // The file's one overview level averages each 2 x 2 cells of what was written.
    void ExpectOverview(LONG band) const
    {
        GDALDatasetH file = GDALOpen(m_path.c_str(), GA_ReadOnly);
        ASSERT_NE(nullptr, file);
        GDALRasterBandH overview = GDALGetOverview(GDALGetRasterBand(file, band + 1), 0);
        std::vector<float> values(static_cast<size_t>(c_ioWidth / 2) * (c_ioHeight / 2));
        const CPLErr read = overview ? GDALRasterIO(overview, GF_Read, 0, 0, c_ioWidth / 2, c_ioHeight / 2,
                                                    values.data(), c_ioWidth / 2, c_ioHeight / 2, GDT_Float32, 0, 0)
                                     : CE_Failure;
        GDALClose(file);
        ASSERT_EQ(CE_None, read);
        const auto at = [&](LONG x, LONG y) { return static_cast<double>(m_model[band][y * c_ioWidth + x]); };
        for (LONG y = 0; y < c_ioHeight / 2; ++y)
            for (LONG x = 0; x < c_ioWidth / 2; ++x)
                ASSERT_EQ(static_cast<float>((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                              at(2 * x + 1, 2 * y + 1)) /
                                             4),
                          values[y * (c_ioWidth / 2) + x])
                    << "band " << band << " in the overview at " << x << ", " << y;
    }

    struct Releaser {
        void operator()(GdalRasterDataset* dataset) const { static_cast<IRasterDataset3*>(dataset)->Release(); }
    };

    TempFolder m_folder;
    std::string m_path;
    std::unique_ptr<GdalRasterDataset, Releaser> m_dataset;
    std::vector<std::vector<float>> m_model;
};

TEST_P(GdalBlockIoTest, EveryReadAndTheFileHoldWhatWasWrittenLast)
{
    const std::vector<Scenario> scenarios{
        // A copy GDAL still holds, dirty or clean, must neither hide nor overwrite a whole block.
        {"written in part, then whole", {Write(3, 3, 5, 5), Write(0, 0, 16, 16), Read(2, 2, 4, 4)}},
        {"written in part, then read whole", {Write(3, 3, 5, 5), Read(0, 0, 16, 16)}},
        {"read in part, written whole, read in part", {Read(2, 2, 4, 4), Write(0, 0, 16, 16), Read(2, 2, 4, 4)}},
        {"written whole, then across blocks", {Write(0, 0, 16, 16), Write(10, 10, 20, 10), Read(0, 0, 40, 30)}},
        {"edge blocks from wider rows",
         {Write(32, 0, 8, 16, 16), Write(0, 16, 16, 14, 20), Write(32, 16, 8, 14), Read(32, 16, 8, 14, 16),
          Read(32, 0, 8, 16), Read(0, 16, 16, 14, 17)}},
        {"whole blocks from wider rows, written twice",
         {Write(16, 0, 16, 16, 24), Read(16, 0, 16, 16, 24), Write(16, 0, 16, 16), Read(16, 0, 16, 16, 24)}},
    };
    for (size_t i = 0; i < scenarios.size(); ++i)
        Run(scenarios[i], std::to_string(i) + ".tif");
}

// Several threads reading blocks of one dataset at once, edge blocks through the scratch block.
TEST_P(GdalBlockIoTest, ThreadsReadingBlocksAtOnceEachGetTheirOwn)
{
    ASSERT_NO_FATAL_FAILURE(Create("threads.tif"));
    for (LONG y = 0; y < c_ioHeight; y += c_tile)
        for (LONG x = 0; x < c_ioWidth; x += c_tile)
            ASSERT_NO_FATAL_FAILURE(
                WriteStep(Write(x, y, std::min(c_tile, c_ioWidth - x), std::min(c_tile, c_ioHeight - y)), 1));
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (size_t t = 0; t < wrong.size(); ++t)
        threads.emplace_back([&, t] {
            std::vector<float> values(c_tile * c_tile);
            for (int round = 0; round < 50; ++round)
                for (LONG y = 0; y < c_ioHeight; y += c_tile)
                    for (LONG x = 0; x < c_ioWidth; x += c_tile) {
                        const GridWindow w{x, y, std::min(c_tile, c_ioWidth - x), std::min(c_tile, c_ioHeight - y)};
                        const LONG b = static_cast<LONG>(t) % GetParam().bands;
                        if (FAILED(m_dataset->Data(b).ReadValues(w, values.data(), w.width * sizeof(float)))) {
                            ++wrong[t];
                            continue;
                        }
                        for (LONG row = 0; row < w.height; ++row)
                            for (LONG column = 0; column < w.width; ++column)
                                if (values[static_cast<size_t>(row) * w.width + column] !=
                                    m_model[b][static_cast<size_t>(y + row) * c_ioWidth + x + column])
                                    ++wrong[t];
                    }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(std::vector<int>(wrong.size(), 0), wrong);
}

INSTANTIATE_TEST_SUITE_P(Layouts, GdalBlockIoTest,
                         testing::Values(Layout{"OneBand", 1, toviRasterCompressionUncompressed},
                                         Layout{"Deflate", 1, toviRasterCompressionLossless},
                                         Layout{"PixelInterleaved", 2, toviRasterCompressionUncompressed}),
                         [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace

// A JPEG file's blocks stay in the cache until it closes: a block read back, or written over in
// part, holds the values written, not their lossy round trip through the codec.
TEST(GdalBlockIoJpeg, AWholeBlockReadsBackAsWrittenWhileTheFileIsOpen)
{
    TempFolder folder;
    const DataGrid grid{RasterGrid::FromCorner(0.0, c_tile, 1.0, 1.0, c_tile, c_tile), nullptr};
    TiffLayout layout;
    layout.tileWidth = layout.tileHeight = c_tile;
    layout.compression = toviRasterCompressionJPEG;
    RasterDataset* made = nullptr;
    ASSERT_EQ(S_OK, GdalRasterDataset::Create(Utf8ToWide(folder.File("lossy.tif")), "GTiff", grid, 1, PT_UCHAR, true,
                                              nullptr, &made, layout));
    ComPtr<IRasterDataset> held = ComPtr<IRasterDataset>::Adopt(static_cast<IRasterDataset3*>(made));
    std::vector<BYTE> written(c_tile * c_tile), read(c_tile * c_tile);
    for (size_t n = 0; n < written.size(); ++n)
        written[n] = static_cast<BYTE>(n * 37 % 251);  // noise the codec cannot keep
    const GridWindow block{0, 0, c_tile, c_tile};
    ASSERT_EQ(S_OK, made->WriteValues(0, block, written.data(), c_tile));
    ASSERT_EQ(S_OK, made->Data(0).ReadValues(block, read.data(), c_tile));
    EXPECT_EQ(written, read);
}

// A compressed file's whole blocks are read through the cache (decoded once however often read);
// an uncompressed file's go past it. Writes of either go past it.
TEST(GdalBlockIoCompression, CompressedBlocksAreReadThroughTheCache)
{
    GDALAllRegister();
    TempFolder folder;
    for (const char* compression : {"NONE", "DEFLATE"}) {
        SCOPED_TRACE(compression);
        const std::string path = folder.File(std::string(compression) + ".tif");
        const std::string options = std::string("TILED=YES BLOCKXSIZE=16 BLOCKYSIZE=16 COMPRESS=") + compression;
        char** list = CSLTokenizeString(options.c_str());
        GDALDatasetH file = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 32, 32, 1, GDT_Byte, list);
        CSLDestroy(list);
        ASSERT_NE(nullptr, file);
        GDALRasterBandH band = GDALGetRasterBand(file, 1);
        GdalBlockIo blocks(file, band, GDT_Byte);
        std::vector<BYTE> values(16 * 16, 7);
        EXPECT_TRUE(blocks.Transfer(GF_Write, band, {0, 0, 16, 16}, values.data(), 16).has_value());
        GDALClose(file);
        file = GDALOpen(path.c_str(), GA_ReadOnly);
        ASSERT_NE(nullptr, file);
        band = GDALGetRasterBand(file, 1);
        GdalBlockIo reads(file, band, GDT_Byte);
        EXPECT_EQ(std::string(compression) == "NONE", reads.Transfer(GF_Read, band, {0, 0, 16, 16}, values.data(), 16)
                                                          .has_value());
        GDALClose(file);
    }
}
