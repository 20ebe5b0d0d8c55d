// scenario.hpp -- scenarios as files and text: reading a TOML scenario
// with messages that name the file, line and key; the checks every front
// end applies to a scenario built in code; writing one back as TOML; UTC
// times and windows of epochs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gdop/keys.hpp"
#include "gdop/types.hpp"

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

namespace gdop {

// Parse_Utc_Time -- an ISO 8601 UTC time ("2026-12-24T06:00:00Z", with or
// without Z and fraction; "2026-358T06:00:00"), as POSIX seconds. Throws
// Input_Error naming `what` when text is not such a time.
double Parse_Utc_Time(std::string_view text, const std::string& what);
// Format_Utc_Time -- t_utc_s as "YYYY-MM-DDThh:mm:ss[.ffffff]Z".
std::string Format_Utc_Time(double t_utc_s);

// Epochs -- the times of the window start + k step <= end (within a
// microsecond), k = 0, 1, ... Throws Input_Error when start, end or step is
// missing, step <= 0, end < start or the window has more than 10^7 epochs.
std::vector<double> Epochs(const Time_Settings& t, const std::string& what);

// Load_Scenario -- read and check the TOML scenario at path. Throws
// Input_Error (unreadable file, syntax, unknown or missing keys, wrong types,
// refused values) with the file, key and line.
Scenario Load_Scenario(const std::string& path);

// Parse_Scenario -- the same from TOML text; path names it in messages and
// resolves relative paths inside it.
Scenario Parse_Scenario(std::string_view text, const std::string& path);

// Check_Scenario -- the checks Load_Scenario applies, for a scenario built
// in code (Python, the web API). Throws Input_Error naming the key.
void Check_Scenario(const Scenario& s);

// Error_At -- the Input_Error for what is wrong with the value at key of s:
// "path:line:column: key 'k': what" as far as s.path and s.origins know,
// "--option: what" for a value a command-line option set.
Input_Error Error_At(const Scenario& s, const std::string& key, const std::string& what);

// Printable -- s with NUL and the other control characters but tab and
// newline replaced by U+FFFD, and invalid UTF-8 likewise: text a message,
// a file of any format or a web page can hold, whatever the input was.
std::string Printable(const std::string& s);

// Scenario_TOML -- s as TOML text that Parse_Scenario reads back to the
// same scenario (numbers in shortest round-trip form).
std::string Scenario_TOML(const Scenario& s);

}  // namespace gdop

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif
