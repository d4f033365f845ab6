/*
 * Turns a choice of bands by name, wavelength or index into a band-selection raster, and binds the
 * helper to that selection rather than to the input itself. The choice lives in three lists of the
 * arguments object, and which of them are present decides how the bands are chosen. So the
 * arguments keep at most the lists that count: an accepted band text fills one list and clears the
 * other two, and resolving or updating from a row drops those that hold nothing. Binding then
 * reads the lists, turns them into indexes and applies the missing-band action to indexes outside
 * the input.
 */
#include "functions/extent/ExtractBandFunction.h"

#include "platform/framework/BString.h"
#include "platform/framework/DelimitedList.h"
#include "platform/framework/Variant.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/raster/BandLookup.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/RasterErrors.h"
#include "runtime/QueryOptional.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double c_defaultTolerance = ExtractBandFunctionArguments::c_defaultTolerance;

// Numbers of a band text from this on are wavelengths, not band numbers.
constexpr double c_smallestWavelength = 100.0;

// A selection can hold fewer or more bands than the input, so the input's count would be wrong for
// the output.
constexpr const wchar_t* c_invalidatedKeyProperties[] = {L"BAND_COUNT"};

// The character classes of a band text, fixed so that a text parses alike in every
// locale; characters beyond ASCII count as letters (band names in any script).
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
// A no-break space (0xA0) is a letter by this test and not a blank, so trimming keeps it and a
// text that starts with it is read as names.
bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c > 0x7F; }
bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// For a text of blanks alone, first is the end and last the beginning; the comparison catches this
// crossed pair, which would be no valid range, and gives an empty string.
std::wstring Trimmed(const wchar_t* text)
{
    std::wstring trimmed(text);
    const auto first = std::find_if_not(trimmed.begin(), trimmed.end(), IsBlank);
    const auto last = std::find_if_not(trimmed.rbegin(), trimmed.rend(), IsBlank).base();
    return first < last ? std::wstring(first, last) : std::wstring();
}

// A number token with either decimal separator: a token without a point after its first
// character takes its commas for points. The token is read in the neutral locale, so a band text
// names the same wavelengths on every host; making the separator the host's decimal point before
// that neutral read had a host with a decimal comma read "0.55" and "0,55" alike as 0.
double NumberOf(std::wstring token)
{
    if (token.find(L'.', 1) == std::wstring::npos)
        std::replace(token.begin(), token.end(), L',', L'.');
    return String(token).AsDouble();
}

// The 0-based index of band number (counted from 1), saturated to the 32-bit range.
LONG IndexOfBandNumber(double number)
{
    // Band 3 gives index 2 and band 0 gives -1, which is left for the missing-band action to judge
    // when binding.
    const double index = std::trunc(number) - 1;
    using Limits = std::numeric_limits<LONG>;
    // The clamp must come before the cast, since casting a double beyond the LONG range is
    // undefined. In "1;9999999999" the second number becomes 2147483647.
    return static_cast<LONG>(std::clamp(index, static_cast<double>(Limits::min()), static_cast<double>(Limits::max())));
}

// A template variable held under name of arguments, or NULL.
ComPtr<IRasterFunctionVariable> HeldVariable(IRasterFunctionArguments* arguments, LPCWSTR name)
{
    Variant value;
    arguments->GetValue(name, &value);
    return value.vt == VT_UNKNOWN ? QueryTo<IRasterFunctionVariable>(value.punkVal) : nullptr;
}

}  // namespace

// ---- ExtractBandFunction ------------------------------------------------------------------------

