/*
 * Presents one band of a raster dataset as a COM object that is also a dataset in its own right.
 * Grid, extent, spatial reference and format are asked of the owning dataset at each call, while
 * the pixel type, NoData, name, statistics, histogram and colormap are read from the band's own
 * fields. Edits of NoData, statistics and histogram go to the dataset with the band's index.
 * Statistics are computed at the end of the code by walking the band's cells twice in strips,
 * first for moments and then for histogram bins, and reach the band through PutStatistics.
 */
#include "platform/raster/RasterBand.h"

#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/PropertySet.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/Raster.h"
#include "platform/raster/StatsAccumulator.h"
#include "platform/win/InterfaceMap.h"

#include <algorithm>
#include <cmath>

namespace {

// Names count from one while indexes count from zero, so index 0 gives "Band_1".
std::wstring DefaultBandName(LONG index)
{
    return L"Band_" + std::to_wstring(index + 1);
}

// A NoData VARIANT as a number: VT_EMPTY (none) or anything that converts to a double.
HRESULT NoDataOf(const VARIANT& value, std::optional<double>* noData)
{
    if (value.vt == VT_EMPTY) {
        noData->reset();
        return S_OK;
    }
    VARIANT number;
    VariantInit(&number);
    // Text that reads as a number converts too, while VT_NULL does not and ends as E_INVALIDARG.
    // The result is a plain double, so number needs no VariantClear. On failure noData keeps what
    // it held.
    HRESULT hr = VariantChangeType(&number, const_cast<VARIANT*>(&value), 0, VT_R8);
    if (FAILED(hr))
        return E_INVALIDARG;
    *noData = number.dblVal;
    return S_OK;
}

}  // namespace

// Keeps the dataset by reference and adds no COM reference to it here, so the dataset must outlive
// the band's use of it. An empty name in the definition is replaced by the default one.
RasterBand::RasterBand(RasterDataset& dataset, LONG index, const BandDefinition& definition)
    : m_dataset(dataset),
      m_index(index),
      m_pixelType(definition.pixelType),
      m_noData(definition.noData),
      m_name(definition.name.empty() ? DefaultBandName(index) : definition.name)
{
}

HRESULT RasterBand::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    // IUnknown is reached through IRasterBand, because the class has several interface bases and
    // COM identity needs the same pointer each time. IRasterDataset is answered by the band
    // itself; get_RasterDataset is the way to the owning dataset.
    IUnknown* found =
        iid == IID_IUnknown ? static_cast<IRasterBand*>(this)
                            : interface_map::Find<RasterBand, IRasterBand, IRasterBandImpl, IRasterProps, IDataset,
                                                  IGeoDataset2, IRasterDataset, IRasterBandEdit>(this, iid);
    *out = found;
    if (!found)
        return E_NOINTERFACE;
    found->AddRef();
    return S_OK;
}

// Replaces both objects together, so a null argument drops the one held before and HasStatistics
// or HasHistogram then reports false.
void RasterBand::PutStatistics(IRasterStatistics* statistics, IRasterHistogram* histogram)
{
    m_statistics = ComPtr<IRasterStatistics>(statistics);
    m_histogram = ComPtr<IRasterHistogram>(histogram);
}

// ---- IRasterBand ----------------------------------------------------------------------------

HRESULT RasterBand::HasStatistics(VARIANT_BOOL* has)
{
    return GetOut<VARIANT_BOOL>(m_statistics ? VARIANT_TRUE : VARIANT_FALSE, has);
}

HRESULT RasterBand::get_Statistics(IRasterStatistics** statistics)
{
    return GetOutObject(m_statistics, statistics);
}

HRESULT RasterBand::get_Histogram(IRasterHistogram** histogram)
{
    return GetOutObject(m_histogram, histogram);
}

HRESULT RasterBand::HasColormap(VARIANT_BOOL* has)
{
    return GetOut<VARIANT_BOOL>(m_colormap ? VARIANT_TRUE : VARIANT_FALSE, has);
}

HRESULT RasterBand::get_Colormap(IRasterColormap** colormap)
{
    return GetOutObject(m_colormap, colormap);
}

HRESULT RasterBand::HasTable(VARIANT_BOOL* has)
{
    return GetOut<VARIANT_BOOL>(VARIANT_FALSE, has);
}

HRESULT RasterBand::get_AttributeTable(ITable** table)
{
    if (!table)
        return E_POINTER;
    *table = nullptr;
    // S_FALSE passes a SUCCEEDED test, so callers must check the pointer as well as the result.
    // get_FullName and get_Subsets answer in the same way.
    return S_FALSE;
}

