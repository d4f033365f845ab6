// The remap function: which structure serves a set of ranges and that each answers what a scan of
// the ranges answers (the table and the map taking the later of overlapping ranges); blocks through function raster datasets over GeoTIFFs against numpy.select
// on the same files; the table path; what Bind refuses.
#include "functions/tables/RemapFunction.h"

#include "tests/functions/tables/TablesTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/AskedMembers.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/DebugLines.h"
#include "tests/support/FeatureClassStandIns.h"
#include "tests/support/GeometryStandIns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

namespace {

using namespace tables_test;

// NaN plays two parts in these tests: as a range's output it asks for NoData, and in an expected
// plane it marks a pixel that must come out invalid. Because NaN never equals itself, checks that
// meet it go through std::isnan rather than ==.
constexpr double c_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double c_inf = std::numeric_limits<double>::infinity();

// The answer of a scan of the ranges: the first match's output (the last's when laterWins), NaN for
// NoData, or nothing.
std::optional<double> Scan(const std::vector<RemapRange>& ranges, double v, double eps, bool laterWins = false)
{
    // The optional keeps two answers apart that a plain double would blur: an empty one means no
    // range matched, while one holding NaN means a NoData range did.
    std::optional<double> found;
    // With laterWins each further match overwrites the one before, otherwise the first match
    // stays. For [0, 10) to 1 followed by [5, 6) to NaN, the value 5 gives NaN with laterWins and
    // 1 without. An empty list of ranges falls through and answers nothing.
    for (const RemapRange& range : ranges)
        if (range.Matches(v, eps) && (laterWins || !found))
            found = range.output;
    return found;
}

// Puts one value to whichever structure Prepare chose and brings the reply into the same form as
// Scan's, so that the two can be compared directly. It does not apply the keeping of unmatched
// values: a value without a match is simply an empty optional here.
std::optional<double> Answer(const RemapTables& tables, const std::vector<RemapRange>& ranges, double v)
{
    switch (tables.GetMode()) {
    case RemapTables::Mode::Lookup: {
        // The slot number is the distance from the table's origin. Both ends are tested while it
        // is still a double, because converting a negative or too large double to size_t is
        // undefined. With origin 0 and 21 slots, 20 still reads slot 20, while 21 and -1 answer
        // nothing.
        const double t = v - tables.LookupOrigin();
        if (t < 0 || t >= static_cast<double>(tables.LookupSlots().size()))
            return std::nullopt;
        const auto j = static_cast<size_t>(t);
        // A slot inside the table may still belong to no range, for example the gap between the
        // single values 3 and 7. Its output means nothing then, so the mark has to be looked at
        // before the output is.
        if (tables.LookupSlots()[j] != RemapTables::Matched)
            return std::nullopt;
        return tables.LookupOutputs()[j];
    }
    case RemapTables::Mode::UniqueValues: {
        double output = 0;
        // The map reports a hit through its return value and the output through the pointer, so an
        // output of NaN or 0 remains a hit.
        return tables.LookupValue(v, &output) ? std::optional<double>(output) : std::nullopt;
    }
    // This mode condenses nothing, so the ranges themselves are scanned, without tolerance and
    // with the first match winning. For such cases the weight of the test lies in the check of the
    // mode.
    case RemapTables::Mode::Ranges: return Scan(ranges, v, 0.0);
    }
    return std::nullopt;
}

// Every case states both the ranges and the structure they must lead to, since the structure
// decides which of two overlapping ranges wins. A change to the thresholds in Prepare therefore
// shows up here as a changed mode, and may also change the remapped values of existing inputs.
TEST(RemapTables, EachStructureAnswersWhatTheScanAnswersTheTableAndMapTakingTheLaterRange)
{
    struct Case {
        const char* says;
        std::vector<RemapRange> ranges;
        bool integerInput;
        RemapTables::Mode mode;
    };
    // Three identical ranges over 100,000 values must stay a scan, whereas the eight below,
    // spanning ten times as much, must become a table. The pair pins down that the number of
    // ranges counts in the choice as well as the span.
    const std::vector<RemapRange> spread(3, RemapRange{0, 100000, 1});
    std::vector<RemapRange> eight;
    // The ranges touch without overlapping: [0, 125000), [125000, 250000) and so on up to
    // 1,000,000, with outputs 0 to 7. As the high bounds are excluded, a value on a seam belongs
    // to the upper range alone.
    for (int i = 0; i < 8; ++i)
        eight.push_back({i * 125000.0, (i + 1) * 125000.0, static_cast<double>(i)});
    std::vector<RemapRange> beyond = eight;
    // 0x400000 is 4,194,304, so this one range takes the span two past it. The eight ranges before
    // it would make a table by themselves; adding this one must turn the whole set back into a
    // scan.
    beyond.push_back({0, 4194306, 9});
    // Some rows hold bounds that are easy to mishandle. A key of -0.0 must be found for 0, as the
    // two compare equal. In {4, 2} the low bound lies above the high one, so nothing but equality
    // with 4 can match. A NaN low bound matches nothing, while {3, NaN} still matches 3 itself.
    // The condensed structures must reproduce all of this.
    const Case cases[] = {
        {"two ranges, the later NoData range overlapping the first", {{0, 10, 1}, {10, 20, 2}, {5, 6, c_nan}}, true,
         RemapTables::Mode::Lookup},
        {"single values on integers", {{3, 3, 30}, {7, 7, 70}, {3, 3, 31}}, true, RemapTables::Mode::Lookup},
        {"single values on floats", {{3, 3, 30}, {7, 7, 70}, {-0.0, 0, 5}}, false, RemapTables::Mode::UniqueValues},
        {"fractional bounds", {{0.5, 3.5, 1}, {-2.5, -2.5, 2}, {4, 2, 3}}, true, RemapTables::Mode::Lookup},
        {"a span of 100,000 in 3 ranges", spread, true, RemapTables::Mode::Ranges},
        {"a span of 1,000,000 in 8 ranges", eight, true, RemapTables::Mode::Lookup},
        {"a span beyond 0x400000", beyond, true, RemapTables::Mode::Ranges},
        {"an infinite bound", {{-c_inf, 10, 1}, {10, 20, 2}}, true, RemapTables::Mode::Ranges},
        {"a bound of no number", {{c_nan, 10, 1}, {3, c_nan, 2}, {5, 8, 3}}, true, RemapTables::Mode::Lookup},
        {"an output of -99999, over an earlier range", {{0, 5, 1}, {2, 4, -99999.0}}, true,
         RemapTables::Mode::Lookup},
        {"an output of -99999 on floats", {{2, 2, -99999.0}}, false, RemapTables::Mode::UniqueValues},
        {"no ranges", {}, true, RemapTables::Mode::Ranges},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // A fresh object for each case, filled in the order of the list, because that order
        // settles overlaps. Prepare comes after the last range, as it chooses the structure from
        // the whole set, and the mode is read after that.
        RemapTables tables;
        for (const RemapRange& range : c.ranges)
            tables.AddRange(range.low, range.high, range.output);
        tables.Prepare(c.integerInput);
        EXPECT_EQ(c.mode, tables.GetMode());
        // Steps by 1 from -5 to 30, then by 99,991: 100021, 200012 and so on up to 999940. The
        // small steps cover bounds, gaps and negative values, and the large ones reach every one
        // of the eight wide ranges without visiting a million values. All probes are whole
        // numbers, as the integer cases need.
        for (double v = -5; v <= 1000010; v += v < 30 ? 1 : 99991) {
            // The winner of an overlap follows from the structure: a table or map is overwritten
            // by later ranges, a scan stops at the first match. The expected answer has to be
            // scanned by the same rule.
            const bool laterWins = c.mode != RemapTables::Mode::Ranges;
            auto expected = Scan(c.ranges, v, 0.0, laterWins);
            // The lookup table's empty-slot marker is no output there.
            if (c.mode == RemapTables::Mode::Lookup && expected == RemapTables::c_emptySlot)
                expected.reset();
            const auto actual = Answer(tables, c.ranges, v);
            // Presence is asserted first because the comparison below dereferences both optionals,
            // which is undefined for an empty one. NaN is then compared through std::isnan, as NaN
            // == NaN is false.
            ASSERT_EQ(expected.has_value(), actual.has_value()) << v;
            if (expected) {
                EXPECT_TRUE(std::isnan(*expected) ? std::isnan(*actual) : *expected == *actual) << v;
            }
        }
    }
}

// Ranges [0, 10) to 1 and [10, 20) to 2 with the NoData range [5, 6): 21 slots, slot 5 NoData.
TEST(RemapTables, ANoDataRangeAfterTheRangesOverwritesItsSlotsOfTheLookupTable)
{
    RemapTables tables;
    tables.AddRange(0, 10, 1);
    tables.AddRange(10, 20, 2);
    tables.AddRange(5, 6, c_nan);
    tables.Prepare(true);
    ASSERT_EQ(RemapTables::Mode::Lookup, tables.GetMode());
    EXPECT_EQ(0.0, tables.LookupOrigin());
    // The table holds a slot for each whole number from 0 to 20, both included. The high bound 20
    // gets a slot although it is excluded, which is why the last slot must be unmatched.
    ASSERT_EQ(21u, tables.LookupOutputs().size());
    for (size_t j = 0; j < 21; ++j) {
        SCOPED_TRACE(j);
        // Slot 5 counts as matched although its output is NaN. That is how a pixel made NoData by
        // a range differs from one that no range touches, which may keep its value when unmatched
        // values are allowed.
        EXPECT_EQ(j < 20 ? RemapTables::Matched : RemapTables::Unmatched, tables.LookupSlots()[j]);
        if (j == 5) {
            EXPECT_TRUE(std::isnan(tables.LookupOutputs()[j]));
        } else if (j < 20) {
            EXPECT_EQ(j < 10 ? 1.0 : 2.0, tables.LookupOutputs()[j]);
        }
    }
}

TEST(RemapTables, TolerancesFollowTheInputType)
{
    // The tolerance shifts both bounds down: a value just under the low bound is taken in, and one
    // just under the high bound is left out. Neighbouring ranges therefore hand a value near their
    // common bound to the upper one, without a gap or an overlap.
    const RemapRange range{0, 10, 1};
    const double f32 = RemapTables::Tolerance(PT_FLOAT), f64 = RemapTables::Tolerance(PT_DOUBLE);
    EXPECT_EQ(0.0, RemapTables::Tolerance(PT_LONG));
    EXPECT_TRUE(range.Matches(std::nextafter(0.0f, -1.0f), f32));
    // The float just below 10 is about 9.99999905, less than one millionth away from the bound. It
    // is thus not below 10 minus the 32-bit tolerance and counts as having reached the high bound.
    EXPECT_FALSE(range.Matches(std::nextafter(10.0f, 0.0f), f32));
    EXPECT_TRUE(range.Matches(-1e-16, f64));
    EXPECT_FALSE(range.Matches(20.0, f64));
    // With a tolerance of zero, as integer inputs have, the low bound is exact and -1 lies
    // outside.
    EXPECT_FALSE(range.Matches(-1, 0.0));
}

// Pixel values that repeat in runs, spread over [0, span), with NoData where noData says.
double Scattered(LONG x, LONG y, double span)
{
    // Dividing x by 3 gives three neighbouring columns the same hash, which makes the runs. The
    // result depends on x and y alone, so every run of the tests writes the same pixels.
    const unsigned h = static_cast<unsigned>(x / 3 * 2654435761u) ^ static_cast<unsigned>(y * 40503u);
    // The remainder is at most 1000002, so the fraction stays below 1 and the value below span.
    // Test cases rely on this to place NoData values and unmatched ranges outside the data.
    return static_cast<double>(h % 1000003u) / 1000003.0 * span;
}

// Describes one raster and one set of ranges, given both to the function and to the numpy script.
// The bounds are flat lists of pairs: outputs[i] belongs to inputRanges[2i] and inputRanges[2i +
// 1], and inputRanges must hold at least twice as many values as there are outputs.
struct OracleCase {
    const char* says;
    rstPixelType type;
    double span;  // pixel values lie in [0, span)
    std::vector<double> inputRanges;
    std::vector<double> outputs;
    std::vector<double> noDataRanges;
    bool allowUnmatched;
    // This is told to the script and not to the function. It has to agree with the structure that
    // the ranges and the pixel type lead to, so a change in how Prepare chooses may call for a
    // change here.
    bool laterWins = false;  // the ranges condense into a lookup table or a map
};

// Writes the case as JSON for the script's second argument. The text contains double quotes but no
// single ones, so the caller can wrap it in single quotes on the command line.
std::string OracleArguments(const OracleCase& c)
{
    std::ostringstream json;
    // Seventeen significant digits are enough for a double to survive the way through text
    // unchanged. With fewer, a bound such as 300 * 1.5 / 22 could move slightly, and a pixel on it
    // would be judged differently by the two sides.
    json.precision(17);
    json << "{\"allow\": " << (c.allowUnmatched ? "true" : "false") << ", \"later\": " << (c.laterWins ? "true" : "false")
         << ", \"ranges\": [";
    // JSON has no literals for NaN and infinity. NaN is sent as null, which the script turns back
    // into NaN, and an infinity as 1e999, which overflows to infinity when Python parses it. The
    // stream is returned so that the separators can be chained on.
    const auto number = [&](double v) -> std::ostringstream& {
        if (std::isnan(v))
            json << "null";
        else if (std::isinf(v))
            json << (v > 0 ? "1e999" : "-1e999");
        else
            json << v;
        return json;
    };
    bool first = true;
    const auto range = [&](double low, double high, double output) {
        json << (first ? "" : ", ") << "[";
        number(low) << ", ";
        number(high) << ", ";
        number(output) << "]";
        first = false;
    };
    // The value ranges go first and the NoData ranges after them, and this order carries meaning.
    // Where the later range wins, NoData overrides an overlapping output; where the first wins,
    // the output overrides NoData.
    for (size_t i = 0; i < c.outputs.size(); ++i)
        range(c.inputRanges[2 * i], c.inputRanges[2 * i + 1], c.outputs[i]);
    // The condition i + 1 < size drops a last value without a partner: {1, 5, 9} yields the single
    // range from 1 to 5. It also copes with an empty list, where size - 1 would wrap around.
    for (size_t i = 0; i + 1 < c.noDataRanges.size(); i += 2)
        range(c.noDataRanges[i], c.noDataRanges[i + 1], c_nan);
    json << "]}";
    return json.str();
}

// numpy.select over the ranges in order, the first match winning (the last when the ranges make a
// lookup table or a map); outputs truncated toward zero
// into integer pixels and rounded to float for 32-bit float pixels.
constexpr const char* c_remapOracle = R"(import sys, json
import numpy as np
from osgeo import gdal
path, wanted, out = sys.argv[1], json.loads(sys.argv[2]), sys.argv[3]
ds = gdal.Open(path)
band = ds.GetRasterBand(1)
a = band.ReadAsArray()
v = a.astype('f8')
eps = 0.0 if a.dtype.kind in 'ui' else (1e-15 if a.dtype == np.float64 else float(np.float32(1e-6)))
f = lambda x: np.nan if x is None else float(x)
conds = [(v == f(lo)) | ((f(lo) - eps < v) & (v < f(hi) - eps)) for lo, hi, _ in wanted['ranges']]
outs = [f(o) for _, _, o in wanted['ranges']]
if wanted['later']:
    conds, outs = conds[::-1], outs[::-1]
r = np.select(conds, outs, v if wanted['allow'] else np.nan) if conds else v.copy()
matched = np.any(conds, axis=0) if conds else np.zeros(v.shape, bool)
if a.dtype.kind in 'ui':
    r = np.where(matched, np.trunc(r), r)
elif a.dtype == np.float32:
    r = r.astype(np.float32).astype('f8')
nd = band.GetNoDataValue()
if nd is not None:
    r[v == nd] = np.nan
r.astype('<f8').tofile(out)
)";

