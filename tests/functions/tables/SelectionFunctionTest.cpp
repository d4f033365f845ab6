// The selection function against numpy.isin per band with the union and validity rule, on
// GeoTIFFs written here; what Bind refuses.
#include "functions/tables/SelectionFunction.h"

#include "platform/win/PlatformObject.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/functions/tables/TablesTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using namespace tables_test;

// The values go in through the double-typed interface, and the same object is handed back as
// IUniqueValues, the interface the arguments take. An empty vector gives an empty set rather than
// no set.
ComPtr<IUniqueValues> ValuesOf(const std::vector<double>& values)
{
    auto set = Create<IUniqueDoubleValues>(CLSID_UniqueValues);
    for (double value : values)
        set->AddDouble(value);
    return set.As<IUniqueValues>();
}

// The set is a temporary that ends with its own statement, so from then on the arguments'
// reference is what keeps it alive. Tests that change or withdraw the set later build their
// arguments by hand to keep hold of it.
ComPtr<ISelectionFunctionArguments> SelectionArguments(IUnknown* raster, const std::vector<double>& values)
{
    auto arguments = Create<ISelectionFunctionArguments>(CLSID_SelectionFunctionArguments);
    arguments->putref_Raster(raster);
    arguments->putref_UniqueValues(ValuesOf(values).Get());
    return arguments;
}

// Per band: 1 where the value is chosen, else the value; valid where it was valid and some band
// chose a value there.
constexpr const char* c_selectionOracle = R"(import sys
import numpy as np
from osgeo import gdal
path, values, out = sys.argv[1], [float(v) for v in sys.argv[2].split(',')], sys.argv[3]
ds = gdal.Open(path)
a = ds.ReadAsArray().astype('f8').reshape((ds.RasterCount, ds.RasterYSize, ds.RasterXSize))
nd = ds.GetRasterBand(1).GetNoDataValue()
chosen = np.isin(a, values)
r = np.where(chosen, 1.0, a)
r[(a == nd) | ~np.any(chosen, axis=0)] = np.nan
r.astype('<f8').tofile(out)
)";

TEST(SelectionFunction, BlocksEqualNumpyIsinWithTheUnionOfBands)
{
    struct Case {
        const char* says;
        rstPixelType type;
        LONG bands;
        std::vector<double> values;
    };
    // Each list mixes values the pattern produces with some it cannot. 1000 lies outside the u8
    // range, 4e9 fits an unsigned but not a signed 32-bit integer, and 6.25 falls between the
    // halves written to the real rasters. The -0.0 must select pixels of 0.0, since the two
    // compare equal.
    const Case cases[] = {
        {"u8, three bands", PT_UCHAR, 3, {3, 7, 10, 200, 255, 1000}},
        {"s16, one band", PT_SHORT, 1, {-4, 0, 17}},
        {"u32, two bands", PT_ULONG, 2, {5, 9, 4e9}},
        {"f32, two bands with a fraction", PT_FLOAT, 2, {0.5, 2, 19}},
        {"f64, one band", PT_DOUBLE, 1, {-0.0, 6.25}},
    };
    TestFolder folder;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // The cases share one folder, so the counter gives each its own file name.
        const std::wstring name = L"select" + std::to_wstring(n++) + L".tif";
        const bool real = c.type == PT_FLOAT || c.type == PT_DOUBLE;
        // NoData moves with the band, so a pixel can be missing in one band and chosen in another.
        // At (0, 0) of the two-band u32 case, band 0 holds 99, while band 1 holds 5, which is in
        // the list: band 1 must read 1 and band 0 must stay NoData.
        WriteGeoTiff(folder, TiffSpec{name, 70, 40, c.bands, c.type, 0, 0, 1, 99.0, [&](LONG b, LONG x, LONG y) {
                                          if ((x * 7 + y + b) % 23 == 0)
                                              return 99.0;
                                          // x / 2 is an integer division, so neighbouring columns
                                          // share a value. The result runs from 0 to 20, clear of
                                          // the NoData value 99.
                                          const double v = static_cast<double>((x / 2 + y * 3 + b * 5) % 21);
                                          // Real types get halves from 0 to 10, so 0.5 is a value
                                          // they hold exactly. The signed type is shifted to -5 to
                                          // 15, so that the list's -4 is met by negative pixels.
                                          return real ? v / 2 : v - (c.type == PT_SHORT ? 5 : 0);
                                      }});
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_SelectionFunction).Get(),
                                   SelectionArguments(OpenGeoTiff(folder, name).Get(), c.values).Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        const auto planes = ReadRaster(raster.Get(), 32);
        // Checked with an assertion that stops the test, because the loop below indexes planes by
        // band.
        ASSERT_EQ(static_cast<size_t>(c.bands), planes.size());
        std::ostringstream list;
        // Seventeen significant digits carry a double through text unchanged, so the script
        // compares with the same values the set holds.
        list.precision(17);
        for (size_t i = 0; i < c.values.size(); ++i)
            list << (i ? "," : "") << c.values[i];
        // The script reads three arguments and two are given here, the path and the
        // comma-separated list. Both are quoted so that each stays one argument.
        const std::vector<double> expected =
            RunNumpy(folder, c_selectionOracle, "'" + Narrow(folder.File(name)) + "' '" + list.str() + "'");
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.bands) * 70 * 40);
        // The script writes whole bands one after another, row by row. For band 1 at x = 2, y = 3
        // the index is (40 + 3) * 70 + 2 = 3012.
        for (LONG b = 0; b < c.bands; ++b)
            ExpectPlane(planes[b], [&](LONG x, LONG y) { return expected[(static_cast<size_t>(b) * 40 + y) * 70 + x]; });
    }
}

