// The remap function's pixel loop, written once over the input and output element types and the
// rule that maps a value: a lookup table, a map of single values, the ranges in order, or the
// range of the region a pixel lies in. The
// rule is chosen once per block; the loop walks the validity mask a byte (eight pixels) at a time,
// passing over bytes of invalid pixels whole.
#pragma once

#include "functions/tables/RemapTables.h"
#include "platform/raster/IntegerStore.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/PixelTypes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace remap_kernels {

// Keep: the pixel stays as it is (converted), whatever becomes of unmatched pixels.
enum class Outcome { Unmatched, NoData, Value, Keep };

// A matched output that is a number.
inline Outcome Output(double output, double* out)
{
    *out = output;
    return std::isnan(output) ? Outcome::NoData : Outcome::Value;
}

struct LookupRule {
    const double* outputs;
    const std::uint8_t* slots;
    double count;
    double origin;

    TOVI_KERNEL_INLINE Outcome operator()(size_t, double v, double* out) const
    {
        const double t = v - origin;
        if (!(t >= 0.0 && t < count))
            return Outcome::Unmatched;
        const auto j = static_cast<size_t>(t);
        return slots[j] == RemapTables::Matched ? Output(outputs[j], out) : Outcome::Unmatched;
    }
};

// Runs of equal values, common in classified rasters, take the last value found without a
// lookup.
struct ValueMapRule {
    const RemapTables* tables;
    bool cached = false;
    double cachedKey = 0.0;
    double cachedOutput = 0.0;

    TOVI_KERNEL_INLINE Outcome operator()(size_t, double v, double* out)
    {
        if (!(cached && v == cachedKey)) {
            double found = 0.0;
            if (!tables->LookupValue(v, &found))
                return Outcome::Unmatched;
            cached = true;
            cachedKey = v;
            cachedOutput = found;
        }
        return Output(cachedOutput, out);
    }
};

struct RangeRule {
    const RemapRange* ranges;
    size_t count;
    double eps;

    TOVI_KERNEL_INLINE Outcome operator()(size_t, double v, double* out) const
    {
        for (size_t i = 0; i < count; ++i)
            if (ranges[i].Matches(v, eps))
                return Output(ranges[i].output, out);
        return Outcome::Unmatched;
    }
};

// Pixel i of region r (1 to 255; 0: none) is remapped by range r - 1 alone; every other pixel stays.
struct RegionRule {
    const std::uint8_t* regions;
    const RemapRange* ranges;
    size_t count;
    double eps;

    TOVI_KERNEL_INLINE Outcome operator()(size_t i, double v, double* out) const
    {
        const size_t r = regions[i];
        if (r == 0 || r > count || !ranges[r - 1].Matches(v, eps))
            return Outcome::Keep;
        return Output(ranges[r - 1].output, out);
    }
};

// Every pixel stored as a matched output: a block remapped as 64-bit floats goes into the
// requested type as a pass straight into it would have left it (fractions cut toward zero).
struct StoreRule {
    TOVI_KERNEL_INLINE Outcome operator()(size_t, double v, double* out) const
    {
        *out = v;
        return Outcome::Value;
    }
};

// Maps the valid pixels of in into out (the same array when the types agree). A matched output is
// stored truncated toward zero in an integer element (no clamping: its low-order bits) and as it
// is in a floating one; NoData clears the pixel's bit; an unmatched pixel keeps its value,
// converted, or becomes NoData. outMask receives inMask with those bits cleared. Into another
// array, every pixel that takes no output, invalid or NoData too, takes its input value converted,
// as a conversion of the whole block would give it, rather than whatever out held before.
template <class InTag, class OutTag, class Rule>
TOVI_KERNEL_TARGETS void Remap(const typename InTag::Value* in, const BYTE* inMask, typename OutTag::Value* out,
                                    BYTE* outMask, size_t count, bool keepUnmatched, Rule rule)
{
    using Out = typename OutTag::Value;
    constexpr bool converts = InTag::code != OutTag::code;
    const auto keep = [&](size_t i) TOVI_KERNEL_LAMBDA {
        if constexpr (converts)
            out[i] = ConvertPixel<OutTag, InTag>(in[i]);
    };
    const auto apply = [&](size_t i, BYTE bit, BYTE& valid) TOVI_KERNEL_LAMBDA {
        double output = 0.0;
        Outcome outcome = rule(i, static_cast<double>(in[i]), &output);
        if (outcome == Outcome::Unmatched)
            outcome = keepUnmatched ? Outcome::Keep : Outcome::NoData;
        if (outcome == Outcome::Value) {
            out[i] = integer_store::StoreTruncated<Out>(output);
            return;
        }
        if (outcome == Outcome::NoData)
            valid &= static_cast<BYTE>(~bit);
        keep(i);
    };
    const size_t bytes = (count + 7) / 8;
    for (size_t b = 0; b < bytes; ++b) {
        BYTE valid = inMask[b];
        const size_t first = b * 8, n = count - first < 8 ? count - first : 8;
        if (valid == 0xFF && n == 8) {
            for (size_t k = 0; k < 8; ++k)
                apply(first + k, static_cast<BYTE>(0x80 >> k), valid);
        } else if (valid != 0 || converts) {
            for (size_t k = 0; k < n; ++k) {
                const auto bit = static_cast<BYTE>(0x80 >> k);
                if (valid & bit)
                    apply(first + k, bit, valid);
                else
                    keep(first + k);
            }
        }
        outMask[b] = valid;
    }
}

}  // namespace remap_kernels
