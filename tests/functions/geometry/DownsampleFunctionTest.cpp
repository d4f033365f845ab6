// The downsample function: which road a read takes, how a wide window is tiled, the arguments'
// accepted values, and reads through in-memory rasters (blurred against plain, the points road
// against the whole-window blur, blocks off the input, mixed spatial references).
#include "functions/geometry/DownsampleFunction.h"
#include "platform/raster/MemoryRaster.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"

#include <gtest/gtest.h>

namespace {

using downsample::Road;

TEST(DownsampleRoads, FollowScaleRadiusAndTheTwoSettings)
{
    const struct {
        double scaleX, scaleY, start, stop;
        Road road;
    } cases[] = {
        {1.0, 1.0, 2.0, 3.0, Road::Plain},    // radius 0 on both axes
        {1.9, 1.9, 2.0, 3.0, Road::Plain},    // below the start
        {2.5, 1.5, 2.0, 3.0, Road::Blurred},  // rx 1, ry 0
        {3.0, 3.0, 2.0, 3.0, Road::Blurred},
        {4.0, 4.0, 2.0, 3.0, Road::Points},
        {4.0, 1.0, 2.0, 3.0, Road::Points},
        {1.7, 1.7, 0.0, 3.0, Road::Blurred},  // start 0: every read with a radius
        {2.5, 2.5, 2.0, 1.0, Road::Points},   // stop below start
    };
    for (const auto& c : cases) {
        double sigmaX = 0, sigmaY = 0;
        LONG radiusX = 0, radiusY = 0;
        gauss_blur::ComputeGaussKernelParams(c.scaleX, sigmaX, radiusX);
        gauss_blur::ComputeGaussKernelParams(c.scaleY, sigmaY, radiusY);
        EXPECT_EQ(c.road, downsample::ChooseRoad(c.scaleX, c.scaleY, radiusX, radiusY, c.start, c.stop))
            << c.scaleX << " x " << c.scaleY;
    }
}

TEST(DownsampleTiles, CutTheBlockSoNoWindowPassesTheLimit)
{
    const struct {
        LONG columns, rows, width, height;
        downsample::TileLayout expected;
    } cases[] = {
        {3000, 100, 500, 20, {3, 1, 167, 20}},
        {2000, 2600, 10, 9, {2, 3, 5, 3}},
        {6000, 100, 3, 4, {3, 1, 1, 4}},  // tiles of one pixel: as many as the block is wide
        {3000, 100, 4, 2, {2, 1, 2, 2}},  // a third tile of 2 would start past the block
    };
    for (const auto& c : cases) {
        const auto t = downsample::LayTiles(c.columns, c.rows, c.width, c.height, 1280);
        EXPECT_EQ(c.expected.across, t.across);
        EXPECT_EQ(c.expected.down, t.down);
        EXPECT_EQ(c.expected.width, t.width);
        EXPECT_EQ(c.expected.height, t.height);
    }
}

TEST(DownsampleArguments, RefuseNegativeScalesAndTellDefaultsApart)
{
    auto arguments = Create<IDownsampleFunctionArguments>(CLSID_DownsampleFunctionArguments);
    double scale = -1;
    rstResamplingTypes method = RSP_CubicConvolution;
    EXPECT_EQ(S_FALSE, arguments->get_StartBlurAtScaleFactor(&scale));
    EXPECT_EQ(0.0, scale);
    EXPECT_EQ(S_FALSE, arguments->get_ResamplingMethod(&method));
    EXPECT_EQ(RSP_NearestNeighbor, method);
    EXPECT_EQ(S_OK, arguments->put_StartBlurAtScaleFactor(0.0));
    EXPECT_EQ(E_INVALIDARG, arguments->put_StartBlurAtScaleFactor(-0.5));
    EXPECT_EQ(E_INVALIDARG, arguments->put_StopBlurAllAtScaleFactor(-0.5));
    EXPECT_EQ(S_OK, arguments->get_StartBlurAtScaleFactor(&scale));
    EXPECT_EQ(0.0, scale);
    EXPECT_EQ(S_FALSE, arguments->get_StopBlurAllAtScaleFactor(&scale));
}

// A raster of width × height cells of the given size, upper-left corner at (x0, y0).
ComPtr<IRaster> MemoryRaster(double x0, double y0, double cell, LONG width, LONG height,
                             ISpatialReference* reference = nullptr, LONG bands = 1)
{
    DataGrid grid{RasterGrid::FromCorner(x0, y0, cell, cell, width, height), ComPtr<ISpatialReference>(reference)};
    ComPtr<IRasterDataset> dataset;
    EXPECT_EQ(S_OK, MemoryRasterDataset::Make(grid, bands, PT_FLOAT, L"", nullptr, dataset.Put()));
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    return raster;
}

// A 64 × 64 checkerboard of 0 and 100 on cells of 1 map unit.
ComPtr<IRaster> Checkerboard(ISpatialReference* reference = nullptr)
{
    auto raster = MemoryRaster(0, 64, 1, 64, 64, reference);
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(64, 64);
    ComPtr<IPixelBlock> block;
    EXPECT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
    auto planes = block.As<IPixelBlock3>();
    std::vector<double> values;
    for (int n = 0; n < 64 * 64; ++n)
        values.push_back((n % 64 + n / 64) % 2 ? 100 : 0);
    Fill(planes.Get(), 0, values);
    SetValidity(planes.Get(), 0, std::vector<int>(values.size(), 1));
    auto origin = Create<IPnt>(CLSID_Pnt);
    origin->SetCoords(0, 0);
    EXPECT_EQ(S_OK, raster.As<IRasterEdit>()->Write(origin.Get(), block.Get()));
    return raster;
}

ComPtr<IRasterFunction> BoundFunction(IRaster* input, double start, double stop)
{
    auto arguments = Create<IDownsampleFunctionArguments>(CLSID_DownsampleFunctionArguments);
    arguments->putref_Raster(input);
    arguments->put_ResamplingMethod(RSP_NearestNeighbor);
    if (start >= 0) {
        arguments->put_StartBlurAtScaleFactor(start);
        arguments->put_StopBlurAllAtScaleFactor(stop);
    }
    auto function = Create<IRasterFunction>(CLSID_DownsampleFunction);
    EXPECT_EQ(S_OK, function->Bind(arguments.Get()));
    return function;
}

struct Output {
    HRESULT hr;
    std::vector<double> values;
    std::vector<int> valid;
};

// Reads a block of width × height at (column, row) of output through the function; the block
// starts filled with 7, all valid.
Output ReadBlock(IRasterFunction* function, IRaster* output, LONG column, LONG row, LONG width, LONG height)
{
    auto block = MakeBlock(1, width, height, PT_FLOAT);
    const size_t count = size_t(width) * height;
    Fill(block.Get(), 0, std::vector<double>(count, 7));
    SetValidity(block.Get(), 0, std::vector<int>(count, 1));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(column, row);
    const HRESULT hr = function->Read(topLeft.Get(), output, block.As<IPixelBlock>().Get());
    return {hr, Read(block.Get(), 0, count), Validity(block.Get(), 0, count)};
}

TEST(DownsampleRead, BlursBeforeSamplingAndThePointsRoadMatchesTheWholeBlur)
{
    auto input = Checkerboard();
    auto output = MemoryRaster(0, 64, 4, 16, 16);  // scale 4
    auto function = BoundFunction(input.Get(), -1, 0);
    const Output points = ReadBlock(function.Get(), output.Get(), 2, 3, 10, 8);
    // The function still describes its input, not the window it blurred.
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    ComPtr<IPnt> cell;
    ASSERT_EQ(S_OK, info->get_CellSize(cell.Put()));
    double cellX = 0, cellY = 0;
    cell->QueryCoords(&cellX, &cellY);
    EXPECT_EQ(1.0, cellX);
    ComPtr<IEnvelope> extent;
    ASSERT_EQ(S_OK, info->get_Extent(extent.Put()));
    double xMin, yMin, xMax, yMax;
    extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
    EXPECT_EQ(std::vector<double>({0, 0, 64, 64}), std::vector<double>({xMin, yMin, xMax, yMax}));
    const Output whole = ReadBlock(BoundFunction(input.Get(), 2.0, 5.0).Get(), output.Get(), 2, 3, 10, 8);
    const Output plain = ReadBlock(BoundFunction(input.Get(), 5.0, 5.0).Get(), output.Get(), 2, 3, 10, 8);
    ASSERT_EQ(S_OK, points.hr);
    ASSERT_EQ(S_OK, whole.hr);
    ASSERT_EQ(S_OK, plain.hr);
    EXPECT_EQ(whole.valid, points.valid);
    for (size_t n = 0; n < points.values.size(); ++n) {
        ASSERT_TRUE(points.valid[n]) << n;
        EXPECT_FLOAT_EQ(whole.values[n], points.values[n]) << n;
        // The checkerboard blurs towards its mean; unblurred, it samples between 0 and 100.
        EXPECT_NEAR(50.0, points.values[n], 10.0) << n;
        EXPECT_NE(points.values[n], plain.values[n]) << n;
    }
}

TEST(DownsampleRead, TilesAWideWindowLikeOnePass)
{
    // A 3000 × 40 input read at scale 6: a window past 1280 columns goes by tiles.
    auto input = MemoryRaster(0, 40, 1, 3000, 40);
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(3000, 40);
    ComPtr<IPixelBlock> block;
    ASSERT_EQ(S_OK, input->CreatePixelBlock(size.Get(), block.Put()));
    std::vector<double> values(3000 * 40);
    for (size_t n = 0; n < values.size(); ++n)
        values[n] = double((n * 7919) % 255);
    Fill(block.As<IPixelBlock3>().Get(), 0, values);
    SetValidity(block.As<IPixelBlock3>().Get(), 0, std::vector<int>(values.size(), 1));
    auto origin = Create<IPnt>(CLSID_Pnt);
    origin->SetCoords(0, 0);
    ASSERT_EQ(S_OK, input.As<IRasterEdit>()->Write(origin.Get(), block.Get()));

    auto output = MemoryRaster(0, 40, 6, 500, 6);
    const Output tiled = ReadBlock(BoundFunction(input.Get(), 2.0, 10.0).Get(), output.Get(), 0, 0, 500, 6);
    ASSERT_EQ(S_OK, tiled.hr);
    // Each tile of 167 pixels read alone is the same read.
    const Output first = ReadBlock(BoundFunction(input.Get(), 2.0, 10.0).Get(), output.Get(), 167, 0, 167, 6);
    ASSERT_EQ(S_OK, first.hr);
    for (LONG y = 0; y < 6; ++y)
        for (LONG x = 0; x < 167; ++x) {
            EXPECT_EQ(first.valid[y * 167 + x], tiled.valid[y * 500 + 167 + x]);
            EXPECT_FLOAT_EQ(first.values[y * 167 + x], tiled.values[y * 500 + 167 + x]) << x << "," << y;
        }
}

// The tiles of a wide window are pasted in the block's first plane type: a caller's block whose
// later plane is narrower is refused before anything is read into it.
TEST(DownsampleRead, TilesRefuseACallersBlockOfNarrowerLaterPlanesUntouched)
{
    auto input = MemoryRaster(0, 40, 1, 3000, 40, nullptr, 2);
    auto output = MemoryRaster(0, 40, 6, 500, 6);
    auto function = BoundFunction(input.Get(), 2.0, 10.0);
    ExpectMixedBlockRefusedUntouched(function.Get(), output.Get(), 500, 6, {PT_FLOAT, PT_UCHAR});
}

TEST(DownsampleRead, AnswersOffTheInputAndBadInput)
{
    auto input = Checkerboard();
    auto function = BoundFunction(input.Get(), -1, 0);
    auto far = MemoryRaster(1000, 1000, 4, 16, 16);
    const Output off = ReadBlock(function.Get(), far.Get(), 0, 0, 4, 4);
    EXPECT_EQ(S_FALSE, off.hr);
    EXPECT_EQ(std::vector<double>(16, 7), off.values);
    EXPECT_EQ(std::vector<int>(16, 1), off.valid);

    auto factory = Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
    ComPtr<ISpatialReference> utm;
    ASSERT_EQ(S_OK, factory->CreateSpatialReference(32633, utm.Put()));
    auto known = MemoryRaster(0, 64, 4, 16, 16, utm.Get());
    EXPECT_EQ(E_FAIL, ReadBlock(function.Get(), known.Get(), 0, 0, 4, 4).hr);

    auto topLeft = Create<IPnt>(CLSID_Pnt);
    EXPECT_EQ(E_POINTER, function->Read(topLeft.Get(), far.Get(), nullptr));
    auto unbound = Create<IRasterFunction>(CLSID_DownsampleFunction);
    EXPECT_EQ(E_FAIL, ReadBlock(unbound.Get(), far.Get(), 0, 0, 4, 4).hr);
    EXPECT_EQ(E_INVALIDARG, unbound->Bind(nullptr));
    EXPECT_EQ(E_INVALIDARG, unbound->Bind(Create<IDownsampleFunctionArguments>(CLSID_DownsampleFunctionArguments).Get()));
    // A raster that does not open answers the open's own code.
    const HRESULT opened = Create<IName>(CLSID_FunctionRasterDatasetName)->Open(ComPtr<IUnknown>().Put());
    ASSERT_TRUE(FAILED(opened));
    auto unopened = Create<IDownsampleFunctionArguments>(CLSID_DownsampleFunctionArguments);
    unopened->putref_Raster(Create<IUnknown>(CLSID_FunctionRasterDatasetName).Get());
    EXPECT_EQ(opened, unbound->Bind(unopened.Get()));
}

}  // namespace
