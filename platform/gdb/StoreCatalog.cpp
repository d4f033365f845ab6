/*
 * Reads what a raster catalog needs out of field lists and raster values. A raster value arrives
 * as a VARIANT holding an object with IRasterValue, which either holds a dataset or carries the
 * name of one. The helpers first narrow the VARIANT to that interface and then ask for the
 * dataset, and a value without one yields NULL rather than an error. Failures while opening,
 * projecting or computing are thrown as HRESULTs.
 */
#include "platform/gdb/StoreCatalog.h"

#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/win/winbase.h"
#include "platform/raster/RasterFootprint.h"

namespace store {

namespace {

// Gives NULL for anything but a non-null VT_UNKNOWN, so callers can pass empty and NULL cells
// straight in.
ComPtr<IRasterValue> RasterValueOf(const VARIANT& value)
{
    return value.vt == VT_UNKNOWN && value.punkVal ? QueryTo<IRasterValue>(value.punkVal) : ComPtr<IRasterValue>();
}

// The dataset a raster value holds; NULL for a value that holds none or cannot hold one.
ComPtr<IRasterDataset> HeldDataset(IRasterValue* value)
{
    ComPtr<IRasterDataset> dataset;
    // A failed call counts as "holds none" instead of being thrown, which lets callers fall back
    // to the dataset name.
    if (value && FAILED(value->get_RasterDataset(dataset.Put())))
        dataset.Reset();
    return dataset;
}

}  // namespace

// With several raster fields the first one wins.
LONG RasterField(const Schema& schema)
{
    for (size_t i = 0; i < schema.fields.size(); ++i)
        if (schema.fields[i].type == toviFieldTypeRaster)
            return static_cast<LONG>(i);
    return -1;
}

// Any failure while reading the fields makes the answer false; nothing is thrown for it.
bool IsCatalogSchema(IFields* fields, const std::wstring& shapeField, const std::wstring& rasterField)
{
    LONG count = 0;
    if (!fields || FAILED(fields->get_FieldCount(&count)))
        return false;
    std::wstring firstShape, firstRaster;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        toviFieldType type = toviFieldTypeInteger;
        BString name;
        if (FAILED(fields->get_Field(i, field.Put())) || !field || FAILED(field->get_Type(&type)) ||
            FAILED(field->get_Name(&name)))
            return false;
        std::wstring* first = type == toviFieldTypeGeometry ? &firstShape : type == toviFieldTypeRaster ? &firstRaster : nullptr;
        // Only the first field of each type is remembered. A second geometry field with the
        // expected name does not help when the first is named otherwise.
        if (first && first->empty() && name)
            *first = static_cast<const wchar_t*>(name);
    }
    return !firstShape.empty() && !firstRaster.empty() && _wcsicmp(firstShape.c_str(), shapeField.c_str()) == 0 &&
           _wcsicmp(firstRaster.c_str(), rasterField.c_str()) == 0;
}

// Works from a held dataset only: a value that merely names its dataset gives NULL here, as the
// name is not opened.
ComPtr<IGeometry> FootprintOf(const VARIANT& rasterValue, ISpatialReference* reference)
{
    ComPtr<IRasterDataset> dataset = HeldDataset(RasterValueOf(rasterValue).Get());
    if (!dataset)
        return ComPtr<IGeometry>();
    ComPtr<IRaster> raster;
    ComPtr<IGeometry> footprint;
    ThrowIfFailed(dataset->CreateDefaultRaster(raster.Put()));
    ThrowIfFailed(ComputeFootprint(raster.Get(), 0, footprint.Put()));
    ComPtr<ISpatialReference> own;
    ThrowIfFailed(footprint->get_SpatialReference(own.Put()));
    // A footprint with its own reference is projected, which changes its coordinates. One without
    // is only labelled with reference, its coordinates being taken as already in it.
    if (own && reference)
        ThrowIfFailed(footprint->Project(reference));
    else if (reference)
        ThrowIfFailed(footprint->putref_SpatialReference(reference));
    return footprint;
}

ComPtr<IRasterDataset> RasterDatasetOf(const VARIANT& rasterValue)
{
    auto value = RasterValueOf(rasterValue);
    ComPtr<IRasterDataset> dataset = HeldDataset(value.Get());
    ComPtr<IName> name;
    // The name is opened only when no dataset is held. A failure to get the name means NULL, but a
    // failure to open it is thrown.
    if (!dataset && value && SUCCEEDED(value->get_RasterDatasetName(name.Put())) && name) {
        ComPtr<IUnknown> opened;
        ThrowIfFailed(name->Open(opened.Put()));
        dataset = QueryTo<IRasterDataset>(opened.Get());
    }
    return dataset;
}

ComPtr<IName> RasterDatasetNameOf(const VARIANT& rasterValue)
{
    auto value = RasterValueOf(rasterValue);
    ComPtr<IName> name;
    if (!value)
        return name;
    ThrowIfFailed(value->get_RasterDatasetName(name.Put()));
    // The held dataset is asked only when the value gave no name. If it cannot give its full name
    // either, the result is NULL rather than an error.
    if (auto held = name ? ComPtr<IDataset>() : QueryTo<IDataset>(HeldDataset(value.Get()).Get()))
        if (FAILED(held->get_FullName(name.Put())))
            name.Reset();
    return name;
}

}  // namespace store
