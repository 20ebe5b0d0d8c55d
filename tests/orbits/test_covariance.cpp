// Ephemeris covariances: the OEM covariance sections as read (and refused
// with file and line), the block in force at an epoch, and the rotations to
// ECEF against ERFA's own frame transformation by finite differences.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>

#include "orbits/covariance.h"
#include "orbits/ephemeris.h"
#include "support/test_support.h"

namespace {

using namespace gdop::orbits;

// Midnight UTC as POSIX seconds, 20811 days of 86400 s. It is also the first state and START_TIME
// of the text from Oem_With, so offsets from it are offsets into the segment. Whole seconds are
// exact in a double, which lets the epochs below be compared with EXPECT_EQ.
constexpr double kT0 = 1798070400.0;  // 2026-12-24T00:00:00Z

// The covariance text goes straight after the fourth state, so its line numbers follow from the
// fixed header above it. An empty string gives an ephemeris without covariances. The four states
// are as many as interpolation of degree 3 needs.
std::string Oem_With(const std::string& frame, const std::string& covariance) {
    return "CCSDS_OEM_VERS = 3.0\nCREATION_DATE = 2026-12-01T00:00:00\nORIGINATOR = TEST\n"
           "META_START\nOBJECT_NAME = SAT1\nOBJECT_ID = 2026-001A\nCENTER_NAME = EARTH\n"
           "REF_FRAME = " +
           frame +
           "\nTIME_SYSTEM = UTC\nSTART_TIME = 2026-12-24T00:00:00\n"
           "STOP_TIME = 2026-12-24T01:00:00\nINTERPOLATION = LAGRANGE\n"
           "INTERPOLATION_DEGREE = 3\nMETA_STOP\n"
           "2026-12-24T00:00:00 42164.0 0.0 0.0 0.0 3.0747 0.0\n"
           "2026-12-24T00:20:00 40713.1 10968.2 0.0 -0.7998 2.9689 0.0\n"
           "2026-12-24T00:40:00 36515.1 21082.1 0.0 -1.5373 2.6628 0.0\n"
           "2026-12-24T01:00:00 29814.5 29814.5 0.0 -2.1742 2.1742 0.0\n" +
           covariance;
}

// Six rows of a covariance with position variance p (km^2), velocity
// variance v (km^2/s^2) and the x-vx term xv (km^2/s).
std::string Rows(const std::string& p, const std::string& v, const std::string& xv = "0") {
    // Row i of the lower triangle has i values, 21 in all, in the order x, y, z, vx, vy, vz. The
    // x-vx term therefore opens the fourth row. The numbers stay text, so a case can pass in a
    // value that is not a valid variance.
    return p + "\n0 " + p + "\n0 0 " + p + "\n" + xv + " 0 0 " + v + "\n0 0 0 0 " + v +
           "\n0 0 0 0 0 " + v + "\n";
}

// An empty frame leaves the COV_REF_FRAME line out altogether, which makes the block fall back on
// the segment's REF_FRAME.
std::string Block(const std::string& epoch, const std::string& frame, const std::string& rows) {
    return "EPOCH = " + epoch + "\n" + (frame.empty() ? "" : "COV_REF_FRAME = " + frame + "\n") +
           rows;
}

TEST(Oem_Covariance, BlocksAreReadInMetresWithTheirFrames) {
    const Ephemeris e = Parse_Oem(
        Oem_With("EME2000", "COVARIANCE_START\n" +
                                Block("2026-12-24T00:00:00", "", Rows("1e-2", "1e-8", "2e-6")) +
                                "COMMENT the second\n" +
                                Block("2026-12-24T00:30:00", "RTN", Rows("4e-2", "4e-8")) +
                                "COVARIANCE_STOP\n"),
        "c.oem");
    ASSERT_EQ(e.covariances().size(), 2u);
    const Covariance_Block& a = e.covariances()[0];
    EXPECT_EQ(a.t_utc_s, kT0);
    EXPECT_FALSE(a.rtn);
    EXPECT_EQ(a.frame, Frame::kEme2000);  // the segment's REF_FRAME
    EXPECT_EQ(a.c[0], 1e-2 * 1e6);        // km^2 -> m^2
    // The matrix is stored by rows, element (i, j) at 6 * i + j: vx-vx is 6 * 3 + 3 = 21, vx-x is
    // 6 * 3 + 0 = 18 and x-vx is 3. The file gives just the lower triangle, so index 3 has to be
    // filled in by the reader.
    EXPECT_EQ(a.c[21], 1e-8 * 1e6);       // km^2/s^2 -> m^2/s^2
    EXPECT_EQ(a.c[18], 2e-6 * 1e6);       // vx-x, km^2/s -> m^2/s
    EXPECT_EQ(a.c[3], a.c[18]);           // and its mirror
    EXPECT_TRUE(e.covariances()[1].rtn);
    EXPECT_EQ(e.covariances()[1].t_utc_s, kT0 + 1800.0);
}

TEST(Oem_Covariance, TheLatestBlockAtOrBeforeTheEpochIsInForce) {
    const Ephemeris e = Parse_Oem(
        Oem_With("ITRF",
                 "COVARIANCE_START\n" + Block("2026-12-24T00:10:00", "", Rows("1", "1e-6")) +
                     Block("2026-12-24T00:30:00", "", Rows("9", "9e-6")) + "COVARIANCE_STOP\n"),
        "c.oem");
    struct At {
        double t_s, var_m2;
    };
    // The blocks stand at 600 s and 1800 s. The times probe the first block's own epoch, the last
    // second before the second block, the second block's own epoch and the end of the segment. At
    // 1799 s the answer is still 1 km^2 = 1e6 m^2, so nothing is interpolated between blocks.
    for (const At at : {At{600.0, 1e6}, At{1799.0, 1e6}, At{1800.0, 9e6}, At{3600.0, 9e6}}) {
        const std::optional<Matrix6> c = e.Covariance_At(kT0 + at.t_s);
        ASSERT_TRUE(c);
        EXPECT_EQ((*c)[0], at.var_m2) << at.t_s;  // ITRF: unrotated
    }
    try {
        // 300 s lies inside the span of the states but before the first block at 600 s. That must
        // throw; an empty optional is reserved for an ephemeris without covariances, as checked at
        // the end of this test.
        e.Covariance_At(kT0 + 300.0);
        FAIL() << "an epoch before every covariance was served";
    } catch (const gdop::Input_Error& x) {
        EXPECT_NE(std::string(x.what()).find("c.oem: no covariance in force"), std::string::npos)
            << x.what();
    }
    // No covariance section at all is not an error: the result is empty and nothing is thrown.
    EXPECT_FALSE(Parse_Oem(Oem_With("ITRF", ""), "n.oem").Covariance_At(kT0));
}

// ------------------------------------------------------------- refusals

struct Refusal_Case {
    const char* name;
    std::string section;  // the covariance section
    // The first occurrence in the whole file counts, header and states included, so the text must
    // not appear before the line that is meant.
    const char* at;       // text of the line named in the message
    const char* message;
};

class Covariance_Refusal : public testing::TestWithParam<Refusal_Case> {};

TEST_P(Covariance_Refusal, NamesFileAndLine) {
    const Refusal_Case& c = GetParam();
    const std::string text = Oem_With("ITRF", c.section);
    const std::size_t at = text.find(c.at);
    ASSERT_NE(at, std::string::npos);
    // The newlines before the match, plus one, give the 1-based line number. Counting in the
    // generated text keeps the expectation right when the header in Oem_With changes length.
    const long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n');
    try {
        Parse_Oem(text, "bad.oem");
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        const std::string m = e.what();
        // rfind with start position 0 can match at the very beginning alone, so this demands that
        // the message starts with the file name and the line.
        EXPECT_EQ(m.rfind("bad.oem:" + std::to_string(line) + ": ", 0), 0u) << m;
        EXPECT_NE(m.find(c.message), std::string::npos) << m;
    }
}

// Equal to the epoch of the first state. EpochsBackwards puts it after a block at 00:30:00 to make
// the epochs decrease.
const std::string kEpoch = "EPOCH = 2026-12-24T00:00:00\n";

// Faults of a block as a whole, such as a negative variance, are expected at its EPOCH line;
// faults of one row at that row. A block cut short is noticed at COVARIANCE_STOP: five rows hold 1
// + 2 + 3 + 4 + 5 = 15 of 21 values. A section that is never closed is reported at the last line
// of the text.
INSTANTIATE_TEST_SUITE_P(
    Sections, Covariance_Refusal,
    testing::Values(
        // |rho(x, vx)| = 2e-3 / sqrt(1e-2 * 1e-4) = 2: no covariance.
        Refusal_Case{
            "NotPositiveSemiDefinite",
            "COVARIANCE_START\n" + kEpoch + Rows("1e-2", "1e-4", "2e-3") + "COVARIANCE_STOP\n",
            "EPOCH", "not positive semi-definite"},
        Refusal_Case{"NegativeVariance",
                     "COVARIANCE_START\n" + kEpoch + Rows("-1", "1e-6") + "COVARIANCE_STOP\n",
                     "EPOCH", "variance of x is negative"},
        Refusal_Case{"ShortRow", "COVARIANCE_START\n" + kEpoch + "1\n0 1\n0 2\n", "0 2\n",
                     "row 3 has 2 values, 3 expected"},
        Refusal_Case{"TwentyValues",
                     "COVARIANCE_START\n" + kEpoch + "1\n0 1\n0 0 1\n0 0 0 1\n0 0 0 0 1\n" +
                         "COVARIANCE_STOP\n",
                     "COVARIANCE_STOP", "has 15 values, 21 expected"},
        Refusal_Case{"SeventhRow",
                     "COVARIANCE_START\n" + kEpoch + Rows("1", "1e-6") + "1\nCOVARIANCE_STOP\n",
                     "1\nCOVARIANCE_STOP", "more than 21"},
        Refusal_Case{"UnknownFrame",
                     "COVARIANCE_START\n" + kEpoch + "COV_REF_FRAME = TNW\n" + Rows("1", "1e-6") +
                         "COVARIANCE_STOP\n",
                     "COV_REF_FRAME", "unknown frame"},
        Refusal_Case{"NoEpoch", "COVARIANCE_START\n" + Rows("1", "1e-6") + "COVARIANCE_STOP\n",
                     "1\n0 1", "starts with EPOCH"},
        Refusal_Case{"EpochsBackwards",
                     "COVARIANCE_START\nEPOCH = 2026-12-24T00:30:00\n" + Rows("1", "1e-6") +
                         kEpoch + Rows("1", "1e-6") + "COVARIANCE_STOP\n",
                     "EPOCH = 2026-12-24T00:00:00", "epochs must increase"},
        Refusal_Case{"NotANumber", "COVARIANCE_START\n" + kEpoch + "1\n0 one\n", "0 one",
                     "not a number"},
        Refusal_Case{"Unclosed", "COVARIANCE_START\n" + kEpoch + Rows("1", "1e-6"),
                     "0 0 0 0 0 1e-6\n", "without COVARIANCE_STOP"}),
    gdop_test::CaseName());

// ------------------------------------------------------------- rotations

// A GEO-like inertial state (m, m/s) and a full random covariance of it.
struct Drawn {
    std::array<double, 3> pos, vel;
    Matrix6 c;
};

// The seed fixes the draw within one standard library, but the output of normal_distribution may
// differ between libraries, so the tolerances have to hold for other draws too. The seed also
// moves the satellite by 0.3 rad of longitude.
Drawn Draw(unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, 1.0);
    Drawn d;
    const double lon = 0.3 * seed;
    d.pos = {42164e3 * std::cos(lon), 42164e3 * std::sin(lon), 30e3 * n(rng)};
    d.vel = {-3074.7 * std::sin(lon) + n(rng), 3074.7 * std::cos(lon) + n(rng), 3.0 * n(rng)};
    // C = L L^T with position errors of ~km and velocity errors of ~cm/s.
    double l[36] = {};
    // Filling j <= i keeps L lower triangular. Position rows get entries of about 1e3 m; velocity
    // rows about 0.1 m/s in the first three columns and 0.01 m/s in the last three. The shared
    // first columns are what correlates velocity with position.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j <= i; ++j)
            l[6 * i + j] = n(rng) * (i < 3 ? 1e3 : 1e-1) * (j < 3 ? 1.0 : 1e-1);
    // L times its transpose is symmetric and positive semi-definite whatever was drawn, so the
    // result is a valid covariance. The full 6 x 6 is written, which matters because d.c starts
    // uninitialised.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double s = 0.0;
            for (int k = 0; k < 6; ++k)
                s += l[6 * i + k] * l[6 * j + k];
            d.c[static_cast<std::size_t>(6 * i + j)] = s;
        }
    return d;
}

