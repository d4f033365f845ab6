// The arguments of the rasterize function: the feature class, the field whose values are burnt,
// the overlap method and the output grid (a template raster, or a raster info in its place). The
// older names "Table" and "ValueField" are still read where "FeatureClass" and "ClassIndexField"
// are absent; they are never written.
//
// The arguments persist through their base alone (stream, XML, JSON).
#pragma once

#include "interfaces/rasterize.h"
#include "model/ArgumentTable.h"
#include "model/FunctionKit.h"
#include "runtime/ClassIds.h"

class RasterizeFeatureClassFunctionArguments;
using RasterizeFeatureClassFunctionArgumentsBase =
    TableArgumentsClass<RasterizeFeatureClassFunctionArguments,
                        ArgumentsAnswers<IRasterizeFeatureClassFunctionArguments2, IJSONRasterSerialize>,
                        IRasterizeFeatureClassFunctionArguments2>;

#define TOVI_RASTERIZE_FEATURE_CLASS_ARGUMENT_ROWS(X)                                                               \
    X(c_raster, Own, , , .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true)                   \
    X(c_classIndexField, TextSetter, ClassIndexField, BSTR, .name = L"ClassIndexField", .kind = ArgumentKind::Text) \
    X(c_resolveOverlapMethod, Number, ResolveOverlapMethod, toviRasterizeResolveOverlapMethod,                      \
      .name = L"ResolveOverlapMethod", .kind = ArgumentKind::Integer)                                               \
    X(c_rasterInfo, Own, , , .name = L"RasterInfo", .kind = ArgumentKind::RasterInfo, .resolves = false,            \
      .readFromJSON = false)                                                                                        \
    X(c_featureClass, ObjectSetter, FeatureClass, ITable, .name = L"FeatureClass", .kind = ArgumentKind::Object,    \
      .resolves = false, .readFromJSON = false)

class RasterizeFeatureClassFunctionArguments final : public RasterizeFeatureClassFunctionArgumentsBase {
public:
    static constexpr bool c_answersJsonType = true;
    static constexpr const CLSID& c_function = CLSID_RasterizeFeatureClassFunction;
    TOVI_ARGUMENT_TABLE(TOVI_RASTERIZE_FEATURE_CLASS_ARGUMENT_ROWS)

    explicit RasterizeFeatureClassFunctionArguments(IUnknown* outer)
        : RasterizeFeatureClassFunctionArgumentsBase(outer, toviGravonVersion6)
    {
    }
    TOVI_CLASS_IDENTITY(RasterizeFeatureClassFunctionArguments)
    TOVI_CLASS_PROGID(RasterizeFeatureClassFunctionArguments)

    HRESULT get_Raster(IUnknown** raster) override;
    HRESULT putref_Raster(IUnknown* raster) override;
    HRESULT get_FeatureClass(ITable** featureClass) override;
    HRESULT get_ClassIndexField(BSTR* name) override;
};
