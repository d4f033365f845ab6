// The arg-statistics function as a client drives it: objects made by class identifier, GeoTIFFs
// written through the platform's raster workspace, the function bound and wrapped in a function
// raster dataset, and every pixel read back checked against a reference computed here.
#include "functions/local/ArgStatisticsFunction.h"

#include "interfaces/local.h"
#include "platform/framework/Variant.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/model/HelperTestObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each check follows one path: GeoTIFFs are written and opened, gathered in an array, wrapped in
// an arguments object, bound to a function and read back through a function raster dataset. One
// parameterized test sweeps the pixel types and the four statistics over 37 x 23 cells against
// StatisticReference; the other pixel tests use 1 x 1 rasters whose answer can be worked out by
// hand. A function object keeps its parameters from one Bind to the next, so a check of default
// values needs a newly created function, while the tests of kept values reuse one on purpose. Some
// tests call Bind and Read directly, where the error code or the state of the caller's block is
// what matters.
constexpr LONG c_columns = 37, c_rows = 23;

// Stores nothing but the list and the statistic. UndefinedClass and the range stay absent from the
// arguments unless the caller puts them, and the tests of absent parameters depend on that. The
// statistic is a LONG so that loops and tables can pass 0 to 3. The rasters may be an array, a
// single dataset or null.
ComPtr<IArgStatisticsFunctionArguments> Arguments(IUnknown* rasters, LONG statistic)
{
    auto arguments = Create<IArgStatisticsFunctionArguments>(CLSID_ArgStatisticsFunctionArguments);
    arguments->putref_Rasters(rasters);
    arguments->put_ArgStatisticsType(static_cast<toviArgStatisticsType>(statistic));
    return arguments;
}

// The order of the elements is the order in which planes are numbered, so swapping two of them
// changes the expected answers. Null elements are passed to Add like the others, which the tests
// of unopenable lists need.
ComPtr<IArray> ArrayOf(std::initializer_list<IUnknown*> elements)
{
    auto array = Create<IArray>(CLSID_Array);
    for (IUnknown* element : elements)
        array->Add(element);
    return array;
}

// A failure to create the raster is recorded as a non-fatal one, because ASSERT cannot be used in
// a function that returns a value, and an empty vector is returned. The default block size of 16
// divides neither 37 nor 23, so the large rasters do not split into whole blocks.
std::vector<Plane> ReadAll(IFunctionRasterDataset2* dataset, LONG blockSize = 16)
{
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(raster.Put()));
    return raster ? ReadRaster(raster.Get(), blockSize) : std::vector<Plane>{};
}

// The one pixel of a 1 x 1 output, NaN when it is NoData.
double Pixel(IUnknown* arguments)
{
    // A new function for each call, so no parameter kept from an earlier Bind can influence the
    // answer.
    auto function = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
    auto dataset = BindDataset(function.Get(), arguments);
    const std::vector<Plane> planes = ReadAll(dataset.Get());
    // -999 is an answer none of the callers expects, so a wrong number of planes fails their
    // comparison instead of indexing a plane that is not there.
    return planes.size() == 1 ? planes[0].At(0, 0) : -999;
}

// Looks at the first band alone. The type starts as PT_UNKNOWN, so a getter that writes nothing
// cannot pass for one of the expected types.
rstPixelType OutputType(IFunctionRasterDataset2* dataset)
{
    ComPtr<IRasterBand> band;
    QueryTo<IRasterBandCollection>(dataset)->Item(0, band.Put());
    rstPixelType type = PT_UNKNOWN;
    QueryTo<IRasterProps>(band.Get())->get_PixelType(&type);
    return type;
}

// GoogleTest makes a new fixture object for each test. The local pointers of a test body are
// released before TearDown runs, so the datasets a test holds are let go before the folder is.
class ArgStatisticsTest : public testing::Test {
protected:
    void SetUp() override { m_folder = std::make_unique<TestFolder>(); }
    void TearDown() override { m_folder.reset(); }

    // A small GeoTIFF of bands bands, every cell of band b holding values[b].
    ComPtr<IRasterDataset> Constant(const std::wstring& name, rstPixelType type, std::vector<double> values,
                                    LONG size = 1)
    {
        // The band count follows from the number of values: {1, 2, 3} gives three bands. The
        // nullopt stands where other tests pass 0.0 as the NoData value, so these files declare
        // none. The lambda holds its own copy of the values.
        WriteGeoTiff(*m_folder, {name, size, size, static_cast<LONG>(values.size()), type, 0, 0, 10, std::nullopt,
                                 [values](LONG band, LONG, LONG) { return values[band]; }});
        return OpenGeoTiff(*m_folder, name);
    }

    // Made in SetUp, so it must not be used from a constructor of a derived fixture.
    std::unique_ptr<TestFolder> m_folder;
};

// ---- every input pixel type, every statistic ------------------------------------------------------

// Raw level 0 .. 6 of plane j at (x, y); 0 is the inputs' NoData.
LONG Level(LONG plane, LONG x, LONG y) { return (x * 7 + y * 5 + plane * 3 + (x * y) % 4) % 7; }

// The value a level stands for in a pixel type: signed types go below zero, float types take
// fractions; NoData 0 is a value no level other than 0 gives.
double ValueOf(rstPixelType type, LONG level)
{
    // Level 0 is handled before the types are told apart, so it is the same NoData value 0 in all
    // of them.
    if (level == 0)
        return 0;
    // Levels 1 to 6 become -3.75, -2.25, -0.75, 0.75, 2.25 and 3.75. The offset of 3.5 lies
    // between two levels, so none of them lands on 0.
    if (type == PT_FLOAT || type == PT_DOUBLE)
        return (level - 3.5) * 1.5;
    // Levels 1 to 3 become -3 to -1 and levels 4 to 6 become 1 to 3. The step from -1 to 1 leaves
    // out 0, which would otherwise read as NoData.
    if (type == PT_CHAR || type == PT_SHORT || type == PT_LONG)
        return level < 4 ? level - 4 : level - 3;
    return level;
}

