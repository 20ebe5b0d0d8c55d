// transport -- connections as the server takes them, before and around
// httplib's parsing: a request is handed to a worker thread only once its
// whole header has arrived, so that slow or idle connections hold no
// worker; a deadline for the whole header, for the body and for the
// answer; at most so many connections still sending their header, and of
// those at most so many from one address, the oldest closed beyond.
//
// Keep-alive: a connection answered without fault, whose request had no
// body, goes back to waiting for its next header (a new header deadline,
// counted among those still sending theirs), up to keep_alive requests;
// so a page's or a client's views do not pay a connection each. Requests
// with a body, refusals and errors close the connection.
//
// httplib (Debian 12 ships 0.11) bounds each read but not a whole request,
// and reads a chunked body whole whatever its payload limit: here a worker
// reads through a stream that counts what it reads and keeps the deadlines.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace gdop_serve {

struct Transport_Limits {
    int header_ms = 5000;               // the whole request header, from the connection, ms
    int body_ms = 10000;                // the whole request with its body, from the connection, ms
    int answer_ms = 60000;              // the whole answer, from its first byte, ms
    int io_ms = 5000;                   // one read or write, ms
    std::size_t header_bytes = 65536;   // request line and header fields (431 above)
    std::size_t wire_bytes = 4u << 20;  // bytes read after the header, framing included
    int workers = 32;                   // requests served at once
    int half_open = 512;                // connections still sending their header
    int per_client = 128;               // of those, from one address
    int keep_alive = 100;               // requests on one connection, at most (1: no keep-alive)
};

class Http_Server : public httplib::Server {
  public:
    explicit Http_Server(const Transport_Limits& l);
    ~Http_Server() override;
    Http_Server(const Http_Server&) = delete;
    Http_Server& operator=(const Http_Server&) = delete;

    // The socket of the request the calling thread serves, -1 outside one.
    static int Current_Socket();
    // Serving_On -- while it lives, the calling thread counts as serving
    // the request on socket fd (a computation begun for a request on a
    // thread of its own is then cancelled when that client goes away).
    class Serving_On {
      public:
        explicit Serving_On(int fd);
        ~Serving_On();
        Serving_On(const Serving_On&) = delete;
        Serving_On& operator=(const Serving_On&) = delete;

      private:
        int was_;
    };

  private:
    struct Conn;
    class Gate;
    class Inline_Queue;

    // Called by httplib's accept loop: the connection goes to the gate.
    bool process_and_close_socket(socket_t sock) override;
    // A worker's part: one request on c, then c back to the gate to close.
    void Serve(std::shared_ptr<Conn> c);
    void Shut_Down();

    Transport_Limits limits_;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<httplib::ThreadPool> pool_;
    std::unique_ptr<Gate> gate_;
};

}  // namespace gdop_serve
