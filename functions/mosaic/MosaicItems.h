// The items of a mosaic function: how a catalog row names its raster dataset, how one row
// becomes the raster the mosaic reads (kept in a small cache per object ID, valid for one band
// list), and the log line of an item that cannot be opened. The mosaic function owns one and keeps
// its settings current; the settings it reads are gathered in MosaicItemSettings.
//
// An item function (of template type 0 or 1) is applied to each item on reads: a copy of it over a
// copy of the item arguments resolved against the row (ItemTemplates.h), or over the item's
// dataset name; such items are not cached. Left out for now: grouping templates, the seamline clip
// and blend widths, colour correction by the dodging table and the image-space path. A "URI" field
// yields no path.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/gdb.h"
#include "interfaces/mosaic.h"
#include "interfaces/values.h"
#include "platform/framework/ServerLogger.h"
#include "platform/win/ComPtr.h"

#include <string>

struct MosaicItemSettings {
    ComPtr<ITable> catalog;
    ComPtr<ISpatialFilter> spatialFilter;
    std::wstring oidFieldName, rasterFieldName, shapeFieldName;
    LONG shapeFieldIndex = -1, categoryFieldIndex = -1, uriFieldIndex = -1, pathFieldIndex = -1;
    ComPtr<IRasterFunction> itemFunction;
    ComPtr<IRasterFunctionArguments> itemFunctionArguments;
    bool clipToFootprint = false;
    LONG effectiveOperatorType = MT_FIRST;
    LONG bandCount = 0;  // of the mosaic's output: 0 undecided, 3 makes single-band items RGB
};

class MosaicItems {
public:
    explicit MosaicItems(MosaicItemSettings& settings);

    // The dataset name of a row: the raster catalog item's own, else of its "Path" text, its
    // workspace being the folder's (workspace names memoized by folder). E_FAIL when the row
    // yields no path; the workspace factory's failure when the folder does not open.
    HRESULT GetRasterDatasetName(IRow* row, IName** name);
    // The raster dataset of the first row of the where clause (a raster catalog's row).
    HRESULT GetRasterDataset(const wchar_t* where, IRasterDataset** dataset);
    // Empties the item cache when the band list differs from the one it was filled for.
    HRESULT ValidateCache(ILongArray* bandIds);
    HRESULT EmptyCache();
    // Logs that the item cannot be opened (level 2) and answers the chained 0x80041033.
    HRESULT CannotOpenRasterItem(LONG oid);

    // The raster of the row with bandCount bands of bandIds (or the first ones; all of them for
    // no list and a count below 1). cellsize > 0 is a read: clipped to the footprint when the
    // settings say so and cached; 0 a plain open; below 0 a plain open clipped when they say so.
    // Single-band colormapped items become RGB unless cellsize is below 0. E_UNEXPECTED when no
    // raster comes out; CannotOpenRasterItem's answer for an item that does not open.
    HRESULT GetRaster(IRow* row, LONG bandCount, ILongArray* bandIds, double cellsize, ISpatialReference* output,
                      IRaster** raster);
    // The raster of the first row of the where clause, opened with cell size -1. E_FAIL when no
    // row comes back.
    HRESULT GetRaster(const wchar_t* where, IRaster** raster);

    // The raster of bandCount bands of bandIds (or the first ones; the whole dataset for no list
    // and a count below 1 or equal to its own), past-the-end bands replaced by the last.
    static ComPtr<IRaster> RasterOf(IRasterDataset2* dataset, LONG bandCount, ILongArray* bandIds);

    // The clip geometry of the item last produced (NULL when it had none).
    IGeometry* ItemFootprint() const { return m_itemFootprint.Get(); }

private:
    HRESULT FirstRow(const wchar_t* where, bool withItemFields, ComPtr<IRow>* row);
    ComPtr<IRasterDataset2> OpenItem(IRow* row, IName* name, double cellsize);
    ComPtr<IRasterDataset2> Clipped(IRasterDataset2* dataset, IRow* row, ISpatialReference* output,
                                    ISpatialReference* itemReference);

    MosaicItemSettings& m_settings;
    ComPtr<ICache> m_cache;
    ComPtr<ILongArray> m_cacheBandIds;
    ComPtr<IObjectMemoizer> m_workspaces;
    ComPtr<IGeometry> m_itemFootprint;
    ServerLogger m_logger;
};
