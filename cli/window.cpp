#include "window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

#include "epochs.h"
#include "timeline.h"

namespace gdop_cli {

using gdop::Geometry_Name;
using gdop::Map;
using gdop::Scenario;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool Covered(Reduce r) {
    return r == Reduce::kBelow || r == Reduce::kLongestGap;
}

// The running reduction of every node. The first epoch's map becomes the
// result (its axes and its values as the start); each later epoch is
// folded into it block by block on the engine's threads, each node by
// exactly one thread, the epochs in the window's order.
class Window_Fold {
  public:
    Window_Fold(const Reduction& r, std::size_t n, std::int64_t epochs)
        : r_(r), threshold_m_(r.threshold_km * 1000.0), epochs_(epochs) {
        if (r.kind == Reduce::kMean) count_.assign(n, 0.0);
        if (r.kind == Reduce::kArgmin) when_.assign(n, kNaN);
        // A window of fewer than 65536 epochs counts in 16 bits: the
        // counts, streamed once per epoch, take half the memory traffic.
        if (r.kind == Reduce::kBelow && epochs_ <= 0xffff) below16_.assign(n, 0);
        if (r.kind == Reduce::kBelow && epochs_ > 0xffff) below_.assign(n, 0);
        if (r.kind == Reduce::kLongestGap) {
            run_.assign(n, 0);
            longest_.assign(n, 0);
        }
    }

    // Nodes [first, first + count) of the first epoch, at t_utc_s: values
    // and mask are the result's own.
    void Start(std::size_t first, std::size_t count, const double* v, double t_utc_s) {
        for (std::size_t k = first; k < first + count; ++k) {
            const double x = v[k - first];
            if (!count_.empty()) count_[k] = std::isnan(x) ? 0.0 : 1.0;
            if (!when_.empty() && !std::isnan(x)) when_[k] = t_utc_s;
        }
        Cover(first, count, v);
    }

    // Nodes [first, first + count) of a later epoch folded into out; one
    // loop per reduction, each free of the others' work and of branches.
    // After the last epoch (last) their mask is settled.
    void Add(std::size_t first, std::size_t count, const double* v, double t_utc_s, double* out,
             gdop::Node_Status* mask, bool last) {
        Cover(first, count, v);
        Fold_Values(first, count, v, t_utc_s, out);
        if (last) Settle(first, count, out, mask);
    }

    // The figure of every node; the mean divided by its count.
    std::vector<double> Finish(gdop::Map& m, double step_s) {
        if (r_.kind == Reduce::kMean)
            for (std::size_t k = 0; k < count_.size(); ++k)
                if (count_[k] > 0) m.gdop_m.data()[k] /= count_[k];
        if (r_.kind == Reduce::kArgmin) return std::move(when_);
        std::vector<double> f(std::max({below_.size(), below16_.size(), longest_.size()}));
        for (std::size_t k = 0; k < f.size(); ++k)
            f[k] = r_.kind != Reduce::kBelow ? static_cast<double>(longest_[k]) * step_s
                   : below16_.empty()
                       ? static_cast<double>(below_[k]) / static_cast<double>(epochs_)
                       : static_cast<double>(below16_[k]) / static_cast<double>(epochs_);
        return f;
    }

  private:
    void Fold_Values(std::size_t first, std::size_t count, const double* v, double t_utc_s,
                     double* out) {
        switch (r_.kind) {
            case Reduce::kMax:
                return Fold(first, count, v, out, [](double x, double o) { return !(x <= o); });
            case Reduce::kMean:
                return Sum(first, count, v, out);
            case Reduce::kArgmin:
                return Argmin(first, count, v, t_utc_s, out);
            default:  // the minimum: the first epoch of it on ties
                return Fold(first, count, v, out, [](double x, double o) { return !(x >= o); });
        }
    }

    // The status of nodes [first, first + count) once the last epoch is
    // folded, by the reduced value as a map's by its value: a value where
    // it is finite, no fix where it is infinite; where no epoch gave a
    // value (NaN) the first epoch's status says why.
    static void Settle(std::size_t first, std::size_t count, const double* out,
                       gdop::Node_Status* mask) {
        for (std::size_t k = first; k < first + count; ++k)
            if (!std::isnan(out[k]))
                mask[k] =
                    std::isfinite(out[k]) ? gdop::Node_Status::kValue : gdop::Node_Status::kNoFix;
    }

