// The swath function on netCDF files written here: every method against a plain evaluation of its
// loops over every sample, the grid derived from the locations, and the refused inputs.
#include "functions/sensor/SwathFunction.h"
#include "functions/sensor/SwathIndex.h"
#include "interfaces/json.h"

#include "platform/framework/Variant.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/raster/MultidimensionalReader.h"
#include "platform/raster/RasterErrors.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/DebugLines.h"

#include <gdal_priv.h>
#include <hdf5.h>
#include <ogr_spatialref.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Field = std::function<double(LONG, LONG)>;

// A swath of width x height samples: locations per sample (two-dimensional), or a longitude per
// column and a latitude per row (oneDimensional, lon(c, 0) and lat(0, r)).
struct SwathLayout {
    LONG width = 0;
    LONG height = 0;
    Field lon;
    Field lat;
    Field value;
    bool oneDimensional = false;
    // One-dimensional: a longitude row of this length (lon(c, 0) for each c), found through the
    // values' "coordinates" attribute, where it is not the swath's width.
    LONG longitudeColumns = 0;
    std::optional<double> fill;
    // The fill value of the location variables: a location equal to it is masked out.
    std::optional<double> locationFill;
    GDALDataType type = GDT_Float64;
    // Numeric attributes of the values, by name.
    std::vector<std::pair<const char*, double>> attributes;
    // A text "_FillValue" of the values (HDF5 files only: netCDF keeps a fill value of the
    // variable's own type).
    const char* textFill = nullptr;
    // The group of a netCDF file that holds the variables (the root when NULL).
    const char* group = nullptr;
};

// The location and value arrays of a layout, row by row.
struct SwathArrays {
    std::vector<double> lon, lat, values;
};

SwathArrays ArraysOf(const SwathLayout& layout)
{
    SwathArrays arrays;
    for (LONG r = 0; r < layout.height; ++r)
        for (LONG c = 0; c < layout.width; ++c) {
            arrays.values.push_back(layout.value(c, r));
            if (!layout.oneDimensional) {
                arrays.lon.push_back(layout.lon(c, r));
                arrays.lat.push_back(layout.lat(c, r));
            }
        }
    if (layout.oneDimensional) {
        for (LONG c = 0; c < (layout.longitudeColumns ? layout.longitudeColumns : layout.width); ++c)
            arrays.lon.push_back(layout.lon(c, 0));
        for (LONG r = 0; r < layout.height; ++r)
            arrays.lat.push_back(layout.lat(0, r));
    }
    return arrays;
}

std::shared_ptr<GDALMDArray> WriteArray(GDALGroup& group, const char* name,
                                        const std::vector<std::shared_ptr<GDALDimension>>& dimensions,
                                        const std::vector<double>& values, std::optional<double> fill = std::nullopt)
{
    auto array = group.CreateMDArray(name, dimensions, GDALExtendedDataType::Create(GDT_Float64));
    if (fill)
        array->SetNoDataValue(*fill);
    std::vector<GUInt64> start(dimensions.size(), 0);
    std::vector<size_t> count;
    for (const auto& dimension : dimensions)
        count.push_back(static_cast<size_t>(dimension->GetSize()));
    EXPECT_TRUE(array->Write(start.data(), count.data(), nullptr, nullptr,
                             GDALExtendedDataType::Create(GDT_Float64), values.data()));
    return array;
}

void TextAttribute(GDALMDArray& array, const char* name, const char* text)
{
    array.CreateAttribute(name, {}, GDALExtendedDataType::CreateString())->Write(text);
}

void WriteSwath(const std::string& path, const SwathLayout& layout)
{
    GDALAllRegister();
    auto* driver = GetGDALDriverManager()->GetDriverByName("netCDF");
    ASSERT_NE(nullptr, driver);
    std::unique_ptr<GDALDataset> file(driver->CreateMultiDimensional(path.c_str(), nullptr, nullptr));
    ASSERT_NE(nullptr, file);
    auto root = file->GetRootGroup();
    if (layout.group)
        root = root->CreateGroup(layout.group);
    auto y = root->CreateDimension("y", "", "", layout.height);
    auto x = root->CreateDimension("x", "", "", layout.width);
    const auto [lon, lat, values] = ArraysOf(layout);
    auto lonColumns = layout.longitudeColumns ? root->CreateDimension("xl", "", "", layout.longitudeColumns) : x;
    auto lonArray = WriteArray(*root, "lon", layout.oneDimensional ? decltype(root->GetDimensions()){lonColumns}
                                                                   : decltype(root->GetDimensions()){y, x}, lon,
                               layout.locationFill);
    auto latArray = WriteArray(*root, "lat", layout.oneDimensional ? decltype(root->GetDimensions()){y}
                                                                   : decltype(root->GetDimensions()){y, x}, lat,
                               layout.locationFill);
    TextAttribute(*lonArray, "units", "degrees_east");
    TextAttribute(*latArray, "units", "degrees_north");
    auto valueArray = root->CreateMDArray("values", {y, x}, GDALExtendedDataType::Create(layout.type));
    if (layout.fill)
        valueArray->SetNoDataValue(*layout.fill);
    for (const auto& [name, number] : layout.attributes)
        valueArray->CreateAttribute(name, {}, GDALExtendedDataType::Create(GDT_Float64))->Write(number);
    if (!layout.oneDimensional || layout.longitudeColumns)
        TextAttribute(*valueArray, "coordinates", "lon lat");
    const GUInt64 start[] = {0, 0};
    const size_t count[] = {static_cast<size_t>(layout.height), static_cast<size_t>(layout.width)};
    ASSERT_TRUE(valueArray->Write(start, count, nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float64),
                                  values.data()));
}

