/*
 * Checks a raster info in memory: its defaults, the size it computes from extent and cell size,
 * the ranges its setters accept, and how it copies, shares and compares. Many tests put a
 * recognisable value into an output before a call, to tell an output left alone from one that was
 * cleared or filled. Several getters depend on earlier calls: the origin is derived from the
 * extent at the first request and then held, and NoData per band is cut to the band count in force
 * when it is read. The helpers in the middle build and unpack the variants that the NoData tests
 * need.
 */
#include "model/RasterInfo.h"
#include "platform/raster/RasterLimits.h"

#include "tests/model/RasterInfoTestSupport.h"
#include "tests/platform/TestSupport.h"
#include "tests/support/PlatformClassReplaced.h"

#include <cmath>
#include <functional>
#include <limits>

namespace {

TEST(RasterInfo, NewInfoHasTheDefaults)
{
    auto info = NewInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BlockWidth), 2048);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BlockHeight), 256);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_FirstPyramidLevel), 1);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_MaximumPyramidLevel), 30);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_PixelType), PT_UNKNOWN);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BandCount), 0);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_Resampling), VARIANT_FALSE);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_SupportBandSelection), VARIANT_FALSE);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo3::get_PacketSize), 4);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo3::get_PyramidResamplingType), -1);
    EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo3::get_CompressionQuality), 0);
    EXPECT_EQ(FormatOf(info.Get()), L"");
    EXPECT_EQ(CompressionTypeOf(info.Get()), L"");

    // A new raster info already holds an envelope, though an empty one, so the getter gives an
    // object and not NULL.
    ComPtr<IEnvelope> extent;
    ASSERT_EQ(info->get_Extent(extent.Put()), S_OK);
    ASSERT_TRUE(extent);
    EXPECT_EQ(NoDataOf(info.Get()).vt, VT_EMPTY);
    ComPtr<IPnt> cellSize;
    ASSERT_EQ(info->get_CellSize(cellSize.Put()), S_OK);
    // Starts from -1 so that the zeros checked below must have come from the call.
    double x = -1, y = -1;
    cellSize->QueryCoords(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    ComPtr<IPnt> maximumCellSize;
    EXPECT_EQ(info->get_MaximumCellSize(maximumCellSize.Put()), S_FALSE);
    EXPECT_FALSE(maximumCellSize);
    // Any non-NULL address will do, as it is not used as a table. It shows that the getter sets
    // the output to NULL when it answers S_FALSE.
    ITable* table = reinterpret_cast<ITable*>(info.Get());
    EXPECT_EQ(info->get_AttributeTable(&table), S_FALSE);
    EXPECT_EQ(table, nullptr);
    // With no cell size the width cannot be computed yet. Unlike the table above, the output must
    // then keep its value, which WidthOf in the persistence tests relies on.
    LONG width = 7;
    EXPECT_EQ(info->get_Width(&width), E_PENDING);
    EXPECT_EQ(width, 7);

    // For IsDirty, S_OK means changed since the last save and S_FALSE unchanged, so a new raster
    // info counts as unsaved.
    EXPECT_EQ(QueryTo<IPersistStream>(info.Get())->IsDirty(), S_OK);
}

// The extent is a function and not an object, so each envelope is created while its test runs and
// not when the parameters are listed. The cells are compared only where S_OK is expected.
struct SizeCase {
    const char* sentence;
    ComPtr<IEnvelope> (*extent)();
    double cellSize;
    HRESULT expected;
    LONG cells;
};

class RasterInfoSize : public testing::TestWithParam<SizeCase> {};

// A cell that is only partly covered counts once enough of it is covered: 995 / 10 = 99.5 gives
// 100, while 991 / 10 = 99.1 gives 99. Plain rounding up would turn 99.1 into 100, and cutting off
// would turn 99.5 into 99.
TEST_P(RasterInfoSize, IsTheExtentInCellsRoundedUpFromAFifth)
{
    const SizeCase& row = GetParam();
    auto info = NewInfo();
    info->put_Extent(row.extent().Get());
    info->put_CellSize(NewPair(row.cellSize, row.cellSize).Get());
    // No case expects -7, so finding it afterwards proves that a pending size leaves the output
    // untouched.
    LONG width = -7, height = -7;
    EXPECT_EQ(info->get_Width(&width), row.expected);
    EXPECT_EQ(info->get_Height(&height), row.expected);
    EXPECT_EQ(width, row.expected == S_OK ? row.cells : -7);
    EXPECT_EQ(height, row.expected == S_OK ? row.cells : -7);
}

