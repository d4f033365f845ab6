// What the typed getters of the enhancement arguments answer while nothing is stored: their own
// defaults (not the function's fallbacks), with S_FALSE where the getter hands on the property
// set's answer and S_OK where it answers S_OK whatever it read; and S_OK once a value is stored.
#include "interfaces/filters.h"
#include "interfaces/stretch.h"
#include "tests/support/ClientObjects.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace {

using Answer = std::pair<HRESULT, double>;

// The getter get of interface I, on an object's identity.
template <class I, class T>
std::function<Answer(IUnknown*)> Getter(HRESULT (I::*get)(T*))
{
    // The returned lambda holds only the member pointer, so one Getter result can be applied to
    // object after object.
    return [get](IUnknown* object) {
        // Starts at zero, so a getter that returns without writing its output still gives a
        // defined number to compare.
        T value{};
        // The parentheses round the ->* expression are required, as a call binds tighter than ->*.
        // The temporary from QueryTo lasts until the end of the full expression, so the interface
        // is still held while the getter runs.
        const HRESULT hr = (QueryTo<I>(object).Get()->*get)(&value);
        // Flags, enums, integers and doubles all become double here, which lets a single Answer
        // type serve every row. VARIANT_FALSE arrives as 0.
        return Answer{hr, static_cast<double>(value)};
    };
}

// One getter of one argument class and what it must answer on a new object. The rows are
// brace-initialised by position, so the order of the fields matters.
struct DefaultRow {
    const wchar_t* className;
    // Used only to label a failure; the call itself goes through get.
    const char* getter;
    // Type erasure hides the interface and the value type, so getters of unrelated interfaces fit
    // in one array.
    std::function<Answer(IUnknown*)> get;
    Answer expected;
};

TEST(EnhanceArguments, GettersAnswerTheirOwnDefaultsWhileNothingIsStored)
{
    using Stretch = IStretchFunctionArguments2;
    using Convolution = IConvolutionFunctionArguments;
    using Focal = IStatisticsFunctionArguments2;
    // Both halves of expected must match: for NumberOfStandardDeviations, 2.5 returned with S_OK
    // would fail just as 2 with S_FALSE would.
    const DefaultRow rows[] = {
        {L"StretchFunctionArguments", "StretchType", Getter(&Stretch::get_StretchType), {S_OK, 0}},
        {L"StretchFunctionArguments", "Min", Getter(&Stretch::get_Min), {S_FALSE, 0}},
        {L"StretchFunctionArguments", "Max", Getter(&Stretch::get_Max), {S_FALSE, 255}},
        {L"StretchFunctionArguments", "MinPercent", Getter(&Stretch::get_MinPercent), {S_FALSE, 2}},
        {L"StretchFunctionArguments", "MaxPercent", Getter(&Stretch::get_MaxPercent), {S_FALSE, 2}},
        {L"StretchFunctionArguments", "NumberOfStandardDeviations", Getter(&Stretch::get_NumberOfStandardDeviations),
         {S_FALSE, 2.5}},
        {L"StretchFunctionArguments", "UseGamma", Getter(&Stretch::get_UseGamma), {S_FALSE, VARIANT_FALSE}},
        {L"StretchFunctionArguments", "DRA", Getter(&Stretch::get_DRA), {S_FALSE, VARIANT_FALSE}},
        {L"StretchFunctionArguments", "EstimateStatsHistogram", Getter(&Stretch::get_EstimateStatsHistogram),
         {S_FALSE, VARIANT_FALSE}},
        {L"StretchFunctionArguments", "ComputeGamma", Getter(&Stretch::get_ComputeGamma), {S_FALSE, VARIANT_FALSE}},
        {L"ContrastBrightnessFunctionArguments", "ContrastOffset",
         Getter(&IContrastBrightnessFunctionArguments::get_ContrastOffset), {S_FALSE, 0}},
        {L"ContrastBrightnessFunctionArguments", "BrightnessOffset",
         Getter(&IContrastBrightnessFunctionArguments::get_BrightnessOffset), {S_FALSE, 0}},
        // The function falls back on 3 x 3 only for sizes it cannot read; the arguments' own are 0.
        {L"ConvolutionFunctionArguments", "Type", Getter(&Convolution::get_Type), {S_OK, toviFilterSharpen}},
        {L"ConvolutionFunctionArguments", "Columns", Getter(&Convolution::get_Columns), {S_FALSE, 0}},
        {L"ConvolutionFunctionArguments", "Rows", Getter(&Convolution::get_Rows), {S_FALSE, 0}},
        {L"ConvolutionFunctionArguments", "MirrorEdges",
         Getter(&IConvolutionFunctionArgumentsImpl::get_MirrorEdges), {S_FALSE, 0}},
        {L"StatisticsFunctionArguments", "Type", Getter(&Focal::get_Type), {S_OK, toviFocalMean}},
        {L"StatisticsFunctionArguments", "Columns", Getter(&Focal::get_Columns), {S_FALSE, 3}},
        {L"StatisticsFunctionArguments", "Rows", Getter(&Focal::get_Rows), {S_FALSE, 3}},
        {L"StatisticsFunctionArguments", "FillNoDataOnly", Getter(&Focal::get_FillNoDataOnly), {S_FALSE, 0}},
        {L"SpeckleFunctionArguments", "NoiseVariance", Getter(&ISpeckleFunctionArguments::get_NoiseVariance),
         {S_OK, 0.25}},
        {L"SpeckleFunctionArguments", "NLooks", Getter(&ISpeckleFunctionArguments::get_NLooks), {S_OK, 1}},
        {L"RemoveHazeFunctionArguments", "Method", Getter(&IRemoveHazeFunctionArguments::get_Method), {S_OK, 0}},
        {L"RemoveHazeFunctionArguments", "WindowSize", Getter(&IRemoveHazeFunctionArguments::get_WindowSize),
         {S_FALSE, 0}},
    };
    for (const DefaultRow& row : rows) {
        // Names the class and getter in a failure message, since the comparison below is the same
        // line for every row.
        SCOPED_TRACE(WideToUtf8(row.className) + " " + row.getter);
        // A new object for each row, so nothing an earlier row did can reach this one.
        const ComPtr<IUnknown> fresh = CreateByProgID(row.className);
        // The comparison is exact, which suits the defaults listed, as 2.5 and 0.25 have exact
        // binary forms. EXPECT lets the remaining rows run after a mismatch.
        EXPECT_EQ(row.expected, row.get(fresh.Get()));
    }

    // A stored value, even one equal to the default, answers S_OK.
    auto stretch = CreateByProgID<IStretchFunctionArguments2>(L"StretchFunctionArguments");
    // 255 is also the default in the table, so only the change from S_FALSE to S_OK can show that
    // the value was stored.
    ASSERT_EQ(S_OK, stretch->put_Max(255));
    // The extra parentheses round Answer keep the macro from splitting its arguments at the comma
    // inside the braces.
    EXPECT_EQ((Answer{S_OK, 255}), Getter(&Stretch::get_Max)(IdentityOf(stretch).Get()));
    auto convolution = CreateByProgID<IConvolutionFunctionArguments>(L"ConvolutionFunctionArguments");
    // The same check with zero: a stored 0 must be told apart from no value at all.
    ASSERT_EQ(S_OK, convolution->put_Columns(0));
    EXPECT_EQ((Answer{S_OK, 0}), Getter(&Convolution::get_Columns)(IdentityOf(convolution).Get()));
}

}  // namespace
