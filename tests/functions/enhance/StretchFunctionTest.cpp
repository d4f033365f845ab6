// The stretch function as a client drives it: every stretch type read through a function raster
// dataset over a GeoTIFF made here, each pixel against a plain reference computed from the
// stretch's formulas; the output pixel type chosen by range; the dynamic range adjustment per
// block; statistics estimated from a reduced window of a large GeoTIFF; failures for statistics
// that are no numbers; and the arguments' reads and JSON.
#include "interfaces/json.h"
#include "functions/enhance/StretchFunction.h"
#include "interfaces/stretch.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/framework/PersistValue.h"
#include "tests/functions/enhance/EnhanceTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/platform/framework/StreamTestObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// With the 16 x 16 blocks that ReadStretch uses by default, neither side divides evenly: the last
// block column is 5 wide (32 .. 36) and the last block row 7 high (16 .. 22), so cut blocks are
// covered too.
constexpr LONG c_columns = 37, c_rows = 23, c_bands = 3;

// The remainder keeps values within 5 .. 244, so they are whole numbers that an unsigned 8-bit
// cell holds exactly. The band shifts the pattern by 40: pixel (0, 0) holds 5, 45 and 85 in bands
// 0, 1 and 2. The result is a double because the references mix it with doubles in std::min and
// std::max.
double BandValue(LONG band, LONG x, LONG y) { return (x * 7 + y * 11 + band * 40) % 240 + 5; }

// An interval of input values in the order low, high. Both ends may be equal; Stretched then
// treats the interval as a step.
struct Range {
    double low;
    double high;
};

// The position in the vector becomes the position in the array, and the function under test
// matches elements to bands by that position. Element i must therefore belong to band i.
template <class T>
ComPtr<IArray> ArrayOf(const std::vector<ComPtr<T>>& elements)
{
    auto array = Create<IArray>(CLSID_Array);
    for (const auto& element : elements)
        array->Add(element.Get());
    return array;
}

// A histogram of 10 bins over 0 .. 100 with 5, 45, 45 and 5 cells in bins 0, 3, 6 and 9: 6% of
// the cells lie below 30 and above 70, to bin edges.
ComPtr<IRasterHistogram> SplitHistogram()
{
    // There are 100 cells in total. Bin 0 holds 5 of them, so the sixth from the bottom falls into
    // bin 3, which begins at 30. From the top, bin 9 holds 5 and the sixth falls into bin 6, which
    // ends at 70. This is where the 30 .. 70 of the percent clip cases comes from.
    auto histogram = Create<IRasterHistogramImpl>(CLSID_RasterHistogram);
    VARIANT counts;
    VariantInit(&counts);
    // The variant owns the array created next, so the VariantClear after Init frees it; the array
    // needs no destroy call of its own.
    counts.vt = VT_ARRAY | VT_R8;
    counts.parray = SafeArrayCreateVector(VT_R8, 0, 10);
    const double values[] = {5, 0, 0, 45, 0, 0, 45, 0, 0, 5};
    for (LONG i = 0; i < 10; ++i)
        SafeArrayPutElement(counts.parray, &i, const_cast<double*>(&values[i]));
    // The arguments must agree with the array: 10 bins for its 10 counts, and 0 .. 100, which
    // makes each bin 10 wide.
    EXPECT_EQ(S_OK, histogram->Init(10, 0, 100, 0, counts));
    VariantClear(&counts);
    return histogram.As<IRasterHistogram>();
}

// The stretch of v from [range.low, range.high] onto [from, to], bent by gamma, rounded half away
// from zero into 0 .. 255.
double Stretched(double v, Range range, double from, double to, double gamma = 1.0)
{
    // A range without width cannot be divided by, so it becomes a step: values up to low give 0
    // and those above give 1. Otherwise 75 in 50 .. 150 gives t = 0.25, which lands on 70 in an
    // output of 10 .. 250 and, with a gamma of 2, on 130.
    double t = range.high > range.low ? (v - range.low) / (range.high - range.low) : (v <= range.low ? 0.0 : 1.0);
    // The clamp has to come before the power: a negative t raised to a fractional exponent would
    // be NaN.
    t = std::clamp(t, 0.0, 1.0);
    const double out = from + (to - from) * std::pow(t, 1.0 / gamma);
    return std::round(std::clamp(out, 0.0, 255.0));
}

// Fixture over one three-band GeoTIFF. Googletest builds a new fixture for each test, so each test
// gets its own folder and file, and no test sees what another left behind.
class StretchOnGeoTiff : public testing::Test {
protected:
    void SetUp() override
    {
        // The std::nullopt declares no NoData value, so every cell of the file is valid and takes
        // part in the stretch. The NoData tests write files of their own.
        WriteGeoTiff(m_folder, {L"three.tif", c_columns, c_rows, c_bands, PT_UCHAR, 500, 700, 30, std::nullopt,
                                [](LONG b, LONG x, LONG y) { return BandValue(b, x, y); }});
    }

    // Opens the file anew on every call and sets nothing but the raster and the type. The rest
    // stays at its defaults, notably an output range of 0 .. 255 and no dynamic range adjustment,
    // which several tests rely on.
    ComPtr<IStretchFunctionArguments2> Arguments(LONG type)
    {
        auto arguments = Create<IStretchFunctionArguments2>(CLSID_StretchFunctionArguments);
        arguments->putref_Raster(OpenGeoTiff(m_folder, L"three.tif").Get());
        arguments->put_StretchType(type);
        return arguments;
    }

    // Every plane read through a function raster dataset over the stretch (blocks of blockSize),
    // after the output's pixel type is checked.
    static std::vector<Plane> ReadStretch(IStretchFunctionArguments2* arguments, rstPixelType expectedType,
                                          LONG blockSize = 16)
    {
        // A new function is created per call, so a test may read several sets of arguments without
        // one binding affecting the next.
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_StretchFunction).Get(), arguments);
        ComPtr<IRaster> raster;
        // EXPECT rather than ASSERT, because googletest's fatal assertions work only in functions
        // that return void.
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        rstPixelType type = PT_UNKNOWN;
        raster.As<IRasterProps>()->get_PixelType(&type);
        // The type is compared before any pixel is read, so a wrong choice of output type shows up
        // as such and not merely as differing pixels.
        EXPECT_EQ(expectedType, type);
        // The block size matters to the result when the dynamic range adjustment is on, since the
        // range is then taken from the block read.
        return ReadRaster(raster.Get(), blockSize);
    }

    // As a member it outlives the locals of a test body, so the folder is still there while the
    // rasters opened on its files are released.
    TestFolder m_folder;
};

// The given statistics of the three bands: minimum, maximum, mean and standard deviation.
const double c_statistics[c_bands][4] = {{5, 244, 100, 20}, {20, 200, 150, 40}, {0, 255, 10, 20}};

// Builds new objects on each call; the order of c_statistics gives the bands.
ComPtr<IArray> GivenStatistics()
{
    std::vector<ComPtr<IRasterStatistics>> statistics;
    for (const auto& s : c_statistics)
        statistics.push_back(Statistics(s[0], s[1], s[2], s[3]));
    return ArrayOf(statistics);
}

// One row of the parameterized test: the stretch type to set and the input range that the
// reference expects the function to derive for each band.
struct StretchCase {
    // Becomes the suffix of the test's name, so it has to be unique and made of letters, digits
    // and underscores.
    const char* name;
    LONG type;
    // When set, the test puts one gamma per band and turns its use on; the reference then bends by
    // the same values.
    bool useGamma;
    // The band range the reference stretches from.
    Range (*range)(LONG band);
};

