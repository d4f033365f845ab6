/*
 * Binds the variables of raster function templates to values from catalog rows.
 * QueryFieldVariablesInfo reads a template once into records, and AddFieldVariables applies those
 * records to each row. The other entry points work directly on arguments or templates: they
 * replace "$" tokens by an item, rename the raster variable, resolve nested templates against a
 * row, or gather the dataset names of a group through a catalog search. Many failures of single
 * elements are skipped, so one unreadable variable does not stop the rest.
 */
#include "functions/mosaic/ItemTemplates.h"

#include "functions/mosaic/MosaicItems.h"

#include "platform/framework/BString.h"
#include "platform/framework/DelimitedList.h"
#include "platform/framework/Variant.h"
#include "platform/win/winbase.h"
#include "runtime/CreateObject.h"

namespace {

constexpr const wchar_t* c_fieldPrefix = L"@Field.";
// Must equal the number of characters in c_fieldPrefix: it limits the comparison and is also where
// ParseFieldVariable cuts the field name off.
constexpr size_t c_fieldPrefixLength = 7;

bool StartsWithIgnoringCase(const std::wstring& text, const wchar_t* prefix, size_t length)
{
    return text.size() >= length && _wcsnicmp(text.c_str(), prefix, length) == 0;
}

std::wstring Text(BSTR text) { return text ? std::wstring(text) : std::wstring(); }

// The variable's text in the field form: its name, else the first of its aliases that is.
std::wstring FieldFormOf(IRasterFunctionVariable* variable, const std::wstring& name)
{
    // The name wins over any alias. An empty result is not in field form, so ParseFieldVariable
    // turns it down and the variable is passed over.
    if (StartsWithIgnoringCase(name, c_fieldPrefix, c_fieldPrefixLength))
        return name;
    for (const std::wstring& alias : AliasesOf(variable))
        if (StartsWithIgnoringCase(alias, c_fieldPrefix, c_fieldPrefixLength))
            return alias;
    return std::wstring();
}

// The name (or, failing that, the first alias) of the first variable that begins with
// "Raster[]"; empty when none does.
std::wstring GroupVariableOf(IRasterFunctionTemplate* rasterTemplate)
{
    // The length of "Raster[]"; text may follow it and still match.
    constexpr size_t length = 8;
    for (const auto& variable : TemplateVariables(rasterTemplate)) {
        BString name;
        variable->get_Name(&name);
        if (StartsWithIgnoringCase(Text(name), L"Raster[]", length))
            return Text(name);
        // The aliases of one variable are tried before the name of the next, so the template's
        // variable order decides.
        for (const std::wstring& alias : AliasesOf(variable.Get()))
            if (StartsWithIgnoringCase(alias, L"Raster[]", length))
                return alias;
    }
    return std::wstring();
}

}  // namespace

std::wstring QuotedSqlText(const std::wstring& text)
{
    std::wstring quoted = L"'";
    // Doubling keeps a quote inside the literal: it's becomes 'it''s'.
    for (wchar_t c : text)
        quoted += c == L'\'' ? std::wstring(L"''") : std::wstring(1, c);
    return quoted + L"'";
}

std::vector<ComPtr<IRasterFunctionVariable>> TemplateVariables(IRasterFunctionTemplate* rasterTemplate)
{
    std::vector<ComPtr<IRasterFunctionVariable>> variables;
    ComPtr<IArray> found;
    LONG count = 0;
    if (!rasterTemplate || FAILED(rasterTemplate->get_Variables(found.Put())) || !found ||
        FAILED(found->get_Count(&count)))
        return variables;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        // Elements that cannot be read or are not variables are left out, so the result may be
        // shorter than the count and its indexes need not match the array's.
        if (SUCCEEDED(found->get_Element(i, element.Put())))
            if (auto variable = QueryTo<IRasterFunctionVariable>(element.Get()))
                variables.push_back(variable);
    }
    return variables;
}

