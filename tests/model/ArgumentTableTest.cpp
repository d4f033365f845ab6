// Arguments classes declared as tables, seen through one of them (the mask function's): typed
// accessors with their defaults, JSON members read by their rows' kinds, variables resolved by kind.
#include "interfaces/adapters.h"
#include "interfaces/extent.h"
#include "interfaces/terrain.h"
#include "interfaces/values.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/JsonTestObjects.h"
#include "tests/support/ClientObjects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ComPtr<IMaskFunctionArguments2> NewMaskArguments()
{
    return Create<IMaskFunctionArguments2>(CLSID_MaskFunctionArguments);
}

ComPtr<IRasterFunctionArguments2> Values(IMaskFunctionArguments2* arguments)
{
    return QueryTo<IRasterFunctionArguments2>(arguments);
}

LONG ArgumentCount(IRasterFunctionArguments* arguments)
{
    ComPtr<IStringArray> names;
    LONG count = -1;
    EXPECT_EQ(arguments->get_Names(names.Put()), S_OK);
    names->get_Count(&count);
    return count;
}

TEST(ArgumentTable, GettersAnswerTheRowDefaultsUntilAValueIsPut)
{
    auto arguments = NewMaskArguments();
    toviNoDataInterpretation interpretation = toviNoDataMatchAll;
    EXPECT_EQ(arguments->get_NoDataInterpretation(&interpretation), S_FALSE) << "the default, not a stored value";
    EXPECT_EQ(interpretation, toviNoDataMatchAny);
    ComPtr<IDoubleArray> ranges;
    EXPECT_EQ(arguments->get_IncludedRanges(ranges.Put()), S_FALSE);
    EXPECT_FALSE(ranges);
    EXPECT_EQ(arguments->get_IncludedRanges(nullptr), E_POINTER);
    EXPECT_EQ(arguments->get_NoDataInterpretation(nullptr), E_POINTER);

    ASSERT_EQ(arguments->put_NoDataInterpretation(toviNoDataMatchAll), S_OK);
    EXPECT_EQ(arguments->get_NoDataInterpretation(&interpretation), S_OK);
    EXPECT_EQ(interpretation, toviNoDataMatchAll);
    Variant stored;
    ASSERT_EQ(Values(arguments.Get())->GetValue(L"NoDataInterpretation", &stored), S_OK);
    EXPECT_EQ(stored.vt, VT_I4);
}

TEST(ArgumentTable, AnObjectOfAnotherKindIsNoInterfaceNotACrash)
{
    auto arguments = NewMaskArguments();
    ASSERT_EQ(Values(arguments.Get())->PutValue(L"IncludedRanges", Variant(Create<IStringArray>(CLSID_StrArray).Get())), S_OK);
    ComPtr<IDoubleArray> ranges;
    EXPECT_EQ(arguments->get_IncludedRanges(ranges.Put()), E_NOINTERFACE);
    EXPECT_FALSE(ranges);
}

// A number stored as text, as a peer or a hand-written file may hold it, is read as the number it
// writes, by the getter and by Bind; a text that writes none is refused by both.
TEST(ArgumentTable, ATextThatWritesANumberIsReadAsThatNumber)
{
    struct Case {
        const wchar_t* text;
        HRESULT answer;
        double value;
    };
    for (const Case& c : {Case{L"2.5", S_OK, 2.5}, Case{L" 3 ", S_OK, 3.0}, Case{L"abc", E_INVALIDARG, 1.0},
                          Case{L"", E_INVALIDARG, 1.0}}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        auto slope = Create<ISlopeFunctionArguments>(CLSID_SlopeFunctionArguments);
        ASSERT_EQ(S_OK, QueryTo<IRasterFunctionArguments>(slope.Get())->PutValue(BString(L"ZFactor"), Variant(c.text)));
        double zFactor = -1;
        EXPECT_EQ(c.answer, slope->get_ZFactor(&zFactor));
        EXPECT_EQ(c.value, zFactor);
    }
    auto cache = Create<ICachedRasterFunctionArguments>(CLSID_CachedRasterFunctionArguments);
    ASSERT_EQ(S_OK, QueryTo<IRasterFunctionArguments>(cache.Get())->PutValue(BString(L"CompressionQuality"), Variant(L"7")));
    LONG quality = 0;
    EXPECT_EQ(S_OK, cache->get_CompressionQuality(&quality));
    EXPECT_EQ(7, quality);

    TestFolder folder;
    WriteGeoTiff(folder, {L"dem.tif", 4, 4, 1, PT_FLOAT, 0, 0, 1, std::nullopt, [](LONG, LONG x, LONG) { return x; }});
    auto slope = Create<ISlopeFunctionArguments>(CLSID_SlopeFunctionArguments);
    auto values = QueryTo<IRasterFunctionArguments>(slope.Get());
    ASSERT_EQ(S_OK, values->PutValue(BString(L"Raster"), Variant(OpenGeoTiff(folder, L"dem.tif").Get())));
    ASSERT_EQ(S_OK, values->PutValue(BString(L"ZFactor"), Variant(L"2")));
    EXPECT_EQ(S_OK, Create<IRasterFunction>(CLSID_SlopeFunction)->Bind(IdentityOf(slope.Get()).Get()));
    ASSERT_EQ(S_OK, values->PutValue(BString(L"ZFactor"), Variant(L"two")));
    EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_SlopeFunction)->Bind(IdentityOf(slope.Get()).Get()));
}

