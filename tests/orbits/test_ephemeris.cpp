// Ephemerides: interpolation against an analytic two-body orbit, the OEM
// and CSV readers (hostile files included), the OEM writer's round trip,
// and the near-geostationary model against a direct Kepler integration.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gdop/engine.hpp"
#include "orbits/ephemeris.h"
#include "orbits/near_geo.h"
#include "orbits/time_utc.h"
#include "support/test_support.h"

namespace {

using namespace gdop::orbits;
namespace fs = std::filesystem;

constexpr double kPi = gdop_test::kTruePi;
constexpr double kGm = kEarthGm_m3_s2;
// The times below are mostly whole seconds from here. Doubles of this size are about 2.4e-7 s
// apart, in which a satellite at 3 km/s moves 0.7 mm, so a rounded time would eat into the
// millimetre tolerances.
constexpr double kT0 = 1798070400.0;  // 2026-12-24T00:00:00Z

// ------------------------------------------------- analytic two-body orbit

// An inclined circular orbit of radius r about the z axis's node, seen in
// ECEF (the frame turning at the Earth's rate): closed-form position and
// Earth-fixed velocity.
struct Circular_Orbit {
    // The satellite is at its node at kT0, when the inertial axes and ECEF coincide. Radius and
    // inclination fix the motion; there is no eccentricity and no perturbation.
    double r_m, inc_rad, node_rad;
    gdop::State At(double t) const {
        const double n = std::sqrt(kGm / (r_m * r_m * r_m)), w = kEarthRotation_rad_s;
        // u is the angle travelled from the node, at the mean motion n = sqrt(GM / r^3); th is the
        // angle the Earth has turned in the same time.
        const double u = n * (t - kT0), th = w * (t - kT0);
        const double ci = std::cos(inc_rad), si = std::sin(inc_rad);
        // In-plane position, then node rotation minus Earth rotation.
        const double x = r_m * std::cos(u), y = r_m * std::sin(u) * ci, z = r_m * std::sin(u) * si;
        const double dx = -r_m * n * std::sin(u), dy = r_m * n * std::cos(u) * ci,
                     dz = r_m * n * std::cos(u) * si;
        const double a = node_rad - th, ca = std::cos(a), sa = std::sin(a);
        gdop::State s;
        // The velocity needs the w terms as well as the rotated inertial velocity. Near 42164 km
        // and at small inclination both parts are about 3075 m/s and nearly cancel; without the w
        // terms the result would be the inertial velocity.
        s.pos_m = {ca * x - sa * y, sa * x + ca * y, z};
        // d/dt of Rz(a) p with da/dt = -w.
        s.vel_mps = {ca * dx - sa * dy + w * (sa * x + ca * y),
                     sa * dx + ca * dy - w * (ca * x - sa * y), dz};
        return s;
    }
};

std::vector<Sample> Sampled(const Circular_Orbit& o, double step_s, int n) {
    std::vector<Sample> out;
    for (int i = 0; i < n; ++i) {
        // Multiplying instead of adding up steps keeps rounding from accumulating along the table.
        const double t = kT0 + step_s * i;
        const gdop::State s = o.At(t);
        out.push_back({t, s.pos_m, s.vel_mps});
    }
    return out;
}

// Expects at least one sample, in ascending time, since the first and last define the usable span.
Segment Itrf_Segment(std::vector<Sample> s, Method m, int degree) {
    Segment seg;
    seg.frame = Frame::kItrf;
    seg.method = m;
    seg.degree = degree;
    // The span has to be read before the samples are moved out of s further down.
    seg.start_s = s.front().t_s;
    seg.stop_s = s.back().t_s;
    seg.samples = std::move(s);
    return seg;
}

struct Interp_Case {
    const char* name;
    Method method;
    int degree;
    double radius_m, step_s;
};

class Interpolation_Test : public testing::TestWithParam<Interp_Case> {};

constexpr double kInterpPos_m = 1e-3;    // millimetres between samples
constexpr double kInterpVel_mps = 1e-6;  // micrometres per second
constexpr double kFdVel_mps = 1e-6;      // velocity vs difference of positions

TEST_P(Interpolation_Test, FollowsTheAnalyticOrbitBetweenSamples) {
    const Interp_Case& c = GetParam();
    const Circular_Orbit orbit{c.radius_m, 0.3, 1.0};
    // 40 samples make 39 intervals, which is the range of x below: x counts sample steps, and 0.25
    // is exact in binary, so whole values of x fall exactly on samples.
    const Ephemeris eph("analytic",
                        {Itrf_Segment(Sampled(orbit, c.step_s, 40), c.method, c.degree)});
    // The worst errors over the whole arc are collected and judged once after the loop, so a bad
    // interpolation gives one figure per quantity and not hundreds of failures.
    double worst_p = 0, worst_v = 0, worst_fd = 0;
    // Quarter, half and three-quarter points of every interval, and the
    // ends: the window shifts there.
    for (double x = 0.0; x <= 39.0; x += 0.25) {
        const double t = kT0 + c.step_s * x;
        const gdop::State got = eph.State_At(t), want = orbit.At(t);
        for (int k = 0; k < 3; ++k) {
            worst_p = std::max(worst_p, std::fabs(got.pos_m[k] - want.pos_m[k]));
            worst_v = std::max(worst_v, std::fabs(got.vel_mps[k] - want.vel_mps[k]));
        }
        // Off the samples, where the window of samples does not change
        // between t - h and t + h.
        if (x > 0.0 && x < 39.0 && x != std::floor(x)) {
            // Fourth-order central difference; h = 0.5 s keeps t +- h and
            // t +- 2h exact at POSIX magnitudes (t is a whole second).
            constexpr double h = 0.5;
            // The stencil reaches 1 s to either side. The closest a tested point comes to a sample
            // is a quarter of the 60 s step, 15 s, so these four states and the tested one share
            // an interval.
            const gdop::State a2 = eph.State_At(t + 2 * h), a1 = eph.State_At(t + h),
                              b1 = eph.State_At(t - h), b2 = eph.State_At(t - 2 * h);
            for (int k = 0; k < 3; ++k) {
                // This compares the served velocity with the slope of the served positions, not
                // with the orbit. It catches a velocity that is accurate by itself but not the
                // derivative of the interpolated position.
                const double fd =
                    (-a2.pos_m[k] + 8.0 * a1.pos_m[k] - 8.0 * b1.pos_m[k] + b2.pos_m[k]) /
                    (12.0 * h);
                worst_fd = std::max(worst_fd, std::fabs(got.vel_mps[k] - fd));
            }
        }
    }
    EXPECT_LT(worst_p, kInterpPos_m);
    EXPECT_LT(worst_v, kInterpVel_mps);
    EXPECT_LT(worst_fd, kFdVel_mps);
}

INSTANTIATE_TEST_SUITE_P(
    Orbits, Interpolation_Test,
    testing::Values(Interp_Case{"Lagrange7Geo", Method::kLagrange, 7, 42164172.0, 600.0},
                    Interp_Case{"Lagrange9Geo", Method::kLagrange, 9, 42164172.0, 900.0},
                    Interp_Case{"Hermite7Geo", Method::kHermite, 7, 42164172.0, 600.0},
                    Interp_Case{"Hermite5Geo", Method::kHermite, 5, 42164172.0, 300.0},
                    Interp_Case{"Lagrange9Leo", Method::kLagrange, 9, 7000000.0, 60.0},
                    Interp_Case{"Hermite7Leo", Method::kHermite, 7, 7000000.0, 60.0}),
    gdop_test::CaseName());

// At a sample the polynomial passes through it.
TEST(Interpolation, ReturnsTheSampleAtItsTime) {
    // Twelve samples are more than the 8 points of degree 7, so the window has to move along the
    // table. Coordinates of this size are 7.5e-9 m apart as doubles, so 1e-7 m leaves room for a
    // few roundings.
    const Circular_Orbit orbit{42164172.0, 0.1, 0.5};
    for (Method m : {Method::kLagrange, Method::kHermite}) {
        const std::vector<Sample> s = Sampled(orbit, 600.0, 12);
        const Ephemeris eph("analytic", {Itrf_Segment(s, m, 7)});
        for (const Sample& x : s)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(eph.State_At(x.t_s).pos_m[k], x.pos_m[k], 1e-7);
    }
}

// ------------------------------------------------------------- OEM / CSV

std::string Oem_Text(const std::string& frame, const std::string& body,
                     const std::string& extra_meta = "", const std::string& version = "2.0") {
    // extra_meta comes last in the metadata, after the regular keys. A case can thus add an
    // unknown key or repeat a known one with another value, as OtherCenter does with CENTER_NAME.
    return "CCSDS_OEM_VERS = " + version +
           "\nCREATION_DATE = 2026-12-01T00:00:00\nORIGINATOR = TEST\n\nMETA_START\n"
           "OBJECT_NAME = SAT1\nOBJECT_ID = 2026-001A\nCENTER_NAME = EARTH\nREF_FRAME = " +
           frame +
           "\nTIME_SYSTEM = UTC\nSTART_TIME = 2026-12-24T00:00:00\n"
           "STOP_TIME = 2026-12-24T01:00:00\nINTERPOLATION = LAGRANGE\n"
           "INTERPOLATION_DEGREE = 3\n" +
           extra_meta + "META_STOP\n" + body;
}

// Four states 20 minutes apart on a geostationary-like orbit, km and km/s.
const char* const kBody =
    "COMMENT states\n"
    "2026-12-24T00:00:00 42164.0 0.0 0.0 0.0 3.0747 0.0\n"
    "2026-12-24T00:20:00 40713.1 10968.2 0.0 -0.7998 2.9689 0.0\n"
    "2026-12-24T00:40:00 36515.1 21082.1 0.0 -1.5373 2.6628 0.0\n"
    "2026-12-24T01:00:00 29814.5 29814.5 0.0 -2.1742 2.1742 0.0\n";

TEST(Oem, ReadsVersions2And3InKilometres) {
    for (const char* version : {"2.0", "3.0"}) {
        const Ephemeris e = Parse_Oem(Oem_Text("ITRF-93", kBody, "", version), "a.oem");
        ASSERT_EQ(e.segments().size(), 1u);
        const Segment& s = e.segments()[0];
        EXPECT_EQ(s.frame, Frame::kItrf);
        EXPECT_EQ(s.method, Method::kLagrange);
        EXPECT_EQ(s.degree, 3);
        ASSERT_EQ(s.samples.size(), 4u);
        // Exact comparison: 40713.1 km has to become the double nearest to 40713100 m. The query
        // at kT0 + 1200 below falls on this same sample and must return it unchanged, which is
        // stricter than the 1e-7 m allowed above.
        EXPECT_EQ(s.samples[1].pos_m[0], 40713100.0);
        EXPECT_EQ(s.samples[1].vel_mps[1], 2968.9);
        EXPECT_EQ(e.Span_Utc_s()[0], kT0);
        EXPECT_EQ(e.Span_Utc_s()[1], kT0 + 3600.0);
        EXPECT_EQ(e.State_At(kT0 + 1200.0).pos_m[0], 40713100.0);
    }
}

TEST(Oem, TaiTimesBecomeUtc) {
    std::string text = Oem_Text("ITRF", kBody);
    // 17 is the length of "TIME_SYSTEM = UTC". The replacement is equally long, and the epochs in
    // the file keep their text while their meaning changes.
    text.replace(text.find("TIME_SYSTEM = UTC"), 17, "TIME_SYSTEM = TAI");
    const Ephemeris e = Parse_Oem(text, "tai.oem");
    // 00:00:00 TAI is 23:59:23 UTC of the day before, hence the minus sign.
    EXPECT_EQ(e.segments()[0].samples[0].t_s, kT0 - 37.0);  // TAI-UTC = 37 s since 2017
}

TEST(Oem, InertialFramesAreConverted) {
    const Ephemeris gcrf = Parse_Oem(Oem_Text("GCRF", kBody), "g.oem");
    const Ephemeris itrf = Parse_Oem(Oem_Text("ITRF", kBody), "i.oem");
    const gdop::State a = gcrf.State_At(kT0 + 600.0), b = itrf.State_At(kT0 + 600.0);
    // Both files hold the same numbers under different frame names, so the ITRF result is the
    // plain interpolation. Turning it with To_Ecef must reproduce the GCRF result to the last bit,
    // which requires interpolating in the file's frame first and converting afterwards.
    std::array<double, 3> p = b.pos_m, v = b.vel_mps;
    To_Ecef(Frame::kGcrf, kT0 + 600.0, {}, p, v);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(a.pos_m[k], p[k]);
        EXPECT_EQ(a.vel_mps[k], v[k]);
    }
}

