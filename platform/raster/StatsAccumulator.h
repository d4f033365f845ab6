// Statistics and a 256-bin histogram of the valid values of a band, gathered in two passes.
#pragma once

#include "interfaces/raster.h"

#include <algorithm>
#include <limits>
#include <vector>

// The number of equal bins of a computed histogram, spanning [minimum, maximum].
inline constexpr LONG c_statsHistogramBins = 256;

// The statistics and histogram of values seen twice: every value through AddMoment in a first
// pass, then every value again through AddToBin, once the extremes are known.
class StatsAccumulator {
public:
    void AddMoment(double value)
    {
        if (m_count++ == 0)
            m_shift = value;
        const double d = value - m_shift;  // moments about the first value, against cancellation
        m_sum += d;
        m_sumOfSquares += d * d;
        m_minimum = std::min(m_minimum, value);
        m_maximum = std::max(m_maximum, value);
    }
    void AddToBin(double value)
    {
        const double span = m_maximum - m_minimum;
        const double position = span > 0.0 ? (value - m_minimum) / span * c_statsHistogramBins : 0.0;
        m_bins[std::min<LONG>(static_cast<LONG>(position), c_statsHistogramBins - 1)] += 1.0;
    }
    size_t Count() const { return m_count; }
    // New statistics (minimum, maximum, mean, standard deviation) and a new histogram of the
    // values seen; meant for a count above zero.
    HRESULT Make(IRasterStatistics** statistics, IRasterHistogram** histogram) const;

private:
    size_t m_count = 0;
    double m_shift = 0.0;
    double m_sum = 0.0;
    double m_sumOfSquares = 0.0;
    double m_minimum = std::numeric_limits<double>::infinity();
    double m_maximum = -std::numeric_limits<double>::infinity();
    std::vector<double> m_bins = std::vector<double>(c_statsHistogramBins, 0.0);
};