ExtractBandFunction::ExtractBandFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4, TextsOfRow{})
{
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

// Indexes found by the band lookup come first, then the stored BandIDs, then every input band in
// order. The chosen raster is created only once each wanted band has a valid index.
HRESULT ExtractBandFunction::ReorderRasterBands(IRaster* input, IExtractBandFunctionArguments2* arguments,
                                                IRaster** chosen)
{
    // The getters' results are not checked, so these starting values stand wherever a getter
    // writes nothing.
    toviMissingBandAction action = toviMissingBandBestMatch;
    double tolerance = c_defaultTolerance;
    ComPtr<IStringArray> names;
    ComPtr<IDoubleArray> wavelengths;
    arguments->get_MissingBandAction(&action);
    arguments->get_WavelengthMatchTolerance(&tolerance);
    arguments->get_BandNames(names.Put());
    arguments->get_BandWavelengths(wavelengths.Put());

    ComPtr<IRasterBandCollection> bands = QueryOptional<IRasterBandCollection>(input);
    ComPtr<ILongArray> ids;
    HRESULT hr = ComputeBandIndexes(bands.Get(), names.Get(), wavelengths.Get(), L"", tolerance, action,
                                    m_name.c_str(), ids.Put());
    if (FAILED(hr))
        return hr;
    // A success without ids means that the lookup made no choice; only then do the stored ids
    // count.
    if (!ids)
        arguments->get_BandIDs(ids.Put());
    // Only a missing list fails here. A list that exists but is empty goes on and, with a count of
    // 0, takes all bands.
    if (!ids && action == toviMissingBandFail)
        return RasterUtil::ChainError(RASTER_E_BAND_NOT_FOUND, IID_IRasterFunction, m_name.c_str());

    LONG idCount = 0, bandCount = 0;
    if (ids)
        ThrowIfFailed(ids->get_Count(&idCount));
    // The band lookup does without the input's band collection; counting the bands cannot.
    if (!bands)
        ThrowIfFailed(RequireInterface(input, &bands));
    ThrowIfFailed(bands->get_Count(&bandCount));
    const LONG wanted = idCount > 0 ? idCount : bandCount;
    std::vector<LONG> indexes;
    for (LONG i = 0; i < wanted; ++i) {
        LONG index = i;
        if (i < idCount)
            ThrowIfFailed(ids->get_Element(i, &index));
        // With 3 input bands and the ids 5, -1, 1, best match gives 2, 0, 1. Any other action
        // keeps only the 1, and the count check after the loop then fails.
        if (index < 0 || index >= bandCount) {
            if (action != toviMissingBandBestMatch)
                continue;
            index = index < 0 ? 0 : bandCount - 1;
        }
        indexes.push_back(index);
    }
    // Ids left out show only as a shortfall here, so a partial selection is never returned. Past
    // this check the vector holds exactly the wanted number of indexes, which the call below
    // relies on.
    if (static_cast<LONG>(indexes.size()) < wanted)
        return RasterUtil::ChainError(RASTER_E_BAND_OUT_OF_RANGE, IID_IRasterFunction, m_name.c_str());
    return CreateBandSelection(input, indexes.data(), wanted, chosen);
}

HRESULT ExtractBandFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IExtractBandFunctionArguments2>(arguments, [&](IExtractBandFunctionArguments2* typed) {
        ComPtr<IUnknown> value;
        typed->get_Raster(value.Put());
        ComPtr<IRaster> input, chosen;
        BasicFunction::Open(value.Get(), input.Put());
        if (!input)
            return E_INVALIDARG;
        // The band choice is settled before the helper is touched, so arguments refused up to here
        // leave its earlier binding in place.
        const HRESULT hr = ReorderRasterBands(input.Get(), typed, chosen.Put());
        if (FAILED(hr))
            return hr;
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        return m_helper->Bind(chosen.Get());
    });
}

HRESULT ExtractBandFunction::get_IsActive(VARIANT_BOOL* active)
{
    if (!active)
        return E_INVALIDARG;
    *active = VARIANT_TRUE;
    const ComPtr<IExtractBandFunctionArguments2> arguments =
        QueryArguments<IExtractBandFunctionArguments2>(m_arguments.Get());
    if (!arguments)
        return E_INVALIDARG;
    ComPtr<IStringArray> names;
    ComPtr<IDoubleArray> wavelengths;
    arguments->get_BandNames(names.Put());
    arguments->get_BandWavelengths(wavelengths.Put());
    // Only the presence of the list objects counts: a name list without elements still makes the
    // function active.
    if (!names && !wavelengths)
        *active = VARIANT_FALSE;
    return S_OK;
}

// ---- ExtractBandFunctionArguments ---------------------------------------------------------------

template <class I>
HRESULT ExtractBandFunctionArguments::GetList(const ArgumentRow& argument, I** list)
{
    // The list pointer is read only after S_OK, so a failed read is passed on without looking at
    // it.
    const HRESULT hr = GetObject(argument, list);
    return hr == S_OK && !*list ? S_FALSE : hr;
}

HRESULT ExtractBandFunctionArguments::get_BandIDs(ILongArray** ids) { return GetList(c_bandIDs, ids); }

HRESULT ExtractBandFunctionArguments::get_BandNames(IStringArray** names) { return GetList(c_bandNames, names); }

HRESULT ExtractBandFunctionArguments::get_MissingBandAction(toviMissingBandAction* action)
{
    return GetNumberOr(c_missingBandAction.name, toviMissingBandBestMatch, action);
}

// The base's read: a stored value that does not convert answers the conversion's failure.
HRESULT ExtractBandFunctionArguments::get_WavelengthMatchTolerance(double* tolerance)
{
    return BasicFunctionArguments::GetValue(c_tolerance.name, tolerance, c_defaultTolerance);
}

