/*
 * Runs the timeline and compare commands, which follow the error ellipse at a target through the
 * epochs of a time window. Both load the scenario, apply the overrides and then the time flags,
 * check the arguments and reserve the output files before computing, so that a bad argument or
 * path fails early. Run_Timeline hands the whole window to Compute_Timeline, while Run_Compare
 * builds an engine per epoch for each satellite option and polls the cancel flag itself. Results
 * go to the reserved descriptors and are committed as a set; a cancelled run removes them and
 * returns 130. Bad input leaves as an Input_Error for the caller to report.
 */
#include "timeline.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "epochs.h"
#include "key_text.h"
#include "outputs/outputs.h"

namespace gdop_cli {

using gdop::Input_Error;
using gdop::Scenario;
using gdop::Source;
using gdop::Source_Key;
using gdop::Target_Timeline;
using gdop::Timeline_Row;

namespace {

// Stands for a figure that does not exist, such as the best axis of an option without a fix. Test
// for it with std::isnan, since NaN compares unequal even to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The last dot counts only if it comes after the last slash: "a/Map.CSV" gives ".csv", while
// "out.d/map" gives "" because its dot belongs to a directory.
std::string Extension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot);
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast to unsigned char.
    for (char& c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// Throws at the first path whose extension is not in the list. The entries of allowed must be
// lower case and include the dot, as Extension returns them.
void Require_Extensions(const std::vector<std::string>& outs,
                        const std::vector<std::string>& allowed, const std::string& what) {
    for (const std::string& o : outs) {
        const std::string e = Extension(o);
        if (std::find(allowed.begin(), allowed.end(), e) == allowed.end())
            throw Input_Error(o + ": unknown output type '" + e + "' (" + what + ")");
    }
}

// Thrown by Poll and caught in Run_Compare. Compute_Timeline reports its own stop with
// gdop::Cancelled instead, so the two commands catch different types.
class Cancelled_Run : public std::exception {};

// A null pointer means that the run cannot be cancelled.
void Poll(const std::atomic<bool>* cancel) {
    if (cancel && cancel->load()) throw Cancelled_Run();
}

// Writes one row per target and epoch. The optional columns depend on the same flags in the header
// and in the rows, and must keep the same order in both: sources, coverage, target. A NaN
// threshold leaves the coverage columns out.
void Write_Timeline_CSV(int fd, const std::string& name, const Scenario& s,
                        const std::vector<Target_Timeline>& timelines, double threshold_km) {
    std::ostringstream f;
    const bool several = timelines.size() > 1;
    const bool cover = !std::isnan(threshold_km);
    f << "time_utc,gdop_m,semi_major_m,semi_minor_m,orientation_deg,cep50_m";
    for (const Source src : gdop::Sources_Of(s))
        f << ',' << Source_Key(src);
    if (cover) f << ",below,gap_s";
    if (several) f << ",target";
    f << '\n';
    for (const Target_Timeline& tl : timelines) {
        // Computed once per target, with the threshold turned from km into the metres of the
        // figures. c.run runs parallel to tl.rows, so both are read with the same index i.
        const gdop::Timeline_Coverage c =
            cover ? gdop::Coverage_Of(tl, threshold_km * 1000.0) : gdop::Timeline_Coverage{};
        for (std::size_t i = 0; i < tl.rows.size(); ++i) {
            const Timeline_Row& r = tl.rows[i];
            const gdop::Ellipse& e = r.ellipse;
            const bool ok = e.status == gdop::Node_Status::kValue;
            f << gdop::Format_Utc_Time(r.t_utc_s);
            // An epoch without a value keeps its row, with NaN passed for the five ellipse figures
            // whatever the ellipse holds, so the time column has no holes.
            for (double v :
                 {e.gdop_m, e.semi_major_m, e.semi_minor_m, e.orientation_deg, e.cep50_m})
                f << ',' << gdop_outputs::Number_Text(ok ? v : kNaN);
            for (double v : r.source_m)
                f << ',' << gdop_outputs::Number_Text(v);
            // A run of 0 marks an epoch below the threshold, written as 1 and a gap of 0. A run of
            // 3 at a step of 600 s is written as 0 and 1800.
            if (cover)
                f << ',' << (c.run[i] == 0 ? 1 : 0) << ','
                  << gdop_outputs::Number_Text(static_cast<double>(c.run[i]) * *s.time.step_s);
            if (several) f << ",\"" << tl.target.name << '"';
            f << '\n';
        }
    }
    Write_Text(fd, f.str(), name);
}

// The share of the window below threshold_km at the target and its longest
// gap, with the epochs that gap spans.
void Print_Coverage(const std::string& at, const Target_Timeline& tl, double threshold_km,
                    double step_s) {
    const gdop::Timeline_Coverage c = gdop::Coverage_Of(tl, threshold_km * 1000.0);
    std::printf("%sbelow %.6g km at %.1f %% of the window's epochs; ", at.c_str(), threshold_km,
                100.0 * c.below_fraction);
    // Must return here, since with no gap there is no first epoch to look up below.
    if (c.longest == 0) {
        std::printf("no gap\n");
        return;
    }
    // longest_end is the index of the gap's last epoch: a gap of 4 epochs ending at index 9 starts
    // at 9 + 1 - 4 = 6.
    const std::size_t first = c.longest_end + 1 - static_cast<std::size_t>(c.longest);
    std::printf("longest gap %.6g s (%.4g h), %zu epochs from %s\n", c.Longest_Gap_s(step_s),
                c.Longest_Gap_s(step_s) / 3600.0, static_cast<std::size_t>(c.longest),
                gdop::Format_Utc_Time(tl.rows[first].t_utc_s).c_str());
}

}  // namespace

// Flags win over the scenario's [time] values, and a flag not given leaves the scenario's value
// alone. It must run before the window or the epoch is read from s.
void Apply_Time_Flags(Scenario& s, const Time_Flags& f) {
    if (!f.at.empty()) s.time.epoch_utc_s = gdop::Parse_Utc_Time(f.at, "--at");
    if (!f.from.empty()) s.time.start_utc_s = gdop::Parse_Utc_Time(f.from, "--from");
    if (!f.to.empty()) s.time.end_utc_s = gdop::Parse_Utc_Time(f.to, "--to");
    if (f.every_s) {
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // steps; infinity needs its own test.
        if (!(*f.every_s > 0.0) || !std::isfinite(*f.every_s))
            throw Input_Error("--every: the step must be a positive number of seconds");
        s.time.step_s = f.every_s;
    }
}

// The epoch set in the scenario or by --at comes first. Moving satellites without one are an
// error, because their positions would be undefined.
double Epoch_Of(const Scenario& s) {
    if (s.time.epoch_utc_s) return *s.time.epoch_utc_s;
    if (gdop::Moves(s))
        throw Input_Error(s.path + ": the satellites move: give the epoch (" +
                          Key_Help(gdop::Key_Group::kTime, "epoch_utc") + " or --at)");
    // Fixed satellites are in the same place at any time, so the value does not matter.
    return 0.0;
}

namespace {

// The scenario's target, then each --also-target at its probability,
// named by its place (the first too when there are several and it has no
// name). Throws Input_Error naming --also-target.
std::vector<Target_Timeline> Timelines_Of(const Scenario& s, const Timeline_Args& a) {
    // Entry 0 is the scenario's own target. Dereferencing s.target relies on Require_Target having
    // run before.
    std::vector<Target_Timeline> timelines(1);
    timelines[0].target = *s.target;
    // The values come as a flat list, LON LAT LON LAT, so an odd count means a coordinate is
    // missing.
    if (a.more_targets.size() % 2 != 0) throw Input_Error("--also-target takes LON LAT (deg)");
    for (std::size_t k = 0; k + 1 < a.more_targets.size(); k += 2) {
        Target_Timeline tl;
        // Copying the whole target carries over its other settings; the position and the name are
        // then replaced.
        tl.target = *s.target;
        tl.target.lon_deg = a.more_targets[k];
        tl.target.lat_deg = a.more_targets[k + 1];
        char name[64];
        // Formatted before the range check so that the error can quote it. 10.5 and 48.25 give
        // "10.5, 48.25".
        std::snprintf(name, sizeof name, "%.6g, %.6g", tl.target.lon_deg, tl.target.lat_deg);
        tl.target.name = name;
        // Negated ranges refuse NaN too. Longitudes may follow either convention, so 190 and -170
        // are both accepted.
        if (!(tl.target.lon_deg >= -180.0 && tl.target.lon_deg <= 360.0) ||
            !(tl.target.lat_deg >= -90.0 && tl.target.lat_deg <= 90.0))
            throw Input_Error("--also-target " + std::string(name) +
                              ": longitude in [-180, 360], latitude in [-90, 90] (deg)");
        timelines.push_back(std::move(tl));
    }
    // A single target needs no name, because the target column and the printed prefix appear only
    // when there are several.
    if (timelines.size() > 1 && timelines[0].target.name.empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "%.6g, %.6g", timelines[0].target.lon_deg,
                      timelines[0].target.lat_deg);
        timelines[0].target.name = name;
    }
    return timelines;
}

// The best and worst epoch of each target (and its coverage with
// --threshold-km) on stdout.
void Print_Timelines(const std::vector<Target_Timeline>& timelines, const Timeline_Args& a,
                     const Scenario& s) {
    for (const Target_Timeline& tl : timelines) {
        const std::string at = timelines.size() > 1 ? "at " + tl.target.name + ": " : "";
        // best equal to the row count means that no epoch has a value. Indexing the rows with it
        // would read past the end, so the target is skipped, coverage included.
        if (tl.best == tl.rows.size()) {
            std::printf("%sno epoch of the window locates an emitter at the target\n", at.c_str());
            continue;
        }
        const gdop::Ellipse& b = tl.rows[tl.best].ellipse;
        std::printf("%sbest epoch %s: semi-major %.1f m, semi-minor %.1f m, GDOP %.1f m\n",
                    at.c_str(), gdop::Format_Utc_Time(tl.rows[tl.best].t_utc_s).c_str(),
                    b.semi_major_m, b.semi_minor_m, b.gdop_m);
        const gdop::Ellipse& w = tl.rows[tl.worst].ellipse;
        std::printf("%sworst epoch %s: semi-major %.1f m\n", at.c_str(),
                    gdop::Format_Utc_Time(tl.rows[tl.worst].t_utc_s).c_str(), w.semi_major_m);
        if (!std::isnan(a.threshold_km)) Print_Coverage(at, tl, a.threshold_km, *s.time.step_s);
    }
}

}  // namespace

