// inverse_batch -- the lane-wise 3x3 inverse of the map kernels over a batch
// of matrices, for checking it against Matrix_Inverse.
#pragma once

#include "models/kernels/dispatch.h"
#include "models/kernels/map_kernels.h"

namespace gdop_test {

// Inverse_Batch -- Matrix_Inverse_Lanes over n row-major matrices at m
// (9 doubles each, in place); ok[i] tells whether matrix i completed. For
// checking the lane-wise inverse against Matrix_Inverse.
template <class L>
void Inverse_Batch(double* m, bool* ok, int n) {
    using D = gdop::Lane<L>;
    constexpr int W = L::kWidth;
    for (int i = 0; i < n; i += W) {
        double lanes[9][W];
        for (int e = 0; e < 9; ++e)
            for (int l = 0; l < W; ++l)
                lanes[e][l] = m[9 * (i + l < n ? i + l : i) + e];
        D v[9];
        for (int e = 0; e < 9; ++e)
            v[e] = D::Load(lanes[e]);
        const int singular = gdop::Bits(gdop::Matrix_Inverse_Lanes(v));
        for (int e = 0; e < 9; ++e)
            v[e].Store(lanes[e]);
        for (int l = 0; l < W && i + l < n; ++l) {
            ok[i + l] = (singular & (1 << l)) == 0;
            for (int e = 0; e < 9; ++e)
                m[9 * (i + l) + e] = lanes[e][l];
        }
    }
}

// Matrix_Inverse_Batch -- n row-major matrices at m (9 doubles each)
// inverted in place by Matrix_Inverse (Reference) or the lane-wise inverse
// of t, which must be available; ok[i] is whether matrix i completed.
void Matrix_Inverse_Batch(gdop::Kernel_Target t, double* m, bool* ok, int n);

// The AVX2 instance (inverse_batch_avx2.cpp, built with -mavx2).
void Inverse_Batch_Avx2(double* m, bool* ok, int n);

// The AVX-512 instance, over two registers per step as the AVX-512 map
// kernels run (inverse_batch_avx512.cpp, built with -mavx512f).
void Inverse_Batch_Avx512(double* m, bool* ok, int n);

}  // namespace gdop_test
