/*
 * Replaces each cell of a raster plane by an estimate drawn from the window around it. The
 * property setters and SetSize only store settings; Compute reads them when a plane is filtered,
 * derives the mean and variance of each window from sums over its valid cells, and hands them on
 * with the cell's own value. Lee, Kuan and EnhancedLee are per-pixel formulas that blend mean and
 * value, while Frost goes back to the cells of the window.
 */
#include "platform/raster/SpeckleFilter.h"

#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <cmath>

// Takes the window as a signal times noise of mean u and variance su2, plus noise of mean a and
// variance sa2; the model zeroes the variance it leaves out. x is the signal's mean, vx its
// variance once the noise's share is removed. With the default parameters, c = 20, m = 10 and v =
// 50 give x = 10, vx = 25 / 1.25 = 20, k = 20 / 45 and a result of about 14.4.
double SpeckleFilter::Lee(const Parameters& p, double c, double m, double v)
{
    const bool multiplicative = p.model != toviSpeckleAdditive;
    const bool additive = p.model != toviSpeckleMultiplicative;
    const double su2 = multiplicative ? p.noiseVariance : 0.0;
    const double sa2 = additive ? p.noiseVariance : 0.0;
    const double u = multiplicative ? p.multiplicativeMean : 1.0;
    const double a = p.additiveMean;
    const double x = (m - a) / u;
    const double vx = std::max(0.0, (v - su2 * x * x - sa2) / (u * u + su2));
    const double divisor = u * u * vx + su2 * x * x + sa2;
    // A window of zeros under the multiplicative model makes the divisor zero; k = 0 then yields x
    // instead of NaN.
    const double k = divisor == 0.0 ? 0.0 : u * vx / divisor;
    return x + k * (c - (u * x + a));
}

double SpeckleFilter::Kuan(const Parameters& p, double c, double m, double v)
{
    const double cu2 = 1.0 / p.looks;
    const double ci2 = VariationSquared(m, v);
    // The first test also keeps a zero ci2 (flat window or zero mean) out of the division. With
    // looks = 4, c = 20, m = 10 and v = 50, cu2 is 0.25, ci2 is 0.5, w is 0.5 / 1.25 = 0.4 and the
    // result 14.
    const double w = ci2 <= cu2 ? 0.0 : std::clamp((1.0 - cu2 / ci2) / (1.0 + cu2), 0.0, 1.0);
    return m + w * (c - m);
}

double SpeckleFilter::EnhancedLee(const Parameters& p, double c, double m, double v)
{
    const double cu = std::sqrt(1.0 / p.looks);
    const double cmax = std::sqrt(1.0 + 2.0 / p.looks);
    const double ci = std::sqrt(VariationSquared(m, v));
    if (ci <= cu)
        return m;
    // Returning here keeps the divisor cmax - ci below above zero.
    if (ci >= cmax)
        return c;
    // The weight of the mean falls from 1 near cu towards 0 near cmax when damping is positive.
    // For the same pixel with looks = 4 and damping = 1, ci is about 0.707, w about 0.67 and the
    // result about 13.3.
    const double w = std::exp(-p.damping * (ci - cu) / (cmax - ci));
    return m * w + c * (1.0 - w);
}

HRESULT SpeckleFilter::put_FilterType(LONG type)
{
    if (type < toviSpeckleLee || type > toviSpeckleKuan)
        return E_INVALIDARG;
    m_type = type;
    return S_OK;
}

HRESULT SpeckleFilter::get_FilterType(LONG* type)
{
    return GetOut(m_type, type);
}

HRESULT SpeckleFilter::SetSize(LONG columns, LONG rows)
{
    if (!IsKernelSide(columns) || !IsKernelSide(rows))
        return E_INVALIDARG;
    m_window = cv::Size(columns, rows);
    return S_OK;
}

HRESULT SpeckleFilter::GetSize(LONG* columns, LONG* rows)
{
    if (!columns || !rows)
        return E_POINTER;
    *columns = m_window.width;
    *rows = m_window.height;
    return S_OK;
}

HRESULT SpeckleFilter::put_NoiseModel(LONG model)
{
    if (model < toviSpeckleMultiplicative || model > toviSpeckleAdditiveAndMultiplicative)
        return E_INVALIDARG;
    m_parameters.model = model;
    return S_OK;
}

HRESULT SpeckleFilter::get_NoiseModel(LONG* model)
{
    return GetOut(m_parameters.model, model);
}

HRESULT SpeckleFilter::put_NoiseVariance(double variance)
{
    m_parameters.noiseVariance = variance;
    return S_OK;
}

HRESULT SpeckleFilter::get_NoiseVariance(double* variance)
{
    return GetOut(m_parameters.noiseVariance, variance);
}

