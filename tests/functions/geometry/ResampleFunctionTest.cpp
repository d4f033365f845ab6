// The resample function: its window bounds and statistics on small blocks, and end to end through
// the function raster dataset against a brute-force window reference on a GeoTIFF.
#include "functions/geometry/ResampleKernels.h"
#include "interfaces/json.h"
#include "interfaces/resampling.h"
#include "platform/framework/Variant.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

namespace {

using namespace resample_kernels;

// Checks resampling on two levels. The kernel tests call Windows, Store and Resample on plain
// arrays, where each expected number can be worked out by hand. The dataset tests write a two-band
// GeoTIFF from the formula in Noise, bind the function to it, read the result back in blocks and
// compare it with windows computed from the same formula. The remaining tests replace the raster
// or the arguments with wrappers that hide an interface or record what is read, to pin down hints,
// refusals and debug lines.
struct WindowCase {
    LONG inputs;
    LONG outputs;
    // Half-open ranges of input cells, one for each output cell: {0, 4} means cells 0 to 3.
    std::vector<std::pair<LONG, LONG>> spans;
};

TEST(ResampleWindows, ShareACellOnlyWhenTheBorderFallsWellInsideIt)
{
    // Ten cells over three put the first border at 3.33, inside cell 3, so windows 0 and 1 both
    // take that cell. Ten over five put it at 2, exactly between two cells, and nothing is shared.
    // Two over four put two windows inside one cell, and each still gets that whole cell, so no
    // window is empty.
    const WindowCase cases[] = {
        {10, 3, {{0, 4}, {3, 7}, {6, 10}}},
        {10, 5, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}}},
        {10, 4, {{0, 3}, {2, 5}, {5, 8}, {7, 10}}},  // output cell 25 over input cell 10
        {2, 4, {{0, 1}, {0, 1}, {1, 2}, {1, 2}}},    // output finer than the input
        {9, 3, {{0, 3}, {3, 6}, {6, 9}}},
    };
    for (const WindowCase& c : cases) {
        const std::vector<Span> spans = Windows(c.inputs, c.outputs);
        // Ends the test on a wrong count, since the loop below uses one index for both lists.
        ASSERT_EQ(c.spans.size(), spans.size());
        for (size_t i = 0; i < spans.size(); ++i) {
            EXPECT_EQ(c.spans[i].first, spans[i].begin) << c.inputs << " over " << c.outputs << ", window " << i;
            EXPECT_EQ(c.spans[i].second, spans[i].end) << c.inputs << " over " << c.outputs << ", window " << i;
        }
    }
    // A 2048-wide block at a ratio of 1000: the products pass 2^31 and must not wrap.
    const std::vector<Span> wide = Windows(2048000, 2048);
    // The last window begins at 2047 * 2048000 / 2048 = 2047000. The product is 4192256000, about
    // twice what a signed 32-bit number holds.
    EXPECT_EQ(1000, wide[1].begin);
    EXPECT_EQ(2048000, wide.back().end);
    EXPECT_EQ(2047000, wide.back().begin);
}

TEST(ResampleStore, IntegersKeepTheLowBitsOfTheirTruncatedResult)
{
    // -90.4 is cut to -90 and then wraps by the width of the type: 256 - 90 = 166, 65536 - 90 =
    // 65446. C++ leaves the direct conversion of a negative double to an unsigned type undefined,
    // so this result cannot be left to a plain cast.
    EXPECT_EQ(166, Store<std::uint8_t>(-90.4));
    EXPECT_EQ(65446, Store<std::uint16_t>(-90.4));
    EXPECT_EQ(4294967206u, Store<std::uint32_t>(-90.4));
    EXPECT_EQ(-90, Store<std::int16_t>(-90.4));
    EXPECT_EQ(-90, Store<std::int32_t>(-90.4));
    EXPECT_EQ(7, Store<std::uint8_t>(7.9));
    // A double too large for a float becomes infinity instead of being held at the largest float.
    EXPECT_EQ(INFINITY, Store<float>(DBL_MAX));
}

