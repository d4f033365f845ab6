// The items of a mosaic function: how a catalog row names its raster dataset, how one row
// becomes the raster the mosaic reads (kept in a small cache per object ID, valid for one band
// list), and the log line of an item that cannot be opened. The mosaic function owns one and keeps
// its settings current; the settings it reads are gathered in MosaicItemSettings.
//
// An item function (of template type 0 or 1) is applied to each item on reads: a copy of it over a
// copy of the item arguments resolved against the row (ItemTemplates.h), or over the item's
// dataset name; such items are not cached.
//
// Seamlines: under the seamline method an item is clipped to its row of the seamline table
// ("RasterID" = the item's object id), or to its own footprint when it has none. With the blend
// operator each item tells the operator its blend width in pixels and its blend type: its own
// footprint blends with type 2 over half the function's width; a seamline row may give its own
// "BlendWidth" (pixels, or map units when "BlendWidthUnits" is 2) and "BlendType" (1 buffers the
// seamline by half the width, 2 not at, others by the whole width; the buffer stays inside the
// item's footprint). A width below one pixel turns the blend into operator 2 for the read.
//
// Colour correction: with ApplyColorCorrection, items of "Category" 1 are read through the
// dodging function, whose correction is a gain and an offset per item taken from the arguments'
// "DodgingTable" (rows of "RasterID", "Gain", "Offset"); a NULL category is no category. A
// dodging table with a "SubsetIndex" field makes every item uncached.
//
// A read in image space (an output spatial reference that answers IImageCoordinateSystem) takes
// each item through the image coordinate system helper when the helper's system is the output's,
// and caches nothing.
//
// A row names its raster as a raster catalog's item, by the item URI persisted in its "URI" blob
// (which shadows "Path", also where it names nothing), or by the path text of its "Path".
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/gdb.h"
#include "interfaces/mosaic.h"
#include "interfaces/stretch.h"
#include "interfaces/values.h"
#include "platform/framework/ServerLogger.h"
#include "platform/win/ComPtr.h"

#include <string>

// Whether the background raster has pixels left to fill in the working block of a read: there
// is one and the block still holds an invalid pixel. The read then takes it as its last item,
// first value winning, once.
bool BackgroundFills(IRaster* background, IPixelBlock3* working);

struct MosaicItemSettings {
    ComPtr<ITable> catalog;
    ComPtr<ISpatialFilter> spatialFilter;
    std::wstring oidFieldName, rasterFieldName, shapeFieldName;
    LONG shapeFieldIndex = -1, categoryFieldIndex = -1, uriFieldIndex = -1, pathFieldIndex = -1;
    ComPtr<IRasterFunction> itemFunction;
    ComPtr<IRasterFunctionArguments> itemFunctionArguments;
    bool clipToFootprint = false;
    // The operator code in force for the read; GetRaster lowers a blend (6) to 2 when an item's
    // blend width is below one pixel, and the read goes on with the code it finds here.
    LONG effectiveOperatorType = MT_FIRST;
    LONG bandCount = 0;  // of the mosaic's output: 0 undecided, 3 makes single-band items RGB
    // The seamline and dodging tables and "SigmoidID" come from the arguments.
    ComPtr<IMosaicFunctionArguments2> arguments;
    // Told of the seamline table's row and cursor events once that table is open (the mosaic
    // function, which then empties the cache); not held.
    IUnknown* eventSink = nullptr;
    LONG mosaicMethod = toviMosaicNone;
    // The blend operator object, told each item's blend width and type.
    ComPtr<IMosaicOperator> mosaicOperator;
    LONG blendingWidthUnits = toviBlendWidthPixels;
    double blendingWidth2 = 10.0;
    bool applyColorCorrection = false;
    bool showProgress = false;
};

class MosaicItems {
public:
    explicit MosaicItems(MosaicItemSettings& settings);
    ~MosaicItems();
    MosaicItems(const MosaicItems&) = delete;
    MosaicItems& operator=(const MosaicItems&) = delete;

    // The dataset name of a row: the raster catalog item's own, else of its "URI" or "Path", its
    // workspace being the folder's (workspace names memoized by folder). E_FAIL when the row
    // yields no path; the workspace factory's failure when the folder does not open.
    HRESULT GetRasterDatasetName(IRow* row, IName** name);
    // The raster dataset of the first row of the where clause (a raster catalog's row).
    HRESULT GetRasterDataset(const wchar_t* where, IRasterDataset** dataset);
    // Empties the item cache when the band list differs from the one it was filled for.
    HRESULT ValidateCache(ILongArray* bandIds);
    HRESULT EmptyCache();
    // Tells the item cache that a read comes to its items (once per read that searches the
    // catalog); the cache keeps nothing per read, so its answer is no concern of the read.
    void EndRead();
    // Logs that the item cannot be opened (level 2) and answers the chained 0x80041033.
    HRESULT CannotOpenRasterItem(LONG oid);

