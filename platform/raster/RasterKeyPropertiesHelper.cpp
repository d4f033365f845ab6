/*
 * Answers key property requests for a raster function by asking the function first and then its
 * input. Sources builds that ordered list, and three templates run over it: FirstFound stops at
 * the first value, RemoveEverywhere visits every source, and MergedLists joins the lists of names
 * and values. The public functions with a function argument only supply the call to make on a
 * source. The others work on property sets and lists directly, where band properties are nested as
 * an array under one entry.
 */
#include "platform/raster/RasterKeyPropertiesHelper.h"

#include "interfaces/dataset.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/String.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"

#include <vector>

namespace {

// The key properties an object has: its own, or those of a raster's dataset.
ComPtr<IRasterKeyProperties> KeyPropertiesOf(IUnknown* object)
{
    if (ComPtr<IRasterKeyProperties> own = QueryTo<IRasterKeyProperties>(object))
        return own;
    ComPtr<IRaster2> raster = QueryTo<IRaster2>(object);
    ComPtr<IRasterDataset> dataset;
    // A raster that cannot give its dataset counts as having no key properties; nothing is thrown,
    // so the scan in Sources can go on to the next value.
    if (!raster || FAILED(raster->get_RasterDataset(dataset.Put())))
        return nullptr;
    return dataset.As<IRasterKeyProperties>();
}

// The function, then the first object of the arguments that has key properties.
std::vector<ComPtr<IRasterKeyProperties>> Sources(IRasterFunction* function, IUnknown* arguments)
{
    // The order is the precedence: FirstFound takes the function's own value before the input's.
    std::vector<ComPtr<IRasterKeyProperties>> sources;
    if (ComPtr<IRasterKeyProperties> own = QueryTo<IRasterKeyProperties>(function))
        sources.push_back(own);
    // The values are scanned in place: a chain asks this for every band of every level.
    ComPtr<IVariantArray> values;
    if (ComPtr<IRasterFunctionArguments> list = QueryTo<IRasterFunctionArguments>(arguments))
        ThrowIfFailed(list->get_Values(values.Put()));
    LONG count = 0;
    if (values)
        ThrowIfFailed(values->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        Variant value;
        ThrowIfFailed(values->get_Element(i, &value));
        if (ComPtr<IRasterKeyProperties> found = KeyPropertiesOf(ObjectOf(value))) {
            // Later inputs are not consulted: for the values {number, raster A, raster B}, where
            // both rasters have key properties, A is the only input that joins the list.
            sources.push_back(found);
            break;
        }
    }
    // Arguments that yield no list of values are taken as the input themselves, such as a raster
    // passed directly.
    if (!values)
        if (ComPtr<IRasterKeyProperties> found = KeyPropertiesOf(arguments))
            sources.push_back(found);
    return sources;
}

template <class Get>
HRESULT FirstFound(IRasterFunction* function, IUnknown* arguments, VARIANT* value, Get get)
{
    if (!value)
        return E_POINTER;
    // The caller's VARIANT is treated as uninitialised: earlier contents are overwritten, not
    // released. It reads as VT_EMPTY when nothing is found.
    VariantInit(value);
    return GuardedCall([&] {
        for (const ComPtr<IRasterKeyProperties>& source : Sources(function, arguments)) {
            Variant found;
            // A source that fails is passed over like one without the property, so its error does
            // not reach the caller and the next source still gets its turn.
            if (get(source.Get(), &found) == S_OK && found.vt != VT_EMPTY) {
                *value = found;
                // The plain copy hands the contents to the caller; found is emptied so that its
                // destructor does not release them as well.
                VariantInit(&found);
                return S_OK;
            }
        }
        return S_FALSE;
    });
}

template <class RemoveFrom>
HRESULT RemoveEverywhere(IRasterFunction* function, IUnknown* arguments, RemoveFrom remove)
{
    return GuardedCall([&] {
        bool removed = false;
        // remove stands on the left of the "or" so that it runs for every source; with removed
        // first, the input would be skipped once the function had dropped the property. Failures
        // count as nothing removed.
        for (const ComPtr<IRasterKeyProperties>& source : Sources(function, arguments))
            removed = remove(source.Get()) == S_OK || removed;
        return removed ? S_OK : S_FALSE;
    });
}

template <class GetAll>
HRESULT MergedLists(IRasterFunction* function, IUnknown* arguments, IStringArray** names, IVariantArray** values,
                    GetAll getAll)
{
    if (!names || !values)
        return E_POINTER;
    *names = nullptr;
    *values = nullptr;
    return GuardedCall([&] {
        auto allNames = CreateObject<IStringArray>(CLSID_StrArray);
        auto allValues = CreateObject<IVariantArray>(CLSID_VarArray);
        for (const ComPtr<IRasterKeyProperties>& source : Sources(function, arguments)) {
            ComPtr<IStringArray> sourceNames;
            ComPtr<IVariantArray> sourceValues;
            // A source that answers anything but S_OK adds nothing, and the lists of the other
            // sources are still returned.
            if (getAll(source.Get(), sourceNames.Put(), sourceValues.Put()) == S_OK)
                AppendNewProperties(sourceNames.Get(), sourceValues.Get(), allNames.Get(), allValues.Get());
        }
        LONG count = 0;
        // The count is read before the lists are handed over, so a failure here leaves both
        // outputs NULL. With no properties the caller still gets two empty lists, along with
        // S_FALSE.
        ThrowIfFailed(allNames->get_Count(&count));
        *names = allNames.Detach();
        *values = allValues.Detach();
        return count > 0 ? S_OK : S_FALSE;
    });
}

}  // namespace

