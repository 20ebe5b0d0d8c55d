// gdop -- GDOP maps and error ellipses of TDOA/FDOA emitter location from
// a scenario file, written as GeoTIFF, CSV, PNG, GeoJSON and KML.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <gdop/engine.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "outputs/outputs.h"
#include "overrides.h"

namespace {

using namespace gdop_cli;

// Set by SIGINT/SIGTERM; the computing threads and the writers poll it.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "flag must be usable in a signal handler");

extern "C" void On_Signal(int) {
    g_interrupted.store(true);
}

void Install_Signals() {
    struct sigaction sa {};
    sa.sa_handler = On_Signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// The outputs of the running command, for cleanup when a library ends the
// process on a fatal error.
Pending_Outputs* g_pending = nullptr;

void Remove_Pending() {
    if (g_pending) g_pending->Remove_All();
}

struct Pending_Guard {
    explicit Pending_Guard(Pending_Outputs& p) { g_pending = &p; }
    ~Pending_Guard() { g_pending = nullptr; }
    Pending_Guard(const Pending_Guard&) = delete;
    Pending_Guard& operator=(const Pending_Guard&) = delete;
};

constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

std::string Lower_Extension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot);
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

enum class Format { kTif, kCsv, kPng, kGeoJson, kKml };

std::vector<Format> Formats_Of(const std::vector<std::string>& outs, bool map) {
    std::vector<Format> f;
    std::set<std::string> seen;
    for (const std::string& o : outs) {
        if (!seen.insert(o).second) throw Input_Error(o + ": output named twice");
        const std::string e = Lower_Extension(o);
        if (map && (e == ".tif" || e == ".tiff"))
            f.push_back(Format::kTif);
        else if (e == ".csv")
            f.push_back(Format::kCsv);
        else if (map && e == ".png")
            f.push_back(Format::kPng);
        else if (!map && (e == ".geojson" || e == ".json"))
            f.push_back(Format::kGeoJson);
        else if (!map && e == ".kml")
            f.push_back(Format::kKml);
        else
            throw Input_Error(
                o + ": unknown output type '" + e + "' (" +
                (map ? "map outputs: .tif, .csv, .png" : "ellipse outputs: .geojson, .kml, .csv") +
                ")");
    }
    return f;
}

// Progress on a terminal: bar, rows, rate and time left, redrawn in place.
class Progress_Bar {
  public:
    explicit Progress_Bar(std::int64_t nodesPerRow)
        : nodesPerRow_(nodesPerRow), start_(std::chrono::steady_clock::now()) {}

    void Update(std::int64_t done, std::int64_t total) {
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const double frac =
            total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
        const int width = 30;
        const int fill = static_cast<int>(frac * width);
        std::string bar(static_cast<std::size_t>(fill), '#');
        bar.resize(width, '.');
        const double rate = secs > 0 ? static_cast<double>(done * nodesPerRow_) / secs : 0.0;
        char left[32] = "--:--";
        if (done > 0 && done < total) {
            const long s = static_cast<long>(
                secs * static_cast<double>(total - done) / static_cast<double>(done) + 0.5);
            std::snprintf(left, sizeof left, "%ld:%02ld", s / 60, s % 60);
        } else if (done >= total) {
            std::snprintf(left, sizeof left, "0:00");
        }
        const char* unit = rate >= 1e6 ? "M" : (rate >= 1e3 ? "k" : "");
        const double shown = rate >= 1e6 ? rate / 1e6 : (rate >= 1e3 ? rate / 1e3 : rate);
        std::fprintf(stderr, "\r[%s] %3d%%  %lld/%lld rows  %.1f %snodes/s  %s left ", bar.c_str(),
                     static_cast<int>(frac * 100.0), static_cast<long long>(done),
                     static_cast<long long>(total), shown, unit, left);
        std::fflush(stderr);
        drawn_ = true;
    }

    void Finish() {
        if (drawn_) std::fputc('\n', stderr);
    }

