// Reading a file raster onto an imposed frame: nearest neighbour and bilinear samples equal a
// plain reference computed here from GDAL's values, and data without NoData are stored into
// integer and float pixels as StorePixel stores that reference; cubic convolution keeps a linear surface;
// cells of the frame beyond the data are invalid; a frame in another spatial reference samples
// the cells its centres fall in, and bilinearly weighs the valid cells around them, read after
// read as the frame moves between spatial references; a reset raster reads its data as before.
#include "interfaces/geometry.h"
#include "platform/raster/PixelTypes.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/raster/RasterFileTestSupport.h"
#include "tests/platform/raster/RasterSettingsSupport.h"

namespace {

constexpr int c_sourceWidth = 24;
constexpr int c_sourceHeight = 18;
constexpr double c_noData = -9999.0;

// Band 0: smooth values without NoData; band 1: the same with NoData cells.
double Value(int band, int x, int y)
{
    if (band == 1 && (x * 7 + y * 3) % 13 == 0)
        return c_noData;
    return std::sin(x * 0.4) * 50.0 + y * y * 0.5 + x * 1.5;
}

class ResampledRead : public testing::Test {
protected:
    void SetUp() override
    {
        TiffSpec layout;
        layout.width = c_sourceWidth;
        layout.height = c_sourceHeight;
        layout.bands = 2;
        layout.type = GDT_Float64;
        layout.noData = c_noData;
        layout.value = Value;
        WriteTiff(m_folder.File("surface.tif"), layout);
        m_raster = FullRaster(OpenRasterFile(m_folder, L"surface.tif").Get());
        ASSERT_TRUE(m_raster);
    }

    // The source cell (clamped into the data) of integer position (x, y).
    static double Source(int band, int x, int y)
    {
        return Value(band, std::clamp(x, 0, c_sourceWidth - 1), std::clamp(y, 0, c_sourceHeight - 1));
    }

    // Reads the whole frame of width x height cells over the file's extent grown by margin cells
    // of the file on every side.
    ReadBlockResult ReadFrame(LONG width, LONG height, rstResamplingTypes method, double margin = 0.0)
    {
        PutFrame(m_raster.Get(), c_originX - margin * c_cell, c_originY - (c_sourceHeight + margin) * c_cell,
                 c_originX + (c_sourceWidth + margin) * c_cell, c_originY + margin * c_cell, width, height);
        EXPECT_EQ(S_OK, m_raster->put_ResampleMethod(method));
        return ReadRasterBlock(m_raster.Get(), 0, 0, width, height);
    }

