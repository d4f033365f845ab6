// A band of a platform raster dataset: its pixel type, NoData, statistics, histogram and
// colormap, its own frame (the dataset's), and a raster of the band alone when it is opened as a
// dataset. Its reference count is the dataset's (see RasterDataset.h).
#pragma once

#include "interfaces/dataset.h"
#include "platform/raster/RasterDataset.h"

class RasterBand final : public IRasterBand,
                         public IRasterBandImpl,
                         public IRasterProps,
                         public IDataset,
                         public IGeoDataset2,
                         public IRasterDataset,
                         public IRasterBandEdit {
public:
    RasterBand(RasterDataset& dataset, LONG index, const BandDefinition& definition);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return m_dataset.AddRef(); }
    ULONG Release() override { return m_dataset.Release(); }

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

    // IRasterBandImpl
    HRESULT get_BandIndex(LONG* index) override;
    HRESULT HasHistogram(VARIANT_BOOL* has) override;

    // IRasterBandEdit: statistics and histograms put here are kept by the dataset (in the file,
    // for a file GDAL can keep them for). Sampled computation is not offered (E_NOTIMPL).
    HRESULT AlterStatistics(IRasterStatistics* statistics) override;
    HRESULT AlterHistogram(IRasterHistogram* histogram) override;
    HRESULT ComputeStatsHistogram(LONG level) override;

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
    HRESULT CanCopy(VARIANT_BOOL* canCopy) override;
    HRESULT Copy(BSTR name, IWorkspace* workspace, IDataset** copy) override;
    HRESULT CanDelete(VARIANT_BOOL* canDelete) override;
    HRESULT Delete() override;
    HRESULT CanRename(VARIANT_BOOL* canRename) override;
    HRESULT Rename(BSTR name) override;

    // IGeoDataset, IGeoDataset2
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

    // ---- for the dataset ----
    rstPixelType PixelType() const { return m_pixelType; }
    const std::optional<double>& NoData() const { return m_noData; }
    void PutNoData(std::optional<double> noData) { m_noData = noData; }
    void PutStatistics(IRasterStatistics* statistics, IRasterHistogram* histogram);
    void PutColormap(IRasterColormap* colormap) { m_colormap = ComPtr<IRasterColormap>(colormap); }
    const std::wstring& BandName() const { return m_name; }

private:
    RasterDataset& m_dataset;
    LONG m_index;
    rstPixelType m_pixelType;
    std::optional<double> m_noData;
    std::wstring m_name;
    ComPtr<IRasterStatistics> m_statistics;
    ComPtr<IRasterHistogram> m_histogram;
    ComPtr<IRasterColormap> m_colormap;
    ComPtr<IPropertySet> m_properties;
};

// Statistics (every valid cell, skip factors 1) and a histogram (256 equal bins over
// [minimum, maximum]) of one band's data. S_FALSE, with neither made, for a band without a
// valid cell; E_NOTIMPL for complex bands.
HRESULT ComputeBandStatistics(BandData& data, const DataGrid& grid, IRasterStatistics** statistics,
                              IRasterHistogram** histogram);
