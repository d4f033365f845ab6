// Arguments whose queries fail otherwise than by refusing (E_NOINTERFACE): Bind answers
// E_INVALIDARG and says, in one debug line, which arguments interface it could not get.
#include "interfaces/dataset.h"
#include "interfaces/extent.h"
#include "interfaces/function.h"
#include "interfaces/resampling.h"
#include "interfaces/stretch.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

namespace {

// An object of another maker whose every query but its identity fails unexpectedly.
class BrokenArguments final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = iid == IID_IUnknown ? static_cast<IUnknown*>(this) : nullptr;
        return *out ? S_OK : E_UNEXPECTED;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

struct BrokenArgumentsCase {
    const wchar_t* function;
    const IID& arguments;
};

const BrokenArgumentsCase c_brokenArgumentsCases[] = {
    {L"ClipFunction", IID_IClipFunctionArguments2},
    {L"MergeRastersFunction", IID_IMergeRastersFunctionArguments},
    {L"InterpolateIrregularDataFunction", IID_IInterpolateIrregularDataFunctionArguments},
    {L"StretchFunction", IID_IStretchFunctionArguments2},
    // Asked before the colour correction it has none of.
    {L"DodgingFunction", IID_IDodgingFunctionArguments},
};

TEST(BindArgumentsQuery, AnUnexpectedQueryFailureIsRefusedWithADebugLine)
{
    for (const BrokenArgumentsCase& c : c_brokenArgumentsCases) {
        SCOPED_TRACE(WideToUtf8(c.function));
        auto function = CreateByProgID<IRasterFunction>(c.function);
        ASSERT_TRUE(function);
        BrokenArguments arguments;
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines([&] { hr = function->Bind(&arguments); });
        EXPECT_EQ(E_INVALIDARG, hr);
        EXPECT_EQ(std::vector<std::wstring>{L"QueryInterface on " + GuidToText(c.arguments) + L" failed: 8000FFFF\n"},
                  lines);
    }
}

}  // namespace