// Builds the arguments of a remap by ranges, with UseTable left unset. The range and output arrays
// are stored even when empty, whereas the NoData ranges are left out altogether, so both a stored
// empty list and an absent one are put to the function.
ComPtr<IRemapFunctionArguments2> RangeArguments(IUnknown* raster, const std::vector<double>& inputRanges,
                                                const std::vector<double>& outputs,
                                                const std::vector<double>& noDataRanges, bool allowUnmatched)
{
    auto arguments = Create<IRemapFunctionArguments2>(CLSID_RemapFunctionArguments);
    arguments->putref_Raster(raster);
    arguments->putref_InputRanges(Doubles(inputRanges).Get());
    arguments->putref_OutputValues(Doubles(outputs).Get());
    if (!noDataRanges.empty())
        arguments->putref_NoDataRanges(Doubles(noDataRanges).Get());
    arguments->put_AllowUnmatched(allowUnmatched ? VARIANT_TRUE : VARIANT_FALSE);
    return arguments;
}

// The function's output read in blocks of blockSize, in the requested pixel type (PT_UNKNOWN: the
// one Bind describes).
std::vector<Plane> Remapped(IUnknown* arguments, LONG blockSize = 64, rstPixelType requested = PT_UNKNOWN)
{
    // Goes through a function raster dataset, so Bind, the choice of the output pixel type and the
    // reading block by block all take part. Tests that need control over the block or the raster
    // call Read on the function directly instead.
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_RemapFunction).Get(), arguments);
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // The type has to be changed before the first block is read. It makes the raster ask for
    // blocks of another type than the one Bind describes, which is where the order of storing and
    // converting outputs shows.
    if (raster && requested != PT_UNKNOWN) {
        EXPECT_EQ(S_OK, raster.As<IRasterProps>()->put_PixelType(requested));
    }
    // Without a raster the result is an empty list, so callers assert the number of planes before
    // they index into it.
    return raster ? ReadRaster(raster.Get(), blockSize) : std::vector<Plane>{};
}

