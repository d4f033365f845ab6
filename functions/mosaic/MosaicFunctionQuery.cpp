// The item query of the mosaic function: the where clause for a cell size, the object-id limits,
// the search and the item order of the mosaic method.
#include "functions/mosaic/MosaicFunction.h"

#include "functions/mosaic/ItemTemplates.h"

#include "platform/framework/BString.h"
#include "platform/geometry/TerrainScale.h"
#include "platform/raster/FunctionArgumentUtil.h"

#include <cmath>
#include <charconv>
#include <cwctype>
#include <set>

namespace {

// Cell-size weight of an item finer than the request, per resampling hint.
constexpr double s_factor[] = {-0.5, -1.0, -0.01, -0.99, -0.01};

// A number as a where clause holds it: up to 15 significant digits, a point as separator whatever
// locale the host has set. A value that is not finite is no SQL literal; NULL compares with
// nothing, as such a value would.
std::wstring SqlNumber(double value)
{
    if (!std::isfinite(value))
        return L"NULL";
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    return std::wstring(text, written.ptr);
}

// Whether a lock list holds item ids alone (integers separated by commas, blanks around them),
// so that it may stand in a where clause as it is.
bool IsIdList(const std::wstring& ids)
{
    bool digits = false;
    for (wchar_t c : ids) {
        if (c >= L'0' && c <= L'9')
            digits = true;
        else if (c == L',' && digits)
            digits = false;
        else if (c != L' ' && c != L'\t')
            return false;
    }
    return digits;
}

bool IsEmptyEnvelope(IEnvelope* envelope)
{
    VARIANT_BOOL empty = VARIANT_TRUE;
    return !envelope || FAILED(envelope->get_IsEmpty(&empty)) || empty;
}

std::wstring Both(const std::wstring& first, const std::wstring& second)
{
    return L"( " + first + L" ) AND ( " + second + L" )";
}

// A set that intersects in its own order: the set itself, or a platform copy of a caller's set
// that does not intersect.
ComPtr<IFIDSetOperator> Intersecting(IFIDSet* ids)
{
    if (ComPtr<IFIDSetOperator> own = QueryTo<IFIDSetOperator>(ids))
        return own;
    auto copy = CreateObject<IFIDSet>(CLSID_FIDSet);
    ThrowIfFailed(ids->Reset());
    LONG id = -1;
    while (ids->Next(&id) == S_OK)
        ThrowIfFailed(copy->Add(id));
    return QueryTo<IFIDSetOperator>(copy.Get());
}

// Whether a catalog has a field of the name: "*" and empty names are none.
bool HasField(ITable* catalog, const std::wstring& name)
{
    LONG index = -1;
    return !name.empty() && _wcsicmp(name.c_str(), L"*") != 0 &&
           SUCCEEDED(catalog->FindField(BString(name.c_str()), &index)) && index >= 0;
}

std::wstring TextOf(BSTR text) { return text ? std::wstring(text) : std::wstring(); }

}  // namespace

String MosaicFunction::ConstructQueryExpression(double cellsize)
{
    std::wstring base;
    if (!m_settings.definitionExpression.IsEmpty() && !m_settings.whereClause.IsEmpty())
        base = Both(m_settings.definitionExpression.str(), m_settings.whereClause.str());
    else
        base = m_settings.definitionExpression.IsEmpty() ? m_settings.whereClause.str()
                                                         : m_settings.definitionExpression.str();

    if (m_settings.mosaicMethod == toviMosaicLockRaster) {
        const std::wstring& ids = m_settings.lockRasterID.str();
        // A list that is not made of item ids would be read as SQL: no item matches it.
        if (ids.empty())
            return base;
        std::wstring lock = m_settings.lockRasterFieldName.str();
        if (!IsIdList(ids))
            lock = L"0 = 1";
        else if (ids.find(L',', 1) != std::wstring::npos)
            lock += L" IN ( " + ids + L" )";
        else
            lock += L" = " + ids;
        return base.empty() ? lock : Both(lock, base);
    }
    if (cellsize < 0.0)
        return base;
    std::wstring range;
    if (!m_settings.minCellsizeFieldName.IsEmpty() && !m_settings.maxCellsizeFieldName.IsEmpty()) {
        const double capped =
            m_settings.lockedCellsize >= 0.0 ? std::fmin(cellsize, m_settings.lockedCellsize) : cellsize;
        range = m_settings.minCellsizeFieldName.str() + L" <= " + SqlNumber(cellsize) + L" AND " +
                m_settings.maxCellsizeFieldName.str() + L" > " + SqlNumber(capped);
    } else if (!m_settings.lodFieldName.IsEmpty() && m_settings.lodInfos) {
        // Levels that serve no cell size (none held) select by no level, as if there were none:
        // a level guessed for them would pick items of a level no one named.
        double snapped = 0.0, level = 0.0;
        if (m_settings.lodInfos->Snap(cellsize, static_cast<toviRasterResamplingHint>(1), &snapped, &level) == S_OK)
            range = m_settings.lodFieldName.str() + L" = " + SqlNumber(level);
    }
    if (range.empty())
        return base;
    return base.empty() ? range : L"( " + base + L" ) AND " + range;
}

