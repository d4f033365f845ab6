// Mosaicking: the operator objects that combine item blocks into a working block, the levels of
// detail of a mosaic, and the operator codes the block routines know.
#pragma once

#include "platform/win/com.h"
#include "interfaces/dataset.h"
#include "interfaces/local.h"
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

// ---------------------------------------------------------------------------------------------
// The mosaic function: a raster function whose output is the mosaic of the items of a catalog
// table, and its arguments
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(IMosaicFunction2, "81F3A880-94A0-4B0A-B744-E325184657AD")
TOVI_DECLARE_IID(IMosaicFunction3, "D5C8C3C9-CDB1-44D1-9C2A-8B76F87AC703")
TOVI_DECLARE_IID(IMosaicFunctionImpl, "99C802EA-780A-4F29-82CE-4E3F8AE10446")
TOVI_DECLARE_IID(IMosaicFunctionArguments, "C9DB41FF-74B0-4B5A-A033-7F4E5323E902")
TOVI_DECLARE_IID(IMosaicFunctionArguments2, "F70F7403-072C-4F93-B455-BBB55701E63B")
TOVI_DECLARE_IID(ISymbol, "DF3F0FEA-05F9-47C1-83A4-C95871281503")
TOVI_DECLARE_IID(IGeoTransformationOperationSet, "DD90FF23-7F8A-42CB-A74C-B785DBFFFC3E")
TOVI_DECLARE_IID(ICellSizeLevels, "CBAE2E9C-CBEF-4174-BFA8-75D91E566F41")
TOVI_DECLARE_IID(ICellSizeLevel, "5B6BC5A6-14D0-4A05-B3C5-C13BCE1D0B43")
TOVI_DECLARE_IID(ICellSizeLevel2, "CA5EB629-AE0D-4729-B125-822ED725B2DE")

struct ITable;
struct ICursor;
struct IQueryFilter;
struct IFIDSet;
struct IGeometry;
struct IPoint;
struct IPnt;
struct ISpatialReference;
struct IEnvelope;
struct IRasterInfo;
struct IRasterFunction;
struct IRasterFunctionArguments;
struct IRasterDataset;
struct IRaster;
struct IGeoTransformationHelper;
struct ICellSizeLevels;

// How the items of a catalog are ordered where they overlap (the first in order wins under
// operator 1).
enum toviMosaicMethod : LONG {
    toviMosaicNone = 0,         // catalog order
    toviMosaicCenter = 1,       // item centre closest to the request's centre
    toviMosaicNadir = 2,        // item nadir closest to the request's centre
    toviMosaicViewpoint = 3,    // item nadir closest to a viewpoint
    toviMosaicAttribute = 4,    // attribute value closest to a base value
    toviMosaicLockRaster = 5,   // a list of item ids, in list order
    toviMosaicNorthWest = 6,    // item centre closest to the mosaic's upper-left corner
    toviMosaicSeamline = 7,     // seamline order
};

// Units of a blending width: pixels (1) or map units (2).
enum toviBlendWidthUnits : LONG { toviBlendWidthPixels = 1, toviBlendWidthMapUnits = 2 };

// A drawing symbol, held and persisted as it is.
struct ISymbol : IUnknown {
    using InterfaceBase = IUnknown;
};

// A set of geographic transformations, held as it is.
struct IGeoTransformationOperationSet : IUnknown {
    using InterfaceBase = IUnknown;
};

struct IMosaicFunction2 : IMosaicFunction {
    using InterfaceBase = IMosaicFunction;
};