// A two-dimensional swath in an HDF5 file written with the HDF5 library itself (GDAL reads HDF5
// only): the values name their locations in a "coordinates" attribute and hold their fill value
// in a "_FillValue" attribute, as the netCDF writer's do.
void WriteSwathHdf5(const std::string& path, const SwathLayout& layout)
{
    ASSERT_FALSE(layout.oneDimensional);
    const SwathArrays arrays = ArraysOf(layout);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const hsize_t shape[] = {static_cast<hsize_t>(layout.height), static_cast<hsize_t>(layout.width)};
    const hid_t space = H5Screate_simple(2, shape, nullptr);
    const hid_t scalar = H5Screate(H5S_SCALAR);
    auto text = [&](hid_t set, const char* name, const std::string& value) {
        const hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, value.size());
        const hid_t attribute = H5Acreate2(set, name, type, scalar, H5P_DEFAULT, H5P_DEFAULT);
        EXPECT_GE(H5Awrite(attribute, type, value.data()), 0);
        H5Aclose(attribute);
        H5Tclose(type);
    };
    auto number = [&](hid_t set, const char* name, double value) {
        const hid_t attribute = H5Acreate2(set, name, H5T_IEEE_F64LE, scalar, H5P_DEFAULT, H5P_DEFAULT);
        EXPECT_GE(H5Awrite(attribute, H5T_NATIVE_DOUBLE, &value), 0);
        H5Aclose(attribute);
    };
    auto write = [&](const char* name, const std::vector<double>& values, const char* units) {
        const hid_t set = H5Dcreate2(file, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        EXPECT_GE(H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
        if (units) {
            text(set, "units", units);
        } else {
            text(set, "coordinates", "lon lat");
            if (layout.fill)
                number(set, "_FillValue", *layout.fill);
            if (layout.textFill)
                text(set, "_FillValue", layout.textFill);
            for (const auto& [name, value] : layout.attributes)
                number(set, name, value);
        }
        H5Dclose(set);
    };
    write("lon", arrays.lon, "degrees_east");
    write("lat", arrays.lat, "degrees_north");
    write("values", arrays.values, nullptr);
    H5Sclose(scalar);
    H5Sclose(space);
    EXPECT_GE(H5Fclose(file), 0);
}

ComPtr<IRasterDataset> OpenVariable(const std::wstring& name)
{
    ComPtr<IRasterDataset> dataset;
    EXPECT_EQ(S_OK, RasterUtil::OpenRasterDataset(name.c_str(), dataset.Put()));
    return dataset;
}

ComPtr<ISwathFunctionArguments> SwathArguments(IUnknown* raster, LONG method, IRasterInfo* info = nullptr)
{
    auto arguments = Create<ISwathFunctionArguments>(CLSID_SwathFunctionArguments);
    arguments->putref_Raster(raster);
    arguments->putref_RasterInfo(info);
    arguments->put_InterpolationMethod(static_cast<toviInterpolateIrregularDataMethod>(method));
    return arguments;
}

struct Grid {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0, cellX = 0, cellY = 0;
    LONG width = 0, height = 0;
};

Grid SwathGridOf(IRaster* raster)
{
    auto props = QueryTo<IRasterProps>(raster);
    Grid grid;
    ComPtr<IEnvelope> extent;
    ComPtr<IPnt> cell;
    props->get_Extent(extent.Put());
    props->MeanCellSize(cell.Put());
    extent->QueryCoords(&grid.xMin, &grid.yMin, &grid.xMax, &grid.yMax);
    cell->QueryCoords(&grid.cellX, &grid.cellY);
    props->get_Width(&grid.width);
    props->get_Height(&grid.height);
    return grid;
}

// A sample as the point methods see it.
struct Sample {
    double x, y, z;
};

// The blocks of the output as Read fills them (blocks of side block, doubles, NaN invalid).
std::vector<double> ReadBlocks(IRasterFunction* function, IRaster* raster, const Grid& grid, LONG block)
{
    std::vector<double> out(static_cast<size_t>(grid.width) * grid.height, NAN);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    for (LONG y0 = 0; y0 < grid.height; y0 += block)
        for (LONG x0 = 0; x0 < grid.width; x0 += block) {
            const LONG w = std::min(block, grid.width - x0), h = std::min(block, grid.height - y0);
            auto pixels = MakeBlock(1, w, h, PT_DOUBLE);
            topLeft->SetCoords(x0, y0);
            EXPECT_EQ(S_OK, function->Read(topLeft.Get(), raster, pixels.Get()));
            auto values = Read(pixels.Get(), 0, static_cast<size_t>(w) * h);
            auto valid = Validity(pixels.Get(), 0, values.size());
            for (LONG y = 0; y < h; ++y)
                for (LONG x = 0; x < w; ++x) {
                    const size_t n = static_cast<size_t>(y) * w + x;
                    out[static_cast<size_t>(y0 + y) * grid.width + x0 + x] = valid[n] ? values[n] : NAN;
                }
        }
    return out;
}

// The point methods' loops over every sample for one block, as the plain description gives them:
// each sample's window rounded by 0.4 and 0.6, d^2 < r^2, nearest keeping the earlier sample on a
// tie, inverse distance summing 1/d^2 weights unless a sample lies on the centre.
void PlainPointLoops(const std::vector<Sample>& samples, double x0, double y1, double cx, double cy, LONG w, LONG h,
                     double r, bool nearest, std::vector<double>* value, std::vector<double>* aux)
{
    value->assign(static_cast<size_t>(w) * h, NAN);
    aux->assign(value->size(), NAN);
    std::vector<bool> set(value->size(), false);
    for (const Sample& p : samples) {
        if (std::isnan(p.z))
            continue;
        const LONG c0 = static_cast<LONG>(std::max(0.0, std::floor((p.x - r - x0) / cx + 0.4)));
        const LONG c1 = static_cast<LONG>(std::min<double>(w, std::floor((p.x + r - x0) / cx + 0.6)));
        const LONG r0 = static_cast<LONG>(std::max(0.0, std::floor((y1 - p.y - r) / cy + 0.4)));
        const LONG r1 = static_cast<LONG>(std::min<double>(h, std::floor((y1 - p.y + r) / cy + 0.6)));
        for (LONG j = r0; j < r1; ++j)
            for (LONG i = c0; i < c1; ++i) {
                const double dx = x0 + (i + 0.5) * cx - p.x, dy = y1 - (j + 0.5) * cy - p.y;
                const double d2 = dx * dx + dy * dy;
                if (!(d2 < r * r))
                    continue;
                const size_t n = static_cast<size_t>(j) * w + i;
                double& v = (*value)[n];
                double& a = (*aux)[n];
                if (!set[n]) {
                    set[n] = true;
                    v = 0.0;
                    a = NAN;
                }
                if (nearest) {
                    if (std::isnan(a) || d2 < a) {
                        v = p.z;
                        a = d2;
                    }
                } else if (std::isnan(a) || a > 0) {
                    if (d2 != 0) {
                        if (std::isnan(a))
                            a = 0;
                        v += p.z / d2;
                        a += 1 / d2;
                    } else {
                        v = p.z;
                        a = 0;
                    }
                }
            }
    }
    if (!nearest)
        for (size_t n = 0; n < value->size(); ++n)
            if (set[n] && (*aux)[n] > 0)
                (*value)[n] /= (*aux)[n];
}

// The bilinear loops over every quad of the swath that meets the block.
std::vector<double> PlainBilinear(const std::vector<Sample>& s, LONG W, LONG H, double x0, double y1, double cx,
                                  double cy, LONG w, LONG h)
{
    std::vector<double> out(static_cast<size_t>(w) * h, NAN);
    const double x1 = x0 + w * cx, y0 = y1 - h * cy;
    for (LONG r = 1; r < H; ++r)
        for (LONG c = 1; c < W; ++c) {
            const Sample& tl = s[(r - 1) * W + c - 1];
            const Sample& tr = s[(r - 1) * W + c];
            const Sample& bl = s[r * W + c - 1];
            const Sample& br = s[r * W + c];
            bool valued = true, left0 = true, right0 = true, below0 = true, above0 = true;
            for (const Sample* k : {&tl, &tr, &bl, &br}) {
                valued = valued && !std::isnan(k->z);
                left0 = left0 && k->x < x0;
                right0 = right0 && k->x > x1;
                below0 = below0 && k->y < y0;
                above0 = above0 && k->y > y1;
            }
            if (!valued || left0 || right0 || below0 || above0)
                continue;
            const double left = std::max(tl.x, bl.x), right = std::min(tr.x, br.x);
            const double bottom = std::max(bl.y, br.y), top = std::min(tl.y, tr.y);
            const LONG i0 = static_cast<LONG>(std::max(0.0, std::floor((left - x0) / cx)));
            const LONG i1 = static_cast<LONG>(std::min<double>(w, std::ceil((right - x0) / cx)));
            const LONG j0 = static_cast<LONG>(std::max(0.0, std::floor((y1 - top) / cy)));
            const LONG j1 = static_cast<LONG>(std::min<double>(h, std::ceil((y1 - bottom) / cy)));
            for (LONG j = j0; j < j1; ++j)
                for (LONG i = i0; i < i1; ++i) {
                    const double px = x0 + (i + 0.5) * cx, py = y1 - (j + 0.5) * cy;
                    if (!(left <= px && px < right && bottom <= py && py < top))
                        continue;
                    const double u = ((px - tl.x) / (tr.x - tl.x) + (px - bl.x) / (br.x - bl.x)) / 2;
                    const double t = ((py - tl.y) / (bl.y - tl.y) + (py - tr.y) / (br.y - tr.y)) / 2;
                    out[static_cast<size_t>(j) * w + i] =
                        (1 - t) * ((1 - u) * tl.z + u * tr.z) + t * ((1 - u) * bl.z + u * br.z);
                }
        }
    return out;
}

class SwathFunctionTest : public testing::Test {
protected:
    std::wstring Write(const SwathLayout& layout)
    {
        const std::wstring file = m_folder.File(L"swath" + std::to_wstring(m_serial++) + L".nc");
        WriteSwath(WideToUtf8(file), layout);
        return file;
    }

    std::wstring WriteHdf5(const SwathLayout& layout)
    {
        const std::wstring file = m_folder.File(L"swath" + std::to_wstring(m_serial++) + L".h5");
        WriteSwathHdf5(WideToUtf8(file), layout);
        return file;
    }

    // A new function bound through a function raster dataset, and the dataset's raster.
    HRESULT Bind(const std::wstring& variable, LONG method, ComPtr<IRasterFunction>* function,
                 ComPtr<IRaster>* raster, IRasterInfo* info = nullptr)
    {
        *function = Create<IRasterFunction>(CLSID_SwathFunction);
        return BindOn(function->Get(), variable, method, raster, info);
    }

    // The function given bound through a new function raster dataset, and the dataset's raster.
    HRESULT BindOn(IRasterFunction* function, const std::wstring& variable, LONG method, ComPtr<IRaster>* raster,
                   IRasterInfo* info = nullptr)
    {
        auto input = OpenVariable(variable);
        auto dataset = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
        const HRESULT hr = dataset->Init(function, SwathArguments(input.Get(), method, info).Get());
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster->Put()));
        }
        return hr;
    }

    TestFolder m_folder;
    int m_serial = 0;
};

// A curved swath: rows turn and spread as they go, so that no two samples lie at equal distances.
SwathLayout CurvedSwath(LONG width, LONG height, std::optional<double> fill = std::nullopt)
{
    auto jitter = std::make_shared<std::vector<double>>();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-0.01, 0.01);
    for (LONG n = 0; n < 2 * width * height; ++n)
        jitter->push_back(noise(random));
    SwathLayout layout;
    layout.width = width;
    layout.height = height;
    layout.lon = [=](LONG c, LONG r) { return 10.0 + 0.1 * c + 0.02 * r + 0.0005 * c * r + (*jitter)[2 * (r * width + c)]; };
    layout.lat = [=](LONG c, LONG r) { return 50.0 - 0.1 * r + 0.03 * c - 0.0004 * c * c + (*jitter)[2 * (r * width + c) + 1]; };
    layout.value = [](LONG c, LONG r) { return (c * 37 + r * 11) % 23 == 0 ? -999.0 : std::sin(c * 0.3) * 100 + r; };
    layout.fill = fill;
    return layout;
}

std::vector<Sample> SamplesOf(const SwathLayout& layout)
{
    std::vector<Sample> samples;
    for (LONG r = 0; r < layout.height; ++r)
        for (LONG c = 0; c < layout.width; ++c) {
            const double v = layout.value(c, r);
            samples.push_back({layout.lon(c, layout.oneDimensional ? 0 : r), layout.lat(layout.oneDimensional ? 0 : c, r),
                               layout.fill && v == *layout.fill ? NAN : v});
        }
    return samples;
}

