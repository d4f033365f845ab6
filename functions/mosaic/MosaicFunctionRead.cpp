// The mosaic read: the items of a requested block, in the order of the mosaic method, combined
// into the block by the operator until no hole is left.
#include "functions/mosaic/MosaicFunction.h"

#include "functions/mosaic/BoundingBoxAroundHoles.h"
#include "functions/mosaic/EnvelopeCoords.h"
#include "functions/mosaic/MosaicItemSource.h"
#include "interfaces/resampling.h"
#include "model/EnvelopeCopy.h"
#include "platform/framework/BString.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/geometry/TerrainScale.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/MosaicBlocks.h"
#include "platform/raster/PixelBlockNoData.h"
#include "platform/raster/PixelFilterFrame.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterGrid.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr LONG c_itemLogLevel = 5;
constexpr LONG c_logCode = 80020;
constexpr const wchar_t* c_source = L"MosaicFunction";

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

// Gives a caller's raster (the background raster) back what the read of it changed: the mosaic's
// frame, pixel type and resampling. A frame the caller set is put back as it was; one that
// followed the bands follows them again.
class BorrowedFrame {
public:
    explicit BorrowedFrame(IRaster* item)
        : m_item(item), m_props(QueryTo<IRasterProps>(item)), m_private(QueryTo<IRasterPrivate>(item))
    {
        LONG fixed = 0;
        if (m_props && m_private && SUCCEEDED(m_private->get_FrameFromBands(&fixed)) && fixed != 0 &&
            (FAILED(m_props->get_Width(&m_width)) || FAILED(m_props->get_Height(&m_height)) ||
             FAILED(m_props->get_Extent(m_extent.Put()))))
            m_extent.Reset();
        m_typeKept = m_props && SUCCEEDED(m_props->get_PixelType(&m_type));
        m_methodKept = SUCCEEDED(item->get_ResampleMethod(&m_method));
    }
    ~BorrowedFrame()
    {
        if (m_extent) {
            ComPtr<ISpatialReference> reference;
            m_extent->get_SpatialReference(reference.Put());
            m_props->put_SpatialReference(reference.Get());
            m_props->put_Width(m_width);
            m_props->put_Height(m_height);
            m_props->put_Extent(m_extent.Get());
        } else if (m_private) {
            m_private->put_FrameFromBands(0);
        }
        if (m_typeKept)
            m_props->put_PixelType(m_type);
        if (m_methodKept)
            m_item->put_ResampleMethod(m_method);
    }
    BorrowedFrame(const BorrowedFrame&) = delete;
    BorrowedFrame& operator=(const BorrowedFrame&) = delete;

private:
    IRaster* m_item;
    ComPtr<IRasterProps> m_props;
    ComPtr<IRasterPrivate> m_private;
    ComPtr<IEnvelope> m_extent;
    LONG m_width = 0, m_height = 0;
    rstPixelType m_type = PT_UNKNOWN;
    rstResamplingTypes m_method = RSP_NearestNeighbor;
    bool m_typeKept = false, m_methodKept = false;
};

// GuardedCall for the read. A read that ends in an exception may leave the floating-point
// environment as the item or operator that failed set it (rounding, flags), and the caller's next
// computation would inherit it: it goes back to the default.
template <class Body>
HRESULT GuardedResettingFloatingPoint(Body&& body)
{
    return GuardedCall([&]() -> HRESULT {
        try {
            return body();
        } catch (...) {
            std::feclearexcept(FE_ALL_EXCEPT);
            std::fesetenv(FE_DFL_ENV);
            throw;
        }
    });
}

}  // namespace

