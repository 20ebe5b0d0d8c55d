// Compute_Timeline at its edges (test_moving_scenario.cpp has the rows of
// targets with a fix): a target without a fix at any epoch, a window that
// leaves the ephemeris, and the epochs spread over threads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gdop/engine.hpp"
#include "support/test_support.h"

namespace {

const std::string kPair = std::string(GDOP_EXAMPLES_DIR) + "/inclined_pair.toml";

std::vector<double> Window() {
    gdop::Time_Settings t;
    t.start_utc_s = gdop::Parse_Utc_Time("2026-12-24T07:00:00Z", "t");
    t.end_utc_s = gdop::Parse_Utc_Time("2026-12-24T11:00:00Z", "t");
    t.step_s = 1200.0;
    return gdop::Epochs(t, "window");
}

// Far to the west the relays at 10E and 13E are below the horizon: every
// row is the engine's not-visible ellipse, the sources NaN, and there is
// no best or worst epoch (rows.size()), beside a target with a fix.
TEST(Timeline, TargetWithoutAFixHasNoBestEpoch) {
    const gdop::Scenario s = gdop::Load_Scenario(kPair);
    gdop::Target west = *s.target;
    west.lon_deg = -120.0;
    west.lat_deg = 0.0;
    const std::vector<double> epochs = Window();
    const std::vector<gdop::Target_Timeline> tl =
        gdop::Compute_Timeline(s, {west, *s.target}, epochs);
    ASSERT_EQ(tl.size(), 2u);
    const gdop::Target_Timeline& none = tl[0];
    ASSERT_EQ(none.rows.size(), epochs.size());
    EXPECT_EQ(none.best, none.rows.size());
    EXPECT_EQ(none.worst, none.rows.size());
    for (std::size_t i = 0; i < epochs.size(); ++i) {
        const gdop::Timeline_Row& r = none.rows[i];
        const gdop::Ellipse want = gdop::Engine(s, epochs[i]).Compute_Ellipse(west);
        EXPECT_EQ(r.ellipse.status, gdop::Node_Status::kNotVisible) << i;
        EXPECT_EQ(want.status, gdop::Node_Status::kNotVisible) << i;
        EXPECT_TRUE(std::isnan(r.ellipse.semi_major_m) && std::isnan(r.ellipse.gdop_m)) << i;
        ASSERT_EQ(r.source_m.size(), 3u);
        for (double v : r.source_m)
            EXPECT_TRUE(std::isnan(v)) << i;
        EXPECT_TRUE(r.ellipse.trace_deg.empty() && r.ellipse.outline_deg.empty());
    }
    EXPECT_LT(tl[1].best, tl[1].rows.size());  // the other target is unaffected
}

TEST(Timeline, AnEpochOutsideTheEphemerisIsRefused) {
    const gdop::Scenario s = gdop::Load_Scenario(kPair);
    std::vector<double> epochs = Window();
    epochs.push_back(gdop::Parse_Utc_Time("2027-01-01T00:00:00Z", "t"));
    try {
        gdop::Compute_Timeline(s, {*s.target}, epochs);
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        EXPECT_NE(std::string(e.what()).find("sat_10e.oem: no state at 2027-01-01T00:00:00Z"),
                  std::string::npos)
            << e.what();
    }
}

// The epochs are spread over threads: every number of every row is the
// same bits whatever their count, and a window with several epochs the
// ephemeris does not cover names the first of them, as one thread would.
TEST(Timeline, ThreadsLeaveEveryRowAndTheFirstErrorAsOneThread) {
    const gdop::Scenario s = gdop::Load_Scenario(kPair);
    gdop::Time_Settings t;
    t.start_utc_s = gdop::Parse_Utc_Time("2026-12-24T00:00:00Z", "t");
    t.end_utc_s = gdop::Parse_Utc_Time("2026-12-24T23:00:00Z", "t");
    t.step_s = 900.0;
    const std::vector<double> epochs = gdop::Epochs(t, "window");
    gdop::Run_Options one;
    one.threads = 1;
    const std::vector<gdop::Target_Timeline> want =
        gdop::Compute_Timeline(s, {*s.target}, epochs, one);
    for (int threads : {2, 7, 0}) {
        gdop::Run_Options o;
        o.threads = threads;
        const std::vector<gdop::Target_Timeline> got =
            gdop::Compute_Timeline(s, {*s.target}, epochs, o);
        ASSERT_EQ(got[0].rows.size(), want[0].rows.size());
        EXPECT_EQ(got[0].best, want[0].best);
        EXPECT_EQ(got[0].worst, want[0].worst);
        for (std::size_t i = 0; i < epochs.size(); ++i) {
            const gdop::Ellipse& a = got[0].rows[i].ellipse;
            const gdop::Ellipse& b = want[0].rows[i].ellipse;
            EXPECT_EQ(a.status, b.status) << threads << " threads, epoch " << i;
            for (auto m : {&gdop::Ellipse::gdop_m, &gdop::Ellipse::semi_major_m,
                           &gdop::Ellipse::semi_minor_m, &gdop::Ellipse::orientation_deg,
                           &gdop::Ellipse::cep50_m})
                EXPECT_TRUE(gdop_test::SameBits(a.*m, b.*m)) << threads << " threads, epoch " << i;
            for (std::size_t k = 0; k < want[0].rows[i].source_m.size(); ++k)
                EXPECT_TRUE(
                    gdop_test::SameBits(got[0].rows[i].source_m[k], want[0].rows[i].source_m[k]));
        }
        std::vector<double> bad = epochs;
        bad[5] = gdop::Parse_Utc_Time("2027-01-03T00:00:00Z", "t");
        bad[20] = gdop::Parse_Utc_Time("2027-01-01T00:00:00Z", "t");
        try {
            gdop::Compute_Timeline(s, {*s.target}, bad, o);
            ADD_FAILURE() << "accepted";
        } catch (const gdop::Input_Error& e) {
            EXPECT_NE(std::string(e.what()).find("no state at 2027-01-03T00:00:00Z"),
                      std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
