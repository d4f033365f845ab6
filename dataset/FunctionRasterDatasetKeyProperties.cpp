// Key properties of a function raster dataset: its own values, held in its properties (band
// values in an array of one property set per band under RasterDB::c_name_BandProperties) and
// persisted with the definition, and the values its function chain supplies. Reading prefers the
// dataset's own value; setting writes only the dataset's own; removing removes from both; listing
// merges both, the dataset's own first.
#include "dataset/FunctionRasterBand.h"
#include "dataset/FunctionRasterDataset.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterKeyPropertiesHelper.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

namespace {

bool IsValidName(LPCWSTR name)
{
    return name && *name;
}

// A value counts as held when the set answers it and it is not empty.
bool Holds(IPropertySet* properties, LPCWSTR name, VARIANT* value)
{
    Variant held;
    if (!properties || properties->GetProperty(name, &held) != S_OK || held.vt == VT_EMPTY)
        return false;
    return SUCCEEDED(VariantCopy(value, &held));
}

// The dataset's own property set of band (NULL when it keeps none).
ComPtr<IPropertySet> OwnBandProperties(IPropertySet* properties, LONG band)
{
    ComPtr<IPropertySet> bandProperties;
    if (properties && RasterKeyPropertiesHelper::GetBandProperties(properties, band, bandProperties.Put()) != S_OK)
        bandProperties.Reset();
    return bandProperties;
}

// Appends what a source lists (when it answers S_OK) to the results; the source's answer.
template <class List>
HRESULT MergeFrom(List&& list, IStringArray* names, IVariantArray* values)
{
    ComPtr<IStringArray> sourceNames;
    ComPtr<IVariantArray> sourceValues;
    const HRESULT hr = list(sourceNames.Put(), sourceValues.Put());
    if (hr == S_OK)
        RasterKeyPropertiesHelper::MergeProperties(sourceNames.Get(), sourceValues.Get(), names, values);
    return hr;
}

// The values of own (NULL: none) and then those chain lists, in two new arrays; S_FALSE when
// there are none.
template <class ChainList>
HRESULT MergedProperties(IPropertySet* own, ChainList&& chain, IStringArray** names, IVariantArray** values)
{
    if (!names || !values)
        return E_POINTER;
    *names = nullptr;
    *values = nullptr;
    return GuardedCall([&] {
        ComPtr<IStringArray> allNames;
        ComPtr<IVariantArray> allValues;
        ThrowIfFailed(CreateObject(CLSID_StrArray, &allNames));
        ThrowIfFailed(CreateObject(CLSID_VarArray, &allValues));
        if (own)
            MergeFrom([&](IStringArray** n, IVariantArray** v) {
                return RasterKeyPropertiesHelper::GetAllProperties(own, n, v);
            }, allNames.Get(), allValues.Get());
        // A chain that leads back lists nothing to be trusted: its failure is the answer.
        if (MergeFrom(chain, allNames.Get(), allValues.Get()) == TOVI_E_CHAIN_LEADS_BACK)
            return TOVI_E_CHAIN_LEADS_BACK;
        LONG count = 0;
        allNames->get_Count(&count);
        allNames.CopyTo(names);
        allValues.CopyTo(values);
        return count > 0 ? S_OK : S_FALSE;
    });
}

// The requests of the chain's key properties that the walks keep answers for: what a property of
// a name (and band) answers differs from property to property and band to band.
std::wstring Request(const wchar_t* what, LPCWSTR name, LONG band = -1)
{
    return std::wstring(what) + L'\n' + std::to_wstring(band) + L'\n' + (name ? name : L"");
}

}  // namespace

// The chain's side of a key property, through the chain guard: a chain holding a dataset in two
// places (its function reads it, and its arguments hold it) asks it once.
HRESULT FunctionRasterDataset::ChainKeyProperty(const std::wstring& request,
                                                const std::function<HRESULT(VARIANT*)>& get, VARIANT* value)
{
    ChainVisit::Answer answer;
    const HRESULT hr = WalkChain(ChainVisit::Kind::ReadKeyProperties, request, [&](ChainVisit::Answer* found) {
        found->result = get(&found->value);
    }, &answer);
    if (SUCCEEDED(hr) && answer.value.vt != VT_EMPTY)
        ThrowIfFailed(VariantCopy(value, &answer.value));
    return hr;
}