// The ranges are written out by hand from c_statistics and SplitHistogram instead of being
// calculated by the code under test. A change to either source has to be carried over here.
const StretchCase c_stretchCases[] = {
    {"MinimumMaximum", toviRasterStretchMinimumMaximum, false,
     [](LONG b) { return Range{c_statistics[b][0], c_statistics[b][1]}; }},
    {"MinimumMaximumWithGamma", toviRasterStretchMinimumMaximum, true,
     [](LONG b) { return Range{c_statistics[b][0], c_statistics[b][1]}; }},
    // Mean +- 2.5 standard deviations within the statistics' range: 50 .. 150, 50 .. 200 (the
    // high end stays at the maximum), 0 .. 60 (the low end stays at the minimum).
    {"StandardDeviations", toviRasterStretchStandardDeviations, false, [](LONG b) {
         // Band 0: 100 - 2.5 * 20 = 50 and 100 + 50 = 150. Band 1: 150 + 2.5 * 40 = 250 is cut to
         // the maximum 200. Band 2: 10 - 2.5 * 20 = -40 is cut to the minimum 0.
         constexpr Range ranges[] = {{50, 150}, {50, 200}, {0, 60}};
         return ranges[b];
     }},
    // Band 0's histogram clips 6% at both ends (30 .. 70); bands 1 and 2 have no histogram and
    // take their statistics.
    {"PercentClip", toviRasterStretchPercentClip, false,
     [](LONG b) { return b == 0 ? Range{30, 70} : Range{c_statistics[b][0], c_statistics[b][1]}; }},
    {"PercentClipAsFour", toviRasterStretchPercentMinimumMaximum, false,
     [](LONG b) { return b == 0 ? Range{30, 70} : Range{c_statistics[b][0], c_statistics[b][1]}; }},
    // No stretch but a gamma: the pixel type's whole range, bent.
    {"GammaAlone", toviRasterStretchNone, true, [](LONG) { return Range{0, 255}; }},
    // Any type the function does not tell apart stretches by the minimum and maximum.
    {"TypeSevenAsMinimumMaximum", 7, false, [](LONG b) { return Range{c_statistics[b][0], c_statistics[b][1]}; }},
    {"TypeNinetyNineAsMinimumMaximum", 99, true, [](LONG b) { return Range{c_statistics[b][0], c_statistics[b][1]}; }},
    {"NegativeTypeAsMinimumMaximum", -1, false, [](LONG b) { return Range{c_statistics[b][0], c_statistics[b][1]}; }},
};

// Joins the GeoTIFF fixture with the table's rows, so that SetUp and the helpers serve each row as
// they serve a plain test.
class StretchTypes : public StretchOnGeoTiff, public testing::WithParamInterface<StretchCase> {};

}  // namespace

