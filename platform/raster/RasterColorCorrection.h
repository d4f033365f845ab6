// The colour correction of a mosaic's items (CLSID_RasterColorCorrection): a gain and an offset
// per item, read once from a dodging table of "RasterID", "Gain" and "Offset" rows, applied to
// every band of every block the dodging function reads of that item. It stands in for a
// radiometric balancing of neighbouring items: the table holds the numbers such a balancing
// would compute.
#pragma once

#include "interfaces/stretch.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformObject.h"

#include <map>
#include <utility>

class RasterColorCorrection final
    : public PlatformObject<RasterColorCorrection, IRasterColorCorrection2> {
public:
    // E_PENDING before Init.
    HRESULT PrepareRaster(IUnknown* context, IRaster* raster, LONG rasterId) override;
    // E_INVALIDARG for a NULL block; E_PENDING before Init; E_NOTIMPL for a complex block.
    HRESULT CorrectBlock(IRaster* raster, LONG rasterId, IPnt* topLeft, IPixelBlock* block) override;
    HRESULT Init(ITable* dodgingTable, rstPixelType pixelType, LONG bandCount) override;
    HRESULT put_ShowProgress(VARIANT_BOOL show) override;
    HRESULT put_SigmoidID(LONG id) override;

private:
    bool m_ready = false;
    // Gain and offset by item.
    std::map<LONG, std::pair<double, double>> m_corrections;
    VARIANT_BOOL m_showProgress = VARIANT_FALSE;
    LONG m_sigmoidId = 0;
};
