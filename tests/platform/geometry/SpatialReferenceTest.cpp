// Spatial references on OSR: kinds, EPSG codes and WKT, sameness and persistence.
#include "interfaces/geometry.h"
#include "platform/framework/BString.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/geometry/TerrainScale.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// Each call asks for the environment anew, so the helpers and tests below share no factory
// variable.
ComPtr<ISpatialReferenceFactory2> Factory()
{
    return Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
}

// A refused code is reported but does not stop the test, because gtest's ASSERT macros work only
// in functions returning void. The pointer handed back may then be empty, so a caller giving a
// code that might be refused has to check it before use, as the first test does.
ComPtr<ISpatialReference> FromCode(LONG code)
{
    ComPtr<ISpatialReference> reference;
    EXPECT_EQ(Factory()->CreateSpatialReference(code, reference.Put()), S_OK) << code;
    return reference;
}

ComPtr<ISpatialReference> FromWKT(const wchar_t* wkt)
{
    ComPtr<ISpatialReference> reference;
    EXPECT_EQ(Factory()->CreateSpatialReferenceFromWKT(wkt, reference.Put()), S_OK);
    return reference;
}

// The unknown system may hand back a null BSTR for its empty definition. Building a std::wstring
// from a null pointer is undefined, so null is turned into an empty string here and callers can
// compare the result directly.
std::wstring WKTOf(ISpatialReference* reference)
{
    BString wkt;
    EXPECT_EQ(reference->ExportToWKT(&wkt), S_OK);
    return static_cast<BSTR>(wkt) ? static_cast<BSTR>(wkt) : L"";
}

// The AUTHORITY entry at the end is what ties this text to a code: the test that reads it back
// expects get_FactoryCode to answer 4326.
const wchar_t* const kWgs84Wkt1 =
    L"GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
    L"PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]]";

TEST(SpatialReference, EpsgCodesGiveGeographicOrProjectedSystemsTellableByInterface)
{
    struct Row {
        LONG code;
        bool geographic;
        const wchar_t* name;
    };
    for (const Row& row : {Row{4326, true, L"WGS 84"}, Row{3857, false, L"WGS 84 / Pseudo-Mercator"}}) {
        auto reference = FromCode(row.code);
        ASSERT_TRUE(reference);
        // The kind of a system is told by which interface it answers to, As giving an empty
        // pointer for the others. For 4326 the geographic pointer is set and the projected one
        // empty, for 3857 the reverse, and neither passes for the unknown system.
        EXPECT_EQ(static_cast<bool>(reference.As<IGeographicCoordinateSystem>()), row.geographic) << row.code;
        EXPECT_EQ(static_cast<bool>(reference.As<IProjectedCoordinateSystem>()), !row.geographic) << row.code;
        EXPECT_FALSE(reference.As<IUnknownCoordinateSystem>()) << row.code;
        LONG code = 0;
        EXPECT_EQ(reference->get_FactoryCode(&code), S_OK);
        EXPECT_EQ(code, row.code);
        BString name;
        EXPECT_EQ(reference->get_Name(&name), S_OK);
        EXPECT_STREQ(name, row.name);
    }
}

TEST(SpatialReference, TheFactoryRefusesUnknownCodesAndCodesOfTheOtherKind)
{
    auto factory = Factory();
    ComPtr<IGeographicCoordinateSystem> geographic;
    ComPtr<IProjectedCoordinateSystem> projected;
    ComPtr<ISpatialReference> any;
    EXPECT_EQ(factory->CreateGeographicCoordinateSystem(4326, geographic.Put()), S_OK);
    EXPECT_EQ(factory->CreateProjectedCoordinateSystem(3857, projected.Put()), S_OK);
    EXPECT_EQ(factory->CreateGeographicCoordinateSystem(3857, geographic.Put()), E_INVALIDARG);
    // The variable held the 4326 system from the successful call above, so this shows that a
    // refused call leaves no earlier system behind for a caller to mistake for the answer.
    EXPECT_FALSE(geographic);
    EXPECT_EQ(factory->CreateProjectedCoordinateSystem(4326, projected.Put()), E_INVALIDARG);
    // 0 is the code the unknown system reports, yet the factory does not make that system from it.
    // Tests below that use 0 to mark the unknown system therefore create it by class id.
    EXPECT_EQ(factory->CreateSpatialReference(0, any.Put()), E_INVALIDARG);
    EXPECT_EQ(factory->CreateSpatialReference(999999, any.Put()), E_INVALIDARG);
    EXPECT_EQ(factory->CreateSpatialReferenceFromWKT(L"GEOGCS[broken", any.Put()), E_INVALIDARG);
    EXPECT_EQ(factory->CreateSpatialReferenceFromWKT(nullptr, any.Put()), E_INVALIDARG);
    // The code is a good one, so the answer can come only from the missing out pointer, which has
    // its own error value.
    EXPECT_EQ(factory->CreateSpatialReference(4326, nullptr), E_POINTER);
}

