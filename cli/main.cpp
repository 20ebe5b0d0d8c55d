// gdop -- GDOP maps and error ellipses of TDOA/FDOA emitter location from
// a scenario file, written as GeoTIFF, CSV, PNG, GeoJSON and KML.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <gdop/engine.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "best.h"
#include "fix.h"
#include "key_text.h"
#include "outputs/outputs.h"
#include "overrides.h"
#include "timeline.h"
#include "window.h"
#ifdef GDOP_HAVE_SERVE
#include "serve/command.h"
#endif

namespace {

using namespace gdop_cli;
using gdop::Ellipse;
using gdop::Geometry_Name;
using gdop::Input_Error;
using gdop::Map;
using gdop::Scenario;
using gdop::Source;
using gdop::Source_Label;
using gdop::Target;

// Set by SIGINT, SIGTERM and SIGHUP (a closed terminal); the computing
// threads and the writers poll it.
std::atomic<bool> g_interrupted{false};
// A signal handler may touch an atomic only if it is lock-free: a lock held by the interrupted
// thread would never be released while the handler waits for it. A platform where bool needs a
// lock fails to build here.
static_assert(std::atomic<bool>::is_always_lock_free, "flag must be usable in a signal handler");

// Does nothing but set the flag, since almost no library call is allowed inside a handler. The
// files are removed and the message printed later, on the normal path, by Interrupted. A second
// Ctrl-C only sets the flag again; it does not end the process sooner.
extern "C" void On_Signal(int) {
    g_interrupted.store(true);
}

// Called once from main, after the command line is parsed, so that --help or a usage error runs
// with the default signal actions.
void Install_Signals() {
    // Value-initialised, so sa_flags is 0: without SA_RESTART a blocking system call that one of
    // these signals interrupts may fail with EINTR instead of resuming, and without SA_RESETHAND
    // the handler stays installed after the first signal.
    struct sigaction sa {};
    sa.sa_handler = On_Signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Past the file size limit (ulimit -f) a write fails with EFBIG, which
    // the writers report, instead of the process ending with its temporary
    // files left behind.
    signal(SIGXFSZ, SIG_IGN);
}

// The outputs of the running command, for cleanup when a library ends the
// process on a fatal error.
gdop_outputs::Pending_Outputs* g_pending = nullptr;

// Takes no argument because it is registered as a plain function in main, which is why the outputs
// are reached through g_pending. Outside the life of a Pending_Guard the pointer is null and this
// does nothing.
void Remove_Pending() {
    if (g_pending) g_pending->Remove_All();
}

// Ties g_pending to a scope. Declare it right after the Pending_Outputs it points to: locals are
// destroyed in reverse order, so the pointer is cleared before the object goes, also when an
// exception unwinds the command. It holds one pointer, not a stack, so two guards must not be
// alive at once.
struct Pending_Guard {
    explicit Pending_Guard(gdop_outputs::Pending_Outputs& p) { g_pending = &p; }
    ~Pending_Guard() { g_pending = nullptr; }
    Pending_Guard(const Pending_Guard&) = delete;
    Pending_Guard& operator=(const Pending_Guard&) = delete;
};

// Exit codes: 1 for a scenario, output or run-time failure, 2 for a command line that does not
// parse. 130 follows the shell's convention of 128 plus the signal number (SIGINT is 2) and is
// returned for SIGTERM and SIGHUP as well.
constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// How an output is written. kVector means GDOP contours in a map and the ellipse itself in gdop
// ellipse.
enum class Format { kRaster, kCsv, kPng, kVector };

// What to do with one -o. The raster field has a meaning only with Format::kRaster; for the other
// formats it keeps its default and is not to be read as a choice.
struct Output_Plan {
    Format format;
    gdop_outputs::Raster_Format raster = gdop_outputs::Raster_Format::kCog;
};

// Turns the -o names into plans by extension, one per name and in the same order, so that index k
// means the same output here, in outs and in Reserve_All's result. It touches no file, so a bad
// name is refused before anything is reserved or computed.
std::vector<Output_Plan> Formats_Of(const std::vector<std::string>& outs, bool map) {
    std::vector<Output_Plan> f;
    std::set<std::string> seen;
    for (const std::string& o : outs) {
        // insert reports false in second when the name is already in the set; two plans for one
        // name would write the same file twice.
        if (!seen.insert(o).second) throw Input_Error(o + ": output named twice");
        const std::string e = gdop_outputs::Lower_Extension(o);
        // Left unset on purpose: it is read only when Raster_Format_Of returns true. The order of
        // the tests matters too, since .gpkg also counts as a vector extension: a map must meet
        // the raster test first, while an ellipse skips it and gets kVector.
        gdop_outputs::Raster_Format r;
        // In a map, a GeoPackage holds both the rasters and the contours.
        if (map && gdop_outputs::Raster_Format_Of(e, r))
            f.push_back({Format::kRaster, r});
        else if (e == ".csv")
            f.push_back({Format::kCsv});
        else if (map && e == ".png")
            f.push_back({Format::kPng});
        else if (gdop_outputs::Is_Vector_Extension(e))
            f.push_back({Format::kVector});
        else
            throw Input_Error(o + ": unknown output type '" + e + "' (" +
                              (map ? "map outputs: .tif, .nc, .gpkg (rasters and contours), .csv, "
                                     ".png, and contours as .geojson, .json, .kml, .shp, .fgb"
                                   : "ellipse outputs: .geojson, .json, .kml, .gpkg, .shp, "
                                     ".fgb, .csv") +
                              ")");
    }
    return f;
}

// The reserved files of one output: its own and its side files'.
struct Reserved {
    // Both this and the sidecars' numbers are indices into the Pending_Outputs that reserved them,
    // not file descriptors; -1 means not reserved yet. Use Destination_Of or World_Fd to get
    // descriptors.
    int main = -1;
    std::vector<std::pair<std::string, int>> sidecars;  // extension, index
};

// Swaps what follows the last dot of the file name, or appends when the name has none. With ext
// ".pgw", "out/x.png" gives "out/x.pgw".
std::string Replace_Extension(const std::string& path, const std::string& ext) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "run.1/map" with ".pgw" becomes
    // "run.1/map.pgw", where cutting at the dot would give "run.pgw" in another directory.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
    return path.substr(0, dot) + ext;
}