// Each range is one and a half steps wide, a step being span / 22, so it overlaps the next by half
// a step. For a span of 300 the first is [0, 20.45) and the second [13.64, 34.09), and 15 lies in
// both. The last one ends at about 279.5, which leaves the values above it unmatched.
std::vector<double> TwentyRanges(double span)
{
    std::vector<double> bounds;
    for (int i = 0; i < 20; ++i)
        bounds.insert(bounds.end(), {span * i / 22.0, span * (i + 1.5) / 22.0});
    return bounds;
}

// An evenly stepped list, so that every range has an output of its own and a wrong winner of an
// overlap is visible: Outputs(20, 1000, 7) runs from 1000 to 1133.
std::vector<double> Outputs(size_t count, double first, double step)
{
    std::vector<double> outputs;
    for (size_t i = 0; i < count; ++i)
        outputs.push_back(first + step * static_cast<double>(i));
    return outputs;
}

TEST(RemapFunction, BlocksEqualNumpySelectOverTheRanges)
{
    // The same kind of overlap is run under both rules. In the 16-bit cases the NoData range [250,
    // 400) comes last and wins over the outputs beneath it. In the 32-bit float case [10, 12) is
    // already covered by earlier ranges, so it changes nothing. The rows with an infinite or a NaN
    // bound check that such bounds pass through both sides alike.
    const OracleCase cases[] = {
        {"u16, 20 overlapping ranges and NoData ranges, unmatched to NoData", PT_USHORT, 300, TwentyRanges(300),
         Outputs(20, 1000, 7), {5, 9, 250, 400}, false, true},
        {"u16, the same keeping unmatched values", PT_USHORT, 300, TwentyRanges(300), Outputs(20, 1000, 7),
         {5, 9, 250, 400}, true, true},
        {"u8, single values and a NaN output", PT_UCHAR, 200, {3, 3, 7, 7, 150, 150, 7, 7}, {30, 70, c_nan, 71}, {},
         false, true},
        {"s32, 3 ranges over a span of 1e6", PT_LONG, 1e6, {0, 4e5, 3e5, 7e5, 9e5, 2e6}, {-1, -2, -3}, {}, false},
        {"s32, 8 ranges over 1e6 and an infinite bound", PT_LONG, 1e6,
         {-c_inf, 1e5, 1e5, 2e5, 2e5, 3e5, 3e5, 4e5, 4e5, 5e5, 5e5, 6e5, 6e5, 7e5, 7e5, 8e5}, Outputs(8, 1, 1), {}, false},
        {"f32, fractional ranges", PT_FLOAT, 50, TwentyRanges(50), Outputs(20, 0.5, 0.25), {10, 12}, false},
        {"f64, fractional ranges keeping unmatched values", PT_DOUBLE, 50, TwentyRanges(40), Outputs(20, -3.5, 1.25),
         {}, true},
        {"f64, a range of no number and one outside the values", PT_DOUBLE, 50, {c_nan, 10, 60, 70, 0, 25},
         {1, 2, 3}, {}, false},
    };
    TestFolder folder;
    int n = 0;
    for (const OracleCase& c : cases) {
        SCOPED_TRACE(c.says);
        const std::wstring name = L"remap" + std::to_wstring(n++) + L".tif";
        const bool integer = c.type != PT_FLOAT && c.type != PT_DOUBLE;
        // The NoData value lies outside [0, span) for each type used here: 255 above 200, 65535
        // above 300, and -9999 below 0. Scattered values can thus not become NoData by accident.
        // In the case with a low bound of minus infinity, -9999 does fall into a range and must
        // stay invalid nevertheless.
        const double noData = c.type == PT_UCHAR ? 255 : (c.type == PT_USHORT ? 65535 : -9999);
        WriteGeoTiff(folder, TiffSpec{name, 150, 70, 1, c.type, 0, 0, 1, noData, [&](LONG, LONG x, LONG y) {
                                          // Sprinkles holes along diagonals, so that they meet
                                          // every row and many different blocks.
                                          if ((x + y) % 17 == 0)
                                              return noData;
                                          const double v = Scattered(x, y, c.span);
                                          // Integer rasters get whole numbers, which the file
                                          // stores exactly. Float values may be rounded on the way
                                          // into the file, but both the function and the script
                                          // read them back from it and so judge the same numbers.
                                          return integer ? std::floor(v) : v;
                                      }});
        const auto planes = Remapped(
            RangeArguments(OpenGeoTiff(folder, name).Get(), c.inputRanges, c.outputs, c.noDataRanges, c.allowUnmatched)
                .Get());
        ASSERT_EQ(1u, planes.size());
        const std::vector<double> expected =
            RunNumpy(folder, c_remapOracle, "'" + Narrow(folder.File(name)) + "' '" + OracleArguments(c) + "'");
        // The sizes are asserted before the comparison, since it indexes the script's output as y
        // * 150 + x. numpy writes the array row by row, which matches that order.
        ASSERT_EQ(planes[0].values.size(), expected.size());
        ExpectPlane(planes[0], [&](LONG x, LONG y) { return expected[static_cast<size_t>(y) * 150 + x]; });
    }
}

ComPtr<IGeometry> Box(double xMin, double yMin, double xMax, double yMax)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(xMin, yMin, xMax, yMax);
    return envelope.As<IGeometry>();
}

// A small in-memory raster of one row of values.
ComPtr<IRasterDataset> Row(const TestFolder& folder, rstPixelType type, const std::vector<double>& values)
{
    // The counter runs on over the whole program, so every row gets a name of its own even when
    // several tests or cases use the same folder.
    static int count = 0;
    const std::wstring name = L"row" + std::to_wstring(count++);
    return CreateFilledDataset(folder,
                               TiffSpec{name, static_cast<LONG>(values.size()), 1, 1, type, 0, 0, 1, std::nullopt,
                                        [&](LONG, LONG x, LONG) { return values[x]; }},
                               L"MEM");
}