// Deviations, percentages and a histogram are set whatever the type, so each type has to pick out
// its own settings. A minimum-maximum stretch that took the histogram's 30 .. 70, for instance,
// would miss its reference in band 0.
TEST_P(StretchTypes, EveryPixelEqualsTheFormulasReference)
{
    const StretchCase& c = GetParam();
    // None of these is 1.0, because a gamma array that contains 1.0 is not applied at all; see the
    // last test of the file. Three different values also reveal a gamma taken from the wrong band.
    const double gammas[c_bands] = {2.0, 0.5, 1.5};
    auto arguments = Arguments(c.type);
    // An output of 10 .. 250 still fits unsigned 8-bit, yet differs from the default 0 .. 255, so
    // ignoring either bound would show in the pixels.
    arguments->put_Min(10);
    arguments->put_Max(250);
    arguments->put_NumberOfStandardDeviations(2.5);
    arguments->put_MinPercent(6);
    arguments->put_MaxPercent(6);
    // GammaAlone must work without statistics: its reference range is 0 .. 255, that of the
    // input's pixel type.
    if (c.type != toviRasterStretchNone)
        arguments->putref_Statistics(GivenStatistics().Get());
    // The array holds one histogram for three bands. It covers band 0, and the percent clip has to
    // fall back to the statistics for the two bands it does not reach.
    arguments->putref_Histograms(ArrayOf(std::vector<ComPtr<IRasterHistogram>>{SplitHistogram()}).Get());
    if (c.useGamma) {
        arguments->putref_Gamma(Doubles({gammas[0], gammas[1], gammas[2]}).Get());
        // Putting the array is not enough: a gamma takes effect when its use is switched on as
        // well.
        arguments->put_UseGamma(VARIANT_TRUE);
    }
    const auto planes = ReadStretch(arguments.Get(), PT_UCHAR);
    // Fatal, because the loop below indexes the planes by band and would run past the end of a
    // shorter result.
    ASSERT_EQ(static_cast<size_t>(c_bands), planes.size());
    for (LONG b = 0; b < c_bands; ++b) {
        SCOPED_TRACE("band " + std::to_string(b));
        ExpectPlane(planes[b], [&](LONG x, LONG y) {
            // In band 0 of MinimumMaximum, pixel (0, 0) holds 5 and must read 10. Pixel (1, 0)
            // holds 12: t = 7 / 239, and 10 + 240 * t = 17.03 rounds to 17.
            return Stretched(BandValue(b, x, y), c.range(b), 10, 250, c.useGamma ? gammas[b] : 1.0);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Types, StretchTypes, testing::ValuesIn(c_stretchCases),
                         [](const testing::TestParamInfo<StretchCase>& info) { return info.param.name; });

// A statistics element held by a variable stands for its statistics; a variable holding another
// variable stands for none, and band 0 then stretches by what the function finds itself.
TEST_F(StretchOnGeoTiff, AVariableStandsForTheStatisticsItHoldsOneStepOnly)
{
    // Wraps an object into a raster function variable. Applied to its own result it yields a
    // variable that holds a variable, the two-step case of this test.
    const auto variableOf = [](IUnknown* value) {
        auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
        Variant held;
        held.vt = VT_UNKNOWN;
        held.punkVal = value;
        // A VT_UNKNOWN variant owns a reference to its object, but the assignment to punkVal takes
        // none. Without this AddRef, clearing the variant would release a reference that belongs
        // to someone else.
        value->AddRef();
        EXPECT_EQ(S_OK, variable->put_Value(held));
        return variable;
    };
    // Varies the element of band 0 alone; bands 1 and 2 get their usual statistics. The planes are
    // returned as plain vectors, so that two readings can be compared as a whole.
    const auto readWithBandZero = [&](IUnknown* first) {
        std::vector<ComPtr<IUnknown>> elements{ComPtr<IUnknown>(first)};
        for (LONG b = 1; b < c_bands; ++b)
            elements.push_back(
                Statistics(c_statistics[b][0], c_statistics[b][1], c_statistics[b][2], c_statistics[b][3])
                    .As<IUnknown>());
        auto arguments = Arguments(toviRasterStretchMinimumMaximum);
        arguments->putref_Statistics(ArrayOf(elements).Get());
        std::vector<std::vector<double>> values;
        for (const Plane& plane : ReadStretch(arguments.Get(), PT_UCHAR))
            values.push_back(plane.values);
        return values;
    };
    auto statistics = Statistics(c_statistics[0][0], c_statistics[0][1], c_statistics[0][2], c_statistics[0][3]);
    auto direct = readWithBandZero(statistics.As<IUnknown>().Get());
    auto held = variableOf(statistics.As<IUnknown>().Get());
    // One step: the variable has to give the same pixels in all three bands as the statistics
    // object put in directly.
    EXPECT_EQ(direct, readWithBandZero(held.As<IUnknown>().Get()));
    auto twice = readWithBandZero(variableOf(held.As<IUnknown>().Get()).As<IUnknown>().Get());
    ASSERT_EQ(direct.size(), twice.size());
    // Two steps: band 0 has to come out differently, which shows that the inner variable was not
    // followed. Band 1, whose element is the same as before, must not be disturbed by that.
    EXPECT_NE(direct[0], twice[0]);
    EXPECT_EQ(direct[1], twice[1]);
}

TEST_F(StretchOnGeoTiff, SigmoidMapsThroughTheLogisticTableOfTheOutputRange)
{
    auto arguments = Arguments(toviRasterStretchSigmoid);
    arguments->put_Min(0);
    arguments->put_Max(255);
    // The strength is put by its key in the property set, as a 32-bit integer variant.
    arguments.As<IRasterFunctionArguments>()->PutValue(L"SigmoidStrengthLevel", Variant(LONG{2}, VT_I4));
    const auto planes = ReadStretch(arguments.Get(), PT_UCHAR);
    // Strength level 2 gives a gain of 8. The reference repeats this mapping, so the two have to
    // change together.
    const double gain = 4.0 + 2.0 * 2;
    auto logistic = [&](double u) { return 1.0 / (1.0 + std::exp(-gain * (u - 0.5))); };
    for (LONG b = 0; b < c_bands; ++b)
        ExpectPlane(planes[b], [&](LONG x, LONG y) {
            // No statistics are given here: the position on the curve is the pixel value within 0
            // .. 255 itself.
            const double u = BandValue(b, x, y) / 255.0;
            // Subtracting logistic(0) and dividing by the curve's span makes 0 map to 0 and 255 to
            // 255, which the bare logistic does not reach. Pixel (5, 1) of band 0 holds 51: u =
            // 0.2, the scaled curve gives 0.0676, and the result is 17.
            return std::round(255.0 * (logistic(u) - logistic(0)) / (logistic(1) - logistic(0)));
        });
}

TEST_F(StretchOnGeoTiff, DynamicRangeAdjustmentStretchesEachBlockByItsOwnExtremes)
{
    // The same number goes to ReadStretch and into the reference. They must agree, since each
    // output pixel depends on which others were read in its block.
    constexpr LONG block = 16;
    auto arguments = Arguments(toviRasterStretchMinimumMaximum);
    arguments->put_DRA(VARIANT_TRUE);
    const auto planes = ReadStretch(arguments.Get(), PT_UCHAR, block);
    for (LONG b = 0; b < c_bands; ++b)
        ExpectPlane(planes[b], [&](LONG x, LONG y) {
            // Integer division finds the corner of the block that holds the pixel: x = 20 gives
            // 16, x = 36 gives 32.
            const LONG x0 = x / block * block, y0 = y / block * block;
            // Starts upside down, so that the first value met replaces both ends.
            Range range{1e9, -1e9};
            // The blocks at the right and bottom edges stop at the raster's end. Cells of a block
            // that lie outside the raster must not count in its extremes.
            for (LONG yy = y0; yy < std::min(y0 + block, c_rows); ++yy)
                for (LONG xx = x0; xx < std::min(x0 + block, c_columns); ++xx) {
                    range.low = std::min(range.low, BandValue(b, xx, yy));
                    range.high = std::max(range.high, BandValue(b, xx, yy));
                }
            return Stretched(BandValue(b, x, y), range, 0, 255);
        });
}

TEST_F(StretchOnGeoTiff, ArgumentsWithoutAUsableRangeFailTheBindOrTheReadWithoutACrash)
{
    // One set of arguments and the outcome it must have. A failure is expected either at the bind,
    // or not at all.
    struct Case {
        const char* name;
        LONG type;
        double minimum, maximum;
        ComPtr<IRasterStatistics> statistics;
        bool dra;
        // The read result is looked at only where the bind succeeds; in the rows that expect
        // E_INVALIDARG its S_OK has no effect.
        HRESULT bind, read;
        // 1.0 means that the loop puts no gamma at all, in which case useGamma is not looked at
        // either.
        double gamma = 1.0;
        bool useGamma = true;
    };
    // The bounds 3e9 and -3e9 lie outside the 32-bit integers, and those ranges must be refused
    // just like 20 .. 10. The zero gamma appears twice: it fails the bind when its use is on and
    // does no harm when it is off.
    const Case cases[] = {
        {"statistics that are no numbers", toviRasterStretchMinimumMaximum, 0, 255, Statistics(NAN, 200, 100, 10),
         false, E_INVALIDARG, S_OK},
        {"a gamma of zero", toviRasterStretchNone, 0, 255, nullptr, false, E_INVALIDARG, S_OK, 0.0},
        {"a gamma below zero", toviRasterStretchNone, 0, 255, nullptr, false, E_INVALIDARG, S_OK, -1.0},
        {"a gamma of zero that is not applied", toviRasterStretchMinimumMaximum, 0, 255, Statistics(10, 200, 100, 10),
         false, S_OK, S_OK, 0.0, false},
        {"a sigmoid range upside down", toviRasterStretchSigmoid, 20, 10, nullptr, false, E_INVALIDARG, S_OK},
        {"a sigmoid range beyond any table", toviRasterStretchSigmoid, -1e12, 1e12, nullptr, false, E_INVALIDARG, S_OK},
        {"a sigmoid range upside down from beyond", toviRasterStretchSigmoid, 3e9, 100, nullptr, false, E_INVALIDARG,
         S_OK},
        {"a sigmoid range upside down to beyond", toviRasterStretchSigmoid, 100, -3e9, nullptr, false, E_INVALIDARG,
         S_OK},
        // The read passes its block on as read (AReadWhoseFilterCannotBeBuiltPassesItsBlockOnAsRead).
        {"the same range first met at a read", toviRasterStretchSigmoid, 20, 10, nullptr, true, S_OK, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto arguments = Arguments(c.type);
        arguments->put_Min(c.minimum);
        arguments->put_Max(c.maximum);
        arguments->put_DRA(c.dra ? VARIANT_TRUE : VARIANT_FALSE);
        // A single statistics object is put here, not an array; the arguments accept both forms.
        if (c.statistics)
            arguments->putref_Statistics(c.statistics.Get());
        // The same gamma goes to all three bands, so that a refusal does not depend on the band
        // looked at first.
        if (c.gamma != 1.0) {
            arguments->putref_Gamma(Doubles({c.gamma, c.gamma, c.gamma}).Get());
            arguments->put_UseGamma(c.useGamma ? VARIANT_TRUE : VARIANT_FALSE);
        }
        auto function = Create<IRasterFunction>(CLSID_StretchFunction);
        ASSERT_EQ(c.bind, function->Bind(arguments.Get()));
        if (FAILED(c.bind)) {
            // Refused over a binding, it leaves none: reads would stretch the new input by what
            // is left of the binding before.
            auto rebound = Create<IRasterFunction>(CLSID_StretchFunction);
            // The first bind must succeed, otherwise the check below would merely show a function
            // that was never bound.
            ASSERT_EQ(S_OK, rebound->Bind(Arguments(toviRasterStretchStandardDeviations).Get()));
            EXPECT_EQ(c.bind, rebound->Bind(arguments.Get()));
            // E_PENDING is the answer of a function without a binding. It has to come before the
            // raster is used, which is why a null raster will do here.
            EXPECT_EQ(E_PENDING, rebound->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr,
                                               MakeBlock(c_bands, 8, 8, PT_UCHAR).As<IPixelBlock>().Get()));
            // The rest of the loop reads pixels and so applies only to arguments that bind.
            continue;
        }
        auto dataset = BindDataset(function.Get(), arguments.Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        auto size = Create<IPnt>(CLSID_Pnt);
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        size->SetCoords(8, 8);
        topLeft->SetCoords(0, 0);
        ComPtr<IPixelBlock> block;
        raster->CreatePixelBlock(size.Get(), block.Put());
        // Called on the function itself and not through the raster, so that the function's own
        // HRESULT is seen. The sigmoid range refused at the bind above is no error here, because
        // the adjustment defers building the filter.
        EXPECT_EQ(c.read, function->Read(topLeft.Get(), raster.Get(), block.Get()));
        // A read of nothing leaves no pixel of the block as it was read before.
        auto nothing = helper_test::Wrap(raster.Get());
        nothing->noSize = true;
        // The block still holds the pixels of the read before. This read must succeed and yet mark
        // them invalid, or a caller would take old pixels for the result.
        EXPECT_EQ(S_OK, function->Read(topLeft.Get(), nothing.As<IRaster>().Get(), block.Get()));
        // 64 is the 8 x 8 cells of the block; a validity of 0 marks a cell as invalid.
        for (LONG b = 0; b < c_bands; ++b)
            EXPECT_EQ(std::vector<int>(64, 0), Validity(block.As<IPixelBlock3>().Get(), b, 64)) << b;
    }
}

// With the dynamic range adjustment the filter is built at each read; a sigmoid range upside
// down makes no table, so there is no filter and the pixels come as the input holds them.
TEST_F(StretchOnGeoTiff, AReadWhoseFilterCannotBeBuiltPassesItsBlockOnAsRead)
{
    auto arguments = Arguments(toviRasterStretchSigmoid);
    arguments->put_Min(20);
    arguments->put_Max(10);
    // This switch is what lets the arguments bind: without it the same 20 .. 10 fails the bind
    // with E_INVALIDARG, as the table of the test before shows.
    arguments->put_DRA(VARIANT_TRUE);
    const auto planes = ReadStretch(arguments.Get(), PT_UCHAR);
    ASSERT_EQ(static_cast<size_t>(c_bands), planes.size());
    // The reference is the input unchanged: neither the sigmoid nor the output range 20 .. 10 may
    // leave a trace.
    for (LONG b = 0; b < c_bands; ++b)
        ExpectPlane(planes[b], [&](LONG x, LONG y) { return BandValue(b, x, y); });
}

// The expected gamma g solves t ^ (1 / g) = 0.5, where t is the mean's position between the band's
// minimum and maximum. That gives g = ln t / ln 0.5: a mean at t = 0.25 needs a gamma of 2, since
// the square root of 0.25 is 0.5.
TEST_F(StretchOnGeoTiff, ComputedGammaBringsEachBandsMeanToTheMiddleAndIsWrittenBackIntoTheArguments)
{
    auto input = OpenGeoTiff(m_folder, L"three.tif");
    auto bands = input.As<IRasterBandCollection>();
    for (LONG b = 0; b < c_bands; ++b) {
        ComPtr<IRasterBand> band;
        bands->Item(b, band.Put());
        // Computed before the bind, so that the bands have statistics of their own by the time the
        // gamma is worked out.
        ASSERT_EQ(S_OK, band->ComputeStatsAndHist());
    }
    auto arguments = Arguments(toviRasterStretchMinimumMaximum);
    // Replaces the raster that Arguments opened with the one whose bands were just computed.
    arguments->putref_Raster(input.Get());
    // These means and ranges differ from those of the pixels. As the reference uses the pixels
    // alone, the test also shows that the gamma is not derived from the given statistics.
    arguments->putref_Statistics(GivenStatistics().Get());
    arguments->put_ComputeGamma(VARIANT_TRUE);
    arguments->put_UseGamma(VARIANT_TRUE);
    // The test reads no pixel after this: binding has to be enough for the gamma to appear in the
    // arguments.
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_StretchFunction).Get(), arguments.Get());
    ComPtr<IDoubleArray> gamma;
    ASSERT_EQ(S_OK, arguments->get_Gamma(gamma.Put()));
    ASSERT_TRUE(gamma);
    for (LONG b = 0; b < c_bands; ++b) {
        double low = 1e9, high = -1e9, sum = 0;
        for (LONG y = 0; y < c_rows; ++y)
            for (LONG x = 0; x < c_columns; ++x) {
                low = std::min(low, BandValue(b, x, y));
                high = std::max(high, BandValue(b, x, y));
                sum += BandValue(b, x, y);
            }
        // The mean over the 851 cells, placed within the band's actual extremes: 0 at the minimum
        // and 1 at the maximum.
        const double t = (sum / (c_columns * c_rows) - low) / (high - low);
        double computed = 0;
        gamma->get_Element(b, &computed);
        EXPECT_NEAR(std::log(t) / std::log(0.5), computed, 1e-9) << "band " << b;
    }
}

// The search starts at the input's type and does not go to a smaller one: 16-bit input stays
// 16-bit even for 0 .. 255. Where no integer type holds the range, the input's type remains.
TEST(StretchOutputType, IsTheFirstIntegerTypeFromTheInputsThatHoldsTheOutputRange)
{
    struct Row {
        rstPixelType input;
        double minimum, maximum;
        rstPixelType output;
    };
    // 1000 exceeds 255 and moves 8-bit input to unsigned 16-bit; -1 needs a signed type; -40000 is
    // below -32768 and needs 32 bits. 5e9 exceeds the unsigned 32-bit maximum of 4294967295, so
    // PT_ULONG stays, and so does a float input.
    const Row rows[] = {
        {PT_UCHAR, 0, 255, PT_UCHAR},      {PT_UCHAR, 0, 1000, PT_USHORT}, {PT_UCHAR, -1, 255, PT_SHORT},
        {PT_USHORT, 0, 255, PT_USHORT},    {PT_FLOAT, 0, 255, PT_FLOAT},   {PT_ULONG, 0, 5e9, PT_ULONG},
        {PT_SHORT, -40000, 10, PT_LONG},
    };
    TestFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE("input type " + std::to_string(row.input) + ", range " + std::to_string(row.maximum));
        auto dataset = CreateFilledDataset(folder, {L"in", 4, 3, 1, row.input, 0, 0, 1, std::nullopt,
                                                    [](LONG, LONG x, LONG) { return x; }},
                                           L"MEM");
        auto arguments = Create<IStretchFunctionArguments2>(CLSID_StretchFunctionArguments);
        arguments->putref_Raster(dataset.Get());
        arguments->put_StretchType(toviRasterStretchMinimumMaximum);
        arguments->putref_Statistics(Statistics(0, 3, 1.5, 1).Get());
        arguments->put_Min(row.minimum);
        arguments->put_Max(row.maximum);
        auto function = Create<IRasterFunction>(CLSID_StretchFunction);
        // The type is settled by the bind and read from the function's raster info, so no pixels
        // are needed.
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        ComPtr<IRasterInfo> info;
        function->get_RasterInfo(info.Put());
        rstPixelType type = PT_UNKNOWN;
        info->get_PixelType(&type);
        EXPECT_EQ(row.output, type);
    }
}

TEST(StretchSixteenBit, ReadIntoEightBitBlocksScalesTheSixteenBitRangeIntoThem)
{
    TestFolder folder;
    auto value = [](LONG, LONG x, LONG y) { return (x * 1531.0 + y * 977.0); };
    WriteGeoTiff(folder, {L"u16.tif", 40, 30, 1, PT_USHORT, 0, 0, 10, std::nullopt, value});
    // The second maximum is the boundary itself: 32767 still counts as a range that is kept, and
    // the rescaling starts above it.
    for (double maximum : {65535.0, 32767.0}) {
        SCOPED_TRACE("maximum " + std::to_string(maximum));
        auto arguments = Create<IStretchFunctionArguments2>(CLSID_StretchFunctionArguments);
        arguments->putref_Raster(OpenGeoTiff(folder, L"u16.tif").Get());
        arguments->put_StretchType(toviRasterStretchMinimumMaximum);
        arguments->putref_Statistics(Statistics(0, 64000, 30000, 1000).Get());
        arguments->put_Min(0);
        arguments->put_Max(maximum);
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_StretchFunction).Get(), arguments.Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        // Asks for 8-bit blocks although the stretch puts out 16-bit values; this mismatch is what
        // triggers the rescaling under test.
        raster.As<IRasterProps>()->put_PixelType(PT_UCHAR);
        const Plane plane = ReadRaster(raster.Get(), 16).front();
        // Above 32767 the output range 0 .. 65535 becomes 0 .. 255; at 32767 it is kept and
        // every stretched value saturates the 8-bit block from 255 on.
        const double to = maximum > 32767 ? 255.0 : 32767.0;
        ExpectPlane(plane, [&](LONG x, LONG y) {
            // Everything from 64000 up counts as 1. The formula for the file's values runs past
            // 65535 towards its last pixels, and this cap makes the reference the same for a cell
            // held at 65535.
            const double t = std::min(value(0, x, y) / 64000.0, 1.0);
            // Pixel (1, 0) holds 1531, so t = 0.0239. With a maximum of 65535 it reads 255 * t =
            // 6; with 32767 the stretched value is 784, which the 8-bit block holds as 255.
            return std::min(255.0, std::round(to * t));
        });
    }
}

