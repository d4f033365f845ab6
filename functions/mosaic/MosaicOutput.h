// The output description of a mosaic function: the raster info it hands out and keeps in its
// stream, and the values taken from it and settled by Init (spatial reference, extent, cell
// size, band count, pixel type, NoData).
#pragma once

#include "interfaces/geometry.h"
#include "interfaces/function.h"
#include "platform/framework/Variant.h"
#include "platform/win/ComPtr.h"

struct MosaicOutput {
    ComPtr<IRasterInfo> info;
    ComPtr<ISpatialReference> spatialReference;
    ComPtr<IEnvelope> extent;
    double cellsizeX = 0.0;
    double cellsizeY = 0.0;
    LONG bandCount = 0;
    // -1 while undecided.
    LONG pixelType = -1;
    Variant noData;

    // A pixel type, a positive cell size, a spatial reference and an extent that is not empty.
    bool Valid() const;
    // Whether nothing is left for a sample item to decide: spatial reference, cell size, band
    // count and pixel type.
    bool Decided() const;
    // The spatial reference of the info's transformation (NULL without one) and the rest of its
    // description.
    void ReadInfo();
    // The settled description back into the info, with resampling and band selection on.
    void WriteInfo();
    // Pixel type and NoData as the info has them now.
    void Synchronize();
    // Makes the extent a whole number of cells from its upper-left corner (snapped first to the
    // reference's grid when the output aligns to the item grid), the cell size doubled until
    // the counts fit 32 bits, and drops the cells past the horizon. S_OK without an extent or
    // cell size; E_FAIL for an extent narrower or shorter than one cell, or one that is not
    // finite.
    HRESULT AdjustColsAndRows(IEnvelope* reference, bool alignToItemGrid);
};

// Whether there is no envelope or it says it is empty.
bool IsEmptyExtent(IEnvelope* extent);
// The horizon of the extent's own spatial reference; NULL when none is known.
ComPtr<IEnvelope> HorizonOf(IEnvelope* extent);
