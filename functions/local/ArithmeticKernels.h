// The pixel kernels of the arithmetic function: one band of one block, out = first (op) second,
// for every pair of output and working element types. The element types and the operation are
// resolved once per band; the pixel loops hold only the operation, the clamp to the output
// range and, where it applies, the rounding.
//
// Validity: a pixel whose mask bit is clear is skipped and its output element left alone. A
// zero divisor (divide, remainder), a power without a numeric result and a NaN bound for an
// integer output clear the pixel's bit instead of storing anything; no kernel ever sets a bit.
//
// Arithmetic: plus, minus and times of 8- and 16-bit inputs run in integers, of 32-bit integers
// and floats in double, so a sum never wraps; 32-bit floats into a 32-bit float output run in
// float, which gives the same bits. Operations 1 to 5 clamp to the range of the function's output
// type; integer outputs round half up (floor(v + 0.5)) where the value can be fractional. The
// remainder truncates both operands to 32-bit integers and stores the result unclamped, an
// integer output keeping its low-order bits.
#pragma once

#include "interfaces/local.h"
#include "model/ValidPixels.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/PixelTypes.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace arithmetic {

// One band of one block: count pixels of out, first and second, and the output band's packed
// validity mask (pixel n at bit 0x80 >> (n % 8) of byte n / 8), on entry the AND of both inputs'.
struct Band {
    LONG operation = toviRasterArithmeticPlus;
    // The pixel type of out: selects the output element type.
    rstPixelType outputType = PT_UNKNOWN;
    // The function's own output pixel type, whose range bounds every result of plus to power,
    // whatever block the caller reads into.
    rstPixelType rangeType = PT_UNKNOWN;
    // The pixel type of first and second.
    rstPixelType workingType = PT_UNKNOWN;
    void* out = nullptr;
    const void* first = nullptr;
    const void* second = nullptr;
    BYTE* mask = nullptr;
    LONG count = 0;
};

