#include "window.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "epochs.h"

namespace gdop_cli {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

gdop::Map Map_Over_Window(const Scenario& s, Reduce r, gdop::Run_Options ro, bool quiet,
                          std::vector<double>* argmin_utc_s) {
    const std::vector<double> epochs = Window_Epochs(s);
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
    const std::vector<double> epochs = Window_Epochs(s);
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

}  // namespace gdop_cli
