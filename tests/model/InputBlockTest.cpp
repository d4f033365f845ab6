// The kept input block of the pixel functions: what a block that cannot be made answers.
#include "model/InputBlock.h"

#include <gtest/gtest.h>

TEST(InputBlock, ABlockThatCannotBeInitialisedAnswersTheFunctionsCodeOrItsOwn)
{
    const struct {
        const char* says;
        HRESULT initFailure;
        HRESULT expected;
    } cases[] = {
        {"the initialisation's own code", S_OK, E_INVALIDARG},
        {"the function's code", E_FAIL, E_FAIL},
    };
    for (const auto& c : cases) {
        ComPtr<IPixelBlock3> kept;
        EXPECT_EQ(c.expected, KeepInputBlock(&kept, 1, 4, 4, PT_UNKNOWN, true, c.initFailure)) << c.says;
        EXPECT_FALSE(kept) << c.says;
        EXPECT_EQ(S_OK, KeepInputBlock(&kept, 1, 4, 4, PT_UCHAR, true, c.initFailure)) << c.says;
        EXPECT_TRUE(kept) << c.says;
    }
}
