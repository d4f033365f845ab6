// Geometry values: pairs, points and envelopes.
#include "interfaces/geometry.h"
#include "interfaces/system.h"
#include "platform/geometry/SpatialReference.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the value behaviour of pairs, points and envelopes: empty state, box arithmetic,
// projection, cloning and persistence. GeometryReference and EnvelopeOf build the inputs, an
// operation changes the object in place, and BoundsOf, IsEmpty and ExpectBounds read the result
// back, mostly from tables whose sentence names the failing row. Emptiness is carried by NaN
// coordinates, so it is checked apart from ordinary numbers. Spatial references are shared
// objects, and several tests compare them by pointer to show that an operation hands on the same
// one.
ComPtr<ISpatialReference> GeometryReference(LONG code)
{
    auto factory = Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
    ComPtr<ISpatialReference> reference;
    EXPECT_EQ(factory->CreateSpatialReference(code, reference.Put()), S_OK);
    return reference;
}

// The default null reference gives an envelope of bare numbers. NaN bounds are passed through
// unchanged, which is how the tables build an empty envelope.
ComPtr<IEnvelope> EnvelopeOf(const WKSEnvelope& b, ISpatialReference* reference = nullptr)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(b.XMin, b.YMin, b.XMax, b.YMax);
    envelope->putref_SpatialReference(reference);
    return envelope;
}

WKSEnvelope BoundsOf(IEnvelope* envelope)
{
    WKSEnvelope b{};
    EXPECT_EQ(envelope->QueryCoords(&b.XMin, &b.YMin, &b.XMax, &b.YMax), S_OK);
    return b;
}

bool IsEmpty(IGeometry* geometry)
{
    VARIANT_BOOL empty = VARIANT_FALSE;
    EXPECT_EQ(geometry->get_IsEmpty(&empty), S_OK);
    // VARIANT_TRUE is -1 and not 1, so the flag is compared with VARIANT_FALSE instead of with a
    // C++ true.
    return empty != VARIANT_FALSE;
}

// A tolerance of 0 asks for equal values. A NaN is near nothing, not even another NaN, so an
// expected empty envelope has to be checked with IsEmpty instead.
void ExpectBounds(const WKSEnvelope& actual, const WKSEnvelope& expected, double tolerance, const char* sentence)
{
    EXPECT_NEAR(actual.XMin, expected.XMin, tolerance) << sentence;
    EXPECT_NEAR(actual.YMin, expected.YMin, tolerance) << sentence;
    EXPECT_NEAR(actual.XMax, expected.XMax, tolerance) << sentence;
    EXPECT_NEAR(actual.YMax, expected.YMax, tolerance) << sentence;
}

constexpr double kNaN = NAN;

TEST(Pnt, StartsAtTheOriginAndPersistsItsPair)
{
    auto pnt = Create<IPnt>(CLSID_Pnt);
    // The variables start at -1, so the zeros checked below must have been written by QueryCoords.
    double x = -1, y = -1;
    ASSERT_EQ(pnt->QueryCoords(&x, &y), S_OK);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    pnt->SetCoords(3.5, -2);
    auto copy = RoundTripAs<IPnt>(pnt.Get());
    copy->get_X(&x);
    copy->get_Y(&y);
    EXPECT_EQ(x, 3.5);
    EXPECT_EQ(y, -2);
    ExpectTruncatedDataFails(pnt.Get());
    XmlRoundTrip(pnt.Get());
}

TEST(Envelope, StartsEmptyWithNaNCoordinatesAndNoExtentArithmetic)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    EXPECT_TRUE(IsEmpty(envelope.Get()));
    double value = 0;
    envelope->get_XMin(&value);
    EXPECT_TRUE(std::isnan(value));
    // The width of an empty envelope is NaN because its coordinates are, but its area is defined
    // as 0, so callers can add up areas without testing for emptiness.
    envelope->get_Width(&value);
    EXPECT_TRUE(std::isnan(value));
    envelope.As<IArea>()->get_Area(&value);
    EXPECT_EQ(value, 0.0);
    // Expanding an empty envelope succeeds and does nothing; adding 1 to each side must not turn
    // it into a box.
    EXPECT_EQ(envelope->Expand(1, 1, VARIANT_FALSE), S_OK);
    EXPECT_TRUE(IsEmpty(envelope.Get()));
    toviGeometryType type = toviGeometryNull;
    envelope->get_GeometryType(&type);
    EXPECT_EQ(type, toviGeometryEnvelope);

    envelope->put_XMin(1);
    EXPECT_TRUE(IsEmpty(envelope.Get()));  // until every coordinate is set
    envelope->put_YMin(2);
    envelope->put_XMax(4);
    envelope->put_YMax(8);
    EXPECT_FALSE(IsEmpty(envelope.Get()));
    // All four sides are now numbers, so the height is 8 - 2 = 6. SetEmpty then has to bring back
    // the state the envelope started in.
    envelope->get_Height(&value);
    EXPECT_EQ(value, 6.0);
    EXPECT_EQ(envelope->SetEmpty(), S_OK);
    EXPECT_TRUE(IsEmpty(envelope.Get()));
}

