// The items of a mosaic: dataset names of catalog rows, the item cache and its band list, item
// rasters with their band subsets and footprint clips, items that do not open, and item groups.
#include "functions/mosaic/ItemCollections.h"
#include "functions/mosaic/MosaicItems.h"
#include "functions/mosaic/MosaicRastersCatalog.h"
#include "tests/functions/mosaic/MosaicCatalogSupport.h"
#include "platform/framework/BString.h"
#include "platform/framework/ServerLogger.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/win/PlatformClass.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/platform/raster/RasterSettingsSupport.h"
#include "tests/support/PlatformClassReplaced.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

ComPtr<IField> FieldOf(const wchar_t* name, toviFieldType type)
{
    auto field = Create<IFieldEdit>(CLSID_Field);
    field->put_Name(BString(name));
    field->put_Type(type);
    return field.As<IField>();
}

ComPtr<IGeometry> Polygon(const std::vector<WKSPoint>& ring, ISpatialReference* reference = nullptr)
{
    auto polygon = Create<IPointCollection>(CLSID_Polygon);
    polygon->AddWKSPoints(static_cast<LONG>(ring.size()), ring.data());
    polygon.As<IGeometry>()->putref_SpatialReference(reference);
    return polygon.As<IGeometry>();
}

ComPtr<ILongArray> Bands(const std::vector<LONG>& ids)
{
    auto list = Create<ILongArray>(CLSID_LongArray);
    for (LONG id : ids)
        list->Add(id);
    return list;
}

LONG BandCount(IRaster* raster)
{
    LONG count = 0;
    QueryTo<IRasterBandCollection>(raster)->get_Count(&count);
    return count;
}

// A netCDF file whose variable "values" (2 x 3) lies in the group "grid".
void WriteGroupedVariable(const std::string& path)
{
    GDALAllRegister();
    std::unique_ptr<GDALDataset> file(
        GetGDALDriverManager()->GetDriverByName("netCDF")->CreateMultiDimensional(path.c_str(), nullptr, nullptr));
    ASSERT_NE(nullptr, file);
    auto group = file->GetRootGroup()->CreateGroup("grid");
    auto values = group->CreateMDArray(
        "values", {group->CreateDimension("y", "", "", 2), group->CreateDimension("x", "", "", 3)},
        GDALExtendedDataType::Create(GDT_Float64));
    const double numbers[] = {1, 2, 3, 4, 5, 6};
    const GUInt64 start[] = {0, 0};
    const size_t count[] = {2, 3};
    ASSERT_TRUE(values->Write(start, count, nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float64), numbers));
}

// The blend width and type the item path tells the blend operator.
class RecordingBlender final : public PlatformObject<RecordingBlender, IMosaicOperator, IBlendMosaicker> {
public:
    HRESULT Init(LONG, LONG, LONG) override { return S_OK; }
    HRESULT put_Band(LONG) override { return S_OK; }
    HRESULT Combine(LONG, LONG, LONG, LONG, LONG, LONG, rstPixelType, const void*, const BYTE*, void*, BYTE*) override
    {
        return S_OK;
    }
    HRESULT put_BlendWidth(LONG width) override
    {
        told.push_back(width);
        return S_OK;
    }
    HRESULT put_BlendType(LONG type) override
    {
        told.push_back(type);
        return S_OK;
    }
    HRESULT SetItem(LONG, LONG, IEnvelope*, IGeometry*) override { return S_OK; }

    // Widths and types in the order told.
    std::vector<LONG> told;
};

// Counts the row and cursor events it hears.
class CountingSink final : public PlatformObject<CountingSink, IObjectClassEvents, IInternalCursorEvents> {
public:
    HRESULT OnCreate(IObject*) override { return Count(); }
    HRESULT OnDelete(IObject*) override { return Count(); }
    HRESULT OnChange(IObject*) override { return Count(); }
    HRESULT OnCursorStart() override { return Count(); }
    HRESULT OnCursorEnd() override { return Count(); }
    HRESULT OnCursorFlush() override { return Count(); }
    HRESULT OnCursorInsert(IRowBuffer*, ITable*, LONG) override { return Count(); }
    HRESULT OnCursorDelete(IEnvelope*, ITable*, LONG) override { return Count(); }
    HRESULT OnCursorUpdate(IRowBuffer*, ITable*, LONG) override { return Count(); }

    int heard = 0;

private:
    HRESULT Count()
    {
        ++heard;
        return S_OK;
    }
};

// The image space of an item: it defines itself as the system it was made of.
class ImageSpace final : public PlatformObject<ImageSpace, ISpatialReference, IImageCoordinateSystem> {
public:
    explicit ImageSpace(ISpatialReference* of) : m_of(of) {}
    HRESULT get_Name(BSTR* name) override { return m_of->get_Name(name); }
    HRESULT get_FactoryCode(LONG* code) override { return m_of->get_FactoryCode(code); }
    HRESULT ExportToWKT(BSTR* wkt) override { return m_of->ExportToWKT(wkt); }
    HRESULT HasXYPrecision() override { return m_of->HasXYPrecision(); }

private:
    ComPtr<ISpatialReference> m_of;
};

