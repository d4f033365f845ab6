// The pixel block: shape, storage by reference, the NoData routines Clear and Mask, and Copy.
#include "platform/framework/Variant.h"
#include "platform/raster/BitMask.h"
#include "platform/raster/PixelBlockNoData.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"

#include <cfloat>
#include <cmath>

namespace {

TEST(PixelBlockTest, ANewBlockHoldsZerosAndEveryPixelValidInEachPlaneOfItsType)
{
    // The arguments are planes, width, height and pixel type, so each plane has 15 pixels of two
    // bytes.
    ComPtr<IPixelBlock3> block = MakeBlock(2, 5, 3, PT_SHORT);
    LONG planes = 0, width = 0, height = 0, size = 0;
    ASSERT_EQ(S_OK, block->get_Planes(&planes));
    ASSERT_EQ(S_OK, block->get_Width(&width));
    ASSERT_EQ(S_OK, block->get_Height(&height));
    ASSERT_EQ(S_OK, block->get_PixelSize(1, &size));
    EXPECT_EQ(2, planes);
    EXPECT_EQ(5, width);
    EXPECT_EQ(3, height);
    EXPECT_EQ(2, size);
    for (LONG p = 0; p < 2; ++p) {
        EXPECT_EQ(PT_SHORT, TypeOf(block.Get(), p));
        EXPECT_EQ(std::vector<double>(15, 0.0), Read(block.Get(), p, 15));
        EXPECT_EQ(std::vector<int>(15, 1), Validity(block.Get(), p, 15));
    }
    // Starts as true so that the check below fails if the call leaves it unwritten.
    VARIANT_BOOL any = VARIANT_TRUE;
    EXPECT_EQ(S_OK, block.As<IPixelBlock4>()->HasInvalidPixels(&any));
    EXPECT_EQ(VARIANT_FALSE, any);
    void* pixels = nullptr;
    BYTE* mask = nullptr;
    // QueryPlane must hand out the block's own storage, the same addresses that the helpers read
    // through, and not a copy.
    ASSERT_EQ(S_OK, block.As<IPixelBlockImpl>()->QueryPlane(1, &pixels, &mask));
    EXPECT_EQ(PixelsOf(block.Get(), 1), pixels);
    EXPECT_EQ(MaskOf(block.Get(), 1), mask);
    rstPixelType type;
    // Planes count from 0, so index 2 is the first one outside a block of two.
    EXPECT_EQ(E_INVALIDARG, block->get_PixelType(2, &type));
    EXPECT_EQ(E_POINTER, block->get_Width(nullptr));
}

TEST(PixelBlockTest, InitRefusesBadShapesAndLeavesTheBlockAsItWas)
{
    struct Case {
        LONG planes, width, height;
        LONG type;
    };
    // Each case has one bad argument: no planes, no width, a negative height, or a type that
    // cannot be stored. In the last, each size is acceptable alone, but 65536 * 65536 = 2^32
    // pixels would wrap to 0 in 32 bits.
    const Case cases[] = {{0, 4, 4, PT_UCHAR},    {1, 0, 4, PT_UCHAR},  {1, 4, -1, PT_UCHAR},
                          {1, 4, 4, PT_UNKNOWN},  {1, 4, 4, 15},        {1, 65536, 65536, PT_UCHAR}};
    // The same block goes through all cases, so its old width and type must survive each refusal.
    ComPtr<IPixelBlock3> block = MakeBlock(1, 2, 2, PT_FLOAT);
    ComPtr<IPixelBlock4> init = block.As<IPixelBlock4>();
    for (const Case& c : cases) {
        EXPECT_EQ(E_INVALIDARG, init->Init(c.planes, c.width, c.height, static_cast<rstPixelType>(c.type)));
        LONG width = 0;
        block->get_Width(&width);
        EXPECT_EQ(2, width);
        EXPECT_EQ(PT_FLOAT, TypeOf(block.Get(), 0));
    }
}

TEST(PixelBlockTest, PlanesAreHandedOutByReferenceAndOutliveTheCallersVariant)
{
    ComPtr<IPixelBlock3> block = MakeBlock(1, 3, 2, PT_FLOAT);
    {
        Variant pixels;
        ASSERT_EQ(S_OK, block->get_PixelData(0, &pixels));
        // By reference means that pparray points to the block's own array pointer, so writes
        // through it reach the block directly.
        ASSERT_EQ(VT_BYREF | VT_ARRAY | VT_R4, pixels.vt);
        SAFEARRAY* array = *pixels.pparray;
        ASSERT_EQ(2u, SafeArrayGetDim(array));
        LONG columns = 0, rows = 0;
        // SafeArrayGetUBound numbers dimensions from 1 and gives the last index, not the size:
        // width 3 reads as 2 and height 2 as 1.
        SafeArrayGetUBound(array, 1, &columns);
        SafeArrayGetUBound(array, 2, &rows);
        EXPECT_EQ(2, columns);  // dimension 1 runs along a row
        EXPECT_EQ(1, rows);
        static_cast<float*>(array->pvData)[4] = 7.5f;  // pixel (1, 1)
        // The block keeps its array locked, so a caller who tries to destroy it is refused and the
        // storage survives.
        EXPECT_EQ(DISP_E_ARRAYISLOCKED, SafeArrayDestroy(array));

        Variant mask;
        ASSERT_EQ(S_OK, block->get_NoDataMask(0, &mask));
        ASSERT_EQ(VT_BYREF | VT_ARRAY | VT_UI1, mask.vt);
        EXPECT_EQ(1u, (*mask.pparray)->rgsabound[0].cElements);
        // Pixel 4 is bit 0x80 >> 4 = 0x08. A cleared bit means invalid, so the other bits are kept
        // by the AND.
        static_cast<BYTE*>((*mask.pparray)->pvData)[0] &= static_cast<BYTE>(~0x08);  // pixel 4 invalid
    }  // clearing the caller's VARIANTs leaves the block's storage alone
    EXPECT_EQ(std::vector<double>({0, 0, 0, 0, 7.5, 0}), Read(block.Get(), 0, 6));
    EXPECT_EQ(std::vector<int>({1, 1, 1, 1, 0, 1}), Validity(block.Get(), 0, 6));
}

TEST(PixelBlockTest, AMaskViewWorksOnTheBlocksMaskInPlaceAndACopyDoesNot)
{
    ComPtr<IPixelBlock3> block = MakeBlock(2, 4, 3, PT_UCHAR);
    {
        // The view covers plane 1 only; plane 0 is checked afterwards to show that it was not
        // touched.
        BitMask view(block.Get(), 1);
        ASSERT_EQ(4, view.width);
        ASSERT_EQ(3, view.height);
        EXPECT_EQ(MaskOf(block.Get(), 1), view.bits);
        view.SetAllInvalid();
        // Column 1 and row 1, two wide and one high: in rows of four these are pixels 1 * 4 + 1 =
        // 5 and 6.
        view.SetValid(1, 1, 2, 1);
        // The copy has bits of its own. If it shared the view's, SetAllValid would turn the whole
        // plane valid and the check below would fail.
        BitMask copy(view);
        copy.SetAllValid();
    }  // the view's end leaves the mask with the block
    EXPECT_EQ(std::vector<int>({0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}), Validity(block.Get(), 1, 12));
    EXPECT_EQ(std::vector<int>(12, 1), Validity(block.Get(), 0, 12));
    // The constructor cannot return an error code, so a plane out of range or a missing block
    // shows as null bits. Callers have to test for that.
    EXPECT_EQ(nullptr, BitMask(block.Get(), 2).bits);
    EXPECT_EQ(nullptr, BitMask(nullptr, 0).bits);
}

TEST(PixelBlockTest, ClearFillsEachPlaneWithItsNoDataAndMarksEveryPixelInvalid)
{
    // 3 x 3 pixels: two mask bytes, the second with one pixel and seven spare bits.
    ComPtr<IPixelBlock3> block = MakeBlock(3, 3, 3, PT_UCHAR);
    Fill(block.Get(), 0, std::vector<double>(9, 1.0));
    // Two values for three planes, so the last plane has none of its own and is filled with 0.
    const VARIANT values[] = {Variant(5.0), Variant(-1.0)};
    Variant noData;
    ASSERT_EQ(S_OK, MakeNoData(values, 2, VT_R8, &noData));

    ASSERT_EQ(S_OK, Clear(block.Get(), noData));
    EXPECT_EQ(std::vector<double>(9, 5.0), Read(block.Get(), 0, 9));
    EXPECT_EQ(std::vector<double>(9, 0.0), Read(block.Get(), 1, 9));  // -1 saturates
    EXPECT_EQ(std::vector<double>(9, 0.0), Read(block.Get(), 2, 9));  // no value for plane 2
    for (LONG p = 0; p < 3; ++p) {
        EXPECT_EQ(0x00, MaskOf(block.Get(), p)[0]);
        // Pixel 8 is the top bit of the second byte. Clearing only that bit leaves 0x7F; a zero
        // here would mean the spare bits had been cleared too.
        EXPECT_EQ(0x7F, MaskOf(block.Get(), p)[1]) << "spare bits stay set";
    }
    VARIANT_BOOL any = VARIANT_FALSE;
    block.As<IPixelBlock4>()->HasInvalidPixels(&any);
    EXPECT_EQ(VARIANT_TRUE, any);

    // Reset undoes Clear in both respects: pixels go back to 0 and the mask back to all valid.
    ASSERT_EQ(S_OK, block.As<IPixelBlockImpl>()->Reset());
    EXPECT_EQ(std::vector<double>(9, 0.0), Read(block.Get(), 0, 9));
    EXPECT_EQ(std::vector<int>(9, 1), Validity(block.Get(), 0, 9));
    EXPECT_EQ(E_POINTER, Clear(nullptr, noData));
    // Text that is not a number cannot serve as a NoData value.
    EXPECT_EQ(E_INVALIDARG, Clear(block.Get(), Variant(L"high")));
}

// Five pixels of one type, the NoData looked for and the validity expected afterwards. The
// sentence also gives the test case its name.
struct MaskCase {
    const char* sentence;
    rstPixelType type;
    std::vector<double> values;
    double noData;
    std::vector<int> valid;
};

class MaskTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, MarksInvalidThePixelsHoldingNoData)
{
    const MaskCase& c = GetParam();
    ComPtr<IPixelBlock3> block = MakeBlock(1, 5, 1, c.type);
    Fill(block.Get(), 0, c.values);
    // The fifth pixel starts out invalid in every case and must remain so whether or not it
    // matches, because Mask only takes validity away.
    SetValidity(block.Get(), 0, {1, 1, 1, 1, 0});
    ASSERT_EQ(S_OK, Mask(Variant(c.noData), block.Get()));
    EXPECT_EQ(c.valid, Validity(block.Get(), 0, 5));
}

