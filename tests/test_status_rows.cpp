// The map rows' status pass in lanes (models/kernels/status.h) against the
// per-node horizon test (For_Hidden_In_Row) and the per-node status rule:
// on rows the horizon crosses, for every kernel target this machine runs,
// every node's status and every value bit for bit, in rows of every length
// around a group's width (the last nodes of a row included).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "geo/geo.h"
#include "geo/visibility.h"
#include "models/kernels/status.h"
#include "support/test_support.h"

namespace gdop {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kGeo = 42164.0e3;  // geostationary radius, m

Vec3 At(double lonDeg, double latDeg, double r) {
    const double lam = lonDeg * kDegToRad, phi = latDeg * kDegToRad;
    return {r * std::cos(phi) * std::cos(lam), r * std::cos(phi) * std::sin(lam),
            r * std::sin(phi)};
}

struct Status_Case {
    std::string name;
    std::vector<Vec3> sats;
    double min_elevation_deg;
    bool partial;  // some nodes see every satellite, some do not
};

std::vector<Status_Case> Status_Cases() {
    const Vec3 on_node = Geo_To_ECEF({0.5, 0.0, 0.0});  // the node at lon 0.5, lat 0
    return {
        {"two_geostationary_at_5_deg", {At(10.0, 0.0, kGeo), At(13.0, 0.0, kGeo)}, 5.0, true},
        {"three_geostationary_at_0_deg",
         {At(10.0, 0.0, kGeo), At(13.0, 0.0, kGeo), At(7.0, 0.2, kGeo)},
         0.0,
         true},
        // a negative minimum: seen below the horizon, down to -3 deg
        {"one_geostationary_at_minus_3_deg", {At(-20.0, 0.5, kGeo)}, -3.0, true},
        // a low orbit's small cap: rows tangent to it near its edge
        {"low_orbit_at_10_deg", {At(40.0, 35.0, 7000.0e3)}, 10.0, true},
        // every elevation allowed: only the node under the satellite, where
        // it has no direction, is hidden
        {"satellite_on_a_node", {At(10.0, 0.0, kGeo), on_node}, -90.0, true},
        // exact ties at the node (lon 0, lat 0), whose up is (1, 0, 0):
        // straight overhead at a 90 deg minimum is seen (only there), and
        // straight below at -90 deg too
        {"zenith_at_90_deg", {Vec3{kSemiMajor + 1.0e7, 0.0, 0.0}}, 90.0, true},
        {"nadir_at_minus_90_deg", {Vec3{kSemiMajor - 1.0e6, 0.0, 0.0}, on_node}, -90.0, true},
        {"satellite_not_finite", {At(10.0, 0.0, kGeo), Vec3{kNaN, 0.0, 1.0e7}}, 0.0, false},
    };
}

class Status_Rows : public ::testing::TestWithParam<Status_Case> {};

// Values as a kernel leaves them: finite mostly, some infinite or NaN (no
// fix), fixed seed.
std::vector<double> Values_Of(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) {
        const double r = u(rng);
        x = r < 0.05 ? kInf : r < 0.1 ? kNaN : 1.0e3 + 1.0e5 * r;
    }
    return v;
}

struct Row_Result {
    std::vector<double> gdop, source;
    std::vector<std::uint8_t> status;
};

// The row's nodes [j0, j0 + n) marked by target t (Reference: the per-node
// test and rule).
Row_Result Marked(Kernel_Target t, const Horizon_Test& h, double lat, const std::vector<double>& c,
                  const std::vector<double>& s, const std::vector<double>& values, int j0, int n) {
    Row_Result r{{values.begin() + j0, values.begin() + j0 + n},
                 {values.rbegin(), values.rbegin() + n},
                 std::vector<std::uint8_t>(static_cast<std::size_t>(n), 7)};
    if (t != Kernel_Target::Reference) {
        double* sources[1] = {r.source.data()};
        Mark_Map_Row_On(t, h, lat, n, c.data() + j0, s.data() + j0,
                        {r.gdop.data(), sources, 1, r.status.data()});
        return r;
    }
    for (std::size_t j = 0; j < r.gdop.size(); ++j)
        r.status[j] = std::isfinite(r.gdop[j]) ? kStatusValue : kStatusNoFix;
    For_Hidden_In_Row(h, lat, n, c.data() + j0, s.data() + j0, [&](int j) {
        const std::size_t k = static_cast<std::size_t>(j);
        r.status[k] = kStatusNotVisible;
        r.gdop[k] = kNaN;
        r.source[k] = kNaN;
    });
    return r;
}

