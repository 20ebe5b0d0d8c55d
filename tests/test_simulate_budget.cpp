// gdop simulate with the operators' error budget: each satellite's state
// drawn from its full 6x6 covariance, transponder biases, the emitter's
// height and its uncertainty, calibrators measured through the same
// perturbed satellites and their estimate removed. The scatter of the
// simulated fixes (exact measurements from perturbed states, solved with
// the nominal states) is held against the P of the general algebra at the
// target: an independent check of that algebra, and of the simulator.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <gdop/engine.hpp>
#include <gdop/scenario.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/engine_scenarios.h"
#include "support/measured_scenario.h"

namespace {

using gdop::Geometry;
using gdop::Scenario;

// 4000 trials: an axis of the scatter's ellipse is within about 1.1 % (one
// sigma) of the truth; 5 % is four and a half of them.
constexpr int kTrials = 4000;
constexpr double kAxisTolerance = 0.05;

// The one-sigma semi-axes (m) of an east/north covariance ee, en, nn.
std::array<double, 2> Axes_Of(double ee, double en, double nn) {
    const double mean = 0.5 * (ee + nn), half = std::hypot(0.5 * (ee - nn), en);
    return {std::sqrt(mean + half), std::sqrt(std::max(mean - half, 0.0))};
}

Scenario Europe(Geometry g) {
    return gdop_test::Engine_Scenario(gdop_test::Europe{}, g);
}

// The channels quiet enough for the option under test to rule.
void Quiet_Channels(Scenario& s) {
    s.errors.sigma_time_s /= 10.0;
    s.errors.sigma_freq_hz /= 10.0;
}

void Along_Track(Scenario& s) {
    Quiet_Channels(s);
    s.errors.sigma_sat_vel_mps = 0.0;
    for (gdop::Satellite& sat : s.satellites)
        sat.sigma_pos_rtn_m = std::array<double, 3>{0.0, 2000.0, 0.0};
}

// The same trace as Along_Track, per ECEF axis, through the general path
// (a satellite's RTN sigmas equal on all three axes).
void Isotropic(Scenario& s) {
    Quiet_Channels(s);
    s.errors.sigma_sat_vel_mps = 0.0;
    const double per_axis = 2000.0 / std::sqrt(3.0);
    for (gdop::Satellite& sat : s.satellites)
        sat.sigma_pos_rtn_m = std::array<double, 3>{per_axis, per_axis, per_axis};
}

// Every error of a satellite at once, correlated by the RTN rotation.
void Full_Budget(Scenario& s) {
    for (gdop::Satellite& sat : s.satellites) {
        sat.sigma_pos_rtn_m = std::array<double, 3>{50.0, 1500.0, 100.0};
        sat.sigma_vel_rtn_mps = std::array<double, 3>{0.002, 0.01, 0.004};
        sat.sigma_delay_s = 20e-9;
        sat.sigma_translation_hz = 0.05;
    }
}

// Transponder biases far larger than the channels, no ephemeris error,
// one calibrator far from the target: its estimate removes them.
void Biases_One_Calibrator(Scenario& s) {
    s.errors.sigma_sat_pos_m = s.errors.sigma_sat_vel_mps = 0.0;
    for (gdop::Satellite& sat : s.satellites) {
        sat.sigma_delay_s = 1e-4;
        sat.sigma_translation_hz = 100.0;
    }
    s.calibrators.push_back({5.0, 45.0, 200.0, {}, {}, 0.0});
}

// Two calibrators at the target, as noisy as it, surveyed to 1 km.
void Calibrators_At_Target(Scenario& s) {
    Full_Budget(s);
    for (int k = 0; k < 2; ++k)
        s.calibrators.push_back({s.target->lon_deg, s.target->lat_deg, 0.0, {}, {}, 1000.0});
}

// An emitter on a 1500 m plateau known to 500 m, the satellites exact:
// the height's error rules.
void Emitter_Height(Scenario& s) {
    Quiet_Channels(s);
    s.errors.sigma_sat_pos_m = s.errors.sigma_sat_vel_mps = 0.0;
    s.emitter = gdop::Emitter{};
    s.emitter->height_m = 1500.0;
    s.emitter->sigma_height_m = 500.0;
}

void Reference_And_Biases(Scenario& s) {
    Full_Budget(s);
    s.reference = gdop::Reference{5.0, 45.0, 0.0, {}, {}};
}

struct Budget_Case {
    const char* name;
    Geometry g;
    std::function<void(Scenario&)> apply;
    friend void PrintTo(const Budget_Case& c, std::ostream* os) { *os << c.name; }
};

std::vector<Budget_Case> Cases() {
    const std::pair<const char*, std::function<void(Scenario&)>> options[] = {
        {"AlongTrack", Along_Track},
        {"Isotropic", Isotropic},
        {"FullBudget", Full_Budget},
        {"BiasesOneCalibrator", Biases_One_Calibrator},
        {"CalibratorsAtTarget", Calibrators_At_Target},
        {"EmitterHeight", Emitter_Height},
        {"ReferenceAndBiases", Reference_And_Biases}};
    std::vector<Budget_Case> out;
    for (const gdop_test::Geometry_Case& g : gdop_test::kGeometries)
        for (const auto& o : options)
            out.push_back({o.first, g.g, o.second});
    return out;
}

class Simulate_Budget : public testing::TestWithParam<Budget_Case> {};

TEST_P(Simulate_Budget, ScatterOfSimulatedFixesIsTheGeneralCovariance) {
    Scenario s = Europe(GetParam().g);
    GetParam().apply(s);
    gdop::Simulate_Options so;
    so.trials = kTrials;
    so.seed = 20261225;
    so.keep_errors = true;
    const gdop::Simulation r = gdop::Simulate(s, s.target->lon_deg, s.target->lat_deg, so);
    ASSERT_EQ(r.status, gdop::Node_Status::kValue);
    ASSERT_LE(r.failed, kTrials / 1000);
    // The engine's own ellipse at the target is the P the simulator holds.
    const gdop::Ellipse el = gdop::Engine(s).Compute_Ellipse({});
    EXPECT_NEAR(r.gdop_m, el.gdop_m, 1e-6 * el.gdop_m);
    double ee = 0.0, en = 0.0, nn = 0.0;
    for (const auto& d : r.errors_en_m) {
        ee += d[0] * d[0];
        en += d[0] * d[1];
        nn += d[1] * d[1];
    }
    const double n = static_cast<double>(r.errors_en_m.size());
    const std::array<double, 2> sim = Axes_Of(ee / n, en / n, nn / n);
    const std::array<double, 2> model = Axes_Of(r.p_en_m2[0], r.p_en_m2[1], r.p_en_m2[2]);
    EXPECT_NEAR(sim[0] / model[0], 1.0, kAxisTolerance) << "major axis";
    EXPECT_NEAR(sim[1] / model[1], 1.0, kAxisTolerance) << "minor axis";
    EXPECT_NEAR(r.inside95, 0.95, 0.015);
    // The mean error is small against the scatter (four sigmas of a mean).
    EXPECT_LT(std::hypot(r.bias_east_m, r.bias_north_m), 4.0 * model[0] / std::sqrt(n));
}

INSTANTIATE_TEST_SUITE_P(Options, Simulate_Budget, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Budget_Case>& i) {
                             std::string g = gdop::Geometry_Name(i.param.g);
                             return i.param.name + std::string("_") + (g[0] == '2' ? "G" + g : g);
                         });