// A clip function that refuses every binding.
class RefusingClip final : public PlatformObject<RefusingClip, IRasterFunction> {
public:
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_Name(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT get_Description(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_Description(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT get_PixelType(rstPixelType*) override { return E_NOTIMPL; }
    HRESULT put_PixelType(rstPixelType) override { return E_NOTIMPL; }
    HRESULT Bind(IUnknown*) override { return E_ACCESSDENIED; }
    HRESULT get_Valid(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Update() override { return E_NOTIMPL; }
    HRESULT get_RasterInfo(IRasterInfo**) override { return E_NOTIMPL; }
    HRESULT Read(IPnt*, IRaster*, IPixelBlock*) override { return E_NOTIMPL; }
};

// A catalog row whose raster value is known by a dataset name only.
class NamedItemRow final : public PlatformObject<NamedItemRow, IRow, IRasterCatalogItem2> {
public:
    NamedItemRow(LONG oid, IName* name) : m_oid(oid), m_name(name) {}
    HRESULT get_Value(LONG, VARIANT* value) override
    {
        VariantInit(value);
        value->vt = VT_NULL;
        return S_OK;
    }
    HRESULT put_Value(LONG, VARIANT) override { return E_NOTIMPL; }
    HRESULT get_OID(LONG* oid) override { return (*oid = m_oid), S_OK; }
    HRESULT get_RasterDataset(IRasterDataset**) override { return E_NOTIMPL; }
    HRESULT get_RasterDatasetName(IName** name) override { return m_name.CopyTo(name), S_OK; }

private:
    LONG m_oid;
    ComPtr<IName> m_name;
};

// An image coordinate system helper that takes items through as they are and notes what it is
// told, in order.
class RecordingImageHelper final : public PlatformObject<RecordingImageHelper, IImageCoordinateSystemHelper> {
public:
    HRESULT putref_Dataset(IRasterDataset* dataset) override
    {
        m_dataset = ComPtr<IRasterDataset>(dataset);
        return Note(L"dataset");
    }
    HRESULT put_RasterID(LONG oid) override { return Note(L"oid " + std::to_wstring(oid)); }
    HRESULT put_CompleteName(BSTR name) override { return Note(L"name " + std::wstring(name ? name : L"")); }
    HRESULT get_ImageCoordinateSystem(ISpatialReference** system) override
    {
        return m_dataset.As<IGeoDataset>()->get_SpatialReference(system);
    }
    HRESULT put_InImageSpace(VARIANT_BOOL) override { return S_OK; }
    HRESULT get_Dataset(IRasterDataset** dataset) override { return m_dataset.CopyTo(dataset), S_OK; }
    HRESULT putref_Raster(IRaster*) override { return S_OK; }
    HRESULT get_Raster(IRaster**) override { return E_NOTIMPL; }

    static inline std::vector<std::wstring> told;

private:
    static HRESULT Note(const std::wstring& call)
    {
        told.push_back(call);
        return S_OK;
    }
    ComPtr<IRasterDataset> m_dataset;
};

// The recording helper in place of the platform's for one scope.
class ImageHelperReplaced {
public:
    ImageHelperReplaced()
    {
        if (!s_platform)
            CoGetClassObject(CLSID_ImageCoordinateSystemHelper, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&s_platform));
        TOVIRegisterPlatformClass(CLSID_ImageCoordinateSystemHelper,
                                  &PlatformClassFactory<RecordingImageHelper>::GetClassObject);
        RecordingImageHelper::told.clear();
    }
    ~ImageHelperReplaced() { TOVIRegisterPlatformClass(CLSID_ImageCoordinateSystemHelper, &Platform); }
    ImageHelperReplaced(const ImageHelperReplaced&) = delete;
    ImageHelperReplaced& operator=(const ImageHelperReplaced&) = delete;

private:
    // The platform's class object lives as long as the process.
    static inline IClassFactory* s_platform = nullptr;
    static HRESULT Platform(REFIID iid, void** out) { return s_platform->QueryInterface(iid, out); }
};

// A catalog in memory (Shape in UTM 33N, Path, Category) over two GeoTIFFs of one folder: a.tif,
// 3 bands of 20 x 10 cells from (1000, 1600) whose band b holds 10 b + column, and b.tif, one band
// of 7; a row whose footprint is the left half of a.tif, a row of b.tif of category 1, rows of no
// path and of a missing file, and rows of b.tif of category 2 and of no category.
class MosaicItemsTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteGeoTiff(m_folder, TiffSpec{L"a.tif", 20, 10, 3, PT_UCHAR, 1000.0, 1600.0, 10.0, std::nullopt,
                                        [](LONG b, LONG x, LONG) { return 10.0 * b + x; }});
        WriteGeoTiff(m_folder, TiffSpec{L"b.tif", 10, 10, 1, PT_UCHAR, 1000.0, 1600.0, 10.0, std::nullopt,
                                        [](LONG, LONG, LONG) { return 7.0; }});
        m_utm = SpatialReferenceOf(32633);
        auto fields = Create<IFieldsEdit>(CLSID_Fields);
        auto shape = FieldOf(L"Shape", toviFieldTypeGeometry);
        auto definition = Create<IGeometryDefEdit>(CLSID_GeometryDef);
        definition->put_GeometryType(toviGeometryPolygon);
        definition->putref_SpatialReference(m_utm.Get());
        shape.As<IFieldEdit>()->putref_GeometryDef(definition.As<IGeometryDef>().Get());
        fields->AddField(shape.Get());
        fields->AddField(FieldOf(L"Path", toviFieldTypeString).Get());
        fields->AddField(FieldOf(L"Category", toviFieldTypeInteger).Get());
        auto factory = Create<IWorkspaceFactory>(CLSID_InMemoryWorkspaceFactory);
        ComPtr<IWorkspaceName> name;
        ASSERT_EQ(S_OK, factory->Create(nullptr, BString(L"MyInMemWs"), nullptr, 0, name.Put()));
        ComPtr<IUnknown> workspace;
        ASSERT_EQ(S_OK, name.As<IName>()->Open(workspace.Put()));
        ASSERT_EQ(S_OK, QueryTo<IFeatureWorkspace>(workspace.Get())
                            ->CreateTable(BString(L"Items"), fields.As<IFields>().Get(), nullptr, nullptr, nullptr,
                                          m_catalog.Put()));
        AddRow(Polygon({{1000, 1600}, {1100, 1600}, {1100, 1700}, {1000, 1700}}, m_utm.Get()).Get(), m_folder.File(L"a.tif"));
        AddRow(nullptr, m_folder.File(L"b.tif"), Variant(1, VT_I4));
        AddRow(nullptr, L"");
        AddRow(nullptr, m_folder.File(L"missing.tif"));
        AddRow(nullptr, m_folder.File(L"b.tif"), Variant(2, VT_I4));
        AddRow(nullptr, m_folder.File(L"b.tif"));

        m_settings.catalog = m_catalog;
        m_settings.spatialFilter = Create<ISpatialFilter>(CLSID_SpatialFilter);
        m_settings.oidFieldName = L"OBJECTID";
        m_settings.rasterFieldName = L"Path";
        m_settings.shapeFieldName = L"Shape";
        m_settings.shapeFieldIndex = 1;
        m_settings.pathFieldIndex = 2;
        m_settings.categoryFieldIndex = 3;
        SetServerLogSink([this](const ServerLogEntry& entry) { m_log.push_back(entry); });
    }
    void TearDown() override { SetServerLogSink(nullptr); }

    void AddRow(IGeometry* shape, const std::wstring& path, const Variant& category = Variant(0, VT_NULL))
    {
        ComPtr<IRow> row;
        ASSERT_EQ(S_OK, m_catalog->CreateRow(row.Put()));
        if (shape)
            row->put_Value(1, Variant(static_cast<IUnknown*>(shape)));
        row->put_Value(2, path.empty() ? Variant(0, VT_NULL) : Variant(path.c_str()));
        row->put_Value(3, category);
        ASSERT_EQ(S_OK, row->Store());
    }

    ComPtr<IRow> Row(LONG oid)
    {
        ComPtr<IRow> row;
        EXPECT_EQ(S_OK, m_catalog->GetRow(oid, row.Put()));
        return row;
    }

    TestFolder m_folder;
    ComPtr<ISpatialReference> m_utm;
    ComPtr<ITable> m_catalog;
    MosaicItemSettings m_settings;
    std::vector<ServerLogEntry> m_log;
};

TEST_F(MosaicItemsTest, RowsNameTheirDatasetByPathOrAsCatalogItemsAndNothingElse)
{
    MosaicItems items(m_settings);
    ComPtr<IName> name;
    ASSERT_EQ(S_OK, items.GetRasterDatasetName(Row(1).Get(), name.Put()));
    ComPtr<IUnknown> opened;
    EXPECT_EQ(S_OK, name->Open(opened.Put()));
    EXPECT_TRUE(QueryTo<IRasterDataset>(opened.Get()));
    BString category;
    name.As<IDatasetName>()->get_Category(&category);
    EXPECT_STREQ(L"Raster Dataset", category);

    // A path written with a backslash before its file (a catalog made on another system) has its
    // folder before that backslash.
    const std::wstring folder = m_folder.File(L"b.tif").substr(0, m_folder.File(L"b.tif").size() - 6);
    AddRow(nullptr, folder + L"\\b.tif");
    ASSERT_EQ(S_OK, items.GetRasterDatasetName(Row(7).Get(), name.Put()));
    ComPtr<IWorkspaceName> workspace;
    ASSERT_EQ(S_OK, name.As<IDatasetName>()->get_WorkspaceName(workspace.Put()));
    BString workspacePath;
    workspace->get_PathName(&workspacePath);
    EXPECT_EQ(folder, std::wstring(static_cast<BSTR>(workspacePath)));

    EXPECT_EQ(E_FAIL, items.GetRasterDatasetName(Row(3).Get(), name.Put()));  // NULL path
    EXPECT_FALSE(name);
    m_settings.uriFieldIndex = 1;  // a "URI" field shadows "Path"
    EXPECT_EQ(E_FAIL, items.GetRasterDatasetName(Row(1).Get(), name.Put()));
    m_settings.uriFieldIndex = -1;

    // A raster catalog's row names its own dataset, whatever its fields hold.
    ComPtr<IRasterCatalog> catalog;
    CreateMosaicRC(catalog.Put(), m_utm.Get());
    ASSERT_EQ(S_OK, LoadRasterDatasetIntoUMCatalog(OpenGeoTiff(m_folder, L"b.tif").Get(), catalog.Get()));
    ComPtr<IRow> item;
    ASSERT_EQ(S_OK, catalog.As<ITable>()->GetRow(1, item.Put()));
    EXPECT_EQ(S_OK, items.GetRasterDatasetName(item.Get(), name.Put()));
    EXPECT_TRUE(name);
    item.Reset();
    EXPECT_EQ(S_OK, catalog.As<IDataset>()->Delete());
}

TEST_F(MosaicItemsTest, AVariableOfAFileTakesTheWorkspaceOfTheFilesFolder)
{
    // The variable's name holds a slash: the folder is the file's, not the name's.
    const std::wstring file = m_folder.File(L"grid.nc");
    WriteGroupedVariable(WideToUtf8(file));
    AddRow(nullptr, file + L":grid/values");
    MosaicItems items(m_settings);
    ComPtr<IName> name;
    ASSERT_EQ(S_OK, items.GetRasterDatasetName(Row(7).Get(), name.Put()));
    ComPtr<IUnknown> opened;
    ASSERT_EQ(S_OK, name->Open(opened.Put()));
    auto bands = QueryTo<IRasterBandCollection>(opened.Get());
    ASSERT_TRUE(bands);
    LONG count = 0;
    bands->get_Count(&count);
    EXPECT_EQ(1, count);
}

TEST_F(MosaicItemsTest, TheCacheKeepsItemsForTheSameBandsAndEmptiesWhenTheyChange)
{
    MosaicItems items(m_settings);
    ComPtr<IRaster> first, next;
    ASSERT_EQ(S_OK, items.GetRaster(Row(2).Get(), 3, Bands({0, 1, 2}).Get(), 10.0, m_utm.Get(), nullptr, first.Put()));
    struct Step {
        std::vector<LONG> bands;
        bool same;
    };
    const Step steps[] = {{{0, 1, 2}, true}, {{0, 1, 3}, false}, {{}, false}, {{}, true}};
    for (const Step& step : steps) {
        ComPtr<ILongArray> bands = step.bands.empty() ? nullptr : Bands(step.bands);
        ASSERT_EQ(S_OK, items.GetRaster(Row(2).Get(), 3, bands.Get(), 10.0, m_utm.Get(), nullptr, next.Put()));
        EXPECT_EQ(step.same, IsSameObject(first.Get(), next.Get())) << step.bands.size();
        first = next;
    }
    // A plain open (cell size 0) is not cached.
    ASSERT_EQ(S_OK, items.GetRaster(Row(1).Get(), 0, nullptr, 0.0, nullptr, nullptr, first.Put()));
    ASSERT_EQ(S_OK, items.GetRaster(Row(1).Get(), 0, nullptr, 0.0, nullptr, nullptr, next.Put()));
    EXPECT_FALSE(IsSameObject(first.Get(), next.Get()));
}

TEST_F(MosaicItemsTest, ACachedItemComesBackWithItsOwnSettingsWhateverTheLastReadImposed)
{
    MosaicItems items(m_settings);
    ComPtr<IRaster> cached, again;
    ASSERT_EQ(S_OK, items.GetRaster(Row(2).Get(), 1, nullptr, 10.0, m_utm.Get(), nullptr, cached.Put()));
    const RasterSettings own = SettingsOf(cached.Get());
    ImposeOtherSettings(cached.Get());
    ASSERT_EQ(S_OK, items.GetRaster(Row(2).Get(), 1, nullptr, 10.0, m_utm.Get(), nullptr, again.Put()));
    EXPECT_TRUE(IsSameObject(cached.Get(), again.Get()));
    EXPECT_EQ(own, SettingsOf(again.Get()));
}

TEST_F(MosaicItemsTest, ItemRastersTakeTheirBandsAndAClipToTheirFootprint)
{
    MosaicItems items(m_settings);
    // Band 5 of a 3-band item is its last band.
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, items.GetRaster(Row(1).Get(), 1, Bands({5}).Get(), 10.0, m_utm.Get(), nullptr, raster.Put()));
    ASSERT_EQ(1, BandCount(raster.Get()));
    ExpectPlane(ReadRaster(raster.Get())[0], [](LONG x, LONG) { return 20.0 + x; });