// Reserves each output and its side files before the computing starts, so that a name that cannot
// be reserved costs no computing time. The result runs parallel to outs, and its indices are valid
// only for this pending object.
std::vector<Reserved> Reserve_All(gdop_outputs::Pending_Outputs& pending,
                                  const std::vector<std::string>& outs, bool world_file) {
    std::vector<Reserved> r;
    for (const std::string& o : outs) {
        Reserved k;
        k.main = pending.Reserve(o);
        const std::string e = gdop_outputs::Lower_Extension(o);
        std::vector<std::string> side = gdop_outputs::Sidecar_Extensions(e);
        // The world file is asked for by a flag, not implied by the extension, so it is added
        // here. It then lives and dies with the other reserved files: Commit_All and Remove_All
        // need no special case for it.
        if (world_file && e == ".png") side.push_back(".pgw");
        for (const std::string& x : side)
            k.sidecars.emplace_back(x, pending.Reserve(Replace_Extension(o, x)));
        r.push_back(std::move(k));
    }
    return r;
}

// Translates reserved indices into what a writer needs: the descriptor to write to, the final name
// and the side files' descriptors. The .pgw is left out because the PNG writer receives it as a
// separate argument, from World_Fd.
gdop_outputs::Destination Destination_Of(const gdop_outputs::Pending_Outputs& p,
                                         const Reserved& r) {
    gdop_outputs::Destination d{p.Fd(r.main), p.Final(r.main), {}};
    for (const auto& [ext, k] : r.sidecars)
        if (ext != ".pgw") d.sidecars.push_back({ext, p.Fd(k)});
    return d;
}

// The descriptor for the picture's world file, or -1 when --world-file was not given or the output
// is no PNG.
int World_Fd(const gdop_outputs::Pending_Outputs& p, const Reserved& r) {
    for (const auto& [ext, k] : r.sidecars)
        if (ext == ".pgw") return p.Fd(k);
    return -1;
}