// Each case is a single row of pixels with the result worked out by hand, so the expectations do
// not depend on the script. The cases pair the same rules with different pixel types, because the
// type decides both the structure used and how an output is stored.
TEST(RemapFunction, TheRulesOfTheWorkedExamplesHoldInEveryStructure)
{
    struct Case {
        const char* says;
        rstPixelType type;
        std::vector<double> inputRanges, outputs, noDataRanges;
        bool allowUnmatched;
        std::vector<double> values, expected;
        // An output is first stored in the type Bind describes and then converted to this one. An
        // output of 300 on 16-bit input fits and is clamped to 255 when read as bytes; on 8-bit
        // input it has already become 300 - 256 = 44 before it is read as 16-bit.
        rstPixelType requested = PT_UNKNOWN;  // the type the row is read in; PT_UNKNOWN: Bind's
        // Takes the region path with a shape around every pixel. Pixels outside the range keep
        // their values there even though allowUnmatched is false: 20 stays 20.
        bool inOneRegion = false;             // the geometries hold one box over the whole row
    };
    // The neighbours of the bounds in 32-bit floats. With ranges [0, 10) to 1 and [10, 20) to 2,
    // belowTen is within the tolerance of 10 and must give 2, while belowZero is within the
    // tolerance of 0 and must give 1.
    const float belowTen = std::nextafter(10.0f, 0.0f), belowZero = std::nextafter(0.0f, -1.0f);
    // Further numbers worth tracing: on bytes 12.9 is cut to 12 and -0.5 to 0, while a float
    // raster read as 16-bit rounds 2.7 to 3 and -2.5 to -3 and clamps 40000 to 32767. On integers
    // an output of -99999 equals the table's empty marker, so 22 counts as unmatched; a map or a
    // scan delivers -99999 as it is.
    const Case cases[] = {
        {"u8 table: high bounds excluded, unmatched to NoData", PT_UCHAR, {0, 10, 10, 20}, {1, 2}, {}, false,
         {0, 9, 10, 19, 20, 200}, {1, 1, 2, 2, c_nan, c_nan}},
        {"u8 table keeping unmatched values", PT_UCHAR, {0, 10, 10, 20}, {1, 2}, {}, true, {0, 9, 10, 20, 200},
         {1, 1, 2, 20, 200}},
        {"u16 table: a NoData range overlapping both ranges wins its slot", PT_USHORT, {0, 10, 10, 20}, {1, 2}, {5, 6},
         false, {4, 5, 6, 10, 19, 20}, {1, c_nan, 1, 2, 2, c_nan}},
        {"u8 table: the later of overlapping ranges wins", PT_UCHAR, {0, 10, 5, 8}, {1, 2}, {30, 40}, true,
         {4, 5, 7, 8, 35}, {1, 2, 2, 1, c_nan}},
        {"u8 single values: the later of two equal values wins", PT_UCHAR, {3, 3, 3, 3}, {30, 31}, {}, false, {3},
         {31}},
        {"f32 scan: the first matching range wins, the NoData range after it loses", PT_FLOAT, {0, 10}, {1}, {5, 6},
         true, {4.5f, 5.5f, 35}, {1, 1, 35}},
        {"u8 table: an output of -99999 is no match", PT_UCHAR, {22, 22, 0, 5}, {-99999, 1}, {}, false, {22, 3, 21},
         {c_nan, 1, c_nan}},
        {"s16 table: an output of -99999 is no match, unmatched values kept", PT_SHORT, {22, 22}, {-99999}, {}, true,
         {22, 21}, {22, 21}},
        {"s16 table: an output of -99999 is no match, unmatched to NoData", PT_SHORT, {22, 22}, {-99999}, {}, false,
         {22, 21}, {c_nan, c_nan}},
        {"f32 map: an output of -99999 is an output", PT_FLOAT, {22, 22}, {-99999}, {}, false, {22, 21}, {-99999, c_nan}},
        {"s32 scan: an output of -99999 is an output", PT_LONG, {0, 100000}, {-99999}, {}, false, {3}, {-99999}},
        {"outputs truncate toward zero and keep low bits", PT_UCHAR, {0, 1, 1, 2, 2, 3}, {12.9, -0.5, 300}, {}, false,
         {0, 1, 2}, {12, 0, 44}},
        {"f64 bounds with eps 1e-15", PT_DOUBLE, {0, 10, 10, 20}, {1, 2}, {}, false, {9.5, 10.0, 20.0, -1e-16},
         {1, 2, c_nan, 1}},
        {"f32 bounds with eps 1e-6", PT_FLOAT, {0, 10, 10, 20}, {1, 2}, {}, false, {belowTen, belowZero, 0.25},
         {2, 1, 1}},
        {"one below the smallest low bound is unmatched", PT_SHORT, {-3, 4}, {1}, {}, false, {-4, -3}, {c_nan, 1}},
        {"no ranges change nothing", PT_SHORT, {}, {}, {}, false, {-4, 7}, {-4, 7}},
        {"an odd NoData value pairs with nothing", PT_SHORT, {}, {}, {1, 5, 9}, true, {2, 9}, {c_nan, 9}},
        {"u16 read as bytes: outputs truncated in 16 bits, then clamped as unmatched values are", PT_USHORT,
         {0, 1, 1, 2, 2, 3, 3, 4}, {12.9, -0.5, 300, 255.7}, {}, true, {0, 1, 2, 3, 400}, {12, 0, 255, 255, 255},
         PT_UCHAR},
        {"f32 read as s16: outputs rounded and clamped by the conversion", PT_FLOAT, {0, 1, 1, 2, 2, 3},
         {2.7, -2.5, 40000}, {}, false, {0.5, 1.5, 2.5}, {3, -3, 32767}, PT_SHORT},
        {"u8 read as s16: outputs still truncate toward zero", PT_UCHAR, {0, 10}, {2.7}, {}, true, {3, 20}, {2, 20},
         PT_SHORT},
        {"u8 read as s16 in a region: outputs still truncate toward zero", PT_UCHAR, {0, 10}, {2.7}, {}, false,
         {3, 20}, {2, 20}, PT_SHORT, true},
        {"u16 read as bytes in a region: outputs clamped", PT_USHORT, {0, 10}, {300}, {}, false, {3, 20}, {255, 20},
         PT_UCHAR, true},
        {"s16 read as f64: outputs stored as s16 first", PT_SHORT, {0, 10}, {2.7}, {}, true, {3, 20}, {2, 20},
         PT_DOUBLE},
        {"u8 read as s16: an output of 300 keeps its low bits", PT_UCHAR, {0, 10}, {300}, {}, true, {3}, {44},
         PT_SHORT},
        {"u8 read as f64 in a region: outputs stored as u8 first", PT_UCHAR, {0, 10}, {2.7}, {}, false, {3, 20},
         {2, 20}, PT_DOUBLE, true},
    };
    TestFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto arguments = RangeArguments(Row(folder, c.type, c.values).Get(), c.inputRanges, c.outputs,
                                        c.noDataRanges, c.allowUnmatched);
        // One geometry goes with the first range, which is enough because the cases that set this
        // flag have just one. The box reaches far beyond the row, so no pixel lies on its edge.
        if (c.inOneRegion) {
            auto geometries = Create<IArray>(CLSID_Array);
            geometries->Add(Box(-1e6, -1e6, 1e6, 1e6).Get());
            arguments->putref_Geometries(geometries.Get());
        }
        const auto planes = Remapped(arguments.Get(), 64, c.requested);
        ASSERT_EQ(1u, planes.size());
        ExpectPlane(planes[0], [&](LONG x, LONG) { return c.expected[x]; });
    }
}

TEST(RemapFunction, PixelsAlreadyInvalidStayInvalid)
{
    TestFolder folder;
    // The value 5 is the file's NoData value, so column 5 is invalid before the remap. The range
    // [0, 9) includes 5, and the test would see a 1 there if the function gave the pixel its
    // validity back.
    WriteGeoTiff(folder, {L"holes.tif", 9, 3, 1, PT_UCHAR, 0, 0, 1, 5.0, [](LONG, LONG x, LONG) { return x; }});
    const auto planes = Remapped(RangeArguments(OpenGeoTiff(folder, L"holes.tif").Get(), {0, 9}, {1}, {}, true).Get());
    ASSERT_EQ(1u, planes.size());
    ExpectPlane(planes[0], [](LONG x, LONG) { return x == 5 ? c_nan : 1.0; });
    // Read in a wider type, a hole (one already there, one a NoData range makes) takes the input's
    // value converted, not what the block held.
    const auto input = OpenGeoTiff(folder, L"holes.tif");
    auto function = CreateByProgID<IRasterFunction>(L"RemapFunction");
    ASSERT_EQ(S_OK, function->Bind(IdentityOf(RangeArguments(input.Get(), {0, 9}, {1}, {7, 7}, true)).Get()));
    auto block = MakeBlock(1, 9, 3, PT_SHORT);
    // The block is filled with -99, a value that neither the input nor the outputs contain, so a
    // pixel left unwritten is recognised even though the mask marks it invalid.
    Fill(block.Get(), 0, std::vector<double>(27, -99));
    ASSERT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), helper_test::FullRaster(input.Get()).Get(),
                                   block.Get()));
    const auto values = Read(block.Get(), 0, 27);
    const auto valid = Validity(block.Get(), 0, 27);
    for (size_t k = 0; k < values.size(); ++k) {
        SCOPED_TRACE(k);
        // The block is nine columns wide, so k % 9 is the column and also the input's value.
        // Column 5 comes from the file's NoData value and column 7 from the range {7, 7}, a single
        // value; both must hold their input value under a cleared mask bit.
        const bool hole = k % 9 == 5 || k % 9 == 7;
        EXPECT_EQ(hole ? 0 : 1, valid[k]);
        EXPECT_EQ(hole ? static_cast<double>(k % 9) : 1.0, values[k]);
    }
}

// A block of complex pixels over a real input: the remapped values, stored as elements of the
// input's type, are the real parts; the imaginary parts are 0; an unmatched pixel keeps its value.
TEST(RemapFunction, AComplexBlockTakesTheRemappedValuesAsItsRealParts)
{
    TestFolder folder;
    const auto input = Row(folder, PT_SHORT, {3, 20, -7});
    for (rstPixelType requested : {PT_COMPLEX, PT_DCOMPLEX, PT_CSHORT}) {
        SCOPED_TRACE(requested);
        auto function = CreateByProgID<IRasterFunction>(L"RemapFunction");
        ASSERT_EQ(S_OK,
                  function->Bind(IdentityOf(RangeArguments(input.Get(), {0, 10, -10, 0}, {2.7, -300}, {}, true)).Get()));
        auto block = MakeBlock(1, 3, 1, requested);
        ASSERT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), helper_test::FullRaster(input.Get()).Get(),
                                       block.As<IPixelBlock>().Get()));
        // A complex pixel reads as two elements, real part then imaginary part, so three pixels
        // give six values but three mask bits. 3 becomes 2.7, stored as the 16-bit 2; 20 matches
        // nothing and stays; -7 becomes -300, which fits into 16 bits.
        EXPECT_EQ((std::vector<double>{2, 0, 20, 0, -300, 0}), Read(block.Get(), 0, 6));
        EXPECT_EQ((std::vector<int>{1, 1, 1}), Validity(block.Get(), 0, 3));
    }
}

