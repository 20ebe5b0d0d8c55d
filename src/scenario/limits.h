// limits -- what a scenario file may hold before it is parsed (the ranges
// of its values are in check.h).
//
// A scenario is a few hundred bytes of TOML naming two or three satellites,
// at most two stations and a dozen numbers. Anything far beyond that is
// refused before it costs memory, time or the parser's stack: files above
// kMaxScenarioBytes, keys nested deeper than kMaxKeyDepth, arrays or inline
// tables nested deeper than kMaxNesting, arrays longer than kMaxArrayLength.
// docs/hardening.md lists the same limits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "gdop/scenario.hpp"

namespace gdop {

// Size of the largest scenario file read, bytes (4 MiB).
inline constexpr std::size_t kMaxScenarioBytes = std::size_t{4} << 20;
// Most levels of a dotted key or table header ("a.b.c" has 3; a scenario
// needs 2). The TOML parser recurses once per level.
inline constexpr unsigned kMaxKeyDepth = 16;
// Most arrays and inline tables open inside each other (a scenario needs 1).
inline constexpr unsigned kMaxNesting = 8;
// Most values in one array (a scenario's longest array holds 3).
inline constexpr std::size_t kMaxArrayLength = 64;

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
void Check_Text_Shape(std::string_view text, const std::string& path);

}  // namespace gdop
