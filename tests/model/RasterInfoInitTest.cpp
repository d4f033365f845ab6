/*
 * Checks how a raster info fills itself from a raster, through Init for the whole description and
 * through QueryPyramidInfo for the block and pyramid values alone. The fixture's in-memory dataset
 * gives the ordinary case. The fakes give answers that are hard to get from a real raster: bands
 * that disagree, a band without dataset, a dataset that knows only its raster info. A test chains
 * them as the code under test walks them, from raster to band to dataset. Several expectations
 * rest on the values a new info starts with, so a fresh one is made for each case.
 */
#include "model/RasterInfo.h"

#include "platform/win/PlatformObject.h"
#include "tests/model/PyramidDatasetStandIn.h"
#include "tests/model/RasterInfoTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A band of a dataset (or of none).
class FakeBand final : public PlatformObject<FakeBand, IRasterBand> {
public:
    // A null dataset is allowed and makes this the band that belongs to none.
    explicit FakeBand(IRasterDataset* dataset) : m_dataset(dataset) {}

    HRESULT get_RasterDataset(IRasterDataset** dataset) override
    {
        m_dataset.CopyTo(dataset);
        // S_FALSE is a success code, so a caller that tests only for failure has to look at the
        // pointer too.
        return m_dataset ? S_OK : S_FALSE;
    }

    // These complete the interface so that the class can be instantiated; the tests do not depend
    // on their answers.
    TOVI_NOT_USED(HasStatistics(VARIANT_BOOL*))
    TOVI_NOT_USED(get_Statistics(IRasterStatistics**))
    TOVI_NOT_USED(get_Histogram(IRasterHistogram**))
    TOVI_NOT_USED(HasColormap(VARIANT_BOOL*))
    TOVI_NOT_USED(get_Colormap(IRasterColormap**))
    TOVI_NOT_USED(HasTable(VARIANT_BOOL*))
    TOVI_NOT_USED(get_AttributeTable(ITable**))
    TOVI_NOT_USED(ComputeStatsAndHist())

private:
    ComPtr<IRasterDataset> m_dataset;
};

// A raster that is only a list of bands.
class FakeBandRaster final : public PlatformObject<FakeBandRaster, IRaster, IRasterBandCollection> {
public:
    // Not part of any COM interface, so it can be called only through the concrete class, as
    // NewFakeRaster does. A null dataset still adds a band.
    void Append(IRasterDataset* dataset)
    {
        ComPtr<IRasterBand> band;
        // The arguments after the out pointer go to the constructor, here the band's dataset.
        FakeBand::CreateInstance(IID_IRasterBand, band.PutVoid(), dataset);
        m_bands.push_back(band);
    }

    HRESULT get_Count(LONG* count) override { return GetOut(static_cast<LONG>(m_bands.size()), count); }
    HRESULT Item(LONG index, IRasterBand** band) override
    {
        // Valid indexes run from 0 to the count less one. The sign is tested before the cast
        // below, where -1 would turn into a huge unsigned number.
        if (index < 0 || index >= static_cast<LONG>(m_bands.size()))
            return E_INVALIDARG;
        m_bands[static_cast<size_t>(index)].CopyTo(band);
        return S_OK;
    }

    TOVI_NOT_USED(CreatePixelBlock(IPnt*, IPixelBlock**))
    TOVI_NOT_USED(Read(IPnt*, IPixelBlock*))
    TOVI_NOT_USED(get_ResampleMethod(rstResamplingTypes*))
    TOVI_NOT_USED(put_ResampleMethod(rstResamplingTypes))
    TOVI_NOT_USED(Add(IRasterBand*, LONG))
    TOVI_NOT_USED(Clear())
    TOVI_NOT_USED(Remove(LONG))
    TOVI_NOT_USED(get_BandIndex(IRasterBand*, LONG*))
    TOVI_NOT_USED(get_BandByName(BSTR, IRasterBand**))
    TOVI_NOT_USED(get_Bands(IEnumRasterBand**))
    TOVI_NOT_USED(SaveAs(BSTR, IWorkspace*, BSTR, IRasterDataset**))
    TOVI_NOT_USED(AppendBand(IRasterBand*))
    TOVI_NOT_USED(AppendBands(IRasterBandCollection*))

private:
    // Position in the vector is the band index, so bands are numbered in the order of the Append
    // calls.
    std::vector<ComPtr<IRasterBand>> m_bands;
};

