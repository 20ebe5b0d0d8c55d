// Latency of the explorer's views: a full-resolution view of Europe on a
// 1600 x 900 panel (35..60 N, 10 W..30 E at 0.0275 deg: 910 x 1455 =
// 1,324,050 nodes) asked of gdop serve on loopback in the page's float32
// form, beside the engine's own time for the same grid.
//
//   view/engine/threads:<N>   Engine::Compute_Map of the grid on N threads
//                             (0: all cores), ms per map.
//   view/serve/clients:<C>    GET /api/map?...&format=f32nan (the page's
//                             form, GDOPMAP2: 5.3 MB) from C clients at
//                             once, each on its own connection, one request
//                             after the other; ms per request (wall time,
//                             request to last byte), so at 1 client the
//                             view's latency, at 16 a loaded server's.
//                             ratio_to_engine: that latency over the
//                             engine's all-core time for the grid, measured
//                             in the same run just before (engine_ms);
//                             wall_ratio: the wall time per request of all
//                             clients together over the same.
//   view/serve/f32/clients:1  the same with format=f32 (GDOPMAP1, a mask
//                             byte per node: 6.6 MB), at one client.
//
// Run: build/bench/bench/gdop_bench_serve [--benchmark_filter=...]
// (docs/performance.md quotes the figures and the machine).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gdop/engine.hpp"
#include "serve/server.h"

namespace {

const std::string kScenario = std::string(GDOP_EXAMPLES_DIR) + "/dtfo.toml";
const gdop::Area kEurope{35.0, 60.0, -10.0, 30.0, 0.0275};
const std::string kQuery = "/api/map?lat_min=35&lat_max=60&lon_min=-10&lon_max=30&step=0.0275";

// One server for the whole run, on a free loopback port.
struct Running {
    gdop_serve::Server server;
    int port;
    std::thread thread;

    explicit Running(const gdop_serve::Options& o)
        : server(o), port(server.Bind()), thread([this] { server.Run(); }) {}
    ~Running() {
        server.Stop();
        thread.join();
    }
};
std::unique_ptr<Running> g_server;
double g_engine_ms = 0.0;  // the engine's all-core time for the grid, median

const gdop::Engine& Engine() {
    static const gdop::Engine engine(gdop::Load_Scenario(kScenario));
    return engine;
}

// The median of 21 all-core maps of the grid, ms, after one to warm up.
double Engine_Ms() {
    std::vector<double> ms;
    for (int k = 0; k < 22; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        const gdop::Map m = Engine().Compute_Map(kEurope);
        benchmark::DoNotOptimize(m.gdop_m.data());
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    ms.erase(ms.begin());
    std::nth_element(ms.begin(), ms.begin() + 10, ms.end());
    return ms[10];
}

void BM_Engine_View(benchmark::State& state) {
    const gdop::Engine& engine = Engine();
    gdop::Run_Options o;
    o.threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const gdop::Map m = engine.Compute_Map(kEurope, o);
        benchmark::DoNotOptimize(m.gdop_m.data());
    }
    state.SetItemsProcessed(state.iterations() * 910 * 1455);
}

// A keep-alive HTTP/1.1 connection on loopback that reads answers in
// 1 MiB pieces, as a browser does; httplib's client reads 4 KiB at a time
// with a poll before each, which alone costs more than the view (8 ms for
// 6.6 MB on the machine of docs/performance.md).
class Connection {
  public:
    explicit Connection(int port) : port_(port), buf_(1 << 20) {}
    ~Connection() { Close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Get -- the status of GET path; the body is read and dropped. Returns
    // -1 when the connection fails. Reconnects when the server closed it.
    int Get(const std::string& path, std::size_t* body_bytes) {
        if (fd_ < 0 && !Connect()) return -1;
        const int status = Exchange(path, body_bytes);
        if (status < 0 || close_) Close();
        return status;
    }

  private:
    bool Connect() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int Exchange(const std::string& path, std::size_t* body_bytes) {
        const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
            return -1;
        std::string head;
        std::size_t end = std::string::npos, have = 0;
        while (end == std::string::npos) {
            const ssize_t n = recv(fd_, buf_.data(), buf_.size(), 0);
            if (n <= 0) return -1;
            head.append(buf_.data(), static_cast<std::size_t>(n));
            end = head.find("\r\n\r\n");
        }
        const std::size_t cl = head.find("Content-Length: ");
        if (head.compare(0, 9, "HTTP/1.1 ") != 0 || cl == std::string::npos || cl > end) return -1;
        const std::size_t length = std::strtoull(head.c_str() + cl + 16, nullptr, 10);
        close_ = head.find("Connection: close") < end;
        have = head.size() - (end + 4);
        while (have < length) {
            const ssize_t n = recv(fd_, buf_.data(), std::min(buf_.size(), length - have), 0);
            if (n <= 0) return -1;
            have += static_cast<std::size_t>(n);
        }
        *body_bytes += length;
        return std::atoi(head.c_str() + 9);
    }

    int port_, fd_ = -1;
    bool close_ = false;
    std::vector<char> buf_;
};

void BM_Serve_View(benchmark::State& state, const std::string& format) {
    if (state.thread_index() == 0) g_engine_ms = Engine_Ms();
    const std::string query = kQuery + "&format=" + format;
    Connection c(g_server->port);
    std::size_t bytes = 0;
    double seconds = 0.0;
    std::chrono::steady_clock::time_point start{};  // the first request, after the threads met
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (start == std::chrono::steady_clock::time_point{}) start = t0;
        const int status = c.Get(query, &bytes);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (status != 200) {
            state.SkipWithError(("status " + std::to_string(status)).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    // Each request's own time, averaged over every client's requests (the
    // reported time is the wall time per request of all clients together).
    state.counters["latency_ms"] =
        benchmark::Counter(seconds * 1e3, benchmark::Counter::kAvgIterations);
    const double wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.counters["engine_ms"] = benchmark::Counter(g_engine_ms, benchmark::Counter::kAvgThreads);
    state.counters["ratio_to_engine"] =
        benchmark::Counter(seconds * 1e3 / g_engine_ms, benchmark::Counter::kAvgIterations);
    state.counters["wall_ratio"] =
        benchmark::Counter(wall_ms / g_engine_ms,
                           benchmark::Counter::kAvgThreads | benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gdop_serve::Options o;
    o.scenario_path = kScenario;
    o.port = 0;
    g_server = std::make_unique<Running>(o);
    benchmark::RegisterBenchmark("view/engine", BM_Engine_View)
        ->ArgName("threads")
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    struct Run {
        const char* name;
        const char* format;
        int clients;
    };
    for (const Run& r :
         {Run{"view/serve/clients:1", "f32nan", 1}, Run{"view/serve/clients:16", "f32nan", 16},
          Run{"view/serve/f32/clients:1", "f32", 1}})
        benchmark::RegisterBenchmark(r.name, BM_Serve_View, std::string(r.format))
            ->Threads(r.clients)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
    benchmark::RunSpecifiedBenchmarks();
    g_server.reset();
    benchmark::Shutdown();
    return 0;
}
