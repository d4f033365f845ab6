// The shaded relief: its arguments (defaults, range checks, the colour keys that exclude one
// another, JSON with gallery ramps) and the function's chain, whose value channel is the hillshade
// of the elevation and whose hue comes from the colour ramp.
#include "functions/surface/ShadedReliefFunction.h"
#include "interfaces/colour.h"
#include "interfaces/json.h"
#include "interfaces/surface.h"
#include "interfaces/terrain.h"
#include "platform/win/PlatformObject.h"
#include "runtime/ClassIds.h"
#include "tests/functions/ClassTable.h"
#include "tests/functions/colour/ColourTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using colour_test::MakeColormap;

// Every call creates a new object, so a setting made in one test, or in one case of a test, never
// reaches the next.
ComPtr<IShadedReliefFunctionArguments> Arguments()
{
    return Create<IShadedReliefFunctionArguments>(CLSID_ShadedReliefFunctionArguments);
}

// Asks through the generic lookup by name, not the typed getters, because ColormapFile has no
// getter on the typed interface. A name counts as present only when the lookup returns S_OK and
// the variant holds something, so a failed lookup and a stored empty value both read as absent.
bool Has(IShadedReliefFunctionArguments* arguments, const wchar_t* name)
{
    Variant value;
    return QueryTo<IRasterFunctionArguments>(arguments)->GetValue(name, &value) == S_OK && value.vt != VT_EMPTY;
}

// Builds the ramp that the chain tests feed in. It sets the end colours and the size but asks for
// no colours itself; the function under test has to do that.
ComPtr<IColorRamp> BlueToRed()
{
    auto ramp = Create<IAlgorithmicColorRamp>(CLSID_AlgorithmicColorRamp);
    auto blue = Create<IColor>(CLSID_RgbColor), red = Create<IColor>(CLSID_RgbColor);
    // The colour long keeps red in its lowest byte and blue in its highest, so 0xFF0000 is blue
    // and 0x0000FF is red, the reverse of the usual web order.
    blue->put_RGB(0xFF0000);
    red->put_RGB(0x0000FF);
    ramp->put_FromColor(blue.Get());
    ramp->put_ToColor(red.Get());
    // The size of 5 matters to the pixel test further down, which expects 256 after a read and so
    // sees that the size was changed.
    ramp->put_Size(5);
    return ramp.As<IColorRamp>();
}

// Shaded-relief arguments of another maker, without the scaling settings: they hand on inner's.
class BareReliefArguments final : public PlatformObject<BareReliefArguments, IShadedReliefFunctionArguments> {
public:
    // Must be set before the object is handed to a function, since every method below calls
    // through it without a null check.
    ComPtr<IShadedReliefFunctionArguments> inner;

    // Each call passes its argument and its result straight through, so a function sees the
    // elevation, ramp and angles of inner. What differs is the set of interfaces: this class
    // declares only IShadedReliefFunctionArguments, so a query for ISlopeScalingArguments fails
    // here even when inner would answer it.
    HRESULT get_Raster(IUnknown** raster) override { return inner->get_Raster(raster); }
    HRESULT putref_Raster(IUnknown* raster) override { return inner->putref_Raster(raster); }
    HRESULT get_RGB(IUnknown** raster) override { return inner->get_RGB(raster); }
    HRESULT putref_RGB(IUnknown* raster) override { return inner->putref_RGB(raster); }
    HRESULT get_ColorRamp(IColorRamp** ramp) override { return inner->get_ColorRamp(ramp); }
    HRESULT putref_ColorRamp(IColorRamp* ramp) override { return inner->putref_ColorRamp(ramp); }
    HRESULT get_Colormap(IRasterColormap** colormap) override { return inner->get_Colormap(colormap); }
    HRESULT putref_Colormap(IRasterColormap* colormap) override { return inner->putref_Colormap(colormap); }
    HRESULT get_ZFactor(double* zFactor) override { return inner->get_ZFactor(zFactor); }
    HRESULT put_ZFactor(double zFactor) override { return inner->put_ZFactor(zFactor); }
    HRESULT get_Azimuth(double* azimuth) override { return inner->get_Azimuth(azimuth); }
    HRESULT put_Azimuth(double azimuth) override { return inner->put_Azimuth(azimuth); }
    HRESULT get_Altitude(double* altitude) override { return inner->get_Altitude(altitude); }
    HRESULT put_Altitude(double altitude) override { return inner->put_Altitude(altitude); }
};