// The NoData is not simply cast to the pixel type: 2.5 cut to 2 would hit the short pixels, and
// 511 would become 255 in a byte and hit the first pixel. For floats it does have to be rounded,
// since 0.1 as a float differs from 0.1 as a double. NaN needs a test of its own because it is not
// equal to itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskTest,
    testing::Values(MaskCase{"equal integers turn invalid and invalid pixels stay so", PT_UCHAR, {0, 5, 5, 7, 7}, 5,
                             {1, 0, 0, 1, 0}},
                    MaskCase{"a fractional NoData matches no integer", PT_SHORT, {2, 3, 2, 3, 2}, 2.5, {1, 1, 1, 1, 0}},
                    MaskCase{"a NoData beyond the type matches nothing", PT_UCHAR, {255, 44, 0, 1, 0}, 511,
                             {1, 1, 1, 1, 0}},
                    MaskCase{"a double NoData matches the float it rounds to", PT_FLOAT, {0.1, 0.2, 0.1, 1, 0}, 0.1,
                             {0, 1, 0, 1, 0}},
                    MaskCase{"NaN matches NaN", PT_DOUBLE, {NaN, 1, NaN, 2, 3}, NaN, {0, 1, 0, 1, 0}},
                    MaskCase{"the lowest float matches", PT_FLOAT, {-FLT_MAX, 0, 1, 2, 3}, -FLT_MAX, {0, 1, 1, 1, 0}}),
    [](const auto& info) { return ParamName(info.param.sentence); });

