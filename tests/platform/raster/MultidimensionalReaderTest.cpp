// Multidimensional files through GDAL's multidimensional API: the items a file reports for its
// variables, variables opened as rasters, and reader options that hold for the helper's own opens.
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/GdalConfigOptionHelper.h"
#include "platform/raster/MultidimensionalReader.h"
#include "tests/platform/raster/RasterFileTestSupport.h"

#include <cpl_conv.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

// Writes the whole array in one call: it starts at index 0 in each dimension and counts the full
// size of each. The null step and stride mean consecutive elements in row-major order, so values
// must hold as many numbers as the dimension sizes multiplied. The array is returned so that
// attributes can be added.
std::shared_ptr<GDALMDArray> WriteArray(GDALGroup& root, const char* name,
                                        const std::vector<std::shared_ptr<GDALDimension>>& dimensions,
                                        const std::vector<double>& values)
{
    auto array = root.CreateMDArray(name, dimensions, GDALExtendedDataType::Create(GDT_Float64));
    std::vector<GUInt64> start(dimensions.size(), 0);
    std::vector<size_t> count;
    for (const auto& dimension : dimensions)
        count.push_back(static_cast<size_t>(dimension->GetSize()));
    EXPECT_TRUE(array->Write(start.data(), count.data(), nullptr, nullptr,
                             GDALExtendedDataType::Create(GDT_Float64), values.data()));
    return array;
}

// A CF-style file: values(lat, lon) with its coordinate variables lat and lon (descending
// latitudes, longitudes 10, 10.5, 11.5), a scale factor and a fill value.
void WriteGriddedFile(const std::string& path)
{
    // Drivers must be registered before one can be looked up by name.
    GDALAllRegister();
    // The pointer owns the dataset and closes it when the function returns, so the file is
    // complete before the test opens it for reading.
    std::unique_ptr<GDALDataset> file(
        GetGDALDriverManager()->GetDriverByName("netCDF")->CreateMultiDimensional(path.c_str(), nullptr, nullptr));
    ASSERT_NE(nullptr, file);
    auto root = file->GetRootGroup();
    auto lat = root->CreateDimension("lat", "", "", 2);
    auto lon = root->CreateDimension("lon", "", "", 3);
    // The CF units degrees_north and degrees_east are what mark these variables as latitude and
    // longitude.
    WriteArray(*root, "lat", {lat}, {8.0, 7.75})
        ->CreateAttribute("units", {}, GDALExtendedDataType::CreateString())
        ->Write("degrees_north");
    WriteArray(*root, "lon", {lon}, {10.0, 10.5, 11.5})
        ->CreateAttribute("units", {}, GDALExtendedDataType::CreateString())
        ->Write("degrees_east");
    auto values = root->CreateMDArray("values", {lat, lon}, GDALExtendedDataType::Create(GDT_Float64));
    // Set before the values are written, because netCDF does not accept a fill value for a
    // variable that already has data.
    values->SetNoDataValue(-1.0);
    values->CreateAttribute("scale_factor", {}, GDALExtendedDataType::Create(GDT_Float64))->Write(0.5);
    const GUInt64 start[] = {0, 0};
    const size_t count[] = {2, 3};
    // Two rows of three, row by row. The -1 in the middle of the second row equals the fill value,
    // so that pixel must read as invalid.
    const double numbers[] = {1, 2, 3, 4, -1, 6};
    ASSERT_TRUE(values->Write(start, count, nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float64), numbers));
}

// The answer of GetProperty is ignored. For a key that is not reported the value stays VT_EMPTY,
// which the test relies on.
Variant Item(IPropertySet* metadata, const wchar_t* key)
{
    Variant value;
    metadata->GetProperty(key, &value);
    return value;
}

}  // namespace

