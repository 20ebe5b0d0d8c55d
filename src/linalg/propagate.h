// propagate -- the linearised error propagation shared by every geometry.
//
// P = H^-1 (sum_k B_k S_k B_k^T + R) H^-T, ECEF, m^2. H holds two
// measurement gradients and the surface row; the B_k are the sensitivities
// of the two measurements to one error source each (row 3 zero), S_k that
// source's covariance. Terms are summed in the order given, R last.
#pragma once

#include <cstddef>
#include <limits>

#include "linalg/matrix3.h"

namespace gdop {

// Error_Term: sensitivity B of the measurements to one error source and the
// covariance S of that source. Terms of one geometry often share one S.
struct Error_Term {
    Matrix3 b;
    const Matrix3* s;
};

// Propagate_Covariance -- covariance of the position fix.
// Given h (consumed: overwritten by its inverse or a partial elimination),
// r and terms[0..n); returns P. When h cannot be inverted, every element
// of P is a quiet NaN: a fix is then undetermined and P says so.
inline Matrix3 Propagate_Covariance(Matrix3& h, const Matrix3& r, const Error_Term* terms,
                                    std::size_t n) {
    Matrix3 acc{};
    Matrix3 w;
    Matrix3 v;
    for (std::size_t t = 0; t < n; ++t) {
        Matrix_Mul_T(*terms[t].s, terms[t].b, w);
        Matrix_Mul(terms[t].b, w, v);
        for (int e = 0; e < 9; ++e)
            acc[e] = v[e] + acc[e];
    }
    Matrix3 q;
    for (int e = 0; e < 9; ++e)
        q[e] = acc[e] + r[e];
    Matrix3 p;
    if (!Matrix_Inverse(h)) {
        p.fill(std::numeric_limits<double>::quiet_NaN());
        return p;
    }
    Matrix3 x;
    Matrix_Mul_T(q, h, x);
    Matrix_Mul(h, x, p);
    return p;
}

// GDOP value of P: sqrt of its trace (m), summed (P11 + P22) + P33.
inline double Gdop_Of(const Matrix3& p) {
    return std::sqrt((p[0] + p[4]) + p[8]);
}

}  // namespace gdop
