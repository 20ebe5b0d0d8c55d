// Benchmarks of campaign work, each beside the single computation it is
// made of, measured in the same run, so that the ratio says how much the
// work around the kernels costs (docs/performance.md):
//
//   campaign/timeline_day   gdop timeline over a day at 60 s (1441 epochs)
//                           of the examples' moving DTFO pair, all threads;
//                           per_epoch_us, and ratio_to_ellipse: the time
//                           per epoch over one engine prepared plus one
//                           ellipse on one thread (on N threads the ideal
//                           is 1/N); row_bytes: heap kept per epoch.
//   campaign/window/<r>     gdop map --over --reduce r (min; below and
//                           longest-gap at 8 km) over 24 epochs of
//                           1201 x 1201 nodes, all threads;
//                           ns_per_node_epoch, and ratio_to_single: the
//                           window's time over 24 single maps of the grid
//                           (engine prepared, Compute_Map) timed right
//                           before each window.
//
// The Dask row (serial loop against 1, 4 and 8 workers) is
// bench/bench_dask.py.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "gdop/engine.hpp"
#include "window.h"

namespace {

const std::string kExamples = GDOP_EXAMPLES_DIR;
constexpr double kT0 = 1798070400.0;  // 2026-12-24T00:00:00Z

gdop::Scenario Pair() {
    return gdop::Load_Scenario(kExamples + "/inclined_pair.toml");
}

template <class F>
double Seconds_Of(int reps, const F& f) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < reps; ++k)
        f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
}

void BM_Timeline_Day(benchmark::State& state) {
    const gdop::Scenario s = Pair();
    std::vector<double> epochs;
    for (int k = 0; k <= 1440; ++k)
        epochs.push_back(kT0 + 60.0 * k);
    // One epoch alone: the engine prepared and one ellipse, one thread.
    std::size_t k = 0;
    const double one = Seconds_Of(200, [&] {
        const gdop::Engine e(s, epochs[k++ % epochs.size()]);
        benchmark::DoNotOptimize(e.Compute_Ellipse(std::nullopt).cep50_m);
    });
    double kept = 0.0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        const std::vector<gdop::Target_Timeline> tl =
            gdop::Compute_Timeline(s, {*s.target}, epochs);
        kept = static_cast<double>(mallinfo2().uordblks - before);
        benchmark::DoNotOptimize(tl.data());
    }
    const double n = static_cast<double>(epochs.size());
    state.counters["per_epoch_us"] = benchmark::Counter(
        n * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["one_epoch_us"] = one * 1e6;
    state.counters["row_bytes"] = kept / n;
    state.counters["ratio_to_ellipse"] = benchmark::Counter(
        n * one, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

gdop::Scenario Window_Scenario() {
    gdop::Scenario s = Pair();
    s.area = gdop::Area{35.0, 59.0, -10.0, 14.0, 0.02};  // 1201 x 1201 nodes
    s.time.start_utc_s = kT0;
    s.time.step_s = 3600.0;
    s.time.end_utc_s = kT0 + 23 * 3600.0;
    return s;
}

void BM_Window(benchmark::State& state, gdop_cli::Reduce r) {
    const gdop::Scenario s = Window_Scenario();
    const std::vector<double> epochs = gdop::Epochs(s.time, "bench");
    gdop::Run_Options ro;
    gdop_cli::Reduction red;
    red.kind = r;
    if (r == gdop_cli::Reduce::kBelow || r == gdop_cli::Reduce::kLongestGap) red.threshold_km = 8.0;
    std::size_t nodes = 0;
    double single = 0.0;
    for (auto _ : state) {
        // The single maps of the same epochs, the same threads, right
        // before each window: on a shared machine both see the same load.
        state.PauseTiming();
        single += Seconds_Of(1, [&] {
            for (double t : epochs)
                benchmark::DoNotOptimize(gdop::Engine(s, t).Compute_Map(std::nullopt, ro).n_lat);
        });
        state.ResumeTiming();
        const gdop_cli::Window_Map w = gdop_cli::Map_Over_Window(s, red, ro, true);
        nodes = w.map.gdop_m.size();
        benchmark::DoNotOptimize(w.map.gdop_m.data());
    }
    single /= static_cast<double>(state.iterations());
    const double evals = static_cast<double>(nodes) * static_cast<double>(epochs.size());
    state.counters["ns_per_node_epoch"] = benchmark::Counter(
        evals * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["single_ns_per_node"] = single / evals * 1e9;
    state.counters["ratio_to_single"] = benchmark::Counter(
        single, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Timeline_Day)
    ->Name("campaign/timeline_day")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Window, min, gdop_cli::Reduce::kMin)
    ->Name("campaign/window/min")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Window, below, gdop_cli::Reduce::kBelow)
    ->Name("campaign/window/below")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Window, longest_gap, gdop_cli::Reduce::kLongestGap)
    ->Name("campaign/window/longest-gap")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

BENCHMARK_MAIN();
