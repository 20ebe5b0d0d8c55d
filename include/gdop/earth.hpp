// earth.hpp -- the one Earth model of gdop: the ellipsoid every geodetic
// coordinate of the library lies on, its constants and where they come
// from, the Earth's gravity and rotation for orbits, and the geodetic point
// of an ECEF position (the sub-point of a satellite).
//
// The ellipsoid. a = 6378137.4 m, e = 0.081819191330505: the ellipsoid of
// the seven C exports (gdop.h), kept to the last digit, since every map,
// ellipse and fix the library gives depends on exactly these doubles. It is
// close to WGS 84 (a = 6378137 m, 1/f = 298.257223563, e =
// 0.0818191908426215) but not WGS 84: a is 0.4 m longer and e larger by
// 4.9e-10, so that a geodetic point's ECEF position lies about 0.4 m
// farther out than on WGS 84. Maps, ellipses, stations, the
// reference emitter, visibility (the ellipsoid normal) and the sub-points
// that the pictures and the explorer mark are all on this ellipsoid.
//
// One exception, on purpose: the geodesic outline of an ellipse
// (Ellipse::outline_deg) is drawn by GeographicLib on its WGS 84. An
// outline's points differ from the same geodesics on this ellipsoid by
// about 6e-8 of the ellipse's radius (6 mm at 100 km), far below what an
// outline shows; every outline already written stays as it was.
//
// Pi. kPi is the double nearest pi, used wherever the library converts
// angles for itself. The exports convert degrees with their own rounding,
// earth::kExportsPi = 3.1415926535898 (2.1e-14 above kPi); it is kept for
// them and for the nodes of a map, which must stay bit for bit.
#pragma once

#include <array>
#include <cmath>

namespace gdop {

// The double nearest pi.
inline constexpr double kPi = 3.141592653589793;

namespace earth {

// The ellipsoid (see above).
inline constexpr double kSemiMajor_m = 6378137.4;           // a
inline constexpr double kEccentricity = 0.081819191330505;  // e, first eccentricity
// Pi as the exports write it, in their degree-radian conversions only.
inline constexpr double kExportsPi = 3.1415926535898;
// The exports' error-ellipse trace turns metres on the local plane into
// degrees with these radii (per radian), east and north.
inline constexpr double kTraceEastRadius_m = 6378140.0;
inline constexpr double kTraceNorthRadius_m = 6356752.3142;

// The Earth's GM (WGS 84, with the atmosphere), m^3/s^2: two-body orbits
// from mean elements.
inline constexpr double kGm_m3_s2 = 3.986004418e14;
// The Earth's rotation rate, rad/s of UT1, as the Earth rotation angle
// (IERS Conventions 2010, ERFA's eraEra00) advances:
// 2 pi 1.00273781191135448 / 86400.
inline constexpr double kRotation_rad_s = 7.292115146706979e-5;

}  // namespace earth

// A geodetic point on the model ellipsoid: longitude (deg east, -180..180),
// latitude (deg north) and height above the ellipsoid (m).
struct Geodetic {
    double lon_deg = 0.0, lat_deg = 0.0, height_m = 0.0;
};

// Geodetic_Of -- the geodetic point of ECEF position ecef_m (m) on the model
// ellipsoid: for a satellite, its sub-point and its height. Latitude by
// the fixed point tan(phi) = (z + e^2 N(phi) sin(phi)) / p, p the distance
// from the axis, from the surface's value; each of the 10 steps gains a
// factor of at least e^2 N / (N + h) < 0.007, so the result is exact to
// rounding for any point farther than a few km from the centre (on the
// axis the longitude is 0). Degrees as the exports convert them
// (earth::kExportsPi), so that a point the library placed comes back to
// its own coordinates. Given a finite position; a non-finite one gives NaN
// or infinite coordinates, nothing else.
inline Geodetic Geodetic_Of(const std::array<double, 3>& ecef_m) {
    constexpr double e2 = earth::kEccentricity * earth::kEccentricity;
    constexpr double deg = 180.0 / earth::kExportsPi;
    const double x = ecef_m[0], y = ecef_m[1], z = ecef_m[2];
    const double p = std::hypot(x, y);
    double phi = std::atan2(z, p * (1.0 - e2));
    for (int k = 0; k < 10; ++k) {
        const double s = std::sin(phi);
        const double n = earth::kSemiMajor_m / std::sqrt(1.0 - e2 * s * s);
        phi = std::atan2(z + e2 * n * s, p);
    }
    const double s = std::sin(phi), c = std::cos(phi);
    Geodetic g;
    g.lon_deg = std::atan2(y, x) * deg;
    g.lat_deg = phi * deg;
    g.height_m = p * c + z * s - earth::kSemiMajor_m * std::sqrt(1.0 - e2 * s * s);
    return g;
}

}  // namespace gdop
