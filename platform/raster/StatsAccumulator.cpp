/*
 * Turns the moments and bins gathered in StatsAccumulator's two passes into a statistics object
 * and a histogram object, handing out both or neither.
 */
#include "platform/raster/StatsAccumulator.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/NumericArrayVariant.h"
#include "platform/raster/RasterHistogram.h"
#include "platform/raster/RasterStatistics.h"

#include <cmath>

HRESULT StatsAccumulator::Make(IRasterStatistics** statistics, IRasterHistogram** histogram) const
{
    if (!statistics || !histogram)
        return E_POINTER;
    *statistics = nullptr;
    *histogram = nullptr;
    return GuardedCall([&] {
        const double n = static_cast<double>(m_count);
        // The shift cancels out of the variance, which divides by n, not n - 1. Values 2, 4, 6 are
        // summed as 0, 2, 4: 20 / 3 - 2 * 2 is about 2.67, and the mean is 2 + 6 / 3 = 4.
        const double variance = std::max(0.0, m_sumOfSquares / n - (m_sum / n) * (m_sum / n));
        ComPtr<IRasterStatistics> madeStatistics;
        ThrowIfFailed(RasterStatistics::CreateInstance(IID_IRasterStatistics, madeStatistics.PutVoid()));
        madeStatistics->put_Minimum(m_minimum);
        madeStatistics->put_Maximum(m_maximum);
        madeStatistics->put_Mean(m_shift + m_sum / n);
        madeStatistics->put_StandardDeviation(std::sqrt(variance));
        ComPtr<IRasterHistogramImpl> madeHistogram;
        ThrowIfFailed(RasterHistogram::CreateInstance(IID_IRasterHistogramImpl, madeHistogram.PutVoid()));
        VARIANT counts;
        VariantFromVector(m_bins, VT_R8, &counts);
        // The result is kept until counts is cleared, so a failing Init does not leak the array.
        HRESULT hr = madeHistogram->Init(c_statsHistogramBins, m_minimum, m_maximum, 0, counts);
        VariantClear(&counts);
        ThrowIfFailed(hr);
        // The last step that can fail; statistics is filled only after it.
        ThrowIfFailed(madeHistogram->QueryInterface(IID_IRasterHistogram, reinterpret_cast<void**>(histogram)));
        *statistics = madeStatistics.Detach();
        return S_OK;
    });
}
