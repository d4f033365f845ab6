/*
 * Finds bands by name or wavelength and builds a raster from chosen bands. A lookup first reads
 * the name and wavelength of the whole collection into a list of BandTraits, then searches that
 * list once per request, so the datasets are not asked again for each name. The traits come from
 * GetBandKeyProperty, which goes from a band to its dataset and back to the band's position there.
 * CreateBandSelection takes 0-based indexes of the kind the lookup returns, but refuses the -1 of
 * a band not found.
 */
#include "platform/raster/BandLookup.h"

#include "interfaces/function.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterErrors.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

// What a lookup compares of one band.
struct BandTraits {
    std::wstring name;
    std::optional<double> wavelength;
};

std::optional<double> NumberProperty(IRasterBand* band, LPCWSTR name)
{
    Variant value;
    // A missing property answers S_FALSE, which SUCCEEDED would let through, so the test is for
    // S_OK itself.
    if (GetBandKeyProperty(band, name, &value) != S_OK)
        return std::nullopt;
    // The conversion accepts a number stored as text, such as "650"; NaN and infinities are
    // dropped so that they cannot enter the distances in FindWavelength.
    Variant number;
    if (FAILED(VariantChangeType(&number, &value, 0, VT_R8)) || !std::isfinite(number.dblVal))
        return std::nullopt;
    return number.dblVal;
}

BandTraits TraitsOf(IRasterBand* band)
{
    BandTraits traits;
    Variant name;
    if (GetBandKeyProperty(band, RasterDB::c_name_BandName, &name) == S_OK && name.vt == VT_BSTR && name.bstrVal)
        traits.name = name.bstrVal;
    else if (ComPtr<IDataset> dataset = QueryTo<IDataset>(band)) {
        BString own;
        if (SUCCEEDED(dataset->get_Name(&own)) && own)
            traits.name = static_cast<BSTR>(own);
    }
    const auto low = NumberProperty(band, RasterDB::c_name_WavelengthMin);
    const auto high = NumberProperty(band, RasterDB::c_name_WavelengthMax);
    // Bounds of 630 and 690 give 660. With one bound alone that bound stands for the band, and
    // with neither the band has no wavelength and is passed over.
    if (low && high)
        traits.wavelength = (*low + *high) / 2;
    else
        traits.wavelength = low ? low : high;
    return traits;
}

std::vector<BandTraits> TraitsOfAll(IRasterBandCollection* bands)
{
    std::vector<BandTraits> all;
    LONG count = 0;
    if (!bands || FAILED(bands->get_Count(&count)))
        return all;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IRasterBand> band;
        // A band that cannot be read still gets an empty entry, because a position in this list is
        // the index the lookup returns.
        all.push_back(SUCCEEDED(bands->Item(i, band.Put())) && band ? TraitsOf(band.Get()) : BandTraits{});
    }
    return all;
}

// The first of several bands with the same name wins. An empty name matches nothing, or it would
// pick the first band without a name.
LONG FindName(const std::vector<BandTraits>& bands, const std::wstring& name)
{
    for (size_t i = 0; i < bands.size(); ++i)
        if (!name.empty() && _wcsicmp(bands[i].name.c_str(), name.c_str()) == 0)
            return static_cast<LONG>(i);
    return -1;
}

LONG FindWavelength(const std::vector<BandTraits>& bands, double wavelength, double tolerance)
{
    LONG best = -1;
    double bestDistance = 0;
    for (size_t i = 0; i < bands.size(); ++i) {
        if (!bands[i].wavelength)
            continue;
        const double distance = std::abs(*bands[i].wavelength - wavelength);
        // For 650 with tolerance 50 and bands at 560, 660 and 840, the distances are 90, 10 and
        // 190, so index 1 is returned. The tolerance itself still matches, and of two equally near
        // bands the earlier one stays.
        if (distance <= tolerance && (best < 0 || distance < bestDistance)) {
            best = static_cast<LONG>(i);
            bestDistance = distance;
        }
    }
    return best;
}

HRESULT Missing(LPCWSTR callerName, const std::wstring& what)
{
    return RasterUtil::ChainError(RASTER_E_BAND_NOT_FOUND, IID_IRasterFunction, callerName ? callerName : L"",
                                  what.c_str());
}

}  // namespace

