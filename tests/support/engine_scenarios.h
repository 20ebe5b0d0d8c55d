// Scenarios of the engine's tests, and what the C exports give for them:
// one builder for every test that compares the engine with the exports.
#pragma once

#include <gdop/gdop.h>

#include <array>
#include <cmath>
#include <gdop/engine.hpp>
#include <random>
#include <string>

namespace gdop_test {

inline std::array<double, 6> State_Array(const gdop::Satellite& s) {
    const gdop::State& x = s.state;
    return {x.pos_m[0], x.pos_m[1], x.pos_m[2], x.vel_mps[0], x.vel_mps[1], x.vel_mps[2]};
}

inline std::array<double, 3> Station_Array(const gdop::Station& s) {
    return {s.lon_deg, s.lat_deg, s.height_m};
}

// A geostationary-like satellite a few degrees from 10 E, off its slot by
// up to 20 km and drifting at a few m/s.
inline gdop::Satellite Random_Satellite(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> lon(-5.0, 25.0), vel(-3.0, 3.0), r(-2e4, 2e4);
    const double lam = lon(rng) * 0.017453292519943334;
    gdop::Satellite s;
    s.state.pos_m = {42164172.0 * std::cos(lam) + r(rng), 42164172.0 * std::sin(lam) + r(rng),
                     r(rng)};
    s.state.vel_mps = {vel(rng), vel(rng), vel(rng)};
    return s;
}

// Random_Scenario -- a realistic scenario of geometry g over Europe: error
// budgets over two decades, carriers from C to Ku band, an area of about
// 30 x 40 deg at a step of 0.3 to 1.7 deg, a target in it. Visibility off:
// the exports' model.
inline gdop::Scenario Random_Scenario(gdop::Geometry g, std::mt19937_64& rng) {
    using gdop::Geometry;
    std::uniform_real_distribution<double> lon(-5.0, 25.0), lat(38.0, 58.0), h(0.0, 800.0);
    std::uniform_real_distribution<double> lg(-1.0, 1.0), step(0.3, 1.7);
    gdop::Scenario s;
    s.path = "random";
    s.geometry = g;
    s.visibility.enabled = false;
    const int sats = g == Geometry::k2DFO ? 3 : 2;
    for (int k = 0; k < sats; ++k) {
        s.satellites.push_back(Random_Satellite(rng));
        s.satellites.back().name = "S" + std::to_string(k + 1);
    }
    const int stations = g == Geometry::k2X1D ? 2 : (g == Geometry::kDTFO ? 1 : 0);
    for (int k = 0; k < stations; ++k)
        s.stations.push_back({"st", lon(rng), lat(rng), h(rng)});
    if (g != Geometry::k2DFO) s.errors.sigma_time_s = 1e-6 * std::pow(10.0, lg(rng));
    if (g != Geometry::k2X1D) s.errors.sigma_freq_hz = 0.01 * std::pow(10.0, lg(rng));
    s.errors.sigma_sat_pos_m = 100.0 * std::pow(10.0, lg(rng));
    if (g != Geometry::k2X1D) {
        s.errors.sigma_sat_vel_mps = 0.001 * std::pow(10.0, lg(rng));
        s.carriers.freq_uplink_hz = 6e9 + 8e9 * (lg(rng) + 1.0) / 2.0;
    }
    if (g == Geometry::kDTFO) s.carriers.freq_downlink_hz = 4e9 + 8e9 * (lg(rng) + 1.0) / 2.0;
    gdop::Area a;
    a.lat_min_deg = 34.0 + lg(rng);
    a.lat_max_deg = 61.0 + lg(rng);
    a.lon_min_deg = -11.0 + lg(rng);
    a.lon_max_deg = 31.0 + lg(rng);
    a.step_deg = step(rng);
    s.area = a;
    gdop::Target t;
    t.lon_deg = lon(rng);
    t.lat_deg = lat(rng);
    t.probability = 0.5 + 0.49 * lg(rng);
    s.target = t;
    return s;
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
