/*
 * Ranks candidate satellites node by node and reports the winners as CSV text and as area shares.
 * The option text first becomes a ranking rule. Each candidate is then put in its slot, mapped at
 * every epoch and reduced to one figure per node, and a running best keeps the winner. The
 * resulting map, winner indices and optional fractions share one node order, row by latitude, then
 * longitude. The two output functions only read that result, so the ranking must have run before
 * them.
 */
#include "best.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "epochs.h"
#include "outputs/outputs.h"

namespace gdop_cli {

namespace {

// Marks "no value" throughout. Comparisons with NaN are false, so code that must accept a first
// value tests isnan explicitly.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One candidate's figure at every node over the epochs: the least GDOP
// (and the fraction below the threshold), or the median.
struct Figure {
    // least is filled for every ranking; median and below stay empty unless their ranking is
    // chosen.
    std::vector<double> least, median, below;
};

// Folds each epoch's values into per-node accumulators as the engine delivers them, so only the
// median ranking has to keep every epoch.
Figure Candidate_Figure(const gdop::Scenario& trial, const std::vector<double>& epochs, Rank_By r,
                        double threshold_m, const gdop::Run_Options& ro, gdop::Map* first_map) {
    const gdop::Grid_Size size = gdop::Map_Size(trial);
    const std::size_t n =
        static_cast<std::size_t>(size.n_lat) * static_cast<std::size_t>(size.n_lon);
    Figure f;
    f.least.assign(n, kNaN);
    std::vector<std::int32_t> below(r == Rank_By::kBelow ? n : 0, 0);
    // One node's epochs lie side by side, so each median can be sorted in place without copying.
    std::vector<double> all(r == Rank_By::kMedian ? n * epochs.size() : 0);  // node-major
    for (std::size_t i = 0; i < epochs.size(); ++i) {
        const auto fold = [&](std::size_t first, std::size_t count, const double* v,
                              const gdop::Node_Status*) {
            for (std::size_t k = first; k < first + count; ++k) {
                // v starts at the delivered range, not at node 0, hence the offset.
                const double x = v[k - first];
                if (!std::isnan(x) && (std::isnan(f.least[k]) || x < f.least[k])) f.least[k] = x;
                // A NaN epoch fails this test yet still counts in the divisor later: 2 epochs
                // below out of 4, one of them NaN, give 0.5.
                if (!below.empty() && x < threshold_m) ++below[k];
                if (!all.empty()) all[k * epochs.size() + i] = x;
            }
        };
        gdop::Map m = gdop::Engine(trial, epochs[i]).Compute_Map(std::nullopt, ro, fold);
        // The first epoch's map supplies the axes, node statuses and value storage of the final
        // result.
        if (first_map && i == 0) *first_map = std::move(m);
    }
    if (!below.empty()) {
        f.below.resize(n);
        for (std::size_t k = 0; k < n; ++k)
            f.below[k] = static_cast<double>(below[k]) / static_cast<double>(epochs.size());
    }
    if (!all.empty()) {
        f.median.assign(n, kNaN);
        for (std::size_t k = 0; k < n; ++k) {
            double* b = all.data() + k * epochs.size();
            // NaN would break the ordering std::sort requires, so missing epochs are dropped
            // first. Values 5, NaN, 3, 9, 4 leave m = 4, sorted 3, 4, 5, 9, and the median is 0.5
            // * (4 + 5) = 4.5.
            double* e =
                std::remove_if(b, b + epochs.size(), [](double x) { return std::isnan(x); });
            const std::size_t m = static_cast<std::size_t>(e - b);
            if (m == 0) continue;
            std::sort(b, e);
            f.median[k] = m % 2 ? b[m / 2] : 0.5 * (b[m / 2 - 1] + b[m / 2]);
        }
    }
    return f;
}

}  // namespace

Rank_By Rank_By_Of(const std::string& name, double threshold_km) {
    const Rank_By r = name == "median"  ? Rank_By::kMedian
                      : name == "below" ? Rank_By::kBelow
                                        : Rank_By::kBest;
    // Unknown names have fallen through to kBest above, so they must be rejected here before r is
    // used.
    if (!name.empty() && name != "best" && name != "median" && name != "below")
        throw gdop::Input_Error("--rank-by " + name + ": best, median or below");
    const bool given = !std::isnan(threshold_km);
    if (r == Rank_By::kBelow && !(given && threshold_km > 0.0 && std::isfinite(threshold_km)))
        throw gdop::Input_Error("--rank-by below needs --threshold-km, a positive number of km");
    if (r != Rank_By::kBelow && given)
        throw gdop::Input_Error("--threshold-km goes with --rank-by below");
    return r;
}

Best_Map Best_Candidate_Map(const gdop::Scenario& s, const std::vector<double>& epochs, Rank_By r,
                            double threshold_km, const gdop::Run_Options& ro) {
    const gdop::Grid_Size size = gdop::Map_Size(s);
    const std::size_t n =
        static_cast<std::size_t>(size.n_lat) * static_cast<std::size_t>(size.n_lon);
    // The estimate is 8 bytes per node and epoch, held to half the available memory. It is
    // computed in double so the product cannot wrap: 1,000,000 nodes over 100 epochs is 800 MB and
    // needs 1.6 GB available.
    if (r == Rank_By::kMedian && static_cast<double>(n) * static_cast<double>(epochs.size()) * 8.0 >
                                     0.5 * static_cast<double>(gdop::Memory_Available()))
        throw gdop::Input_Error("--rank-by median keeps every epoch of a candidate's map: " +
                                std::to_string(epochs.size()) + " epochs of " + std::to_string(n) +
                                " nodes do not fit in memory (a coarser --step or --every)");
    Best_Map b;
    b.best_index.assign(n, kNaN);
    if (r == Rank_By::kBelow) b.below_fraction.assign(n, kNaN);
    for (std::size_t c = 0; c < s.candidates.size(); ++c) {
        gdop::Scenario trial = s;
        // slot is a zero-based index into satellites; the trial is a fresh copy, so s and the
        // other candidates' trials are unaffected.
        trial.satellites[static_cast<std::size_t>(s.candidates[c].slot)] =
            s.candidates[c].satellite;
        trial.candidates.clear();
        // The threshold changes from km to m here, the unit of the map values.
        const Figure f = Candidate_Figure(trial, epochs, r, threshold_km * 1000.0, ro,
                                          c == 0 ? &b.map : nullptr);
        const std::vector<double>& value = r == Rank_By::kMedian ? f.median : f.least;
        // This is the result map's own storage, which at first holds candidate 1's first epoch.
        // Whether a node has a winner is therefore read from best_index, never from out.
        double* out = b.map.gdop_m.data();
        for (std::size_t k = 0; k < n; ++k) {
            const bool none = std::isnan(b.best_index[k]);
            // Strict comparisons keep the earlier candidate on a tie. For below, a zero fraction
            // never wins, and the least GDOP stored with a winner is a real value, since some
            // epoch was under the threshold.
            const bool better = r == Rank_By::kBelow
                                    ? f.below[k] > 0.0 && (none || f.below[k] > b.below_fraction[k])
                                    : !std::isnan(value[k]) && (none || value[k] < out[k]);
            if (!better) continue;
            b.best_index[k] = static_cast<double>(c + 1);
            out[k] = value[k];
            if (r == Rank_By::kBelow) b.below_fraction[k] = f.below[k];
        }
    }
    // Nodes no candidate serves: NaN, their status the first candidate's
    // first map's (not visible, no fix); the others have a value.
    for (std::size_t k = 0; k < n; ++k) {
        // Clears first-epoch values still left in the map. With below, a node can have a value and
        // yet no winner; its status then becomes kNoFix so that it agrees with the NaN.
        if (std::isnan(b.best_index[k])) {
            b.map.gdop_m.data()[k] = kNaN;
            if (b.map.mask[k] == gdop::Node_Status::kValue)
                b.map.mask.data()[k] = gdop::Node_Status::kNoFix;
            if (r == Rank_By::kBelow) b.below_fraction[k] = 0.0;
        } else {
            // The winner may have a value where candidate 1's first epoch had none, so the copied
            // status is overwritten.
            b.map.mask.data()[k] = gdop::Node_Status::kValue;
        }
    }
    return b;
}

void Write_Best_CSV(int fd, const std::string& name, const Best_Map& b) {
    const gdop::Map& m = b.map;
    const bool below = !b.below_fraction.empty();
    std::string text = std::string("lat_deg,lon_deg,best_index,best_gdop_m") +
                       (below ? ",below_fraction\n" : "\n");
    for (int i = 0; i < m.n_lat; ++i)
        for (int j = 0; j < m.n_lon; ++j) {
            const std::size_t q = static_cast<std::size_t>(i) * static_cast<std::size_t>(m.n_lon) +
                                  static_cast<std::size_t>(j);
            const double c = b.best_index[q];
            text += gdop_outputs::Number_Text(m.lat_deg[static_cast<std::size_t>(i)]) + ',' +
                    gdop_outputs::Number_Text(m.lon_deg[static_cast<std::size_t>(j)]) + ',' +
                    (std::isnan(c) ? std::string() : std::to_string(static_cast<int>(c))) + ',' +
                    gdop_outputs::Number_Text(m.gdop_m[q]) +
                    (below ? ',' + gdop_outputs::Number_Text(b.below_fraction[q]) : std::string()) +
                    '\n';
            // Text is flushed once it passes 4 MiB, which bounds the buffer however large the map
            // is.
            if (text.size() > (1u << 22)) {
                Write_Text(fd, text, name);
                text.clear();
            }
        }
    // Writes the remainder, including the header when the map has no nodes.
    Write_Text(fd, text, name);
}

void Print_Best_Shares(const gdop::Scenario& s, const Best_Map& b) {
    const gdop::Map& m = b.map;
    std::vector<double> area(s.candidates.size() + 1, 0.0);  // [0]: no candidate serves
    for (int i = 0; i < m.n_lat; ++i) {
        // Grid cells narrow towards the poles, so a node at latitude 60 weighs half of one on the
        // equator. The constant cell size cancels in the shares.
        const double w = std::cos(m.lat_deg[static_cast<std::size_t>(i)] * (gdop::kPi / 180.0));
        for (int j = 0; j < m.n_lon; ++j) {
            const double c =
                b.best_index[static_cast<std::size_t>(i) * static_cast<std::size_t>(m.n_lon) +
                             static_cast<std::size_t>(j)];
            // Winner indices start at 1 and so address their own entry directly; NaN must be
            // caught before the cast, which is undefined for it.
            area[std::isnan(c) ? 0 : static_cast<std::size_t>(c)] += w;
        }
    }
    double total = 0.0;
    for (double a : area)
        total += a;
    // With no nodes there is nothing to divide by, so not even the heading is printed.
    if (!(total > 0.0)) return;
    std::printf("%-6s %-24s %-8s %10s\n", "index", "candidate", "replaces", "best_area");
    for (std::size_t c = 0; c < s.candidates.size(); ++c)
        std::printf("%-6zu %-24s sat%-5d %9.1f %%\n", c + 1, s.candidates[c].satellite.name.c_str(),
                    s.candidates[c].slot + 1, 100.0 * area[c + 1] / total);
    std::printf("%-6s %-24s %-8s %9.1f %%\n", "-", "(none serves)", "", 100.0 * area[0] / total);
}

}  // namespace gdop_cli
