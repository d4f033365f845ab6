// Statistics, histograms and the geodata transformation of a function raster dataset. They live
// in three places: the output raster info (what the dataset and its bands answer now), the stored
// raster info in the dataset's properties (what persists with the definition and is applied on
// every binding), and a "RasterInfo" value of the arguments (read when the properties hold none).
#include "dataset/FunctionRasterBand.h"
#include "dataset/FunctionRasterDataset.h"

#include "interfaces/gdb.h"
#include "interfaces/mosaicdataset.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/raster/MosaicFunctionPropertyHelper.h"
#include "platform/raster/RasterCalcStatsHistogram.h"
#include "platform/raster/RasterErrors.h"
#include "runtime/CreateObject.h"

#include <algorithm>

namespace {

// PrecalculateStats takes at most this many band indexes.
constexpr LONG c_maxBandIndexes = 400;

// The raster info held under "RasterInfo" by a property set or an arguments object.
template <class I>
ComPtr<I> RasterInfoOf(const VARIANT& held)
{
    return held.vt == VT_UNKNOWN ? QueryTo<I>(held.punkVal) : nullptr;
}

template <class I>
ComPtr<I> StoredRasterInfoIn(IPropertySet* properties)
{
    Variant held;
    if (!properties || properties->GetProperty(c_storedRasterInfoKey, &held) != S_OK)
        return nullptr;
    return RasterInfoOf<I>(held);
}

template <class I>
ComPtr<I> ArgumentsRasterInfo(IUnknown* arguments)
{
    Variant held;
    auto values = QueryTo<IRasterFunctionArguments>(arguments);
    if (!values || values->GetValue(c_storedRasterInfoKey, &held) != S_OK)
        return nullptr;
    return RasterInfoOf<I>(held);
}

// A raster info refuses an index past the end of its list: earlier bands get empty entries
// first, so that a band's values are kept whatever was computed before (else the statistics
// computed for a later band would be dropped while the call reports success).
template <class T>
HRESULT PutBandEntry(IRasterInfo2* info, LONG band, T* value, HRESULT (IRasterInfo2::*get)(LONG, T**),
                     HRESULT (IRasterInfo2::*put)(LONG, T*))
{
    for (LONG earlier = 0; earlier < band; ++earlier) {
        ComPtr<T> existing;
        if ((info->*get)(earlier, existing.Put()) == E_INVALIDARG)
            (info->*put)(earlier, nullptr);
    }
    return (info->*put)(band, value);
}

// A band's stored entry goes to the output, or is dropped from the stored raster info. A band
// the stored info has no entry for touches neither: dropping it anyway would give that info an
// empty entry for the band, which it then answers as if it had one.
template <class T>
void LoadBandEntry(IRasterInfo2* stored, IRasterInfo2* output, LONG band, bool drop,
                   HRESULT (IRasterInfo2::*get)(LONG, T**), HRESULT (IRasterInfo2::*put)(LONG, T*))
{
    ComPtr<T> entry;
    if ((stored->*get)(band, entry.Put()) != S_OK || !entry)
        return;
    if (drop)
        (stored->*put)(band, nullptr);
    else
        PutBandEntry(output, band, entry.Get(), get, put);
}

// A raster product's statistics are those of the datasets it is made of: each member that
// answers Edit computes its own. Function raster datasets among them are the product's chain,
// not its data. S_OK whatever the members answer.
template <class Edit, class Compute>
HRESULT ForEachProductMember(IFunctionRasterDataset2* product, Compute&& compute)
{
    ComPtr<IArray> members;
    if (FAILED(product->get_MemberRasterDatasets(members.Put())) || !members)
        return S_OK;
    LONG count = 0;
    members->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> member;
        members->get_Element(i, member.Put());
        if (member && !member.As<IFunctionRasterDataset>())
            if (auto edit = member.As<Edit>())
                compute(edit.Get());
    }
    return S_OK;
}

}  // namespace

HRESULT FunctionRasterDataset::PutBandStatistics(IRasterInfo2* info, LONG band, IRasterStatistics* statistics)
{
    return PutBandEntry(info, band, statistics, &IRasterInfo2::get_Statistics, &IRasterInfo2::putref_Statistics);
}

HRESULT FunctionRasterDataset::PutBandHistogram(IRasterInfo2* info, LONG band, IRasterHistogram* histogram)
{
    return PutBandEntry(info, band, histogram, &IRasterInfo2::get_Histogram, &IRasterInfo2::putref_Histogram);
}

HRESULT FunctionRasterDataset::SkipOfLevel(LONG level, LONG* skip)
{
    const LONG exponent = (level & 0xFF) % 32;
    if (exponent > 30)
        return E_INVALIDARG;
    *skip = LONG{1} << exponent;
    return S_OK;
}

