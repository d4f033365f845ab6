// Rasterizing: the arguments of the function that burns the features of a feature class into the
// cells of one band.
#pragma once

#include "interfaces/function.h"
#include "interfaces/gdb.h"
#include "platform/win/com.h"

TOVI_DECLARE_IID(IRasterizeFeatureClassFunctionArguments, "A17414EA-DC71-4D56-9647-83C17253116C")
TOVI_DECLARE_IID(IRasterizeFeatureClassFunctionArguments2, "9A0C5BE3-BF50-4D79-A747-A3A730297025")

// What a cell keeps when several features cover it.
enum toviRasterizeResolveOverlapMethod : LONG {
    toviRasterizeFirst = 0,  // the first value written stays
    toviRasterizeLast = 1,   // the last value written wins
    toviRasterizeMinimum = 2,
    toviRasterizeMaximum = 3,
};

// "Raster" (a template raster giving the output grid) or "RasterInfo" (a raster info used in its
// place), "FeatureClass" (the features burnt; older arguments name it "Table") and
// "ClassIndexField" (the field whose numbers are burnt, none: object IDs; older arguments name it
// "ValueField").
struct IRasterizeFeatureClassFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    // The template raster, else the raster info; S_FALSE and NULL without either.
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    // A raster info is kept as "RasterInfo", anything else as "Raster".
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_FeatureClass(ITable** featureClass) = 0;
    virtual HRESULT putref_FeatureClass(ITable* featureClass) = 0;
    virtual HRESULT get_ClassIndexField(BSTR* name) = 0;
    virtual HRESULT put_ClassIndexField(BSTR name) = 0;
};

struct IRasterizeFeatureClassFunctionArguments2 : IRasterizeFeatureClassFunctionArguments {
    using InterfaceBase = IRasterizeFeatureClassFunctionArguments;
    // Any integer is kept; values other than 1, 2 and 3 burn as 0. 0 while none was put.
    virtual HRESULT get_ResolveOverlapMethod(toviRasterizeResolveOverlapMethod* method) = 0;
    virtual HRESULT put_ResolveOverlapMethod(toviRasterizeResolveOverlapMethod method) = 0;
};
