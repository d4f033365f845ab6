// The library's side of the filter, clip and Python comparisons: a client that loads the server,
// binds one function to a single-band raster in a function raster dataset and writes the pixels
// it computes, block by block, to a tiled GeoTIFF through the platform's raster workspace.
//
//     filter_chain identity <in.tif> <out.tif>
//     filter_chain convolution <in.tif> <out.tif>        (the 3 x 3 kernel of CONVOLUTION_KERNEL in cases.py)
//     filter_chain focal <in.tif> <out.tif>              (3 x 3 mean)
//     filter_chain clip <in.tif> <out.tif> <ring.txt>    (keeps the inside of the ring, one "x y" per line)
//     filter_chain python <in.tif> <out.tif> <module.py> <class>
#include "examples/ClientSupport.h"
#include "interfaces/extent.h"
#include "interfaces/filters.h"
#include "interfaces/function.h"
#include "interfaces/geometry.h"
#include "interfaces/python.h"
#include "interfaces/values.h"
#include "platform/framework/Variant.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace client;

// Turns one command line into a raster function and its arguments, then saves what the pair
// computes. Run opens the input, picks the function by mode and has the matching helper fill an
// arguments object; each helper hands it back as IUnknown, so every mode ends in the same
// ChainRaster and SaveGeoTiff calls. A mode or ring that cannot be used is thrown as a Failure
// naming the step.
constexpr double c_kernel[9] = {-1.5, -0.5, 0.5, 1.5, 2.5, -1.5, -0.5, 0.5, 1.5};

ComPtr<IUnknown> Convolution(IRasterDataset* input)
{
    auto arguments = Create<IConvolutionFunctionArguments>(CLSID_ConvolutionFunctionArguments, "convolution arguments");
    auto kernel = Create<IDoubleArray>(CLSID_DoubleArray, "kernel array");
    // The array is flat, so its nine values have to agree with the 3 columns and 3 rows set below.
    for (double coefficient : c_kernel)
        Check(kernel->Add(coefficient), "fill the kernel");
    Check(arguments->putref_Raster(input), "set the raster");
    Check(arguments->put_Type(toviFilterCustom), "set a custom kernel");
    Check(arguments->put_Columns(3), "set the kernel's columns");
    Check(arguments->put_Rows(3), "set the kernel's rows");
    Check(arguments->put_Kernel(kernel.Get()), "set the kernel");
    return As<IUnknown>(arguments, "arguments");
}

ComPtr<IUnknown> FocalMean(IRasterDataset* input)
{
    auto arguments = Create<IStatisticsFunctionArguments2>(CLSID_StatisticsFunctionArguments, "statistics arguments");
    Check(arguments->putref_Raster(input), "set the raster");
    Check(arguments->put_Type(toviFocalMean), "set the mean");
    Check(arguments->put_Columns(3), "set the window's columns");
    Check(arguments->put_Rows(3), "set the window's rows");
    return As<IUnknown>(arguments, "arguments");
}

// Builds a one-ring polygon from the text file, passing the vertices on in file order and adding
// no closing vertex itself.
ComPtr<IGeometry> Ring(const std::filesystem::path& file)
{
    std::ifstream lines(file);
    std::vector<WKSPoint> points;
    // Extraction skips any whitespace, so line breaks carry no meaning, and reading stops at the
    // first pair that does not parse. A file that cannot be opened yields no points and ends in
    // the check below.
    for (WKSPoint p{}; lines >> p.X >> p.Y;)
        points.push_back(p);
    // Two vertices enclose no area, so three is the least accepted.
    if (points.size() < 3)
        throw Failure{"read the ring's vertices", E_INVALIDARG};
    auto ring = Create<IPointCollection>(CLSID_Ring, "ring");
    auto polygon = Create<IGeometryCollection>(CLSID_Polygon, "polygon");
    Check(ring->AddWKSPoints(static_cast<LONG>(points.size()), points.data()), "add the ring's vertices");
    Check(polygon->AddGeometry(As<IGeometry>(ring, "ring geometry").Get()), "make the polygon");
    return As<IGeometry>(polygon, "polygon geometry");
}

