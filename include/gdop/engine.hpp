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
// degrees (east and north positive) and height above the WGS 84 ellipsoid in
// metres; times as UTC seconds since 1970-01-01T00:00:00 (POSIX time, no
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
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What this header declares is the engine library's interface; everything
// else in the library stays hidden inside it.
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

namespace gdop {

// ---------------------------------------------------------------- errors

// Bad input: what() is the whole message, "file:line:column: key 'k': ..."
// where the position is known, "key 'k': ..." otherwise.
class Input_Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A computation stopped because Run_Options::cancel was set.
class Cancelled : public std::runtime_error {
  public:
    Cancelled() : std::runtime_error("cancelled") {}
};

// -------------------------------------------------------------- scenario

enum class Geometry { k2X1D, kDTFO, k2DFO };

// "2X1D", "DTFO" or "2DFO".
const char* Geometry_Name(Geometry g);

// Which of a scenario's errors and carriers a geometry reads; the others
// are ignored (and a scenario file may not give them).
struct Geometry_Inputs {
    bool sigma_time = false;     // errors.sigma_time_s: TDOA (2X1D, DTFO)
    bool sigma_freq = false;     // errors.sigma_freq_hz: FDOA (DTFO, 2DFO)
    bool sigma_sat_vel = false;  // errors.sigma_sat_vel_mps (DTFO, 2DFO)
    bool freq_uplink = false;    // carriers.freq_uplink_hz (DTFO, 2DFO)
    bool freq_downlink = false;  // carriers.freq_downlink_hz (DTFO)
    int satellites = 0;          // 2, or 3 for 2DFO
    int stations = 0;            // 2 (2X1D), 1 (DTFO) or 0 (2DFO)
};
Geometry_Inputs Inputs_Of(Geometry g);

// ECEF state of a satellite.
struct State {
    std::array<double, 3> pos_m{};    // ECEF position, m
    std::array<double, 3> vel_mps{};  // ECEF velocity (Earth-fixed), m/s
};

// A satellite's motion: its ECEF state at a UTC time. Implementations
// (ephemeris files, orbital elements) live with the orbits; a satellite
// without one keeps its fixed state.
class Trajectory {
  public:
    virtual ~Trajectory() = default;
    // State_At -- the state at t_utc_s. Throws Input_Error naming the
    // source (file) and the time when t_utc_s lies outside what it covers.
    virtual State State_At(double t_utc_s) const = 0;
    // Span -- first and last time covered, UTC s.
    virtual std::array<double, 2> Span_Utc_s() const = 0;
};

// Near-geostationary mean elements as a scenario file gives them.
struct Mean_Elements {
    double geostationary_lon_deg = 0.0;  // mean longitude, deg east
    double inclination_deg = 0.0;
    double ascending_node_utc_s = 0.0;  // UTC s of the mean northward node crossing
    double eccentricity = 0.0;
    double perigee_arg_deg = 0.0;
};

// Where a trajectory comes from, as a scenario file names it: its
// ephemeris file (absolute path) or its mean elements; neither for a
// trajectory of another kind (built in code).
struct Motion_Source {
    std::string ephemeris_path;
    std::optional<Mean_Elements> elements;
};
Motion_Source Motion_Of(const Trajectory& t);

struct Satellite {
    std::string name;                              // label in pictures and tables
    State state;                                   // used when trajectory is null
    std::shared_ptr<const Trajectory> trajectory;  // motion over time, or null
};

// A ground station, geodetic.
struct Station {
    std::string name;
    double lon_deg = 0.0, lat_deg = 0.0, height_m = 0.0;
};

enum class Noise_Model {
    // Two independent differences, each with twice the channel variance:
    // the exports' model.
    kPerMeasurement,
    // Independent receiving channels: differences that share a channel are
    // correlated (2X1D and 2DFO: R = sigma^2 [[2, 1], [1, 2]]); DTFO's TDOA
    // and FDOA share no noise term and are unchanged.
    kPerChannel,
};

// One-sigma errors. Only those of the geometry are used.
struct Errors {
    double sigma_time_s = 0.0;       // timing error of one receiving channel, s
    double sigma_freq_hz = 0.0;      // frequency error of one receiving channel, Hz
    double sigma_sat_pos_m = 0.0;    // ephemeris position error per ECEF coordinate, m
    double sigma_sat_vel_mps = 0.0;  // ephemeris velocity error per ECEF coordinate, m/s
    Noise_Model noise_model = Noise_Model::kPerMeasurement;
};

struct Carriers {
    double freq_uplink_hz = 0.0;    // emitter -> satellites (DTFO, 2DFO)
    double freq_downlink_hz = 0.0;  // satellites -> station (DTFO)
};

// A node (or station) that sees a satellite of the geometry below
// min_elevation_deg (over the ellipsoid normal) has no fix.
struct Visibility {
    bool enabled = true;
    double min_elevation_deg = 0.0;
};

// A calibration emitter at a known place: the target's measured differences
// minus the reference's. Sigmas default to the target's; as with Errors,
// a geometry reads only those it measures with (sigma_time_s: 2X1D, DTFO;
// sigma_freq_hz: DTFO, 2DFO), and a scenario file may not give the others.
struct Reference {
    double lon_deg = 0.0, lat_deg = 0.0, height_m = 0.0;
    std::optional<double> sigma_time_s, sigma_freq_hz;
};

// A map area in the exports' rule: lat_min, lat_max, lon_min, lon_max and
// the step on both axes, deg.
struct Area {
    double lat_min_deg = 0.0, lat_max_deg = 0.0, lon_min_deg = 0.0, lon_max_deg = 0.0;
    double step_deg = 0.0;
};

// An ellipse target on the ellipsoid (height 0).
struct Target {
    std::string name;
    double lon_deg = 0.0, lat_deg = 0.0;
    double probability = 0.5;  // 0 <= probability < 1
};

// Where a value of a scenario came from, for messages: its line and column
// in the scenario file, or the command-line option that set it.
struct Origin {
    unsigned line = 0, column = 0;  // 0: not known
    std::string option;             // "--step"; empty for a value of the file
};

// [time]: when the satellites' trajectories are evaluated, UTC s (POSIX).
// epoch_utc_s for a single map or ellipse; start, end and step for a window
// of epochs start + k step <= end. Earth orientation for ephemerides in
// inertial frames: UT1-UTC and the pole (polar motion), whose effect is
// 2.8 km along track at GEO for 0.9 s of UT1-UTC and up to 100 m for 0.5
// arcsec of polar motion.
struct Time_Settings {
    std::optional<double> epoch_utc_s;
    std::optional<double> start_utc_s, end_utc_s, step_s;
    double ut1_utc_s = 0.0;
    double polar_x_arcsec = 0.0, polar_y_arcsec = 0.0;
};

// One of [[candidates]]: a satellite that may take the place of another
// (slot 0, 1, 2 for sat1, sat2, sat3) in a comparison.
struct Candidate {
    int slot = 1;
    Satellite satellite;
};

// Parse_Utc_Time -- an ISO 8601 UTC time ("2026-12-24T06:00:00Z", with or
// without Z and fraction; "2026-358T06:00:00"), as POSIX seconds. Throws
// Input_Error naming `what` when text is not such a time.
double Parse_Utc_Time(std::string_view text, const std::string& what);
// Format_Utc_Time -- t_utc_s as "YYYY-MM-DDThh:mm:ss[.ffffff]Z".
std::string Format_Utc_Time(double t_utc_s);

// Epochs -- the times of the window start + k step <= end (within a
// microsecond), k = 0, 1, ... Throws Input_Error when start, end or step is
// missing, step <= 0, end < start or the window has more than 10^7 epochs.
std::vector<double> Epochs(const Time_Settings& t, const std::string& what);

struct Scenario {
    std::string path;  // file it came from, for messages; may be empty
    // Origins of the values by key ("map.step_deg", "sat2", "map" for the
    // area's bounds, "ellipse" for the target's place). Filled by
    // Parse_Scenario; a scenario built in code may leave it empty.
    std::map<std::string, Origin> origins;
    std::string name;  // optional title
    Geometry geometry = Geometry::kDTFO;
    std::vector<Satellite> satellites;  // 2 (2X1D, DTFO) or 3 (2DFO)
    // 2X1D: station1 (receives the emitter directly), station2 (both relays);
    // DTFO: the station; 2DFO: none.
    std::vector<Station> stations;
    Errors errors;
    Carriers carriers;
    Visibility visibility;
    std::optional<Reference> reference;
    std::optional<Area> area;           // [map]
    std::optional<Target> target;       // [ellipse]
    Time_Settings time;                 // [time]
    std::vector<Candidate> candidates;  // [[candidates]]
};

// Load_Scenario -- read and check the TOML scenario at path. Throws
// Input_Error (unreadable file, syntax, unknown or missing keys, wrong types,
// refused values) with the file, key and line.
Scenario Load_Scenario(const std::string& path);

// Parse_Scenario -- the same from TOML text; path names it in messages and
// resolves relative paths inside it.
Scenario Parse_Scenario(std::string_view text, const std::string& path);

// Check_Scenario -- the checks Load_Scenario applies, for a scenario built
// in code (Python, the web API). Throws Input_Error naming the key.
void Check_Scenario(const Scenario& s);

// Error_At -- the Input_Error for what is wrong with the value at key of s:
// "path:line:column: key 'k': what" as far as s.path and s.origins know,
// "--option: what" for a value a command-line option set.
Input_Error Error_At(const Scenario& s, const std::string& key, const std::string& what);

// Scenario_TOML -- s as TOML text that Parse_Scenario reads back to the
// same scenario (numbers in shortest round-trip form).
std::string Scenario_TOML(const Scenario& s);

// ------------------------------------------------------------- results

// Why a node has no value. kValue nodes hold a finite GDOP.
enum class Node_Status : std::uint8_t {
    kValue = 0,
    kNotVisible = 1,  // a satellite of the geometry is below the minimum elevation
    kNoFix = 2,       // the measurements cannot locate an emitter there (H singular, non-finite)
};

// Error sources of a geometry, in display order.
enum class Source { kNoise, kSatPos, kSatVel };
inline constexpr int kMaxSources = 3;
int Source_Count(Geometry g);        // 2 for 2X1D, 3 otherwise
const char* Source_Key(Source s);    // "noise_m", "sat_pos_m", "sat_vel_m"
const char* Source_Label(Source s);  // "measurement noise", ...

// Storage for map values. Large maps are aligned to 2 MiB and advised into
// huge pages; the map's threads touch the memory first.
class Values {
  public:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 21;  // one huge page
    static constexpr std::size_t kHugeBytes = std::size_t{32} << 20;  // large from here on

