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

#include <utility>
#include <variant>

#include "linalg/matrix3.h"
#include "models/measure.h"
#include "models/model.h"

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

// Use_Station_Legs -- the station-leg model legs (measure.h) on a model
// prepared, as the exports prepare theirs, with the referenced legs. For
// the relayed legs every station-leg vector is negated (exactly), so each
// B row u(T->S) - u(G->S) becomes u(T->S) + u(G->S) bit for bit as written
// out (a - (-b) is a + b in IEEE arithmetic), and the row kernels, which
// read these vectors, compute the relayed model as fast as the other.
// 2DFO has no station leg.
inline void Use_Station_Legs(Model_2X1D& m, Leg_Model legs) {
    if (legs != Leg_Model::kRelayed) return;
    m.uG2S1 = -1.0 * m.uG2S1;
    m.uG2S2 = -1.0 * m.uG2S2;
}
inline void Use_Station_Legs(Model_DTFO& m, Leg_Model legs) {
    if (legs != Leg_Model::kRelayed) return;
    m.uG1S1 = -1.0 * m.uG1S1;
    m.uG1S2 = -1.0 * m.uG1S2;
    m.dopG1S1 = -1.0 * m.dopG1S1;
    m.dopG1S2 = -1.0 * m.dopG1S2;
    m.velG1S1 = -1.0 * m.velG1S1;
    m.velG1S2 = -1.0 * m.velG1S2;
}
inline void Use_Station_Legs(Model_2DFO& /*m*/, Leg_Model /*legs*/) {}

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

// Measurement_Covariance -- Q = sum of B S B^T + R of the linearised model
// l (ECEF rows: measurement 1, 2, then the zero surface row), summed as
// Propagate_Covariance sums it: the covariance of the measured pair.
template <class Linear>
inline Matrix3 Measurement_Covariance(const Linear& l) {
    Matrix3 acc{}, w, v;
    for (const Error_Term& t : l.terms) {
        Matrix_Mul_T(*t.s, t.b, w);
        Matrix_Mul(t.b, w, v);
        for (int e = 0; e < 9; ++e)
            acc[e] = v[e] + acc[e];
    }
    for (int e = 0; e < 9; ++e)
        acc[e] = acc[e] + l.r[e];
    return acc;
}

// Covariance_Of -- P (ECEF, m^2) of the linearised model l (consumed); all
// NaN where H cannot be inverted.
template <class Linear>
inline Matrix3 Covariance_Of(Linear& l) {
    return Propagate_Covariance(l.h, l.r, l.terms.data(), l.terms.size());
}

// Linear_Of<M> -- the linearised form of model type M.
template <class M>
using Linear_Of = decltype(Linearise(std::declval<const M&>(), Vec3{}));

// The reference emitter's linearisation (with the reference's own R) in
// the type of the model it belongs to; monostate when there is none. Only
// its R and B are read: its error covariances S are the target's.
using Reference_Linear = std::variant<std::monostate, Linear_2X1D, Linear_DTFO, Linear_2DFO>;

// Linearise_With -- model m linearised at emitter point t (ECEF, m) and,
// when ref holds m's type, turned into the difference from the reference.
template <class M>
Linear_Of<M> Linearise_With(const M& m, const Reference_Linear& ref, const Vec3& t) {
    Linear_Of<M> l = Linearise(m, t);
    if (const auto* r = std::get_if<Linear_Of<M>>(&ref)) Difference_From_Reference(l, *r);
    return l;
}

// Covariance_With -- P (ECEF, m^2) at t of model m measured against ref;
// all NaN where H cannot be inverted. With no reference, the same sequence
// of operations as the geometry's own covariance, so the same bits.
template <class M>
Matrix3 Covariance_With(const M& m, const Reference_Linear& ref, const Vec3& t) {
    Linear_Of<M> l = Linearise_With(m, ref, t);
    return Covariance_Of(l);
}

// Covariance_Against -- the same with the reference's linearisation ref
// given directly (of m's own type): the operations of Covariance_With, so
// the same bits.
template <class M>
Matrix3 Covariance_Against(const M& m, const Linear_Of<M>& ref, const Vec3& t) {
    Linear_Of<M> l = Linearise(m, t);
    Difference_From_Reference(l, ref);
    return Covariance_Of(l);
}

}  // namespace gdop
