/*
 * Compiles the shared instances of the property readers and finds the key properties of a raster.
 * The header declares the same instances extern, so each one listed there needs its definition
 * here, or files that use it may fail to link.
 */
#include "model/RasterKeyProperties.h"

#include "platform/raster/BasicFunction.h"
#include "runtime/QueryOptional.h"

namespace RasterDB {

template HRESULT GetPropertyObject(IPropertySet*, const wchar_t*, ComPtr<IRasterInfo>*);
template HRESULT GetPropertyObject(IPropertySet*, const wchar_t*, ComPtr<IEnvelope>*);
template HRESULT GetPropertyObject(IPropertySet*, const wchar_t*, ComPtr<ISpatialReference>*);
template HRESULT GetPropertyObject(IPropertySet*, const wchar_t*, ComPtr<IVariantArray>*);
template HRESULT GetPropertyObject(IPropertySet*, const wchar_t*, ComPtr<ILongArray>*);
template HRESULT GetPropertyObject(IPropertySet*, const wchar_t*, ComPtr<IArray>*);
template HRESULT GetPropertyValue(IPropertySet*, const wchar_t*, double*);
template HRESULT GetPropertyValue(IPropertySet*, const wchar_t*, LONG*);
template HRESULT GetPropertyValue(IPropertySet*, const wchar_t*, bool*);
// VARIANT_BOOL is a short, so this instance reads a flag, not a number: a property holding the
// integer 5 converts to VT_BOOL and comes out as -1.
template HRESULT GetPropertyValue(IPropertySet*, const wchar_t*, short*);
template HRESULT GetPropertyString(IPropertySet*, const wchar_t*, BString&);
template HRESULT GetPropertyString(IRasterKeyProperties*, const wchar_t*, BString&);

ComPtr<IRasterKeyProperties> KeyPropertiesOfRaster(IRaster* raster)
{
    if (ComPtr<IRasterKeyProperties> own = QueryOptional<IRasterKeyProperties>(raster))
        return own;
    // The platform's lookup asks the raster again, silently, before it goes to the dataset.
    return BasicFunction::KeyPropertiesOf(raster);
}

}  // namespace RasterDB
