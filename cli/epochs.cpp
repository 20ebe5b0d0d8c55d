/*
 * Lays out a window's epochs through the engine and writes text whole to a descriptor, going on
 * after short writes.
 */
#include "epochs.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "outputs/outputs.h"

namespace gdop_cli {

std::vector<double> Window_Epochs(const gdop::Scenario& s) {
    return gdop::Epochs(s.time, s.path + ": [time]");
}

void Write_Text(int fd, const std::string& text, const std::string& name) {
    const char* p = text.data();
    std::size_t n = text.size();
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        // A signal that arrives before anything is written leaves p and n unchanged, so the same
        // write is repeated.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            throw gdop_outputs::Output_Error(name + ": write failed (" + std::strerror(errno) +
                                             ")");
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

}  // namespace gdop_cli
