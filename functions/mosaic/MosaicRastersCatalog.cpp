/*
 * Builds a scratch raster catalog and adds inputs to it one row at a time. CreateMosaicRC comes
 * first and fixes the schema and the spatial reference; LoadRasterDatasetIntoUMCatalog then wraps
 * an input in an identity function dataset, measures it in that reference and stores the row.
 * Helpers throw on failure, and the guarded call around each public function's work catches it. A
 * row exists in the catalog from its creation, so it is held by an object that deletes it unless
 * the store succeeds.
 */
#include "functions/mosaic/MosaicRastersCatalog.h"

#include "runtime/ClassIds.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/win/combase.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <string>

namespace {

constexpr const wchar_t* c_shapeField = L"Shape";
constexpr const wchar_t* c_rasterField = L"Raster";
// The schema is built with these names and the row's values are looked up by them, so both uses
// must share one spelling.
constexpr const wchar_t* c_centerXField = L"CenterX";
constexpr const wchar_t* c_centerYField = L"CenterY";
constexpr const wchar_t* c_lowPSField = L"LowPS";
constexpr LONG c_nameLength = 256;

// Throws on failure, so it must run inside a guarded call. The length matters for the text field;
// the others pass 0.
ComPtr<IField> FieldOf(const wchar_t* name, toviFieldType type, LONG length = 0)
{
    auto field = MakeObject<IFieldEdit>(CLSID_Field);
    ThrowIfFailed(field->put_Name(BString(name)));
    ThrowIfFailed(field->put_AliasName(BString(name)));
    ThrowIfFailed(field->put_Type(type));
    ThrowIfFailed(field->put_Length(length));
    return Needed<IField>(field);
}

// The geometry and raster definitions get the same reference, so an item's shape and its raster
// share one frame.
ComPtr<IFields> CatalogFields(ISpatialReference* reference)
{
    auto shape = FieldOf(c_shapeField, toviFieldTypeGeometry);
    auto geometry = MakeObject<IGeometryDefEdit>(CLSID_GeometryDef);
    ThrowIfFailed(geometry->put_GeometryType(toviGeometryPolygon));
    ThrowIfFailed(geometry->putref_SpatialReference(reference));
    ThrowIfFailed(Needed<IFieldEdit>(shape)->putref_GeometryDef(Needed<IGeometryDef>(geometry).Get()));
    auto raster = FieldOf(c_rasterField, toviFieldTypeRaster);
    auto definition = MakeObject<IRasterDef2>(CLSID_RasterDef);
    ThrowIfFailed(definition->putref_SpatialReference(reference));
    ThrowIfFailed(Needed<IFieldEdit2>(raster)->putref_RasterDef(definition.Get()));

    auto fields = MakeObject<IFieldsEdit>(CLSID_Fields);
    // MosaicRastersFunction orders the mosaic by OBJECTID, so that field's name must not change
    // here alone.
    for (const ComPtr<IField>& field :
         {FieldOf(L"OBJECTID", toviFieldTypeOID), shape, raster, FieldOf(L"Name", toviFieldTypeString, c_nameLength),
          FieldOf(c_centerXField, toviFieldTypeDouble), FieldOf(c_centerYField, toviFieldTypeDouble),
          FieldOf(c_lowPSField, toviFieldTypeDouble)})
        ThrowIfFailed(fields->AddField(field.Get()));
    return Needed<IFields>(fields);
}

// A new GUID in braces, its "-" made "_", "{" made "z" and "}" made "y": a name no call repeats.
std::wstring NewCatalogName()
{
    GUID guid;
    ThrowIfFailed(CoCreateGuid(&guid));
    // The braced text takes 38 characters and a terminator, which fits; StringFromGUID2 answers 0
    // when the buffer is too small.
    wchar_t text[40] = {};
    if (StringFromGUID2(guid, text, 40) == 0)
        throw E_FAIL;
    std::wstring name = text;
    // The leading "z" makes the name start with a letter even when the GUID's first digit is a
    // number.
    for (wchar_t& c : name)
        c = c == L'-' ? L'_' : c == L'{' ? L'z' : c == L'}' ? L'y' : c;
    return name;
}

LONG FieldIndex(IFields* fields, const wchar_t* name)
{
    LONG index = -1;
    ThrowIfFailed(fields->FindField(BString(name), &index));
    return index;
}

// The centre and x cell size of the dataset's default raster, measured in reference: the extent
// is taken into it when the raster lies in another, and the cell width follows. The raster's own
// spatial-reference setter would only relabel its frame, leaving the extent in its old
// coordinates, so the extent is projected instead.
struct ItemPlacement {
    double centerX = 0.0, centerY = 0.0, cellX = 0.0;
};

ItemPlacement PlacementOf(IRasterDataset* dataset, ISpatialReference* reference)
{
    ComPtr<IRaster> raster;
    ThrowIfFailed(dataset->CreateDefaultRaster(raster.Put()));
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(raster.Get(), &props));
    ComPtr<ISpatialReference> own;
    ComPtr<IEnvelope> extent;
    LONG width = 0;
    ThrowIfFailed(props->get_SpatialReference(own.Put()));
    ThrowIfFailed(props->get_Extent(extent.Put()));
    ThrowIfFailed(props->get_Width(&width));
    // The extent is projected only when both references are known and differ; a raster without a
    // reference is taken to lie in the catalog's coordinates already.
    if (own && reference && !IsSameSpatialReference(own.Get(), reference))
        ThrowIfFailed(extent->Project(reference));
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ThrowIfFailed(extent->QueryCoords(&xMin, &yMin, &xMax, &yMax));
    // The width divides the extent below, so a raster without columns is refused.
    if (width < 1)
        throw E_FAIL;
    // An extent from 100 to 300 in x and 0 to 50 in y with 400 columns gives the centre (200, 25)
    // and a cell size of 0.5. The column count is the raster's own, even when the extent was
    // projected.
    return ItemPlacement{(xMin + xMax) * 0.5, (yMin + yMax) * 0.5, (xMax - xMin) / width};
}

