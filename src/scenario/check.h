// check -- the value checks of a scenario, one per part, shared by the TOML
// reader (which runs each as soon as it has read that part, so a file's
// first fault is the one reported) and Check_Scenario (which runs them all
// in the same order). Each throws the Input_Error of Error_At for the
// first value it refuses: a value that would make every result NaN
// without a word (a zero step, a probability of 1, coincident satellites,
// a zero carrier) is refused here, with its key.
#pragma once

#include <string>
#include <vector>

#include "gdop/scenario.hpp"

namespace gdop {

// Quantity_Range -- a quantity's plausible values: lo <= v <= hi, unit as
// messages write it. The bounds lie far beyond any real system and well
// inside the range where the models' squares and products stay finite;
// docs/hardening.md lists them. Those of single keys are in the key table
// (keys.cpp); these are shared by several keys or checked as vectors.
struct Quantity_Range {
    const char* what;
    double lo, hi;
    const char* unit;
};

// Satellite distance from the Earth's centre, m: above the surface (the
// ellipsoid's semi-major axis) and at most 1e9 m, beyond the Moon.
inline constexpr double kMaxSatelliteRadius = 1.0e9;
// Satellite speed in ECEF, m/s (escape velocity is about 11.2 km/s).
inline constexpr Quantity_Range kSatelliteSpeed{"a satellite speed", 0.0, 1.0e5, "m/s"};
// Station height above the ellipsoid, m: 100 km below to 10,000 km above
// (a station at the Earth's centre is refused).
inline constexpr Quantity_Range kStationHeight{"a station height", -1.0e5, 1.0e7, "m"};
// Closest a station may be to a satellite, m.
inline constexpr double kMinStationSatelliteDistance = 1.0;

// Show -- v in 17 significant digits, as messages quote values.
std::string Show(double v);

// Satellites_Needed / Station_Keys -- what geometry g takes: 2 or 3
// satellites ("sat1".."sat3"), and the keys of its stations in order.
int Satellites_Needed(Geometry g);
int Stations_Needed(Geometry g);
const char* Satellite_Key(int k);            // "sat1", "sat2", "sat3"
const char* Station_Key(Geometry g, int k);  // "station1", "station2" or "station"

void Check_Counts(const Scenario& s);                   // satellites and stations
void Check_Satellite(const Scenario& s, int k);         // finite, radius and speed ranges
void Check_Station(const Scenario& s, int k);           // finite, lon, lat, height ranges
void Check_Errors(const Scenario& s);                   // sigmas of the geometry in range
void Check_Carriers(const Scenario& s);                 // carriers of the geometry in range
void Check_Satellite_Pairs(const Scenario& s);          // none coincide; FDOA needs motion;
                                                        // no station at a satellite
void Check_Area(const Scenario& s, const Area& a);      // bounds and step
void Check_Target(const Scenario& s, const Target& t);  // place and probability
void Check_Model(const Scenario& s);                    // station legs of the geometry
void Check_Emitter(const Scenario& s);                  // [emitter] height and its sigma
void Check_Calibrators(const Scenario& s);              // [[calibrator]] places and sigmas
void Check_Visibility(const Scenario& s);               // minimum elevation
void Check_Reference(const Scenario& s);                // place and sigmas
// Check_Sight -- with visibility on, the station receiving the downlinks
// (2X1D's station2, DTFO's station) and the reference emitter must see
// every satellite at states (ECEF, one per satellite) at or above
// visibility.min_elevation_deg; the message names the station's key (or
// "reference"), the satellite and its elevation.
void Check_Sight(const Scenario& s, const std::vector<State>& states);
// Check_Fixed_Sight -- Check_Sight at the satellites' fixed states, when
// none of them moves on a trajectory.
void Check_Fixed_Sight(const Scenario& s);

}  // namespace gdop
