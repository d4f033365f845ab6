// Raster catalogs in the catalog store: made in the scratch workspace, rows that hold open raster
// datasets, and shapes that follow the footprints of those datasets.
#include "interfaces/gdb.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "tests/platform/raster/RasterFileTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds raster catalogs field by field, stores an open GeoTIFF in their rows and checks what the
// rows give back. A test makes a catalog from a name and a spatial reference code, stores an item,
// and reads it through a row, a cursor or a spatial search. Only the raster value is written; the
// shape is expected to be derived when the row is stored. Catalogs live under their names in the
// default scratch workspace, so a test has to release its open cursors and then drop the tables it
// made.
ComPtr<ISpatialReference> CatalogReference(LONG code)
{
    ComPtr<ISpatialReference> reference;
    EXPECT_EQ(S_OK, Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment)
                        ->CreateSpatialReference(code, reference.Put()));
    return reference;
}

ComPtr<IField> FieldOf(const wchar_t* name, toviFieldType type)
{
    // The field is filled through its edit interface and returned through the read-only one, both
    // on the same object.
    auto field = Create<IFieldEdit>(CLSID_Field);
    field->put_Name(BString(name));
    field->put_Type(type);
    return field.As<IField>();
}

// OBJECTID, Shape (polygons in reference), Raster and Name, as a temporary mosaic catalog has them.
ComPtr<IFields> CatalogFields(ISpatialReference* reference)
{
    // The order of the AddField calls fixes the column indexes used by the tests: OBJECTID 0,
    // Shape 1, Raster 2, Name 3. Moving a field breaks StoreItem, which writes column 2, and the
    // footprint test, which reads column 1.
    auto fields = Create<IFieldsEdit>(CLSID_Fields);
    fields->AddField(FieldOf(L"OBJECTID", toviFieldTypeOID).Get());
    auto shape = FieldOf(L"Shape", toviFieldTypeGeometry);
    auto geometry = Create<IGeometryDefEdit>(CLSID_GeometryDef);
    geometry->put_GeometryType(toviGeometryPolygon);
    // The reference may be null, as in the calls that expect creation to be refused. The shape and
    // raster fields share one reference.
    geometry->putref_SpatialReference(reference);
    shape.As<IFieldEdit>()->putref_GeometryDef(geometry.As<IGeometryDef>().Get());
    fields->AddField(shape.Get());
    auto raster = FieldOf(L"Raster", toviFieldTypeRaster);
    auto definition = Create<IRasterDef2>(CLSID_RasterDef);
    definition->putref_SpatialReference(reference);
    raster.As<IFieldEdit2>()->putref_RasterDef(definition.Get());
    fields->AddField(raster.Get());
    fields->AddField(FieldOf(L"Name", toviFieldTypeString).Get());
    return fields.As<IFields>();
}

ComPtr<IRasterWorkspaceEx> ScratchRasterWorkspace()
{
    ComPtr<IWorkspace> workspace;
    EXPECT_EQ(S_OK, Create<IScratchWorkspaceFactory>(CLSID_ScratchWorkspaceFactory)
                        ->get_DefaultScratchWorkspace(workspace.Put()));
    // The result is empty if the workspace does not offer raster catalogs, which the first test
    // asserts before using it.
    return workspace.As<IRasterWorkspaceEx>();
}

Variant RasterValueOf(IRasterDataset* dataset)
{
    auto value = Create<IRasterValue>(CLSID_RasterValue);
    EXPECT_EQ(S_OK, value->putref_RasterStorageDef(Create<IRasterStorageDef>(CLSID_RasterStorageDef).Get()));
    EXPECT_EQ(S_OK, value->putref_RasterDataset(dataset));
    // The cast picks the IUnknown form, so the row receives the raster value as an object.
    return Variant(static_cast<IUnknown*>(value.Get()));
}

std::vector<double> BoundsOf(IGeometry* geometry)
{
    ComPtr<IEnvelope> envelope;
    // Filled in the order xmin, ymin, xmax, ymax, the same order as FootprintCase::bounds.
    std::vector<double> bounds(4);
    EXPECT_EQ(S_OK, geometry->get_Envelope(envelope.Put()));
    envelope->QueryCoords(&bounds[0], &bounds[1], &bounds[2], &bounds[3]);
    return bounds;
}

