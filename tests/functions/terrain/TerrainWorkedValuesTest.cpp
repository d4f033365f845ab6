// The slope, aspect and hillshade functions' worked values on small DEMs read through the
// function raster dataset, the neighbourhood's validity rule against a plain reference loop,
// the gradient factors, and the inputs they refuse.
#include "functions/terrain/TerrainNeighbourhood.h"
#include "platform/raster/PixelTypes.h"
#include "tests/functions/terrain/TerrainTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace terrain_test;

constexpr double c_degrees = 57.29578;
constexpr double c_pi = 3.141592653589793;

// The centre cell (2, 2) of a 5 x 5 DEM of cell size 1.
double Centre(const Plane& plane) { return plane.At(2, 2); }

class TerrainWorkedValues : public testing::Test {
protected:
    ComPtr<IRasterDataset> Dem(const Height& height, DemLayout layout = {})
    {
        layout.height = height;
        return WriteDem(m_folder, L"dem" + std::to_wstring(++m_count) + L".tif", layout);
    }

    TestFolder m_folder;
    int m_count = 0;
};

struct SlopeCase {
    toviSlopeType type;
    double rise;  // per column
    double zFactor;
    double expected;
};

TEST_F(TerrainWorkedValues, SlopeOfPlanesInEveryScalingType)
{
    const SlopeCase cases[] = {
        {toviSlopeDegree, 0.0, 1.0, 0.0},
        {toviSlopeDegree, 0.5, 1.0, std::atan(0.5) * c_degrees},
        {toviSlopeDegree, 1.0, 1.0, std::atan(1.0) * c_degrees},
        {toviSlopeDegree, 3.0, 1.0, std::atan(3.0) * c_degrees},
        {toviSlopeDegree, 3.0, 0.0, 0.0},
        {toviSlopePercentRise, 3.0, 1.0, 300.0},
        {toviSlopePercentRise, 3.0, 0.5, 150.0},
        // The pixel-size term grows the z-factor: 1 + 0.024 * 1^0.664.
        {toviSlopeScaled, 1.0, 1.0, std::atan(1.024) * c_degrees},
        {toviSlopeScaled, 1.0, 0.0, std::atan(0.024) * c_degrees},
        {static_cast<toviSlopeType>(7), 1.0, 1.0, std::atan(1.0) * c_degrees},
    };
    for (const SlopeCase& c : cases) {
        auto dem = Dem([&](LONG x, LONG y) { return c.rise * x + 5.0; });
        const Plane plane = ReadFunction(CLSID_SlopeFunction, SlopeArguments(dem.Get(), c.type, c.zFactor).Get());
        EXPECT_NEAR(c.expected, Centre(plane), 1e-9) << "type " << c.type << ", rise " << c.rise;
    }
}

struct StoreCase {
    double percent;
    rstPixelType type;
    double stored;
};

// Integer outputs round to the nearest and saturate at their range instead of wrapping; a float
// output takes the nearest float, an infinity beyond the float range.
TEST_F(TerrainWorkedValues, SlopeStoresRoundAndSaturateInIntegerOutputs)
{
    const double infinity = std::numeric_limits<double>::infinity();
    const StoreCase cases[] = {
        {300.0, PT_UCHAR, 255.0},      {300.0, PT_SHORT, 300.0},     {300.0, PT_ULONG, 300.0},
        {32767.4, PT_SHORT, 32767.0},  {32768.6, PT_SHORT, 32767.0}, {32768.6, PT_USHORT, 32769.0},
        {65535.75, PT_USHORT, 65535.0}, {65535.75, PT_LONG, 65536.0}, {44.49, PT_USHORT, 44.0},
        {44.51, PT_LONG, 45.0},        {44.51, PT_FLOAT, 44.51},     {1e40, PT_FLOAT, infinity},
    };
    for (const StoreCase& c : cases) {
        auto dem = Dem([&](LONG x, LONG) { return c.percent / 100.0 * x; });
        const Plane plane = ReadFunction(CLSID_SlopeFunction, SlopeArguments(dem.Get(), toviSlopePercentRise).Get(),
                                         c.type);
        const double stored = Centre(plane);
        EXPECT_TRUE(stored == c.stored || std::fabs(stored - c.stored) <= 1e-3)
            << c.percent << " percent in pixel type " << c.type << " stored " << stored;
    }
}