    // Clipped to its footprint, the left half of the item, on reads and on plain opens with a
    // negative cell size, but not on the plain open of binding.
    m_settings.clipToFootprint = true;
    MosaicItems clipped(m_settings);
    for (double cellsize : {10.0, -1.0}) {
        ASSERT_EQ(S_OK, clipped.GetRaster(Row(1).Get(), 0, nullptr, cellsize, m_utm.Get(), nullptr, raster.Put()));
        ExpectPlane(ReadRaster(raster.Get())[0], [](LONG x, LONG) { return x < 10 ? x : NAN; });
        EXPECT_TRUE(clipped.ItemFootprint());
    }
    ASSERT_EQ(S_OK, clipped.GetRaster(Row(1).Get(), 0, nullptr, 0.0, nullptr, nullptr, raster.Put()));
    ExpectPlane(ReadRaster(raster.Get())[0], [](LONG x, LONG) { return x; });
    // A row without shape is not clipped and leaves no footprint.
    ASSERT_EQ(S_OK, clipped.GetRaster(Row(2).Get(), 0, nullptr, 10.0, m_utm.Get(), nullptr, raster.Put()));
    EXPECT_FALSE(clipped.ItemFootprint());
    // An empty shape is a footprint all the same: it leaves nothing of the item, which gives no
    // raster.
    AddRow(Polygon({}, m_utm.Get()).Get(), m_folder.File(L"a.tif"));
    ComPtr<IRaster> nothing;
    EXPECT_EQ(E_INVALIDARG, clipped.GetRaster(Row(7).Get(), 0, nullptr, 10.0, m_utm.Get(), nullptr, nothing.Put()));
    EXPECT_FALSE(nothing);
    EXPECT_TRUE(clipped.ItemFootprint());
}

