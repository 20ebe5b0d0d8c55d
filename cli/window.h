// window -- a map reduced over a window of epochs (gdop map --over): the
// maps of every epoch folded node by node, and the files, titles and
// summaries that say what the reduced values are.
#pragma once

#include <gdop/engine.hpp>
#include <limits>
#include <string>
#include <vector>

#include "outputs/outputs.h"

namespace gdop_cli {

// What a window map reduces to at each node (gdop::Window_Reduce): the
// least, largest or mean GDOP; the least and its epoch (argmin); the
// fraction of the epochs below a threshold (below); the longest run of
// epochs not below it, s (longest-gap).
using Reduce = gdop::Window_Reduce;

struct Reduction {
    Reduce kind = Reduce::kMin;
    double threshold_km = std::numeric_limits<double>::quiet_NaN();  // below, longest-gap
};

// Reduction_Of -- the reduction --reduce name (empty: min) and
// --threshold-km (NaN: not given) ask for. Throws gdop::Input_Error naming
// --threshold-km when below or longest-gap has none (or one that is not a
// positive number), or another reduction is given one.
Reduction Reduction_Of(const std::string& name, double threshold_km);

// A reduced map: map holds the least GDOP for argmin, below and
// longest-gap (and min's, max's or mean's own value otherwise); figure the
// second value of each node: the UTC time of its minimum (argmin, NaN
// where no epoch has a value), the fraction of the epochs below the
// threshold (below, 0..1), the longest gap (longest-gap, s); empty for
// min, max and mean.
struct Window_Map {
    gdop::Map map;
    gdop::Values figure;  // written by the last epoch's blocks, on the engine's threads
};

// Map_Over_Window -- the maps of every epoch of s's window ([time] or the
// flags) reduced node by node by gdop::Window_Fold, streamed: the first
// epoch's map and the accumulators are held, each later epoch folded block
// by block from its core's cache, never a map of it. min and argmin keep the
// smallest value (argmin the first epoch of it on ties), max the largest,
// mean the mean over the epochs with a value; a node without a value at
// any epoch is NaN in map. below and longest-gap count an epoch without a
// value as not below; they have a value at every node. ro's progress is
// replaced by a bar over epochs unless quiet. Throws gdop::Cancelled when
// ro.cancel is set, gdop::Input_Error for a bad window or an epoch a
// trajectory does not cover.
Window_Map Map_Over_Window(const gdop::Scenario& s, const Reduction& r, gdop::Run_Options ro,
                           bool quiet);

// Over_Title -- what a reduced map shows, for its pictures and files:
// "minimum of 145 epochs over 24 h from 2026-12-24T00:00:00Z".
std::string Over_Title(const gdop::Scenario& s, const Reduction& r);

// Titled -- the scenario's name (its geometry's when it has none) and
// what the values are, for the title of a map over a window or of a
// ranking: "DTFO: inclined pair: minimum of 145 epochs over 24 h from ...".
std::string Titled(const gdop::Scenario& s, const std::string& what);

// Map_Title -- the title of a map's pictures and files (the name they
// give the scenario): over a window Titled(s, over), over being
// Over_Title's text (empty for one epoch); with moving satellites at one epoch the
// name (the geometry's "DTFO GDOP map" when there is none), " at " and the
// epoch, ISO 8601 UTC; else the name as it stands.
std::string Map_Title(const gdop::Scenario& s, const gdop_outputs::Result_Time& when,
                      const std::string& over);

// Over_Time -- the window a map reduced by r holds, for its files: first
// and last epoch, their count, and how the map's gdop_m came from them in
// CF's words ("minimum"; argmin, below and longest-gap keep the least).
gdop_outputs::Result_Time Over_Time(const gdop::Scenario& s, const Reduction& r);

// Epoch_Time -- the epoch a map or ellipse of s holds (Epoch_Of), or no
// time when no satellite moves.
gdop_outputs::Result_Time Epoch_Time(const gdop::Scenario& s);

// Figure_Band -- w.figure as a raster band: "argmin_utc" (POSIX seconds
// UTC, float64), "below_fraction" (unit 1) or "longest_gap_s" (s). w must
// outlive the band; r is not min, max or mean.
gdop_outputs::Map_Band Figure_Band(const Reduction& r, const Window_Map& w);

// Write_Figure_CSV -- lat_deg,lon_deg,gdop_min_m and the figure's column
// (argmin_utc as ISO time, empty where no epoch has a value;
// below_fraction; longest_gap_s), one line per node in the library's
// order.
void Write_Figure_CSV(int fd, const std::string& name, const Reduction& r, const Window_Map& w);

// Figure_Summary -- for below and longest-gap, lines for the map's summary:
// the figure's area-weighted mean and share of the visible area at its
// ends (always / never below; no gap / no epoch below); empty otherwise.
std::string Figure_Summary(const Reduction& r, const Window_Map& w, double step_s);

}  // namespace gdop_cli
