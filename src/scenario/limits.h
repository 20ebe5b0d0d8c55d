// limits -- what a scenario file may hold before it is parsed, and the
// plausible range of every physical quantity in it.
//
// A scenario is a few hundred bytes of TOML naming two or three satellites,
// at most two stations and a dozen numbers. Anything far beyond that is
// refused before it costs memory, time or the parser's stack: files above
// kMaxScenarioBytes, keys nested deeper than kMaxKeyDepth, arrays or inline
// tables nested deeper than kMaxNesting, arrays longer than kMaxArrayLength.
// Values outside the ranges below are refused by key and line, so that no
// accepted scenario makes the library overflow to infinities or NaNs at
// every node. docs/hardening.md lists the same limits.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "scenario.h"

namespace gdop_cli {

// Size of the largest scenario file read, bytes (4 MiB).
inline constexpr std::size_t kMaxScenarioBytes = std::size_t{4} << 20;
// Most levels of a dotted key or table header ("a.b.c" has 3; a scenario
// needs 2). The TOML parser recurses once per level.
inline constexpr unsigned kMaxKeyDepth = 16;
// Most arrays and inline tables open inside each other (a scenario needs 1).
inline constexpr unsigned kMaxNesting = 8;
// Most values in one array (a scenario's longest array holds 3).
inline constexpr std::size_t kMaxArrayLength = 64;

// Quantity_Range -- a quantity's plausible values: lo <= v <= hi, unit as
// written in messages.
struct Quantity_Range {
    const char* what;
    double lo, hi;
    const char* unit;
};

// Satellite distance from the Earth's centre, m: above the surface (the
// ellipsoid's semi-major axis) up to 1e9 m, beyond the Moon.
inline constexpr double kMaxSatelliteRadius = 1.0e9;
// Satellite speed in ECEF, m/s (escape velocity is about 11.2 km/s).
inline constexpr Quantity_Range kSatelliteSpeed{"a satellite speed", 0.0, 1.0e5, "m/s"};
// Station height above the ellipsoid, m: 100 km below to 10,000 km above.
inline constexpr Quantity_Range kStationHeight{"a station height", -1.0e5, 1.0e7, "m"};
// One-sigma errors. The bounds keep every square and product the models
// form finite, and lie far beyond any real system.
inline constexpr Quantity_Range kSigmaTime{"a timing error", 0.0, 1.0, "s"};
inline constexpr Quantity_Range kSigmaFreq{"a frequency error", 0.0, 1.0e6, "Hz"};
inline constexpr Quantity_Range kSigmaSatPos{"a satellite position error", 0.0, 1.0e7, "m"};
inline constexpr Quantity_Range kSigmaSatVel{"a satellite velocity error", 0.0, 1.0e4, "m/s"};
// Carrier frequency, Hz: 1 kHz to 1 THz.
inline constexpr Quantity_Range kCarrier{"a carrier frequency", 1.0e3, 1.0e12, "Hz"};
// Closest a station may be to a satellite, m (where every range is zero).
inline constexpr double kMinStationSatelliteDistance = 1.0;

// Read_Scenario_File -- the whole text of the regular file at path.
// Throws Input_Error naming path when it cannot be opened, is a directory
// or not a regular file (a device or pipe would be read without end), holds
// more than kMaxScenarioBytes, or gives fewer bytes than its size says
// (a short read is an error, never a shorter scenario); std::bad_alloc
// when memory runs out.
std::string Read_Scenario_File(const std::string& path);

// Check_Text_Shape -- refuse text whose keys, nesting or arrays exceed the
// limits above, by a single pass over the characters (strings and comments
// skipped) before the TOML parser builds or recurses into anything. Throws
// Input_Error "path:line:column: ..." at the first offending character;
// text that is not TOML is left for the parser to report.
void Check_Text_Shape(const std::string& text, const std::string& path);

// Check_Quantity -- refuse v outside r, naming o. Throws Input_Error.
void Check_Quantity(const std::string& path, const Origin& o, double v, const Quantity_Range& r);

// Norm3 -- |v| of a vector whose components are at most 1e150 in size
// (every vector that has passed the checks below), m or m/s.
double Norm3(const std::array<double, 3>& v);

// Check_Satellite_Position -- refuse an ECEF position (m) not between the
// Earth's surface and kMaxSatelliteRadius; the size is measured only after
// every component is known to lie within that radius, so it cannot
// overflow. Throws Input_Error naming o.
void Check_Satellite_Position(const std::string& path, const Origin& o,
                              const std::array<double, 3>& pos);

// Check_Satellite_Velocity -- refuse an ECEF velocity (m/s) faster than
// kSatelliteSpeed allows. Throws Input_Error naming o.
void Check_Satellite_Velocity(const std::string& path, const Origin& o,
                              const std::array<double, 3>& vel);

// Check_Station_Clear -- refuse a station (geodetic lon deg, lat deg,
// height m) within kMinStationSatelliteDistance of the satellite at
// satPos (ECEF, m): every range to it would be zero. Throws Input_Error
// naming o, the station's key.
void Check_Station_Clear(const std::string& path, const Origin& o, const std::array<double, 3>& geo,
                         const std::string& satKey, const std::array<double, 3>& satPos);

}  // namespace gdop_cli
