// Scenarios whose satellites move: the [time] section, ephemeris and
// mean-element satellites, and the engine's values at an epoch, which must
// equal bit for bit the exports called with the satellites' states there.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gdop/engine.hpp"
#include "gdop/gdop.h"
#include "support/test_support.h"

namespace {

// Builds scenarios from the example files or from inline TOML text, prepares an engine at an epoch
// and compares its numbers with an independent path to the same result. For the inclined pair that
// path is the C exports, for the timeline it is a fresh engine per epoch, and for the written TOML
// it is the scenario it was written from. Where both paths should do the same arithmetic the
// comparison is by bits, and tolerances appear where a value is derived differently. The remaining
// tests feed bad keys, windows or epochs and look for the part of the error text that names the
// cause.
const std::string kExamples = GDOP_EXAMPLES_DIR;

// Flattens a state into position then velocity, the order in which the exports take a satellite as
// six doubles.
std::array<double, 6> Six(const gdop::State& s) {
    return {s.pos_m[0], s.pos_m[1], s.pos_m[2], s.vel_mps[0], s.vel_mps[1], s.vel_mps[2]};
}

// The parameter is the epoch as UTC text, parsed in the test body.
class Moving_Pair : public testing::TestWithParam<const char*> {};

// Map and ellipse of the inclined pair at an epoch against GDOP_Matrix_DTFO
// and Error_Ellipse_DTFO called with the interpolated states.
TEST_P(Moving_Pair, EpochValuesAreTheExportsAtTheInterpolatedStates) {
    const gdop::Scenario s = gdop::Load_Scenario(kExamples + "/inclined_pair.toml");
    const double t = gdop::Parse_Utc_Time(GetParam(), "test");
    const gdop::Engine engine(s, t);
    // The next lines dereference both pointers, so a satellite without a trajectory has to end the
    // test here.
    ASSERT_TRUE(s.satellites[0].trajectory && s.satellites[1].trajectory);
    // Evaluated at the same double t that the engine was given. An epoch off by even one rounding
    // step could change the low bits compared below.
    const std::array<double, 6> a = Six(s.satellites[0].trajectory->State_At(t));
    const std::array<double, 6> b = Six(s.satellites[1].trajectory->State_At(t));
    // The engine computes with exactly the trajectories' states.
    const std::array<double, 6> ea = Six(engine.states()[0]), eb = Six(engine.states()[1]);
    for (int k = 0; k < 6; ++k) {
        EXPECT_TRUE(gdop_test::SameBits(ea[k], a[k])) << k;
        EXPECT_TRUE(gdop_test::SameBits(eb[k], b[k])) << k;
    }
    const gdop::Station& st = s.stations[0];
    // Longitude comes first here and in the target, while the area below starts with its
    // latitudes.
    const double station[3] = {st.lon_deg, st.lat_deg, st.height_m};
    const gdop::Area& ar = *s.area;
    const double area[4] = {ar.lat_min_deg, ar.lat_max_deg, ar.lon_min_deg, ar.lon_max_deg};
    const gdop::Errors& e = s.errors;
    // The export writes the grid size here, latitude count first. The map must agree with both
    // before its nodes are compared by index.
    int dims[2] = {0, 0};
    double* want = GDOP_Matrix_DTFO(a.data(), b.data(), station, area, ar.step_deg, e.sigma_time_s,
                                    e.sigma_freq_hz, e.sigma_sat_pos_m, e.sigma_sat_vel_mps,
                                    s.carriers.freq_uplink_hz, s.carriers.freq_downlink_hz, dims);
    // Called without an override, the map must come out on the scenario's own area and step, the
    // ones passed to the export above.
    const gdop::Map m = engine.Compute_Map(std::nullopt);
    ASSERT_EQ(m.n_lat, dims[0]);
    ASSERT_EQ(m.n_lon, dims[1]);
    // Mismatches are counted, so a broken map gives one failure with a total instead of one per
    // node.
    std::size_t differ = 0;
    for (std::size_t k = 0; k < m.gdop_m.size(); ++k)
        if (!gdop_test::SameBits(m.gdop_m[k], want[k])) ++differ;
    // The export's array belongs to the caller and is released through the library's own function,
    // after the last read of it.
    freeBuff(want);
    EXPECT_EQ(differ, 0u);

    const double target[3] = {s.target->lon_deg, s.target->lat_deg, 0.0};
    int count = 0;
    double* trace =
        Error_Ellipse_DTFO(a.data(), b.data(), station, target, e.sigma_time_s, e.sigma_freq_hz,
                           e.sigma_sat_pos_m, e.sigma_sat_vel_mps, s.carriers.freq_uplink_hz,
                           s.carriers.freq_downlink_hz, s.target->probability, &count);
    const gdop::Ellipse el = engine.Compute_Ellipse(std::nullopt);
    // The count is in doubles, not in points: it equals the size of the flat trace and bounds the
    // index into it.
    ASSERT_EQ(el.trace_deg.size(), static_cast<std::size_t>(count));
    differ = 0;
    for (int k = 0; k < count; ++k)
        if (!gdop_test::SameBits(el.trace_deg[static_cast<std::size_t>(k)], trace[k])) ++differ;
    freeBuff(trace);
    EXPECT_EQ(differ, 0u);
}

INSTANTIATE_TEST_SUITE_P(Epochs, Moving_Pair,
                         testing::Values("2026-12-24T00:00:00Z", "2026-12-24T09:07:30Z",
                                         "2026-12-24T21:00:00Z"));

// Puts sat2's lines and an optional [time] section into an otherwise complete DTFO scenario. The
// geometry key stays first because a TOML key after a table header belongs to that table. Both
// arguments must end in a newline, since a new section header follows them directly.
std::string Pair_With(const std::string& sat2, const std::string& time = "") {
    return "geometry = \"DTFO\"\n" + time +
           "[sat1]\ngeostationary_lon_deg = 10.0\nvelocity_mps = [0.4, -1.1, 2.6]\n[sat2]\n" +
           sat2 +
           "[station]\nlon_deg = 8.68\nlat_deg = 50.11\n[errors]\nsigma_time_s = 1e-6\n"
           "sigma_freq_hz = 0.01\nsigma_sat_pos_m = 100.0\nsigma_sat_vel_mps = 0.001\n"
           "[carriers]\nfreq_uplink_hz = 14.25e9\nfreq_downlink_hz = 11.45e9\n";
}

TEST(Moving_Scenario, MeanElementsMoveTheSatellite) {
    // The node is a bare TOML date-time and the epoch a quoted string, so both spellings are read
    // here.
    const gdop::Scenario s =
        gdop::Parse_Scenario(Pair_With("geostationary_lon_deg = 13.0\ninclination_deg = 1.5\n"
                                       "ascending_node_utc = 2026-12-24T03:00:00Z\n",
                                       "[time]\nepoch_utc = \"2026-12-24T09:00:00Z\"\n"),
                             kExamples + "/inline.toml");
    ASSERT_TRUE(s.satellites[1].trajectory);
    ASSERT_TRUE(s.time.epoch_utc_s.has_value());
    const double t = *s.time.epoch_utc_s;
    EXPECT_EQ(gdop::Format_Utc_Time(t), "2026-12-24T09:00:00Z");
    const gdop::Engine engine(s, t);
    // A quarter of a sidereal day after the node: near the northern crest.
    const gdop::State& st = engine.states()[1];
    // The geocentric latitude is asin(z / r). From 03:00 to 09:00 is 6 h, or about 90.25 degrees
    // of a sidereal day of 23.93 h. The sine of that is 0.99999, which leaves the latitude within
    // the tolerance of the full 1.5 degrees.
    const double r = std::hypot(st.pos_m[0], st.pos_m[1], st.pos_m[2]);
    EXPECT_NEAR(std::asin(st.pos_m[2] / r) * 180.0 / gdop_test::kTruePi, 1.5, 0.01);
    // The velocity is relative to the rotating Earth. An inertial one would be near 3075 m/s,
    // while a 1.5 degree inclination gives at most about 80 m/s, at the node.
    EXPECT_LT(std::hypot(st.vel_mps[0], st.vel_mps[1], st.vel_mps[2]), 100.0);
    // The fixed satellite keeps its state at any time.
    EXPECT_EQ(engine.states()[0].vel_mps[2], 2.6);
}

// One scenario text that must be refused, with a fragment its error message has to contain.
struct Refused {
    const char* name;
    std::string text;
    const char* message;
};

class Refused_Scenario : public testing::TestWithParam<Refused> {};

TEST_P(Refused_Scenario, NamesTheKey) {
    // Parsing alone must throw, before any engine exists. An exception of another type is not
    // caught here and fails the test as well.
    try {
        gdop::Parse_Scenario(GetParam().text, kExamples + "/inline.toml");
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// Every text has one thing wrong. The [time] cases give sat2 a plain position and velocity, and
// BadInclination has a valid node time, so the refusal can't come from elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused_Scenario,
    testing::Values(
        Refused{"MissingFile", Pair_With("ephemeris = \"nowhere.oem\"\n"), "sat2.ephemeris"},
        Refused{"FileAndPosition",
                Pair_With("ephemeris = \"ephemerides/sat_13e.oem\"\ngeostationary_lon_deg = 1.0\n"),
                "ephemeris gives the whole motion"},
        Refused{"NodeMissing", Pair_With("geostationary_lon_deg = 13.0\ninclination_deg = 1.0\n"),
                "ascending_node_utc"},
        Refused{"BadNode",
                Pair_With("geostationary_lon_deg = 13.0\ninclination_deg = 1.0\n"
                          "ascending_node_utc = \"noon\"\n"),
                "must be a UTC time"},
        Refused{"BadInclination",
                Pair_With("geostationary_lon_deg = 13.0\ninclination_deg = 95.0\n"
                          "ascending_node_utc = \"2026-12-24T00:00:00Z\"\n"),
                "inclination"},
        Refused{"NegativeStep",
                Pair_With("geostationary_lon_deg = 13.0\nvelocity_mps = [0, 0, 0]\n",
                          "[time]\nstep_s = -60\n"),
                "time.step_s"},
        Refused{"ReversedWindow",
                Pair_With("geostationary_lon_deg = 13.0\nvelocity_mps = [0, 0, 0]\n",
                          "[time]\nstart_utc = \"2026-12-25T00:00:00Z\"\n"
                          "end_utc = \"2026-12-24T00:00:00Z\"\n"),
                "ends before it starts"},
        Refused{"Ut1TooLarge",
                Pair_With("geostationary_lon_deg = 13.0\nvelocity_mps = [0, 0, 0]\n",
                          "[time]\nut1_utc_s = 3.0\n"),
                "time.ut1_utc_s"}),
    gdop_test::CaseName());

// Scenario_TOML keeps the motion: the ephemeris files, the elements, the
// window and the candidates read back to the same states at any epoch.
TEST(Moving_Scenario, TomlRoundTripKeepsTheMotion) {
    for (const char* name : {"inclined_pair.toml", "candidates.toml"}) {
        const gdop::Scenario s = gdop::Load_Scenario(kExamples + "/" + name);
        const gdop::Scenario back = gdop::Parse_Scenario(gdop::Scenario_TOML(s), "back.toml");
        EXPECT_EQ(back.time.start_utc_s, s.time.start_utc_s) << name;
        EXPECT_EQ(back.time.end_utc_s, s.time.end_utc_s) << name;
        EXPECT_EQ(back.time.step_s, s.time.step_s) << name;
        EXPECT_EQ(back.time.epoch_utc_s, s.time.epoch_utc_s) << name;
        // The candidates are paired by index below, so a differing count has to stop the test
        // first.
        ASSERT_EQ(back.candidates.size(), s.candidates.size()) << name;
        // The pointers refer into s and back, which outlive the list and aren't changed while it
        // is in use. Satellites and candidates then share one comparison loop.
        std::vector<std::pair<const gdop::Satellite*, const gdop::Satellite*>> pairs;
        for (std::size_t k = 0; k < s.satellites.size(); ++k)
            pairs.push_back({&s.satellites[k], &back.satellites[k]});
        for (std::size_t k = 0; k < s.candidates.size(); ++k) {
            EXPECT_EQ(back.candidates[k].slot, s.candidates[k].slot);
            pairs.push_back({&s.candidates[k].satellite, &back.candidates[k].satellite});
        }
        for (const auto& [a, b] : pairs) {
            ASSERT_TRUE(a->trajectory && b->trajectory) << name << " " << a->name;
            EXPECT_EQ(a->name, b->name);
            // Twelve samples over 2026-12-24 UTC. The step of 7777 s puts the second at 02:09:37,
            // so the samples don't keep to round minutes, and interpolated states are compared
            // too.
            for (double t = 1798070400.0; t < 1798156800.0; t += 7777.0) {
                const std::array<double, 6> x = Six(a->trajectory->State_At(t)),
                                            y = Six(b->trajectory->State_At(t));
                for (int c = 0; c < 6; ++c)
                    EXPECT_TRUE(gdop_test::SameBits(x[c], y[c])) << a->name;
            }
        }
    }
}

TEST(Moving_Scenario, EpochsOfAWindowIncludeItsEnd) {
    gdop::Time_Settings t;
    t.start_utc_s = 1798070400.0;
    t.end_utc_s = 1798070400.0 + 86400.0;
    t.step_s = 60.0;
    const std::vector<double> e = gdop::Epochs(t, "w");
    // 86400 s / 60 s is 1440 steps, and the start adds one more epoch. Index 7 is then 7 * 60 =
    // 420 s after the start.
    ASSERT_EQ(e.size(), 1441u);
    EXPECT_EQ(e.back(), *t.end_utc_s);
    EXPECT_EQ(e[7], 1798070400.0 + 420.0);
    // A window with both ends but no step can't be divided into epochs, so it is an input error
    // and not an empty list.
    t.step_s.reset();
    EXPECT_THROW(gdop::Epochs(t, "w"), gdop::Input_Error);
}

// Outside the ephemeris, the engine refuses the epoch naming the file.
TEST(Moving_Scenario, EpochOutsideTheEphemerisIsRefused) {
    const gdop::Scenario s = gdop::Load_Scenario(kExamples + "/inclined_pair.toml");
    try {
        // Loading the scenario succeeds, as it asks for no state at this time. The refusal comes
        // from the constructor, which needs the satellites' states at its epoch.
        gdop::Engine e(s, gdop::Parse_Utc_Time("2027-01-01T00:00:00Z", "t"));
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("sat_10e.oem: no state at 2027-01-01T00:00:00Z"), std::string::npos) << m;
    }
}

// The timeline at two targets: each row is the ellipse of an engine prepared
// at its epoch, bit for bit; the best and worst epochs are the extremes of
// the semi-major axis; progress counts epochs; a set cancel flag stops it.
TEST(Moving_Scenario, TimelineRowsAreTheEnginesAtEachEpoch) {
    const gdop::Scenario s = gdop::Load_Scenario(kExamples + "/inclined_pair.toml");
    // A copy of the scenario's target, so the probability stays the same and just the position
    // differs.
    gdop::Target berlin = *s.target;
    berlin.lon_deg = 13.4;
    berlin.lat_deg = 52.5;
    std::vector<double> epochs;
    // Sixteen steps of 5400 s make 24 h, and with the start that is the 17 epochs expected below.
    // Whole seconds add exactly in a double, so the end isn't lost to rounding.
    for (double t = *s.time.start_utc_s; t <= *s.time.end_utc_s; t += 5400.0)
        epochs.push_back(t);
    std::vector<std::int64_t> seen;
    gdop::Run_Options o;
    o.progress = [&seen](std::int64_t done, std::int64_t total) {
        // The total is 17 although two targets are computed: an epoch counts once for all targets,
        // not 34 times in sum. The first report is 0, before any epoch is done.
        EXPECT_EQ(total, 17);
        seen.push_back(done);
    };
    const std::vector<gdop::Target_Timeline> tl =
        gdop::Compute_Timeline(s, {*s.target, berlin}, epochs, o);
    ASSERT_EQ(tl.size(), 2u);
    ASSERT_EQ(epochs.size(), 17u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 17);
    for (const gdop::Target_Timeline& one : tl) {
        ASSERT_EQ(one.rows.size(), epochs.size());
        // Strict comparisons below keep the earlier epoch on a tie, and the timeline's own choice
        // must do likewise.
        std::size_t best = 0, worst = 0;
        for (std::size_t i = 0; i < epochs.size(); ++i) {
            const gdop::Ellipse want = gdop::Engine(s, epochs[i]).Compute_Ellipse(one.target);
            const gdop::Timeline_Row& r = one.rows[i];
            EXPECT_TRUE(gdop_test::SameBits(r.t_utc_s, epochs[i]));
            // The extremes are taken over semi-major axes, so each row must hold a real value
            // before it is compared.
            ASSERT_EQ(r.ellipse.status, gdop::Node_Status::kValue);
            EXPECT_TRUE(gdop_test::SameBits(r.ellipse.semi_major_m, want.semi_major_m)) << i;
            EXPECT_TRUE(gdop_test::SameBits(r.ellipse.cep50_m, want.cep50_m)) << i;
            // Timeline rows carry the ellipse's numbers without its outline.
            EXPECT_TRUE(r.ellipse.outline_deg.empty());
            // The error sources combine as a root sum of squares to the GDOP. For example, parts
            // of 3 and 4 m would give 5 m. The tolerance is relative because this sum may round
            // differently from the engine's.
            double sum2 = 0.0;
            for (double v : r.source_m)
                sum2 += v * v;
            EXPECT_NEAR(std::sqrt(sum2), want.gdop_m, 1e-9 * want.gdop_m);
            if (want.semi_major_m < one.rows[best].ellipse.semi_major_m) best = i;
            if (want.semi_major_m > one.rows[worst].ellipse.semi_major_m) worst = i;
        }
        EXPECT_EQ(one.best, best);
        EXPECT_EQ(one.worst, worst);
    }
    // Set before the call, so the run has to end in an exception instead of returning a partial
    // timeline. The options hold a pointer to the flag, which must outlive the run.
    std::atomic<bool> cancel{true};
    gdop::Run_Options stop;
    stop.cancel = &cancel;
    EXPECT_THROW(gdop::Compute_Timeline(s, {*s.target}, epochs, stop), gdop::Cancelled);
}

}  // namespace
