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

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/xml.h"
#include "platform/framework/String.h"
#include "runtime/ClassIds.h"
#include "runtime/ConnectionPoint.h"

#include <vector>

class FunctionRasterBand;

// The property-set key of the stored raster info: what users computed or altered on the dataset
// (statistics, histograms, NoData, geodata transformation), applied on every binding.
inline constexpr const wchar_t* c_storedRasterInfoKey = L"RasterInfo";

class FunctionRasterDataset final
    : public ComClassOn<ConnectionPointContainer, FunctionRasterDataset, IRasterDataset3, IRasterDataset4,
                        IRasterBandCollection, ISaveAs2, IDataset, IGeoDataset2, IRawBlocks, IFunctionRasterDataset2,
                        IFunctionRasterDatasetImpl, ITemporaryDataset, IPersistStream, IDocumentVersionSupport,
                        IXMLSerialize, IXMLVersionSupport> {
public:
    explicit FunctionRasterDataset(IUnknown* outer);
    ~FunctionRasterDataset() override;

    TOVI_CLASS_IDENTITY(FunctionRasterDataset)
    TOVI_CLASS_PROGID(FunctionRasterDataset)

    // ---- binding (FunctionRasterDataset.cpp) ----------------------------------------------------
    // Binds function to arguments with properties (NULL keeps none) and describes the dataset
    // by the function's raster info. Starts by closing the previous binding (no event).
    HRESULT Init(IRasterFunction* function, IUnknown* arguments, IPropertySet* properties);
    // Sends "CLOSE" when fireEvent, then lets go of the binding; answers S_OK.
    HRESULT Close(bool fireEvent);
    // Sends eventName to every data-management sink with object (NULL: the dataset itself).
    void FireRasterDataManagementEvent(LPCWSTR eventName, IUnknown* object);
    // Band index takes statistics, histogram, colormap and NoData from the output raster info
    // again (E_INVALIDARG for an index without band).
    HRESULT RefreshBand(LONG index);
    // The stored raster info, created in the properties when missing.
    HRESULT CreateRasterInfo(IRasterInfo** info);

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
    // the block and marks NoData.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    HRESULT Write(IPnt* topLeft, IPixelBlock* block) override;
    HRESULT ReadPyramid(IPnt* topLeft, LONG level, IRaster* raster, IPixelBlock* block) override;
    // IRawBlocks (get_RasterInfo above)
    HRESULT CreatePixelBlock(LONG width, LONG height, rstPixelType pixelType, IPixelBlock** block) override;
    HRESULT ReadBlock(LONG column, LONG row, LONG level, IPixelBlock* block) override;
    HRESULT WriteBlock(LONG column, LONG row, LONG level, IPixelBlock* block) override;
    HRESULT Flush() override { return S_OK; }

    // ---- the dataset as a raster dataset (FunctionRasterDatasetProps.cpp) -----------------------
    // IRasterDataset, IRasterDataset2, IRasterDataset3
    HRESULT get_Format(BSTR* format) override;
    HRESULT get_SensorType(BSTR* sensorType) override;
    HRESULT get_CompressionType(BSTR* compression) override;
    HRESULT CreateDefaultRaster(IRaster** raster) override;
    HRESULT CanCopy(VARIANT_BOOL* canCopy) override;
    HRESULT Copy(BSTR name, IWorkspace* workspace, IDataset** copy) override;
    HRESULT PrecalculateStats(VARIANT bandIndexes) override;
    HRESULT get_CompleteName(BSTR* name) override;
    HRESULT CreateFullRaster(IRaster** raster) override;
    HRESULT get_IsEmpty(VARIANT_BOOL* isEmpty) override;
    HRESULT get_BlockWidth(LONG* width) override;
    HRESULT get_BlockHeight(LONG* height) override;
    HRESULT get_MaximumPyramidLevel(LONG* level) override;
    HRESULT get_FirstPyramidLevel(LONG* level) override;
    HRESULT get_LODInfos(IRasterLODInfos** lods) override;
    HRESULT get_CanWrite(VARIANT_BOOL* canWrite) override;
    HRESULT Refresh() override;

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

    // ISaveAs, ISaveAs2: the pixels written into a raster dataset of another format (CanSaveAs:
    // persistence).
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
    HRESULT get_Subsets(IUnknown** subsets) override;
    HRESULT get_Workspace(IWorkspace** workspace) override;
    HRESULT get_PropertySet(IPropertySet** properties) override;
    HRESULT CanDelete(VARIANT_BOOL* canDelete) override;
    HRESULT Delete() override;
    HRESULT CanRename(VARIANT_BOOL* canRename) override;
    HRESULT Rename(BSTR name) override;

    // IGeoDataset, IGeoDataset2
    HRESULT get_SpatialReference(ISpatialReference** spatialReference) override;
    HRESULT get_Extent(IEnvelope** extent) override;
    HRESULT get_GeodataXform(IGeodataXform** xform) override;
    HRESULT get_NativeSpatialReference(ISpatialReference** spatialReference) override;
    HRESULT get_NativeExtent(IEnvelope** extent) override;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) override { return GetCLSID(clsid); }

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
    // The band name key property of band index (own properties first, then the function's).
    HRESULT GetBandName(LONG index, BSTR* name);
    void ReleaseBands();
    // The IUnknown of the dataset's identity (the controlling unknown).
    IUnknown* Identity() const { return GetControllingUnknown(); }

    // Read helpers (FunctionRasterDatasetRead.cpp).
    HRESULT MapBands(IRaster* raster, std::vector<LONG>* map, LONG* remapCount);
    HRESULT ReadIndirect(IPnt* topLeft, IRaster* raster, IPixelBlock* block, const std::vector<LONG>& map);
    HRESULT MarkNoData(IRaster* raster, IPixelBlock* block, const std::vector<LONG>& map);

    // The definition.
    ComPtr<IRasterFunction> m_function;
    ComPtr<IUnknown> m_arguments;
    ComPtr<IRasterInfo> m_outputInfo;
    ComPtr<IPropertySet> m_properties;
    VARIANT_BOOL m_temporary = VARIANT_TRUE;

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
    ComPtr<IEnvelope> m_extent;
    ComPtr<IEnvelope> m_nativeExtent;
    ComPtr<ISpatialReference> m_nativeSpatialReference;
    ComPtr<IGeodataXform> m_geodataXform;
    std::vector<ComPtr<FunctionRasterBand>> m_bands;

    // Where it lives.
    ComPtr<IDatasetName> m_nameObject;
    String m_path;
    String m_name;
    String m_browseName;
    ComPtr<IWorkspace> m_workspace;
    // The path the dataset is registered under with m_workspace (empty when it is not).
    String m_registeredPath;
};
