#include "functions/tables/RasterizeFeatureClassFunction.h"

#include "functions/tables/PolygonAreas.h"
#include "interfaces/system.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/Polycurve.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/RasterGrid.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// A chain of points burnt as one polyline part.
constexpr LONG c_geometryChain = 13;

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_ParentRasterType, RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex,
    RasterDB::c_name_BandProperties,   RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,
    RasterDB::c_name_DatasetTag,
};

// The VARIANT type of the values of a field type.
VARTYPE VarTypeOf(toviFieldType type)
{
    switch (type) {
    case toviFieldTypeSmallInteger: return VT_I2;
    case toviFieldTypeInteger:
    case toviFieldTypeOID: return VT_I4;
    case toviFieldTypeSingle: return VT_R4;
    case toviFieldTypeDouble: return VT_R8;
    case toviFieldTypeString: return VT_BSTR;
    case toviFieldTypeDate: return VT_DATE;
    default: return VT_EMPTY;
    }
}

// The index of a feature class's object-ID field; 0, the field features answer with their object
// ID, for a class that names none it holds.
LONG OIDFieldOf(IFeatureClass* features)
{
    BString name;
    LONG index = -1;
    if (FAILED(features->get_OIDFieldName(&name)) || !name || FAILED(features->FindField(name, &index)) || index < 0)
        return 0;
    return index;
}

// Whether reading a shape reports an interface the shape lacks: drawing it does; placing it on
// the blocks does not, as the drawing in the blocks it reaches reports it.
enum class Missing { Reported, Unreported };

// An interface of a shape; E_POINTER (thrown) without it.
template <class I>
ComPtr<I> Needed(IUnknown* shape, Missing missing)
{
    ComPtr<I> out;
    if (missing == Missing::Reported)
        ThrowIfFailed(RequireInterface(shape, &out));
    else if (!(out = QueryTo<I>(shape)))
        throw E_POINTER;
    return out;
}

// The vertices of a point collection.
std::vector<WKSPoint> PointsOf(IUnknown* geometry, Missing missing = Missing::Reported)
{
    const ComPtr<IPointCollection> points = Needed<IPointCollection>(geometry, missing);
    LONG count = 0;
    ThrowIfFailed(points->get_PointCount(&count));
    std::vector<WKSPoint> vertices(static_cast<size_t>(std::max<LONG>(count, 0)));
    if (count > 0)
        ThrowIfFailed(points->QueryWKSPoints(0, count, vertices.data()));
    return vertices;
}

// Consecutive vertices as segments; parts are never joined.
void DrawChain(CellBurner& burner, const std::vector<WKSPoint>& vertices)
{
    for (size_t k = 1; k < vertices.size(); ++k)
        burner.DrawLineSegment(vertices[k - 1], vertices[k]);
}

// Whether a straight segment meets a closed rectangle: what is left of it after clipping to each
// side in turn.
bool SegmentMeets(const WKSPoint& a, const WKSPoint& b, const WKSEnvelope& r)
{
    const double dx = b.X - a.X, dy = b.Y - a.Y;
    double enter = 0.0, leave = 1.0;
    // Keeps the part of the segment where p * t <= q.
    const auto clip = [&](double p, double q) {
        if (p == 0.0)
            return q >= 0.0;
        const double t = q / p;
        if (p < 0.0)
            enter = std::max(enter, t);
        else
            leave = std::min(leave, t);
        return enter <= leave;
    };
    return clip(-dx, a.X - r.XMin) && clip(dx, r.XMax - a.X) && clip(-dy, a.Y - r.YMin) && clip(dy, r.YMax - a.Y);
}

bool Inside(const WKSPoint& p, const WKSEnvelope& r)
{
    return p.X >= r.XMin && p.X <= r.XMax && p.Y >= r.YMin && p.Y <= r.YMax;
}