// The dataset of a clip that does not initialise stands for the item: it has no bands, and the
// raster asked of it answers the failure.
TEST_F(MosaicItemsTest, AnItemWhoseClipDoesNotInitialiseAnswersTheFailureOfItsRaster)
{
    const PlatformClassReplaced<CLSID_ClipFunction> refusing(&PlatformClassFactory<RefusingClip>::GetClassObject);
    m_settings.clipToFootprint = true;
    MosaicItems items(m_settings);
    struct Case {
        LONG bandCount;
        ComPtr<ILongArray> bands;
        HRESULT answer;  // of the full raster, of a band of it
    };
    const Case cases[] = {{0, nullptr, E_FAIL}, {1, Bands({0}), E_INVALIDARG}};
    for (const Case& c : cases) {
        ComPtr<IRaster> raster;
        EXPECT_EQ(c.answer,
                  items.GetRaster(Row(1).Get(), c.bandCount, c.bands.Get(), 10.0, m_utm.Get(), nullptr, raster.Put()));
        EXPECT_FALSE(raster);
    }
}

TEST_F(MosaicItemsTest, AnItemTemplateReadsEachItemThroughItsRasterVariableUncached)
{
    // A template over the identity function whose "Raster" variable takes the item.
    auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    variable->put_Name(L"Raster");
    variable->put_IsDataset(VARIANT_TRUE);
    auto rasterTemplate = Create<IRasterFunctionTemplate>(CLSID_RasterFunctionTemplate);
    rasterTemplate->putref_Function(Create<IRasterFunction>(CLSID_IdentityFunction).Get());
    rasterTemplate->putref_Arguments(variable.Get());
    m_settings.itemFunction = rasterTemplate.As<IRasterFunction>();
    MosaicItems items(m_settings);
    ComPtr<IRaster> first, second;
    ASSERT_EQ(S_OK, items.GetRaster(Row(1).Get(), 0, nullptr, 10.0, m_utm.Get(), nullptr, first.Put()));
    ExpectPlane(ReadRaster(first.Get())[1], [](LONG x, LONG) { return 10.0 + x; });
    ASSERT_EQ(S_OK, items.GetRaster(Row(1).Get(), 0, nullptr, 10.0, m_utm.Get(), nullptr, second.Put()));
    EXPECT_FALSE(IsSameObject(first.Get(), second.Get()));
    // The plain open of binding does not apply it.
    ASSERT_EQ(S_OK, items.GetRaster(Row(2).Get(), 0, nullptr, 0.0, nullptr, nullptr, first.Put()));
    EXPECT_EQ(1, BandCount(first.Get()));
}

