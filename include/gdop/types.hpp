// types.hpp -- the values every layer of gdop shares: errors, geometries,
// satellites and their motion, stations, error budgets, areas, targets and
// the scenario that holds them. Nothing here computes; the scenario's
// reading, checking and writing are in scenario.hpp, the computations in
// engine.hpp.
//
// Frames and units. ECEF in metres and metres per second (x to longitude 0
// on the equator, z to the north pole); geodetic longitude and latitude in
// degrees (east and north positive) and height above the ellipsoid in
// metres, the ellipsoid being that of earth.hpp (the library's one Earth
// model); times as UTC seconds since 1970-01-01T00:00:00 (POSIX time, no
// leap seconds counted). Every name carries its unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gdop/earth.hpp"

// What this header declares is the engine library's interface; everything
// else in the library stays hidden inside it.
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

namespace gdop {
// ---------------------------------------------------------------- errors

// Bad input: what() is the whole message, "file:line:column: key 'k': ..."
// where the position is known, "key 'k': ..." otherwise, "--option: ..."
// for a value a command-line option set. The same parts are fields, for
// front ends that show them their own way: key() ("errors.sigma_time_s",
// empty when the fault is no one key's), at() (the file, line and column,
// or the option; empty and 0 where not known) and text() (what is wrong).
// An error made from a message alone has that message as text() and no
// key or position.
class Input_Error : public std::runtime_error {
  public:
    struct Position {
        std::string file;               // the scenario file, as named; may be empty
        unsigned line = 0, column = 0;  // 1-based; 0: not known
        std::string option;             // "--step" for a command-line value, else empty
    };

    explicit Input_Error(const std::string& message)
        : std::runtime_error(message), text_(message) {}
    Input_Error(const std::string& key, const Position& at, const std::string& text)
        : std::runtime_error(Compose(key, at, text)), key_(key), at_(at), text_(text) {}

    const std::string& key() const noexcept { return key_; }
    const Position& at() const noexcept { return at_; }
    const std::string& text() const noexcept { return text_; }

    // Local -- the message without the file and position ("key 'k': text"),
    // for a front end that shows the scenario's text in its own form; the
    // whole message when an option set the value.
    std::string Local() const {
        if (!at_.option.empty()) return what();
        return (key_.empty() ? std::string() : "key '" + key_ + "': ") + text_;
    }

  private:
    static std::string Compose(const std::string& key, const Position& at,
                               const std::string& text) {
        if (!at.option.empty()) return at.option + ": " + text;
        std::string o = at.file;
        if (at.line > 0) o += ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
        if (!o.empty()) o += ": ";
        if (!key.empty()) o += "key '" + key + "': ";
        return o + text;
    }

    std::string key_;
    Position at_;
    std::string text_;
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

// Sub_Point -- the satellite's sub-point on the model ellipsoid (geodetic
// longitude and latitude, deg) and its height above it, m.
inline Geodetic Sub_Point(const State& s) {
    return Geodetic_Of(s.pos_m);
}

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
    std::string name;  // label in pictures and tables
    State state;       // the fixed state; left zero and unused when trajectory is set
    std::shared_ptr<const Trajectory> trajectory;  // motion over time, or null
    // Ephemeris errors of this satellite along its radial, along-track and
    // cross-track axes (R from the position, N across the position and the
    // inertial velocity, the ECEF velocity plus the Earth's rotation crossed
    // with the position; T = N x R): one-sigma errors of the ECEF position
    // (m) and of the Earth-fixed velocity (m/s) resolved on those axes,
    // independent. Each replaces Errors' sigma_sat_pos_m or
    // sigma_sat_vel_mps for this satellite. An ephemeris with covariance
    // blocks (CCSDS OEM) gives the full 6x6 instead, and refuses these.
    std::optional<std::array<double, 3>> sigma_pos_rtn_m, sigma_vel_rtn_mps;
    // Transponder biases, one-sigma, the same for every signal relayed: a
    // delay (s) that lengthens every path through this satellite by c times
    // it (time differences), and a frequency-translation offset (Hz) that
    // shifts every frequency received through it (frequency differences).
    double sigma_delay_s = 0.0, sigma_translation_hz = 0.0;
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

// Which physical system 2X1D and DTFO describe: how each satellite's leg
// to the station enters the measured differences ([model] station_legs).
// 2DFO has no station leg.
enum class Station_Legs {
    // "referenced": the differences are formed against the station's own
    // signal looped back through each satellite, so the station's leg
    // enters with the opposite sign to the emitter's and a satellite's
    // position error largely cancels on it. The exports' model.
    kReferenced,
    // "relayed": the station measures the emitter's signal as it arrives,
    // emitter -> satellite -> station in full, the downlink legs corrected
    // from the ephemeris: both legs of a satellite add, in the TDOA and
    // (with freq_downlink_hz) in the FDOA.
    kRelayed,
};

// "referenced" or "relayed".
const char* Station_Legs_Name(Station_Legs l);

// [model]: the measurement model's choices.
struct Model_Settings {
    Station_Legs station_legs = Station_Legs::kReferenced;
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

// [signal]: the emitter's signal as the receivers see it, from which the
// channels' errors follow by Stein's bounds (signal.h): bandwidth B (Hz),
// coherent integration time T (s) and the signal-to-noise ratio of each
// receiving channel in that bandwidth (dB). With it, Errors' sigma_time_s
// and sigma_freq_hz are not given: they are the bounds divided by sqrt 2.
struct Signal {
    double bandwidth_hz = 0.0, integration_s = 0.0, snr_db = 0.0;
};

// [emitter]: where the emitters sought are: every map node, evaluated
// point and ellipse target at height_m above the ellipsoid (m), known to
// one-sigma sigma_height_m (m), the uncertainty of the surface the fix is
// held on (an error source of its own).
// With terrain (a DEM GeoTIFF, absolute path once read) each node's height
// is read from it instead (bilinear), the map refused outside its extent.
struct Emitter {
    double height_m = 0.0, sigma_height_m = 0.0;
    std::string terrain;
};

// One of [[calibrator]]: a transmitter at a surveyed place whose signal is
// measured through the same satellites at the same epoch as the target's.
// Its measured differences minus those its place predicts estimate the
// nuisance errors (every satellite's position, velocity and transponder
// biases): the target is then computed with their posterior covariance.
// Sigmas of its channels default to the target's (as for Reference; a
// geometry reads only those it measures with); sigma_pos_m is the survey
// error of its place per ECEF coordinate (m), a term of its noise.
struct Calibrator {
    double lon_deg = 0.0, lat_deg = 0.0, height_m = 0.0;
    std::optional<double> sigma_time_s, sigma_freq_hz;
    double sigma_pos_m = 0.0;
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
    Model_Settings model;  // [model]
    Carriers carriers;
    Visibility visibility;
    std::optional<Reference> reference;
    std::optional<Signal> signal;         // [signal]: the channels' sigmas from the signal
    std::optional<Emitter> emitter;       // [emitter]: the emitters' height
    std::vector<Calibrator> calibrators;  // [[calibrator]]
    std::optional<Area> area;             // [map]
    std::optional<Target> target;         // [ellipse]
    Time_Settings time;                   // [time]
    std::vector<Candidate> candidates;    // [[candidates]]
};

}  // namespace gdop

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif
