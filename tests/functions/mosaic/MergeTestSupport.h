// What the merge-rasters tests share: overlapping GeoTIFFs on one grid, a merge bound by class
// identifier over them, its grid, and the peer tools run on the same files and grid.
#pragma once

#include "interfaces/mosaic.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <cpl_conv.h>
#include <gdal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

// The corner the merge and mosaic tests lay their rasters out from.
constexpr double c_x = 300000.0;
constexpr double c_y = 5000000.0;

// The grid a merge describes: extent, cell size and size in cells.
struct MergeGrid {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0, cellX = 0, cellY = 0;
    LONG width = 0, height = 0;

    std::string Te() const
    {
        std::ostringstream text;
        text.precision(17);
        text << " -te " << xMin << ' ' << yMin << ' ' << xMax << ' ' << yMax << " -tr " << cellX << ' ' << cellY;
        return text.str();
    }
};

inline MergeGrid GridOf(IRasterFunction* function)
{
    ComPtr<IRasterInfo> info;
    EXPECT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    MergeGrid grid;
    if (!info)
        return grid;
    ComPtr<IEnvelope> extent;
    info->get_Extent(extent.Put());
    extent->QueryCoords(&grid.xMin, &grid.yMin, &grid.xMax, &grid.yMax);
    ComPtr<IPnt> cell;
    info->get_CellSize(cell.Put());
    cell->QueryCoords(&grid.cellX, &grid.cellY);
    info->get_Width(&grid.width);
    info->get_Height(&grid.height);
    return grid;
}

// A list of objects as a platform array.
inline ComPtr<IArray> ListOf(const std::vector<ComPtr<IUnknown>>& items)
{
    auto list = Create<IArray>(CLSID_Array);
    for (const auto& item : items)
        list->Add(item.Get());
    return list;
}

inline ComPtr<IMergeRastersFunctionArguments> MergeArguments(IUnknown* rasters, LONG mosaicOperator,
                                                             IUnknown* footprints = nullptr)
{
    auto arguments = Create<IMergeRastersFunctionArguments>(CLSID_MergeRastersFunctionArguments);
    arguments->putref_Rasters(rasters);
    if (footprints)
        arguments->putref_Footprints(footprints);
    QueryTo<IRasterFunctionArguments>(arguments.Get())->PutValue(L"MosaicOperator", Variant(mosaicOperator, VT_I4));
    return arguments;
}

// Runs a command line; the test fails when it does.
inline void RunTool(const std::string& command)
{
    const int status = std::system((command + " > /dev/null 2>&1").c_str());
    ASSERT_EQ(0, status) << command;
}

// Every value of every band of a file, read by GDAL, NaN where the band's NoData is.
inline std::vector<Plane> ReadFile(const std::string& path)
{
    std::vector<Plane> planes;
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    EXPECT_NE(nullptr, dataset) << path;
    if (!dataset)
        return planes;
    const int width = GDALGetRasterXSize(dataset), height = GDALGetRasterYSize(dataset);
    for (int b = 1; b <= GDALGetRasterCount(dataset); ++b) {
        GDALRasterBandH band = GDALGetRasterBand(dataset, b);
        Plane plane{width, height, std::vector<double>(static_cast<size_t>(width) * height)};
        EXPECT_EQ(CE_None, GDALRasterIO(band, GF_Read, 0, 0, width, height, plane.values.data(), width, height,
                                        GDT_Float64, 0, 0));
        int hasNoData = 0;
        const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
        if (hasNoData)
            for (double& v : plane.values)
                if (v == noData || (std::isnan(noData) && std::isnan(v)))
                    v = NAN;
        planes.push_back(std::move(plane));
    }
    GDALClose(dataset);
    return planes;
}

// Doubles written by a peer script as raw little-endian float64.
inline std::vector<double> ReadDoubles(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<double> values;
    double v = 0;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
        values.push_back(v);
    return values;
}

// Compares two planes of one size cell by cell (NaN: invalid); at most a few mismatches shown.
inline LONG Mismatches(const Plane& actual, const Plane& expected, double tolerance = 0.0)
{
    EXPECT_EQ(expected.width, actual.width);
    EXPECT_EQ(expected.height, actual.height);
    if (expected.values.size() != actual.values.size())
        return -1;
    LONG count = 0;
    for (size_t n = 0; n < expected.values.size(); ++n) {
        const double e = expected.values[n], a = actual.values[n];
        const bool same = std::isnan(e) ? std::isnan(a) : std::abs(a - e) <= tolerance;
        if (!same && ++count <= 3)
            ADD_FAILURE() << "pixel (" << n % expected.width << ", " << n / expected.width << "): expected " << e
                          << ", merged " << a;
    }
    return count;
}