// A function raster dataset: only its raster info.
class FakeInitFunctionDataset final
    : public PlatformObject<FakeInitFunctionDataset, IRasterDataset, IFunctionRasterDataset> {
public:
    // The class offers no later dataset interface than IRasterDataset, so a raster info that asks
    // it for block layout or resampling gets no answer. The test on the maximum cell size relies
    // on that.
    explicit FakeInitFunctionDataset(IRasterInfo* info) : m_info(info) {}

    HRESULT get_RasterInfo(IRasterInfo** info) override
    {
        m_info.CopyTo(info);
        return S_OK;
    }

    TOVI_NOT_USED(get_Format(BSTR*))
    TOVI_NOT_USED(get_SensorType(BSTR*))
    TOVI_NOT_USED(get_CompressionType(BSTR*))
    TOVI_NOT_USED(CreateDefaultRaster(IRaster**))
    TOVI_NOT_USED(CanCopy(VARIANT_BOOL*))
    TOVI_NOT_USED(Copy(BSTR, IWorkspace*, IDataset**))
    TOVI_NOT_USED(OpenFromFile(LPCWSTR))
    TOVI_NOT_USED(PrecalculateStats(VARIANT))
    TOVI_NOT_USED(get_CompleteName(BSTR*))
    TOVI_NOT_USED(BasicOpenFromFile(LPCWSTR))
    TOVI_NOT_USED(Init(IRasterFunction*, IUnknown*))
    TOVI_NOT_USED(get_Function(IRasterFunction**))
    TOVI_NOT_USED(get_Arguments(IUnknown**))

private:
    ComPtr<IRasterInfo> m_info;
};

// A raster that describes itself as another raster does but names dataset as its own.
class RasterOfDataset final : public PlatformObject<RasterOfDataset, IRaster2, IRasterImpl> {
public:
    // Both queries must succeed, since the forwarding methods below use m_raster and m_impl
    // unchecked. The raster passed in therefore has to offer IRaster2 as well as IRasterImpl.
    RasterOfDataset(IRaster* raster, IRasterDataset* dataset)
        : m_raster(QueryTo<IRaster2>(raster)), m_impl(QueryTo<IRasterImpl>(raster)), m_dataset(dataset)
    {
    }

    // The one answer that is not passed on. It leads Init to the given dataset, while extent,
    // bands, cell size and pixel type still come from the real raster.
    HRESULT get_RasterDataset(IRasterDataset** dataset) override
    {
        m_dataset.CopyTo(dataset);
        return S_OK;
    }
    HRESULT get_Colormap(IRasterColormap** colormap) override { return m_raster->get_Colormap(colormap); }
    HRESULT get_AttributeTable(ITable** table) override { return m_raster->get_AttributeTable(table); }
    HRESULT get_Extent(IEnvelope** extent) override { return m_impl->get_Extent(extent); }
    HRESULT get_BandCount(LONG* count) override { return m_impl->get_BandCount(count); }
    HRESULT get_CellSize(IPnt** cellSize) override { return m_impl->get_CellSize(cellSize); }
    HRESULT get_PixelType(rstPixelType* type) override { return m_impl->get_PixelType(type); }
    HRESULT get_NoData(VARIANT* value) override { return m_impl->get_NoData(value); }
    HRESULT get_SpatialReference(ISpatialReference** reference) override
    {
        return m_impl->get_SpatialReference(reference);
    }

    // Width and height are among these and are not forwarded, so a test using this raster should
    // not check the size.
    TOVI_NOT_USED(CreatePixelBlock(IPnt*, IPixelBlock**))
    TOVI_NOT_USED(Read(IPnt*, IPixelBlock*))
    TOVI_NOT_USED(get_ResampleMethod(rstResamplingTypes*))
    TOVI_NOT_USED(put_ResampleMethod(rstResamplingTypes))
    TOVI_NOT_USED(get_GeodataXform(IGeodataXform**))
    TOVI_NOT_USED(putref_GeodataXform(IGeodataXform*))
    TOVI_NOT_USED(get_Width(LONG*))
    TOVI_NOT_USED(get_Height(LONG*))
    TOVI_NOT_USED(put_NoData(VARIANT))
    TOVI_NOT_USED(Init(IRaster*))
    TOVI_NOT_USED(CreateBandRaster(LONG, IRaster**))

private:
    ComPtr<IRaster2> m_raster;
    ComPtr<IRasterImpl> m_impl;
    ComPtr<IRasterDataset> m_dataset;
};

#undef TOVI_NOT_USED

// Each call makes a new object, even for equal arguments. Bands given two such datasets can agree
// only by what the datasets answer, not by being the same one.
ComPtr<IRasterDataset> NewFakeDataset(LONG blockWidth, rstResamplingTypes resampling)
{
    ComPtr<IRasterDataset> dataset;
    FakeInitDataset::CreateInstance(IID_IRasterDataset, dataset.PutVoid(), blockWidth, resampling);
    return dataset;
}

