#include "functions/segment/RegionGrowFunction.h"

#include "interfaces/json.h"
#include "platform/framework/BString.h"
#include "platform/framework/ToviOSDir.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BitMask.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterGrid.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace {

constexpr ReadStart c_readStart{.needsRaster = true, .missing = E_POINTER, .unbound = E_POINTER};
constexpr LONG c_intersects = 1;
// What the helper takes over from the raster being read onto the raster it reads: pixel type,
// grid and resampling, not the NoData. The in-memory raster a block is read from marks its
// invalid cells with a NoData of its own, which the output's (none, for an input without one)
// must not replace.
constexpr LONG c_referenceProperties = 1 | 4 | 8;

ComPtr<IPnt> NewPnt(double x, double y)
{
    auto point = CreateObject<IPnt>(CLSID_Pnt);
    ThrowIfFailed(point->SetCoords(x, y));
    return point;
}

// The grid of a raster and its spatial reference, which a block read works with.
DataGrid GridOf(IRaster* raster)
{
    DataGrid grid;
    ThrowIfFailed(ReadRasterGrid(raster, &grid));
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(raster, &props));
    props->get_SpatialReference(grid.spatialReference.Put());
    return grid;
}

// The field's value as a double when it is a number.
HRESULT NumberOf(IFeature* feature, LONG field, double* number)
{
    Variant value;
    HRESULT hr = feature->get_Value(field, &value);
    if (FAILED(hr) || !value.IsNumeric())
        return hr;
    Variant converted;
    if (FAILED(hr = VariantChangeType(&converted, &value, 0, VT_R8)))
        return hr;
    *number = converted.dblVal;
    return S_OK;
}

// Whether the feature's "IsActive" value is the integer 0, as a 32-bit integer: a value beyond
// that range is refused with the conversion's code rather than read as active.
HRESULT IsInactive(IFeature* feature, LONG field, bool* inactive)
{
    *inactive = false;
    if (field < 0)
        return S_OK;
    Variant value;
    HRESULT hr = feature->get_Value(field, &value);
    if (FAILED(hr) || !value.IsInteger())
        return hr;
    Variant converted;
    if (FAILED(hr = VariantChangeType(&converted, &value, 0, VT_I4)))
        return hr;
    *inactive = converted.lVal == 0;
    return S_OK;
}

// A value none of the valid pixels of the plane holds, for the NoData of a raster that must keep
// the plane's invalid pixels apart; none when every value is taken.
template <class T>
std::optional<double> UnusedValue(const PlaneView& view)
{
    std::vector<T> used;
    const auto* pixels = static_cast<const T*>(view.pixels);
    for (size_t n = 0; n < view.PixelCount(); ++n)
        if ((view.mask[n >> 3] & (0x80 >> (n & 7))) && pixels[n] == pixels[n])
            used.push_back(pixels[n]);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    T candidate = std::numeric_limits<T>::lowest();
    for (T value : used) {
        if (value != candidate)
            break;
        if (candidate == std::numeric_limits<T>::max())
            return std::nullopt;
        if constexpr (std::is_floating_point_v<T>)
            candidate = std::nextafter(candidate, std::numeric_limits<T>::max());
        else
            ++candidate;
    }
    return static_cast<double>(candidate);
}

// The type of a raster that holds every value of type and, below them all, one more. A window holds
// fewer than 2^31 pixels, so only types of 8 and 16 bits can have every value taken.
rstPixelType WithRoomBelow(rstPixelType type)
{
    switch (ElementType(type)) {
    case PT_UCHAR:
    case PT_CHAR: return PT_SHORT;
    case PT_USHORT:
    case PT_SHORT: return PT_LONG;
    default: return type;
    }
}

// What the in-memory raster a block is read from is made of. It keeps no mask: a band with invalid
// pixels gets, as its NoData, a value no valid pixel of its plane holds (the input's own NoData may
// be a fill value painted valid). Imagery of 8 or 16 bits may hold every value of its type; the
// raster is then of a wider type, in which the value below the input type's range is free.
struct MemoryLayout {
    rstPixelType type = PT_UNKNOWN;
    std::vector<std::optional<double>> noData;  // per band; none for a band whose pixels are all valid
};