// The settings of a mosaic function. Flags are -1 (true) or 0; gets of objects answer the
// stored object or NULL, with S_OK.
struct IMosaicFunction3 : IMosaicFunction2 {
    using InterfaceBase = IMosaicFunction2;
    virtual HRESULT get_DefinitionExpression(BSTR* expression) = 0;
    virtual HRESULT put_DefinitionExpression(BSTR expression) = 0;
    virtual HRESULT get_DefinitionGeometry(IGeometry** geometry) = 0;
    virtual HRESULT putref_DefinitionGeometry(IGeometry* geometry) = 0;
    virtual HRESULT putref_DefinitionFIDs(IFIDSet* ids) = 0;
    virtual HRESULT get_DefinitionFIDs(IFIDSet** ids) = 0;
    virtual HRESULT get_RasterFieldName(BSTR* name) = 0;
    virtual HRESULT put_RasterFieldName(BSTR name) = 0;
    virtual HRESULT get_CellsizeFieldName(BSTR* name) = 0;
    virtual HRESULT put_CellsizeFieldName(BSTR name) = 0;
    virtual HRESULT get_MinCellsizeFieldName(BSTR* name) = 0;
    virtual HRESULT put_MinCellsizeFieldName(BSTR name) = 0;
    virtual HRESULT get_MaxCellsizeFieldName(BSTR* name) = 0;
    virtual HRESULT put_MaxCellsizeFieldName(BSTR name) = 0;
    virtual HRESULT get_LODFieldName(BSTR* name) = 0;
    virtual HRESULT put_LODFieldName(BSTR name) = 0;
    virtual HRESULT get_LODInfos(IMosaicLODInfos** levels) = 0;
    virtual HRESULT putref_LODInfos(IMosaicLODInfos* levels) = 0;
    virtual HRESULT get_MaximumVisibleCellsize(IPnt** cellsize) = 0;
    // NULL sets both sizes to 0.
    virtual HRESULT put_MaximumVisibleCellsize(IPnt* cellsize) = 0;
    virtual HRESULT get_DrawFootprint(VARIANT_BOOL* draw) = 0;
    virtual HRESULT put_DrawFootprint(VARIANT_BOOL draw) = 0;
    virtual HRESULT get_FootprintSymbol(ISymbol** symbol) = 0;
    virtual HRESULT putref_FootprintSymbol(ISymbol* symbol) = 0;
    virtual HRESULT get_MosaicMethod(toviMosaicMethod* method) = 0;
    // S_FALSE, and the method unchanged, for a change to or from the seamline method without a
    // catalog holding an "SOrder" field.
    virtual HRESULT put_MosaicMethod(toviMosaicMethod method) = 0;
    virtual HRESULT get_OrderByFieldName(BSTR* name) = 0;
    virtual HRESULT put_OrderByFieldName(BSTR name) = 0;
    virtual HRESULT get_OrderByBaseValue(VARIANT* value) = 0;
    virtual HRESULT put_OrderByBaseValue(VARIANT value) = 0;
    virtual HRESULT get_LockRasterFieldName(BSTR* name) = 0;
    virtual HRESULT put_LockRasterFieldName(BSTR name) = 0;
    virtual HRESULT get_LockRasterID(BSTR* ids) = 0;
    // Item ids separated by commas or semicolons (kept with commas).
    virtual HRESULT put_LockRasterID(BSTR ids) = 0;
    virtual HRESULT get_Viewpoint(IPoint** viewpoint) = 0;
    virtual HRESULT putref_Viewpoint(IPoint* viewpoint) = 0;
    virtual HRESULT get_Ascending(VARIANT_BOOL* ascending) = 0;
    virtual HRESULT put_Ascending(VARIANT_BOOL ascending) = 0;
    virtual HRESULT get_MosaicOperatorType(rstMosaicOperatorType* type) = 0;
    // 5 and 6 come with a new mean or blend operator object; other codes with none.
    virtual HRESULT put_MosaicOperatorType(rstMosaicOperatorType type) = 0;
    virtual HRESULT get_MosaicOperator(IMosaicOperator** mosaicOperator) = 0;
    // Sets the operator type to 64.
    virtual HRESULT putref_MosaicOperator(IMosaicOperator* mosaicOperator) = 0;
    virtual HRESULT get_WhereClause(BSTR* clause) = 0;
    virtual HRESULT put_WhereClause(BSTR clause) = 0;
    virtual HRESULT putref_FIDs(IFIDSet* ids) = 0;
    virtual HRESULT get_FIDs(IFIDSet** ids) = 0;
    // Caps the pixel-size range of the item query at cellsize; Unlock lifts the cap.
    virtual HRESULT LockCellsize(double cellsize) = 0;
    virtual HRESULT UnlockCellsize() = 0;
    virtual HRESULT get_Catalog(ITable** catalog) = 0;
    // Field positions in the catalog: -1 and S_FALSE without a catalog.
    virtual HRESULT get_RasterFieldIndex(LONG* index) = 0;
    virtual HRESULT get_MinCellsizeFieldIndex(LONG* index) = 0;
    virtual HRESULT get_MaxCellsizeFieldIndex(LONG* index) = 0;
    // VARIANT_TRUE and S_OK when (x, y) is coarser than the maximum visible cell size in both
    // directions; VARIANT_FALSE and S_FALSE otherwise. visible may be NULL.
    virtual HRESULT IsVisible(double x, double y, VARIANT_BOOL* visible) = 0;
    virtual HRESULT get_ClipToFootprint(VARIANT_BOOL* clip) = 0;
    virtual HRESULT put_ClipToFootprint(VARIANT_BOOL clip) = 0;
    virtual HRESULT get_ApplyColorCorrection(VARIANT_BOOL* apply) = 0;
    virtual HRESULT put_ApplyColorCorrection(VARIANT_BOOL apply) = 0;
    // The where clause of the item query for a cell size (in the point's spatial reference).
    virtual HRESULT ConstructQueryExpression(IPoint* cellsize, BSTR* expression) = 0;
    // The catalog rows the filter and the item query for the cell size select, in the order of
    // the mosaic method. E_INVALIDARG for a NULL filter.
    virtual HRESULT Search(IQueryFilter* filter, IPoint* cellsize, ICursor** cursor) = 0;
    virtual HRESULT get_ClipToBoundary(VARIANT_BOOL* clip) = 0;
    virtual HRESULT put_ClipToBoundary(VARIANT_BOOL clip) = 0;
    virtual HRESULT get_BackgroundRaster(IRaster** raster) = 0;
    virtual HRESULT putref_BackgroundRaster(IRaster* raster) = 0;
    // The blending width truncated toward zero.
    virtual HRESULT get_BlendingWidth(LONG* width) = 0;
    virtual HRESULT put_BlendingWidth(LONG width) = 0;
    virtual HRESULT get_FootprintMayContainNoData(VARIANT_BOOL* may) = 0;
    virtual HRESULT put_FootprintMayContainNoData(VARIANT_BOOL may) = 0;
    virtual HRESULT get_BlendingWidth2(double* width) = 0;
    virtual HRESULT put_BlendingWidth2(double width) = 0;
    virtual HRESULT get_BlendingWidthUnits(toviBlendWidthUnits* units) = 0;
    virtual HRESULT put_BlendingWidthUnits(toviBlendWidthUnits units) = 0;
};

