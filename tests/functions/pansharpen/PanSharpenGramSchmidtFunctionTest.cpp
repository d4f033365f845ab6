// The Gram-Schmidt pansharpening function the way a client uses it: GeoTIFFs of a synthetic scene
// (four smooth, independent MS bands; a pan at 4 times the resolution built as a known weighted
// sum of them), the function made by class identifier and read through a function raster
// dataset. Then Bind's refusals and weight handling, and the rules of Read taken one by one.
#include "functions/pansharpen/PanSharpenGramSchmidtFunction.h"

#include "interfaces/pansharpen.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr LONG c_msSide = 64;
constexpr double c_msCell = 40.0;
constexpr LONG c_ratio = 4;
const std::vector<double> c_panWeights{0.4, 0.1, 0.2, 0.3};

// Band k of the scene at map position (x, y): a plane wave of its own direction and length.
double SceneValue(LONG band, double x, double y)
{
    const double angle = 0.7 * band + 0.3, length = c_msCell * (96 + 16 * band);
    const double phase = 2 * std::numbers::pi * (x * std::cos(angle) + y * std::sin(angle)) / length;
    return 1000 + 250 * band + 180 * std::sin(phase + band);
}

class GramSchmidtScene : public testing::Test {
protected:
    void SetUp() override
    {
        const double top = c_msSide * c_msCell;
        WriteGeoTiff(m_folder, {L"ms.tif", c_msSide, c_msSide, 4, PT_USHORT, 0, 0, c_msCell, std::nullopt,
                                [&](LONG b, LONG x, LONG y) {
                                    return std::round(SceneValue(b, (x + 0.5) * c_msCell, top - (y + 0.5) * c_msCell));
                                }});
        const double panCell = c_msCell / c_ratio;
        WriteGeoTiff(m_folder, {L"pan.tif", c_msSide * c_ratio, c_msSide * c_ratio, 1, PT_USHORT, 0, 0, panCell,
                                std::nullopt, [&](LONG, LONG x, LONG y) {
                                    double sum = 0;
                                    for (LONG b = 0; b < 4; ++b)
                                        sum += c_panWeights[b] *
                                               SceneValue(b, (x + 0.5) * panCell, top - (y + 0.5) * panCell);
                                    return std::round(sum);
                                }});
    }

    ComPtr<IPanSharpenGramSchmidtFunctionArguments> Arguments(std::vector<double> weights = {}) const
    {
        auto arguments = Create<IPanSharpenGramSchmidtFunctionArguments>(CLSID_PanSharpenGramSchmidtFunctionArguments);
        arguments->putref_MSImage(OpenGeoTiff(m_folder, L"ms.tif").Get());
        arguments->putref_PanImage(OpenGeoTiff(m_folder, L"pan.tif").Get());
        if (!weights.empty()) {
            auto array = Create<IDoubleArray>(CLSID_DoubleArray);
            for (double w : weights)
                array->Add(w);
            arguments->putref_Weights(array.Get());
        }
        return arguments;
    }

    static std::vector<Plane> Sharpen(IUnknown* arguments, LONG blockSize)
    {
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_PanSharpenGramSchmidtFunction).Get(), arguments);
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        return ReadRaster(raster.Get(), blockSize);
    }

    TestFolder m_folder;
    ComPtr<IPanSharpenGramSchmidtFunctionArguments> m_arguments;
};

TEST_F(GramSchmidtScene, SharpenedBandsReduceToTheMultispectralInput)
{
    const auto planes = Sharpen(Arguments(c_panWeights).Get(), 128);
    ASSERT_EQ(4u, planes.size());
    ASSERT_EQ(c_msSide * c_ratio, planes[0].width);
    const double top = c_msSide * c_msCell;
    double worst = 0;
    for (LONG b = 0; b < 4; ++b)
        for (LONG j = 1; j < c_msSide - 1; ++j)  // the outer cells extrapolate: the interior is compared
            for (LONG i = 1; i < c_msSide - 1; ++i) {
                double sum = 0;
                for (LONG y = 0; y < c_ratio; ++y)
                    for (LONG x = 0; x < c_ratio; ++x)
                        sum += planes[b].At(i * c_ratio + x, j * c_ratio + y);
                const double input = std::round(SceneValue(b, (i + 0.5) * c_msCell, top - (j + 0.5) * c_msCell));
                worst = std::max(worst, std::fabs(sum / (c_ratio * c_ratio) - input));
            }
    EXPECT_LE(worst, 1.0);
    // The sharpened bands carry the pan's detail: not the MS values repeated 4 x 4.
    EXPECT_NE(planes[0].At(0, 0), planes[0].At(3, 3));
}

TEST_F(GramSchmidtScene, WeightsAreEstimatedFromThePanAndStoredInTheArguments)
{
    auto arguments = Arguments();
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
        EXPECT_NEAR(c_panWeights[b], w, 0.05) << "band " << b;
    }
}

