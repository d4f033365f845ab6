// The mosaic function's own operations, by class identifier as a client calls them: items named
// by the item URI in a catalog's "URI" blob, an item or its dataset opened by a where clause, the
// geographic-transformation helper, cell-size levels, and Update of a bound mosaic (the catalog
// reopened by name, its edits still reaching the item cache, the colour correction set up anew).
#include "functions/mosaic/MosaicRastersCatalog.h"
#include "tests/functions/mosaic/MergeTestSupport.h"
#include "tests/functions/mosaic/MosaicCatalogSupport.h"

#include "platform/framework/AfStream.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/win/PlatformObject.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The two items, side by side: left.tif holds 10 + column, right.tif 50, 4 x 3 cells of 10 m each.
constexpr WKSEnvelope c_left{c_x, c_y, c_x + 40.0, c_y + 30.0};
constexpr WKSEnvelope c_right{c_x + 40.0, c_y, c_x + 80.0, c_y + 30.0};

double Mosaic(LONG x, LONG) { return x < 4 ? 10.0 + x : 50.0; }

// A blob holding an item URI of path, as a catalog's "URI" field keeps it.
Variant UriBlob(const std::wstring& path)
{
    auto uri = Create<IItemURI>(CLSID_ItemURI);
    EXPECT_EQ(S_OK, uri->put_Path(BString(path.c_str())));
    auto blob = Create<IMemoryBlobStream>(CLSID_MemoryBlobStream);
    auto objects = Create<IObjectStream>(CLSID_ObjectStream);
    EXPECT_EQ(S_OK, objects->putref_Stream(blob.Get()));
    EXPECT_EQ(S_OK, SaveObject(uri.Get(), objects.Get(), FALSE));
    return Variant(static_cast<IUnknown*>(blob.Get()));
}

class FakeTransformations final : public PlatformObject<FakeTransformations, IGeoTransformationOperationSet> {};

class MosaicFunctionImplTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_utm = SpatialReferenceOf(32633);
        WriteGeoTiff(m_folder, TiffSpec{L"left.tif", 4, 3, 1, PT_UCHAR, c_x, c_y, 10.0, std::nullopt,
                                        [](LONG, LONG x, LONG) { return 10.0 + x; }});
        WriteGeoTiff(m_folder, TiffSpec{L"right.tif", 4, 3, 1, PT_UCHAR, c_x + 40.0, c_y, 10.0, std::nullopt,
                                        [](LONG, LONG, LONG) { return 50.0; }});
        m_mosaic = Create<IRasterFunction>(CLSID_MosaicFunction);
        m_impl = m_mosaic.As<IMosaicFunctionImpl>();
    }

    // The catalog of the two items named by "Path".
    ComPtr<ITable> PathCatalog(const WKSEnvelope& left = c_left)
    {
        CatalogItem first{left, 10.0}, second{c_right, 10.0};
        first.path = m_folder.File(L"left.tif");
        second.path = m_folder.File(L"right.tif");
        return MakeCatalog({first, second}, m_utm.Get());
    }

    // The whole output of the function raster dataset, read anew.
    std::vector<Plane> Read(IFunctionRasterDataset2* dataset)
    {
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(raster.Put()));
        return raster ? ReadRaster(raster.Get()) : std::vector<Plane>{};
    }

    // Stores value in the field of the row oid of table.
    static void SetField(ITable* table, LONG oid, const wchar_t* field, const Variant& value)
    {
        ComPtr<IRow> row;
        ASSERT_EQ(S_OK, table->GetRow(oid, row.Put()));
        LONG index = -1;
        table->FindField(BString(field), &index);
        ASSERT_EQ(S_OK, row->put_Value(index, value));
        ASSERT_EQ(S_OK, row->Store());
    }

    TestFolder m_folder;
    ComPtr<ISpatialReference> m_utm;
    ComPtr<IRasterFunction> m_mosaic;
    ComPtr<IMosaicFunctionImpl> m_impl;
};

