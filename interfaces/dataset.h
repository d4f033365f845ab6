// Rasters, raster datasets and bands, names, workspaces and the raster workspace factory.
//
// A raster is a view of bands of one or more raster datasets on a frame: an extent, a width and
// a height in cells, a spatial reference, a pixel type, a NoData value and a resampling method.
// The frame starts as the data's own; setting it (IRasterProps) makes later reads resample the
// data onto it. Cells of the frame that lie outside the data read as invalid. A raster reads a
// block by asking the dataset of each of its bands to fill it (IRasterDataset3::Read), so a
// dataset fills the planes of the bands it owns and leaves the others untouched.
//
// Pixel positions (IPnt) are column and row of the first cell of a block in the raster's grid.
// An origin given as a point is the lower-left corner of the raster in map units.
#pragma once

#include "interfaces/geometry.h"
#include "interfaces/raster.h"
#include "interfaces/values.h"
#include "platform/win/com.h"
#include "platform/win/oleauto.h"

// Pixel types belong to the raster header; the opaque declaration lets this header stand alone.
enum rstPixelType : LONG;

TOVI_DECLARE_IID(IRaster, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E01")
TOVI_DECLARE_IID(IRaster2, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E02")
TOVI_DECLARE_IID(IRasterProps, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E03")
TOVI_DECLARE_IID(IRasterImpl, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E04")
TOVI_DECLARE_IID(IRasterPrivate, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E05")
TOVI_DECLARE_IID(IRasterEdit, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E06")
TOVI_DECLARE_IID(ISaveAs, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E07")
TOVI_DECLARE_IID(ISaveAs2, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E08")
TOVI_DECLARE_IID(IRasterBandCollection, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E09")
TOVI_DECLARE_IID(IEnumRasterBand, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E0A")
TOVI_DECLARE_IID(IRasterBand, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E0B")
TOVI_DECLARE_IID(IRasterBandImpl, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E0C")
TOVI_DECLARE_IID(IRasterDataset, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E0D")
TOVI_DECLARE_IID(IRasterDataset2, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E0E")
TOVI_DECLARE_IID(IRasterDataset3, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E0F")
TOVI_DECLARE_IID(IRasterDatasetImpl, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E10")
TOVI_DECLARE_IID(IRasterPyramid, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E11")
TOVI_DECLARE_IID(IRasterPyramid2, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E12")
TOVI_DECLARE_IID(IRasterPyramid3, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E13")
TOVI_DECLARE_IID(IGeoDataset, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E14")
TOVI_DECLARE_IID(IGeoDataset2, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E15")
TOVI_DECLARE_IID(IDataset, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E16")
TOVI_DECLARE_IID(IName, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E17")
TOVI_DECLARE_IID(IDatasetName, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E18")
TOVI_DECLARE_IID(IWorkspaceName, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E19")
TOVI_DECLARE_IID(IWorkspaceName2, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E1A")
TOVI_DECLARE_IID(IWorkspace, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E1B")
TOVI_DECLARE_IID(IWorkspaceFactory, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E1C")
TOVI_DECLARE_IID(IWorkspaceFactory2, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E1D")
TOVI_DECLARE_IID(IRasterWorkspace, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E1E")
TOVI_DECLARE_IID(IRasterWorkspace2, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E1F")
TOVI_DECLARE_IID(IRasterWorkspaceImpl, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E20")
TOVI_DECLARE_IID(IQuickOpenSupport, "1004BA7B-FB24-439C-92C0-0AB5D32DB31D")
TOVI_DECLARE_IID(IRasterBandName, "97CA9EA3-29DB-44BC-AEFC-B01004D9B464")

// Rasters made of appended bands (empty when new).
TOVI_DECLARE_CLSID(GenericRaster, "5A0C6F35-7E61-4C59-8A0B-1E2D3C4B5A01")
// Folders of raster files, one workspace per folder (IWorkspaceFactory, IWorkspaceFactory2).
TOVI_DECLARE_CLSID(RasterWorkspaceFactory, "5A0C6F35-7E61-4C59-8A0B-1E2D3C4B5A02")
// The persistable name of a raster dataset in a folder (IName, IDatasetName).
TOVI_DECLARE_CLSID(RasterDatasetName, "5A0C6F35-7E61-4C59-8A0B-1E2D3C4B5A03")
// The persistable name of a folder workspace (IName, IWorkspaceName, IWorkspaceName2).
TOVI_DECLARE_CLSID(WorkspaceName, "5A0C6F35-7E61-4C59-8A0B-1E2D3C4B5A04")
// The name of one band of a raster dataset (IName, IDatasetName, IRasterBandName).
TOVI_DECLARE_CLSID(RasterBandName, "45CC084B-560B-408D-840C-5E19D3737F6E")

struct IEnvelope;
struct IPnt;
struct IPoint;
struct ISpatialReference;
struct IGeodataXform;
struct IPixelBlock;
struct IRasterStatistics;
struct IRasterHistogram;
struct IRasterColormap;
struct IRasterLODInfos;
struct IPropertySet;
struct ITable;
struct IRasterStorageDef;

struct IRaster;
struct IRasterBand;
struct IRasterDataset;
struct IDataset;
struct IName;
struct IDatasetName;
struct IWorkspace;
struct IWorkspaceName;
struct IEnumRasterBand;

// How a raster resamples its data onto its frame. 0 to 6 are the raster's own methods; 1 and 3 to
// 6 read bilinearly, any other value by nearest neighbour. 7 to 10 are the window statistics of
// the resample function, which hands 0 to the raster in their place.
enum rstResamplingTypes : LONG {
    RSP_NearestNeighbor = 0,
    RSP_BilinearInterpolation = 1,
    RSP_CubicConvolution = 2,
    RSP_Average = 7,
    RSP_Minimum = 8,
    RSP_Maximum = 9,
    RSP_VectorAverage = 10,
};

// What a dataset is (IDataset::get_Type, IDatasetName::get_Type).
enum toviDatasetType : LONG {
    toviDTContainer = 1,
    toviDTTable = 10,
    toviDTRasterDataset = 12,
    toviDTRasterBand = 13,
};

// What a workspace is (IWorkspace::get_Type, IWorkspaceName::get_Type): a folder of files or a
// geodatabase.
enum toviWorkspaceType : LONG {
    toviFileSystemWorkspace = 0,
    toviLocalDatabaseWorkspace = 1,
    toviRemoteDatabaseWorkspace = 2,
};

// The failures of the raster workspace (TOVI_E_...) are raster error codes: platform/raster/RasterErrors.h.

// ---------------------------------------------------------------------------------------------
// Rasters
// ---------------------------------------------------------------------------------------------

struct IRaster : IUnknown {
    using InterfaceBase = IUnknown;
    // A new block of size (x = width, y = height) with one plane per band of the raster, in the
    // raster's pixel type: zero values, every pixel valid.
    virtual HRESULT CreatePixelBlock(IPnt* size, IPixelBlock** block) = 0;
    // Fills block with the cells of the raster's frame from topLeft on; the block's plane pixel
    // types are converted to (saturating). Cells outside the data, NoData cells and cells that
    // resample from none are invalid. E_INVALIDARG for a NULL argument or a block whose plane
    // count differs from the band count.
    virtual HRESULT Read(IPnt* topLeft, IPixelBlock* block) = 0;
    virtual HRESULT get_ResampleMethod(rstResamplingTypes* method) = 0;
    virtual HRESULT put_ResampleMethod(rstResamplingTypes method) = 0;
};

struct IRaster2 : IRaster {
    using InterfaceBase = IRaster;
    // The dataset of the first band (NULL and S_FALSE for a raster without bands).
    virtual HRESULT get_RasterDataset(IRasterDataset** dataset) = 0;
    // The transformation from the raster's native space to map space: NULL for a raster whose
    // data lie on a map grid.
    virtual HRESULT get_GeodataXform(IGeodataXform** xform) = 0;
    // Only an identity transformation (or NULL) is taken; its spatial reference becomes the
    // frame's. Others answer E_NOTIMPL.
    virtual HRESULT putref_GeodataXform(IGeodataXform* xform) = 0;
    // The colormap of the first band (NULL and S_FALSE when it has none).
    virtual HRESULT get_Colormap(IRasterColormap** colormap) = 0;
    // The attribute table of the first band (NULL and S_FALSE: rasters here carry none).
    virtual HRESULT get_AttributeTable(ITable** table) = 0;
};

// The frame of a raster. Setters change what later reads deliver; width and height below 1, an
// empty extent or a pixel type outside the known ones are E_INVALIDARG.
struct IRasterProps : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Width(LONG* width) = 0;
    virtual HRESULT put_Width(LONG width) = 0;
    virtual HRESULT get_Height(LONG* height) = 0;
    virtual HRESULT put_Height(LONG height) = 0;
    virtual HRESULT get_PixelType(rstPixelType* type) = 0;
    virtual HRESULT put_PixelType(rstPixelType type) = 0;
    // The map model is not modelled: get answers 0, put accepts and ignores the value.
    virtual HRESULT get_MapModel(LONG* model) = 0;
    virtual HRESULT put_MapModel(LONG model) = 0;
    // VT_EMPTY (no NoData), a number (every band), or a one-dimensional array with one number
    // per band.
    virtual HRESULT get_NoDataValue(VARIANT* value) = 0;
    virtual HRESULT put_NoDataValue(VARIANT value) = 0;
    // A new IPnt of the cell width and height (extent size over width and height).
    virtual HRESULT MeanCellSize(IPnt** cellSize) = 0;
    virtual HRESULT get_IsInteger(VARIANT_BOOL* isInteger) = 0;
    virtual HRESULT get_SpatialReference(ISpatialReference** spatialReference) = 0;
    virtual HRESULT put_SpatialReference(ISpatialReference* spatialReference) = 0;
    // A new envelope (a copy): changing it changes nothing of the raster.
    virtual HRESULT get_Extent(IEnvelope** extent) = 0;
    virtual HRESULT put_Extent(IEnvelope* extent) = 0;
};

// What the raster core and the library's helpers ask of a raster beyond its frame.
struct IRasterImpl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Extent(IEnvelope** extent) = 0;
    virtual HRESULT get_Width(LONG* width) = 0;
    virtual HRESULT get_Height(LONG* height) = 0;
    virtual HRESULT get_BandCount(LONG* count) = 0;
    // A new IPnt of the cell size; E_FAIL for a raster without bands or frame.
    virtual HRESULT get_CellSize(IPnt** cellSize) = 0;
    virtual HRESULT get_PixelType(rstPixelType* type) = 0;
    virtual HRESULT get_NoData(VARIANT* value) = 0;
    virtual HRESULT put_NoData(VARIANT value) = 0;
    virtual HRESULT get_SpatialReference(ISpatialReference** spatialReference) = 0;
    // Takes the frame of source (extent, width, height, spatial reference, resampling method):
    // the raster then stands for the same request as source, with its own bands. NULL is
    // E_INVALIDARG.
    virtual HRESULT Init(IRaster* source) = 0;
    // A new raster of the band at index alone, on this raster's frame.
    virtual HRESULT CreateBandRaster(LONG index, IRaster** raster) = 0;
};

// Settings of a raster's construction, called around the gathering of bands. A raster derives
// its frame and pixel type from its first band whenever bands change, unless a frame was set.
struct IRasterPrivate : IUnknown {
    using InterfaceBase = IUnknown;
    // 0 lets the frame follow the bands again (a frame set through IRasterProps is dropped);
    // any other value keeps the frame as it is.
    virtual HRESULT put_FrameFromBands(LONG keepFrame) = 0;
    // Takes off a geodata transformation: the raster reads in its data's native space again,
    // on the native extent.
    virtual HRESULT RemoveGeodataXform() = 0;
    // The frame follows the bands (0) or was set (1).
    virtual HRESULT get_FrameFromBands(LONG* keepFrame) = 0;
    // 0 lets the raster resample onto an imposed frame; any other value reads the nearest cell
    // only (the data are resampled already).
    virtual HRESULT put_NativeResampling(LONG nearestOnly) = 0;
    virtual HRESULT get_NativeResampling(LONG* nearestOnly) = 0;
    // The pixel type of the bands' data, whatever put_PixelType asked for.
    virtual HRESULT get_NativePixelType(rstPixelType* type) = 0;
    // -1 takes the NoData of the bands again (dropping one put through IRasterProps); other
    // values change nothing.
    virtual HRESULT ResetNoData(LONG which) = 0;
    // Refreshes what follows the bands (the frame unless one was set, the pixel type, NoData)
    // after bands first .. first + count - 1 changed; every band is looked at again.
    virtual HRESULT UpdateFrame(LONG first, LONG count) = 0;
};

// Writing pixels into a raster's data (rasters of writable datasets).
struct IRasterEdit : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_CanEdit(VARIANT_BOOL* canEdit) = 0;
    // Writes the block's valid pixels at topLeft in the dataset's own grid (cells outside are
    // skipped; an invalid pixel writes the band's NoData when it has one and is skipped else).
    // E_NOTIMPL for a raster whose data cannot be written.
    virtual HRESULT Write(IPnt* topLeft, IPixelBlock* block) = 0;
};

// Saving a raster (or a dataset) as a new raster dataset of a workspace.
struct ISaveAs : IUnknown {
    using InterfaceBase = IUnknown;
    // Writes every band onto the raster's frame into a new dataset named name in workspace, in
    // format (a GDAL driver name such as "GTiff", or "TIFF"; "MEM" for an in-memory dataset).
    // TOVI_E_DATASET_EXISTS when the file is there already.
    virtual HRESULT SaveAs(BSTR name, IWorkspace* workspace, BSTR format, IDataset** saved) = 0;
    virtual HRESULT CanSaveAs(BSTR format, VARIANT_BOOL* canSave) = 0;
};

struct ISaveAs2 : ISaveAs {
    using InterfaceBase = ISaveAs;
    // SaveAs answering the raster dataset; the storage definition may be NULL (defaults).
    virtual HRESULT SaveAsRasterDataset(BSTR name, IWorkspace* workspace, BSTR format,
                                        IRasterStorageDef* storage, IRasterDataset** saved) = 0;
};

// ---------------------------------------------------------------------------------------------
// Bands
// ---------------------------------------------------------------------------------------------

// The bands of a raster or dataset, in order. A dataset's collection is fixed: Add, Clear,
// Remove and the appends answer E_NOTIMPL there.
struct IRasterBandCollection : IUnknown {
    using InterfaceBase = IUnknown;
    // Inserts band before index (-1 or the count append).
    virtual HRESULT Add(IRasterBand* band, LONG index) = 0;
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT Remove(LONG index) = 0;
    // The position of band in this collection (by identity), -1 and S_FALSE when absent.
    virtual HRESULT get_BandIndex(IRasterBand* band, LONG* index) = 0;
    // The first band of that name (ignoring case); NULL and S_FALSE when none.
    virtual HRESULT get_BandByName(BSTR name, IRasterBand** band) = 0;
    virtual HRESULT get_Bands(IEnumRasterBand** bands) = 0;
    // E_INVALIDARG for an index outside 0 .. count - 1.
    virtual HRESULT Item(LONG index, IRasterBand** band) = 0;
    // Saves the bands as a new dataset (as ISaveAs::SaveAs).
    virtual HRESULT SaveAs(BSTR name, IWorkspace* workspace, BSTR format, IRasterDataset** saved) = 0;
    virtual HRESULT AppendBand(IRasterBand* band) = 0;
    virtual HRESULT AppendBands(IRasterBandCollection* bands) = 0;
};

struct IEnumRasterBand : IUnknown {
    using InterfaceBase = IUnknown;
    // The next band (NULL and S_FALSE at the end).
    virtual HRESULT Next(IRasterBand** band) = 0;
    virtual HRESULT Reset() = 0;
};

struct IRasterBand : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT HasStatistics(VARIANT_BOOL* has) = 0;
    // The band's statistics (NULL and S_FALSE until computed or stored).
    virtual HRESULT get_Statistics(IRasterStatistics** statistics) = 0;
    virtual HRESULT get_Histogram(IRasterHistogram** histogram) = 0;
    virtual HRESULT HasColormap(VARIANT_BOOL* has) = 0;
    virtual HRESULT get_Colormap(IRasterColormap** colormap) = 0;
    virtual HRESULT HasTable(VARIANT_BOOL* has) = 0;
    virtual HRESULT get_AttributeTable(ITable** table) = 0;
    // Computes statistics and a histogram over every valid cell of the band (skip factors 1; the
    // histogram has 256 equal bins over [minimum, maximum]). S_FALSE, with neither kept, for a
    // band without valid cells; E_NOTIMPL for complex bands.
    virtual HRESULT ComputeStatsAndHist() = 0;
    virtual HRESULT get_RasterDataset(IRasterDataset** dataset) = 0;
};

struct IRasterBandImpl : IUnknown {
    using InterfaceBase = IUnknown;
    // The band's position in its dataset.
    virtual HRESULT get_BandIndex(LONG* index) = 0;
    virtual HRESULT HasHistogram(VARIANT_BOOL* has) = 0;
    virtual HRESULT get_Histogram(IRasterHistogram** histogram) = 0;
};

// ---------------------------------------------------------------------------------------------
// Datasets
// ---------------------------------------------------------------------------------------------

struct IDataset : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Name(BSTR* name) = 0;
    // A new name object that opens this dataset again.
    virtual HRESULT get_FullName(IName** fullName) = 0;
    virtual HRESULT get_BrowseName(BSTR* name) = 0;
    virtual HRESULT put_BrowseName(BSTR name) = 0;
    virtual HRESULT get_Type(toviDatasetType* type) = 0;
    virtual HRESULT get_Category(BSTR* category) = 0;
    // Sub-datasets are not modelled here: NULL and S_FALSE.
    virtual HRESULT get_Subsets(IUnknown** subsets) = 0;
    virtual HRESULT get_Workspace(IWorkspace** workspace) = 0;
    // The dataset's own property set (the same object on every call).
    virtual HRESULT get_PropertySet(IPropertySet** properties) = 0;
    virtual HRESULT CanCopy(VARIANT_BOOL* canCopy) = 0;
    virtual HRESULT Copy(BSTR name, IWorkspace* workspace, IDataset** copy) = 0;
    virtual HRESULT CanDelete(VARIANT_BOOL* canDelete) = 0;
    virtual HRESULT Delete() = 0;
    virtual HRESULT CanRename(VARIANT_BOOL* canRename) = 0;
    virtual HRESULT Rename(BSTR name) = 0;
};

struct IGeoDataset : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_SpatialReference(ISpatialReference** spatialReference) = 0;
    virtual HRESULT get_Extent(IEnvelope** extent) = 0;
};

struct IGeoDataset2 : IGeoDataset {
    using InterfaceBase = IGeoDataset;
    virtual HRESULT get_GeodataXform(IGeodataXform** xform) = 0;
    virtual HRESULT get_NativeSpatialReference(ISpatialReference** spatialReference) = 0;
    virtual HRESULT get_NativeExtent(IEnvelope** extent) = 0;
};

struct IRasterDataset : IUnknown {
    using InterfaceBase = IUnknown;
    // The format's short name ("GTiff", "MEM", ...).
    virtual HRESULT get_Format(BSTR* format) = 0;
    virtual HRESULT get_SensorType(BSTR* sensorType) = 0;
    virtual HRESULT get_CompressionType(BSTR* compression) = 0;
    // A new raster of every band on the dataset's own frame.
    virtual HRESULT CreateDefaultRaster(IRaster** raster) = 0;
    virtual HRESULT CanCopy(VARIANT_BOOL* canCopy) = 0;
    virtual HRESULT Copy(BSTR name, IWorkspace* workspace, IDataset** copy) = 0;
    virtual HRESULT OpenFromFile(LPCWSTR path) = 0;
    // Computes statistics and histograms of the bands listed (a number or an array of band
    // indexes); indexes outside the dataset are skipped.
    virtual HRESULT PrecalculateStats(VARIANT bandIndexes) = 0;
    // The path of the dataset (its file, or its name for an in-memory dataset).
    virtual HRESULT get_CompleteName(BSTR* name) = 0;
    virtual HRESULT BasicOpenFromFile(LPCWSTR path) = 0;
};

struct IRasterDataset2 : IRasterDataset {
    using InterfaceBase = IRasterDataset;
    // A new raster of every band on the dataset's own frame, at full resolution.
    virtual HRESULT CreateFullRaster(IRaster** raster) = 0;
};

struct IRasterDataset3 : IRasterDataset2 {
    using InterfaceBase = IRasterDataset2;
    virtual HRESULT get_IsEmpty(VARIANT_BOOL* isEmpty) = 0;
    virtual HRESULT get_BlockWidth(LONG* width) = 0;
    virtual HRESULT get_BlockHeight(LONG* height) = 0;
    virtual HRESULT get_MaximumPyramidLevel(LONG* level) = 0;
    virtual HRESULT get_FirstPyramidLevel(LONG* level) = 0;
    // NULL and S_FALSE for a dataset without levels of detail.
    virtual HRESULT get_LODInfos(IRasterLODInfos** lods) = 0;
    virtual HRESULT get_CanWrite(VARIANT_BOOL* canWrite) = 0;
    // Fills the planes of block that stand for bands of this dataset (the bands of raster, by
    // identity of their dataset) with raster's frame from topLeft on; other planes are left as
    // they are. E_INVALIDARG for a NULL argument or a plane count other than raster's band
    // count.
    virtual HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) = 0;
    // Writes block into the dataset's own grid at topLeft (every band, in order).
    virtual HRESULT Write(IPnt* topLeft, IPixelBlock* block) = 0;
    virtual HRESULT Refresh() = 0;
    // Read; levels other than 0 are not modelled and read as level 0.
    virtual HRESULT ReadPyramid(IPnt* topLeft, LONG level, IRaster* raster, IPixelBlock* block) = 0;
};

struct IRasterDatasetImpl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT CopyRasterDataset(BSTR name, IWorkspace* workspace, IRasterDataset** copy) = 0;
    // True when the dataset has a georeference (a spatial reference other than the unknown one).
    virtual HRESULT get_IsGeoreferenced(VARIANT_BOOL* georeferenced) = 0;
    virtual HRESULT CreateAttributeTableName(IName** name) = 0;
    virtual HRESULT get_AttributeTable(ITable** table) = 0;
    virtual HRESULT CanProject(ISpatialReference* target, VARIANT_BOOL* canProject) = 0;
    virtual HRESULT CopyTo(BSTR targetFolder, VARIANT_BOOL overwrite, IDataset** copy) = 0;
    virtual HRESULT CopyToWithURI(BSTR targetFolder, VARIANT_BOOL overwrite, VARIANT* item, IDataset** copy) = 0;
    virtual HRESULT BuildAttributeTable(VARIANT_BOOL overwrite) = 0;
    virtual HRESULT DeleteSelf() = 0;
    // Whether rasters of the dataset may be resampled onto another frame (VARIANT_TRUE here).
    virtual HRESULT CanResample(VARIANT_BOOL* canResample) = 0;
    virtual HRESULT MergeAttributeTable(ITable* table) = 0;
    virtual HRESULT RenameTo(BSTR name, IDataset** renamed) = 0;
};

struct IRasterPyramid : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Present(VARIANT_BOOL* present) = 0;
    virtual HRESULT put_MinimumSize(LONG size) = 0;
    virtual HRESULT get_MinimumSize(LONG* size) = 0;
    virtual HRESULT Create() = 0;
};

struct IRasterPyramid2 : IRasterPyramid {
    using InterfaceBase = IRasterPyramid;
    virtual HRESULT get_PyramidLevel(LONG* level) = 0;
    virtual HRESULT get_PyramidResamplingMethod(rstResamplingTypes* method) = 0;
    virtual HRESULT BuildPyramid(LONG level, rstResamplingTypes method) = 0;
};

struct IRasterPyramid3 : IRasterPyramid2 {
    using InterfaceBase = IRasterPyramid2;
    virtual HRESULT DeletePyramid() = 0;
};

// ---------------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------------

// A persistable reference to a dataset or workspace that can open it again.
struct IName : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT put_NameString(BSTR text) = 0;
    virtual HRESULT get_NameString(BSTR* text) = 0;
    // Opens the dataset or workspace (the same open object while it is open).
    virtual HRESULT Open(IUnknown** opened) = 0;
};

// Quick opening of a name: its opens put off what they can until the dataset is used. A raster
// file opened quickly checks that its blocks lie inside the file at its first read instead of at
// the open, and is not handed to later opens of the same file. The setting is not persisted.
struct IQuickOpenSupport : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_QuickOpen(VARIANT_BOOL* quick) = 0;
    virtual HRESULT put_QuickOpen(VARIANT_BOOL quick) = 0;
};

struct IDatasetName : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_Type(toviDatasetType* type) = 0;
    virtual HRESULT get_Category(BSTR* category) = 0;
    virtual HRESULT put_Category(BSTR category) = 0;
    virtual HRESULT get_WorkspaceName(IWorkspaceName** workspaceName) = 0;
    virtual HRESULT putref_WorkspaceName(IWorkspaceName* workspaceName) = 0;
    virtual HRESULT get_SubsetNames(IUnknown** names) = 0;
};

// The dataset a band name's band belongs to. The band is the one of that dataset named by the
// text after the last "/" of the band name's own name.
struct IRasterBandName : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_RasterDatasetName(IDatasetName** name) = 0;
    virtual HRESULT putref_RasterDatasetName(IDatasetName* name) = 0;
};

struct IWorkspaceName : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_PathName(BSTR* path) = 0;
    virtual HRESULT put_PathName(BSTR path) = 0;
    virtual HRESULT get_Type(toviWorkspaceType* type) = 0;
    // The ProgID of the factory that opens the workspace.
    virtual HRESULT get_WorkspaceFactoryProgID(BSTR* progID) = 0;
    virtual HRESULT put_WorkspaceFactoryProgID(BSTR progID) = 0;
};

struct IWorkspaceName2 : IWorkspaceName {
    using InterfaceBase = IWorkspaceName;
    // The connection text (the path for folders).
    virtual HRESULT get_ConnectionString(BSTR* text) = 0;
};

// ---------------------------------------------------------------------------------------------
// Workspaces
// ---------------------------------------------------------------------------------------------

struct IWorkspace : IUnknown {
    using InterfaceBase = IUnknown;
    // The canonical folder path.
    virtual HRESULT get_PathName(BSTR* path) = 0;
    virtual HRESULT get_Type(toviWorkspaceType* type) = 0;
    virtual HRESULT get_WorkspaceFactory(IWorkspaceFactory** factory) = 0;
};

struct IWorkspaceFactory : IUnknown {
    using InterfaceBase = IUnknown;
    // The workspace of a folder: the same object for one canonical path, for the life of the
    // process. TOVI_E_WORKSPACE_NOT_FOUND for a missing or unreadable folder; E_INVALIDARG for a
    // NULL or empty path. The window handle is not used.
    virtual HRESULT OpenFromFile(BSTR path, LONG window, IWorkspace** workspace) = 0;
    // S_OK with VARIANT_TRUE when path is a readable folder.
    virtual HRESULT IsWorkspace(BSTR path, VARIANT_BOOL* isWorkspace) = 0;
    // Creates a new workspace called name in the folder parent and answers its name (open it
    // with IName::Open). Factories of existing folders only leave it out (E_NOTIMPL).
    virtual HRESULT Create(BSTR, BSTR, IPropertySet*, LONG, IWorkspaceName**) { return E_NOTIMPL; }
};

struct IWorkspaceFactory2 : IWorkspaceFactory {
    using InterfaceBase = IWorkspaceFactory;
    // A new workspace name for path (not opened).
    virtual HRESULT GetWorkspaceName(BSTR path, IWorkspaceName** name) = 0;
};

struct IRasterWorkspace : IUnknown {
    using InterfaceBase = IUnknown;
    // Opens the raster file name (relative to the folder, or an absolute path): the dataset
    // already open under that path when there is one; a function raster dataset for a dataset
    // file (".afr", ".amd"). TOVI_E_DATASET_NOT_FOUND for a missing
    // file, E_ACCESSDENIED for one the process may not read, TOVI_E_UNSUPPORTED_RASTER for one
    // that is no raster GDAL reads on a north-up grid of known pixel types.
    virtual HRESULT OpenRasterDataset(BSTR name, IRasterDataset** dataset) = 0;
};

struct IRasterWorkspace2 : IRasterWorkspace {
    using InterfaceBase = IRasterWorkspace;
    // A new raster dataset of columns x rows cells of (cellX, cellY) whose lower-left corner is
    // origin, in format ("MEM": in memory, nothing written; else a GDAL driver that creates
    // files, "GTiff" or "TIFF" a tiled GeoTIFF). Every cell starts at 0. A permanent dataset
    // stays on disk; one that is not is removed when the dataset is released. E_INVALIDARG for
    // an unknown format or an empty size; TOVI_E_DATASET_EXISTS when the file is there already;
    // TOVI_E_WRITE_FAILED when it cannot be created.
    virtual HRESULT CreateRasterDataset(BSTR name, BSTR format, IPoint* origin, LONG columns, LONG rows,
                                        double cellX, double cellY, LONG bandCount, rstPixelType pixelType,
                                        ISpatialReference* spatialReference, VARIANT_BOOL permanent,
                                        IRasterDataset** dataset) = 0;
};

// The workspace's list of open datasets by full path. The list holds no reference: a dataset
// registers itself when it opens and unregisters before it goes.
struct IRasterWorkspaceImpl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT RegisterDataset(BSTR path, IRasterDataset* dataset) = 0;
    // Removes the entry only when it is this dataset's (S_FALSE else).
    virtual HRESULT UnregisterDataset(BSTR path, IRasterDataset* dataset) = 0;
    // The dataset open under path, with a reference (NULL and S_FALSE when none).
    virtual HRESULT FindDataset(BSTR path, IRasterDataset** dataset) = 0;
};

// ---------------------------------------------------------------------------------------------
// Function raster datasets (the library's datasets of a bound raster function) and cache datasets
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(IFunctionRasterDataset, "CEE57EFF-EC8F-42DD-8934-8B0115D9FAE2")
TOVI_DECLARE_IID(IFunctionRasterDataset2, "2E6C1B70-3F0A-4D8E-9B51-6A7C0D2E4F11")
TOVI_DECLARE_IID(IFunctionRasterDatasetImpl, "2E6C1B70-3F0A-4D8E-9B51-6A7C0D2E4F12")
TOVI_DECLARE_IID(IFunctionRasterDatasetName, "EEEAD978-F717-46D7-9B13-F154D49F9BFE")
TOVI_DECLARE_IID(IFunctionRasterBand, "2E6C1B70-3F0A-4D8E-9B51-6A7C0D2E4F13")
TOVI_DECLARE_IID(IRasterDataset4, "2E6C1B70-3F0A-4D8E-9B51-6A7C0D2E4F14")
TOVI_DECLARE_IID(IRawBlocks, "2E6C1B70-3F0A-4D8E-9B51-6A7C0D2E4F15")
TOVI_DECLARE_IID(ITemporaryDataset, "2E6C1B70-3F0A-4D8E-9B51-6A7C0D2E4F16")
TOVI_DECLARE_IID(IRasterDataManagementEvents, "2E6C1B70-3F0A-4D8E-9B51-6A7C0D2E4F17")
TOVI_DECLARE_IID(ICacheRasterDataset2, "87F15626-7A6A-4D4F-B508-2F5C2A279868")

struct IRasterFunction;
struct IRasterInfo;

// A raster dataset whose pixels are the output of one bound raster function. Its format
// (IRasterDataset::get_Format) is "AFR".
struct IFunctionRasterDataset : IUnknown {
    using InterfaceBase = IUnknown;
    // Binds function to arguments and describes the dataset by the function's raster info.
    // E_INVALIDARG when either is NULL or the function gives no raster info; else the first
    // failing step's code.
    virtual HRESULT Init(IRasterFunction* function, IUnknown* arguments) = 0;
    // The function and the arguments (NULL before Init).
    virtual HRESULT get_Function(IRasterFunction** function) = 0;
    virtual HRESULT get_Arguments(IUnknown** arguments) = 0;
    // The bound function's raster info itself (NULL before Init).
    virtual HRESULT get_RasterInfo(IRasterInfo** info) = 0;
};

// The rest of the dataset's definition. Setting the function, the arguments or the properties
// binds nothing: they take effect at the next binding.
struct IFunctionRasterDataset2 : IFunctionRasterDataset {
    using InterfaceBase = IFunctionRasterDataset;
    // A temporary dataset takes name (an IFunctionRasterDatasetName) as its name object and binds
    // again under its full name; E_FAIL for a permanent dataset.
    virtual HRESULT putref_FullName(IName* name) = 0;
    virtual HRESULT putref_Function(IRasterFunction* function) = 0;
    virtual HRESULT putref_Arguments(IUnknown* arguments) = 0;
    // The dataset's property set (holding the stored raster info under "RasterInfo").
    virtual HRESULT get_Properties(IPropertySet** properties) = 0;
    // NULL stores a new, empty property set.
    virtual HRESULT putref_Properties(IPropertySet* properties) = 0;
    // Brings the chain's inputs up to date, binds again and writes the definition back.
    virtual HRESULT Synchronize() = 0;
    // The files the function reads within area (NULL: every file), else the storage file list.
    virtual HRESULT GetFiles(IGeometry* area, IStringArray** files) = 0;
    // Binds again and writes the definition back where it is kept: the dataset file of a
    // permanent dataset, the parent-table row of a temporary one.
    virtual HRESULT AlterDefinition() = 0;
    // The raster datasets the chain reads and the dataset names its arguments hold (a new IArray
    // each, outermost first, each once).
    virtual HRESULT get_MemberRasterDatasets(IArray** datasets) = 0;
    virtual HRESULT get_MemberDatasetNames(IArray** names) = 0;
    // The chain's functions of class clsid or of that name (ignoring case), and the arguments
    // objects of class clsid (or of a function of class clsid); a new IArray, outermost first.
    virtual HRESULT FindMemberFunctionsByCLSID(IUID* clsid, IArray** functions) = 0;
    virtual HRESULT FindMemberFunctionsByName(LPCWSTR name, IArray** functions) = 0;
    virtual HRESULT FindMemberFunctionsArgumentsByCLSID(IUID* clsid, IArray** arguments) = 0;
    // Simplifies the chain and binds again; S_FALSE when nothing could be simplified.
    virtual HRESULT Simplify() = 0;
    // Where the chain's cells lie in the dataset's space: the chain's footprint carried through
    // the dataset's geodata transformation. option is the footprint option of the functions.
    virtual HRESULT ComputeFootprint(LONG option, IGeometry** footprint) = 0;
    // Cache maintenance. ClearCache clears the function's cache, then those of the datasets the
    // arguments hold, and answers the function's result; RefreshCache refreshes the arguments'
    // datasets' caches, then the function's. Either answers a failure met on the way.
    // get_IsCacheStale: whether a cache of the function or of a dataset the arguments reach is
    // stale (E_POINTER for NULL).
    virtual HRESULT ClearCache() = 0;
    virtual HRESULT RefreshCache() = 0;
    virtual HRESULT get_IsCacheStale(VARIANT_BOOL* stale) = 0;
};

// The dataset's overridable steps. Callers reach them through the controlling unknown, so that
// an aggregating object's answers are the ones used.
struct IFunctionRasterDatasetImpl : IUnknown {
    using InterfaceBase = IUnknown;
    // Reads the stream form (versions 940 .. 944) and binds. name (may be NULL) becomes the name
    // object; permanent VARIANT_FALSE leaves the dataset temporary.
    virtual HRESULT Load(IStream* stream, IName* name, VARIANT_BOOL permanent) = 0;
    // "AFR".
    virtual HRESULT get_DatasetFormat(BSTR* format) = 0;
    // Writes the dataset file named by the file part of name into workspace's folder; a NULL
    // workspace writes nothing. Either way the dataset is permanent afterwards.
    virtual HRESULT SaveTo(LPCWSTR name, IWorkspace* workspace) = 0;
    // Called by Load after the objects are read, before the binding.
    virtual HRESULT Postload(IDatasetName* name, IUnknown* arguments) = 0;
    // Makes the dataset permanent as name in workspace (the last step of a copy) and answers the
    // dataset opened from the file written.
    virtual HRESULT CopyBasic(BSTR name, IWorkspace* workspace, IDataset** copy) = 0;
    // The member raster datasets that are no function raster datasets (a new IArray).
    virtual HRESULT get_LeafRasterDatasets(IArray** datasets) = 0;
    // Hooks that answer S_FALSE; a negative answer stops Refresh.
    virtual HRESULT OnRefresh() = 0;
    virtual HRESULT OnAlterDefinition() = 0;
    // Brings the chain's inputs up to date and binds again; nothing is written back.
    virtual HRESULT Reinitialize() = 0;
};

// The name of a function raster dataset: the dataset file it names (its full name, a ".afr" or
// ".amd" path) and the definition it opens with (each NULL until put).
struct IFunctionRasterDatasetName : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT put_FullName(BSTR fullName) = 0;
    virtual HRESULT get_FullName(BSTR* fullName) = 0;
    virtual HRESULT get_Function(IRasterFunction** function) = 0;
    virtual HRESULT putref_Function(IRasterFunction* function) = 0;
    virtual HRESULT get_Arguments(IUnknown** arguments) = 0;
    virtual HRESULT putref_Arguments(IUnknown* arguments) = 0;
    virtual HRESULT putref_Properties(IPropertySet* properties) = 0;
    virtual HRESULT get_Properties(IPropertySet** properties) = 0;
    virtual HRESULT put_BrowseName(BSTR browseName) = 0;
    virtual HRESULT get_BrowseName(BSTR* browseName) = 0;
};

// A band of a function raster dataset.
struct IFunctionRasterBand : IUnknown {
    using InterfaceBase = IUnknown;
    // The band's position in its dataset, from 0.
    virtual HRESULT get_BandIndex(LONG* index) = 0;
    // 0, or 33 for a band of the SAI function's output.
    virtual HRESULT get_ColorInterpretation(LONG* interpretation) = 0;
    // The dataset the band reads through (no reference held); NULL detaches the band.
    virtual HRESULT put_ParentDataset(IRasterDataset* dataset) = 0;
};

struct IRasterDataset4 : IUnknown {
    using InterfaceBase = IUnknown;
    // Sends "CLOSE" to the data-management sinks, then lets go of the function, the arguments,
    // the properties and the bands; reads fail from then on.
    virtual HRESULT Close() = 0;
    // Binds again and sends "REOPEN".
    virtual HRESULT Reopen() = 0;
    virtual HRESULT get_ItemDescription(BSTR* description) = 0;
};

// Blocks of the dataset's own grid, at its own pixel type, read without band mapping or NoData
// marking.
struct IRawBlocks : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_RasterInfo(IRasterInfo** info) = 0;
    // A block of one plane per band.
    virtual HRESULT CreatePixelBlock(LONG width, LONG height, rstPixelType pixelType, IPixelBlock** block) = 0;
    // The block at (column, row) of the block grid whose cells are the block's size.
    virtual HRESULT ReadBlock(LONG column, LONG row, LONG level, IPixelBlock* block) = 0;
    virtual HRESULT WriteBlock(LONG column, LONG row, LONG level, IPixelBlock* block) = 0;
    virtual HRESULT Flush() = 0;
};

// Datasets that live only in memory until made permanent.
struct ITemporaryDataset : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT IsTemporary(VARIANT_BOOL* temporary) = 0;
    // Writes the dataset where its name and workspace say (nothing when it is permanent).
    virtual HRESULT MakePermanent() = 0;
    // Writes the dataset as name into workspace in format (empty: the dataset's own) and answers
    // the dataset opened from what was written.
    virtual HRESULT MakePermanentAs(BSTR name, IWorkspace* workspace, BSTR format, IDataset** saved) = 0;
};

// The outgoing interface of raster datasets that announce data-management events: eventName is
// "CLOSE", "REOPEN", "DELETE", "RENAME_BEGIN", "RENAME_SUCCEEDED" or "RENAME_FAILED", and value
// holds (VT_UNKNOWN) the dataset or its name.
struct IRasterDataManagementEvents : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT OnDataManagementEvent(BSTR eventName, VARIANT value) = 0;
};

// A dataset whose blocks are cached on a tiling scheme of its own.
struct ICacheRasterDataset2 : IUnknown {
    using InterfaceBase = IUnknown;
    // The upper-left corner of the tiling scheme.
    virtual HRESULT get_Origin(IPoint** origin) = 0;
};

// ---------------------------------------------------------------------------------------------
// Editing datasets and bands: statistics and histograms, NoData, spatial references; the
// platform's statistics calculator and pixel filters
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(IRasterDatasetEdit, "83896049-5AEA-4BC2-8FD4-A8C0F1A169B8")
TOVI_DECLARE_IID(IRasterDatasetEdit2, "B44570DE-66AF-47D4-B593-006C84E02CC9")
TOVI_DECLARE_IID(IRasterDatasetEdit3, "FF7F25F9-E5A2-49DA-9536-52EF8AD8F353")
TOVI_DECLARE_IID(IGeoDatasetSchemaEdit, "29CFF1E6-3DCD-4208-BEDE-6A1E701D3151")
TOVI_DECLARE_IID(IGeoDatasetSchemaEdit2, "38675B72-83C8-472D-ACA2-D392CCD4DBCA")
TOVI_DECLARE_IID(IRasterBandEdit, "D6124302-2154-4BE7-9C13-3AF8144DFE22")
TOVI_DECLARE_IID(IRasterBandEdit2, "2B28EB88-1CEC-481A-9C02-E4D65D8821E4")
TOVI_DECLARE_IID(IStatsHistogram, "24FD40B7-7F7A-46EC-AC9E-C9C794549514")
TOVI_DECLARE_IID(IStatsHistogram3, "5A12A56F-E80E-4291-BB8D-A1EEB362CD79")
TOVI_DECLARE_IID(IRasterCalcStatsHistogram2, "861563DF-8C90-4459-9306-16A5C31C75E7")
TOVI_DECLARE_IID(IPixelFilter, "1097B6E0-5237-45C8-9A97-016310A73906")
TOVI_DECLARE_IID(IPixelOperation, "23597D0E-32CE-46A4-B519-C76E7D2F0F5D")
TOVI_DECLARE_IID(IPixelFilter2, "CD3CDCD0-5E00-4968-8323-5987A961370A")
TOVI_DECLARE_IID(IClipFilter2, "F9639CCF-69D5-4BD8-B1C8-D16096081388")

TOVI_DECLARE_CLSID(ClipFilter, "C107EC35-E9F8-48C0-AD25-F92631DE8631")

TOVI_DECLARE_CLSID(StatsHistogram, "90925B44-23C5-471E-B24C-EE2BC547F43F")
TOVI_DECLARE_CLSID(RasterCalcStatsHistogram, "B525A766-BE29-4E49-B77D-6E3CCB971594")

struct IDoubleArray;
struct IRasterColormap;

struct IRasterDatasetEdit : IUnknown {
    using InterfaceBase = IUnknown;
    // Statistics and histograms of every band, sampling every 2^level-th cell in each direction.
    virtual HRESULT ComputeStats(LONG level) = 0;
    // Removes every band's statistics and histogram.
    virtual HRESULT DeleteStats() = 0;
};

// Edits of a dataset's pixels, bands, colormap and attribute table (refused by datasets that
// compute their pixels).
struct IRasterDatasetEdit2 : IRasterDatasetEdit {
    using InterfaceBase = IRasterDatasetEdit;
    virtual HRESULT Mosaic(IRaster* raster, double tolerance) = 0;
    virtual HRESULT MosaicBands(IRaster* raster, LONG bandCount, double tolerance) = 0;
    virtual HRESULT Erase(IEnvelope* area) = 0;
    virtual HRESULT AlterColormap(IRasterColormap* colormap) = 0;
    virtual HRESULT DeleteColormap() = 0;
    virtual HRESULT AppendNewBand() = 0;
    virtual HRESULT get_CanAlterAttributeTable(VARIANT_BOOL* canAlter) = 0;
    virtual HRESULT AlterAttributeTable(ITable* table) = 0;
    virtual HRESULT DeleteAttributeTable() = 0;
    virtual HRESULT BuildAttributeTable() = 0;
};

// Statistics with chosen skip factors.
struct IRasterDatasetEdit3 : IRasterDatasetEdit2 {
    using InterfaceBase = IRasterDatasetEdit2;
    // Statistics and histograms of every band, sampling every skipX-th column and skipY-th row
    // (both at least 1), leaving out the values listed in ignoredValues (a number, an array of
    // numbers, or VT_EMPTY). ensureComplete runs the calculation again for bands it left
    // incomplete.
    virtual HRESULT ComputeStatisticsHistogram(LONG skipX, LONG skipY, VARIANT ignoredValues,
                                               VARIANT_BOOL ensureComplete) = 0;
};

struct IGeoDatasetSchemaEdit : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_CanAlterSpatialReference(VARIANT_BOOL* canAlter) = 0;
    virtual HRESULT AlterSpatialReference(ISpatialReference* spatialReference) = 0;
};

struct IGeoDatasetSchemaEdit2 : IGeoDatasetSchemaEdit {
    using InterfaceBase = IGeoDatasetSchemaEdit;
    virtual HRESULT get_CanAlterGeodataXform(VARIANT_BOOL* canAlter) = 0;
    // A new transformation from the data's native space to map space (NULL removes it).
    virtual HRESULT AlterGeodataXform(IGeodataXform* xform) = 0;
    virtual HRESULT AlterResolution(double cellX, double cellY, double tolerance) = 0;
    virtual HRESULT ConstructResolutions(ISpatialReference* spatialReference, LONG levelCount, LONG* levels,
                                         IDoubleArray** cellX, IDoubleArray** cellY, IDoubleArray** scales) = 0;
};

// Statistics and histogram edits of one band, kept by the band's dataset.
struct IRasterBandEdit : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT AlterStatistics(IRasterStatistics* statistics) = 0;
    virtual HRESULT AlterHistogram(IRasterHistogram* histogram) = 0;
    // Computes the band's statistics and histogram sampling every 2^level-th cell.
    virtual HRESULT ComputeStatsHistogram(LONG level) = 0;
};

struct IRasterBandEdit2 : IRasterBandEdit {
    using InterfaceBase = IRasterBandEdit;
    // As IRasterDatasetEdit3::ComputeStatisticsHistogram, for this band alone.
    virtual HRESULT ComputeStatisticsHistogram(LONG skipX, LONG skipY, VARIANT ignoredValues,
                                               VARIANT_BOOL ensureComplete) = 0;
};

// The result of the statistics calculator for one band: statistics, histogram and whether the
// calculation saw every cell it was asked to.
struct IStatsHistogram : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Statistics(IRasterStatistics** statistics) = 0;
    virtual HRESULT putref_Statistics(IRasterStatistics* statistics) = 0;
    virtual HRESULT get_Histogram(IRasterHistogram** histogram) = 0;
    virtual HRESULT putref_Histogram(IRasterHistogram* histogram) = 0;
};

struct IStatsHistogram3 : IStatsHistogram {
    using InterfaceBase = IStatsHistogram;
    virtual HRESULT get_IsComplete(VARIANT_BOOL* complete) = 0;
    virtual HRESULT put_IsComplete(VARIANT_BOOL complete) = 0;
};

// The statistics calculator: one pass of reads over a raster's frame.
struct IRasterCalcStatsHistogram2 : IUnknown {
    using InterfaceBase = IUnknown;
    // Fills element k of results (each an IStatsHistogram) with the statistics and 256-bin
    // histogram of band k's valid pixels on the raster's frame. E_INVALIDARG when results holds
    // fewer elements than raster has bands. A band without a valid pixel gets neither.
    virtual HRESULT Compute(IRaster* raster, IArray* results) = 0;
};

// A rule applied to every block a raster reads, after its datasets filled it.
struct IPixelFilter : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Filter(IPnt* topLeft, IPixelBlock* block) = 0;
};

struct IPixelOperation : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_PixelFilter(IPixelFilter** filter) = 0;
    // Replaces the filter (a filter is never chained onto another); NULL removes it.
    virtual HRESULT putref_PixelFilter(IPixelFilter* filter) = 0;
};

// A pixel filter that needs to know where a block lies. Before each Filter the platform's rasters
// hand it their frame (width, height and extent as read), then the block's top-left pixel, width
// and height; Filter then works on the block so placed. Filter before both were given is
// E_PENDING, and a block of another size than the one placed is E_INVALIDARG.
struct IPixelFilter2 : IPixelFilter {
    using InterfaceBase = IPixelFilter;
    // E_INVALIDARG for a NULL extent; the filter keeps a copy.
    virtual HRESULT SetFrame(LONG width, LONG height, IEnvelope* extent) = 0;
    // E_INVALIDARG for a NULL topLeft.
    virtual HRESULT SetBlock(IPnt* topLeft, LONG width, LONG height) = 0;
};

// The clip filter (CLSID_ClipFilter, also an IPixelFilter and IPixelFilter2): attached to a
// raster, it marks invalid the pixels of every block read whose centre lies outside its geometry
// (clipping type 1) or inside it (clipping type 2); a pixel centre on the boundary counts as
// inside. Other clipping types leave blocks as they are. The geometry's coordinates are taken in
// the raster's spatial reference as they are: a caller projects first. Polygons enclose their area
// by the even-odd rule; an empty geometry encloses nothing. GDAL's rasterizer burns the
// geometry into each block.
struct IClipFilter2 : IUnknown {
    using InterfaceBase = IUnknown;
    // Adds the area of a polygon, ring or envelope (kept as a copy of its vertices). E_INVALIDARG
    // for NULL, another kind of geometry, or a NaN or infinite vertex.
    virtual HRESULT Add(IGeometry* geometry) = 0;
    virtual HRESULT put_ClippingType(LONG type) = 0;
    // 1 until one is put.
    virtual HRESULT get_ClippingType(LONG* type) = 0;
};

// ---------------------------------------------------------------------------------------------
// Copying datasets, their file lists and the raster products of sensor metadata files
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(IRasterDatasetPrivate, "84861A49-CB2D-40C5-BE23-AB3D99876344")
TOVI_DECLARE_IID(IItemPaths, "8CD94D0D-4572-46D0-82AE-D853D6A7A597")
TOVI_DECLARE_IID(IRasterDatasetInfo, "F7CD441B-B4D5-401C-87D8-1BE6F346F032")
TOVI_DECLARE_IID(IRasterTypeDataSourceHandler, "FE2DDF15-99A5-4919-8AF7-DB8265152D64")
TOVI_DECLARE_IID(IRasterTypeDataSourceHandlerParameters3, "BE1ED181-B186-4668-939C-71C4D91FF35E")

// The raster type framework: knows the sensor products and builds a function raster dataset for
// one. Nothing in the platform stands in for it yet: creating it fails unless a class is
// registered under this identifier.
TOVI_DECLARE_CLSID(RasterTypeEnvironment, "A195F22A-0241-4E07-A83A-F30776559162")
// The settings of one data source request (IRasterTypeDataSourceHandlerParameters3).
TOVI_DECLARE_CLSID(RasterTypeDataSourceHandlerParameters, "5EFA7FF0-CD29-4F20-99B9-9D5F4B3BF9DB")

// Whether a dataset lives on disk, seen from the raster core.
struct IRasterDatasetPrivate : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Permanent(VARIANT_BOOL* permanent) = 0;
    // Only VARIANT_FALSE on a permanent dataset changes anything: the dataset becomes temporary
    // and its file goes when the dataset is released.
    virtual HRESULT put_Permanent(VARIANT_BOOL permanent) = 0;
    // Hooks of the raster core's dataset base; a dataset with no use for them answers E_NOTIMPL
    // and changes nothing.
    virtual HRESULT InnerItem(IUnknown** item) = 0;
    virtual HRESULT put_Shared(VARIANT_BOOL shared) = 0;
    virtual HRESULT Init(IRasterDataset* dataset, IWorkspace* workspace) = 0;
    virtual HRESULT Inner(IRasterDataset** dataset) = 0;
    virtual HRESULT put_Workspace(IWorkspace* workspace) = 0;
};

// The paths of the datasets an item (or a dataset's function chain) refers to.
struct IItemPaths : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT GetPaths(IStringArray** paths) = 0;
    // Replaces each oldPaths[i] (a file, or a folder and everything below it) by newPaths[i].
    // S_FALSE when nothing referred to any of them.
    virtual HRESULT ReplacePaths(IStringArray* oldPaths, IStringArray* newPaths) = 0;
};

struct IRasterDatasetInfo : IUnknown {
    using InterfaceBase = IUnknown;
    // The files the dataset's data live in (NULL and S_FALSE when it names none).
    virtual HRESULT get_FileList(IStringArray** files) = 0;
};

// What a data source request of the raster type framework says: the five settings in the order
// a request makes them.
struct IRasterTypeDataSourceHandlerParameters3 : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT putref_Environment(IUnknown* environment) = 0;
    // The sensor metadata file (VT_BSTR).
    virtual HRESULT put_DataSource(VARIANT source) = 0;
    virtual HRESULT putref_Filter(IUnknown* filter) = 0;
    virtual HRESULT put_OpenWhole(VARIANT_BOOL whole) = 0;
    // The product's sub-dataset to open; empty for the whole product.
    virtual HRESULT put_SubDataset(BSTR name) = 0;
    virtual HRESULT get_DataSource(VARIANT* source) = 0;
    virtual HRESULT get_SubDataset(BSTR* name) = 0;
};

struct IRasterTypeDataSourceHandler : IUnknown {
    using InterfaceBase = IUnknown;
    // An object that answers IFunctionRasterDataset for the product (or sub-dataset) the
    // parameters name.
    virtual HRESULT GetDataSource(IRasterTypeDataSourceHandlerParameters3* parameters, IUnknown** source) = 0;
};

TOVI_DECLARE_IID(IRasterTypeEnvironment, "B3715CB2-8EA9-4AAE-A939-2CD704AA9D5D")
TOVI_DECLARE_IID(IItemPaths2, "1B32C06D-7781-41C9-A2BE-4409777EC1B9")
TOVI_DECLARE_IID(IIndexedItemURI, "7C00EC2E-5485-4EFE-9757-AE0B0B154AC0")

struct IMemoryBlobStream;

// The raster type framework's catalog items in their serialized form.
struct IRasterTypeEnvironment : IUnknown {
    using InterfaceBase = IUnknown;
    // The item the blob holds from its current position (NULL and S_FALSE for an empty blob).
    virtual HRESULT ReadItem(IMemoryBlobStream* blob, IUnknown** item) = 0;
    // A new blob holding item.
    virtual HRESULT WriteItem(IUnknown* item, IMemoryBlobStream** blob) = 0;
};

TOVI_DECLARE_IID(IItemPathsOptions, "6A94D6DE-96FA-4D60-B304-305AF85C19B7")
TOVI_DECLARE_CLSID(ItemPathsOptions, "5C97D975-63B1-4190-87DD-896E5CC188EA")

// What GetPathsEx reports: only the paths whose file is missing, and the folders of the paths in
// place of the paths themselves. Both false until put.
struct IItemPathsOptions : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT put_MissingOnly(VARIANT_BOOL missingOnly) = 0;
    virtual HRESULT get_MissingOnly(VARIANT_BOOL* missingOnly) = 0;
    virtual HRESULT put_Folders(VARIANT_BOOL folders) = 0;
    virtual HRESULT get_Folders(VARIANT_BOOL* folders) = 0;
};

// The paths of a catalog item (the interface tells an item from a dataset).
struct IItemPaths2 : IItemPaths {
    using InterfaceBase = IItemPaths;
    // The paths as the options ask (E_INVALIDARG without options); GetPaths is this with the
    // options' defaults.
    virtual HRESULT GetPathsEx(IItemPathsOptions* options, IStringArray** paths) = 0;
};

// Where an item's data are held: an object (a workspace name when they are files of a folder).
struct IIndexedItemURI : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_URI(BSTR* uri) = 0;
    virtual HRESULT get_Object(IUnknown** object) = 0;
};

TOVI_DECLARE_IID(IItemURI, "DF25D11E-A43C-4A76-A532-A66DC9111FE1")
TOVI_DECLARE_CLSID(ItemURI, "2AE91D76-F634-4277-847E-A1EA72F62F29")

// Where the raster of a catalog item lies, as a catalog's "URI" field keeps it (the object
// persisted in a blob): the path of its file, "<file>:<variable>" for a variable of a file.
// Stream form: int16 version 1, then the path (String form).
struct IItemURI : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Path(BSTR* path) = 0;
    virtual HRESULT put_Path(BSTR path) = 0;
};

// ---------------------------------------------------------------------------------------------
// Function chains seen by the function raster dataset: datasets read at several resolutions,
// and the band-extraction, merge and mosaic functions as far as the dataset uses them
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(IMultiresolutionRasterDataset, "01539C14-9E00-42D1-B198-A71046630D0D")
TOVI_DECLARE_IID(IRasterDefaultProps, "E1A18DA7-2D19-4A3F-BF4F-E2A36788E750")
TOVI_DECLARE_IID(IExtractBandFunctionArguments, "CF7FAC58-A2A0-4696-881D-1E71DDB71C01")
TOVI_DECLARE_IID(IMergeRastersFunctionArguments, "D78F1975-9177-41D9-A7D8-6E27B6828A82")
TOVI_DECLARE_IID(IMosaicFunction, "7DEB3583-A0F4-4C17-A2E1-913CF47A247D")

// A dataset that can be read at several cell sizes.
struct IMultiresolutionRasterDataset : IUnknown {
    using InterfaceBase = IUnknown;
    // The finest and the coarsest cell size the dataset can be read at.
    virtual HRESULT QueryCellSizes(double* finest, double* coarsest) = 0;
    // Fixes the resolution reads use at cellSize, for processing, until Unlock.
    virtual HRESULT Lock(double cellSize) = 0;
    virtual HRESULT Unlock() = 0;
};

// A raster that can take its default properties (the frame of its data) again.
struct IRasterDefaultProps : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Reset() = 0;
};

// The arguments of the band-extraction function: its input and the zero-based bands of the
// input it delivers, in output order.
struct IExtractBandFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    // NULL and S_FALSE while no list is set.
    virtual HRESULT get_BandIDs(ILongArray** bands) = 0;
    virtual HRESULT putref_BandIDs(ILongArray* bands) = 0;
};