TEST(ShadedReliefFunctionArguments, DefaultsAndRangeChecks)
{
    auto arguments = Arguments();
    double z = 0, azimuth = 0, altitude = 0;
    arguments->get_ZFactor(&z);
    arguments->get_Azimuth(&azimuth);
    arguments->get_Altitude(&altitude);
    // These three defaults also carry the pixel test below, which sets none of them on the relief
    // nor on the hillshade it compares with.
    EXPECT_EQ(1.0, z);
    EXPECT_EQ(315.0, azimuth);
    EXPECT_EQ(45.0, altitude);
    ComPtr<IColorRamp> ramp;
    ComPtr<IRasterColormap> colormap;
    // A colour key that was never set is no error: the getter returns S_OK with a null pointer, so
    // a caller has to test the pointer and not the result. Only a null out parameter gives
    // E_POINTER.
    EXPECT_EQ(S_OK, arguments->get_ColorRamp(ramp.Put()));
    EXPECT_EQ(S_OK, arguments->get_Colormap(colormap.Put()));
    EXPECT_FALSE(ramp);
    EXPECT_FALSE(colormap);
    EXPECT_EQ(E_POINTER, arguments->get_ColorRamp(nullptr));
    // The pointer to member lets one loop drive three setters. The rows pin the limits: azimuth
    // takes both 0 and 360 but neither -0.5 nor 360.5, altitude takes -90 but not 90.5, and a z
    // factor of 0 passes where -0.5 does not.
    struct Row {
        HRESULT (IShadedReliefFunctionArguments::*put)(double);
        double value;
        HRESULT expected;
    } rows[] = {
        {&IShadedReliefFunctionArguments::put_Azimuth, 0.0, S_OK},    {&IShadedReliefFunctionArguments::put_Azimuth, 360.0, S_OK},
        {&IShadedReliefFunctionArguments::put_Azimuth, -0.5, E_INVALIDARG}, {&IShadedReliefFunctionArguments::put_Azimuth, 360.5, E_INVALIDARG},
        {&IShadedReliefFunctionArguments::put_Altitude, -90.0, S_OK}, {&IShadedReliefFunctionArguments::put_Altitude, 90.5, E_INVALIDARG},
        {&IShadedReliefFunctionArguments::put_ZFactor, 0.0, S_OK},    {&IShadedReliefFunctionArguments::put_ZFactor, -0.5, E_INVALIDARG},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, (arguments.Get()->*row.put)(row.value)) << row.value;
    // The scaling settings sit on a second interface of the same object. A Bind needs that
    // interface, as the test with BareReliefArguments shows.
    auto scaling = arguments.As<ISlopeScalingArguments>();
    EXPECT_EQ(E_INVALIDARG, scaling->put_PixelSizeFactor(-0.5));
    double factor = 0;
    scaling->get_PixelSizeFactor(&factor);
    // Read after the refused -0.5, so this one comparison covers the default and also shows that a
    // refused put leaves the old value in place.
    EXPECT_EQ(0.024, factor);
    // Its error information names the function's ProgID.
    auto* object = new ShadedReliefFunctionArguments(nullptr);
    // The owner keeps the object alive through its internal unknown; the raw pointer is good only
    // while owner is in scope.
    auto owner = ComPtr<IUnknown>::Adopt(object->GetInternalUnknown());
    // The quotation marks are part of the expected string.
    EXPECT_STREQ(L"\"toviVelloset.ShadedReliefFunction\"", object->GetProgID());
    EXPECT_TRUE(owner.As<ISupportErrorInfo>());
}

