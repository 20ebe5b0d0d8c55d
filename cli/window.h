// window -- a map reduced over a window of epochs (gdop map --over): the
// maps of every epoch folded node by node, and the files and titles that
// say what the reduced values are.
#pragma once

#include <gdop/engine.hpp>
#include <string>
#include <vector>

#include "outputs/outputs.h"

namespace gdop_cli {

enum class Reduce { kMin, kMax, kMean, kArgmin };

// Map_Over_Window -- the maps of every epoch of s's window ([time] or the
// flags) reduced node by node, streamed: one map of the current epoch and
// the accumulator are held, never every epoch. min and argmin keep the
// smallest value, max the largest, mean the mean over the epochs with a
// value; a node without a value at any epoch is NaN. With argmin_utc_s,
// also the UTC time of each node's minimum (NaN where none). ro's progress
// is replaced by a bar over epochs unless quiet. Throws gdop::Cancelled
// when ro.cancel is set, gdop::Input_Error for a bad window or an epoch a
// trajectory does not cover.
gdop::Map Map_Over_Window(const gdop::Scenario& s, Reduce r, gdop::Run_Options ro, bool quiet,
                          std::vector<double>* argmin_utc_s);

// Over_Title -- what a reduced map shows, for its pictures and files:
// "minimum of 145 epochs over 24 h from 2026-12-24T00:00:00Z".
std::string Over_Title(const gdop::Scenario& s, Reduce r);

// Write_Argmin_CSV -- lat_deg,lon_deg,gdop_min_m,argmin_utc, one line per
// node in the library's order (argmin_utc empty where no epoch has a value).
void Write_Argmin_CSV(int fd, const std::string& name, const gdop::Map& m,
                      const std::vector<double>& argmin_utc_s);

// Argmin_Band -- Map_Over_Window's argmin times as a raster band
// "argmin_utc": POSIX seconds UTC (unit "s since 1970-01-01T00:00:00Z"),
// float64, NaN where no epoch had a value. argmin_utc_s must outlive the
// band.
Map_Band Argmin_Band(const std::vector<double>& argmin_utc_s);

}  // namespace gdop_cli
