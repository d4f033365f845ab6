#include "functions/segment/RegionGrowFunction.h"

// ---- RegionGrowFunctionArguments ------------------------------------------------------------------

namespace {

constexpr ArgumentRow c_raster{.name = L"Raster", .kind = ArgumentKind::Raster};
constexpr ArgumentRow c_points{.name = L"PointFeatureClass", .kind = ArgumentKind::Object, .resolves = false};
constexpr ArgumentRow c_radiusField{.name = L"MaxGrowthRadiusField", .kind = ArgumentKind::Text};
constexpr ArgumentRow c_thresholdField{.name = L"SimilarityThresholdField", .kind = ArgumentKind::Text};
constexpr ArgumentRow c_fillField{.name = L"FillValueField", .kind = ArgumentKind::Text};
constexpr ArgumentRow c_rows[] = {c_raster, c_points, c_radiusField, c_thresholdField, c_fillField};

}  // namespace

std::span<const ArgumentRow> RegionGrowFunctionArguments::Rows() { return c_rows; }

HRESULT RegionGrowFunctionArguments::get_Raster(IUnknown** raster) { return GetObject(c_raster, raster); }
HRESULT RegionGrowFunctionArguments::putref_Raster(IUnknown* raster) { return PutObject(c_raster, raster); }
HRESULT RegionGrowFunctionArguments::get_PointFeatureClass(IUnknown** points) { return GetObject(c_points, points); }
HRESULT RegionGrowFunctionArguments::putref_PointFeatureClass(IUnknown* points) { return PutObject(c_points, points); }
HRESULT RegionGrowFunctionArguments::get_MaxGrowthRadiusField(BSTR* name) { return GetText(c_radiusField, name); }
HRESULT RegionGrowFunctionArguments::put_MaxGrowthRadiusField(BSTR name) { return PutText(c_radiusField, name); }
HRESULT RegionGrowFunctionArguments::get_SimilarityThresholdField(BSTR* name)
{
    return GetText(c_thresholdField, name);
}
HRESULT RegionGrowFunctionArguments::put_SimilarityThresholdField(BSTR name)
{
    return PutText(c_thresholdField, name);
}
HRESULT RegionGrowFunctionArguments::get_FillValueField(BSTR* name) { return GetText(c_fillField, name); }
HRESULT RegionGrowFunctionArguments::put_FillValueField(BSTR name) { return PutText(c_fillField, name); }