// An output grid of the cell size over the extent (over the extent the samples give when the
// extent is left out).
ComPtr<IRasterInfo> OutputGrid(double cellX, double cellY, double xMin = 0, double yMin = 0, double xMax = 0,
                               double yMax = 0)
{
    auto info = Create<IRasterInfo>(CLSID_RasterInfo);
    auto cell = Create<IPnt>(CLSID_Pnt);
    cell->SetCoords(cellX, cellY);
    info->put_CellSize(cell.Get());
    if (xMin == xMax)
        return info;
    auto extent = Create<IEnvelope>(CLSID_Envelope);
    extent->PutCoords(xMin, yMin, xMax, yMax);
    extent->putref_SpatialReference(SpatialReferenceOf(4326).Get());
    info->put_Extent(extent.Get());
    return info;
}

// A one-dimensional swath whose fill value is -1: value(c, r) gives -1 where a sample is invalid.
SwathLayout Sparse(std::vector<double> lon, std::vector<double> lat, std::function<double(LONG, LONG)> value)
{
    SwathLayout layout;
    layout.width = static_cast<LONG>(lon.size());
    layout.height = static_cast<LONG>(lat.size());
    layout.oneDimensional = true;
    layout.lon = [lon](LONG c, LONG) { return lon[c]; };
    layout.lat = [lat](LONG, LONG r) { return lat[r]; };
    layout.value = std::move(value);
    layout.fill = -1.0;
    return layout;
}

SwathLayout WithAttributes(SwathLayout layout, std::vector<std::pair<const char*, double>> attributes)
{
    layout.attributes = std::move(attributes);
    return layout;
}

// A two-dimensional swath of 4 x 3 samples at the locations given, values c + 10 r.
SwathLayout SmallSwath(Field lon, Field lat)
{
    SwathLayout layout;
    layout.width = 4;
    layout.height = 3;
    layout.lon = std::move(lon);
    layout.lat = std::move(lat);
    layout.value = [](LONG c, LONG r) { return c + 10.0 * r; };
    return layout;
}

// The field with value at (column, row).
Field At(double value, LONG column, LONG row, Field otherwise)
{
    return [=](LONG c, LONG r) { return c == column && r == row ? value : otherwise(c, r); };
}

// The output of a peer tool's GeoTIFF as doubles row by row from the top, NaN for NoData.
std::vector<double> ReadPeer(const std::string& path, LONG width, LONG height)
{
    GDALDatasetH peer = GDALOpen(path.c_str(), GA_ReadOnly);
    EXPECT_NE(nullptr, peer);
    if (!peer)
        return {};
    EXPECT_EQ(width, GDALGetRasterXSize(peer));
    EXPECT_EQ(height, GDALGetRasterYSize(peer));
    double transform[6];
    GDALGetGeoTransform(peer, transform);
    std::vector<double> values(static_cast<size_t>(width) * height);
    GDALRasterBandH band = GDALGetRasterBand(peer, 1);
    EXPECT_EQ(CE_None, GDALRasterIO(band, GF_Read, 0, 0, width, height, values.data(), width, height, GDT_Float64,
                                    0, 0));
    int hasNoData = 0;
    const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
    for (double& v : values)
        if (hasNoData && (v == noData || (std::isnan(noData) && std::isnan(v))))
            v = NAN;
    // A grid written from its southern edge up is turned north up.
    if (transform[5] > 0)
        for (LONG r = 0; r < height / 2; ++r)
            std::swap_ranges(values.begin() + r * width, values.begin() + (r + 1) * width,
                             values.begin() + (height - 1 - r) * width);
    GDALClose(peer);
    return values;
}

// gdal_grid with algorithm on the valid samples of layout over grid.
std::vector<double> GdalGrid(const TestFolder& folder, const SwathLayout& layout, const Grid& grid,
                             const std::string& algorithm)
{
    const std::string csv = WideToUtf8(folder.File(L"points.csv")), vrt = WideToUtf8(folder.File(L"points.vrt"));
    const std::string out = WideToUtf8(folder.File(L"grid.tif"));
    {
        std::ofstream points(csv);
        points << "x,y,z\n";
        points.precision(17);
        for (const Sample& p : SamplesOf(layout))
            if (!std::isnan(p.z))
                points << p.x << "," << p.y << "," << p.z << "\n";
        std::ofstream layer(vrt);
        layer << "<OGRVRTDataSource><OGRVRTLayer name=\"points\"><SrcDataSource>" << csv
              << "</SrcDataSource><GeometryType>wkbPoint</GeometryType>"
                 "<GeometryField encoding=\"PointFromColumns\" x=\"x\" y=\"y\" z=\"z\"/></OGRVRTLayer>"
                 "</OGRVRTDataSource>";
    }
    char extent[256];
    std::snprintf(extent, sizeof extent, "-txe %.17g %.17g -tye %.17g %.17g -outsize %d %d", grid.xMin, grid.xMax,
                  grid.yMax, grid.yMin, static_cast<int>(grid.width), static_cast<int>(grid.height));
    const std::string command = "gdal_grid -q -ot Float64 -zfield z -l points -a " + algorithm + " " + extent + " " +
                                vrt + " " + out;
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    return ReadPeer(out, grid.width, grid.height);
}

// gdalwarp with geolocation arrays (a VRT whose GEOLOCATION domain names the file's location
// variables, samples at pixel centres) onto grid, one thread.
std::vector<double> GdalWarp(const TestFolder& folder, const std::wstring& file, const SwathLayout& layout,
                             const Grid& grid, const char* resampling)
{
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    char* wkt = nullptr;
    wgs84.exportToWkt(&wkt);
    std::string srs;
    for (const char* p = wkt; *p; ++p)
        srs += *p == '"' ? std::string("&quot;") : std::string(1, *p);
    CPLFree(wkt);
    const std::string nc = WideToUtf8(file), vrt = WideToUtf8(folder.File(L"geoloc.vrt"));
    const std::string out = WideToUtf8(folder.File(L"warped.tif"));
    {
        std::ofstream layer(vrt);
        layer << "<VRTDataset rasterXSize=\"" << layout.width << "\" rasterYSize=\"" << layout.height << "\">"
              << "<Metadata domain=\"GEOLOCATION\">"
              << "<MDI key=\"X_DATASET\">NETCDF:&quot;" << nc << "&quot;:lon</MDI><MDI key=\"X_BAND\">1</MDI>"
              << "<MDI key=\"Y_DATASET\">NETCDF:&quot;" << nc << "&quot;:lat</MDI><MDI key=\"Y_BAND\">1</MDI>"
              << "<MDI key=\"PIXEL_OFFSET\">0.5</MDI><MDI key=\"LINE_OFFSET\">0.5</MDI>"
              << "<MDI key=\"PIXEL_STEP\">1</MDI><MDI key=\"LINE_STEP\">1</MDI>"
              << "<MDI key=\"SRS\">" << srs << "</MDI></Metadata>"
              << "<VRTRasterBand dataType=\"Float64\" band=\"1\"><SimpleSource><SourceFilename>NETCDF:&quot;"
              << nc << "&quot;:values</SourceFilename><SourceBand>1</SourceBand></SimpleSource></VRTRasterBand>"
              << "</VRTDataset>";
    }
    char frame[256];
    std::snprintf(frame, sizeof frame, "-te %.17g %.17g %.17g %.17g -ts %d %d", grid.xMin, grid.yMin, grid.xMax,
                  grid.yMax, static_cast<int>(grid.width), static_cast<int>(grid.height));
    const std::string command = std::string("gdalwarp -q -overwrite -geoloc -t_srs EPSG:4326 -ot Float64 "
                                            "-dstnodata nan -r ") +
                                resampling + " " + frame + " " + vrt + " " + out;
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    return ReadPeer(out, grid.width, grid.height);
}

}  // namespace