// A simulated map runs the same system at each node: its prediction is the
// engine's general value there and the fixes scatter as it says.
TEST(Simulate_Budget_Map, EachNodeIsTheGeneralSystem) {
    Scenario s = Europe(Geometry::kDTFO);
    Calibrators_At_Target(s);
    const double lon = s.target->lon_deg, lat = s.target->lat_deg;
    gdop::Simulate_Options so;
    so.trials = 1000;
    so.seed = 99;
    const gdop::Simulation_Map m =
        gdop::Simulate_Map(s, gdop::Area{lat - 2.0, lat + 2.0, lon - 2.0, lon + 2.0, 2.0}, so);
    ASSERT_EQ(m.nodes.size(), 9u);
    const gdop::Engine engine(s);
    for (const gdop::Simulation& r : m.nodes) {
        double g = 0.0;
        gdop::Node_Status st = gdop::Node_Status::kValue;
        engine.Evaluate(&r.lon_deg, &r.lat_deg, 1, &g, &st);
        EXPECT_NEAR(r.gdop_m, g, 1e-9 * g) << r.lon_deg << " " << r.lat_deg;
        // 1000 trials: the ratio within about 2 % (one sigma).
        EXPECT_NEAR(r.ratio, 1.0, 0.08) << r.lon_deg << " " << r.lat_deg;
    }
}

// ------------------------------------------------------------ horizon

// The lowest elevation (deg) of s's satellites seen from (lon, lat, h).
double Lowest_Elevation(const Scenario& s, double lon, double lat, double h) {
    const double phi = lat * gdop::kDegToRad, lam = lon * gdop::kDegToRad;
    const gdop::Vec3 up{std::cos(phi) * std::cos(lam), std::cos(phi) * std::sin(lam),
                        std::sin(phi)};
    const gdop::Vec3 p = gdop::Geo_To_ECEF({lon, lat, h});
    double lowest = 90.0;
    for (const gdop::Satellite& k : s.satellites) {
        const gdop::Vec3 v = gdop::Vec3{k.state.pos_m[0], k.state.pos_m[1], k.state.pos_m[2]} - p;
        lowest = std::min(
            lowest, std::asin(gdop::Dot(v, up) / std::sqrt(gdop::Dot(v, v))) * gdop::kRadToDeg);
    }
    return lowest;
}