// Equal sides and square cells let one expected number serve for both width and height.
ComPtr<IEnvelope> Square(double side) { return NewEnvelope(0, 0, side, side); }

// In the last case 1e12 / 1e-3 is 1e15 cells, far beyond the 2147483647 that a LONG can hold. The
// size must then be reported as pending and not wrapped to a wrong number.
INSTANTIATE_TEST_SUITE_P(
    Cases, RasterInfoSize,
    testing::Values(SizeCase{"1000 by cells of 10 is 100", [] { return Square(1000); }, 10, S_OK, 100},
                    SizeCase{"995 by cells of 10 is 100", [] { return Square(995); }, 10, S_OK, 100},
                    SizeCase{"991 by cells of 10 is 99", [] { return Square(991); }, 10, S_OK, 99},
                    SizeCase{"without a cell size the size is pending", [] { return Square(1000); }, 0, E_PENDING, 0},
                    SizeCase{"without an extent the size is pending", [] { return ComPtr<IEnvelope>(); }, 10,
                             E_PENDING, 0},
                    SizeCase{"an empty extent leaves the size pending",
                             [] { return NewObject<IEnvelope>(CLSID_Envelope); }, 10, E_PENDING, 0},
                    SizeCase{"a size beyond a 32-bit count stays pending", [] { return Square(1e12); }, 1e-3,
                             E_PENDING, 0}),
    [](const auto& info) { return ParamName(info.param.sentence); });

TEST(RasterInfo, SettersRefuseValuesOutOfRangeAndKeepTheOldOne)
{
    // One value goes to three setters with different ranges: pixel types from -1 to 14, packet
    // sizes from 1 up, and band counts from 0 to c_maxBandCount. The rows sit on both sides of
    // each of those limits.
    struct Row {
        LONG value;
        HRESULT pixelType;
        HRESULT packetSize;
        HRESULT bandCount;
    };
    const Row rows[] = {{-2, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG},
                        {-1, S_OK, E_INVALIDARG, E_INVALIDARG},
                        {0, S_OK, E_INVALIDARG, S_OK},
                        {1, S_OK, S_OK, S_OK},
                        {14, S_OK, S_OK, S_OK},
                        {15, E_INVALIDARG, S_OK, S_OK},
                        {c_maxBandCount, E_INVALIDARG, S_OK, S_OK},
                        {c_maxBandCount + 1, E_INVALIDARG, S_OK, E_INVALIDARG}};
    for (const Row& row : rows) {
        // A new object for each row, so a value accepted in one row cannot pass for the old value
        // in the next. The packet size is not set here, which is why a refusal leaves the default
        // of 4.
        auto info = NewInfo();
        info->put_PixelType(PT_FLOAT);
        info->put_BandCount(3);
        EXPECT_EQ(info->put_PixelType(static_cast<rstPixelType>(row.value)), row.pixelType) << row.value;
        EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_PixelType), row.pixelType == S_OK ? row.value : PT_FLOAT);
        EXPECT_EQ(info->put_PacketSize(row.value), row.packetSize) << row.value;
        EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo3::get_PacketSize), row.packetSize == S_OK ? row.value : 4);
        EXPECT_EQ(info->put_BandCount(row.value), row.bandCount) << row.value;
        EXPECT_EQ(ValueOf(info.Get(), &IRasterInfo::get_BandCount), row.bandCount == S_OK ? row.value : 3);
    }
}