// ---- applied on binding ------------------------------------------------------------------------

HRESULT FunctionRasterDataset::LoadStatsHistogram(bool dropStatistics, bool dropHistograms)
{
    Variant held;
    if (m_properties)
        m_properties->GetProperty(c_storedRasterInfoKey, &held);
    auto stored = held.vt == VT_UNKNOWN ? RasterInfoOf<IRasterInfo2>(held)
                                        : ArgumentsRasterInfo<IRasterInfo2>(m_arguments.Get());
    auto output = m_outputInfo.As<IRasterInfo2>();
    if (!stored || !output)
        return S_OK;
    for (LONG band = 0; band < m_bandCount; ++band) {
        LoadBandEntry(stored.Get(), output.Get(), band, dropStatistics, &IRasterInfo2::get_Statistics,
                      &IRasterInfo2::putref_Statistics);
        LoadBandEntry(stored.Get(), output.Get(), band, dropHistograms, &IRasterInfo2::get_Histogram,
                      &IRasterInfo2::putref_Histogram);
    }
    Variant noData;
    stored->get_NoData(&noData);
    if (noData.vt != VT_EMPTY) {
        m_outputInfo->put_NoData(noData);
        UpdateFunction();
    }
    return S_OK;
}

// A stored transformation replaces the function's and moves the extent with it. An identity
// transformation saved in the unknown coordinate system takes the data's own; one saved with no
// coordinate system at all is left to the binding, which gives it the native one.
HRESULT FunctionRasterDataset::LoadGeodataXform(bool drop)
{
    auto stored = StoredRasterInfoIn<IRasterInfo>(m_properties.Get());
    ComPtr<IGeodataXform> xform;
    if (stored)
        stored->get_GeodataXform(xform.Put());
    if (!xform)
        return S_OK;
    // Binding goes on whatever the raster infos answer here: a transformation that cannot be
    // dropped or applied leaves the data described as the function describes it.
    if (drop) {
        stored->putref_GeodataXform(nullptr);
        return S_OK;
    }
    ComPtr<IEnvelope> extent;
    m_outputInfo->get_NativeExtent(extent.Put());
    ComPtr<ISpatialReference> reference;
    xform->get_SpatialReference(reference.Put());
    if (extent && QueryTo<IIdentityXform>(xform.Get()) && QueryTo<IUnknownCoordinateSystem>(reference.Get())) {
        ComPtr<ISpatialReference> nativeReference;
        extent->get_SpatialReference(nativeReference.Put());
        xform->putref_SpatialReference(nativeReference.Get());
    }
    if (FAILED(m_outputInfo->putref_GeodataXform(xform.Get())) || !extent)
        return S_OK;
    // The moved extent lies in the transformation's map space: left with the native extent's
    // coordinate system it would be described in the wrong one.
    if (SUCCEEDED(xform->TransformEnvelope(toviTransformForward, extent.Get()))) {
        ComPtr<ISpatialReference> mapReference;
        xform->get_SpatialReference(mapReference.Put());
        if (mapReference)
            extent->putref_SpatialReference(mapReference.Get());
        m_outputInfo->put_Extent(extent.Get());
    }
    return S_OK;
}

// ---- kept in the stored raster info ------------------------------------------------------------

HRESULT FunctionRasterDataset::SaveStatsHistogram()
{
    ComPtr<IRasterInfo> storedInfo;
    CreateRasterInfo(storedInfo.Put());
    auto stored = storedInfo.As<IRasterInfo2>();
    auto output = m_outputInfo.As<IRasterInfo2>();
    if (!stored)
        return E_FAIL;
    for (LONG band = 0; output && band < static_cast<LONG>(m_bands.size()); ++band) {
        ComPtr<IRasterStatistics> statistics;
        ComPtr<IRasterHistogram> histogram;
        output->get_Statistics(band, statistics.Put());
        output->get_Histogram(band, histogram.Put());
        PutBandStatistics(stored.Get(), band, statistics.Get());
        PutBandHistogram(stored.Get(), band, histogram.Get());
    }
    return S_OK;
}

HRESULT FunctionRasterDataset::AlterGeodataXform(IGeodataXform* xform)
{
    if (!m_outputInfo)
        return E_FAIL;
    ComPtr<IRasterInfo> stored;
    if (FAILED(CreateRasterInfo(stored.Put())) || !stored)
        return E_FAIL;
    HRESULT hr = stored->putref_GeodataXform(xform);
    return FAILED(hr) ? hr : RefreshThroughIdentity();
}