struct Horizon_Case {
    const char* name;
    double height_m;
    gdop::Node_Status status;  // at the target
    friend void PrintTo(const Horizon_Case& c, std::ostream* os) { *os << c.name; }
};

class Raised_Horizon : public testing::TestWithParam<Horizon_Case> {};

// The minimum elevation between the lowest satellite's elevation at the
// ellipsoid and 8 km above it (a satellite sits lower from higher up): the
// target sees every satellite at height 0 and not from 8 km, in the
// ellipse, a map's node, Evaluate and the simulator alike.
TEST_P(Raised_Horizon, EmittersSeeTheSatellitesFromTheirHeight) {
    Scenario s = Europe(Geometry::kDTFO);
    s.satellites[0].sigma_delay_s = 1e-9;  // the general algebra at height 0 too
    const double lon = s.target->lon_deg, lat = s.target->lat_deg;
    const double e0 = Lowest_Elevation(s, lon, lat, 0.0),
                 e8 = Lowest_Elevation(s, lon, lat, 8000.0);
    ASSERT_GT(e0 - e8, 1e-4);
    s.visibility.enabled = true;
    s.visibility.min_elevation_deg = 0.5 * (e0 + e8);
    s.emitter = gdop::Emitter{};
    s.emitter->height_m = GetParam().height_m;
    const gdop::Engine engine(s);
    const gdop::Node_Status want = GetParam().status;
    EXPECT_EQ(engine.Compute_Ellipse({}).status, want);
    gdop::Node_Status at = gdop::Node_Status::kValue;
    double g = 0.0;
    engine.Evaluate(&lon, &lat, 1, &g, &at);
    EXPECT_EQ(at, want);
    const gdop::Map m = engine.Compute_Map(gdop::Area{lat, lat, lon, lon, 1.0});
    ASSERT_EQ(m.mask.size(), 1u);
    EXPECT_EQ(m.mask[0], want);
    EXPECT_EQ(std::isfinite(m.gdop_m[0]), want == gdop::Node_Status::kValue);
    gdop::Simulate_Options so;
    so.trials = 10;
    EXPECT_EQ(gdop::Simulate(s, lon, lat, so).status, want);
}

