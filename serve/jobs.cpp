// jobs -- see jobs.h.
#include "jobs.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace gdop_serve {

// Bounds the server's computations with a count of places, a scanning thread that cancels jobs,
// and a byte budget for answers. A run takes its place from Slots, registers its Job with the
// Watchdog and unregisters it before the places go back. Slots, Watchdog and Answer_Budget each
// guard their own state with their own mutex, and a wait for places or bytes tests its condition
// again after each wake-up.
bool Slots::Acquire(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, wait, [this] { return free_ > 0; })) return false;
    --free_;
    return true;
}

int Slots::Take(int n) {
    const std::lock_guard<std::mutex> lock(mu_);
    // The floor of 0 covers callers that ask for nothing; with 3 places free, asking for 7 takes
    // 3.
    const int k = std::max(0, std::min(n, free_));
    free_ -= k;
    return k;
}

int Slots::free_count() {
    const std::lock_guard<std::mutex> lock(mu_);
    return free_;
}

void Slots::Release(int n) {
    {
        const std::lock_guard<std::mutex> lock(mu_);
        free_ += n;
    }
    // A waiter in Acquire needs one place, so one place wakes one waiter; several may serve
    // several.
    if (n == 1)
        cv_.notify_one();
    else
        cv_.notify_all();
}

namespace {

// Whether the peer of fd has closed its side (or the connection failed).
bool Peer_Gone(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    char c;
    // A peek of zero bytes means end of stream; MSG_PEEK leaves real data for the connection's
    // reader.
    return (p.revents & POLLIN) && recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

// thread_ is declared last in the class, so the mutex, list and stop_ exist before Loop uses them.
Watchdog::Watchdog() : thread_([this] { Loop(); }) {}

Watchdog::~Watchdog() {
    {
        const std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void Watchdog::Add(Job* j) {
    const std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(j);
}

void Watchdog::Remove(Job* j) {
    // Waits out a scan in progress: once this returns, Loop no longer touches j and its owner may
    // destroy it.
    const std::lock_guard<std::mutex> lock(mu_);
    jobs_.remove(j);
}

void Watchdog::Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
        cv_.wait_for(lock, std::chrono::milliseconds(50));
        const Clock::time_point now = Clock::now();
        for (Job* j : jobs_) {
            if (now > j->deadline) j->timed_out = true;
            if (j->fd >= 0 && Peer_Gone(j->fd)) j->gone = true;
            // Set after the reasons, so that a computation stopped by cancel finds timed_out or
            // gone already in place.
            if (j->timed_out || j->gone) j->cancel = true;
        }
    }
}

void Answer_Budget::Hold::Shrink(std::size_t n) {
    if (!b_ || n >= n_) return;
    b_->Give_Back(n_ - n);
    n_ = n;
}

Answer_Budget::Hold Answer_Budget::Reserve(std::size_t n, std::chrono::milliseconds wait) {
    // More than total_ could not come free however long the wait, so such a request takes the
    // whole budget.
    n = std::min(n, total_);
    std::unique_lock<std::mutex> lock(mu_);
    // While a request waits, no memory goes idle on the budget (Try_Reserve).
    ++waiting_;
    struct Done {
        int& w;
        ~Done() { --w; }
    } done{waiting_};
    if (free_ < n && reclaim_) {
        const std::size_t short_by = n - free_;
        // Copied under the lock but called without it, since giving memory back goes through
        // Give_Back, which locks mu_. Others may take the freed bytes first, so the wait below
        // tests again.
        const std::function<std::size_t(std::size_t)> reclaim = reclaim_;
        lock.unlock();
        reclaim(short_by);
        lock.lock();
    }
    if (!cv_.wait_for(lock, wait, [&] { return free_ >= n; }))
        throw Refusal{503, "server busy: answers in flight take the memory limit of " +
                               std::to_string(total_ >> 20) + " MiB; retry"};
    free_ -= n;
    return Hold(this, n);
}

Answer_Budget::Hold Answer_Budget::Try_Reserve(std::size_t n) {
    const std::lock_guard<std::mutex> lock(mu_);
    if (waiting_ > 0 || free_ < n) return Hold();
    free_ -= n;
    return Hold(this, n);
}

void Answer_Budget::Set_Reclaim(std::function<std::size_t(std::size_t)> reclaim) {
    const std::lock_guard<std::mutex> lock(mu_);
    reclaim_ = std::move(reclaim);
}

std::size_t Answer_Budget::free_bytes() {
    const std::lock_guard<std::mutex> lock(mu_);
    return free_;
}

void Answer_Budget::Give_Back(std::size_t n) {
    {
        const std::lock_guard<std::mutex> lock(mu_);
        free_ += n;
    }
    // Waiters want different amounts and the one woken might still be short, so all of them look
    // again.
    cv_.notify_all();
}

// hardware_concurrency may return 0, hence the floor of one; slots_ is sized from workers_, which
// must stay declared before it.
Jobs::Jobs(int workers, int queue_wait_ms, int timeout_ms)
    : workers_(workers > 0 ? workers
                           : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))),
      queue_wait_ms_(queue_wait_ms),
      timeout_ms_(timeout_ms),
      slots_(workers_) {}

}  // namespace gdop_serve
