/*
 * Drives the geometry JSON converter in both directions: geometries and spatial references are
 * written to a JSON object and read back, while malformed JSON, unsuited geometries and null
 * arguments must give the stated error code. Small helpers build points, envelopes and shapes of
 * several parts, and turn JSON text into objects and back, so that the cases can be listed as
 * tables. Each test creates one converter and sends its cases through it. Results are checked as
 * exact JSON text, as an HRESULT, or by the type and equality of the geometry read.
 */
#include "interfaces/geometry.h"
#include "interfaces/json.h"
#include "interfaces/system.h"
#include "platform/framework/BString.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A text that does not parse is recorded as a test failure, but the object is still returned and
// the test goes on. The message holds the length of the text, not the text itself.
ComPtr<IJSONObject> Parse(const wchar_t* text)
{
    auto json = Create<IJSONObject>(CLSID_JSONObject);
    EXPECT_EQ(json->Parse(text), S_OK) << std::wstring(text).size();
    return json;
}

// A std::wstring must not be built from a null pointer, so a null result becomes an empty string.
std::wstring Text(IJSONObject* json)
{
    BString text;
    EXPECT_EQ(json->ToJSONString(nullptr, &text), S_OK);
    return text ? std::wstring(text) : std::wstring();
}

// A failure is recorded here, so the callers pass the result on without a check of their own.
ComPtr<ISpatialReference> Reference(LONG code)
{
    ComPtr<ISpatialReference> reference;
    EXPECT_EQ(Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment)
                  ->CreateSpatialReference(code, reference.Put()),
              S_OK);
    return reference;
}

// NaN as x leaves the point without coordinates, which is how the tests get an empty point; y is
// then ignored. Code 0 leaves out the spatial reference. The reference is a temporary that lives
// until the end of its statement, long enough for the call that takes its raw pointer.
ComPtr<IGeometry> Point(double x, double y, LONG code)
{
    auto point = Create<IPoint>(CLSID_Point);
    if (!std::isnan(x))
        point->PutCoords(x, y);
    if (code)
        point->putref_SpatialReference(Reference(code).Get());
    return point.As<IGeometry>();
}

// Works as Point does: NaN as xMin leaves the envelope empty whatever the other three values are,
// and code 0 gives it no spatial reference.
ComPtr<IGeometry> Envelope(double xMin, double yMin, double xMax, double yMax, LONG code)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    if (!std::isnan(xMin))
        envelope->PutCoords(xMin, yMin, xMax, yMax);
    if (code)
        envelope->putref_SpatialReference(Reference(code).Get());
    return envelope.As<IGeometry>();
}

using Chain = std::vector<WKSPoint>;

// A polyline (parts are paths), a polygon (rings) or, with part GUID_NULL, a path of one chain.
ComPtr<IGeometry> Parts(REFCLSID whole, REFCLSID part, const std::vector<Chain>& chains, LONG code)
{
    auto geometry = Create<IGeometry>(whole);
    // With no chains the loop does nothing and the geometry stays empty, which the cases with an
    // empty array of parts rely on.
    for (const Chain& chain : chains) {
        // With GUID_NULL there is no separate part: the geometry itself takes the vertices, and
        // nothing needs to be added to it afterwards.
        auto made = part == GUID_NULL ? geometry.As<IPointCollection>() : Create<IPointCollection>(part);
        EXPECT_EQ(made->AddWKSPoints(static_cast<LONG>(chain.size()), chain.data()), S_OK);
        if (part != GUID_NULL) {
            // The part has its vertices by now, and that order matters: AddGeometry keeps a copy,
            // so later vertices would not arrive, and it refuses an empty part.
            EXPECT_EQ(geometry.As<IGeometryCollection>()->AddGeometry(made.As<IGeometry>().Get()), S_OK);
        }
    }
    if (code)
        geometry->putref_SpatialReference(Reference(code).Get());
    return geometry;
}

