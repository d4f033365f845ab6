// The slope function: per cell of an elevation raster (DEM), the steepness of the surface from
// its 3 x 3 Horn gradients (TerrainNeighbourhood.h), in degrees, in percent rise, or in degrees
// with the z-factor grown by a pixel-size term (toviSlopeType). Only band 0 is computed; the
// output keeps the DEM's description (band count, pixel type, grid), with statistics 0 to 90
// for degrees and none otherwise. A DEM whose spatial reference is a Mercator projection has
// every row's gradients scaled by the projection's scale factor at that row.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4
// on); the arguments persist through their base alone.
#pragma once

#include "functions/terrain/TerrainArguments.h"
#include "functions/terrain/TerrainFunction.h"
#include "runtime/ClassIds.h"

class SlopeFunction final : public TerrainFunction<SlopeFunction, FunctionAnswers<>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit SlopeFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(SlopeFunction)

    // E_INVALIDARG for arguments without ISlopeFunctionArguments, a DEM that opens as no raster
    // or has a cell size that is not positive; E_POINTER for arguments without
    // ISlopeScalingArguments; the helper's failure else.
    HRESULT BindOwn(IUnknown* arguments);
    // Band 0 of block, every other band marked invalid; S_FALSE for a block whose band count is
    // not the DEM's; E_NOTIMPL for a signed 8-bit, complex or sub-byte output or a signed 8-bit
    // or complex DEM.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    terrain::ScalingParameters m_scaling;
    bool m_mercator = false;
};

class SlopeFunctionArguments;
using SlopeFunctionArgumentsBase =
    ScalingTableArguments<SlopeFunctionArguments, ArgumentsAnswers<ISlopeFunctionArguments, ISlopeScalingArguments>,
                          ISlopeFunctionArguments>;

#define TOVI_SLOPE_ARGUMENT_ROWS(X)                             \
    X(c_dem, ObjectSetter, DEM, IUnknown, terrain::c_dem)       \
    X(c_raster, Own, , , terrain::c_raster)           \
    X(c_zFactor, Number, ZFactor, double, terrain::c_zFactor)   \
    X(c_psPower, Own, , , terrain::c_psPower)                   \
    X(c_psFactor, Own, , , terrain::c_psFactor)                 \
    X(c_removeEdgeEffect, Own, , , terrain::c_removeEdgeEffect) \
    X(c_slopeType, Own, , , terrain::c_slopeType)

class SlopeFunctionArguments final : public SlopeFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_SlopeFunction;
    TOVI_ARGUMENT_TABLE(TOVI_SLOPE_ARGUMENT_ROWS)
    // The rows list the scaling settings in the order of their JSON members; variables are looked
    // up in this one.
    static constexpr ArgumentRow c_resolveOrder[] = {
        c_dem, c_zFactor, c_psFactor, c_psPower, c_slopeType, c_removeEdgeEffect};

    explicit SlopeFunctionArguments(IUnknown* outer) : SlopeFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(SlopeFunctionArguments)

    HRESULT get_DEM(IUnknown** dem) override { return GetElevation(dem); }
};