TEST(SpatialReference, WktReadsBackAsTheSameSystem)
{
    auto mercator = FromCode(3857);
    // The string WKTOf returns is a temporary, but it lives until the end of the full expression,
    // so the pointer from c_str() stays valid throughout the call.
    auto again = FromWKT(WKTOf(mercator.Get()).c_str());
    EXPECT_TRUE(IsSameSpatialReference(mercator.Get(), again.Get()));
    EXPECT_TRUE(again.As<IProjectedCoordinateSystem>());

    auto wgs84 = FromWKT(kWgs84Wkt1);
    EXPECT_TRUE(wgs84.As<IGeographicCoordinateSystem>());
    LONG code = 0;
    wgs84->get_FactoryCode(&code);
    EXPECT_EQ(code, 4326);
}

TEST(SpatialReference, SamenessTable)
{
    auto unknownA = Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);
    auto unknownB = Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);
    auto wgs84 = FromCode(4326);
    auto wgs84Again = FromCode(4326);
    auto wgs84FromWkt = FromWKT(kWgs84Wkt1);
    auto mercator = FromCode(3857);
    // A UTM zone's central meridian is its number times 6 less 183: 15 E for zone 33 and 21 E for
    // zone 34. The renamed definition below has 15 as its central_meridian, so it matches the
    // first and not the second.
    auto utm33 = FromCode(32633);
    auto utm34 = FromCode(32634);
    // The same zone and projection parameters as utm33 but on the ED50 datum, so the pair differs
    // in the datum alone and shows that the names-blind comparison still looks at it.
    auto ed50Utm33 = FromCode(23033);
    // UTM zone 33 on WGS 84 as another writer names it: no authorities, every name its own.
    auto utm33Renamed = FromWKT(
        L"PROJCS[\"UTM 33 North\",GEOGCS[\"GCS_Mine\",DATUM[\"D_Mine\",SPHEROID[\"Mine\",6378137,298.257223563]],"
        L"PRIMEM[\"Zero\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
        L"PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_factor\",0.9996],"
        L"PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],"
        L"AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]");
    // WGS 84 told of data kept from 0 to 360 degrees of longitude.
    auto wgs84From0 = FromCode(4326);
    WKSEnvelope east{0, -10, 360, 10};
    // The hint goes to an object of its own. Setting it on wgs84 would leave the table without an
    // unhinted system to compare it with.
    ASSERT_EQ(S_OK, wgs84From0.As<IGeographicCoordinateSystem2>()->SetExtentHint(&east));
    // The pointers are borrowed: the smart pointers declared above own the systems and must
    // outlive the table. A temporary from FromCode placed straight in a row would be released
    // before the loop reads it.
    struct Row {
        const char* sentence;
        ISpatialReference* a;
        ISpatialReference* b;
        bool same;
        bool sameNoNames;  // by IsEqualLeftLongitudeNoNames
    };
    const Row rows[] = {
        {"two NULLs", nullptr, nullptr, true, true},
        {"NULL and unknown", nullptr, unknownA.Get(), false, false},
        {"two unknown systems", unknownA.Get(), unknownB.Get(), true, true},
        {"unknown and known", unknownA.Get(), wgs84.Get(), false, false},
        {"one system made twice", wgs84.Get(), wgs84Again.Get(), true, true},
        {"from a code and from WKT1", wgs84.Get(), wgs84FromWkt.Get(), true, true},
        {"geographic and projected", wgs84.Get(), mercator.Get(), false, false},
        {"NULL and known", mercator.Get(), nullptr, false, false},
        {"one system under other names", utm33.Get(), utm33Renamed.Get(), false, true},
        {"another zone", utm33.Get(), utm34.Get(), false, false},
        {"another datum", utm33.Get(), ed50Utm33.Get(), false, false},
        {"longitudes told to start at 0", wgs84.Get(), wgs84From0.Get(), true, true},
    };
    // Each pair is asked in both orders, since sameness must not depend on which side is null,
    // unknown or hinted. The two functions part ways in one row only, the renamed UTM zone: its
    // parameters are equal but its names are not, so the first answers false and the second true.
    for (const Row& row : rows) {
        EXPECT_EQ(IsSameSpatialReference(row.a, row.b), row.same) << row.sentence;
        EXPECT_EQ(IsSameSpatialReference(row.b, row.a), row.same) << row.sentence;
        EXPECT_EQ(IsEqualLeftLongitudeNoNames(row.a, row.b), row.sameNoNames) << row.sentence;
        EXPECT_EQ(IsEqualLeftLongitudeNoNames(row.b, row.a), row.sameNoNames) << row.sentence;
    }
}

