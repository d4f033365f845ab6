// The reflectance function: whole rasters against numpy evaluating the same formulas on the same
// digital numbers (coefficients from the arguments, from the key properties, and the radiance
// path with the Earth-Sun distance of the acquisition date); the scaling and clamping of each
// output type; statistics derived from the input's histograms; the band key properties; the
// refused inputs.
#include "functions/sensor/ReflectanceFunction.h"
#include "interfaces/json.h"

#include "platform/framework/Variant.h"
#include "platform/raster/BandLookup.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterErrors.h"
#include "tests/dataset/DatasetNameTestSupport.h"
#include "tests/functions/mosaic/MergeTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double c_pi = 3.14159265358979323846;

ComPtr<IDoubleArray> Values(const std::vector<double>& values)
{
    auto array = Create<IDoubleArray>(CLSID_DoubleArray);
    for (double v : values)
        array->Add(v);
    return array;
}

// Key properties of an input: dataset-level ones, and per band the named values (NaN: none).
struct Keys {
    std::map<std::wstring, Variant> dataset;
    std::map<std::wstring, std::vector<double>> bands;
};

double DN(LONG b, LONG x, LONG y) { return (x * 37 + y * 101 + b * 211) % 1500; }

class Reflectance : public testing::Test {
protected:
    // A GeoTIFF (NoData 0, histograms computed for its first histogramBands bands, all when
    // negative) behind an identity dataset carrying keys.
    ComPtr<IFunctionRasterDataset2> Input(LONG bands, rstPixelType type, const Keys& keys,
                                          std::function<double(LONG, LONG, LONG)> value = DN, LONG columns = 41,
                                          LONG rows = 29, std::optional<double> noData = 0.0, LONG histogramBands = -1)
    {
        const std::wstring name = L"in" + std::to_wstring(m_serial++) + L".tif";
        WriteGeoTiff(m_folder, {name, columns, rows, bands, type, 0, 0, 30, noData, value});
        auto file = OpenGeoTiff(m_folder, name);
        auto collection = QueryTo<IRasterBandCollection>(file.Get());
        for (LONG b = 0; b < (histogramBands < 0 ? bands : histogramBands); ++b) {
            ComPtr<IRasterBand> band;
            collection->Item(b, band.Put());
            band->ComputeStatsAndHist();
        }
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), file.Get());
        auto properties = dataset.As<IRasterKeyProperties>();
        for (const auto& [name, value] : keys.dataset)
            properties->SetProperty(name.c_str(), value);
        for (const auto& [name, values] : keys.bands)
            for (size_t b = 0; b < values.size(); ++b)
                if (!std::isnan(values[b]))
                    properties->SetBandProperty(name.c_str(), static_cast<LONG>(b), Variant(values[b]));
        m_files.push_back(Narrow(m_folder.File(name)));
        return dataset;
    }

    static ComPtr<IReflectanceFunctionArguments2> Arguments(IUnknown* raster)
    {
        auto arguments = Create<IReflectanceFunctionArguments2>(CLSID_ReflectanceFunctionArguments);
        arguments->putref_Raster(raster);
        return arguments;
    }

    // numpy's evaluation of the formulas on the last input written: scaled reflectance rounded
    // half up, NaN where the input is NoData and where the output is 0, the NoData value the
    // output keeps from its input.
    std::vector<Plane> Numpy(const std::string& formula, LONG bands, double scale, double offset)
    {
        const std::string script = Narrow(m_folder.File(L"reflectance.py"));
        const std::string out = Narrow(m_folder.File(L"numpy.f64"));
        std::ofstream(script) << "import sys, datetime, math\n"
                                 "import numpy as np\n"
                                 "from osgeo import gdal\n"
                                 "dn = gdal.Open(sys.argv[1]).ReadAsArray().astype('float64')\n"
                                 "scale, offset = float(sys.argv[3]), float(sys.argv[4])\n"
                                 "v = " << formula << "\n"
                                 "e = np.clip(np.minimum(v, 1.0) * scale + offset, 0, 65535)\n"
                                 "r = np.floor(e + 0.5)\n"
                                 "r[(dn == 0) | (r == 0)] = np.nan\n"
                                 "r.astype('<f8').tofile(sys.argv[2])\n";
        RunTool("/usr/bin/python3.11 '" + script + "' '" + m_files.back() + "' '" + out + "' " + std::to_string(scale) +
                " " + std::to_string(offset));
        const std::vector<double> values = ReadDoubles(out);
        std::vector<Plane> planes;
        const size_t size = values.size() / static_cast<size_t>(bands);
        for (LONG b = 0; b < bands; ++b)
            planes.push_back(Plane{41, 29, {values.begin() + b * size, values.begin() + (b + 1) * size}});
        return planes;
    }

    static std::vector<Plane> ReadOutput(IRasterFunction* function, IUnknown* arguments)
    {
        auto dataset = BindDataset(function, arguments);
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        return ReadRaster(raster.Get(), 16);
    }

    TestFolder m_folder;
    std::vector<std::string> m_files;
    int m_serial = 0;
};