// Cache formats are matched without regard to case and as a whole: CACHE/PNG24x is not taken for a
// PNG format. CACHE/RAW is known and clears the type, while an unknown cache format or one that is
// no cache leaves the type alone.
TEST(RasterInfo, FormatKeepsItsTextAndDerivesTheCompressionTypeOfCacheFormats)
{
    struct Row {
        const wchar_t* format;
        const wchar_t* compressionType;
    };
    const Row rows[] = {{L"cache/png8", L"PNG"},   {L"CACHE/JPEG", L"JPEG"},     {L"Cache/*", L"JPEGPNG"},
                        {L"CACHE/RAW", L""},       {L"CACHE/LERC2D", L"LERC"},   {L"TIFF", L"LZW"},
                        {L"CACHE/GIF", L"LZW"},    {L"CACHE/PNG24x", L"LZW"}};
    for (const Row& row : rows) {
        auto info = NewInfo();
        // Set before the format, so the three outcomes can be told apart: replaced by a derived
        // type, cleared, or still LZW.
        Class(info.Get())->put_CompressionType(L"LZW");
        EXPECT_EQ(info->put_Format(row.format), S_OK);
        EXPECT_EQ(FormatOf(info.Get()), row.format);
        EXPECT_EQ(CompressionTypeOf(info.Get()), row.compressionType) << row.format;
    }
}

TEST(RasterInfo, OriginIsTheExtentsUpperLeftOnceAndThenStays)
{
    auto info = NewInfo();
    info->put_Extent(NewEnvelope(10, 20, 110, 220).Get());
    ComPtr<IPoint> origin;
    ASSERT_EQ(info->get_Origin(origin.Put()), S_OK);
    ASSERT_TRUE(origin);
    double x = 0, y = 0;
    origin->QueryCoords(&x, &y);
    // The upper left corner is the smallest x and the largest y: 10 and 220 for the extent from
    // (10, 20) to (110, 220).
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 220);

    // The first get_Origin has fixed the origin, so a later extent must not move it. The
    // comparison below is of pointers: the very same point has to come back.
    info->put_Extent(NewEnvelope(0, 0, 1, 1).Get());
    ComPtr<IPoint> again;
    info->get_Origin(again.Put());
    EXPECT_EQ(again, origin);

    info->put_Extent(nullptr);
    // Needs a second raster info, because the first holds its origin by now. Without an extent
    // there is nothing to derive from, and the getter succeeds with NULL.
    auto noExtent = NewInfo();
    noExtent->put_Extent(nullptr);
    ComPtr<IPoint> none;
    EXPECT_EQ(noExtent->get_Origin(none.Put()), S_OK);
    EXPECT_FALSE(none);
}

TEST(RasterInfo, ExtentsAreTheInfosOwnCopies)
{
    auto info = NewInfo();
    auto given = NewEnvelope(0, 0, 100, 50);
    info->put_Extent(given.Get());
    info->put_NativeExtent(given.Get());
    // Changes the caller's envelope after it was handed over. The width of 100 below proves that
    // the setters made copies.
    given->PutCoords(0, 0, 1, 1);

    // The getters copy too: each call gives a different envelope, so shrinking the first to a
    // width of 7 must not show in the second.
    for (auto getter : {&IRasterInfo::get_Extent, &IRasterInfo::get_NativeExtent}) {
        ComPtr<IEnvelope> first, second;
        ASSERT_EQ((info.Get()->*getter)(first.Put()), S_OK);
        (info.Get()->*getter)(second.Put());
        ASSERT_TRUE(first && second);
        EXPECT_NE(first, given);
        EXPECT_NE(first, second);
        double width = 0;
        first->get_Width(&width);
        EXPECT_EQ(width, 100);
        first->PutCoords(0, 0, 7, 7);
        second->get_Width(&width);
        EXPECT_EQ(width, 100);
    }

    EXPECT_EQ(info->put_Extent(nullptr), S_OK);
    ComPtr<IEnvelope> cleared;
    EXPECT_EQ(info->get_Extent(cleared.Put()), S_OK);
    EXPECT_FALSE(cleared);
}