MemoryLayout LayoutOf(IPixelBlock* frameBlock, rstPixelType inputType)
{
    ComPtr<IPixelBlock3> planes;
    ThrowIfFailed(RequireInterface(frameBlock, &planes));
    BlockShape shape;
    ThrowIfFailed(GetBlockShape(planes.Get(), &shape));
    MemoryLayout layout{inputType, std::vector<std::optional<double>>(static_cast<size_t>(shape.planes))};
    std::vector<LONG> everyValueTaken;
    for (LONG b = 0; b < shape.planes; ++b) {
        PlaneView view;
        ThrowIfFailed(GetPlaneView(planes.Get(), b, &view));
        if (BitMask(frameBlock, b).CountValidBits() == static_cast<LONG>(view.PixelCount()))
            continue;
        ThrowIfFailed(VisitRealPixelType(ElementType(view.type), [&](auto tag) {
            layout.noData[b] = UnusedValue<typename decltype(tag)::Value>(view);
            return S_OK;
        }));
        if (!layout.noData[b])
            everyValueTaken.push_back(b);
    }
    if (!everyValueTaken.empty()) {
        double lowest = 0.0, highest = 0.0;
        ThrowIfFailed(QueryMinMax(ElementType(inputType), &lowest, &highest));
        layout.type = WithRoomBelow(inputType);
        for (LONG b : everyValueTaken)
            layout.noData[b] = lowest - 1.0;
    }
    return layout;
}

}  // namespace

// ---- RegionGrowFunction ---------------------------------------------------------------------------

RegionGrowFunction::RegionGrowFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion7, TextsOfRow{}) {}

namespace {

// The seed table: "PointFeatureClass" opened as a table, or the table of the record set it holds,
// or that of the record-set copy kept beside it (none when neither gives one). E_POINTER when the
// copy is to be looked for in arguments without IRasterFunctionArguments.
HRESULT SeedTableOf(IRegionGrowFunctionArguments* arguments, ComPtr<ITable>* table)
{
    ComPtr<IUnknown> value;
    arguments->get_PointFeatureClass(value.Put());
    BasicFunction::Open(value.Get(), table->Put());
    const auto tableOf = [&](IUnknown* object) {
        if (auto recordSet = QueryTo<IRecordSet>(object))
            recordSet->get_Table(table->Put());
    };
    if (!*table)
        tableOf(value.Get());
    if (*table)
        return S_OK;
    ComPtr<IRasterFunctionArguments> named;
    const HRESULT hr = RequireInterface(arguments, &named);
    if (FAILED(hr))
        return hr;
    Variant cached;
    named->GetValue(c_AttributeTableAsRecordSet, &cached);
    if (cached.vt == VT_UNKNOWN)
        tableOf(cached.punkVal);
    return S_OK;
}

bool Named(BSTR name) { return name && *name; }

// The index of the field the arguments name (-1 for no name); E_INVALIDARG for a name that
// names no field.
HRESULT FieldIndex(IFeatureClass* points, BSTR name, LONG* index)
{
    *index = -1;
    if (!Named(name))
        return S_OK;
    ThrowIfFailed(points->FindField(name, index));
    return *index >= 0 ? S_OK : E_INVALIDARG;
}

}  // namespace

