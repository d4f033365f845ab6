// The hillshade function: per cell of an elevation raster (DEM), how strongly a light source at
// an azimuth (degrees clockwise from north) and an altitude (degrees above the horizon) lights
// the surface, 255 times the cosine between the light and the surface normal (0 where the
// surface turns away), from the 3 x 3 Horn gradients of TerrainNeighbourhood.h. Only band 0 is
// computed. The output is the DEM's description as unsigned 8-bit without colormap, statistics
// or histograms, and reports the key property DataType "Processed".
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4
// on); the arguments persist through their base alone.
#pragma once

#include "functions/terrain/TerrainArguments.h"
#include "functions/terrain/TerrainFunction.h"
#include "runtime/ClassIds.h"

class HillshadeFunction final : public TerrainFunction<HillshadeFunction, FunctionAnswers<>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};
    static constexpr const wchar_t* c_xmlType = c_xml_type_HillshadeFunction;

    explicit HillshadeFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(HillshadeFunction)

    // E_INVALIDARG for arguments without IHillshadeFunctionArguments, a DEM that opens as no
    // raster or has a cell size that is not positive; E_POINTER for arguments without
    // ISlopeScalingArguments; the helper's failure else.
    HRESULT BindOwn(IUnknown* arguments);
    // Band 0 of block, every other band marked invalid; S_FALSE for a block whose band count is
    // not the DEM's; E_NOTIMPL for a signed 8-bit, complex or sub-byte output or a signed 8-bit
    // or complex DEM.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    terrain::ScalingParameters m_scaling;
    double m_azimuth = 315.0;
    double m_altitude = 45.0;
};

class HillshadeFunctionArguments;
using HillshadeFunctionArgumentsBase =
    ScalingTableArguments<HillshadeFunctionArguments,
                          ArgumentsAnswers<IHillshadeFunctionArguments, ISlopeScalingArguments>,
                          IHillshadeFunctionArguments>;

class HillshadeFunctionArguments final : public HillshadeFunctionArgumentsBase {
public:
    static constexpr const wchar_t* c_xmlType = c_xml_type_HillshadeFunctionArguments;
    static constexpr const CLSID& c_function = CLSID_HillshadeFunction;
    // "DEM" (a JSON array reads as rasters, a JSON form without it is not read; "Raster" where it
    // holds none), "ZFactor", "Azimuth", "Altitude" and the scaling settings.
    static std::span<const ArgumentRow> Rows();

    explicit HillshadeFunctionArguments(IUnknown* outer) : HillshadeFunctionArgumentsBase(outer, toviGravonVersion4)
    {
    }
    TOVI_CLASS_IDENTITY(HillshadeFunctionArguments)

    HRESULT get_DEM(IUnknown** dem) override { return GetElevation(dem); }
    HRESULT putref_DEM(IUnknown* dem) override { return PutObject(terrain::c_dem, dem); }
    HRESULT get_Azimuth(double* azimuth) override { return GetNumber(terrain::c_azimuth, azimuth); }
    HRESULT put_Azimuth(double azimuth) override { return PutNumber(terrain::c_azimuth, azimuth); }
    HRESULT get_Altitude(double* altitude) override { return GetNumber(terrain::c_altitude, altitude); }
    HRESULT put_Altitude(double altitude) override { return PutNumber(terrain::c_altitude, altitude); }
    HRESULT get_ZFactor(double* zFactor) override { return GetNumber(terrain::c_zFactor, zFactor); }
    HRESULT put_ZFactor(double zFactor) override { return PutNumber(terrain::c_zFactor, zFactor); }
};
