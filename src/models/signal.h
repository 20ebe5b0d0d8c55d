// signal -- the one-sigma errors of a time and a frequency difference that
// a signal allows: Stein's bounds (S. Stein, "Algorithms for ambiguity
// function processing", IEEE Trans. ASSP 29(3), 1981) for a signal of flat
// spectrum over bandwidth B (Hz), integrated coherently over T (s), received
// on two channels of signal-to-noise ratios g1, g2 in that bandwidth:
//   sigma_TDOA = sqrt(3) / (pi B sqrt(B T g))   s
//   sigma_FDOA = sqrt(3) / (pi T sqrt(B T g))   Hz
// with the effective ratio 1/g = (1/g1 + 1/g2 + 1/(g1 g2)) / 2. They are the
// Cramer-Rao bounds of the cross-ambiguity peak's position for Gaussian
// signal and noise (the Knapp-Carter integral over a flat band). A
// receiving channel's own one-sigma error, as the engine's Errors take it,
// is the bound divided by sqrt 2: two channels' variances add up to the
// difference's.
#pragma once

#include <cmath>

#include "gdop/earth.hpp"

namespace gdop {

struct Stein_Bounds {
    double sigma_tdoa_s, sigma_fdoa_hz;  // of a difference
    double sigma_time_s, sigma_freq_hz;  // of one receiving channel
};

// Stein_Bounds_Of -- the bounds for bandwidth_hz > 0, integration_s > 0 and
// both channels at snr_db (dB in the bandwidth). Non-positive inputs give
// non-finite bounds.
inline Stein_Bounds Stein_Bounds_Of(double bandwidth_hz, double integration_s, double snr_db) {
    const double g1 = std::pow(10.0, snr_db / 10.0), g2 = g1;
    const double g = 1.0 / ((1.0 / g1 + 1.0 / g2 + 1.0 / (g1 * g2)) / 2.0);
    const double root = std::sqrt(bandwidth_hz * integration_s * g);
    const double tdoa = std::sqrt(3.0) / (kPi * bandwidth_hz * root);
    const double fdoa = std::sqrt(3.0) / (kPi * integration_s * root);
    return {tdoa, fdoa, tdoa / std::sqrt(2.0), fdoa / std::sqrt(2.0)};
}

}  // namespace gdop