// gdalwarp with geolocation arrays on the function's grid. On an affine swath both reduce to the
// source pixel space, so nearest equals "-r near" (but where gdalwarp's inverse of the locations,
// a few hundredths of a pixel off, crosses halfway between samples) and bilinear "-r bilinear"
// (within 1e-9) three pixels away from the edges, where gdalwarp's kernels reach past the data. On a curved swath
// gdalwarp inverts the locations by a backmap while the function searches samples and quads:
// their agreement is printed, not required.
TEST_F(SwathFunctionTest, NearestAndBilinearEqualGdalwarpOnAnAffineSwath)
{
    SwathLayout affine;
    affine.width = 60;
    affine.height = 50;
    affine.lon = [](LONG c, LONG) { return 10.0 + 0.1 * c; };
    affine.lat = [](LONG, LONG r) { return 50.0 - 0.1 * r; };
    affine.value = [](LONG c, LONG r) { return std::sin(c * 0.7) * 10 + r * r * 0.1; };
    const SwathLayout curved = CurvedSwath(60, 50);
    for (const SwathLayout* layout : {static_cast<const SwathLayout*>(&affine), &curved}) {
        const std::wstring file = Write(*layout);
        for (LONG method : {0, 1}) {
            SCOPED_TRACE(method);
            ComPtr<IRasterFunction> function;
            ComPtr<IRaster> raster;
            // A cell size off the sample spacing, so that no pixel centre lies halfway between samples.
            ASSERT_EQ(S_OK, Bind(file + L":values", method, &function, &raster, OutputGrid(0.0713, 0.0713).Get()));
            const Grid grid = SwathGridOf(raster.Get());
            const std::vector<double> read = ReadBlocks(function.Get(), raster.Get(), grid, 37);
            const std::vector<double> peer = GdalWarp(m_folder, file, *layout, grid, method == 0 ? "near" : "bilinear");
            ASSERT_EQ(read.size(), peer.size());
            LONG compared = 0, agreeing = 0;
            for (LONG r = 3; r < grid.height - 3; ++r)
                for (LONG c = 3; c < grid.width - 3; ++c) {
                    const size_t n = static_cast<size_t>(r) * grid.width + c;
                    ++compared;
                    bool same = std::isnan(peer[n]) ? std::isnan(read[n]) : std::fabs(read[n] - peer[n]) <= 1e-9;
                    // The backmap places a pixel a few hundredths of a source pixel off: where
                    // that crosses halfway between samples, gdalwarp's nearest is the other one.
                    if (!same && layout == &affine && method == 0) {
                        const double column = (grid.xMin + (c + 0.5) * grid.cellX - 10.0) / 0.1;
                        const double row = (50.0 - grid.yMax + (r + 0.5) * grid.cellY) / 0.1;
                        same = std::fabs(column - std::floor(column) - 0.5) < 0.05 ||
                               std::fabs(row - std::floor(row) - 0.5) < 0.05;
                    }
                    agreeing += same;
                }
            if (layout == &affine)
                EXPECT_EQ(compared, agreeing);
            else
                std::cout << (method == 0 ? "nearest" : "bilinear") << " on a curved swath: " << agreeing << " of "
                          << compared << " pixels agree with gdalwarp -geoloc\n";
        }
    }
}

// gdal_grid on the same samples, grid and radius (random locations, so no ties): nearest equals
// "nearest" with both radii r wherever a sample lies within r (gdal_grid also takes samples of
// the square around the circle), inverse distance equals "invdist" of power 2 without smoothing
// within r, linear equals "linear" with no search beyond the triangles (NaN outside the hull);
// all within 1e-9. Natural neighbour, which gdal_grid lacks, is exact on a plane.
TEST_F(SwathFunctionTest, MethodsEqualGdalGridOnTheSameSamples)
{
    SwathLayout layout = CurvedSwath(30, 25, -999.0);
    const std::wstring file = Write(layout);
    for (LONG method : {0, 4, 3}) {
        SCOPED_TRACE(method);
        ComPtr<IRasterFunction> function;
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, Bind(file + L":values", method, &function, &raster));
        const Grid grid = SwathGridOf(raster.Get());
        const std::vector<double> read = ReadBlocks(function.Get(), raster.Get(), grid, 4096);
        double maxLon = 0, maxLat = 0;
        for (LONG r = 0; r < layout.height; ++r)
            for (LONG c = 0; c < layout.width; ++c) {
                if (c + 1 < layout.width)
                    maxLon = std::max(maxLon, std::fabs(layout.lon(c + 1, r) - layout.lon(c, r)));
                if (r + 1 < layout.height)
                    maxLat = std::max(maxLat, std::fabs(layout.lat(c, r + 1) - layout.lat(c, r)));
            }
        char radius[64];
        std::snprintf(radius, sizeof radius, "%.17g", (method == 0 ? 1.0 : 2.0) * std::max(maxLon, maxLat));
        const std::string algorithm =
            method == 0   ? std::string("nearest:radius1=") + radius + ":radius2=" + radius + ":nodata=nan"
            : method == 4 ? std::string("invdist:power=2:smoothing=0:min_points=1:radius1=") + radius +
                                ":radius2=" + radius + ":nodata=nan"
                          : std::string("linear:radius=0:nodata=nan");
        const std::vector<double> peer = GdalGrid(m_folder, layout, grid, algorithm);
        ASSERT_EQ(read.size(), peer.size());
        const std::vector<Sample> samples = SamplesOf(layout);
        const double r = std::strtod(radius, nullptr);
        LONG valid = 0, mismatches = 0;
        for (size_t n = 0; n < read.size(); ++n) {
            valid += !std::isnan(peer[n]);
            bool same = std::isnan(peer[n]) ? std::isnan(read[n]) : std::fabs(read[n] - peer[n]) <= 1e-9;
            // gdal_grid's nearest searches the square of side 2r: a pixel whose nearest sample
            // lies beyond r gets a value there and none here.
            if (!same && method == 0 && std::isnan(read[n])) {
                const double x = grid.xMin + (n % grid.width + 0.5) * grid.cellX;
                const double y = grid.yMax - (n / grid.width + 0.5) * grid.cellY;
                double nearest = INFINITY;
                for (const Sample& p : samples)
                    if (!std::isnan(p.z))
                        nearest = std::min(nearest, std::hypot(p.x - x, p.y - y));
                same = nearest >= r;
            }
            if (!same && ++mismatches <= 5)
                ADD_FAILURE() << "pixel " << n << ": " << read[n] << " vs gdal_grid " << peer[n];
        }
        EXPECT_EQ(0, mismatches);
        EXPECT_GT(valid, static_cast<LONG>(read.size() / 4));
    }
    // Natural neighbour on samples of a plane gives the plane inside the hull.
    layout.value = [&](LONG c, LONG r) { return 3.0 * layout.lon(c, r) - 2.0 * layout.lat(c, r) + 1.0; };
    layout.fill.reset();
    ComPtr<IRasterFunction> function;
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, Bind(Write(layout) + L":values", 2, &function, &raster));
    const Grid grid = SwathGridOf(raster.Get());
    const std::vector<double> read = ReadBlocks(function.Get(), raster.Get(), grid, 64);
    LONG valid = 0;
    for (LONG r = 0; r < grid.height; ++r)
        for (LONG c = 0; c < grid.width; ++c) {
            const double v = read[static_cast<size_t>(r) * grid.width + c];
            if (std::isnan(v))
                continue;
            ++valid;
            const double x = grid.xMin + (c + 0.5) * grid.cellX, y = grid.yMax - (r + 0.5) * grid.cellY;
            EXPECT_NEAR(3.0 * x - 2.0 * y + 1.0, v, 1e-9);
        }
    EXPECT_GT(valid, grid.width * grid.height / 4);
}

// The methods' defining cases on grids of cell 1 over (0, 0, 4, 4) (pixel (0, 3) centred at
// (0.5, 0.5)), each a sentence:
//  - inverse distance: samples at distances 1 and 2 with values 10 and 40 give
//    (10/1 + 40/4) / (1/1 + 1/4) = 16;
//  - nearest: two samples at distance 1 give the earlier one's value;
//  - nearest with radius 1 (the largest spacing): a sample at exactly that distance is left out,
//    while the pixel it lies on takes its value;
//  - bilinear: the unit square with corner values 1, 2 (top) and 3, 4 (bottom) gives 2.25 at
//    (0.25, 0.5); in scaled units, as the other methods give theirs; and nothing when a corner
//    holds the fill value;
//  - a swath of one row, its locations a row of longitudes and one latitude: read as the
//    one-dimensional locations they are, its pixel on a sample takes that sample's value.
TEST_F(SwathFunctionTest, MethodsGiveTheirDefiningValues)
{
    struct Case {
        const char* name;
        SwathLayout layout;
        LONG method;
        ComPtr<IRasterInfo> grid;
        LONG column, row;
        double expected;
    };
    const Case cases[] = {
        {"inverse distance", Sparse({0.5, 1.5, 9.0}, {2.5, 0.5, 9.0},
                                    [](LONG c, LONG r) { return c == 1 && r == 1 ? 10.0 : c == 0 && r == 0 ? 40.0 : -1.0; }),
         4, OutputGrid(1, 1, 0, 0, 4, 4), 0, 3, 16.0},
        {"nearest tie", Sparse({0.5, 1.5, 3.5}, {1.5, 0.5},
                               [](LONG c, LONG r) { return c == 0 && r == 0 ? 7.0 : c == 1 && r == 1 ? 9.0 : -1.0; }),
         0, OutputGrid(1, 1, 0, 0, 4, 4), 0, 3, 7.0},
        {"nearest at the radius", Sparse({0.5, 1.5}, {1.5, 0.5}, [](LONG c, LONG r) { return c == 1 && r == 1 ? 9.0 : -1.0; }),
         0, OutputGrid(1, 1, 0, 0, 4, 4), 0, 3, NAN},
        {"nearest on the centre", Sparse({0.5, 1.5}, {1.5, 0.5}, [](LONG c, LONG r) { return c == 1 && r == 1 ? 9.0 : -1.0; }),
         0, OutputGrid(1, 1, 0, 0, 4, 4), 1, 3, 9.0},
        {"bilinear", Sparse({0.0, 1.0}, {1.0, 0.0}, [](LONG c, LONG r) { return 1.0 + c + 2.0 * r; }), 1,
         OutputGrid(0.5, 0.2, 0, 0, 1, 1), 0, 2, 2.25},
        {"bilinear scaled", WithAttributes(Sparse({0.0, 1.0}, {1.0, 0.0}, [](LONG c, LONG r) { return 1.0 + c + 2.0 * r; }),
                                           {{"scale_factor", 0.5}, {"add_offset", 100.0}}),
         1, OutputGrid(0.5, 0.2, 0, 0, 1, 1), 0, 2, 101.125},
        {"bilinear with a fill corner",
         Sparse({0.0, 1.0}, {1.0, 0.0}, [](LONG c, LONG r) { return c == 1 && r == 1 ? -1.0 : 1.0 + c + 2.0 * r; }), 1,
         OutputGrid(0.5, 0.2, 0, 0, 1, 1), 0, 2, NAN},
        {"nearest on a swath of one row", Sparse({0.5, 1.5, 3.5}, {0.5}, [](LONG c, LONG) { return 7.0 + c; }), 0,
         OutputGrid(1, 1, 0, 0, 4, 4), 1, 3, 8.0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ComPtr<IRasterFunction> function;
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, Bind(Write(test.layout) + L":values", test.method, &function, &raster, test.grid.Get()));
        const Grid grid = SwathGridOf(raster.Get());
        const std::vector<double> read = ReadBlocks(function.Get(), raster.Get(), grid, 64);
        const double value = read[static_cast<size_t>(test.row) * grid.width + test.column];
        if (std::isnan(test.expected))
            EXPECT_TRUE(std::isnan(value)) << value;
        else
            EXPECT_DOUBLE_EQ(test.expected, value);
    }
}

