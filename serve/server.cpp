// server -- see server.h. The routes and httplib's limits here; the
// handlers in routes.cpp, the answers' forms in render.cpp, the pool of
// computations in jobs.cpp, the parameter checks in params.cpp.
#include "server.h"

#include <httplib.h>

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

// Answer buffers kept for reuse: as many as views are usually in flight.
constexpr std::size_t kKeptBuffers = 16;

}  // namespace

Server::Impl::Impl(const Options& o)
    : opt(o),
      jobs(o.limits.workers, o.limits.queue_wait_ms, o.limits.timeout_ms),
      buffers(kKeptBuffers) {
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
    http.Put("/api/scenario", guarded(&Impl::Put_Scenario));
    http.Get("/api/points", guarded(&Impl::Get_Points));
    http.Get("/api/coastlines", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(coastlines, "application/geo+json");
    });
    http.Get("/api/map", guarded(&Impl::Get_Map));
    http.Get("/api/map.tif", guarded(&Impl::Get_Map_Tiff));
    http.Get("/api/ellipse.geojson", guarded(&Impl::Get_Ellipse_File));
    http.Get("/api/ellipse", guarded(&Impl::Get_Ellipse));
    http.Get("/api/timeline", guarded(&Impl::Get_Timeline));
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
    });
    // On a loopback address, only requests addressed to it: a web page
    // elsewhere that points its own name at 127.0.0.1 (DNS rebinding)
    // does not get to read the API.
    if (Is_Loopback(opt.bind))
        http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            const std::string host = Host_Name(req.get_header_value("Host"));
            if (Is_Loopback(host)) return httplib::Server::HandlerResponse::Unhandled;
            Send_Error(res, 403,
                       "host '" + host +
                           "' is not served: the explorer answers requests "
                           "to its loopback address only");
            return httplib::Server::HandlerResponse::Handled;
        });
    http.set_payload_max_length(opt.limits.max_body_bytes);
    http.set_read_timeout(5, 0);
    http.set_write_timeout(5, 0);
    const int n = std::max(1, opt.limits.connections);
    http.new_task_queue = [n] { return new httplib::ThreadPool(static_cast<std::size_t>(n)); };
}

Server::Server(const Options& o) : impl_(std::make_unique<Impl>(o)) {}
Server::~Server() = default;

int Server::Bind() {
    const int port =
        impl_->opt.port == 0
            ? impl_->http.bind_to_any_port(impl_->opt.bind)
            : (impl_->http.bind_to_port(impl_->opt.bind, impl_->opt.port) ? impl_->opt.port : -1);
    if (port <= 0)
        throw std::runtime_error("cannot listen on " + impl_->opt.bind + " port " +
                                 std::to_string(impl_->opt.port) + ": " + std::strerror(errno));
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
