// The slope, aspect and hillshade functions and their arguments as a client drives them: what
// Bind accepts and publishes, what Read refuses, which bands each computes, and the arguments'
// defaults, range checks and JSON form.
#include "functions/surface/HillshadeFunction.h"
#include "functions/surface/ShadedReliefFunction.h"
#include "functions/terrain/SlopeFunction.h"
#include "interfaces/json.h"
#include "interfaces/surface.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "platform/win/PlatformObject.h"
#include "tests/functions/terrain/TerrainTestSupport.h"
#include "tests/model/HelperTestObjects.h"

#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace terrain_test;

class TerrainFunctions : public testing::Test {
protected:
    ComPtr<IRasterDataset> Dem(rstPixelType type, LONG bands = 1)
    {
        const std::wstring name = L"dem" + std::to_wstring(++m_count) + L".tif";
        WriteGeoTiff(m_folder, {name, 6, 5, bands, type, 0.0, 0.0, 2.0, std::nullopt,
                                [](LONG b, LONG x, LONG y) { return (b + 1) * (x + 2.0 * y); }});
        return OpenGeoTiff(m_folder, name);
    }

    // function bound to arguments, read directly into a block of planes x 4 x 3 of type at
    // (1, 1) of the bound dataset's raster; the block's pixels start at 7 and are all invalid.
    static HRESULT ReadDirect(IRasterFunction* function, IUnknown* arguments, LONG planes, rstPixelType type,
                              ComPtr<IPixelBlock3>* block)
    {
        auto dataset = BindDataset(function, arguments);
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
        *block = MakeBlock(planes, 4, 3, type);
        for (LONG p = 0; p < planes; ++p) {
            Fill(block->Get(), p, std::vector<double>(12, 7.0));
            SetValidity(block->Get(), p, std::vector<int>(12, 0));
        }
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        topLeft->SetCoords(1, 1);
        return function->Read(topLeft.Get(), raster.Get(), block->As<IPixelBlock>().Get());
    }

    // Statistics computed on every band of dem, which its description then carries.
    static void ComputeStatistics(IRasterDataset* dem)
    {
        auto bands = QueryTo<IRasterBandCollection>(dem);
        LONG count = 0;
        bands->get_Count(&count);
        for (LONG b = 0; b < count; ++b) {
            ComPtr<IRasterBand> band;
            bands->Item(b, band.Put());
            ASSERT_EQ(S_OK, band->ComputeStatsAndHist());
        }
    }

    // function publishes its own description, of pixels of type, without statistics (a
    // hillshade's: unsigned 8-bit; an SAI's: unsigned 32-bit).
    static void ExpectDescribedAs(IRasterFunction* function, rstPixelType expected, const char* name)
    {
        ComPtr<IRasterInfo> info;
        ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put())) << name;
        rstPixelType type = PT_UNKNOWN;
        info->get_PixelType(&type);
        EXPECT_EQ(expected, type) << name;
        ComPtr<IRasterStatistics> statistics;
        QueryTo<IRasterInfo2>(info.Get())->get_Statistics(0, statistics.Put());
        EXPECT_EQ(nullptr, statistics.Get()) << name;
    }

    static void ExpectUntouched(IPixelBlock3* block, LONG plane)
    {
        EXPECT_EQ(std::vector<double>(12, 7.0), Read(block, plane, 12)) << "plane " << plane;
        EXPECT_EQ(std::vector<int>(12, 0), Validity(block, plane, 12)) << "plane " << plane;
    }

    TestFolder m_folder;
    int m_count = 0;
};

struct Bound {
    const char* name;
    CLSID function;
    std::function<ComPtr<IUnknown>(IUnknown* dem)> arguments;
};

const Bound c_functions[] = {
    {"slope", CLSID_SlopeFunction, [](IUnknown* dem) { return SlopeArguments(dem, toviSlopeDegree); }},
    {"aspect", CLSID_AspectFunction, [](IUnknown* dem) { return ComPtr<IUnknown>(dem); }},
    {"hillshade", CLSID_HillshadeFunction, [](IUnknown* dem) { return HillshadeArguments(dem, 315, 45); }},
};

// Slope arguments of another maker, without the scaling settings: a DEM and a z-factor only.
class BareSlopeArguments final : public PlatformObject<BareSlopeArguments, ISlopeFunctionArguments> {
public:
    ComPtr<IUnknown> dem;