HRESULT MosaicFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // Before a Bind there is no mosaic to read: S_OK would report as read a block in which
    // nothing was written.
    if (const HRESULT hr = StartRead(topLeft, raster, block, m_catalog != nullptr); hr != S_OK)
        return hr;
    ComPtr<IPixelBlock3> output;
    if (const HRESULT hr = RequireInterface(block, &output); FAILED(hr))
        return hr;
    // A mosaic without an extent has nothing in view (no item, or none within the output's
    // horizon): no pixel of its block has an item behind it, so none is left valid as it came.
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (!m_output.extent || FAILED(m_output.extent->get_IsEmpty(&empty)) || empty)
        return Clear(output.Get(), m_output.noData);
    if (m_readInProgress)
        return E_FAIL;
    ComPtr<IRasterProps> props;
    if (const HRESULT hr = RequireInterface(raster, &props); FAILED(hr))
        return hr;
    Reading guard(m_readInProgress);
    return GuardedResettingFloatingPoint([&]() -> HRESULT {
        ReadRequest request;
        // Each read records afresh which pairs of spatial references its items are taken between.
        request.transformationHelper = MakeTransformationHelper();
        // The errors this read reports are its own, not those a call before it left behind.
        RasterUtil::ClearErrors();
        ThrowIfFailed(props->get_PixelType(&request.type));
        if (request.type > PT_DOUBLE)
            return E_FAIL;
        props->get_SpatialReference(request.reference.Put());
        request.transformationHelper->AddPair(m_schema.geographicCoordinateSystem.Get(), request.reference.Get(),
                                                     0);
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        RasterGrid whole;
        double column = 0, row = 0;
        ThrowIfFailed(ReadRasterGrid(props.Get(), &whole));
        ThrowIfFailed(topLeft->QueryCoords(&column, &row));
        const RasterGrid cells = whole.Block(column, row, shape.width, shape.height);
        request.cellX = cells.cellX;
        request.cellY = cells.cellY;
        request.block = cells.extent;
        ThrowIfFailed(m_queryEnvelope->PutCoords(request.block.XMin, request.block.YMin, request.block.XMax,
                                                 request.block.YMax));
        m_queryEnvelope->putref_SpatialReference(request.reference.Get());
        // Whatever the block held before is no part of this read: operator 1 fills only holes.
        ThrowIfFailed(Clear(output.Get(), m_output.noData));
        raster->get_ResampleMethod(&request.method);
        if (auto control = QueryTo<IRasterResamplingControl>(raster))
            control->get_ResamplingHint(&request.hint);
        request.bandCount = GetBandIDs(raster, &request.bandIds);
        request.queryX = request.cellX;
        request.queryY = request.cellY;
        ProjectCellSize(request.queryX, request.queryY, request.reference.Get(), m_schema.catalogSpatialReference.Get(),
                        whole.extent);
        if (!m_clipSpatialReference || !IsSameSpatialReference(m_clipSpatialReference.Get(), request.reference.Get())) {
            ForgetReadCaches();
            m_clipSpatialReference = request.reference;
        }
        if (!m_projectedExtent) {
            m_projectedExtent = CopiedEnvelope(m_output.extent.Get());
            if (m_clipSpatialReference)
                m_projectedExtent->Project(m_clipSpatialReference.Get());
        }
        if (!m_clipGeometry)
            MakeClipGeometry();
        const HRESULT hr = ReadWindow(request, raster, output.Get(), shape);
        // An item whose read failed may be one that reads this mosaic itself: kept in the cache,
        // it would keep the mosaic alive.
        if (FAILED(hr))
            EmptyItemCache();
        if (FAILED(hr) || !m_clipGeometry)
            return hr;
        // A clip that failed leaves the pixels outside the boundary valid: answered as a
        // success, they would pass for the mosaic's own.
        return Clip(topLeft, props.Get(), block);
    });
}

// The boundary (with ClipToBoundary) and the definition geometry in the read's spatial
// reference, the two intersected when both are set.
void MosaicFunction::MakeClipGeometry()
{
    if (m_settings.clipToBoundary && m_boundary)
        m_clipGeometry = ProjectedCopy(m_boundary.Get(), m_clipSpatialReference.Get());
    if (!m_settings.definitionGeometry)
        return;
    ComPtr<IGeometry> definition = ProjectedCopy(m_settings.definitionGeometry.Get(), m_clipSpatialReference.Get());
    ComPtr<IGeometry> both;
    ComPtr<ITopologicalOperator> clip;
    // A boundary that cannot be intersected fails the read: passed over, the read would clip to
    // the definition geometry alone and give pixels outside the boundary as the mosaic's.
    if (m_clipGeometry)
        ThrowIfFailed(RequireInterface(m_clipGeometry.Get(), &clip));
    if (clip && SUCCEEDED(clip->Intersect(definition.Get(), toviGeometry2Dimension, both.Put())) && both)
        definition = both;
    m_clipGeometry = definition;
}

