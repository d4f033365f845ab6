// The JSON form of arguments classes, one rule for all: each member present and of its argument's
// kind is set, a member of another kind (or a value the setter refuses) is skipped and leaves its
// argument unset, and the form answers S_OK.
#include "interfaces/function.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/JsonTestObjects.h"
#include "tests/support/ClientObjects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds small hand-written JSON documents to arguments objects through FromJSON, then reads single
// arguments back by name through GetValue, where S_OK counts as set and S_FALSE as unset. A table
// of documents, each with one unusable member, drives the parameterized test, one test per row.
// The plain tests after it cover documents without a raster, classes that keep members
// unconverted, and a raster given as an array. Objects are made anew for each case, so no case
// sees what another one read, and FromJSON has to run before the arguments are looked at.
struct JsonCase {
    // Shown as the trace when a check fails; the generated test name carries just the row's index,
    // so this text is what tells a reader which case broke.
    const char* says;
    CLSID clsid;
    const wchar_t* document;
    // The one argument that must come back unset, although the document has a member of that name.
    std::wstring skipped;
    // Arguments that must be set despite the bad member. This need not list every good member:
    // most rows leave out "Raster", which then goes unchecked.
    std::vector<std::wstring> set;
};

// In the first row AllowUnmatched is the text "no", so GetValue must answer S_FALSE for it, while
// InputRanges [0, 10] and OutputValues [1] must both answer S_OK. A new row should hold a single
// bad member, since one name is all that the test expects to be unset.
const JsonCase c_cases[] = {
    {"remap: a flag given as a text", CLSID_RemapFunctionArguments,
     LR"({"Raster": "$$", "AllowUnmatched": "no", "InputRanges": [0, 10], "OutputValues": [1]})", L"AllowUnmatched",
     {L"InputRanges", L"OutputValues"}},
    {"reflectance: a sun elevation given as a text", CLSID_ReflectanceFunctionArguments,
     LR"({"Raster": "$$", "SunElevation": "high", "Albedo": true, "RadianceGainValues": [1, 2]})", L"SunElevation",
     {L"Albedo", L"RadianceGainValues"}},
    {"reflectance: gains given as texts", CLSID_ReflectanceFunctionArguments,
     LR"({"Raster": "$$", "ReflectanceGainValues": ["a"], "SunElevation": 40})", L"ReflectanceGainValues",
     {L"SunElevation"}},
    {"calculator: an extent type given as a text", CLSID_RasterCalculatorFunctionArguments,
     LR"({"InputNames": ["a"], "Expression": "a + 1", "ExtentType": "union", "CellsizeType": 1})",
     L"ExtentType", {L"InputNames", L"Expression", L"CellsizeType"}},
    {"calculator: rasters given as an array", CLSID_RasterCalculatorFunctionArguments,
     LR"({"Rasters": [{"type": "RasterInfo"}], "InputNames": ["a"], "ExtentType": "union"})", L"ExtentType",
     {L"Rasters", L"InputNames"}},
    {"calculator: an expression given as a number", CLSID_RasterCalculatorFunctionArguments,
     LR"({"InputNames": ["a"], "Expression": 7, "ExtentType": 1})", L"Expression",
     {L"InputNames", L"ExtentType"}},
    {"classify: a negative frame width", CLSID_ClassifyFunctionArguments,
     LR"({"Raster": "$$", "AddedFrameWidth": -5, "ClassifierDefinition": {"FileVersion": 3}})", L"AddedFrameWidth",
     {L"ClassifierDefinition"}},
    {"segment mean shift: a radius given as a text", CLSID_SegmentMeanShiftFunctionArguments,
     LR"({"Raster": "$$", "SpectralRadius": "wide", "SpatialRadius": 5, "BoundariesOnly": true})", L"SpectralRadius",
     {L"SpatialRadius", L"BoundariesOnly"}},
    {"segment to index: a fractional frame width", CLSID_SegmentToIndexFunctionArguments,
     LR"({"Raster": "$$", "AddedFrameWidth": 2.5})", L"AddedFrameWidth", {L"Raster"}},
    {"stretch: gammas given as texts", CLSID_StretchFunctionArguments,
     LR"({"Raster": "$$", "Gamma": ["a", "b"], "Max": 100, "StretchType": 5})", L"Gamma", {L"Max", L"StretchType"}},
    {"stretch: a minimum given as a text", CLSID_StretchFunctionArguments,
     LR"({"Raster": "$$", "Min": "low", "Statistics": [[0, 255, 100, 20]]})", L"Min", {L"Statistics"}},
    {"statistics: a flag given as a number", CLSID_StatisticsFunctionArguments,
     LR"({"Raster": "$$", "FillNoDataOnly": 3, "Columns": 5})", L"FillNoDataOnly", {L"Columns"}},
    {"extract band: band numbers given as texts", CLSID_ExtractBandFunctionArguments,
     LR"({"Raster": "$$", "BandIDs": ["a"], "MissingBandAction": 1})", L"BandIDs", {L"MissingBandAction"}},
    {"arithmetic: an operation given as a text", CLSID_ArithmeticFunctionArguments,
     LR"({"Raster": "$$", "Raster2": "$$", "Operation": "plus", "ExtentType": 1})", L"Operation", {L"ExtentType"}},
    {"rasterize: an overlap method given as a text", CLSID_RasterizeFeatureClassFunctionArguments,
     LR"({"Raster": "$$", "ResolveOverlapMethod": "first", "ClassIndexField": "Class"})", L"ResolveOverlapMethod",
     {L"ClassIndexField"}},
    {"swath: an interpolation method given as a text", CLSID_SwathFunctionArguments,
     LR"({"InterpolationMethod": "nearest", "Raster": "$$"})", L"InterpolationMethod", {}},
};

