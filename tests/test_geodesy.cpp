// Geodesy of the engine's options, against GeographicLib: elevations over
// the ellipsoid normal (visibility) and the geodesic ellipse outline.
#include <gtest/gtest.h>

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/LocalCartesian.hpp>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geo/geo.h"
#include "geo/outline.h"
#include "geo/visibility.h"
#include "support/test_support.h"

namespace {

using gdop::Vec3;

// Elevations agree to far below anything a threshold could care about;
// the library's pi differs from the true one in the 14th digit.
constexpr double kElevationTolerance = 1e-9;  // deg
// GeographicLib's direct and inverse problems agree to about 15 nm.
constexpr double kGeodesicTolerance = 1e-6;  // m

// The library's own ellipsoid, for GeographicLib: a and the flattening
// 1 - sqrt(1 - e^2).
const GeographicLib::Geocentric& Library_Ellipsoid() {
    static const GeographicLib::Geocentric g(gdop::kSemiMajor, 1.0 - std::sqrt(1.0 - gdop::kEcc2));
    return g;
}

// Elevation (deg) of ECEF point s seen from the geodetic node (lon, lat,
// height): s in the node's east-north-up frame by GeographicLib.
double Independent_Elevation_Deg(double lonDeg, double latDeg, double h, const Vec3& s) {
    double lat = 0.0, lon = 0.0, height = 0.0;
    Library_Ellipsoid().Reverse(s.x, s.y, s.z, lat, lon, height);
    const GeographicLib::LocalCartesian enu(latDeg, lonDeg, h, Library_Ellipsoid());
    double east = 0.0, north = 0.0, up = 0.0;
    enu.Forward(lat, lon, height, east, north, up);
    return std::atan2(up, std::hypot(east, north)) * 180.0 / gdop_test::kTruePi;
}

Vec3 Satellite(double lonDeg, double latDeg = 0.0, double radius = gdop_test::kGeoRadius) {
    const double l = lonDeg * gdop_test::kTruePi / 180.0, p = latDeg * gdop_test::kTruePi / 180.0;
    return {radius * std::cos(p) * std::cos(l), radius * std::cos(p) * std::sin(l),
            radius * std::sin(p)};
}

struct Node {
    std::string name;
    double lon, lat, height;
    friend void PrintTo(const Node& n, std::ostream* os) { *os << n.name; }
};

const std::vector<Node> kNodes = {
    {"Vienna", 16.37, 48.21, 0.0},     {"Quito", -78.47, -0.18, 2850.0},
    {"Tromso", 18.96, 69.65, 0.0},     {"NearNorthPole", 40.0, 89.9, 0.0},
    {"McMurdo", 166.67, -77.85, 10.0}, {"Antimeridian", 179.99, -16.5, 0.0},
    {"DeadSea", 35.5, 31.5, -430.0},   {"Pacific", -150.0, 5.0, 0.0},
    {"Greenwich", 0.0, 51.48, 45.0},   {"Equator", 11.5, 0.0, 0.0},
};

class Elevation : public testing::TestWithParam<Node> {};

TEST_P(Elevation, MatchesTheEastNorthUpFrame) {
    const Node& n = GetParam();
    const Vec3 p = gdop::Geo_To_ECEF({n.lon, n.lat, n.height});
    const Vec3 up = gdop::Geodetic_Up_Deg(n.lon, n.lat);
    // geostationary and inclined, a low orbit overhead and one far off
    for (const Vec3& s :
         {Satellite(10.0), Satellite(13.0), Satellite(-100.0, 5.0),
          Satellite(n.lon + 3.0, n.lat - 2.0, 7.0e6), Satellite(n.lon + 40.0, n.lat, 7.0e6)}) {
        const double expected = Independent_Elevation_Deg(n.lon, n.lat, n.height, s);
        EXPECT_NEAR(gdop::Elevation_Deg(p, up, s), expected, kElevationTolerance);
        // the threshold test decides on the same elevation, up to rounding
        const gdop::Horizon_Test below = gdop::Horizon_Test_Of(&s, 1, expected - 1e-6);
        const gdop::Horizon_Test above = gdop::Horizon_Test_Of(&s, 1, expected + 1e-6);
        EXPECT_TRUE(gdop::Sees_All(below, p, up)) << expected;
        EXPECT_FALSE(gdop::Sees_All(above, p, up)) << expected;
    }
}

INSTANTIATE_TEST_SUITE_P(Nodes, Elevation, testing::ValuesIn(kNodes), gdop_test::CaseName());

// ------------------------------------------------- geodetic of a position

// Positions from the centre of the Earth to beyond GEO, on the axis, at
// the antimeridian and below the surface, each against GeographicLib's
// own inverse on the library's ellipsoid.
struct Position {
    std::string name;
    Vec3 ecef_m;
    friend void PrintTo(const Position& p, std::ostream* os) { *os << p.name; }
};

const std::vector<Position> kPositions = {
    {"GeoAt13E", Satellite(13.0)},
    {"InclinedGeo", Satellite(-100.0, 5.0)},
    {"LeoAt45N", Satellite(30.0, 45.0, 6378137.0 + 500e3)},
    {"SouthernLeo", Satellite(170.0, -72.0, 6378137.0 + 800e3)},
    {"Antimeridian", Satellite(180.0, 10.0)},
    {"NorthPoleHigh", {0.0, 0.0, 7.0e6}},
    {"SouthPoleSurface", {0.0, 0.0, -6356752.0}},
    {"NearlyOnTheAxis", {1e-3, -2e-3, 4.0e7}},
    {"ViennaSurface", gdop::Geo_To_ECEF({16.37, 48.21, 0.0})},
    {"DeadSeaBelow", gdop::Geo_To_ECEF({35.5, 31.5, -430.0})},
    {"DeepInside", Satellite(60.0, 30.0, 2.0e6)},
    {"BeyondGeo", Satellite(-45.0, 60.0, 4.0e8)},
};

class Geodetic_Position : public testing::TestWithParam<Position> {};

TEST_P(Geodetic_Position, MatchesGeographicLibOnTheLibrarysEllipsoid) {
    const Vec3& p = GetParam().ecef_m;
    double lat = 0.0, lon = 0.0, h = 0.0;
    Library_Ellipsoid().Reverse(p.x, p.y, p.z, lat, lon, h);
    const gdop::Geodetic g = gdop::Geodetic_Of({p.x, p.y, p.z});
    // The library's degrees differ from GeographicLib's (true pi) in the
    // 14th digit; a nanometre of height at the surface is the rounding of
    // GeographicLib's own solution.
    EXPECT_NEAR(g.lat_deg, lat, 1e-11);
    if (std::hypot(p.x, p.y) > 1.0) {
        EXPECT_NEAR(g.lon_deg, lon, 1e-11);
    }
    EXPECT_NEAR(g.height_m, h, 1e-8 * std::max(1.0, std::fabs(h)));
}

// A point the library placed (its own forward conversion) comes back to its
// own coordinates.
TEST_P(Geodetic_Position, ForwardOfTheResultIsThePosition) {
    const Vec3& p = GetParam().ecef_m;
    const gdop::Geodetic g = gdop::Geodetic_Of({p.x, p.y, p.z});
    const Vec3 q = gdop::Geo_To_ECEF({g.lon_deg, g.lat_deg, g.height_m});
    const double r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    EXPECT_NEAR(q.x, p.x, 1e-15 * r + 1e-9);
    EXPECT_NEAR(q.y, p.y, 1e-15 * r + 1e-9);
    EXPECT_NEAR(q.z, p.z, 1e-15 * r + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Positions, Geodetic_Position, testing::ValuesIn(kPositions),
                         gdop_test::CaseName());

// Up is the ellipsoid normal, not the geocentric radius: at 45 deg they
// differ by 0.19 deg, and a threshold between the two elevations is
// decided by the normal's.
// A satellite exactly at the minimum elevation is seen ("at or above"): on
// the horizon plane with a 0 deg minimum, at the zenith with a 90 deg one.
// Node (equator, prime meridian: up is (1, 0, 0) exactly) and satellites
// are exact in floating point, so a strict comparison in the test fails.
struct Threshold_Case {
    std::string name;
    Vec3 sat;  // ECEF, m
    double min_elevation_deg;
    bool seen;
    friend void PrintTo(const Threshold_Case& c, std::ostream* os) { *os << c.name; }
};

TEST(Visibility, ExactlyAtTheMinimumIsSeen) {
    const double a = 6378137.0;
    const Vec3 p{a, 0.0, 0.0};
    const Vec3 up = gdop::Geodetic_Up_Deg(0.0, 0.0);
    ASSERT_EQ(up.x, 1.0);
    ASSERT_EQ(up.y, 0.0);
    ASSERT_EQ(up.z, 0.0);
    const Threshold_Case cases[] = {
        {"OnTheHorizonAtZero", {a, 4.0e7, 0.0}, 0.0, true},
        {"OneMetreBelowTheHorizon", {a - 1.0, 4.0e7, 0.0}, 0.0, false},
        {"AtTheZenithAtNinety", {a + 3.6e7, 0.0, 0.0}, 90.0, true},
        {"OneMetreOffTheZenithAtNinety", {a + 3.6e7, 1.0, 0.0}, 90.0, false},
    };
    for (const Threshold_Case& c : cases) {
        const gdop::Horizon_Test h = gdop::Horizon_Test_Of(&c.sat, 1, c.min_elevation_deg);
        EXPECT_EQ(gdop::Sees_All(h, p, up), c.seen) << c.name;
    }
}

TEST(Visibility, UpIsTheEllipsoidNormal) {
    const double lon = 10.0, lat = 45.0;
    const Vec3 p = gdop::Geo_To_ECEF({lon, lat, 0.0});
    const Vec3 s = Satellite(10.0);  // due south: the normals' whole tilt
    const Vec3 geodetic = gdop::Geodetic_Up_Deg(lon, lat);
    const double r = std::sqrt(gdop::Dot(p, p));
    const Vec3 geocentric{p.x / r, p.y / r, p.z / r};
    const double e1 = gdop::Elevation_Deg(p, geodetic, s),
                 e2 = gdop::Elevation_Deg(p, geocentric, s);
    ASSERT_GT(std::fabs(e1 - e2), 0.18);
    const double between = 0.5 * (e1 + e2);
    const gdop::Horizon_Test h = gdop::Horizon_Test_Of(&s, 1, between);
    EXPECT_EQ(gdop::Sees_All(h, p, geodetic), e1 > e2);
}

// The Pacific does not see satellites at 10 and 13 deg east at all, the
// area under them sees both; every satellite must be seen.
TEST(Visibility, AntipodeOfTheSatellitesSeesNone) {
    const gdop_test::Europe e;
    const Vec3 sats[2] = {gdop::Vec3_From(e.sat1.data()), gdop::Vec3_From(e.sat2.data())};
    const gdop::Horizon_Test h = gdop::Horizon_Test_Of(sats, 2, 0.0);
    struct Case {
        double lon, lat;
        bool sees;
    };
    // from geostationary orbit the horizon lies 81.3 deg of arc from the
    // point under the satellite
    const Case cases[] = {{-168.5, 0.0, false}, {-150.0, 20.0, false}, {11.5, 0.0, true},
                          {16.37, 48.21, true}, {11.5, 80.0, true},    {11.5, 82.5, false},
                          {-67.5, 0.0, true},   {-72.0, 0.0, false},   {93.0, 0.0, false}};
    for (const Case& c : cases) {
        const Vec3 p = gdop::Geo_To_ECEF({c.lon, c.lat, 0.0});
        EXPECT_EQ(gdop::Sees_All(h, p, gdop::Geodetic_Up_Deg(c.lon, c.lat)), c.sees)
            << c.lon << " " << c.lat;
    }
    // at 69.5 deg west satellite 1 (10 E) is up, satellite 2 (13 E) is
    // down: no fix
    const Vec3 p = gdop::Geo_To_ECEF({-69.5, 0.0, 0.0});
    const Vec3 up = gdop::Geodetic_Up_Deg(-69.5, 0.0);
    ASSERT_GT(gdop::Elevation_Deg(p, up, sats[0]), 0.0);
    ASSERT_LT(gdop::Elevation_Deg(p, up, sats[1]), 0.0);
    EXPECT_FALSE(gdop::Sees_All(h, p, up));
    EXPECT_TRUE(gdop::Sees_All(gdop::Horizon_Test_Of(sats, 1, 0.0), p, up));
}

// A map row's hidden nodes are those whose independently computed
// elevation of some satellite is below the minimum.
TEST(Visibility, HiddenNodesOfARowMatchTheIndependentElevation) {
    const gdop_test::Europe e;
    const Vec3 sats[2] = {gdop::Vec3_From(e.sat1.data()), gdop::Vec3_From(e.sat2.data())};
    const double minElevation = 5.0;
    const gdop::Horizon_Test h = gdop::Horizon_Test_Of(sats, 2, minElevation);
    for (double lat : {-75.0, -30.0, 0.0, 45.5, 74.0}) {
        std::vector<double> lon, cosLon, sinLon;
        for (double l = -180.0; l <= 180.0; l += 0.5) {
            lon.push_back(l);
            cosLon.push_back(std::cos(l * gdop::kDegToRad));
            sinLon.push_back(std::sin(l * gdop::kDegToRad));
        }
        const int n = static_cast<int>(lon.size());
        std::vector<bool> hidden(lon.size(), false);
        gdop::For_Hidden_In_Row(h, lat, n, cosLon.data(), sinLon.data(),
                                [&](int j) { hidden[static_cast<std::size_t>(j)] = true; });
        int seen = 0;
        for (std::size_t j = 0; j < lon.size(); ++j) {
            const double low = std::fmin(Independent_Elevation_Deg(lon[j], lat, 0.0, sats[0]),
                                         Independent_Elevation_Deg(lon[j], lat, 0.0, sats[1]));
            EXPECT_EQ(hidden[j], low < minElevation) << lat << " " << lon[j] << " " << low;
            seen += hidden[j] ? 0 : 1;
        }
        // the satellites' side of the Earth, never all of it
        EXPECT_LT(seen, n / 2 + 1) << lat;
        if (std::fabs(lat) < 70.0) {
            EXPECT_GT(seen, 0) << lat;
        }
    }
}

TEST(Visibility, SatelliteAtTheNodeOrNotFiniteIsNotSeen) {
    const Vec3 p = gdop::Geo_To_ECEF({10.0, 0.0, 0.0});
    const Vec3 up = gdop::Geodetic_Up_Deg(10.0, 0.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Vec3& s : {p, Vec3{nan, 0.0, 0.0}, Vec3{p.x + 1.0, p.y, nan}}) {
        const gdop::Horizon_Test h = gdop::Horizon_Test_Of(&s, 1, -90.0);
        EXPECT_FALSE(gdop::Sees_All(h, p, up));
    }
    EXPECT_TRUE(std::isnan(gdop::Elevation_Deg(p, up, p)));
}

// ----------------------------------------------------------------- outline

struct Outline_Case {
    std::string name;
    double lon, lat;  // deg
    double a1, a2;    // m
    double azimuth;   // of the major axis, deg from north
    bool roundPole;   // the outline encloses a pole
    friend void PrintTo(const Outline_Case& c, std::ostream* os) { *os << c.name; }
};

const std::vector<Outline_Case> kOutlines = {
    {"Vienna", 16.37, 48.21, 5000.0, 2000.0, 30.0, false},
    {"LargeOverMadrid", -3.70, 40.42, 400e3, 120e3, 100.0, false},
    {"Circle", 12.5, 41.9, 1500.0, 1500.0, 0.0, false},
    {"NearNorthPole", 40.0, 89.9, 3000.0, 1000.0, 75.0, false},
    {"RoundNorthPole", 40.0, 89.9, 50e3, 20e3, 75.0, true},
    {"RoundSouthPole", -120.0, -89.9, 30e3, 15e3, 160.0, true},
    {"Antimeridian", 179.99, -16.5, 10e3, 4000.0, 90.0, false},
    {"AntimeridianWest", -179.99, 65.0, 20e3, 5000.0, 45.0, false},
};

// The radius (m) of the ellipse a1, a2 in the direction psi (rad) from the
// major axis, in polar form about the centre.
double Radius(double a1, double a2, double psi) {
    return a1 * a2 / std::hypot(a2 * std::cos(psi), a1 * std::sin(psi));
}

class GeodesicOutline : public testing::TestWithParam<Outline_Case> {};

TEST_P(GeodesicOutline, EachPointIsAtTheRadiusOfItsAzimuth) {
    const Outline_Case& c = GetParam();
    std::vector<std::array<double, 2>> out(gdop::kOutlineSegments + 1);
    ASSERT_TRUE(gdop::Geodesic_Outline(c.lon, c.lat, c.a1, c.a2, c.azimuth, gdop::kOutlineSegments,
                                       out.data()));
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    for (std::size_t k = 0; k < gdop::kOutlineSegments; ++k) {
        double s12 = 0.0, azi1 = 0.0, azi2 = 0.0;
        g.Inverse(c.lat, c.lon, out[k][1], out[k][0], s12, azi1, azi2);
        const double psi = (azi1 - c.azimuth) * gdop_test::kTruePi / 180.0;
        EXPECT_NEAR(s12, Radius(c.a1, c.a2, psi), kGeodesicTolerance) << "point " << k;
    }
}

TEST_P(GeodesicOutline, IsOneClosedTurnWithoutJumps) {
    const Outline_Case& c = GetParam();
    std::vector<std::array<double, 2>> out(gdop::kOutlineSegments + 1);
    ASSERT_TRUE(gdop::Geodesic_Outline(c.lon, c.lat, c.a1, c.a2, c.azimuth, gdop::kOutlineSegments,
                                       out.data()));
    double swept = 0.0;
    for (std::size_t k = 0; k <= gdop::kOutlineSegments; ++k) {
        EXPECT_LE(std::fabs(out[k][1]), 90.0) << k;
        if (k > 0) {
            const double step = out[k][0] - out[k - 1][0];
            EXPECT_LT(std::fabs(step), 180.0) << k;
            swept += step;
        }
    }
    EXPECT_LT(std::fabs(out[0][0] - c.lon), 180.0);
    // closed on point 0, one turn of longitude further round a pole
    EXPECT_EQ(out.back()[1], out[0][1]);
    EXPECT_EQ(std::fabs(out.back()[0] - out[0][0]), c.roundPole ? 360.0 : 0.0);
    EXPECT_NEAR(std::fabs(swept), c.roundPole ? 360.0 : 0.0, 1e-9);
    if (!c.roundPole) {
        for (const auto& p : out)
            EXPECT_LT(std::fabs(p[0] - c.lon), 180.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, GeodesicOutline, testing::ValuesIn(kOutlines),
                         gdop_test::CaseName());

TEST(GeodesicOutlineInput, RefusedWithoutWriting) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double lon, lat, a1, a2, az;
        std::size_t n;
    };
    const Case cases[] = {
        {"lon NaN", nan, 0.0, 10.0, 5.0, 0.0, 8},
        {"lat beyond pole", 0.0, 90.5, 10.0, 5.0, 0.0, 8},
        {"a1 infinite", 0.0, 0.0, inf, 5.0, 0.0, 8},
        {"a2 NaN", 0.0, 0.0, 10.0, nan, 0.0, 8},
        {"a2 negative", 0.0, 0.0, 10.0, -1.0, 0.0, 8},
        {"a1 below a2", 0.0, 0.0, 4.0, 5.0, 0.0, 8},
        {"azimuth NaN", 0.0, 0.0, 10.0, 5.0, nan, 8},
        {"no segments", 0.0, 0.0, 10.0, 5.0, 0.0, 0},
    };
    for (const Case& c : cases) {
        std::array<double, 2> out[9];
        for (auto& p : out)
            p = {-1.0, -1.0};
        EXPECT_FALSE(gdop::Geodesic_Outline(c.lon, c.lat, c.a1, c.a2, c.az, c.n, out)) << c.what;
        for (const auto& p : out)
            EXPECT_TRUE(p[0] == -1.0 && p[1] == -1.0) << c.what;
    }
}

// A point error (both axes zero) is drawn as the target itself; at the
// pole every azimuth is a meridian, and the outline stays finite.
TEST(GeodesicOutlineInput, DegenerateEllipsesStayOnTheEllipsoid) {
    std::array<double, 2> out[9];
    ASSERT_TRUE(gdop::Geodesic_Outline(7.0, 47.0, 0.0, 0.0, 0.0, 8, out));
    for (const auto& p : out) {
        EXPECT_NEAR(p[0], 7.0, 1e-12);
        EXPECT_NEAR(p[1], 47.0, 1e-12);
    }
    ASSERT_TRUE(gdop::Geodesic_Outline(0.0, 90.0, 2000.0, 1000.0, 0.0, 8, out));
    for (const auto& p : out) {
        EXPECT_TRUE(std::isfinite(p[0]));
        EXPECT_LT(p[1], 90.0);
        EXPECT_GT(p[1], 89.9);
    }
}

}  // namespace
