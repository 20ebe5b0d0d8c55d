// Compute_Timeline, the accuracy at targets over a window that the tool, the
// Python package and the explorer all take: each row must be the ellipse an
// engine prepared at that epoch gives, bit for bit, for every target.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gdop/engine.hpp"
#include "support/test_support.h"

namespace {

const std::string kPair = std::string(GDOP_EXAMPLES_DIR) + "/inclined_pair.toml";

struct Target_Case {
    const char* name;
    double lon_deg, lat_deg, probability;
    gdop::Node_Status status;  // at every epoch of the window
};

// Paris (the scenario's), Berlin at another probability, and a place that
// sees neither relay (no fix at any epoch).
const Target_Case kTargets[] = {
    {"Paris", 2.35, 48.86, 0.95, gdop::Node_Status::kValue},
    {"Berlin", 13.4, 52.5, 0.5, gdop::Node_Status::kValue},
    {"Pacific", -120.0, 0.0, 0.5, gdop::Node_Status::kNotVisible},
};

std::vector<double> Window() {
    gdop::Time_Settings t;
    t.start_utc_s = gdop::Parse_Utc_Time("2026-12-24T07:00:00Z", "t");
    t.end_utc_s = gdop::Parse_Utc_Time("2026-12-24T11:00:00Z", "t");
    t.step_s = 1200.0;  // through the semi-major axis' peak near 09:00
    return gdop::Epochs(t, "window");
}

TEST(Timeline, RowsAreTheEllipsesOfAnEnginePreparedAtEachEpoch) {
    const gdop::Scenario s = gdop::Load_Scenario(kPair);
    std::vector<gdop::Target> targets;
    for (const Target_Case& c : kTargets)
        targets.push_back({c.name, c.lon_deg, c.lat_deg, c.probability});
    const std::vector<double> epochs = Window();
    const std::vector<gdop::Target_Timeline> got = gdop::Compute_Timeline(s, targets, epochs);
    ASSERT_EQ(got.size(), targets.size());
    for (std::size_t k = 0; k < targets.size(); ++k) {
        SCOPED_TRACE(kTargets[k].name);
        const gdop::Target_Timeline& tl = got[k];
        ASSERT_EQ(tl.rows.size(), epochs.size());
        std::size_t best = epochs.size(), worst = epochs.size();
        for (std::size_t i = 0; i < epochs.size(); ++i) {
            const gdop::Timeline_Row& r = tl.rows[i];
            const gdop::Ellipse want = gdop::Engine(s, epochs[i]).Compute_Ellipse(targets[k]);
            EXPECT_EQ(r.t_utc_s, epochs[i]);
            EXPECT_EQ(r.ellipse.status, kTargets[k].status) << i;
            for (auto f : {&gdop::Ellipse::gdop_m, &gdop::Ellipse::semi_major_m,
                           &gdop::Ellipse::semi_minor_m, &gdop::Ellipse::orientation_deg,
                           &gdop::Ellipse::cep50_m})
                EXPECT_TRUE(gdop_test::SameBits(r.ellipse.*f, want.*f)) << i;
            for (std::size_t q = 0; q < 9; ++q)
                EXPECT_TRUE(gdop_test::SameBits(r.ellipse.p_ecef_m2[q], want.p_ecef_m2[q]));
            ASSERT_EQ(r.source_m.size(), 3u);
            for (std::size_t q = 0; q < 3; ++q)
                EXPECT_TRUE(
                    gdop_test::SameBits(r.source_m[q], want.status == gdop::Node_Status::kValue
                                                           ? want.gdop_m * std::sqrt(want.share[q])
                                                           : std::nan("")));
            // A window keeps the numbers, not the pictures.
            EXPECT_TRUE(r.ellipse.trace_deg.empty() && r.ellipse.outline_deg.empty());
            if (want.status != gdop::Node_Status::kValue) continue;
            if (best == epochs.size() || want.semi_major_m < tl.rows[best].ellipse.semi_major_m)
                best = i;
            if (worst == epochs.size() || want.semi_major_m > tl.rows[worst].ellipse.semi_major_m)
                worst = i;
        }
        EXPECT_EQ(tl.best, best);
        EXPECT_EQ(tl.worst, worst);
        if (kTargets[k].status == gdop::Node_Status::kValue) {
            EXPECT_NE(tl.best, tl.worst);
        }
    }
}

TEST(Timeline, ProgressCountsEpochsAndCancelStops) {
    const gdop::Scenario s = gdop::Load_Scenario(kPair);
    const std::vector<double> epochs = Window();
    std::vector<std::int64_t> done;
    gdop::Run_Options o;
    o.progress = [&](std::int64_t d, std::int64_t total) {
        EXPECT_EQ(total, static_cast<std::int64_t>(epochs.size()));
        done.push_back(d);
    };
    gdop::Compute_Timeline(s, {*s.target}, epochs, o);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), static_cast<std::int64_t>(epochs.size()));
    for (std::size_t i = 1; i < done.size(); ++i)
        EXPECT_LE(done[i - 1], done[i]);

    std::atomic<bool> cancel{false};
    o.cancel = &cancel;
    o.progress = [&](std::int64_t d, std::int64_t) {
        if (d == 2) cancel.store(true);
    };
    EXPECT_THROW(gdop::Compute_Timeline(s, {*s.target}, epochs, o), gdop::Cancelled);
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