HRESULT FunctionRasterDataset::DeleteStats()
{
    if (auto output = m_outputInfo.As<IRasterInfo2>())
        output->RemoveStatsHistograms();
    if (auto supplied = ArgumentsRasterInfo<IRasterInfo2>(m_arguments.Get()))
        supplied->RemoveStatsHistograms();
    ComPtr<IRasterInfo> stored;
    CreateRasterInfo(stored.Put());
    if (auto stored2 = stored.As<IRasterInfo2>())
        stored2->RemoveStatsHistograms();
    return RefreshThroughIdentity();
}

// ---- computed on request -----------------------------------------------------------------------

HRESULT FunctionRasterDataset::AlterStats(LONG count, const LONG* bandIndexes, LONG skipX, LONG skipY,
                                          const VARIANT& ignoredValues, VARIANT_BOOL ensureComplete)
{
    if (count < 1) {
        SaveStatsHistogram();
        return AlterDefinition(false, true);
    }
    // The sampled grid divides the dataset's size by the skip factors.
    if (skipX < 1 || skipY < 1)
        return E_INVALIDARG;
    // An unbound dataset has no band to compute: not yet bound, rather than a calculation over
    // nothing that would be reported as done.
    auto output = m_outputInfo.As<IRasterInfo2>();
    if (!output || m_bands.empty())
        return E_PENDING;
    // The mosaic function's item limit is lifted only while the statistics are computed: the
    // definition written back afterwards keeps the limit the mosaic had.
    const HRESULT computed = GuardedCall([&] {
        ComPtr<IArray> results;
        ComPtr<IRasterBandCollection> raster;
        ThrowIfFailed(CreateObject(CLSID_Array, &results));
        ThrowIfFailed(CreateObject(CLSID_GenericRaster, &raster));
        std::vector<LONG> bands;
        for (LONG i = 0; i < count; ++i) {
            const LONG band = bandIndexes ? bandIndexes[i] : i;
            if (band < 0 || band >= static_cast<LONG>(m_bands.size()))
                continue;
            ComPtr<IStatsHistogram3> result;
            ThrowIfFailed(CreateObject(CLSID_StatsHistogram, &result));
            ThrowIfFailed(raster->AppendBand(static_cast<IRasterBand*>(m_bands[band].Get())));
            ThrowIfFailed(results->Add(result.Get()));
            bands.push_back(band);
        }
        // A list that names no band of the dataset computes nothing: S_OK would tell the caller
        // that statistics were computed which no band has.
        if (bands.empty())
            return E_INVALIDARG;
        ComPtr<IPixelFilter> filter;
        if (CreateIgnoreFilter(ignoredValues, filter.Put()) == S_OK)
            ThrowIfFailed(raster.As<IPixelOperation>()->putref_PixelFilter(filter.Get()));
        // A skip factor beyond the dataset's size still samples one cell: an empty grid would
        // fail the calculation of statistics that one cell can give.
        auto props = raster.As<IRasterProps>();
        ThrowIfFailed(props->put_Width(std::max<LONG>(1, m_width / skipX)));
        ThrowIfFailed(props->put_Height(std::max<LONG>(1, m_height / skipY)));
        ComPtr<IPnt> cellSize;
        ThrowIfFailed(props->MeanCellSize(cellSize.Put()));
        // A mosaic dataset's statistics cover its whole catalog at the sampled cell size.
        const MosaicFunctionPropertyHelper wholeCatalog(QueryTo<IMosaicDataset>(Identity()).Get(), -1);
        LockCellsize(cellSize.Get());

        ComPtr<IRasterCalcStatsHistogram2> calculator;
        ThrowIfFailed(CreateObject(CLSID_RasterCalcStatsHistogram, &calculator));
        auto generic = raster.As<IRaster>();
        if (FAILED(calculator->Compute(generic.Get(), results.Get())))
            return RASTER_E_STATISTICS_FAILED;
        for (size_t k = 0; k < bands.size(); ++k) {
            const LONG band = bands[k];
            ComPtr<IUnknown> element;
            ComPtr<IRasterStatistics> statistics;
            results->get_Element(static_cast<LONG>(k), element.Put());
            auto result = element.As<IStatsHistogram3>();
            if (!result || result->get_Statistics(statistics.Put()) != S_OK || !statistics)
                return RASTER_E_STATISTICS_FAILED;
            // Valid they are already: the calculator put all four values. Values that are no
            // numbers made no filter above, and are given as none.
            statistics->put_SkipFactorX(skipX);
            statistics->put_SkipFactorY(skipY);
            if (FAILED(statistics->put_IgnoredValues(ignoredValues)))
                statistics->put_IgnoredValues(Variant());
            ThrowIfFailed(PutBandStatistics(output.Get(), band, statistics.Get()));
            VARIANT_BOOL complete = VARIANT_TRUE;
            result->get_IsComplete(&complete);
            if (!complete && ensureComplete == VARIANT_TRUE && FAILED(calculator->Compute(generic.Get(), results.Get())))
                return Error(RASTER_E_STATISTICS_INCOMPLETE);
            ComPtr<IRasterHistogram> histogram;
            if (result->get_Histogram(histogram.Put()) == S_OK && histogram)
                ThrowIfFailed(PutBandHistogram(output.Get(), band, histogram.Get()));
            RefreshBand(band);
        }
        return S_OK;
    });
    if (computed != S_OK)
        return computed;
    SaveStatsHistogram();
    return AlterDefinition(false, true);
}

