#include "platform/raster/FocalStatisticsFilter.h"

#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformClass.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <limits>
#include <vector>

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

namespace {

// The statistic of the valid cells of one window of the grown plane (its top-left cell at x, y);
// false when it has none.
template <class Work>
bool WindowStatistic(const GrownPlane& plane, cv::Size window, LONG type, int x, int y, double* result)
{
    double low = std::numeric_limits<double>::infinity(), high = -low, sum = 0.0;
    int count = 0;
    for (int j = 0; j < window.height; ++j) {
        const Work* values = plane.values.ptr<Work>(y + j) + x;
        const unsigned char* valid = plane.valid.ptr<unsigned char>(y + j) + x;
        for (int i = 0; i < window.width; ++i) {
            if (!valid[i])
                continue;
            const double v = values[i];
            low = std::min(low, v);
            high = std::max(high, v);
            sum += v;
            ++count;
        }
    }
    *result = type == toviFocalMinimum ? low : (type == toviFocalMaximum ? high : sum / count);
    return count > 0;
}

// The statistic over every window as if every cell were valid, written into out.
void WholeWindows(const GrownPlane& plane, cv::Size window, LONG type, cv::Mat& out)
{
    const cv::Rect inner = plane.Inner();
    const cv::Mat rectangle = cv::getStructuringElement(cv::MORPH_RECT, window);
    if (type == toviFocalMinimum)
        cv::erode(plane.values(inner), out, rectangle, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT);
    else if (type == toviFocalMaximum)
        cv::dilate(plane.values(inner), out, rectangle, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT);
    else
        cv::boxFilter(plane.values(inner), out, -1, window, cv::Point(-1, -1), true, cv::BORDER_CONSTANT);
}

// Few windows hold a NoData cell (those along the raster's edge, say): the statistic of every
// window as if all were valid, then those few again from their valid cells. *anyValid: 0 where a
// window has no valid cell.
template <class Work>
void FewWindowsWithNoData(const GrownPlane& plane, cv::Size window, LONG type, const cv::Mat& touched,
                          cv::Mat& out, cv::Mat* anyValid)
{
    WholeWindows(plane, window, type, out);
    *anyValid = cv::Mat::ones(touched.size(), CV_8U);
    std::vector<cv::Point> points;
    cv::findNonZero(touched, points);
    for (const cv::Point& p : points) {
        double value = 0.0;
        if (WindowStatistic<Work>(plane, window, type, p.x + plane.marginX - window.width / 2,
                                  p.y + plane.marginY - window.height / 2, &value))
            out.at<Work>(p) = static_cast<Work>(value);
        else
            anyValid->at<unsigned char>(p) = 0;
    }
}

}  // namespace

// The statistic of every window into out; *anyValid gets 0 where a window has no valid cell
// (left empty when every cell of the plane is valid).
void FocalStatisticsFilter::Statistic(GrownPlane& plane, cv::Mat& out, cv::Mat* anyValid) const
{
    if (plane.valid.empty() && m_type != toviFocalStandardDeviation) {
        WholeWindows(plane, m_window, m_type, out);
        return;
    }
    if (!plane.valid.empty() && m_type != toviFocalStandardDeviation) {
        cv::Mat touched;
        cv::erode(plane.valid(plane.Inner()), touched, cv::getStructuringElement(cv::MORPH_RECT, m_window));
        touched = touched == 0;
        if (static_cast<size_t>(cv::countNonZero(touched)) * 8 < touched.total()) {
            if (plane.values.depth() == CV_32F)
                FewWindowsWithNoData<float>(plane, m_window, m_type, touched, out, anyValid);
            else
                FewWindowsWithNoData<double>(plane, m_window, m_type, touched, out, anyValid);
            return;
        }
    }
    if (!plane.valid.empty()) {
        cv::boxFilter(plane.valid(plane.Inner()), *anyValid, CV_8U, m_window, cv::Point(-1, -1), false,
                      cv::BORDER_CONSTANT);
    }
    if (m_type == toviFocalMinimum || m_type == toviFocalMaximum) {
        out = Extreme(plane, m_window, m_type == toviFocalMinimum);
        return;
    }
    const double shift = m_type == toviFocalStandardDeviation ? TypicalValue(plane) : 0.0;
    WindowSums sums = SumWindows(plane, m_window, m_type == toviFocalStandardDeviation, shift);
    cv::Mat mean = sums.sum / sums.count;
    if (m_type == toviFocalMean) {
        out = mean;
        return;
    }
    cv::Mat variance = sums.squares / sums.count - mean.mul(mean);
    cv::max(variance, 0.0, variance);
    cv::sqrt(variance, out);
}

void FocalStatisticsFilter::Compute(GrownPlane& plane, FilteredPlane& filtered) const
{
    const cv::Mat centreValid = CentreValidity(plane).clone();
    cv::Mat input = m_fillOnly ? plane.values(plane.Inner()).clone() : cv::Mat();
    cv::Mat anyValid;
    Statistic(plane, filtered.values, &anyValid);
    if (centreValid.empty()) {
        if (m_fillOnly)
            input.copyTo(filtered.values);
        return;
    }
    if (!m_fillOnly) {
        filtered.valid = centreValid;
        return;
    }
    // Valid pixels keep their values; NoData pixels take the statistic of their valid neighbours.
    input.convertTo(input, filtered.values.type());
    input.copyTo(filtered.values, centreValid);
    filtered.valid = centreValid | anyValid;
}

TOVI_PLATFORM_CLASS(CLSID_FocalStatisticsFilter, FocalStatisticsFilter)