// One output pixel over a row of input cells, all valid unless valid says otherwise.
template <class T, class Make>
std::pair<double, bool> OnePixel(const std::vector<T>& input, const std::vector<bool>& valid, Make make)
{
    // One bit for each cell, the highest bit first: cell 0 is 0x80 of byte 0 and cell 9 is 0x40 of
    // byte 1. The size rounds up, so two cells still get one byte. An empty valid list marks every
    // cell as valid.
    std::vector<BYTE> inMask((input.size() + 7) / 8, 0);
    for (size_t n = 0; n < input.size(); ++n)
        if (valid.empty() || valid[n])
            inMask[n / 8] |= static_cast<BYTE>(0x80 >> (n % 8));
    // The output starts as a valid 42, so a test can see whether the kernel cleared the validity
    // bit and whether it touched the value.
    T output[1] = {T(42)};
    BYTE outMask[1] = {0xFF};
    // The whole row forms a single window, one output pixel wide and high. The statistic holds the
    // pointers to the data, while Resample is given the masks.
    Resample(WindowGrid{static_cast<LONG>(input.size()), 1, 1, 1}, inMask.data(), outMask, make(input.data(), output));
    return {static_cast<double>(output[0]), (outMask[0] & 0x80) != 0};
}

TEST(ResampleStatistics, FollowThePixelTypesRules)
{
    // The pixel type is taken from the output pointer, because the input pointer is const. As
    // generic lambdas they let OnePixel be called with any pixel type without naming it twice.
    auto average = [](auto* in, auto* out) { return Average<std::remove_const_t<std::remove_pointer_t<decltype(out)>>>{in, out}; };
    auto minimum = [](auto* in, auto* out) { return Minimum<std::remove_pointer_t<decltype(out)>>{in, out}; };
    auto maximum = [](auto* in, auto* out) { return Maximum<std::remove_pointer_t<decltype(out)>>{in, out}; };

    // The mean of 1 and 2 is 1.5, stored as 1; that of -1 and -2 is -1.5, stored as -1 and not -2.
    EXPECT_EQ(1.0, OnePixel<std::uint8_t>({1, 2}, {}, average).first) << "an integer mean truncates";
    EXPECT_EQ(-1.0, OnePixel<std::int8_t>({-1, -2}, {}, average).first) << "toward zero";
    EXPECT_EQ(1.5, OnePixel<double>({1, 2}, {}, average).first);
    EXPECT_EQ(4.0, OnePixel<std::uint16_t>({9, 4, 1000}, {true, true, false}, minimum).first) << "invalid cells skipped";
    // The masked 1000 would win if validity were ignored, so 9 proves that the mask is obeyed.
    EXPECT_EQ(9.0, OnePixel<std::int32_t>({9, 4, 1000}, {true, true, false}, maximum).first);
    EXPECT_EQ(-3.5, OnePixel<float>({NAN, -3.5f, NAN}, {}, minimum).first) << "NaN never replaces the minimum";
    // When every cell is NaN, nothing replaces the value the search starts from. That is DBL_MAX
    // for a double and infinity for a float, the same as Store gives for DBL_MAX.
    EXPECT_EQ(INFINITY, OnePixel<float>({NAN, NAN}, {}, minimum).first);
    EXPECT_EQ(DBL_MAX, OnePixel<double>({NAN}, {}, minimum).first);

    const auto none = OnePixel<std::uint8_t>({5, 6}, {false, false}, average);
    EXPECT_FALSE(none.second) << "a window without valid cells gives an invalid pixel";
    EXPECT_EQ(42.0, none.first) << "which keeps its value";
}

// Runs the vector mean over one window of cells that are all valid. Both lists must have the same
// length, and at most eight entries, because the input mask is a single byte.
template <class T>
std::pair<double, double> VectorMeanOf(std::vector<T> magnitudes, std::vector<T> directions)
{
    BYTE inMask[1] = {0xFF}, outMask[1] = {0xFF};
    T length = 0, angle = 0;
    Resample(WindowGrid{static_cast<LONG>(magnitudes.size()), 1, 1, 1}, inMask, outMask,
             VectorMean<T>{magnitudes.data(), directions.data(), &length, &angle});
    return {static_cast<double>(length), static_cast<double>(angle)};
}