// The arguments of the merge-rasters function.
struct IMergeRastersFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    // The rasters merged (an object answering IArray; NULL when unset).
    virtual HRESULT get_Rasters(IUnknown** rasters) = 0;
    virtual HRESULT putref_Rasters(IUnknown* rasters) = 0;
    virtual HRESULT get_Footprints(IUnknown** footprints) = 0;
    virtual HRESULT putref_Footprints(IUnknown* footprints) = 0;
};

// The mosaic function's limit on the number of catalog items mosaicked for one read.
struct IMosaicFunction : IUnknown {
    using InterfaceBase = IUnknown;
    // 20 when the function is made; -1 means no limit.
    virtual HRESULT get_MaxMosaicImageCount(LONG* count) = 0;
    virtual HRESULT put_MaxMosaicImageCount(LONG count) = 0;
};

// ---------------------------------------------------------------------------------------------
// Workspace events: datasets that read the datasets of a workspace hear of deletions there
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(IWorkspaceEvents, "1E8CBB90-5118-431A-966B-7754EBB965D1")
TOVI_DECLARE_IID(IRasterWorkspaceEventControl, "B526ED4C-7F45-4E36-9E55-D0CF5A9D33CB")
TOVI_DECLARE_IID(IConnectionHelper, "B83918A4-3FCC-4B15-91DF-4C128B0EE94F")