void ExpectPlanes(const std::vector<Plane>& expected, const std::vector<Plane>& read)
{
    ASSERT_EQ(expected.size(), read.size());
    for (size_t b = 0; b < read.size(); ++b)
        ExpectPlane(read[b], [&](LONG x, LONG y) { return expected[b].At(x, y); });
}

// Made on demand, not as a static: VARIANTs are the platform's and outlive no test.
Keys ReflectanceKeys()
{
    return {{{RasterDB::c_name_SunElevation, Variant(35.0)}},
            {{RasterDB::c_name_ReflectanceGain, {0.0004, 0.0005, 0.0006}},
             {RasterDB::c_name_ReflectanceBias, {-0.05, -0.04, 0.01}}}};
}

}  // namespace

TEST(ReflectanceSunDistance, TheDayOfTheYearGivesTheDistance)
{
    struct Day {
        short month, day;
        int n;
    };
    for (const Day& d : {Day{1, 1, 1}, Day{7, 4, 186}, Day{12, 31, 364}})
        EXPECT_DOUBLE_EQ(1.0 - 0.01674 * std::cos(0.0172 * (d.n - 4)), ReflectanceFunction::calcSunDist(d.month, d.day))
            << d.month << "/" << d.day;
    EXPECT_LT(ReflectanceFunction::calcSunDist(1, 1), 1.0);
    EXPECT_GT(ReflectanceFunction::calcSunDist(7, 4), 1.0);
}

TEST_F(Reflectance, KeyPropertyCoefficientsEqualNumpy)
{
    const auto input = Input(3, PT_USHORT, ReflectanceKeys());
    const auto expected = Numpy("(np.array([0.0004, 0.0005, 0.0006])[:, None, None] * dn"
                                " + np.array([-0.05, -0.04, 0.01])[:, None, None]) / math.sin(math.radians(35))",
                                3, 50000, 5000);
    ExpectPlanes(expected, ReadOutput(Create<IRasterFunction>(CLSID_ReflectanceFunction).Get(), input.Get()));
}

TEST_F(Reflectance, ArgumentCoefficientsOverrideTheKeyPropertiesBandByBand)
{
    // Gains for the first two bands only (the second one 0, which gives way to the key
    // property), biases for all three; an 8-bit output scales to 255.
    const auto input = Input(3, PT_USHORT, ReflectanceKeys());
    auto arguments = Arguments(input.Get());
    arguments->put_SunElevation(50.0);
    auto generic = arguments.As<IRasterFunctionArguments>();
    generic->PutValue(L"ReflectanceGainValues", Variant(static_cast<IUnknown*>(Values({0.0007, 0.0}).Get())));
    generic->PutValue(L"ReflectanceBiasValues", Variant(static_cast<IUnknown*>(Values({0.0, -0.1, 0.02}).Get())));
    auto function = Create<IRasterFunction>(CLSID_ReflectanceFunction);
    function->put_PixelType(PT_UCHAR);
    const auto expected = Numpy("(np.array([0.0007, 0.0005, 0.0006])[:, None, None] * dn"
                                " + np.array([0.0, -0.1, 0.02])[:, None, None]) / math.sin(math.radians(50))",
                                3, 255, 0);
    ExpectPlanes(expected, ReadOutput(function.Get(), arguments.Get()));
}

