// The feature image of the mean-shift filters in bandwidth units, and the two ways a filter sums
// the window around a point of it: over the bucket grid of the lattice (any dimension, any weights)
// and row by row over the spatial disk (grey and colour images without weights).
//
// Both keep their storage when built again, so that one processor filtering window after window
// of the same size touches its memory once.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <vector>

// The feature image in bandwidth units, bucketed into cells of one bandwidth in column, row and
// first channel, so that a window visits the 27 cells around its centre's.
template <class Real>
class ScaledLattice {
public:
    // The bucket grid is refused beyond this many cells (std::bad_alloc), as if the memory were not
    // there: a tiny range bandwidth would otherwise ask for gigabytes of empty buckets.
    static constexpr long long c_maxBucketCells = 1LL << 27;

    // samples: width x height pixels of N values. byReciprocal: values are multiplied by
    // 1 / bandwidth rather than divided by it. weights (kept, may be null): per pixel, 1 - weight
    // is its weight in a window.
    void Build(const std::vector<float>& samples, int width, int height, int N, float sigmaS, float sigmaR,
               bool byReciprocal, const float* weights)
    {
        m_d = N + 2;
        m_weights = weights;
        const size_t L = static_cast<size_t>(width) * height;
        m_data.resize(L * m_d);
        const Real inverseS = Real(1) / sigmaS, inverseR = Real(1) / sigmaR;
        const auto scale = [&](Real value, float sigma, Real inverse) {
            return byReciprocal ? value * inverse : value / static_cast<Real>(sigma);
        };
        for (size_t i = 0; i < L; ++i) {
            Real* point = &m_data[i * m_d];
            point[0] = scale(static_cast<Real>(i % width), sigmaS, inverseS);
            point[1] = scale(static_cast<Real>(i / width), sigmaS, inverseS);
            for (int k = 0; k < N; ++k)
                point[2 + k] = scale(static_cast<Real>(samples[i * N + k]), sigmaR, inverseR);
        }
        Real minL = m_data[2], maxL = m_data[2];
        for (size_t i = 0; i < L; ++i) {
            minL = std::min(minL, m_data[i * m_d + 2]);
            maxL = std::max(maxL, m_data[i * m_d + 2]);
        }
        m_minL = minL;
        m_B1 = static_cast<int>(width / sigmaS + 3);
        m_B2 = static_cast<int>(height / sigmaS + 3);
        m_B3 = static_cast<int>(maxL - minL + 3);
        const long long cells = static_cast<long long>(m_B1) * m_B2 * m_B3;
        if (cells > c_maxBucketCells)
            throw std::bad_alloc();
        m_bucketGrid.assign(static_cast<size_t>(cells), -1);
        m_chain.resize(L);
        for (size_t i = 0; i < L; ++i) {
            const Real* point = &m_data[i * m_d];
            const int cell = Cell(point[0], point[1], point[2]);
            m_chain[i] = m_bucketGrid[cell];
            m_bucketGrid[cell] = static_cast<int>(i);
        }
        int n = 0;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz)
                    m_neighbours[n++] = dx + dy * m_B1 + dz * m_B1 * m_B2;
        m_hiL = 80.0 / sigmaR;
    }

    const Real* Point(int i) const { return &m_data[static_cast<size_t>(i) * m_d]; }
    int Dimension() const { return m_d; }
    // Cells along the column, row and lightness axes.
    std::array<int, 3> Grid() const { return {m_B1, m_B2, m_B3}; }
    // The first range value above which its differences count four times, in bandwidths.
    double HighLightness() const { return m_hiL; }

    // The column, row and lightness cell of a point; a centre is held inside the grid's margin:
    // weights above 1 can carry a window centre off the image, and its cell unclamped would
    // index outside the bucket grid.
    std::array<int, 3> CellIndices(double x, double y, double l) const
    {
        return {std::clamp(static_cast<int>(x) + 1, 1, m_B1 - 2), std::clamp(static_cast<int>(y) + 1, 1, m_B2 - 2),
                LightnessCell(l)};
    }
    int LightnessCell(double l) const { return std::clamp(static_cast<int>(l - m_minL) + 1, 1, m_B3 - 2); }

    // The mean-shift vector at yk; capture(p, distance) sees every pixel accepted in the window.
    // Grey and colour images have their own loops, unrolled over their dimension.
    template <class Capture>
    void Vector(const double* yk, double* Mh, Capture&& capture) const
    {
        switch (m_d) {
        case 3: VectorOf<3>(yk, Mh, capture); break;
        case 5: VectorOf<5>(yk, Mh, capture); break;
        default: VectorOf<0>(yk, Mh, capture); break;
        }
    }