// Nearest, inverse distance and bilinear through the bucket index give, bit for bit, what their
// loops over every sample (every quad) give, block by block; invalid samples take no part.
TEST_F(SwathFunctionTest, MethodsEqualTheirLoopsOverEverySample)
{
    const SwathLayout layout = CurvedSwath(40, 30, -999.0);
    const std::wstring file = Write(layout);
    const std::vector<Sample> samples = SamplesOf(layout);
    for (LONG method : {0, 1, 4}) {
        SCOPED_TRACE(method);
        ComPtr<IRasterFunction> function;
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, Bind(file + L":values", method, &function, &raster));
        const Grid grid = SwathGridOf(raster.Get());
        ASSERT_GT(grid.width, 20);
        const LONG block = 23;
        const std::vector<double> read = ReadBlocks(function.Get(), raster.Get(), grid, block);
        // The radius: the larger maximum spacing the file reports, twice it but for nearest.
        double maxLon = 0, maxLat = 0;
        for (LONG r = 0; r < layout.height; ++r)
            for (LONG c = 0; c + 1 < layout.width; ++c)
                maxLon = std::max(maxLon, std::fabs(layout.lon(c + 1, r) - layout.lon(c, r)));
        for (LONG r = 0; r + 1 < layout.height; ++r)
            for (LONG c = 0; c < layout.width; ++c)
                maxLat = std::max(maxLat, std::fabs(layout.lat(c, r + 1) - layout.lat(c, r)));
        const double radius = (method == 0 ? 1.0 : 2.0) * std::max(maxLon, maxLat);
        LONG compared = 0;
        for (LONG y0 = 0; y0 < grid.height; y0 += block)
            for (LONG x0 = 0; x0 < grid.width; x0 += block) {
                const LONG w = std::min(block, grid.width - x0), h = std::min(block, grid.height - y0);
                const double left = grid.xMin + x0 * grid.cellX, top = grid.yMax - y0 * grid.cellY;
                std::vector<double> expected, aux;
                if (method == 1)
                    expected = PlainBilinear(samples, layout.width, layout.height, left, top, grid.cellX, grid.cellY, w, h);
                else
                    PlainPointLoops(samples, left, top, grid.cellX, grid.cellY, w, h, radius, method == 0, &expected,
                                    &aux);
                for (LONG y = 0; y < h; ++y)
                    for (LONG x = 0; x < w; ++x) {
                        const double e = expected[static_cast<size_t>(y) * w + x];
                        const double a = read[static_cast<size_t>(y0 + y) * grid.width + x0 + x];
                        compared += !std::isnan(e);
                        if (std::isnan(e) ? !std::isnan(a) : a != e) {
                            ADD_FAILURE() << "pixel (" << x0 + x << ", " << y0 + y << "): " << e << " vs " << a;
                            return;
                        }
                    }
            }
        EXPECT_GT(compared, grid.width * grid.height / 4);
    }
}

// A block of four cells read first, with nothing prepared yet, gets the values its pixels have in
// a read of the whole raster, for every method and for locations of either kind.
TEST_F(SwathFunctionTest, ASmallBlockReadFirstGetsItsValues)
{
    SwathLayout oneDimensional;
    oneDimensional.width = 12;
    oneDimensional.height = 10;
    oneDimensional.oneDimensional = true;
    oneDimensional.lon = [](LONG c, LONG) { return 10.0 + 0.1 * c + 0.003 * c * c; };
    oneDimensional.lat = [](LONG, LONG r) { return 50.0 - 0.1 * r - 0.002 * r * r; };
    oneDimensional.value = [](LONG c, LONG r) { return (c + r) % 7 == 0 ? -1.0 : c * 3.0 + r; };
    oneDimensional.fill = -1.0;
    for (const SwathLayout& layout : {CurvedSwath(12, 10, -999.0), oneDimensional}) {
        const std::wstring file = Write(layout);
        for (LONG method = 0; method <= 4; ++method) {
            SCOPED_TRACE(testing::Message() << (layout.oneDimensional ? "1-D" : "2-D") << " method " << method);
            ComPtr<IRasterFunction> whole, small;
            ComPtr<IRaster> wholeRaster, smallRaster;
            ASSERT_EQ(S_OK, Bind(file + L":values", method, &whole, &wholeRaster));
            ASSERT_EQ(S_OK, Bind(file + L":values", method, &small, &smallRaster));
            const Grid grid = SwathGridOf(wholeRaster.Get());
            const std::vector<double> expected = ReadBlocks(whole.Get(), wholeRaster.Get(), grid, 64);
            const LONG x0 = grid.width / 2, y0 = grid.height / 2;
            auto topLeft = Create<IPnt>(CLSID_Pnt);
            topLeft->SetCoords(x0, y0);
            auto block = MakeBlock(1, 2, 2, PT_DOUBLE);
            ASSERT_EQ(S_OK, small->Read(topLeft.Get(), smallRaster.Get(), block.Get()));
            const auto values = Read(block.Get(), 0, 4);
            const auto valid = Validity(block.Get(), 0, 4);
            LONG compared = 0;
            for (LONG n = 0; n < 4; ++n) {
                const double e = expected[static_cast<size_t>(y0 + n / 2) * grid.width + x0 + n % 2];
                compared += !std::isnan(e);
                EXPECT_EQ(!std::isnan(e), valid[n] != 0) << n;
                if (!std::isnan(e) && valid[n]) {
                    EXPECT_NEAR(e, values[n], 1e-9) << n;
                }
            }
            EXPECT_GT(compared, 0);
        }
    }
}

// One-dimensional locations: longitudes 10, 10.5, 11 and latitudes 8, 7.75, 7.5 give cell 0.25
// and extent (10, 7.5, 11, 8); descending longitudes grid the same way, and so do these
// locations with a masked longitude and latitude among them (a masked location is no coordinate),
// and a longitude row longer than the swath, whose first values alone place it.
TEST_F(SwathFunctionTest, OneDimensionalLocationsGiveTheirGrid)
{
    const struct {
        const char* name;
        std::vector<double> lon, lat;
        double firstValue;
        LONG width = 0;  // the swath's, where the longitude row is longer
    } cases[] = {
        {"ascending", {10.0, 10.5, 11.0}, {8.0, 7.75, 7.5}, 0.0},
        {"descending longitudes", {11.0, 10.5, 10.0}, {8.0, 7.75, 7.5}, 2.0},
        {"masked locations", {10.0, 10.5, 11.0, -999.0}, {8.0, 7.75, -999.0, 7.5}, 0.0},
        {"a longitude row longer than the swath", {10.0, 10.5, 11.0, 30.0}, {8.0, 7.75, 7.5}, 0.0, 3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SwathLayout layout = Sparse(test.lon, test.lat, [](LONG c, LONG r) { return c + 10.0 * r; });
        layout.locationFill = -999.0;
        if (test.width) {
            layout.longitudeColumns = layout.width;
            layout.width = test.width;
        }
        ComPtr<IRasterFunction> function;
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, Bind(Write(layout) + L":values", 0, &function, &raster));
        const Grid grid = SwathGridOf(raster.Get());
        EXPECT_DOUBLE_EQ(0.25, grid.cellX);
        EXPECT_DOUBLE_EQ(0.25, grid.cellY);
        EXPECT_DOUBLE_EQ(10.0, grid.xMin);
        EXPECT_DOUBLE_EQ(7.5, grid.yMin);
        EXPECT_DOUBLE_EQ(11.0, grid.xMax);
        EXPECT_DOUBLE_EQ(8.0, grid.yMax);
        const std::vector<double> read = ReadBlocks(function.Get(), raster.Get(), grid, 64);
        // The pixel centred at (10.125, 7.875): nearest of the samples within 0.5 is (10, 8).
        EXPECT_EQ(test.firstValue, read[0]);
    }
}