    // A node's value x replaces o where x is one and o none, or better(x,
    // o) (false when x is NaN; true when o is NaN and x is not).
    template <class Better>
    static void Fold(std::size_t first, std::size_t count, const double* v, double* out,
                     const Better& better) {
        for (std::size_t k = first; k < first + count; ++k) {
            const double x = v[k - first], o = out[k];
            out[k] = !std::isnan(x) && better(x, o) ? x : o;
        }
    }

    void Sum(std::size_t first, std::size_t count, const double* v, double* out) {
        for (std::size_t k = first; k < first + count; ++k) {
            const double x = v[k - first], o = out[k];
            const bool has = !std::isnan(x);
            out[k] = has ? (std::isnan(o) ? x : o + x) : o;  // summed, divided at the end
            count_[k] += has ? 1.0 : 0.0;
        }
    }

    void Argmin(std::size_t first, std::size_t count, const double* v, double t_utc_s,
                double* out) {
        for (std::size_t k = first; k < first + count; ++k) {
            const double x = v[k - first], o = out[k];
            const bool take = !std::isnan(x) && !(x >= o);
            out[k] = take ? x : o;
            when_[k] = take ? t_utc_s : when_[k];
        }
    }

    // As gdop::Coverage_Fold, in 16- or 32-bit counters to keep a large
    // map's accumulators small: below counts the epochs below the
    // threshold, longest-gap keeps the current and longest runs not below it.
    void Cover(std::size_t first, std::size_t count, const double* v) {
        if (!below16_.empty()) Count_Below(first, count, v, below16_.data());
        if (!below_.empty()) Count_Below(first, count, v, below_.data());
        if (r_.kind != Reduce::kLongestGap) return;
        for (std::size_t k = first; k < first + count; ++k) {
            const std::int32_t run = v[k - first] < threshold_m_ ? 0 : run_[k] + 1;
            run_[k] = run;
            longest_[k] = std::max(longest_[k], run);
        }
    }

    template <class Count>
    void Count_Below(std::size_t first, std::size_t count, const double* v, Count* below) const {
        for (std::size_t k = first; k < first + count; ++k)
            below[k] = static_cast<Count>(below[k] + (v[k - first] < threshold_m_ ? 1 : 0));
    }

    Reduction r_;
    double threshold_m_;
    std::int64_t epochs_;
    std::vector<double> count_, when_;
    std::vector<std::uint16_t> below16_;
    std::vector<std::int32_t> below_, run_, longest_;
};

std::string Threshold_Text(double km) {
    char t[64];
    std::snprintf(t, sizeof t, "%.6g km", km);
    return t;
}

}  // namespace

Reduction Reduction_Of(const std::string& name, double threshold_km) {
    Reduction r;
    r.kind = name == "max"           ? Reduce::kMax
             : name == "mean"        ? Reduce::kMean
             : name == "argmin"      ? Reduce::kArgmin
             : name == "below"       ? Reduce::kBelow
             : name == "longest-gap" ? Reduce::kLongestGap
                                     : Reduce::kMin;
    const bool given = !std::isnan(threshold_km);
    if (Covered(r.kind) && !given)
        throw gdop::Input_Error("--reduce " + name +
                                " needs --threshold-km (the GDOP that serves a place, km)");
    if (!Covered(r.kind) && given)
        throw gdop::Input_Error("--threshold-km goes with --reduce below or longest-gap");
    if (given && !(threshold_km > 0.0 && std::isfinite(threshold_km)))
        throw gdop::Input_Error("--threshold-km: a positive number of km");
    r.threshold_km = threshold_km;
    return r;
}