// Returns 0 on success and 130 when cancelled; other failures leave as exceptions. The outputs are
// reserved before the computation and committed after the last write.
int Run_Timeline(const Timeline_Args& a, const std::atomic<bool>* cancel) {
    Scenario s = gdop::Load_Scenario(a.scenario);
    Apply_Overrides(s, a.overrides);
    Apply_Time_Flags(s, a.time);
    Require_Target(s);
    Require_Extensions(a.outputs, {".csv", ".png"}, "timeline outputs: .csv, .png");
    // NaN means that --threshold-km was not given, so it passes here; a given value must be
    // positive and finite.
    if (!std::isnan(a.threshold_km) && !(a.threshold_km > 0.0 && std::isfinite(a.threshold_km)))
        throw Input_Error("--threshold-km: a positive number of km");
    // Checked up front, so that a long computation is not lost to a driver that turns out to be
    // absent at the end.
    for (const std::string& o : a.outputs)
        if (Extension(o) == ".png" && !gdop_outputs::Png_Available())
            throw gdop_outputs::Output_Error(
                "PNG output needs PLplot's cairo driver (plplot-driver-cairo)");
    const std::vector<double> epochs = Window_Epochs(s);
    // Holds just the targets for now; the computed timelines replace the whole vector below.
    std::vector<Target_Timeline> timelines = Timelines_Of(s, a);
    // Told the scenario's input files so that Reserve can refuse an output that would replace one
    // of them.
    gdop_outputs::Pending_Outputs pending(gdop_outputs::Input_Files(s));
    std::vector<int> reserved;
    for (const std::string& o : a.outputs)
        reserved.push_back(pending.Reserve(o));
    std::vector<gdop::Target> targets;
    for (const Target_Timeline& tl : timelines)
        targets.push_back(tl.target);
    try {
        // Lives inside the try block, so the bar is destroyed before the handler prints its
        // message.
        Epoch_Bar bar(!a.quiet, epochs.size());
        gdop::Run_Options ro;
        ro.cancel = cancel;
        // done counts finished epochs and can equal the size, which is no valid index. Of 10
        // epochs, done = 3 shows index 3 at 0.0, and done = 10 shows index 9 at 1.0.
        ro.progress = [&bar, &epochs](std::int64_t done, std::int64_t) {
            bar.Update(std::min(static_cast<std::size_t>(done), epochs.size() - 1),
                       static_cast<std::size_t>(done) == epochs.size() ? 1.0 : 0.0);
        };
        timelines = gdop::Compute_Timeline(s, targets, epochs, ro);
    } catch (const gdop::Cancelled&) {
        pending.Remove_All();
        std::fprintf(stderr, "gdop: interrupted; no output written\n");
        // 130 is the shell's convention for a program stopped by SIGINT: 128 plus signal number 2.
        return 130;
    }
    // reserved[k] belongs to outputs[k]. Require_Extensions let through .csv and .png alone, so
    // the else branch is always a PNG.
    for (std::size_t k = 0; k < a.outputs.size(); ++k) {
        const int fd = pending.Fd(reserved[k]);
        if (Extension(a.outputs[k]) == ".csv")
            Write_Timeline_CSV(fd, a.outputs[k], s, timelines, a.threshold_km);
        else
            gdop_outputs::Write_Timeline_PNG(fd, a.outputs[k], s, timelines);
    }
    // Commits after every file is written, so a failed write replaces nothing. The summary is
    // printed once the files are in place.
    pending.Commit_All();
    Print_Timelines(timelines, a, s);
    return 0;
}