// Marks invalid the pixels of the block whose centres lie outside the clip geometry: the filter is
// told the raster's frame and where the block lies on it, then filters the block.
HRESULT MosaicFunction::Clip(IPnt* topLeft, IRasterProps* frame, IPixelBlock* block)
{
    if (!m_clipFilter) {
        auto filter = CreateObject<IClipFilter2>(CLSID_ClipFilter);
        ThrowIfFailed(filter->Add(m_clipGeometry.Get()));
        ThrowIfFailed(filter->put_ClippingType(1));
        m_clipFilter = QueryTo<IPixelFilter>(filter.Get());
    }
    ThrowIfFailed(PlaceBlock(QueryTo<IPixelFilter2>(m_clipFilter.Get()).Get(), frame, topLeft, block));
    return m_clipFilter->Filter(topLeft, block);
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
        working.Reset();
        ThrowIfFailed(RequireInterface(window.Get(), &working));
        ThrowIfFailed(Clear(working.Get(), m_output.noData));
    }
    HRESULT hr = CombineItems(request, working.Get(), columns, rows);
    if (FAILED(hr))
        return hr;
    hr = Mask(m_output.noData, working.Get());
    if (FAILED(hr))
        return hr;
    if (working.Get() != output)
        return Paste(c0, r0, working.Get(), output);
    return S_OK;
}

// The query envelope as a polygon, cut to the clip geometry; NULL when nothing of it is left. The
// envelope is cut to the window only when the window is smaller than the block; otherwise it is
// the whole block, as the sort's reference point and the final clip test see it.
ComPtr<IGeometry> MosaicFunction::WindowGeometry(const ReadRequest& request)
{
    const WKSEnvelope b = CoordsOf(m_queryEnvelope.Get());
    auto polygon = CreateObject<IPointCollection>(CLSID_Polygon);
    const WKSPoint ring[] = {{b.XMin, b.YMin}, {b.XMax, b.YMin}, {b.XMax, b.YMax}, {b.XMin, b.YMax}};
    ThrowIfFailed(polygon->AddWKSPoints(4, ring));
    ComPtr<IGeometry> window = QueryTo<IGeometry>(polygon.Get());
    ThrowIfFailed(window->putref_SpatialReference(request.reference.Get()));
    if (!m_clipGeometry)
        return window;
    ComPtr<IGeometry> cut;
    VARIANT_BOOL empty = VARIANT_TRUE;
    ComPtr<ITopologicalOperator> clip;
    // A clip geometry that cannot be intersected fails the read; taken for one that leaves
    // nothing, it would answer an unread block as read.
    ThrowIfFailed(RequireInterface(m_clipGeometry.Get(), &clip));
    if (FAILED(clip->Intersect(window.Get(), toviGeometry2Dimension, cut.Put())) || !cut || FAILED(cut->get_IsEmpty(&empty)) || empty)
        return ComPtr<IGeometry>();
    return cut;
}

