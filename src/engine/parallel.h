// parallel -- the engine's threads: items of work taken from one counter by
// a few threads, with cancellation and progress, in the caller's
// floating-point environment made safe.
//
// An item is a contiguous block of output (rows of a map, a block of
// columns of one row, a block of evaluation nodes), so threads share no
// output and the values do not depend on which thread filled them.
#pragma once

#include <atomic>
#include <cfenv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "gdop/engine.hpp"

namespace gdop {

// Fp_Guard -- the floating-point environment of one engine call: every
// exception masked, flags clear, rounding to nearest; the caller's whole
// environment back on destruction, whichever way the call ends.
class Fp_Guard {
  public:
    Fp_Guard() {
        std::feholdexcept(&caller_);
        std::fesetround(FE_TONEAREST);
        std::fegetenv(&inside_);
    }
    ~Fp_Guard() { std::fesetenv(&caller_); }
    Fp_Guard(const Fp_Guard&) = delete;
    Fp_Guard& operator=(const Fp_Guard&) = delete;
    // The environment to install on a thread the call starts.
    const std::fenv_t& Inside() const { return inside_; }

  private:
    std::fenv_t caller_, inside_;
};

// Thread_Count -- the threads a call uses: o.threads, or every core when 0,
// and never more than there are items.
inline int Thread_Count(int requested, std::int64_t items) {
    int t = requested > 0 ? requested : static_cast<int>(std::thread::hardware_concurrency());
    if (t < 1) t = 1;
    if (items < t) t = static_cast<int>(items < 1 ? 1 : items);
    return t;
}

// How often the engine looks at the clock for progress, and the work an
// item may hold at most so that a cancel is seen within about 0.1 s.
inline constexpr std::chrono::milliseconds kProgressPeriod{100};

// Run_Items -- work(thread, item) for item in [0, items) on threads
// threads (the calling thread among them; a thread that cannot be started
// leaves its items to the others). before(thread) runs on each thread
// first (the first touch of a large map's pages). units(item) is the
// progress an item makes; progress(done, total) runs on the calling thread
// at most every kProgressPeriod and once at the end. Throws Cancelled when
// *cancel was set (items not yet taken are then left undone). work and
// before must not throw.
template <class Before, class Work, class Units>
void Run_Items(std::int64_t items, int threads, const Run_Options& o, const Fp_Guard& fp,
               std::int64_t total, const Before& before, const Work& work, const Units& units) {
    std::atomic<std::int64_t> next{0}, done{0};
    std::atomic<bool> stopped{false};
    using Clock = std::chrono::steady_clock;
    Clock::time_point shown = Clock::now();
    auto take = [&](int thread, bool report) {
        before(thread);
        for (;;) {
            if (o.cancel && o.cancel->load(std::memory_order_relaxed)) {
                stopped.store(true, std::memory_order_relaxed);
                break;
            }
            const std::int64_t item = next.fetch_add(1, std::memory_order_relaxed);
            if (item >= items) break;
            work(thread, item);
            done.fetch_add(units(item), std::memory_order_relaxed);
            if (report && Clock::now() - shown >= kProgressPeriod) {
                shown = Clock::now();
                o.progress(done.load(std::memory_order_relaxed), total);
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads > 1 ? threads - 1 : 0));
    const std::fenv_t env = fp.Inside();
    for (int k = 1; k < threads; ++k) {
        try {
            pool.emplace_back([&take, &env, k] {
                std::fesetenv(&env);
                take(k, false);
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    take(0, static_cast<bool>(o.progress));
    for (std::thread& t : pool)
        t.join();
    if (stopped.load()) throw Cancelled();
    if (o.progress) o.progress(done.load(), total);
}

}  // namespace gdop
