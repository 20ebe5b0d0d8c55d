#include "geo/outline.h"

#include <GeographicLib/Geodesic.hpp>
#include <cmath>

namespace gdop {

namespace {
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kDegPerRad = 57.295779513082320876798154814105;
}  // namespace

bool Geodesic_Outline(double lonDeg, double latDeg, double a1, double a2, double azMajorDeg,
                      std::size_t n, std::array<double, 2>* out) {
    if (!(std::isfinite(lonDeg) && std::isfinite(latDeg) && std::isfinite(a1) &&
          std::isfinite(a2) && std::isfinite(azMajorDeg)))
        return false;
    if (a2 < 0.0 || a1 < a2 || std::fabs(latDeg) > 90.0 || n == 0) return false;
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    for (std::size_t k = 0; k < n; ++k) {
        const double t = kTwoPi * static_cast<double>(k) / static_cast<double>(n);
        const double along = a1 * std::cos(t), across = a2 * std::sin(t);
        // the ellipse point's own azimuth and its distance from the centre:
        // the ellipse's radius in that direction
        const double azimuth = azMajorDeg + std::atan2(across, along) * kDegPerRad;
        const double s12 = std::hypot(along, across);
        double lat2 = 0.0, lon2 = 0.0;
        wgs84.Direct(latDeg, lonDeg, azimuth, s12, lat2, lon2);
        const double prev = k == 0 ? lonDeg : out[k - 1][0];
        out[k] = {prev + std::remainder(lon2 - prev, 360.0), lat2};
    }
    // the closing point: point 0 in the turn of longitude the outline has
    // reached (the same turn unless it went round a pole)
    const double turns = std::round((out[n - 1][0] - out[0][0]) / 360.0);
    out[n] = {out[0][0] + 360.0 * turns, out[0][1]};
    return true;
}

}  // namespace gdop