// A swath across the antimeridian, its longitudes kept from 170 to 190 degrees: the geographic
// system of its extent is told that extent, and its horizon takes in the longitudes past 180.
TEST_F(SwathFunctionTest, TheExtentsGeographicSystemTakesInLongitudesPast180)
{
    SwathLayout layout = Sparse({170.0, 180.0, 190.0}, {8.0, 7.75, 7.5}, [](LONG c, LONG r) { return c + 10.0 * r; });
    ComPtr<IRasterFunction> function;
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, Bind(Write(layout) + L":values", 0, &function, &raster));
    ComPtr<ISpatialReference> reference;
    ASSERT_EQ(S_OK, QueryTo<IRasterProps>(raster.Get())->get_SpatialReference(reference.Put()));
    ComPtr<IEnvelope> horizon;
    ASSERT_EQ(S_OK, GetHorizon(reference.Get(), horizon.Put()));
    double xMax = 0;
    horizon->get_XMax(&xMax);
    EXPECT_GE(xMax, 190.0);
}

// The output has the one band that Read fills, whether the caller describes no output or one of
// three bands.
TEST_F(SwathFunctionTest, TheOutputHasTheOneBandReadFills)
{
    const std::wstring file =
        Write(Sparse({10.0, 10.5, 11.0}, {8.0, 7.75, 7.5}, [](LONG c, LONG r) { return c + 10.0 * r; }));
    auto threeBands = OutputGrid(0.25, 0.25);
    threeBands->put_BandCount(3);
    const struct {
        const char* name;
        ComPtr<IRasterInfo> info;
    } cases[] = {{"no description", nullptr}, {"a description of three bands", threeBands}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IRasterFunction> function;
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, Bind(file + L":values", 0, &function, &raster, c.info.Get()));
        ComPtr<IRasterInfo> info;
        ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
        LONG bands = 0;
        info->get_BandCount(&bands);
        EXPECT_EQ(1, bands);
        ASSERT_EQ(S_OK, QueryTo<IRasterBandCollection>(raster.Get())->get_Count(&bands));
        EXPECT_EQ(1, bands);
        EXPECT_EQ(0.0, ReadBlocks(function.Get(), raster.Get(), SwathGridOf(raster.Get()), 64)[0]);
    }
}

// The file's attributes decide the output: a scale factor or an offset makes it 64-bit float with
// the values scaled (the input's type could not hold them), neither keeps the input's type; the
// fill value is the NoData value, "missing_value" only when there is no "_FillValue", and a
// "_FillValue" that is no number gives none.
TEST_F(SwathFunctionTest, AttributesDecideTypeValuesAndNoData)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, double>> attributes;
        std::optional<double> fill;
        rstPixelType type;
        double firstValue;
        std::optional<double> noData;
        const char* textFill = nullptr;
    };
    const Case cases[] = {
        {"plain", {}, std::nullopt, PT_SHORT, 3.0, std::nullopt},
        {"scaled", {{"scale_factor", 0.5}}, std::nullopt, PT_DOUBLE, 1.5, std::nullopt},
        {"offset only", {{"add_offset", 100.0}}, std::nullopt, PT_DOUBLE, 103.0, std::nullopt},
        {"fill value first", {{"missing_value", 250.0}}, -1.0, PT_SHORT, 3.0, -1.0},
        {"missing value alone", {{"missing_value", 250.0}}, std::nullopt, PT_SHORT, 3.0, 250.0},
        {"a text fill value hides the missing value", {{"missing_value", 250.0}}, std::nullopt, PT_DOUBLE, 3.0,
         std::nullopt, "none"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SwathLayout layout = Sparse({10.0, 10.5, 11.0}, {8.0, 7.75, 7.5}, [](LONG c, LONG r) { return 3.0 + c + 10 * r; });
        layout.type = GDT_Int16;
        layout.fill = test.fill;
        layout.attributes = test.attributes;
        layout.textFill = test.textFill;
        // The HDF5 writer places every pixel: the same grid as two-dimensional locations.
        layout.oneDimensional = !test.textFill;
        ComPtr<IRasterFunction> function;
        ComPtr<IRaster> raster;
        const std::wstring file = test.textFill ? WriteHdf5(layout) : Write(layout);
        ASSERT_EQ(S_OK, Bind(file + L":values", 0, &function, &raster));
        ComPtr<IRasterInfo> info;
        ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
        rstPixelType type = PT_UNKNOWN;
        info->get_PixelType(&type);
        EXPECT_EQ(test.type, type);
        Variant noData;
        info->get_NoData(&noData);
        if (test.noData) {
            Variant number;
            ASSERT_EQ(S_OK, VariantChangeType(&number, &noData, 0, VT_R8));
            EXPECT_EQ(*test.noData, number.dblVal);
        } else {
            EXPECT_EQ(VT_EMPTY, noData.vt);
        }
        const Grid grid = SwathGridOf(raster.Get());
        EXPECT_EQ(test.firstValue, ReadBlocks(function.Get(), raster.Get(), grid, 64)[0]);
    }
}