    HRESULT get_DEM(IUnknown** out) override
    {
        *out = ComPtr<IUnknown>(dem).Detach();
        return S_OK;
    }
    HRESULT putref_DEM(IUnknown* value) override
    {
        dem = ComPtr<IUnknown>(value);
        return S_OK;
    }
    HRESULT get_ZFactor(double* zFactor) override
    {
        *zFactor = 1;
        return S_OK;
    }
    HRESULT put_ZFactor(double) override { return S_OK; }
};

TEST_F(TerrainFunctions, BindRefusesMissingOrForeignArguments)
{
    auto dem = Dem(PT_FLOAT);
    ComputeStatistics(dem.Get());
    for (const Bound& bound : c_functions) {
        auto function = Create<IRasterFunction>(bound.function);
        EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr)) << bound.name;
        VARIANT_BOOL valid = VARIANT_TRUE;
        function->get_Valid(&valid);
        EXPECT_EQ(VARIANT_FALSE, valid) << bound.name;
    }
    // Arguments of another function, and arguments without a DEM.
    EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_SlopeFunction)->Bind(HillshadeArguments(dem.Get(), 1, 2).Get()));
    EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_HillshadeFunction)->Bind(SlopeArguments(dem.Get(), toviSlopeDegree).Get()));
    EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_SlopeFunction)->Bind(SlopeArguments(nullptr, toviSlopeDegree).Get()));
    EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_AspectFunction)->Bind(Create<IUnknown>(CLSID_Pnt).Get()));
    // Slope arguments without the scaling settings: the missing DEM is found first.
    ComPtr<ISlopeFunctionArguments> bare;
    ASSERT_EQ(S_OK, BareSlopeArguments::CreateInstance(IID_ISlopeFunctionArguments, bare.PutVoid()));
    EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_SlopeFunction)->Bind(bare.Get()));
    bare->putref_DEM(dem.Get());
    HRESULT bound = S_OK;
    const auto lines =
        CaptureDebugLines([&] { bound = Create<IRasterFunction>(CLSID_SlopeFunction)->Bind(bare.Get()); });
    EXPECT_EQ(E_POINTER, bound);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_ISlopeScalingArguments, E_NOINTERFACE)}, lines);
    // A DEM raster of another maker without IGeoDataset: slope and hillshade take the DEM's
    // spatial reference from it, aspect from the output description. The refused hillshade, as
    // bound to the DEM, publishes its own description, not the DEM's type and statistics.
    auto foreign = helper_test::Wrap(helper_test::FullRaster(dem.Get()).Get());
    foreign->dataset = dem;
    foreign->hidden = &IID_IGeoDataset;
    // One whose IGeoDataset (and description) answers no spatial reference, as no platform raster
    // does: slope refuses it, hillshade and aspect take its units as projected ones.
    auto unreferenced = helper_test::Wrap(helper_test::FullRaster(dem.Get()).Get());
    unreferenced->dataset = dem;
    unreferenced->ownReference = ComPtr<ISpatialReference>();
    unreferenced->ownGeoDataset = true;
    const struct {
        const char* name;
        ComPtr<IUnknown> raster;
        HRESULT bind[std::size(c_functions)];
    } standIns[] = {
        {"without IGeoDataset", foreign.As<IUnknown>(), {E_POINTER, S_OK, E_POINTER}},
        {"without a spatial reference", unreferenced.As<IUnknown>(), {E_POINTER, S_OK, S_OK}},
    };
    for (const auto& standIn : standIns)
        for (size_t f = 0; f < std::size(c_functions); ++f) {
            auto arguments = c_functions[f].arguments(standIn.raster.Get());
            auto function = Create<IRasterFunction>(c_functions[f].function);
            EXPECT_EQ(standIn.bind[f], function->Bind(arguments.Get())) << c_functions[f].name << ", " << standIn.name;
            if (c_functions[f].function == CLSID_HillshadeFunction)
                ExpectDescribedAs(function.Get(), PT_UCHAR, c_functions[f].name);
        }
}

