// Benchmarks of the computing exports on one fixed realistic scenario:
// geostationary satellites 3 degrees apart, stations in central Europe, a
// 30 x 40 degree area at 0.05 degree (601 x 801 = 481,401 nodes).
//
//   kernel/<geometry>/<target>  Map_Rows_X_On over the whole grid with the
//                               plain sequence (reference) and each lane-wise
//                               kernel this machine runs; ns per node. The
//                               summary sets each beside the bound that the
//                               counted operations and the measured machine
//                               give (bound.h), and the ratio.
//   export/<export>/<kernel>    the map export from arguments to result array,
//                               with the fast kernel (the export itself) and
//                               with the plain sequence; ns per node.
//   export/<ellipse export>     one ellipse; microseconds per call.
//   fp_env/guard                the floating-point environment guard that
//                               every export holds, taken and released; ns.
//   fp_env/freeBuff_null        freeBuff(NULL): a call into the exports
//                               that does nothing but hold the guard; ns.
//   arithmetic/<kind>/<N>       N threads of multiply-add chains in AVX2
//                               registers, bound by throughput or by
//                               latency; ns per step of the chains (on
//                               processors with AVX2).
//   threads/<geometry>/<N>      the map with N threads taking rows one at a
//                               time from a shared counter, as a threaded
//                               caller of Map_Rows_X does; ns per node.
//   machine/<geometry>/<N>      N whole maps at once, one per thread, each
//                               into memory of its own: nothing shared, so
//                               the speed-up is the most this machine gives
//                               N threads of this work; ns per node.
//   cli/<geometry>/<N>          the command-line tool's map,
//                               gdop::Engine::Compute_Map with N threads, from
//                               the scenario to the filled result (threads
//                               started, result allocated and first touched
//                               per map, as in the tool); ns per node.
//   cli_0.01deg/<geometry>/<N>  the same at 0.01 degree, 12 million nodes.
// After the runs a summary gives the speed-ups: fast against plain per
// geometry, and N threads against one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bound.h"
#include "core/fp_env.h"
#include "gdop/gdop.h"
#include "models/kernels/dispatch.h"
#include "models/rows.h"

#if GDOP_BENCH_ENGINE
#include "gdop/engine.hpp"
#endif

