// The item side of the mosaic read, end to end by class identifier: items blended across their
// seamlines, and items colour-corrected by the dodging table, read through a function raster
// dataset. Blending has no peer tool; its weights, constant images and continuity are checked.
#include "tests/functions/mosaic/MergeTestSupport.h"
#include "tests/functions/mosaic/MosaicCatalogSupport.h"
#include "tests/dataset/PersistenceTestSupport.h"

namespace {

// Items of 20 x 10 cells of 10 m holding one value each, the second 100 m right of the first; their
// catalog holds "Path", "SOrder" and "Category" (category i + 1 for item i).
class MosaicBlendAndColourTest : public testing::Test {
protected:
    ComPtr<ITable> Items(const std::vector<double>& values)
    {
        std::vector<std::pair<WKSEnvelope, std::vector<Variant>>> rows;
        for (size_t i = 0; i < values.size(); ++i) {
            const std::wstring name = L"item" + std::to_wstring(m_made) + L"_" + std::to_wstring(i) + L".tif";
            const double x0 = c_x + 100.0 * static_cast<double>(i), value = values[i];
            WriteGeoTiff(m_folder, TiffSpec{name, 20, 10, 1, PT_UCHAR, x0, c_y, 10.0, 0.0,
                                            [=](LONG, LONG, LONG) { return value; }});
            rows.push_back({{x0, c_y, x0 + 200.0, c_y + 100.0},
                            {Variant(m_folder.File(name).c_str()), Variant(0, VT_I4),
                             Variant(static_cast<LONG>(i) + 1, VT_I4)}});
        }
        ++m_made;
        return MakeFeatureTable((L"Items" + std::to_wstring(m_made)).c_str(), m_utm.Get(),
                                {{L"Path", toviFieldTypeString},
                                 {L"SOrder", toviFieldTypeInteger},
                                 {L"Category", toviFieldTypeInteger}},
                                rows);
    }

    // The first plane of the mosaic read in blocks of 8 x 8.
    Plane Read(IMosaicFunction3* mosaic, IMosaicFunctionArguments2* arguments)
    {
        auto dataset = BindDataset(QueryTo<IRasterFunction>(mosaic).Get(), arguments);
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        return raster ? ReadRaster(raster.Get(), 8)[0] : Plane{};
    }

