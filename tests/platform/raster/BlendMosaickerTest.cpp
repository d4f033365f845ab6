// The blend operator: weights that grow with the distance inside the item's footprint, constant
// images that stay constant, and an item read in two blocks that joins without a step.
#include "interfaces/mosaic.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

ComPtr<IEnvelope> BlendEnvelope(double xMin, double yMin, double xMax, double yMax)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(xMin, yMin, xMax, yMax);
    return envelope;
}

ComPtr<IGeometry> Rectangle(double xMin, double yMin, double xMax, double yMax)
{
    auto polygon = Create<IPointCollection>(CLSID_Polygon);
    const WKSPoint ring[] = {{xMin, yMin}, {xMax, yMin}, {xMax, yMax}, {xMin, yMax}};
    polygon->AddWKSPoints(4, ring);
    return polygon.As<IGeometry>();
}

// One row of 10 float cells of 1 unit over a target of one row, the item's footprint a tall
// rectangle over x 0 to 10, so that a cell's distance to its edge is its distance to x 0 or 10.
struct Blend {
    ComPtr<IMosaicOperator> mosaicker = Create<IMosaicOperator>(CLSID_BlendMosaicker);
    std::vector<float> target;
    std::vector<BYTE> targetMask;

    Blend(float targetValue, BYTE targetValidity) : target(10, targetValue), targetMask(2, targetValidity)
    {
        EXPECT_EQ(S_OK, mosaicker->Init(1, 10, 1));
        EXPECT_EQ(S_OK, mosaicker.As<IBlendMosaicker>()->put_BlendWidth(4));
        EXPECT_EQ(S_OK, mosaicker->put_Band(0));
    }
    // Combines the source cells [first, first + count) of a constant value, read as one block.
    void Combine(float value, LONG first, LONG count, IGeometry* footprint)
    {
        std::vector<float> source(static_cast<size_t>(count), value);
        std::vector<BYTE> sourceMask(2, 0xFF);
        ASSERT_EQ(S_OK, mosaicker.As<IBlendMosaicker>()->SetItem(
                            count, 1, BlendEnvelope(first, 0, first + count, 1).Get(), footprint));
        ASSERT_EQ(S_OK, mosaicker->Combine(first, 0, count, 1, 10, 1, PT_FLOAT, source.data(), sourceMask.data(),
                                           target.data(), targetMask.data()));
    }
};

TEST(BlendMosaickerTest, AnItemFeathersIntoTheTargetOverTheBlendWidthFromItsFootprintEdge)
{
    auto footprint = Rectangle(0, -50, 10, 50);
    Blend blend(0.0f, 0xFF);
    blend.Combine(100.0f, 0, 10, footprint.Get());
    const std::vector<float> expected = {25, 50, 75, 100, 100, 100, 100, 75, 50, 25};
    EXPECT_EQ(expected, blend.target);

    // Read in two blocks, the item gives the same values: the weights follow the map.
    Blend split(0.0f, 0xFF);
    split.Combine(100.0f, 0, 5, footprint.Get());
    split.Combine(100.0f, 5, 5, footprint.Get());
    EXPECT_EQ(expected, split.target);

    // A constant image stays constant; an invalid target takes the source; no footprint, no blend.
    Blend constant(7.0f, 0xFF);
    constant.Combine(7.0f, 0, 10, footprint.Get());
    EXPECT_EQ(std::vector<float>(10, 7.0f), constant.target);
    Blend empty(0.0f, 0x00);
    empty.Combine(100.0f, 0, 10, footprint.Get());
    EXPECT_EQ(std::vector<float>(10, 100.0f), empty.target);
    EXPECT_EQ(0xFF, empty.targetMask[0]);
    Blend whole(0.0f, 0xFF);
    whole.Combine(100.0f, 0, 10, nullptr);
    EXPECT_EQ(std::vector<float>(10, 100.0f), whole.target);
}

TEST(BlendMosaickerTest, BadSettingsAndCallsBeforeInitAreRefused)
{
    auto mosaicker = Create<IMosaicOperator>(CLSID_BlendMosaicker);
    float pixel = 0;
    BYTE mask = 0xFF;
    EXPECT_EQ(E_PENDING, mosaicker->Combine(0, 0, 1, 1, 1, 1, PT_FLOAT, &pixel, &mask, &pixel, &mask));
    EXPECT_EQ(E_INVALIDARG, mosaicker.As<IBlendMosaicker>()->put_BlendWidth(-1));
    EXPECT_EQ(E_INVALIDARG, mosaicker.As<IBlendMosaicker>()->SetItem(0, 1, BlendEnvelope(0, 0, 1, 1).Get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, mosaicker->Init(1, 0, 1));
    EXPECT_TRUE(mosaicker.As<IMosaicOperator3>());
}

}  // namespace