// Only the region modes place the block on the map: a raster that cannot (none at all, one
// without a cell size or its properties) fails a geometry remap before any pixel or mask bit of
// the block changes; quietly for a raster that refuses its properties, which is no surprise there,
// with the query's line for no raster at all. A plain range remap, which looks at values alone,
// fills the block; one without its properties fails its input's read, which reports it.
TEST(RemapFunction, ARasterThatCannotPlaceItsBlockFailsOnlyARegionRemap)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"plain.tif", 4, 4, 1, PT_UCHAR, 0, 0, 1, std::nullopt, [](LONG, LONG x, LONG) { return x; }});
    const auto input = OpenGeoTiff(folder, L"plain.tif");
    // Gives the input's raster a wrapper and lets the case switch one ability off. The change is
    // made on the wrapper's own type, before it is handed on as a plain IRaster.
    const auto wrapped = [&](void (*change)(helper_test::WrappedRaster&)) {
        auto raster = helper_test::Wrap(helper_test::FullRaster(input.Get()).Get());
        change(*raster);
        return raster.As<IRaster>();
    };
    // The hr expected of a region remap is the same for all three and is therefore not listed.
    // Rows that leave out regionLines expect no debug line at all, which is how a quiet failure is
    // stated.
    const struct {
        const char* name;
        ComPtr<IRaster> raster;
        HRESULT plain;
        std::vector<std::wstring> plainLines;
        std::vector<std::wstring> regionLines;
    } cases[] = {
        {"no raster", nullptr, S_OK, {}, {QueryFailedLine(IID_IRasterProps, E_POINTER)}},
        {"a raster without a cell size", wrapped([](helper_test::WrappedRaster& r) { r.noCellSize = true; }), S_OK, {}},
        {"a raster without its properties", wrapped([](helper_test::WrappedRaster& r) { r.hidden = &IID_IRasterProps; }),
         E_POINTER, {QueryFailedLine(IID_IRasterProps, E_NOINTERFACE)}},
    };
    for (const bool inRegions : {false, true}) {
        auto arguments = RangeArguments(input.Get(), {0, 2}, {7}, {}, true);
        if (inRegions) {
            auto geometries = Create<IArray>(CLSID_Array);
            geometries->Add(Box(-1e6, -1e6, 1e6, 1e6).Get());
            arguments->putref_Geometries(geometries.Get());
        }
        auto function = CreateByProgID<IRasterFunction>(L"RemapFunction");
        ASSERT_EQ(S_OK, function->Bind(IdentityOf(arguments).Get()));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inRegions ? ", in a region" : ", plain"));
            auto block = MakeBlock(1, 4, 4, PT_UCHAR);
            // The block starts with recognisable contents, 99 everywhere and every third mask bit
            // cleared. After a failed region remap both must be exactly as before, which shows
            // that the placement is checked before anything is written.
            const std::vector<double> sentinel(16, 99);
            std::vector<int> validity;
            for (int k = 0; k < 16; ++k)
                validity.push_back(k % 3 != 0);
            Fill(block.Get(), 0, sentinel);
            SetValidity(block.Get(), 0, validity);
            HRESULT hr = S_OK;
            const auto lines = CaptureDebugLines(
                [&] { hr = function->Read(Create<IPnt>(CLSID_Pnt).Get(), c.raster.Get(), block.Get()); });
            EXPECT_EQ(inRegions ? E_POINTER : c.plain, hr);
            EXPECT_EQ(inRegions ? c.regionLines : c.plainLines, lines);
            if (inRegions) {
                EXPECT_EQ(sentinel, Read(block.Get(), 0, 16));
                EXPECT_EQ(validity, Validity(block.Get(), 0, 16));
            }
            if (hr == S_OK) {
                const auto values = Read(block.Get(), 0, 16);
                // Column k % 4 is also the pixel's value: 0 and 1 fall into [0, 2) and become 7, 2
                // and 3 stay. The case with no raster gets these values too, so the pixels come
                // from the raster bound in the arguments and not from the one passed to Read.
                for (size_t k = 0; k < values.size(); ++k)
                    EXPECT_EQ(k % 4 < 2 ? 7.0 : static_cast<double>(k % 4), values[k]) << k;
            }
        }
    }
}

// Element i of the geometries remaps the pixels inside it (the first element over a pixel keeps
// it) by range i alone; a polyline claims nothing; every other pixel keeps its value. An element
// that cannot be copied fails the read.
TEST(RemapFunction, GeometriesRemapTheirOwnPixelsByTheirOwnRanges)
{
    TestFolder folder;
    const auto value = [](LONG x, LONG y) { return static_cast<double>((x * 7 + y) % 150); };
    WriteGeoTiff(folder, {L"regions.tif", 20, 10, 1, PT_UCHAR, 0, 0, 1, std::nullopt,
                          [&](LONG, LONG x, LONG y) { return value(x, y); }});
    // The polyline crosses the whole raster and its range [0, 200) to 3 would match every pixel
    // value, so if a line claimed any pixel, a 3 would appear in the result.
    auto line = Create<IPointCollection>(CLSID_Polyline);
    const WKSPoint points[] = {{0, 0}, {20, 10}};
    line->AddWKSPoints(2, points);
    auto geometries = Create<IArray>(CLSID_Array);
    geometries->Add(Box(2, 2, 8, 8).Get());
    geometries->Add(Box(6, 2, 14, 6).Get());
    geometries->Add(line.As<IUnknown>().Get());
    auto arguments = RangeArguments(OpenGeoTiff(folder, L"regions.tif").Get(), {0, 100, 0, 100, 0, 200}, {1, 2, 3},
                                    {}, false);
    arguments->putref_Geometries(geometries.Get());
    // Blocks of 8 cut the second box, which spans columns 6 to 13, so a region has to be placed
    // correctly in more than one block.
    const auto planes = Remapped(arguments.Get(), 8);
    ASSERT_EQ(1u, planes.size());
    ExpectPlane(planes[0], [&](LONG x, LONG y) {
        // Rows count downwards from the top while map coordinates rise, so the centre of row y
        // lies at 10 - (y + 0.5). Column 6 of row 5 has its centre at (6.5, 4.5), inside both
        // boxes, and takes the first one's 1; column 8 lies in the second alone and takes 2.
        // Column 15 of row 0 is in neither and keeps 105.
        const double cx = x + 0.5, cy = 10 - (y + 0.5), v = value(x, y);
        if (v < 100 && cx > 2 && cx < 8 && cy > 2 && cy < 8)
            return 1.0;
        if (v < 100 && cx > 6 && cx < 14 && cy > 2 && cy < 6 && !(cx < 8))
            return 2.0;
        return v;
    });

    // The 257th element is region 2 of the second batch and keeps range 256 (output 128).
    auto many = Create<IArray>(CLSID_Array);
    // The first 256 boxes lie far from the raster, so just the last can claim pixels. Outputs are
    // i / 2 in whole numbers, which keeps 128 within a byte while ranges 254 and 255 give 127.
    // Taking the range by its place within the batch, or one too early, would give a different
    // number.
    std::vector<double> ranges, outputs;
    for (int i = 0; i < 257; ++i) {
        many->Add((i < 256 ? Box(1000 + i, 1000, 1001 + i, 1001) : Box(0, 0, 5, 10)).Get());
        ranges.insert(ranges.end(), {0, 200});
        outputs.push_back(i / 2);
    }
    auto batched = RangeArguments(OpenGeoTiff(folder, L"regions.tif").Get(), ranges, outputs, {}, true);
    batched->putref_Geometries(many.Get());
    const auto remapped = Remapped(batched.Get(), 8);
    ASSERT_EQ(1u, remapped.size());
    ExpectPlane(remapped[0], [&](LONG x, LONG y) { return x < 5 ? 128.0 : value(x, y); });

    // The element that cannot be copied is reported, not left unremapped unseen.
    auto uncloneable = ComPtr<GeometryWithoutClone>::Adopt(new GeometryWithoutClone());
    uncloneable->inner = Box(0, 0, 5, 10).As<IEnvelope>();
    auto withUncloneable = Create<IArray>(CLSID_Array);
    withUncloneable->Add(Box(2, 2, 8, 8).Get());
    withUncloneable->Add(uncloneable.As<IUnknown>().Get());
    auto refused = RangeArguments(OpenGeoTiff(folder, L"regions.tif").Get(), {0, 200, 0, 200}, {1, 2}, {}, false);
    refused->putref_Geometries(withUncloneable.Get());
    auto function = CreateByProgID<IRasterFunction>(L"RemapFunction");
    // Bind accepts the geometries; the failure belongs to the read. The debug line carries
    // E_NOINTERFACE from the query for IClone, while the read itself answers E_POINTER.
    ASSERT_EQ(S_OK, function->Bind(IdentityOf(refused).Get()));
    const auto raster = helper_test::FullRaster(OpenGeoTiff(folder, L"regions.tif").Get());
    HRESULT hr = S_OK;
    const auto lines = CaptureDebugLines([&] {
        hr = function->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(), MakeBlock(1, 20, 10, PT_UCHAR).Get());
    });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IClone, E_NOINTERFACE)}, lines);
}