// Hits spread over a block larger than the stretches the mask is computed in, ending in a part of
// a mask byte: every hit turns invalid, every other pixel keeps its validity.
TEST(PixelBlockTest, MaskFindsEveryHitOfALargeBlock)
{
    // 29 x 21 is 609 pixels, or 76 full mask bytes and one pixel in the 77th.
    constexpr LONG c_width = 29, c_height = 21;
    const size_t count = c_width * c_height;
    ComPtr<IPixelBlock3> block = MakeBlock(1, c_width, c_height, PT_USHORT);
    std::vector<double> values;
    std::vector<int> valid, expected;
    for (size_t i = 0; i < count; ++i) {
        // As 7 and 251 have no common factor, 250 turns up once in 251 pixels: at pixel 215 (1505
        // % 251 = 250) and again at 466.
        values.push_back(static_cast<double>(i * 7 % 251));
        valid.push_back(i % 97 == 3 ? 0 : 1);
        // A pixel stays valid only if it was valid before and does not hold the NoData.
        expected.push_back(valid.back() && values.back() != 250 ? 1 : 0);
    }
    Fill(block.Get(), 0, values);
    SetValidity(block.Get(), 0, valid);
    ASSERT_EQ(S_OK, Mask(Variant(250.0), block.Get()));
    EXPECT_EQ(expected, Validity(block.Get(), 0, count));
}

