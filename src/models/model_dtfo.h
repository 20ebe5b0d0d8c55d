// DTFO -- one TDOA and one FDOA through two relay satellites to one station.
//
// Both paths run emitter -> satellite -> station G1; the uplink carrier
// applies on the emitter legs, the downlink carrier on the station legs,
// and both differences are referenced to the station. Measurement 1 is the
// path difference Delta (m), measurement 2 the frequency difference Phi
// (Hz); error sources: positions of S1, S2, then velocities of S1, S2.
// Every row of H and of the B matrices is the gradient of Delta or Phi, so
// the TDOA-FDOA cross term that the satellite positions put into Q carries
// the sign of the physical model.
#pragma once

#include <array>

#include "geo/geo.h"
#include "linalg/propagate.h"

namespace gdop {

struct Model_DTFO {
    Vec3 s1, v1, s2, v2;
    Vec3 uG1S1, uG1S2;      // u(G1->S1), u(G1->S2)
    Vec3 dopG1S1, dopG1S2;  // (fDown/(c d(G1,Sk))) perp(Vk, u(G1->Sk)), Hz/m
    Vec3 velG1S1, velG1S2;  // (fDown/c) u(G1->Sk), Hz/(m/s)
    double upOverC;         // fUp/c, Hz/(m/s)
    double freqUplink;      // Hz
    Matrix3 r;              // diag(2 (c sigmaTime)^2 m^2, 2 sigmaFreq^2 Hz^2, 0)
    Matrix3 sPos, sVel;     // sigmaSatPos^2 I (m^2), sigmaSatVel^2 I ((m/s)^2)
};

struct Linear_DTFO {
    Matrix3 h, r;
    std::array<Error_Term, 4> terms;  // pos S1, pos S2, vel S1, vel S2
};

// Prepare_DTFO -- sat1, sat2: states (6 doubles: ECEF m, ECEF m/s);
// station: geo point; sigmas in s, Hz, m, m/s; carriers in Hz.
Model_DTFO Prepare_DTFO(const double* sat1, const double* sat2, const double* station,
                        double sigmaTime, double sigmaFreq, double sigmaSatPos, double sigmaSatVel,
                        double freqUplink, double freqDownlink);

inline Linear_DTFO Linearise_DTFO(const Model_DTFO& m, const Vec3& t) {
    const Sight e1 = Sight_Of(t, m.s1);
    const Sight e2 = Sight_Of(t, m.s2);
    const Vec3 a1 = Perp(m.v1, e1.u);
    const Vec3 a2 = Perp(m.v2, e2.u);
    const double f1 = m.freqUplink / (kLightSpeed * e1.d);
    const double f2 = m.freqUplink / (kLightSpeed * e2.d);
    const Vec3 fa1 = f1 * a1;
    const Vec3 fa2 = f2 * a2;
    const Vec3 h1 = e2.u - e1.u;
    const Vec3 h2 = fa2 - fa1;
    const Vec3 h3 = Surface_Row(t);
    const Vec3 p1t = e1.u - m.uG1S1;
    const Vec3 p1f = fa1 - m.dopG1S1;
    const Vec3 p2t = m.uG1S2 - e2.u;
    const Vec3 p2f = m.dopG1S2 - fa2;
    const Vec3 v1f = m.upOverC * e1.u - m.velG1S1;
    const Vec3 v2f = m.velG1S2 - m.upOverC * e2.u;
    return {{h1.x, h1.y, h1.z, h2.x, h2.y, h2.z, h3.x, h3.y, h3.z},
            m.r,
            {{{{p1t.x, p1t.y, p1t.z, p1f.x, p1f.y, p1f.z, 0.0, 0.0, 0.0}, &m.sPos},
              {{p2t.x, p2t.y, p2t.z, p2f.x, p2f.y, p2f.z, 0.0, 0.0, 0.0}, &m.sPos},
              {{0.0, 0.0, 0.0, v1f.x, v1f.y, v1f.z, 0.0, 0.0, 0.0}, &m.sVel},
              {{0.0, 0.0, 0.0, v2f.x, v2f.y, v2f.z, 0.0, 0.0, 0.0}, &m.sVel}}}};
}

// Covariance_DTFO -- P (ECEF, m^2) at t; all NaN where H cannot be inverted.
inline Matrix3 Covariance_DTFO(const Model_DTFO& m, const Vec3& t) {
    Linear_DTFO l = Linearise_DTFO(m, t);
    return Propagate_Covariance(l.h, l.r, l.terms.data(), l.terms.size());
}

}  // namespace gdop
