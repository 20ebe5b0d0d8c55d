// covariance -- a satellite's position-velocity error covariance: the 6x6
// matrix, its check, the radial/along-track/cross-track (RTN) axes and the
// rotation of a covariance from an ephemeris's frame or from RTN to ECEF.
//
// A state error is e = (dx, dy, dz, dvx, dvy, dvz) in m and m/s; its
// covariance C = E[e e^T] is 6x6, row-major, in m^2, m^2/s and m^2/s^2.
//
// RTN axes. Of a satellite at ECEF position r (m) with Earth-fixed velocity
// v (m/s): R = r/|r|, N = (r x w)/|r x w| with w = v + Omega x r the
// inertial velocity resolved on ECEF axes (Omega the Earth's rotation about
// z), T = N x R, so that T points along the inertial motion. For a
// geostationary satellite w is the orbital velocity and T lies along the
// orbit, not along the (nearly zero) Earth-fixed velocity.
//
// Rotation to ECEF. A covariance in an inertial frame F becomes the ECEF
// one through the exact linear map of state errors,
// e_ecef = [[M, 0], [dM/dt, M]] e_F (frames.h), C_ecef = T C T^T. A
// covariance on RTN axes (CCSDS COV_REF_FRAME = RTN) is one of the inertial
// state; its errors resolved on ECEF axes are A^T e (A the RTN axes as
// rows), and the Earth-fixed velocity error of an inertial one is
// dv_ecef = dv - Omega x dr: T = [[A^T, 0], [-[Omega]x A^T, A^T]].
//
// Nothing here allocates; every routine may run on any thread.
#pragma once

#include <array>
#include <string>

#include "orbits/frames.h"

namespace gdop::orbits {

using Matrix6 = std::array<double, 36>;  // row-major, (x, y, z, vx, vy, vz)
using Axes3 = std::array<std::array<double, 3>, 3>;

// Rtn_Axes -- rows R, T, N (unit vectors, ECEF components) of a satellite
// at ECEF pos_m with Earth-fixed vel_mps. Position at the Earth's centre, or
// inertial motion along the radius, leaves N undefined: the rows are NaN.
Axes3 Rtn_Axes(const std::array<double, 3>& pos_m, const std::array<double, 3>& vel_mps);

// Diagonal_Rtn -- the covariance (ECEF, m and m/s) of Earth-fixed position
// and velocity errors independent along the RTN axes of the state, with
// one-sigma pos_m[0..2] (R, T, N; m) and vel_mps[0..2] (R, T, N; m/s):
// [[A^T Dp A, 0], [0, A^T Dv A]], no position-velocity terms.
Matrix6 Diagonal_Rtn(const Axes3& rtn, const std::array<double, 3>& sigma_pos_m,
                     const std::array<double, 3>& sigma_vel_mps);

// Transform -- T C T^T for a 6x6 map t of state errors.
Matrix6 Transform(const Matrix6& t, const Matrix6& c);

// Rtn_To_Ecef -- a covariance of the inertial state on the RTN axes rtn to
// ECEF (position and Earth-fixed velocity errors), as the header says.
Matrix6 Rtn_To_Ecef(const Matrix6& c_rtn, const Axes3& rtn);

// Frame_To_Ecef -- a covariance in frame f at t_utc_s to ECEF; ITRF is
// returned unchanged. Throws std::runtime_error when ERFA refuses the date.
Matrix6 Frame_To_Ecef(const Matrix6& c, Frame f, double t_utc_s, const Earth_Orientation& eop);

// Covariance_Problem -- what makes c no covariance, or empty when it is
// one: a value not finite or over 1e30, a negative variance, a variance of zero whose
// row is not, or a correlation matrix (c scaled by its variances, so that
// kilometres and kilometres per second weigh alike) with an eigenvalue
// below -1e-9: not positive semi-definite. c must be symmetric.
std::string Covariance_Problem(const Matrix6& c);

// Lower_Triangle -- the symmetric matrix of the 21 values of its lower
// triangle row by row (c11; c21 c22; c31 c32 c33; ...), each times scale
// (1e6 from km^2, km^2/s and km^2/s^2 alike to m).
Matrix6 Lower_Triangle(const double* values21, double scale);

}  // namespace gdop::orbits