struct AspectCase {
    const char* surface;
    Height height;
    double expected;        // float and double outputs
    double expectedInteger; // integer outputs
};

TEST_F(TerrainWorkedValues, AspectIsTheCompassDirectionOfSteepestDescent)
{
    const AspectCase cases[] = {
        {"flat", [](LONG, LONG) { return 7.0; }, -1.0, 0.0},
        {"falling east", [](LONG x, LONG) { return -1.0 * x; }, 90.0, 90.0},
        // 57.29578 exceeds 180 / pi by a hair, which shows in every direction but east.
        {"falling south", [](LONG, LONG y) { return -2.0 * y; }, 90.0 + c_degrees * c_pi / 2, 180.0},
        {"falling west", [](LONG x, LONG) { return 0.5 * x; }, 450.0 - c_degrees * c_pi, 270.0},
        {"falling south-east", [](LONG x, LONG y) { return -1.0 * x - 1.0 * y; }, 90.0 + c_degrees * c_pi / 4, 135.0},
        {"falling north", [](LONG, LONG y) { return 1.0 * y; }, 450.0 - c_degrees * c_pi / 2, 0.0},
    };
    for (const AspectCase& c : cases) {
        auto dem = Dem(c.height);
        EXPECT_NEAR(c.expected, Centre(ReadFunction(CLSID_AspectFunction, dem.Get(), PT_DOUBLE)), 1e-9) << c.surface;
        for (rstPixelType type : {PT_UCHAR, PT_SHORT, PT_ULONG})
            if (c.expectedInteger <= 255 || type != PT_UCHAR) {
                EXPECT_EQ(c.expectedInteger, Centre(ReadFunction(CLSID_AspectFunction, dem.Get(), type)))
                    << c.surface << " in pixel type " << type;
            }
    }
    // A direction that rounds to 360 in single precision is north.
    auto north = Dem([](LONG, LONG y) { return 1.0 * y; });
    EXPECT_EQ(0.0, Centre(ReadFunction(CLSID_AspectFunction, north.Get(), PT_FLOAT)));
}

struct HillshadeCase {
    const char* surface;
    Height height;
    double azimuth;
    double altitude;
    double expected;
    double expectedByte;
};

TEST_F(TerrainWorkedValues, HillshadeLightsTheSurfaceFromAzimuthAndAltitude)
{
    const auto flat = [](LONG, LONG) { return 3.0; };
    const HillshadeCase cases[] = {
        {"flat", flat, 315, 45, 180.31222920256963, 180},
        {"flat, altitude 30", flat, 315, 30, 127.5, 128},
        {"flat, altitude 90", flat, 315, 90, 255.0, 255},
        {"rising east", [](LONG x, LONG) { return 1.0 * x; }, 315, 45, 217.6561146, 218},
        {"rising south", [](LONG, LONG y) { return 1.0 * y; }, 315, 45, 217.6561146, 218},
        {"rising west", [](LONG x, LONG) { return -1.0 * x; }, 315, 45, 37.3438854, 37},
        {"rising north", [](LONG, LONG y) { return -1.0 * y; }, 315, 45, 37.3438854, 37},
        {"steep, turned away", [](LONG x, LONG) { return -4.0 * x; }, 315, 45, 0.0, 0},
    };
    for (const HillshadeCase& c : cases) {
        auto dem = Dem(c.height);
        auto arguments = HillshadeArguments(dem.Get(), c.azimuth, c.altitude);
        EXPECT_NEAR(c.expected, Centre(ReadFunction(CLSID_HillshadeFunction, arguments.Get(), PT_DOUBLE)), 1e-6)
            << c.surface;
        EXPECT_EQ(c.expectedByte, Centre(ReadFunction(CLSID_HillshadeFunction, arguments.Get()))) << c.surface;
    }
    // The zenith angle to the last bit, degrees times pi divided by 180: a low sun over flat ground
    // shows the order of rounding in doubles.
    auto dem = Dem(flat);
    for (const double altitude : {0.2, 0.7}) {
        const double expected = std::cos((90.0 - altitude) * std::numbers::pi / 180.0) * 255.0;
        auto arguments = HillshadeArguments(dem.Get(), 315, altitude);
        EXPECT_EQ(expected, Centre(ReadFunction(CLSID_HillshadeFunction, arguments.Get(), PT_DOUBLE))) << altitude;
    }
}

