// The Gram-Schmidt pansharpening function the way a client uses it: GeoTIFFs of a synthetic scene
// (four smooth, independent MS bands; a pan at 4 times the resolution built as a known weighted
// sum of them), the function made by class identifier and read through a function raster
// dataset. Then Bind's refusals and weight handling, and the rules of Read taken one by one.
#include "functions/pansharpen/PanSharpenGramSchmidtFunction.h"

#include "interfaces/pansharpen.h"
#include "platform/raster/BandLookup.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/NumericArrayVariant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// The MS image is 64 cells of 40 units, 2560 units on a side. The pan covers the same ground with
// 256 cells of 10 units.
constexpr LONG c_msSide = 64;
constexpr double c_msCell = 40.0;
constexpr LONG c_ratio = 4;
// These add up to 1, so Bind's normalisation leaves them practically unchanged and they can be
// compared directly with estimated weights.
const std::vector<double> c_panWeights{0.4, 0.1, 0.2, 0.3};

// Band k of the scene at map position (x, y): a plane wave of its own direction and length.
double SceneValue(LONG band, double x, double y)
{
    // Wavelengths go from 3840 units for band 0 to 5760 for band 3, all longer than the 2560-unit
    // scene, so neighbouring cells differ little. Values stay between 820 and 1930: they fit 16
    // bits and never reach 0, which the function treats as NoData.
    const double angle = 0.7 * band + 0.3, length = c_msCell * (96 + 16 * band);
    const double phase = 2 * std::numbers::pi * (x * std::cos(angle) + y * std::sin(angle)) / length;
    return 1000 + 250 * band + 180 * std::sin(phase + band);
}

class GramSchmidtScene : public testing::Test {
protected:
    void SetUp() override { WriteScene(L"", 32633); }

    // ms<suffix>.tif and pan<suffix>.tif in the spatial reference of the EPSG code (0: pixel space).
    void WriteScene(const std::wstring& suffix, LONG spatialReference) const
    {
        // Rows count down from the top while map y counts up, so the centre of MS row 0 is at 2560
        // - 20 = 2540. The pan's rows use the same top and a half cell of 5.
        const double top = c_msSide * c_msCell;
        WriteGeoTiff(m_folder, {L"ms" + suffix + L".tif", c_msSide, c_msSide, 4, PT_USHORT, 0, 0, c_msCell,
                                std::nullopt,
                                [&](LONG b, LONG x, LONG y) {
                                    return std::round(SceneValue(b, (x + 0.5) * c_msCell, top - (y + 0.5) * c_msCell));
                                },
                                spatialReference});
        const double panCell = c_msCell / c_ratio;
        WriteGeoTiff(m_folder, {L"pan" + suffix + L".tif", c_msSide * c_ratio, c_msSide * c_ratio, 1, PT_USHORT, 0, 0,
                                panCell, std::nullopt,
                                [&](LONG, LONG x, LONG y) {
                                    // The bands are sampled at the pan cell's own centre and
                                    // rounded once, after weighting, so the pan is within 0.5 of
                                    // the exact weighted sum. It is not built from the rounded MS
                                    // pixels.
                                    double sum = 0;
                                    for (LONG b = 0; b < 4; ++b)
                                        sum += c_panWeights[b] *
                                               SceneValue(b, (x + 0.5) * panCell, top - (y + 0.5) * panCell);
                                    return std::round(sum);
                                },
                                spatialReference});
    }

    ComPtr<IPanSharpenGramSchmidtFunctionArguments> Arguments(std::vector<double> weights = {},
                                                              const std::wstring& suffix = L"") const
    {
        auto arguments = Create<IPanSharpenGramSchmidtFunctionArguments>(CLSID_PanSharpenGramSchmidtFunctionArguments);
        arguments->putref_MSImage(OpenGeoTiff(m_folder, L"ms" + suffix + L".tif").Get());
        arguments->putref_PanImage(OpenGeoTiff(m_folder, L"pan" + suffix + L".tif").Get());
        // With no weights given the property is left unset, which is what makes the function
        // estimate them. The files are opened anew for each call, so what one binding stores in
        // its arguments does not reach another test's.
        if (!weights.empty()) {
            auto array = Create<IDoubleArray>(CLSID_DoubleArray);
            for (double w : weights)
                array->Add(w);
            arguments->putref_Weights(array.Get());
        }
        return arguments;
    }

    // Binds a new function to the arguments and reads the whole output in blocks of the given
    // size. The function object is out of the caller's reach, so tests that look at its state or
    // call Read directly do these steps themselves. The caller keeps the arguments and can see
    // what the run wrote into them.
    static std::vector<Plane> Sharpen(IUnknown* arguments, LONG blockSize)
    {
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_PanSharpenGramSchmidtFunction).Get(), arguments);
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        return ReadRaster(raster.Get(), blockSize);
    }

    TestFolder m_folder;
    // Used by the statistics test alone, whose block-reading lambda binds whatever is set here at
    // that moment.
    ComPtr<IPanSharpenGramSchmidtFunctionArguments> m_arguments;
};

