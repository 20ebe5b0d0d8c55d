// write -- a scenario as the TOML text the reader takes back to the same
// scenario: every number in its shortest round-trip form, so that each
// double reads back to the same bits.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "gdop/scenario.hpp"
#include "orbits/ephemeris.h"
#include "orbits/near_geo.h"
#include "orbits/time_utc.h"
#include "scenario/check.h"

namespace gdop {

namespace {

std::string Number(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    // Always a TOML float: digits alone would be an integer, which a value
    // beyond 64 bits cannot be.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string Quoted(const std::string& v) {
    std::string o = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x",
                          static_cast<unsigned>(static_cast<unsigned char>(c)));
            o += b;
        } else {
            o += c;
        }
    }
    return o + "\"";
}

std::string Vector(const std::array<double, 3>& v) {
    return "[" + Number(v[0]) + ", " + Number(v[1]) + ", " + Number(v[2]) + "]";
}

void Key(std::string& o, const char* k, const std::string& value) {
    o += k;
    o += " = ";
    o += value;
    o += '\n';
}

// A UTC time to the nanosecond, as the reader takes it.
std::string Time(double t_utc_s) {
    return Quoted(orbits::Format_Utc(t_utc_s, 9));
}

// A satellite's keys: its ephemeris file (absolute path) or mean elements
// when it moves by one of the library's trajectories, else its fixed state
// (a trajectory of another kind is written as its fixed state).
void Satellite_Keys(std::string& o, const Satellite& sat, bool withVelocity) {
    if (!sat.name.empty()) Key(o, "name", Quoted(sat.name));
    if (sat.trajectory) {
        const Motion_Source m = Motion_Of(*sat.trajectory);
        if (!m.ephemeris_path.empty()) {
            Key(o, "ephemeris", Quoted(m.ephemeris_path));
            return;
        }
        if (m.elements) {
            const Mean_Elements& el = *m.elements;
            Key(o, "geostationary_lon_deg", Number(el.geostationary_lon_deg));
            Key(o, "inclination_deg", Number(el.inclination_deg));
            Key(o, "ascending_node_utc", Time(el.ascending_node_utc_s));
            Key(o, "eccentricity", Number(el.eccentricity));
            Key(o, "perigee_arg_deg", Number(el.perigee_arg_deg));
            return;
        }
    }
    Key(o, "position_m", Vector(sat.state.pos_m));
    if (withVelocity) Key(o, "velocity_mps", Vector(sat.state.vel_mps));
}

void Time_Keys(std::string& o, const Time_Settings& t) {
    o += "\n[time]\n";
    if (t.epoch_utc_s) Key(o, "epoch_utc", Time(*t.epoch_utc_s));
    if (t.start_utc_s) Key(o, "start_utc", Time(*t.start_utc_s));
    if (t.end_utc_s) Key(o, "end_utc", Time(*t.end_utc_s));
    if (t.step_s) Key(o, "step_s", Number(*t.step_s));
    Key(o, "ut1_utc_s", Number(t.ut1_utc_s));
    Key(o, "polar_x_arcsec", Number(t.polar_x_arcsec));
    Key(o, "polar_y_arcsec", Number(t.polar_y_arcsec));
}

}  // namespace

Motion_Source Motion_Of(const Trajectory& t) {
    Motion_Source m;
    if (const auto* e = dynamic_cast<const orbits::Ephemeris*>(&t)) {
        m.ephemeris_path = std::filesystem::absolute(e->source()).string();
    } else if (const auto* g = dynamic_cast<const orbits::Near_Geo*>(&t)) {
        const orbits::Near_Geo_Elements& el = g->elements();
        m.elements = Mean_Elements{el.lon_deg, el.inclination_deg, el.ascending_node_utc_s,
                                   el.eccentricity, el.perigee_arg_deg};
    }
    return m;
}