TEST(StretchSixteenBit, ReadIntoSignedBlocksKeepsTheValuesAboveTheirRange)
{
    // A block type that cannot hold every input value is filled through a block of the input's
    // type: 60000 read as signed 16-bit would become 32767 before the stretch.
    TestFolder folder;
    // Reaches 60014 in the last pixel, above both the signed 16-bit maximum and the statistics'
    // 60000, so the reference caps t at 1.
    auto value = [](LONG, LONG x, LONG y) { return x * 3000.0 + y * 7; };
    WriteGeoTiff(folder, {L"u16.tif", 21, 3, 1, PT_USHORT, 0, 0, 10, std::nullopt, value});
    auto arguments = Create<IStretchFunctionArguments2>(CLSID_StretchFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(folder, L"u16.tif").Get());
    arguments->put_StretchType(toviRasterStretchMinimumMaximum);
    arguments->putref_Statistics(Statistics(0, 60000, 30000, 1000).Get());
    // An output up to 30000 fits signed 16-bit blocks. Only the input values are too large for
    // them, so a wrong result points to how the input was read.
    arguments->put_Max(30000);
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_StretchFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    raster.As<IRasterProps>()->put_PixelType(PT_SHORT);
    // Pixel (20, 0) holds 60000 and must read 30000. Had it been cut to 32767 before the stretch,
    // it would read 16384.
    ExpectPlane(ReadRaster(raster.Get(), 8).front(),
                [&](LONG x, LONG y) { return std::round(30000 * std::min(value(0, x, y) / 60000, 1.0)); });
}

