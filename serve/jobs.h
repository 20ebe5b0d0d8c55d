// jobs -- the server's computations: at most a fixed number at once, each
// with a deadline, and cancelled when its client goes away.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "gdop/engine.hpp"
#include "params.h"
#include "transport.h"

namespace gdop_serve {

using Clock = std::chrono::steady_clock;

// At most n computations at once; a request waits up to the queue limit
// for a place, then is refused, so that a burst cannot pile up work.
class Slots {
  public:
    explicit Slots(int n) : free_(n) {}
    bool Acquire(std::chrono::milliseconds wait);
    // Take -- up to n more places that are free now, without waiting;
    // returns how many were taken.
    int Take(int n);
    int free_count();  // places free now
    void Release(int n = 1);

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    int free_;
};

// A running computation as the watchdog sees it.
struct Job {
    Clock::time_point deadline;
    int fd = -1;  // the client's connection, -1 when not found
    std::atomic<bool> cancel{false};
    std::atomic<bool> timed_out{false}, gone{false};
};

// Sets the cancel flag of every job past its deadline or whose client went
// away, twenty times a second.
class Watchdog {
  public:
    Watchdog();
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void Add(Job* j);
    void Remove(Job* j);

  private:
    void Loop();

    std::mutex mu_;
    std::condition_variable cv_;
    std::list<Job*> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

// Memory for answers in flight: what a computation builds (the map, its
// rendered body) and the body until it is sent. A request reserves its
// estimate before it computes and holds it until its answer is out, so that
// many clients of large views cannot take more than the budget together.
class Answer_Budget {
  public:
    explicit Answer_Budget(std::size_t bytes) : free_(bytes), total_(bytes) {}
    // A reservation, given back when destroyed.
    class Hold {
      public:
        Hold() = default;
        Hold(Answer_Budget* b, std::size_t n) : b_(b), n_(n) {}
        Hold(Hold&& o) noexcept : b_(o.b_), n_(o.n_) { o.b_ = nullptr; }
        Hold& operator=(Hold&&) = delete;
        Hold(const Hold&) = delete;
        ~Hold() {
            if (b_) b_->Give_Back(n_);
        }
        // Keep only n bytes of it (n <= what is held).
        void Shrink(std::size_t n);
        bool held() const { return b_ != nullptr; }
        std::size_t bytes() const { return n_; }

      private:
        Answer_Budget* b_ = nullptr;
        std::size_t n_ = 0;
    };
    // Reserve -- n bytes (at most the whole budget), waiting up to wait for
    // them; a 503 Refusal when they do not come free in time.
    // Memory held idle for later answers (buffers.h) is reclaimed first:
    // reclaim(bytes short) frees some and gives back its charge.
    Hold Reserve(std::size_t n, std::chrono::milliseconds wait);
    // Try_Reserve -- n bytes when they are free now and no request waits
    // for the budget; an empty Hold (not held()) otherwise.
    Hold Try_Reserve(std::size_t n);
    // Set_Reclaim -- what Reserve calls, without the budget's lock, when it
    // is short (null: nothing); set before requests are served.
    void Set_Reclaim(std::function<std::size_t(std::size_t)> reclaim);
    std::size_t total() const { return total_; }
    std::size_t free_bytes();

  private:
    void Give_Back(std::size_t n);
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t free_, total_;
    int waiting_ = 0;
    std::function<std::size_t(std::size_t)> reclaim_;
};

// The bounded pool of computations of one server.
class Jobs {
  public:
    // workers: computations at once (0: the cores); queue_wait_ms: how long
    // a request waits for a place; timeout_ms: one computation's limit.
    Jobs(int workers, int queue_wait_ms, int timeout_ms);

    // Run -- fn(cancel flag) in a worker's place with the request's
    // deadline, cancelled when the client of the calling thread's request
    // (Http_Server::Current_Socket) goes away. Refusals: 503
    // when no worker is free in time or the deadline passes, 499 when the
    // client went away.
    template <class Fn>
    void Run(const Fn& fn);

    // Run_Spread -- as Run, with fn(cancel flag, threads): up to
    // max_threads - 1 places free when the request's own is had are taken
    // too, so that a large request alone uses the idle workers and many
    // requests each keep one. 1 <= threads <= max_threads.
    template <class Fn>
    void Run_Spread(int max_threads, const Fn& fn);

    // free_places -- places free now (another request may take them first).
    int free_places() { return slots_.free_count(); }

    // Computations stopped because their client went away, so far.
    std::int64_t abandoned() const { return abandoned_.load(); }

  private:
    int workers_, queue_wait_ms_, timeout_ms_;
    Slots slots_;
    Watchdog watchdog_;
    std::atomic<std::int64_t> abandoned_{0};
};

template <class Fn>
void Jobs::Run(const Fn& fn) {
    Run_Spread(1, [&fn](const std::atomic<bool>& cancel, int) { fn(cancel); });
}

template <class Fn>
void Jobs::Run_Spread(int max_threads, const Fn& fn) {
    if (!slots_.Acquire(std::chrono::milliseconds(queue_wait_ms_)))
        throw Refusal{503, "server busy: all " + std::string("workers are computing; retry")};
    const int extra = slots_.Take(std::min(max_threads, workers_) - 1);
    struct Release {
        Slots& s;
        int n;
        ~Release() { s.Release(n); }
    } release{slots_, 1 + extra};
    Job job;
    job.deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
    job.fd = Http_Server::Current_Socket();
    watchdog_.Add(&job);
    struct Unregister {
        Watchdog& w;
        Job* j;
        ~Unregister() { w.Remove(j); }
    } unregister{watchdog_, &job};
    try {
        fn(job.cancel, 1 + extra);
    } catch (const gdop::Cancelled&) {
        if (job.timed_out)
            throw Refusal{503, "computation stopped at the limit of " +
                                   std::to_string(timeout_ms_) + " ms per request"};
        ++abandoned_;
        throw Refusal{499, "client went away"};
    }
}

}  // namespace gdop_serve