// Whether p lies inside the rings (even-odd, each ring closed from its last vertex to its first).
bool InsideRings(const WKSPoint& p, const std::vector<std::vector<WKSPoint>>& rings)
{
    bool inside = false;
    for (const std::vector<WKSPoint>& ring : rings)
        for (size_t k = 0, previous = ring.size() - 1; k < ring.size(); previous = k++) {
            const WKSPoint& a = ring[k];
            const WKSPoint& b = ring[previous];
            if ((a.Y > p.Y) != (b.Y > p.Y) && p.X < (b.X - a.X) * (p.Y - a.Y) / (b.Y - a.Y) + a.X)
                inside = !inside;
        }
    return inside;
}

// Whether rings meet a closed rectangle: an edge meets it, or it lies wholly inside them.
bool RingsMeet(const std::vector<std::vector<WKSPoint>>& rings, const WKSEnvelope& r)
{
    for (const std::vector<WKSPoint>& ring : rings)
        for (size_t k = 0, previous = ring.size() - 1; k < ring.size(); previous = k++)
            if (SegmentMeets(ring[previous], ring[k], r))
                return true;
    return InsideRings({r.XMin, r.YMin}, rings);
}

// Calls draw with the vertices of each part of a polyline in index order, each part read as it is
// drawn: a part that cannot be read ends the polyline with the parts before it drawn. A polyline
// is drawn part by part and cannot be without them.
template <class Draw>
void ForEachLinePart(IGeometry* shape, Missing missing, Draw&& draw)
{
    const ComPtr<IGeometryCollection> lines = Needed<IGeometryCollection>(shape, missing);
    LONG count = 0;
    ThrowIfFailed(lines->get_GeometryCount(&count));
    for (LONG k = 0; k < count; ++k) {
        ComPtr<IGeometry> part;
        ThrowIfFailed(lines->get_Geometry(k, part.Put()));
        draw(PointsOf(part.Get(), missing));
    }
}

// The vertices a shape meets a block with, part by part (a polygon's rings); none for a point,
// which is its bounds. A missing interface goes unreported.
std::vector<std::vector<WKSPoint>> PartsOf(IGeometry* shape, LONG type)
{
    std::vector<std::vector<WKSPoint>> parts;
    if (type == toviGeometryMultipoint) {
        for (const WKSPoint& at : PointsOf(shape, Missing::Unreported))
            parts.push_back({at});
    } else if (type == toviGeometryPolyline) {
        ForEachLinePart(shape, Missing::Unreported,
                        [&](std::vector<WKSPoint> part) { parts.push_back(std::move(part)); });
    } else if (type == toviGeometryPolygon) {
        // The rings as the rasterizer reads them (a polygon answering only its vertices is one
        // ring); none when it reads none, and the polygon is then placed by its bounds alone.
        GuardedCall([&] {
            parts = PointParts::Of(shape).Parts();
            return S_OK;
        });
    } else if (type == c_geometryChain) {
        parts.push_back(PointsOf(shape, Missing::Unreported));
    }
    return parts;
}

// The bounds of a stored shape in spatialReference, for a shape that could not be projected;
// false when they cannot be had either.
bool StoredBoundsIn(IClone* stored, ISpatialReference* spatialReference, WKSEnvelope* bounds)
{
    const ComPtr<IGeometry> shape = QueryTo<IGeometry>(stored);
    ComPtr<IEnvelope> extent;
    return shape && SUCCEEDED(shape->get_Envelope(extent.Put())) && extent &&
           SUCCEEDED(extent->Project(spatialReference)) &&
           SUCCEEDED(extent->QueryCoords(&bounds->XMin, &bounds->YMin, &bounds->XMax, &bounds->YMax));
}

HRESULT FillPolygon(CellBurner& burner, IGeometry* shape, double value, const RasterGrid& grid, IEnvelope* blockExtent)
{
    PolygonRasterizer rasterizer;
    // A polygon the rasterizer refuses burns nothing, and is no failure.
    if (RasterizeFeatureClassFunction::Add(shape, value, rasterizer) != S_OK ||
        rasterizer.Init(grid.cellX, grid.cellY, blockExtent, -1.0, 0.0) != 0)
        return S_OK;
    burner.FillRuns(rasterizer);
    return S_OK;
}

}  // namespace