TEST(Envelope, HandsOutCornersCentroidAndBoundsWithItsSpatialReference)
{
    auto wgs84 = GeometryReference(4326);
    auto envelope = EnvelopeOf({1, 2, 5, 10}, wgs84.Get());
    struct Row {
        const char* sentence;
        // A pointer to a member function lets one loop run the same checks on both corner getters;
        // the table row supplies the method along with the coordinates it should return.
        HRESULT (IEnvelope::*corner)(IPoint**);
        double x, y;
    };
    for (const Row& row : {Row{"upper left", &IEnvelope::get_UpperLeft, 1, 10},
                           Row{"lower left", &IEnvelope::get_LowerLeft, 1, 2}}) {
        ComPtr<IPoint> point;
        ASSERT_EQ((envelope.Get()->*row.corner)(point.Put()), S_OK) << row.sentence;
        double x = 0, y = 0;
        point->QueryCoords(&x, &y);
        EXPECT_EQ(x, row.x) << row.sentence;
        EXPECT_EQ(y, row.y) << row.sentence;
        ComPtr<ISpatialReference> reference;
        point->get_SpatialReference(reference.Put());
        // ComPtr equality compares pointers, so the corner must carry the very reference object of
        // the envelope and not an equal copy.
        EXPECT_EQ(reference, wgs84) << row.sentence;
    }
    ComPtr<IPoint> centroid;
    ASSERT_EQ(envelope.As<IArea>()->get_Centroid(centroid.Put()), S_OK);
    double x = 0, y = 0;
    centroid->QueryCoords(&x, &y);
    // The centroid is the middle of each axis: (1 + 5) / 2 = 3 and (2 + 10) / 2 = 6.
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 6);
    WKSEnvelope bounds{};
    ASSERT_EQ(envelope.As<IGeometry3>()->QueryWKSCoords(&bounds), S_OK);
    ExpectBounds(bounds, {1, 2, 5, 10}, 0, "WKS coordinates");
    EXPECT_EQ(envelope->get_UpperLeft(nullptr), E_POINTER);
}

TEST(Envelope, ExpandsBySidesOrByRatioAboutTheCentre)
{
    struct Row {
        const char* sentence;
        double dx, dy;
        VARIANT_BOOL ratio;
        WKSEnvelope expected;
    };
    // Without the ratio flag each side moves by the full amount, so dx = 1 widens 0..10 to -1..11.
    // With it, the width 10 * 2 = 20 lies about the centre 5 as -5..15, and the height 4 * 0.5 = 2
    // about 2 as 1..3.
    const Row rows[] = {
        {"each side moves out by dx and dy", 1, 2, VARIANT_FALSE, {-1, -2, 11, 6}},
        {"negative amounts move the sides in", -1, -1, VARIANT_FALSE, {1, 1, 9, 3}},
        {"a ratio scales width and height", 2, 0.5, VARIANT_TRUE, {-5, 1, 15, 3}},
    };
    for (const Row& row : rows) {
        auto envelope = EnvelopeOf({0, 0, 10, 4});
        ASSERT_EQ(envelope->Expand(row.dx, row.dy, row.ratio), S_OK) << row.sentence;
        ExpectBounds(BoundsOf(envelope.Get()), row.expected, 0, row.sentence);
    }
}