TEST(ShadedReliefFunctionArguments, AColourRampAndAColormapExcludeEachOtherButNotTheColourRaster)
{
    auto arguments = Arguments();
    // This key is set by name. Setting a ramp has to clear it too, though the ramp goes in through
    // a typed setter.
    QueryTo<IRasterFunctionArguments>(arguments.Get())->PutValue(L"ColormapFile", Variant(L"/data/ramp.clr"));
    // A point object, not a raster. The setter keeps it all the same, as the last check of this
    // test shows; whether it opens as a raster is settled only at Bind.
    auto raster = Create<IUnknown>(CLSID_Pnt);
    arguments->putref_RGB(raster.Get());
    arguments->putref_ColorRamp(BlueToRed().Get());
    EXPECT_FALSE(Has(arguments.Get(), L"ColormapFile"));
    // The exclusion works in both directions: the colormap removes the ramp here, and the ramp set
    // next removes the colormap. The last setter called wins.
    arguments->putref_Colormap(MakeColormap({1, 2}).Get());
    EXPECT_FALSE(Has(arguments.Get(), L"ColorRamp"));
    EXPECT_TRUE(Has(arguments.Get(), L"Colormap"));
    arguments->putref_ColorRamp(BlueToRed().Get());
    EXPECT_FALSE(Has(arguments.Get(), L"Colormap"));
    // The colour raster was set before all three changes of ramp and colormap and has outlived
    // each of them.
    EXPECT_TRUE(Has(arguments.Get(), L"RGB"));
}

TEST(ShadedReliefFunctionArguments, FromJsonDropsRefusedNumbersAndLetsAColormapWinOverARamp)
{
    auto arguments = Arguments();
    auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
    // Azimuth 400 lies outside 0 to 360 while altitude 30 is in range, so the same text holds one
    // number to drop and one to keep. The ramp is given by name, here in capitals.
    ASSERT_EQ(S_OK, json->Parse(L"{\"Raster\": \"$$\", \"Azimuth\": 400, \"Altitude\": 30, \"ColorRamp\": \"GREEN TO RED\"}"));
    // The refused azimuth does not fail the call: FromJSON returns S_OK, the azimuth stays at its
    // default of 315 and the altitude becomes 30.
    EXPECT_EQ(S_OK, QueryTo<IRasterFunctionArguments2>(arguments.Get())->FromJSON(json.Get(), nullptr));
    double azimuth = 0, altitude = 0;
    arguments->get_Azimuth(&azimuth);
    arguments->get_Altitude(&altitude);
    EXPECT_EQ(315.0, azimuth);
    EXPECT_EQ(30.0, altitude);
    EXPECT_TRUE(Has(arguments.Get(), L"ColorRamp"));
    // The same arguments are filled a second time and still hold the ramp of the first text. The
    // ramp comes before the colormap in this text, yet afterwards no ramp is left, neither the old
    // one nor the new one.
    ASSERT_EQ(S_OK, json->Parse(L"{\"Raster\": \"$$\", \"ColorRamp\": \"Black to White\", \"Colormap\": [[0, 1, 2, 3]]}"));
    EXPECT_EQ(S_OK, QueryTo<IRasterFunctionArguments2>(arguments.Get())->FromJSON(json.Get(), nullptr));
    EXPECT_FALSE(Has(arguments.Get(), L"ColorRamp"));
    EXPECT_TRUE(Has(arguments.Get(), L"Colormap"));
}

