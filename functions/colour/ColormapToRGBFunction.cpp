/*
 * Turns a single-band raster with a colormap into three bands of red, green and blue. Binding
 * reads the colormap and, for values of at most 16 bits, spreads it into a table indexed by value;
 * Read then uses what binding stored. The mask of the first output band is the working mask: it
 * starts as the input's, loses the pixels whose colour is 0 while Components runs, and is copied
 * to the other two bands last. Without a colormap the value itself goes into all three bands.
 */
#include "functions/colour/ColormapToRGBFunction.h"

#include "model/ValidPixels.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelTypes.h"

#include <cstring>

namespace {

constexpr LONG c_referenceProperties = 12;

// The constructor excludes these names when it takes over the input's key properties.
constexpr const wchar_t* c_invalidatedKeyProperties[] = {RasterDB::c_name_BandProperties,
                                                         RasterDB::c_name_WavelengthMin,
                                                         RasterDB::c_name_WavelengthMax, RasterDB::c_name_DatasetTag};

// Decides whether a value can be looked up, both for building the table in BindOwn and for calling
// Components in Read. The range test depends on the order of the enumeration from PT_USHORT to
// PT_LONG.
constexpr bool IsLookupInput(rstPixelType type)
{
    const rstPixelType element = ElementType(type);
    return element == PT_UCHAR || (element >= PT_USHORT && element <= PT_LONG);
}

// The block to fill may have another type than the 8-bit one described at binding. Colour
// components run from 0 to 255 and fit each of these types.
constexpr bool IsComponentOutput(rstPixelType type)
{
    const rstPixelType element = ElementType(type);
    return element == PT_UCHAR || element == PT_USHORT || element == PT_SHORT;
}

struct RgbPlanes {
    void* out[3] = {};
    // Read and written in place: it selects the pixels to convert and loses those whose colour is
    // 0.
    BYTE* mask = nullptr;
    const void* in = nullptr;
    LONG count = 0;
};

// Colour c into pixel n of the three planes.
template <class TOut>
TOVI_KERNEL_INLINE void PutColour(TOut* const* out, LONG n, std::uint32_t c)
{
    // Red is the lowest byte and the top byte is dropped: 0xFF030201 writes 1, 2 and 3.
    out[0][n] = static_cast<TOut>(c & 0xFF);
    out[1][n] = static_cast<TOut>((c >> 8) & 0xFF);
    out[2][n] = static_cast<TOut>((c >> 16) & 0xFF);
}

// Every valid pixel through colourOf(value); pixels whose colour is 0 become invalid.
template <class TOut, class TIn, class ColourOf>
TOVI_KERNEL_TARGETS void LookUp(const RgbPlanes& planes, ColourOf&& colourOf)
{
    TOut* out[3] = {static_cast<TOut*>(planes.out[0]), static_cast<TOut*>(planes.out[1]),
                    static_cast<TOut*>(planes.out[2])};
    const TIn* __restrict in = static_cast<const TIn*>(planes.in);
    BYTE* mask = planes.mask;
    valid_pixels::ForValid(
        mask, planes.count,
        [&](LONG begin, LONG end) {
            // A run of valid pixels is converted without touching the mask, noting only whether a
            // colour 0 occurred. The second loop, which looks the colours up again, is then needed
            // just for runs that have one.
            bool anyNoData = false;
            for (LONG n = begin; n < end; ++n) {
                const std::uint32_t c = colourOf(in[n]);
                PutColour(out, n, c);
                // The whole 32-bit word is tested, not the three components: 0xFF000000 is black
                // and stays valid, while 0 writes the same components and becomes invalid.
                anyNoData |= c == 0;
            }
            if (anyNoData)
                for (LONG n = begin; n < end; ++n)
                    if (colourOf(in[n]) == 0)
                        valid_pixels::Invalidate(mask, n);
        },
        [&](LONG n) {
            const std::uint32_t c = colourOf(in[n]);
            PutColour(out, n, c);
            if (c == 0)
                valid_pixels::Invalidate(mask, n);
        });
}

// The value's low-order bits into all three planes.
template <class TOut, class TIn>
TOVI_KERNEL_TARGETS void CopyValue(const RgbPlanes& planes)
{
    TOut* __restrict r = static_cast<TOut*>(planes.out[0]);
    TOut* __restrict g = static_cast<TOut*>(planes.out[1]);
    TOut* __restrict b = static_cast<TOut*>(planes.out[2]);
    const TIn* __restrict in = static_cast<const TIn*>(planes.in);
    valid_pixels::ForValid(planes.mask, planes.count, [&](LONG n) {
        // Narrowing wraps instead of clamping: 300 becomes 44 in an 8-bit output.
        const TOut v = static_cast<TOut>(in[n]);
        r[n] = v;
        g[n] = v;
        b[n] = v;
    });
}

// The kernel: the colours of the values of an input block, or the values themselves without a
// colormap; a value table serves inputs of at most 16 bits, the colormap itself wider ones.
template <class Out, class In>
void Convert2(const RgbPlanes& target, const colour::ColormapColors& colors, const std::uint32_t* valueTable)
{
    // Must be tested first, because without a colormap BindOwn leaves the value table empty and
    // there is nothing to index.
    if (colors.Empty())
        CopyValue<Out, In>(target);
    else if constexpr (sizeof(In) <= 2)
        LookUp<Out, In>(target, [valueTable](In v) { return valueTable[colour::TableIndex(v)]; });
    else
        LookUp<Out, In>(target, [&colors](In v) { return colors.Of(v); });
}

}  // namespace