std::vector<std::wstring> AliasesOf(IRasterFunctionVariable* variable)
{
    std::vector<std::wstring> texts;
    ComPtr<IStringArray> aliases;
    LONG count = 0;
    if (!variable || FAILED(variable->get_Aliases(aliases.Put())) || !aliases || FAILED(aliases->get_Count(&count)))
        return texts;
    for (LONG i = 0; i < count; ++i) {
        BString alias;
        if (SUCCEEDED(aliases->get_Element(i, &alias)))
            texts.push_back(Text(alias));
    }
    return texts;
}

bool ParseFieldVariable(const std::wstring& text, std::wstring* field, std::wstring* condition, bool* isArray)
{
    // The raster exclusion compares the whole text, so "@Field.Raster2" is still read as a field
    // named Raster2.
    if (!StartsWithIgnoringCase(text, c_fieldPrefix, c_fieldPrefixLength) || _wcsicmp(text.c_str(), L"@Field.Raster") == 0)
        return false;
    const std::wstring rest = text.substr(c_fieldPrefixLength);
    // For "Date[Red]" open is 4 and close is 8, giving field Date and condition Red. "Date[]" has
    // close at open + 1, which means an array with no condition. "Date[Red" has no close: the
    // field is Date, with neither condition nor array. A bracket at position 0 leaves the whole
    // text as the field.
    const size_t open = rest.find(L'[');
    const size_t close = open == std::wstring::npos ? std::wstring::npos : rest.find(L']', open);
    const bool bracketed = open != std::wstring::npos && open >= 1;
    *field = bracketed ? rest.substr(0, open) : rest;
    *condition = bracketed && close != std::wstring::npos && close > open ? rest.substr(open + 1, close - open - 1)
                                                                          : std::wstring();
    *isArray = bracketed && close == open + 1;
    return true;
}

HRESULT QueryFieldVariablesInfo(IRasterFunction* itemFunction, IFields* fields, std::vector<FieldVariableInfo>* infos)
{
    if (!fields || !infos)
        return E_INVALIDARG;
    auto rasterTemplate = QueryTo<IRasterFunctionTemplate4>(itemFunction);
    ComPtr<IArray> found;
    // Asked here as well as in TemplateVariables, because that helper returns an empty list for a
    // failure too and could not tell S_FALSE from a template with no variables.
    if (!rasterTemplate || FAILED(rasterTemplate->get_Variables(found.Put())) || !found)
        return S_FALSE;
    for (const auto& variable : TemplateVariables(rasterTemplate.Get())) {
        BString name;
        variable->get_Name(&name);
        FieldVariableInfo info;
        info.name = Text(name);
        std::wstring field;
        if (!ParseFieldVariable(FieldFormOf(variable.Get(), info.name), &field, &info.condition, &info.isArray))
            continue;
        // The record is kept even when the field is not found; AddFieldVariables skips records
        // whose index is negative.
        fields->FindField(BString(field.c_str()), &info.fieldIndex);
        // Appended under the variable's own name, since that is the argument name the value is
        // later put under. Records already in infos stay.
        infos->push_back(std::move(info));
    }
    return S_OK;
}

HRESULT AddFieldVariables(IRow* row, const std::vector<FieldVariableInfo>& infos, LONG tagFieldIndex,
                          IRasterFunctionArguments* arguments)
{
    if (!row || !arguments)
        return S_OK;
    for (const FieldVariableInfo& info : infos) {
        if (info.fieldIndex < 0)
            continue;
        if (!info.condition.empty()) {
            // A conditional record is skipped when there is no tag field, or when the tag is
            // empty, null or not convertible to text. The tag is converted first, so a numeric tag
            // can match a condition written in digits.
            Variant tag, text;
            if (tagFieldIndex < 0 || FAILED(row->get_Value(tagFieldIndex, &tag)) || tag.vt == VT_EMPTY ||
                tag.vt == VT_NULL || FAILED(VariantChangeType(&text, &tag, 0, VT_BSTR)) || !text.bstrVal ||
                _wcsicmp(text.bstrVal, info.condition.c_str()) != 0)
                continue;
        }
        Variant value;
        row->get_Value(info.fieldIndex, &value);
        if (!info.isArray) {
            arguments->PutValue(info.name.c_str(), value);
            continue;
        }
        // The array already held under this name is extended, so calling this once for each row of
        // a group with the same arguments collects the values in call order. If the argument holds
        // something other than a variant array, a new array takes its place.
        Variant held;
        arguments->GetValue(info.name.c_str(), &held);
        ComPtr<IVariantArray> collected =
            held.vt == VT_UNKNOWN && held.punkVal ? QueryTo<IVariantArray>(held.punkVal) : ComPtr<IVariantArray>();
        if (!collected && FAILED(CreateObject(CLSID_VarArray, &collected)))
            continue;
        collected->Add(value);
        arguments->PutValue(info.name.c_str(), Variant(static_cast<IUnknown*>(collected.Get())));
    }
    return S_OK;
}

