#include "core/fp_env.h"

#if defined(GDOP_FP_ENV_SSE)
#include <xmmintrin.h>
#endif

namespace gdop {

Fp_Env_Guard::Fp_Env_Guard() noexcept {
#if defined(GDOP_FP_ENV_SSE)
    mxcsr_ = _mm_getcsr();
#endif
#if defined(GDOP_FP_ENV_FENV)
    // Saves the environment, clears the flags and masks every exception
    // (on 32-bit x86 in the x87 unit too, where the C runtime computes).
    std::feholdexcept(&env_);
    std::fesetround(FE_TONEAREST);
#endif
#if defined(GDOP_FP_ENV_SSE)
    _mm_setcsr(kLibraryMxcsr);
#endif
}

Fp_Env_Guard::~Fp_Env_Guard() {
#if defined(GDOP_FP_ENV_FENV)
    std::fesetenv(&env_);
#endif
#if defined(GDOP_FP_ENV_SSE)
    // Last, so that MXCSR is the caller's to the bit whatever the C
    // runtime's fesetenv does with it.
    _mm_setcsr(mxcsr_);
#endif
}

}  // namespace gdop
