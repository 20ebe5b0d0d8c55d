// page -- what the PLplot pictures share at their end.
#pragma once

#include <plplot.h>
#include <sys/stat.h>

#include <string>

#include "outputs/outputs.h"

namespace gdop_outputs {

// End_Page -- PLplot's page ended (plend flushes and closes its own
// duplicate of fd) and the file behind fd checked. Throws Output_Error
// naming path when nothing was written: PLplot reports no failure itself.
inline void End_Page(int fd, const std::string& path) {
    plend();
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0)
        throw Output_Error(path + ": the picture could not be written");
}

}  // namespace gdop_outputs