TEST(ResampleStatistics, VectorAverageIsTheMeanVector)
{
    // The vectors (10, 0) and (0, 10) have the mean (5, 5), of length 7.07 at 45 degrees.
    // Averaging the magnitudes alone would give 10.
    const auto wide = VectorMeanOf<double>({10, 10}, {0, 90});
    EXPECT_NEAR(5.0 * std::sqrt(2.0), wide.first, 1e-12);
    EXPECT_NEAR(45.0, wide.second, 1e-12);
    const auto narrow = VectorMeanOf<std::int16_t>({10, 10}, {0, 90});
    // The length 7.07 is cut to 7 in an integer type, like the other statistics.
    EXPECT_EQ(7.0, narrow.first);
    EXPECT_EQ(45.0, narrow.second);
    // 225 degrees points the same way as 225 - 360 = -135, which is the form an arc tangent
    // returns.
    EXPECT_NEAR(-135.0, VectorMeanOf<double>({4}, {225}).second, 1e-12) << "directions come back in -180 .. 180";
}

// ---- Through the function raster dataset ----------------------------------------------------------

constexpr LONG c_resampleColumns = 36, c_resampleRows = 30;
// With output cells of three times this size the 36 x 30 input gives 12 x 10 pixels, with no
// window cut off at an edge.
constexpr double c_resampleCell = 10.0;
constexpr double c_noData = -9999.0;

// Gives the test both the file's contents and the expected values, so it must depend on nothing
// but its arguments. The band number shifts the holes: pixel (0, 0) is NoData in band 0 but holds
// data in band 1. Data values run from -60 to 189.75 in steps of 0.25, so they cannot be mistaken
// for NoData.
double Noise(LONG band, LONG x, LONG y)
{
    if ((x * 13 + y * 7 + band) % 11 == 0)
        return c_noData;
    return ((x * 7919 + y * 104729 + band * 31) % 1000) * 0.25 - 60.0;
}

class ResampleThroughDataset : public testing::Test {
protected:
    void SetUp() override
    {
        TiffSpec tiff{L"input.tif", c_resampleColumns, c_resampleRows, 2, PT_FLOAT, 0, 0, c_resampleCell, c_noData,
                      Noise};
        WriteGeoTiff(m_folder, tiff);
        m_input = OpenGeoTiff(m_folder, tiff.name);
    }

    // Sets a square output cell and leaves the input cell size unset, so the function has to take
    // it from the raster. The input is the one SetUp opened.
    ComPtr<IResampleFunctionArguments> Arguments(rstResamplingTypes type, double outputCell) const
    {
        auto arguments = Create<IResampleFunctionArguments>(CLSID_ResampleFunctionArguments);
        arguments->putref_Raster(m_input.Get());
        arguments->put_ResamplingType(type);
        auto cell = Create<IPnt>(CLSID_Pnt);
        cell->SetCoords(outputCell, outputCell);
        arguments->putref_OutputCellsize(cell.Get());
        return arguments;
    }

    // The default block of 4 is smaller than the 12 x 10 output, so the result is put together
    // from several reads, and a window misplaced at a block's start would show.
    static std::vector<Plane> ReadAll(IUnknown* arguments, LONG blockSize = 4)
    {
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ResampleFunction).Get(), arguments);
        ComPtr<IRaster> raster;
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
        return ReadRaster(raster.Get(), blockSize);
    }

    TestFolder m_folder;
    ComPtr<IRasterDataset> m_input;
};