TEST_F(MosaicItemsTest, ItemsThatDoNotOpenAreLoggedAndAnsweredWithTheChainedCode)
{
    MosaicItems items(m_settings);
    for (LONG oid : {3, 4}) {
        m_log.clear();
        ComPtr<IRaster> raster;
        EXPECT_EQ(static_cast<HRESULT>(0x80041033), items.GetRaster(Row(oid).Get(), 0, nullptr, 10.0, nullptr, nullptr, raster.Put()));
        EXPECT_FALSE(raster);
        ASSERT_EQ(1u, m_log.size());
        EXPECT_EQ(2, m_log[0].level);
        EXPECT_EQ(L"MosaicFunction", m_log[0].source);
        EXPECT_EQ(80020, m_log[0].code);
        EXPECT_NE(std::wstring::npos, m_log[0].text.find(L"Items")) << oid;
        EXPECT_NE(std::wstring::npos, m_log[0].text.find(std::to_wstring(oid)));
    }
    // The log's level holds back what lies beyond it.
    SetServerLogLevel(1);
    m_log.clear();
    ComPtr<IRaster> raster;
    items.GetRaster(Row(3).Get(), 0, nullptr, 10.0, nullptr, nullptr, raster.Put());
    EXPECT_TRUE(m_log.empty());
    SetServerLogLevel(2);
}

TEST_F(MosaicItemsTest, AWhereClauseOpensItsFirstItem)
{
    MosaicItems items(m_settings);
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, items.GetRaster(L"OBJECTID = 2", raster.Put()));
    EXPECT_EQ(1, BandCount(raster.Get()));
    EXPECT_EQ(E_FAIL, items.GetRaster(L"OBJECTID = 99", raster.Put()));
    EXPECT_FALSE(raster);
    EXPECT_EQ(E_INVALIDARG, items.GetRaster(static_cast<const wchar_t*>(nullptr), raster.Put()));
    EXPECT_EQ(E_POINTER, items.GetRaster(L"OBJECTID = 2", nullptr));
}

TEST_F(MosaicItemsTest, UnderTheSeamlineMethodItemsAreClippedToTheirSeamlinesGrownByTheirBlend)
{
    // A seamline of the left quarter of a.tif (5 columns); the item's footprint is its left half.
    const WKSEnvelope seamline{1000, 1600, 1050, 1700};
    const Variant none(0, VT_NULL);
    struct Case {
        const char* sentence;
        LONG rasterId;       // of the seamline row
        Variant width, type, units;
        double functionWidth;
        LONG columns;        // kept of the item's 20
        std::vector<LONG> told;  // width and type, none when the blend became operator 2
        LONG functionUnits = toviBlendWidthPixels;
    };
    const Case cases[] = {
        {"type 2 clips to the seamline as it is", 1, Variant(4.0), Variant(2, VT_I4), none, 10.0, 5, {4, 2}},
        {"type 1 grows it by half the width", 1, Variant(3.0), Variant(1, VT_I4), none, 10.0, 6, {3, 1}},
        {"a width of 1 grows it by nothing", 1, Variant(1.0), Variant(1, VT_I4), none, 10.0, 5, {1, 1}},
        {"other types grow it by the width, here 20 m", 1, Variant(20.0), Variant(0, VT_I4), Variant(2, VT_I4), 10.0, 7,
         {2, 0}},
        {"no type is type 1", 1, Variant(4.0), none, none, 10.0, 7, {4, 1}},
        {"a width of 2.6 pixels is 3, rounded as a long", 1, Variant(2.6), Variant(0, VT_I4), none, 10.0, 8, {3, 0}},
        {"no row: the own footprint, half the function's width, type 2", 99, none, none, none, 10.0, 10, {5, 2}},
        {"under a pixel the blend is operator 2, still clipped", 99, none, none, none, 0.1, 10, {}},
        {"the function's 30 m are 3 pixels, halved", 99, none, none, none, 30.0, 10, {1, 2}, toviBlendWidthMapUnits},
    };
    LONG tableNumber = 0;
    for (const Case& c : cases) {
        auto table = MakeFeatureTable((L"Seamlines" + std::to_wstring(++tableNumber)).c_str(), m_utm.Get(),
                           {{L"RasterID", toviFieldTypeInteger},
                            {L"BlendWidth", toviFieldTypeDouble},
                            {L"BlendType", toviFieldTypeInteger},
                            {L"BlendWidthUnits", toviFieldTypeInteger}},
                           {{seamline, {Variant(c.rasterId, VT_I4), c.width, c.type, c.units}}});
        m_settings.arguments = Create<IMosaicFunctionArguments2>(CLSID_MosaicFunctionArguments);
        m_settings.arguments->putref_Seamline(table.Get());
        m_settings.mosaicMethod = toviMosaicSeamline;
        m_settings.effectiveOperatorType = MT_BLEND;
        m_settings.blendingWidth2 = c.functionWidth;
        m_settings.blendingWidthUnits = c.functionUnits;
        ComPtr<RecordingBlender> blender;
        ASSERT_EQ(S_OK, RecordingBlender::CreateInstance(IID_IMosaicOperator, blender.PutVoid()));
        m_settings.mosaicOperator = ComPtr<IMosaicOperator>(blender.Get());
        MosaicItems items(m_settings);
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, items.GetRaster(Row(1).Get(), 0, nullptr, 10.0, m_utm.Get(), nullptr, raster.Put())) << c.sentence;
        ExpectPlane(ReadRaster(raster.Get())[0], [&](LONG x, LONG) { return x < c.columns ? x : NAN; });
        EXPECT_EQ(c.told, blender->told) << c.sentence;
        EXPECT_EQ(c.told.empty() ? MT_LAST : MT_BLEND, m_settings.effectiveOperatorType) << c.sentence;
        // A cached item tells the blender the same again.
        m_settings.effectiveOperatorType = MT_BLEND;
        blender->told.clear();
        ASSERT_EQ(S_OK, items.GetRaster(Row(1).Get(), 0, nullptr, 10.0, m_utm.Get(), nullptr, raster.Put()));
        EXPECT_EQ(c.told, blender->told) << c.sentence << ", from the cache";
    }
}

