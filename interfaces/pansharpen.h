// The pansharpening functions: the Gram-Schmidt pansharpening function's arguments.
#pragma once

#include "interfaces/com.h"
#include "interfaces/function.h"
#include "interfaces/values.h"

TOVI_DECLARE_IID(IPanSharpenGramSchmidtFunctionArguments, "B696B75D-9C40-45B8-963D-1F00AF7379D9")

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
