// The library's side of the mean-shift comparison: a client that loads the server, binds the
// segment-mean-shift function over an RGB GeoTIFF (spatial radius 7, spectral radius 6.5, frame
// 128, one thread), reads it in a function raster dataset and writes the pixels block by block
// to a tiled GeoTIFF through the platform's raster workspace.
//
//     segment_chain <in.tif> <out.tif>
#include "examples/ClientSupport.h"
#include "interfaces/segment.h"

#include <cstdio>

namespace {

using namespace client;

void Run(const std::filesystem::path& input, const std::filesystem::path& output)
{
    auto arguments = Create<ISegmentMeanShiftFunctionArguments>(CLSID_SegmentMeanShiftFunctionArguments,
                                                                "segment arguments");
    Check(arguments->putref_Raster(OpenRaster(input).Get()), "set the input");
    Check(arguments->put_SpatialRadius(7), "set the spatial radius");
    Check(arguments->put_SpectralRadius(6.5), "set the spectral radius");
    Check(arguments->put_AddedFrameWidth(128), "set the frame");
    Check(arguments->put_NumThreadsToUse(1), "set the thread count");
    auto function = Create<IRasterFunction>(CLSID_SegmentMeanShiftFunction, "segment function");
    WriteFunctionOutput(function.Get(), arguments.Get(), output);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <in.tif> <out.tif>\n", argv[0]);
        return 2;
    }
    return RunWithServer(TOVI_LIBRARY_PATH, [&] { Run(argv[1], argv[2]); });
}
