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
    terrain::ScalingParameters m_scaling{.scaledCellsInMetres = true};
    double m_azimuth = 315.0;
    double m_altitude = 45.0;
};

class HillshadeFunctionArguments;
using HillshadeFunctionArgumentsBase =
    ScalingTableArguments<HillshadeFunctionArguments,
                          ArgumentsAnswers<IHillshadeFunctionArguments, ISlopeScalingArguments>,
                          IHillshadeFunctionArguments>;

#define TOVI_HILLSHADE_ARGUMENT_ROWS(X)                          \
    X(c_dem, ObjectSetter, DEM, IUnknown, terrain::c_dem)        \
    X(c_raster, Own, , , terrain::c_raster)            \
    X(c_zFactor, Number, ZFactor, double, terrain::c_zFactor)    \
    X(c_azimuth, Number, Azimuth, double, terrain::c_azimuth)    \
    X(c_altitude, Number, Altitude, double, terrain::c_altitude) \
    X(c_psPower, Own, , , terrain::c_psPower)                    \
    X(c_psFactor, Own, , , terrain::c_psFactor)                  \
    X(c_removeEdgeEffect, Own, , , terrain::c_removeEdgeEffect)  \
    X(c_slopeType, Own, , , terrain::c_slopeType)

class HillshadeFunctionArguments final : public HillshadeFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_HillshadeFunction;
    TOVI_ARGUMENT_TABLE(TOVI_HILLSHADE_ARGUMENT_ROWS)
    // The rows list the numbers in the order of their JSON members; variables are looked up in this
    // one.
    static constexpr ArgumentRow c_resolveOrder[] = {
        c_dem, c_azimuth, c_zFactor, c_altitude, c_psFactor, c_psPower, c_slopeType, c_removeEdgeEffect};

    explicit HillshadeFunctionArguments(IUnknown* outer) : HillshadeFunctionArgumentsBase(outer, toviGravonVersion4)
    {
    }
    TOVI_CLASS_IDENTITY(HillshadeFunctionArguments)

    HRESULT get_DEM(IUnknown** dem) override { return GetElevation(dem); }
};
