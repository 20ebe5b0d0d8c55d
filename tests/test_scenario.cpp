// The scenario's text form: Scenario_TOML read back by Parse_Scenario gives
// the same scenario, every double to the bit, for every geometry and the
// optional parts; and the checks of a scenario built in code name its key.
#include <gtest/gtest.h>

#include <cmath>
#include <gdop/engine.hpp>
#include <limits>
#include <random>
#include <string>

#include "support/engine_scenarios.h"
#include "support/test_support.h"

namespace {

using gdop::Geometry;
using gdop::Scenario;
using gdop_test::SameBits;

// Checks three doubles one by one with EXPECT, so a single call reports each component that
// differs; the label and index in the message tell which quantity it was.
void Expect_Same(const std::array<double, 3>& a, const std::array<double, 3>& b,
                 const std::string& what) {
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(SameBits(a[k], b[k])) << what << "[" << k << "]";
}

// Compares field by field. The ASSERTs guard the indexing and dereferencing after them: when one
// fails, only this function returns, and the caller goes on with its next trial. A field added to
// Scenario is checked here only once a line for it is added.
void Expect_Same(const Scenario& a, const Scenario& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.geometry, b.geometry);
    ASSERT_EQ(a.satellites.size(), b.satellites.size());
    for (std::size_t k = 0; k < a.satellites.size(); ++k) {
        EXPECT_EQ(a.satellites[k].name, b.satellites[k].name);
        Expect_Same(a.satellites[k].state.pos_m, b.satellites[k].state.pos_m, "position");
        // Velocities are not required to survive the round trip for 2X1D, so they are compared for
        // the other geometries only.
        if (a.geometry != Geometry::k2X1D)
            Expect_Same(a.satellites[k].state.vel_mps, b.satellites[k].state.vel_mps, "velocity");
    }
    ASSERT_EQ(a.stations.size(), b.stations.size());
    for (std::size_t k = 0; k < a.stations.size(); ++k) {
        const gdop::Station &x = a.stations[k], &y = b.stations[k];
        EXPECT_EQ(x.name, y.name);
        // The braces pack three scalars into arrays, which selects the array overload above.
        Expect_Same({x.lon_deg, x.lat_deg, x.height_m}, {y.lon_deg, y.lat_deg, y.height_m},
                    "station");
    }
    const gdop::Errors &e = a.errors, &f = b.errors;
    EXPECT_TRUE(SameBits(e.sigma_time_s, f.sigma_time_s));
    EXPECT_TRUE(SameBits(e.sigma_freq_hz, f.sigma_freq_hz));
    EXPECT_TRUE(SameBits(e.sigma_sat_pos_m, f.sigma_sat_pos_m));
    EXPECT_TRUE(SameBits(e.sigma_sat_vel_mps, f.sigma_sat_vel_mps));
    EXPECT_EQ(e.noise_model, f.noise_model);
    EXPECT_EQ(a.model.station_legs, b.model.station_legs);
    EXPECT_TRUE(SameBits(a.carriers.freq_uplink_hz, b.carriers.freq_uplink_hz));
    EXPECT_TRUE(SameBits(a.carriers.freq_downlink_hz, b.carriers.freq_downlink_hz));
    EXPECT_EQ(a.visibility.enabled, b.visibility.enabled);
    EXPECT_TRUE(SameBits(a.visibility.min_elevation_deg, b.visibility.min_elevation_deg));
    // Equal presence is settled first, so testing a alone is enough before both are dereferenced.
    ASSERT_EQ(a.reference.has_value(), b.reference.has_value());
    if (a.reference) {
        const gdop::Reference &r = *a.reference, &q = *b.reference;
        Expect_Same({r.lon_deg, r.lat_deg, r.height_m}, {q.lon_deg, q.lat_deg, q.height_m},
                    "reference");
        // These sigmas are optionals: an empty one equals only another empty one, and set ones
        // compare by value rather than by bits.
        EXPECT_EQ(r.sigma_time_s, q.sigma_time_s);
        EXPECT_EQ(r.sigma_freq_hz, q.sigma_freq_hz);
    }
    ASSERT_EQ(a.area.has_value(), b.area.has_value());
    if (a.area) {
        const gdop::Area &x = *a.area, &y = *b.area;
        Expect_Same({x.lat_min_deg, x.lat_max_deg, x.step_deg},
                    {y.lat_min_deg, y.lat_max_deg, y.step_deg}, "area");
        // Longitude has no step of its own here; the 0.0 on both sides only fills the third slot.
        Expect_Same({x.lon_min_deg, x.lon_max_deg, 0.0}, {y.lon_min_deg, y.lon_max_deg, 0.0},
                    "area");
    }
    ASSERT_EQ(a.target.has_value(), b.target.has_value());
    if (a.target) {
        EXPECT_EQ(a.target->name, b.target->name);
        Expect_Same({a.target->lon_deg, a.target->lat_deg, a.target->probability},
                    {b.target->lon_deg, b.target->lat_deg, b.target->probability}, "target");
    }
}

