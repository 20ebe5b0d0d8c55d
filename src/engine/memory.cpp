// memory -- map storage and the memory a map needs, refused before it is
// allocated when the process cannot have it.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <sstream>

#include "core/fp_env.h"
#include "gdop/engine.hpp"

namespace gdop {

bool Values::Fit(std::size_t n) {
    if (p_ && n <= cap_ && huge() == (n * sizeof(double) >= kHugeBytes)) {
        n_ = n;
        return false;
    }
    Allocate(n);
    return true;
}

void Values::Allocate(std::size_t n) {
    if (n * sizeof(double) >= kHugeBytes) return Allocate_Large(n);
    p_.reset();
    n_ = cap_ = 0;
    p_ = std::unique_ptr<double[], Free>(new double[n], Free{false});
    n_ = cap_ = n;
}

void Values::Allocate_Large(std::size_t n) {
    const std::size_t bytes = n * sizeof(double);
    p_.reset();
    n_ = cap_ = 0;
    // Fresh memory of this size is otherwise faulted and zeroed 4 KiB at a
    // time, which costs a quarter of a map's scan; small maps keep small
    // pages (Allocate), which the kernel recycles warm.
    p_ = std::unique_ptr<double[], Free>(
        static_cast<double*>(::operator new[](bytes, std::align_val_t{kBlockBytes})), Free{true});
#ifdef MADV_HUGEPAGE
    // Advice only: where huge pages are off or unavailable the storage
    // simply gets small pages.
    madvise(p_.get(), bytes / kBlockBytes * kBlockBytes, MADV_HUGEPAGE);
#endif
    n_ = cap_ = n;
}

void Values::Free::operator()(double* p) const noexcept {
    if (aligned)
        ::operator delete[](p, std::align_val_t{kBlockBytes});
    else
        delete[] p;
}

bool Statuses::Fit(std::size_t n) {
    if (p_ && n <= cap_) {
        n_ = n;
        return false;
    }
    Allocate(n);
    return true;
}

void Statuses::Allocate(std::size_t n) {
    p_.reset();
    n_ = cap_ = 0;
    p_.reset(new Node_Status[n]);
    n_ = cap_ = n;
}

std::uint64_t Map_Bytes(Geometry g, int n_lat, int n_lon, bool by_source) {
    const std::uint64_t nodes = static_cast<std::uint64_t>(std::max(n_lat, 0)) *
                                static_cast<std::uint64_t>(std::max(n_lon, 0));
    const std::uint64_t maps = 1 + (by_source ? static_cast<std::uint64_t>(Source_Count(g)) : 0);
    return nodes * (maps * sizeof(double) + sizeof(Node_Status));
}

std::uint64_t Memory_Available() {
    std::uint64_t avail = UINT64_MAX;
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page > 0)
        avail = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit lim {};
        if (getrlimit(resource, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
            avail = std::min<std::uint64_t>(avail, static_cast<std::uint64_t>(lim.rlim_cur));
    }
    return avail;
}

void Check_Map_Memory(const Scenario& s, const std::optional<Area>& area, bool by_source) {
    const Fp_Env_Guard fp;
    const Grid_Size size = Map_Size(s, area);
    // The values and mask, then one map per source of the scenario's.
    const std::uint64_t sources = by_source ? Sources_Of(s).size() : 0;
    const std::uint64_t need = Map_Bytes(s.geometry, size.n_lat, size.n_lon, false) +
                               sources * static_cast<std::uint64_t>(size.n_lat) *
                                   static_cast<std::uint64_t>(size.n_lon) * sizeof(double);
    const std::uint64_t avail = Memory_Available();
    if (need <= avail) return;
    // As many decimals as it takes to tell the two apart; 1 byte is
    // 9.3e-10 GiB, so ten always do.
    const double gib = 1024.0 * 1024.0 * 1024.0;
    auto gibs = [&](std::uint64_t bytes, int decimals) {
        std::ostringstream t;
        t.setf(std::ios::fixed);
        t.precision(decimals);
        t << static_cast<double>(bytes) / gib;
        return t.str();
    };
    int decimals = 1;
    while (decimals < 10 && gibs(need, decimals) == gibs(avail, decimals))
        ++decimals;
    std::ostringstream m;
    m << "the map needs " << gibs(need, decimals) << " GiB of memory (" << size.n_lat << " x "
      << size.n_lon << " nodes" << (by_source ? ", with each error source" : "")
      << "), more than the " << gibs(avail, decimals)
      << " GiB this process may use (physical memory, ulimit -v, ulimit -d): use a larger "
         "step or a smaller area";
    throw Error_At(s, "map.step_deg", m.str());
}

}  // namespace gdop