// The input cells under output pixel (x, y) at three input cells per output cell; NaN for cells
// outside the input or NoData.
std::vector<double> CellsUnder(LONG band, LONG x, LONG y)
{
    // Pixel (2, 1) covers columns 6 to 8 of rows 3 to 5. Nine entries come back in every case,
    // with NaN for holes, so entry n of one band and entry n of another belong to the same cell.
    std::vector<double> cells;
    for (LONG row = 3 * y; row < 3 * y + 3; ++row)
        for (LONG column = 3 * x; column < 3 * x + 3; ++column) {
            const bool inside = column < c_resampleColumns && row < c_resampleRows;
            const double v = inside ? Noise(band, column, row) : c_noData;
            // The file stores floats, so the reference goes through float as well before it is
            // compared.
            cells.push_back(v == c_noData ? NAN : static_cast<double>(static_cast<float>(v)));
        }
    return cells;
}

struct StatisticCase {
    const char* name;
    rstResamplingTypes type;
    // Must be given at least one value: the average divides by the count, and the minimum and
    // maximum read the element they find.
    double (*reduce)(const std::vector<double>& valid);
};

const StatisticCase c_statistics[] = {
    {"Average", RSP_Average,
     [](const std::vector<double>& v) {
         double sum = 0;
         for (double x : v)
             sum += x;
         // Summed in double and rounded to float once at the end, as the output band is a float.
         return static_cast<double>(static_cast<float>(sum / v.size()));
     }},
    {"Minimum", RSP_Minimum, [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }},
    {"Maximum", RSP_Maximum, [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }},
};

TEST_F(ResampleThroughDataset, WindowStatisticsEqualABruteForceReference)
{
    for (const StatisticCase& c : c_statistics) {
        SCOPED_TRACE(c.name);
        const std::vector<Plane> planes = ReadAll(Arguments(c.type, 3 * c_resampleCell).Get());
        ASSERT_EQ(2u, planes.size());
        EXPECT_EQ(12, planes[0].width);
        for (LONG band = 0; band < 2; ++band)
            ExpectPlane(planes[band], [&](LONG x, LONG y) {
                // Holes are removed before reducing. A NaN would spread through the sum, and
                // comparisons with it are false, which would upset the search for the smallest or
                // largest value.
                std::vector<double> valid;
                for (double v : CellsUnder(band, x, y))
                    if (!std::isnan(v))
                        valid.push_back(v);
                // An empty window is expected to read as NoData, which the planes show as NaN;
                // this also keeps reduce from being called on nothing.
                return valid.empty() ? NAN : c.reduce(valid);
            });
    }
}

TEST_F(ResampleThroughDataset, VectorAverageTakesMagnitudeAndDirectionBandsAsPairs)
{
    // Band 0 is read as the magnitude and band 1 as the direction in degrees; the output has the
    // same two planes.
    const std::vector<Plane> planes = ReadAll(Arguments(RSP_VectorAverage, 3 * c_resampleCell).Get());
    ASSERT_EQ(2u, planes.size());
    for (LONG y = 0; y < planes[0].height; ++y)
        for (LONG x = 0; x < planes[0].width; ++x) {
            const std::vector<double> magnitude = CellsUnder(0, x, y), direction = CellsUnder(1, x, y);
            double sx = 0, sy = 0;
            int count = 0;
            for (size_t n = 0; n < magnitude.size(); ++n)
                if (!std::isnan(magnitude[n])) {
                    // The direction band's own NoData holds its value: only the magnitude decides.
                    const double d = std::isnan(direction[n]) ? c_noData : direction[n];
                    // A hole in the direction band thus takes part as -9999 degrees, which points
                    // the same way as 28 * 360 - 9999 = 81 degrees, and the cell is counted like
                    // the others.
                    sx += magnitude[n] * std::cos(d * M_PI / 180);
                    sy += magnitude[n] * std::sin(d * M_PI / 180);
                    ++count;
                }
            if (count == 0) {
                // One invalid magnitude window makes both planes of the pair invalid.
                EXPECT_TRUE(std::isnan(planes[0].At(x, y)) && std::isnan(planes[1].At(x, y)));
                continue;
            }
            // The length needs the division by the count, but the angle does not: dividing both
            // components by the same number leaves the direction unchanged.
            EXPECT_NEAR(std::hypot(sx / count, sy / count), planes[0].At(x, y), 1e-3) << x << ", " << y;
            EXPECT_NEAR(std::atan2(sy, sx) * 180 / M_PI, planes[1].At(x, y), 1e-3) << x << ", " << y;
        }
}

