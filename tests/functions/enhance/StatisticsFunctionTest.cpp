// The focal statistics function through the function raster dataset on a GeoTIFF with NoData
// cells, against brute-force window statistics in the test; its arguments' JSON form.
#include "interfaces/json.h"
#include "platform/win/PlatformObject.h"
#include "tests/functions/enhance/FilterTestSupport.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

using namespace filter_test;

// The type is a plain number so that the refusal test can pass 9. The flag is translated by hand
// because VARIANT_TRUE is -1, not 1.
ComPtr<IStatisticsFunctionArguments2> StatisticsArguments(IUnknown* input, LONG type, LONG columns, LONG rows,
                                                          bool fillOnly)
{
    auto arguments = Create<IStatisticsFunctionArguments2>(CLSID_StatisticsFunctionArguments);
    arguments->putref_Raster(input);
    arguments->put_Type(static_cast<toviFocalStatisticType>(type));
    arguments->put_Columns(columns);
    arguments->put_Rows(rows);
    arguments->put_FillNoDataOnly(fillOnly ? VARIANT_TRUE : VARIANT_FALSE);
    return arguments;
}

// The statistic of the valid cells of the window (NaN when it has none).
double WindowStatistic(const Image& image, LONG type, LONG columns, LONG rows, LONG x, LONG y)
{
    // The infinities make the first valid cell replace both extremes. low is declared first
    // because high is computed from it.
    double low = std::numeric_limits<double>::infinity(), high = -low, sum = 0.0, count = 0.0;
    std::vector<double> cells;
    ForWindow(image, x, y, columns, rows, [&](double v, LONG, LONG) {
        low = std::min(low, v);
        high = std::max(high, v);
        sum += v;
        count += 1.0;
        cells.push_back(v);
    });
    // Has to come before the division. A window without valid cells matters in fill mode, where a
    // NoData cell with only NoData around it cannot be filled.
    if (count == 0.0)
        return NAN;
    const double mean = sum / count;
    // A second pass over the kept cells, since the deviations need the finished mean.
    double squares = 0.0;
    for (double v : cells)
        squares += (v - mean) * (v - mean);
    switch (type) {
    case toviFocalMinimum: return low;
    case toviFocalMaximum: return high;
    case toviFocalMean: return mean;
    // The population form, divided by the count: the cells 2, 4 and 6 give sqrt(8 / 3) = 1.633.
    default: return std::sqrt(squares / count);
    }
}

// fillOnly comes last so that the rows of the refusal test can leave it out, which makes it false.
struct FocalCase {
    LONG type;
    LONG columns;
    LONG rows;
    bool fillOnly;
};

class FocalStatistic : public testing::TestWithParam<FocalCase> {};

TEST_P(FocalStatistic, IsTheStatisticOfTheValidCellsOfTheWindow)
{
    const FocalCase& row = GetParam();
    TestFolder folder;
    const Image image = Pattern();
    auto input = WriteImage(folder, image);
    auto function = Create<IRasterFunction>(CLSID_StatisticsFunction);
    const Plane output = ReadOutput(
        function.Get(), StatisticsArguments(input.Get(), row.type, row.columns, row.rows, row.fillOnly).Get());
    ExpectPlane(
        output,
        [&](LONG x, LONG y) {
            // In fill mode a valid cell passes through untouched, and only the gaps take the
            // statistic.
            if (row.fillOnly && image.Valid(x, y))
                return image.At(x, y);
            // In normal mode it is the other way round: a gap stays a gap even with valid
            // neighbours. The cast is needed because NAN is a float and all returns of the lambda
            // must have one type.
            if (!row.fillOnly && !image.Valid(x, y))
                return double(NAN);
            return WindowStatistic(image, row.type, row.columns, row.rows, x, y);
        },
        1e-3);
}

// The 5 x 3 row would expose swapped columns and rows. In the 4 x 4 row no cell is the exact
// centre, so the filter and ForWindow also have to agree on the side that gets the extra column
// and row.
const FocalCase c_focalCases[] = {
    {toviFocalMinimum, 3, 3, false},
    {toviFocalMaximum, 3, 3, false},
    {toviFocalMean, 3, 3, false},
    {toviFocalStandardDeviation, 3, 3, false},
    {toviFocalMean, 5, 3, false},
    {toviFocalMinimum, 4, 4, false},
    {toviFocalStandardDeviation, 7, 7, false},
    {toviFocalMean, 3, 3, true},
    {toviFocalMaximum, 5, 5, true},
};
// The name is built from all four fields, so a 5 x 5 row that only fills ends in "_5x5_fillOnly".
// Two rows with the same fields would get the same name, which GoogleTest does not allow.
INSTANTIATE_TEST_SUITE_P(Focal, FocalStatistic, testing::ValuesIn(c_focalCases), [](const auto& info) {
    const FocalCase& c = info.param;
    return "type" + std::to_string(c.type) + "_" + std::to_string(c.columns) + "x" + std::to_string(c.rows) +
           (c.fillOnly ? "_fillOnly" : "");
});

