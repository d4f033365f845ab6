// The explicit float-to-integer stores of the kernels that do not clamp: a value goes through a
// signed intermediate integer and the output keeps that integer's low-order bits, so that -1
// stored in unsigned 8-bit is 255 and 300 is 44. A value the intermediate cannot hold, and NaN,
// gives the intermediate's lowest value (the result of the processor's own conversion), never the
// undefined behaviour of a plain cast.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace integer_store {

namespace detail {

template <class Int, class Real>
inline Int TruncateOrLowest(Real v)
{
    static_assert(std::is_integral_v<Int> && std::is_signed_v<Int>);
    constexpr Real low = static_cast<Real>(std::numeric_limits<Int>::min());
    // 2^(bits - 1): the first value beyond the range, exact in double and long double
    // for every width.
    constexpr Real beyond = -low;
    return v > low - 1 && v < beyond ? static_cast<Int>(v) : std::numeric_limits<Int>::min();
}

}  // namespace detail

// v truncated toward zero into Int; NaN and values beyond Int's range give Int's lowest value.
template <class Int>
inline Int TruncateOrLowest(double v)
{
    return detail::TruncateOrLowest<Int>(v);
}

// The intermediate integer of each integer output: 16 bits for the 8-bit types, twice the width for
// unsigned 16-bit and 32-bit, the type's own width for signed 16-bit and 32-bit.
template <class TOut>
using Intermediate = std::conditional_t<
    sizeof(TOut) == 1, std::int16_t,
    std::conditional_t<std::is_same_v<TOut, std::uint16_t>, std::int32_t,
                       std::conditional_t<std::is_same_v<TOut, std::uint32_t>, std::int64_t,
                                          std::make_signed_t<TOut>>>>;

namespace detail {

template <class TOut, class Real>
inline TOut StoreTruncated(Real v)
{
    if constexpr (std::is_floating_point_v<TOut>)
        return static_cast<TOut>(v);
    else
        return static_cast<TOut>(TruncateOrLowest<Intermediate<TOut>>(v));
}

}  // namespace detail

// v truncated through TOut's intermediate into TOut (its low-order bits); float outputs take v as
// it is (rounded to float).
template <class TOut>
inline TOut StoreTruncated(double v)
{
    return detail::StoreTruncated<TOut>(v);
}

// The same for a value formed in extended precision: beyond 2^53 a double has already lost
// low-order bits that the 64-bit intermediate of an unsigned 32-bit output keeps.
template <class TOut>
inline TOut StoreTruncated(long double v)
{
    return detail::StoreTruncated<TOut>(v);
}

// The same after rounding half up (floor(v + 0.5)) for integer outputs; float outputs take v.
template <class TOut>
inline TOut StoreRounded(double v)
{
    if constexpr (std::is_floating_point_v<TOut>)
        return static_cast<TOut>(v);
    else
        return StoreTruncated<TOut>(std::floor(v + 0.5));
}

}  // namespace integer_store