// A Bind refused for the DEM's cell size comes after the helper took that DEM: the function is left
// unbound, and its Reads answer E_PENDING with the block as it came, where going on would compute
// the refused DEM with what the Bind before left (curvature its cell width, slope and hillshade
// their scaling). Hillshade and SAI publish their own description of the refused DEM, not that
// DEM's type and statistics.
TEST_F(TerrainFunctions, ABindRefusedForTheCellSizeLeavesTheFunctionUnbound)
{
    auto before = Dem(PT_CHAR);  // one band, of a type no kernel reads
    auto refused = Dem(PT_FLOAT, 3);
    ComputeStatistics(refused.Get());
    auto refusedOneBand = Dem(PT_FLOAT);
    auto reference = helper_test::FullRaster(refused.Get());
    struct Case {
        const char* name;
        CLSID function;
        std::function<ComPtr<IUnknown>(IUnknown* dem)> arguments;
        IRasterDataset* dem;
        LONG bands;
        // The pixel type of the description the refused function publishes, when its own.
        rstPixelType described = PT_UNKNOWN;
    };
    std::vector<Case> cases;
    for (const Bound& bound : c_functions)
        cases.push_back({bound.name, bound.function, bound.arguments, refused.Get(), 3});
    cases[2].described = PT_UCHAR;
    cases.push_back({"SAI", CLSID_SAIFunction, [](IUnknown* dem) { return SAIArguments(dem); }, refused.Get(), 3,
                     PT_ULONG});
    cases.push_back({"curvature", CLSID_CurvatureFunction, [](IUnknown* dem) { return CurvatureArguments(dem, 0); },
                     refusedOneBand.Get(), 1});
    for (const Case& c : cases) {
        const std::pair<double, double> cells[] = {{0.0, 2.0}, {2.0, 0.0}};
        for (const auto& cell : cells) {
            SCOPED_TRACE(std::string(c.name) + ", cell size " + std::to_string(cell.first) + " x " +
                         std::to_string(cell.second));
            auto function = Create<IRasterFunction>(c.function);
            ASSERT_EQ(S_OK, function->Bind(c.arguments(before.Get()).Get()));
            auto flat = helper_test::Wrap(helper_test::FullRaster(c.dem).Get());
            flat->dataset = ComPtr<IRasterDataset>(c.dem);
            flat->ownCellSize = cell;
            EXPECT_EQ(E_INVALIDARG, function->Bind(c.arguments(flat.As<IUnknown>().Get()).Get()));
            if (c.described != PT_UNKNOWN)
                ExpectDescribedAs(function.Get(), c.described, c.name);
            VARIANT_BOOL valid = VARIANT_TRUE;
            function->get_Valid(&valid);
            EXPECT_EQ(VARIANT_FALSE, valid);
            auto block = MakeBlock(c.bands, 4, 3, c.function == CLSID_SAIFunction ? PT_ULONG : PT_FLOAT);
            SetValidity(block.Get(), 0, std::vector<int>(12, 0));
            auto topLeft = Create<IPnt>(CLSID_Pnt);
            topLeft->SetCoords(1, 1);
            EXPECT_EQ(E_PENDING, function->Read(topLeft.Get(), reference.Get(), block.As<IPixelBlock>().Get()));
            EXPECT_EQ(std::vector<int>(12, 0), Validity(block.Get(), 0, 12));
        }
    }
}

