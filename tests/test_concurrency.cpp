// Concurrent calls: the library keeps no state and takes no lock, so any
// number of threads may call the exports at once. Sixteen threads call
// every computing export together, all on the same arguments and each on
// its own, and every result must equal the single-threaded one bit for
// bit, dims and count included; calls that are refused must throw
// std::bad_alloc and leave dims as a lone call does. Results are released
// on another thread than the one that obtained them, in a different order.
// Under ThreadSanitizer (preset tsan) this also proves the absence of data
// races in the library.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gdop/gdop.h"
#include "support/test_support.h"

namespace {

constexpr int kThreads = 16;
constexpr int kRepeats = 3;
constexpr int kSentinel = 0x5A5A5A5A;

using Scenario = gdop_test::Europe;

// Scenario_Of -- a realistic scenario over Europe, reproducible from seed.
Scenario Scenario_Of(unsigned seed) {
    std::mt19937 rng(seed);
    return gdop_test::Random_Europe(rng);
}

// Both counts -1: the result array is obtained, dims written, and the
// first working axis refused.
Scenario Refused_Of(unsigned seed) {
    Scenario s = Scenario_Of(seed);
    s.area = {0.0, -2.0, 0.0, -2.0};
    s.step = 1.0;
    return s;
}

enum class Export { kMap2X1D, kEllipse2X1D, kMapDTFO, kEllipseDTFO, kMap2DFO, kEllipse2DFO };

struct Job {
    std::string name;
    Export what;
    Scenario s;
    bool refused;  // the export must refuse s (and throw)
};

void PrintTo(const Job& job, std::ostream* os) {
    *os << job.name;
}

// What one call gave: the array (owned), dims or count, or the refusal.
struct Result {
    double* values = nullptr;
    std::size_t size = 0;
    int out[2] = {kSentinel, kSentinel};
    bool threw = false;
};

Result Run(const Job& job) {
    const Scenario& s = job.s;
    Result r;
    try {
        switch (job.what) {
            case Export::kMap2X1D:
                r.values = GDOP_Matrix_2X1D(s.sat1.data(), s.sat2.data(), s.station1.data(),
                                            s.station2.data(), s.area.data(), s.step, s.sigmaTime,
                                            s.sigmaSatPos, r.out);
                break;
            case Export::kEllipse2X1D:
                r.values = Error_Ellipse_2X1D(s.sat1.data(), s.sat2.data(), s.station1.data(),
                                              s.station2.data(), s.target.data(), s.sigmaTime,
                                              s.sigmaSatPos, s.probability, r.out);
                break;
            case Export::kMapDTFO:
                r.values =
                    GDOP_Matrix_DTFO(s.sat1.data(), s.sat2.data(), s.station1.data(), s.area.data(),
                                     s.step, s.sigmaTime, s.sigmaFreq, s.sigmaSatPos, s.sigmaSatVel,
                                     s.freqUplink, s.freqDownlink, r.out);
                break;
            case Export::kEllipseDTFO:
                r.values = Error_Ellipse_DTFO(s.sat1.data(), s.sat2.data(), s.station1.data(),
                                              s.target.data(), s.sigmaTime, s.sigmaFreq,
                                              s.sigmaSatPos, s.sigmaSatVel, s.freqUplink,
                                              s.freqDownlink, s.probability, r.out);
                break;
            case Export::kMap2DFO:
                r.values = GDOP_Matrix_2DFO(s.sat1.data(), s.sat2.data(), s.sat3.data(),
                                            s.area.data(), s.step, s.sigmaFreq, s.sigmaSatPos,
                                            s.sigmaSatVel, s.freqUplink, r.out);
                break;
            case Export::kEllipse2DFO:
                r.values = Error_Ellipse_2DFO(s.sat1.data(), s.sat2.data(), s.sat3.data(),
                                              s.target.data(), s.sigmaFreq, s.sigmaSatPos,
                                              s.sigmaSatVel, s.freqUplink, s.probability, r.out);
                break;
        }
    } catch (const std::bad_alloc&) {
        r.threw = true;
    }
    const bool map = job.what == Export::kMap2X1D || job.what == Export::kMapDTFO ||
                     job.what == Export::kMap2DFO;
    if (!r.threw)
        r.size = map ? static_cast<std::size_t>(r.out[0]) * static_cast<std::size_t>(r.out[1])
                     : static_cast<std::size_t>(r.out[0]);
    return r;
}

// Every export on three scenarios, and each map export refusing a grid.
std::vector<Job> Jobs() {
    const struct {
        const char* name;
        Export what;
    } exports[] = {{"Map2X1D", Export::kMap2X1D}, {"Ellipse2X1D", Export::kEllipse2X1D},
                   {"MapDTFO", Export::kMapDTFO}, {"EllipseDTFO", Export::kEllipseDTFO},
                   {"Map2DFO", Export::kMap2DFO}, {"Ellipse2DFO", Export::kEllipse2DFO}};
    std::vector<Job> jobs;
    unsigned seed = 20261222;
    for (const auto& e : exports)
        for (int k = 0; k < 3; ++k)
            jobs.push_back({std::string(e.name) + "_Scenario" + std::to_string(k), e.what,
                            Scenario_Of(seed++), false});
    for (const auto& e : exports)
        if (e.what == Export::kMap2X1D || e.what == Export::kMapDTFO || e.what == Export::kMap2DFO)
            jobs.push_back(
                {std::string(e.name) + "_RefusedGrid", e.what, Refused_Of(seed++), true});
    return jobs;
}

// Start_Gate -- holds the threads until all are ready, so the calls overlap.
class Start_Gate {
  public:
    explicit Start_Gate(int n) : waiting_(n) {}
    void Arrive_And_Wait() {
        std::unique_lock<std::mutex> lock(m_);
        if (--waiting_ == 0) cv_.notify_all();
        cv_.wait(lock, [this] { return waiting_ == 0; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int waiting_;
};

void Expect_Same(const Result& got, const Result& want, const std::string& what) {
    EXPECT_EQ(got.threw, want.threw) << what;
    EXPECT_EQ(got.out[0], want.out[0]) << what;
    EXPECT_EQ(got.out[1], want.out[1]) << what;
    ASSERT_EQ(got.size, want.size) << what;
    if (want.size != 0) {
        EXPECT_EQ(std::memcmp(got.values, want.values, want.size * sizeof(double)), 0)
            << what << ": values differ from the single-threaded call";
    }
}

// Runs plan[t] (a list of job indices) on thread t, all threads at once,
// and checks every result against the single-threaded reference.
void Run_Concurrently(const std::vector<Job>& jobs,
                      const std::vector<std::vector<std::size_t>>& plan) {
    std::vector<Result> reference;
    for (const Job& j : jobs) {
        reference.push_back(Run(j));
        const Result& r = reference.back();
        ASSERT_EQ(r.threw, j.refused) << j.name;
        bool finite = j.refused;
        for (std::size_t k = 0; k < r.size; ++k)
            finite = finite || std::isfinite(r.values[k]);
        ASSERT_TRUE(finite) << j.name << ": a realistic scenario gave no finite value";
    }

    std::vector<std::vector<Result>> got(plan.size());
    Start_Gate gate(static_cast<int>(plan.size()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < plan.size(); ++t)
        threads.emplace_back([&, t] {
            got[t].reserve(plan[t].size());
            gate.Arrive_And_Wait();
            for (std::size_t j : plan[t])
                got[t].push_back(Run(jobs[j]));
        });
    for (std::thread& th : threads)
        th.join();

    for (std::size_t t = plan.size(); t-- > 0;) {
        for (std::size_t k = got[t].size(); k-- > 0;) {
            const std::size_t j = plan[t][k];
            Expect_Same(got[t][k], reference[j], jobs[j].name + " on thread " + std::to_string(t));
            freeBuff(got[t][k].values);
        }
    }
    for (Result& r : reference)
        freeBuff(r.values);
}

class Concurrency_Same_Arguments : public ::testing::TestWithParam<Job> {};

// Sixteen threads, one export, identical arguments.
TEST_P(Concurrency_Same_Arguments, EveryThreadGetsTheSingleThreadedResult) {
    const std::vector<Job> jobs{GetParam()};
    const std::vector<std::vector<std::size_t>> plan(kThreads,
                                                     std::vector<std::size_t>(kRepeats, 0));
    Run_Concurrently(jobs, plan);
}

INSTANTIATE_TEST_SUITE_P(AllExports, Concurrency_Same_Arguments, ::testing::ValuesIn(Jobs()),
                         [](const ::testing::TestParamInfo<Job>& p) { return p.param.name; });

// Sixteen threads, every export and scenario, each thread in its own order,
// so different exports and arguments run side by side.
TEST(Concurrency_Different_Arguments, EveryCallGetsTheSingleThreadedResult) {
    const std::vector<Job> jobs = Jobs();
    std::vector<std::vector<std::size_t>> plan(kThreads);
    for (std::size_t t = 0; t < plan.size(); ++t)
        for (int r = 0; r < kRepeats; ++r)
            for (std::size_t k = 0; k < jobs.size(); ++k)
                plan[t].push_back((t * 7 + k) % jobs.size());
    Run_Concurrently(jobs, plan);
}

}  // namespace