TEST_F(Reflectance, TheRadiancePathUsesTheSunDistanceOfTheAcquisitionDay)
{
    // One band without a reflectance bias sends every band to the radiance path; the second
    // band has no radiance bias (0), the third takes its gain from the arguments.
    Keys keys = ReflectanceKeys();
    keys.bands[RasterDB::c_name_ReflectanceBias] = {-0.05, -0.04};
    keys.bands[RasterDB::c_name_RadianceGain] = {0.6, 0.7, 99.0};
    keys.bands[RasterDB::c_name_RadianceBias] = {-1.5, std::nan("")};
    keys.bands[RasterDB::c_name_SolarIrradiance] = {1970.0, 1842.0, 1547.0};
    keys.dataset[RasterDB::c_name_AcquisitionDate] = Variant(L"2021-07-04");
    Variant single;
    single.vt = VT_R4;
    single.fltVal = 1.5f;
    keys.dataset[RasterDB::c_name_SunDistance] = single;  // not a double: ignored
    const auto input = Input(3, PT_USHORT, keys);
    auto arguments = Arguments(input.Get());
    arguments->putref_RadianceGainValues(Values({std::nan(""), std::nan(""), 0.5}).Get());
    const auto expected = Numpy(
        "(np.array([0.6, 0.7, 0.5])[:, None, None] * dn + np.array([-1.5, 0.0, 0.0])[:, None, None])"
        " * math.pi * (1 - 0.01674 * math.cos(0.0172 * (int((7 - 1) * 30.36 + 4) - 4))) ** 2"
        " / (np.array([1970.0, 1842.0, 1547.0])[:, None, None] * math.cos(math.radians(90 - 35)))",
        3, 50000, 5000);
    auto function = Create<IRasterFunction>(CLSID_ReflectanceFunction);
    ExpectPlanes(expected, ReadOutput(function.Get(), arguments.Get()));

    // A date before the calendar's origin counts its time of day forward: -1.5 is noon of 29 December.
    Variant noonBefore(-1.5);
    noonBefore.vt = VT_DATE;
    keys.dataset[RasterDB::c_name_AcquisitionDate] = noonBefore;
    auto before = Arguments(Input(3, PT_USHORT, keys).Get());
    before->putref_RadianceGainValues(Values({std::nan(""), std::nan(""), 0.5}).Get());
    ExpectPlanes(Numpy("(np.array([0.6, 0.7, 0.5])[:, None, None] * dn + np.array([-1.5, 0.0, 0.0])[:, None, None])"
                       " * math.pi * (1 - 0.01674 * math.cos(0.0172 * (int(11 * 30.36 + 29) - 4))) ** 2"
                       " / (np.array([1970.0, 1842.0, 1547.0])[:, None, None] * math.cos(math.radians(90 - 35)))",
                       3, 50000, 5000),
                 ReadOutput(Create<IRasterFunction>(CLSID_ReflectanceFunction).Get(), before.Get()));

    // The coefficients in use are the function's band key properties.
    auto properties = QueryTo<IRasterKeyProperties>(function.Get());
    Variant gain, elevation;
    EXPECT_EQ(S_OK, properties->GetBandProperty(L"radiancegain", 2, &gain));
    EXPECT_EQ(0.5, gain.dblVal);
    EXPECT_EQ(S_OK, properties->GetBandProperty(RasterDB::c_name_SunElevation, 1, &elevation));
    EXPECT_EQ(35.0, elevation.dblVal);
    EXPECT_EQ(E_INVALIDARG, properties->GetBandProperty(RasterDB::c_name_RadianceGain, 3, &gain));

    // Every band the base lists is listed with S_OK, also one outside the input's and every band of
    // an unbound function.
    const auto unbound = Create<IRasterKeyProperties>(CLSID_ReflectanceFunction);
    for (auto [keys, band] : {std::pair{properties.Get(), 0L}, std::pair{properties.Get(), 3L},
                              std::pair{unbound.Get(), 0L}}) {
        ComPtr<IStringArray> names;
        ComPtr<IVariantArray> values;
        EXPECT_EQ(S_OK, keys->GetAllBandProperties(band, names.Put(), values.Put())) << band;
        EXPECT_TRUE(names && values) << band;
    }
}