// For the median of valid pixels, value stays 0 and is not compared; medianValue is checked
// instead. A NaN in value asks for NoData whatever the statistic.
struct Answer {
    double value;       // NaN: NoData
    double medianValue; // for argmedian: the value the answered plane must hold
};

// Per pixel, from the values of the five planes, what each statistic answers.
Answer StatisticReference(LONG statistic, const std::vector<double>& v, double lo, double hi)
{
    // The vector must not be empty, since the extreme and the median are taken from an element
    // that has to exist.
    const auto n = static_cast<LONG>(v.size());
    switch (statistic) {
    case toviArgStatisticsMaximum:
    case toviArgStatisticsMinimum: {
        // Inside this branch 0 is the maximum and anything else the minimum.
        const double extreme = statistic == 0 ? *std::max_element(v.begin(), v.end())
                                              : *std::min_element(v.begin(), v.end());
        const auto first = std::find(v.begin(), v.end(), extreme);
        // A plane number is an answer only when one plane alone holds the extreme. {3, 6, 2, 5, 1}
        // has its maximum 6 once, so argmax is 1, while {9, 9} has no single plane to name.
        if (std::count(v.begin(), v.end(), extreme) == 1)
            return {static_cast<double>(first - v.begin()), 0};
        // The sweep leaves UndefinedClass unset for the maximum, so the function's own 100 is
        // expected. For the minimum it sets -1, which is expected to read back as NoData.
        return {statistic == 0 ? 100.0 : NAN, 0};  // argmax: the default UndefinedClass; argmin: -1
    }
    case toviArgStatisticsMedian: {
        // Sorts a copy, because the caller still needs the values in plane order to look up the
        // plane that was answered.
        std::vector<double> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        // For five values this is index 2: {3, 6, 2, 5, 1} sorts to 1, 2, 3, 5, 6 and gives 3. For
        // an even count it would be the upper of the two middle values. The value is returned
        // instead of a plane number, so that the caller can accept whichever plane holds it.
        return {0, sorted[static_cast<size_t>(n / 2)]};
    }
    default: {
        LONG run = 0, longest = 0;
        for (double x : v) {
            // Both ends of the range count as inside, and one value outside sets the run back to
            // 0. With the range [-1, 2.5], the values 2, 1, 5, 2 give runs of 1, 2, 0, 1, so the
            // answer is 2.
            run = lo <= x && x <= hi ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return {static_cast<double>(longest), 0};
    }
    }
}

// Joins the folder fixture to a pixel type parameter, so the test body below runs once for each
// listed type with files of its own.
class ArgStatisticsOfEveryType : public ArgStatisticsTest, public testing::WithParamInterface<rstPixelType> {};

}  // namespace

TEST_P(ArgStatisticsOfEveryType, FiveRastersGiveThePerPixelReference)
{
    const rstPixelType type = GetParam();
    constexpr LONG n = 5;
    // The same five rasters serve all four statistics; only the arguments and the function are
    // made anew in the loop.
    ComPtr<IArray> rasters = Create<IArray>(CLSID_Array);
    for (LONG j = 0; j < n; ++j) {
        const std::wstring name = L"plane" + std::to_wstring(j) + L".tif";
        // Between the five files only the name and the generated values differ. At pixel (0, 2)
        // the planes hold levels 3, 6, 2, 5, 1. In an unsigned type these are the values
        // themselves, so argmax is 1, argmin is 4, the median 3 is in plane 0 and the longest run
        // within [-1, 2.5] is 1.
        WriteGeoTiff(*m_folder, {name, c_columns, c_rows, 1, type, 1000, 2000, 10, 0.0,
                                 [=](LONG, LONG x, LONG y) { return ValueOf(type, Level(j, x, y)); }});
        rasters->Add(OpenGeoTiff(*m_folder, name).Get());
    }
    // On integer planes the range holds the whole values -1 .. 2.
    const double lo = -1, hi = 2.5;
    for (LONG statistic = 0; statistic < 4; ++statistic) {
        SCOPED_TRACE("statistic " + std::to_string(statistic));
        auto arguments = Arguments(rasters.Get(), statistic);
        // Only the minimum gets an UndefinedClass; the other statistics run with the one the
        // function starts with.
        if (statistic == toviArgStatisticsMinimum)
            arguments->put_UndefinedClass(-1);
        // The range is set for all four statistics, though the reference uses it for the duration
        // alone, so the others are also checked not to be disturbed by it.
        arguments->put_DurationMinimum(lo);
        arguments->put_DurationMaximum(hi);
        auto function = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
        auto dataset = BindDataset(function.Get(), arguments.Get());
        ASSERT_TRUE(dataset);
        // Five planes need no more than 8 bits, whatever the type of the inputs, and the
        // UndefinedClass of -1 does not widen the output either.
        EXPECT_EQ(PT_UCHAR, OutputType(dataset.Get()));
        const std::vector<Plane> planes = ReadAll(dataset.Get());
        // Fatal, since planes[0] is read for each pixel below.
        ASSERT_EQ(1u, planes.size());

        LONG mismatches = 0;
        for (LONG y = 0; y < c_rows; ++y)
            for (LONG x = 0; x < c_columns; ++x) {
                std::vector<double> values;
                bool noData = false;
                for (LONG j = 0; j < n; ++j) {
                    // NoData in one plane is enough to make the answer NoData. At pixel (0, 0)
                    // plane 0 has level 0, so NoData is expected there for all four statistics.
                    noData = noData || Level(j, x, y) == 0;
                    values.push_back(ValueOf(type, Level(j, x, y)));
                }
                const double read = planes[0].At(x, y);
                const Answer expected = noData ? Answer{NAN, 0} : StatisticReference(statistic, values, lo, hi);
                // NaN compares unequal to itself, so an expected NoData pixel has to be tested
                // with isnan and not with ==.
                bool same = std::isnan(expected.value) ? std::isnan(read) : read == expected.value;
                // Accepts any plane that holds the median value. The bounds are tested before the
                // value is used as an index, and a NaN fails the first comparison, so it is never
                // converted to an index.
                if (statistic == toviArgStatisticsMedian && !noData)
                    same = read >= 0 && read < n && values[static_cast<size_t>(read)] == expected.medianValue;
                // The count goes up at each mismatch, but only the first five are printed. The
                // check after the loops then reports the total, so one wrong rule does not flood
                // the log with 851 messages.
                if (!same && ++mismatches <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): read " << read << ", expected "
                                  << (statistic == toviArgStatisticsMedian ? expected.medianValue : expected.value);
            }
        EXPECT_EQ(0, mismatches);
    }
}