RasterizeFeatureClassFunction::RasterizeFeatureClassFunction(IUnknown* outer)
    : FunctionClass(outer, toviGravonVersion6, TextsOfRow{})
{
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
    DefineRasterKeyProperty(RasterDB::c_name_DataType, Variant(RasterDB::c_value_Thematic));
}

HRESULT RasterizeFeatureClassFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IRasterizeFeatureClassFunctionArguments2>(
        arguments, [&](IRasterizeFeatureClassFunctionArguments2* typed) -> HRESULT {
            ComPtr<ITable> table;
            typed->get_FeatureClass(table.Put());
            m_bindingWhole = false;
            m_row = {};
            m_extent = nullptr;
            m_featureClass = QueryTo<IFeatureClass>(table.Get());
            m_edits.Watch(m_featureClass.Get());
            if (!m_featureClass)
                return E_INVALIDARG;
            BString shapeField, classField;
            ThrowIfFailed(m_featureClass->get_ShapeFieldName(&shapeField));
            m_shapeFieldName = static_cast<BSTR>(shapeField);
            ThrowIfFailed(m_featureClass->FindField(m_shapeFieldName.c_str(), &m_shapeField));
            m_oidField = OIDFieldOf(m_featureClass.Get());
            typed->get_ClassIndexField(&classField);
            m_classFieldName = static_cast<BSTR>(classField);
            m_classField = -1;
            if (m_classFieldName.GetLength() > 0) {
                ThrowIfFailed(m_featureClass->FindField(m_classFieldName.c_str(), &m_classField));
                if (m_classField < 0)
                    return E_INVALIDARG;
            }

            ComPtr<IUnknown> grid;
            typed->get_Raster(grid.Put());
            rstPixelType pixelType = PT_LONG;
            ComPtr<IRasterInfo> output;
            if (const ComPtr<IRasterInfo> info = QueryTo<IRasterInfo>(grid.Get())) {
                ComPtr<IFields> fields;
                ComPtr<IField> field;
                toviFieldType type = toviFieldTypeInteger;
                ComPtr<ITable> table;
                if (m_classField >= 0 && SUCCEEDED(RequireInterface(m_featureClass.Get(), &table)) &&
                    SUCCEEDED(table->get_Fields(fields.Put())) &&
                    SUCCEEDED(fields->get_Field(m_classField, field.Put())) && SUCCEEDED(field->get_Type(&type)))
                    pixelType = VTToPixelType(VarTypeOf(type));
                const HRESULT hr = Define(info.Get(), m_featureClass.As<IGeoDataset>().Get(), pixelType);
                if (FAILED(hr))
                    return hr;
            } else {
                ComPtr<IRaster> raster;
                BasicFunction::Open(grid.Get(), raster.Put());
                if (!raster)
                    return E_INVALIDARG;
                const HRESULT hr = m_helper->Bind(raster.Get());
                if (FAILED(hr))
                    return hr;
            }
            ThrowIfFailed(m_helper->get_RasterInfo(output.Put()));
            if (!QueryTo<IRasterInfo>(grid.Get()))
                ThrowIfFailed(RemoveColormapStatsHistograms(output.Get()));

            toviRasterizeResolveOverlapMethod method = toviRasterizeFirst;
            typed->get_ResolveOverlapMethod(&method);
            ThrowIfFailed(output->put_BandCount(1));
            ThrowIfFailed(output->put_PixelType(pixelType));
            m_overlapMethod = method;
            m_pixelType = pixelType;
            m_bindingWhole = true;
            return S_OK;
        });
}

FailedBind RasterizeFeatureClassFunction::FailedBindPolicy() const
{
    return m_bindingWhole ? FailedBind::KeepsBinding : FailedBind::Unbinds;
}

HRESULT RasterizeFeatureClassFunction::Add(IGeometry* geometry, double value, PolygonRasterizer& rasterizer)
{
    return polygon_areas::Add(geometry, TypedCellBurner<LONG>::Converted(value), rasterizer);
}