TEST_F(Reflectance, ScaledReflectanceIsClampedAndRoundedPerOutputType)
{
    // Sun at the zenith, gain 0.001, bias -0.1: v = DN / 1000 - 0.1.
    struct Case {
        const char* says;
        rstPixelType input, output;
        short albedo;
        double dn, expected;
    };
    const Case cases[] = {
        {"0.502 in 16 bits", PT_USHORT, PT_UNKNOWN, 0, 602, 30100},
        {"1.2 capped at 1", PT_USHORT, PT_UNKNOWN, 0, 1300, 55000},
        {"-0.05 above the offset", PT_USHORT, PT_UNKNOWN, 0, 50, 2500},
        {"0.5 in 8 bits", PT_USHORT, PT_UCHAR, 0, 600, 128},
        {"1.2 in 8 bits", PT_USHORT, PT_UCHAR, 0, 1300, 255},
        {"negative in 8 bits", PT_USHORT, PT_UCHAR, 0, 50, 0},
        {"0.5 in a 4-bit block, a byte per pixel", PT_USHORT, PT_U4, 0, 600, 128},
        {"255 held to signed 8 bits", PT_USHORT, PT_CHAR, 0, 1300, 127},
        {"albedo keeps 1.2", PT_USHORT, PT_UNKNOWN, 1, 1300, 1.2},
        {"albedo keeps -0.05", PT_USHORT, PT_UNKNOWN, 1, 50, -0.05},
        {"a valid NaN is 65535", PT_FLOAT, PT_UNKNOWN, 0, NAN, 65535},
    };
    const Keys keys = {{{RasterDB::c_name_SunElevation, Variant(90.0)}},
                       {{RasterDB::c_name_ReflectanceGain, {0.001}}, {RasterDB::c_name_ReflectanceBias, {-0.1}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const auto input = Input(1, c.input, keys, [&](LONG, LONG, LONG) { return c.dn; }, 2, 1, std::nullopt);
        auto arguments = Arguments(input.Get());
        arguments->put_Albedo(c.albedo);
        auto function = Create<IRasterFunction>(CLSID_ReflectanceFunction);
        function->put_PixelType(c.output);
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        ComPtr<IRasterInfo> info;
        function->get_RasterInfo(info.Put());
        rstPixelType type = PT_UNKNOWN;
        info->get_PixelType(&type);
        auto block = MakeBlock(1, 2, 1, type);
        ASSERT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, block.Get()));
        EXPECT_NEAR(c.expected, Read(block.Get(), 0, 2)[1], type == PT_FLOAT ? 1e-6 : 0.0);
    }
}

// An output type left undecided is the first input's from its Bind on: an 8-bit input decides 8
// bits, and a 16-bit input bound next is scaled into them (1.2 capped at 255, not 55000), until an
// albedo Bind decides float.
TEST_F(Reflectance, TheFirstInputDecidesAnUndecidedOutputType)
{
    const Keys keys = {{{RasterDB::c_name_SunElevation, Variant(90.0)}},
                       {{RasterDB::c_name_ReflectanceGain, {0.001}}, {RasterDB::c_name_ReflectanceBias, {-0.1}}}};
    auto function = Create<IRasterFunction>(CLSID_ReflectanceFunction);
    const auto narrow = Input(1, PT_UCHAR, keys, [](LONG, LONG, LONG) { return 200; }, 2, 1, std::nullopt);
    ASSERT_EQ(S_OK, function->Bind(Arguments(narrow.Get()).Get()));
    rstPixelType type = PT_UNKNOWN;
    EXPECT_EQ(S_OK, function->get_PixelType(&type));
    EXPECT_EQ(PT_UCHAR, type);

    const auto wide = Input(1, PT_USHORT, keys, [](LONG, LONG, LONG) { return 1300; }, 2, 1, std::nullopt);
    ASSERT_EQ(S_OK, function->Bind(Arguments(wide.Get()).Get()));
    ComPtr<IRasterInfo> info;
    function->get_RasterInfo(info.Put());
    info->get_PixelType(&type);
    EXPECT_EQ(PT_UCHAR, type);
    auto block = MakeBlock(1, 2, 1, type);
    ASSERT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, block.Get()));
    EXPECT_EQ(255, Read(block.Get(), 0, 2)[1]);

    // Albedo makes the output float, and it stays float for a later Bind without albedo, scaled as
    // a wide type (0.1 gives 10000, not 26).
    auto albedo = Arguments(narrow.Get());
    albedo->put_Albedo(VARIANT_TRUE);
    ASSERT_EQ(S_OK, function->Bind(albedo.Get()));
    EXPECT_EQ(S_OK, function->get_PixelType(&type));
    EXPECT_EQ(PT_FLOAT, type);
    ASSERT_EQ(S_OK, function->Bind(Arguments(narrow.Get()).Get()));
    EXPECT_EQ(S_OK, function->get_PixelType(&type));
    EXPECT_EQ(PT_FLOAT, type);
    function->get_RasterInfo(info.Put());
    info->get_PixelType(&type);
    EXPECT_EQ(PT_FLOAT, type);
    block = MakeBlock(1, 2, 1, PT_FLOAT);
    ASSERT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, block.Get()));
    EXPECT_EQ(10000, Read(block.Get(), 0, 2)[1]);
}

