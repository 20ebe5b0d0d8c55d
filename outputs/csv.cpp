// CSV text: the map node by node, the ellipse's trace point by point.
//
// The map's text is formatted by several threads, each a block of rows at
// a time into its own large buffer, and each block is written at its place
// in the file (pwrite), so that copying the text into the page cache runs
// on all threads too: the bytes are those of one thread formatting and
// writing line by line.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "outputs/gdal_io.h"
#include "outputs/outputs.h"

namespace gdop_outputs {

namespace {

// Room one number's text may take ("-1.2345678901234567e-308").
constexpr std::size_t kNumberRoom = 32;
// Text a block holds before it is handed over, bytes.
constexpr std::size_t kBlockBytes = std::size_t{1} << 21;

char* Put_Number(char* p, double v) {
    if (std::isnan(v)) {
        std::memcpy(p, "nan", 3);
        return p + 3;
    }
    return std::to_chars(p, p + kNumberRoom, v).ptr;
}

class Map_Text {
  public:
    Map_Text(const Map& m) : m_(m) {
        lon_.reserve(m.lon_deg.size());
        for (double v : m.lon_deg)
            lon_.push_back(Number_Text(v));
        for (const std::string& t : lon_)
            max_lon_ = std::max(max_lon_, t.size());
        const std::size_t line =
            kNumberRoom + max_lon_ + (1 + m.sources_m.size()) * (kNumberRoom + 1) + 3;
        rows_per_block_ = std::max<std::size_t>(
            1, kBlockBytes / (line * std::max<std::size_t>(1, static_cast<std::size_t>(m.n_lon))));
    }
    long long Blocks() const {
        return static_cast<long long>((static_cast<std::size_t>(m_.n_lat) + rows_per_block_ - 1) /
                                      rows_per_block_);
    }
    // Format block b (rows b*rows_per_block_ on) into out.
    void Format(long long b, std::string& out) const {
        const std::size_t i0 = static_cast<std::size_t>(b) * rows_per_block_;
        const std::size_t i1 = std::min(i0 + rows_per_block_, static_cast<std::size_t>(m_.n_lat));
        const std::size_t nLon = static_cast<std::size_t>(m_.n_lon);
        const std::size_t line =
            kNumberRoom + max_lon_ + (1 + m_.sources_m.size()) * (kNumberRoom + 1) + 3;
        out.resize((i1 - i0) * nLon * line);
        char* p = out.data();
        for (std::size_t i = i0; i < i1; ++i) {
            char lat[kNumberRoom];
            const std::size_t lat_n =
                static_cast<std::size_t>(Put_Number(lat, m_.lat_deg[i]) - lat);
            for (std::size_t j = 0; j < nLon; ++j) {
                const std::size_t n = i * nLon + j;
                std::memcpy(p, lat, lat_n);
                p += lat_n;
                *p++ = ',';
                std::memcpy(p, lon_[j].data(), lon_[j].size());
                p += lon_[j].size();
                *p++ = ',';
                p = Put_Number(p, m_.gdop_m[n]);
                for (const Values& src : m_.sources_m) {
                    *p++ = ',';
                    p = Put_Number(p, src[n]);
                }
                *p++ = '\n';
            }
        }
        out.resize(static_cast<std::size_t>(p - out.data()));
    }

  private:
    const Map& m_;
    std::vector<std::string> lon_;
    std::size_t max_lon_ = 0;
    std::size_t rows_per_block_ = 1;
};

}  // namespace

namespace {

// Write n bytes at offset off of fd. Throws Output_Error naming final.
void Write_All_At(int fd, const char* p, std::size_t n, off_t off, const std::string& final) {
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            throw Output_Error(final + ": write failed (" + std::strerror(w < 0 ? errno : EIO) +
                               ")");
        p += w;
        n -= static_cast<std::size_t>(w);
        off += w;
    }
}

// One thread: format and write block after block.
void Write_In_Turn(const Destination& d, const Map_Text& text, const Run_Context& ctx) {
    std::string buf;
    for (long long b = 0; b < text.Blocks() && !ctx.Cancelled(); ++b) {
        text.Format(b, buf);
        Write_All(d.fd, buf.data(), buf.size(), d.final);
    }
}

}  // namespace

void Write_Map_CSV(const Destination& d, const Map& m, const Run_Context& ctx) {
    std::string head = "lat_deg,lon_deg,gdop_m";
    for (std::size_t k = 0; k < m.sources_m.size(); ++k)
        head += std::string(",") + Source_Key(m.sources[k]);
    head += '\n';
    Write_All(d.fd, head.data(), head.size(), d.final);

    const Map_Text text(m);
    const long long blocks = text.Blocks();
    const int workers = std::max(1, std::min<int>(ctx.threads, static_cast<int>(blocks)));
    const off_t base = lseek(d.fd, 0, SEEK_CUR);
    if (workers == 1 || base < 0) {  // one thread, or a descriptor without positions
        Write_In_Turn(d, text, ctx);
        return;
    }
    // Each thread formats a block, takes the next position in block order
    // (known once the blocks before it have their lengths), and writes its
    // block there while the others format and write theirs.
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<long long> next{0};
    long long turn = 0;  // the block whose position is next to be given
    off_t end = base;
    bool stop = false;
    std::exception_ptr error;
    auto fail = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(mu);
        if (e && !error) error = e;
        stop = true;
        cv.notify_all();
    };
    auto work = [&] {
        std::string buf;
        try {
            for (;;) {
                if (ctx.Cancelled()) return fail(nullptr);
                const long long b = next.fetch_add(1);
                if (b >= blocks) return;
                text.Format(b, buf);
                off_t at;
                {
                    std::unique_lock<std::mutex> lock(mu);
                    cv.wait(lock, [&] { return stop || turn == b; });
                    if (stop) return;
                    at = end;
                    end += static_cast<off_t>(buf.size());
                    ++turn;
                }
                cv.notify_all();
                Write_All_At(d.fd, buf.data(), buf.size(), at, d.final);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < workers; ++t)
        pool.emplace_back(work);
    for (std::thread& t : pool)
        t.join();
    if (error) std::rethrow_exception(error);
    // Leave the descriptor at the end of the text, as a sequential write would.
    if (lseek(d.fd, end, SEEK_SET) < 0)
        throw Output_Error(d.final + ": write failed (" + std::strerror(errno) + ")");
}

void Write_Ellipse_CSV(const Destination& d, const Ellipse& e) {
    std::string o = "lon_deg,lat_deg\n";
    for (std::size_t k = 0; k + 1 < e.trace_deg.size(); k += 2)
        o += Number_Text(e.trace_deg[k]) + "," + Number_Text(e.trace_deg[k + 1]) + "\n";
    Write_All(d.fd, o.data(), o.size(), d.final);
}

}  // namespace gdop_outputs
