// The platform's colours and colour ramps: algorithmic ramps run from their first to their last
// colour, random ramps repeat for a seed, sizes below 1 make no ramp, the gallery finds its ramps
// by name in any case, and colours and ramps persist.
#include "interfaces/colour.h"
#include "platform/framework/BString.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <vector>

namespace {

// LONG colours carry red in the lowest byte and blue in the third, so 0x0000FF is red and 0xFF0000
// is blue.
ComPtr<IColor> ColourOf(LONG rgb)
{
    auto colour = Create<IColor>(CLSID_RgbColor);
    colour->put_RGB(rgb);
    return colour;
}

// The RGB values a ramp made, or nothing when CreateRamp reports a failure.
std::vector<LONG> Made(IColorRamp* ramp, LONG size)
{
    // The size is passed on unchecked, so that sizes of 0 or below reach the ramp itself and are
    // refused there.
    ramp->put_Size(size);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(S_OK, ramp->CreateRamp(&ok));
    std::vector<LONG> colours;
    // CreateRamp answers S_OK even when it makes nothing; the flag alone tells, and while it is
    // false the list stays empty.
    for (LONG i = 0; ok && i < size; ++i) {
        ComPtr<IColor> colour;
        EXPECT_EQ(S_OK, ramp->get_Color(i, colour.Put()));
        LONG rgb = 0;
        colour->get_RGB(&rgb);
        colours.push_back(rgb);
    }
    ComPtr<IColor> beyond;
    // The index just past the last colour must be refused. For a ramp that was not made this is
    // index 0, which shows that it holds no colours at all.
    EXPECT_EQ(E_INVALIDARG, ramp->get_Color(static_cast<LONG>(colours.size()), beyond.Put()));
    return colours;
}

ComPtr<IAlgorithmicColorRamp> Ramp(LONG from, LONG to, toviColorRampAlgorithm algorithm = toviLinearRGBAlgorithm)
{
    auto ramp = Create<IAlgorithmicColorRamp>(CLSID_AlgorithmicColorRamp);
    ramp->put_FromColor(ColourOf(from).Get());
    ramp->put_ToColor(ColourOf(to).Get());
    ramp->put_Algorithm(algorithm);
    return ramp;
}

TEST(AlgorithmicColorRamp, RunsFromItsFirstToItsLastColourAndNeedsRoomForBoth)
{
    // Half of 0xFF is 127.5 and comes out as 0x80, and half of 0x80 is 0x40, which gives the
    // middle colour 0x804000.
    auto ramp = Ramp(0x000000, 0xFF8000);
    EXPECT_EQ((std::vector<LONG>{0x000000, 0x804000, 0xFF8000}), Made(ramp.Get(), 3));
    EXPECT_TRUE(Made(ramp.Get(), 1).empty());
    EXPECT_TRUE(Made(ramp.Get(), 0).empty());
    EXPECT_TRUE(Made(ramp.Get(), -4).empty());
    // Red to blue through HSV goes the short way, through magenta.
    const auto hsv = Made(Ramp(0x0000FF, 0xFF0000, toviHSVAlgorithm).Get(), 3);
    // Hue runs from 0 to 240 degrees. The short way passes 300, which is magenta; the long way
    // would put green, 0x00FF00, in the middle.
    EXPECT_EQ(0xFF00FF, hsv[1]);
    // Without end colours even a size that has room for both makes no ramp.
    auto noEnds = Create<IAlgorithmicColorRamp>(CLSID_AlgorithmicColorRamp);
    EXPECT_TRUE(Made(noEnds.Get(), 4).empty());
}

TEST(RandomColorRamp, TheSameSeedGivesTheSameColours)
{
    auto first = Create<IRandomColorRamp>(CLSID_RandomColorRamp), second = Create<IRandomColorRamp>(CLSID_RandomColorRamp);
    first->put_Seed(7);
    second->put_Seed(7);
    const auto colours = Made(first.Get(), 50);
    EXPECT_EQ(colours, Made(second.Get(), 50));
    // The same object is seeded again, so a ramp must take up a seed set after it has already made
    // colours.
    second->put_Seed(8);
    EXPECT_NE(colours, Made(second.Get(), 50));
    EXPECT_TRUE(Made(first.Get(), 0).empty());
}

TEST(StyleGallery, FindsItsColourRampsByNameInAnyCase)
{
    auto gallery = Create<IStyleGallery>(CLSID_StyleGallery);
    ComPtr<IEnumStyleGalleryItem> items;
    // A class without items is reported as S_FALSE, not as an error.
    EXPECT_EQ(S_FALSE, gallery->get_Items(L"Fill Symbols", L"", L"", items.Put()));
    ASSERT_EQ(S_OK, gallery->get_Items(L"Color Ramps", L"", L"", items.Put()));
    ComPtr<IStyleGalleryItem> item;
    ComPtr<IColorRamp> found;
    // The walk ends at the first match or as soon as Next returns anything but S_OK, so a missing
    // ramp fails the check below.
    while (!found && items->Next(item.Put()) == S_OK) {
        BString name;
        item->get_Name(&name);
        if (wcscasecmp(name, L"BLACK TO WHITE") == 0) {
            ComPtr<IUnknown> object;
            ASSERT_EQ(S_OK, item->get_Item(object.Put()));
            found = object.As<IColorRamp>();
        }
    }
    ASSERT_TRUE(found);
    const auto colours = Made(found.Get(), 256);
    EXPECT_EQ(0x000000, colours.front());
    // With 256 colours from 0 to 255 each index is its own grey level, so index 128 must be
    // exactly 0x80 in each channel.
    EXPECT_EQ(0x808080, colours[128]);
    EXPECT_EQ(0xFFFFFF, colours.back());
}

TEST(ColorRamps, PersistAndRefuseCutRecords)
{
    auto ramp = Ramp(0x102030, 0x405060, toviHSVAlgorithm);
    ramp->put_Name(L"ramp");
    ramp->put_Size(9);
    auto random = Create<IRandomColorRamp>(CLSID_RandomColorRamp);
    random->put_Seed(42);
    auto colour = ColourOf(0x123456);
    colour->put_Transparency(128);
    for (IUnknown* object : {static_cast<IUnknown*>(ramp.Get()), static_cast<IUnknown*>(random.Get()),
                             static_cast<IUnknown*>(colour.Get())}) {
        RoundTrip(object);
        XmlRoundTrip(object);
        ExpectTruncatedDataFails(object);
    }
    auto copy = RoundTripAs<IAlgorithmicColorRamp>(ramp.Get());
    // Equal colours show that both end colours and the HSV algorithm came back from the stored
    // form.
    EXPECT_EQ(Made(ramp.Get(), 9), Made(copy.Get(), 9));
}

}  // namespace