// What the function raster dataset and the mosaic's own classes use of a mosaic function.
struct IMosaicFunctionImpl : IUnknown {
    using InterfaceBase = IUnknown;
    // Converts a cell size in place from the spatial reference given into the catalog's.
    virtual HRESULT ConvertCellsize(ISpatialReference* from, double* x, double* y) = 0;
    virtual HRESULT get_Boundary(IUnknown** boundary) = 0;
    // A geometry, or a table whose first row's shape is the boundary.
    virtual HRESULT put_Boundary(IUnknown* boundary) = 0;
    virtual HRESULT get_GeographicTransformations(IGeoTransformationOperationSet** transformations) = 0;
    virtual HRESULT putref_GeographicTransformations(IGeoTransformationOperationSet* transformations) = 0;
    virtual HRESULT get_ShowProgress(VARIANT_BOOL* show) = 0;
    virtual HRESULT put_ShowProgress(VARIANT_BOOL show) = 0;
    // A new helper set up with the geographic transformations and the geographic system of the
    // catalog's spatial reference (NULL while unbound).
    virtual HRESULT get_GeographicTransformationHelper(IGeoTransformationHelper** helper) = 0;
    // Keeps the levels whose flags have bit 4; E_INVALIDARG for NULL.
    virtual HRESULT put_CellSizeLevels(ICellSizeLevels* levels) = 0;
    // The output's pixel type and NoData taken back from its raster info.
    virtual HRESULT SynchronizeRasterInfo() = 0;
    virtual HRESULT get_ItemFunction(IRasterFunction** function) = 0;
    virtual HRESULT putref_ItemFunction(IRasterFunction* function) = 0;
    virtual HRESULT get_ItemFunctionArguments(IRasterFunctionArguments** arguments) = 0;
    virtual HRESULT putref_ItemFunctionArguments(IRasterFunctionArguments* arguments) = 0;
    // Paints the footprints of the catalog's items inside envelope into an unsigned 8-bit block
    // in the colour of symbol (or of the function's footprint symbol when symbol is NULL): band i
    // of P takes byte P - 1 - i of the packed colour, and every band is valid where a footprint
    // lies. E_INVALIDARG for a NULL envelope or block; S_FALSE, nothing painted, for a block of
    // another pixel type or with neither symbol.
    virtual HRESULT DrawFootprints(IEnvelope* envelope, ISymbol* symbol, IPixelBlock* block) = 0;
    // The raster of the first catalog row of the where clause, clipped to its footprint with
    // ClipToFootprint and colour-corrected with ApplyColorCorrection. E_POINTER, E_INVALIDARG for
    // NULL; the search's failure; E_FAIL when no row comes back.
    virtual HRESULT GetRaster(BSTR where, IRaster** raster) = 0;
    // The raster dataset of the first row of the where clause of a raster catalog. E_POINTER,
    // E_INVALIDARG for NULL; the search's failure; E_FAIL when no row comes back; E_NOINTERFACE
    // for a row that is no raster catalog item.
    virtual HRESULT GetRasterDataset(BSTR where, IRasterDataset** dataset) = 0;
};