// The mean and deviation agree within a bin; the extremes are bin centres of bin centres, a bin
// and a little inside the pixels' own.
TEST_F(Reflectance, StatisticsDerivedFromTheHistogramsMatchTheOutputWithinABin)
{
    const auto input = Input(3, PT_USHORT, ReflectanceKeys());
    auto function = Create<IRasterFunction>(CLSID_ReflectanceFunction);
    const std::vector<Plane> planes = ReadOutput(function.Get(), input.Get());
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    auto info2 = info.As<IRasterInfo2>();
    for (LONG b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        double n = 0, sum = 0, squares = 0, minimum = HUGE_VAL, maximum = -HUGE_VAL;
        for (double v : planes[b].values)
            if (!std::isnan(v)) {
                n += 1;
                sum += v;
                squares += v * v;
                minimum = std::min(minimum, v);
                maximum = std::max(maximum, v);
            }
        ComPtr<IRasterStatistics> statistics;
        ComPtr<IRasterHistogram> histogram;
        ASSERT_EQ(S_OK, info2->get_Statistics(b, statistics.Put()));
        ASSERT_EQ(S_OK, info2->get_Histogram(b, histogram.Put()));
        LONG bins = 0;
        double lo = 0, hi = 0;
        histogram.As<IRasterHistogramImpl>()->QueryBinInfo(&bins, &lo, &hi);
        EXPECT_EQ(256, bins);
        const double bin = (hi - lo) / bins;
        double mean = 0, deviation = 0, low = 0, high = 0;
        statistics->get_Mean(&mean);
        statistics->get_StandardDeviation(&deviation);
        statistics->get_Minimum(&low);
        statistics->get_Maximum(&high);
        EXPECT_NEAR(sum / n, mean, bin);
        EXPECT_NEAR(std::sqrt(squares / n - (sum / n) * (sum / n)), deviation, bin);
        EXPECT_NEAR(minimum, low, 1.5 * bin);
        EXPECT_NEAR(maximum, high, 1.5 * bin);
    }
}

TEST_F(Reflectance, ABandWithoutAHistogramLeavesTheStatisticsDerivedForTheBandsBeforeIt)
{
    // The same pixels twice: with a histogram for every band, and for the first band alone.
    const auto full = Input(2, PT_USHORT, ReflectanceKeys());
    const auto partial = Input(2, PT_USHORT, ReflectanceKeys(), DN, 41, 29, 0.0, 1);
    const auto statisticsOf = [](IUnknown* input, LONG band) {
        auto function = Create<IRasterFunction>(CLSID_ReflectanceFunction);
        EXPECT_EQ(S_OK, function->Bind(Arguments(input).Get()));
        ComPtr<IRasterInfo> info;
        EXPECT_EQ(S_OK, function->get_RasterInfo(info.Put()));
        ComPtr<IRasterStatistics> statistics;
        EXPECT_EQ(S_OK, info.As<IRasterInfo2>()->get_Statistics(band, statistics.Put()));
        std::array<double, 4> values{};
        if (statistics) {
            statistics->get_Minimum(&values[0]);
            statistics->get_Maximum(&values[1]);
            statistics->get_Mean(&values[2]);
            statistics->get_StandardDeviation(&values[3]);
        }
        return values;
    };
    const std::array<double, 4> derived = statisticsOf(full.Get(), 0);
    EXPECT_GT(derived[3], 0.0);
    EXPECT_EQ(derived, statisticsOf(partial.Get(), 0));
    // The band without a histogram takes the default range of a 16-bit input.
    const std::array<double, 4> range = statisticsOf(partial.Get(), 1);
    EXPECT_EQ(0.0, range[0]);
    EXPECT_EQ(55000.0, range[1]);
}

