// The raster core's focal statistics filter. Where every cell of a plane's grown block is valid,
// the mean is OpenCV's normalised boxFilter and the minimum and maximum its erode and dilate with a
// rectangle; where some are not, NoData cells are left out: the mean and the standard deviation
// divide window sums of the valid cells (boxFilter) by their count, and the minimum and maximum
// see NoData cells as +inf and -inf.
#pragma once

#include "platform/raster/NeighbourhoodFilter.h"

class FocalStatisticsFilter final : public NeighbourhoodFilter<FocalStatisticsFilter, IFocalStatisticsFilter2> {
public:
    HRESULT SetKernelSize(LONG columns, LONG rows) override;
    HRESULT GetKernelSize(LONG* columns, LONG* rows) override;
    HRESULT put_StatisticType(LONG type) override;
    HRESULT get_StatisticType(LONG* type) override;
    HRESULT put_FillNoDataOnly(VARIANT_BOOL fillOnly) override;
    HRESULT get_FillNoDataOnly(VARIANT_BOOL* fillOnly) override;

    cv::Size Window() const { return m_window; }
    void Compute(GrownPlane& plane, FilteredPlane& filtered) const;

private:
    void Statistic(GrownPlane& plane, cv::Mat& out, cv::Mat* anyValid) const;

    cv::Size m_window{3, 3};
    LONG m_type = toviFocalMean;
    bool m_fillOnly = false;
};
