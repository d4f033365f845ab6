/*
 * Settles the NoData of a raster about to be copied, and carries band statistics and histograms
 * from one dataset to another. FixNoData tests the value of each band against the raster's single
 * pixel type and writes the set back when one had to be replaced. The two copying functions pair
 * bands by index up to the smaller band count and put the values through CopyBandStatistics. They
 * differ in strictness: CopyStatsHistogram stops at the first failure, while
 * CopyEstimatedStatsHistograms passes over target bands that do not take the values.
 */
#include "platform/raster/RasterCopySupport.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/ComPtr.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Whether a pixel of type can hold value exactly (NaN counts as held: it stands for no NoData on
// an integer band).
bool Holds(rstPixelType type, double value)
{
    if (std::isnan(value))
        return true;
    // The result of VisitPixelType is not looked at, so a type for which it runs no visitor counts
    // as holding the value and the NoData stays.
    bool holds = true;
    VisitPixelType(type, [&](auto tag) {
        using Tag = decltype(tag);
        // For an integer type spanning 0 to 255, the value 255 passes, 256 fails the range, and
        // 12.5 fails because trunc gives 12. Other types skip the whole-number test.
        holds = value >= Tag::lowest && value <= Tag::highest && (!Tag::isInteger || std::trunc(value) == value);
        return S_OK;
    });
    return holds;
}

// The NoData of each of count bands as a number (NaN for a band without one).
std::vector<double> NoDataOfBands(const VARIANT& noData, LONG count)
{
    std::vector<double> values;
    for (LONG band = 0; band < count; ++band) {
        Variant element;
        Variant number;
        const HRESULT hr = GetNoDataElement(noData, band, &element);
        // A lookup that gives anything but S_OK, or an element without a numeric form, becomes
        // NaN. The list therefore keeps count entries and its index stays the band index.
        const bool known = hr == S_OK && SUCCEEDED(VariantChangeType(&number, &element, 0, VT_R8));
        values.push_back(known ? number.dblVal : std::nan(""));
    }
    return values;
}

// Gives 0 for an object without a band collection or with a failing count. The copying loops then
// do nothing, and FixNoData raises the 0 to 1.
LONG BandCountOf(IUnknown* bands)
{
    LONG count = 0;
    auto collection = QueryTo<IRasterBandCollection>(bands);
    return collection && SUCCEEDED(collection->get_Count(&count)) ? count : 0;
}

// Puts band's statistics and histogram (when it has them) onto target; S_FALSE when it has none.
HRESULT CopyBandStatistics(IRasterBand* band, IRasterBandEdit* target)
{
    VARIANT_BOOL has = VARIANT_FALSE;
    ComPtr<IRasterStatistics> statistics;
    HRESULT hr = band->HasStatistics(&has);
    if (FAILED(hr) || has != VARIANT_TRUE)
        return FAILED(hr) ? hr : S_FALSE;
    // A successful call that hands back no object counts as a band without statistics.
    if (FAILED(hr = band->get_Statistics(statistics.Put())) || !statistics)
        return FAILED(hr) ? hr : S_FALSE;
    ComPtr<IRasterHistogram> histogram;
    // The histogram is optional, so this result is not checked: with a null pointer the target
    // gets the statistics alone.
    band->get_Histogram(histogram.Put());
    if (FAILED(hr = target->AlterStatistics(statistics.Get())))
        return hr;
    return histogram ? target->AlterHistogram(histogram.Get()) : S_OK;
}

// Whether band has statistics computed from a sample of its cells.
bool HasEstimatedStatistics(IRasterBand* band)
{
    VARIANT_BOOL has = VARIANT_FALSE;
    ComPtr<IRasterStatistics> statistics;
    if (FAILED(band->HasStatistics(&has)) || has != VARIANT_TRUE ||
        FAILED(band->get_Statistics(statistics.Put())) || !statistics)
        return false;
    // Starting at 1 makes a getter that fails without writing count as no sampling in that
    // direction.
    LONG skipX = 1, skipY = 1;
    statistics->get_SkipFactorX(&skipX);
    statistics->get_SkipFactorY(&skipY);
    return skipX > 1 || skipY > 1;
}

// A failing query counts as no statistics, so the target band is still offered the estimate.
bool HasStatistics(IRasterBand* band)
{
    VARIANT_BOOL has = VARIANT_FALSE;
    return SUCCEEDED(band->HasStatistics(&has)) && has == VARIANT_TRUE;
}

}  // namespace

