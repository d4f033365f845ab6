// The raster dataset of a bound raster function. A client creates it by class identifier, binds a
// function to its arguments (Init) and from then on reads it like any raster dataset: its bands
// (one FunctionRasterBand per output band), its grid and pixel type, and blocks computed on
// demand by the function. Its definition (function, arguments, properties, browse name) persists
// as a stream, as a ".afr" file and as XML; the pixels never do.
//
// Lifetime: the dataset owns its bands. A band holds no reference back; the dataset detaches
// every band when it closes, so a band a client kept answers failures instead of reaching a
// dataset that is gone. Rasters made from the dataset hold the dataset.
#pragma once

#include "dataset/ChainVisit.h"
#include "interfaces/catalog.h"
#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/xml.h"
#include "platform/framework/String.h"
#include "platform/framework/Variant.h"
#include "platform/raster/PixelBlockNoData.h"
#include "runtime/ClassIds.h"
#include "runtime/ConnectionPoint.h"

#include <functional>
#include <vector>

class FunctionRasterBand;
struct IDataStoreHelper;

// The property-set key of the stored raster info: what users computed or altered on the dataset
// (statistics, histograms, NoData, geodata transformation), applied on every binding.
inline constexpr const wchar_t* c_storedRasterInfoKey = L"RasterInfo";
// The property that points a dataset of a raster product, or a copy of one, at the product's
// metadata file (followed by "/<sub-dataset>" for a sub-dataset).
inline constexpr const wchar_t* c_CatalogPath = L"CatalogPath";

