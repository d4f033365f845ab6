// One-row inputs whose pixels each show one rule of an extent function: the values of each band
// from left to right, X where a pixel is NoData.
#pragma once

#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <cmath>
#include <optional>
#include <vector>

namespace extent_test {

using Bands = std::vector<std::vector<double>>;
constexpr double X = NAN;  // NoData

// noData: the value that marks NoData cells in the file, when they are to be written as values.
inline ComPtr<IRasterDataset> Input(const TestFolder& folder, const Bands& bands, rstPixelType type,
                                    std::optional<double> noData = std::nullopt)
{
    TiffSpec tiff{L"input.tif", static_cast<LONG>(bands[0].size()), 1, static_cast<LONG>(bands.size()), type,
                  0, 0, 1, noData, [&](LONG b, LONG x, LONG) { return bands[b][x]; }};
    WriteGeoTiff(folder, tiff);
    return OpenGeoTiff(folder, tiff.name);
}

}  // namespace extent_test