HRESULT ResolveItemVariables(IRasterFunctionArguments* arguments, IUnknown* item)
{
    if (!arguments)
        return E_INVALIDARG;
    ComPtr<IStringArray> names;
    ComPtr<IVariantArray> values;
    LONG count = 0;
    if (FAILED(arguments->get_Names(names.Put())) || FAILED(arguments->get_Values(values.Put())) || !names ||
        !values || FAILED(values->get_Count(&count)) || count < 1)
        return S_FALSE;
    for (LONG i = 0; i < count; ++i) {
        Variant value;
        if (FAILED(values->get_Element(i, &value)) || value.vt != VT_BSTR || !value.bstrVal)
            continue;
        const std::wstring text = value.bstrVal;
        // The search starts at the second character, so a leading comma alone does not select
        // comma splitting. "$,$" splits at the comma into two tokens and yields an array holding
        // the item twice; "$ $" does the same at the blank.
        const bool commas = text.find(L',', 1) != std::wstring::npos;
        const DelimitedList tokens(text.c_str(), commas ? L"," : L" ", true);
        ComPtr<IArray> items;
        if (FAILED(CreateObject(CLSID_Array, &items)))
            return E_OUTOFMEMORY;
        LONG found = 0;
        for (const String& token : tokens) {
            if (wcscmp(token.c_str(), L"$") == 0 || wcscmp(token.c_str(), L"$$") == 0) {
                items->Add(item);
                ++found;
            }
        }
        // Text without tokens is passed over and the search goes on. The first argument that has
        // them ends the call, so later ones keep their text.
        if (found == 0)
            continue;
        BString name;
        // Names and values are parallel lists: index i names the argument whose value was just
        // examined.
        if (FAILED(names->get_Element(i, &name)))
            return S_FALSE;
        arguments->PutValue(name, Variant(found == 1 ? item : static_cast<IUnknown*>(items.Get())));
        return S_OK;
    }
    return S_FALSE;
}

HRESULT RenameFieldRasterVariable(IRasterFunctionTemplate* rasterTemplate, const wchar_t* newName)
{
    const auto variables = TemplateVariables(rasterTemplate);
    if (variables.empty())
        return S_FALSE;
    for (const auto& variable : variables) {
        BString name;
        // Whole names are compared, so "Raster[]" or "Raster2" keep theirs. S_OK says that the
        // template has variables, not that one was renamed.
        if (SUCCEEDED(variable->get_Name(&name)) && name &&
            (_wcsicmp(name, L"@Field.Raster") == 0 || _wcsicmp(name, L"Raster") == 0))
            variable->put_Name(newName);
    }
    return S_OK;
}

HRESULT ResolveFieldVariables(IRasterFunctionTemplate* rasterTemplate, IRow* row)
{
    if (!rasterTemplate)
        return E_INVALIDARG;
    ComPtr<IUnknown> held;
    auto arguments = SUCCEEDED(rasterTemplate->get_Arguments(held.Put())) ? QueryTo<IRasterFunctionArguments>(held.Get())
                                                                           : ComPtr<IRasterFunctionArguments>();
    if (!arguments)
        return S_OK;
    // The template's own arguments are resolved first and their values fetched afterwards, so the
    // walk below sees what that step left in them.
    arguments->Resolve(row, nullptr);
    ComPtr<IVariantArray> values;
    LONG count = 0;
    if (FAILED(arguments->get_Values(values.Put())) || !values || FAILED(values->get_Count(&count)))
        return S_OK;
    for (LONG i = 0; i < count; ++i) {
        Variant value;
        if (FAILED(values->get_Element(i, &value)) || value.vt != VT_UNKNOWN || !value.punkVal)
            continue;
        // A nested template can be the argument's value itself or sit inside a variable as that
        // variable's value; both forms are followed. The recursion stops at a template whose
        // arguments hold no further template.
        if (auto nested = QueryTo<IRasterFunctionTemplate>(value.punkVal)) {
            ResolveFieldVariables(nested.Get(), row);
            continue;
        }
        Variant inner;
        auto variable = QueryTo<IRasterFunctionVariable>(value.punkVal);
        if (variable && SUCCEEDED(variable->get_Value(&inner)) && inner.vt == VT_UNKNOWN && inner.punkVal)
            if (auto nested = QueryTo<IRasterFunctionTemplate>(inner.punkVal))
                ResolveFieldVariables(nested.Get(), row);
    }
    return S_OK;
}