// Connects sinks to the workspace events of workspaces (IConnectionHelper).
TOVI_DECLARE_CLSID(WorkspaceEventsHelper, "23FE85C2-8685-40A3-8FB1-ED656FB87273")

// The sink of a workspace's events.
struct IWorkspaceEvents : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT OnCreateDataset(IDataset* dataset) = 0;
    virtual HRESULT OnRenameDataset(IDataset* dataset, BSTR oldName, BSTR newName) = 0;
    virtual HRESULT OnDeleteDataset(IDataset* dataset) = 0;
};

// Whether a dataset listens to the workspace events of the datasets it reads.
struct IRasterWorkspaceEventControl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT put_PropagatingEvents(VARIANT_BOOL propagate) = 0;
    virtual HRESULT get_PropagatingEvents(VARIANT_BOOL* propagate) = 0;
};

// Connections of sinks to event sources, ended together.
struct IConnectionHelper : IUnknown {
    using InterfaceBase = IUnknown;
    // Connects sink (an IWorkspaceEvents) to the events of source (an IWorkspace); connecting the
    // same pair again changes nothing. E_INVALIDARG for an object without the interface.
    virtual HRESULT Connect(IUnknown* source, IUnknown* sink) = 0;
    // Ends every connection made through this helper (also done when the helper goes).
    virtual HRESULT DisconnectAll() = 0;
};

