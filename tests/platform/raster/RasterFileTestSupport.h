// Raster files for the raster workspace tests: a temporary folder, GeoTIFFs written and read back
// with GDAL itself (independently of the code under test), and reading blocks of a platform
// raster as doubles with their validity.
#pragma once

#include "interfaces/dataset.h"
#include "platform/framework/BString.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Owns a directory with a unique name for the lifetime of the object. Whatever reads files in it
// should be declared after it, so that it is destroyed before the directory is removed.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovi-raster-XXXXXX").string();
        // mkdtemp writes the unique letters over the X's in place, hence the writable buffer, and
        // returns a pointer into it; m_path copies the text before pattern goes away.
        m_path = mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // A test may have taken away permissions on the folder, and then its entries could not be
        // deleted, so the owner's rights come back first. The error_code overloads report failures
        // without throwing, as a destructor must not throw.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would remove the directory while the other object still used it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Widens byte by byte, which is right for ASCII paths only.
    std::wstring WidePath() const { return std::wstring(m_path.begin(), m_path.end()); }

private:
    std::string m_path;
};

// The grid of the test files: 10 m cells from (1000, 2000) down, in UTM zone 33N.
inline constexpr double c_originX = 1000.0;
// The top edge of row 0. Northing falls as the row grows, so row y starts at 2000 - 10 * y.
inline constexpr double c_originY = 2000.0;
inline constexpr double c_cell = 10.0;
inline constexpr int c_epsg = 32633;

// By default 40 x 30 cells in tiles of 16, so the last tile column and row are only partly filled.
// value has no default and must be set, as calling an empty std::function throws.
struct TiffSpec {
    int width = 40;
    int height = 30;
    int bands = 3;
    GDALDataType type = GDT_Byte;
    bool tiled = true;
    std::optional<double> noData;
    // value(band, x, y); cells that should hold NoData answer the NoData value themselves
    std::function<double(int, int, int)> value;
};

// Returns nothing because the ASSERT macros need a void function. A failed one ends this helper
// but not the calling test, which goes on.
inline void WriteTiff(const std::string& path, const TiffSpec& layout)
{
    GDALAllRegister();
    // Keeps GDAL's messages out of the test output until the handler is popped at the end.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    char** options = nullptr;
    if (layout.tiled) {
        // CSLSetNameValue may move the list, so its result has to replace the old pointer each
        // time.
        options = CSLSetNameValue(options, "TILED", "YES");
        // TIFF tile sides are multiples of 16; the smallest size makes even small blocks cross
        // tile edges.
        options = CSLSetNameValue(options, "BLOCKXSIZE", "16");
        options = CSLSetNameValue(options, "BLOCKYSIZE", "16");
    }
    GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), layout.width, layout.height, layout.bands,
                                      layout.type, options);
    CSLDestroy(options);
    ASSERT_NE(nullptr, dataset);
    // GDAL's order is x origin, cell width, row rotation, y origin, column rotation, cell height.
    // The height is negative because rows go down: the corner of cell (3, 2) is at (1030, 1980).
    double transform[6] = {c_originX, c_cell, 0.0, c_originY, 0.0, -c_cell};
    GDALSetGeoTransform(dataset, transform);
    OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(reference, c_epsg);
    GDALSetSpatialRef(dataset, reference);
    // The dataset keeps its own copy of the reference, so this one can be released at once.
    OSRDestroySpatialReference(reference);
    std::vector<double> values(static_cast<size_t>(layout.width) * layout.height);
    for (int b = 0; b < layout.bands; ++b) {
        for (int y = 0; y < layout.height; ++y)
            for (int x = 0; x < layout.width; ++x)
                values[static_cast<size_t>(y) * layout.width + x] = layout.value(b, x, y);
        // GDAL counts bands from 1, the value function from 0.
        GDALRasterBandH band = GDALGetRasterBand(dataset, b + 1);
        if (layout.noData)
            GDALSetRasterNoDataValue(band, *layout.noData);
        // The buffer is always double; GDAL converts to the file's type, rounding and clamping for
        // integer types.
        ASSERT_EQ(CE_None, GDALRasterIO(band, GF_Write, 0, 0, layout.width, layout.height, values.data(), layout.width,
                                        layout.height, GDT_Float64, 0, 0));
    }
    // Closing writes out what GDAL still holds in its cache. Until then the file may be
    // incomplete, so it must come before anyone opens the path.
    GDALClose(dataset);
    CPLPopErrorHandler();
}

// Every value of a band of a file, read by GDAL, and the band's NoData.
struct GdalBand {
    int width = 0;
    int height = 0;
    std::vector<double> values;
    std::optional<double> noData;
    double transform[6] = {};
    // GDAL's mask of the band: its flags and its values (0 invalid, 255 valid).
    int maskFlags = 0;
    std::vector<unsigned char> mask;

