// Pixel types as C++ types: the value type and range of each rstPixelType code, the one visitor
// that turns a run-time code into a compile-time tag (kernels are dispatched through it once per
// block, never per pixel), the saturating store of real values into pixels, and the VARIANT
// helpers of NoData values.
#pragma once

#include "interfaces/raster.h"
#include "platform/raster/KernelTargets.h"
#include "platform/win/oleauto.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace pixel_detail {

// One row per code: the stored component type, its VARIANT type, the components per pixel and
// the value range. The sub-byte codes are held one pixel per byte with their own narrower range.
template <rstPixelType Code>
struct Row;

#define TOVI_PIXEL_ROW(code, T, variantType, componentCount, low, high) \
    template <>                                                         \
    struct Row<code> {                                                  \
        using Value = T;                                                \
        static constexpr VARTYPE vt = variantType;                      \
        static constexpr int components = componentCount;               \
        static constexpr double lowest = low;                           \
        static constexpr double highest = high;                         \
    };
TOVI_PIXEL_ROW(PT_U1, std::uint8_t, VT_UI1, 1, 0.0, 1.0)
TOVI_PIXEL_ROW(PT_U2, std::uint8_t, VT_UI1, 1, 0.0, 3.0)
TOVI_PIXEL_ROW(PT_U4, std::uint8_t, VT_UI1, 1, 0.0, 15.0)
TOVI_PIXEL_ROW(PT_UCHAR, std::uint8_t, VT_UI1, 1, 0.0, 255.0)
TOVI_PIXEL_ROW(PT_CHAR, std::int8_t, VT_I1, 1, -128.0, 127.0)
TOVI_PIXEL_ROW(PT_USHORT, std::uint16_t, VT_UI2, 1, 0.0, 65535.0)
TOVI_PIXEL_ROW(PT_SHORT, std::int16_t, VT_I2, 1, -32768.0, 32767.0)
TOVI_PIXEL_ROW(PT_ULONG, std::uint32_t, VT_UI4, 1, 0.0, 4294967295.0)
TOVI_PIXEL_ROW(PT_LONG, std::int32_t, VT_I4, 1, -2147483648.0, 2147483647.0)
TOVI_PIXEL_ROW(PT_FLOAT, float, VT_R4, 1, -FLT_MAX, FLT_MAX)
TOVI_PIXEL_ROW(PT_DOUBLE, double, VT_R8, 1, -DBL_MAX, DBL_MAX)
TOVI_PIXEL_ROW(PT_COMPLEX, float, VT_R4, 2, -FLT_MAX, FLT_MAX)
TOVI_PIXEL_ROW(PT_DCOMPLEX, double, VT_R8, 2, -DBL_MAX, DBL_MAX)
TOVI_PIXEL_ROW(PT_CSHORT, std::int16_t, VT_I2, 2, -32768.0, 32767.0)
TOVI_PIXEL_ROW(PT_CLONG, std::int32_t, VT_I4, 2, -2147483648.0, 2147483647.0)
#undef TOVI_PIXEL_ROW

}  // namespace pixel_detail

// The compile-time face of a pixel type: Value is the stored (component) type; a complex pixel
// is `components` == 2 consecutive Values (real, imaginary); lowest and highest bound the values
// a pixel may hold (the component range for complex types).
template <rstPixelType Code>
struct PixelTag : pixel_detail::Row<Code> {
    using Value = typename pixel_detail::Row<Code>::Value;
    static constexpr rstPixelType code = Code;
    static constexpr bool isInteger = std::is_integral_v<Value>;
    static constexpr bool isComplex = pixel_detail::Row<Code>::components == 2;
    static constexpr LONG size = static_cast<LONG>(sizeof(Value)) * pixel_detail::Row<Code>::components;
};

constexpr bool IsValidPixelType(LONG type) { return type >= PT_U1 && type <= PT_CLONG; }

// The real pixel type that takes the place of a complex one where complex pixels cannot go: a
// 32-bit float for complex pixels of 32-bit floats or 16-bit integers, a 64-bit float for those of
// 64-bit floats or 32-bit integers (each holds a component, and the magnitude, of such a pixel).
// Any other code is answered unchanged.
constexpr rstPixelType ConvertComplexPixelType(rstPixelType type)
{
    switch (type) {
    case PT_COMPLEX:
    case PT_CSHORT: return PT_FLOAT;
    case PT_DCOMPLEX:
    case PT_CLONG: return PT_DOUBLE;
    default: return type;
    }
}