TEST(ShadedReliefFunction, RefusesArgumentsWithoutElevationOrColourSource)
{
    TestFolder folder;
    // The fields are name, columns, rows, bands, pixel type, origin x and y, cell size, NoData
    // value, and a function giving the pixel by band, column and row. This one is 6 by 5 cells of
    // size 10 with heights x + y.
    WriteGeoTiff(folder, {L"dem.tif", 6, 5, 1, PT_FLOAT, 0, 0, 10, std::nullopt, [](LONG, LONG x, LONG y) { return x + y; }});
    auto function = Create<IRasterFunction>(CLSID_ShadedReliefFunction);
    // These arguments do carry an elevation, but they belong to the hillshade. Bind refuses them
    // by their type, with the same code as for a missing input.
    auto hillshade = Create<IHillshadeFunctionArguments>(CLSID_HillshadeFunctionArguments);
    hillshade->putref_DEM(OpenGeoTiff(folder, L"dem.tif").Get());
    EXPECT_EQ(E_INVALIDARG, function->Bind(hillshade.Get()));
    // One object is filled step by step from here on, so each refusal is down to the next thing it
    // still lacks: first the elevation, then a colour source, then a ramp that yields colours.
    auto arguments = Arguments();
    EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get())) << "no elevation";
    arguments->putref_Raster(OpenGeoTiff(folder, L"dem.tif").Get());
    EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get())) << "no colour source";
    // Neither end colours nor a size are set on this ramp. Holding a ramp object is not enough, as
    // Bind also fails when no colours can be made from it.
    auto broken = Create<IAlgorithmicColorRamp>(CLSID_AlgorithmicColorRamp);
    arguments->putref_ColorRamp(broken.As<IColorRamp>().Get());
    EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get())) << "a ramp that makes no colours";
}

// A caller's object without an interface the chain cannot do without: the query's debug line, and
// the Bind refused with E_POINTER.
TEST(ShadedReliefFunction, ACallersObjectWithoutANeededInterfaceIsRefusedWithTheQuerysLine)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"dem.tif", 6, 5, 1, PT_FLOAT, 0, 0, 10, std::nullopt, [](LONG, LONG x, LONG y) { return x + y; }});
    auto dem = OpenGeoTiff(folder, L"dem.tif");
    // Gives arguments that are complete apart from the raster passed in, so a refusal can only
    // come from the interface that the case takes away.
    const auto withRamp = [&](IUnknown* raster) {
        auto arguments = Arguments();
        arguments->putref_Raster(raster);
        arguments->putref_ColorRamp(BlueToRed().Get());
        return arguments;
    };
    // The wrapper presents the full raster but refuses a query for the interface named in hidden,
    // here the one that gives access to the bands.
    auto bandless = helper_test::Wrap(helper_test::FullRaster(dem.Get()).Get());
    bandless->hidden = &IID_IRasterImpl;
    ComPtr<BareReliefArguments> bare;
    ASSERT_EQ(S_OK, BareReliefArguments::CreateInstance(IID_IShadedReliefFunctionArguments, bare.PutVoid()));
    // The inner arguments are complete, elevation and ramp included, which leaves the missing
    // scaling interface as the only reason for a refusal.
    bare->inner = withRamp(dem.Get());
    struct Case {
        const char* name;
        ComPtr<IUnknown> arguments;
        // A reference, not a copy; it is bound to the global interface constants, which outlive
        // the table.
        const IID& missing;
    };
    const Case cases[] = {
        {"an elevation raster without its bands", withRamp(bandless.As<IUnknown>().Get()).As<IUnknown>(),
         IID_IRasterImpl},
        {"arguments without the scaling settings", bare.As<IUnknown>(), IID_ISlopeScalingArguments},
    };
    for (const Case& c : cases) {
        auto function = Create<IRasterFunction>(CLSID_ShadedReliefFunction);
        // Starts as S_OK, so the check for E_POINTER cannot pass on a value that Bind never wrote.
        HRESULT hr = S_OK;
        // Only the Bind runs inside the capture. The whole list is compared afterwards, so a
        // second debug line would fail the case just as a missing one would.
        const auto lines = CaptureDebugLines([&] { hr = function->Bind(c.arguments.Get()); });
        EXPECT_EQ(E_POINTER, hr) << c.name;
        EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(c.missing, E_NOINTERFACE)}, lines) << c.name;
    }
}

