#include "functions/segment/ScaledLattice.h"

#include "platform/raster/KernelTargets.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// first[b]: the first column (or row) of cell b or a later one, for every cell and one past.
template <class CellOf>
void FirstOfCell(const std::vector<double>& positions, int count, int cells, CellOf&& cellOf, std::vector<int>& first)
{
    first.assign(static_cast<size_t>(cells) + 1, count);
    for (int i = count; i-- > 0;)
        first[cellOf(positions[i])] = i;
    for (int b = cells - 1; b-- > 0;)
        first[b] = std::min(first[b], first[b + 1]);
}

}  // namespace

void RowScan::Build(const ScaledLattice<float>& lattice, int width, int height, float sigmaS)
{
    m_lattice = &lattice;
    m_width = width;
    m_height = height;
    m_sigmaS = sigmaS;
    m_d = lattice.Dimension();
    m_chordSlack = 1e-3 + width * 0x1p-22;
    const size_t L = static_cast<size_t>(width) * height;
    m_columnX.assign(static_cast<size_t>(width) + c_lanes, 0.0);
    m_rowY.resize(static_cast<size_t>(height));
    for (int c = 0; c < width; ++c)
        m_columnX[c] = lattice.Point(c)[0];
    for (int r = 0; r < height; ++r)
        m_rowY[r] = lattice.Point(r * width)[1];
    FirstOfCell(m_columnX, width, lattice.Grid()[0], [&](double x) { return lattice.CellIndices(x, 0, 0)[0]; },
                m_firstColumn);
    FirstOfCell(m_rowY, height, lattice.Grid()[1], [&](double y) { return lattice.CellIndices(0, y, 0)[1]; },
                m_firstRow);
    for (int k = 0; k + 2 < m_d; ++k) {
        std::vector<double>& plane = m_channels[k];
        plane.resize(L + c_lanes);
        for (size_t i = 0; i < L; ++i)
            plane[i] = lattice.Point(static_cast<int>(i))[2 + k];
        std::fill(plane.begin() + static_cast<std::ptrdiff_t>(L), plane.end(), 0.0);
    }
    m_cells.resize(L + c_lanes);
    for (size_t i = 0; i < L; ++i)
        m_cells[i] = lattice.LightnessCell(lattice.Point(static_cast<int>(i))[2]);
    std::fill(m_cells.begin() + static_cast<std::ptrdiff_t>(L), m_cells.end(), 0);
    MarkInexact(L);
}

// A component v adds exactly to every sum of a window when it is 0 or its lowest bit,
// 2^(exponent - 23), is at least 2^q, with q the lowest bit a double holds of the largest sum the
// window can reach: all its pixels at the largest value. No window accepts more pixels than a
// square of side 2 ceil(sigmaS) + 3 holds.
void RowScan::MarkInexact(size_t L)
{
    const double side = 2.0 * std::ceil(m_sigmaS) + 3.0;
    // Pixels that are not finite never enter a window.
    std::array<double, 8> largest{};
    for (size_t i = 0; i < L; ++i) {
        const float* point = m_lattice->Point(static_cast<int>(i));
        for (int k = 0; k < m_d; ++k) {
            const double v = std::fabs(static_cast<double>(point[k]));
            if (std::isfinite(v))
                largest[k] = std::max(largest[k], v);
        }
    }
    // A component of 0 in every pixel marks none.
    std::array<double, 8> smallest{};
    for (int k = 0; k < m_d; ++k)
        smallest[k] = largest[k] > 0.0 ? std::ldexp(1.0, std::ilogb(side * side * largest[k]) + 1 - 53 + 23) : 0.0;
    m_inexact.resize(L);
    for (size_t i = 0; i < L; ++i) {
        const float* point = m_lattice->Point(static_cast<int>(i));
        bool inexact = false;
        for (int k = 0; k < m_d; ++k) {
            const double v = std::fabs(static_cast<double>(point[k]));
            inexact |= v != 0.0 && v < smallest[k];
        }
        m_inexact[i] = inexact;
    }
    const size_t stride = static_cast<size_t>(m_width) + 1;
    m_inexactAbove.resize(stride * (static_cast<size_t>(m_height) + 1));
    std::fill_n(m_inexactAbove.begin(), stride, 0);
    for (int r = 0; r < m_height; ++r) {
        int* above = &m_inexactAbove[(r + 1) * stride];
        const int* previous = above - stride;
        const unsigned char* marks = &m_inexact[static_cast<size_t>(r) * m_width];
        int rowCount = 0;
        above[0] = 0;
        for (int c = 0; c < m_width; ++c) {
            rowCount += marks[c];
            above[c + 1] = previous[c + 1] + rowCount;
        }
    }
}

