// The library's side of the classification comparisons: a client that loads the server, binds
// the classify function over a GeoTIFF with a classifier definition file, reads it in a function
// raster dataset and writes the classes block by block to a tiled GeoTIFF through the platform's
// raster workspace.
//
//     classify_chain <definition.json> <out.tif> <in.tif>
#include "examples/ClientSupport.h"
#include "interfaces/classify.h"
#include "platform/framework/BString.h"

#include <cstdio>
#include <filesystem>

namespace {

using namespace client;

void Run(const std::filesystem::path& definition, const std::filesystem::path& input,
         const std::filesystem::path& output)
{
    auto arguments = Create<IClassifyFunctionArguments>(CLSID_ClassifyFunctionArguments, "classify arguments");
    Check(arguments->putref_Raster(OpenRaster(input).Get()), "set the input");
    Check(arguments->put_ClassifierDefinitionFile(Wide(std::filesystem::absolute(definition))),
          "set the definition");
    auto function = Create<IRasterFunction>(CLSID_ClassifyFunction, "classify function");
    WriteFunctionOutput(function.Get(), arguments.Get(), output);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <definition.json> <out.tif> <in.tif>\n", argv[0]);
        return 2;
    }
    return RunWithServer(TOVI_LIBRARY_PATH, [&] { Run(argv[1], argv[3], argv[2]); });
}
