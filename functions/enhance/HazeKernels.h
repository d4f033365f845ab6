// The pixel kernels of the haze-removal function, over the element type T of a work block: tile
// and sliding dark-object subtraction, dark blocks (the least value of any band in the window
// around each pixel, exact or through a coarser pyramid level) and the dark channel prior.
//
// A work block is a set of bands of one size sharing one validity: band 0's mask (pixel n at bit
// 0x80 >> (n % 8) of byte n / 8, set = valid). Every running minimum is replaced only by a value
// strictly less, so a NaN met first stays and a NaN met later never wins. Integer differences keep
// the type's low-order bits (no clamping), as the dark-object methods define them.
#pragma once

#include "platform/win/com.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace haze {

inline bool IsValid(const BYTE* mask, size_t n) { return (mask[n >> 3] & (0x80u >> (n & 7))) != 0; }
inline void SetValid(BYTE* mask, size_t n) { mask[n >> 3] |= static_cast<BYTE>(0x80u >> (n & 7)); }
inline size_t MaskBytes(LONG width, LONG height) { return (static_cast<size_t>(width) * height + 7) / 8; }

template <class T>
struct WorkPlanes {
    LONG width = 0;
    LONG height = 0;
    std::vector<T*> bands;
    BYTE* mask = nullptr;  // band 0's: the validity of every band

    size_t Count() const { return static_cast<size_t>(width) * height; }
};

// One band of its own with its mask, zero and invalid until written.
template <class T>
struct OwnedPlane {
    std::vector<T> values;
    std::vector<BYTE> mask;

    OwnedPlane(LONG width, LONG height) : values(static_cast<size_t>(width) * height), mask(MaskBytes(width, height)) {}
};

// a - b with the low-order bits of T kept for integers, rounded to T for floats.
template <class T>
T Difference(T a, T b)
{
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(a - b);
    else
        return static_cast<T>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// Method 0: the least valid value of all bands in each whole tile of side s is subtracted from
// (or, for a one-band output, written into) every valid pixel of the tile; a tile whose least
// value is 0 (or that holds no valid pixel) is left alone. Cells beyond the last whole tile are
// never changed. s must be at least 1.
template <class T>
void SubtractDarkPixel(WorkPlanes<T>& block, LONG s, bool singleBand)
{
    const LONG tilesX = block.width / s, tilesY = block.height / s;
    for (LONG ty = 0; ty < tilesY; ++ty)
        for (LONG tx = 0; tx < tilesX; ++tx) {
            T dark = 0;
            bool seen = false;
            auto forTile = [&](auto&& visit) {
                for (LONG y = ty * s; y < ty * s + s; ++y)
                    for (LONG x = tx * s; x < tx * s + s; ++x) {
                        const size_t n = static_cast<size_t>(y) * block.width + x;
                        if (IsValid(block.mask, n))
                            visit(n);
                    }
            };
            for (T* band : block.bands)
                forTile([&](size_t n) {
                    if (!seen || band[n] < dark)
                        dark = band[n];
                    seen = true;
                });
            if (dark == 0)
                continue;
            for (T* band : block.bands)
                forTile([&](size_t n) { band[n] = singleBand ? dark : Difference(band[n], dark); });
        }
}

// The OpenCV depth of T; -1 for the types erode does not take.
template <class T>
constexpr int ErodeDepth()
{
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return CV_8U;
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return CV_16U;
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return CV_16S;
    else if constexpr (std::is_same_v<T, float>)
        return CV_32F;
    else if constexpr (std::is_same_v<T, double>)
        return CV_64F;
    else
        return -1;
}

// The window minima on OpenCV's erode, invalid cells as the highest value (which no window with a
// valid centre can take from it): the same minima as the scan below wherever no NaN is valid,
// whose order of meeting that scan defines. False, nothing written, when erode cannot serve.
template <class T>
bool ErodeDarkBlock(const T* source, const BYTE* sourceMask, LONG width, LONG height, LONG r, T* dest)
{
    if constexpr (ErodeDepth<T>() < 0) {
        return false;
    } else {
        const size_t count = static_cast<size_t>(width) * height;
        constexpr T highest = std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity()
                                                                    : std::numeric_limits<T>::max();
        cv::Mat cells(height, width, ErodeDepth<T>());
        T* values = cells.ptr<T>();
        for (size_t n = 0; n < count; ++n) {
            const bool valid = IsValid(sourceMask, n);
            if (valid && source[n] != source[n])
                return false;
            values[n] = valid ? source[n] : highest;
        }
        cv::Mat minima;
        cv::erode(cells, minima, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1)));
        for (LONG y = r; y < height - r; ++y)
            for (LONG x = r; x < width - r; ++x) {
                const size_t n = static_cast<size_t>(y) * width + x;
                if (IsValid(sourceMask, n))
                    dest[n] = minima.at<T>(y, x);
            }
        return true;
    }
}

