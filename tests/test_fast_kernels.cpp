// The lane-wise map kernels against the plain per-node sequence: every map
// value bit for bit (NaN against NaN), on random realistic scenarios and on
// singular, degenerate and non-finite ones, for every kernel target this
// machine can run; and the lane-wise inverse against Matrix_Inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "gdop/gdop.h"
#include "kernels/inverse_batch.h"
#include "linalg/lanes_scalar.h"
#include "linalg/lanes_sse2.h"
#include "models/kernels/dispatch.h"
#include "models/options.h"
#include "support/test_support.h"

namespace gdop {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using gdop_test::SameBits;

std::vector<Kernel_Target> Lane_Targets() {
    std::vector<Kernel_Target> t;
    for (Kernel_Target k :
         {Kernel_Target::Scalar, Kernel_Target::Sse2, Kernel_Target::Avx2, Kernel_Target::Avx512})
        if (Kernel_Target_Available(k)) t.push_back(k);
    return t;
}

enum class Geometry { k2X1D, kDTFO, k2DFO };

const char* Name_Of(Geometry g) {
    return g == Geometry::k2X1D ? "2X1D" : g == Geometry::kDTFO ? "DTFO" : "2DFO";
}

// Everything one map call of any geometry reads; the grid is given by its
// origin, step and counts so that odd column counts are easy to lay.
struct Scenario {
    double sat[3][6];
    double station1[3], station2[3];
    double latMin, lonMin, step;
    int nLat, nLon;
    double sigmaTime, sigmaFreq, sigmaSatPos, sigmaSatVel, freqUplink, freqDownlink;
};

// A geostationary-like satellite at longitude lon (deg), a small latitude
// offset, and velocity v (m/s) in a random direction.
void Place_Satellite(double* s, double lon, double lat, double v, std::mt19937_64& rng) {
    constexpr double kGeoRadius = 42164.0e3;
    const double l = lon * kDegToRad, p = lat * kDegToRad;
    s[0] = kGeoRadius * std::cos(p) * std::cos(l);
    s[1] = kGeoRadius * std::cos(p) * std::sin(l);
    s[2] = kGeoRadius * std::sin(p);
    std::normal_distribution<double> n(0.0, 1.0);
    double d[3] = {n(rng), n(rng), n(rng)};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; ++i)
        s[3 + i] = v * d[i] / len;
}

double Log_Uniform(std::mt19937_64& rng, double lo, double hi) {
    return std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(rng));
}

Scenario Random_Scenario(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Scenario s{};
    const double lon0 = -60.0 + 120.0 * u(rng);
    // Small drift speeds or inertial-like ones, so both regimes occur.
    const double speed =
        u(rng) < 0.5 ? Log_Uniform(rng, 0.01, 10.0) : Log_Uniform(rng, 100.0, 4000.0);
    for (int k = 0; k < 3; ++k)
        Place_Satellite(s.sat[k], lon0 + (k + 1) * (1.0 + 5.0 * u(rng)), -3.0 + 6.0 * u(rng), speed,
                        rng);
    s.station1[0] = lon0 - 10.0 + 60.0 * u(rng);
    s.station1[1] = -50.0 + 110.0 * u(rng);
    s.station1[2] = 2000.0 * u(rng);
    s.station2[0] = lon0 - 10.0 + 60.0 * u(rng);
    s.station2[1] = -50.0 + 110.0 * u(rng);
    s.station2[2] = 2000.0 * u(rng);
    s.nLat = 1 + static_cast<int>(u(rng) * 9);
    s.nLon = 1 + static_cast<int>(u(rng) * 23);
    s.step = Log_Uniform(rng, 0.01, 4.0);
    s.latMin = -80.0 + 150.0 * u(rng);
    s.lonMin = lon0 - 70.0 + 120.0 * u(rng);
    s.sigmaTime = Log_Uniform(rng, 1e-10, 1e-5);
    s.sigmaFreq = Log_Uniform(rng, 1e-4, 10.0);
    s.sigmaSatPos = Log_Uniform(rng, 0.1, 1e4);
    s.sigmaSatVel = Log_Uniform(rng, 1e-4, 1.0);
    s.freqUplink = Log_Uniform(rng, 1e8, 3e10);
    s.freqDownlink = Log_Uniform(rng, 1e8, 3e10);
    return s;
}

// The grid laid over the whole visible disc and beyond, at a coarse step.
void Over_The_Globe(Scenario& s) {
    s.latMin = -90.0;
    s.lonMin = -180.0;
    s.step = 7.3;
    s.nLat = 25;
    s.nLon = 50;
}

Grid_Axes Axes(const Scenario& s) {
    return Axes_Of(s.latMin, s.lonMin, s.step, s.nLat, s.nLon);
}