// The file whole reports, per variable, its attributes, its location variables by name and the
// steps between neighbouring locations; each variable opens as a raster of its own.
TEST(MultidimensionalReader, AFileReportsItsVariablesAndOpensEachOne)
{
    // Declared first and so destroyed last, after the dataset pointers below have been released.
    TempFolder folder;
    const std::string path = folder.File("gridded.nc");
    WriteGriddedFile(path);
    const std::wstring file = Utf8ToWide(path);
    ComPtr<IRasterDataset> whole;
    ASSERT_EQ(S_OK, RasterUtil::OpenRasterDataset(file.c_str(), whole.Put()));
    ComPtr<IPropertySet> metadata;
    ASSERT_EQ(S_OK, QueryTo<IGdalRasterDataset>(whole.Get())->GetMetadata(L"MULTIDIMENSION", metadata.Put()));

    // A location variable is reported as a name that can be opened: the file's path, a colon and
    // the variable.
    EXPECT_EQ(file + L":lon", std::wstring(Item(metadata.Get(), L"values#longitude_subdataset").bstrVal));
    EXPECT_EQ(file + L":lat", std::wstring(Item(metadata.Get(), L"values#latitude_subdataset").bstrVal));
    // The longitude steps are 0.5 and 1.0, so their average is 0.75. Latitudes fall from 8.0 to
    // 7.75, yet the spacing is reported as a positive 0.25. All these numbers are exact in binary,
    // so they can be compared for equality.
    const std::pair<const wchar_t*, double> numbers[] = {
        {L"values#scale_factor", 0.5},          {L"values#_FillValue", -1.0},
        {L"values#min_longitude_spacing", 0.5}, {L"values#max_longitude_spacing", 1.0},
        {L"values#average_longitude_spacing", 0.75},
        {L"values#min_latitude_spacing", 0.25}, {L"values#max_latitude_spacing", 0.25},
    };
    for (const auto& [key, expected] : numbers)
        EXPECT_EQ(expected, Item(metadata.Get(), key).dblVal) << WideToUtf8(key);
    // The file has no add_offset, and none is made up: the property is empty instead of 0.
    EXPECT_EQ(VT_EMPTY, Item(metadata.Get(), L"values#add_offset").vt);

    EXPECT_EQ(file, RasterUtil::ExtractFileName(file + L":values"));
    EXPECT_EQ(L"values", RasterUtil::GetVariableName(file + L":values"));
    // A path without a variable gives an empty name. Where it begins with a drive letter, that
    // colon must not be taken for the separator.
    EXPECT_EQ(L"", RasterUtil::GetVariableName(file));
    ComPtr<IRasterDataset> variable;
    ASSERT_EQ(S_OK, RasterUtil::OpenRasterDataset((file + L":values").c_str(), variable.Put()));
    const ReadBlockResult block = ReadRasterBlock(FullRaster(variable.Get()).Get(), 0, 0, 3, 2);
    ASSERT_EQ(1u, block.values.size());
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 0, 1}), block.valid[0]);
    // Pixel n holds n + 1, and pixel 4 is left out as invalid. The numbers come back as stored:
    // the scale factor of 0.5 is reported but not applied, or the first would be 0.5.
    for (size_t n : {0, 1, 2, 3, 5})
        EXPECT_EQ(n + 1.0, block.values[0][n]);
    // A variable with a single dimension opens as a raster of one row, here 3 x 1.
    ComPtr<IRasterDataset> row;
    ASSERT_EQ(S_OK, RasterUtil::OpenRasterDataset((file + L":lon").c_str(), row.Put()));
    EXPECT_EQ((std::vector<double>{10.0, 10.5, 11.5}), ReadRasterBlock(FullRaster(row.Get()).Get(), 0, 0, 3, 1).values[0]);
}

// Options set through a helper are GDAL's only inside an open on the helper's thread, and only
// while the helper lives: other threads, and the process after, never see them.
TEST(MultidimensionalReader, HelperOptionsHoldForTheHelpersOwnOpensOnly)
{
    const char* option = "HDF_AUTO_OPEN_SUBDATASETS";
    // Asks GDAL on whichever thread calls it. An unset option is turned into an empty string so
    // that it can be compared.
    auto seen = [&] {
        const char* value = CPLGetConfigOption(option, nullptr);
        return std::string(value ? value : "");
    };
    ComPtr<IGDALConfigOptionHelper> helper;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_GDALConfigOptionHelper, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGDALConfigOptionHelper, helper.PutVoid()));
    EXPECT_EQ(E_INVALIDARG, helper->SetConfigOption(L"", L"NO"));
    ASSERT_EQ(S_OK, helper->SetConfigOption(Utf8ToWide(option).c_str(), L"NO"));
    // Setting the option on the helper does not change GDAL's own view until an open scope exists.
    EXPECT_EQ("", seen());
    {
        // The scope brings the option into force when constructed and withdraws it at the closing
        // brace, which the check after the block confirms.
        const GdalOpenScope open;
        EXPECT_EQ("NO", seen());
        // The starting text differs from both possible results, so a thread that did not run its
        // check would be noticed.
        std::string elsewhere = "unread";
        std::thread other([&] {
            // The other thread opens a scope of its own. Without it, an empty answer would only
            // show that no open was under way there, not that the option is tied to the helper's
            // thread.
            const GdalOpenScope otherOpen;
            elsewhere = seen();
        });
        // The string is read only after the join, so the two threads do not touch it at the same
        // time.
        other.join();
        EXPECT_EQ("", elsewhere);
    }
    EXPECT_EQ("", seen());
    // Releases the test's reference to the helper, so the scope opened next must find no option
    // left.
    helper.Reset();
    const GdalOpenScope afterwards;
    EXPECT_EQ("", seen());
}