// The exact window minimum of radius r of one band, at the valid pixels at least r from every
// edge; dest's mask becomes the source's. Nothing else of dest is written.
template <class T>
void ConvolveDarkBlock(const T* source, const BYTE* sourceMask, LONG width, LONG height, LONG r, T* dest,
                       BYTE* destMask)
{
    std::copy(sourceMask, sourceMask + MaskBytes(width, height), destMask);
    if (r < height - r && r < width - r && ErodeDarkBlock(source, sourceMask, width, height, r, dest))
        return;
    std::vector<double> columnMinimum(width);
    std::vector<unsigned char> columnSeen(width);
    for (LONG y = r; y < height - r; ++y) {
        std::fill(columnSeen.begin(), columnSeen.end(), 0);
        for (LONG k = y - r; k <= y + r; ++k)
            for (LONG c = 0; c < width; ++c) {
                const size_t n = static_cast<size_t>(k) * width + c;
                if (!IsValid(sourceMask, n))
                    continue;
                const double v = static_cast<double>(source[n]);
                if (!columnSeen[c] || columnMinimum[c] > v)
                    columnMinimum[c] = v;
                columnSeen[c] = 1;
            }
        for (LONG x = r; x < width - r; ++x) {
            if (!IsValid(sourceMask, static_cast<size_t>(y) * width + x))
                continue;
            double least = 0.0;
            bool any = false;
            for (LONG c = x - r; c <= x + r; ++c)
                if (columnSeen[c] && (!any || least > columnMinimum[c])) {
                    least = columnMinimum[c];
                    any = true;
                }
            if (any)
                dest[static_cast<size_t>(y) * width + x] = static_cast<T>(least);
        }
    }
}