bool RowScan::AnyInexact(int firstRow, int lastRow, int firstColumn, int lastColumn) const
{
    const size_t stride = static_cast<size_t>(m_width) + 1;
    const int* top = &m_inexactAbove[firstRow * stride];
    const int* bottom = &m_inexactAbove[(lastRow + 1) * stride];
    return bottom[lastColumn + 1] - bottom[firstColumn] - top[lastColumn + 1] + top[firstColumn] != 0;
}

// The columns of each row of a batch that the window's disk may accept, between firstColumn and
// lastColumn (none where the row lies outside the disk), and the row's squared distance.
//
// A column c is accepted only strictly inside the chord: its position, c / sigmaS rounded twice to
// float, is within c 2^-23 of c / sigmaS, so c lies less than the chord's half width, plus that
// error and a margin for the roundings of the test, from the centre.
TOVI_KERNEL_INLINE void RowScan::Chords(int firstRow, int rows, int firstColumn, int lastColumn, const double* yk,
                                        RowBatch& batch) const
{
    const double centre = yk[0] * m_sigmaS;
#pragma omp simd
    for (int j = 0; j < rows; ++j) {
        const double dy = m_rowY[firstRow + j] - yk[1];
        const double dy2 = dy * dy;
        const double half = std::sqrt(std::max(1.0 - dy2, 0.0)) * m_sigmaS + m_chordSlack;
        batch.dy2[j] = dy2;
        // Bounded before they become integers, as in VectorOf.
        const double below = std::min(std::max(std::floor(centre - half), firstColumn - 1.0), lastColumn + 1.0);
        const double above = std::min(std::max(std::ceil(centre + half), firstColumn - 1.0), lastColumn + 1.0);
        batch.first[j] = std::max(firstColumn, static_cast<int>(below) + 1);
        batch.last[j] = dy2 < 1.0 ? std::min(lastColumn, static_cast<int>(above) - 1) : -1;
    }
}

// The pixels of row r that the window accepts from first to last: the lattice's tests, term by
// term, and the cells it visits, over groups of c_lanes columns (those past the chord, or past the
// last column, fail a test), each lane summing its own columns.
template <int D>
TOVI_KERNEL_INLINE void RowScan::AddRow(int r, double dy2, int first, int last, int slab, const double* yk,
                                        Lanes& sums) const
{
    const size_t row = static_cast<size_t>(r) * m_width;
    const double* x = m_columnX.data();
    const double* l = m_channels[0].data() + row;
    const double* u = D == 5 ? m_channels[1].data() + row : l;
    const double* v = D == 5 ? m_channels[2].data() + row : l;
    const int* cells = m_cells.data() + row;
    const double x0 = yk[0], y = m_rowY[r], l0 = yk[2], u0 = D == 5 ? yk[3] : 0.0, v0 = D == 5 ? yk[4] : 0.0;
    const double lightnessWeight = l0 > m_lattice->HighLightness() ? 4.0 : 1.0;
    const int lowestCell = slab - 1;
    for (int group = first; group <= last; group += c_lanes) {
#pragma omp simd
        for (int lane = 0; lane < c_lanes; ++lane) {
            const int c = group + lane;
            const double dx = x[c] - x0;
            const double t = l[c] - l0;
            double distance = lightnessWeight * t * t;
            if constexpr (D == 5) {
                const double du = u[c] - u0, dv = v[c] - v0;
                distance += du * du;
                distance += dv * dv;
            }
            const bool accepted = (c <= last) & (dx * dx + dy2 < 1.0) & (distance < 1.0) &
                                  (static_cast<unsigned>(cells[c] - lowestCell) <= 2u);
            sums.x[lane] += accepted ? x[c] : 0.0;
            sums.y[lane] += accepted ? y : 0.0;
            sums.c0[lane] += accepted ? l[c] : 0.0;
            if constexpr (D == 5) {
                sums.c1[lane] += accepted ? u[c] : 0.0;
                sums.c2[lane] += accepted ? v[c] : 0.0;
            }
            sums.count[lane] += accepted ? 1.0 : 0.0;
        }
    }
}

