// The engine against the exports on random realistic scenarios of every
// geometry: maps with the same bits at every node for every thread count,
// by-source traces that add up to the total, ellipses with the exports'
// trace, point values equal to the map's; and the engine's own duties:
// cancellation, progress, refused input, the caller's floating-point state.
#include <gdop/gdop.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <gdop/engine.hpp>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/engine_scenarios.h"
#include "support/test_support.h"

namespace {

using gdop::Geometry;
using gdop::Scenario;
using gdop_test::Export_Result;
using gdop_test::Geometry_Case;
using gdop_test::SameBits;

constexpr double kSourceSumTolerance = 1e-9;  // relative, sum of source variances vs total

class Engine_Test : public ::testing::TestWithParam<Geometry_Case> {};

TEST_P(Engine_Test, MapEqualsExportForEveryThreadCount) {
    std::mt19937_64 rng(20261222 + static_cast<int>(GetParam().g));
    for (int trial = 0; trial < 12; ++trial) {
        const Scenario s = gdop_test::Random_Scenario(GetParam().g, rng);
        int dims[2] = {0, 0};
        const Export_Result ref(gdop_test::Export_Map(s, *s.area, dims));
        const std::size_t n = static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]);
        const gdop::Engine engine(s);
        for (int threads : {1, 2, 3, 7}) {
            gdop::Run_Options o;
            o.threads = threads;
            o.by_source = threads == 3;
            const gdop::Map m = engine.Compute_Map(std::nullopt, o);
            ASSERT_EQ(m.n_lat, dims[0]);
            ASSERT_EQ(m.n_lon, dims[1]);
            ASSERT_EQ(m.gdop_m.size(), n);
            ASSERT_EQ(m.mask.size(), n);
            for (std::size_t k = 0; k < n; ++k) {
                ASSERT_TRUE(SameBits(m.gdop_m[k], ref[k]))
                    << "trial " << trial << " threads " << threads << " node " << k;
                ASSERT_EQ(m.mask[k], std::isfinite(ref[k]) ? gdop::Node_Status::kValue
                                                           : gdop::Node_Status::kNoFix);
            }
            if (!o.by_source) continue;
            ASSERT_EQ(m.sources_m.size(), GetParam().g == Geometry::k2X1D ? 2u : 3u);
            for (std::size_t k = 0; k < n; ++k) {
                if (std::isnan(ref[k])) continue;
                double sum = 0.0;
                for (const gdop::Values& v : m.sources_m)
                    sum += v[k] * v[k];
                EXPECT_NEAR(sum / (ref[k] * ref[k]), 1.0, kSourceSumTolerance)
                    << "trial " << trial << " node " << k;
            }
        }
    }
}

