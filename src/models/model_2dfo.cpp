/*
 * Gathers what stays fixed while the emitter point moves: satellite states, carrier ratios and
 * diagonal covariances. Linearise_2DFO reads them at each point and returns error terms that point
 * at sPos and sVel, so the model must outlive those linearisations.
 */
#include "models/model_2dfo.h"

namespace gdop {

Model_2DFO Prepare_2DFO(const double* sat1, const double* sat2, const double* sat3,
                        double sigmaFreq, double sigmaSatPos, double sigmaSatVel,
                        double freqUplink) {
    Model_2DFO m{};
    const double* sats[3] = {sat1, sat2, sat3};
    for (int k = 0; k < 3; ++k) {
        m.s[k] = Vec3_From(sats[k]);
        m.v[k] = Vec3_From(sats[k] + 3);
    }
    m.freqUplink = freqUplink;
    m.upOverC = freqUplink / kLightSpeed;
    m.negUpOverC = (-1.0 * freqUplink) / kLightSpeed;
    const double sf = Square(sigmaFreq);
    const double fdoa = sf + sf;
    m.r = {fdoa, 0.0, 0.0, 0.0, fdoa, 0.0, 0.0, 0.0, 0.0};
    const double pos = Square(sigmaSatPos);
    const double vel = Square(sigmaSatVel);
    m.sPos = {pos, 0.0, 0.0, 0.0, pos, 0.0, 0.0, 0.0, pos};
    m.sVel = {vel, 0.0, 0.0, 0.0, vel, 0.0, 0.0, 0.0, vel};
    return m;
}

}  // namespace gdop