namespace {

// One option's figures over the window: its best, median and worst
// semi-major axis (m) and the epoch of the best (UTC s), NaN without a fix.
struct Compare_Result {
    std::string name, replaces;
    // The defaults describe an option without a single fix: the figures stay NaN and fixes stays
    // 0.
    double best_m = kNaN, best_t = kNaN, median_m = kNaN, worst_m = kNaN;
    std::size_t fixes = 0;
};

// The scenario's own satellite in each slot a candidate would take, then
// every candidate.
std::vector<std::pair<int, gdop::Satellite>> Options_Of(const Scenario& s) {
    std::vector<std::pair<int, gdop::Satellite>> options;
    for (const gdop::Candidate& c : s.candidates) {
        // Finds out whether the slot's own satellite is already listed, so that several candidates
        // for one slot add it once.
        const auto own = std::find_if(options.begin(), options.end(), [&](const auto& o) {
            return o.first == c.slot &&
                   o.second.name == s.satellites[static_cast<std::size_t>(c.slot)].name;
        });
        if (own == options.end())
            options.push_back({c.slot, s.satellites[static_cast<std::size_t>(c.slot)]});
    }
    for (const gdop::Candidate& c : s.candidates)
        options.push_back({c.slot, c.satellite});
    return options;
}

// Compare_Option -- sat in slot of s at every epoch, one engine each;
// step counts the epochs done for the bar. Throws Cancelled_Run.
Compare_Result Compare_Option(const Scenario& s, int slot, const gdop::Satellite& sat,
                              const std::vector<double>& epochs, const std::atomic<bool>* cancel,
                              Epoch_Bar& bar, std::size_t& step) {
    // A copy, so the caller's scenario keeps its own satellite; one slot changes and the others
    // stay as they are.
    Scenario trial = s;
    trial.satellites[static_cast<std::size_t>(slot)] = sat;
    trial.candidates.clear();
    Compare_Result r;
    r.name = sat.name;
    r.replaces = "sat" + std::to_string(slot + 1);
    std::vector<double> axes;
    // step runs on across the options and advances in the loop header, so an epoch skipped by
    // continue still moves the bar.
    for (std::size_t i = 0; i < epochs.size(); ++i, ++step) {
        // Checked at each epoch, so a stop waits for one engine and one ellipse at most.
        Poll(cancel);
        bar.Update(step, 0.0);
        const gdop::Engine engine(trial, epochs[i]);
        const gdop::Ellipse e = engine.Compute_Ellipse(std::nullopt);
        if (e.status != gdop::Node_Status::kValue) continue;
        axes.push_back(e.semi_major_m);
        // The NaN test takes the first fix. After that the strict comparison keeps the earliest
        // epoch when two are equally good.
        if (std::isnan(r.best_m) || e.semi_major_m < r.best_m) {
            r.best_m = e.semi_major_m;
            r.best_t = epochs[i];
        }
    }
    r.fixes = axes.size();
    if (!axes.empty()) {
        std::sort(axes.begin(), axes.end());
        const std::size_t n = axes.size();
        // The middle value, or the mean of the two middle ones for an even count: 1, 2, 4, 9 gives
        // 3. Epochs without a fix are not in axes, so the median covers the fixes alone.
        r.median_m = n % 2 ? axes[n / 2] : 0.5 * (axes[n / 2 - 1] + axes[n / 2]);
        r.worst_m = axes.back();
    }
    return r;
}

// The ranking on stdout and as the CSV text of the outputs.
std::string Ranking_Of(const std::vector<Compare_Result>& results, std::size_t epochs) {
    std::printf("%-4s %-24s %-8s %14s  %-22s %14s %14s\n", "rank", "satellite", "replaces",
                "best_major_m", "best_time_utc", "median_major_m", "worst_major_m");
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Compare_Result& r = results[i];
        std::printf("%-4zu %-24s %-8s %14.1f  %-22s %14.1f %14.1f\n", i + 1, r.name.c_str(),
                    r.replaces.c_str(), r.best_m,
                    std::isnan(r.best_t) ? "-" : gdop::Format_Utc_Time(r.best_t).c_str(),
                    r.median_m, r.worst_m);
    }
    std::ostringstream f;
    f << "rank,satellite,replaces,best_semi_major_m,best_time_utc,median_semi_major_m,"
         "worst_semi_major_m,epochs_with_fix,epochs\n";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Compare_Result& r = results[i];
        // Where the table shows "-" for the time of an option without a fix, the CSV leaves the
        // field empty.
        f << i + 1 << ",\"" << r.name << "\"," << r.replaces << ','
          << gdop_outputs::Number_Text(r.best_m) << ','
          << (std::isnan(r.best_t) ? "" : gdop::Format_Utc_Time(r.best_t)) << ','
          << gdop_outputs::Number_Text(r.median_m) << ',' << gdop_outputs::Number_Text(r.worst_m)
          << ',' << r.fixes << ',' << epochs << '\n';
    }
    return f.str();
}

}  // namespace