TEST(SelectionFunction, BindWantsARasterAndAValueSet)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"one.tif", 4, 4, 1, PT_UCHAR, 0, 0, 1, std::nullopt, [](LONG, LONG x, LONG) { return x; }});
    auto function = Create<IRasterFunction>(CLSID_SelectionFunction);
    auto arguments = Create<ISelectionFunctionArguments>(CLSID_SelectionFunctionArguments);
    ComPtr<IUniqueValues> values;
    // New arguments have no set: the getter answers S_FALSE, a success code, so callers must look
    // at the pointer and not only test for failure.
    EXPECT_EQ(S_FALSE, arguments->get_UniqueValues(values.Put()));
    EXPECT_FALSE(values);
    EXPECT_EQ(E_POINTER, arguments->get_UniqueValues(nullptr));
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    // Neither raster nor set is there yet. The next Bind has the raster and is still refused for
    // want of a set.
    EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get()));
    arguments->putref_Raster(OpenGeoTiff(folder, L"one.tif").Get());
    EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get()));
    // A set taken away, or a value that is no set, is no set: S_FALSE with none, and no Bind.
    for (const Variant& none : {Variant(static_cast<IUnknown*>(nullptr)), Variant(3.0)}) {
        // Putting the value by name succeeds even for the number 3.0. It is the getter and Bind
        // afterwards that treat it as no set.
        ASSERT_EQ(S_OK, QueryTo<IRasterFunctionArguments>(arguments.Get())->PutValue(BString(L"UniqueValues"), none));
        EXPECT_EQ(S_FALSE, arguments->get_UniqueValues(values.Put()));
        EXPECT_FALSE(values);
        EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get()));
    }
    // The same function object binds once both parts are present, so the refusals before it leave
    // nothing behind that blocks a later Bind.
    arguments->putref_UniqueValues(ValuesOf({2}).Get());
    EXPECT_EQ(S_OK, function->Bind(arguments.Get()));
}

// Arguments whose set is taken away leave the function without one: a read of the binding before
// fails rather than select by the set the caller withdrew.
TEST(SelectionFunction, ABindWithoutASetLeavesNoneToReadBy)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"row.tif", 4, 1, 1, PT_UCHAR, 0, 0, 1, std::nullopt, [](LONG, LONG x, LONG) { return x; }});
    auto arguments = Create<ISelectionFunctionArguments>(CLSID_SelectionFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(folder, L"row.tif").Get());
    arguments->putref_UniqueValues(ValuesOf({2}).Get());
    auto function = Create<IRasterFunction>(CLSID_SelectionFunction);
    auto dataset = BindDataset(function.Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // The row holds 0, 1, 2, 3, so only the pixel at x = 2 is chosen. This read shows the binding
    // worked before the set is withdrawn.
    ExpectPlane(ReadRaster(raster.Get())[0], [](LONG x, LONG) { return x == 2 ? 1.0 : NAN; });

    arguments->putref_UniqueValues(nullptr);
    // The raster made earlier still reads through this same function object, so the refused Bind
    // reaches it as well: the Read below has to fail.
    EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get()));
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(4, 1);
    ComPtr<IPixelBlock> block;
    // The block is made before the failing call and asserted on its own, so that the failure
    // expected next can only come from Read.
    ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
    EXPECT_TRUE(FAILED(raster->Read(Create<IPnt>(CLSID_Pnt).Get(), block.Get())));
}