    TestFolder m_folder;
    ComPtr<ISpatialReference> m_utm = SpatialReferenceOf(32633);
    int m_made = 0;
};

TEST_F(MosaicBlendAndColourTest, ItemsBlendAcrossTheirSeamlineOverItsBlendWidth)
{
    // The seam at 150 m: each item's seamline is its side of it, grown by half of 4 pixels.
    struct Case {
        double left, right;
    };
    for (const Case c : {Case{100.0, 200.0}, Case{100.0, 100.0}}) {
        auto catalog = Items({c.left, c.right});
        auto seamlines = MakeFeatureTable(
            (L"Seamlines" + std::to_wstring(m_made)).c_str(), m_utm.Get(),
            {{L"RasterID", toviFieldTypeInteger},
             {L"BlendWidth", toviFieldTypeDouble},
             {L"BlendType", toviFieldTypeInteger}},
            {{{c_x, c_y, c_x + 150.0, c_y + 100.0}, {Variant(1, VT_I4), Variant(4.0), Variant(1, VT_I4)}},
             {{c_x + 150.0, c_y, c_x + 300.0, c_y + 100.0}, {Variant(2, VT_I4), Variant(4.0), Variant(1, VT_I4)}}});
        auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
        auto arguments = MosaicArguments(catalog.Get());
        arguments->putref_Seamline(seamlines.Get());
        // Bound first: the seamline method needs the catalog's "SOrder".
        BindDataset(mosaic.As<IRasterFunction>().Get(), arguments.Get());
        ASSERT_EQ(S_OK, mosaic->put_MosaicMethod(toviMosaicSeamline));
        ASSERT_EQ(S_OK, mosaic->put_MosaicOperatorType(MT_BLEND));
        const Plane plane = Read(mosaic.Get(), arguments.Get());
        ASSERT_EQ(30, plane.width);
        // The second item weighs a quarter more at each column from the edge of its clip at 130 m,
        // in the rows that lie 4 pixels from its top and bottom edges.
        const double step = (c.right - c.left) / 4.0;
        for (LONG y = 3; y <= 6; ++y)
            for (LONG x = 0; x < 30; ++x) {
                const double expected = x < 13 ? c.left : (x < 17 ? c.left + step * (x - 12) : c.right);
                EXPECT_DOUBLE_EQ(expected, plane.At(x, y)) << "column " << x << ", row " << y;
            }
        // Everywhere (nearer the top and bottom the first item keeps more) the values lie between
        // the two items'.
        for (LONG y = 0; y < plane.height; ++y)
            for (LONG x = 0; x < 30; ++x) {
                EXPECT_LE(c.left, plane.At(x, y)) << x << ", " << y;
                EXPECT_GE(c.right, plane.At(x, y)) << x << ", " << y;
            }
    }
}

// Items opened without the seamline method are not clipped to their seamlines: a stream that
// switches a bound function to that method must not leave them to the reads that follow.
TEST_F(MosaicBlendAndColourTest, AStreamSwitchingToTheSeamlineMethodForgetsTheItemsOpenedBefore)
{
    auto catalog = Items({100.0, 200.0});
    auto seamlines = MakeFeatureTable(
        (L"Seamlines" + std::to_wstring(m_made)).c_str(), m_utm.Get(),
        {{L"RasterID", toviFieldTypeInteger}, {L"BlendWidth", toviFieldTypeDouble}, {L"BlendType", toviFieldTypeInteger}},
        {{{c_x, c_y, c_x + 150.0, c_y + 100.0}, {Variant(1, VT_I4), Variant(4.0), Variant(1, VT_I4)}},
         {{c_x + 150.0, c_y, c_x + 300.0, c_y + 100.0}, {Variant(2, VT_I4), Variant(4.0), Variant(1, VT_I4)}}});
    auto arguments = MosaicArguments(catalog.Get());
    arguments->putref_Seamline(seamlines.Get());
    auto seamlined = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    BindDataset(seamlined.As<IRasterFunction>().Get(), arguments.Get());
    ASSERT_EQ(S_OK, seamlined->put_MosaicMethod(toviMosaicSeamline));
    ASSERT_EQ(S_OK, seamlined->put_MosaicOperatorType(MT_BLEND));
    const Plane expected = Read(seamlined.Get(), arguments.Get());

    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    ASSERT_EQ(S_OK, mosaic->put_MosaicOperatorType(MT_BLEND));
    auto dataset = BindDataset(mosaic.As<IRasterFunction>().Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    ReadRaster(raster.Get(), 8);
    auto stream = StreamAt(toviGravonVersionNewest);
    ASSERT_EQ(S_OK, seamlined.As<IPersistStream>()->Save(stream.Get(), FALSE));
    ASSERT_EQ(S_OK, mosaic.As<IPersistStream>()->Load(Rewound(stream.Get())));
    const Plane read = ReadRaster(raster.Get(), 8)[0];
    ASSERT_EQ(expected.width, read.width);
    EXPECT_EQ(0, Mismatches(read, expected));
}

TEST_F(MosaicBlendAndColourTest, ColourCorrectionGivesEachItemOfCategoryOneItsGainAndOffset)
{
    // Item 0 (category 1) holds 10, item 1 (category 2) 20; only item 0's row applies.
    auto catalog = Items({10.0, 20.0});
    auto dodging = MakeFeatureTable(
        L"Dodging", m_utm.Get(),
        {{L"RasterID", toviFieldTypeInteger}, {L"Gain", toviFieldTypeDouble}, {L"Offset", toviFieldTypeDouble}},
        {{{c_x, c_y, c_x + 1.0, c_y + 1.0}, {Variant(1, VT_I4), Variant(3.0), Variant(5.0)}},
         {{c_x, c_y, c_x + 1.0, c_y + 1.0}, {Variant(2, VT_I4), Variant(3.0), Variant(5.0)}}});
    auto arguments = MosaicArguments(catalog.Get());
    arguments->putref_DodgingTable(dodging.Get());
    for (bool apply : {false, true}) {
        auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
        mosaic->put_ApplyColorCorrection(apply ? VARIANT_TRUE : VARIANT_FALSE);
        ExpectPlane(Read(mosaic.Get(), arguments.Get()),
                    [&](LONG x, LONG) { return x < 20 ? (apply ? 35.0 : 10.0) : 20.0; });
    }
}

}  // namespace