Window_Map Map_Over_Window(const Scenario& s, const Reduction& r, gdop::Run_Options ro,
                           bool quiet) {
    const std::vector<double> epochs = Window_Epochs(s);
    const gdop::Grid_Size size = gdop::Map_Size(s);
    const std::size_t n =
        static_cast<std::size_t>(size.n_lat) * static_cast<std::size_t>(size.n_lon);
    Epoch_Bar bar(!quiet, epochs.size(), static_cast<std::int64_t>(n));
    std::size_t current = 0;
    ro.progress = [&](std::int64_t done, std::int64_t total) {
        bar.Update(current,
                   total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0);
    };
    Window_Fold fold(r, n, static_cast<std::int64_t>(epochs.size()));
    Window_Map w;
    for (std::size_t i = 0; i < epochs.size(); ++i) {
        current = i;
        const double t = epochs[i];
        const auto fold_block = [&, i, t](std::size_t first, std::size_t count, const double* v,
                                          const gdop::Node_Status*) {
            if (i == 0)
                fold.Start(first, count, v, t);
            else
                fold.Add(first, count, v, t, w.map.gdop_m.data(), w.map.mask.data(),
                         i + 1 == epochs.size());
        };
        const gdop::Engine engine(s, t);  // prepared once per epoch
        // The first epoch's map is the result; the later ones are only
        // folded, each block from its core's cache, never written out.
        if (i == 0)
            engine.Compute_Map_Into(w.map, std::nullopt, ro, fold_block);
        else
            engine.Compute_Blocks(std::nullopt, ro, fold_block);
    }
    bar.Update(epochs.size() - 1, 1.0);
    w.figure = fold.Finish(w.map, s.time.step_s ? *s.time.step_s : 0.0);
    // Moving satellites are at no one place over the window: the reduced
    // map has no epoch and no states (fixed ones keep theirs).
    if (w.map.epoch_utc_s) {
        w.map.epoch_utc_s.reset();
        w.map.states.clear();
    }
    return w;
}

std::string Over_Title(const Scenario& s, const Reduction& r) {
    const std::vector<double> epochs = Window_Epochs(s);
    std::string what = "minimum";
    if (r.kind == Reduce::kMax) what = "maximum";
    if (r.kind == Reduce::kMean) what = "mean";
    if (r.kind == Reduce::kBelow)
        what = "minimum, and fraction below " + Threshold_Text(r.threshold_km) + ",";
    if (r.kind == Reduce::kLongestGap)
        what = "minimum, and longest gap not below " + Threshold_Text(r.threshold_km) + ",";
    char span[96];
    std::snprintf(span, sizeof span, " of %zu epochs over %.4g h from ", epochs.size(),
                  (epochs.back() - epochs.front()) / 3600.0);
    return what + span + gdop::Format_Utc_Time(epochs.front());
}

std::string Titled(const Scenario& s, const std::string& what) {
    return (s.name.empty() ? std::string(Geometry_Name(s.geometry)) : s.name) + ": " + what;
}

std::string Map_Title(const Scenario& s, const gdop_outputs::Result_Time& when,
                      const std::string& over) {
    if (!over.empty()) return Titled(s, over);
    if (!when.moving) return s.name;
    return (s.name.empty() ? std::string(Geometry_Name(s.geometry)) + " GDOP map" : s.name) +
           " at " + gdop::Format_Utc_Time(when.utc_s);
}

gdop_outputs::Result_Time Over_Time(const Scenario& s, const Reduction& r) {
    static const char* const kMethod[] = {"minimum", "maximum", "mean",
                                          "minimum", "minimum", "minimum"};
    const std::vector<double> epochs = Window_Epochs(s);
    gdop_outputs::Result_Time t;
    t.moving = true;
    t.utc_s = epochs.front();
    t.end_utc_s = epochs.back();
    t.epochs = static_cast<int>(epochs.size());
    t.cell_method = kMethod[static_cast<int>(r.kind)];
    return t;
}

gdop_outputs::Result_Time Epoch_Time(const Scenario& s) {
    gdop_outputs::Result_Time t;
    t.moving = gdop::Moves(s);
    if (t.moving) t.utc_s = t.end_utc_s = Epoch_Of(s);
    return t;
}

