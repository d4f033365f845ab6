// Geodata transformations: the identity, the two-dimensional affine transformation, the
// polynomial transformation, chains, approximations and the sensor model, and their JSON forms.
#include "interfaces/geometry.h"
#include "interfaces/json.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

// Drives the transformations through their COM-style interfaces and checks result codes, mapped
// coordinates and stored forms. An object comes from Create by class id, is defined through its
// own interface and is then queried for IGeodataXform, whose Transform overwrites the caller's
// points in place, forward or in reverse. PixelsToMap, Warp and Fitted supply mappings whose
// results are known by arithmetic, and the chain, approximation and sensor tests wrap some of them
// in further transformations. The persistence helpers and JsonRoundTrip rebuild an object from its
// record or its text and compare it with the source.
ComPtr<IEnvelope> EnvelopeOfBounds(double xMin, double yMin, double xMax, double yMax)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(xMin, yMin, xMax, yMax);
    return envelope;
}

// Pixel space (0..100, 0..50) onto map space (1000..1200, 2000..2100): two map units per pixel.
ComPtr<IGeodataXform> PixelsToMap()
{
    auto affine = Create<IAffineTransformation2D>(CLSID_AffineTransformation2D);
    EXPECT_EQ(affine->DefineFromEnvelopes(EnvelopeOfBounds(0, 0, 100, 50).Get(),
                                          EnvelopeOfBounds(1000, 2000, 1200, 2100).Get()),
              S_OK);
    return affine.As<IGeodataXform>();
}

TEST(GeodataXform, TheIdentityMovesNothingAndCarriesItsSpatialReference)
{
    auto identity = Create<IGeodataXform>(CLSID_IdentityXform);
    EXPECT_TRUE(identity.As<IIdentityXform>());
    // Two points go through one call, and the check is on the second, so a Transform that handled
    // just the first element would still have to leave the rest of the array intact.
    WKSPoint points[] = {{1, 2}, {-3, 4}};
    ASSERT_EQ(identity->Transform(toviTransformForward, 2, points), S_OK);
    EXPECT_EQ(points[1].X, -3);
    ComPtr<ISpatialReference> reference;
    ASSERT_EQ(identity->get_SpatialReference(reference.Put()), S_OK);
    // A new identity succeeds in handing out its spatial reference even though it has none: the
    // result is S_OK with a null pointer, not an error.
    EXPECT_FALSE(reference);

    auto unknown = Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);
    identity->putref_SpatialReference(unknown.Get());
    // The reference is set before the round trip, so the copy can answer with an unknown
    // coordinate system only if the record carried it. The variable was null until here.
    auto copy = RoundTripAs<IGeodataXform>(identity.Get());
    copy->get_SpatialReference(reference.Put());
    EXPECT_TRUE(reference.As<IUnknownCoordinateSystem>());
    ExpectTruncatedDataFails(identity.Get());
    XmlRoundTrip(identity.Get());
}

