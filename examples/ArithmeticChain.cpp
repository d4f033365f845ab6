// A client of the library that uses nothing but its registered classes: it builds a chain (the arithmetic function adding two GeoTIFFs where they overlap), saves the chain as an
// ".afr" file, opens that file again and writes the pixels it computes to a GeoTIFF through the
// platform's raster workspace.
//
//     arithmetic_chain <first.tif> <second.tif> <output folder> [output pixel type]
//
// The output folder receives chain.afr (the chain's definition, a few hundred bytes) and sum.tif
// (its pixels). The pixel type (U8, S16, F32, F64, ...) is the function's choice unless given.
#include "ClientSupport.h"
#include "interfaces/function.h"
#include "interfaces/local.h"
#include "platform/framework/xml/PixelTypeXml.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

using namespace client;

void Describe(const char* title, IRasterDataset* dataset)
{
    ComPtr<IRaster> raster;
    Check(dataset->CreateDefaultRaster(raster.Put()), "make a raster of the dataset");
    auto props = As<IRasterProps>(raster, "raster properties");
    LONG width = 0, height = 0;
    rstPixelType type = PT_UNKNOWN;
    ComPtr<IEnvelope> extent;
    props->get_Width(&width);
    props->get_Height(&height);
    props->get_PixelType(&type);
    Check(props->get_Extent(extent.Put()), "read the extent");
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
    std::printf("%s: %ld x %ld cells, pixel type %ld, extent (%.1f, %.1f) - (%.1f, %.1f)\n", title,
                static_cast<long>(width), static_cast<long>(height), static_cast<long>(type), xMin, yMin, xMax, yMax);
}

void Run(const std::filesystem::path& first, const std::filesystem::path& second, const std::filesystem::path& output,
         rstPixelType pixelType)
{
    // The chain: first + second, on the grid where both have data.
    auto chain = Create<IFunctionRasterDataset>(CLSID_FunctionRasterDataset, "create a function raster dataset by CLSID");
    auto arguments = Create<IArithmeticFunctionArguments>(L"toviVelloset.ArithmeticFunctionArguments",
                                                          "create the arithmetic arguments by ProgID");
    Check(arguments->putref_Raster(OpenRaster(first).Get()), "set the first input");
    Check(arguments->putref_Raster2(OpenRaster(second).Get()), "set the second input");
    Check(arguments->put_Operation(toviRasterArithmeticPlus), "set the operation");
    Check(arguments->put_ExtentType(toviExtentIntersectionOf), "set the extent type");
    auto function = Create<IRasterFunction>(L"toviVelloset.ArithmeticFunction", "create the arithmetic function by ProgID");
    Check(function->put_PixelType(pixelType), "set the output pixel type");
    Check(chain->Init(function.Get(), arguments.Get()), "bind the chain");
    Describe("chain", As<IRasterDataset>(chain, "raster dataset").Get());

    // Its definition as a file, and the file opened again.
    std::filesystem::create_directories(output);
    auto workspace = OpenFolder(output);
    Check(As<IFunctionRasterDatasetImpl>(chain, "dataset persistence")->SaveTo(L"chain.afr", workspace.Get()),
          "save chain.afr");
    auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset, "function raster dataset");
    Check(reopened->OpenFromFile(Wide(output / "chain.afr")), "open chain.afr");
    Describe("chain.afr", reopened.Get());

    // Its pixels, computed block by block, into a GeoTIFF.
    ComPtr<IRaster> raster;
    Check(reopened->CreateDefaultRaster(raster.Put()), "make a raster of chain.afr");
    std::filesystem::remove(output / "sum.tif");
    ComPtr<IDataset> saved;
    Check(As<ISaveAs>(raster, "saving")->SaveAs(BString(L"sum.tif"), workspace.Get(), BString(L"GTiff"), saved.Put()),
          "write sum.tif");
    std::printf("wrote %s and %s\n", (output / "chain.afr").c_str(), (output / "sum.tif").c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    rstPixelType pixelType = PT_UNKNOWN;
    if (argc == 5)
        pixelType = static_cast<rstPixelType>(ConvertXMLStringToPixelType(BString(argv[4], std::strlen(argv[4]))));
    if ((argc != 4 && argc != 5) || (argc == 5 && pixelType == PT_UNKNOWN)) {
        std::fprintf(stderr, "usage: %s <first.tif> <second.tif> <output folder> [U8|S16|F32|F64|...]\n", argv[0]);
        return 2;
    }
    return RunClient([&] { Run(argv[1], argv[2], argv[3], pixelType); });
}