// Georeferenced, or in pixel space.
TEST_F(GramSchmidtScene, SharpenedBandsReduceToTheMultispectralInput)
{
    // SetUp has already written the georeferenced pair; this adds a second one under its own
    // suffix, so both exist side by side.
    WriteScene(L"-pixels", 0);
    for (const wchar_t* suffix : {L"", L"-pixels"}) {
        SCOPED_TRACE(*suffix ? "pixel space" : "georeferenced");
        const auto planes = Sharpen(Arguments(c_panWeights, suffix).Get(), 128);
        ASSERT_EQ(4u, planes.size());
        ASSERT_EQ(c_msSide * c_ratio, planes[0].width);
        const double top = c_msSide * c_msCell;
        double worst = 0;
        for (LONG b = 0; b < 4; ++b)
            for (LONG j = 1; j < c_msSide - 1; ++j)  // the outer cells extrapolate: the interior is compared
                for (LONG i = 1; i < c_msSide - 1; ++i) {
                    // The 4 x 4 output pixels over one MS cell are averaged. Cell (1, 1), for
                    // instance, covers output columns 4 to 7 and rows 4 to 7. Sharpening may move
                    // detail within the cell but has to keep this mean.
                    double sum = 0;
                    for (LONG y = 0; y < c_ratio; ++y)
                        for (LONG x = 0; x < c_ratio; ++x)
                            sum += planes[b].At(i * c_ratio + x, j * c_ratio + y);
                    // Computed and rounded exactly as WriteScene does it, so this is the stored MS
                    // pixel without reading the file back.
                    const double input = std::round(SceneValue(b, (i + 0.5) * c_msCell, top - (j + 0.5) * c_msCell));
                    worst = std::max(worst, std::fabs(sum / (c_ratio * c_ratio) - input));
                }
        EXPECT_LE(worst, 1.0);
        // The sharpened bands carry the pan's detail: not the MS values repeated 4 x 4.
        EXPECT_NE(planes[0].At(0, 0), planes[0].At(3, 3));
    }
}

TEST_F(GramSchmidtScene, WeightsAreEstimatedFromThePanAndStoredInTheArguments)
{
    auto arguments = Arguments();
    // The returned planes are dropped: the run is made for the weights it writes into the
    // arguments object.
    Sharpen(arguments.Get(), 256);
    ComPtr<IDoubleArray> estimated;
    ASSERT_EQ(S_OK, arguments->get_Weights(estimated.Put()));
    ASSERT_TRUE(estimated);
    LONG count = 0;
    estimated->get_Count(&count);
    ASSERT_EQ(4, count);
    for (LONG b = 0; b < 4; ++b) {
        double w = 0;
        estimated->get_Element(b, &w);
        // The true weights lie at least 0.1 apart, so a tolerance of 0.05 still catches two bands
        // that have been swapped.
        EXPECT_NEAR(c_panWeights[b], w, 0.05) << "band " << b;
    }
}

