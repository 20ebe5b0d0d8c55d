// ellipse -- the horizontal error ellipse of a position covariance.
//
// The ECEF covariance is turned into the local east/north frame at the
// emitter; the 2x2 horizontal part gives the semi-axes and their
// orientation; the axes are scaled to hold probability p of a 2-D normal
// error; the outline is traced in metres and converted to degrees with
// fixed radii (6378140 m east, divided by cos(lat); 6356752.3142 m north),
// which is accurate to about 0.3 % of the axes: a display aid, not geodesy.
#pragma once

#include "geo/geo.h"
#include "linalg/matrix3.h"

namespace gdop {

inline constexpr int kEllipseDoubles = 1258;  // 629 (lon, lat) points

// The ellipse of one covariance at one probability.
struct Ellipse_Shape {
    double a1;     // semi-major axis, m
    double a2;     // semi-minor axis, m
    double theta;  // direction of a1, rad counter-clockwise from east (-pi/2, pi/2]
    double phi;    // latitude of the emitter, rad
};

// Ellipse_Shape_Of -- semi-axes and orientation of covariance p (ECEF, m^2)
// at (lon0, lat0) (deg) for probability prob (0 <= prob < 1). A circular
// error gives theta = 0; an error that rounding makes slightly less than
// one-dimensional gives a2 = 0. Non-finite p, or prob outside [0, 1), give
// non-finite axes.
Ellipse_Shape Ellipse_Shape_Of(const Matrix3& p, double lon0, double lat0, double prob);

// Ellipse_Points -- the trace of the ellipse of p around target.
// Given p (ECEF covariance, m^2), target (only lon, lat read) and prob;
// returns 1258 new doubles, 629 (lon, lat) points in degrees at
// t = 0, 0.02, ... 12.56 rad (twice around), starting at the end of the
// minor axis. *count is set to 1258 after the last point is stored. Throws
// std::bad_alloc when the array cannot be obtained; *count is then unchanged.
double* Ellipse_Points(const Matrix3& p, const Geo_Point& target, int* count, double prob);

}  // namespace gdop
