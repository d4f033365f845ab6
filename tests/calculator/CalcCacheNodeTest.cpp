// The calculator's output caches: the recurring inputs read back from a root's description and
// wrapped in buffers, and the tracker that lists every buffer of a bound template.
#include "calculator/CalcCacheNode.h"
#include "calculator/RasterCalculator.h"
#include "calculator/RasterCalculatorFunction.h"

#include "interfaces/adapters.h"
#include "platform/win/PlatformObject.h"
#include "tests/calculator/CalculatorTestSupport.h"
#include "tests/support/ArrayStandIns.h"

#include <gtest/gtest.h>

using namespace calculator_test;

namespace {

ComPtr<IRasterFunctionTemplate> TemplateDescribed(const wchar_t* description)
{
    auto made = Create<IRasterFunctionTemplate>(CLSID_RasterFunctionTemplate);
    auto function = Create<IRasterFunction>(CLSID_IdentityFunction);
    made->putref_Function(function.Get());
    made.As<IRasterFunction>()->put_Description(description);
    return made;
}

// A template computing through the identity function over arguments.
ComPtr<IRasterFunctionTemplate> Node(const std::vector<IUnknown*>& arguments)
{
    auto made = TemplateDescribed(L"");
    made->putref_Arguments(Objects(arguments).Get());
    return made;
}

std::wstring NameOf(IRasterFunction* function)
{
    BString name;
    function->get_Name(&name);
    return name ? std::wstring(static_cast<BSTR>(name)) : L"";
}

}  // namespace

TEST(CalcCacheNodes, RecurringRastersOfTheDescriptionAreBufferedAndScalarsKept)
{
    Inputs inputs;
    ComPtr<IRaster> a, b;
    inputs.Open(L"a.tif").As<IRasterDataset2>()->CreateFullRaster(a.Put());
    inputs.Open(L"b.tif").As<IRasterDataset2>()->CreateFullRaster(b.Put());
    auto scalar = Create<IScalar>(CLSID_Scalar);
    struct Row {
        const wchar_t* description;
        std::vector<std::wstring> buffered;
    };
    for (const Row& row : {Row{L"XPRSN:= a RCRVN:= b,,a,s", {L"a", L"b"}}, Row{L"XPRSN:= a RCRVN:= ", {}},
                           Row{L"XPRSN:= a RCRVN:= \r\nb,a\r\n", {L"a", L"b"}}}) {
        auto bindings = Create<IPropertySet>(CLSID_PropertySet);
        bindings->SetProperty(L"a", Variant(a.As<IUnknown>().Get()));
        bindings->SetProperty(L"b", Variant(b.As<IUnknown>().Get()));
        bindings->SetProperty(L"s", Variant(scalar.As<IUnknown>().Get()));
        CalcCacheNodeTracker tracker;
        CalcCacheNodeInsertor insertor;
        EXPECT_EQ(S_OK, insertor.Execute(TemplateDescribed(row.description).Get(), bindings.Get(), &tracker));
        for (const wchar_t* name : {L"a", L"b", L"s"}) {
            Variant value;
            bindings->GetProperty(name, &value);
            const bool wrapped = static_cast<bool>(QueryTo<IFunctionRasterDatasetName>(value.punkVal));
            const bool expected = std::find(row.buffered.begin(), row.buffered.end(), name) != row.buffered.end();
            EXPECT_EQ(expected, wrapped) << static_cast<char>(name[0]);
        }
        EXPECT_EQ(row.buffered.size(), tracker.Functions().size());
    }
    CalcCacheNodeInsertor insertor;
    EXPECT_EQ(E_FAIL, insertor.Execute(nullptr, nullptr, nullptr));
    // An input buffered already is not buffered again.
    auto target = Create<IUnknown>(CLSID_FunctionRasterDatasetName);
    auto node = Create<IUnknown>(CLSID_FunctionRasterDatasetName);
    ASSERT_EQ(S_OK, RasterCalculator::GetBufferedRaster(a.Get(), node.Get(), nullptr));
    EXPECT_EQ(S_FALSE, RasterCalculator::GetBufferedRaster(node.Get(), target.Get(), nullptr));
    EXPECT_EQ(S_FALSE, RasterCalculator::AttachOutputCache(Variant(node.Get())));
    EXPECT_EQ(E_INVALIDARG, RasterCalculator::GetBufferedRaster(scalar.Get(), target.Get(), nullptr));
}

