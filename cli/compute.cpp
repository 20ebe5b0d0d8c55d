#include "compute.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cmath>
#include <memory>
#include <new>
#include <system_error>
#include <sstream>
#include <thread>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "ellipse/ellipse.h"
#include "geo/geo.h"
#include "grid/grid.h"
#include "models/model_2dfo.h"
#include "models/model_2x1d.h"
#include "models/model_dtfo.h"

namespace gdop_cli {

int Source_Count(Geometry g) {
    return g == Geometry::k2X1D ? 2 : 3;
}

const char* Source_Key(Source s) {
    switch (s) {
        case Source::kNoise: return "noise_m";
        case Source::kSatPos: return "sat_pos_m";
        case Source::kSatVel: return "sat_vel_m";
    }
    return "?";
}

const char* Source_Label(Source s) {
    switch (s) {
        case Source::kNoise: return "measurement noise";
        case Source::kSatPos: return "satellite positions";
        case Source::kSatVel: return "satellite velocities";
    }
    return "?";
}

namespace {

// The model of one scenario, prepared once as the exports prepare it.
struct Models {
    Geometry g;
    gdop::Model_2X1D m2x1d{};
    gdop::Model_DTFO mdtfo{};
    gdop::Model_2DFO m2dfo{};
};

Models Prepare(const Scenario& s) {
    Models m{s.geometry};
    switch (s.geometry) {
        case Geometry::k2X1D:
            m.m2x1d = gdop::Prepare_2X1D(s.sats[0].pos.data(), s.sats[1].pos.data(),
                                         s.stations[0].geo.data(), s.stations[1].geo.data(),
                                         s.sigmaTime, s.sigmaSatPos);
            break;
        case Geometry::kDTFO: {
            const auto a = s.sats[0].State(), b = s.sats[1].State();
            m.mdtfo = gdop::Prepare_DTFO(a.data(), b.data(), s.stations[0].geo.data(),
                                         s.sigmaTime, s.sigmaFreq, s.sigmaSatPos, s.sigmaSatVel,
                                         s.freqUplink, s.freqDownlink);
            break;
        }
        case Geometry::k2DFO: {
            const auto a = s.sats[0].State(), b = s.sats[1].State(), c = s.sats[2].State();
            m.m2dfo = gdop::Prepare_2DFO(a.data(), b.data(), c.data(), s.sigmaFreq,
                                         s.sigmaSatPos, s.sigmaSatVel, s.freqUplink);
            break;
        }
    }
    return m;
}

void Fill_Rows(const Models& m, const gdop::Grid_Axes& g, int row0, int row1, double* out) {
    switch (m.g) {
        case Geometry::k2X1D: gdop::Map_Rows_2X1D(m.m2x1d, g, row0, row1, out); break;
        case Geometry::kDTFO: gdop::Map_Rows_DTFO(m.mdtfo, g, row0, row1, out); break;
        case Geometry::k2DFO: gdop::Map_Rows_2DFO(m.m2dfo, g, row0, row1, out); break;
    }
}

// P of each error source alone from the linearised model l: noise is R
// with no terms, every other source its own terms with R zero. The terms
// of one source are contiguous in the library's order (positions, then
// velocities). P is linear in the summed terms, so the traces add up to
// the trace of the full P up to rounding.
template <class Linear>
int Source_Covariances(const Linear& l, int nPos, int nVel, gdop::Matrix3* p) {
    gdop::Matrix3 h = l.h;  // consumed by each propagation
    p[0] = gdop::Propagate_Covariance(h, l.r, nullptr, 0);
    h = l.h;
    p[1] = gdop::Propagate_Covariance(h, gdop::kZero3, l.terms.data(), static_cast<std::size_t>(nPos));
    if (nVel == 0) return 2;
    h = l.h;
    p[2] = gdop::Propagate_Covariance(h, gdop::kZero3, l.terms.data() + nPos,
                                      static_cast<std::size_t>(nVel));
    return 3;
}

int Sources_At(const Models& m, const gdop::Vec3& t, gdop::Matrix3* p) {
    switch (m.g) {
        case Geometry::k2X1D: return Source_Covariances(gdop::Linearise_2X1D(m.m2x1d, t), 2, 0, p);
        case Geometry::kDTFO: return Source_Covariances(gdop::Linearise_DTFO(m.mdtfo, t), 2, 2, p);
        case Geometry::k2DFO: return Source_Covariances(gdop::Linearise_2DFO(m.m2dfo, t), 3, 3, p);
    }
    return 0;
}

// The by-source values of rows [row0, row1), nodes laid as the library's
// row scan lays them.
void Fill_Source_Rows(const Models& m, const gdop::Grid_Axes& g, int row0, int row1,
                      std::vector<Values>& out) {
    const int nLon = g.cols.n;
    gdop::Matrix3 p[kMaxSources];
    for (int i = row0; i < row1; ++i) {
        const gdop::Geo_Row row = gdop::Geo_Row_Of(g.lat[static_cast<std::size_t>(i)], 0.0);
        const std::size_t base = static_cast<std::size_t>(i) * static_cast<std::size_t>(nLon);
        for (int j = 0; j < nLon; ++j) {
            const std::size_t c = static_cast<std::size_t>(j);
            const gdop::Vec3 t = gdop::Geo_Combine(row, g.cols.cosLon[c], g.cols.sinLon[c]);
            const int n = Sources_At(m, t, p);
            for (int k = 0; k < n; ++k) out[static_cast<std::size_t>(k)].data()[base + static_cast<std::size_t>(j)] = gdop::Gdop_Of(p[k]);
        }
    }
}

}  // namespace

void Values::Allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(double);
    p_.reset();
    n_ = 0;
    if (bytes < kHugeBytes) {
        p_ = std::unique_ptr<double[], Free>(new double[n], Free{false});
    } else {
        p_ = std::unique_ptr<double[], Free>(
            static_cast<double*>(::operator new[](bytes, std::align_val_t{kBlockBytes})), Free{true});
#ifdef MADV_HUGEPAGE
        // Advice only: where huge pages are off or unavailable the map
        // simply gets small pages.
        madvise(p_.get(), bytes / kBlockBytes * kBlockBytes, MADV_HUGEPAGE);
#endif
    }
    n_ = n;
}

