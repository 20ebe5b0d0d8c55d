// measure -- what each geometry measures, as exact functions of the
// emitter's place and the satellites' states: path lengths and range rates,
// nothing linearised.
//
// The gradients of these functions are the rows of H and of the B matrices
// of the geometry's model (model_2x1d.h, model_dtfo.h, model_2dfo.h, with
// Use_Station_Legs of options.h): 2X1D's H rows are the negated gradients in
// the emitter T, DTFO's and 2DFO's the gradients; every B row is the
// gradient in the satellite's position or velocity. The simulator forms its
// measurements with them from perturbed states, the solver fits them, and
// the tests hold the models' rows against their finite differences.
//
// With d(A,B) = |B - A| and u(A->B) = (B - A)/d(A,B), fu, fd the uplink and
// downlink carriers (Hz), c the speed of light, s = -1 for the referenced
// station legs and s = +1 for the relayed ones:
//   2X1D  m1 = (d(T,S1) + s d(G2,S1)) - (d(T,S2) + s d(G2,S2))        m
//         m2 = (d(T,S1) + s d(G2,S1)) - d(T,G1)                       m
//   DTFO  m1 = (d(T,S1) + s d(G,S1)) - (d(T,S2) + s d(G,S2))          m
//         m2 = (fu/c)(V1.u(T->S1) - V2.u(T->S2))
//              + s (fd/c)(V1.u(G->S1) - V2.u(G->S2))                   Hz
//   2DFO  m1 = (fu/c)(V1.u(T->S1) - V2.u(T->S2))                      Hz
//         m2 = (fu/c)(V1.u(T->S1) - V3.u(T->S3))                      Hz
// A range rate V.u(A->S) > 0 is a satellite moving away: the Doppler shift
// is -f/c times it, so each FDOA here is the negated frequency difference,
// the sign the exports' model was written with.
//
// Two physical systems. Referenced (s = -1): the station compares the
// emitter's relayed signal with its own signal looped back through the same
// satellite, so the station's leg of each satellite cancels to first order
// in the satellite's error, its length entering with the opposite sign; the
// exports' model. Relayed (s = +1): the station measures the emitter's
// signal as it arrives, emitter -> satellite -> station in full, and
// removes the downlink legs with the ephemeris, so a satellite's error
// enters both legs with the same sign. 2DFO has no station leg.
//
// Nothing here allocates; non-finite input gives non-finite output.
#pragma once

#include <array>

#include "geo/geo.h"

namespace gdop {

// The station-leg model of 2X1D and DTFO (above); 2DFO ignores it.
enum class Leg_Model { kReferenced, kRelayed };

// Which geometry's pair of measurements.
enum class Measure_Kind { k2X1D, kDTFO, k2DFO };

// What a measurement depends on besides the emitter and the satellites.
struct Measure_Setup {
    Measure_Kind kind = Measure_Kind::kDTFO;
    Leg_Model legs = Leg_Model::kReferenced;
    Vec3 g1{}, g2{};          // stations, ECEF m: 2X1D G1 (direct), G2 (relays); DTFO G in g1
    double freqUplink = 0;    // Hz (DTFO, 2DFO)
    double freqDownlink = 0;  // Hz (DTFO)
};

// The satellites' states, ECEF m and m/s; 2X1D and DTFO use two.
struct Sat_States {
    Vec3 pos[3]{}, vel[3]{};
};

// Measure -- (m1, m2) of setup m at emitter t (ECEF, m) with the
// satellites at s; units as above (m or Hz).
std::array<double, 2> Measure(const Measure_Setup& m, const Sat_States& s, const Vec3& t);

}  // namespace gdop