// Jacobian of To_Ecef at the state (pos, vel) of frame f, by central
// differences: the exact state transformation, linearised numerically.
Matrix6 Numerical_Map(Frame f, double t, const std::array<double, 3>& pos,
                      const std::array<double, 3>& vel) {
    // Column k holds the change of the ECEF state per unit change of input component k, and row i
    // is the output component, both in the order position, velocity.
    Matrix6 j{};
    for (int k = 0; k < 6; ++k) {
        // 10 m and 1 mm/s. At a fixed time the transformation is linear in the state, so the
        // central difference has no truncation error and the steps need only be large against
        // rounding.
        const double h = k < 3 ? 10.0 : 1e-3;
        // Index 0 is the state moved up by h, index 1 the one moved down. Fresh copies are needed
        // for every k because To_Ecef overwrites its arguments.
        std::array<double, 3> p[2] = {pos, pos}, v[2] = {vel, vel};
        (k < 3 ? p[0][k] : v[0][k - 3]) += h;
        (k < 3 ? p[1][k] : v[1][k - 3]) -= h;
        for (int s = 0; s < 2; ++s)
            To_Ecef(f, t, {0.2, 0.1, 0.3}, p[s], v[s]);
        for (int i = 0; i < 6; ++i) {
            const double a = i < 3 ? p[0][i] : v[0][i - 3], b = i < 3 ? p[1][i] : v[1][i - 3];
            j[static_cast<std::size_t>(6 * i + k)] = (a - b) / (2.0 * h);
        }
    }
    return j;
}