// A pixel type added here needs no other change as long as ValueOf gives it distinct values and
// keeps 0 for NoData.
INSTANTIATE_TEST_SUITE_P(InputTypes, ArgStatisticsOfEveryType,
                         testing::Values(PT_UCHAR, PT_CHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG, PT_FLOAT,
                                         PT_DOUBLE),
                         [](const testing::TestParamInfo<rstPixelType>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique within the suite, which the number of the type after a
                             // plain word satisfies.
                             return "type" + std::to_string(info.param);
                         });

// ---- planes, output and working types ---------------------------------------------------------------

TEST_F(ArgStatisticsTest, TheBandsOfEveryInputAreOnePlaneList)
{
    // Two three-band rasters: planes 0 .. 5, the maximum in the second raster's last band.
    auto first = Constant(L"a.tif", PT_UCHAR, {1, 2, 3});
    // Planes are numbered through both rasters: the first gives 0 to 2, the second 3 to 5. The 9
    // is therefore plane 5, and the 1 that argmin looks for is plane 0.
    auto second = Constant(L"b.tif", PT_UCHAR, {4, 5, 9});
    EXPECT_EQ(5, Pixel(Arguments(ArrayOf({first.Get(), second.Get()}).Get(), 0).Get()));
    EXPECT_EQ(0, Pixel(Arguments(ArrayOf({first.Get(), second.Get()}).Get(), 1).Get()));
    // One raster dataset in place of a list: its bands are the planes.
    EXPECT_EQ(2, Pixel(Arguments(first.Get(), 0).Get()));
    // A bare array bound directly takes the function's parameters: argmax.
    EXPECT_EQ(5, Pixel(ArrayOf({first.Get(), second.Get()}).Get()));
}

// The plane count itself has to fit, not just the highest plane number: 256 planes end at number
// 255 and still take 16 bits, while 255 planes stay at 8. UndefinedClass counts for the maximum
// and minimum alone, so 40000 widens argmax to PT_LONG, being above the signed 16-bit limit of
// 32767, but leaves the median at PT_UCHAR.
TEST(ArgStatisticsOutputType, HoldsEveryPlaneNumberRunLengthAndUndefinedClass)
{
    struct {
        LONG planes;
        LONG statistic;
        LONG undefinedClass;
        rstPixelType expected;
    } cases[] = {
        {5, 0, 100, PT_UCHAR},      {256, 0, 100, PT_SHORT},   {256, 2, 100, PT_SHORT},
        {255, 3, 100, PT_UCHAR},    {256, 3, 100, PT_SHORT},   {5, 1, 300, PT_SHORT},
        {5, 0, 40000, PT_LONG},     {5, 2, 40000, PT_UCHAR},   {5, 3, -1, PT_UCHAR},
        {40000, 2, 100, PT_LONG},
    };
    // The three inputs are streamed with the check because all rows share it, and a bare type
    // mismatch would not tell which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ArgStatisticsFunction::OutputPixelType(c.planes, c.statistic, c.undefinedClass))
            << c.planes << " planes, statistic " << c.statistic << ", UndefinedClass " << c.undefinedClass;
}

TEST_F(ArgStatisticsTest, TheOutputTypeCountsTheBandsOfEveryInput)
{
    // 1 + 300 planes: plane numbers beyond 255 need 16 bits, whatever the first input's band count.
    std::vector<double> many(300, 1.0);
    // The last band holds the one largest value: 2 comes from the first raster and 1 from the
    // other 299 bands. Its plane number is 1 + 299 = 300, which 8 bits could not hold.
    many.back() = 7;
    auto first = Constant(L"one.tif", PT_UCHAR, {2});
    auto second = Constant(L"many.tif", PT_UCHAR, many);
    auto function = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
    auto dataset = BindDataset(function.Get(), Arguments(ArrayOf({first.Get(), second.Get()}).Get(), 0).Get());
    EXPECT_EQ(PT_SHORT, OutputType(dataset.Get()));
    const std::vector<Plane> planes = ReadAll(dataset.Get());
    ASSERT_EQ(1u, planes.size());
    EXPECT_EQ(300, planes[0].At(0, 0));

    // 128 + 1 planes: the first input's count for every element (256) takes 16 bits, as stored
    // outputs always have, though the planes number fewer.
    auto wide = Constant(L"wide.tif", PT_UCHAR, std::vector<double>(128, 1.0));
    auto narrow = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
    // The size expected here comes from 2 elements times the 128 bands of the first, which is 256,
    // and not from the 129 planes that exist. Counting the planes exactly would give PT_UCHAR.
    EXPECT_EQ(PT_SHORT, OutputType(BindDataset(narrow.Get(), Arguments(ArrayOf({wide.Get(), first.Get()}).Get(), 0)
                                                                 .Get())
                                       .Get()));
}

// The result must hold the values of both types. PT_UCHAR with PT_CHAR needs PT_SHORT, because
// neither 8-bit type holds both 255 and -1. PT_FLOAT with PT_LONG needs PT_DOUBLE, because a float
// has 24 significant bits and cannot hold all 32-bit integers, while it holds all those of
// PT_USHORT.
TEST(ArgStatisticsWorkingType, HoldsTheValuesOfBothInputs)
{
    struct {
        rstPixelType first;
        rstPixelType second;
        rstPixelType expected;
    } cases[] = {
        {PT_UCHAR, PT_UCHAR, PT_UCHAR}, {PT_U4, PT_USHORT, PT_USHORT}, {PT_CHAR, PT_LONG, PT_LONG},
        {PT_UCHAR, PT_CHAR, PT_SHORT},  {PT_CHAR, PT_USHORT, PT_LONG}, {PT_ULONG, PT_SHORT, PT_DOUBLE},
        {PT_USHORT, PT_FLOAT, PT_FLOAT}, {PT_FLOAT, PT_LONG, PT_DOUBLE}, {PT_DOUBLE, PT_UCHAR, PT_DOUBLE},
    };
    // Each pair is tried both ways round, so the order in which the inputs are listed must not
    // affect the working type.
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, ArgStatisticsFunction::CommonPixelType(c.first, c.second)) << c.first << ", " << c.second;
        EXPECT_EQ(c.expected, ArgStatisticsFunction::CommonPixelType(c.second, c.first)) << c.second << ", " << c.first;
    }
}