ComPtr<IUnknown> Clip(IRasterDataset* input, const std::filesystem::path& ringFile)
{
    auto arguments = Create<IClipFunctionArguments>(CLSID_ClipFunctionArguments, "clip arguments");
    Check(arguments->putref_Raster(input), "set the raster");
    Check(arguments->putref_ClippingGeometry(Ring(ringFile).Get()), "set the clipping polygon");
    // The type names the part cut away: clipping the outside leaves the pixels within the ring.
    Check(arguments->put_ClippingType(toviRasterClippingOutside), "keep the inside");
    return As<IUnknown>(arguments, "arguments");
}

// Uses two interfaces of one arguments object: the adapter's own for the module and class, and the
// general one for the raster, which is set by name.
ComPtr<IUnknown> Python(IRasterDataset* input, const std::filesystem::path& module, const char* className)
{
    auto arguments = Create<IRasterFunctionArguments>(CLSID_PythonAdapterFunctionArguments, "Python arguments");
    auto python = As<IPythonAdapterFunctionArguments>(arguments, "Python adapter arguments");
    // A relative path is resolved here, against this client's working directory, before it is
    // handed over.
    const std::wstring path = std::filesystem::absolute(module).wstring();
    const std::string name = className;
    Check(python->put_PythonModule(path.c_str()), "set the module");
    // Widened char by char, so the class name has to be ASCII.
    Check(python->put_ClassName(std::wstring(name.begin(), name.end()).c_str()), "set the class");
    Check(arguments->PutValue(L"raster", Variant(As<IUnknown>(ComPtr<IRasterDataset>(input), "raster").Get())),
          "set the raster");
    return As<IUnknown>(arguments, "arguments");
}

// The argument count is tested together with the mode, so argv[4] and argv[5] are read only where
// they exist.
void Run(int argc, char** argv)
{
    const std::string mode = argv[1];
    ComPtr<IRasterDataset> input = OpenRaster(argv[2]);
    ComPtr<IRasterFunction> function;
    ComPtr<IUnknown> arguments;
    // The count includes the program's name: program, mode, input and output make 4, and clip's
    // ring file makes 5.
    if (mode == "identity" && argc == 4) {
        function = Create<IRasterFunction>(CLSID_IdentityFunction, "identity function");
        // Identity takes the raster itself in place of an arguments object.
        arguments = As<IUnknown>(input, "raster");
    } else if (mode == "convolution" && argc == 4) {
        function = Create<IRasterFunction>(CLSID_ConvolutionFunction, "convolution function");
        arguments = Convolution(input.Get());
    } else if (mode == "focal" && argc == 4) {
        function = Create<IRasterFunction>(CLSID_StatisticsFunction, "statistics function");
        arguments = FocalMean(input.Get());
    } else if (mode == "clip" && argc == 5) {
        function = Create<IRasterFunction>(CLSID_ClipFunction, "clip function");
        arguments = Clip(input.Get(), argv[4]);
    } else if (mode == "python" && argc == 6) {
        function = Create<IRasterFunction>(CLSID_PythonAdapterFunction, "Python adapter function");
        arguments = Python(input.Get(), argv[4], argv[5]);
    } else {
        // A known mode with too few or too many arguments lands here too, such as clip without its
        // ring file.
        throw Failure{"recognise the mode and its arguments", E_INVALIDARG};
    }
    SaveGeoTiff(ChainRaster(function.Get(), arguments.Get()), argv[3]);
}

}  // namespace

int main(int argc, char** argv)
{
    // Run reads argv[1] to argv[3] unconditionally, so they are guaranteed here; the exact count
    // for each mode is left to Run.
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s <identity|convolution|focal> <in.tif> <out.tif>\n"
                     "       %s clip <in.tif> <out.tif> <ring.txt>\n"
                     "       %s python <in.tif> <out.tif> <module.py> <class>\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    // Run's smart pointers are all locals, so they have released their objects by the time control
    // returns to RunWithServer, whose result becomes the exit code.
    return RunWithServer(TOVI_LIBRARY_PATH, [&] { Run(argc, argv); });
}