// Calls f(PixelTag<type>{}) and answers its HRESULT; E_NOTIMPL for a code outside 0 .. 14.
template <class F>
HRESULT VisitPixelType(rstPixelType type, F&& f)
{
    switch (type) {
    case PT_U1: return f(PixelTag<PT_U1>{});
    case PT_U2: return f(PixelTag<PT_U2>{});
    case PT_U4: return f(PixelTag<PT_U4>{});
    case PT_UCHAR: return f(PixelTag<PT_UCHAR>{});
    case PT_CHAR: return f(PixelTag<PT_CHAR>{});
    case PT_USHORT: return f(PixelTag<PT_USHORT>{});
    case PT_SHORT: return f(PixelTag<PT_SHORT>{});
    case PT_ULONG: return f(PixelTag<PT_ULONG>{});
    case PT_LONG: return f(PixelTag<PT_LONG>{});
    case PT_FLOAT: return f(PixelTag<PT_FLOAT>{});
    case PT_DOUBLE: return f(PixelTag<PT_DOUBLE>{});
    case PT_COMPLEX: return f(PixelTag<PT_COMPLEX>{});
    case PT_DCOMPLEX: return f(PixelTag<PT_DCOMPLEX>{});
    case PT_CSHORT: return f(PixelTag<PT_CSHORT>{});
    case PT_CLONG: return f(PixelTag<PT_CLONG>{});
    default: return E_NOTIMPL;
    }
}

// The same for kernels without a complex path: f sees only codes 0 .. 10, every other code
// answers E_NOTIMPL.
template <class F>
HRESULT VisitRealPixelType(rstPixelType type, F&& f)
{
    return VisitPixelType(type, [&](auto tag) -> HRESULT {
        if constexpr (decltype(tag)::isComplex)
            return E_NOTIMPL;
        else
            return f(tag);
    });
}

// The code whose element type holds a code's pixels: the sub-byte codes are held one pixel per
// byte, as unsigned 8-bit; every other code is its own.
constexpr rstPixelType ElementType(rstPixelType type) { return type >= PT_U1 && type <= PT_U4 ? PT_UCHAR : type; }

// Bytes per stored pixel of a code (1 for the sub-byte codes); 0 for an invalid code.
inline LONG PixelSize(rstPixelType type)
{
    LONG size = 0;
    VisitPixelType(type, [&](auto tag) {
        size = decltype(tag)::size;
        return S_OK;
    });
    return size;
}

// Stores a real value into a pixel (component) of Tag's type. Integer types: NaN gives 0, a
// value beyond the type's range takes the nearer bound, and the rest rounds half away from zero
// (2.5 -> 3, -2.5 -> -3). Floating types: a finite value beyond the range takes the nearer bound;
// NaN and the infinities stay as they are. Never a plain cast of an out-of-range value, which
// would be undefined behaviour.
template <class Tag>
TOVI_KERNEL_INLINE typename Tag::Value StorePixel(double value)
{
    using Value = typename Tag::Value;
    if constexpr (Tag::isInteger) {
        if (value != value)
            return 0;
        value = value < Tag::lowest ? Tag::lowest : (value > Tag::highest ? Tag::highest : value);
        // Rounded half away from zero as std::round does, without its library call: the
        // truncation is exact for the clamped range, and so is the remainder.
        const double truncated = static_cast<double>(static_cast<std::int64_t>(value));
        const double remainder = value - truncated;
        return static_cast<Value>(truncated + (remainder >= 0.5 ? 1.0 : (remainder <= -0.5 ? -1.0 : 0.0)));
    } else if constexpr (std::is_same_v<Value, float>) {
        if (std::isfinite(value))
            value = value < Tag::lowest ? Tag::lowest : (value > Tag::highest ? Tag::highest : value);
        return static_cast<float>(value);
    } else {
        return value;
    }
}

// The float nearest to value, as the conversion rounds it, written out where the value lies
// beyond the largest float (a plain cast of it is undefined): up to halfway to the next power of
// two it rounds down to the largest float, from there on up to infinity. NaN and the infinities
// stay as they are. Unlike StorePixel, a value far beyond the range is not passed off as the
// largest float.
TOVI_KERNEL_INLINE float NearestFloat(double value)
{
    constexpr double c_overflow = 0x1.ffffffp+127;
    const double magnitude = std::fabs(value);
    if (magnitude > FLT_MAX)
        return static_cast<float>(
            std::copysign(magnitude < c_overflow ? FLT_MAX : std::numeric_limits<double>::infinity(), value));
    return static_cast<float>(value);
}

