// grid -- the latitude/longitude grid that every map scans.
//
// nLat = (int)((latMax - latMin)/step + 1.0), nLon likewise; the axes are
// built by repeated addition from the minimum (never min + k*step), so a
// row lies exactly where the accumulated sum falls. The map is row-major:
// row i, column j at index i*nLon + j. Nodes lie on the ellipsoid.
#pragma once

#include <cmath>
#include <new>

#include "core/buffer.h"
#include "geo/geo.h"

namespace gdop {

// Grid_Count -- number of nodes on one axis from min to max (deg) at step.
// Throws std::bad_alloc when the quotient is NaN or its truncation does not
// fit a 32-bit signed integer (zero step, infinite bounds): such a grid
// cannot be laid, and refusing it is the same failure as a grid too large.
inline int Grid_Count(double min, double max, double step) {
    const double q = (max - min) / step + 1.0;
    if (!(q > -2147483649.0 && q < 2147483648.0)) throw std::bad_alloc();
    return static_cast<int>(q);
}

// Fill_Axis -- axis[k] = axis[k-1] + step from axis[0] = min, n values.
inline void Fill_Axis(double min, double step, int n, double* axis) {
    double v = min;
    for (int k = 0; k < n; ++k) {
        axis[k] = v;
        v = v + step;
    }
}

// The longitude columns of one grid and their cosines and sines, shared
// by every row of a scan.
struct Grid_Columns {
    int n = 0;
    Doubles lon, cosLon, sinLon;
};

// Columns_Of -- the n columns from min at step. Throws std::bad_alloc.
inline Grid_Columns Columns_Of(double min, double step, int n) {
    Grid_Columns c;
    c.n = n;
    c.lon.reset(New_Doubles(n));
    Fill_Axis(min, step, n, c.lon.get());
    c.cosLon.reset(New_Doubles(n));
    c.sinLon.reset(New_Doubles(n));
    for (int j = 0; j < n; ++j) {
        const double lam = c.lon[j] * kDegToRad;
        c.cosLon[j] = std::cos(lam);
        c.sinLon[j] = std::sin(lam);
    }
    return c;
}

// The axes of one map: latitudes of the rows, columns with their trig.
struct Grid_Axes {
    int nLat = 0;
    Doubles lat;
    Grid_Columns cols;
};

// Axes_Of -- nLat rows from latMin and nLon columns from lonMin at step (deg).
// Throws std::bad_alloc when a count is negative or too large.
inline Grid_Axes Axes_Of(double latMin, double lonMin, double step, int nLat, int nLon) {
    Grid_Axes g;
    g.nLat = nLat;
    g.lat.reset(New_Doubles(nLat));
    Fill_Axis(latMin, step, nLat, g.lat.get());
    g.cols = Columns_Of(lonMin, step, nLon);
    return g;
}

// Scan_Rows -- value(T) at every node of rows [row0, row1) of g, T the ECEF
// node at height 0; row i, column j goes to out[(i - row0)*nLon + j]. Rows
// are independent, so disjoint row ranges may be scanned concurrently.
template <class Value>
void Scan_Rows(const Grid_Axes& g, int row0, int row1, const Value& value, double* out) {
    const int nLon = g.cols.n;
    for (int i = row0; i < row1; ++i, out += nLon) {
        const Geo_Row row = Geo_Row_Of(g.lat[i], 0.0);
        for (int j = 0; j < nLon; ++j)
            out[j] = value(Geo_Combine(row, g.cols.cosLon[j], g.cols.sinLon[j]));
    }
}

// Scan_Area -- the map over area (4 doubles, deg: lat min, lat max, lon min,
// lon max) at step (deg); rows(g, row0, row1, out) fills rows as Scan_Rows
// does. Order of effects: the counts, the result array, dims = {nLat, nLon},
// then the working axes. Throws std::bad_alloc when the grid is refused
// (Grid_Count), when nLat*nLon is negative or at least 0x20000000 (dims then
// unwritten) or when an axis cannot be obtained (dims written). Nothing is
// leaked on any of these paths.
template <class Rows>
double* Scan_Area(const double* area, double step, int* dims, const Rows& rows) {
    const double latMin = area[0], latMax = area[1], lonMin = area[2], lonMax = area[3];
    const int nLat = Grid_Count(latMin, latMax, step);
    const int nLon = Grid_Count(lonMin, lonMax, step);
    Doubles result(New_Doubles(static_cast<std::int64_t>(nLat) * nLon));
    dims[0] = nLat;
    dims[1] = nLon;
    const Grid_Axes g = Axes_Of(latMin, lonMin, step, nLat, nLon);
    if (nLon > 0) rows(g, 0, nLat, result.get());  // rows without columns hold no node
    return result.release();
}

}  // namespace gdop
