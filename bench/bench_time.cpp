// Benchmarks of computing over time: the satellites' states from their
// trajectories, and maps over a window of epochs as `gdop map --over`
// computes them (one engine prepared per epoch, a streamed reduction).
//
//   state/<kind>        one State_At: an ITRF OEM by Lagrange 7 or Hermite 7,
//                       an EME2000 OEM (interpolation and ERFA's rotation),
//                       the near-geostationary elements; ns per call.
//   prepare/dtfo        gdop::Engine construction at an epoch for the
//                       examples' moving DTFO pair (two OEM satellites);
//                       us per epoch.
//   window/dtfo/<N>     24 epochs of a 481,401-node map (30 x 40 deg at
//                       0.05 deg) on N threads, reduced to the minimum node
//                       by node; ns per node evaluation. 1440 epochs of
//                       10^7 nodes take 1.44e10 times this.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "gdop/engine.hpp"
#include "orbits/ephemeris.h"
#include "orbits/near_geo.h"

namespace {

using namespace gdop::orbits;

const std::string kExamples = GDOP_EXAMPLES_DIR;
constexpr double kT0 = 1798070400.0;  // 2026-12-24T00:00:00Z

Ephemeris With_Method(Method m) {
    Ephemeris e = Read_Ephemeris(kExamples + "/ephemerides/sat_10e.oem");
    std::vector<Segment> segs = e.segments();
    for (Segment& s : segs)
        s.method = m;
    return Ephemeris("bench", segs);
}

void Run_States(benchmark::State& state, const gdop::Trajectory& traj) {
    double t = kT0, sum = 0.0;
    for (auto _ : state) {
        const gdop::State s = traj.State_At(t);
        sum += s.pos_m[0];
        t += 37.0;
        if (t > kT0 + 86000.0) t = kT0;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_State_Lagrange(benchmark::State& state) {
    Run_States(state, With_Method(Method::kLagrange));
}
void BM_State_Hermite(benchmark::State& state) {
    Run_States(state, With_Method(Method::kHermite));
}
void BM_State_Eme2000(benchmark::State& state) {
    Run_States(state, Read_Ephemeris(kExamples + "/ephemerides/sat_13e.oem"));
}
void BM_State_Elements(benchmark::State& state) {
    Run_States(state, Near_Geo({13.0, 1.5, kT0, 0.0003, 20.0}));
}

gdop::Scenario Window_Scenario() {
    gdop::Scenario s = gdop::Load_Scenario(kExamples + "/inclined_pair.toml");
    s.area = gdop::Area{30.0, 60.0, -10.0, 30.0, 0.05};
    return s;
}

void BM_Prepare(benchmark::State& state) {
    const gdop::Scenario s = Window_Scenario();
    double t = kT0;
    for (auto _ : state) {
        const gdop::Engine e(s, t);
        benchmark::DoNotOptimize(e.states().data());
        t += 60.0;
        if (t > kT0 + 86000.0) t = kT0;
    }
}

void BM_Window(benchmark::State& state) {
    const gdop::Scenario s = Window_Scenario();
    gdop::Run_Options ro;
    ro.threads = static_cast<int>(state.range(0));
    constexpr int kEpochs = 24;
    std::size_t nodes = 0;
    for (auto _ : state) {
        std::vector<double> best;
        for (int k = 0; k < kEpochs; ++k) {
            const gdop::Engine e(s, kT0 + 3600.0 * k);
            const gdop::Map m = e.Compute_Map(std::nullopt, ro);
            if (best.empty()) best.assign(m.gdop_m.begin(), m.gdop_m.end());
            for (std::size_t i = 0; i < best.size(); ++i)
                if (m.gdop_m[i] < best[i] || std::isnan(best[i])) best[i] = m.gdop_m[i];
            nodes = m.gdop_m.size();
        }
        benchmark::DoNotOptimize(best.data());
    }
    const double evals = static_cast<double>(nodes) * kEpochs;
    // Shown in "s": the unit of an inverted rate; the number is ns per node.
    state.counters["ns_per_node"] = benchmark::Counter(
        evals * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Seconds a day at one-minute steps over 10^7 nodes would take at this speed.
    state.counters["day_1min_1e7_nodes_s"] =
        benchmark::Counter(evals / 1.44e10, benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
}

int Max_Threads() {
    return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

void Thread_Counts(benchmark::internal::Benchmark* b) {
    for (int n = 1; n < Max_Threads(); n *= 2)
        b->Arg(n);
    b->Arg(Max_Threads());
}

}  // namespace

BENCHMARK(BM_State_Lagrange)->Name("state/oem_lagrange7");
BENCHMARK(BM_State_Hermite)->Name("state/oem_hermite7");
BENCHMARK(BM_State_Eme2000)->Name("state/oem_eme2000");
BENCHMARK(BM_State_Elements)->Name("state/near_geo");
BENCHMARK(BM_Prepare)->Name("prepare/dtfo")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Window)
    ->Name("window/dtfo")
    ->Apply(Thread_Counts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

BENCHMARK_MAIN();
