#include "timeline.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "outputs/outputs.h"

namespace gdop_cli {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Extension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot);
    for (char& c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

void Require_Extensions(const std::vector<std::string>& outs,
                        const std::vector<std::string>& allowed, const std::string& what) {
    for (const std::string& o : outs) {
        const std::string e = Extension(o);
        if (std::find(allowed.begin(), allowed.end(), e) == allowed.end())
            throw Input_Error(o + ": unknown output type '" + e + "' (" + what + ")");
    }
}

class Cancelled_Run : public std::exception {};

void Write_Text(int fd, const std::string& text, const std::string& name) {
    const char* p = text.data();
    std::size_t n = text.size();
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw Output_Error(name + ": write failed (" + std::strerror(errno) + ")");
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void Poll(const std::atomic<bool>* cancel) {
    if (cancel && cancel->load()) throw Cancelled_Run();
}

// Progress over epochs on a terminal: bar, epoch, rate and time left,
// redrawn in place at most 10 times a second (a window may hold
// thousands of short epochs).
class Epoch_Bar {
  public:
    // nodes_per_epoch: the rate is shown in nodes/s when > 0, else epochs/s.
    Epoch_Bar(bool on, std::size_t epochs, std::int64_t nodes_per_epoch = 0)
        : on_(on && isatty(STDERR_FILENO)),
          n_(epochs),
          nodes_(nodes_per_epoch),
          start_(std::chrono::steady_clock::now()) {}
    void Update(std::size_t epoch, double frac_of_epoch) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        const double done = static_cast<double>(epoch) + frac_of_epoch;  // epochs
        const bool last = done >= static_cast<double>(n_);
        if (finished_ || (drawn_ && !last && now - drawn_at_ < std::chrono::milliseconds(100)))
            return;
        drawn_at_ = now;
        finished_ = last;
        const double secs = std::chrono::duration<double>(now - start_).count();
        const double f = std::min(1.0, done / static_cast<double>(n_));
        std::string bar(static_cast<std::size_t>(std::clamp(static_cast<int>(f * 30), 0, 30)), '#');
        bar.resize(30, '.');
        char left[32] = "--:--";
        if (last) {
            std::snprintf(left, sizeof left, "0:00");
        } else if (f > 0.0 && secs > 0.0) {
            const long t = static_cast<long>(secs * (1.0 - f) / f + 0.5);
            std::snprintf(left, sizeof left, "%ld:%02ld", t / 60, t % 60);
        }
        double rate = secs > 0.0 ? done / secs : 0.0;
        const char* unit = "epochs/s";
        if (nodes_ > 0) {
            rate *= static_cast<double>(nodes_);
            unit = rate >= 1e6 ? "Mnodes/s" : "nodes/s";
            if (rate >= 1e6) rate /= 1e6;
        }
        std::fprintf(stderr, "\r[%s] %3d%%  epoch %zu/%zu  %.1f %s  %s left ", bar.c_str(),
                     static_cast<int>(f * 100), std::min(epoch + 1, n_), n_, rate, unit, left);
        std::fflush(stderr);
        drawn_ = true;
    }
    ~Epoch_Bar() {
        if (drawn_) std::fputc('\n', stderr);
    }

  private:
    bool on_, drawn_ = false, finished_ = false;
    std::size_t n_;
    std::int64_t nodes_;
    std::chrono::steady_clock::time_point start_, drawn_at_;
};

std::vector<double> Window(const Scenario& s) {
    return gdop::Epochs(s.time, s.path + ": [time]");
}

void Write_Timeline_CSV(int fd, const std::string& name, const Scenario& s,
                        const std::vector<Target_Timeline>& timelines) {
    std::ostringstream f;
    const bool several = timelines.size() > 1;
    f << "time_utc,gdop_m,semi_major_m,semi_minor_m,orientation_deg,cep50_m";
    for (const Source src : gdop::Sources_Of(s))
        f << ',' << Source_Key(src);
    if (several) f << ",target";
    f << '\n';
    for (const Target_Timeline& tl : timelines)
        for (const Timeline_Row& r : tl.rows) {
            const gdop::Ellipse& e = r.ellipse;
            const bool ok = e.status == gdop::Node_Status::kValue;
            f << gdop::Format_Utc_Time(r.t_utc_s);
            for (double v :
                 {e.gdop_m, e.semi_major_m, e.semi_minor_m, e.orientation_deg, e.cep50_m})
                f << ',' << Number_Text(ok ? v : kNaN);
            for (double v : r.source_m)
                f << ',' << Number_Text(v);
            if (several) f << ",\"" << tl.target.name << '"';
            f << '\n';
        }
    Write_Text(fd, f.str(), name);
}

}  // namespace