TEST(StatisticsFunction, ReadsABandOfItsOutputThroughTheSameFilter)
{
    TestFolder folder;
    // Values jump between neighbours, so a maximum differs from the cell it replaces: row 0 begins
    // 0, 3, 6, 9, 12, 15, 1.
    const Image image = MakeImage(12, 9, [](LONG x, LONG y) { return (x * 37 + y * 11) % 17 + 0.5 * y; });
    // The first band is all 0 and only the second carries the image, so reading the wrong band
    // cannot give the expected maxima.
    TiffSpec tiff{L"two.tif", image.width, image.height, 2, PT_FLOAT, 0, 0, 1, c_noData,
                  [&](LONG b, LONG x, LONG y) { return b == 0 ? 0.0 : image.At(x, y); }};
    WriteGeoTiff(folder, tiff);
    auto input = OpenGeoTiff(folder, tiff.name);
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_StatisticsFunction).Get(),
                               StatisticsArguments(input.Get(), toviFocalMaximum, 3, 3, false).Get());
    ComPtr<IRaster> full, second;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(full.Put()));
    // The single-band raster is taken from the raster of the function's output, so its pixels must
    // still come through the filter. Band numbers start at 0, and 1 is the band with the image.
    ASSERT_EQ(S_OK, full.As<IRasterImpl>()->CreateBandRaster(1, second.Put()));
    // The new raster has one band, so its plane is number 0 although it was band 1 of the dataset.
    ExpectPlane(ReadRaster(second.Get(), 5).at(0),
                [&](LONG x, LONG y) { return WindowStatistic(image, toviFocalMaximum, 3, 3, x, y); }, 1e-4);
}

// Before a Bind the filter functions read nothing, with or without a raster of their output.
TEST(FilterFunctions, AnUnboundFunctionReadsNothing)
{
    TestFolder folder;
    auto input = WriteImage(folder, Pattern(6, 4));
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, input.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(6, 4);
    ComPtr<IPixelBlock> block;
    // The raster makes the block itself, so its size and pixel type fit and only the lack of a
    // binding is left as a reason to refuse.
    ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    const std::pair<const char*, CLSID> classes[] = {{"convolution", CLSID_ConvolutionFunction},
                                                     {"focal statistics", CLSID_StatisticsFunction},
                                                     {"speckle", CLSID_SpeckleFunction}};
    for (const auto& [name, clsid] : classes) {
        SCOPED_TRACE(name);
        auto function = Create<IRasterFunction>(clsid);
        // The null pointer needs its cast because both elements of the braced list must have the
        // same type.
        for (IRaster* requesting : {static_cast<IRaster*>(nullptr), raster.Get()}) {
            SCOPED_TRACE(requesting ? "a raster" : "no raster");
            EXPECT_EQ(E_INVALIDARG, function->Read(topLeft.Get(), requesting, block.Get()));
        }
    }
}

TEST(StatisticsFunction, RefusesWindowsAndStatisticsTheFilterCannotCompute)
{
    TestFolder folder;
    auto input = WriteImage(folder, Pattern(5, 5));
    // Each row spoils one value and leaves the others good: no columns, a negative row count, a
    // window 256 wide, and a statistic number that does not exist.
    const FocalCase bad[] = {{toviFocalMean, 0, 3}, {toviFocalMean, 3, -1}, {toviFocalMean, 256, 3}, {9, 3, 3}};
    for (const FocalCase& row : bad) {
        auto function = Create<IRasterFunction>(CLSID_StatisticsFunction);
        EXPECT_EQ(E_INVALIDARG,
                  function->Bind(StatisticsArguments(input.Get(), row.type, row.columns, row.rows, false).Get()))
            << "type " << row.type << ", " << row.columns << " x " << row.rows;
    }
}

// Arguments of another maker that know the first statistics interface and not its successor.
class FirstStatisticsArguments final : public PlatformObject<FirstStatisticsArguments, IStatisticsFunctionArguments> {
public:
    explicit FirstStatisticsArguments(IStatisticsFunctionArguments* forwarded) : inner(forwarded) {}