HRESULT FixNoData(IRaster* raster, VARIANT noData)
{
    if (!raster)
        return E_POINTER;
    auto props = QueryTo<IRasterProps>(raster);
    if (!props)
        return E_NOINTERFACE;
    return GuardedCall([&] {
        const bool given = noData.vt != VT_EMPTY;
        if (given)
            ThrowIfFailed(props->put_NoDataValue(noData));
        rstPixelType type = PT_UNKNOWN;
        Variant current;
        ThrowIfFailed(props->get_PixelType(&type));
        // Read back after the put, so the test runs on what the raster now reports, not on the
        // argument.
        ThrowIfFailed(props->get_NoDataValue(&current));
        if (current.vt == VT_EMPTY)
            return given ? S_OK : S_FALSE;
        Variant fallback;
        ThrowIfFailed(GetNoDataValue(type, &fallback));
        ThrowIfFailed(VariantChangeType(&fallback, &fallback, 0, VT_R8));
        // At least one entry, because values.front() is read below and a raster without a band
        // count still needs its value tested.
        std::vector<double> values = NoDataOfBands(current, std::max<LONG>(1, BandCountOf(raster)));
        bool changed = false;
        for (double& value : values)
            if (!Holds(type, value)) {
                value = fallback.dblVal;
                changed = true;
            }
        if (!changed)
            return given ? S_OK : S_FALSE;
        // Numbers only: nothing in them to clear.
        std::vector<VARIANT> elements(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            VariantInit(&elements[i]);
            elements[i].vt = VT_R8;
            elements[i].dblVal = values[i];
        }
        // NaN does not equal itself, so a pair of NaNs is tested apart. Values 255, 255, 255
        // shrink to one element; 255, 0, 255 keep three.
        const bool same = std::all_of(values.begin(), values.end(), [&](double v) {
            return v == values.front() || (std::isnan(v) && std::isnan(values.front()));
        });
        Variant fixed;
        ThrowIfFailed(MakeNoData(elements.data(), same ? 1 : static_cast<LONG>(elements.size()), VT_R8, &fixed));
        ThrowIfFailed(props->put_NoDataValue(fixed));
        return S_OK;
    });
}

HRESULT CopyStatsHistogram(IRasterDataset* from, IRasterDataset* to)
{
    if (!from || !to)
        return E_POINTER;
    return GuardedCall([&] {
        auto sources = QueryTo<IRasterBandCollection>(from);
        auto targets = QueryTo<IRasterBandCollection>(to);
        if (!sources || !targets)
            return E_NOINTERFACE;
        // A source of 4 bands and a target of 3 take part with bands 0 to 2.
        const LONG count = std::min(BandCountOf(from), BandCountOf(to));
        HRESULT result = S_FALSE;
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IRasterBand> source, target;
            ThrowIfFailed(sources->Item(i, source.Put()));
            ThrowIfFailed(targets->Item(i, target.Put()));
            auto edit = QueryTo<IRasterBandEdit>(target.Get());
            if (!edit)
                return E_NOINTERFACE;
            const HRESULT hr = CopyBandStatistics(source.Get(), edit.Get());
            // Bands before this one keep what they were given: nothing is undone.
            if (FAILED(hr))
                return hr;
            if (hr == S_OK)
                result = S_OK;
        }
        return result;
    });
}

HRESULT CopyEstimatedStatsHistograms(IRasterDataset* from, IRasterDataset* to)
{
    if (!from)
        return E_POINTER;
    auto sources = QueryTo<IRasterBandCollection>(from);
    auto targets = QueryTo<IRasterBandCollection>(to);
    if (!sources || !targets)
        return S_OK;
    return GuardedCall([&] {
        const LONG count = std::min(BandCountOf(from), BandCountOf(to));
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IRasterBand> source, target;
            ThrowIfFailed(sources->Item(i, source.Put()));
            // The target band is fetched after the source has proved to hold an estimate.
            // Statistics already on the target win, so an estimate does not replace exact ones.
            if (!HasEstimatedStatistics(source.Get()) || FAILED(targets->Item(i, target.Put())) || !target ||
                HasStatistics(target.Get()))
                continue;
            // The result is dropped on purpose of the contract: a band that refuses the values
            // does not stop the others.
            if (auto edit = QueryTo<IRasterBandEdit>(target.Get()))
                CopyBandStatistics(source.Get(), edit.Get());
        }
        return S_OK;
    });
}
