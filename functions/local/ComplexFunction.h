// The complex function: the magnitude sqrt(a^2 + b^2) of every complex pixel of its input, band by
// band; complex 32-bit float and signed 16-bit inputs give 32-bit floats, complex 64-bit float and
// signed 32-bit inputs 64-bit floats. The squares and their sum are formed in long double, so no
// finite input overflows and integer components convert exactly. The input's masks pass through:
// every pixel is computed, valid or not. Bind takes the input raster itself (no arguments class)
// and refuses other pixel types with E_INVALIDARG; a Read answers E_NOTIMPL for an output block
// of another type than Bind declared.
//
// Stream form: the base data, then int16 version 1 (documents from version 4 on).
#pragma once

#include "model/PixelFunction.h"
#include "platform/raster/KernelTargets.h"
#include "runtime/ClassIds.h"

#include <cmath>

class ComplexFunction final : public OneInputPixelFunction<ComplexFunction> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};
    // The input is read on the output's grid in its own pixel type.
    static constexpr LONG c_referenceProperties = 4;

    // Name, description and XML type: those of its row.
    explicit ComplexFunction(IUnknown* outer)
        : OneInputPixelFunction(outer, toviGravonVersion4, TextsOfRow{})
    {
    }
    TOVI_CLASS_IDENTITY(ComplexFunction)

    // The output pixel type of a complex input type; PT_UNKNOWN for any other (a real input has no
    // magnitude to take).
    static constexpr rstPixelType OutputType(rstPixelType input)
    {
        const rstPixelType real = ConvertComplexPixelType(input);
        return real != input ? real : PT_UNKNOWN;
    }

    template <class TOut, class TIn>
    TOVI_KERNEL_TARGETS static void Kernel(TOut* __restrict out, const TIn* __restrict in, const BYTE*, size_t count)
    {
        for (size_t n = 0; n < count; ++n) {
            const long double a = in[2 * n], b = in[2 * n + 1];
            out[n] = static_cast<TOut>(std::sqrt(a * a + b * b));
        }
    }
};
