// The dispatch of a block to its kernels, compiled once here rather than in every file that calls it.
#include "functions/colour/ColorspaceKernels.h"

namespace colorspace {

HRESULT RGBToHSV(const Block& block, rstPixelType outputType, rstPixelType inputType)
{
    const double rgbScale = inputType == PT_UCHAR ? 255.0 : 4095.0;
    return detail::Visit(outputType, inputType, [&](auto out, auto in) {
        detail::RGBToHSV2<decltype(out), decltype(in)>(block, rgbScale);
        return S_OK;
    });
}

HRESULT HSVToRGB(const Block& block, rstPixelType outputType, rstPixelType inputType)
{
    return detail::Visit(outputType, inputType, [&](auto out, auto in) {
        const LONG last = detail::LastOutOfRange<decltype(in)>(block);
        detail::HSVToRGB2<decltype(out), decltype(in)>(block, last);
        return last < 0 ? S_OK : E_FAIL;
    });
}

}  // namespace colorspace