// A caller's block whose planes differ in type: each plane gets what a block of its own type
// gets (the statistics are taken in the input's type, then converted).
TEST_F(ResampleThroughDataset, ACallersBlockOfMixedPlaneTypesTakesEachPlaneInItsOwnType)
{
    auto function = Create<IRasterFunction>(CLSID_ResampleFunction);
    auto dataset = BindDataset(function.Get(), Arguments(RSP_Average, 3 * c_resampleCell).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    // Two planes of 4 x 3 pixels each, hence the 12 values compared below. The two uniform blocks
    // serve as the reference for the mixed one.
    auto floats = MakeBlock(2, 4, 3, PT_FLOAT), bytes = MakeBlock(2, 4, 3, PT_UCHAR);
    auto mixed = MakeBlockOfPlaneTypes(4, 3, {PT_FLOAT, PT_UCHAR});
    // The same function, raster and corner for all three blocks, so a difference can come only
    // from the plane types.
    for (IPixelBlock3* block : {floats.Get(), bytes.Get(), mixed.Get()})
        ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), QueryTo<IPixelBlock>(block).Get()));
    // Plane 0 of the mixed block is float and plane 1 is bytes, so each is held against the
    // uniform block of its own type, values and validity alike.
    EXPECT_EQ(Read(floats.Get(), 0, 12), Read(mixed.Get(), 0, 12));
    EXPECT_EQ(Read(bytes.Get(), 1, 12), Read(mixed.Get(), 1, 12));
    EXPECT_EQ(Validity(floats.Get(), 0, 12), Validity(mixed.Get(), 0, 12));
    EXPECT_EQ(Validity(bytes.Get(), 1, 12), Validity(mixed.Get(), 1, 12));
}

TEST_F(ResampleThroughDataset, PlatformMethodsResampleOnRead)
{
    // Nearest neighbour at 20 over 10: the output cell's centre lies in input cell 2x + 1.
    const std::vector<Plane> planes = ReadAll(Arguments(RSP_NearestNeighbor, 2 * c_resampleCell).Get(), 64);
    ExpectPlane(planes[0], [](LONG x, LONG y) {
        // Output pixel 0 spans 0 to 20 and its centre, 10, is the border between input cells 0 and
        // 1; the higher one is taken. The last output column, 17, reads input column 35, the last
        // there is.
        const LONG column = 2 * x + 1, row = 2 * y + 1;
        const double v = column < c_resampleColumns && row < c_resampleRows ? Noise(0, column, row) : c_noData;
        return v == c_noData ? NAN : static_cast<double>(static_cast<float>(v));
    });
}