TEST_F(MosaicFunctionImplTest, ItemsNamedByTheirUriOpenAndMosaic)
{
    // "Path" names no file: the "URI" field shadows it. The first row's blob holds no object, so
    // its item does not open and the left item fills its place.
    auto garbage = Create<IMemoryBlobStream>(CLSID_MemoryBlobStream);
    const char bytes[] = "no persisted object";
    ASSERT_EQ(S_OK, AfStreamWrite(garbage.Get(), bytes, sizeof bytes));
    auto catalog = MakeFeatureTable(L"Items", m_utm.Get(), {{L"URI", toviFieldTypeBlob}, {L"Path", toviFieldTypeString}},
                                    {{c_left, {Variant(static_cast<IUnknown*>(garbage.Get())), Variant(L"missing.tif")}},
                                     {c_left, {UriBlob(m_folder.File(L"left.tif")), Variant(L"missing.tif")}},
                                     {c_right, {UriBlob(m_folder.File(L"right.tif")), Variant(L"missing.tif")}}});
    auto dataset = BindDataset(m_mosaic.Get(), MosaicArguments(catalog.Get()).Get());
    BString field;
    m_mosaic.As<IMosaicFunction3>()->get_RasterFieldName(&field);
    EXPECT_STREQ(L"URI", field);
    const auto planes = Read(dataset.Get());
    ASSERT_EQ(1u, planes.size());
    ASSERT_EQ(8, planes[0].width);
    ASSERT_EQ(3, planes[0].height);
    ExpectPlane(planes[0], Mosaic);
}

TEST_F(MosaicFunctionImplTest, AWhereClauseOpensTheRasterOfItsFirstRow)
{
    ComPtr<IRaster> raster;
    EXPECT_EQ(E_FAIL, m_impl->GetRaster(BString(L"OBJECTID = 1"), raster.Put()));  // unbound
    // The left item's footprint covers the left half of its raster.
    ASSERT_EQ(S_OK, m_mosaic->Bind(MosaicArguments(PathCatalog({c_x, c_y, c_x + 20.0, c_y + 30.0}).Get()).Get()));
    struct Case {
        const wchar_t* where;
        VARIANT_BOOL clip;
        LONG width;
        double (*value)(LONG, LONG);
    };
    const Case cases[] = {
        {L"OBJECTID = 2", VARIANT_FALSE, 4, [](LONG, LONG) { return 50.0; }},
        {L"OBJECTID = 1", VARIANT_FALSE, 4, [](LONG x, LONG) { return 10.0 + x; }},
        {L"OBJECTID = 1", VARIANT_TRUE, 2, [](LONG x, LONG) { return 10.0 + x; }},
        {L"OBJECTID > 0", VARIANT_FALSE, 4, [](LONG x, LONG) { return 10.0 + x; }},
    };
    for (const Case& c : cases) {
        m_mosaic.As<IMosaicFunction3>()->put_ClipToFootprint(c.clip);
        ASSERT_EQ(S_OK, m_impl->GetRaster(BString(c.where), raster.Put())) << c.where;
        const auto planes = ReadRaster(raster.Get());
        ASSERT_EQ(1u, planes.size());
        EXPECT_EQ(c.width, planes[0].width) << c.where;
        ExpectPlane(planes[0], c.value);
    }
    EXPECT_EQ(E_FAIL, m_impl->GetRaster(BString(L"OBJECTID = 99"), raster.Put()));
    EXPECT_FALSE(raster);
    EXPECT_EQ(E_INVALIDARG, m_impl->GetRaster(nullptr, raster.Put()));
    EXPECT_EQ(E_POINTER, m_impl->GetRaster(BString(L"OBJECTID = 1"), nullptr));
}

