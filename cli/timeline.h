// timeline -- the tool's commands over time: the accuracy at a target over
// a window (timeline) and a ranking of candidate satellites (compare); the
// map reduced over a window (map --over) is window.h's. Each epoch
// prepares one engine (the satellites' states at that time) and computes
// with it.
#pragma once

#include <atomic>
#include <gdop/engine.hpp>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "outputs/outputs.h"
#include "overrides.h"

namespace gdop_cli {

// --at, --from, --to, --every: override [time].
struct Time_Flags {
    std::string at, from, to;
    std::optional<double> every_s;
};

// Apply_Time_Flags -- put the flags into s.time. Throws gdop::Input_Error
// naming the flag when a time cannot be read.
void Apply_Time_Flags(gdop::Scenario& s, const Time_Flags& f);

// Epoch_Of -- the single epoch a map or ellipse is computed at: [time]
// epoch_utc (or --at); 0 when no satellite moves. Throws gdop::Input_Error
// when a satellite moves and no epoch is given.
double Epoch_Of(const gdop::Scenario& s);

struct Timeline_Args {
    std::string scenario;
    std::vector<std::string> outputs;  // .csv, .png
    bool quiet = false;
    Overrides overrides;
    Time_Flags time;
    std::vector<double> more_targets;  // --also-target: LON LAT pairs, deg
    // --threshold-km: CSV columns below (1 where the epoch's GDOP is below
    // it, 0 otherwise, no fix included) and gap_s (the run of epochs not
    // below ending at this one, times the step, s); the summary's share of
    // the window below and its longest gap. NaN: not given.
    double threshold_km = std::numeric_limits<double>::quiet_NaN();
};
int Run_Timeline(const Timeline_Args& a, const std::atomic<bool>* cancel);

struct Compare_Args {
    std::string scenario;
    std::vector<std::string> outputs;  // .csv; with --area or --step a map: .tif, .nc, .png, .csv
    bool quiet = false;
    Overrides overrides;
    Time_Flags time;
    std::string rank_by;  // best (empty), median, below: the map's criterion over a window
    double threshold_km = std::numeric_limits<double>::quiet_NaN();  // --rank-by below
};
int Run_Compare(const Compare_Args& a, const std::atomic<bool>* cancel);

}  // namespace gdop_cli
