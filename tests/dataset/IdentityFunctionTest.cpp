// The identity function as a client uses it: created by class identifier, bound to a GeoTIFF (or
// to a raster of some of its bands), wrapped in a function raster dataset and read block by
// block; checked against the file's values computed independently. Then what it answers and its
// stream form.
#include "interfaces/json.h"
#include "interfaces/xml.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/PersistenceTestSupport.h"

#include <cmath>

namespace {

constexpr double c_identityNoData = 255.0;

// Band b of the test image at column x, row y; every seventh cell of a band is NoData.
double IdentityValue(LONG band, LONG x, LONG y)
{
    if ((x + 3 * y + band) % 7 == 0)
        return c_identityNoData;
    return (band * 60 + x * 3 + y * 5) % 250;
}

class IdentityFunctionTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteGeoTiff(m_folder,
                     TiffSpec{L"image.tif", 70, 45, 3, PT_UCHAR, 500.0, 800.0, 10.0, c_identityNoData, IdentityValue});
        m_image = OpenGeoTiff(m_folder, L"image.tif");
    }

    // A raster of the image's bands listed, in that order.
    ComPtr<IRaster> BandSelection(std::initializer_list<LONG> bands)
    {
        auto selection = Create<IRasterBandCollection>(CLSID_GenericRaster);
        auto imageBands = m_image.As<IRasterBandCollection>();
        for (LONG index : bands) {
            ComPtr<IRasterBand> band;
            EXPECT_EQ(S_OK, imageBands->Item(index, band.Put()));
            EXPECT_EQ(S_OK, selection->AppendBand(band.Get()));
        }
        return selection.As<IRaster>();
    }

    TestFolder m_folder;
    ComPtr<IRasterDataset> m_image;
};

// The reference of output band b over image band imageBand: its value, NaN for NoData.
std::function<double(LONG, LONG)> IdentityReference(LONG imageBand)
{
    return [imageBand](LONG x, LONG y) {
        const double value = IdentityValue(imageBand, x, y);
        return value == c_identityNoData ? NAN : value;
    };
}

}  // namespace

TEST_F(IdentityFunctionTest, DatasetOfAFileLooksAndReadsLikeTheFile)
{
    auto function = Create<IRasterFunction>(CLSID_IdentityFunction);
    auto dataset = BindDataset(function.Get(), m_image.Get());
    ASSERT_TRUE(dataset);

    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset>()->CreateDefaultRaster(raster.Put()));
    auto rasterProps = raster.As<IRasterProps>();
    LONG width = 0, height = 0, bands = 0;
    rstPixelType type = PT_UNKNOWN;
    rasterProps->get_Width(&width);
    rasterProps->get_Height(&height);
    rasterProps->get_PixelType(&type);
    dataset.As<IRasterBandCollection>()->get_Count(&bands);
    EXPECT_EQ(70, width);
    EXPECT_EQ(45, height);
    EXPECT_EQ(3, bands);
    EXPECT_EQ(PT_UCHAR, type);
    ComPtr<IEnvelope> extent;
    dataset.As<IGeoDataset>()->get_Extent(extent.Put());
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
    EXPECT_DOUBLE_EQ(500.0, xMin);
    EXPECT_DOUBLE_EQ(800.0, yMin);
    EXPECT_DOUBLE_EQ(1200.0, xMax);
    EXPECT_DOUBLE_EQ(1250.0, yMax);

    const auto planes = ReadRaster(raster.Get(), 32);
    ASSERT_EQ(3u, planes.size());
    for (LONG b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        ExpectPlane(planes[b], IdentityReference(b));
    }
}

