#include "functions/sensor/SwathIndex.h"

#include <algorithm>

namespace {

// Enough buckets to keep a block's queries short, few enough to keep the index small.
constexpr double c_maximumBuckets = 4.0 * 1024 * 1024;

// The whole index in [0, count] nearest to position, 0 for no number: converted only once it fits.
LONG ClampedIndex(double position, LONG count)
{
    return position > 0 ? static_cast<LONG>(std::min(position, static_cast<double>(count))) : 0;
}

LONG BucketOf(double offset, double cell, LONG count) { return ClampedIndex(std::floor(offset / cell), count - 1); }

}  // namespace

bool BucketIndex::Frame(double xMin, double yMin, double xMax, double yMax, double cell)
{
    const double spanX = xMax - xMin, spanY = yMax - yMin;
    // No item, or items beyond any grid: no bucket could be numbered.
    if (!(spanX >= 0 && spanY >= 0) || !std::isfinite(spanX) || !std::isfinite(spanY))
        return false;
    // No side holds more than the maximum of buckets, and both together not many more either.
    m_cell = std::max({cell > 0 ? cell : 1.0, spanX / c_maximumBuckets, spanY / c_maximumBuckets});
    if ((spanX / m_cell + 1) * (spanY / m_cell + 1) > c_maximumBuckets)
        m_cell = std::max(m_cell, std::sqrt(spanX) * std::sqrt(spanY) / std::sqrt(c_maximumBuckets));
    m_x0 = xMin;
    m_y0 = yMin;
    m_columns = static_cast<LONG>(spanX / m_cell) + 1;
    m_rows = static_cast<LONG>(spanY / m_cell) + 1;
    m_start.assign(static_cast<size_t>(m_columns) * static_cast<size_t>(m_rows) + 1, 0);
    return true;
}

size_t BucketIndex::BucketAt(double x, double y) const
{
    return static_cast<size_t>(BucketOf(y - m_y0, m_cell, m_rows)) * m_columns + BucketOf(x - m_x0, m_cell, m_columns);
}

void BucketIndex::Query(double xMin, double yMin, double xMax, double yMax, std::vector<uint32_t>* items) const
{
    items->clear();
    if (m_items.empty() || !(xMin <= xMax && yMin <= yMax))
        return;
    const double right = m_x0 + m_columns * m_cell, top = m_y0 + m_rows * m_cell;
    if (xMax < m_x0 || yMax < m_y0 || xMin > right || yMin > top)
        return;
    const LONG c0 = BucketOf(xMin - m_x0, m_cell, m_columns), c1 = BucketOf(xMax - m_x0, m_cell, m_columns);
    const LONG r0 = BucketOf(yMin - m_y0, m_cell, m_rows), r1 = BucketOf(yMax - m_y0, m_cell, m_rows);
    for (LONG r = r0; r <= r1; ++r) {
        const size_t row = static_cast<size_t>(r) * m_columns;
        items->insert(items->end(), m_items.begin() + m_start[row + c0], m_items.begin() + m_start[row + c1 + 1]);
    }
    std::sort(items->begin(), items->end());
}

void InterpolateBilinear(const SwathSamples& samples, const std::vector<uint32_t>& quads, const RasterGrid& frame,
                         double* value, BYTE* mask)
{
    const double xMin = frame.extent.XMin, yMax = frame.extent.YMax, xMax = frame.extent.XMax, yMin = frame.extent.YMin;
    const double* X = samples.x.data();
    const double* Y = samples.y.data();
    const double* v = samples.value.data();
    const size_t w = static_cast<size_t>(samples.width);
    for (uint32_t br : quads) {
        const size_t bl = br - 1, tr = br - w, tl = tr - 1;
        const size_t corners[] = {tl, tr, bl, br};
        // A quad reaching over the block's edge still covers the block's pixels inside it: left
        // out, it would leave a seam of NoData along every block edge.
        double x0 = X[tl], x1 = X[tl], y0 = Y[tl], y1 = Y[tl];
        // A corner whose sample is invalid (the fill value) leaves the quad out: blended, the
        // fill value would pass into valid pixels.
        bool valued = true;
        for (size_t k : corners) {
            valued = valued && !std::isnan(v[k]);
            x0 = std::min(x0, X[k]);
            x1 = std::max(x1, X[k]);
            y0 = std::min(y0, Y[k]);
            y1 = std::max(y1, Y[k]);
        }
        if (!valued || !(x1 >= xMin && x0 <= xMax && y1 >= yMin && y0 <= yMax))
            continue;
        const double left = std::max(X[tl], X[bl]), right = std::min(X[tr], X[br]);
        const double bottom = std::max(Y[bl], Y[br]), top = std::min(Y[tl], Y[tr]);
        const LONG c0 = ClampedIndex(std::floor((left - xMin) / frame.cellX), frame.width);
        const LONG c1 = ClampedIndex(std::ceil((right - xMin) / frame.cellX), frame.width);
        const LONG r0 = ClampedIndex(std::floor((yMax - top) / frame.cellY), frame.height);
        const LONG r1 = ClampedIndex(std::ceil((yMax - bottom) / frame.cellY), frame.height);
        for (LONG r = r0; r < r1; ++r) {
            const double py = yMax - (r + 0.5) * frame.cellY;
            if (!(bottom <= py && py < top))
                continue;
            const double t = ((py - Y[tl]) / (Y[bl] - Y[tl]) + (py - Y[tr]) / (Y[br] - Y[tr])) / 2;
            for (LONG c = c0; c < c1; ++c) {
                const double px = xMin + (c + 0.5) * frame.cellX;
                if (!(left <= px && px < right))
                    continue;
                const double u = ((px - X[tl]) / (X[tr] - X[tl]) + (px - X[bl]) / (X[br] - X[bl])) / 2;
                const size_t n = static_cast<size_t>(r) * frame.width + c;
                value[n] = (1 - t) * ((1 - u) * v[tl] + u * v[tr]) + t * ((1 - u) * v[bl] + u * v[br]);
                mask[n >> 3] |= static_cast<BYTE>(0x80 >> (n & 7));
            }
        }
    }
}