TEST(StretchSixteenBit, ReadAtItsOwnTypeKeepsTheOutputRangeTheInputTypeCannotHold)
{
    // The chosen type and the input's hold not each other's values: the stretched values above
    // the input's range (128 .. 255 from a signed 8-bit input) come out as stretched, not cut at
    // the input's highest value; also when the range is taken from the block read (DRA).
    struct Row {
        rstPixelType input;
        double low, high, maximum;
        rstPixelType output;
        bool dra;
    };
    // The outputs 255 and 70000 are beyond the highest values of their input types, 127 and 32767.
    // The second row repeats the first with the range taken from the block instead of the
    // statistics.
    const Row rows[] = {{PT_CHAR, -128, 127, 255, PT_USHORT, false},
                        {PT_CHAR, -128, 127, 255, PT_USHORT, true},
                        {PT_SHORT, -32768, 32767, 70000, PT_ULONG, false}};
    TestFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE("input type " + std::to_string(row.input) + (row.dra ? ", DRA" : ""));
        const std::wstring name = L"signed" + std::to_wstring(row.input) + L".tif";
        // The 256 cells run from low to high in equal steps: 1 for the 8-bit input and 65535 / 255
        // = 257 for the 16-bit one. Both steps are whole, so the file holds the values exactly.
        auto value = [&](LONG, LONG x, LONG y) { return row.low + (y * 16 + x) * (row.high - row.low) / 255; };
        // The name is made from the input type alone, so the two PT_CHAR rows share one file and
        // the second finds it already written.
        WriteGeoTiffUnlessWritten(folder, {name, 16, 16, 1, row.input, 0, 0, 10, std::nullopt, value});
        auto arguments = Create<IStretchFunctionArguments2>(CLSID_StretchFunctionArguments);
        arguments->putref_Raster(OpenGeoTiff(folder, name).Get());
        arguments->put_StretchType(toviRasterStretchMinimumMaximum);
        arguments->putref_Statistics(Statistics(row.low, row.high, 0, 10).Get());
        arguments->put_Max(row.maximum);
        arguments->put_DRA(row.dra ? VARIANT_TRUE : VARIANT_FALSE);
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_StretchFunction).Get(), arguments.Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        rstPixelType type = PT_UNKNOWN;
        raster.As<IRasterProps>()->get_PixelType(&type);
        EXPECT_EQ(row.output, type);
        // One block: with DRA its range is the raster's.
        const Plane plane = ReadRaster(raster.Get(), 16).front();
        // The two corners pin the ends of the mapping: the lowest input gives 0 and the highest
        // gives the full output maximum.
        EXPECT_EQ(0.0, plane.At(0, 0));
        EXPECT_EQ(row.maximum, plane.At(15, 15));
        ExpectPlane(plane, [&](LONG x, LONG y) {
            // In the 8-bit file, pixel (0, 8) holds 0 and must read 128, the first result that the
            // input's own type could not hold.
            return std::round(row.maximum * (value(0, x, y) - row.low) / (row.high - row.low));
        });
    }
}

TEST(StretchNoData, AnInputNoDataInsideTheOutputRangeIsDroppedAndOneOutsideKept)
{
    TestFolder folder;
    for (double noData : {0.0, 300.0}) {
        SCOPED_TRACE("NoData " + std::to_string(noData));
        const std::wstring name = L"nodata" + std::to_wstring(static_cast<int>(noData)) + L".tif";
        // Pixel (0, 0) holds the NoData value and the others 0, 50, 100, 150 or 200. With NoData
        // 300 that one cell is invalid; with NoData 0 the cells whose x + y is 5 hold it as well.
        auto value = [noData](LONG, LONG x, LONG y) { return x + y == 0 ? noData : (x + y) % 5 * 50.0; };
        WriteGeoTiff(folder, {name, 6, 4, 1, PT_USHORT, 0, 0, 10, noData, value});
        auto arguments = Create<IStretchFunctionArguments2>(CLSID_StretchFunctionArguments);
        arguments->putref_Raster(OpenGeoTiff(folder, name).Get());
        arguments->put_StretchType(toviRasterStretchMinimumMaximum);
        arguments->putref_Statistics(Statistics(0, 300, 100, 50).Get());
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_StretchFunction).Get(), arguments.Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        Variant published;
        raster.As<IRasterProps>()->get_NoDataValue(&published);
        // NoData 0 lies in the output range 0 .. 255: the output reports none. 300 lies outside
        // and stays, its cells invalid.
        EXPECT_EQ(noData == 0.0, published.vt == VT_EMPTY);
        const Plane plane = ReadRaster(raster.Get()).front();
        // A dropped NoData cell is stretched like any other.
        if (noData != 0.0) {
            // ReadRaster reports an invalid cell as NaN, which equals nothing, itself included,
            // and so has to be tested with isnan.
            EXPECT_TRUE(std::isnan(plane.At(0, 0)));
        } else {
            EXPECT_EQ(0.0, plane.At(0, 0));
        }
        // 255 * 50 / 300 = 42.5 rounds away from zero to 43. The neighbour of the NoData cell is
        // stretched alike in both files.
        EXPECT_EQ(std::round(255 * 50 / 300.0), plane.At(1, 0));
    }
}

