// server -- see server.h. The routes and httplib's limits here; the
// handlers in routes.cpp, the answers' forms in render.cpp, the pool of
// computations in jobs.cpp, the parameter checks in params.cpp.
#include "server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "assets.h"
#include "coastlines.h"
#include "impl.h"
#include "json.h"
#include "params.h"

namespace gdop_serve {

namespace {

// Runs fn, turning a refusal of the request into its error answer.
template <class Fn>
void Guarded(httplib::Response& res, const Fn& fn) {
    try {
        fn();
    } catch (const Refusal& r) {
        Send_Error(res, r.status, r.message);
    } catch (const Body_Error& e) {
        Send_Error(res, 400, e.what());
    } catch (const gdop::Input_Error& e) {
        Send_Error(res, 400, e.what());
    }
}

// The page and its libraries, from the program itself.
void Asset(const httplib::Request& req, httplib::Response& res) {
    std::string name = req.path.substr(req.path.find_last_of('/') + 1);
    if (name.empty()) name = "index.html";
    for (std::size_t k = 0; k < kEmbeddedCount; ++k)
        if (name == kEmbedded[k].name) {
            const std::string ext = name.substr(name.find_last_of('.'));
            const char* type = ext == ".html" ? "text/html; charset=utf-8"
                               : ext == ".js" ? "text/javascript; charset=utf-8"
                                              : "text/css; charset=utf-8";
            res.set_content(reinterpret_cast<const char*>(kEmbedded[k].data), kEmbedded[k].size,
                            type);
            return;
        }
    Send_Error(res, 404, "not found");
}

// Answer spaces kept for reuse: as many as views are usually in flight,
// in at most a quarter of the answer budget.
constexpr std::size_t kKeptSpaces = 16;

// Connections the kernel queues before the server takes them (the system
// caps it at net.core.somaxconn).
constexpr int kListenBacklog = 512;

Transport_Limits Transport_Of(const Limits& l) {
    Transport_Limits t;
    t.header_ms = l.header_timeout_ms;
    t.body_ms = l.body_timeout_ms;
    t.workers = std::max(1, l.connections);
    t.half_open = l.half_open;
    t.per_client = l.per_client;
    t.keep_alive = l.keep_alive;
    // A chunked body of max_body_bytes in chunks of a few bytes, framing included.
    t.wire_bytes = 8 * l.max_body_bytes + t.header_bytes;
    return t;
}

// The body of a PUT or POST, read through reader up to max bytes (after any
// Content-Encoding), whatever its transfer encoding: 413 past max.
std::string Body_Of(const httplib::ContentReader& reader, std::size_t max) {
    std::string body;
    bool over = false;
    const bool ok = reader([&](const char* data, std::size_t n) {
        if (n > max - body.size()) {
            over = true;
            return false;
        }
        body.append(data, n);
        return true;
    });
    if (over)
        throw Refusal{413,
                      "request body too large: the limit is " + std::to_string(max) + " bytes"};
    if (!ok) throw Refusal{400, "request body: incomplete or malformed"};
    return body;
}

// Whether a Host header's value holds a user name ("user@host"), which
// names another host than it seems to.
bool Has_Userinfo(const std::string& host) {
    return host.find('@') != std::string::npos;
}

}  // namespace

Server::Impl::Impl(const Options& o)
    : opt(o),
      http(Transport_Of(o.limits)),
      jobs(o.limits.workers, o.limits.queue_wait_ms, o.limits.timeout_ms),
      budget(static_cast<std::size_t>(std::max<std::int64_t>(o.limits.answer_bytes, 1 << 20))),
      spaces(budget, kKeptSpaces, budget.total() / 4) {
    loaded = Load(gdop::Load_Scenario(opt.scenario_path));
    coastlines = Coastlines_GeoJSON(GDOP_COASTLINE_SHP, &warning);
    Routes();
    Settings();
}

std::shared_ptr<const Loaded> Server::Impl::Current() {
    const std::lock_guard<std::mutex> lock(mu);
    return loaded;
}

void Server::Impl::Routes() {
    using Handler = void (Impl::*)(const httplib::Request&, httplib::Response&);
    auto guarded = [this](Handler h) {
        return [this, h](const httplib::Request& req, httplib::Response& res) {
            Guarded(res, [&] { (this->*h)(req, res); });
        };
    };
    http.Get("/api/scenario", guarded(&Impl::Get_Scenario));
    http.Put("/api/scenario", [this](const httplib::Request&, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
        Guarded(res, [&] { Put_Scenario(Body_Of(reader, opt.limits.max_body_bytes), res); });
    });
    http.Get("/api/points", guarded(&Impl::Get_Points));
    http.Get("/api/coastlines", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(coastlines, "application/geo+json");
    });
    http.Get("/api/map", guarded(&Impl::Get_Map));
    http.Get("/api/map.tif", guarded(&Impl::Get_Map_Tiff));
    http.Get("/api/ellipse.geojson", guarded(&Impl::Get_Ellipse_File));
    http.Get("/api/ellipse", guarded(&Impl::Get_Ellipse));
    http.Get("/api/timeline", guarded(&Impl::Get_Timeline));
    http.Get("/api/simulate", guarded(&Impl::Get_Simulate));
    http.Post("/api/locate", [this](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
        Guarded(res, [&] { Post_Locate(req, Body_Of(reader, opt.limits.max_body_bytes), res); });
    });
    // The page and its libraries, from the program itself: exactly these
    // paths, so that no file of the machine is reachable.
    http.Get(R"(/(|index\.html|app\.js|app\.css|leaflet/leaflet\.js|leaflet/leaflet\.css))",
             [](const httplib::Request& req, httplib::Response& res) { Asset(req, res); });
}