// The elements mix m^2, m^2/s and m^2/s^2, so one absolute tolerance cannot serve. Element (i, j)
// is judged against the product of the two standard deviations, which bounds a covariance term:
// 1000 m and 0.1 m/s give 100, hence 1e-5 m^2/s at rel 1e-7.
void Expect_Close(const Matrix6& a, const Matrix6& b, double rel, const std::string& what) {
    double scale = 0.0;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            // Index 7 * i is the diagonal, 6 * i + i. The fabs keeps the root defined if a
            // diagonal element should come out negative.
            const double s = std::sqrt(std::fabs(a[7 * i] * a[7 * j]));
            EXPECT_NEAR(a[static_cast<std::size_t>(6 * i + j)],
                        b[static_cast<std::size_t>(6 * i + j)], rel * s)
                << what << " element " << i << "," << j;
            scale = std::max(scale, s);
        }
}

TEST(Covariance_Rotation, InertialFramesFollowTheStateTransformation) {
    for (const Frame f : {Frame::kGcrf, Frame::kEme2000, Frame::kTeme})
        for (unsigned seed : {1u, 2u, 3u}) {
            const Drawn d = Draw(seed);
            const double t = kT0 + 4000.0 * seed;
            // The three values given to To_Ecef inside Numerical_Map must equal those given to
            // Frame_To_Ecef below; otherwise the two sides describe different rotations.
            const Matrix6 expected = Transform(Numerical_Map(f, t, d.pos, d.vel), d.c);
            Expect_Close(Frame_To_Ecef(d.c, f, t, {0.2, 0.1, 0.3}), expected, 1e-7,
                         std::string(Frame_Name(f)) + " seed " + std::to_string(seed));
        }
}