namespace detail {

template <class T>
constexpr bool IsNarrowInteger = std::is_integral_v<T> && sizeof(T) <= 2;

// The type plus, minus and times run in: integers for 8- and 16-bit operands (exact; the product
// of two unsigned 16-bit values needs 64 bits), double else.
template <LONG Op, class TIn>
using SumType =
    std::conditional_t<IsNarrowInteger<TIn>,
                       std::conditional_t<std::is_same_v<TIn, std::uint16_t> && Op == toviRasterArithmeticTimes,
                                          std::int64_t, std::int32_t>,
                       double>;

// Float operands into a float output: a double sum, difference or product of two floats rounded
// to float equals the float one (double holds more than twice float's precision, so rounding twice
// rounds as once; an overflow reaches the clamp as infinity instead of a value beyond the high
// bound), so these run in float, twice the lanes of double.
template <LONG Op, class TOut, class TIn>
using SumIn = std::conditional_t<std::is_same_v<TIn, float> && std::is_same_v<TOut, float>, float, SumType<Op, TIn>>;

template <LONG Op, class V, class TIn>
inline V Combine(TIn a, TIn b)
{
    const V x = static_cast<V>(a), y = static_cast<V>(b);
    if constexpr (Op == toviRasterArithmeticPlus)
        return x + y;
    else if constexpr (Op == toviRasterArithmeticMinus)
        return x - y;
    else
        return x * y;
}

// The clamp lets a NaN through (it fails both tests); the rounding raises halves. V is double or,
// for exact integer sums into an integer output, the integer type of the sum.
template <class TOut, bool Round, class V>
inline TOut Store(V v, V low, V high)
{
    v = low > v ? low : v;
    v = v > high ? high : v;
    if constexpr (Round)
        v = std::floor(v + 0.5);
    return static_cast<TOut>(v);
}

// The output range [low, high] in the type V the values are clamped in.
template <class V>
inline void RangeIn(double low, double high, V* lowIn, V* highIn)
{
    if constexpr (std::is_integral_v<V>) {
        *lowIn = static_cast<V>(std::max(low, static_cast<double>(std::numeric_limits<V>::min())));
        *highIn = static_cast<V>(std::min(high, static_cast<double>(std::numeric_limits<V>::max())));
    } else {
        // A float V only ever holds the float output's own range, which float holds exactly.
        *lowIn = static_cast<V>(low);
        *highIn = static_cast<V>(high);
    }
}

using valid_pixels::ForValid;
using valid_pixels::Invalidate;

// A 32-bit integer operand of the remainder: floats truncated toward zero, 32-bit unsigned values
// read as signed. False for a float that no 32-bit integer holds (NaN included).
template <class TIn>
inline bool ToInt32(TIn value, std::int32_t* out)
{
    if constexpr (std::is_floating_point_v<TIn>) {
        if (!(value > -2147483649.0 && value < 2147483648.0))
            return false;
        *out = static_cast<std::int32_t>(value);
    } else {
        *out = static_cast<std::int32_t>(value);
    }
    return true;
}

// The bounds of an exact integer sum of two TIn values.
template <LONG Op, class TIn>
constexpr double SumBound(bool highest)
{
    constexpr double lo = static_cast<double>(std::numeric_limits<TIn>::lowest());
    constexpr double hi = static_cast<double>(std::numeric_limits<TIn>::max());
    if constexpr (Op == toviRasterArithmeticPlus)
        return highest ? hi + hi : lo + lo;
    else if constexpr (Op == toviRasterArithmeticMinus)
        return highest ? hi - lo : lo - hi;
    else
        return highest ? std::max(lo * lo, hi * hi) : std::min(lo * hi, 0.0);
}

// Plus, minus, times. Only a float result bound for an integer output can be NaN; that pixel
// becomes invalid, so the all-valid runs take the plain loop everywhere else. Exact integer sums
// are clamped as integers, and not at all when the output holds every sum the inputs can give.
template <LONG Op, class TOut, class TIn>
TOVI_KERNEL_TARGETS void Sum(const Band& band, double low, double high)
{
    constexpr bool rounds = std::is_integral_v<TOut> && std::is_floating_point_v<TIn>;
    using W = SumIn<Op, TOut, TIn>;
    using V = std::conditional_t<std::is_integral_v<TOut> || std::is_same_v<W, float>, W, double>;
    V lowIn{}, highIn{};
    RangeIn(low, high, &lowIn, &highIn);
    TOut* __restrict out = static_cast<TOut*>(band.out);
    const TIn* __restrict a = static_cast<const TIn*>(band.first);
    const TIn* __restrict b = static_cast<const TIn*>(band.second);
    if constexpr (IsNarrowInteger<TIn>) {
        if (low <= SumBound<Op, TIn>(false) && SumBound<Op, TIn>(true) <= high) {
            auto store = [&](LONG n) TOVI_KERNEL_LAMBDA { out[n] = static_cast<TOut>(Combine<Op, W>(a[n], b[n])); };
            ForValid(band.mask, band.count, store);
            return;
        }
    }
    auto each = [&](LONG n) TOVI_KERNEL_LAMBDA {
        const V v = static_cast<V>(Combine<Op, W>(a[n], b[n]));
        if (rounds && v != v)  // a NaN: see Quotient
            Invalidate(band.mask, n);
        else
            out[n] = Store<TOut, rounds>(v, lowIn, highIn);
    };
    ForValid(band.mask, band.count, each);
}

// Divide and power: computed in double, rounded into integer outputs.
template <LONG Op, class TOut, class TIn>
TOVI_KERNEL_TARGETS void Quotient(const Band& band, double low, double high)
{
    constexpr bool rounds = std::is_integral_v<TOut>;
    TOut* out = static_cast<TOut*>(band.out);
    const TIn* a = static_cast<const TIn*>(band.first);
    const TIn* b = static_cast<const TIn*>(band.second);
    auto each = [&](LONG n) TOVI_KERNEL_LAMBDA {
        const double x = static_cast<double>(a[n]), y = static_cast<double>(b[n]);
        double v;
        if constexpr (Op == toviRasterArithmeticDivide) {
            if (y == 0.0)
                return Invalidate(band.mask, n);
            v = x / y;
        } else {
            v = std::pow(x, y);
        }
        // A NaN (a power without a number, or a NaN operand) has no place in an integer output: kept
        // valid, the pixel would show a number the computation never gave (the same in Sum).
        if (v != v && (Op == toviRasterArithmeticPower || rounds))
            return Invalidate(band.mask, n);
        out[n] = Store<TOut, rounds>(v, low, high);
    };
    ForValid(band.mask, band.count, each);
}

template <class TOut, class TIn>
TOVI_KERNEL_TARGETS void Remainder(const Band& band)
{
    TOut* out = static_cast<TOut*>(band.out);
    const TIn* a = static_cast<const TIn*>(band.first);
    const TIn* b = static_cast<const TIn*>(band.second);
    auto each = [&](LONG n) TOVI_KERNEL_LAMBDA {
        std::int32_t x = 0, y = 0;
        // A zero divisor, an operand beyond 32 bits and the one quotient that overflows (the
        // lowest value by -1) have no remainder.
        if (!ToInt32(a[n], &x) || !ToInt32(b[n], &y) || y == 0 || (y == -1 && x == INT32_MIN))
            return Invalidate(band.mask, n);
        out[n] = static_cast<TOut>(x % y);
    };
    ForValid(band.mask, band.count, each);
}

using ::ElementType;

}  // namespace detail

