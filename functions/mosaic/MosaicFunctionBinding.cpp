// Binding the mosaic function to its catalog, and the output's extent and cell size.
#include "functions/mosaic/MosaicFunction.h"

#include "functions/mosaic/EnvelopeCoords.h"
#include "platform/framework/BString.h"
#include "runtime/AFClone.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/geometry/TerrainScale.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr double c_boundaryAreaTolerance = 1e-10;

// A spatial reference that places data: one that is there and names a known coordinate system.
bool IsValidSpatialReference(ISpatialReference* reference)
{
    return reference && !QueryTo<IUnknownCoordinateSystem>(reference);
}

// The catalog's own extent; NULL when it reports none.
ComPtr<IEnvelope> CatalogExtent(ITable* catalog)
{
    ComPtr<IGeoDataset> geo = QueryTo<IGeoDataset>(catalog);
    ComPtr<IEnvelope> own;
    if (!geo || FAILED(geo->get_Extent(own.Put())))
        return nullptr;
    return own;
}

// A geographic output told the extent of geographic data takes in its longitudes (data kept from
// 0 to 360 degrees, say) into its horizon.
void HintGeographicExtent(IEnvelope* extent, ISpatialReference* output)
{
    ComPtr<ISpatialReference> own;
    extent->get_SpatialReference(own.Put());
    ComPtr<IGeographicCoordinateSystem2> geographic = QueryTo<IGeographicCoordinateSystem2>(output);
    if (!geographic || !QueryTo<IGeographicCoordinateSystem>(own.Get()))
        return;
    WKSEnvelope coords = CoordsOf(extent);
    geographic->SetExtentHint(&coords);
}

// Coordinates past the horizon stand for no place of the spatial reference (a projection sends
// the poles to infinity). An extent wholly past it is left as it is: cutting would leave nothing.
void CutToHorizon(IEnvelope* extent, IEnvelope* horizon)
{
    const WKSEnvelope e = CoordsOf(extent), h = CoordsOf(horizon);
    if (e.XMin < h.XMax && h.XMin < e.XMax && e.YMin < h.YMax && h.YMin < e.YMax)
        ThrowIfFailed(extent->Intersect(horizon));
}

double AreaOf(IUnknown* shape)
{
    double area = 0.0;
    if (ComPtr<IArea> measured = QueryTo<IArea>(shape))
        measured->get_Area(&area);
    return area;
}

// A copy of the shape of the first row of a feature class (or a name of one); NULL when there is
// none.
ComPtr<IGeometry> FirstShapeOf(IUnknown* features)
{
    ComPtr<ITable> table;
    ComPtr<ICursor> rows;
    ComPtr<IRow> row;
    ComPtr<IFeatureClass> featureClass;
    BString shapeName;
    if (FAILED(BasicFunction::Open(features, table.Put())) || !(featureClass = QueryTo<IFeatureClass>(table.Get())) ||
        FAILED(featureClass->get_ShapeFieldName(&shapeName)) ||
        FAILED(table->Search(nullptr, VARIANT_TRUE, rows.Put())) || rows->NextRow(row.Put()) != S_OK)
        return nullptr;
    LONG shapeField = -1;
    table->FindField(static_cast<BSTR>(shapeName), &shapeField);
    Variant shape;
    row->get_Value(shapeField, &shape);
    ComPtr<IUnknown> copy;
    if (shape.vt != VT_UNKNOWN || !shape.punkVal || FAILED(DeepClone(shape.punkVal, copy.Put())))
        return nullptr;
    return QueryTo<IGeometry>(copy.Get());
}

}  // namespace