// One Map filled again and again (a server's views): each fill equals a
// fresh Compute_Map bit for bit, in every field, whatever the map held
// before (poisoned here, so that a node left unwritten shows), and keeps
// its storage wherever the new map fits in it.
TEST_P(Engine_Test, MapIntoReusedStorageEqualsAFreshMap) {
    std::mt19937_64 rng(4242 + static_cast<int>(GetParam().g));
    const Scenario s = gdop_test::Random_Scenario(GetParam().g, rng);
    const gdop::Engine engine(s);
    const gdop::Area& a = *s.area;
    struct Fill {
        double step_scale;  // of the scenario's step
        bool by_source, fits;
    };
    // Largest first, then smaller ones that fit, then larger again.
    const Fill fills[] = {{1.0, true, false},
                          {2.0, false, true},
                          {1.5, true, true},
                          {1.0, true, true},
                          {0.5, false, false}};
    gdop::Map m;
    for (const Fill& f : fills) {
        const gdop::Area at{a.lat_min_deg, a.lat_max_deg, a.lon_min_deg, a.lon_max_deg,
                            a.step_deg * f.step_scale};
        gdop::Run_Options o;
        o.threads = 3;
        o.by_source = f.by_source;
        const gdop::Map ref = engine.Compute_Map(at, o);
        std::fill(m.gdop_m.data(), m.gdop_m.data() + m.gdop_m.size(), -1.0);
        std::fill(m.mask.data(), m.mask.data() + m.mask.size(), gdop::Node_Status::kNotVisible);
        const double* before = m.gdop_m.data();
        engine.Compute_Map_Into(m, at, o);
        EXPECT_EQ(m.gdop_m.data() == before, f.fits) << "step x" << f.step_scale;
        ASSERT_EQ(m.n_lat, ref.n_lat);
        ASSERT_EQ(m.n_lon, ref.n_lon);
        EXPECT_EQ(m.lat_deg, ref.lat_deg);
        EXPECT_EQ(m.lon_deg, ref.lon_deg);
        EXPECT_EQ(m.geometry, ref.geometry);
        EXPECT_EQ(m.area.step_deg, at.step_deg);
        EXPECT_EQ(m.states.size(), ref.states.size());
        ASSERT_EQ(m.sources_m.size(), ref.sources_m.size());
        ASSERT_EQ(m.gdop_m.size(), ref.gdop_m.size());
        ASSERT_EQ(m.mask.size(), ref.mask.size());
        for (std::size_t k = 0; k < ref.gdop_m.size(); ++k) {
            ASSERT_TRUE(SameBits(m.gdop_m[k], ref.gdop_m[k])) << "node " << k;
            ASSERT_EQ(m.mask[k], ref.mask[k]) << "node " << k;
            for (std::size_t q = 0; q < ref.sources_m.size(); ++q)
                ASSERT_TRUE(SameBits(m.sources_m[q][k], ref.sources_m[q][k])) << "node " << k;
        }
    }
}

// The blocks a window's fold reads (Compute_Blocks): every node exactly
// once, in its thread's own buffer, with Compute_Map's value and status bit
// for bit, for blocks of whole rows and for long rows cut into pieces.
TEST_P(Engine_Test, BlocksEqualTheMapNodeByNode) {
    std::mt19937_64 rng(5151 + static_cast<int>(GetParam().g));
    const Scenario s = gdop_test::Random_Scenario(GetParam().g, rng);
    const gdop::Engine engine(s);
    const gdop::Area& a = *s.area;
    struct Case {
        const char* name;
        bool long_rows, by_source;
        int threads;
    };
    const Case cases[] = {{"rows, 1 thread", false, false, 1},
                          {"rows, 3 threads, by source", false, true, 3},
                          {"long rows, 3 threads", true, false, 3}};
    for (const Case& c : cases) {
        // Long rows: 3 rows of over 4096 nodes, cut into several blocks each.
        const double step = c.long_rows ? (a.lon_max_deg - a.lon_min_deg) / 9000.0 : a.step_deg;
        const gdop::Area at{a.lat_min_deg, c.long_rows ? a.lat_min_deg + 2.0 * step : a.lat_max_deg,
                            a.lon_min_deg, a.lon_max_deg, step};
        gdop::Run_Options o;
        o.threads = c.threads;
        o.by_source = c.by_source;
        const gdop::Map ref = engine.Compute_Map(at, o);
        const std::size_t n = ref.gdop_m.size();
        std::vector<double> got(n, -1.0);
        std::vector<gdop::Node_Status> mask(n, gdop::Node_Status::kNotVisible);
        std::vector<std::atomic<int>> seen(n);
        engine.Compute_Blocks(at, o,
                              [&](std::size_t first, std::size_t count, const double* v,
                                  const gdop::Node_Status* st) {
                                  for (std::size_t k = 0; k < count; ++k) {
                                      got[first + k] = v[k];
                                      mask[first + k] = st[k];
                                      seen[first + k].fetch_add(1);
                                  }
                              });
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_EQ(seen[k].load(), 1) << c.name << " node " << k;
            ASSERT_TRUE(SameBits(got[k], ref.gdop_m[k])) << c.name << " node " << k;
            ASSERT_EQ(mask[k], ref.mask[k]) << c.name << " node " << k;
        }
    }
}

