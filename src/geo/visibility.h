// visibility -- whether a point on or above the ellipsoid sees a satellite.
//
// Elevation is measured over the local horizon plane of the geodetic
// vertical (the ellipsoid normal, "geodetic up"), not over the geocentric
// radius: at mid-latitudes the two differ by up to 0.19 deg. A point sees a
// satellite when its elevation is at or above the minimum. The per-node
// test compares (S - P).up with sin(minimum) |S - P|, squared, which needs
// neither inverse trigonometry nor a square root and allocates nothing.
#pragma once

#include <algorithm>
#include <cmath>

#include "geo/geo.h"
#include "linalg/vec3.h"

namespace gdop {

// Geodetic_Up -- unit normal to the ellipsoid (ECEF, dimensionless) at
// geodetic latitude and longitude whose cosines and sines are given; the
// same at every height along it.
inline Vec3 Geodetic_Up(double cosLat, double sinLat, double cosLon, double sinLon) {
    return {cosLat * cosLon, cosLat * sinLon, sinLat};
}

// Geodetic_Up_Deg -- the same from longitude and latitude in degrees.
inline Vec3 Geodetic_Up_Deg(double lonDeg, double latDeg) {
    const double lam = lonDeg * kDegToRad, phi = latDeg * kDegToRad;
    return Geodetic_Up(std::cos(phi), std::sin(phi), std::cos(lam), std::sin(lam));
}

// Elevation_Deg -- elevation of ECEF point s (m) seen from ECEF point p (m)
// whose geodetic up is `up`: the angle of s - p over the horizon plane, in
// degrees, -90 .. 90. Formed with atan2 of the vertical and horizontal
// parts, accurate near the zenith as well as near the horizon. NaN when s
// equals p or an input is not finite.
inline double Elevation_Deg(const Vec3& p, const Vec3& up, const Vec3& s) {
    const Vec3 v = s - p;
    const double vertical = Dot(v, up);
    const Vec3 across = v - vertical * up;
    const double horizontal = std::sqrt(Dot(across, across));
    if (vertical == 0.0 && horizontal == 0.0) return std::nan("");
    return std::atan2(vertical, horizontal) * kRadToDeg;
}

// The satellites a node must see, and how high.
struct Horizon_Test {
    Vec3 sat[3];         // ECEF positions, m
    int n = 0;           // satellites in use, 0..3
    double sinMin = 0;   // sin(minimum elevation)
    double sin2Min = 0;  // its square
};

// Horizon_Test_Of -- the test for satellites sat[0..n) (ECEF, m; n <= 3) at
// minimum elevation minElevationDeg (-90 .. 90 deg).
inline Horizon_Test Horizon_Test_Of(const Vec3* sat, int n, double minElevationDeg) {
    Horizon_Test h;
    h.n = std::min(n, 3);
    for (int k = 0; k < h.n; ++k)
        h.sat[k] = sat[k];
    h.sinMin = std::sin(minElevationDeg * kDegToRad);
    h.sin2Min = h.sinMin * h.sinMin;
    return h;
}

// Sees_All -- whether ECEF point p (m) with geodetic up `up` sees every
// satellite of h at or above the minimum elevation. A satellite at p, or a
// non-finite input, counts as not seen. The test v.up >= sin(min) |v| is
// made on squares, so a map's per-node check takes no square root.
inline bool Sees_All(const Horizon_Test& h, const Vec3& p, const Vec3& up) {
    for (int k = 0; k < h.n; ++k) {
        const Vec3 v = h.sat[k] - p;
        const double d2 = (v.z * v.z + v.y * v.y) + v.x * v.x;
        const double vertical = Dot(v, up);
        if (!(d2 > 0.0)) return false;
        const double lhs = vertical * vertical, rhs = h.sin2Min * d2;
        // above a positive minimum: up and steep enough; below a negative
        // one: up, or down but not too steeply
        const bool seen =
            h.sinMin >= 0.0 ? vertical >= 0.0 && lhs >= rhs : vertical >= 0.0 || lhs <= rhs;
        if (!seen) return false;
    }
    return true;
}

// For_Hidden_In_Row -- hidden(j) for every node j of one map row that does
// not see every satellite of h. The row lies at latitude latDeg (deg,
// height 0), its n nodes at the longitudes whose cosines and sines are
// cosLon[j], sinLon[j]; each node is placed exactly as the map's scan
// places it (Geo_Row_Of, Geo_Combine), with the geodetic up of the same
// angles. Does nothing when h has no satellites.
template <class Hidden>
void For_Hidden_In_Row(const Horizon_Test& h, double latDeg, int n, const double* cosLon,
                       const double* sinLon, const Hidden& hidden) {
    if (h.n == 0) return;
    const Geo_Row row = Geo_Row_Of(latDeg, 0.0);
    const double sinLat = std::sin(latDeg * kDegToRad);
    for (int j = 0; j < n; ++j) {
        const Vec3 p = Geo_Combine(row, cosLon[j], sinLon[j]);
        if (!Sees_All(h, p, Geodetic_Up(row.cosLat, sinLat, cosLon[j], sinLon[j]))) hidden(j);
    }
}

}  // namespace gdop
