// render -- see render.h.
#include "render.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "json.h"

namespace gdop_serve {

namespace {

// Turns the engine's results into the bytes of an answer: JSON text, the binary map, or the
// content of a file that a writer produced. The JSON functions append literal fragments and
// escaped values to one string in order, so each fragment relies on the commas and brackets set by
// those around it. The binary map has a single layout, owned by Map_Binary_Writer: its constructor
// fixes the offsets and the size, Block fills the nodes, Finish adds the header and axes.
// Map_Binary and Map_Binary_Into run that writer over a finished map.
std::string Point_Json(const std::string& key, const std::string& name, double lon, double lat) {
    return "{\"key\":" + Json_String(key) + ",\"name\":" + Json_String(name) +
           ",\"lon_deg\":" + Json_Number(lon) + ",\"lat_deg\":" + Json_Number(lat) + "}";
}

// The fragment starts with a comma, so it can only follow another member of an open object.
// Points_Json appends it only when the scenario has an area; otherwise the key is absent, not
// null.
std::string Area_Json(const gdop::Area& a) {
    return ",\"area\":{\"lat_min\":" + Json_Number(a.lat_min_deg) +
           ",\"lat_max\":" + Json_Number(a.lat_max_deg) +
           ",\"lon_min\":" + Json_Number(a.lon_min_deg) +
           ",\"lon_max\":" + Json_Number(a.lon_max_deg) + ",\"step\":" + Json_Number(a.step_deg) +
           "}";
}

// The geodesic outline, or the exports' trace of (lon, lat) pairs where
// the engine gives no outline.
std::vector<std::array<double, 2>> Outline(const gdop::Ellipse& e) {
    if (!e.outline_deg.empty()) return e.outline_deg;
    std::vector<std::array<double, 2>> r;
    // Testing k + 1 keeps an empty trace from wrapping the unsigned size, and leaves out an
    // unpaired last number: five numbers give two points.
    for (std::size_t k = 0; k + 1 < e.trace_deg.size(); k += 2)
        r.push_back({e.trace_deg[k], e.trace_deg[k + 1]});
    return r;
}

}  // namespace

std::string Time_Json(bool moves, double epoch_utc_s, const std::vector<double>& window) {
    // A complete JSON value either way, because Points_Json pastes it unchanged after "time":.
    if (!moves) return "null";
    std::string o =
        "{\"epoch_utc\":" + Json_String(gdop::Format_Utc_Time(epoch_utc_s)) + ",\"window_utc\":[";
    for (std::size_t k = 0; k < window.size(); ++k)
        o += (k ? "," : "") + Json_String(gdop::Format_Utc_Time(window[k]));
    return o + "]}";
}

std::string Points_Json(const gdop::Engine& e, const std::string& time_json) {
    const gdop::Scenario& s = e.scenario();
    std::string o =
        "{\"geometry\":" + Json_String(gdop::Geometry_Name(s.geometry)) + ",\"stations\":[";
    for (std::size_t k = 0; k < s.stations.size(); ++k) {
        // Only the k2X1D geometry numbers its stations, from 1: two stations become "station1" and
        // "station2". In any other geometry the key is plain "station".
        const std::string key = s.geometry == gdop::Geometry::k2X1D
                                    ? "station" + std::to_string(k + 1)
                                    : std::string("station");
        o += (k ? "," : "") +
             Point_Json(key, s.stations[k].name, s.stations[k].lon_deg, s.stations[k].lat_deg);
    }
    o += "],\"satellites\":[";
    for (std::size_t k = 0; k < e.states().size(); ++k) {
        const gdop::Geodetic g = gdop::Sub_Point(e.states()[k]);
        // The loop runs over the engine's states, so the index is checked against the scenario's
        // satellites before a name is read; a state beyond them gets an empty name.
        const std::string name = k < s.satellites.size() ? s.satellites[k].name : "";
        o += (k ? "," : "") + Point_Json("sat" + std::to_string(k + 1), name, g.lon_deg, g.lat_deg);
    }
    o += "],\"reference\":";
    o += s.reference
             ? Point_Json("reference", "reference", s.reference->lon_deg, s.reference->lat_deg)
             : "null";
    o += ",\"target\":";
    o += s.target ? Point_Json("ellipse", s.target->name, s.target->lon_deg, s.target->lat_deg)
                  : "null";
    if (s.area) o += Area_Json(*s.area);
    return o + ",\"time\":" + time_json + "}";
}

std::string Map_Json(const gdop::Map& m) {
    std::string o;
    // Room for the longest numbers, so that the text is never copied as it grows.
    o.reserve((m.gdop_m.size() + m.lat_deg.size() + m.lon_deg.size()) * 25 + m.mask.size() * 2 +
              64);
    o += "{\"n_lat\":" + std::to_string(m.n_lat) + ",\"n_lon\":" + std::to_string(m.n_lon);
    // Writes one member with its leading comma, which is why n_lat and n_lon must already stand in
    // the object.
    auto list = [&o](const char* key, const double* v, std::size_t n) {
        o += ",\"";
        o += key;
        o += "\":[";
        for (std::size_t k = 0; k < n; ++k) {
            if (k) o += ',';
            o += Json_Number(v[k]);
        }
        o += ']';
    };
    list("lat_deg", m.lat_deg.data(), m.lat_deg.size());
    list("lon_deg", m.lon_deg.data(), m.lon_deg.size());
    list("gdop_m", m.gdop_m.data(), m.gdop_m.size());
    o += ",\"mask\":[";
    for (std::size_t k = 0; k < m.mask.size(); ++k) {
        if (k) o += ',';
        // One character per node, which holds as long as a status is a single digit, 0 to 9.
        o += static_cast<char>('0' + static_cast<int>(m.mask[k]));
    }
    return o + "]}";
}

std::string Map_Binary(const gdop::Map& m, Binary_Form f) {
    std::string o;
    Map_Binary_Into(m, o, f);
    return o;
}

void Map_Binary_Into(const gdop::Map& m, std::string& o, Binary_Form f) {
    // The whole map goes in as one block starting at node 0. The writer sizes o from n_lat x
    // n_lon, so gdop_m and mask must hold that many nodes.
    Map_Binary_Writer w(o, m.n_lat, m.n_lon, f);
    w.Block(0, m.gdop_m.size(), m.gdop_m.data(), m.mask.data());
    w.Finish(m);
}

// Keeps a reference to o, so the string must outlive the writer and must not be resized until
// Finish has returned.
Map_Binary_Writer::Map_Binary_Writer(std::string& o, int n_lat, int n_lon, Binary_Form f)
    : o_(o),
      f_(f),
      n_lat_(static_cast<std::size_t>(n_lat)),
      n_lon_(static_cast<std::size_t>(n_lon)) {
    const std::size_t n = n_lat_ * n_lon_;
    // 8 bytes of form name, 8 for the two uint32 counts, then the axes. For 2 x 3 nodes the values
    // start at 16 + 5 * 8 = 56 and the mask at 56 + 6 * 4 = 80; the body is 86 bytes with a mask,
    // 80 without.
    values_ = 8 + 8 + (n_lat_ + n_lon_) * sizeof(double);
    mask_ = values_ + n * sizeof(float);
    // Laid out once at its final size: no growth, no copy of the values
    // through a buffer of floats.
    o_.resize(f_ == Binary_Form::kMask ? mask_ + n : mask_);
}

// Block copies count bytes of mask and the constructor reserves one byte per node, so a wider
// status type would break both.
static_assert(sizeof(gdop::Node_Status) == 1, "the mask is sent as it is stored");

// Touches only the bytes of its own nodes and never resizes the body, which is what lets disjoint
// blocks run in parallel. In the 2 x 3 map, node 4 is written at byte 56 + 4 * 4 = 72.
void Map_Binary_Writer::Block(std::size_t first, std::size_t count, const double* gdop_m,
                              const gdop::Node_Status* mask) {
    char* at = o_.data() + values_ + first * sizeof(float);
    if (f_ == Binary_Form::kMask) {
        for (std::size_t k = 0; k < count; ++k) {
            const float f = static_cast<float>(gdop_m[k]);
            std::memcpy(at + k * sizeof(float), &f, sizeof f);
        }
        std::memcpy(o_.data() + mask_ + first, mask, count);
        return;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const float f = static_cast<float>(gdop_m[k]);
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        // The low bits of kNoValueBits are zero, so the status can be read back from them: status
        // 2 is sent as 0x7FC00002, and a NaN with status 0 as 0x7FC00000.
        const auto status = static_cast<std::uint32_t>(mask[k]);
        // Any NaN of a value alike, so that no value reads as a status.
        if (status != 0 || std::isnan(f)) bits = kNoValueBits | status;
        std::memcpy(at + k * sizeof(float), &bits, sizeof bits);
    }
}

// Writes only below values_, so it cannot disturb what the blocks stored. It reads n_lat_ and
// n_lon_ doubles from m's axes, which must be at least that long.
void Map_Binary_Writer::Finish(const gdop::Map& m) {
    char* at = o_.data();
    std::memcpy(at, f_ == Binary_Form::kMask ? "GDOPMAP1" : "GDOPMAP2", 8);
    // Narrowed to 32 bits because the layout gives each count 4 bytes; copying the size_t members
    // directly would give the wrong width on a 64-bit build.
    const std::uint32_t dims[2] = {static_cast<std::uint32_t>(n_lat_),
                                   static_cast<std::uint32_t>(n_lon_)};
    std::memcpy(at + 8, dims, sizeof dims);
    std::memcpy(at + 16, m.lat_deg.data(), n_lat_ * sizeof(double));
    std::memcpy(at + 16 + n_lat_ * sizeof(double), m.lon_deg.data(), n_lon_ * sizeof(double));
}

std::string Timeline_Json(const gdop::Scenario& s, const gdop::Target_Timeline& tl,
                          double threshold_km, double step_s) {
    const std::vector<gdop::Timeline_Row>& rows = tl.rows;
    const gdop::Target& t = tl.target;
    std::string o =
        "{\"target\":{\"name\":" + Json_String(t.name) + ",\"lon_deg\":" + Json_Number(t.lon_deg) +
        ",\"lat_deg\":" + Json_Number(t.lat_deg) +
        ",\"probability\":" + Json_Number(t.probability) + "},\"n\":" + std::to_string(rows.size());
    // Walks all rows for each key, so every array has n entries and the same index means the same
    // epoch in each. The callable returns finished JSON text, not a number.
    auto column = [&](const char* key, auto value) {
        o += ",\"";
        o += key;
        o += "\":[";
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (k) o += ',';
            o += value(rows[k]);
        }
        o += ']';
    };
    using Row = gdop::Timeline_Row;
    column("time_utc", [](const Row& r) { return Json_String(gdop::Format_Utc_Time(r.t_utc_s)); });
    column("t_utc_s", [](const Row& r) { return Json_Number(r.t_utc_s); });
    column("status",
           [](const Row& r) { return std::to_string(static_cast<int>(r.ellipse.status)); });
    // Replaces the number by NaN, written as null, unless the epoch has a value, so that a
    // leftover figure is not taken for a result.
    auto value = [](double x, const Row& r) {
        return Json_Number(r.ellipse.status == gdop::Node_Status::kValue ? x : NAN);
    };
    column("gdop_m", [&](const Row& r) { return value(r.ellipse.gdop_m, r); });
    column("semi_major_m", [&](const Row& r) { return value(r.ellipse.semi_major_m, r); });
    column("semi_minor_m", [&](const Row& r) { return value(r.ellipse.semi_minor_m, r); });
    column("orientation_deg", [&](const Row& r) { return value(r.ellipse.orientation_deg, r); });
    column("cep50_m", [&](const Row& r) { return value(r.ellipse.cep50_m, r); });
    // source_m is indexed by position in Sources_Of(s), so s must be the scenario the timeline was
    // computed from.
    const std::vector<gdop::Source> sources = gdop::Sources_Of(s);
    for (std::size_t k = 0; k < sources.size(); ++k)
        column(gdop::Source_Key(sources[k]),
               [k](const Row& r) { return Json_Number(r.source_m[k]); });
    // NaN stands for no threshold; all the members below are then left out.
    if (!std::isnan(threshold_km)) {
        // The threshold arrives in km and is compared in metres: 2.5 becomes 2500.
        const gdop::Timeline_Coverage c = gdop::Coverage_Of(tl, threshold_km * 1000.0);
        std::string below = ",\"below\":[", gap = ",\"gap_s\":[";
        for (std::size_t k = 0; k < rows.size(); ++k) {
            // A run of 0 marks an epoch below the threshold. Otherwise the run length times the
            // step is the gap: run 3 at a 60 s step gives below 0 and gap_s 180.
            below += std::string(k ? "," : "") + (c.run[k] == 0 ? "1" : "0");
            gap += (k ? "," : "") + Json_Number(static_cast<double>(c.run[k]) * step_s);
        }
        o += below + "]" + gap + "],\"threshold_km\":" + Json_Number(threshold_km) +
             ",\"below_fraction\":" + Json_Number(c.below_fraction) +
             ",\"longest_gap_s\":" + Json_Number(c.Longest_Gap_s(step_s));
    }
    // An index at or past the end of the rows means there is no such epoch and is written as null.
    auto index = [&rows](std::size_t i) {
        return i < rows.size() ? std::to_string(i) : std::string("null");
    };
    return o + ",\"best\":" + index(tl.best) + ",\"worst\":" + index(tl.worst) + "}";
}

