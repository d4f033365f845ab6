// The dispatch of a band to its kernel, compiled once here rather than in every file that calls it.
#include "functions/local/ArithmeticKernels.h"

namespace arithmetic {

HRESULT ComputeBand(const Band& band)
{
    if (band.count < 0 || (band.count > 0 && (!band.out || !band.first || !band.second || !band.mask)))
        return E_INVALIDARG;
    return VisitRealPixelType(detail::ElementType(band.outputType), [&](auto out) -> HRESULT {
        if constexpr (decltype(out)::code < PT_UCHAR)
            return E_NOTIMPL;
        else
            return Compute<typename decltype(out)::Value>(band);
    });
}

}  // namespace arithmetic