TEST(Envelope, UnionAndIntersectionTable)
{
    const WKSEnvelope empty{kNaN, kNaN, kNaN, kNaN};
    struct Row {
        const char* sentence;
        WKSEnvelope a, b, united, shared;
    };
    // Touching boxes share an edge, so their intersection has zero width but is not empty. An
    // empty operand adds nothing to a union and makes an intersection empty, whichever side it is
    // on.
    const Row rows[] = {
        {"overlapping", {0, 0, 4, 4}, {2, 1, 6, 3}, {0, 0, 6, 4}, {2, 1, 4, 3}},
        {"one inside the other", {0, 0, 10, 10}, {2, 2, 3, 3}, {0, 0, 10, 10}, {2, 2, 3, 3}},
        {"disjoint", {0, 0, 1, 1}, {5, 5, 6, 6}, {0, 0, 6, 6}, empty},
        {"touching along an edge", {0, 0, 1, 1}, {1, 0, 2, 1}, {0, 0, 2, 1}, {1, 0, 1, 1}},
        {"with an empty other", {0, 0, 1, 1}, empty, {0, 0, 1, 1}, empty},
        {"an empty one with another", empty, {0, 0, 1, 1}, {0, 0, 1, 1}, empty},
    };
    for (const Row& row : rows) {
        // Union and Intersect overwrite the envelope they are called on, so each gets its own copy
        // of the first operand.
        auto united = EnvelopeOf(row.a);
        auto shared = EnvelopeOf(row.a);
        auto other = EnvelopeOf(row.b);
        ASSERT_EQ(united->Union(other.Get()), S_OK) << row.sentence;
        ASSERT_EQ(shared->Intersect(other.Get()), S_OK) << row.sentence;
        ExpectBounds(BoundsOf(united.Get()), row.united, 0, row.sentence);
        // One NaN side marks the expected result as empty, and that cannot go through the numeric
        // comparison.
        if (std::isnan(row.shared.XMin))
            EXPECT_TRUE(IsEmpty(shared.Get())) << row.sentence;
        else
            ExpectBounds(BoundsOf(shared.Get()), row.shared, 0, row.sentence);
    }
    EXPECT_EQ(EnvelopeOf({0, 0, 1, 1})->Union(nullptr), E_INVALIDARG);
}

TEST(Envelope, UnitesWithEnvelopesOfOtherSpatialReferencesInItsOwn)
{
    auto mercator = GeometryReference(3857);
    auto wgs84 = GeometryReference(4326);
    auto envelope = EnvelopeOf({0, 0, 1, 1}, mercator.Get());
    ASSERT_EQ(envelope->Union(EnvelopeOf({0, 0, 1, 1}, wgs84.Get()).Get()), S_OK);
    // The other envelope is projected into Mercator metres before the union. One degree of
    // longitude is 6378137 * pi / 180 = 111319.49 m there, and the envelope's own 1 m square
    // vanishes inside the result.
    ExpectBounds(BoundsOf(envelope.Get()), {0, 0, 111319.49, 111325.14}, 0.01, "one degree in metres");

    // An empty envelope without a spatial reference has no system of its own to convert into, so
    // it takes over the reference of the other one.
    auto unreferenced = Create<IEnvelope>(CLSID_Envelope);
    ASSERT_EQ(unreferenced->Union(EnvelopeOf({0, 0, 1, 1}, wgs84.Get()).Get()), S_OK);
    ComPtr<ISpatialReference> taken;
    unreferenced->get_SpatialReference(taken.Put());
    EXPECT_EQ(taken, wgs84);
}

TEST(Envelope, ContainsGeometriesWithinOrOnItsBoundary)
{
    auto envelope = EnvelopeOf({0, 0, 10, 10});
    auto point = Create<IPoint>(CLSID_Point);
    struct Row {
        const char* sentence;
        // The row holds a counted reference, which keeps the temporaries in the table alive until
        // the loop has used them.
        ComPtr<IGeometry> other;
        bool contains;
    };
    point->PutCoords(10, 5);
    // The boundary counts as inside, so an equal envelope and the point (10, 5) on the right edge
    // are contained. An empty envelope is not, although it has no point outside.
    const Row rows[] = {
        {"an envelope inside", EnvelopeOf({1, 1, 2, 2}).As<IGeometry>(), true},
        {"itself", EnvelopeOf({0, 0, 10, 10}).As<IGeometry>(), true},
        {"an envelope crossing the edge", EnvelopeOf({5, 5, 11, 6}).As<IGeometry>(), false},
        {"a point on the boundary", point.As<IGeometry>(), true},
        {"an empty envelope", Create<IGeometry>(CLSID_Envelope), false},
    };
    for (const Row& row : rows) {
        VARIANT_BOOL contains = VARIANT_FALSE;
        ASSERT_EQ(envelope.As<IRelationalOperator>()->Contains(row.other.Get(), &contains), S_OK) << row.sentence;
        EXPECT_EQ(contains != VARIANT_FALSE, row.contains) << row.sentence;
    }
}

