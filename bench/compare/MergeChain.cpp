// The library's side of the merge comparison: a client that loads the server, binds the
// merge-rasters function over GeoTIFFs with a mosaic operator, reads it in a function raster
// dataset and writes the pixels block by block to a tiled GeoTIFF through the platform's raster
// workspace.
//
//     merge_chain <operator> <out.tif> <in.tif> ...
#include "bench/compare/OperatorChain.h"
#include "interfaces/function.h"
#include "platform/framework/Variant.h"

#include <filesystem>
#include <vector>

namespace {

using namespace client;

void Run(LONG mosaicOperator, const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output)
{
    auto list = Create<IArray>(CLSID_Array, "input list");
    for (const auto& input : inputs)
        Check(list->Add(OpenRaster(input).Get()), "add an input");
    auto arguments = Create<IMergeRastersFunctionArguments>(CLSID_MergeRastersFunctionArguments, "merge arguments");
    Check(arguments->putref_Rasters(list.Get()), "set the inputs");
    Check(As<IRasterFunctionArguments>(arguments, "arguments")->PutValue(L"MosaicOperator", Variant(mosaicOperator, VT_I4)),
          "set the operator");
    auto function = Create<IRasterFunction>(CLSID_MergeRastersFunction, "merge function");
    WriteFunctionOutput(function.Get(), arguments.Get(), output);
}

}  // namespace

int main(int argc, char** argv) { return client::RunOperatorChain(argc, argv, Run); }