// A caller's feature class over one of the platform's that answers an empty shape field name.
class FeaturesWithoutShapeField final : public ForwardingFeatureClass<FeaturesWithoutShapeField> {
public:
    using ForwardingFeatureClass::ForwardingFeatureClass;
    // A string returned through a BSTR pointer belongs to the caller, who frees it, so a new one
    // has to be allocated on every call.
    HRESULT get_ShapeFieldName(BSTR* name) override
    {
        *name = SysAllocString(L"");
        return S_OK;
    }
};

// A caller's feature class over one of the platform's whose searches, of rows and of features,
// answer success without a cursor.
class FeaturesWithoutCursor final : public ForwardingFeatureClass<FeaturesWithoutCursor> {
public:
    using ForwardingFeatureClass::ForwardingFeatureClass;
    // Both searches are overridden because the two ways of reading a feature class use different
    // ones: rows taken as ranges ask for an ICursor, and regions ask for an IFeatureCursor. The
    // pointer is cleared explicitly, so the caller sees a defined null beside the success code.
    HRESULT Search(IQueryFilter*, VARIANT_BOOL, ICursor** rows) override
    {
        *rows = nullptr;
        return S_OK;
    }
    HRESULT Search(ISpatialFilter*, VARIANT_BOOL, IFeatureCursor** features) override
    {
        *features = nullptr;
        return S_OK;
    }
};

class RemapTableTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Every pixel holds its own column number, 0 to 49, so the expected output at column x is
        // simply what the rows say about the value x.
        WriteGeoTiff(m_folder, {L"classes.tif", 50, 2, 1, PT_UCHAR, 0, 0, 1, std::nullopt,
                                [](LONG, LONG x, LONG) { return x; }});
        m_input = OpenGeoTiff(m_folder, L"classes.tif");
    }

    // Rows low, high, output and kind; the output field of the given type.
    ComPtr<ITable> Table(toviFieldType outputType)
    {
        // The four rows cover the ways a table row can act: two with outputs that need rounding in
        // an integer field, one with a NULL output, which gives NoData, and one that the where
        // clause filters out. Values from 40 on have no row at all.
        const Variant null(0, VT_NULL);
        const auto i4 = [](LONG v) { return Variant(v, VT_I4); };
        return InMemoryTable({{L"Low", toviFieldTypeInteger},
                              {L"High", toviFieldTypeInteger},
                              {L"Out", outputType},
                              {L"Kind", toviFieldTypeString}},
                             {{i4(0), i4(10), Variant(1.5), Variant(L"keep")},
                              {i4(10), i4(20), Variant(1000.25), Variant(L"keep")},
                              {i4(20), i4(30), null, Variant(L"keep")},
                              {i4(30), i4(40), Variant(7.0), Variant(L"skip")}});
    }

    // A polygon feature class of the fields of Table, its output field of doubles, without features.
    static ComPtr<ITable> FeatureClass()
    {
        auto edit = Create<IFeatureClassEdit>(CLSID_MemoryFeatureClass);
        EXPECT_EQ(S_OK, edit->Define(toviGeometryPolygon, VARIANT_FALSE, nullptr));
        for (const FieldDefinition& field : {FieldDefinition{L"Low", toviFieldTypeInteger},
                                             FieldDefinition{L"High", toviFieldTypeInteger},
                                             FieldDefinition{L"Out", toviFieldTypeDouble},
                                             FieldDefinition{L"Kind", toviFieldTypeString}})
            EXPECT_EQ(S_OK, edit->AddField(field.name, field.type));
        return edit.As<ITable>();
    }

    // Produces arguments that Bind accepts. With unmatched values not allowed, a filtered or
    // absent row shows as NoData instead of passing the input value through.
    ComPtr<IRemapFunctionArguments2> TableArguments(ITable* table, LONG type = toviRemapTableDefault)
    {
        auto arguments = Create<IRemapFunctionArguments2>(CLSID_RemapFunctionArguments);
        arguments->putref_Raster(m_input.Get());
        arguments->put_UseTable(VARIANT_TRUE);
        arguments->putref_Table(table);
        arguments->put_InputField(BString(L"Low"));
        arguments->put_InputMaxField(BString(L"High"));
        arguments->put_OutputField(BString(L"Out"));
        arguments->put_DefinitionExpression(BString(L"Kind = 'keep'"));
        arguments->put_RemapTableType(static_cast<toviRemapTableType>(type));
        arguments->put_AllowUnmatched(VARIANT_FALSE);
        return arguments;
    }

    TestFolder m_folder;
    ComPtr<IRasterDataset> m_input;
};

// A caller's block whose later planes are narrower than the first: remapped in the first plane's
// type (an output field of another type than the input's, the block holding every input value),
// it is refused before anything is read into it, whether it is read into straight or through 64-bit
// floats; read through the input's type, each plane takes the remapped values in its own type.
TEST_F(RemapTableTest, ACallersBlockOfNarrowerLaterPlanesIsRefusedUnlessReadThroughTheInputsType)
{
    // Band b holds 10 * b + x: 0 to 3, then 10 to 13, then 20 to 23. The values tell the bands
    // apart, and the range [0, 5) catches all of band 0 and nothing of the others.
    const auto value = [](LONG b, LONG x, LONG) { return x + 10.0 * b; };
    const auto input =
        CreateFilledDataset(m_folder, {L"three", 4, 1, 3, PT_UCHAR, 0, 0, 1, std::nullopt, value}, L"MEM");
    const auto table = [&](toviFieldType field) {
        auto arguments = TableArguments(Table(field).Get());
        arguments->putref_Raster(input.Get());
        return arguments;
    };
    // The refused cases have an output field that changes the output type, so a remapped value
    // might not fit the later byte planes. In the last case the outputs keep the input's byte
    // type, which every plane of the block can hold.
    const struct {
        const char* says;
        ComPtr<IRemapFunctionArguments2> arguments;
        std::vector<rstPixelType> planes;
        HRESULT read;
    } cases[] = {
        {"a double field into the block", table(toviFieldTypeDouble), {PT_DOUBLE, PT_UCHAR, PT_UCHAR}, E_NOTIMPL},
        {"a single field through doubles", table(toviFieldTypeSingle), {PT_FLOAT, PT_UCHAR, PT_UCHAR}, E_NOTIMPL},
        {"ranges through the input's type", RangeArguments(input.Get(), {0, 5}, {7}, {}, true),
         {PT_DOUBLE, PT_UCHAR, PT_UCHAR}, S_OK},
    };
    const std::vector<double> held(4, 99.0);
    const std::vector<int> validity = {1, 0, 1, 1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        auto function = CreateByProgID<IRasterFunction>(L"RemapFunction");
        ASSERT_EQ(S_OK, function->Bind(IdentityOf(c.arguments).Get()));
        auto block = MakeBlockOfPlaneTypes(4, 1, c.planes);
        // All planes, including the first, start with 99 and one cleared mask bit. A refusal that
        // came after the first plane had been read would be seen in that plane.
        for (LONG p = 0; p < 3; ++p) {
            Fill(block.Get(), p, held);
            SetValidity(block.Get(), p, validity);
        }
        EXPECT_EQ(c.read, function->Read(Create<IPnt>(CLSID_Pnt).Get(), helper_test::FullRaster(input.Get()).Get(),
                                         block.As<IPixelBlock>().Get()));
        for (LONG p = 0; p < 3; ++p) {
            SCOPED_TRACE(p);
            // Band 0 is remapped; bands 1 and 2 lie past the range and keep their values.
            std::vector<double> remapped(4, 7.0);
            if (p > 0)
                for (LONG x = 0; x < 4; ++x)
                    remapped[x] = value(p, x, 0);
            EXPECT_EQ(c.read == S_OK ? remapped : held, Read(block.Get(), p, 4));
            // After a successful read every mask bit is set, also the one cleared beforehand:
            // validity is taken from the input, which has no NoData here, and not left over from
            // the block.
            EXPECT_EQ(c.read == S_OK ? std::vector<int>(4, 1) : validity, Validity(block.Get(), p, 4));
        }
    }
}