// The chain needs the stretch and composite-band functions of their own groups.
bool ChainIsServed()
{
    for (const CLSID& clsid : {CLSID_StretchFunction, CLSID_CompositeBandFunction}) {
        // Creation alone is tested, by asking for IRasterFunction; one class that cannot be
        // created is enough for the tests that need the chain to be skipped instead of failed.
        ComPtr<IRasterFunction> function;
        if (FAILED(AfCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IRasterFunction, function.PutVoid())))
            return false;
    }
    return true;
}

TEST(ShadedReliefFunction, TheValueOfEveryPixelIsTheHillshadeAndItsHueComesFromTheRamp)
{
    if (!ChainIsServed())
        GTEST_SKIP() << "the stretch and composite-band functions are not served yet";
    TestFolder folder;
    // A tilt, a wave and a saddle together, so slope and direction vary from cell to cell. At x =
    // 8, y = 6 the saddle term is 0 and the height is 100 + 24 + 20 sin 2, about 142.2.
    const auto height = [](LONG, LONG x, LONG y) { return 100.0 + 3.0 * x + 20.0 * std::sin(y / 3.0) + (x - 8) * (y - 6) * 0.5; };
    WriteGeoTiff(folder, {L"dem.tif", 18, 14, 1, PT_FLOAT, 0, 0, 10, std::nullopt, height});
    auto arguments = Arguments();
    arguments->putref_Raster(OpenGeoTiff(folder, L"dem.tif").Get());
    arguments->putref_ColorRamp(BlueToRed().Get());
    const auto relief = colour_test::ReadFunction(CLSID_ShadedReliefFunction, arguments.Get(), 7);
    ASSERT_EQ(3u, relief.size());
    ComPtr<IColorRamp> ramp;
    arguments->get_ColorRamp(ramp.Put());
    LONG size = 0;
    ramp->get_Size(&size);
    // BlueToRed made the ramp with 5 colours. After the read the ramp held by the arguments has
    // 256, so the function resizes it while it works.
    EXPECT_EQ(256, size);

    auto shadeArguments = Create<IHillshadeFunctionArguments>(CLSID_HillshadeFunctionArguments);
    // The reference shade comes from the hillshade function with its own defaults. The comparison
    // holds only while both functions agree on the default z factor, azimuth, altitude and
    // scaling.
    shadeArguments->putref_DEM(OpenGeoTiff(folder, L"dem.tif").Get());
    const auto shade = colour_test::ReadFunction(CLSID_HillshadeFunction, shadeArguments.Get(), 7);
    ASSERT_EQ(1u, shade.size());
    LONG compared = 0;
    for (LONG y = 0; y < relief[0].height; ++y) {
        for (LONG x = 0; x < relief[0].width; ++x) {
            const double r = relief[0].At(x, y), g = relief[1].At(x, y), b = relief[2].At(x, y);
            // Planes mark NoData as NaN. Where the hillshade has no value the relief must have
            // none either, and there is no colour to compare.
            if (std::isnan(shade[0].At(x, y))) {
                EXPECT_TRUE(std::isnan(r)) << x << ", " << y;
                continue;
            }
            // Value: the largest channel; the ramp runs from blue to red through magenta, so green
            // is the smallest channel and the hue lies between blue (160) and red (240).
            EXPECT_NEAR(shade[0].At(x, y), std::max({r, g, b}), 1.0) << x << ", " << y;
            EXPECT_LE(g, std::min(r, b) + 1.0) << x << ", " << y;
            ++compared;
        }
    }
    // The raster has 18 x 14 = 252 cells. Without this count the loop would also pass if nearly
    // every pixel were skipped as NoData.
    EXPECT_GT(compared, 100);
}

