// Raster value objects: statistics, histograms, their arrays, colormaps and levels of detail.
#include "interfaces/raster.h"
#include "platform/framework/Variant.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A VT_ARRAY of type holding values.
template <class T>
Variant ArrayOf(VARTYPE type, const std::vector<T>& values)
{
    // T has to be the C++ type of the elements that type names, such as double for VT_R8 or LONG
    // for VT_I4. The copy below writes through a T pointer into memory sized by type, and nothing
    // checks that the two agree.
    Variant result;
    SAFEARRAY* array = SafeArrayCreateVector(type, 0, static_cast<ULONG>(values.size()));
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    std::copy(values.begin(), values.end(), static_cast<T*>(data));
    // Ends the lock taken by SafeArrayAccessData. A locked array cannot be destroyed, so skipping
    // this would make the later release fail.
    SafeArrayUnaccessData(array);
    result.vt = VT_ARRAY | type;
    result.parray = array;
    return result;
}

// Copies out the elements of a one-dimensional array and gives an empty vector for a variant that
// holds no array. The elements are read as T whatever the variant says, so the caller must name
// the type actually stored.
template <class T>
std::vector<T> ValuesOf(const VARIANT& value)
{
    if (!(value.vt & VT_ARRAY))
        return {};
    void* data = nullptr;
    SafeArrayAccessData(value.parray, &data);
    std::vector<T> values(static_cast<T*>(data), static_cast<T*>(data) + value.parray->rgsabound[0].cElements);
    SafeArrayUnaccessData(value.parray);
    return values;
}

bool IsValid(IRasterStatistics* statistics)
{
    VARIANT_BOOL valid = VARIANT_FALSE;
    EXPECT_EQ(statistics->get_IsValid(&valid), S_OK);
    // VARIANT_TRUE is -1 and not 1, so the test is against VARIANT_FALSE.
    return valid != VARIANT_FALSE;
}

// A text file in the temporary folder, removed with the object.
class TextFile {
public:
    explicit TextFile(const std::string& content)
    {
        // A writable array and not a literal pointer, because mkstemp puts the unique name in
        // place of the six X characters. It also creates the file, which reserves the name.
        char name[] = "/tmp/colormapXXXXXX";
        const int descriptor = mkstemp(name);
        close(descriptor);
        m_path = name;
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the content is on disk before a test passes the path on.
        std::ofstream(m_path) << content;
    }
    ~TextFile() { std::remove(m_path.c_str()); }
    // Widens byte by byte, which is correct for ASCII only; the name built above is ASCII.
    std::wstring Path() const { return std::wstring(m_path.begin(), m_path.end()); }

private:
    std::string m_path;
};

TEST(RasterStatistics, IsValidOnceAllFourValuesArePut)
{
    auto statistics = Create<IRasterStatistics2>(CLSID_RasterStatistics);
    EXPECT_FALSE(IsValid(statistics.Get()));
    statistics->put_Minimum(1);
    statistics->put_Maximum(9);
    statistics->put_Mean(4);
    // Three of the four values are not enough; the standard deviation completes the set.
    EXPECT_FALSE(IsValid(statistics.Get()));
    statistics->put_StandardDeviation(2);
    EXPECT_TRUE(IsValid(statistics.Get()));

    LONG skip = 0;
    statistics->get_SkipFactorX(&skip);
    EXPECT_EQ(skip, 1);
    EXPECT_EQ(statistics->put_SkipFactorY(0), E_INVALIDARG);
    EXPECT_EQ(statistics->put_SkipFactorY(4), S_OK);
    // Covariances are accepted as VT_R8 and refused as VT_I4, while the ignored values below are
    // accepted as VT_I4.
    ASSERT_EQ(statistics->put_Covariances(ArrayOf<double>(VT_R8, {1.5, -2})), S_OK);
    EXPECT_EQ(statistics->put_Covariances(ArrayOf<LONG>(VT_I4, {1})), E_INVALIDARG);
    ASSERT_EQ(statistics->put_IgnoredValues(ArrayOf<LONG>(VT_I4, {0, -9999})), S_OK);
    EXPECT_EQ(statistics->put_IgnoredValues(Variant(L"none")), E_INVALIDARG);

    auto copy = RoundTripAs<IRasterStatistics2>(statistics.Get());
    EXPECT_TRUE(IsValid(copy.Get()));
    double mean = 0;
    copy->get_Mean(&mean);
    EXPECT_EQ(mean, 4);
    copy->get_SkipFactorY(&skip);
    EXPECT_EQ(skip, 4);
    Variant covariances;
    copy->get_Covariances(&covariances);
    // Also shows that the refused VT_I4 array did not replace the first one.
    EXPECT_EQ(ValuesOf<double>(covariances), (std::vector<double>{1.5, -2}));
    Variant ignored;
    copy->get_IgnoredValues(&ignored);
    // The values went in as LONG and come out as double, so a reader of ignored values has to
    // expect VT_R8 elements.
    EXPECT_EQ(ValuesOf<double>(ignored), (std::vector<double>{0, -9999}));
    // Statistics with nothing put must stay invalid after the round trip and not come back as four
    // valid zeros.
    EXPECT_FALSE(IsValid(RoundTripAs<IRasterStatistics>(Create<IUnknown>(CLSID_RasterStatistics).Get()).Get()));
    ExpectTruncatedDataFails(statistics.Get());
    XmlRoundTrip(statistics.Get());
}