    TempFolder m_folder;
    ComPtr<IRaster> m_raster;
};

TEST_F(ResampledRead, TwiceFinerNearestNeighbourEqualsTheReference)
{
    const ReadBlockResult block = ReadFrame(2 * c_sourceWidth, 2 * c_sourceHeight, RSP_NearestNeighbor);
    ASSERT_EQ(S_OK, block.hr);
    for (int band = 0; band < 2; ++band)
        for (int y = 0; y < 2 * c_sourceHeight; ++y)
            for (int x = 0; x < 2 * c_sourceWidth; ++x) {
                const size_t n = static_cast<size_t>(y) * 2 * c_sourceWidth + x;
                const double expected = Value(band, x / 2, y / 2);
                ASSERT_EQ(expected != c_noData, block.valid[band][n] == 1) << band << " " << x << " " << y;
                if (expected != c_noData) {
                    EXPECT_EQ(expected, block.values[band][n]);
                }
            }
}

TEST_F(ResampledRead, TwiceFinerBilinearEqualsTheReference)
{
    const ReadBlockResult block = ReadFrame(2 * c_sourceWidth, 2 * c_sourceHeight, RSP_BilinearInterpolation);
    ASSERT_EQ(S_OK, block.hr);
    for (int y = 0; y < 2 * c_sourceHeight; ++y)
        for (int x = 0; x < 2 * c_sourceWidth; ++x) {
            // The centre of fine cell x lies at (x + 0.5) / 2 source cells; neighbours beyond the
            // data are its edge cells.
            const double fx = (x + 0.5) / 2.0 - 0.5, fy = (y + 0.5) / 2.0 - 0.5;
            const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
            const double tx = fx - x0, ty = fy - y0;
            const double expected = (1 - tx) * (1 - ty) * Source(0, x0, y0) + tx * (1 - ty) * Source(0, x0 + 1, y0) +
                                    (1 - tx) * ty * Source(0, x0, y0 + 1) + tx * ty * Source(0, x0 + 1, y0 + 1);
            const size_t n = static_cast<size_t>(y) * 2 * c_sourceWidth + x;
            ASSERT_EQ(1, block.valid[0][n]);
            EXPECT_NEAR(expected, block.values[0][n], 1e-9) << x << " " << y;
        }
}

TEST_F(ResampledRead, BilinearSkipsNoDataNeighboursAndKeepsNoDataOnlyWhereNothingIsLeft)
{
    const ReadBlockResult block = ReadFrame(2 * c_sourceWidth, 2 * c_sourceHeight, RSP_BilinearInterpolation);
    ASSERT_EQ(S_OK, block.hr);
    for (int y = 0; y < 2 * c_sourceHeight; ++y)
        for (int x = 0; x < 2 * c_sourceWidth; ++x) {
            const size_t n = static_cast<size_t>(y) * 2 * c_sourceWidth + x;
            if (!block.valid[1][n])
                continue;
            EXPECT_NE(c_noData, block.values[1][n]);
            EXPECT_GT(block.values[1][n], -1000.0);
        }
    // A cell whose four neighbours hold data equals the NoData-free band there.
    EXPECT_DOUBLE_EQ(block.values[0][2 * 2 * c_sourceWidth + 5], block.values[1][2 * 2 * c_sourceWidth + 5]);
}

TEST_F(ResampledRead, CubicConvolutionReproducesALinearSurfaceInside)
{
    TempFolder folder;
    TiffSpec layout;
    layout.bands = 1;
    layout.type = GDT_Float64;
    layout.value = [](int, int x, int y) { return 3.0 * x - 2.0 * y + 7.0; };
    WriteTiff(folder.File("plane.tif"), layout);
    ComPtr<IRaster> raster = FullRaster(OpenRasterFile(folder, L"plane.tif").Get());
    const LONG width = 3 * layout.width, height = 3 * layout.height;
    PutFrame(raster.Get(), c_originX, c_originY - layout.height * c_cell, c_originX + layout.width * c_cell, c_originY,
             width, height);
    ASSERT_EQ(S_OK, raster->put_ResampleMethod(RSP_CubicConvolution));
    const ReadBlockResult block = ReadRasterBlock(raster.Get(), 0, 0, width, height);
    ASSERT_EQ(S_OK, block.hr);
    for (int y = 6; y < height - 6; ++y)
        for (int x = 6; x < width - 6; ++x) {
            const double sx = (x + 0.5) / 3.0 - 0.5, sy = (y + 0.5) / 3.0 - 0.5;
            EXPECT_NEAR(3.0 * sx - 2.0 * sy + 7.0, block.values[0][static_cast<size_t>(y) * width + x], 1e-9);
        }
}

// Data without NoData are blended a row at a time by a kernel of their own: every sample, a
// NaN's included, lands in an integer or float pixel as StorePixel stores the blend of its four
// corners (halves away from zero, bounded to the type, NaN as 0 in integers). Integer data,
// negative values among them, take a path of their own that blends without selects. The frame's
// cells are half the data's, a quarter of a cell in from its corner, so that the sample positions
// are exact and every other one falls on a cell's centre, where its neighbours weigh 0 (and a
// NaN there must not count).
TEST_F(ResampledRead, BilinearOfDataWithoutNoDataStoresEverySampleAsStorePixelDoes)
{
    constexpr int width = 9, height = 7, frameWidth = 2 * width - 1, frameHeight = 2 * height - 1;
    constexpr double inset = c_cell / 4, frameCell = c_cell / 2;
    for (const GDALDataType sourceType : {GDT_Float64, GDT_Int16})
        for (rstPixelType type : {PT_CHAR, PT_USHORT, PT_FLOAT}) {
            SCOPED_TRACE(testing::Message() << sourceType << " " << type);
            const auto value = [sourceType](int, int x, int y) {
                const double smooth = (x - 4) * 61.25 + y * y * 40.5 - 130.0;
                if (sourceType == GDT_Int16)
                    return std::round(smooth);
                return x == 4 && y == 3 ? std::nan("") : smooth;
            };
            TempFolder folder;
            WriteTiff(folder.File("plain.tif"),
                      TiffSpec{.width = width, .height = height, .bands = 1, .type = sourceType, .value = value});
            ComPtr<IRaster> raster = FullRaster(OpenRasterFile(folder, L"plain.tif").Get());
            ASSERT_EQ(S_OK, QueryTo<IRasterProps>(raster.Get())->put_PixelType(type));
            PutFrame(raster.Get(), c_originX + inset, c_originY - inset - frameHeight * frameCell,
                     c_originX + inset + frameWidth * frameCell, c_originY - inset, frameWidth, frameHeight);
            ASSERT_EQ(S_OK, raster->put_ResampleMethod(RSP_BilinearInterpolation));
            const ReadBlockResult block = ReadRasterBlock(raster.Get(), 0, 0, frameWidth, frameHeight);
            ASSERT_EQ(S_OK, block.hr);
            for (int y = 0; y < frameHeight; ++y)
                for (int x = 0; x < frameWidth; ++x) {
                    const double fx = x / 2.0, fy = y / 2.0;
                    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
                    const double tx = fx - x0, ty = fy - y0;
                    const double weights[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
                    const int xs[4] = {x0, x0 + 1, x0, x0 + 1}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
                    double sum = 0.0, weight = 0.0;
                    for (int k = 0; k < 4; ++k)
                        if (weights[k] > 0.0) {
                            sum += weights[k] *
                                   value(0, std::clamp(xs[k], 0, width - 1), std::clamp(ys[k], 0, height - 1));
                            weight += weights[k];
                        }
                    double expected = 0.0;
                    VisitRealPixelType(type, [&](auto tag) {
                        expected = static_cast<double>(StorePixel<decltype(tag)>(sum / weight));
                        return S_OK;
                    });
                    const size_t n = static_cast<size_t>(y) * frameWidth + x;
                    ASSERT_EQ(1, block.valid[0][n]) << x << " " << y;
                    if (std::isnan(expected))
                        EXPECT_TRUE(std::isnan(block.values[0][n])) << x << " " << y;
                    else
                        EXPECT_EQ(expected, block.values[0][n]) << x << " " << y;
                }
        }
}

TEST_F(ResampledRead, CellsOfTheFrameBeyondTheDataAreInvalid)
{
    struct Case {
        const char* sentence;
        LONG width, height;
        rstResamplingTypes method;
    };
    // 3 cells of margin: on the data's own grid (read cell for cell) and twice finer (sampled).
    for (const Case c :
         {Case{"on the grid", c_sourceWidth + 6, c_sourceHeight + 6, RSP_NearestNeighbor},
          Case{"twice finer", 2 * (c_sourceWidth + 6), 2 * (c_sourceHeight + 6), RSP_BilinearInterpolation}}) {
        SCOPED_TRACE(c.sentence);
        const ReadBlockResult block = ReadFrame(c.width, c.height, c.method, 3.0);
        ASSERT_EQ(S_OK, block.hr);
        const double factor = static_cast<double>(c.width) / (c_sourceWidth + 6);
        for (LONG y = 0; y < c.height; ++y)
            for (LONG x = 0; x < c.width; ++x) {
                const double sx = (x + 0.5) / factor - 3.0, sy = (y + 0.5) / factor - 3.0;
                const bool inside = sx >= 0.0 && sy >= 0.0 && sx < c_sourceWidth && sy < c_sourceHeight;
                EXPECT_EQ(inside, block.valid[0][static_cast<size_t>(y) * c.width + x] == 1) << x << " " << y;
            }
    }
}

TEST_F(ResampledRead, ResetTakesBackEverythingAReadImposedAndTheDataReadAsBefore)
{
    const RasterSettings own = SettingsOf(m_raster.Get());
    const ReadBlockResult before = ReadRasterBlock(m_raster.Get(), 0, 0, c_sourceWidth, c_sourceHeight);
    ImposeOtherSettings(m_raster.Get());
    ASSERT_NE(own, SettingsOf(m_raster.Get()));
    auto defaults = m_raster.As<IRasterDefaultProps>();
    ASSERT_TRUE(defaults);
    ASSERT_EQ(S_OK, defaults->Reset());
    EXPECT_EQ(own, SettingsOf(m_raster.Get()));
    const ReadBlockResult after = ReadRasterBlock(m_raster.Get(), 0, 0, c_sourceWidth, c_sourceHeight);
    EXPECT_EQ(before.values, after.values);
    EXPECT_EQ(before.valid, after.valid);
}

// A read of the raster on a frame of width x height cells over the file's extent in the spatial
// reference of an EPSG code, with the position (in cells of the file) of each frame cell's centre.
struct ProjectedRead {
    ReadBlockResult block;
    std::vector<double> sourceX, sourceY;

    // Whether a centre lies on the file, and not within a hair of its edge (where it may fall
    // either way).
    bool Inside(size_t n) const
    {
        return sourceX[n] >= 0.0 && sourceY[n] >= 0.0 && sourceX[n] < c_sourceWidth && sourceY[n] < c_sourceHeight;
    }
    bool NearTheEdge(size_t n) const
    {
        return std::min({std::abs(sourceX[n]), std::abs(sourceY[n]), std::abs(c_sourceWidth - sourceX[n]),
                         std::abs(c_sourceHeight - sourceY[n])}) < 1e-6;
    }
};

ProjectedRead ReadInFrameOf(IRaster* raster, int epsg, LONG width, LONG height)
{
    ProjectedRead read;
    OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr), frame = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(utm, c_epsg);
    OSRImportFromEPSG(frame, epsg);
    OSRSetAxisMappingStrategy(utm, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(frame, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH toFrame = OCTNewCoordinateTransformation(utm, frame);
    OGRCoordinateTransformationH toUtm = OCTNewCoordinateTransformation(frame, utm);
    double xs[2] = {c_originX, c_originX + c_sourceWidth * c_cell},
           ys[2] = {c_originY - c_sourceHeight * c_cell, c_originY};
    EXPECT_TRUE(OCTTransform(toFrame, 2, xs, ys, nullptr));

    ComPtr<ISpatialReferenceFactory2> factory;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_SpatialReferenceEnvironment, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ISpatialReferenceFactory2, factory.PutVoid()));
    ComPtr<ISpatialReference> reference;
    EXPECT_EQ(S_OK, factory->CreateSpatialReference(epsg, reference.Put()));
    EXPECT_EQ(S_OK, QueryTo<IRasterProps>(raster)->put_SpatialReference(reference.Get()));
    PutFrame(raster, xs[0], ys[0], xs[1], ys[1], width, height);
    read.block = ReadRasterBlock(raster, 0, 0, width, height);
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            double px = xs[0] + (x + 0.5) * (xs[1] - xs[0]) / width, py = ys[1] - (y + 0.5) * (ys[1] - ys[0]) / height;
            EXPECT_TRUE(OCTTransform(toUtm, 1, &px, &py, nullptr));
            read.sourceX.push_back((px - c_originX) / c_cell);
            read.sourceY.push_back((c_originY - py) / c_cell);
        }
    OCTDestroyCoordinateTransformation(toFrame);
    OCTDestroyCoordinateTransformation(toUtm);
    OSRDestroySpatialReference(utm);
    OSRDestroySpatialReference(frame);
    return read;
}