// Where the colours come from: an "RGB" raster that opens takes the place of the ramp; one that
// does not is ignored. Only the first band of the elevation counts.
TEST(ShadedReliefFunction, TheColourRasterReplacesTheRampAndOnlyTheFirstElevationBandCounts)
{
    if (!ChainIsServed())
        GTEST_SKIP() << "the stretch and composite-band functions are not served yet";
    TestFolder folder;
    // Band 0 is the terrain and the other bands hold quite different numbers: at (6, 5) band 0 is
    // 50 + 24 + 1 = 75, band 1 is 35. A function that mixed in a later band would show it in the
    // shade.
    const auto height = [](LONG b, LONG x, LONG y) { return b == 0 ? 50.0 + 4.0 * x + (x - 5) * (y - 4) : 7.0 * b * y; };
    WriteGeoTiff(folder, {L"dem.tif", 12, 10, 1, PT_FLOAT, 0, 0, 10, std::nullopt, height});
    WriteGeoTiff(folder, {L"dem3.tif", 12, 10, 3, PT_FLOAT, 0, 0, 10, std::nullopt, height});
    WriteGeoTiff(folder, {L"red.tif", 12, 10, 3, PT_UCHAR, 0, 0, 10, std::nullopt,
                          [](LONG b, LONG, LONG) { return b == 0 ? 255.0 : 0.0; }});
    // Binds one function to learn the result, then reads through a function of the same class.
    // When the Bind is refused the planes are empty, so callers check bound before they index into
    // them.
    const auto relief = [&](const wchar_t* dem, IUnknown* rgb, bool ramp, HRESULT* bound) {
        auto arguments = Arguments();
        arguments->putref_Raster(OpenGeoTiff(folder, dem).Get());
        arguments->putref_RGB(rgb);
        if (ramp)
            arguments->putref_ColorRamp(BlueToRed().Get());
        *bound = Create<IRasterFunction>(CLSID_ShadedReliefFunction)->Bind(arguments.Get());
        return *bound == S_OK ? colour_test::ReadFunction(CLSID_ShadedReliefFunction, arguments.Get(), 5)
                              : std::vector<Plane>{};
    };
    auto shadeArguments = Create<IHillshadeFunctionArguments>(CLSID_HillshadeFunctionArguments);
    shadeArguments->putref_DEM(OpenGeoTiff(folder, L"dem.tif").Get());
    const Plane shade = colour_test::ReadFunction(CLSID_HillshadeFunction, shadeArguments.Get(), 5).front();

    // Begins as a failure, so success has to be written by the lambda.
    HRESULT bound = E_FAIL;
    const auto red = relief(L"dem.tif", OpenGeoTiff(folder, L"red.tif").Get(), false, &bound);
    ASSERT_EQ(S_OK, bound) << "a colour raster without ramp or colormap";
    ASSERT_EQ(3u, red.size());
    // Pure red keeps its hue and full saturation while its value is replaced by the shade: (255,
    // 0, 0) under a shade of 180 becomes (180, 0, 0). So the red band equals the hillshade and the
    // green band is 0 wherever the shade has a value.
    ExpectPlane(red[0], [&](LONG x, LONG y) { return shade.At(x, y); }, 1.0);
    ExpectPlane(red[1], [&](LONG x, LONG y) { return std::isnan(shade.At(x, y)) ? NAN : 0.0; });

    // A point does not open as a raster. Alone it leaves the function without a colour source, and
    // beside a ramp it is passed over.
    const auto point = Create<IUnknown>(CLSID_Pnt);
    relief(L"dem.tif", point.Get(), false, &bound);
    EXPECT_EQ(E_INVALIDARG, bound) << "a colour raster that does not open, and no ramp";
    // Kept as the reference for the comparison below. The other side has no colour raster at all
    // and a three-band elevation, so equal planes show both that the point had no effect and that
    // the extra bands had none.
    const auto ramped = relief(L"dem.tif", point.Get(), true, &bound);
    ASSERT_EQ(S_OK, bound) << "a colour raster that does not open, and a ramp";
    const auto firstBand = relief(L"dem3.tif", nullptr, true, &bound);
    ASSERT_EQ(S_OK, bound) << "three elevation bands";
    for (size_t b = 0; b < 3; ++b)
        ExpectPlane(firstBand[b], [&](LONG x, LONG y) { return ramped[b].At(x, y); });
}

}  // namespace
