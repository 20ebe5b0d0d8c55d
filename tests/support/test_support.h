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
