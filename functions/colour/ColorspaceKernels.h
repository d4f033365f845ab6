// The pixel kernels of the colour-space conversion between red, green, blue and hue, saturation,
// value. The HSV form has a scale of its own: hue 0 .. 240, 40 per sextant of the colour circle
// (red 0 and 240, yellow 40, green 80, cyan 120, blue 160, magenta 200), saturation and value
// 0 .. 255. Unsigned 8-bit RGB is taken as 0 .. 255 and every other input type as 12-bit
// intensities 0 .. 4095 whose value is scaled down to 0 .. 255; the way back does not scale.
//
// Input and output are each one of unsigned 8-bit, 16-bit and 32-bit integers and 32- and 64-bit
// floats (any other type is E_NOTIMPL with nothing written). Integer results are stored as x + 0.5
// truncated through the output's intermediate integer (integer_store, no clamping), float results
// as they are. Only pixels set in the mask are written.
#pragma once

#include "interfaces/raster.h"
#include "model/ValidPixels.h"
#include "platform/raster/IntegerStore.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/PixelTypes.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace colorspace {

// Three planes in, three planes out, count pixels valid where mask is set.
struct Block {
    const void* in[3] = {};
    void* out[3] = {};
    const BYTE* mask = nullptr;
    LONG count = 0;
};

namespace detail {

template <class TOut>
inline TOut Store(double x)
{
    if constexpr (std::is_floating_point_v<TOut>)
        return static_cast<TOut>(x);
    else
        return integer_store::StoreTruncated<TOut>(x + 0.5);
}

// Integer channels are differenced exactly as signed numbers, float channels as they are. Signed
// 32-bit channels are widened too: differenced in 32 bits, channels far apart (2e9 and -2e9)
// would overflow, undefined, into a garbage hue and saturation.
template <class TIn>
using Channel = std::conditional_t<std::is_floating_point_v<TIn>, double, long long>;

template <class TOut, class TIn>
TOVI_KERNEL_TARGETS void RGBToHSV2(const Block& block, double rgbScale)
{
    using C = Channel<TIn>;
    const TIn* red = static_cast<const TIn*>(block.in[0]);
    const TIn* green = static_cast<const TIn*>(block.in[1]);
    const TIn* blue = static_cast<const TIn*>(block.in[2]);
    TOut* hue = static_cast<TOut*>(block.out[0]);
    TOut* saturation = static_cast<TOut*>(block.out[1]);
    TOut* value = static_cast<TOut*>(block.out[2]);
    const double valueFactor = 255.0 / rgbScale;
    valid_pixels::ForValid(block.mask, block.count, [&](LONG n) TOVI_KERNEL_LAMBDA {
        const C r = static_cast<C>(red[n]), g = static_cast<C>(green[n]), b = static_cast<C>(blue[n]);
        const C max = std::max(r, std::max(g, b)), min = std::min(r, std::min(g, b));
        double h = 0.0, s = 0.0;
        if (min < max) {
            const double delta = static_cast<double>(max - min);
            double k = 1.0;
            C e = r - g;
            if (r == min) {
                k = 3.0;
                e = g - b;
            } else if (g == min) {
                k = 5.0;
                e = b - r;
            }
            h = (k - static_cast<double>(e) / delta) * 40.0;
            s = delta * 255.0 / static_cast<double>(max);
        }
        hue[n] = Store<TOut>(h);
        saturation[n] = Store<TOut>(s);
        value[n] = Store<TOut>(static_cast<double>(max) * valueFactor);
    });
}

// The highest valid pixel whose saturation is not zero and whose hue lies outside 0 .. 280 (a
// sextant other than 0 .. 6, or not a number); -1 when there is none.
template <class TIn>
LONG LastOutOfRange(const Block& block)
{
    const TIn* hue = static_cast<const TIn*>(block.in[0]);
    const TIn* saturation = static_cast<const TIn*>(block.in[1]);
    for (LONG n = block.count - 1; n >= 0; --n) {
        const double h = static_cast<double>(hue[n]) * 0.025;
        if ((block.mask[n >> 3] & (0x80 >> (n & 7))) && saturation[n] != 0 && !(h >= 0.0 && h < 7.0))
            return n;
    }
    return -1;
}

template <class TOut, class TIn>
struct HsvPixel {
    const TIn* hue;
    const TIn* saturation;
    const TIn* value;
    TOut* red;
    TOut* green;
    TOut* blue;

    TOVI_KERNEL_INLINE void operator()(LONG n) const
    {
        const double v = static_cast<double>(value[n]);
        if (saturation[n] == 0) {
            red[n] = green[n] = blue[n] = Store<TOut>(v);
            return;
        }
        const double h = static_cast<double>(hue[n]) * 0.025;
        const int i = static_cast<int>(std::floor(h));
        const double g = static_cast<double>(saturation[n]) * 0.00392156862745098;
        const double f = (i & 1) ? h - i : i + 1 - h;
        const double p = v * (1.0 - g), x = v * (1.0 - g * f);
        double r = v, gr = x, b = p;  // sextants 0 and 6
        switch (i) {
        case 1: r = x, gr = v, b = p; break;
        case 2: r = p, gr = v, b = x; break;
        case 3: r = p, gr = x, b = v; break;
        case 4: r = x, gr = p, b = v; break;
        case 5: r = v, gr = p, b = x; break;
        default: break;
        }
        red[n] = Store<TOut>(r);
        green[n] = Store<TOut>(gr);
        blue[n] = Store<TOut>(b);
    }
};

// Converts the valid pixels above last (all of them for -1): the pixels are taken from the last
// to the first, so that a pixel out of range at last stops the conversion there.
template <class TOut, class TIn>
TOVI_KERNEL_TARGETS void HSVToRGB2(const Block& block, LONG last)
{
    const HsvPixel<TOut, TIn> pixel{static_cast<const TIn*>(block.in[0]), static_cast<const TIn*>(block.in[1]),
                                    static_cast<const TIn*>(block.in[2]),  static_cast<TOut*>(block.out[0]),
                                    static_cast<TOut*>(block.out[1]),      static_cast<TOut*>(block.out[2])};
    if (last < 0) {
        valid_pixels::ForValid(block.mask, block.count, [&](LONG n) TOVI_KERNEL_LAMBDA { pixel(n); });
        return;
    }
    for (LONG n = block.count - 1; n > last; --n)
        if (block.mask[n >> 3] & (0x80 >> (n & 7)))
            pixel(n);
}

constexpr bool IsColourType(rstPixelType type) { return type == PT_UCHAR || (type >= PT_USHORT && type <= PT_DOUBLE); }

template <class Kernel>
HRESULT Visit(rstPixelType outputType, rstPixelType inputType, Kernel&& kernel)
{
    if (!IsColourType(outputType) || !IsColourType(inputType))
        return E_NOTIMPL;
    return VisitRealPixelType(outputType, [&](auto out) {
        return VisitRealPixelType(inputType, [&](auto in) {
            return kernel(typename decltype(out)::Value{}, typename decltype(in)::Value{});
        });
    });
}

}  // namespace detail

// RGB in block.in to HSV in block.out.
HRESULT RGBToHSV(const Block& block, rstPixelType outputType, rstPixelType inputType);

// HSV in block.in to RGB in block.out. E_FAIL when a valid pixel of non-zero saturation has a hue
// below 0 or from 280 on (or not a number): the pixels after the last such one are converted,
// the others not written.
HRESULT HSVToRGB(const Block& block, rstPixelType outputType, rstPixelType inputType);

}  // namespace colorspace