TEST_F(MosaicItemsTest, ACachedItemWithoutAFootprintTellsTheBlenderItsWidthEvenBelowAPixel)
{
    // 0.1 pixels make a width of 0; the item without a shape is not blended when made, and its
    // entry keeps width 0 and type 1, which a hit tells the blender without lowering the operator.
    m_settings.clipToFootprint = true;
    m_settings.effectiveOperatorType = MT_BLEND;
    m_settings.blendingWidth2 = 0.1;
    ComPtr<RecordingBlender> blender;
    ASSERT_EQ(S_OK, RecordingBlender::CreateInstance(IID_IMosaicOperator, blender.PutVoid()));
    m_settings.mosaicOperator = ComPtr<IMosaicOperator>(blender.Get());
    MosaicItems items(m_settings);
    ComPtr<IRaster> made, cached;
    ASSERT_EQ(S_OK, items.GetRaster(Row(2).Get(), 0, nullptr, 10.0, m_utm.Get(), nullptr, made.Put()));
    EXPECT_EQ(std::vector<LONG>{}, blender->told);
    EXPECT_EQ(MT_BLEND, m_settings.effectiveOperatorType);
    ASSERT_EQ(S_OK, items.GetRaster(Row(2).Get(), 0, nullptr, 10.0, m_utm.Get(), nullptr, cached.Put()));
    EXPECT_TRUE(IsSameObject(made.Get(), cached.Get()));
    EXPECT_EQ((std::vector<LONG>{0, 1}), blender->told);
    EXPECT_EQ(MT_BLEND, m_settings.effectiveOperatorType);
}

TEST_F(MosaicItemsTest, TheSeamlineTableOpensOnceAndItsEditsReachTheSink)
{
    auto table = MakeFeatureTable(L"Seams", m_utm.Get(), {{L"RasterID", toviFieldTypeInteger}},
                                  {{{1000, 1600, 1050, 1700}, {Variant(1, VT_I4)}}});
    ComPtr<CountingSink> sink;
    ASSERT_EQ(S_OK, CountingSink::CreateInstance(IID_IObjectClassEvents, sink.PutVoid()));
    m_settings.eventSink = static_cast<IObjectClassEvents*>(sink.Get());
    auto items = std::make_unique<MosaicItems>(m_settings);
    ComPtr<IRow> row;
    EXPECT_EQ(E_FAIL, items->GetSeamlineRow(1, row.Put()));  // no seamline table
    m_settings.arguments = Create<IMosaicFunctionArguments2>(CLSID_MosaicFunctionArguments);
    m_settings.arguments->putref_Seamline(table.Get());
    EXPECT_EQ(S_OK, items->GetSeamlineRow(1, row.Put()));
    EXPECT_TRUE(row);
    EXPECT_EQ(S_FALSE, items->GetSeamlineRow(2, row.Put()));
    EXPECT_FALSE(row);
    EXPECT_EQ(0, sink->heard);  // searches are no edits

    ASSERT_EQ(S_OK, table->CreateRow(row.Put()));
    ASSERT_EQ(S_OK, row->Store());
    EXPECT_LT(0, sink->heard);
    // A Bind stops the sink hearing of edits, and connects it again once it has succeeded.
    items->DisconnectSeamlineEvents();
    int heard = sink->heard;
    ASSERT_EQ(S_OK, row->Store());
    EXPECT_EQ(heard, sink->heard);
    items->ConnectSeamlineEvents();
    ASSERT_EQ(S_OK, row->Store());
    EXPECT_LT(heard, sink->heard);
    // Gone with the items, the connection ends.
    items.reset();
    heard = sink->heard;
    ASSERT_EQ(S_OK, row->Store());
    EXPECT_EQ(heard, sink->heard);
}