// Bytes are the rounded shade of double precision on every cell, for steep and gentle slopes in
// every direction, lights high and low, and gradients whose squares overflow single precision.
TEST_F(TerrainWorkedValues, HillshadeBytesAreTheRoundedDoubleShadeOnEveryCell)
{
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> height(0.0, 40.0);
    std::vector<double> heights(160 * 160);
    for (double& h : heights)
        h = height(generator);
    heights[50 * 160 + 50] = 1e24;
    heights[90 * 160 + 120] = -3e23;
    DemLayout layout{160, 160, 1.0};
    auto dem = Dem([&](LONG x, LONG y) { return heights[y * 160 + x]; }, layout);
    const std::pair<double, double> lights[] = {{315, 45}, {90, 30}, {200, 75}, {10, 5}};
    for (const auto& [azimuth, altitude] : lights) {
        auto arguments = HillshadeArguments(dem.Get(), azimuth, altitude);
        const Plane shade = ReadFunction(CLSID_HillshadeFunction, arguments.Get(), PT_DOUBLE, 64);
        const Plane bytes = ReadFunction(CLSID_HillshadeFunction, arguments.Get(), PT_UCHAR, 64);
        for (size_t n = 0; n < shade.values.size(); ++n) {
            if (std::isnan(shade.values[n]))
                continue;
            ASSERT_EQ(StorePixel<PixelTag<PT_UCHAR>>(shade.values[n]), bytes.values[n])
                << "cell " << n << ", light " << azimuth << " / " << altitude << ", shade " << shade.values[n];
        }
    }
}

struct NanCase {
    const char* function;
    std::function<ComPtr<IUnknown>(IUnknown* dem)> arguments;
    REFCLSID clsid;
    // What the cell holds in a float output, then in each integer output of c_nanTypes.
    double real;
    double integers[5];
};

constexpr rstPixelType c_nanTypes[] = {PT_UCHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG};

// A float DEM with NaN elevations and no NoData: every cell is valid, and the cell between two
// NaNs has a NaN gradient. Its aspect is no direction below 360, so 0; the other measures are
// NaN in float outputs and, in integer outputs, 0 unsigned and the lowest value signed.
TEST_F(TerrainWorkedValues, NanElevationsInValidCellsGiveEachOutputsValue)
{
    const double nan = NAN;
    const double rows[3][5] = {{90, 90, 90, 90, 90}, {90, nan, 90, nan, 90}, {90, 90, 90, 90, 90}};
    DemLayout layout{5, 3, 1.0, {}, PT_FLOAT};
    auto dem = Dem([&](LONG x, LONG y) { return rows[y][x]; }, layout);
    const double nanInIntegers[] = {0, 0, -32768, 0, -2147483648.0};
    const NanCase cases[] = {
        {"aspect", [](IUnknown* d) { return ComPtr<IUnknown>(d); }, CLSID_AspectFunction, 0, {0, 0, 0, 0, 0}},
        {"slope", [](IUnknown* d) { return SlopeArguments(d, toviSlopePercentRise); }, CLSID_SlopeFunction, nan, {}},
        {"hillshade", [](IUnknown* d) { return HillshadeArguments(d, 315, 45); }, CLSID_HillshadeFunction, nan, {}},
        {"curvature", [](IUnknown* d) { return CurvatureArguments(d, 0); }, CLSID_CurvatureFunction, nan, {}},
    };
    for (NanCase c : cases) {
        if (std::isnan(c.real))
            std::copy(std::begin(nanInIntegers), std::end(nanInIntegers), c.integers);
        auto arguments = c.arguments(dem.Get());
        for (rstPixelType type : {PT_FLOAT, PT_DOUBLE}) {
            const double held = ReadFunction(c.clsid, arguments.Get(), type).At(2, 1);
            EXPECT_TRUE(std::isnan(c.real) ? std::isnan(held) : held == c.real)
                << c.function << " in pixel type " << type << ": " << held;
        }
        for (size_t t = 0; t < std::size(c_nanTypes); ++t)
            EXPECT_EQ(c.integers[t], ReadFunction(c.clsid, arguments.Get(), c_nanTypes[t]).At(2, 1))
                << c.function << " in pixel type " << c_nanTypes[t];
    }
    // The packed SAI pixel of a NaN gradient: slope and aspect byte 0.
    EXPECT_EQ(static_cast<double>(0xFF000000u), ReadFunction(CLSID_SAIFunction, SAIArguments(dem.Get()).Get()).At(2, 1));
}

