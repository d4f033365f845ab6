// Mosaicking: the operator objects that combine item blocks into a working block, the levels of
// detail of a mosaic, and the operator codes the block routines know.
#pragma once

#include "interfaces/com.h"
#include "interfaces/geometry.h"
#include "interfaces/raster.h"

TOVI_DECLARE_IID(IMosaicOperator, "0303EBE4-A0E1-4200-AA68-3083E34D753F")
TOVI_DECLARE_IID(IMosaicOperator3, "4AE74183-3C9D-402B-90A1-11B6528A2A0B")
TOVI_DECLARE_IID(IMosaicLODInfos, "A1C8F7BA-CAE5-4D4F-85B0-88503DB6356A")

TOVI_DECLARE_IID(IBlendMosaicker, "5C1E8F20-3A47-4B9D-8E61-2F0A9B7C4D13")

TOVI_DECLARE_CLSID(MeanMosaicker, "76030629-698D-4BC2-AF8C-08AC04BE698D")
TOVI_DECLARE_CLSID(BlendMosaicker, "8E2D4B61-7C39-4F05-A1B8-63D9E0F2A574")

// How blocks combine where an item's pixel is valid (rstMosaicOperatorType).
enum rstMosaicOperatorType : LONG {
    MT_NONE = 0,
    MT_FIRST = 1,  // only pixels still invalid in the target are filled
    MT_LAST = 2,   // the later valid value wins
    MT_MIN = 3,
    MT_MAX = 4,
    MT_MEAN = 5,   // through a mean operator object
    MT_BLEND = 6,  // through a blend operator object
    MT_SUM = 7,
    MT_CUSTOM = 64,  // a caller's operator object
};

// An operator object: set up once per read for the working block, told the band before each
// band of each item, and asked to combine one band of an item into the working block.
struct IMosaicOperator : IUnknown {
    using InterfaceBase = IUnknown;
    // The working block's band count, width and height; forgets what earlier reads combined.
    virtual HRESULT Init(LONG bandCount, LONG width, LONG height) = 0;
    virtual HRESULT put_Band(LONG band) = 0;
    // One band of a source block of sourceWidth x sourceHeight whose top-left pixel lands at
    // (column, row) of the target, both of the pixel type given; pixels and masks as the block
    // routines take them. E_INVALIDARG for a target whose size differs from Init's.
    virtual HRESULT Combine(LONG column, LONG row, LONG sourceWidth, LONG sourceHeight, LONG targetWidth,
                            LONG targetHeight, rstPixelType type, const void* sourcePixels, const BYTE* sourceMask,
                            void* targetPixels, BYTE* targetMask) = 0;
};

// Receives the two blocks before each band of each item.
struct IMosaicOperator3 : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT SetBlocks(LONG column, LONG row, IPixelBlock* source, IPixelBlock* target) = 0;
};

// The levels of detail of a mosaic (CLSID_MosaicLODInfos): per level a cell size and the value
// the catalog's level field holds for it, in the order added.
struct IMosaicLODInfos : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_NumLevels(LONG* count) = 0;
    virtual HRESULT Add(double cellsize, double level) = 0;
    // E_INVALIDARG outside 0 .. count - 1.
    virtual HRESULT Get(LONG index, double* cellsize, double* level) = 0;
    virtual HRESULT Empty() = 0;
    virtual HRESULT get_Dpi(double* dpi) = 0;
    // E_INVALIDARG for 0 or less.
    virtual HRESULT put_Dpi(double dpi) = 0;
    virtual HRESULT get_DeviceDpi(double* dpi) = 0;
    virtual HRESULT put_DeviceDpi(double dpi) = 0;
    // The level that serves a cell size, rounded as the hint prefers (0 and 2: finer, 3: coarser,
    // 1 and 4: nearer). E_FAIL when there is no level; E_INVALIDARG for a hint outside 0 .. 4.
    virtual HRESULT Snap(double cellsize, toviRasterResamplingHint hint, double* snappedCellsize,
                         double* level) = 0;
};

// The blend operator's settings for the item about to be combined: a blend width in pixels, the
// blend type (kept; the item raster decides what it means for the clip), and the item block's
// size, extent and footprint. Inside the footprint a source pixel weighs its distance to the
// footprint's edge over the blend width, at most 1; the target keeps the rest of its own value.
struct IBlendMosaicker : IUnknown {
    using InterfaceBase = IUnknown;
    // E_INVALIDARG below 0.
    virtual HRESULT put_BlendWidth(LONG width) = 0;
    virtual HRESULT put_BlendType(LONG type) = 0;
    // E_INVALIDARG for a size below 1 or a NULL extent; a NULL footprint weighs every pixel 1.
    virtual HRESULT SetItem(LONG width, LONG height, IEnvelope* extent, IGeometry* footprint) = 0;
};
