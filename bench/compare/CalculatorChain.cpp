// The library's side of the calculator comparisons: a client that loads the server, binds the
// raster calculator function to an expression over two GeoTIFFs named A and B in a function raster
// dataset and writes the pixels it computes (64-bit float), block by block, to a tiled GeoTIFF
// through the platform's raster workspace.
//
//     calculator_chain <expression> <a.tif> <b.tif> <out.tif>
#include "examples/ClientSupport.h"
#include "interfaces/calculator.h"
#include "interfaces/function.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace client;

void Run(const char* expression, const std::filesystem::path& a, const std::filesystem::path& b,
         const std::filesystem::path& output)
{
    auto rasters = Create<IArray>(CLSID_Array, "raster list");
    auto names = Create<IStringArray>(CLSID_StrArray, "name list");
    Check(rasters->Add(OpenRaster(a).Get()), "add A");
    Check(rasters->Add(OpenRaster(b).Get()), "add B");
    Check(names->Add(L"A"), "name A");
    Check(names->Add(L"B"), "name B");
    auto arguments = Create<IRasterCalculatorFunctionArguments>(CLSID_RasterCalculatorFunctionArguments,
                                                                "calculator arguments");
    Check(arguments->putref_Rasters(rasters.Get()), "set the rasters");
    Check(arguments->putref_InputNames(names.Get()), "set the names");
    const std::string text(expression);
    Check(arguments->put_Expression(std::wstring(text.begin(), text.end()).c_str()), "set the expression");
    auto function = Create<IRasterFunction>(CLSID_RasterCalculatorFunction, "calculator function");
    SaveGeoTiff(ChainRaster(function.Get(), As<IUnknown>(arguments, "arguments").Get()), output);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <expression> <a.tif> <b.tif> <out.tif>\n", argv[0]);
        return 2;
    }
    return RunWithServer(TOVI_LIBRARY_PATH, [&] { Run(argv[1], argv[2], argv[3], argv[4]); });
}