// Two-dimensional locations: the cell size is the smaller of the mean of the extreme longitude
// steps along rows and that of the latitude steps along columns, so that a grid whose rows keep
// one latitude still has a latitude step. A step counts from a pixel whose longitude and latitude
// are both valid to a neighbour whose own coordinate is valid: a wide step from a pixel whose
// other coordinate is masked leaves the cell size as it was.
TEST_F(SwathFunctionTest, TwoDimensionalStepsGiveTheCellSize)
{
    const Field lon = [](LONG c, LONG) { return 10.0 + 0.5 * c; };
    const Field lat = [](LONG, LONG r) { return 5.0 - 0.25 * r; };
    const Field wideLon = [](LONG c, LONG) { return 10.0 + c; };
    const Field wideLat = [](LONG, LONG r) { return 5.0 - r; };
    const double masked = -999.0;
    const auto masking = [&](SwathLayout layout) {
        layout.locationFill = masked;
        return layout;
    };
    const struct {
        const char* name;
        SwathLayout layout;
        double cell;
        std::array<double, 4> extent;  // xmin, ymin, xmax, ymax
    } cases[] = {
        {"rows of one latitude", masking(SmallSwath(lon, lat)), 0.25, {10.0, 4.5, 11.5, 5.0}},
        {"a longitude step of 2 from a masked latitude",
         masking(SmallSwath(At(13.0, 3, 1, lon), At(masked, 2, 1, wideLat))), 0.5, {10.0, 3.0, 13.0, 5.0}},
        {"a latitude step of 1.75 from a masked longitude",
         masking(SmallSwath(At(masked, 2, 1, wideLon), At(3.0, 2, 2, lat))), 0.25, {10.0, 3.0, 13.0, 5.0}},
        // Without a fill value the lowest double marks a location without a place.
        {"no fill value and a longitude of the lowest double", SmallSwath(At(-DBL_MAX, 2, 1, lon), lat), 0.25,
         {10.0, 4.5, 11.5, 5.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IRasterFunction> function;
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, Bind(Write(c.layout) + L":values", 4, &function, &raster));
        const Grid grid = SwathGridOf(raster.Get());
        EXPECT_DOUBLE_EQ(c.cell, grid.cellX);
        EXPECT_EQ(c.extent, (std::array{grid.xMin, grid.yMin, grid.xMax, grid.yMax}));
    }
}

// One object bound again and again without Update grids every Bind as a new object does: the
// same one-dimensional swath twice, a two-dimensional one after it, and the first again.
TEST_F(SwathFunctionTest, EachBindOfOneObjectGridsAsANewObject)
{
    const std::wstring oneDimensional =
        Write(Sparse({10.0, 10.5, 11.0}, {8.0, 7.75, 7.5}, [](LONG c, LONG r) { return c + 10.0 * r; }));
    const std::wstring twoDimensional = Write(CurvedSwath(8, 6, -999.0));
    auto function = Create<IRasterFunction>(CLSID_SwathFunction);
    for (const std::wstring& file : {oneDimensional, oneDimensional, twoDimensional, oneDimensional}) {
        SCOPED_TRACE(file == oneDimensional ? "1-D" : "2-D");
        ComPtr<IRasterFunction> fresh;
        ComPtr<IRaster> raster, expected;
        ASSERT_EQ(S_OK, BindOn(function.Get(), file + L":values", 4, &raster));
        ASSERT_EQ(S_OK, Bind(file + L":values", 4, &fresh, &expected));
        const Grid grid = SwathGridOf(raster.Get()), other = SwathGridOf(expected.Get());
        EXPECT_EQ(std::tuple(other.xMin, other.yMin, other.xMax, other.yMax, other.cellX, other.cellY),
                  std::tuple(grid.xMin, grid.yMin, grid.xMax, grid.yMax, grid.cellX, grid.cellY));
        ASSERT_EQ(std::pair(other.width, other.height), std::pair(grid.width, grid.height));
        const std::vector<double> read = ReadBlocks(function.Get(), raster.Get(), grid, 64);
        const std::vector<double> reference = ReadBlocks(fresh.Get(), expected.Get(), other, 64);
        for (size_t n = 0; n < read.size(); ++n)
            EXPECT_TRUE(std::isnan(reference[n]) ? std::isnan(read[n]) : read[n] == reference[n]) << "pixel " << n;
    }
}

// Inputs that cannot be gridded are refused with their codes, never read.
TEST_F(SwathFunctionTest, RefusesWhatCannotBeGridded)
{
    const std::wstring file = Write(CurvedSwath(6, 5));
    ComPtr<IRasterFunction> function;
    ComPtr<IRaster> raster;
    // A method outside 0 to 4 would leave its sums undivided.
    EXPECT_EQ(static_cast<HRESULT>(0x80043045), Bind(file + L":values", 7, &function, &raster));
    // The location variables have no locations of their own.
    EXPECT_EQ(static_cast<HRESULT>(0x80043047), Bind(file + L":lon", 0, &function, &raster));
    // Also after a Bind to a variable that has them: those of another variable are not taken.
    auto rebound = Create<IRasterFunction>(CLSID_SwathFunction);
    ASSERT_EQ(S_OK, rebound->Bind(SwathArguments(OpenVariable(file + L":values").Get(), 0).Get()));
    EXPECT_EQ(static_cast<HRESULT>(0x80043047),
              rebound->Bind(SwathArguments(OpenVariable(file + L":lon").Get(), 0).Get()));
    // That Bind had replaced the input before it refused it: nothing half replaced is read.
    VARIANT_BOOL valid = VARIANT_TRUE;
    rebound->get_Valid(&valid);
    EXPECT_EQ(VARIANT_FALSE, valid);
    ComPtr<IRaster> reboundRaster;
    ASSERT_EQ(S_OK, Bind(file + L":values", 0, &function, &reboundRaster));
    EXPECT_EQ(E_PENDING, rebound->Read(Create<IPnt>(CLSID_Pnt).Get(), reboundRaster.Get(),
                                       MakeBlock(1, 4, 4, PT_DOUBLE).Get()));
    ComPtr<IRasterDataset> missing;
    EXPECT_EQ(TOVI_E_DATASET_NOT_FOUND, RasterUtil::OpenRasterDataset((file + L":nothing").c_str(), missing.Put()));

    // A file beside the swath named as its longitude variable opens as a whole file, which makes
    // no raster: Bind refuses it.
    const std::wstring shadowed = Write(CurvedSwath(6, 5));
    std::filesystem::copy_file(WideToUtf8(shadowed), WideToUtf8(shadowed + L":lon"));
    ComPtr<IRasterDataset> whole;
    ASSERT_EQ(S_OK, RasterUtil::OpenRasterDataset((shadowed + L":lon").c_str(), whole.Put()));
    ASSERT_FALSE(QueryTo<IRasterDataset2>(whole.Get()));
    HRESULT shadowedBind = S_OK;
    const auto lines = CaptureDebugLines([&] {
        shadowedBind = Create<IRasterFunction>(CLSID_SwathFunction)
                           ->Bind(SwathArguments(OpenVariable(shadowed + L":values").Get(), 0).Get());
    });
    EXPECT_EQ(E_POINTER, shadowedBind);
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), QueryFailedLine(IID_IRasterDataset2, E_NOINTERFACE)));

    // A file cut short opens as nothing.
    const std::string cut = WideToUtf8(m_folder.File(L"cut.nc"));
    std::filesystem::copy_file(WideToUtf8(file), cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    ComPtr<IRasterDataset> truncated;
    EXPECT_TRUE(FAILED(RasterUtil::OpenRasterDataset((Utf8ToWide(cut) + L":values").c_str(), truncated.Put())));

    ComPtr<IRaster> wholeRaster;
    ASSERT_EQ(S_OK,
              QueryTo<IRasterDataset2>(OpenVariable(file + L":values").Get())->CreateFullRaster(wholeRaster.Put()));
    // Rasters short of the dataset whose name leads to the file: reported and answered E_POINTER.
    const struct {
        const char* name;
        void (*spoil)(helper_test::WrappedRaster&);
        std::wstring line;
    } withoutDataset[] = {
        {"a raster that does not tell its dataset", [](helper_test::WrappedRaster& r) { r.hidden = &IID_IRaster2; },
         QueryFailedLine(IID_IRaster2, E_NOINTERFACE)},
        {"a raster that tells no dataset", [](helper_test::WrappedRaster&) {},
         QueryFailedLine(IID_IRasterDataset, E_POINTER)},
    };
    for (const auto& c : withoutDataset) {
        auto standIn = helper_test::Wrap(wholeRaster.Get());
        c.spoil(*standIn);
        HRESULT bound = S_OK;
        const auto written = CaptureDebugLines([&] {
            bound = Create<IRasterFunction>(CLSID_SwathFunction)
                        ->Bind(SwathArguments(IdentityOf(standIn.Get()).Get(), 0).Get());
        });
        EXPECT_EQ(E_POINTER, bound) << c.name;
        EXPECT_NE(written.end(), std::find(written.begin(), written.end(), c.line)) << c.name;
    }

    auto swath = Create<IRasterFunction>(CLSID_SwathFunction);
    EXPECT_EQ(static_cast<HRESULT>(0x80043046),
              swath->Bind(Create<ISwathFunctionArguments>(CLSID_SwathFunctionArguments).Get()));
    EXPECT_EQ(E_INVALIDARG, swath->Bind(Create<IUnknown>(CLSID_SpectralConversionFunctionArguments).Get()));
    ASSERT_EQ(S_OK, Bind(file + L":values", 0, &function, &raster));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    EXPECT_EQ(E_PENDING, swath->Read(topLeft.Get(), raster.Get(), MakeBlock(1, 4, 4, PT_DOUBLE).Get()));
    // Nor is a function whose first Bind opened its input and then refused it.
    auto halfBound = Create<IRasterFunction>(CLSID_SwathFunction);
    ASSERT_EQ(static_cast<HRESULT>(0x80043047),
              halfBound->Bind(SwathArguments(OpenVariable(file + L":lon").Get(), 2).Get()));
    EXPECT_EQ(E_PENDING, halfBound->Read(topLeft.Get(), raster.Get(), MakeBlock(1, 4, 4, PT_DOUBLE).Get()));
}

// Locations at an infinity, or too far apart for any grid, are refused at Bind, whatever the grid
// asked for; a grid of no finite cell size as well.
TEST_F(SwathFunctionTest, RefusesLocationsNoGridHolds)
{
    const double huge = 1e308, infinite = INFINITY;
    const Field lon = [](LONG c, LONG) { return 10.0 + 0.5 * c; };
    const Field lat = [](LONG, LONG r) { return 5.0 - 0.25 * r; };
    auto pair = [](double a, double b, const Field& otherwise) -> Field {
        return [=](LONG c, LONG r) { return r == 0 && c < 2 ? (c == 0 ? a : b) : otherwise(c, r); };
    };
    SwathLayout oneDimensional = Sparse({huge, -huge, 0.0}, {8.0, 7.75}, [](LONG, LONG) { return 1.0; });
    // Two longitudes for three columns: the third column has no place.
    SwathLayout shortRow = Sparse({10.0, 10.5}, {8.0, 7.75, 7.5}, [](LONG, LONG) { return 1.0; });
    shortRow.longitudeColumns = 2;
    shortRow.width = 3;
    const HRESULT noCellSize = 0x80043043, noExtent = 0x80043044, noLocations = 0x80043047;
    const struct {
        const char* name;
        SwathLayout layout;
        ComPtr<IRasterInfo> grid;
        HRESULT expected;
    } cases[] = {
        {"longitudes of 1e308 and -1e308", SmallSwath(pair(huge, -huge, lon), lat), nullptr, noExtent},
        {"latitudes of 1e308 and -1e308", SmallSwath(lon, pair(huge, -huge, lat)), nullptr, noExtent},
        {"the same with a grid given", SmallSwath(pair(huge, -huge, lon), lat), OutputGrid(0.5, 0.5, 0, 0, 20, 10),
         noExtent},
        {"a longitude of 1e308", SmallSwath(At(huge, 2, 1, lon), lat), nullptr, noExtent},
        {"a longitude at infinity", SmallSwath(At(infinite, 2, 1, lon), lat), nullptr, noExtent},
        {"a latitude at minus infinity", SmallSwath(lon, At(-infinite, 0, 2, lat)), nullptr, noExtent},
        {"no longitude a number", SmallSwath([](LONG, LONG) { return NAN; }, lat), nullptr, noCellSize},
        {"every location equal", SmallSwath([](LONG, LONG) { return 3.0; }, [](LONG, LONG) { return 3.0; }), nullptr,
         noCellSize},
        {"one-dimensional longitudes of 1e308 and -1e308", oneDimensional, nullptr, noExtent},
        {"an infinite cell size given", SmallSwath(lon, lat), OutputGrid(infinite, infinite), noCellSize},
        {"a longitude row shorter than the swath", shortRow, nullptr, noLocations},
    };
    for (const auto& c : cases) {
        ComPtr<IRasterFunction> function;
        ComPtr<IRaster> raster;
        EXPECT_EQ(c.expected, Bind(Write(c.layout) + L":values", 0, &function, &raster, c.grid.Get())) << c.name;
    }
}