TEST_F(ArgStatisticsTest, ValuesAreComparedInATypeThatHoldsEveryInput)
{
    // 1 against 0.7: read as 8-bit values both would be 1, a tie.
    auto bytes = Constant(L"u8.tif", PT_UCHAR, {1});
    auto floats = Constant(L"f32.tif", PT_FLOAT, {0.7});
    // A tie would write 100 for both statistics. Getting plane 0 for the maximum and plane 1 for
    // the minimum shows that the fraction of 0.7 took part in the comparison.
    EXPECT_EQ(0, Pixel(Arguments(ArrayOf({bytes.Get(), floats.Get()}).Get(), 0).Get()));
    EXPECT_EQ(1, Pixel(Arguments(ArrayOf({bytes.Get(), floats.Get()}).Get(), 1).Get()));
}

// Were the NoData value of the inputs carried over to the output, the correct answer 0 would read
// back as NaN.
TEST_F(ArgStatisticsTest, InputNoDataDoesNotMarkPlaneZeroAnswersAsNoData)
{
    // The inputs' NoData is 0, the plane number of this pixel's maximum.
    WriteGeoTiff(*m_folder, {L"n0.tif", 1, 1, 1, PT_UCHAR, 0, 0, 10, 0.0, [](LONG, LONG, LONG) { return 9.0; }});
    WriteGeoTiff(*m_folder, {L"n1.tif", 1, 1, 1, PT_UCHAR, 0, 0, 10, 0.0, [](LONG, LONG, LONG) { return 4.0; }});
    // The pointers returned by OpenGeoTiff last until the end of this statement, by which time
    // ArrayOf has added both datasets. After that the test relies on the array to keep them alive.
    auto rasters = ArrayOf({OpenGeoTiff(*m_folder, L"n0.tif").Get(), OpenGeoTiff(*m_folder, L"n1.tif").Get()});
    EXPECT_EQ(0, Pixel(Arguments(rasters.Get(), 0).Get()));
}

// ---- parameters ---------------------------------------------------------------------------------------

TEST(ArgStatisticsArguments, GettersAnswerTheirOwnDefaultsWhenNothingIsStored)
{
    auto arguments = Create<IArgStatisticsFunctionArguments>(CLSID_ArgStatisticsFunctionArguments);
    // The locals start out different from the defaults expected below, so a getter that returned
    // S_OK without writing anything would be noticed.
    toviArgStatisticsType type = toviArgStatisticsDuration;
    LONG undefinedClass = 0;
    double minimum = 0, maximum = 0;
    EXPECT_EQ(S_OK, arguments->get_ArgStatisticsType(&type));
    EXPECT_EQ(S_OK, arguments->get_UndefinedClass(&undefinedClass));
    EXPECT_EQ(S_OK, arguments->get_DurationMinimum(&minimum));
    EXPECT_EQ(S_OK, arguments->get_DurationMaximum(&maximum));
    EXPECT_EQ(toviArgStatisticsMaximum, type);
    EXPECT_EQ(1, undefinedClass);
    EXPECT_EQ(1.0, minimum);
    EXPECT_EQ(1.0, maximum);
    // Each getter must refuse a null result pointer with E_POINTER.
    EXPECT_EQ(E_POINTER, arguments->get_Rasters(nullptr));
    EXPECT_EQ(E_POINTER, arguments->get_ArgStatisticsType(nullptr));
    EXPECT_EQ(E_POINTER, arguments->get_UndefinedClass(nullptr));
    EXPECT_EQ(E_POINTER, arguments->get_DurationMinimum(nullptr));
    EXPECT_EQ(E_POINTER, arguments->get_DurationMaximum(nullptr));

    // Four values that differ from the defaults, with 2.5 and 7 for the two ends of the range, so
    // a setter that stored into the wrong parameter would show in the getters.
    arguments->put_UndefinedClass(-1);
    arguments->put_DurationMinimum(2.5);
    arguments->put_DurationMaximum(7);
    arguments->put_ArgStatisticsType(toviArgStatisticsMedian);
    arguments->get_ArgStatisticsType(&type);
    arguments->get_UndefinedClass(&undefinedClass);
    arguments->get_DurationMinimum(&minimum);
    arguments->get_DurationMaximum(&maximum);
    EXPECT_EQ(toviArgStatisticsMedian, type);
    EXPECT_EQ(-1, undefinedClass);
    EXPECT_EQ(2.5, minimum);
    EXPECT_EQ(7.0, maximum);
}

