// Fixes end to end through the engine: simulated fixes, formed from
// perturbed states by the exact measurement functions, scatter as the
// model's P says (each geometry, each station-leg model, with and without a
// reference emitter); measurements of a known emitter are located, and
// those that fix no place give no fix; bad measurement sets are refused
// naming the measurement.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <gdop/engine.hpp>
#include <gdop/measurements.hpp>
#include <gdop/scenario.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "support/engine_scenarios.h"
#include "support/test_support.h"

namespace {

using gdop::Geometry;
using gdop::Scenario;
using gdop::Station_Legs;

struct Sim_Case {
    std::string name;
    Geometry g;
    Station_Legs legs;
    bool reference;
    double lon, lat;  // target, deg
    // Relayed 2X1D's ellipse is 68:1 (8.6 km by 128 m): the line of
    // position curves by tens of metres over its length, so fewer fixes
    // than 95 % fall inside the straight ellipse (0.941 over 10^5 trials).
    double inside_tolerance = 0.015;
    friend void PrintTo(const Sim_Case& c, std::ostream* o) { *o << c.name; }
};

Scenario Scenario_Of(const Sim_Case& c) {
    Scenario s = gdop_test::Engine_Scenario(gdop_test::Europe{}, c.g);
    s.model.station_legs = c.legs;
    // Ephemeris velocities as good as examples/dtfo.toml's: with the
    // relayed legs at 0.01 m/s DTFO's errors reach 500 km, where the
    // linearised P no longer holds (ratio 1.06).
    if (c.g != Geometry::k2X1D) s.errors.sigma_sat_vel_mps = 0.001;
    if (c.reference) s.reference = gdop::Reference{6.14, 46.20, 0.0, std::nullopt, std::nullopt};
    return s;
}

class Simulated : public ::testing::TestWithParam<Sim_Case> {};

// 4000 trials: the ratio's standard error is about 1 %, inside95's 0.0035.
TEST_P(Simulated, FixesScatterAsTheModelsP) {
    const Scenario s = Scenario_Of(GetParam());
    gdop::Simulate_Options so;
    so.trials = 4000;
    so.seed = 20261225;
    gdop::Run_Options o;
    o.threads = 2;
    const gdop::Simulation r = gdop::Simulate(s, GetParam().lon, GetParam().lat, so, o);
    ASSERT_EQ(r.status, gdop::Node_Status::kValue);
    EXPECT_EQ(r.failed, 0);
    EXPECT_NEAR(r.ratio, 1.0, 0.04) << "rms " << r.rms_m << " gdop " << r.gdop_m;
    EXPECT_NEAR(r.inside95, 0.95, GetParam().inside_tolerance);
    const double sigma = r.gdop_m / std::sqrt(2.0 * so.trials);
    EXPECT_LT(std::fabs(r.bias_east_m), 5.0 * sigma + 0.01 * r.gdop_m);
    EXPECT_LT(std::fabs(r.bias_north_m), 5.0 * sigma + 0.01 * r.gdop_m);
}

const Sim_Case kSims[] = {
    {"Referenced2X1D", Geometry::k2X1D, Station_Legs::kReferenced, false, 2.35, 48.86},
    {"Relayed2X1D", Geometry::k2X1D, Station_Legs::kRelayed, false, 2.35, 48.86, 0.02},
    {"Referenced2X1DReference", Geometry::k2X1D, Station_Legs::kReferenced, true, 16.37, 48.21},
    {"Relayed2X1DReference", Geometry::k2X1D, Station_Legs::kRelayed, true, 16.37, 48.21},
    {"ReferencedDTFO", Geometry::kDTFO, Station_Legs::kReferenced, false, 2.35, 48.86},
    {"RelayedDTFO", Geometry::kDTFO, Station_Legs::kRelayed, false, 2.35, 48.86},
    {"ReferencedDTFOReference", Geometry::kDTFO, Station_Legs::kReferenced, true, -3.70, 40.42},
    {"RelayedDTFOReference", Geometry::kDTFO, Station_Legs::kRelayed, true, -3.70, 40.42},
    {"Only2DFO", Geometry::k2DFO, Station_Legs::kReferenced, false, 12.50, 41.90},
    {"Only2DFOReference", Geometry::k2DFO, Station_Legs::kReferenced, true, 24.94, 60.17},
};
INSTANTIATE_TEST_SUITE_P(Geometries, Simulated, ::testing::ValuesIn(kSims), gdop_test::CaseName());

// The simulator's measurements come from the exact functions: run with the
// wrong station-leg model's P, a relayed system's scatter is far wider.
TEST(Simulated_Legs, TheWrongModelDoesNotFit) {
    const Sim_Case c{"", Geometry::kDTFO, Station_Legs::kRelayed, false, 2.35, 48.86};
    const Scenario relayed = Scenario_Of(c);
    Scenario referenced = relayed;
    referenced.model.station_legs = Station_Legs::kReferenced;
    gdop::Simulate_Options so;
    so.trials = 500;
    const gdop::Simulation a = gdop::Simulate(relayed, c.lon, c.lat, so);
    const gdop::Simulation b = gdop::Simulate(referenced, c.lon, c.lat, so);
    EXPECT_GT(a.gdop_m, 3.0 * b.gdop_m);
    EXPECT_NEAR(a.ratio, 1.0, 0.1);
    EXPECT_NEAR(b.ratio, 1.0, 0.1);
}

TEST(Simulated_Runs, DoNotDependOnTheThreadCount) {
    const Scenario s = Scenario_Of(kSims[4]);
    gdop::Simulate_Options so;
    so.trials = 300;
    so.keep_errors = true;
    gdop::Run_Options one, many;
    one.threads = 1;
    many.threads = 5;
    const gdop::Simulation a = gdop::Simulate(s, 2.35, 48.86, so, one);
    const gdop::Simulation b = gdop::Simulate(s, 2.35, 48.86, so, many);
    EXPECT_EQ(a.rms_m, b.rms_m);
    EXPECT_EQ(a.errors_en_m, b.errors_en_m);
    so.seed = 2;
    EXPECT_NE(gdop::Simulate(s, 2.35, 48.86, so, many).rms_m, a.rms_m);
}

// A simulated map: each node's trials from streams of its own, so the
// thread count changes nothing; the linearised bound holds over Europe.
TEST(Simulated_Map, HoldsTheBoundAndIgnoresTheThreadCount) {
    const Scenario s = Scenario_Of(kSims[4]);
    gdop::Simulate_Options so;
    so.trials = 200;
    gdop::Run_Options one, many;
    one.threads = 1;
    many.threads = 4;
    const gdop::Area a{44.0, 50.0, 0.0, 8.0, 2.0};
    const gdop::Simulation_Map x = gdop::Simulate_Map(s, a, so, one);
    const gdop::Simulation_Map y = gdop::Simulate_Map(s, a, so, many);
    ASSERT_EQ(x.nodes.size(), 4u * 5u);
    double sum = 0.0;
    for (std::size_t k = 0; k < x.nodes.size(); ++k) {
        EXPECT_EQ(x.nodes[k].rms_m, y.nodes[k].rms_m) << k;
        sum += x.nodes[k].ratio;
    }
    EXPECT_NEAR(sum / static_cast<double>(x.nodes.size()), 1.0, 0.03);
    EXPECT_EQ(x.lat_deg.front(), 44.0);
}

struct Locate_Case {
    std::string name;
    Geometry g;
    Station_Legs legs;
    bool reference;
    double lon, lat;
    friend void PrintTo(const Locate_Case& c, std::ostream* o) { *o << c.name; }
};

class Located : public ::testing::TestWithParam<Locate_Case> {};

// Noise-free measurements: the best fix within a metre of the emitter,
// consistent, its ellipse the engine's at that place.
TEST_P(Located, NoiseFreeMeasurementsWithinAMetre) {
    const Locate_Case& c = GetParam();
    const Scenario s = Scenario_Of({c.name, c.g, c.legs, c.reference, c.lon, c.lat});
    const gdop::Measurement m = gdop::Measurements_At(s, c.lon, c.lat);
    gdop::Locate_Options lo;
    lo.probability = 0.5;
    const gdop::Fix f = gdop::Locate(s, {m}, lo);
    ASSERT_FALSE(f.solutions.empty());
    EXPECT_TRUE(f.consistent);
    const gdop::Fix_Solution& b = f.solutions[0];
    const double dx = (b.lon_deg - c.lon) * std::cos(c.lat * 3.14159265358979 / 180.0);
    EXPECT_LT(std::hypot(dx, b.lat_deg - c.lat) * 111195.0, 1.0);
    const gdop::Ellipse e = gdop::Engine(s).Compute_Ellipse(gdop::Target{"", c.lon, c.lat, 0.5});
    EXPECT_NEAR(b.semi_major_m, e.semi_major_m, 1e-3 * e.semi_major_m);
    EXPECT_NEAR(b.semi_minor_m, e.semi_minor_m, 1e-3 * e.semi_major_m);
    EXPECT_NEAR(b.gdop_m, e.gdop_m, 1e-3 * e.gdop_m);
    ASSERT_EQ(b.residuals.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, Located,
    ::testing::Values(Locate_Case{"Referenced2X1D", Geometry::k2X1D, Station_Legs::kReferenced,
                                  false, 2.35, 48.86},
                      Locate_Case{"RelayedDTFOReference", Geometry::kDTFO, Station_Legs::kRelayed,
                                  true, -3.70, 40.42},
                      Locate_Case{"Only2DFO", Geometry::k2DFO, Station_Legs::kReferenced, false,
                                  12.5, 41.9}),
    gdop_test::CaseName());

// Several epochs of moving satellites fuse into one fix; its chi-square
// has 2 n - 2 degrees of freedom.
TEST(Located_Batch, ThreeEpochsOfDriftingSatellites) {
    Scenario s = Scenario_Of({"", Geometry::kDTFO, Station_Legs::kReferenced, false, 0, 0});
    std::vector<gdop::Measurement> ms;
    for (int k = 0; k < 3; ++k) {
        Scenario at = s;
        // drift the satellites by their velocities over k hours
        for (gdop::Satellite& sat : at.satellites)
            for (int i = 0; i < 3; ++i)
                sat.state.pos_m[static_cast<std::size_t>(i)] +=
                    3600.0 * k * sat.state.vel_mps[static_cast<std::size_t>(i)];
        ms.push_back(gdop::Measurements_At(at, 2.35, 48.86));
    }
    // one epoch alone fits the scenario's states exactly
    const gdop::Fix one = gdop::Locate(s, {ms[0]});
    EXPECT_EQ(one.dof, 0);
    EXPECT_TRUE(one.consistent);
    // the later epochs do not fit the fixed states: an inconsistent set
    const gdop::Fix three = gdop::Locate(s, ms);
    EXPECT_EQ(three.dof, 4);
    ASSERT_FALSE(three.solutions.empty());
    EXPECT_GT(three.solutions[0].chi2, three.chi2_limit);
    EXPECT_FALSE(three.consistent);
    EXPECT_EQ(three.solutions[0].residuals.size(), 6u);
}

// The search on several threads: the same places, in the same order, to
// the last bit, as on one; ties between starts fall as they do there.
struct Threads_Case {
    std::string name;
    Scenario (*scenario)();
    std::vector<gdop::Measurement> (*measurements)(const Scenario&);
    friend void PrintTo(const Threads_Case& c, std::ostream* o) { *o << c.name; }
};

Scenario Bundled_Dtfo() {
    return gdop::Load_Scenario(GDOP_EXAMPLES_DIR "/dtfo.toml");
}
std::vector<gdop::Measurement> Bundled_Measurements(const Scenario& s) {
    return gdop::Read_Measurements(GDOP_EXAMPLES_DIR "/dtfo_measurements.csv", s);
}
Scenario Plain_2X1D() {
    return Scenario_Of({"", Geometry::k2X1D, Station_Legs::kReferenced, false, 0, 0});
}
Scenario Plain_2DFO() {
    return Scenario_Of({"", Geometry::k2DFO, Station_Legs::kReferenced, false, 0, 0});
}
// Two epochs a degree apart in the emitter's place: no place fits both.
std::vector<gdop::Measurement> Rome_And_Beyond(const Scenario& s) {
    return {gdop::Measurements_At(s, 12.5, 41.9), gdop::Measurements_At(s, 13.5, 41.9)};
}
Scenario Plain_DTFO() {
    return Scenario_Of({"", Geometry::kDTFO, Station_Legs::kReferenced, false, 0, 0});
}
// Two epochs a degree apart far north-east: two places, neither fits.
std::vector<gdop::Measurement> Two_Places(const Scenario& s) {
    return {gdop::Measurements_At(s, 30.0, 60.0), gdop::Measurements_At(s, 31.0, 60.0)};
}
std::vector<gdop::Measurement> Paris(const Scenario& s) {
    return {gdop::Measurements_At(s, 2.35, 48.86)};
}

bool Same_Bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void Expect_Same_Fix(const gdop::Fix& a, const gdop::Fix& b) {
    ASSERT_EQ(a.solutions.size(), b.solutions.size());
    EXPECT_EQ(a.consistent, b.consistent);
    for (std::size_t k = 0; k < a.solutions.size(); ++k) {
        const gdop::Fix_Solution &x = a.solutions[k], &y = b.solutions[k];
        const double xs[] = {x.lon_deg,    x.lat_deg,    x.chi2,      x.semi_major_m,
                             x.p_en_m2[0], x.p_en_m2[1], x.p_en_m2[2]};
        const double ys[] = {y.lon_deg,    y.lat_deg,    y.chi2,      y.semi_major_m,
                             y.p_en_m2[0], y.p_en_m2[1], y.p_en_m2[2]};
        for (std::size_t q = 0; q < 7; ++q)
            EXPECT_TRUE(Same_Bits(xs[q], ys[q])) << "solution " << k << " value " << q;
        EXPECT_EQ(x.converged, y.converged);
        ASSERT_EQ(x.residuals.size(), y.residuals.size());
        for (std::size_t q = 0; q < x.residuals.size(); ++q)
            EXPECT_TRUE(Same_Bits(x.residuals[q], y.residuals[q])) << "residual " << q;
    }
}

class Located_Threads : public ::testing::TestWithParam<Threads_Case> {};

TEST_P(Located_Threads, DoNotChangeABit) {
    const Scenario s = GetParam().scenario();
    const std::vector<gdop::Measurement> ms = GetParam().measurements(s);
    gdop::Run_Options one;
    one.threads = 1;
    const gdop::Fix serial = gdop::Locate(s, ms, {}, one);
    ASSERT_FALSE(serial.solutions.empty());
    for (int threads : {2, 7, 0}) {  // 0: every core
        SCOPED_TRACE("threads " + std::to_string(threads));
        gdop::Run_Options o;
        o.threads = threads;
        Expect_Same_Fix(serial, gdop::Locate(s, ms, {}, o));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Located_Threads,
    ::testing::Values(Threads_Case{"BundledDTFO", Bundled_Dtfo, Bundled_Measurements},
                      Threads_Case{"Paris2X1D", Plain_2X1D, Paris},
                      Threads_Case{"Inconsistent2DFO", Plain_2DFO, Rome_And_Beyond},
                      Threads_Case{"TwoPlacesDTFO", Plain_DTFO, Two_Places}),
    gdop_test::CaseName());

// A cancel stops the search on every thread; progress counts the grid's
// rows and ends at all of them.
TEST(Located_Runs, CancelAndProgress) {
    const Scenario s = Bundled_Dtfo();
    const std::vector<gdop::Measurement> ms = Bundled_Measurements(s);
    std::atomic<bool> cancel{true};
    gdop::Run_Options o;
    o.threads = 4;
    o.cancel = &cancel;
    EXPECT_THROW((void)gdop::Locate(s, ms, {}, o), gdop::Cancelled);
    cancel = false;
    std::int64_t last_done = -1, last_total = -1;
    o.progress = [&](std::int64_t done, std::int64_t total) {
        EXPECT_GE(done, last_done);
        last_done = done;
        last_total = total;
    };
    (void)gdop::Locate(s, ms, {}, o);
    EXPECT_EQ(last_total, 181);  // 1 deg from pole to pole
    EXPECT_EQ(last_done, last_total);
}

// 2DFO through two satellites that stand still over the Earth (mean
// elements of inclination 0) and an inclined third: the first FDOA is 0
// everywhere and the measurements fix no place, as the ellipse says. The
// search may return the best place of the curve that fits, never as a
// converged fix with an ellipse.
TEST(Located_Degenerate, TwoStillSatellitesFixNoPlace) {
    const char* const kText = R"(geometry = "2DFO"
[time]
epoch_utc = "2026-12-24T06:00:00.25Z"
[sat1]
geostationary_lon_deg = 10.0
inclination_deg = 0.0
ascending_node_utc = "2026-12-24T02:00:00Z"
[sat2]
geostationary_lon_deg = 13.0
inclination_deg = 0.0
ascending_node_utc = "2026-12-24T08:01:00Z"
[sat3]
geostationary_lon_deg = 16.0
inclination_deg = 0.5
ascending_node_utc = "2026-12-24T14:00:00Z"
[errors]
sigma_freq_hz = 0.01
sigma_sat_pos_m = 100.0
sigma_sat_vel_mps = 0.001
[carriers]
freq_uplink_hz = 14.25e9
)";
    const Scenario s = gdop::Parse_Scenario(kText, "still.toml");
    const double t = *s.time.epoch_utc_s;
    const gdop::Ellipse e = gdop::Engine(s, t).Compute_Ellipse(gdop::Target{"", 12.5, 41.9, 0.5});
    EXPECT_EQ(e.status, gdop::Node_Status::kNoFix);
    gdop::Locate_Options lo;
    lo.area = gdop::Area{40.9, 42.9, 11.5, 13.5, 1.0};
    const gdop::Fix f = gdop::Locate(s, {gdop::Measurements_At(s, 12.5, 41.9, t)}, lo);
    EXPECT_FALSE(f.consistent);
    for (const gdop::Fix_Solution& x : f.solutions) {
        EXPECT_FALSE(x.converged) << x.lon_deg << " " << x.lat_deg;
        EXPECT_TRUE(std::isnan(x.gdop_m) && std::isnan(x.semi_major_m)) << x.semi_major_m;
    }
}

// Error sigmas that leave the measurement covariance Q with no weight to
// give (zero, or one measured quantity free of every error): the map and
// the ellipse stay what they are (no error, GDOP 0), while simulate (one
// target or a map of them) and locate refuse, naming the cause, instead
// of failing every trial and finding no place. Where a satellite's error
// still weighs the quantity whose own sigma is zero, both run as usual.
struct Weightless_Case {
    std::string name;
    Geometry g;
    double sigma_time_s, sigma_freq_hz, sigma_sat_pos_m, sigma_sat_vel_mps;
    const char* says;             // the refusal; null: accepted
    double sigma_height_m = 0.0;  // [emitter]'s, where > 0
    friend void PrintTo(const Weightless_Case& c, std::ostream* o) { *o << c.name; }
};

class Weightless : public ::testing::TestWithParam<Weightless_Case> {};

TEST_P(Weightless, RefusedWhereQHasNoWeight) {
    const Weightless_Case& c = GetParam();
    Scenario s = gdop_test::Engine_Scenario(gdop_test::Europe{}, c.g);
    s.errors = {c.sigma_time_s, c.sigma_freq_hz, c.sigma_sat_pos_m, c.sigma_sat_vel_mps};
    if (c.sigma_height_m > 0.0) s.emitter = gdop::Emitter{0.0, c.sigma_height_m, ""};
    const double lon = 2.35, lat = 48.86;
    const gdop::Area area{46.0, 50.0, 0.0, 4.0, 2.0};
    const bool zero = c.says && std::string(c.says).find("every sigma") != std::string::npos;
    const gdop::Ellipse e = gdop::Engine(s).Compute_Ellipse(gdop::Target{"", lon, lat, 0.5});
    EXPECT_TRUE(zero ? e.gdop_m == 0.0 : e.gdop_m > 0.0) << e.gdop_m;
    const gdop::Map m = gdop::Engine(s).Compute_Map(area);
    for (std::size_t k = 0; k < m.gdop_m.size(); ++k)
        EXPECT_TRUE(zero ? m.gdop_m[k] == 0.0 : m.gdop_m[k] > 0.0) << k << " " << m.gdop_m[k];
    gdop::Simulate_Options so;
    so.trials = 100;
    gdop::Locate_Options lo;
    lo.area = gdop::Area{47.0, 51.0, 0.0, 5.0, 1.0};
    const std::vector<gdop::Measurement> ms{gdop::Measurements_At(s, lon, lat)};
    const std::function<void()> runs[] = {
        [&] { EXPECT_EQ(gdop::Simulate(s, lon, lat, so).failed, 0); },
        [&] {
            for (const gdop::Simulation& r : gdop::Simulate_Map(s, area, so).nodes)
                EXPECT_EQ(r.failed, 0);
        },
        [&] { EXPECT_TRUE(gdop::Locate(s, ms, lo).consistent); }};
    for (const auto& run : runs) {
        if (!c.says) {
            run();
            continue;
        }
        try {
            run();
            ADD_FAILURE() << "accepted";
        } catch (const gdop::Input_Error& x) {
            EXPECT_NE(std::string(x.what()).find(c.says), std::string::npos) << x.what();
        }
    }
}

constexpr const char* kNoError =
    "the measurements carry no error (every sigma is zero): nothing to weigh a fix by";
INSTANTIATE_TEST_SUITE_P(
    Sigmas, Weightless,
    ::testing::Values(
        Weightless_Case{"AllZero2X1D", Geometry::k2X1D, 0.0, 0.0, 0.0, 0.0, kNoError},
        Weightless_Case{"AllZeroDTFO", Geometry::kDTFO, 0.0, 0.0, 0.0, 0.0, kNoError},
        Weightless_Case{"AllZero2DFO", Geometry::k2DFO, 0.0, 0.0, 0.0, 0.0, kNoError},
        Weightless_Case{"OnlyTimeDTFO", Geometry::kDTFO, 1e-6, 0.0, 0.0, 0.0,
                        "key 'errors.sigma_freq_hz': m2, the FDOA, carries no error"},
        Weightless_Case{"OnlyFreqDTFO", Geometry::kDTFO, 0.0, 0.01, 0.0, 0.0,
                        "key 'errors.sigma_time_s': m1, the TDOA, carries no error"},
        // the height's error alone is one error along both measurements
        Weightless_Case{"OnlyHeight2X1D", Geometry::k2X1D, 0.0, 0.0, 0.0, 0.0,
                        "the errors of m1 and m2 are one error (their covariance is singular)",
                        10.0},
        Weightless_Case{"OnlyHeightDTFO", Geometry::kDTFO, 0.0, 0.0, 0.0, 0.0,
                        "the errors of m1 and m2 are one error (their covariance is singular)",
                        10.0},
        Weightless_Case{"HeightAndTime2X1D", Geometry::k2X1D, 1e-8, 0.0, 0.0, 0.0, nullptr, 10.0},
        Weightless_Case{"SatellitesWeighTheFdoaDTFO", Geometry::kDTFO, 1e-6, 0.0, 100.0, 0.001,
                        nullptr},
        Weightless_Case{"OnlySatellites2X1D", Geometry::k2X1D, 0.0, 0.0, 100.0, 0.0, nullptr}),
    gdop_test::CaseName());

struct Bad_Set {
    std::string name;
    bool reference;  // the scenario has one
    std::vector<gdop::Measurement> ms;
    const char* says;
    friend void PrintTo(const Bad_Set& c, std::ostream* o) { *o << c.name; }
};

class Refused_Sets : public ::testing::TestWithParam<Bad_Set> {};

TEST_P(Refused_Sets, NameTheMeasurement) {
    const Scenario s = Scenario_Of(
        {"", Geometry::kDTFO, Station_Legs::kReferenced, GetParam().reference, 2.35, 48.86});
    try {
        (void)gdop::Locate(s, GetParam().ms);
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
    }
}

const gdop::Measurement kPlain{0.0, {1.0, 2.0}, std::nullopt};
const gdop::Measurement kWithRef{0.0, {1.0, 2.0}, std::array<double, 2>{0.5, 0.5}};
INSTANTIATE_TEST_SUITE_P(
    Sets, Refused_Sets,
    ::testing::Values(Bad_Set{"None", false, {}, "no measurements"},
                      Bad_Set{"ReferenceMissing", true, {kWithRef, kPlain}, "measurement 2: "},
                      Bad_Set{"ReferenceNotInScenario", false, {kWithRef}, "has no [reference]"},
                      Bad_Set{"NotFinite", false, {{0.0, {NAN, 1.0}, std::nullopt}}, "finite"}),
    gdop_test::CaseName());

}  // namespace