TEST_F(ResampleThroughDataset, BindDescribesTheOutput)
{
    auto function = Create<IRasterFunction>(CLSID_ResampleFunction);
    auto arguments = Create<IResampleFunctionArguments>(CLSID_ResampleFunctionArguments);
    arguments->putref_Raster(m_input.Get());
    // Only the raster is set: a resampling type and an output cell size are not needed for a
    // successful Bind.
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ComPtr<IRasterInfo> info;
    function->get_RasterInfo(info.Put());
    // Both start at values other than the expected ones, so a getter that writes nothing is
    // noticed.
    LONG first = 0, maximum = -1;
    info->get_FirstPyramidLevel(&first);
    info->get_MaximumPyramidLevel(&maximum);
    // A first level above the maximum describes an empty range: the output offers no pyramid
    // levels, and the list of level infos below is null to match.
    EXPECT_EQ(1, first);
    EXPECT_EQ(0, maximum);
    ComPtr<IRasterLODInfos> levels;
    info.As<IRasterInfo2>()->get_LODInfos(levels.Put());
    EXPECT_FALSE(levels);
    VARIANT_BOOL valid = VARIANT_FALSE;
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_TRUE, valid);

    // "OutputCellsize" (100, 100) keeps the extent and reports the new cell size.
    auto cell = Create<IPnt>(CLSID_Pnt);
    cell->SetCoords(100, 100);
    // The same arguments object is changed and bound again. The function must take up the new cell
    // size and not keep the frame of its first Bind.
    arguments->putref_OutputCellsize(cell.Get());
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ComPtr<IPnt> reported;
    // Lets go of the first description before the pointer is filled again, so the cell size is
    // read from the one made by the second Bind.
    info.Reset();
    function->get_RasterInfo(info.Put());
    info->get_CellSize(reported.Put());
    double x = 0, y = 0;
    reported->QueryCoords(&x, &y);
    EXPECT_EQ(100.0, x);
    EXPECT_EQ(100.0, y);

    // A raster bound directly; one whose query for the arguments interface fails otherwise than
    // plainly is reported and bound all the same.
    EXPECT_EQ(S_OK, Create<IRasterFunction>(CLSID_ResampleFunction)->Bind(m_input.Get()));
    ComPtr<IRaster> full;
    ASSERT_EQ(S_OK, m_input.As<IRasterDataset2>()->CreateFullRaster(full.Put()));
    auto failing = helper_test::Wrap(full.Get());
    failing->hidden = &IID_IResampleFunctionArguments;
    // The plain answer to a query for an interface an object lacks is E_NOINTERFACE. Any other
    // failure is worth a debug line, but the object is still taken as a raster.
    failing->hiddenAnswer = E_FAIL;
    // Preset to a failure, so S_OK must come from Bind.
    HRESULT hr = E_UNEXPECTED;
    const auto lines = CaptureDebugLines(
        [&] { hr = Create<IRasterFunction>(CLSID_ResampleFunction)->Bind(static_cast<IRaster2*>(failing.Get())); });
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IResampleFunctionArguments, E_FAIL)}, lines);
}

