// The region-grow function: its input raster with a region painted around each seed point of a
// point feature class. A region takes the cells 8-connected to the seed's cell whose band values
// lie closer than the seed's similarity threshold to the seed cell's (Euclidean over the bands),
// within the seed's maximum growth radius; its cells take the seed's fill value in every band, or
// the seed cell's values when the seed has none (functions/segment/RegionGrowKernels.h). A seed's
// region is grown once, in its own square, and kept for every block it reaches
// (functions/segment/RegionCache.h); a block reads only its own cells of the input.
//
// The arguments keep the seed table twice (model/CachedTableArguments.h): a saved function still
// binds when the seed feature class can no longer be opened. Seeds may also come from JSON, as a
// record set or as a plain list of points under "SeedPoints".
#pragma once

#include "functions/segment/RegionCache.h"
#include "functions/segment/RegionGrowKernels.h"
#include "functions/segment/SeedIndex.h"
#include "interfaces/gdb.h"
#include "interfaces/segment.h"
#include "model/ArgumentTable.h"
#include "model/CachedTableArguments.h"
#include "model/FunctionKit.h"
#include "runtime/ClassIds.h"

#include <string>
#include <vector>

class RegionGrowFunction final : public FunctionClass<RegionGrowFunction, FunctionAnswers<IJSONRasterSerialize>> {
public:
    // Stream version 1 in documents from version 6 on.
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};
    static constexpr bool c_answersJsonType = true;

    // A window of the input raster in its cells: columns [xMin, xMax), rows [yMin, yMax), whole
    // numbers.
    struct Frame {
        double xMin = 0.0;
        double xMax = 0.0;
        double yMin = 0.0;
        double yMax = 0.0;
    };
    using SeedPoint = region_grow::SeedPoint;

    explicit RegionGrowFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(RegionGrowFunction)

    // E_INVALIDARG for arguments without IRegionGrowFunctionArguments, a raster that does not
    // open, no seed table (from "PointFeatureClass", or its record-set copy when that does not
    // open) or one that is no feature class, a radius or threshold field not named, or a named
    // field the class lacks; E_FAIL for shapes other than points and multipoints; E_POINTER for
    // arguments without IRasterFunctionArguments when the seeds must come from the copy; the
    // helper's failure. The output is the input's description unchanged.
    HRESULT BindOwn(IUnknown* arguments);
    // E_POINTER for a NULL argument and before Bind; E_FAIL for seeds that are not points;
    // E_NOTIMPL for a complex or undecided input with seeds; the failures of the reads as they
    // come. Without any seed the input is read through unchanged.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // The seeds of the bound feature class inside the input's extent (features whose integer
    // "IsActive" is 0 left out), in cells of the input. S_FALSE when there are none.
    HRESULT ReadInSeedPoints(std::vector<SeedPoint>* seeds) const;
    // The input cells under the block at topLeft of raster, clamped to the input.
    HRESULT ComputeFrame(IPnt* topLeft, IRaster* raster, IPixelBlock* block, Frame* frame) const;
    // The positions in the seed cache of the seeds whose growth square meets frame, in order. The
    // frame stays the block's: each region grows in its own square (SquareOf), not in a frame
    // widened to hold every square that reaches the block.
    void FindSeedPointsAndFrameForBlock(const Frame& frame, std::vector<size_t>* reaching) const;
    // The cells a seed's region is grown in: its square with the fence ring, clipped to the input
    // of width x height cells and one cell of NoData around it (which stops a region as the ring
    // would), so that no radius asks for more than the input.
    static Frame SquareOf(const SeedPoint& seed, LONG width, LONG height);