// Writes each geometry, compares the text, reads the JSON back and writes the result once more.
// The second comparison shows whether reading lost a coordinate, a part or the spatial reference.
// Texts are compared character by character, so the order of members and the form of numbers
// count: 10 must appear as 10.0.
TEST(JsonConverterGeometry, GeometriesRoundTripThroughTheirJsonForm)
{
    // As the first coordinate this tells Point and Envelope to set none at all; the expected JSON
    // then has null for each coordinate.
    const double none = std::nan("");
    // The type is needed for reading, not just for the check afterwards: a lone path and a
    // polyline both use "paths", so the JSON does not tell them apart. The second ring of the
    // polygon has three vertices and does not repeat its first; the expected text shows that
    // writing adds no closing vertex.
    const struct {
        ComPtr<IGeometry> geometry;
        toviGeometryType type;
        const wchar_t* json;
    } cases[] = {
        {Point(1.5, -2, 0), toviGeometryPoint, LR"({"x":1.5,"y":-2.0})"},
        {Point(10, 20, 4326), toviGeometryPoint, LR"({"x":10.0,"y":20.0,"spatialReference":{"wkid":4326}})"},
        {Point(none, none, 0), toviGeometryPoint, LR"({"x":null,"y":null})"},
        {Envelope(0, 1, 2, 3.25, 3857), toviGeometryEnvelope,
         LR"({"xmin":0.0,"ymin":1.0,"xmax":2.0,"ymax":3.25,"spatialReference":{"wkid":3857}})"},
        {Envelope(none, none, none, none, 0), toviGeometryEnvelope,
         LR"({"xmin":null,"ymin":null,"xmax":null,"ymax":null})"},
        {Parts(CLSID_Polyline, CLSID_Path, {{{0, 0}, {1, 1.5}}, {{5, 5}, {6, 5}, {7, -4}}}, 0), toviGeometryPolyline,
         LR"({"paths":[[[0.0,0.0],[1.0,1.5]],[[5.0,5.0],[6.0,5.0],[7.0,-4.0]]]})"},
        {Parts(CLSID_Polygon, CLSID_Ring, {{{0, 0}, {4, 0}, {4, 4}, {0, 0}}, {{1, 1}, {2, 1}, {2, 2}}}, 3857),
         toviGeometryPolygon,
         LR"({"rings":[[[0.0,0.0],[4.0,0.0],[4.0,4.0],[0.0,0.0]],[[1.0,1.0],[2.0,1.0],[2.0,2.0]]],)"
         LR"("spatialReference":{"wkid":3857}})"},
        {Parts(CLSID_Path, GUID_NULL, {{{1, 2}, {3, 4}}}, 4326), toviGeometryPath,
         LR"({"paths":[[[1.0,2.0],[3.0,4.0]]],"spatialReference":{"wkid":4326}})"},
        {Parts(CLSID_Polyline, CLSID_Path, {}, 0), toviGeometryPolyline, LR"({"paths":[]})"},
        {Parts(CLSID_Polygon, CLSID_Ring, {}, 0), toviGeometryPolygon, LR"({"rings":[]})"},
        {Parts(CLSID_Path, GUID_NULL, {}, 0), toviGeometryPath, LR"({"paths":[]})"},
    };
    auto converter = Create<IJSONConverterGeometry>(CLSID_JSONConverterGeometry);
    for (const auto& c : cases) {
        auto written = Create<IJSONObject>(CLSID_JSONObject);
        ASSERT_EQ(converter->WriteGeometry(c.geometry.Get(), -1, written.Get()), S_OK);
        EXPECT_EQ(Text(written.Get()), c.json);

        ComPtr<IGeometry> read;
        ASSERT_EQ(converter->ReadGeometry(written.Get(), c.type, 0, 0, read.Put()), S_OK);
        // Starts at a value that no case expects, so a type that was not set would be noticed.
        toviGeometryType type = toviGeometryNull;
        ASSERT_EQ(read->get_GeometryType(&type), S_OK);
        EXPECT_EQ(type, c.type);
        // A new object, so that nothing from the first writing can remain in the text compared.
        auto again = Create<IJSONObject>(CLSID_JSONObject);
        ASSERT_EQ(converter->WriteGeometry(read.Get(), -1, again.Get()), S_OK);
        EXPECT_EQ(Text(again.Get()), c.json);
    }
}