TEST_F(GramSchmidtScene, TilesOfAnyBlockSizeAgreeAndRepeatedBlocksComeFromTheKeptWindow)
{
    // The output is 256 x 256, so the first reading takes one block and the second sixteen.
    // Agreement within 1 means that tile edges do not show in the result.
    const auto large = Sharpen(Arguments(c_panWeights).Get(), 256);
    const auto small = Sharpen(Arguments(c_panWeights).Get(), 64);
    for (size_t b = 0; b < large.size(); ++b)
        ExpectPlane(
            small[b], [&](LONG x, LONG y) { return large[b].At(x, y); }, 1.0);

    auto function = Create<IRasterFunction>(CLSID_PanSharpenGramSchmidtFunction);
    auto dataset = BindDataset(function.Get(), Arguments(c_panWeights).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    ReadRaster(raster.Get(), 64);
    auto* gs = static_cast<PanSharpenGramSchmidtFunction*>(function.Get());
    // The count after the first pass must be above 0, or the equality after the second pass would
    // also hold for a function that never ran the engine.
    const LONG runs = gs->EngineRuns();
    EXPECT_GT(runs, 0);
    ReadRaster(raster.Get(), 64);
    EXPECT_EQ(runs, gs->EngineRuns()) << "every block of the second pass served by the kept window";

    // What the function describes stays the MS bands on the pan grid, whatever window was read last.
    ComPtr<IRasterInfo> info;
    // This is asked after both passes on purpose: reading blocks must not change the description.
    // The extent is still the full 0 to 2560 and the cell is the pan's 10 units, not the MS
    // image's 40.
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    ComPtr<IEnvelope> extent;
    ComPtr<IPnt> cell;
    info->get_Extent(extent.Put());
    info->get_CellSize(cell.Put());
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0, cellX = 0, cellY = 0;
    extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
    cell->QueryCoords(&cellX, &cellY);
    EXPECT_EQ(0, xMin);
    EXPECT_EQ(c_msSide * c_msCell, xMax);
    EXPECT_DOUBLE_EQ(c_msCell / c_ratio, cellX);
}

// What Read answers for blocks it has nothing to sharpen in, or cannot place: a block that
// meets no MS cell is left as it came (S_FALSE), and an output raster in pixel space over
// georeferenced images is refused.
TEST_F(GramSchmidtScene, BlocksMeetingNoMSCellAreLeftAsTheyCame)
{
    auto function = Create<IRasterFunction>(CLSID_PanSharpenGramSchmidtFunction);
    auto dataset = BindDataset(function.Get(), Arguments(c_panWeights).Get());
    // Given a null reference, the raster is returned as the dataset makes it. Otherwise it is
    // moved to another spatial reference and extent, so the same block position falls somewhere
    // else on the ground.
    auto rasterIn = [&](ISpatialReference* reference, const WKSEnvelope& extent) {
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        if (!reference)
            return raster;
        auto props = raster.As<IRasterProps>();
        auto envelope = Create<IEnvelope>(CLSID_Envelope);
        envelope->PutCoords(extent.XMin, extent.YMin, extent.XMax, extent.YMax);
        // The envelope gets the same reference as the raster before it becomes the extent, so its
        // coordinates are read in that system.
        envelope->putref_SpatialReference(reference);
        props->put_SpatialReference(reference);
        props->put_Extent(envelope.Get());
        return raster;
    };
    const LONG side = c_msSide * c_ratio;
    // Positions are in output pixels. At x = -512 a 32-pixel block ends well left of column 0, and
    // at 512 it starts well right of column 255. EPSG 32633 has its central meridian at 15 degrees
    // east; the geographic extent is centred on -165, exactly half way round the globe from it.
    const struct {
        const char* says;
        ComPtr<IRaster> raster;
        double x, y;
        HRESULT hr;
    } cases[] = {
        {"left of the MS raster", rasterIn(nullptr, {}), -2.0 * side, 0, S_FALSE},
        {"right of it", rasterIn(nullptr, {}), 2.0 * side, 0, S_FALSE},
        {"below it", rasterIn(nullptr, {}), 0, 2.0 * side, S_FALSE},
        {"on the far side of the globe from its coordinates' centre",
         rasterIn(SpatialReferenceOf(4326).Get(), {-170, 10, -160, 20}), 0, 0, S_FALSE},
        {"in pixel space while the images are not",
         rasterIn(Create<ISpatialReference>(CLSID_UnknownCoordinateSystem).Get(), {0, 0, 2560, 2560}), 0, 0, E_FAIL},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.says);
        auto size = Create<IPnt>(CLSID_Pnt), topLeft = Create<IPnt>(CLSID_Pnt);
        size->SetCoords(32, 32);
        topLeft->SetCoords(row.x, row.y);
        ComPtr<IPixelBlock> block;
        ASSERT_EQ(S_OK, row.raster->CreatePixelBlock(size.Get(), block.Put()));
        // 77 serves as a marker. Band 0 must still hold it afterwards, both when Read answers
        // S_FALSE and when it fails.
        const std::vector<double> before(32 * 32, 77.0);
        Fill(block.As<IPixelBlock3>().Get(), 0, before);
        // Read is called on the function itself, not through the raster, so that its own result
        // code is what gets compared.
        EXPECT_EQ(row.hr, function->Read(topLeft.Get(), row.raster.Get(), block.Get()));
        EXPECT_EQ(before, Read(block.As<IPixelBlock3>().Get(), 0, before.size()));
    }
}