// The catalog rows that meet the window, for the read's cell size, in the order of the method.
HRESULT MosaicFunction::SearchItems(const ReadRequest& request, IGeometry* window, bool logging, ICursor** items)
{
    const auto add = [&](const wchar_t* field) { ThrowIfFailed(m_spatialFilter->AddField(BString(field))); };
    ThrowIfFailed(m_spatialFilter->putref_Geometry(window));
    // A where clause left by an item lookup is no part of a read.
    ThrowIfFailed(m_spatialFilter->put_WhereClause(BString(L"")));
    ThrowIfFailed(m_spatialFilter->put_SubFields(BString(m_schema.oidFieldName.c_str())));
    if (logging && !m_settings.cellsizeFieldName.IsEmpty())
        add(m_settings.cellsizeFieldName.c_str());
    add(m_settings.rasterFieldName.c_str());
    if (m_settings.clipToFootprint || m_settings.mosaicOperatorType == MT_BLEND || m_settings.itemFunction)
        add(m_schema.shapeFieldName.c_str());
    LONG& effective = m_itemSettings.effectiveOperatorType;
    effective = m_settings.mosaicOperatorType;
    if (m_settings.mosaicMethod == toviMosaicSeamline && m_schema.sLevelPSFieldIndex >= 0) {
        add(L"SLevelPS");
        if (effective == MT_LAST)
            effective = MT_FIRST;
    }
    if (m_settings.applyColorCorrection && m_schema.categoryFieldIndex >= 0)
        add(L"Category");
    SyncItemSettings();
    return Search(m_spatialFilter.Get(), request.queryX, request.queryY,
                  static_cast<toviRasterResamplingHint>(request.hint), items);
}

// One line per item read, for the log's most detailed level. A cell size that is NULL or no
// number is logged as such: failing the read on it would make the pixels a caller gets depend on
// how much the server log writes.
void MosaicFunction::LogItem(IRow* row, LONG oid, LONG cellsizeField, const String& clause)
{
    double cellsize = std::numeric_limits<double>::quiet_NaN();
    Variant value, number;
    if (cellsizeField >= 0 && SUCCEEDED(row->get_Value(cellsizeField, &value)) && value.vt != VT_NULL &&
        SUCCEEDED(VariantChangeType(&number, &value, 0, VT_R8)))
        cellsize = number.dblVal;
    String text;
    text.Format(L"OID = %ld, PS = %.10lf, Expression = (%s)", oid, cellsize, clause.c_str());
    m_logger.LogMessage(c_itemLogLevel, c_source, c_logCode, text.c_str());
}

