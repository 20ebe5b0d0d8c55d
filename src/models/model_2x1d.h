// 2X1D -- two relay satellites to station G2, and G1 receiving directly.
//
// Measurement 1: path through S1 minus path through S2; measurement 2:
// path through S1 minus the direct path to G1; both in metres. Error
// sources: the two satellite positions. Rows 1 and 2 of H are the negative
// gradients of the two path differences in T, the B rows their gradients
// in S1 and S2; negating both H rows together leaves P unchanged.
#pragma once

#include <array>

#include "geo/geo.h"
#include "linalg/propagate.h"

namespace gdop {

// What one call fixes: satellites, stations, lines of sight from G2, the
// noise covariance and the position covariance of each satellite.
struct Model_2X1D {
    Vec3 s1, s2, g1;
    Vec3 uG2S1, uG2S2;  // u(G2->S1), u(G2->S2)
    Matrix3 r;          // diag(2 (c sigmaTime)^2, same, 0), m^2
    Matrix3 sPos;       // sigmaSatPos^2 I, m^2
};

// Linearised model at one emitter point.
struct Linear_2X1D {
    Matrix3 h, r;
    std::array<Error_Term, 2> terms;  // position of S1, position of S2
};

// Prepare_2X1D -- sat1, sat2: ECEF positions (3 doubles, m); station1 (G1),
// station2 (G2): geo points; sigmaTime (s), sigmaSatPos (m).
Model_2X1D Prepare_2X1D(const double* sat1, const double* sat2, const double* station1,
                        const double* station2, double sigmaTime, double sigmaSatPos);

// Linearise_2X1D -- H, R and the error terms at emitter point t (ECEF, m).
inline Linear_2X1D Linearise_2X1D(const Model_2X1D& m, const Vec3& t) {
    const Vec3 u1 = Sight_Of(t, m.s1).u;
    const Vec3 u2 = Sight_Of(t, m.s2).u;
    const Vec3 u3 = Sight_Of(t, m.g1).u;
    const Vec3 h1 = u1 - u2;
    const Vec3 h2 = u1 - u3;
    const Vec3 h3 = Surface_Row(t);
    const Vec3 b1 = u1 - m.uG2S1;
    const Vec3 b2 = m.uG2S2 - u2;
    return {{h1.x, h1.y, h1.z, h2.x, h2.y, h2.z, h3.x, h3.y, h3.z},
            m.r,
            {{{{b1.x, b1.y, b1.z, b1.x, b1.y, b1.z, 0.0, 0.0, 0.0}, &m.sPos},
              {{b2.x, b2.y, b2.z, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, &m.sPos}}}};
}

// Covariance_2X1D -- position-error covariance P (ECEF, m^2) at t; all NaN
// where the geometry cannot be inverted.
inline Matrix3 Covariance_2X1D(const Model_2X1D& m, const Vec3& t) {
    Linear_2X1D l = Linearise_2X1D(m, t);
    return Propagate_Covariance(l.h, l.r, l.terms.data(), l.terms.size());
}

}  // namespace gdop
