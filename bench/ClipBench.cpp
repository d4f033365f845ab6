// Reads an 8192 x 8192 GeoTIFF of 32-bit floats whole, in the function raster dataset's own
// blocks, through the clip function with a polygon of 1000 vertices and through the identity
// function over the same file, in one process, and prints the ratio of their times (the goal:
// clipping costs at most 1.3 times the plain read).
#include "BenchSupport.h"
#include "TemporaryGeoTiff.h"

#include "interfaces/extent.h"
#include "interfaces/geometry.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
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
constexpr int c_vertices = 1000;
constexpr double c_goal = 1.3;

// The benchmark's file, written once in a temporary folder that goes with the process.
struct TestFile : TemporaryGeoTiff {
    TestFile() : TemporaryGeoTiff("tovi-clip-bench", c_size, [](int row, int column) { return row * 0.5 + column * 0.25; })
    {
    }
    std::wstring Folder() const { return Wide(Path()); }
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