HRESULT RegionGrowFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IRegionGrowFunctionArguments>(arguments, [&](IRegionGrowFunctionArguments* typed) {
        ComPtr<IRaster> raster;
        if (FAILED(OpenRasterOf(typed, &raster)))
            return E_INVALIDARG;
        ThrowIfFailed(m_helper->put_ReferenceProperties(c_referenceProperties));
        HRESULT hr = m_helper->Bind(raster.Get());
        if (FAILED(hr))
            return hr;
        m_input = raster;
        ComPtr<ITable> seeds;
        if (FAILED(hr = SeedTableOf(typed, &seeds)))
            return hr;
        m_points = QueryTo<IFeatureClass>(seeds.Get());
        if (!m_points)
            return E_INVALIDARG;
        BString shape, radius, threshold, fill;
        ThrowIfFailed(m_points->get_ShapeFieldName(&shape));
        typed->get_MaxGrowthRadiusField(&radius);
        typed->get_SimilarityThresholdField(&threshold);
        typed->get_FillValueField(&fill);
        if (!Named(shape) || !Named(radius) || !Named(threshold))
            return E_INVALIDARG;
        // Every index anew before any lookup: one kept from the feature class before, past a
        // lookup that fails, would be applied to this class's features by the next Read.
        m_radiusField = m_thresholdField = m_fillField = m_isActiveField = -1;
        LONG shapeField = -1;
        if (FAILED(hr = FieldIndex(m_points.Get(), shape, &shapeField)) ||
            FAILED(hr = FieldIndex(m_points.Get(), radius, &m_radiusField)) ||
            FAILED(hr = FieldIndex(m_points.Get(), threshold, &m_thresholdField)) ||
            FAILED(hr = FieldIndex(m_points.Get(), fill, &m_fillField)))
            return hr;
        ThrowIfFailed(m_points->FindField(L"IsActive", &m_isActiveField));
        toviGeometryType type = toviGeometryNull;
        ThrowIfFailed(m_points->get_ShapeType(&type));
        if (type != toviGeometryPoint && type != toviGeometryMultipoint)
            return E_FAIL;
        m_seeds.clear();
        m_seedIndex.Clear();
        m_regions.Clear();
        return S_OK;
    });
}