// Outputs are delivered in the type the output field gives, not first stored in the input's.
TEST_F(RemapTableTest, RowsPassingTheWhereClauseRemapInTheOutputFieldsType)
{
    // The same four rows are read through fields of different types. The field decides the
    // raster's pixel type, so 1000.25 arrives on a byte input without being cut to 8 bits, and is
    // reduced to 1000 just where the field itself holds integers.
    struct Case {
        const char* says;
        toviFieldType field;
        LONG tableType;
        rstPixelType outputType;
        double second;  // what 1000.25 becomes
    };
    const Case cases[] = {
        {"double field, read once", toviFieldTypeDouble, toviRemapTableDefault, PT_DOUBLE, 1000.25},
        {"double field, read for every block", toviFieldTypeDouble, toviRemapTableEveryBlock, PT_DOUBLE, 1000.25},
        {"single field", toviFieldTypeSingle, toviRemapTableOnce, PT_FLOAT, 1000.25},
        {"long integer field", toviFieldTypeInteger, toviRemapTableOnce, PT_LONG, 1000},
        {"short integer field", toviFieldTypeSmallInteger, toviRemapTableOnce, PT_SHORT, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto arguments = TableArguments(Table(c.field).Get(), c.tableType);
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_RemapFunction).Get(), arguments.Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        rstPixelType type = PT_UNKNOWN;
        raster.As<IRasterProps>()->get_PixelType(&type);
        EXPECT_EQ(c.outputType, type);
        const bool integer = c.field == toviFieldTypeInteger || c.field == toviFieldTypeSmallInteger;
        // Blocks of 16 divide the 50 columns, so the case that reads the table for every block has
        // to do so several times and come to the same result each time.
        const auto planes = ReadRaster(raster.Get(), 16);
        ASSERT_EQ(1u, planes.size());
        ExpectPlane(planes[0], [&](LONG x, LONG) {
            if (x < 10)
                return integer ? 2.0 : 1.5;  // the table rounds 1.5 into an integer field
            return x < 20 ? c.second : c_nan;  // NULL output, filtered row, no row
        });
    }
}

TEST_F(RemapTableTest, BindRefusesWhatCannotRemap)
{
    // Each change is applied to arguments that are otherwise complete, so a refusal can be traced
    // to that one change. A new condition in Bind that the base arguments do not meet would make
    // all of these pass for the wrong reason.
    struct Case {
        const char* says;
        std::function<void(IRemapFunctionArguments2*)> change;
    };
    const Case cases[] = {
        {"no raster", [](IRemapFunctionArguments2* a) { a->putref_Raster(nullptr); }},
        {"no table", [](IRemapFunctionArguments2* a) { a->putref_Table(nullptr); }},
        {"no input field", [](IRemapFunctionArguments2* a) { a->put_InputField(nullptr); }},
        {"an empty output field", [](IRemapFunctionArguments2* a) { a->put_OutputField(BString(L"")); }},
        {"an output field the table lacks", [](IRemapFunctionArguments2* a) { a->put_OutputField(BString(L"No")); }},
        {"feature regions from a plain table",
         [](IRemapFunctionArguments2* a) { a->put_RemapTableType(toviRemapTableFeatureRegions); }},
        // Types 0 and 1 take a feature class as regions, which want its shapes.
        {"a feature class without a shape field, read once by default",
         [](IRemapFunctionArguments2* a) {
             // The temporary gives up its own reference at the end of this statement, so the
             // arguments must hold one of their own for the later Bind to find the table.
             a->putref_Table(ComPtr<ITable>::Adopt(new FeaturesWithoutShapeField(FeatureClass().Get())).Get());
         }},
        {"a feature class without a shape field, read once",
         [](IRemapFunctionArguments2* a) {
             a->putref_Table(ComPtr<ITable>::Adopt(new FeaturesWithoutShapeField(FeatureClass().Get())).Get());
             a->put_RemapTableType(toviRemapTableOnce);
         }},
        {"feature regions without a table",
         [](IRemapFunctionArguments2* a) {
             // The region type needs UseTable as well: the table is still stored here, but with
             // the flag off it does not count.
             a->put_UseTable(VARIANT_FALSE);
             a->put_RemapTableType(toviRemapTableFeatureRegions);
         }},
        {"3 input values for 1 output",
         [](IRemapFunctionArguments2* a) {
             // The table has to be switched off for the ranges to be looked at. One output needs
             // exactly two bounds, so three values cannot be paired.
             a->put_UseTable(VARIANT_FALSE);
             a->putref_InputRanges(Doubles({0, 1, 2}).Get());
             a->putref_OutputValues(Doubles({1}).Get());
         }},
    };
    // One function object serves all cases in turn, so a refused Bind must leave it able to judge
    // the next arguments. The second check passes an object that exists but is not a set of remap
    // arguments.
    auto function = Create<IRasterFunction>(CLSID_RemapFunction);
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    EXPECT_EQ(E_INVALIDARG, function->Bind(Doubles({1}).Get()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto arguments = TableArguments(Table(toviFieldTypeDouble).Get());
        c.change(arguments.Get());
        EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get()));
    }
}

// A search answering success without a cursor fails the read with the cursor's line, whether
// the rows are read as ranges (a feature class read for every block) or as regions.
TEST_F(RemapTableTest, ASearchWithoutACursorFailsTheReadWithTheCursorsLine)
{
    // Reading for every block takes a feature class as plain rows, while the region type takes its
    // features. The failing interface differs accordingly, and so does the identifier in the
    // expected debug line.
    const struct {
        toviRemapTableType type;
        const IID& cursor;
    } cases[] = {{toviRemapTableEveryBlock, IID_ICursor}, {toviRemapTableFeatureRegions, IID_IFeatureCursor}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto table = ComPtr<ITable>::Adopt(new FeaturesWithoutCursor(FeatureClass().Get()));
        auto function = CreateByProgID<IRasterFunction>(L"RemapFunction");
        // Bind succeeds even though the class cannot deliver a cursor, so the problem has to be
        // reported by the read and not be taken for a table without rows.
        ASSERT_EQ(S_OK, function->Bind(IdentityOf(TableArguments(table.Get(), c.type)).Get()));
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines([&] {
            hr = function->Read(Create<IPnt>(CLSID_Pnt).Get(), helper_test::FullRaster(m_input.Get()).Get(),
                                MakeBlock(1, 50, 2, PT_UCHAR).Get());
        });
        EXPECT_EQ(E_POINTER, hr);
        EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(c.cursor, E_POINTER)}, lines);
    }
}

