// What the terrain tests share: elevation rasters (DEMs) written as GeoTIFFs, the terrain
// functions bound the way a client binds them and read through the function raster dataset.
#pragma once

#include "interfaces/terrain.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <functional>
#include <string>

namespace terrain_test {

using Height = std::function<double(LONG x, LONG y)>;

struct DemLayout {
    LONG columns = 5;
    LONG rows = 5;
    double cell = 1.0;
    Height height;
    rstPixelType pixelType = PT_DOUBLE;
    LONG spatialReference = 32633;
    std::optional<double> noData;
};

inline ComPtr<IRasterDataset> WriteDem(const TestFolder& folder, const std::wstring& name, const DemLayout& dem)
{
    TiffSpec tiff{name, dem.columns, dem.rows, 1, dem.pixelType, 0.0, 0.0, dem.cell, dem.noData,
                  [&](LONG, LONG x, LONG y) { return dem.height(x, y); }};
    tiff.spatialReference = dem.spatialReference;
    WriteGeoTiff(folder, tiff);
    return OpenGeoTiff(folder, name);
}

// The first band of function bound to arguments, in pixelType (the function's own when
// PT_UNKNOWN), read through a function raster dataset in blocks of blockSize.
inline Plane ReadFunction(REFCLSID function, IUnknown* arguments, rstPixelType pixelType = PT_UNKNOWN,
                          LONG blockSize = 16)
{
    auto made = Create<IRasterFunction>(function);
    made->put_PixelType(pixelType);
    auto dataset = BindDataset(made.Get(), arguments);
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    return ReadRaster(raster.Get(), blockSize).front();
}

inline ComPtr<IUnknown> SlopeArguments(IUnknown* dem, toviSlopeType type, double zFactor = 1.0)
{
    auto arguments = Create<ISlopeFunctionArguments>(CLSID_SlopeFunctionArguments);
    arguments->putref_DEM(dem);
    arguments->put_ZFactor(zFactor);
    arguments.As<ISlopeScalingArguments>()->put_ScalingType(type);
    return arguments.As<IUnknown>();
}

inline ComPtr<IUnknown> HillshadeArguments(IUnknown* dem, double azimuth, double altitude, double zFactor = 1.0)
{
    auto arguments = Create<IHillshadeFunctionArguments>(CLSID_HillshadeFunctionArguments);
    arguments->putref_DEM(dem);
    arguments->put_Azimuth(azimuth);
    arguments->put_Altitude(altitude);
    arguments->put_ZFactor(zFactor);
    return arguments.As<IUnknown>();
}

inline ComPtr<IUnknown> CurvatureArguments(IUnknown* raster, LONG type, double zFactor = 1.0)
{
    auto arguments = Create<ICurvatureFunctionArguments>(CLSID_CurvatureFunctionArguments);
    arguments->putref_Raster(raster);
    arguments->put_Type(static_cast<toviCurvatureType>(type));
    arguments->put_ZFactor(zFactor);
    return arguments.As<IUnknown>();
}

inline ComPtr<IUnknown> SAIArguments(IUnknown* dem, double zFactor = 1.0)
{
    auto arguments = Create<ISAIFunctionArguments>(CLSID_SAIFunctionArguments);
    arguments->putref_DEM(dem);
    arguments->put_ZFactor(zFactor);
    return arguments.As<IUnknown>();
}

}  // namespace terrain_test