struct Hostile_Case {
    const char* name;
    std::string text;
    const char* message;  // part of the error
};

class Hostile_Test : public testing::TestWithParam<Hostile_Case> {};

// Replaces the first occurrence only, and the text must be present: find would otherwise return
// npos and replace would throw std::out_of_range. The argument is taken by value, so the shared
// constants stay as they are.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
}

TEST_P(Hostile_Test, RefusedWithFileAndLine) {
    const Hostile_Case& c = GetParam();
    // The start of the text selects the reader. CSV cases must therefore begin with time_utc even
    // when their header is wrong; anything else, such as "hello", goes to the OEM reader.
    const bool csv = c.text.rfind("time_utc", 0) == 0;
    try {
        if (csv)
            Parse_Csv(c.text, "bad.csv");
        else
            Parse_Oem(c.text, "bad.oem");
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        const std::string m = e.what();
        // The check covers the file name with its colon and part of the reason; the line number
        // itself is not compared here.
        EXPECT_NE(m.find(csv ? "bad.csv:" : "bad.oem:"), std::string::npos) << m;
        EXPECT_NE(m.find(c.message), std::string::npos) << m;
    }
}

const std::string kCsvHead = "time_utc,x_m,y_m,z_m,vx_mps,vy_mps,vz_mps\n";
const std::string kCsvRow1 = "2026-12-24T00:00:00Z,42164000,0,0,0,3074.7,0\n";
// Ten minutes after the first row. Swapping the two rows gives the unsorted case, and repeating
// the first gives the duplicate.
const std::string kCsvRow2 = "2026-12-24T00:10:00Z,41796000,5547000,0,-404,3049,0\n";