// ---------------------------------------------------------------------------------------------
// Metadata of datasets: documents the datasets fill, names and workspaces keep
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(IMetadata, "FD131136-F07C-4ED8-9F65-5704FF6487A1")
TOVI_DECLARE_IID(IWorkspaceMetadataImpl, "C3C09F3D-4281-4973-9F3F-485D0D6DE751")
TOVI_DECLARE_IID(IColorRamp, "337E66BE-23B2-4469-9AD6-92A36FDDCDF9")

// What Synchronize brings up to date from the data (the platform's rules decide which values).
enum toviMetadataSyncAction : LONG {
    toviMSAAccessed = 0,
    toviMSAAlways = 1,
    toviMSACreated = 2,
    toviMSANotCreated = 3,
    toviMSAOverwrite = 4,
};

struct IMetadata : IUnknown {
    using InterfaceBase = IUnknown;
    // The metadata document (an XML property set); E_POINTER for NULL, *metadata NULL first.
    virtual HRESULT get_Metadata(IPropertySet** metadata) = 0;
    virtual HRESULT put_Metadata(IPropertySet* metadata) = 0;
    virtual HRESULT Synchronize(toviMetadataSyncAction action, LONG value) = 0;
};

// The metadata a workspace keeps for its datasets, by dataset type and name.
struct IWorkspaceMetadataImpl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT GetMetadata(toviDatasetType type, BSTR name, IPropertySet** metadata) = 0;
    virtual HRESULT PutMetadata(toviDatasetType type, BSTR name, IPropertySet* metadata) = 0;
};

