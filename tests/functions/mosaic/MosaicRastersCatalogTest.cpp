// The temporary catalog of the mosaic-rasters function: its schema and name, and the rows its
// inputs become.
#include "functions/mosaic/MosaicRastersCatalog.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/platform/TestSupport.h"
#include "tests/support/DebugLines.h"
#include "tests/support/PlatformClassReplaced.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

ComPtr<IRasterCatalog> NewCatalog(LONG code)
{
    ComPtr<IRasterCatalog> catalog;
    CreateMosaicRC(catalog.Put(), SpatialReferenceOf(code).Get());
    return catalog;
}

// A name that was not set comes back as an empty string, since a wstring cannot be built from a
// null pointer.
std::wstring NameOf(IRasterCatalog* catalog)
{
    BString name;
    EXPECT_EQ(S_OK, QueryTo<IDataset>(catalog)->get_Name(&name));
    return name ? std::wstring(name) : std::wstring();
}

// Adds a failure when the value is not a double, as for a null field; the number returned then
// means nothing.
double ValueOf(IRow* row, LONG index)
{
    Variant value;
    EXPECT_EQ(S_OK, row->get_Value(index, &value));
    EXPECT_EQ(VT_R8, value.vt);
    return value.dblVal;
}

// One catalog row as the tests compare it. The bounds are in the order of QueryCoords, xmin, ymin,
// xmax, ymax, and stay four zeros when the row has no geometry.
struct ItemRow {
    double centerX, centerY, lowPS;
    std::vector<double> shapeBounds;
};

// Returns the rows in cursor order, which the callers compare with the order of loading. A search
// that fails gives an empty list along with a test failure.
std::vector<ItemRow> RowsOf(IRasterCatalog* catalog)
{
    std::vector<ItemRow> rows;
    ComPtr<ICursor> cursor;
    EXPECT_EQ(S_OK, QueryTo<ITable>(catalog)->Search(nullptr, VARIANT_FALSE, cursor.Put()));
    ComPtr<IRow> row;
    // Any answer but S_OK ends the loop, the end of the rows as well as an error.
    while (cursor && cursor->NextRow(row.Put()) == S_OK) {
        // Columns 4, 5 and 6 are CenterX, CenterY and LowPS.
        ItemRow item{ValueOf(row.Get(), 4), ValueOf(row.Get(), 5), ValueOf(row.Get(), 6), std::vector<double>(4)};
        Variant shape;
        EXPECT_EQ(S_OK, row->get_Value(1, &shape));
        ComPtr<IEnvelope> envelope;
        // A shape that is not an object, such as a null value, skips the envelope and leaves the
        // bounds at zero.
        if (auto geometry = shape.vt == VT_UNKNOWN ? QueryTo<IGeometry>(shape.punkVal) : nullptr) {
            geometry->get_Envelope(envelope.Put());
            envelope->QueryCoords(&item.shapeBounds[0], &item.shapeBounds[1], &item.shapeBounds[2], &item.shapeBounds[3]);
        }
        rows.push_back(item);
    }
    return rows;
}

// Deletes the table itself; releasing the catalog pointer alone would leave it in the scratch
// workspace.
void Drop(IRasterCatalog* catalog) { EXPECT_EQ(S_OK, QueryTo<IDataset>(catalog)->Delete()); }

// A catalog made elsewhere that answers every interface of the one it wraps but one.
class HidingCatalog final : public PlatformObject<HidingCatalog, IRasterCatalog> {
public:
    HidingCatalog(IRasterCatalog* inner, const IID& hidden) : m_inner(inner), m_hidden(hidden) {}

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        // Tested before anything else so that the wrapped catalog never gets to answer for the
        // hidden interface. COM requires the out pointer to be cleared on failure.
        if (iid == m_hidden) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // These two are answered by the wrapper itself, so a caller that asks for the catalog
        // again keeps the object that hides the interface.
        if (iid == IID_IUnknown || iid == IID_IRasterCatalog)
            return PlatformObject::QueryInterface(iid, out);
        // The pointer handed out here belongs to the wrapped catalog, so calls on it no longer
        // pass through the wrapper.
        return m_inner->QueryInterface(iid, out);
    }
    HRESULT get_RasterFieldName(BSTR* name) override { return m_inner->get_RasterFieldName(name); }

