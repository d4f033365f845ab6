/*
 * Computes statistics and a histogram per band of a raster, or per plane of one pixel block, and
 * reads numbers and band indexes out of VARIANTs. RasterCalcStatsHistogram runs the pixels through
 * one StatsAccumulator per band twice, moments first and bins second, then writes the outcome into
 * the StatsHistogram objects the caller has placed in the results array. Both ways of computing
 * share AddBlock, which passes over masked and NaN pixels. IgnoreFilter works on the same mask
 * bits: applied to a block beforehand, it clears those of the listed values, so AddBlock leaves
 * them out.
 */
#include "platform/raster/RasterCalcStatsHistogram.h"

#include "interfaces/stretch.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/PersistValue.h"
#include "platform/raster/NumericArrayVariant.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterDataset.h"
#include "platform/raster/RasterHistogram.h"
#include "platform/raster/RasterStatistics.h"
#include "platform/raster/StatsAccumulator.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <cmath>

namespace {

// Rows read at once: strips of about this many cells.
constexpr LONG c_stripCells = 1 << 20;

// Stream form: the statistics and the histogram as object records (the NULL mark for none), then
// the complete flag as int16.
class StatsHistogram final : public PlatformObject<StatsHistogram, IStatsHistogram3, PersistValue<StatsHistogram>> {
public:
    const CLSID& ClassId() const { return CLSID_StatsHistogram; }

