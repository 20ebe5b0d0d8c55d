// Compute_Map against the map exports on random realistic scenarios of
// every geometry: the same bits at every node for every thread count, and
// by-source traces that add up to the total.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include <gdop/gdop.h>

#include "compute.h"

namespace {

using gdop_cli::Geometry;
using gdop_cli::Scenario;

// Copies the bytes with memcpy, since reading a double through an integer pointer would break the
// aliasing rules.
std::uint64_t Bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Stricter than ==: 0.0 and -0.0 differ, and so do values one rounding apart. Two NaNs match
// whatever their payload bits, which == would never allow.
bool Same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b);
}

// A geostationary-like satellite a few degrees from 10 E, drifting at a few m/s.
gdop_cli::Satellite Random_Satellite(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> lon(-5.0, 25.0), vel(-3.0, 3.0), r(-2e4, 2e4);
    const double lam = lon(rng) * 0.017453292519943334;
    gdop_cli::Satellite s;
    // A point at longitude lam on the equator, shifted by up to 20 km along each axis. Braced
    // initialisers run left to right, so the order of the draws is fixed.
    s.pos = {42164172.0 * std::cos(lam) + r(rng), 42164172.0 * std::sin(lam) + r(rng), r(rng)};
    s.vel = {vel(rng), vel(rng), vel(rng)};
    return s;
}

// The draws come from rng in a fixed order, so a new draw added here changes the rest of this
// scenario and those after it under the same seed.
Scenario Random_Scenario(Geometry g, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> lon(-5.0, 25.0), lat(38.0, 58.0), h(0.0, 800.0);
    std::uniform_real_distribution<double> lg(-1.0, 1.0);
    Scenario s;
    s.path = "random";
    s.geometry = g;
    // These counts must cover what Export_Map indexes: a third satellite for 2DFO, two stations
    // for 2X1D and one for DTFO.
    const int nSats = g == Geometry::k2DFO ? 3 : 2;
    for (int k = 0; k < nSats; ++k) s.sats.push_back(Random_Satellite(rng));
    const int nStations = g == Geometry::k2X1D ? 2 : (g == Geometry::kDTFO ? 1 : 0);
    for (int k = 0; k < nStations; ++k) s.stations.push_back({"st", {lon(rng), lat(rng), h(rng)}});
    // lg lies in [-1, 1), so the factor runs from 0.1 to 10 and spreads evenly over the decades:
    // sigmaTime falls between 1e-7 and 1e-5.
    s.sigmaTime = 1e-6 * std::pow(10.0, lg(rng));
    s.sigmaFreq = 0.01 * std::pow(10.0, lg(rng));
    s.sigmaSatPos = 100.0 * std::pow(10.0, lg(rng));
    s.sigmaSatVel = 0.001 * std::pow(10.0, lg(rng));
    // (lg + 1) / 2 maps the draw to [0, 1), so the uplink lies from 6e9 to 14e9 and the downlink
    // from 4e9 to 12e9.
    s.freqUplink = 6e9 + 8e9 * (lg(rng) + 1.0) / 2.0;
    s.freqDownlink = 4e9 + 8e9 * (lg(rng) + 1.0) / 2.0;
    gdop_cli::Area a;
    std::uniform_real_distribution<double> step(0.3, 1.7);
    // Latitude bounds first, then longitude. Each moves by up to a degree, so the spans are seldom
    // whole multiples of the step.
    a.range = {34.0 + lg(rng), 61.0 + lg(rng), -11.0 + lg(rng), 31.0 + lg(rng)};
    a.step = step(rng);
    s.area = a;
    return s;
}

// The reference for a scenario: calls the library's export for its geometry. dims receives the
// latitude and longitude node counts, and the caller releases the returned array with freeBuff.
double* Export_Map(const Scenario& s, int* dims) {
    const auto a = s.sats[0].State(), b = s.sats[1].State();
    const auto& ar = *s.area;
    switch (s.geometry) {
        case Geometry::k2X1D:
            return GDOP_Matrix_2X1D(s.sats[0].pos.data(), s.sats[1].pos.data(), s.stations[0].geo.data(),
                                    s.stations[1].geo.data(), ar.range.data(), ar.step, s.sigmaTime,
                                    s.sigmaSatPos, dims);
        case Geometry::kDTFO:
            return GDOP_Matrix_DTFO(a.data(), b.data(), s.stations[0].geo.data(), ar.range.data(), ar.step,
                                    s.sigmaTime, s.sigmaFreq, s.sigmaSatPos, s.sigmaSatVel, s.freqUplink,
                                    s.freqDownlink, dims);
        case Geometry::k2DFO: {
            const auto c = s.sats[2].State();
            return GDOP_Matrix_2DFO(a.data(), b.data(), c.data(), ar.range.data(), ar.step, s.sigmaFreq,
                                    s.sigmaSatPos, s.sigmaSatVel, s.freqUplink, dims);
        }
    }
    return nullptr;
}

