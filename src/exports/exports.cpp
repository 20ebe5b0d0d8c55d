// The seven C exports. Each forwards to its geometry's body.
//
// Built twice. In gdop, std::bad_alloc (memory exhausted, or a grid
// refused) passes through to the caller untouched. In gdop_nothrow
// (GDOP_NOTHROW), for hosts that cannot receive a C++ exception - C
// programs, Delphi, .NET, C++ built with another compiler, and every host of
// the 32-bit DLL, whose statically linked DWARF unwinder cannot unwind into
// a caller's frames - the computing exports return NULL instead. dims and
// count are left exactly as the throwing exports leave them: a refused map
// has not written dims unless its result array had been obtained, an
// ellipse has not written count. Nothing leaks either way.
#include <new>

#include "exports/bodies.h"
#include "gdop/gdop.h"

namespace {

#if defined(GDOP_NOTHROW)
constexpr bool kNoThrow = true;
#else
constexpr bool kNoThrow = false;
#endif

// The body's result; in gdop_nothrow NULL when it ran out of memory.
template <class Body>
double* Result_Of(const Body& body) noexcept(kNoThrow) {
    if constexpr (kNoThrow) {
        try {
            return body();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    } else {
        return body();
    }
}

}  // namespace

extern "C" {

GDOP_API double* GDOP_CALL GDOP_Matrix_2X1D(const double* sat1, const double* sat2,
                                            const double* station1, const double* station2,
                                            const double* area, double step, double sigmaTime,
                                            double sigmaSatPos, int* dims) {
    return Result_Of([&] {
        return gdop::Map_2X1D(sat1, sat2, station1, station2, area, step, sigmaTime, sigmaSatPos,
                              dims);
    });
}

GDOP_API double* GDOP_CALL Error_Ellipse_2X1D(const double* sat1, const double* sat2,
                                              const double* station1, const double* station2,
                                              const double* target, double sigmaTime,
                                              double sigmaSatPos, double probability, int* count) {
    return Result_Of([&] {
        return gdop::Ellipse_2X1D(sat1, sat2, station1, station2, target, sigmaTime, sigmaSatPos,
                                  probability, count);
    });
}

GDOP_API double* GDOP_CALL GDOP_Matrix_DTFO(const double* sat1, const double* sat2,
                                            const double* station, const double* area, double step,
                                            double sigmaTime, double sigmaFreq, double sigmaSatPos,
                                            double sigmaSatVel, double freqUplink,
                                            double freqDownlink, int* dims) {
    return Result_Of([&] {
        return gdop::Map_DTFO(sat1, sat2, station, area, step, sigmaTime, sigmaFreq, sigmaSatPos,
                              sigmaSatVel, freqUplink, freqDownlink, dims);
    });
}

GDOP_API double* GDOP_CALL Error_Ellipse_DTFO(const double* sat1, const double* sat2,
                                              const double* station, const double* target,
                                              double sigmaTime, double sigmaFreq,
                                              double sigmaSatPos, double sigmaSatVel,
                                              double freqUplink, double freqDownlink,
                                              double probability, int* count) {
    return Result_Of([&] {
        return gdop::Ellipse_DTFO(sat1, sat2, station, target, sigmaTime, sigmaFreq, sigmaSatPos,
                                  sigmaSatVel, freqUplink, freqDownlink, probability, count);
    });
}

GDOP_API double* GDOP_CALL GDOP_Matrix_2DFO(const double* sat1, const double* sat2,
                                            const double* sat3, const double* area, double step,
                                            double sigmaFreq, double sigmaSatPos,
                                            double sigmaSatVel, double freqUplink, int* dims) {
    return Result_Of([&] {
        return gdop::Map_2DFO(sat1, sat2, sat3, area, step, sigmaFreq, sigmaSatPos, sigmaSatVel,
                              freqUplink, dims);
    });
}

GDOP_API double* GDOP_CALL Error_Ellipse_2DFO(const double* sat1, const double* sat2,
                                              const double* sat3, const double* target,
                                              double sigmaFreq, double sigmaSatPos,
                                              double sigmaSatVel, double freqUplink,
                                              double probability, int* count) {
    return Result_Of([&] {
        return gdop::Ellipse_2DFO(sat1, sat2, sat3, target, sigmaFreq, sigmaSatPos, sigmaSatVel,
                                  freqUplink, probability, count);
    });
}

GDOP_API void GDOP_CALL freeBuff(double* p) {
    delete[] p;
}

}  // extern "C"
