// One-row inputs whose pixels each show one rule of an extent function: the values of each band
// from left to right, X where a pixel is NoData.
#pragma once

#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <cmath>
#include <vector>

namespace extent_test {

using Bands = std::vector<std::vector<double>>;
constexpr double X = NAN;  // NoData

inline ComPtr<IRasterDataset> Input(const TestFolder& folder, const Bands& bands, rstPixelType type)
{
    TiffSpec tiff{L"input.tif", static_cast<LONG>(bands[0].size()), 1, static_cast<LONG>(bands.size()), type,
                  0, 0, 1, std::nullopt, [&](LONG b, LONG x, LONG) { return bands[b][x]; }};
    WriteGeoTiff(folder, tiff);
    return OpenGeoTiff(folder, tiff.name);
}

}  // namespace extent_test
