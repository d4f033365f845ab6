/*
 * Answers each read from a property set kept here and, failing that, from the source passed with
 * the call, which is not retained. The sets are made at the first write, so a null set means no
 * own values and the reads accept it. Single values share one lookup, and both listings share one
 * merge that differs only in the source call handed to it.
 */
#include "platform/raster/KeyPropertyStore.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"

namespace {

// Finds name in a property set: S_OK with the value, S_FALSE when absent or empty.
HRESULT FindProperty(IPropertySet* properties, LPCWSTR name, VARIANT* value)
{
    if (!properties)
        return S_FALSE;
    Variant found;
    // A failed lookup is not passed on but counts as absent, so the caller falls through to the
    // source. An own value stored as VT_EMPTY therefore does not hide the source's.
    if (properties->GetProperty(name, &found) != S_OK || found.vt == VT_EMPTY)
        return S_FALSE;
    return VariantCopy(value, &found);
}

// The own values of properties, then those that listSource lists and shows lets through.
template <typename ListSource>
HRESULT ListLayers(IPropertySet* properties, ListSource&& listSource, const KeyPropertyStore::ShowsThrough& shows,
                   IStringArray** names, IVariantArray** values)
{
    if (!names || !values)
        return E_POINTER;
    *names = nullptr;
    *values = nullptr;
    return GuardedCall([&] {
        auto allNames = CreateObject<IStringArray>(CLSID_StrArray);
        auto allValues = CreateObject<IVariantArray>(CLSID_VarArray);
        if (properties) {
            auto [ownNames, ownValues] = PropertyLists(properties);
            // Own values go in first and without the filter: own A=1 over a source with A=2 and
            // B=3 lists A=1, B=3.
            AppendNewProperties(ownNames.Get(), ownValues.Get(), allNames.Get(), allValues.Get());
        }
        ComPtr<IStringArray> sourceNames;
        ComPtr<IVariantArray> sourceValues;
        // A source that fails or has nothing adds nothing; the own values are still listed.
        if (listSource(sourceNames.Put(), sourceValues.Put()) == S_OK)
            AppendNewProperties(sourceNames.Get(), sourceValues.Get(), allNames.Get(), allValues.Get(), shows);
        // Counted before Detach, which leaves allNames empty.
        LONG count = 0;
        ThrowIfFailed(allNames->get_Count(&count));
        *names = allNames.Detach();
        *values = allValues.Detach();
        // Even with S_FALSE the caller receives two arrays, both empty, and must release them.
        return count > 0 ? S_OK : S_FALSE;
    });
}

bool IsName(LPCWSTR name) { return name && *name; }

}  // namespace

HRESULT KeyPropertyStore::Get(LPCWSTR name, VARIANT* value, IRasterKeyProperties* source) const
{
    if (!value)
        return E_POINTER;
    // Must precede the lookup, as VariantCopy clears its destination first. It frees nothing, so
    // the caller's VARIANT must not own a value.
    VariantInit(value);
    if (!IsName(name))
        return E_INVALIDARG;
    if (FindProperty(m_own.Get(), name, value) == S_OK)
        return S_OK;
    // The listing's filter plays no part here: a name hidden from GetAll can still be read.
    return source ? source->GetProperty(name, value) : S_FALSE;
}

HRESULT KeyPropertyStore::Set(LPCWSTR name, const VARIANT& value)
{
    if (!IsName(name))
        return E_INVALIDARG;
    return GuardedCall([&] {
        if (!m_own)
            m_own = CreateObject<IPropertySet>(CLSID_PropertySet);
        return m_own->SetProperty(name, value);
    });
}

HRESULT KeyPropertyStore::Remove(LPCWSTR name)
{
    if (!IsName(name))
        return E_INVALIDARG;
    // Removing an own value uncovers the source's, which the next Get then answers.
    return m_own ? m_own->RemoveProperty(name) : S_FALSE;
}

HRESULT KeyPropertyStore::GetAll(IStringArray** names, IVariantArray** values, IRasterKeyProperties* source,
                                 const ShowsThrough& shows) const
{
    auto listSource = [&](IStringArray** sourceNames, IVariantArray** sourceValues) {
        return source ? source->GetAllProperties(sourceNames, sourceValues) : S_FALSE;
    };
    return ListLayers(m_own.Get(), listSource, shows, names, values);
}

IPropertySet* KeyPropertyStore::BandProperties(LONG band) const
{
    // Uses find, as operator[] would add an entry on a read. The pointer returned is borrowed from
    // the map.
    auto found = m_bands.find(band);
    return found == m_bands.end() ? nullptr : found->second.Get();
}

HRESULT KeyPropertyStore::GetBand(LPCWSTR name, LONG band, VARIANT* value, IRasterKeyProperties* source) const
{
    if (!value)
        return E_POINTER;
    VariantInit(value);
    if (!IsName(name) || band < 0)
        return E_INVALIDARG;
    if (FindProperty(BandProperties(band), name, value) == S_OK)
        return S_OK;
    return source ? source->GetBandProperty(name, band, value) : S_FALSE;
}

HRESULT KeyPropertyStore::SetBand(LPCWSTR name, LONG band, const VARIANT& value)
{
    if (!IsName(name) || band < 0)
        return E_INVALIDARG;
    return GuardedCall([&] {
        // A reference, so that the new set lands in the map. Should creation fail, the null entry
        // left behind reads as no own values.
        ComPtr<IPropertySet>& properties = m_bands[band];
        if (!properties)
            properties = CreateObject<IPropertySet>(CLSID_PropertySet);
        return properties->SetProperty(name, value);
    });
}

HRESULT KeyPropertyStore::RemoveBand(LPCWSTR name, LONG band)
{
    if (!IsName(name))
        return E_INVALIDARG;
    // A negative band needs no check: SetBand refuses it, so none is found and the answer is
    // S_FALSE.
    IPropertySet* properties = BandProperties(band);
    return properties ? properties->RemoveProperty(name) : S_FALSE;
}

HRESULT KeyPropertyStore::GetAllBand(LONG band, IStringArray** names, IVariantArray** values,
                                     IRasterKeyProperties* source, const ShowsThrough& shows) const
{
    auto listSource = [&](IStringArray** sourceNames, IVariantArray** sourceValues) {
        return source ? source->GetAllBandProperties(band, sourceNames, sourceValues) : S_FALSE;
    };
    return ListLayers(BandProperties(band), listSource, shows, names, values);
}