// Run the jobs at the same time, each on its own thread; the first
// failure is rethrown once all have ended.
void Run_Together(const std::vector<std::function<void()>>& jobs) {
    // One slot per job, sized before any thread starts: each thread writes only its own slot, so
    // no lock is needed, and the vector must not grow while they run.
    std::vector<std::exception_ptr> errors(jobs.size());
    std::vector<std::thread> pool;
    for (std::size_t k = 0; k < jobs.size(); ++k)
        pool.emplace_back([&, k] {
            // An exception that leaves a thread's function ends the process through
            // std::terminate, so each is caught here and carried to the caller's thread. k is
            // captured by value because the loop goes on changing its own copy.
            try {
                jobs[k]();
            } catch (...) {
                errors[k] = std::current_exception();
            }
        });
    // All threads are joined before anything is thrown, because the jobs refer to objects of the
    // caller that unwinding would destroy.
    for (std::thread& t : pool)
        t.join();
    // The first failure means the first in job order, not in time; further failures are dropped.
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

// Progress on a terminal: bar, rows, rate and time left, redrawn in place.
class Progress_Bar {
  public:
    // The clock starts at construction, so build the bar just before the computing or the rate and
    // time left come out wrong. It is a steady clock, so that setting the system time does not
    // disturb them.
    explicit Progress_Bar(std::int64_t nodesPerRow)
        : nodesPerRow_(nodesPerRow), start_(std::chrono::steady_clock::now()) {}

    // Redraws the line from the rows done so far. With 25 of 100 rows of 200 nodes done in 10 s,
    // frac is 0.25, the bar has 7 '#' (7.5 cut down) and 23 '.', the rate is 500 nodes/s and the
    // time left 0:30.
    void Update(std::int64_t done, std::int64_t total) {
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // An empty run counts as complete, which avoids dividing by zero.
        const double frac =
            total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
        const int width = 30;
        const int fill = static_cast<int>(frac * width);
        std::string bar(static_cast<std::size_t>(fill), '#');
        bar.resize(width, '.');
        const double rate = secs > 0 ? static_cast<double>(done * nodesPerRow_) / secs : 0.0;
        char left[32] = "--:--";
        // The time left assumes the remaining rows go at the mean pace so far: 10 s * 75 / 25 = 30
        // s. With no row done there is no pace to divide by, so the dashes stay. Minutes are not
        // split into hours: 3700 s shows as 61:40.
        if (done > 0 && done < total) {
            const long s = static_cast<long>(
                secs * static_cast<double>(total - done) / static_cast<double>(done) + 0.5);
            std::snprintf(left, sizeof left, "%ld:%02ld", s / 60, s % 60);
        } else if (done >= total) {
            std::snprintf(left, sizeof left, "0:00");
        }
        const char* unit = rate >= 1e6 ? "M" : (rate >= 1e3 ? "k" : "");
        const double shown = rate >= 1e6 ? rate / 1e6 : (rate >= 1e3 ? rate / 1e3 : rate);
        // The leading \r returns to the start of the line, so each call overwrites the last one,
        // and the trailing space wipes a character left over when the text gets shorter. No
        // newline is written until Finish, hence the flush below.
        std::fprintf(stderr, "\r[%s] %3d%%  %lld/%lld rows  %.1f %snodes/s  %s left ", bar.c_str(),
                     static_cast<int>(frac * 100.0), static_cast<long long>(done),
                     static_cast<long long>(total), shown, unit, left);
        std::fflush(stderr);
        drawn_ = true;
    }

    // Ends the redrawn line so that later messages start on a fresh one. Prints nothing if the bar
    // was never drawn, as with --quiet or when stderr is no terminal.
    void Finish() {
        if (drawn_) std::fputc('\n', stderr);
    }

  private:
    std::int64_t nodesPerRow_;
    std::chrono::steady_clock::time_point start_;
    bool drawn_ = false;
};

// The common end of an interrupted command. Callers must return its value before they reach
// Commit_All, since the message promises that no output was written.
int Interrupted(gdop_outputs::Pending_Outputs& pending) {
    pending.Remove_All();
    std::fprintf(stderr, "gdop: interrupted; no output written\n");
    return kExitInterrupted;
}

// The options of gdop map, filled by the parser and read by Run_Map. What was not given must stay
// recognisable, because Check_Over_Flags refuses flags by their mere presence: empty strings and
// vectors, an unset optional and NaN all stand for "not given".
struct Map_Args {
    std::string scenario;
    std::vector<std::string> outputs;
    bool bySource = false;
    bool quiet = false;
    bool float64 = false;
    bool filled = false;
    bool worldFile = false;
    std::vector<double> range;
    gdop_outputs::Scale_Options scale;
    int threads = 0;
    Overrides overrides;
    Time_Flags time;
    bool over = false;
    std::string reduce;  // empty: not given (min with --over)
    double threshold_km = std::numeric_limits<double>::quiet_NaN();  // below, longest-gap
};

// The flags that go only with --over, or not with it, refused before the
// scenario is read.
void Check_Over_Flags(const Map_Args& a) {
    // A NaN threshold means the flag is absent, hence isnan and not a comparison, which would be
    // false for NaN whatever the value.
    if (!a.over && (!a.reduce.empty() || !a.time.from.empty() || !a.time.to.empty() ||
                    a.time.every_s || !std::isnan(a.threshold_km)))
        throw Input_Error("--reduce, --threshold-km, --from, --to and --every go with --over");
    if (a.over && (a.bySource || !a.time.at.empty()))
        throw Input_Error(a.bySource ? "--by-source does not go with --over"
                                     : "--at does not go with --over (a window: --from, --to)");
}

void Check_Reduction_Outputs(const Map_Args& a, const Reduction& reduce) {
    // argmin's band of UTC times needs float64, which a GeoPackage raster
    // cannot hold (its float32 step near 2026 is 128 s).
    if (a.over && reduce.kind == Reduce::kArgmin)
        for (const std::string& o : a.outputs)
            if (gdop_outputs::Lower_Extension(o) == ".gpkg")
                throw Input_Error(o +
                                  ": --reduce argmin's band of UTC times needs float64 and "
                                  "GeoPackage rasters hold at most float32; write .tif, .nc "
                                  "or .csv");
}

// Checked_Scale -- the colour scale the flags give, once the outputs are
// known to be writable for a grid of size: a picture needs PLplot's cairo
// driver and, as contours do, 2 x 2 nodes; a GeoPackage holds no float64.
// Throws Output_Error or Input_Error naming the flag, in this order.
gdop_outputs::Scale_Options Checked_Scale(const Map_Args& a, const Scenario& s,
                                          const std::vector<Output_Plan>& formats,
                                          const gdop::Grid_Size& size) {
    for (const Output_Plan& f : formats)
        if (f.format == Format::kPng && !gdop_outputs::Png_Available())
            throw gdop_outputs::Output_Error(
                "PNG output needs PLplot's cairo driver (Debian package "
                "plplot-driver-cairo), which is not installed");
    // GeoTIFF, NetCDF and CSV are absent from this test and accept a single row or column. A
    // GeoPackage is a raster plan here, yet is included because it also carries contours.
    for (const Output_Plan& f : formats)
        if ((f.format == Format::kPng || f.format == Format::kVector ||
             (f.format == Format::kRaster && f.raster == gdop_outputs::Raster_Format::kGpkg)) &&
            (size.n_lat < 2 || size.n_lon < 2))
            throw Input_Error(s.path +
                              ": a picture or contours need at least 2 rows and 2 "
                              "columns of nodes (the grid has " +
                              std::to_string(size.n_lat) + " x " + std::to_string(size.n_lon) +
                              ")");
    // A copy, as the arguments are const: --log and --levels arrive in it already, and only
    // --range has to be worked in.
    gdop_outputs::Scale_Options scale = a.scale;
    if (!a.range.empty()) {
        // The comparisons are written negated so that NaN, which compares false with everything,
        // is refused too. The size is tested first, before the elements are read. 0 20 passes; 5 5
        // does not, because a scale needs some width.
        if (a.range.size() != 2 || !(a.range[0] >= 0.0) || !(a.range[1] > a.range[0]))
            throw Input_Error("--range: give MIN MAX in km with 0 <= MIN < MAX");
        scale.has_range = true;
        scale.range_min_km = a.range[0];
        scale.range_max_km = a.range[1];
    }
    for (const Output_Plan& f : formats)
        if (a.float64 && f.format == Format::kRaster &&
            f.raster == gdop_outputs::Raster_Format::kGpkg)
            throw Input_Error(
                "--float64: a GeoPackage holds rasters of at most float32; write "
                ".tif or .nc for float64");
    // The first test refuses zero, negative numbers and NaN, the second infinity.
    for (double l : scale.levels_km)
        if (!(l > 0.0) || !std::isfinite(l))
            throw Input_Error("--levels: each level must be a positive number of km");
    return scale;
}

// What the map's writers share: the map (reduced, with its figure, for
// --over) and how to write and label it.
struct Map_Writing {
    // Holds references only and copies nothing, so each object named here must outlive the jobs
    // that use it. Run_Map fills the struct with an unnamed brace list, so the order of the
    // members is part of the contract.
    const Map_Args& a;
    const Scenario& s;  // named for the pictures and files
    const Window_Map& w;
    const Reduction& reduce;
    const gdop_outputs::Colour_Scale& colours;
    const gdop_outputs::Run_Context& ctx;
    const std::vector<gdop_outputs::Map_Band>& extra;  // the rasters' bands after the map's own
    bool figure;                                       // w.figure is written
};

// Map_Jobs -- one job per output (the pictures together in one: PLplot
// keeps one global state), to run together.
std::vector<std::function<void()>> Map_Jobs(const Map_Writing& mw,
                                            const gdop_outputs::Pending_Outputs& pending,
                                            const std::vector<Output_Plan>& formats,
                                            const std::vector<Reserved>& reserved) {
    // Builds the jobs but runs none. They capture mw, pending and reserved by reference, so the
    // caller must keep all three alive until the jobs have ended.
    const Map& m = mw.w.map;
    std::vector<std::function<void()>> jobs;
    std::vector<std::size_t> pictures;
    for (std::size_t k = 0; k < formats.size(); ++k) {
        // Lives for one turn of the loop only, so the jobs below capture d (and rast) by value. A
        // captured reference would dangle by the time the job runs.
        const gdop_outputs::Destination d = Destination_Of(pending, reserved[k]);
        switch (formats[k].format) {
            case Format::kRaster: {
                gdop_outputs::Raster_Options rast;
                rast.format = formats[k].raster;
                rast.float64 = mw.a.float64;
                rast.style = &mw.colours;
                // The GeoPackage has a writer of its own because rasters and contours go into one
                // file; two jobs writing it at the same time would collide.
                if (rast.format == gdop_outputs::Raster_Format::kGpkg)
                    jobs.push_back([&, d] {
                        gdop_outputs::Write_Map_GeoPackage(d, m, &mw.colours, mw.a.filled, mw.ctx,
                                                           mw.extra);
                    });
                else
                    jobs.push_back([&, d, rast] {
                        gdop_outputs::Write_Map_Raster(d, mw.s, m, rast, mw.ctx, mw.extra);
                    });
                break;
            }
            case Format::kCsv:
                // A reduction with a figure of its own (argmin, below, longest-gap) has a CSV
                // writer that includes it; min, max, mean and a map at one epoch use the ordinary
                // one.
                if (mw.figure)
                    jobs.push_back([&, d] { Write_Figure_CSV(d.fd, d.final, mw.reduce, mw.w); });
                else
                    jobs.push_back([&, d] { gdop_outputs::Write_Map_CSV(d, m, mw.ctx); });
                break;
            case Format::kVector:
                jobs.push_back([&, d] {
                    gdop_outputs::Write_Map_Contours(d, m, mw.colours, mw.a.filled, mw.ctx);
                });
                break;
            case Format::kPng:
                // Only noted here; the pictures are drawn one after another by the single job
                // added after the loop.
                pictures.push_back(k);
                break;
        }
    }
    if (!pictures.empty())
        jobs.push_back([&, pictures] {
            for (std::size_t k : pictures) {
                // Leaves the remaining pictures undrawn without an error. That is acceptable only
                // because Run_Map looks at the flag again after the jobs and then commits nothing.
                if (g_interrupted.load()) return;
                gdop_outputs::Write_Map_PNG(Destination_Of(pending, reserved[k]), mw.s, m,
                                            mw.colours, World_Fd(pending, reserved[k]));
            }
        });
    return jobs;
}

// Runs gdop map in a fixed order: check flags, load and override the scenario, check grid, memory
// and outputs, reserve the files, compute, write, commit. What can be refused cheaply is refused
// before the computing, and final names appear only at Commit_All, so a failed or interrupted run
// leaves no partial set of outputs.
int Run_Map(const Map_Args& a) {
    Check_Over_Flags(a);
    const Reduction reduce = Reduction_Of(a.reduce, a.threshold_km);
    Check_Reduction_Outputs(a, reduce);
    Scenario s = gdop::Load_Scenario(a.scenario);
    // The overrides come before every check of the scenario, so that the grid size and the memory
    // estimate are those of the area and step really computed.
    Apply_Overrides(s, a.overrides);
    Apply_Time_Flags(s, a.time);
    Require_Area(s);
    const gdop::Grid_Size size = gdop::Map_Size(s);
    // Estimated before any large allocation; --by-source counts because it keeps a further map for
    // each error source.
    gdop::Check_Map_Memory(s, std::nullopt, a.bySource);
    const std::vector<Output_Plan> formats = Formats_Of(a.outputs, true);
    const gdop_outputs::Scale_Options scale = Checked_Scale(a, s, formats, size);

    // One engine at the epoch, or (--over) one per epoch of the window.
    std::optional<gdop::Engine> engine;
    std::string title;
    if (a.over)
        title = Over_Title(s, reduce);  // checks the window before anything is written
    else
        engine.emplace(s, Epoch_Of(s));

    gdop_outputs::Pending_Outputs pending(gdop_outputs::Input_Files(s));
    const Pending_Guard guard(pending);
    const std::vector<Reserved> reserved = Reserve_All(pending, a.outputs, a.worldFile);

    gdop::Run_Options ro;
    // hardware_concurrency may return 0 when the number is unknown, so at least one thread is
    // asked for.
    ro.threads = a.threads > 0
                     ? a.threads
                     : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    ro.by_source = a.bySource;
    ro.cancel = &g_interrupted;
    Progress_Bar bar(size.n_lon);
    // Only for a terminal: in a log file the \r redraws would pile up as one endless line. The
    // callback refers to bar, which must therefore outlive the computation.
    if (!a.quiet && isatty(STDERR_FILENO))
        ro.progress = [&bar](std::int64_t done, std::int64_t total) { bar.Update(done, total); };
    Window_Map w;  // --over: the reduced map and its figure (argmin, below, longest-gap)
    // Both branches below fill the same object: Compute_Map assigns through m, Map_Over_Window
    // assigns the whole of w, and m still names w.map afterwards.
    Map& m = w.map;
    try {
        if (a.over)
            w = Map_Over_Window(s, reduce, ro, a.quiet || !isatty(STDERR_FILENO));
        else
            m = engine->Compute_Map(std::nullopt, ro);
    } catch (const gdop::Cancelled&) {
        // Ends the progress line first, or the message would be printed onto it.
        bar.Finish();
        return Interrupted(pending);
    }
    bar.Finish();
    // A signal may arrive after the last poll of the computation, which then returns normally;
    // this catches it before the writing starts.
    if (g_interrupted.load()) return Interrupted(pending);

    const gdop_outputs::Result_Time when = a.over ? Over_Time(s, reduce) : Epoch_Time(s);
    // Pictures and files say what the values are, of which scenario.
    s.name = Map_Title(s, when, title);
    // The figure stays empty for reductions that have none. This one flag decides on the extra
    // raster band, the choice of CSV writer and the second summary, so that they agree.
    const bool figure = a.over && w.figure.size() > 0;
    std::vector<gdop_outputs::Map_Band> extra;
    if (figure) extra.push_back(Figure_Band(reduce, w));
    // Needs the finished map, because the levels not fixed by the options depend on its values.
    // All writers share this one scale, so pictures, contours and raster styles match.
    const gdop_outputs::Colour_Scale colours = gdop_outputs::Colour_Levels(m, scale);
    gdop_outputs::Run_Context ctx;
    ctx.threads = ro.threads;
    ctx.cancel = &g_interrupted;
    ctx.time = when;
    // The brace list makes a temporary Map_Writing that the jobs refer to. It lives until the end
    // of this full expression, so Map_Jobs must stay nested in the call to Run_Together: storing
    // the jobs in a variable first would leave them with dangling references.
    Run_Together(
        Map_Jobs({a, s, w, reduce, colours, ctx, extra, figure}, pending, formats, reserved));
    // Must stand between writing and committing: after a signal, files may be incomplete or, for
    // pictures, not drawn at all.
    if (g_interrupted.load()) return Interrupted(pending);
    pending.Commit_All();
    if (!a.quiet) {
        // The summary uses the --levels values as its thresholds, or 10, 20 and 50 km when none
        // were given.
        std::vector<double> thresholds = scale.levels_km;
        if (thresholds.empty()) thresholds = {10.0, 20.0, 50.0};
        std::fputs(gdop_outputs::Map_Summary(m, thresholds).c_str(), stdout);
        // step_s is optional and is dereferenced only here, where a figure implies --over and thus
        // a window with a step.
        if (figure) std::fputs(Figure_Summary(reduce, w, *s.time.step_s).c_str(), stdout);
        std::fputs(gdop_outputs::Model_Summary(s).c_str(), stdout);
    }
    return 0;
}

// Candidate_Names -- the picture's names of s's candidates, with the slot
// each takes where they differ; legend the line saying what its colours,
// lines and white are.
std::vector<std::string> Candidate_Names(const Scenario& s, std::string& legend) {
    // True while every candidate competes for the same slot as the first. The slot then goes into
    // the legend once instead of behind each name. The list must not be empty, as front() is used
    // below; Run_Compare_Map refuses an empty one beforehand.
    bool one_slot = true;
    for (const gdop::Candidate& c : s.candidates)
        one_slot = one_slot && c.slot == s.candidates.front().slot;
    std::vector<std::string> names;
    // Names keep the order of s.candidates, which is also the order best_index counts in. Slots
    // are stored from 0 and shown from 1: a candidate for slot 1 reads "NAME for sat2" when the
    // slots differ.
    for (const gdop::Candidate& c : s.candidates)
        names.push_back(c.satellite.name +
                        (one_slot ? std::string() : " for sat" + std::to_string(c.slot + 1)));
    legend =
        "▲ station    colours: the best candidate" +
        (one_slot ? " for sat" + std::to_string(s.candidates.front().slot + 1) : std::string()) +
        "    lines: its GDOP (km)    white: no candidate serves";
    return names;
}

// gdop compare with --area or --step: the best candidate at each node of
// the map, at --at (or [time] epoch_utc without a window flag) or over the
// window by --rank-by; rasters with bands best_gdop_m (the winner's
// figure) and best_index, a CSV of lat_deg,lon_deg,best_index,best_gdop_m,
// a picture of which candidate wins where, its GDOP contoured over it.
int Run_Compare_Map(const Compare_Args& a) {
    Scenario s = gdop::Load_Scenario(a.scenario);
    Apply_Overrides(s, a.overrides);
    Apply_Time_Flags(s, a.time);
    Require_Area(s);
    if (s.candidates.empty())
        throw Input_Error(s.path + ": compare needs [[candidates]] (satellites to try in a slot)");
    // A window is used when a flag asks for one, and also when the scenario, after the overrides,
    // has no single epoch. --at together with a window flag is a contradiction and is refused
    // next.
    const bool window = !a.time.from.empty() || !a.time.to.empty() || a.time.every_s ||
                        !a.rank_by.empty() || !s.time.epoch_utc_s;
    if (window && !a.time.at.empty())
        throw Input_Error("--at: one epoch, not a window (--from, --to, --every, --rank-by)");
    const Rank_By rank = Rank_By_Of(a.rank_by, a.threshold_km);
    // One epoch is treated as a window of length one, so Best_Candidate_Map has a single path for
    // both cases.
    const std::vector<double> epochs =
        window ? gdop::Epochs(s.time, s.path + ": [time]") : std::vector<double>{Epoch_Of(s)};
    gdop::Check_Map_Memory(s, std::nullopt, false);
    const std::vector<Output_Plan> formats = Formats_Of(a.outputs, true);
    // Formats_Of accepts all map outputs, so contours and GeoPackage are turned away here. What
    // remains is .tif, .nc, .png and .csv, which is why the last branch of the writing loop can
    // take anything left to be CSV.
    for (const Output_Plan& f : formats)
        if (f.format == Format::kVector ||
            (f.format == Format::kRaster && f.raster == gdop_outputs::Raster_Format::kGpkg))
            throw Input_Error("compare maps: .tif, .nc, .png, .csv");
    gdop_outputs::Pending_Outputs pending(gdop_outputs::Input_Files(s));
    const Pending_Guard guard(pending);
    const std::vector<Reserved> reserved = Reserve_All(pending, a.outputs, false);
    gdop::Run_Options ro;
    ro.cancel = &g_interrupted;
    Best_Map b;
    try {
        b = Best_Candidate_Map(s, epochs, rank, a.threshold_km, ro);
    } catch (const gdop::Cancelled&) {
        return Interrupted(pending);
    }
    // The longest wording with two counts of 20 digits comes to 104 characters, so 160 leaves
    // room; snprintf would cut a longer one rather than overrun.
    char title[160];
    std::snprintf(title, sizeof title, "best of %zu candidates by %s over %zu epochs",
                  s.candidates.size(),
                  rank == Rank_By::kMedian  ? "median GDOP"
                  : rank == Rank_By::kBelow ? "fraction below the threshold"
                                            : "least GDOP",
                  epochs.size());
    s.name = Titled(s, title);
    // A band holds a bare pointer into b, not a copy, so best_index and below_fraction must not be
    // resized or moved until the writers are done. Clearing b.map.states below touches neither.
    std::vector<gdop_outputs::Map_Band> extra{{"best_index",
                                               "1-based place in [[candidates]] of the best", "1",
                                               b.best_index.data(), false}};
    if (rank == Rank_By::kBelow)
        extra.push_back({"below_fraction", "the best's fraction of the epochs below the threshold",
                         "1", b.below_fraction.data(), false});
    gdop_outputs::Run_Context ctx;
    ctx.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    ctx.cancel = &g_interrupted;
    // The best map holds no one set of satellites: the picture marks none.
    b.map.states.clear();
    // The GeoTIFF's QGIS style (its .qml) shades best_gdop_m as a map's
    // picture shades its GDOP.
    const gdop_outputs::Colour_Scale scale =
        gdop_outputs::Colour_Levels(b.map, gdop_outputs::Scale_Options{});
    gdop_outputs::Raster_Options raster;
    raster.style = &scale;
    raster.value_name = "best_gdop_m";
    // Names the winner's figure by rank: the median when ranking by it, otherwise the least over
    // the epochs, and plain GDOP when there is only one epoch and nothing to take a minimum of.
    raster.value_long_name = std::string(rank == Rank_By::kMedian ? "median GDOP"
                                         : epochs.size() > 1      ? "least GDOP"
                                                                  : "GDOP") +
                             " of the best candidate, all error sources (" +
                             Geometry_Name(s.geometry) + ")";
    std::string legend;
    const std::vector<std::string> names = Candidate_Names(s, legend);
    // Written one after another, unlike in Run_Map: the loop changes the shared raster options for
    // each output, so the bodies cannot simply be handed to threads.
    for (std::size_t k = 0; k < formats.size(); ++k) {
        const gdop_outputs::Destination d = Destination_Of(pending, reserved[k]);
        // Set for every output but used only by rasters; for the others it is the plan's default.
        raster.format = formats[k].raster;
        if (formats[k].format == Format::kRaster)
            gdop_outputs::Write_Map_Raster(d, s, b.map, raster, ctx, extra);
        else if (formats[k].format == Format::kPng)
            gdop_outputs::Write_Class_PNG(d, s, b.map, b.best_index.data(), names, scale, legend);
        else
            Write_Best_CSV(d.fd, d.final, b);
    }
    // The last look at the flag before the files get their final names; a signal during writing
    // ends with all of them removed.
    if (g_interrupted.load()) return Interrupted(pending);
    pending.Commit_All();
    if (!a.quiet) Print_Best_Shares(s, b);
    return 0;
}

// The options of gdop ellipse. Outputs may be empty: the command then only prints its summary.
struct Ellipse_Args {
    std::string scenario;
    std::vector<std::string> outputs;
    bool quiet = false;
    Overrides overrides;
    Time_Flags time;
};

// Needs a scenario with a target, which it dereferences without a test; Run_Ellipse has called
// Require_Target by then.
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
    std::fputs(gdop_outputs::Model_Summary(s).c_str(), stdout);
    std::printf("  share of trace P by error source:\n");
    const std::vector<Source> sources = gdop::Sources_Of(s);
    // e.share is read by position and so must follow the order of Sources_Of(s). The shares are
    // fractions of the trace: 0.25 prints as 25.0 %.
    for (std::size_t k = 0; k < sources.size(); ++k)
        std::printf("    %-22s %5.1f %%\n", Source_Label(sources[k]), e.share[k] * 100.0);
}