// A catalog in the scratch workspace over one 40 x 30 GeoTIFF of 10 m cells in UTM 33N, from
// (1000, 1700) to (1400, 2000). Each test deletes its catalog, which lets its datasets go.
class RasterCatalogTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Each pixel holds its column number.
        WriteTiff(m_folder.File("item.tif"), TiffSpec{40, 30, 1, GDT_Byte, true, {}, [](int, int x, int) { return x; }});
        m_dataset = OpenRasterFile(m_folder, L"item.tif");
    }

    ComPtr<ITable> MakeCatalog(const wchar_t* name, LONG code)
    {
        ComPtr<IRasterCatalog> catalog;
        EXPECT_EQ(S_OK, ScratchRasterWorkspace()->CreateRasterCatalog(
                            BString(name), CatalogFields(CatalogReference(code).Get()).Get(), BString(L"Shape"),
                            BString(L"Raster"), BString(L"DEFAULTS"), catalog.Put()));
        return catalog.As<ITable>();
    }

    ComPtr<IRow> StoreItem(ITable* catalog)
    {
        ComPtr<IRow> row;
        EXPECT_EQ(S_OK, catalog->CreateRow(row.Put()));
        // Column 2 is the raster field. No shape is set here, so any shape read back later was
        // made by storing the row.
        EXPECT_EQ(S_OK, row->put_Value(2, RasterValueOf(m_dataset.Get())));
        EXPECT_EQ(S_OK, row->Store());
        return row;
    }

    static void Drop(ITable* catalog) { EXPECT_EQ(S_OK, QueryTo<IDataset>(catalog)->Delete()); }

    // Members are destroyed in reverse order, so the dataset reference is released before the
    // folder that holds its file.
    TempFolder m_folder;
    ComPtr<IRasterDataset> m_dataset;
};

TEST_F(RasterCatalogTest, ScratchWorkspaceMakesRasterCatalogsOnlyOfAShapeAndARasterField)
{
    auto workspace = ScratchRasterWorkspace();
    ASSERT_TRUE(workspace);
    auto catalog = MakeCatalog(L"zCatalogFields", 32633);
    ASSERT_TRUE(catalog);
    BString name;
    // The same name must come back through both interfaces that report the raster field.
    EXPECT_EQ(S_OK, catalog.As<IRasterCatalog>()->get_RasterFieldName(&name));
    EXPECT_STREQ(L"Raster", name);
    EXPECT_EQ(S_OK, catalog.As<IRasterFieldInfo>()->get_RasterFieldName(&name));
    EXPECT_STREQ(L"Raster", name);
    EXPECT_TRUE(catalog.As<IFeatureClass>());

    // A shape or raster field name that names no field of that type makes nothing.
    ComPtr<IRasterCatalog> none;
    // "Name" is an existing field but holds text, so this checks the field's type and not only its
    // presence. The next call does the same by offering the shape field as the raster field.
    EXPECT_EQ(E_INVALIDARG, workspace->CreateRasterCatalog(BString(L"zWrongShape"), CatalogFields(nullptr).Get(),
                                                           BString(L"Name"), BString(L"Raster"), nullptr, none.Put()));
    EXPECT_EQ(E_INVALIDARG, workspace->CreateRasterCatalog(BString(L"zWrongRaster"), CatalogFields(nullptr).Get(),
                                                           BString(L"Shape"), BString(L"Shape"), nullptr, none.Put()));
    EXPECT_FALSE(none);
    // The fields are valid here, so only the null result pointer can be the cause of the error.
    EXPECT_EQ(E_POINTER, workspace->CreateRasterCatalog(BString(L"zNoOut"), CatalogFields(nullptr).Get(),
                                                        BString(L"Shape"), BString(L"Raster"), nullptr, nullptr));
    Drop(catalog.Get());
}