// A DEM raster of another maker described (its transformation and IRasterProps) as geographic
// while its IGeoDataset answers the projected system its dataset was written in. Aspect takes the described system:
// read in the described grid it measures the cells in degrees as a geographic DEM of the same
// heights does, where the projected system would turn every direction by the shape of the cells
// projected into metres. Slope and hillshade take the IGeoDataset system: in its metres the
// 2-degree cells are some 220 km wide, and with a z-factor other than 1 (no degrees-as-metres
// rule) the slope all but vanishes, where over degrees it is steep.
TEST_F(TerrainFunctions, AspectTakesTheDescribedSpatialReferenceAndSlopeTheDemDatasets)
{
    DemLayout layout{6, 5, 2.0, [](LONG x, LONG y) { return x + 2.0 * y; }, PT_FLOAT};
    auto projected = WriteDem(m_folder, L"projected.tif", layout);
    layout.spatialReference = 4326;
    auto geographic = WriteDem(m_folder, L"geographic.tif", layout);
    auto described = helper_test::Wrap(helper_test::FullRaster(projected.Get()).Get());
    described->dataset = projected;
    described->ownReference = SpatialReferenceOf(4326);
    described->xform = Create<IGeodataXform>(CLSID_IdentityXform);
    described->xform->putref_SpatialReference(SpatialReferenceOf(4326).Get());
    const auto standIn = described.As<IUnknown>();

    const Plane aspect = ReadFunction(CLSID_AspectFunction, standIn.Get(), PT_DOUBLE);
    const Plane geographicAspect = ReadFunction(CLSID_AspectFunction, geographic.Get(), PT_DOUBLE);
    size_t computed = 0;
    for (size_t i = 0; i < aspect.values.size(); ++i) {
        ASSERT_EQ(std::isnan(geographicAspect.values[i]), std::isnan(aspect.values[i])) << i;
        if (std::isnan(aspect.values[i]))
            continue;
        EXPECT_EQ(geographicAspect.values[i], aspect.values[i]) << i;
        ++computed;
    }
    EXPECT_GT(computed, 0u);

    const Plane slope = ReadFunction(CLSID_SlopeFunction, SlopeArguments(standIn.Get(), toviSlopeDegree, 2.0).Get(),
                                     PT_DOUBLE);
    const Plane geographicSlope = ReadFunction(
        CLSID_SlopeFunction, SlopeArguments(geographic.Get(), toviSlopeDegree, 2.0).Get(), PT_DOUBLE);
    computed = 0;
    for (size_t i = 0; i < slope.values.size(); ++i) {
        if (std::isnan(slope.values[i]))
            continue;
        EXPECT_LT(slope.values[i], 0.01) << i;
        EXPECT_GT(geographicSlope.values[i], 45.0) << i;
        ++computed;
    }
    EXPECT_GT(computed, 0u);
}

TEST_F(TerrainFunctions, TheOutputDescriptionIsTheDemsWithEachFunctionsTypeAndStatistics)
{
    auto dem = Dem(PT_SHORT);
    const auto described = [](REFCLSID clsid, IUnknown* arguments, rstPixelType type, bool statistics, double low,
                               double high) {
        auto function = Create<IRasterFunction>(clsid);
        ASSERT_EQ(S_OK, function->Bind(arguments));
        ComPtr<IRasterInfo> info;
        ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
        rstPixelType published = PT_UNKNOWN;
        LONG bands = 0;
        info->get_PixelType(&published);
        info->get_BandCount(&bands);
        EXPECT_EQ(type, published);
        EXPECT_EQ(1, bands);
        ComPtr<IRasterStatistics> stats;
        QueryTo<IRasterInfo2>(info.Get())->get_Statistics(0, stats.Put());
        ASSERT_EQ(statistics, stats != nullptr);
        if (stats) {
            double minimum = 0, maximum = 0;
            stats->get_Minimum(&minimum);
            stats->get_Maximum(&maximum);
            EXPECT_EQ(low, minimum);
            EXPECT_EQ(high, maximum);
        }
    };
    described(CLSID_SlopeFunction, SlopeArguments(dem.Get(), toviSlopeDegree).Get(), PT_SHORT, true, 0, 90);
    described(CLSID_SlopeFunction, SlopeArguments(dem.Get(), toviSlopePercentRise).Get(), PT_SHORT, false, 0, 0);
    described(CLSID_AspectFunction, dem.Get(), PT_SHORT, true, -1, 360);
    described(CLSID_HillshadeFunction, HillshadeArguments(dem.Get(), 315, 45).Get(), PT_UCHAR, false, 0, 0);

    auto hillshade = Create<IRasterFunction>(CLSID_HillshadeFunction);
    Variant dataType;
    EXPECT_EQ(S_OK, hillshade.As<IRasterKeyProperties>()->GetProperty(RasterDB::c_name_DataType, &dataType));
    EXPECT_EQ(std::wstring(RasterDB::c_value_Processed), std::wstring(dataType.bstrVal));
}