TEST(RasterInfo, StatisticsAndHistogramsAreListedByBand)
{
    auto info = NewInfo();
    auto s0 = NewStatistics(0, 1), s1 = NewStatistics(1, 2), s2 = NewStatistics(2, 3);
    // The list grows by one entry at a time: an index equal to its length appends, a smaller one
    // replaces, and anything beyond is refused. Bands therefore have to be set in ascending order.
    EXPECT_EQ(info->putref_Statistics(1, s0.Get()), E_INVALIDARG);  // beyond the end of an empty list
    EXPECT_EQ(info->putref_Statistics(-1, s0.Get()), E_INVALIDARG);
    EXPECT_EQ(info->putref_Statistics(0, s0.Get()), S_OK);
    EXPECT_EQ(info->putref_Statistics(1, s1.Get()), S_OK);
    EXPECT_EQ(info->putref_Statistics(0, s2.Get()), S_OK);  // replaces band 0

    struct Row {
        LONG band;
        HRESULT expected;
        IRasterStatistics* entry;
    };
    for (const Row& row : {Row{-1, E_INVALIDARG, nullptr}, Row{0, S_OK, s2.Get()}, Row{1, S_OK, s1.Get()},
                           Row{2, E_INVALIDARG, nullptr}}) {
        // Starts with s0, which no row expects, since s2 has taken its place at band 0. A refused
        // band must give NULL.
        ComPtr<IRasterStatistics> entry = s0;
        EXPECT_EQ(info->get_Statistics(row.band, entry.Put()), row.expected) << row.band;
        EXPECT_EQ(entry.Get(), row.entry) << row.band;
    }

    auto histogram = NewObject<IRasterHistogram>(CLSID_RasterHistogram);
    EXPECT_EQ(info->putref_Histogram(0, nullptr), S_OK);  // a band without histogram
    EXPECT_EQ(info->putref_Histogram(1, histogram.Get()), S_OK);
    ComPtr<IRasterHistogram> entry;
    EXPECT_EQ(info->get_Histogram(0, entry.Put()), S_OK);
    EXPECT_FALSE(entry);

    // Empties both lists, so even band 0 is now out of range and not merely without an entry.
    EXPECT_EQ(info->RemoveStatsHistograms(), S_OK);
    EXPECT_EQ(info->get_Statistics(0, ComPtr<IRasterStatistics>().Put()), E_INVALIDARG);
    EXPECT_EQ(info->get_Histogram(0, entry.Put()), E_INVALIDARG);
}

// A one-dimensional SAFEARRAY of values of type vt.
VARIANT VariantArrayOf(VARTYPE vt, std::initializer_list<LONG> values)
{
    // Returned as a plain VARIANT, which does not free its array by itself; whoever receives it
    // owns the array.
    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | vt;
    array.parray = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size()));
    LONG index = 0;
    for (LONG value : values) {
        VARIANT element;
        VariantInit(&element);
        element.vt = VT_I4;
        element.lVal = value;
        // Converts the element in place to the array's type, because SafeArrayPutElement copies
        // raw bytes and converts nothing itself.
        VariantChangeType(&element, &element, 0, vt);
        // The members of the variant's union share one address, so the address of lVal also
        // reaches a double or a 16-bit value.
        SafeArrayPutElement(array.parray, &index, &element.lVal);
        ++index;
    }
    return array;
}

// The value is stored as a double whatever the type says, so this suits VT_R8, and VT_EMPTY, where
// the value does not matter.
VARIANT ScalarVariant(VARTYPE vt, double value)
{
    VARIANT scalar;
    VariantInit(&scalar);
    scalar.vt = vt;
    scalar.dblVal = value;
    return scalar;
}

std::vector<Variant> VariantsOf(IVariantArray* array)
{
    LONG count = 0;
    array->get_Count(&count);
    // Sized beforehand, so that get_Element can write straight into each slot.
    std::vector<Variant> elements(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i)
        array->get_Element(i, &elements[static_cast<size_t>(i)]);
    return elements;
}

