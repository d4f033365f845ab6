// The items of one mosaic read, in the order they are combined, and what they leave to fill.
// The items are the catalog rows of the read's window, each opened by the mosaic, or, with a
// grouping item template, one raster per group. Under operator 1 an item may only fill holes: the
// box of the holes narrows every further item, or, when footprints hold no NoData and clip their
// items, the window less the footprints read so far, so that rows whose footprints add too
// little are not even opened.
#pragma once

#include "functions/mosaic/BoundingBoxAroundHoles.h"
#include "interfaces/gdb.h"
#include "interfaces/geometry.h"
#include "interfaces/mosaic.h"
#include "interfaces/raster.h"
#include "interfaces/system.h"
#include "platform/win/ComPtr.h"

#include <functional>

// What one read asks for, in the output spatial reference.
struct MosaicReadRequest {
    rstPixelType type = PT_UNKNOWN;
    ComPtr<ISpatialReference> reference;
    double cellX = 0.0, cellY = 0.0;
    // The cell size in the catalog's spatial reference.
    double queryX = 0.0, queryY = 0.0;
    rstResamplingTypes method = RSP_NearestNeighbor;
    LONG hint = 0;
    LONG bandCount = 0;
    ComPtr<ILongArray> bandIds;
    // The block, then the window of it inside the mosaic.
    WKSEnvelope block{};
    // Told the pair of spatial references each item of the read is taken between.
    ComPtr<IGeoTransformationHelper> transformationHelper;
};

// One item of a read: its raster, the part of the window its footprint covers (NULL: judge by
// the raster's extent) and the clip it was opened with (NULL for none; a group's raster has none
// of its own).
struct MosaicReadItem {
    ComPtr<IRaster> raster;
    ComPtr<IGeometry> covered;
    ComPtr<IGeometry> clip;
    // Whether the item is a catalog row's (a group's raster and the background are not).
    bool fromRow = false;
};

// A copy of a geometry in another spatial reference (as it is for NULL).
ComPtr<IGeometry> ProjectedCopy(IUnknown* geometry, ISpatialReference* reference);

class MosaicItemSource {
public:
    // Opens the raster (and clip) of a catalog row into the item: anything but S_OK leaves the
    // row out.
    using Opener = std::function<HRESULT(IRow* row, MosaicReadItem* item)>;

    // window: the read's window as a polygon. An item must give at least minimumPixels pixels of
    // it to be opened once footprints are cut from it.
    MosaicItemSource(const MosaicReadRequest& request, IGeometry* window, LONG minimumPixels);
    MosaicItemSource(const MosaicItemSource&) = delete;
    MosaicItemSource& operator=(const MosaicItemSource&) = delete;

    // The rows of a search, their shapes in field shapeField.
    void TakeRows(ICursor* rows, LONG shapeField, Opener open);
    // The rasters of an IArray, one per group.
    void TakeGroups(IArray* rasters);
    // Starts the tracking of what is left to fill in the working block of columns x rows;
    // cutFootprints: by the footprints read so far rather than by the box of the holes.
    HRESULT Track(IPixelBlock3* working, LONG columns, LONG rows, bool cutFootprints);

    // S_OK and the next item; S_FALSE when none is left.
    HRESULT Next(MosaicReadItem* item);
    // The part of the block the next item is read in: the box of the holes left, or the whole
    // block before there is one and when wholeBlock.
    WKSEnvelope Box(bool wholeBlock) const;
    // Records what an item combined under operator 1 filled: whether holes are left for a further
    // item to fill.
    bool HolesLeftAfter(const MosaicReadItem& item, IPixelBlock3* working);

private:
    HRESULT NextRow(MosaicReadItem* item);
    HRESULT NextGroup(MosaicReadItem* item);
    // The part of the window a row's footprint covers, in the read's spatial reference; NULL when
    // it covers less than the pixels an item must give. Rows without a shape are not judged
    // (*judged false).
    ComPtr<IGeometry> CoveredPart(IRow* row, bool* judged) const;
    // Whether a part of the window holds at least the pixels an item must give.
    bool GivesPixels(IGeometry* part) const;

    const MosaicReadRequest& m_request;
    ComPtr<IGeometry> m_window;
    LONG m_minimumPixels;
    ComPtr<ICursor> m_rows;
    LONG m_shapeField = -1;
    Opener m_open;
    ComPtr<IArray> m_groups;
    LONG m_groupCount = 0;
    LONG m_group = 0;
    BoundingBoxAroundHoles m_holes{true};
    LONG m_columns = 0, m_rowCount = 0;
    bool m_cutFootprints = false;
    LONG m_cuts = 0;
    LONG m_left = 0, m_right = 0, m_top = 0, m_bottom = 0;
};
