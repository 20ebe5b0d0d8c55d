// stream -- see stream.h.
//
// The engine's threads touch no lock per block: each adds the nodes it
// wrote to its rows' counts and, when it finishes a row, to the count of
// finished rows; only when that count reaches what the sender waits for
// does it take the lock to wake it. The sender sets wake_at_ before it
// looks at the rows a last time and sleeps; a row finished after that
// look sees wake_at_ (every access sequentially consistent), so no wake
// is lost.
#include "stream.h"

#include <algorithm>
#include <cstring>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include "transport.h"

namespace gdop_serve {

namespace {

// The sender, caught up, sleeps until about this many bytes of values
// more are ready: fewer wakes and system calls than one per block.
constexpr std::size_t kWakeBytes = std::size_t{256} << 10;

}  // namespace

#if defined(__linux__)
static_assert(sizeof(cpu_set_t) == sizeof(Own_Core::Others::cpus), "a cpu_set_t in Others");

namespace {

void Set_Cpus(Own_Core::Others& o, const cpu_set_t& set) {
    std::memcpy(o.cpus, &set, sizeof set);
    o.any = true;
}

void Run_On(const Own_Core::Others& o) {
    cpu_set_t set;
    std::memcpy(&set, o.cpus, sizeof set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

}  // namespace

Own_Core::Own_Core() {
    cpu_set_t was, one;
    const int cpu = sched_getcpu();
    if (cpu < 0 || pthread_getaffinity_np(pthread_self(), sizeof was, &was) != 0 ||
        CPU_COUNT(&was) < 2 || !CPU_ISSET(cpu, &was))
        return;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) return;
    Set_Cpus(was_, was);
    CPU_CLR(cpu, &was);
    Set_Cpus(others_, was);
}

Own_Core::~Own_Core() {
    if (was_.any) Run_On(was_);
}

void Own_Core::Keep_Off(const Others& o) {
    if (o.any) Run_On(o);
}
#else
Own_Core::Own_Core() {}
Own_Core::~Own_Core() {}
void Own_Core::Keep_Off(const Others&) {}
#endif

Map_Stream::Map_Stream(std::shared_ptr<Answer_Space> space, Answer_Budget::Hold hold, int n_lat,
                       int n_lon, std::chrono::steady_clock::time_point until, Binary_Form f)
    : space_(std::move(space)),
      hold_(std::move(hold)),
      w_(space_->body, n_lat, n_lon, f),
      n_lat_(static_cast<std::size_t>(n_lat)),
      n_lon_(static_cast<std::size_t>(n_lon)),
      values_(16 + (n_lat_ + n_lon_) * sizeof(double)),
      wake_rows_(std::max<std::size_t>(1, kWakeBytes / sizeof(float) / n_lon_)),
      until_(until),
      rows_(new std::atomic<std::size_t>[n_lat_]) {
    for (std::size_t i = 0; i < n_lat_; ++i)
        rows_[i].store(0, std::memory_order_relaxed);
}

Map_Stream::~Map_Stream() {
    if (thread_.joinable()) thread_.join();
}

void Map_Stream::Start(int fd, std::function<void(Map_Stream&)> compute) {
    thread_ = std::thread([this, fd, compute = std::move(compute)] {
        const Http_Server::Serving_On serving(fd);
        std::exception_ptr error;
        try {
            compute(*this);
        } catch (...) {
            error = std::current_exception();
        }
        End(error);
    });
}

void Map_Stream::Wait_Header() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return header_.load() || ended_; });
    if (!header_.load() && error_) std::rethrow_exception(error_);
}

std::size_t Map_Stream::Ready(std::size_t off) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        wake_at_.store(std::min(n_lat_, front_ + wake_rows_));
        const std::size_t w = Written();
        if (w > off || error_) {
            wake_at_.store(kNever);
            return error_ ? off : w;
        }
        cv_.wait(lock);
    }
}

gdop::Engine::Block_Fn Map_Stream::On_Block() {
    return [this](std::size_t first, std::size_t count, const double* gdop_m,
                  const gdop::Node_Status* mask) { Block(first, count, gdop_m, mask); };
}

void Map_Stream::Block(std::size_t first, std::size_t count, const double* gdop_m,
                       const gdop::Node_Status* mask) {
    w_.Block(first, count, gdop_m, mask);
    if (whole_.load(std::memory_order_relaxed)) return;
    // The engine lays the map's axes before its first block.
    if (!claimed_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until_ &&
        !claimed_.exchange(true)) {
        w_.Finish(space_->map);
        header_.store(true);
        Wake();
    }
    for (std::size_t k = first, end = first + count; k < end;) {
        const std::size_t row = k / n_lon_;
        const std::size_t part = std::min(end, (row + 1) * n_lon_) - k;
        k += part;
        if (rows_[row].fetch_add(part) + part != n_lon_) continue;
        if (finished_.fetch_add(1) + 1 >= wake_at_.load()) Wake();
    }
}

void Map_Stream::End(std::exception_ptr error) {
    if (!error) hold_.Shrink(space_->Bytes());
    // Every block is done: a header no block wrote (all past the limit,
    // or the whole answer at once) is written here.
    if (!error && !claimed_.exchange(true)) w_.Finish(space_->map);
    const std::lock_guard<std::mutex> lock(mu_);
    if (!error) {
        header_.store(true);
        front_ = n_lat_;
    }
    ended_ = true;
    error_ = error;
    cv_.notify_all();
}

void Map_Stream::Wake() {
    const std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
}

std::size_t Map_Stream::Written() {
    if (!header_.load()) return 0;
    while (front_ < n_lat_ && rows_[front_].load() == n_lon_)
        ++front_;
    return front_ == n_lat_ ? space_->body.size() : values_ + front_ * n_lon_ * sizeof(float);
}

}  // namespace gdop_serve