// The set is held, not copied: a value added after Bind selects from the next read on.
TEST(SelectionFunction, AValueAddedToTheSetAfterBindIsSelected)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"row.tif", 4, 1, 1, PT_UCHAR, 0, 0, 1, std::nullopt, [](LONG, LONG x, LONG) { return x; }});
    auto values = ValuesOf({2});
    auto arguments = Create<ISelectionFunctionArguments>(CLSID_SelectionFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(folder, L"row.tif").Get());
    arguments->putref_UniqueValues(values.Get());
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_SelectionFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    ExpectPlane(ReadRaster(raster.Get())[0], [](LONG x, LONG) { return x == 2 ? 1.0 : NAN; });
    // The value is added through the set's other interface, with no new Bind and on the raster
    // already read once. Pixel 3 must therefore turn valid from a fresh lookup, not from a result
    // kept from the first read.
    values.As<IUniqueDoubleValues>()->AddDouble(3);
    ExpectPlane(ReadRaster(raster.Get())[0], [](LONG x, LONG) { return x >= 2 ? 1.0 : NAN; });
}

// The raster being read imposes its NoData on the input: a chosen value equal to it stays NoData.
TEST(SelectionFunction, TheRasterBeingReadImposesItsNoDataOnTheInput)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"row.tif", 4, 1, 1, PT_UCHAR, 0, 0, 1, std::nullopt, [](LONG, LONG x, LONG) { return x; }});
    auto function = Create<IRasterFunction>(CLSID_SelectionFunction);
    auto dataset = OpenGeoTiff(folder, L"row.tif");
    ASSERT_EQ(S_OK, function->Bind(SelectionArguments(dataset.Get(), {1, 2}).Get()));
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // The file has no NoData of its own; it is set on this raster only, after Bind. Read is then
    // called on the function directly, with this raster as its input.
    ASSERT_EQ(S_OK, raster.As<IRasterProps>()->put_NoDataValue(Variant(1.0)));
    auto block = MakeBlock(1, 4, 1, PT_UCHAR);
    ASSERT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(), block.Get()));
    // Pixel 1 is in the set but equals the NoData value, so it is invalid. Pixel 2 is chosen and
    // valid, and 0 and 3 are not chosen.
    EXPECT_EQ((std::vector<int>{0, 0, 1, 0}), Validity(block.As<IPixelBlock3>().Get(), 0, 4));
}

// A caller's block whose planes differ in element size: each plane is tested and written in its own
// type, the narrow one neither read nor written past its end.
TEST(SelectionFunction, EachPlaneOfACallersBlockIsMaskedInItsOwnType)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"pair.tif", 8, 1, 2, PT_UCHAR, 0, 0, 1, std::nullopt,
                          [](LONG b, LONG x, LONG) { return x + 10.0 * b; }});
    auto function = Create<IRasterFunction>(CLSID_SelectionFunction);
    auto dataset = OpenGeoTiff(folder, L"pair.tif");
    ASSERT_EQ(S_OK, function->Bind(SelectionArguments(dataset.Get(), {1, 12}).Get()));
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // Plane 0 takes eight bytes a pixel and plane 1 takes one, though both bands of the file are
    // bytes. Using one plane's element size for the other would misplace or overrun pixels.
    auto block = MakeBlockOfPlaneTypes(8, 1, {PT_DOUBLE, PT_UCHAR});
    ASSERT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(), block.As<IPixelBlock>().Get()));
    // 1 is chosen in plane 0, 12 in plane 1: pixels 1 and 2 stay valid in both.
    EXPECT_EQ((std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7}), Read(block.Get(), 0, 8));
    // The chosen 12 becomes 1, while pixels not chosen keep their values even where the mask marks
    // them invalid. In plane 0 the chosen value is itself 1, so only this plane shows the
    // replacement.
    EXPECT_EQ((std::vector<double>{10, 11, 1, 13, 14, 15, 16, 17}), Read(block.Get(), 1, 8));
    for (LONG p = 0; p < 2; ++p)
        EXPECT_EQ((std::vector<int>{0, 1, 1, 0, 0, 0, 0, 0}), Validity(block.Get(), p, 8)) << p;
}