TEST_F(MosaicItemsTest, ItemsOfCategoryOneTakeTheGainAndOffsetOfTheirDodgingRow)
{
    // b.tif holds 7 everywhere; its rows 2, 5 and 6 are of category 1, 2 and none, and in a catalog
    // whose "Category" holds text, rows 1 and 2 of b.tif are of the texts "1" and "abc".
    const WKSEnvelope anywhere{0, 0, 1, 1};
    const Variant b(m_folder.File(L"b.tif").c_str());
    auto texts = MakeFeatureTable(L"Texts", m_utm.Get(),
                                  {{L"Path", toviFieldTypeString}, {L"Category", toviFieldTypeString}},
                                  {{anywhere, {b, Variant(L"1")}}, {anywhere, {b, Variant(L"abc")}}});
    std::vector<std::pair<WKSEnvelope, std::vector<Variant>>> gains;
    for (LONG oid : {1, 2, 5, 6})
        gains.push_back({anywhere, {Variant(oid, VT_I4), Variant(2.0), Variant(3.0)}});
    auto dodging = MakeFeatureTable(L"Dodging", m_utm.Get(),
                                    {{L"RasterID", toviFieldTypeInteger}, {L"Gain", toviFieldTypeDouble},
                                     {L"Offset", toviFieldTypeDouble}},
                                    gains);
    m_settings.arguments = Create<IMosaicFunctionArguments2>(CLSID_MosaicFunctionArguments);
    m_settings.arguments->putref_DodgingTable(dodging.Get());
    struct Case {
        bool apply;
        LONG oid;
        double cellsize;
        double value;
        bool text = false;
        HRESULT answer = S_OK;
    };
    const Case cases[] = {{true, 2, 10.0, 17.0},       {true, 2, -1.0, 17.0},
                          {true, 2, 0.0, 7.0},         {true, 5, 10.0, 7.0},
                          {true, 6, 10.0, 7.0},        {false, 2, 10.0, 7.0},
                          {true, 1, 10.0, 17.0, true}, {true, 2, 10.0, 0.0, true, DISP_E_TYPEMISMATCH},
                          {false, 2, 10.0, 7.0, true}, {true, 2, 0.0, 7.0, true}};
    for (const Case& c : cases) {
        m_settings.applyColorCorrection = c.apply;
        MosaicItems items(m_settings);
        ComPtr<IRow> row;
        ASSERT_EQ(S_OK, (c.text ? texts : m_catalog)->GetRow(c.oid, row.Put()));
        ComPtr<IRaster> raster;
        ASSERT_EQ(c.answer, items.GetRaster(row.Get(), 0, nullptr, c.cellsize, m_utm.Get(), nullptr, raster.Put()))
            << c.oid << (c.text ? " of text" : "");
        if (c.answer == S_OK)
            ExpectPlane(ReadRaster(raster.Get())[0], [&](LONG, LONG) { return c.value; });
        else
            EXPECT_FALSE(raster);
    }

    // Corrected items are cached, unless the table corrects by subsets.
    m_settings.applyColorCorrection = true;
    for (bool subsets : {false, true}) {
        std::vector<std::pair<const wchar_t*, toviFieldType>> fields = {
            {L"RasterID", toviFieldTypeInteger}, {L"Gain", toviFieldTypeDouble}, {L"Offset", toviFieldTypeDouble}};
        if (subsets)
            fields.emplace_back(L"SubsetIndex", toviFieldTypeInteger);
        m_settings.arguments->putref_DodgingTable(
            MakeFeatureTable(subsets ? L"Subsets" : L"Whole", m_utm.Get(), fields,
                             {{anywhere, {Variant(2, VT_I4), Variant(1.0), Variant(1.0)}}})
                .Get());
        MosaicItems items(m_settings);
        ComPtr<IRaster> first, second;
        ASSERT_EQ(S_OK, items.GetRaster(Row(2).Get(), 0, nullptr, 10.0, m_utm.Get(), nullptr, first.Put()));
        ASSERT_EQ(S_OK, items.GetRaster(Row(2).Get(), 0, nullptr, 10.0, m_utm.Get(), nullptr, second.Put()));
        EXPECT_NE(subsets, IsSameObject(first.Get(), second.Get()));
        ExpectPlane(ReadRaster(second.Get())[0], [&](LONG, LONG) { return 8.0; });
    }

    // Without a dodging table an item is read as it is.
    m_settings.arguments->putref_DodgingTable(nullptr);
    MosaicItems items(m_settings);
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, items.GetRaster(Row(2).Get(), 0, nullptr, 10.0, m_utm.Get(), nullptr, raster.Put()));
    ExpectPlane(ReadRaster(raster.Get())[0], [&](LONG, LONG) { return 7.0; });
}

TEST_F(MosaicItemsTest, EachItemTellsTheTransformationHelperItsPairOfSpatialReferences)
{
    auto helper = Create<IGeoTransformationHelper>(CLSID_GeoTransformationHelper);
    MosaicItems items(m_settings);
    ComPtr<IRaster> raster;
    LONG pairs = 0;
    for (LONG oid : {1, 2, 1}) {
        ASSERT_EQ(S_OK, items.GetRaster(Row(oid).Get(), 0, nullptr, 10.0, m_utm.Get(), helper.Get(), raster.Put()));
        helper->get_PairCount(&pairs);
        EXPECT_EQ(1, pairs);
    }
    const auto geographic = SpatialReferenceOf(4326);
    ASSERT_EQ(S_OK, items.GetRaster(Row(1).Get(), 0, nullptr, 10.0, geographic.Get(), helper.Get(), raster.Put()));
    helper->get_PairCount(&pairs);
    EXPECT_EQ(2, pairs);
    // The open of a where clause is no read: its hit in the cache, for an item whose spatial
    // reference no read was told, reaches no read's helper.
    auto other = Create<IGeoTransformationHelper>(CLSID_GeoTransformationHelper);
    ASSERT_EQ(S_OK, items.GetRaster(Row(2).Get(), 0, nullptr, 10.0, geographic.Get(), other.Get(), raster.Put()));
    ASSERT_EQ(S_OK, items.GetRaster(L"OBJECTID = 2", raster.Put()));
    other->get_PairCount(&pairs);
    EXPECT_EQ(1, pairs);
}