TEST_P(Engine_Test, EllipseTraceEqualsExport) {
    std::mt19937_64 rng(777 + static_cast<int>(GetParam().g));
    for (int trial = 0; trial < 12; ++trial) {
        const Scenario s = gdop_test::Random_Scenario(GetParam().g, rng);
        int count = 0;
        const Export_Result ref(gdop_test::Export_Ellipse(s, *s.target, &count));
        const gdop::Ellipse e = gdop::Engine(s).Compute_Ellipse(std::nullopt);
        ASSERT_EQ(e.trace_deg.size(), static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k)
            ASSERT_TRUE(SameBits(e.trace_deg[static_cast<std::size_t>(k)], ref[k]))
                << "trial " << trial << " value " << k;
        ASSERT_EQ(e.status, gdop::Node_Status::kValue);
        EXPECT_GE(e.semi_major_m, e.semi_minor_m);
        EXPECT_GE(e.orientation_deg, 0.0);
        EXPECT_LT(e.orientation_deg, 180.0);
        // sqrt(trace P) exceeds the horizontal one-sigma axes' root sum square
        // only by the vertical part, which the surface row keeps small.
        EXPECT_GE(e.gdop_m * (1.0 + 1e-12), std::hypot(e.sigma_major_m, e.sigma_minor_m));
        EXPECT_TRUE(e.sigma_minor_m <= e.cep50_m &&
                    e.cep50_m <= e.sigma_major_m * 1.1774100225154747);
        double shares = 0.0;
        for (int k = 0; k < gdop::Source_Count(s.geometry); ++k)
            shares += e.share[static_cast<std::size_t>(k)];
        EXPECT_NEAR(shares, 1.0, kSourceSumTolerance);
    }
}

// Evaluate at a map's nodes gives the map's values: nodes anywhere are
// placed as the map places its own.
TEST_P(Engine_Test, EvaluateAtMapNodesEqualsMap) {
    std::mt19937_64 rng(99 + static_cast<int>(GetParam().g));
    const Scenario s = gdop_test::Random_Scenario(GetParam().g, rng);
    const gdop::Engine engine(s);
    const gdop::Map m = engine.Compute_Map(std::nullopt);
    std::vector<double> lon, lat;
    for (int i = 0; i < m.n_lat; ++i)
        for (int j = 0; j < m.n_lon; ++j) {
            lat.push_back(m.lat_deg[static_cast<std::size_t>(i)]);
            lon.push_back(m.lon_deg[static_cast<std::size_t>(j)]);
        }
    for (int threads : {1, 4}) {
        gdop::Run_Options o;
        o.threads = threads;
        std::vector<double> v(lon.size());
        std::vector<gdop::Node_Status> mask(lon.size());
        engine.Evaluate(lon.data(), lat.data(), lon.size(), v.data(), mask.data(), o);
        for (std::size_t k = 0; k < v.size(); ++k) {
            ASSERT_TRUE(SameBits(v[k], m.gdop_m[k])) << "node " << k;
            ASSERT_EQ(mask[k], m.mask[k]) << "node " << k;
        }
    }
}

TEST_P(Engine_Test, CancelledBeforeStartThrowsCancelled) {
    std::mt19937_64 rng(7);
    const Scenario s = gdop_test::Random_Scenario(GetParam().g, rng);
    const gdop::Engine engine(s);
    std::atomic<bool> cancel{true};
    gdop::Run_Options o;
    o.threads = 4;
    o.cancel = &cancel;
    EXPECT_THROW(engine.Compute_Map(std::nullopt, o), gdop::Cancelled);
    const double lon = 10.0, lat = 50.0;
    double v = 0.0;
    gdop::Node_Status st{};
    EXPECT_THROW(engine.Evaluate(&lon, &lat, 1, &v, &st, o), gdop::Cancelled);
}

