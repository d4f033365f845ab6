// One band of a function raster dataset. It holds no pixels: a raster made of it reads through
// its dataset, which computes the block. Its statistics, histogram, colormap and NoData come from
// the dataset's output raster info.
//
// The band keeps a plain pointer to its dataset (the dataset owns the band). The dataset detaches
// its bands when it closes or goes; a detached band still answers its own state, the operations
// that go to the dataset answer E_POINTER (the object they need is missing), and those that read
// through a raster of the band answer E_FAIL (no raster can be made).
#pragma once

#include "interfaces/catalog.h"
#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "platform/framework/String.h"
#include "platform/framework/Variant.h"
#include "runtime/Unknown.h"

class FunctionRasterDataset;

// The NoData value that stands for "no NoData" in raster infos and band edits.
inline constexpr double c_noNoDataMarker = -999999999.0;

class FunctionRasterBand final
    : public ComClass<FunctionRasterBand, IRasterBand, IRasterBandImpl, IRasterProps, IDataset, IGeoDataset2,
                      IRasterDataset, IFunctionRasterBand, IRasterBandEdit2, INativeTypeInfo, IRasterPyramid,
                      IRawPixels> {
public:
    FunctionRasterBand();

    const wchar_t* GetClassNameW() override { return L"FunctionRasterBand"; }

    // Describes band index of dataset from info, whose NoData is noData (read once for all bands:
    // it may hold a value per band); answers Refresh(info, noData).
    HRESULT Init(FunctionRasterDataset* dataset, IRasterInfo* info, const VARIANT& noData, LONG index, LONG width,
                 LONG height, rstPixelType pixelType, IGeodataXform* xform);
    // Takes statistics, histogram, colormap and NoData of this band from info.
    HRESULT Refresh(IRasterInfo* info);
    HRESULT Refresh(IRasterInfo* info, const VARIANT& noData);
    // The dataset is going: the band no longer reaches it.
    void Detach();
    // E_INVALIDARG for a NULL or empty name.
    HRESULT put_BandName(LPCWSTR name);
    const String& BandName() const { return m_name; }

    // IRasterBand
    HRESULT HasStatistics(VARIANT_BOOL* has) override;
    HRESULT get_Statistics(IRasterStatistics** statistics) override;
    HRESULT get_Histogram(IRasterHistogram** histogram) override;
    HRESULT HasColormap(VARIANT_BOOL* has) override;
    HRESULT get_Colormap(IRasterColormap** colormap) override;
    HRESULT HasTable(VARIANT_BOOL* has) override;
    HRESULT get_AttributeTable(ITable** table) override;
    HRESULT ComputeStatsAndHist() override;
    HRESULT get_RasterDataset(IRasterDataset** dataset) override;

    // IRasterBandImpl, IFunctionRasterBand
    HRESULT get_BandIndex(LONG* index) override;
    HRESULT HasHistogram(VARIANT_BOOL* has) override;
    HRESULT get_ColorInterpretation(LONG* interpretation) override;
    HRESULT put_ParentDataset(IRasterDataset* dataset) override;

    // IRasterBandEdit, IRasterBandEdit2: statistics and histograms are kept by the dataset (its
    // output and stored raster info); E_PENDING once the band no longer reaches it.
    HRESULT AlterStatistics(IRasterStatistics* statistics) override;
    HRESULT AlterHistogram(IRasterHistogram* histogram) override;
    HRESULT ComputeStatsHistogram(LONG level) override;
    HRESULT ComputeStatisticsHistogram(LONG skipX, LONG skipY, VARIANT ignoredValues,
                                       VARIANT_BOOL ensureComplete) override;

    // IRasterProps: the band's frame is its dataset's; only NoData can be changed.
    HRESULT get_Width(LONG* width) override;
    HRESULT put_Width(LONG width) override;
    HRESULT get_Height(LONG* height) override;
    HRESULT put_Height(LONG height) override;
    HRESULT get_PixelType(rstPixelType* type) override;
    HRESULT put_PixelType(rstPixelType type) override;
    HRESULT get_MapModel(LONG* model) override;
    HRESULT put_MapModel(LONG model) override;
    HRESULT get_NoDataValue(VARIANT* value) override;
    HRESULT put_NoDataValue(VARIANT value) override;
    HRESULT MeanCellSize(IPnt** cellSize) override;
    HRESULT get_IsInteger(VARIANT_BOOL* isInteger) override;
    HRESULT get_SpatialReference(ISpatialReference** spatialReference) override;
    HRESULT put_SpatialReference(ISpatialReference* spatialReference) override;
    HRESULT get_Extent(IEnvelope** extent) override;
    HRESULT put_Extent(IEnvelope* extent) override;

    // IDataset. The full name is a band name of the platform within the dataset's full name, made
    // on the first request and kept.
    HRESULT get_Name(BSTR* name) override;
    HRESULT get_FullName(IName** fullName) override;
    HRESULT get_BrowseName(BSTR* name) override;
    HRESULT put_BrowseName(BSTR name) override;
    HRESULT get_Type(toviDatasetType* type) override;
    HRESULT get_Category(BSTR* category) override;
    HRESULT get_Subsets(IUnknown** subsets) override;
    HRESULT get_Workspace(IWorkspace** workspace) override;
    HRESULT get_PropertySet(IPropertySet** properties) override;
    HRESULT CanCopy(VARIANT_BOOL* canCopy) override;
    HRESULT Copy(BSTR name, IWorkspace* workspace, IDataset** copy) override;
    HRESULT CanDelete(VARIANT_BOOL* canDelete) override;
    HRESULT Delete() override;
    HRESULT CanRename(VARIANT_BOOL* canRename) override;
    HRESULT Rename(BSTR name) override;

    // IGeoDataset2
    HRESULT get_GeodataXform(IGeodataXform** xform) override;
    HRESULT get_NativeSpatialReference(ISpatialReference** spatialReference) override;
    HRESULT get_NativeExtent(IEnvelope** extent) override;

    // IRasterDataset: the band seen as a dataset of one band.
    HRESULT get_Format(BSTR* format) override;
    HRESULT get_SensorType(BSTR* sensorType) override;
    HRESULT get_CompressionType(BSTR* compression) override;
    HRESULT CreateDefaultRaster(IRaster** raster) override;
    HRESULT OpenFromFile(LPCWSTR path) override;
    HRESULT PrecalculateStats(VARIANT bandIndexes) override;
    HRESULT get_CompleteName(BSTR* name) override;
    HRESULT BasicOpenFromFile(LPCWSTR path) override;

    // IRawPixels. A raster of the band holds the band and its dataset, so the band keeps none (it
    // would keep its dataset alive): every read, and every cache handed out, is a raster of its
    // own, which reads the band through the dataset.
    HRESULT Read(IPnt* topLeft, IPixelBlock* block) override;
    HRESULT Write(IPnt* topLeft, IPixelBlock* block) override;
    HRESULT AcquireCache(IUnknown** cache) override;
    HRESULT ReturnCache(IUnknown* cache, LONG* reserved) override;

    // IRasterPyramid, INativeTypeInfo: the band's pyramids and native type are its dataset's.
    HRESULT get_Present(VARIANT_BOOL* present) override;
    HRESULT put_MinimumSize(LONG size) override;
    HRESULT get_MinimumSize(LONG* size) override;
    HRESULT Create() override;
    HRESULT get_NativeType(INativeType** type) override;

private:
    // The parent dataset as I (NULL when the band is detached or the dataset lacks it).
    template <class I>
    ComPtr<I> ParentAs() const
    {
        return m_parent ? QueryTo<I>(m_parent) : ComPtr<I>();
    }
    // Puts statistics or a histogram of this band on the dataset's output raster info and has
    // the dataset keep it.
    template <class T>
    HRESULT AlterBandValue(T* value, HRESULT (*put)(IRasterInfo2*, LONG, T*));
    // The parent dataset, E_POINTER when the band is detached.
    HRESULT Parent(IRasterDataset** dataset) const;
    HRESULT MakeFullName(IDatasetName** name) const;

    FunctionRasterDataset* m_owner = nullptr;  // no reference: the dataset owns the band
    IRasterDataset* m_parent = nullptr;        // no reference
    LONG m_index = -1;
    String m_name;
    String m_longName;
    LONG m_width = 0;
    LONG m_height = 0;
    rstPixelType m_pixelType = PT_UNKNOWN;
    Variant m_noData;
    ComPtr<IRasterStatistics> m_statistics;
    ComPtr<IRasterHistogram> m_histogram;
    ComPtr<IRasterColormap> m_colormap;
    bool m_tableFlag = true;
    ComPtr<IGeodataXform> m_geodataXform;
    ComPtr<IEnvelope> m_extent;
    ComPtr<IEnvelope> m_nativeExtent;
    ComPtr<IDatasetName> m_nameObject;
};
