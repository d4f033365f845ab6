// The mosaic function: the raster function whose output is the mosaic of the items of a catalog
// table (a feature class whose rows each describe one raster item by a raster or path field, a
// footprint shape and attributes such as pixel-size ranges, centre points, an order value).
//
// Bind attaches the catalog named by the arguments and describes the output from it: the field
// names the mosaic reads by default ("URI" or "Path" for the raster, "MinPS", "MaxPS", "LowPS"
// for the pixel sizes, "CenterX", "CenterY", "NadirX", "NadirY", "ZOrder", "SLevelPS",
// "Category"), the output spatial reference, extent (the catalog's, snapped to whole cells),
// cell size (the catalog's finest "LowPS"), pixel type and band count. While bound it listens to
// the catalog's row and cursor events and forgets its opened items when rows change.
//
// The item query for a cell size combines the definition expression, the where clause, the
// lock-raster list, the pixel-size range and the level-of-detail field; the items come in the
// order of the mosaic method (MosaicSort). Every item is opened through MosaicItems (its dataset
// name, band subset, clip, item template and cache); a grouping item template turns the items of
// a read into one raster per group first (MosaicFunctionGroups.cpp).
//
// Stream form (documents from version 4 on): the base data, int16 version (6 for document 4, 9
// for later ones; up to 10 read), the output description, then the settings (MosaicSettings). Not
// in the stream, so not restored by Load: the catalog and arguments, MaxMosaicImageCount,
// ApplyColorCorrection, the blending width and units, the cell-size tolerance, the boundary,
// the background raster, the geographic transformations, the item function and its arguments,
// the operator object (only its type code is kept).
#pragma once

#include "functions/mosaic/CellsizeLevels.h"
#include "functions/mosaic/MosaicCatalogSchema.h"
#include "functions/mosaic/MosaicItemSource.h"
#include "functions/mosaic/MosaicItems.h"
#include "functions/mosaic/MosaicOutput.h"
#include "functions/mosaic/MosaicSettings.h"
#include "functions/mosaic/MosaicSort.h"
#include "interfaces/gdb.h"
#include "interfaces/mosaic.h"
#include "model/FunctionKit.h"
#include "platform/framework/ServerLogger.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"

class ItemCollections;

