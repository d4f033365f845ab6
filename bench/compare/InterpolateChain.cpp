// The library's side of the interpolation comparison: a client that loads the server, reads
// points from a text file of "x,y,z" lines into a feature class in memory, binds the irregular-data
// interpolation function (linear, one surface over all points) on cells of the given size and
// writes the pixels block by block to a tiled GeoTIFF through the platform's raster workspace.
//
//     interpolate_chain <points.csv> <cell size> <out.tif>
#include "examples/ClientSupport.h"
#include "interfaces/function.h"
#include "interfaces/gdb.h"
#include "interfaces/resampling.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace client;

ComPtr<IFeatureClass> ReadPoints(const std::filesystem::path& file)
{
    auto points = Create<IFeatureClassEdit>(CLSID_MemoryFeatureClass, "feature class");
    auto factory = Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment, "spatial references");
    ComPtr<ISpatialReference> reference;
    Check(factory->CreateSpatialReference(32633, reference.Put()), "make the spatial reference");
    Check(points->Define(toviGeometryPoint, VARIANT_TRUE, reference.Get()), "define the points");
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        WKSPointZ point{};
        if (std::sscanf(line.c_str(), "%lf,%lf,%lf", &point.X, &point.Y, &point.Z) == 3)
            Check(points->AddFeature(1, &point, 0, nullptr), "add a point");
    }
    return As<IFeatureClass>(points, "feature class");
}

void Run(const std::filesystem::path& pointsFile, double cell, const std::filesystem::path& output)
{
    auto arguments = Create<IInterpolateIrregularDataFunctionArguments>(CLSID_InterpolateIrregularDataFunctionArguments,
                                                                        "interpolation arguments");
    auto info = Create<IRasterInfo>(CLSID_RasterInfo, "raster info");
    auto size = Create<IPnt>(CLSID_Pnt, "cell size");
    Check(size->SetCoords(cell, cell), "set the cell size");
    Check(info->put_CellSize(size.Get()), "set the output cell size");
    Check(info->put_BandCount(1), "set the band count");
    Check(arguments->putref_PointFeatureClass(ReadPoints(pointsFile).Get()), "set the points");
    Check(arguments->putref_RasterInfo(info.Get()), "set the output");
    Check(arguments->put_InterpolationMethod(toviInterpolateLinear), "set the method");
    auto function = Create<IRasterFunction>(CLSID_InterpolateIrregularDataFunction, "interpolation function");
    WriteFunctionOutput(function.Get(), arguments.Get(), output);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <points.csv> <cell size> <out.tif>\n", argv[0]);
        return 2;
    }
    return RunWithServer(TOVI_LIBRARY_PATH, [&] { Run(argv[1], std::atof(argv[2]), argv[3]); });
}