struct FootprintCase {
    const char* sentence;
    LONG catalogCode;
    std::vector<double> bounds;  // xmin, ymin, xmax, ymax of the stored shape
    // In the units of the catalog reference: metres for the UTM case, degrees for the geographic
    // one.
    double tolerance;
};

// Joins the file and catalog helpers of the fixture with one footprint case per run.
class StoredFootprintTest : public RasterCatalogTest, public testing::WithParamInterface<FootprintCase> {};

TEST_P(StoredFootprintTest, StoredRowTakesItsRasterFootprintAsShapeInTheCatalogReference)
{
    const FootprintCase& c = GetParam();
    auto catalog = MakeCatalog(L"zFootprints", c.catalogCode);
    auto row = StoreItem(catalog.Get());

    ComPtr<IRow> found;
    // The first row stored in a new catalog has the ID 1.
    ASSERT_EQ(S_OK, catalog->GetRow(1, found.Put()));
    Variant shape;
    ASSERT_EQ(S_OK, found->get_Value(1, &shape));
    ASSERT_EQ(VT_UNKNOWN, shape.vt);
    const auto bounds = BoundsOf(QueryTo<IGeometry>(shape.punkVal).Get());
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(c.bounds[i], bounds[i], c.tolerance) << i;

    // The spatial search finds the row by that shape.
    auto filter = Create<ISpatialFilter>(CLSID_SpatialFilter);
    auto window = Create<IEnvelope>(CLSID_Envelope);
    // The window is the lower left quarter of the stored shape; in the UTM case it runs from
    // (1000, 1700) to (1200, 1850). It is built from the bounds read back, so it overlaps the
    // shape in either reference.
    window->PutCoords(bounds[0], bounds[1], (bounds[0] + bounds[2]) / 2, (bounds[1] + bounds[3]) / 2);
    // The window's numbers are in the catalog reference, so it has to carry that reference for the
    // search to place it correctly.
    window.As<IGeometry>()->putref_SpatialReference(CatalogReference(c.catalogCode).Get());
    filter->putref_Geometry(window.As<IGeometry>().Get());
    filter->put_SpatialRel(1);
    LONG count = 0;
    EXPECT_EQ(S_OK, catalog->RowCount(filter.Get(), &count));
    EXPECT_EQ(1, count);
    Drop(catalog.Get());
}

// The raster is 40 x 10 = 400 m wide and 30 x 10 = 300 m high, which gives the first bounds
// directly. In the second case 1e-5 degrees is about one metre near the equator, a tenth of a
// cell.
INSTANTIATE_TEST_SUITE_P(
    Catalogs, StoredFootprintTest,
    testing::Values(FootprintCase{"in the raster's own reference", 32633, {1000, 1700, 1400, 2000}, 1e-6},
                    // As gdaltransform puts the corners from UTM 33N into degrees.
                    FootprintCase{"projected into geographic degrees", 4326, {10.52022, 0.015333, 10.52380, 0.018039}, 1e-5}),
    [](const testing::TestParamInfo<FootprintCase>& info) { return ParamName(info.param.sentence); });

