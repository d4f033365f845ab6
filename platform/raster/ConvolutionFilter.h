// The raster core's convolution filter: a stock kernel chosen by type or a kernel of the caller's
// own, applied with OpenCV's filter2D (the same sum of products: OpenCV's "filter" is a
// correlation, the kernel not flipped, which is the rule the filter documents).
#pragma once

#include "platform/raster/NeighbourhoodFilter.h"

class ConvolutionFilter final
    : public NeighbourhoodFilter<ConvolutionFilter, IStockConvolutionFilter, IRasterConvolutionFilter,
                                 IRasterConvolutionFilterImpl> {
public:
    ConvolutionFilter();

    HRESULT put_Type(LONG type) override;
    HRESULT get_Type(LONG* type) override;
    HRESULT PutCoefficients(SAFEARRAY** kernel) override;
    HRESULT GetKernelSize(LONG* columns, LONG* rows) override;
    HRESULT put_MirrorEdges(VARIANT_BOOL mirror) override;
    HRESULT get_MirrorEdges(VARIANT_BOOL* mirror) override;

    cv::Size Window() const { return m_kernel.size(); }
    // With mirrored edges, the cells beyond the frame take the values of their mirror images.
    void Prepare(GrownPlane& plane, LONG column, LONG row, LONG frameWidth, LONG frameHeight);
    void Compute(GrownPlane& plane, FilteredPlane& filtered) const;

private:
    LONG m_type = toviFilterSharpen;
    cv::Mat m_kernel;     // CV_64F, rows x columns
    cv::Mat m_footprint;  // CV_8U: the non-zero coefficients and the centre
    bool m_mirror = false;

    void SetKernel(cv::Mat kernel);
};
