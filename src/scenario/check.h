// check -- the value checks of a scenario, one per part, shared by the TOML
// reader (which runs each as soon as it has read that part, so a file's
// first fault is the one reported) and Check_Scenario (which runs them all
// in the same order). Each throws the Input_Error of Error_At for the
// first value it refuses: a value that would make every result NaN
// without a word (a zero step, a probability of 1, coincident satellites,
// a zero carrier) is refused here, with its key.
#pragma once

#include <string>

#include "gdop/engine.hpp"

namespace gdop {

// Show -- v in 17 significant digits, as messages quote values.
std::string Show(double v);

// Satellites_Needed / Station_Keys -- what geometry g takes: 2 or 3
// satellites ("sat1".."sat3"), and the keys of its stations in order.
int Satellites_Needed(Geometry g);
int Stations_Needed(Geometry g);
const char* Satellite_Key(int k);            // "sat1", "sat2", "sat3"
const char* Station_Key(Geometry g, int k);  // "station1", "station2" or "station"

void Check_Counts(const Scenario& s);                   // satellites and stations
void Check_Satellite(const Scenario& s, int k);         // finite, above the Earth
void Check_Station(const Scenario& s, int k);           // finite, lon and lat ranges
void Check_Errors(const Scenario& s);                   // sigmas of the geometry >= 0
void Check_Carriers(const Scenario& s);                 // carriers of the geometry > 0
void Check_Satellite_Pairs(const Scenario& s);          // none coincide; FDOA needs motion
void Check_Area(const Scenario& s, const Area& a);      // bounds and step
void Check_Target(const Scenario& s, const Target& t);  // place and probability
void Check_Visibility(const Scenario& s);               // minimum elevation
void Check_Reference(const Scenario& s);                // place and sigmas

}  // namespace gdop
