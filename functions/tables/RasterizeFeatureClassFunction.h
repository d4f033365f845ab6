// The rasterize function: the features of a feature class burnt into one band, each with its
// class value (the number in the class index field, or the object ID when no field is named). It
// reads no input pixels: the output grid is a template raster's (32-bit signed output), or a
// raster info's, with the feature class's extent and spatial reference (the output type then
// follows the class field's type, 32-bit signed without one). A successful Bind makes the
// function valid on either grid, as it makes every function: bound to a raster info and left
// invalid, it would be reported unusable while it reads.
//
// Each block is burnt afresh from the features whose shapes meet it, taken in the raster's spatial
// reference, in the order the feature class delivers them (read once for a row of blocks, the row
// of the block asked for, and kept while the feature class is not edited, in this process or any
// other; a block of another row, or of a class edited since, reads them again): points into the cell they lie in,
// multipoints point by point, polylines segment by segment (one cell per column, or per row when
// steep), polygons into the cells whose centres lie inside (holes by the even-odd rule). Where
// features overlap, every shape, polygons included, follows the overlap method: the first value
// stays, the last wins, or the smaller or larger stays (a polygon that overwrote whatever was
// burnt before it would keep no first, smaller or larger value where it covers another feature).
// Cells no feature reaches are NoData.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 6 on).
#pragma once

#include "functions/tables/CellBurner.h"
#include "functions/tables/FeatureClassEdits.h"
#include "interfaces/local.h"
#include "interfaces/rasterize.h"
#include "model/FunctionKit.h"
#include "platform/framework/String.h"
#include "runtime/ClassIds.h"

#include <cstdint>
#include <vector>

class RasterizeFeatureClassFunction final
    : public FunctionClass<RasterizeFeatureClassFunction,
                           FunctionAnswers<IRasterizingRasterFunction, IJSONRasterSerialize>,
                           IRasterizingRasterFunction> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};
    static constexpr bool c_answersJsonType = true;

    explicit RasterizeFeatureClassFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(RasterizeFeatureClassFunction)

    // E_INVALIDARG for arguments without IRasterizeFeatureClassFunctionArguments2, no feature
    // class (or a table that is none), a class index field the feature class lacks, and a raster
    // argument that is neither a raster info nor opens as a raster; the failure of defining the
    // output or of binding the helper to the template raster.
    HRESULT BindOwn(IUnknown* arguments);
    // A Bind refused before it took the new feature class leaves the binding before it; one
    // refused after leaves the function unbound: a binding kept over the new feature class would
    // burn its features on the old grid, by object ID where its class field is missing.
    FailedBind FailedBindPolicy() const;
    // E_POINTER for a NULL argument and before a successful Bind; S_FALSE, the block all NoData,
    // when no feature with a numeric class value meets it; E_NOTIMPL for a complex block once a
    // feature is to be burnt, and for a shape of a kind that cannot be burnt; the failure of the
    // search, and that of a feature meeting the block that cannot be read (one that fails before
    // its shape is placed meets every block). Cells burnt before a failure stay burnt.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // Puts the areas of geometry into rasterizer with the value truncated toward zero, held to
    // LONG's range and NaN as 0 (a plain conversion of such a value has no defined result); see
    // polygon_areas::Add.
    static HRESULT Add(IGeometry* geometry, double value, PolygonRasterizer& rasterizer);
    // Burns one shape by its type: a point, a multipoint, a polyline (each part a chain of
    // segments), a polygon, a chain of points (type 13). E_POINTER for a NULL shape or a shape
    // without the interface its type needs; E_NOTIMPL for another type.
    static HRESULT DrawGeometry(CellBurner& burner, IGeometry* shape, double value, const RasterGrid& grid,
                                IEnvelope* blockExtent);

private:
    // How much of a feature's place is known: nothing (a failure before its shape's bounds were
    // had: it may lie anywhere, so it meets every block), its shape's bounds, or its shape's
    // vertices too.
    enum class Reach { Anywhere, Bounds, Shape };
    // A feature of the row of blocks read last: its shape (a copy in the raster's spatial
    // reference), the shape's bounds, its class value, and the vertices of each part (a polygon's
    // rings), which decide whether it meets a block; or the failure of reading it, which fails
    // the blocks it meets.
    struct RowFeature {
        ComPtr<IGeometry> shape;
        WKSEnvelope bounds;
        double value;
        LONG type;
        std::vector<std::vector<WKSPoint>> parts;
        Reach reach = Reach::Anywhere;
        HRESULT failure = S_OK;

        bool Meets(const WKSEnvelope& block) const;
    };
    // The features of the row of blocks read last, and where that row lies.
    struct BlockRow {
        WKSEnvelope bounds{};
        ComPtr<ISpatialReference> reference;
        std::vector<RowFeature> features;
        bool read = false;
        std::uint64_t edits = 0;  // the feature class's edit stamp when the row was read
    };

    // The feature class's extent at the edit stamp given, read again only after an edit: reading
    // it goes through every shape's bounds.
    IEnvelope* ClassExtent(std::uint64_t edits);
    // The features meeting the envelope, their shapes in spatialReference; S_FALSE (no cursor)
    // when the feature class's extent at the edit stamp given does not reach it.
    HRESULT Search(IEnvelope* envelope, ISpatialReference* spatialReference, std::uint64_t edits,
                   ComPtr<IFeatureCursor>* cursor);
    // Reads the features of the row of blocks that bounds spans, unless they are the row's read
    // last.
    void ReadRow(const WKSEnvelope& bounds, ISpatialReference* spatialReference);
    // One feature of the row: S_FALSE for a feature without shape or numeric class value; a
    // failure leaves in row as much of the feature's place as was had.
    HRESULT ReadFeature(IFeature* feature, ISpatialReference* spatialReference, RowFeature* row) const;
    // The class value of a feature: S_FALSE when it is no number; the failure of reading or
    // converting it.
    HRESULT ClassValueOf(IFeature* feature, double* value) const;

    BlockRow m_row;
    ComPtr<IEnvelope> m_extent;
    std::uint64_t m_extentEdits = 0;
    ComPtr<IFeatureClass> m_featureClass;
    FeatureClassEdits m_edits;
    String m_shapeFieldName;
    String m_classFieldName;
    LONG m_shapeField = -1;
    LONG m_classField = -1;
    LONG m_oidField = 0;
    LONG m_overlapMethod = toviRasterizeFirst;
    // Whether the fields hold one whole binding: false from the moment a Bind replaces them until
    // it succeeds.
    bool m_bindingWhole = true;
};