  private:
    std::int64_t nodesPerRow_;
    std::chrono::steady_clock::time_point start_;
    bool drawn_ = false;
};

int Interrupted(Pending_Outputs& pending) {
    pending.Remove_All();
    std::fprintf(stderr, "gdop: interrupted; no output written\n");
    return kExitInterrupted;
}

struct Map_Args {
    std::string scenario;
    std::vector<std::string> outputs;
    bool bySource = false;
    bool quiet = false;
    int threads = 0;
    Overrides overrides;
};

int Run_Map(const Map_Args& a) {
    Scenario s = gdop::Load_Scenario(a.scenario);
    Apply_Overrides(s, a.overrides);
    Require_Area(s);
    const gdop::Grid_Size size = gdop::Map_Size(s);
    gdop::Check_Map_Memory(s, std::nullopt, a.bySource);
    const std::vector<Format> formats = Formats_Of(a.outputs, true);
    for (Format f : formats)
        if (f == Format::kPng && !Png_Available())
            throw Output_Error(
                "PNG output needs PLplot's cairo driver (Debian package "
                "plplot-driver-cairo), which is not installed");
    for (Format f : formats)
        if (f == Format::kPng && (size.n_lat < 2 || size.n_lon < 2))
            throw Input_Error(s.path +
                              ": a picture needs at least 2 rows and 2 columns of nodes "
                              "(the grid has " +
                              std::to_string(size.n_lat) + " x " + std::to_string(size.n_lon) +
                              ")");
    const gdop::Engine engine(s);

    Pending_Outputs pending;
    const Pending_Guard guard(pending);
    std::vector<std::string> temps;
    for (const std::string& o : a.outputs)
        temps.push_back(pending.Reserve(o));

    gdop::Run_Options ro;
    ro.threads = a.threads;
    ro.by_source = a.bySource;
    ro.cancel = &g_interrupted;
    Progress_Bar bar(size.n_lon);
    if (!a.quiet && isatty(STDERR_FILENO))
        ro.progress = [&bar](std::int64_t done, std::int64_t total) { bar.Update(done, total); };
    Map m;
    try {
        m = engine.Compute_Map(std::nullopt, ro);
    } catch (const gdop::Cancelled&) {
        bar.Finish();
        return Interrupted(pending);
    }
    bar.Finish();
    if (g_interrupted.load()) return Interrupted(pending);

    for (std::size_t k = 0; k < formats.size(); ++k) {
        switch (formats[k]) {
            case Format::kTif:
                Write_Map_GeoTIFF(temps[k], s, m);
                break;
            case Format::kCsv:
                Write_Map_CSV(temps[k], s, m, &g_interrupted);
                break;
            case Format::kPng:
                Write_Map_PNG(temps[k], s, m);
                break;
            default:
                break;
        }
        if (g_interrupted.load()) return Interrupted(pending);
    }
    pending.Commit_All();
    return 0;
}

struct Ellipse_Args {
    std::string scenario;
    std::vector<std::string> outputs;
    bool quiet = false;
    Overrides overrides;
};

void Print_Summary(const Scenario& s, const Ellipse& e) {
    const Target& t = *s.target;
    std::printf("%s error ellipse at lon %.6g deg, lat %.6g deg\n", Geometry_Name(s.geometry),
                t.lon_deg, t.lat_deg);
    std::printf("  probability          %.6g\n", t.probability);
    std::printf("  semi-major axis      %.1f m\n", e.semi_major_m);
    std::printf("  semi-minor axis      %.1f m\n", e.semi_minor_m);
    std::printf("  orientation          %.2f deg clockwise from north\n", e.orientation_deg);
    std::printf("  sqrt(trace P)        %.1f m\n", e.gdop_m);
    std::printf("  CEP50                %.1f m\n", e.cep50_m);
    std::printf("  share of trace P by error source:\n");
    for (int k = 0; k < gdop::Source_Count(s.geometry); ++k)
        std::printf("    %-22s %5.1f %%\n", Source_Label(static_cast<Source>(k)),
                    e.share[static_cast<std::size_t>(k)] * 100.0);
}

int Run_Ellipse(const Ellipse_Args& a) {
    Scenario s = gdop::Load_Scenario(a.scenario);
    Apply_Overrides(s, a.overrides);
    const Target& t = Require_Target(s);
    const std::vector<Format> formats = Formats_Of(a.outputs, false);
    const gdop::Engine engine(s);
    Pending_Outputs pending;
    std::vector<std::string> temps;
    for (const std::string& o : a.outputs)
        temps.push_back(pending.Reserve(o));
    const Ellipse e = engine.Compute_Ellipse(std::nullopt);
    if (e.status != gdop::Node_Status::kValue) {
        std::ostringstream msg;
        msg.precision(10);
        msg << s.path << ": the " << Geometry_Name(s.geometry)
            << " geometry cannot locate an emitter at the target (" << t.lon_deg << ", "
            << t.lat_deg << "): its measurements do not fix a position there";
        throw Input_Error(msg.str());
    }
    for (std::size_t k = 0; k < formats.size(); ++k) {
        switch (formats[k]) {
            case Format::kCsv:
                Write_Ellipse_CSV(temps[k], e);
                break;
            case Format::kGeoJson:
                Write_Ellipse_GeoJSON(temps[k], s, e);
                break;
            case Format::kKml:
                Write_Ellipse_KML(temps[k], s, e);
                break;
            default:
                break;
        }
        if (g_interrupted.load()) return Interrupted(pending);
    }
    pending.Commit_All();
    if (!a.quiet) Print_Summary(s, e);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"gdop " GDOP_VERSION
                 " -- location accuracy of TDOA/FDOA emitter location through satellites.\n"
                 "Reads a scenario file (TOML) and writes GDOP maps (GeoTIFF, CSV, PNG) or\n"
                 "error ellipses (GeoJSON, KML, CSV)."};
    app.name("gdop");
    app.set_version_flag("--version", "gdop " GDOP_VERSION);
    app.require_subcommand(1);
    app.footer("Run 'gdop map --help' or 'gdop ellipse --help' for the options of a command.");

