// Fixes and simulations (docs/performance.md): one simulated fix solved
// from perturbed measurements (Gauss-Newton from the truth, as each trial
// of gdop simulate), a whole Locate with its global search, and a
// simulation of many trials on every thread.
#include <benchmark/benchmark.h>

#include <gdop/engine.hpp>
#include <string>

namespace {

const gdop::Scenario& Dtfo() {
    static const gdop::Scenario s = gdop::Load_Scenario(GDOP_EXAMPLES_DIR "/dtfo.toml");
    return s;
}

// Solves per second on one thread: trials of one simulation.
void BM_Simulate_One_Thread(benchmark::State& state) {
    gdop::Simulate_Options so;
    so.trials = static_cast<int>(state.range(0));
    gdop::Run_Options o;
    o.threads = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(gdop::Simulate(Dtfo(), 2.35, 48.86, so, o).rms_m);
    state.counters["solves/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Simulate_One_Thread)->Name("simulate/dtfo/1_thread")->Arg(4000)->UseRealTime();

// The same on every core.
void BM_Simulate_All_Threads(benchmark::State& state) {
    gdop::Simulate_Options so;
    so.trials = static_cast<int>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(gdop::Simulate(Dtfo(), 2.35, 48.86, so).rms_m);
    state.counters["solves/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Simulate_All_Threads)->Name("simulate/dtfo/all_threads")->Arg(100000)->UseRealTime();

// A whole fix: the coarse global search and every refinement, on the
// argument's threads (0: every core).
void BM_Locate(benchmark::State& state) {
    const gdop::Measurement m = gdop::Measurements_At(Dtfo(), 2.35, 48.86);
    gdop::Run_Options o;
    o.threads = static_cast<int>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(gdop::Locate(Dtfo(), {m}, {}, o).solutions.size());
}
BENCHMARK(BM_Locate)
    ->Name("locate/dtfo/global")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