// Adds one band per entry, in order, null entries included; an empty list gives a raster without
// bands. The cast down to FakeBandRaster holds because the object was made by that class just
// above.
ComPtr<IRaster> NewFakeRaster(std::vector<ComPtr<IRasterDataset>> datasets)
{
    ComPtr<IRaster> raster;
    FakeBandRaster::CreateInstance(IID_IRaster, raster.PutVoid());
    for (const auto& dataset : datasets)
        static_cast<FakeBandRaster*>(raster.Get())->Append(dataset.Get());
    return raster;
}

// An in-memory dataset of 40 x 20 cells of 2 x 3 map units, three bands of PT_FLOAT, made in a
// folder workspace.
class RasterInfoInit : public testing::Test {
protected:
    void SetUp() override
    {
        // An array and not a pointer to the literal, because mkdtemp writes the chosen name over
        // the six X characters.
        char folder[] = "/tmp/tovi-raster-info-XXXXXX";
        ASSERT_TRUE(mkdtemp(folder));
        // Stored before anything else can fail: TearDown runs even when an ASSERT ends SetUp
        // early, and then still knows which folder to remove.
        m_folder = folder;
        auto factory = NewObject<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory);
        ComPtr<IWorkspace> workspace;
        ASSERT_EQ(factory->OpenFromFile(BString(std::filesystem::path(m_folder).wstring().c_str()), 0,
                                        workspace.Put()),
                  S_OK);
        auto origin = NewObject<IPoint>(CLSID_Point);
        // With cells 2 units wide, the 40 columns reach from x = 1000 to 1080. A lower bound other
        // than zero lets the extent check tell a real answer from a default.
        origin->PutCoords(1000, 2000);
        // After the origin come columns, rows, cell width, cell height and band count: the first 3
        // is a cell size, the second the number of bands.
        ASSERT_EQ(workspace.As<IRasterWorkspace2>()->CreateRasterDataset(
                      BString(L"memory"), BString(L"MEM"), origin.Get(), 40, 20, 2, 3, 3, PT_FLOAT, nullptr,
                      VARIANT_FALSE, m_dataset.Put()),
                  S_OK);
        ASSERT_EQ(m_dataset.As<IRasterDataset2>()->CreateFullRaster(m_raster.Put()), S_OK);
    }
    void TearDown() override
    {
        // The raster goes before the dataset it was made from, and both before the folder is
        // deleted beneath them.
        m_raster = nullptr;
        m_dataset = nullptr;
        std::filesystem::remove_all(m_folder);
    }

    std::string m_folder;
    ComPtr<IRasterDataset> m_dataset;
    ComPtr<IRaster> m_raster;
};

TEST_F(RasterInfoInit, TakesTheRastersDescription)
{
    auto info = NewInfo();
    ASSERT_EQ(info->Init(m_raster.Get()), S_OK);
    auto dataset = m_dataset.As<IRasterDataset3>();
    // Compared with what the dataset itself answers and not with a fixed number, so the test does
    // not depend on the block size the dataset picks. Values the fixture chooses, such as 3 bands
    // and 40 x 20 cells, are written out.
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BlockWidth), ValueOf(dataset.Get(), &IRasterDataset3::get_BlockWidth));
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_MaximumPyramidLevel),
              ValueOf(dataset.Get(), &IRasterDataset3::get_MaximumPyramidLevel));
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo3::get_PyramidResamplingType), RSP_NearestNeighbor);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_Resampling), VARIANT_TRUE);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BandCount), 3);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_PixelType), PT_FLOAT);
    LONG width = 0, height = 0;
    EXPECT_EQ(info->get_Width(&width), S_OK);
    EXPECT_EQ(info->get_Height(&height), S_OK);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 20);
    ComPtr<IEnvelope> nativeExtent;
    info->get_NativeExtent(nativeExtent.Put());
    // Ends the test if Init set no extent, because the pointer is used right below.
    ASSERT_TRUE(nativeExtent);
    double xMin = 0;
    nativeExtent->get_XMin(&xMin);
    EXPECT_EQ(xMin, 1000);
    // Bands without statistics add none.
    EXPECT_EQ(info->get_Statistics(0, ComPtr<IRasterStatistics>().Put()), E_INVALIDARG);
    EXPECT_EQ(info->get_Histogram(0, ComPtr<IRasterHistogram>().Put()), E_INVALIDARG);
}