TEST_F(TerrainFunctions, ReadRefusesBlocksAndTypesWithoutAKernelAndLeavesThemUntouched)
{
    struct Refusal {
        rstPixelType demType;
        LONG planes;
        rstPixelType blockType;
        HRESULT expected;
    };
    const Refusal refusals[] = {
        {PT_FLOAT, 3, PT_FLOAT, S_FALSE},   // band count other than the DEM's
        {PT_FLOAT, 1, PT_CHAR, E_NOTIMPL},  // signed 8-bit output
        {PT_FLOAT, 1, PT_U4, E_NOTIMPL},    // sub-byte output
        {PT_CHAR, 1, PT_FLOAT, E_NOTIMPL},  // signed 8-bit DEM
        {PT_COMPLEX, 1, PT_FLOAT, E_NOTIMPL},
    };
    for (const Refusal& r : refusals) {
        auto dem = Dem(r.demType);
        for (const Bound& bound : c_functions) {
            auto function = Create<IRasterFunction>(bound.function);
            ComPtr<IPixelBlock3> block;
            EXPECT_EQ(r.expected, ReadDirect(function.Get(), bound.arguments(dem.Get()).Get(), r.planes, r.blockType,
                                             &block))
                << bound.name << ", DEM type " << r.demType << ", block type " << r.blockType;
            for (LONG p = 0; p < r.planes; ++p)
                ExpectUntouched(block.Get(), p);
        }
    }
}

TEST_F(TerrainFunctions, SlopeAndHillshadeComputeBandZeroAndAspectEveryBand)
{
    auto dem = Dem(PT_FLOAT, 3);
    for (const Bound& bound : c_functions) {
        auto function = Create<IRasterFunction>(bound.function);
        ComPtr<IPixelBlock3> block;
        ASSERT_EQ(S_OK, ReadDirect(function.Get(), bound.arguments(dem.Get()).Get(), 3, PT_DOUBLE, &block))
            << bound.name;
        const bool everyBand = bound.function == CLSID_AspectFunction;
        for (LONG p = 0; p < 3; ++p) {
            if (p > 0 && !everyBand) {
                ExpectUntouched(block.Get(), p);
                continue;
            }
            const std::vector<int> valid = Validity(block.Get(), p, 12);
            EXPECT_EQ(std::vector<int>(12, 1), valid) << bound.name << ", plane " << p;
        }
    }
    // Each band's aspect from its own band: every band is a plane falling the same way.
    auto aspect = Create<IRasterFunction>(CLSID_AspectFunction);
    ComPtr<IPixelBlock3> block;
    ASSERT_EQ(S_OK, ReadDirect(aspect.Get(), dem.Get(), 3, PT_DOUBLE, &block));
    const double expected = Read(block.Get(), 0, 1).front();
    for (LONG p = 1; p < 3; ++p)
        EXPECT_NEAR(expected, Read(block.Get(), p, 1).front(), 1e-9);
}

// Through the function raster dataset, a band that slope and hillshade do not compute must not
// come back as valid pixels of whatever the block held.
TEST_F(TerrainFunctions, BandsLeftUncomputedReadAsInvalidThroughTheDataset)
{
    auto dem = Dem(PT_FLOAT, 3);
    for (const Bound& bound : c_functions) {
        if (bound.function == CLSID_AspectFunction)
            continue;
        auto function = Create<IRasterFunction>(bound.function);
        auto dataset = BindDataset(function.Get(), bound.arguments(dem.Get()).Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put())) << bound.name;
        const std::vector<Plane> planes = ReadRaster(raster.Get(), 4);
        ASSERT_EQ(3u, planes.size()) << bound.name;
        EXPECT_FALSE(std::isnan(planes[0].At(2, 2))) << bound.name;
        for (size_t p = 1; p < planes.size(); ++p)
            for (double value : planes[p].values)
                ASSERT_TRUE(std::isnan(value)) << bound.name << ", band " << p;
    }
}

