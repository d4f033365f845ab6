// The aspect function: per cell of an elevation raster (DEM), the compass direction in which the
// surface falls most steeply, in degrees clockwise from north (0 up to below 360), from its
// 3 x 3 Horn gradients (TerrainNeighbourhood.h); -1 where the surface is flat (0 in integer
// outputs, which round the direction to whole degrees). Every band of the DEM gives one aspect
// band. The function has no arguments class: Bind takes the DEM itself. The output is the DEM's
// description as signed 16-bit with statistics -1 to 360.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4
// on).
#pragma once

#include "functions/terrain/TerrainFunction.h"
#include "runtime/ClassIds.h"

class AspectFunction final : public TerrainFunction<AspectFunction, FunctionAnswers<>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit AspectFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(AspectFunction)

    // E_INVALIDARG for a DEM that opens as no raster or has a cell size that is not positive; the
    // helper's failure else.
    HRESULT BindOwn(IUnknown* dem);
    // Every band of block; S_FALSE for a block whose band count is not the DEM's; E_NOTIMPL for a
    // signed 8-bit, complex or sub-byte output or a signed 8-bit or complex DEM.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
};