TEST(Covariance_Rotation, RtnIsTheInertialStatesOwnFrame) {
    // The RTN axes built from the inertial (GCRF) state itself, the
    // covariance turned into GCRF with them, then to ECEF by ERFA's
    // transformation: the route of an orbit-determination program.
    for (unsigned seed : {4u, 5u, 6u}) {
        const Drawn d = Draw(seed);
        const double t = kT0 + 3000.0 * seed;
        // Copies, because To_Ecef works in place and the untouched inertial state is still needed
        // for the axes below.
        std::array<double, 3> p = d.pos, v = d.vel;
        // The ECEF state of the drawn inertial one.
        To_Ecef(Frame::kGcrf, t, {}, p, v);
        const Axes3 inertial = [&] {
            auto unit = [](std::array<double, 3> a) {
                const double n = std::hypot(a[0], a[1], a[2]);
                return std::array<double, 3>{a[0] / n, a[1] / n, a[2] / n};
            };
            auto cross = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
                return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                             a[0] * b[1] - a[1] * b[0]};
            };
            // R points along the position, N along the orbit normal, and T = N x R completes the
            // right-handed set. T lies along the velocity only where that is perpendicular to the
            // position.
            const auto r = unit(d.pos), n = unit(cross(d.pos, d.vel));
            return Axes3{r, cross(n, r), n};
        }();
        Matrix6 to_gcrf{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // inertial[j] is an axis, so it becomes column j of the map from RTN to GCRF,
                // hence the swapped indices. The same rotation serves position and velocity, and
                // the off-diagonal blocks stay zero: the axes are taken as fixed at the epoch,
                // with no turning rate.
                to_gcrf[static_cast<std::size_t>(6 * i + j)] = inertial[j][i];
                to_gcrf[static_cast<std::size_t>(6 * (i + 3) + j + 3)] = inertial[j][i];
            }
        const Matrix6 expected = Frame_To_Ecef(Transform(to_gcrf, d.c), Frame::kGcrf, t, {});
        // Rtn_Axes gets the Earth-fixed state and must still arrive at the axes of the inertial
        // orbit, which is what this comparison tests.
        Expect_Close(Rtn_To_Ecef(d.c, Rtn_Axes(p, v)), expected, 1e-6,
                     "seed " + std::to_string(seed));
    }
}