TEST_F(ArgStatisticsTest, AbsentParametersKeepTheFunctionsValuesNotTheGettersDefaults)
{
    auto nine = Constant(L"nine.tif", PT_UCHAR, {9});
    auto one = Constant(L"one.tif", PT_UCHAR, {1});
    // The same dataset twice gives two equal planes, so argmax and argmin have to write
    // UndefinedClass, which makes that parameter visible in the pixel.
    auto tie = ArrayOf({nine.Get(), nine.Get()});

    // A new function: ties write 100 and the range is [0, 0], where the getters answer 1 and 1.0.
    EXPECT_EQ(100, Pixel(Arguments(tie.Get(), toviArgStatisticsMaximum).Get()));
    // The value 1 lies outside the function's [0, 0] and gives a run of 0. With the getters'
    // default of [1, 1] the run would be 1.
    EXPECT_EQ(0, Pixel(Arguments(ArrayOf({one.Get()}).Get(), toviArgStatisticsDuration).Get()));

    // Values of an earlier Bind stay for arguments that do not hold them.
    auto function = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
    auto seven = Arguments(tie.Get(), toviArgStatisticsMaximum);
    seven->put_UndefinedClass(7);
    auto first = BindDataset(function.Get(), seven.Get());
    EXPECT_EQ(7, ReadAll(first.Get())[0].At(0, 0));
    // The same function with arguments that hold no UndefinedClass: the 7 of the Bind before must
    // still be there, neither the initial 100 nor the getter's 1.
    auto second = BindDataset(function.Get(), Arguments(tie.Get(), toviArgStatisticsMaximum).Get());
    EXPECT_EQ(7, ReadAll(second.Get())[0].At(0, 0));
    auto withRange = Arguments(ArrayOf({one.Get()}).Get(), toviArgStatisticsDuration);
    withRange->put_DurationMinimum(1);
    withRange->put_DurationMaximum(1);
    // This Bind is there for its effect on the function: it leaves the range [1, 1] behind. The
    // next arguments hold no range, so the 1 read below can come only from here, as a new function
    // gives 0.
    EXPECT_EQ(S_OK, function->Bind(withRange.Get()));
    auto third = BindDataset(function.Get(), Arguments(ArrayOf({one.Get()}).Get(), toviArgStatisticsDuration).Get());
    EXPECT_EQ(1, ReadAll(third.Get())[0].At(0, 0));

    // A variable stands for its value.
    auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    Variant three(3, VT_I4);
    ASSERT_EQ(S_OK, variable->put_Value(three));
    auto variableArguments = Arguments(tie.Get(), 0);
    // The typed setter takes a LONG, so the variable object has to go in through the named values.
    Variant held(variable.Get());
    QueryTo<IRasterFunctionArguments>(variableArguments.Get())->PutValue(L"UndefinedClass", held);
    EXPECT_EQ(3, Pixel(variableArguments.Get()));
}

// A number given as text, or by a variable resolved before Bind, binds as that number.
TEST_F(ArgStatisticsTest, NumbersGivenAsTextOrByVariablesBindAsThoseNumbers)
{
    auto nine = Constant(L"nine.tif", PT_UCHAR, {9});
    auto tie = ArrayOf({nine.Get(), nine.Get()});
    // AsIs stores the value directly. HeldByAVariable stores a variable that holds it.
    // FromTheProperties stores an empty variable, whose value has to be found in the property set
    // when the arguments are resolved.
    enum class Given { AsIs, HeldByAVariable, FromTheProperties };
    struct {
        const char* what;
        LONG statistic;
        std::vector<std::pair<const wchar_t*, Variant>> values;
        Given given;
        double expected;
    } cases[] = {
        {"an UndefinedClass as text", toviArgStatisticsMaximum, {{L"UndefinedClass", Variant(L"7")}}, Given::AsIs, 7},
        {"a range as text", toviArgStatisticsDuration,
         {{L"MinValue", Variant(L"8.5")}, {L"MaxValue", Variant(L"9")}}, Given::AsIs, 2},
        {"a variable's text", toviArgStatisticsMaximum, {{L"UndefinedClass", Variant(L"7")}}, Given::HeldByAVariable,
         7},
        {"a variable's number", toviArgStatisticsMaximum, {{L"UndefinedClass", Variant(3, VT_I4)}},
         Given::HeldByAVariable, 3},
        {"a range from the properties", toviArgStatisticsDuration,
         {{L"MinValue", Variant(9.0)}, {L"MaxValue", Variant(L"9")}}, Given::FromTheProperties, 2},
        {"an UndefinedClass from the properties", toviArgStatisticsMinimum, {{L"UndefinedClass", Variant(L"7")}},
         Given::FromTheProperties, 7},
    };
    // Both planes hold 9, so an extreme statistic writes the UndefinedClass under test, and a
    // range that contains 9, such as 8.5 to 9, gives a run of 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto arguments = Arguments(tie.Get(), c.statistic);
        const auto values = QueryTo<IRasterFunctionArguments>(arguments.Get());
        auto properties = Create<IPropertySet>(CLSID_PropertySet);
        for (const auto& [name, value] : c.values) {
            if (c.given == Given::AsIs) {
                ASSERT_EQ(S_OK, values->PutValue(name, value));
                continue;
            }
            auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
            // The variable carries the name of the parameter, and the property set below uses the
            // same name as its key; that name is what ties the two together.
            ASSERT_EQ(S_OK, variable->put_Name(name));
            // The variable stays empty when the value is to come from the properties, so the right
            // answer cannot come from the variable itself.
            ASSERT_EQ(S_OK, variable->put_Value(c.given == Given::HeldByAVariable ? value : Variant()));
            ASSERT_EQ(S_OK, values->PutValue(name, Variant(variable.Get())));
            ASSERT_EQ(S_OK, properties->SetProperty(name, value));
        }
        if (c.given != Given::AsIs) {
            // Resolving has to wait until all the named values are in and has to come before Pixel
            // binds the arguments. Without a property set the variables must supply their own
            // values.
            ASSERT_EQ(S_OK, values->Resolve(nullptr, c.given == Given::FromTheProperties ? properties.Get() : nullptr));
        }
        EXPECT_EQ(c.expected, Pixel(arguments.Get()));
    }
}

namespace {

// Arguments made outside the library: the typed interface alone, no named values.
class TypedOnlyArgStatisticsArguments final
    : public PlatformObject<TypedOnlyArgStatisticsArguments, IArgStatisticsFunctionArguments> {
public:
    // Must be set before the first call, since the methods below forward to it without a check. It
    // is an ordinary arguments object; the wrapper lists only the typed interface, so the named
    // values inside are not offered to the function.
    ComPtr<IArgStatisticsFunctionArguments> inner;

    HRESULT get_Rasters(IUnknown** rasters) override { return inner->get_Rasters(rasters); }
    HRESULT putref_Rasters(IUnknown* rasters) override { return inner->putref_Rasters(rasters); }
    HRESULT get_ArgStatisticsType(toviArgStatisticsType* type) override { return inner->get_ArgStatisticsType(type); }
    HRESULT put_ArgStatisticsType(toviArgStatisticsType type) override { return inner->put_ArgStatisticsType(type); }
    HRESULT get_UndefinedClass(LONG* value) override { return inner->get_UndefinedClass(value); }
    HRESULT put_UndefinedClass(LONG value) override { return inner->put_UndefinedClass(value); }
    HRESULT get_DurationMinimum(double* value) override { return inner->get_DurationMinimum(value); }
    HRESULT put_DurationMinimum(double value) override { return inner->put_DurationMinimum(value); }
    HRESULT get_DurationMaximum(double* value) override { return inner->get_DurationMaximum(value); }
    HRESULT put_DurationMaximum(double value) override { return inner->put_DurationMaximum(value); }
};

}  // namespace