HRESULT RasterizeFeatureClassFunction::DrawGeometry(CellBurner& burner, IGeometry* shape, double value,
                                                    const RasterGrid& grid, IEnvelope* blockExtent)
{
    if (!shape || !blockExtent)
        return E_POINTER;
    return GuardedCall([&] {
        toviGeometryType type = toviGeometryNull;
        ThrowIfFailed(shape->get_GeometryType(&type));
        burner.SetValue(value);
        switch (static_cast<LONG>(type)) {
        case toviGeometryPoint: {
            ComPtr<IPoint> point;
            ThrowIfFailed(RequireInterface(shape, &point));
            WKSPoint at{};
            ThrowIfFailed(point->QueryCoords(&at.X, &at.Y));
            burner.SetPoint(at);
            return S_OK;
        }
        case toviGeometryMultipoint:
            for (const WKSPoint& at : PointsOf(shape))
                burner.SetPoint(at);
            return S_OK;
        case toviGeometryPolyline:
            ForEachLinePart(shape, Missing::Reported,
                            [&](const std::vector<WKSPoint>& part) { DrawChain(burner, part); });
            return S_OK;
        case toviGeometryPolygon: return FillPolygon(burner, shape, value, grid, blockExtent);
        case c_geometryChain: DrawChain(burner, PointsOf(shape)); return S_OK;
        default: return E_NOTIMPL;
        }
    });
}

HRESULT RasterizeFeatureClassFunction::ClassValueOf(IFeature* feature, double* value) const
{
    // The object ID is read from the object-ID field wherever the class holds it, not from its
    // first field: a class whose first field is another would burn that field's values.
    Variant classValue;
    HRESULT hr = feature->get_Value(m_classField >= 0 ? m_classField : m_oidField, &classValue);
    if (FAILED(hr))
        return hr;
    if (!classValue.IsNumeric())
        return S_FALSE;
    Variant number;
    hr = VariantChangeType(&number, &classValue, 0, VT_R8);
    if (FAILED(hr))
        return hr;
    *value = number.dblVal;
    return S_OK;
}

bool RasterizeFeatureClassFunction::RowFeature::Meets(const WKSEnvelope& block) const
{
    if (reach == Reach::Anywhere)
        return true;
    if (bounds.XMax < block.XMin || bounds.XMin > block.XMax || bounds.YMax < block.YMin || bounds.YMin > block.YMax)
        return false;
    if (reach == Reach::Bounds)
        return true;
    if (type == toviGeometryPolygon)
        return parts.empty() || RingsMeet(parts, block);
    if (type != toviGeometryMultipoint && type != toviGeometryPolyline && type != c_geometryChain)
        return true;
    for (const std::vector<WKSPoint>& part : parts) {
        if (part.size() == 1 && Inside(part[0], block))
            return true;
        for (size_t k = 1; k < part.size(); ++k)
            if (SegmentMeets(part[k - 1], part[k], block))
                return true;
    }
    return false;
}

IEnvelope* RasterizeFeatureClassFunction::ClassExtent(std::uint64_t edits)
{
    if (!m_extent || m_extentEdits != edits) {
        ComPtr<IGeoDataset> data;
        ThrowIfFailed(RequireInterfaceQuietRefusal(m_featureClass.Get(), &data));
        ComPtr<IEnvelope> extent;
        ThrowIfFailed(data->get_Extent(extent.Put()));
        m_extent = extent;
        m_extentEdits = edits;
    }
    return m_extent.Get();
}