void Apply_Time_Flags(Scenario& s, const Time_Flags& f) {
    if (!f.at.empty()) s.time.epoch_utc_s = gdop::Parse_Utc_Time(f.at, "--at");
    if (!f.from.empty()) s.time.start_utc_s = gdop::Parse_Utc_Time(f.from, "--from");
    if (!f.to.empty()) s.time.end_utc_s = gdop::Parse_Utc_Time(f.to, "--to");
    if (f.every_s) {
        if (!(*f.every_s > 0.0) || !std::isfinite(*f.every_s))
            throw Input_Error("--every: the step must be a positive number of seconds");
        s.time.step_s = f.every_s;
    }
}

double Epoch_Of(const Scenario& s) {
    if (s.time.epoch_utc_s) return *s.time.epoch_utc_s;
    if (gdop::Moves(s))
        throw Input_Error(s.path +
                          ": the satellites move: give the epoch ([time] epoch_utc or --at)");
    return 0.0;
}

int Run_Timeline(const Timeline_Args& a, const std::atomic<bool>* cancel) {
    Scenario s = gdop::Load_Scenario(a.scenario);
    Apply_Overrides(s, a.overrides);
    Apply_Time_Flags(s, a.time);
    Require_Target(s);
    Require_Extensions(a.outputs, {".csv", ".png"}, "timeline outputs: .csv, .png");
    for (const std::string& o : a.outputs)
        if (Extension(o) == ".png" && !Png_Available())
            throw Output_Error("PNG output needs PLplot's cairo driver (plplot-driver-cairo)");
    const std::vector<double> epochs = Window(s);
    // The scenario's target, then each --also-target with its probability.
    std::vector<Target_Timeline> timelines(1);
    timelines[0].target = *s.target;
    if (a.more_targets.size() % 2 != 0) throw Input_Error("--also-target takes LON LAT (deg)");
    for (std::size_t k = 0; k + 1 < a.more_targets.size(); k += 2) {
        Target_Timeline tl;
        tl.target = *s.target;
        tl.target.lon_deg = a.more_targets[k];
        tl.target.lat_deg = a.more_targets[k + 1];
        char name[64];
        std::snprintf(name, sizeof name, "%.6g, %.6g", tl.target.lon_deg, tl.target.lat_deg);
        tl.target.name = name;
        if (!(tl.target.lon_deg >= -180.0 && tl.target.lon_deg <= 360.0) ||
            !(tl.target.lat_deg >= -90.0 && tl.target.lat_deg <= 90.0))
            throw Input_Error("--also-target " + std::string(name) +
                              ": longitude in [-180, 360], latitude in [-90, 90] (deg)");
        timelines.push_back(std::move(tl));
    }
    if (timelines.size() > 1 && timelines[0].target.name.empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "%.6g, %.6g", timelines[0].target.lon_deg,
                      timelines[0].target.lat_deg);
        timelines[0].target.name = name;
    }
    Pending_Outputs pending(s.path);
    std::vector<int> reserved;
    for (const std::string& o : a.outputs)
        reserved.push_back(pending.Reserve(o));
    std::vector<gdop::Target> targets;
    for (const Target_Timeline& tl : timelines)
        targets.push_back(tl.target);
    try {
        Epoch_Bar bar(!a.quiet, epochs.size());
        gdop::Run_Options ro;
        ro.cancel = cancel;
        ro.progress = [&bar, &epochs](std::int64_t done, std::int64_t) {
            bar.Update(std::min(static_cast<std::size_t>(done), epochs.size() - 1),
                       static_cast<std::size_t>(done) == epochs.size() ? 1.0 : 0.0);
        };
        timelines = gdop::Compute_Timeline(s, targets, epochs, ro);
    } catch (const gdop::Cancelled&) {
        pending.Remove_All();
        std::fprintf(stderr, "gdop: interrupted; no output written\n");
        return 130;
    }
    for (std::size_t k = 0; k < a.outputs.size(); ++k) {
        const int fd = pending.Fd(reserved[k]);
        if (Extension(a.outputs[k]) == ".csv")
            Write_Timeline_CSV(fd, a.outputs[k], s, timelines);
        else
            Write_Timeline_PNG(fd, a.outputs[k], s, timelines);
    }
    pending.Commit_All();
    for (const Target_Timeline& tl : timelines) {
        const std::string at = timelines.size() > 1 ? "at " + tl.target.name + ": " : "";
        if (tl.best == tl.rows.size()) {
            std::printf("%sno epoch of the window locates an emitter at the target\n", at.c_str());
            continue;
        }
        const gdop::Ellipse& b = tl.rows[tl.best].ellipse;
        std::printf("%sbest epoch %s: semi-major %.1f m, semi-minor %.1f m, GDOP %.1f m\n",
                    at.c_str(), gdop::Format_Utc_Time(tl.rows[tl.best].t_utc_s).c_str(),
                    b.semi_major_m, b.semi_minor_m, b.gdop_m);
        const gdop::Ellipse& w = tl.rows[tl.worst].ellipse;
        std::printf("%sworst epoch %s: semi-major %.1f m\n", at.c_str(),
                    gdop::Format_Utc_Time(tl.rows[tl.worst].t_utc_s).c_str(), w.semi_major_m);
    }
    return 0;
}