TEST_F(Reflectance, InputsThatCannotBeCalibratedAreRefused)
{
    struct Refusal {
        const char* says;
        Keys keys;
        HRESULT expected;
        // A band-0 gain stored as NaN, which Keys cannot hold.
        const wchar_t* nanGain = nullptr;
    };
    const Variant elevation(40.0), distance(1.0), nan(std::nan(""));
    const std::map<std::wstring, Variant> sunAndDistance = {{RasterDB::c_name_SunElevation, elevation},
                                                            {RasterDB::c_name_SunDistance, distance}};
    const auto dated = [&](double date) {
        Variant held(date);
        held.vt = VT_DATE;
        return std::map<std::wstring, Variant>{{RasterDB::c_name_SunElevation, elevation},
                                               {RasterDB::c_name_AcquisitionDate, held}};
    };
    const std::map<std::wstring, std::vector<double>> radiance = {{RasterDB::c_name_RadianceGain, {1.0}},
                                                                  {RasterDB::c_name_SolarIrradiance, {1500.0}}};
    const Refusal refusals[] = {
        {"no sun elevation", {{}, ReflectanceKeys().bands}, E_FAIL},
        {"no acquisition date",
         {{{RasterDB::c_name_SunElevation, elevation}},
          {{RasterDB::c_name_RadianceGain, {1.0}}, {RasterDB::c_name_SolarIrradiance, {1500.0}}}},
         RASTER_E_NO_SUN_DISTANCE},
        {"radiance gain 0",
         {sunAndDistance, {{RasterDB::c_name_RadianceGain, {0.0}}, {RasterDB::c_name_SolarIrradiance, {1500.0}}}},
         E_FAIL},
        {"no solar irradiance", {sunAndDistance, {{RasterDB::c_name_RadianceGain, {1.0}}}}, E_FAIL},
        // A gain that is no number would make every pixel NaN: the reflectance set counts as
        // missing (the radiance path then finds no sun distance), the radiance gain is refused.
        {"reflectance gain NaN",
         {{{RasterDB::c_name_SunElevation, elevation}}, {{RasterDB::c_name_ReflectanceBias, {0.0}}}},
         RASTER_E_NO_SUN_DISTANCE,
         RasterDB::c_name_ReflectanceGain},
        {"radiance gain NaN", {sunAndDistance, {{RasterDB::c_name_SolarIrradiance, {1500.0}}}}, E_FAIL,
         RasterDB::c_name_RadianceGain},
        // So would any other coefficient that is no number: each counts as missing.
        {"reflectance bias NaN",
         {{{RasterDB::c_name_SunElevation, elevation}}, {{RasterDB::c_name_ReflectanceGain, {1.0}}}},
         RASTER_E_NO_SUN_DISTANCE,
         RasterDB::c_name_ReflectanceBias},
        {"sun distance NaN without a date",
         {{{RasterDB::c_name_SunElevation, elevation}, {RasterDB::c_name_SunDistance, nan}}, radiance},
         RASTER_E_NO_SUN_DISTANCE},
        {"solar irradiance NaN", {sunAndDistance, {{RasterDB::c_name_RadianceGain, {1.0}}}}, E_FAIL,
         RasterDB::c_name_SolarIrradiance},
        // A date held as a date is not checked by its conversion.
        {"acquisition date NaN", {dated(std::nan("")), radiance}, RASTER_E_NO_SUN_DISTANCE},
        {"acquisition date beyond the calendar", {dated(1e300), radiance}, RASTER_E_NO_SUN_DISTANCE},
        {"acquisition date before the year 100", {dated(-657435.0), radiance}, RASTER_E_NO_SUN_DISTANCE},
    };
    // A refusal after the input was bound leaves the function bound to it, uncalibrated: a Read
    // copies the 16-bit digital numbers into 8 bits (their low-order bits), not the reflectance of
    // the Bind before. A refusal before leaves the binding before.
    auto function = Create<IRasterFunction>(CLSID_ReflectanceFunction);
    const auto copied = [&](LONG band) {
        auto block = MakeBlock(1, 5, 3, PT_UCHAR);
        EXPECT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, block.Get()));
        const std::vector<double> values = Read(block.Get(), 0, 15);
        for (LONG n = 1; n < 15; ++n)
            if (values[n] != static_cast<LONG>(DN(band, n % 5, n / 5)) % 256)
                return false;
        return true;
    };
    for (const Refusal& r : refusals) {
        const auto input = Input(1, PT_USHORT, r.keys, DN, 5, 3);
        if (r.nanGain)
            input.As<IRasterKeyProperties>()->SetBandProperty(r.nanGain, 0, Variant(std::nan("")));
        EXPECT_EQ(r.expected, function->Bind(input.Get())) << r.says;
        EXPECT_TRUE(copied(0)) << r.says;
        ASSERT_EQ(S_OK, function->Bind(Input(1, PT_USHORT, ReflectanceKeys(), DN, 5, 3).Get())) << r.says;
        EXPECT_FALSE(copied(0)) << r.says;
    }
    // A sun elevation that is no number, given or held by the input, is refused as a missing one
    // is (by new functions: without arguments a Bind keeps the sun elevation of the one before).
    auto nanElevation = Arguments(Input(1, PT_USHORT, ReflectanceKeys(), DN, 5, 3).Get());
    nanElevation->put_SunElevation(std::nan(""));
    EXPECT_EQ(E_FAIL, Create<IRasterFunction>(CLSID_ReflectanceFunction)->Bind(nanElevation.Get()));
    const Keys nanElevationKey = {{{RasterDB::c_name_SunElevation, nan}}, ReflectanceKeys().bands};
    EXPECT_EQ(E_FAIL, Create<IRasterFunction>(CLSID_ReflectanceFunction)
                          ->Bind(Input(1, PT_USHORT, nanElevationKey, DN, 5, 3).Get()));
    // A plain file names no calibration: its digital numbers are no reflectance.
    WriteGeoTiff(m_folder, {L"plain.tif", 2, 2, 1, PT_UCHAR, 0, 0, 1, std::nullopt, DN});
    // (A new function: without arguments a Bind keeps the sun elevation of the one before.)
    auto fresh = Create<IRasterFunction>(CLSID_ReflectanceFunction);
    EXPECT_EQ(E_FAIL, fresh->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, MakeBlock(1, 2, 2, PT_UCHAR).Get()))
        << "never bound";
    EXPECT_EQ(E_FAIL, fresh->Bind(OpenGeoTiff(m_folder, L"plain.tif").Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    EXPECT_TRUE(copied(0));
    // A raster that does not open answers the opening's own failure; a calibrated binding before
    // it stays bound but is read uncalibrated.
    ASSERT_EQ(S_OK, function->Bind(Input(1, PT_USHORT, ReflectanceKeys(), DN, 5, 3).Get()));
    auto missing = FileDatasetName(m_folder, L"missing.tif");
    ComPtr<IRaster> none;
    const HRESULT opening = BasicFunction::Open(missing.Get(), none.Put());
    ASSERT_TRUE(FAILED(opening));
    ASSERT_NE(E_INVALIDARG, opening);
    EXPECT_EQ(opening, function->Bind(missing.Get()));
    EXPECT_TRUE(copied(0));
    // So do arguments refused for a stored value no getter can read, before any step of the Bind.
    ASSERT_EQ(S_OK, function->Bind(Input(1, PT_USHORT, ReflectanceKeys(), DN, 5, 3).Get()));
    auto unreadable = Arguments(Input(1, PT_USHORT, ReflectanceKeys(), DN, 5, 3).Get());
    ASSERT_EQ(S_OK, QueryTo<IRasterFunctionArguments>(unreadable.Get())->PutValue(L"SunElevation", Variant(L"abc")));
    EXPECT_EQ(E_INVALIDARG, function->Bind(unreadable.Get()));
    EXPECT_TRUE(copied(0));
}

TEST_F(Reflectance, ABandSubsetUsesTheCoefficientsOfTheBandsItReads)
{
    const auto input = Input(3, PT_USHORT, ReflectanceKeys(), DN, 5, 3);
    auto function = Create<IRasterFunction>(CLSID_ReflectanceFunction);
    ASSERT_EQ(S_OK, function->Bind(input.Get()));
    ComPtr<IRaster> raster, subset;
    ASSERT_EQ(S_OK, input.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const LONG bands[] = {2, 0};
    ASSERT_EQ(S_OK, CreateBandSelection(raster.Get(), bands, 2, subset.Put()));
    auto block = MakeBlock(2, 5, 3, PT_USHORT);
    ASSERT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), subset.Get(), block.Get()));
    const double sine = std::sin(35.0 * c_pi / 180.0);
    for (LONG p = 0; p < 2; ++p) {
        const LONG b = bands[p];
        const double gain = ReflectanceKeys().bands.at(RasterDB::c_name_ReflectanceGain)[b];
        const double bias = ReflectanceKeys().bands.at(RasterDB::c_name_ReflectanceBias)[b];
        const std::vector<double> values = Read(block.Get(), p, 15);
        for (LONG n = 1; n < 15; ++n) {
            const double v = std::min(1.0, (gain * DN(b, n % 5, n / 5) + bias) / sine);
            EXPECT_EQ(std::floor(std::clamp(v * 50000 + 5000, 0.0, 65535.0) + 0.5), values[n]) << p << " " << n;
        }
    }
}

