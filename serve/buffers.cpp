// buffers -- see buffers.h.
#include "buffers.h"

namespace gdop_serve {

// Keeps the storage of finished map answers for reuse, within bounds on number, bytes and the
// shared answer budget. Take hands out a space whose pointer's deleter is Give_Back, which queues
// it at the back of idle_ with a new budget charge; Expire and Trim remove from the front, where
// the oldest are. bytes_ follows idle_ under mu_, and sizes are counted as capacities, since a
// cleared vector or string still holds its memory.
std::size_t Answer_Space::Bytes() const {
    std::size_t n = map.gdop_m.capacity() * sizeof(double) + map.mask.capacity() +
                    (map.lat_deg.capacity() + map.lon_deg.capacity()) * sizeof(double) +
                    body.capacity();
    for (const gdop::Values& v : map.sources_m)
        n += v.capacity() * sizeof(double);
    return n;
}

Space_Pool::Space_Pool(Answer_Budget& budget, std::size_t keep, std::size_t keep_bytes)
    : budget_(budget), keep_(keep), keep_bytes_(keep_bytes) {
    budget_.Set_Reclaim([this](std::size_t bytes) { return Trim(bytes); });
}

Space_Pool::~Space_Pool() {
    // Detaches the callback, which captured this, before the members it uses are destroyed.
    budget_.Set_Reclaim(nullptr);
}

void Space_Pool::Expire(std::list<Idle>& out) {
    const Clock::time_point old = Clock::now() - kIdle;
    while (!idle_.empty() && idle_.front().since < old) {
        bytes_ -= idle_.front().space->Bytes();
        out.splice(out.end(), idle_, idle_.begin());
    }
}

std::shared_ptr<Answer_Space> Space_Pool::Take(std::size_t need) {
    // Declared outside the locked block, so the expired spaces are freed, and the taken one's
    // charge given back, after mu_ is released.
    std::list<Idle> freed, taken;
    {
        const std::lock_guard<std::mutex> lock(mu_);
        Expire(freed);
        auto best = idle_.end();
        // With need 10 and idle sizes 4, 20 and 12, best moves from 4 to 20 and then to 12; if
        // none reached 10, the largest would win.
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            const std::size_t b = it->space->Bytes();
            if (best == idle_.end()) {
                best = it;
                continue;
            }
            const std::size_t have = best->space->Bytes();
            // The smallest that holds need, else the largest.
            if (have < need ? b > have : (b >= need && b < have)) best = it;
        }
        if (best != idle_.end()) {
            bytes_ -= best->space->Bytes();
            taken.splice(taken.end(), idle_, best);
        }
    }
    std::unique_ptr<Answer_Space> s =
        taken.empty() ? std::make_unique<Answer_Space>() : std::move(taken.front().space);
    return std::shared_ptr<Answer_Space>(s.release(), [this](Answer_Space* p) { Give_Back(p); });
}

void Space_Pool::Give_Back(Answer_Space* p) {
    std::unique_ptr<Answer_Space> s(p);
    const std::size_t bytes = s->Bytes();
    std::list<Idle> freed;
    if (bytes > kKeepBytes) return;
    // Reserved before mu_ is taken: Trim, the budget's reclaim callback, locks mu_ too, and one
    // thread cannot lock a std::mutex twice.
    Answer_Budget::Hold charge = budget_.Try_Reserve(bytes);
    if (!charge.held()) return;
    const std::lock_guard<std::mutex> lock(mu_);
    Expire(freed);
    if (idle_.size() >= keep_ || bytes_ + bytes > keep_bytes_) return;  // freed, charge back
    bytes_ += bytes;
    idle_.emplace_back(std::move(s), std::move(charge), Clock::now());
}

std::size_t Space_Pool::Trim(std::size_t bytes) {
    std::list<Idle> freed;
    std::size_t got = 0;
    {
        const std::lock_guard<std::mutex> lock(mu_);
        while (got < bytes && !idle_.empty()) {
            const std::size_t b = idle_.front().space->Bytes();
            got += b;
            bytes_ -= b;
            freed.splice(freed.end(), idle_, idle_.begin());
        }
    }
    return got;  // freed, and their charges given back, as `freed` goes
}

std::size_t Space_Pool::idle_count() const {
    const std::lock_guard<std::mutex> lock(mu_);
    return idle_.size();
}

std::size_t Space_Pool::idle_bytes() const {
    const std::lock_guard<std::mutex> lock(mu_);
    return bytes_;
}

}  // namespace gdop_serve