class MosaicFunction final
    : public FunctionClass<MosaicFunction,
                           Answers<IRasterFunction, IMosaicFunction3, IRasterKeyProperties, IMosaicFunctionImpl,
                                   IRasterizingRasterFunction, IObjectClassEvents, IInternalCursorEvents,
                                   IPersistStream, IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                           IMosaicFunction3, IMosaicFunctionImpl, IRasterizingRasterFunction, IObjectClassEvents,
                           IInternalCursorEvents> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 6, 9};
    static constexpr short c_newestReadVersion = 10;

    explicit MosaicFunction(IUnknown* outer);
    ~MosaicFunction() override;
    TOVI_CLASS_IDENTITY(MosaicFunction)
    TOVI_CLASS_PROGID(MosaicFunction)

    // ---- IRasterFunction ------------------------------------------------------------------------
    // arguments: an IMosaicFunctionArguments2 or the catalog feature class itself.
    HRESULT BindOwn(IUnknown* arguments);
    HRESULT get_Valid(VARIANT_BOOL* valid) override;
    HRESULT Update() override;
    // NULL and S_OK before the first Bind or Load.
    HRESULT get_RasterInfo(IRasterInfo** info) override;
    // E_PENDING before Bind; E_FAIL for a read of this function that starts while one runs, or
    // for a complex pixel type. A block outside the mosaic, and every block of a mosaic without
    // an extent, is S_OK with every pixel NoData; an item that does not open is left out.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // ---- IMosaicFunction ------------------------------------------------------------------------
    HRESULT get_MaxMosaicImageCount(LONG* count) override;
    HRESULT put_MaxMosaicImageCount(LONG count) override;

    // ---- IMosaicFunction3 -----------------------------------------------------------------------
    HRESULT get_DefinitionExpression(BSTR* expression) override;
    HRESULT put_DefinitionExpression(BSTR expression) override;
    HRESULT get_DefinitionGeometry(IGeometry** geometry) override;
    HRESULT putref_DefinitionGeometry(IGeometry* geometry) override;
    HRESULT putref_DefinitionFIDs(IFIDSet* ids) override;
    HRESULT get_DefinitionFIDs(IFIDSet** ids) override;
    HRESULT get_RasterFieldName(BSTR* name) override;
    HRESULT put_RasterFieldName(BSTR name) override;
    HRESULT get_CellsizeFieldName(BSTR* name) override;
    HRESULT put_CellsizeFieldName(BSTR name) override;
    HRESULT get_MinCellsizeFieldName(BSTR* name) override;
    HRESULT put_MinCellsizeFieldName(BSTR name) override;
    HRESULT get_MaxCellsizeFieldName(BSTR* name) override;
    HRESULT put_MaxCellsizeFieldName(BSTR name) override;
    HRESULT get_LODFieldName(BSTR* name) override;
    HRESULT put_LODFieldName(BSTR name) override;
    HRESULT get_LODInfos(IMosaicLODInfos** levels) override;
    HRESULT putref_LODInfos(IMosaicLODInfos* levels) override;
    HRESULT get_MaximumVisibleCellsize(IPnt** cellsize) override;
    HRESULT put_MaximumVisibleCellsize(IPnt* cellsize) override;
    HRESULT get_DrawFootprint(VARIANT_BOOL* draw) override;
    HRESULT put_DrawFootprint(VARIANT_BOOL draw) override;
    HRESULT get_FootprintSymbol(ISymbol** symbol) override;
    HRESULT putref_FootprintSymbol(ISymbol* symbol) override;
    HRESULT get_MosaicMethod(toviMosaicMethod* method) override;
    HRESULT put_MosaicMethod(toviMosaicMethod method) override;
    HRESULT get_OrderByFieldName(BSTR* name) override;
    HRESULT put_OrderByFieldName(BSTR name) override;
    HRESULT get_OrderByBaseValue(VARIANT* value) override;
    HRESULT put_OrderByBaseValue(VARIANT value) override;
    HRESULT get_LockRasterFieldName(BSTR* name) override;
    HRESULT put_LockRasterFieldName(BSTR name) override;
    HRESULT get_LockRasterID(BSTR* ids) override;
    HRESULT put_LockRasterID(BSTR ids) override;
    HRESULT get_Viewpoint(IPoint** viewpoint) override;
    HRESULT putref_Viewpoint(IPoint* viewpoint) override;
    HRESULT get_Ascending(VARIANT_BOOL* ascending) override;
    HRESULT put_Ascending(VARIANT_BOOL ascending) override;
    HRESULT get_MosaicOperatorType(rstMosaicOperatorType* type) override;
    HRESULT put_MosaicOperatorType(rstMosaicOperatorType type) override;
    HRESULT get_MosaicOperator(IMosaicOperator** mosaicOperator) override;
    HRESULT putref_MosaicOperator(IMosaicOperator* mosaicOperator) override;
    HRESULT get_WhereClause(BSTR* clause) override;
    HRESULT put_WhereClause(BSTR clause) override;
    HRESULT putref_FIDs(IFIDSet* ids) override;
    HRESULT get_FIDs(IFIDSet** ids) override;
    HRESULT LockCellsize(double cellsize) override;
    HRESULT UnlockCellsize() override;
    HRESULT get_Catalog(ITable** catalog) override;
    HRESULT get_RasterFieldIndex(LONG* index) override;
    HRESULT get_MinCellsizeFieldIndex(LONG* index) override;
    HRESULT get_MaxCellsizeFieldIndex(LONG* index) override;
    HRESULT get_CellsizeFieldIndex(LONG* index);
    HRESULT IsVisible(double x, double y, VARIANT_BOOL* visible) override;
    HRESULT get_ClipToFootprint(VARIANT_BOOL* clip) override;
    HRESULT put_ClipToFootprint(VARIANT_BOOL clip) override;
    HRESULT get_ApplyColorCorrection(VARIANT_BOOL* apply) override;
    HRESULT put_ApplyColorCorrection(VARIANT_BOOL apply) override;
    HRESULT ConstructQueryExpression(IPoint* cellsize, BSTR* expression) override;
    HRESULT Search(IQueryFilter* filter, IPoint* cellsize, ICursor** cursor) override;
    HRESULT get_ClipToBoundary(VARIANT_BOOL* clip) override;
    HRESULT put_ClipToBoundary(VARIANT_BOOL clip) override;
    HRESULT get_BackgroundRaster(IRaster** raster) override;
    HRESULT putref_BackgroundRaster(IRaster* raster) override;
    HRESULT get_BlendingWidth(LONG* width) override;
    HRESULT put_BlendingWidth(LONG width) override;
    HRESULT get_FootprintMayContainNoData(VARIANT_BOOL* may) override;
    HRESULT put_FootprintMayContainNoData(VARIANT_BOOL may) override;
    HRESULT get_BlendingWidth2(double* width) override;
    HRESULT put_BlendingWidth2(double width) override;
    HRESULT get_BlendingWidthUnits(toviBlendWidthUnits* units) override;
    HRESULT put_BlendingWidthUnits(toviBlendWidthUnits units) override;

    // ---- IMosaicFunctionImpl --------------------------------------------------------------------
    HRESULT ConvertCellsize(ISpatialReference* from, double* x, double* y) override;
    HRESULT get_Boundary(IUnknown** boundary) override;
    // Always S_OK: a boundary without spatial reference, in an unknown coordinate system, of no
    // area or of the extent's own area is not kept. With ClipToBoundary the boundary's envelope,
    // snapped to whole cells, becomes the output extent.
    HRESULT put_Boundary(IUnknown* boundary) override;
    HRESULT get_GeographicTransformations(IGeoTransformationOperationSet** transformations) override;
    HRESULT putref_GeographicTransformations(IGeoTransformationOperationSet* transformations) override;
    HRESULT get_ShowProgress(VARIANT_BOOL* show) override;
    HRESULT put_ShowProgress(VARIANT_BOOL show) override;
    HRESULT get_GeographicTransformationHelper(IGeoTransformationHelper** helper) override;
    HRESULT put_CellSizeLevels(ICellSizeLevels* levels) override;
    // E_PENDING before the first Bind or Load.
    HRESULT SynchronizeRasterInfo() override;
    HRESULT get_ItemFunction(IRasterFunction** function) override;
    HRESULT putref_ItemFunction(IRasterFunction* function) override;
    HRESULT get_ItemFunctionArguments(IRasterFunctionArguments** arguments) override;
    HRESULT putref_ItemFunctionArguments(IRasterFunctionArguments* arguments) override;
    // In MosaicFootprints.cpp.
    HRESULT DrawFootprints(IEnvelope* envelope, ISymbol* symbol, IPixelBlock* block) override;
    // The footprints over the envelope of the last query, in the function's footprint symbol, when
    // footprints are to be drawn; S_FALSE otherwise. In MosaicFootprints.cpp.
    HRESULT Rasterize(IPixelBlock* block);
    HRESULT GetRaster(BSTR where, IRaster** raster) override;
    HRESULT GetRasterDataset(BSTR where, IRasterDataset** dataset) override;

    // ---- Catalog events: row changes and the end of a writing cursor forget opened items ------
    HRESULT OnCreate(IObject* object) override;
    HRESULT OnDelete(IObject* object) override;
    HRESULT OnChange(IObject* object) override;
    HRESULT OnCursorStart() override;
    HRESULT OnCursorEnd() override;
    HRESULT OnCursorFlush() override;
    HRESULT OnCursorInsert(IRowBuffer* row, ITable* table, LONG oid) override;
    HRESULT OnCursorDelete(IEnvelope* extent, ITable* table, LONG oid) override;
    HRESULT OnCursorUpdate(IRowBuffer* row, ITable* table, LONG oid) override;

    HRESULT SaveOwn(IStream* stream, BOOL clearDirty);
    HRESULT LoadOwn(IStream* stream, short version);

    // ---- Extent and cell size -------------------------------------------------------------------
    // The catalog's extent (or the union of the shapes the definition expression selects) in
    // the output spatial reference: S_FALSE without a catalog.
    HRESULT RecalculateExtent(IEnvelope** extent);
    // The finest (function 1) or coarsest (2) value of a catalog field, in both x and y; left
    // unchanged when no row has one. A catalog without IDataset, or a workspace without
    // ISQLSyntax or IFeatureWorkspace, gets the query's debug line and E_POINTER.
    HRESULT ComputeCellsize(toviSQLFunctionName function, const String& field, double& x, double& y);
    HRESULT ComputeMosaicCellsize(double& x, double& y);
    HRESULT ComputeMaximumVisibleCellsize(double& x, double& y);
    // The point's cell size in the catalog's spatial reference; (-1, -1) for NULL.
    HRESULT ProjectCellsize(IPoint* cellsize, double& x, double& y);

    // ---- Item query -----------------------------------------------------------------------------
    // The where clause of the items for a cell size in catalog units.
    String ConstructQueryExpression(double cellsize);
    // The catalog rows of filter and the item query for cell size (x, y) in catalog units,
    // ordered by the mosaic method; the caller's filter is not changed.
    HRESULT Search(IQueryFilter* filter, double x, double y, toviRasterResamplingHint hint, ICursor** cursor);
    // Adds to the filter the fields the item template reads and, when the template names items by
    // their dataset variables and has a tag field, restricts the filter to the items whose tag is
    // one of those names. S_FALSE for no template.
    HRESULT UpdateQueryFilter(IQueryFilter* filter, IRasterFunctionTemplate* itemTemplate);
    // The cell size a search for (x, y) in catalog units selects items by: the mosaic's own for
    // resampling hint 4.
    double SearchCellsize(double x, double y, LONG hint) const;
    // The sort-field list of the mosaic method (empty: catalog order).
    String GetSortFieldName();
    // The comparison of the mosaic method for a cell size, set up on the sort object; NULL when
    // the method needs none or lacks a field or reference point.
    ITableSortCallBack* GetSortCB(double cellsize, toviRasterResamplingHint hint);

    // Combines every band of an item block into the working block by the operator in force.
    // E_POINTER for a block without IPixelBlock3, E_INVALIDARG for a source of fewer bands than
    // the target; S_OK else, whatever the combining routines answer (an operator code that needs
    // an object it lacks combines nothing).
    HRESULT Mosaic(LONG column, LONG row, IPixelBlock* source, IPixelBlock* target, LONG index);

    // For a grouping item template: the rows of the cursor gathered into groups (by the
    // template's group field and footprint overlap), one raster of the template per group with
    // bandCount bands of bandIds. S_OK with *rasters untouched for any other item function.
    HRESULT ApplyItemsFunction(ICursor* cursor, LONG bandCount, ILongArray* bandIds, IArray** rasters);

    // The number of bands of the raster a read fills; *ids receives their indices when they are
    // not the mosaic's bands in order. Throws E_POINTER, after the query's line, for a raster or
    // band that cannot say which bands it holds.
    LONG GetBandIDs(IRaster* raster, ComPtr<ILongArray>* ids);