// Cell-size levels handed to a mosaic function: a list of levels, each a level value with the x
// and y cell size of that level, and flags.
struct ICellSizeLevels : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get_Element(LONG index, IUnknown** level) = 0;
};

struct ICellSizeLevel : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT QueryLevel(double* level, double* cellSizeX, double* cellSizeY) = 0;
};

struct ICellSizeLevel2 : ICellSizeLevel {
    using InterfaceBase = ICellSizeLevel;
    // Bit 4: the mosaic function keeps the level.
    virtual HRESULT get_Flags(LONG* flags) = 0;
};

// The arguments of the mosaic function: objects stored as they are given (NULL allowed).
struct IMosaicFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    // Anything that opens as a table (a table, its name, ...).
    virtual HRESULT get_Catalog(IUnknown** catalog) = 0;
    virtual HRESULT putref_Catalog(IUnknown* catalog) = 0;
    virtual HRESULT get_Seamline(IUnknown** seamline) = 0;
    virtual HRESULT putref_Seamline(IUnknown* seamline) = 0;
    // A geometry or a boundary table.
    virtual HRESULT get_Boundary(IUnknown** boundary) = 0;
    virtual HRESULT putref_Boundary(IUnknown* boundary) = 0;
    virtual HRESULT get_DodgingTable(IUnknown** table) = 0;
    virtual HRESULT putref_DodgingTable(IUnknown* table) = 0;
    // NULL when none is stored, or the stored object is no raster info.
    virtual HRESULT get_RasterInfo(IRasterInfo** info) = 0;
    virtual HRESULT putref_RasterInfo(IRasterInfo* info) = 0;
    virtual HRESULT get_StereoTable(IUnknown** table) = 0;
    virtual HRESULT putref_StereoTable(IUnknown* table) = 0;
};

struct IMosaicFunctionArguments2 : IMosaicFunctionArguments {
    using InterfaceBase = IMosaicFunctionArguments;
    virtual HRESULT put_CellSizeTolerance(double tolerance) = 0;
    // 0.8 while none is stored.
    virtual HRESULT get_CellSizeTolerance(double* tolerance) = 0;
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

// The arguments of the mosaic-rasters function.
TOVI_DECLARE_IID(IMosaicRastersFunctionArguments, "0E375872-7029-4EAD-8373-69D4B35D33D3")

struct IMosaicRastersFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    // The inputs: an IArray of raster datasets, rasters or anything that opens as one of them.
    virtual HRESULT get_Rasters(IUnknown** rasters) = 0;
    virtual HRESULT putref_Rasters(IUnknown* rasters) = 0;
    // The operator the inputs are mosaicked with; MT_FIRST while none is stored.
    virtual HRESULT get_MosaicType(rstMosaicOperatorType* type) = 0;
    virtual HRESULT put_MosaicType(rstMosaicOperatorType type) = 0;
};

TOVI_DECLARE_IID(IFootprintRasterizer, "484E410C-015E-4F27-87E3-6ECDF34CE21C")
TOVI_DECLARE_IID(IGeoTransformationHelper, "04901F1E-9356-411B-BDD6-AFAEAC86F3FC")
TOVI_DECLARE_CLSID(FootprintRasterizer, "09C76690-C704-4A5D-85FC-8E3AC394B21B")
TOVI_DECLARE_CLSID(GeoTransformationHelper, "FD68851C-8A64-42EE-8E4C-0E5C579E08BF")
TOVI_DECLARE_CLSID(SimpleFillSymbol, "804594CB-A380-45D2-AE9B-C2AC125C9CD6")

