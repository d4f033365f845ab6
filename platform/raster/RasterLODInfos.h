// The platform's levels of detail: pyramid levels over a base cell size, level k with the base
// cell size times 2^k. Stream form: base cell size x and y (doubles), then the int32 level count
// (0 until Init).
#pragma once

#include "interfaces/raster.h"
#include "platform/framework/PersistValue.h"
#include "platform/win/PlatformObject.h"

class RasterLODInfos final : public PlatformObject<RasterLODInfos, IRasterLODInfos2, IRasterPyramidLODInfos,
                                                   PersistValue<RasterLODInfos>> {
public:
    static constexpr LONG c_maximumLevels = 32;

    const CLSID& ClassId() const { return CLSID_RasterLODInfos; }

    HRESULT get_NumLevels(LONG* count) override;
    HRESULT Snap(double cellX, double cellY, LONG* level) override;
    HRESULT GetResolution(LONG level, double* cellX, double* cellY) override;
    HRESULT Snap2(double cellX, double cellY, toviRasterResamplingHint hint, LONG* level) override;
    HRESULT Init(double cellX, double cellY, LONG levelCount) override;

    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);

private:
    static bool IsValid(double cellX, double cellY, LONG levelCount);

    double m_cellX = 0.0;
    double m_cellY = 0.0;
    LONG m_levels = 0;
};
