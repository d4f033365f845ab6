// The calculator against two other map calculators on the same GeoTIFFs and grid, each
// expression written in the other's terms under the calculator's rules.
//
// gdal_calc.py: 64-bit float inputs and output, numpy expressions. Where the two differ by
// design, the numpy form says so:
//   - a result that is no finite number (x / 0, sqrt of a negative, log of 0 or less, acos(2)) is
//     NoData in the calculator: numpy's inf and NaN are masked with numpy.where;
//   - ^ is a Boolean xor, comparisons and Booleans give 0 or 1, int truncates toward zero;
//   - the unary minus binds tighter than ** (-A**2 is (-A)**2);
//   - con(c, t, f) is NoData only where c or the branch taken is: gdal_calc masks every input
//     NoData, so that case runs with --hideNoData and handles NoData in the expression.
// Any NoData operand gives NoData in both.
//
// r.mapcalc (GRASS), run in a temporary location made from the inputs: its NULL rules for if,
// isnull, null() and division by zero are the calculator's (con is if, setnull(c, v) is
// if(c, null(), v)). It takes degrees in trigonometry, divides integer maps as integers (the
// unsigned 8-bit input is wrapped in double()) and reads ^ as a power.
#include "tests/calculator/CalculatorTestSupport.h"

#include <gdal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace calculator_test;

namespace {

constexpr const char* c_gdalCalc = "/usr/bin/gdal_calc.py";
constexpr const char* c_grass = "/usr/bin/grass";
constexpr double c_outNoData = -1e300;

struct OracleCase {
    const wchar_t* expression;
    std::string numpy;
    // The inputs given to gdal_calc, which masks the NoData of every input it is given.
    std::string inputs = "AB";
    bool hideNoData = false;
};

// numpy.where(ok, value, NoData), the value computed where it is not ok on a harmless operand.
std::string Masked(const std::string& ok, const std::string& value) { return "numpy.where(" + ok + ", " + value + ", -1e300)"; }

const OracleCase c_cases[] = {
    {L"A + B * 2 - A / 4", "A + B * 2 - A / 4"},
    {L"A / B", Masked("B != 0", "A / numpy.where(B != 0, B, 1)")},
    {L"sqrt(A)", Masked("A >= 0", "numpy.sqrt(numpy.abs(A))"), "A"},
    {L"ln(A) + log10(B)", Masked("(A > 0) & (B > 0)", "numpy.log(numpy.where(A > 0, A, 1)) + numpy.log10(numpy.where(B > 0, B, 1))")},
    {L"acos(A)", Masked("numpy.abs(A) <= 1", "numpy.arccos(numpy.clip(A, -1, 1))"), "A"},
    {L"A ^ B", "numpy.logical_xor(A != 0, B != 0) * 1.0"},
    {L"-A**2", "(-A) ** 2", "A"},
    {L"-2**2 + A", "4 + A", "A"},
    {L"(A > B) + (A <= 0) * 2 + (A != B) * 4 + (A == -B) * 8", "(A > B) + (A <= 0) * 2 + (A != B) * 4 + (A == -B) * 8.0"},
    {L"(A && B) + (A || B) * 2 + ! A * 4", "((A != 0) & (B != 0)) + ((A != 0) | (B != 0)) * 2 + (A == 0) * 4.0"},
    {L"int(A * 3) + roundup(B) + rounddown(A)", "numpy.trunc(A * 3) + numpy.ceil(B) + numpy.floor(A)"},
    {L"sin(A) * cos(B) + atan2(A, B) + tanh(A)", "numpy.sin(A) * numpy.cos(B) + numpy.arctan2(A, B) + numpy.tanh(A)"},
    {L"A % B", Masked("B != 0", "numpy.fmod(A, numpy.where(B != 0, B, 1))")},
    {L"min(A, B) * max(A, B) + abs(A) + exp(B)", "numpy.minimum(A, B) * numpy.maximum(A, B) + numpy.abs(A) + numpy.exp(B)"},
    {L"Con(C, A, B)",
     "numpy.where(C != 0, numpy.where(A == -9999, -1e300, A), numpy.where(B == -9999, -1e300, B))", "ABC", true},
    {L"Con(A > 0, A, -B) * 2",
     "numpy.where(A == -9999, -1e300, numpy.where(A > 0, A * 2, numpy.where(B == -9999, -1e300, -B * 2)))", "AB",
     true},
};

struct GrassCase {
    const wchar_t* expression;
    const char* mapcalc;
};

const GrassCase c_grassCases[] = {
    {L"Con(C, A, B)", "if(C, A, B)"},
    {L"Con(A > 0, A, -B) * 2", "if(A > 0, A, -B) * 2"},
    {L"isnull(A) + isnull(B) * 2", "isnull(A) + isnull(B) * 2"},
    {L"SetNull(C, A)", "if(C, null(), A)"},
    {L"SetNull(A > 1, B) + (A != B)", "if(A > 1, null(), B) + (A != B)"},
    {L"A / B", "A / B"},
    {L"C / 2 + A", "double(C) / 2 + A"},
    {L"sin(A) + cos(B) * 2", "sin(A * 57.29577951308232) + cos(B * 57.29577951308232) * 2"},
    {L"A ** 2 + B ** 3", "A ^ 2 + B ^ 3"},
    {L"A ^ B", "(A != 0) != (B != 0)"},
    {L"sqrt(A) + ln(B) + int(A * 3)", "sqrt(A) + log(B) + int(A * 3)"},
};

// The first band of a GeoTIFF as doubles, NaN for its NoData.
std::vector<double> FirstBandValues(const std::string& path)
{
    GDALAllRegister();
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    EXPECT_TRUE(dataset) << path;
    if (!dataset)
        return {};
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    std::vector<double> values(static_cast<size_t>(c_columns) * c_rows);
    EXPECT_EQ(CE_None, GDALRasterIO(band, GF_Read, 0, 0, c_columns, c_rows, values.data(), c_columns, c_rows,
                                    GDT_Float64, 0, 0));
    int hasNoData = 0;
    const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
    for (double& v : values)
        if (hasNoData && v == noData)
            v = NAN;
    GDALClose(dataset);
    return values;
}

// The calculator's result over the inputs A, B and C.
Plane Ours(const Inputs& inputs, const wchar_t* expression)
{
    auto a = inputs.Open(L"a.tif"), b = inputs.Open(L"b.tif"), c = inputs.Open(L"c.tif");
    const std::vector<Plane> planes =
        Calculate(CalculatorArguments(expression, {L"A", L"B", L"C"}, {a.Get(), b.Get(), c.Get()}).Get());
    EXPECT_EQ(1u, planes.size());
    return planes.empty() ? Plane{} : planes[0];
}

// Equal within 1e-12 relative (absolute below 1), NoData where the oracle has NoData.
void ExpectSameResults(const std::vector<double>& expected, const Plane& ours, const char* oracle)
{
    ASSERT_EQ(static_cast<size_t>(c_columns) * c_rows, expected.size());
    ASSERT_EQ(expected.size(), ours.values.size());
    LONG mismatches = 0;
    for (LONG y = 0; y < c_rows; ++y)
        for (LONG x = 0; x < c_columns; ++x) {
            const double theirs = expected[static_cast<size_t>(y) * c_columns + x], value = ours.At(x, y);
            const bool same = std::isnan(theirs) ? std::isnan(value)
                                                 : std::abs(value - theirs) <= 1e-12 * std::max(1.0, std::abs(theirs));
            if (!same && ++mismatches <= 5)
                ADD_FAILURE() << "(" << x << ", " << y << "): " << oracle << " " << theirs << ", calculator " << value;
        }
    EXPECT_EQ(0, mismatches);
}

}  // namespace