// The items of the window combined into the working block in order, until no hole is left or
// the item count is reached; the background raster then fills what they left, read like an item
// within the box around the holes they left.
HRESULT MosaicFunction::CombineItems(const ReadRequest& request, IPixelBlock3* working, LONG columns, LONG rows)
{
    if (m_settings.mosaicOperator)
        ThrowIfFailed(m_settings.mosaicOperator->Init(request.bandCount, columns, rows));
    ComPtr<IGeometry> window = WindowGeometry(request);
    if (!window)
        return S_OK;
    MosaicItemSource source(request, window.Get(), m_settings.minimumPixelContribution);
    HRESULT hr = FindItems(request, window.Get(), working, columns, rows, source);
    if (FAILED(hr))
        return hr;
    LONG n = 0;
    bool endOfItems = false;
    while (m_settings.maxMosaicImageCount < 0 || n < m_settings.maxMosaicImageCount) {
        ReadItem item;
        if (source.Next(&item) != S_OK) {
            endOfItems = true;
            break;
        }
        const LONG& effective = m_itemSettings.effectiveOperatorType;
        hr = MosaicItem(request, item,
                        source.Box(m_settings.mosaicMethod == toviMosaicSeamline && effective == MT_BLEND), working, n);
        if (FAILED(hr))
            return hr;
        if (hr == S_FALSE)
            continue;
        ++n;
        if (effective == MT_FIRST && !source.HolesLeftAfter(item, working))
            break;
    }
    if (endOfItems && BackgroundFills(m_settings.backgroundRaster.Get(), working)) {
        m_itemSettings.effectiveOperatorType = MT_FIRST;
        hr = MosaicItem(request, ReadItem{m_settings.backgroundRaster, {}, {}}, source.Box(false), working, n);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// The source of the window's items: the catalog rows of the search, each opened (and logged at
// the log's most detailed level), or with a grouping item template one raster per group.
HRESULT MosaicFunction::FindItems(const ReadRequest& request, IGeometry* window, IPixelBlock3* working, LONG columns,
                                  LONG rows, MosaicItemSource& source)
{
    const bool logging = m_logger.WillLog(c_itemLogLevel);
    ComPtr<ICursor> items;
    HRESULT hr = SearchItems(request, window, logging, items.Put());
    if (FAILED(hr))
        return hr;
    const LONG cellsizeField = logging ? CatalogField(m_settings.cellsizeFieldName) : -1;
    BString where;
    if (logging)
        ThrowIfFailed(m_spatialFilter->get_WhereClause(&where));
    const String clause(static_cast<BSTR>(where));
    ThrowIfFailed(
        source.Track(working, columns, rows, !m_settings.footprintMayContainNoData && m_settings.clipToFootprint));
    m_items.EndRead();
    ComPtr<IArray> groups;
    hr = ApplyItemsFunction(items.Get(), request.bandCount, request.bandIds.Get(), groups.Put());
    if (FAILED(hr))
        return hr;
    if (groups) {
        source.TakeGroups(groups.Get());
        return S_OK;
    }
    // The item's blend widths and footprint buffers are worked out in the output spatial
    // reference, so the cell size it is given is the output's: the query's, in the catalog's
    // units, would scale them wrongly wherever the two spatial references differ.
    const double cellsize = (request.cellX + request.cellY) * 0.5;
    source.TakeRows(items.Get(), CatalogField(m_schema.shapeFieldName),
                    [this, &request, cellsize, logging, cellsizeField, clause](IRow* row, ReadItem* item) {
                        LONG oid = -1;
                        ThrowIfFailed(row->get_OID(&oid));
                        const HRESULT opened = m_items.GetRaster(row, request.bandCount, request.bandIds.Get(),
                                                                 cellsize, request.reference.Get(),
                                                                 request.transformationHelper.Get(), item->raster.Put());
                        if (opened != S_OK)
                            return opened;
                        item->clip = ComPtr<IGeometry>(m_items.ItemFootprint());
                        if (logging)
                            LogItem(row, oid, cellsizeField, clause);
                        return S_OK;
                    });
    return S_OK;
}

// Reads the part of an item inside box on the request's grid and combines it into the working
// block: S_FALSE when the item has no pixel there.
HRESULT MosaicFunction::MosaicItem(const ReadRequest& request, const ReadItem& item, const WKSEnvelope& box,
                                   IPixelBlock3* working, LONG index)
{
    IRaster* raster = item.raster.Get();
    ComPtr<IRasterProps> props = QueryTo<IRasterProps>(raster);
    ComPtr<IRasterBandCollection> bands = QueryTo<IRasterBandCollection>(raster);
    BlockShape shape;
    ThrowIfFailed(GetBlockShape(working, &shape));
    LONG bandCount = 0;
    // An item of fewer bands has no band to give for some of the mosaic's; one of more gives its
    // first ones.
    if (!props || !bands || FAILED(bands->get_Count(&bandCount)) || bandCount < shape.planes)
        return S_FALSE;
    // Cached items take their defaults back when next taken from the cache.
    std::optional<BorrowedFrame> restored;
    if (raster == m_settings.backgroundRaster.Get())
        restored.emplace(raster);
    ComPtr<IEnvelope> extent;
    if (item.covered) {
        ThrowIfFailed(item.covered->get_Envelope(extent.Put()));
    } else {
        ThrowIfFailed(props->get_Extent(extent.Put()));
        if (request.reference)
            extent->Project(request.reference.Get());
    }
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
    ThrowIfFailed(raster->put_ResampleMethod(request.method));
    if (auto control = QueryTo<IRasterResamplingControl>(raster))
        control->put_ResamplingHint(request.hint);
    ComPtr<IPixelBlock> source;
    HRESULT hr = raster->CreatePixelBlock(NewPoint(iw, ih).Get(), source.Put());
    if (SUCCEEDED(hr))
        hr = raster->Read(NewPoint(0, 0).Get(), source.Get());
    if (FAILED(hr))
        return hr;
    // The blend weighs a catalog item's pixels by their distance to the edge of its clip.
    if (m_itemSettings.effectiveOperatorType == MT_BLEND && item.fromRow)
        if (auto blender = QueryTo<IBlendMosaicker>(m_settings.mosaicOperator.Get()))
            ThrowIfFailed(blender->SetItem(iw, ih, itemExtent.Get(), item.clip.Get()));
    hr = Mosaic(ic, ir, source.Get(), working, index);
    return FAILED(hr) ? hr : S_OK;
}

// Combines every band of an item block into the working block by the operator in force, the
// item's top-left pixel at (column, row).
HRESULT MosaicFunction::Mosaic(LONG column, LONG row, IPixelBlock* source, IPixelBlock* target, LONG index)
{
    ComPtr<IPixelBlock3> from = QueryTo<IPixelBlock3>(source), to = QueryTo<IPixelBlock3>(target);
    if (!from || !to) {
        DebugQueryInterfaceFailed(IID_IPixelBlock3, E_NOINTERFACE);
        return E_POINTER;
    }
    BlockShape s, t;
    ThrowIfFailed(GetBlockShape(from.Get(), &s));
    ThrowIfFailed(GetBlockShape(to.Get(), &t));
    // Bands the item lacks have nothing to give; the routines get no arrays that do not exist.
    // Bands past the target's are left out.
    if (s.planes < t.planes)
        return E_INVALIDARG;
    const bool byObject =
        m_itemSettings.effectiveOperatorType == MT_MEAN || m_itemSettings.effectiveOperatorType == MT_BLEND || m_itemSettings.effectiveOperatorType == MT_CUSTOM;
    const platform::MosaicWindow window{column, row, s.width, s.height, t.width, t.height};
    // Each band is combined as its own type: band 0's, taken for all, would have the routines
    // read a band of another type past the end of its array.
    for (LONG b = 0; b < t.planes; ++b) {
        if (m_settings.mosaicOperator)
            m_settings.mosaicOperator->put_Band(b);
        if (m_settings.mosaicOperator3)
            m_settings.mosaicOperator3->SetBlocks(column, row, source, target);
        PlaneView sv, tv;
        ThrowIfFailed(GetPlaneView(from.Get(), b, &sv));
        ThrowIfFailed(GetPlaneView(to.Get(), b, &tv));
        // The item is read in the raster's type; a caller's block of another type would have the
        // routines read the item's array as wider pixels, past its end.
        if (sv.type != tv.type)
            return E_INVALIDARG;
        if (byObject)
            platform::Mosaic(window, tv.type, m_settings.mosaicOperator.Get(), sv.pixels, sv.mask, tv.pixels, tv.mask);
        else if (m_itemSettings.effectiveOperatorType == MT_FIRST && tv.type <= PT_CHAR)
            platform::Mosaic8(window, index, static_cast<const BYTE*>(sv.pixels), sv.mask,
                              static_cast<BYTE*>(tv.pixels), tv.mask);
        else
            platform::Mosaic(window, tv.type, m_itemSettings.effectiveOperatorType, sv.pixels, sv.mask, tv.pixels, tv.mask);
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
        if (sv.type != tv.type)
            return E_INVALIDARG;
        ThrowIfFailed(platform::Mosaic(placed, tv.type, MT_FIRST, sv.pixels, sv.mask, tv.pixels, tv.mask));
    }
    return S_OK;
}

LONG MosaicFunction::GetBandIDs(IRaster* raster, ComPtr<ILongArray>* ids)
{
    ComPtr<IRasterBandCollection> bands;
    ThrowIfFailed(RequireInterface(raster, &bands));
    LONG count = 0;
    ThrowIfFailed(bands->get_Count(&count));
    auto list = CreateObject<ILongArray>(CLSID_LongArray);
    LONG remaining = m_output.bandCount;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IRasterBand> band;
        ComPtr<IRasterBandImpl> own;
        LONG index = i;
        ThrowIfFailed(bands->Item(i, band.Put()));
        ThrowIfFailed(RequireInterface(band.Get(), &own));
        ThrowIfFailed(own->get_BandIndex(&index));
        ThrowIfFailed(list->Add(index));
        if (index == i)
            --remaining;
    }
    if (remaining != 0)
        *ids = list;
    return count;
}