TEST(SpatialReference, TheUnknownSystemIsCreatableAndDefinesNothing)
{
    auto unknown = Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);
    EXPECT_TRUE(unknown.As<IUnknownCoordinateSystem>());
    EXPECT_FALSE(unknown.As<IGeographicCoordinateSystem>());
    // Starting from -1 makes the check below prove that 0 was written and not merely left in
    // place.
    LONG code = -1;
    unknown->get_FactoryCode(&code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(WKTOf(unknown.Get()), L"");
    BString name;
    unknown->get_Name(&name);
    EXPECT_STREQ(name, L"Unknown");
}

TEST(SpatialReference, EverySystemHasTheHorizonOfWhatItHolds)
{
    // UTM 32N reaches 45 degrees either side of 9 E along the equator, and the poles north and south.
    WKSPoint utmEdges[] = {{-36.0, 0.0}, {54.0, 0.0}, {9.0, -90.0}, {9.0, 90.0}};
    // The points are projected in place, so from here on utmEdges holds metres and no longer
    // degrees. Elements 0 and 1 give the west and east bounds (9 - 45 = -36 and 9 + 45 = 54
    // degrees), 2 and 3 the south and north ones; the UTM row below reads them in that way.
    ASSERT_EQ(S_OK, ProjectPoints(FromCode(4326).Get(), FromCode(32632).Get(), 4, utmEdges));
    const double halfEquator = 20037508.342789244;  // pi times the WGS 84 semi-major axis
    // A geographic system told of data kept from 0 to 360 degrees, then of data west of -180.
    auto hinted = FromCode(4326);
    // This is a second interface on the object that hinted points to, so what is told through it
    // shows in the horizon of the row that uses hinted.
    auto hints = hinted.As<IGeographicCoordinateSystem2>();
    ASSERT_TRUE(hints);
    // Hints add up and only widen the horizon in longitude. Starting from -180 to 180, the first
    // raises the east bound to 360 and the second lowers the west bound to -190, which gives the
    // -190 to 360 expected below. The latitudes stay at -90 and 90 whatever the hints say.
    for (WKSEnvelope told : {WKSEnvelope{0, -10, 360, 10}, WKSEnvelope{-190, 0, -170, 5}})
        ASSERT_EQ(S_OK, hints->SetExtentHint(&told));
    // The first envelope has its XMin above its XMax, the second a NaN as XMax. They are tried
    // before the horizon is read, so the row for the hinted system also shows that a refused hint
    // changes nothing.
    for (WKSEnvelope refused : {WKSEnvelope{1, 0, 0, 1}, WKSEnvelope{0, 0, std::nan(""), 1}})
        EXPECT_EQ(E_INVALIDARG, hints->SetExtentHint(&refused));
    EXPECT_EQ(E_INVALIDARG, hints->SetExtentHint(nullptr));
    // Only longitudes can be kept from another starting meridian, so a projected system does not
    // offer the interface at all.
    EXPECT_FALSE(FromCode(3857).As<IGeographicCoordinateSystem2>());
    // The others as gdaltransform projects a grid of the places they hold every quarter of a
    // degree (every hundredth for the Swiss system's area of use, given in WGS 84), to within the
    // spacing of the edge points of the horizon.
    struct Row {
        const char* sentence;
        // A smart pointer here, unlike in the sameness table, because the rows are filled from
        // temporaries that would otherwise be released before the loop runs.
        ComPtr<ISpatialReference> reference;
        HRESULT answer;
        WKSEnvelope horizon;
        // Being relative, one figure serves degrees and metres alike: 1e-6 allows 0.00036 degrees
        // on a globe 360 wide and about 40 m on web Mercator. The Swiss row's 1e-3 of some 352 km
        // allows about 352 m.
        double tolerance = 1e-6;  // of the horizon's width
    };
    const Row rows[] = {
        {"WGS 84: the globe in degrees", FromCode(4326), S_OK, {-180.0, -90.0, 180.0, 90.0}},
        {"WGS 84 told of data past the antimeridian", hinted, S_OK, {-190.0, -90.0, 360.0, 90.0}},
        {"NTF (Paris): the globe in grads", FromCode(4807), S_OK, {-200.0, -100.0, 200.0, 100.0}},
        {"web Mercator: the square world", FromCode(3857), S_OK, {-halfEquator, -halfEquator, halfEquator, halfEquator}},
        {"UTM 32N", FromCode(32632), S_OK, {utmEdges[0].X, utmEdges[2].Y, utmEdges[1].X, utmEdges[3].Y}},
        {"polar stereographic north: the northern hemisphere", FromCode(3413), S_OK,
         {-12330389.2, -12330389.2, 12330389.2, 12330389.2}},
        {"Lambert 93: the hemisphere of its cone's pole", FromCode(2154), S_OK,
         {-11054254.3, 901356.6, 12454254.3, 20306442.2}, 1e-4},
        {"LAEA Europe: the hemisphere around 52 N from 38 S", FromCode(3035), S_OK,
         {-7794609.4, -5776544.8, 16436609.4, 15851661.2}, 1e-4},
        {"Swiss oblique Mercator: its area of use", FromCode(2056), S_OK, {2485071.6, 1074261.0, 2837119.8, 1299941.8},
         1e-3},
        {"the unknown system", Create<ISpatialReference>(CLSID_UnknownCoordinateSystem), S_FALSE, {}},
        {"no system", nullptr, S_FALSE, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sentence);
        ComPtr<IEnvelope> horizon;
        // S_FALSE is a success code in COM, so a SUCCEEDED test could not tell a system without a
        // horizon from one with it. The exact value is compared, and the next check ties it to
        // whether an envelope came back.
        ASSERT_EQ(row.answer, GetHorizon(row.reference.Get(), horizon.Put()));
        ASSERT_EQ(row.answer == S_OK, static_cast<bool>(horizon));
        if (!horizon)
            continue;
        WKSEnvelope bounds{};
        horizon->QueryCoords(&bounds.XMin, &bounds.YMin, &bounds.XMax, &bounds.YMax);
        // The floor of 1.0 keeps the tolerance from shrinking to nothing when the bounds come back
        // very narrow or inverted.
        const double tolerance = row.tolerance * std::max(1.0, bounds.XMax - bounds.XMin);
        EXPECT_NEAR(row.horizon.XMin, bounds.XMin, tolerance);
        EXPECT_NEAR(row.horizon.YMin, bounds.YMin, tolerance);
        EXPECT_NEAR(row.horizon.XMax, bounds.XMax, tolerance);
        EXPECT_NEAR(row.horizon.YMax, bounds.YMax, tolerance);
        ComPtr<ISpatialReference> reference;
        horizon.As<IGeometry>()->get_SpatialReference(reference.Put());
        // The envelope must refer to the very object that was asked about, not to an equal copy,
        // so the pointers themselves are compared.
        EXPECT_EQ(row.reference.Get(), reference.Get());
    }
    EXPECT_EQ(E_POINTER, GetHorizon(FromCode(4326).Get(), nullptr));
}

