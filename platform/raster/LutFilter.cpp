/*
 * Replaces each pixel of a block by an entry of an integer table, and separately computes a
 * sigmoid curve as an array of such entries. The table must be sized first, then filled one input
 * at a time; Filter answers E_PENDING until no entry is missing. Pixel types with few enough
 * values are served from per-type tables built on first use and dropped whenever an entry changes,
 * while other types compute the entry pixel by pixel.
 */
#include "platform/raster/LutFilter.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/ValueTable.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <cmath>

namespace {

// Bounds both the size put_Size accepts and the number of values ComputeSigmoidLUT produces:
// 16777216 entries.
constexpr long long c_largestTable = 1 << 24;

}  // namespace

HRESULT LutFilter::put_Size(LONG count)
{
    if (count < 1 || count > c_largestTable)
        return E_INVALIDARG;
    return GuardedCall([&] {
        m_entries.assign(static_cast<size_t>(count), 0);
        m_set.assign(static_cast<size_t>(count), false);
        m_unset = static_cast<size_t>(count);
        // The next SetEntry chooses the first input value afresh, so resizing discards the old
        // origin along with the entries.
        m_started = false;
        m_tables.clear();
        return S_OK;
    });
}

HRESULT LutFilter::SetEntry(LONG input, LONG output)
{
    if (m_entries.empty())
        return E_INVALIDARG;
    // The first input set becomes index 0, so it must be the lowest: after a first input of 10 in
    // a table of 5, only 10 to 14 are accepted.
    if (!m_started) {
        m_firstInput = input;
        m_started = true;
    }
    // Widened before subtracting, since the difference of two LONGs may not fit a LONG.
    const long long index = static_cast<long long>(input) - m_firstInput;
    if (index < 0 || index >= static_cast<long long>(m_entries.size()))
        return E_INVALIDARG;
    const auto at = static_cast<size_t>(index);
    m_entries[at] = output;
    // Setting the same input again overwrites its entry but must not lower the count twice, or
    // Filter would run with entries still missing.
    if (!m_set[at]) {
        m_set[at] = true;
        --m_unset;
    }
    m_tables.clear();
    return S_OK;
}

double LutFilter::EntryOf(double value) const
{
    const double position = std::round(value) - static_cast<double>(m_firstInput);
    const double last = static_cast<double>(m_entries.size() - 1);
    // NaN stays at the first entry rather than reaching a conversion it would make undefined.
    const double index = position > 0.0 ? std::min(position, last) : 0.0;
    return m_entries[static_cast<size_t>(index)];
}

const std::vector<std::byte>& LutFilter::TableOf(rstPixelType type)
{
    // An empty table means not built yet; the reference stays valid because map elements do not
    // move when others are added.
    std::vector<std::byte>& table = m_tables[type];
    if (table.empty())
        VisitRealPixelType(type, [&](auto tag) {
            using Tag = decltype(tag);
            if constexpr (value_table::c_tabulated<Tag>)
                table = value_table::Tabulate<Tag>([&](double v) { return EntryOf(v); });
            return S_OK;
        });
    return table;
}

HRESULT LutFilter::Filter(IPnt*, IPixelBlock* block)
{
    if (m_entries.empty() || m_unset != 0)
        return QueryTo<IPixelBlock3>(block) ? E_PENDING : E_INVALIDARG;
    return value_table::ForEachRealPlane(block, [&](LONG, const PlaneView& view, auto tag) {
        using Tag = decltype(tag);
        using Value = typename Tag::Value;
        if constexpr (value_table::c_tabulated<Tag>) {
            value_table::LookUp<Tag>(TableOf(view.type), view.pixels, view.PixelCount());
        } else {
            Value* values = static_cast<Value*>(view.pixels);
            for (size_t n = 0, count = view.PixelCount(); n < count; ++n)
                values[n] = StorePixel<Tag>(EntryOf(static_cast<double>(values[n])));
        }
    });
}

TOVI_PLATFORM_CLASS(CLSID_LutFilter, LutFilter)

HRESULT ComputeSigmoidLUT(rstPixelType outputType, LONG strength, LONG low, LONG high, LONG flags,
                          ILongArray** table)
{
    if (!table)
        return E_POINTER;
    *table = nullptr;
    double typeLow = 0.0, typeHigh = 0.0;
    // The count is taken in 64 bits, so a range such as the whole of LONG is refused rather than
    // overflowing.
    if (flags != 0 || high < low || static_cast<long long>(high) - low + 1 > c_largestTable ||
        FAILED(QueryMinMax(outputType, &typeLow, &typeHigh)))
        return E_INVALIDARG;
    return GuardedCall([&] {
        auto values = CreateObject<ILongArray>(CLSID_LongArray);
        const double gain = 4.0 + 2.0 * std::max<LONG>(strength, 0);
        auto logistic = [gain](double u) { return 1.0 / (1.0 + std::exp(-gain * (u - 0.5))); };
        const double bottom = logistic(0.0), top = logistic(1.0);
        const double span = static_cast<double>(high) - low;
        // LONG's range bounds the stored entries whatever the output type's range.
        const double lowest = std::max(typeLow, -2147483648.0), highest = std::min(typeHigh, 2147483647.0);
        // A 64-bit counter lets the loop end even when high is the largest LONG.
        for (long long v = low; v <= high; ++v) {
            const double u = span > 0.0 ? (static_cast<double>(v) - low) / span : 0.0;
            // With low 0, high 100 and strength 0, the gain is 4 and v = 25 gives (0.2689 -
            // 0.1192) / 0.7616 * 100, about 19.7, stored as 20. When low equals high, span is 0
            // and the single entry is low.
            const double y = low + span * (logistic(u) - bottom) / (top - bottom);
            ThrowIfFailed(values->Add(static_cast<LONG>(std::clamp(std::round(y), lowest, highest))));
        }
        *table = values.Detach();
        return S_OK;
    });
}
