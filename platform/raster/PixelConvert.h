// Conversion of one pixel block into another of the same size and another pixel type.
//
// Values follow StorePixel (PixelTypes.h): integer targets clamp to their range (the sub-byte
// types to 0..1, 0..3, 0..15) and round half away from zero; float targets clamp finite values to
// +-FLT_MAX. A complex source gives its real part to a real target; a real source gives a complex
// target the value as its real part and 0 as its imaginary part. Masks are copied, except that a
// pixel whose value is NaN becomes invalid in an integer target, which cannot hold it.
#pragma once

#include "interfaces/raster.h"
#include "platform/raster/PixelTypes.h"

#include <cstring>
#include <type_traits>

// pixels pixels of the type From into the type To, by the rules above (masks aside).
template <class To, class From>
void ConvertPixels(const typename From::Value* in, typename To::Value* out, size_t pixels)
{
    if constexpr (std::is_same_v<To, From>) {
        std::memcpy(out, in, pixels * To::size);
    } else if constexpr (From::isComplex == To::isComplex) {
        const size_t values = pixels * To::components;
        for (size_t i = 0; i < values; ++i)
            out[i] = ConvertPixel<To, From>(in[i]);
    } else if constexpr (From::isComplex) {
        for (size_t i = 0; i < pixels; ++i)
            out[i] = ConvertPixel<To, From>(in[2 * i]);
    } else {
        for (size_t i = 0; i < pixels; ++i) {
            out[2 * i] = ConvertPixel<To, From>(in[i]);
            out[2 * i + 1] = 0;
        }
    }
}

// Every plane of source into the same plane of target. E_POINTER for a NULL block; E_INVALIDARG
// when the sizes or plane counts differ or a plane's storage cannot be reached. On failure no
// plane has been written.
TOVI_PLATFORM_API HRESULT Convert(IPixelBlock3* source, IPixelBlock3* target);

// Through a band map: target plane j takes source plane bandMap[j] for j < count; entries below
// 0 leave target plane j as it is. E_INVALIDARG, before any plane is written, for count beyond
// the target's planes, an entry beyond the source's planes or a size mismatch.
TOVI_PLATFORM_API HRESULT Convert(IPixelBlock3* source, const LONG* bandMap, LONG count, IPixelBlock3* target);