// Takes the bin count from the length of counts, so the two always agree. A failed Init is
// reported but the histogram is still returned.
ComPtr<IRasterHistogram> HistogramOf(double minimum, double maximum, const std::vector<double>& counts)
{
    auto histogram = Create<IRasterHistogram>(CLSID_RasterHistogram);
    EXPECT_EQ(histogram.As<IRasterHistogramImpl>()->Init(static_cast<LONG>(counts.size()), minimum, maximum, 0,
                                                         ArrayOf(VT_R8, counts)),
              S_OK);
    return histogram;
}

TEST(RasterHistogram, HoldsEqualBinsOverItsRange)
{
    auto histogram = HistogramOf(0, 100, {1, 2, 3, 4});
    LONG bins = 0;
    double minimum = -1, maximum = -1;
    ASSERT_EQ(histogram.As<IRasterHistogramImpl>()->QueryBinInfo(&bins, &minimum, &maximum), S_OK);
    EXPECT_EQ(bins, 4);
    EXPECT_EQ(maximum, 100);
    double low = 0, high = 0;
    // Four bins over 0 to 100 are 25 wide, and bins are numbered from 0, so bin 1 runs from 25 to
    // 50 and index 4 is already past the end.
    ASSERT_EQ(histogram.As<IBinFunction>()->GetBin(1, &low, &high), S_OK);
    EXPECT_EQ(low, 25);
    EXPECT_EQ(high, 50);
    EXPECT_EQ(histogram.As<IBinFunction>()->GetBin(4, &low, &high), E_INVALIDARG);

    Variant counts;
    ASSERT_EQ(histogram->get_Counts(&counts), S_OK);
    EXPECT_EQ(counts.vt, VT_ARRAY | VT_R8);
    EXPECT_EQ(ValuesOf<double>(counts), (std::vector<double>{1, 2, 3, 4}));

    auto impl = histogram.As<IRasterHistogramImpl>();
    EXPECT_EQ(impl->Init(3, 0, 1, 0, ArrayOf<double>(VT_R8, {1, 2})), E_INVALIDARG);  // too few counts
    EXPECT_EQ(impl->Init(1, 0, 1, 1, ArrayOf<double>(VT_R8, {1})), E_INVALIDARG);     // an unknown flag
    EXPECT_EQ(impl->Init(1, 2, 1, 0, ArrayOf<double>(VT_R8, {1})), E_INVALIDARG);     // minimum above maximum
    EXPECT_EQ(impl->QueryBinInfo(&bins, &minimum, &maximum), S_OK);
    EXPECT_EQ(bins, 4);  // unchanged by the refused calls

    auto copy = RoundTripAs<IRasterHistogram>(histogram.Get());
    // By COM convention a getter overwrites its out variant without freeing it, so the first array
    // is released before counts is used again.
    counts.Clear();
    copy->get_Counts(&counts);
    EXPECT_EQ(ValuesOf<double>(counts), (std::vector<double>{1, 2, 3, 4}));
    ExpectTruncatedDataFails(histogram.Get());
    XmlRoundTrip(histogram.Get());
    // The bytes are put together by hand because Init refuses a range whose minimum lies above its
    // maximum, so such data cannot come from saving a histogram.
    EXPECT_EQ(LoadData(CLSID_RasterHistogram, Bytes().Add(SHORT{1}).Add(5.0).Add(1.0).Add(LONG{0}).Get()), E_FAIL);
}