HRESULT SpeckleFilter::put_AdditiveNoiseMean(double mean)
{
    m_parameters.additiveMean = mean;
    return S_OK;
}

HRESULT SpeckleFilter::get_AdditiveNoiseMean(double* mean)
{
    return GetOut(m_parameters.additiveMean, mean);
}

HRESULT SpeckleFilter::put_MultiplicativeNoiseMean(double mean)
{
    m_parameters.multiplicativeMean = mean;
    return S_OK;
}

HRESULT SpeckleFilter::get_MultiplicativeNoiseMean(double* mean)
{
    return GetOut(m_parameters.multiplicativeMean, mean);
}

HRESULT SpeckleFilter::put_NLooks(LONG looks)
{
    // Kuan and EnhancedLee divide by the number of looks, so zero must not get in.
    if (looks < 1)
        return E_INVALIDARG;
    m_parameters.looks = looks;
    return S_OK;
}

HRESULT SpeckleFilter::get_NLooks(LONG* looks)
{
    return GetOut(m_parameters.looks, looks);
}

HRESULT SpeckleFilter::put_DampFactor(double damping)
{
    m_parameters.damping = damping;
    return S_OK;
}

HRESULT SpeckleFilter::get_DampFactor(double* damping)
{
    return GetOut(m_parameters.damping, damping);
}

// Averages the valid cells of each window with weights that fall with distance, faster where the
// window varies more. A flat window has ci2 = 0, so its weights are all 1 and the result is the
// plain mean.
cv::Mat SpeckleFilter::Frost(const GrownPlane& plane, const cv::Mat& mean, const cv::Mat& variance) const
{
    cv::Mat values;
    plane.values.convertTo(values, CV_64F);
    const int halfX = m_window.width / 2, halfY = m_window.height / 2;
    cv::Mat result(mean.size(), CV_64F);
    for (int y = 0; y < result.rows; ++y)
        for (int x = 0; x < result.cols; ++x) {
            const double ci2 = VariationSquared(mean.at<double>(y, x), variance.at<double>(y, x));
            double weighted = 0.0, weights = 0.0;
            for (int dy = -halfY; dy < m_window.height - halfY; ++dy)
                for (int dx = -halfX; dx < m_window.width - halfX; ++dx) {
                    // The plane is larger than the result by its margins, so result cell (x, y)
                    // lies at (x + marginX, y + marginY) in it.
                    const int gx = x + plane.marginX + dx, gy = y + plane.marginY + dy;
                    if (!plane.valid.empty() && !plane.valid.at<unsigned char>(gy, gx))
                        continue;
                    // With damping = 1 and ci2 = 0.5, a direct neighbour weighs exp(-0.5), about
                    // 0.61, and a diagonal one about 0.49.
                    const double w = std::exp(-m_parameters.damping * ci2 * std::hypot(dx, dy));
                    weighted += w * values.at<double>(gy, gx);
                    weights += w;
                }
            // A valid centre cell weighs exp(0) = 1, so weights cannot be zero there.
            result.at<double>(y, x) = weighted / weights;
        }
    return result;
}

void SpeckleFilter::Compute(GrownPlane& plane, FilteredPlane& filtered) const
{
    filtered.valid = CentreValidity(plane).clone();
    // The sums are taken of values less this shift, which leaves the variance unchanged but keeps
    // the squares small, so that the subtraction below loses fewer digits.
    const double shift = TypicalValue(plane);
    const WindowSums sums = SumWindows(plane, m_window, true, shift);
    cv::Mat shiftedMean = sums.sum / sums.count;
    cv::Mat variance = sums.squares / sums.count - shiftedMean.mul(shiftedMean);
    // Rounding can leave a flat window slightly below zero, which would turn the square root in
    // EnhancedLee into NaN.
    cv::max(variance, 0.0, variance);
    const cv::Mat mean = shiftedMean + shift;
    if (m_type == toviSpeckleFrost) {
        filtered.values = Frost(plane, mean, variance);
        return;
    }
    cv::Mat centre;
    plane.values(plane.Inner()).convertTo(centre, CV_64F);
    auto formula = m_type == toviSpeckleKuan ? &Kuan : m_type == toviSpeckleEnhancedLee ? &EnhancedLee : &Lee;
    filtered.values = cv::Mat(mean.size(), CV_64F);
    for (int y = 0; y < mean.rows; ++y)
        for (int x = 0; x < mean.cols; ++x)
            filtered.values.at<double>(y, x) =
                formula(m_parameters, centre.at<double>(y, x), mean.at<double>(y, x), variance.at<double>(y, x));
}

TOVI_PLATFORM_CLASS(CLSID_SpeckleFilter, SpeckleFilter)
