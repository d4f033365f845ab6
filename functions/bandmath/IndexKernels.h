// The pixel kernels of the band-arithmetic function's fixed indices: the two-band vegetation
// indices (NDVI, SAVI, TSAVI, MSAVI, GEMI, PVI over a near-infrared band N and a red band R), the
// Thematic Mapper green vegetation index (GVITM) and Sultan's three band ratios.
//
// Every value is computed in double from the inputs read exactly. A zero divisor of NDVI, SAVI,
// TSAVI and GEMI gives 0 (an exact comparison: NaN divides); Sultan's divisors B1, B4 and B7 count
// as 1 where they are zero. Floating outputs take the value as it is; integer outputs round half
// up (floor(v + 0.5)) and keep the low-order bits of the rounded value (integer_store: -1 is 255
// in unsigned 8-bit), NaN and values beyond the intermediate integer storing its lowest value.
//
// Only pixels set in the mask are written; the mask itself is the caller's (the AND of every band
// the index reads) and no kernel changes it. Element types are resolved once per block: inputs of
// the sub-byte types and unsigned 8-bit, unsigned and signed 16-bit, 32-bit integers and floats;
// outputs of the sub-byte types and unsigned 8-bit, 16-bit integers and floats. Any other type
// on either side is E_NOTIMPL with nothing written.
#pragma once

#include "interfaces/bandmath.h"
#include "model/ValidPixels.h"
#include "platform/raster/IntegerStore.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/PixelTypes.h"

#include <array>
#include <cmath>

