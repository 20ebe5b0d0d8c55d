#include "geo/outline.h"

#include <GeographicLib/Geodesic.hpp>
#include <cmath>

namespace gdop {

namespace {
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kDegPerRad = 57.295779513082320876798154814105;
}  // namespace

double Ellipse_Radius_M(double a1, double a2, double psiRad) {
    // r = a1 a2 / sqrt((a2 cos psi)^2 + (a1 sin psi)^2), the polar form
    // about the centre; hypot keeps it free of overflow for any axes.
    const double den = std::hypot(a2 * std::cos(psiRad), a1 * std::sin(psiRad));
    // den is 0 only for a point ellipse or along a segment's own line
    if (den == 0.0) return a2 == 0.0 && std::sin(psiRad) == 0.0 ? a1 : 0.0;
    return a1 * (a2 / den);
}

bool Geodesic_Outline(double lonDeg, double latDeg, double a1, double a2, double azMajorDeg,
                      std::size_t n, std::array<double, 2>* out) {
    if (!(std::isfinite(lonDeg) && std::isfinite(latDeg) && std::isfinite(a1) &&
          std::isfinite(a2) && std::isfinite(azMajorDeg)))
        return false;
    if (a2 < 0.0 || a1 < a2 || std::fabs(latDeg) > 90.0) return false;
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    constexpr unsigned kMask = GeographicLib::Geodesic::LATITUDE |
                               GeographicLib::Geodesic::LONGITUDE;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = kTwoPi * static_cast<double>(k) / static_cast<double>(n);
        const double along = a1 * std::cos(t), across = a2 * std::sin(t);
        const double azimuth = azMajorDeg + std::atan2(across, along) * kDegPerRad;
        const double s12 = std::hypot(along, across);
        double lat2 = 0.0, lon2 = 0.0, azi2, s, m12, M12, M21, S12;
        wgs84.GenDirect(latDeg, lonDeg, azimuth, false, s12, kMask, lat2, lon2, azi2, s, m12,
                        M12, M21, S12);
        // Each point's longitude is taken within 180 deg of the previous
        // one's (the first: of the target's), so the outline never jumps
        // by a turn where it crosses the antimeridian, and winds once
        // where it goes round a pole.
        const double prev = k == 0 ? lonDeg : out[k - 1][0];
        out[k] = {prev + std::remainder(lon2 - prev, 360.0), lat2};
    }
    return true;
}

}  // namespace gdop
