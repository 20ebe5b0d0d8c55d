// best -- which candidate satellite serves each place best (gdop compare
// with --area): every [[candidates]] entry tried in its slot, its map at
// an epoch or its figure over a window, and per node the best of them.
#pragma once

#include <gdop/engine.hpp>
#include <limits>
#include <string>
#include <vector>

namespace gdop_cli {

// What ranks the candidates at a node over a window: the least GDOP of any
// epoch (best), the median over the epochs with a value (median, sturdier
// than one favourable epoch), the fraction of the epochs below a threshold
// (below, larger is better).
enum class Rank_By { kBest, kMedian, kBelow };

// Rank_By_Of -- --rank-by name (empty: best) with --threshold-km (NaN: not
// given). Throws gdop::Input_Error naming the option for an unknown name,
// below without a positive threshold, or a threshold without below.
Rank_By Rank_By_Of(const std::string& name, double threshold_km);

// Per node of the scenario's map: best_index, the winning candidate's
// 1-based place in [[candidates]] (NaN where no candidate has a value, or
// for below none is ever below); map.gdop_m its figure in m (best: its
// least GDOP, median: its median GDOP, below: its least GDOP), NaN with
// the index; below_fraction its fraction of the epochs below the
// threshold (below only). Ties go to the earlier candidate.
struct Best_Map {
    gdop::Map map;
    std::vector<double> best_index;
    std::vector<double> below_fraction;
};

// Best_Candidate_Map -- the best candidate at every node of s's map over
// epochs_utc_s (one epoch: the map at that epoch, ranked by its GDOP).
// Each candidate's maps are the engine's for s with that candidate in its
// slot, bit for bit. Throws gdop::Input_Error as the engine does, and for
// median when the window's values of one candidate's map would not fit in
// memory (naming --step and --every); gdop::Cancelled.
Best_Map Best_Candidate_Map(const gdop::Scenario& s, const std::vector<double>& epochs_utc_s,
                            Rank_By r, double threshold_km, const gdop::Run_Options& ro);

// Write_Best_CSV -- lat_deg,lon_deg,best_index,best_gdop_m (and
// below_fraction for below), one line per node in the library's order;
// best_index empty where no candidate serves the node. name for messages.
void Write_Best_CSV(int fd, const std::string& name, const Best_Map& b);

// Print_Best_Shares -- on stdout, each candidate's share of the area where
// it is the best (cos(latitude) weighted), in [[candidates]] order.
void Print_Best_Shares(const gdop::Scenario& s, const Best_Map& b);

}  // namespace gdop_cli
