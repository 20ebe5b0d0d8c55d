// engine.hpp -- the gdop engine: scenarios, maps, ellipses and point
// evaluations for every front end (the gdop tool, the Python package, the
// web explorer).
//
// The seven C exports of gdop.h compute one fixed configuration each; the
// engine computes a scenario: a geometry, its satellites, stations, error
// budget and carriers, and the options a planner needs (visibility,
// correlated channel noise, a reference emitter). One Engine handle serves
// the three geometries.
//
// Exactness. With the default options of the exports (visibility off,
// per-measurement noise, no reference emitter) every value the engine gives
// equals the corresponding export's bit for bit, on any number of threads:
// maps are laid by the exports' grid rule and filled by the same row
// kernels. With visibility on, a node that sees every satellite keeps that
// value bit for bit; the others are NaN with mask Node_Status::kNotVisible.
//
// Frames and units. ECEF in metres and metres per second (x to longitude 0
// on the equator, z to the north pole); geodetic longitude and latitude in
// degrees (east and north positive) and height above the model ellipsoid
// of earth.hpp (the exports' a = 6378137.4 m, e = 0.081819191330505; close
// to WGS 84 but not it) in metres; times as UTC seconds since 1970-01-01T00:00:00 (POSIX time, no
// leap seconds counted). Every name carries its unit.
//
// Errors. Bad scenario values throw Input_Error whose message names the key
// (and the file and line when the scenario came from a file). Memory
// exhaustion throws std::bad_alloc. A cancelled computation throws
// Cancelled. Nothing is left half-written in a result on any of these paths.
//
// Threads. An Engine is immutable after construction; any number of threads
// may use one Engine at once. Run_Options::threads spreads one map over
// several threads; values do not depend on the thread count.
//
// Floating-point state. Every entry point (and every thread it starts)
// computes with all floating-point exceptions masked, round to nearest and
// no flush-to-zero, whatever the caller set, and restores the caller's
// environment exactly on return, whichever way it returns (Cancelled,
// Input_Error, std::bad_alloc): control words bit for bit, sticky status
// flags as they were before the call. Flags raised inside are discarded,
// not added to the caller's (see gdop.h, "Floating-point environment").
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gdop/scenario.hpp"
#include "gdop/types.hpp"

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

namespace gdop {

// ------------------------------------------------------------- results

// Why a node has no value. kValue nodes hold a finite GDOP.
enum class Node_Status : std::uint8_t {
    kValue = 0,
    kNotVisible = 1,  // a satellite of the geometry is below the minimum elevation
    kNoFix = 2,       // the measurements cannot locate an emitter there (H singular, non-finite)
};

// Error sources of a geometry, in display order.
// kCalibrated: every satellite error left after [[calibrator]]s, one source,
// since the calibrators' posterior correlates them so that no split of it
// into positions, velocities and biases means anything.
enum class Source { kNoise, kSatPos, kSatVel, kDelay, kTranslation, kHeight, kCalibrated };
inline constexpr int kMaxSources = 7;
int Source_Count(Geometry g);        // the geometry's own: 2 for 2X1D, 3 otherwise
const char* Source_Key(Source s);    // "noise_m", "sat_pos_m", "sat_vel_m", "delay_m", ...
const char* Source_Label(Source s);  // "measurement noise", ...
// Sources_Of -- the sources of s in display order, as maps (sources_m) and
// ellipses (share) hold them: the geometry's own, then the transponder
// delays where a satellite has sigma_delay_s > 0 and the geometry measures
// time, the translation offsets where one has sigma_translation_hz > 0
// and the geometry measures frequency, and the emitter's height where
// [emitter] sigma_height_m > 0. With calibrators, the satellites' errors
// are one source (kCalibrated) between noise and height.
std::vector<Source> Sources_Of(const Scenario& s);

// Channel_Errors -- the errors an engine computes with: s.errors, with the
// receiving channels' sigma_time_s and sigma_freq_hz from s.signal when it
// has one (Stein's bounds of a difference over sqrt 2, models/signal.h).
Errors Channel_Errors(const Scenario& s);

// One satellite's errors as an engine uses them at its epoch: the 6x6
// covariance of its ECEF position and Earth-fixed velocity (row-major,
// m^2, m^2/s, m^2/s^2) from its ephemeris's covariance, its RTN sigmas or
// the scenario-wide sigmas, and its transponder biases (one-sigma).
struct Satellite_Errors {
    std::array<double, 36> cov_m{};
    double sigma_delay_s = 0.0, sigma_translation_hz = 0.0;
};

// Storage for map values. Large maps are aligned to 2 MiB and advised into
// huge pages; the map's threads touch the memory first.
class Values {
  public:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 21;  // one huge page
    static constexpr std::size_t kHugeBytes = std::size_t{32} << 20;  // large from here on

