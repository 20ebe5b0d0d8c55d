// The seven C exports. Each forwards to its geometry's body; std::bad_alloc
// passes through to the caller untouched.
#include "gdop/gdop.h"
#include "models/model_2dfo.h"
#include "models/model_2x1d.h"
#include "models/model_dtfo.h"

extern "C" {

GDOP_API double* GDOP_CALL GDOP_Matrix_2X1D(const double* sat1, const double* sat2,
                                            const double* station1, const double* station2,
                                            const double* area, double step, double sigmaTime,
                                            double sigmaSatPos, int* dims) {
    return gdop::Map_2X1D(sat1, sat2, station1, station2, area, step, sigmaTime, sigmaSatPos, dims);
}

GDOP_API double* GDOP_CALL Error_Ellipse_2X1D(const double* sat1, const double* sat2,
                                              const double* station1, const double* station2,
                                              const double* target, double sigmaTime,
                                              double sigmaSatPos, double probability, int* count) {
    return gdop::Ellipse_2X1D(sat1, sat2, station1, station2, target, sigmaTime, sigmaSatPos,
                              probability, count);
}

GDOP_API double* GDOP_CALL GDOP_Matrix_DTFO(const double* sat1, const double* sat2,
                                            const double* station, const double* area, double step,
                                            double sigmaTime, double sigmaFreq, double sigmaSatPos,
                                            double sigmaSatVel, double freqUplink,
                                            double freqDownlink, int* dims) {
    return gdop::Map_DTFO(sat1, sat2, station, area, step, sigmaTime, sigmaFreq, sigmaSatPos,
                          sigmaSatVel, freqUplink, freqDownlink, dims);
}

GDOP_API double* GDOP_CALL Error_Ellipse_DTFO(const double* sat1, const double* sat2,
                                              const double* station, const double* target,
                                              double sigmaTime, double sigmaFreq,
                                              double sigmaSatPos, double sigmaSatVel,
                                              double freqUplink, double freqDownlink,
                                              double probability, int* count) {
    return gdop::Ellipse_DTFO(sat1, sat2, station, target, sigmaTime, sigmaFreq, sigmaSatPos,
                              sigmaSatVel, freqUplink, freqDownlink, probability, count);
}

GDOP_API double* GDOP_CALL GDOP_Matrix_2DFO(const double* sat1, const double* sat2,
                                            const double* sat3, const double* area, double step,
                                            double sigmaFreq, double sigmaSatPos,
                                            double sigmaSatVel, double freqUplink, int* dims) {
    return gdop::Map_2DFO(sat1, sat2, sat3, area, step, sigmaFreq, sigmaSatPos, sigmaSatVel,
                          freqUplink, dims);
}

GDOP_API double* GDOP_CALL Error_Ellipse_2DFO(const double* sat1, const double* sat2,
                                              const double* sat3, const double* target,
                                              double sigmaFreq, double sigmaSatPos,
                                              double sigmaSatVel, double freqUplink,
                                              double probability, int* count) {
    return gdop::Ellipse_2DFO(sat1, sat2, sat3, target, sigmaFreq, sigmaSatPos, sigmaSatVel,
                              freqUplink, probability, count);
}

GDOP_API void GDOP_CALL freeBuff(double* p) {
    delete[] p;
}

}  // extern "C"