    // All properties are answered by the wrapped object, so the values are complete and valid. The
    // difference lies in the interfaces: this class lists only the first one, and asking it for
    // the successor fails.
    HRESULT get_Raster(IUnknown** raster) override { return inner->get_Raster(raster); }
    HRESULT putref_Raster(IUnknown* raster) override { return inner->putref_Raster(raster); }
    HRESULT get_Type(toviFocalStatisticType* type) override { return inner->get_Type(type); }
    HRESULT put_Type(toviFocalStatisticType type) override { return inner->put_Type(type); }
    HRESULT put_Columns(LONG columns) override { return inner->put_Columns(columns); }
    HRESULT get_Columns(LONG* columns) override { return inner->get_Columns(columns); }
    HRESULT put_Rows(LONG rows) override { return inner->put_Rows(rows); }
    HRESULT get_Rows(LONG* rows) override { return inner->get_Rows(rows); }

private:
    // The test passes in a temporary, so the forwarder has to hold its own reference to it.
    ComPtr<IStatisticsFunctionArguments> inner;
};

TEST(StatisticsFunction, ArgumentsWithoutTheFillFlagFailTheBindWithADebugLine)
{
    TestFolder folder;
    auto input = WriteImage(folder, Pattern(5, 5));
    ComPtr<IUnknown> arguments;
    // Asked for as a plain IUnknown, so Bind itself has to query for the interface it needs.
    ASSERT_EQ(S_OK, FirstStatisticsArguments::CreateInstance(
                        IID_IUnknown, arguments.PutVoid(),
                        StatisticsArguments(input.Get(), toviFocalMean, 3, 3, false).Get()));
    auto function = Create<IRasterFunction>(CLSID_StatisticsFunction);
    HRESULT hr = S_OK;
    // Only the Bind runs inside the capture, so no other output can enter the comparison. Its
    // result leaves the lambda through hr.
    const auto lines = CaptureDebugLines([&] { hr = function->Bind(arguments.Get()); });
    EXPECT_EQ(E_POINTER, hr);
    // Exactly one line is allowed. 80004003 is E_POINTER in hexadecimal, the same code that Bind
    // returns.
    EXPECT_EQ(std::vector<std::wstring>{L"QueryInterface on " + GuidToText(IID_IStatisticsFunctionArguments2) +
                                        L" failed: 80004003\n"},
              lines);
}

TEST(StatisticsFunction, AFilterThePlatformCannotMakeFailsTheBindWithADebugLine)
{
    TestFolder folder;
    auto input = WriteImage(folder, Pattern(5, 5));
    // These arguments do have the fill flag, so unlike in the test before, the bind gets as far as
    // making the filter.
    const auto [hr, lines] = BindWithoutTheFilter<CLSID_FocalStatisticsFilter>(
        CLSID_StatisticsFunction, StatisticsArguments(input.Get(), toviFocalMean, 3, 3, false).Get());
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(FilterNotMadeLines(CLSID_FocalStatisticsFilter, IID_IFocalStatisticsFilter2), lines);
}

// type and columns are the values expected after reading json; type is a plain number because 9
// must be held as well.
struct JsonCase {
    const wchar_t* json;
    LONG type;
    LONG columns;
};

TEST(StatisticsFunctionArguments, ReadTheStatisticByNumberOrNameFromJson)
{
    // Names are accepted in lower case. An unknown name leaves 3, the same as a missing Type,
    // while an unknown number is stored as given and is left for Bind to refuse. When both column
    // keys are present, Columns wins over KernelColumns: 7 and not 5.
    const JsonCase cases[] = {
        {L"{\"Raster\": \"$$\", \"Type\": \"standarddeviation\"}", 4, 3},
        {L"{\"Raster\": \"$$\", \"Type\": 2}", 2, 3},
        {L"{\"Raster\": \"$$\", \"Type\": 9}", 9, 3},
        {L"{\"Raster\": \"$$\", \"Type\": \"Median\"}", 3, 3},
        {L"{\"Raster\": \"$$\", \"KernelColumns\": 5}", 3, 5},
        {L"{\"Raster\": \"$$\", \"Columns\": 7, \"KernelColumns\": 5}", 3, 7},
        {L"{\"Type\": 1, \"Columns\": 7}", 3, 3},  // no raster: nothing else is read
    };
    for (const JsonCase& row : cases) {
        auto arguments = Create<IStatisticsFunctionArguments2>(CLSID_StatisticsFunctionArguments);
        auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
        ASSERT_EQ(S_OK, json->Parse(row.json));
        arguments.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr);
        toviFocalStatisticType type = toviFocalMinimum;
        // No row expects 0, so a getter that writes nothing would be caught.
        LONG columns = 0;
        arguments->get_Type(&type);
        arguments->get_Columns(&columns);
        EXPECT_EQ(row.type, type) << row.json;
        EXPECT_EQ(row.columns, columns) << row.json;
    }
}

}  // namespace