void Values::Free::operator()(double* p) const noexcept {
    if (aligned)
        ::operator delete[](p, std::align_val_t{kBlockBytes});
    else
        delete[] p;
}

std::uint64_t Map_Bytes(Geometry g, const Grid_Size& size, bool bySource) {
    const std::uint64_t nodes = static_cast<std::uint64_t>(size.nLat) * static_cast<std::uint64_t>(size.nLon);
    const std::uint64_t maps = 1 + (bySource ? static_cast<std::uint64_t>(Source_Count(g)) : 0);
    return nodes * maps * sizeof(double);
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

void Check_Map_Memory(const Scenario& s, const Grid_Size& size, bool bySource) {
    const std::uint64_t need = Map_Bytes(s.geometry, size, bySource);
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
    m << "the map needs " << gibs(need, decimals) << " GiB of memory (" << size.nLat << " x "
      << size.nLon << " nodes" << (bySource ? ", with each error source" : "")
      << "), more than the " << gibs(avail, decimals)
      << " GiB this process may use (physical memory, ulimit -v, ulimit -d): use a larger "
         "step or a smaller area";
    throw Error_At(s.path, Require_Area(s).stepOrigin, m.str());
}

bool Compute_Map(const Scenario& s, const Map_Options& o, Map_Result& r) {
    const Grid_Size size = Check_Grid(s);
    const Area& a = *s.area;
    const Models m = Prepare(s);
    // Counts, then axes, exactly as the map exports lay them.
    const gdop::Grid_Axes g = gdop::Axes_Of(a.range[0], a.range[2], a.step, size.nLat, size.nLon);
    const int nLat = size.nLat, nLon = size.nLon;
    const std::size_t n = static_cast<std::size_t>(nLat) * static_cast<std::size_t>(nLon);
    r.nLat = nLat;
    r.nLon = nLon;
    r.lat.assign(g.lat.get(), g.lat.get() + nLat);
    r.lon.assign(g.cols.lon.get(), g.cols.lon.get() + nLon);
    r.gdop.Allocate(n);
    r.sources.clear();
    if (o.bySource) {
        r.sources.resize(static_cast<std::size_t>(Source_Count(s.geometry)));
        for (Values& v : r.sources) v.Allocate(n);
    }

    // Rows are handed out in chunks from one counter; each chunk is a
    // contiguous block of the result, so threads share no row.
    const int chunk = std::clamp(256 / std::max(nLon, 1), 1, 16);
    std::atomic<int> next{0};
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> stopped{false};
    const int threads = std::max(1, std::min(o.threads, (nLat + chunk - 1) / chunk));
    using Clock = std::chrono::steady_clock;
    Clock::time_point shown = Clock::now();

    // First touch of a large map's huge pages, one 2 MiB block at a time
    // from a counter: each page is zeroed by one thread while the others zero
    // theirs. Rows taken straight away would send every thread into the same
    // few blocks at once, each zeroing a copy of one page for the kernel to
    // drop. Small pages need none of this: the rows touch them as they go.
    std::vector<Values*> arrays;
    if (r.gdop.huge()) {
        arrays.push_back(&r.gdop);
        for (Values& v : r.sources) arrays.push_back(&v);
    }
    const std::size_t perBlock = Values::kBlockBytes / sizeof(double);
    const std::size_t blocksEach = (n + perBlock - 1) / perBlock;
    const std::size_t blocks = blocksEach * arrays.size();
    std::atomic<std::size_t> nextBlock{0}, touched{0};
    auto cancelled = [&] {
        if (!o.cancel || !o.cancel->load(std::memory_order_relaxed)) return false;
        stopped.store(true);
        return true;
    };
    // Gigabytes take seconds to fault in, so the flag is polled per block.
    auto touch_pages = [&] {
        const std::size_t stride = 4096 / sizeof(double);
        for (;;) {
            if (cancelled()) return;
            const std::size_t b = nextBlock.fetch_add(1, std::memory_order_relaxed);
            if (b >= blocks) break;
            double* v = arrays[b / blocksEach]->data();
            const std::size_t k1 = std::min(n, (b % blocksEach + 1) * perBlock);
            for (std::size_t k = b % blocksEach * perBlock; k < k1; k += stride) v[k] = 0.0;
            touched.fetch_add(1, std::memory_order_release);
        }
        // The last blocks take one page's zeroing to finish.
        while (touched.load(std::memory_order_acquire) < blocks && !cancelled())
            std::this_thread::yield();
    };

    auto take_rows = [&](bool report) {
        touch_pages();
        for (;;) {
            if (cancelled()) break;
            const int row0 = next.fetch_add(chunk, std::memory_order_relaxed);
            if (row0 >= nLat) break;
            const int row1 = std::min(nLat, row0 + chunk);
            Fill_Rows(m, g, row0, row1, r.gdop.data() + static_cast<std::size_t>(row0) * static_cast<std::size_t>(nLon));
            if (o.bySource) Fill_Source_Rows(m, g, row0, row1, r.sources);
            done.fetch_add(row1 - row0, std::memory_order_relaxed);
            if (report && Clock::now() - shown >= std::chrono::milliseconds(100)) {
                shown = Clock::now();
                o.progress(done.load(std::memory_order_relaxed), nLat);
            }
        }
    };

    // The calling thread takes rows too, after starting the others: one
    // thread fewer to start and no wake-up at the end. A thread that cannot
    // be started leaves its rows to the others.
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads - 1));
    for (int k = 1; k < threads; ++k) {
        try {
            pool.emplace_back([&take_rows] { take_rows(false); });
        } catch (const std::system_error&) {
            break;
        }
    }
    take_rows(static_cast<bool>(o.progress));
    for (std::thread& t : pool) t.join();
    if (o.progress) o.progress(done.load(), nLat);
    return !stopped.load();
}

