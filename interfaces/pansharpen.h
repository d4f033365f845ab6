// The pansharpening functions: their arguments, and the platform's pansharpening pixel filter.
#pragma once

#include "platform/win/com.h"
#include "interfaces/function.h"
#include "interfaces/dataset.h"
#include "interfaces/values.h"

TOVI_DECLARE_IID(IPanSharpenGramSchmidtFunctionArguments, "B696B75D-9C40-45B8-963D-1F00AF7379D9")
TOVI_DECLARE_IID(IPansharpeningFunctionArguments, "B1139E6A-2820-4F78-9E77-3A868980AFED")
TOVI_DECLARE_IID(IPansharpeningFunctionArguments2, "1D5EF41D-7F44-4552-ABD6-76E7F5045C5A")
TOVI_DECLARE_IID(IPansharpeningFilter, "E1A506B9-9DDC-4E7A-9408-58AFF5323A8E")
TOVI_DECLARE_IID(IPansharpeningFilter2, "029FDFE3-92EB-4FB6-ACE5-7B458B7593DB")
TOVI_DECLARE_CLSID(PansharpeningFilter, "5A477885-1D38-453A-B4DC-C6F17DAD4F11")

// The pansharpening methods. Gram-Schmidt is the library's own (the Gram-Schmidt pansharpening
// function); every other value selects a method of the pansharpening filter, on the MS bands m_k
// resampled onto the pan grid, the pan p and the normalised weights w_k:
//   IHS            m_k + (p - I), I the mean of the first three bands;
//   Brovey         m_k * p / (mean of the bands);
//   WeightedBrovey m_k * p / sum(w_k m_k), the infrared image (when given) standing in for the
//                  fourth band in the sum;
//   SimpleMean     (m_k + p) / 2.
// A type the filter does not know leaves the bands as they are.
enum toviPansharpeningType : LONG {
    toviPansharpeningIHS = 0,
    toviPansharpeningBrovey = 1,
    toviPansharpeningWeightedBrovey = 2,
    toviPansharpeningSimpleMean = 3,
    toviPansharpeningGramSchmidt = 4,
};

// The multispectral and panchromatic images (a raster, raster dataset, dataset name or function
// raster dataset each) and the optional weight of each multispectral band in the simulated pan.
// putref_Weights refuses NULL with E_INVALIDARG.
struct IPanSharpenGramSchmidtFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_MSImage(IUnknown** image) = 0;
    virtual HRESULT putref_MSImage(IUnknown* image) = 0;
    virtual HRESULT get_PanImage(IUnknown** image) = 0;
    virtual HRESULT putref_PanImage(IUnknown* image) = 0;
    virtual HRESULT get_Weights(IDoubleArray** weights) = 0;
    virtual HRESULT putref_Weights(IDoubleArray* weights) = 0;
};

// The arguments of the pansharpening function: "MSImage", "PanImage", "InfraredImage" (optional),
// "PansharpeningType" (2 when none was put) and "Weights" (0.166, 0.167, 0.167, 0.5 at first;
// putref_Weights refuses NULL with E_INVALIDARG).
struct IPansharpeningFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_MSImage(IUnknown** image) = 0;
    virtual HRESULT putref_MSImage(IUnknown* image) = 0;
    virtual HRESULT get_PanImage(IUnknown** image) = 0;
    virtual HRESULT putref_PanImage(IUnknown* image) = 0;
    virtual HRESULT get_InfraredImage(IUnknown** image) = 0;
    virtual HRESULT putref_InfraredImage(IUnknown* image) = 0;
    virtual HRESULT get_PansharpeningType(toviPansharpeningType* type) = 0;
    virtual HRESULT put_PansharpeningType(toviPansharpeningType type) = 0;
    virtual HRESULT get_Weights(IDoubleArray** weights) = 0;
    virtual HRESULT putref_Weights(IDoubleArray* weights) = 0;
};

// "KeepStatsHistogram" (VARIANT_TRUE when none was put): the output statistics shifted by the
// filter's predicted change of the band means, else removed; "MaximumPansharpeningCellsize" (0).
struct IPansharpeningFunctionArguments2 : IPansharpeningFunctionArguments {
    using InterfaceBase = IPansharpeningFunctionArguments;
    virtual HRESULT get_KeepStatsHistogram(VARIANT_BOOL* keep) = 0;
    virtual HRESULT put_KeepStatsHistogram(VARIANT_BOOL keep) = 0;
    virtual HRESULT get_MaximumPansharpeningCellsize(double* cellSize) = 0;
    virtual HRESULT put_MaximumPansharpeningCellsize(double cellSize) = 0;
};

// The pansharpening filter (CLSID_PansharpeningFilter, also an IPixelFilter and
// IPixelFilter2): attached to an MS raster whose frame is set to the pan raster's, every block
// read is replaced by its pansharpened bands; a pixel is valid where the MS bands and the pan are.
struct IPansharpeningFilter : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT put_PansharpeningType(toviPansharpeningType type) = 0;
    virtual HRESULT get_PansharpeningType(toviPansharpeningType* type) = 0;
    // The weights of the four bands (the fourth the infrared one).
    virtual HRESULT PutWeights(double red, double green, double blue, double infrared) = 0;
    virtual HRESULT putref_PanImage(IRaster* pan) = 0;
    virtual HRESULT putref_InfraredImage(IRaster* infrared) = 0;
};

struct IPansharpeningFilter2 : IPansharpeningFilter {
    using InterfaceBase = IPansharpeningFilter;
    // Kept for the caller; the filter sharpens at every cell size.
    virtual HRESULT put_MaximumPansharpeningCellsize(double cellSize) = 0;
    virtual HRESULT get_MaximumPansharpeningCellsize(double* cellSize) = 0;
    virtual HRESULT get_PanImage(IRaster** pan) = 0;
    // The band means after sharpening, predicted from the pan mean and the means before; the
    // fourth may be NULL (a three-band raster).
    virtual HRESULT TransformBandMeans(double panMean, double* mean0, double* mean1, double* mean2,
                                       double* mean3) = 0;
};
