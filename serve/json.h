// json -- the JSON the explorer speaks, and its conversion to and from the
// scenario's TOML.
//
// The API gives the scenario as JSON with the TOML's own keys and units, and
// takes it back the same way: a PUT body becomes TOML text that the engine's
// scenario reader checks by its usual rules, so the server never holds a
// second copy of those rules.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "gdop/engine.hpp"

namespace gdop_serve {

// A request body that is not what the API takes; what() names the key.
class Body_Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Json_Number -- x in the shortest form that reads back to the same double;
// "null" for NaN and the infinities, which JSON cannot carry.
std::string Json_Number(double x);

// Json_String -- s as a quoted JSON string (UTF-8 passed through, control
// characters escaped).
std::string Json_String(std::string_view s);

// Scenario_Json -- s as one JSON object with the scenario file's tables and
// keys (units in the key names), numbers exact (shortest round-trip form).
// Satellites are given by their ECEF state (position_m, velocity_mps), or
// when they move by their ephemeris file (absolute path) or mean elements;
// [time] as "time" with UTC times in ISO 8601.
std::string Scenario_Json(const gdop::Scenario& s);

// Json_To_Toml -- the JSON object json as TOML text for the scenario reader.
// Strings under a key that names a file (a file key of the key table, or
// "file" or "path" in the key) must equal the same key's value in original
// (JSON text): the server reads
// no file that its scenario did not already name. Throws Body_Error on a
// body that is not a JSON object, null values, or a changed file name.
std::string Json_To_Toml(std::string_view json, std::string_view original);

}  // namespace gdop_serve
