// The per-pixel kernels of the mask function, templates over the pixel value type dispatched
// once per plane, and the per-band argument lists it shares with the footprint function.
//
// Per-band lists (included ranges, NoData texts) are indexed by input band; a band at or past
// the end of a list takes the entry in force for the band visited before it, and the first band
// visited starts from the list's last entry.
#pragma once

#include "interfaces/raster.h"
#include "interfaces/values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace mask_kernels {

// A (minimum, maximum) pair, both ends included. A pair whose minimum exceeds its maximum, or
// with a NaN, is no range.
struct Range {
    double minimum = 0.0;
    double maximum = -1.0;
    bool IsRange() const { return minimum <= maximum; }
};

// The entry of a per-band list in force for a band.
template <class Entry>
class InForce {
public:
    InForce(std::vector<Entry> entries, Entry none)
        : m_entries(std::move(entries)), m_current(m_entries.empty() ? std::move(none) : m_entries.back())
    {
    }
    const Entry& For(LONG band)
    {
        if (band >= 0 && static_cast<size_t>(band) < m_entries.size())
            m_current = m_entries[static_cast<size_t>(band)];
        return m_current;
    }
    size_t Count() const { return m_entries.size(); }

private:
    std::vector<Entry> m_entries;
    Entry m_current;
};

// Pairs of a flat list of doubles (an odd last element is no pair).
inline std::vector<Range> PairsOf(const std::vector<double>& values)
{
    std::vector<Range> pairs(values.size() / 2);
    for (size_t k = 0; k < pairs.size(); ++k)
        pairs[k] = Range{values[2 * k], values[2 * k + 1]};
    return pairs;
}

// The elements of a list of doubles (none for NULL); a failing element read is thrown.
inline std::vector<double> ValuesOf(IDoubleArray* array)
{
    std::vector<double> values;
    LONG count = 0;
    if (!array || FAILED(array->get_Count(&count)))
        return values;
    values.resize(static_cast<size_t>(std::max<LONG>(count, 0)));
    for (LONG i = 0; i < count; ++i) {
        const HRESULT hr = array->get_Element(i, &values[static_cast<size_t>(i)]);
        if (FAILED(hr))
            throw hr;
    }
    return values;
}

inline bool IsValid(const BYTE* mask, size_t n) { return (mask[n >> 3] & (0x80u >> (n & 7))) != 0; }
inline void SetValid(BYTE* mask, size_t n) { mask[n >> 3] |= static_cast<BYTE>(0x80u >> (n & 7)); }
inline void SetInvalid(BYTE* mask, size_t n) { mask[n >> 3] &= static_cast<BYTE>(~(0x80u >> (n & 7))); }

// A NoData value as a pixel of type Code compares: truncated toward zero, and reduced modulo
// 2^bits for the unsigned types and signed 8-bit; false when it matches no pixel of the type (a
// truncation out of the signed 16- and 32-bit ranges, NaN).
template <rstPixelType Code, class T>
bool NoDataAsPixel(double value, T* pixel)
{
    if constexpr (std::is_floating_point_v<T>) {
        *pixel = static_cast<T>(value);
        return !std::isnan(*pixel);
    } else {
        const double truncated = std::trunc(value);
        if (!(std::abs(truncated) < 9.2e18))
            return false;
        const auto whole = static_cast<std::int64_t>(truncated);
        constexpr bool modular = Code != PT_SHORT && Code != PT_LONG;
        if constexpr (modular) {
            *pixel = static_cast<T>(static_cast<std::uint64_t>(whole));
            return true;
        } else {
            if (whole < std::numeric_limits<T>::min() || whole > std::numeric_limits<T>::max())
                return false;
            *pixel = static_cast<T>(whole);
            return true;
        }
    }
}

// Clears in bandMask the bit of every pixel outside range (when it is one) or equal to one of
// noData. Every pixel is tested, whatever its validity; a NaN pixel passes.
template <class T>
void MaskBand(const T* pixels, BYTE* bandMask, Range range, const std::vector<T>& noData, size_t count)
{
    const bool ranged = range.IsRange();
    for (size_t n = 0; n < count; ++n) {
        const T v = pixels[n];
        const auto real = static_cast<double>(v);
        bool fails = ranged && (real < range.minimum || real > range.maximum);
        for (size_t k = 0; k < noData.size() && !fails; ++k)
            fails = v == noData[k];
        if (fails)
            SetInvalid(bandMask, n);
    }
}

// Sets to 0 every pixel that failed in this band (bandMask clear) and is NoData in the end
// (validity clear: the bands' verdict, or the input, made it so), eight pixels per mask byte.
template <class T>
void ZeroFailed(T* pixels, const BYTE* bandMask, const BYTE* validity, size_t count)
{
    for (size_t first = 0; first < count; first += 8) {
        const BYTE zeroed = static_cast<BYTE>(~bandMask[first >> 3] & ~validity[first >> 3]);
        if (zeroed == 0)
            continue;
        for (size_t n = first; n < std::min(first + 8, count); ++n)
            if (zeroed & (0x80u >> (n - first)))
                pixels[n] = T{};
    }
}

}  // namespace mask_kernels
