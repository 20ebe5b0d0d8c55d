// lanes_sse2 -- the lane set of two doubles in an SSE2 register.
//
// SSE2 is part of every x86-64 processor and of the 32-bit builds
// (-msse2), so this set needs no run-time check. Only available when the
// compiler targets SSE2 (__SSE2__). mulpd, addpd, divpd and sqrtpd round
// each lane exactly as the scalar operations do; negation and |x| touch
// the sign bit only, as the scalar code does.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

namespace gdop {

struct Lanes_Sse2 {
    using V = __m128d;
    using M = __m128d;
    static constexpr int kWidth = 2;
    static V Set(double x) { return _mm_set1_pd(x); }
    static V Load(const double* p) { return _mm_loadu_pd(p); }
    static void Store(double* p, V a) { _mm_storeu_pd(p, a); }
    static V Add(V a, V b) { return _mm_add_pd(a, b); }
    static V Sub(V a, V b) { return _mm_sub_pd(a, b); }
    static V Mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V Div(V a, V b) { return _mm_div_pd(a, b); }
    static V Sqrt(V a) { return _mm_sqrt_pd(a); }
    static V Neg(V a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
    static V Abs(V a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
    static M Gt(V a, V b) { return _mm_cmpgt_pd(a, b); }
    static M Eq(V a, V b) { return _mm_cmpeq_pd(a, b); }
    static M Ne(V a, V b) { return _mm_cmpneq_pd(a, b); }
    static M Nge(V a, V b) { return _mm_cmpnge_pd(a, b); }
    static M Ngt(V a, V b) { return _mm_cmpngt_pd(a, b); }
    static M And(M a, M b) { return _mm_and_pd(a, b); }
    static M Or(M a, M b) { return _mm_or_pd(a, b); }
    static V Select(M m, V a, V b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
    static int Bits(M m) { return _mm_movemask_pd(m); }
};

}  // namespace gdop
#endif
