// fix -- the tool's fixes: gdop locate (measurements in, every place that
// explains them out, with its ellipse) and gdop simulate (simulated fixes
// at a target held against the predicted ellipse).
#pragma once

#include <atomic>
#include <cstdint>
#include <gdop/engine.hpp>
#include <optional>
#include <string>
#include <vector>

#include "overrides.h"
#include "timeline.h"

namespace gdop_cli {

// Exit status of gdop locate when no place explains the measurements (the
// outputs are written, marked inconsistent).
inline constexpr int kExitInconsistent = 3;

struct Locate_Args {
    std::string scenario, measurements;
    std::vector<std::string> outputs;  // .csv, vector formats
    std::vector<double> area;          // LAT_MIN LAT_MAX LON_MIN LON_MAX, deg
    std::optional<double> step;        // deg, with area
    double probability = 0.95;
    bool quiet = false;
};
int Run_Locate(const Locate_Args& a, const std::atomic<bool>* cancel);

struct Simulate_Args {
    std::string scenario;
    std::vector<std::string> outputs;  // .csv, .png
    int trials = 1000;
    std::uint64_t seed = 1;
    int threads = 0;
    bool quiet = false;
    Overrides overrides;  // target
    Time_Flags time;      // --at
};
int Run_Simulate(const Simulate_Args& a, const std::atomic<bool>* cancel);

}  // namespace gdop_cli
