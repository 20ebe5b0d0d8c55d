// measurements.hpp -- measurement files: the measured pairs of a fix as CSV
// text, one row per epoch, read for a scenario (gdop locate, the web
// explorer's located files) and written back.
//
// Columns by name, in any order:
//   m1, m2             the measured pair (units of the geometry), or with
//                      their units in the name: m1_m, m2_m (2X1D), m1_m,
//                      m2_hz (DTFO), m1_hz, m2_hz (2DFO)
//   ref_m1, ref_m2     the reference emitter's pair (likewise suffixed),
//                      needed exactly when the scenario has a [reference]
//   time_utc           ISO 8601 UTC, needed when a satellite moves
// Lines starting with # and empty lines are skipped; the first other line
// names the columns.
#pragma once

#include <string>
#include <vector>

#include "gdop/engine.hpp"

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

namespace gdop {

// Read_Measurements -- the file at path for scenario s. Throws
// Input_Error "path:line:column: what" for an unreadable file, an
// unknown, repeated or missing column, a column whose unit names another
// geometry, a row of the wrong length, a field that is no finite number
// or no time, no rows; "path: ..." for a file it cannot read or one larger
// than 64 MiB.
std::vector<Measurement> Read_Measurements(const std::string& path, const Scenario& s);

// Parse_Measurements -- the same from text; path names it in messages.
std::vector<Measurement> Parse_Measurements(const std::string& text, const std::string& path,
                                            const Scenario& s);

// Format_Measurements -- ms as text Parse_Measurements reads back to the
// same values (numbers in shortest round-trip form), with the units in the
// column names; times when with_time.
std::string Format_Measurements(const std::vector<Measurement>& ms, const Scenario& s,
                                bool with_time);

}  // namespace gdop

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif
