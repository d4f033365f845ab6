/*
 * Checks that RasterStatusHelper answers from the innermost RasterCancelScope alive on the calling
 * thread, and reports no cancellation where that thread has none.
 */
#include "platform/raster/RasterStatusHelper.h"

#include <gtest/gtest.h>

#include <thread>

TEST(RasterStatusHelper, AsksTheCancelQueryInForceOnItsOwnThread)
{
    const RasterStatusHelper status;
    EXPECT_FALSE(status.IsCancelled()) << "a thread without a query never cancels";
    bool cancel = false;
    {
        // Captures by reference, so changing cancel below changes the answer without a new scope.
        RasterCancelScope outer([&] { return cancel; });
        EXPECT_FALSE(status.IsCancelled());
        cancel = true;
        EXPECT_TRUE(status.IsCancelled());
        // Starts as true, so the false expected below must come from the thread.
        bool otherThread = true;
        std::thread([&] { otherThread = RasterStatusHelper().IsCancelled(); }).join();
        EXPECT_FALSE(otherThread);
        {
            RasterCancelScope inner([] { return false; });
            EXPECT_FALSE(status.IsCancelled());
        }
        EXPECT_TRUE(status.IsCancelled()) << "the outer query is in force again";
    }
    EXPECT_FALSE(status.IsCancelled());
}