HRESULT FunctionRasterDataset::ComputeStatisticsHistogram(LONG skipX, LONG skipY, VARIANT ignoredValues,
                                                          VARIANT_BOOL ensureComplete)
{
    if (!m_rasterProductPath.IsEmpty())
        return ForEachProductMember<IRasterDatasetEdit3>(this, [&](IRasterDatasetEdit3* member) {
            member->ComputeStatisticsHistogram(skipX, skipY, ignoredValues, ensureComplete);
        });
    // Without bands the call would only write the definition back and report statistics computed.
    if (m_bands.empty())
        return E_PENDING;
    return AlterStats(static_cast<LONG>(m_bands.size()), nullptr, skipX, skipY, ignoredValues, ensureComplete);
}

HRESULT FunctionRasterDataset::ComputeStats(LONG level)
{
    if (!m_rasterProductPath.IsEmpty())
        return ForEachProductMember<IRasterDatasetEdit>(this, [&](IRasterDatasetEdit* member) {
            member->ComputeStats(level);
        });
    LONG skip = 1;
    if (FAILED(SkipOfLevel(level, &skip)))
        return E_INVALIDARG;
    // Without bands the call would only write the definition back and report statistics computed.
    if (m_bands.empty())
        return E_PENDING;
    return AlterStats(static_cast<LONG>(m_bands.size()), nullptr, skip, skip, Variant(), VARIANT_TRUE);
}

// ---- the cell size of an aggregating mosaic dataset ------------------------------------------

// When no catalog item serves the cell size, the mosaic function is locked at the nearer end of
// the catalog's cell-size range, so that the statistics are computed from items that exist.
HRESULT FunctionRasterDataset::LockCellsize(IPnt* cellSize)
{
    auto mosaicDataset = QueryTo<IMosaicDataset2>(Identity());
    if (!mosaicDataset)
        return S_OK;
    if (!cellSize)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IMosaicFunction3> mosaic;
        mosaicDataset->get_MosaicFunction(mosaic.Put());
        if (!mosaic)
            return E_FAIL;
        double x = 0.0, y = 0.0;
        ThrowIfFailed(cellSize->QueryCoords(&x, &y));
        ComPtr<IQueryFilter> filter;
        ThrowIfFailed(CreateObject(CLSID_SpatialFilter, &filter));
        ComPtr<ITable> catalog;
        mosaic->get_Catalog(catalog.Put());
        if (!catalog)
            return S_OK;
        BString oidField;
        ThrowIfFailed(catalog->get_OIDFieldName(&oidField));
        ThrowIfFailed(filter->put_SubFields(oidField));
        ComPtr<IPoint> point;
        ThrowIfFailed(CreateObject(CLSID_Point, &point));
        ThrowIfFailed(point->PutCoords(x, y));
        ComPtr<ICursor> items;
        ComPtr<IRow> first;
        if (FAILED(mosaic->Search(filter.Get(), point.Get(), items.Put())) || !items)
            return S_OK;
        if (items->NextRow(first.Put()) == S_OK && first)
            return S_OK;
        double smallest = 0.0, largest = 0.0;
        mosaicDataset->GetCellSizeRange(&smallest, &largest);
        if (!(smallest > 0.0 && smallest <= largest))
            return S_OK;
        const double size = std::min(x, y);
        if (size < smallest)
            mosaic->LockCellsize(smallest);
        else if (size > largest)
            mosaic->LockCellsize(largest);
        return S_OK;
    });
}

HRESULT FunctionRasterDataset::PrecalculateStats(VARIANT bandIndexes)
{
    std::vector<LONG> indexes;
    HRESULT hr = QueryIndexes(bandIndexes, c_maxBandIndexes, &indexes);
    if (FAILED(hr) || indexes.empty())
        return E_INVALIDARG;
    return AlterStats(static_cast<LONG>(indexes.size()), indexes.data(), 1, 1, Variant(), VARIANT_TRUE);
}