// Computes a single ellipse and writes its outputs in turn, without threads or a progress bar. The
// files are reserved first, and a target without a fix throws before anything is written to them.
int Run_Ellipse(const Ellipse_Args& a) {
    Scenario s = gdop::Load_Scenario(a.scenario);
    Apply_Overrides(s, a.overrides);
    Apply_Time_Flags(s, a.time);
    const Target& t = Require_Target(s);
    const std::vector<Output_Plan> formats = Formats_Of(a.outputs, false);
    const gdop::Engine engine(s, Epoch_Of(s));
    gdop_outputs::Pending_Outputs pending(gdop_outputs::Input_Files(s));
    const Pending_Guard guard(pending);
    const std::vector<Reserved> reserved = Reserve_All(pending, a.outputs, false);
    const Ellipse e = engine.Compute_Ellipse(std::nullopt);
    // Handled apart from the other failures because the user can act on it: the message names the
    // elevation limit that ruled the target out.
    if (e.status == gdop::Node_Status::kNotVisible) {
        std::ostringstream msg;
        // The stream's default of 6 significant digits would shorten a longitude such as 102.34567
        // to 102.346, so that the message no longer matched the input.
        msg.precision(10);
        msg << s.path << ": the target (" << t.lon_deg << ", " << t.lat_deg
            << ") does not see every satellite of the geometry at or above "
            << Key_At(gdop::Key_Group::kVisibility, "min_elevation_deg") << " = "
            << s.visibility.min_elevation_deg << ": no fix there";
        throw Input_Error(msg.str());
    }
    // Visibility is dealt with above, so any other status without a value means that the
    // measurements do not determine a position. Past this point the numbers in e are valid.
    if (e.status != gdop::Node_Status::kValue) {
        std::ostringstream msg;
        msg.precision(10);
        msg << s.path << ": the " << Geometry_Name(s.geometry)
            << " geometry cannot locate an emitter at the target (" << t.lon_deg << ", "
            << t.lat_deg << "): its measurements do not fix a position there";
        throw Input_Error(msg.str());
    }
    for (std::size_t k = 0; k < formats.size(); ++k) {
        const gdop_outputs::Destination d = Destination_Of(pending, reserved[k]);
        if (formats[k].format == Format::kCsv)
            gdop_outputs::Write_Ellipse_CSV(d, e);
        else
            gdop_outputs::Write_Ellipse_Vector(d, s, e, Epoch_Time(s));
        // Checked after each output, so that a signal stops the run without writing the rest, and
        // after the last one, just before the commit.
        if (g_interrupted.load()) return Interrupted(pending);
    }
    pending.Commit_All();
    if (!a.quiet) Print_Summary(s, e);
    return 0;
}

