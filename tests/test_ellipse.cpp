/*
 * Checks the shape and the traced outline of the error ellipse against covariances whose axes are
 * known in advance. Most cases build a local east/north/up covariance from chosen semi-axes and
 * angle, rotate it to ECEF, and ask the library to recover them. Axes and orientation are read
 * from Ellipse_Shape_Of, outline points from Ellipse_Points through a helper that copies the array
 * and releases it. The remaining tests cover the limits: zero and out-of-range probability, a
 * circle, a rank-one covariance and NaN input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ellipse/ellipse.h"
#include "support/test_support.h"

namespace {

using gdop::Geo_Point;
using gdop::Matrix3;

constexpr double kR2D = 57.295779513082195;

// ECEF covariance whose local east/north/up covariance is c, at (lon, lat) deg.
Matrix3 FromLocal(const Matrix3& c, double lon, double lat) {
    const double l = lon * gdop::earth::kExportsPi / 180.0,
                 p = lat * gdop::earth::kExportsPi / 180.0;
    // The rows are the east, north and up unit vectors in ECEF, so rot takes ECEF to local and its
    // transpose takes local back. Matrix3 is indexed by rows, 3 * row + column.
    const Matrix3 rot{-std::sin(l),
                      std::cos(l),
                      0.0,
                      -std::sin(p) * std::cos(l),
                      -std::sin(p) * std::sin(l),
                      std::cos(p),
                      std::cos(p) * std::cos(l),
                      std::cos(p) * std::sin(l),
                      std::sin(p)};
    // Must start at zero, because the loops below accumulate into it.
    Matrix3 ecef{};  // rot^T c rot
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    ecef[3 * r + k] += rot[3 * a + r] * c[3 * a + b] * rot[3 * b + k];
    return ecef;
}

// Local covariance of an ellipse with semi-axes a, b (m) and the major axis
// at angle theta (rad) counter-clockwise from east; up variance 50 m^2.
Matrix3 Local(double a, double b, double theta) {
    // Rotates diag(a^2, b^2) by theta. At theta = 0 the east variance is a^2; at pi/2 it is b^2
    // and the north variance a^2. With a = b the cross term vanishes.
    const double c = std::cos(theta), s = std::sin(theta);
    return {a * a * c * c + b * b * s * s,
            (a * a - b * b) * c * s,
            0.0,
            (a * a - b * b) * c * s,
            a * a * s * s + b * b * c * c,
            0.0,
            0.0,
            0.0,
            50.0};
}

struct Trace {
    // Starts at a value no trace has, so a count left unwritten fails the checks against 1258 (629
    // points of two doubles).
    int count = -1;
    // Degrees, interleaved: longitude of point k at 2k, latitude at 2k + 1.
    std::vector<double> p;
};

// Copies kEllipseDoubles values whatever count says, then frees the array, so callers own only the
// vector. The height of 1234 m enters none of the expected values.
Trace Points(const Matrix3& cov, double lon, double lat, double prob) {
    Trace t;
    double* out = gdop::Ellipse_Points(cov, Geo_Point{lon, lat, 1234.0}, &t.count, prob);
    t.p.assign(out, out + gdop::kEllipseDoubles);
    delete[] out;
    return t;
}

TEST(EllipsePoints, ZeroProbabilityCollapsesOnTheTarget) {
    // The axes scale with sqrt(-2 ln(1 - P)), which is 0 at P = 0, so the points must equal the
    // target exactly.
    const Trace t = Points(FromLocal(Local(300, 100, 0.4), 16.0, 48.0), 16.0, 48.0, 0.0);
    EXPECT_EQ(t.count, 1258);
    for (int k = 0; k < 629; ++k) {
        EXPECT_EQ(t.p[2 * k], 16.0);
        EXPECT_EQ(t.p[2 * k + 1], 48.0);
    }
}

TEST(EllipsePoints, AxisAlignedCaseOnTheEquator) {
    // at longitude 90 east is -x and north is z
    const Matrix3 p{400, 0, 0, 0, 900, 0, 0, 0, 100};
    // The variances are 400 east (x), 100 north (z) and 900 up (y). The largest is vertical and
    // must not reach the axes: a1 is 20 * 1.1774 = 23.55 m.
    const gdop::Ellipse_Shape e = gdop::Ellipse_Shape_Of(p, 90.0, 0.0, 0.5);
    EXPECT_NEAR(e.a1, 20.0 * std::sqrt(2.0 * std::log(2.0)), 1e-12);
    EXPECT_NEAR(e.a2, 10.0 * std::sqrt(2.0 * std::log(2.0)), 1e-12);
    EXPECT_NEAR(e.theta, 0.0, 1e-15);
    const Trace t = Points(p, 90.0, 0.0, 0.5);
    EXPECT_NEAR(t.p[0], 90.0, 1e-15);
    // The minor axis points north here, so point 0 differs from the target in latitude only.
    EXPECT_NEAR(t.p[1], e.a2 * kR2D / 6356752.3142, 1e-18);
}

TEST(EllipseShape, ProbabilityScalesTheAxes) {
    const Matrix3 p = FromLocal(Local(300, 100, 0.4), 16.0, 48.0);
    // Squared scale for 95 %: 5.99, so the 300 m axis grows to about 734 m.
    const double k95 = -2.0 * std::log(0.05);
    const gdop::Ellipse_Shape e = gdop::Ellipse_Shape_Of(p, 16.0, 48.0, 0.95);
    EXPECT_NEAR(e.a1, 300.0 * std::sqrt(k95), 1e-9);
    EXPECT_NEAR(e.a2, 100.0 * std::sqrt(k95), 1e-9);
    for (double bad : {1.0, 1.5, -0.5}) {
        const gdop::Ellipse_Shape f = gdop::Ellipse_Shape_Of(p, 16.0, 48.0, bad);
        EXPECT_FALSE(std::isfinite(f.a1) && std::isfinite(f.a2)) << bad;
    }
}

// One ellipse and its place. Keep a > b, since the test compares a1 with a and a2 with b.
struct ShapeCase {
    std::string name;
    double a, b, theta;  // m, m, rad from east
    double lon, lat;
    friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<ShapeCase> ShapeCases() {
    return {
        {"EastWest", 500, 200, 0.0, 10.0, 0.0},
        {"NorthSouth", 500, 200, 1.5707963267948966, 10.0, 0.0},  // north variance larger
        {"SteepAtSixtyNorth", 800, 100, 1.2, 25.0, 60.0},
        {"NorthWestInTheSouth", 400, 300, -1.0, -60.0, -35.0},
        {"AlmostNorth", 300, 299, 1.56, 140.0, 35.0},
        {"FortyFive", 600, 60, 0.7853981633974483, 0.0, 45.0},
    };
}

class EllipseShapes : public testing::TestWithParam<ShapeCase> {};

// The trace recovers the axes and orientation it was built from, in
// metres on the ground: a degree of longitude is cos(lat) times shorter.
TEST_P(EllipseShapes, TraceIsTheEllipseOnTheGround) {
    const ShapeCase& c = GetParam();
    const Matrix3 p = FromLocal(Local(c.a, c.b, c.theta), c.lon, c.lat);
    const double prob = 0.5, k = std::sqrt(-2.0 * std::log(1.0 - prob));
    const gdop::Ellipse_Shape e = gdop::Ellipse_Shape_Of(p, c.lon, c.lat, prob);
    EXPECT_NEAR(e.a1, c.a * k, 1e-9 * c.a);
    // The tolerance follows a, not b: rounding in the covariance entries is of the size of a^2 and
    // weighs more on the smaller axis.
    EXPECT_NEAR(e.a2, c.b * k, 1e-7 * c.a);
    // orientation is defined modulo pi
    double dt = std::remainder(e.theta - c.theta, gdop::earth::kExportsPi);
    // An angle of -1.0 returned as 2.1416 also passes, as the remainder drops whole multiples of
    // pi.
    EXPECT_NEAR(dt, 0.0, 1e-6);

    const Trace t = Points(p, c.lon, c.lat, prob);
    ASSERT_EQ(t.count, 1258);
    const double phi = c.lat * gdop::earth::kExportsPi / 180.0;
    const double cs = std::cos(c.theta), sn = std::sin(c.theta);
    double maxRadius = 0.0;
    for (int i = 0; i < 629; ++i) {
        // Undoes the conversion to degrees, with separate radii for east and north; the cosine
        // restores the shorter degree of longitude.
        const double east = (t.p[2 * i] - c.lon) / kR2D * 6378140.0 * std::cos(phi);
        const double north = (t.p[2 * i + 1] - c.lat) / kR2D * 6356752.3142;
        // Turns the offset into the ellipse's own axes, u along the major one, so that q below is
        // 1 on the outline.
        const double u = east * cs + north * sn, v = -east * sn + north * cs;
        const double q = (u * u) / (c.a * c.a * k * k) + (v * v) / (c.b * c.b * k * k);
        EXPECT_NEAR(q, 1.0, 1e-6) << "point " << i;
        maxRadius = std::fmax(maxRadius, std::hypot(east, north));
    }
    // Two turns in 629 points put neighbours about 0.02 rad apart. The nearest point to the major
    // axis end is then within about 0.01 rad, short by roughly 5e-5 of the radius, well inside
    // 1e-3.
    EXPECT_NEAR(maxRadius, c.a * k, 1e-3 * c.a);
}

INSTANTIATE_TEST_SUITE_P(Cases, EllipseShapes, testing::ValuesIn(ShapeCases()),
                         gdop_test::CaseName());

TEST(EllipsePoints, TraceGoesTwiceAroundFromTheMinorAxis) {
    const Matrix3 p = FromLocal(Local(300, 100, 0.3), 5.0, 50.0);
    const Trace t = Points(p, 5.0, 50.0, 0.5);
    const gdop::Ellipse_Shape e = gdop::Ellipse_Shape_Of(p, 5.0, 50.0, 0.5);
    // point 0 is the end of the minor axis: (-b sin theta, b cos theta) in metres
    const double phi = 50.0 * gdop::earth::kExportsPi / 180.0;
    EXPECT_NEAR(t.p[0], 5.0 - e.a2 * std::sin(e.theta) * kR2D / (6378140.0 * std::cos(phi)), 1e-12);
    EXPECT_NEAR(t.p[1], 50.0 + e.a2 * std::cos(e.theta) * kR2D / 6356752.3142, 1e-12);
    // points 0..314 cover one turn, the rest repeat it
    for (int k = 1; k + 314 < 629; k += 50) {
        // Close but not equal, because 314 steps do not quite close a turn; 1e-4 deg of longitude
        // is about 7 m at this latitude.
        EXPECT_NEAR(t.p[2 * (k + 314)], t.p[2 * k], 1e-4) << k;
    }
    // point 628 lies just short of point 0
    EXPECT_NE(t.p[2 * 628], t.p[0]);
    EXPECT_NEAR(t.p[2 * 628], t.p[0], 1e-4);
}

TEST(EllipseShape, CircularErrorGivesACircle) {
    // at longitude 0 on the equator east is y and north is z, exactly
    const Matrix3 exact{50, 0, 0, 0, 62500, 0, 0, 0, 62500};
    // Exact equality can be asked because the sines of both angles are zero and the two horizontal
    // variances are both 250^2.
    const gdop::Ellipse_Shape e = gdop::Ellipse_Shape_Of(exact, 0.0, 0.0, 0.5);
    EXPECT_EQ(e.theta, 0.0);
    EXPECT_EQ(e.a1, e.a2);
    const Trace t = Points(exact, 0.0, 0.0, 0.5);
    for (int i = 0; i < 629; ++i) {
        const double east = t.p[2 * i] / kR2D * 6378140.0;
        const double north = t.p[2 * i + 1] / kR2D * 6356752.3142;
        EXPECT_NEAR(std::hypot(east, north), e.a1, 1e-9 * e.a1) << i;
    }
    // circular up to rounding, elsewhere
    const Matrix3 p = FromLocal(Local(250, 250, 0.0), 12.0, 47.0);
    // Only finiteness is asked: rotation may leave the two variances differing in their last bits,
    // and a near circle has no meaningful axis direction.
    for (double v : Points(p, 12.0, 47.0, 0.5).p)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(EllipseShape, OneDimensionalErrorGivesASegment) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n = 0; n < 2000; ++n) {
        const double v[3] = {u(rng) * 300, u(rng) * 300, u(rng) * 300};
        Matrix3 p;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                p[3 * r + c] = v[r] * v[c];
        // The covariance v v^T has rank one, so the minor axis is zero in exact arithmetic.
        // Rounding can push its variance slightly below zero, where a plain square root would give
        // NaN.
        const gdop::Ellipse_Shape e = gdop::Ellipse_Shape_Of(p, 20.0, 30.0, 0.9);
        ASSERT_TRUE(std::isfinite(e.a2)) << n;
        EXPECT_LE(e.a2, 1e-5 * e.a1) << n;
        const Trace t = Points(p, 20.0, 30.0, 0.9);
        for (double x : t.p)
            ASSERT_TRUE(std::isfinite(x)) << n;
    }
}

TEST(EllipsePoints, UndeterminedCovarianceGivesNaNPoints) {
    Matrix3 p;
    p.fill(std::numeric_limits<double>::quiet_NaN());
    // P = 0 is included because its zero scale must not turn an undetermined covariance into a
    // valid-looking point at the target.
    for (double prob : {0.0, 0.5}) {
        const Trace t = Points(p, 3.0, 4.0, prob);
        EXPECT_EQ(t.count, 1258);
        for (double v : t.p)
            EXPECT_TRUE(std::isnan(v));
    }
}

}  // namespace
