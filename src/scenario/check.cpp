#include "scenario/check.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "core/fp_env.h"
#include "geo/geo.h"
#include "geo/visibility.h"

namespace gdop {

const char* Geometry_Name(Geometry g) {
    switch (g) {
        case Geometry::k2X1D:
            return "2X1D";
        case Geometry::kDTFO:
            return "DTFO";
        case Geometry::k2DFO:
            return "2DFO";
    }
    return "?";
}

const char* Station_Legs_Name(Station_Legs l) {
    return l == Station_Legs::kRelayed ? "relayed" : "referenced";
}

std::string Show(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

Input_Error Error_At(const Scenario& s, const std::string& key, const std::string& what) {
    const auto it = s.origins.find(key);
    if (it != s.origins.end() && !it->second.option.empty())
        return Input_Error(it->second.option + ": " + what);
    std::ostringstream m;
    m << s.path;
    if (it != s.origins.end() && it->second.line > 0)
        m << ':' << it->second.line << ':' << it->second.column;
    if (!s.path.empty()) m << ": ";
    if (!key.empty()) m << "key '" << key << "': ";
    m << what;
    return Input_Error(m.str());
}

Geometry_Inputs Inputs_Of(Geometry g) {
    Geometry_Inputs in;
    in.sigma_time = g != Geometry::k2DFO;
    in.sigma_freq = g != Geometry::k2X1D;
    in.sigma_sat_vel = g != Geometry::k2X1D;
    in.freq_uplink = g != Geometry::k2X1D;
    in.freq_downlink = g == Geometry::kDTFO;
    in.satellites = g == Geometry::k2DFO ? 3 : 2;
    in.stations = g == Geometry::k2X1D ? 2 : (g == Geometry::kDTFO ? 1 : 0);
    return in;
}

int Satellites_Needed(Geometry g) {
    return g == Geometry::k2DFO ? 3 : 2;
}

int Stations_Needed(Geometry g) {
    return g == Geometry::k2X1D ? 2 : (g == Geometry::kDTFO ? 1 : 0);
}

const char* Satellite_Key(int k) {
    static const char* const keys[3] = {"sat1", "sat2", "sat3"};
    return keys[k];
}

const char* Station_Key(Geometry g, int k) {
    if (g == Geometry::kDTFO) return "station";
    return k == 0 ? "station1" : "station2";
}

namespace {

std::string Key(const char* table, const char* k) {
    return std::string(table) + "." + k;
}

void Check_Range(const Scenario& s, const std::string& key, double v, double lo, double hi,
                 const char* what) {
    if (!(v >= lo && v <= hi))
        throw Error_At(s, key,
                       std::string(what) + " must lie in [" + Show(lo) + ", " + Show(hi) +
                           "], got " + Show(v));
}

void Check_Sigma(const Scenario& s, const std::string& key, double v) {
    if (!std::isfinite(v)) throw Error_At(s, key, "must be finite, got " + Show(v));
    if (v < 0.0) throw Error_At(s, key, "a one-sigma error must be >= 0, got " + Show(v));
}

void Check_Positive(const Scenario& s, const std::string& key, double v) {
    if (!std::isfinite(v)) throw Error_At(s, key, "must be finite, got " + Show(v));
    if (!(v > 0.0)) throw Error_At(s, key, "must be > 0, got " + Show(v));
}

void Check_Finite(const Scenario& s, const std::string& key, const std::array<double, 3>& v) {
    for (double x : v)
        if (!std::isfinite(x)) throw Error_At(s, key, "must be finite, got " + Show(x));
}

void Check_Quantity(const Scenario& s, const std::string& key, double v, const Quantity_Range& r) {
    if (v >= r.lo && v <= r.hi) return;
    throw Error_At(s, key,
                   std::string(r.what) + " must lie in [" + Show(r.lo) + ", " + Show(r.hi) + "] " +
                       r.unit + ", got " + Show(v));
}

// |v| of a vector whose components are known to be at most 1e150 in size,
// so that no square overflows.
double Norm3(const std::array<double, 3>& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Each component first, then the size: the size of a vector with a
// component of 1e308 would overflow to infinity and pass any "above"
// test.
void Check_Position(const Scenario& s, const std::string& key, const std::array<double, 3>& p) {
    for (double c : p)
        if (!(std::fabs(c) <= kMaxSatelliteRadius))
            throw Error_At(s, key,
                           "a relay satellite must lie within " + Show(kMaxSatelliteRadius) +
                               " m of the Earth's centre (a coordinate is " + Show(c) + " m)");
    const double r = Norm3(p);
    if (!(r > kSemiMajor))
        throw Error_At(s, key,
                       "a relay satellite must lie above the Earth's surface (|position| = " +
                           Show(r) + " m)");
    if (!(r <= kMaxSatelliteRadius))
        throw Error_At(s, key,
                       "a relay satellite must lie within " + Show(kMaxSatelliteRadius) +
                           " m of the Earth's centre (|position| = " + Show(r) + " m)");
}

void Check_Velocity(const Scenario& s, const std::string& key, const std::array<double, 3>& v) {
    for (double c : v)
        if (!(std::fabs(c) <= kSatelliteSpeed.hi))
            Check_Quantity(s, key, std::fabs(c), kSatelliteSpeed);
    Check_Quantity(s, key, Norm3(v), kSatelliteSpeed);
}

}  // namespace

void Check_Counts(const Scenario& s) {
    const int sats = Satellites_Needed(s.geometry), stations = Stations_Needed(s.geometry);
    if (static_cast<int>(s.satellites.size()) != sats)
        throw Error_At(s, "satellites",
                       std::string("the ") + Geometry_Name(s.geometry) + " geometry takes " +
                           std::to_string(sats) + " satellites, got " +
                           std::to_string(s.satellites.size()));
    if (static_cast<int>(s.stations.size()) != stations)
        throw Error_At(s, "stations",
                       std::string("the ") + Geometry_Name(s.geometry) + " geometry takes " +
                           std::to_string(stations) + " stations, got " +
                           std::to_string(s.stations.size()));
}

void Check_Satellite(const Scenario& s, int k) {
    const Satellite& sat = s.satellites[static_cast<std::size_t>(k)];
    if (sat.trajectory) return;  // checked where the engine evaluates it
    const State& st = sat.state;
    const char* name = Satellite_Key(k);
    Check_Finite(s, Key(name, "position_m"), st.pos_m);
    Check_Finite(s, Key(name, "velocity_mps"), st.vel_mps);
    Check_Position(s, Key(name, "position_m"), st.pos_m);
    Check_Velocity(s, Key(name, "velocity_mps"), st.vel_mps);
}

void Check_Station(const Scenario& s, int k) {
    const Station& st = s.stations[static_cast<std::size_t>(k)];
    const char* name = Station_Key(s.geometry, k);
    Check_Range(s, Key(name, "lon_deg"), st.lon_deg, -180.0, 360.0, "a longitude");
    Check_Range(s, Key(name, "lat_deg"), st.lat_deg, -90.0, 90.0, "a latitude");
    if (!std::isfinite(st.height_m))
        throw Error_At(s, Key(name, "height_m"), "must be finite, got " + Show(st.height_m));
    Check_Quantity(s, Key(name, "height_m"), st.height_m, kStationHeight);
}

void Check_Errors(const Scenario& s) {
    const Errors& e = s.errors;
    if (s.geometry != Geometry::k2DFO) {
        Check_Sigma(s, "errors.sigma_time_s", e.sigma_time_s);
        Check_Quantity(s, "errors.sigma_time_s", e.sigma_time_s, kSigmaTime);
    }
    if (s.geometry != Geometry::k2X1D) {
        Check_Sigma(s, "errors.sigma_freq_hz", e.sigma_freq_hz);
        Check_Quantity(s, "errors.sigma_freq_hz", e.sigma_freq_hz, kSigmaFreq);
    }
    Check_Sigma(s, "errors.sigma_sat_pos_m", e.sigma_sat_pos_m);
    Check_Quantity(s, "errors.sigma_sat_pos_m", e.sigma_sat_pos_m, kSigmaSatPos);
    if (s.geometry != Geometry::k2X1D) {
        Check_Sigma(s, "errors.sigma_sat_vel_mps", e.sigma_sat_vel_mps);
        Check_Quantity(s, "errors.sigma_sat_vel_mps", e.sigma_sat_vel_mps, kSigmaSatVel);
    }
}

void Check_Carriers(const Scenario& s) {
    if (s.geometry == Geometry::k2X1D) return;
    Check_Positive(s, "carriers.freq_uplink_hz", s.carriers.freq_uplink_hz);
    Check_Quantity(s, "carriers.freq_uplink_hz", s.carriers.freq_uplink_hz, kCarrier);
    if (s.geometry == Geometry::kDTFO) {
        Check_Positive(s, "carriers.freq_downlink_hz", s.carriers.freq_downlink_hz);
        Check_Quantity(s, "carriers.freq_downlink_hz", s.carriers.freq_downlink_hz, kCarrier);
    }
}

void Check_Satellite_Pairs(const Scenario& s) {
    for (const Satellite& sat : s.satellites)
        if (sat.trajectory) return;  // checked where the engine evaluates them
    const std::size_t n = s.satellites.size();
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b) {
            const auto& p = s.satellites[a].state.pos_m;
            const auto& q = s.satellites[b].state.pos_m;
            const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
            if (std::sqrt(dx * dx + dy * dy + dz * dz) < 1.0) {
                const char* ka = Satellite_Key(static_cast<int>(a));
                const char* kb = Satellite_Key(static_cast<int>(b));
                throw Error_At(s, kb,
                               std::string("satellites '") + ka + "' and '" + kb +
                                   "' coincide: no location can be made from them");
            }
        }
    if (s.geometry != Geometry::k2X1D) {
        bool moving = false;
        for (const Satellite& sat : s.satellites)
            for (double v : sat.state.vel_mps)
                moving = moving || v != 0.0;
        if (!moving)
            throw Error_At(s, Satellite_Key(0),
                           "every satellite velocity is zero: frequency differences then carry "
                           "no position information and every value would be NaN");
    }
    // A station at a satellite: every range to it is zero, every value NaN.
    for (std::size_t k = 0; k < s.stations.size(); ++k) {
        const Station& st = s.stations[k];
        const Vec3 p = Geo_To_ECEF({st.lon_deg, st.lat_deg, st.height_m});
        for (std::size_t j = 0; j < n; ++j) {
            const auto& q = s.satellites[j].state.pos_m;
            if (Norm3({p.x - q[0], p.y - q[1], p.z - q[2]}) < kMinStationSatelliteDistance)
                throw Error_At(s, Station_Key(s.geometry, static_cast<int>(k)),
                               std::string("the station lies at satellite '") +
                                   Satellite_Key(static_cast<int>(j)) +
                                   "': every range to it would be zero");
        }
    }
}

void Check_Area(const Scenario& s, const Area& a) {
    const double bounds[4] = {a.lat_min_deg, a.lat_max_deg, a.lon_min_deg, a.lon_max_deg};
    for (double v : bounds)
        if (!std::isfinite(v)) throw Error_At(s, "map", "the area bounds must be finite");
    if (a.lat_min_deg < -90.0 || a.lat_max_deg > 90.0)
        throw Error_At(s, "map", "latitudes must lie in [-90, 90]");
    if (a.lat_min_deg > a.lat_max_deg)
        throw Error_At(s, "map",
                       "lat_min_deg (" + Show(a.lat_min_deg) + ") exceeds lat_max_deg (" +
                           Show(a.lat_max_deg) + ")");
    if (a.lon_min_deg > a.lon_max_deg)
        throw Error_At(s, "map",
                       "lon_min_deg (" + Show(a.lon_min_deg) + ") exceeds lon_max_deg (" +
                           Show(a.lon_max_deg) + ")");
    if (a.lon_min_deg < -360.0 || a.lon_max_deg > 360.0 || a.lon_max_deg - a.lon_min_deg > 360.0)
        throw Error_At(s, "map", "longitudes must lie in [-360, 360] and span at most 360 deg");
    if (!std::isfinite(a.step_deg) || !(a.step_deg > 0.0))
        throw Error_At(s, "map.step_deg",
                       "the grid step must be a finite number > 0, got " + Show(a.step_deg));
}

void Check_Target(const Scenario& s, const Target& t) {
    if (!std::isfinite(t.lon_deg) || !std::isfinite(t.lat_deg))
        throw Error_At(s, "ellipse", "the target must be finite");
    Check_Range(s, "ellipse", t.lat_deg, -90.0, 90.0, "the target latitude");
    Check_Range(s, "ellipse", t.lon_deg, -360.0, 360.0, "the target longitude");
    if (!(t.probability >= 0.0 && t.probability < 1.0))
        throw Error_At(s, "ellipse.probability",
                       "the probability must lie in [0, 1), got " + Show(t.probability));
}

void Check_Visibility(const Scenario& s) {
    Check_Range(s, "visibility.min_elevation_deg", s.visibility.min_elevation_deg, -90.0, 90.0,
                "an elevation");
}

void Check_Model(const Scenario& s) {
    if (s.geometry == Geometry::k2DFO && s.model.station_legs != Station_Legs::kReferenced)
        throw Error_At(s, "model.station_legs",
                       "the 2DFO geometry has no station leg: leave it \"referenced\"");
}

void Check_Reference(const Scenario& s) {
    if (!s.reference) return;
    const Reference& r = *s.reference;
    Check_Range(s, "reference.lon_deg", r.lon_deg, -180.0, 360.0, "a longitude");
    Check_Range(s, "reference.lat_deg", r.lat_deg, -90.0, 90.0, "a latitude");
    if (!std::isfinite(r.height_m))
        throw Error_At(s, "reference.height_m", "must be finite, got " + Show(r.height_m));
    Check_Quantity(s, "reference.height_m", r.height_m, kStationHeight);
    if (r.sigma_time_s) {
        Check_Sigma(s, "reference.sigma_time_s", *r.sigma_time_s);
        Check_Quantity(s, "reference.sigma_time_s", *r.sigma_time_s, kSigmaTime);
    }
    if (r.sigma_freq_hz) {
        Check_Sigma(s, "reference.sigma_freq_hz", *r.sigma_freq_hz);
        Check_Quantity(s, "reference.sigma_freq_hz", *r.sigma_freq_hz, kSigmaFreq);
    }
}

namespace {

// Check_Sees -- throw naming key when the receiver or emitter at (lon, lat,
// height) sees a satellite of sats below the minimum elevation.
void Check_Sees(const Scenario& s, const std::vector<State>& states, const std::string& key,
                const std::string& who, const Geo_Point& at) {
    const Vec3 p = Geo_To_ECEF(at);
    const Vec3 up = Geodetic_Up_Deg(at.lon, at.lat);
    const double min = s.visibility.min_elevation_deg;
    for (std::size_t k = 0; k < states.size(); ++k) {
        const double el = Elevation_Deg(p, up, Vec3_From(states[k].pos_m.data()));
        if (el >= min) continue;
        const std::string& name = s.satellites[k].name;
        char deg[64];
        std::snprintf(deg, sizeof deg, "%.2f deg", el);
        const std::string sat = Satellite_Key(static_cast<int>(k));
        throw Error_At(s, key,
                       who + " sees " + sat +
                           (name.empty() || name == sat ? "" : " ('" + name + "')") + " at " + deg +
                           " elevation, below visibility.min_elevation_deg = " + Show(min) +
                           " (set [visibility] enabled = false to compute without the check)");
    }
}

}  // namespace

void Check_Sight(const Scenario& s, const std::vector<State>& states) {
    if (!s.visibility.enabled || states.size() != s.satellites.size()) return;
    // The stations that receive the satellites' downlinks: 2X1D's station2
    // (station1 receives the emitter directly), DTFO's station.
    const int relay = s.geometry == Geometry::k2X1D ? 1 : 0;
    if (static_cast<int>(s.stations.size()) > relay && s.geometry != Geometry::k2DFO) {
        const Station& st = s.stations[static_cast<std::size_t>(relay)];
        const char* key = Station_Key(s.geometry, relay);
        Check_Sees(s, states, key,
                   std::string("the station") + (st.name.empty() ? "" : " '" + st.name + "'"),
                   {st.lon_deg, st.lat_deg, st.height_m});
    }
    // The reference emitter transmits through every satellite.
    if (s.reference)
        Check_Sees(s, states, "reference", "the reference emitter",
                   {s.reference->lon_deg, s.reference->lat_deg, s.reference->height_m});
}

void Check_Scenario(const Scenario& s) {
    const Fp_Env_Guard fp;  // comparisons with NaN raise invalid
    Check_Counts(s);
    for (int k = 0; k < static_cast<int>(s.satellites.size()); ++k)
        Check_Satellite(s, k);
    for (int k = 0; k < static_cast<int>(s.stations.size()); ++k)
        Check_Station(s, k);
    Check_Errors(s);
    Check_Carriers(s);
    if (s.area) Check_Area(s, *s.area);
    if (s.target) Check_Target(s, *s.target);
    Check_Visibility(s);
    Check_Model(s);
    Check_Reference(s);
    Check_Satellite_Pairs(s);
    Check_Fixed_Sight(s);
}

void Check_Fixed_Sight(const Scenario& s) {
    std::vector<State> states;
    for (const Satellite& sat : s.satellites) {
        if (sat.trajectory) return;  // placed by the engine at its time
        states.push_back(sat.state);
    }
    Check_Sight(s, states);
}

}  // namespace gdop