// The band count limits the array but does not stretch it: three values give two for two bands and
// none for no band, but still three for c_maxBandCount. A single value comes back as one element
// and is not repeated for each band.
TEST(RasterInfo, NoDataPerBandHasOneValuePerBandAtMost)
{
    struct Row {
        const char* sentence;
        // A function, so that each row's array is created only when the row runs.
        std::function<VARIANT()> noData;
        LONG bandCount;
        HRESULT expected;
        std::vector<LONG> values;
        VARTYPE type;
    };
    const Row rows[] = {
        {"three values for two bands give two",
         [] {
             return VariantArrayOf(VT_R8, {1, 2, 3});
         },
         2,
         S_OK,
         {1, 2},
         VT_R8},
        {"values for no band give none",
         [] {
             return VariantArrayOf(VT_R8, {1, 2, 3});
         },
         0,
         S_OK,
         {},
         VT_R8},
        {"a band count beyond the values stops at the last value",
         [] {
             return VariantArrayOf(VT_R8, {1, 2, 3});
         },
         c_maxBandCount,
         S_OK,
         {1, 2, 3},
         VT_R8},
        {"unsigned values come as 32-bit integers",
         [] {
             return VariantArrayOf(VT_UI2, {7, 65535});
         },
         2,
         S_OK,
         {7, 65535},
         VT_I4},
        {"one value stands for every band", [] { return ScalarVariant(VT_R8, -9999); }, 3, S_OK, {-9999}, VT_R8},
        {"no NoData gives no array", [] { return ScalarVariant(VT_EMPTY, 0); }, 3, S_FALSE, {}, VT_EMPTY},
    };
    for (const Row& row : rows) {
        auto info = NewInfo();
        Variant noData;
        *&noData = row.noData();
        info->put_NoData(noData);
        // Set after NoData on purpose: the count is applied when the array is read, not when the
        // values are stored.
        info->put_BandCount(row.bandCount);
        ComPtr<IVariantArray> array;
        ASSERT_EQ(Class(info.Get())->get_NoData(array.Put()), row.expected) << row.sentence;
        if (row.expected != S_OK) {
            EXPECT_FALSE(array) << row.sentence;
            continue;
        }
        auto elements = VariantsOf(array.Get());
        ASSERT_EQ(elements.size(), row.values.size()) << row.sentence;
        for (size_t i = 0; i < elements.size(); ++i) {
            EXPECT_EQ(elements[i].vt, row.type) << row.sentence;
            EXPECT_EQ(static_cast<LONG>(elements[i]), row.values[i]) << row.sentence;
        }
    }
}

TEST(RasterInfo, NoDataFromPerBandValues)
{
    auto values = NewObject<IVariantArray>(CLSID_VarArray);
    auto info = NewInfo();
    info->put_NoData(Variant(5.0));
    EXPECT_EQ(Class(info.Get())->put_NoData(values.Get()), S_OK);  // empty: NoData stays
    // The cast selects the overload that takes an array. NULL is accepted and, like an empty
    // array, does not clear the value held.
    EXPECT_EQ(Class(info.Get())->put_NoData(static_cast<IVariantArray*>(nullptr)), S_OK);
    EXPECT_EQ(static_cast<double>(NoDataOf(info.Get())), 5.0);

    // A single value is stored as a plain variant of its own type and not as an array of one.
    values->Add(Variant(LONG{1}, VT_I4));
    EXPECT_EQ(Class(info.Get())->put_NoData(values.Get()), S_OK);
    Variant one = NoDataOf(info.Get());
    EXPECT_EQ(one.vt, VT_I4);
    EXPECT_EQ(static_cast<LONG>(one), 1);

    // The integer 1 and the double 2.5 thus become the doubles 1.0 and 2.5. The order matters: it
    // is the last value added that decides.
    values->Add(Variant(2.5));  // the last value's type is the type of all of them
    EXPECT_EQ(Class(info.Get())->put_NoData(values.Get()), S_OK);
    Variant perBand = NoDataOf(info.Get());
    ASSERT_EQ(perBand.vt, VT_ARRAY | VT_R8);
    // Without this the count would still be 0 and the array would come back empty.
    info->put_BandCount(2);
    ComPtr<IVariantArray> back;
    Class(info.Get())->get_NoData(back.Put());
    auto elements = VariantsOf(back.Get());
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(static_cast<double>(elements[0]), 1.0);
    EXPECT_EQ(static_cast<double>(elements[1]), 2.5);
}