// A geographic DEM counts its degrees as 111000 m when the z-factor is 1 (within 0.0001).
TEST_F(TerrainWorkedValues, GeographicDemsTakeDegreesAsMetresOnlyForAZFactorOfOne)
{
    DemLayout geographic;
    geographic.cell = 0.001;
    geographic.spatialReference = 4326;
    auto dem = Dem([](LONG x, LONG) { return 111.0 * x; }, geographic);
    for (double z : {1.0, 1.00005, 1.0001}) {
        const Plane shade =
            ReadFunction(CLSID_HillshadeFunction, HillshadeArguments(dem.Get(), 315, 45, z).Get(), PT_DOUBLE);
        EXPECT_NEAR(217.656, Centre(shade), 0.01) << "z-factor " << z;
        const Plane slope =
            ReadFunction(CLSID_SlopeFunction, SlopeArguments(dem.Get(), toviSlopePercentRise, z).Get(), PT_DOUBLE);
        EXPECT_NEAR(100.0 * z, Centre(slope), 1e-6) << "z-factor " << z;
    }
    const Plane steep =
        ReadFunction(CLSID_SlopeFunction, SlopeArguments(dem.Get(), toviSlopePercentRise, 1.00011).Get(), PT_DOUBLE);
    EXPECT_NEAR(100.0 * 1.00011 * 111000.0, Centre(steep), 1e-3);
}

struct FactorCase {
    const char* name;
    terrain::ScalingParameters scaling;
    double cell;
    bool geographic;
    double fx;
};

TEST(TerrainFactors, ZFactorCellSizeGeographicUnitsAndThePixelSizeTerm)
{
    const auto hillshade = [](terrain::ScalingParameters p) {
        p.scaledCellsInMetres = true;
        return p;
    };
    const terrain::ScalingParameters scaled{1.0, 3, 0.024, 0.664};
    const FactorCase cases[] = {
        {"projected", {2.0, 1}, 4.0, false, 2.0 / 32.0},
        {"geographic, z 1", {1.0, 1}, 4.0, true, 1.0 / 32.0 / 111000.0},
        {"geographic, z 1.0001", {1.0001, 1}, 4.0, true, 1.0001 / 32.0 / 111000.0},
        {"geographic, z 1.00011", {1.00011, 1}, 4.0, true, 1.00011 / 32.0},
        {"scaled, projected", scaled, 30.0, false, 0.0051234},
        {"scaled, geographic slope", scaled, 30.0, true, 0.0051234},
        {"scaled, geographic hillshade", hillshade(scaled), 1.0 / 3600.0, true, 0.0050020},
    };
    ComPtr<ISpatialReference> wgs84;
    ASSERT_EQ(S_OK, Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment)
                        ->CreateSpatialReference(4326, wgs84.Put()));
    for (const FactorCase& c : cases) {
        const terrain::GradientFactors factors =
            terrain::ScaledFactors(c.scaling, c.cell, 2.0 * c.cell, c.geographic ? wgs84.Get() : nullptr);
        EXPECT_NEAR(c.fx, factors.fx, std::abs(c.fx) * 1e-4) << c.name;
        if (c.scaling.scalingType != 3) {
            EXPECT_DOUBLE_EQ(factors.fx / 2.0, factors.fy) << c.name;
        }
    }
}

