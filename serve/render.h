// render -- the API's answers as the client reads them: JSON of the markers,
// maps, ellipses and timelines (numbers exact, shortest round-trip form),
// the map's binary form, and files written by the tool's own writers.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "gdop/engine.hpp"
#include "outputs/outputs.h"

namespace gdop_serve {

// Points_Json -- the markers of the page for engine e: stations,
// sub-satellite points (the foot of the ellipsoid normal through the
// satellite), reference, target, the area, and time_json as "time".
std::string Points_Json(const gdop::Engine& e, const std::string& time_json);

// Time_Json -- the scenario's times for the page's slider: epoch_utc_s
// (s since 1970) and the window's epochs, ISO 8601 UTC; "null" when the
// satellites do not move.
std::string Time_Json(bool moves, double epoch_utc_s, const std::vector<double>& window);

// Map_Json -- m as {"n_lat", "n_lon", "lat_deg", "lon_deg", "gdop_m", "mask"}.
std::string Map_Json(const gdop::Map& m);

// The map's binary forms, little-endian: 8 bytes naming the form, n_lat
// and n_lon (uint32), the axes (float64), then
//   kMask ("GDOPMAP1", format=f32): the values (float32, NaN where there
//     is no value), then the mask (uint8 per node);
//   kStatusInNan ("GDOPMAP2", format=f32nan): the values only, a node
//     without a value as the NaN of bits kNoValueBits | status (its mask),
//     a value that is NaN as kNoValueBits, every other value the float32
//     of the double bit for bit: the same values and statuses in 4 bytes a
//     node rather than 5, with nothing more to compute.
enum class Binary_Form { kMask, kStatusInNan };
constexpr std::uint32_t kNoValueBits = 0x7FC00000u;

// Map_Binary -- m in form f.
std::string Map_Binary(const gdop::Map& m, Binary_Form f = Binary_Form::kMask);
// Map_Binary_Into -- the same bytes into o, replacing what it held (its
// capacity is reused).
void Map_Binary_Into(const gdop::Map& m, std::string& o, Binary_Form f = Binary_Form::kMask);

// Map_Binary's bytes written while the map is computed: the values of each
// block as it is filled, on its thread and in its cache, the axes once the
// map is done. Construction sizes o for n_lat x n_lon nodes (a body of that
// size already is not cleared); Block may be called at once from several
// threads for disjoint blocks; after Finish, o holds exactly
// Map_Binary(m, f).
class Map_Binary_Writer {
  public:
    Map_Binary_Writer(std::string& o, int n_lat, int n_lon, Binary_Form f = Binary_Form::kMask);
    // Block -- nodes [first, first + count) of the map in its order.
    void Block(std::size_t first, std::size_t count, const double* gdop_m,
               const gdop::Node_Status* mask);
    // Finish -- the header and m's axes (m of the size given).
    void Finish(const gdop::Map& m);

  private:
    std::string& o_;
    Binary_Form f_;
    std::size_t n_lat_, n_lon_, values_, mask_;  // offsets of the values and the mask
};

// Timeline_Json -- columns of the timeline tl of geometry g, one value per
// epoch: the numbers of gdop timeline's CSV, exact, null where the epoch
// has no fix. With threshold_km (not NaN), as gdop timeline
// --threshold-km: the columns below (1/0) and gap_s, and below_fraction
// and longest_gap_s over the window of step step_s (s).
std::string Timeline_Json(const gdop::Scenario& s, const gdop::Target_Timeline& tl,
                          double threshold_km = std::numeric_limits<double>::quiet_NaN(),
                          double step_s = 0.0);

// Ellipse_Json -- the ellipse e of geometry g as a GeoJSON Feature: its
// geodesic outline (or the exports' trace) and its numbers.
std::string Ellipse_Json(const gdop::Scenario& s, const gdop::Ellipse& e);

// Written_By -- the bytes write(destination) puts into a private temporary
// file named with extension ext (the writers choose the format by it): the
// tool's writers write files, the server sends bytes. Throws
// std::runtime_error when no temporary file can be made.
std::string Written_By(const std::string& ext,
                       const std::function<void(const gdop_outputs::Destination&)>& write);

}  // namespace gdop_serve