// -o FILE, repeatable: each -o takes exactly one file, so that a
// positional argument after it is not read as another output.
CLI::Option* Add_Outputs(CLI::App* c, std::vector<std::string>& outputs, const char* help) {
    // CLI11 lets a vector option swallow all values that follow; allow_extra_args(false) limits
    // each -o to one and take_all gathers the repeats. The option is returned so that the caller
    // can chain on it: gdop map adds required(), the other commands can run without an output.
    return c->add_option("-o,--output", outputs, help)->allow_extra_args(false)->take_all();
}

// "overriding [time] epoch_utc": the end of the help of an option that
// overrides a key of [time].
std::string Overriding(const char* key) {
    // Starts with a comma because it is appended directly to a help sentence. The description of
    // the key comes from Key_Help, so it is not worded a second time here.
    return ", overriding " + Key_Help(gdop::Key_Group::kTime, key);
}

// --from, --to, --every: a window overriding [time].
void Add_Window(CLI::App* c, Time_Flags& t) {
    // The options store into t while parsing, so t must outlive app.parse; the same holds for the
    // argument structs of all the Add_ functions below.
    c->add_option("--from", t.from,
                  "Start of the window, UTC (ISO 8601)" + Overriding("start_utc"));
    c->add_option("--to", t.to, "End of the window, UTC (ISO 8601)" + Overriding("end_utc"));
    c->add_option("--every", t.every_s, "Step of the window, s" + Overriding("step_s"));
}