    Map_Args ma;
    CLI::App* map = app.add_subcommand(
        "map", "GDOP map (root of the trace of the position covariance, m) over the area");
    map->footer("Example: gdop map examples/2x1d.toml -o 2x1d.tif -o 2x1d.png --by-source");
    map->add_option("scenario", ma.scenario, "Scenario file (TOML)")->required();
    map->add_option("-o,--output", ma.outputs,
                    "Output file, by extension: .tif (GeoTIFF), .csv, .png; repeatable")
        ->required()
        ->allow_extra_args(false)
        ->take_all();
    map->add_flag("--by-source", ma.bySource,
                  "Also the GDOP of each error source alone (extra GeoTIFF bands, CSV columns)");
    map->add_option("-j,--threads", ma.threads, "Threads (default: all cores)")
        ->check(CLI::Range(1, 4096));
    map->add_flag("-q,--quiet", ma.quiet, "No progress bar");
    map->add_option("--area", ma.overrides.area,
                    "Override the area: LAT_MIN LAT_MAX LON_MIN LON_MAX (deg)")
        ->expected(4);
    map->add_option("--step", ma.overrides.step, "Override the grid step (deg)");

    Ellipse_Args ea;
    CLI::App* ell =
        app.add_subcommand("ellipse", "Error ellipse at the target; prints a summary on stdout");
    ell->footer("Example: gdop ellipse examples/dtfo.toml --probability 0.95 -o dtfo.geojson");
    ell->add_option("scenario", ea.scenario, "Scenario file (TOML)")->required();
    ell->add_option("-o,--output", ea.outputs,
                    "Output file, by extension: .geojson, .kml, .csv (629 points); repeatable")
        ->allow_extra_args(false)
        ->take_all();
    ell->add_flag("-q,--quiet", ea.quiet, "No summary on stdout");
    ell->add_option("--target", ea.overrides.target, "Override the target: LON LAT (deg)")
        ->expected(2);
    ell->add_option("--probability", ea.overrides.probability,
                    "Override the probability held by the ellipse, 0 <= p < 1");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "gdop: %s\nRun 'gdop --help' for usage.\n", e.what());
        return kExitUsage;
    }

    Install_Signals();
    Set_Fatal_Cleanup(Remove_Pending);
    try {
        if (map->parsed()) return Run_Map(ma);
        return Run_Ellipse(ea);
    } catch (const Input_Error& e) {
        std::fprintf(stderr, "gdop: %s\n", e.what());
        return kExitInput;
    } catch (const Output_Error& e) {
        std::fprintf(stderr, "gdop: %s\n", e.what());
        return kExitInput;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "gdop: out of memory\n");
        return kExitInput;
    } catch (const std::exception& e) {
        // Unwound, so that no temporary output is left behind.
        std::fprintf(stderr, "gdop: %s\n", e.what());
        return kExitInput;
    }
}