TEST_F(ResampledRead, FrameInAnotherSpatialReferenceSamplesTheCellsItsCentresFallIn)
{
    // The file's extent in geographic coordinates, sampled on a 30 x 20 grid.
    const LONG width = 30, height = 20;
    const ProjectedRead read = ReadInFrameOf(m_raster.Get(), 4326, width, height);
    ASSERT_EQ(S_OK, read.block.hr);
    int compared = 0;
    for (size_t n = 0; n < static_cast<size_t>(width) * height; ++n) {
        const double sx = read.sourceX[n], sy = read.sourceY[n];
        EXPECT_EQ(read.Inside(n), read.block.valid[0][n] == 1);
        // Centres within a hair of a cell edge may fall either way.
        const double fracX = sx - std::floor(sx), fracY = sy - std::floor(sy);
        if (read.Inside(n) && fracX > 1e-6 && fracX < 1 - 1e-6 && fracY > 1e-6 && fracY < 1 - 1e-6) {
            EXPECT_EQ(Value(0, static_cast<int>(sx), static_cast<int>(sy)), read.block.values[0][n]);
            ++compared;
        }
    }
    EXPECT_GT(compared, width * height / 2);
}

// Reads of one raster whose frame moves from one spatial reference to another: every read takes
// the frame's cells through the transformation of its own frame, and bilinear samples weigh the
// valid cells around the centre (band 1 has NoData cells, band 0 none).
TEST_F(ResampledRead, FrameMovedBetweenSpatialReferencesSamplesBilinearlyInEach)
{
    ASSERT_EQ(S_OK, m_raster->put_ResampleMethod(RSP_BilinearInterpolation));
    const LONG width = 37, height = 29;
    for (const int epsg : {4326, 3857, 4326}) {
        const ProjectedRead read = ReadInFrameOf(m_raster.Get(), epsg, width, height);
        ASSERT_EQ(S_OK, read.block.hr);
        int compared = 0;
        for (size_t n = 0; n < static_cast<size_t>(width) * height; ++n) {
            if (read.NearTheEdge(n))
                continue;
            const double fx = read.sourceX[n] - 0.5, fy = read.sourceY[n] - 0.5;
            const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
            const double tx = fx - x0, ty = fy - y0;
            for (int band = 0; band < 2; ++band) {
                const double weights[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
                const double values[4] = {Source(band, x0, y0), Source(band, x0 + 1, y0), Source(band, x0, y0 + 1),
                                          Source(band, x0 + 1, y0 + 1)};
                double sum = 0.0, weight = 0.0;
                for (int k = 0; k < 4; ++k)
                    if (values[k] != c_noData)
                        sum += weights[k] * values[k], weight += weights[k];
                if (read.Inside(n) && weight > 0.0 && weight < 1e-9)
                    continue;  // a sample on the edge of a NoData cell: either way
                const bool valid = read.Inside(n) && weight > 0.0;
                ASSERT_EQ(valid, read.block.valid[band][n] == 1) << epsg << " band " << band << " cell " << n;
                if (valid) {
                    EXPECT_NEAR(sum / weight, read.block.values[band][n], 1e-6) << epsg << " cell " << n;
                    ++compared;
                }
            }
        }
        EXPECT_GT(compared, width * height) << epsg;
    }
}

}  // namespace