// Most cases change one thing in a valid file, so the expected reason is the first that can apply.
// Without META_STOP the states are read as metadata. In LeapSecond the positions advance 184.5 km
// in the 60 s to 23:59:60 and 187.6 km in the 61 s to midnight: the leap second is a real second,
// though POSIX time cannot tell it from the next.
INSTANTIATE_TEST_SUITE_P(
    Files, Hostile_Test,
    testing::Values(
        Hostile_Case{"UnsortedTimes", Oem_Text("ITRF", Replace(kBody, "T00:40:00", "T00:10:00")),
                     "before the previous"},
        Hostile_Case{"DuplicateEpoch", Oem_Text("ITRF", Replace(kBody, "T00:40:00", "T00:20:00")),
                     "duplicate epoch"},
        Hostile_Case{"NanState", Oem_Text("ITRF", Replace(kBody, "36515.1", "NaN")), "not finite"},
        Hostile_Case{"UnknownFrame", Oem_Text("TOD", kBody), "unknown frame"},
        Hostile_Case{"Version1", Oem_Text("ITRF", kBody, "", "1.0"), "versions 2.0 and 3.0"},
        Hostile_Case{"OtherCenter", Oem_Text("ITRF", kBody, "CENTER_NAME = MARS\n"), "EARTH"},
        Hostile_Case{"UnknownKey", Oem_Text("ITRF", kBody, "COLOUR = RED\n"),
                     "unknown metadata key"},
        Hostile_Case{"ShortLine",
                     Oem_Text("ITRF", kBody + std::string("2026-12-24T01:00:00 1 2\n")),
                     "6 (or 9) numbers"},
        Hostile_Case{"OutsideStop",
                     Oem_Text("ITRF", kBody + std::string("2026-12-24T01:20:00 1 2 3 4 5 6\n")),
                     "outside START_TIME..STOP_TIME"},
        Hostile_Case{"NoMetaStop", Replace(Oem_Text("ITRF", kBody), "META_STOP\n", ""),
                     "metadata line"},
        Hostile_Case{"BadInterpolation", Replace(Oem_Text("ITRF", kBody), "= LAGRANGE", "= SPLINE"),
                     "LAGRANGE, HERMITE"},
        Hostile_Case{"OneState", Oem_Text("ITRF", "2026-12-24T00:00:00 1 2 3 4 5 6\n"),
                     "at least 2"},
        Hostile_Case{"NotAnOem", "hello\n", "not an OEM"},
        Hostile_Case{"CsvHeader", "time_utc,x,y,z\n" + kCsvRow1, "header must be"},
        Hostile_Case{"CsvInfinity", kCsvHead + kCsvRow1 + "2026-12-24T00:10:00Z,inf,0,0,0,0,0\n",
                     "not finite"},
        Hostile_Case{"CsvUnsorted", kCsvHead + kCsvRow2 + kCsvRow1, "before the previous"},
        Hostile_Case{"CsvDuplicate", kCsvHead + kCsvRow1 + kCsvRow1, "duplicate epoch"},
        Hostile_Case{"CsvBadTime", kCsvHead + kCsvRow1 + "24/12/2026,1,2,3,4,5,6\n", "time_utc"},
        Hostile_Case{"CsvFields", kCsvHead + kCsvRow1 + "2026-12-24T00:10:00Z,1,2,3\n", "7 fields"},
        // A leap second has no instant of its own in the POSIX count: refused
        // by name, not taken for the next day's first second.
        Hostile_Case{
            "LeapSecond",
            Replace(Replace(Oem_Text("ITRF",
                                     "2016-12-31T23:59:00 42164.0 0 0 0 3.0747 0\n"
                                     "2016-12-31T23:59:60 42164.0 184.5 0 0 3.0747 0\n"
                                     "2017-01-01T00:00:00 42164.0 187.6 0 0 3.0747 0\n"),
                            "START_TIME = 2026-12-24T00:00:00", "START_TIME = 2016-12-31T23:00:00"),
                    "STOP_TIME = 2026-12-24T01:00:00", "STOP_TIME = 2017-01-01T01:00:00"),
            "epoch 2016-12-31T23:59:60 is a leap second"},
        Hostile_Case{"LeapSecondAtTheStart",
                     Replace(Oem_Text("ITRF", kBody), "START_TIME = 2026-12-24T00:00:00",
                             "START_TIME = 2026-12-23T23:59:60"),
                     "2026-12-23T23:59:60 is a leap second"},
        Hostile_Case{"CsvLeapSecond",
                     kCsvHead + "2016-12-31T23:59:59Z,42164000,0,0,0,3074.7,0\n" +
                         "2016-12-31T23:59:60Z,42164000,3074,0,0,3074.7,0\n",
                     "2016-12-31T23:59:60Z is a leap second"}),
    gdop_test::CaseName());

