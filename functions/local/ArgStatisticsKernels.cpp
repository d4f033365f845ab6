// The dispatch of a block to its kernels, compiled once here rather than in every file that calls it.
#include "functions/local/ArgStatisticsKernels.h"

namespace argstatistics {

HRESULT Compute(const Parameters& parameters, const Block& block)
{
    if (static_cast<ULONG>(parameters.inputType) > PT_DOUBLE)
        return E_NOTIMPL;
    if (parameters.statistic < toviArgStatisticsMaximum || parameters.statistic > toviArgStatisticsDuration)
        return S_OK;
    return VisitRealPixelType(block.outputType, [&](auto outputTag) {
        using Out = typename decltype(outputTag)::Value;
        return VisitRealPixelType(parameters.inputType, [&](auto inputTag) {
            detail::Run<typename decltype(inputTag)::Value, Out>(parameters, block);
            return S_OK;
        });
    });
}

}  // namespace argstatistics