// The interfaces below are the raster dataset's, except INoDataAwareRead, the library's private
// one: a read shortcut between its own objects and the raster core reading them (a reader about
// to mark NoData in a block asks whether the dataset's last read can hold it, and spares the
// sweep when not). A reader holds only the dataset's identity, so it is found by QueryInterface;
// no caller's object implements it and no caller needs it.
class FunctionRasterDataset final
    : public ComClassOn<ConnectionPointContainer, FunctionRasterDataset, IRasterDataset3, IRasterDataset4,
                        IRasterBandCollection, ISaveAs2, IDataset, IGeoDataset2, IRawBlocks, IFunctionRasterDataset2,
                        IFunctionRasterDatasetImpl, IRasterDatasetEdit3, IGeoDatasetSchemaEdit2,
                        IRasterKeyProperties, ITemporaryDataset, IRasterDatasetPrivate, IRasterDatasetImpl,
                        IItemPaths, IRasterDatasetInfo, IPersistStream, IDocumentVersionSupport,
                        IXMLSerialize, IXMLVersionSupport, IMultiresolutionRasterDataset, IRasterPyramid3,
                        IWorkspaceEvents, IRasterWorkspaceEventControl, IMetadata, IRasterDatasetContainer,
                        INoDataAwareRead, IPixelConversion, INativeTypeInfo, IMetadataEdit, IDatasetComponent> {
public:
    explicit FunctionRasterDataset(IUnknown* outer);
    ~FunctionRasterDataset() override;

    TOVI_CLASS_IDENTITY(FunctionRasterDataset)
    TOVI_CLASS_PROGID(FunctionRasterDataset)

    // ---- binding (FunctionRasterDataset.cpp) ----------------------------------------------------
    // Binds function to arguments with properties (NULL keeps none) and describes the dataset
    // by the function's raster info. Starts by closing the previous binding (no event).
    HRESULT Init(IRasterFunction* function, IUnknown* arguments, IPropertySet* properties);
    // Sends "CLOSE" when fireEvent, then lets go of the binding and of the raster product the dataset
    // stood for; answers S_OK.
    HRESULT Close(bool fireEvent);
    // Sends eventName to every data-management sink with object (NULL: the dataset itself).
    void FireRasterDataManagementEvent(LPCWSTR eventName, IUnknown* object);
    // Band index takes statistics, histogram, colormap and NoData from the output raster info
    // again (E_INVALIDARG for an index without band).
    HRESULT RefreshBand(LONG index);
    // The stored raster info, created in the properties when missing.
    HRESULT CreateRasterInfo(IRasterInfo** info);
    // A mosaic function takes back the pixel type and NoData of its output raster info, which
    // the dataset changes in place; S_OK.
    HRESULT UpdateFunction();
    // Brings the chain's inputs up to date (Reinitialize(IUnknown*)) and binds again; persist
    // writes the definition back.
    HRESULT Reinitialize(bool persist);
    // The platform's message for code becomes the thread's error information, with the
    // dataset's ProgID as source and IRasterDataset as interface (nothing is set for a code
    // without a message); answers code.
    HRESULT Error(HRESULT code);

    // IFunctionRasterDataset, IFunctionRasterDataset2
    HRESULT Init(IRasterFunction* function, IUnknown* arguments) override;
    HRESULT get_Function(IRasterFunction** function) override;
    HRESULT get_Arguments(IUnknown** arguments) override;
    HRESULT get_RasterInfo(IRasterInfo** info) override;
    HRESULT putref_FullName(IName* name) override;
    HRESULT putref_Function(IRasterFunction* function) override;
    HRESULT putref_Arguments(IUnknown* arguments) override;
    HRESULT get_Properties(IPropertySet** properties) override;
    HRESULT putref_Properties(IPropertySet* properties) override;
    HRESULT Synchronize() override;

    // IRasterDataset4
    HRESULT Close() override;
    HRESULT Reopen() override;
    HRESULT get_ItemDescription(BSTR* description) override;

    // IFunctionRasterDatasetImpl (Load, get_DatasetFormat, SaveTo and Postload: persistence)
    HRESULT OnRefresh() override { return S_FALSE; }
    HRESULT OnAlterDefinition() override { return S_FALSE; }
    HRESULT Reinitialize() override;

    // ITemporaryDataset
    HRESULT IsTemporary(VARIANT_BOOL* temporary) override;

    // ---- reading (FunctionRasterDatasetRead.cpp) ------------------------------------------------
    // IRasterDataset3::Read: maps the caller's bands onto the dataset's, lets the function fill
    // the block and marks NoData. A cancelled read answers 0x80041026 first; a NULL raster or
    // block is E_POINTER.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    HRESULT Write(IPnt* topLeft, IPixelBlock* block) override;
    // Every pyramid level reads as Read does.
    HRESULT ReadPyramid(IPnt* topLeft, LONG level, IRaster* raster, IPixelBlock* block) override;

    // IPixelConversion: a converter set here turns what the function computes into the pixel
    // type a reader asks for, when the two differ.
    HRESULT get_PixelConverter(IPixelConverter** converter) override;
    HRESULT putref_PixelConverter(IPixelConverter* converter) override;

    // INoDataAwareRead
    HRESULT LastReadLacks(const VARIANT& noData) override;
    // IRawBlocks (get_RasterInfo above)
    HRESULT CreatePixelBlock(LONG width, LONG height, rstPixelType pixelType, IPixelBlock** block) override;
    // A leaf function's own data (its raw dataset) serves the raw blocks when there is one.
    HRESULT ReadBlock(LONG column, LONG row, LONG level, IPixelBlock* block) override;
    HRESULT WriteBlock(LONG column, LONG row, LONG level, IPixelBlock* block) override;
    HRESULT Flush() override { return S_OK; }

    // ---- the dataset as a raster dataset (FunctionRasterDatasetProps.cpp) -----------------------
    // IRasterDataset, IRasterDataset2, IRasterDataset3
    HRESULT get_Format(BSTR* format) override;
    HRESULT get_SensorType(BSTR* sensorType) override;
    HRESULT get_CompressionType(BSTR* compression) override;
    HRESULT CreateDefaultRaster(IRaster** raster) override;
    HRESULT get_CompleteName(BSTR* name) override;
    HRESULT CreateFullRaster(IRaster** raster) override;
    HRESULT get_IsEmpty(VARIANT_BOOL* isEmpty) override;
    HRESULT get_BlockWidth(LONG* width) override;
    HRESULT get_BlockHeight(LONG* height) override;
    HRESULT get_MaximumPyramidLevel(LONG* level) override;
    HRESULT get_FirstPyramidLevel(LONG* level) override;
    HRESULT get_LODInfos(IRasterLODInfos** lods) override;
    HRESULT get_CanWrite(VARIANT_BOOL* canWrite) override;

    // IRasterBandCollection: the bands are fixed by the binding.
    HRESULT Add(IRasterBand* band, LONG index) override;
    HRESULT get_Count(LONG* count) override;
    HRESULT Clear() override;
    HRESULT Remove(LONG index) override;
    HRESULT get_BandIndex(IRasterBand* band, LONG* index) override;
    HRESULT get_BandByName(BSTR name, IRasterBand** band) override;
    HRESULT get_Bands(IEnumRasterBand** bands) override;
    HRESULT Item(LONG index, IRasterBand** band) override;
    HRESULT SaveAs(BSTR name, IWorkspace* workspace, BSTR format, IRasterDataset** saved) override;
    HRESULT AppendBand(IRasterBand* band) override;
    HRESULT AppendBands(IRasterBandCollection* bands) override;

    // ISaveAs, ISaveAs2: the pixels written into a raster dataset of another format than the
    // dataset's own (get_Format); that format, or none, copies the dataset itself (CanSaveAs:
    // persistence; SaveAsRasterDataset: copying).
    HRESULT SaveAs(BSTR name, IWorkspace* workspace, BSTR format, IDataset** saved) override;
    HRESULT SaveAsRasterDataset(BSTR name, IWorkspace* workspace, BSTR format, IRasterStorageDef* storage,
                                IRasterDataset** saved) override;

    // IDataset
    HRESULT get_Name(BSTR* name) override;
    HRESULT get_FullName(IName** fullName) override;
    HRESULT get_BrowseName(BSTR* name) override;
    HRESULT put_BrowseName(BSTR name) override;
    HRESULT get_Type(toviDatasetType* type) override;
    HRESULT get_Category(BSTR* category) override;
    HRESULT get_Workspace(IWorkspace** workspace) override;
    HRESULT get_PropertySet(IPropertySet** properties) override;

    // IGeoDataset, IGeoDataset2
    HRESULT get_SpatialReference(ISpatialReference** spatialReference) override;
    HRESULT get_Extent(IEnvelope** extent) override;
    HRESULT get_GeodataXform(IGeodataXform** xform) override;
    HRESULT get_NativeSpatialReference(ISpatialReference** spatialReference) override;
    HRESULT get_NativeExtent(IEnvelope** extent) override;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) override { return GetCLSID(clsid); }

    // ---- the dataset in its workspace and catalog (FunctionRasterDatasetProps.cpp) --------------
    // IFunctionRasterDataset2: the chain's footprint through the dataset's geodata transformation.
    HRESULT ComputeFootprint(LONG option, IGeometry** footprint) override;
    // IDatasetComponent: a new raster data element describing the dataset; the workspace.
    HRESULT get_DataElement(IDEDataset** element) override;
    HRESULT get_Parent(IDataset** parent) override;
    // INativeTypeInfo: the native type the dataset's name finds in its workspace.
    HRESULT get_NativeType(INativeType** type) override;
    // IMetadataEdit: the dataset's metadata is filled from its definition on every request and
    // cannot be replaced (its name keeps editable metadata).
    HRESULT get_CanEditMetadata(VARIANT_BOOL* canEdit) override;
    // True when the dataset is a row of a parent table; table (may be NULL) then receives it.
    bool GetTable(ITable** table) const;
    // The output raster info's attribute table (NULL and S_FALSE when there is none).
    HRESULT GetVAT(ITable** table);
    // Finds the data a leaf function reads (its "Raster" argument's raw blocks) once per binding;
    // always S_OK.
    HRESULT OpenRawDataset();

    // ---- persistence (FunctionRasterDatasetPersistence.cpp) -------------------------------------
    // IPersistStream: the stream form, version 944 written, 940 .. 944 read. Load makes the
    // dataset temporary.
    HRESULT IsDirty() override;
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
    // IFunctionRasterDatasetImpl
    HRESULT Load(IStream* stream, IName* name, VARIANT_BOOL permanent) override;
    HRESULT get_DatasetFormat(BSTR* format) override;
    HRESULT SaveTo(LPCWSTR name, IWorkspace* workspace) override;
    HRESULT Postload(IDatasetName* name, IUnknown* arguments) override;
    // IRasterDataset: ".afr" and ".amd" files (any letter case).
    HRESULT OpenFromFile(LPCWSTR path) override;
    HRESULT BasicOpenFromFile(LPCWSTR path) override;
    // ISaveAs: "AFR" and "AMD" (any letter case), else what the pixels can be saved as.
    HRESULT CanSaveAs(BSTR format, VARIANT_BOOL* canSave) override;
    // IDocumentVersionSupport
    HRESULT IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported) override;
    HRESULT ConvertToSupportedObject(toviGravonVersion version, IUnknown** converted) override;
    // IXMLSerialize, IXMLVersionSupport
    HRESULT Serialize(IXMLSerializeData* data) override;
    HRESULT Deserialize(IXMLSerializeData* data) override;
    HRESULT get_MinNamespaceSupported(BSTR* typeNamespace) override;

    // ---- statistics, histograms, geodata transformation (FunctionRasterDatasetStatistics.cpp) ---
    // Computes statistics and histograms of the bands listed (the first count bands when
    // bandIndexes is NULL; indexes outside the dataset are skipped) on a grid of every skipX-th
    // column and skipY-th row, puts them on the output and the stored raster info and writes the
    // definition back. A count below 1 only mirrors and writes back the current ones.
    HRESULT AlterStats(LONG count, const LONG* bandIndexes, LONG skipX, LONG skipY, const VARIANT& ignoredValues,
                       VARIANT_BOOL ensureComplete);
    // Every band's statistics and histogram of the output raster info into the stored one.
    HRESULT SaveStatsHistogram();
    // Band's entry of a raster info, earlier bands without one given an empty entry first.
    static HRESULT PutBandStatistics(IRasterInfo2* info, LONG band, IRasterStatistics* statistics);
    static HRESULT PutBandHistogram(IRasterInfo2* info, LONG band, IRasterHistogram* histogram);
    // The skip factor of a statistics level: 2 to the power of the level's lowest byte modulo
    // 32; E_INVALIDARG when that does not fit a 32-bit count.
    static HRESULT SkipOfLevel(LONG level, LONG* skip);
    // IRasterDataset: the bands listed (at most 400 indexes) at full resolution.
    HRESULT PrecalculateStats(VARIANT bandIndexes) override;
    // IRasterDatasetEdit, IRasterDatasetEdit3 (statistics). A raster product's statistics are
    // computed by the datasets it is made of.
    HRESULT ComputeStats(LONG level) override;
    HRESULT DeleteStats() override;
    HRESULT ComputeStatisticsHistogram(LONG skipX, LONG skipY, VARIANT ignoredValues,
                                       VARIANT_BOOL ensureComplete) override;
    // IGeoDatasetSchemaEdit2: a new transformation kept in the stored raster info; binds again.
    HRESULT AlterGeodataXform(IGeodataXform* xform) override;
    // For a dataset that a mosaic dataset aggregates: locks the mosaic function at the nearer end
    // of the catalog's cell-size range when no item serves cellSize. S_OK for any other dataset;
    // E_FAIL for a mosaic dataset without a mosaic function.
    HRESULT LockCellsize(IPnt* cellSize);

    // ---- editing the definition (FunctionRasterDatasetEditing.cpp) ------------------------------
    // Binds again (reinitialise), still standing for the same raster product, and writes the
    // definition back (persist): the file of a permanent dataset, the parent-table row of a
    // temporary one.
    HRESULT AlterDefinition(bool reinitialise, bool persist);
    // band's NoData becomes value in the output and the stored raster info; written back.
    HRESULT SetNoDataValue(LONG band, const VARIANT& value);
    // The last write-back failed: the definition in memory holds edits its file or row lacks.
    bool DefinitionUnwritten() const { return m_definitionUnwritten; }
    // The current time in UTC as an OLE automation date.
    static double GetNowTS();
    // IFunctionRasterDataset2
    HRESULT AlterDefinition() override;
    // IRasterDataset3: the function is updated, bound again and the definition written back.
    HRESULT Refresh() override;
    // IRasterDatasetEdit3: the pixels are computed, so none of these edits applies.
    HRESULT Mosaic(IRaster* raster, double tolerance) override;
    HRESULT MosaicBands(IRaster* raster, LONG bandCount, double tolerance) override;
    HRESULT Erase(IEnvelope* area) override;
    HRESULT AlterColormap(IRasterColormap* colormap) override;
    HRESULT DeleteColormap() override;
    HRESULT AppendNewBand() override;
    HRESULT get_CanAlterAttributeTable(VARIANT_BOOL* canAlter) override;
    HRESULT AlterAttributeTable(ITable* table) override;
    HRESULT DeleteAttributeTable() override;
    HRESULT BuildAttributeTable() override;
    // IGeoDatasetSchemaEdit, IGeoDatasetSchemaEdit2 (AlterGeodataXform: statistics)
    HRESULT get_CanAlterSpatialReference(VARIANT_BOOL* canAlter) override;
    // The map space's spatial reference becomes spatialReference; kept in the stored raster info.
    HRESULT AlterSpatialReference(ISpatialReference* spatialReference) override;
    HRESULT get_CanAlterGeodataXform(VARIANT_BOOL* canAlter) override;
    HRESULT AlterResolution(double cellX, double cellY, double tolerance) override;
    HRESULT ConstructResolutions(ISpatialReference* spatialReference, LONG levelCount, LONG* levels,
                                 IDoubleArray** cellX, IDoubleArray** cellY, IDoubleArray** scales) override;

    // ---- key properties (FunctionRasterDatasetKeyProperties.cpp) --------------------------------
    // IRasterKeyProperties: the dataset's own values (its properties, band values in an array of
    // property sets under RasterDB::c_name_BandProperties) first, then the function chain's.
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
    HRESULT SetProperty(LPCWSTR name, VARIANT value) override;
    HRESULT RemoveProperty(LPCWSTR name) override;
    HRESULT GetAllProperties(IStringArray** names, IVariantArray** values) override;
    HRESULT GetBandProperty(LPCWSTR name, LONG band, VARIANT* value) override;
    HRESULT SetBandProperty(LPCWSTR name, LONG band, VARIANT value) override;
    HRESULT RemoveBandProperty(LPCWSTR name, LONG band) override;
    HRESULT GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values) override;

    // ---- copying and making permanent (FunctionRasterDatasetCopy.cpp) ----------------------------
    // ITemporaryDataset (IsTemporary: binding). MakePermanentAs without a format takes the
    // dataset's own (get_Format); "AFR" and "AMD" save the dataset file, another format its pixels.
    HRESULT MakePermanent() override;
    HRESULT MakePermanentAs(BSTR name, IWorkspace* workspace, BSTR format, IDataset** saved) override;
    // IRasterDatasetPrivate: the permanence flag; the raster core's other hooks are refused
    // (E_NOTIMPL, out-pointers NULL).
    HRESULT get_Permanent(VARIANT_BOOL* permanent) override;
    HRESULT put_Permanent(VARIANT_BOOL permanent) override;
    HRESULT InnerItem(IUnknown** item) override;
    HRESULT put_Shared(VARIANT_BOOL shared) override;
    HRESULT Init(IRasterDataset* dataset, IWorkspace* workspace) override;
    HRESULT Inner(IRasterDataset** dataset) override;
    HRESULT put_Workspace(IWorkspace* workspace) override;
    // IDataset, IRasterDataset. Copy writes a copy (CopyTo) as name into workspace, with the
    // source's side file; it never replaces a file. A mosaic dataset that aggregates the dataset
    // answers CanCopy, Copy and CanRename itself.
    HRESULT CanCopy(VARIANT_BOOL* canCopy) override;
    HRESULT Copy(BSTR name, IWorkspace* workspace, IDataset** copy) override;
    // IFunctionRasterDatasetImpl
    HRESULT CopyBasic(BSTR name, IWorkspace* workspace, IDataset** copy) override;
    // IRasterDatasetImpl. CopyTo makes the copy in memory, rooted at targetFolder: the member
    // datasets are copied below it and the copy's chain reads the copies.
    HRESULT CopyRasterDataset(BSTR name, IWorkspace* workspace, IRasterDataset** copy) override;
    HRESULT get_IsGeoreferenced(VARIANT_BOOL* georeferenced) override;
    HRESULT CreateAttributeTableName(IName** name) override;
    HRESULT get_AttributeTable(ITable** table) override;
    HRESULT CanProject(ISpatialReference* target, VARIANT_BOOL* canProject) override;
    HRESULT CopyTo(BSTR targetFolder, VARIANT_BOOL overwrite, IDataset** copy) override;
    HRESULT CopyToWithURI(BSTR targetFolder, VARIANT_BOOL overwrite, VARIANT* item, IDataset** copy) override;
    HRESULT BuildAttributeTable(VARIANT_BOOL overwrite) override;
    HRESULT DeleteSelf() override;
    HRESULT CanResample(VARIANT_BOOL* canResample) override;
    HRESULT MergeAttributeTable(ITable* table) override;

    // ---- file lists and path replacement (FunctionRasterDatasetFiles.cpp) -----------------------
    // IRasterDatasetInfo: the files of the inputs, as the arguments hold them.
    HRESULT get_FileList(IStringArray** files) override;
    // IFunctionRasterDataset2
    HRESULT GetFiles(IGeometry* area, IStringArray** files) override;
    // IItemPaths: the dataset paths the chain refers to; replacing binds again and writes back.
    HRESULT GetPaths(IStringArray** paths) override;
    HRESULT ReplacePaths(IStringArray* oldPaths, IStringArray* newPaths) override;
    // Whether dataset (or, with none, folder) lies in one of helper's data stores. When the store
    // maps its registered path to another, the pair is appended to oldPaths and newPaths.
    static bool IsInDataStore(IDataset* dataset, LPCWSTR folder, IDataStoreHelper* helper, IStringArray* oldPaths,
                              IStringArray* newPaths);
    // Appends each cache path of dataset's chain to oldPaths and the folder "<target>.Cache" to
    // newPaths: 1 when there were any, 0 when not, E_INVALIDARG for a NULL argument.
    static HRESULT HasCachePathsToReplace(IFunctionRasterDataset* dataset, LPCWSTR target, IStringArray* oldPaths,
                                          IStringArray* newPaths);

    // ---- raster products (FunctionRasterDatasetProducts.cpp) ------------------------------------
    // Opens "<sensor metadata file or product folder>/<sub-dataset>" ("Container": the whole
    // product) through the raster type framework.
    HRESULT OpenFromSensorMetFile(LPCWSTR path);
    // Copies the product's metadata file below target and points copy's catalog path at it;
    // every missing piece makes it stop quietly.
    void CopySensorMetFileIfRasterProduct(LPCWSTR target, IFunctionRasterDataset* copy);

    // ---- sub-datasets of a raster product (FunctionRasterDatasetSubdatasets.cpp) -----------------
    // IRasterDatasetContainer is answered only while the dataset stands for a whole product.
    HRESULT InternalQueryInterface(REFIID iid, void** out) override;
    HRESULT get_IsDynamic(VARIANT_BOOL* dynamic) override;
    HRESULT GetSubRasterDatasetCount(LONG* count) override;
    HRESULT GetSubRasterDatasetName(LONG index, BSTR* name) override;
    HRESULT GetSubRasterDatasetCompleteName(LONG index, BSTR* name) override;
    HRESULT GetSubRasterDatasetFullName(LONG index, IName** name) override;
    HRESULT GetSubRasterDatasetByID(LONG index, IRasterDataset** dataset) override;
    HRESULT GetSubRasterDatasetByName(LPCWSTR name, IRasterDataset** dataset) override;
    // IDataset: the product's sub-datasets (an IEnumDataset); S_FALSE and NULL for any other dataset.
    HRESULT get_Subsets(IUnknown** subsets) override;
    // Lists the product's sub-datasets once; a product that cannot be read lists none and is
    // asked again next time.
    void PrepareSubdatasetNames();
    // Forgets which product the dataset stands for.
    void ClearSubdatasetsInfo();

    // ---- renaming, deleting, events (FunctionRasterDatasetManagement.cpp) -----------------------
    // IDataset. A dataset saved as a file renames and deletes the file with its side file (path +
    // ".xml"); any other renames by binding again under the new name. A failed step leaves the
    // dataset as it was, open on its old file.
    HRESULT CanDelete(VARIANT_BOOL* canDelete) override;
    HRESULT Delete() override;
    HRESULT CanRename(VARIANT_BOOL* canRename) override;
    HRESULT Rename(BSTR name) override;
    // IRasterDatasetImpl: the dataset opened from a copy of its name under a generated full name
    // (every function raster dataset name of the chain gets one); name is not used.
    HRESULT RenameTo(BSTR name, IDataset** renamed) override;
    // IRasterWorkspaceEventControl: listening to the workspace events of the datasets in the
    // arguments; Close ends it.
    HRESULT put_PropagatingEvents(VARIANT_BOOL propagate) override;
    HRESULT get_PropagatingEvents(VARIANT_BOOL* propagate) override;
    // IWorkspaceEvents: a deleted input closes the dataset.
    HRESULT OnCreateDataset(IDataset* dataset) override;
    HRESULT OnRenameDataset(IDataset* dataset, BSTR oldName, BSTR newName) override;
    HRESULT OnDeleteDataset(IDataset* dataset) override;

    // ---- member and leaf datasets (FunctionRasterDatasetMembers.cpp) -----------------------------
    // IFunctionRasterDataset2, IFunctionRasterDatasetImpl
    HRESULT get_MemberRasterDatasets(IArray** datasets) override;
    HRESULT get_MemberDatasetNames(IArray** names) override;
    HRESULT FindMemberFunctionsByCLSID(IUID* clsid, IArray** functions) override;
    HRESULT FindMemberFunctionsByName(LPCWSTR name, IArray** functions) override;
    HRESULT FindMemberFunctionsArgumentsByCLSID(IUID* clsid, IArray** arguments) override;
    HRESULT get_LeafRasterDatasets(IArray** datasets) override;

    // ---- simplifying, reinitialising, cell sizes, pyramids (FunctionRasterDatasetChain.cpp) -----
    // IFunctionRasterDataset2: the platform's simplification, then one fold of two consecutive
    // band extractions; binds again (Refresh) when either changed the chain, else S_FALSE.
    HRESULT Simplify() override;
    // S_OK when it folded a pair, S_FALSE when there was none.
    HRESULT SimplifyExtractBands();
    // Brings the inputs source holds up to date (rasters take their default properties again,
    // function raster datasets bind again, their names take the datasets' definitions); S_OK.
    HRESULT Reinitialize(IUnknown* source);
    // IMultiresolutionRasterDataset
    HRESULT QueryCellSizes(double* finest, double* coarsest) override;
    HRESULT Lock(double cellSize) override;
    HRESULT Unlock() override;
    // IRasterPyramid, IRasterPyramid2, IRasterPyramid3: pyramids are the member datasets'.
    HRESULT get_Present(VARIANT_BOOL* present) override;
    HRESULT put_MinimumSize(LONG size) override;
    HRESULT get_MinimumSize(LONG* size) override;
    HRESULT Create() override;
    HRESULT get_PyramidLevel(LONG* level) override;
    HRESULT get_PyramidResamplingMethod(rstResamplingTypes* method) override;
    HRESULT BuildPyramid(LONG level, rstResamplingTypes method) override;
    HRESULT DeletePyramid() override;

    // ---- cache maintenance (FunctionRasterDatasetCache.cpp) --------------------------------------
    // IFunctionRasterDataset2: over the function and the datasets its arguments hold, through
    // the platform's cache operators.
    HRESULT ClearCache() override;
    HRESULT RefreshCache() override;
    HRESULT get_IsCacheStale(VARIANT_BOOL* stale) override;

    // ---- metadata (FunctionRasterDatasetMetadata.cpp) --------------------------------------------
    // IMetadata: a fresh metadata document filled by PopulateProperties on every call. The
    // dataset keeps no metadata of its own (its name does): put_Metadata is E_NOTIMPL and
    // Synchronize has nothing to bring up to date (S_OK).
    HRESULT get_Metadata(IPropertySet** metadata) override;
    HRESULT put_Metadata(IPropertySet* metadata) override;
    HRESULT Synchronize(toviMetadataSyncAction action, LONG value) override;
    // Rewrites the key properties and the function chain of the dataset into document.
    HRESULT PopulateProperties(IXmlPropertySet* document);
    HRESULT PopulateFunctions(IXmlPropertySet* document);
    // The text of an argument value (empty for what cannot be rendered). The VARIANT form
    // converts value in place to VT_BSTR unless it holds an object.
    static String Print(IUnknown* object);
    static String Print(VARIANT& value);
    // "<function name without blanks>_Output"; empty for NULL.
    static String GetOutputRasterName(IRasterFunction* function);

    // ---- for the bands --------------------------------------------------------------------------
    const String& BrowseName() const { return m_browseName; }
    ComPtr<IRasterFunction> Function() const { return m_function; }