private:
    // D: the dimension when it is known at compile time, else 0.
    template <int D, class Capture>
    void VectorOf(const double* yk, double* Mh, Capture&& capture) const
    {
        const int d = D > 0 ? D : m_d;
        std::array<double, 8> sum{};
        double weightSum = 0.0;
        const int centre = Cell(yk[0], yk[1], yk[2]);
        const double lightnessWeight = yk[2] > m_hiL ? 4.0 : 1.0;
        for (int offset : m_neighbours) {
            for (int p = m_bucketGrid[centre + offset]; p != -1; p = m_chain[p]) {
                const Real* point = Point(p);
                const double dx = point[0] - yk[0], dy = point[1] - yk[1];
                if (dx * dx + dy * dy >= 1.0)
                    continue;
                const double t = point[2] - yk[2];
                double distance = lightnessWeight * t * t;
                for (int k = 3; k < d; ++k)
                    distance += (point[k] - yk[k]) * (point[k] - yk[k]);
                if (distance >= 1.0)
                    continue;
                const double weight = m_weights ? 1.0 - m_weights[p] : 1.0;
                for (int k = 0; k < d; ++k)
                    sum[k] += weight * point[k];
                weightSum += weight;
                capture(p, distance);
            }
        }
        for (int k = 0; k < d; ++k)
            Mh[k] = weightSum > 0.0 ? sum[k] / weightSum - yk[k] : 0.0;
    }

    int Cell(double x, double y, double l) const
    {
        const std::array<int, 3> b = CellIndices(x, y, l);
        return b[0] + m_B1 * (b[1] + m_B2 * b[2]);
    }

    int m_d = 0;
    const float* m_weights = nullptr;
    std::vector<Real> m_data;
    std::vector<int> m_bucketGrid;
    std::vector<int> m_chain;
    std::array<int, 27> m_neighbours{};
    int m_B1 = 0, m_B2 = 0, m_B3 = 0;
    double m_minL = 0.0;
    double m_hiL = 0.0;
};

// The window sums of the basin filter taken row by row over the image, so that a window reads
// only the pixels of its disk, in runs that vectorise. A window accepts exactly the pixels that the
// lattice's 27 cells would, but adds them in another order; that gives the same bits only where
// every partial sum is exact. It is wherever no accepted pixel holds a nonzero component so small
// that its lowest bit falls below what a double keeps of a window's largest sum; such pixels
// (near-grey colours, whose u and v are close to 0) are marked, and a window that reaches one is
// left to the lattice.
class RowScan {
public:
    // Columns read past the last pixel of a row (masked off) by the vector loop, in every plane.
    static constexpr int c_lanes = 8;

    // The lattice (kept) of a grey (dimension 3) or colour (dimension 5) image without weights.
    void Build(const ScaledLattice<float>& lattice, int width, int height, float sigmaS);

    // The mean-shift vector at yk, bit for bit the lattice's, or false when a pixel the window
    // may accept is marked.
    bool Vector(const double* yk, double* Mh) const;

private:
    // The window's sums, one of each for every lane of the vector loop.
    struct Lanes {
        std::array<double, c_lanes> x, y, c0, c1, c2, count;
    };

    // Rows whose chords are found at once.
    static constexpr int c_batchRows = 16;
    struct RowBatch {
        std::array<double, c_batchRows> dy2;
        std::array<int, c_batchRows> first, last;
    };

    void MarkInexact(size_t L);
    bool AnyInexact(int firstRow, int lastRow, int firstColumn, int lastColumn) const;
    template <int D>
    bool VectorOf(const double* yk, double* Mh) const;
    void Chords(int firstRow, int rows, int firstColumn, int lastColumn, const double* yk, RowBatch& batch) const;
    template <int D>
    void AddRow(int r, double dy2, int first, int last, int slab, const double* yk, Lanes& sums) const;

    const ScaledLattice<float>* m_lattice = nullptr;
    int m_width = 0, m_height = 0;
    float m_sigmaS = 0.0f;
    int m_d = 0;
    // Added to a chord's half width (in columns): more than the rounding of any column's position.
    double m_chordSlack = 0.0;
    // The position of every column and row, and every pixel's range values and lightness cell as
    // planes, each c_lanes values longer than the image.
    std::vector<double> m_columnX, m_rowY;
    std::array<std::vector<double>, 3> m_channels;
    std::vector<int> m_cells;
    // Marked pixels, and the count of them above and left of each corner of a pixel (rows and
    // columns one longer than the image's).
    std::vector<unsigned char> m_inexact;
    std::vector<int> m_inexactAbove;
    std::vector<int> m_firstColumn, m_firstRow;
};
