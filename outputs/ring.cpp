/*
 * Turns an outline into closed polygon rings that fit a map running from -180 to 180. Unwrapped
 * first makes the longitudes continuous, so that the total turn once round tells whether the
 * outline circles a pole. If it does, Around_Pole builds one ring from it; otherwise
 * Geographic_Polygons orients the points, moves their middle into the map and cuts them at the
 * edge they overrun. The helpers pass open rings until Closed or Add_If_Area repeats the first
 * point, which Signed_Area relies on.
 */
#include "outputs/ring.h"

#include <algorithm>
#include <cmath>

namespace gdop_outputs {

namespace {

// A longitude difference taken the short way round, (-180, 180].
double Short_Way(double d_deg) {
    d_deg = std::remainder(d_deg, 360.0);
    // A half turn counts as eastward whichever sign remainder gives it: 540 leaves -180 and
    // becomes 180.
    return d_deg == -180.0 ? 180.0 : d_deg;
}

// Points of outline with longitudes made continuous (each step the short
// way round), latitudes clamped to the globe, closing repeat dropped.
Ring Unwrapped(const Ring& outline) {
    Ring u;
    for (const Lon_Lat& p : outline) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
        const double lat = std::clamp(p[1], -90.0, 90.0);
        if (u.empty()) {
            u.push_back({std::remainder(p[0], 360.0), lat});
            continue;
        }
        const Lon_Lat& q = u.back();
        // Longitudes may leave the map here: 179 followed by -179 gives 181.
        const double lon = q[0] + Short_Way(p[0] - q[0]);
        if (lon != q[0] || lat != q[1]) u.push_back({lon, lat});
    }
    // Compared modulo a full turn, since an outline round a pole ends 360 deg away from where it
    // started.
    while (u.size() > 1 && Short_Way(u.back()[0] - u.front()[0]) == 0.0 &&
           u.back()[1] == u.front()[1])
        u.pop_back();
    return u;
}

Ring Closed(Ring r) {
    if (!r.empty() && r.front() != r.back()) r.push_back(r.front());
    return r;
}

Ring Shifted(Ring r, double by_deg) {
    for (Lon_Lat& p : r)
        p[0] += by_deg;
    return r;
}

// Sutherland-Hodgman against the half-plane side * (lon - x) <= 0, which
// for a region as convex as an error ellipse gives its one piece there.
Ring Clipped(const Ring& open, double x_deg, double side) {
    Ring out;
    const std::size_t n = open.size();
    for (std::size_t k = 0; k < n; ++k) {
        const Lon_Lat& a = open[k];
        const Lon_Lat& b = open[(k + 1) % n];
        const bool a_in = side * (a[0] - x_deg) <= 0.0, b_in = side * (b[0] - x_deg) <= 0.0;
        if (a_in) out.push_back(a);
        if (a_in != b_in) {
            // a and b lie on different sides of x_deg, so their longitudes differ and the divisor
            // is not zero.
            const double t = (x_deg - a[0]) / (b[0] - a[0]);
            out.push_back({x_deg, a[1] + t * (b[1] - a[1])});
        }
    }
    return out;
}

void Add_If_Area(std::vector<Ring>& to, Ring r) {
    r = Closed(std::move(r));
    if (r.size() >= 4 && Signed_Area(r) > 0.0) to.push_back(std::move(r));
}

// The outline crosses every meridian: follow it eastward from -180 to 180
// and close over the pole on its side.
std::vector<Ring> Around_Pole(Ring u, double turn_deg) {
    if (turn_deg < 0.0) std::reverse(u.begin(), u.end());
    const std::size_t n = u.size();
    double mean_lat = 0.0;
    for (const Lon_Lat& p : u)
        mean_lat += p[1];
    const bool north = mean_lat >= 0.0;
    // The eastward curve repeats every turn shifted by 360 deg.
    auto at = [&](std::size_t k) {
        Lon_Lat p = u[k % n];
        p[0] += 360.0 * static_cast<double>(k / n);
        return p;
    };
    // x is the first antimeridian at or east of u[0]: a start at 10 gives 180.
    const double x = -180.0 + 360.0 * std::ceil((u[0][0] + 180.0) / 360.0);
    std::size_t first = 0;
    while (!(at(first)[0] <= x && at(first + 1)[0] > x) && first < 2 * n)
        ++first;
    auto cross = [&](std::size_t k, double at_x) {
        const Lon_Lat a = at(k), b = at(k + 1);
        return Lon_Lat{at_x, a[1] + (at_x - a[0]) / (b[0] - a[0]) * (b[1] - a[1])};
    };
    Ring r{cross(first, x)};
    std::size_t k = first + 1;
    // Points that do not advance east are skipped, so longitudes only grow along the ring's
    // outline part.
    for (; k < first + 2 * n && at(k)[0] < x + 360.0; ++k)
        if (at(k)[0] > r.back()[0]) r.push_back(at(k));
    r.push_back(cross(k - 1, x + 360.0));
    r = Shifted(std::move(r), -180.0 - x);
    r.front()[0] = -180.0;
    r.back()[0] = 180.0;
    const double pole = north ? 90.0 : -90.0;
    r.push_back({180.0, pole});
    r.push_back({-180.0, pole});
    r = Closed(std::move(r));
    // East along the outline and back along a pole above it runs counter-clockwise; with the pole
    // below, the same walk is clockwise.
    if (!north) std::reverse(r.begin(), r.end());
    return {r};
}

}  // namespace

double Signed_Area(const Ring& r) {
    double twice = 0.0;
    for (std::size_t k = 0; k + 1 < r.size(); ++k)
        twice += r[k][0] * r[k + 1][1] - r[k + 1][0] * r[k][1];
    return 0.5 * twice;
}

std::vector<Ring> Geographic_Polygons(const Ring& outline) {
    Ring u = Unwrapped(outline);
    if (u.size() < 3) return {};
    // The closing step is included, so turn is near 0 or a multiple of 360: points at 0, 120 and
    // 240 give 360.
    const double turn = u.back()[0] + Short_Way(u.front()[0] - u.back()[0]) - u.front()[0];
    if (std::fabs(turn) > 180.0) return Around_Pole(std::move(u), turn);

    if (Signed_Area(Closed(u)) < 0.0) std::reverse(u.begin(), u.end());
    double lo = u[0][0], hi = u[0][0];
    for (const Lon_Lat& p : u) {
        lo = std::min(lo, p[0]);
        hi = std::max(hi, p[0]);
    }
    // Centre the area's longitudes in [-180, 180).
    const double shift = std::remainder(0.5 * (lo + hi), 360.0) - 0.5 * (lo + hi);
    u = Shifted(std::move(u), shift);
    lo += shift;
    hi += shift;
    std::vector<Ring> out;
    if (hi > 180.0) {
        Add_If_Area(out, Clipped(u, 180.0, 1.0));
        Add_If_Area(out, Shifted(Clipped(u, 180.0, -1.0), -360.0));
    } else if (lo < -180.0) {
        // Longitudes 175 to 195 arrive here as -185 to -165: the piece west of -180 moves to 175
        // to 180, the rest stays.
        Add_If_Area(out, Shifted(Clipped(u, -180.0, 1.0), 360.0));
        Add_If_Area(out, Clipped(u, -180.0, -1.0));
    } else {
        Add_If_Area(out, u);
    }
    for (Ring& r : out)
        for (Lon_Lat& p : r)
            p[0] = std::clamp(p[0], -180.0, 180.0);
    return out;
}

}  // namespace gdop_outputs
