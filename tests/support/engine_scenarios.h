// The tests' export scenarios (test_support.h) as the engine's scenarios,
// and what the C exports give for an engine's scenario.
#pragma once

#include <gdop/gdop.h>

#include <array>
#include <gdop/engine.hpp>
#include <memory>
#include <ostream>
#include <string>

#include "support/test_support.h"

namespace gdop_test {

// A result array of the C exports, released on every way out of a test.
struct Free_Buff {
    void operator()(double* p) const { freeBuff(p); }
};
using Export_Result = std::unique_ptr<double[], Free_Buff>;

// The three geometries as test parameters, named for the test case's name.
struct Geometry_Case {
    const char* name;
    gdop::Geometry g;
    friend void PrintTo(const Geometry_Case& c, std::ostream* os) { *os << c.name; }
};
inline constexpr Geometry_Case kGeometries[] = {{"2X1D", gdop::Geometry::k2X1D},
                                                {"DTFO", gdop::Geometry::kDTFO},
                                                {"2DFO", gdop::Geometry::k2DFO}};

inline std::array<double, 6> State_Array(const gdop::Satellite& s) {
    const gdop::State& x = s.state;
    return {x.pos_m[0], x.pos_m[1], x.pos_m[2], x.vel_mps[0], x.vel_mps[1], x.vel_mps[2]};
}

inline std::array<double, 3> Station_Array(const gdop::Station& s) {
    return {s.lon_deg, s.lat_deg, s.height_m};
}

// Engine_Scenario -- the export arguments e as the engine's scenario of
// geometry g (the satellites, stations, errors and carriers g takes; e's
// area and target), with visibility off: the exports' model.
inline gdop::Scenario Engine_Scenario(const Europe& e, gdop::Geometry g) {
    const gdop::Geometry_Inputs in = gdop::Inputs_Of(g);
    gdop::Scenario s;
    s.path = "test";
    s.geometry = g;
    s.visibility.enabled = false;
    const std::array<double, 6>* sats[3] = {&e.sat1, &e.sat2, &e.sat3};
    for (int k = 0; k < in.satellites; ++k) {
        gdop::Satellite sat;
        sat.name = "S" + std::to_string(k + 1);
        const std::array<double, 6>& x = *sats[k];
        sat.state.pos_m = {x[0], x[1], x[2]};
        sat.state.vel_mps = {x[3], x[4], x[5]};
        s.satellites.push_back(sat);
    }
    const std::array<double, 3>* stations[2] = {&e.station1, &e.station2};
    for (int k = 0; k < in.stations; ++k) {
        const std::array<double, 3>& g1 = *stations[k];
        s.stations.push_back({"G" + std::to_string(k + 1), g1[0], g1[1], g1[2]});
    }
    if (in.sigma_time) s.errors.sigma_time_s = e.sigmaTime;
    if (in.sigma_freq) s.errors.sigma_freq_hz = e.sigmaFreq;
    s.errors.sigma_sat_pos_m = e.sigmaSatPos;
    if (in.sigma_sat_vel) s.errors.sigma_sat_vel_mps = e.sigmaSatVel;
    if (in.freq_uplink) s.carriers.freq_uplink_hz = e.freqUplink;
    if (in.freq_downlink) s.carriers.freq_downlink_hz = e.freqDownlink;
    s.area = gdop::Area{e.area[0], e.area[1], e.area[2], e.area[3], e.step};
    gdop::Target t;
    t.lon_deg = e.target[0];
    t.lat_deg = e.target[1];
    t.probability = e.probability;
    s.target = t;
    return s;
}

// Random_Scenario -- a realistic scenario of geometry g drawn from rng
// (Random_Europe).
template <class Rng>
gdop::Scenario Random_Scenario(gdop::Geometry g, Rng& rng) {
    return Engine_Scenario(Random_Europe(rng), g);
}

// Export_Map -- the map export of s's geometry over a (freeBuff the result).
inline double* Export_Map(const gdop::Scenario& s, const gdop::Area& a, int* dims) {
    using gdop::Geometry;
    const auto p = State_Array(s.satellites[0]), q = State_Array(s.satellites[1]);
    const double area[4] = {a.lat_min_deg, a.lat_max_deg, a.lon_min_deg, a.lon_max_deg};
    const gdop::Errors& e = s.errors;
    const gdop::Carriers& c = s.carriers;
    switch (s.geometry) {
        case Geometry::k2X1D: {
            const auto g1 = Station_Array(s.stations[0]), g2 = Station_Array(s.stations[1]);
            return GDOP_Matrix_2X1D(p.data(), q.data(), g1.data(), g2.data(), area, a.step_deg,
                                    e.sigma_time_s, e.sigma_sat_pos_m, dims);
        }
        case Geometry::kDTFO: {
            const auto g1 = Station_Array(s.stations[0]);
            return GDOP_Matrix_DTFO(p.data(), q.data(), g1.data(), area, a.step_deg, e.sigma_time_s,
                                    e.sigma_freq_hz, e.sigma_sat_pos_m, e.sigma_sat_vel_mps,
                                    c.freq_uplink_hz, c.freq_downlink_hz, dims);
        }
        case Geometry::k2DFO: {
            const auto r = State_Array(s.satellites[2]);
            return GDOP_Matrix_2DFO(p.data(), q.data(), r.data(), area, a.step_deg, e.sigma_freq_hz,
                                    e.sigma_sat_pos_m, e.sigma_sat_vel_mps, c.freq_uplink_hz, dims);
        }
    }
    return nullptr;
}

// Export_Ellipse -- the ellipse export of s's geometry at t (freeBuff it).
inline double* Export_Ellipse(const gdop::Scenario& s, const gdop::Target& t, int* count) {
    using gdop::Geometry;
    const auto p = State_Array(s.satellites[0]), q = State_Array(s.satellites[1]);
    const double target[3] = {t.lon_deg, t.lat_deg, 0.0};
    const gdop::Errors& e = s.errors;
    const gdop::Carriers& c = s.carriers;
    switch (s.geometry) {
        case Geometry::k2X1D: {
            const auto g1 = Station_Array(s.stations[0]), g2 = Station_Array(s.stations[1]);
            return Error_Ellipse_2X1D(p.data(), q.data(), g1.data(), g2.data(), target,
                                      e.sigma_time_s, e.sigma_sat_pos_m, t.probability, count);
        }
        case Geometry::kDTFO: {
            const auto g1 = Station_Array(s.stations[0]);
            return Error_Ellipse_DTFO(p.data(), q.data(), g1.data(), target, e.sigma_time_s,
                                      e.sigma_freq_hz, e.sigma_sat_pos_m, e.sigma_sat_vel_mps,
                                      c.freq_uplink_hz, c.freq_downlink_hz, t.probability, count);
        }
        case Geometry::k2DFO: {
            const auto r = State_Array(s.satellites[2]);
            return Error_Ellipse_2DFO(p.data(), q.data(), r.data(), target, e.sigma_freq_hz,
                                      e.sigma_sat_pos_m, e.sigma_sat_vel_mps, c.freq_uplink_hz,
                                      t.probability, count);
        }
    }
    return nullptr;
}

}  // namespace gdop_test
