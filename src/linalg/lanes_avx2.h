// lanes_avx2 -- the lane set of four doubles in an AVX register.
//
// Include only in a unit compiled with -mavx2 (and never -mfma), and call
// its code only after a run-time check that the processor has AVX2
// (Kernel_Target_Available). The compare predicates are spelled out: GT_OQ
// and EQ_OQ are false when a lane holds NaN, NEQ_UQ is true.
#pragma once

#if defined(__AVX2__)
#include <immintrin.h>

namespace gdop {

struct Lanes_Avx2 {
    using V = __m256d;
    using M = __m256d;
    static constexpr int kWidth = 4;
    static V Set(double x) { return _mm256_set1_pd(x); }
    static V Load(const double* p) { return _mm256_loadu_pd(p); }
    static void Store(double* p, V a) { _mm256_storeu_pd(p, a); }
    static V Add(V a, V b) { return _mm256_add_pd(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V Div(V a, V b) { return _mm256_div_pd(a, b); }
    static V Sqrt(V a) { return _mm256_sqrt_pd(a); }
    static V Neg(V a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
    static V Abs(V a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static M Gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static M Eq(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static M Ne(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
    static M Nge(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NGE_UQ); }
    static M Ngt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NGT_UQ); }
    static M And(M a, M b) { return _mm256_and_pd(a, b); }
    static M Or(M a, M b) { return _mm256_or_pd(a, b); }
    static V Select(M m, V a, V b) { return _mm256_blendv_pd(b, a, m); }
    static int Bits(M m) { return _mm256_movemask_pd(m); }
};

}  // namespace gdop
#endif