    void Allocate(std::size_t n);  // uninitialised; throws std::bad_alloc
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

// Storage for a map's mask, left uninitialised for the map's threads to
// write first (zeroing it on one thread costs more than a fast map).
class Statuses {
  public:
    void Allocate(std::size_t n);  // uninitialised; throws std::bad_alloc
    std::size_t size() const { return n_; }
    Node_Status* data() { return p_.get(); }
    const Node_Status* data() const { return p_.get(); }
    const Node_Status* begin() const { return p_.get(); }
    const Node_Status* end() const { return p_.get() + n_; }
    Node_Status operator[](std::size_t k) const { return p_[k]; }

  private:
    std::unique_ptr<Node_Status[]> p_;
    std::size_t n_ = 0;
};

struct Map {
    int n_lat = 0, n_lon = 0;
    std::vector<double> lat_deg, lon_deg;  // node axes as the exports lay them
    Values gdop_m;                         // row-major, row i (latitude) column j at i*n_lon + j
    std::vector<Values> sources_m;         // with by_source: GDOP of each Source alone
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
    std::array<double, kMaxSources> share{};  // share of trace P of each Source, 0..1
    Node_Status status = Node_Status::kValue;
    std::vector<double> trace_deg;  // the exports' trace: 629 (lon, lat) pairs
    // Geodesic outline on WGS 84: 361 points (lon, lat), deg, one closed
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
    ~Engine();
    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) noexcept;

