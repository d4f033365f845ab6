// The curvature and SAI functions' worked values for every pixel type they serve, read through
// the function raster dataset from small DEMs, and what they refuse.
#include "platform/raster/PixelTypes.h"
#include "tests/functions/terrain/TerrainTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace terrain_test;

const rstPixelType c_servedTypes[] = {PT_UCHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG, PT_FLOAT, PT_DOUBLE};

// A value as an output of type holds it: integers take the value plus 0.5 truncated toward zero
// (-2.7 and -2.5 give -2), held within their range; floats as they are.
double HeldAs(rstPixelType type, double value)
{
    if (type == PT_FLOAT || type == PT_DOUBLE)
        return type == PT_FLOAT ? static_cast<float>(value) : value;
    double low = 0, high = 0;
    QueryMinMax(type, &low, &high);
    return std::clamp(std::trunc(value + 0.5), low, high);
}

// A 3 x 3 DEM, rows north to south; the value 99 marks a NoData cell.
using Rows = std::vector<std::vector<double>>;

struct CurvatureCase {
    const char* name;
    Rows rows;
    double cell;
    double zFactor;
    double standard, profile, planform;
};

class CurvatureAndSAI : public testing::Test {
protected:
    ComPtr<IRasterDataset> Dem(const Rows& rows, rstPixelType type, double cell = 1.0, LONG reference = 32633)
    {
        DemLayout layout{3, 3, cell, [&](LONG x, LONG y) { return rows[y][x]; }, type, reference, 99.0};
        return WriteDem(m_folder, L"dem" + std::to_wstring(++m_count) + L".tif", layout);
    }

    TestFolder m_folder;
    int m_count = 0;
};

TEST_F(CurvatureAndSAI, CurvatureOfWorkedSurfacesInEveryPixelTypePair)
{
    // Elevations lifted by 10 so that unsigned types hold them; curvature ignores the lift.
    const CurvatureCase cases[] = {
        {"plane", {{10, 12, 14}, {11, 13, 15}, {12, 14, 16}}, 1, 1, 0, 0, 0},
        {"spike", {{10, 10, 10}, {10, 20, 10}, {10, 10, 10}}, 1, 1, 4000, 0, 0},
        {"parabola along x", {{10, 10, 12}, {10, 10, 12}, {10, 10, 12}}, 1, 1, -200, 200, 0},
        {"parabola, L 2, z 0.5", {{10, 10, 12}, {10, 10, 12}, {10, 10, 12}}, 2, 0.5, -25, 25, 0},
        // Fractions: negative ones go up to the next integer, and unsigned outputs hold them at 0.
        {"parabola, z 0.0125", {{10, 10, 12}, {10, 10, 12}, {10, 10, 12}}, 1, 0.0125, -2.5, 2.5, 0},
        {"parabola, z 0.0135", {{10, 10, 12}, {10, 10, 12}, {10, 10, 12}}, 1, 0.0135, -2.7, 2.7, 0},
        {"twisted plane", {{9, 11, 13}, {9, 10, 11}, {9, 9, 9}}, 1, 1, 0, 100, 100},
        {"east neighbour invalid", {{10, 10, 12}, {10, 10, 99}, {10, 10, 12}}, 1, 1, 0, 0, 0},
    };
    for (const CurvatureCase& c : cases) {
        for (rstPixelType in : c_servedTypes) {
            auto dem = Dem(c.rows, in, c.cell);
            const double expected[] = {c.standard, c.profile, c.planform};
            for (LONG type = 0; type < 3; ++type) {
                auto arguments = CurvatureArguments(dem.Get(), type, c.zFactor);
                for (rstPixelType out : c_servedTypes)
                    EXPECT_NEAR(HeldAs(out, expected[type]), ReadFunction(CLSID_CurvatureFunction, arguments.Get(), out).At(1, 1), 1e-6)
                        << c.name << ", type " << type << ", input " << in << ", output " << out;
            }
        }
    }
}