// One component of a pixel of type From converted to type To, by the rule of StorePixel; integer
// to integer conversions clamp without going through rounding, and widening ones are plain.
template <class To, class From>
inline typename To::Value ConvertPixel(typename From::Value value)
{
    using Value = typename To::Value;
    if constexpr (From::lowest >= To::lowest && From::highest <= To::highest) {
        return static_cast<Value>(value);
    } else if constexpr (From::isInteger && To::isInteger) {
        const auto wide = static_cast<std::int64_t>(value);
        const auto low = static_cast<std::int64_t>(To::lowest), high = static_cast<std::int64_t>(To::highest);
        return static_cast<Value>(wide < low ? low : (wide > high ? high : wide));
    } else {
        return StorePixel<To>(static_cast<double>(value));
    }
}

// The range [*lowest, *highest] of a pixel type (the component range for complex types;
// -FLT_MAX .. FLT_MAX and -DBL_MAX .. DBL_MAX for the floating types). E_INVALIDARG for a code
// outside 0 .. 14, E_POINTER for a NULL out-pointer.
TOVI_PLATFORM_API HRESULT QueryMinMax(rstPixelType type, double* lowest, double* highest);

// Whether the range of wide holds that of narrow (false for an invalid code).
inline bool HoldsEveryValue(rstPixelType wide, rstPixelType narrow)
{
    double wideLow = 0, wideHigh = 0, low = 0, high = 0;
    return SUCCEEDED(QueryMinMax(wide, &wideLow, &wideHigh)) && SUCCEEDED(QueryMinMax(narrow, &low, &high)) &&
           wideLow <= low && high <= wideHigh;
}

// The VARIANT type of one stored component of a pixel type (VT_UI1 for codes 0 .. 3, VT_R4 for
// complex float, ...); VT_EMPTY for an invalid code.
TOVI_PLATFORM_API VARTYPE PixelTypeToVT(rstPixelType type);

// The pixel type that holds values of a VARIANT type (the VT_ARRAY and VT_BYREF flags are not
// looked at): VT_UI1 3, VT_I1 4, VT_UI2 5, VT_I2 6, VT_UI4/VT_UINT 7, VT_I4/VT_INT/VT_ERROR 8,
// VT_R4 9, VT_R8/VT_DATE/VT_CY/VT_I8/VT_UI8 10, VT_BOOL 0; PT_UNKNOWN for any other type.
TOVI_PLATFORM_API rstPixelType VTToPixelType(VARTYPE type);

// The default NoData of a pixel type, in the type's own VARIANT type: the highest value of the
// unsigned integer types, the lowest of the signed ones, -FLT_MAX and -DBL_MAX for the floating
// types (component values for complex types). E_INVALIDARG for an invalid code.
TOVI_PLATFORM_API HRESULT GetNoDataValue(rstPixelType type, VARIANT* noData);

// Element index of the array in value (VT_ARRAY | t, or VT_BYREF | VT_ARRAY | t): the index-th
// element in storage order, whatever the array's dimensions and lower bounds, as a new VARIANT
// of type t (an element of a VT_VARIANT array as a copy of itself). S_OK; DISP_E_BADINDEX for an
// index outside the array; E_INVALIDARG for a value that holds no array; E_POINTER for NULL.
TOVI_PLATFORM_API HRESULT GetSafeArrayElement(const VARIANT& value, LONG index, VARIANT* element);

// NoData made from count per-band values, each converted to type: one value gives that value,
// several a one-dimensional VT_ARRAY | type of them in order. E_INVALIDARG for count < 1 or NULL
// values; DISP_E_BADVARTYPE for a type that is not a numeric scalar type; a failed conversion
// answers its code and leaves *noData VT_EMPTY.
TOVI_PLATFORM_API HRESULT MakeNoData(const VARIANT* values, LONG count, VARTYPE type, VARIANT* noData);

// The NoData value of band in noData (VT_EMPTY, a number for every band, or a one-dimensional
// array with one number per band), as a new VARIANT of its own type. S_FALSE and VT_EMPTY for an
// empty noData; DISP_E_BADINDEX for a band outside the array; E_POINTER for NULL.
TOVI_PLATFORM_API HRESULT GetNoDataElement(const VARIANT& noData, LONG band, VARIANT* value);