HRESULT RasterizeFeatureClassFunction::Search(IEnvelope* blockExtent, ISpatialReference* spatialReference,
                                              std::uint64_t edits, ComPtr<IFeatureCursor>* cursor)
{
    // The class's extent is worked on as a copy: projecting it would change the one kept.
    ComPtr<IEnvelope> reach;
    ComPtr<IClone> original, copy;
    ThrowIfFailed(RequireInterfaceQuietRefusal(ClassExtent(edits), &original));
    ThrowIfFailed(original->Clone(copy.Put()));
    ThrowIfFailed(RequireInterfaceQuietRefusal(copy.Get(), &reach));
    if (spatialReference)
        ThrowIfFailed(reach->Project(spatialReference));
    ThrowIfFailed(reach->Intersect(blockExtent));
    VARIANT_BOOL empty = VARIANT_TRUE;
    ThrowIfFailed(reach->get_IsEmpty(&empty));
    if (empty)
        return S_FALSE;
    auto block = CreateObject<ISegmentCollection>(CLSID_Polygon);
    ThrowIfFailed(block.As<IGeometry>()->putref_SpatialReference(spatialReference));
    ThrowIfFailed(block->SetRectangle(blockExtent));
    auto filter = CreateObject<ISpatialFilter>(CLSID_SpatialFilter);
    ThrowIfFailed(filter->put_SpatialRel(1));
    ThrowIfFailed(filter->putref_Geometry(block.As<IGeometry>().Get()));
    ThrowIfFailed(filter->putref_OutputSpatialReference(m_shapeFieldName.c_str(), spatialReference));
    BString oidField;
    ThrowIfFailed(m_featureClass->get_OIDFieldName(&oidField));
    std::wstring fields = std::wstring(oidField ? static_cast<BSTR>(oidField) : L"") + L"," + m_shapeFieldName.c_str();
    if (m_classField >= 0)
        fields += std::wstring(L",") + m_classFieldName.c_str();
    ThrowIfFailed(filter->put_SubFields(BString(fields.c_str())));
    ThrowIfFailed(m_featureClass->Search(filter.Get(), VARIANT_TRUE, cursor->Put()));
    return S_OK;
}

HRESULT RasterizeFeatureClassFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_featureClass && m_bindingWhole,
                       {.needsRaster = true, .missing = E_POINTER, .unbound = E_POINTER}, [&] {
        ComPtr<IPixelBlock3> pixels;
        ThrowIfFailed(RequireInterfaceQuietRefusal(block, &pixels));
        PlaneView plane;
        ThrowIfFailed(GetPlaneView(pixels.Get(), 0, &plane));
        std::memset(plane.mask, 0, plane.MaskBytes());
        ComPtr<IRasterProps> props;
        ThrowIfFailed(RequireInterfaceQuietRefusal(raster, &props));

        ComPtr<ISpatialReference> spatialReference;
        RasterGrid whole;
        double column = 0, row = 0;
        ThrowIfFailed(props->get_SpatialReference(spatialReference.Put()));
        ThrowIfFailed(ReadRasterGrid(props.Get(), &whole));
        ThrowIfFailed(topLeft->QueryCoords(&column, &row));
        const WKSEnvelope& bounds = whole.extent;
        const RasterGrid grid = whole.Block(column, row, plane.width, plane.height);
        const WKSEnvelope& cells = grid.extent;
        auto blockExtent = CreateObject<IEnvelope>(CLSID_Envelope);
        ThrowIfFailed(blockExtent->PutCoords(cells.XMin, cells.YMin, cells.XMax, cells.YMax));
        ReadRow({std::min(bounds.XMin, cells.XMin), cells.YMin, std::max(bounds.XMax, cells.XMax), cells.YMax},
                spatialReference.Get());
        const std::unique_ptr<CellBurner> burner =
            CellBurner::Make(plane.type, plane.pixels, plane.mask, grid, m_overlapMethod);
        bool burnt = false;
        for (const RowFeature& feature : m_row.features) {
            if (!feature.Meets(cells))
                continue;
            if (FAILED(feature.failure))
                return feature.failure;
            if (!burner)
                return E_NOTIMPL;
            const HRESULT hr = DrawGeometry(*burner, feature.shape.Get(), feature.value, grid, blockExtent.Get());
            if (FAILED(hr))
                return hr;
            burnt = true;
        }
        return burnt ? S_OK : S_FALSE;
    });
}