TEST_F(MosaicFunctionImplTest, AWhereClauseOpensTheDatasetOfARasterCatalogsItem)
{
    ComPtr<IRasterCatalog> catalog;
    CreateMosaicRC(catalog.Put(), m_utm.Get());
    ASSERT_EQ(S_OK, LoadRasterDatasetIntoUMCatalog(OpenGeoTiff(m_folder, L"right.tif").Get(), catalog.Get()));
    ASSERT_EQ(S_OK, m_mosaic->Bind(MosaicArguments(catalog.As<ITable>().Get()).Get()));
    ComPtr<IRasterDataset> dataset;
    ASSERT_EQ(S_OK, m_impl->GetRasterDataset(BString(L"OBJECTID = 1"), dataset.Put()));
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset->CreateDefaultRaster(raster.Put()));
    const auto planes = ReadRaster(raster.Get());
    ASSERT_EQ(1u, planes.size());
    ExpectPlane(planes[0], [](LONG, LONG) { return 50.0; });
    EXPECT_EQ(E_FAIL, m_impl->GetRasterDataset(BString(L"OBJECTID = 99"), dataset.Put()));
    EXPECT_FALSE(dataset);
    EXPECT_EQ(E_INVALIDARG, m_impl->GetRasterDataset(nullptr, dataset.Put()));
    EXPECT_EQ(E_POINTER, m_impl->GetRasterDataset(BString(L"OBJECTID = 1"), nullptr));
    dataset.Reset();
    raster.Reset();

    // A row of a plain catalog is no raster catalog item: the failed query is told in a debug line.
    ASSERT_EQ(S_OK, m_mosaic->Bind(MosaicArguments(PathCatalog().Get()).Get()));
    HRESULT hr = S_OK;
    const auto lines =
        CaptureDebugLines([&] { hr = m_impl->GetRasterDataset(BString(L"OBJECTID = 1"), dataset.Put()); });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(std::vector<std::wstring>{L"QueryInterface on " + GuidToText(IID_IRasterCatalogItem) + L" failed: 80004002\n"},
              lines);
    EXPECT_EQ(S_OK, catalog.As<IDataset>()->Delete());
}

TEST_F(MosaicFunctionImplTest, TransformationHelperIsSetUpWithTheCatalogsGeographicSystem)
{
    EXPECT_EQ(E_POINTER, m_impl->get_GeographicTransformationHelper(nullptr));
    ComPtr<IGeoTransformationHelper> unbound, first, second;
    ComPtr<ISpatialReference> geographic;
    ASSERT_EQ(S_OK, m_impl->get_GeographicTransformationHelper(unbound.Put()));
    EXPECT_EQ(S_FALSE, unbound->get_GeographicCoordinateSystem(geographic.Put()));

    ComPtr<IGeoTransformationOperationSet> transformations;
    ASSERT_EQ(S_OK, FakeTransformations::CreateInstance(IID_IGeoTransformationOperationSet, transformations.PutVoid()));
    ASSERT_EQ(S_OK, m_impl->putref_GeographicTransformations(transformations.Get()));
    ASSERT_EQ(S_OK, m_mosaic->Bind(MosaicArguments(PathCatalog().Get()).Get()));
    ASSERT_EQ(S_OK, m_impl->get_GeographicTransformationHelper(first.Put()));
    ASSERT_EQ(S_OK, m_impl->get_GeographicTransformationHelper(second.Put()));
    EXPECT_FALSE(IsSameObject(first.Get(), second.Get()));
    ComPtr<IGeoTransformationOperationSet> given;
    ASSERT_EQ(S_OK, first->get_Transformations(given.Put()));
    EXPECT_TRUE(IsSameObject(transformations.Get(), given.Get()));
    ASSERT_EQ(S_OK, first->get_GeographicCoordinateSystem(geographic.Put()));
    EXPECT_TRUE(QueryTo<IGeographicCoordinateSystem>(geographic.Get()));
    EXPECT_TRUE(IsSameSpatialReference(SpatialReferenceOf(4326).Get(), geographic.Get()));
    LONG pairs = -1;
    first->get_PairCount(&pairs);
    EXPECT_EQ(0, pairs);
}

