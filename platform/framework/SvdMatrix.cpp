/*
 * Connects the plain row-major matrices to Eigen. View and Map lend the existing storage to Eigen
 * without copying, Eigen computes in its own objects, and the results are copied back only after
 * the computation is known to have succeeded, so a failure leaves the outputs as they were.
 */
#include "platform/framework/SvdMatrix.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace {

using Dense = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The view borrows m's storage, so it must not outlive m or a Resize of it. An empty matrix has no
// first row to point at and gets a null pointer.
Eigen::Map<const Dense> View(const SvdMatrix& m)
{
    return {m.Rows() ? m[0] : nullptr, m.Rows(), m.Columns()};
}

void Store(const Dense& from, SvdMatrix& to)
{
    to.Resize(static_cast<int>(from.rows()), static_cast<int>(from.cols()));
    for (int r = 0; r < to.Rows(); ++r)
        for (int c = 0; c < to.Columns(); ++c)
            to[r][c] = from(r, c);
}

}  // namespace

SvdMatrix SvdMatrix::Transpose() const
{
    SvdMatrix t(m_columns, m_rows);
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < m_columns; ++c)
            t[c][r] = (*this)[r][c];
    return t;
}

std::vector<double> SvdMatrix::operator*(const std::vector<double>& vector) const
{
    std::vector<double> product(static_cast<size_t>(m_rows), 0.0);
    // Entries beyond the column count are ignored, and missing ones add nothing to the sums.
    const size_t columns = std::min(vector.size(), static_cast<size_t>(m_columns));
    for (int r = 0; r < m_rows; ++r)
        for (size_t c = 0; c < columns; ++c)
            product[r] += (*this)[r][c] * vector[c];
    return product;
}

bool Svd::Decompose(const SvdMatrix& a, SvdMatrix& u, std::vector<double>& s, SvdMatrix& v, bool) const
{
    if (a.Rows() < 1 || !View(a).allFinite())
        return false;
    // The thin form keeps only the needed columns: a 5 x 3 matrix gives u as 5 x 3, v as 3 x 3 and
    // three singular values.
    const Eigen::JacobiSVD<Dense> svd(View(a), Eigen::ComputeThinU | Eigen::ComputeThinV);
    if (svd.info() != Eigen::Success)
        return false;
    Store(svd.matrixU(), u);
    Store(svd.matrixV(), v);
    s.assign(svd.singularValues().data(), svd.singularValues().data() + svd.singularValues().size());
    return true;
}

bool Matrix::Inverse()
{
    if (m_size < 1)
        return false;
    Eigen::Map<Dense> values(m_values.data(), m_size, m_size);
    // The factorization works on its own copy, so the inverse can be written straight over the
    // mapped values.
    const Eigen::FullPivLU<Dense> lu(values);
    if (!lu.isInvertible())
        return false;
    values = lu.inverse();
    return true;
}
