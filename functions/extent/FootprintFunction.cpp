#include "functions/extent/FootprintFunction.h"

#include "functions/extent/MaskKernels.h"
#include "platform/framework/Variant.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"

#include <cstring>

namespace {

// What the helper reads through: the grid of the raster being read.
constexpr LONG c_referenceProperties = 4;

}  // namespace

FootprintFunction::FootprintFunction(IUnknown* outer) : PixelFunction(outer, toviGravonVersion4, TextsOfRow{}) {}

HRESULT FootprintFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IFootprintFunctionArguments>(arguments, [&](IFootprintFunctionArguments* typed) {
        ComPtr<IRaster> raster;
        if (FAILED(OpenRasterOf(typed, &raster)))
            return E_INVALIDARG;
        m_includedRanges.Reset();
        typed->get_IncludedRanges(m_includedRanges.Put());
        if (!m_includedRanges)
            return E_INVALIDARG;
        m_helper->put_ReferenceProperties(c_referenceProperties);
        HRESULT hr = m_helper->Bind(raster.Get());
        if (FAILED(hr))
            return hr;
        ComPtr<IRasterInfo> info;
        ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));
        ThrowIfFailed(info->get_BandCount(&m_inputBandCount));
        ThrowIfFailed(info->get_PixelType(&m_inputPixelType));
        ThrowIfFailed(DescribeOutput(info.Get(), {.pixelType = PT_UCHAR, .bands = 1}));
        Variant noData;
        noData.vt = VT_UI1;
        noData.bVal = 0;
        ThrowIfFailed(info->put_NoData(noData));
        return S_OK;
    });
}

template <class T>
void FootprintFunction::Mask(const T* pixels, const BYTE* mask, BYTE* out, BYTE* outMask, mask_kernels::Range range,
                             size_t count)
{
    using namespace mask_kernels;
    if (!range.IsRange())
        return;
    for (size_t n = 0; n < count; ++n) {
        if (out[n] != 0 || !IsValid(mask, n))
            continue;
        const auto real = static_cast<double>(pixels[n]);
        if (range.minimum <= real && real <= range.maximum) {
            out[n] = 1;
            SetValid(outMask, n);
        }
    }
}

HRESULT FootprintFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    using namespace mask_kernels;
    return GuardedRead(topLeft, raster, block, m_helper != nullptr, {}, [&] {
        // The input is read before the output block is judged: what it answers about its shape
        // and planes comes after the read, as every caller has seen it.
        BlockShape size;
        ThrowIfFailed(block->get_Width(&size.width));
        ThrowIfFailed(block->get_Height(&size.height));
        HRESULT hr = ReadInput(topLeft, raster, size, {.planes = m_inputBandCount, .type = m_inputPixelType});
        if (FAILED(hr))
            return hr;
        LONG planes = 0;
        rstPixelType type = PT_UNKNOWN;
        ThrowIfFailed(block->get_Planes(&planes));
        if (planes != 1 || FAILED(block->get_PixelType(0, &type)) || type > PT_UCHAR)
            return E_FAIL;
        // An undecided plane passes the check above but holds no pixel array a byte can go into:
        // taking its view fails the read.
        ComPtr<IPixelBlock3> output;
        ThrowIfFailed(RequireInterface(block, &output));
        PlaneView out;
        ThrowIfFailed(GetPlaneView(output.Get(), 0, &out));
        // Pixels outside the footprint are NoData, whatever the block held, also when there is no
        // range to test: a block handed in again would otherwise keep the footprint of its
        // earlier read, or come out valid where its supplier left it so.
        std::memset(out.pixels, 0, out.PixelCount());
        std::memset(out.mask, 0, out.MaskBytes());

        auto ranges = RangesOf(m_includedRanges.Get());
        if (ranges.Count() == 0)
            return S_OK;
        for (LONG b = 0; b < m_inputBandCount; ++b) {
            const Range range = ranges.For(b);
            const InputPlane in = InputOf(b);
            VisitRealPixelType(m_inputPixelType, [&](auto tag) {
                using T = typename decltype(tag)::Value;
                Mask(static_cast<const T*>(in.pixels), in.mask, static_cast<BYTE*>(out.pixels), out.mask, range,
                     out.PixelCount());
                return S_OK;
            });
        }
        return S_OK;
    });
}