HRESULT RegionGrowFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_helper && m_valid && m_input, c_readStart, [&] {
        HRESULT hr = S_OK;
        if (m_seeds.empty()) {
            std::vector<SeedPoint> seeds;
            if (FAILED(hr = ReadInSeedPoints(&seeds)))
                return hr;
            if (hr == S_FALSE)
                return m_helper->Read(topLeft, nullptr, raster, block);
            const DataGrid input = GridOf(m_input.Get());
            m_seedIndex.Build(seeds, input.width, input.height);
            m_seeds = std::move(seeds);
        }
        Frame frame;
        if (FAILED(hr = ComputeFrame(topLeft, raster, block, &frame)))
            return hr;
        // A block beside the input holds none of its cells, and no region grows past them: the
        // block is the input's there, as read without seeds. Taken through a frame block, the
        // frame of no cells would make a pixel block of no (or a negative) size, which is
        // refused, and the read of a block that is plain NoData would fail.
        if (frame.xMax <= frame.xMin || frame.yMax <= frame.yMin)
            return m_helper->Read(topLeft, nullptr, raster, block);
        std::vector<size_t> reaching;
        FindSeedPointsAndFrameForBlock(frame, &reaching);
        std::vector<const region_grow::Region*> regions;
        ComPtr<IPixelBlock> frameBlock;
        if (FAILED(hr = GrowRegions(reaching, &regions)) || FAILED(hr = ReadWindow(frame, &frameBlock)) ||
            FAILED(hr = region_grow::UpdatePixels(regions, static_cast<LONG>(frame.xMin), static_cast<LONG>(frame.yMin),
                                                  frameBlock.Get())))
            return hr;
        ComPtr<IRaster> memory;
        if (FAILED(hr = ConvertBlockToInMemRaster(frameBlock.Get(), frame, &memory)))
            return hr;
        frameBlock.Reset();
        hr = m_helper->Read(topLeft, memory.Get(), raster, block);
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT RegionGrowFunction::GrowRegions(const std::vector<size_t>& reaching,
                                        std::vector<const region_grow::Region*>* regions)
{
    const DataGrid input = GridOf(m_input.Get());
    m_regions.NextBlock();
    regions->clear();
    for (size_t i : reaching) {
        regions->push_back(nullptr);
        if (const HRESULT hr = RegionOf(i, input.width, input.height, &regions->back()); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT RegionGrowFunction::RegionOf(size_t i, LONG width, LONG height, const region_grow::Region** region)
{
    if ((*region = m_regions.Find(i)))
        return S_OK;
    const SeedPoint& seed = m_seeds[i];
    const Frame square = SquareOf(seed, width, height);
    ComPtr<IPixelBlock> pixels;
    HRESULT hr = ReadWindow(square, &pixels);
    if (FAILED(hr))
        return hr;
    const auto left = static_cast<LONG>(square.xMin), top = static_cast<LONG>(square.yMin);
    region_grow::Region grown;
    if (FAILED(hr = region_grow::GrowRegion(seed, seed.column - left, seed.row - top, pixels.Get(), &grown)))
        return hr;
    grown.Shift(left, top);
    *region = &m_regions.Keep(i, std::move(grown));
    return S_OK;
}

HRESULT RegionGrowFunction::ReadWindow(const Frame& frame, ComPtr<IPixelBlock>* block) const
{
    const auto width = static_cast<LONG>(frame.xMax - frame.xMin);
    const auto height = static_cast<LONG>(frame.yMax - frame.yMin);
    // The kernels index a window's pixels with 32-bit integers.
    if (width < 0 || height < 0 || std::int64_t{width} * height > INT32_MAX)
        return E_INVALIDARG;
    HRESULT hr = m_input->CreatePixelBlock(NewPnt(width, height).Get(), block->Put());
    if (SUCCEEDED(hr) && !*block)
        hr = E_FAIL;
    return FAILED(hr) ? hr : m_input->Read(NewPnt(frame.xMin, frame.yMin).Get(), block->Get());
}

HRESULT RegionGrowFunction::ReadInSeedPoints(std::vector<SeedPoint>* seeds) const
{
    if (!m_points || !m_input)
        return E_POINTER;
    seeds->clear();
    const DataGrid grid = GridOf(m_input.Get());
    toviGeometryType type = toviGeometryNull;
    ThrowIfFailed(m_points->get_ShapeType(&type));
    auto extent = CreateObject<IEnvelope>(CLSID_Envelope);
    ThrowIfFailed(extent->PutCoords(grid.extent.XMin, grid.extent.YMin, grid.extent.XMax, grid.extent.YMax));
    ThrowIfFailed(extent.As<IGeometry>()->putref_SpatialReference(grid.spatialReference.Get()));
    auto area = CreateObject<ISegmentCollection>(CLSID_Polygon);
    HRESULT hr = area->SetRectangle(extent.Get());
    if (FAILED(hr))
        return hr;
    area.As<IGeometry>()->putref_SpatialReference(grid.spatialReference.Get());
    auto filter = CreateObject<ISpatialFilter>(CLSID_SpatialFilter);
    ThrowIfFailed(filter->put_SpatialRel(c_intersects));
    ThrowIfFailed(filter->putref_Geometry(area.As<IGeometry>().Get()));
    BString shapeField;
    ThrowIfFailed(m_points->get_ShapeFieldName(&shapeField));
    ThrowIfFailed(filter->putref_OutputSpatialReference(shapeField, grid.spatialReference.Get()));
    ComPtr<IFeatureCursor> cursor;
    if (FAILED(hr = m_points->Search(filter.Get(), VARIANT_TRUE, cursor.Put())))
        return hr;
    ThrowIfMissing(cursor);
    // No region reaches past the raster, so a radius beyond it would only widen the frame a
    // block is read over: to any size a field holds.
    const double widestRadius = std::max(grid.width, grid.height);
    ComPtr<IFeature> feature;
    while (cursor->NextFeature(feature.Put()) == S_OK && feature) {
        bool inactive = false;
        if (FAILED(hr = IsInactive(feature.Get(), m_isActiveField, &inactive)))
            return hr;
        if (inactive)
            continue;
        SeedPoint seed;
        double radius = 0.0;
        if (FAILED(hr = NumberOf(feature.Get(), m_radiusField, &radius)) ||
            FAILED(hr = NumberOf(feature.Get(), m_thresholdField, &seed.similarityThreshold)))
            return hr;
        if (m_fillField >= 0 && FAILED(hr = NumberOf(feature.Get(), m_fillField, &seed.fillValue)))
            return hr;
        if (type != toviGeometryPoint)
            return E_FAIL;
        LONG count = 0;
        WKSPointZ point{};
        ThrowIfFailed(feature->get_PointCount(&count));
        if (count < 1)
            continue;
        ThrowIfFailed(feature->QueryPointsZ(1, &point));
        const double column = std::floor((point.X - grid.extent.XMin) / grid.cellX);
        const double row = std::floor((grid.extent.YMax - point.Y) / grid.cellY);
        // A seed off the raster lies on NoData, which grows no region: dropping it leaves the
        // pixels as they are, and spares a column beyond 32 bits and a frame widened out to it.
        if (!(column >= 0 && column < grid.width && row >= 0 && row < grid.height))
            continue;
        seed.column = static_cast<LONG>(column);
        seed.row = static_cast<LONG>(row);
        // Never below 0, NaN included: a negative radius would turn the seed's square inside out
        // and a NaN one would carry NaN into the frame a block is widened to.
        seed.growthRadius = std::clamp(2.0 * radius / (grid.cellX + grid.cellY), 0.0, widestRadius);
        if (std::isnan(seed.growthRadius))
            seed.growthRadius = 0.0;
        seeds->push_back(seed);
    }
    return seeds->empty() ? S_FALSE : S_OK;
}

HRESULT RegionGrowFunction::ComputeFrame(IPnt* topLeft, IRaster* raster, IPixelBlock* block, Frame* frame) const
{
    if (!topLeft || !raster || !block || !frame)
        return E_POINTER;
    LONG w = 0, h = 0;
    ThrowIfFailed(block->get_Width(&w));
    ThrowIfFailed(block->get_Height(&h));
    const DataGrid output = GridOf(raster);
    double c = 0, r = 0;
    ThrowIfFailed(topLeft->QueryCoords(&c, &r));
    const double left = output.extent.XMin + c * output.cellX, top = output.extent.YMax - r * output.cellY;
    auto envelope = CreateObject<IEnvelope>(CLSID_Envelope);
    ThrowIfFailed(envelope->PutCoords(left, top - h * output.cellY, left + w * output.cellX, top));
    const DataGrid input = GridOf(m_input.Get());
    if (output.spatialReference && input.spatialReference) {
        ThrowIfFailed(envelope.As<IGeometry>()->putref_SpatialReference(output.spatialReference.Get()));
        ThrowIfFailed(envelope.As<IGeometry>()->Project(input.spatialReference.Get()));
    }
    double bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    ThrowIfFailed(envelope->QueryCoords(&bx0, &by0, &bx1, &by1));
    // Into the raster; a NaN (a corner that does not project) becomes the side's bound.
    const auto low = [](double value) { return value > 0 ? value : 0.0; };
    const auto high = [](double value, double bound) { return value < bound ? value : bound; };
    const double W = input.width, H = input.height;
    frame->xMin = low(std::floor((bx0 - input.extent.XMin) / input.cellX));
    frame->xMax = high(std::ceil((bx1 - input.extent.XMin) / input.cellX), W);
    frame->yMax = high(H - std::floor((by0 - input.extent.YMin) / input.cellY), H);
    frame->yMin = low(H - std::ceil((by1 - input.extent.YMin) / input.cellY));
    return S_OK;
}

void RegionGrowFunction::FindSeedPointsAndFrameForBlock(const Frame& frame, std::vector<size_t>* reaching) const
{
    reaching->clear();
    std::vector<std::uint32_t> candidates;
    m_seedIndex.Candidates(frame.xMin, frame.xMax, frame.yMin, frame.yMax, &candidates);
    for (std::uint32_t i : candidates) {
        const double c = m_seeds[i].column, w = m_seeds[i].row, g = m_seeds[i].growthRadius;
        if (!(frame.xMin > c + g || frame.yMin > w + g || c - g > frame.xMax || w - g > frame.yMax))
            reaching->push_back(i);
    }
}

RegionGrowFunction::Frame RegionGrowFunction::SquareOf(const SeedPoint& seed, LONG width, LONG height)
{
    const double c = seed.column, w = seed.row, g = seed.growthRadius;
    // One past the square's last column and row, so that its far ring is in it too. The square is
    // the seed's own, whichever block asks: clipped by a frame that depends on the block, the far
    // ring would fall away in some blocks and not in others, and one seed would paint different
    // regions on either side of a block edge.
    return {.xMin = std::max(std::floor(c - g), -1.0),
            .xMax = std::min(std::ceil(c + g + 1), width + 1.0),
            .yMin = std::max(std::floor(w - g), -1.0),
            .yMax = std::min(std::ceil(w + g + 1), height + 1.0)};
}

HRESULT RegionGrowFunction::ConvertBlockToInMemRaster(IPixelBlock* frameBlock, const Frame& frame,
                                                      ComPtr<IRaster>* memory) const
{
    const DataGrid input = GridOf(m_input.Get());
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(m_input.Get(), &props));
    rstPixelType type = PT_UNKNOWN;
    ThrowIfFailed(props->get_PixelType(&type));
    // The input is the caller's raster when it could not be copied: one without bands is refused.
    ComPtr<IRasterBandCollection> collection;
    ThrowIfFailed(RequireInterface(m_input.Get(), &collection));
    LONG bands = 0;
    ThrowIfFailed(collection->get_Count(&bands));

    auto origin = CreateObject<IPoint>(CLSID_Point);
    ThrowIfFailed(origin->PutCoords(input.extent.XMin + frame.xMin * input.cellX,
                                    input.extent.YMax - frame.yMax * input.cellY));
    auto factory = CreateObject<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory);
    ComPtr<IWorkspace> workspace;
    HRESULT hr = factory->OpenFromFile(BString(ToviOSDir::GetTempPathW().c_str()), 0, workspace.Put());
    if (FAILED(hr))
        return hr;
    ComPtr<IRasterWorkspace2> rasters = QueryTo<IRasterWorkspace2>(workspace.Get());
    if (!rasters)
        return E_FAIL;
    const MemoryLayout layout = LayoutOf(frameBlock, type);
    ComPtr<IRasterDataset> dataset;
    if (FAILED(hr = rasters->CreateRasterDataset(BString(L""), BString(L"MEM"), origin.Get(),
                                                 static_cast<LONG>(frame.xMax - frame.xMin + 0.5),
                                                 static_cast<LONG>(frame.yMax - frame.yMin + 0.5), input.cellX,
                                                 input.cellY, bands, layout.type, input.spatialReference.Get(), VARIANT_FALSE,
                                                 dataset.Put())))
        return hr;
    ComPtr<IRasterBandCollection> memoryBands;
    ThrowIfFailed(RequireInterface(dataset.Get(), &memoryBands));
    for (LONG b = 0; b < static_cast<LONG>(layout.noData.size()); ++b)
        if (layout.noData[b]) {
            ComPtr<IRasterBand> band;
            ThrowIfFailed(memoryBands->Item(b, band.Put()));
            ThrowIfFailed(band.As<IRasterProps>()->put_NoDataValue(Variant(*layout.noData[b])));
        }
    ComPtr<IRasterDataset2> full;
    if (FAILED(hr = RequireInterface(dataset.Get(), &full)) || FAILED(hr = full->CreateFullRaster(memory->Put())))
        return hr;
    ThrowIfMissing(*memory);
    ComPtr<IRasterEdit> edit;
    ThrowIfFailed(RequireInterface(memory->Get(), &edit));
    return edit->Write(NewPnt(0, 0).Get(), frameBlock);
}

// ---- RegionGrowFunctionArguments ------------------------------------------------------------------

// ---- Seed points from JSON ------------------------------------------------------------------------

namespace {

constexpr LPCWSTR c_defaultNames[] = {L"MaxGrowthRadius", L"SimilarityThreshold", L"FillValue"};

ComPtr<IField> NewField(LPCWSTR name, toviFieldType type, IGeometryDef* definition = nullptr)
{
    auto field = CreateObject<IFieldEdit>(CLSID_Field);
    ThrowIfFailed(field->put_Name(BString(name)));
    ThrowIfFailed(field->put_Type(type));
    if (definition)
        ThrowIfFailed(field->putref_GeometryDef(definition));
    return field.As<IField>();
}

ComPtr<IFields> SeedFields(ISpatialReference* reference, const std::vector<std::wstring>& names)
{
    auto definition = CreateObject<IGeometryDefEdit>(CLSID_GeometryDef);
    ThrowIfFailed(definition->put_GeometryType(toviGeometryPoint));
    ThrowIfFailed(definition->putref_SpatialReference(reference));
    auto fields = CreateObject<IFieldsEdit>(CLSID_Fields);
    auto oid = CreateObject<IFieldEdit>(CLSID_Field);
    ThrowIfFailed(oid->put_Name(BString(L"ObjectID")));
    ThrowIfFailed(oid->put_AliasName(BString(L"OID")));
    ThrowIfFailed(oid->put_Type(toviFieldTypeOID));
    ThrowIfFailed(fields->AddField(oid.As<IField>().Get()));
    ThrowIfFailed(fields->AddField(NewField(L"SHAPE", toviFieldTypeGeometry, definition.As<IGeometryDef>().Get()).Get()));
    for (const std::wstring& name : names)
        if (!name.empty())
            ThrowIfFailed(fields->AddField(NewField(name.c_str(), toviFieldTypeDouble).Get()));
    return fields.As<IFields>();
}

// The point under "geometry" of seed i; E_INVALIDARG for an element that is no object or has
// none.
HRESULT SeedGeometry(IJSONArray* seeds, LONG i, IJSONConverterGeometry* converter, ComPtr<IJSONObject>* seed,
                     ComPtr<IGeometry>* point)
{
    VARIANT_BOOL found = VARIANT_FALSE;
    ComPtr<IJSONObject> geometry;
    if (FAILED(seeds->GetObject(i, seed->Put(), &found)) || !found || !*seed ||
        FAILED((*seed)->GetObject(L"geometry", geometry.Put(), &found)) || !found || !geometry)
        return E_INVALIDARG;
    const HRESULT hr = converter->ReadGeometry(geometry.Get(), toviGeometryPoint, 0, 0, point->Put());
    if (SUCCEEDED(hr))
        ThrowIfMissing(*point);
    return hr;
}

bool HasNumber(IJSONObject* seed, const std::wstring& name, double* value)
{
    VARIANT_BOOL found = VARIANT_FALSE;
    return !name.empty() && SUCCEEDED(seed->GetDouble(name.c_str(), value, &found)) && found;
}

}  // namespace

HRESULT RegionGrowFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    HRESULT hr = RegionGrowFunctionArgumentsBase::FromJSON(json, mapper);
    if (hr != S_OK)
        return hr;
    return GuardedCall([&] {
        VARIANT_BOOL found = VARIANT_FALSE;
        ComPtr<IJSONObject> table;
        if (SUCCEEDED(json->GetObject(c_pointFeatureClass.name, table.Put(), &found)) && found && table) {
            ComPtr<IRecordSet> recordSet;
            auto reader = CreateObject<IJSONConverterGdb>(CLSID_JSONConverterGdb);
            // A record set that does not read leaves the seeds to "SeedPoints".
            if (reader->ReadRecordSet(table.Get(), nullptr, nullptr, recordSet.Put(), nullptr) == S_OK && recordSet)
                return putref_PointFeatureClass(recordSet.As<IUnknown>().Get());
        }
        ComPtr<IJSONArray> seeds;
        LONG count = 0;
        if (FAILED(json->GetArray(L"SeedPoints", seeds.Put(), &found)) || !found || !seeds ||
            FAILED(seeds->get_Count(&count)) || count < 1)
            return E_INVALIDARG;
        auto converter = CreateObject<IJSONConverterGeometry>(CLSID_JSONConverterGeometry);
        ComPtr<IJSONObject> first;
        ComPtr<IGeometry> point;
        if (FAILED(hr = SeedGeometry(seeds.Get(), 0, converter.Get(), &first, &point)))
            return hr;
        ComPtr<ISpatialReference> reference;
        if (FAILED(hr = point->get_SpatialReference(reference.Put())))
            return hr;

        const ArgumentRow* rows[] = {&c_maxGrowthRadiusField, &c_similarityThresholdField, &c_fillValueField};
        std::vector<std::wstring> names;
        std::vector<bool> unset;
        for (size_t i = 0; i < 3; ++i) {
            BString name;
            GetText(*rows[i], &name);
            unset.push_back(!name || !*name);
            names.emplace_back(unset.back() ? c_defaultNames[i] : static_cast<const wchar_t*>(name));
        }
        double value = 0.0;
        if (!HasNumber(first.Get(), names[0], &value) || !HasNumber(first.Get(), names[1], &value))
            return E_INVALIDARG;
        if (!HasNumber(first.Get(), names[2], &value))
            names[2].clear();
        if (FAILED(hr = CreateRecordSetFromJsonArray(seeds.Get(), reference.Get(), names)))
            return hr;
        // The names the seeds were read under become the arguments', so that the seeds bind: left
        // unset, seeds listed under the default names would make arguments no Bind accepts.
        for (size_t i = 0; i < 3; ++i)
            if (unset[i] && !names[i].empty())
                PutText(*rows[i], names[i].c_str());
        return hr;
    });
}

HRESULT RegionGrowFunctionArguments::CreateRecordSetFromJsonArray(IJSONArray* seeds, ISpatialReference* reference,
                                                                  const std::vector<std::wstring>& names)
{
    if (!seeds || !reference || names.size() < 2)
        return E_INVALIDARG;
    return GuardedCall([&] {
        std::vector<std::wstring> fields(names.begin(), names.end());
        fields.resize(3);
        auto recordSet = CreateObject<IRecordSetInit>(CLSID_RecordSet);
        HRESULT hr = recordSet->CreateTable(SeedFields(reference, fields).Get());
        if (FAILED(hr))
            return hr;
        ComPtr<IRecordSet2> table;
        ThrowIfFailed(RequireInterface(recordSet.Get(), &table));
        ComPtr<IFields> made;
        if (FAILED(table->get_Fields(made.Put())) || !made)
            return E_FAIL;
        LONG shape = -1;
        std::vector<LONG> indexes(3, -1);
        ThrowIfFailed(made->FindField(BString(L"SHAPE"), &shape));
        for (size_t i = 0; i < 3; ++i)
            if (!fields[i].empty() && (FAILED(made->FindField(BString(fields[i].c_str()), &indexes[i])) || indexes[i] < 0))
                return E_FAIL;
        ComPtr<ICursor> cursor;
        if (FAILED(hr = recordSet->Insert(cursor.Put())))
            return hr;
        ThrowIfMissing(cursor);
        auto converter = CreateObject<IJSONConverterGeometry>(CLSID_JSONConverterGeometry);
        LONG count = 0;
        ThrowIfFailed(seeds->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IRowBuffer> buffer;
            if (FAILED(hr = recordSet->CreateRowBuffer(buffer.Put())))
                return hr;
            ThrowIfMissing(buffer);
            ComPtr<IJSONObject> seed;
            ComPtr<IGeometry> point;
            if (FAILED(hr = SeedGeometry(seeds, i, converter.Get(), &seed, &point)))
                return hr;
            double values[3] = {-1.0, -1.0, -1.0};
            if (!HasNumber(seed.Get(), fields[0], &values[0]) || !HasNumber(seed.Get(), fields[1], &values[1]))
                return E_INVALIDARG;
            HasNumber(seed.Get(), fields[2], &values[2]);
            if (FAILED(hr = buffer->put_Value(shape, Variant(point.As<IUnknown>().Get()))))
                return hr;
            for (size_t f = 0; f < 3; ++f)
                if (indexes[f] >= 0 && FAILED(hr = buffer->put_Value(indexes[f], Variant(values[f]))))
                    return hr;
            if (FAILED(hr = cursor->InsertRow(buffer.Get(), nullptr)))
                return hr;
        }
        if (FAILED(hr = cursor->Flush()))
            return hr;
        return putref_PointFeatureClass(recordSet.As<IUnknown>().Get());
    });
}