private:
    ComPtr<IRasterCatalog> m_inner;
    // Held by reference, so the identifier must outlive the object; the tests pass the global IID
    // constants.
    const IID& m_hidden;
};

// A scratch workspace that keeps no rasters: a workspace and nothing more.
class PlainWorkspace final : public PlatformObject<PlainWorkspace, IWorkspace> {
public:
    // The methods are here only because the interface demands them. What matters is that
    // IRasterWorkspaceEx is not among the class's interfaces, so a query for it is turned down.
    HRESULT get_PathName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Type(toviWorkspaceType*) override { return E_NOTIMPL; }
    HRESULT get_WorkspaceFactory(IWorkspaceFactory**) override { return E_NOTIMPL; }
};

class PlainScratchFactory final : public PlatformObject<PlainScratchFactory, IScratchWorkspaceFactory> {
public:
    // Adopt takes over the reference that new gives, and QueryInterface adds one for the caller.
    // When the temporary goes, the caller's reference is the only one left, or the object is
    // destroyed if the query failed.
    static HRESULT CreateInstance(REFIID iid, void** out)
    {
        return ComPtr<PlainScratchFactory>::Adopt(new PlainScratchFactory)->QueryInterface(iid, out);
    }
    // The new workspace's first reference passes to the caller, who has to release it.
    HRESULT get_DefaultScratchWorkspace(IWorkspace** workspace) override
    {
        *workspace = new PlainWorkspace;
        return S_OK;
    }
};

TEST(MosaicRastersCatalogTest, AScratchWorkspaceThatKeepsNoRastersMakesNoCatalogWithADebugLine)
{
    // Has to be in place before CreateMosaicRC asks for the scratch workspace.
    PlatformClassReplaced<CLSID_ScratchWorkspaceFactory> plain(&PlatformClassFactory<PlainScratchFactory>::GetClassObject);
    // Made outside the capture, so that the captured lines come from creating the catalog alone.
    const auto reference = SpatialReferenceOf(32633);
    ComPtr<IRasterCatalog> catalog;
    const auto lines = CaptureDebugLines([&] { CreateMosaicRC(catalog.Put(), reference.Get()); });
    EXPECT_FALSE(catalog);
    // The comparison takes in the whole list, so a second debug line would fail it too.
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IRasterWorkspaceEx, E_NOINTERFACE)}, lines);
}

TEST(MosaicRastersCatalogTest, CatalogsGetTheFixedSchemaAndANewGuidNameEachInTheScratchWorkspace)
{
    auto first = NewCatalog(32633);
    auto second = NewCatalog(32633);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // A GUID in capitals with underscores for its hyphens, between z and y: 32 digits, 4
    // underscores and 2 letters make 38 characters.
    const std::wregex pattern(L"z[0-9A-F]{8}_[0-9A-F]{4}_[0-9A-F]{4}_[0-9A-F]{4}_[0-9A-F]{12}y");
    EXPECT_TRUE(std::regex_match(NameOf(first.Get()), pattern)) << NameOf(first.Get()).size();
    EXPECT_NE(NameOf(first.Get()), NameOf(second.Get()));

    ComPtr<IFields> fields;
    ASSERT_EQ(S_OK, first.As<ITable>()->get_Fields(fields.Put()));
    // The order counts as much as the names and types, because RowsOf reads the columns by index.
    const std::vector<std::pair<std::wstring, toviFieldType>> expected = {
        {L"OBJECTID", toviFieldTypeOID},  {L"Shape", toviFieldTypeGeometry}, {L"Raster", toviFieldTypeRaster},
        {L"Name", toviFieldTypeString},   {L"CenterX", toviFieldTypeDouble}, {L"CenterY", toviFieldTypeDouble},
        {L"LowPS", toviFieldTypeDouble}};
    LONG count = 0;
    fields->get_FieldCount(&count);
    // Stops on another count, since the loop indexes the expected fields by it.
    ASSERT_EQ(7, count);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        fields->get_Field(i, field.Put());
        BString name;
        toviFieldType type;
        field->get_Name(&name);
        field->get_Type(&type);
        EXPECT_EQ(expected[static_cast<size_t>(i)].first, std::wstring(name));
        EXPECT_EQ(expected[static_cast<size_t>(i)].second, type);
    }
    ComPtr<ISpatialReference> reference;
    ASSERT_EQ(S_OK, first.As<IGeoDataset>()->get_SpatialReference(reference.Put()));
    ComPtr<IWorkspace> scratch, own;
    // The workspaces are compared by path, so the factory need not hand out the very object that
    // the catalog holds.
    Create<IScratchWorkspaceFactory>(CLSID_ScratchWorkspaceFactory)->get_DefaultScratchWorkspace(scratch.Put());
    first.As<IDataset>()->get_Workspace(own.Put());
    BString scratchPath, ownPath;
    scratch->get_PathName(&scratchPath);
    own->get_PathName(&ownPath);
    EXPECT_STREQ(scratchPath, ownPath);
    Drop(first.Get());
    Drop(second.Get());
}