    HRESULT get_Statistics(IRasterStatistics** statistics) override { return GetOutObject(m_statistics, statistics); }
    HRESULT putref_Statistics(IRasterStatistics* statistics) override
    {
        m_statistics = ComPtr<IRasterStatistics>(statistics);
        return S_OK;
    }
    HRESULT get_Histogram(IRasterHistogram** histogram) override { return GetOutObject(m_histogram, histogram); }
    HRESULT putref_Histogram(IRasterHistogram* histogram) override
    {
        m_histogram = ComPtr<IRasterHistogram>(histogram);
        return S_OK;
    }
    HRESULT get_IsComplete(VARIANT_BOOL* complete) override { return GetOut(m_complete, complete); }
    HRESULT put_IsComplete(VARIANT_BOOL complete) override
    {
        // Any nonzero input is stored as VARIANT_TRUE (-1), so a caller passing 1 reads back -1
        // and comparisons with VARIANT_TRUE hold.
        m_complete = complete ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    // The order of these three writes is the stream format, and LoadData has to read in the same
    // order.
    void SaveData(IStream* stream, BOOL clearDirty)
    {
        persist::WriteObject(stream, m_statistics.Get(), clearDirty);
        persist::WriteObject(stream, m_histogram.Get(), clearDirty);
        persist::Write(stream, m_complete);
    }
    // All three parts are read into locals before a member is assigned, so a read that throws
    // halfway leaves the object as it was.
    void LoadData(IStream* stream)
    {
        auto statistics = persist::ReadObject<IRasterStatistics>(stream);
        auto histogram = persist::ReadObject<IRasterHistogram>(stream);
        const auto complete = persist::Read<VARIANT_BOOL>(stream);
        m_statistics = std::move(statistics);
        m_histogram = std::move(histogram);
        m_complete = complete ? VARIANT_TRUE : VARIANT_FALSE;
    }

private:
    ComPtr<IRasterStatistics> m_statistics;
    ComPtr<IRasterHistogram> m_histogram;
    VARIANT_BOOL m_complete = VARIANT_FALSE;
};

// fn(plane, values, mask, cells) for every plane of block, its values typed by the plane's pixel
// type (mask NULL for a plane without one).
template <class Fn>
HRESULT ForEachPlane(IPixelBlock* block, IPixelBlockImpl* impl, Fn&& fn)
{
    LONG planes = 0, width = 0, height = 0;
    ThrowIfFailed(block->get_Planes(&planes));
    ThrowIfFailed(block->get_Width(&width));
    ThrowIfFailed(block->get_Height(&height));
    for (LONG plane = 0; plane < planes; ++plane) {
        rstPixelType type = PT_UNKNOWN;
        void* pixels = nullptr;
        BYTE* mask = nullptr;
        ThrowIfFailed(block->get_PixelType(plane, &type));
        ThrowIfFailed(impl->QueryPlane(plane, &pixels, &mask));
        // Turns the run-time pixel type into a compile-time one, so that fn is instantiated per
        // type and its loop reads the pixels without a switch for each. A complex type is not
        // visited: its E_NOTIMPL is thrown here and ends the walk.
        ThrowIfFailed(VisitRealPixelType(type, [&](auto tag) {
            using Value = typename decltype(tag)::Value;
            fn(plane, static_cast<const Value*>(pixels), mask, width * height);
            return S_OK;
        }));
    }
    return S_OK;
}

class RasterCalcStatsHistogram final
    : public PlatformObject<RasterCalcStatsHistogram, IRasterCalcStatsHistogram2, IRasterCalcStatsHistogram3> {
public:
    HRESULT Compute(IRaster* raster, IArray* results) override
    {
        if (!raster || !results)
            return E_POINTER;
        auto collection = QueryTo<IRasterBandCollection>(raster);
        auto props = QueryTo<IRasterProps>(raster);
        if (!collection || !props)
            return E_INVALIDARG;
        return GuardedCall([&] {
            LONG bandCount = 0, resultCount = 0, width = 0, height = 0;
            ThrowIfFailed(collection->get_Count(&bandCount));
            ThrowIfFailed(results->get_Count(&resultCount));
            // The caller supplies the result objects, at least one per band. Elements beyond the
            // band count are left alone.
            if (bandCount < 1 || resultCount < bandCount)
                return E_INVALIDARG;
            ThrowIfFailed(props->get_Width(&width));
            ThrowIfFailed(props->get_Height(&height));
            std::vector<StatsAccumulator> bands(bandCount);
            // The raster is read twice in full rather than held in memory. The first pass has to
            // finish before the second starts, as the accumulators take all moments before the
            // first bin.
            ThrowIfFailed(ForEachValidValue(raster, width, height, bands,
                                            [](StatsAccumulator& band, double v) { band.AddMoment(v); }));
            ThrowIfFailed(ForEachValidValue(raster, width, height, bands,
                                            [](StatsAccumulator& band, double v) { band.AddToBin(v); }));
            // Results are written after both passes, so a failed read leaves them untouched. If
            // Store fails for one band, the bands before it have already been written.
            for (LONG band = 0; band < bandCount; ++band)
                ThrowIfFailed(Store(bands[band], results, band));
            return S_OK;
        });
    }

    HRESULT ComputeFromPixelBlock(IPixelBlock* block, IArray* results) override
    {
        if (!block || !results)
            return E_POINTER;
        auto impl = QueryTo<IPixelBlockImpl>(block);
        if (!impl)
            return E_INVALIDARG;
        return GuardedCall([&] {
            LONG planes = 0, resultCount = 0;
            ThrowIfFailed(block->get_Planes(&planes));
            ThrowIfFailed(results->get_Count(&resultCount));
            if (planes < 1 || resultCount < planes)
                return E_INVALIDARG;
            // As in Compute, but with planes in the place of bands, and with both passes going
            // over the pixels already in the block.
            std::vector<StatsAccumulator> bands(planes);
            ThrowIfFailed(AddBlock(block, impl.Get(), bands, [](StatsAccumulator& band, double v) { band.AddMoment(v); }));
            ThrowIfFailed(AddBlock(block, impl.Get(), bands, [](StatsAccumulator& band, double v) { band.AddToBin(v); }));
            for (LONG plane = 0; plane < planes; ++plane)
                ThrowIfFailed(Store(bands[plane], results, plane));
            return S_OK;
        });
    }

private:
    // add(accumulator of the plane, value) for every valid, non-NaN pixel of block.
    template <class Add>
    static HRESULT AddBlock(IPixelBlock* block, IPixelBlockImpl* impl, std::vector<StatsAccumulator>& bands, Add add)
    {
        auto visit = [&](LONG plane, const auto* values, const BYTE* mask, LONG cells) {
            if (plane >= static_cast<LONG>(bands.size()))
                throw E_UNEXPECTED;  // a block of more planes than the raster has bands
            // Accumulators are matched to planes by index and keep adding up from call to call,
            // which is how the strips of a raster become one result per band.
            StatsAccumulator& band = bands[plane];
            for (LONG n = 0; n < cells; ++n) {
                const double value = static_cast<double>(values[n]);
                // The mask holds one bit per pixel, highest bit first, and a set bit means valid.
                // Pixel 10 is in byte 10 >> 3 = 1 under 0x80 >> 2 = 0x20. Without a mask all
                // pixels count as valid. NaN is left out even where the mask calls it valid, since
                // one NaN would spoil any sum it entered.
                if ((!mask || (mask[n >> 3] & (0x80 >> (n & 7)))) && !std::isnan(value))
                    add(band, value);
            }
        };
        return ForEachPlane(block, impl, visit);
    }

    // add(accumulator of the band, value) for every valid, non-NaN pixel of the raster's frame,
    // read in strips.
    template <class Add>
    static HRESULT ForEachValidValue(IRaster* raster, LONG width, LONG height, std::vector<StatsAccumulator>& bands,
                                     Add add)
    {
        // A raster 4096 cells wide is read 1048576 / 4096 = 256 rows at a time. The inner maximum
        // avoids a division by zero, and the outer one keeps at least one row per strip for
        // rasters wider than c_stripCells, without which the loop would not advance.
        const LONG rows = std::max<LONG>(1, c_stripCells / std::max<LONG>(1, width));
        for (LONG row = 0; row < height; row += rows) {
            ComPtr<IPnt> size, topLeft;
            ComPtr<IPixelBlock> block;
            // The last strip is cut to the rows that remain: with 1000 rows in strips of 256, the
            // fourth starts at row 768 and has 232.
            ThrowIfFailed(MakePnt(width, std::min(rows, height - row), size.Put()));
            ThrowIfFailed(MakePnt(0, row, topLeft.Put()));
            ThrowIfFailed(raster->CreatePixelBlock(size.Get(), block.Put()));
            ThrowIfFailed(raster->Read(topLeft.Get(), block.Get()));
            auto impl = QueryTo<IPixelBlockImpl>(block.Get());
            if (!impl)
                return E_NOINTERFACE;
            ThrowIfFailed(AddBlock(block.Get(), impl.Get(), bands, add));
        }
        return S_OK;
    }

    static HRESULT Store(const StatsAccumulator& band, IArray* results, LONG index)
    {
        ComPtr<IUnknown> element;
        ThrowIfFailed(results->get_Element(index, element.Put()));
        auto result = element.As<IStatsHistogram3>();
        if (!result)
            return E_INVALIDARG;
        // Complete is set even for a band without a valid value, because its pixels have all been
        // looked at. In that case the statistics and histogram of the result are not set.
        result->put_IsComplete(VARIANT_TRUE);
        if (band.Count() == 0)
            return S_OK;
        ComPtr<IRasterStatistics> statistics;
        ComPtr<IRasterHistogram> histogram;
        ThrowIfFailed(band.Make(statistics.Put(), histogram.Put()));
        result->putref_Statistics(statistics.Get());
        return result->putref_Histogram(histogram.Get());
    }
};

// Holds the values to leave out as doubles and compares pixels with them exactly, after widening
// the pixel to double.
class IgnoreFilter final : public PlatformObject<IgnoreFilter, IPixelFilter> {
public:
    explicit IgnoreFilter(std::vector<double> values) : m_values(std::move(values)) {}