namespace {

// The full raster of a minimum-maximum stretch of a GeoTIFF of folder with estimated statistics.
ComPtr<IRaster> EstimatedStretch(const TestFolder& folder, const wchar_t* name)
{
    auto arguments = Create<IStretchFunctionArguments2>(CLSID_StretchFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(folder, name).Get());
    arguments->put_StretchType(toviRasterStretchMinimumMaximum);
    arguments->put_EstimateStatsHistogram(VARIANT_TRUE);
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_StretchFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    // Not fatal, as the function returns a value. On failure the raster may be null, so callers
    // assert it before reading.
    EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    return raster;
}

}  // namespace

TEST(StretchNoData, EstimatedStatisticsCountTheCellsOfADroppedNoData)
{
    // NoData 0 in the first row, values 100 .. 300 elsewhere: an estimate that leaves the NoData
    // cells out stretches from 100, one that counts them from 0.
    TestFolder folder;
    auto value = [](LONG, LONG x, LONG y) { return y == 0 ? 0.0 : 100.0 + (x + y) % 5 * 50.0; };
    WriteGeoTiff(folder, {L"nodata.tif", 6, 4, 1, PT_USHORT, 0, 0, 10, 0.0, value});
    auto raster = EstimatedStretch(folder, L"nodata.tif");
    ASSERT_TRUE(raster);
    // With the range 0 .. 300, a cell of 100 reads 85 and the first row reads 0. If the NoData
    // cells were left out, 100 would be the minimum and read 0 itself.
    ExpectPlane(ReadRaster(raster.Get()).front(),
                [&](LONG x, LONG y) { return Stretched(value(0, x, y), Range{0, 300}, 0, 255); });
}

namespace {

// An 8192 x 8192 GeoTIFF without stored statistics whose centred 1000 x 1000 window holds 100 ..
// 200 and whose rest holds 0 and 250: an estimate from that window and one from the whole file
// stretch differently.
constexpr LONG c_largeSide = 8192, c_windowStart = 4096 - 500, c_windowEnd = 4096 + 500;

// Inside the window the values cycle through 100 .. 200; outside, even columns hold 0 and odd ones
// 250, so that the extremes of the whole file lie well beyond those of the window.
double LargeValue(LONG x, LONG y)
{
    const bool inside = x >= c_windowStart && x < c_windowEnd && y >= c_windowStart && y < c_windowEnd;
    return inside ? 100 + (x + y) % 101 : (x % 2) * 250.0;
}

// Returns void, so that the fatal assertions may be used. They leave this function but not the
// calling test, which notices a failed write when it opens and reads the file.
void WriteLargeGeoTiff(const TestFolder& folder)
{
    auto workspace = folder.Workspace().As<IRasterWorkspace2>();
    auto origin = Create<IPoint>(CLSID_Point);
    origin->PutCoords(0, 0);
    ComPtr<IRasterDataset> dataset;
    ASSERT_EQ(S_OK, workspace->CreateRasterDataset(BString(L"large.tif"), BString(L"GTiff"), origin.Get(), c_largeSide,
                                                   c_largeSide, 1, 1, 1, PT_UCHAR, SpatialReferenceOf(32633).Get(),
                                                   VARIANT_TRUE, dataset.Put()));
    // One block of 512 full rows is refilled and written 16 times, which covers the 8192 rows
    // exactly and avoids holding the whole image in memory.
    constexpr LONG strip = 512;
    auto block = MakeBlock(1, c_largeSide, strip, PT_UCHAR);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    for (LONG y0 = 0; y0 < c_largeSide; y0 += strip) {
        auto* pixels = static_cast<unsigned char*>(PixelsOf(block.Get(), 0));
        for (LONG y = 0; y < strip; ++y)
            for (LONG x = 0; x < c_largeSide; ++x)
                pixels[static_cast<size_t>(y) * c_largeSide + x] = static_cast<unsigned char>(LargeValue(x, y0 + y));
        topLeft->SetCoords(0, y0);
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset3>()->Write(topLeft.Get(), block.Get()));
    }
}

}  // namespace

TEST(StretchEstimate, StatisticsOfALargeFileComeFromItsCentredWindowAndItsFrameIsKept)
{
    TestFolder folder;
    WriteLargeGeoTiff(folder);
    auto raster = EstimatedStretch(folder, L"large.tif");
    ASSERT_TRUE(raster);
    // Blocks at the window's corner and at the file's corner: stretched by the window's 100 ..
    // 200, each pixel on the file's own grid (the estimate's reduced frame given back).
    for (LONG x0 : {LONG{0}, c_windowStart - 8}) {
        auto size = Create<IPnt>(CLSID_Pnt);
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        // Two blocks of 16 x 16 are read instead of the whole raster, which has some 67 million
        // cells.
        size->SetCoords(16, 16);
        topLeft->SetCoords(x0, x0);
        ComPtr<IPixelBlock> block;
        ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
        ASSERT_EQ(S_OK, raster->Read(topLeft.Get(), block.Get()));
        const auto values = Read(block.As<IPixelBlock3>().Get(), 0, 256);
        for (LONG n = 0; n < 256; ++n) {
            // The 256 values come row by row: n % 16 is the column and n / 16 the row within the
            // block.
            const double v = LargeValue(x0 + n % 16, x0 + n / 16);
            // From the window's range, 100 reads 0 and the outer 250 is clamped to 255. Statistics
            // of the whole file, 0 .. 250, would turn 100 into 102.
            ASSERT_EQ(Stretched(v, {100, 200}, 0, 255), values[n]) << "pixel " << n << " of block " << x0;
        }
    }
}

