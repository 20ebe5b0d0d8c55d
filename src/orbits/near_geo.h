// near_geo -- a near-geostationary satellite from mean elements.
//
// Two-body (Kepler) motion about a point Earth, in an inertial frame that
// turns against ECEF at the Earth's rotation rate about the z axis. The mean
// motion equals that rate, so the satellite's mean longitude stays at
// lon_deg; the inclination draws the sub-satellite point's figure of eight
// (latitude amplitude = inclination, longitude amplitude ~ i^2/4 rad), the
// eccentricity a daily east-west swing of 2e rad.
//
// Phase: the mean argument of latitude (argument of perigee plus mean
// anomaly) is zero at ascending_node_utc_s: for a circular orbit the time
// the satellite crosses the equator northward. The elements are mean
// elements: precession, nutation and the pole are not modelled (they move
// the inertial frame by arcseconds, metres at the ground), nor are the
// Earth's flattening, the Sun and the Moon, which change the elements over
// weeks.
//
// The state is ECEF position and Earth-fixed velocity (m/s: a few m/s for
// small inclinations), the time derivative of that position.
#pragma once

#include <array>

#include "gdop/types.hpp"

namespace gdop::orbits {

inline constexpr double kEarthGm_m3_s2 = earth::kGm_m3_s2;  // see gdop/earth.hpp

struct Near_Geo_Elements {
    double lon_deg = 0.0;               // mean geographic longitude, deg east
    double inclination_deg = 0.0;       // 0 <= i < 90 deg
    double ascending_node_utc_s = 0.0;  // mean argument of latitude zero, UTC s
    double eccentricity = 0.0;          // 0 <= e < 0.1
    double perigee_arg_deg = 0.0;       // argument of perigee from the node, deg
};

// Geostationary_Radius -- semi-major axis whose mean motion is the Earth's
// rotation rate: (GM / omega^2)^(1/3) = 42164.17 km.
double Geostationary_Radius_m();

class Near_Geo final : public Trajectory {
  public:
    // Checks the elements; throws Input_Error naming the bad one.
    explicit Near_Geo(const Near_Geo_Elements& e);
    // State_At -- ECEF state at t_utc_s (any finite time).
    State State_At(double t_utc_s) const override;
    // Span_Utc_s -- the whole time axis (-inf, +inf): the model has no end.
    std::array<double, 2> Span_Utc_s() const override;
    const Near_Geo_Elements& elements() const { return e_; }

  private:
    Near_Geo_Elements e_;
};

}  // namespace gdop::orbits