TEST_F(IdentityFunctionTest, BandSelectionGivesTheSelectedBandsAndEachBandReadsAlone)
{
    auto function = Create<IRasterFunction>(CLSID_IdentityFunction);
    auto dataset = BindDataset(function.Get(), BandSelection({2, 0}).Get());
    ASSERT_TRUE(dataset);
    auto bands = dataset.As<IRasterBandCollection>();
    LONG count = 0;
    bands->get_Count(&count);
    ASSERT_EQ(2, count);

    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const auto planes = ReadRaster(raster.Get(), 40);
    ExpectPlane(planes[0], IdentityReference(2));
    ExpectPlane(planes[1], IdentityReference(0));

    // A raster of one band of the dataset reads that band only, whatever its position.
    for (LONG index : {1, 0}) {
        SCOPED_TRACE(index);
        ComPtr<IRaster> single;
        ASSERT_EQ(S_OK, raster.As<IRasterImpl>()->CreateBandRaster(index, single.Put()));
        const auto plane = ReadRaster(single.Get(), 25);
        ASSERT_EQ(1u, plane.size());
        ExpectPlane(plane[0], IdentityReference(index == 0 ? 2 : 0));
    }
    // NoData is the file's, per band.
    ComPtr<IRasterBand> first;
    ASSERT_EQ(S_OK, bands->Item(0, first.Put()));
    Variant noData;
    ASSERT_EQ(S_OK, first.As<IRasterProps>()->get_NoDataValue(&noData));
    ASSERT_EQ(S_OK, VariantChangeType(&noData, &noData, 0, VT_R8));
    EXPECT_EQ(c_identityNoData, noData.dblVal);
}

TEST_F(IdentityFunctionTest, ArgumentsThatAreNoRasterAreRefusedAndLeaveTheFunctionUnbound)
{
    auto function = Create<IRasterFunction>(CLSID_IdentityFunction);
    auto notARaster = Create<IUnknown>(CLSID_PropertySet);
    for (IUnknown* arguments : {static_cast<IUnknown*>(nullptr), notARaster.Get()}) {
        EXPECT_EQ(E_INVALIDARG, function->Bind(arguments));
        VARIANT_BOOL valid = VARIANT_TRUE;
        function->get_Valid(&valid);
        EXPECT_EQ(VARIANT_FALSE, valid);
    }
    EXPECT_EQ(S_OK, function->Bind(m_image.Get()));
}

// Before a Bind nothing is read, with or without a raster of the output's bands.
TEST_F(IdentityFunctionTest, AnUnboundFunctionReadsNothing)
{
    auto function = Create<IRasterFunction>(CLSID_IdentityFunction);
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, m_image.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(4, 3);
    ComPtr<IPixelBlock> block;
    ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    for (IRaster* requesting : {static_cast<IRaster*>(nullptr), raster.Get()}) {
        SCOPED_TRACE(requesting ? "a raster" : "no raster");
        EXPECT_EQ(E_INVALIDARG, function->Read(topLeft.Get(), requesting, block.Get()));
    }
}

TEST(IdentityFunction, IsNamedIdentity)
{
    BString name;
    Create<IRasterFunction>(CLSID_IdentityFunction)->get_Name(&name);
    EXPECT_STREQ(L"Identity", name);
}

TEST(IdentityFunction, StreamHoldsTheBaseDataAndVersionOneFromDocumentVersionFour)
{
    auto function = Create<IPersistStream>(CLSID_IdentityFunction);
    EXPECT_EQ(E_FAIL, function->Save(StreamAt(toviGravonVersion3).Get(), FALSE));

    auto stream = StreamAt(toviGravonVersion4);
    ASSERT_EQ(S_OK, function->Save(stream.Get(), FALSE));
    std::vector<BYTE> bytes = BytesOf(stream.Get());
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(1, bytes[bytes.size() - 2]);
    EXPECT_EQ(0, bytes[bytes.size() - 1]);

    // The version is the last field: versions up to 1 load, newer ones are refused.
    for (const auto& [version, expected] : {std::pair{0, S_OK}, {1, S_OK}, {2, E_FAIL}, {300, E_FAIL}}) {
        SCOPED_TRACE(version);
        bytes[bytes.size() - 2] = static_cast<BYTE>(version & 0xFF);
        bytes[bytes.size() - 1] = static_cast<BYTE>(version >> 8);
        EXPECT_EQ(expected, Create<IPersistStream>(CLSID_IdentityFunction)->Load(StreamOfBytes(bytes).Get()));
    }
    bytes.pop_back();
    EXPECT_TRUE(FAILED(Create<IPersistStream>(CLSID_IdentityFunction)->Load(StreamOfBytes(bytes).Get())));
}