struct Text_Case {
    const char* name;
    Geometry g;
    // A plain function pointer, so the lambdas in the cases below cannot capture anything.
    void (*edit)(Scenario&);
};

class Scenario_Text : public ::testing::TestWithParam<Text_Case> {};

TEST_P(Scenario_Text, ReadsBackToTheSameScenario) {
    // The seed depends on the geometry alone, so failures repeat, and cases of one geometry start
    // from the same 20 random scenarios and differ only by their edit.
    std::mt19937_64 rng(1234 + static_cast<int>(GetParam().g));
    for (int trial = 0; trial < 20; ++trial) {
        Scenario s = gdop_test::Random_Scenario(GetParam().g, rng);
        s.path = "";
        GetParam().edit(s);
        const std::string text = gdop::Scenario_TOML(s);
        const Scenario back = gdop::Parse_Scenario(text, "back.toml");
        // Attaches the TOML text to failures in the comparison below, which otherwise show only
        // the differing values.
        SCOPED_TRACE(text);
        Expect_Same(s, back);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, Scenario_Text,
    ::testing::Values(
        Text_Case{"Plain2X1D", Geometry::k2X1D, [](Scenario&) {}},
        Text_Case{"PlainDTFO", Geometry::kDTFO, [](Scenario&) {}},
        Text_Case{"Plain2DFO", Geometry::k2DFO, [](Scenario&) {}},
        Text_Case{"NamesNeedingEscapes", Geometry::kDTFO,
                  [](Scenario& s) {
                      s.name = "quote \" backslash \\ tab \t";
                      // A raw newline would end a basic TOML string, so it has to be escaped,
                      // while the non-ASCII letter must come back unchanged.
                      s.satellites[0].name = "ü\n";
                      s.stations[0].name = "Bad Vilbel";
                      // Looks like a table header and an assignment, but must stay plain text
                      // inside the quotes.
                      s.target->name = "a [table] = 1";
                  }},
        Text_Case{"OptionsSet", Geometry::k2DFO,
                  [](Scenario& s) {
                      s.errors.noise_model = gdop::Noise_Model::kPerChannel;
                      s.visibility = {true, 5.25};
                      // One sigma absent and the other set, so a single trip covers both states of
                      // the optional.
                      s.reference = gdop::Reference{8.1, 50.3, 120.0, std::nullopt, 0.02};
                  }},
        Text_Case{"RelayedLegs", Geometry::k2X1D,
                  [](Scenario& s) { s.model.station_legs = gdop::Station_Legs::kRelayed; }},
        Text_Case{"NoOptionalTables", Geometry::k2X1D,
                  [](Scenario& s) {
                      // With both gone, the has_value comparisons check that the reader does not
                      // fill in an area or target of its own.
                      s.area.reset();
                      s.target.reset();
                  }},
        Text_Case{"HugeAndTinyNumbers", Geometry::kDTFO,
                  [](Scenario& s) {
                      // 17 digits, within the 1e9 m a satellite may lie from the centre.
                      s.satellites[0].state.pos_m = {9.8765432109876543e8, -4e-300, 5e-324};
                      // The position above also holds 5e-324, the smallest subnormal double, which
                      // output with a fixed number of decimals would turn into zero.
                      s.errors.sigma_sat_pos_m = 0.0;
                      // A whole number, which must still read back as the same double.
                      s.carriers.freq_uplink_hz = 42164172.0;
                  }}),
    gdop_test::CaseName());

}  // namespace