INSTANTIATE_TEST_SUITE_P(Geometries, Engine_Test, ::testing::ValuesIn(gdop_test::kGeometries),
                         gdop_test::CaseName());

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Resident memory of this process, bytes (sanitizers' shadow memory would
// count too, hence left out there).
std::int64_t Resident_Bytes() {
    std::ifstream f("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    f >> size >> resident;
    return resident * sysconf(_SC_PAGE_SIZE);
}

// Faulting in a large map's pages takes seconds per ten gigabytes; a stop
// must not wait for it. Cancelled from the start, a 207 MB map (whole
// Earth at 0.05 degree) touches next to nothing of its memory.
TEST(Engine_Run, CancelledLargeMapTouchesNoPage) {
    std::mt19937_64 rng(99);
    const gdop::Engine engine(gdop_test::Random_Scenario(Geometry::k2X1D, rng));
    const gdop::Area world{-90.0, 90.0, -180.0, 180.0, 0.05};  // 3601 x 7201 nodes
    const std::int64_t bytes = std::int64_t{3601} * 7201 * 8;
    std::atomic<bool> cancel{true};
    gdop::Run_Options o;
    o.threads = 4;
    o.cancel = &cancel;
    const std::int64_t before = Resident_Bytes();
    EXPECT_THROW(engine.Compute_Map(world, o), gdop::Cancelled);
    EXPECT_LT(Resident_Bytes() - before, bytes / 8);
}
#endif

// A long map cancelled from its progress callback stops within one item of
// work per thread, throws Cancelled, and reports rows done in order.
TEST(Engine_Run, CancelFromProgressStopsSoon) {
    std::mt19937_64 rng(31);
    Scenario s = gdop_test::Random_Scenario(Geometry::k2DFO, rng);
    s.area = gdop::Area{35.0, 60.0, -10.0, 30.0, 0.015};  // 1667 x 2667 nodes, each source
                                                          // alone: seconds of work
    const gdop::Engine engine(s);
    std::atomic<bool> cancel{false};
    std::int64_t last = -1, calls = 0;
    gdop::Run_Options o;
    o.threads = 1;
    o.by_source = true;
    o.cancel = &cancel;
    o.progress = [&](std::int64_t done, std::int64_t total) {
        EXPECT_GE(done, last);
        EXPECT_LE(done, total);
        last = done;
        if (++calls == 2) cancel.store(true);
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(engine.Compute_Map(std::nullopt, o), gdop::Cancelled);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(calls, 2);
    EXPECT_LT(secs, 0.2 * 2 + 1.0);  // two progress periods and the stop, on a loaded machine
}

// Rows longer than one item of work are split into column blocks; the
// values must not notice. One row of 20000 nodes, and a few.
TEST(Engine_Run, LongRowsEqualExport) {
    std::mt19937_64 rng(5);
    for (double lat_span : {0.0, 0.006}) {
        Scenario s = gdop_test::Random_Scenario(Geometry::kDTFO, rng);
        s.area = gdop::Area{45.0, 45.0 + lat_span, -20.0, 40.0, 0.003};
        int dims[2] = {0, 0};
        const Export_Result ref(gdop_test::Export_Map(s, *s.area, dims));
        gdop::Run_Options o;
        o.threads = 3;
        o.by_source = true;
        const gdop::Map m = gdop::Engine(s).Compute_Map(std::nullopt, o);
        ASSERT_EQ(m.n_lon, dims[1]);
        ASSERT_GT(m.n_lon, 8192);
        const std::size_t n = m.gdop_m.size();
        std::size_t differ = 0;
        for (std::size_t k = 0; k < n; ++k)
            differ += !SameBits(m.gdop_m[k], ref[k]);
        EXPECT_EQ(differ, 0u);
        const gdop::Map one = gdop::Engine(s).Compute_Map(std::nullopt, {1, true, nullptr, {}});
        for (std::size_t q = 0; q < m.sources_m.size(); ++q)
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_TRUE(SameBits(m.sources_m[q][k], one.sources_m[q][k])) << q << " " << k;
    }
}

// A map over 32 MiB takes the huge-page path: aligned memory, and the pages
// touched block by block before the rows. Values must not notice.
TEST(Engine_Run, HugePagePathEqualsExport) {
    std::mt19937_64 rng(4242);
    Scenario s = gdop_test::Random_Scenario(Geometry::k2X1D, rng);
    s.area = gdop::Area{35.0, 60.0, -10.0, 30.0, 0.0145};  // 1725 x 2759 nodes, 36 MiB
    int dims[2] = {0, 0};
    const Export_Result ref(gdop_test::Export_Map(s, *s.area, dims));
    const std::size_t n = static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]);
    ASSERT_GE(n * sizeof(double), gdop::Values::kHugeBytes);
    const gdop::Engine engine(s);
    for (int threads : {1, 6}) {
        gdop::Run_Options o;
        o.threads = threads;
        o.by_source = threads > 1;  // every array of the map large
        const gdop::Map m = engine.Compute_Map(std::nullopt, o);
        ASSERT_TRUE(m.gdop_m.huge());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.gdop_m.data()) % gdop::Values::kBlockBytes,
                  0u);
        std::size_t differ = 0;
        for (std::size_t k = 0; k < n; ++k)
            differ += !SameBits(m.gdop_m[k], ref[k]);
        EXPECT_EQ(differ, 0u) << "threads " << threads;
        for (const gdop::Values& v : m.sources_m) {
            ASSERT_EQ(v.size(), n);
            std::size_t off = 0;
            for (std::size_t k = 0; k < n; k += 997)
                if (!std::isnan(ref[k]) && v[k] * v[k] / (ref[k] * ref[k]) > 1.0 + 1e-9) ++off;
            EXPECT_EQ(off, 0u) << "a source above the total";
        }
    }
}