// Inputs of 10 m cells in UTM 33N; the last one is given as a raster of half as many rows (cells
// of 10 x 20 m).
class MosaicRastersLoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The origin is the lower left corner: 20 x 10 cells of 10 m from (1000, 1600) reach to
        // (1200, 1700). The second file, 10 x 10 cells from (1100, 1650), reaches to (1200, 1750)
        // and overlaps the first.
        WriteGeoTiff(m_folder, TiffSpec{L"a.tif", 20, 10, 1, PT_UCHAR, 1000.0, 1600.0, 10.0, 0.0,
                                        [](LONG, LONG x, LONG) { return x + 1.0; }});
        WriteGeoTiff(m_folder, TiffSpec{L"b.tif", 10, 10, 1, PT_UCHAR, 1100.0, 1650.0, 10.0, 0.0,
                                        [](LONG, LONG, LONG y) { return y + 1.0; }});
        m_a = OpenGeoTiff(m_folder, L"a.tif");
        m_b = OpenGeoTiff(m_folder, L"b.tif");
    }

    // Declared before the datasets because members are destroyed in reverse order: the datasets
    // let go of their files before the folder goes.
    TestFolder m_folder;
    ComPtr<IRasterDataset> m_a, m_b;
};

TEST_F(MosaicRastersLoadTest, RowsHoldTheCentreAndXCellSizeOfEachInputInLoadOrderWithItsFootprintAsShape)
{
    auto catalog = NewCatalog(32633);
    ASSERT_TRUE(catalog);
    ComPtr<IRaster> halfRows;
    ASSERT_EQ(S_OK, m_b.As<IRasterDataset2>()->CreateFullRaster(halfRows.Put()));
    // The extent stays 100 m high, so 5 rows make cells 20 m high while their width stays 10 m. A
    // LowPS taken from the height would be 20, and a mean of both 15.
    ASSERT_EQ(S_OK, halfRows.As<IRasterProps>()->put_Height(5));
    EXPECT_EQ(S_OK, LoadRasterDatasetIntoUMCatalog(m_a.Get(), catalog.Get()));
    EXPECT_EQ(S_OK, LoadRasterDatasetIntoUMCatalog(m_b.Get(), catalog.Get()));
    EXPECT_EQ(S_OK, LoadRasterDatasetIntoUMCatalog(halfRows.Get(), catalog.Get()));

    const auto rows = RowsOf(catalog.Get());
    ASSERT_EQ(3u, rows.size());
    // The centre is the middle of the bounds: (1000 + 1200) / 2 = 1100 and (1600 + 1700) / 2 =
    // 1650 for the first input. The third row equals the second, as halving the rows changes
    // neither extent nor cell width.
    const ItemRow expected[] = {{1100.0, 1650.0, 10.0, {1000, 1600, 1200, 1700}},
                                {1150.0, 1700.0, 10.0, {1100, 1650, 1200, 1750}},
                                {1150.0, 1700.0, 10.0, {1100, 1650, 1200, 1750}}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_DOUBLE_EQ(expected[i].centerX, rows[i].centerX) << i;
        EXPECT_DOUBLE_EQ(expected[i].centerY, rows[i].centerY) << i;
        EXPECT_DOUBLE_EQ(expected[i].lowPS, rows[i].lowPS) << i;
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(expected[i].shapeBounds[k], rows[i].shapeBounds[k], 1e-6) << i << " " << k;
    }
    Drop(catalog.Get());
}