TEST(GeodataXform, AnAffineTransformationMapsOneEnvelopeOntoAnotherAndBack)
{
    auto transform = PixelsToMap();
    EXPECT_FALSE(transform.As<IIdentityXform>());
    struct Row {
        const char* sentence;
        toviTransformDirection direction;
        WKSPoint in, out;
    };
    // The expected values follow from scale 2 and offset (1000, 2000): pixel (100, 50) gives 1000
    // + 2 * 100 = 1200 and 2000 + 2 * 50 = 2100. In reverse, (1100 - 1000) / 2 = 50 and (2050 -
    // 2000) / 2 = 25.
    const Row rows[] = {
        {"the first corner forward", toviTransformForward, {0, 0}, {1000, 2000}},
        {"the far corner forward", toviTransformForward, {100, 50}, {1200, 2100}},
        {"a map point back", toviTransformReverse, {1100, 2050}, {50, 25}},
    };
    for (const Row& row : rows) {
        // Transform writes its result over its input, so each row works on a copy and the table
        // stays usable for the comparison.
        WKSPoint point = row.in;
        ASSERT_EQ(transform->Transform(row.direction, 1, &point), S_OK) << row.sentence;
        EXPECT_DOUBLE_EQ(point.X, row.out.X) << row.sentence;
        EXPECT_DOUBLE_EQ(point.Y, row.out.Y) << row.sentence;
    }

    auto envelope = EnvelopeOfBounds(10, 10, 20, 20);
    // The envelope is changed in place: 10..20 becomes 1020..1040 in x and 2020..2040 in y.
    // Checking one minimum and one maximum covers both axes and both ends of the box.
    ASSERT_EQ(transform->TransformEnvelope(toviTransformForward, envelope.Get()), S_OK);
    double xMin, yMin, xMax, yMax;
    envelope->QueryCoords(&xMin, &yMin, &xMax, &yMax);
    EXPECT_EQ(xMin, 1020);
    EXPECT_EQ(yMax, 2040);

    double cellX = 1, cellY = 1;
    // A cell size takes the scale but not the offset, so 1 becomes 2 and not 1002. The reverse
    // call below continues from that 2 and halves it, and it passes no envelope, which must be
    // accepted.
    ASSERT_EQ(transform->TransformCellsize(toviTransformForward, &cellX, &cellY, envelope.Get()), S_OK);
    EXPECT_DOUBLE_EQ(cellX, 2);
    EXPECT_DOUBLE_EQ(cellY, 2);
    ASSERT_EQ(transform->TransformCellsize(toviTransformReverse, &cellX, &cellY, nullptr), S_OK);
    EXPECT_DOUBLE_EQ(cellX, 1);

    auto empty = Create<IEnvelope>(CLSID_Envelope);
    // An empty envelope has nothing to move; the call succeeds and the envelope must still be
    // empty afterwards, not filled with mapped coordinates.
    EXPECT_EQ(transform->TransformEnvelope(toviTransformForward, empty.Get()), S_OK);
    VARIANT_BOOL isEmpty = VARIANT_FALSE;
    empty->get_IsEmpty(&isEmpty);
    EXPECT_EQ(isEmpty, VARIANT_TRUE);

    WKSPoint point{0, 0};
    // Bad input is told apart by code: an unknown direction or a null point array gives
    // E_INVALIDARG, while a null cell size, which is also an output, gives E_POINTER.
    EXPECT_EQ(transform->Transform(static_cast<toviTransformDirection>(2), 1, &point), E_INVALIDARG);
    EXPECT_EQ(transform->Transform(toviTransformForward, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(transform->TransformCellsize(toviTransformForward, nullptr, &cellY, nullptr), E_POINTER);
}

TEST(GeodataXform, AnAffineTransformationRefusesFlatEnvelopesAndPersistsItsCoefficients)
{
    auto affine = Create<IAffineTransformation2D>(CLSID_AffineTransformation2D);
    // The scale is target extent over source extent, so a source of width 0 has no usable scale.
    // An empty target and a missing source are refused with the same code.
    EXPECT_EQ(affine->DefineFromEnvelopes(EnvelopeOfBounds(0, 0, 0, 5).Get(), EnvelopeOfBounds(0, 0, 1, 1).Get()),
              E_INVALIDARG);
    EXPECT_EQ(affine->DefineFromEnvelopes(EnvelopeOfBounds(0, 0, 1, 1).Get(), Create<IEnvelope>(CLSID_Envelope).Get()),
              E_INVALIDARG);
    EXPECT_EQ(affine->DefineFromEnvelopes(nullptr, EnvelopeOfBounds(0, 0, 1, 1).Get()), E_INVALIDARG);

    auto transform = PixelsToMap();
    auto copy = RoundTripAs<IGeodataXform>(transform.Get());
    WKSPoint point{100, 50};
    ASSERT_EQ(copy->Transform(toviTransformForward, 1, &point), S_OK);
    EXPECT_EQ(point.X, 1200);
    ExpectTruncatedDataFails(transform.Get());
    XmlRoundTrip(transform.Get());

    // The record holds a leading short, six coefficients, a null GUID and a zero LONG. The
    // coefficient rows (1, 2) and (2, 4) are proportional, 1 * 4 - 2 * 2 = 0, so the
    // transformation could not run in reverse and loading has to fail.
    const auto singular = Bytes().Add(SHORT{1}).Add(1.0).Add(2.0).Add(0.0).Add(2.0).Add(4.0).Add(0.0).Add(GUID_NULL)
                              .Add(LONG{0}).Get();
    EXPECT_EQ(LoadData(CLSID_AffineTransformation2D, singular), E_FAIL);
}

TEST(GeodataXform, AChainRunsItsElementsInOrderAndBackwards)
{
    auto chain = Create<ICompositeXform>(CLSID_CompositeXform);
    ASSERT_EQ(S_OK, chain->Add(PixelsToMap().Get()));
    auto shift = Create<IAffineTransformation2D>(CLSID_AffineTransformation2D);
    // Mapping the unit square onto 5..6 by -3..-2 keeps the scale at 1 and yields a pure shift of
    // (+5, -3).
    shift->DefineFromEnvelopes(EnvelopeOfBounds(0, 0, 1, 1).Get(), EnvelopeOfBounds(5, -3, 6, -2).Get());
    ASSERT_EQ(S_OK, chain->Add(shift.As<IGeodataXform>().Get()));
    EXPECT_EQ(E_INVALIDARG, chain->Add(nullptr));
    // Running a chain runs its elements, so a chain that contained itself would never finish. The
    // cast to IGeodataXform means the check has to recognise the same object behind another
    // interface.
    EXPECT_EQ(E_INVALIDARG, chain->Add(chain.As<IGeodataXform>().Get())) << "a chain holds no loop to itself";
    auto xform = chain.As<IGeodataXform>();
    WKSPoint point{10, 10};
    // Forward, (10, 10) becomes (1020, 2020) and then (1025, 2017). Order matters here: shifting
    // first would give (15, 7) and then (1030, 2014).
    ASSERT_EQ(S_OK, xform->Transform(toviTransformForward, 1, &point));
    EXPECT_DOUBLE_EQ(1025.0, point.X);
    EXPECT_DOUBLE_EQ(2017.0, point.Y);
    // The reverse run must undo the shift before the scaling: (1025, 2017) goes to (1020, 2020)
    // and then to (10, 10).
    ASSERT_EQ(S_OK, xform->Transform(toviTransformReverse, 1, &point));
    EXPECT_DOUBLE_EQ(10.0, point.X);
    EXPECT_DOUBLE_EQ(10.0, point.Y);

    // Inserted in front of the shift, the same step runs first.
    auto front = Create<ICompositeXform>(CLSID_CompositeXform);
    ASSERT_EQ(S_OK, front->Add(shift.As<IGeodataXform>().Get()));
    ASSERT_EQ(S_OK, front->Insert(0, PixelsToMap().Get()));
    // The chain now has two elements, so position 3 lies beyond even the place after the last one.
    // A negative position is refused as well.
    EXPECT_EQ(E_INVALIDARG, front->Insert(3, PixelsToMap().Get()));
    EXPECT_EQ(E_INVALIDARG, front->Insert(-1, PixelsToMap().Get()));
    point = WKSPoint{10, 10};
    ASSERT_EQ(S_OK, front.As<IGeodataXform>()->Transform(toviTransformForward, 1, &point));
    EXPECT_DOUBLE_EQ(1025.0, point.X);
    EXPECT_DOUBLE_EQ(2017.0, point.Y);

    auto copy = RoundTripAs<ICompositeXform>(chain.Get());
    LONG count = 0;
    copy->get_Count(&count);
    EXPECT_EQ(2, count);
    ExpectTruncatedDataFails(chain.Get());
    XmlRoundTrip(chain.Get());
}

TEST(GeodataXform, AnApproximationMapsThroughWhatItStandsFor)
{
    auto approximation = Create<IApproximationXform>(CLSID_ApproximationXform);
    // The temporary returned by PixelsToMap is released at the end of this statement, so the
    // Transform below relies on the approximation holding its own reference to the inner
    // transformation.
    ASSERT_EQ(S_OK, approximation->putref_GeodataXform(PixelsToMap().Get()));
    WKSPoint point{100, 50};
    ASSERT_EQ(S_OK, approximation.As<IGeodataXform>()->Transform(toviTransformForward, 1, &point));
    EXPECT_EQ(1200.0, point.X);
    auto copy = RoundTripAs<IApproximationXform>(approximation.Get());
    ComPtr<IGeodataXform> inner;
    copy->get_GeodataXform(inner.Put());
    EXPECT_TRUE(inner);
    XmlRoundTrip(approximation.Get());
}

TEST(GeodataXform, ASensorModelIsDisplacedByTheTerrainHeight)
{
    auto sensor = Create<ISensorXform>(CLSID_SensorXform);
    // A sensor model displaces the result of a ground transformation, so it cannot be defined
    // without one.
    EXPECT_EQ(E_INVALIDARG, sensor->DefineModel(nullptr, 0, 0));
    // Half a map unit east and a quarter north per unit of height.
    ASSERT_EQ(S_OK, sensor->DefineModel(PixelsToMap().Get(), 0.5, 0.25));
    // The factor applies before the offset: 40 * 2 - 20 = 60, whereas adding the offset first
    // would give (40 - 20) * 2 = 40. The displacement is 60 * 0.5 = 30 east and 60 * 0.25 = 15
    // north, added to the ground result (1200, 2100).
    sensor->put_ConstantZ(40);
    sensor->put_ZFactor(2);
    sensor->put_ZOffset(-20);
    auto xform = sensor.As<IGeodataXform>();
    WKSPoint point{100, 50};
    ASSERT_EQ(S_OK, xform->Transform(toviTransformForward, 1, &point));
    EXPECT_DOUBLE_EQ(1230.0, point.X) << "a height of 40 x 2 - 20 = 60";
    EXPECT_DOUBLE_EQ(2115.0, point.Y);
    // The displacement has to come off first: (1230, 2115) returns to (1200, 2100), and only then
    // does the affine inverse give (100, 50).
    ASSERT_EQ(S_OK, xform->Transform(toviTransformReverse, 1, &point));
    EXPECT_DOUBLE_EQ(100.0, point.X);
    EXPECT_DOUBLE_EQ(50.0, point.Y);

    auto copy = RoundTripAs<ISensorXform>(sensor.Get());
    double z = 0;
    copy->get_ConstantZ(&z);
    EXPECT_EQ(40.0, z);
    ExpectTruncatedDataFails(sensor.Get());
    XmlRoundTrip(sensor.Get());
}

// A quadratic warp of map-sized coordinates (an image corner near (500000, 4000000)).
WKSPoint Warp(const WKSPoint& p, LONG order)
{
    // Offsets in thousands keep u and v between -1 and 1 over the grid that Fitted uses, so the
    // higher terms amount to a few units beside coordinates in the millions.
    const double u = (p.X - 500000) / 1000, v = (p.Y - 4000000) / 1000;
    // The linear part has determinant 2 * 3 + 0.5 * 0.25 = 6.125, well away from zero, so the
    // small higher terms leave the warp invertible around the grid.
    WKSPoint q{2 * p.X + 0.5 * p.Y - 1e6, -0.25 * p.X + 3 * p.Y};
    if (order >= 2) {
        // For p = (500900, 4000100), u = 0.9 and v = 0.1, so x gains 3 * 0.81 - 2 * 0.09 = 2.25
        // and y gains 1.5 * 0.01 = 0.015.
        q.X += 3 * u * u - 2 * u * v;
        q.Y += 1.5 * v * v;
    }
    if (order >= 3) {
        q.X += 0.2 * u * u * v;
        q.Y -= 0.1 * u * u * u;
    }
    return q;
}

// A grid of control points over 2000 x 2000 map units and where the warp of order takes them.
ComPtr<IPolynomialXform> Fitted(LONG order)
{
    std::vector<WKSPoint> from, to;
    // Five steps along each axis give 25 points. Order 3 has ten terms in x and y, so the fit is
    // overdetermined, and five distinct values per axis are enough to tell cubic terms apart.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            from.push_back({499000.0 + 500 * i, 3999000.0 + 500 * j});
            to.push_back(Warp(from.back(), order));
        }
    auto polynomial = Create<IPolynomialXform>(CLSID_PolynomialXform);
    // The check is an EXPECT because a function that returns a value cannot use ASSERT; the
    // polynomial is returned even when the fit fails.
    EXPECT_EQ(S_OK, polynomial->DefineFromControlPoints(order, static_cast<LONG>(from.size()), from.data(), to.data()));
    return polynomial;
}

TEST(GeodataXform, APolynomialFittedToAWarpOfItsOrderReproducesItBothWays)
{
    for (LONG order = 1; order <= 3; ++order) {
        SCOPED_TRACE(order);
        auto xform = Fitted(order).As<IGeodataXform>();
        // Points between the control points and a little beyond them.
        for (WKSPoint p : {WKSPoint{499123.5, 3999876.25}, WKSPoint{500900, 4000100}, WKSPoint{498800, 4001200}}) {
            const WKSPoint expected = Warp(p, order);
            WKSPoint mapped = p;
            ASSERT_EQ(S_OK, xform->Transform(toviTransformForward, 1, &mapped));
            // Mapped y values are near 1.2e7, where neighbouring doubles lie about 2e-9 apart, so
            // 1e-6 leaves room for rounding in the fit but not for a missing term.
            EXPECT_NEAR(expected.X, mapped.X, 1e-6);
            EXPECT_NEAR(expected.Y, mapped.Y, 1e-6);
            // The reverse run starts from the mapped point, not from the exact warp, so it
            // measures how well the two directions of the same object agree.
            ASSERT_EQ(S_OK, xform->Transform(toviTransformReverse, 1, &mapped));
            EXPECT_NEAR(p.X, mapped.X, 1e-7);
            EXPECT_NEAR(p.Y, mapped.Y, 1e-7);
        }
        auto copy = RoundTripAs<IPolynomialXform>(xform.Get());
        LONG read = 0;
        copy->get_Order(&read);
        EXPECT_EQ(order, read);
        ExpectTruncatedDataFails(xform.Get());
        XmlRoundTrip(xform.Get());
    }
}

TEST(GeodataXform, APolynomialOfOrderOneIsTheAffineTransformationOfItsPoints)
{
    auto affine = PixelsToMap();
    // The targets start as a copy of the sources and are then mapped in place by the affine
    // transformation, for example (37, 12) to (1074, 2024). Five points for three terms per
    // coordinate agree exactly, so the fit has no residual.
    std::vector<WKSPoint> from{{0, 0}, {100, 0}, {0, 50}, {100, 50}, {37, 12}}, to = from;
    ASSERT_EQ(S_OK, affine->Transform(toviTransformForward, static_cast<LONG>(to.size()), to.data()));
    auto polynomial = Create<IPolynomialXform>(CLSID_PolynomialXform);
    ASSERT_EQ(S_OK, polynomial->DefineFromControlPoints(1, static_cast<LONG>(from.size()), from.data(), to.data()));
    // The same three points serve both directions, so several lie far outside the control points.
    // A first-order polynomial must extrapolate exactly as the affine transformation does.
    for (auto direction : {toviTransformForward, toviTransformReverse})
        for (WKSPoint p : {WKSPoint{-20, 7}, WKSPoint{250, 3.5}, WKSPoint{1100, 2050}}) {
            WKSPoint byAffine = p, byPolynomial = p;
            affine->Transform(direction, 1, &byAffine);
            ASSERT_EQ(S_OK, polynomial.As<IGeodataXform>()->Transform(direction, 1, &byPolynomial));
            EXPECT_NEAR(byAffine.X, byPolynomial.X, 1e-9);
            EXPECT_NEAR(byAffine.Y, byPolynomial.Y, 1e-9);
        }
}

TEST(GeodataXform, APolynomialRefusesPointsThatDoNotDetermineIt)
{
    // Six points are just enough for the six terms of order 2, which is why the case below passes
    // a count of 5.
    const WKSPoint six[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}};
    // On the line y = x the terms x and y cannot be told apart, so four points still do not fix
    // the three coefficients of order 1. A single repeated point fixes even fewer.
    const WKSPoint line[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    const WKSPoint repeated[] = {{5, 5}, {5, 5}, {5, 5}};
    const WKSPoint withNaN[] = {{0, 0}, {1, 0}, {0, NAN}};
    struct Case {
        const char* says;
        LONG order, count;
        const WKSPoint* points;
    };
    const Case cases[] = {
        {"order 0", 0, 6, six},
        {"order 4", 4, 6, six},
        {"fewer points than the terms of order 2", 2, 5, six},
        {"collinear points", 1, 4, line},
        {"one point three times", 1, 3, repeated},
        {"a coordinate that is no number", 1, 3, withNaN},
        {"no points", 1, 3, nullptr},
    };
    for (const Case& c : cases) {
        // Each case starts from a valid order-2 polynomial, so the order read afterwards shows
        // whether a refused definition overwrote anything.
        auto polynomial = Fitted(2);
        EXPECT_EQ(E_INVALIDARG, polynomial->DefineFromControlPoints(c.order, c.count, c.points, c.points)) << c.says;
        LONG order = 0;
        polynomial->get_Order(&order);
        EXPECT_EQ(2, order) << c.says << ": the transformation stays as it was";
    }
    // Points of a plane mapped onto a line: a fit, but no inverse.
    const WKSPoint flat[] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    const WKSPoint square[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    EXPECT_EQ(E_INVALIDARG, Create<IPolynomialXform>(CLSID_PolynomialXform)->DefineFromControlPoints(1, 4, square, flat));

    // A stored order-1 polynomial whose forward part is singular does not load.
    auto singular = Bytes().Add(SHORT{1}).Add(LONG{1});
    for (int polynomial = 0; polynomial < 2; ++polynomial)
        singular.Add(0.0).Add(0.0).Add(1.0).Add(0.0).Add(1.0).Add(2.0).Add(0.0).Add(2.0).Add(4.0);
    EXPECT_EQ(E_FAIL, LoadData(CLSID_PolynomialXform, singular.Add(GUID_NULL).Add(LONG{0}).Get()));
    const auto badOrder = Bytes().Add(SHORT{1}).Add(LONG{4}).Get();
    EXPECT_EQ(E_FAIL, LoadData(CLSID_PolynomialXform, badOrder));
}

// The transformation's JSON form, typed as an argument carries it, written as text and read back.
ComPtr<IGeodataXform> JsonRoundTrip(IGeodataXform* xform)
{
    auto writer = QueryTo<IJSONRasterSerialize>(xform);
    EXPECT_TRUE(writer);
    // EXPECT_TRUE records a failure but carries on, so this return keeps the calls below from
    // going through a null pointer.
    if (!writer)
        return nullptr;
    BString type;
    EXPECT_EQ(S_OK, writer->get_TypeName(&type));
    auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
    // The caller adds the type name beside the members the writer adds. ToGeodataXForm receives
    // nothing but the parsed object, so the class to create must be readable from it.
    json->AddString(L"type", type);
    EXPECT_EQ(S_OK, writer->SerializeJSONObject(json.Get()));
    BString text;
    json->ToJSONString(nullptr, &text);
    auto parsed = Create<IJSONObjectEx>(CLSID_JSONObject);
    EXPECT_EQ(S_OK, parsed->Parse(text));
    ComPtr<IGeodataXform> copy = ToGeodataXForm(parsed.Get());
    EXPECT_TRUE(copy) << std::wstring(text);
    if (copy) {
        // Comparing whole persisted records covers the stored state of any class without a
        // comparison per type. It also requires numbers such as 0.3048 to come back from text as
        // the identical double.
        EXPECT_EQ(RecordOf(copy.Get()), RecordOf(xform)) << std::wstring(text);
    }
    return copy;
}

TEST(GeodataXform, EveryTransformationReadsBackFromItsJsonForm)
{
    auto identity = Create<IGeodataXform>(CLSID_IdentityXform);
    identity->putref_SpatialReference(Create<ISpatialReference>(CLSID_UnknownCoordinateSystem).Get());
    auto affine = PixelsToMap();
    auto factory = Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
    ComPtr<ISpatialReference> utm;
    factory->CreateSpatialReference(32633, utm.Put());
    affine->putref_SpatialReference(utm.Get());
    // The chain holds an affine transformation with a spatial reference and a third-order
    // polynomial, and the approximation below wraps that chain, so reading it back has to recurse
    // through two levels.
    auto chain = Create<ICompositeXform>(CLSID_CompositeXform);
    chain->Add(affine.Get());
    chain->Add(Fitted(3).As<IGeodataXform>().Get());
    auto approximation = Create<IApproximationXform>(CLSID_ApproximationXform);
    approximation->putref_GeodataXform(chain.As<IGeodataXform>().Get());
    auto sensor = Create<ISensorXform>(CLSID_SensorXform);
    sensor->DefineModel(Fitted(2).As<IGeodataXform>().Get(), 0.5, -0.25);
    // The height settings all get distinct values, so a member that is dropped or swapped in the
    // JSON form shows up as a difference between the records.
    sensor->put_ConstantZ(12.5);
    sensor->put_ZFactor(0.3048);
    sensor->put_ZOffset(-4);
    sensor->put_CorrectGeoid(VARIANT_TRUE);

    const std::pair<const char*, ComPtr<IGeodataXform>> rows[] = {
        {"identity", identity},
        {"affine", affine},
        {"polynomial", Fitted(2).As<IGeodataXform>()},
        {"composite", chain.As<IGeodataXform>()},
        {"approximation", approximation.As<IGeodataXform>()},
        {"sensor", sensor.As<IGeodataXform>()},
    };
    for (const auto& [name, xform] : rows) {
        SCOPED_TRACE(name);
        JsonRoundTrip(xform.Get());
    }
}

TEST(GeodataXform, MalformedJsonFormsFailWithoutChangingTheTransformation)
{
    struct Case {
        const char* says;
        CLSID clsid;
        const wchar_t* json;
    };
    // Each text is well-formed JSON whose content is unusable: a wrong number of values, a wrong
    // value type, an unknown class or a mapping without inverse, such as 1 * 4 - 2 * 2 = 0 for the
    // singular affine.
    const Case cases[] = {
        {"five coefficients", CLSID_AffineTransformation2D, LR"({"coefficients":[1,0,0,0,1]})"},
        {"a coefficient as text", CLSID_AffineTransformation2D, LR"({"coefficients":[1,0,"NaN",0,1,0]})"},
        {"a singular affine", CLSID_AffineTransformation2D, LR"({"coefficients":[1,2,0,2,4,0]})"},
        {"no coefficients", CLSID_AffineTransformation2D, LR"({})"},
        {"a spatial reference of no kind", CLSID_IdentityXform, LR"({"spatialReference":{"foo":1}})"},
        {"order 5", CLSID_PolynomialXform, LR"({"order":5,"forward":[],"reverse":[]})"},
        {"lists short of order 2", CLSID_PolynomialXform,
         LR"({"order":2,"forward":[0,0,1,0,1,0],"reverse":[0,0,1,0,1,0]})"},
        {"a zero scale", CLSID_PolynomialXform, LR"({"order":1,"forward":[0,0,0,0,1,0,0,0,1],"reverse":[0,0,1,0,1,0,0,0,1]})"},
        {"an element of unknown type", CLSID_CompositeXform, LR"({"xforms":[{"type":"NoSuchXform"}]})"},
        {"an element without type", CLSID_CompositeXform, LR"({"xforms":[{"coefficients":[1,0,0,0,1,0]}]})"},
        {"elements as an object", CLSID_CompositeXform, LR"({"xforms":{}})"},
        {"an inner form that is an array", CLSID_ApproximationXform, LR"({"xform":[1]})"},
        {"a shift as text", CLSID_SensorXform, LR"({"shiftX":"east"})"},
        {"a geoid flag as a number", CLSID_SensorXform, LR"({"correctGeoid":1})"},
    };
    for (const Case& c : cases) {
        auto reader = Create<IJSONObjectSerialize>(c.clsid);
        // The record of the untouched object is the yardstick for the last check in the loop: a
        // reader has to validate its input before it changes any stored member.
        const std::vector<BYTE> before = RecordOf(reader.Get());
        auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
        // Parsing must succeed, so that the failure expected next comes from the transformation's
        // reader and not from the JSON parser.
        ASSERT_EQ(S_OK, json->Parse(c.json)) << c.says;
        EXPECT_EQ(E_INVALIDARG, reader->DeserializeJSONObject(json.Get())) << c.says;
        EXPECT_EQ(before, RecordOf(reader.Get())) << c.says;
    }
    EXPECT_EQ(E_POINTER, Create<IJSONObjectSerialize>(CLSID_IdentityXform)->DeserializeJSONObject(nullptr));
}

TEST(GeodataXform, ASensorModelCorrectedForTheGeoidAddsTheGeoidHeightAtTheMapPoint)
{
    // Expected heights from PROJ's vgridshift pipeline on egm96_15.gtx (gdaltransform -ct), the
    // UTM point being 12.5E 45N.
    struct Case {
        const char* says;
        LONG code;
        WKSPoint point;
        double geoidHeight;
    };
    // With a constant height of 100, the second row expects 12.5 - (100 + 42.6327438354492) *
    // 0.001 = 12.3573672561645508. The UTM row names the same place and so has the same geoid
    // height, which requires converting the point before the lookup.
    const Case cases[] = {
        {"0N 0E in WGS 84", 4326, {0, 0}, 17.1615791320801},
        {"12.5E 45N in WGS 84", 4326, {12.5, 45}, 42.6327438354492},
        {"12.5E 45N in UTM 33N", 32633, {302961.671842877, 4985991.01736162}, 42.6327438354492},
    };
    auto factory = Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ComPtr<ISpatialReference> reference;
        ASSERT_EQ(S_OK, factory->CreateSpatialReference(c.code, reference.Put()));
        // The identity leaves coordinates alone, so the whole difference between input and output
        // is the displacement. Its spatial reference tells the sensor model where on the earth the
        // point lies.
        auto ground = Create<IGeodataXform>(CLSID_IdentityXform);
        ground->putref_SpatialReference(reference.Get());
        auto sensor = Create<ISensorXform>(CLSID_SensorXform);
        // A thousandth of a map unit east per metre of height.
        ASSERT_EQ(S_OK, sensor->DefineModel(ground.Get(), 1e-3, 0));
        sensor->put_ConstantZ(100);
        sensor->put_CorrectGeoid(VARIANT_TRUE);
        WKSPoint point = c.point;
        ASSERT_EQ(S_OK, sensor.As<IGeodataXform>()->Transform(toviTransformReverse, 1, &point));
        // Reverse subtracts the displacement. A tolerance of 1e-9 in x, divided by the shift of
        // 0.001 per metre, allows a height error of one millionth of a metre.
        EXPECT_NEAR(c.point.X - (100 + c.geoidHeight) * 1e-3, point.X, 1e-9);
        sensor->put_CorrectGeoid(VARIANT_FALSE);
        point = c.point;
        sensor.As<IGeodataXform>()->Transform(toviTransformReverse, 1, &point);
        // Near 302961 neighbouring doubles are about 6e-11 apart, so for the UTM row this
        // tolerance amounts to asking for the exact value.
        EXPECT_NEAR(c.point.X - 100 * 1e-3, point.X, 1e-12);
    }

    // Without a spatial reference, or with the unknown one, there is no geoid to correct for.
    for (bool unknown : {false, true}) {
        auto ground = Create<IGeodataXform>(CLSID_IdentityXform);
        if (unknown)
            ground->putref_SpatialReference(Create<ISpatialReference>(CLSID_UnknownCoordinateSystem).Get());
        auto sensor = Create<ISensorXform>(CLSID_SensorXform);
        sensor->DefineModel(ground.Get(), 1, 0);
        // The flag is set without a check, and the failure is expected when a point is mapped,
        // since that is when the position on the earth is needed.
        sensor->put_CorrectGeoid(VARIANT_TRUE);
        WKSPoint point{1, 1};
        EXPECT_EQ(E_FAIL, sensor.As<IGeodataXform>()->Transform(toviTransformReverse, 1, &point)) << unknown;
    }
}

}  // namespace
