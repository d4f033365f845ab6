// Segmentation: the arguments of the segment-mean-shift, region-grow and segment-to-index
// functions.
#pragma once

#include "interfaces/function.h"
#include "platform/win/com.h"

TOVI_DECLARE_IID(ISegmentMeanShiftFunctionArguments, "6EA04A85-78EC-48A8-B99C-AF2F84EC460B")

// "Raster"; "SpectralRadius" (6.5, above 0) and "SpatialRadius" (7, from 1), or "SpectralDetail"
// and "SpatialDetail" (0: the radius holds; 1 to 20 replace it by 22 - detail);
// "MinNumPixelsPerSegment" (20, from 0); "AddedFrameWidth" (128, from 0); "BoundariesOnly"
// (false); "NumThreadsToUse" (-1: half the processors). Refused values answer E_INVALIDARG and
// leave the argument as it was.
struct ISegmentMeanShiftFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_SpectralRadius(double* radius) = 0;
    virtual HRESULT put_SpectralRadius(double radius) = 0;
    virtual HRESULT get_SpatialRadius(LONG* radius) = 0;
    virtual HRESULT put_SpatialRadius(LONG radius) = 0;
    virtual HRESULT get_SpectralDetail(double* detail) = 0;
    virtual HRESULT put_SpectralDetail(double detail) = 0;
    virtual HRESULT get_SpatialDetail(LONG* detail) = 0;
    virtual HRESULT put_SpatialDetail(LONG detail) = 0;
    virtual HRESULT get_MinNumPixelsPerSegment(LONG* count) = 0;
    virtual HRESULT put_MinNumPixelsPerSegment(LONG count) = 0;
    virtual HRESULT get_AddedFrameWidth(LONG* width) = 0;
    virtual HRESULT put_AddedFrameWidth(LONG width) = 0;
    virtual HRESULT get_BoundariesOnly(VARIANT_BOOL* boundariesOnly) = 0;
    virtual HRESULT put_BoundariesOnly(VARIANT_BOOL boundariesOnly) = 0;
    virtual HRESULT get_NumThreadsToUse(LONG* count) = 0;
    virtual HRESULT put_NumThreadsToUse(LONG count) = 0;
};

TOVI_DECLARE_IID(IRegionGrowFunctionArguments, "D197F53F-E91D-4C42-8DFC-7B0E6532568B")

// "Raster"; "PointFeatureClass", the seed points: a point feature class, anything that opens as
// one, or a record set of points; the names of its fields that hold each seed's maximum growth
// radius ("MaxGrowthRadiusField", map units of the raster), similarity threshold
// ("SimilarityThresholdField", pixel-value units) and, optionally, fill value
// ("FillValueField"). Texts not set read as NULL.
struct IRegionGrowFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_PointFeatureClass(IUnknown** points) = 0;
    virtual HRESULT putref_PointFeatureClass(IUnknown* points) = 0;
    virtual HRESULT get_MaxGrowthRadiusField(BSTR* name) = 0;
    virtual HRESULT put_MaxGrowthRadiusField(BSTR name) = 0;
    virtual HRESULT get_SimilarityThresholdField(BSTR* name) = 0;
    virtual HRESULT put_SimilarityThresholdField(BSTR name) = 0;
    virtual HRESULT get_FillValueField(BSTR* name) = 0;
    virtual HRESULT put_FillValueField(BSTR name) = 0;
};

TOVI_DECLARE_IID(ISegmentToIndexFunctionArguments, "7A956F36-737B-4671-84A2-81C4B7DD3E39")

// "Raster", a segmented raster of one or three unsigned 8-bit bands; "AddedFrameWidth" (128, from
// 0; a negative width is refused with E_INVALIDARG and the argument keeps its value).
struct ISegmentToIndexFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_AddedFrameWidth(LONG* width) = 0;
    virtual HRESULT put_AddedFrameWidth(LONG width) = 0;
};