TEST(Envelope, ClonesAsAnIndependentEqualCopyKeepingItsSpatialReference)
{
    auto wgs84 = GeometryReference(4326);
    auto envelope = EnvelopeOf({1, 2, 3, 4}, wgs84.Get());
    auto clone = envelope.As<IClone>();
    ComPtr<IClone> copy;
    ASSERT_EQ(clone->Clone(copy.Put()), S_OK);
    VARIANT_BOOL flag = VARIANT_FALSE;
    // IsEqual compares values while IsIdentical asks for the same object, so a fresh clone is
    // equal but not identical to its source.
    EXPECT_EQ(clone->IsEqual(copy.Get(), &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    clone->IsIdentical(copy.Get(), &flag);
    EXPECT_EQ(flag, VARIANT_FALSE);
    clone->IsIdentical(clone.Get(), &flag);
    EXPECT_EQ(flag, VARIANT_TRUE);

    // Changing the copy must leave the source alone; shared coordinates would show up in the
    // bounds read next.
    copy.As<IEnvelope>()->put_XMax(30);
    ExpectBounds(BoundsOf(envelope.Get()), {1, 2, 3, 4}, 0, "the original is unchanged");
    clone->IsEqual(copy.Get(), &flag);
    EXPECT_EQ(flag, VARIANT_FALSE);

    // The coordinates match and only the spatial reference differs, so equality has to take both
    // into account.
    auto other = EnvelopeOf({1, 2, 3, 4}, GeometryReference(3857).Get());
    clone->IsEqual(other.As<IClone>().Get(), &flag);
    EXPECT_EQ(flag, VARIANT_FALSE);  // another spatial reference
    EXPECT_EQ(clone->Assign(Create<IClone>(CLSID_Point).Get()), E_INVALIDARG);
    EXPECT_EQ(clone->IsEqual(nullptr, &flag), E_INVALIDARG);

    auto empty = Create<IClone>(CLSID_Envelope);
    ASSERT_EQ(empty->Clone(copy.Put()), S_OK);
    // NaN does not equal NaN, so comparing the coordinates one by one would call two empty
    // envelopes different; emptiness has to be handled separately.
    empty->IsEqual(copy.Get(), &flag);
    EXPECT_EQ(flag, VARIANT_TRUE);  // two empty envelopes
}

TEST(Geometry, ProjectsIntoAnotherSpatialReferenceOrOnlyTakesItWhenNothingCanMove)
{
    auto wgs84 = GeometryReference(4326);
    auto mercator = GeometryReference(3857);
    auto unknown = Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);

    auto envelope = EnvelopeOf({0, 0, 1, 1}, wgs84.Get());
    // Project changes the coordinates and then the reference in place. Both are checked, since new
    // numbers with the old reference would describe another place.
    ASSERT_EQ(envelope->Project(mercator.Get()), S_OK);
    ExpectBounds(BoundsOf(envelope.Get()), {0, 0, 111319.49, 111325.14}, 0.01, "degrees to metres");
    ComPtr<ISpatialReference> reference;
    envelope->get_SpatialReference(reference.Put());
    EXPECT_EQ(reference, mercator);

    auto point = Create<IPoint>(CLSID_Point);
    point->PutCoords(10, 0);
    point->putref_SpatialReference(wgs84.Get());
    ASSERT_EQ(point->Project(mercator.Get()), S_OK);
    double x = 0, y = 0;
    point->QueryCoords(&x, &y);
    // Ten degrees along the equator are 10 * 111319.49 m. The small tolerance for y allows for
    // rounding in the Mercator formula at latitude 0.
    EXPECT_NEAR(x, 1113194.91, 0.01);
    EXPECT_NEAR(y, 0, 1e-6);

    struct Row {
        const char* sentence;
        ISpatialReference* from;
        ISpatialReference* to;
    };
    // Without two known and different systems there is no conversion to compute, so the numbers
    // stay at 1, 2, 3, 4 and the envelope merely adopts the target reference.
    for (const Row& row : {Row{"into the unknown system", wgs84.Get(), unknown.Get()},
                           Row{"from no spatial reference", nullptr, mercator.Get()},
                           Row{"into the same system", mercator.Get(), mercator.Get()}}) {
        auto moved = EnvelopeOf({1, 2, 3, 4}, row.from);
        ASSERT_EQ(moved->Project(row.to), S_OK) << row.sentence;
        ExpectBounds(BoundsOf(moved.Get()), {1, 2, 3, 4}, 0, row.sentence);
        moved->get_SpatialReference(reference.Put());
        EXPECT_EQ(reference.Get(), row.to) << row.sentence;
    }
    // A missing target is an error, unlike the unknown coordinate system above, which is a valid
    // target.
    EXPECT_EQ(envelope->Project(nullptr), E_INVALIDARG);
}

TEST(Point, StartsEmptyClonesAndPersistsWithItsSpatialReference)
{
    auto point = Create<IPoint>(CLSID_Point);
    EXPECT_TRUE(IsEmpty(point.Get()));
    point->PutCoords(1, 2);
    point->put_Z(3);
    point->putref_SpatialReference(GeometryReference(4326).Get());
    auto copy = RoundTripAs<IPoint>(point.Get());
    VARIANT_BOOL equal = VARIANT_FALSE;
    // The copy is compared by value, as it is a separate object rebuilt from the stored record.
    ASSERT_EQ(point.As<IClone>()->IsEqual(copy.As<IClone>().Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
    ComPtr<IEnvelope> bounds;
    ASSERT_EQ(point->get_Envelope(bounds.Put()), S_OK);
    // A point's envelope has zero width and height but is not empty: both corners are (1, 2).
    ExpectBounds(BoundsOf(bounds.Get()), {1, 2, 1, 2}, 0, "a point's envelope");
    ExpectTruncatedDataFails(point.Get());
    XmlRoundTrip(point.Get());
    // An empty point without a spatial reference has to survive the XML form too, where its
    // missing coordinates must come back as missing.
    XmlRoundTrip(Create<IUnknown>(CLSID_Point).Get());
}

TEST(Envelope, PersistsCoordinatesAndSpatialReference)
{
    auto envelope = EnvelopeOf({-1.5, 2, 3, 4e6}, GeometryReference(3857).Get());
    auto copy = RoundTripAs<IClone>(envelope.Get());
    VARIANT_BOOL equal = VARIANT_FALSE;
    envelope.As<IClone>()->IsEqual(copy.Get(), &equal);
    EXPECT_EQ(equal, VARIANT_TRUE);
    // The empty envelope goes through both stored forms as well, since its NaN coordinates and
    // absent reference take a different route from ordinary values.
    RoundTrip(Create<IUnknown>(CLSID_Envelope).Get());
    ExpectTruncatedDataFails(envelope.Get());
    XmlRoundTrip(envelope.Get());
    XmlRoundTrip(Create<IUnknown>(CLSID_Envelope).Get());
}

TEST(WKSEnvelope, DisjointUnlessTheyShareAPoint)
{
    struct Row {
        const char* sentence;
        WKSEnvelope a, b;
        bool disjoint;
    };
    // A gap along one axis is enough: in the third row x ends at 1 and begins again at 1.5 while
    // the y ranges coincide. A shared corner is a common point, so those boxes are not disjoint.
    const Row rows[] = {
        {"overlapping", {0, 0, 2, 2}, {1, 1, 3, 3}, false},
        {"sharing a corner", {0, 0, 1, 1}, {1, 1, 2, 2}, false},
        {"apart in x", {0, 0, 1, 1}, {1.5, 0, 2, 1}, true},
        {"apart in y", {0, 0, 1, 1}, {0, -2, 1, -1}, true},
        {"one empty", {kNaN, kNaN, kNaN, kNaN}, {0, 0, 1, 1}, true},
    };
    for (const Row& row : rows) {
        // The test runs both ways round because the relation is symmetric. The empty row depends
        // on this most: comparisons with NaN are false, so a plain check for a gap would miss it
        // on either side.
        EXPECT_EQ(row.a.Disjoint(row.b), row.disjoint) << row.sentence;
        EXPECT_EQ(row.b.Disjoint(row.a), row.disjoint) << row.sentence;
    }
}

}  // namespace