// gdop map and its options.
CLI::App* Add_Map_Command(CLI::App& app, Map_Args& ma) {
    CLI::App* map = app.add_subcommand(
        "map", "GDOP map (root of the trace of the position covariance, m) over the area");
    map->footer("Example: gdop map examples/2x1d.toml -o 2x1d.tif -o 2x1d.png --by-source");
    map->add_option("scenario", ma.scenario, "Scenario file (TOML)")->required();
    Add_Outputs(map, ma.outputs,
                "Output file, by extension: .tif (Cloud Optimized GeoTIFF), .nc (NetCDF), "
                ".gpkg (GeoPackage: rasters and contours), .csv, .png, and GDOP contours as "
                ".geojson, .json, .kml, .shp, .fgb; repeatable")
        ->required();
    map->add_flag("--by-source", ma.bySource,
                  "Also the GDOP of each error source alone (extra GeoTIFF bands, CSV columns)");
    map->add_flag("--float64", ma.float64,
                  "Rasters in float64, every bit of the library (default float32)");
    // Values may be separated by commas or spaces, so "--levels 10,20,50" gives three levels. That
    // they are positive and finite is checked later, in Checked_Scale.
    map->add_option("--levels", ma.scale.levels_km,
                    "Colour and contour levels (km), also the summary's thresholds")
        ->expected(1, 256)
        ->delimiter(',');
    // The parser enforces two numbers; their order and sign are checked in Checked_Scale.
    map->add_option("--range", ma.range, "Colour scale from MIN to MAX (km)")->expected(2);
    map->add_flag("--log", ma.scale.log, "Logarithmic colour scale");
    map->add_flag("--filled", ma.filled, "Contours as filled bands between levels, not lines");
    map->add_flag("--world-file", ma.worldFile, "A world file (.pgw) beside each PNG");
    map->add_option("-j,--threads", ma.threads, "Threads, 0 for every core (default: 0)")
        ->check(CLI::Range(0, 4096));
    map->add_flag("-q,--quiet", ma.quiet, "No progress bar, no summary on stdout");
    map->add_option("--area", ma.overrides.area,
                    "Override the area: LAT_MIN LAT_MAX LON_MIN LON_MAX (deg)")
        ->expected(4);
    map->add_option("--step", ma.overrides.step, "Override the grid step (deg)");
    map->add_option("--at", ma.time.at,
                    "Map at this UTC time (ISO 8601)" + Overriding("epoch_utc"));
    map->add_flag("--over", ma.over,
                  "Reduce the maps of the window ([time] or --from/--to/--every) node by node");
    // Any other word is refused while parsing, as a usage error with exit code 2. An absent flag
    // leaves the string empty, which Check_Over_Flags relies on. A new reduction has to be added
    // to this list as well as to Reduction_Of.
    map->add_option(
           "--reduce", ma.reduce,
           "With --over: min (best reachable), max, mean, argmin (also the UTC time of the best: "
           "a band argmin_utc, a CSV column), below (also the fraction of the epochs below "
           "--threshold-km: a band below_fraction), longest-gap (also the longest run of epochs "
           "not below it, s: a band longest_gap_s)")
        ->check(CLI::IsMember({"min", "max", "mean", "argmin", "below", "longest-gap"}));
    map->add_option("--threshold-km", ma.threshold_km,
                    "With --reduce below or longest-gap: the GDOP that serves a place, km");
    map->add_option("--from", ma.time.from, "Start of the window, UTC (ISO 8601)");
    map->add_option("--to", ma.time.to, "End of the window, UTC (ISO 8601)");
    map->add_option("--every", ma.time.every_s, "Step of the window, s");
    return map;
}

