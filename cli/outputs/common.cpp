#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outputs/outputs.h"

namespace gdop_cli {

std::string Number_Text(double v) {
    if (std::isnan(v)) return "nan";
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string Pending_Outputs::Reserve(const std::string& final) {
    // An existing regular file is replaced on success; anything else at
    // the name (a directory, a device) is refused now, before any work,
    // rather than failing at the rename after the others were renamed.
    struct stat st {};
    if (stat(final.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw Output_Error(final + ": is a directory");
        if (!S_ISREG(st.st_mode)) throw Output_Error(final + ": exists and is not a regular file");
    }
    const std::size_t slash = final.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : final.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? final : final.substr(slash + 1);
    const std::size_t dot = base.find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : base.substr(dot);
    std::string temp = dir + "." + base + ".tmp-XXXXXX" + ext;
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), static_cast<int>(ext.size()));
    if (fd < 0)
        throw Output_Error(final + ": cannot create a file there (" + std::strerror(errno) + ")");
    // Output files get the usual permissions, not mkstemp's 0600.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    temp.assign(name.data());
    entries_.push_back({temp, final});
    return temp;
}

void Pending_Outputs::Commit_All() {
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        if (std::rename(entries_[k].temp.c_str(), entries_[k].final.c_str()) != 0)
            throw Output_Error(entries_[k].final + ": cannot write (" + std::strerror(errno) + ")");
        entries_[k].temp.clear();
    }
    entries_.clear();
}

void Pending_Outputs::Remove_All() noexcept {
    for (const Entry& e : entries_)
        if (!e.temp.empty()) std::remove(e.temp.c_str());
    entries_.clear();
}

}  // namespace gdop_cli
