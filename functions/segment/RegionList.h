// The boundary pixels of the regions of a labelled image: per region its label and the indices of
// its pixels on a boundary, each region's run contiguous in one array of a fixed point total.
//
// No COM here: a failed check is written to the standard error stream ("\n<class> Error:
// <message>\n", the class being "RegionList" for the constructor's checks and "AddRegion" for
// AddRegion's) and leaves the list as it was; ErrorStatus() is then 1 and ErrorMessage() the
// message, for the owner to report. An allocation failure propagates as std::bad_alloc.
#pragma once

#include <string>
#include <vector>

class RegionList {
public:
    // Room for capacity regions of pointTotal indices in all, of points of dimension values
    // each; a check that fails leaves no room at all.
    RegionList(int capacity, int pointTotal, int dimension);

    // Appends the region of that label whose pointCount boundary pixels are indices[0 ..
    // pointCount - 1]; false, with the error set, when the list has no room for it, the label is
    // negative, the count not positive or indices NULL.
    bool AddRegion(int label, int pointCount, const int* indices);
    // Empties the list; its room stays.
    void Reset();

    int GetNumRegions() const { return static_cast<int>(m_regions.size()); }
    // -1 (NULL) for a region the list does not hold.
    int GetLabel(int region) const;
    int GetRegionCount(int region) const;
    const int* GetRegionIndeces(int region) const;

    int ErrorStatus() const { return m_errorStatus; }
    const std::string& ErrorMessage() const { return m_errorMessage; }

private:
    struct Region {
        int label = 0;
        int pointCount = 0;
        int firstIndex = 0;
    };

    void ErrorHandler(const char* className, const char* message);
    bool Holds(int region) const { return region >= 0 && region < GetNumRegions(); }

    int m_capacity = 0;
    std::vector<Region> m_regions;
    std::vector<int> m_indices;
    int m_used = 0;
    int m_errorStatus = 0;
    std::string m_errorMessage;
};