// Holds no state and serves to hand a JsonCase to TEST_P through GetParam. The plain TESTs below
// share the suite name but derive from testing::Test, not from this class, so they have no
// GetParam; the instantiation prefix keeps the two suites apart at run time.
class ArgumentsJson : public testing::TestWithParam<JsonCase> {};

TEST_P(ArgumentsJson, AMemberOfTheWrongKindIsSkippedAndTheOthersAreSet)
{
    const JsonCase& c = GetParam();
    SCOPED_TRACE(c.says);
    auto arguments = Create<IRasterFunctionArguments2>(c.clsid);
    // Stops here when the class can't be created, before the pointer is used.
    ASSERT_TRUE(arguments);
    // Exactly S_OK is required: S_FALSE is a success code too, so a SUCCEEDED check would let a
    // form that reports a skipped member pass.
    ASSERT_EQ(S_OK, arguments->FromJSON(ParseObject(c.document).Get(), nullptr));
    Variant value;
    EXPECT_EQ(S_FALSE, arguments->GetValue(c.skipped.c_str(), &value)) << testing::PrintToString(c.skipped);
    // With an empty list, as in the swath row, the loop does nothing and the unset argument is the
    // whole check.
    for (const std::wstring& name : c.set) {
        // Lets go of the string or object read in the previous round before the same Variant is
        // used as an output again.
        value.Clear();
        EXPECT_EQ(S_OK, arguments->GetValue(name.c_str(), &value)) << testing::PrintToString(name);
    }
}

// Names the tests 0, 1, 2 and so on by row, because the descriptions contain spaces and colons,
// which test names may not. Inserting a row in the middle renumbers those after it, which matters
// to filters that pick a test by name.
INSTANTIATE_TEST_SUITE_P(Classes, ArgumentsJson, testing::ValuesIn(c_cases),
                         [](const testing::TestParamInfo<JsonCase>& info) { return std::to_string(info.index); });

// A JSON form without its raster member, one member the class would read after it, and whether
// the class reads that member all the same.
struct WithoutRaster {
    // A class name for CreateByProgID, unlike the first table, which creates its objects by CLSID.
    const wchar_t* className;
    const wchar_t* document;
    const wchar_t* member;
    // Rows that leave this out get false; the stretch row alone sets it.
    bool readsOn = false;
};

// Classes whose JSON form is not read without its raster: S_FALSE, and nothing else is read (the
// stretch reads the rest and answers S_FALSE).
const WithoutRaster c_withoutRaster[] = {
    {L"ColormapFunctionArguments", LR"({"ColormapName": "Elevation"})", L"ColormapName"},
    {L"BandArithmeticFunctionArguments", LR"({"Method": 1})", L"Method"},
    {L"GrayscaleFunctionArguments", LR"({"ConversionParameters": [0.3, 0.6, 0.1]})", L"ConversionParameters"},
    {L"ColorspaceConversionFunctionArguments", LR"({"ConversionType": 1})", L"ConversionType"},
    {L"StretchFunctionArguments", LR"({"Max": 100})", L"Max", true},
    {L"ContrastBrightnessFunctionArguments", LR"({"ContrastOffset": 10})", L"ContrastOffset"},
    {L"ConvolutionFunctionArguments", LR"({"Type": 2})", L"Type"},
    {L"SlopeFunctionArguments", LR"({"ZFactor": 2})", L"ZFactor"},
    {L"CurvatureFunctionArguments", LR"({"Type": 1})", L"Type"},
    {L"HillshadeFunctionArguments", LR"({"Azimuth": 100})", L"Azimuth"},
    {L"ShadedReliefFunctionArguments", LR"({"Azimuth": 100})", L"Azimuth"},
    {L"ReflectanceFunctionArguments", LR"({"SunElevation": 40})", L"SunElevation"},
    {L"SegmentMeanShiftFunctionArguments", LR"({"SpatialRadius": 5})", L"SpatialRadius"},
    {L"RegionGrowFunctionArguments", LR"({"MaxGrowthRadiusField": "R"})", L"MaxGrowthRadiusField"},
    {L"RemapFunctionArguments", LR"({"AllowUnmatched": true})", L"AllowUnmatched"},
    {L"RasterizeFeatureClassFunctionArguments", LR"({"ResolveOverlapMethod": 3})", L"ResolveOverlapMethod"},
};