TOVI_DECLARE_IID(IFillSymbol, "2062C3E4-CB28-4A38-9FF9-C2D6A755D5FC")

struct IColor;
struct IFeatureClass;

// A symbol that fills areas with one colour (black, opaque, when new).
struct IFillSymbol : ISymbol {
    using InterfaceBase = ISymbol;
    virtual HRESULT get_Color(IColor** color) = 0;
    // E_POINTER for NULL.
    virtual HRESULT put_Color(IColor* color) = 0;
};

// Paints the footprints (shapes) of a feature class as cells of packed 32-bit colours: 0 where no
// footprint lies, elsewhere the symbol's colour as 0xAARRGGBB (alpha 255 for an opaque colour).
// The symbol gives its colour through IFillSymbol; a footprint drawn later covers an earlier one.
struct IFootprintRasterizer : IUnknown {
    using InterfaceBase = IUnknown;
    // A feature class that answers ITable; NULL forgets it.
    virtual HRESULT putref_FeatureClass(IFeatureClass* features) = 0;
    virtual HRESULT putref_Symbol(ISymbol* symbol) = 0;
    // The where clause the features must satisfy (empty: all of them).
    virtual HRESULT put_DefinitionExpression(BSTR expression) = 0;
    // width x height values, row-major, of the cells of envelope (footprints taken into its
    // spatial reference). E_INVALIDARG for a NULL envelope or array, or a size below 1; E_PENDING
    // without a feature class or symbol; the search's failure.
    virtual HRESULT Rasterize(IEnvelope* envelope, LONG width, LONG height, ULONG* values) = 0;
};

// Keeps the geographic transformations a mosaic reads with, and the pairs of spatial references
// its items are taken from and to. It records them and transforms nothing itself: the rasters
// project on their own.
struct IGeoTransformationHelper : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Setup(IGeoTransformationOperationSet* transformations, ISpatialReference* geographic) = 0;
    // Notes that data go from `from` to `to` (either may be NULL); flags are kept as given.
    virtual HRESULT AddPair(ISpatialReference* from, ISpatialReference* to, LONG flags) = 0;
    virtual HRESULT get_PairCount(LONG* count) = 0;
    // What Setup was given (NULL and S_FALSE for none).
    virtual HRESULT get_Transformations(IGeoTransformationOperationSet** transformations) = 0;
    virtual HRESULT get_GeographicCoordinateSystem(ISpatialReference** geographic) = 0;
};

TOVI_DECLARE_IID(IImageCoordinateSystem, "254C0C17-4DFD-48E3-9BCA-FB67DF5E9B56")
TOVI_DECLARE_IID(IImageCoordinateSystemHelper, "CD6F4B08-BB87-4E8F-A169-62D7F0BDBCAF")
TOVI_DECLARE_CLSID(ImageCoordinateSystemHelper, "348B51A8-9426-4EC2-B5C0-1284FFAEE1BC")

// A spatial reference that stands for the image space of one item (its columns and rows): a
// mosaic read in it takes each item through an image coordinate system helper and keeps none.
struct IImageCoordinateSystem : IUnknown {
    using InterfaceBase = IUnknown;
};

// Takes a mosaic item into image space. The platform's helper takes it through as it is: its
// image coordinate system is the item dataset's own spatial reference, its dataset the one given.
struct IImageCoordinateSystemHelper : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT putref_Dataset(IRasterDataset* dataset) = 0;
    virtual HRESULT put_RasterID(LONG oid) = 0;
    // The complete name of the item's dataset name, when it has one.
    virtual HRESULT put_CompleteName(BSTR name) = 0;
    // E_PENDING before a dataset.
    virtual HRESULT get_ImageCoordinateSystem(ISpatialReference** system) = 0;
    // Whether the item is read in image space (the mosaic's system is the item's).
    virtual HRESULT put_InImageSpace(VARIANT_BOOL inImageSpace) = 0;
    // The item's dataset in image space; E_PENDING before a dataset.
    virtual HRESULT get_Dataset(IRasterDataset** dataset) = 0;
    // The raster finally made of the item.
    virtual HRESULT putref_Raster(IRaster* raster) = 0;
    virtual HRESULT get_Raster(IRaster** raster) = 0;
};