namespace {

using namespace gdop;

// The scenario. Satellites on the geostationary ring at 7, 10 and 13 degrees
// east with a few m/s of drift; G1 near Darmstadt, G2 near Munich.
struct Scenario {
    double sat1[6], sat2[6], sat3[6];
    double station1[3] = {8.65, 49.87, 150.0};
    double station2[3] = {11.28, 48.08, 600.0};
    double target[3] = {12.0, 45.0, 0.0};
    double area[4] = {30.0, 60.0, -5.0, 35.0};
    double step = 0.05;
    double sigmaTime = 50e-9, sigmaFreq = 0.05, sigmaSatPos = 100.0, sigmaSatVel = 0.01;
    double freqUplink = 14.0e9, freqDownlink = 11.7e9;
    double probability = 0.95;
    Scenario() {
        Place(sat1, 7.0, 0.02, 0.8, -1.5, 2.9);
        Place(sat2, 10.0, -0.03, -0.4, 0.9, -3.6);
        Place(sat3, 13.0, 0.05, 1.1, 0.3, 1.7);
    }
    static void Place(double* s, double lonDeg, double latDeg, double vx, double vy, double vz) {
        constexpr double kGeoRadius = 42164.0e3;
        const double l = lonDeg * kDegToRad, p = latDeg * kDegToRad;
        s[0] = kGeoRadius * std::cos(p) * std::cos(l);
        s[1] = kGeoRadius * std::cos(p) * std::sin(l);
        s[2] = kGeoRadius * std::sin(p);
        s[3] = vx;
        s[4] = vy;
        s[5] = vz;
    }
};

const Scenario kScenario;

struct Laid_Grid {
    Grid_Axes g;
    int nLat, nLon;
    double nodes;
};

Laid_Grid Lay_Grid() {
    const Scenario& s = kScenario;
    const int nLat = Grid_Count(s.area[0], s.area[1], s.step);
    const int nLon = Grid_Count(s.area[2], s.area[3], s.step);
    return {Axes_Of(s.area[0], s.area[2], s.step, nLat, nLon), nLat, nLon,
            static_cast<double>(nLat) * nLon};
}

void Per_Node(benchmark::State& state, double nodes) {
    state.counters["per_node"] = benchmark::Counter(
        nodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every kernel target, plain sequence first.
constexpr Kernel_Target kTargets[] = {Kernel_Target::Reference, Kernel_Target::Scalar,
                                      Kernel_Target::Sse2, Kernel_Target::Avx2,
                                      Kernel_Target::Avx512};

// Map_Rows of one geometry with one target, or from several threads.
enum class Bench_Geometry { k2X1D, kDTFO, k2DFO };
const char* const kGeometryName[] = {"2X1D", "DTFO", "2DFO"};

struct Models {
    Model_2X1D m2x1d;
    Model_DTFO mdtfo;
    Model_2DFO m2dfo;
};

const Models& The_Models() {
    static const Models m = [] {
        const Scenario& s = kScenario;
        return Models{
            Prepare_2X1D(s.sat1, s.sat2, s.station1, s.station2, s.sigmaTime, s.sigmaSatPos),
            Prepare_DTFO(s.sat1, s.sat2, s.station1, s.sigmaTime, s.sigmaFreq, s.sigmaSatPos,
                         s.sigmaSatVel, s.freqUplink, s.freqDownlink),
            Prepare_2DFO(s.sat1, s.sat2, s.sat3, s.sigmaFreq, s.sigmaSatPos, s.sigmaSatVel,
                         s.freqUplink)};
    }();
    return m;
}

void Rows(Bench_Geometry geo, Kernel_Target t, const Grid_Axes& g, int row0, int row1,
          double* out) {
    const Models& m = The_Models();
    switch (geo) {
        case Bench_Geometry::k2X1D:
            Map_Rows_2X1D_On(t, m.m2x1d, g, row0, row1, out);
            return;
        case Bench_Geometry::kDTFO:
            Map_Rows_DTFO_On(t, m.mdtfo, g, row0, row1, out);
            return;
        case Bench_Geometry::k2DFO:
            Map_Rows_2DFO_On(t, m.m2dfo, g, row0, row1, out);
            return;
    }
}

void BM_Kernel(benchmark::State& state, Bench_Geometry geo, Kernel_Target t) {
    const Laid_Grid lg = Lay_Grid();
    std::vector<double> out(static_cast<std::size_t>(lg.nodes));
    for (auto _ : state) {
        Rows(geo, t, lg.g, 0, lg.nLat, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Per_Node(state, lg.nodes);
}

// A pool of threads that fill map rows, handed out one at a time from an
// atomic counter so that a thread that finishes early takes the next row
// instead of idling. The threads start once, so a map measures the scan and
// not the creation of threads.
class Row_Pool {
  public:
    explicit Row_Pool(int threads) {
        for (int k = 1; k < threads; ++k)
            workers_.emplace_back([this] { Serve(); });
    }
    ~Row_Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        start_.notify_all();
        for (std::thread& t : workers_)
            t.join();
    }
    // Calls row(i) for every i in [0, rows), on all threads; returns when done.
    void Run(int rows, const std::function<void(int)>& row) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            row_ = &row;
            rows_ = rows;
            next_.store(0);
            pending_ = static_cast<int>(workers_.size());
            ++generation_;
        }
        start_.notify_all();
        Work(row, rows);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }

  private:
    void Work(const std::function<void(int)>& row, int rows) {
        for (int i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < rows;)
            row(i);
    }
    void Serve() {
        long seen = 0;
        for (;;) {
            const std::function<void(int)>* row;
            int rows;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                start_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
                row = row_;
                rows = rows_;
            }
            Work(*row, rows);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--pending_ == 0) done_.notify_one();
        }
    }
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    const std::function<void(int)>* row_ = nullptr;
    int rows_ = 0, pending_ = 0;
    long generation_ = 0;
    bool stop_ = false;
    std::atomic<int> next_{0};
};

