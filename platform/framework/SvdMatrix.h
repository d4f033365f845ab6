// Small dense matrices of the platform's numerics: SvdMatrix (rows of doubles), its singular
// value decomposition Svd, and the square Matrix with its inverse. The decompositions run on
// Eigen inside the platform; callers see plain doubles.
#pragma once

#include "platform/win/winbase.h"

#include <cstddef>
#include <vector>

class SvdMatrix {
public:
    SvdMatrix() = default;
    SvdMatrix(int rows, int columns) { Resize(rows, columns); }

    // rows x columns, every entry 0 (negative counts give an empty matrix).
    void Resize(int rows, int columns)
    {
        m_rows = rows > 0 && columns > 0 ? rows : 0;
        m_columns = m_rows > 0 ? columns : 0;
        m_values.assign(static_cast<size_t>(m_rows) * static_cast<size_t>(m_columns), 0.0);
    }
    void Fill(double value) { m_values.assign(m_values.size(), value); }
    TOVI_PLATFORM_API SvdMatrix Transpose() const;
    // This matrix times a vector of Columns() entries (missing entries count as 0).
    TOVI_PLATFORM_API std::vector<double> operator*(const std::vector<double>& vector) const;

    int Rows() const { return m_rows; }
    int Columns() const { return m_columns; }
    double* operator[](int row) { return m_values.data() + static_cast<size_t>(row) * m_columns; }
    const double* operator[](int row) const { return m_values.data() + static_cast<size_t>(row) * m_columns; }

private:
    int m_rows = 0;
    int m_columns = 0;
    std::vector<double> m_values;
};

class Svd {
public:
    // a = u * diag(s) * v^T with u of a's rows x k, v of a's columns x k and k = the smaller count;
    // singular values in descending order. False for an empty matrix or one holding NaN or an
    // infinity. The flag asks for no particular order of the singular values (they are sorted
    // either way).
    TOVI_PLATFORM_API bool Decompose(const SvdMatrix& a, SvdMatrix& u, std::vector<double>& s, SvdMatrix& v,
                                     bool unsorted) const;
};

class Matrix {
public:
    Matrix(int size, double fill)
        : m_size(size > 0 ? size : 0), m_values(static_cast<size_t>(m_size) * m_size, fill) { }

    int Size() const { return m_size; }
    double& operator()(int row, int column) { return m_values[static_cast<size_t>(row) * m_size + column]; }
    double operator()(int row, int column) const { return m_values[static_cast<size_t>(row) * m_size + column]; }

    // Replaces the matrix by its inverse; false, leaving it unchanged, when it is singular.
    TOVI_PLATFORM_API bool Inverse();

private:
    int m_size;
    std::vector<double> m_values;
};