// Documents of version 4 hold the function too: its record there is the base data and version 1,
// and reads back.
TEST(SelectionFunction, ItIsSavedInDocumentsFromVersionFourOn)
{
    auto function = Create<IPersistStream>(CLSID_SelectionFunction);
    // A stream of version 3 must make Save fail rather than write a record.
    EXPECT_EQ(E_FAIL, function->Save(StreamAt(toviGravonVersion3).Get(), FALSE));
    for (const toviGravonVersion version : {toviGravonVersion4, toviGravonVersion5}) {
        auto stream = StreamAt(version);
        ASSERT_EQ(S_OK, function->Save(stream.Get(), FALSE)) << version;
        const std::vector<BYTE> record = BytesOf(stream.Get());
        // Guards the step back of two bytes from the end below.
        ASSERT_GE(record.size(), 2u);
        // The record ends with the version as a 16-bit little-endian number, so 1 is stored as the
        // bytes 1, 0.
        EXPECT_EQ((std::vector<BYTE>{1, 0}), std::vector<BYTE>(record.end() - 2, record.end())) << version;
        auto copy = Create<IPersistStream>(CLSID_SelectionFunction);
        // Saving leaves the stream at its end, so it is rewound before the copy loads from it.
        // Equal bytes from a second save then show that nothing was lost.
        ASSERT_EQ(S_OK, copy->Load(Rewound(stream.Get()))) << version;
        auto again = StreamAt(version);
        ASSERT_EQ(S_OK, copy->Save(again.Get(), FALSE));
        EXPECT_EQ(record, BytesOf(again.Get())) << version;
    }
}

// A caller's set that compares within a tolerance and lists none of its values.
class NearTwo final : public PlatformObject<NearTwo, IUniqueValues, IUniqueDoubleValues> {
public:
    HRESULT get_Count(LONG* count) override { return *count = 1, S_OK; }
    HRESULT Add(VARIANT) override { return E_NOTIMPL; }
    HRESULT RemoveAll() override { return E_NOTIMPL; }
    HRESULT AddDouble(double) override { return E_NOTIMPL; }
    // A count of one with a value that cannot be fetched: a function that copied the values out to
    // compare them itself would fail on this set.
    HRESULT get_Value(LONG, double*) override { return E_NOTIMPL; }
    // Answers S_OK either way and tells a miss by position -1. Both ends of the tolerance count as
    // found: 1.5 and 2.5 give 0, 2.6 gives -1.
    HRESULT FindPosition(double value, LONG* position) override
    {
        ++asked;
        *position = std::fabs(value - 2.0) <= 0.5 ? 0 : -1;
        return S_OK;
    }
    LONG asked = 0;
};

// Each pixel is looked up in the caller's set, once, whatever the set's own comparison is.
TEST(SelectionFunction, TheCallersSetFindsEachPixelByItsOwnComparison)
{
    TestFolder folder;
    // Band 0 runs 0, 0.5, 1 and so on to 3.5, all exact in a float, so the pixels at the edges of
    // the tolerance are not moved by rounding. Band 1 is 9 everywhere and is never found.
    WriteGeoTiff(folder, {L"halves.tif", 8, 1, 2, PT_FLOAT, 0, 0, 1, std::nullopt,
                          [](LONG b, LONG x, LONG) { return b == 0 ? x / 2.0 : 9.0; }});
    // The plain pointer is kept to reach the counter, which the interfaces do not show. It owns
    // nothing and is good only while the object is held elsewhere, here by values.
    auto* set = new NearTwo;
    const auto values = ComPtr<IUniqueValues>::Adopt(set);
    auto arguments = Create<ISelectionFunctionArguments>(CLSID_SelectionFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(folder, L"halves.tif").Get());
    arguments->putref_UniqueValues(values.Get());
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_SelectionFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // Reset so that lookups made while binding or creating the raster do not count towards the
    // read.
    set->asked = 0;
    const auto planes = ReadRaster(raster.Get());
    // Eight pixels in each of two bands make 16 lookups. A pixel already chosen through band 0 is
    // still looked up in band 1.
    EXPECT_EQ(16, set->asked);
    // Pixels 3, 4 and 5 hold 1.5, 2.0 and 2.5, all within half of 2, and each becomes 1.
    ExpectPlane(planes[0], [](LONG x, LONG) { return x >= 3 && x <= 5 ? 1.0 : NAN; });
    // No pixel of this band is chosen, so the values stay 9, valid only where band 0 chose.
    ExpectPlane(planes[1], [](LONG x, LONG) { return x >= 3 && x <= 5 ? 9.0 : NAN; });
}

}  // namespace
