/*
 * Replaces each complex pixel by its magnitude, one output band for each input band. Bind opens
 * the input, derives the output pixel type from the input's and writes it into the output's raster
 * info. Read derives that type again from the stored m_inputType, so the block check, the input
 * read and the kernel choice all rest on what the last Bind recorded.
 */
#include "functions/local/ComplexFunction.h"

#include "platform/raster/KernelTargets.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"

#include <cmath>

namespace {

constexpr ResourceTexts c_texts{.name = 2617, .description = 2618};

// The input is read on the output's grid in its own pixel type.
constexpr LONG c_referenceProperties = 4;

// Complex values lie as pairs of components, so in holds 2 * count elements: pixel 1 is in[2] and
// in[3], and a pair (3, 4) gives 5.
template <class TOut, class TIn>
TOVI_KERNEL_TARGETS void Magnitudes(TOut* __restrict out, const TIn* __restrict in, size_t count)
{
    for (size_t n = 0; n < count; ++n) {
        const long double a = in[2 * n], b = in[2 * n + 1];
        out[n] = static_cast<TOut>(std::sqrt(a * a + b * b));
    }
}

}  // namespace

ComplexFunction::ComplexFunction(IUnknown* outer) : PixelFunction(outer, toviGravonVersion4, c_texts) {}

rstPixelType ComplexFunction::MagnitudeType(rstPixelType input)
{
    const rstPixelType real = ConvertComplexPixelType(input);
    // A real input has no magnitude to take.
    return real != input ? real : PT_UNKNOWN;
}

HRESULT ComplexFunction::BindOwn(IUnknown* input)
{
    if (!m_helper)
        return E_PENDING;
    return GuardedCall([&] {
        ComPtr<IRaster> raster;
        BasicFunction::Open(input, raster.Put());
        if (!raster)
            return E_INVALIDARG;
        ComPtr<IRasterInfo> info;
        rstPixelType inputType = PT_UNKNOWN;
        const HRESULT hr = BindInput(raster.Get(), c_referenceProperties, true, &info, &inputType);
        if (FAILED(hr))
            return hr;
        const rstPixelType output = MagnitudeType(inputType);
        // Tested before m_inputType, m_valid and m_arguments change, so a refused pixel type
        // leaves those three as they were.
        if (output == PT_UNKNOWN)
            return E_INVALIDARG;
        m_inputType = inputType;
        ThrowIfFailed(info->put_PixelType(output));
        // Colormap, statistics and histograms describe the input's values, not the magnitudes
        // computed from them.
        ThrowIfFailed(BasicFunction::RemoveColormapStatsHistograms(info.Get()));
        m_valid = 1;
        m_arguments = ComPtr<IUnknown>(input);
        return S_OK;
    });
}

HRESULT ComplexFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    const rstPixelType outputType = MagnitudeType(m_inputType);
    // Every plane is checked because the kernel casts the pixels by outputType, not by the plane's
    // own type; a narrower plane would be written past its end.
    auto accepts = [&](IPixelBlock3* output, const BlockShape& shape) {
        for (LONG p = 0; p < shape.planes; ++p) {
            rstPixelType type = PT_UNKNOWN;
            ThrowIfFailed(output->get_PixelType(p, &type));
            if (type != outputType)
                return E_NOTIMPL;
        }
        return S_OK;
    };
    return ReadBandForBand(topLeft, raster, block, outputType != PT_UNKNOWN, {}, {.inputType = m_inputType}, accepts,
                           [&](const PlaneView& out, const InputPlane& in, LONG) {
                               return VisitPixelType(m_inputType, [&](auto tag) {
                                   using In = decltype(tag);
                                   // A real type holds one value per pixel, so the kernel's paired
                                   // reads would run past its plane.
                                   if constexpr (In::isComplex) {
                                       const auto* values = static_cast<const typename In::Value*>(in.pixels);
                                       if (outputType == PT_FLOAT)
                                           Magnitudes(static_cast<float*>(out.pixels), values, out.PixelCount());
                                       else
                                           Magnitudes(static_cast<double*>(out.pixels), values, out.PixelCount());
                                   }
                                   return S_OK;
                               });
                           });
}
