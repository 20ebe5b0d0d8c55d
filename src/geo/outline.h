// outline -- an error ellipse drawn on the WGS 84 ellipsoid by geodesics.
//
// A horizontal error ellipse lives in the tangent plane at its target; a
// map wants it on the ellipsoid. Each outline point lies on the geodesic
// from the target at the azimuth of the ellipse point, at the geodesic
// distance of the ellipse's radius for that azimuth (GeographicLib's direct
// problem, accurate to nanometres). Unlike a fixed metres-per-degree
// conversion this stays exact near the poles and across the antimeridian.
//
// Built only where GeographicLib is (not into the exports' DLL).
#pragma once

#include <array>
#include <cstddef>

namespace gdop {

// Segments of the engine's outline: 360 (one point per degree of the
// ellipse's parametric angle), so 361 points with the closing one.
inline constexpr std::size_t kOutlineSegments = 360;

// Geodesic_Outline -- the outline of an ellipse on the WGS 84 ellipsoid.
//
// Given the target (lonDeg, latDeg; geodetic, deg, |latDeg| <= 90), the
// semi-axes a1 >= a2 >= 0 (m, at the probability wanted), the azimuth of
// the major axis azMajorDeg (deg, clockwise from north) and the number of
// segments n >= 1; writes n + 1 points out[0..n] = {lon, lat} (deg).
// Point k (k < n) is the ellipse's point at parametric angle 2 pi k / n
// from the end of the major axis towards azimuth azMajorDeg + 90; point n
// closes the turn on point 0.
//
// Latitudes lie in [-90, 90]. Longitudes are continuous along the outline:
// each within 180 deg of the one before (the first: of lonDeg), so the
// outline never jumps by 360 deg where it crosses the antimeridian. An
// outline round a pole runs through one full turn of longitude; its closing
// point is then point 0 moved by 360 deg, otherwise point 0 exactly.
//
// Returns false, and writes nothing, when an input is not finite, a2 < 0,
// a1 < a2, |latDeg| > 90 or n is 0.
bool Geodesic_Outline(double lonDeg, double latDeg, double a1, double a2, double azMajorDeg,
                      std::size_t n, std::array<double, 2>* out);

}  // namespace gdop