HRESULT RasterBand::ComputeStatsAndHist()
{
    return GuardedCall([&] {
        ComPtr<IRasterStatistics> statistics;
        ComPtr<IRasterHistogram> histogram;
        // The results go into locals first, so a failed or empty computation leaves the statistics
        // already held in place.
        HRESULT hr = ComputeBandStatistics(m_dataset.Data(m_index), m_dataset.Grid(), statistics.Put(), histogram.Put());
        // Tests for S_OK rather than success: S_FALSE means that no valid cell was found and there
        // is nothing to keep. The new pair is set on this band only; StoreStatistics is not called
        // here.
        if (hr == S_OK)
            PutStatistics(statistics.Get(), histogram.Get());
        return hr;
    });
}

HRESULT RasterBand::get_RasterDataset(IRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = static_cast<IRasterDataset3*>(&m_dataset);
    (*dataset)->AddRef();
    return S_OK;
}

// ---- IRasterBandImpl ------------------------------------------------------------------------

HRESULT RasterBand::get_BandIndex(LONG* index)
{
    return GetOut(m_index, index);
}

HRESULT RasterBand::HasHistogram(VARIANT_BOOL* has)
{
    return GetOut<VARIANT_BOOL>(m_histogram ? VARIANT_TRUE : VARIANT_FALSE, has);
}

// ---- IRasterBandEdit ------------------------------------------------------------------------

HRESULT RasterBand::AlterStatistics(IRasterStatistics* statistics)
{
    if (!statistics)
        return E_POINTER;
    // The dataset takes statistics and histogram as a pair, so the half that is not being changed
    // is passed along as the band holds it, which may be null.
    return m_dataset.StoreStatistics(m_index, statistics, m_histogram.Get());
}

HRESULT RasterBand::AlterHistogram(IRasterHistogram* histogram)
{
    if (!histogram)
        return E_POINTER;
    return m_dataset.StoreStatistics(m_index, m_statistics.Get(), histogram);
}

HRESULT RasterBand::ComputeStatsHistogram(LONG)
{
    return E_NOTIMPL;
}

// ---- IRasterProps ---------------------------------------------------------------------------

HRESULT RasterBand::get_Width(LONG* width)
{
    return GetOut(m_dataset.Grid().width, width);
}

HRESULT RasterBand::put_Width(LONG)
{
    // The size belongs to the dataset's grid, which all its bands share, so it cannot be set
    // through one band.
    return E_NOTIMPL;
}

HRESULT RasterBand::get_Height(LONG* height)
{
    return GetOut(m_dataset.Grid().height, height);
}

HRESULT RasterBand::put_Height(LONG)
{
    return E_NOTIMPL;
}

HRESULT RasterBand::get_PixelType(rstPixelType* type)
{
    return GetOut(m_pixelType, type);
}

HRESULT RasterBand::put_PixelType(rstPixelType)
{
    return E_NOTIMPL;
}

HRESULT RasterBand::get_MapModel(LONG* model)
{
    return GetOut<LONG>(0, model);
}

HRESULT RasterBand::put_MapModel(LONG)
{
    // Accepts any value and keeps none; get_MapModel goes on returning 0.
    return S_OK;
}

HRESULT RasterBand::get_NoDataValue(VARIANT* value)
{
    if (!value)
        return E_POINTER;
    // VariantInit does not free earlier contents, so the caller must pass a variant that owns
    // nothing. It leaves VT_EMPTY, which is the answer, with S_OK, for a band without NoData.
    VariantInit(value);
    if (m_noData) {
        value->vt = VT_R8;
        value->dblVal = *m_noData;
    }
    return S_OK;
}

// VT_EMPTY asks for the NoData to be removed. The change is handed to the dataset, and m_noData is
// not assigned here.
HRESULT RasterBand::put_NoDataValue(VARIANT value)
{
    std::optional<double> noData;
    HRESULT hr = NoDataOf(value, &noData);
    if (FAILED(hr))
        return hr;
    return m_dataset.SetNoData(m_index, noData);
}

HRESULT RasterBand::MeanCellSize(IPnt** cellSize)
{
    return MakePnt(m_dataset.Grid().cellX, m_dataset.Grid().cellY, cellSize);
}