struct Geometry_Case {
    const char* name;
    Geometry g;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const Geometry_Case& c, std::ostream* os) {
    *os << c.name;
}

class Compute_Map_Test : public ::testing::TestWithParam<Geometry_Case> {};

TEST_P(Compute_Map_Test, EqualsExportForEveryThreadCount) {
    // A fixed seed makes a failure repeatable; adding the geometry gives each one its own sequence
    // of scenarios.
    std::mt19937_64 rng(20261222 + static_cast<int>(GetParam().g));
    for (int trial = 0; trial < 12; ++trial) {
        const Scenario s = Random_Scenario(GetParam().g, rng);
        int dims[2] = {0, 0};
        double* ref = Export_Map(s, dims);
        const std::size_t n = static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]);
        for (int threads : {1, 2, 3, 7}) {
            gdop_cli::Map_Options o;
            o.threads = threads;
            // Sources are asked for at one thread count, so the comparison below also shows that
            // asking for them leaves the total's bits unchanged.
            o.bySource = threads == 3;
            gdop_cli::Map_Result m;
            ASSERT_TRUE(gdop_cli::Compute_Map(s, o, m));
            ASSERT_EQ(m.nLat, dims[0]);
            ASSERT_EQ(m.nLon, dims[1]);
            ASSERT_EQ(m.gdop.size(), n);
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_TRUE(Same(m.gdop[k], ref[k]))
                    << "trial " << trial << " threads " << threads << " node " << k;
            if (!o.bySource) continue;
            ASSERT_EQ(m.sources.size(), GetParam().g == Geometry::k2X1D ? 2u : 3u);
            for (std::size_t k = 0; k < n; ++k) {
                // A node without a value has no total to compare with.
                if (std::isnan(ref[k])) continue;
                double sum = 0.0;
                for (const gdop_cli::Values& v : m.sources) sum += v[k] * v[k];
                // Sources add in quadrature: 3 and 4 make a total of 5, and 25 / 25 is 1. The
                // ratio makes the tolerance relative, because squaring and summing cannot give
                // back exact bits.
                EXPECT_NEAR(sum / (ref[k] * ref[k]), 1.0, 1e-9) << "trial " << trial << " node " << k;
            }
        }
        freeBuff(ref);
    }
}

TEST_P(Compute_Map_Test, CancelledBeforeStartFillsNothingAndSaysSo) {
    std::mt19937_64 rng(7);
    const Scenario s = Random_Scenario(GetParam().g, rng);
    // Set before the call, so the result does not depend on how the threads are timed. The options
    // hold its address, so it must outlive the call.
    std::atomic<bool> cancel{true};
    gdop_cli::Map_Options o;
    o.threads = 4;
    o.cancel = &cancel;
    gdop_cli::Map_Result m;
    EXPECT_FALSE(gdop_cli::Compute_Map(s, o, m));
}

