// NoData on pixel blocks: filling a block with NoData, and marking the pixels that hold it.
//
// noData is one value for every plane, or an array with one value per plane (element p, in
// storage order, for plane p); a plane beyond the array's end has no NoData. Values must convert
// to a number (E_INVALIDARG otherwise, before any plane is changed).
#pragma once

#include "interfaces/raster.h"

struct IRaster;

// Fills every plane with its NoData (saturated to the plane's type; 0 for VT_EMPTY or a plane
// without a value; the real part of a complex pixel) and marks every pixel invalid. The spare
// bits of each mask's last byte are left set, so that a scan for invalid pixels byte by byte
// finds none beyond the block. E_POINTER for a NULL block.
TOVI_PLATFORM_API HRESULT Clear(IPixelBlock3* block, const VARIANT& noData);

// Marks invalid every pixel that holds its plane's NoData; other pixels keep their validity. An
// integer plane matches only an integral NoData inside its range; a float plane matches the
// NoData rounded to float, and NaN matches NaN; complex planes compare the real part. VT_EMPTY
// marks nothing. E_POINTER for a NULL block.
TOVI_PLATFORM_API HRESULT Mask(const VARIANT& noData, IPixelBlock3* block);

// The same through a band map: only planes j < count whose entry bandMap[j] is 0 or more are
// marked, with NoData element j. E_INVALIDARG for count beyond the block's planes.
TOVI_PLATFORM_API HRESULT Mask(const VARIANT& noData, const LONG* bandMap, LONG count, IPixelBlock3* block);

// A raster function (or dataset) that can tell whether the block its last Read filled holds a
// valid pixel equal to a NoData value, so that a reader about to mark that NoData in the block
// may spare the sweep.
TOVI_DECLARE_IID(INoDataAwareRead, "EB0C6093-1295-4E98-B7A2-CC305C3F53BB")
struct INoDataAwareRead : IUnknown {
    using InterfaceBase = IUnknown;
    // S_OK when no valid pixel of the block the last Read filled equals noData, compared as Mask
    // compares it; S_FALSE when one may.
    virtual HRESULT LastReadLacks(const VARIANT& noData) = 0;
};

// The NoData of raster when no valid pixel of block, just read from raster without a conversion
// (block has the raster's pixel type and bands), can hold it: the one dataset behind the
// raster's bands vouches for its last read, and the raster has no pixel filter that could change
// values after it. S_FALSE, and noData VT_EMPTY, otherwise; E_POINTER for a NULL noData.
TOVI_PLATFORM_API HRESULT VouchedNoData(IRaster* raster, IPixelBlock* block, VARIANT* noData);

// Whether a NoData vouched for (VT_EMPTY: none) is the NoData asked about, the same double.
TOVI_PLATFORM_API bool IsVouchedNoData(const VARIANT& vouched, const VARIANT& asked);