namespace bandmath {

// One block: count pixels of up to six input planes (in the order the index names its bands)
// and up to three output planes, all valid where mask is set.
struct IndexBlock {
    rstPixelType outputType = PT_UNKNOWN;
    rstPixelType inputType = PT_UNKNOWN;
    std::array<void*, 3> out{};
    std::array<const void*, 6> in{};
    const BYTE* mask = nullptr;
    LONG count = 0;
};

// The constants of the two-band indices: SAVI's L; TSAVI's s, a, X; PVI's a, b.
struct IndexConstants {
    double constant1 = 0.0;
    double constant2 = 0.0;
    double constant3 = 0.0;
};

namespace detail {

// What a two-band formula needs besides N and R, formed once per block.
struct Prepared {
    double constant1 = 0.0, constant2 = 0.0, constant3 = 0.0;
    double tsaviK = 0.0;  // TSAVI: (s * s + 1) * X - a * s
    double pviF = 0.0;    // PVI: 1 / sqrt(a * a + 1)
};

inline Prepared Prepare(const IndexConstants& constants)
{
    Prepared k{constants.constant1, constants.constant2, constants.constant3};
    k.tsaviK = (k.constant1 * k.constant1 + 1) * k.constant3 - k.constant2 * k.constant1;
    k.pviF = 1.0 / std::sqrt(k.constant1 * k.constant1 + 1);
    return k;
}

inline double Ratio(double numerator, double divisor) { return divisor == 0.0 ? 0.0 : numerator / divisor; }

template <LONG Method>
inline double TwoBand(double n, double r, const Prepared& k)
{
    if constexpr (Method == toviBandArithmeticNDVI) {
        return Ratio(n - r, n + r);
    } else if constexpr (Method == toviBandArithmeticSAVI) {
        return Ratio((n - r) * (k.constant1 + 1), (n + r) + k.constant1);
    } else if constexpr (Method == toviBandArithmeticTSAVI) {
        return Ratio(((n - r * k.constant1) - k.constant2) * k.constant1, (k.constant2 * n + r) + k.tsaviK);
    } else if constexpr (Method == toviBandArithmeticMSAVI) {
        const double twice = 2 * n + 1;
        return (twice - std::sqrt(twice * twice - 8 * (n - r))) * 0.5;
    } else if constexpr (Method == toviBandArithmeticGEMI) {
        const double sum = (n + r) + 0.5;
        if (sum == 0.0 || 1 - r == 0.0)
            return 0.0;
        const double eta = ((2 * (n * n - r * r) + 1.5 * n) + 0.5 * r) / sum;
        return eta * (1 - 0.25 * eta) - (r - 0.125) / (1 - r);
    } else {
        return ((n - k.constant1 * r) - k.constant2) * k.pviF;
    }
}

template <LONG Method, class TOut, class TIn>
TOVI_KERNEL_TARGETS HRESULT TwoBandIndex(const IndexBlock& block, const Prepared& k)
{
    TOut* __restrict out = static_cast<TOut*>(block.out[0]);
    const TIn* __restrict nir = static_cast<const TIn*>(block.in[0]);
    const TIn* __restrict red = static_cast<const TIn*>(block.in[1]);
    valid_pixels::ForValid(block.mask, block.count, [&](LONG n) TOVI_KERNEL_LAMBDA {
        out[n] = integer_store::StoreRounded<TOut>(TwoBand<Method>(static_cast<double>(nir[n]),
                                                                    static_cast<double>(red[n]), k));
    });
    return S_OK;
}

// The six families, one member per pair of output and input element types; each answers S_OK.
template <class TOut, class TIn>
inline constexpr auto ComputeNDVI2 = &TwoBandIndex<toviBandArithmeticNDVI, TOut, TIn>;
template <class TOut, class TIn>
inline constexpr auto ComputeSAVI2 = &TwoBandIndex<toviBandArithmeticSAVI, TOut, TIn>;
template <class TOut, class TIn>
inline constexpr auto ComputeTSAVI2 = &TwoBandIndex<toviBandArithmeticTSAVI, TOut, TIn>;
template <class TOut, class TIn>
inline constexpr auto ComputeMSAVI2 = &TwoBandIndex<toviBandArithmeticMSAVI, TOut, TIn>;
template <class TOut, class TIn>
inline constexpr auto ComputeGEMI2 = &TwoBandIndex<toviBandArithmeticGEMI, TOut, TIn>;
template <class TOut, class TIn>
inline constexpr auto ComputePVI2 = &TwoBandIndex<toviBandArithmeticPVI, TOut, TIn>;

inline constexpr std::array<double, 6> c_gvitmCoefficients = {-0.2848, -0.2435, -0.5436, 0.7243, 0.084, -0.18};

// Inputs B1, B2, B3, B4, B5, B7.
template <class TOut, class TIn>
TOVI_KERNEL_TARGETS void ComputeGVITM2(const IndexBlock& block)
{
    TOut* __restrict out = static_cast<TOut*>(block.out[0]);
    std::array<const TIn*, 6> in;
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<const TIn*>(block.in[i]);
    valid_pixels::ForValid(block.mask, block.count, [&](LONG n) TOVI_KERNEL_LAMBDA {
        double v = c_gvitmCoefficients[0] * static_cast<double>(in[0][n]);
        for (size_t i = 1; i < in.size(); ++i)
            v += c_gvitmCoefficients[i] * static_cast<double>(in[i][n]);
        out[n] = integer_store::StoreRounded<TOut>(v);
    });
}

inline double OneWhereZero(double v) { return v == 0.0 ? 1.0 : v; }

// Inputs B1, B3, B4, B5, B7; outputs 100 B5 / B7, 100 B5 / B1, (B3 / B4) 100 (B5 / B4).
template <class TOut, class TIn>
TOVI_KERNEL_TARGETS void ComputeSultan2(const IndexBlock& block)
{
    std::array<TOut*, 3> out;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<TOut*>(block.out[i]);
    const TIn* b1 = static_cast<const TIn*>(block.in[0]);
    const TIn* b3 = static_cast<const TIn*>(block.in[1]);
    const TIn* b4 = static_cast<const TIn*>(block.in[2]);
    const TIn* b5 = static_cast<const TIn*>(block.in[3]);
    const TIn* b7 = static_cast<const TIn*>(block.in[4]);
    valid_pixels::ForValid(block.mask, block.count, [&](LONG n) TOVI_KERNEL_LAMBDA {
        const double d1 = OneWhereZero(static_cast<double>(b1[n]));
        const double d4 = OneWhereZero(static_cast<double>(b4[n]));
        const double d7 = OneWhereZero(static_cast<double>(b7[n]));
        const double p = 100.0 * static_cast<double>(b5[n]);
        out[0][n] = integer_store::StoreRounded<TOut>(p / d7);
        out[1][n] = integer_store::StoreRounded<TOut>(p / d1);
        out[2][n] = integer_store::StoreRounded<TOut>(((static_cast<double>(b3[n]) / d4) * 100.0) *
                                                      (static_cast<double>(b5[n]) / d4));
    });
}

// The NDVI function's index of visible VIS = in[0] and infrared IR = in[1]: scientific,
// (IR - VIS) / (IR + VIS), rounded half up into integer outputs; scaled,
// (IR - VIS) * 100 / (IR + VIS) + 100 + 0.5, truncated into integer outputs (so 0 .. 200 for
// non-negative bands, 100 for an index of 0). A zero sum gives 0 in both forms. The sums of
// integer inputs are exact in double.
template <bool Scientific, class TOut, class TIn>
TOVI_KERNEL_TARGETS void Compute2(const IndexBlock& block)
{
    TOut* __restrict out = static_cast<TOut*>(block.out[0]);
    const TIn* __restrict visible = static_cast<const TIn*>(block.in[0]);
    const TIn* __restrict infrared = static_cast<const TIn*>(block.in[1]);
    valid_pixels::ForValid(block.mask, block.count, [&](LONG n) TOVI_KERNEL_LAMBDA {
        const double ir = static_cast<double>(infrared[n]), vis = static_cast<double>(visible[n]);
        const double sum = ir + vis;
        if constexpr (Scientific) {
            out[n] = integer_store::StoreRounded<TOut>(sum == 0.0 ? 0.0 : (ir - vis) / sum);
        } else {
            out[n] = integer_store::StoreTruncated<TOut>(sum == 0.0 ? 0.0 : (ir - vis) * 100.0 / sum + 100.0 + 0.5);
        }
    });
}

constexpr bool IsIndexInput(rstPixelType type) { return type >= PT_U1 && type <= PT_DOUBLE && type != PT_CHAR; }

// NDVI writes every type an index reads, 32-bit integers included.
constexpr bool IsNdviType(rstPixelType type) { return IsIndexInput(type); }

constexpr bool IsIndexOutput(rstPixelType type)
{
    return IsIndexInput(type) && type != PT_ULONG && type != PT_LONG;
}

}  // namespace detail

// Calls visit(tag) for the element type of a type the caller accepts (the sub-byte codes folded
// into unsigned 8-bit) and answers its result; E_NOTIMPL, calling nothing, for a type it refuses,
// signed 8-bit or a complex type.
template <class Visit>
HRESULT VisitElementType(rstPixelType type, bool accepted, Visit&& visit)
{
    if (!accepted || type == PT_CHAR)
        return E_NOTIMPL;
    return VisitRealPixelType(ElementType(type), [&](auto tag) -> HRESULT {
        if constexpr (decltype(tag)::code >= PT_UCHAR && decltype(tag)::code != PT_CHAR)
            return visit(tag);
        else
            return E_NOTIMPL;  // never reached: refused or folded above
    });
}

// Calls kernel(outputTag, inputTag) for the element types of an output and an input type that
// the predicates accept (the sub-byte codes folded into unsigned 8-bit); E_NOTIMPL, calling
// nothing, for a type they refuse, signed 8-bit or a complex type.
template <class Kernel>
HRESULT VisitKernelTypes(rstPixelType outputType, bool outputAccepted, rstPixelType inputType, bool inputAccepted,
                         Kernel&& kernel)
{
    return VisitElementType(outputType, outputAccepted, [&](auto out) {
        return VisitElementType(inputType, inputAccepted, [&](auto in) {
            kernel(out, in);
            return S_OK;
        });
    });
}

// The type pairs of the band-arithmetic indices.
template <class Kernel>
HRESULT VisitIndexTypes(rstPixelType outputType, rstPixelType inputType, Kernel&& kernel)
{
    return VisitKernelTypes(outputType, detail::IsIndexOutput(outputType), inputType, detail::IsIndexInput(inputType),
                            kernel);
}

namespace detail {

// Runs visit(inputTag) for an input type the indices read and answers its result; E_NOTIMPL for
// any other.
template <class Visit>
HRESULT VisitIndexInput(rstPixelType inputType, Visit&& visit)
{
    return VisitElementType(inputType, IsIndexInput(inputType), visit);
}

// The member of a method's family for the block's input type; E_NOTIMPL for an input type the
// indices do not read.
template <LONG Method, class TOut>
HRESULT ComputeByInput(const IndexBlock& block, const Prepared& k)
{
    return VisitIndexInput(block.inputType, [&](auto in) {
        return TwoBandIndex<Method, TOut, typename decltype(in)::Value>(block, k);
    });
}

// The selectors by input type of the first four families.
template <class TOut>
inline constexpr auto ComputeNDVI = &ComputeByInput<toviBandArithmeticNDVI, TOut>;
template <class TOut>
inline constexpr auto ComputeSAVI = &ComputeByInput<toviBandArithmeticSAVI, TOut>;
template <class TOut>
inline constexpr auto ComputeTSAVI = &ComputeByInput<toviBandArithmeticTSAVI, TOut>;
template <class TOut>
inline constexpr auto ComputeMSAVI = &ComputeByInput<toviBandArithmeticMSAVI, TOut>;

}  // namespace detail

// Methods 1 to 6 over in[0] = N and in[1] = R into out[0]; E_NOTIMPL for another method.
HRESULT ComputeTwoBandIndex(LONG method, const IndexConstants& constants, const IndexBlock& block);

HRESULT ComputeGvitm(const IndexBlock& block);

HRESULT ComputeSultan(const IndexBlock& block);

// The NDVI function's kernel over in[0] = visible and in[1] = infrared into out[0]; E_NOTIMPL for
// signed 8-bit or complex types.
HRESULT ComputeNdvi(bool scientific, const IndexBlock& block);

}  // namespace bandmath