HRESULT MosaicFunction::get_Valid(VARIANT_BOOL* valid)
{
    if (!valid)
        return E_POINTER;
    *valid = m_output.Valid() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT MosaicFunction::BindOwn(IUnknown* arguments)
{
    Disconnect();
    m_items.DisconnectSeamlineEvents();
    if (!arguments) {
        m_argumentsObject.Reset();
        return E_INVALIDARG;
    }
    return GuardedCall([&]() -> HRESULT {
        m_argumentsObject = QueryTo<IMosaicFunctionArguments2>(arguments);
        if (m_argumentsObject) {
            ComPtr<IUnknown> catalog, boundary;
            m_argumentsObject->get_Catalog(catalog.Put());
            m_catalog.Reset();
            const HRESULT opened = BasicFunction::Open(catalog.Get(), m_catalog.Put());
            if (FAILED(opened))
                return opened;
            m_argumentsObject->get_Boundary(boundary.Put());
            m_boundaryTable.Reset();
            if (boundary && !QueryTo<IGeometry>(boundary.Get()))
                BasicFunction::Open(boundary.Get(), m_boundaryTable.Put());
        } else {
            if (!QueryTo<IFeatureClass>(arguments))
                return E_INVALIDARG;
            m_catalog = QueryTo<ITable>(arguments);
        }
        if (!m_output.info) {
            ComPtr<IRasterInfo> preset;
            if (m_argumentsObject)
                m_argumentsObject->get_RasterInfo(preset.Put());
            if (preset) {
                ComPtr<IUnknown> copy;
                if (SUCCEEDED(DeepClone(preset.Get(), copy.Put())))
                    m_output.info = QueryTo<IRasterInfo>(copy.Get());
            } else {
                CreateObjectInto(CLSID_RasterInfo, m_output.info);
            }
        }
        const HRESULT hr = Init();
        if (FAILED(hr))
            return hr;
        m_catalogClassEvents->Connect(m_catalog.Get(), static_cast<IObjectClassEvents*>(this));
        m_catalogCursorEvents->Connect(m_catalog.Get(), static_cast<IInternalCursorEvents*>(this));
        m_items.ConnectSeamlineEvents();
        return S_OK;
    });
}

HRESULT MosaicFunction::Init()
{
    if (!m_catalog)
        return E_PENDING;
    HRESULT hr = ReadCatalogSchema();
    if (FAILED(hr))
        return hr;
    // Bind leaves no output description when the arguments' one could not be copied.
    if (!m_output.info) {
        DebugQueryInterfaceFailed(IID_IRasterInfo, E_POINTER);
        return E_POINTER;
    }
    hr = DescribeOutput();
    if (FAILED(hr))
        return hr;
    if (m_argumentsObject)
        TakeArguments();
    EmptyItemCache();
    return m_output.Valid() ? S_OK : S_FALSE;
}

HRESULT MosaicFunction::ReadCatalogSchema()
{
    const HRESULT hr = m_schema.ReadFields(m_catalog.Get(), m_settings);
    if (FAILED(hr))
        return hr;
    const BString shapeName(m_schema.shapeFieldName.c_str());
    ThrowIfFailed(m_spatialFilter->put_GeometryField(shapeName));
    ThrowIfFailed(m_spatialFilter->putref_Geometry(nullptr));
    m_schema.ReadSpatialReference(m_catalog.Get());
    return S_OK;
}

// The output as the raster info describes it, what it leaves open taken from the catalog and
// its first items, snapped to whole cells and written back into the info.
HRESULT MosaicFunction::DescribeOutput()
{
    m_output.ReadInfo();
    if (!m_output.spatialReference && IsValidSpatialReference(m_schema.catalogSpatialReference.Get()))
        m_output.spatialReference = m_schema.catalogSpatialReference;
    HRESULT hr = SettleExtent();
    if (FAILED(hr))
        return hr;
    ComPtr<IEnvelope> sampleExtent;
    if (!m_output.Decided() && FAILED(hr = DescribeFromSample(&sampleExtent)))
        return hr;
    hr = m_output.AdjustColsAndRows(sampleExtent.Get(), m_settings.alignToItemGrid != VARIANT_FALSE);
    if (FAILED(hr))
        return hr;
    m_output.WriteInfo();
    WKSPoint& maximum = m_settings.maximumVisibleCellsize;
    if (maximum.X < 0.0 || maximum.Y < 0.0)
        maximum = {4.0 * m_output.cellsizeX, 4.0 * m_output.cellsizeY};
    return S_OK;
}

// The extent the info gives, else the catalog's, in the output spatial reference; a cell size
// larger than the extent and a pixel type out of range are left for the items to decide.
HRESULT MosaicFunction::SettleExtent()
{
    if (IsEmptyExtent(m_output.extent.Get())) {
        m_output.extent.Reset();
        const HRESULT hr = RecalculateExtent(m_output.extent.Put());
        if (FAILED(hr))
            return hr;
    }
    // An extent that does not project fails Init: going on would describe the output by an extent
    // in another coordinate system than its own.
    if (m_output.extent && m_output.spatialReference) {
        const HRESULT hr = m_output.extent->Project(m_output.spatialReference.Get());
        if (FAILED(hr))
            return hr;
    }
    double width = 0.0, height = 0.0;
    if (m_output.extent && SUCCEEDED(m_output.extent->get_Width(&width)) &&
        SUCCEEDED(m_output.extent->get_Height(&height)) && (width < m_output.cellsizeX || height < m_output.cellsizeY))
        m_output.cellsizeX = m_output.cellsizeY = 0.0;
    if (m_output.pixelType < -1 || m_output.pixelType > 14)
        m_output.pixelType = -1;
    return S_OK;
}

// The catalog's finest "LowPS" in the output spatial reference: false when no row has one.
bool MosaicFunction::CatalogCellsize(double& x, double& y)
{
    x = y = 0.0;
    ComputeMosaicCellsize(x, y);
    if (!(x > 0.0 && y > 0.0))
        return false;
    ProjectCellSize(x, y, m_schema.catalogSpatialReference.Get(), m_output.spatialReference.Get(), nullptr);
    return true;
}

// The boundary, the cell-size tolerance and the minimum pixel contribution of the arguments.
void MosaicFunction::TakeArguments()
{
    ComPtr<IUnknown> boundary;
    m_argumentsObject->get_Boundary(boundary.Put());
    put_Boundary(boundary.Get());
    m_argumentsObject->get_CellSizeTolerance(&m_settings.cellSizeTolerance);
    m_settings.minimumPixelContribution = 1;
    Variant contribution;
    ComPtr<IRasterFunctionArguments> values = QueryTo<IRasterFunctionArguments>(m_argumentsObject.Get());
    if (values && values->GetValue(MosaicDB::c_property_MD_MinimumPixelContribution, &contribution) == S_OK &&
        SUCCEEDED(VariantChangeType(&contribution, &contribution, 0, VT_I4)) && contribution.lVal >= 2)
        m_settings.minimumPixelContribution = contribution.lVal;
}

// What the output description leaves open, from the first of the catalog's first ten rows whose
// item opens; *extent is that item's extent (NULL without one).
HRESULT MosaicFunction::DescribeFromSample(ComPtr<IEnvelope>* extent)
{
    ComPtr<ICursor> rows;
    const HRESULT hr = m_catalog->Search(nullptr, VARIANT_TRUE, rows.Put());
    if (FAILED(hr))
        return hr;
    SyncItemSettings();
    ComPtr<IRaster> sample;
    ComPtr<IRow> row;
    for (int tried = 0; tried < 10 && !sample && rows->NextRow(row.Put()) == S_OK; ++tried)
        m_items.GetRaster(row.Get(), 0, nullptr, 0.0, nullptr, nullptr, sample.Put());
    if (!sample)
        return S_FALSE;
    ComPtr<IRasterProps> props;
    if (FAILED(RequireInterface(sample.Get(), &props)))
        return E_POINTER;
    ComPtr<ISpatialReference> reference;
    props->get_SpatialReference(reference.Put());
    if (!m_output.spatialReference) {
        m_output.spatialReference =
            reference ? reference : CreateObject<ISpatialReference>(CLSID_UnknownCoordinateSystem);
        m_schema.catalogSpatialReference = m_output.spatialReference;
    } else if (IsSameSpatialReference(m_output.spatialReference.Get(), reference.Get())) {
        m_settings.alignToItemGrid = VARIANT_TRUE;
    }
    if (m_output.pixelType == -1) {
        rstPixelType type = PT_UNKNOWN;
        props->get_PixelType(&type);
        // The read combines real pixels only: complex items give their real part.
        m_output.pixelType = ConvertComplexPixelType(type);
    }
    props->get_Extent(extent->Put());
    if (!(m_output.cellsizeX > 0.0 && m_output.cellsizeY > 0.0)) {
        double x = 0.0, y = 0.0;
        if (!CatalogCellsize(x, y)) {
            RasterGrid grid;
            ThrowIfFailed(ReadRasterGrid(props.Get(), &grid));
            x = grid.cellX;
            y = grid.cellY;
            ProjectCellSize(x, y, reference.Get(), m_output.spatialReference.Get(), extent->Get());
        }
        m_output.cellsizeX = x;
        m_output.cellsizeY = y;
    }
    if (m_output.bandCount < 1)
        if (ComPtr<IRasterBandCollection> bands = QueryTo<IRasterBandCollection>(sample.Get()))
            bands->get_Count(&m_output.bandCount);
    return S_OK;
}

HRESULT MosaicFunction::Update()
{
    if (!m_argumentsObject)
        return E_PENDING;
    return GuardedCall([&]() -> HRESULT {
        if (m_catalog) {
            ComPtr<IDataset> dataset = QueryTo<IDataset>(m_catalog.Get());
            ComPtr<IName> name;
            if (!dataset || FAILED(dataset->get_FullName(name.Put())) || !name)
                return E_FAIL;
            Disconnect();
            m_catalog.Reset();
            ComPtr<IUnknown> opened;
            const HRESULT hr = name->Open(opened.Put());
            if (FAILED(hr))
                return hr;
            m_catalog = QueryTo<ITable>(opened.Get());
            // Connected again at once: left disconnected until the next Bind, edits to the
            // reopened catalog would not empty the item cache, and reads would go on serving
            // items whose rows changed or went away.
            if (m_catalog) {
                m_catalogClassEvents->Connect(m_catalog.Get(), static_cast<IObjectClassEvents*>(this));
                m_catalogCursorEvents->Connect(m_catalog.Get(), static_cast<IInternalCursorEvents*>(this));
            }
        }
        m_items.ReleaseColorCorrection();
        ComPtr<IRasterInfo> preset;
        m_argumentsObject->get_RasterInfo(preset.Put());
        ComPtr<IEnvelope> extent;
        ComPtr<IPnt> cellsize;
        if (preset && m_output.info) {
            preset->get_Extent(extent.Put());
            preset->get_CellSize(cellsize.Put());
            rstPixelType type = PT_UNKNOWN;
            LONG bands = 0;
            preset->get_PixelType(&type);
            preset->get_BandCount(&bands);
            m_output.info->put_PixelType(type);
            m_output.info->put_BandCount(bands);
        }
        if (m_output.info && (m_settings.definitionExpression.IsEmpty() || extent))
            m_output.info->put_Extent(extent.Get());
        if (m_output.info && (m_settings.definitionExpression.IsEmpty() || cellsize))
            m_output.info->put_CellSize(cellsize.Get());
        if (!m_settings.definitionExpression.IsEmpty() && !extent && !cellsize)
            return S_OK;
        return Init();
    });
}

HRESULT MosaicFunction::SynchronizeRasterInfo()
{
    if (!m_output.info)
        return E_PENDING;
    m_output.Synchronize();
    return S_OK;
}

HRESULT MosaicFunction::ConvertCellsize(ISpatialReference* from, double* x, double* y)
{
    if (!x || !y)
        return E_POINTER;
    return ProjectCellSize(*x, *y, from, m_schema.catalogSpatialReference.Get(), nullptr);
}

// ---- Extent and cell size ------------------------------------------------------------------------

HRESULT MosaicFunction::RecalculateExtent(IEnvelope** extent)
{
    if (!extent)
        return E_POINTER;
    if (!m_catalog)
        return S_FALSE;
    return GuardedCall([&]() -> HRESULT {
        auto working = CreateObject<IEnvelope>(CLSID_Envelope);
        if (m_settings.definitionExpression.IsEmpty()) {
            ComPtr<IEnvelope> own = CatalogExtent(m_catalog.Get());
            // A feature class may not keep its extent current: it brings it up to date on demand.
            ComPtr<IFeatureClassManage> manage;
            if (IsEmptyExtent(own.Get()) && (manage = QueryTo<IFeatureClassManage>(m_catalog.Get())) &&
                manage->UpdateExtent() == S_OK)
                own = CatalogExtent(m_catalog.Get());
            if (own)
                working = own;
        } else {
            const HRESULT hr = PutCatalogExtentInto(working.Get());
            if (FAILED(hr))
                return hr;
        }
        if (m_output.spatialReference && !IsEmptyExtent(working.Get())) {
            HintGeographicExtent(working.Get(), m_output.spatialReference.Get());
            if (ComPtr<IEnvelope> horizon = HorizonOf(working.Get()))
                CutToHorizon(working.Get(), horizon.Get());
            working->Project(m_output.spatialReference.Get());
        }
        *extent = working.Detach();
        return S_OK;
    });
}

// The union of the envelopes of the shapes the definition expression selects.
HRESULT MosaicFunction::PutCatalogExtentInto(IEnvelope* extent)
{
    auto filter = CreateObject<IQueryFilter>(CLSID_QueryFilter);
    ThrowIfFailed(filter->put_WhereClause(BString(m_settings.definitionExpression.c_str())));
    ThrowIfFailed(filter->put_SubFields(BString(m_schema.shapeFieldName.c_str())));
    const LONG shapeField = CatalogField(m_schema.shapeFieldName);
    ComPtr<ICursor> rows;
    const HRESULT hr = m_catalog->Search(filter.Get(), VARIANT_TRUE, rows.Put());
    if (FAILED(hr))
        return hr;
    ComPtr<IRow> row;
    while (rows->NextRow(row.Put()) == S_OK) {
        Variant shape;
        row->get_Value(shapeField, &shape);
        ComPtr<IGeometry> geometry = QueryTo<IGeometry>(shape.vt == VT_UNKNOWN ? shape.punkVal : nullptr);
        ComPtr<IEnvelope> envelope;
        if (geometry && SUCCEEDED(geometry->get_Envelope(envelope.Put())) && envelope) {
            if (IsEmptyExtent(extent))
                envelope->QueryEnvelope(extent);
            else
                extent->Union(envelope.Get());
        }
    }
    return S_OK;
}

HRESULT MosaicFunction::ComputeCellsize(toviSQLFunctionName function, const String& field, double& x, double& y)
{
    return GuardedCall([&]() -> HRESULT {
        ComPtr<IDataset> dataset;
        HRESULT hr = RequireInterface(m_catalog.Get(), &dataset);
        if (FAILED(hr))
            return hr;
        BString table;
        ThrowIfFailed(dataset->get_Name(&table));
        ComPtr<IWorkspace> workspace;
        ThrowIfFailed(dataset->get_Workspace(workspace.Put()));
        ComPtr<ISQLSyntax> syntax;
        ComPtr<IFeatureWorkspace> features;
        if (FAILED(hr = RequireInterface(workspace.Get(), &syntax)) ||
            FAILED(hr = RequireInterface(workspace.Get(), &features)))
            return hr;
        BString functionName;
        ThrowIfFailed(syntax->GetFunctionName(function, &functionName));
        String where;
        where.Format(L"%s = (SELECT %s(%s) FROM %s)", field.c_str(), static_cast<BSTR>(functionName), field.c_str(), static_cast<BSTR>(table));
        ComPtr<IQueryDef> query;
        hr = features->CreateQueryDef(query.Put());
        if (FAILED(hr))
            return hr;
        query->put_Tables(static_cast<BSTR>(table));
        query->put_WhereClause(BString(where.c_str()));
        query->put_SubFields(BString(field.c_str()));
        ComPtr<ICursor> rows;
        hr = query->Evaluate(rows.Put());
        if (FAILED(hr))
            return hr;
        ComPtr<IRow> row;
        hr = rows->NextRow(row.Put());
        if (FAILED(hr))
            return hr;
        if (hr != S_OK || !row)
            return S_OK;
        Variant value;
        hr = row->get_Value(0, &value);
        if (FAILED(hr))
            return hr;
        // A value that is none converts too: an empty one gives 0, a NULL one answers the
        // conversion's failure; either way the catalog has no cell size to offer.
        hr = VariantChangeType(&value, &value, 0, VT_R8);
        if (FAILED(hr))
            return hr;
        x = y = value.dblVal;
        return S_OK;
    });
}

HRESULT MosaicFunction::ComputeMosaicCellsize(double& x, double& y)
{
    if (m_settings.cellsizeFieldName.IsEmpty())
        return S_FALSE;
    return ComputeCellsize(toviSQL_MIN, m_settings.cellsizeFieldName, x, y);
}

HRESULT MosaicFunction::ComputeMaximumVisibleCellsize(double& x, double& y)
{
    if (m_settings.minCellsizeFieldName.IsEmpty() || m_settings.maxCellsizeFieldName.IsEmpty())
        return S_FALSE;
    return ComputeCellsize(toviSQL_MAX, m_settings.maxCellsizeFieldName, x, y);
}

HRESULT MosaicFunction::put_Boundary(IUnknown* boundary)
{
    GuardedCall([&] {
        m_boundary.Reset();
        ForgetReadCaches();
        ComPtr<IGeometry> geometry = QueryTo<IGeometry>(boundary);
        if (boundary && !geometry)
            geometry = FirstShapeOf(boundary);
        ComPtr<ISpatialReference> reference;
        if (geometry)
            geometry->get_SpatialReference(reference.Put());
        if (geometry && IsValidSpatialReference(reference.Get()) && !IsEmptyExtent(m_output.extent.Get())) {
            const double a = AreaOf(geometry.Get()), b = AreaOf(m_output.extent.Get());
            if (a > 0.0 && b > 0.0 && std::fabs(a / b - 1.0) > c_boundaryAreaTolerance)
                m_boundary = ComPtr<IUnknown>(geometry.Get());
        }
        if (m_settings.clipToBoundary && m_boundary)
            ClipExtentToBoundary();
        return S_OK;
    });
    return S_OK;
}

// The boundary's envelope, snapped to whole cells, as the output extent.
void MosaicFunction::ClipExtentToBoundary()
{
    ComPtr<IGeometry> boundary;
    ThrowIfFailed(RequireInterface(m_boundary.Get(), &boundary));
    // Read aside first: a boundary that gives no envelope leaves the extent held as it was.
    ComPtr<IEnvelope> envelope;
    ThrowIfFailed(boundary->get_Envelope(envelope.Put()));
    ThrowIfMissing(envelope);
    const ComPtr<IEnvelope> previous = std::exchange(m_output.extent, envelope);
    if (m_output.spatialReference)
        m_output.extent->Project(m_output.spatialReference.Get());
    m_output.AdjustColsAndRows(previous.Get(), m_settings.alignToItemGrid != VARIANT_FALSE);
    if (m_output.info) {
        m_output.info->put_NativeExtent(m_output.extent.Get());
        m_output.info->put_Extent(m_output.extent.Get());
    }
}

void MosaicFunction::ForgetReadCaches()
{
    m_clipSpatialReference.Reset();
    m_clipGeometry.Reset();
    m_clipFilter.Reset();
    m_projectedExtent.Reset();
}

HRESULT MosaicFunction::ProjectCellsize(IPoint* cellsize, double& x, double& y)
{
    x = y = -1.0;
    if (!cellsize)
        return S_OK;
    cellsize->QueryCoords(&x, &y);
    ComPtr<ISpatialReference> reference;
    cellsize->get_SpatialReference(reference.Put());
    ProjectCellSize(x, y, reference.Get(), m_schema.catalogSpatialReference.Get(), nullptr);
    return S_OK;
}