    const Scenario& scenario() const;
    // The satellites' states this engine computes with (ECEF, at t_utc_s).
    const std::vector<State>& states() const;

    // Compute_Map -- the map over area (the scenario's [map] when empty),
    // laid as the exports lay it: n_lat x n_lon nodes from the minimum
    // latitude and longitude by repeated addition of the step, at height 0.
    // Returns the axes, GDOP (m, NaN where mask says why), with
    // o.by_source each Source alone, and the mask. Throws Input_Error
    // naming the key for a refused area, no area, a grid too large or too
    // large for memory (Check_Map_Memory), before anything is allocated;
    // Cancelled when o.cancel is set (within about 0.1 s); std::bad_alloc.
    Map Compute_Map(const std::optional<Area>& area, const Run_Options& o = {}) const;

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
        source_m;  // GDOP of each Source alone, m: gdop_m sqrt(share); NaN without a fix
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
// hold many epochs: the rows keep the numbers, not the outlines. Runs on
// the calling thread (o.threads is not used); o.cancel is polled before
// each epoch; o.progress counts epochs. Throws
// Input_Error as Engine does (an epoch a trajectory does not cover, a
// refused target), Cancelled.
std::vector<Target_Timeline> Compute_Timeline(const Scenario& s, const std::vector<Target>& targets,
                                              const std::vector<double>& epochs_utc_s,
                                              const Run_Options& o = {});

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

// Cep50 -- circular error probable of a 2-D normal error with one-sigma
// semi-axes s1 >= s2 >= 0, m.
double Cep50(double s1, double s2);

}  // namespace gdop

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif
