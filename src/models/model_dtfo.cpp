/*
 * Sets up the two-satellite, one-station model. The station-leg terms do not depend on the
 * emitter, so they are computed here and Linearise_DTFO only combines them with the emitter-leg
 * terms.
 */
#include "models/model_dtfo.h"

namespace gdop {

Model_DTFO Prepare_DTFO(const double* sat1, const double* sat2, const double* station,
                        double sigmaTime, double sigmaFreq, double sigmaSatPos, double sigmaSatVel,
                        double freqUplink, double freqDownlink) {
    Model_DTFO m{};
    m.s1 = Vec3_From(sat1);
    m.v1 = Vec3_From(sat1 + 3);
    m.s2 = Vec3_From(sat2);
    m.v2 = Vec3_From(sat2 + 3);
    const Vec3 g1 = Geo_To_ECEF(Geo_Point_From(station));
    const Sight l1 = Sight_Of(g1, m.s1);
    const Sight l2 = Sight_Of(g1, m.s2);
    m.uG1S1 = l1.u;
    m.uG1S2 = l2.u;
    m.dopG1S1 = (freqDownlink / (kLightSpeed * l1.d)) * Perp(m.v1, l1.u);
    m.dopG1S2 = (freqDownlink / (kLightSpeed * l2.d)) * Perp(m.v2, l2.u);
    const double downOverC = freqDownlink / kLightSpeed;
    m.velG1S1 = downOverC * l1.u;
    m.velG1S2 = downOverC * l2.u;
    m.upOverC = freqUplink / kLightSpeed;
    m.freqUplink = freqUplink;
    // The time error is turned into a path length: 10 ns is about 3 m, giving about 18 m^2. The
    // frequency entry stays in Hz^2, so the rows of H and B must keep this order of units.
    const double tdoa = 2.0 * Square(sigmaTime * kLightSpeed);
    const double fdoa = 2.0 * Square(sigmaFreq);
    m.r = {tdoa, 0.0, 0.0, 0.0, fdoa, 0.0, 0.0, 0.0, 0.0};
    const double pos = Square(sigmaSatPos);
    const double vel = Square(sigmaSatVel);
    m.sPos = {pos, 0.0, 0.0, 0.0, pos, 0.0, 0.0, 0.0, pos};
    m.sVel = {vel, 0.0, 0.0, 0.0, vel, 0.0, 0.0, 0.0, vel};
    return m;
}

}  // namespace gdop