HRESULT RasterBand::get_IsInteger(VARIANT_BOOL* isInteger)
{
    // Stays false when the visitor is not run for the pixel type, so such a type is reported as
    // not integer.
    bool integer = false;
    VisitPixelType(m_pixelType, [&](auto tag) {
        integer = decltype(tag)::isInteger;
        return S_OK;
    });
    return GetOut<VARIANT_BOOL>(integer ? VARIANT_TRUE : VARIANT_FALSE, isInteger);
}

HRESULT RasterBand::get_SpatialReference(ISpatialReference** spatialReference)
{
    return m_dataset.get_SpatialReference(spatialReference);
}

HRESULT RasterBand::put_SpatialReference(ISpatialReference*)
{
    return E_NOTIMPL;
}

HRESULT RasterBand::get_Extent(IEnvelope** extent)
{
    return m_dataset.get_Extent(extent);
}

HRESULT RasterBand::put_Extent(IEnvelope*)
{
    return E_NOTIMPL;
}

// ---- IDataset -------------------------------------------------------------------------------

HRESULT RasterBand::get_Name(BSTR* name)
{
    return GetOutText(m_name, name);
}

HRESULT RasterBand::get_FullName(IName** fullName)
{
    if (!fullName)
        return E_POINTER;
    *fullName = nullptr;
    return S_FALSE;
}

HRESULT RasterBand::get_BrowseName(BSTR* name)
{
    return GetOutText(m_name, name);
}

HRESULT RasterBand::put_BrowseName(BSTR name)
{
    // A null or empty name brings back the default, such as "Band_3" for index 2. get_Name returns
    // the same m_name, so it changes as well.
    m_name = name && *name ? name : DefaultBandName(m_index);
    return S_OK;
}

HRESULT RasterBand::get_Type(toviDatasetType* type)
{
    return GetOut(toviDTRasterBand, type);
}

HRESULT RasterBand::get_Category(BSTR* category)
{
    return GetOutText(L"Raster Band", category);
}

HRESULT RasterBand::get_Subsets(IUnknown** subsets)
{
    if (!subsets)
        return E_POINTER;
    *subsets = nullptr;
    return S_FALSE;
}

HRESULT RasterBand::get_Workspace(IWorkspace** workspace)
{
    return m_dataset.get_Workspace(workspace);
}

HRESULT RasterBand::get_PropertySet(IPropertySet** properties)
{
    if (!properties)
        return E_POINTER;
    *properties = nullptr;
    // Created at the first request and kept, so later calls do not make another set. The output is
    // already null if creation fails.
    if (!m_properties) {
        HRESULT hr = PropertySet::CreateInstance(IID_IPropertySet, m_properties.PutVoid());
        if (FAILED(hr))
            return hr;
    }
    m_properties.CopyTo(properties);
    return S_OK;
}

HRESULT RasterBand::CanCopy(VARIANT_BOOL* canCopy)
{
    return GetOut<VARIANT_BOOL>(VARIANT_FALSE, canCopy);
}

HRESULT RasterBand::Copy(BSTR, IWorkspace*, IDataset** copy)
{
    // Clears the output even though the call is refused, so the caller is not left with an unset
    // pointer.
    if (copy)
        *copy = nullptr;
    return E_NOTIMPL;
}

HRESULT RasterBand::CanDelete(VARIANT_BOOL* canDelete)
{
    return GetOut<VARIANT_BOOL>(VARIANT_FALSE, canDelete);
}

HRESULT RasterBand::Delete()
{
    return E_NOTIMPL;
}

HRESULT RasterBand::CanRename(VARIANT_BOOL* canRename)
{
    return GetOut<VARIANT_BOOL>(VARIANT_FALSE, canRename);
}

HRESULT RasterBand::Rename(BSTR)
{
    return E_NOTIMPL;
}

// ---- IGeoDataset2 ---------------------------------------------------------------------------

HRESULT RasterBand::get_GeodataXform(IGeodataXform** xform)
{
    return m_dataset.get_GeodataXform(xform);
}

HRESULT RasterBand::get_NativeSpatialReference(ISpatialReference** spatialReference)
{
    return m_dataset.get_NativeSpatialReference(spatialReference);
}

HRESULT RasterBand::get_NativeExtent(IEnvelope** extent)
{
    return m_dataset.get_NativeExtent(extent);
}

// ---- IRasterDataset -------------------------------------------------------------------------

HRESULT RasterBand::get_Format(BSTR* format)
{
    return m_dataset.get_Format(format);
}

HRESULT RasterBand::get_SensorType(BSTR* sensorType)
{
    return m_dataset.get_SensorType(sensorType);
}

