// matrix3 -- the 3x3 kit: products, full-pivoting Gauss-Jordan inverse.
//
// Matrix3 is row-major; element (r, c), 1-based, is m[3(r-1) + (c-1)].
// Every sum is formed left to right, (a1 b1 + a2 b2) + a3 b3, and the
// inverse follows a fixed elimination order, so results are reproducible
// to the bit on any IEEE-754 double machine.
// Nothing here allocates; any number of calls may run concurrently.
#pragma once

#include <array>
#include <cmath>
#include <utility>

namespace gdop {

using Matrix3 = std::array<double, 9>;

inline constexpr Matrix3 kZero3{};

// Matrix_Mul -- c = a * b. c must be distinct from a and b.
inline void Matrix_Mul(const Matrix3& a, const Matrix3& b, Matrix3& c) {
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c[3 * r + k] = (a[3 * r] * b[k] + a[3 * r + 1] * b[3 + k]) + a[3 * r + 2] * b[6 + k];
}

// Matrix_Mul_T -- c = a * transpose(b). c must be distinct from a and b.
inline void Matrix_Mul_T(const Matrix3& a, const Matrix3& b, Matrix3& c) {
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c[3 * r + k] =
                (a[3 * r] * b[3 * k] + a[3 * r + 1] * b[3 * k + 1]) + a[3 * r + 2] * b[3 * k + 2];
}

inline double Square(double x) {
    return x * x;
}

// Matrix_Inverse -- m = inverse(m), in place, by Gauss-Jordan elimination
// with full pivoting (first strictly largest |element| in row-major order).
// Returns true when the inverse is complete. Returns false when a step
// finds its largest remaining pivot p with p + 1 == 1 (p <= 2^-53; the test
// is absolute): m then holds the partly eliminated matrix, which is no
// inverse, and the caller must not use it as one.
inline bool Matrix_Inverse(Matrix3& m) {
    int pivRow[3] = {0, 0, 0};
    int pivCol[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        double max = 0.0;
        for (int r = k; r < 3; ++r)
            for (int c = k; c < 3; ++c) {
                const double v = std::fabs(m[3 * r + c]);
                if (v > max) {
                    max = v;
                    pivRow[k] = r;
                    pivCol[k] = c;
                }
            }
        if (max + 1.0 == 1.0) return false;
        if (pivRow[k] != k)
            for (int c = 0; c < 3; ++c)
                std::swap(m[3 * k + c], m[3 * pivRow[k] + c]);
        if (pivCol[k] != k)
            for (int r = 0; r < 3; ++r)
                std::swap(m[3 * r + k], m[3 * r + pivCol[k]]);
        const double pivot = 1.0 / m[4 * k];
        m[4 * k] = pivot;
        for (int c = 0; c < 3; ++c)
            if (c != k) m[3 * k + c] = m[3 * k + c] * pivot;
        for (int r = 0; r < 3; ++r) {
            if (r == k) continue;
            for (int c = 0; c < 3; ++c)
                if (c != k) m[3 * r + c] = m[3 * r + c] - m[3 * k + c] * m[3 * r + k];
        }
        for (int r = 0; r < 3; ++r)
            if (r != k) m[3 * r + k] = -(pivot * m[3 * r + k]);
    }
    for (int k = 2; k >= 0; --k) {
        if (pivCol[k] != k)
            for (int c = 0; c < 3; ++c)
                std::swap(m[3 * k + c], m[3 * pivCol[k] + c]);
        if (pivRow[k] != k)
            for (int r = 0; r < 3; ++r)
                std::swap(m[3 * r + k], m[3 * r + pivRow[k]]);
    }
    return true;
}

}  // namespace gdop
