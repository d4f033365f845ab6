// The library's side of the remap and selection comparisons: a client that loads the server, binds
// the remap function (20 ranges of 205 values each from 0, onto 1 .. 20, unmatched values NoData)
// or the selection function (10 values, 1000 + 300 k) over a 16-bit GeoTIFF and writes the pixels
// block by block to a tiled GeoTIFF through the platform's raster workspace.
//
//     remap_chain ranges|select <in.tif> <out.tif>
#include "examples/ClientSupport.h"
#include "interfaces/remap.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace client;

ComPtr<IUnknown> RangeArguments(const std::filesystem::path& input)
{
    auto ranges = Create<IDoubleArray>(CLSID_DoubleArray, "ranges");
    auto outputs = Create<IDoubleArray>(CLSID_DoubleArray, "outputs");
    for (int k = 0; k < 20; ++k) {
        Check(ranges->Add(205.0 * k), "add a low bound");
        Check(ranges->Add(205.0 * (k + 1)), "add a high bound");
        Check(outputs->Add(k + 1.0), "add an output");
    }
    auto arguments = Create<IRemapFunctionArguments2>(CLSID_RemapFunctionArguments, "remap arguments");
    Check(arguments->putref_Raster(OpenRaster(input).Get()), "set the raster");
    Check(arguments->putref_InputRanges(ranges.Get()), "set the ranges");
    Check(arguments->putref_OutputValues(outputs.Get()), "set the outputs");
    Check(arguments->put_AllowUnmatched(VARIANT_FALSE), "make unmatched values NoData");
    return As<IUnknown>(arguments, "arguments");
}

ComPtr<IUnknown> SelectionArguments(const std::filesystem::path& input)
{
    auto values = Create<IUniqueDoubleValues>(CLSID_UniqueValues, "unique values");
    for (int k = 0; k < 10; ++k)
        Check(values->AddDouble(1000.0 + 300.0 * k), "add a value");
    auto arguments = Create<ISelectionFunctionArguments>(CLSID_SelectionFunctionArguments, "selection arguments");
    Check(arguments->putref_Raster(OpenRaster(input).Get()), "set the raster");
    Check(arguments->putref_UniqueValues(As<IUniqueValues>(values, "values").Get()), "set the values");
    return As<IUnknown>(arguments, "arguments");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "ranges") != 0 && std::strcmp(argv[1], "select") != 0)) {
        std::fprintf(stderr, "usage: %s ranges|select <in.tif> <out.tif>\n", argv[0]);
        return 2;
    }
    const bool ranges = std::strcmp(argv[1], "ranges") == 0;
    return RunWithServer(TOVI_LIBRARY_PATH, [&] {
        auto function = Create<IRasterFunction>(ranges ? CLSID_RemapFunction : CLSID_SelectionFunction, "function");
        WriteFunctionOutput(function.Get(), (ranges ? RangeArguments(argv[2]) : SelectionArguments(argv[2])).Get(),
                            argv[3]);
    });
}