// ECEF of grid node (i, j), as the scan forms it.
Vec3 Node(const Scenario& s, int i, int j) {
    const Grid_Axes g = Axes(s);
    return Geo_To_ECEF({g.cols.lon[j], g.lat[i], 0.0});
}

// The map of rows [row0, row1) by target t (Reference: the plain sequence);
// with channels, under the per-channel noise model (models/options.h).
std::vector<double> Map(Geometry geo, const Scenario& s, Kernel_Target t, int row0, int row1,
                        bool channels = false) {
    const Grid_Axes g = Axes(s);
    std::vector<double> out(static_cast<std::size_t>((row1 - row0) * s.nLon), -1.0);
    switch (geo) {
        case Geometry::k2X1D: {
            Model_2X1D m = Prepare_2X1D(s.sat[0], s.sat[1], s.station1, s.station2, s.sigmaTime,
                                        s.sigmaSatPos);
            if (channels) Use_Channel_Noise(m, s.sigmaTime, s.sigmaFreq);
            Map_Rows_2X1D_On(t, m, g, row0, row1, out.data());
            break;
        }
        case Geometry::kDTFO: {
            const Model_DTFO m =
                Prepare_DTFO(s.sat[0], s.sat[1], s.station1, s.sigmaTime, s.sigmaFreq,
                             s.sigmaSatPos, s.sigmaSatVel, s.freqUplink, s.freqDownlink);
            Map_Rows_DTFO_On(t, m, g, row0, row1, out.data());
            break;
        }
        case Geometry::k2DFO: {
            Model_2DFO m = Prepare_2DFO(s.sat[0], s.sat[1], s.sat[2], s.sigmaFreq, s.sigmaSatPos,
                                        s.sigmaSatVel, s.freqUplink);
            if (channels) Use_Channel_Noise(m, s.sigmaTime, s.sigmaFreq);
            Map_Rows_2DFO_On(t, m, g, row0, row1, out.data());
            break;
        }
    }
    return out;
}

// Every lane target gives the reference map; returns how many values are NaN.
int Expect_Same_Maps(Geometry geo, const Scenario& s, bool channels = false) {
    const std::vector<double> ref = Map(geo, s, Kernel_Target::Reference, 0, s.nLat, channels);
    for (Kernel_Target t : Lane_Targets()) {
        const std::vector<double> fast = Map(geo, s, t, 0, s.nLat, channels);
        int bad = 0;
        for (std::size_t e = 0; e < ref.size(); ++e)
            if (!SameBits(ref[e], fast[e]) && bad++ < 3)
                ADD_FAILURE() << Name_Of(geo) << " " << Kernel_Target_Name(t) << " node "
                              << e / s.nLon << "," << e % s.nLon << ": reference " << ref[e]
                              << ", fast " << fast[e];
        EXPECT_EQ(bad, 0) << Kernel_Target_Name(t) << " of " << ref.size() << " nodes";
    }
    int nan = 0;
    for (double v : ref)
        nan += std::isnan(v) ? 1 : 0;
    return nan;
}

constexpr Geometry kGeometries[] = {Geometry::k2X1D, Geometry::kDTFO, Geometry::k2DFO};

TEST(FastKernels, TargetsOffered) {
    EXPECT_TRUE(Kernel_Target_Available(Kernel_Target::Scalar));
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_TRUE(Kernel_Target_Available(Kernel_Target::Sse2));
#endif
    EXPECT_TRUE(Kernel_Target_Available(Fastest_Kernel_Target()));
    EXPECT_TRUE(Kernel_Target_Available(Best_Kernel_Target()));
    // A processor with AVX-512F has AVX2, so the AVX-512 kernel is never the
    // only wide one: the fastest is the widest available.
    if (Kernel_Target_Available(Kernel_Target::Avx512)) {
        EXPECT_EQ(Fastest_Kernel_Target(), Kernel_Target::Avx512);
    }
    std::cout << "kernel targets here:";
    for (Kernel_Target t : Lane_Targets())
        std::cout << " " << Kernel_Target_Name(t);
    std::cout << " (fastest " << Kernel_Target_Name(Fastest_Kernel_Target()) << ", maps use "
              << Kernel_Target_Name(Best_Kernel_Target()) << ")\n";
}

// GDOP_FORCE_KERNEL: the maps of this process use the kernel it names (the
// native test stage runs the suite once per kernel with it set).
TEST(FastKernels, ForcedKernelIsUsed) {
    const char* forced = std::getenv("GDOP_FORCE_KERNEL");
    if (forced == nullptr || *forced == '\0') {
        EXPECT_EQ(Best_Kernel_Target(), Fastest_Kernel_Target());
    } else {
        EXPECT_STREQ(Kernel_Target_Name(Best_Kernel_Target()), forced);
    }
}