// A cell of a degree in polar stereographic north: measured where a world extent has places the
// projection holds (about 45 N on its central meridian, 45 W), and at the origin, on the edge of
// its horizon, without being cut there. Sizes as gdaltransform gives the bounds of a grid of the
// cell every two hundredth of a degree.
TEST(SpatialReference, ACellIsMeasuredAmidThePlacesTheTargetHolds)
{
    auto world = Create<IEnvelope>(CLSID_Envelope);
    world->PutCoords(-180, -90, 180, 90);
    // The extent carries its own reference, here the same system as the cell's.
    world->putref_SpatialReference(FromCode(4326).Get());
    struct Row {
        const char* sentence;
        IEnvelope* extent;
        WKSPoint size;
    };
    const Row rows[] = {{"a world extent", world.Get(), {90667.1, 126432.3}},
                        {"no extent", nullptr, {303330.2, 303330.2}}};
    for (const Row& row : rows) {
        // Both arguments carry the cell's size in and out: one degree goes in and metres come
        // back. They are declared inside the loop because a second row would otherwise start from
        // the first row's metres.
        double x = 1.0, y = 1.0;
        ASSERT_EQ(S_OK, ProjectCellSize(x, y, FromCode(4326).Get(), FromCode(3413).Get(), row.extent));
        EXPECT_NEAR(row.size.X, x, 1e-3 * row.size.X) << row.sentence;
        EXPECT_NEAR(row.size.Y, y, 1e-3 * row.size.Y) << row.sentence;
    }
}