TEST_F(MosaicRastersLoadTest, AnInputInAnotherReferenceIsMeasuredInTheCatalogs)
{
    auto catalog = NewCatalog(4326);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(S_OK, LoadRasterDatasetIntoUMCatalog(m_a.Get(), catalog.Get()));
    const auto rows = RowsOf(catalog.Get());
    ASSERT_EQ(1u, rows.size());
    // Where gdaltransform puts the centre (1100, 1650) of UTM 33N in degrees.
    EXPECT_NEAR(10.52111, rows[0].centerX, 1e-5);
    EXPECT_NEAR(0.014882, rows[0].centerY, 1e-5);
    EXPECT_GT(rows[0].lowPS, 0.0);
    // Near the equator 10 m are about 0.00009 degrees, so a cell size left in metres would be far
    // above this limit.
    EXPECT_LT(rows[0].lowPS, 0.001);
    Drop(catalog.Get());
}

TEST_F(MosaicRastersLoadTest, AnInputThatDoesNotOpenLeavesNoRowAndTheEarlierRowsStored)
{
    auto catalog = NewCatalog(32633);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(S_OK, LoadRasterDatasetIntoUMCatalog(m_a.Get(), catalog.Get()));
    // The bad input comes after a good one, so the single row counted below shows both that it
    // added nothing and that it took nothing away.
    CountedObject nothing;
    EXPECT_TRUE(FAILED(LoadRasterDatasetIntoUMCatalog(&nothing, catalog.Get())));
    EXPECT_EQ(1u, RowsOf(catalog.Get()).size());
    Drop(catalog.Get());
}

// A catalog without an interface the load needs (none at all when NULL) fails it with E_POINTER
// and the query's debug line, and keeps no row.
TEST_F(MosaicRastersLoadTest, ACatalogWithoutAnInterfaceTheLoadNeedsIsRefusedWithADebugLine)
{
    // All cases share this one catalog, so a row left by one of them would also show in those
    // after it.
    auto catalog = NewCatalog(32633);
    ASSERT_TRUE(catalog);
    const struct {
        const char* what;
        const IID* hidden;  // NULL: no catalog
    } cases[] = {
        {"no catalog", nullptr},
        {"no table", &IID_ITable},
        {"no raster field information", &IID_IRasterFieldInfo},
        {"no geographic dataset", &IID_IGeoDataset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Stays empty in the first case, which hands the load a null catalog.
        ComPtr<IRasterCatalog> hiding;
        if (c.hidden)
            hiding = ComPtr<IRasterCatalog>::Adopt(new HidingCatalog(catalog.Get(), *c.hidden));
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines([&] { hr = LoadRasterDatasetIntoUMCatalog(m_a.Get(), hiding.Get()); });
        EXPECT_EQ(E_POINTER, hr);
        // One line is expected in each case, as the load stops at the first query that fails. With
        // no catalog that is the query for ITable, which answers E_POINTER instead of
        // E_NOINTERFACE.
        EXPECT_EQ(std::vector<std::wstring>{c.hidden ? QueryFailedLine(*c.hidden, E_NOINTERFACE)
                                                     : QueryFailedLine(IID_ITable, E_POINTER)},
                  lines);
        // Read through the real catalog, because the wrapper may be hiding the ITable that RowsOf
        // needs.
        EXPECT_TRUE(RowsOf(catalog.Get()).empty());
    }
    Drop(catalog.Get());
}

}  // namespace
