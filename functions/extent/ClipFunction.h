// The clip function: its input passes through with the pixels outside a clipping geometry (type
// 1) or inside it (type 2) made NoData, or, with a clipping raster, the pixels where that
// raster's first band is zero (type 1) or non-zero (type 2). Every pixel left NoData reads 0.
// An extent (given, or the geometry's envelope with "ComputeExtent") shrinks the output to the
// input cells it touches.
//
// The geometry is applied by the platform's clip filter attached to the input raster (a pixel
// belongs to the geometry when its centre does). The filter holds the geometry in the output's
// spatial reference: Bind attaches it in the geometry's own, and the first read in another known
// spatial reference projects a copy (densified first when it has fewer than 32 vertices, so that
// its edges bend as they should) and attaches a new filter. A read in no (or the unknown) spatial
// reference takes the filter off, and the next read in a known one puts it back. A geometry the
// filter refuses (a polyline, a NaN coordinate) fails Bind instead of leaving the raster
// unclipped. An extent that misses the input gives an output without cells.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4
// on); the arguments persist through their base alone.
#pragma once

#include "interfaces/extent.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

// Attaches a new clip filter holding geometry, with the clipping type given, to the raster the
// helper is bound to. E_INVALIDARG for a geometry the filter refuses.
HRESULT AttachClipFilter(IRasterFunctionHelper2* helper, IGeometry* geometry, LONG clippingType);

// Attaches a filter of clippingGeometry in target (the geometry's own when NULL) with the
// clipping type given, and records in *filterReference the spatial reference the filter's
// geometry is in (left as it was when nothing is attached). S_FALSE without a geometry;
// E_INVALIDARG for a geometry the filter refuses.
HRESULT InitializeClipFilter(IRasterFunctionHelper2* helper, IGeometry* clippingGeometry, LONG clippingType,
                             ISpatialReference* target, ComPtr<ISpatialReference>* filterReference);

class ClipFunction final
    : public FunctionClass<ClipFunction, Answers<IRasterFunction, IRasterFunctionImpl, IRasterKeyProperties,
                                                 IPersistStream, IDocumentVersionSupport, IXMLSerialize,
                                                 IXMLVersionSupport, IJSONRasterSerialize>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};
    static constexpr bool c_answersJsonType = true;

    explicit ClipFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ClipFunction)

    // E_INVALIDARG for arguments without IClipFunctionArguments2, a raster that does not open,
    // neither a clipping raster nor a clipping geometry, or a geometry the clip filter refuses;
    // the helper's failure else.
    HRESULT BindOwn(IUnknown* arguments);
    // A Bind refused before the helper took the new input leaves the binding before it; one
    // refused after leaves the function unbound: the helper then holds the new input without its
    // clip, and a binding kept over it would deliver the input unclipped.
    FailedBind FailedBindPolicy() const;
    // The helper's or the clipping raster's read failure as it comes; E_PENDING while unbound. A
    // read of nothing (S_FALSE) answers S_OK with every pixel of the block NoData.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // Reads source into block as if it had the spatial reference, extent, width and height of
    // reference (given back afterwards); S_FALSE, nothing read, when reference has no cells.
    static HRESULT Read(IPnt* topLeft, IRaster* source, IRaster* reference, IPixelBlock* block);

private:
    // Attaches a filter of the clipping geometry in target (the geometry's own when NULL) and
    // records the spatial reference it is in. S_FALSE without a clipping geometry.
    HRESULT InitializeFilter(ISpatialReference* target);
    // Keeps the filter in the spatial reference of the raster being read.
    void FollowSpatialReference(IRaster* raster);
    HRESULT ShrinkExtent(IEnvelope* extent);
    HRESULT DefineFootprint();
    HRESULT ApplyClippingRaster(IPnt* topLeft, IRaster* raster, IPixelBlock3* block);

    // Whether the helper's input is the one the last Bind that succeeded set up to be clipped.
    bool m_inputClipped = false;
    // Whether the footprint key property is the one a binding of this function defined.
    bool m_footprintDefined = false;
    ComPtr<IRaster> m_clippingRaster;
    ComPtr<IGeometry> m_clippingGeometry;
    ComPtr<ISpatialReference> m_filterReference;
    LONG m_clippingType = toviRasterClippingOutside;
};

class ClipFunctionArguments;
using ClipFunctionArgumentsBase =
    TableArgumentsClass<ClipFunctionArguments, ArgumentsAnswers<IClipFunctionArguments2, IJSONRasterSerialize>,
                        IClipFunctionArguments2>;

#define TOVI_CLIP_ARGUMENT_ROWS(X)                                                                                     \
    /* The geometries travel in JSON in the geometry converter's form, read by the class; the extent resolves          \
       as an envelope, by the class too. The clipping raster is optional and neither resolves nor is needed for        \
       a read. */                                                                                                      \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true)     \
    X(c_clippingType, NumberSetter, ClippingType, toviRasterClippingType, .name = L"ClippingType",                     \
      .kind = ArgumentKind::Integer, .defaultValue = toviRasterClippingOutside)                                        \
    X(c_clippingGeometry, ObjectSetter, ClippingGeometry, IGeometry, .name = L"ClippingGeometry",                      \
      .kind = ArgumentKind::Geometry, .readFromJSON = false)                                                           \
    X(c_extent, ObjectSetter, Extent, IEnvelope, .name = L"Extent", .kind = ArgumentKind::Geometry, .resolves = false, \
      .readFromJSON = false)                                                                                           \
    X(c_clippingRaster, Object, ClippingRaster, IUnknown, .name = L"ClippingRaster", .kind = ArgumentKind::Object,     \
      .resolves = false, .readFromJSON = false)                                                                        \
    X(c_computeExtent, Own, , , .name = L"ComputeExtent", .kind = ArgumentKind::Flag, .resolves = false,               \
      .readFromJSON = false)

class ClipFunctionArguments final : public ClipFunctionArgumentsBase {
public:
    static constexpr bool c_answersJsonType = true;
    static constexpr const CLSID& c_function = CLSID_ClipFunction;
    TOVI_ARGUMENT_TABLE(TOVI_CLIP_ARGUMENT_ROWS)

    explicit ClipFunctionArguments(IUnknown* outer) : ClipFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(ClipFunctionArguments)
    TOVI_CLASS_PROGID(ClipFunctionArguments)

    HRESULT get_ClippingGeometry(IGeometry** geometry) override;
    HRESULT get_ClippingType(toviRasterClippingType* type) override;
    HRESULT get_Extent(IEnvelope** extent) override;

    // Resolves the raster, clipping type, geometry and extent (as an envelope); then, unless both
    // the extent and the geometry have a known spatial reference, fills in what is missing from the
    // raster: its extent as "Extent", that extent as "ClippingGeometry", and its spatial reference
    // for an extent or geometry without one. S_FALSE without a raster.
    HRESULT Resolve(IRow* row, IPropertySet* properties) override;
    // "Raster" (a missing one answers S_FALSE and nothing else is read); "ClippingGeometry" as a
    // polygon, else as an envelope; "Extent" as an envelope; "ClippingType". A member that does
    // not convert leaves its argument as it was.
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;
    // The base's JSON form, with the clipping geometry and the stored extent in the geometry
    // converter's form under their names: the base's own form has none for geometries, so a clip
    // sent as JSON would arrive without its clipping geometry and extent.
    HRESULT SerializeJSONObject(IJSONObjectEx* json) override;
    HRESULT DeserializeJSONObject(IJSONObjectEx* json) override;

private:
    // "ClippingGeometry" and "Extent" from json where they convert.
    void ReadGeometries(IJSONObject* json);
};