// The threaded map: each row by Map_Rows_X into its own block of the result,
// as a threaded caller of the exports' row unit does.
void BM_Threads(benchmark::State& state, Bench_Geometry geo) {
    const Laid_Grid lg = Lay_Grid();
    const Kernel_Target t = Best_Kernel_Target();
    std::vector<double> out(static_cast<std::size_t>(lg.nodes));
    Row_Pool pool(static_cast<int>(state.range(0)));
    const std::function<void(int)> row = [&](int i) {
        Rows(geo, t, lg.g, i, i + 1, out.data() + static_cast<std::size_t>(i) * lg.nLon);
    };
    for (auto _ : state) {
        pool.Run(lg.nLat, row);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Per_Node(state, lg.nodes);
}

// N whole maps on N threads of one pool, each into its own result.
void BM_Machine(benchmark::State& state, Bench_Geometry geo) {
    const Laid_Grid lg = Lay_Grid();
    const Kernel_Target t = Best_Kernel_Target();
    const int n = static_cast<int>(state.range(0));
    std::vector<std::vector<double>> out(static_cast<std::size_t>(n),
                                         std::vector<double>(static_cast<std::size_t>(lg.nodes)));
    Row_Pool pool(n);
    const std::function<void(int)> map = [&](int i) {
        Rows(geo, t, lg.g, 0, lg.nLat, out[static_cast<std::size_t>(i)].data());
    };
    for (auto _ : state) {
        pool.Run(n, map);
        benchmark::ClobberMemory();
    }
    Per_Node(state, lg.nodes * n);
}

// Arithmetic alone, in registers, touching no memory, in 4-lane AVX2
// vectors as the map kernels use them: 12 independent chains of multiply
// and add keep the floating-point units busy, as the map kernels do; one
// chain leaves them mostly idle. N threads of either, against one, show
// what the processors themselves give N threads, apart from caches and
// memory.
constexpr long kArithmeticSteps = 1L << 22;
const std::vector<const char*> kArithmeticName = {"throughput", "latency"};

using Lanes = double __attribute__((vector_size(32)));

template <int kChains>
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2")))
#endif
double
Arithmetic() {
    Lanes v[kChains];
    for (int k = 0; k < kChains; ++k)
        v[k] = Lanes{1.0, 1.1, 1.2, 1.3} + k * 1e-9;
    for (long i = 0; i < kArithmeticSteps; ++i)
        for (int k = 0; k < kChains; ++k)
            v[k] = v[k] * 0.9999999999 + 1e-12;
    Lanes sum = v[0];
    for (int k = 1; k < kChains; ++k)
        sum += v[k];
    return sum[0] + sum[1] + sum[2] + sum[3];
}

void BM_Arithmetic(benchmark::State& state, bool throughput) {
    const int n = static_cast<int>(state.range(0));
    std::vector<double> sums(static_cast<std::size_t>(n));
    Row_Pool pool(n);
    const std::function<void(int)> chains = [&](int i) {
        sums[static_cast<std::size_t>(i)] = throughput ? Arithmetic<12>() : Arithmetic<1>();
    };
    for (auto _ : state) {
        pool.Run(n, chains);
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
    }
    // A "node" here is one step of every chain.
    Per_Node(state, static_cast<double>(kArithmeticSteps) * n);
}

#if GDOP_BENCH_ENGINE
// The fixed scenario as the engine holds it after reading a scenario file.
gdop::Scenario Engine_Scenario(Bench_Geometry geo, double step) {
    const Scenario& s = kScenario;
    gdop::Scenario c;
    c.path = "bench";
    c.visibility.enabled = false;
    auto sat = [](const double* st) {
        gdop::Satellite v;
        v.state.pos_m = {st[0], st[1], st[2]};
        v.state.vel_mps = {st[3], st[4], st[5]};
        return v;
    };
    auto station = [](const double* g) { return gdop::Station{"", g[0], g[1], g[2]}; };
    c.errors.sigma_sat_pos_m = s.sigmaSatPos;
    switch (geo) {
        case Bench_Geometry::k2X1D:
            c.geometry = gdop::Geometry::k2X1D;
            c.satellites = {sat(s.sat1), sat(s.sat2)};
            c.stations = {station(s.station1), station(s.station2)};
            c.errors.sigma_time_s = s.sigmaTime;
            break;
        case Bench_Geometry::kDTFO:
            c.geometry = gdop::Geometry::kDTFO;
            c.satellites = {sat(s.sat1), sat(s.sat2)};
            c.stations = {station(s.station1)};
            c.errors.sigma_time_s = s.sigmaTime;
            c.errors.sigma_freq_hz = s.sigmaFreq;
            c.errors.sigma_sat_vel_mps = s.sigmaSatVel;
            c.carriers = {s.freqUplink, s.freqDownlink};
            break;
        case Bench_Geometry::k2DFO:
            c.geometry = gdop::Geometry::k2DFO;
            c.satellites = {sat(s.sat1), sat(s.sat2), sat(s.sat3)};
            c.errors.sigma_freq_hz = s.sigmaFreq;
            c.errors.sigma_sat_vel_mps = s.sigmaSatVel;
            c.carriers = {s.freqUplink, 0.0};
            break;
    }
    c.area = gdop::Area{s.area[0], s.area[1], s.area[2], s.area[3], step};
    return c;
}

// The engine's map with N threads, as `gdop map --threads N` computes it.
void BM_Cli_Map(benchmark::State& state, Bench_Geometry geo, double step) {
    const gdop::Engine engine(Engine_Scenario(geo, step));
    gdop::Run_Options o;
    o.threads = static_cast<int>(state.range(0));
    double nodes = 0.0;
    for (auto _ : state) {
        const gdop::Map r = engine.Compute_Map(std::nullopt, o);
        benchmark::DoNotOptimize(r.gdop_m.data());
        benchmark::ClobberMemory();
        nodes = static_cast<double>(r.gdop_m.size());
    }
    Per_Node(state, nodes);
}
#endif

// The map exports, from their arguments to the returned array.
double* Map_Export(Bench_Geometry geo, bool fast, int* dims) {
    const Scenario& s = kScenario;
    if (fast) switch (geo) {
            case Bench_Geometry::k2X1D:
                return GDOP_Matrix_2X1D(s.sat1, s.sat2, s.station1, s.station2, s.area, s.step,
                                        s.sigmaTime, s.sigmaSatPos, dims);
            case Bench_Geometry::kDTFO:
                return GDOP_Matrix_DTFO(s.sat1, s.sat2, s.station1, s.area, s.step, s.sigmaTime,
                                        s.sigmaFreq, s.sigmaSatPos, s.sigmaSatVel, s.freqUplink,
                                        s.freqDownlink, dims);
            case Bench_Geometry::k2DFO:
                return GDOP_Matrix_2DFO(s.sat1, s.sat2, s.sat3, s.area, s.step, s.sigmaFreq,
                                        s.sigmaSatPos, s.sigmaSatVel, s.freqUplink, dims);
        }
    // The same export bodies with the plain per-node sequence.
    switch (geo) {
        case Bench_Geometry::k2X1D: {
            const Model_2X1D m =
                Prepare_2X1D(s.sat1, s.sat2, s.station1, s.station2, s.sigmaTime, s.sigmaSatPos);
            return Scan_Area(s.area, s.step, dims,
                             [&m](const Grid_Axes& g, int r0, int r1, double* out) {
                                 Map_Rows_2X1D_Reference(m, g, r0, r1, out);
                             });
        }
        case Bench_Geometry::kDTFO: {
            const Model_DTFO m =
                Prepare_DTFO(s.sat1, s.sat2, s.station1, s.sigmaTime, s.sigmaFreq, s.sigmaSatPos,
                             s.sigmaSatVel, s.freqUplink, s.freqDownlink);
            return Scan_Area(s.area, s.step, dims,
                             [&m](const Grid_Axes& g, int r0, int r1, double* out) {
                                 Map_Rows_DTFO_Reference(m, g, r0, r1, out);
                             });
        }
        case Bench_Geometry::k2DFO: {
            const Model_2DFO m = Prepare_2DFO(s.sat1, s.sat2, s.sat3, s.sigmaFreq, s.sigmaSatPos,
                                              s.sigmaSatVel, s.freqUplink);
            return Scan_Area(s.area, s.step, dims,
                             [&m](const Grid_Axes& g, int r0, int r1, double* out) {
                                 Map_Rows_2DFO_Reference(m, g, r0, r1, out);
                             });
        }
    }
    return nullptr;
}

void BM_Map_Export(benchmark::State& state, Bench_Geometry geo, bool fast) {
    int dims[2] = {0, 0};
    for (auto _ : state) {
        double* map = Map_Export(geo, fast, dims);
        benchmark::DoNotOptimize(map);
        freeBuff(map);
    }
    Per_Node(state, static_cast<double>(dims[0]) * dims[1]);
}

void BM_Ellipse_Export(benchmark::State& state, Bench_Geometry geo) {
    const Scenario& s = kScenario;
    int count = 0;
    for (auto _ : state) {
        double* e = nullptr;
        switch (geo) {
            case Bench_Geometry::k2X1D:
                e = Error_Ellipse_2X1D(s.sat1, s.sat2, s.station1, s.station2, s.target,
                                       s.sigmaTime, s.sigmaSatPos, s.probability, &count);
                break;
            case Bench_Geometry::kDTFO:
                e = Error_Ellipse_DTFO(s.sat1, s.sat2, s.station1, s.target, s.sigmaTime,
                                       s.sigmaFreq, s.sigmaSatPos, s.sigmaSatVel, s.freqUplink,
                                       s.freqDownlink, s.probability, &count);
                break;
            case Bench_Geometry::k2DFO:
                e = Error_Ellipse_2DFO(s.sat1, s.sat2, s.sat3, s.target, s.sigmaFreq, s.sigmaSatPos,
                                       s.sigmaSatVel, s.freqUplink, s.probability, &count);
                break;
        }
        benchmark::DoNotOptimize(e);
        freeBuff(e);
    }
}

void BM_Fp_Env_Guard(benchmark::State& state) {
    for (auto _ : state) {
        const Fp_Env_Guard guard;
        benchmark::ClobberMemory();
    }
}

void BM_Free_Null(benchmark::State& state) {
    double* volatile p = nullptr;
    for (auto _ : state)
        freeBuff(p);
}

// Console output as usual, then the speed-ups from the collected times.
class Summary_Reporter : public benchmark::ConsoleReporter {
  public:
    Summary_Reporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations == 0) continue;
            std::string name = r.run_name.str();
            const std::string suffix = "/real_time";
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                name.resize(name.size() - suffix.size());
            if (r.run_type == Run::RT_Aggregate) {
                // "min" follows "median" in each group, so it replaces it:
                // on a shared machine the best repetition is the least disturbed.
                if (r.aggregate_name != "median" && r.aggregate_name != "min") continue;
            } else if (r.repetitions > 1) {
                continue;
            }
            const double seconds = r.real_accumulated_time / static_cast<double>(r.iterations);
            auto c = r.counters.find("per_node");
            per_call_[name] = seconds;
            if (c != r.counters.end()) per_node_[name] = c->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::string best = Kernel_Target_Name(Best_Kernel_Target());
        std::printf("\nSingle thread, ns per node (plain sequence / fast kernel = speed-up):\n\n");
        std::printf("| geometry | what | plain | fast (%s) | speed-up |\n", best.c_str());
        std::printf("|---|---|---:|---:|---:|\n");
        for (const char* geo : kGeometryName) {
            Row(geo, "kernel", std::string("kernel/") + geo + "/reference",
                std::string("kernel/") + geo + "/" + best);
            Row(geo, "export", std::string("export/GDOP_Matrix_") + geo + "/reference",
                std::string("export/GDOP_Matrix_") + geo + "/fast");
        }
        Bound_Table();
        std::printf("\nEllipse exports, microseconds per call:\n\n| export | us |\n|---|---:|\n");
        for (const char* geo : kGeometryName) {
            auto e = per_call_.find(std::string("export/Error_Ellipse_") + geo);
            if (e != per_call_.end())
                std::printf("| Error_Ellipse_%s | %.2f |\n", geo, e->second * 1e6);
        }
        Thread_Table("arithmetic/", "Arithmetic alone, in registers (the processors' ceiling)",
                     kArithmeticName, "chains", "step");
        Thread_Table("machine/", "Independent maps, one per thread (the machine's ceiling)");
        Thread_Table("threads/", "Threads (fast kernel)");
        Thread_Table("cli/", "The command-line tool's map (gdop::Engine::Compute_Map)");
        Thread_Table("cli_0.01deg/",
                     "The command-line tool's map at 0.01 degree (12 million nodes)");
    }

  private:
    // Each kernel's ns per node beside the bound from the counted operations
    // and the machine measured now (bound.h), and their ratio.
    void Bound_Table() const {
        bool any = false;
        for (const auto& entry : per_node_)
            any = any || entry.first.compare(0, 7, "kernel/") == 0;
        const gdop_bench::Machine machine = gdop_bench::Measure_Machine();
        if (!any || machine.width == 0) return;
        std::printf(
            "\nThe bound: clock %.3f GHz (a chain of dependent integer adds, one cycle each, "
            "timed by the steady clock; best of 7); in %s registers of %d doubles, %.2f cycles per "
            "division and %.2f per square root (independent ones back to back), %.2f other "
            "floating-point operations per cycle (multiply, add, compare, blend, |x|, "
            "independent):\n\n",
            machine.clockHz * 1e-9, machine.registers, machine.width, machine.divCycles,
            machine.sqrtCycles, machine.pipeOpsPerCycle);
        std::printf(
            "| geometry | divisions | square roots | other ops | set by | bound ns/node | kernel | "
            "ns/node | ratio |\n");
        std::printf("|---|---:|---:|---:|---|---:|---|---:|---:|\n");
        const Models& m = The_Models();
        const Laid_Grid lg = Lay_Grid();
        Kernel_2X1D k1;
        Kernel_DTFO k2;
        Kernel_2DFO k3;
        if (!Kernel_Of(m.m2x1d, k1) || !Kernel_Of(m.mdtfo, k2) || !Kernel_Of(m.m2dfo, k3)) return;
        const gdop_bench::Op_Counts counts[] = {
            gdop_bench::Count_Ops_2X1D(k1, m.m2x1d, lg.g, lg.nLat, machine.width),
            gdop_bench::Count_Ops_DTFO(k2, m.mdtfo, lg.g, lg.nLat, machine.width),
            gdop_bench::Count_Ops_2DFO(k3, m.m2dfo, lg.g, lg.nLat, machine.width)};
        for (int geo = 0; geo < 3; ++geo) {
            const gdop_bench::Op_Counts& c = counts[geo];
            const char* limit;
            const double bound = gdop_bench::Bound_Ns(c, machine, &limit);
            bool first = true;
            for (Kernel_Target t : kTargets) {
                if (t == Kernel_Target::Reference) continue;
                auto f = per_node_.find(std::string("kernel/") + kGeometryName[geo] + "/" +
                                        Kernel_Target_Name(t));
                if (f == per_node_.end()) continue;
                if (first)
                    std::printf("| %s | %.3f | %.3f | %.2f | %s | %.2f |", kGeometryName[geo],
                                c.div, c.sqrt, c.Pipes(), limit, bound);
                else
                    std::printf("| | | | | | |");
                first = false;
                std::printf(" %s | %.2f | %.2f |\n", Kernel_Target_Name(t), f->second * 1e9,
                            f->second * 1e9 / bound);
            }
        }
        std::printf(
            "\n(operations per node, counted in %d-double registers over the benchmark's grid; "
            "the bound leaves out loads, stores, mask operations and branches)\n",
            machine.width);
    }

    // Runs named <group><geometry>/<N>: ns per node, speed-up over one thread
    // and, where machine/ ran with the same N, that speed-up as a share of
    // the machine's own for N threads.
    std::map<int, double> By_Threads(const std::string& base) const {
        std::map<int, double> byThreads;
        for (const auto& [name, v] : per_node_)
            if (name.compare(0, base.size(), base) == 0)
                byThreads[std::stoi(name.substr(base.size()))] = v;
        return byThreads;
    }

    void Thread_Table(const char* group, const char* title,
                      const std::vector<const char*>& kinds = {std::begin(kGeometryName),
                                                               std::end(kGeometryName)},
                      const char* kind = "geometry", const char* unit = "node") {
        bool any = false;
        for (const auto& entry : per_node_)
            any = any || entry.first.compare(0, std::strlen(group), group) == 0;
        if (!any) return;
        const bool ceiling =
            std::strcmp(group, "machine/") != 0 && std::strcmp(group, "arithmetic/") != 0;
        std::printf("\n%s, ns per %s and speed-up over one thread:\n\n", title, unit);
        std::printf("| %s | threads | ns/%s | speed-up | speed-up / threads |%s\n", kind, unit,
                    ceiling ? " machine's speed-up | share of the machine's |" : "");
        std::printf("|---|---:|---:|---:|---:|%s\n", ceiling ? "---:|---:|" : "");
        for (const char* geo : kinds) {
            const std::map<int, double> byThreads = By_Threads(std::string(group) + geo + "/");
            const std::map<int, double> machine = By_Threads(std::string("machine/") + geo + "/");
            auto one = byThreads.find(1), machineOne = machine.find(1);
            if (one == byThreads.end()) continue;
            for (const auto& [n, v] : byThreads) {
                std::printf("| %s | %d | %.2f | %.2f | %.2f |", geo, n, v * 1e9, one->second / v,
                            one->second / v / n);
                auto m = machine.find(n);
                if (ceiling && m != machine.end() && machineOne != machine.end()) {
                    const double most = machineOne->second / m->second;
                    std::printf(" %.2f | %.2f |", most, one->second / v / most);
                } else if (ceiling) {
                    std::printf(" | |");
                }
                std::printf("\n");
            }
        }
    }

    void Row(const char* geo, const char* what, const std::string& plain, const std::string& fast) {
        auto p = per_node_.find(plain), f = per_node_.find(fast);
        if (p == per_node_.end() || f == per_node_.end()) return;
        std::printf("| %s | %s | %.1f | %.2f | %.1fx |\n", geo, what, p->second * 1e9,
                    f->second * 1e9, p->second / f->second);
    }
    std::map<std::string, double> per_node_, per_call_;
};

