#include "functions/segment/SeedIndex.h"

#include <algorithm>
#include <cmath>

namespace region_grow {

namespace {

// A grid cell of at least this side, in cells of the input; larger for many small grid cells.
constexpr double c_minimumCell = 128.0;
// A seed whose square meets more grid cells than this is kept apart.
constexpr LONG c_wideCells = 64;

}  // namespace

void SeedIndex::Clear()
{
    m_starts.clear();
    m_filed.clear();
    m_wide.clear();
    m_columns = m_rows = 0;
}

void SeedIndex::CellSpan(double low, double high, LONG cells, LONG* first, LONG* last) const
{
    // A NaN bound reaches across the grid, as it does not exclude the seed in the exact test.
    const double lo = std::isnan(low) ? 0.0 : std::floor(low / m_cell);
    const double hi = std::isnan(high) ? cells - 1.0 : std::floor(high / m_cell);
    *first = static_cast<LONG>(std::clamp(lo, 0.0, cells - 1.0));
    *last = static_cast<LONG>(std::clamp(hi, 0.0, cells - 1.0));
}

void SeedIndex::Build(const std::vector<SeedPoint>& seeds, LONG width, LONG height)
{
    Clear();
    const double area = std::max(1.0, static_cast<double>(width) * height);
    m_cell = static_cast<LONG>(std::max(c_minimumCell, std::ceil(std::sqrt(area / std::max<size_t>(seeds.size(), 1)))));
    m_columns = std::max<LONG>(1, (width + m_cell - 1) / m_cell);
    m_rows = std::max<LONG>(1, (height + m_cell - 1) / m_cell);
    // Two passes over the seeds, counting then filing, so that the cells need no list each.
    m_starts.assign(static_cast<size_t>(m_columns) * m_rows + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::uint32_t> next;
        if (pass == 1) {
            for (size_t k = 1; k < m_starts.size(); ++k)
                m_starts[k] += m_starts[k - 1];
            m_filed.resize(m_starts.back());
            next.assign(m_starts.begin(), m_starts.end() - 1);
        }
        for (size_t i = 0; i < seeds.size(); ++i) {
            const double c = seeds[i].column, w = seeds[i].row, g = seeds[i].growthRadius;
            LONG x0 = 0, x1 = 0, y0 = 0, y1 = 0;
            CellSpan(c - g, c + g, m_columns, &x0, &x1);
            CellSpan(w - g, w + g, m_rows, &y0, &y1);
            if (static_cast<std::int64_t>(x1 - x0 + 1) * (y1 - y0 + 1) > c_wideCells) {
                if (pass == 0)
                    m_wide.push_back(static_cast<std::uint32_t>(i));
                continue;
            }
            for (LONG y = y0; y <= y1; ++y)
                for (LONG x = x0; x <= x1; ++x) {
                    const size_t cell = static_cast<size_t>(y) * m_columns + x;
                    if (pass == 0)
                        ++m_starts[cell + 1];
                    else
                        m_filed[next[cell]++] = static_cast<std::uint32_t>(i);
                }
        }
    }
}

void SeedIndex::Candidates(double xMin, double xMax, double yMin, double yMax, std::vector<std::uint32_t>* seeds) const
{
    seeds->assign(m_wide.begin(), m_wide.end());
    if (m_starts.empty())
        return;
    LONG x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    CellSpan(xMin, xMax, m_columns, &x0, &x1);
    CellSpan(yMin, yMax, m_rows, &y0, &y1);
    for (LONG y = y0; y <= y1; ++y)
        for (LONG x = x0; x <= x1; ++x) {
            const size_t cell = static_cast<size_t>(y) * m_columns + x;
            seeds->insert(seeds->end(), m_filed.begin() + m_starts[cell], m_filed.begin() + m_starts[cell + 1]);
        }
    std::sort(seeds->begin(), seeds->end());
    seeds->erase(std::unique(seeds->begin(), seeds->end()), seeds->end());
}

}  // namespace region_grow