// gdop ellipse and its options.
CLI::App* Add_Ellipse_Command(CLI::App& app, Ellipse_Args& ea) {
    CLI::App* ell =
        app.add_subcommand("ellipse", "Error ellipse at the target; prints a summary on stdout");
    ell->footer("Example: gdop ellipse examples/dtfo.toml --probability 0.95 -o dtfo.geojson");
    ell->add_option("scenario", ea.scenario, "Scenario file (TOML)")->required();
    Add_Outputs(ell, ea.outputs,
                "Output file, by extension: .geojson, .json, .kml, .gpkg, .shp, .fgb, .csv "
                "(629 points); repeatable");
    ell->add_flag("-q,--quiet", ea.quiet, "No summary on stdout");
    ell->add_option("--target", ea.overrides.target, "Override the target: LON LAT (deg)")
        ->expected(2);
    // The help text is taken from the scenario key's own description, so the option and the key
    // stay described alike.
    ell->add_option(
        "--probability", ea.overrides.probability,
        std::string("Override the ") + Key_Of(gdop::Key_Group::kEllipse, "probability").help);
    ell->add_option("--at", ea.time.at,
                    "Ellipse at this UTC time (ISO 8601)" + Overriding("epoch_utc"));
    return ell;
}

// gdop timeline and its options.
CLI::App* Add_Timeline_Command(CLI::App& app, Timeline_Args& ta) {
    CLI::App* tl = app.add_subcommand(
        "timeline", "Accuracy at the target at each epoch of a window; prints the best epoch");
    tl->footer("Example: gdop timeline examples/inclined_pair.toml -o t.csv -o t.png");
    tl->add_option("scenario", ta.scenario, "Scenario file (TOML)")->required();
    Add_Outputs(tl, ta.outputs, "Output file: .csv (one row per epoch), .png; repeatable");
    tl->add_flag("-q,--quiet", ta.quiet, "No progress bar");
    tl->add_option("--target", ta.overrides.target, "Override the target: LON LAT (deg)")
        ->expected(2);
    tl->add_option(
        "--probability", ta.overrides.probability,
        std::string("Override the ") + Key_Of(gdop::Key_Group::kEllipse, "probability").help);
    tl->add_option("--threshold-km", ta.threshold_km,
                   "GDOP that serves the target, km: CSV columns below and gap_s, and the "
                   "window's share below it and longest gap in the summary");
    // Each use takes exactly two numbers, and TakeAll joins the uses instead of refusing or
    // replacing the earlier ones.
    tl->add_option("--also-target", ta.more_targets,
                   "Another target LON LAT (deg), at the same probability; repeatable")
        ->expected(2)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    Add_Window(tl, ta.time);
    return tl;
}

// gdop compare and its options.
CLI::App* Add_Compare_Command(CLI::App& app, Compare_Args& ca) {
    CLI::App* cmp = app.add_subcommand(
        "compare",
        "Rank the [[candidates]] satellites by the best and median ellipse over a window");
    cmp->footer("Example: gdop compare examples/candidates.toml -o ranking.csv");
    cmp->add_option("scenario", ca.scenario, "Scenario file (TOML) with [[candidates]]")
        ->required();
    Add_Outputs(cmp, ca.outputs, "Output file: .csv; repeatable");
    cmp->add_flag("-q,--quiet", ca.quiet, "No progress bar");
    cmp->add_option("--target", ca.overrides.target, "Override the target: LON LAT (deg)")
        ->expected(2);
    Add_Window(cmp, ca.time);
    // Giving this or --step turns the ranking at a target into a map of the best candidate: main
    // looks at these two options to choose between Run_Compare and Run_Compare_Map.
    cmp->add_option("--area", ca.overrides.area,
                    "A map of the best candidate per node over LAT_MIN LAT_MAX LON_MIN LON_MAX "
                    "(deg): outputs .tif, .nc (bands best_gdop_m, best_index), .png, .csv")
        ->expected(4);
    cmp->add_option("--step", ca.overrides.step,
                    "The best candidate's map at this grid step (deg)");
    cmp->add_option("--at", ca.time.at, "The best candidate's map at this epoch, UTC (ISO 8601)");
    cmp->add_option("--rank-by", ca.rank_by,
                    "The map's criterion over the window: best (least GDOP of any epoch, the "
                    "default), median (median GDOP), below (fraction of the epochs below "
                    "--threshold-km)")
        ->check(CLI::IsMember({"best", "median", "below"}));
    cmp->add_option("--threshold-km", ca.threshold_km, "With --rank-by below: the GDOP, km");
    return cmp;
}