HRESULT MosaicFunction::ConstructQueryExpression(IPoint* cellsize, BSTR* expression)
{
    if (!expression)
        return E_POINTER;
    *expression = nullptr;
    return GuardedCall([&] {
        double x = -1.0, y = -1.0;
        ProjectCellsize(cellsize, x, y);
        const String clause = ConstructQueryExpression((x + y) * 0.5);
        *expression = SysAllocString(clause.c_str());
        return *expression ? S_OK : E_OUTOFMEMORY;
    });
}

// The filter's ids limited to the definition's and the function's ids.
HRESULT MosaicFunction::ApplyFIDs(IQueryFilter* filter)
{
    ComPtr<IQueryFilterFIDSet> limited = QueryTo<IQueryFilterFIDSet>(filter);
    if (!limited)
        return S_FALSE;
    return GuardedCall([&] {
        ComPtr<IFIDSet> ids;
        ThrowIfFailed(limited->get_FIDSet(ids.Put()));
        for (IFIDSet* limit : {m_settings.definitionFIDs.Get(), m_settings.fids.Get()}) {
            if (!limit)
                continue;
            if (!ids) {
                ids = ComPtr<IFIDSet>(limit);
                continue;
            }
            ComPtr<IFIDSet> both;
            ThrowIfFailed(Intersecting(ids.Get())->Intersect(limit, both.Put()));
            ids = both;
        }
        return limited->putref_FIDSet(ids.Get());
    });
}

HRESULT MosaicFunction::Search(IQueryFilter* filter, double x, double y, toviRasterResamplingHint hint,
                               ICursor** cursor)
{
    if (!cursor)
        return E_POINTER;
    *cursor = nullptr;
    if (!filter)
        return E_INVALIDARG;
    // Unbound, there is no catalog to search: going on would use the missing table.
    if (!m_catalog)
        return E_PENDING;
    return GuardedCall([&]() -> HRESULT {
        ComPtr<IClone> source = QueryTo<IClone>(filter), copy;
        if (!source || FAILED(source->Clone(copy.Put())) || !copy)
            return E_INVALIDARG;
        ComPtr<IQueryFilter> query = QueryTo<IQueryFilter>(copy.Get());
        if (!query)
            return E_INVALIDARG;
        // Searching on without the limits would hand out items the caller excluded.
        ThrowIfFailed(ApplyFIDs(query.Get()));
        UpdateQueryFilter(query.Get(), QueryTo<IRasterFunctionTemplate>(m_settings.itemFunction.Get()).Get());
        const double cellsize = SearchCellsize(x, y, hint);
        const String clause = ConstructQueryExpression(cellsize);
        BString where;
        ThrowIfFailed(query->get_WhereClause(&where));
        const std::wstring w = where.Length() ? static_cast<BSTR>(where) : L"";
        if (!clause.IsEmpty())
            ThrowIfFailed(query->put_WhereClause(BString((w.empty() ? clause.str() : Both(w, clause.str())).c_str())));
        const String fields = GetSortFieldName();
        if (fields.IsEmpty()) {
            const HRESULT hr = m_catalog->Search(query.Get(), VARIANT_TRUE, cursor);
            return FAILED(hr) ? hr : S_OK;
        }
        if (!m_tableSort)
            m_tableSort = CreateObject<ITableSort>(CLSID_TableSort);
        if (!m_sort)
            m_sort = new MosaicSort();
        ThrowIfFailed(m_tableSort->putref_Table(m_catalog.Get()));
        ThrowIfFailed(m_tableSort->putref_QueryFilter(query.Get()));
        ThrowIfFailed(m_tableSort->put_Fields(BString(fields.c_str())));
        ThrowIfFailed(m_tableSort->putref_Compare(GetSortCB(cellsize, hint)));
        const HRESULT hr = m_tableSort->Sort(nullptr);
        if (FAILED(hr))
            return hr;
        return m_tableSort->get_Rows(cursor);
    });
}