TEST_F(GramSchmidtScene, BindRefusalsAndWeightNormalisation)
{
    // One function object goes through all the Binds below, so each case also shows what a Bind
    // does to the state left by the one before.
    auto function = Create<IRasterFunction>(CLSID_PanSharpenGramSchmidtFunction);
    auto* gs = static_cast<PanSharpenGramSchmidtFunction*>(function.Get());
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    EXPECT_EQ(E_INVALIDARG, function->Bind(Create<IUnknown>(CLSID_DoubleArray).Get()));

    // Accepted weights are divided by their sum: 2, 0, 0, 2 becomes 0.5, 0, 0, 0.5. Three weights
    // for four bands are accepted, and three are kept. Refused are a sum that is zero or negative,
    // more weights than bands, an infinite weight, and finite weights whose sum overflows, as
    // 1e308 + 1e308 does.
    const struct {
        std::vector<double> weights;
        HRESULT hr;
        std::vector<double> normalised;
    } cases[] = {
        {{1, 1, 1, 1}, S_OK, {0.25, 0.25, 0.25, 0.25}}, {{2, 0, 0, 2}, S_OK, {0.5, 0, 0, 0.5}},
        {{1, 1, 1}, S_OK, {1.0 / 3, 1.0 / 3, 1.0 / 3}}, {{0, 0, 0, 0}, E_INVALIDARG, {}},
        {{-1, -1, -1, -1}, E_INVALIDARG, {}},           {{1, 1, 1, 1, 1, 1}, E_INVALIDARG, {}},
        {{1, HUGE_VAL, 1, 1}, E_INVALIDARG, {}},        {{1e308, 1e308, 0, 0}, E_INVALIDARG, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.hr, function->Bind(Arguments(c.weights).Get()));
        if (c.hr == S_OK) {
            ASSERT_EQ(c.normalised.size(), gs->Weights().size());
            for (size_t i = 0; i < c.normalised.size(); ++i)
                EXPECT_DOUBLE_EQ(c.normalised[i], gs->Weights()[i]);
        } else {
            // A refused Bind leaves nothing to read.
            VARIANT_BOOL valid = VARIANT_TRUE;
            // The first refused weights come right after successful Binds, so an invalid state
            // here means that the earlier binding was dropped and not merely kept from being
            // replaced.
            function->get_Valid(&valid);
            EXPECT_EQ(VARIANT_FALSE, valid);
            auto pnt = Create<IPnt>(CLSID_Pnt);
            auto block = Create<IPixelBlockImpl>(CLSID_PixelBlock);
            block->Init(4, 8, 8, PT_USHORT);
            ComPtr<IRaster> raster;
            OpenGeoTiff(m_folder, L"pan.tif").As<IRasterDataset2>()->CreateFullRaster(raster.Put());
            // E_PENDING is the answer of a function without a binding. The raster and the block
            // are usable ones, so the code cannot come from them.
            EXPECT_EQ(E_PENDING, function->Read(pnt.Get(), raster.Get(), block.As<IPixelBlock>().Get()));
        }
    }

    // A pan missing, and an MS image of two bands: refused before the images are bound, they
    // leave the binding before to be read.
    ASSERT_EQ(S_OK, function->Bind(Arguments(c_panWeights).Get()));
    auto noPan = Arguments();
    noPan->putref_PanImage(nullptr);
    EXPECT_EQ(E_FAIL, function->Bind(noPan.Get()));
    WriteGeoTiff(m_folder,
                 {L"two.tif", 8, 8, 2, PT_USHORT, 0, 0, 40, std::nullopt, [](LONG, LONG, LONG) { return 1; }});
    auto twoBands = Arguments();
    twoBands->putref_MSImage(OpenGeoTiff(m_folder, L"two.tif").Get());
    EXPECT_EQ(E_NOTIMPL, function->Bind(twoBands.Get()));
    // Starting from false makes the getter prove itself. Unlike the refused weights above, these
    // two refusals must leave the c_panWeights binding in force, with its four weights.
    VARIANT_BOOL valid = VARIANT_FALSE;
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_TRUE, valid);
    ASSERT_EQ(4u, gs->Weights().size());
    auto block = Create<IPixelBlockImpl>(CLSID_PixelBlock);
    block->Init(4, 8, 8, PT_USHORT);
    ComPtr<IRaster> panRaster;
    OpenGeoTiff(m_folder, L"pan.tif").As<IRasterDataset2>()->CreateFullRaster(panRaster.Put());
    // The valid flag alone would not show that the kept images can still be used, so a block is
    // really read.
    EXPECT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), panRaster.Get(), block.As<IPixelBlock>().Get()));
    // EnforceGlobal counts when its boolean word is VARIANT_TRUE: an integer 1 does not, -1 does.
    auto enforce = Arguments(c_panWeights);
    // VARIANT_TRUE is -1, a 16-bit word with all bits set. The integer 1 has a different low word,
    // while the integer -1 has the same one.
    Variant one(1, VT_I4);
    enforce.As<IRasterFunctionArguments>()->PutValue(BString(L"EnforceGlobal"), one);
    ASSERT_EQ(S_OK, function->Bind(enforce.Get()));
    // The mode is looked at straight after Bind, before any block is read. StoredStatistics is
    // where a binding starts without the request;
    // StatisticsAreStoredOnesWhenAccurateElseScannedOnRequestElseLocal shows it turning local once
    // a read finds none stored.
    EXPECT_EQ(PanSharpenGramSchmidtFunction::StoredStatistics, gs->Mode());
    enforce.As<IRasterFunctionArguments>()->PutValue(BString(L"EnforceGlobal"), Variant(-1, VT_I4));
    ASSERT_EQ(S_OK, function->Bind(enforce.Get()));
    EXPECT_EQ(PanSharpenGramSchmidtFunction::ScannedStatistics, gs->Mode());
    enforce.As<IRasterFunctionArguments>()->PutValue(BString(L"EnforceGlobal"), Variant(true));
    ASSERT_EQ(S_OK, function->Bind(enforce.Get()));
    EXPECT_EQ(PanSharpenGramSchmidtFunction::ScannedStatistics, gs->Mode());
}