TEST(PixelBlockTest, MaskThroughABandMapMarksOnlyMappedPlanesEachWithItsOwnNoData)
{
    ComPtr<IPixelBlock3> block = MakeBlock(3, 2, 1, PT_LONG);
    for (LONG p = 0; p < 3; ++p)
        Fill(block.Get(), p, {1, 2});
    const VARIANT values[] = {Variant(1.0), Variant(2.0), Variant(1.0)};
    Variant noData;
    ASSERT_EQ(S_OK, MakeNoData(values, 3, VT_I4, &noData));
    // Planes 0 and 1 use the values 1 and 2. The -1 leaves plane 2 alone, although the third
    // value, 1, would have matched its first pixel.
    const LONG map[] = {0, 1, -1};
    ASSERT_EQ(S_OK, Mask(noData, map, 3, block.Get()));
    EXPECT_EQ(std::vector<int>({0, 1}), Validity(block.Get(), 0, 2));
    EXPECT_EQ(std::vector<int>({1, 0}), Validity(block.Get(), 1, 2));
    EXPECT_EQ(std::vector<int>({1, 1}), Validity(block.Get(), 2, 2));
    // A map of four entries does not fit a block of three planes. The array has only three, so the
    // call must be refused before a fourth is read.
    EXPECT_EQ(E_INVALIDARG, Mask(noData, map, 4, block.Get()));
    EXPECT_EQ(E_INVALIDARG, Mask(Variant(L"none"), block.Get()));
    EXPECT_EQ(E_POINTER, Mask(noData, nullptr));
}

