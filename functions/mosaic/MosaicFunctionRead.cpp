// The mosaic read: the items of a requested block, in the order of the mosaic method, combined
// into the block by the operator until no hole is left.
#include "functions/mosaic/MosaicFunction.h"

#include "functions/mosaic/BoundingBoxAroundHoles.h"
#include "functions/mosaic/MosaicItems.h"
#include "platform/framework/BString.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/geometry/TerrainScale.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/MosaicBlocks.h"
#include "platform/raster/PixelBlockNoData.h"
#include "platform/raster/RasterPropertyHelper.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

WKSEnvelope CoordsOf(IEnvelope* envelope)
{
    WKSEnvelope coords{};
    ThrowIfFailed(envelope->QueryCoords(&coords.XMin, &coords.YMin, &coords.XMax, &coords.YMax));
    return coords;
}

ComPtr<IPnt> NewPoint(double x, double y)
{
    auto point = CreateObject<IPnt>(CLSID_Pnt);
    ThrowIfFailed(point->SetCoords(x, y));
    return point;
}

// Clears the flag it was given when it goes, whatever way the read ends.
class Reading {
public:
    explicit Reading(bool& flag) : m_flag(flag) { m_flag = true; }
    ~Reading() { m_flag = false; }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

private:
    bool& m_flag;
};

// A copy of a geometry in another spatial reference.
ComPtr<IGeometry> ProjectedCopy(IUnknown* geometry, ISpatialReference* reference)
{
    ComPtr<IClone> copy;
    ThrowIfFailed(QueryTo<IClone>(geometry)->Clone(copy.Put()));
    ComPtr<IGeometry> projected = QueryTo<IGeometry>(copy.Get());
    if (reference)
        projected->Project(reference);
    return projected;
}

// A raster file named by its path, through the raster workspace of its folder.
ComPtr<IRaster> OpenRasterFile(const std::wstring& path)
{
    const std::filesystem::path file(path);
    auto factory = CreateObject<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory);
    ComPtr<IWorkspace> workspace;
    ComPtr<IRasterDataset> dataset;
    ComPtr<IRaster> raster;
    if (SUCCEEDED(factory->OpenFromFile(BString(file.parent_path().wstring().c_str()), 0, workspace.Put())) &&
        SUCCEEDED(QueryTo<IRasterWorkspace>(workspace.Get())->OpenRasterDataset(
            BString(file.filename().wstring().c_str()), dataset.Put())))
        BasicFunction::Open(dataset.Get(), raster.Put());
    return raster;
}

}  // namespace

// The raster of a catalog row: the object its raster field holds, or the file its path names.
// NULL for a row whose raster does not open; the read goes on without it.
ComPtr<IRaster> MosaicFunction::OpenItem(IRow* row)
{
    Variant value;
    ComPtr<IRaster> raster;
    const LONG field = CatalogField(m_rasterFieldName);
    if (field < 0 || FAILED(row->get_Value(field, &value)))
        return raster;
    if (value.vt == VT_UNKNOWN && value.punkVal)
        BasicFunction::Open(value.punkVal, raster.Put());
    else if (value.vt == VT_BSTR && SysStringLen(value.bstrVal) > 0)
        raster = OpenRasterFile(value.bstrVal);
    return raster;
}