// The bucket index of the samples numbers its buckets for any locations: those at an infinity or
// beyond any grid leave it empty, NaN leaves an item out.
TEST(SwathIndex, NumbersItsBucketsForAnyLocations)
{
    const double huge = 1e308, infinite = INFINITY;
    const struct {
        const char* name;
        std::vector<double> x, y;
        size_t found;  // items a query over everything finds
    } cases[] = {
        {"1e308 and -1e308", {huge, -huge, 0}, {0, 1, 2}, 0},
        {"1e308 and 0", {huge, 0, 1}, {0, 1, 2}, 3},
        {"infinity", {infinite, 0, 1}, {0, 1, 2}, 0},
        {"minus infinity", {0, 1, 2}, {-infinite, 1, 2}, 0},
        {"NaN", {NAN, 0, 1}, {0, NAN, 2}, 1},
        {"all equal", {4, 4, 4}, {4, 4, 4}, 3},
        {"a long thin line", {-huge / 2, 0, huge / 2}, {0, 1e-300, 0}, 3},
    };
    for (const auto& c : cases) {
        for (double cell : {0.0, 1e-300, 1.0, huge, infinite}) {
            BucketIndex index;
            index.Build(c.x.size(), cell, [&](size_t i) { return std::pair{c.x[i], c.y[i]}; });
            std::vector<uint32_t> items;
            index.Query(-infinite, -infinite, infinite, infinite, &items);
            EXPECT_EQ(c.found, items.size()) << c.name << ", cell " << cell;
        }
    }
}

// Quads whose corners lie at 1e308 or an infinity blend into no pixel of a block, and leave the
// block's other pixels as they were.
TEST(SwathIndex, BlendsNoQuadOfUnboundedCorners)
{
    const double huge = 1e308;
    for (const std::vector<double>& x : {std::vector<double>{-huge, huge, -huge, huge},
                                          std::vector<double>{0, INFINITY, 0, INFINITY},
                                          std::vector<double>{NAN, 1, 0, 1}}) {
        SwathSamples samples;
        samples.width = samples.height = 2;
        samples.x = x;
        samples.y = {1, 1, 0, 0};
        samples.value = {1, 2, 3, 4};
        const RasterGrid frame = RasterGrid::FromCorner(0, 1, 0.25, 0.25, 4, 4);
        std::vector<double> value(16, -1.0);
        std::vector<BYTE> mask(2, 0);
        InterpolateBilinear(samples, {3}, frame, value.data(), mask.data());
        for (size_t n = 0; n < value.size(); ++n) {
            if (!(mask[n / 8] & (0x80 >> n % 8))) {
                EXPECT_EQ(-1.0, value[n]) << x[1];
            }
        }
    }
}

// A swath chain saved as an .afr file opens again on its variable, one inside a group too, and
// gives the same pixels.
TEST_F(SwathFunctionTest, AChainSavedAsAnAfrFileReopensWithTheSamePixels)
{
    for (const char* group : {static_cast<const char*>(nullptr), "granule"}) {
        SCOPED_TRACE(group ? group : "root");
        SwathLayout layout = CurvedSwath(20, 15, -999.0);
        layout.group = group;
        const std::wstring variable = group ? Utf8ToWide(group) + L"/values" : L"values";
        auto input = OpenVariable(Write(layout) + L":" + variable);
        ASSERT_TRUE(input);
        auto dataset =
            BindDataset(Create<IRasterFunction>(CLSID_SwathFunction).Get(), SwathArguments(input.Get(), 4).Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        const auto before = ReadRaster(raster.Get());
        ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"swath.afr", m_folder.Workspace().Get()));

        auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
        ASSERT_EQ(S_OK, reopened->OpenFromFile(m_folder.File(L"swath.afr").c_str()));
        ComPtr<IRaster> again;
        ASSERT_EQ(S_OK, reopened.As<IRasterDataset2>()->CreateFullRaster(again.Put()));
        const auto after = ReadRaster(again.Get());
        ASSERT_EQ(1u, after.size());
        ExpectPlane(after[0], [&](LONG x, LONG y) { return before[0].At(x, y); });
    }
}

// The same swath read from an HDF5 file and from a netCDF file grids to the same pixels.
TEST_F(SwathFunctionTest, AnHdf5SwathGridsAsItsNetCdfTwin)
{
    const SwathLayout layout = CurvedSwath(20, 15, -999.0);
    const std::wstring netcdf = Write(layout), hdf5 = WriteHdf5(layout);
    for (LONG method : {0, 1, 4}) {
        SCOPED_TRACE(method);
        ComPtr<IRasterFunction> fromNetcdf, fromHdf5;
        ComPtr<IRaster> expected, actual;
        ASSERT_EQ(S_OK, Bind(netcdf + L":values", method, &fromNetcdf, &expected));
        ASSERT_EQ(S_OK, Bind(hdf5 + L":values", method, &fromHdf5, &actual));
        const Grid grid = SwathGridOf(expected.Get()), other = SwathGridOf(actual.Get());
        ASSERT_EQ(grid.width, other.width);
        ASSERT_EQ(grid.height, other.height);
        EXPECT_EQ(grid.xMin, other.xMin);
        EXPECT_EQ(grid.yMax, other.yMax);
        const auto reference = ReadRaster(expected.Get());
        const auto read = ReadRaster(actual.Get());
        ASSERT_EQ(1u, read.size());
        ExpectPlane(read[0], [&](LONG x, LONG y) { return reference[0].At(x, y); });
        EXPECT_LT(std::count_if(reference[0].values.begin(), reference[0].values.end(),
                                [](double v) { return std::isnan(v); }),
                  static_cast<long>(reference[0].values.size()));
    }
}

// "VariableName" names the variable whose metadata places the pixels, in place of the one the
// input's name holds; "Reopen" VARIANT_FALSE binds the input as it was opened.
TEST_F(SwathFunctionTest, NamedValuesChooseTheVariableAndWhetherToReopen)
{
    const std::wstring file = Write(CurvedSwath(6, 5));
    auto swath = Create<IRasterFunction>(CLSID_SwathFunction);
    auto arguments = SwathArguments(OpenVariable(file + L":lon").Get(), 0);
    EXPECT_EQ(static_cast<HRESULT>(0x80043047), swath->Bind(arguments.Get()));
    auto named = arguments.As<IRasterFunctionArguments>();
    ASSERT_EQ(S_OK, named->PutValue(L"VariableName", Variant(L"values")));
    EXPECT_EQ(S_OK, swath->Bind(arguments.Get()));
    ASSERT_EQ(S_OK, named->PutValue(L"Reopen", Variant(false)));
    EXPECT_EQ(S_OK, swath->Bind(arguments.Get()));
}

namespace {

// Of JSON the arguments read the method alone; the raster and the output description are set by
// their callers only.
TEST(SwathFunctionArguments, JsonGivesTheMethodAlone)
{
    struct Case {
        const wchar_t* json;
        LONG method;
    };
    const Case cases[] = {
        {LR"({"InterpolationMethod": 3})", 3},
        {LR"({})", 4},
        {LR"({"InterpolationMethod": "linear"})", 4},
        {LR"({"Raster": "$$", "RasterInfo": {}, "InterpolationMethod": 1})", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.json, c.json + wcslen(c.json)));
        auto arguments = Create<ISwathFunctionArguments>(CLSID_SwathFunctionArguments);
        arguments->put_InterpolationMethod(toviInterpolateInverseDistance);
        auto json = Create<IJSONObject>(CLSID_JSONObject);
        ASSERT_EQ(S_OK, json->Parse(c.json));
        EXPECT_EQ(S_OK, arguments.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr));
        toviInterpolateIrregularDataMethod method = toviInterpolateNearest;
        arguments->get_InterpolationMethod(&method);
        EXPECT_EQ(c.method, method);
        Variant raster, info;
        auto named = arguments.As<IRasterFunctionArguments>();
        EXPECT_EQ(S_FALSE, named->GetValue(L"Raster", &raster));
        EXPECT_EQ(S_FALSE, named->GetValue(L"RasterInfo", &info));
    }
    auto arguments = Create<IRasterFunctionArguments2>(CLSID_SwathFunctionArguments);
    EXPECT_EQ(E_INVALIDARG, arguments->FromJSON(nullptr, nullptr));
}

// The method reads 0 with S_FALSE while unset; a stored value that is no integer is refused and
// leaves the caller's value as it was.
TEST(SwathFunctionArguments, TheMethodGetterTellsUnsetAndRefusedValues)
{
    auto arguments = Create<ISwathFunctionArguments>(CLSID_SwathFunctionArguments);
    toviInterpolateIrregularDataMethod method = toviInterpolateLinear;
    EXPECT_EQ(S_FALSE, arguments->get_InterpolationMethod(&method));
    EXPECT_EQ(toviInterpolateNearest, method);
    arguments.As<IRasterFunctionArguments>()->PutValue(L"InterpolationMethod", Variant(L"linear"));
    method = toviInterpolateLinear;
    EXPECT_EQ(E_INVALIDARG, arguments->get_InterpolationMethod(&method));
    EXPECT_EQ(toviInterpolateLinear, method);
    arguments->put_InterpolationMethod(toviInterpolateBilinear);
    EXPECT_EQ(S_OK, arguments->get_InterpolationMethod(&method));
    EXPECT_EQ(toviInterpolateBilinear, method);
    EXPECT_EQ(E_POINTER, arguments->get_InterpolationMethod(nullptr));
}

}  // namespace