TEST_F(RasterInfoInit, TakesTheMaximumCellSizeOfAFunctionRasterDataset)
{
    auto functionInfo = NewInfo();
    // Two different numbers, so that swapped x and y would show.
    functionInfo->put_MaximumCellSize(NewPair(16, 32).Get());
    ComPtr<IRasterDataset> dataset;
    FakeInitFunctionDataset::CreateInstance(IID_IRasterDataset, dataset.PutVoid(),
                                            static_cast<IRasterInfo*>(functionInfo.Get()));
    ComPtr<IRaster> raster;
    // The chain is now complete: Init asks the raster for its dataset, the dataset for its raster
    // info, and that info for the maximum cell size 16 x 32.
    RasterOfDataset::CreateInstance(IID_IRaster, raster.PutVoid(), m_raster.Get(), dataset.Get());

    auto info = NewInfo();
    ASSERT_EQ(info->Init(raster.Get()), S_OK);
    ComPtr<IPnt> maximum;
    ASSERT_EQ(info->get_MaximumCellSize(maximum.Put()), S_OK);
    double x = 0, y = 0;
    maximum->QueryCoords(&x, &y);
    EXPECT_EQ(x, 16);
    EXPECT_EQ(y, 32);
    // A dataset without block layout or resampling answers leaves those as they were.
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BlockWidth), 2048);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_Resampling), VARIANT_FALSE);
    // The band count still arrives, through the forwarding to the real raster: a dataset with few
    // answers does not stop the rest of the description.
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BandCount), 3);
}

TEST_F(RasterInfoInit, RefusesWhatIsNoRaster)
{
    auto info = NewInfo();
    EXPECT_EQ(info->Init(nullptr), E_INVALIDARG);
    // Gets the same code as a null pointer, although the object does offer IRaster and a band
    // collection.
    EXPECT_EQ(info->Init(NewFakeRaster({}).Get()), E_INVALIDARG);  // a raster without IRaster2
    EXPECT_EQ(Class(info.Get())->QueryPyramidInfo(nullptr), E_INVALIDARG);
    // A raster without bands has no dataset, no pyramid information and no cell size.
    auto empty = NewObject<IRaster>(CLSID_GenericRaster);
    // This object passes the check on its kind and fails only later, hence E_FAIL and not
    // E_INVALIDARG.
    EXPECT_EQ(info->Init(empty.Get()), E_FAIL);
    // The value is no longer the 2048 of a new info: the pyramid step had already stored its -1
    // for a raster without bands. A failed Init thus leaves the info changed, and it should not be
    // taken for a fresh one.
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BlockWidth), -1);
}

TEST_F(RasterInfoInit, PyramidInformationNeedsBandsThatAgree)
{
    auto cubic = RSP_CubicConvolution;
    // blockWidth is what the info holds after the call, which for a refused raster is the value it
    // had before.
    struct Row {
        const char* sentence;
        std::vector<ComPtr<IRasterDataset>> datasets;
        HRESULT expected;
        LONG blockWidth;
    };
    // In the third row 64 meets 128, so no common width exists: the result is S_FALSE and the 2048
    // of a new info stays. The fourth row ends the same way because its second band has no dataset
    // to ask. No bands at all is not a disagreement: it gives S_OK and overwrites the width with
    // -1.
    const Row rows[] = {
        {"no bands: every value -1", {}, S_OK, -1},
        {"bands of one kind of dataset", {NewFakeDataset(64, cubic), NewFakeDataset(64, cubic)}, S_OK, 64},
        {"bands that disagree", {NewFakeDataset(64, cubic), NewFakeDataset(128, cubic)}, S_FALSE, 2048},
        {"a band without dataset", {NewFakeDataset(64, cubic), nullptr}, S_FALSE, 2048},
    };
    for (const Row& row : rows) {
        // Made anew for each row; an info used before would carry the previous row's width into
        // the rows that expect 2048.
        auto info = NewInfo();
        EXPECT_EQ(Class(info.Get())->QueryPyramidInfo(NewFakeRaster(row.datasets).Get()), row.expected)
            << row.sentence;
        // In the S_FALSE rows the width stays untouched while the resampling type checked next is
        // already set, so the two must not be assumed to change together.
        EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BlockWidth), row.blockWidth) << row.sentence;
        // Taken from each band reached, whatever the outcome.
        EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo3::get_PyramidResamplingType), row.datasets.empty() ? -1 : cubic)
            << row.sentence;
    }

    // The same call on a real raster. Its three bands belong to one dataset and so agree, and the
    // height, which the rows above leave out, is checked against that dataset.
    auto info = NewInfo();
    EXPECT_EQ(Class(info.Get())->QueryPyramidInfo(m_raster.Get()), S_OK);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BlockHeight),
              ValueOf(m_dataset.As<IRasterDataset3>().Get(), &IRasterDataset3::get_BlockHeight));
}

}  // namespace