HRESULT MosaicFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (!topLeft || !block)
        return E_POINTER;
    if (!m_catalog)
        return E_PENDING;
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (!m_extent || FAILED(m_extent->get_IsEmpty(&empty)) || empty)
        return S_OK;
    if (m_readInProgress)
        return E_FAIL;
    Reading guard(m_readInProgress);
    ComPtr<IRasterProps> props = QueryTo<IRasterProps>(raster);
    ComPtr<IPixelBlock3> output = QueryTo<IPixelBlock3>(block);
    if (!props || !output)
        return E_INVALIDARG;
    return GuardedCall([&]() -> HRESULT {
        ReadRequest request;
        ThrowIfFailed(props->get_PixelType(&request.type));
        if (request.type > PT_DOUBLE)
            return E_FAIL;
        props->get_SpatialReference(request.reference.Put());
        ComPtr<IPnt> cell;
        ThrowIfFailed(props->MeanCellSize(cell.Put()));
        ThrowIfFailed(cell->QueryCoords(&request.cellX, &request.cellY));
        ComPtr<IEnvelope> frame;
        ThrowIfFailed(props->get_Extent(frame.Put()));
        double column = 0, row = 0;
        ThrowIfFailed(topLeft->QueryCoords(&column, &row));
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        const WKSEnvelope e = CoordsOf(frame.Get());
        request.block.XMin = e.XMin + column * request.cellX;
        request.block.YMax = e.YMax - row * request.cellY;
        request.block.XMax = request.block.XMin + shape.width * request.cellX;
        request.block.YMin = request.block.YMax - shape.height * request.cellY;
        ThrowIfFailed(m_queryEnvelope->PutCoords(request.block.XMin, request.block.YMin, request.block.XMax,
                                                 request.block.YMax));
        m_queryEnvelope->putref_SpatialReference(request.reference.Get());
        // Whatever the block held before is no part of this read: operator 1 fills only holes.
        ThrowIfFailed(Clear(output.Get(), m_noData));
        request.queryX = request.cellX;
        request.queryY = request.cellY;
        ProjectCellSize(request.queryX, request.queryY, request.reference.Get(), m_catalogSpatialReference.Get(),
                        frame.Get());
        if (!m_clipSpatialReference || !IsSameSpatialReference(m_clipSpatialReference.Get(), request.reference.Get())) {
            ForgetReadCaches();
            m_clipSpatialReference = request.reference;
        }
        if (!m_projectedExtent) {
            ComPtr<IClone> copy;
            ThrowIfFailed(QueryTo<IClone>(m_extent.Get())->Clone(copy.Put()));
            m_projectedExtent = QueryTo<IEnvelope>(copy.Get());
            if (m_clipSpatialReference)
                m_projectedExtent->Project(m_clipSpatialReference.Get());
        }
        if (!m_clipGeometry)
            MakeClipGeometry();
        const HRESULT hr = ReadWindow(request, raster, output.Get(), shape);
        if (FAILED(hr) || !m_clipGeometry)
            return hr;
        return Clip(topLeft, props.Get(), block);
    });
}

// The boundary (with ClipToBoundary) and the definition geometry in the read's spatial
// reference, the two intersected when both are set.
void MosaicFunction::MakeClipGeometry()
{
    if (m_clipToBoundary && m_boundary)
        m_clipGeometry = ProjectedCopy(m_boundary.Get(), m_clipSpatialReference.Get());
    if (!m_definitionGeometry)
        return;
    ComPtr<IGeometry> definition = ProjectedCopy(m_definitionGeometry.Get(), m_clipSpatialReference.Get());
    ComPtr<IGeometry> both;
    if (m_clipGeometry && SUCCEEDED(QueryTo<ITopologicalOperator>(m_clipGeometry.Get())
                                        ->Intersect(definition.Get(), toviGeometry2Dimension, both.Put())) &&
        both)
        definition = both;
    m_clipGeometry = definition;
}

// Marks invalid the pixels of the block whose centres lie outside the clip geometry.
HRESULT MosaicFunction::Clip(IPnt* topLeft, IRasterProps* frame, IPixelBlock* block)
{
    if (!m_clipFilter) {
        auto filter = CreateObject<IClipFilter2>(CLSID_ClipFilter);
        ThrowIfFailed(filter->Add(m_clipGeometry.Get()));
        ThrowIfFailed(filter->put_ClippingType(1));
        m_clipFilter = ComPtr<IUnknown>(filter.Get());
    }
    return QueryTo<IFramePixelFilter>(m_clipFilter.Get())->FilterOnFrame(topLeft, frame, block);
}

