#include "functions/enhance/ContrastBrightnessFunction.h"

#include <algorithm>
#include <cmath>

ContrastBrightnessFunction::ContrastBrightnessFunction(IUnknown* outer)
    : OneInputPixelFunction(outer, toviGravonVersion5, TextsOfRow{})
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
        ComPtr<IRaster> input;
        if (FAILED(OpenRasterOf(typed, &input)))
            return E_INVALIDARG;
        typed->get_ContrastOffset(&m_contrast);
        typed->get_BrightnessOffset(&m_brightness);
        // An offset that is no number maps every pixel as the flattening contrast does: a NaN line
        // would be rounded into the 8-bit table, a conversion with no defined result.
        const bool noNumber = std::isnan(m_contrast) || std::isnan(m_brightness);
        for (int x = 0; x < 256; ++x) {
            const double r = noNumber ? 127.5 : Map(x, m_contrast, m_brightness);
            // The unsigned table is indexed by the value, the signed one by the value's byte.
            m_unsigned[static_cast<size_t>(x)] = static_cast<std::uint8_t>(std::floor(std::clamp(r, 0.0, 255.0) + 0.5));
            const double signedValue = r < 0.0 ? -128.0 : (r > 255.0 ? 127.0 : r - 128.0);
            m_signed[static_cast<std::uint8_t>(x - 128)] = static_cast<std::int8_t>(std::floor(signedValue + 0.5));
        }
        return BindPixelInput(input.Get());
    });
}
