// Shared fixtures of the unit tests: realistic scenarios and comparisons.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace gdop_test {

// Names parameterised cases after their `name` field.
struct CaseName {
    template <class T>
    std::string operator()(const testing::TestParamInfo<T>& param) const {
        return param.param.name;
    }
};

inline constexpr double kGeoRadius = 42164172.0;  // m, geostationary orbit radius
inline constexpr double kTruePi = 3.14159265358979323846;

// A geostationary satellite at lonDeg east: ECEF position (m), and a small
// residual velocity (m/s) that real station-kept satellites have.
inline std::array<double, 6> Geostationary(double lonDeg, double vx = 0.0, double vy = 0.0,
                                           double vz = 0.0) {
    const double l = lonDeg * kTruePi / 180.0;
    return {kGeoRadius * std::cos(l), kGeoRadius * std::sin(l), 0.0, vx, vy, vz};
}

// Bitwise equality of two doubles; any two NaNs compare equal.
inline bool SameBits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    std::uint64_t x, y;
    std::memcpy(&x, &a, 8);
    std::memcpy(&y, &b, 8);
    return x == y;
}

// Relative closeness with an absolute floor.
inline bool Close(double a, double b, double rel, double floor = 0.0) {
    return std::fabs(a - b) <= rel * std::fmax(std::fabs(a), std::fabs(b)) + floor;
}

// The arguments of every export, and the standard European scenario of the
// tests: satellites at 10 and 13 deg east (a third at 7) with
// station-keeping drift, a station near Munich, one near Frankfurt, an
// emitter near Vienna. Tests that draw scenarios fill this type.
struct Europe {
    std::array<double, 6> sat1 = Geostationary(10.0, 1.5, -2.0, 0.8);
    std::array<double, 6> sat2 = Geostationary(13.0, -0.7, 1.1, -2.4);
    std::array<double, 6> sat3 = Geostationary(7.0, 2.2, 0.4, 1.7);
    std::array<double, 3> station1 = {11.58, 48.14, 520.0};  // Munich
    std::array<double, 3> station2 = {8.68, 50.11, 110.0};   // Frankfurt
    std::array<double, 4> area = {40.0, 55.0, -5.0, 25.0};
    double step = 1.5;
    double sigmaTime = 50e-9;                            // s
    double sigmaFreq = 0.01;                             // Hz
    double sigmaSatPos = 100.0;                          // m
    double sigmaSatVel = 0.01;                           // m/s
    double freqUplink = 14.25e9;                         // Hz, Ku band
    double freqDownlink = 11.7e9;                        // Hz
    std::array<double, 3> target = {16.37, 48.21, 0.0};  // Vienna
    double probability = 0.5;
};

// Random_Europe -- a realistic scenario drawn from rng: near-geostationary
// satellites between 20 W and 40 E (up to 300 km off the equator, drifting
// at up to 3 m/s per axis), stations and an emitter in Europe, a grid of
// 20 x 30 nodes there, error budgets and carriers of real systems.
template <class Rng>
Europe Random_Europe(Rng& rng) {
    auto uniform = [&rng](double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(rng);
    };
    Europe s;
    for (auto* sat : {&s.sat1, &s.sat2, &s.sat3}) {
        const double lam = uniform(-20.0, 40.0) * kTruePi / 180.0;
        (*sat)[0] = kGeoRadius * std::cos(lam);
        (*sat)[1] = kGeoRadius * std::sin(lam);
        (*sat)[2] = uniform(-3.0e5, 3.0e5);
        for (std::size_t k = 3; k < 6; ++k)
            (*sat)[k] = uniform(-3.0, 3.0);
    }
    for (auto* st : {&s.station1, &s.station2}) {
        (*st)[0] = uniform(0.0, 20.0);
        (*st)[1] = uniform(40.0, 55.0);
        (*st)[2] = uniform(0.0, 800.0);
    }
    s.step = uniform(0.5, 2.0);
    s.area[0] = uniform(30.0, 45.0);
    s.area[1] = s.area[0] + 19.5 * s.step;
    s.area[2] = uniform(-10.0, 10.0);
    s.area[3] = s.area[2] + 29.5 * s.step;
    s.target[0] = uniform(5.0, 20.0);
    s.target[1] = uniform(40.0, 55.0);
    s.sigmaTime = uniform(10e-9, 100e-9);
    s.sigmaFreq = uniform(0.1, 5.0);
    s.sigmaSatPos = uniform(10.0, 1000.0);
    s.sigmaSatVel = uniform(0.001, 0.1);
    s.freqUplink = uniform(6.0e9, 14.5e9);
    s.freqDownlink = uniform(3.6e9, 12.5e9);
    s.probability = uniform(0.1, 0.99);
    return s;
}

// Emitter positions on land across the area, for point-wise checks.
inline const std::array<std::array<double, 2>, 5> kTargets = {
    {{16.37, 48.21}, {2.35, 48.86}, {-3.70, 40.42}, {24.94, 60.17}, {12.50, 41.90}}};
inline const std::array<const char*, 5> kTargetNames = {"Vienna", "Paris", "Madrid", "Helsinki",
                                                        "Rome"};

struct TargetName {
    std::string operator()(const testing::TestParamInfo<std::array<double, 2>>& p) const {
        return kTargetNames[p.index];
    }
};

}  // namespace gdop_test
