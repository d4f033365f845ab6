// The library's side of the colour comparisons: a client that loads the server, binds the
// colormap-to-RGB function to a single-band raster with a colour table in a function raster
// dataset and writes the three colour bands it computes, block by block, to a tiled GeoTIFF
// through the platform's raster workspace.
//
//     colour_chain rgb <classes.tif> <out.tif>
#include "examples/ClientSupport.h"
#include "interfaces/function.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

using namespace client;

void Run(const char* mode, const std::filesystem::path& input, const std::filesystem::path& output)
{
    if (std::strcmp(mode, "rgb") != 0)
        throw Failure{"recognise the mode", E_INVALIDARG};
    auto function = Create<IRasterFunction>(CLSID_ColormapToRGBFunction, "colormap-to-RGB function");
    SaveGeoTiff(ChainRaster(function.Get(), As<IUnknown>(OpenRaster(input), "input").Get()), output);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s rgb <classes.tif> <out.tif>\n", argv[0]);
        return 2;
    }
    return RunWithServer(TOVI_LIBRARY_PATH, [&] { Run(argv[1], argv[2], argv[3]); });
}