TEST(JsonConverterGeometry, ReadingRefusesOtherFormsAndTypes)
{
    // Asking for a ring gives E_NOTIMPL, although rings inside a polygon can be read. The other
    // rows give E_INVALIDARG, because the JSON does not fit the type asked for or its spatial
    // reference cannot be made.
    const struct {
        const char* sentence;
        const wchar_t* json;
        toviGeometryType type;
        HRESULT hr;
    } cases[] = {
        {"a point without y", LR"({"x":1})", toviGeometryPoint, E_INVALIDARG},
        {"a coordinate as text", LR"({"x":1,"y":"2"})", toviGeometryPoint, E_INVALIDARG},
        {"some coordinates null", LR"({"x":1,"y":null})", toviGeometryPoint, E_INVALIDARG},
        {"a polygon read as envelope", LR"({"rings":[[[0,0],[1,0],[1,1],[0,0]]]})", toviGeometryEnvelope,
         E_INVALIDARG},
        {"an envelope read as polygon", LR"({"xmin":0,"ymin":0,"xmax":1,"ymax":1})", toviGeometryPolygon,
         E_INVALIDARG},
        {"rings", LR"({"rings":[[[0,0],[1,0],[1,1],[0,0]]]})", toviGeometryRing, E_NOTIMPL},
        {"an unknown code", LR"({"x":1,"y":2,"spatialReference":{"wkid":999999}})", toviGeometryPoint,
         E_INVALIDARG},
        {"a spatial reference of another form", LR"({"x":1,"y":2,"spatialReference":{"code":4326}})",
         toviGeometryPoint, E_INVALIDARG},
    };
    auto converter = Create<IJSONConverterGeometry>(CLSID_JSONConverterGeometry);
    for (const auto& c : cases) {
        // Declared inside the loop, so it starts out null for each case and the check below sees
        // what this call left in it.
        ComPtr<IGeometry> read;
        EXPECT_EQ(converter->ReadGeometry(Parse(c.json).Get(), c.type, 0, 0, read.Put()), c.hr) << c.sentence;
        EXPECT_FALSE(read) << c.sentence;
    }
    // A null argument is told apart from bad content: it gives E_POINTER, not E_INVALIDARG.
    ComPtr<IGeometry> read;
    EXPECT_EQ(converter->ReadGeometry(nullptr, toviGeometryPoint, 0, 0, read.Put()), E_POINTER);
    EXPECT_EQ(converter->WriteGeometry(nullptr, -1, Parse(L"{}").Get()), E_POINTER);
}

// Each text is valid JSON, so it is the converter that has to refuse it. A ring needs at least
// three vertices and a path two, and a vertex is an array of exactly two numbers.
TEST(JsonConverterGeometry, PartsOfVerticesRefuseHostileForms)
{
    // Builds one array of the thousand numbers 0 to 999: "[0", then ",1" up to ",999", then "]".
    std::wstring manyNumbers = L"[0";
    for (int i = 1; i < 1000; ++i)
        manyNumbers += L"," + std::to_wstring(i);
    manyNumbers += L"]";
    // A path whose first vertex is a good [0,0] and whose second is the array of a thousand
    // numbers.
    const std::wstring hugeVertex = LR"({"paths":[[[0,0],)" + manyNumbers + L"]]}";
    // The last row has an empty list of paths, which is allowed by itself, so the refusal must
    // come from its code -5. The row before it has two good paths, which would do for a polyline
    // but not for a single path.
    const struct {
        const char* sentence;
        std::wstring json;
        toviGeometryType type;
    } cases[] = {
        {"a ring of one vertex", LR"({"rings":[[[0,0]]]})", toviGeometryPolygon},
        {"a ring of two vertices", LR"({"rings":[[[0,0],[1,1]]]})", toviGeometryPolygon},
        {"an empty ring", LR"({"rings":[[]]})", toviGeometryPolygon},
        {"a path of one vertex", LR"({"paths":[[[0,0]]]})", toviGeometryPolyline},
        {"a vertex coordinate as text", LR"({"paths":[[[0,0],[1,"1"]]]})", toviGeometryPolyline},
        {"a null vertex coordinate", LR"({"paths":[[[0,0],[1,null]]]})", toviGeometryPolyline},
        {"a boolean vertex coordinate", LR"({"paths":[[[0,0],[true,1]]]})", toviGeometryPolyline},
        {"a vertex of one number", LR"({"paths":[[[0,0],[1]]]})", toviGeometryPolyline},
        {"a vertex of three numbers", LR"({"paths":[[[0,0],[1,1,1]]]})", toviGeometryPolyline},
        {"a vertex of a thousand numbers", hugeVertex, toviGeometryPolyline},
        {"a vertex as an object", LR"({"paths":[[[0,0],{"x":1,"y":1}]]})", toviGeometryPolyline},
        {"a vertex as a bare number", LR"({"paths":[[[0,0],1]]})", toviGeometryPolyline},
        {"a part that is no array", LR"({"rings":[{"x":1}]})", toviGeometryPolygon},
        {"parts that are no array", LR"({"rings":{"x":1}})", toviGeometryPolygon},
        {"null parts", LR"({"rings":null})", toviGeometryPolygon},
        {"no parts member", LR"({})", toviGeometryPolygon},
        {"a polygon read as polyline", LR"({"rings":[[[0,0],[1,0],[1,1]]]})", toviGeometryPolyline},
        {"a path of two parts", LR"({"paths":[[[0,0],[1,1]],[[2,2],[3,3]]]})", toviGeometryPath},
        {"a bad spatial reference", LR"({"paths":[],"spatialReference":{"wkid":-5}})", toviGeometryPolyline},
    };
    auto converter = Create<IJSONConverterGeometry>(CLSID_JSONConverterGeometry);
    for (const auto& c : cases) {
        ComPtr<IGeometry> read;
        EXPECT_EQ(converter->ReadGeometry(Parse(c.json.c_str()).Get(), c.type, 0, 0, read.Put()), E_INVALIDARG)
            << c.sentence;
        EXPECT_FALSE(read) << c.sentence;
    }
}