// A run of colours: Size colours made by CreateRamp (ok VARIANT_FALSE when they cannot be made,
// for a size below what the ramp needs), each handed out as a new IColor.
struct IColor;
struct IColorRamp : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(LPCWSTR name) = 0;
    virtual HRESULT get_Size(LONG* size) = 0;
    virtual HRESULT put_Size(LONG size) = 0;
    virtual HRESULT CreateRamp(VARIANT_BOOL* ok) = 0;
    // E_INVALIDARG for an index outside the colours made by the last CreateRamp.
    virtual HRESULT get_Color(LONG index, IColor** color) = 0;
};

// ---- sub-datasets of a raster product ------------------------------------------------------------
TOVI_DECLARE_IID(IEnumDatasetName, "73527659-ED70-4F29-A9D6-BF2DB44AEE9B")
TOVI_DECLARE_IID(IEnumDataset, "B0ACFFB3-162E-41FD-B277-E197385F17C8")
TOVI_DECLARE_IID(IRasterDatasetContainer, "E0E94988-1B6B-4A52-A456-D5FA636724D5")
TOVI_DECLARE_IID(IRasterDatasetJukebox, "EBFBD258-C158-4E30-80FA-D959DCB553D2")
TOVI_DECLARE_IID(IRasterDatasetNameImpl, "5F79E151-FFAF-455D-A1E3-8185A800DDDB")
TOVI_DECLARE_IID(IEnumRasterDatasetImpl, "A431B4F7-FEC3-405F-8618-70477BBA4B26")