namespace RasterKeyPropertiesHelper {

HRESULT GetProperty(IRasterFunction* function, IUnknown* arguments, LPCWSTR name, VARIANT* value)
{
    return FirstFound(function, arguments, value,
                      [&](IRasterKeyProperties* source, VARIANT* found) { return source->GetProperty(name, found); });
}

HRESULT GetBandProperty(IRasterFunction* function, IUnknown* arguments, LPCWSTR name, LONG band, VARIANT* value)
{
    return FirstFound(function, arguments, value, [&](IRasterKeyProperties* source, VARIANT* found) {
        return source->GetBandProperty(name, band, found);
    });
}

HRESULT RemoveProperty(IRasterFunction* function, IUnknown* arguments, LPCWSTR name)
{
    return RemoveEverywhere(function, arguments, [&](IRasterKeyProperties* source) { return source->RemoveProperty(name); });
}

HRESULT RemoveBandProperty(IRasterFunction* function, IUnknown* arguments, LPCWSTR name, LONG band)
{
    return RemoveEverywhere(function, arguments,
                            [&](IRasterKeyProperties* source) { return source->RemoveBandProperty(name, band); });
}

HRESULT GetAllProperties(IRasterFunction* function, IUnknown* arguments, IStringArray** names, IVariantArray** values)
{
    return MergedLists(function, arguments, names, values,
                       [](IRasterKeyProperties* source, IStringArray** sourceNames, IVariantArray** sourceValues) {
                           return source->GetAllProperties(sourceNames, sourceValues);
                       });
}

HRESULT GetAllBandProperties(IRasterFunction* function, IUnknown* arguments, LONG band, IStringArray** names,
                             IVariantArray** values)
{
    return MergedLists(function, arguments, names, values,
                       [&](IRasterKeyProperties* source, IStringArray** sourceNames, IVariantArray** sourceValues) {
                           return source->GetAllBandProperties(band, sourceNames, sourceValues);
                       });
}

HRESULT GetAllProperties(IPropertySet* properties, IStringArray** names, IVariantArray** values)
{
    if (!names || !values)
        return E_POINTER;
    *names = nullptr;
    *values = nullptr;
    if (!properties)
        return E_INVALIDARG;
    return GuardedCall([&] {
        auto [allNames, allValues] = PropertyLists(properties);
        auto ownNames = CreateObject<IStringArray>(CLSID_StrArray);
        auto ownValues = CreateObject<IVariantArray>(CLSID_VarArray);
        // The predicate is false only for the entry that holds the band properties, in whatever
        // letter case; GetBandProperties is the one that unpacks it.
        AppendNewProperties(allNames.Get(), allValues.Get(), ownNames.Get(), ownValues.Get(), [](LPCWSTR name) {
            return String(name).CompareNoCase(RasterDB::c_name_BandProperties) != 0;
        });
        LONG count = 0;
        ThrowIfFailed(ownNames->get_Count(&count));
        *names = ownNames.Detach();
        *values = ownValues.Detach();
        return count > 0 ? S_OK : S_FALSE;
    });
}

HRESULT GetBandProperties(IPropertySet* properties, LONG band, IPropertySet** bandProperties)
{
    if (!bandProperties)
        return E_POINTER;
    *bandProperties = nullptr;
    if (!properties)
        return E_INVALIDARG;
    return GuardedCall([&] {
        Variant entry;
        // A set without the entry, or with one that is no object, simply has no band properties,
        // which is S_FALSE and not a failure.
        if (properties->GetProperty(RasterDB::c_name_BandProperties, &entry) != S_OK || entry.vt != VT_UNKNOWN)
            return S_FALSE;
        ComPtr<IArray> bands = QueryTo<IArray>(entry.punkVal);
        LONG count = 0;
        // Bands count from 0, so with three elements band 2 is the last and band 3 gives S_FALSE.
        if (!bands || FAILED(bands->get_Count(&count)) || band < 0 || band >= count)
            return S_FALSE;
        ComPtr<IUnknown> element;
        ThrowIfFailed(bands->get_Element(band, element.Put()));
        ComPtr<IPropertySet> found = element.As<IPropertySet>();
        *bandProperties = found.Detach();
        // An element that is not a property set leaves the output NULL and gives S_FALSE.
        return *bandProperties ? S_OK : S_FALSE;
    });
}

HRESULT MergeProperties(IStringArray* names, IVariantArray* values, IStringArray* intoNames, IVariantArray* intoValues)
{
    // Only the destination lists are checked here; names and values go to AppendNewProperties as
    // they are. S_OK does not tell whether anything was added.
    if (!intoNames || !intoValues)
        return E_INVALIDARG;
    return GuardedCall([&] {
        AppendNewProperties(names, values, intoNames, intoValues);
        return S_OK;
    });
}

}  // namespace RasterKeyPropertiesHelper