// A cell centred on a singular point of the transformation spans it whatever its size: at the pole
// of polar stereographic north every longitude, on the antimeridian of a Mercator centred on the
// Pacific the jump from east to west. It is measured beside it instead, at the centre of the left
// half of the bounds, where a smaller cell measures proportionately less: (-2000 km, 0) for the
// Arctic, (-6165 km, 0) for the whole horizon when no extent is given, 171 E for the Pacific. Sizes
// as GDAL gives the bounds of the cell's points on a grid of 201 x 201.
TEST(SpatialReference, ACellOverASingularPointIsMeasuredBesideIt)
{
    // Builds an extent in the system of the given code. The bounds are in that system's own units,
    // metres for both codes used below, and not in degrees.
    const auto extentOf = [](const WKSEnvelope& bounds, LONG code) {
        auto extent = Create<IEnvelope>(CLSID_Envelope);
        extent->PutCoords(bounds.XMin, bounds.YMin, bounds.XMax, bounds.YMax);
        extent->putref_SpatialReference(FromCode(code).Get());
        return extent;
    };
    const double antimeridian = 3339584.7;  // 30 degrees east of the central meridian, 150 E
    struct Row {
        const char* sentence;
        LONG from;
        ComPtr<IEnvelope> extent;
        WKSPoint size;
    };
    // The centre of the left half of -4000 to 4000 km is -2000 km. For the Pacific it is 3339584.7
    // - 1000000 = 2339584.7 m, or 21 degrees east of 150 E. Longitude is linear in a Mercator's x,
    // so the 10 km cell is 10000 / 111319.49 = 0.0898315 degrees wide there, at any latitude.
    const Row rows[] = {
        {"the Arctic round the pole", 3413, extentOf({-4e6, -4e6, 4e6, 4e6}, 3413), {0.287196, 0.0901223}},
        {"no extent: the origin is the pole", 3413, nullptr, {0.0930097, 0.0745006}},
        {"the Pacific about the antimeridian", 3832,
         extentOf({antimeridian - 2e6, -1e6, antimeridian + 2e6, 1e6}, 3832), {0.0898315, 0.0904369}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sentence);
        double x = 1e4, y = 1e4;
        ASSERT_EQ(S_OK, ProjectCellSize(x, y, FromCode(row.from).Get(), FromCode(4326).Get(), row.extent.Get()));
        EXPECT_NEAR(row.size.X, x, 1e-3 * row.size.X);
        EXPECT_NEAR(row.size.Y, y, 1e-3 * row.size.Y);
    }
}

