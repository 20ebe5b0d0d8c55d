// UTC times, and the frames' conversion to ECEF checked against another
// route through ERFA (equinox-based instead of CIO-based), published values
// (Vallado's TEME example) and finite differences.
#include <erfa.h>
#include <erfam.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "orbits/frames.h"
#include "orbits/time_utc.h"
#include "support/test_support.h"

namespace {

using namespace gdop::orbits;

// ------------------------------------------------------------------ time

struct Time_Case {
    const char* name;
    const char* text;
    double expected;  // NaN: refused
};

const double kNo = std::numeric_limits<double>::quiet_NaN();

class Parse_Utc_Test : public testing::TestWithParam<Time_Case> {};

TEST_P(Parse_Utc_Test, ReadsOrRefuses) {
    const Time_Case& c = GetParam();
    const std::optional<double> t = Parse_Utc(c.text);
    if (std::isnan(c.expected)) {
        EXPECT_FALSE(t.has_value()) << c.text;
    } else {
        ASSERT_TRUE(t.has_value()) << c.text;
        EXPECT_EQ(*t, c.expected) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Parse_Utc_Test,
    testing::Values(Time_Case{"Epoch", "1970-01-01T00:00:00Z", 0.0},
                    Time_Case{"Calendar", "2026-12-24T06:30:15", 1798093815.0},
                    Time_Case{"Space", "2026-12-24 06:30:15Z", 1798093815.0},
                    Time_Case{"Fraction", "2026-12-24T06:30:15.25", 1798093815.25},
                    Time_Case{"DayOfYear", "2026-358T06:30:15.25", 1798093815.25},
                    Time_Case{"ZeroOffset", "2026-12-24T06:30:15+00:00", 1798093815.0},
                    Time_Case{"DateOnly", "2024-02-29", 1709164800.0},
                    Time_Case{"HoursOnly", "2024-02-29T01", 1709168400.0},
                    Time_Case{"LeapDayMissing", "2023-02-29T00:00:00", kNo},
                    Time_Case{"Month13", "2026-13-01T00:00:00", kNo},
                    Time_Case{"Hour24", "2026-01-01T24:00:00", kNo},
                    Time_Case{"Second61", "2026-01-01T00:00:61", kNo},
                    Time_Case{"OtherZone", "2026-01-01T00:00:00+01:00", kNo},
                    Time_Case{"Trailing", "2026-01-01T00:00:00Zx", kNo},
                    Time_Case{"Empty", "", kNo}, Time_Case{"Nan", "nan", kNo},
                    Time_Case{"Day367", "2024-367T00:00:00", kNo}),
    gdop_test::CaseName());

TEST(Format_Utc, RoundTripsThroughParse) {
    // The first and the last second of the years Parse_Utc reads, and one
    // of the year 9987 (a scenario's epoch once written as seconds).
    for (double t : {0.0, 1798093815.0, 1798093815.125, -86400.5, 951782400.0, -62167219200.0,
                     253402300799.0, 252996760800.0}) {
        const std::string s = Format_Utc(t);
        const std::optional<double> back = Parse_Utc(s);
        ASSERT_TRUE(back.has_value()) << s;
        EXPECT_EQ(*back, t) << s;
    }
    EXPECT_EQ(Format_Utc(1798093815.0), "2026-12-24T06:30:15Z");
    EXPECT_EQ(Format_Utc(std::nan("")), "nan");
    EXPECT_EQ(Format_Utc(252996760800.0), "9987-02-24T06:00:00Z");
    // Beyond them, seconds: no reader takes a year of five digits or a negative one.
    EXPECT_EQ(Format_Utc(253402300800.0), "253402300800 s");
    EXPECT_EQ(Format_Utc(std::nextafter(253402300800.0, 0.0)), "9999-12-31T23:59:59.999969Z");
    EXPECT_EQ(Format_Utc(std::nextafter(253402300800.0, 0.0), 0), "253402300799.99997 s");
    EXPECT_EQ(Format_Utc(-62167219200.5), "-62167219200.5 s");
}

// ---------------------------------------------------------------- frames

constexpr double kPosTol_m = 1e-3;  // two ERFA routes agree to microarcseconds
constexpr double kVelTol_mps = 1e-6;

// ITRS from GCRS by the equinox route: bias-precession-nutation (IAU
// 2006/2000A), Greenwich apparent sidereal time, polar motion.
void Equinox_Route(double t_utc_s, const Earth_Orientation& eop, bool from_j2000,
                   const std::array<double, 3>& r, std::array<double, 3>& out) {
    double tai1, tai2, tt1, tt2, ut1, ut2;
    // Status 1 is ERFA's "dubious year" beyond its leap-second table: fine here.
    ASSERT_GE(eraUtctai(2440587.5, t_utc_s / 86400.0, &tai1, &tai2), 0);
    ASSERT_EQ(eraTaitt(tai1, tai2, &tt1, &tt2), 0);
    ASSERT_GE(eraUtcut1(2440587.5, t_utc_s / 86400.0, eop.ut1_utc_s, &ut1, &ut2), 0);
    double dpsi, deps, epsa, rb[3][3], rp[3][3], rbp[3][3], rn[3][3], rbpn[3][3];
    eraPn06a(tt1, tt2, &dpsi, &deps, &epsa, rb, rp, rbp, rn, rbpn);
    double np[3][3];
    if (from_j2000)
        eraRxr(rn, rp, np);  // from the J2000 mean frame: no frame bias
    else
        eraCr(rbpn, np);
    const double gst = eraGst06(ut1, ut2, tt1, tt2, rbpn);
    double pom[3][3], c2t[3][3];
    eraPom00(eop.polar_x_arcsec * ERFA_DAS2R, eop.polar_y_arcsec * ERFA_DAS2R, eraSp00(tt1, tt2),
             pom);
    eraC2teqx(np, gst, pom, c2t);
    double v[3] = {r[0], r[1], r[2]}, w[3];
    eraRxp(c2t, v, w);
    out = {w[0], w[1], w[2]};
}

struct Frame_Case {
    const char* name;
    Frame frame;
    double t_utc_s;
    Earth_Orientation eop;
};

class Frame_Test : public testing::TestWithParam<Frame_Case> {};

// A GEO-like inertial state: position agrees with the equinox route, and
// the velocity with the finite difference of converted positions along a
// straight-line motion (whose derivative is exactly v in the frame).
TEST_P(Frame_Test, MatchesEquinoxRouteAndFiniteDifference) {
    const Frame_Case& c = GetParam();
    const std::array<double, 3> r0 = {30.0e6, 29.8e6, 1.2e6}, v0 = {-2174.0, 2190.0, 150.0};
    std::array<double, 3> p = r0, v = v0;
    To_Ecef(c.frame, c.t_utc_s, c.eop, p, v);
    std::array<double, 3> q;
    Equinox_Route(c.t_utc_s, c.eop, c.frame == Frame::kEme2000, r0, q);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(p[k], q[k], kPosTol_m) << k;

    constexpr double h = 0.5;  // s; straight-line motion has no curvature term
    std::array<double, 3> pp, pm, dummy = v0;
    for (int k = 0; k < 3; ++k) {
        pp[k] = r0[k] + h * v0[k];
        pm[k] = r0[k] - h * v0[k];
    }
    To_Ecef(c.frame, c.t_utc_s + h, c.eop, pp, dummy);
    dummy = v0;
    To_Ecef(c.frame, c.t_utc_s - h, c.eop, pm, dummy);
    // ERFA's rotation angle resolves UT1 to ~1e-7 s at these dates (two-part
    // dates summed to days since J2000), 0.3 mm at GEO radius: the
    // difference of positions carries that noise over 2h.
    constexpr double kFdNoise_mps = 1e-3;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(v[k], (pp[k] - pm[k]) / (2 * h), kFdNoise_mps) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Epochs, Frame_Test,
    testing::Values(Frame_Case{"Gcrf2000", Frame::kGcrf, 946728000.0, {}},
                    Frame_Case{"Gcrf2026", Frame::kGcrf, 1798093815.0, {-0.12, 0.21, 0.33}},
                    Frame_Case{"Eme2000At2015", Frame::kEme2000, 1435752000.0, {0.3, -0.05, 0.4}},
                    Frame_Case{"Eme2000At2030", Frame::kEme2000, 1893456000.0, {}}),
    gdop_test::CaseName());

// Vallado et al., "Revisiting Spacetrack Report #3" (AIAA 2006-6753), the
// TEME -> ITRF example at 2004-04-06 07:51:28.386009 UTC.
TEST(Frames, TemeMatchesPublishedExample) {
    const double t = *Parse_Utc("2004-04-06T07:51:28.386009");
    const Earth_Orientation eop{-0.4399619, -0.140682, 0.333309};
    std::array<double, 3> p = {5094180.16210, 6127644.65950, 6380344.53270};
    std::array<double, 3> v = {-4746.131487, 785.818041, 5531.931288};
    To_Ecef(Frame::kTeme, t, eop, p, v);
    const std::array<double, 3> p_itrf = {-1033479.3830, 7901295.2754, 6380356.5958};
    const std::array<double, 3> v_itrf = {-3225.636520, -2872.451450, 5531.924446};
    // The publication turns PEF velocities at the Earth's rotation rate
    // (7.29211514670698e-5 rad/s) where this conversion uses the rate of the
    // sidereal time it rotates by (7 ppb more: 7e-5 m/s here); its
    // positions agree to a centimetre.
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(p[k], p_itrf[k], 1e-2) << k;
        EXPECT_NEAR(v[k], v_itrf[k], 1e-4) << k;
    }
}

// UT1-UTC turns the Earth under an inertial satellite: 0.9 s moves a
// geostationary one by omega * r * 0.9 s = 2.77 km in ECEF.
TEST(Frames, Ut1OffsetMovesGeostationarySatelliteAlongTrack) {
    const double t = 1798093815.0;
    const std::array<double, 3> r = {gdop_test::kGeoRadius, 0.0, 0.0}, v = {0.0, 3074.7, 0.0};
    std::array<double, 3> a = r, va = v, b = r, vb = v;
    To_Ecef(Frame::kGcrf, t, {}, a, va);
    To_Ecef(Frame::kGcrf, t, {0.9, 0.0, 0.0}, b, vb);
    const double d = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    EXPECT_NEAR(d, kEarthRotation_rad_s * gdop_test::kGeoRadius * 0.9, 1.0);
    EXPECT_NEAR(d, 2767.0, 5.0);
}

TEST(Frames, ItrfStatesPassUnchanged) {
    std::array<double, 3> p = {1.0, 2.0, 3.0}, v = {4.0, 5.0, 6.0};
    To_Ecef(Frame::kItrf, 0.0, {0.9, 0.3, 0.3}, p, v);
    EXPECT_EQ(p, (std::array<double, 3>{1.0, 2.0, 3.0}));
    EXPECT_EQ(v, (std::array<double, 3>{4.0, 5.0, 6.0}));
}

TEST(Frames, NamesOfTheFrames) {
    for (const char* n : {"ITRF", "itrf", "ITRF-93", "ITRF93", "ITRF2000", "ITRF_2014", "ITRF2020"})
        EXPECT_EQ(Frame_From_Name(n), Frame::kItrf) << n;
    EXPECT_EQ(Frame_From_Name("GCRF"), Frame::kGcrf);
    EXPECT_EQ(Frame_From_Name("EME2000"), Frame::kEme2000);
    EXPECT_EQ(Frame_From_Name("TEME"), Frame::kTeme);
    for (const char* n : {"", "ITRFX", "ITRF-1", "TOD", "MOD", "ICRF2", "EME2000 "})
        EXPECT_FALSE(Frame_From_Name(n).has_value()) << n;
}

}  // namespace
