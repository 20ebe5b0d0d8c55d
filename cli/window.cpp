/*
 * Folds the GDOP maps of a window's epochs into one map and, for some reductions, a second figure
 * per node, then words the result for titles, files and the summary. A Reduction is checked once
 * when it is built and then passed along; the figure's meaning depends on its kind, so the
 * reporting code must get the same Reduction the map was made with. Each epoch's engine hands its
 * blocks to a shared fold, which keeps its running result in the first epoch's map. The threshold
 * stays in km throughout, except where the fold takes it in metres.
 */
#include "window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

#include "epochs.h"
#include "timeline.h"

namespace gdop_cli {

using gdop::Geometry_Name;
using gdop::Map;
using gdop::Scenario;

namespace {

// The kinds that need a threshold and get a line in the summary. Reduction_Of and Figure_Summary
// both go by this test, so a new kind with a threshold belongs here too.
bool Covered(Reduce r) {
    return r == Reduce::kBelow || r == Reduce::kLongestGap;
}

// Six significant digits, for display only: 2.5 gives "2.5 km". The fold uses the unrounded
// number.
std::string Threshold_Text(double km) {
    char t[64];
    std::snprintf(t, sizeof t, "%.6g km", km);
    return t;
}

}  // namespace

Reduction Reduction_Of(const std::string& name, double threshold_km) {
    Reduction r;
    // A name that matches nothing, the empty one included, ends as kMin.
    r.kind = name == "max"           ? Reduce::kMax
             : name == "mean"        ? Reduce::kMean
             : name == "argmin"      ? Reduce::kArgmin
             : name == "below"       ? Reduce::kBelow
             : name == "longest-gap" ? Reduce::kLongestGap
                                     : Reduce::kMin;
    // NaN means not given, so presence is settled before the range is looked at; below, 0, -1 and
    // infinity all count as given and are refused.
    const bool given = !std::isnan(threshold_km);
    if (Covered(r.kind) && !given)
        throw gdop::Input_Error("--reduce " + name +
                                " needs --threshold-km (the GDOP that serves a place, km)");
    if (!Covered(r.kind) && given)
        throw gdop::Input_Error("--threshold-km goes with --reduce below or longest-gap");
    if (given && !(threshold_km > 0.0 && std::isfinite(threshold_km)))
        throw gdop::Input_Error("--threshold-km: a positive number of km");
    r.threshold_km = threshold_km;
    return r;
}

Window_Map Map_Over_Window(const Scenario& s, const Reduction& r, gdop::Run_Options ro,
                           bool quiet) {
    const std::vector<double> epochs = Window_Epochs(s);
    const gdop::Grid_Size size = gdop::Map_Size(s);
    // The node count of one map. The fold, the figure and the map's values are all indexed by the
    // same node number below n.
    const std::size_t n =
        static_cast<std::size_t>(size.n_lat) * static_cast<std::size_t>(size.n_lon);
    Epoch_Bar bar(!quiet, epochs.size(), static_cast<std::int64_t>(n));
    // The progress callback holds this by reference, so it must be set before each epoch's
    // computation for the bar to show the right epoch.
    std::size_t current = 0;
    ro.progress = [&](std::int64_t done, std::int64_t total) {
        bar.Update(current,
                   total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0);
    };
    // Metres here, as the GDOP values are: 5 km becomes 5000. For kinds without a threshold the
    // NaN passes through.
    gdop::Window_Fold fold(r.kind, n, static_cast<std::int64_t>(epochs.size()),
                           r.threshold_km * 1000.0);
    Window_Map w;
    // Written once, by the last epoch's blocks on every thread.
    if (gdop::Window_Fold::Has_Figure(r.kind)) w.figure.Allocate_Large(n);
    const double step_s = s.time.step_s ? *s.time.step_s : 0.0;
    for (std::size_t i = 0; i < epochs.size(); ++i) {
        current = i;
        const double t = epochs[i];
        const bool last = i + 1 == epochs.size();
        // Runs on the engine's threads, each call for its own nodes from first on. Three epochs
        // give Start, then Add, then Add with Settle and Finish; a single epoch gives Start and
        // Finish, its map's mask being already right.
        const auto fold_block = [&, i, t, last](std::size_t first, std::size_t count,
                                                const double* v, const gdop::Node_Status*) {
            // Fetched in each call because w.map is empty until the first epoch's Compute_Map_Into
            // sets it up.
            double* out = w.map.gdop_m.data();
            if (i == 0)
                fold.Start(first, count, v, t, out);
            else
                fold.Add(first, count, v, t, out);
            if (last && i > 0) gdop::Window_Fold::Settle(first, count, out, w.map.mask.data());
            if (last) fold.Finish(first, count, out, step_s, w.figure.data());
        };
        const gdop::Engine engine(s, t);  // prepared once per epoch
        // The first epoch's map is the result; the later ones are only
        // folded, each block from its core's cache, never written out.
        if (i == 0)
            engine.Compute_Map_Into(w.map, std::nullopt, ro, fold_block);
        else
            engine.Compute_Blocks(std::nullopt, ro, fold_block);
    }
    // Leaves the bar full at the last epoch. The index relies on the window having at least one
    // epoch.
    bar.Update(epochs.size() - 1, 1.0);
    // Moving satellites are at no one place over the window: the reduced
    // map has no epoch and no states (fixed ones keep theirs).
    if (w.map.epoch_utc_s) {
        w.map.epoch_utc_s.reset();
        w.map.states.clear();
    }
    return w;
}

std::string Over_Title(const Scenario& s, const Reduction& r) {
    const std::vector<double> epochs = Window_Epochs(s);
    // Stays for min and argmin, and also begins the text of below and longest-gap, whose maps hold
    // the minimum as well.
    std::string what = "minimum";
    if (r.kind == Reduce::kMax) what = "maximum";
    if (r.kind == Reduce::kMean) what = "mean";
    if (r.kind == Reduce::kBelow)
        what = "minimum, and fraction below " + Threshold_Text(r.threshold_km) + ",";
    if (r.kind == Reduce::kLongestGap)
        what = "minimum, and longest gap not below " + Threshold_Text(r.threshold_km) + ",";
    char span[96];
    // Joined to the text above, a threshold of 5 km and 145 epochs ten minutes apart read
    // "minimum, and fraction below 5 km, of 145 epochs over 24 h from ...": 144 steps of 600 s are
    // 86400 s.
    std::snprintf(span, sizeof span, " of %zu epochs over %.4g h from ", epochs.size(),
                  (epochs.back() - epochs.front()) / 3600.0);
    return what + span + gdop::Format_Utc_Time(epochs.front());
}

std::string Titled(const Scenario& s, const std::string& what) {
    return (s.name.empty() ? std::string(Geometry_Name(s.geometry)) : s.name) + ": " + what;
}

std::string Map_Title(const Scenario& s, const gdop_outputs::Result_Time& when,
                      const std::string& over) {
    // The window's text decides first, because a window's Result_Time is also marked as moving and
    // would otherwise get the title of a single epoch.
    if (!over.empty()) return Titled(s, over);
    if (!when.moving) return s.name;
    return (s.name.empty() ? std::string(Geometry_Name(s.geometry)) + " GDOP map" : s.name) +
           " at " + gdop::Format_Utc_Time(when.utc_s);
}

gdop_outputs::Result_Time Over_Time(const Scenario& s, const Reduction& r) {
    // Indexed by the value of r.kind, so the entries must stay in the order of gdop::Window_Reduce
    // and grow with it.
    static const char* const kMethod[] = {"minimum", "maximum", "mean",
                                          "minimum", "minimum", "minimum"};
    const std::vector<double> epochs = Window_Epochs(s);
    gdop_outputs::Result_Time t;
    // Set even when every satellite is fixed, since a window's result carries a first and a last
    // epoch either way.
    t.moving = true;
    t.utc_s = epochs.front();
    t.end_utc_s = epochs.back();
    t.epochs = static_cast<int>(epochs.size());
    t.cell_method = kMethod[static_cast<int>(r.kind)];
    return t;
}

gdop_outputs::Result_Time Epoch_Time(const Scenario& s) {
    gdop_outputs::Result_Time t;
    t.moving = gdop::Moves(s);
    // Start and end are the same instant for a single epoch. Epoch_Of throws if satellites move
    // and no epoch was given.
    if (t.moving) t.utc_s = t.end_utc_s = Epoch_Of(s);
    return t;
}

void Write_Figure_CSV(int fd, const std::string& name, const Reduction& r, const Window_Map& w) {
    const Map& m = w.map;
    // Taken for its name alone, so the CSV column and the raster band are called the same.
    const gdop_outputs::Map_Band band = Figure_Band(r, w);
    std::string text = "lat_deg,lon_deg,gdop_min_m," + band.name + "\n";
    for (int i = 0; i < m.n_lat; ++i)
        for (int j = 0; j < m.n_lon; ++j) {
            // Nodes run along longitude first: with n_lon = 360, row 2 and column 5 are node 725.
            const std::size_t q = static_cast<std::size_t>(i) * static_cast<std::size_t>(m.n_lon) +
                                  static_cast<std::size_t>(j);
            const double f = w.figure[q];
            text += gdop_outputs::Number_Text(m.lat_deg[static_cast<std::size_t>(i)]) + ',' +
                    gdop_outputs::Number_Text(m.lon_deg[static_cast<std::size_t>(j)]) + ',' +
                    gdop_outputs::Number_Text(m.gdop_m[q]) + ',' +
                    (r.kind != Reduce::kArgmin ? gdop_outputs::Number_Text(f)
                     : std::isnan(f)           ? std::string()
                                               : gdop::Format_Utc_Time(f)) +
                    '\n';
            // Written out in pieces of about 4 MiB, so a large grid's text is never held whole;
            // the remainder follows after the loops.
            if (text.size() > (1u << 22)) {
                Write_Text(fd, text, name);
                text.clear();
            }
        }
    Write_Text(fd, text, name);
}

// Only the epoch of the minimum is flagged true, for float64: near 1.8e9 s, neighbouring 32-bit
// floats lie 128 s apart, too coarse for an epoch.
gdop_outputs::Map_Band Figure_Band(const Reduction& r, const Window_Map& w) {
    const std::string thr = Threshold_Text(r.threshold_km);
    if (r.kind == Reduce::kBelow)
        return {"below_fraction", "fraction of the window's epochs with GDOP below " + thr, "1",
                w.figure.data(), false};
    if (r.kind == Reduce::kLongestGap)
        return {"longest_gap_s", "longest run of epochs with GDOP not below " + thr, "s",
                w.figure.data(), false};
    // float64: a double holds every epoch of a window to well under a
    // microsecond, and NaN marks a node without a value as in the other
    // bands (an int64 band would need a nodata value of its own).
    return {"argmin_utc", "UTC time of the smallest GDOP over the window",
            "s since 1970-01-01T00:00:00Z", w.figure.data(), true};
}

std::string Figure_Summary(const Reduction& r, const Window_Map& w, double step_s) {
    if (!Covered(r.kind)) return "";
    const Map& m = w.map;
    const double kDegToRad = gdop::kPi / 180.0;
    // Over the nodes that see the satellites at some epoch, each weighted
    // by cos(latitude) as the map's own summary weighs them.
    double area = 0.0, sum = 0.0, at_best = 0.0, at_worst = 0.0, worst_gap = 0.0;
    for (int i = 0; i < m.n_lat; ++i) {
        // Rows of a regular grid cover less ground towards the poles: a node at 60 degrees counts
        // half as much as one on the equator.
        const double c = std::cos(m.lat_deg[static_cast<std::size_t>(i)] * kDegToRad);
        for (int j = 0; j < m.n_lon; ++j) {
            const std::size_t q = static_cast<std::size_t>(i) * static_cast<std::size_t>(m.n_lon) +
                                  static_cast<std::size_t>(j);
            if (m.mask[q] == gdop::Node_Status::kNotVisible) continue;
            const double f = w.figure[q];
            area += c;
            sum += c * f;
            if (r.kind == Reduce::kBelow) {
                // Exact comparison works for a fraction of counts: 145 of 145 epochs is exactly 1
                // and 0 of 145 exactly 0.
                at_best += f == 1.0 ? c : 0.0;
                at_worst += f == 0.0 ? c : 0.0;
            } else {
                // A gap of 0 s means the node was below the threshold at every epoch.
                at_best += f == 0.0 ? c : 0.0;
                worst_gap = std::max(worst_gap, f);
            }
        }
    }
    // Also keeps the divisions by area below from dividing by zero.
    if (!(area > 0.0)) return "  no node sees the satellites at any epoch of the window\n";
    const std::string thr = Threshold_Text(r.threshold_km);
    char line[256];
    // Two nodes of equal weight with fractions 1 and 0.5 give 75.0 % on average, 50.0 % always and
    // 0.0 % never.
    if (r.kind == Reduce::kBelow)
        std::snprintf(line, sizeof line,
                      "  below %s: %.1f %% of the window on average over the visible area; "
                      "%.1f %% of it always, %.1f %% never\n",
                      thr.c_str(), 100.0 * sum / area, 100.0 * at_best / area,
                      100.0 * at_worst / area);
    else
        std::snprintf(line, sizeof line,
                      "  longest gap not below %s: %.4g h on average over the visible area, at "
                      "most %.4g h; %.1f %% of it without a gap (step %.6g s)\n",
                      thr.c_str(), sum / area / 3600.0, worst_gap / 3600.0, 100.0 * at_best / area,
                      step_s);
    return line;
}

}  // namespace gdop_cli
