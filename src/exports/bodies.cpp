/*
 * Binds each geometry's model to the two computations the exports offer, a map over an area and an
 * error ellipse at a target. Both paths first prepare a model from the raw arrays and sigmas. A
 * map then hands the area scan a callback that fills rows from that model, while an ellipse
 * evaluates one covariance at the target and has it traced into points. The functions keep no
 * state between calls, and the resulting array is passed on as it comes.
 */
#include "exports/bodies.h"

#include "ellipse/ellipse.h"
#include "grid/grid.h"
#include "models/rows.h"

namespace gdop {

double* Map_2X1D(const double* sat1, const double* sat2, const double* station1,
                 const double* station2, const double* area, double step, double sigmaTime,
                 double sigmaSatPos, int* dims) {
    const Model_2X1D m = Prepare_2X1D(sat1, sat2, station1, station2, sigmaTime, sigmaSatPos);
    // The callback holds m by reference, and m lives in this stack frame, so the callback must not
    // be kept or run after this function returns.
    return Scan_Area(area, step, dims, [&m](const Grid_Axes& g, int row0, int row1, double* out) {
        Map_Rows_2X1D(m, g, row0, row1, out);
    });
}

double* Ellipse_2X1D(const double* sat1, const double* sat2, const double* station1,
                     const double* station2, const double* target, double sigmaTime,
                     double sigmaSatPos, double probability, int* count) {
    const Model_2X1D m = Prepare_2X1D(sat1, sat2, station1, station2, sigmaTime, sigmaSatPos);
    // Only two values are read from target, longitude then latitude in degrees; the height is
    // fixed at 0, which puts the target on the ellipsoid.
    const Geo_Point e{target[0], target[1], 0.0};
    return Ellipse_Points(Covariance_2X1D(m, Geo_To_ECEF(e)), e, count, probability);
}

double* Map_DTFO(const double* sat1, const double* sat2, const double* station, const double* area,
                 double step, double sigmaTime, double sigmaFreq, double sigmaSatPos,
                 double sigmaSatVel, double freqUplink, double freqDownlink, int* dims) {
    // Neighbouring arguments share the type double, so a swapped sigma or frequency still
    // compiles; keep this order identical in the map and the ellipse, or the two will describe
    // different models.
    const Model_DTFO m = Prepare_DTFO(sat1, sat2, station, sigmaTime, sigmaFreq, sigmaSatPos,
                                      sigmaSatVel, freqUplink, freqDownlink);
    return Scan_Area(area, step, dims, [&m](const Grid_Axes& g, int row0, int row1, double* out) {
        Map_Rows_DTFO(m, g, row0, row1, out);
    });
}

double* Ellipse_DTFO(const double* sat1, const double* sat2, const double* station,
                     const double* target, double sigmaTime, double sigmaFreq, double sigmaSatPos,
                     double sigmaSatVel, double freqUplink, double freqDownlink, double probability,
                     int* count) {
    const Model_DTFO m = Prepare_DTFO(sat1, sat2, station, sigmaTime, sigmaFreq, sigmaSatPos,
                                      sigmaSatVel, freqUplink, freqDownlink);
    const Geo_Point e{target[0], target[1], 0.0};
    return Ellipse_Points(Covariance_DTFO(m, Geo_To_ECEF(e)), e, count, probability);
}

double* Map_2DFO(const double* sat1, const double* sat2, const double* sat3, const double* area,
                 double step, double sigmaFreq, double sigmaSatPos, double sigmaSatVel,
                 double freqUplink, int* dims) {
    // Here a third satellite takes the place of a station, and sigmaFreq comes first because this
    // geometry has no time sigma.
    const Model_2DFO m =
        Prepare_2DFO(sat1, sat2, sat3, sigmaFreq, sigmaSatPos, sigmaSatVel, freqUplink);
    return Scan_Area(area, step, dims, [&m](const Grid_Axes& g, int row0, int row1, double* out) {
        Map_Rows_2DFO(m, g, row0, row1, out);
    });
}

double* Ellipse_2DFO(const double* sat1, const double* sat2, const double* sat3,
                     const double* target, double sigmaFreq, double sigmaSatPos, double sigmaSatVel,
                     double freqUplink, double probability, int* count) {
    const Model_2DFO m =
        Prepare_2DFO(sat1, sat2, sat3, sigmaFreq, sigmaSatPos, sigmaSatVel, freqUplink);
    const Geo_Point e{target[0], target[1], 0.0};
    // The target is used in two forms: ECEF metres for the covariance, degrees for placing the
    // outline.
    return Ellipse_Points(Covariance_2DFO(m, Geo_To_ECEF(e)), e, count, probability);
}

}  // namespace gdop