// A pair or per-band NoData array the platform cannot make fails the operation with the
// creation's code: a getter's out is NULL, whatever it held, and a maximum cell size is not kept.
TEST(RasterInfo, AnObjectThePlatformCannotMakeFailsTheOperation)
{
    auto info = NewInfo();
    auto maximum = NewPair(30, 40);
    // Has to come before the pair class is replaced below, because storing a maximum cell size
    // creates a pair of its own.
    info->put_MaximumCellSize(maximum.Get());
    info->put_NoData(Variant(-9999.0));
    // Also made while the classes can still be created. It holds no maximum cell size, so the
    // failed setter at the end can be seen to store nothing.
    auto fresh = NewInfo();
    PlatformClassReplaced<CLSID_Pnt> noPair(&PlatformClassReplaced<CLSID_Pnt>::Missing);
    PlatformClassReplaced<CLSID_VarArray> noArray(&PlatformClassReplaced<CLSID_VarArray>::Missing);

    struct Row {
        const char* sentence;
        std::function<HRESULT(void**)> get;
    };
    const Row rows[] = {
        {"the cell size", [&](void** out) { return info->get_CellSize(reinterpret_cast<IPnt**>(out)); }},
        {"the maximum cell size",
         [&](void** out) { return info->get_MaximumCellSize(reinterpret_cast<IPnt**>(out)); }},
        {"NoData per band",
         [&](void** out) { return Class(info.Get())->get_NoData(reinterpret_cast<IVariantArray**>(out)); }},
    };
    // These getters create their result on each call, which is why they can fail although the
    // values themselves are held.
    for (const Row& row : rows) {
        void* out = info.Get();  // a stale pointer the failure must not leave behind
        EXPECT_EQ(row.get(&out), REGDB_E_CLASSNOTREG) << row.sentence;
        EXPECT_EQ(out, nullptr) << row.sentence;
    }
    EXPECT_EQ(fresh->put_MaximumCellSize(maximum.Get()), REGDB_E_CLASSNOTREG);
    ComPtr<IPnt> kept;
    EXPECT_EQ(fresh->get_MaximumCellSize(kept.Put()), S_FALSE);
}

TEST(RasterInfo, EqualsOnlyItself)
{
    auto info = NewInfo();
    auto self = QueryTo<IClone>(info.Get());
    ComPtr<IClone> clone;
    ASSERT_EQ(self->Clone(clone.Put()), S_OK);
    // Both comparisons go by identity, so even a clone with equal values is different. Comparing
    // with NULL is answered with S_FALSE and is not an error.
    for (auto compare : {&IClone::IsEqual, &IClone::IsIdentical}) {
        VARIANT_BOOL result = VARIANT_FALSE;
        EXPECT_EQ((self.Get()->*compare)(self.Get(), &result), S_OK);
        EXPECT_EQ(result, VARIANT_TRUE);
        EXPECT_EQ((self.Get()->*compare)(clone.Get(), &result), S_FALSE);
        EXPECT_EQ(result, VARIANT_FALSE);
        EXPECT_EQ((self.Get()->*compare)(nullptr, &result), S_FALSE);
    }
}

