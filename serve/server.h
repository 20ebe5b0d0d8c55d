// server -- the explorer's HTTP server: the page, its libraries and a JSON
// API over one engine, on a loopback address by default.
//
// The API (docs/serve.md): GET/PUT /api/scenario, GET /api/map (JSON or
// float32), GET /api/ellipse (GeoJSON Feature), GET /api/points (markers),
// GET /api/coastlines (GeoJSON), GET /api/timeline (the ellipse at a
// target over a window, when satellites move; map, ellipse and points take
// the epoch t_utc then), GET /api/simulate, POST /api/locate (a
// measurement file located). Computations run in a bounded pool, each
// with a deadline and cancelled when its client goes away; every parameter
// is checked and a refusal names it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace gdop_serve {

struct Limits {
    std::int64_t max_nodes = 4194304;      // nodes of one map request (413 above)
    std::int64_t max_epochs = 20000;       // epochs of one timeline request (413 above)
    std::size_t max_body_bytes = 1 << 20;  // request body, bytes (413 above)
    int workers = 0;                       // concurrent computations; 0: the cores
    int queue_wait_ms = 2000;              // wait for a free worker before 503, ms
    int timeout_ms = 10000;                // one computation's limit (503 after it), ms
    int connections = 32;                  // requests served at once (worker threads)
    int header_timeout_ms = 5000;          // the whole request header, ms (408 after it)
    int body_timeout_ms = 10000;           // the whole request with its body, ms
    int half_open = 512;                   // connections still sending their header, at most
    int per_client = 128;                  // of those from one address (the oldest closed beyond)
    int keep_alive = 100;                  // requests on one connection, at most (1: one each)
    std::int64_t answer_bytes = std::int64_t{1} << 30;  // answers in flight, bytes (503 past it)
};

struct Options {
    std::string scenario_path;       // the TOML scenario the server starts with
    std::string bind = "127.0.0.1";  // address to listen on
    int port = 8080;                 // TCP port; 0 picks a free one
    Limits limits;
};

class Server {
  public:
    // Loads the scenario (throws gdop::Input_Error naming the file and key)
    // and reads the coastlines; does not listen yet.
    explicit Server(const Options& o);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Bind -- take the address and port. Returns the port bound; throws
    // std::runtime_error naming the address when it cannot be had.
    int Bind();
    // Run -- serve until Stop is called (from any thread).
    void Run();
    void Stop();
    // Computations stopped because their client went away, so far.
    std::int64_t abandoned() const;
    // Warnings of start-up (a missing coastline file), empty when none.
    const std::string& warning() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gdop_serve
