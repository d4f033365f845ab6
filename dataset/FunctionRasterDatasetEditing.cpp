// Editing the definition of a function raster dataset. Its pixels are computed, so edits of
// pixels, bands, colormaps, attribute tables and resolutions are refused; what changes is the
// definition (function, arguments, properties, the stored raster info), which is bound again and
// written back where it is kept: the dataset file of a permanent dataset, or the row of the
// parent table whose raster field holds a temporary one.
#include "dataset/FunctionRasterBand.h"
#include "dataset/FunctionRasterDataset.h"

#include "interfaces/gdb.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/Variant.h"
#include "platform/raster/NumericArrayVariant.h"
#include "platform/win/winbase.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <chrono>

namespace {

// The parent-table field stamped with the time of each write-back, when the table has one.
constexpr const wchar_t* c_itemTimeStampField = L"ItemTS";

// The OLE automation date of 1970-01-01 00:00 UTC.
constexpr double c_unixEpochAsOleDate = 25569.0;
constexpr double c_secondsPerDay = 86400.0;

HRESULT StampAndStore(ITable* table, ICursor* cursor, IRow* row, BSTR column, IDatasetName* nameObject)
{
    LONG stampField = -1;
    table->FindField(BString(c_itemTimeStampField), &stampField);
    if (stampField >= 0) {
        Variant stamp(FunctionRasterDataset::GetNowTS());
        HRESULT hr = row->put_Value(stampField, stamp);
        if (FAILED(hr))
            return hr;
    }
    LONG rasterField = -1;
    table->FindField(column, &rasterField);
    Variant value;
    HRESULT hr = row->get_Value(rasterField, &value);
    if (FAILED(hr))
        return hr;
    ComPtr<IRasterValue> rasterValue;
    ComPtr<IName> name;
    ComPtr<IEnvelope> whole;
    if (FAILED(hr = RequireInterface(value.vt == VT_UNKNOWN ? value.punkVal : nullptr, &rasterValue)) ||
        FAILED(hr = RequireInterface(nameObject, &name)) || FAILED(hr = CreateObject(CLSID_Envelope, &whole)))
        return hr;
    rasterValue->putref_RasterDatasetName(name.Get());
    rasterValue->putref_Extent(whole.Get());
    hr = row->put_Value(rasterField, value);
    return FAILED(hr) ? hr : cursor->UpdateRow(row);
}

// The row of the parent table that holds the dataset, stamped and given the dataset's name. A
// dataset not held by a table row has nothing to update.
HRESULT UpdateParentRow(IDatasetName* nameObject)
{
    auto link = QueryTo<IRasterDatasetNameEx>(nameObject);
    if (!link)
        return S_OK;
    ComPtr<ITable> table;
    LONG rasterId = -1;
    BString column;
    link->get_ParentTable(table.Put());
    link->get_RasterID(&rasterId);
    link->get_RasterColumnName(&column);
    if (!table || rasterId < 0 || column.Length() == 0)
        return S_OK;
    BString oidField;
    ComPtr<IQueryFilter> filter;
    table->get_OIDFieldName(&oidField);
    HRESULT hr = CreateObject(CLSID_QueryFilter, &filter);
    if (FAILED(hr))
        return hr;
    const BSTR oidName = oidField;
    const BSTR columnName = column;
    filter->put_WhereClause(BString(FormatWindows(L"%s = %d", oidName ? oidName : L"", rasterId).c_str()));
    filter->put_SubFields(BString(FormatWindows(L"%s,%s", c_itemTimeStampField, columnName).c_str()));
    ComPtr<ICursor> cursor;
    ComPtr<IRow> row;
    hr = table->Update(filter.Get(), VARIANT_FALSE, cursor.Put());
    if (FAILED(hr))
        return hr;
    if (cursor)
        cursor->NextRow(row.Put());
    return row ? StampAndStore(table.Get(), cursor.Get(), row.Get(), column, nameObject) : S_OK;
}

}  // namespace

double FunctionRasterDataset::GetNowTS()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return c_unixEpochAsOleDate + std::chrono::duration<double>(since).count() / c_secondsPerDay;
}

HRESULT FunctionRasterDataset::AlterDefinition()
{
    return AlterDefinition(true, true);
}

HRESULT FunctionRasterDataset::AlterDefinition(bool reinitialise, bool persist)
{
    if (reinitialise) {
        // The binding forgets which raster product the dataset stands for; the product is the same.
        const String productPath = m_rasterProductPath;
        const String subdatasetName = m_subdatasetName;
        const LONG productFlag = m_rasterProductFlag;
        HRESULT hr = Init(m_function.Get(), m_arguments.Get(), m_properties.Get());
        m_rasterProductPath = productPath;
        m_subdatasetName = subdatasetName;
        m_rasterProductFlag = productFlag;
        if (FAILED(hr))
            return hr;
    }
    if (!persist)
        return S_OK;
    ComPtr<IFunctionRasterDatasetImpl> impl;
    HRESULT hr = RequireInterface(Identity(), &impl);
    if (FAILED(hr))
        return hr;
    hr = impl->OnAlterDefinition();
    if (SUCCEEDED(hr))
        hr = m_temporary == VARIANT_TRUE ? UpdateParentRow(m_nameObject.Get())
                                         : impl->SaveTo(m_path.c_str(), m_workspace.Get());
    m_definitionUnwritten = FAILED(hr);
    return hr;
}