    void Allocate(std::size_t n);  // uninitialised, in new storage; throws std::bad_alloc
    // Allocate_Large -- as Allocate, as a large map whatever n: for storage
    // written once by many threads at once (a window's figure), whose
    // small pages would each be faulted and zeroed under one lock.
    void Allocate_Large(std::size_t n);
    // Fit -- as Allocate, keeping the storage held when it has room for n
    // and is of the kind Allocate gives for n (large from kHugeBytes on):
    // its pages are faulted in already. Returns whether new storage was
    // allocated; throws std::bad_alloc (the storage then holds nothing).
    bool Fit(std::size_t n);
    std::size_t size() const { return n_; }
    std::size_t capacity() const { return cap_; }           // values the storage has room for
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
    std::size_t n_ = 0, cap_ = 0;
};

// Storage for a map's mask, left uninitialised for the map's threads to
// write first (zeroing it on one thread costs more than a fast map).
class Statuses {
  public:
    void Allocate(std::size_t n);  // uninitialised, in new storage; throws std::bad_alloc
    bool Fit(std::size_t n);       // as Values::Fit: storage with room for n kept
    std::size_t size() const { return n_; }
    std::size_t capacity() const { return cap_; }
    Node_Status* data() { return p_.get(); }
    const Node_Status* data() const { return p_.get(); }
    const Node_Status* begin() const { return p_.get(); }
    const Node_Status* end() const { return p_.get() + n_; }
    Node_Status operator[](std::size_t k) const { return p_[k]; }