// The xy precision set-up: the defaults follow the units and the precision flag; the stream form
// keeps what was set up, and none of it is compared.
TEST(SpatialReference, XYPrecisionSetsUpFromTheUnitsAndThePrecisionFlag)
{
    // Says which defaults a row sets up, so that resolution and tolerance can be shown to be held
    // independently of each other.
    enum Steps { None, Resolution, Tolerance, Both };
    struct Row {
        const char* says;
        LONG code;  // 0: the unknown system
        bool precise;
        Steps steps;
        double resolution, tolerance;  // 0: none
    };
    // In the rows that set up both, the tolerance is ten times the resolution. Leaving the precise
    // flag off makes both a thousand times coarser, 1e-4 becoming 0.1 and 1e-9 becoming 1e-6. The
    // unknown system gets the same figures as one in metres.
    const Row rows[] = {
        {"new", 0, false, None, 0, 0},
        {"unknown, precise", 0, true, Both, 1e-4, 1e-3},
        {"unknown, not precise", 0, false, Both, 0.1, 1.0},
        {"projected, precise", 3857, true, Both, 1e-4, 1e-3},
        {"geographic, precise", 4326, true, Both, 1e-9, 1e-8},
        {"geographic, not precise", 4326, false, Both, 1e-6, 1e-5},
        {"resolution only", 3857, true, Resolution, 1e-4, 0},
        {"tolerance only, not precise", 3857, false, Tolerance, 0, 1.0},
    };
    for (const Row& row : rows) {
        auto reference = row.code ? FromCode(row.code) : Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);
        auto control = reference.As<IControlPrecision2>();
        auto resolution = reference.As<ISpatialReferenceResolution>();
        auto tolerance = reference.As<ISpatialReferenceTolerance>();
        ASSERT_TRUE(control && resolution && tolerance) << row.says;
        // The flag has to be set before the steps that follow it. Setting it after the fit does
        // not refine a resolution already held, as the end of this test shows.
        if (row.precise) {
            EXPECT_EQ(S_OK, control->put_Precise(VARIANT_TRUE));
        }
        if (row.steps == Resolution || row.steps == Both) {
            EXPECT_EQ(S_OK, resolution->SetDefaultXYResolution());
            EXPECT_EQ(S_OK, resolution->FitXYResolutionToPrecision());
        }
        if (row.steps == Tolerance || row.steps == Both) {
            EXPECT_EQ(S_OK, tolerance->SetDefaultXYTolerance());
        }

        // VARIANT_TRUE is -1 and VARIANT_FALSE is 0, so 1 is neither, and a getter that wrote
        // nothing would fail in every row.
        VARIANT_BOOL precise = 1;
        EXPECT_EQ(S_OK, control->get_Precise(&precise));
        EXPECT_EQ(row.precise ? VARIANT_TRUE : VARIANT_FALSE, precise) << row.says;
        double value = -1;
        // A system without a resolution answers S_FALSE and still writes 0, which the starting
        // value of -1 makes visible.
        EXPECT_EQ(row.resolution > 0 ? S_OK : S_FALSE, resolution->get_XYResolution(&value)) << row.says;
        EXPECT_DOUBLE_EQ(row.resolution, value) << row.says;
        // Having a precision depends on the resolution alone: the row that sets only a tolerance
        // expects S_FALSE here although its tolerance reads back as 1.0.
        EXPECT_EQ(row.resolution > 0 ? S_OK : S_FALSE, reference->HasXYPrecision()) << row.says;
        EXPECT_EQ(row.tolerance > 0 ? S_OK : S_FALSE, tolerance->get_XYTolerance(&value)) << row.says;
        EXPECT_DOUBLE_EQ(row.tolerance, value) << row.says;

        auto copy = RoundTripAs<ISpatialReference>(reference.Get());
        ASSERT_TRUE(copy) << row.says;
        EXPECT_EQ(reference->HasXYPrecision(), copy->HasXYPrecision()) << row.says;
        EXPECT_TRUE(IsSameSpatialReference(reference.Get(), copy.Get())) << row.says;
    }
    // Fitting keeps a resolution the flag allows and coarsens one it does not.
    auto reference = FromCode(3857);
    auto resolution = reference.As<ISpatialReferenceResolution>();
    // A new system has no resolution, and fitting does not make one up: it answers S_FALSE and
    // leaves the default to be set by the call below.
    EXPECT_EQ(S_FALSE, resolution->FitXYResolutionToPrecision()) << "none to fit";
    resolution->SetDefaultXYResolution();
    EXPECT_EQ(S_OK, resolution->FitXYResolutionToPrecision());
    double value = 0;
    resolution->get_XYResolution(&value);
    EXPECT_DOUBLE_EQ(0.1, value);
    reference.As<IControlPrecision2>()->put_Precise(VARIANT_TRUE);
    resolution->FitXYResolutionToPrecision();
    resolution->get_XYResolution(&value);
    EXPECT_DOUBLE_EQ(0.1, value) << "a coarser one than the flag needs stays";
    EXPECT_EQ(E_POINTER, resolution->get_XYResolution(nullptr));
}