gdop::Map Map_Over_Window(const Scenario& s, Reduce r, gdop::Run_Options ro, bool quiet,
                          std::vector<double>* argmin_utc_s) {
    const std::vector<double> epochs = Window(s);
    Map acc;
    std::vector<double> count;  // mean: epochs with a value at each node
    std::vector<double> when;   // argmin: the epoch of each node's minimum
    const gdop::Grid_Size size = gdop::Map_Size(s);
    Epoch_Bar bar(!quiet, epochs.size(),
                  static_cast<std::int64_t>(size.n_lat) * static_cast<std::int64_t>(size.n_lon));
    std::size_t current = 0;
    ro.progress = [&](std::int64_t done, std::int64_t total) {
        bar.Update(current,
                   total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0);
    };
    for (std::size_t i = 0; i < epochs.size(); ++i) {
        current = i;
        const gdop::Engine engine(s, epochs[i]);  // prepared once per epoch
        Map m = engine.Compute_Map(std::nullopt, ro);
        const std::size_t n = m.gdop_m.size();
        if (i == 0) {
            acc = std::move(m);
            count.assign(r == Reduce::kMean ? n : 0, 0.0);
            when.assign(r == Reduce::kArgmin ? n : 0, kNaN);
            for (std::size_t k = 0; k < n; ++k) {
                if (std::isnan(acc.gdop_m[k])) continue;
                if (r == Reduce::kMean) count[k] = 1.0;
                if (r == Reduce::kArgmin) when[k] = epochs[i];
            }
            continue;
        }
        double* out = acc.gdop_m.data();
        for (std::size_t k = 0; k < n; ++k) {
            const double v = m.gdop_m[k];
            if (std::isnan(v)) continue;
            const bool none = std::isnan(out[k]);
            switch (r) {
                case Reduce::kMin:
                    if (none || v < out[k]) out[k] = v;
                    break;
                case Reduce::kArgmin:
                    if (none || v < out[k]) {
                        out[k] = v;
                        when[k] = epochs[i];
                    }
                    break;
                case Reduce::kMax:
                    if (none || v > out[k]) out[k] = v;
                    break;
                case Reduce::kMean:
                    out[k] = none ? v : out[k] + v;  // summed, divided at the end
                    count[k] += 1.0;
                    break;
            }
            acc.mask.data()[k] = gdop::Node_Status::kValue;
        }
    }
    bar.Update(epochs.size() - 1, 1.0);
    if (r == Reduce::kMean)
        for (std::size_t k = 0; k < acc.gdop_m.size(); ++k)
            if (count[k] > 0) acc.gdop_m.data()[k] /= count[k];
    if (argmin_utc_s) *argmin_utc_s = std::move(when);
    return acc;
}