    HRESULT Filter(IPnt*, IPixelBlock* block) override
    {
        auto impl = QueryTo<IPixelBlockImpl>(block);
        if (!impl)
            return E_INVALIDARG;
        return GuardedCall([&] {
            return ForEachPlane(block, impl.Get(), [&](LONG, const auto* values, BYTE* mask, LONG cells) {
                // Invalid pixels can be marked only in a mask, so a plane that has none is passed
                // over unchanged.
                if (!mask)
                    return;
                // Bits are cleared and not set, so pixels that were already invalid stay so, and
                // several filters can run on one block one after another.
                for (LONG n = 0; n < cells; ++n)
                    if (std::find(m_values.begin(), m_values.end(), static_cast<double>(values[n])) != m_values.end())
                        mask[n >> 3] &= static_cast<BYTE>(~(0x80 >> (n & 7)));
            });
        });
    }

private:
    std::vector<double> m_values;
};

}  // namespace

// The output is emptied first and filled as elements convert, so after a failure it may hold the
// numbers before the bad element. Use it only on success.
HRESULT NumbersOf(const VARIANT& value, std::vector<double>* numbers)
{
    numbers->clear();
    auto add = [&](VARIANT& element) {
        // These types are refused before the conversion because VariantChangeType would accept
        // some of them: VT_EMPTY becomes 0, and a text such as "12" becomes 12.
        if (element.vt == VT_BSTR || element.vt == VT_EMPTY || element.vt == VT_DISPATCH || element.vt == VT_UNKNOWN)
            return E_INVALIDARG;
        HRESULT hr = VariantChangeType(&element, &element, 0, VT_R8);
        if (FAILED(hr))
            return E_INVALIDARG;
        numbers->push_back(element.dblVal);
        return S_OK;
    };
    if (!(value.vt & VT_ARRAY)) {
        VARIANT copy;
        VariantInit(&copy);
        // The conversion in add works in place, so it is given a copy and the caller's value keeps
        // its type.
        HRESULT hr = VariantCopy(&copy, const_cast<VARIANT*>(&value));
        if (SUCCEEDED(hr))
            hr = add(copy);
        VariantClear(&copy);
        return hr;
    }
    // An array may be passed directly or by reference. The reference itself may be NULL, which is
    // refused below like a missing array.
    const SAFEARRAY* array = value.vt & VT_BYREF ? (value.pparray ? *value.pparray : nullptr) : value.parray;
    if (!array || array->cDims != 1)
        return E_INVALIDARG;
    for (LONG i = 0; i < static_cast<LONG>(array->rgsabound[0].cElements); ++i) {
        VARIANT element;
        VariantInit(&element);
        HRESULT hr = GetSafeArrayElement(value, i, &element);
        if (SUCCEEDED(hr))
            hr = add(element);
        // The element is cleared before the result is tested, so it is released on the failing
        // path too.
        VariantClear(&element);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

TOVI_PLATFORM_CLASS(CLSID_StatsHistogram, StatsHistogram)
TOVI_PLATFORM_CLASS(CLSID_RasterCalcStatsHistogram, RasterCalcStatsHistogram)

HRESULT CreateIgnoreFilter(const VARIANT& ignoredValues, IPixelFilter** filter)
{
    if (!filter)
        return E_POINTER;
    *filter = nullptr;
    // This test has to come before NumbersOf, which reports VT_EMPTY as E_INVALIDARG, whereas here
    // it means that there is nothing to filter.
    if (ignoredValues.vt == VT_EMPTY)
        return S_FALSE;
    return GuardedCall([&] {
        std::vector<double> values;
        ThrowIfFailed(NumbersOf(ignoredValues, &values));
        if (values.empty())
            return S_FALSE;
        return IgnoreFilter::CreateInstance(IID_IPixelFilter, reinterpret_cast<void**>(filter), std::move(values));
    });
}

// The whole value is converted before the count is applied, so an element that is no number fails
// the call even beyond maxCount. Fractions are cut off towards zero: 2.9 gives index 2. NaN,
// infinities and numbers such as 3e9 give -1. Callers still have to check the indexes against the
// band count.
HRESULT QueryIndexes(const VARIANT& value, LONG maxCount, std::vector<LONG>* indexes)
{
    if (!indexes)
        return E_POINTER;
    indexes->clear();
    return GuardedCall([&] {
        std::vector<double> numbers;
        ThrowIfFailed(NumbersOf(value, &numbers));
        for (double number : numbers) {
            if (static_cast<LONG>(indexes->size()) >= maxCount)
                break;
            // Indexes beyond any band count stay out of range without overflowing the conversion.
            indexes->push_back(std::isfinite(number) && std::abs(number) < 2e9 ? static_cast<LONG>(number) : -1);
        }
        return S_OK;
    });
}
