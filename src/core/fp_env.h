// fp_env -- the floating-point environment the library computes in, held
// for the duration of one call and handed back to the caller unchanged.
//
// Hosts call the library in whatever floating-point control state they
// keep. Programs built with Delphi or C++Builder, and some Fortran and
// LabVIEW runtimes, unmask invalid operation, division by zero and overflow
// (x87 control word 0x1332, MXCSR 0x1900), so that the NaN or infinity the
// library documents as a result ("no fix: NaN") would end them with a
// floating-point exception; others set directed rounding or flush-to-zero,
// which would change every value. Every entry point therefore holds an
// Fp_Env_Guard for the whole call:
//
//   on entry   the caller's environment is saved; the library then computes
//              with every exception masked, round to nearest, no
//              flush-to-zero or denormals-are-zero, status flags clear;
//   on exit    (return, or an exception such as std::bad_alloc leaving the
//              call) the caller's environment is restored exactly: control
//              words (masks, rounding, precision, FTZ/DAZ) and status flags
//              as they were before the call.
//
// Sticky status flags: the caller finds its flags as they were before the
// call. Flags the library raises meanwhile (inexact nearly always; invalid,
// division by zero or overflow where it returns NaN or infinity) are
// discarded, not merged into the caller's: merging them (feupdateenv) would
// raise the exception in a caller that has unmasked it.
//
// Where the environment lives:
//   x86-64, not Windows
//                  the library's arithmetic and glibc's math functions use
//                  SSE only: MXCSR is saved, set to 0x1F80 and restored;
//                  the x87 unit is not touched.
//   Windows, 32-bit x86
//                  the C runtime's math functions use the x87 unit too (on
//                  64-bit Windows as well): its control and status words
//                  are saved, its flags cleared, every exception masked and
//                  rounding set to nearest; on the way out the control word
//                  is reloaded, and the status word too (through
//                  fnstenv/fldenv) when the call changed it. MXCSR as
//                  above. The x87 precision control is left as the caller
//                  set it: the library's own arithmetic is SSE2 throughout.
//   elsewhere      feholdexcept, fesetround(FE_TONEAREST), fesetenv.
//
// The guard holds no global state and is safe to use from any number of
// threads at once (the environment is per thread).
#pragma once

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define GDOP_FP_ENV_SSE 1
#elif defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define GDOP_FP_ENV_SSE 1
#define GDOP_FP_ENV_X87 1
#else
#define GDOP_FP_ENV_FENV 1
#include <cfenv>
#endif

namespace gdop {

// MXCSR while the library computes: every exception masked, round to
// nearest, flags clear, no flush-to-zero or denormals-are-zero.
inline constexpr unsigned kLibraryMxcsr = 0x1F80u;

class Fp_Env_Guard {
  public:
    // Saves the calling thread's environment and sets the library's.
    Fp_Env_Guard() noexcept;
    // Restores the environment saved on construction.
    ~Fp_Env_Guard();

    // Sets the library's environment on a thread the library started and
    // ends itself (nothing to hand back): its workers compute as the
    // thread that started them does.
    static void Enter_On_Worker() noexcept;

    Fp_Env_Guard(const Fp_Env_Guard&) = delete;
    Fp_Env_Guard& operator=(const Fp_Env_Guard&) = delete;

  private:
#if defined(GDOP_FP_ENV_SSE)
    unsigned mxcsr_;
#endif
#if defined(GDOP_FP_ENV_X87)
    unsigned short x87Control_, x87Status_;
#endif
#if defined(GDOP_FP_ENV_FENV)
    std::fenv_t env_;
#endif
};

}  // namespace gdop