// Every value of GDOP_FORCE_KERNEL: a lane kernel's name gives that kernel
// where it runs and a refusal naming what does where it does not; anything
// else is refused with the list of names.
TEST(FastKernels, ForcedKernelNames) {
    Kernel_Target t;
    std::string message;
    EXPECT_TRUE(Forced_Kernel_Target(nullptr, t, message));
    EXPECT_EQ(t, Fastest_Kernel_Target());
    EXPECT_TRUE(Forced_Kernel_Target("", t, message));
    EXPECT_EQ(t, Fastest_Kernel_Target());
    for (Kernel_Target k :
         {Kernel_Target::Scalar, Kernel_Target::Sse2, Kernel_Target::Avx2, Kernel_Target::Avx512}) {
        message.clear();
        const bool ok = Forced_Kernel_Target(Kernel_Target_Name(k), t, message);
        EXPECT_EQ(ok, Kernel_Target_Available(k)) << Kernel_Target_Name(k);
        if (ok) {
            EXPECT_EQ(t, k);
        } else {
            EXPECT_NE(message.find("cannot run the"), std::string::npos) << message;
            EXPECT_NE(message.find("available here: scalar"), std::string::npos) << message;
        }
    }
    for (const char* bad : {"reference", "AVX2", "avx", "avx512 ", "fastest"}) {
        message.clear();
        EXPECT_FALSE(Forced_Kernel_Target(bad, t, message)) << bad;
        EXPECT_NE(message.find(std::string("GDOP_FORCE_KERNEL=") + bad + " names no kernel"),
                  std::string::npos)
            << message;
    }
}

#if !defined(_WIN32)
// A refused GDOP_FORCE_KERNEL stops the process with the reason, at the
// first map, rather than letting it run on another kernel. The child is a
// fresh run of this program (threadsafe style), where the kernel choice is
// not yet made; this process's own environment is restored afterwards.
TEST(FastKernelsDeathTest, RefusedForcedKernelAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* old = std::getenv("GDOP_FORCE_KERNEL");
    const std::string saved = old ? old : "";
    setenv("GDOP_FORCE_KERNEL", "avx1024", 1);
    EXPECT_DEATH(Best_Kernel_Target(), "GDOP_FORCE_KERNEL=avx1024 names no kernel");
    for (Kernel_Target k : {Kernel_Target::Avx2, Kernel_Target::Avx512})
        if (!Kernel_Target_Available(k)) {
            setenv("GDOP_FORCE_KERNEL", Kernel_Target_Name(k), 1);
            EXPECT_DEATH(Best_Kernel_Target(), "cannot run the");
        }
    if (old)
        setenv("GDOP_FORCE_KERNEL", saved.c_str(), 1);
    else
        unsetenv("GDOP_FORCE_KERNEL");
}
#endif

// Random realistic scenarios: geostationary satellites, stations anywhere
// from the far south to the north, small grids with every column count
// from 1 to 23, sigmas over their whole range.
TEST(FastKernels, RandomScenariosBitForBit) {
    for (Geometry geo : kGeometries)
        for (std::uint64_t seed = 1; seed <= 300; ++seed) {
            SCOPED_TRACE(std::string(Name_Of(geo)) + " seed " + std::to_string(seed));
            Expect_Same_Maps(geo, Random_Scenario(seed));
        }
}

// Independent receiving channels: 2X1D's and 2DFO's differences share a
// channel, and R's cross term goes through the lane kernels too.
TEST(FastKernels, PerChannelNoiseBitForBit) {
    for (Geometry geo : {Geometry::k2X1D, Geometry::k2DFO})
        for (std::uint64_t seed = 1; seed <= 300; ++seed) {
            SCOPED_TRACE(std::string(Name_Of(geo)) + " seed " + std::to_string(seed));
            Scenario s = Random_Scenario(seed);
            if (seed > 280) Over_The_Globe(s);
            Expect_Same_Maps(geo, s, true);
        }
}

// A reference emitter at geo point (lon, lat, h) (deg, deg, m) whose
// measurements have their own sigmas (s, Hz).
struct Reference_Point {
    double geo[3];
    double sigmaTime, sigmaFreq;
};

// The map of rows [row0, row1) measured against reference r, by target t;
// Reference is the plain sequence the engine ran node by node before the
// lane kernels took reference emitters: Covariance_With at each node.
template <class M>
std::vector<double> Map_Against(const M& m, const M& mr, const Scenario& s,
                                const Reference_Point& r, Kernel_Target t) {
    const Grid_Axes g = Axes(s);
    std::vector<double> out(static_cast<std::size_t>(s.nLat * s.nLon), -1.0);
    const Linear_Of<M> ref = Linearise(mr, Geo_To_ECEF({r.geo[0], r.geo[1], r.geo[2]}));
    if (t == Kernel_Target::Reference) {
        const Reference_Linear v = ref;
        Scan_Rows(
            g, 0, s.nLat, [&](const Vec3& p) { return Gdop_Of(Covariance_With(m, v, p)); },
            out.data());
    } else if constexpr (std::is_same_v<M, Model_2X1D>) {
        Map_Rows_2X1D_On(t, m, ref, g, 0, s.nLat, out.data());
    } else if constexpr (std::is_same_v<M, Model_DTFO>) {
        Map_Rows_DTFO_On(t, m, ref, g, 0, s.nLat, out.data());
    } else {
        Map_Rows_2DFO_On(t, m, ref, g, 0, s.nLat, out.data());
    }
    return out;
}