// Arguments without named values hold no parameter: Bind keeps the function's own.
TEST_F(ArgStatisticsTest, ArgumentsWithoutNamedValuesBindWithTheFunctionsParameters)
{
    auto nine = Constant(L"nine.tif", PT_UCHAR, {9});
    auto tie = ArrayOf({nine.Get(), nine.Get()});
    const auto typedOnly = [&](toviArgStatisticsType statistic) {
        auto arguments = ComPtr<TypedOnlyArgStatisticsArguments>::Adopt(new TypedOnlyArgStatisticsArguments());
        arguments->inner = Arguments(tie.Get(), statistic);
        arguments->inner->put_UndefinedClass(5);  // held among the named values, which the caller hides
        return arguments.As<IUnknown>();
    };
    auto function = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
    auto seven = Arguments(tie.Get(), toviArgStatisticsMaximum);
    seven->put_UndefinedClass(7);
    // Leaves argmax and the UndefinedClass 7 in the function, so the next Bind has something to
    // keep.
    ASSERT_EQ(S_OK, function->Bind(seven.Get()));
    auto rebound = BindDataset(function.Get(), typedOnly(toviArgStatisticsMaximum).Get());
    // The hidden 5 must not be picked up, and neither may the 100 of a new function appear: the
    // answer is the 7 that the function already held.
    EXPECT_EQ(7, ReadAll(rebound.Get())[0].At(0, 0));
    EXPECT_EQ(S_OK, Create<IRasterFunction>(CLSID_ArgStatisticsFunction)->Bind(typedOnly(toviArgStatisticsMedian).Get()));
}

TEST_F(ArgStatisticsTest, BindRefusesArgumentsWithoutAUsableListOrRange)
{
    auto nine = Constant(L"nine.tif", PT_UCHAR, {9});
    auto list = ArrayOf({nine.Get()});
    // Neither null nor a property set opens as a raster, so this list has elements but no usable
    // input.
    auto unopenable = ArrayOf({nullptr, Create<IUnknown>(CLSID_PropertySet).Get()});

    auto reversed = Arguments(list.Get(), toviArgStatisticsDuration);
    // The setters take the two ends one at a time, so the order of the range can only be judged
    // once both are in. The refusal is expected from Bind.
    reversed->put_DurationMinimum(5);
    reversed->put_DurationMaximum(2);
    auto hugeUndefined = Arguments(list.Get(), toviArgStatisticsMaximum);
    // 1e12 does not fit the LONG of the typed setter, so it is stored as a named double and left
    // for Bind to reject.
    QueryTo<IRasterFunctionArguments>(hugeUndefined.Get())->PutValue(L"UndefinedClass", Variant(1e12));

    struct {
        const char* what;
        ComPtr<IUnknown> arguments;
    } cases[] = {
        {"no arguments", nullptr},
        {"arguments of another function", Create<IUnknown>(CLSID_ArithmeticFunctionArguments)},
        {"no Rasters", Arguments(nullptr, 0).As<IUnknown>()},
        {"an empty list", Arguments(ArrayOf({}).Get(), 0).As<IUnknown>()},
        {"a list of which nothing opens", Arguments(unopenable.Get(), 0).As<IUnknown>()},
        {"MinValue above MaxValue", reversed.As<IUnknown>()},
        {"an UndefinedClass beyond 32 bits", hugeUndefined.As<IUnknown>()},
    };
    for (const auto& c : cases) {
        // A new function for each row, so no list or parameter kept from the row before can affect
        // the refusal.
        auto function = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
        EXPECT_EQ(E_INVALIDARG, function->Bind(c.arguments.Get())) << c.what;
    }

    // An equal MinValue and MaxValue is a range of one value.
    auto single = Arguments(list.Get(), toviArgStatisticsDuration);
    // The value 9 lies in [9, 9] because both ends are inclusive, so the one plane gives a run of
    // 1.
    single->put_DurationMinimum(9);
    single->put_DurationMaximum(9);
    EXPECT_EQ(1, Pixel(single.Get()));
}

TEST_F(ArgStatisticsTest, AFailedBindKeepsWhatItReadAndReadFailsUntilABindSucceeds)
{
    auto first = Constant(L"first.tif", PT_UCHAR, {1});
    auto second = Constant(L"second.tif", PT_UCHAR, {5});
    auto pair = ArrayOf({first.Get(), second.Get()});
    auto function = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
    auto dataset = BindDataset(function.Get(), Arguments(pair.Get(), toviArgStatisticsMaximum).Get());
    EXPECT_EQ(1, ReadAll(dataset.Get())[0].At(0, 0));

    // The statistic and UndefinedClass are read before the empty list fails the Bind.
    auto failing = Arguments(ArrayOf({}).Get(), toviArgStatisticsMinimum);
    // These arguments differ from the first ones in both the statistic and UndefinedClass, so it
    // can be told afterwards which of the two sets the function holds.
    failing->put_UndefinedClass(7);
    EXPECT_EQ(E_INVALIDARG, function->Bind(failing.Get()));
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, first.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto block = MakeBlock(1, 1, 1, PT_UCHAR).As<IPixelBlock>();
    // The point, raster and block are all usable, so the error comes from the state the failed
    // Bind left, not from the arguments of Read.
    EXPECT_EQ(E_INVALIDARG, function->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(), block.Get()));

    // A bare list bound next computes what the failed Bind had read: argmin, ties writing 7.
    auto argmin = BindDataset(function.Get(), pair.Get());
    EXPECT_EQ(0, ReadAll(argmin.Get())[0].At(0, 0));
    auto tie = BindDataset(function.Get(), ArrayOf({second.Get(), second.Get()}).Get());
    EXPECT_EQ(7, ReadAll(tie.Get())[0].At(0, 0));
}

