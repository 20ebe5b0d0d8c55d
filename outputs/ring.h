// ring -- a closed outline on the globe as the polygons GIS formats want
// (RFC 7946 section 3.1): counter-clockwise exterior rings in longitude /
// latitude, longitudes in [-180, 180], split at the antimeridian, and an
// outline that winds around a pole closed over that pole.
#pragma once

#include <array>
#include <vector>

namespace gdop_outputs {

// (longitude, latitude), deg.
using Lon_Lat = std::array<double, 2>;
using Ring = std::vector<Lon_Lat>;

// Geographic_Polygons -- the polygons that together cover the area inside
// outline, a closed curve given by its points in order (either direction;
// a repeated last point is ignored; longitudes in any convention, each step
// between neighbours taken the short way round). Each returned ring is
// closed (last point equals first), counter-clockwise in (lon, lat),
// longitudes in [-180, 180] and latitudes in [-90, 90]. One ring unless the
// area crosses the antimeridian (then one ring on each side). An outline
// whose longitude turns a full circle encloses the pole it lies nearer to:
// its ring follows the outline from -180 to 180 and returns along that
// pole's parallel. Fewer than 3 distinct points give no polygon.
std::vector<Ring> Geographic_Polygons(const Ring& outline);

// Signed area of a closed ring in the (lon, lat) plane, deg^2: positive
// when counter-clockwise.
double Signed_Area(const Ring& r);

}  // namespace gdop_outputs