TEST_F(GramSchmidtScene, TilesOfAnyBlockSizeAgreeAndRepeatedBlocksComeFromTheKeptWindow)
{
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
    const LONG runs = gs->EngineRuns();
    EXPECT_GT(runs, 0);
    ReadRaster(raster.Get(), 64);
    EXPECT_EQ(runs, gs->EngineRuns()) << "every block of the second pass served by the kept window";

    // What the function describes stays the MS bands on the pan grid, whatever window was read last.
    ComPtr<IRasterInfo> info;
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

TEST_F(GramSchmidtScene, BindRefusalsAndWeightNormalisation)
{
    auto function = Create<IRasterFunction>(CLSID_PanSharpenGramSchmidtFunction);
    auto* gs = static_cast<PanSharpenGramSchmidtFunction*>(function.Get());
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    EXPECT_EQ(E_INVALIDARG, function->Bind(Create<IUnknown>(CLSID_DoubleArray).Get()));

    const struct {
        std::vector<double> weights;
        HRESULT hr;
        std::vector<double> normalised;
    } cases[] = {
        {{1, 1, 1, 1}, S_OK, {0.25, 0.25, 0.25, 0.25}}, {{2, 0, 0, 2}, S_OK, {0.5, 0, 0, 0.5}},
        {{1, 1, 1}, S_OK, {1.0 / 3, 1.0 / 3, 1.0 / 3}}, {{0, 0, 0, 0}, E_INVALIDARG, {}},
        {{-1, -1, -1, -1}, E_INVALIDARG, {}},           {{1, 1, 1, 1, 1, 1}, E_INVALIDARG, {}},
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
            function->get_Valid(&valid);
            EXPECT_EQ(VARIANT_FALSE, valid);
            auto pnt = Create<IPnt>(CLSID_Pnt);
            auto block = Create<IPixelBlockImpl>(CLSID_PixelBlock);
            block->Init(4, 8, 8, PT_USHORT);
            ComPtr<IRaster> raster;
            OpenGeoTiff(m_folder, L"pan.tif").As<IRasterDataset2>()->CreateFullRaster(raster.Put());
            EXPECT_EQ(E_PENDING, function->Read(pnt.Get(), raster.Get(), block.As<IPixelBlock>().Get()));
        }
    }

    // A pan missing, and an MS image of two bands.
    auto noPan = Arguments();
    noPan->putref_PanImage(nullptr);
    EXPECT_EQ(E_FAIL, function->Bind(noPan.Get()));
    WriteGeoTiff(m_folder,
                 {L"two.tif", 8, 8, 2, PT_USHORT, 0, 0, 40, std::nullopt, [](LONG, LONG, LONG) { return 1; }});
    auto twoBands = Arguments();
    twoBands->putref_MSImage(OpenGeoTiff(m_folder, L"two.tif").Get());
    EXPECT_EQ(E_NOTIMPL, function->Bind(twoBands.Get()));
    // EnforceGlobal counts as VARIANT_TRUE only.
    auto enforce = Arguments(c_panWeights);
    Variant one(1, VT_I4);
    enforce.As<IRasterFunctionArguments>()->PutValue(BString(L"EnforceGlobal"), one);
    ASSERT_EQ(S_OK, function->Bind(enforce.Get()));
    EXPECT_EQ(PanSharpenGramSchmidtFunction::StoredStatistics, gs->Mode());
    enforce.As<IRasterFunctionArguments>()->PutValue(BString(L"EnforceGlobal"), Variant(true));
    ASSERT_EQ(S_OK, function->Bind(enforce.Get()));
    EXPECT_EQ(PanSharpenGramSchmidtFunction::ScannedStatistics, gs->Mode());
}