TEST(PixelBlockTest, CopyPastesPixelsAndValidityOfThePartOfTheSourceInsideTheTarget)
{
    // A 2 x 2 source with one invalid pixel, pasted at offsets that keep all of it, or cut it at
    // each side; the target's other pixels stay as they were.
    struct Case {
        LONG column, row;
        std::vector<double> values;
        std::vector<int> valid;
    };
    // At (1, 1) the invalid source pixel lands on target pixel 3 * 2 + 1 = 7 and makes it invalid
    // too. At (-1, -1) only the source's last pixel, 4, remains, on target pixel 0. At (2, 0) only
    // its left column fits. At (3, 0) nothing overlaps, which is still S_OK.
    const Case cases[] = {
        {1, 1, {9, 9, 9, 9, 1, 2, 9, 0, 4}, {1, 1, 1, 1, 1, 1, 1, 0, 1}},
        {-1, -1, {4, 9, 9, 9, 9, 9, 9, 9, 9}, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {2, 0, {9, 9, 1, 9, 9, 0, 9, 9, 9}, {1, 1, 1, 1, 1, 0, 1, 1, 1}},
        {3, 0, {9, 9, 9, 9, 9, 9, 9, 9, 9}, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        ComPtr<IPixelBlock3> source = MakeBlock(1, 2, 2, PT_FLOAT);
        Fill(source.Get(), 0, {1, 2, 3, 4});
        SetValidity(source.Get(), 0, {1, 1, 0, 1});
        ComPtr<IPixelBlock3> target = MakeBlock(1, 3, 3, PT_FLOAT);
        Fill(target.Get(), 0, std::vector<double>(9, 9.0));
        ASSERT_EQ(S_OK, platform::Copy(c.column, c.row, source.Get(), target.Get()));
        EXPECT_EQ(c.valid, Validity(target.Get(), 0, 9)) << c.column << "," << c.row;
        const auto values = Read(target.Get(), 0, 9);
        // Values are compared only at valid pixels, so the 0 listed for an invalid one is just a
        // filler.
        for (size_t i = 0; i < 9; ++i)
            if (c.valid[i]) {
                EXPECT_EQ(c.values[i], values[i]) << c.column << "," << c.row << " pixel " << i;
            }
    }
    ComPtr<IPixelBlock3> bytes = MakeBlock(1, 2, 2, PT_UCHAR);
    ComPtr<IPixelBlock3> floats = MakeBlock(1, 2, 2, PT_FLOAT);
    // Copy does not convert: source and target must have the same pixel type and, as the next
    // check shows, the same number of planes.
    EXPECT_EQ(E_INVALIDARG, platform::Copy(0, 0, bytes.Get(), floats.Get()));
    EXPECT_EQ(E_INVALIDARG, platform::Copy(0, 0, MakeBlock(2, 2, 2, PT_FLOAT).Get(), floats.Get()));
    // A block whose later plane is of another type than its first (a caller's block may be one):
    // the copy would write its narrower plane in the first plane's pixel size. Refused, untouched.
    ComPtr<IPixelBlock3> pair = MakeBlock(2, 2, 2, PT_FLOAT);
    ComPtr<IPixelBlock3> mixed = MakeBlockOfPlaneTypes(2, 2, {PT_FLOAT, PT_UCHAR});
    // The 300 does not fit a byte and the 9s fill the byte plane, so any write into that plane
    // would change what is read back below.
    Fill(pair.Get(), 1, {300, 300, 300, 300});
    Fill(mixed.Get(), 1, {9, 9, 9, 9});
    EXPECT_EQ(E_INVALIDARG, platform::Copy(0, 0, pair.Get(), mixed.Get()));
    EXPECT_EQ(E_INVALIDARG, Subset(0, 0, pair.Get(), mixed.Get()));
    // The opposite direction is refused as well, since the byte plane would be read in the size of
    // a float.
    EXPECT_EQ(E_INVALIDARG, platform::Copy(0, 0, mixed.Get(), pair.Get()));
    EXPECT_EQ((std::vector<double>{9, 9, 9, 9}), Read(mixed.Get(), 1, 4));
    EXPECT_EQ(E_POINTER, platform::Copy(0, 0, nullptr, floats.Get()));
}

}  // namespace
