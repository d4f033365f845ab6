// The region-grow function: its input raster with a region painted around each seed point of a
// point feature class. A region takes the cells 8-connected to the seed's cell whose band values
// lie closer than the seed's similarity threshold to the seed cell's (Euclidean over the bands),
// within the seed's maximum growth radius; its cells take the seed's fill value in every band, or
// the seed cell's values when the seed has none (functions/segment/RegionGrowKernels.h).
//
// The arguments keep the seed table twice (model/CachedTableArguments.h): a saved function still
// binds when the seed feature class can no longer be opened. Seeds may also come from JSON, as a
// record set or as a plain list of points under "SeedPoints".
#pragma once

#include "interfaces/segment.h"
#include "model/ArgumentTable.h"
#include "model/CachedTableArguments.h"
#include "model/FunctionKit.h"
#include "runtime/ClassIds.h"

class RegionGrowFunctionArguments;
using RegionGrowFunctionArgumentsBase = CachedTableArguments<
    RegionGrowFunctionArguments,
    TableArgumentsClass<RegionGrowFunctionArguments,
                        ArgumentsAnswers<IRegionGrowFunctionArguments, IJSONRasterSerialize>,
                        IRegionGrowFunctionArguments>>;

class RegionGrowFunctionArguments final : public RegionGrowFunctionArgumentsBase {
public:
    static constexpr const wchar_t* c_xmlType = c_xml_type_RegionGrowFunctionArguments;
    static constexpr const wchar_t* c_jsonType = c_xml_type_RegionGrowFunctionArguments;
    static constexpr const CLSID& c_function = CLSID_RegionGrowFunction;
    static constexpr LPCWSTR c_cachedTable = L"PointFeatureClass";
    static std::span<const ArgumentRow> Rows();

    explicit RegionGrowFunctionArguments(IUnknown* outer) : RegionGrowFunctionArgumentsBase(outer, toviGravonVersion7)
    {
    }
    TOVI_CLASS_IDENTITY(RegionGrowFunctionArguments)
    TOVI_CLASS_PROGID(RegionGrowFunctionArguments)

    HRESULT get_Raster(IUnknown** raster) override;
    HRESULT putref_Raster(IUnknown* raster) override;
    HRESULT get_PointFeatureClass(IUnknown** points) override;
    HRESULT putref_PointFeatureClass(IUnknown* points) override;
    HRESULT get_MaxGrowthRadiusField(BSTR* name) override;
    HRESULT put_MaxGrowthRadiusField(BSTR name) override;
    HRESULT get_SimilarityThresholdField(BSTR* name) override;
    HRESULT put_SimilarityThresholdField(BSTR name) override;
    HRESULT get_FillValueField(BSTR* name) override;
    HRESULT put_FillValueField(BSTR name) override;
};