TEST(StretchArguments, ReadTheirDefaultsAndTheirPluralAndJsonRules)
{
    auto arguments = Create<IStretchFunctionArguments2>(CLSID_StretchFunctionArguments);
    // The variables start at values that no default has, so a getter that writes nothing is
    // noticed.
    double minimum = -1, maximum = -1, minPercent = -1, maxPercent = -1, deviations = -1;
    LONG type = -1;
    // VARIANT_TRUE is -1, so this starts as true and the getter has to write the default false.
    VARIANT_BOOL dra = -1;
    ComPtr<IArray> statistics;
    arguments->get_Min(&minimum);
    arguments->get_Max(&maximum);
    arguments->get_MinPercent(&minPercent);
    arguments->get_MaxPercent(&maxPercent);
    arguments->get_NumberOfStandardDeviations(&deviations);
    EXPECT_EQ(S_OK, arguments->get_StretchType(&type));
    arguments->get_DRA(&dra);
    // Missing statistics are reported by S_FALSE and a null array, not by an error.
    EXPECT_EQ(S_FALSE, arguments->get_Statistics(statistics.Put()));
    EXPECT_EQ((std::vector<double>{0, 255, 2, 2, 2.5, 0}),
              (std::vector<double>{minimum, maximum, minPercent, maxPercent, deviations, static_cast<double>(type)}));
    EXPECT_EQ(VARIANT_FALSE, dra);
    EXPECT_FALSE(statistics);

    // The typed setter writes the singular key; a plural one put through the property set hides it.
    arguments->put_NumberOfStandardDeviations(3.0);
    arguments->get_NumberOfStandardDeviations(&deviations);
    EXPECT_EQ(3.0, deviations);
    arguments.As<IRasterFunctionArguments>()->PutValue(L"NumberOfStandardDeviations", Variant(1.5));
    arguments->get_NumberOfStandardDeviations(&deviations);
    EXPECT_EQ(1.5, deviations);

    // A value that is neither VARIANT_TRUE nor VARIANT_FALSE counts as true and reads back as -1,
    // not as 2.
    arguments->put_DRA(2);
    arguments->get_DRA(&dra);
    EXPECT_EQ(VARIANT_TRUE, dra);

    // One statistics object comes as a new array of one on every call.
    arguments->putref_Statistics(Statistics(0, 1, 0.5, 0.1).Get());
    ComPtr<IArray> first, second;
    arguments->get_Statistics(first.Put());
    arguments->get_Statistics(second.Put());
    LONG count = 0;
    first->get_Count(&count);
    EXPECT_EQ(1, count);
    // Both arrays are still held here, so their addresses cannot coincide by reuse of freed
    // memory.
    EXPECT_NE(first.Get(), second.Get());

    // Statistics read from JSON come as an array of one object per band.
    auto fromJson = Create<IStretchFunctionArguments2>(CLSID_StretchFunctionArguments);
    auto statisticsJson = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, statisticsJson->Parse(L"{\"Raster\":\"$$\",\"Statistics\":[[0,10,5,1],[1,20,9,2]]}"));
    ASSERT_EQ(S_OK, fromJson.As<IRasterFunctionArguments2>()->FromJSON(statisticsJson.Get(), nullptr));
    ComPtr<IArray> read;
    ASSERT_EQ(S_OK, fromJson->get_Statistics(read.Put()));
    read->get_Count(&count);
    EXPECT_EQ(2, count);

    // A JSON text with what must be read from it: whether the gamma is in use, and the number of
    // deviations.
    struct JsonCase {
        const wchar_t* text;
        VARIANT_BOOL useGamma;
        double deviations;
    };
    // A gamma without "UseGamma" turns its use on, while an explicit false stays false. When both
    // spellings of the deviations are present, the singular one wins here, 2 over 4; in the
    // property set above it is the plural one that hides the other.
    for (const JsonCase& c : {JsonCase{L"{\"Raster\":\"$$\",\"Gamma\":[1.5,2],\"NumberOfStandardDeviation\":2,"
                                       L"\"NumberOfStandardDeviations\":4}",
                                       VARIANT_TRUE, 2},
                              JsonCase{L"{\"Raster\":\"$$\",\"Gamma\":[1.5],\"UseGamma\":false,"
                                       L"\"NumberOfStandardDeviations\":4}",
                                       VARIANT_FALSE, 4}}) {
        auto read = Create<IStretchFunctionArguments2>(CLSID_StretchFunctionArguments);
        auto json = Create<IJSONObject>(CLSID_JSONObject);
        ASSERT_EQ(S_OK, json->Parse(c.text));
        ASSERT_EQ(S_OK, read.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr));
        // Neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so both expected results have to be
        // written by the getter.
        VARIANT_BOOL useGamma = -2;
        read->get_UseGamma(&useGamma);
        read->get_NumberOfStandardDeviations(&deviations);
        EXPECT_EQ(c.useGamma, useGamma);
        EXPECT_EQ(c.deviations, deviations);
    }

    // Without "Raster" the other keys are read all the same.
    auto withoutRaster = Create<IStretchFunctionArguments2>(CLSID_StretchFunctionArguments);
    auto json = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, json->Parse(L"{\"Max\":100,\"StretchType\":3,\"Gamma\":[2]}"));
    // S_FALSE tells the caller that the raster is missing; it is still a success code, and the
    // values checked below must have been taken over.
    EXPECT_EQ(S_FALSE, withoutRaster.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr));
    VARIANT_BOOL useGamma = VARIANT_FALSE;
    withoutRaster->get_Max(&maximum);
    withoutRaster->get_StretchType(&type);
    withoutRaster->get_UseGamma(&useGamma);
    EXPECT_EQ(100.0, maximum);
    EXPECT_EQ(3, type);
    EXPECT_EQ(VARIANT_TRUE, useGamma);
}

// A stored type that is no number reads as type 0 without a failure; the function refuses to bind
// on it.
TEST(StretchArguments, ReadATypeThatIsNoNumberAsZeroAndTheFunctionRefusesIt)
{
    TestFolder folder;
    auto dataset = CreateFilledDataset(folder, {L"in", 4, 3, 1, PT_UCHAR, 0, 0, 1, std::nullopt,
                                                [](LONG, LONG x, LONG) { return x; }},
                                       L"MEM");
    auto arguments = Create<IStretchFunctionArguments2>(CLSID_StretchFunctionArguments);
    arguments->putref_Raster(dataset.Get());
    auto function = Create<IRasterFunction>(CLSID_StretchFunction);
    // Binds once with the default type, so that the refusal at the end can only come from the type
    // changed in between.
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    // The property set takes a value of any kind under the key, which is how a string gets where
    // the typed setter takes a LONG.
    ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->PutValue(L"StretchType", Variant(L"abc")));
    LONG type = -1;
    EXPECT_EQ(S_OK, arguments->get_StretchType(&type));
    EXPECT_EQ(0, type);
    EXPECT_EQ(E_POINTER, arguments->get_StretchType(nullptr));
    EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get()));
}

namespace {

// Saves an object together with its class record and returns the bytes, so that tests can compare
// states by content and by size.
std::vector<BYTE> RecordOf(IUnknown* object)
{
    auto stream = StreamOf({});
    EXPECT_EQ(S_OK, SaveObject(object, stream.Get(), FALSE));
    return ContentOf(stream.Get());
}

}  // namespace

TEST_F(StretchOnGeoTiff, AnEstimateIsKeptInTheFunctionsRecordAndReadBackWithIt)
{
    auto arguments = Arguments(toviRasterStretchPercentClip);
    arguments->put_EstimateStatsHistogram(VARIANT_TRUE);
    auto function = Create<IRasterFunction>(CLSID_StretchFunction);
    auto dataset = BindDataset(function.Get(), arguments.Get());
    // The size of a newly created function's record, the baseline without estimates.
    const size_t unestimated = RecordOf(Create<IRasterFunction>(CLSID_StretchFunction).Get()).size();
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // The pixels are read before the record is taken, so that the estimate has been made by then.
    ReadRaster(raster.Get());
    // Three per-band results, each with its statistics and histogram, follow the count.
    EXPECT_GT(RecordOf(function.Get()).size(), unestimated + 3 * 2 * persist::c_objectRecordBytes);
    const std::vector<BYTE> record = RecordOf(function.Get());
    auto stream = StreamOf(record);
    ComPtr<IUnknown> loaded;
    ASSERT_EQ(S_OK, LoadObject(loaded.PutVoid(), IID_IUnknown, stream.Get()));
    // Saving the loaded function gives the same bytes again, so nothing of the estimate is lost or
    // changed on the way.
    EXPECT_EQ(record, RecordOf(loaded.Get()));
}

