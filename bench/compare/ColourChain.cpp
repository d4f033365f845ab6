// The library's side of the colour comparisons: a client that loads the server, binds one
// function in a function raster dataset and writes the bands it computes, block by block, to a
// tiled GeoTIFF through the platform's raster workspace.
//
//     colour_chain rgb <classes.tif> <out.tif>        (colormap to RGB of a single-band raster)
//     colour_chain spectral <in.tif> <out.tif> w...   (the bands mixed through N x N weights)
#include "examples/ClientSupport.h"
#include "interfaces/function.h"
#include "interfaces/sensor.h"
#include "interfaces/values.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace client;

ComPtr<IUnknown> SpectralConversion(IRasterDataset* input, char** weights, int count)
{
    auto arguments = Create<ISpectralConversionFunctionArguments2>(CLSID_SpectralConversionFunctionArguments,
                                                                   "spectral conversion arguments");
    auto matrix = Create<IDoubleArray>(CLSID_DoubleArray, "matrix array");
    for (int i = 0; i < count; ++i)
        Check(matrix->Add(std::strtod(weights[i], nullptr)), "fill the matrix");
    Check(arguments->putref_Raster(input), "set the raster");
    Check(arguments->putref_ConversionMatrix(matrix.Get()), "set the matrix");
    return As<IUnknown>(arguments, "arguments");
}

void Run(const char* mode, const std::filesystem::path& input, const std::filesystem::path& output, char** weights,
         int count)
{
    if (std::strcmp(mode, "rgb") == 0) {
        auto function = Create<IRasterFunction>(CLSID_ColormapToRGBFunction, "colormap-to-RGB function");
        SaveGeoTiff(ChainRaster(function.Get(), As<IUnknown>(OpenRaster(input), "input").Get()), output);
    } else if (std::strcmp(mode, "spectral") == 0) {
        auto function = Create<IRasterFunction>(CLSID_SpectralConversionFunction, "spectral conversion function");
        SaveGeoTiff(ChainRaster(function.Get(), SpectralConversion(OpenRaster(input).Get(), weights, count).Get()),
                    output);
    } else {
        throw Failure{"recognise the mode", E_INVALIDARG};
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s rgb <classes.tif> <out.tif> | spectral <in.tif> <out.tif> w...\n", argv[0]);
        return 2;
    }
    return RunWithServer(TOVI_LIBRARY_PATH, [&] { Run(argv[1], argv[2], argv[3], argv + 4, argc - 4); });
}