TEST(RemapFunctionArguments, DefaultsAndJSON)
{
    auto arguments = Create<IRemapFunctionArguments2>(CLSID_RemapFunctionArguments);
    // The variables start with the opposite of the expected default, so a getter that wrote
    // nothing would be noticed. S_FALSE says that the value is a default and was not stored.
    VARIANT_BOOL flag = VARIANT_FALSE;
    toviRemapTableType type = toviRemapTableEveryBlock;
    ComPtr<ITable> table;
    // The flags' defaults are told from stored values; the table type's is not.
    EXPECT_EQ(S_FALSE, arguments->get_AllowUnmatched(&flag));
    EXPECT_EQ(VARIANT_TRUE, flag);
    EXPECT_EQ(S_FALSE, arguments->get_UseTable(&flag));
    EXPECT_EQ(VARIANT_FALSE, flag);
    EXPECT_EQ(S_OK, arguments->get_RemapTableType(&type));
    EXPECT_EQ(toviRemapTableDefault, type);
    EXPECT_EQ(S_FALSE, arguments->get_Table(table.Put()));
    EXPECT_FALSE(table);
    EXPECT_EQ(E_POINTER, arguments->get_Table(nullptr));
    // A stored NULL is a table given as none, not a table never given.
    auto givenNone = Create<IRemapFunctionArguments2>(CLSID_RemapFunctionArguments);
    ASSERT_EQ(S_OK, givenNone->putref_Table(nullptr));
    EXPECT_EQ(S_OK, givenNone->get_Table(table.Put()));
    EXPECT_FALSE(table);
    // Any nonzero flag has to come back as VARIANT_TRUE, which is -1, so that callers comparing
    // with the constant are not misled by the 5 put here.
    EXPECT_EQ(S_OK, arguments->put_UseTable(5));
    EXPECT_EQ(S_OK, arguments->get_UseTable(&flag));
    EXPECT_EQ(VARIANT_TRUE, flag);

    auto json = Create<IJSONObject>(CLSID_JSONObject);
    // The JSON asks for UseTable true and names all the table fields, yet the flag must end as
    // false and none of those names may be stored. Arguments read from JSON remap by ranges.
    ASSERT_EQ(S_OK, json->Parse(L"{\"Raster\": \"$$\", \"InputRanges\": [0, 10, 10, 20], \"OutputValues\": [1, 2], "
                                L"\"AllowUnmatched\": false, \"UseTable\": true, \"InputField\": \"a\", "
                                L"\"OutputField\": \"b\", \"InputMaxField\": \"c\", \"RemapTableType\": 2, "
                                L"\"Table\": {\"type\": \"RecordSet\"}}"));
    EXPECT_EQ(E_INVALIDARG, arguments.As<IRasterFunctionArguments2>()->FromJSON(nullptr, nullptr));
    ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr));
    EXPECT_EQ(S_OK, arguments->get_UseTable(&flag));
    EXPECT_EQ(VARIANT_FALSE, flag);
    EXPECT_EQ(S_OK, arguments->get_AllowUnmatched(&flag));
    EXPECT_EQ(VARIANT_FALSE, flag);
    ComPtr<IDoubleArray> ranges;
    ASSERT_EQ(S_OK, arguments->get_InputRanges(ranges.Put()));
    LONG count = 0;
    ranges->get_Count(&count);
    EXPECT_EQ(4, count);
    // The table path's members are not read from JSON.
    for (LPCWSTR unread : {L"InputField", L"OutputField", L"InputMaxField", L"RemapTableType", L"Table"}) {
        // A new Variant for each name, and S_FALSE for a value that was not stored. None of these
        // names was put earlier in the test, so a hit could come from the JSON alone.
        Variant value;
        EXPECT_EQ(S_FALSE, arguments.As<IRasterFunctionArguments>()->GetValue(unread, &value)) << unread;
    }
}

// "UseTable" is put false as soon as the raster is read, before any member: a member the JSON
// object fails to give is answered, and leaves the arguments remapping by ranges all the same.
// JSON without "Raster" is not read at all.
TEST(RemapFunctionArguments, JsonPutsUseTableFalseOnceTheRasterIsRead)
{
    auto members = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, members->Parse(L"{\"Raster\": \"$$\", \"AllowUnmatched\": false, \"InputRanges\": [0, 1]}"));
    auto withoutRaster = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, withoutRaster->Parse(L"{\"AllowUnmatched\": false}"));
    struct Case {
        const char* says;
        IJSONObject* json;
        const wchar_t* refused;
        HRESULT answer;
        VARIANT_BOOL useTable;
    };
    // The empty third field means that no member is refused. S_FALSE in the last row is a success
    // code: the JSON is passed over, and the flag keeps the value set before the call.
    const Case cases[] = {
        {"a member refused", members.Get(), L"AllowUnmatched", E_UNEXPECTED, VARIANT_FALSE},
        {"every member given", members.Get(), L"", S_OK, VARIANT_FALSE},
        {"no raster", withoutRaster.Get(), L"", S_FALSE, VARIANT_TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto arguments = CreateByProgID<IRemapFunctionArguments2>(L"RemapFunctionArguments");
        // The flag is set to true beforehand, so finding it false afterwards proves that FromJSON
        // cleared it, even in the case where reading a member fails later on.
        ASSERT_EQ(S_OK, arguments->put_UseTable(VARIANT_TRUE));
        std::vector<std::wstring> asked;
        const auto json = ComPtr<IJSONObject>::Adopt(new AskedMembers(c.json, &asked, c.refused));
        EXPECT_EQ(c.answer, arguments.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr));
        VARIANT_BOOL useTable = VARIANT_FALSE;
        arguments->get_UseTable(&useTable);
        EXPECT_EQ(c.useTable, useTable);
    }
}

// "Geometries" is handed out only as the array of geometries it is to be: an object stored there
// that is no IArray (a JSON array kept as it was read, say) is refused, not passed on.
// A stored table that gives no table is answered with the failure, never as no table stored (a
// remap would then take the raster's own attribute table in its place).
TEST(RemapFunctionArguments, ATableThatIsNoneIsRefusedNotTakenForAbsent)
{
    const auto table = InMemoryTable({{L"Low", toviFieldTypeInteger}}, {});
    struct Case {
        const char* says;
        std::function<void(IRasterFunctionArguments*)> put;
        bool fails;
        bool handedOut;
    };
    // The values go in through the general PutValue, which stores whatever it is given, because
    // the typed setter would take nothing but a table. A text and an object of another class are
    // the two kinds of wrong content.
    const Case cases[] = {
        {"none", [](IRasterFunctionArguments*) {}, false, false},
        {"a table", [&](IRasterFunctionArguments* a) { a->PutValue(BString(L"Table"), Variant(table.Get())); },
         false, true},
        {"a text", [](IRasterFunctionArguments* a) { a->PutValue(BString(L"Table"), Variant(L"not a table")); },
         true, false},
        {"a point",
         [](IRasterFunctionArguments* a) {
             a->PutValue(BString(L"Table"), Variant(Create<IPnt>(CLSID_Pnt).As<IUnknown>().Get()));
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto arguments = CreateByProgID<IRemapFunctionArguments2>(L"RemapFunctionArguments");
        c.put(QueryTo<IRasterFunctionArguments>(arguments.Get()).Get());
        ComPtr<ITable> found;
        const HRESULT hr = arguments->get_Table(found.Put());
        // FAILED is used instead of one fixed code, as a text and a foreign object may fail
        // differently. S_FALSE does not count as a failure, so the case with nothing stored is
        // checked for it separately below.
        EXPECT_EQ(c.fails, FAILED(hr)) << std::hex << hr;
        EXPECT_EQ(c.handedOut, static_cast<bool>(found));
        if (!c.fails && !c.handedOut) {
            EXPECT_EQ(S_FALSE, hr);
        }
    }
}

TEST(RemapFunctionArguments, GeometriesAreHandedOutOnlyAsAnArray)
{
    const auto array = Create<IArray>(CLSID_Array);
    // COM objects may answer each interface with a different pointer, and just the one for
    // IUnknown identifies the object. It is held here for the whole test, so the raw pointer in
    // the case table stays valid.
    const ComPtr<IUnknown> arrayIdentity = IdentityOf(array);
    auto untyped = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, untyped->Parse(L"{\"Raster\": \"$$\", \"Geometries\": [{\"a\": 1}]}"));
    struct Case {
        const char* says;
        std::function<void(IRemapFunctionArguments2*)> put;
        HRESULT answer;
        IUnknown* handedOut;
    };
    const Case cases[] = {
        {"none", [](IRemapFunctionArguments2*) {}, S_FALSE, nullptr},
        {"an array", [&](IRemapFunctionArguments2* a) { a->putref_Geometries(array.Get()); }, S_OK,
         arrayIdentity.Get()},
        {"a point",
         [](IRemapFunctionArguments2* a) {
             // Goes around the typed setter, which takes an IArray, to place an object there that
             // the getter cannot turn into one.
             QueryTo<IRasterFunctionArguments>(a)->PutValue(
                 BString(L"Geometries"), Variant(Create<IPnt>(CLSID_Pnt).As<IUnknown>().Get()));
         },
         E_NOINTERFACE, nullptr},
        {"an array of untyped JSON objects",
         [&](IRemapFunctionArguments2* a) { QueryTo<IRasterFunctionArguments2>(a)->FromJSON(untyped.Get(), nullptr); },
         E_NOINTERFACE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto arguments = CreateByProgID<IRemapFunctionArguments2>(L"RemapFunctionArguments");
        c.put(arguments.Get());
        ComPtr<IArray> geometries;
        // An absent value answers S_FALSE and a wrong one E_NOINTERFACE, so a caller can tell a
        // remap without regions from one whose regions are unusable. Treating both alike would
        // remap the whole raster in the second case.
        EXPECT_EQ(c.answer, arguments->get_Geometries(geometries.Put()));
        EXPECT_EQ(c.handedOut, geometries ? IdentityOf(geometries).Get() : nullptr);
        // Asked after each kind of content, so the check of the pointer does not depend on what is
        // stored.
        EXPECT_EQ(E_POINTER, arguments->get_Geometries(nullptr));
    }
}

}  // namespace