class Ephemeris_File : public testing::Test {
  protected:
    // The process id keeps test processes running side by side out of each other's files. Tests in
    // one process reuse the name, which works because TearDown removes the directory after each of
    // them, failed assertions included.
    fs::path dir = fs::temp_directory_path() / ("gdop_orbits_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(Ephemeris_File, WriterRoundTripsEveryFrame) {
    const Circular_Orbit orbit{42164172.0, 0.05, 0.3};
    std::vector<Segment> segs;
    segs.push_back(Itrf_Segment(Sampled(orbit, 300.0, 30), Method::kHermite, 7));
    Segment second = Itrf_Segment(Sampled(orbit, 300.0, 30), Method::kLagrange, 5);
    // Only the label changes; the states are not converted. That is enough here, because the test
    // compares the stored numbers and asks for no state.
    second.frame = Frame::kEme2000;
    second.object_name = "SAT2";
    // A day later, so the segments cannot overlap: the first covers 29 * 300 = 8700 s.
    for (Sample& s : second.samples)
        s.t_s += 86400.0;
    // The start lies 600 s after the first sample. The writer must keep the usable span apart from
    // the extent of the samples, or this start would come back as the first sample's time.
    second.start_s = second.samples[2].t_s;  // a usable span inside the data
    second.stop_s = second.samples.back().t_s;
    segs.push_back(second);
    const std::string path = (dir / "round.oem").string();
    Write_Oem_File(path, segs);
    const Ephemeris back = Read_Ephemeris(path);
    // An assertion that ends the test, since the loop below indexes the segments read back; the
    // sample counts are guarded in the same way.
    ASSERT_EQ(back.segments().size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const Segment& a = segs[k];
        const Segment& b = back.segments()[k];
        EXPECT_EQ(a.frame, b.frame);
        EXPECT_EQ(a.method, b.method);
        EXPECT_EQ(a.degree, b.degree);
        EXPECT_EQ(a.start_s, b.start_s);
        EXPECT_EQ(a.stop_s, b.stop_s);
        ASSERT_EQ(a.samples.size(), b.samples.size());
        for (std::size_t i = 0; i < a.samples.size(); ++i) {
            EXPECT_EQ(a.samples[i].t_s, b.samples[i].t_s);
            for (int c = 0; c < 3; ++c) {  // m -> km -> m: one rounding each way
                EXPECT_NEAR(a.samples[i].pos_m[c], b.samples[i].pos_m[c], 1e-8);
                EXPECT_NEAR(a.samples[i].vel_mps[c], b.samples[i].vel_mps[c], 1e-12);
            }
        }
    }
    // A successful write must leave no partial file beside the result.
    EXPECT_FALSE(fs::exists(path + ".part"));
}

TEST_F(Ephemeris_File, CsvTableWithGapRefusesTimesInIt) {
    const Circular_Orbit orbit{42164172.0, 0.05, 0.3};
    std::ostringstream csv;
    csv << "# a day with an hour missing\n" << kCsvHead;
    for (int i = 0; i < 48; ++i) {
        // The states 20 to 25 are missing. The last one before the gap is 19 * 600 s = 03:10:00
        // and the next 26 * 600 s = 04:20:00, the two times the refusal below has to quote.
        if (i >= 20 && i < 26) continue;  // an hour without states
        const double t = kT0 + 600.0 * i;
        const gdop::State s = orbit.At(t);
        char line[256];
        // 17 significant digits bring a double back unchanged. A number takes at most 24
        // characters, so a line with a 20-character time stays below 180 and fits the buffer.
        std::snprintf(line, sizeof line, "%s,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n",
                      Format_Utc(t).c_str(), s.pos_m[0], s.pos_m[1], s.pos_m[2], s.vel_mps[0],
                      s.vel_mps[1], s.vel_mps[2]);
        csv << line;
    }
    const std::string path = (dir / "gap.csv").string();
    // The stream is a temporary, destroyed at the end of this statement; that flushes and closes
    // the file before it is read.
    std::ofstream(path) << csv.str();
    const Ephemeris e = Read_Ephemeris(path);
    // The gap splits the table in two, so no polynomial is laid across the missing hour. The parts
    // hold 20 and 22 states, enough for interpolation on either side.
    EXPECT_EQ(e.segments().size(), 2u);
    // Halfway between the states 10 and 11, where interpolation errors show, and well inside the
    // first part.
    const gdop::State s = e.State_At(kT0 + 600.0 * 10.5);
    EXPECT_NEAR(s.pos_m[0], orbit.At(kT0 + 600.0 * 10.5).pos_m[0], kInterpPos_m);
    struct Refused {
        double t;
        const char* why;
    };
    // One time inside the gap, one a second before the first state and one a second after the
    // last: the ends are not extrapolated even by a second.
    for (const Refused& r : {Refused{kT0 + 600.0 * 22,
                                     "in a gap of the ephemeris from "
                                     "2026-12-24T03:10:00Z to 2026-12-24T04:20:00Z"},
                             Refused{kT0 - 1.0, "outside the ephemeris"},
                             Refused{kT0 + 600.0 * 47 + 1.0, "outside the ephemeris"}}) {
        try {
            e.State_At(r.t);
            ADD_FAILURE() << "served " << Format_Utc(r.t);
        } catch (const gdop::Input_Error& err) {
            const std::string m = err.what();
            EXPECT_EQ(m.rfind(path + ": no state at " + Format_Utc(r.t), 0), 0u) << m;
            EXPECT_NE(m.find(r.why), std::string::npos) << m;
        }
    }
}

// A file of 10^7 lines is refused by its size before it is read.
TEST_F(Ephemeris_File, HugeFileRefusedBeforeReading) {
    const std::string path = (dir / "huge.oem").string();
    std::ofstream(path) << "CCSDS_OEM_VERS = 2.0\n";
    // The size becomes 10^9 bytes, about 954 MiB, without that much being written. The valid first
    // line means that the opening of the file gives no reason to refuse it.
    fs::resize_file(path, 10000000ull * 100);  // sparse: 10^7 lines of 100 bytes
    try {
        Read_Ephemeris(path);
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        EXPECT_NE(std::string(e.what()).find("MiB an ephemeris may have"), std::string::npos);
    }
}

TEST_F(Ephemeris_File, FailedWriteLeavesNothing) {
    // The parent directory does not exist. The writer has to throw and must not create the
    // directory on the way.
    const std::string path = (dir / "missing" / "out.oem").string();
    EXPECT_THROW(Write_Oem_File(path, {}), gdop::Input_Error);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// ---------------------------------------------------- near-geostationary

// Two-body acceleration and a fourth-order Runge-Kutta step: the direct
// propagation the closed-form model is checked against.
using Vec6 = std::array<double, 6>;
// Takes position and velocity in an inertial frame and returns their time derivatives, velocity
// and acceleration. The position must not be the origin.
Vec6 Two_Body(const Vec6& y) {
    const double r = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
    const double f = -kGm / (r * r * r);
    return {y[3], y[4], y[5], f * y[0], f * y[1], f * y[2]};
}
Vec6 Rk4(const Vec6& y, double h) {
    auto add = [](const Vec6& a, const Vec6& b, double s) {
        Vec6 c;
        for (int k = 0; k < 6; ++k)
            c[k] = a[k] + s * b[k];
        return c;
    };
    // The four slopes build on one another: k2 and k3 are taken at half the step, k4 at its end.
    // Declarators are initialised from left to right, so each finds its predecessor ready.
    const Vec6 k1 = Two_Body(y), k2 = Two_Body(add(y, k1, h / 2)), k3 = Two_Body(add(y, k2, h / 2)),
               k4 = Two_Body(add(y, k3, h));
    Vec6 out;
    for (int k = 0; k < 6; ++k)
        out[k] = y[k] + h / 6 * (k1[k] + 2 * k2[k] + 2 * k3[k] + k4[k]);
    return out;
}

// ECEF state at time t to the inertial frame the model turns from
// (coinciding with ECEF at the node time), and back.
Vec6 To_Inertial(const gdop::State& s, double dt) {
    const double w = kEarthRotation_rad_s, th = w * dt, c = std::cos(th), sn = std::sin(th);
    const double x = c * s.pos_m[0] - sn * s.pos_m[1], y = sn * s.pos_m[0] + c * s.pos_m[1];
    const double vx = c * s.vel_mps[0] - sn * s.vel_mps[1],
                 vy = sn * s.vel_mps[0] + c * s.vel_mps[1];
    // Turning the velocity is not enough: the frame's own motion, w times the distance from the
    // axis, is added using the already turned x and y. A satellite at rest in ECEF at 42164 km
    // gets about 3075 m/s this way.
    return {x, y, s.pos_m[2], vx - w * y, vy + w * x, s.vel_mps[2]};
}

struct Geo_Case {
    const char* name;
    Near_Geo_Elements e;
};

class Near_Geo_Test : public testing::TestWithParam<Geo_Case> {};

TEST_P(Near_Geo_Test, MatchesDirectKeplerPropagation) {
    const Near_Geo model(GetParam().e);
    // Starting 5000 s after the node means that the propagation does not begin at the model's
    // reference instant.
    const double t_node = GetParam().e.ascending_node_utc_s, t0 = t_node + 5000.0;
    // The integration starts from the model's own state and never looks at it again. An error in
    // that velocity grows with time: 4e-9 m/s along the track becomes about 1 mm after a day, the
    // position tolerance below.
    Vec6 y = To_Inertial(model.State_At(t0), t0 - t_node);
    constexpr double h = 30.0;
    for (int i = 1; i <= 2880; ++i) {  // a day
        y = Rk4(y, h);
        // 480 steps of 30 s are four hours, so the day is compared at six instants. A step turns
        // the satellite by about 0.0022 rad, small enough for the integration error to stay under
        // the tolerance.
        if (i % 480 != 0) continue;
        const double t = t0 + h * i;
        // The same node time as for the starting state has to be used here, or the two states
        // would stand in different inertial frames.
        const Vec6 m = To_Inertial(model.State_At(t), t - t_node);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(m[k], y[k], 1e-3) << i << " " << k;
        for (int k = 3; k < 6; ++k)
            EXPECT_NEAR(m[k], y[k], 1e-7) << i << " " << k;
    }
}

TEST_P(Near_Geo_Test, VelocityIsTheDerivativeOfPosition) {
    const Near_Geo model(GetParam().e);
    // 3917 s does not divide the day, so the 23 instants are spread over the orbit and miss its
    // quarter points. They are whole seconds, as is h, so t + h and t - h are exact.
    for (double t = kT0; t < kT0 + 86400.0; t += 3917.0) {
        const double h = 1.0;
        const gdop::State s = model.State_At(t), a = model.State_At(t + h),
                          b = model.State_At(t - h);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(s.vel_mps[k], (a.pos_m[k] - b.pos_m[k]) / (2 * h), 1e-6) << k;
    }
}

// The sub-satellite point's figure of eight: the latitude swings by the
// inclination about the equator, the longitude about lon_deg.
TEST_P(Near_Geo_Test, FigureOfEightHasTheInclinationInLatitude) {
    const Near_Geo_Elements& e = GetParam().e;
    const Near_Geo model(e);
    double lat_max = -90, lat_min = 90, lon_sum = 0;
    int n = 0;
    // One sidereal day from the node, a full figure of eight. n is counted in the loop header and
    // ends at 1437, the number of samples in lon_sum.
    for (double t = e.ascending_node_utc_s; t < e.ascending_node_utc_s + 86164.09; t += 60.0, ++n) {
        const gdop::State s = model.State_At(t);
        const double r = std::hypot(s.pos_m[0], s.pos_m[1], s.pos_m[2]);
        const double lat = std::asin(s.pos_m[2] / r) * 180.0 / kPi;
        lat_max = std::max(lat_max, lat);
        lat_min = std::min(lat_min, lat);
        // A plain mean of angles works as long as the longitudes do not cross 180 degrees, which
        // holds for the cases at 13, -30 and 100. A case near the date line would need them
        // unwrapped first.
        lon_sum += std::atan2(s.pos_m[1], s.pos_m[0]) * 180.0 / kPi;
        // A few m/s of Earth-fixed velocity, never the 3 km/s inertial one.
        EXPECT_LT(std::hypot(s.vel_mps[0], s.vel_mps[1], s.vel_mps[2]),
                  4.0 + 3075.0 * (e.inclination_deg * kPi / 180.0 + 2 * e.eccentricity));
    }
    // Sampled each minute: within (w * 30 s)^2 / 2 of the crest.
    EXPECT_NEAR(lat_max, e.inclination_deg, 1e-3 + e.eccentricity * 60);
    // Eccentricity shifts the extremes a little, hence the second term: 0.0004 adds 0.024 degrees.
    // In longitude it swings the satellite by up to 2e, about 0.046 degrees, which averages out
    // over the full turn.
    EXPECT_NEAR(lat_min, -e.inclination_deg, 1e-3 + e.eccentricity * 60);
    EXPECT_NEAR(lon_sum / n, e.lon_deg, 0.01);
}

// The cases separate the effects: inclination alone, eccentricity with a slight inclination, and
// neither. With zero inclination there is no geometric node, and the node time merely serves as
// the time origin.
INSTANTIATE_TEST_SUITE_P(Elements, Near_Geo_Test,
                         testing::Values(Geo_Case{"Inclined", {13.0, 1.5, kT0 + 3600.0, 0.0, 0.0}},
                                         Geo_Case{"Eccentric", {-30.0, 0.1, kT0, 0.0004, 120.0}},
                                         Geo_Case{"Circular", {100.0, 0.0, kT0, 0.0, 0.0}}),
                         gdop_test::CaseName());

TEST(Near_Geo, RefusesBadElementsByName) {
    struct Bad {
        Near_Geo_Elements e;
        const char* key;
    };
    // Each entry spoils one element and leaves the others at zero, so the key in the message can
    // come only from that element. The values cover not-a-number, a negative angle, an infinite
    // time and an eccentricity far from near-circular.
    for (const Bad& b : {Bad{{std::nan(""), 0.0, 0.0, 0.0, 0.0}, "geostationary_lon_deg"},
                         Bad{{0.0, -1.0, 0.0, 0.0, 0.0}, "inclination_deg"},
                         Bad{{0.0, 0.0, INFINITY, 0.0, 0.0}, "ascending_node_utc"},
                         Bad{{0.0, 0.0, 0.0, 0.5, 0.0}, "eccentricity"}}) {
        try {
            // The constructor itself has to refuse; no state is requested. ADD_FAILURE does not
            // leave the test, so the remaining entries are still tried.
            Near_Geo m(b.e);
            ADD_FAILURE() << b.key;
        } catch (const gdop::Input_Error& err) {
            EXPECT_NE(std::string(err.what()).find(b.key), std::string::npos) << err.what();
        }
    }
}

}  // namespace
