// The box of a block's remaining holes: found at mask-byte resolution, narrowed as holes are
// filled, recognised unchanged from four bytes, blind to the other bands in shared mode, and
// never fooled by the spare bits of the mask's last byte.
#include "functions/mosaic/BoundingBoxAroundHoles.h"

#include "tests/platform/raster/PixelBlockTestSupport.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

void SetPixel(IPixelBlock3* block, LONG plane, LONG width, LONG x, LONG y, bool valid)
{
    BYTE* mask = MaskOf(block, plane);
    const LONG n = y * width + x;
    if (valid)
        mask[n / 8] |= static_cast<BYTE>(0x80u >> (n % 8));
    else
        mask[n / 8] &= static_cast<BYTE>(~(0x80u >> (n % 8)));
}

std::array<LONG, 4> Box(const BoundingBoxAroundHoles& box)
{
    std::array<LONG, 4> out{};
    box.GetBoundingBox(out[0], out[1], out[2], out[3]);
    return out;
}

}  // namespace

TEST(BoundingBoxAroundHoles, AHoleWidensToItsMaskByteAndGoesWhenFilled)
{
    auto block = MakeBlock(1, 16, 16, PT_UCHAR);
    BoundingBoxAroundHoles box(true);
    ASSERT_EQ(S_OK, box.Init(block.Get()));
    EXPECT_EQ(S_FALSE, box.Compute(block.Get(), 0, 16, 0, 16)) << "a block without holes";
    EXPECT_EQ((std::array<LONG, 4>{0, 0, 0, 0}), Box(box));

    SetPixel(block.Get(), 0, 16, 10, 3, false);
    ASSERT_EQ(S_OK, box.Compute(block.Get(), 0, 16, 0, 16));
    EXPECT_EQ((std::array<LONG, 4>{8, 16, 3, 4}), Box(box)) << "columns 8 to 15 of row 3";

    SetPixel(block.Get(), 0, 16, 10, 3, true);
    EXPECT_EQ(S_FALSE, box.Compute(block.Get(), 0, 16, 0, 16)) << "the hole was filled";
}

TEST(BoundingBoxAroundHoles, AnUnchangedBoxIsKnownFromItsFourBytesAndANewWindowDropsIt)
{
    auto block = MakeBlock(1, 32, 8, PT_UCHAR);
    BoundingBoxAroundHoles box(true);
    ASSERT_EQ(S_OK, box.Init(block.Get()));
    SetPixel(block.Get(), 0, 32, 2, 1, false);
    SetPixel(block.Get(), 0, 32, 20, 6, false);
    SetPixel(block.Get(), 0, 32, 12, 4, false);
    ASSERT_EQ(S_OK, box.Compute(block.Get(), 0, 32, 0, 8));
    EXPECT_EQ((std::array<LONG, 4>{0, 24, 1, 7}), Box(box));

    // Filling the hole that fixed no bound leaves the four bytes as they were: the shortcut
    // answers without scanning.
    SetPixel(block.Get(), 0, 32, 12, 4, true);
    EXPECT_EQ(S_OK, box.Compute(block.Get(), 0, 32, 0, 8));
    EXPECT_EQ((std::array<LONG, 4>{0, 24, 1, 7}), Box(box));

    // Filling one that fixed bounds: the box shrinks to what is left, inside the old one.
    SetPixel(block.Get(), 0, 32, 2, 1, true);
    ASSERT_EQ(S_OK, box.Compute(block.Get(), 0, 32, 0, 8));
    EXPECT_EQ((std::array<LONG, 4>{16, 24, 6, 7}), Box(box));

    // Another window: the box is searched anew there.
    EXPECT_EQ(S_FALSE, box.Compute(block.Get(), 0, 15, 0, 3));
}

TEST(BoundingBoxAroundHoles, SharedModeSeesTheFirstBandAloneAndOwnModeEveryBand)
{
    auto block = MakeBlock(3, 8, 8, PT_USHORT);
    SetPixel(block.Get(), 1, 8, 5, 5, false);
    BoundingBoxAroundHoles shared(true), own(false);
    ASSERT_EQ(S_OK, shared.Init(block.Get()));
    ASSERT_EQ(S_OK, own.Init(block.Get()));
    EXPECT_EQ(S_FALSE, shared.Compute(block.Get(), 0, 8, 0, 8));
    ASSERT_EQ(S_OK, own.Compute(block.Get(), 0, 8, 0, 8));
    EXPECT_EQ((std::array<LONG, 4>{0, 8, 5, 6}), Box(own));
}

