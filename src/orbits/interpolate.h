// interpolate -- a state between ephemeris samples, by Lagrange or Hermite
// polynomials as an ephemeris file prescribes.
//
// The velocity returned is always the time derivative of the interpolated
// position polynomial, so position and velocity agree (a finite difference
// of positions gives the velocity), whatever the samples' velocities are.
#pragma once

#include <array>
#include <cstddef>

namespace gdop::orbits {

// One sample: time (UTC s, POSIX) and a state in the sample's frame (m, m/s).
struct Sample {
    double t_s = 0.0;
    std::array<double, 3> pos_m{};
    std::array<double, 3> vel_mps{};
};

enum class Method {
    kLagrange,  // positions only: degree+1 samples
    kHermite,   // positions and velocities: ceil((degree+1)/2) samples
};

// Samples_For -- how many samples a polynomial of `degree` takes.
// Given method and degree >= 1; returns at least 2.
int Samples_For(Method method, int degree);

// Interpolate -- position and velocity at t_s from the n samples s[0..n-1]
// (times strictly increasing, n >= 2, t_s inside or near them). Lagrange
// uses the sample positions; Hermite their positions and velocities. Time is
// taken relative to the middle sample and scaled by the samples' span, so
// the polynomial is well conditioned at POSIX times.
// Returns pos_m (m) and vel_mps (m/s) in the samples' frame; non-finite
// samples give non-finite results.
void Interpolate(Method method, const Sample* s, int n, double t_s, std::array<double, 3>& pos_m,
                 std::array<double, 3>& vel_mps);

// Window_Start -- first index of the `count` samples around t_s in the
// sorted times t[0..n-1]: centred on the interval holding t_s, shifted to
// stay inside the table. Given count <= n.
std::size_t Window_Start(const double* t, std::size_t n, std::size_t count, double t_s);

}  // namespace gdop::orbits
