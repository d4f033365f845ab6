// The raster core's speckle filter: Lee (with its three noise models), enhanced Lee, Kuan and
// Frost, from the mean and variance of the valid cells of a square window (window sums on
// OpenCV's boxFilter); Frost weights each cell of the window itself.
#pragma once

#include "platform/raster/NeighbourhoodFilter.h"

class SpeckleFilter final : public NeighbourhoodFilter<SpeckleFilter, ISpeckleFilter> {
public:
    HRESULT put_FilterType(LONG type) override;
    HRESULT get_FilterType(LONG* type) override;
    HRESULT SetSize(LONG columns, LONG rows) override;
    HRESULT GetSize(LONG* columns, LONG* rows) override;
    HRESULT put_NoiseModel(LONG model) override;
    HRESULT get_NoiseModel(LONG* model) override;
    HRESULT put_NoiseVariance(double variance) override;
    HRESULT get_NoiseVariance(double* variance) override;
    HRESULT put_AdditiveNoiseMean(double mean) override;
    HRESULT get_AdditiveNoiseMean(double* mean) override;
    HRESULT put_MultiplicativeNoiseMean(double mean) override;
    HRESULT get_MultiplicativeNoiseMean(double* mean) override;
    HRESULT put_NLooks(LONG looks) override;
    HRESULT get_NLooks(LONG* looks) override;
    HRESULT put_DampFactor(double damping) override;
    HRESULT get_DampFactor(double* damping) override;

    cv::Size Window() const { return m_window; }
    void Compute(GrownPlane& plane, FilteredPlane& filtered) const;

    // The filters' formulas, for one pixel of value c in a window of mean m and variance v.
    struct Parameters {
        LONG model = toviSpeckleMultiplicative;
        double noiseVariance = 0.25;
        double additiveMean = 0.0;
        double multiplicativeMean = 1.0;
        LONG looks = 1;
        double damping = 1.0;
    };
    static double Lee(const Parameters& p, double c, double m, double v);
    static double Kuan(const Parameters& p, double c, double m, double v);
    static double EnhancedLee(const Parameters& p, double c, double m, double v);
    // The squared coefficient of variation (0 when the mean is 0).
    static double VariationSquared(double m, double v) { return m == 0.0 ? 0.0 : v / (m * m); }

private:
    cv::Mat Frost(const GrownPlane& plane, const cv::Mat& mean, const cv::Mat& variance) const;

    LONG m_type = toviSpeckleLee;
    cv::Size m_window{3, 3};
    Parameters m_parameters;
};
