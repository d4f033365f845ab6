// The mosaic function's settings, events and stream form.
#include "functions/mosaic/MosaicFunction.h"

#include "platform/framework/OutParameter.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "runtime/CreateObject.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr ResourceTexts c_texts{.name = 2637, .description = 2638};

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_AcquisitionDate, RasterDB::c_name_DataType,         RasterDB::c_name_CloudCover,
    RasterDB::c_name_SensorName,      RasterDB::c_name_SensorAzimuth,    RasterDB::c_name_SensorElevation,
    RasterDB::c_name_SunElevation,    RasterDB::c_name_OffNadir,         RasterDB::c_name_ParentRasterType,
    RasterDB::c_name_BandName,        RasterDB::c_name_SourceBandIndex,  RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin,   RasterDB::c_name_WavelengthMax,    RasterDB::c_name_DatasetTag,
};

HRESULT GetString(const String& stored, BSTR* out) { return GetOutText(stored.str(), out); }

HRESULT PutString(String& stored, BSTR text)
{
    return GuardedCall([&] {
        stored = text;
        return S_OK;
    });
}

// A held object (or NULL) with a reference added; S_OK either way.
template <class T>
HRESULT GetHeld(const ComPtr<T>& held, T** out)
{
    if (!out)
        return E_POINTER;
    held.CopyTo(out);
    return S_OK;
}

template <class T, class V>
HRESULT PutPlain(T& stored, V value)
{
    stored = value;
    return S_OK;
}

template <class T>
HRESULT PutHeld(ComPtr<T>& held, T* object)
{
    if (held.Get() != object)
        held = ComPtr<T>(object);
    return S_OK;
}

// The stream's object record as T (NULL for a NULL record); the field is emptied first, so that
// a failed load leaves it NULL.
template <class T>
HRESULT LoadHeld(IStream* stream, ComPtr<T>& held)
{
    held.Reset();
    return LoadObject(held.PutVoid(), IidOf<T>::value, stream);
}

}  // namespace