TEST(Covariance_Rotation, AlongTrackOfAGeostationarySatelliteIsEast) {
    // At rest in ECEF over longitude 10 E: T is the local east, N the pole.
    const double l = 10.0 * gdop_test::kTruePi / 180.0;
    // With zero Earth-fixed velocity, position and velocity alone define no orbit plane. The axes
    // exist only once the Earth's rotation is added, which at this radius gives about 3075 m/s
    // towards the east.
    const Axes3 a = Rtn_Axes({42164e3 * std::cos(l), 42164e3 * std::sin(l), 0.0}, {0.0, 0.0, 0.0});
    EXPECT_NEAR(a[1][0], -std::sin(l), 1e-15);
    EXPECT_NEAR(a[1][1], std::cos(l), 1e-15);
    EXPECT_NEAR(a[2][2], 1.0, 1e-15);
    // A sigma of 1000 m along T alone spreads over x and y: at 10 degrees c[0] is about 30154 m^2
    // and c[1] about -171010 m^2.
    const Matrix6 c = Diagonal_Rtn(a, {0.0, 1000.0, 0.0}, {0.0, 0.0, 0.0});
    EXPECT_NEAR(c[0], 1e6 * std::sin(l) * std::sin(l), 1e-6);
    EXPECT_NEAR(c[1], -1e6 * std::sin(l) * std::cos(l), 1e-6);
    EXPECT_EQ(c[21], 0.0);  // no velocity error from a position sigma
}

}  // namespace