double Cep50(double s1, double s2) {
    if (!(s1 > 0.0)) return 0.0;
    // P(|e| < r) = integral over x in (-r, r) of N(x; s1) erf(sqrt(r^2 - x^2) / (s2 sqrt 2)),
    // with x = r sin u, which stays smooth as s2 goes to 0.
    const double pi = 3.14159265358979323846;
    auto held = [&](double r) {
        const int n = 2000;
        const double h = pi / n;
        double sum = 0.0;
        for (int k = 1; k < n; ++k) {
            const double u = -pi / 2 + k * h;
            const double x = r * std::sin(u), y = r * std::cos(u);
            const double e = s2 > 0.0 ? std::erf(y / (s2 * std::sqrt(2.0))) : 1.0;
            const double f = y * std::exp(-0.5 * (x / s1) * (x / s1)) / (s1 * std::sqrt(2.0 * pi)) * e;
            sum += (k % 2 ? 4.0 : 2.0) * f;
        }
        return sum * h / 3.0;
    };
    double lo = 0.0, hi = 3.0 * s1;
    for (int it = 0; it < 60; ++it) {
        const double mid = 0.5 * (lo + hi);
        (held(mid) < 0.5 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

Ellipse_Result Compute_Ellipse(const Scenario& s) {
    const Target& t = Require_Target(s);
    const Models m = Prepare(s);
    // The target as the ellipse exports place it: its longitude and latitude at height 0.
    const gdop::Geo_Point e{t.lon, t.lat, 0.0};
    const gdop::Vec3 pt = gdop::Geo_To_ECEF(e);
    Ellipse_Result r;
    switch (m.g) {
        case Geometry::k2X1D: r.p = gdop::Covariance_2X1D(m.m2x1d, pt); break;
        case Geometry::kDTFO: r.p = gdop::Covariance_DTFO(m.mdtfo, pt); break;
        case Geometry::k2DFO: r.p = gdop::Covariance_2DFO(m.m2dfo, pt); break;
    }
    for (double v : r.p)
        if (!std::isfinite(v)) {
            std::ostringstream msg;
            msg.precision(10);
            msg << s.path << ": the " << Geometry_Name(s.geometry)
                << " geometry cannot locate an emitter at the target (" << t.lon << ", " << t.lat
                << "): its measurements do not fix a position there";
            throw Input_Error(msg.str());
        }
    int count = 0;
    std::unique_ptr<double[]> trace(gdop::Ellipse_Points(r.p, e, &count, t.probability));
    r.trace.assign(trace.get(), trace.get() + count);
    const gdop::Ellipse_Shape shape = gdop::Ellipse_Shape_Of(r.p, t.lon, t.lat, t.probability);
    r.a1 = shape.a1;
    r.a2 = shape.a2;
    r.theta = shape.theta;
    // One-sigma axes: the probability whose scale factor -2 ln(1 - p) is 1.
    const gdop::Ellipse_Shape sigma = gdop::Ellipse_Shape_Of(r.p, t.lon, t.lat, 1.0 - std::exp(-0.5));
    r.sigma1 = sigma.a1;
    r.sigma2 = sigma.a2;
    r.gdop = gdop::Gdop_Of(r.p);
    r.cep50 = Cep50(r.sigma1, r.sigma2);
    gdop::Matrix3 ps[kMaxSources];
    const int n = Sources_At(m, pt, ps);
    const double total = (r.p[0] + r.p[4]) + r.p[8];
    for (int k = 0; k < n; ++k)
        r.share[static_cast<std::size_t>(k)] = total > 0.0 ? ((ps[k][0] + ps[k][4]) + ps[k][8]) / total : 0.0;
    return r;
}

}  // namespace gdop_cli
