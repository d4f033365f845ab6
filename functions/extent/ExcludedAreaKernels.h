// The kernels of the excluded-area function, templates over the pixel value type: the colour
// test over red, green and blue planes, and the range test of one plane. Each writes a keep mask
// (BitMask layout, set = kept) that starts with every pixel excluded.
#pragma once

#include "functions/extent/MaskKernels.h"

#include <cstdint>
#include <type_traits>

namespace excluded_area {

// The colour thresholds, the excess ones already lowered by half the value range (h).
struct ColourBounds {
    double red, green, blue, cyan, magenta, yellow;  // each excess must not exceed its bound
    double black, white;                             // the brightness must lie between them
};

// Keeps the pixels whose six colour excesses are within their bounds and whose brightness lies
// between black and white. Integer half-sums truncate toward zero in 64 bits (no overflow);
// floating ones are computed as they are, and a NaN fails its test.
template <class T>
void Exclude(const T* red, const T* green, const T* blue, const ColourBounds& bounds, BYTE* keep, size_t count)
{
    using Wide = std::conditional_t<std::is_integral_v<T>, std::int64_t, T>;
    for (size_t n = 0; n < count; ++n) {
        const Wide r = red[n], g = green[n], b = blue[n];
        const auto excess = [](Wide x, Wide y, Wide z) { return static_cast<double>(x - (y + z) / 2); };
        const auto deficit = [](Wide x, Wide y, Wide z) { return static_cast<double>((y + z) / 2 - x); };
        const double brightness = static_cast<double>(r + g + b) / 3.0;
        const bool kept = excess(r, g, b) <= bounds.red && excess(g, r, b) <= bounds.green &&
                          excess(b, r, g) <= bounds.blue && deficit(r, g, b) <= bounds.cyan &&
                          deficit(g, r, b) <= bounds.magenta && deficit(b, r, g) <= bounds.yellow &&
                          brightness >= bounds.black && brightness <= bounds.white;
        if (kept)
            mask_kernels::SetValid(keep, n);
    }
}

// Keeps the pixels with low <= value <= high.
template <class T>
void Exclude(const T* values, double low, double high, BYTE* keep, size_t count)
{
    for (size_t n = 0; n < count; ++n) {
        const auto v = static_cast<double>(values[n]);
        if (low <= v && v <= high)
            mask_kernels::SetValid(keep, n);
    }
}

}  // namespace excluded_area