TEST(RasterHistogram, PercentClipFindsTheBinEdgesWhereTheShareOfCellsIsReached)
{
    // Ten bins of width 10 over 0..100, ten cells each: 100 cells.
    auto impl = HistogramOf(0, 100, std::vector<double>(10, 10)).As<IRasterHistogramImpl>();
    struct Row {
        const char* sentence;
        double minimumPercent, maximumPercent, low, high;
    };
    // Cells are counted inward from each end until the share is reached; the result is the outer
    // edge of the bin where that happens. For 15 percent, 15 cells are needed: the first bin gives
    // 10, so the second, 10 to 20, reaches the share and low is 10. From the top it is the bin 80
    // to 90, so high is 90. Exactly 10 cells are reached within the first bin, which leaves the
    // full range. At 100 percent each count ends in the opposite outermost bin, so low, 90, lies
    // above high, 10.
    const Row rows[] = {
        {"no clip gives the range", 0, 0, 0, 100},
        {"two percent falls in the first and last bins", 2, 2, 0, 100},
        {"fifteen percent reaches into the second bins", 15, 15, 10, 90},
        {"a whole bin is reached at its end", 10, 10, 0, 100},
        {"everything from both ends", 100, 100, 90, 10},
    };
    for (const Row& row : rows) {
        // No row expects -1, so an output left unwritten shows up as a mismatch.
        double low = -1, high = -1;
        ASSERT_EQ(impl->PercentClip(row.minimumPercent, row.maximumPercent, &low, &high), S_OK) << row.sentence;
        EXPECT_EQ(low, row.low) << row.sentence;
        EXPECT_EQ(high, row.high) << row.sentence;
    }
    double low, high;
    EXPECT_EQ(impl->PercentClip(-1, 0, &low, &high), E_INVALIDARG);
    // With no cells counted there is no total to take a share of. The arguments are acceptable,
    // hence E_FAIL and not E_INVALIDARG.
    EXPECT_EQ(HistogramOf(0, 1, {0, 0}).As<IRasterHistogramImpl>()->PercentClip(1, 1, &low, &high), E_FAIL);
}

TEST(RasterValueArrays, ListStatisticsAndHistogramsWithNullEntriesThroughAStream)
{
    auto statistics = Create<IRasterStatisticsArray>(CLSID_RasterStatisticsArray);
    auto valid = Create<IRasterStatistics>(CLSID_RasterStatistics);
    valid->put_Minimum(0);
    valid->put_Maximum(1);
    valid->put_Mean(0.5);
    valid->put_StandardDeviation(0.1);
    statistics->Add(valid.Get());
    // A null entry counts and keeps its index, so later entries do not move up.
    statistics->Add(nullptr);
    auto copy = RoundTripAs<IRasterStatisticsArray>(statistics.Get());
    LONG count = 0;
    copy->get_Count(&count);
    EXPECT_EQ(count, 2);
    ComPtr<IRasterStatistics> element;
    ASSERT_EQ(copy->get_Element(0, element.Put()), S_OK);
    EXPECT_TRUE(IsValid(element.Get()));
    // A null entry is read as S_OK with a null pointer, so callers must test the pointer as well
    // as the result. E_INVALIDARG is for an index past the end.
    ASSERT_EQ(copy->get_Element(1, element.Put()), S_OK);
    EXPECT_FALSE(element);
    EXPECT_EQ(copy->get_Element(2, element.Put()), E_INVALIDARG);

    auto histograms = Create<IRasterHistogramArray>(CLSID_RasterHistogramArray);
    // The temporary pointer is gone after this statement, so the array has to hold its own
    // reference to the histogram.
    histograms->Add(HistogramOf(0, 1, {5}).Get());
    ComPtr<IRasterHistogram> histogram;
    ASSERT_EQ(RoundTripAs<IRasterHistogramArray>(histograms.Get())->get_Element(0, histogram.Put()), S_OK);
    EXPECT_TRUE(histogram);
    ExpectTruncatedDataFails(statistics.Get());
    XmlRoundTrip(statistics.Get());
    XmlRoundTrip(histograms.Get());
}