TEST_F(MosaicItemsTest, InAnImageSpaceItemsAreTakenThroughTheHelperAndNotKept)
{
    // The helper takes an item through as it is, in the item's own system.
    auto helper = Create<IImageCoordinateSystemHelper>(CLSID_ImageCoordinateSystemHelper);
    ComPtr<ISpatialReference> system;
    ComPtr<IRasterDataset> through;
    EXPECT_EQ(E_PENDING, helper->get_ImageCoordinateSystem(system.Put()));
    EXPECT_EQ(E_PENDING, helper->get_Dataset(through.Put()));
    auto dataset = OpenGeoTiff(m_folder, L"b.tif");
    ASSERT_EQ(S_OK, helper->putref_Dataset(dataset.Get()));
    ASSERT_EQ(S_OK, helper->get_ImageCoordinateSystem(system.Put()));
    ComPtr<ISpatialReference> own;
    dataset.As<IGeoDataset>()->get_SpatialReference(own.Put());
    EXPECT_TRUE(IsSameSpatialReference(own.Get(), system.Get()));
    ASSERT_EQ(S_OK, helper->get_Dataset(through.Put()));
    EXPECT_TRUE(IsSameObject(dataset.Get(), through.Get()));

    // Items read in the image space of their own system, or of another, keep their pixels and
    // are made anew for each call.
    MosaicItems items(m_settings);
    for (const ComPtr<ISpatialReference>& of : {own, SpatialReferenceOf(4326)}) {
        ComPtr<ISpatialReference> space;
        ASSERT_EQ(S_OK, ImageSpace::CreateInstance(IID_ISpatialReference, space.PutVoid(), of.Get()));
        ComPtr<IRaster> first, second;
        ASSERT_EQ(S_OK, items.GetRaster(Row(2).Get(), 0, nullptr, 10.0, space.Get(), nullptr, first.Put()));
        ASSERT_EQ(S_OK, items.GetRaster(Row(2).Get(), 0, nullptr, 10.0, space.Get(), nullptr, second.Put()));
        EXPECT_FALSE(IsSameObject(first.Get(), second.Get()));
        ExpectPlane(ReadRaster(first.Get())[0], [](LONG, LONG) { return 7.0; });
    }
}

// The helper is told the item's dataset, its object id and, for a name that links a dataset to
// its row, the name's complete name.
TEST_F(MosaicItemsTest, InAnImageSpaceTheHelperIsToldTheCompleteNameOfTheItemsName)
{
    auto named = Create<IFunctionRasterDatasetName>(CLSID_FunctionRasterDatasetName);
    named->putref_Function(Create<IRasterFunction>(CLSID_IdentityFunction).Get());
    named->putref_Arguments(OpenGeoTiff(m_folder, L"b.tif").As<IUnknown>().Get());
    BString full;
    ASSERT_EQ(S_OK, named->get_FullName(&full));
    ComPtr<IRow> namedRow;
    ASSERT_EQ(S_OK, NamedItemRow::CreateInstance(IID_IRow, namedRow.PutVoid(), 9, named.As<IName>().Get()));
    ComPtr<ISpatialReference> own, space;
    OpenGeoTiff(m_folder, L"b.tif").As<IGeoDataset>()->get_SpatialReference(own.Put());
    ASSERT_EQ(S_OK, ImageSpace::CreateInstance(IID_ISpatialReference, space.PutVoid(), own.Get()));

    struct Case {
        ComPtr<IRow> row;
        std::vector<std::wstring> told;
    };
    const Case cases[] = {{namedRow, {L"dataset", L"oid 9", L"name " + std::wstring(full)}},
                          {Row(2), {L"dataset", L"oid 2"}}};
    for (const Case& c : cases) {
        const ImageHelperReplaced replaced;
        MosaicItems items(m_settings);
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, items.GetRaster(c.row.Get(), 0, nullptr, 10.0, space.Get(), nullptr, raster.Put()));
        EXPECT_EQ(c.told, RecordingImageHelper::told);
        ExpectPlane(ReadRaster(raster.Get())[0], [](LONG, LONG) { return 7.0; });
    }
}

// Opens that only learn what an item is (at cell size 0.0, and the open of a where clause) are
// quick: they take a file cut short, whose reads then fail; a read's open refuses it.
TEST_F(MosaicItemsTest, OpensThatOnlyLearnWhatAnItemIsAreQuick)
{
    WriteGeoTiff(m_folder, TiffSpec{L"cut.tif", 300, 300, 1, PT_UCHAR, 1000.0, 1600.0, 10.0, std::nullopt,
                                    [](LONG, LONG x, LONG y) { return (x * 7 + y * 3) % 251; }});
    const std::string cut = WideToUtf8(m_folder.File(L"cut.tif"));
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    AddRow(nullptr, m_folder.File(L"cut.tif"));
    const LONG oid = 7;
    MosaicItems items(m_settings);
    ComPtr<IRaster> learned, chosen, read;
    ASSERT_EQ(S_OK, items.GetRaster(Row(oid).Get(), 0, nullptr, 0.0, nullptr, nullptr, learned.Put()));
    ASSERT_EQ(S_OK, items.GetRaster(L"OBJECTID = 7", chosen.Put()));
    auto size = Create<IPnt>(CLSID_Pnt), origin = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(8, 8);
    origin->SetCoords(0, 0);
    for (IRaster* raster : {learned.Get(), chosen.Get()}) {
        ComPtr<IPixelBlock> block;
        ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
        EXPECT_TRUE(FAILED(raster->Read(origin.Get(), block.Get())));
    }
    EXPECT_TRUE(FAILED(items.GetRaster(Row(oid).Get(), 0, nullptr, 10.0, nullptr, nullptr, read.Put())));
}

TEST(ItemCollectionsTest, ItemsJoinTheFirstGroupOfTheirValueWhoseFootprintTheyCoverToEightyPercent)
{
    ItemCollections groups;
    auto square = Polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    ItemCollection* a = groups.Get(L"A", square.Get());
    struct Case {
        const wchar_t* group;
        double right;  // the item is the square's part left of this
        bool joins;
    };
    const Case cases[] = {{L"a", 8.0, true}, {L"a", 7.9, false}, {L"B", 10.0, false}, {nullptr, 10.0, false}};
    for (const Case& c : cases) {
        auto part = Polygon({{0, 0}, {c.right, 0}, {c.right, 10}, {0, 10}});
        EXPECT_EQ(c.joins, groups.Get(c.group, part.Get()) == a) << c.right;
    }
    // A group made without footprint takes every later item of its value; NULL values never join.
    ItemCollection* open = groups.Get(L"open", nullptr);
    EXPECT_EQ(open, groups.Get(L"OPEN", square.Get()));
    ItemCollection* none = groups.Get(nullptr, nullptr);
    EXPECT_NE(none, groups.Get(nullptr, nullptr));
    EXPECT_TRUE(a->tags && a->items);
}

}  // namespace
