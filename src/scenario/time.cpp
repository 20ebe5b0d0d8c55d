// time -- UTC times of the scenario and the command line, and the epochs
// of a window.
#include <cmath>
#include <string>
#include <vector>

#include "gdop/scenario.hpp"
#include "orbits/time_utc.h"

namespace gdop {

double Parse_Utc_Time(std::string_view text, const std::string& what) {
    const std::optional<double> t = orbits::Parse_Utc(text);
    if (!t)
        throw Input_Error(what + ": '" + std::string(text.substr(0, 64)) +
                          "' is not a UTC time such as 2026-12-24T06:00:00Z");
    return *t;
}

std::string Format_Utc_Time(double t_utc_s) {
    return orbits::Format_Utc(t_utc_s);
}

std::vector<double> Epochs(const Time_Settings& t, const std::string& what) {
    if (!t.start_utc_s || !t.end_utc_s || !t.step_s)
        throw Input_Error(what +
                          ": a window needs start_utc, end_utc and step_s ([time] or "
                          "--from, --to, --every)");
    const double a = *t.start_utc_s, b = *t.end_utc_s, h = *t.step_s;
    if (!(h > 0.0)) throw Input_Error(what + ": the step must be > 0 s");
    if (!(b >= a)) throw Input_Error(what + ": the window ends before it starts");
    // Each epoch from the start, not by repeated addition; the end is
    // included when it falls within a microsecond of a step.
    const double n = std::floor((b - a) / h + 1e-6 / h);
    constexpr double kMaxEpochs = 1e7;
    if (!(n < kMaxEpochs))
        throw Input_Error(what + ": more than 10^7 epochs in the window; take a longer step");
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(n) + 1);
    for (double k = 0; k <= n; k += 1.0)
        out.push_back(a + k * h);
    return out;
}

}  // namespace gdop