// The mosaic fills what no item covers with its NoData, which the function raster dataset over it
// may change: a band's NoData edited on the dataset, and the one the dataset stores and puts on
// each new binding, are what the mosaic fills with from then on.
TEST_F(MosaicFunctionImplTest, TheDatasetsNoDataIsWhatTheMosaicFillsWith)
{
    // The footprint reaches 40 m past the right edge of left.tif: columns 4 to 7 are no item's.
    CatalogItem item{{c_x, c_y, c_x + 80.0, c_y + 30.0}, 10.0};
    item.path = m_folder.File(L"left.tif");
    auto dataset = BindDataset(m_mosaic.Get(), MosaicArguments(MakeCatalog({item}, m_utm.Get()).Get()).Get());
    ComPtr<IRasterBand> band;
    ASSERT_EQ(S_OK, dataset.As<IRasterBandCollection>()->Item(0, band.Put()));
    ASSERT_EQ(S_OK, band.As<IRasterProps>()->put_NoDataValue(Variant(7.0)));

    auto fill = [&] {
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        auto size = Create<IPnt>(CLSID_Pnt);
        size->SetCoords(8, 3);
        ComPtr<IPixelBlock> block;
        EXPECT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        topLeft->SetCoords(0, 0);
        EXPECT_EQ(S_OK, raster->Read(topLeft.Get(), block.Get()));
        auto block3 = block.As<IPixelBlock3>();
        const std::vector<int> valid = Validity(block3.Get(), 0, 24);
        EXPECT_FALSE(valid[7]);
        return ::Read(block3.Get(), 0, 24)[7];
    };
    EXPECT_EQ(7.0, fill());
    ASSERT_EQ(S_OK, dataset->AlterDefinition());
    EXPECT_EQ(7.0, fill());
}

TEST_F(MosaicFunctionImplTest, UpdateReopensTheCatalogByNameAndItsEditsStillEmptyTheItemCache)
{
    auto catalog = PathCatalog();
    auto dataset = BindDataset(m_mosaic.Get(), MosaicArguments(catalog.Get()).Get());
    ExpectPlane(Read(dataset.Get())[0], Mosaic);

    ASSERT_EQ(S_OK, m_mosaic->Update());
    ComPtr<ITable> reopened;
    ASSERT_EQ(S_OK, m_mosaic.As<IMosaicFunction3>()->get_Catalog(reopened.Put()));
    ASSERT_TRUE(reopened);
    EXPECT_FALSE(IsSameObject(catalog.Get(), reopened.Get()));
    ExpectPlane(Read(dataset.Get())[0], Mosaic);

    // The left item now names another file: its kept raster must go.
    WriteGeoTiff(m_folder, TiffSpec{L"other.tif", 4, 3, 1, PT_UCHAR, c_x, c_y, 10.0, std::nullopt,
                                    [](LONG, LONG, LONG) { return 77.0; }});
    SetField(reopened.Get(), 1, L"Path", Variant(m_folder.File(L"other.tif").c_str()));
    ExpectPlane(Read(dataset.Get())[0], [](LONG x, LONG) { return x < 4 ? 77.0 : 50.0; });
}

TEST_F(MosaicFunctionImplTest, UpdateSetsUpTheColourCorrectionAgainFromTheDodgingTable)
{
    auto catalog = MakeFeatureTable(L"Items", m_utm.Get(), {{L"Path", toviFieldTypeString}, {L"Category", toviFieldTypeInteger}},
                                    {{c_left, {Variant(m_folder.File(L"left.tif").c_str()), Variant(1, VT_I4)}}});
    auto dodging = MakeFeatureTable(L"Dodging", m_utm.Get(),
                                    {{L"RasterID", toviFieldTypeInteger}, {L"Gain", toviFieldTypeDouble},
                                     {L"Offset", toviFieldTypeDouble}},
                                    {{c_left, {Variant(1, VT_I4), Variant(2.0), Variant(3.0)}}});
    auto arguments = MosaicArguments(catalog.Get());
    arguments->putref_DodgingTable(dodging.Get());
    ASSERT_EQ(S_OK, m_mosaic.As<IMosaicFunction3>()->put_ApplyColorCorrection(VARIANT_TRUE));
    auto dataset = BindDataset(m_mosaic.Get(), arguments.Get());
    ExpectPlane(Read(dataset.Get())[0], [](LONG x, LONG) { return 2.0 * (10.0 + x) + 3.0; });

    SetField(dodging.Get(), 1, L"Gain", Variant(1.0));
    SetField(dodging.Get(), 1, L"Offset", Variant(1.0));
    ASSERT_EQ(S_OK, m_mosaic->Update());
    ExpectPlane(Read(dataset.Get())[0], [](LONG x, LONG) { return 10.0 + x + 1.0; });
}

}  // namespace