  private:
    std::unique_ptr<Node_Status[]> p_;
    std::size_t n_ = 0, cap_ = 0;
};

// A map describes itself: what it is of (geometry), where (the area and
// step its nodes were laid from), when (the epoch of the satellites' states,
// for a scenario whose satellites move) and from which satellite states, so
// that a writer needs nothing else to place, label and mark it. A map
// reduced over a window of a moving scenario has no single epoch: neither
// epoch_utc_s nor states.
struct Map {
    Geometry geometry = Geometry::kDTFO;
    Area area;                          // bounds and step of the nodes, deg
    std::optional<double> epoch_utc_s;  // UTC s (POSIX) of states, when the satellites move
    std::vector<State> states;          // the satellites' ECEF states, in the scenario's order
    int n_lat = 0, n_lon = 0;
    std::vector<double> lat_deg, lon_deg;  // node axes as the exports lay them
    Values gdop_m;                         // row-major, row i (latitude) column j at i*n_lon + j
    std::vector<Values> sources_m;         // with by_source: GDOP of each of Sources_Of alone
    std::vector<Source> sources;           // with by_source: the Source of each of sources_m
    Statuses mask;                         // per node, laid as gdop_m
};

struct Ellipse {
    Target target;
    std::array<double, 9> p_ecef_m2{};                // covariance at the target, ECEF, row-major
    double semi_major_m = 0.0, semi_minor_m = 0.0;    // at the target's probability
    double sigma_major_m = 0.0, sigma_minor_m = 0.0;  // one-sigma semi-axes
    double orientation_deg = 0.0;                     // major axis, clockwise from north, [0, 180)
    double gdop_m = 0.0;                              // sqrt(trace P)
    double cep50_m = 0.0;
    // Share of trace P of each of Sources_Of (k-th at k), 0..1; a source
    // whose correlations with those before it cancel may be negative.
    std::array<double, kMaxSources> share{};
    Node_Status status = Node_Status::kValue;
    std::vector<double> trace_deg;  // the exports' trace: 629 (lon, lat) pairs
    // Geodesic outline on GeographicLib's WGS 84 (not the model
    // ellipsoid: see earth.hpp for why and by how much): 361 points (lon, lat), deg, one closed
    // turn (the last repeats the first, one turn of longitude on when it
    // goes round a pole), each at the ellipse's radius for its azimuth from
    // the target along the geodesic (GeographicLib's direct problem);
    // longitudes continuous, never jumping at the antimeridian. Empty when
    // status is not kValue, or in a build without GeographicLib.
    std::vector<std::array<double, 2>> outline_deg;
};

// Progress: units done of total (rows of a map, nodes of an evaluation),
// non-decreasing; the last call has done == total.
using Progress_Fn = std::function<void(std::int64_t done, std::int64_t total)>;

struct Run_Options {
    int threads = 0;                            // 0: all cores
    bool by_source = false;                     // maps: one more map per error source
    const std::atomic<bool>* cancel = nullptr;  // polled at least every 0.1 s
    Progress_Fn progress;                       // on the calling thread, ~10 times a second
};

// --------------------------------------------------------------- engine

class Engine {
  public:
    // Engine -- checks s (Check_Scenario), evaluates the satellites'
    // trajectories at t_utc_s (UTC s; fixed states ignore it), checks those
    // states as fixed ones are checked, and prepares the model. Throws
    // Input_Error naming the key (or the trajectory's, for a time it does
    // not cover).
    explicit Engine(Scenario s, double t_utc_s = 0.0);
    // Engine -- as above, with the moving satellites' states at t_utc_s
    // given (ECEF; states[k] for satellite k, as another engine of s at
    // t_utc_s has them in states()) instead of evaluated again: engines of
    // one epoch for several parts of a map then pay for the trajectories
    // (an EME2000 ephemeris's nutation) once, with Engine(s, t_utc_s)'s
    // values bit for bit. A fixed satellite keeps its own state (its entry
    // is not read). Throws as above, and Input_Error when states does not
    // hold one state per satellite.
    Engine(Scenario s, double t_utc_s, const std::vector<State>& states);
    ~Engine();
    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) noexcept;

    const Scenario& scenario() const;
    // The satellites' states this engine computes with (ECEF, at t_utc_s).
    const std::vector<State>& states() const;
    // The satellites' errors this engine computes with, at t_utc_s, in the
    // order of the scenario's satellites (what a simulation draws from).
    const std::vector<Satellite_Errors>& satellite_errors() const;

    // Compute_Map -- the map over area (the scenario's [map] when empty),
    // laid as the exports lay it: n_lat x n_lon nodes from the minimum
    // latitude and longitude by repeated addition of the step, at height 0.
    // Returns the axes, GDOP (m, NaN where mask says why), with
    // o.by_source each Source alone, and the mask, with the geometry, the
    // area, the engine's epoch (when a satellite moves) and its states. Throws Input_Error
    // naming the key for a refused area, no area, a grid too large or too
    // large for memory (Check_Map_Memory), before anything is allocated;
    // Cancelled when o.cancel is set (within about 0.1 s); std::bad_alloc.
    Map Compute_Map(const std::optional<Area>& area, const Run_Options& o = {}) const;

