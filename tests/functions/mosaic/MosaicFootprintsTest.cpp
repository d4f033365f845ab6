// What a mosaic paints and fills beyond its items, end to end by class identifier: the footprints
// of its catalog drawn into byte blocks in a symbol's colour, and a background raster that fills
// what no item covers.
#include "functions/mosaic/MosaicFunction.h"
#include "interfaces/colour.h"
#include "platform/framework/AfStream.h"
#include "platform/win/PlatformObject.h"
#include "tests/functions/mosaic/MergeTestSupport.h"
#include "tests/functions/mosaic/MosaicCatalogSupport.h"

namespace {

// Two items of 10 x 10 cells of 10 m holding 1 and 2, the second 150 m right of the first: the
// mosaic is 25 cells wide with a gap of 5 columns between them.
class MosaicFootprintsTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::vector<CatalogItem> items;
        for (int i = 0; i < 2; ++i) {
            const std::wstring name = L"item" + std::to_wstring(i) + L".tif";
            const double x0 = c_x + 150.0 * i;
            WriteGeoTiff(m_folder, TiffSpec{name, 10, 10, 1, PT_UCHAR, x0, c_y, 10.0, 0.0,
                                            [=](LONG, LONG, LONG) { return i + 1.0; }});
            CatalogItem item{{x0, c_y, x0 + 100.0, c_y + 100.0}, 10.0};
            item.path = m_folder.File(name);
            items.push_back(item);
        }
        m_catalog = MakeCatalog(items, SpatialReferenceOf(32633).Get());
        m_mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    }

    ComPtr<IFunctionRasterDataset2> Bound()
    {
        return BindDataset(m_mosaic.As<IRasterFunction>().Get(), MosaicArguments(m_catalog.Get()).Get());
    }

    TestFolder m_folder;
    ComPtr<ITable> m_catalog;
    ComPtr<IMosaicFunction3> m_mosaic;
};

ComPtr<IPixelBlock3> NewBlock(LONG planes, LONG width, LONG height, rstPixelType type)
{
    auto block = Create<IPixelBlock4>(CLSID_PixelBlock);
    EXPECT_EQ(S_OK, block->Init(planes, width, height, type));
    return block.As<IPixelBlock3>();
}

ComPtr<ISymbol> FillSymbol(LONG rgb)
{
    auto color = Create<IColor>(CLSID_RgbColor);
    color->put_RGB(rgb);
    auto symbol = Create<IFillSymbol>(CLSID_SimpleFillSymbol);
    EXPECT_EQ(S_OK, symbol->put_Color(color.Get()));
    return symbol.As<ISymbol>();
}

TEST_F(MosaicFootprintsTest, FootprintsArePaintedBandByBandFromTheSymbolsColourAndValidOnlyWhereTheyLie)
{
    Bound();
    auto impl = m_mosaic.As<IMosaicFunctionImpl>();
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(c_x, c_y, c_x + 250.0, c_y + 100.0);
    envelope->putref_SpatialReference(SpatialReferenceOf(32633).Get());
    // Red 200, green 100, blue 50: bands from the highest byte of the packed colour down.
    const LONG rgb = 200 | (100 << 8) | (50 << 16);
    struct Case {
        LONG planes;
        std::vector<double> bands;
    };
    const Case cases[] = {{3, {200, 100, 50}}, {4, {255, 200, 100, 50}}, {1, {50}}, {5, {0, 255, 200, 100, 50}}};
    for (const Case& c : cases) {
        auto block = NewBlock(c.planes, 25, 10, PT_UCHAR);
        ASSERT_EQ(S_OK, impl->DrawFootprints(envelope.Get(), FillSymbol(rgb).Get(), block.As<IPixelBlock>().Get()));
        for (LONG b = 0; b < c.planes; ++b) {
            const auto values = Read(block.Get(), b, 250);
            const auto valid = Validity(block.Get(), b, 250);
            for (LONG x = 0; x < 25; ++x) {
                const bool inside = x < 10 || x >= 15;
                EXPECT_EQ(inside, valid[static_cast<size_t>(x)] != 0)
                    << c.planes << " bands, band " << b << ", column " << x;
                if (inside) {
                    EXPECT_EQ(c.bands[static_cast<size_t>(b)], values[static_cast<size_t>(x)]) << c.planes << " " << b;
                }
            }
        }
    }

    // The function's own symbol serves when none is given; without either, or on a block that is
    // not of bytes, nothing is painted.
    auto block = NewBlock(3, 25, 10, PT_UCHAR);
    EXPECT_EQ(S_FALSE, impl->DrawFootprints(envelope.Get(), nullptr, block.As<IPixelBlock>().Get()));
    EXPECT_NE(0, Validity(block.Get(), 0, 250)[12]);
    m_mosaic->putref_FootprintSymbol(FillSymbol(rgb).Get());
    EXPECT_EQ(S_OK, impl->DrawFootprints(envelope.Get(), nullptr, block.As<IPixelBlock>().Get()));
    EXPECT_EQ(0, Validity(block.Get(), 0, 250)[12]);
    auto words = NewBlock(3, 25, 10, PT_USHORT);
    EXPECT_EQ(S_FALSE, impl->DrawFootprints(envelope.Get(), nullptr, words.As<IPixelBlock>().Get()));
    EXPECT_EQ(E_INVALIDARG, impl->DrawFootprints(nullptr, nullptr, block.As<IPixelBlock>().Get()));
    EXPECT_EQ(E_INVALIDARG, impl->DrawFootprints(envelope.Get(), nullptr, nullptr));

    // The definition expression leaves out the footprints it does not select.
    m_mosaic->put_DefinitionExpression(BString(L"OBJECTID = 2"));
    EXPECT_EQ(S_OK, impl->DrawFootprints(envelope.Get(), nullptr, block.As<IPixelBlock>().Get()));
    const auto valid = Validity(block.Get(), 0, 250);
    EXPECT_EQ(0, valid[0]);
    EXPECT_NE(0, valid[20]);
}

