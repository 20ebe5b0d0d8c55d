// geo -- the model ellipsoid's derived constants, physical constants,
// geodetic to ECEF.
//
// The ellipsoid and the exports' pi are those of gdop/earth.hpp, where
// their source is; the derived values are written as the expressions that
// define them, each rounding to the double noted beside it.
#pragma once

#include <cmath>

#include "gdop/earth.hpp"
#include "linalg/vec3.h"

namespace gdop {

inline constexpr double kSemiMajor = earth::kSemiMajor_m;             // a, m
inline constexpr double kEccentricity = earth::kEccentricity;         // e
inline constexpr double kEcc2 = kEccentricity * kEccentricity;        // 0.006694380069977785
inline constexpr double kOneMinusEcc2 = 1.0 - kEcc2;                  // 0.9933056199300222
inline constexpr double kTwoOverA = 2.0 / kSemiMajor;                 // 3.1357116891210273e-07
inline constexpr double kAOneMinusEcc2 = kSemiMajor * kOneMinusEcc2;  // 6335439.72410586
inline constexpr double kDegToRad = earth::kExportsPi / 180.0;        // 0.017453292519943334
inline constexpr double kRadToDeg = 180.0 / earth::kExportsPi;        // 57.295779513082195
inline constexpr double kLightSpeed = 299792458.0;                    // c, m/s
inline constexpr double kEquatorialRadius =
    earth::kTraceEastRadius_m;                                      // m per rad, ellipse east axis
inline constexpr double kPolarRadius = earth::kTraceNorthRadius_m;  // m per rad, ellipse north axis

// Geo_Point: longitude (deg, east +), latitude (deg, north +), height (m).
struct Geo_Point {
    double lon, lat, height;
};

inline Geo_Point Geo_Point_From(const double* p) {
    return {p[0], p[1], p[2]};
}

// Parts of the conversion that depend on the latitude and height only;
// a grid row shares them, so the scan forms them once per row.
struct Geo_Row {
    double cosLat;  // cos(phi)
    double nh;      // N + h, m
    double z;       // ECEF z, m
};

inline Geo_Row Geo_Row_Of(double latDeg, double height) {
    const double phi = latDeg * kDegToRad;
    const double s = std::sin(phi);
    const double n = kSemiMajor / std::sqrt(1.0 - s * (kEcc2 * s));
    return {std::cos(phi), n + height, (n * kOneMinusEcc2 + height) * s};
}

// ECEF of a point from its row part and cos/sin of its longitude; the
// products run left to right, as the full conversion forms them.
inline Vec3 Geo_Combine(const Geo_Row& row, double cosLon, double sinLon) {
    return {cosLon * row.nh * row.cosLat, sinLon * row.nh * row.cosLat, row.z};
}

// Geo_To_ECEF -- geodetic point to ECEF.
// Given p (lon deg, lat deg, height m); returns ECEF x, y, z (m). Accurate to
// the rounding of the few operations it takes; non-finite input gives
// non-finite output and nothing else.
inline Vec3 Geo_To_ECEF(const Geo_Point& p) {
    const double lam = p.lon * kDegToRad;
    return Geo_Combine(Geo_Row_Of(p.lat, p.height), std::cos(lam), std::sin(lam));
}

// Surface_Row -- gradient at ECEF point t (m) of (x^2 + y^2)/a + z^2/(a(1-e^2)),
// the ellipsoid's equation scaled to equal a on the surface; the third row
// of every measurement matrix. Entries are about 2 in size.
inline Vec3 Surface_Row(const Vec3& t) {
    return {t.x * kTwoOverA, t.y * kTwoOverA, (2.0 * t.z) / kAOneMinusEcc2};
}

}  // namespace gdop