// Parses in three steps: clear all three lists, split the text into tokens, then store one new
// list chosen by the first character and the numbers. NULL or empty text returns before the
// clearing and changes nothing.
HRESULT ExtractBandFunctionArguments::Init(LPCWSTR text)
{
    if (!text || !*text)
        return S_FALSE;
    return GuardedCall([&] {
        const std::wstring trimmed = Trimmed(text);
        // A list held through a template variable is cleared and refilled in the variable.
        struct List {
            LPCWSTR name;
            ComPtr<IRasterFunctionVariable> variable;
        } lists[] = {{c_bandWavelengths.name, {}}, {c_bandNames.name, {}}, {c_bandIDs.name, {}}};
        // Clearing comes before the text is judged, so a text refused further down leaves no list
        // set. The variable found here is kept, so that the new list goes to the same place that
        // was cleared.
        for (List& list : lists) {
            list.variable = HeldVariable(this, list.name);
            if (list.variable)
                ThrowIfFailed(list.variable->put_Value(Variant()));
            else
                ThrowIfFailed(PutValue(list.name, Variant(static_cast<IUnknown*>(nullptr))));
        }
        // The callers pick the list by position in the array above: 0 is wavelengths, 1 names, 2
        // ids. Changing that order means changing those indexes too.
        auto store = [&](List& list, IUnknown* array) {
            return list.variable ? list.variable->put_Value(Variant(array)) : PutValue(list.name, Variant(array));
        };

        // The list trims spaces and tabs alone: a line break beside a separator stays in a token.
        std::vector<std::wstring> tokens;
        for (const String& token : DelimitedList(trimmed.c_str(), L"; ", true))
            tokens.push_back(Trimmed(token.c_str()));
        if (tokens.empty())
            return E_INVALIDARG;
        const wchar_t first = trimmed.front();
        // Only the first character of the whole text is tested, so "B1;2" gives the names "B1" and
        // "2".
        if (IsLetter(first)) {
            auto names = CreateObject<IStringArray>(CLSID_StrArray);
            for (const std::wstring& token : tokens)
                ThrowIfFailed(names->Add(token.c_str()));
            return store(lists[1], names.Get());
        }
        // A sign or a separator in front is refused: "-3" and ".55" fail, while "0.55" is read.
        if (!IsDigit(first))
            return E_INVALIDARG;

        std::vector<double> numbers;
        for (const std::wstring& token : tokens)
            numbers.push_back(NumberOf(token));
        // One such character settles it for the whole text: "3.0;2" gives the wavelengths 3 and 2,
        // while "3;2" gives band numbers.
        const bool notBandNumbers =
            std::any_of(trimmed.begin(), trimmed.end(), [](wchar_t c) { return !IsDigit(c) && !IsBlank(c) && c != L';'; });
        // A single number below 100 makes all of them band numbers: "450;550" gives two
        // wavelengths, but "1;200" gives the indexes 0 and 199. A band numbered 100 or more
        // therefore needs a smaller number beside it in the text.
        const bool allWavelengths =
            std::none_of(numbers.begin(), numbers.end(), [](double v) { return v < c_smallestWavelength; });
        if (notBandNumbers || allWavelengths) {
            auto wavelengths = CreateObject<IDoubleArray>(CLSID_DoubleArray);
            for (double v : numbers)
                ThrowIfFailed(wavelengths->Add(v));
            return store(lists[0], wavelengths.Get());
        }
        auto ids = CreateObject<ILongArray>(CLSID_LongArray);
        for (double v : numbers)
            ThrowIfFailed(ids->Add(IndexOfBandNumber(v)));
        return store(lists[2], ids.Get());
    });
}

HRESULT ExtractBandFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    // The base must run first, so that the getters below see the resolved values and not the
    // variables they came from.
    ExtractBandFunctionArgumentsBase::Resolve(row, properties);
    return GuardedCall([&] {
        ComPtr<ILongArray> ids;
        ComPtr<IDoubleArray> wavelengths;
        ComPtr<IStringArray> names;
        get_BandIDs(ids.Put());
        get_BandWavelengths(wavelengths.Put());
        get_BandNames(names.Put());
        // An argument that is present but holds no list is removed altogether.
        if (!ids)
            Remove(c_bandIDs.name);
        if (!wavelengths)
            Remove(c_bandWavelengths.name);
        if (!names)
            Remove(c_bandNames.name);
        return S_OK;
    });
}

HRESULT ExtractBandFunctionArguments::Update(IRow* row, IPropertySet* properties,
                                             IRasterFunctionArguments* templateArguments)
{
    HRESULT hr = ExtractBandFunctionArgumentsBase::Update(row, properties, templateArguments);
    // Any answer but S_OK, S_FALSE included, ends the update here with the lists untouched by the
    // steps below.
    if (hr != S_OK)
        return hr;
    return GuardedCall([&] {
        const LPCWSTR lists[] = {c_bandWavelengths.name, c_bandNames.name, c_bandIDs.name};
        bool emptyInTemplate[3] = {};
        for (size_t i = 0; i < 3; ++i) {
            Variant value;
            templateArguments->GetValue(lists[i], &value);
            // Only an empty variant counts as not held; a NULL object has another type and counts
            // as held.
            emptyInTemplate[i] = value.vt == VT_EMPTY;
        }
        // This is checked before the removal, which would otherwise drop all three lists.
        if (std::all_of(std::begin(emptyInTemplate), std::end(emptyInTemplate), [](bool empty) { return empty; }))
            return E_FAIL;
        // If the template holds BandNames alone, the ids and wavelengths are removed here, so no
        // list unknown to the template can influence the choice.
        for (size_t i = 0; i < 3; ++i)
            if (emptyInTemplate[i])
                Remove(lists[i]);
        return S_OK;
    });
}