private:
    // Init, step by step.
    HRESULT BindName(IRasterFunction* function, IUnknown* arguments, IPropertySet* properties);
    HRESULT OpenRasterWorkspace();
    HRESULT ApplyInvalidProperties(LONG mask);
    HRESULT ApplyPixelType();
    HRESULT TakeGrid();
    HRESULT ReconcileSpatialReference();
    HRESULT LoadStatsHistogram(bool dropStatistics, bool dropHistograms);
    HRESULT LoadGeodataXform(bool drop);
    HRESULT MakeBands();
    HRESULT RegisterWithWorkspace();
    void ReleaseBands();
    // The IUnknown of the dataset's identity (the controlling unknown).
    IUnknown* Identity() const { return GetControllingUnknown(); }
    // Refresh asked of the identity, so that an aggregating object's own answer is the one used.
    HRESULT RefreshThroughIdentity();

    // Walks down the chain, each through the chain guard (ChainVisit): walk as a walk of kind of
    // this dataset, answering TOVI_E_CHAIN_LEADS_BACK when the guard refuses the walk or the
    // chain leads back.
    HRESULT WalkChain(ChainVisit::Kind kind, const std::function<HRESULT()>& walk);
    // The same for a walk whose answer holds for the rest of the outermost walk of its kind: the
    // answer kept under request when the dataset is met again, else the one walk gives (*answer
    // both times).
    HRESULT WalkChain(ChainVisit::Kind kind, const std::wstring& request,
                      const std::function<void(ChainVisit::Answer*)>& walk, ChainVisit::Answer* answer);
    // The same for a walk that answers a code alone.
    HRESULT WalkChainOnce(ChainVisit::Kind kind, const std::wstring& request, const std::function<HRESULT()>& walk);
    // The chain's side of the key properties, through the chain guard (request names what is
    // asked): a value, the lists.
    HRESULT ChainKeyProperty(const std::wstring& request, const std::function<HRESULT(VARIANT*)>& get, VARIANT* value);
    HRESULT ChainKeyProperties(const std::wstring& request,
                               const std::function<HRESULT(IStringArray**, IVariantArray**)>& list,
                               IStringArray** names, IVariantArray** values);
    // Gives a dataset without properties a new, empty set, installed through its own
    // putref_Properties: the failed step's code, E_FAIL when it still has none.
    HRESULT EnsureOwnProperties();
    // The dataset's own putref_Properties, asked of its controlling object: an aggregating object
    // may supply its own. E_POINTER when the controlling object refuses the interface.
    HRESULT PutPropertiesThroughIdentity(IPropertySet* properties);
    // The computed pixels written as name into workspace in a raster format (FunctionRasterDatasetCopy.cpp).
    HRESULT SavePixels(BSTR name, IWorkspace* workspace, BSTR format, IRasterStorageDef* storage,
                       IRasterDataset** saved);
    // The files of the inputs (get_FileList within its walk).
    HRESULT ListFiles(IStringArray** files);
    // walk over the dataset's raw blocks; a raw dataset that leads back to this one is let go (it
    // would hold the chain alive).
    HRESULT WalkRawBlocks(const std::function<HRESULT()>& walk);

    // Read helpers (FunctionRasterDatasetRead.cpp).
    // A band map is count entries, one per band of the caller's raster.
    HRESULT MapBands(IRasterBandCollection* bands, LONG count, LONG* map, LONG* remapCount);
    HRESULT ReadIndirect(IPnt* topLeft, IRaster* raster, IPixelBlock* block, const LONG* map, LONG count);
    HRESULT FillCallerBlock(IPixelBlock* internal, IPixelBlock* block, const LONG* map, LONG count);
    bool FunctionAppliesMask() const;
    HRESULT MarkNoData(IRaster* raster, IPixelBlock* block, const LONG* map, LONG count, bool filledByFunction);
    bool FunctionLacks(const VARIANT& noData) const;

    // The definition.
    ComPtr<IRasterFunction> m_function;
    ComPtr<IUnknown> m_arguments;
    ComPtr<IRasterInfo> m_outputInfo;
    // The NoData that no valid pixel of the block the last Read filled holds (VT_EMPTY: none
    // vouched for), when that read filled every plane of the block.
    Variant m_markedNoData;
    ComPtr<IPropertySet> m_properties;
    VARIANT_BOOL m_temporary = VARIANT_TRUE;
    bool m_definitionUnwritten = false;
    ComPtr<IPixelConverter> m_pixelConverter;
    // The leaf function's own data, found by OpenRawDataset; released by Close.
    ComPtr<IRawBlocks> m_rawDataset;

    // What the binding describes.
    LONG m_width = 0;
    LONG m_height = 0;
    rstPixelType m_pixelType = PT_UNKNOWN;
    LONG m_bandCount = 0;
    double m_cellX = 0.0;
    double m_cellY = 0.0;
    LONG m_blockWidth = 0;
    LONG m_blockHeight = 0;
    LONG m_firstPyramidLevel = 0;
    LONG m_maximumPyramidLevel = 0;
    rstResamplingTypes m_pyramidResampling = RSP_NearestNeighbor;
    ComPtr<IEnvelope> m_extent;
    ComPtr<IEnvelope> m_nativeExtent;
    ComPtr<ISpatialReference> m_nativeSpatialReference;
    ComPtr<IGeodataXform> m_geodataXform;
    std::vector<ComPtr<FunctionRasterBand>> m_bands;

    // Where it lives.
    ComPtr<IDatasetName> m_nameObject;
    String m_path;
    // The path as the walks of chains tell datasets apart (ChainVisit).
    std::wstring m_chainKey;
    // Whether the dataset was opened from a dataset file: such datasets count against the
    // nesting limit of the walks.
    bool m_fromFile = false;
    String m_name;
    String m_browseName;
    ComPtr<IWorkspace> m_workspace;
    // The path the dataset is registered under with m_workspace (empty when it is not).
    String m_registeredPath;

    // Set by put_Permanent(false) on a permanent dataset: the destructor deletes the file at
    // m_path, unless the dataset has been made permanent again since.
    bool m_deleteFileOnRelease = false;

    // The raster product the dataset stands for (set by OpenFromSensorMetFile): the metadata file
    // or product folder, the sub-dataset (empty: the whole product) and whether it is the whole
    // product.
    String m_rasterProductPath;
    String m_subdatasetName;
    LONG m_rasterProductFlag = 0;
    // The product's sub-datasets: each name cut to the text after its last "/", and its name object.
    std::vector<String> m_subdatasetNames;
    std::vector<ComPtr<IDatasetName>> m_subdatasetNameObjects;

    // Renaming and pyramids, step by step.
    bool MayRenameOrDelete() const;
    // A raster of bandCount bands (-1: up to the last) from firstBand, resampling as the function's
    // output allows (SetUpResampling); the full raster is the one from band 0 with every band.
    // E_FAIL before a binding; E_INVALIDARG for bands the dataset lacks.
    HRESULT CreateRaster(LONG firstBand, LONG bandCount, IRaster** raster);
    // Tells a raster made from the dataset how the function's output may be resampled.
    void SetUpResampling(IUnknown* raster) const;
    // The aggregating mosaic dataset's own IDataset; NULL when no mosaic dataset aggregates this
    // one.
    ComPtr<IDataset> AggregatingMosaicDataset();
    bool IsSavedInFileWorkspace() const;
    HRESULT RenameFile(LPCWSTR name);
    HRESULT RenameDefinition(LPCWSTR name);
    ComPtr<IMultiresolutionRasterDataset> FirstMultiresolutionMember();
    HRESULT ForEachPyramidMember(bool stopOnFailure, const std::function<HRESULT(IUnknown*)>& operation);
    HRESULT SynchronizeThroughInterface();
    // The mosaic function's item limit from before Lock; -1 while not locked.
    LONG m_cellSizeLock = -1;
    LONG m_pyramidMinimumSize = 0;
    bool ReadsDataset(IDataset* dataset);
    // The connection to the workspace events of the inputs (NULL while not propagating).
    ComPtr<IConnectionHelper> m_workspaceEvents;
};