// The sub-datasets of a container opened one by one (IEnumDataset, IEnumRasterDatasetImpl).
TOVI_DECLARE_CLSID(EnumRasterDataset, "84DC8B74-07C0-49B6-80D9-610E137193F8")

// Dataset names one by one: Next answers S_FALSE with NULL after the last.
struct IEnumDatasetName : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Next(IDatasetName** name) = 0;
    virtual HRESULT Reset() = 0;
};

// The kind of dataset a raster dataset name (CLSID_RasterDatasetName) names, for its subset
// names: of a raster product of a sensor (a sensor metadata file or a product folder, its
// workspace's path joined with its name) they are the product's sub-datasets, as
// GetSensorProductSubsetNames lists them. Any other kind has none (E_NOTIMPL). The kind is not
// persisted with the name.
inline constexpr LONG c_rasterDatasetKindSensorProduct = 1001;

struct IRasterDatasetNameImpl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT put_DatasetKind(LONG kind) = 0;
};

// Datasets one by one: Next answers S_FALSE with NULL after the last.
struct IEnumDataset : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Next(IDataset** dataset) = 0;
    virtual HRESULT Reset() = 0;
};

// A dataset that holds further raster datasets, addressed by a zero-based index or by name.
struct IRasterDatasetContainer : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_IsDynamic(VARIANT_BOOL* dynamic) = 0;
    virtual HRESULT GetSubRasterDatasetCount(LONG* count) = 0;
    virtual HRESULT GetSubRasterDatasetName(LONG index, BSTR* name) = 0;
    virtual HRESULT GetSubRasterDatasetCompleteName(LONG index, BSTR* name) = 0;
    virtual HRESULT GetSubRasterDatasetFullName(LONG index, IName** name) = 0;
    virtual HRESULT GetSubRasterDatasetByID(LONG index, IRasterDataset** dataset) = 0;
    virtual HRESULT GetSubRasterDatasetByName(LPCWSTR name, IRasterDataset** dataset) = 0;
};