TEST_F(ResampleThroughDataset, TheHintReachesTheRasterThatIsRead)
{
    ComPtr<IRaster> full;
    ASSERT_EQ(S_OK, m_input.As<IRasterDataset2>()->CreateFullRaster(full.Put()));
    // The input's own hint differs from every hint below, so that each is seen to be handed on.
    full.As<IRasterResamplingControl>()->put_ResamplingHint(9);
    auto wrapped = helper_test::Wrap(full.Get());
    std::vector<LONG> hintsRead;
    // Runs when the wrapped raster is read and notes the hint on the raster handed to it, which
    // shows what the function set and not merely what the arguments hold.
    wrapped->onRead = [&](IRaster* read) {
        LONG hint = -1;
        QueryTo<IRasterResamplingControl>(read)->get_ResamplingHint(&hint);
        hintsRead.push_back(hint);
    };
    const ComPtr<IUnknown> input = QueryTo<IUnknown>(static_cast<IRaster2*>(wrapped.Get()));

    struct Case {
        const char* name;
        Variant hint;  // VT_EMPTY: none stored
        LONG expected;
        bool direct = false;  // the raster bound without arguments
    };
    Variant shortHint;
    // Type and value are set by hand to get a 16-bit integer.
    shortHint.vt = VT_I2;
    shortHint.iVal = 7;
    // Of the kinds tried, the two integer types are taken over. A text or a double falls back to
    // 4, even where it reads as 5, and so does a missing hint. The input's own 9 must not appear
    // in any case.
    const Case cases[] = {
        {"none", Variant(), 4},
        {"a long", Variant(5, VT_I4), 5},
        {"a short", shortHint, 7},
        {"a text", Variant(L"5"), 4},
        {"a double", Variant(5.0), 4},
        {"a raster bound directly", Variant(), 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto arguments = Create<IResampleFunctionArguments>(CLSID_ResampleFunctionArguments);
        arguments->putref_Raster(input.Get());
        // An empty hint is left out altogether, so this case tests a missing value and not a
        // stored empty one.
        if (c.hint.vt != VT_EMPTY)
            arguments.As<IRasterFunctionArguments>()->PutValue(L"ResamplingHint", c.hint);
        // The wrapper and its list serve all cases, so hints noted in the case before must go
        // first.
        hintsRead.clear();
        ReadAll(c.direct ? input.Get() : arguments.As<IUnknown>().Get(), 64);
        // With no reads at all the comparison below would hold for two empty lists.
        ASSERT_FALSE(hintsRead.empty());
        // Each read must have carried the hint, not just the first one.
        EXPECT_EQ(std::vector<LONG>(hintsRead.size(), c.expected), hintsRead);
    }
}

// Arguments of another maker: the resample interface alone, without the named values of every
// arguments object.
class BareResampleArguments final : public PlatformObject<BareResampleArguments, IResampleFunctionArguments> {
public:
    explicit BareResampleArguments(IResampleFunctionArguments* forwarded) : inner(forwarded) {}

    // Every property call goes on to a complete arguments object. The values are therefore all
    // there, and what sets this object apart is the interface it does not answer to.
    HRESULT get_Raster(IUnknown** raster) override { return inner->get_Raster(raster); }
    HRESULT putref_Raster(IUnknown* raster) override { return inner->putref_Raster(raster); }
    HRESULT get_ResamplingType(rstResamplingTypes* type) override { return inner->get_ResamplingType(type); }
    HRESULT put_ResamplingType(rstResamplingTypes type) override { return inner->put_ResamplingType(type); }
    HRESULT get_InputCellsize(IPnt** cell) override { return inner->get_InputCellsize(cell); }
    HRESULT putref_InputCellsize(IPnt* cell) override { return inner->putref_InputCellsize(cell); }
    HRESULT get_OutputCellsize(IPnt** cell) override { return inner->get_OutputCellsize(cell); }
    HRESULT putref_OutputCellsize(IPnt* cell) override { return inner->putref_OutputCellsize(cell); }

private:
    // Keeps the real arguments alive: the test passes in a temporary that is gone once this object
    // has been created.
    ComPtr<IResampleFunctionArguments> inner;
};

TEST_F(ResampleThroughDataset, RefusesWhatCannotBeResampled)
{
    ComPtr<IUnknown> bare;
    ASSERT_EQ(S_OK,
              BareResampleArguments::CreateInstance(IID_IUnknown, bare.PutVoid(), Arguments(RSP_Average, 30).Get()));
    // A raster of another maker whose copies take no resampling hint.
    ComPtr<IRaster> full;
    ASSERT_EQ(S_OK, m_input.As<IRasterDataset2>()->CreateFullRaster(full.Put()));
    auto withoutControl = helper_test::Wrap(full.Get());
    // The wrapper denies this one interface, while the rest of the raster stays usable.
    withoutControl->hidden = &IID_IRasterResamplingControl;
    auto rasterWithoutControl = Arguments(RSP_Average, 30);
    rasterWithoutControl->putref_Raster(static_cast<IRaster2*>(withoutControl.Get()));
    // Each case names the interface whose absence must be reported, so the check covers the cause
    // as well as the error code.
    const struct {
        const char* what;
        ComPtr<IUnknown> arguments;
        const IID& missing;
    } missingObjects[] = {
        {"arguments without their named values", bare, IID_IRasterFunctionArguments},
        {"a raster that takes no hint", rasterWithoutControl.As<IUnknown>(), IID_IRasterResamplingControl},
    };
    for (const auto& c : missingObjects) {
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines(
            [&] { hr = Create<IRasterFunction>(CLSID_ResampleFunction)->Bind(c.arguments.Get()); });
        EXPECT_EQ(E_POINTER, hr) << c.what;
        // 80004002 is E_NOINTERFACE, the answer to the query. Bind itself returns E_POINTER, so
        // the debug line is where the real cause can be read.
        EXPECT_EQ(std::vector<std::wstring>{L"QueryInterface on " + GuidToText(c.missing) + L" failed: 80004002\n"},
                  lines)
            << c.what;
    }

    auto function = Create<IRasterFunction>(CLSID_ResampleFunction);
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    // An arguments object of the right kind but with no raster set is refused like a null pointer.
    EXPECT_EQ(E_INVALIDARG, function->Bind(Create<IResampleFunctionArguments>(CLSID_ResampleFunctionArguments).Get()));
    // Only the x size is bad, so a single wrong axis is enough for a refusal. NaN needs care in
    // the function's check, because the comparison NaN <= 0 is false.
    for (double bad : {0.0, -10.0, std::nan("")}) {
        auto arguments = Arguments(RSP_Average, 30);
        auto cell = Create<IPnt>(CLSID_Pnt);
        cell->SetCoords(bad, 30);
        arguments->putref_OutputCellsize(cell.Get());
        EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get())) << "output cell " << bad;
    }
    // An input cell size of (30, 0) is replaced by the input's own; NaN is no cell size either.
    auto arguments = Arguments(RSP_Average, 30);
    auto cell = Create<IPnt>(CLSID_Pnt);
    // Unlike the output cell size, an unusable input cell size is no reason to refuse, since the
    // raster can supply its own.
    cell->SetCoords(NAN, NAN);
    arguments->putref_InputCellsize(cell.Get());
    EXPECT_EQ(S_OK, function->Bind(arguments.Get()));

    // VectorAverage reads pairs of planes.
    auto vector = Arguments(RSP_VectorAverage, 30);
    ASSERT_EQ(S_OK, function->Bind(vector.Get()));
    // Three planes make one pair and one plane without a partner. The number of planes comes with
    // the caller's block, so Bind succeeds and the refusal falls to Read.
    auto block = MakeBlock(3, 4, 4, PT_FLOAT);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    auto dataset = BindDataset(function.Get(), vector.Get());
    ComPtr<IRaster> raster;
    QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put());
    EXPECT_EQ(E_FAIL, function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get()));
}