void Write_Figure_CSV(int fd, const std::string& name, const Reduction& r, const Window_Map& w) {
    const Map& m = w.map;
    const gdop_outputs::Map_Band band = Figure_Band(r, w);
    std::string text = "lat_deg,lon_deg,gdop_min_m," + band.name + "\n";
    for (int i = 0; i < m.n_lat; ++i)
        for (int j = 0; j < m.n_lon; ++j) {
            const std::size_t q = static_cast<std::size_t>(i) * static_cast<std::size_t>(m.n_lon) +
                                  static_cast<std::size_t>(j);
            const double f = w.figure[q];
            text += gdop_outputs::Number_Text(m.lat_deg[static_cast<std::size_t>(i)]) + ',' +
                    gdop_outputs::Number_Text(m.lon_deg[static_cast<std::size_t>(j)]) + ',' +
                    gdop_outputs::Number_Text(m.gdop_m[q]) + ',' +
                    (r.kind != Reduce::kArgmin ? gdop_outputs::Number_Text(f)
                     : std::isnan(f)           ? std::string()
                                               : gdop::Format_Utc_Time(f)) +
                    '\n';
            if (text.size() > (1u << 22)) {
                Write_Text(fd, text, name);
                text.clear();
            }
        }
    Write_Text(fd, text, name);
}

gdop_outputs::Map_Band Figure_Band(const Reduction& r, const Window_Map& w) {
    const std::string thr = Threshold_Text(r.threshold_km);
    if (r.kind == Reduce::kBelow)
        return {"below_fraction", "fraction of the window's epochs with GDOP below " + thr, "1",
                w.figure.data(), false};
    if (r.kind == Reduce::kLongestGap)
        return {"longest_gap_s", "longest run of epochs with GDOP not below " + thr, "s",
                w.figure.data(), false};
    // float64: a double holds every epoch of a window to well under a
    // microsecond, and NaN marks a node without a value as in the other
    // bands (an int64 band would need a nodata value of its own).
    return {"argmin_utc", "UTC time of the smallest GDOP over the window",
            "s since 1970-01-01T00:00:00Z", w.figure.data(), true};
}

std::string Figure_Summary(const Reduction& r, const Window_Map& w, double step_s) {
    if (!Covered(r.kind)) return "";
    const Map& m = w.map;
    const double kDegToRad = gdop::kPi / 180.0;
    // Over the nodes that see the satellites at some epoch, each weighted
    // by cos(latitude) as the map's own summary weighs them.
    double area = 0.0, sum = 0.0, at_best = 0.0, at_worst = 0.0, worst_gap = 0.0;
    for (int i = 0; i < m.n_lat; ++i) {
        const double c = std::cos(m.lat_deg[static_cast<std::size_t>(i)] * kDegToRad);
        for (int j = 0; j < m.n_lon; ++j) {
            const std::size_t q = static_cast<std::size_t>(i) * static_cast<std::size_t>(m.n_lon) +
                                  static_cast<std::size_t>(j);
            if (m.mask[q] == gdop::Node_Status::kNotVisible) continue;
            const double f = w.figure[q];
            area += c;
            sum += c * f;
            if (r.kind == Reduce::kBelow) {
                at_best += f == 1.0 ? c : 0.0;
                at_worst += f == 0.0 ? c : 0.0;
            } else {
                at_best += f == 0.0 ? c : 0.0;
                worst_gap = std::max(worst_gap, f);
            }
        }
    }
    if (!(area > 0.0)) return "  no node sees the satellites at any epoch of the window\n";
    const std::string thr = Threshold_Text(r.threshold_km);
    char line[256];
    if (r.kind == Reduce::kBelow)
        std::snprintf(line, sizeof line,
                      "  below %s: %.1f %% of the window on average over the visible area; "
                      "%.1f %% of it always, %.1f %% never\n",
                      thr.c_str(), 100.0 * sum / area, 100.0 * at_best / area,
                      100.0 * at_worst / area);
    else
        std::snprintf(line, sizeof line,
                      "  longest gap not below %s: %.4g h on average over the visible area, at "
                      "most %.4g h; %.1f %% of it without a gap (step %.6g s)\n",
                      thr.c_str(), sum / area / 3600.0, worst_gap / 3600.0, 100.0 * at_best / area,
                      step_s);
    return line;
}

}  // namespace gdop_cli