// The lists handed out are copies: those kept for later meetings stay as the walk made them.
HRESULT FunctionRasterDataset::ChainKeyProperties(const std::wstring& request,
                                                  const std::function<HRESULT(IStringArray**, IVariantArray**)>& list,
                                                  IStringArray** names, IVariantArray** values)
{
    ChainVisit::Answer answer;
    const HRESULT hr = WalkChain(ChainVisit::Kind::ReadKeyProperties, request, [&](ChainVisit::Answer* listed) {
        ComPtr<IStringArray> listedNames;
        ComPtr<IVariantArray> listedValues;
        listed->result = list(listedNames.Put(), listedValues.Put());
        listed->first = listedNames.As<IUnknown>();
        listed->second = listedValues.As<IUnknown>();
    }, &answer);
    auto listedNames = answer.first.As<IStringArray>();
    auto listedValues = answer.second.As<IVariantArray>();
    if (hr != S_OK || !listedNames || !listedValues)
        return FAILED(hr) ? hr : S_FALSE;
    ComPtr<IStringArray> namesCopy;
    ComPtr<IVariantArray> valuesCopy;
    ThrowIfFailed(CreateObject(CLSID_StrArray, &namesCopy));
    ThrowIfFailed(CreateObject(CLSID_VarArray, &valuesCopy));
    ThrowIfFailed(RasterKeyPropertiesHelper::MergeProperties(listedNames.Get(), listedValues.Get(), namesCopy.Get(),
                                                             valuesCopy.Get()));
    *names = namesCopy.Detach();
    *values = valuesCopy.Detach();
    return S_OK;
}

HRESULT FunctionRasterDataset::GetProperty(LPCWSTR name, VARIANT* value)
{
    if (!IsValidName(name))
        return E_INVALIDARG;
    if (!value)
        return E_POINTER;
    VariantInit(value);
    if (Holds(m_properties.Get(), name, value))
        return S_OK;
    return GuardedCall([&] {
        return ChainKeyProperty(Request(L"property", name), [&](VARIANT* found) {
            return RasterKeyPropertiesHelper::GetProperty(m_function.Get(), m_arguments.Get(), name, found);
        }, value);
    });
}

HRESULT FunctionRasterDataset::EnsureOwnProperties()
{
    if (m_properties)
        return S_OK;
    ComPtr<IPropertySet> made;
    HRESULT hr = CreateObject(CLSID_PropertySet, &made);
    if (SUCCEEDED(hr))
        hr = PutPropertiesThroughIdentity(made.Get());
    if (FAILED(hr))
        return hr;
    return m_properties ? S_OK : E_FAIL;
}

HRESULT FunctionRasterDataset::PutPropertiesThroughIdentity(IPropertySet* properties)
{
    ComPtr<IFunctionRasterDataset2> self;
    const HRESULT hr = RequireInterface(Identity(), &self);
    return FAILED(hr) ? hr : self->putref_Properties(properties);
}

HRESULT FunctionRasterDataset::SetProperty(LPCWSTR name, VARIANT value)
{
    if (!IsValidName(name))
        return E_INVALIDARG;
    // Whatever kept the set from being made or taken (each step writes its own line), the
    // answer is that the dataset has none.
    return FAILED(EnsureOwnProperties()) ? E_FAIL : m_properties->SetProperty(name, value);
}

HRESULT FunctionRasterDataset::RemoveProperty(LPCWSTR name)
{
    if (!IsValidName(name))
        return E_INVALIDARG;
    if (m_properties)
        m_properties->RemoveProperty(name);
    return WalkChainOnce(ChainVisit::Kind::RemoveKeyProperties, Request(L"property", name), [&] {
        return RasterKeyPropertiesHelper::RemoveProperty(m_function.Get(), m_arguments.Get(), name);
    });
}