double MosaicFunction::SearchCellsize(double x, double y, LONG hint) const
{
    // The mosaic's own cell size is in output units; the search compares catalog units.
    if (hint == 4) {
        x = m_output.cellsizeX;
        y = m_output.cellsizeY;
        ProjectCellSize(x, y, m_output.spatialReference.Get(), m_schema.catalogSpatialReference.Get(),
                        m_output.extent.Get());
    }
    return (x + y) * 0.5;
}

HRESULT MosaicFunction::Search(IQueryFilter* filter, IPoint* cellsize, ICursor** cursor)
{
    if (!cursor)
        return E_POINTER;
    if (!filter)
        return E_INVALIDARG;
    return GuardedCall([&] {
        double x = -1.0, y = -1.0;
        ProjectCellsize(cellsize, x, y);
        ComPtr<ISpatialFilter> spatial = QueryTo<ISpatialFilter>(filter);
        ComPtr<IGeometry> geometry;
        if (spatial)
            spatial->get_Geometry(geometry.Put());
        if (geometry)
            ThrowIfFailed(geometry->QueryEnvelope(m_queryEnvelope.Get()));
        else
            m_queryEnvelope->SetEmpty();
        return Search(filter, x, y, static_cast<toviRasterResamplingHint>(0), cursor);
    });
}

