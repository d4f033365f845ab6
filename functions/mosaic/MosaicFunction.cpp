// The mosaic function's settings, events and stream form.
#include "functions/mosaic/MosaicFunction.h"

#include "platform/framework/OutParameter.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "runtime/CreateObject.h"
#include "runtime/QueryOptional.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Properties such as the acquisition date or the sun elevation describe a single scene, while a
// mosaic can draw on many. The constructor hands the whole list to InvalidateRasterKeyProperties.
constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_AcquisitionDate, RasterDB::c_name_DataType,         RasterDB::c_name_CloudCover,
    RasterDB::c_name_SensorName,      RasterDB::c_name_SensorAzimuth,    RasterDB::c_name_SensorElevation,
    RasterDB::c_name_SunElevation,    RasterDB::c_name_OffNadir,         RasterDB::c_name_ParentRasterType,
    RasterDB::c_name_BandName,        RasterDB::c_name_SourceBandIndex,  RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin,   RasterDB::c_name_WavelengthMax,    RasterDB::c_name_DatasetTag,
};

}  // namespace

MosaicFunction::MosaicFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4, TextsOfRow{})
{
    CreateObjectInto(CLSID_SpatialFilter, m_spatialFilter);
    CreateObjectInto(CLSID_Envelope, m_queryEnvelope);
    CreateObjectInto(CLSID_ObjectClassEventsHelper, m_catalogClassEvents);
    CreateObjectInto(CLSID_InternalCursorEventsHelper, m_catalogCursorEvents);
    // A helper that could not be created leaves its pointer empty, so it is tested here, and the
    // event helpers are tested again in Disconnect.
    if (m_spatialFilter)
        m_spatialFilter->put_SpatialRel(1);
    // Emptied first, so that the list starts from nothing and not from whatever the base
    // constructor may have put there.
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

MosaicFunction::~MosaicFunction()
{
    if (m_sort)
        m_sort->Release();
    // The event helpers can call back into this object, so their connections are cut while its
    // members still exist.
    Disconnect();
}

void MosaicFunction::Disconnect()
{
    if (m_catalogClassEvents)
        m_catalogClassEvents->DisconnectAll();
    if (m_catalogCursorEvents)
        m_catalogCursorEvents->DisconnectAll();
}

void MosaicFunction::EmptyItemCache() { m_items.EmptyCache(); }

// Copies into m_itemSettings what opening an item depends on: catalog, field names and positions,
// item function, clipping, blending and colour correction. The setters write to m_settings only,
// so a changed setting reaches the items at the next call of this method. A new setting that
// affects how an item is opened has to be added here as well.
void MosaicFunction::SyncItemSettings()
{
    MosaicItemSettings& s = m_itemSettings;
    s.catalog = m_catalog;
    s.spatialFilter = m_spatialFilter;
    s.oidFieldName = m_schema.oidFieldName.str();
    s.rasterFieldName = m_settings.rasterFieldName.str();
    s.shapeFieldName = m_schema.shapeFieldName.str();
    // Looked up by name at each call, unlike the positions taken from m_schema below. It is -1
    // without a catalog or when the field is not found.
    s.shapeFieldIndex = CatalogField(m_schema.shapeFieldName);
    s.categoryFieldIndex = m_schema.categoryFieldIndex;
    s.uriFieldIndex = m_schema.uriFieldIndex;
    s.pathFieldIndex = m_schema.pathFieldIndex;
    s.itemFunction = m_settings.itemFunction;
    s.itemFunctionArguments = m_settings.itemFunctionArguments;
    // A VARIANT_BOOL is a 16-bit number whose true value is -1, so the test is against
    // VARIANT_FALSE: a caller's 1 counts as true too.
    s.clipToFootprint = m_settings.clipToFootprint != VARIANT_FALSE;
    s.bandCount = m_output.bandCount;
    s.arguments = m_argumentsObject;
    // The cast picks the IObjectClassEvents part of this object, which implements several
    // interfaces. It is through this one that OnChange and OnDelete are called.
    s.eventSink = static_cast<IObjectClassEvents*>(this);
    s.mosaicMethod = m_settings.mosaicMethod;
    s.mosaicOperator = m_settings.mosaicOperator;
    s.blendingWidthUnits = m_settings.blendingWidthUnits;
    s.blendingWidth2 = m_settings.blendingWidth2;
    s.applyColorCorrection = m_settings.applyColorCorrection != VARIANT_FALSE;
    s.showProgress = m_settings.showProgress != VARIANT_FALSE;
}

HRESULT MosaicFunction::get_RasterInfo(IRasterInfo** info) { return GetSetting(m_output.info, info); }

// ---- IMosaicFunction3 ----------------------------------------------------------------------------

HRESULT MosaicFunction::get_MaxMosaicImageCount(LONG* count)
{
    return GetSetting(m_settings.maxMosaicImageCount, count);
}

HRESULT MosaicFunction::put_MaxMosaicImageCount(LONG count)
{
    return PutSetting(m_settings.maxMosaicImageCount, count);
}

HRESULT MosaicFunction::get_DefinitionExpression(BSTR* expression)
{
    return GetSetting(m_settings.definitionExpression, expression);
}

HRESULT MosaicFunction::put_DefinitionExpression(BSTR expression)
{
    return PutSetting(m_settings.definitionExpression, expression);
}

HRESULT MosaicFunction::get_DefinitionGeometry(IGeometry** geometry)
{
    return GetSetting(m_settings.definitionGeometry, geometry);
}

// The boundary is applied again, so that the clip caches follow the new definition.
HRESULT MosaicFunction::putref_DefinitionGeometry(IGeometry* geometry)
{
    PutSetting(m_settings.definitionGeometry, geometry);
    // The clip of the reads so far holds the geometry this one replaces.
    ForgetReadCaches();
    if (m_settings.definitionGeometry) {
        // A reference of its own keeps the boundary alive during the call: put_Boundary is given a
        // bare pointer to the very object m_boundary holds, and replacing that member could
        // otherwise release it while still in use.
        const ComPtr<IUnknown> boundary = m_boundary;
        put_Boundary(boundary.Get());
    }
    return S_OK;
}

HRESULT MosaicFunction::putref_DefinitionFIDs(IFIDSet* ids) { return PutSetting(m_settings.definitionFIDs, ids); }

HRESULT MosaicFunction::get_DefinitionFIDs(IFIDSet** ids) { return GetSetting(m_settings.definitionFIDs, ids); }

HRESULT MosaicFunction::get_RasterFieldName(BSTR* name) { return GetSetting(m_settings.rasterFieldName, name); }

HRESULT MosaicFunction::put_RasterFieldName(BSTR name) { return PutSetting(m_settings.rasterFieldName, name); }

HRESULT MosaicFunction::get_CellsizeFieldName(BSTR* name) { return GetSetting(m_settings.cellsizeFieldName, name); }

HRESULT MosaicFunction::put_CellsizeFieldName(BSTR name) { return PutSetting(m_settings.cellsizeFieldName, name); }

HRESULT MosaicFunction::get_MinCellsizeFieldName(BSTR* name)
{
    return GetSetting(m_settings.minCellsizeFieldName, name);
}

HRESULT MosaicFunction::put_MinCellsizeFieldName(BSTR name)
{
    return PutSetting(m_settings.minCellsizeFieldName, name);
}

HRESULT MosaicFunction::get_MaxCellsizeFieldName(BSTR* name)
{
    return GetSetting(m_settings.maxCellsizeFieldName, name);
}

HRESULT MosaicFunction::put_MaxCellsizeFieldName(BSTR name)
{
    return PutSetting(m_settings.maxCellsizeFieldName, name);
}

HRESULT MosaicFunction::get_LODFieldName(BSTR* name) { return GetSetting(m_settings.lodFieldName, name); }

HRESULT MosaicFunction::put_LODFieldName(BSTR name) { return PutSetting(m_settings.lodFieldName, name); }

HRESULT MosaicFunction::get_LODInfos(IMosaicLODInfos** levels) { return GetSetting(m_settings.lodInfos, levels); }

HRESULT MosaicFunction::putref_LODInfos(IMosaicLODInfos* levels) { return PutSetting(m_settings.lodInfos, levels); }

HRESULT MosaicFunction::get_MaximumVisibleCellsize(IPnt** cellsize)
{
    if (!cellsize)
        return E_POINTER;
    *cellsize = nullptr;
    return GuardedCall([&] {
        // Each call makes a new point, so a caller who changes it does not change the setting. The
        // out-pointer is filled only after SetCoords has succeeded and stays NULL on failure.
        auto point = CreateObject<IPnt>(CLSID_Pnt);
        ThrowIfFailed(point->SetCoords(m_settings.maximumVisibleCellsize.X, m_settings.maximumVisibleCellsize.Y));
        *cellsize = point.Detach();
        return S_OK;
    });
}

HRESULT MosaicFunction::put_MaximumVisibleCellsize(IPnt* cellsize)
{
    double x = 0.0, y = 0.0;
    // A failed QueryCoords may have written one coordinate already, so both go back to 0. A NULL
    // point gives the same {0, 0}, with which IsVisible accepts every pair of sizes above 0.
    if (cellsize && FAILED(cellsize->QueryCoords(&x, &y)))
        x = y = 0.0;
    m_settings.maximumVisibleCellsize = {x, y};
    return S_OK;
}

HRESULT MosaicFunction::get_DrawFootprint(VARIANT_BOOL* draw) { return GetSetting(m_settings.drawFootprint, draw); }

HRESULT MosaicFunction::put_DrawFootprint(VARIANT_BOOL draw) { return PutSetting(m_settings.drawFootprint, draw); }

HRESULT MosaicFunction::get_FootprintSymbol(ISymbol** symbol) { return GetSetting(m_settings.footprintSymbol, symbol); }

HRESULT MosaicFunction::putref_FootprintSymbol(ISymbol* symbol)
{
    return PutSetting(m_settings.footprintSymbol, symbol);
}

HRESULT MosaicFunction::get_MosaicMethod(toviMosaicMethod* method)
{
    if (!method)
        return E_POINTER;
    *method = static_cast<toviMosaicMethod>(m_settings.mosaicMethod);
    return S_OK;
}

// The seamline method needs the catalog's "SOrder" field; a change to or from it forgets the
// opened items, whose clips depend on the seamlines.
HRESULT MosaicFunction::put_MosaicMethod(toviMosaicMethod method)
{
    // This test comes before the check of the catalog, so putting the method already held succeeds
    // even when no catalog is bound, as can be the case after a load.
    if (method == m_settings.mosaicMethod)
        return S_OK;
    if (method == toviMosaicSeamline || m_settings.mosaicMethod == toviMosaicSeamline) {
        // The refusal is S_FALSE, which is a success code: SUCCEEDED does not show it, and a
        // caller has to compare with S_OK. The method and the opened items stay as they were.
        if (!m_catalog || CatalogField(L"SOrder") < 0)
            return S_FALSE;
        EmptyItemCache();
    }
    m_settings.mosaicMethod = method;
    return S_OK;
}

HRESULT MosaicFunction::get_OrderByFieldName(BSTR* name) { return GetSetting(m_settings.orderByFieldName, name); }

HRESULT MosaicFunction::put_OrderByFieldName(BSTR name) { return PutSetting(m_settings.orderByFieldName, name); }

// Unlike the other getters, a NULL out-pointer gets the copy's own answer (E_INVALIDARG). The out
// VARIANT is initialised first: a caller's out-parameter holds whatever its memory held, and the
// copy would free that garbage as a string or release it as an object.
HRESULT MosaicFunction::get_OrderByBaseValue(VARIANT* value)
{
    if (value)
        VariantInit(value);
    return VariantCopy(value, &m_settings.orderByBaseValue);
}

HRESULT MosaicFunction::put_OrderByBaseValue(VARIANT value)
{
    Variant copy;
    // The copy is made into a local first. If it fails, for example for want of memory for a
    // string, the value held before is still whole.
    const HRESULT hr = VariantCopy(&copy, &value);
    if (FAILED(hr))
        return hr;
    m_settings.orderByBaseValue = copy;
    return S_OK;
}

HRESULT MosaicFunction::get_LockRasterFieldName(BSTR* name) { return GetSetting(m_settings.lockRasterFieldName, name); }

HRESULT MosaicFunction::put_LockRasterFieldName(BSTR name) { return PutSetting(m_settings.lockRasterFieldName, name); }

HRESULT MosaicFunction::get_LockRasterID(BSTR* ids) { return GetSetting(m_settings.lockRasterID, ids); }

HRESULT MosaicFunction::put_LockRasterID(BSTR ids)
{
    return GuardedCall([&] {
        // Both separators are accepted but one form is kept: "3;7;12" is stored, and later
        // returned, as "3,7,12". A NULL string clears the lock list.
        std::wstring text = ids ? ids : L"";
        std::replace(text.begin(), text.end(), L';', L',');
        m_settings.lockRasterID = text;
        return S_OK;
    });
}

HRESULT MosaicFunction::get_Viewpoint(IPoint** viewpoint) { return GetSetting(m_settings.viewpoint, viewpoint); }

HRESULT MosaicFunction::putref_Viewpoint(IPoint* viewpoint) { return PutSetting(m_settings.viewpoint, viewpoint); }

HRESULT MosaicFunction::get_Ascending(VARIANT_BOOL* ascending) { return GetSetting(m_settings.ascending, ascending); }

HRESULT MosaicFunction::put_Ascending(VARIANT_BOOL ascending) { return PutSetting(m_settings.ascending, ascending); }

HRESULT MosaicFunction::get_MosaicOperatorType(rstMosaicOperatorType* type)
{
    if (!type)
        return E_POINTER;
    *type = static_cast<rstMosaicOperatorType>(m_settings.mosaicOperatorType);
    return S_OK;
}

// Mean and blend come with their operator objects; blend clips items differently, so a change
// to or from it forgets the opened items.
HRESULT MosaicFunction::put_MosaicOperatorType(rstMosaicOperatorType type)
{
    // Putting the type already held keeps the present operator object, with whatever has been set
    // on it. LoadOwn has to work around this early return.
    if (type == m_settings.mosaicOperatorType)
        return S_OK;
    // The old type is needed for this test, so it must run before the type is replaced: leaving
    // blend matters as much as entering it.
    if (type == MT_BLEND || m_settings.mosaicOperatorType == MT_BLEND)
        EmptyItemCache();
    // Both pointers are cleared together, since they are two interfaces of one object. For a type
    // other than mean or blend they stay empty.
    m_settings.mosaicOperator.Reset();
    m_settings.mosaicOperator3.Reset();
    if (type == MT_MEAN || type == MT_BLEND) {
        ComPtr<IMosaicOperator> made;
        CreateObjectInto(type == MT_MEAN ? CLSID_MeanMosaicker : CLSID_BlendMosaicker, made);
        putref_MosaicOperator(made.Get());
    }
    // This has to come last: putref_MosaicOperator above sets the type to MT_CUSTOM. Putting
    // MT_MEAN therefore passes through MT_CUSTOM and ends as MT_MEAN here.
    m_settings.mosaicOperatorType = type;
    return S_OK;
}

HRESULT MosaicFunction::get_MosaicOperator(IMosaicOperator** mosaicOperator)
{
    return GetSetting(m_settings.mosaicOperator, mosaicOperator);
}

HRESULT MosaicFunction::putref_MosaicOperator(IMosaicOperator* mosaicOperator)
{
    PutSetting(m_settings.mosaicOperator, mosaicOperator);
    // The second interface is optional and is empty for an operator that lacks it. It is fetched
    // anew at every change so that it does not point to the previous operator.
    m_settings.mosaicOperator3 = QueryOptional<IMosaicOperator3>(mosaicOperator);
    // An operator set from outside counts as custom whatever its class, even if it is of the class
    // that MT_MEAN creates.
    m_settings.mosaicOperatorType = MT_CUSTOM;
    return S_OK;
}

HRESULT MosaicFunction::get_WhereClause(BSTR* clause) { return GetSetting(m_settings.whereClause, clause); }

HRESULT MosaicFunction::put_WhereClause(BSTR clause) { return PutSetting(m_settings.whereClause, clause); }

HRESULT MosaicFunction::putref_FIDs(IFIDSet* ids) { return PutSetting(m_settings.fids, ids); }

HRESULT MosaicFunction::get_FIDs(IFIDSet** ids) { return GetSetting(m_settings.fids, ids); }

HRESULT MosaicFunction::LockCellsize(double cellsize) { return PutSetting(m_settings.lockedCellsize, cellsize); }

HRESULT MosaicFunction::UnlockCellsize()
{
    // A negative size stands for "not locked", since no real cell size is below 0.
    m_settings.lockedCellsize = -1.0;
    return S_OK;
}

HRESULT MosaicFunction::get_Catalog(ITable** catalog) { return GetSetting(m_catalog, catalog); }

// The position is looked up from the current field name at every call, so it follows a changed
// name or catalog at once and there is no stored position to keep in step. Without a catalog the
// answer is S_FALSE with -1.
HRESULT MosaicFunction::FieldIndex(const String& name, LONG* index)
{
    return FindCatalogField(m_catalog.Get(), name, index);
}

// Folds every failure into -1, so callers need only test for a value below 0. FieldIndex is the
// one to use where the error code matters.
LONG MosaicFunction::CatalogField(const wchar_t* name) { return CatalogFieldOf(m_catalog.Get(), name); }

HRESULT MosaicFunction::get_RasterFieldIndex(LONG* index) { return FieldIndex(m_settings.rasterFieldName, index); }

HRESULT MosaicFunction::get_MinCellsizeFieldIndex(LONG* index)
{
    return FieldIndex(m_settings.minCellsizeFieldName, index);
}

HRESULT MosaicFunction::get_MaxCellsizeFieldIndex(LONG* index)
{
    return FieldIndex(m_settings.maxCellsizeFieldName, index);
}

HRESULT MosaicFunction::get_CellsizeFieldIndex(LONG* index) { return FieldIndex(m_settings.cellsizeFieldName, index); }

HRESULT MosaicFunction::IsVisible(double x, double y, VARIANT_BOOL* visible)
{
    const WKSPoint& maximum = m_settings.maximumVisibleCellsize;
    // Both sizes must be strictly greater than the stored ones, and neither stored size may be
    // negative. With {10, 10} stored, (12, 12) gives true, while (12, 10) gives false because 10
    // is not above 10. With {-1, -1} the result is false for any input.
    const bool shown = maximum.X >= 0.0 && maximum.Y >= 0.0 && x > maximum.X && y > maximum.Y;
    if (visible)
        *visible = shown ? VARIANT_TRUE : VARIANT_FALSE;
    // The answer is given twice, so a caller may pass NULL for the out-parameter and go by S_OK or
    // S_FALSE alone.
    return shown ? S_OK : S_FALSE;
}

HRESULT MosaicFunction::get_ClipToFootprint(VARIANT_BOOL* clip) { return GetSetting(m_settings.clipToFootprint, clip); }

HRESULT MosaicFunction::put_ClipToFootprint(VARIANT_BOOL clip) { return PutSetting(m_settings.clipToFootprint, clip); }

HRESULT MosaicFunction::get_ApplyColorCorrection(VARIANT_BOOL* apply)
{
    return GetSetting(m_settings.applyColorCorrection, apply);
}

HRESULT MosaicFunction::put_ApplyColorCorrection(VARIANT_BOOL apply)
{
    // The opened items were made with the old flag and must go when it changes. Comparing first
    // spares them when the same value is put again; 1 and VARIANT_TRUE count as different here,
    // which costs only a reopening.
    if (apply != m_settings.applyColorCorrection) {
        m_settings.applyColorCorrection = apply;
        EmptyItemCache();
    }
    return S_OK;
}

HRESULT MosaicFunction::get_ClipToBoundary(VARIANT_BOOL* clip) { return GetSetting(m_settings.clipToBoundary, clip); }

HRESULT MosaicFunction::put_ClipToBoundary(VARIANT_BOOL clip)
{
    // The clip of the reads so far was made with the setting this one replaces.
    ForgetReadCaches();
    return PutSetting(m_settings.clipToBoundary, clip);
}

HRESULT MosaicFunction::get_BackgroundRaster(IRaster** raster)
{
    return GetSetting(m_settings.backgroundRaster, raster);
}

HRESULT MosaicFunction::putref_BackgroundRaster(IRaster* raster)
{
    return PutSetting(m_settings.backgroundRaster, raster);
}

// The fraction is cut towards zero: 2.9 gives 2 and -2.9 gives -2. A width of 1e12 gives
// 2147483647, while an infinite one gives 0, because it fails the isfinite test before any
// clamping.
HRESULT MosaicFunction::get_BlendingWidth(LONG* width)
{
    if (!width)
        return E_POINTER;
    // Casting a width beyond the 32-bit range, or NaN, to a long is undefined: the nearest long
    // is given, and 0 for a width that is no number.
    const double truncated = std::trunc(m_settings.blendingWidth2);
    *width = std::isfinite(truncated) ? static_cast<LONG>(std::clamp(truncated, -2147483648.0, 2147483647.0)) : 0;
    return S_OK;
}

// Both width setters write the one double field, so the last call wins. After
// put_BlendingWidth2(2.9) this property's getter answers 2, while get_BlendingWidth2 still answers
// 2.9.
HRESULT MosaicFunction::put_BlendingWidth(LONG width) { return PutSetting(m_settings.blendingWidth2, width); }

HRESULT MosaicFunction::get_FootprintMayContainNoData(VARIANT_BOOL* may)
{
    return GetSetting(m_settings.footprintMayContainNoData, may);
}

HRESULT MosaicFunction::put_FootprintMayContainNoData(VARIANT_BOOL may)
{
    return PutSetting(m_settings.footprintMayContainNoData, may);
}

HRESULT MosaicFunction::get_BlendingWidth2(double* width) { return GetSetting(m_settings.blendingWidth2, width); }

HRESULT MosaicFunction::put_BlendingWidth2(double width) { return PutSetting(m_settings.blendingWidth2, width); }

HRESULT MosaicFunction::get_BlendingWidthUnits(toviBlendWidthUnits* units)
{
    if (!units)
        return E_POINTER;
    *units = static_cast<toviBlendWidthUnits>(m_settings.blendingWidthUnits);
    return S_OK;
}

HRESULT MosaicFunction::put_BlendingWidthUnits(toviBlendWidthUnits units)
{
    return PutSetting(m_settings.blendingWidthUnits, units);
}

// ---- IMosaicFunctionImpl -------------------------------------------------------------------------

HRESULT MosaicFunction::get_Boundary(IUnknown** boundary) { return GetSetting(m_boundary, boundary); }

HRESULT MosaicFunction::get_GeographicTransformations(IGeoTransformationOperationSet** transformations)
{
    return GetSetting(m_settings.geographicTransformations, transformations);
}

HRESULT MosaicFunction::putref_GeographicTransformations(IGeoTransformationOperationSet* transformations)
{
    return PutSetting(m_settings.geographicTransformations, transformations);
}

HRESULT MosaicFunction::get_ShowProgress(VARIANT_BOOL* show) { return GetSetting(m_settings.showProgress, show); }

HRESULT MosaicFunction::put_ShowProgress(VARIANT_BOOL show) { return PutSetting(m_settings.showProgress, show); }

// Builds a new helper at each call from the present transformations and the geographic system of
// the catalog, so a helper handed out earlier does not follow later changes. It throws on failure,
// so a COM method may call it only inside GuardedCall.
ComPtr<IGeoTransformationHelper> MosaicFunction::MakeTransformationHelper()
{
    auto helper = MakeObject<IGeoTransformationHelper>(CLSID_GeoTransformationHelper);
    ThrowIfFailed(helper->Setup(m_settings.geographicTransformations.Get(), m_schema.geographicCoordinateSystem.Get()));
    return helper;
}

HRESULT MosaicFunction::get_GeographicTransformationHelper(IGeoTransformationHelper** helper)
{
    if (!helper)
        return E_POINTER;
    *helper = nullptr;
    return GuardedCall([&] {
        *helper = MakeTransformationHelper().Detach();
        return S_OK;
    });
}

HRESULT MosaicFunction::put_CellSizeLevels(ICellSizeLevels* levels) { return m_cellSizeLevels.Init(levels); }

HRESULT MosaicFunction::GetRaster(BSTR where, IRaster** raster)
{
    return GuardedCall([&] {
        // GetRaster of the item cache is given only the clause and the out-pointer, so the
        // settings have to be brought up to date before it. Without this step an item could be
        // opened with settings from before the last put call.
        SyncItemSettings();
        return m_items.GetRaster(where, raster);
    });
}

HRESULT MosaicFunction::GetRasterDataset(BSTR where, IRasterDataset** dataset)
{
    return GuardedCall([&] {
        SyncItemSettings();
        return m_items.GetRasterDataset(where, dataset);
    });
}

HRESULT MosaicFunction::get_ItemFunction(IRasterFunction** function)
{
    return GetSetting(m_settings.itemFunction, function);
}

HRESULT MosaicFunction::putref_ItemFunction(IRasterFunction* function)
{
    return PutSetting(m_settings.itemFunction, function);
}

HRESULT MosaicFunction::get_ItemFunctionArguments(IRasterFunctionArguments** arguments)
{
    return GetSetting(m_settings.itemFunctionArguments, arguments);
}

HRESULT MosaicFunction::putref_ItemFunctionArguments(IRasterFunctionArguments* arguments)
{
    return PutSetting(m_settings.itemFunctionArguments, arguments);
}

// ---- Catalog events ------------------------------------------------------------------------------

HRESULT MosaicFunction::OnCreate(IObject*) { return S_OK; }

// The deleted row is not looked at: any deletion drops all opened items, and those still needed
// are opened again on demand. OnChange does the same, whereas OnCreate leaves the cache alone,
// because a new row has no opened item yet.
HRESULT MosaicFunction::OnDelete(IObject*)
{
    EmptyItemCache();
    return S_OK;
}

HRESULT MosaicFunction::OnChange(IObject*)
{
    EmptyItemCache();
    return S_OK;
}

HRESULT MosaicFunction::OnCursorStart() { return S_OK; }

// Writes through a cursor are handled once, at the end. The insert, update, delete and flush
// events do nothing by themselves, so a cursor that touches a thousand rows empties the cache once
// and not a thousand times.
HRESULT MosaicFunction::OnCursorEnd() { return m_items.EmptyCache(); }

HRESULT MosaicFunction::OnCursorFlush() { return S_OK; }

HRESULT MosaicFunction::OnCursorInsert(IRowBuffer*, ITable*, LONG) { return S_OK; }

HRESULT MosaicFunction::OnCursorDelete(IEnvelope*, ITable*, LONG) { return S_OK; }

HRESULT MosaicFunction::OnCursorUpdate(IRowBuffer*, ITable*, LONG) { return S_OK; }

// ---- Stream form ---------------------------------------------------------------------------------
// The output description, then the settings.

HRESULT MosaicFunction::SaveOwn(IStream* stream, BOOL clearDirty)
{
    // The version follows from the document being saved, by way of the table of supported
    // versions, and is passed on so that the settings are written in the matching form.
    const short version = AfStreamGetSaveVersion(AfStreamGetDocumentVersion(stream),
                                                 static_cast<LONG>(std::size(c_supportedVersions)), c_supportedVersions);
    return GuardedCall([&] {
        // The output description goes first because LoadOwn reads it first; the two orders must be
        // changed together.
        ThrowIfFailed(SaveObject(m_output.info.Get(), stream, clearDirty));
        return m_settings.Save(stream, version, clearDirty);
    });
}

HRESULT MosaicFunction::LoadOwn(IStream* stream, short version)
{
    return GuardedCall([&] {
        ThrowIfFailed(LoadHeldObject(stream, m_output.info));
        // Both values are noted before m_settings.Load overwrites them, since the steps below need
        // to know what changed.
        const LONG before = m_settings.mosaicOperatorType;
        const LONG methodBefore = m_settings.mosaicMethod;
        // The result is kept and not thrown, so that the operator object and the opened items are
        // brought into line with the settings even when the read stopped part-way. It is returned
        // at the end.
        const HRESULT hr = m_settings.Load(stream, version);
        // The operator type read comes with its operator object, as if put. The method stays as
        // read: put through put_MosaicMethod, a seamline method would be refused for want of a
        // catalog (none is bound while loading) and lost from the next Save; it waits for a
        // catalog that can serve it instead. A change to or from it still forgets the opened
        // items, as the setter does.
        const LONG type = std::exchange(m_settings.mosaicOperatorType, before);
        // The exchange above puts the old type back so that the setter sees a real change. Had the
        // field kept the type just read, the setter would find it equal and return without making
        // an operator. If MT_MEAN was held and MT_BLEND is read, the setter goes from mean to
        // blend, empties the item cache and creates the blend operator.
        put_MosaicOperatorType(static_cast<rstMosaicOperatorType>(type));
        const LONG method = m_settings.mosaicMethod;
        // A method that merely stays seamline does not count as a change, so loading the same
        // method again does not empty the cache at this point.
        if (method != methodBefore && (method == toviMosaicSeamline || methodBefore == toviMosaicSeamline))
            EmptyItemCache();
        return hr;
    });
}
