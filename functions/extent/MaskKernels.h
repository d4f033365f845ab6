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
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace mask_kernels {

// A (minimum, maximum) pair, both ends included. A pair whose minimum exceeds its maximum, or
// with a NaN, is no range.
struct Range {
    double minimum = 0.0;
    double maximum = -1.0;
    bool IsRange() const { return minimum <= maximum; }
};

// Up to N elements held in place, more on the heap: the masks of small blocks and the NoData
// values of a band cost no allocation in every read.
template <class T, size_t N>
class SmallList {
public:
    SmallList() = default;
    SmallList(size_t count, T value)
    {
        if (count > N)
            m_heap.assign(count, value);
        else
            std::fill_n(m_inline.begin(), count, value);
        m_size = count;
    }
    void push_back(T value)
    {
        if (m_size == N)
            m_heap.assign(m_inline.begin(), m_inline.end());
        if (m_size < N)
            m_inline[m_size] = value;
        else
            m_heap.push_back(value);
        ++m_size;
    }
    T* data() { return m_size > N ? m_heap.data() : m_inline.data(); }
    const T* data() const { return m_size > N ? m_heap.data() : m_inline.data(); }
    size_t size() const { return m_size; }
    T& operator[](size_t index) { return data()[index]; }

private:
    std::array<T, N> m_inline{};
    std::vector<T> m_heap;
    size_t m_size = 0;
};

// The entry of a per-band list in force for a band. Entry k (below count) is read by entryAt(k)
// when a band asks for it: a read takes no more of a list than its bands use.
template <class Entry, class EntryAt>
class InForce {
public:
    InForce(size_t count, EntryAt entryAt, Entry none)
        : m_count(count), m_entryAt(std::move(entryAt)), m_current(count ? m_entryAt(count - 1) : std::move(none))
    {
    }
    const Entry& For(LONG band)
    {
        if (band >= 0 && static_cast<size_t>(band) < m_count)
            m_current = m_entryAt(static_cast<size_t>(band));
        return m_current;
    }
    size_t Count() const { return m_count; }

private:
    size_t m_count;
    EntryAt m_entryAt;
    Entry m_current;
};

// The (minimum, maximum) pairs of a flat list of doubles (none for NULL; an odd last element is
// no pair), in force by band. A failing element read is thrown.
inline auto RangesOf(IDoubleArray* array)
{
    LONG count = 0;
    if (!array || FAILED(array->get_Count(&count)) || count < 0)
        count = 0;
    auto pairAt = [array](size_t k) {
        Range pair;
        HRESULT hr = array->get_Element(static_cast<LONG>(2 * k), &pair.minimum);
        if (SUCCEEDED(hr))
            hr = array->get_Element(static_cast<LONG>(2 * k + 1), &pair.maximum);
        if (FAILED(hr))
            throw hr;
        return pair;
    };
    return InForce<Range, decltype(pairAt)>(static_cast<size_t>(count / 2), pairAt, Range{});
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
void Mask(const T* pixels, BYTE* bandMask, Range range, std::span<const T> noData, size_t count)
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
