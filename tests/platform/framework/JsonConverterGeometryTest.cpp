/*
 * Checks the conversion of points, envelopes and spatial references to JSON and back. The helpers
 * create COM objects by class id and build geometries or parsed JSON for the tables. The
 * round-trip test writes a geometry, reads it back and writes it again, comparing the text both
 * times. The other tests cover input that must be refused and the three ways a spatial reference
 * is expressed: by code, by definition or with no members.
 */
#include "interfaces/geometry.h"
#include "interfaces/json.h"
#include "platform/framework/BString.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// A failed creation is recorded but does not stop the test, so the caller gets an empty pointer.
// IidOf ties the requested interface to T, which keeps the two from disagreeing.
template <class T>
ComPtr<T> Create(REFCLSID clsid)
{
    ComPtr<T> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<T>::value, object.PutVoid()), S_OK);
    return object;
}

ComPtr<IJSONObject> Parse(const wchar_t* text)
{
    auto json = Create<IJSONObject>(CLSID_JSONObject);
    EXPECT_EQ(json->Parse(text), S_OK) << std::wstring(text).size();
    return json;
}

// The string is freed with the BString, so a copy is returned. A null result becomes empty text.
std::wstring Text(IJSONObject* json)
{
    BString text;
    EXPECT_EQ(json->ToJSONString(nullptr, &text), S_OK);
    return text ? std::wstring(text) : std::wstring();
}

ComPtr<ISpatialReference> Reference(LONG code)
{
    ComPtr<ISpatialReference> reference;
    EXPECT_EQ(Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment)
                  ->CreateSpatialReference(code, reference.Put()),
              S_OK);
    return reference;
}

// A NaN x leaves the new point without coordinates, that is, empty. Code 0 leaves it without a
// spatial reference.
ComPtr<IGeometry> Point(double x, double y, LONG code)
{
    auto point = Create<IPoint>(CLSID_Point);
    if (!std::isnan(x))
        point->PutCoords(x, y);
    if (code)
        point->putref_SpatialReference(Reference(code).Get());
    return point.As<IGeometry>();
}

ComPtr<IGeometry> Envelope(double xMin, double yMin, double xMax, double yMax, LONG code)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    // xMin alone decides whether the envelope stays empty, so callers pass NaN for all four values
    // or for none.
    if (!std::isnan(xMin))
        envelope->PutCoords(xMin, yMin, xMax, yMax);
    if (code)
        envelope->putref_SpatialReference(Reference(code).Get());
    return envelope.As<IGeometry>();
}

TEST(JsonConverterGeometry, GeometriesRoundTripThroughTheirJsonForm)
{
    const double none = std::nan("");
    // The forms are compared as text, so member order and number format matter: whole numbers
    // carry ".0", as in 10.0, while the code is a plain integer. Empty geometries keep their
    // members with null values, and the reference is left out when there is none.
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
    };
    auto converter = Create<IJSONConverterGeometry>(CLSID_JSONConverterGeometry);
    for (const auto& c : cases) {
        auto written = Create<IJSONObject>(CLSID_JSONObject);
        ASSERT_EQ(converter->WriteGeometry(c.geometry.Get(), -1, written.Get()), S_OK);
        EXPECT_EQ(Text(written.Get()), c.json);

        // A geometry is not compared directly. Equal text from the second write shows that
        // coordinates, emptiness and reference survived the reading.
        ComPtr<IGeometry> read;
        ASSERT_EQ(converter->ReadGeometry(written.Get(), c.type, 0, 0, read.Put()), S_OK);
        // Starts as the null type so that a getter which wrote nothing would not pass.
        toviGeometryType type = toviGeometryNull;
        ASSERT_EQ(read->get_GeometryType(&type), S_OK);
        EXPECT_EQ(type, c.type);
        auto again = Create<IJSONObject>(CLSID_JSONObject);
        ASSERT_EQ(converter->WriteGeometry(read.Get(), -1, again.Get()), S_OK);
        EXPECT_EQ(Text(again.Get()), c.json);
    }
}

TEST(JsonConverterGeometry, ReadingRefusesOtherFormsAndTypes)
{
    // Null coordinates mean an empty point only when both are null; one null beside a number is an
    // error. The same rings are answered in two ways: asked for as an envelope they have the wrong
    // form, E_INVALIDARG, and asked for as a polygon they meet a type that is not supported,
    // E_NOTIMPL.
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
        {"polygons", LR"({"rings":[[[0,0],[1,0],[1,1],[0,0]]]})", toviGeometryPolygon, E_NOTIMPL},
        {"an unknown code", LR"({"x":1,"y":2,"spatialReference":{"wkid":999999}})", toviGeometryPoint,
         E_INVALIDARG},
        {"a spatial reference of another form", LR"({"x":1,"y":2,"spatialReference":{"code":4326}})",
         toviGeometryPoint, E_INVALIDARG},
    };
    auto converter = Create<IJSONConverterGeometry>(CLSID_JSONConverterGeometry);
    for (const auto& c : cases) {
        ComPtr<IGeometry> read;
        // The parsed object is a temporary that lives until the end of this statement, long enough
        // for the call.
        EXPECT_EQ(converter->ReadGeometry(Parse(c.json).Get(), c.type, 0, 0, read.Put()), c.hr) << c.sentence;
        // A refusal must not hand out a half-built geometry.
        EXPECT_FALSE(read) << c.sentence;
    }
    ComPtr<IGeometry> read;
    EXPECT_EQ(converter->ReadGeometry(nullptr, toviGeometryPoint, 0, 0, read.Put()), E_POINTER);
    EXPECT_EQ(converter->WriteGeometry(nullptr, -1, Parse(L"{}").Get()), E_POINTER);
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
    // The query succeeds only on the unknown coordinate system, so this checks the class that was
    // created, not merely that something came back.
    EXPECT_TRUE(read.As<IUnknownCoordinateSystem>());

    // A system without code travels as its definition.
    const wchar_t custom[] = LR"(GEOGCS["Custom",DATUM["Custom_datum",SPHEROID["Sphere",6371000,0]],)"
                             LR"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])";
    ComPtr<ISpatialReference> definedOnly;
    ASSERT_EQ(Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment)
                  ->CreateSpatialReferenceFromWKT(custom, definedOnly.Put()),
              S_OK);
    // Starts at -1 so that the 0 checked below must have come from the call.
    LONG code = -1;
    ASSERT_EQ(definedOnly->get_FactoryCode(&code), S_OK);
    // The rest of the test depends on this: a system with a code could be written as that code,
    // and the definition would go untested.
    ASSERT_EQ(code, 0);
    // A fresh object, so that the members found below come from this write alone.
    json = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(converter->WriteSpatialReference(definedOnly.Get(), json.Get()), S_OK);
    BString written;
    VARIANT_BOOL found = VARIANT_FALSE;
    ASSERT_EQ(json->GetString(L"wkt", &written, &found), S_OK);
    EXPECT_EQ(found, VARIANT_TRUE);
    ASSERT_EQ(converter->ReadSpatialReference(json.Get(), read.Put()), S_OK);
    BString readWkt;
    ASSERT_EQ(read->ExportToWKT(&readWkt), S_OK);
    // Compared with the written text and not with custom, because an export may spell the same
    // definition differently from the input.
    EXPECT_STREQ(readWkt, written);
}

}  // namespace