// A map over 32 MiB takes the huge-page path: aligned memory, and the pages
// touched block by block before the rows. Values must not notice.
TEST(Compute_Map_Large, HugePagePathEqualsExport) {
    std::mt19937_64 rng(4242);
    Scenario s = Random_Scenario(Geometry::k2X1D, rng);
    s.area->range = {35.0, 60.0, -10.0, 30.0};
    s.area->step = 0.0145;  // 1725 x 2759 nodes, 36 MiB per map
    int dims[2] = {0, 0};
    double* ref = Export_Map(s, dims);
    const std::size_t n = static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]);
    // Guards the premise: with a smaller grid the ordinary allocation would be tested instead, and
    // the test would prove nothing about large maps.
    ASSERT_GE(n * sizeof(double), gdop_cli::Values::kHugeBytes);
    for (int threads : {1, 6}) {
        gdop_cli::Map_Options o;
        o.threads = threads;
        o.bySource = threads > 1;  // every array of the map large
        gdop_cli::Map_Result m;
        ASSERT_TRUE(gdop_cli::Compute_Map(s, o, m));
        ASSERT_TRUE(m.gdop.huge());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.gdop.data()) % gdop_cli::Values::kBlockBytes, 0u);
        // Mismatches are counted, not asserted node by node, so a broken path gives one message
        // instead of millions.
        std::size_t differ = 0;
        for (std::size_t k = 0; k < n; ++k) differ += !Same(m.gdop[k], ref[k]);
        EXPECT_EQ(differ, 0u) << "threads " << threads;
        for (const gdop_cli::Values& v : m.sources) {
            ASSERT_EQ(v.size(), n);
            std::size_t off = 0;
            // Samples some 4800 nodes of each source. 997 shares no factor with the row length
            // 2759, so the samples wander across the columns. A squared source is one term of a
            // sum of squares, so it may exceed the total by rounding alone.
            for (std::size_t k = 0; k < n; k += 997)
                if (!std::isnan(ref[k]) && std::fabs(v[k] * v[k] / (ref[k] * ref[k])) > 1.0 + 1e-9) ++off;
            EXPECT_EQ(off, 0u) << "a source above the total";
        }
    }
    freeBuff(ref);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Resident memory of this process, bytes (sanitizers' shadow memory would
// count too, hence left out there).
std::int64_t Resident_Bytes() {
    // The first two fields of statm are the total and the resident size in pages, hence the
    // page-size factor below.
    std::ifstream f("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    f >> size >> resident;
    return resident * sysconf(_SC_PAGE_SIZE);
}

// Faulting in a large map's pages takes seconds per ten gigabytes; a stop
// must not wait for it. Cancelled from the start, the 256 MiB map touches
// next to nothing of its memory.
TEST(Compute_Map_Large, CancelledBeforeStartTouchesNoPage) {
    std::mt19937_64 rng(99);
    Scenario s = Random_Scenario(Geometry::k2X1D, rng);
    // Both ends count as nodes, so 0 to 4095 gives 4096 rows. The values need not be real
    // latitudes, since the map is cancelled before it starts.
    s.area->range = {0.0, 4095.0, 0.0, 8191.0};
    s.area->step = 1.0;  // 4096 x 8192 nodes, 256 MiB
    const std::int64_t bytes = std::int64_t{4096} * 8192 * 8;
    std::atomic<bool> cancel{true};
    gdop_cli::Map_Options o;
    o.threads = 4;
    o.cancel = &cancel;
    gdop_cli::Map_Result m;
    const std::int64_t before = Resident_Bytes();
    EXPECT_FALSE(gdop_cli::Compute_Map(s, o, m));
    // Shows that the large array was really allocated; otherwise the small growth below would mean
    // nothing.
    ASSERT_TRUE(m.gdop.huge());
    // An eighth is 32 MiB: room for thread stacks and other small allocations, yet far below a map
    // whose pages were touched.
    EXPECT_LT(Resident_Bytes() - before, bytes / 8);
}
#endif

TEST(Values, SmallAndLargeAllocationsReplaceEachOther) {
    gdop_cli::Values v;
    EXPECT_EQ(v.size(), 0u);
    const std::size_t large = gdop_cli::Values::kHugeBytes / sizeof(double);
    // Walks across the threshold in both directions, with one element less than large and exactly
    // large, to pin the limit as inclusive.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, large - 1, large, std::size_t{5}, large + 7}) {
        v.Allocate(n);
        ASSERT_EQ(v.size(), n);
        EXPECT_EQ(v.huge(), n >= large);
        // With no elements, n - 1 would wrap round to a huge index.
        if (n == 0) continue;
        v.data()[0] = 1.0;
        // Touches both ends of the array. For n = 1 they are the same element, and the later write
        // of 2.0 is the one expected.
        v.data()[n - 1] = 2.0;
        EXPECT_EQ(v[n - 1], 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Geometries, Compute_Map_Test,
                         ::testing::Values(Geometry_Case{"2X1D", Geometry::k2X1D},
                                           Geometry_Case{"DTFO", Geometry::kDTFO},
                                           Geometry_Case{"2DFO", Geometry::k2DFO}),
                         [](const ::testing::TestParamInfo<Geometry_Case>& i) {
                             // Test names may hold letters and digits, which these short names do.
                             return std::string(i.param.name);
                         });

}  // namespace