    // A map's block just filled: nodes [first, first + count) of the map,
    // in its order (row-major, southernmost row first), their GDOP (m) and
    // status. Called on the thread that filled the block, once per block,
    // blocks in no particular order and at once on several threads; it
    // must not throw.
    using Block_Fn = std::function<void(std::size_t first, std::size_t count, const double* gdop_m,
                                        const Node_Status* mask)>;
    // Compute_Map -- as above, with on_block called after each block: a
    // fold over the epochs of a window reads each block while it is still
    // in that core's cache.
    Map Compute_Map(const std::optional<Area>& area, const Run_Options& o,
                    const Block_Fn& on_block) const;
    // Compute_Map_Into -- as Compute_Map, into m: the storage m holds is
    // reused where it has room (Values::Fit: no allocation, no fresh pages), so that a
    // caller computing many maps of similar size (a server's views) keeps
    // one warm. Every field of m is replaced; the values are those
    // Compute_Map gives, bit for bit. Refusals (Input_Error) come before m
    // is touched; after Cancelled or std::bad_alloc m holds its storage but
    // no map (its values unspecified).
    void Compute_Map_Into(Map& m, const std::optional<Area>& area, const Run_Options& o = {},
                          const Block_Fn& on_block = nullptr) const;
    // Compute_Blocks -- the GDOP (m) and status of the map over area (as
    // Compute_Map, bit for bit; without o.by_source's maps), handed to
    // on_block block by block as Compute_Map's on_block is, each block in
    // its thread's own small buffer (valid during the call only) and no
    // map kept: a fold over a window's epochs reads each block from that
    // core's cache and writes no map to memory. Throws as Compute_Map
    // (Input_Error before on_block is called; Cancelled, std::bad_alloc).
    void Compute_Blocks(const std::optional<Area>& area, const Run_Options& o,
                        const Block_Fn& on_block) const;

    // Compute_Ellipse -- the ellipse at target (the scenario's [ellipse]
    // when empty), at height 0 as the ellipse exports place it. Where no fix
    // is possible, status is kNoFix and the numbers are NaN (the trace as
    // the export gives it). Throws Input_Error for a refused or missing
    // target.
    Ellipse Compute_Ellipse(const std::optional<Target>& target) const;

    // Evaluate -- GDOP (m) and status at n nodes (lon_deg[k], lat_deg[k],
    // deg) on the ellipsoid, height 0; a node of a map's axes gets the map's
    // value bit for bit. Non-finite coordinates give NaN and kNoFix. Work is
    // spread over o.threads; progress counts nodes. Throws Cancelled.
    void Evaluate(const double* lon_deg, const double* lat_deg, std::size_t n, double* gdop_m,
                  Node_Status* mask, const Run_Options& o = {}) const;