void Server::Impl::Settings() {
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty())
            Send_Error(res, res.status,
                       res.status == 404   ? "not found"
                       : res.status == 413 ? "request body too large"
                                           : "request refused");
    });
    http.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            try {
                std::rethrow_exception(ep);
            } catch (const std::bad_alloc&) {
                Send_Error(res, 503, "out of memory");
            } catch (const std::exception& e) {
                Send_Error(res, 500, e.what());
            }
        });
    http.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Cache-Control", "no-store");
        // A refusal closes its connection: whatever of the request is left
        // unread is not taken for the next one.
        if (res.status >= 400 && res.get_header_value("Connection") != "close") {
            res.headers.erase("Keep-Alive");
            res.set_header("Connection", "close");
        }
    });
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return Refused_Early(req, res) ? httplib::Server::HandlerResponse::Handled
                                       : httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_payload_max_length(opt.limits.max_body_bytes);
    // SO_REUSEADDR only (httplib's default adds SO_REUSEPORT): a second
    // server on a port that is taken fails rather than sharing it. The
    // socket is kept for Bind to lengthen its queue.
    http.set_socket_options([this](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening = sock;
    });
}

bool Server::Impl::Refused_Early(const httplib::Request& req, httplib::Response& res) const {
    const std::size_t hosts = req.get_header_value_count("Host");
    const std::string host = req.get_header_value("Host");
    if (hosts > 1 || Has_Userinfo(host)) {
        Send_Error(res, 400,
                   hosts > 1 ? "header 'Host': given more than once"
                             : "header 'Host': '" + host + "' holds a user name");
        return true;
    }
    // On a loopback address, only requests addressed to it: a web page
    // elsewhere that points its own name at 127.0.0.1 (DNS rebinding)
    // does not get to read the API.
    if (Is_Loopback(opt.bind) && !Is_Loopback(Host_Name(host))) {
        Send_Error(res, 403,
                   "host '" + Host_Name(host) +
                       "' is not served: the explorer answers requests to its loopback "
                       "address only");
        return true;
    }
    const bool chunked = req.has_header("Transfer-Encoding");
    const std::string length = req.get_header_value("Content-Length");
    const bool body = chunked || (!length.empty() && length != "0");
    if (!body) return false;
    if (!(req.method == "PUT" && req.path == "/api/scenario") &&
        !(req.method == "POST" && req.path == "/api/locate")) {
        Send_Error(res, 400,
                   "a request body goes with PUT /api/scenario and POST /api/locate only");
        return true;
    }
    if (!length.empty() &&
        (length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos ||
         std::stoull(length) > opt.limits.max_body_bytes)) {
        Send_Error(res, 413,
                   "request body too large: the limit is " +
                       std::to_string(opt.limits.max_body_bytes) + " bytes");
        return true;
    }
    return false;
}

Server::Server(const Options& o) : impl_(std::make_unique<Impl>(o)) {}
Server::~Server() = default;

int Server::Bind() {
    const int port =
        impl_->opt.port == 0
            ? impl_->http.bind_to_any_port(impl_->opt.bind)
            : (impl_->http.bind_to_port(impl_->opt.bind, impl_->opt.port) ? impl_->opt.port : -1);
    if (port <= 0) {
        const int e = errno;
        throw std::runtime_error("cannot listen on " + impl_->opt.bind + " port " +
                                 std::to_string(impl_->opt.port) + ": " +
                                 (e == EADDRINUSE ? std::string("address in use (another program "
                                                                "listens there)")
                                                  : std::strerror(e)));
    }
    // Debian's httplib listens with a queue of 5 connections, whatever
    // CPPHTTPLIB_LISTEN_BACKLOG says here (the library is compiled): a
    // burst of clients past it waits for the SYN to be sent again, a second
    // or more. Listening again on the bound socket lengthens the queue.
    if (impl_->listening >= 0) ::listen(impl_->listening, kListenBacklog);
    return port;
}

void Server::Run() {
    impl_->http.listen_after_bind();
}

void Server::Stop() {
    impl_->http.stop();
}

std::int64_t Server::abandoned() const {
    return impl_->jobs.abandoned();
}

const std::string& Server::warning() const {
    return impl_->warning;
}

}  // namespace gdop_serve