TEST_F(ArgStatisticsTest, AfterAFailedBindReadGoesOnOnlyWithTheListItsInputsWereOpenedFrom)
{
    auto first = Constant(L"first.tif", PT_UCHAR, {1});
    auto second = Constant(L"second.tif", PT_UCHAR, {5});
    ComPtr<IRaster> raster;
    // One raster over the first file serves as the caller's raster in all the rows; what varies is
    // the list given to the failing Bind.
    ASSERT_EQ(S_OK, first.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    // Duration over [5, 2]: the range is read, then refused.
    auto reversedOn = [](IArray* list) {
        auto arguments = Arguments(list, toviArgStatisticsDuration);
        arguments->put_DurationMinimum(5);
        arguments->put_DurationMaximum(2);
        return arguments;
    };
    struct {
        const char* what;
        // Receives the list that was bound successfully, so a row can pass it on, lengthen it in
        // place or ignore it and build another.
        std::function<ComPtr<IArgStatisticsFunctionArguments>(IArray* bound)> failing;
        HRESULT read;
    } cases[] = {
        {"the same list", reversedOn, S_OK},
        {"the same list, grown",
         [&](IArray* bound) {
             // Changes the very array the function was bound to. The object stays the same and
             // only its length differs, so recognizing the array alone is not enough.
             bound->Add(second.Get());
             return reversedOn(bound);
         },
         E_INVALIDARG},
        {"another list of the same length",
         [&](IArray*) { return reversedOn(ArrayOf({second.Get(), first.Get()}).Get()); }, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        auto pair = ArrayOf({first.Get(), second.Get()});
        auto function = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
        ASSERT_EQ(S_OK, function->Bind(Arguments(pair.Get(), toviArgStatisticsMaximum).Get())) << c.what;
        auto block = MakeBlock(1, 1, 1, PT_UCHAR);
        // A Read has to succeed before the failing Bind, so that there are inputs opened from this
        // list which a later Read could go on using.
        ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get())) << c.what;
        EXPECT_EQ(1, *static_cast<BYTE*>(PixelsOf(block.Get(), 0))) << c.what;

        EXPECT_EQ(E_INVALIDARG, function->Bind(c.failing(pair.Get()).Get())) << c.what;
        // A second block, so that the 1 written by the earlier Read cannot be mistaken for a
        // result of this one.
        auto after = MakeBlock(1, 1, 1, PT_UCHAR);
        EXPECT_EQ(c.read, function->Read(topLeft.Get(), raster.Get(), after.As<IPixelBlock>().Get())) << c.what;
        // Neither 1 nor 5 lies in [5, 2]: the duration the failed Bind read, not argmax.
        if (c.read == S_OK) {
            EXPECT_EQ(0, *static_cast<BYTE*>(PixelsOf(after.Get(), 0))) << c.what;
        }
    }
}

TEST_F(ArgStatisticsTest, ARebindReadsTheNewList)
{
    auto low = Constant(L"low.tif", PT_UCHAR, {1});
    auto high = Constant(L"high.tif", PT_UCHAR, {5});
    auto higher = Constant(L"higher.tif", PT_UCHAR, {8});
    auto function = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
    auto dataset = BindDataset(function.Get(), Arguments(ArrayOf({low.Get(), high.Get()}).Get(), 0).Get());
    EXPECT_EQ(1, ReadAll(dataset.Get())[0].At(0, 0));
    // The third raster holds the new maximum 8, so the answer 2 is possible only if the longer
    // list was read. Staying with the old inputs would give 1 again.
    auto longer = BindDataset(function.Get(),
                              Arguments(ArrayOf({low.Get(), high.Get(), higher.Get()}).Get(), 0).Get());
    EXPECT_EQ(2, ReadAll(longer.Get())[0].At(0, 0));
}

// ---- reading ------------------------------------------------------------------------------------------

TEST_F(ArgStatisticsTest, ReadFailsForInputsThatAreNoRasters)
{
    auto nine = Constant(L"nine.tif", PT_UCHAR, {9});
    auto scalar = Create<IScalar>(CLSID_Scalar);
    ASSERT_TRUE(scalar);
    scalar->put_Value(Variant(4.0));
    struct {
        const char* what;
        ComPtr<IArray> rasters;
        HRESULT expected;
    } cases[] = {
        {"an element that opens as nothing", ArrayOf({nullptr, nine.Get()}), E_INVALIDARG},
        {"a number in place of a raster", ArrayOf({nine.Get(), scalar.Get()}), E_POINTER},
    };
    for (const auto& c : cases) {
        auto function = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
        // Bind succeeds because nine.tif opens, and one usable element is enough for it. The
        // unusable one is found out in Read, with an error code that depends on what it is.
        ASSERT_EQ(S_OK, function->Bind(Arguments(c.rasters.Get(), 0).Get())) << c.what;
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, nine.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        auto block = MakeBlock(1, 1, 1, PT_UCHAR);
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        EXPECT_EQ(c.expected, function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get())) << c.what;
    }
}

