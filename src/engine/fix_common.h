// fix_common -- what the fixes and the simulator share: the scenario as
// the measurement functions take it, the measurement covariance Q of the
// prepared physics, the height an emitter is held at, and east/north axes.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/budget.h"
#include "engine/physics.h"
#include "gdop/scenario.hpp"
#include "models/budget.h"
#include "solve/solve.h"

namespace gdop {

inline Measure_Kind Kind_Of(Geometry g) {
    switch (g) {
        case Geometry::k2X1D:
            return Measure_Kind::k2X1D;
        case Geometry::kDTFO:
            return Measure_Kind::kDTFO;
        case Geometry::k2DFO:
            break;
    }
    return Measure_Kind::k2DFO;
}

inline Vec3 Station_Point(const Station& st) {
    return Geo_To_ECEF({st.lon_deg, st.lat_deg, st.height_m});
}

inline Measure_Setup Setup_Of(const Scenario& s) {
    Measure_Setup m;
    m.kind = Kind_Of(s.geometry);
    m.legs = Leg_Model_Of(s.model.station_legs);
    if (!s.stations.empty()) m.g1 = Station_Point(s.stations[0]);
    if (s.stations.size() > 1) m.g2 = Station_Point(s.stations[1]);
    m.freqUplink = s.carriers.freq_uplink_hz;
    m.freqDownlink = s.carriers.freq_downlink_hz;
    return m;
}

inline Sat_States States_Of(const std::vector<State>& states) {
    Sat_States s;
    for (std::size_t k = 0; k < states.size() && k < 3; ++k) {
        s.pos[k] = Vec3_From(states[k].pos_m.data());
        s.vel[k] = Vec3_From(states[k].vel_mps.data());
    }
    return s;
}

inline Vec3 Reference_Point(const Reference& r) {
    return Geo_To_ECEF({r.lon_deg, r.lat_deg, r.height_m});
}

// General_Noise_Of -- Q of the general algebra for an emitter at t (ECEF,
// m): B P B^T + R, P the nuisance errors' covariance (the calibrators'
// posterior where there are any), and the emitter height's uncertainty
// as an error along the vertical: g g^T sigma_h^2, g the measurements'
// gradient along the ellipsoid's normal (the equation's gradient at t,
// within microradians of the normal at t's foot for heights of km).
inline Cov2 General_Noise_Of(const Physics& ph, const Vec3& t) {
    return std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            const Linear_Of<M> l = Linearise_With(m, ph.reference, t);
            const bool referenced = std::holds_alternative<Linear_Of<M>>(ph.reference);
            const Nuisance_Rows b =
                Nuisance_Rows_Of(m, l, ph.budget.prior.n / kNuisancePerSat, referenced);
            const Matrix3 q = Quadratic(b, ph.budget.prior, Nuisance_Kind::kTranslation);
            const Vec3 n = Surface_Row(t);
            const double len = std::sqrt(Dot(n, n));
            const double g1 = (l.h[0] * n.x + l.h[1] * n.y + l.h[2] * n.z) / len;
            const double g2 = (l.h[3] * n.x + l.h[4] * n.y + l.h[5] * n.z) / len;
            const double v = ph.sigma_height_m * ph.sigma_height_m;
            return Cov2{l.r[0] + q[0] + v * g1 * g1, l.r[1] + q[1] + v * g1 * g2,
                        l.r[4] + q[4] + v * g2 * g2};
        },
        ph.model);
}

// Q (the measurement covariance) of physics ph for an emitter at t.
inline Cov2 Noise_Of(const Physics& ph, const Vec3& t) {
    if (ph.budget.general) return General_Noise_Of(ph, t);
    const Matrix3 q = std::visit(
        [&](const auto& m) { return Measurement_Covariance(Linearise_With(m, ph.reference, t)); },
        ph.model);
    return {q[0], q[1], q[4]};
}

// Whether member q (0: m1, 1: m2) of geometry g's pair is a TDOA (else
// an FDOA).
inline bool Measures_Time(Geometry g, int q) {
    return g == Geometry::k2X1D || (g == Geometry::kDTFO && q == 0);
}

// The key of the sigma that gives member q its channel noise, and the
// member's name ("m1, the TDOA,").
inline const char* Sigma_Key_Of(Geometry g, int q) {
    return Measures_Time(g, q) ? "errors.sigma_time_s" : "errors.sigma_freq_hz";
}
inline std::string Member_Name(Geometry g, int q) {
    return std::string(q == 0 ? "m1" : "m2") +
           (Measures_Time(g, q) ? ", the TDOA," : ", the FDOA,");
}