// A caller's MS raster short of an interface Bind cannot go on without, itself or in the copies
// made of it: E_POINTER after the query's debug line. Four bands are copied once for the output,
// five once more to drop the fifth.
TEST_F(GramSchmidtScene, CallersRastersShortOfAnInterfaceAreRefusedWithTheQueryLine)
{
    WriteGeoTiff(m_folder,
                 {L"five.tif", 8, 8, 5, PT_USHORT, 0, 0, 40, std::nullopt, [](LONG, LONG, LONG) { return 1; }});
    using helper_test::WrappedRaster;
    // Each row spoils one wrapper around a real raster: hidden names the interface it must deny,
    // and onClone acts on the copies made of it. All else still works, so the failure comes from
    // that one query.
    const struct {
        const char* says;
        const wchar_t* file;
        void (*spoil)(WrappedRaster&);
        std::wstring line;
    } cases[] = {
        {"four bands, no copy", L"ms.tif", [](WrappedRaster& r) { r.hidden = &IID_IClone; },
         QueryFailedLine(IID_IClone, E_NOINTERFACE)},
        {"five bands, no copy", L"five.tif", [](WrappedRaster& r) { r.hidden = &IID_IClone; },
         QueryFailedLine(IID_IClone, E_NOINTERFACE)},
        {"five bands, copies of the opened raster without bands", L"five.tif",
         [](WrappedRaster& r) {
             // The counter sits behind a shared_ptr so that copies of this callable share one
             // count and its const call operator can still raise it. The first copy keeps its
             // bands; the second and later ones deny the band collection.
             r.onClone = [copies = std::make_shared<int>(0)](WrappedRaster& copy) {
                 if (++*copies > 1)
                     copy.hidden = &IID_IRasterBandCollection;
             };
         },
         QueryFailedLine(IID_IRasterBandCollection, E_NOINTERFACE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, OpenGeoTiff(m_folder, c.file).As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        auto wrapped = helper_test::Wrap(raster.Get());
        c.spoil(*wrapped);
        auto arguments = Arguments();
        arguments->putref_MSImage(wrapped.As<IUnknown>().Get());
        HRESULT hr = S_OK;
        // The result code leaves the lambda through hr. Comparing whole vectors also requires that
        // this one line is the only one captured, so a second complaint on the way out would fail
        // the test.
        const auto lines = CaptureDebugLines(
            [&] { hr = Create<IRasterFunction>(CLSID_PanSharpenGramSchmidtFunction)->Bind(arguments.Get()); });
        EXPECT_EQ(E_POINTER, hr);
        EXPECT_EQ(std::vector<std::wstring>{c.line}, lines);
    }
}

TEST_F(GramSchmidtScene, StatisticsAreStoredOnesWhenAccurateElseScannedOnRequestElseLocal)
{
    auto function = Create<IRasterFunction>(CLSID_PanSharpenGramSchmidtFunction);
    auto* gs = static_cast<PanSharpenGramSchmidtFunction*>(function.Get());
    // Binds the same function again to the current m_arguments and reads one 64 x 64 block through
    // the raster. The block is needed because the final mode is settled at the first read, not in
    // Bind.
    auto readOneBlock = [&] {
        auto dataset = BindDataset(function.Get(), m_arguments.Get());
        ComPtr<IRaster> raster;
        dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
        auto size = Create<IPnt>(CLSID_Pnt), topLeft = Create<IPnt>(CLSID_Pnt);
        size->SetCoords(64, 64);
        topLeft->SetCoords(0, 0);
        ComPtr<IPixelBlock> block;
        raster->CreatePixelBlock(size.Get(), block.Put());
        EXPECT_EQ(S_OK, raster->Read(topLeft.Get(), block.Get()));
    };
    // No stored statistics: local ones for the rest of the binding.
    m_arguments = Arguments(c_panWeights);
    readOneBlock();
    EXPECT_EQ(PanSharpenGramSchmidtFunction::LocalStatistics, gs->Mode());
    EXPECT_TRUE(gs->Statistics().empty());

    // Asked to, the function scans both images: the pan's count and mean as a plain loop has them.
    m_arguments = Arguments(c_panWeights);
    // The request has to be in the arguments before readOneBlock binds them.
    m_arguments.As<IRasterFunctionArguments>()->PutValue(BString(L"EnforceGlobal"), Variant(true));
    readOneBlock();
    ASSERT_EQ(PanSharpenGramSchmidtFunction::ScannedStatistics, gs->Mode());
    // The checks below rely on the order of the six entries: index 3 is the pan's valid count and
    // index 4 its mean.
    ASSERT_EQ(6u, gs->Statistics().size());
    const LONG side = c_msSide * c_ratio;
    double sum = 0;
    const double top = c_msSide * c_msCell, panCell = c_msCell / c_ratio;
    for (LONG y = 0; y < side; ++y)
        for (LONG x = 0; x < side; ++x) {
            // The pan pixel is rebuilt as WriteScene wrote it, rounding included, which allows a
            // tolerance as small as 1e-9. The count must be 65536, since no pan pixel is 0.
            double value = 0;
            for (LONG b = 0; b < 4; ++b)
                value += c_panWeights[b] * SceneValue(b, (x + 0.5) * panCell, top - (y + 0.5) * panCell);
            sum += std::round(value);
        }
    EXPECT_EQ(side * side, gs->Statistics()[3]);
    EXPECT_NEAR(sum / (side * side), gs->Statistics()[4], 1e-9);
    // Four MS bands give five rows: the matrix has one more than there are bands.
    EXPECT_EQ(5u, static_cast<size_t>(gs->GramSchmidtMatrix().Rows()));

    // Accurate statistics stored with the pan are taken as they are.
    auto pan = OpenGeoTiff(m_folder, L"pan.tif");
    ComPtr<IRasterBand> band;
    pan.As<IRasterBandCollection>()->Item(0, band.Put());
    ASSERT_EQ(S_OK, band->ComputeStatsAndHist());
    ComPtr<IRaster> panRaster;
    pan.As<IRasterDataset2>()->CreateFullRaster(panRaster.Put());
    double mean = 0, deviation = 0;
    // The method is called directly, with no new binding: it takes its answer from the raster it
    // is given, not from the bound images.
    ASSERT_EQ(S_OK, gs->ReadAccuratePanStats(panRaster.Get(), mean, deviation));
    EXPECT_NEAR(sum / (side * side), mean, 1e-6);
    std::vector<double> means;
    SvdMatrix covariance;
    ComPtr<IRaster> msRaster;
    // The earlier scan read this image too, yet nothing is found with it, so scanned statistics
    // stay in the function. Missing statistics give S_FALSE and not an error, which lets the
    // caller fall back.
    OpenGeoTiff(m_folder, L"ms.tif").As<IRasterDataset2>()->CreateFullRaster(msRaster.Put());
    EXPECT_EQ(S_FALSE, gs->ReadAccurateMSStats(msRaster.Get(), means, covariance)) << "no statistics stored";
}

TEST(PanSharpenGramSchmidtFunctionRules, FactorsSnappingAndPadding)
{
    using F = PanSharpenGramSchmidtFunction;
    // ratio 4: a block at the pan's resolution, at twice its cell, at the MS cell.
    EXPECT_EQ(4, F::UpSamplingFactor(4, 4));
    EXPECT_EQ(2, F::UpSamplingFactor(4, 2));
    EXPECT_EQ(1, F::UpSamplingFactor(4, 1));

    // The width of 17 goes up to 24, the next multiple of 8, and the seven added columns of 10
    // units move XMax from 170 to 240. The height of 16 is already a multiple, so it and YMin
    // stay.
    LONG w = 17, h = 16;
    WKSEnvelope e{0, 0, 170, 160};
    ASSERT_EQ(S_OK, F::ExpandToMultipleOf(8, w, h, 10, 10, e));
    EXPECT_EQ(24, w);
    EXPECT_EQ(16, h);
    EXPECT_EQ(240, e.XMax);
    EXPECT_EQ(0, e.YMin);
    // A factor of 0 has no multiples and is refused.
    EXPECT_EQ(E_FAIL, F::ExpandToMultipleOf(0, w, h, 10, 10, e));

    TestFolder folder;
    WriteGeoTiff(folder,
                 {L"grid.tif", 10, 10, 1, PT_UCHAR, 0, 0, 10, std::nullopt, [](LONG, LONG, LONG) { return 1; }});
    ComPtr<IRaster> raster;
    OpenGeoTiff(folder, L"grid.tif").As<IRasterDataset2>()->CreateFullRaster(raster.Put());
    auto props = raster.As<IRasterProps>();
    // The raster spans 0 to 100 in cells of 10. Each edge moves outward to a cell boundary: 25
    // goes to 20 and 61 to 70. Snapping to the nearest boundary would turn 61 into 60 and lose
    // part of the area asked for.
    WKSEnvelope inside{25, 33, 61, 78};
    ASSERT_EQ(S_OK, F::SnapExtentToRaster(inside, props.Get()));
    EXPECT_EQ(20, inside.XMin);
    EXPECT_EQ(70, inside.XMax);
    EXPECT_EQ(30, inside.YMin);
    EXPECT_EQ(80, inside.YMax);
    // Without any overlap the envelope must come back as it was, so the caller can still use its
    // own values.
    WKSEnvelope beyond{-50, 0, -10, 50};  // left of the raster
    EXPECT_EQ(S_FALSE, F::SnapExtentToRaster(beyond, props.Get()));
    EXPECT_EQ(-50, beyond.XMin);
    // This one starts exactly at the raster's right edge of 100. A shared edge covers no cell, so
    // it counts as outside.
    WKSEnvelope right{100, 0, 140, 50};  // right of the raster: nothing to sharpen either
    EXPECT_EQ(S_FALSE, F::SnapExtentToRaster(right, props.Get()));
    WKSEnvelope below{0, -60, 50, -10};
    EXPECT_EQ(S_FALSE, F::SnapExtentToRaster(below, props.Get()));
}

// Statistics stored with the images stand for them only when valid, sampled at least every second
// cell, finite and, on the MS side, with each deviation the root of its variance; the MS
// covariances are looked up by the dataset band each band names as its source.
TEST(PanSharpenGramSchmidtFunctionRules, StoredStatisticsAreTakenOnlyWhenAccurate)
{
    // A three-band dataset whose band b has mean 100 + b, deviation b + 1 and these covariances.
    const double c[3][3] = {{1, 0.5, 0.25}, {0.5, 4, 0.75}, {0.25, 0.75, 9}};
    // One band's statistics as they will be stored; skip is used for both directions. In the
    // unchanged state each deviation is the root of its diagonal entry: 1, 2 and 3 for variances
    // 1, 4 and 9.
    struct Stored {
        double mean, deviation;
        LONG skip;
        std::vector<double> covariances;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using Change = std::function<void(std::vector<Stored>&)>;
    // The two expected results can differ because the pan check looks at dataset band 0 alone, and
    // at no covariances. A deviation of 2.002 in band 1, where the root is 2, therefore spoils the
    // MS side while the pan side is still taken.
    const struct {
        const char* says;
        Change change;
        std::vector<LONG> bands;  // the MS raster's bands in the dataset, each named as its source
        HRESULT ms, pan;          // what the MS raster's statistics and its band 0's as a pan answer
    } cases[] = {
        {"as stored", [](auto&) {}, {0, 1, 2}, S_OK, S_OK},
        {"sampled every second cell", [](auto& s) { s[0].skip = 2; }, {0, 1, 2}, S_OK, S_OK},
        {"bands in reverse order", [](auto&) {}, {2, 1, 0}, S_OK, S_OK},
        {"sampled every third cell", [](auto& s) { s[0].skip = 3; }, {0, 1, 2}, S_FALSE, S_FALSE},
        {"a deviation 0.002 off its variance's root", [](auto& s) { s[1].deviation = 2.002; }, {0, 1, 2}, S_FALSE,
         S_OK},
        {"no covariances", [](auto& s) { s[2].covariances.clear(); }, {0, 1, 2}, S_FALSE, S_OK},
        {"a NaN mean", [&](auto& s) { s[0].mean = nan; }, {0, 1, 2}, S_FALSE, S_FALSE},
        {"a NaN deviation", [&](auto& s) { s[0].deviation = nan; }, {0, 1, 2}, S_FALSE, S_FALSE},
        {"a NaN covariance", [&](auto& s) { s[1].covariances[2] = nan; }, {0, 1, 2}, S_FALSE, S_OK},
        {"an infinite covariance", [](auto& s) { s[2].covariances[0] = HUGE_VAL; }, {0, 1, 2}, S_FALSE, S_OK},
    };
    auto made = Create<IRasterFunction>(CLSID_PanSharpenGramSchmidtFunction);
    // The function is never bound here: both methods work from the raster passed in and can be
    // called through a const reference.
    const auto& function = *static_cast<PanSharpenGramSchmidtFunction*>(made.Get());
    for (const auto& row : cases) {
        SCOPED_TRACE(row.says);
        // Every row gets its own dataset, since statistics and properties altered for one row
        // would otherwise still be there for the next.
        TestFolder folder;
        auto dataset = CreateFilledDataset(
            folder, {L"ms", 4, 4, 3, PT_USHORT, 0, 0, 10, std::nullopt, [](LONG b, LONG x, LONG) { return b + x; }},
            L"MEM");
        std::vector<Stored> stored;
        for (LONG b = 0; b < 3; ++b)
            stored.push_back({100.0 + b, b + 1.0, 1, {c[b][0], c[b][1], c[b][2]}});
        row.change(stored);
        for (LONG b = 0; b < 3; ++b) {
            auto statistics = Create<IRasterStatistics2>(CLSID_RasterStatistics);
            statistics->put_Minimum(0);
            statistics->put_Maximum(1000);
            statistics->put_Mean(stored[b].mean);
            statistics->put_StandardDeviation(stored[b].deviation);
            statistics->put_SkipFactorX(stored[b].skip);
            statistics->put_SkipFactorY(stored[b].skip);
            // Left empty when the row has no covariances, so their absence is stored and not a
            // list of zeros.
            Variant covariances;
            if (!stored[b].covariances.empty())
                VariantFromVector(stored[b].covariances, VT_R8, &covariances);
            statistics->put_Covariances(covariances);
            ASSERT_EQ(S_OK, BandOf(dataset.Get(), b).As<IRasterBandEdit>()->AlterStatistics(statistics.Get()));
            ASSERT_EQ(S_OK, dataset.As<IRasterKeyProperties>()->SetBandProperty(RasterDB::c_name_SourceBandIndex, b,
                                                                                 Variant(row.bands[b], VT_I4)));
        }
        ComPtr<IRaster> full, ms;
        dataset.As<IRasterDataset2>()->CreateFullRaster(full.Put());
        ASSERT_EQ(S_OK, CreateBandSelection(full.Get(), row.bands.data(), 3, ms.Put()));

        std::vector<double> means;
        SvdMatrix covariance;
        EXPECT_EQ(row.ms, function.ReadAccurateMSStats(ms.Get(), means, covariance));
        if (row.ms == S_OK) {
            for (LONG i = 0; i < 3; ++i) {
                // Row and column both follow the source bands. In the reversed case element (0, 1)
                // must be c[2][1] = 0.75 and the first mean 102; a lookup by position would give
                // 0.5 and 100.
                const LONG source = row.bands[i];
                EXPECT_EQ(100.0 + source, means[i]);
                for (LONG j = 0; j < 3; ++j)
                    EXPECT_EQ(c[source][row.bands[j]], covariance[i][j]) << i << ", " << j;
            }
        }
        // -1 is a mean that none of the rows stores, so finding it afterwards shows that a refused
        // call left the output alone.
        double mean = -1, deviation = -1;
        EXPECT_EQ(row.pan, function.ReadAccuratePanStats(full.Get(), mean, deviation));
        EXPECT_EQ(row.pan == S_OK ? 100.0 : -1.0, mean) << "nothing is written unless taken";
    }
}

TEST(PanSharpenGramSchmidtFunctionRules, SplitAccumulatorKeepsLargeSumsExact)
{
    using F = PanSharpenGramSchmidtFunction;
    // This is 2 to the power 30. Each value is split into whole multiples of it, added to high,
    // and a remainder, added to low. Adding 3 * split + 5 twice gives 6 and 10, where each part
    // stays a small exact number.
    const double split = 1073741824.0;
    double high = 0, low = 0;
    F::AccumulateSplit(3 * split + 5, high, low);
    F::AccumulateSplit(3 * split + 5, high, low);
    EXPECT_EQ(6, high);
    EXPECT_EQ(10, low);
    // Two values whose product sums lose their low digits in a plain double.
    EXPECT_DOUBLE_EQ((6 * split + 10) / 2 - 9, F::SplitCovariance(high, low, 2, 3, 3));
}

// Images the engine does not sharpen: a pan cell 17 times finer than the MS cell is beyond the
// largest factor and the MS image passes through; MS pixels in floating point have no zero to
// mark NoData by, and the read fails.
TEST(PanSharpenGramSchmidtFunctionRules, ImagesOutsideTheEnginesReachPassThroughOrFail)
{
    const struct {
        const char* says;
        LONG msSide, ratio;
        rstPixelType msType;
        bool passes;
    } cases[] = {
        {"a ratio of 17", 8, 17, PT_USHORT, true},
        {"floating-point MS pixels", 16, 4, PT_FLOAT, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.says);
        TestFolder folder;
        // The pan cell is fixed at 10 units and the MS cell follows from the ratio: 170 units in
        // the first case, 40 in the second.
        const double msCell = 10.0 * row.ratio;
        WriteGeoTiff(folder, {L"ms.tif", row.msSide, row.msSide, 4, row.msType, 0, 0, msCell, std::nullopt,
                              [](LONG b, LONG x, LONG y) { return 100 + 20 * b + (x * 7 + y * 3 + b * 11) % 50; }});
        WriteGeoTiff(folder, {L"pan.tif", row.msSide * row.ratio, row.msSide * row.ratio, 1, PT_USHORT, 0, 0, 10.0,
                              std::nullopt, [](LONG, LONG x, LONG y) { return 150 + (x * 5 + y * 9) % 70; }});
        auto arguments = Create<IPanSharpenGramSchmidtFunctionArguments>(CLSID_PanSharpenGramSchmidtFunctionArguments);
        arguments->putref_MSImage(OpenGeoTiff(folder, L"ms.tif").Get());
        arguments->putref_PanImage(OpenGeoTiff(folder, L"pan.tif").Get());
        // With the weights given there is nothing to estimate, so the outcome depends on the ratio
        // and the pixel type alone.
        auto weights = Create<IDoubleArray>(CLSID_DoubleArray);
        for (double w : {0.25, 0.25, 0.25, 0.25})
            weights->Add(w);
        arguments->putref_Weights(weights.Get());
        auto function = Create<IRasterFunction>(CLSID_PanSharpenGramSchmidtFunction);
        auto dataset = BindDataset(function.Get(), arguments.Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        auto size = Create<IPnt>(CLSID_Pnt), topLeft = Create<IPnt>(CLSID_Pnt);
        // Two MS cells each way, 34 pixels at a ratio of 17, so the block contains a boundary
        // between cells in both directions.
        const LONG side = 2 * row.ratio;
        size->SetCoords(side, side);
        ComPtr<IPixelBlock> block;
        ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
        testing::internal::CaptureStdout();  // the debug line of a failed step
        const HRESULT hr = function->Read(topLeft.Get(), raster.Get(), block.Get());
        testing::internal::GetCapturedStdout();
        // For the failing case any code other than S_OK is accepted; its exact value is not fixed
        // here.
        EXPECT_EQ(row.passes, hr == S_OK) << std::hex << hr;
        if (row.passes) {
            // S_OK alone would not tell the two ways apart. A count of 0 shows that the block was
            // filled without the engine.
            EXPECT_EQ(0, static_cast<PanSharpenGramSchmidtFunction*>(function.Get())->EngineRuns());
            // Each block pixel shows the MS cell it lies in.
            const auto values = Read(block.As<IPixelBlock3>().Get(), 1, static_cast<size_t>(side) * side);
            for (LONG y = 0; y < side; ++y)
                for (LONG x = 0; x < side; ++x)
                    EXPECT_EQ(120 + (x / row.ratio * 7 + y / row.ratio * 3 + 11) % 50, values[y * side + x])
                        << x << ", " << y;
        }
    }
}

TEST(PanSharpenGramSchmidtFunctionRules, ZeroInAnyBandInvalidatesThePixelEverywhere)
{
    auto block = Create<IPixelBlockImpl>(CLSID_PixelBlock);
    ASSERT_EQ(S_OK, block->Init(2, 3, 1, PT_USHORT));
    auto planes = block.As<IPixelBlock3>();
    Fill(planes.Get(), 0, {5, 0, 7});
    Fill(planes.Get(), 1, {0, 3, 4});
    // Each pixel fails for a reason of its own: pixel 0 is zero in band 1, pixel 1 is zero in band
    // 0, and pixel 2 has values in both but was already masked in band 1. So the existing masks
    // count along with the zeros, and the result goes to both bands.
    SetValidity(planes.Get(), 1, {1, 1, 0});
    ASSERT_EQ(S_OK, PanSharpenGramSchmidtFunction::RefreshMask(planes.Get()));
    for (LONG b = 0; b < 2; ++b)
        EXPECT_EQ((std::vector<int>{0, 0, 0}), Validity(planes.Get(), b, 3));
    // Init changes the same object that planes points to, so the next call sees a one-band
    // floating-point block. It is refused, unlike the integer block above.
    ASSERT_EQ(S_OK, block->Init(1, 2, 1, PT_FLOAT));
    EXPECT_EQ(E_NOTIMPL, PanSharpenGramSchmidtFunction::RefreshMask(planes.Get()));
    EXPECT_EQ(E_POINTER, PanSharpenGramSchmidtFunction::RefreshMask(nullptr));
}

}  // namespace