TEST(Engine_Run, ValuesSmallAndLargeAllocationsReplaceEachOther) {
    gdop::Values v;
    EXPECT_EQ(v.size(), 0u);
    const std::size_t large = gdop::Values::kHugeBytes / sizeof(double);
    for (std::size_t n :
         {std::size_t{0}, std::size_t{1}, large - 1, large, std::size_t{5}, large + 7}) {
        v.Allocate(n);
        ASSERT_EQ(v.size(), n);
        EXPECT_EQ(v.huge(), n >= large);
        if (n == 0) continue;
        v.data()[0] = 1.0;
        v.data()[n - 1] = 2.0;
        EXPECT_EQ(v[n - 1], 2.0);
    }
}

// Fit keeps storage with room for the new size when it is of the kind
// Allocate would give (a tiny map does not keep a huge one's storage).
TEST(Engine_Run, ValuesFitKeepsStorageOfTheSameKindOnly) {
    const std::size_t large = gdop::Values::kHugeBytes / sizeof(double);
    struct Step {
        std::size_t n;
        bool fresh;
    };
    const Step steps[] = {{1000, true},      {10, false},    {1000, false},     {1001, true},
                          {large + 7, true}, {large, false}, {large - 1, true}, {0, false}};
    gdop::Values v;
    gdop::Statuses m;
    for (const Step& st : steps) {
        const bool mask_fresh = m.capacity() < st.n || m.data() == nullptr;
        EXPECT_EQ(v.Fit(st.n), st.fresh) << st.n;
        EXPECT_EQ(m.Fit(st.n), mask_fresh) << st.n;
        ASSERT_EQ(v.size(), st.n);
        ASSERT_EQ(m.size(), st.n);
        EXPECT_EQ(v.huge(), v.capacity() * sizeof(double) >= gdop::Values::kHugeBytes);
        EXPECT_GE(v.capacity(), st.n);
    }
}

