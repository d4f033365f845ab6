// The boundary list: its room is checked once at construction, and each region added must fit it.
#include "functions/segment/RegionList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(RegionListTest, RegionsAreKeptInTheOrderAddedEachWithItsOwnRun)
{
    RegionList list(3, 5, 1);
    const int first[] = {0, 1, 4}, second[] = {7, 9};
    ASSERT_TRUE(list.AddRegion(4, 3, first));
    ASSERT_TRUE(list.AddRegion(0, 2, second));
    EXPECT_EQ(list.ErrorStatus(), 0);
    ASSERT_EQ(list.GetNumRegions(), 2);
    EXPECT_EQ(list.GetLabel(0), 4);
    EXPECT_EQ(list.GetLabel(1), 0);
    EXPECT_EQ(list.GetRegionCount(1), 2);
    EXPECT_EQ(std::vector<int>(list.GetRegionIndeces(0), list.GetRegionIndeces(0) + 3), std::vector<int>({0, 1, 4}));
    EXPECT_EQ(std::vector<int>(list.GetRegionIndeces(1), list.GetRegionIndeces(1) + 2), std::vector<int>({7, 9}));
    // A region the list does not hold.
    EXPECT_EQ(list.GetLabel(2), -1);
    EXPECT_EQ(list.GetRegionCount(-1), -1);
    EXPECT_EQ(list.GetRegionIndeces(2), nullptr);

    // Reset empties the list and keeps its room: all five points fit again.
    list.Reset();
    EXPECT_EQ(list.GetNumRegions(), 0);
    const int all[] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(list.AddRegion(2, 5, all));
    EXPECT_EQ(list.GetRegionIndeces(0)[4], 5);
}

TEST(RegionListTest, ACheckThatFailsLeavesTheListAsItWasAndSaysWhy)
{
    const int points[] = {1, 2, 3};
    struct Case {
        const char* what;
        int capacity, total, dimension;
        // Added after one region of one point, when the list could be made.
        int label, count;
        const char* message;
    };
    for (const Case& c : {
             Case{"no regions", 0, 4, 1, 0, 1, "Maximum number of regions is zero or negative."},
             Case{"no dimension", 2, 4, 0, 0, 1, "Dimension is zero or negative."},
             Case{"no points", 2, -1, 3, 0, 1, "Length of data set is zero or negative."},
             Case{"beyond the capacity", 1, 4, 1, 0, 1, "Not enough memory allocated."},
             Case{"a negative label", 2, 4, 1, -1, 1, "Label is negative or number of points in region is invalid."},
             Case{"no points in the region", 2, 4, 1, 1, 0,
                  "Label is negative or number of points in region is invalid."},
             Case{"more points than the total", 2, 4, 1, 1, 4, "Adding more points than what is contained in data set."},
         }) {
        SCOPED_TRACE(c.what);
        RegionList list(c.capacity, c.total, c.dimension);
        const bool made = !list.ErrorStatus();
        if (made) {
            ASSERT_TRUE(list.AddRegion(5, 1, points));
            EXPECT_FALSE(list.AddRegion(c.label, c.count, points));
        }
        EXPECT_EQ(list.ErrorStatus(), 1);
        EXPECT_EQ(list.ErrorMessage(), c.message);
        // The failing step added nothing; a list that could not be made has no room at all.
        if (!made) {
            EXPECT_FALSE(list.AddRegion(0, 1, points));
        }
        EXPECT_EQ(list.GetNumRegions(), made ? 1 : 0);
    }
}