// The dark block of a work block: the least value of any band at each pixel, then its window
// minimum of radius r, exact (levelLimit below 1, r below 2 or a side of 64 pixels or fewer) or
// on a pyramid level 2^n coarser (n up to levelLimit halvings), whose tiles take the least value of
// their pixels and hand the window minimum of radius r / 2^n back to all of them. The dark
// block's mask becomes the source's; its values are written at the valid pixels of the region
// at least r from every edge (the pyramid also writes the invalid pixels of tiles it fills).
template <class T>
void ComputeDarkBlock(const WorkPlanes<T>& source, LONG r, LONG levelLimit, T* dark, BYTE* darkMask)
{
    const LONG width = source.width, height = source.height;
    OwnedPlane<T> least(width, height);
    for (const T* band : source.bands)
        for (size_t n = 0; n < source.Count(); ++n) {
            if (!IsValid(source.mask, n))
                continue;
            if (!IsValid(least.mask.data(), n) || band[n] < least.values[n]) {
                least.values[n] = band[n];
                SetValid(least.mask.data(), n);
            }
        }
    const BYTE* validity = source.mask;
    if (levelLimit < 1 || r < 2 || height < 65 || width < 65) {
        ConvolveDarkBlock(least.values.data(), validity, width, height, r, dark, darkMask);
        return;
    }
    LONG halvings = 1;
    while (halvings != levelLimit && (r >> halvings) > 1 && (height >> halvings) > 64 && (width >> halvings) > 64)
        ++halvings;
    const LONG f = 1 << halvings, q = r / f;
    const LONG shrunkWidth = (width + f - 1) / f, shrunkHeight = (height + f - 1) / f;
    OwnedPlane<T> shrunk(shrunkWidth, shrunkHeight), shrunkDark(shrunkWidth, shrunkHeight);
    auto forTile = [&](LONG tx, LONG ty, auto&& visit) {
        for (LONG y = ty * f; y < std::min(ty * f + f, height); ++y)
            for (LONG x = tx * f; x < std::min(tx * f + f, width); ++x)
                visit(static_cast<size_t>(y) * width + x);
    };
    for (LONG ty = 0; ty < shrunkHeight; ++ty)
        for (LONG tx = 0; tx < shrunkWidth; ++tx) {
            const size_t t = static_cast<size_t>(ty) * shrunkWidth + tx;
            forTile(tx, ty, [&](size_t n) {
                if (IsValid(least.mask.data(), n) &&
                    (!IsValid(shrunk.mask.data(), t) || least.values[n] < shrunk.values[t])) {
                    shrunk.values[t] = least.values[n];
                    SetValid(shrunk.mask.data(), t);
                }
            });
        }
    ConvolveDarkBlock(shrunk.values.data(), shrunk.mask.data(), shrunkWidth, shrunkHeight, q,
                      shrunkDark.values.data(), shrunkDark.mask.data());
    std::copy(validity, validity + MaskBytes(width, height), darkMask);
    for (LONG ty = 0; ty < shrunkHeight; ++ty)
        for (LONG tx = 0; tx < shrunkWidth; ++tx) {
            const size_t t = static_cast<size_t>(ty) * shrunkWidth + tx;
            if (IsValid(shrunkDark.mask.data(), t))
                forTile(tx, ty, [&](size_t n) { dark[n] = shrunkDark.values[t]; });
        }
}

// Subtracts the dark block from (or, for a one-band output, writes it into) every band at the
// pixels valid in both masks.
template <class T>
void SubtractDarkBlock(WorkPlanes<T>& image, const T* dark, const BYTE* darkMask, bool singleBand)
{
    for (T* band : image.bands)
        for (size_t n = 0; n < image.Count(); ++n)
            if (IsValid(image.mask, n) && IsValid(darkMask, n))
                band[n] = singleBand ? dark[n] : Difference(band[n], dark[n]);
}

// Method 1: each pixel less the least value of any band in the window of radius r around it (a
// pyramid window of factor 2 on blocks larger than 64 pixels both ways when r >= 2).
template <class T>
void SubtractDarkPixelSlide(WorkPlanes<T>& block, LONG r, bool singleBand)
{
    OwnedPlane<T> dark(block.width, block.height);
    ComputeDarkBlock(block, r, 1, dark.values.data(), dark.mask.data());
    SubtractDarkBlock(block, dark.values.data(), dark.mask.data(), singleBand);
}

// The constants of the dark channel prior.
struct DarkChannelConstants {
    double candidateFraction = 0.001;
    double strength = 0.95;
    double minimumTransmission = 0.1;
};

// Of count valid dark values, how many are candidates for the atmospheric light.
inline size_t CandidateCount(size_t count, double fraction)
{
    const auto share = static_cast<size_t>(fraction * static_cast<double>(count));
    return share > 99 ? share : std::min<size_t>(count, 100);
}

// The brightness weights of red, green and blue.
inline constexpr double c_brightnessWeights[3] = {0.08, 0.9, 0.02};

// v truncated toward zero into T, clamped to T's range (NaN gives 0).
template <class T>
T StoreTruncated(double v)
{
    if (v != v)
        return 0;
    v = std::trunc(v);
    constexpr double low = static_cast<double>(std::numeric_limits<T>::lowest());
    constexpr double high = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<T>(v < low ? low : (v > high ? high : v));
}

// A candidate pixel of the dark channel prior: its dark value and its index in the block. The
// value is 64-bit so that one comparison orders the dark values of every integer type alike:
// unsigned 32-bit values above 2^31 would sort as negative in a 32-bit field.
struct SortPixel {
    std::int64_t value;
    std::int64_t index;
};

