// Reading a band's data onto a raster's frame: the plan that maps the frame's cells onto the
// data's grid (straight cell-for-cell when the frame lies on the grid, else separable or, for a
// frame in another spatial reference, per cell), and the kernels that fill a block's planes by
// nearest neighbour, bilinear or cubic sampling. Cells whose centre falls outside the data, NoData
// cells and cells whose samples are all invalid come out invalid, holding the fill value.
#pragma once

#include "interfaces/dataset.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterGrid.h"
#include "platform/win/ComPtr.h"

#include <memory>
#include <optional>
#include <span>
#include <vector>

class OGRCoordinateTransformation;

// The data of one band as the reader fetches it.
class BandData {
public:
    virtual rstPixelType PixelType() const = 0;
    // The band's NoData value, when it has one.
    virtual std::optional<double> NoData() const = 0;
    // The values of window (on the grid) in the band's own pixel type; rows lineBytes apart.
    virtual HRESULT ReadValues(const GridWindow& window, void* values, size_t lineBytes) = 0;
    // Whether the data keep validity beside NoData (a mask band).
    virtual bool HasMask() const = 0;
    // That validity: one byte per cell, 0 invalid, non-zero valid, rows lineBytes apart.
    virtual HRESULT ReadMask(const GridWindow& window, BYTE* valid, size_t lineBytes) = 0;
    // The stored values of window when they lie in memory in the band's own pixel type as one
    // run, rows side by side, and stay unchanged while *owner lives; NULL (and no owner) when
    // the band keeps no such run.
    virtual const void* StoredRun(const GridWindow& window, IUnknown** owner);

protected:
    ~BandData() = default;
};

// One plane of a block to fill from a band.
struct PlaneTarget {
    BandData* band = nullptr;
    void* pixels = nullptr;  // the block's plane, row-major, block width x height
    rstPixelType pixelType = PT_UNKNOWN;
    BYTE* mask = nullptr;  // the block's plane mask
    // The raster's NoData of this band: cells holding it are invalid too, and invalid cells
    // receive it (0 without one).
    std::optional<double> noData;
    // Whether the band's own NoData makes cells invalid: not once the raster was given no NoData,
    // which reads those cells as values.
    bool ownNoData = true;
    // The block, when it takes stored values in place of a copy (ISharedPixelBlock), and the
    // plane's index in it.
    ISharedPixelBlock* sharing = nullptr;
    LONG plane = 0;
    // While pixels is NULL, the block to ask for the plane's pixels (writable) once the read
    // needs them: a plane that ends up standing on shared values never makes storage of its own.
    IPixelBlockImpl* writable = nullptr;
};

// The coordinate transformation that takes a frame's cell centres into the data's spatial
// reference, kept from one read to the next: making one looks the operation up in PROJ's
// database, which costs more than transforming the cells of a block. One reader at a time.
class FrameProjection {
public:
    FrameProjection();
    ~FrameProjection();
    FrameProjection(const FrameProjection&) = delete;
    FrameProjection& operator=(const FrameProjection&) = delete;

    // The transformation from from's coordinates into to's, made when the pair differs from the
    // last one asked for; NULL when either has no definition or PROJ knows no way between them.
    OGRCoordinateTransformation* Between(ISpatialReference* from, ISpatialReference* to);

private:
    // Held, so that neither address can be taken by another system while it keys the cache.
    ComPtr<ISpatialReference> m_from;
    ComPtr<ISpatialReference> m_to;
    std::unique_ptr<OGRCoordinateTransformation> m_transformation;
};

// A block of the frame to read: the cells (column, row) .. (column + width - 1, row + height - 1).
struct FrameRequest {
    const DataGrid& grid;
    const DataGrid& frame;
    rstResamplingTypes method = RSP_NearestNeighbor;
    LONG column = 0;
    LONG row = 0;
    LONG width = 0;
    LONG height = 0;
    // Takes the frame's coordinates back into the grid's (reverse direction) in place of a
    // projection between spatial references; NULL when there is none.
    IGeodataXform* xform = nullptr;
    // Where the transformation between spatial references is kept between reads; NULL makes one
    // for this read.
    FrameProjection* projection = nullptr;
};

// Fills each plane from its band. TOVI_E_FRAME_UNSUPPORTED when the frame's spatial reference
// cannot be transformed into the data's, or the block reaches more source cells than the
// reader will hold; E_NOTIMPL for a conversion between complex and real types.
HRESULT ReadOntoFrame(const FrameRequest& request, std::span<PlaneTarget> planes);

// The NoData values that make cells of a band invalid: the band's own, unless the raster reading
// it dropped it, and the raster's.
struct CellNoData {
    std::optional<double> own;
    std::optional<double> raster;
};

// One row of values of band (count cells) as validity bytes (0 or 0xFF), by NoData matches only.
void RowValidity(BandData& band, const CellNoData& noData, const void* values, size_t count, BYTE* valid);
// Validity (0 or 0xFF per cell) of values fetched from window of band (rows stride cells apart):
// invalid where the band's mask says so, or the value is one of noData. S_FALSE, with valid
// left as it was, when no rule can make a cell invalid: every cell is valid, and the direct read
// path saves filling the vector.
HRESULT ComputeCellValidity(BandData& band, const CellNoData& noData, const GridWindow& window,
                            const void* values, size_t stride, std::vector<BYTE>* valid);

// True when reading grid onto frame moves coordinates between spatial references (both are
// known and differ).
bool NeedsProjection(ISpatialReference* from, ISpatialReference* to);

// Marks the cells [start, start + count) of a mask valid or invalid.
void SetMaskRange(BYTE* mask, size_t start, size_t count, bool valid);
// Whether every cell of [start, start + count) of a mask is valid (whole bytes at a time).
bool MaskRangeAllValid(const BYTE* mask, size_t start, size_t count);
// The cells [start, start + count) of a mask, a byte each in cells: 0xFF valid, 0 invalid.
void UnpackMaskRange(const BYTE* mask, size_t start, size_t count, BYTE* cells);
// The inverse: the cells [start, start + count) of a mask set from a byte each (0 invalid, any
// other value valid); the mask's other cells keep their bits.
void PackMaskRange(const BYTE* cells, size_t start, size_t count, BYTE* mask);