ColormapToRGBFunction::ColormapToRGBFunction(IUnknown* outer) : ColourFunction(outer, toviGravonVersion4, TextsOfRow{})
{
    TakeKeyPropertiesExcept(c_invalidatedKeyProperties);
    DefineRasterKeyProperty(RasterDB::c_name_DataType, Variant(RasterDB::c_value_Processed));
    // Bands 1 to 3 hold red, green and blue, and say so: naming band 1 blue and band 3 red, the
    // reverse of what Read writes into them, would make every reader of the band names swap
    // red and blue.
    DefineRasterKeyProperty(L"Band_1", Variant(RasterDB::c_band_Red));
    DefineRasterKeyProperty(L"Band_2", Variant(RasterDB::c_band_Green));
    DefineRasterKeyProperty(L"Band_3", Variant(RasterDB::c_band_Blue));
}

HRESULT ColormapToRGBFunction::BindOwn(IUnknown* arguments)
{
    // The colormap and table are built in locals and moved into the members only after the output
    // has been described, so a failure before that leaves the members Read uses as they were.
    return BindToRaster(arguments, c_referenceProperties, [&](const colour::BoundInput& input) -> HRESULT {
        if (input.bands != 1)
            return E_INVALIDARG;
        colour::ColormapColors colors;
        ThrowIfFailed(colour::ReadColormap(input.raster.Get(), &colors));
        std::vector<std::uint32_t> valueColors;
        if (!colors.Empty() && IsLookupInput(input.type))
            VisitRealPixelType(ElementType(input.type), [&](auto tag) {
                using In = typename decltype(tag)::Value;
                // A table over all 32-bit values would need 2^32 entries, so wider inputs ask the
                // colormap for each pixel instead.
                if constexpr (sizeof(In) <= 2)
                    valueColors = colour::ValueTable<In>(colors, [](std::uint32_t c) { return c; });
                return S_OK;
            });
        ThrowIfFailed(DescribeOutput(input.info.Get(), {.pixelType = PT_UCHAR, .bands = 3}));
        // A NoData value of the input is a value to look up, not a colour component, so it must
        // not be applied to the output bands.
        DropInputNoData(input.info.Get());
        m_inputType = input.type;
        m_colors = std::move(colors);
        m_valueColors = std::move(valueColors);
        return S_OK;
    }, [&] { return DescribeUnopened(); });
}

// Gives the description its three 8-bit bands but still answers a failure, so the caller can see
// the output's shape without taking the binding as done.
HRESULT ColormapToRGBFunction::DescribeUnopened()
{
    ComPtr<IRasterInfo> info;
    ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));
    ThrowIfFailed(info->put_PixelType(PT_UCHAR));
    ThrowIfFailed(info->put_BandCount(3));
    return E_INVALIDARG;
}

HRESULT ColormapToRGBFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return ReadWith(topLeft, raster, block, m_valid != 0, 3, 1, m_inputType, EveryBlock, [&](colour::ReadBlocks& blocks) {
        const size_t maskBytes = blocks.MaskBytes();
        // Has to come before Components, which converts only the pixels this mask marks valid.
        std::memcpy(blocks.out[0].mask, blocks.in[0].mask, maskBytes);
        if (IsLookupInput(m_inputType) && IsComponentOutput(blocks.shape.type))
            Components(blocks);
        // Copied only now, so that pixels Components made invalid are invalid in all three bands.
        std::memcpy(blocks.out[1].mask, blocks.out[0].mask, maskBytes);
        std::memcpy(blocks.out[2].mask, blocks.out[0].mask, maskBytes);
        return S_OK;
    });
}

// Picks the kernel by two nested type visits, the output type outside and the input type inside. A
// failure of either is thrown, so it reaches the caller without a result here.
void ColormapToRGBFunction::Components(colour::ReadBlocks& blocks) const
{
    RgbPlanes target;
    for (size_t p = 0; p < 3; ++p)
        target.out[p] = blocks.out[p].pixels;
    target.mask = blocks.out[0].mask;
    target.in = blocks.in[0].pixels;
    target.count = blocks.Count();
    ThrowIfFailed(VisitRealPixelType(ElementType(blocks.shape.type), [&](auto outTag) {
        using Out = typename decltype(outTag)::Value;
        return VisitRealPixelType(ElementType(m_inputType), [&](auto inTag) {
            using In = typename decltype(inTag)::Value;
            // Read has already kept other types out at run time; this test keeps the kernel from
            // being instantiated for them. The table pointer may be null for 32-bit inputs or
            // without a colormap, and Convert2 does not use it in those cases.
            if constexpr (std::is_integral_v<Out> && sizeof(Out) <= 2 && std::is_integral_v<In>)
                Convert2<Out, In>(target, m_colors, m_valueColors.data());
            return S_OK;
        });
    }));
}
