#include "functions/enhance/ContrastBrightnessFunction.h"

#include "model/ValidPixels.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr ResourceTexts c_texts{.name = 2697, .description = 2698};

constexpr ArgumentRow c_raster{.name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true};
constexpr ArgumentRow c_contrastOffset{.name = L"ContrastOffset", .kind = ArgumentKind::Number};
constexpr ArgumentRow c_brightnessOffset{.name = L"BrightnessOffset", .kind = ArgumentKind::Number};
constexpr ArgumentRow c_rows[] = {c_raster, c_contrastOffset, c_brightnessOffset};

constexpr LONG c_referenceProperties = 12;

// Replaces every valid value of a plane by its table entry.
template <class T>
void MapValid(T* values, const BYTE* mask, LONG count, const T* table)
{
    auto index = [](T v) { return static_cast<std::uint8_t>(v); };  // -128 .. -1 wrap to 128 .. 255
    valid_pixels::ForValid(mask, count, [&](LONG n) { values[n] = table[index(values[n])]; });
}

}  // namespace

ContrastBrightnessFunction::ContrastBrightnessFunction(IUnknown* outer)
    : FunctionClass(outer, toviGravonVersion5, c_texts)
{
}

double ContrastBrightnessFunction::Map(double x, double contrast, double brightness)
{
    const double s = 200.0 * x + 510.0 * brightness;
    const double d = s - 25500.0;
    if (contrast >= 100.0)
        return s >= 25500.0 ? 255.0 : 0.0;
    if (contrast >= 0.0)
        return (d + 256.0 * (100.0 - contrast)) / (2.0 * (100.0 - contrast));
    if (contrast > -100.0)
        return (d * (contrast + 100.0) + 2560000.0) / 20000.0;
    return 127.5;
}

HRESULT ContrastBrightnessFunction::BindOwn(IUnknown* arguments)
{
    return BindWith<IContrastBrightnessFunctionArguments>(arguments, [&](IContrastBrightnessFunctionArguments* typed) {
        ComPtr<IUnknown> value;
        typed->get_Raster(value.Put());
        ComPtr<IRaster> input;
        BasicFunction::Open(value.Get(), input.Put());
        if (!input)
            return E_INVALIDARG;
        typed->get_ContrastOffset(&m_contrast);
        typed->get_BrightnessOffset(&m_brightness);
        // Offsets that are no numbers map every pixel as the flattening contrast does.
        for (int x = 0; x < 256; ++x) {
            const double y = Map(x, m_contrast, m_brightness);
            const double r = std::isnan(y) ? 127.5 : y;
            // The unsigned table is indexed by the value, the signed one by the value's byte.
            m_unsigned[static_cast<size_t>(x)] = static_cast<std::uint8_t>(std::floor(std::clamp(r, 0.0, 255.0) + 0.5));
            const double signedValue = r < 0.0 ? -128.0 : (r > 255.0 ? 127.0 : r - 128.0);
            m_signed[static_cast<std::uint8_t>(x - 128)] = static_cast<std::int8_t>(std::floor(signedValue + 0.5));
        }
        ComPtr<IRasterInfo> info;
        rstPixelType type = PT_UNKNOWN;
        const HRESULT hr = BindInput(input.Get(), c_referenceProperties, false, &info, &type);
        if (FAILED(hr))
            return hr;
        return info->get_BandCount(&m_bandCount);
    });
}

HRESULT ContrastBrightnessFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_helper != nullptr, {}, [&] {
        ComPtr<IPixelBlock3> output;
        BlockShape shape;
        if (OutputBlock(block, m_bandCount, &output, &shape) != S_OK)
            return S_FALSE;
        const HRESULT hr = m_helper->Read(topLeft, nullptr, raster, block);
        if (FAILED(hr))
            return hr;
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        if (shape.type != PT_UCHAR && shape.type != PT_CHAR)
            return S_OK;
        for (LONG plane = 0; plane < shape.planes; ++plane) {
            PlaneView view;
            ThrowIfFailed(GetPlaneView(output.Get(), plane, &view));
            const auto count = static_cast<LONG>(view.PixelCount());
            if (shape.type == PT_UCHAR)
                MapValid(static_cast<std::uint8_t*>(view.pixels), view.mask, count, m_unsigned.data());
            else
                MapValid(static_cast<std::int8_t*>(view.pixels), view.mask, count, m_signed.data());
        }
        return S_OK;
    });
}

// ---- ContrastBrightnessFunctionArguments --------------------------------------------------------

std::span<const ArgumentRow> ContrastBrightnessFunctionArguments::Rows() { return c_rows; }

HRESULT ContrastBrightnessFunctionArguments::get_Raster(IUnknown** raster) { return GetObject(c_raster, raster); }

HRESULT ContrastBrightnessFunctionArguments::putref_Raster(IUnknown* raster) { return PutObject(c_raster, raster); }

HRESULT ContrastBrightnessFunctionArguments::put_ContrastOffset(double offset)
{
    return PutNumber(c_contrastOffset, offset);
}

HRESULT ContrastBrightnessFunctionArguments::get_ContrastOffset(double* offset)
{
    return GetNumber(c_contrastOffset, offset);
}

HRESULT ContrastBrightnessFunctionArguments::get_BrightnessOffset(double* offset)
{
    return GetNumber(c_brightnessOffset, offset);
}

HRESULT ContrastBrightnessFunctionArguments::put_BrightnessOffset(double offset)
{
    return PutNumber(c_brightnessOffset, offset);
}