// The caller's rounding mode and exception masks come back unchanged, and
// the values are those of rounding to nearest.
TEST(Engine_Run, CallersFloatingPointStateKept) {
    std::mt19937_64 rng(11);
    const Scenario s = gdop_test::Random_Scenario(Geometry::k2DFO, rng);
    const gdop::Engine engine(s);
    const gdop::Map nearest = engine.Compute_Map(std::nullopt, {2, false, nullptr, {}});
    std::fenv_t saved;
    std::fegetenv(&saved);
    std::fesetround(FE_UPWARD);
    const gdop::Map up = engine.Compute_Map(std::nullopt, {2, false, nullptr, {}});
    const int mode = std::fegetround();
    std::fesetenv(&saved);
    EXPECT_EQ(mode, FE_UPWARD);
    for (std::size_t k = 0; k < nearest.gdop_m.size(); ++k)
        ASSERT_TRUE(SameBits(up.gdop_m[k], nearest.gdop_m[k])) << k;
}

// A satellite moving at constant velocity from its state at t = 0, over
// [0, 3600] s only.
class Linear_Track : public gdop::Trajectory {
  public:
    explicit Linear_Track(gdop::State at0) : at0_(at0) {}
    gdop::State State_At(double t_utc_s) const override {
        if (!(t_utc_s >= 0.0 && t_utc_s <= 3600.0))
            throw gdop::Input_Error("track: time " + std::to_string(t_utc_s) + " not covered");
        gdop::State s = at0_;
        for (int k = 0; k < 3; ++k)
            s.pos_m[k] = at0_.pos_m[k] + at0_.vel_mps[k] * t_utc_s;
        return s;
    }
    std::array<double, 2> Span_Utc_s() const override { return {0.0, 3600.0}; }

  private:
    gdop::State at0_;
};

// An engine on moving satellites computes with their states at its time:
// the same map as the export given those states.
TEST(Engine_Trajectory, MapAtTimeEqualsExportAtThoseStates) {
    std::mt19937_64 rng(8);
    Scenario s = gdop_test::Random_Scenario(Geometry::kDTFO, rng);
    Scenario fixed = s;
    for (gdop::Satellite& sat : s.satellites) {
        sat.state.vel_mps = {300.0, -200.0, 100.0};  // fast, so a minute shows
        sat.trajectory = std::make_shared<Linear_Track>(sat.state);
        sat.state = gdop::State{};  // not used
    }
    const gdop::Engine engine(s, 60.0);
    for (std::size_t k = 0; k < s.satellites.size(); ++k) {
        fixed.satellites[k].state = engine.states()[k];
        EXPECT_EQ(engine.states()[k].pos_m[0], s.satellites[k].trajectory->State_At(60.0).pos_m[0]);
    }
    int dims[2] = {0, 0};
    const Export_Result ref(gdop_test::Export_Map(fixed, *s.area, dims));
    const gdop::Map m = engine.Compute_Map(std::nullopt);
    ASSERT_EQ(m.gdop_m.size(),
              static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]));
    for (std::size_t k = 0; k < m.gdop_m.size(); ++k)
        ASSERT_TRUE(SameBits(m.gdop_m[k], ref[k])) << k;

    EXPECT_THROW(gdop::Engine(s, 7200.0), gdop::Input_Error);  // outside the track
}