// The best of the repetitions.
double Min(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// A map benchmark: milliseconds of real time, and the best repetition.
benchmark::internal::Benchmark* Map_Benchmark(benchmark::internal::Benchmark* b) {
    return b->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Min);
}

// A threaded benchmark on 1, 2, 4, ... threads and on every core.
benchmark::internal::Benchmark* On_Thread_Counts(benchmark::internal::Benchmark* b) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    for (int n = 1; n < cores; n *= 2)
        b->Arg(n);
    return Map_Benchmark(b->Arg(std::max(cores, 1)));
}

}  // namespace

int main(int argc, char** argv) {
    const Bench_Geometry geos[] = {Bench_Geometry::k2X1D, Bench_Geometry::kDTFO,
                                   Bench_Geometry::k2DFO};
    for (Bench_Geometry geo : geos) {
        const std::string g = kGeometryName[static_cast<int>(geo)];
        for (Kernel_Target t : kTargets)
            if (Kernel_Target_Available(t))
                Map_Benchmark(benchmark::RegisterBenchmark(
                    ("kernel/" + g + "/" + Kernel_Target_Name(t)).c_str(), BM_Kernel, geo, t));
        Map_Benchmark(benchmark::RegisterBenchmark(
            ("export/GDOP_Matrix_" + g + "/reference").c_str(), BM_Map_Export, geo, false));
        Map_Benchmark(benchmark::RegisterBenchmark(("export/GDOP_Matrix_" + g + "/fast").c_str(),
                                                   BM_Map_Export, geo, true));
        benchmark::RegisterBenchmark(("export/Error_Ellipse_" + g).c_str(), BM_Ellipse_Export, geo)
            ->Unit(benchmark::kMicrosecond)
            ->ComputeStatistics("min", Min);
    }
    benchmark::RegisterBenchmark("fp_env/guard", BM_Fp_Env_Guard)->ComputeStatistics("min", Min);
    benchmark::RegisterBenchmark("fp_env/freeBuff_null", BM_Free_Null)
        ->ComputeStatistics("min", Min);
    // The AVX2 kernels' processors only.
    for (bool throughput : {true, false})
        if (Best_Kernel_Target() == Kernel_Target::Avx2)
            On_Thread_Counts(benchmark::RegisterBenchmark(
                (std::string("arithmetic/") + kArithmeticName[throughput ? 0 : 1]).c_str(),
                BM_Arithmetic, throughput));
    for (Bench_Geometry geo : geos) {
        const std::string g = kGeometryName[static_cast<int>(geo)];
        On_Thread_Counts(benchmark::RegisterBenchmark(("threads/" + g).c_str(), BM_Threads, geo));
        On_Thread_Counts(benchmark::RegisterBenchmark(("machine/" + g).c_str(), BM_Machine, geo));
#if GDOP_BENCH_ENGINE
        // The scenario's map, and the same area at 0.01 degree: 3001 x 4001
        // = 12 million nodes, a continental map as analysts draw it.
        On_Thread_Counts(
            benchmark::RegisterBenchmark(("cli/" + g).c_str(), BM_Cli_Map, geo, kScenario.step));
        On_Thread_Counts(
            benchmark::RegisterBenchmark(("cli_0.01deg/" + g).c_str(), BM_Cli_Map, geo, 0.01));
#endif
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Summary_Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
