// Blocks of GeoTIFF files read through the raster workspace equal what GDAL reads from them:
// every layout and pixel type, NoData cells and cells beyond the data invalid and holding the NoData.
#include "tests/platform/TestSupport.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BasicFunction.h"
#include "tests/platform/raster/RasterFileTestSupport.h"

namespace {

// One layout of a file and the numbers of its pattern. The sentence becomes the test's name, and
// pixelType is what the raster must report for the GDAL type.
struct FileCase {
    const char* sentence;
    GDALDataType type;
    rstPixelType pixelType;
    bool tiled;
    double noData;
    double scale;
    double offset;
};

// A pattern that varies across bands, columns and rows, with NoData sprinkled in.
double FilePattern(const FileCase& c, int band, int x, int y)
{
    // The band shifts the NoData cells, so a mix-up of bands shows in the validity too: in row 0
    // band 0 has them at columns 0, 11, 22 and 33, band 1 at 10, 21 and 32.
    if ((x + 5 * y + band) % 11 == 0)
        return c.noData;
    // The remainder is 0 to 199, which keeps data clear of the NoData and inside the type: 0 to
    // 199 against 250 for bytes, -250 to 347 against -999 for 16 bit, -10 to 39.75 against -9999
    // for floats. Steps of 0.25 are exact in a 32 bit float, so values can be compared for
    // equality.
    return ((band * 37 + x * 3 + y * 7) % 200) * c.scale + c.offset;
}

class RasterFileRead : public testing::TestWithParam<FileCase> {};

TEST_P(RasterFileRead, BlocksEqualTheFileAndNoDataAndCellsBeyondTheEdgeAreInvalid)
{
    const FileCase& c = GetParam();
    TempFolder folder;
    TiffSpec layout;
    layout.type = c.type;
    layout.tiled = c.tiled;
    layout.noData = c.noData;
    layout.value = [&](int b, int x, int y) { return FilePattern(c, b, x, y); };
    WriteTiff(folder.File("image.tif"), layout);

    ComPtr<IRasterDataset> dataset = OpenRasterFile(folder, L"image.tif");
    ASSERT_TRUE(dataset);
    ComPtr<IRaster> raster = FullRaster(dataset.Get());
    rstPixelType type = PT_UNKNOWN;
    QueryTo<IRasterProps>(raster.Get())->get_PixelType(&type);
    EXPECT_EQ(c.pixelType, type);

    struct Window {
        LONG column, row, width, height;
    };
    // An inner block across tile edges, the whole file, and blocks hanging over each edge.
    for (const Window w : {Window{5, 3, 20, 17}, Window{0, 0, 40, 30}, Window{-3, -2, 10, 9}, Window{33, 25, 12, 9}}) {
        SCOPED_TRACE(testing::Message() << "block at " << w.column << ", " << w.row);
        const ReadBlockResult block = ReadRasterBlock(raster.Get(), w.column, w.row, w.width, w.height);
        ASSERT_EQ(S_OK, block.hr);
        // One plane for each band; three is the default of TiffSpec. The loops below index the
        // planes, so a wrong count has to stop the test here.
        ASSERT_EQ(3u, block.values.size());
        for (int b = 0; b < 3; ++b)
            for (LONG y = 0; y < w.height; ++y)
                for (LONG x = 0; x < w.width; ++x) {
                    // n counts cells within the block, row by row, while fx and fy are the same
                    // cell's position in the file. In the block at (-3, -2) cell n = 0 is file
                    // cell (-3, -2), outside, and the file's first cell is n = 2 * 10 + 3 = 23.
                    const size_t n = static_cast<size_t>(y) * w.width + x;
                    const LONG fx = w.column + x, fy = w.row + y;
                    // The block at (33, 25) covers columns 33 to 44 and rows 25 to 33, but the
                    // file ends at column 39 and row 29, so only 7 x 5 of its 12 x 9 cells are
                    // inside.
                    const bool inside = fx >= 0 && fy >= 0 && fx < layout.width && fy < layout.height;
                    const double expected = inside ? FilePattern(c, b, fx, fy) : c.noData;
                    // A cell is invalid for either of two reasons, lying outside the file or
                    // holding the NoData inside it; both must give the same mask.
                    EXPECT_EQ(inside && expected != c.noData, block.valid[b][n] == 1) << b << " " << fx << " " << fy;
                    // Invalid cells, NoData in the file or beyond its edge, hold the NoData.
                    EXPECT_EQ(block.valid[b][n] ? expected : c.noData, block.values[b][n]) << b << " " << fx << " " << fy;
                }
    }
}

// Each pixel type runs tiled and striped with the same pattern, so a failure in just one of the
// pair points to the block layout and not to the type.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RasterFileRead,
    testing::Values(FileCase{"tiled unsigned 8 bit", GDT_Byte, PT_UCHAR, true, 250.0, 1.0, 0.0},
                    FileCase{"striped unsigned 8 bit", GDT_Byte, PT_UCHAR, false, 250.0, 1.0, 0.0},
                    FileCase{"tiled signed 16 bit", GDT_Int16, PT_SHORT, true, -999.0, 3.0, -250.0},
                    FileCase{"striped signed 16 bit", GDT_Int16, PT_SHORT, false, -999.0, 3.0, -250.0},
                    FileCase{"tiled 32 bit float", GDT_Float32, PT_FLOAT, true, -9999.0, 0.25, -10.0},
                    FileCase{"striped 32 bit float", GDT_Float32, PT_FLOAT, false, -9999.0, 0.25, -10.0}),
    [](const testing::TestParamInfo<FileCase>& info) { return ParamName(info.param.sentence); });