// Has_Weight -- whether q is positive definite beyond its rounding: a Q
// of one error alone (the emitter's height, one transponder's delay) is
// singular, and its Cholesky pivot d, the rounding of q22 - q12^2 / q11,
// comes out a few ulps of q22 either side of 0. The fixes would weigh
// such a pair by 1 / d and not settle.
inline bool Has_Weight(const Cov2& q) {
    if (!Weighable(q)) return false;
    const double d = q.q22 - q.q12 * q.q12 / q.q11;
    return d > 1e-12 * q.q22;
}

// Check_Weights -- refuses s (Error_At, naming the cause) when Q of ph has
// no weight (Has_Weight) at every one of the n places at (ECEF, m): no fix
// can weigh the measurements, every trial of a simulation fails and no
// place explains them. The places are the caller's (a target, or places
// general enough that a Q singular at all of them is so everywhere). Q
// zero: no error enters the measurements; one pair member's variance
// zero: that member carries none; else the two errors are one.
inline void Check_Weights(const Scenario& s, const Physics& ph, const Vec3* at, int n) {
    bool zero = true;
    int free_member = -1;  // the member with no error at every place, or -1
    for (int k = 0; k < n; ++k) {
        const Cov2 q = Noise_Of(ph, at[k]);
        if (Has_Weight(q)) return;
        zero = zero && q.q11 == 0.0 && q.q12 == 0.0 && q.q22 == 0.0;
        const int member = !(q.q11 > 0.0) ? 0 : !(q.q22 > 0.0) ? 1 : 2;
        free_member = (k == 0 || member == free_member) ? member : 2;
    }
    if (n < 1) return;
    const std::string why = ": nothing to weigh a fix by";
    if (zero) throw Error_At(s, "", "the measurements carry no error (every sigma is zero)" + why);
    if (free_member < 2)
        throw Error_At(s, Sigma_Key_Of(s.geometry, free_member),
                       Member_Name(s.geometry, free_member) +
                           " carries no error (neither this sigma nor any other error enters it)" +
                           why);
    throw Error_At(s, "",
                   "the errors of m1 and m2 are one error (their covariance is singular)" + why);
}

// Check_Weights_Anywhere -- Check_Weights at the points under the
// satellites of states: places that see them, none of them special.
inline void Check_Weights_Anywhere(const Scenario& s, const Physics& ph,
                                   const std::vector<State>& states) {
    Vec3 at[3];
    int n = 0;
    for (std::size_t k = 0; k < states.size() && k < 3; ++k) {
        const Geodetic g = Sub_Point(states[k]);
        at[n++] = Geo_To_ECEF({g.lon_deg, g.lat_deg, 0.0});
    }
    Check_Weights(s, ph, at, n);
}

// Height_Fn_Of -- the height fixes with ph are held at: the emitter's (its
// terrain's) where ph has the general algebra, else none (height 0).
inline Height_Fn Height_Fn_Of(const Physics& ph) {
    if (!ph.budget.general) return {};
    return [&ph](double lon, double lat) { return Height_Of(ph, lon, lat); };
}

// East and north unit vectors at (lon, lat) deg.
struct Local_Axes {
    Vec3 east, north;
};
inline Local_Axes Axes_At(double lonDeg, double latDeg) {
    const double lam = lonDeg * kDegToRad, phi = latDeg * kDegToRad;
    return {{-std::sin(lam), std::cos(lam), 0.0},
            {-std::sin(phi) * std::cos(lam), -std::sin(phi) * std::sin(lam), std::cos(phi)}};
}

// P (ECEF) seen in east/north: ee, en, nn.
inline std::array<double, 3> East_North(const Matrix3& p, const Local_Axes& a) {
    auto quad = [&p](const Vec3& u, const Vec3& v) {
        const Vec3 pv{p[0] * v.x + p[1] * v.y + p[2] * v.z, p[3] * v.x + p[4] * v.y + p[5] * v.z,
                      p[6] * v.x + p[7] * v.y + p[8] * v.z};
        return Dot(u, pv);
    };
    return {quad(a.east, a.east), quad(a.east, a.north), quad(a.north, a.north)};
}

// Epoch_Of_States -- the fix epoch of s with the satellites at states
// (nominal), its model value at the reference emitter set when s has one;
// its measurements left zero.
inline Fix_Epoch Epoch_Of_States(const Scenario& s, const std::vector<State>& states) {
    Fix_Epoch e;
    e.setup = Setup_Of(s);
    e.states = States_Of(states);
    if (s.reference) {
        e.against_reference = true;
        e.at_reference = Measure(e.setup, e.states, Reference_Point(*s.reference));
    }
    return e;
}

}  // namespace gdop