// The map against r by target t, the target's and the reference's models
// prepared alike (with channels, under the per-channel noise model).
std::vector<double> Map_Against(Geometry geo, const Scenario& s, const Reference_Point& r,
                                Kernel_Target t, bool channels) {
    Scenario sr = s;
    sr.sigmaTime = r.sigmaTime;
    sr.sigmaFreq = r.sigmaFreq;
    const auto model = [&](const Scenario& x, auto prepare) {
        auto m = prepare(x);
        if (channels) Use_Channel_Noise(m, x.sigmaTime, x.sigmaFreq);
        return m;
    };
    switch (geo) {
        case Geometry::k2X1D: {
            const auto p = [](const Scenario& x) {
                return Prepare_2X1D(x.sat[0], x.sat[1], x.station1, x.station2, x.sigmaTime,
                                    x.sigmaSatPos);
            };
            return Map_Against(model(s, p), model(sr, p), s, r, t);
        }
        case Geometry::kDTFO: {
            const auto p = [](const Scenario& x) {
                return Prepare_DTFO(x.sat[0], x.sat[1], x.station1, x.sigmaTime, x.sigmaFreq,
                                    x.sigmaSatPos, x.sigmaSatVel, x.freqUplink, x.freqDownlink);
            };
            return Map_Against(model(s, p), model(sr, p), s, r, t);
        }
        case Geometry::k2DFO: {
            const auto p = [](const Scenario& x) {
                return Prepare_2DFO(x.sat[0], x.sat[1], x.sat[2], x.sigmaFreq, x.sigmaSatPos,
                                    x.sigmaSatVel, x.freqUplink);
            };
            return Map_Against(model(s, p), model(sr, p), s, r, t);
        }
    }
    return {};
}

// A reference emitter: the lane kernels subtract the reference's B rows and
// add its R as the plain sequence does, so every value is bit for bit the
// node-by-node one, under both noise models. The reference lies anywhere
// near the grid, on one of its nodes (where the satellite terms vanish
// exactly), or at height; its sigmas are its own.
TEST(FastKernels, ReferenceEmitterBitForBit) {
    for (Geometry geo : kGeometries)
        for (std::uint64_t seed = 1; seed <= 200; ++seed) {
            SCOPED_TRACE(std::string(Name_Of(geo)) + " seed " + std::to_string(seed));
            Scenario s = Random_Scenario(seed);
            if (seed > 190) Over_The_Globe(s);
            std::mt19937_64 rng(seed + 7000);
            std::uniform_real_distribution<double> u(0.0, 1.0);
            const Grid_Axes g = Axes(s);
            Reference_Point r{};
            const int i = static_cast<int>(u(rng) * s.nLat), j = static_cast<int>(u(rng) * s.nLon);
            r.geo[0] = g.cols.lon[j];
            r.geo[1] = g.lat[i];
            if (seed % 3 != 0) {  // off the nodes
                r.geo[0] += -5.0 + 10.0 * u(rng);
                r.geo[1] = std::fmin(80.0, std::fmax(-80.0, r.geo[1] - 5.0 + 10.0 * u(rng)));
                r.geo[2] = seed % 3 == 1 ? 0.0 : 3000.0 * u(rng);
            }
            r.sigmaTime = seed % 2 == 0 ? s.sigmaTime : Log_Uniform(rng, 1e-10, 1e-5);
            r.sigmaFreq = seed % 2 == 0 ? s.sigmaFreq : Log_Uniform(rng, 1e-4, 10.0);
            const bool channels = seed % 4 < 2;
            const std::vector<double> ref =
                Map_Against(geo, s, r, Kernel_Target::Reference, channels);
            for (Kernel_Target t : Lane_Targets()) {
                const std::vector<double> fast = Map_Against(geo, s, r, t, channels);
                int bad = 0;
                for (std::size_t e = 0; e < ref.size(); ++e)
                    if (!SameBits(ref[e], fast[e]) && bad++ < 3)
                        ADD_FAILURE()
                            << Kernel_Target_Name(t) << " node " << e / s.nLon << "," << e % s.nLon
                            << ": plain " << ref[e] << ", lanes " << fast[e];
                EXPECT_EQ(bad, 0) << Kernel_Target_Name(t) << " of " << ref.size() << " nodes";
            }
        }
}

