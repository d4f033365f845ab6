// Slope, aspect and hillshade through the function raster dataset against gdaldem on the same
// GeoTIFFs. Both use Horn's 3 x 3 gradient, so every interior cell agrees within the rounding
// of the two programs. gdaldem scales hillshade to 1 + 254 c where the library writes 255 c and
// stores it as a byte, so the library's unrounded shade is checked against gdaldem's byte
// rescaled, within that byte's rounding. Both leave the outermost ring NoData.
#include "tests/functions/terrain/TerrainTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using namespace terrain_test;

constexpr LONG c_columns = 53, c_rows = 41;
constexpr double c_cell = 10.0;

struct Surface {
    const char* name;
    double (*height)(LONG x, LONG y);
};

// A tilted plane, a paraboloid centred off the grid's middle, and a noisy ridge.
const Surface c_surfaces[] = {
    {"Plane", [](LONG x, LONG y) { return 3.0 * x - 1.7 * y + 100.0; }},
    {"Paraboloid", [](LONG x, LONG y) { return 0.05 * (x - 20.3) * (x - 20.3) + 0.08 * (y - 17.6) * (y - 17.6); }},
    {"Noisy", [](LONG x, LONG y) {
         return 40.0 * std::sin(x * 0.21) * std::cos(y * 0.13) + ((x * 7919 + y * 104729) % 97) * 0.37;
     }},
};

bool HaveGdaldem() { return std::system("command -v gdaldem > /dev/null 2>&1") == 0; }

class TerrainAgainstGdaldem : public testing::TestWithParam<Surface> {
protected:
    void SetUp() override
    {
        if (!HaveGdaldem())
            GTEST_SKIP() << "gdaldem is not installed";
        const Surface surface = GetParam();
        m_dem = WriteDem(m_folder, L"dem.tif", {c_columns, c_rows, c_cell, surface.height, PT_FLOAT});
    }

    // gdaldem's output for mode and options, read back as a plane.
    Plane Gdaldem(const std::string& mode, const std::string& options)
    {
        const std::string output = mode + ".tif";
        const std::string command = "gdaldem " + mode + " -q " + options + " '" + Narrow(m_folder.File(L"dem.tif")) +
                                    "' '" + Narrow(m_folder.File(std::wstring(output.begin(), output.end()))) + "'";
        EXPECT_EQ(0, std::system(command.c_str())) << command;
        auto dataset = OpenGeoTiff(m_folder, std::wstring(output.begin(), output.end()));
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        return ReadRaster(raster.Get()).front();
    }

    // Every interior cell of ours equals expected(theirs) within tolerance; the outer ring is
    // NoData in both.
    static void ExpectInteriorAgrees(const Plane& ours, const Plane& theirs, double tolerance,
                                     double (*expected)(double) = nullptr,
                                     double period = 0.0)
    {
        ASSERT_EQ(ours.width, theirs.width);
        LONG mismatches = 0;
        for (LONG y = 0; y < ours.height; ++y)
            for (LONG x = 0; x < ours.width; ++x) {
                const bool ring = x == 0 || y == 0 || x == ours.width - 1 || y == ours.height - 1;
                if (ring) {
                    EXPECT_TRUE(std::isnan(ours.At(x, y))) << x << ", " << y;
                    continue;
                }
                const double want = expected ? expected(theirs.At(x, y)) : theirs.At(x, y);
                double difference = std::abs(ours.At(x, y) - want);
                if (period > 0)
                    difference = std::min(difference, period - difference);
                if (!(difference <= tolerance) && ++mismatches <= 5)
                    ADD_FAILURE() << "cell (" << x << ", " << y << "): ours " << ours.At(x, y) << ", gdaldem "
                                  << theirs.At(x, y);
            }
        EXPECT_EQ(0, mismatches);
    }

    TestFolder m_folder;
    ComPtr<IRasterDataset> m_dem;
};

TEST_P(TerrainAgainstGdaldem, SlopeInDegreesAndPercentEqualsGdaldem)
{
    ExpectInteriorAgrees(ReadFunction(CLSID_SlopeFunction, SlopeArguments(m_dem.Get(), toviSlopeDegree).Get()),
                         Gdaldem("slope", ""), 1e-4);
    ExpectInteriorAgrees(ReadFunction(CLSID_SlopeFunction, SlopeArguments(m_dem.Get(), toviSlopePercentRise, 2.5).Get()),
                         Gdaldem("slope", "-p -s 0.4"), 1e-3);
}

TEST_P(TerrainAgainstGdaldem, AspectEqualsGdaldemAwayFromFlatCells)
{
    ExpectInteriorAgrees(ReadFunction(CLSID_AspectFunction, m_dem.Get(), PT_FLOAT), Gdaldem("aspect", ""), 1e-3, nullptr,
                         360.0);
}

TEST_P(TerrainAgainstGdaldem, HillshadeEqualsGdaldemRescaledTo255)
{
    const Plane ours =
        ReadFunction(CLSID_HillshadeFunction, HillshadeArguments(m_dem.Get(), 120.0, 35.0, 3.0).Get(), PT_DOUBLE);
    ExpectInteriorAgrees(ours, Gdaldem("hillshade", "-az 120 -alt 35 -z 3"), 1.01,
                         [](double v) { return v <= 1.0 ? 0.0 : (v - 1.0) * 255.0 / 254.0; });
}

INSTANTIATE_TEST_SUITE_P(Surfaces, TerrainAgainstGdaldem, testing::ValuesIn(c_surfaces),
                         [](const testing::TestParamInfo<Surface>& info) { return std::string(info.param.name); });

}  // namespace
