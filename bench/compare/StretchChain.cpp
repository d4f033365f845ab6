// The library's side of the stretch comparison: a client that loads the server, binds a
// minimum-maximum stretch of a single-band raster from the given input range onto 0 .. 255 in a
// function raster dataset, asks for 8-bit output and writes it, block by block, to a tiled
// GeoTIFF through the platform's raster workspace (as gdal_translate -scale min max 0 255 -ot
// Byte does).
//
//     stretch_chain <in.tif> <min> <max> <out.tif>
#include "examples/ClientSupport.h"
#include "interfaces/function.h"
#include "interfaces/stretch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace client;

void Run(const std::filesystem::path& input, double minimum, double maximum, const std::filesystem::path& output)
{
    auto statistics = Create<IRasterStatistics>(CLSID_RasterStatistics, "statistics");
    Check(statistics->put_Minimum(minimum), "set the minimum");
    Check(statistics->put_Maximum(maximum), "set the maximum");
    Check(statistics->put_Mean((minimum + maximum) / 2), "set the mean");
    Check(statistics->put_StandardDeviation(1), "set the standard deviation");
    auto arguments = Create<IStretchFunctionArguments2>(CLSID_StretchFunctionArguments, "stretch arguments");
    Check(arguments->putref_Raster(OpenRaster(input).Get()), "set the raster");
    Check(arguments->put_StretchType(toviRasterStretchMinimumMaximum), "set the stretch type");
    Check(arguments->putref_Statistics(statistics.Get()), "set the statistics");
    auto function = Create<IRasterFunction>(CLSID_StretchFunction, "stretch function");
    auto raster = ChainRaster(function.Get(), As<IUnknown>(arguments, "arguments").Get());
    Check(As<IRasterProps>(raster, "raster properties")->put_PixelType(PT_UCHAR), "ask for 8-bit output");
    SaveGeoTiff(raster, output);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <in.tif> <min> <max> <out.tif>\n", argv[0]);
        return 2;
    }
    return RunWithServer(TOVI_LIBRARY_PATH,
                         [&] { Run(argv[1], std::strtod(argv[2], nullptr), std::strtod(argv[3], nullptr), argv[4]); });
}