    // The raster of the row with bandCount bands of bandIds (or the first ones; all of them for
    // no list and a count below 1). cellsize > 0 is a read: clipped to the footprint when the
    // settings say so and cached; 0 a plain open; below 0 a plain open clipped when they say so.
    // Single-band colormapped items become RGB unless cellsize is below 0. The helper (NULL for
    // none: the opens that are no read's) is told the pair of spatial references the item is read
    // between. E_UNEXPECTED when no raster comes out; CannotOpenRasterItem's answer for an item
    // that does not open.
    HRESULT GetRaster(IRow* row, LONG bandCount, ILongArray* bandIds, double cellsize, ISpatialReference* output,
                      IGeoTransformationHelper* helper, IRaster** raster);
    // The raster of the first row of the where clause, opened with cell size -1. E_FAIL when no
    // row comes back.
    HRESULT GetRaster(const wchar_t* where, IRaster** raster);

    // The raster of bandCount bands of bandIds (or the first ones; the whole dataset for no list
    // and a count below 1 or equal to its own), past-the-end bands replaced by the last.
    static ComPtr<IRaster> RasterOf(IRasterDataset2* dataset, LONG bandCount, ILongArray* bandIds);

    // The clip geometry of the item last produced (NULL when it had none).
    IGeometry* ItemFootprint() const { return m_itemFootprint.Get(); }

    // The first seamline row of the item (none: S_FALSE and NULL). E_FAIL without a seamline
    // table; the table is opened from the arguments on first use.
    HRESULT GetSeamlineRow(LONG oid, IRow** row);
    // The event sink of the settings is told of the open seamline table's edits (again); nothing
    // while no seamline table is open.
    void ConnectSeamlineEvents();
    void DisconnectSeamlineEvents();
    // dataset read through the dodging function with the item's correction. E_FAIL without a
    // dodging table or colour correction; the correction's set-up failure; the dataset's.
    HRESULT ApplyColorCorrection(LONG oid, IRasterDataset* dataset, IRasterDataset** corrected);
    // The next corrected item sets up a new correction, from the dodging table as it is then.
    void ReleaseColorCorrection() { m_colorCorrection.Reset(); }

private:
    // The blend of one item: width in pixels, type, width units, and the width in map units that
    // a seamline row gave (0 otherwise).
    struct Blend {
        LONG width = 0;
        LONG type = 1;
        LONG units = toviBlendWidthPixels;
        double mapWidth = 0.0;
    };

    bool Cacheable(ISpatialReference* output) const;
    ComPtr<IRasterDataset2> IntoImageSpace(LONG oid, IName* name, IRasterDataset2* dataset, ISpatialReference* output,
                                           ComPtr<IImageCoordinateSystemHelper>* kept);
    HRESULT FromCache(LONG oid, double cellsize, ISpatialReference* output, IGeoTransformationHelper* helper,
                      IRaster** raster);
    void Store(LONG oid, IRaster* raster, const Blend& blend);
    // The item's footprint row's shape, buffered by the blend of a seamline row, as the clip of
    // dataset; the dataset as it is for a row without shape.
    ComPtr<IRasterDataset2> ClipToFootprint(IRasterDataset2* dataset, IRow* row, IRow* footprintRow, double cellsize,
                                            ISpatialReference* reference, Blend& blend);
    ComPtr<IGeometry> SeamlineBlend(IRow* seamline, IRow* row, IGeometry* shape, double cellsize,
                                    ISpatialReference* reference, Blend& blend);
    void TellBlend(const Blend& blend);
    bool CorrectsColour(IRow* row) const;
    ComPtr<IRasterDataset2> Corrected(LONG oid, IRasterDataset2* dataset);
    HRESULT OpenSideTable(HRESULT (IMosaicFunctionArguments::*get)(IUnknown**), ComPtr<ITable>* table);

    std::wstring ItemPath(IRow* row);
    static std::wstring PathOfURI(const VARIANT& value);
    HRESULT WorkspaceNameOf(const std::wstring& path, ComPtr<IWorkspaceName>* workspaceName);
    HRESULT FirstRow(const wchar_t* where, bool withItemFields, ComPtr<IRow>* row);
    ComPtr<IRasterDataset2> OpenItem(IRow* row, IName* name, double cellsize);
    static ComPtr<IRasterDataset2> OpenPlainly(IName* name, bool quick);

    MosaicItemSettings& m_settings;
    ComPtr<ICache> m_itemCache;
    ComPtr<ILongArray> m_itemCacheBandIDs;
    ComPtr<IObjectMemoizer> m_memoizer;
    ComPtr<IGeometry> m_itemFootprint;
    ServerLogger m_logger;
    ComPtr<ITable> m_seamlineTable;
    LONG m_seamlineShapeField = -1;
    LONG m_blendWidthFieldIndex = -1, m_blendTypeFieldIndex = -1, m_blendWidthUnitsFieldIndex = -1;
    ComPtr<IConnectionHelper> m_seamlineClassEvents, m_seamlineCursorEvents;
    ComPtr<ITable> m_dodgingTable;
    ComPtr<IRasterColorCorrection2> m_colorCorrection;
};