// Without a raster being read, the functions that read their grown block at the block's corner
// read the DEM on its own grid, with its own cell size; slope and hillshade take their frame from
// that raster and fail without one.
TEST_F(TerrainFunctions, AReadWithoutARasterIsOnTheDemsOwnGridWhereTheFunctionAllowsIt)
{
    struct NoRaster {
        Bound bound;
        rstPixelType blockType;
        HRESULT expected;
    };
    const NoRaster cases[] = {
        {c_functions[0], PT_FLOAT, E_POINTER},
        {c_functions[1], PT_FLOAT, S_OK},
        {c_functions[2], PT_UCHAR, E_POINTER},
        {{"curvature", CLSID_CurvatureFunction, [](IUnknown* dem) { return CurvatureArguments(dem, 0); }}, PT_FLOAT,
         S_OK},
        {{"SAI", CLSID_SAIFunction, [](IUnknown* dem) { return SAIArguments(dem); }}, PT_ULONG, S_OK},
    };
    auto dem = Dem(PT_FLOAT);
    ComPtr<IRaster> own;
    ASSERT_EQ(S_OK, dem.As<IRasterDataset2>()->CreateFullRaster(own.Put()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(1, 1);
    for (const NoRaster& c : cases) {
        auto function = Create<IRasterFunction>(c.bound.function);
        ASSERT_EQ(S_OK, function->Bind(c.bound.arguments(dem.Get()).Get())) << c.bound.name;
        auto withRaster = MakeBlock(1, 4, 3, c.blockType);
        auto without = MakeBlock(1, 4, 3, c.blockType);
        EXPECT_EQ(c.expected, function->Read(topLeft.Get(), nullptr, without.As<IPixelBlock>().Get())) << c.bound.name;
        if (c.expected != S_OK)
            continue;
        ASSERT_EQ(S_OK, function->Read(topLeft.Get(), own.Get(), withRaster.As<IPixelBlock>().Get())) << c.bound.name;
        EXPECT_EQ(Read(withRaster.Get(), 0, 12), Read(without.Get(), 0, 12)) << c.bound.name;
        EXPECT_EQ(Validity(withRaster.Get(), 0, 12), Validity(without.Get(), 0, 12)) << c.bound.name;
    }
}

// ---- arguments ----------------------------------------------------------------------------------

// A getter of interface I on object, its value as a double.
template <class I, class T>
std::function<HRESULT(double*)> Getter(IUnknown* object, HRESULT (I::*member)(T*))
{
    return [typed = QueryTo<I>(object), member](double* out) {
        T value{};
        const HRESULT hr = (typed.Get()->*member)(&value);
        *out = static_cast<double>(value);
        return hr;
    };
}

// The getters of a new object answer their own defaults, handing on the base's read: S_FALSE
// while nothing is stored (the scaling type S_OK either way), S_OK once a value is.
TEST(TerrainArguments, GettersAnswerTheirDefaultsWithTheBasesReadUntilAValueIsStored)
{
    const auto hillshade = Create<IUnknown>(CLSID_HillshadeFunctionArguments);
    const auto relief = Create<IUnknown>(CLSID_ShadedReliefFunctionArguments);
    const auto slope = Create<IUnknown>(CLSID_SlopeFunctionArguments);
    const auto curvature = Create<IUnknown>(CLSID_CurvatureFunctionArguments);
    const auto sai = Create<IUnknown>(CLSID_SAIFunctionArguments);
    using Hillshade = IHillshadeFunctionArguments;
    using Relief = IShadedReliefFunctionArguments;
    using Scaling = ISlopeScalingArguments;
    const struct {
        const char* sentence;
        IUnknown* object;
        const wchar_t* key;
        std::function<HRESULT(double*)> get;
        double value;
        HRESULT answer;
    } cases[] = {
        {"hillshade azimuth", hillshade.Get(), L"Azimuth", Getter(hillshade.Get(), &Hillshade::get_Azimuth), 315.0, S_FALSE},
        {"hillshade altitude", hillshade.Get(), L"Altitude", Getter(hillshade.Get(), &Hillshade::get_Altitude), 45.0, S_FALSE},
        {"hillshade z-factor", hillshade.Get(), L"ZFactor", Getter(hillshade.Get(), &Hillshade::get_ZFactor), 1.0, S_FALSE},
        {"hillshade pixel-size factor", hillshade.Get(), L"PSZFactor",
         Getter(hillshade.Get(), &Scaling::get_PixelSizeFactor), 0.024, S_FALSE},
        {"hillshade pixel-size power", hillshade.Get(), L"PSPower", Getter(hillshade.Get(), &Scaling::get_PixelSizePower),
         0.664, S_FALSE},
        {"hillshade scaling type", hillshade.Get(), L"SlopeType", Getter(hillshade.Get(), &Scaling::get_ScalingType),
         toviSlopeDegree, S_OK},
        {"hillshade edge effect", hillshade.Get(), L"RemoveEdgeEffect",
         Getter(hillshade.Get(), &Scaling::get_RemoveEdgeEffect), 0, S_FALSE},
        {"relief azimuth", relief.Get(), L"Azimuth", Getter(relief.Get(), &Relief::get_Azimuth), 315.0, S_FALSE},
        {"relief altitude", relief.Get(), L"Altitude", Getter(relief.Get(), &Relief::get_Altitude), 45.0, S_FALSE},
        {"relief z-factor", relief.Get(), L"ZFactor", Getter(relief.Get(), &Relief::get_ZFactor), 1.0, S_FALSE},
        {"relief pixel-size factor", relief.Get(), L"PSZFactor", Getter(relief.Get(), &Scaling::get_PixelSizeFactor),
         0.024, S_FALSE},
        {"relief pixel-size power", relief.Get(), L"PSPower", Getter(relief.Get(), &Scaling::get_PixelSizePower), 0.664,
         S_FALSE},
        {"relief scaling type", relief.Get(), L"SlopeType", Getter(relief.Get(), &Scaling::get_ScalingType),
         toviSlopeDegree, S_OK},
        {"slope z-factor", slope.Get(), L"ZFactor", Getter(slope.Get(), &ISlopeFunctionArguments::get_ZFactor), 1.0,
         S_FALSE},
        {"slope edge effect", slope.Get(), L"RemoveEdgeEffect", Getter(slope.Get(), &Scaling::get_RemoveEdgeEffect), 0,
         S_FALSE},
        {"curvature z-factor", curvature.Get(), L"ZFactor",
         Getter(curvature.Get(), &ICurvatureFunctionArguments::get_ZFactor), 1.0, S_FALSE},
        {"SAI z-factor", sai.Get(), L"ZFactor", Getter(sai.Get(), &ISAIFunctionArguments::get_ZFactor), 1.0, S_FALSE},
    };
    for (const auto& c : cases) {
        double value = -123;
        EXPECT_EQ(c.answer, c.get(&value)) << c.sentence;
        EXPECT_EQ(c.value, value) << c.sentence;
        ASSERT_EQ(S_OK, QueryTo<IRasterFunctionArguments>(c.object)->PutValue(c.key, Variant(c.value))) << c.sentence;
        value = -123;
        EXPECT_EQ(S_OK, c.get(&value)) << c.sentence << ", stored";
        EXPECT_EQ(c.value, value) << c.sentence << ", stored";
    }
    // A flag stored as something that is no flag hands on the read's failure.
    QueryTo<IRasterFunctionArguments>(hillshade.Get())->PutValue(L"RemoveEdgeEffect", Variant(L"x"));
    short remove = 1;
    EXPECT_TRUE(FAILED(QueryTo<Scaling>(hillshade.Get())->get_RemoveEdgeEffect(&remove)));
    EXPECT_EQ(0, remove);
}

// The pixel-size keys go by the names c_psFactor and c_psPower in every class that carries them;
// the factor's text is "PSZFactor".
TEST(TerrainArguments, PixelSizeKeysKeepTheirNamesAndTexts)
{
    for (const ArgumentRow& factor : {SlopeFunctionArguments::c_psFactor, HillshadeFunctionArguments::c_psFactor,
                                      ShadedReliefFunctionArguments::c_psFactor})
        EXPECT_STREQ(L"PSZFactor", factor.name);
    for (const ArgumentRow& power : {SlopeFunctionArguments::c_psPower, HillshadeFunctionArguments::c_psPower,
                                     ShadedReliefFunctionArguments::c_psPower})
        EXPECT_STREQ(L"PSPower", power.name);
}

TEST(TerrainArguments, DefaultsAndRangeChecks)
{
    auto hillshade = Create<IHillshadeFunctionArguments>(CLSID_HillshadeFunctionArguments);
    auto scaling = hillshade.As<ISlopeScalingArguments>();
    EXPECT_EQ(E_POINTER, scaling->get_ScalingType(nullptr));

    struct Check {
        const char* name;
        std::function<HRESULT(double)> put;
        std::function<double()> get;
        std::vector<double> accepted;
        std::vector<double> refused;
    };
    const auto getter = [](auto object, auto member) {
        return [object, member] {
            double v = -123;
            ((*object).*member)(&v);
            return v;
        };
    };
    auto slope = Create<ISlopeFunctionArguments>(CLSID_SlopeFunctionArguments);
    auto* h = hillshade.Get();
    auto* s = scaling.Get();
    const Check checks[] = {
        {"azimuth", [h](double v) { return h->put_Azimuth(v); }, getter(h, &IHillshadeFunctionArguments::get_Azimuth),
         {0.0, 360.0, 12.5}, {-0.5, 360.5, NAN}},
        {"altitude", [h](double v) { return h->put_Altitude(v); },
         getter(h, &IHillshadeFunctionArguments::get_Altitude), {-90.0, 90.0, 0.0}, {90.1, -90.1, NAN}},
        {"z-factor", [h](double v) { return h->put_ZFactor(v); }, getter(h, &IHillshadeFunctionArguments::get_ZFactor),
         {0.0, 3.0}, {-1.0, NAN}},
        {"pixel-size factor", [s](double v) { return s->put_PixelSizeFactor(v); },
         getter(s, &ISlopeScalingArguments::get_PixelSizeFactor), {0.0, 0.5}, {-0.1}},
        {"pixel-size power", [s](double v) { return s->put_PixelSizePower(v); },
         getter(s, &ISlopeScalingArguments::get_PixelSizePower), {0.0, 2.0}, {-2.0}},
        {"slope z-factor", [&slope](double v) { return slope->put_ZFactor(v); },
         getter(slope.Get(), &ISlopeFunctionArguments::get_ZFactor), {0.0, 7.0}, {-0.5}},
    };
    for (const Check& check : checks) {
        for (double v : check.accepted) {
            EXPECT_EQ(S_OK, check.put(v)) << check.name << " " << v;
            EXPECT_EQ(v, check.get()) << check.name;
        }
        const double kept = check.get();
        for (double v : check.refused) {
            EXPECT_EQ(E_INVALIDARG, check.put(v)) << check.name << " " << v;
            EXPECT_EQ(kept, check.get()) << check.name;
        }
    }

    EXPECT_EQ(S_OK, scaling->put_RemoveEdgeEffect(5));
    Variant stored;
    hillshade.As<IRasterFunctionArguments>()->GetValue(L"RemoveEdgeEffect", &stored);
    EXPECT_EQ(VT_BOOL, stored.vt);
    EXPECT_EQ(VARIANT_TRUE, stored.boolVal);
}

TEST(TerrainArguments, TheDemFallsBackToRasterAndJsonNumbersPassTheSetters)
{
    auto slope = Create<ISlopeFunctionArguments>(CLSID_SlopeFunctionArguments);
    auto raster = Create<IUnknown>(CLSID_Pnt);
    slope.As<IRasterFunctionArguments>()->PutValue(L"Raster", Variant(raster.Get()));
    ComPtr<IUnknown> dem;
    EXPECT_EQ(S_OK, slope->get_DEM(dem.Put()));
    EXPECT_TRUE(IsSameObject(raster.Get(), dem.Get()));
    auto other = Create<IUnknown>(CLSID_Pnt);
    slope->putref_DEM(other.Get());
    EXPECT_EQ(S_OK, slope->get_DEM(dem.Put()));
    EXPECT_TRUE(IsSameObject(other.Get(), dem.Get()));

    slope->put_ZFactor(4.0);
    auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, json->Parse(L"{\"DEM\": \"$$\", \"ZFactor\": -2, \"SlopeType\": 2, \"PSPower\": 0.5}"));
    EXPECT_EQ(S_OK, slope.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr));
    double z = 0, power = 0;
    toviSlopeType type = toviSlopeDegree;
    slope->get_ZFactor(&z);
    slope.As<ISlopeScalingArguments>()->get_ScalingType(&type);
    slope.As<ISlopeScalingArguments>()->get_PixelSizePower(&power);
    EXPECT_EQ(4.0, z);
    EXPECT_EQ(toviSlopePercentRise, type);
    EXPECT_EQ(0.5, power);
    EXPECT_EQ(E_INVALIDARG, slope.As<IRasterFunctionArguments2>()->FromJSON(nullptr, nullptr));

    auto hillshade = Create<IHillshadeFunctionArguments>(CLSID_HillshadeFunctionArguments);
    ASSERT_EQ(S_OK, json->Parse(L"{\"DEM\": \"$$\", \"Azimuth\": 400, \"Altitude\": 30}"));
    EXPECT_EQ(S_OK, hillshade.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr));
    double azimuth = 0, altitude = 0;
    hillshade->get_Azimuth(&azimuth);
    hillshade->get_Altitude(&altitude);
    EXPECT_EQ(315.0, azimuth);
    EXPECT_EQ(30.0, altitude);
}

}  // namespace