// False, with nothing summed, when a marked pixel lies in the window's box of rows and columns.
template <int D>
TOVI_KERNEL_INLINE bool RowScan::VectorOf(const double* yk, double* Mh) const
{
    const std::array<int, 3> centre = m_lattice->CellIndices(yk[0], yk[1], yk[2]);
    // Bounded in doubles before they become integers, as a huge spatial radius leaves int behind;
    // a window beside the image stays empty (first beyond last).
    const auto near = [&](double at, int last) TOVI_KERNEL_LAMBDA {
        const double first = std::floor((at - 1.0) * m_sigmaS) - 2.0, end = std::ceil((at + 1.0) * m_sigmaS) + 2.0;
        return std::pair{static_cast<int>(std::min(std::max(first, 0.0), last + 1.0)),
                         static_cast<int>(std::max(std::min(end, static_cast<double>(last)), -1.0))};
    };
    const std::pair<int, int> columns = near(yk[0], m_width - 1), rows = near(yk[1], m_height - 1);
    const int firstColumn = std::max(columns.first, m_firstColumn[centre[0] - 1]);
    const int lastColumn = std::min(columns.second, m_firstColumn[centre[0] + 2] - 1);
    const int firstRow = std::max(rows.first, m_firstRow[centre[1] - 1]);
    const int lastRow = std::min(rows.second, m_firstRow[centre[1] + 2] - 1);
    if (firstRow <= lastRow && firstColumn <= lastColumn &&
        AnyInexact(firstRow, lastRow, firstColumn, lastColumn))
        return false;
    Lanes lanes{};
    RowBatch batch;
    for (int from = firstRow; from <= lastRow; from += c_batchRows) {
        const int rowCount = std::min(c_batchRows, lastRow - from + 1);
        Chords(from, rowCount, firstColumn, lastColumn, yk, batch);
        for (int j = 0; j < rowCount; ++j)
            AddRow<D>(from + j, batch.dy2[j], batch.first[j], batch.last[j], centre[2], yk, lanes);
    }
    const std::array<const std::array<double, c_lanes>*, 5> sums{&lanes.x, &lanes.y, &lanes.c0, &lanes.c1, &lanes.c2};
    double count = 0.0;
    for (double n : lanes.count)
        count += n;
    for (int k = 0; k < D; ++k) {
        double sum = 0.0;
        for (double value : *sums[k])
            sum += value;
        Mh[k] = count > 0.0 ? sum / count - yk[k] : 0.0;
    }
    return true;
}

// Built once more for wider vectors: every operation rounds as the lattice's scalar one does, as
// the library is built without fused multiply-adds.
TOVI_WIDE_KERNEL_TARGETS bool RowScan::Vector(const double* yk, double* Mh) const
{
    return m_d == 3 ? VectorOf<3>(yk, Mh) : VectorOf<5>(yk, Mh);
}
