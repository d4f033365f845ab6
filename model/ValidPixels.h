// The walk over the valid pixels of a packed validity mask (pixel n at bit 0x80 >> (n % 8) of
// byte n / 8) that the pixel kernels share: runs of all-valid bytes go to the kernel at once, so
// that its loop over them is contiguous and vectorises; all-invalid bytes are skipped whole.
#pragma once

#include "platform/raster/KernelTargets.h"
#include "platform/win/com.h"

#include <cstdint>
#include <cstring>

namespace valid_pixels {

// Calls f(n) for every valid pixel n. Runs of all-valid mask bytes are handed to run(begin, end)
// at once, so that the caller's loop over them is contiguous and vectorises; all-invalid bytes
// are skipped whole.
template <class Run, class Each>
TOVI_KERNEL_INLINE void ForValid(const BYTE* mask, LONG count, Run&& run, Each&& each)
{
    const LONG fullBytes = count / 8;
    LONG byte = 0;
    while (byte < fullBytes) {
        const BYTE bits = mask[byte];
        if (bits == 0xFF) {
            LONG end = byte + 1;
            // Whole words of set bits first: masks of valid data are mostly all set.
            std::uint64_t word = 0;
            while (end + 8 <= fullBytes && (std::memcpy(&word, mask + end, 8), word == ~std::uint64_t{0}))
                end += 8;
            while (end < fullBytes && mask[end] == 0xFF)
                ++end;
            run(byte * 8, end * 8);
            byte = end;
            continue;
        }
        for (LONG bit = 0; bits && bit < 8; ++bit)
            if (bits & (0x80 >> bit))
                each(byte * 8 + bit);
        ++byte;
    }
    for (LONG n = fullBytes * 8; n < count; ++n)
        if (mask[n >> 3] & (0x80 >> (n & 7)))
            each(n);
}

// The same with each(n) over the all-valid runs too, in a plain loop the compiler vectorises
// where each(n) allows it.
template <class Each>
TOVI_KERNEL_INLINE void ForValid(const BYTE* mask, LONG count, Each&& each)
{
    ForValid(
        mask, count,
        [&](LONG begin, LONG end) {
            for (LONG n = begin; n < end; ++n)
                each(n);
        },
        each);
}

inline void Invalidate(BYTE* mask, LONG n) { mask[n >> 3] &= static_cast<BYTE>(~(0x80 >> (n & 7))); }

}  // namespace valid_pixels
