// What the swath function grids from: the samples of a swath in memory, a bucket index that
// finds the samples (or quads of samples) near a block in their swath order, and the bilinear
// blend of the quads over a block.
#pragma once

#include "interfaces/geometry.h"
#include "platform/raster/RasterGrid.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

// The samples of a swath, width x height row by row: locations and scaled values, NaN where the
// location or the value is invalid.
struct SwathSamples {
    LONG width = 0;
    LONG height = 0;
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> value;

    size_t Count() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    void Clear() { *this = SwathSamples(); }
};

// Items (points, or quads by the centre of their bounding box) in square buckets. Each bucket
// lists its items in ascending order, and a query answers the items of the buckets it meets in
// ascending order, so that a kernel visiting them gives what a visit of every item would.
class BucketIndex {
public:
    // key(i) gives item i's position as {x, y}; items whose position is NaN are left out. The
    // bucket side is cell, made larger where the items would need more than a few million
    // buckets.
    template <class Key>
    void Build(size_t count, double cell, Key&& key)
    {
        Clear();
        double xMin = std::numeric_limits<double>::max(), yMin = xMin, xMax = -xMin, yMax = -xMin;
        for (size_t i = 0; i < count; ++i) {
            const auto [x, y] = key(i);
            if (!std::isnan(x) && !std::isnan(y)) {
                xMin = std::min(xMin, x);
                xMax = std::max(xMax, x);
                yMin = std::min(yMin, y);
                yMax = std::max(yMax, y);
            }
        }
        if (!Frame(xMin, yMin, xMax, yMax, cell))
            return;
        // Counted, then filled in item order, so that every bucket lists its items ascending.
        for (size_t i = 0; i < count; ++i) {
            const auto [x, y] = key(i);
            if (!std::isnan(x) && !std::isnan(y))
                ++m_start[BucketAt(x, y) + 1];
        }
        for (size_t b = 1; b < m_start.size(); ++b)
            m_start[b] += m_start[b - 1];
        m_items.resize(m_start.back());
        std::vector<uint32_t> next(m_start.begin(), m_start.end() - 1);
        for (size_t i = 0; i < count; ++i) {
            const auto [x, y] = key(i);
            if (!std::isnan(x) && !std::isnan(y))
                m_items[next[BucketAt(x, y)]++] = static_cast<uint32_t>(i);
        }
    }
    // The items of the buckets that meet the rectangle, ascending.
    void Query(double xMin, double yMin, double xMax, double yMax, std::vector<uint32_t>* items) const;
    void Clear() { *this = BucketIndex(); }

private:
    // Lays the buckets over the bounds (false, none laid, for no item).
    bool Frame(double xMin, double yMin, double xMax, double yMax, double cell);
    size_t BucketAt(double x, double y) const;

    double m_x0 = 0, m_y0 = 0, m_cell = 1;
    LONG m_columns = 0, m_rows = 0;
    std::vector<uint32_t> m_start;  // per bucket, row by row, then the end
    std::vector<uint32_t> m_items;
};

// Blends each listed quad (by its bottom-right corner's sample index, row r >= 1, column c >= 1)
// that meets the block into value and mask: inside the quad's inner rectangle every pixel centre
// of the block takes the bilinear blend of the four corners; a later quad overwrites an earlier
// one. Quads with a NaN corner value give nothing.
void InterpolateBilinear(const SwathSamples& samples, const std::vector<uint32_t>& quads, const RasterGrid& frame,
                         double* value, BYTE* mask);
