// options -- the measurement model's options, one form for all three
// geometries: correlated channel noise and a reference emitter.
//
// Channel noise. Each difference compares two receiving channels whose
// errors are independent, of one-sigma sigma each. Two differences that
// share a channel, x1 = c0 - c1 and x2 = c0 - c2, have
// R = sigma^2 [[2, 1], [1, 2]]: 2X1D's differences share satellite 1's path
// (timing, c sigma_time in metres), 2DFO's share satellite 1's channel
// (sigma_freq in Hz). DTFO's TDOA and FDOA compare times and frequencies,
// whose errors are independent, so its R has no cross term in either model.
//
// Reference emitter. The target's measured differences minus those of an
// emitter at a known place, compared with the model's difference for the
// two. An error common to both measurements (a satellite's position or
// velocity, a station's leg) enters through B(target) - B(reference); the
// two measurements' noises are independent, so R(target) + R(reference);
// the difference varies with the target only, so H is the target's. At the
// reference itself every satellite term is exactly zero.
//
// Nothing here allocates.
#pragma once

#include "linalg/matrix3.h"
#include "models/model_2dfo.h"
#include "models/model_2x1d.h"
#include "models/model_dtfo.h"

namespace gdop {

// Shared_Channel_Noise -- R of two differences sharing one channel, each
// channel of variance v (m^2 or Hz^2): [[2v, v, 0], [v, 2v, 0], [0, 0, 0]].
// The diagonal is formed as v + v, the same double as 2 v.
inline Matrix3 Shared_Channel_Noise(double v) {
    return {v + v, v, 0.0, v, v + v, 0.0, 0.0, 0.0, 0.0};
}

// Use_Channel_Noise -- replace the model's R by that of independent
// channels with one-sigma sigmaTime (s) and sigmaFreq (Hz); the geometry
// uses the sigmas it measures with. DTFO keeps its R.
inline void Use_Channel_Noise(Model_2X1D& m, double sigmaTime, double /*sigmaFreq*/) {
    m.r = Shared_Channel_Noise(Square(sigmaTime * kLightSpeed));
}
inline void Use_Channel_Noise(Model_DTFO& /*m*/, double /*sigmaTime*/, double /*sigmaFreq*/) {}
inline void Use_Channel_Noise(Model_2DFO& m, double /*sigmaTime*/, double sigmaFreq) {
    m.r = Shared_Channel_Noise(Square(sigmaFreq));
}

// Difference_From_Reference -- turn l, linearised at the target, into the
// model of the target's differences minus those of the reference, whose
// linearisation (with the reference's own R) is ref: every B becomes
// B(target) - B(reference), R becomes R(target) + R(reference), H stays.
// The error covariances S stay the target's (the same satellites).
template <class Linear>
inline void Difference_From_Reference(Linear& l, const Linear& ref) {
    for (int e = 0; e < 9; ++e)
        l.r[e] = l.r[e] + ref.r[e];
    for (std::size_t k = 0; k < l.terms.size(); ++k)
        for (int e = 0; e < 9; ++e)
            l.terms[k].b[e] = l.terms[k].b[e] - ref.terms[k].b[e];
}

// Covariance_Of -- P (ECEF, m^2) of the linearised model l (consumed); all
// NaN where H cannot be inverted.
template <class Linear>
inline Matrix3 Covariance_Of(Linear& l) {
    return Propagate_Covariance(l.h, l.r, l.terms.data(), l.terms.size());
}

}  // namespace gdop