HRESULT RasterBand::get_CompressionType(BSTR* compression)
{
    return m_dataset.get_CompressionType(compression);
}

HRESULT RasterBand::CreateDefaultRaster(IRaster** raster)
{
    if (!raster)
        return E_POINTER;
    *raster = nullptr;
    // The list must hold the index, since Make takes an empty list to mean all bands. The result
    // is a raster of this band alone, on the dataset's grid.
    return Raster::Make(&m_dataset, {m_index}, raster);
}

HRESULT RasterBand::OpenFromFile(LPCWSTR)
{
    return E_NOTIMPL;
}

HRESULT RasterBand::PrecalculateStats(VARIANT)
{
    // The argument is ignored, and the statistics are computed again even when the band already
    // has some.
    return ComputeStatsAndHist();
}

HRESULT RasterBand::get_CompleteName(BSTR* name)
{
    return m_dataset.get_CompleteName(name);
}

HRESULT RasterBand::BasicOpenFromFile(LPCWSTR)
{
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------------------------

namespace {

// Rows of the band fetched at a time.
constexpr size_t c_stripCells = size_t{1} << 22;

// Walks the band strip by strip and hands each valid value to visit.
template <class Tag, class Visit>
HRESULT ForEachValidValue(BandData& data, const DataGrid& grid, Visit&& visit)
{
    using Value = typename Tag::Value;
    // Rows are chosen so that a strip holds at most about four million cells: a grid 3000 wide
    // gives 4194304 / 3000 = 1398 rows. A grid wider than the limit gives 0, which is raised to 1
    // so that the loop moves on.
    const LONG rows = static_cast<LONG>(std::max<size_t>(1, c_stripCells / grid.width));
    std::vector<Value> values;
    std::vector<BYTE> valid;
    for (LONG row = 0; row < grid.height; row += rows) {
        // The last strip is cut at the grid's end: with 3000 rows and strips of 1398, the strips
        // have 1398, 1398 and 204 rows.
        const GridWindow window{0, row, grid.width, std::min(rows, grid.height - row)};
        // Resized for each strip, so the shorter last one holds no cells left from the strip
        // before.
        values.resize(window.CellCount());
        HRESULT hr = data.ReadValues(window, values.data(), window.width * sizeof(Value));
        if (SUCCEEDED(hr))
            hr = ComputeCellValidity(data, CellNoData{data.NoData(), std::nullopt}, window, values.data(), window.width, &valid);
        if (FAILED(hr))
            return hr;
        // S_FALSE from ComputeCellValidity means that every cell is valid, and the mask is then
        // not looked at.
        const bool everyCellValid = hr == S_FALSE;
        for (size_t i = 0; i < values.size(); ++i) {
            const double value = static_cast<double>(values[i]);
            // NaN is left out even where the mask calls the cell valid, as one NaN would spoil
            // every sum it entered.
            if ((everyCellValid || valid[i]) && !std::isnan(value))
                visit(value);
        }
    }
    return S_OK;
}

// Reads the band twice instead of keeping its values, so memory stays at one strip however large
// the band is. The moments are complete before the first value is binned. With no valid value it
// returns S_FALSE, and the outputs stay null as ComputeBandStatistics set them.
template <class Tag>
HRESULT ComputeStatistics(BandData& data, const DataGrid& grid, IRasterStatistics** statistics,
                          IRasterHistogram** histogram)
{
    StatsAccumulator values;
    HRESULT hr = ForEachValidValue<Tag>(data, grid, [&](double value) { values.AddMoment(value); });
    if (FAILED(hr))
        return hr;
    if (values.Count() == 0)
        return S_FALSE;
    hr = ForEachValidValue<Tag>(data, grid, [&](double value) { values.AddToBin(value); });
    return FAILED(hr) ? hr : values.Make(statistics, histogram);
}

}  // namespace

// Both outputs are required and are nulled first, so they are null if no valid cell is found. The
// pixel type is resolved once here, so the cell loops run on the band's own value type.
HRESULT ComputeBandStatistics(BandData& data, const DataGrid& grid, IRasterStatistics** statistics,
                              IRasterHistogram** histogram)
{
    if (!statistics || !histogram)
        return E_POINTER;
    *statistics = nullptr;
    *histogram = nullptr;
    return GuardedCall([&] {
        return VisitRealPixelType(data.PixelType(), [&](auto tag) {
            return ComputeStatistics<decltype(tag)>(data, grid, statistics, histogram);
        });
    });
}