// Deletes a created row unless it was stored, so that a failed load leaves no row behind: the
// store writes a row when it is created, and a row left over would be a catalog item without a
// raster.
class PendingRow {
public:
    // The row must not be NULL, because the destructor calls it without a test.
    explicit PendingRow(ComPtr<IRow> row) : m_row(std::move(row)) {}
    ~PendingRow()
    {
        if (!m_stored)
            m_row->Delete();
    }
    // A copy would delete the same row a second time, or delete one that the other copy had
    // stored.
    PendingRow(const PendingRow&) = delete;
    PendingRow& operator=(const PendingRow&) = delete;

    // Meant for setting values. Storing through the arrow would bypass m_stored, and the
    // destructor would then delete the stored row; call Store on this object instead.
    IRow* operator->() const { return m_row.Get(); }
    HRESULT Store()
    {
        const HRESULT hr = m_row->Store();
        m_stored = SUCCEEDED(hr);
        return hr;
    }

private:
    ComPtr<IRow> m_row;
    bool m_stored = false;
};

}  // namespace

void CreateMosaicRC(IRasterCatalog** catalog, ISpatialReference* spatialReference)
{
    if (!catalog)
        return;
    // The guard's answer is dropped because the function returns nothing: a failure shows only as
    // a catalog that was not set.
    GuardedCall([&] {
        ComPtr<IWorkspace> workspace;
        ThrowIfFailed(MakeObject<IScratchWorkspaceFactory>(CLSID_ScratchWorkspaceFactory)
                          ->get_DefaultScratchWorkspace(workspace.Put()));
        auto rasters = Needed<IRasterWorkspaceEx>(workspace);
        // The answer is the caller's to judge by the catalog it gets, or not.
        rasters->CreateRasterCatalog(BString(NewCatalogName().c_str()), CatalogFields(spatialReference).Get(),
                                     BString(c_shapeField), BString(c_rasterField), BString(L"DEFAULTS"), catalog);
        return S_OK;
    });
}

HRESULT LoadRasterDatasetIntoUMCatalog(IUnknown* input, IRasterCatalog* catalog)
{
    // Asked for before a row is created, so a catalog that is no table fails with nothing to undo.
    ComPtr<ITable> table;
    if (HRESULT hr = RequireInterface(catalog, &table); FAILED(hr))
        return hr;
    return GuardedCall([&] {
        ComPtr<IRow> created;
        HRESULT hr = table->CreateRow(created.Put());
        // A success that hands out no row counts as a failure, which also keeps NULL out of
        // PendingRow.
        if (FAILED(hr) || !created)
            return FAILED(hr) ? hr : E_FAIL;
        // From here on, each early return or throw deletes the row.
        PendingRow row(created);

        ComPtr<IRasterFieldInfo> info;
        ThrowIfFailed(RequireInterface(catalog, &info));
        BString rasterFieldName;
        // The raster field's name is asked of the catalog rather than taken from c_rasterField.
        // When it cannot be found the answer is S_FALSE, which FillCatalog treats as a reason to
        // stop.
        LONG rasterField = -1;
        if (FAILED(info->get_RasterFieldName(&rasterFieldName)) || table->FindField(rasterFieldName, &rasterField) != S_OK || rasterField < 0)
            return S_FALSE;

        auto value = MakeObject<IRasterValue>(CLSID_RasterValue);
        ThrowIfFailed(value->putref_RasterStorageDef(MakeObject<IRasterStorageDef>(CLSID_RasterStorageDef).Get()));
        // The identity function gives datasets and rasters alike one dataset form, which serves
        // both as the row's raster and as the source of its placement.
        auto dataset = MakeObject<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
        if (FAILED(hr = dataset->Init(MakeObject<IRasterFunction>(CLSID_IdentityFunction).Get(), input)))
            return hr;
        auto rasterDataset = Needed<IRasterDataset>(dataset);
        ThrowIfFailed(value->putref_RasterDataset(rasterDataset.Get()));
        if (FAILED(hr = row->put_Value(rasterField, Variant(static_cast<IUnknown*>(value.Get())))))
            return hr;

        ComPtr<IFields> fields;
        ThrowIfFailed(table->get_Fields(fields.Put()));
        ComPtr<IGeoDataset> geo;
        ThrowIfFailed(RequireInterface(catalog, &geo));
        ComPtr<ISpatialReference> reference;
        ThrowIfFailed(geo->get_SpatialReference(reference.Put()));
        // Measured on the wrapped dataset, not on the input, in the reference the catalog itself
        // reports.
        const ItemPlacement placement = PlacementOf(rasterDataset.Get(), reference.Get());
        // A failed field lookup throws and drops the row, but the answers of these three puts are
        // not examined, so they do not stop the store.
        row->put_Value(FieldIndex(fields.Get(), c_centerXField), Variant(placement.centerX));
        row->put_Value(FieldIndex(fields.Get(), c_centerYField), Variant(placement.centerY));
        row->put_Value(FieldIndex(fields.Get(), c_lowPSField), Variant(placement.cellX));
        return row.Store();
    });
}