// A spatial reference's xy precision as its interfaces read it (0 where it has none).
struct XYPrecisionRead {
    VARIANT_BOOL precise = VARIANT_FALSE;
    double resolution = 0.0;
    double tolerance = 0.0;
};

inline XYPrecisionRead ReadXYPrecision(ISpatialReference* reference)
{
    XYPrecisionRead read;
    EXPECT_EQ(S_OK, QueryTo<IControlPrecision2>(reference)->get_Precise(&read.precise));
    QueryTo<ISpatialReferenceResolution>(reference)->get_XYResolution(&read.resolution);
    QueryTo<ISpatialReferenceTolerance>(reference)->get_XYTolerance(&read.tolerance);
    return read;
}

// Gives a reference an xy resolution of its own (0.1 of a unit: not flagged precise) and no
// tolerance.
inline void GiveOwnXYResolution(ISpatialReference* reference)
{
    auto resolution = QueryTo<ISpatialReferenceResolution>(reference);
    resolution->SetDefaultXYResolution();
    resolution->FitXYResolutionToPrecision();
}

// Binds function to arguments, expects the first input's own reference (own) to come out of the
// Bind as it went in, and answers the spatial reference of the output's description (its native
// one when it names no other).
inline ComPtr<ISpatialReference> BoundOutputReference(IRasterFunction* function, IUnknown* arguments,
                                                      ISpatialReference* own)
{
    const XYPrecisionRead before = ReadXYPrecision(own);
    EXPECT_EQ(S_OK, function->Bind(arguments));
    const XYPrecisionRead after = ReadXYPrecision(own);
    EXPECT_EQ(before.precise, after.precise);
    EXPECT_EQ(before.resolution, after.resolution);
    EXPECT_EQ(before.tolerance, after.tolerance);
    ComPtr<IRasterInfo> info;
    ComPtr<ISpatialReference> reference;
    if (SUCCEEDED(function->get_RasterInfo(info.Put())))
        info->get_SpatialReference(reference.Put());
    if (info && !reference)
        info->get_NativeSpatialReference(reference.Put());
    return reference;
}

// The cases of a binding's spatial reference: whether the first input's reference holds an xy
// resolution before the Bind (and which system it is), and the precision it comes out with.
struct XYPrecisionCase {
    const char* says;
    LONG spatialReference;  // EPSG code; 0: the unknown coordinate system
    bool ownResolution;
    XYPrecisionRead expected;
};

// For each case: a one-band first input in the case's system, its reference given a resolution of
// its own where the case says, and the precision of the reference that bound(first input) binds
// in and answers.
template <class Bound>
void ExpectXYPrecisionCases(const TestFolder& folder, std::initializer_list<XYPrecisionCase> cases, Bound&& bound)
{
    for (const XYPrecisionCase& c : cases) {
        const std::wstring name =
            L"precision" + std::to_wstring(c.spatialReference) + (c.ownResolution ? L"own" : L"") + L".tif";
        WriteGeoTiff(folder, TiffSpec{name, 4, 3, 1, PT_UCHAR, c_x, c_y, 10.0, 0.0,
                                      [](LONG, LONG x, LONG y) { return 1.0 + x + y; }, c.spatialReference});
        auto first = OpenGeoTiff(folder, name);
        ComPtr<ISpatialReference> own;
        ASSERT_EQ(S_OK, first.As<IGeoDataset>()->get_SpatialReference(own.Put()));
        ASSERT_TRUE(own) << c.says;
        if (c.ownResolution)
            GiveOwnXYResolution(own.Get());
        const ComPtr<ISpatialReference> reference = bound(first.template As<IUnknown>().Get(), own.Get());
        ASSERT_TRUE(reference) << c.says;
        const XYPrecisionRead read = ReadXYPrecision(reference.Get());
        EXPECT_EQ(c.expected.precise, read.precise) << c.says;
        EXPECT_DOUBLE_EQ(c.expected.resolution, read.resolution) << c.says;
        EXPECT_DOUBLE_EQ(c.expected.tolerance, read.tolerance) << c.says;
    }
}