HRESULT FunctionRasterDataset::Refresh()
{
    ComPtr<IFunctionRasterDatasetImpl> impl;
    HRESULT hr = RequireInterface(Identity(), &impl);
    if (SUCCEEDED(hr))
        hr = impl->OnRefresh();
    if (FAILED(hr))
        return hr;
    if (m_function)
        m_function->Update();
    return AlterDefinition();
}

// Every band's NoData goes into one value of the dataset (one number per band, the marker for a
// band without NoData), which the output and the stored raster info take. A failed write-back is
// answered: the edit would otherwise be lost at the next opening without anyone knowing.
HRESULT FunctionRasterDataset::SetNoDataValue(LONG band, const VARIANT& value)
{
    if (!m_outputInfo)
        return E_POINTER;
    if (band < 0 || band >= static_cast<LONG>(m_bands.size()))
        return E_INVALIDARG;
    return GuardedCall([&] {
        std::vector<double> values(m_bands.size(), c_noNoDataMarker);
        for (size_t i = 0; i < m_bands.size(); ++i) {
            Variant given;
            if (static_cast<LONG>(i) == band)
                ThrowIfFailed(VariantCopy(&given, const_cast<VARIANT*>(&value)));
            else
                m_bands[i]->get_NoDataValue(&given);
            if (given.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&given, &given, 0, VT_R8)))
                values[i] = given.dblVal;
        }
        Variant noData;
        if (values.size() == 1)
            noData = Variant(values[0]);
        else
            VariantFromVector(values, VT_R8, &noData);
        ThrowIfFailed(m_outputInfo->put_NoData(noData));
        UpdateFunction();
        ComPtr<IRasterInfo> stored;
        ThrowIfFailed(CreateRasterInfo(stored.Put()));
        ThrowIfFailed(stored->put_NoData(noData));
        return AlterDefinition(false, true);
    });
}

// ---- IRasterDatasetEdit3: refused ---------------------------------------------------------------

HRESULT FunctionRasterDataset::Mosaic(IRaster*, double) { return E_NOTIMPL; }
HRESULT FunctionRasterDataset::MosaicBands(IRaster*, LONG, double) { return E_NOTIMPL; }
HRESULT FunctionRasterDataset::Erase(IEnvelope*) { return E_NOTIMPL; }
HRESULT FunctionRasterDataset::AlterColormap(IRasterColormap*) { return E_NOTIMPL; }
HRESULT FunctionRasterDataset::DeleteColormap() { return E_NOTIMPL; }
HRESULT FunctionRasterDataset::AppendNewBand() { return E_NOTIMPL; }
HRESULT FunctionRasterDataset::get_CanAlterAttributeTable(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT FunctionRasterDataset::AlterAttributeTable(ITable*) { return E_NOTIMPL; }
HRESULT FunctionRasterDataset::DeleteAttributeTable() { return E_NOTIMPL; }
HRESULT FunctionRasterDataset::BuildAttributeTable() { return E_NOTIMPL; }

// ---- IGeoDatasetSchemaEdit, IGeoDatasetSchemaEdit2 ----------------------------------------------

HRESULT FunctionRasterDataset::get_CanAlterSpatialReference(VARIANT_BOOL* canAlter)
{
    return GetOut<VARIANT_BOOL>(VARIANT_TRUE, canAlter);
}

HRESULT FunctionRasterDataset::get_CanAlterGeodataXform(VARIANT_BOOL* canAlter)
{
    ComPtr<IGeoDatasetSchemaEdit> edit;
    const HRESULT hr = RequireInterface(Identity(), &edit);
    return FAILED(hr) ? hr : edit->get_CanAlterSpatialReference(canAlter);
}

// The transformation into map space names the new coordinate system. The stored raster info
// keeps such a transformation, so the edit is bound again at once and survives later bindings
// and the saved definition. Set on the output's transformation alone, the edit would answer S_OK
// and then be lost at the next binding and never saved (and without a transformation it would
// change nothing at all): an edit reported done that is not.
HRESULT FunctionRasterDataset::AlterSpatialReference(ISpatialReference* spatialReference)
{
    if (!m_outputInfo)
        return E_FAIL;
    return GuardedCall([&] {
        ComPtr<IGeodataXform> current;
        m_outputInfo->get_GeodataXform(current.Put());
        if (current)
            current->putref_SpatialReference(spatialReference);
        ComPtr<IRasterInfo> stored;
        ComPtr<IGeodataXform> kept;
        ThrowIfFailed(CreateRasterInfo(stored.Put()));
        stored->get_GeodataXform(kept.Put());
        if (!kept && current && !QueryTo<IIdentityXform>(current.Get()))
            kept = current;
        if (!kept)
            ThrowIfFailed(CreateObject(CLSID_IdentityXform, &kept));
        ThrowIfFailed(kept->putref_SpatialReference(spatialReference));
        ThrowIfFailed(stored->putref_GeodataXform(kept.Get()));
        return AlterDefinition(true, true);
    });
}

HRESULT FunctionRasterDataset::AlterResolution(double, double, double)
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterDataset::ConstructResolutions(ISpatialReference*, LONG, LONG*, IDoubleArray**, IDoubleArray**,
                                                    IDoubleArray**)
{
    return E_NOTIMPL;
}
