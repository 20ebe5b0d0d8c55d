// overrides -- the command line's area, step, target and probability put
// into a scenario, and the sections a command needs.
#pragma once

#include <gdop/engine.hpp>
#include <optional>
#include <vector>

namespace gdop_cli {

// Command-line overrides of the file's area, step, target and probability.
struct Overrides {
    std::vector<double> area;    // empty or 4 values: lat min, lat max, lon min, lon max (deg)
    std::optional<double> step;  // deg
    std::vector<double> target;  // empty or 2 values: lon, lat (deg)
    std::optional<double> probability;
};

// Apply_Overrides -- put the overrides into s, note the option that set
// each value (so that a message names it) and check s again. Throws
// gdop::Input_Error naming the option.
void Apply_Overrides(gdop::Scenario& s, const Overrides& o);

// Require_Area / Require_Target -- throw gdop::Input_Error when the command
// needs a section that neither the file nor the command line gave.
const gdop::Area& Require_Area(const gdop::Scenario& s);
const gdop::Target& Require_Target(const gdop::Scenario& s);

}  // namespace gdop_cli