// Rasterize paints the footprints over the envelope of the last read in the function's own
// symbol, and only while footprints are to be drawn.
TEST_F(MosaicFootprintsTest, RasterizePaintsTheLastReadsFootprintsInTheFunctionsSymbol)
{
    const auto mosaic = ComPtr<MosaicFunction>::Adopt(new MosaicFunction(nullptr));
    auto dataset = BindDataset(QueryTo<IRasterFunction>(mosaic.Get()).Get(), MosaicArguments(m_catalog.Get()).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto size = Create<IPnt>(CLSID_Pnt), topLeft = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(25, 10);
    topLeft->SetCoords(0, 0);
    ComPtr<IPixelBlock> read;
    ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), read.Put()));
    ASSERT_EQ(S_OK, mosaic->Read(topLeft.Get(), raster.Get(), read.Get()));

    auto block = NewBlock(1, 25, 10, PT_UCHAR);
    EXPECT_EQ(S_FALSE, mosaic->Rasterize(block.As<IPixelBlock>().Get()));  // no symbol
    mosaic->putref_FootprintSymbol(FillSymbol(50 << 16).Get());
    mosaic->put_DrawFootprint(VARIANT_FALSE);
    EXPECT_EQ(S_FALSE, mosaic->Rasterize(block.As<IPixelBlock>().Get()));
    EXPECT_NE(0, Validity(block.Get(), 0, 250)[12]);
    mosaic->put_DrawFootprint(VARIANT_TRUE);
    ASSERT_EQ(S_OK, mosaic->Rasterize(block.As<IPixelBlock>().Get()));
    const auto values = Read(block.Get(), 0, 250);
    const auto valid = Validity(block.Get(), 0, 250);
    for (LONG x = 0; x < 25; ++x) {
        const bool inside = x < 10 || x >= 15;
        EXPECT_EQ(inside, valid[static_cast<size_t>(x)] != 0) << "column " << x;
        if (inside) {
            EXPECT_EQ(50.0, values[static_cast<size_t>(x)]) << "column " << x;
        }
    }
}

TEST_F(MosaicFootprintsTest, TheFootprintSymbolKeepsItsColourInTheFunctionsStream)
{
    auto color = Create<IColor>(CLSID_RgbColor);
    color->put_RGB(0x123456);
    color->put_Transparency(128);
    auto symbol = Create<IFillSymbol>(CLSID_SimpleFillSymbol);
    ASSERT_EQ(S_OK, symbol->put_Color(color.Get()));
    EXPECT_EQ(E_POINTER, symbol->put_Color(nullptr));
    m_mosaic->putref_FootprintSymbol(symbol.As<ISymbol>().Get());
    ComPtr<IObjectStream> stream;
    ASSERT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
    ASSERT_EQ(S_OK, m_mosaic.As<IPersistStream>()->Save(stream.Get(), FALSE));
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    auto loaded = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    ASSERT_EQ(S_OK, loaded.As<IPersistStream>()->Load(stream.Get()));
    ComPtr<ISymbol> kept;
    ComPtr<IColor> keptColor;
    ASSERT_EQ(S_OK, loaded->get_FootprintSymbol(kept.Put()));
    ASSERT_EQ(S_OK, QueryTo<IFillSymbol>(kept.Get())->get_Color(keptColor.Put()));
    LONG rgb = 0;
    BYTE transparency = 0;
    keptColor->get_RGB(&rgb);
    keptColor->get_Transparency(&transparency);
    EXPECT_EQ(0x123456, rgb);
    EXPECT_EQ(128, transparency);
}

