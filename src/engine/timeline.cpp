// timeline -- the accuracy at targets over a window of epochs: the engine
// prepared once per epoch (the satellites' states at that time), every
// target's ellipse computed with it. The tool's timeline and the explorer's
// both come from here, and the states of a window's epochs for Python's
// bands.
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/parallel.h"
#include "gdop/engine.hpp"

namespace gdop {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The row of target at epoch t from the engine prepared there.
Timeline_Row Row_At(const Engine& engine, const Target& target, double t) {
    Timeline_Row r;
    r.t_utc_s = t;
    r.ellipse = engine.Compute_Ellipse(target);
    // Released, not only emptied: a window of many epochs would otherwise
    // keep every epoch's trace and outline allocated.
    std::vector<double>().swap(r.ellipse.trace_deg);
    std::vector<std::array<double, 2>>().swap(r.ellipse.outline_deg);
    const int n = static_cast<int>(Sources_Of(engine.scenario()).size());
    r.source_m.assign(static_cast<std::size_t>(n), kNaN);
    if (r.ellipse.status == Node_Status::kValue)
        for (int k = 0; k < n; ++k)
            r.source_m[static_cast<std::size_t>(k)] =
                r.ellipse.gdop_m * std::sqrt(r.ellipse.share[static_cast<std::size_t>(k)]);
    return r;
}

// Smallest and largest semi-major axis among the rows with a value.
std::pair<std::size_t, std::size_t> Best_Worst(const std::vector<Timeline_Row>& rows) {
    std::size_t best = rows.size(), worst = rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].ellipse.status != Node_Status::kValue) continue;
        const double v = rows[i].ellipse.semi_major_m;
        if (best == rows.size() || v < rows[best].ellipse.semi_major_m) best = i;
        if (worst == rows.size() || v > rows[worst].ellipse.semi_major_m) worst = i;
    }
    return {best, worst};
}

}  // namespace

bool Moves(const Scenario& s) {
    for (const Satellite& sat : s.satellites)
        if (sat.trajectory) return true;
    for (const Candidate& c : s.candidates)
        if (c.satellite.trajectory) return true;
    return false;
}

namespace {

// Each_Epoch -- fn(i, Engine(s, epochs_utc_s[i])) for every epoch, one item
// each, spread over o.threads; fn fills what belongs to epoch i alone, so
// nothing depends on the threads. An epoch that fails (a time a trajectory
// does not cover) is remembered, and the earliest one's error thrown, as a
// loop over the epochs in order would.
template <class Fn>
void Each_Epoch(const Scenario& s, const std::vector<double>& epochs_utc_s, const Run_Options& o,
                const Fp_Guard& fp, const Fn& fn) {
    const auto total = static_cast<std::int64_t>(epochs_utc_s.size());
    std::mutex failed_lock;
    std::size_t failed_at = epochs_utc_s.size();
    std::exception_ptr failure;
    if (o.progress) o.progress(0, total);
    Run_Items(
        total, Thread_Count(o.threads, total), o, fp, total, [](int) {},
        [&](int, std::int64_t item) {
            const auto i = static_cast<std::size_t>(item);
            try {
                fn(i, Engine(s, epochs_utc_s[i]));
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failed_lock);
                if (i < failed_at) {
                    failed_at = i;
                    failure = std::current_exception();
                }
            }
        },
        [](std::int64_t) { return std::int64_t{1}; });
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::vector<Target_Timeline> Compute_Timeline(const Scenario& s, const std::vector<Target>& targets,
                                              const std::vector<double>& epochs_utc_s,
                                              const Run_Options& o) {
    const Fp_Guard fp;
    std::vector<Target_Timeline> out(targets.size());
    for (std::size_t k = 0; k < targets.size(); ++k) {
        out[k].target = targets[k];
        out[k].rows.resize(epochs_utc_s.size());
    }
    Each_Epoch(s, epochs_utc_s, o, fp, [&](std::size_t i, const Engine& engine) {
        for (Target_Timeline& tl : out)
            tl.rows[i] = Row_At(engine, tl.target, epochs_utc_s[i]);
    });
    for (Target_Timeline& tl : out) {
        const auto bw = Best_Worst(tl.rows);
        tl.best = bw.first;
        tl.worst = bw.second;
    }
    return out;
}

std::vector<std::vector<State>> Epoch_States(const Scenario& s,
                                             const std::vector<double>& epochs_utc_s,
                                             const Run_Options& o) {
    const Fp_Guard fp;
    std::vector<std::vector<State>> out(epochs_utc_s.size());
    Each_Epoch(s, epochs_utc_s, o, fp,
               [&](std::size_t i, const Engine& engine) { out[i] = engine.states(); });
    return out;
}

}  // namespace gdop