HRESULT MosaicFunction::UpdateQueryFilter(IQueryFilter* filter, IRasterFunctionTemplate* itemTemplate)
{
    ComPtr<IRasterFunctionTemplate4> rasterTemplate = QueryTo<IRasterFunctionTemplate4>(itemTemplate);
    if (!filter || !rasterTemplate || !m_catalog)
        return S_FALSE;
    auto addField = [&](const std::wstring& name) {
        if (HasField(m_catalog.Get(), name))
            ThrowIfFailed(filter->AddField(BString(name.c_str())));
    };
    BString groupField, tagField;
    rasterTemplate->get_GroupFieldName(&groupField);
    rasterTemplate->get_TagFieldName(&tagField);
    const std::wstring tag = TextOf(tagField);
    if (!TextOf(groupField).empty()) {
        addField(TextOf(groupField));
        addField(tag);
    }
    // Names of the template's dataset variables, unless it takes a whole group ("Raster[]").
    std::set<std::wstring, bool (*)(const std::wstring&, const std::wstring&)> names(
        [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
    bool wholeGroup = false;
    auto addFieldOf = [&](const std::wstring& text) {
        if (text.size() < 7 || _wcsnicmp(text.c_str(), L"@Field.", 7) != 0)
            return false;
        const std::wstring field = text.substr(7);
        if (_wcsicmp(field.c_str(), m_schema.oidFieldName.c_str()) != 0 &&
            _wcsicmp(field.c_str(), m_settings.rasterFieldName.c_str()) != 0)
            addField(field);
        return true;
    };
    for (const auto& variable : TemplateVariables(rasterTemplate.Get())) {
        BString nameText;
        variable->get_Name(&nameText);
        const std::wstring name = TextOf(nameText);
        bool named = false;
        if (!wholeGroup) {
            VARIANT_BOOL isDataset = VARIANT_FALSE;
            if (_wcsicmp(name.c_str(), L"Raster[]") == 0) {
                wholeGroup = true;
            } else if (SUCCEEDED(variable->get_IsDataset(&isDataset)) && isDataset) {
                names.insert(name);
                named = true;
            }
        }
        if (_wcsicmp(name.c_str(), L"@Field.Raster") != 0 && addFieldOf(name))
            continue;
        for (const std::wstring& alias : AliasesOf(variable.Get())) {
            if (named)
                names.insert(alias);
            addFieldOf(alias);
        }
    }
    if (wholeGroup || names.empty() || names.size() >= 100 || !HasField(m_catalog.Get(), tag))
        return S_OK;
    // Item names are the catalog's values: quoted as literals, never read as SQL.
    std::wstring list;
    for (const std::wstring& name : names) {
        std::wstring lower = name;
        for (wchar_t& c : lower)
            c = static_cast<wchar_t>(std::towlower(c));
        list += (list.empty() ? L"" : L",") + QuotedSqlText(lower);
    }
    const std::wstring restriction = L"LOWER(" + tag + L") IN ( " + list + L" )";
    BString where;
    ThrowIfFailed(filter->get_WhereClause(&where));
    const std::wstring clause = TextOf(where).empty() ? restriction : Both(TextOf(where), restriction);
    return filter->put_WhereClause(BString(clause.c_str()));
}

String MosaicFunction::GetSortFieldName()
{
    const std::wstring prefix = m_schema.zOrderFieldIndex >= 0 ? L"ZOrder," : L"";
    switch (m_settings.mosaicMethod) {
    case toviMosaicNone: return String();
    case toviMosaicLockRaster: return m_settings.lockRasterFieldName;
    case toviMosaicSeamline: return prefix + (m_schema.sLevelPSFieldIndex != -1 ? L"SLevelPS," : L"") + L"SOrder";
    default: break;
    }
    if (IsEmptyEnvelope(m_queryEnvelope.Get()))
        return String();
    std::wstring list = prefix + m_settings.cellsizeFieldName.str();
    if (!list.empty() && list.back() == L',')
        list.pop_back();
    std::wstring own;
    switch (m_settings.mosaicMethod) {
    case toviMosaicCenter:
    case toviMosaicNorthWest: own = m_schema.centerXFieldIndex > 0 ? L"CenterX,CenterY" : L""; break;
    case toviMosaicNadir:
    case toviMosaicViewpoint:
        own = m_schema.nadirXFieldIndex > 0    ? L"NadirX,NadirY"
              : m_schema.centerXFieldIndex > 0 ? L"CenterX,CenterY"
                                               : L"";
        break;
    case toviMosaicAttribute: own = m_settings.orderByFieldName.str(); break;
    default: break;
    }
    if (own.empty())
        return list;
    return list.empty() ? own : list + L"," + own;
}

ITableSortCallBack* MosaicFunction::GetSortCB(double cellsize, toviRasterResamplingHint hint)
{
    if (m_settings.mosaicMethod == toviMosaicNone || !m_sort)
        return nullptr;
    int ascending = m_settings.mosaicMethod == toviMosaicSeamline ? 1 : (m_settings.ascending ? 1 : 0);
    if (m_itemSettings.effectiveOperatorType == MT_BLEND)
        ascending = !ascending;
    if (m_settings.mosaicMethod == toviMosaicLockRaster) {
        const LONG lockField = CatalogField(m_settings.lockRasterFieldName);
        if (lockField < 0)
            return nullptr;
        m_sort->Init(ascending, -1, -1, 0.0, 0.0, 0.0, -1, -1, 0.0, 0.0, -1, 0.0, lockField,
                     m_settings.lockRasterID.c_str(), -1);
        return m_sort;
    }
    const LONG cellsizeField = CatalogField(m_settings.cellsizeFieldName);
    // A hint the table has no entry for is weighed as hint 0 rather than read past the table.
    const double factor = hint >= 0 && hint < static_cast<LONG>(std::size(s_factor)) ? s_factor[hint] : s_factor[0];
    switch (m_settings.mosaicMethod) {
    case toviMosaicSeamline: {
        const LONG sOrder = CatalogField(L"SOrder");
        if (sOrder < 0)
            return nullptr;
        m_sort->Init(ascending, m_schema.zOrderFieldIndex, cellsizeField, cellsize, m_settings.cellSizeTolerance,
                     factor, -1, -1, 0.0, 0.0, m_schema.sLevelPSFieldIndex, cellsize, -1, nullptr, sOrder);
        return m_sort;
    }
    case toviMosaicAttribute: {
        const LONG orderBy = CatalogField(m_settings.orderByFieldName);
        if (orderBy < 0)
            return nullptr;
        ComPtr<IFields> fields;
        ComPtr<IField> field;
        if (SUCCEEDED(m_catalog->get_Fields(fields.Put())))
            fields->get_Field(orderBy, field.Put());
        m_sort->Init(ascending, m_schema.zOrderFieldIndex, cellsizeField, cellsize, m_settings.cellSizeTolerance,
                     factor, -1, -1, 0.0, 0.0, orderBy, ConvertFieldValue(field.Get(), m_settings.orderByBaseValue), -1,
                     nullptr, -1);
        return m_sort;
    }
    case toviMosaicCenter:
    case toviMosaicNadir:
    case toviMosaicViewpoint:
    case toviMosaicNorthWest: return SetUpDistanceSort(ascending, cellsizeField, cellsize, factor);
    default: return nullptr;
    }
}

// The spatial methods: the item point nearest a reference point goes first.
ITableSortCallBack* MosaicFunction::SetUpDistanceSort(int ascending, LONG cellsizeField, double cellsize,
                                                      double factor)
{
    LONG xField = m_schema.centerXFieldIndex, yField = m_schema.centerYFieldIndex;
    if ((m_settings.mosaicMethod == toviMosaicNadir || m_settings.mosaicMethod == toviMosaicViewpoint) &&
        m_schema.nadirXFieldIndex >= 0) {
        xField = m_schema.nadirXFieldIndex;
        yField = m_schema.nadirYFieldIndex;
    }
    ComPtr<IPoint> reference;
    if (m_settings.mosaicMethod == toviMosaicViewpoint) {
        reference = m_settings.viewpoint;
    } else if (m_settings.mosaicMethod == toviMosaicNorthWest) {
        if (m_output.extent)
            m_output.extent->get_UpperLeft(reference.Put());
    } else if (ComPtr<IArea> area = QueryTo<IArea>(m_queryEnvelope.Get())) {
        area->get_Centroid(reference.Put());
    }
    if (!reference)
        return nullptr;
    double x = 0.0, y = 0.0;
    if (xField >= 0 && yField >= 0) {
        // Projected as a copy: projecting the point itself would move the caller's viewpoint
        // (or the query's centroid) into the catalog's coordinates for good.
        ComPtr<IClone> copy;
        ComPtr<IPoint> projected = reference;
        if (ComPtr<IClone> source = QueryTo<IClone>(reference.Get()); source && SUCCEEDED(source->Clone(copy.Put())))
            projected = QueryTo<IPoint>(copy.Get());
        if (m_schema.catalogSpatialReference)
            projected->Project(m_schema.catalogSpatialReference.Get());
        projected->QueryCoords(&x, &y);
    }
    m_sort->Init(ascending, m_schema.zOrderFieldIndex, cellsizeField, cellsize, m_settings.cellSizeTolerance, factor,
                 xField, yField, x, y, -1, 0.0, -1, nullptr, -1);
    return m_sort;
}

// The attribute method's base value as a number: numbers as they are, texts of a date field as
// dates (OLE date numbers), other texts read as numbers. The platform's text-to-date conversion
// reads the date and time forms its time helpers read, so a date text it refuses is read as a
// number.
double MosaicFunction::ConvertFieldValue(IField* field, const Variant& value)
{
    if (value.IsNumeric()) {
        Variant number;
        ThrowIfFailed(VariantChangeType(&number, &value, 0, VT_R8));
        return number.dblVal;
    }
    if (value.vt != VT_BSTR)
        return 0.0;
    toviFieldType type = toviFieldTypeString;
    if (field)
        field->get_Type(&type);
    // The date conversion is the one reading of text as a time our platform has (it has no time
    // objects to try other formats with); text it refuses is read as a number, the last resort.
    if (type == toviFieldTypeDate) {
        Variant date;
        if (SUCCEEDED(VariantChangeType(&date, &value, 0, VT_DATE)))
            return date.date;
    }
    return String(value.bstrVal).AsDouble();
}
