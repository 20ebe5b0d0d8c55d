// outline -- an error ellipse drawn on the WGS 84 ellipsoid by geodesics.
//
// A horizontal error ellipse lives in the tangent plane at its target; a
// map wants it on the ellipsoid. Each outline point lies on the geodesic
// from the target at the azimuth of the ellipse point, at the geodesic
// distance of the ellipse's radius for that azimuth (GeographicLib's direct
// problem, accurate to nanometres). Unlike a fixed metres-per-degree
// conversion this stays exact near the poles and across the antimeridian.
#pragma once

#include <array>
#include <cstddef>

namespace gdop {

// Ellipse_Radius_M -- radius (m) of the ellipse with semi-axes a1 >= a2 >= 0
// (m) in the direction at angle psiRad from its major axis. 0 when a2 is 0
// and the direction is off the major axis; NaN for non-finite input.
double Ellipse_Radius_M(double a1, double a2, double psiRad);

// Geodesic_Outline -- n points of the ellipse around the target (lonDeg,
// latDeg; geodetic, deg), with semi-axes a1 >= a2 >= 0 (m, at the
// probability wanted) and the major axis at azimuth azMajorDeg (clockwise
// from north, deg). Point k is the ellipse's point at parametric angle
// 2 pi k / n from the end of the major axis towards the minor axis's
// azimuth azMajorDeg + 90; one turn, not closed (point n would be point 0).
// out[k] = {lon, lat} in degrees: latitudes in [-90, 90]; longitudes
// continuous along the outline (never jumping by 360 deg at the
// antimeridian), within 180 deg of lonDeg unless the outline goes round a
// pole, where they run through one full turn. Returns false, and writes
// nothing, when an input is not finite, a2 < 0 or a1 < a2, or |latDeg| > 90.
bool Geodesic_Outline(double lonDeg, double latDeg, double a1, double a2, double azMajorDeg,
                      std::size_t n, std::array<double, 2>* out);

}  // namespace gdop
