// 2DFO -- two FDOAs through three relay satellites, S1 the reference.
//
// FDOA 1 compares S1 with S2, FDOA 2 compares S1 with S3, both in Hz from
// the Doppler of the uplink carrier on each emitter-satellite leg. Error
// sources: positions of S1, S2, S3, then velocities of S1, S2, S3. Rows of
// H and of every B are the gradients of the two FDOAs. The two FDOAs are
// treated as having independent noise, although both use S1's channel.
#pragma once

#include <array>

#include "geo/geo.h"
#include "linalg/propagate.h"

namespace gdop {

struct Model_2DFO {
    Vec3 s[3], v[3];
    double freqUplink;   // Hz
    double upOverC;      // fUp/c, Hz/(m/s)
    double negUpOverC;   // (-fUp)/c
    Matrix3 r;           // diag(2 sigmaFreq^2, same, 0), Hz^2
    Matrix3 sPos, sVel;  // sigmaSatPos^2 I (m^2), sigmaSatVel^2 I ((m/s)^2)
};

struct Linear_2DFO {
    Matrix3 h, r;
    std::array<Error_Term, 6> terms;  // pos S1, S2, S3, vel S1, S2, S3
};

// Prepare_2DFO -- sat1 (reference), sat2, sat3: states (6 doubles: ECEF m,
// ECEF m/s); sigmas in Hz, m, m/s; freqUplink in Hz.
Model_2DFO Prepare_2DFO(const double* sat1, const double* sat2, const double* sat3,
                        double sigmaFreq, double sigmaSatPos, double sigmaSatVel,
                        double freqUplink);

inline Linear_2DFO Linearise_2DFO(const Model_2DFO& m, const Vec3& t) {
    Vec3 u[3], gw[3], ngw[3];
    for (int k = 0; k < 3; ++k) {
        const Sight e = Sight_Of(t, m.s[k]);
        u[k] = e.u;
        const Vec3 w = Perp(m.v[k], e.u);
        const double dc = e.d * kLightSpeed;
        gw[k] = (m.freqUplink / dc) * w;
        ngw[k] = ((-1.0 * m.freqUplink) / dc) * w;
    }
    const Vec3 h1 = gw[1] - gw[0];
    const Vec3 h2 = gw[2] - gw[0];
    const Vec3 h3 = Surface_Row(t);
    const Vec3 f1 = m.upOverC * u[0];
    const Vec3 f2 = m.negUpOverC * u[1];
    const Vec3 f3 = m.negUpOverC * u[2];
    const Vec3& p1 = gw[0];
    const Vec3& p2 = ngw[1];
    const Vec3& p3 = ngw[2];
    return {{h1.x, h1.y, h1.z, h2.x, h2.y, h2.z, h3.x, h3.y, h3.z},
            m.r,
            {{{{p1.x, p1.y, p1.z, p1.x, p1.y, p1.z, 0.0, 0.0, 0.0}, &m.sPos},
              {{p2.x, p2.y, p2.z, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, &m.sPos},
              {{0.0, 0.0, 0.0, p3.x, p3.y, p3.z, 0.0, 0.0, 0.0}, &m.sPos},
              {{f1.x, f1.y, f1.z, f1.x, f1.y, f1.z, 0.0, 0.0, 0.0}, &m.sVel},
              {{f2.x, f2.y, f2.z, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, &m.sVel},
              {{0.0, 0.0, 0.0, f3.x, f3.y, f3.z, 0.0, 0.0, 0.0}, &m.sVel}}}};
}

// Covariance_2DFO -- P (ECEF, m^2) at t; all NaN where H cannot be inverted.
inline Matrix3 Covariance_2DFO(const Model_2DFO& m, const Vec3& t) {
    Linear_2DFO l = Linearise_2DFO(m, t);
    return Propagate_Covariance(l.h, l.r, l.terms.data(), l.terms.size());
}

}  // namespace gdop
