/*
 * Reads a JSON object into named argument values in two passes. The first takes the raster input
 * out of the object, and the second stores what remains through PutValue, with arrays and objects
 * first converted by ValueOfArray and ValueOfObject. The caller's JSON object is changed on the
 * way.
 */
#include "model/RasterFunctionTemplateArguments.h"

#include "interfaces/geometry.h"
#include "interfaces/json.h"
#include "model/RasterFunctionTemplate.h"
#include "platform/framework/BString.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <cwchar>

namespace {

// Case counts: "colormap" is not "Colormap" and gets no conversion by name.
bool Named(LPCWSTR name, LPCWSTR expected) { return std::wcscmp(name, expected) == 0; }

// A variant holding object, or an empty one for NULL.
template <class I>
Variant ObjectOrEmpty(const ComPtr<I>& object)
{
    return object ? Variant(static_cast<IUnknown*>(object.Get())) : Variant();
}

}  // namespace

HRESULT RasterFunctionTemplateArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    if (!json)
        return E_INVALIDARG;
    return GuardedCall([&] {
        BString rasterName;
        VARIANT_BOOL found = VARIANT_FALSE;
        if (SUCCEEDED(json->GetString(RasterFunctionTemplate::c_RasterVariableName, &rasterName, &found)) &&
            found == VARIANT_TRUE) {
            // Both members must go before the loop below, which would otherwise store the raster
            // member again as a plain value over the one just read. With "$$RasterVariable":
            // "Raster", "Raster": "$$" and "Scale": 2, the loop sees only "Scale". They are
            // removed even when the read fails, since hr is tested afterwards.
            const HRESULT hr = UpdateRasterValue(rasterName, json, mapper, 0, 1, 1);
            json->Remove(rasterName);
            json->Remove(RasterFunctionTemplate::c_RasterVariableName);
            if (hr != S_OK)
                return hr;
        }
        LONG count = 0;
        json->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            BString name;
            Variant value;
            if (FAILED(json->GetMember(i, &name, &value)))
                continue;
            if (value.vt == VT_UNKNOWN && value.punkVal) {
                // wcscmp needs a real string, so a NULL name is compared as an empty one.
                const LPCWSTR member = name ? static_cast<BSTR>(name) : L"";
                ComPtr<IJSONObject> object;
                ComPtr<IJSONArray> array;
                // A value whose query fails otherwise than by refusing is no array nor object
                // known for sure: it is kept as it came.
                const HRESULT arrayQuery = require_interface::QueryCode(value.punkVal, &array, false);
                if (SUCCEEDED(arrayQuery)) {
                    LONG elements = 0;
                    // Nothing is put for an empty array, so a value already held under that name
                    // stays.
                    if (FAILED(array->get_Count(&elements)) || elements <= 0)
                        continue;
                    value = ValueOfArray(member, array.Get());
                } else if (arrayQuery == E_NOINTERFACE && SUCCEEDED(RequireInterface(value.punkVal, &object))) {
                    // An object of neither kind is reported with the code its query gave.
                    value = ValueOfObject(member, object.Get());
                }
            }
            PutValue(name, value);
        }
        return S_OK;
    });
}

Variant RasterFunctionTemplateArguments::ValueOfArray(LPCWSTR name, IJSONArray* array)
{
    if (Named(name, L"Colormap"))
        return ObjectOrEmpty(ToRasterColormap(array));
    if (Named(name, L"Statistics"))
        return ObjectOrEmpty(ToRasterStatistics(array));
    if (Named(name, L"GeodataTransforms"))
        return ObjectOrEmpty(ToGeodataXForm(array));
    // The first element alone settles the string case, so ["a", 1] goes to ToStringArray. Doubles
    // are tested before longs, so an array that passes both tests becomes a double array. One that
    // passes neither gives an empty value, which the caller still stores under the name.
    Variant first;
    VARIANT_BOOL found = VARIANT_FALSE;
    array->GetValue(0, &first, &found);
    if (first.vt == VT_BSTR)
        return ObjectOrEmpty(ToStringArray(array));
    if (IsArrayDouble(array))
        return ObjectOrEmpty(ToDoubleArray(array));
    if (IsArrayLong(array))
        return ObjectOrEmpty(ToLongArray(array));
    return Variant();
}

Variant RasterFunctionTemplateArguments::ValueOfObject(LPCWSTR name, IJSONObject* object)
{
    const bool extent = Named(name, L"Extent");
    if (!extent && !Named(name, L"ClippingGeometry"))
        return Variant(static_cast<IUnknown*>(object));
    ComPtr<IJSONConverterGeometry> converter;
    ComPtr<IGeometry> geometry;
    // Only S_OK together with a geometry counts; another success code also falls through to the
    // unconverted object.
    if (SUCCEEDED(CreateObject(CLSID_JSONConverterGeometry, &converter)) &&
        converter->ReadGeometry(object, extent ? toviGeometryEnvelope : toviGeometryPolygon, 0, 0, geometry.Put()) ==
            S_OK &&
        geometry)
        return Variant(static_cast<IUnknown*>(geometry.Get()));
    return Variant(static_cast<IUnknown*>(object));
}
