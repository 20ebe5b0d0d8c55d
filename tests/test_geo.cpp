#include <gtest/gtest.h>

#include <cmath>

#include "geo/geo.h"

namespace {

using namespace gdop;

// The derived constants must be these very doubles: every map value
// depends on them to the last bit.
TEST(Constants, DerivedValuesAreTheListedDoubles) {
    EXPECT_EQ(kEcc2, 0.006694380069977785);
    EXPECT_EQ(kOneMinusEcc2, 0.9933056199300222);
    EXPECT_EQ(kTwoOverA, 3.1357116891210273e-07);
    EXPECT_EQ(kAOneMinusEcc2, 6335439.72410586);
    EXPECT_EQ(kDegToRad, 0.017453292519943334);
    EXPECT_EQ(kRadToDeg, 57.295779513082195);
    EXPECT_EQ(kSemiMajor, 6378137.4);
    EXPECT_EQ(earth::kExportsPi, 3.1415926535898);
    EXPECT_EQ(kPi, 3.14159265358979323846);
}

TEST(GeoToEcef, PrimeMeridianOnTheEquatorIsTheSemiMajorAxis) {
    const Vec3 p = Geo_To_ECEF({0.0, 0.0, 0.0});
    EXPECT_EQ(p.x, 6378137.4);
    EXPECT_EQ(p.y, 0.0);
    EXPECT_EQ(p.z, 0.0);
    const Vec3 row = Surface_Row(p);
    EXPECT_EQ(row.x, std::nextafter(2.0, 0.0));  // a * (2/a) rounds below 2
    EXPECT_EQ(row.y, 0.0);
    EXPECT_EQ(row.z, 0.0);
}

TEST(GeoToEcef, AntimeridianKeepsTheResidueOfTheLibrarysPi) {
    const Vec3 p = Geo_To_ECEF({180.0, 0.0, -10.0});
    EXPECT_EQ(p.x, -(6378137.4 - 10.0));
    EXPECT_EQ(p.z, 0.0);
    EXPECT_LT(p.y, -1e-8);  // sin(180 * pi/180) is not 0 with this pi
    EXPECT_GT(p.y, -1e-7);
}

TEST(GeoToEcef, NorthPoleIsThePolarSemiAxis) {
    const Vec3 p = Geo_To_ECEF({0.0, 90.0, 0.0});
    EXPECT_LT(p.x, -1e-8);
    EXPECT_GT(p.x, -1e-7);
    EXPECT_NEAR(p.z, 6378137.4 * std::sqrt(1.0 - 0.081819191330505 * 0.081819191330505), 1e-6);
    EXPECT_NEAR(p.z, 6356752.71, 0.01);
}

// Every converted point at height h lies at height h: check against an
// independent inverse through the ellipsoid equation and the normal.
TEST(GeoToEcef, HeightIsAlongTheNormal) {
    for (double lat = -80.0; lat <= 80.0; lat += 20.0) {
        const Vec3 g = Geo_To_ECEF({33.0, lat, 0.0});
        const Vec3 p = Geo_To_ECEF({33.0, lat, 1000.0});
        EXPECT_NEAR(std::sqrt(Dot(p - g, p - g)), 1000.0, 1e-6) << lat;
        // on the surface the scaled ellipsoid equation equals a
        const double f = (g.x * g.x + g.y * g.y) / kSemiMajor + g.z * g.z / kAOneMinusEcc2;
        EXPECT_NEAR(f, kSemiMajor, 1e-6) << lat;
        // the surface row is the gradient of that equation: parallel to p - g
        const Vec3 n = Surface_Row(g);
        const Vec3 d = p - g;
        const double cosAngle = Dot(n, d) / std::sqrt(Dot(n, n) * Dot(d, d));
        EXPECT_NEAR(cosAngle, 1.0, 1e-12) << lat;
    }
}

TEST(SurfaceRow, IsTheGradientOfTheScaledEllipsoidEquation) {
    const Vec3 t = Geo_To_ECEF({16.4, 48.2, 0.0});
    auto f = [](long double x, long double y, long double z) {
        return (x * x + y * y) / 6378137.4L + z * z / 6335439.72410586L;
    };
    const long double h = 1.0L;
    const Vec3 row = Surface_Row(t);
    const long double gx = (f(t.x + h, t.y, t.z) - f(t.x - h, t.y, t.z)) / (2 * h);
    const long double gy = (f(t.x, t.y + h, t.z) - f(t.x, t.y - h, t.z)) / (2 * h);
    const long double gz = (f(t.x, t.y, t.z + h) - f(t.x, t.y, t.z - h)) / (2 * h);
    EXPECT_NEAR(row.x, static_cast<double>(gx), 1e-12);
    EXPECT_NEAR(row.y, static_cast<double>(gy), 1e-12);
    EXPECT_NEAR(row.z, static_cast<double>(gz), 1e-12);
}

}  // namespace