// Sets up an enumerator of raster datasets (CLSID_EnumRasterDataset) over the sub-datasets of a
// container: E_INVALIDARG for NULL. Until then its Next answers E_PENDING.
struct IEnumRasterDatasetImpl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Init(IRasterDatasetContainer* container) = 0;
};

// A raster dataset of several subdatasets of which one at a time is current: the dataset's grid
// and bands are those of its current subdataset. The names tell the subdatasets apart within the
// dataset (a name given for an index outside 0 .. count - 1 is NULL, with E_INVALIDARG).
struct IRasterDatasetJukebox : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_SubdatasetCount(LONG* count) = 0;
    virtual HRESULT get_CurrentSubdataset(LONG* index) = 0;
    // E_INVALIDARG for an index outside 0 .. count - 1; the failure to open the subdataset, the
    // current one kept.
    virtual HRESULT put_CurrentSubdataset(LONG index) = 0;
    virtual HRESULT get_SubdatasetName(LONG index, BSTR* name) = 0;
};

// ---------------------------------------------------------------------------------------------
// How a saved raster dataset is stored
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(IRasterStorageDef, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E21")
TOVI_DECLARE_IID(IRasterStorageDef2, "E3B2E8C6-58A1-4C8F-9F0C-2D7B1B6A4E22")
// Compression, quality, pyramids and tile size of a raster saved through ISaveAs2 (defaults: no
// compression, quality 75, no pyramids, tiles of 256 x 256).
TOVI_DECLARE_CLSID(RasterStorageDef, "5A0C6F35-7E61-4C59-8A0B-1E2D3C4B5A05")

enum toviRasterCompressionType : LONG {
    toviRasterCompressionUncompressed = 0,
    toviRasterCompressionLossless = 1,
    toviRasterCompressionJPEG = 2,
};

struct IRasterStorageDef : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_CompressionType(toviRasterCompressionType* type) = 0;
    // E_INVALIDARG for a code other than those of toviRasterCompressionType.
    virtual HRESULT put_CompressionType(toviRasterCompressionType type) = 0;
    // 1 .. 100 (JPEG only); E_INVALIDARG outside.
    virtual HRESULT get_CompressionQuality(LONG* quality) = 0;
    virtual HRESULT put_CompressionQuality(LONG quality) = 0;
    // Pyramid levels built after the save: 0 none, -1 every level down to one tile, n at most n.
    virtual HRESULT get_PyramidLevel(LONG* level) = 0;
    virtual HRESULT put_PyramidLevel(LONG level) = 0;
};