std::string Over_Title(const Scenario& s, Reduce r) {
    const std::vector<double> epochs = Window(s);
    static const char* const kWhat[] = {"minimum", "maximum", "mean", "minimum"};
    char span[96];
    std::snprintf(span, sizeof span, " of %zu epochs over %.4g h from ", epochs.size(),
                  (epochs.back() - epochs.front()) / 3600.0);
    return std::string(kWhat[static_cast<int>(r)]) + span + gdop::Format_Utc_Time(epochs.front());
}

void Write_Argmin_CSV(int fd, const std::string& name, const Map& m,
                      const std::vector<double>& argmin_utc_s) {
    std::string text = "lat_deg,lon_deg,gdop_min_m,argmin_utc\n";
    for (int i = 0; i < m.n_lat; ++i)
        for (int j = 0; j < m.n_lon; ++j) {
            const std::size_t q = static_cast<std::size_t>(i) * static_cast<std::size_t>(m.n_lon) +
                                  static_cast<std::size_t>(j);
            text += Number_Text(m.lat_deg[static_cast<std::size_t>(i)]) + ',' +
                    Number_Text(m.lon_deg[static_cast<std::size_t>(j)]) + ',' +
                    Number_Text(m.gdop_m[q]) + ',' +
                    (std::isnan(argmin_utc_s[q]) ? std::string()
                                                 : gdop::Format_Utc_Time(argmin_utc_s[q])) +
                    '\n';
            if (text.size() > (1u << 22)) {
                Write_Text(fd, text, name);
                text.clear();
            }
        }
    Write_Text(fd, text, name);
}

Map_Band Argmin_Band(const std::vector<double>& argmin_utc_s) {
    // float64: a double holds every epoch of a window to well under a
    // microsecond, and NaN marks a node without a value as in the other
    // bands (an int64 band would need a nodata value of its own).
    return {"argmin_utc", "UTC time of the smallest GDOP over the window",
            "s since 1970-01-01T00:00:00Z", argmin_utc_s.data(), true};
}