TEST(ArgumentTable, JsonMembersReadAsTheirRowsKind)
{
    auto arguments = NewMaskArguments();
    // [0, 10] are integers in JSON, but the row asks for numbers.
    auto json = ParseObject(LR"({"Raster": "$$", "IncludedRanges": [0, 10], "NoDataValues": ["1 2", "3"],
                                 "NoDataInterpretation": 1, "Unlisted": 5})");
    ASSERT_EQ(Values(arguments.Get())->FromJSON(json.Get(), nullptr), S_OK);
    ComPtr<IDoubleArray> ranges;
    ASSERT_EQ(arguments->get_IncludedRanges(ranges.Put()), S_OK);
    double upper = 0;
    ASSERT_EQ(ranges->get_Element(1, &upper), S_OK);
    EXPECT_EQ(upper, 10.0);
    ComPtr<IStringArray> texts;
    ASSERT_EQ(arguments->get_NoDataValues(texts.Put()), S_OK);
    BString first;
    ASSERT_EQ(texts->get_Element(0, &first), S_OK);
    EXPECT_EQ(std::wstring(first), L"1 2");
    toviNoDataInterpretation interpretation = toviNoDataMatchAny;
    arguments->get_NoDataInterpretation(&interpretation);
    EXPECT_EQ(interpretation, toviNoDataMatchAll);
    Variant unlisted;
    EXPECT_EQ(Values(arguments.Get())->GetValue(L"Unlisted", &unlisted), S_FALSE);
}

// A member of the wrong kind leaves its argument unset and the others are read; a raster that does
// not read stops the form before anything else is.
TEST(ArgumentTable, JsonMemberOfTheWrongKindIsSkippedAndTheOthersRead)
{
    struct Case {
        const wchar_t* document;
        HRESULT answer;
        std::vector<std::wstring> stored;
    };
    const Case cases[] = {
        {LR"({"Raster": "$$", "IncludedRanges": [0, 10], "NoDataInterpretation": "all"})", S_OK,
         {L"Raster", L"IncludedRanges"}},
        {LR"({"Raster": "$$", "NoDataInterpretation": 1.5, "IncludedRanges": [0, 10]})", S_OK,
         {L"Raster", L"IncludedRanges"}},
        {LR"({"Raster": "$$", "NoDataInterpretation": 1, "IncludedRanges": ["low", "high"]})", S_OK,
         {L"Raster", L"NoDataInterpretation"}},
        {LR"({"Raster": "$$", "NoDataInterpretation": 1, "IncludedRanges": 7, "NoDataValues": {"a": 1}})", S_OK,
         {L"Raster", L"NoDataInterpretation"}},
        {LR"({"NoDataInterpretation": 1, "Raster": {"no": "raster"}})", E_INVALIDARG, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.document)));
        auto arguments = NewMaskArguments();
        EXPECT_EQ(Values(arguments.Get())->FromJSON(ParseObject(c.document).Get(), nullptr), c.answer);
        EXPECT_EQ(ArgumentCount(Values(arguments.Get()).Get()), static_cast<LONG>(c.stored.size()));
        for (const std::wstring& name : c.stored) {
            Variant value;
            EXPECT_EQ(Values(arguments.Get())->GetValue(name.c_str(), &value), S_OK) << testing::PrintToString(name);
        }
    }
}

TEST(ArgumentTable, JsonWithoutARequiredMemberIsNotRead)
{
    auto arguments = NewMaskArguments();
    auto json = ParseObject(LR"({"NoDataInterpretation": 1})");
    EXPECT_EQ(Values(arguments.Get())->FromJSON(json.Get(), nullptr), S_FALSE);
    EXPECT_EQ(ArgumentCount(Values(arguments.Get()).Get()), 0);
}

TEST(ArgumentTable, ResolveReplacesVariablesByTheValueOfTheirRowsKind)
{
    auto arguments = NewMaskArguments();
    auto variable = Create<IRasterFunctionVariable2>(CLSID_RasterFunctionVariable);
    variable->put_Name(L"interpretation");
    variable->put_Value(Variant(L"1"));
    ASSERT_EQ(Values(arguments.Get())->PutValue(L"NoDataInterpretation", Variant(variable.Get())), S_OK);
    ASSERT_EQ(Values(arguments.Get())->Resolve(nullptr, nullptr), S_OK);
    Variant resolved;
    ASSERT_EQ(Values(arguments.Get())->GetValue(L"NoDataInterpretation", &resolved), S_OK);
    EXPECT_EQ(resolved.vt, VT_I4);
    EXPECT_EQ(resolved.lVal, 1);
}

}  // namespace
