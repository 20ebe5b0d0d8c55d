// The bound's machine measurements in AVX-512 registers (bound.h); this unit
// alone is compiled for AVX-512F and runs only where the processor has it.
#include <immintrin.h>

#include "bound.h"
#include "chains.h"

namespace gdop_bench {

void Measure_Avx512(Machine& m) {
    const __m512d one = _mm512_set1_pd(1.0000001), start = _mm512_set1_pd(1.5);
    const double hz = m.clockHz;
    m.divCycles =
        Seconds_Per_Step<8>(
            start, one, [](__m512d a, __m512d c) { return _mm512_div_pd(c, a); }, 200000) *
        hz / 8;
    m.sqrtCycles = Seconds_Per_Step<8>(
                       start, one,
                       [](__m512d a, __m512d) { return _mm512_mask_sqrt_pd(a, 0xff, a); }, 200000) *
                   hz / 8;
    // Five operations per chain step: multiply, add, compare, blend, |x|.
    m.pipeOpsPerCycle = 1.0 / (Seconds_Per_Step<24>(
                                   start, one,
                                   [](__m512d a, __m512d c) {
                                       const __m512d x = _mm512_mul_pd(a, c);
                                       const __m512d y = _mm512_add_pd(x, c);
                                       const __mmask8 k = _mm512_cmp_pd_mask(y, c, _CMP_GT_OQ);
                                       return _mm512_mask_blend_pd(k, y, _mm512_abs_pd(x));
                                   },
                                   400000) *
                               hz / (24 * 5));
}

}  // namespace gdop_bench