TEST_F(ArgStatisticsTest, AnInputWhoseReadFailsLeavesTheCallersBlockAsItWas)
{
    auto nine = Constant(L"nine.tif", PT_UCHAR, {9});
    auto scalar = Create<IScalar>(CLSID_Scalar);
    ASSERT_TRUE(scalar);
    scalar->put_Value(Variant(4.0));
    // A chain over a number opens as a raster, but reading it fails.
    auto inner = BindDataset(Create<IRasterFunction>(CLSID_ArgStatisticsFunction).Get(),
                             Arguments(ArrayOf({nine.Get(), scalar.Get()}).Get(), 0).Get());
    ASSERT_TRUE(inner);
    auto function = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
    // The good raster comes first and the failing one second, so the error arises when an input
    // that can be read is already in the list.
    ASSERT_EQ(S_OK, function->Bind(Arguments(ArrayOf({nine.Get(), inner.Get()}).Get(), 0).Get()));
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, nine.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto block = MakeBlock(1, 1, 1, PT_UCHAR);
    // Marks the pixel as NoData beforehand. Had the function written to the block before failing,
    // the mark checked at the end could have turned into 1.
    SetValidity(block.Get(), 0, {0});
    EXPECT_TRUE(FAILED(function->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(), block.As<IPixelBlock>().Get())));
    EXPECT_EQ(std::vector<int>{0}, Validity(block.Get(), 0, 1));
}

// A read for which the helper reads nothing hands out none of the pixels of the read before.
TEST_F(ArgStatisticsTest, AnEmptyReadLeavesEveryPixelOfTheBlockNoData)
{
    auto low = Constant(L"low.tif", PT_UCHAR, {1});
    auto high = Constant(L"high.tif", PT_UCHAR, {5});
    auto function = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(ArrayOf({low.Get(), high.Get()}).Get(), 0).Get()));
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, low.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto block = MakeBlock(1, 1, 1, PT_UCHAR);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    // This first Read leaves a valid pixel both in the block and behind the function, so there is
    // something stale that the empty read could hand out.
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get()));
    ASSERT_EQ(std::vector<int>{1}, Validity(block.Get(), 0, 1));
    auto nothing = helper_test::Wrap(raster.Get());
    nothing->noSize = true;
    // The same function and block are used again on purpose. An empty read counts as a success, so
    // the caller learns that there are no pixels from the validity alone.
    EXPECT_EQ(S_OK, function->Read(topLeft.Get(), nothing.As<IRaster>().Get(), block.As<IPixelBlock>().Get()));
    EXPECT_EQ(std::vector<int>{0}, Validity(block.Get(), 0, 1));
}

TEST_F(ArgStatisticsTest, ReadChecksItsArgumentsAndTheBlockType)
{
    auto nine = Constant(L"nine.tif", PT_UCHAR, {9});
    auto function = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments(ArrayOf({nine.Get()}).Get(), 0).Get()));
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, nine.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    auto block = MakeBlock(1, 1, 1, PT_UCHAR).As<IPixelBlock>();
    // One argument is null at a time while the other two are usable, so each E_POINTER belongs to
    // a single check.
    EXPECT_EQ(E_POINTER, function->Read(nullptr, raster.Get(), block.Get()));
    EXPECT_EQ(E_POINTER, function->Read(topLeft.Get(), nullptr, block.Get()));
    EXPECT_EQ(E_POINTER, function->Read(topLeft.Get(), raster.Get(), nullptr));
    // The block type is refused with its own code, E_NOTIMPL, which keeps an unsupported type
    // apart from a missing argument.
    auto complex = MakeBlock(1, 1, 1, PT_COMPLEX).As<IPixelBlock>();
    EXPECT_EQ(E_NOTIMPL, function->Read(topLeft.Get(), raster.Get(), complex.Get()));
    // The same function reads normally after the refusals, so they did not harm its bound state.
    EXPECT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), block.Get()));
}

// ---- identity and persistence ---------------------------------------------------------------------------

TEST(ArgStatisticsFunction, IsNamedForWhatItComputes)
{
    auto function = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, function->get_Name(&name));
    EXPECT_STREQ(L"Arg Statistics", name);
    // The caller owns the string that get_Name returns and has to free it.
    SysFreeString(name);
}

TEST(ArgStatisticsFunction, StreamsIntoDocumentsFromVersionSixOn)
{
    auto function = Create<IPersistStream>(CLSID_ArgStatisticsFunction);
    // A stream for version 5 must be refused at Save, so no document of that version can come to
    // contain the function.
    EXPECT_EQ(E_FAIL, function->Save(StreamAt(toviGravonVersion5).Get(), FALSE));

    auto stream = StreamAt(toviGravonVersion6);
    ASSERT_EQ(S_OK, function->Save(stream.Get(), FALSE));
    std::vector<BYTE> bytes = BytesOf(stream.Get());
    // Fatal, because the two lines below count back from the end, and with fewer than two bytes
    // the unsigned subtraction would wrap around.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(1, bytes[bytes.size() - 2]);
    EXPECT_EQ(0, bytes[bytes.size() - 1]);
    auto loaded = Create<IPersistStream>(CLSID_ArgStatisticsFunction);
    EXPECT_EQ(S_OK, loaded->Load(StreamOfBytes(bytes).Get()));

    // Altered only after the intact bytes have loaded, so the failure below is due to this one
    // byte.
    bytes[bytes.size() - 2] = 2;
    EXPECT_EQ(E_FAIL, Create<IPersistStream>(CLSID_ArgStatisticsFunction)->Load(StreamOfBytes(bytes).Get()));
}

TEST_F(ArgStatisticsTest, ArgumentsSurviveAStreamRoundTrip)
{
    auto nine = Constant(L"nine.tif", PT_UCHAR, {9});
    auto arguments = Arguments(ArrayOf({nine.Get(), nine.Get()}).Get(), toviArgStatisticsMinimum);
    arguments->put_UndefinedClass(42);
    // Needs a version that accepts the function's objects; the test above shows that the function
    // itself refuses version 5.
    auto stream = StreamAt(toviGravonVersion6);
    ASSERT_EQ(S_OK, arguments.As<IPersistStream>()->Save(stream.Get(), FALSE));
    auto loaded = Create<IArgStatisticsFunctionArguments>(CLSID_ArgStatisticsFunctionArguments);
    // Saving leaves the stream positioned after the written data, so it has to be rewound before
    // loading.
    ASSERT_EQ(S_OK, loaded.As<IPersistStream>()->Load(Rewound(stream.Get())));
    // The pixel is 42 only if the list came back with its two equal planes and UndefinedClass came
    // back with it. Without the stored value, a new function would write 100 for the tie.
    EXPECT_EQ(42, Pixel(loaded.Get()));
}