  private:
    // given: the moving satellites' states, or null to evaluate them.
    Engine(Scenario s, double t_utc_s, const std::vector<State>* given);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// -------------------------------------------------------------- timeline

// Moves -- whether a satellite of s, or of its candidates, has a trajectory.
bool Moves(const Scenario& s);

// One epoch of a timeline at a target.
struct Timeline_Row {
    double t_utc_s = 0.0;  // UTC s (POSIX)
    Ellipse ellipse;       // status kValue or not; trace and outline left empty
    std::vector<double>
        source_m;  // GDOP of each of Sources_Of alone, m: gdop_m sqrt(share); NaN without a fix
};

// One target's timeline: its rows and its best and worst epochs (indices of
// the smallest and largest semi-major axis, the first on ties; rows.size()
// when no epoch has a fix).
struct Target_Timeline {
    Target target;
    std::vector<Timeline_Row> rows;
    std::size_t best = 0, worst = 0;
};

// Compute_Timeline -- the ellipse at each of targets at each of epochs
// (UTC s): one Engine(s, t) per epoch serves every target, so each row
// equals Engine(s, t).Compute_Ellipse(target) bit for bit. A window may
// hold many epochs: the rows keep the numbers, not the traces or outlines.
// The epochs are spread over o.threads (the rows do not depend on their
// count); o.cancel is polled before each epoch; o.progress counts epochs
// (0 first, on the calling thread). Where several epochs fail, the
// earliest one's error is thrown. Throws
// Input_Error as Engine does (an epoch a trajectory does not cover, a
// refused target), Cancelled.
std::vector<Target_Timeline> Compute_Timeline(const Scenario& s, const std::vector<Target>& targets,
                                              const std::vector<double>& epochs_utc_s,
                                              const Run_Options& o = {});

// Epoch_States -- the satellites' ECEF states at each of epochs (UTC s),
// Engine(s, t).states() bit for bit, for the engines of several parts of
// one epoch's map (Engine(s, t, states)). The epochs are spread over
// o.threads as Compute_Timeline spreads them, with its progress, cancel
// and errors (the earliest failing epoch's).
std::vector<std::vector<State>> Epoch_States(const Scenario& s,
                                             const std::vector<double>& epochs_utc_s,
                                             const Run_Options& o = {});

// -------------------------------------------------------- window folds

// What a map over a window of epochs reduces to at each node: the least,
// largest or mean GDOP; the least and its epoch (argmin); the least and
// the number of epochs below a threshold (below); the least and the longest
// run of consecutive epochs not below it (longest-gap).
enum class Window_Reduce { kMin, kMax, kMean, kArgmin, kBelow, kLongestGap };

// Window_Fold -- the maps of a window's epochs reduced node by node, fed
// block by block in the epochs' order (Compute_Map's or Compute_Blocks'
// blocks, or one value at a time for a place's timeline), holding one set
// of accumulators and never an epoch's map. The reduced GDOP (m) lives in
// the caller's out (all n nodes; for the first epoch it may be the map
// itself): min and argmin keep the smallest value (argmin the first epoch
// of it on ties), max the largest, mean the sum over the epochs with a
// value (divided by their count in Finish); a node without a value at any
// epoch stays NaN. below and longest-gap keep the least as min does, and
// compare each epoch's value with the threshold strictly (v < threshold_m;
// NaN, an epoch without a value, is not below). Counters are 16-bit for
// windows of at most 65535 epochs (half the memory traffic), 32-bit up to
// 2^32 - 1 epochs. Blocks of disjoint nodes may be folded at once on
// several threads; each node's epochs must come in order, the first by
// Start. Values do not depend on the blocks' sizes, the threads or the
// instruction set (the counting loops run in the widest lanes the machine
// has, as the map kernels: Best_Kernel_Target).
class Window_Fold {
  public:
    // Window_Fold -- accumulators for n nodes over a window of epochs
    // epochs, reduced by r; threshold_m (m) for below and longest-gap,
    // ignored by the others. Throws Input_Error naming the window for no
    // epochs or more than 2^32 - 1, and naming threshold_km for below or
    // longest-gap without a positive finite threshold; std::bad_alloc.
    Window_Fold(Window_Reduce r, std::size_t n, std::int64_t epochs,
                double threshold_m = std::numeric_limits<double>::quiet_NaN());

    // Start -- nodes [first, first + count) of the first epoch, at t_utc_s
    // (UTC s), their GDOP v (m, NaN: no value) copied into out[first...]
    // (v may be out + first).
    void Start(std::size_t first, std::size_t count, const double* v, double t_utc_s, double* out);
    // Add -- the same nodes of a later epoch folded into out.
    void Add(std::size_t first, std::size_t count, const double* v, double t_utc_s, double* out);
    // Settle -- the status of nodes [first, first + count) once the last
    // epoch is folded, by the reduced value as a map's by its value: a
    // value where it is finite, no fix where it is infinite; where no epoch
    // gave a value (NaN) mask keeps the first epoch's status (why).
    static void Settle(std::size_t first, std::size_t count, const double* out, Node_Status* mask);
    // Finish -- nodes [first, first + count) after their last epoch (in the
    // last epoch's block, while it is in that core's cache): out's means
    // divided by their counts, and figure[first...] the node's second
    // figure: the UTC time of its minimum (argmin; NaN where no epoch has
    // a value), the fraction of the window's epochs below the threshold
    // (below, 0..1), the longest gap, that run's epoch count times step_s
    // (longest-gap, s). figure is not touched (and may be null) for min,
    // max and mean.
    void Finish(std::size_t first, std::size_t count, double* out, double step_s,
                double* figure) const;
    // Has_Figure -- whether r gives a second figure (argmin, below,
    // longest-gap).
    static bool Has_Figure(Window_Reduce r) {
        return r == Window_Reduce::kArgmin || r == Window_Reduce::kBelow ||
               r == Window_Reduce::kLongestGap;
    }