TEST_F(CurvatureAndSAI, CurvatureTypesBeyondTheEnumerationArePlanformAndInvalidCentresStayNoData)
{
    auto twisted = Dem({{9, 11, 13}, {9, 10, 11}, {9, 9, 9}}, PT_FLOAT);
    for (LONG type : {2, 5, -1})
        EXPECT_NEAR(100.0, ReadFunction(CLSID_CurvatureFunction, CurvatureArguments(twisted.Get(), type, 1).Get()).At(1, 1),
                    1e-6)
            << "type " << type;
    // Every cell whose centre is valid is computed, also on the raster's edge.
    auto holed = Dem({{10, 10, 12}, {10, 99, 12}, {10, 10, 12}}, PT_FLOAT);
    const Plane plane = ReadFunction(CLSID_CurvatureFunction, CurvatureArguments(holed.Get(), 0, 1).Get());
    EXPECT_TRUE(std::isnan(plane.At(1, 1)));
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 3; ++x)
            if (x != 1 || y != 1) {
                EXPECT_FALSE(std::isnan(plane.At(x, y))) << x << ", " << y;
            }
}

TEST_F(CurvatureAndSAI, CurvatureBindRefusesSeveralBandsAndForeignArguments)
{
    WriteGeoTiff(m_folder, {L"two.tif", 4, 4, 2, PT_FLOAT, 0, 0, 1, std::nullopt, [](LONG, LONG, LONG) { return 1.0; }});
    auto two = OpenGeoTiff(m_folder, L"two.tif");
    auto function = Create<IRasterFunction>(CLSID_CurvatureFunction);
    EXPECT_EQ(E_INVALIDARG, function->Bind(CurvatureArguments(two.Get(), 0, 1).Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(SlopeArguments(two.Get(), toviSlopeDegree).Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    // A raster that does not open answers the open's own code.
    const HRESULT opened = Create<IName>(CLSID_FunctionRasterDatasetName)->Open(ComPtr<IUnknown>().Put());
    ASSERT_TRUE(FAILED(opened));
    EXPECT_EQ(opened, function->Bind(CurvatureArguments(Create<IUnknown>(CLSID_FunctionRasterDatasetName).Get(), 0, 1).Get()));
    rstPixelType type = PT_UNKNOWN;
    function->get_PixelType(&type);
    EXPECT_EQ(PT_FLOAT, type);

    // Refused for its band count once the helper took it, a DEM leaves the function unbound: Reads
    // through it would take the pixel type and cell width of the DEM bound before.
    auto bound = Create<IRasterFunction>(CLSID_CurvatureFunction);
    auto parabola = Dem({{10, 10, 12}, {10, 10, 12}, {10, 10, 12}}, PT_FLOAT);
    ASSERT_EQ(S_OK, bound->Bind(CurvatureArguments(parabola.Get(), 0, 1).Get()));
    WriteGeoTiff(m_folder, {L"twoSigned.tif", 3, 3, 2, PT_CHAR, 0, 0, 1, std::nullopt,
                            [](LONG, LONG x, LONG) { return x == 2 ? 12.0 : 10.0; }});
    auto twoSigned = OpenGeoTiff(m_folder, L"twoSigned.tif");
    EXPECT_EQ(E_INVALIDARG, bound->Bind(CurvatureArguments(twoSigned.Get(), 0, 1).Get()));
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(twoSigned.Get())->CreateFullRaster(raster.Put()));
    auto block = MakeBlock(2, 3, 3, PT_FLOAT);
    EXPECT_EQ(E_PENDING, bound->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(), block.As<IPixelBlock>().Get()));
}

struct SAICase {
    const char* name;
    Rows rows;
    std::vector<std::uint32_t> aspectBytes;  // any of them
};

// Planes of gradient 1 (45 degrees) falling each way: slope byte 128 (127.5 rounded up), the
// aspect byte the direction, the top byte opaque.
TEST_F(CurvatureAndSAI, SAIPacksSlopeAndAspectBytesForEveryInputType)
{
    const SAICase cases[] = {
        {"falling east", {{12, 11, 10}, {12, 11, 10}, {12, 11, 10}}, {64}},
        {"falling south", {{12, 12, 12}, {11, 11, 11}, {10, 10, 10}}, {128}},
        {"falling west", {{10, 11, 12}, {10, 11, 12}, {10, 11, 12}}, {191}},
        {"falling north", {{10, 10, 10}, {11, 11, 11}, {12, 12, 12}}, {0, 255}},
    };
    for (const SAICase& c : cases) {
        for (rstPixelType in : c_servedTypes) {
            auto dem = Dem(c.rows, in);
            const auto pixel = static_cast<std::uint32_t>(ReadFunction(CLSID_SAIFunction, SAIArguments(dem.Get()).Get()).At(1, 1));
            EXPECT_EQ(0xFF000000u, pixel & 0xFFFF0000u) << c.name << ", input " << in;
            EXPECT_TRUE(pixel % 256 == 128 || pixel % 256 == 127) << c.name << ", input " << in << ": " << pixel;
            const std::uint32_t aspect = (pixel >> 8) & 0xFF;
            EXPECT_NE(c.aspectBytes.end(), std::find(c.aspectBytes.begin(), c.aspectBytes.end(), aspect))
                << c.name << ", input " << in << ": aspect byte " << aspect;
        }
    }
}

TEST_F(CurvatureAndSAI, SAIBandsReportTheirOwnColourInterpretation)
{
    auto dem = Dem({{12, 11, 10}, {12, 11, 10}, {12, 11, 10}}, PT_FLOAT);
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_SAIFunction).Get(), SAIArguments(dem.Get()).Get());
    ComPtr<IRasterBand> band;
    ASSERT_EQ(S_OK, QueryTo<IRasterBandCollection>(dataset.Get())->Item(0, band.Put()));
    LONG interpretation = 0;
    ASSERT_EQ(S_OK, QueryTo<IFunctionRasterBand>(band.Get())->get_ColorInterpretation(&interpretation));
    EXPECT_EQ(33, interpretation);
}

