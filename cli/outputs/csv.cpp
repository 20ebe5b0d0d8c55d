// CSV text: the map node by node, the ellipse's trace point by point.
//
// The map's text is formatted by several threads, each a block of rows at
// a time into its own large buffer, and the blocks are written in order by
// the calling thread: the bytes are those of one thread formatting line by
// line, written at the speed of the shortest-text conversion on all cores.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "outputs/gdal_io.h"
#include "outputs/outputs.h"

namespace gdop_cli {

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

struct Block {
    std::string text;
    long long index = -1;  // the block the text holds, -1 when free
};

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

void Write_Map_CSV(const Destination& d, const Map& m, const Run_Context& ctx) {
    std::string head = "lat_deg,lon_deg,gdop_m";
    for (std::size_t k = 0; k < m.sources_m.size(); ++k)
        head += std::string(",") + Source_Key(static_cast<Source>(k));
    head += '\n';
    Write_All(d.fd, head.data(), head.size(), d.final);

    const Map_Text text(m);
    const long long blocks = text.Blocks();
    const int workers = std::max(1, std::min<int>(ctx.threads, static_cast<int>(blocks)));
    // Two blocks per worker: one being formatted while the other waits.
    std::vector<Block> slots(static_cast<std::size_t>(2 * workers));
    std::mutex mu;
    std::condition_variable cv;
    long long next = 0, written = 0;
    bool stop = false;

    auto work = [&] {
        for (;;) {
            long long b;
            {
                std::unique_lock<std::mutex> lock(mu);
                cv.wait(lock, [&] {
                    return stop || next >= blocks ||
                           next - written < static_cast<long long>(slots.size());
                });
                if (stop || next >= blocks) return;
                b = next++;
            }
            Block& s = slots[static_cast<std::size_t>(b) % slots.size()];
            std::string buf;
            buf.swap(s.text);  // the slot is free: its old text was written
            text.Format(b, buf);
            {
                std::lock_guard<std::mutex> lock(mu);
                s.text.swap(buf);
                s.index = b;
            }
            cv.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < workers; ++t)
        pool.emplace_back(work);
    auto finish = [&] {
        {
            std::lock_guard<std::mutex> lock(mu);
            stop = true;
        }
        cv.notify_all();
        for (std::thread& t : pool)
            t.join();
    };
    try {
        for (long long b = 0; b < blocks; ++b) {
            if (ctx.Cancelled()) break;
            Block& s = slots[static_cast<std::size_t>(b) % slots.size()];
            std::string out;
            {
                std::unique_lock<std::mutex> lock(mu);
                cv.wait(lock, [&] { return s.index == b; });
                out.swap(s.text);
            }
            Write_All(d.fd, out.data(), out.size(), d.final);
            {
                std::lock_guard<std::mutex> lock(mu);
                s.text.swap(out);  // keep the buffer's memory for the next block
                s.index = -1;
                ++written;
            }
            cv.notify_all();
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void Write_Ellipse_CSV(const Destination& d, const Ellipse& e) {
    std::string o = "lon_deg,lat_deg\n";
    for (std::size_t k = 0; k + 1 < e.trace_deg.size(); k += 2)
        o += Number_Text(e.trace_deg[k]) + "," + Number_Text(e.trace_deg[k + 1]) + "\n";
    Write_All(d.fd, o.data(), o.size(), d.final);
}

}  // namespace gdop_cli
