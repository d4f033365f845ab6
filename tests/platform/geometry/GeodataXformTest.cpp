// Geodata transformations: the identity, the two-dimensional affine transformation, chains,
// approximations and the sensor model.
#include "interfaces/geometry.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

namespace {

ComPtr<IEnvelope> EnvelopeOf(double xMin, double yMin, double xMax, double yMax)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(xMin, yMin, xMax, yMax);
    return envelope;
}

// Pixel space (0..100, 0..50) onto map space (1000..1200, 2000..2100): two map units per pixel.
ComPtr<IGeodataXform> PixelsToMap()
{
    auto affine = Create<IAffineTransformation2D>(CLSID_AffineTransformation2D);
    EXPECT_EQ(affine->DefineFromEnvelopes(EnvelopeOf(0, 0, 100, 50).Get(), EnvelopeOf(1000, 2000, 1200, 2100).Get()),
              S_OK);
    return affine.As<IGeodataXform>();
}

TEST(GeodataXform, TheIdentityMovesNothingAndCarriesItsSpatialReference)
{
    auto identity = Create<IGeodataXform>(CLSID_IdentityXform);
    EXPECT_TRUE(identity.As<IIdentityXform>());
    WKSPoint points[] = {{1, 2}, {-3, 4}};
    ASSERT_EQ(identity->Transform(toviTransformForward, 2, points), S_OK);
    EXPECT_EQ(points[1].X, -3);
    ComPtr<ISpatialReference> reference;
    ASSERT_EQ(identity->get_SpatialReference(reference.Put()), S_OK);
    EXPECT_FALSE(reference);

    auto unknown = Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);
    identity->putref_SpatialReference(unknown.Get());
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
    const Row rows[] = {
        {"the first corner forward", toviTransformForward, {0, 0}, {1000, 2000}},
        {"the far corner forward", toviTransformForward, {100, 50}, {1200, 2100}},
        {"a map point back", toviTransformReverse, {1100, 2050}, {50, 25}},
    };
    for (const Row& row : rows) {
        WKSPoint point = row.in;
        ASSERT_EQ(transform->Transform(row.direction, 1, &point), S_OK) << row.sentence;
        EXPECT_DOUBLE_EQ(point.X, row.out.X) << row.sentence;
        EXPECT_DOUBLE_EQ(point.Y, row.out.Y) << row.sentence;
    }

    auto envelope = EnvelopeOf(10, 10, 20, 20);
    ASSERT_EQ(transform->TransformEnvelope(toviTransformForward, envelope.Get()), S_OK);
    double xMin, yMin, xMax, yMax;
    envelope->QueryCoords(&xMin, &yMin, &xMax, &yMax);
    EXPECT_EQ(xMin, 1020);
    EXPECT_EQ(yMax, 2040);

    double cellX = 1, cellY = 1;
    ASSERT_EQ(transform->TransformCellsize(toviTransformForward, &cellX, &cellY, envelope.Get()), S_OK);
    EXPECT_DOUBLE_EQ(cellX, 2);
    EXPECT_DOUBLE_EQ(cellY, 2);
    ASSERT_EQ(transform->TransformCellsize(toviTransformReverse, &cellX, &cellY, nullptr), S_OK);
    EXPECT_DOUBLE_EQ(cellX, 1);

    auto empty = Create<IEnvelope>(CLSID_Envelope);
    EXPECT_EQ(transform->TransformEnvelope(toviTransformForward, empty.Get()), S_OK);
    VARIANT_BOOL isEmpty = VARIANT_FALSE;
    empty->get_IsEmpty(&isEmpty);
    EXPECT_EQ(isEmpty, VARIANT_TRUE);

    WKSPoint point{0, 0};
    EXPECT_EQ(transform->Transform(static_cast<toviTransformDirection>(2), 1, &point), E_INVALIDARG);
    EXPECT_EQ(transform->Transform(toviTransformForward, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(transform->TransformCellsize(toviTransformForward, nullptr, &cellY, nullptr), E_POINTER);
}

TEST(GeodataXform, AnAffineTransformationRefusesFlatEnvelopesAndPersistsItsCoefficients)
{
    auto affine = Create<IAffineTransformation2D>(CLSID_AffineTransformation2D);
    EXPECT_EQ(affine->DefineFromEnvelopes(EnvelopeOf(0, 0, 0, 5).Get(), EnvelopeOf(0, 0, 1, 1).Get()), E_INVALIDARG);
    EXPECT_EQ(affine->DefineFromEnvelopes(EnvelopeOf(0, 0, 1, 1).Get(), Create<IEnvelope>(CLSID_Envelope).Get()),
              E_INVALIDARG);
    EXPECT_EQ(affine->DefineFromEnvelopes(nullptr, EnvelopeOf(0, 0, 1, 1).Get()), E_INVALIDARG);

    auto transform = PixelsToMap();
    auto copy = RoundTripAs<IGeodataXform>(transform.Get());
    WKSPoint point{100, 50};
    ASSERT_EQ(copy->Transform(toviTransformForward, 1, &point), S_OK);
    EXPECT_EQ(point.X, 1200);
    ExpectTruncatedDataFails(transform.Get());
    XmlRoundTrip(transform.Get());

    const auto singular = Bytes().Add(SHORT{1}).Add(1.0).Add(2.0).Add(0.0).Add(2.0).Add(4.0).Add(0.0).Add(GUID_NULL)
                              .Add(LONG{0}).Get();
    EXPECT_EQ(LoadData(CLSID_AffineTransformation2D, singular), E_FAIL);
}

TEST(GeodataXform, AChainRunsItsElementsInOrderAndBackwards)
{
    auto chain = Create<ICompositeXform>(CLSID_CompositeXform);
    ASSERT_EQ(S_OK, chain->Add(PixelsToMap().Get()));
    auto shift = Create<IAffineTransformation2D>(CLSID_AffineTransformation2D);
    shift->DefineFromEnvelopes(EnvelopeOf(0, 0, 1, 1).Get(), EnvelopeOf(5, -3, 6, -2).Get());
    ASSERT_EQ(S_OK, chain->Add(shift.As<IGeodataXform>().Get()));
    EXPECT_EQ(E_INVALIDARG, chain->Add(nullptr));
    EXPECT_EQ(E_INVALIDARG, chain->Add(chain.As<IGeodataXform>().Get())) << "a chain holds no loop to itself";
    auto xform = chain.As<IGeodataXform>();
    WKSPoint point{10, 10};
    ASSERT_EQ(S_OK, xform->Transform(toviTransformForward, 1, &point));
    EXPECT_DOUBLE_EQ(1025.0, point.X);
    EXPECT_DOUBLE_EQ(2017.0, point.Y);
    ASSERT_EQ(S_OK, xform->Transform(toviTransformReverse, 1, &point));
    EXPECT_DOUBLE_EQ(10.0, point.X);
    EXPECT_DOUBLE_EQ(10.0, point.Y);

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
    EXPECT_EQ(E_INVALIDARG, sensor->DefineModel(nullptr, 0, 0));
    // Half a map unit east and a quarter north per unit of height.
    ASSERT_EQ(S_OK, sensor->DefineModel(PixelsToMap().Get(), 0.5, 0.25));
    sensor->put_ConstantZ(40);
    sensor->put_ZFactor(2);
    sensor->put_ZOffset(-20);
    auto xform = sensor.As<IGeodataXform>();
    WKSPoint point{100, 50};
    ASSERT_EQ(S_OK, xform->Transform(toviTransformForward, 1, &point));
    EXPECT_DOUBLE_EQ(1230.0, point.X) << "a height of 40 x 2 - 20 = 60";
    EXPECT_DOUBLE_EQ(2115.0, point.Y);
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

}  // namespace
