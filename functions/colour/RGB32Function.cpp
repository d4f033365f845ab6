#include "functions/colour/RGB32Function.h"

#include "interfaces/colour.h"
#include "model/InputBlock.h"
#include "model/ValidPixels.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/CreateObject.h"
#include "runtime/KernelTargets.h"
#include "runtime/StreamVersion.h"

#include <cstring>

namespace {

constexpr LONG c_referenceProperties = 4;
constexpr std::uint32_t c_opaque = 0xFF000000u;

// A colormap colour (red in the low byte) as a packed pixel (red in bits 16-23), top byte kept.
constexpr std::uint32_t Packed(std::uint32_t colour)
{
    return (colour & 0xFF00FF00u) | (colour & 0xFFu) << 16 | (colour >> 16 & 0xFFu);
}

constexpr std::uint32_t Grey(std::uint32_t value) { return c_opaque + (value & 0xFFu) * 0x010101u; }

TOVI_KERNEL_TARGETS void PackBands(std::uint32_t* __restrict packed, const BYTE* __restrict red,
                                   const BYTE* __restrict green, const BYTE* __restrict blue, size_t count)
{
    for (size_t n = 0; n < count; ++n)
        packed[n] = c_opaque | std::uint32_t{red[n]} << 16 | std::uint32_t{green[n]} << 8 | blue[n];
}

template <class TIn>
TOVI_KERNEL_TARGETS void PackValues(std::uint32_t* __restrict packed, const TIn* __restrict in,
                                    const std::uint32_t* __restrict table, size_t count)
{
    for (size_t n = 0; n < count; ++n)
        packed[n] = table[colour::TableIndex(in[n])];
}

bool IsPackedValueInput(rstPixelType type)
{
    const rstPixelType element = ElementType(type);
    return element == PT_UCHAR || element == PT_USHORT || element == PT_SHORT;
}

}  // namespace

HRESULT RGB32Function::Bind(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return GuardedCall([&] {
        ComPtr<IRaster> input;
        BasicFunction::Open(arguments, input.Put());
        if (!input)
            return E_INVALIDARG;
        ComPtr<IRasterInfo> info;
        rstPixelType inputType = PT_UNKNOWN;
        HRESULT hr = BindInput(input.Get(), c_referenceProperties, false, &info, &inputType);
        if (FAILED(hr))
            return hr;
        LONG bands = 0;
        ThrowIfFailed(info->get_BandCount(&bands));
        std::vector<std::uint32_t> packedValues;
        if (bands == 1) {
            colour::ColormapColors colors;
            colour::ReadColormap(input.Get(), &colors);
            if (IsPackedValueInput(inputType))
                VisitRealPixelType(ElementType(inputType), [&](auto tag) {
                    using In = typename decltype(tag)::Value;
                    if constexpr (std::is_integral_v<In> && sizeof(In) <= 2) {
                        if (colors.Empty()) {
                            packedValues.resize(size_t{1} << (8 * sizeof(In)));
                            for (size_t bits = 0; bits < packedValues.size(); ++bits)
                                packedValues[bits] = Grey(static_cast<std::uint32_t>(bits));
                        } else {
                            packedValues = colour::ValueTable<In>(colors, Packed);
                        }
                    }
                    return S_OK;
                });
        } else if (bands != 3 && bands != 4) {
            return E_INVALIDARG;
        } else if (inputType != PT_UCHAR) {
            return E_INVALIDARG;
        }
        ThrowIfFailed(info->put_PixelType(PT_ULONG));
        ThrowIfFailed(info->put_BandCount(1));
        ComPtr<IPixelResampler> resampler;
        CreateObject(CLSID_RGB32PixelResampler, &resampler);
        ThrowIfFailed(QueryTo<IRasterInfo2>(info.Get())->putref_PixelResampler(resampler.Get()));
        ThrowIfFailed(BasicFunction::RemoveColormapStatsHistograms(info.Get()));
        m_inputBands = bands;
        m_inputType = inputType;
        m_packedValues = std::move(packedValues);
        m_bound = true;
        m_arguments = ComPtr<IUnknown>(arguments);
        return S_OK;
    });
}

HRESULT RGB32Function::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (!topLeft || !block)
        return E_INVALIDARG;
    if (!m_helper || !m_bound)
        return E_PENDING;
    return GuardedCall([&] {
        ComPtr<IPixelBlock3> output;
        BlockShape shape;
        if (OutputBlock(block, 1, &output, &shape) != S_OK)
            return S_FALSE;
        if (shape.type != PT_ULONG || (m_inputBands == 1 && m_packedValues.empty()))
            return E_NOTIMPL;
        PlaneView out;
        ThrowIfFailed(GetPlaneView(output.Get(), 0, &out));
        ThrowIfFailed(KeepInputBlock(&m_work, m_inputBands, shape.width, shape.height, m_inputType));
        ThrowIfFailed(m_helper->Read(topLeft, nullptr, raster, m_work.Get()));
        auto* packed = static_cast<std::uint32_t*>(out.pixels);
        const size_t count = out.PixelCount(), maskBytes = out.MaskBytes();
        InputPlane first;
        ThrowIfFailed(InputPlaneOf(m_work.Get(), 0, &first));
        std::memcpy(out.mask, first.mask, maskBytes);
        if (m_inputBands == 1) {
            return VisitRealPixelType(ElementType(m_inputType), [&](auto tag) {
                using In = typename decltype(tag)::Value;
                if constexpr (std::is_integral_v<In> && sizeof(In) <= 2)
                    PackValues(packed, static_cast<const In*>(first.pixels), m_packedValues.data(), count);
                return S_OK;
            });
        }
        InputPlane green, blue;
        ThrowIfFailed(InputPlaneOf(m_work.Get(), 1, &green));
        ThrowIfFailed(InputPlaneOf(m_work.Get(), 2, &blue));
        PackBands(packed, static_cast<const BYTE*>(first.pixels), static_cast<const BYTE*>(green.pixels),
                  static_cast<const BYTE*>(blue.pixels), count);
        BasicFunction::IntersectMask(out.mask, green.mask, static_cast<LONG>(maskBytes));
        BasicFunction::IntersectMask(out.mask, blue.mask, static_cast<LONG>(maskBytes));
        return S_OK;
    });
}

HRESULT RGB32Function::Save(IStream* stream, BOOL) { return WriteSaveVersion(stream, c_supportedVersions); }

HRESULT RGB32Function::Load(IStream* stream)
{
    short version = 0;
    return ReadVersion(stream, 1, &version);
}