TEST_P(Status_Rows, EveryTargetMarksAsThePerNodeTest) {
    const Status_Case& c = GetParam();
    const Horizon_Test h =
        Horizon_Test_Of(c.sats.data(), static_cast<int>(c.sats.size()), c.min_elevation_deg);
    std::vector<double> cosLon, sinLon;
    for (int j = 0; j <= 720; ++j) {  // the whole circle at 0.5 deg
        const double lam = (-180.0 + 0.5 * j) * kDegToRad;
        cosLon.push_back(std::cos(lam));
        sinLon.push_back(std::sin(lam));
    }
    const int full = static_cast<int>(cosLon.size());
    std::size_t hidden = 0, seen = 0;
    for (double lat = -84.5; lat < 85.0; lat += 6.5) {
        const std::vector<double> values =
            Values_Of(cosLon.size(), static_cast<std::uint32_t>(lat + 100.0));
        // the whole row, then short rows at every start: each length 1 to
        // 19, so every group width's last nodes fall on every crossing
        for (int j0 = -1; j0 < full; ++j0) {
            const int start = j0 < 0 ? 0 : j0;
            const int n = j0 < 0 ? full : std::min(full - start, 1 + j0 % 19);
            const Row_Result want =
                Marked(Kernel_Target::Reference, h, lat, cosLon, sinLon, values, start, n);
            if (j0 < 0)
                for (std::uint8_t st : want.status)
                    (st == kStatusNotVisible ? hidden : seen) += 1;
            for (Kernel_Target t : {Kernel_Target::Scalar, Kernel_Target::Sse2, Kernel_Target::Avx2,
                                    Kernel_Target::Avx512}) {
                if (!Kernel_Target_Available(t)) continue;
                const Row_Result got = Marked(t, h, lat, cosLon, sinLon, values, start, n);
                for (int j = 0; j < n; ++j) {
                    const std::size_t k = static_cast<std::size_t>(j);
                    ASSERT_EQ(got.status[k], want.status[k])
                        << Kernel_Target_Name(t) << " lat " << lat << " node " << start + j
                        << " of a row of " << n;
                    ASSERT_TRUE(gdop_test::SameBits(got.gdop[k], want.gdop[k]))
                        << Kernel_Target_Name(t) << " lat " << lat << " node " << start + j;
                    ASSERT_TRUE(gdop_test::SameBits(got.source[k], want.source[k]))
                        << Kernel_Target_Name(t) << " lat " << lat << " node " << start + j;
                }
            }
        }
    }
    // the horizon crosses the rows: both kinds of node are there
    EXPECT_GT(hidden, 0u);
    EXPECT_EQ(seen > 0, c.partial);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Status_Rows, ::testing::ValuesIn(Status_Cases()),
                         [](const auto& p) { return p.param.name; });

// Without satellites (visibility off) nothing is hidden: the status is the
// value's alone, on every target.
TEST(Status_Rows_Off, NoSatellitesMarksByValueOnly) {
    const Horizon_Test none{};
    const std::vector<double> values = Values_Of(37, 5);
    std::vector<double> c(37, 1.0), s(37, 0.0);
    for (Kernel_Target t :
         {Kernel_Target::Scalar, Kernel_Target::Sse2, Kernel_Target::Avx2, Kernel_Target::Avx512}) {
        if (!Kernel_Target_Available(t)) continue;
        const Row_Result got = Marked(t, none, 45.0, c, s, values, 0, 37);
        for (std::size_t k = 0; k < values.size(); ++k) {
            ASSERT_EQ(got.status[k], std::isfinite(values[k]) ? kStatusValue : kStatusNoFix);
            ASSERT_TRUE(gdop_test::SameBits(got.gdop[k], values[k]));
        }
    }
}

}  // namespace
}  // namespace gdop