// Writing keeps the same limits as reading, so that JSON the converter produces can be read by it
// again. In the second row the first path is good and the second too short: one bad part is enough
// to refuse the whole geometry.
TEST(JsonConverterGeometry, WritingRefusesWhatCouldNotBeReadBack)
{
    // JSON has no notation for infinity or NaN, so such a coordinate cannot be written as a
    // number.
    const double inf = INFINITY;
    const struct {
        const char* sentence;
        ComPtr<IGeometry> geometry;
    } cases[] = {
        {"a ring of two vertices", Parts(CLSID_Polygon, CLSID_Ring, {{{0, 0}, {1, 1}}}, 0)},
        {"a path of one vertex", Parts(CLSID_Polyline, CLSID_Path, {{{0, 0}, {1, 1}}, {{2, 2}}}, 0)},
        {"a lone path of one vertex", Parts(CLSID_Path, GUID_NULL, {{{0, 0}}}, 0)},
        {"an infinite coordinate", Parts(CLSID_Polyline, CLSID_Path, {{{0, 0}, {inf, 1}}}, 0)},
        {"a NaN coordinate", Parts(CLSID_Polygon, CLSID_Ring, {{{0, 0}, {1, 0}, {std::nan(""), 1}}}, 0)},
    };
    auto converter = Create<IJSONConverterGeometry>(CLSID_JSONConverterGeometry);
    for (const auto& c : cases) {
        auto json = Create<IJSONObject>(CLSID_JSONObject);
        EXPECT_EQ(converter->WriteGeometry(c.geometry.Get(), -1, json.Get()), E_INVALIDARG) << c.sentence;
    }
    // A lone ring is as little supported in writing as in reading, and gives the same E_NOTIMPL.
    EXPECT_EQ(converter->WriteGeometry(Create<IGeometry>(CLSID_Ring).Get(), -1, Parse(L"{}").Get()), E_NOTIMPL);
}