TEST_F(Reflectance, AChainSavedAsAnAfrFileReopensWithTheSamePixels)
{
    const auto input = Input(3, PT_USHORT, ReflectanceKeys());
    auto arguments = Arguments(input.Get());
    arguments->put_SunElevation(60.0);
    arguments->putref_RadianceGainValues(Values({0.5, 0.5, 0.5}).Get());
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ReflectanceFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const auto before = ReadRaster(raster.Get());
    ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"reflectance.afr", m_folder.Workspace().Get()));

    auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
    ASSERT_EQ(S_OK, reopened->OpenFromFile(m_folder.File(L"reflectance.afr").c_str()));
    ComPtr<IRaster> again;
    ASSERT_EQ(S_OK, reopened.As<IRasterDataset2>()->CreateFullRaster(again.Put()));
    const auto after = ReadRaster(again.Get());
    ASSERT_EQ(before.size(), after.size());
    for (size_t b = 0; b < before.size(); ++b)
        ExpectPlane(after[b], [&](LONG x, LONG y) { return before[b].At(x, y); });
}

TEST(ReflectanceArguments, ANewObjectGivesNoCalibrationAndTheAlbedoSwitchIsABoolean)
{
    auto arguments = Create<IReflectanceFunctionArguments2>(CLSID_ReflectanceFunctionArguments);
    double elevation = 0;
    short albedo = 5;
    ComPtr<IDoubleArray> gains;
    // Values not stored read as the defaults, with S_FALSE.
    EXPECT_EQ(S_FALSE, arguments->get_SunElevation(&elevation));
    EXPECT_EQ(DBL_MAX, elevation);
    EXPECT_EQ(S_FALSE, arguments->get_Albedo(&albedo));
    EXPECT_EQ(0, albedo);
    EXPECT_EQ(S_FALSE, arguments->get_RadianceGainValues(gains.Put()));
    EXPECT_FALSE(gains);
    EXPECT_EQ(E_POINTER, arguments->get_SunElevation(nullptr));
    arguments->put_Albedo(1);
    EXPECT_EQ(S_OK, arguments->get_Albedo(&albedo));
    EXPECT_EQ(VARIANT_TRUE, albedo);
    arguments->put_SunElevation(0.0);
    EXPECT_EQ(S_OK, arguments->get_SunElevation(&elevation));
    EXPECT_EQ(0.0, elevation);
}