// Degrees count as metres only for a z-factor of exactly 1.
TEST_F(CurvatureAndSAI, SAIOnAGeographicDemDividesOnlyAZFactorOfExactlyOne)
{
    const double rise = 111319.49079327357 * 0.001;
    auto dem = Dem({{0, rise, 2 * rise}, {0, rise, 2 * rise}, {0, rise, 2 * rise}}, PT_DOUBLE, 0.001, 4326);
    const auto slopeByte = [&](double z) {
        return static_cast<std::uint32_t>(ReadFunction(CLSID_SAIFunction, SAIArguments(dem.Get(), z).Get()).At(1, 1)) & 0xFF;
    };
    EXPECT_EQ(128u, slopeByte(1.0));
    EXPECT_EQ(255u, slopeByte(1.00005));
}

// A signed 8-bit DEM has no kernel; a block of another type than unsigned 32-bit would not hold
// the packed pixels.
TEST_F(CurvatureAndSAI, SAIRefusesSigned8BitDemsAndBlocksOtherThanUnsigned32Bit)
{
    struct Refusal {
        rstPixelType dem;
        rstPixelType block;
    };
    for (const Refusal r : {Refusal{PT_CHAR, PT_ULONG}, Refusal{PT_FLOAT, PT_UCHAR}, Refusal{PT_FLOAT, PT_LONG}}) {
        auto dem = Dem({{0, 1, 0}, {1, 0, 1}, {0, 1, 0}}, r.dem);
        auto function = Create<IRasterFunction>(CLSID_SAIFunction);
        auto dataset = BindDataset(function.Get(), SAIArguments(dem.Get()).Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
        auto block = MakeBlock(1, 3, 3, r.block);
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        topLeft->SetCoords(0, 0);
        EXPECT_EQ(E_NOTIMPL, function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get()))
            << "DEM " << r.dem << ", block " << r.block;
    }
}

}  // namespace