std::string Ellipse_Json(const gdop::Scenario& s, const gdop::Ellipse& e) {
    std::string o = "{\"type\":\"Feature\",\"geometry\":";
    const std::vector<std::array<double, 2>> ring = Outline(e);
    // The ring must be checked as well as the status, because its first point is read again below
    // to close it.
    if (e.status == gdop::Node_Status::kValue && !ring.empty()) {
        o += "{\"type\":\"Polygon\",\"coordinates\":[[";
        for (const auto& p : ring)
            o += "[" + Json_Number(p[0]) + "," + Json_Number(p[1]) + "],";
        // GeoJSON requires a polygon ring to end on its first position. Repeating it here also
        // supplies the element without a trailing comma: four points give five positions.
        o += "[" + Json_Number(ring[0][0]) + "," + Json_Number(ring[0][1]) + "]]]}";
    } else {
        o += "null";
    }
    const char* status = e.status == gdop::Node_Status::kValue        ? "value"
                         : e.status == gdop::Node_Status::kNotVisible ? "not visible"
                                                                      : "no fix";
    o += ",\"properties\":{\"lon_deg\":" + Json_Number(e.target.lon_deg) +
         ",\"lat_deg\":" + Json_Number(e.target.lat_deg) +
         ",\"probability\":" + Json_Number(e.target.probability) +
         ",\"status\":" + Json_String(status) + ",\"semi_major_m\":" + Json_Number(e.semi_major_m) +
         ",\"semi_minor_m\":" + Json_Number(e.semi_minor_m) +
         ",\"sigma_major_m\":" + Json_Number(e.sigma_major_m) +
         ",\"sigma_minor_m\":" + Json_Number(e.sigma_minor_m) +
         ",\"orientation_deg\":" + Json_Number(e.orientation_deg) +
         ",\"gdop_m\":" + Json_Number(e.gdop_m) + ",\"cep50_m\":" + Json_Number(e.cep50_m) +
         ",\"share\":{";
    // Shares are matched to their keys by position, so e must come from this same scenario s.
    const std::vector<gdop::Source> sources = gdop::Sources_Of(s);
    for (std::size_t k = 0; k < sources.size(); ++k)
        o += std::string(k ? "," : "") + Json_String(gdop::Source_Key(sources[k])) + ":" +
             Json_Number(e.share[k]);
    return o + "}}}";
}

std::string Written_By(const std::string& ext,
                       const std::function<void(const gdop_outputs::Destination&)>& write) {
    std::string path = "/tmp/gdop-serve-XXXXXX" + ext;
    // mkstemps replaces the XXXXXX inside path itself, and needs the length of the extension to
    // find them. From here on path is the real file name.
    const int fd = mkstemps(path.data(), static_cast<int>(ext.size()));
    if (fd < 0) throw std::runtime_error(std::string("temporary file: ") + std::strerror(errno));
    // Closes and removes the file on every way out, also when write throws. It refers to path,
    // which is declared earlier and so is destroyed later.
    struct Cleanup {
        int fd;
        const std::string& p;
        ~Cleanup() {
            close(fd);
            unlink(p.c_str());
        }
    } cleanup{fd, path};
    gdop_outputs::Destination d;
    // The descriptor stays owned by this function and Cleanup closes it, so write must not close
    // it.
    d.fd = fd;
    d.final = path;
    write(d);
    // Reopened by name, so reading starts at the first byte wherever fd stands. The writer must
    // have flushed everything before it returns.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace gdop_serve