// The validity rule and the rescaled side sums, against a plain double loop written here: a
// cell is computed when its centre and at least 7 of its 8 neighbours are valid, each side sum
// counting its valid cells only, rescaled to a weight of 4.
TEST_F(TerrainWorkedValues, CellsWithOneInvalidNeighbourAreComputedFromRescaledSides)
{
    constexpr LONG columns = 23, rows = 19;
    const std::set<std::pair<LONG, LONG>> noData = {{3, 3}, {6, 2}, {7, 3}, {10, 10}, {15, 5}, {15, 7}, {20, 15}};
    const auto height = [](LONG x, LONG y) { return 0.3 * x * x - 0.7 * y + std::sin(x * 1.3 + y) * 4.0; };
    const auto withHoles = [&](LONG x, LONG y) { return noData.count({x, y}) ? -9999.0 : height(x, y); };
    auto dem = Dem(withHoles, {columns, rows, 2.0, {}, PT_FLOAT, 32633, -9999.0});
    const Plane plane = ReadFunction(CLSID_SlopeFunction, SlopeArguments(dem.Get(), toviSlopePercentRise).Get(),
                                     PT_DOUBLE, 8);

    const auto valid = [&](LONG x, LONG y) {
        return x >= 0 && y >= 0 && x < columns && y < rows && !noData.count({x, y});
    };
    const auto value = [&](LONG x, LONG y) { return static_cast<double>(static_cast<float>(height(x, y))); };
    const auto side = [&](LONG x, LONG y, LONG dx, LONG dy) {
        double sum = 0, weight = 0;
        for (LONG i = -1; i <= 1; ++i) {
            const LONG cx = x + dx * i, cy = y + dy * i;
            const double w = i == 0 ? 2.0 : 1.0;
            if (valid(cx, cy)) {
                sum += w * value(cx, cy);
                weight += w;
            }
        }
        return 4.0 * sum / weight;
    };
    ExpectPlane(plane, [&](LONG x, LONG y) {
        int invalid = 0;
        for (LONG dy = -1; dy <= 1; ++dy)
            for (LONG dx = -1; dx <= 1; ++dx)
                invalid += (dx || dy) && !valid(x + dx, y + dy);
        if (!valid(x, y) || invalid > 1)
            return static_cast<double>(NAN);
        const double gx = (side(x + 1, y, 0, 1) - side(x - 1, y, 0, 1)) / 16.0;
        const double gy = (side(x, y + 1, 1, 0) - side(x, y - 1, 1, 0)) / 16.0;
        return 100.0 * std::sqrt(gx * gx + gy * gy);
    }, 1e-9);
}

// On a web Mercator DEM every row's gradients are scaled by the projection's scale factor at
// the row's centre, whichever block the row falls in.
TEST_F(TerrainWorkedValues, MercatorDemsScaleEachRowByItsScaleFactor)
{
    constexpr LONG rows = 40;
    constexpr double cell = 1000.0, bottom = 6000000.0;
    TiffSpec tiff{L"mercator.tif", 5, rows, 1, PT_DOUBLE, 0.0, bottom, cell, std::nullopt,
                  [](LONG, LONG x, LONG) { return 0.01 * cell * x; }};
    tiff.spatialReference = 3857;
    WriteGeoTiff(m_folder, tiff);
    auto dem = OpenGeoTiff(m_folder, L"mercator.tif");
    const Plane plane =
        ReadFunction(CLSID_SlopeFunction, SlopeArguments(dem.Get(), toviSlopePercentRise).Get(), PT_DOUBLE, 7);
    for (LONG y = 1; y < rows - 1; ++y) {
        const double northing = bottom + cell * (rows - y - 0.5);
        EXPECT_NEAR(std::cosh(northing / 6378137.0), plane.At(2, y), 1e-9) << "row " << y;
    }
}

// A Bind refused for the DEM's cell size leaves the function unbound, and the next Bind that
// succeeds over a projected DEM keeps nothing of the Mercator scaling of the DEM bound before.
TEST_F(TerrainWorkedValues, ABindAfterAMercatorDemKeepsNoMercatorScaling)
{
    constexpr double cell = 1000.0, bottom = 6000000.0;
    TiffSpec tiff{L"mercator.tif", 6, 5, 1, PT_DOUBLE, 0.0, bottom, cell, std::nullopt,
                  [](LONG, LONG x, LONG) { return 0.01 * cell * x; }};
    tiff.spatialReference = 3857;
    WriteGeoTiff(m_folder, tiff);
    tiff.name = L"utm.tif";
    tiff.spatialReference = 32633;
    WriteGeoTiff(m_folder, tiff);
    auto utm = OpenGeoTiff(m_folder, L"utm.tif");
    const auto read = [&](IRasterFunction* function, HRESULT expected) {
        auto block = MakeBlock(1, 4, 3, PT_DOUBLE);
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        topLeft->SetCoords(1, 1);
        EXPECT_EQ(expected, function->Read(topLeft.Get(), helper_test::FullRaster(utm.Get()).Get(),
                                           block.As<IPixelBlock>().Get()));
        return Read(block.Get(), 0, 12);
    };

    auto rebound = Create<IRasterFunction>(CLSID_SlopeFunction);
    ASSERT_EQ(S_OK, rebound->Bind(SlopeArguments(OpenGeoTiff(m_folder, L"mercator.tif").Get(),
                                                 toviSlopePercentRise).Get()));
    auto flat = helper_test::Wrap(helper_test::FullRaster(utm.Get()).Get());
    flat->dataset = utm;
    flat->ownCellSize = {cell, 0.0};
    ASSERT_EQ(E_INVALIDARG, rebound->Bind(SlopeArguments(flat.As<IUnknown>().Get(), toviSlopePercentRise).Get()));
    read(rebound.Get(), E_PENDING);
    ASSERT_EQ(S_OK, rebound->Bind(SlopeArguments(utm.Get(), toviSlopePercentRise).Get()));

    auto bound = Create<IRasterFunction>(CLSID_SlopeFunction);
    ASSERT_EQ(S_OK, bound->Bind(SlopeArguments(utm.Get(), toviSlopePercentRise).Get()));
    EXPECT_EQ(read(bound.Get(), S_OK), read(rebound.Get(), S_OK));
    EXPECT_NEAR(1.0, read(bound.Get(), S_OK)[0], 1e-9);
}