TEST_F(StretchOnGeoTiff, ALoadTakesACountBelowOneAsNoEstimateAndKeepsTheEstimatesReadBeforeAFailure)
{
    auto arguments = Arguments(toviRasterStretchMinimumMaximum);
    arguments->put_EstimateStatsHistogram(VARIANT_TRUE);
    auto function = Create<IRasterFunction>(CLSID_StretchFunction);
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, BindDataset(function.Get(), arguments.Get()).As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    ReadRaster(raster.Get());
    const std::vector<BYTE> estimated = RecordOf(function.Get());
    const std::vector<BYTE> unestimated = RecordOf(Create<IRasterFunction>(CLSID_StretchFunction).Get());
    // The function's own stream follows the record's class identity and length.
    auto stateOf = [](std::vector<BYTE> record, size_t size) {
        record.resize(size);
        return std::vector<BYTE>(record.begin() + persist::c_objectRecordBytes, record.end());
    };

    // The unestimated record ends with its count of estimates.
    std::vector<BYTE> negative = stateOf(unestimated, unestimated.size());
    // Four bytes of 0xFF are -1 as a signed 32-bit count. The load must succeed and treat this
    // like a count of zero.
    std::fill(negative.end() - 4, negative.end(), BYTE{0xFF});
    auto loaded = Create<IPersistStream>(CLSID_StretchFunction);
    EXPECT_EQ(S_OK, loaded->Load(StreamOf(negative).Get()));

    // Cut within the second of the three estimates: the first one stays with the function.
    auto cut = Create<IPersistStream>(CLSID_StretchFunction);
    // The bytes beyond the unestimated size are those of the three estimates. Half of them is
    // about one and a half estimates, which puts the end of the stream inside the second.
    const size_t half = unestimated.size() + (estimated.size() - unestimated.size()) / 2;
    EXPECT_TRUE(FAILED(cut->Load(StreamOf(stateOf(estimated, half)).Get())));
    // The load fails, yet the record saved afterwards is larger than one without estimates, so the
    // first estimate was kept.
    EXPECT_GT(RecordOf(cut.Get()).size(), unestimated.size());
}

TEST_F(StretchOnGeoTiff, GivenStatisticsCountWholeSoThatAnEarlierEstimateDoesNotReplaceThem)
{
    // One function serves both binds: what is under test is whether the estimate of the first
    // survives into the second.
    auto function = Create<IRasterFunction>(CLSID_StretchFunction);
    auto estimating = Arguments(toviRasterStretchMinimumMaximum);
    estimating->put_EstimateStatsHistogram(VARIANT_TRUE);
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, BindDataset(function.Get(), estimating.Get()).As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    ReadRaster(raster.Get());

    // Statistics with a range but no mean or deviation report themselves invalid; given, they
    // still stand for the bands.
    std::vector<ComPtr<IRasterStatistics>> ranges;
    for (LONG b = 0; b < c_bands; ++b) {
        auto range = Create<IRasterStatistics>(CLSID_RasterStatistics);
        // Just the two ends of the range are set, and these differ clearly from what the estimate
        // of the first bind would give.
        range->put_Minimum(100);
        range->put_Maximum(101);
        ranges.push_back(range);
    }
    auto given = Arguments(toviRasterStretchMinimumMaximum);
    given->putref_Statistics(ArrayOf(ranges).Get());
    ASSERT_EQ(S_OK, BindDataset(function.Get(), given.Get()).As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const auto planes = ReadRaster(raster.Get());
    // With a range only one wide and whole input values, cells up to 100 read 0 and the others
    // 255. A range left from the estimate would give many values in between.
    for (LONG b = 0; b < c_bands; ++b)
        ExpectPlane(planes[b], [&](LONG x, LONG y) { return Stretched(BandValue(b, x, y), Range{100, 101}, 0, 255); });
}

TEST(StretchEstimateFrame, ReducesAsTheTableSays)
{
    // Puts the size before the extent, so that the table's rows read like their sentences. The
    // extent is in the order left, bottom, right, top.
    const auto Frame = [](LONG width, LONG height, WKSEnvelope extent) { return RasterGrid::Over(extent, width, height); };
    // A full frame, the two inputs that steer its reduction, and the frame that must result.
    struct Row {
        const char* sentence;
        RasterGrid full;
        LONG pyramidLevel;
        // 0 means that no cell size is reported and the one of the frame applies.
        double cell;
        RasterGrid reduced;
    };
    // The window of the second row is 1000 * 30 = 30000 wide around the centre 75000, hence 60000
    // .. 90000. With pyramids, 8000 x 3000 is divided by 3 until its short side is 1000, and 8000
    // / 3 rounds to 2667 over the unchanged extent. A cell size of 2 makes the last window 2000
    // wide around 1500, hence 500 .. 2500.
    const Row rows[] = {
        {"a frame of 1000 x 1000 is read whole", Frame(1000, 1000, {0, 0, 30000, 30000}), 0, 0,
         Frame(1000, 1000, {0, 0, 30000, 30000})},
        {"5000 x 800 of 30 m is read on a centred window of 1000 x 800", Frame(5000, 800, {0, 0, 150000, 24000}), 0, 0,
         Frame(1000, 800, {60000, 0, 90000, 24000})},
        {"8000 x 3000 with pyramids is read whole at 2667 x 1000", Frame(8000, 3000, {0, 0, 8000, 3000}), 5, 0,
         Frame(2667, 1000, {0, 0, 8000, 3000})},
        {"900 x 500 with pyramids keeps its size", Frame(900, 500, {0, 0, 900, 500}), 5, 0, Frame(900, 500, {0, 0, 900, 500})},
        {"a reported cell size replaces the frame's", Frame(3000, 3000, {0, 0, 3000, 3000}), 0, 2,
         Frame(1000, 1000, {500, 500, 2500, 2500})},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.reduced, stretch::EstimateFrame(row.full, row.pyramidLevel, row.cell)) << row.sentence;
}

TEST_F(StretchOnGeoTiff, NoStretchAndNoValidGammaReadsThePlainInputAndIsInactive)
{
    // A gamma array holding 1.0 is no valid gamma.
    for (bool withGamma : {false, true}) {
        SCOPED_TRACE(withGamma ? "gamma holding 1.0" : "no gamma");
        auto arguments = Arguments(toviRasterStretchNone);
        // A range up to 1000 would call for 16-bit output if the function stretched. The output
        // below is still expected as PT_UCHAR, so the range must have no effect here.
        arguments->put_Max(1000);
        if (withGamma) {
            // One 1.0 makes the whole array invalid: bands 0 and 2, whose own values would bend
            // them, must come out unchanged as well.
            arguments->putref_Gamma(Doubles({2.0, 1.0, 0.5}).Get());
            arguments->put_UseGamma(VARIANT_TRUE);
        }
        auto function = Create<IRasterFunction>(CLSID_StretchFunction);
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        // Starts as true, so that the false expected without a gamma has to be written by the
        // call.
        VARIANT_BOOL active = VARIANT_TRUE;
        ASSERT_EQ(S_OK, function.As<IRasterFunction2>()->get_IsActive(&active));
        EXPECT_EQ(withGamma ? VARIANT_TRUE : VARIANT_FALSE, active);  // a gamma asked for counts as work
        // A null pointer gives E_INVALIDARG here, whereas the arguments' get_StretchType answers
        // E_POINTER.
        EXPECT_EQ(E_INVALIDARG, function.As<IRasterFunction2>()->get_IsActive(nullptr));
        const auto planes = ReadStretch(arguments.Get(), PT_UCHAR);
        for (LONG b = 0; b < c_bands; ++b)
            ExpectPlane(planes[b], [&](LONG x, LONG y) { return BandValue(b, x, y); });
    }
}
