/*
 * Turns a scenario's satellite error settings into the prior covariance that the general error
 * algebra works from. Prepare_Budget first asks Needs_General and stops there when no option calls
 * for that algebra. Otherwise it takes each satellite's 6x6 state covariance, from the ephemeris
 * if that carries one and from sigmas if not, and writes it with the two transponder variances
 * into that satellite's own diagonal block of the prior.
 */
#include "engine/budget.h"

#include "orbits/covariance.h"
#include "orbits/ephemeris.h"
#include "scenario/check.h"

namespace gdop {

namespace {

// Null for a satellite without a trajectory too, since dynamic_cast passes null through. The
// pointer is borrowed from sat.trajectory.
const orbits::Ephemeris* Covariance_Source(const Satellite& sat) {
    const auto* e = dynamic_cast<const orbits::Ephemeris*>(sat.trajectory.get());
    return e && !e->covariances().empty() ? e : nullptr;
}

// Keys count from one: k = 0 gives "sat1".
std::string Slot(std::size_t k) {
    return "sat" + std::to_string(k + 1);
}

// The 6x6 ECEF covariance of satellite k at state x.
orbits::Matrix6 State_Covariance(const Scenario& s, std::size_t k, const State& x, double t) {
    const Satellite& sat = s.satellites[k];
    if (const orbits::Ephemeris* e = Covariance_Source(sat)) {
        if (sat.sigma_pos_rtn_m || sat.sigma_vel_rtn_mps)
            throw Error_At(
                s, Slot(k) + (sat.sigma_pos_rtn_m ? ".sigma_pos_rtn_m" : ".sigma_vel_rtn_mps"),
                "the ephemeris " + e->source() +
                    " carries its own covariance; give one or the other");
        return *e->Covariance_At(t);
    }
    const double p = s.errors.sigma_sat_pos_m, v = s.errors.sigma_sat_vel_mps;
    // An unset sigma triple enters as zeros here; the loop below then supplies its diagonal. An
    // isotropic variance is the same in RTN and ECEF axes, so it needs no rotation.
    orbits::Matrix6 c = orbits::Diagonal_Rtn(
        orbits::Rtn_Axes(x.pos_m, x.vel_mps), sat.sigma_pos_rtn_m.value_or(std::array<double, 3>{}),
        sat.sigma_vel_rtn_mps.value_or(std::array<double, 3>{}));
    // The scenario-wide sigmas, isotropic, where no RTN sigmas replace them.
    for (int i = 0; i < 3; ++i) {
        // Step 7 walks the diagonal of a row-major 6x6: 0, 7, 14 for position, then 21, 28, 35 for
        // velocity.
        if (!sat.sigma_pos_rtn_m) c[static_cast<std::size_t>(7 * i)] = p * p;
        if (!sat.sigma_vel_rtn_mps) c[static_cast<std::size_t>(7 * (i + 3))] = v * v;
    }
    return c;
}

}  // namespace

bool Needs_General(const Scenario& s) {
    if (!s.calibrators.empty()) return true;
    if (s.emitter && (s.emitter->height_m != 0.0 || s.emitter->sigma_height_m > 0.0 ||
                      !s.emitter->terrain.empty()))
        return true;
    for (const Satellite& sat : s.satellites)
        if (sat.sigma_pos_rtn_m || sat.sigma_vel_rtn_mps || sat.sigma_delay_s > 0.0 ||
            sat.sigma_translation_hz > 0.0 || Covariance_Source(sat))
            return true;
    return false;
}

Error_Budget Prepare_Budget(const Scenario& s, const std::vector<State>& states, double t_utc_s) {
    Error_Budget b;
    b.general = Needs_General(s);
    // sats and prior stay as default-constructed here, so check general before using them.
    if (!b.general) return b;
    const int n = static_cast<int>(s.satellites.size());
    b.prior.n = kNuisancePerSat * n;
    for (std::size_t k = 0; k < s.satellites.size(); ++k) {
        Satellite_Errors e;
        orbits::Matrix6 c{};
        try {
            c = State_Covariance(s, k, states[k], t_utc_s);
        } catch (const Input_Error& x) {
            // The file's own message, under the satellite's key.
            if (Covariance_Source(s.satellites[k]) == nullptr) throw;
            // The clash of RTN sigmas with an ephemeris covariance already names its key, so it
            // passes through without a second prefix.
            if (s.satellites[k].sigma_pos_rtn_m || s.satellites[k].sigma_vel_rtn_mps) throw;
            throw Error_At(s, Slot(k), x.what());
        }
        std::copy(c.begin(), c.end(), e.cov_m.begin());
        e.sigma_delay_s = s.satellites[k].sigma_delay_s;
        e.sigma_translation_hz = s.satellites[k].sigma_translation_hz;
        // Start of satellite k's block: offsets 0 to 5 hold position and velocity, 6 delay, 7
        // translation. Entries between satellites are not written here.
        const int o = kNuisancePerSat * static_cast<int>(k);
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
                b.prior.at(o + i, o + j) = e.cov_m[static_cast<std::size_t>(6 * i + j)];
        b.prior.at(o + 6, o + 6) = e.sigma_delay_s * e.sigma_delay_s;
        b.prior.at(o + 7, o + 7) = e.sigma_translation_hz * e.sigma_translation_hz;
        b.sats.push_back(e);
    }
    return b;
}

}  // namespace gdop