// gdop locate and its options.
CLI::App* Add_Locate_Command(CLI::App& app, Locate_Args& la) {
    CLI::App* loc = app.add_subcommand(
        "locate", "Every place on the Earth that explains measured m1, m2, with its ellipse");
    loc->footer(
        "Example: gdop locate examples/dtfo.toml --measurements examples/dtfo_measurements.csv "
        "-o fix.csv -o fix.geojson");
    loc->add_option("scenario", la.scenario, "Scenario file (TOML)")->required();
    loc->add_option("--measurements", la.measurements,
                    "Measurement file (CSV: m1, m2[, ref_m1, ref_m2][, time_utc])")
        ->required();
    Add_Outputs(loc, la.outputs,
                "Output file: .csv (one row per solution), .geojson, .json, .kml, .gpkg, .shp, "
                ".fgb (each solution's point and ellipse); repeatable");
    loc->add_option("--area", la.area, "Search only LAT_MIN LAT_MAX LON_MIN LON_MAX (deg)")
        ->expected(4);
    loc->add_option("--step", la.step, "Grid step of the search in the area (deg)");
    loc->add_option("--probability", la.probability,
                    "Probability held by the ellipses, in (0, 1) (default 0.95)");
    loc->add_flag("-q,--quiet", la.quiet, "No summary on stdout");
    return loc;
}

// gdop simulate and its options.
CLI::App* Add_Simulate_Command(CLI::App& app, Simulate_Args& sa) {
    CLI::App* sim = app.add_subcommand(
        "simulate", "Simulated fixes at the target against the predicted ellipse");
    sim->footer(
        "Example: gdop simulate examples/dtfo.toml --trials 4000 --seed 1 "
        "--target 2.35 48.86 -o sim.csv -o sim.png");
    sim->add_option("scenario", sa.scenario, "Scenario file (TOML)")->required();
    Add_Outputs(sim, sa.outputs, "Output file: .csv (the statistics), .png (the scatter)");
    sim->add_option("--trials", sa.trials, "Trials (default 1000)")
        ->check(CLI::Range(1, 100000000));
    sim->add_option("--seed", sa.seed, "Seed of the draws (default 1)");
    sim->add_option("--target", sa.overrides.target, "Override the target: LON LAT (deg)")
        ->expected(2);
    // Replaces the single target by a grid of nodes, which is why the outputs listed here differ
    // from those of -o.
    sim->add_option("--area", sa.overrides.area,
                    "Simulate at every node of LAT_MIN LAT_MAX LON_MIN LON_MAX (deg) instead: "
                    "outputs .csv (one row per node), .tif, .nc (bands)")
        ->expected(4);
    sim->add_option("--step", sa.overrides.step, "The grid step of --area (deg)");
    sim->add_option("--at", sa.time.at, "At this UTC time (ISO 8601)" + Overriding("epoch_utc"));
    sim->add_option("-j,--threads", sa.threads, "Threads (default: all cores)")
        ->check(CLI::Range(1, 4096));
    sim->add_flag("-q,--quiet", sa.quiet, "No summary on stdout");
    return sim;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"gdop " GDOP_VERSION
                 " -- location accuracy of TDOA/FDOA emitter location through satellites.\n"
                 "Reads a scenario file (TOML) and writes GDOP maps (GeoTIFF, CSV, PNG) or\n"
                 "error ellipses (GeoJSON, KML, CSV)."};
    app.name("gdop");
    app.set_version_flag("--version", "gdop " GDOP_VERSION);
    // Exactly one command must be given, otherwise parsing fails. The end of the dispatch below
    // depends on this.
    app.require_subcommand(1);
    app.footer("Run 'gdop map --help' or 'gdop ellipse --help' for the options of a command.");

    // Declared here, at main's level, because CLI11 keeps references to their members and fills
    // them during app.parse; the Run_ functions read them afterwards.
    Map_Args ma;
    Ellipse_Args ea;
    Timeline_Args ta;
    Compare_Args ca;
    Locate_Args la;
    Simulate_Args sa;
    CLI::App* map = Add_Map_Command(app, ma);
    // Its pointer is not kept: ellipse is the command left over when no other one was parsed.
    Add_Ellipse_Command(app, ea);
    CLI::App* tl = Add_Timeline_Command(app, ta);
    CLI::App* cmp = Add_Compare_Command(app, ca);
    CLI::App* loc = Add_Locate_Command(app, la);
    CLI::App* sim = Add_Simulate_Command(app, sa);
#ifdef GDOP_HAVE_SERVE
    // Takes the app and so must be built before app.parse, to be asked afterwards whether it was
    // chosen.
    gdop_serve::Command serve(app);
#endif

    try {
        // Help and version requests arrive as exceptions too. They derive from CLI::ParseError, so
        // their handlers must come first, or asking for help would be reported as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Printed here and not through app.exit, so that every usage error has the same form and
        // returns 2 instead of one of CLI11's own codes.
        std::fprintf(stderr, "gdop: %s\nRun 'gdop --help' for usage.\n", e.what());
        return kExitUsage;
    }

    Install_Signals();
    // Registered before any command runs. Until a command sets up its Pending_Guard,
    // Remove_Pending finds a null pointer and does nothing.
    gdop_outputs::Set_Fatal_Cleanup(Remove_Pending);
    try {
#ifdef GDOP_HAVE_SERVE
        if (serve.parsed()) return serve.Run();
#endif
        // The flag is global to this file, so commands defined elsewhere receive its address,
        // while Run_Map, Run_Compare_Map and Run_Ellipse read it directly.
        if (map->parsed()) return Run_Map(ma);
        if (tl->parsed()) return Run_Timeline(ta, &g_interrupted);
        if (cmp->parsed())
            return ca.overrides.area.empty() && !ca.overrides.step ? Run_Compare(ca, &g_interrupted)
                                                                   : Run_Compare_Map(ca);
        if (loc->parsed()) return Run_Locate(la, &g_interrupted);
        if (sim->parsed()) return Run_Simulate(sa, &g_interrupted);
        // Reached only for gdop ellipse: the parser insisted on one command and the others have
        // been tested above. A new command needs its own test before this line, or it would run as
        // an ellipse.
        return Run_Ellipse(ea);
    } catch (const Input_Error& e) {
        std::fprintf(stderr, "gdop: %s\n", e.what());
        return kExitInput;
    } catch (const gdop_outputs::Output_Error& e) {
        std::fprintf(stderr, "gdop: %s\n", e.what());
        return kExitInput;
    } catch (const std::bad_alloc&) {
        // Caught before std::exception, its base class, to give a plain message instead of the
        // library's what() text.
        std::fprintf(stderr, "gdop: out of memory\n");
        return kExitInput;
    } catch (const std::exception& e) {
        // Unwound, so that no temporary output is left behind.
        std::fprintf(stderr, "gdop: %s\n", e.what());
        return kExitInput;
    }
}