    // As folded so far at node k (below and longest-gap): the epochs below
    // the threshold (below), the current run of epochs not below it and
    // the longest such run (longest-gap).
    std::int64_t Below(std::size_t k) const;
    std::int64_t Run(std::size_t k) const;
    std::int64_t Longest(std::size_t k) const;
    // As folded so far at node k (mean): the epochs with a value.
    std::int64_t Count(std::size_t k) const;
    std::int64_t epochs() const { return epochs_; }

  private:
    void Cover(std::size_t first, std::size_t count, const double* v);
    void Fold_Values(std::size_t first, std::size_t count, const double* v, double t_utc_s,
                     double* out);

    Window_Reduce r_;
    double threshold_m_;
    std::int64_t epochs_;
    bool wide_;  // 32-bit counters
    int lanes_;  // the counting loops' instruction set
    // Left uninitialised until the first epoch's blocks (Start), so that
    // the threads fault their pages in, not the constructor alone.
    std::unique_ptr<double[]> count_, when_;
    std::unique_ptr<std::uint16_t[]> below16_, run16_, longest16_;
    std::unique_ptr<std::uint32_t[]> below32_, run32_, longest32_;
};

// A place's coverage over its timeline to a GDOP threshold: Window_Fold's
// below and longest-gap at one node, an epoch's value its ellipse's gdop_m
// where it has a fix (NaN, not below, otherwise).
struct Timeline_Coverage {
    // Per row: the run of consecutive epochs not below the threshold that
    // ends there (0 where the epoch is below).
    std::vector<std::int64_t> run;
    double below_fraction = std::numeric_limits<double>::quiet_NaN();  // 0..1; NaN: no rows
    std::int64_t longest = 0;                                          // the longest run, epochs
    std::size_t longest_end = 0;  // the row ending its first occurrence; rows.size() when none
    double Longest_Gap_s(double step_s) const { return static_cast<double>(longest) * step_s; }
};

// Coverage_Of -- tl's coverage to threshold_m (m). Throws Input_Error
// naming threshold_km for a threshold that is not a positive number.
Timeline_Coverage Coverage_Of(const Target_Timeline& tl, double threshold_m);
// Coverage_Of -- the same for the n epochs' GDOP gdop_m (m, in the
// window's order; NaN: no value).
Timeline_Coverage Coverage_Of(const double* gdop_m, std::size_t n, double threshold_m);

// Map_Size -- the node counts of area (the scenario's when empty) as the
// exports lay them. Throws Input_Error naming map.step_deg when the grid
// cannot be laid or holds 0x20000000 nodes or more.
struct Grid_Size {
    int n_lat = 0, n_lon = 0;
};
Grid_Size Map_Size(const Scenario& s, const std::optional<Area>& area = {});

// Check_Map_Memory -- throw Input_Error naming map.step_deg when the map of
// area (the scenario's when empty) would need more than Memory_Available,
// so that it is refused before anything is allocated rather than ending
// in the system's out-of-memory kill. Compute_Map applies it.
void Check_Map_Memory(const Scenario& s, const std::optional<Area>& area, bool by_source);

// Map_Bytes -- memory a map of n_lat x n_lon nodes takes: its values, each
// source's with by_source, and its mask, bytes.
std::uint64_t Map_Bytes(Geometry g, int n_lat, int n_lon, bool by_source);

// Memory_Available -- bytes this process may have (physical memory, or
// ulimit -v / -d when lower).
std::uint64_t Memory_Available();

// ----------------------------------------------------------------- fixes
//
// A fix runs the model the other way: measured pairs (m1, m2) in, the
// places on the ellipsoid (height 0) that explain them out. m1 and m2 are
// the measurement functions of the geometry and station-leg model
// (docs/cli.md, "The measured quantities"): 2X1D two path differences (m),
// DTFO a path difference (m) and an FDOA (Hz), 2DFO two FDOAs (Hz).

// One epoch's measurements.
struct Measurement {
    double t_utc_s = 0.0;       // epoch, UTC s (POSIX); ignored when no satellite moves
    std::array<double, 2> m{};  // m1, m2 of the target
    // With a [reference]: the reference emitter's m1, m2 at the same epoch;
    // the fix uses the target's minus the reference's.
    std::optional<std::array<double, 2>> ref;
};

// One place that explains the measurements.
struct Fix_Solution {
    int rank = 0;  // 1 = lowest chi-square
    double lon_deg = 0.0, lat_deg = 0.0;
    double chi2 = 0.0;                              // sum over epochs of r^T Q^-1 r
    double semi_major_m = 0.0, semi_minor_m = 0.0;  // at Fix::probability
    double orientation_deg = 0.0;                   // major axis, clockwise from north, [0, 180)
    double gdop_m = 0.0;                            // sqrt(trace P)
    std::array<double, 3> p_en_m2{};                // covariance east/north: ee, en, nn
    std::vector<double> residuals;                  // per epoch m1, m2 residuals (measured - model)
    bool converged = true;  // false: the best place of measurements none explains
    std::vector<std::array<double, 2>> outline_deg;  // geodesic ellipse, as Ellipse's
};

struct Fix {
    std::vector<Fix_Solution> solutions;  // best first; empty when no place was found
    int epochs = 0;
    int dof = 0;                // 2 epochs - 2
    double probability = 0.95;  // of the ellipses
    double chi2_limit = 0.0;    // 99.9 % point of chi-square with max(dof, 1) degrees
    bool consistent = false;    // the best solution's chi-square is within the limit
};

struct Locate_Options {
    std::optional<Area> area;  // where to search (its step the coarse grid); default the Earth
    double probability = 0.95;
};

// Locate -- every distinct place on the ellipsoid explaining the
// measurements (one epoch each, fused into one batch fix with the states
// of each epoch), best chi-square first, each with its covariance from the
// scenario's own model. The search lays a coarse grid (1 deg over the
// visible Earth, or the area's), refines from each basin by
// Levenberg-Marquardt and keeps places more than 1 km apart. Q of each
// epoch is the model's measurement covariance (noise and satellite
// errors); epochs are independent. With the error options (RTN sigmas,
// ephemeris covariances, transponder biases, calibrators, [emitter]) Q is
// the general algebra's B P B^T + R, P the satellites' and transponders'
// covariance (the calibrators' posterior where there are any: the
// measurements are taken as corrected by them already), plus the emitter
// height's uncertainty along the vertical; the places are held at the
// emitter's height (height_m, or the terrain's at each candidate place,
// which must lie on the terrain model), and see the satellites from there. Throws Input_Error
// naming the measurement ("measurement 3: ...") for a reference pair missing or given without
// [reference], an epoch the trajectories do not cover, no measurements; Input_Error naming
// the cause where Q has no weight to give anywhere (every sigma zero, one measured quantity
// free of every error: its sigma's key, or a single error along both); Cancelled.
// The grid's rows, then the starts, are spread over o.threads; the
// solutions, their order and every bit of them do not depend on the
// count. o.cancel is polled between rows and between starts; o.progress
// counts the grid's rows.
Fix Locate(const Scenario& s, const std::vector<Measurement>& m, const Locate_Options& lo = {},
           const Run_Options& o = {});

struct Simulate_Options {
    int trials = 1000;
    std::uint64_t seed = 1;
    double t_utc_s = 0.0;      // the epoch (fixed satellites ignore it)
    bool keep_errors = false;  // keep each trial's east/north error (Simulation::errors_en_m)
};

// How the fixes of simulated measurements at one target scatter against
// the linearised covariance P there.
struct Simulation {
    double lon_deg = 0.0, lat_deg = 0.0;
    double gdop_m = 0.0;    // sqrt(trace P) of the model
    double rms_m = 0.0;     // root-mean-square 3-D error of the fixes
    double ratio = 0.0;     // rms_m / gdop_m
    double inside95 = 0.0;  // share of fixes inside the predicted 95 % ellipse
    double bias_east_m = 0.0, bias_north_m = 0.0;  // mean error
    int trials = 0, failed = 0;       // failed: no converged fix, left out of the statistics
    std::array<double, 3> p_en_m2{};  // P east/north: ee, en, nn
    std::vector<std::array<double, 2>> errors_en_m;  // with keep_errors: each fix's error
    Node_Status status = Node_Status::kValue;
};

// Simulate -- trials of the location system at target (lon_deg, lat_deg,
// height 0): each draws the channel noise (from R, as the noise model
// says), each satellite's position and velocity errors (sigma_sat_* per
// ECEF coordinate; the same draw for the target and its reference), forms
// the exact measurements from the perturbed states, and solves them with
// the nominal states by Locate's refinement, started at the target (the
// basin a global search would find). With the error options the target
// stands at the emitter's height and each trial draws each satellite's
// state from its full 6x6 covariance, its transponder's delay and
// translation offset, and the emitter's true height from sigma_height_m;
// the calibrators are measured through the same perturbed satellites from
// their true places (survey error drawn, their own channel noise), the
// nuisance errors estimated from them by the posterior mean and removed
// (states and biases), and the fix solved at the emitter's nominal height;
// its error is taken from the emitter's true place. Trial k draws from its
// own stream of seed, so the result does not depend on the thread count.
// Throws Input_Error for trials outside [1, 10^8], a refused target or one
// off the terrain model, a target where Q (as Locate's) has no weight to
// give, naming the cause; Cancelled.
Simulation Simulate(const Scenario& s, double lon_deg, double lat_deg, const Simulate_Options& so,
                    const Run_Options& o = {});

// A simulation at each node of an area, laid as a map's nodes.
struct Simulation_Map {
    int n_lat = 0, n_lon = 0;
    std::vector<double> lat_deg, lon_deg;  // the axes as the exports lay a map
    std::vector<Simulation> nodes;         // row i (latitude), column j at i*n_lon + j
};

// Simulate_Map -- Simulate at every node of area (the scenario's [map] when
// empty), so.trials trials each (their errors not kept), the nodes spread
// over o.threads; node k's trials draw the streams k*trials + q of the
// seed. Throws Input_Error for a refused area, more than 10^10 solves, or
// a Q with no weight to give anywhere (as Locate); Cancelled.
Simulation_Map Simulate_Map(const Scenario& s, const std::optional<Area>& area,
                            const Simulate_Options& so, const Run_Options& o = {});

// Measurements_At -- the noise-free measurements of an emitter at
// (lon_deg, lat_deg) at t_utc_s (nominal states, no transponder bias), at
// height 0 or the emitter's height where [emitter] gives one: m and, with a
// [reference], the reference emitter's ref. Throws Input_Error as Engine.
Measurement Measurements_At(const Scenario& s, double lon_deg, double lat_deg,
                            double t_utc_s = 0.0);

// Chi2_Quantile -- the point below which a chi-square variable of dof
// degrees of freedom falls with probability p (0 < p < 1).
double Chi2_Quantile(double p, int dof);

// Cep50 -- circular error probable of a 2-D normal error with one-sigma
// semi-axes s1 >= s2 >= 0, m.
double Cep50(double s1, double s2);

}  // namespace gdop

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif
