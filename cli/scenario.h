// scenario -- a location system described in a TOML file, checked before use.
//
// A scenario names the geometry (2X1D, DTFO or 2DFO), its satellites,
// stations, error budget and carriers, and optionally a map area and an
// ellipse target. Every value is checked on loading: a value that would
// make the library return NaN without a word (a zero step, a probability
// of 1, coincident satellites, a zero uplink carrier) is refused with a
// message that names the file, the key and its line.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gdop_cli {

enum class Geometry { k2X1D, kDTFO, k2DFO };

// "2X1D", "DTFO" or "2DFO".
const char* Geometry_Name(Geometry g);

// Where a value came from, for messages: file key and position, or a
// command-line option (line 0).
struct Origin {
    std::string key;  // "errors.sigma_time_s" or "--step"
    unsigned line = 0, column = 0;
};

struct Satellite {
    std::string name;               // label in pictures
    std::array<double, 3> pos{};    // ECEF, m
    std::array<double, 3> vel{};    // ECEF, m/s (DTFO, 2DFO)
    std::array<double, 6> State() const {
        return {pos[0], pos[1], pos[2], vel[0], vel[1], vel[2]};
    }
};

struct Station {
    std::string name;
    std::array<double, 3> geo{};  // lon (deg), lat (deg), height (m): the library's Geo_Point
};

// Map area in the library's order: lat min, lat max, lon min, lon max (deg).
struct Area {
    std::array<double, 4> range{};
    double step = 0.0;  // deg
    Origin rangeOrigin, stepOrigin;
};

struct Target {
    double lon = 0.0, lat = 0.0;  // deg
    double probability = 0.0;     // 0 <= p < 1
    Origin targetOrigin, probabilityOrigin;
};

struct Scenario {
    std::string path;
    std::string name;  // optional title
    Geometry geometry = Geometry::k2X1D;
    std::vector<Satellite> sats;    // 2 (2X1D, DTFO) or 3 (2DFO)
    std::vector<Station> stations;  // 2X1D: station1 (direct), station2 (relay); DTFO: station
    double sigmaTime = 0.0;         // s
    double sigmaFreq = 0.0;         // Hz
    double sigmaSatPos = 0.0;       // m
    double sigmaSatVel = 0.0;       // m/s
    double freqUplink = 0.0;        // Hz
    double freqDownlink = 0.0;      // Hz
    std::optional<Area> area;
    std::optional<Target> target;
};

// Bad input: what() is the whole message, starting "file:line:column:"
// where the position is known.
class Input_Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Error_At -- the Input_Error for what is wrong with the value at o of the
// scenario at path, as the parser words it ("file:line:column: key 'k': ",
// or "--option: " for a command-line value).
Input_Error Error_At(const std::string& path, const Origin& o, const std::string& what);

// Load_Scenario -- parse and check the scenario at path. Throws
// Input_Error on unreadable files, TOML syntax errors, unknown or missing
// keys, wrong types and refused values.
Scenario Load_Scenario(const std::string& path);

// Parse_Scenario -- parse and check the TOML text of a scenario; path names
// it in messages and in the result. Throws Input_Error as Load_Scenario
// (std::bad_alloc when memory runs out). A scenario returned holds finite
// numbers only, sigmas >= 0, carriers > 0, the satellites and stations its
// geometry needs, and an area and target (when given) that pass the checks
// of Apply_Overrides.
Scenario Parse_Scenario(const std::string& text, const std::string& path);

// Command-line overrides of the file's area, step, target and probability.
struct Overrides {
    std::vector<double> area;    // empty or 4 values: lat min, lat max, lon min, lon max
    std::optional<double> step;  // deg
    std::vector<double> target;  // empty or 2 values: lon, lat
    std::optional<double> probability;
};

// Apply_Overrides -- put the overrides into s and check what changed.
// Throws Input_Error naming the option.
void Apply_Overrides(Scenario& s, const Overrides& o);

// Grid size of an area: the library's counts. Throws Input_Error when
// the grid cannot be laid or holds 0x20000000 nodes or more.
struct Grid_Size {
    int nLat, nLon;
};
Grid_Size Check_Grid(const Scenario& s);

// Require_Area / Require_Target -- throw Input_Error when the command
// needs a section that neither the file nor the command line gave.
const Area& Require_Area(const Scenario& s);
const Target& Require_Target(const Scenario& s);

// Geostationary orbit radius used for satellites given by orbital longitude, m.
inline constexpr double kGeostationaryRadius = 42164172.0;

}  // namespace gdop_cli