// Higher dark values first; of equal values the earlier pixel.
inline bool qsort_comp(const SortPixel& a, const SortPixel& b)
{
    return a.value != b.value ? a.value > b.value : a.index < b.index;
}

// Method 2 on a three-band integer work block (red, green, blue), in place: S_OK when dehazed;
// S_FALSE, nothing changed, when the highest dark value is 0; E_FAIL when there is no valid pixel,
// no candidate brighter than 0 or an atmospheric light of 0 in some band.
template <class T>
HRESULT DarkChannelPrior(WorkPlanes<T>& block, LONG r, const DarkChannelConstants& constants)
{
    static_assert(std::is_integral_v<T>);
    if (block.bands.size() != 3)
        return E_INVALIDARG;
    OwnedPlane<T> dark(block.width, block.height);
    ComputeDarkBlock(block, r, 0, dark.values.data(), dark.mask.data());

    std::vector<SortPixel> candidates;
    for (size_t n = 0; n < block.Count(); ++n)
        if (IsValid(dark.mask.data(), n))
            candidates.push_back({static_cast<std::int64_t>(dark.values[n]), static_cast<std::int64_t>(n)});
    if (candidates.empty())
        return E_FAIL;
    // Only the first N records count: of equal dark values the earlier pixel comes first.
    const size_t count = CandidateCount(candidates.size(), constants.candidateFraction);
    std::partial_sort(candidates.begin(), candidates.begin() + count, candidates.end(), qsort_comp);
    if (candidates.front().value == 0)
        return S_FALSE;

    // The light: of the candidates valid in the block, the first of the highest brightness above 0.
    double best = 0.0;
    const SortPixel* light = nullptr;
    for (size_t i = 0; i < count; ++i) {
        const auto p = static_cast<size_t>(candidates[i].index);
        if (!IsValid(block.mask, p))
            continue;
        double brightness = 0.0;
        for (size_t b = 0; b < 3; ++b)
            brightness = static_cast<double>(block.bands[b][p]) * c_brightnessWeights[b] + brightness;
        if (brightness > best) {
            best = brightness;
            light = &candidates[i];
        }
    }
    if (!light)
        return E_FAIL;
    double atmosphere[3];
    for (size_t b = 0; b < 3; ++b) {
        atmosphere[b] = static_cast<double>(block.bands[b][light->index]);
        if (atmosphere[b] == 0.0)
            return E_FAIL;
    }

    // The transmission: 1 - strength x the dark channel of the block divided by the light.
    std::vector<std::vector<double>> normalised(3, std::vector<double>(block.Count()));
    WorkPlanes<double> normalisedPlanes{block.width, block.height, {}, block.mask};
    for (size_t b = 0; b < 3; ++b) {
        const double factor = 1.0 / atmosphere[b];
        for (size_t n = 0; n < block.Count(); ++n)
            if (IsValid(block.mask, n))
                normalised[b][n] = static_cast<double>(block.bands[b][n]) * factor;
        normalisedPlanes.bands.push_back(normalised[b].data());
    }
    OwnedPlane<double> transmission(block.width, block.height);
    ComputeDarkBlock(normalisedPlanes, r, 0, transmission.values.data(), transmission.mask.data());
    normalised.clear();
    for (size_t n = 0; n < block.Count(); ++n)
        if (IsValid(transmission.mask.data(), n))
            transmission.values[n] = 1.0 - constants.strength * transmission.values[n];

    for (size_t b = 0; b < 3; ++b)
        for (size_t n = 0; n < block.Count(); ++n) {
            if (!IsValid(block.mask, n) || !IsValid(transmission.mask.data(), n))
                continue;
            const double t = transmission.values[n] > constants.minimumTransmission ? transmission.values[n]
                                                                                     : constants.minimumTransmission;
            const double radiance = (static_cast<double>(block.bands[b][n]) - atmosphere[b]) / t + atmosphere[b];
            block.bands[b][n] = StoreTruncated<T>(radiance);
        }
    return S_OK;
}

}  // namespace haze