MosaicFunction::MosaicFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4, c_texts)
{
    CreateObjectInto(CLSID_SpatialFilter, m_spatialFilter);
    CreateObjectInto(CLSID_Envelope, m_queryEnvelope);
    CreateObjectInto(CLSID_ObjectClassEventsHelper, m_catalogClassEvents);
    CreateObjectInto(CLSID_InternalCursorEventsHelper, m_catalogCursorEvents);
    if (m_spatialFilter)
        m_spatialFilter->put_SpatialRel(1);
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

MosaicFunction::~MosaicFunction()
{
    if (m_sort)
        m_sort->Release();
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

void MosaicFunction::SyncItemSettings()
{
    MosaicItemSettings& s = m_itemSettings;
    s.catalog = m_catalog;
    s.spatialFilter = m_spatialFilter;
    s.oidFieldName = m_oidFieldName.str();
    s.rasterFieldName = m_rasterFieldName.str();
    s.shapeFieldName = m_shapeFieldName.str();
    s.shapeFieldIndex = CatalogField(m_shapeFieldName);
    s.categoryFieldIndex = m_categoryFieldIndex;
    s.uriFieldIndex = m_uriFieldIndex;
    s.pathFieldIndex = m_pathFieldIndex;
    s.itemFunction = m_itemFunction;
    s.itemFunctionArguments = m_itemFunctionArguments;
    s.clipToFootprint = m_clipToFootprint != VARIANT_FALSE;
    s.bandCount = m_bandCount;
    s.arguments = m_argumentsObject;
    s.eventSink = static_cast<IObjectClassEvents*>(this);
    s.mosaicMethod = m_mosaicMethod;
    s.mosaicOperator = m_mosaicOperator;
    s.blendingWidthUnits = m_blendingWidthUnits;
    s.blendingWidth2 = m_blendingWidth2;
    s.applyColorCorrection = m_applyColorCorrection != VARIANT_FALSE;
    s.showProgress = m_showProgress != VARIANT_FALSE;
}

HRESULT MosaicFunction::get_RasterInfo(IRasterInfo** info) { return GetHeld(m_rasterInfo, info); }

// ---- IMosaicFunction3 ----------------------------------------------------------------------------

HRESULT MosaicFunction::get_MaxMosaicImageCount(LONG* count) { return GetOut(m_maxMosaicImageCount, count); }

HRESULT MosaicFunction::put_MaxMosaicImageCount(LONG count) { return PutPlain(m_maxMosaicImageCount, count); }

HRESULT MosaicFunction::get_DefinitionExpression(BSTR* expression) { return GetString(m_definitionExpression, expression); }

HRESULT MosaicFunction::put_DefinitionExpression(BSTR expression) { return PutString(m_definitionExpression, expression); }

HRESULT MosaicFunction::get_DefinitionGeometry(IGeometry** geometry) { return GetHeld(m_definitionGeometry, geometry); }

// The boundary is applied again, so that the clip caches follow the new definition.
HRESULT MosaicFunction::putref_DefinitionGeometry(IGeometry* geometry)
{
    PutHeld(m_definitionGeometry, geometry);
    // The clip of the reads so far holds the geometry this one replaces.
    ForgetReadCaches();
    if (m_definitionGeometry) {
        const ComPtr<IUnknown> boundary = m_boundary;
        put_Boundary(boundary.Get());
    }
    return S_OK;
}

HRESULT MosaicFunction::putref_DefinitionFIDs(IFIDSet* ids) { return PutHeld(m_definitionFIDs, ids); }

HRESULT MosaicFunction::get_DefinitionFIDs(IFIDSet** ids) { return GetHeld(m_definitionFIDs, ids); }

HRESULT MosaicFunction::get_RasterFieldName(BSTR* name) { return GetString(m_rasterFieldName, name); }

HRESULT MosaicFunction::put_RasterFieldName(BSTR name) { return PutString(m_rasterFieldName, name); }

HRESULT MosaicFunction::get_CellsizeFieldName(BSTR* name) { return GetString(m_cellsizeFieldName, name); }

HRESULT MosaicFunction::put_CellsizeFieldName(BSTR name) { return PutString(m_cellsizeFieldName, name); }

HRESULT MosaicFunction::get_MinCellsizeFieldName(BSTR* name) { return GetString(m_minCellsizeFieldName, name); }

HRESULT MosaicFunction::put_MinCellsizeFieldName(BSTR name) { return PutString(m_minCellsizeFieldName, name); }

HRESULT MosaicFunction::get_MaxCellsizeFieldName(BSTR* name) { return GetString(m_maxCellsizeFieldName, name); }

HRESULT MosaicFunction::put_MaxCellsizeFieldName(BSTR name) { return PutString(m_maxCellsizeFieldName, name); }

HRESULT MosaicFunction::get_LODFieldName(BSTR* name) { return GetString(m_lodFieldName, name); }

HRESULT MosaicFunction::put_LODFieldName(BSTR name) { return PutString(m_lodFieldName, name); }

HRESULT MosaicFunction::get_LODInfos(IMosaicLODInfos** levels) { return GetHeld(m_lodInfos, levels); }

HRESULT MosaicFunction::putref_LODInfos(IMosaicLODInfos* levels) { return PutHeld(m_lodInfos, levels); }

HRESULT MosaicFunction::get_MaximumVisibleCellsize(IPnt** cellsize)
{
    if (!cellsize)
        return E_POINTER;
    *cellsize = nullptr;
    return GuardedCall([&] {
        auto point = CreateObject<IPnt>(CLSID_Pnt);
        ThrowIfFailed(point->SetCoords(m_maximumVisibleCellsizeX, m_maximumVisibleCellsizeY));
        *cellsize = point.Detach();
        return S_OK;
    });
}

HRESULT MosaicFunction::put_MaximumVisibleCellsize(IPnt* cellsize)
{
    double x = 0.0, y = 0.0;
    if (cellsize && FAILED(cellsize->QueryCoords(&x, &y)))
        x = y = 0.0;
    m_maximumVisibleCellsizeX = x;
    m_maximumVisibleCellsizeY = y;
    return S_OK;
}

HRESULT MosaicFunction::get_DrawFootprint(VARIANT_BOOL* draw) { return GetOut(m_drawFootprint, draw); }

HRESULT MosaicFunction::put_DrawFootprint(VARIANT_BOOL draw) { return PutPlain(m_drawFootprint, draw); }

HRESULT MosaicFunction::get_FootprintSymbol(ISymbol** symbol) { return GetHeld(m_footprintSymbol, symbol); }

HRESULT MosaicFunction::putref_FootprintSymbol(ISymbol* symbol) { return PutHeld(m_footprintSymbol, symbol); }

HRESULT MosaicFunction::get_MosaicMethod(toviMosaicMethod* method)
{
    if (!method)
        return E_POINTER;
    *method = static_cast<toviMosaicMethod>(m_mosaicMethod);
    return S_OK;
}

// The seamline method needs the catalog's "SOrder" field; a change to or from it forgets the
// opened items, whose clips depend on the seamlines.
HRESULT MosaicFunction::put_MosaicMethod(toviMosaicMethod method)
{
    if (method == m_mosaicMethod)
        return S_OK;
    if (method == toviMosaicSeamline || m_mosaicMethod == toviMosaicSeamline) {
        if (!m_catalog || CatalogField(L"SOrder") < 0)
            return S_FALSE;
        EmptyItemCache();
    }
    m_mosaicMethod = method;
    return S_OK;
}

HRESULT MosaicFunction::get_OrderByFieldName(BSTR* name) { return GetString(m_orderByFieldName, name); }

HRESULT MosaicFunction::put_OrderByFieldName(BSTR name) { return PutString(m_orderByFieldName, name); }

HRESULT MosaicFunction::get_OrderByBaseValue(VARIANT* value)
{
    if (!value)
        return E_POINTER;
    VariantInit(value);
    return VariantCopy(value, &m_orderByBaseValue);
}

HRESULT MosaicFunction::put_OrderByBaseValue(VARIANT value)
{
    Variant copy;
    const HRESULT hr = VariantCopy(&copy, &value);
    if (FAILED(hr))
        return hr;
    m_orderByBaseValue = copy;
    return S_OK;
}

HRESULT MosaicFunction::get_LockRasterFieldName(BSTR* name) { return GetString(m_lockRasterFieldName, name); }

HRESULT MosaicFunction::put_LockRasterFieldName(BSTR name) { return PutString(m_lockRasterFieldName, name); }

HRESULT MosaicFunction::get_LockRasterID(BSTR* ids) { return GetString(m_lockRasterID, ids); }

HRESULT MosaicFunction::put_LockRasterID(BSTR ids)
{
    return GuardedCall([&] {
        std::wstring text = ids ? ids : L"";
        std::replace(text.begin(), text.end(), L';', L',');
        m_lockRasterID = text;
        return S_OK;
    });
}

HRESULT MosaicFunction::get_Viewpoint(IPoint** viewpoint) { return GetHeld(m_viewpoint, viewpoint); }

HRESULT MosaicFunction::putref_Viewpoint(IPoint* viewpoint) { return PutHeld(m_viewpoint, viewpoint); }

HRESULT MosaicFunction::get_Ascending(VARIANT_BOOL* ascending) { return GetOut(m_ascending, ascending); }

HRESULT MosaicFunction::put_Ascending(VARIANT_BOOL ascending) { return PutPlain(m_ascending, ascending); }

HRESULT MosaicFunction::get_MosaicOperatorType(rstMosaicOperatorType* type)
{
    if (!type)
        return E_POINTER;
    *type = static_cast<rstMosaicOperatorType>(m_mosaicOperatorType);
    return S_OK;
}

// Mean and blend come with their operator objects; blend clips items differently, so a change
// to or from it forgets the opened items.
HRESULT MosaicFunction::put_MosaicOperatorType(rstMosaicOperatorType type)
{
    if (type == m_mosaicOperatorType)
        return S_OK;
    if (type == MT_BLEND || m_mosaicOperatorType == MT_BLEND)
        EmptyItemCache();
    m_mosaicOperator.Reset();
    m_mosaicOperator3.Reset();
    if (type == MT_MEAN || type == MT_BLEND) {
        ComPtr<IMosaicOperator> made;
        CreateObjectInto(type == MT_MEAN ? CLSID_MeanMosaicker : CLSID_BlendMosaicker, made);
        putref_MosaicOperator(made.Get());
    }
    m_mosaicOperatorType = type;
    return S_OK;
}

HRESULT MosaicFunction::get_MosaicOperator(IMosaicOperator** mosaicOperator)
{
    return GetHeld(m_mosaicOperator, mosaicOperator);
}

HRESULT MosaicFunction::putref_MosaicOperator(IMosaicOperator* mosaicOperator)
{
    PutHeld(m_mosaicOperator, mosaicOperator);
    m_mosaicOperator3.Reset();
    if (mosaicOperator) {
        const HRESULT hr = mosaicOperator->QueryInterface(IID_IMosaicOperator3, m_mosaicOperator3.PutVoid());
        if (FAILED(hr) && hr != E_NOINTERFACE)
            DebugQueryInterfaceFailed(IID_IMosaicOperator3, hr);
    }
    m_mosaicOperatorType = MT_CUSTOM;
    return S_OK;
}

HRESULT MosaicFunction::get_WhereClause(BSTR* clause) { return GetString(m_whereClause, clause); }

HRESULT MosaicFunction::put_WhereClause(BSTR clause) { return PutString(m_whereClause, clause); }

HRESULT MosaicFunction::putref_FIDs(IFIDSet* ids) { return PutHeld(m_fids, ids); }

HRESULT MosaicFunction::get_FIDs(IFIDSet** ids) { return GetHeld(m_fids, ids); }

HRESULT MosaicFunction::LockCellsize(double cellsize) { return PutPlain(m_lockedCellsize, cellsize); }

HRESULT MosaicFunction::UnlockCellsize()
{
    m_lockedCellsize = -1.0;
    return S_OK;
}

HRESULT MosaicFunction::get_Catalog(ITable** catalog) { return GetHeld(m_catalog, catalog); }

HRESULT MosaicFunction::FieldIndex(const String& name, LONG* index)
{
    if (!index)
        return E_POINTER;
    *index = -1;
    if (!m_catalog)
        return S_FALSE;
    return GuardedCall([&] {
        BString text(name.c_str());
        return m_catalog->FindField(text, index);
    });
}

// The catalog's position of a field; -1 without a catalog or such a field.
LONG MosaicFunction::CatalogField(const wchar_t* name)
{
    LONG index = -1;
    return SUCCEEDED(FieldIndex(name, &index)) ? index : -1;
}

HRESULT MosaicFunction::get_RasterFieldIndex(LONG* index) { return FieldIndex(m_rasterFieldName, index); }

HRESULT MosaicFunction::get_MinCellsizeFieldIndex(LONG* index) { return FieldIndex(m_minCellsizeFieldName, index); }

HRESULT MosaicFunction::get_MaxCellsizeFieldIndex(LONG* index) { return FieldIndex(m_maxCellsizeFieldName, index); }

HRESULT MosaicFunction::get_CellsizeFieldIndex(LONG* index) { return FieldIndex(m_cellsizeFieldName, index); }

HRESULT MosaicFunction::IsVisible(double x, double y, VARIANT_BOOL* visible)
{
    const bool shown = m_maximumVisibleCellsizeX >= 0.0 && m_maximumVisibleCellsizeY >= 0.0 &&
                       x > m_maximumVisibleCellsizeX && y > m_maximumVisibleCellsizeY;
    if (visible)
        *visible = shown ? VARIANT_TRUE : VARIANT_FALSE;
    return shown ? S_OK : S_FALSE;
}

HRESULT MosaicFunction::get_ClipToFootprint(VARIANT_BOOL* clip) { return GetOut(m_clipToFootprint, clip); }

HRESULT MosaicFunction::put_ClipToFootprint(VARIANT_BOOL clip) { return PutPlain(m_clipToFootprint, clip); }

HRESULT MosaicFunction::get_ApplyColorCorrection(VARIANT_BOOL* apply) { return GetOut(m_applyColorCorrection, apply); }

HRESULT MosaicFunction::put_ApplyColorCorrection(VARIANT_BOOL apply)
{
    if (apply != m_applyColorCorrection) {
        m_applyColorCorrection = apply;
        EmptyItemCache();
    }
    return S_OK;
}

HRESULT MosaicFunction::get_ClipToBoundary(VARIANT_BOOL* clip) { return GetOut(m_clipToBoundary, clip); }

HRESULT MosaicFunction::put_ClipToBoundary(VARIANT_BOOL clip)
{
    // The clip of the reads so far was made with the setting this one replaces.
    ForgetReadCaches();
    return PutPlain(m_clipToBoundary, clip);
}

HRESULT MosaicFunction::get_BackgroundRaster(IRaster** raster) { return GetHeld(m_backgroundRaster, raster); }

HRESULT MosaicFunction::putref_BackgroundRaster(IRaster* raster) { return PutHeld(m_backgroundRaster, raster); }

HRESULT MosaicFunction::get_BlendingWidth(LONG* width)
{
    if (!width)
        return E_POINTER;
    const double truncated = std::trunc(m_blendingWidth2);
    *width = std::isfinite(truncated) ? static_cast<LONG>(std::clamp(truncated, -2147483648.0, 2147483647.0)) : 0;
    return S_OK;
}

HRESULT MosaicFunction::put_BlendingWidth(LONG width) { return PutPlain(m_blendingWidth2, width); }

HRESULT MosaicFunction::get_FootprintMayContainNoData(VARIANT_BOOL* may) { return GetOut(m_footprintMayContainNoData, may); }

HRESULT MosaicFunction::put_FootprintMayContainNoData(VARIANT_BOOL may) { return PutPlain(m_footprintMayContainNoData, may); }

HRESULT MosaicFunction::get_BlendingWidth2(double* width) { return GetOut(m_blendingWidth2, width); }

HRESULT MosaicFunction::put_BlendingWidth2(double width) { return PutPlain(m_blendingWidth2, width); }

HRESULT MosaicFunction::get_BlendingWidthUnits(toviBlendWidthUnits* units)
{
    if (!units)
        return E_POINTER;
    *units = static_cast<toviBlendWidthUnits>(m_blendingWidthUnits);
    return S_OK;
}

HRESULT MosaicFunction::put_BlendingWidthUnits(toviBlendWidthUnits units) { return PutPlain(m_blendingWidthUnits, units); }

// ---- IMosaicFunctionImpl -------------------------------------------------------------------------

HRESULT MosaicFunction::get_Boundary(IUnknown** boundary) { return GetHeld(m_boundary, boundary); }

HRESULT MosaicFunction::get_GeographicTransformations(IGeoTransformationOperationSet** transformations)
{
    return GetHeld(m_geographicTransformations, transformations);
}

HRESULT MosaicFunction::putref_GeographicTransformations(IGeoTransformationOperationSet* transformations)
{
    return PutHeld(m_geographicTransformations, transformations);
}

HRESULT MosaicFunction::get_ShowProgress(VARIANT_BOOL* show) { return GetOut(m_showProgress, show); }

HRESULT MosaicFunction::put_ShowProgress(VARIANT_BOOL show) { return PutPlain(m_showProgress, show); }

ComPtr<IGeoTransformationHelper> MosaicFunction::MakeTransformationHelper()
{
    auto helper = MakeObject<IGeoTransformationHelper>(CLSID_GeoTransformationHelper);
    ThrowIfFailed(helper->Setup(m_geographicTransformations.Get(), m_geographicCoordinateSystem.Get()));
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

HRESULT MosaicFunction::get_ItemFunction(IRasterFunction** function) { return GetHeld(m_itemFunction, function); }

HRESULT MosaicFunction::putref_ItemFunction(IRasterFunction* function) { return PutHeld(m_itemFunction, function); }

HRESULT MosaicFunction::get_ItemFunctionArguments(IRasterFunctionArguments** arguments)
{
    return GetHeld(m_itemFunctionArguments, arguments);
}

HRESULT MosaicFunction::putref_ItemFunctionArguments(IRasterFunctionArguments* arguments)
{
    return PutHeld(m_itemFunctionArguments, arguments);
}

// ---- Catalog events ------------------------------------------------------------------------------

HRESULT MosaicFunction::OnCreate(IObject*) { return S_OK; }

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

HRESULT MosaicFunction::OnCursorEnd() { return m_items.EmptyCache(); }

HRESULT MosaicFunction::OnCursorFlush() { return S_OK; }

HRESULT MosaicFunction::OnCursorInsert(IRowBuffer*, ITable*, LONG) { return S_OK; }

HRESULT MosaicFunction::OnCursorDelete(IEnvelope*, ITable*, LONG) { return S_OK; }

HRESULT MosaicFunction::OnCursorUpdate(IRowBuffer*, ITable*, LONG) { return S_OK; }

// ---- Stream form ---------------------------------------------------------------------------------
// Version, output description, definition expression, raster, minimum and maximum cell-size and
// level field names, levels, maximum visible cell size x and y, draw footprint, footprint symbol,
// method (int32), order-by field and base value, lock field and ids, viewpoint, ascending,
// operator type (int32), where clause, cell-size field name, clip to footprint, definition
// geometry, definition FIDs; from version 7 on clip to boundary, from 8 align to item grid, from
// 9 footprint may contain NoData. Older streams: a discarded point after clip to footprint in
// versions 3 and 4, a discarded int16 at the end of version 10.

HRESULT MosaicFunction::SaveOwn(IStream* stream, BOOL clearDirty)
{
    const short version = AfStreamGetSaveVersion(AfStreamGetDocumentVersion(stream),
                                                 static_cast<LONG>(std::size(c_supportedVersions)), c_supportedVersions);
    return GuardedCall([&] {
        auto object = [&](IUnknown* held) { ThrowIfFailed(SaveObject(held, stream, clearDirty)); };
        auto text = [&](const String& held) { ThrowIfFailed(held.Write(stream)); };
        auto value = [&](const auto& held) { ThrowIfFailed(AfStreamWriteValue(stream, held)); };
        object(m_rasterInfo.Get());
        text(m_definitionExpression);
        text(m_rasterFieldName);
        text(m_minCellsizeFieldName);
        text(m_maxCellsizeFieldName);
        text(m_lodFieldName);
        object(m_lodInfos.Get());
        value(m_maximumVisibleCellsizeX);
        value(m_maximumVisibleCellsizeY);
        value(m_drawFootprint);
        object(m_footprintSymbol.Get());
        value(m_mosaicMethod);
        text(m_orderByFieldName);
        ThrowIfFailed(AfStreamWriteVariant(stream, &m_orderByBaseValue, FALSE));
        text(m_lockRasterFieldName);
        text(m_lockRasterID);
        object(m_viewpoint.Get());
        value(m_ascending);
        value(m_mosaicOperatorType);
        text(m_whereClause);
        text(m_cellsizeFieldName);
        value(m_clipToFootprint);
        object(m_definitionGeometry.Get());
        object(m_definitionFIDs.Get());
        if (version > 6) {
            value(m_clipToBoundary);
            value(m_alignToItemGrid);
            value(m_footprintMayContainNoData);
        }
        return S_OK;
    });
}

HRESULT MosaicFunction::LoadOwn(IStream* stream, short version)
{
    return GuardedCall([&] {
        auto text = [&](String& held) { ThrowIfFailed(held.Read(stream)); };
        auto value = [&](auto& held) { ThrowIfFailed(AfStreamReadValue(stream, &held)); };
        ThrowIfFailed(LoadHeld(stream, m_rasterInfo));
        text(m_definitionExpression);
        text(m_rasterFieldName);
        text(m_minCellsizeFieldName);
        text(m_maxCellsizeFieldName);
        text(m_lodFieldName);
        ThrowIfFailed(LoadHeld(stream, m_lodInfos));
        value(m_maximumVisibleCellsizeX);
        value(m_maximumVisibleCellsizeY);
        value(m_drawFootprint);
        ThrowIfFailed(LoadHeld(stream, m_footprintSymbol));
        LONG method = 0;
        value(method);
        // Stored as read: the seamline method is checked against the catalog when one is bound,
        // not refused for want of one here.
        m_mosaicMethod = method;
        text(m_orderByFieldName);
        Variant baseValue;
        ThrowIfFailed(AfStreamReadVariant(stream, &baseValue));
        m_orderByBaseValue = baseValue;
        text(m_lockRasterFieldName);
        text(m_lockRasterID);
        ThrowIfFailed(LoadHeld(stream, m_viewpoint));
        value(m_ascending);
        LONG type = MT_FIRST;
        value(type);
        put_MosaicOperatorType(static_cast<rstMosaicOperatorType>(type));
        text(m_whereClause);
        text(m_cellsizeFieldName);
        if (version >= 2)
            value(m_clipToFootprint);
        if (version == 3 || version == 4) {
            ComPtr<IPnt> discarded;
            ThrowIfFailed(LoadHeld(stream, discarded));
        }
        if (version >= 4)
            ThrowIfFailed(LoadHeld(stream, m_definitionGeometry));
        if (version >= 6)
            ThrowIfFailed(LoadHeld(stream, m_definitionFIDs));
        if (version >= 7)
            value(m_clipToBoundary);
        if (version >= 8)
            value(m_alignToItemGrid);
        if (version >= 9)
            value(m_footprintMayContainNoData);
        if (version >= 10) {
            short discarded = 0;
            value(discarded);
        }
        return S_OK;
    });
}
