// The segment-attribute engine: the segments of a block of a segmented raster, numbered, and the
// attributes that make up each segment's feature vector.
//
// A segment is a 4-connected region of valid pixels (plane 0's mask) whose values are equal in
// every plane; regions are joined by union-find in one pass over the block. Segments are numbered
// 0 .. count - 1 in the order their first pixel comes in row-major order, and GetActiveAttributes
// answers them in that order.
//
// The selection is read from a classifier definition's member "SegmentAttributes", an object of
// six boolean members and two counts:
//   "Count"           the segment's pixel count                                     (flag 0)
//   "Mean"            the mean of each band of the segmented raster                 (flag 1)
//   "Mean2"           the mean of each band of the second raster                    (flag 2)
//   "StdDev2"         the standard deviation of each band of the second raster      (flag 3)
//   "Compactness"     4 pi area / perimeter^2 of the segment                       (flag 4)
//   "Rectangularity"  area / area of the segment's bounding rectangle               (flag 5)
//   "BandCount"       the band count the means of the segmented raster expect      (count 0)
//   "BandCount2"      the band count the attributes of the second raster expect    (count 1)
// A missing flag is false and a missing count 0; the attributes stand in the feature vector in
// the order of the list, bands in their order.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/json.h"
#include "interfaces/raster.h"
#include "platform/framework/String.h"

#include <vector>

struct UsedAttributes {
    enum Flag { Count = 0, Mean = 1, Mean2 = 2, StdDev2 = 3, Compactness = 4, Rectangularity = 5, FlagCount = 6 };

    BYTE flags[FlagCount] = {};
    LONG bandCount = 0;
    LONG bandCount2 = 0;

    // E_POINTER for a NULL object; E_INVALIDARG when "SegmentAttributes" is missing, is no object,
    // holds a count outside 0..256 or selects no attribute. The selection is unchanged on failure.
    TOVI_PLATFORM_API HRESULT ReadFromJson(IJSONObject* definition);
    // The feature count: one per selected attribute, one per band for the band attributes.
    TOVI_PLATFORM_API LONG NumActiveCols() const;
};

class SegmentAttributes {
public:
    SegmentAttributes() = default;
    // An engine for the blocks of a raster tiled in squares of blockSize pixels.
    explicit SegmentAttributes(LONG blockSize, bool tiled = true) : m_blockSize(tiled ? blockSize : 0) {}

    // Makes target anew (through IPixelBlock4) as the planes of a followed by those of b, their
    // pixels and validity masks alike. E_POINTER for a NULL block, E_NOINTERFACE for a target
    // that cannot be made anew, E_INVALIDARG for a and b of different sizes or pixel types.
    TOVI_PLATFORM_API static HRESULT MergeBlocks(IPixelBlock3* a, IPixelBlock3* b, IPixelBlock3* target);

