// The bound's machine measurements in AVX2 registers (bound.h); this unit
// alone is compiled for AVX2 and runs only where the processor has it.
#include <immintrin.h>

#include "bound.h"
#include "chains.h"

namespace gdop_bench {

void Measure_Avx2(Machine& m) {
    const __m256d one = _mm256_set1_pd(1.0000001), start = _mm256_set1_pd(1.5);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const double hz = m.clockHz;
    m.divCycles =
        Seconds_Per_Step<8>(
            start, one, [](__m256d a, __m256d c) { return _mm256_div_pd(c, a); }, 200000) *
        hz / 8;
    m.sqrtCycles = Seconds_Per_Step<8>(
                       start, one, [](__m256d a, __m256d) { return _mm256_sqrt_pd(a); }, 200000) *
                   hz / 8;
    m.pipeOpsPerCycle = 1.0 / (Seconds_Per_Step<24>(
                                   start, one,
                                   [sign](__m256d a, __m256d c) {
                                       const __m256d x = _mm256_mul_pd(a, c);
                                       const __m256d y = _mm256_add_pd(x, c);
                                       const __m256d k = _mm256_cmp_pd(y, c, _CMP_GT_OQ);
                                       return _mm256_blendv_pd(y, _mm256_andnot_pd(sign, x), k);
                                   },
                                   400000) *
                               hz / (24 * 5));
}

}  // namespace gdop_bench