TEST_F(ResampleThroughDataset, ReadOfARasterWithoutItsGridFailsWithTheMissingObject)
{
    auto arguments = Arguments(RSP_Average, 30);
    auto function = Create<IRasterFunction>(CLSID_ResampleFunction);
    // Bound with the complete raster, so the failures below arise in Read and not in Bind.
    auto dataset = BindDataset(function.Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    for (const auto& c : helper_test::GridShortfalls()) {
        // Each case spoils a fresh wrapper around the same raster, so just one object is missing
        // at a time.
        auto stripped = helper_test::Wrap(raster.Get());
        c.spoil(*stripped.Get());
        auto block = MakeBlock(2, 4, 4, PT_FLOAT);
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines([&] {
            hr = function->Read(Create<IPnt>(CLSID_Pnt).Get(), static_cast<IRaster2*>(stripped.Get()),
                                block.As<IPixelBlock>().Get());
        });
        EXPECT_EQ(E_POINTER, hr) << c.says;
        // The debug line names the missing object; E_POINTER alone is the same for all cases.
        EXPECT_EQ(std::vector<std::wstring>{c.line}, lines) << c.says;
    }
}

// Peers hand the hint, and members this library has no name for, in the JSON form: each is kept as
// it was read, a number where an integer is expected included.
TEST(ResampleArguments, FromJsonKeepsEveryMemberAsItIsRead)
{
    auto parsed = Create<IJSONObject>(CLSID_JSONObject);
    // A fraction where a number of the enumeration belongs, a text where the hint is an integer,
    // and a name the function does not know.
    ASSERT_EQ(S_OK, parsed->Parse(LR"({"ResamplingType":2.5,"ResamplingHint":"x","Other":7})"));
    auto arguments = Create<IRasterFunctionArguments2>(CLSID_ResampleFunctionArguments);
    ASSERT_EQ(S_OK, arguments->FromJSON(parsed.Get(), nullptr));
    for (const wchar_t* name : {L"ResamplingType", L"ResamplingHint", L"Other"}) {
        Variant value;
        EXPECT_EQ(S_OK, arguments->GetValue(name, &value)) << name;
        // Reading the JSON judges nothing: the odd values must be there afterwards. Sorting them
        // out is left to their use, as with the text hint above, which is stored and then read as
        // 4.
        EXPECT_NE(VT_EMPTY, value.vt) << name;
    }
}

}  // namespace