HRESULT GetBandKeyProperty(IRasterBand* band, LPCWSTR name, VARIANT* value)
{
    if (!band || !name || !value)
        return E_POINTER;
    // The old content is overwritten without being freed, so value must own nothing on entry.
    VariantInit(value);
    return GuardedCall([&] {
        ComPtr<IRasterDataset> dataset;
        ComPtr<IRasterBandImpl> impl = QueryTo<IRasterBandImpl>(band);
        LONG index = -1;
        // The index is the band's position in its own dataset, which can differ from its position
        // in the collection being searched. A band without such a position counts as having no
        // property, not as an error.
        if (FAILED(band->get_RasterDataset(dataset.Put())) || !impl || FAILED(impl->get_BandIndex(&index)))
            return S_FALSE;
        ComPtr<IRasterKeyProperties> keys = QueryTo<IRasterKeyProperties>(dataset.Get());
        Variant found;
        if (!keys || keys->GetBandProperty(name, index, &found) != S_OK || found.vt == VT_EMPTY)
            return S_FALSE;
        return VariantCopy(value, &found);
    });
}

HRESULT ComputeBandIndexes(IRasterBandCollection* bands, IStringArray* names, IDoubleArray* wavelengths, LPCWSTR,
                           double tolerance, toviMissingBandAction action, LPCWSTR callerName, ILongArray** indexes)
{
    if (!indexes)
        return E_POINTER;
    *indexes = nullptr;
    if (!names && !wavelengths)
        return S_OK;
    return GuardedCall([&] {
        const std::vector<BandTraits> traits = TraitsOfAll(bands);
        auto found = CreateObject<ILongArray>(CLSID_LongArray);
        LONG count = 0;
        // Names take precedence: when both lists are given, wavelengths is not read.
        if (names) {
            ThrowIfFailed(names->get_Count(&count));
            for (LONG i = 0; i < count; ++i) {
                BString name;
                ThrowIfFailed(names->get_Element(i, &name));
                const std::wstring text = name ? static_cast<BSTR>(name) : L"";
                const LONG index = FindName(traits, text);
                // Under another action the -1 is added to the result, which keeps the indexes in
                // step with the requests.
                if (index < 0 && action == toviMissingBandFail)
                    return Missing(callerName, text);
                ThrowIfFailed(found->Add(index));
            }
        } else {
            ThrowIfFailed(wavelengths->get_Count(&count));
            for (LONG i = 0; i < count; ++i) {
                double wavelength = 0;
                ThrowIfFailed(wavelengths->get_Element(i, &wavelength));
                const LONG index = FindWavelength(traits, wavelength, tolerance);
                if (index < 0 && action == toviMissingBandFail)
                    return Missing(callerName, std::to_wstring(wavelength));
                ThrowIfFailed(found->Add(index));
            }
        }
        *indexes = found.Detach();
        return S_OK;
    });
}

HRESULT CreateBandSelection(IRaster* input, const LONG* indexes, LONG count, IRaster** selection)
{
    if (!input || !selection || (count > 0 && !indexes))
        return E_POINTER;
    *selection = nullptr;
    if (count < 1)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IRasterBandCollection> source;
        ThrowIfFailed(QueryInto(input, &source));
        LONG available = 0;
        ThrowIfFailed(source->get_Count(&available));
        // The whole list is checked before a raster is created. With 3 input bands, 2, 0, 0 passes
        // and 3 is refused.
        for (LONG i = 0; i < count; ++i)
            if (indexes[i] < 0 || indexes[i] >= available)
                return E_INVALIDARG;

        auto made = CreateObject<IRasterBandCollection>(CLSID_GenericRaster);
        ComPtr<IRasterImpl> impl;
        ThrowIfFailed(QueryInto(made.Get(), &impl));
        ComPtr<IRasterPrivate> framing = QueryTo<IRasterPrivate>(made.Get());
        // The frame setting is made before the first band is appended, and UpdateFrame follows
        // after the last one, ahead of Init.
        if (framing)
            framing->put_FrameFromBands(0);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IRasterBand> band;
            ThrowIfFailed(source->Item(indexes[i], band.Put()));
            ThrowIfFailed(made->AppendBand(band.Get()));
        }
        if (framing)
            framing->UpdateFrame(0, 0);
        ThrowIfFailed(impl->Init(input));
        return made->QueryInterface(IID_IRaster, reinterpret_cast<void**>(selection));
    });
}
