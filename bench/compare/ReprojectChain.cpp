// The library's side of the reprojection comparison: a client that loads the server, binds the
// reproject function to a GeoTIFF with an output spatial reference and cell size (grid registered
// to the origin), reads it with nearest neighbour or bilinear resampling in a function raster
// dataset and writes the pixels block by block to a tiled GeoTIFF through the platform's raster
// workspace.
//
//     reproject_chain <near|bilinear> <in.tif> <EPSG code> <cell size> <out.tif>
#include "examples/ClientSupport.h"
#include "interfaces/function.h"
#include "interfaces/resampling.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

using namespace client;

void Run(const char* method, const std::filesystem::path& input, LONG code, double cell,
         const std::filesystem::path& output)
{
    auto arguments = Create<IReprojectFunctionArguments>(CLSID_ReprojectFunctionArguments, "reproject arguments");
    auto factory = Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment, "spatial references");
    ComPtr<ISpatialReference> reference;
    Check(factory->CreateSpatialReference(code, reference.Put()), "make the output spatial reference");
    Check(arguments->putref_Raster(OpenRaster(input).Get()), "set the input");
    Check(arguments->putref_SpatialReference(reference.Get()), "set the output spatial reference");
    Check(arguments->put_XCellsize(cell), "set the cell width");
    Check(arguments->put_YCellsize(cell), "set the cell height");
    auto function = Create<IRasterFunction>(CLSID_ReprojectFunction, "reproject function");
    const bool bilinear = std::strcmp(method, "bilinear") == 0;
    WriteFunctionOutput(function.Get(), arguments.Get(), output, [&](IRaster* raster) {
        Check(raster->put_ResampleMethod(bilinear ? RSP_BilinearInterpolation : RSP_NearestNeighbor), "set resampling");
    });
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <near|bilinear> <in.tif> <EPSG code> <cell size> <out.tif>\n", argv[0]);
        return 2;
    }
    return RunWithServer(TOVI_LIBRARY_PATH, [&] {
        Run(argv[1], argv[2], static_cast<LONG>(std::atol(argv[3])), std::atof(argv[4]), argv[5]);
    });
}