// A caller's raster that records the size of every block it is asked to make; everything else is
// the raster it wraps.
class RecordingRaster final : public PlatformObject<RecordingRaster, IRaster> {
public:
    explicit RecordingRaster(IRaster* inner) : m_inner(inner) {}

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        const HRESULT hr = PlatformObject::QueryInterface(iid, out);
        return hr == E_NOINTERFACE ? m_inner->QueryInterface(iid, out) : hr;
    }
    HRESULT CreatePixelBlock(IPnt* size, IPixelBlock** block) override
    {
        double width = 0, height = 0;
        size->QueryCoords(&width, &height);
        asked.emplace_back(width, height);
        return m_inner->CreatePixelBlock(size, block);
    }
    HRESULT Read(IPnt* topLeft, IPixelBlock* block) override { return m_inner->Read(topLeft, block); }
    HRESULT get_ResampleMethod(rstResamplingTypes* method) override { return m_inner->get_ResampleMethod(method); }
    HRESULT put_ResampleMethod(rstResamplingTypes method) override { return m_inner->put_ResampleMethod(method); }

    std::vector<std::pair<double, double>> asked;

private:
    ComPtr<IRaster> m_inner;
};

TEST_F(MosaicFootprintsTest, TheBackgroundRasterFillsWhatNoItemCoversAndNothingElse)
{
    WriteGeoTiff(m_folder, TiffSpec{L"background.tif", 40, 20, 1, PT_USHORT, c_x - 50.0, c_y - 50.0, 10.0, std::nullopt,
                                    [](LONG, LONG, LONG) { return 9.0; }});
    ComPtr<IRaster> background;
    ASSERT_EQ(S_OK, OpenGeoTiff(m_folder, L"background.tif").As<IRasterDataset2>()->CreateFullRaster(background.Put()));
    auto recording = ComPtr<RecordingRaster>::Adopt(new RecordingRaster(background.Get()));
    m_mosaic->putref_BackgroundRaster(recording.Get());
    auto dataset = Bound();
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // Read in one block of 25 columns, the background is read like an item, only within the box
    // around the holes the items left: the 5 columns between them, widened by at most the seven
    // pixels a byte of the mask reaches on either side.
    ExpectPlane(ReadRaster(raster.Get(), 64)[0], [](LONG x, LONG) { return x < 10 ? 1.0 : (x < 15 ? 9.0 : 2.0); });
    ASSERT_EQ(1u, recording->asked.size());
    EXPECT_GE(recording->asked[0].first, 5.0);
    EXPECT_LE(recording->asked[0].first, 19.0);
    EXPECT_EQ(10.0, recording->asked[0].second);
    ExpectPlane(ReadRaster(raster.Get(), 8)[0], [](LONG x, LONG) { return x < 10 ? 1.0 : (x < 15 ? 9.0 : 2.0); });
    // The background stays as its owner left it: its own frame, pixel type and resampling, or a
    // frame and resampling its owner set.
    auto props = QueryTo<IRasterProps>(background.Get());
    auto expectKept = [&](LONG width, rstResamplingTypes method) {
        LONG kept = 0;
        rstPixelType type = PT_UNKNOWN;
        rstResamplingTypes keptMethod = RSP_NearestNeighbor;
        props->get_Width(&kept);
        props->get_PixelType(&type);
        background->get_ResampleMethod(&keptMethod);
        EXPECT_EQ(width, kept);
        EXPECT_EQ(PT_USHORT, type);
        EXPECT_EQ(method, keptMethod);
    };
    expectKept(40, RSP_NearestNeighbor);
    auto coarse = Create<IEnvelope>(CLSID_Envelope);
    coarse->PutCoords(c_x - 50.0, c_y - 50.0, c_x + 350.0, c_y + 150.0);
    props->put_Extent(coarse.Get());
    props->put_Width(20);
    props->put_Height(10);
    background->put_ResampleMethod(RSP_BilinearInterpolation);
    ExpectPlane(ReadRaster(raster.Get(), 8)[0], [](LONG x, LONG) { return x < 10 ? 1.0 : (x < 15 ? 9.0 : 2.0); });
    expectKept(20, RSP_BilinearInterpolation);

    // With no item to read, the background is not read either.
    m_mosaic->put_MaxMosaicImageCount(0);
    ExpectPlane(ReadRaster(raster.Get(), 8)[0], [](LONG, LONG) { return NAN; });
}

}  // namespace
