/*
 * Forms a geometry's two measurements from exact path lengths and range rates. Measure picks the
 * formula by kind, and each formula subtracts terms built from the same two helpers, keeping no
 * state between calls. Satellite 0 is the reference in all three, so its errors enter both
 * results.
 */
#include "models/measure.h"

#include <cmath>

namespace gdop {

namespace {

double Distance(const Vec3& a, const Vec3& b) {
    return Sight_Of(a, b).d;
}

// V.u(a->s): the rate at which satellite s (moving at v) leaves point a.
double Range_Rate(const Vec3& a, const Vec3& s, const Vec3& v) {
    // Point a counts as fixed in ECEF, so only the satellite's velocity contributes.
    return Dot(v, Sight_Of(a, s).u);
}

double Leg_Sign(Leg_Model legs) {
    return legs == Leg_Model::kRelayed ? 1.0 : -1.0;
}

std::array<double, 2> Measure_2X1D(const Measure_Setup& m, const Sat_States& s, const Vec3& t) {
    const double sign = Leg_Sign(m.legs);
    // With legs of 1000 m and 900 m, p1 is 100 m referenced and 1900 m relayed.
    const double p1 = Distance(t, s.pos[0]) + sign * Distance(m.g2, s.pos[0]);
    const double p2 = Distance(t, s.pos[1]) + sign * Distance(m.g2, s.pos[1]);
    return {p1 - p2, p1 - Distance(t, m.g1)};
}

std::array<double, 2> Measure_DTFO(const Measure_Setup& m, const Sat_States& s, const Vec3& t) {
    const double sign = Leg_Sign(m.legs);
    const double p1 = Distance(t, s.pos[0]) + sign * Distance(m.g1, s.pos[0]);
    const double p2 = Distance(t, s.pos[1]) + sign * Distance(m.g1, s.pos[1]);
    const double up = Range_Rate(t, s.pos[0], s.vel[0]) - Range_Rate(t, s.pos[1], s.vel[1]);
    const double down = Range_Rate(m.g1, s.pos[0], s.vel[0]) - Range_Rate(m.g1, s.pos[1], s.vel[1]);
    // Carrier over light speed turns m/s into Hz: 6 GHz gives about 20 Hz per m/s. The leg sign
    // applies to the station's part alone.
    return {p1 - p2,
            (m.freqUplink / kLightSpeed) * up + sign * (m.freqDownlink / kLightSpeed) * down};
}

std::array<double, 2> Measure_2DFO(const Measure_Setup& m, const Sat_States& s, const Vec3& t) {
    const double k = m.freqUplink / kLightSpeed;
    const double r1 = Range_Rate(t, s.pos[0], s.vel[0]);
    // Only this kind reads the third satellite, so its state must be filled.
    return {k * (r1 - Range_Rate(t, s.pos[1], s.vel[1])),
            k * (r1 - Range_Rate(t, s.pos[2], s.vel[2]))};
}

}  // namespace

std::array<double, 2> Measure(const Measure_Setup& m, const Sat_States& s, const Vec3& t) {
    switch (m.kind) {
        case Measure_Kind::k2X1D:
            return Measure_2X1D(m, s, t);
        case Measure_Kind::kDTFO:
            return Measure_DTFO(m, s, t);
        case Measure_Kind::k2DFO:
            return Measure_2DFO(m, s, t);
    }
    // Reached only when kind holds none of the enumerators.
    return {NAN, NAN};
}

}  // namespace gdop