INSTANTIATE_TEST_SUITE_P(
    Heights, Raised_Horizon,
    testing::Values(Horizon_Case{"Ground", 0.0, gdop::Node_Status::kValue},
                    Horizon_Case{"EightKm", 8000.0, gdop::Node_Status::kNotVisible}),
    [](const testing::TestParamInfo<Horizon_Case>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------- locate

// The full budget for an emitter on a plateau whose height is known to
// 100 m.
void Full_Budget_On_A_Plateau(Scenario& s) {
    Full_Budget(s);
    s.emitter = gdop::Emitter{};
    s.emitter->height_m = 800.0;
    s.emitter->sigma_height_m = 100.0;
}

class Locate_Budget : public testing::TestWithParam<gdop_test::Geometry_Case> {};

// The measured system (support/measured_system.h, long double) at a known
// emitter: each epoch's satellites and transponders drawn from the
// engine's own covariances, the emitter's height from its uncertainty,
// the channels' noise; located by gdop locate. Its fixes fall inside their
// 95 % ellipses 95 % of the time, and their chi-square has its degrees of
// freedom as mean.
TEST_P(Locate_Budget, FixesOfTheMeasuredSystemFallInTheirEllipsesAtTheirRate) {
    constexpr int kLocates = 150, kEpochs = 3;
    Scenario s = Europe(GetParam().g);
    Full_Budget_On_A_Plateau(s);
    const gdop::Engine engine(s);
    gdop_test::Errors_Drawn e{gdop_test::Channels_Of(s), gdop_test::Channels_Of(s), 0.0, 0.0};
    for (const gdop::Satellite_Errors& x : engine.satellite_errors())
        e.full.push_back({x.cov_m, gdop::kLightSpeed * x.sigma_delay_s, x.sigma_translation_hz});
    const gdop_test::Measure measure = gdop_test::Measure_Of(s);
    const std::vector<gdop_test::Sat> sats = gdop_test::Sats_Of(s);
    const double lon = s.target->lon_deg, lat = s.target->lat_deg;
    gdop::Locate_Options lo;
    lo.area = gdop::Area{lat - 3.0, lat + 3.0, lon - 3.0, lon + 3.0, 0.25};
    std::mt19937_64 rng(4242);
    std::normal_distribution<double> unit(0.0, 1.0);
    const gdop::Vec3 truth = gdop::Geo_To_ECEF({lon, lat, s.emitter->height_m});
    const double sl = std::sin(lon * gdop::kDegToRad), cl = std::cos(lon * gdop::kDegToRad);
    const double sp = std::sin(lat * gdop::kDegToRad), cp = std::cos(lat * gdop::kDegToRad);
    int inside = 0;
    double chi2 = 0.0;
    for (int k = 0; k < kLocates; ++k) {
        std::vector<gdop::Measurement> ms;
        for (int q = 0; q < kEpochs; ++q) {
            const auto drawn = gdop_test::Perturb(sats, e, rng);
            const double h = s.emitter->height_m + s.emitter->sigma_height_m * unit(rng);
            auto z = measure(gdop_test::Ecef(lon, lat, h), drawn);
            const auto n = e.target.Draw(rng);
            ms.push_back(
                {0.0, {static_cast<double>(z[0] + n[0]), static_cast<double>(z[1] + n[1])}, {}});
        }
        const gdop::Fix f = gdop::Locate(s, ms, lo);
        ASSERT_FALSE(f.solutions.empty()) << k;
        const gdop::Fix_Solution& x = f.solutions[0];
        const gdop::Vec3 d = gdop::Geo_To_ECEF({x.lon_deg, x.lat_deg, s.emitter->height_m}) - truth;
        const double de = -sl * d.x + cl * d.y, dn = -sp * cl * d.x - sp * sl * d.y + cp * d.z;
        const auto& p = x.p_en_m2;
        const double m2 =
            (p[2] * de * de - 2.0 * p[1] * de * dn + p[0] * dn * dn) / (p[0] * p[2] - p[1] * p[1]);
        inside += m2 <= 5.991464547107979;
        chi2 += x.chi2;
    }
    // Binomial spread of 150 at 95 %: 1.8 %; chi-square's mean: 0.23.
    EXPECT_NEAR(inside / static_cast<double>(kLocates), 0.95, 0.06);
    EXPECT_NEAR(chi2 / kLocates, 2.0 * kEpochs - 2.0, 1.0);
}

// Noise-free measurements of an emitter at the emitter's height (a plateau,
// or the operator example's terrain under Paris) are located there, held at
// that height, to well within a metre.
struct Held_Case {
    const char* name;
    std::function<Scenario()> make;
    friend void PrintTo(const Held_Case& c, std::ostream* os) { *os << c.name; }
};

class Held_At_Height : public testing::TestWithParam<Held_Case> {};

TEST_P(Held_At_Height, NoiseFreeMeasurementsAreLocatedAtTheirEmitter) {
    const Scenario s = GetParam().make();
    const double lon = s.target->lon_deg, lat = s.target->lat_deg;
    const double t = s.time.epoch_utc_s.value_or(0.0);
    gdop::Measurement m;
    try {
        m = gdop::Measurements_At(s, lon, lat, t);
    } catch (const gdop::Input_Error& e) {
        // A build without GDAL reads no terrain.
        if (std::string(e.what()).find("no GDAL") == std::string::npos) throw;
        GTEST_SKIP() << e.what();
    }
    m.t_utc_s = t;
    gdop::Locate_Options lo;
    lo.area = gdop::Area{lat - 3.0, lat + 3.0, lon - 3.0, lon + 3.0, 0.25};
    const gdop::Fix f = gdop::Locate(s, {m}, lo);
    ASSERT_FALSE(f.solutions.empty());
    const gdop::Fix_Solution& x = f.solutions[0];
    const gdop::Vec3 d =
        gdop::Geo_To_ECEF({x.lon_deg, x.lat_deg, 0.0}) - gdop::Geo_To_ECEF({lon, lat, 0.0});
    EXPECT_LT(std::sqrt(gdop::Dot(d, d)), 0.1);
    EXPECT_LT(x.chi2, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Heights, Held_At_Height,
                         testing::Values(Held_Case{"Plateau",
                                                   [] {
                                                       Scenario s = Europe(Geometry::kDTFO);
                                                       Full_Budget_On_A_Plateau(s);
                                                       return s;
                                                   }},
                                         Held_Case{"OperatorTerrain",
                                                   [] {
                                                       return gdop::Load_Scenario(GDOP_EXAMPLES_DIR
                                                                                  "/operator.toml");
                                                   }}),
                         [](const testing::TestParamInfo<Held_Case>& i) {
                             return std::string(i.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Geometries, Locate_Budget, testing::ValuesIn(gdop_test::kGeometries),
                         [](const testing::TestParamInfo<gdop_test::Geometry_Case>& i) {
                             const std::string g = i.param.name;
                             return g[0] == '2' ? "G" + g : g;
                         });

}  // namespace