struct IRasterStorageDef2 : IRasterStorageDef {
    using InterfaceBase = IRasterStorageDef;
    // Tile width and height in pixels (16 .. 4096, a multiple of 16; E_INVALIDARG else).
    virtual HRESULT get_TileWidth(LONG* width) = 0;
    virtual HRESULT put_TileWidth(LONG width) = 0;
    virtual HRESULT get_TileHeight(LONG* height) = 0;
    virtual HRESULT put_TileHeight(LONG height) = 0;
};

// ---- Pixel conversion of dataset reads ------------------------------------------------------

TOVI_DECLARE_IID(IPixelConverter, "DFCFC354-57E3-4F14-9A26-05E0E8A4EF6D")
TOVI_DECLARE_IID(IPixelConversion, "8239BD24-8656-459B-986B-BF62661AA175")
// A converter for pixels read from a dataset's pyramids: values into the target block's pixel
// type, validity kept.
TOVI_DECLARE_CLSID(PyramidPixelConverter, "908393A5-EB78-4B29-8098-E07CBBA177A0")

struct IPixelConverter : IUnknown {
    using InterfaceBase = IUnknown;
    // Every plane of source into the same plane of target (same size, any pixel types).
    virtual HRESULT Convert(IPixelBlock3* source, IPixelBlock3* target) = 0;
};

// The converter a dataset keeps for later reads (NULL: none).
struct IPixelConversion : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_PixelConverter(IPixelConverter** converter) = 0;
    virtual HRESULT putref_PixelConverter(IPixelConverter* converter) = 0;
};