    // Positions are not checked: x and y must lie inside width and height.
    double At(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
    // False everywhere when the band has no NoData, and also for a NoData of NaN, which equals
    // nothing.
    bool IsNoData(int x, int y) const { return noData && At(x, y) == *noData; }
};

// band counts from 0. When the file cannot be opened the test is marked failed and the result is
// empty, with width 0.
inline GdalBand ReadWithGdal(const std::string& path, int band)
{
    GdalBand result;
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    EXPECT_NE(nullptr, dataset);
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value,
    // so the null handle needs this exit.
    if (!dataset)
        return result;
    result.width = GDALGetRasterXSize(dataset);
    result.height = GDALGetRasterYSize(dataset);
    GDALGetGeoTransform(dataset, result.transform);
    GDALRasterBandH handle = GDALGetRasterBand(dataset, band + 1);
    int hasNoData = 0;
    // GDAL returns a number even for a band without NoData; only the flag tells whether it counts.
    const double noData = GDALGetRasterNoDataValue(handle, &hasNoData);
    if (hasNoData)
        result.noData = noData;
    result.values.resize(static_cast<size_t>(result.width) * result.height);
    EXPECT_EQ(CE_None, GDALRasterIO(handle, GF_Read, 0, 0, result.width, result.height, result.values.data(),
                                    result.width, result.height, GDT_Float64, 0, 0));
    result.maskFlags = GDALGetMaskFlags(handle);
    result.mask.resize(result.values.size());
    EXPECT_EQ(CE_None, GDALRasterIO(GDALGetMaskBand(handle), GF_Read, 0, 0, result.width, result.height,
                                    result.mask.data(), result.width, result.height, GDT_Byte, 0, 0));
    GDALClose(dataset);
    return result;
}

// A test of a refused folder passes the code it expects and does not use the workspace returned.
inline ComPtr<IWorkspace> OpenWorkspace(const std::wstring& folder, HRESULT expected = S_OK)
{
    ComPtr<IWorkspaceFactory> factory;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_RasterWorkspaceFactory, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IWorkspaceFactory, factory.PutVoid()));
    ComPtr<IWorkspace> workspace;
    EXPECT_EQ(expected, factory->OpenFromFile(BString(folder.c_str()), 0, workspace.Put()));
    return workspace;
}

inline ComPtr<IRasterDataset> OpenRasterFile(const TempFolder& folder, const std::wstring& name)
{
    ComPtr<IWorkspace> workspace = OpenWorkspace(folder.WidePath());
    ComPtr<IRasterDataset> dataset;
    // A workspace without the raster interface leaves the dataset null with no failure recorded
    // here, so a caller should check the result.
    if (auto raster = workspace.As<IRasterWorkspace>()) {
        EXPECT_EQ(S_OK, raster->OpenRasterDataset(BString(name.c_str()), dataset.Put()));
    }
    return dataset;
}

inline ComPtr<IRaster> FullRaster(IRasterDataset* dataset)
{
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(raster.Put()));
    return raster;
}

inline ComPtr<IPnt> MakePoint(double x, double y)
{
    ComPtr<IPnt> point;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Pnt, nullptr, CLSCTX_INPROC_SERVER, IID_IPnt, point.PutVoid()));
    point->SetCoords(x, y);
    return point;
}

// A block of a raster read at (column, row): per plane its values and validity.
struct ReadBlockResult {
    // Stays a failure until Read has answered.
    HRESULT hr = E_FAIL;
    std::vector<std::vector<double>> values;
    std::vector<std::vector<int>> valid;
};

inline ReadBlockResult ReadRasterBlock(IRaster* raster, LONG column, LONG row, LONG width, LONG height)
{
    ReadBlockResult result;
    ComPtr<IPixelBlock> block;
    EXPECT_EQ(S_OK, raster->CreatePixelBlock(MakePoint(width, height).Get(), block.Put()));
    // The code is kept and not checked, so each test decides whether this read should succeed. The
    // planes are copied out either way.
    result.hr = raster->Read(MakePoint(column, row).Get(), block.Get());
    auto block3 = block.As<IPixelBlock3>();
    LONG planes = 0;
    block->get_Planes(&planes);
    for (LONG p = 0; p < planes; ++p) {
        // Cell (x, y) of the block is at y * width + x, in the values and in the validity alike.
        result.values.push_back(Read(block3.Get(), p, static_cast<size_t>(width) * height));
        result.valid.push_back(Validity(block3.Get(), p, static_cast<size_t>(width) * height));
    }
    return result;
}

// Puts the frame of raster: extent (xmin, ymin, xmax, ymax), width and height.
inline void PutFrame(IRaster* raster, double xMin, double yMin, double xMax, double yMax, LONG width, LONG height)
{
    auto props = QueryTo<IRasterProps>(raster);
    ComPtr<IEnvelope> extent;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Envelope, nullptr, CLSCTX_INPROC_SERVER, IID_IEnvelope, extent.PutVoid()));
    extent->PutCoords(xMin, yMin, xMax, yMax);
    ASSERT_EQ(S_OK, props->put_Extent(extent.Get()));
    // The extent and the counts together fix the cell size: 240 m over 48 columns gives cells of 5
    // m.
    ASSERT_EQ(S_OK, props->put_Width(width));
    ASSERT_EQ(S_OK, props->put_Height(height));
}