// Without the names in its description the template is walked; a walk that an object of the
// template cuts short still buffers the recurring inputs found before it.
TEST(CalcCacheNodes, AWalkCutShortBuffersTheRecurringInputsItFound)
{
    Inputs inputs;
    ComPtr<IRaster> a;
    inputs.Open(L"a.tif").As<IRasterDataset2>()->CreateFullRaster(a.Put());
    auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    variable->put_Name(L"a");
    ComPtr<IArray> unreadable;
    ASSERT_EQ(S_OK, UnreadableArray::CreateInstance(IID_IArray, unreadable.PutVoid()));
    auto first = Node({variable.Get()}), second = Node({variable.Get()});
    auto root = Node({first.Get(), second.Get(), unreadable.Get()});
    auto bindings = Create<IPropertySet>(CLSID_PropertySet);
    bindings->SetProperty(L"a", Variant(a.As<IUnknown>().Get()));
    CalcCacheNodeTracker tracker;
    CalcCacheNodeInsertor insertor;
    EXPECT_EQ(S_OK, insertor.Execute(root.Get(), bindings.Get(), &tracker));
    Variant value;
    bindings->GetProperty(L"a", &value);
    EXPECT_TRUE(QueryTo<IFunctionRasterDatasetName>(value.punkVal));
    EXPECT_EQ(1u, tracker.Functions().size());
    BString description;
    root.As<IRasterFunction>()->get_Description(&description);
    EXPECT_STREQ(L"RCRVN:= a", static_cast<BSTR>(description));
}

TEST(CalcCacheNodes, EachBindTracksEveryBufferUnderANewKeyTheRootsIncluded)
{
    Inputs inputs;
    auto a = inputs.Open(L"a.tif"), b = inputs.Open(L"b.tif");
    auto function = Create<IRasterFunction>(CLSID_RasterCalculatorFunction);
    auto* calculator = static_cast<RasterCalculatorFunction*>(function.Get());
    // Four nodes: the shared sum and the root are buffered, and A and B recur.
    auto arguments = CalculatorArguments(L"(A + B) * (A + B) - A / B", {L"A", L"B"}, {a.Get(), b.Get()});
    std::wstring firstKey;
    for (int bind = 0; bind < 2; ++bind) {
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        const std::wstring key = calculator->Tracker().CacheKey();
        EXPECT_EQ(45u, key.size());
        EXPECT_EQ(0u, key.find(L"_cache_{"));
        EXPECT_NE(firstKey, key);
        firstKey = key;
        // The compiled template holds one buffer per shared node; the one reused from the cache
        // was read back from its stream form, which keeps no sharing (the sum then has a buffer
        // under each parent).
        if (bind == 0) {
            EXPECT_EQ(4u, calculator->Tracker().Functions().size());
        }
        for (const ComPtr<IRasterFunction>& tracked : calculator->Tracker().Functions())
            EXPECT_EQ(key, NameOf(tracked.Get()));
    }
    // A Bind refused for a stored value no getter answers tracks nothing of the binding before.
    ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->PutValue(L"ExtentType", Variant(L"abc")));
    EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get()));
    EXPECT_TRUE(calculator->Tracker().Functions().empty());
    EXPECT_TRUE(calculator->Tracker().CacheKey().empty());
    ComPtr<IRasterFunctionTemplate> none;
    CalcCacheNodeTracker tracker;
    EXPECT_EQ(E_INVALIDARG, tracker.Init(Create<IRasterFunctionTemplate>(CLSID_RasterFunctionTemplate).Get()));
    EXPECT_TRUE(tracker.CacheKey().empty());
}