TEST(RasterInfo, CloneCopiesValuesSharesObjectsAndDerivesTheCompressionTypeAnew)
{
    for (const wchar_t* format : {L"TIFF", L"CACHE/JPEG"}) {
        auto info = NewInfo();
        info->put_Extent(NewEnvelope(0, 0, 100, 100).Get());
        info->put_CellSize(NewPair(2, 4).Get());
        info->put_BandCount(2);
        info->put_PixelType(PT_USHORT);
        info->put_NoData(Variant(-1.0));
        info->put_Resampling(VARIANT_TRUE);
        info->put_SupportBandSelection(VARIANT_TRUE);
        info->put_Format(format);
        // Set after the format and different from what either format gives. The clone must not
        // carry LZW over: it derives the type from the format, which gives an empty one for TIFF
        // and JPEG for CACHE/JPEG.
        Class(info.Get())->put_CompressionType(L"LZW");
        info->put_PacketSize(9);
        info->put_MaximumCellSize(NewPair(8, 16).Get());
        auto properties = NewObject<IPropertySet>(CLSID_PropertySet);
        info->putref_Properties(properties.Get());
        auto statistics = NewStatistics(1, 2);
        // The NULL entry keeps band 1 in its place. A clone that skipped empty entries would move
        // its statistics to band 0.
        info->putref_Statistics(0, nullptr);
        info->putref_Statistics(1, statistics.Get());

        ComPtr<IClone> clone;
        ASSERT_EQ(QueryTo<IClone>(info.Get())->Clone(clone.Put()), S_OK);
        auto copy = QueryTo<IRasterInfo3>(clone.Get());
        ASSERT_TRUE(copy);
        LONG width = 0, height = 0;
        copy->get_Width(&width);
        copy->get_Height(&height);
        // The size follows from the copied extent and cell size: 100 / 2 = 50 columns and 100 / 4
        // = 25 rows.
        EXPECT_EQ(width, 50);
        EXPECT_EQ(height, 25);
        EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_PixelType), PT_USHORT);
        EXPECT_EQ(static_cast<double>(NoDataOf(copy.Get())), -1.0);
        EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo::get_SupportBandSelection), VARIANT_TRUE);
        EXPECT_EQ(ValueOf(copy.Get(), &IRasterInfo3::get_PacketSize), 9);
        EXPECT_EQ(FormatOf(copy.Get()), format);
        EXPECT_EQ(CompressionTypeOf(copy.Get()), std::wstring(format) == L"TIFF" ? L"" : L"JPEG");
        ComPtr<IPropertySet> shared;
        copy->get_Properties(shared.Put());
        // The same object and not an equal one: a change made through the clone's property set
        // also shows in the original.
        EXPECT_EQ(shared, properties);
        // Band 0 has no statistics; band 1's stay at band 1.
        ComPtr<IRasterStatistics> copied;
        EXPECT_EQ(copy->get_Statistics(0, copied.Put()), S_OK);
        EXPECT_FALSE(copied);
        EXPECT_EQ(copy->get_Statistics(1, copied.Put()), S_OK);
        EXPECT_EQ(copied, statistics);
        ComPtr<IPnt> maximum;
        ASSERT_EQ(copy->get_MaximumCellSize(maximum.Put()), S_OK);
        double x = 0, y = 0;
        maximum->QueryCoords(&x, &y);
        EXPECT_EQ(x, 8);
        EXPECT_EQ(y, 16);
    }
}

TEST(RasterInfo, AssignSharesStatisticsOfEveryBandAndRefusesOtherObjects)
{
    auto source = NewInfo();
    auto s0 = NewStatistics(0, 1), s1 = NewStatistics(1, 2);
    source->put_BandCount(c_maxBandCount);  // the lists, not the count, end the copy
    source->putref_Statistics(0, s0.Get());
    source->putref_Statistics(1, s1.Get());
    auto target = NewInfo();
    auto clone = QueryTo<IClone>(target.Get());
    EXPECT_EQ(clone->Assign(QueryTo<IClone>(source.Get()).Get()), S_OK);
    ComPtr<IRasterStatistics> entry;
    EXPECT_EQ(target->get_Statistics(1, entry.Put()), S_OK);
    EXPECT_EQ(entry, s1);

    EXPECT_EQ(clone->Assign(nullptr), E_INVALIDARG);
    // An envelope can be cloned as well, so it gets past the interface type. Assign must find out
    // for itself that it is not a raster info.
    auto envelope = QueryTo<IClone>(NewEnvelope(0, 0, 1, 1).Get());
    EXPECT_EQ(clone->Assign(envelope.Get()), E_INVALIDARG);
    // Source and target are one object here. Clearing the target's lists before copying would lose
    // the entries, so the statistics of band 1 are checked again afterwards.
    EXPECT_EQ(clone->Assign(clone.Get()), S_OK);  // itself
    EXPECT_EQ(target->get_Statistics(1, entry.Put()), S_OK);
    EXPECT_EQ(entry, s1);
}

}  // namespace
