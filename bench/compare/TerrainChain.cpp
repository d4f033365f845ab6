// The library's side of the terrain comparisons: a client that loads the server, binds the slope
// (degrees), aspect (32-bit float, as gdaldem writes it) or hillshade (azimuth 315, altitude 45)
// function to a DEM in a function raster dataset and writes the pixels it computes, block by
// block, to a tiled GeoTIFF through the platform's raster workspace.
//
//     terrain_chain <slope|aspect|hillshade> <dem.tif> <out.tif>
#include "examples/ClientSupport.h"
#include "interfaces/function.h"
#include "interfaces/terrain.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

using namespace client;

// The function of mode and its arguments over dem.
void Chain(const char* mode, IRasterDataset* dem, ComPtr<IRasterFunction>* function, ComPtr<IUnknown>* arguments)
{
    if (std::strcmp(mode, "slope") == 0) {
        auto slope = Create<ISlopeFunctionArguments>(CLSID_SlopeFunctionArguments, "slope arguments");
        Check(slope->putref_DEM(dem), "set the DEM");
        *arguments = As<IUnknown>(slope, "arguments");
        *function = Create<IRasterFunction>(CLSID_SlopeFunction, "slope function");
    } else if (std::strcmp(mode, "aspect") == 0) {
        *arguments = As<IUnknown>(ComPtr<IRasterDataset>(dem), "DEM");
        *function = Create<IRasterFunction>(CLSID_AspectFunction, "aspect function");
        Check((*function)->put_PixelType(PT_FLOAT), "ask for 32-bit float aspect");
    } else if (std::strcmp(mode, "hillshade") == 0) {
        auto hillshade = Create<IHillshadeFunctionArguments>(CLSID_HillshadeFunctionArguments, "hillshade arguments");
        Check(hillshade->putref_DEM(dem), "set the DEM");
        *arguments = As<IUnknown>(hillshade, "arguments");
        *function = Create<IRasterFunction>(CLSID_HillshadeFunction, "hillshade function");
    } else {
        throw Failure{"recognise the mode", E_INVALIDARG};
    }
}

void Run(const char* mode, const std::filesystem::path& demPath, const std::filesystem::path& output)
{
    ComPtr<IRasterFunction> function;
    ComPtr<IUnknown> arguments;
    Chain(mode, OpenRaster(demPath).Get(), &function, &arguments);
    WriteFunctionOutput(function.Get(), arguments.Get(), output);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <slope|aspect|hillshade> <dem.tif> <out.tif>\n", argv[0]);
        return 2;
    }
    return RunWithServer(TOVI_LIBRARY_PATH, [&] { Run(argv[1], argv[2], argv[3]); });
}