// The vertices lie on a circle of radius 1000 around (500000, 4000000), so their coordinates are
// long fractions rather than round numbers.
TEST(JsonConverterGeometry, ALargeRingRoundTripsVertexForVertex)
{
    Chain ring(20000);
    // Vertex 0 is at (501000, 4000000), and vertex 5000, a quarter turn on, at about (500000,
    // 4001000). The last index is 19999, so the first vertex is not repeated.
    for (size_t i = 0; i < ring.size(); ++i) {
        const double angle = 2 * M_PI * static_cast<double>(i) / static_cast<double>(ring.size());
        ring[i] = WKSPoint{500000 + 1000 * std::cos(angle), 4000000 + 1000 * std::sin(angle)};
    }
    auto polygon = Parts(CLSID_Polygon, CLSID_Ring, {ring}, 32633);
    auto converter = Create<IJSONConverterGeometry>(CLSID_JSONConverterGeometry);
    auto json = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(converter->WriteGeometry(polygon.Get(), -1, json.Get()), S_OK);
    ComPtr<IGeometry> read;
    // The object is turned into text and parsed again, so the coordinates pass through decimal
    // digits and not just through the object that was written.
    ASSERT_EQ(converter->ReadGeometry(Parse(Text(json.Get()).c_str()).Get(), toviGeometryPolygon, 0, 0, read.Put()),
              S_OK);
    VARIANT_BOOL equal = VARIANT_FALSE;
    // Equality covers the spatial reference as well as the vertices, so code 32633 has to come
    // back too.
    ASSERT_EQ(polygon.As<IClone>()->IsEqual(read.As<IClone>().Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
}

TEST(JsonConverterGeometry, SpatialReferencesByCodeDefinitionOrNone)
{
    auto converter = Create<IJSONConverterGeometry>(CLSID_JSONConverterGeometry);

    // The unknown coordinate system has no members, and no members read back as it.
    auto unknown = Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);
    auto json = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(converter->WriteSpatialReference(unknown.Get(), json.Get()), S_OK);
    EXPECT_EQ(Text(json.Get()), L"{}");
    ComPtr<ISpatialReference> read;
    ASSERT_EQ(converter->ReadSpatialReference(json.Get(), read.Put()), S_OK);
    // The read system is recognised by the interface it offers, as it has no code or definition in
    // the JSON to compare.
    EXPECT_TRUE(read.As<IUnknownCoordinateSystem>());

    // A system without code travels as its definition.
    const wchar_t custom[] = LR"(GEOGCS["Custom",DATUM["Custom_datum",SPHEROID["Sphere",6371000,0]],)"
                             LR"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])";
    ComPtr<ISpatialReference> definedOnly;
    ASSERT_EQ(Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment)
                  ->CreateSpatialReferenceFromWKT(custom, definedOnly.Put()),
              S_OK);
    // Starts at -1 so that the 0 checked below must come from the call. Code 0 is the precondition
    // of this part: a system with a code would not show that the definition is used.
    LONG code = -1;
    ASSERT_EQ(definedOnly->get_FactoryCode(&code), S_OK);
    ASSERT_EQ(code, 0);
    // A new object, so that the members looked up below come from this writing alone.
    json = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(converter->WriteSpatialReference(definedOnly.Get(), json.Get()), S_OK);
    BString written;
    VARIANT_BOOL found = VARIANT_FALSE;
    ASSERT_EQ(json->GetString(L"wkt", &written, &found), S_OK);
    EXPECT_EQ(found, VARIANT_TRUE);
    ASSERT_EQ(converter->ReadSpatialReference(json.Get(), read.Put()), S_OK);
    BString readWkt;
    ASSERT_EQ(read->ExportToWKT(&readWkt), S_OK);
    // Compares the characters of the two strings, not their pointers: the system read must export
    // the same definition that was written.
    EXPECT_STREQ(readWkt, written);
}

}  // namespace

// One converter reads many geometries and keeps the systems it made; each read must still answer
// for its own code or definition.
TEST(JsonConverterGeometry, ReadingSpatialReferencesAgainGivesEachItsOwnSystem)
{
    auto converter = Create<IJSONConverterGeometry>(CLSID_JSONConverterGeometry);
    struct Case {
        const wchar_t* json;
        HRESULT answer;
        LONG code;
    };
    // Code 32633 is asked for again after 4326, so a converter that merely returned its latest
    // system would fail. The same goes for 4326 after the refused rows.
    const Case cases[] = {
        {LR"({"wkid": 32633})", S_OK, 32633},
        {LR"({"wkid": 4326})", S_OK, 4326},
        {LR"({"wkid": 32633})", S_OK, 32633},
        {LR"({"wkt": "wkid 32633"})", E_INVALIDARG, 0},  // not the key of the code read before
        {LR"({"wkid": -7})", E_INVALIDARG, 0},
        {LR"({"wkid": -7})", E_INVALIDARG, 0},  // a failure is not kept
        {LR"({"wkid": 4326})", S_OK, 4326},
    };
    for (const Case& c : cases) {
        // Adds the JSON of the current row to the message of a check that fails inside the loop.
        SCOPED_TRACE(testing::Message() << std::wstring(c.json).c_str());
        ComPtr<ISpatialReference> read;
        const HRESULT hr = converter->ReadSpatialReference(Parse(c.json).Get(), read.Put());
        // Success is compared with success and failure with failure; which error code comes back
        // is not checked.
        EXPECT_EQ(FAILED(hr), FAILED(c.answer));
        // Stays 0 when nothing was read, which is what the refused rows expect. A system wrongly
        // returned from an earlier read would show its own code here.
        LONG code = 0;
        if (read) {
            ASSERT_EQ(read->get_FactoryCode(&code), S_OK);
        }
        EXPECT_EQ(code, c.code);
    }
}
