/*
 * Binds a raster to the raster core's focal statistics filter, and reads that function's arguments
 * from JSON. BindOwn opens the input, copies the arguments into the members, and has CreateFilter
 * configure and attach a filter from them; only then does it adjust the output description.
 * FromJSON lets the base class read the ordinary rows first, then fills in type, window and flag
 * itself, because these come under several names or forms.
 */
#include "functions/enhance/StatisticsFunction.h"

#include "interfaces/json.h"
#include "platform/framework/BString.h"
#include "platform/raster/KeyProperties.h"
#include "runtime/QueryOptional.h"

namespace {

constexpr const wchar_t* c_KernelColumns = L"KernelColumns";
constexpr const wchar_t* c_KernelRows = L"KernelRows";

// The order is part of the contract: FromJSON takes index + 1 as the statistic's value, so
// reordering or inserting a name changes what existing JSON means.
constexpr const wchar_t* c_statisticNames[] = {L"Min", L"Max", L"Mean", L"StandardDeviation"};

// True only for S_OK with the member found; S_FALSE counts as absent, so callers can chain
// alternative names with ||. When it returns false, *value is not to be used.
bool ReadLong(IJSONObject* json, LPCWSTR name, LONG* value)
{
    VARIANT_BOOL found = VARIANT_FALSE;
    return json->GetLong(name, value, &found) == S_OK && found;
}

}  // namespace

// ---- StatisticsFunction ---------------------------------------------------------------------------

StatisticsFunction::StatisticsFunction(IUnknown* outer) : PixelFilterFunction(outer, toviGravonVersion4, TextsOfRow{})
{
    m_invalidKeyProperties.assign(1, String(RasterDB::c_name_DataType));
}

HRESULT StatisticsFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IStatisticsFunctionArguments>(arguments, [&](IStatisticsFunctionArguments* typed) {
        ComPtr<IUnknown> raster;
        typed->get_Raster(raster.Put());
        HRESULT hr = BindFilteredInput(raster.Get());
        if (FAILED(hr))
            return hr;
        // Type, Columns and Rows must all be in the members before CreateFilter, which takes no
        // parameters.
        typed->get_Type(&m_type);
        typed->get_Columns(&m_columns);
        typed->get_Rows(&m_rows);
        auto second = QueryTo<IStatisticsFunctionArguments2>(typed);
        if (!second) {
            DebugQueryInterfaceFailed(IID_IStatisticsFunctionArguments2, E_POINTER);
            return E_POINTER;
        }
        second->get_FillNoDataOnly(&m_fillNoDataOnly);
        if (FAILED(hr = CreateFilter()))
            return hr;
        // Deviations measure spread rather than lie on the input's value scale, so the input's
        // statistics would misdescribe them. Done after CreateFilter, so a refused filter returns
        // before this step.
        if (m_type == toviFocalStandardDeviation)
            RemoveStatistics();
        return S_OK;
    });
}

HRESULT StatisticsFunction::CreateFilter()
{
    ComPtr<IFocalStatisticsFilter2> filter;
    HRESULT hr = MakeFilter(CLSID_FocalStatisticsFilter, &filter);
    if (SUCCEEDED(hr))
        hr = filter->SetKernelSize(m_columns, m_rows);
    if (SUCCEEDED(hr))
        hr = filter->put_StatisticType(m_type);
    // Any nonzero flag becomes VARIANT_TRUE, which is -1: a stored 1 is not passed on as 1.
    if (SUCCEEDED(hr))
        hr = filter->put_FillNoDataOnly(m_fillNoDataOnly ? VARIANT_TRUE : VARIANT_FALSE);
    // A filter that refuses its window or statistic would compute one the caller never gave: its
    // refusal fails the Bind. One without IPixelFilter leaves the raster unfiltered.
    return FAILED(hr) ? hr : AttachFilter(QueryOptional<IPixelFilter>(filter.Get()).Get());
}

// ---- StatisticsFunctionArguments ------------------------------------------------------------------

HRESULT StatisticsFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    // The base skips the rows marked .readFromJSON = false, which are read below. Even a success
    // code other than S_OK ends the reading here.
    const HRESULT hr = StatisticsFunctionArgumentsBase::FromJSON(json, mapper);
    if (hr != S_OK)
        return hr;
    return GuardedCall([&] {
        LONG number = 0;
        BString text;
        VARIANT_BOOL found = VARIANT_FALSE;
        // A number wins over a name and is stored without a range check; a statistic outside 1 ..
        // 4 is refused later, when the filter is created in Bind.
        if (ReadLong(json, c_type.name, &number)) {
            put_Type(static_cast<toviFocalStatisticType>(number));
        } else if (json->GetString(c_type.name, &text, &found) == S_OK && found && static_cast<BSTR>(text)) {
            // "mean" matches index 2 and stores 3. A name that matches nothing leaves Type
            // untouched and is not reported as an error.
            for (LONG i = 0; i < 4; ++i)
                if (_wcsicmp(text, c_statisticNames[i]) == 0) {
                    put_Type(static_cast<toviFocalStatisticType>(i + 1));
                    break;
                }
        }
        // The Kernel name is consulted only when the plain one gives no number, so Columns 5 with
        // KernelColumns 7 yields 5. With neither, the setter is not called and the getter goes on
        // reporting the default as not given.
        if (ReadLong(json, c_columns.name, &number) || ReadLong(json, c_KernelColumns, &number))
            put_Columns(number);
        if (ReadLong(json, c_rows.name, &number) || ReadLong(json, c_KernelRows, &number))
            put_Rows(number);
        // The flag has a single name and form, so the table's own reader handles it, given a span
        // of just that row; its result becomes the result of FromJSON.
        return ReadMembersFromJSON(json, mapper, std::span(&c_fillNoData, 1));
    });
}