// The same scenarios with the grid laid over the whole visible disc and
// beyond, at coarse steps.
TEST(FastKernels, WholeGlobeBitForBit) {
    for (Geometry geo : kGeometries)
        for (std::uint64_t seed = 1000; seed < 1020; ++seed) {
            SCOPED_TRACE(std::string(Name_Of(geo)) + " seed " + std::to_string(seed));
            Scenario s = Random_Scenario(seed);
            Over_The_Globe(s);
            Expect_Same_Maps(geo, s);
        }
}

// A degenerate or non-finite change to a realistic scenario.
struct Edge_Case {
    const char* name;
    std::function<void(Scenario&)> change;
};

void PrintTo(const Edge_Case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Edge_Case> Edge_Cases() {
    auto set_sigmas = [](double v) {
        return [v](Scenario& s) { s.sigmaTime = s.sigmaFreq = s.sigmaSatPos = s.sigmaSatVel = v; };
    };
    return {
        {"all_sigmas_zero", set_sigmas(0.0)},
        {"all_sigmas_negative",
         [](Scenario& s) {
             s.sigmaTime = -s.sigmaTime;
             s.sigmaFreq = -s.sigmaFreq;
             s.sigmaSatPos = -s.sigmaSatPos;
             s.sigmaSatVel = -s.sigmaSatVel;
         }},
        {"sigma_sat_zero", [](Scenario& s) { s.sigmaSatPos = s.sigmaSatVel = 0.0; }},
        {"sigma_measure_zero", [](Scenario& s) { s.sigmaTime = s.sigmaFreq = 0.0; }},
        {"sigma_pos_inf", [](Scenario& s) { s.sigmaSatPos = kInf; }},
        {"sigma_vel_nan", [](Scenario& s) { s.sigmaSatVel = kNaN; }},
        {"sigma_time_inf",
         [](Scenario& s) {
             s.sigmaTime = kInf;
             s.sigmaFreq = kInf;
         }},
        {"sigma_freq_nan",
         [](Scenario& s) {
             s.sigmaFreq = kNaN;
             s.sigmaTime = kNaN;
         }},
        {"sigmas_huge", set_sigmas(1e200)},
        {"sigmas_tiny", set_sigmas(1e-200)},
        {"sigma_pos_huge", [](Scenario& s) { s.sigmaSatPos = 1e150; }},
        {"sigmas_subnormal_square", set_sigmas(1e-160)},
        {
            "sat1_equals_sat2",
            [](Scenario& s) { std::memcpy(s.sat[1], s.sat[0], sizeof s.sat[0]); },
        },
        {"freq_uplink_zero", [](Scenario& s) { s.freqUplink = 0.0; }},
        {"freq_uplink_inf", [](Scenario& s) { s.freqUplink = kInf; }},
        {"freq_uplink_nan", [](Scenario& s) { s.freqUplink = kNaN; }},
        {"freq_downlink_zero", [](Scenario& s) { s.freqDownlink = 0.0; }},
        {"freq_downlink_inf", [](Scenario& s) { s.freqDownlink = kInf; }},
        {"velocities_zero",
         [](Scenario& s) {
             for (auto& sat : s.sat)
                 sat[3] = sat[4] = sat[5] = 0.0;
         }},
        {"velocities_huge",
         [](Scenario& s) {
             for (auto& sat : s.sat)
                 sat[3] = sat[4] = sat[5] = 1e300;
         }},
        {"sat_position_inf", [](Scenario& s) { s.sat[1][0] = kInf; }},
        {"sat_position_nan", [](Scenario& s) { s.sat[0][2] = kNaN; }},
        {"sat_position_huge", [](Scenario& s) { s.sat[0][0] = 1e200; }},
        {"sat_velocity_inf", [](Scenario& s) { s.sat[0][4] = -kInf; }},
        {"station_nan",
         [](Scenario& s) {
             s.station1[1] = kNaN;
             s.station2[0] = kNaN;
         }},
        {
            "station_height_inf",
            [](Scenario& s) {
                s.station1[2] = kInf;
                s.station2[2] = -kInf;
            },
        },
        // Zero distances at single nodes, with regular nodes in the same lanes.
        {"sat1_at_a_node",
         [](Scenario& s) {
             s.nLat = 3;
             s.nLon = 7;
             const Vec3 t = Node(s, 1, 4);
             s.sat[0][0] = t.x;
             s.sat[0][1] = t.y;
             s.sat[0][2] = t.z;
         }},
        {"sat3_at_a_node",
         [](Scenario& s) {
             s.nLat = 2;
             s.nLon = 9;
             const Vec3 t = Node(s, 1, 8);
             s.sat[2][0] = t.x;
             s.sat[2][1] = t.y;
             s.sat[2][2] = t.z;
         }},
        {"station1_at_a_node",
         [](Scenario& s) {
             s.nLat = 3;
             s.nLon = 6;
             const Grid_Axes g = Axes(s);
             s.station1[0] = g.cols.lon[2];
             s.station1[1] = g.lat[1];
             s.station1[2] = 0.0;
         }},
        {"station_at_sat1",
         [](Scenario& s) {
             s.station1[0] = s.station2[0] = 37.0;
             s.station1[1] = s.station2[1] = 0.0;
             s.station1[2] = s.station2[2] = 0.0;
             const Vec3 g = Geo_To_ECEF({37.0, 0.0, 0.0});
             s.sat[0][0] = g.x;
             s.sat[0][1] = g.y;
             s.sat[0][2] = g.z;
         }},
        {"single_node",
         [](Scenario& s) {
             s.nLat = 1;
             s.nLon = 1;
         }},
        {"wide_rows",
         [](Scenario& s) {
             s.nLat = 2;
             s.nLon = 131;
             s.step = 0.37;
         }},
    };
}

class EdgeCases : public ::testing::TestWithParam<Edge_Case> {};

TEST_P(EdgeCases, BitForBit) {
    for (Geometry geo : kGeometries)
        for (std::uint64_t seed = 7; seed < 27; ++seed) {
            SCOPED_TRACE(std::string(Name_Of(geo)) + " seed " + std::to_string(seed));
            Scenario s = Random_Scenario(seed);
            GetParam().change(s);
            Expect_Same_Maps(geo, s);
        }
}

INSTANTIATE_TEST_SUITE_P(FastKernels, EdgeCases, ::testing::ValuesIn(Edge_Cases()),
                         gdop_test::CaseName());

// Singular geometries give NaN everywhere on every path, and a zero error
// budget gives +0.0 (not -0.0) wherever the reference does.
TEST(FastKernels, SingularAndZeroMaps) {
    Scenario s = Random_Scenario(5);
    Scenario same = s;
    std::memcpy(same.sat[1], same.sat[0], sizeof same.sat[0]);
    EXPECT_EQ(Expect_Same_Maps(Geometry::k2X1D, same), s.nLat * s.nLon);
    Scenario deaf = s;
    deaf.freqUplink = 0.0;
    EXPECT_EQ(Expect_Same_Maps(Geometry::kDTFO, deaf), s.nLat * s.nLon);
    EXPECT_EQ(Expect_Same_Maps(Geometry::k2DFO, deaf), s.nLat * s.nLon);
    Scenario zero = s;
    zero.sigmaTime = zero.sigmaFreq = zero.sigmaSatPos = zero.sigmaSatVel = 0.0;
    for (Geometry geo : kGeometries) {
        EXPECT_EQ(Expect_Same_Maps(geo, zero), 0);
        for (double v : Map(geo, zero, Best_Kernel_Target(), 0, zero.nLat))
            EXPECT_EQ(v, 0.0);
    }
}

// A row range writes exactly its own block, and rows filled in pieces are
// the rows of one call.
TEST(FastKernels, RowRanges) {
    Scenario s = Random_Scenario(42);
    s.nLat = 9;
    s.nLon = 13;
    for (Geometry geo : kGeometries) {
        const std::vector<double> whole = Map(geo, s, Best_Kernel_Target(), 0, s.nLat);
        const std::vector<double> part = Map(geo, s, Best_Kernel_Target(), 3, 7);
        ASSERT_EQ(part.size(), static_cast<std::size_t>(4 * s.nLon));
        for (std::size_t e = 0; e < part.size(); ++e)
            EXPECT_TRUE(SameBits(part[e], whole[3 * s.nLon + e]));
        EXPECT_TRUE(Map(geo, s, Best_Kernel_Target(), 4, 4).empty());
    }
}

// The exports use the fast path and store the plain sequence's values.
TEST(FastKernels, ExportsEqualReference) {
    for (std::uint64_t seed = 60; seed < 70; ++seed) {
        Scenario s = Random_Scenario(seed);
        const double area[4] = {s.latMin, s.latMin + (s.nLat - 1) * s.step + 0.5 * s.step, s.lonMin,
                                s.lonMin + (s.nLon - 1) * s.step + 0.5 * s.step};
        for (Geometry geo : kGeometries) {
            int dims[2] = {-1, -1};
            double* map = nullptr;
            switch (geo) {
                case Geometry::k2X1D:
                    map = GDOP_Matrix_2X1D(s.sat[0], s.sat[1], s.station1, s.station2, area, s.step,
                                           s.sigmaTime, s.sigmaSatPos, dims);
                    break;
                case Geometry::kDTFO:
                    map = GDOP_Matrix_DTFO(s.sat[0], s.sat[1], s.station1, area, s.step,
                                           s.sigmaTime, s.sigmaFreq, s.sigmaSatPos, s.sigmaSatVel,
                                           s.freqUplink, s.freqDownlink, dims);
                    break;
                case Geometry::k2DFO:
                    map = GDOP_Matrix_2DFO(s.sat[0], s.sat[1], s.sat[2], area, s.step, s.sigmaFreq,
                                           s.sigmaSatPos, s.sigmaSatVel, s.freqUplink, dims);
                    break;
            }
            Scenario laid = s;
            laid.nLat = dims[0];
            laid.nLon = dims[1];
            const std::vector<double> ref = Map(geo, laid, Kernel_Target::Reference, 0, dims[0]);
            for (std::size_t e = 0; e < ref.size(); ++e)
                EXPECT_TRUE(SameBits(ref[e], map[e])) << Name_Of(geo) << " seed " << seed;
            freeBuff(map);
        }
    }
}

// The fast kernels must finish realistic nodes themselves; a kernel that
// sent them all to the plain sequence would be exact but no faster.
void Expect_No_Fallback(Kernel_Target t, Geometry geo, const Scenario& s) {
    const Grid_Axes g = Axes(s);
    static int calls;
    calls = 0;
    const Node_Fallback count = [](const void*, double, double, double) {
        ++calls;
        return 0.0;
    };
    std::vector<double> out(static_cast<std::size_t>(s.nLon));
    const Model_2X1D m1 =
        Prepare_2X1D(s.sat[0], s.sat[1], s.station1, s.station2, s.sigmaTime, s.sigmaSatPos);
    const Model_DTFO m2 = Prepare_DTFO(s.sat[0], s.sat[1], s.station1, s.sigmaTime, s.sigmaFreq,
                                       s.sigmaSatPos, s.sigmaSatVel, s.freqUplink, s.freqDownlink);
    const Model_2DFO m3 = Prepare_2DFO(s.sat[0], s.sat[1], s.sat[2], s.sigmaFreq, s.sigmaSatPos,
                                       s.sigmaSatVel, s.freqUplink);
    Kernel_2X1D k1;
    Kernel_DTFO k2;
    Kernel_2DFO k3;
    ASSERT_TRUE(Kernel_Of(m1, k1) && Kernel_Of(m2, k2) && Kernel_Of(m3, k3));
    for (int i = 0; i < s.nLat; ++i) {
        const Geo_Row row = Geo_Row_Of(g.lat[i], 0.0);
        const Row_Nodes nodes{
            row.cosLat,          row.nh, row.z, (2.0 * row.z) / kAOneMinusEcc2, g.cols.cosLon.get(),
            g.cols.sinLon.get(), s.nLon};
        bool ran = false;
        if (geo == Geometry::k2X1D) ran = Rows_On(t, k1, nodes, out.data(), count, &m1);
        if (geo == Geometry::kDTFO) ran = Rows_On(t, k2, nodes, out.data(), count, &m2);
        if (geo == Geometry::k2DFO) ran = Rows_On(t, k3, nodes, out.data(), count, &m3);
        ASSERT_TRUE(ran) << Kernel_Target_Name(t);
    }
    EXPECT_EQ(calls, 0) << Name_Of(geo) << " " << Kernel_Target_Name(t);
}

TEST(FastKernels, RealisticNodesNeedNoFallback) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed)
        for (Geometry geo : kGeometries)
            for (Kernel_Target t : Lane_Targets())
                Expect_No_Fallback(t, geo, Random_Scenario(seed));
    Kernel_2X1D k{};
    const Row_Nodes none{1.0, 1.0, 0.0, 0.0, nullptr, nullptr, 0};
    EXPECT_FALSE(Rows_On(Kernel_Target::Reference, k, none, nullptr, nullptr, nullptr));
}

