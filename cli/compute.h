// compute -- the library's maps and ellipses for a scenario, on many threads.
//
// The map is laid exactly as the map exports lay it (the library's counts
// and axes) and its rows are filled by the library's own row kernels, so
// every value equals the export's bit for bit whatever the number of
// threads: threads only choose which rows they fill.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scenario.h"

#include "linalg/matrix3.h"

namespace gdop_cli {

// The error sources a geometry has, in display order.
enum class Source { kNoise, kSatPos, kSatVel };
inline constexpr int kMaxSources = 3;
int Source_Count(Geometry g);     // 2 for 2X1D, 3 otherwise
const char* Source_Key(Source s);   // "noise_m", "sat_pos_m", "sat_vel_m"
const char* Source_Label(Source s); // "measurement noise", ...

// A map's values, left uninitialised for the map's threads to touch first.
// Large maps are aligned to 2 MiB and, on Linux, asked for in huge pages:
// fresh memory of that size is otherwise faulted and zeroed 4 KiB at a time,
// which costs a quarter of the scan. Small maps keep small pages, which the
// kernel recycles warm.
class Values {
public:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 21;      // one huge page
    static constexpr std::size_t kHugeBytes = std::size_t{32} << 20;      // from here on

    void Allocate(std::size_t n);
    std::size_t size() const { return n_; }
    bool huge() const { return p_.get_deleter().aligned; }  // allocated as a large map
    double* data() { return p_.get(); }
    const double* data() const { return p_.get(); }
    const double* begin() const { return p_.get(); }
    const double* end() const { return p_.get() + n_; }
    double operator[](std::size_t k) const { return p_[k]; }

private:
    struct Free {
        bool aligned;
        void operator()(double* p) const noexcept;
    };
    std::unique_ptr<double[], Free> p_{nullptr, Free{false}};
    std::size_t n_ = 0;
};

struct Map_Result {
    int nLat = 0, nLon = 0;
    std::vector<double> lat, lon;  // node latitudes, longitudes (deg), as the library lays them
    Values gdop;                   // m, row-major by latitude rows from the minimum latitude
    // With by-source: sources[k][i*nLon + j], the GDOP of source k alone (m).
    std::vector<Values> sources;
};

// Progress of a running map: rows finished, total rows.
using Progress_Fn = std::function<void(std::int64_t done, std::int64_t total)>;

struct Map_Options {
    int threads = 1;
    bool bySource = false;
    const std::atomic<bool>* cancel = nullptr;  // polled between chunks of rows
    Progress_Fn progress;                       // called on the calling thread, ~10 times a second
};

// Map_Bytes -- memory that the values of a map of the given size take:
// the GDOP and, with bySource, one more map per error source, bytes.
std::uint64_t Map_Bytes(Geometry g, const Grid_Size& size, bool bySource);

// Memory_Available -- the bytes this process may have: the machine's
// physical memory, or the address-space or data limit (ulimit -v, -d)
// when lower.
std::uint64_t Memory_Available();

// Check_Map_Memory -- throw Input_Error naming the step when the map would
// need more memory than Memory_Available, so that a map too large for the
// machine is refused before anything is allocated rather than ending in
// the kernel's out-of-memory kill.
void Check_Map_Memory(const Scenario& s, const Grid_Size& size, bool bySource);

// Compute_Map -- the map of s (area required, checked by Check_Grid).
// Returns false when cancelled (result then incomplete).
bool Compute_Map(const Scenario& s, const Map_Options& o, Map_Result& out);

struct Ellipse_Result {
    gdop::Matrix3 p;                           // ECEF covariance at the target, m^2
    std::vector<double> trace;                 // the library's 1258 doubles
    double a1 = 0, a2 = 0, theta = 0;          // semi-axes (m), orientation (rad ccw from east)
    double sigma1 = 0, sigma2 = 0;             // one-sigma semi-axes (m)
    double gdop = 0;                           // sqrt(trace P), m
    double cep50 = 0;                          // m
    std::array<double, kMaxSources> share{};   // trace share of each source, 0..1
};

// Compute_Ellipse -- the ellipse at s's target (required). Throws
// Input_Error when the geometry cannot locate an emitter there.
Ellipse_Result Compute_Ellipse(const Scenario& s);

// Circular error probable of a 2-D normal error with one-sigma semi-axes
// s1 >= s2 >= 0: the radius holding half of it, m.
double Cep50(double s1, double s2);

}  // namespace gdop_cli
