#include "core/fp_env.h"

#if defined(GDOP_FP_ENV_SSE)
#include <xmmintrin.h>
#endif

namespace gdop {

#if defined(GDOP_FP_ENV_X87)
namespace {

// x87 control word bits: the six exception masks, and rounding control.
constexpr unsigned short kX87Masks = 0x003F;
constexpr unsigned short kX87Rounding = 0x0C00;  // 00: to nearest

// The 28-byte x87 environment as fnstenv stores it (32-bit layout, also in
// 64-bit mode).
struct X87_Env {
    unsigned short control, unused0, status, unused1, tags, unused2;
    unsigned instruction, operandSelector, operand, unused3;
};

unsigned short X87_Status() {
    unsigned short sw;
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    return sw;
}

void Load_X87_Control(unsigned short cw) {
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

}  // namespace
#endif

Fp_Env_Guard::Fp_Env_Guard() noexcept {
#if defined(GDOP_FP_ENV_X87)
    // By hand rather than with feholdexcept: MinGW-w64's fenv functions ask
    // the processor (cpuid) for SSE on every call, which costs microseconds
    // in a virtual machine, and fnstenv/fldenv cost more than the few words
    // needed when nothing else changed. Non-waiting instructions first, so
    // that a flag the caller left pending traps in the caller, not here.
    __asm__ volatile("fnstcw %0" : "=m"(x87Control_));
    x87Status_ = X87_Status();
    __asm__ volatile("fnclex");
    Load_X87_Control(static_cast<unsigned short>((x87Control_ | kX87Masks) & ~kX87Rounding));
#elif defined(GDOP_FP_ENV_FENV)
    // Saves the environment, clears the flags and masks every exception.
    std::feholdexcept(&env_);
    std::fesetround(FE_TONEAREST);
#endif
#if defined(GDOP_FP_ENV_SSE)
    mxcsr_ = _mm_getcsr();
    _mm_setcsr(kLibraryMxcsr);
#endif
}

void Fp_Env_Guard::Enter_On_Worker() noexcept {
#if defined(GDOP_FP_ENV_X87)
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    __asm__ volatile("fnclex");
    Load_X87_Control(static_cast<unsigned short>((cw | kX87Masks) & ~kX87Rounding));
#elif defined(GDOP_FP_ENV_FENV)
    std::fenv_t env;
    std::feholdexcept(&env);
    std::fesetround(FE_TONEAREST);
#endif
#if defined(GDOP_FP_ENV_SSE)
    _mm_setcsr(kLibraryMxcsr);
#endif
}

Fp_Env_Guard::~Fp_Env_Guard() {
#if defined(GDOP_FP_ENV_X87)
    // The status word as the caller left it: unchanged when the call raised
    // nothing new (a caller whose inexact flag is set already, as in any
    // program that computes on the x87), otherwise written back whole
    // through the environment. The register stack is empty here, as it is
    // at every call, so the tags need no care.
    if (X87_Status() != x87Status_) {
        X87_Env env;
        __asm__ volatile("fnstenv %0" : "=m"(env));
        env.control = x87Control_;
        env.status = x87Status_;
        __asm__ volatile("fldenv %0" : : "m"(env));
    } else {
        Load_X87_Control(x87Control_);
    }
#elif defined(GDOP_FP_ENV_FENV)
    std::fesetenv(&env_);
#endif
#if defined(GDOP_FP_ENV_SSE)
    _mm_setcsr(mxcsr_);
#endif
}

}  // namespace gdop
