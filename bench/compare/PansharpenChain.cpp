// The library's side of the pansharpening comparison: a client that loads the server, binds the
// pansharpening function (weighted Brovey, or Gram-Schmidt) to a multispectral and a pan GeoTIFF
// in a function raster dataset, reads it bilinearly and writes the sharpened bands to a tiled GeoTIFF through the
// platform's raster workspace. The weights are those of the comparison: 0.25 for each band.
//
//     pansharpen_chain <brovey|gram-schmidt> <ms.tif> <pan.tif> <out.tif>
#include "examples/ClientSupport.h"
#include "interfaces/function.h"
#include "interfaces/pansharpen.h"
#include "interfaces/resampling.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

using namespace client;

void Run(const char* method, const std::filesystem::path& ms, const std::filesystem::path& pan,
         const std::filesystem::path& output)
{
    auto arguments =
        Create<IPansharpeningFunctionArguments2>(CLSID_PansharpeningFunctionArguments, "pansharpening arguments");
    Check(arguments->putref_MSImage(OpenRaster(ms).Get()), "set the multispectral image");
    Check(arguments->putref_PanImage(OpenRaster(pan).Get()), "set the pan image");
    const bool gramSchmidt = std::strcmp(method, "gram-schmidt") == 0;
    Check(arguments->put_PansharpeningType(gramSchmidt ? toviPansharpeningGramSchmidt
                                                       : toviPansharpeningWeightedBrovey),
          "set the method");
    auto weights = Create<IDoubleArray>(CLSID_DoubleArray, "weights");
    for (int band = 0; band < 4; ++band)
        Check(weights->Add(0.25), "add a weight");
    Check(arguments->putref_Weights(weights.Get()), "set the weights");
    auto function = Create<IRasterFunction>(CLSID_PansharpeningFunction, "pansharpening function");
    // The multispectral bands reach the pan grid as the raster being read resamples: bilinearly, as
    // the peer does.
    WriteFunctionOutput(function.Get(), As<IUnknown>(arguments, "arguments").Get(), output, [](IRaster* raster) {
        Check(raster->put_ResampleMethod(RSP_BilinearInterpolation), "set bilinear resampling");
    });
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <brovey|gram-schmidt> <ms.tif> <pan.tif> <out.tif>\n", argv[0]);
        return 2;
    }
    return RunWithServer(TOVI_LIBRARY_PATH, [&] { Run(argv[1], argv[2], argv[3], argv[4]); });
}
