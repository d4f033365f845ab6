// What the colour function tests share: GeoTIFFs with colour tables (given by GDAL itself, as
// another program would write them), colormaps made from colour lists, and functions bound by
// class identifier inside function raster datasets and read back whole.
#pragma once

#include "interfaces/colour.h"
#include "platform/framework/Variant.h"
#include "platform/raster/NumericArrayVariant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace colour_test {

// Colour of the colormap layout: red in bits 0-7, green 8-15, blue 16-23, top byte given.
constexpr std::uint32_t Colour(int red, int green, int blue, std::uint32_t top = 0xFF)
{
    return top << 24 | static_cast<std::uint32_t>(blue) << 16 | static_cast<std::uint32_t>(green) << 8 |
           static_cast<std::uint32_t>(red);
}

// Gives band 1 of a GeoTIFF in folder the colour table colours (opaque red, green, blue).
inline void AddColourTable(const TestFolder& folder, const std::wstring& name, const std::vector<std::uint32_t>& colours)
{
    const std::wstring path = folder.File(name);
    GDALAllRegister();
    GDALDatasetH dataset = GDALOpen(std::string(path.begin(), path.end()).c_str(), GA_Update);
    ASSERT_NE(nullptr, dataset);
    GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
    for (size_t i = 0; i < colours.size(); ++i) {
        const GDALColorEntry entry{static_cast<short>(colours[i] & 0xFF), static_cast<short>(colours[i] >> 8 & 0xFF),
                                   static_cast<short>(colours[i] >> 16 & 0xFF), 255};
        GDALSetColorEntry(table, static_cast<int>(i), &entry);
    }
    EXPECT_EQ(CE_None, GDALSetRasterColorTable(GDALGetRasterBand(dataset, 1), table));
    GDALDestroyColorTable(table);
    GDALClose(dataset);
}

inline ComPtr<IRasterColormap> MakeColormap(const std::vector<std::uint32_t>& colours)
{
    auto colormap = Create<IRasterColormap>(CLSID_RasterColormap);
    Variant array;
    VariantFromVector(std::vector<LONG>(colours.begin(), colours.end()), VT_I4, &array);
    EXPECT_EQ(S_OK, colormap->put_Colors(array));
    return colormap;
}

inline std::vector<std::uint32_t> ColoursOf(IRasterColormap* colormap)
{
    Variant colours;
    EXPECT_EQ(S_OK, colormap->get_Colors(&colours));
    const auto values = VectorFromVariant<LONG>(colours, {VT_I4});
    return {values.begin(), values.end()};
}

// Every plane of the full raster of function bound to arguments in a function raster dataset.
inline std::vector<Plane> ReadFunction(REFCLSID function, IUnknown* arguments, LONG blockSize = 16)
{
    auto dataset = BindDataset(Create<IRasterFunction>(function).Get(), arguments);
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    return raster ? ReadRaster(raster.Get(), blockSize) : std::vector<Plane>{};
}

// A function raster dataset initialised with function (made by class identifier) and arguments.
inline ComPtr<IFunctionRasterDataset2> Bound(REFCLSID function, IUnknown* arguments, HRESULT expected = S_OK)
{
    return BindDataset(Create<IRasterFunction>(function).Get(), arguments, expected);
}

}  // namespace colour_test
