// The library's side of the region-grow comparison: a client that loads the server, binds the
// region-grow function over a single-band raster with the seeds of a "SeedPoints" list (a JSON
// file), reads it in a function raster dataset and writes the pixels block by block to a tiled
// GeoTIFF through the platform's raster workspace; or the same raster through the identity
// function, the reading and writing alone.
//
//     regiongrow_chain grow <in.tif> <seeds.json> <out.tif>
//     regiongrow_chain identity <in.tif> <out.tif>
#include "examples/ClientSupport.h"
#include "interfaces/function.h"
#include "interfaces/json.h"
#include "interfaces/segment.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace client;

// The arguments' JSON with the seeds' text from file, widened straight into one string: the
// seeds may run to hundreds of megabytes, and each further copy of them would count.
std::wstring ArgumentsWith(const char* file)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        throw Failure{"read the seeds", E_INVALIDARG};
    const auto size = static_cast<size_t>(in.tellg());
    in.seekg(0);
    std::wstring text = L"{\"Raster\": \"$$\", \"SeedPoints\": ";
    text.reserve(text.size() + size + 1);
    char buffer[1 << 16];
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0)
        text.append(buffer, buffer + in.gcount());
    text += L'}';
    return text;
}

ComPtr<IUnknown> Grow(IRasterDataset* input, const char* seeds)
{
    // The seeds are read with a placeholder for the raster, which is set afterwards.
    auto json = Create<IJSONObjectEx>(CLSID_JSONObject, "JSON object");
    Check(json->Parse(ArgumentsWith(seeds).c_str()), "parse the seeds");
    auto arguments = Create<IRegionGrowFunctionArguments>(CLSID_RegionGrowFunctionArguments, "region-grow arguments");
    Check(As<IRasterFunctionArguments2>(arguments, "arguments")->FromJSON(json.Get(), nullptr), "read the seeds");
    Check(arguments->putref_Raster(input), "set the input");
    return As<IUnknown>(arguments, "arguments");
}

void Run(int argc, char** argv)
{
    const std::string mode = argv[1];
    ComPtr<IRasterDataset> input = OpenRaster(argv[2]);
    if (mode == "grow" && argc == 5) {
        auto function = Create<IRasterFunction>(CLSID_RegionGrowFunction, "region-grow function");
        SaveGeoTiff(ChainRaster(function.Get(), Grow(input.Get(), argv[3]).Get()), argv[4]);
    } else if (mode == "identity" && argc == 4) {
        auto function = Create<IRasterFunction>(CLSID_IdentityFunction, "identity function");
        SaveGeoTiff(ChainRaster(function.Get(), As<IUnknown>(input, "raster").Get()), argv[3]);
    } else {
        throw Failure{"recognise the mode and its arguments", E_INVALIDARG};
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s grow <in.tif> <seeds.json> <out.tif> | identity <in.tif> <out.tif>\n", argv[0]);
        return 2;
    }
    return RunWithServer(TOVI_LIBRARY_PATH, [&] { Run(argc, argv); });
}
