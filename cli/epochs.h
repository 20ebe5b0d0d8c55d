// epochs -- what the tool's commands over time share: the epochs of a
// scenario's window, a progress bar over them, and text written whole to a
// descriptor.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <gdop/engine.hpp>
#include <string>
#include <vector>

namespace gdop_cli {

// Window_Epochs -- the epochs of s's window ([time] start_utc, end_utc,
// step_s) as the engine lays them, UTC s. Throws gdop::Input_Error naming
// [time] for a bad window.
std::vector<double> Window_Epochs(const gdop::Scenario& s);

// Write_Text -- all of text through fd; name for messages. Throws
// Output_Error when a write fails.
void Write_Text(int fd, const std::string& text, const std::string& name);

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

}  // namespace gdop_cli