    // Numbers the segments of segmentBlock into indexBlock (one signed 32-bit plane of the same
    // size): each pixel that belongs to a segment is valid and holds its segment's number, every
    // other pixel is invalid. E_POINTER for a NULL block, E_INVALIDARG for blocks of other sizes
    // or an index block of another type.
    TOVI_PLATFORM_API HRESULT CreateIndexBlockFromSegmentBlock(IPixelBlock3* segmentBlock, IPixelBlock3* indexBlock,
                                                               LONG* count);
    // The same, leaving out (invalid, in no segment) every pixel whose inter-index (plane 0 of
    // interIndexBlock, of the same size, read as signed 32-bit) is valid and positive.
    TOVI_PLATFORM_API HRESULT CreateIntraIndexBlockFromSegmentBlock(IPixelBlock3* interIndexBlock,
                                                                    IPixelBlock3* segmentBlock,
                                                                    IPixelBlock3* indexBlock, LONG* count);
    // The attributes used selects of count segments numbered in indexBlock: segmentBlock gives the
    // bands of the segmented raster, secondBlock (NULL when used needs none) those of the second
    // raster, both of the index block's size. E_INVALIDARG for blocks of other sizes, band counts
    // below the selection's or an index outside 0 .. count - 1.
    TOVI_PLATFORM_API HRESULT Compute(IPixelBlock3* indexBlock, IPixelBlock3* segmentBlock, IPixelBlock3* secondBlock,
                                      LONG count, const UsedAttributes& used);
    // The attributes used selects of the count segments that carry an inter-index listed in
    // mapper (mapper[v]: the segment's number, negative when v is not listed), measured over the
    // window of interIndexRaster's grid: interIndexRaster, raster and raster2 (NULL when used
    // needs none) are read on that frame, and each segment is made of the window's pixels whose
    // inter-index maps to it. Inter-indices beyond mapper take part in no segment.
    TOVI_PLATFORM_API HRESULT Compute(IEnvelope* window, IRaster* interIndexRaster, IRaster* raster, IRaster* raster2,
                                      LONG count, const std::vector<LONG>& mapper, const UsedAttributes& used);
    // The feature vector of segment i (UsedAttributes::NumActiveCols values); E_INVALIDARG for
    // an i outside the computed segments.
    TOVI_PLATFORM_API HRESULT GetActiveAttributes(LONG i, std::vector<double>* values) const;

    // The inter-indices present (present[v] true) listed in increasing order, and mapper[v] their
    // position in list, -1 for the others; mapper has present's length.
    TOVI_PLATFORM_API static HRESULT SetupMapperVec(const std::vector<bool>& present, std::vector<LONG>* mapper,
                                                    std::vector<LONG>* list);
    // The origin of raster's tiling in its pixels (the tiles start at its top-left cell) and the
    // number of tile columns and rows that cover it; E_FAIL for an engine made without a block
    // size.
    TOVI_PLATFORM_API HRESULT GetTilingParams(IRaster* raster, LONG* originX, LONG* originY, LONG* columns,
                                              LONG* rows) const;

private:
    HRESULT Number(IPixelBlock3* interIndexBlock, IPixelBlock3* segmentBlock, IPixelBlock3* indexBlock, LONG* count);

    LONG m_blockSize = 0;
    LONG m_columns = 0;
    std::vector<double> m_attributes;  // m_columns per segment
};

// The inter-index raster of a segmented raster: a one-band integer GeoTIFF on the segmented
// raster's grid, beside it as "<name without extension>_interindex.tif", tiled in squares. Each
// pixel of a segment that crosses a tile's edge holds the segment's inter-index (a positive
// number, the same in every tile the segment reaches); the pixels of segments that lie inside one
// tile hold 0. Its block size is the tile side and its index count the largest inter-index plus
// one.
class InterIndexRasterHelper {
public:
    // The name of the inter-index raster of the segmented raster at path ("/" separates folders);
    // empty for an empty path.
    TOVI_PLATFORM_API static String CreateInterIndexFnFromSegmFn(const wchar_t* path);
    // The raster of the dataset at name, on its own grid; the workspace's failure when it does
    // not open.
    TOVI_PLATFORM_API static HRESULT OpenRaster(const wchar_t* name, IRaster** raster);
    // The tile side and index count of an inter-index raster (the double is always 0): E_FAIL for
    // a raster of more than one band, tiles that are not square or an index count above
    // c_maxIndexCount; reads the whole raster once.
    TOVI_PLATFORM_API static HRESULT GetInfo(IRaster* raster, LONG* blockSize, LONG* indexCount, double* unused);
    // The map extent of block placed at topLeft (pixel column and row) of raster.
    TOVI_PLATFORM_API static HRESULT ComputeBlockExtent(IPnt* topLeft, IRaster* raster, IPixelBlock* block,
                                                        double* xmin, double* xmax, double* ymin, double* ymax);

    static constexpr LONG c_maxIndexCount = 1 << 24;
};