std::string Scenario_TOML(const Scenario& s) {
    const Geometry g = s.geometry;
    std::string o;
    if (!s.name.empty()) Key(o, "name", Quoted(s.name));
    Key(o, "geometry", Quoted(Geometry_Name(g)));
    for (std::size_t k = 0; k < s.satellites.size(); ++k) {
        const Satellite& sat = s.satellites[k];
        o += std::string("\n[") + Satellite_Key(static_cast<int>(k)) + "]\n";
        Satellite_Keys(o, sat, Inputs_Of(g).sigma_sat_vel);
    }
    // The reader takes [time] before the satellites wherever it stands: its
    // Earth orientation applies to the ephemerides as they are read.
    Time_Keys(o, s.time);
    for (const Candidate& c : s.candidates) {
        o += "\n[[candidates]]\n";
        Key(o, "replaces", Quoted(Satellite_Key(c.slot)));
        Satellite_Keys(o, c.satellite, Inputs_Of(g).sigma_sat_vel);
    }
    for (std::size_t k = 0; k < s.stations.size(); ++k) {
        const Station& st = s.stations[k];
        o += std::string("\n[") + Station_Key(g, static_cast<int>(k)) + "]\n";
        if (!st.name.empty()) Key(o, "name", Quoted(st.name));
        Key(o, "lon_deg", Number(st.lon_deg));
        Key(o, "lat_deg", Number(st.lat_deg));
        Key(o, "height_m", Number(st.height_m));
    }
    const Errors& e = s.errors;
    const Geometry_Inputs in = Inputs_Of(g);
    o += "\n[errors]\n";
    if (in.sigma_time) Key(o, "sigma_time_s", Number(e.sigma_time_s));
    if (in.sigma_freq) Key(o, "sigma_freq_hz", Number(e.sigma_freq_hz));
    Key(o, "sigma_sat_pos_m", Number(e.sigma_sat_pos_m));
    if (in.sigma_sat_vel) Key(o, "sigma_sat_vel_mps", Number(e.sigma_sat_vel_mps));
    Key(o, "noise_model",
        Quoted(e.noise_model == Noise_Model::kPerChannel ? "per-channel" : "per-measurement"));
    // Written when it is not the default, so that files of the other
    // geometries, which refuse the key, read back.
    if (s.model.station_legs != Station_Legs::kReferenced) {
        o += "\n[model]\n";
        Key(o, "station_legs", Quoted(Station_Legs_Name(s.model.station_legs)));
    }
    if (in.freq_uplink) {
        o += "\n[carriers]\n";
        Key(o, "freq_uplink_hz", Number(s.carriers.freq_uplink_hz));
        if (in.freq_downlink) Key(o, "freq_downlink_hz", Number(s.carriers.freq_downlink_hz));
    }
    o += "\n[visibility]\n";
    Key(o, "enabled", s.visibility.enabled ? "true" : "false");
    Key(o, "min_elevation_deg", Number(s.visibility.min_elevation_deg));
    if (s.reference) {
        const Reference& r = *s.reference;
        o += "\n[reference]\n";
        Key(o, "lon_deg", Number(r.lon_deg));
        Key(o, "lat_deg", Number(r.lat_deg));
        Key(o, "height_m", Number(r.height_m));
        // Only the sigmas the geometry reads: the reader refuses the others.
        if (r.sigma_time_s && in.sigma_time) Key(o, "sigma_time_s", Number(*r.sigma_time_s));
        if (r.sigma_freq_hz && in.sigma_freq) Key(o, "sigma_freq_hz", Number(*r.sigma_freq_hz));
    }
    if (s.area) {
        const Area& a = *s.area;
        o += "\n[map]\n";
        Key(o, "lat_min_deg", Number(a.lat_min_deg));
        Key(o, "lat_max_deg", Number(a.lat_max_deg));
        Key(o, "lon_min_deg", Number(a.lon_min_deg));
        Key(o, "lon_max_deg", Number(a.lon_max_deg));
        Key(o, "step_deg", Number(a.step_deg));
    }
    if (s.target) {
        const Target& t = *s.target;
        o += "\n[ellipse]\n";
        if (!t.name.empty()) Key(o, "name", Quoted(t.name));
        Key(o, "target_lon_deg", Number(t.lon_deg));
        Key(o, "target_lat_deg", Number(t.lat_deg));
        Key(o, "probability", Number(t.probability));
    }
    return o;
}

}  // namespace gdop
