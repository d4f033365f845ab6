// The dispatch of an index block to its kernels, compiled once here rather than in every file that
// calls it.
#include "functions/bandmath/IndexKernels.h"

namespace bandmath {

HRESULT ComputeTwoBandIndex(LONG method, const IndexConstants& constants, const IndexBlock& block)
{
    // This range check leaves PVI as the one method that reaches the default case below.
    if (method < toviBandArithmeticNDVI || method > toviBandArithmeticPVI)
        return E_NOTIMPL;
    // Both derived constants are formed whatever the method, and each formula reads only its own.
    // For TSAVI with s = 1, a = 0.5, X = 0.08, tsaviK is 2 * 0.08 - 0.5 = -0.34.
    const detail::Prepared k = detail::Prepare(constants);
    return VisitElementType(block.outputType, detail::IsIndexOutput(block.outputType), [&](auto out) -> HRESULT {
        using TOut = typename decltype(out)::Value;
        switch (method) {
        case toviBandArithmeticNDVI: return detail::ComputeNDVI<TOut>(block, k);
        case toviBandArithmeticSAVI: return detail::ComputeSAVI<TOut>(block, k);
        case toviBandArithmeticTSAVI: return detail::ComputeTSAVI<TOut>(block, k);
        case toviBandArithmeticMSAVI: return detail::ComputeMSAVI<TOut>(block, k);
        case toviBandArithmeticGEMI:
            // The first four selectors resolve the input type themselves; GEMI and PVI name their
            // kernel directly and so resolve it here.
            return detail::VisitIndexInput(block.inputType, [&](auto in) {
                return detail::ComputeGEMI2<TOut, typename decltype(in)::Value>(block, k);
            });
        default:
            return detail::VisitIndexInput(block.inputType, [&](auto in) {
                return detail::ComputePVI2<TOut, typename decltype(in)::Value>(block, k);
            });
        }
    });
}

HRESULT ComputeGvitm(const IndexBlock& block)
{
    // The kernel returns nothing, so S_OK comes from the visitor once it has run. Six bands of 100
    // sum to -44.36, which an integer output rounds to -44, stored as 212 in unsigned 8-bit.
    return VisitIndexTypes(block.outputType, block.inputType, [&](auto out, auto in) {
        detail::ComputeGVITM2<typename decltype(out)::Value, typename decltype(in)::Value>(block);
    });
}

HRESULT ComputeSultan(const IndexBlock& block)
{
    // The kernel reads in[0] to in[4] and writes all three output planes, so each must be set.
    return VisitIndexTypes(block.outputType, block.inputType, [&](auto out, auto in) {
        detail::ComputeSultan2<typename decltype(out)::Value, typename decltype(in)::Value>(block);
    });
}

HRESULT ComputeNdvi(bool scientific, const IndexBlock& block)
{
    return VisitKernelTypes(block.outputType, detail::IsNdviType(block.outputType), block.inputType,
                            detail::IsNdviType(block.inputType), [&](auto out, auto in) {
                                using TOut = typename decltype(out)::Value;
                                using TIn = typename decltype(in)::Value;
                                // The form is chosen outside the pixel loop, as a template
                                // argument. Infrared 150 and visible 50 give 0.5 in the scientific
                                // form; the scaled one forms 150.5, which an integer output stores
                                // as 150.
                                if (scientific)
                                    detail::Compute2<true, TOut, TIn>(block);
                                else
                                    detail::Compute2<false, TOut, TIn>(block);
                            });
}

}  // namespace bandmath