TEST(SpatialReference, PersistsAsItsDefinition)
{
    for (LONG code : {4326, 3857}) {
        auto reference = FromCode(code);
        auto copy = RoundTripAs<ISpatialReference>(reference.Get());
        ASSERT_TRUE(copy);
        EXPECT_TRUE(IsSameSpatialReference(reference.Get(), copy.Get())) << code;
        // The code is not compared by the sameness check, so it is read separately: a copy has to
        // get it back from the definition it was loaded from.
        LONG copiedCode = 0;
        copy->get_FactoryCode(&copiedCode);
        EXPECT_EQ(copiedCode, code);
    }
    auto unknown = RoundTripAs<IUnknownCoordinateSystem>(Create<IUnknown>(CLSID_UnknownCoordinateSystem).Get());
    EXPECT_TRUE(unknown);
    ExpectTruncatedDataFails(FromCode(4326).Get());
    XmlRoundTrip(FromCode(3857).Get());
    XmlRoundTrip(unknown.Get());
}

// A snapshot of the three precision values, for comparing a system with its copy, since
// IsSameSpatialReference leaves them out. The getters' results are ignored on purpose: a value
// that is not held answers S_FALSE and reads as 0, and two systems lacking it then compare equal.
struct PrecisionOf {
    VARIANT_BOOL precise = VARIANT_FALSE;
    double resolution = -1, tolerance = -1;

    explicit PrecisionOf(IUnknown* system)
    {
        ComPtr<IUnknown> held(system);
        held.As<IControlPrecision2>()->get_Precise(&precise);
        held.As<ISpatialReferenceResolution>()->get_XYResolution(&resolution);
        held.As<ISpatialReferenceTolerance>()->get_XYTolerance(&tolerance);
    }
    bool operator==(const PrecisionOf& other) const
    {
        // The doubles are compared exactly, so a text form such as XML has to write enough digits
        // for 1e-9 to read back as the same value.
        return precise == other.precise && resolution == other.resolution && tolerance == other.tolerance;
    }
};

// A copy made through the stream or XML form keeps the flag, resolution and tolerance a system
// holds; a system holding none still writes its definition alone, as streams on disk hold it.
TEST(SpatialReference, KeepsItsXYPrecisionInItsStreamAndXmlForms)
{
    struct Row {
        const char* says;
        LONG code;  // 0: the unknown system
        bool precise, resolution, tolerance;
    };
    const Row rows[] = {
        {"projected, all of it", 3857, true, true, true},
        {"geographic, coarse resolution", 4326, false, true, true},
        {"flag alone", 3857, true, false, false},
        {"tolerance alone", 4326, false, false, true},
        {"unknown, all of it", 0, true, true, true},
        {"unknown, not precise", 0, false, true, false},
    };
    for (const Row& row : rows) {
        auto reference = row.code ? FromCode(row.code) : Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);
        // The flag is set first because the defaults below are chosen by it.
        reference.As<IControlPrecision2>()->put_Precise(row.precise ? VARIANT_TRUE : VARIANT_FALSE);
        if (row.resolution) {
            reference.As<ISpatialReferenceResolution>()->SetDefaultXYResolution();
            reference.As<ISpatialReferenceResolution>()->FitXYResolutionToPrecision();
        }
        if (row.tolerance) {
            reference.As<ISpatialReferenceTolerance>()->SetDefaultXYTolerance();
        }
        auto copy = RoundTripAs<ISpatialReference>(reference.Get());
        ASSERT_TRUE(copy) << row.says;
        EXPECT_TRUE(PrecisionOf(copy.Get()) == PrecisionOf(reference.Get())) << row.says;
        EXPECT_TRUE(IsSameSpatialReference(reference.Get(), copy.Get())) << row.says;
        auto fromXml = XmlRoundTrip(reference.Get());
        ASSERT_TRUE(fromXml) << row.says;
        EXPECT_TRUE(PrecisionOf(fromXml.Get()) == PrecisionOf(reference.Get())) << row.says;
        ExpectTruncatedDataFails(reference.Get());
    }

    const std::wstring mercatorWkt = WKTOf(FromCode(3857).Get());
    // The form without precision is the version number 1 as a SHORT and then the definition's
    // text. Changing what a plain system writes would break this comparison, and with it the
    // reading of streams already on disk.
    const std::vector<BYTE> plain = Bytes().Add(SHORT{1}).AddText(mercatorWkt.c_str()).Get();
    std::vector<BYTE> record = RecordOf(FromCode(3857).Get());
    // The first 20 bytes of the record are skipped, and only the data after them is compared.
    EXPECT_EQ(std::vector<BYTE>(record.begin() + 20, record.end()), plain) << "no precision, the form on disk";
    record = RecordOf(Create<IUnknown>(CLSID_UnknownCoordinateSystem).Get());
    // The unknown system has no definition to write, so its data is the version number alone,
    // without even an empty text.
    EXPECT_EQ(std::vector<BYTE>(record.begin() + 20, record.end()), Bytes().Add(SHORT{1}).Get());
    EXPECT_EQ(LoadData(CLSID_ProjectedCoordinateSystem, plain), S_OK);
}