// The part of the block inside the mosaic, snapped to whole pixels: a partial pixel at the left
// or top belongs to it when more than 0.4 of it lies inside, at the right or bottom from 0.4 on.
HRESULT MosaicFunction::ReadWindow(ReadRequest& request, IRaster* raster, IPixelBlock3* output,
                                   const BlockShape& shape)
{
    const WKSEnvelope m = CoordsOf(m_projectedExtent.Get());
    WKSEnvelope& b = request.block;
    if (m.XMin >= b.XMax || b.XMin >= m.XMax || m.YMin >= b.YMax || b.YMin >= m.YMax)
        return S_OK;
    LONG c0 = 0, r0 = 0;
    if (m.XMin > b.XMin) {
        c0 = static_cast<LONG>((m.XMin - b.XMin) / request.cellX + 0.4);
        b.XMin += c0 * request.cellX;
    }
    if (b.YMax > m.YMax) {
        r0 = static_cast<LONG>((b.YMax - m.YMax) / request.cellY + 0.4);
        b.YMax -= r0 * request.cellY;
    }
    b.XMax = std::min(b.XMax, m.XMax);
    b.YMin = std::max(b.YMin, m.YMin);
    const auto columns = static_cast<LONG>((b.XMax - b.XMin) / request.cellX + 0.6);
    const auto rows = static_cast<LONG>((b.YMax - b.YMin) / request.cellY + 0.6);
    if (columns < 1 || rows < 1)
        return S_OK;
    ComPtr<IPixelBlock3> working(output);
    if (columns < shape.width || rows < shape.height) {
        ThrowIfFailed(m_queryEnvelope->PutCoords(b.XMin, b.YMin, b.XMax, b.YMax));
        ComPtr<IPixelBlock> window;
        const HRESULT hr = raster->CreatePixelBlock(NewPoint(columns, rows).Get(), window.Put());
        if (FAILED(hr))
            return hr;
        working = QueryTo<IPixelBlock3>(window.Get());
        ThrowIfFailed(Clear(working.Get(), m_noData));
    }
    HRESULT hr = MosaicItems(request, working.Get(), columns, rows, shape.planes);
    if (FAILED(hr))
        return hr;
    hr = Mask(m_noData, working.Get());
    if (FAILED(hr))
        return hr;
    if (working.Get() != output)
        return Paste(c0, r0, working.Get(), output);
    return S_OK;
}