// Follows the same order of steps as Run_Timeline, but ranks the options against each other and
// prints the table before the files are committed.
int Run_Compare(const Compare_Args& a, const std::atomic<bool>* cancel) {
    Scenario s = gdop::Load_Scenario(a.scenario);
    Apply_Overrides(s, a.overrides);
    Apply_Time_Flags(s, a.time);
    Require_Target(s);
    Require_Extensions(a.outputs, {".csv"}, "compare outputs: .csv");
    if (s.candidates.empty())
        throw Input_Error(s.path + ": compare needs [[candidates]] (satellites to try in a slot)");
    const std::vector<double> epochs = Window_Epochs(s);
    gdop_outputs::Pending_Outputs pending(gdop_outputs::Input_Files(s));
    std::vector<int> reserved;
    for (const std::string& o : a.outputs)
        reserved.push_back(pending.Reserve(o));
    const std::vector<std::pair<int, gdop::Satellite>> options = Options_Of(s);
    std::vector<Compare_Result> results;
    try {
        // The total is one step per option and epoch, matching how Compare_Option advances step.
        Epoch_Bar bar(!a.quiet, options.size() * epochs.size());
        std::size_t step = 0;
        for (const auto& [slot, sat] : options)
            results.push_back(Compare_Option(s, slot, sat, epochs, cancel, bar, step));
    } catch (const Cancelled_Run&) {
        pending.Remove_All();
        std::fprintf(stderr, "gdop: interrupted; no output written\n");
        return 130;
    }
    // Ranked by the best ellipse, then the median; options without a fix last.
    std::stable_sort(results.begin(), results.end(),
                     [](const Compare_Result& x, const Compare_Result& y) {
                         // Exactly one of the two has no fix, and the one with a fix goes first.
                         // Without this test NaN comparisons would break the strict ordering the
                         // sort needs.
                         if (std::isnan(x.best_m) != std::isnan(y.best_m))
                             return std::isnan(y.best_m);
                         // Two options without a fix also come in here: NaN != NaN is true, but
                         // NaN < NaN is false both ways, so they count as equal and the stable
                         // sort keeps their order.
                         if (x.best_m != y.best_m) return x.best_m < y.best_m;
                         return x.median_m < y.median_m;
                     });
    const std::string csv = Ranking_Of(results, epochs.size());
    for (std::size_t k = 0; k < a.outputs.size(); ++k)
        Write_Text(pending.Fd(reserved[k]), csv, a.outputs[k]);
    pending.Commit_All();
    return 0;
}

}  // namespace gdop_cli