TEST_F(GramSchmidtScene, StatisticsAreStoredOnesWhenAccurateElseScannedOnRequestElseLocal)
{
    auto function = Create<IRasterFunction>(CLSID_PanSharpenGramSchmidtFunction);
    auto* gs = static_cast<PanSharpenGramSchmidtFunction*>(function.Get());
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
    m_arguments.As<IRasterFunctionArguments>()->PutValue(BString(L"EnforceGlobal"), Variant(true));
    readOneBlock();
    ASSERT_EQ(PanSharpenGramSchmidtFunction::ScannedStatistics, gs->Mode());
    ASSERT_EQ(6u, gs->Statistics().size());
    const LONG side = c_msSide * c_ratio;
    double sum = 0;
    const double top = c_msSide * c_msCell, panCell = c_msCell / c_ratio;
    for (LONG y = 0; y < side; ++y)
        for (LONG x = 0; x < side; ++x) {
            double value = 0;
            for (LONG b = 0; b < 4; ++b)
                value += c_panWeights[b] * SceneValue(b, (x + 0.5) * panCell, top - (y + 0.5) * panCell);
            sum += std::round(value);
        }
    EXPECT_EQ(side * side, gs->Statistics()[3]);
    EXPECT_NEAR(sum / (side * side), gs->Statistics()[4], 1e-9);
    EXPECT_EQ(5u, static_cast<size_t>(gs->GramSchmidtMatrix().Rows()));

    // Accurate statistics stored with the pan are taken as they are.
    auto pan = OpenGeoTiff(m_folder, L"pan.tif");
    ComPtr<IRasterBand> band;
    pan.As<IRasterBandCollection>()->Item(0, band.Put());
    ASSERT_EQ(S_OK, band->ComputeStatsAndHist());
    ComPtr<IRaster> panRaster;
    pan.As<IRasterDataset2>()->CreateFullRaster(panRaster.Put());
    double mean = 0, deviation = 0;
    ASSERT_EQ(S_OK, gs->ReadAccuratePanStats(panRaster.Get(), mean, deviation));
    EXPECT_NEAR(sum / (side * side), mean, 1e-6);
    std::vector<double> means;
    SvdMatrix covariance;
    ComPtr<IRaster> msRaster;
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

    LONG w = 17, h = 16;
    WKSEnvelope e{0, 0, 170, 160};
    ASSERT_EQ(S_OK, F::ExpandToMultipleOf(8, w, h, 10, 10, e));
    EXPECT_EQ(24, w);
    EXPECT_EQ(16, h);
    EXPECT_EQ(240, e.XMax);
    EXPECT_EQ(0, e.YMin);
    EXPECT_EQ(E_FAIL, F::ExpandToMultipleOf(0, w, h, 10, 10, e));

    TestFolder folder;
    WriteGeoTiff(folder,
                 {L"grid.tif", 10, 10, 1, PT_UCHAR, 0, 0, 10, std::nullopt, [](LONG, LONG, LONG) { return 1; }});
    ComPtr<IRaster> raster;
    OpenGeoTiff(folder, L"grid.tif").As<IRasterDataset2>()->CreateFullRaster(raster.Put());
    auto props = raster.As<IRasterProps>();
    WKSEnvelope inside{25, 33, 61, 78};
    ASSERT_EQ(S_OK, F::SnapExtentToRaster(inside, props.Get()));
    EXPECT_EQ(20, inside.XMin);
    EXPECT_EQ(70, inside.XMax);
    EXPECT_EQ(30, inside.YMin);
    EXPECT_EQ(80, inside.YMax);
    WKSEnvelope beyond{-50, 0, -10, 50};  // left of the raster
    EXPECT_EQ(S_FALSE, F::SnapExtentToRaster(beyond, props.Get()));
    EXPECT_EQ(-50, beyond.XMin);
    WKSEnvelope right{100, 0, 140, 50};  // right of the raster: nothing to sharpen either
    EXPECT_EQ(S_FALSE, F::SnapExtentToRaster(right, props.Get()));
    WKSEnvelope below{0, -60, 50, -10};
    EXPECT_EQ(S_FALSE, F::SnapExtentToRaster(below, props.Get()));
}

TEST(PanSharpenGramSchmidtFunctionRules, SplitAccumulatorKeepsLargeSumsExact)
{
    using F = PanSharpenGramSchmidtFunction;
    const double split = 1073741824.0;
    double high = 0, low = 0;
    F::AccumulateSplit(3 * split + 5, high, low);
    F::AccumulateSplit(3 * split + 5, high, low);
    EXPECT_EQ(6, high);
    EXPECT_EQ(10, low);
    // Two values whose product sums lose their low digits in a plain double.
    EXPECT_DOUBLE_EQ((6 * split + 10) / 2 - 9, F::SplitCovariance(high, low, 2, 3, 3));
}

TEST(PanSharpenGramSchmidtFunctionRules, ZeroInAnyBandInvalidatesThePixelEverywhere)
{
    auto block = Create<IPixelBlockImpl>(CLSID_PixelBlock);
    ASSERT_EQ(S_OK, block->Init(2, 3, 1, PT_USHORT));
    auto planes = block.As<IPixelBlock3>();
    Fill(planes.Get(), 0, {5, 0, 7});
    Fill(planes.Get(), 1, {0, 3, 4});
    SetValidity(planes.Get(), 1, {1, 1, 0});
    ASSERT_EQ(S_OK, PanSharpenGramSchmidtFunction::RefreshMask(planes.Get()));
    for (LONG b = 0; b < 2; ++b)
        EXPECT_EQ((std::vector<int>{0, 0, 0}), Validity(planes.Get(), b, 3));
    ASSERT_EQ(S_OK, block->Init(1, 2, 1, PT_FLOAT));
    EXPECT_EQ(E_NOTIMPL, PanSharpenGramSchmidtFunction::RefreshMask(planes.Get()));
    EXPECT_EQ(E_POINTER, PanSharpenGramSchmidtFunction::RefreshMask(nullptr));
}

}  // namespace