// The items of the window, in order, until no hole is left or the item count is reached.
HRESULT MosaicFunction::MosaicItems(const ReadRequest& request, IPixelBlock3* working, LONG columns, LONG rows,
                                    LONG bands)
{
    if (m_mosaicOperator)
        ThrowIfFailed(m_mosaicOperator->Init(bands, columns, rows));
    ComPtr<IGeometry> window;
    ThrowIfFailed(m_queryEnvelope->QueryInterface(IID_IGeometry, window.PutVoid()));
    ThrowIfFailed(m_spatialFilter->putref_Geometry(window.Get()));
    ThrowIfFailed(m_spatialFilter->put_SubFields(BString(m_oidFieldName.c_str())));
    m_effectiveOperatorType = m_mosaicOperatorType;
    if (m_mosaicMethod == toviMosaicSeamline && m_sLevelPSFieldIndex >= 0 && m_effectiveOperatorType == MT_LAST)
        m_effectiveOperatorType = MT_FIRST;
    ComPtr<ICursor> items;
    HRESULT hr = Search(m_spatialFilter.Get(), request.queryX, request.queryY,
                        static_cast<toviRasterResamplingHint>(0), items.Put());
    if (FAILED(hr))
        return hr;
    BoundingBoxAroundHoles holes(true);
    ThrowIfFailed(holes.Init(working));
    LONG l = 0, r = 0, t = 0, bottom = 0;
    LONG n = 0;
    ComPtr<IRow> row;
    while ((m_maxMosaicImageCount < 0 || n < m_maxMosaicImageCount) && items->NextRow(row.Put()) == S_OK) {
        ComPtr<IRaster> item = OpenItem(row.Get());
        if (!item)
            continue;
        WKSEnvelope box = request.block;
        if (l < r) {
            box.XMin = request.block.XMin + l * request.cellX;
            box.XMax = request.block.XMin + r * request.cellX;
            box.YMax = request.block.YMax - t * request.cellY;
            box.YMin = request.block.YMax - bottom * request.cellY;
        }
        hr = MosaicItem(request, item.Get(), box, working, n);
        if (FAILED(hr))
            return hr;
        if (hr == S_FALSE)
            continue;
        ++n;
        if (m_effectiveOperatorType != MT_FIRST)
            continue;
        if (holes.Compute(working, 0, columns - 1, 0, rows - 1) != S_OK)
            break;
        holes.GetBoundingBox(l, r, t, bottom);
    }
    if ((m_maxMosaicImageCount < 0 || n < m_maxMosaicImageCount) && BackgroundFills(m_backgroundRaster.Get(), working)) {
        RasterPropertyHelper keep(QueryTo<IRasterProps>(m_backgroundRaster.Get()).Get(), -1);
        m_effectiveOperatorType = MT_FIRST;
        hr = MosaicItem(request, m_backgroundRaster.Get(), request.block, working, n);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Reads the part of an item inside box on the request's grid and combines it into the working
// block: S_FALSE when the item has no pixel there.
HRESULT MosaicFunction::MosaicItem(const ReadRequest& request, IRaster* item, const WKSEnvelope& box,
                                   IPixelBlock3* working, LONG index)
{
    ComPtr<IRasterProps> props = QueryTo<IRasterProps>(item);
    ComPtr<IRasterBandCollection> bands = QueryTo<IRasterBandCollection>(item);
    BlockShape shape;
    ThrowIfFailed(GetBlockShape(working, &shape));
    LONG bandCount = 0;
    // An item of another band count has no band to give for some of the mosaic's.
    if (!props || !bands || FAILED(bands->get_Count(&bandCount)) || bandCount != shape.planes)
        return S_FALSE;
    ComPtr<IEnvelope> extent;
    ThrowIfFailed(props->get_Extent(extent.Put()));
    if (request.reference)
        extent->Project(request.reference.Get());
    ThrowIfFailed(props->put_SpatialReference(request.reference.Get()));
    const WKSEnvelope x = CoordsOf(extent.Get());
    const WKSEnvelope& b = request.block;
    double a0 = std::max({x.XMin, box.XMin, b.XMin}), a1 = std::min({x.XMax, box.XMax, b.XMax});
    double b0 = std::max({x.YMin, box.YMin, b.YMin}), b1 = std::min({x.YMax, box.YMax, b.YMax});
    if (!(a0 < b.XMax && b.XMin < a1 && b0 < b.YMax && b.YMin < b1))
        return S_FALSE;
    const auto ic = static_cast<LONG>(std::floor((a0 - b.XMin) / request.cellX + 0.4));
    const auto ir = static_cast<LONG>(std::floor((b.YMax - b1) / request.cellY + 0.4));
    a0 = b.XMin + ic * request.cellX;
    b1 = b.YMax - ir * request.cellY;
    const auto iw = static_cast<LONG>((a1 - a0) / request.cellX + 0.6);
    const auto ih = static_cast<LONG>((b1 - b0) / request.cellY + 0.6);
    if (iw < 1 || ih < 1)
        return S_FALSE;
    auto itemExtent = CreateObject<IEnvelope>(CLSID_Envelope);
    ThrowIfFailed(itemExtent->PutCoords(a0, b1 - ih * request.cellY, a0 + iw * request.cellX, b1));
    ThrowIfFailed(itemExtent->putref_SpatialReference(request.reference.Get()));
    ThrowIfFailed(props->put_Width(iw));
    ThrowIfFailed(props->put_Height(ih));
    ThrowIfFailed(props->put_Extent(itemExtent.Get()));
    ThrowIfFailed(props->put_PixelType(request.type));
    ComPtr<IPixelBlock> source;
    HRESULT hr = item->CreatePixelBlock(NewPoint(iw, ih).Get(), source.Put());
    if (SUCCEEDED(hr))
        hr = item->Read(NewPoint(0, 0).Get(), source.Get());
    if (FAILED(hr))
        return hr;
    hr = Mosaic(ic, ir, source.Get(), working, index);
    return FAILED(hr) ? hr : S_OK;
}

// Combines every band of an item block into the working block by the operator in force, the
// item's top-left pixel at (column, row).
HRESULT MosaicFunction::Mosaic(LONG column, LONG row, IPixelBlock* source, IPixelBlock* target, LONG index)
{
    ComPtr<IPixelBlock3> from = QueryTo<IPixelBlock3>(source), to = QueryTo<IPixelBlock3>(target);
    if (!from || !to)
        return E_POINTER;
    BlockShape s, t;
    ThrowIfFailed(GetBlockShape(from.Get(), &s));
    ThrowIfFailed(GetBlockShape(to.Get(), &t));
    // Bands the item lacks have nothing to give; the routines get no arrays that do not exist.
    if (s.planes != t.planes)
        return E_INVALIDARG;
    const bool byObject =
        m_effectiveOperatorType == MT_MEAN || m_effectiveOperatorType == MT_BLEND || m_effectiveOperatorType == MT_CUSTOM;
    // A caller's operator code without its object has nothing to combine with.
    if (byObject && !m_mosaicOperator)
        return S_FALSE;
    const platform::MosaicWindow window{column, row, s.width, s.height, t.width, t.height};
    for (LONG b = 0; b < t.planes; ++b) {
        if (m_mosaicOperator)
            m_mosaicOperator->put_Band(b);
        if (m_mosaicOperator3)
            m_mosaicOperator3->SetBlocks(column, row, source, target);
        PlaneView sv, tv;
        ThrowIfFailed(GetPlaneView(from.Get(), b, &sv));
        ThrowIfFailed(GetPlaneView(to.Get(), b, &tv));
        if (byObject)
            platform::Mosaic(window, tv.type, m_mosaicOperator.Get(), sv.pixels, sv.mask, tv.pixels, tv.mask);
        else if (m_effectiveOperatorType == MT_FIRST && t.type <= PT_CHAR)
            platform::Mosaic8(window, index, static_cast<const BYTE*>(sv.pixels), sv.mask,
                              static_cast<BYTE*>(tv.pixels), tv.mask);
        else
            platform::Mosaic(window, tv.type, m_effectiveOperatorType, sv.pixels, sv.mask, tv.pixels, tv.mask);
    }
    return S_OK;
}

// The window block into the caller's block at (column, row); the caller's block was cleared, so
// the window's valid pixels fill it and its holes stay holes.
HRESULT MosaicFunction::Paste(LONG column, LONG row, IPixelBlock3* window, IPixelBlock3* output)
{
    BlockShape s, t;
    ThrowIfFailed(GetBlockShape(window, &s));
    ThrowIfFailed(GetBlockShape(output, &t));
    const platform::MosaicWindow placed{column, row, s.width, s.height, t.width, t.height};
    for (LONG b = 0; b < t.planes; ++b) {
        PlaneView sv, tv;
        ThrowIfFailed(GetPlaneView(window, b, &sv));
        ThrowIfFailed(GetPlaneView(output, b, &tv));
        ThrowIfFailed(platform::Mosaic(placed, tv.type, MT_FIRST, sv.pixels, sv.mask, tv.pixels, tv.mask));
    }
    return S_OK;
}
