// The library's side of the swath comparisons: a client that loads the server, opens the variable
// "values" of a netCDF swath through the platform's multidimensional reader, binds the swath
// function with the given method on the given grid (WGS 84) and writes the pixels block by block
// to a tiled GeoTIFF through the platform's raster workspace.
//
//     swath_chain <swath.nc> <method> <xmin> <ymin> <xmax> <ymax> <cell size> <out.tif>
#include "examples/ClientSupport.h"
#include "interfaces/function.h"
#include "interfaces/swath.h"
#include "platform/raster/MultidimensionalReader.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace client;

ComPtr<IRasterInfo> OutputGrid(double xMin, double yMin, double xMax, double yMax, double cell)
{
    auto info = Create<IRasterInfo>(CLSID_RasterInfo, "raster info");
    auto size = Create<IPnt>(CLSID_Pnt, "cell size");
    Check(size->SetCoords(cell, cell), "set the cell size");
    Check(info->put_CellSize(size.Get()), "set the output cell size");
    auto factory = Create<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment, "spatial references");
    ComPtr<IGeographicCoordinateSystem> wgs84;
    Check(factory->CreateGeographicCoordinateSystem(4326, wgs84.Put()), "make WGS 84");
    auto extent = Create<IEnvelope>(CLSID_Envelope, "extent");
    Check(extent->PutCoords(xMin, yMin, xMax, yMax), "set the extent");
    Check(extent->putref_SpatialReference(As<ISpatialReference>(wgs84, "spatial reference").Get()),
          "set the extent's spatial reference");
    Check(info->put_Extent(extent.Get()), "set the output extent");
    return info;
}

void Run(char** argv)
{
    const BString variable = Wide(std::string(argv[1]) + ":values");
    ComPtr<IRasterDataset> swath;
    Check(RasterUtil::OpenRasterDataset(variable, swath.Put()), "open the swath variable");
    auto arguments = Create<ISwathFunctionArguments>(CLSID_SwathFunctionArguments, "swath arguments");
    Check(arguments->putref_Raster(swath.Get()), "set the swath");
    Check(arguments->put_InterpolationMethod(static_cast<toviInterpolateIrregularDataMethod>(std::atoi(argv[2]))),
          "set the method");
    Check(arguments->putref_RasterInfo(OutputGrid(std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]),
                                                  std::atof(argv[6]), std::atof(argv[7]))
                                           .Get()),
          "set the output grid");
    auto function = Create<IRasterFunction>(CLSID_SwathFunction, "swath function");
    WriteFunctionOutput(function.Get(), arguments.Get(), argv[8]);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 9) {
        std::fprintf(stderr, "usage: %s <swath.nc> <method> <xmin> <ymin> <xmax> <ymax> <cell size> <out.tif>\n",
                     argv[0]);
        return 2;
    }
    return RunWithServer(TOVI_LIBRARY_PATH, [&] { Run(argv); });
}