HRESULT ResolveRasterGroupVariables(MosaicItems& items, const MosaicItemSettings& settings, IRow* row,
                                    IRasterFunctionTemplate* rasterTemplate, IRasterFunctionArguments* arguments)
{
    // The group settings come from the mosaic's item function, whereas the "Raster[]" variable is
    // looked for in rasterTemplate, the template being filled.
    auto itemTemplate = QueryTo<IRasterFunctionTemplate4>(settings.itemFunction.Get());
    toviRasterFunctionTemplateType type = toviRasterFunctionTemplateTypeDefault;
    BString groupName;
    LONG groupField = -1;
    // The order matters: the type and group field name must be read before they are tested, and
    // the catalog lookup comes last because it needs that name. An empty name or "*" names no
    // field to group by.
    if (!rasterTemplate || !row || !arguments || !itemTemplate || !settings.catalog ||
        FAILED(itemTemplate->get_Type(&type)) || type == toviRasterFunctionTemplateTypeItemGroup ||
        FAILED(itemTemplate->get_GroupFieldName(&groupName)) || Text(groupName).empty() ||
        _wcsicmp(Text(groupName).c_str(), L"*") == 0 ||
        FAILED(settings.catalog->FindField(groupName, &groupField)) || groupField < 0)
        return S_FALSE;
    const std::wstring variable = GroupVariableOf(rasterTemplate);
    if (variable.empty())
        return S_FALSE;
    // A null or unconvertible value leaves group empty, and the clause then compares the field
    // with an empty literal.
    Variant value, text;
    std::wstring group;
    if (SUCCEEDED(row->get_Value(groupField, &value)) && value.vt != VT_NULL &&
        SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)) && text.bstrVal)
        group = text.bstrVal;
    // The group value is the catalog's: a literal of the clause, never SQL of its own.
    const std::wstring field = Text(groupName);
    ComPtr<IQueryFilter> filter;
    ComPtr<IArray> names;
    ComPtr<ICursor> rows;
    HRESULT hr = CreateObject(CLSID_QueryFilter, &filter);
    if (SUCCEEDED(hr))
        hr = CreateObject(CLSID_Array, &names);
    if (FAILED(hr))
        return hr;
    // For field Region and group A the clause reads Region = 'A' OR Region = '*', so the items
    // marked for all groups come along with the row's own.
    filter->put_WhereClause(BString((field + L" = " + QuotedSqlText(group) + L" OR " + field + L" = '*'").c_str()));
    // With a raster field name configured, the query is limited to that column; without one the
    // filter's default columns stay.
    if (!settings.rasterFieldName.empty())
        filter->put_SubFields(BString(settings.rasterFieldName.c_str()));
    hr = settings.catalog->Search(filter.Get(), VARIANT_TRUE, rows.Put());
    if (FAILED(hr))
        return hr;
    ComPtr<IRow> member;
    while (rows->NextRow(member.Put()) == S_OK && member) {
        ComPtr<IName> name;
        // A row whose dataset name cannot be had is left out, so the array may hold fewer names
        // than the search found rows.
        if (SUCCEEDED(items.GetRasterDatasetName(member.Get(), name.Put())) && name)
            names->Add(name.Get());
    }
    // The array is put even when it is empty, and the result of storing it is the result of the
    // call.
    return arguments->PutValue(variable.c_str(), Variant(static_cast<IUnknown*>(names.Get())));
}
