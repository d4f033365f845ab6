// The raster datasets of the platform: a grid of cells with a fixed list of bands, read onto any
// raster's frame (Read fills the planes of the raster's bands that belong to the dataset). The
// data themselves come from a subclass: MemoryRasterDataset (in-memory) or GdalRasterDataset
// (files read and written through GDAL).
//
// Bands are parts of their dataset: a band's AddRef and Release are the dataset's, so a band held
// anywhere keeps its dataset alive and no band can outlive it.
//
// A dataset opened through a workspace is listed there under its path until it goes; its last
// Release takes the workspace's list lock, so that a lookup never revives a dataset on its way
// out.
#pragma once

#include "interfaces/dataset.h"
#include "platform/raster/KeyPropertyStore.h"
#include "platform/raster/Resampling.h"
#include "platform/win/ComPtr.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class RasterBand;
class RasterWorkspace;

// What a subclass tells the base about one band.
struct BandDefinition {
    rstPixelType pixelType = PT_UNKNOWN;
    std::optional<double> noData;
    std::wstring name;
};

class RasterDataset;

// Platform-private: the platform's own dataset behind any face of it. The raster core finds it by
// QueryInterface, as a caller may hand in any face (its identity too); a dataset of another kind
// answers none.
TOVI_DECLARE_IID(IOwnRasterDataset, "4880E070-AF7D-4008-9337-4F7E743749C0")
struct IOwnRasterDataset : IUnknown {
    using InterfaceBase = IUnknown;
    virtual RasterDataset& Dataset() = 0;
};

class RasterDataset : public IRasterDataset3,
                      public IRasterBandCollection,
                      public IDataset,
                      public IGeoDataset2,
                      public IRasterDatasetImpl,
                      public IRasterPyramid3,
                      public IRasterDatasetInfo,
                      public IPixelConversion,
                      public IRasterKeyProperties,
                      public IOwnRasterDataset {
public:
    RasterDataset(const RasterDataset&) = delete;
    RasterDataset& operator=(const RasterDataset&) = delete;

    RasterDataset& Dataset() override { return *this; }

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IRasterDataset, IRasterDataset2, IRasterDataset3
    HRESULT get_Format(BSTR* format) override;
    HRESULT get_SensorType(BSTR* sensorType) override;
    HRESULT get_CompressionType(BSTR* compression) override;
    HRESULT CreateDefaultRaster(IRaster** raster) override;
    HRESULT CanCopy(VARIANT_BOOL* canCopy) override;
    HRESULT Copy(BSTR name, IWorkspace* workspace, IDataset** copy) override;
    HRESULT OpenFromFile(LPCWSTR path) override;
    HRESULT PrecalculateStats(VARIANT bandIndexes) override;
    HRESULT get_CompleteName(BSTR* name) override;
    HRESULT BasicOpenFromFile(LPCWSTR path) override;
    HRESULT CreateFullRaster(IRaster** raster) override;
    HRESULT get_IsEmpty(VARIANT_BOOL* isEmpty) override;
    HRESULT get_BlockWidth(LONG* width) override;
    HRESULT get_BlockHeight(LONG* height) override;
    HRESULT get_MaximumPyramidLevel(LONG* level) override;
    HRESULT get_FirstPyramidLevel(LONG* level) override;
    HRESULT get_LODInfos(IRasterLODInfos** lods) override;
    HRESULT get_CanWrite(VARIANT_BOOL* canWrite) override;
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    HRESULT Write(IPnt* topLeft, IPixelBlock* block) override;
    HRESULT Refresh() override;
    HRESULT ReadPyramid(IPnt* topLeft, LONG level, IRaster* raster, IPixelBlock* block) override;

    // IRasterBandCollection (the list is fixed)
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

    // IRasterDatasetImpl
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
    HRESULT RenameTo(BSTR name, IDataset** renamed) override;

    // IRasterDatasetInfo: the dataset's file (NULL and S_FALSE for one held in memory).
    HRESULT get_FileList(IStringArray** files) override;

    // IPixelConversion: the converter is kept for the dataset's readers; the dataset's own reads
    // deliver the file's values as they are.
    HRESULT get_PixelConverter(IPixelConverter** converter) override;
    HRESULT putref_PixelConverter(IPixelConverter* converter) override;

    // IRasterKeyProperties: values set on the open dataset, kept for as long as it is open (the
    // files written here store none).
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override { return m_keyProperties.Get(name, value); }
    HRESULT SetProperty(LPCWSTR name, VARIANT value) override { return m_keyProperties.Set(name, value); }
    HRESULT RemoveProperty(LPCWSTR name) override { return m_keyProperties.Remove(name); }
    HRESULT GetAllProperties(IStringArray** names, IVariantArray** values) override
    {
        return m_keyProperties.GetAll(names, values);
    }
    HRESULT GetBandProperty(LPCWSTR name, LONG band, VARIANT* value) override
    {
        return m_keyProperties.GetBand(name, band, value);
    }
    HRESULT SetBandProperty(LPCWSTR name, LONG band, VARIANT value) override
    {
        return m_keyProperties.SetBand(name, band, value);
    }
    HRESULT RemoveBandProperty(LPCWSTR name, LONG band) override { return m_keyProperties.RemoveBand(name, band); }
    HRESULT GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values) override
    {
        return m_keyProperties.GetAllBand(band, names, values);
    }

    // IRasterPyramid, IRasterPyramid2, IRasterPyramid3: no pyramids are built here; Present tells
    // whether the data hold some of their own.
    HRESULT get_Present(VARIANT_BOOL* present) override;
    HRESULT put_MinimumSize(LONG size) override;
    HRESULT get_MinimumSize(LONG* size) override;
    HRESULT Create() override;
    HRESULT get_PyramidLevel(LONG* level) override;
    HRESULT get_PyramidResamplingMethod(rstResamplingTypes* method) override;
    HRESULT BuildPyramid(LONG level, rstResamplingTypes method) override;
    HRESULT DeletePyramid() override;

    // ---- for the raster core ----
    const DataGrid& Grid() const { return m_grid; }
    LONG BandCount() const { return static_cast<LONG>(m_bands.size()); }
    RasterBand& Band(LONG index) { return *m_bands[index]; }
    const std::wstring& Path() const { return m_path; }
    bool CanWrite() const { return m_canWrite; }
    IUnknown* Identity() { return static_cast<IRasterDataset3*>(this); }

    // The data of a band.
    virtual BandData& Data(LONG band) = 0;
    // Writes values of the band's own pixel type into window (inside the grid).
    virtual HRESULT WriteValues(LONG band, const GridWindow& window, const void* values, size_t lineBytes) = 0;
    // Changes a band's NoData (and the file's, for a writable file).
    virtual HRESULT SetNoData(LONG band, std::optional<double> noData);
    // Keeps statistics and histogram (either may be NULL) as a band's own.
    virtual HRESULT StoreStatistics(LONG band, IRasterStatistics* statistics, IRasterHistogram* histogram);
    // Whether the dataset has a mask that writes keep up to date.
    virtual bool KeepsMask() const { return false; }
    // Whether window of band is known to read as zeros: never written since the dataset was
    // created empty.
    virtual bool NeverWritten(LONG band, const GridWindow& window) const { return false; }
    // Keeps the validity of window's cells (a byte each, rows lineBytes apart, 0 invalid) in the
    // dataset's one mask for all bands, made when first needed. E_NOTIMPL where there is none.
    virtual HRESULT WriteMask(const GridWindow& window, const BYTE* valid, size_t lineBytes);
    // Writes the valid pixels of block into the grid at (column, row): plane i into band
    // bands[i]; invalid pixels write the band's NoData when it has one. Those of bands without
    // one are skipped and kept invalid in the dataset's mask, where the dataset keeps one. A
    // scratch block is the caller's own and may take the NoData into its invalid pixels itself.
    HRESULT WriteBlock(LONG column, LONG row, IPixelBlock* block, const std::vector<LONG>& bands,
                       bool scratch = false);

    // The workspace has listed the dataset under its path (called under the workspace's lock,
    // which guards the dataset's last Release from then on).
    void ListedWith(RasterWorkspace* workspace) { m_listedWith = workspace; }
    // Adds a reference unless the dataset is on its way out; called under the workspace's lock.
    bool TryAddRef();