TEST(RasterFileRead, BlockOfAnotherPixelTypeIsConvertedWithSaturation)
{
    TempFolder folder;
    TiffSpec layout;
    layout.bands = 1;
    layout.type = GDT_Float32;
    // Runs from -100.25 at the first cell to 708.75 at the last, so both ends of the 8 bit range
    // are passed. Each value lies a quarter from a whole number, never on a half, so the rule for
    // ties plays no part: cell (6, 0) is 19.75 and reads as 20.
    layout.value = [](int, int x, int y) { return x * 20.0 - 100.25 + y; };
    WriteTiff(folder.File("ramp.tif"), layout);
    ComPtr<IRaster> raster = FullRaster(OpenRasterFile(folder, L"ramp.tif").Get());
    // The type is put on the raster and not on the file, so the conversion happens while the block
    // is read.
    ASSERT_EQ(S_OK, QueryTo<IRasterProps>(raster.Get())->put_PixelType(PT_UCHAR));

    const ReadBlockResult block = ReadRasterBlock(raster.Get(), 0, 0, layout.width, layout.height);
    ASSERT_EQ(S_OK, block.hr);
    for (int y = 0; y < layout.height; ++y)
        for (int x = 0; x < layout.width; ++x) {
            const double value = layout.value(0, x, y);
            EXPECT_EQ(std::clamp(std::round(value), 0.0, 255.0), block.values[0][y * layout.width + x]);
        }
}

TEST(RasterFileRead, TheOpenDatasetKeepsKeyPropertiesSetOnItAndItsRastersAnswerThem)
{
    TempFolder folder;
    TiffSpec layout;
    layout.value = [](int, int, int) { return 1.0; };
    WriteTiff(folder.File("image.tif"), layout);
    ComPtr<IRasterDataset> dataset = OpenRasterFile(folder, L"image.tif");
    auto keys = QueryTo<IRasterKeyProperties>(dataset.Get());
    ASSERT_TRUE(keys);
    ComPtr<IStringArray> names;
    ComPtr<IVariantArray> values;
    // S_FALSE means success with nothing to list, the answer of a dataset on which no property has
    // been set.
    EXPECT_EQ(S_FALSE, keys->GetAllProperties(names.Put(), values.Put()));

    ASSERT_EQ(S_OK, keys->SetProperty(L"SensorName", Variant(L"Test")));
    ASSERT_EQ(S_OK, keys->SetBandProperty(L"BandName", 1, Variant(L"Green")));
    // This raster is made after the properties were set on the dataset, and it must answer them
    // although nothing was set on the raster itself.
    ComPtr<IRasterKeyProperties> throughRaster = BasicFunction::KeyPropertiesOf(FullRaster(dataset.Get()).Get());
    ASSERT_TRUE(throughRaster);
    Variant sensor, green, none;
    // The name was set as SensorName; the lookup ignores case.
    EXPECT_EQ(S_OK, throughRaster->GetProperty(L"sensorname", &sensor));
    EXPECT_EQ(std::wstring(L"Test"), sensor.bstrVal);
    EXPECT_EQ(S_OK, throughRaster->GetBandProperty(L"BandName", 1, &green));
    EXPECT_EQ(std::wstring(L"Green"), green.bstrVal);
    // A band property belongs to its band alone: band 0 does not answer what was set on band 1,
    // and the output stays empty.
    EXPECT_EQ(S_FALSE, throughRaster->GetBandProperty(L"BandName", 0, &none));
    EXPECT_EQ(VT_EMPTY, none.vt);

    EXPECT_EQ(S_OK, keys->RemoveBandProperty(L"BandName", 1));
    // BandName was the only property of band 1, so removing it leaves that band with an empty
    // list.
    EXPECT_EQ(S_FALSE, keys->GetAllBandProperties(1, names.Put(), values.Put()));
    EXPECT_EQ(E_INVALIDARG, keys->SetProperty(L"", Variant(1L, VT_I4)));
    EXPECT_EQ(E_POINTER, keys->GetProperty(L"SensorName", nullptr));
}

}  // namespace