// FromJSON must answer S_FALSE for every row, and readsOn changes just the second check. For
// slope, {"ZFactor": 2} leaves ZFactor unset; for stretch, {"Max": 100} gives the same S_FALSE but
// Max is set.
TEST(ArgumentsJson, AFormWithoutItsRasterIsNotRead)
{
    for (const WithoutRaster& c : c_withoutRaster) {
        SCOPED_TRACE(WideToUtf8(c.className));
        const ComPtr<IUnknown> arguments = CreateByProgID(c.className);
        EXPECT_EQ(S_FALSE, arguments.As<IRasterFunctionArguments2>()->FromJSON(ParseObject(c.document).Get(), nullptr));
        Variant value;
        EXPECT_EQ(c.readsOn ? S_OK : S_FALSE, arguments.As<IRasterFunctionArguments>()->GetValue(c.member, &value));
    }
}

// Classes whose JSON form is the base's keep every member as it stands, whatever its kind and
// whether or not they have an argument of that name; the raster member is read first, as a raster
// value (an array of them for arg statistics).
TEST(ArgumentsJson, TheBaseFormKeepsEveryMemberAsItStands)
{
    // Local to this test, as its rows list what is kept and have no member expected to be skipped.
    struct Case {
        const wchar_t* className;
        const wchar_t* document;
        std::vector<std::wstring> kept;
    };
    // The values are deliberately of unlikely kinds, such as the text "seven" for
    // ConstantFillValue, and "Note" stands for a name that is no argument; all must still be found
    // afterwards.
    const Case cases[] = {
        {L"StatisticsHistogramFunctionArguments", LR"({"Raster": "$$", "Statistics": 5, "Note": "n"})",
         {L"Raster", L"Statistics", L"Note"}},
        {L"TransposeBitsFunctionArguments", LR"({"Raster": "$$", "ConstantFillValue": "seven", "Note": "n"})",
         {L"Raster", L"ConstantFillValue", L"Note"}},
        {L"BufferedRasterFunctionArguments", LR"({"Raster": "$$", "Note": "n"})", {L"Raster", L"Note"}},
        {L"ArgStatisticsFunctionArguments", LR"({"Rasters": [{"type": "RasterInfo"}], "MinValue": "low", "Note": 1})",
         {L"Rasters", L"MinValue", L"Note"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.className));
        const ComPtr<IUnknown> arguments = CreateByProgID(c.className);
        ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments2>()->FromJSON(ParseObject(c.document).Get(), nullptr));
        // Checks presence alone, not the kind or value that was stored.
        for (const std::wstring& name : c.kept) {
            Variant value;
            EXPECT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->GetValue(name.c_str(), &value))
                << testing::PrintToString(name);
        }
    }
    // The loop above would accept any value for Rasters, so a fresh object is read here to check
    // that the JSON array became an array object.
    const ComPtr<IUnknown> argStatistics = CreateByProgID(L"ArgStatisticsFunctionArguments");
    ASSERT_EQ(S_OK, argStatistics.As<IRasterFunctionArguments2>()->FromJSON(
                        ParseObject(LR"({"Rasters": [{"type": "RasterInfo"}]})").Get(), nullptr));
    Variant rasters;
    ASSERT_EQ(S_OK, argStatistics.As<IRasterFunctionArguments>()->GetValue(L"Rasters", &rasters));
    // Must hold before punkVal is read: the Variant's value is a union, and the pointer is
    // meaningful just for this type.
    ASSERT_EQ(VT_UNKNOWN, rasters.vt);
    EXPECT_TRUE(QueryTo<IArray>(rasters.punkVal));
}

// A raster member given as a JSON array reads as an array of rasters where the class's form
// reads arrays (segment mean shift), and is refused where it does not (shaded relief).
TEST(ArgumentsJson, ARasterArrayReadsWhereTheFormReadsArrays)
{
    // Both classes get the same document, so a different outcome comes from the class and not from
    // the input.
    const wchar_t* const document = LR"({"Raster": [{"type": "RasterInfo"}]})";
    const ComPtr<IUnknown> meanShift = CreateByProgID(L"SegmentMeanShiftFunctionArguments");
    EXPECT_EQ(S_OK, meanShift.As<IRasterFunctionArguments2>()->FromJSON(ParseObject(document).Get(), nullptr));
    Variant raster;
    ASSERT_EQ(S_OK, meanShift.As<IRasterFunctionArguments>()->GetValue(L"Raster", &raster));
    ASSERT_EQ(VT_UNKNOWN, raster.vt);
    EXPECT_TRUE(QueryTo<IArray>(raster.punkVal));

    const ComPtr<IUnknown> relief = CreateByProgID(L"ShadedReliefFunctionArguments");
    // Requires an error code, without fixing which one. The S_FALSE that a missing raster gives
    // would not pass, so a raster of the wrong form is told apart from an absent one.
    EXPECT_TRUE(FAILED(relief.As<IRasterFunctionArguments2>()->FromJSON(ParseObject(document).Get(), nullptr)));
    // Still holds the array read from the mean shift arguments, which is released before the next
    // read.
    raster.Clear();
    // The refused array must not be left behind as the argument's value.
    EXPECT_EQ(S_FALSE, relief.As<IRasterFunctionArguments>()->GetValue(L"Raster", &raster));
}

}  // namespace