// One band with output element TOut and working element TIn (Compute2). E_NOTIMPL for an
// operation outside 1 to 6, before anything is touched.
template <class TOut, class TIn>
HRESULT Compute2(const Band& band)
{
    double low = 0, high = 0, outLow = 0, outHigh = 0;
    if (FAILED(QueryMinMax(band.rangeType, &low, &high)) || FAILED(QueryMinMax(band.outputType, &outLow, &outHigh)))
        return E_NOTIMPL;
    // A block narrower than the function's type still receives only values its elements hold: a
    // value beyond an integer element's range has no defined conversion.
    low = std::max(low, outLow);
    high = std::min(high, outHigh);
    switch (band.operation) {
    case toviRasterArithmeticPlus: detail::Sum<toviRasterArithmeticPlus, TOut, TIn>(band, low, high); return S_OK;
    case toviRasterArithmeticMinus: detail::Sum<toviRasterArithmeticMinus, TOut, TIn>(band, low, high); return S_OK;
    case toviRasterArithmeticTimes: detail::Sum<toviRasterArithmeticTimes, TOut, TIn>(band, low, high); return S_OK;
    case toviRasterArithmeticDivide:
        detail::Quotient<toviRasterArithmeticDivide, TOut, TIn>(band, low, high);
        return S_OK;
    case toviRasterArithmeticPower:
        detail::Quotient<toviRasterArithmeticPower, TOut, TIn>(band, low, high);
        return S_OK;
    case toviRasterArithmeticRemainder: detail::Remainder<TOut, TIn>(band); return S_OK;
    default: return E_NOTIMPL;
    }
}

// One band with output element TOut: picks the working element from the working pixel type
// (Compute). E_NOTIMPL for a working type outside 0 to 10, nothing written.
template <class TOut>
HRESULT Compute(const Band& band)
{
    return VisitRealPixelType(detail::ElementType(band.workingType), [&](auto in) -> HRESULT {
        if constexpr (decltype(in)::code < PT_UCHAR)
            return E_NOTIMPL;  // never reached: ElementType folds the sub-byte codes
        else
            return Compute2<TOut, typename decltype(in)::Value>(band);
    });
}

// One band, dispatched on the output pixel type: E_NOTIMPL for an output or working type outside
// 0 to 10, a range type that is no pixel type or an operation outside 1 to 6, with nothing written.
HRESULT ComputeBand(const Band& band);

}  // namespace arithmetic