protected:
    RasterDataset(DataGrid grid, const std::vector<BandDefinition>& bands, std::wstring path, std::wstring format,
                  bool canWrite);
    virtual ~RasterDataset();

    virtual LONG BlockWidth() const { return 256; }
    virtual LONG BlockHeight() const { return 256; }
    virtual std::wstring Compression() const { return L"NONE"; }
    // A name that opens the dataset again (NULL for datasets that cannot be reopened).
    virtual HRESULT MakeFullName(IName** name);
    // Removes the dataset's data; E_NOTIMPL where that is not possible.
    virtual HRESULT DeleteData() { return E_NOTIMPL; }
    // Whether the dataset's data hold pyramids (reduced-resolution copies) of their own.
    virtual bool HasPyramids() { return false; }
    // Takes the dataset off its workspace's list (its data are gone).
    void Unlist();

    ComPtr<IWorkspace> m_workspace;

private:
    HRESULT MakeRaster(IRaster** raster);
    HRESULT ComputeStatistics(LONG band);

    LONG volatile m_refCount = 1;
    DataGrid m_grid;
    std::vector<std::unique_ptr<RasterBand>> m_bands;
    std::wstring m_path;
    std::wstring m_format;
    std::wstring m_browseName;
    bool m_canWrite;
    LONG m_pyramidMinimumSize = 0;
    ComPtr<IPropertySet> m_properties;
    ComPtr<IPixelConverter> m_pixelConverter;
    KeyPropertyStore m_keyProperties;
    RasterWorkspace* m_listedWith = nullptr;
    std::vector<BYTE> m_writeBuffer;
};

// The platform's own dataset behind object (which keeps it alive), or NULL.
RasterDataset* OwnRasterDataset(IUnknown* object);

// A new envelope of bounds in spatialReference.
HRESULT MakeEnvelope(const WKSEnvelope& bounds, ISpatialReference* spatialReference, IEnvelope** envelope);
// The bounds of an envelope; E_INVALIDARG for NULL or an empty one.
HRESULT BoundsOf(IEnvelope* envelope, WKSEnvelope* bounds);
// A new IPnt.
HRESULT MakePnt(double x, double y, IPnt** point);
// The pixel position of a point (its coordinates rounded down); E_INVALIDARG for NULL.
HRESULT PositionOf(IPnt* point, LONG* column, LONG* row);
