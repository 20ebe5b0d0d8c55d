// What the writers share: number text, destinations committed as a set,
// the formats by extension, text any format holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outputs/outputs.h"

namespace gdop_outputs {

// Gives the shortest text that reads back to the same double. NaN is handled first so that its
// sign bit cannot show up as "-nan". to_chars writes no closing NUL, so the string is built from
// the pointer range.
std::string Number_Text(double v) {
    if (std::isnan(v)) return "nan";
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The result keeps the dot and is empty without an extension. A dot counts only after the last
// slash: "out.d/map" gives "", "out.d/Map.TIF" gives ".tif".
std::string Lower_Extension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot);
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

// Expects ext as Lower_Extension returns it, in lower case with its dot. f keeps its old value
// when the result is false.
bool Raster_Format_Of(const std::string& ext, Raster_Format& f) {
    if (ext == ".tif" || ext == ".tiff")
        f = Raster_Format::kCog;
    else if (ext == ".nc")
        f = Raster_Format::kNetCdf;
    else if (ext == ".gpkg")
        f = Raster_Format::kGpkg;
    else
        return false;
    return true;
}

// ".gpkg" is accepted here and by Raster_Format_Of, so that extension alone does not tell a caller
// whether a raster or a vector file is meant.
bool Is_Vector_Extension(const std::string& ext) {
    return ext == ".geojson" || ext == ".json" || ext == ".kml" || ext == ".gpkg" ||
           ext == ".shp" || ext == ".fgb";
}

std::array<unsigned char, 3> Class_Colour(int c) {
    // Tableau's ten categorical colours: distinct at a glance, none the
    // white of no value or the black of text and lines.
    static const unsigned char kColours[10][3] = {
        {78, 121, 167}, {242, 142, 43},  {225, 87, 89},   {118, 183, 178}, {89, 161, 79},
        {237, 201, 72}, {176, 122, 161}, {255, 157, 167}, {156, 117, 95},  {186, 176, 172}};
    // Classes count from 1, and lower numbers are taken as 1. Past ten the colours repeat: class
    // 11 gives index 0, the colour of class 1.
    const unsigned char* k = kColours[static_cast<std::size_t>((std::max(c, 1) - 1) % 10)];
    return {k[0], k[1], k[2]};
}

std::array<unsigned char, 3> Shade_Colour(double position) {
    static const unsigned char kStops[5][3] = {
        {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
    // Five stops bound four intervals, hence the factor 4. NaN is turned into 0 first, because
    // clamp would let it through and its conversion to int is undefined.
    const double p = std::clamp(std::isnan(position) ? 0.0 : position, 0.0, 1.0) * 4.0;
    // Position 1 gives p = 4. The cap holds k at 3 with f = 1, which yields the last stop instead
    // of reading past the table. Position 0.625 gives p = 2.5, k = 2, f = 0.5, so red is 33 + 0.5
    // * 61 = 63.5, rounded to 64.
    const int k = std::min(3, static_cast<int>(p));
    const double f = p - k;
    std::array<unsigned char, 3> c{};
    for (int i = 0; i < 3; ++i)
        c[static_cast<std::size_t>(i)] = static_cast<unsigned char>(
            std::lround(kStops[k][i] + f * (kStops[k + 1][i] - kStops[k][i])));
    return c;
}

// The short names fit the ten characters a Shapefile's DBF table allows for a field name. A name
// not in the table comes back as its own c_str(), so the result must not outlive the string passed
// in.
const char* Schema_Short_Name(const std::string& name) {
    static const char* const kShort[][2] = {{"probability", "prob"},
                                            {"semi_major_m", "semi_maj_m"},
                                            {"semi_minor_m", "semi_min_m"},
                                            {"sigma_major_m", "sig_maj_m"},
                                            {"sigma_minor_m", "sig_min_m"},
                                            {"orientation_deg", "orient_deg"},
                                            {"share_noise", "sh_noise"},
                                            {"share_sat_pos", "sh_sat_pos"},
                                            {"share_sat_vel", "sh_sat_vel"},
                                            {"share_delay", "sh_delay"},
                                            {"share_translation", "sh_transl"},
                                            {"target_lon_deg", "tgt_lon"},
                                            {"target_lat_deg", "tgt_lat"}};
    for (const auto& k : kShort)
        if (name == k[0]) return k[1];
    return name.c_str();
}

std::vector<std::string> Sidecar_Extensions(const std::string& ext) {
    if (ext == ".shp") return {".shx", ".dbf", ".prj", ".cpg"};
    if (ext == ".tif" || ext == ".tiff") return {".qml"};
    return {};
}

// ------------------------------------------------------------ destinations

namespace {

struct Split_Name {
    std::string dir, base;  // dir ends with '/' or is empty
};

// The slash stays with dir, so dir + base is the path again and a new base can be appended to dir
// directly.
Split_Name Split(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// "." + base + tag + "XXXXXX" beside path, base shortened (at a UTF-8
// character boundary) so that the name fits the directory's name limit.
std::string Hidden_Pattern(const std::string& path, const char* tag) {
    const Split_Name n = Split(path);
    // The limit is asked of the directory that will hold the file. pathconf returns -1 when it
    // fails or knows no limit, and NAME_MAX then serves.
    long limit = pathconf(n.dir.empty() ? "." : n.dir.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    // Counts the leading dot, the tag and the six X. With a limit of 255 and the tag ".tmp-" this
    // is 12, which leaves 243 bytes for the base.
    const std::size_t extra = 1 + std::strlen(tag) + 6;
    std::size_t keep = n.base.size();
    if (keep + extra > static_cast<std::size_t>(limit)) {
        keep =
            static_cast<std::size_t>(limit) > extra ? static_cast<std::size_t>(limit) - extra : 0;
        // base[keep] is the first byte dropped. While it is a UTF-8 continuation byte (10xxxxxx)
        // the cut would split a character, so it moves back to where that character starts.
        while (keep > 0 && (static_cast<unsigned char>(n.base[keep]) & 0xC0) == 0x80)
            --keep;
    }
    return n.dir + "." + n.base.substr(0, keep) + tag + "XXXXXX";
}

// Must be called before any other library call can change errno.
std::string Errno_Text() {
    return std::strerror(errno);
}

}  // namespace

Pending_Outputs::Pending_Outputs(const std::string& scenario)
    : Pending_Outputs(std::vector<Input>{{scenario, "the scenario file"}}) {}

Pending_Outputs::Pending_Outputs(const std::vector<Input>& inputs) {
    for (const Input& in : inputs) {
        struct stat st {};
        // Device and inode identify the file itself, so an output that reaches an input by another
        // spelling or through a link is still recognised. A path that cannot be found is not
        // recorded.
        if (!in.path.empty() && stat(in.path.c_str(), &st) == 0)
            inputs_.push_back({static_cast<std::uint64_t>(st.st_dev),
                               static_cast<std::uint64_t>(st.st_ino), in.what});
    }
}

void Pending_Outputs::Refuse_Input(const std::string& final, const struct stat& st) const {
    for (const Protected& p : inputs_)
        if (static_cast<std::uint64_t>(st.st_dev) == p.dev &&
            static_cast<std::uint64_t>(st.st_ino) == p.ino)
            throw Output_Error(final + ": is " + p.what + "; refusing to replace it");
}

// Each text is worded to fit Refuse_Input's message "is ...; refusing to replace it". Satellites
// with a fixed state, and trajectories without an ephemeris file, add nothing.
std::vector<Pending_Outputs::Input> Input_Files(const Scenario& s) {
    std::vector<Pending_Outputs::Input> in;
    if (!s.path.empty()) in.push_back({s.path, "the scenario file"});
    auto add = [&in](const Satellite& sat) {
        if (!sat.trajectory) return;
        const std::string file = gdop::Motion_Of(*sat.trajectory).ephemeris_path;
        if (!file.empty())
            in.push_back({file, "the ephemeris of satellite '" + sat.name + "' (" + file +
                                    "), an input of the scenario"});
    };
    for (const Satellite& sat : s.satellites)
        add(sat);
    for (const gdop::Candidate& c : s.candidates)
        add(c.satellite);
    return in;
}

// Creates an empty temporary file beside final and returns its index in entries_. The destination
// stays untouched until Commit_All. An index holds until Commit_All or Remove_All clears the list.
int Pending_Outputs::Reserve(const std::string& final) {
    // An existing regular file is replaced on success; anything else at
    // the name (a directory, a device) is refused now, before any work,
    // rather than failing at the rename after the others were renamed.
    struct stat st {};
    if (stat(final.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw Output_Error(final + ": is a directory");
        if (!S_ISREG(st.st_mode)) throw Output_Error(final + ": exists and is not a regular file");
        Refuse_Input(final, st);
        // Two spellings such as "a.tif" and "./a.tif" can lead to one existing file, where the
        // second rename would replace the first output.
        for (const Entry& e : entries_) {
            struct stat other {};
            if (stat(e.final.c_str(), &other) == 0 && other.st_dev == st.st_dev &&
                other.st_ino == st.st_ino)
                throw Output_Error(final + ": is the same file as the output " + e.final);
        }
    }
    std::string temp = Hidden_Pattern(final, ".tmp-");
    // mkstemp overwrites the X in place and so needs a writable buffer ending in NUL. The file
    // lies in the destination's directory because rename cannot cross file systems.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw Output_Error(final + ": cannot create a file there (" + Errno_Text() + ")");
    // Output files get the usual permissions, not mkstemp's 0600.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives the
    // file 0666 & ~022 = 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    temp.assign(name.data());
    entries_.push_back({temp, final, "", fd});
    return static_cast<int>(entries_.size() - 1);
}

// Takes back the first `renamed` entries, last one first. Their temporary names no longer exist,
// so temp is cleared and Remove_All will not look for them.
void Pending_Outputs::Undo(std::size_t renamed) noexcept {
    for (std::size_t k = renamed; k-- > 0;) {
        Entry& e = entries_[k];
        if (!e.backup.empty()) {
            std::rename(e.backup.c_str(), e.final.c_str());
            // Cleared even when the rename back failed: Remove_All then leaves the old file under
            // its hidden name instead of deleting it.
            e.backup.clear();
        } else {
            std::remove(e.final.c_str());
        }
        e.temp.clear();
    }
}

// Works in stages: sync and check every file, rename them all, then drop the backups. Syncing
// comes before the first rename so that a crash cannot leave a final name on data that never
// reached the disk. After a throw the remaining temporary files are still listed for Remove_All.
void Pending_Outputs::Commit_All() {
    // Everything that can fail without touching a destination comes first.
    for (Entry& e : entries_) {
        if (fsync(e.fd) != 0 || close(e.fd) != 0) {
            e.fd = -1;
            throw Output_Error(e.final + ": write failed (" + Errno_Text() + ")");
        }
        e.fd = -1;
        struct stat st {};
        // The name is checked again because it may have changed since Reserve. lstat looks at the
        // name itself, since rename replaces a symbolic link and not the file it points to.
        if (lstat(e.final.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) throw Output_Error(e.final + ": is a directory");
            Refuse_Input(e.final, st);
            if (S_ISREG(st.st_mode)) {
                // A second name for the old file, so that it can be put back.
                std::string b = Hidden_Pattern(e.final, ".old-");
                std::vector<char> name(b.begin(), b.end());
                name.push_back('\0');
                // mkstemp serves here to find a free name. Its file is removed again because link
                // refuses a name that exists.
                const int fd = mkstemp(name.data());
                if (fd >= 0) {
                    close(fd);
                    unlink(name.data());
                    if (link(e.final.c_str(), name.data()) == 0) e.backup.assign(name.data());
                }
            }
        }
    }
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        Entry& e = entries_[k];
        if (std::rename(e.temp.c_str(), e.final.c_str()) != 0) {
            // Taken before Undo, whose own calls may change errno. Undo(k) covers entries 0 to k -
            // 1; entry k was not renamed.
            const std::string why = Errno_Text();
            Undo(k);
            throw Output_Error(e.final + ": cannot write (" + why + ")");
        }
    }
    for (Entry& e : entries_) {
        // Every rename has succeeded by now, so the old files are no longer needed. Before this
        // point Undo may still want them.
        if (!e.backup.empty()) unlink(e.backup.c_str());
        e.temp.clear();
        e.backup.clear();
    }
    // The directory entries themselves survive a crash once the directory is synced.
    for (const Entry& e : entries_) {
        const Split_Name n = Split(e.final);
        const int d = open(n.dir.empty() ? "." : n.dir.c_str(), O_RDONLY | O_DIRECTORY);
        // A directory that cannot be opened or synced is passed over: the outputs are already in
        // place under their final names.
        if (d >= 0) {
            fsync(d);
            close(d);
        }
    }
    entries_.clear();
}

// After a successful Commit_All the list is empty and nothing happens. Otherwise it closes and
// deletes what is still pending; destinations are not touched, as a backup is just a second name.
void Pending_Outputs::Remove_All() noexcept {
    for (Entry& e : entries_) {
        if (e.fd >= 0) close(e.fd);
        if (!e.temp.empty()) std::remove(e.temp.c_str());
        if (!e.backup.empty()) unlink(e.backup.c_str());
    }
    entries_.clear();
}

// ------------------------------------------------------------------ scale

namespace {

// A round step near range/n: 1, 2, 2.5 or 5 times a power of ten.
double Nice_Step(double range, int n) {
    const double raw = range / n;
    // The largest power of ten not above raw. This needs range > 0, which Colour_Levels ensures by
    // keeping hi above lo. A range of 37 with n = 10 gives raw 3.7 and p = 1, and the loop returns
    // 5.
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= m * p) return m * p;
    return 10.0 * p;
}

constexpr int kMaxSampled = 800;  // nodes per axis the scale looks at

}  // namespace

// Levels come from the caller's list, else from the caller's range, else from the map's own
// values. They are in km, while the map holds metres. capped tells that some node lies above the
// last level.
Colour_Scale Colour_Levels(const Map& m, const Scale_Options& o) {
    Colour_Scale c;
    // At most kMaxSampled nodes per axis, as the picture draws them.
    const int stride = std::max(1, (std::max(m.n_lat, m.n_lon) + kMaxSampled - 1) / kMaxSampled);
    std::vector<double> finite;
    double maxv = 0.0;
    for (int i = 0; i < m.n_lat; i += stride)
        for (int j = 0; j < m.n_lon; j += stride) {
            const double v =
                m.gdop_m[static_cast<std::size_t>(i) * static_cast<std::size_t>(m.n_lon) +
                         static_cast<std::size_t>(j)];
            if (std::isfinite(v)) finite.push_back(v / 1000.0);
        }
    // The maximum is taken over all nodes, not the sampled ones, because a stride could step over
    // the peak and capped would miss it.
    for (double v : m.gdop_m)
        if (std::isfinite(v)) maxv = std::max(maxv, v / 1000.0);
    if (!o.levels_km.empty()) {
        c.levels_km = o.levels_km;
        // front() and back() below stand for the lowest and highest level, which holds only once
        // the list is sorted.
        std::sort(c.levels_km.begin(), c.levels_km.end());
        c.levels_km.erase(std::unique(c.levels_km.begin(), c.levels_km.end()), c.levels_km.end());
        c.log =
            o.log || (c.levels_km.front() > 0.0 && c.levels_km.back() / c.levels_km.front() > 10.0);
        // One level bounds no interval, so a second is added: 5 gets 11. The + 1 keeps the two
        // apart when the level is 0.
        if (c.levels_km.size() == 1) c.levels_km.push_back(c.levels_km.front() * 2.0 + 1.0);
        c.capped = maxv > c.levels_km.back();
        return c;
    }
    // From the smallest value to a high percentile, so that the steep rise
    // near a singular geometry does not flatten the rest.
    double lo = 0.0, hi = 1.0;
    if (o.has_range) {
        lo = o.range_min_km;
        hi = o.range_max_km;
    } else if (!finite.empty()) {
        std::sort(finite.begin(), finite.end());
        lo = finite.front();
        // The index is cut to a whole number: 11 values give 0.95 * 10 = 9.5, index 9, so the
        // largest value is left out.
        hi = finite[static_cast<std::size_t>(0.95 * static_cast<double>(finite.size() - 1))];
    }
    // A flat map would give a zero range and no usable step. With lo = hi = 5, hi becomes 5.5;
    // with both 0 it becomes 1.
    if (!(hi > lo)) hi = lo + (lo > 0 ? lo * 0.1 : 1.0);
    // A logarithmic scale cannot start at zero or below, so it starts three decades under the top:
    // hi = 50 gives lo = 0.05.
    if (o.log && !(lo > 0.0)) lo = hi / 1000.0;
    c.log = lo > 0.0 && (o.log || hi / lo > 10.0);
    if (c.log) {
        const double seq[] = {1.0, 1.5, 2.0, 3.0, 5.0, 7.0};
        const int nSeq = 6;
        double p = std::pow(10.0, std::floor(std::log10(lo)));
        // Rounding in log10 or pow can put p just above lo, and the first level would then miss
        // the smallest values.
        if (p > lo) p /= 10.0;
        int k = nSeq - 1;  // start at the largest sequence value at or below lo
        while (k > 0 && seq[k] * p > lo)
            --k;
        // Runs through the sequence decade by decade until a level reaches hi. With lo = 4 and hi
        // = 60 the levels are 3, 5, 7, 10, 15, 20, 30, 50, 70.
        for (;;) {
            c.levels_km.push_back(seq[k] * p);
            if (c.levels_km.back() >= hi) break;
            if (++k == nSeq) {
                k = 0;
                p *= 10.0;
            }
        }
    } else {
        const double cstep = Nice_Step(hi - lo, 10);
        // Both ends move outwards to whole steps. With lo = 3 and hi = 47 the step is 5, and the
        // levels run from 0 to 50.
        const double first = std::floor(lo / cstep) * cstep;
        double last = std::ceil(hi / cstep) * cstep;
        if (last <= first) last = first + cstep;
        // Each level is computed from k, so rounding errors do not add up. The small tolerance
        // keeps the last level when its product lands just above last.
        for (int k = 0; first + k * cstep <= last + cstep * 1e-9; ++k)
            c.levels_km.push_back(first + k * cstep);
    }
    c.capped = maxv > c.levels_km.back();
    return c;
}

// ---------------------------------------------------------------- summary

namespace {

// Signal_Lines -- with [signal], the summary's lines of the sigmas it gives:
// a difference's (Stein's bounds) and a channel's (over sqrt 2).
std::string Signal_Lines(const Scenario& s) {
    if (!s.signal) return "";
    const gdop::Signal& g = *s.signal;
    // These sigmas are per channel. A difference of two independent channels has sqrt 2 times as
    // much, so 1e-06 s per channel prints as 1.414e-06 s for the TDOA.
    const gdop::Errors e = gdop::Channel_Errors(s);
    const gdop::Geometry_Inputs in = gdop::Inputs_Of(s.geometry);
    char b[400];
    std::snprintf(b, sizeof b,
                  "  signal               B %.6g Hz, T %.6g s, SNR %.6g dB per channel\n",
                  g.bandwidth_hz, g.integration_s, g.snr_db);
    std::string out = b;
    if (in.sigma_time) {
        std::snprintf(b, sizeof b, "    sigma_TDOA         %.4g s (per channel %.4g s)\n",
                      e.sigma_time_s * std::sqrt(2.0), e.sigma_time_s);
        out += b;
    }
    if (in.sigma_freq) {
        std::snprintf(b, sizeof b, "    sigma_FDOA         %.4g Hz (per channel %.4g Hz)\n",
                      e.sigma_freq_hz * std::sqrt(2.0), e.sigma_freq_hz);
        out += b;
    }
    return out;
}

}  // namespace

std::string Model_Summary(const Scenario& s) {
    // 2DFO has no station leg to describe, so without [signal] its summary is empty.
    if (s.geometry == gdop::Geometry::k2DFO) return Signal_Lines(s);
    const bool relayed = s.model.station_legs == gdop::Station_Legs::kRelayed;
    return std::string("  station legs         ") + gdop::Station_Legs_Name(s.model.station_legs) +
           (relayed ? " (emitter -> satellite -> station in full)\n"
                    : " (against the station's looped-back signal)\n") +
           Signal_Lines(s);
}

std::string Map_Summary(const Map& m, const std::vector<double>& thresholds_km) {
    const double kDegToRad = gdop::kPi / 180.0;
    // A mask of any other size, such as an empty one, is ignored and every node then counts as
    // visible.
    const bool has_mask = m.mask.size() == m.gdop_m.size();
    std::vector<double> finite;
    finite.reserve(m.gdop_m.size());
    // Shares of the area are weighted by cos(latitude), each node standing
    // for the cell around it. The visible area is every node that sees
    // the geometry's satellites (all nodes without visibility checks).
    std::size_t visible = 0;
    double area_visible = 0.0;
    std::vector<double> area_under(thresholds_km.size(), 0.0);
    for (int i = 0; i < m.n_lat; ++i) {
        // Cells of equal step in degrees narrow towards the poles: a node at 60 degrees weighs
        // half of one on the equator.
        const double w = std::cos(m.lat_deg[static_cast<std::size_t>(i)] * kDegToRad);
        for (int j = 0; j < m.n_lon; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * static_cast<std::size_t>(m.n_lon) +
                                  static_cast<std::size_t>(j);
            if (has_mask && m.mask[k] == gdop::Node_Status::kNotVisible) continue;
            ++visible;
            area_visible += w;
            const double v = m.gdop_m[k];
            // A visible node without a fix has already been added to area_visible, so it lowers
            // the share under each threshold.
            if (!std::isfinite(v)) continue;
            finite.push_back(v);
            for (std::size_t t = 0; t < thresholds_km.size(); ++t)
                if (v <= thresholds_km[t] * 1000.0) area_under[t] += w;
        }
    }
    const std::size_t n = m.gdop_m.size();
    auto share = [](double part, double whole) { return whole > 0.0 ? 100.0 * part / whole : 0.0; };
    char line[200];
    std::string o;
    // These two shares count nodes without weights, unlike the threshold lines below, so the two
    // kinds of percentage need not agree.
    std::snprintf(line, sizeof line,
                  "GDOP map: %d x %d = %zu nodes, %.1f %% visible, %.1f %% with a fix\n", m.n_lat,
                  m.n_lon, n, share(static_cast<double>(visible), static_cast<double>(n)),
                  share(static_cast<double>(finite.size()), static_cast<double>(n)));
    o += line;
    // Leaves before the median and the extremes, which need at least one value to dereference.
    if (finite.empty()) return o + "  no node has a fix\n";
    // For an even count this is the upper of the two middle values: four values give index 2.
    // nth_element only reorders, so the minimum and maximum can still be found afterwards.
    const auto mid = finite.begin() + static_cast<std::ptrdiff_t>(finite.size() / 2);
    std::nth_element(finite.begin(), mid, finite.end());
    const double median = *mid;
    const auto mm = std::minmax_element(finite.begin(), finite.end());
    std::snprintf(line, sizeof line, "  GDOP min %.4g km, median %.4g km, max %.4g km\n",
                  *mm.first / 1000.0, median / 1000.0, *mm.second / 1000.0);
    o += line;
    for (std::size_t t = 0; t < thresholds_km.size(); ++t) {
        // With one node at the equator under the threshold and one at 60 degrees above it, both
        // visible, the share is 1 / 1.5 = 66.7 %.
        std::snprintf(line, sizeof line, "  under %g km: %.1f %% of the visible area\n",
                      thresholds_km[t], share(area_under[t], area_visible));
        o += line;
    }
    return o;
}

}  // namespace gdop_outputs