// The lane-wise inverse against Matrix_Inverse: matrices of small integers
// (many ties and exact cancellations, so many singular at steps 1 to 3),
// permutations, scaled identities at the singular threshold, NaN, infinite,
// signed-zero and random entries; the lane mates of each matrix differ.
TEST(FastKernels, LaneInverseEqualsMatrixInverse) {
    std::mt19937_64 rng(2024);
    const double oddValues[] = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                2.0,
                                -2.0,
                                0.5,
                                3.0,
                                kNaN,
                                kInf,
                                -kInf,
                                1e-17,
                                1.1102230246251565e-16,
                                1e-300,
                                1e300,
                                4.9e-324};
    std::uniform_int_distribution<int> pick(0, 15), small(-2, 2), kind(0, 3);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> m;
    for (int i = 0; i < 20000; ++i)
        for (int e = 0; e < 9; ++e) {
            const int k = kind(rng);
            m.push_back(k == 0 ? oddValues[pick(rng)] : k == 1 ? normal(rng) : small(rng));
        }
    const double fixed[][9] = {
        {1, 0, 0, 0, 1, 0, 0, 0, 1},
        {0, 1, 0, 1, 0, 0, 0, 0, 1},
        {2, -2, 1, 0, 1, 0, 0, 0, 1},
        {1e-10, 0, 0, 0, 1e-10, 0, 0, 0, 1e-10},
        {1e-17, 0, 0, 0, 1e-17, 0, 0, 0, 1e-17},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 2, 3, 2, 4, 6, 1, 1, 1},
        {kNaN, 1, 0, 1, kNaN, 0, 0, 0, 1},
    };
    for (const auto& f : fixed)
        m.insert(m.end(), f, f + 9);
    const int n = static_cast<int>(m.size() / 9);
    std::vector<double> ref = m;
    std::unique_ptr<bool[]> refOk(new bool[static_cast<std::size_t>(n)]);
    gdop_test::Matrix_Inverse_Batch(Kernel_Target::Reference, ref.data(), refOk.get(), n);
    int singular = 0;
    for (int i = 0; i < n; ++i)
        singular += refOk[i] ? 0 : 1;
    EXPECT_GT(singular, n / 20);
    EXPECT_LT(singular, n - n / 20);
    for (Kernel_Target t : Lane_Targets()) {
        std::vector<double> got = m;
        std::unique_ptr<bool[]> ok(new bool[static_cast<std::size_t>(n)]);
        gdop_test::Matrix_Inverse_Batch(t, got.data(), ok.get(), n);
        int bad = 0;
        for (int i = 0; i < n; ++i) {
            bool same = ok[i] == refOk[i];
            for (int e = 0; same && refOk[i] && e < 9; ++e)
                same = SameBits(got[9 * i + e], ref[9 * i + e]);
            if (!same && bad++ < 3) ADD_FAILURE() << Kernel_Target_Name(t) << " matrix " << i;
        }
        EXPECT_EQ(bad, 0) << Kernel_Target_Name(t);
    }
}

