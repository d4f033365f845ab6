// What the filter function tests share: a single-band image with NoData cells written as a
// GeoTIFF, read through a function raster dataset over a filter function, and window walks of
// the image for the brute-force references.
#pragma once

#include "interfaces/filters.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/support/DebugLines.h"
#include "tests/support/PlatformClassReplaced.h"

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace filter_test {

constexpr double c_noData = -9999.0;

// Values row by row; NaN marks a NoData cell.
struct Image {
    LONG width = 0;
    LONG height = 0;
    std::vector<double> values;

    double At(LONG x, LONG y) const { return values[static_cast<size_t>(y) * width + x]; }
    bool Inside(LONG x, LONG y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    bool Valid(LONG x, LONG y) const { return Inside(x, y) && !std::isnan(At(x, y)); }
};

inline Image MakeImage(LONG width, LONG height, const std::function<double(LONG, LONG)>& value)
{
    Image image{width, height, {}};
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
            image.values.push_back(value(x, y));
    return image;
}

// A pattern with structure at every scale and a few NoData cells inside.
inline Image Pattern(LONG width = 29, LONG height = 23)
{
    return MakeImage(width, height, [](LONG x, LONG y) -> double {
        if ((x == 7 && y == 5) || (x == 20 && y == 14) || (x == 3 && y == 19))
            return NAN;
        return 50.0 + 0.75 * x - 0.5 * y + 20.0 * std::sin(0.9 * x) * std::cos(0.7 * y) + ((x * 7 + y * 13) % 5);
    });
}

inline ComPtr<IRasterDataset> WriteImage(const TestFolder& folder, const Image& image,
                                         rstPixelType type = PT_FLOAT)
{
    TiffSpec tiff{L"image.tif", image.width, image.height, 1, type, 0, 0, 1, c_noData,
                  [&](LONG, LONG x, LONG y) { return std::isnan(image.At(x, y)) ? c_noData : image.At(x, y); }};
    WriteGeoTiff(folder, tiff);
    return OpenGeoTiff(folder, tiff.name);
}

// The first plane of the function's output, read in blocks of blockSize (so that windows cross
// block edges).
inline Plane ReadOutput(IRasterFunction* function, IUnknown* arguments, LONG blockSize = 8)
{
    auto dataset = BindDataset(function, arguments);
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    return ReadRaster(raster.Get(), blockSize).at(0);
}

// Calls visit(value) for the valid cells of the columns x rows window of (x, y), its centre cell
// at column columns / 2, row rows / 2.
inline void ForWindow(const Image& image, LONG x, LONG y, LONG columns, LONG rows,
                      const std::function<void(double, LONG, LONG)>& visit)
{
    for (LONG j = 0; j < rows; ++j)
        for (LONG i = 0; i < columns; ++i) {
            const LONG dx = i - columns / 2, dy = j - rows / 2;
            if (image.Valid(x + dx, y + dy))
                visit(image.At(x + dx, y + dy), dx, dy);
        }
}

// What a new function of class function answers to Bind(arguments), and the debug lines it
// writes, while the platform makes the filter class Filter with replacement.
template <const CLSID& Filter>
std::pair<HRESULT, std::vector<std::wstring>> BindWithTheFilterReplaced(ClassFactoryMaker replacement,
                                                                        REFCLSID function, IUnknown* arguments)
{
    PlatformClassReplaced<Filter> replaced(replacement);
    auto bound = Create<IRasterFunction>(function);
    HRESULT hr = S_OK;
    auto lines = CaptureDebugLines([&] { hr = bound->Bind(arguments); });
    return {hr, std::move(lines)};
}

// The same while the platform cannot make the filter class Filter.
template <const CLSID& Filter>
std::pair<HRESULT, std::vector<std::wstring>> BindWithoutTheFilter(REFCLSID function, IUnknown* arguments)
{
    return BindWithTheFilterReplaced<Filter>(&PlatformClassReplaced<Filter>::Missing, function, arguments);
}

// The lines of a filter of class filter that the platform cannot make, taken then as the
// missing interface iid.
inline std::vector<std::wstring> FilterNotMadeLines(REFCLSID filter, REFIID iid)
{
    return {L"CreateInstance of " + GuidToText(filter) + L" failed: 80040154\n", QueryFailedLine(iid, E_POINTER)};
}

}  // namespace filter_test