TEST_F(RasterCatalogTest, CatalogRowsAreItemsThatGiveTheirDatasetAndItsName)
{
    auto catalog = MakeCatalog(L"zItems", 32633);
    StoreItem(catalog.Get());

    // Rows read back, also through a table reopened by name, hold the very dataset stored.
    ComPtr<IName> fullName;
    // The table is reopened through its name, so the search below runs on what the store hands out
    // and not on the pointer that made the catalog.
    ASSERT_EQ(S_OK, QueryTo<IDataset>(catalog.Get())->get_FullName(fullName.Put()));
    ComPtr<IUnknown> reopened;
    ASSERT_EQ(S_OK, fullName->Open(reopened.Put()));
    ASSERT_TRUE(QueryTo<IRasterCatalog>(reopened.Get()));
    ComPtr<ICursor> cursor;
    // A null filter selects all rows, here the single stored item.
    ASSERT_EQ(S_OK, QueryTo<ITable>(reopened.Get())->Search(nullptr, VARIANT_TRUE, cursor.Put()));
    ComPtr<IRow> row;
    ASSERT_EQ(S_OK, cursor->NextRow(row.Put()));
    auto item = row.As<IRasterCatalogItem2>();
    ASSERT_TRUE(item);
    ComPtr<IRasterDataset> dataset;
    EXPECT_EQ(S_OK, item->get_RasterDataset(dataset.Put()));
    // Object identity is checked: a second dataset opened from the same file would not pass.
    EXPECT_TRUE(IsSameObject(m_dataset.Get(), dataset.Get()));
    ComPtr<IName> name;
    EXPECT_EQ(S_OK, item->get_RasterDatasetName(name.Put()));
    ComPtr<IUnknown> opened;
    ASSERT_TRUE(name);
    EXPECT_EQ(S_OK, name->Open(opened.Put()));
    EXPECT_TRUE(QueryTo<IRasterDataset>(opened.Get()));

    // A row whose raster field is empty is an item of no dataset.
    ComPtr<IRow> empty;
    ASSERT_EQ(S_OK, catalog->CreateRow(empty.Put()));
    ComPtr<IRasterDataset> nothing;
    // Having no dataset is a normal answer, S_FALSE, but a name cannot be made from nothing and is
    // an error.
    EXPECT_EQ(S_FALSE, empty.As<IRasterCatalogItem>()->get_RasterDataset(nothing.Put()));
    // The variable still holds the name of the stored item before this call, so the check below
    // also shows that a failed call leaves no old name behind.
    EXPECT_EQ(E_FAIL, empty.As<IRasterCatalogItem2>()->get_RasterDatasetName(name.Put()));
    EXPECT_FALSE(name);
    cursor.Reset();  // an open search keeps the table from being dropped
    Drop(catalog.Get());
}

TEST_F(RasterCatalogTest, DeletingTheCatalogLetsItsDatasetsGoAndItsNameFree)
{
    auto catalog = MakeCatalog(L"zDeleted", 32633);
    StoreItem(catalog.Get());
    // Release returns the count that remains, so the pair reads the reference count without
    // changing it. The row returned by StoreItem is already gone by now, so it does not add to the
    // number.
    const ULONG held = (m_dataset->AddRef(), m_dataset->Release());
    Drop(catalog.Get());
    // The deleted catalog must give up exactly one reference, the one its stored row held.
    EXPECT_EQ(held - 1, (m_dataset->AddRef(), m_dataset->Release()));

    ComPtr<IWorkspace> workspace;
    Create<IScratchWorkspaceFactory>(CLSID_ScratchWorkspaceFactory)->get_DefaultScratchWorkspace(workspace.Put());
    ComPtr<ITable> gone;
    EXPECT_EQ(E_INVALIDARG, workspace.As<IFeatureWorkspace>()->OpenTable(BString(L"zDeleted"), gone.Put()));
    // Creating a second catalog of the same name shows that deletion left no entry to collide
    // with.
    auto again = MakeCatalog(L"zDeleted", 32633);
    EXPECT_TRUE(again);
    Drop(again.Get());
}

TEST_F(RasterCatalogTest, RowsOfPlainTablesAreNoCatalogItems)
{
    auto fields = Create<IFieldsEdit>(CLSID_Fields);
    fields->AddField(FieldOf(L"Path", toviFieldTypeString).Get());
    ComPtr<IWorkspace> workspace;
    Create<IScratchWorkspaceFactory>(CLSID_ScratchWorkspaceFactory)->get_DefaultScratchWorkspace(workspace.Put());
    ComPtr<ITable> table;
    ASSERT_EQ(S_OK, workspace.As<IFeatureWorkspace>()->CreateTable(BString(L"zPlain"), fields.As<IFields>().Get(), nullptr,
                                                                  nullptr, nullptr, table.Put()));
    // A table without a raster field does not offer the catalog interface, and its rows below do
    // not offer the item interface. Callers can therefore tell catalogs apart by asking for the
    // interface.
    EXPECT_FALSE(table.As<IRasterCatalog>());
    ComPtr<IRow> row;
    ASSERT_EQ(S_OK, table->CreateRow(row.Put()));
    EXPECT_FALSE(row.As<IRasterCatalogItem>());
    Drop(table.Get());
}

}  // namespace