// Every pivot pattern's fixed-swap inverse against Matrix_Inverse: a lane it
// accepts holds Matrix_Inverse's doubles and singular flag, and each matrix
// that Matrix_Inverse completes is accepted by exactly one pattern.
template <class L>
void Expect_Patterns_Exact(const std::vector<double>& m, const std::vector<double>& ref,
                           const bool* refOk, const char* name) {
    constexpr int W = L::kWidth;
    const int n = static_cast<int>(m.size() / 9);
    std::vector<int> accepted(static_cast<std::size_t>(n), 0);
    int bad = 0;
    for (int p = 0; p < kPivotPatterns; ++p)
        for (int i = 0; i + W <= n; i += W) {
            double lanes[9][W];
            for (int e = 0; e < 9; ++e)
                for (int l = 0; l < W; ++l)
                    lanes[e][l] = m[9 * (i + l) + e];
            Lane<L> v[9];
            for (int e = 0; e < 9; ++e)
                v[e] = Lane<L>::Load(lanes[e]);
            Lane_Mask<L> chosen;
            const int singular = Bits(Inverse_Patterns<L>::fn[p](v, chosen));
            const int ok = Bits(chosen);
            for (int e = 0; e < 9; ++e)
                v[e].Store(lanes[e]);
            for (int l = 0; l < W; ++l) {
                if (!(ok & (1 << l))) continue;
                const int k = i + l;
                ++accepted[static_cast<std::size_t>(k)];
                bool same = ((singular >> l) & 1) == (refOk[k] ? 0 : 1);
                for (int e = 0; same && refOk[k] && e < 9; ++e)
                    same = SameBits(lanes[e][l], ref[9 * k + e]);
                if (!same && bad++ < 3)
                    ADD_FAILURE() << name << " pattern " << p << " matrix " << k;
            }
        }
    EXPECT_EQ(bad, 0) << name;
    for (int k = 0; k < n / W * W; ++k) {
        if (refOk[k]) {
            EXPECT_EQ(accepted[static_cast<std::size_t>(k)], 1) << name << " matrix " << k;
        }
    }
}

TEST(FastKernels, PivotPatternsEqualMatrixInverse) {
    std::mt19937_64 rng(77);
    const double oddValues[] = {0.0, -0.0, 1.0, -1.0, 2.0, kNaN, kInf, 1e-17, 3.0};
    std::uniform_int_distribution<int> pick(0, 8), small(-2, 2), kind(0, 3);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> m;
    for (int i = 0; i < 4000; ++i)
        for (int e = 0; e < 9; ++e) {
            const int k = kind(rng);
            m.push_back(k == 0 ? oddValues[pick(rng)] : k == 1 ? normal(rng) : small(rng));
        }
    const int n = static_cast<int>(m.size() / 9);
    std::vector<double> ref = m;
    std::unique_ptr<bool[]> refOk(new bool[static_cast<std::size_t>(n)]);
    gdop_test::Matrix_Inverse_Batch(Kernel_Target::Reference, ref.data(), refOk.get(), n);
    Expect_Patterns_Exact<Lanes_Scalar>(m, ref, refOk.get(), "scalar");
#if defined(__SSE2__)
    Expect_Patterns_Exact<Lanes_Sse2>(m, ref, refOk.get(), "sse2");
#endif
}

}  // namespace
}  // namespace gdop