// A 5 x 3 block has 15 pixels in two bytes: the last byte's lowest bit is spare. A block that
// leaves it clear (as a mask set all invalid and then filled pixel by pixel does) has no hole.
TEST(BoundingBoxAroundHoles, SpareBitsOfTheLastMaskByteAreNoHole)
{
    auto block = MakeBlock(1, 5, 3, PT_UCHAR);
    std::memset(MaskOf(block.Get(), 0), 0, 2);
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 5; ++x)
            SetPixel(block.Get(), 0, 5, x, y, true);
    ASSERT_EQ(0xFE, MaskOf(block.Get(), 0)[1]);
    for (bool shared : {true, false}) {
        BoundingBoxAroundHoles box(shared);
        ASSERT_EQ(S_OK, box.Init(block.Get()));
        EXPECT_EQ(S_FALSE, box.Compute(block.Get(), 0, 5, 0, 3)) << (shared ? "shared" : "own");
    }
}

TEST(BoundingBoxAroundHoles, RefusesMissingAndMismatchedBlocks)
{
    BoundingBoxAroundHoles box(true);
    // Without a box there is nothing to compare: the block is not even asked for its planes.
    auto planeless = MakeBlockWithoutPlanes(1, 8, 8, PT_UCHAR);
    bool unchanged = true;
    EXPECT_TRUE(CaptureDebugLines([&] { unchanged = box.InnerBoxNotChanged(planeless.Get()); }).empty());
    EXPECT_FALSE(unchanged);
    EXPECT_EQ(E_POINTER, box.Init(nullptr));
    ComPtr<IPixelBlockImpl> empty;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_PixelBlock, nullptr, CLSCTX_INPROC_SERVER, IID_IPixelBlockImpl,
                                     empty.PutVoid()));
    EXPECT_EQ(E_INVALIDARG, box.Init(empty.As<IPixelBlock>().Get())) << "a block of width 0";
    auto block = MakeBlock(1, 8, 8, PT_UCHAR);
    ASSERT_EQ(S_OK, box.Init(block.Get()));
    EXPECT_EQ(E_POINTER, box.Compute(nullptr, 0, 8, 0, 8));
    auto other = MakeBlock(1, 8, 9, PT_UCHAR);
    EXPECT_EQ(E_INVALIDARG, box.Compute(other.Get(), 0, 8, 0, 8));
    // A block that lends no planes: its shape is checked first, and only one of the right shape
    // is asked for the planes.
    const struct {
        LONG height;
        HRESULT expected;
        size_t debugLines;
    } withoutPlanes[] = {{8, E_POINTER, 1}, {9, E_INVALIDARG, 0}};
    for (const auto& c : withoutPlanes) {
        auto lender = MakeBlockWithoutPlanes(1, 8, c.height, PT_UCHAR);
        HRESULT computed = S_OK;
        const auto lines = CaptureDebugLines([&] { computed = box.Compute(lender.Get(), 0, 8, 0, 8); });
        EXPECT_EQ(c.expected, computed) << c.height;
        ASSERT_EQ(c.debugLines, lines.size()) << c.height;
        if (c.debugLines) {
            EXPECT_EQ(0u, lines[0].find(L"QueryInterface on " + GuidToText(IID_IPixelBlock3)));
        }
    }
}

// The window limits where holes are looked for, not how far the box reaches: a hole takes in its
// mask byte's whole run of the row, cut only at the block's edges. A window wholly beside the
// block holds no hole.
TEST(BoundingBoxAroundHoles, TheWindowBoundsTheSearchAndTheBlockTheBox)
{
    const struct {
        const char* window;
        LONG width, height, holeX, holeY;
        std::array<LONG, 4> asked;  // left, right, top, bottom (inclusive)
        HRESULT expected;
        std::array<LONG, 4> box;
    } cases[] = {
        {"narrower than the hole's byte", 16, 2, 3, 0, {2, 5, 0, 0}, S_OK, {0, 8, 0, 1}},
        {"left past right", 16, 2, 6, 0, {5, 2, 0, 0}, S_OK, {5, 8, 0, 1}},
        {"whole, a byte begun in the row before", 5, 3, 4, 2, {0, 5, 0, 3}, S_OK, {0, 5, 2, 3}},
        {"right of the block", 16, 2, 15, 1, {100, 120, 0, 2}, S_FALSE, {0, 0, 0, 0}},
        {"left of the block", 16, 2, 0, 1, {-20, -3, 0, 2}, S_FALSE, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto block = MakeBlock(1, c.width, c.height, PT_UCHAR);
        SetPixel(block.Get(), 0, c.width, c.holeX, c.holeY, false);
        BoundingBoxAroundHoles box(true);
        ASSERT_EQ(S_OK, box.Init(block.Get()));
        EXPECT_EQ(c.expected, box.Compute(block.Get(), c.asked[0], c.asked[1], c.asked[2], c.asked[3])) << c.window;
        EXPECT_EQ(c.box, Box(box)) << c.window;
    }
}
