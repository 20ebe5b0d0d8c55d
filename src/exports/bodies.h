// bodies -- what the six computing exports compute, in C++: the map of a
// geometry over an area, and the trace of its error ellipse at a target.
// Arguments, results and failures as in gdop.h; std::bad_alloc passes
// through (the exports decide how a host receives it).
#pragma once

namespace gdop {

double* Map_2X1D(const double* sat1, const double* sat2, const double* station1,
                 const double* station2, const double* area, double step, double sigmaTime,
                 double sigmaSatPos, int* dims);
double* Ellipse_2X1D(const double* sat1, const double* sat2, const double* station1,
                     const double* station2, const double* target, double sigmaTime,
                     double sigmaSatPos, double probability, int* count);

double* Map_DTFO(const double* sat1, const double* sat2, const double* station, const double* area,
                 double step, double sigmaTime, double sigmaFreq, double sigmaSatPos,
                 double sigmaSatVel, double freqUplink, double freqDownlink, int* dims);
double* Ellipse_DTFO(const double* sat1, const double* sat2, const double* station,
                     const double* target, double sigmaTime, double sigmaFreq, double sigmaSatPos,
                     double sigmaSatVel, double freqUplink, double freqDownlink, double probability,
                     int* count);

double* Map_2DFO(const double* sat1, const double* sat2, const double* sat3, const double* area,
                 double step, double sigmaFreq, double sigmaSatPos, double sigmaSatVel,
                 double freqUplink, int* dims);
double* Ellipse_2DFO(const double* sat1, const double* sat2, const double* sat3,
                     const double* target, double sigmaFreq, double sigmaSatPos, double sigmaSatVel,
                     double freqUplink, double probability, int* count);

}  // namespace gdop