TEST(RasterColormap, TakesAndGivesAllColoursAtOnce)
{
    auto colormap = Create<IRasterColormap4>(CLSID_RasterColormap);
    Variant colors;
    ASSERT_EQ(colormap->get_Colors(&colors), S_OK);
    // A colormap without colours gives VT_EMPTY and not an array of length zero.
    EXPECT_EQ(colors.vt, VT_EMPTY);
    ASSERT_EQ(colormap->put_Colors(ArrayOf<LONG>(VT_I4, {0x000000FF, 0x0000FF00})), S_OK);
    LONG offset = -1, last = -1;
    // Colours put as an array start at value 0, and last is inclusive: two colours give 0 to 1.
    colormap->QueryValueRange(&offset, &last);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(colormap->put_Colors(ArrayOf<double>(VT_R8, {1.0})), E_INVALIDARG);

    auto copy = RoundTripAs<IRasterColormap>(colormap.Get());
    colors.Clear();
    copy->get_Colors(&colors);
    // The colours come back exactly as put, with the high byte still 0; only colours loaded from a
    // file get 0xFF there, as the next test shows.
    EXPECT_EQ(ValuesOf<LONG>(colors), (std::vector<LONG>{0x000000FF, 0x0000FF00}));
    ExpectTruncatedDataFails(colormap.Get());
    XmlRoundTrip(colormap.Get());
}

TEST(RasterColormap, ReadsAColormapFileFromItsSmallestToItsLargestValue)
{
    // Covers what the reader must tolerate: a comment line, an empty line, a CRLF ending, leading
    // blanks and values out of order.
    TextFile file("# value red green blue\n10 255 0 0\n\n12 0 0 255\r\n  11 1 2 3\n");
    auto colormap = Create<IRasterColormap4>(CLSID_RasterColormap);
    ASSERT_EQ(colormap->LoadFromFile(file.Path().c_str()), S_OK);
    LONG offset = 0, last = 0;
    colormap->QueryValueRange(&offset, &last);
    EXPECT_EQ(offset, 10);
    EXPECT_EQ(last, 12);
    Variant colors;
    colormap->get_Colors(&colors);
    EXPECT_EQ(ValuesOf<LONG>(colors),
              (std::vector<LONG>{static_cast<LONG>(0xFF0000FFu), static_cast<LONG>(0xFF030201u),
                                 static_cast<LONG>(0xFFFF0000u)}));

    TextFile gap("0 1 1 1\n3 2 2 2\n");
    ASSERT_EQ(colormap->LoadFromFile(gap.Path().c_str()), S_OK);
    colors.Clear();
    colormap->get_Colors(&colors);
    // The range 0 to 3 has places for 1 and 2 as well. Their 0 has a zero high byte, which tells
    // them apart from a black read from the file, 0xFF000000.
    EXPECT_EQ(ValuesOf<LONG>(colors)[1], 0);  // a value the file leaves out
}