// Degenerate rasters give invalid cells, never a crash.
TEST_F(TerrainWorkedValues, OneRowAndAllNoDataRastersGiveInvalidCells)
{
    DemLayout oneRow{9, 1, 1.0, [](LONG x, LONG) { return 1.0 * x; }};
    auto row = Dem(oneRow.height, oneRow);
    DemLayout empty{6, 6, 1.0, [](LONG, LONG) { return -1.0; }, PT_SHORT, 32633, -1.0};
    auto noData = Dem(empty.height, empty);
    for (IRasterDataset* dem : {row.Get(), noData.Get()}) {
        for (const Plane& plane : {ReadFunction(CLSID_SlopeFunction, SlopeArguments(dem, toviSlopeDegree).Get()),
                                   ReadFunction(CLSID_AspectFunction, dem),
                                   ReadFunction(CLSID_HillshadeFunction, HillshadeArguments(dem, 315, 45).Get())})
            ExpectPlane(plane, [](LONG, LONG) { return NAN; });
    }
}

}  // namespace

// A coordinate system whose every query but IUnknown and ISpatialReference fails with answer.
class SpatialReferenceAnswering final : public ISpatialReference {
public:
    explicit SpatialReferenceAnswering(HRESULT answer) : m_answer(answer) {}
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_ISpatialReference)
            return m_answer;
        *out = static_cast<ISpatialReference*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_FactoryCode(LONG*) override { return E_NOTIMPL; }
    HRESULT ExportToWKT(BSTR*) override { return E_NOTIMPL; }
    HRESULT HasXYPrecision() override { return E_NOTIMPL; }

private:
    HRESULT m_answer;
};

TEST(TerrainFactors, AReferenceWhoseGeographicQueryFailsIsProjectedAfterTheDebugLineOfAnUnexpectedFailure)
{
    const struct {
        HRESULT answer;
        std::vector<std::wstring> lines;
    } cases[] = {
        {E_NOINTERFACE, {}},
        {E_FAIL, {QueryFailedLine(IID_IGeographicCoordinateSystem, E_FAIL)}},
    };
    for (const auto& c : cases) {
        SpatialReferenceAnswering reference(c.answer);
        bool geographic = true;
        const auto lines = CaptureDebugLines([&] { geographic = terrain::IsGeographic(&reference); });
        EXPECT_FALSE(geographic) << std::hex << c.answer;
        EXPECT_EQ(c.lines, lines) << std::hex << c.answer;
    }
    // The factors ask the reference only where its answer counts: a z-factor near 1, and the
    // scaled type of hillshade once more.
    const terrain::ScalingParameters scaled{1.0, 3, 0.024, 0.664, true};
    const struct {
        const char* name;
        terrain::ScalingParameters scaling;
        size_t lines;
    } asked[] = {
        {"z 2", {2.0, 1}, 0},
        {"z 1", {1.0, 1}, 1},
        {"scaled, z 2", {2.0, 3, 0.024, 0.664, true}, 1},
        {"scaled, z 1", scaled, 2},
    };
    for (const auto& a : asked) {
        SpatialReferenceAnswering reference(E_FAIL);
        const auto lines = CaptureDebugLines([&] { terrain::ScaledFactors(a.scaling, 30.0, 30.0, &reference); });
        EXPECT_EQ(a.lines, lines.size()) << a.name;
    }
}
