// Reads an 8192 x 8192 GeoTIFF of 32-bit floats whole, in the function raster dataset's own
// blocks, through the clip function with a polygon of 1000 vertices and through the identity
// function over the same file, in one process, and prints the ratio of their times (the goal:
// clipping costs at most 1.3 times the plain read).
#include "BenchSupport.h"

#include "interfaces/extent.h"
#include "interfaces/geometry.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int c_size = 8192;
constexpr int c_tile = 256;
constexpr int c_vertices = 1000;
constexpr double c_goal = 1.3;

// The benchmark's file, written once in a temporary folder that goes with the process.
class TestFile {
public:
    TestFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovi-clip-bench-XXXXXX").string();
        m_folder = mkdtemp(pattern.data());
        char** options = CSLSetNameValue(nullptr, "TILED", "YES");
        options = CSLSetNameValue(options, "BLOCKXSIZE", "256");
        options = CSLSetNameValue(options, "BLOCKYSIZE", "256");
        GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GTiff"), (m_folder + "/image.tif").c_str(), c_size,
                                          c_size, 1, GDT_Float32, options);
        CSLDestroy(options);
        double transform[6] = {500000.0, 1.0, 0.0, 4000000.0 + c_size, 0.0, -1.0};
        GDALSetGeoTransform(dataset, transform);
        std::vector<float> tile(c_tile * c_tile);
        for (int row = 0; row < c_size; row += c_tile)
            for (int column = 0; column < c_size; column += c_tile) {
                for (int i = 0; i < c_tile * c_tile; ++i)
                    tile[i] = static_cast<float>((row + i / c_tile) * 0.5 + (column + i % c_tile) * 0.25);
                if (GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Write, column, row, c_tile, c_tile, tile.data(),
                                 c_tile, c_tile, GDT_Float32, 0, 0) != CE_None)
                    std::fprintf(stderr, "writing the benchmark's file failed\n");
            }
        GDALClose(dataset);
    }
    ~TestFile() { std::filesystem::remove_all(m_folder); }

    std::wstring Folder() const { return std::wstring(m_folder.begin(), m_folder.end()); }

private:
    std::string m_folder;
};

// A star of c_vertices vertices round the middle of the image, reaching from a quarter to nearly
// half of its side.
ComPtr<IGeometry> Star()
{
    std::vector<WKSPoint> ring(c_vertices);
    for (int k = 0; k < c_vertices; ++k) {
        const double angle = 2 * M_PI * k / c_vertices;
        const double radius = (k % 2 == 0 ? 0.45 : 0.25) * c_size;
        ring[k] = {500000.0 + c_size / 2 + radius * std::cos(angle), 4000000.0 + c_size / 2 + radius * std::sin(angle)};
    }
    auto part = Create<IPointCollection>(CLSID_Ring);
    auto polygon = Create<IGeometryCollection>(CLSID_Polygon);
    if (!part || !polygon || FAILED(part->AddWKSPoints(c_vertices, ring.data())) ||
        FAILED(polygon->AddGeometry(part.As<IGeometry>().Get())))
        return nullptr;
    return polygon.As<IGeometry>();
}

}  // namespace

int main(int argc, char** argv)
{
    CPLSetConfigOption("GDAL_CACHEMAX", "1024");
    GDALAllRegister();
    const TestFile file;
    const ComPtr<IRasterDataset> image = OpenFileDataset(file.Folder(), L"image.tif");
    if (!image) {
        std::fprintf(stderr, "the file cannot be opened\n");
        return 1;
    }
    auto arguments = Create<IClipFunctionArguments2>(CLSID_ClipFunctionArguments);
    arguments->putref_Raster(image.Get());
    arguments->putref_ClippingGeometry(Star().Get());
    DatasetReader identity(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), image.Get());
    DatasetReader clip(Create<IRasterFunction>(CLSID_ClipFunction).Get(), arguments.Get());
    const double ratio = RunInterleaved(&argc, argv, "ClipVsIdentity/Interleaved", identity, "identity_ms", clip,
                                        "clip_ms");
    if (ratio <= 0.0)
        return 1;
    std::printf("clip / identity time ratio: %.3f (goal %.2f)\n", ratio, c_goal);
    return 0;
}