TEST(CalculatorOracle, ResultsEqualGdalCalcOnTheSameFiles)
{
    if (!std::filesystem::exists(c_gdalCalc) || !std::filesystem::exists("/usr/bin/python3"))
        GTEST_SKIP() << "gdal_calc.py is not installed";
    Inputs inputs;
    const std::string folder = Narrow(inputs.Folder().Path());
    int n = 0;
    for (const OracleCase& row : c_cases) {
        SCOPED_TRACE(Narrow(row.expression));
        const std::string out = folder + "/oracle" + std::to_string(n++) + ".tif";
        std::string files;
        for (char input : row.inputs)
            files += std::string(" -") + input + " " + folder + "/" + char(input - 'A' + 'a') + ".tif";
        const std::string command = std::string("/usr/bin/python3 ") + c_gdalCalc + files + " --outfile=" + out +
                                    " --type=Float64 --NoDataValue=-1e300 --quiet " +
                                    (row.hideNoData ? "--hideNoData " : "") + "--calc=\"" + row.numpy +
                                    "\" > /dev/null 2>&1";
        ASSERT_EQ(0, std::system(command.c_str())) << command;
        const std::vector<double> expected = FirstBandValues(out);
        ASSERT_EQ(static_cast<size_t>(c_columns) * c_rows, expected.size());
        ExpectSameResults(expected, Ours(inputs, row.expression), "gdal_calc");
    }
}

TEST(CalculatorOracle, ResultsEqualGrassMapcalcOnTheSameFiles)
{
    if (!std::filesystem::exists(c_grass))
        GTEST_SKIP() << "GRASS (grass-core) is not installed";
    Inputs inputs;
    const std::string folder = Narrow(inputs.Folder().Path());
    // One session: the inputs imported, the region set to A's grid, every map computed, then
    // each written as a 64-bit float GeoTIFF.
    const size_t count = std::size(c_grassCases);
    {
        std::ofstream expressions(folder + "/mapcalc.txt");
        for (size_t i = 0; i < count; ++i)
            expressions << "g" << i << " = " << c_grassCases[i].mapcalc << "\n";
        std::ofstream script(folder + "/mapcalc.sh");
        script << "set -e\ncd '" << folder << "'\n"
               << "for m in A B C; do r.in.gdal --quiet input=$(echo $m | tr A-C a-c).tif output=$m; done\n"
               << "g.region raster=A\n"
               << "r.mapcalc --quiet file=mapcalc.txt\n"
               << "for i in $(seq 0 " << count - 1 << "); do\n"
               << "  r.out.gdal -c --quiet input=g$i output=g$i.tif type=Float64 nodata=-1e300\n"
               << "done\n";
    }
    const std::string command = std::string(c_grass) + " --tmp-location '" + folder + "/a.tif' --exec /bin/sh '" +
                                folder + "/mapcalc.sh' > '" + folder + "/grass.log' 2>&1";
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(c_grassCases[i].mapcalc);
        ExpectSameResults(FirstBandValues(folder + "/g" + std::to_string(i) + ".tif"),
                          Ours(inputs, c_grassCases[i].expression), "r.mapcalc");
    }
}
