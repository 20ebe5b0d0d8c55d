#include "orbits/near_geo.h"

#include <cmath>
#include <limits>
#include <string>

#include "orbits/frames.h"

namespace gdop::orbits {

namespace {

constexpr double kDeg = kPi / 180.0;

// Eccentric anomaly from the mean anomaly m (rad), Newton's iteration from
// E = m + e sin m; e < 0.1 converges to rounding in 4 steps.
double Eccentric_Anomaly(double m, double e) {
    double ea = m + e * std::sin(m);
    for (int k = 0; k < 8; ++k) {
        const double d = (ea - e * std::sin(ea) - m) / (1.0 - e * std::cos(ea));
        ea -= d;
        if (std::fabs(d) < 1e-15) break;
    }
    return ea;
}

}  // namespace

double Geostationary_Radius_m() {
    return std::cbrt(kEarthGm_m3_s2 / (kEarthRotation_rad_s * kEarthRotation_rad_s));
}

Near_Geo::Near_Geo(const Near_Geo_Elements& e) : e_(e) {
    auto bad = [](const char* key, double v, const char* want) {
        throw Input_Error(std::string("key '") + key + "': " + std::to_string(v) + ": " + want);
    };
    if (!std::isfinite(e.lon_deg)) bad("geostationary_lon_deg", e.lon_deg, "not finite");
    if (!(e.inclination_deg >= 0.0 && e.inclination_deg < 90.0))
        bad("inclination_deg", e.inclination_deg, "0 <= inclination < 90");
    if (!std::isfinite(e.ascending_node_utc_s))
        bad("ascending_node_utc", e.ascending_node_utc_s, "not a finite time");
    if (!(e.eccentricity >= 0.0 && e.eccentricity < 0.1))
        bad("eccentricity", e.eccentricity, "0 <= eccentricity < 0.1 (near-geostationary)");
    if (!std::isfinite(e.perigee_arg_deg)) bad("perigee_arg_deg", e.perigee_arg_deg, "not finite");
}

std::array<double, 2> Near_Geo::Span_Utc_s() const {
    const double inf = std::numeric_limits<double>::infinity();
    return {-inf, inf};
}

State Near_Geo::State_At(double t_utc_s) const {
    const double w = kEarthRotation_rad_s;
    const double a = Geostationary_Radius_m();
    const double e = e_.eccentricity;
    const double dt = t_utc_s - e_.ascending_node_utc_s;
    // In the inertial frame that coincides with ECEF at the node time, the
    // node lies at the mean longitude; both the orbit and the frame turn at w.
    const double raan = e_.lon_deg * kDeg;
    const double argp = e_.perigee_arg_deg * kDeg;
    const double inc = e_.inclination_deg * kDeg;
    const double mean = std::remainder(w * dt - argp, 2.0 * kPi);
    const double ea = Eccentric_Anomaly(mean, e);
    const double root = std::sqrt(1.0 - e * e);
    // Perifocal position and velocity (x to perigee).
    const double px = a * (std::cos(ea) - e), py = a * root * std::sin(ea);
    const double edot = w / (1.0 - e * std::cos(ea));
    const double vx = -a * std::sin(ea) * edot, vy = a * root * std::cos(ea) * edot;
    // Perifocal -> inertial: Rz(raan) Rx(inc) Rz(argp).
    const double co = std::cos(raan), so = std::sin(raan), ci = std::cos(inc), si = std::sin(inc);
    const double cw = std::cos(argp), sw = std::sin(argp);
    const double p[3] = {co * cw - so * sw * ci, so * cw + co * sw * ci, sw * si};
    const double q[3] = {-co * sw - so * cw * ci, -so * sw + co * cw * ci, cw * si};
    double r[3], v[3];
    for (int k = 0; k < 3; ++k) {
        r[k] = p[k] * px + q[k] * py;
        v[k] = p[k] * vx + q[k] * vy;
    }
    // Inertial -> ECEF: the Earth has turned by theta = w dt since the node.
    const double th = w * dt;
    const double ct = std::cos(th), st = std::sin(th);
    State s;
    s.pos_m = {ct * r[0] + st * r[1], -st * r[0] + ct * r[1], r[2]};
    // Earth-fixed velocity: d/dt of Rz(theta) r = Rz(theta) (v - w z x r).
    const double ux = v[0] + w * r[1], uy = v[1] - w * r[0];
    s.vel_mps = {ct * ux + st * uy, -st * ux + ct * uy, v[2]};
    return s;
}

}  // namespace gdop::orbits
