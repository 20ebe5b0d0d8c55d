// Compute_Timeline at its edges (test_moving_scenario.cpp has the rows of
// targets with a fix): a target without a fix at any epoch, and a window
// that leaves the ephemeris.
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

}  // namespace