private:
    using ReadRequest = MosaicReadRequest;
    using ReadItem = MosaicReadItem;

    HRESULT ReadWindow(ReadRequest& request, IRaster* raster, IPixelBlock3* output, const BlockShape& shape);
    HRESULT CombineItems(const ReadRequest& request, IPixelBlock3* working, LONG columns, LONG rows);
    ComPtr<IGeometry> WindowGeometry(const ReadRequest& request);
    HRESULT FindItems(const ReadRequest& request, IGeometry* window, IPixelBlock3* working, LONG columns, LONG rows,
                      MosaicItemSource& source);
    HRESULT SearchItems(const ReadRequest& request, IGeometry* window, bool logging, ICursor** items);
    HRESULT MosaicItem(const ReadRequest& request, const ReadItem& item, const WKSEnvelope& box, IPixelBlock3* working,
                       LONG index);
    void LogItem(IRow* row, LONG oid, LONG cellsizeField, const String& clause);
    HRESULT ExceededMaximumRasters();
    void GatherGroups(IRasterFunctionTemplate4* grouping, ICursor* cursor, ItemCollections& groups);
    ComPtr<IRasterFunctionArguments> GroupArguments();
    HRESULT AddGroupRasters(ItemCollections& groups, LONG bandCount, ILongArray* bandIds, IArray* output);
    // A new helper set up with the geographic transformations and the catalog's geographic system.
    ComPtr<IGeoTransformationHelper> MakeTransformationHelper();
    // The item side's view of the settings, brought up to date before items are opened.
    void SyncItemSettings();
    HRESULT Paste(LONG column, LONG row, IPixelBlock3* window, IPixelBlock3* output);
    void MakeClipGeometry();
    HRESULT Clip(IPnt* topLeft, IRasterProps* frame, IPixelBlock* block);
    HRESULT Init();
    HRESULT ReadCatalogSchema();
    HRESULT DescribeOutput();
    HRESULT SettleExtent();
    bool CatalogCellsize(double& x, double& y);
    void TakeArguments();
    HRESULT DescribeFromSample(ComPtr<IEnvelope>* extent);
    HRESULT FieldIndex(const String& name, LONG* index);
    LONG CatalogField(const wchar_t* name);
    void EmptyItemCache();
    void Disconnect();
    void ForgetReadCaches();
    void ClipExtentToBoundary();
    HRESULT ApplyFIDs(IQueryFilter* filter);
    double ConvertFieldValue(IField* field, const Variant& value);
    ITableSortCallBack* SetUpDistanceSort(int ascending, LONG cellsizeField, double cellsize, double factor);
    HRESULT PutCatalogExtentInto(IEnvelope* extent);

    MosaicSettings m_settings;
    MosaicCatalogSchema m_schema;
    MosaicOutput m_output;
    ComPtr<IMosaicFunctionArguments2> m_argumentsObject;
    ComPtr<ITable> m_catalog;
    ComPtr<ITable> m_boundaryTable;
    ComPtr<ISpatialFilter> m_spatialFilter;
    ComPtr<ITableSort> m_tableSort;
    ComPtr<IEnvelope> m_queryEnvelope;
    ComPtr<IUnknown> m_boundary;
    ComPtr<IGeometry> m_clipGeometry;
    ComPtr<ISpatialReference> m_clipSpatialReference;
    ComPtr<IPixelFilter> m_clipFilter;
    ComPtr<IEnvelope> m_projectedExtent;
    MosaicSort* m_sort = nullptr;
    ComPtr<IConnectionHelper> m_catalogClassEvents;
    ComPtr<IConnectionHelper> m_catalogCursorEvents;
    CellsizeLevels m_cellSizeLevels;
    bool m_readInProgress = false;
    ServerLogger m_logger;
    // Also holds the operator type in force for the current read: the read sets it, an item may
    // lower it.
    MosaicItemSettings m_itemSettings;
    MosaicItems m_items{m_itemSettings};
    ComPtr<IFootprintRasterizer> m_footprintRasterizer;
};
