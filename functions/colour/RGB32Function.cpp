/*
 * Packs colour bands, or the values of one integer band, into a single band of 32-bit pixels. Bind
 * decides which of the two applies and, for one band, prepares a table with a packed pixel for
 * each value the band can hold, so that Read needs one lookup per pixel and no colormap search.
 * Read depends on the band count, pixel type and table stored by Bind, which must agree with each
 * other. None of them is saved, so a loaded function has to be bound before it can read.
 */
#include "functions/colour/RGB32Function.h"

#include "interfaces/colour.h"
#include "model/ValidPixels.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/CreateObject.h"
#include "runtime/StreamVersion.h"

#include <cstring>

namespace {

constexpr LONG c_referenceProperties = 4;
constexpr std::uint32_t c_opaque = 0xFF000000u;

// A colormap colour (red in the low byte) as a packed pixel (red in bits 16-23), top byte kept.
constexpr std::uint32_t Packed(std::uint32_t colour)
{
    // Green and the top byte stay in place while red and blue swap: 0x80030201 (red 1, green 2,
    // blue 3) becomes 0x80010203.
    return (colour & 0xFF00FF00u) | (colour & 0xFFu) << 16 | (colour >> 16 & 0xFFu);
}

// The multiplication copies the low byte into all three colours without a carry: both 0x34 and
// 0x0134 give 0xFF343434.
constexpr std::uint32_t Grey(std::uint32_t value) { return c_opaque + (value & 0xFFu) * 0x010101u; }

// Looks at no mask, so invalid pixels are packed too. Red 1, green 2, blue 3 gives 0xFF010203.
TOVI_KERNEL_TARGETS void Pack(std::uint32_t* __restrict packed, const BYTE* __restrict red,
                                   const BYTE* __restrict green, const BYTE* __restrict blue, size_t count)
{
    for (size_t n = 0; n < count; ++n)
        packed[n] = c_opaque | std::uint32_t{red[n]} << 16 | std::uint32_t{green[n]} << 8 | blue[n];
}

// The index is not checked: the table must have an entry for every value of TIn, 256 for 8-bit and
// 65536 for 16-bit values, in the order of colour::TableIndex.
template <class TIn>
TOVI_KERNEL_TARGETS void PackValues(std::uint32_t* __restrict packed, const TIn* __restrict in,
                                    const std::uint32_t* __restrict table, size_t count)
{
    for (size_t n = 0; n < count; ++n)
        packed[n] = table[colour::TableIndex(in[n])];
}

// Signed 8-bit is not among these types, so such a band binds without a table, as floating-point
// bands do.
bool IsPackedValueInput(rstPixelType type)
{
    const rstPixelType element = ElementType(type);
    return element == PT_UCHAR || element == PT_USHORT || element == PT_SHORT;
}

}  // namespace

HRESULT RGB32Function::BindOwn(IUnknown* arguments)
{
    return BindToRaster(arguments, c_referenceProperties, [&](const colour::BoundInput& input) -> HRESULT {
        m_inputBands = input.bands;
        m_inputType = input.type;
        std::vector<std::uint32_t> packedValues;
        if (input.bands == 1) {
            colour::ColormapColors colors;
            ThrowIfFailed(colour::ReadColormap(input.raster.Get(), &colors));
            if (IsPackedValueInput(input.type))
                VisitRealPixelType(ElementType(input.type), [&](auto tag) {
                    using In = typename decltype(tag)::Value;
                    // The lambda is compiled for every real pixel type; this condition keeps the
                    // table code out of those for which a table of all values would be impossible
                    // or far too large.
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
        } else if ((input.bands != 3 && input.bands != 4) || input.type != PT_UCHAR) {
            return E_INVALIDARG;
        }
        ThrowIfFailed(DescribeOutput(input.info.Get(), {.pixelType = PT_ULONG, .bands = 1}));
        ComPtr<IPixelResampler> resampler;
        CreateObject(CLSID_RGB32PixelResampler, &resampler);
        ComPtr<IRasterInfo2> described;
        ThrowIfFailed(RequireInterface(input.info.Get(), &described));
        ThrowIfFailed(described->putref_PixelResampler(resampler.Get()));
        // Assigned even when empty, because Read takes an empty table as the sign that a single
        // band has no values to pack.
        m_packedValues = std::move(packedValues);
        return S_OK;
    });
}

HRESULT RGB32Function::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // Packed pixels are 32 bits wide: written into a block of narrower pixels they would run past
    // its planes, so such a block is refused.
    const auto accepts = [](const BlockShape& shape) { return shape.type == PT_ULONG ? S_OK : E_NOTIMPL; };
    return ReadWith(topLeft, raster, block, m_valid != 0, colour::OutputPlanes::FirstOf(1), m_inputBands, m_inputType, accepts, [&](colour::ReadBlocks& blocks) {
        auto* packed = static_cast<std::uint32_t*>(blocks.out[0].pixels);
        const size_t count = blocks.out[0].PixelCount(), maskBytes = blocks.MaskBytes();
        // The first band's mask is the starting point. For colour input the masks of bands two and
        // three are intersected into it below, while a fourth band's mask has no influence.
        std::memcpy(blocks.out[0].mask, blocks.in[0].mask, maskBytes);
        if (m_inputBands == 1) {
            // A band of values that do not pack (other than 8- and 16-bit integers) gives the mask alone.
            if (m_packedValues.empty())
                return S_OK;
            // The type stored by Bind selects the same element type the table was built for, which
            // keeps every index within the table.
            return VisitRealPixelType(ElementType(m_inputType), [&](auto tag) {
                using In = typename decltype(tag)::Value;
                if constexpr (std::is_integral_v<In> && sizeof(In) <= 2)
                    PackValues(packed, static_cast<const In*>(blocks.in[0].pixels), m_packedValues.data(), count);
                return S_OK;
            });
        }
        Pack(packed, static_cast<const BYTE*>(blocks.in[0].pixels), static_cast<const BYTE*>(blocks.in[1].pixels),
                  static_cast<const BYTE*>(blocks.in[2].pixels), count);
        BasicFunction::IntersectMask(blocks.out[0].mask, blocks.in[1].mask, static_cast<LONG>(maskBytes));
        BasicFunction::IntersectMask(blocks.out[0].mask, blocks.in[2].mask, static_cast<LONG>(maskBytes));
        return S_OK;
    });
}

HRESULT RGB32Function::Save(IStream* stream, BOOL) { return WriteSaveVersion(stream, c_supportedVersions); }

// The version is checked and then dropped, as there is only one layout. A new stored field would
// need a new version here and in c_supportedVersions.
HRESULT RGB32Function::Load(IStream* stream)
{
    short version = 0;
    return ReadVersion(stream, {.newest = 1}, &version);
}