// Engines of one epoch built from another's states (the bands of a map on
// a cluster) compute what that engine computes; a fixed satellite keeps its
// own state, and given states are checked as evaluated ones are.
TEST(Engine_Trajectory, GivenStatesGiveTheEvaluatedEnginesMap) {
    std::mt19937_64 rng(10);
    Scenario s = gdop_test::Random_Scenario(Geometry::kDTFO, rng);
    s.satellites[0].state.vel_mps = {300.0, -200.0, 100.0};
    s.satellites[0].trajectory = std::make_shared<Linear_Track>(s.satellites[0].state);
    const gdop::Engine evaluated(s, 60.0);
    std::vector<gdop::State> states = evaluated.states();
    states[1].pos_m = {1e6, 0.0, 0.0};  // the fixed satellite's: not read
    const gdop::Engine given(s, 60.0, states);
    const gdop::Map a = evaluated.Compute_Map(std::nullopt), b = given.Compute_Map(std::nullopt);
    ASSERT_EQ(a.gdop_m.size(), b.gdop_m.size());
    for (std::size_t k = 0; k < a.gdop_m.size(); ++k)
        ASSERT_TRUE(SameBits(a.gdop_m[k], b.gdop_m[k])) << k;
    EXPECT_EQ(given.states()[1].pos_m, s.satellites[1].state.pos_m);

    states.pop_back();
    EXPECT_THROW(gdop::Engine(s, 60.0, states), gdop::Input_Error);
    states = evaluated.states();
    states[0].pos_m = {1e6, 0.0, 0.0};
    try {
        const gdop::Engine inside(s, 60.0, states);
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        EXPECT_NE(std::string(e.what()).find("sat1.position_m"), std::string::npos) << e.what();
    }
}

TEST(Engine_Trajectory, StateInsideTheEarthRefusedWithItsKey) {
    std::mt19937_64 rng(9);
    Scenario s = gdop_test::Random_Scenario(Geometry::kDTFO, rng);
    gdop::State falling = s.satellites[1].state;
    for (int k = 0; k < 3; ++k)
        falling.vel_mps[k] = -falling.pos_m[k] / 1000.0;  // centre at 1000 s
    s.satellites[1].trajectory = std::make_shared<Linear_Track>(falling);
    EXPECT_NO_THROW(gdop::Engine(s, 0.0));
    try {
        const gdop::Engine engine(s, 999.0);
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        EXPECT_NE(std::string(e.what()).find("sat2.position_m"), std::string::npos) << e.what();
    }
}

struct Refused_Case {
    const char* name;
    void (*edit)(Scenario&);
    const char* key;  // named in the message
};

class Engine_Refuses : public ::testing::TestWithParam<Refused_Case> {};

TEST_P(Engine_Refuses, NamesTheKey) {
    std::mt19937_64 rng(3);
    Scenario s = gdop_test::Random_Scenario(Geometry::kDTFO, rng);
    GetParam().edit(s);
    try {
        const gdop::Engine engine(s);
        (void)engine.Compute_Map(std::nullopt);
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().key), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, Engine_Refuses,
    ::testing::Values(
        Refused_Case{"NegativeSigma", [](Scenario& s) { s.errors.sigma_time_s = -1.0; },
                     "errors.sigma_time_s"},
        Refused_Case{"NanCarrier", [](Scenario& s) { s.carriers.freq_uplink_hz = NAN; },
                     "carriers.freq_uplink_hz"},
        Refused_Case{"SatelliteInsideEarth",
                     [](Scenario& s) {
                         s.satellites[1].state.pos_m = {1e6, 0.0, 0.0};
                     },
                     "sat2.position_m"},
        Refused_Case{"MissingStation", [](Scenario& s) { s.stations.clear(); }, "stations"},
        Refused_Case{"ZeroStep", [](Scenario& s) { s.area->step_deg = 0.0; }, "map.step_deg"},
        Refused_Case{"TinyStep", [](Scenario& s) { s.area->step_deg = 1e-6; }, "map.step_deg"},
        Refused_Case{"NoArea", [](Scenario& s) { s.area.reset(); }, "map"},
        Refused_Case{"ProbabilityOne", [](Scenario& s) { s.target->probability = 1.0; },
                     "ellipse.probability"}),
    gdop_test::CaseName());

}  // namespace
