// Classification: the arguments of the classify function, which applies a trained classifier
// (given as a JSON classifier definition) to the pixels of a raster or to the segments of a
// segmented raster.
#pragma once

#include "interfaces/function.h"
#include "interfaces/json.h"
#include "platform/win/com.h"

TOVI_DECLARE_IID(IClassifyFunctionArguments, "E5DA8515-3ACF-4C21-98F8-69A175CD1F41")

// The arguments of the classify function: "Raster", "ClassifierDefinitionFile" (the path of a
// definition file, tried first), "ClassifierDefinition" (the definition as a JSON object),
// "Raster2" (a second input whose bands follow those of "Raster" in the features) and
// "AddedFrameWidth" (pixels added around each block of the segment pass; 128, never negative).
struct IClassifyFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_ClassifierDefinitionFile(BSTR* path) = 0;
    virtual HRESULT put_ClassifierDefinitionFile(BSTR path) = 0;
    // S_FALSE and NULL while no definition object is stored.
    virtual HRESULT get_ClassifierDefinition(IJSONObject** definition) = 0;
    virtual HRESULT putref_ClassifierDefinition(IJSONObject* definition) = 0;
    virtual HRESULT get_Raster2(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster2(IUnknown* raster) = 0;
    virtual HRESULT get_AddedFrameWidth(LONG* width) = 0;
    // E_INVALIDARG for a negative width, which is not stored.
    virtual HRESULT put_AddedFrameWidth(LONG width) = 0;
};