HRESULT FunctionRasterDataset::GetAllProperties(IStringArray** names, IVariantArray** values)
{
    // The set the dataset answers as its own, which is not necessarily the key-property store.
    ComPtr<IPropertySet> own;
    get_PropertySet(own.Put());
    return MergedProperties(own.Get(), [&](IStringArray** n, IVariantArray** v) {
        return ChainKeyProperties(Request(L"properties", nullptr), [&](IStringArray** listedNames, IVariantArray** listedValues) {
            return RasterKeyPropertiesHelper::GetAllProperties(m_function.Get(), m_arguments.Get(), listedNames, listedValues);
        }, n, v);
    }, names, values);
}

HRESULT FunctionRasterDataset::GetBandProperty(LPCWSTR name, LONG band, VARIANT* value)
{
    const LONG bandCount = m_bandCount;
    if (bandCount < 1)
        return E_PENDING;
    if (!IsValidName(name) || band < 0 || band >= bandCount)
        return E_INVALIDARG;
    if (!value)
        return E_POINTER;
    VariantInit(value);
    if (Holds(OwnBandProperties(m_properties.Get(), band).Get(), name, value))
        return S_OK;
    return GuardedCall([&] {
        return ChainKeyProperty(Request(L"band property", name, band), [&](VARIANT* found) {
            return RasterKeyPropertiesHelper::GetBandProperty(m_function.Get(), m_arguments.Get(), name, band, found);
        }, value);
    });
}

// The first band value creates the band-properties array, one property set per band the dataset
// has then. A band name also renames the band object when it is text.
HRESULT FunctionRasterDataset::SetBandProperty(LPCWSTR name, LONG band, VARIANT value)
{
    const LONG bandCount = m_bandCount;
    if (bandCount < 1)
        return E_PENDING;
    if (!IsValidName(name) || band < 0 || band >= bandCount)
        return E_INVALIDARG;
    // Whatever fails from here on is answered as the value not stored, never with its code.
    const HRESULT hr = GuardedCall([&] {
        if (FAILED(EnsureOwnProperties()))
            return S_FALSE;
        // A closed dataset keeps its band count but not its band objects.
        if (wcscasecmp(name, RasterDB::c_name_BandName) == 0 && value.vt == VT_BSTR &&
            band < static_cast<LONG>(m_bands.size()) && m_bands[band])
            m_bands[band]->put_BandName(value.bstrVal);
        Variant held;
        m_properties->GetProperty(RasterDB::c_name_BandProperties, &held);
        if (!(held.vt == VT_UNKNOWN && QueryTo<IArray>(held.punkVal))) {
            ComPtr<IArray> perBand;
            ThrowIfFailed(CreateObject(CLSID_Array, &perBand));
            for (LONG i = 0; i < bandCount; ++i) {
                ComPtr<IPropertySet> bandSet;
                ThrowIfFailed(CreateObject(CLSID_PropertySet, &bandSet));
                ThrowIfFailed(perBand->Add(bandSet.Get()));
            }
            ThrowIfFailed(m_properties->SetProperty(RasterDB::c_name_BandProperties,
                                                    Variant(static_cast<IUnknown*>(perBand.Get()))));
        }
        auto bandProperties = OwnBandProperties(m_properties.Get(), band);
        return bandProperties && bandProperties->SetProperty(name, value) == S_OK ? S_OK : S_FALSE;
    });
    return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT FunctionRasterDataset::RemoveBandProperty(LPCWSTR name, LONG band)
{
    if (auto bandProperties = OwnBandProperties(m_properties.Get(), band))
        bandProperties->RemoveProperty(name);
    return WalkChainOnce(ChainVisit::Kind::RemoveKeyProperties, Request(L"band property", name, band), [&] {
        return RasterKeyPropertiesHelper::RemoveBandProperty(m_function.Get(), m_arguments.Get(), name, band);
    });
}

HRESULT FunctionRasterDataset::GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values)
{
    const ComPtr<IPropertySet> own = OwnBandProperties(m_properties.Get(), band);
    return MergedProperties(own.Get(), [&](IStringArray** n, IVariantArray** v) {
        return ChainKeyProperties(Request(L"band properties", nullptr, band), [&](IStringArray** listedNames, IVariantArray** listedValues) {
            return RasterKeyPropertiesHelper::GetAllBandProperties(m_function.Get(), m_arguments.Get(), band, listedNames, listedValues);
        }, n, v);
    }, names, values);
}
