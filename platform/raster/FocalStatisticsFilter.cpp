#include "platform/raster/FocalStatisticsFilter.h"

#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformClass.h"

#include <opencv2/imgproc.hpp>

#include <limits>

namespace {

// The extreme of the valid cells of each window: erode (minimum) or dilate (maximum) with NoData
// cells set to the value that never wins.
cv::Mat Extreme(GrownPlane& plane, cv::Size window, bool minimum)
{
    const cv::Mat rectangle = cv::getStructuringElement(cv::MORPH_RECT, window);
    const cv::Rect inner = plane.Inner();
    cv::Mat result;
    if (!plane.valid.empty()) {
        plane.Writable();
        const double never = minimum ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        plane.values.setTo(never, plane.valid == 0);
    }
    if (minimum)
        cv::erode(plane.values(inner), result, rectangle, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                  cv::Scalar::all(std::numeric_limits<double>::infinity()));
    else
        cv::dilate(plane.values(inner), result, rectangle, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::Scalar::all(-std::numeric_limits<double>::infinity()));
    return result;
}

}  // namespace

HRESULT FocalStatisticsFilter::SetKernelSize(LONG columns, LONG rows)
{
    if (!IsKernelSide(columns) || !IsKernelSide(rows))
        return E_INVALIDARG;
    m_window = cv::Size(columns, rows);
    return S_OK;
}

HRESULT FocalStatisticsFilter::GetKernelSize(LONG* columns, LONG* rows)
{
    if (!columns || !rows)
        return E_POINTER;
    *columns = m_window.width;
    *rows = m_window.height;
    return S_OK;
}

HRESULT FocalStatisticsFilter::put_StatisticType(LONG type)
{
    if (type < toviFocalMinimum || type > toviFocalStandardDeviation)
        return E_INVALIDARG;
    m_type = type;
    return S_OK;
}

HRESULT FocalStatisticsFilter::get_StatisticType(LONG* type)
{
    return GetOut(m_type, type);
}

HRESULT FocalStatisticsFilter::put_FillNoDataOnly(VARIANT_BOOL fillOnly)
{
    m_fillOnly = fillOnly != VARIANT_FALSE;
    return S_OK;
}

HRESULT FocalStatisticsFilter::get_FillNoDataOnly(VARIANT_BOOL* fillOnly)
{
    return GetOut<VARIANT_BOOL>(m_fillOnly ? VARIANT_TRUE : VARIANT_FALSE, fillOnly);
}

// The statistic of every window; *count gets the number of valid cells of each window, left
// empty when every cell of the plane is valid.
cv::Mat FocalStatisticsFilter::Statistic(GrownPlane& plane, cv::Mat* count) const
{
    const bool allValid = plane.valid.empty();
    if (!allValid)
        cv::boxFilter(plane.valid(plane.Inner()), *count, CV_32S, m_window, cv::Point(-1, -1), false,
                      cv::BORDER_CONSTANT);
    if (m_type == toviFocalMinimum || m_type == toviFocalMaximum)
        return Extreme(plane, m_window, m_type == toviFocalMinimum);
    if (m_type == toviFocalMean && allValid) {
        cv::Mat mean;
        cv::boxFilter(plane.values(plane.Inner()), mean, -1, m_window, cv::Point(-1, -1), true, cv::BORDER_CONSTANT);
        return mean;
    }
    const double shift = m_type == toviFocalStandardDeviation ? TypicalValue(plane) : 0.0;
    WindowSums sums = SumWindows(plane, m_window, m_type == toviFocalStandardDeviation, shift);
    cv::Mat mean = sums.sum / sums.count;
    if (m_type == toviFocalMean)
        return mean;
    cv::Mat variance = sums.squares / sums.count - mean.mul(mean);
    cv::max(variance, 0.0, variance);
    cv::Mat deviation;
    cv::sqrt(variance, deviation);
    return deviation;
}

FilteredPlane FocalStatisticsFilter::Compute(GrownPlane& plane) const
{
    FilteredPlane filtered;
    const cv::Mat centreValid = CentreValidity(plane).clone();
    cv::Mat input = m_fillOnly ? plane.values(plane.Inner()).clone() : cv::Mat();
    cv::Mat count;
    filtered.values = Statistic(plane, &count);
    if (centreValid.empty()) {
        if (m_fillOnly)
            filtered.values = input;
        return filtered;
    }
    if (!m_fillOnly) {
        filtered.valid = centreValid;
        return filtered;
    }
    // Valid pixels keep their values; NoData pixels take the statistic of their valid neighbours.
    input.convertTo(input, filtered.values.type());
    input.copyTo(filtered.values, centreValid);
    filtered.valid = centreValid | (count > 0);
    return filtered;
}

TOVI_PLATFORM_CLASS(CLSID_FocalStatisticsFilter, FocalStatisticsFilter)
