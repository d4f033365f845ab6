/*
 * Splits one band of packed 32-bit colour into red, green and blue planes that share one validity
 * mask. Bind checks the input and describes the output as three byte bands; Read takes only the
 * bound state from it, since its band counts and input type are fixed. Read builds the mask in the
 * first plane, writes the colours and then copies the mask to the other planes. The band property
 * methods answer the dataset tag with the multispectral one and leave other properties to the base
 * class.
 */
#include "functions/colour/RGB32ToRGBFunction.h"

#include "model/ValidPixels.h"
#include "platform/framework/BString.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelTypes.h"

#include <cstring>
#include <cwchar>

namespace {

constexpr LONG c_referenceProperties = 4;
constexpr const wchar_t* c_multispectralTag = L"MS";

constexpr const wchar_t* c_invalidatedKeyProperties[] = {RasterDB::c_name_WavelengthMax,
                                                         RasterDB::c_name_WavelengthMin};

// A null name is simply not the tag, so GetBandProperty passes it on to the base class.
bool IsDatasetTag(LPCWSTR name) { return name && wcscasecmp(name, RasterDB::c_name_DatasetTag) == 0; }

// Each of these types holds 0 to 255 exactly, so Convert can cast a colour byte without rounding
// or clamping.
constexpr bool IsUnpackedOutput(rstPixelType type)
{
    const rstPixelType element = ElementType(type);
    return element == PT_UCHAR || element == PT_USHORT || element == PT_SHORT || element == PT_LONG ||
           element == PT_FLOAT || element == PT_DOUBLE;
}

// The three bytes of every packed pixel whose top byte is set, whatever its validity: a pixel
// invalid in the input still carries its colour. A top byte of 0 leaves the planes as they were;
// the select keeps the loop free of branches so that it vectorises.
template <class TOut>
TOVI_KERNEL_TARGETS void Convert(const std::uint32_t* __restrict packed, TOut* __restrict red, TOut* __restrict green,
                                TOut* __restrict blue, LONG count)
{
    for (LONG n = 0; n < count; ++n) {
        const std::uint32_t v = packed[n];
        // True exactly when the top byte is not 0: 0x01000000 passes and 0x00FFFFFF does not. A
        // pixel of 0xFF102030 gives red 16, green 32 and blue 48.
        const bool coloured = v > 0x00FFFFFFu;
        red[n] = coloured ? static_cast<TOut>(v >> 16 & 0xFF) : red[n];
        green[n] = coloured ? static_cast<TOut>(v >> 8 & 0xFF) : green[n];
        blue[n] = coloured ? static_cast<TOut>(v & 0xFF) : blue[n];
    }
}

}  // namespace

RGB32ToRGBFunction::RGB32ToRGBFunction(IUnknown* outer) : ColourFunction(outer, toviGravonVersion4, TextsOfRow{})
{
    TakeKeyPropertiesExcept(c_invalidatedKeyProperties);
}

HRESULT RGB32ToRGBFunction::BindOwn(IUnknown* arguments)
{
    return BindToRaster(arguments, c_referenceProperties, [&](const colour::BoundInput& input) -> HRESULT {
        if (input.bands != 1 || input.type != PT_ULONG)
            return E_INVALIDARG;
        ThrowIfFailed(input.info->put_PixelType(PT_UCHAR));
        ThrowIfFailed(input.info->put_BandCount(3));
        // A NoData value of the input stands for a whole packed pixel and would mean nothing for a
        // single colour byte; validity reaches the output through the masks instead.
        DropInputNoData(input.info.Get());
        return S_OK;
    });
}

HRESULT RGB32ToRGBFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // EveryBlock turns no pixel type away, so the type of the block has to be tested before its
    // planes are written.
    return ReadWith(topLeft, raster, block, m_valid != 0, 3, 1, PT_ULONG, EveryBlock, [&](colour::ReadBlocks& blocks) {
        const size_t maskBytes = blocks.MaskBytes();
        const LONG count = blocks.Count();
        const auto* packed = static_cast<const std::uint32_t*>(blocks.in[0].pixels);
        BYTE* mask = blocks.out[0].mask;
        std::memcpy(mask, blocks.in[0].mask, maskBytes);
        // A top byte of 0 is NoData: those pixels keep what their planes held.
        for (LONG n = 0; n < count; ++n)
            if (packed[n] <= 0x00FFFFFFu)
                valid_pixels::Invalidate(mask, n);
        // Blocks of other types (signed 8-bit, unsigned 32-bit, complex) get the masks alone.
        if (IsUnpackedOutput(blocks.shape.type))
            ThrowIfFailed(VisitRealPixelType(ElementType(blocks.shape.type), [&](auto tag) {
                using Out = typename decltype(tag)::Value;
                Convert(packed, static_cast<Out*>(blocks.out[0].pixels), static_cast<Out*>(blocks.out[1].pixels),
                       static_cast<Out*>(blocks.out[2].pixels), count);
                return S_OK;
            }));
        // Has to follow the loop that invalidates pixels, or the green and blue planes would still
        // show pixels with a top byte of 0 as valid.
        std::memcpy(blocks.out[1].mask, mask, maskBytes);
        std::memcpy(blocks.out[2].mask, mask, maskBytes);
        return S_OK;
    });
}

// The tag is the same for every band, and the band number is not checked for it.
HRESULT RGB32ToRGBFunction::GetBandProperty(LPCWSTR name, LONG band, VARIANT* value)
{
    if (!IsDatasetTag(name))
        return ColourFunction::GetBandProperty(name, band, value);
    if (!value)
        return E_POINTER;
    return GuardedCall([&] {
        // An out-parameter: what it held is the caller's, never to be freed here.
        VariantInit(value);
        // Set before the allocation: if that fails, the caller gets a null BSTR, which is a valid
        // empty string and can be cleared as usual.
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(c_multispectralTag);
        return value->bstrVal ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT RGB32ToRGBFunction::GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values)
{
    if (!names || !values)
        return E_POINTER;
    return GuardedCall([&] {
        // The base class fills both arrays; its result code is not used, and the arrays themselves
        // are tested instead.
        ColourFunction::GetAllBandProperties(band, names, values);
        if (!*names || !*values)
            return E_FAIL;
        LONG count = 0;
        ThrowIfFailed((*names)->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            Variant value;
            ThrowIfFailed((*values)->get_Element(i, &value));
            // A tag listed without a value stays empty, as the entry is passed over before its
            // name is read.
            if (value.vt == VT_EMPTY)
                continue;
            BString name;
            ThrowIfFailed((*names)->get_Element(i, &name));
            if (IsDatasetTag(name)) {
                // Removing and inserting at the same index keeps each value beside its name. The
                // loop ends right after, so only the first tag that has a value is replaced.
                ThrowIfFailed((*values)->Remove(i));
                ThrowIfFailed((*values)->Insert(i, Variant(c_multispectralTag)));
                break;
            }
        }
        // Also the answer when the base class lists no dataset tag; none is added then.
        return S_OK;
    });
}
