#include "functions/colour/RGB32ToRGBFunction.h"

#include "model/InputBlock.h"
#include "model/ValidPixels.h"
#include "platform/framework/BString.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/KernelTargets.h"

#include <cstring>
#include <cwchar>

namespace {

constexpr UINT c_nameResource = 2671;
constexpr UINT c_descriptionResource = 2672;
constexpr LONG c_referenceProperties = 4;
constexpr const wchar_t* c_multispectralTag = L"MS";

constexpr const wchar_t* c_invalidatedKeyProperties[] = {RasterDB::c_name_WavelengthMax,
                                                         RasterDB::c_name_WavelengthMin};

bool IsDatasetTag(LPCWSTR name) { return name && wcscasecmp(name, RasterDB::c_name_DatasetTag) == 0; }

constexpr bool IsUnpackedOutput(rstPixelType type)
{
    const rstPixelType element = ElementType(type);
    return element == PT_UCHAR || element == PT_USHORT || element == PT_SHORT || element == PT_LONG ||
           element == PT_FLOAT || element == PT_DOUBLE;
}

// The three bytes of every valid packed pixel.
template <class TOut>
TOVI_KERNEL_TARGETS void Unpack(const std::uint32_t* __restrict packed, TOut* __restrict red, TOut* __restrict green,
                                TOut* __restrict blue, BYTE* mask, LONG count)
{
    valid_pixels::ForValid(mask, count, [&](LONG n) {
        const std::uint32_t v = packed[n];
        red[n] = static_cast<TOut>(v >> 16 & 0xFF);
        green[n] = static_cast<TOut>(v >> 8 & 0xFF);
        blue[n] = static_cast<TOut>(v & 0xFF);
    });
}

}  // namespace

RGB32ToRGBFunction::RGB32ToRGBFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4)
{
    m_name.LoadStringW(g_hResInstance, c_nameResource);
    m_description.LoadStringW(g_hResInstance, c_descriptionResource);
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

HRESULT RGB32ToRGBFunction::Bind(IUnknown* arguments)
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
        if (bands != 1 || inputType != PT_ULONG)
            return E_INVALIDARG;
        ThrowIfFailed(info->put_PixelType(PT_UCHAR));
        ThrowIfFailed(info->put_BandCount(3));
        m_bound = true;
        m_arguments = ComPtr<IUnknown>(arguments);
        return S_OK;
    });
}

HRESULT RGB32ToRGBFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (!topLeft || !block)
        return E_INVALIDARG;
    if (!m_helper || !m_bound)
        return E_PENDING;
    return GuardedCall([&] {
        ComPtr<IPixelBlock3> output;
        BlockShape shape;
        if (OutputBlock(block, 3, &output, &shape) != S_OK)
            return S_FALSE;
        if (!IsUnpackedOutput(shape.type))
            return E_NOTIMPL;
        PlaneView planes[3];
        for (LONG p = 0; p < 3; ++p)
            ThrowIfFailed(GetPlaneView(output.Get(), p, &planes[p]));
        ThrowIfFailed(KeepInputBlock(&m_work, 1, shape.width, shape.height, PT_ULONG));
        ThrowIfFailed(m_helper->Read(topLeft, nullptr, raster, m_work.Get()));
        InputPlane input;
        ThrowIfFailed(InputPlaneOf(m_work.Get(), 0, &input));
        const size_t maskBytes = planes[0].MaskBytes();
        const LONG count = static_cast<LONG>(planes[0].PixelCount());
        const auto* packed = static_cast<const std::uint32_t*>(input.pixels);
        BYTE* mask = planes[0].mask;
        std::memcpy(mask, input.mask, maskBytes);
        // A top byte of 0 is NoData: those pixels keep what their planes held.
        for (LONG n = 0; n < count; ++n)
            if (packed[n] <= 0x00FFFFFFu)
                valid_pixels::Invalidate(mask, n);
        ThrowIfFailed(VisitRealPixelType(ElementType(shape.type), [&](auto tag) {
            using Out = typename decltype(tag)::Value;
            Unpack(packed, static_cast<Out*>(planes[0].pixels), static_cast<Out*>(planes[1].pixels),
                   static_cast<Out*>(planes[2].pixels), mask, count);
            return S_OK;
        }));
        std::memcpy(planes[1].mask, mask, maskBytes);
        std::memcpy(planes[2].mask, mask, maskBytes);
        return S_OK;
    });
}

HRESULT RGB32ToRGBFunction::GetBandProperty(LPCWSTR name, LONG band, VARIANT* value)
{
    if (!IsDatasetTag(name))
        return FunctionClass::GetBandProperty(name, band, value);
    if (!value)
        return E_POINTER;
    return GuardedCall([&] {
        VariantClear(value);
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
        FunctionClass::GetAllBandProperties(band, names, values);
        if (!*names || !*values)
            return E_FAIL;
        LONG count = 0;
        ThrowIfFailed((*names)->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            Variant value;
            ThrowIfFailed((*values)->get_Element(i, &value));
            if (value.vt == VT_EMPTY)
                continue;
            BString name;
            ThrowIfFailed((*names)->get_Element(i, &name));
            if (IsDatasetTag(name)) {
                ThrowIfFailed((*values)->Remove(i));
                ThrowIfFailed((*values)->Insert(i, Variant(c_multispectralTag)));
                break;
            }
        }
        return S_OK;
    });
}
