/*
 * Packs the index runs of successive regions end to end in one array sized at construction. A
 * record per region keeps where its run starts, and the getters look regions up by their order of
 * adding.
 */
#include "functions/segment/RegionList.h"

#include <algorithm>
#include <cstdio>

RegionList::RegionList(int capacity, int pointTotal, int dimension)
{
    if (capacity <= 0) {
        ErrorHandler("RegionList", "Maximum number of regions is zero or negative.");
        return;
    }
    if (dimension <= 0) {
        ErrorHandler("RegionList", "Dimension is zero or negative.");
        return;
    }
    if (pointTotal <= 0) {
        ErrorHandler("RegionList", "Length of data set is zero or negative.");
        return;
    }
    m_regions.reserve(static_cast<size_t>(capacity));
    m_indices.resize(static_cast<size_t>(pointTotal));
    // Set last: after a failed check it stays 0, so AddRegion refuses every region.
    m_capacity = capacity;
}

bool RegionList::AddRegion(int label, int pointCount, const int* indices)
{
    if (GetNumRegions() >= m_capacity) {
        ErrorHandler("AddRegion", "Not enough memory allocated.");
        return false;
    }
    if (label < 0 || pointCount <= 0 || !indices) {
        ErrorHandler("AddRegion", "Label is negative or number of points in region is invalid.");
        return false;
    }
    // Compared with the room left, as m_used + pointCount could overflow: with 10 points and 7
    // used, 3 fit and 4 do not.
    if (pointCount > static_cast<int>(m_indices.size()) - m_used) {
        ErrorHandler("AddRegion", "Adding more points than what is contained in data set.");
        return false;
    }
    std::copy_n(indices, pointCount, m_indices.begin() + m_used);
    m_regions.push_back({label, pointCount, m_used});
    // Advanced only after the record has taken the old value as its run's start.
    m_used += pointCount;
    return true;
}

void RegionList::Reset()
{
    // Indices stay until overwritten; the error status is kept too.
    m_regions.clear();
    m_used = 0;
}

int RegionList::GetLabel(int region) const { return Holds(region) ? m_regions[region].label : -1; }

int RegionList::GetRegionCount(int region) const { return Holds(region) ? m_regions[region].pointCount : -1; }

const int* RegionList::GetRegionIndeces(int region) const
{
    return Holds(region) ? m_indices.data() + m_regions[region].firstIndex : nullptr;
}

void RegionList::ErrorHandler(const char* className, const char* message)
{
    std::fprintf(stderr, "\n%s Error: %s\n", className, message);
    // Later successes do not clear it.
    m_errorStatus = 1;
    m_errorMessage = message;
}