TEST(SpatialReference, RefusesStreamsOfAPrecisionNoSystemHolds)
{
    // Lays out the form that carries a precision: version, flag byte, resolution, tolerance, and
    // the definition's text last. Add writes a value at the size of its type, so the parameter
    // types here are part of the layout.
    const auto withPrecision = [](SHORT version, BYTE flag, double resolution, double tolerance) {
        return Bytes().Add(version).Add(flag).Add(resolution).Add(tolerance).AddText(L"").Get();
    };
    struct Row {
        const char* says;
        std::vector<BYTE> data;
        HRESULT expected;
    };
    // The sound row shows that the layout itself is accepted, so the refusals in the other rows
    // come from their values. NaN needs a check of its own in a reader, since a test for less than
    // zero is false for it.
    const Row rows[] = {
        {"sound", withPrecision(2, 1, 1e-4, 1e-3), S_OK},
        {"unknown version", withPrecision(3, 1, 1e-4, 1e-3), E_FAIL},
        {"flag neither 0 nor 1", withPrecision(2, 2, 1e-4, 1e-3), E_FAIL},
        {"negative resolution", withPrecision(2, 0, -1e-4, 1e-3), E_FAIL},
        {"NaN tolerance", withPrecision(2, 0, 1e-4, std::nan("")), E_FAIL},
        {"infinite resolution", withPrecision(2, 0, HUGE_VAL, 0), E_FAIL},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(LoadData(CLSID_ProjectedCoordinateSystem, row.data), row.expected) << row.says;
        // The unknown system's data ends with the precision: the text is the next object's.
        std::vector<BYTE> unknown(row.data.begin(), row.data.end() - sizeof(LONG));
        EXPECT_EQ(LoadData(CLSID_UnknownCoordinateSystem, unknown), row.expected) << row.says;
    }
}

TEST(SpatialReference, RefusesStreamsHoldingNoDefinitionOfItsKind)
{
    const auto withText = [](const std::wstring& text) {
        return Bytes().Add(SHORT{1}).AddText(text.c_str()).Get();
    };
    const std::wstring mercatorWkt = WKTOf(FromCode(3857).Get());
    // The same bytes are refused here and accepted on the next line, so it is the kind of system
    // that decides and not the layout. Broken text in a stream gives E_FAIL, where the factory
    // answers E_INVALIDARG.
    EXPECT_EQ(LoadData(CLSID_GeographicCoordinateSystem, withText(mercatorWkt)), E_FAIL);
    EXPECT_EQ(LoadData(CLSID_ProjectedCoordinateSystem, withText(mercatorWkt)), S_OK);
    EXPECT_EQ(LoadData(CLSID_ProjectedCoordinateSystem, withText(L"PROJCS[nonsense")), E_FAIL);
}

}  // namespace