// FromJSON reads the raster first and stops when that fails; each calibration member present
// replaces its argument, and a member absent or of another kind leaves the argument as it was.
TEST(ReflectanceArguments, JsonReadsTheRasterFirstAndOnlyTheMembersItHolds)
{
    struct Case {
        const wchar_t* json;
        HRESULT answer;
        double elevation;
        short albedo;
        std::vector<double> radianceGains, reflectanceGains;
    };
    const std::vector<double> kept = {7.0};
    const Case cases[] = {
        {LR"({"Raster": "$$"})", S_OK, 30.0, 0, kept, kept},
        {LR"({"Raster": "$$", "Albedo": true})", S_OK, 30.0, VARIANT_TRUE, kept, kept},
        {LR"({"Raster": "$$", "SunElevation": 12.5, "RadianceGainValues": [0.5, 2],
              "ReflectanceGainValues": [3]})",
         S_OK, 12.5, 0, {0.5, 2.0}, {3.0}},
        {LR"({"Raster": "$$", "SunElevation": "high", "Albedo": 1, "RadianceGainValues": 4})", S_OK, 30.0, 0, kept,
         kept},
        {LR"({"SunElevation": 12.5, "Albedo": true})", S_FALSE, 30.0, 0, kept, kept},
    };
    const auto doubles = [](IUnknown* array) {
        std::vector<double> values;
        LONG count = 0;
        if (ComPtr<IDoubleArray> typed = QueryTo<IDoubleArray>(array); typed && typed->get_Count(&count) == S_OK)
            for (LONG i = 0; i < count; ++i)
                typed->get_Element(i, &values.emplace_back());
        return values;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.json, c.json + wcslen(c.json)));
        auto arguments = Create<IReflectanceFunctionArguments2>(CLSID_ReflectanceFunctionArguments);
        auto named = arguments.As<IRasterFunctionArguments2>();
        auto seven = Create<IDoubleArray>(CLSID_DoubleArray);
        seven->Add(7.0);
        arguments->put_SunElevation(30.0);
        arguments->putref_RadianceGainValues(seven.Get());
        named->PutValue(L"ReflectanceGainValues", Variant(static_cast<IUnknown*>(seven.Get())));
        auto json = Create<IJSONObject>(CLSID_JSONObject);
        ASSERT_EQ(S_OK, json->Parse(c.json));
        EXPECT_EQ(c.answer, named->FromJSON(json.Get(), nullptr));

        double elevation = 0;
        short albedo = 5;
        ComPtr<IDoubleArray> gains;
        Variant reflectance;
        arguments->get_SunElevation(&elevation);
        arguments->get_Albedo(&albedo);
        arguments->get_RadianceGainValues(gains.Put());
        named->GetValue(L"ReflectanceGainValues", &reflectance);
        EXPECT_EQ(c.elevation, elevation);
        EXPECT_EQ(c.albedo, albedo);
        EXPECT_EQ(c.radianceGains, doubles(gains.Get()));
        EXPECT_EQ(c.reflectanceGains, doubles(reflectance.vt == VT_UNKNOWN ? reflectance.punkVal : nullptr));
    }
    auto arguments = Create<IRasterFunctionArguments2>(CLSID_ReflectanceFunctionArguments);
    EXPECT_EQ(E_INVALIDARG, arguments->FromJSON(nullptr, nullptr));
}
