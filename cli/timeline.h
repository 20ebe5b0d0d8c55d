// timeline -- the tool's commands over time: the accuracy at a target over
// a window (timeline), a map reduced over a window (map --over) and a
// ranking of candidate satellites (compare). Each epoch prepares one
// engine (the satellites' states at that time) and computes with it.
#pragma once

#include <atomic>
#include <gdop/engine.hpp>
#include <optional>
#include <string>
#include <vector>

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
};
int Run_Timeline(const Timeline_Args& a, const std::atomic<bool>* cancel);

enum class Reduce { kMin, kMax, kMean, kArgmin };

struct Map_Over_Args {
    std::string scenario;
    std::vector<std::string> outputs;
    Reduce reduce = Reduce::kMin;
    int threads = 0;
    bool quiet = false;
    Overrides overrides;
    Time_Flags time;
};
int Run_Map_Over(const Map_Over_Args& a, const std::atomic<bool>* cancel);

struct Compare_Args {
    std::string scenario;
    std::vector<std::string> outputs;  // .csv
    bool quiet = false;
    Overrides overrides;
    Time_Flags time;
};
int Run_Compare(const Compare_Args& a, const std::atomic<bool>* cancel);

// One epoch of a timeline at a target.
struct Timeline_Row {
    double t_utc_s = 0.0;
    gdop::Ellipse ellipse;         // status kValue or not
    std::vector<double> source_m;  // GDOP of each error source alone, m
};

// One target's timeline: its rows and its best and worst epochs (indices;
// rows.size() when no epoch has a fix).
struct Target_Timeline {
    gdop::Target target;
    std::vector<Timeline_Row> rows;
    std::size_t best = 0, worst = 0;
};

// Write_Timeline_PNG -- for one target its GDOP, semi-major axis and each
// source's GDOP against UTC time; for several, each one's semi-major axis;
// best and worst epochs marked (PLplot).
void Write_Timeline_PNG(const std::string& path, const gdop::Scenario& s,
                        const std::vector<Target_Timeline>& timelines);

}  // namespace gdop_cli
