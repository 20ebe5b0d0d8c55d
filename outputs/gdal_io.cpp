/*
 * Stands between GDAL, which writes to named files, and callers that hold only a descriptor. A
 * file is built in a Mem_Dir or Private_Dir, then passed on by Copy_To_Fd or Copy_File_To_Fd, both
 * of which end in Write_All, and the directory's destructor clears it away. Failures throw
 * Output_Error, but a set stop flag just ends a copy early and returns normally, so the caller
 * must check the flag before using the output.
 */
#include "outputs/gdal_io.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <fcntl.h>
#include <gdal.h>
#include <ogr_api.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace gdop_outputs {

namespace {

// Bytes written between two looks at the stop flag: well under 0.1 s.
constexpr std::size_t kPiece = std::size_t{8} << 20;

}  // namespace

void Gdal_Init() {
    static std::once_flag once;
    std::call_once(once, [] {
        GDALAllRegister();
        OGRRegisterAll();
    });
}

Mem_Dir::Mem_Dir() {
    // The memory file system is shared by the whole process, so the atomic counter keeps
    // directories made on different threads apart.
    static std::atomic<unsigned> counter{0};
    dir_ = "/vsimem/gdop-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    VSIMkdir(dir_.c_str(), 0700);
}

Mem_Dir::~Mem_Dir() {
    VSIRmdirRecursive(dir_.c_str());
}

Private_Dir::Private_Dir(const std::string& final) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gdop-XXXXXX";
    // mkdtemp replaces the X's in place and needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw Output_Error(final + ": cannot make a temporary directory (" + std::strerror(errno) +
                           ")");
    dir_.assign(name.data());
}

Private_Dir::~Private_Dir() {
    VSIRmdirRecursive(dir_.c_str());
}

void Write_All(int fd, const char* p, std::size_t n, const std::string& final) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno, so it is reported as EIO rather than looping forever.
        if (w <= 0)
            throw Output_Error(final + ": write failed (" + std::strerror(w < 0 ? errno : EIO) +
                               ")");
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void Copy_To_Fd(const std::string& vsi_path, int fd, const std::string& final,
                const Run_Context& ctx) {
    vsi_l_offset len = 0;
    // FALSE leaves the buffer with the memory file, so the pointer holds only while that file
    // exists.
    const GByte* p = VSIGetMemFileBuffer(vsi_path.c_str(), &len, FALSE);
    if (!p) throw Output_Error(final + ": GDAL wrote no file");
    const char* c = reinterpret_cast<const char*>(p);
    std::size_t left = static_cast<std::size_t>(len);
    while (left > 0 && !ctx.Cancelled()) {
        const std::size_t n = std::min(left, kPiece);
        Write_All(fd, c, n, final);
        c += n;
        left -= n;
    }
}

void Copy_File_To_Fd(const std::string& path, int fd, const std::string& final,
                     const Run_Context& ctx) {
    const int in = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) throw Output_Error(final + ": GDAL wrote no file");
    std::vector<char> buf(kPiece);
    for (;;) {
        if (ctx.Cancelled()) break;
        const ssize_t r = read(in, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            close(in);
            throw Output_Error(final + ": cannot read GDAL's file (" + std::strerror(errno) + ")");
        }
        if (r == 0) break;
        try {
            Write_All(fd, buf.data(), static_cast<std::size_t>(r), final);
        } catch (...) {
            // The descriptor has no guard object, so it is closed by hand before the error goes
            // on.
            close(in);
            throw;
        }
    }
    close(in);
}

int Stop_Progress(double, const char*, void* ctx) {
    const auto* c = static_cast<const Run_Context*>(ctx);
    // A null ctx never stops GDAL.
    return c && c->Cancelled() ? FALSE : TRUE;
}

Output_Error Gdal_Error(const std::string& final, const std::string& what) {
    const char* msg = CPLGetLastErrorMsg();
    std::string m = final + ": " + what;
    if (msg && *msg) m += " (GDAL: " + std::string(msg) + ")";
    return Output_Error(m);
}

Gdal_Quiet::Gdal_Quiet() {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // Clears any earlier error, so that Gdal_Error cannot report a stale message.
    CPLErrorReset();
}

Gdal_Quiet::~Gdal_Quiet() {
    CPLPopErrorHandler();
}

// fn runs on several threads at once, so rows must not depend on each other, and an exception
// leaving it on a pool thread would end the process.
void Parallel_Rows(int n, int threads, const std::function<void(int)>& fn) {
    // Small jobs get fewer threads: 15 rows run on the caller's thread, 40 rows on at most 3.
    const int t = std::max(1, std::min(threads, n / 16 + 1));
    if (t == 1) {
        for (int r = 0; r < n; ++r)
            fn(r);
        return;
    }
    std::vector<std::thread> pool;
    for (int k = 0; k < t; ++k)
        pool.emplace_back([&, k] {
            // The product is taken in long long so it cannot overflow int. Each hi equals the next
            // lo, so no row is missed or repeated: 40 rows on 3 threads split at 13 and 26.
            const int lo = static_cast<int>(static_cast<long long>(n) * k / t);
            const int hi = static_cast<int>(static_cast<long long>(n) * (k + 1) / t);
            for (int r = lo; r < hi; ++r)
                fn(r);
        });
    for (std::thread& th : pool)
        th.join();
}

}  // namespace gdop_outputs