void RasterizeFeatureClassFunction::ReadRow(const WKSEnvelope& bounds, ISpatialReference* spatialReference)
{
    const std::uint64_t edits = m_edits.Stamp();
    if (m_row.read && m_row.edits == edits && m_row.reference.Get() == spatialReference &&
        m_row.bounds.XMin == bounds.XMin && m_row.bounds.YMin == bounds.YMin && m_row.bounds.XMax == bounds.XMax &&
        m_row.bounds.YMax == bounds.YMax)
        return;
    m_row = BlockRow{bounds, ComPtr<ISpatialReference>(spatialReference), {}, false, edits};
    auto envelope = CreateObject<IEnvelope>(CLSID_Envelope);
    ThrowIfFailed(envelope->PutCoords(bounds.XMin, bounds.YMin, bounds.XMax, bounds.YMax));
    ThrowIfFailed(envelope->putref_SpatialReference(spatialReference));
    ComPtr<IFeatureCursor> cursor;
    bool whole = true;
    if (Search(envelope.Get(), spatialReference, edits, &cursor) == S_OK) {
        ComPtr<IFeature> feature;
        while (cursor->NextFeature(feature.Put()) == S_OK && feature) {
            RowFeature row{};
            const HRESULT hr = GuardedCall([&] { return ReadFeature(feature.Get(), spatialReference, &row); });
            if (hr == S_FALSE)
                continue;
            // A feature that cannot be read fails the blocks it reaches, after the features before
            // it are burnt, as a read of the block's own features would; the blocks it does not
            // reach burn the features after it. One that may lie anywhere ends the row: no block
            // comes past it.
            row.failure = FAILED(hr) ? hr : S_OK;
            whole = whole && SUCCEEDED(hr);
            const bool endsRow = FAILED(hr) && row.reach == Reach::Anywhere;
            m_row.features.push_back(std::move(row));
            if (endsRow)
                break;
        }
    }
    // A row with a feature that could not be read is read again for the next block, which may
    // then read the feature.
    m_row.read = whole;
}

HRESULT RasterizeFeatureClassFunction::ReadFeature(IFeature* feature, ISpatialReference* spatialReference,
                                                   RowFeature* row) const
{
    Variant shapeValue;
    ThrowIfFailed(feature->get_Value(m_shapeField, &shapeValue));
    const ComPtr<IClone> stored = QueryTo<IClone>(shapeValue.vt == VT_UNKNOWN ? shapeValue.punkVal : nullptr);
    // A value that cannot be read or converted fails the feature once its shape is placed.
    const HRESULT valued = ClassValueOf(feature, &row->value);
    if (!stored || valued == S_FALSE)
        return S_FALSE;
    // The shape is burnt as a copy in the raster's spatial reference; the stored one stays.
    ComPtr<IClone> copy;
    ThrowIfFailed(stored->Clone(copy.Put()));
    row->shape = copy.As<IGeometry>();
    if (!row->shape)
        return S_FALSE;
    if (spatialReference) {
        const HRESULT hr = row->shape->Project(spatialReference);
        if (FAILED(hr)) {
            if (StoredBoundsIn(stored.Get(), spatialReference, &row->bounds))
                row->reach = Reach::Bounds;
            return hr;
        }
    }
    ComPtr<IEnvelope> extent;
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (FAILED(row->shape->get_IsEmpty(&empty)) || empty || FAILED(row->shape->get_Envelope(extent.Put())) || !extent)
        return S_FALSE;
    WKSEnvelope& bounds = row->bounds;
    ThrowIfFailed(extent->QueryCoords(&bounds.XMin, &bounds.YMin, &bounds.XMax, &bounds.YMax));
    row->reach = Reach::Bounds;
    toviGeometryType type = toviGeometryNull;
    ThrowIfFailed(row->shape->get_GeometryType(&type));
    row->type = type;
    // A shape whose parts cannot be read is placed by its bounds: drawing it burns the parts it
    // can read and answers the failure, in the blocks it reaches.
    if (SUCCEEDED(GuardedCall([&] {
            row->parts = PartsOf(row->shape.Get(), row->type);
            return S_OK;
        })))
        row->reach = Reach::Shape;
    return valued;
}
