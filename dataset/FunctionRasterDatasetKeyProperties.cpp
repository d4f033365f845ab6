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
#include "platform/raster/RasterKeyPropertiesHelper.h"
#include "runtime/CreateObject.h"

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

// Two new, empty result arrays.
HRESULT NewResults(ComPtr<IStringArray>* names, ComPtr<IVariantArray>* values)
{
    HRESULT hr = CreateObject(CLSID_StrArray, names);
    return SUCCEEDED(hr) ? CreateObject(CLSID_VarArray, values) : hr;
}

// Appends what a source lists (when it answers S_OK) to the results.
template <class List>
void MergeFrom(List&& list, IStringArray* names, IVariantArray* values)
{
    ComPtr<IStringArray> sourceNames;
    ComPtr<IVariantArray> sourceValues;
    if (list(sourceNames.Put(), sourceValues.Put()) == S_OK)
        RasterKeyPropertiesHelper::MergeProperties(sourceNames.Get(), sourceValues.Get(), names, values);
}

HRESULT HandOut(const ComPtr<IStringArray>& names, const ComPtr<IVariantArray>& values, IStringArray** namesOut,
                IVariantArray** valuesOut)
{
    LONG count = 0;
    names->get_Count(&count);
    names.CopyTo(namesOut);
    values.CopyTo(valuesOut);
    return count > 0 ? S_OK : S_FALSE;
}

}  // namespace

HRESULT FunctionRasterDataset::GetProperty(LPCWSTR name, VARIANT* value)
{
    if (!IsValidName(name))
        return E_INVALIDARG;
    if (!value)
        return E_POINTER;
    VariantInit(value);
    if (Holds(m_properties.Get(), name, value))
        return S_OK;
    return RasterKeyPropertiesHelper::GetProperty(m_function.Get(), m_arguments.Get(), name, value);
}

HRESULT FunctionRasterDataset::SetProperty(LPCWSTR name, VARIANT value)
{
    if (!IsValidName(name))
        return E_INVALIDARG;
    if (!m_properties) {
        auto definition = QueryTo<IFunctionRasterDataset2>(Identity());
        HRESULT hr = definition ? definition->putref_Properties(nullptr) : E_NOINTERFACE;
        if (FAILED(hr))
            return hr;
    }
    return m_properties ? m_properties->SetProperty(name, value) : E_FAIL;
}

HRESULT FunctionRasterDataset::RemoveProperty(LPCWSTR name)
{
    if (!IsValidName(name))
        return E_INVALIDARG;
    if (m_properties)
        m_properties->RemoveProperty(name);
    return RasterKeyPropertiesHelper::RemoveProperty(m_function.Get(), m_arguments.Get(), name);
}

HRESULT FunctionRasterDataset::GetAllProperties(IStringArray** names, IVariantArray** values)
{
    if (!names || !values)
        return E_POINTER;
    *names = nullptr;
    *values = nullptr;
    return GuardedCall([&] {
        ComPtr<IStringArray> allNames;
        ComPtr<IVariantArray> allValues;
        ThrowIfFailed(NewResults(&allNames, &allValues));
        ComPtr<IPropertySet> own;
        get_PropertySet(own.Put());
        if (own)
            MergeFrom([&](IStringArray** n, IVariantArray** v) {
                return RasterKeyPropertiesHelper::GetAllProperties(own.Get(), n, v);
            }, allNames.Get(), allValues.Get());
        MergeFrom([&](IStringArray** n, IVariantArray** v) {
            return RasterKeyPropertiesHelper::GetAllProperties(m_function.Get(), m_arguments.Get(), n, v);
        }, allNames.Get(), allValues.Get());
        return HandOut(allNames, allValues, names, values);
    });
}

HRESULT FunctionRasterDataset::GetBandProperty(LPCWSTR name, LONG band, VARIANT* value)
{
    const LONG bandCount = static_cast<LONG>(m_bands.size());
    if (bandCount < 1)
        return E_PENDING;
    if (!IsValidName(name) || band < 0 || band >= bandCount)
        return E_INVALIDARG;
    if (!value)
        return E_POINTER;
    VariantInit(value);
    ComPtr<IPropertySet> bandProperties;
    if (m_properties &&
        RasterKeyPropertiesHelper::GetBandProperties(m_properties.Get(), band, bandProperties.Put()) == S_OK &&
        Holds(bandProperties.Get(), name, value))
        return S_OK;
    return RasterKeyPropertiesHelper::GetBandProperty(m_function.Get(), m_arguments.Get(), name, band, value);
}

// The first band value creates the band-properties array, one property set per band the dataset
// has then. A band name also renames the band object when it is text.
HRESULT FunctionRasterDataset::SetBandProperty(LPCWSTR name, LONG band, VARIANT value)
{
    const LONG bandCount = static_cast<LONG>(m_bands.size());
    if (bandCount < 1)
        return E_PENDING;
    if (!IsValidName(name) || band < 0 || band >= bandCount)
        return E_INVALIDARG;
    return GuardedCall([&] {
        if (!m_properties) {
            auto definition = QueryTo<IFunctionRasterDataset2>(Identity());
            ThrowIfFailed(definition ? definition->putref_Properties(nullptr) : E_NOINTERFACE);
        }
        if (wcscasecmp(name, RasterDB::c_name_BandName) == 0 && value.vt == VT_BSTR)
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
        ComPtr<IPropertySet> bandProperties;
        if (RasterKeyPropertiesHelper::GetBandProperties(m_properties.Get(), band, bandProperties.Put()) == S_OK &&
            bandProperties && bandProperties->SetProperty(name, value) == S_OK)
            return S_OK;
        return S_FALSE;
    });
}

HRESULT FunctionRasterDataset::RemoveBandProperty(LPCWSTR name, LONG band)
{
    ComPtr<IPropertySet> bandProperties;
    if (m_properties &&
        RasterKeyPropertiesHelper::GetBandProperties(m_properties.Get(), band, bandProperties.Put()) == S_OK &&
        bandProperties)
        bandProperties->RemoveProperty(name);
    return RasterKeyPropertiesHelper::RemoveBandProperty(m_function.Get(), m_arguments.Get(), name, band);
}

HRESULT FunctionRasterDataset::GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values)
{
    if (!names || !values)
        return E_POINTER;
    *names = nullptr;
    *values = nullptr;
    return GuardedCall([&] {
        ComPtr<IStringArray> allNames;
        ComPtr<IVariantArray> allValues;
        ThrowIfFailed(NewResults(&allNames, &allValues));
        ComPtr<IPropertySet> bandProperties;
        if (m_properties &&
            RasterKeyPropertiesHelper::GetBandProperties(m_properties.Get(), band, bandProperties.Put()) == S_OK &&
            bandProperties)
            MergeFrom([&](IStringArray** n, IVariantArray** v) {
                return RasterKeyPropertiesHelper::GetAllProperties(bandProperties.Get(), n, v);
            }, allNames.Get(), allValues.Get());
        MergeFrom([&](IStringArray** n, IVariantArray** v) {
            return RasterKeyPropertiesHelper::GetAllBandProperties(m_function.Get(), m_arguments.Get(), band, n, v);
        }, allNames.Get(), allValues.Get());
        return HandOut(allNames, allValues, names, values);
    });
}