TEST(RasterColormap, RefusesFilesThatAreNoColormapAndKeepsItsColours)
{
    struct Row {
        const char* sentence;
        std::string content;
    };
    // Each row breaks a single rule. Values 0 to 65536 span 65537 places, one more than 16 bits
    // can number, although the file lists only two of them.
    const Row rows[] = {
        {"a colour part above 255", "1 256 0 0\n"},
        {"a missing part", "1 2 3\n"},
        {"an extra field", "1 2 3 4 5\n"},
        {"a word", "one 2 3 4\n"},
        {"more values than a 16-bit band has", "0 1 1 1\n65536 1 1 1\n"},
        {"no colour at all", "# nothing\n"},
    };
    auto colormap = Create<IRasterColormap4>(CLSID_RasterColormap);
    // A known colour to look for at the end: a load may replace the colours only after the whole
    // file has been accepted.
    colormap->put_Colors(ArrayOf<LONG>(VT_I4, {7}));
    for (const Row& row : rows) {
        TextFile file(row.content);
        EXPECT_EQ(colormap->LoadFromFile(file.Path().c_str()), E_INVALIDARG) << row.sentence;
    }
    // A path that leads to no file has its own error code, apart from the E_INVALIDARG given for
    // bad content or a null path.
    EXPECT_EQ(colormap->LoadFromFile(L"/no/such/colormap.clr"), STG_E_FILENOTFOUND);
    EXPECT_EQ(colormap->LoadFromFile(nullptr), E_INVALIDARG);
    Variant colors;
    colormap->get_Colors(&colors);
    EXPECT_EQ(ValuesOf<LONG>(colors), (std::vector<LONG>{7}));
}

TEST(RasterLODInfos, SnapsToTheCoarsestPyramidLevelNotCoarserThanTheRequest)
{
    auto levels = Create<IRasterLODInfos2>(CLSID_RasterLODInfos);
    LONG level = -1;
    EXPECT_EQ(levels->Snap(1, 1, &level), E_FAIL);  // before Init
    // A base cell of 2 by 3 and four levels, each doubling the one before: 2 x 3, 4 x 6, 8 x 12
    // and 16 x 24.
    ASSERT_EQ(levels.As<IRasterPyramidLODInfos>()->Init(2, 3, 4), S_OK);
    LONG count = 0;
    levels->get_NumLevels(&count);
    EXPECT_EQ(count, 4);
    struct Row {
        const char* sentence;
        double cellX, cellY;
        LONG level;
    };
    // A level qualifies only if its cell is no larger than the request in both directions. For 16
    // by 6, x alone would allow level 3 but y allows only level 1, so the result is 1. Requests
    // outside the pyramid are held to its ends: 1 by 1 gives level 0 though even that is coarser,
    // and 1000 by 1000 gives level 3.
    const Row rows[] = {
        {"finer than the base", 1, 1, 0},
        {"the base", 2, 3, 0},
        {"just below twice the base", 3.9, 6, 0},
        {"twice the base", 4, 6, 1},
        {"the finer direction decides", 16, 6, 1},
        {"far coarser than the last level", 1000, 1000, 3},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(levels->Snap(row.cellX, row.cellY, &level), S_OK) << row.sentence;
        EXPECT_EQ(level, row.level) << row.sentence;
        LONG snapped2 = -1;
        // With a value-initialised hint Snap2 must choose the same level as Snap.
        levels->Snap2(row.cellX, row.cellY, toviRasterResamplingHint{}, &snapped2);
        EXPECT_EQ(snapped2, row.level) << row.sentence;
    }
    double cellX = 0, cellY = 0;
    ASSERT_EQ(levels->GetResolution(2, &cellX, &cellY), S_OK);
    // Level 2 is the base doubled twice: 2 * 4 = 8 and 3 * 4 = 12.
    EXPECT_EQ(cellX, 8);
    EXPECT_EQ(cellY, 12);
    EXPECT_EQ(levels->GetResolution(4, &cellX, &cellY), E_INVALIDARG);
    EXPECT_EQ(levels->Snap(0, 1, &level), E_INVALIDARG);
    EXPECT_EQ(levels.As<IRasterPyramidLODInfos>()->Init(1, 1, 33), E_INVALIDARG);

    auto copy = RoundTripAs<IRasterLODInfos>(levels.Get());
    ASSERT_EQ(copy->GetResolution(3, &cellX, &cellY), S_OK);
    // Level 3 is 2 * 8 = 16, which also shows that the refused Init with 33 levels left the
    // earlier pyramid in place.
    EXPECT_EQ(cellX, 16);
    ExpectTruncatedDataFails(levels.Get());
    EXPECT_EQ(LoadData(CLSID_RasterLODInfos, Bytes().Add(SHORT{1}).Add(-1.0).Add(1.0).Add(LONG{2}).Get()), E_FAIL);
}

}  // namespace