int Run_Compare(const Compare_Args& a, const std::atomic<bool>* cancel) {
    Scenario s = gdop::Load_Scenario(a.scenario);
    Apply_Overrides(s, a.overrides);
    Apply_Time_Flags(s, a.time);
    Require_Target(s);
    Require_Extensions(a.outputs, {".csv"}, "compare outputs: .csv");
    if (s.candidates.empty())
        throw Input_Error(s.path + ": compare needs [[candidates]] (satellites to try in a slot)");
    const std::vector<double> epochs = Window(s);
    Pending_Outputs pending(s.path);
    std::vector<int> reserved;
    for (const std::string& o : a.outputs)
        reserved.push_back(pending.Reserve(o));

    struct Result {
        std::string name, replaces;
        double best_m = kNaN, best_t = kNaN, median_m = kNaN, worst_m = kNaN;
        std::size_t fixes = 0;
    };
    // The scenario's own satellite in each slot a candidate would take,
    // then every candidate.
    std::vector<std::pair<int, gdop::Satellite>> options;
    for (const gdop::Candidate& c : s.candidates) {
        const auto own = std::find_if(options.begin(), options.end(), [&](const auto& o) {
            return o.first == c.slot &&
                   o.second.name == s.satellites[static_cast<std::size_t>(c.slot)].name;
        });
        if (own == options.end())
            options.push_back({c.slot, s.satellites[static_cast<std::size_t>(c.slot)]});
    }
    for (const gdop::Candidate& c : s.candidates)
        options.push_back({c.slot, c.satellite});
    std::vector<Result> results;
    try {
        Epoch_Bar bar(!a.quiet, options.size() * epochs.size());
        std::size_t step = 0;
        for (const auto& [slot, sat] : options) {
            Scenario trial = s;
            trial.satellites[static_cast<std::size_t>(slot)] = sat;
            trial.candidates.clear();
            Result r;
            r.name = sat.name;
            r.replaces = "sat" + std::to_string(slot + 1);
            std::vector<double> axes;
            for (std::size_t i = 0; i < epochs.size(); ++i, ++step) {
                Poll(cancel);
                bar.Update(step, 0.0);
                const gdop::Engine engine(trial, epochs[i]);
                const gdop::Ellipse e = engine.Compute_Ellipse(std::nullopt);
                if (e.status != gdop::Node_Status::kValue) continue;
                axes.push_back(e.semi_major_m);
                if (std::isnan(r.best_m) || e.semi_major_m < r.best_m) {
                    r.best_m = e.semi_major_m;
                    r.best_t = epochs[i];
                }
            }
            r.fixes = axes.size();
            if (!axes.empty()) {
                std::sort(axes.begin(), axes.end());
                const std::size_t n = axes.size();
                r.median_m = n % 2 ? axes[n / 2] : 0.5 * (axes[n / 2 - 1] + axes[n / 2]);
                r.worst_m = axes.back();
            }
            results.push_back(r);
        }
    } catch (const Cancelled_Run&) {
        pending.Remove_All();
        std::fprintf(stderr, "gdop: interrupted; no output written\n");
        return 130;
    }
    // Ranked by the best ellipse, then the median; options without a fix last.
    std::stable_sort(results.begin(), results.end(), [](const Result& x, const Result& y) {
        if (std::isnan(x.best_m) != std::isnan(y.best_m)) return std::isnan(y.best_m);
        if (x.best_m != y.best_m) return x.best_m < y.best_m;
        return x.median_m < y.median_m;
    });
    std::printf("%-4s %-24s %-8s %14s  %-22s %14s %14s\n", "rank", "satellite", "replaces",
                "best_major_m", "best_time_utc", "median_major_m", "worst_major_m");
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        std::printf("%-4zu %-24s %-8s %14.1f  %-22s %14.1f %14.1f\n", i + 1, r.name.c_str(),
                    r.replaces.c_str(), r.best_m,
                    std::isnan(r.best_t) ? "-" : gdop::Format_Utc_Time(r.best_t).c_str(),
                    r.median_m, r.worst_m);
    }
    std::ostringstream f;
    f << "rank,satellite,replaces,best_semi_major_m,best_time_utc,median_semi_major_m,"
         "worst_semi_major_m,epochs_with_fix,epochs\n";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        f << i + 1 << ",\"" << r.name << "\"," << r.replaces << ',' << Number_Text(r.best_m) << ','
          << (std::isnan(r.best_t) ? "" : gdop::Format_Utc_Time(r.best_t)) << ','
          << Number_Text(r.median_m) << ',' << Number_Text(r.worst_m) << ',' << r.fixes << ','
          << epochs.size() << '\n';
    }
    for (std::size_t k = 0; k < a.outputs.size(); ++k)
        Write_Text(pending.Fd(reserved[k]), f.str(), a.outputs[k]);
    pending.Commit_All();
    return 0;
}

}  // namespace gdop_cli
