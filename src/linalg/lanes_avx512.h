// lanes_avx512 -- the lane set of eight doubles in an AVX-512 register.
//
// Include only in a unit compiled with -mavx512f and -ffp-contract=off:
// AVX-512F itself holds fused multiply-adds (EVEX vfmadd), so contraction
// must stay off there as everywhere. Call its code only after the run-time
// check that the processor has AVX-512F and that the operating system saves
// the opmask and ZMM registers (Kernel_Target_Available). Masks are opmask
// registers, one bit per lane; the compare predicates are spelled out: GT_OQ
// and EQ_OQ are false when a lane holds NaN, NEQ_UQ, NGE_UQ and NGT_UQ true.
// Only AVX-512F instructions are used (sign flips by integer xor, |x| by
// vpandq), so DQ and VL are not needed.
#pragma once

#if defined(__AVX512F__)
#include <immintrin.h>

namespace gdop {

struct Lanes_Avx512 {
    using V = __m512d;
    using M = __mmask8;
    static constexpr int kWidth = 8;
    static V Set(double x) { return _mm512_set1_pd(x); }
    static V Load(const double* p) { return _mm512_loadu_pd(p); }
    static void Store(double* p, V a) { _mm512_storeu_pd(p, a); }
    static V Add(V a, V b) { return _mm512_add_pd(a, b); }
    static V Sub(V a, V b) { return _mm512_sub_pd(a, b); }
    static V Mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V Div(V a, V b) { return _mm512_div_pd(a, b); }
    // The all-lanes mask form: _mm512_sqrt_pd passes _mm512_undefined_pd(),
    // which GCC 12 takes for an uninitialised read (-Wuninitialized).
    static V Sqrt(V a) { return _mm512_mask_sqrt_pd(a, 0xff, a); }
    static V Neg(V a) {
        return _mm512_castsi512_pd(
            _mm512_xor_si512(_mm512_castpd_si512(a), _mm512_castpd_si512(_mm512_set1_pd(-0.0))));
    }
    static V Abs(V a) { return _mm512_abs_pd(a); }
    static M Gt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static M Eq(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static M Ne(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_UQ); }
    static M Nge(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_NGE_UQ); }
    static M Ngt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_NGT_UQ); }
    static M And(M a, M b) { return static_cast<M>(a & b); }
    static M Or(M a, M b) { return static_cast<M>(a | b); }
    static V Select(M m, V a, V b) { return _mm512_mask_blend_pd(m, b, a); }
    static int Bits(M m) { return m; }
};

}  // namespace gdop
#endif