private:
    // The regions of the seeds at the positions reaching, in that order, for one block.
    HRESULT GrowRegions(const std::vector<size_t>& reaching, std::vector<const region_grow::Region*>* regions);
    // The region of the seed at position i of the seed cache, grown in its square unless a block
    // before grew it.
    HRESULT RegionOf(size_t i, LONG width, LONG height, const region_grow::Region** region);
    HRESULT ReadWindow(const Frame& frame, ComPtr<IPixelBlock>* block) const;
    HRESULT ConvertBlockToInMemRaster(IPixelBlock* frameBlock, const Frame& frame, ComPtr<IRaster>* memory) const;

    // What the grown regions may hold, in bytes.
    static constexpr size_t c_regionBudget = size_t{64} << 20;

    ComPtr<IRaster> m_input;
    ComPtr<IFeatureClass> m_points;
    LONG m_radiusField = -1;
    LONG m_thresholdField = -1;
    LONG m_fillField = -1;
    LONG m_isActiveField = -1;
    std::vector<SeedPoint> m_seeds;
    region_grow::SeedIndex m_seedIndex;
    region_grow::RegionCache m_regions{c_regionBudget};
};

class RegionGrowFunctionArguments;
using RegionGrowFunctionArgumentsBase = CachedTableArguments<
    RegionGrowFunctionArguments,
    TableArgumentsClass<RegionGrowFunctionArguments,
                        ArgumentsAnswers<IRegionGrowFunctionArguments, IJSONRasterSerialize>,
                        IRegionGrowFunctionArguments>>;

#define TOVI_REGION_GROW_ARGUMENT_ROWS(X)                                                                           \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true)  \
    X(c_pointFeatureClass, Object, PointFeatureClass, IUnknown, .name = L"PointFeatureClass",                       \
      .kind = ArgumentKind::Object, .resolves = false, .readFromJSON = false)                                       \
    X(c_maxGrowthRadiusField, Text, MaxGrowthRadiusField, BSTR, .name = L"MaxGrowthRadiusField",                    \
      .kind = ArgumentKind::Text)                                                                                   \
    X(c_similarityThresholdField, Text, SimilarityThresholdField, BSTR, .name = L"SimilarityThresholdField",        \
      .kind = ArgumentKind::Text)                                                                                   \
    X(c_fillValueField, Text, FillValueField, BSTR, .name = L"FillValueField", .kind = ArgumentKind::Text)

class RegionGrowFunctionArguments final : public RegionGrowFunctionArgumentsBase {
public:
    static constexpr bool c_answersJsonType = true;
    static constexpr const CLSID& c_function = CLSID_RegionGrowFunction;
    static constexpr LPCWSTR c_cachedTable = L"PointFeatureClass";
    TOVI_ARGUMENT_TABLE(TOVI_REGION_GROW_ARGUMENT_ROWS)

    explicit RegionGrowFunctionArguments(IUnknown* outer) : RegionGrowFunctionArgumentsBase(outer, toviGravonVersion7)
    {
    }
    TOVI_CLASS_IDENTITY(RegionGrowFunctionArguments)
    TOVI_CLASS_PROGID(RegionGrowFunctionArguments)

    // "Raster" (S_FALSE, nothing else read, without it), the three field names, then the seeds: the record
    // set under "PointFeatureClass" (platform/gdb/RecordSetJSON.md), or else, when there is none
    // or it does not read, a record set of points built from the list under
    // "SeedPoints", each {"geometry": point, <radius name>: number, <threshold name>: number,
    // <fill name>: number (optional)}. The names are the field-name arguments, or
    // "MaxGrowthRadius", "SimilarityThreshold" and "FillValue" for those not set, which the list
    // then sets so that the arguments bind. A fill-value field exists only when the first seed
    // holds one. E_INVALIDARG for a NULL json, no seeds, a seed that is no object or lacks its
    // geometry, radius or threshold, a first point without a spatial reference; the failures of
    // the converters and the record set as they come.
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;
    // A record set of points (fields "ObjectID", "SHAPE" and a double field per non-empty name)
    // with one row per seed of seeds, stored as "PointFeatureClass". names: radius, threshold
    // and (possibly empty) fill-value field names. E_INVALIDARG as for FromJSON.
    HRESULT CreateRecordSetFromJsonArray(IJSONArray* seeds, ISpatialReference* reference,
                                         const std::vector<std::wstring>& names);
};
