// server -- see server.h.
#include "server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <GeographicLib/Geocentric.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>

#include "assets.h"
#include "coastlines.h"
#include "gdop/engine.hpp"
#include "json.h"
#include "outputs/outputs.h"

namespace gdop_serve {

namespace {

using Clock = std::chrono::steady_clock;

// A refusal: HTTP status and the message for the client.
struct Refusal {
    int status;
    std::string message;
};

void Send_Error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content("{\"error\":" + Json_String(message) + "}", "application/json");
}

// ------------------------------------------------------------ parameters

// The query's parameters: each named once, all of them known.
void Check_Names(const httplib::Request& req, std::initializer_list<const char*> known) {
    for (const auto& p : req.params) {
        const bool ok =
            std::any_of(known.begin(), known.end(), [&p](const char* k) { return p.first == k; });
        if (!ok) {
            std::string list;
            for (const char* k : known)
                list += std::string(list.empty() ? "" : ", ") + k;
            throw Refusal{400,
                          "parameter '" + p.first + "': unknown (this request takes " + list + ")"};
        }
        if (req.get_param_value_count(p.first) > 1)
            throw Refusal{400, "parameter '" + p.first + "': given more than once"};
    }
}

// Number -- the finite decimal number of parameter name, or fallback when
// the parameter is absent and a fallback is given.
double Number(const httplib::Request& req, const char* name,
              const std::optional<double>& fallback = std::nullopt) {
    if (!req.has_param(name)) {
        if (fallback) return *fallback;
        throw Refusal{400, std::string("parameter '") + name + "': missing"};
    }
    const std::string v = req.get_param_value(name);
    char* end = nullptr;
    errno = 0;
    const double x = v.empty() ? NAN : std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || !std::isfinite(x) ||
        std::isspace(static_cast<unsigned char>(v[0])))
        throw Refusal{400,
                      std::string("parameter '") + name + "': '" + v + "' is not a finite number"};
    return x;
}

void Require(bool ok, const char* name, const std::string& what) {
    if (!ok) throw Refusal{400, std::string("parameter '") + name + "': " + what};
}

// Written_By -- the bytes write(destination) puts into a private temporary
// file named with extension ext (the writers choose the format by it): the
// tool's writers write files, the server sends bytes.
template <class Write>
std::string Written_By(const std::string& ext, const Write& write) {
    std::string path = "/tmp/gdop-serve-XXXXXX" + ext;
    const int fd = mkstemps(path.data(), static_cast<int>(ext.size()));
    if (fd < 0) throw std::runtime_error(std::string("temporary file: ") + std::strerror(errno));
    struct Cleanup {
        int fd;
        const std::string& p;
        ~Cleanup() {
            close(fd);
            unlink(p.c_str());
        }
    } cleanup{fd, path};
    gdop_cli::Destination d;
    d.fd = fd;
    d.final = path;
    write(d);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Is_Loopback -- whether address names this machine only: localhost, ::1
// or an IPv4 address in 127.0.0.0/8 (not a name that merely starts so).
bool Is_Loopback(const std::string& address) {
    in_addr a{};
    return address == "localhost" || address == "::1" ||
           (inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127);
}

// Host_Name -- the name of a Host header, without the port and brackets.
std::string Host_Name(const std::string& host) {
    if (!host.empty() && host[0] == '[') return host.substr(1, host.find(']') - 1);
    return host.substr(0, host.find(':'));
}

// ---------------------------------------------------------- the scenario

// One scenario with its engine and its JSON forms, replaced whole by PUT.
// When satellites move, the engine is prepared at the scenario's epoch
// (epoch_utc, else the window's start, else the first time every
// trajectory covers) and window holds the epochs of [time]'s window.
struct Loaded {
    std::shared_ptr<const gdop::Engine> engine;
    std::string json, points;
    bool moves = false;
    double epoch_utc_s = 0.0;
    std::vector<double> window;
};

// The scenario's times for the page's slider: the epoch the engine was
// prepared at and the window's epochs (when it has fewer than kSliderEpochs),
// ISO 8601 UTC; null when no satellite moves.
constexpr std::size_t kSliderEpochs = 100000;
std::string Time_Json(const Loaded& l) {
    if (!l.moves) return "null";
    std::string o =
        "{\"epoch_utc\":" + Json_String(gdop::Format_Utc_Time(l.epoch_utc_s)) + ",\"window_utc\":[";
    for (std::size_t k = 0; k < l.window.size(); ++k)
        o += (k ? "," : "") + Json_String(gdop::Format_Utc_Time(l.window[k]));
    return o + "]}";
}

double Default_Epoch(const gdop::Scenario& s) {
    if (s.time.epoch_utc_s) return *s.time.epoch_utc_s;
    if (s.time.start_utc_s) return *s.time.start_utc_s;
    double t = 0.0;
    bool first = true;
    for (const gdop::Satellite& sat : s.satellites)
        if (sat.trajectory) {
            const double t0 = sat.trajectory->Span_Utc_s()[0];
            t = first ? t0 : std::max(t, t0);
            first = false;
        }
    return t;
}

std::string Point_Json(const std::string& key, const std::string& name, double lon, double lat) {
    return "{\"key\":" + Json_String(key) + ",\"name\":" + Json_String(name) +
           ",\"lon_deg\":" + Json_Number(lon) + ",\"lat_deg\":" + Json_Number(lat) + "}";
}

// The markers of the page: stations, sub-satellite points (the foot of the
// ellipsoid normal through the satellite), reference and target.
std::string Points_Json(const gdop::Engine& e, const Loaded& l) {
    const gdop::Scenario& s = e.scenario();
    std::string o =
        "{\"geometry\":" + Json_String(gdop::Geometry_Name(s.geometry)) + ",\"stations\":[";
    for (std::size_t k = 0; k < s.stations.size(); ++k) {
        const std::string key = s.geometry == gdop::Geometry::k2X1D
                                    ? "station" + std::to_string(k + 1)
                                    : std::string("station");
        o += (k ? "," : "") +
             Point_Json(key, s.stations[k].name, s.stations[k].lon_deg, s.stations[k].lat_deg);
    }
    o += "],\"satellites\":[";
    const GeographicLib::Geocentric& wgs = GeographicLib::Geocentric::WGS84();
    for (std::size_t k = 0; k < e.states().size(); ++k) {
        const auto& p = e.states()[k].pos_m;
        double lat = 0, lon = 0, h = 0;
        wgs.Reverse(p[0], p[1], p[2], lat, lon, h);
        const std::string name = k < s.satellites.size() ? s.satellites[k].name : "";
        o += (k ? "," : "") + Point_Json("sat" + std::to_string(k + 1), name, lon, lat);
    }
    o += "],\"reference\":";
    o += s.reference
             ? Point_Json("reference", "reference", s.reference->lon_deg, s.reference->lat_deg)
             : "null";
    o += ",\"target\":";
    o += s.target ? Point_Json("ellipse", s.target->name, s.target->lon_deg, s.target->lat_deg)
                  : "null";
    if (s.area)
        o += ",\"area\":{\"lat_min\":" + Json_Number(s.area->lat_min_deg) +
             ",\"lat_max\":" + Json_Number(s.area->lat_max_deg) +
             ",\"lon_min\":" + Json_Number(s.area->lon_min_deg) +
             ",\"lon_max\":" + Json_Number(s.area->lon_max_deg) +
             ",\"step\":" + Json_Number(s.area->step_deg) + "}";
    return o + ",\"time\":" + Time_Json(l) + "}";
}

std::shared_ptr<const Loaded> Load(gdop::Scenario s) {
    auto l = std::make_shared<Loaded>();
    l->moves = gdop::Moves(s);
    l->epoch_utc_s = l->moves ? Default_Epoch(s) : 0.0;
    // The slider's epochs, unless the window holds more than it can show.
    const gdop::Time_Settings& t = s.time;
    if (l->moves && t.start_utc_s && t.end_utc_s && t.step_s && *t.step_s > 0.0 &&
        (*t.end_utc_s - *t.start_utc_s) / *t.step_s < static_cast<double>(kSliderEpochs))
        l->window = gdop::Epochs(t, "[time]");
    l->engine = std::make_shared<const gdop::Engine>(std::move(s), l->epoch_utc_s);
    l->json = Scenario_Json(l->engine->scenario());
    l->points = Points_Json(*l->engine, *l);
    return l;
}

// The engine's message without the server's file name and the position in
// the TOML the server wrote from the request, which the client never saw.
std::string Without_Position(const std::string& m, const std::string& path) {
    if (path.empty() || m.compare(0, path.size() + 1, path + ":") != 0) return m;
    // "path:line:column: " or, for a fault of the whole scenario, "path: ".
    std::size_t k = path.size() + 1;
    const std::size_t after_path = k;
    for (int field = 0; field < 2; ++field) {
        const std::size_t start = k;
        while (k < m.size() && std::isdigit(static_cast<unsigned char>(m[k])))
            ++k;
        if (k == start || k >= m.size() || m[k] != ':') {
            k = after_path;
            break;
        }
        ++k;
    }
    while (k < m.size() && m[k] == ' ')
        ++k;
    return m.substr(k);
}

// ------------------------------------------------------- the worker pool

// At most n computations at once; a request waits up to the queue limit
// for a place, then is refused, so that a burst cannot pile up work.
class Slots {
  public:
    explicit Slots(int n) : free_(n) {}
    bool Acquire(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(mu_);
        if (!cv_.wait_for(lock, wait, [this] { return free_ > 0; })) return false;
        --free_;
        return true;
    }
    void Release() {
        {
            const std::lock_guard<std::mutex> lock(mu_);
            ++free_;
        }
        cv_.notify_one();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    int free_;
};

// A running computation as the watchdog sees it.
struct Job {
    Clock::time_point deadline;
    int fd = -1;  // the client's connection, -1 when not found
    std::atomic<bool> cancel{false};
    std::atomic<bool> timed_out{false}, gone{false};
};

// The connection of a request: the socket whose peer is the request's
// remote address and port. httplib does not hand the socket to handlers.
int Find_Socket(const httplib::Request& req) {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int found = -1;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0') continue;
        sockaddr_storage peer{}, local{};
        socklen_t pn = sizeof peer, ln = sizeof local;
        const int f = static_cast<int>(fd);
        if (getpeername(f, reinterpret_cast<sockaddr*>(&peer), &pn) != 0) continue;
        if (getsockname(f, reinterpret_cast<sockaddr*>(&local), &ln) != 0) continue;
        char host[INET6_ADDRSTRLEN] = "";
        int port = -1, lport = -1;
        if (peer.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&peer);
            inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
            port = ntohs(a->sin_port);
            lport = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
        } else if (peer.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&peer);
            inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
            port = ntohs(a->sin6_port);
            lport = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
        }
        if (port == req.remote_port && lport == req.local_port && req.remote_addr == host) {
            found = f;
            break;
        }
    }
    closedir(d);
    return found;
}

// Whether the peer of fd has closed its side (or the connection failed).
bool Peer_Gone(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    char c;
    return (p.revents & POLLIN) && recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Sets the cancel flag of every job past its deadline or whose client went
// away, twenty times a second.
class Watchdog {
  public:
    Watchdog() : thread_([this] { Loop(); }) {}
    ~Watchdog() {
        {
            const std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void Add(Job* j) {
        const std::lock_guard<std::mutex> lock(mu_);
        jobs_.push_back(j);
    }
    void Remove(Job* j) {
        const std::lock_guard<std::mutex> lock(mu_);
        jobs_.remove(j);
    }

  private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mu_);
        while (!stop_) {
            cv_.wait_for(lock, std::chrono::milliseconds(50));
            const Clock::time_point now = Clock::now();
            for (Job* j : jobs_) {
                if (now > j->deadline) j->timed_out = true;
                if (j->fd >= 0 && Peer_Gone(j->fd)) j->gone = true;
                if (j->timed_out || j->gone) j->cancel = true;
            }
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::list<Job*> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

// ------------------------------------------------------------------ Impl

struct Server::Impl {
    Options opt;
    httplib::Server http;
    std::mutex mu;
    std::shared_ptr<const Loaded> loaded;
    std::string coastlines, warning;
    Slots slots;
    Watchdog watchdog;
    std::atomic<std::int64_t> abandoned{0};

    explicit Impl(const Options& o)
        : opt(o),
          slots(o.limits.workers > 0
                    ? o.limits.workers
                    : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) {
        loaded = Load(gdop::Load_Scenario(opt.scenario_path));
        coastlines = Coastlines_GeoJSON(GDOP_COASTLINE_SHP, &warning);
        Routes();
    }

    std::shared_ptr<const Loaded> Current() {
        const std::lock_guard<std::mutex> lock(mu);
        return loaded;
    }

    // Runs fn(cancel flag) in a worker's place with the request's deadline,
    // cancelled when the client goes away. Refusals: 503 when no worker is
    // free in time or the deadline passes.
    template <class Fn>
    void Compute(const httplib::Request& req, const Fn& fn) {
        if (!slots.Acquire(std::chrono::milliseconds(opt.limits.queue_wait_ms)))
            throw Refusal{503, "server busy: all " + std::string("workers are computing; retry")};
        struct Release {
            Slots& s;
            ~Release() { s.Release(); }
        } release{slots};
        Job job;
        job.deadline = Clock::now() + std::chrono::milliseconds(opt.limits.timeout_ms);
        job.fd = Find_Socket(req);
        watchdog.Add(&job);
        struct Unregister {
            Watchdog& w;
            Job* j;
            ~Unregister() { w.Remove(j); }
        } unregister{watchdog, &job};
        try {
            fn(job.cancel);
        } catch (const gdop::Cancelled&) {
            if (job.timed_out)
                throw Refusal{503, "computation stopped at the limit of " +
                                       std::to_string(opt.limits.timeout_ms) + " ms per request"};
            ++abandoned;
            throw Refusal{499, "client went away"};
        }
    }

    void Routes() {
        http.Get("/api/scenario", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(Current()->json, "application/json");
        });
        http.Put("/api/scenario", [this](const httplib::Request& req, httplib::Response& res) {
            Guarded(res, [&] { Put_Scenario(req, res); });
        });
        http.Get("/api/points", [this](const httplib::Request& req, httplib::Response& res) {
            Guarded(res, [&] { Get_Points(req, res); });
        });
        http.Get("/api/coastlines", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(coastlines, "application/geo+json");
        });
        http.Get("/api/map", [this](const httplib::Request& req, httplib::Response& res) {
            Guarded(res, [&] { Get_Map(req, res); });
        });
        http.Get("/api/map.tif", [this](const httplib::Request& req, httplib::Response& res) {
            Guarded(res, [&] { Get_Map_Tiff(req, res); });
        });
        http.Get("/api/ellipse.geojson",
                 [this](const httplib::Request& req, httplib::Response& res) {
                     Guarded(res, [&] { Get_Ellipse_File(req, res); });
                 });
        http.Get("/api/ellipse", [this](const httplib::Request& req, httplib::Response& res) {
            Guarded(res, [&] { Get_Ellipse(req, res); });
        });
        http.Get("/api/timeline", [this](const httplib::Request& req, httplib::Response& res) {
            Guarded(res, [&] { Get_Timeline(req, res); });
        });
        // The page and its libraries, from the program itself: exactly these
        // paths, so that no file of the machine is reachable.
        http.Get(R"(/(|index\.html|app\.js|app\.css|leaflet/leaflet\.js|leaflet/leaflet\.css))",
                 [](const httplib::Request& req, httplib::Response& res) { Asset(req, res); });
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

    template <class Fn>
    static void Guarded(httplib::Response& res, const Fn& fn) {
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

    static void Asset(const httplib::Request& req, httplib::Response& res) {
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

    void Put_Scenario(const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<const Loaded> was = Current();
        const std::string text = Json_To_Toml(req.body, was->json);
        std::shared_ptr<const Loaded> now;
        try {
            now = Load(gdop::Parse_Scenario(text, opt.scenario_path));
        } catch (const gdop::Input_Error& e) {
            throw Refusal{400, Without_Position(e.what(), opt.scenario_path)};
        }
        {
            const std::lock_guard<std::mutex> lock(mu);
            loaded = now;
        }
        res.set_content(now->json, "application/json");
    }

    // The view of a map request: its area, checked, and whether the binary
    // form was asked for. Refuses more nodes than the limit before anything
    // is computed.
    struct View {
        gdop::Area area;
        bool binary = false;
    };
    View View_Of(const httplib::Request& req, const Loaded& l) const {
        Check_Names(req, {"lat_min", "lat_max", "lon_min", "lon_max", "step", "format", "t_utc"});
        const std::optional<gdop::Area>& sa = l.engine->scenario().area;
        auto fb = [&sa](double gdop::Area::*m) {
            return sa ? std::optional<double>((*sa).*m) : std::nullopt;
        };
        View v;
        gdop::Area& a = v.area;
        a.lat_min_deg = Number(req, "lat_min", fb(&gdop::Area::lat_min_deg));
        a.lat_max_deg = Number(req, "lat_max", fb(&gdop::Area::lat_max_deg));
        a.lon_min_deg = Number(req, "lon_min", fb(&gdop::Area::lon_min_deg));
        a.lon_max_deg = Number(req, "lon_max", fb(&gdop::Area::lon_max_deg));
        a.step_deg = Number(req, "step", fb(&gdop::Area::step_deg));
        Require(a.lat_min_deg >= -90.0 && a.lat_min_deg <= 90.0, "lat_min", "outside [-90, 90]");
        Require(a.lat_max_deg >= a.lat_min_deg && a.lat_max_deg <= 90.0, "lat_max",
                "outside [lat_min, 90]");
        Require(a.lon_min_deg >= -540.0 && a.lon_min_deg <= 540.0, "lon_min",
                "outside [-540, 540]");
        Require(a.lon_max_deg >= a.lon_min_deg && a.lon_max_deg <= a.lon_min_deg + 360.0, "lon_max",
                "outside [lon_min, lon_min + 360]");
        Require(a.step_deg > 0.0, "step", "must be > 0");
        const std::string format = req.has_param("format") ? req.get_param_value("format") : "";
        Require(format.empty() || format == "json" || format == "f32", "format",
                "'" + format + "' is neither json nor f32");
        v.binary = format == "f32" ||
                   (format.empty() && req.get_header_value("Accept").find(
                                          "application/octet-stream") != std::string::npos);

        // The node counts as the map lays them, before anything is computed.
        const double n_lat = std::floor((a.lat_max_deg - a.lat_min_deg) / a.step_deg + 1.0);
        const double n_lon = std::floor((a.lon_max_deg - a.lon_min_deg) / a.step_deg + 1.0);
        const double nodes = n_lat * n_lon;
        if (nodes > static_cast<double>(opt.limits.max_nodes))
            throw Refusal{413, "parameter 'step': the view has " + Json_Number(nodes) +
                                   " nodes; the limit per request is " +
                                   std::to_string(opt.limits.max_nodes)};
        return v;
    }

    gdop::Map Map_Of(const httplib::Request& req, const Loaded& l, const gdop::Area& a) {
        const std::shared_ptr<const gdop::Engine> engine = Engine_At(req, l);
        gdop::Map m;
        Compute(req, [&](const std::atomic<bool>& cancel) {
            gdop::Run_Options ro;
            ro.threads = 1;  // the pool spreads requests over the cores
            ro.cancel = &cancel;
            m = engine->Compute_Map(a, ro);
        });
        return m;
    }

    void Get_Map(const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<const Loaded> l = Current();
        const View v = View_Of(req, *l);
        const gdop::Map m = Map_Of(req, *l, v.area);
        if (v.binary)
            res.set_content(Map_Binary(m), "application/octet-stream");
        else
            res.set_content(Map_Json(m), "application/json");
    }

    // The view as the tool's GeoTIFF, written by its writer to a private
    // temporary file and sent from there.
    void Get_Map_Tiff(const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<const Loaded> l = Current();
        const View v = View_Of(req, *l);
        const gdop::Map m = Map_Of(req, *l, v.area);
        gdop::Scenario s = l->engine->scenario();
        s.area = v.area;
        gdop_cli::Raster_Options ro;
        ro.format = gdop_cli::Raster_Format::kCog;
        ro.float64 = true;  // the engine's values, every bit
        res.set_content(Written_By(".tif",
                                   [&](const gdop_cli::Destination& d) {
                                       gdop_cli::Write_Map_Raster(d, s, m, ro, {});
                                   }),
                        "image/tiff");
        res.set_header("Content-Disposition", "attachment; filename=\"gdop-view.tif\"");
    }

    static std::string Map_Json(const gdop::Map& m) {
        std::string o;
        o.reserve(m.gdop_m.size() * 20 + 64);
        o += "{\"n_lat\":" + std::to_string(m.n_lat) + ",\"n_lon\":" + std::to_string(m.n_lon);
        auto list = [&o](const char* key, const double* v, std::size_t n) {
            o += ",\"";
            o += key;
            o += "\":[";
            for (std::size_t k = 0; k < n; ++k) {
                if (k) o += ',';
                o += Json_Number(v[k]);
            }
            o += ']';
        };
        list("lat_deg", m.lat_deg.data(), m.lat_deg.size());
        list("lon_deg", m.lon_deg.data(), m.lon_deg.size());
        list("gdop_m", m.gdop_m.data(), m.gdop_m.size());
        o += ",\"mask\":[";
        for (std::size_t k = 0; k < m.mask.size(); ++k) {
            if (k) o += ',';
            o += static_cast<char>('0' + static_cast<int>(m.mask[k]));
        }
        return o + "]}";
    }

    // "GDOPMAP1", n_lat and n_lon (uint32), the axes (float64), the values
    // (float32, NaN where masked) and the mask (uint8), little-endian.
    static std::string Map_Binary(const gdop::Map& m) {
        std::string o = "GDOPMAP1";
        auto put = [&o](const void* p, std::size_t n) { o.append(static_cast<const char*>(p), n); };
        const std::uint32_t dims[2] = {static_cast<std::uint32_t>(m.n_lat),
                                       static_cast<std::uint32_t>(m.n_lon)};
        put(dims, sizeof dims);
        put(m.lat_deg.data(), m.lat_deg.size() * sizeof(double));
        put(m.lon_deg.data(), m.lon_deg.size() * sizeof(double));
        std::vector<float> f(m.gdop_m.size());
        for (std::size_t k = 0; k < f.size(); ++k)
            f[k] = static_cast<float>(m.gdop_m[k]);
        put(f.data(), f.size() * sizeof(float));
        put(m.mask.data(), m.mask.size());
        return o;
    }

    // The engine of a request: the scenario's, or one prepared at the epoch
    // t_utc (ISO 8601 UTC) when the satellites move.
    std::shared_ptr<const gdop::Engine> Engine_At(const httplib::Request& req,
                                                  const Loaded& l) const {
        if (!req.has_param("t_utc")) return l.engine;
        const std::string v = req.get_param_value("t_utc");
        if (!l.moves) throw Refusal{400, "parameter 't_utc': no satellite of the scenario moves"};
        double t = 0.0;
        try {
            t = gdop::Parse_Utc_Time(v, "parameter 't_utc'");
        } catch (const gdop::Input_Error& e) {
            throw Refusal{400, e.what()};
        }
        if (t == l.epoch_utc_s) return l.engine;
        try {
            return std::make_shared<const gdop::Engine>(l.engine->scenario(), t);
        } catch (const gdop::Input_Error& e) {
            throw Refusal{400,
                          "parameter 't_utc': " + Without_Position(e.what(), opt.scenario_path)};
        }
    }

    void Get_Points(const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<const Loaded> l = Current();
        Check_Names(req, {"t_utc"});
        const std::shared_ptr<const gdop::Engine> engine = Engine_At(req, *l);
        res.set_content(engine == l->engine ? l->points : Points_Json(*engine, *l),
                        "application/json");
    }

    // The target of an ellipse or timeline request: lon_deg, lat_deg and
    // probability, each defaulting to the scenario's [ellipse].
    static gdop::Target Target_Of(const httplib::Request& req, const gdop::Scenario& s) {
        const std::optional<gdop::Target>& st = s.target;
        gdop::Target t;
        if (st) t = *st;
        t.lon_deg = Number(req, "lon_deg", st ? std::optional<double>(st->lon_deg) : std::nullopt);
        t.lat_deg = Number(req, "lat_deg", st ? std::optional<double>(st->lat_deg) : std::nullopt);
        t.probability = Number(req, "probability", st ? st->probability : 0.5);
        Require(t.lon_deg >= -540.0 && t.lon_deg <= 540.0, "lon_deg", "outside [-540, 540]");
        Require(t.lat_deg >= -90.0 && t.lat_deg <= 90.0, "lat_deg", "outside [-90, 90]");
        Require(t.probability >= 0.0 && t.probability < 1.0, "probability", "outside [0, 1)");
        return t;
    }

    // The ellipse a request asks for, computed in a worker's place.
    gdop::Ellipse Ellipse_Of(const httplib::Request& req, const Loaded& l) {
        Check_Names(req, {"lon_deg", "lat_deg", "probability", "t_utc"});
        const gdop::Target t = Target_Of(req, l.engine->scenario());
        const std::shared_ptr<const gdop::Engine> engine = Engine_At(req, l);
        gdop::Ellipse e;
        Compute(req, [&](const std::atomic<bool>&) { e = engine->Compute_Ellipse(t); });
        return e;
    }

    // A UTC time parameter, or fallback when it is absent.
    static std::optional<double> Time_Param(const httplib::Request& req, const char* name,
                                            const std::optional<double>& fallback) {
        if (!req.has_param(name)) return fallback;
        try {
            return gdop::Parse_Utc_Time(req.get_param_value(name),
                                        std::string("parameter '") + name + "'");
        } catch (const gdop::Input_Error& e) {
            throw Refusal{400, e.what()};
        }
    }

    // The ellipse at a target at each epoch of a window, as gdop timeline
    // computes it: one engine per epoch.
    void Get_Timeline(const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<const Loaded> l = Current();
        Check_Names(req, {"lon_deg", "lat_deg", "probability", "start_utc", "end_utc", "step_s"});
        const gdop::Scenario& s = l->engine->scenario();
        if (!l->moves)
            throw Refusal{400,
                          "timeline: no satellite of the scenario moves (give one an ephemeris "
                          "or mean elements)"};
        const gdop::Target target = Target_Of(req, s);
        gdop::Time_Settings ts = s.time;
        ts.start_utc_s = Time_Param(req, "start_utc", ts.start_utc_s);
        ts.end_utc_s = Time_Param(req, "end_utc", ts.end_utc_s);
        if (req.has_param("step_s") || ts.step_s) ts.step_s = Number(req, "step_s", ts.step_s);
        Require(ts.start_utc_s.has_value(), "start_utc",
                "missing (the scenario's [time] has none)");
        Require(ts.end_utc_s.has_value(), "end_utc", "missing (the scenario's [time] has none)");
        Require(ts.step_s.has_value(), "step_s", "missing (the scenario's [time] has none)");
        Require(*ts.end_utc_s >= *ts.start_utc_s, "end_utc", "before start_utc");
        Require(*ts.step_s > 0.0, "step_s", "must be > 0");
        // The epoch count before anything is computed, as the window lays it.
        const double n = std::floor((*ts.end_utc_s - *ts.start_utc_s) / *ts.step_s) + 1.0;
        if (!(n <= static_cast<double>(opt.limits.max_epochs)))
            throw Refusal{413, "parameter 'step_s': the window has " + Json_Number(n) +
                                   " epochs; the limit per request is " +
                                   std::to_string(opt.limits.max_epochs)};
        for (const gdop::Satellite& sat : s.satellites) {
            if (!sat.trajectory) continue;
            const std::array<double, 2> span = sat.trajectory->Span_Utc_s();
            const std::string covers = "satellite '" + sat.name + "' is known only from " +
                                       gdop::Format_Utc_Time(span[0]) + " to " +
                                       gdop::Format_Utc_Time(span[1]);
            Require(*ts.start_utc_s >= span[0], "start_utc", covers);
            Require(*ts.end_utc_s <= span[1], "end_utc", covers);
        }
        const std::vector<double> epochs = gdop::Epochs(ts, "parameter 'step_s'");
        if (epochs.size() > static_cast<std::size_t>(opt.limits.max_epochs))
            throw Refusal{413, "parameter 'step_s': the window has " +
                                   std::to_string(epochs.size()) +
                                   " epochs; the limit per request is " +
                                   std::to_string(opt.limits.max_epochs)};
        std::vector<gdop::Target_Timeline> tl;
        Compute(req, [&](const std::atomic<bool>& cancel) {
            gdop::Run_Options ro;
            ro.threads = 1;
            ro.cancel = &cancel;
            try {
                tl = gdop::Compute_Timeline(s, {target}, epochs, ro);
            } catch (const gdop::Input_Error& e) {
                throw Refusal{400, Without_Position(e.what(), opt.scenario_path)};
            }
        });
        res.set_content(Timeline_Json(s.geometry, tl.at(0)), "application/json");
    }

    // Columns of the timeline, one value per epoch: the numbers of gdop
    // timeline's CSV, exact, null where the epoch has no fix.
    static std::string Timeline_Json(gdop::Geometry g, const gdop::Target_Timeline& tl) {
        const std::vector<gdop::Timeline_Row>& rows = tl.rows;
        const gdop::Target& t = tl.target;
        std::string o = "{\"target\":{\"name\":" + Json_String(t.name) +
                        ",\"lon_deg\":" + Json_Number(t.lon_deg) +
                        ",\"lat_deg\":" + Json_Number(t.lat_deg) +
                        ",\"probability\":" + Json_Number(t.probability) +
                        "},\"n\":" + std::to_string(rows.size());
        auto column = [&](const char* key, auto value) {
            o += ",\"";
            o += key;
            o += "\":[";
            for (std::size_t k = 0; k < rows.size(); ++k) {
                if (k) o += ',';
                o += value(rows[k]);
            }
            o += ']';
        };
        using Row = gdop::Timeline_Row;
        column("time_utc",
               [](const Row& r) { return Json_String(gdop::Format_Utc_Time(r.t_utc_s)); });
        column("t_utc_s", [](const Row& r) { return Json_Number(r.t_utc_s); });
        column("status",
               [](const Row& r) { return std::to_string(static_cast<int>(r.ellipse.status)); });
        auto value = [](double x, const Row& r) {
            return Json_Number(r.ellipse.status == gdop::Node_Status::kValue ? x : NAN);
        };
        column("gdop_m", [&](const Row& r) { return value(r.ellipse.gdop_m, r); });
        column("semi_major_m", [&](const Row& r) { return value(r.ellipse.semi_major_m, r); });
        column("semi_minor_m", [&](const Row& r) { return value(r.ellipse.semi_minor_m, r); });
        column("orientation_deg",
               [&](const Row& r) { return value(r.ellipse.orientation_deg, r); });
        column("cep50_m", [&](const Row& r) { return value(r.ellipse.cep50_m, r); });
        for (int k = 0; k < gdop::Source_Count(g); ++k)
            column(gdop::Source_Key(static_cast<gdop::Source>(k)), [k](const Row& r) {
                return Json_Number(r.source_m[static_cast<std::size_t>(k)]);
            });
        auto index = [&rows](std::size_t i) {
            return i < rows.size() ? std::to_string(i) : std::string("null");
        };
        return o + ",\"best\":" + index(tl.best) + ",\"worst\":" + index(tl.worst) + "}";
    }

    void Get_Ellipse(const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<const Loaded> l = Current();
        const gdop::Ellipse e = Ellipse_Of(req, *l);
        res.set_content(Ellipse_Json(l->engine->scenario().geometry, e), "application/geo+json");
    }

    // The ellipse as the tool's GeoJSON file (gdop ellipse -o x.geojson).
    void Get_Ellipse_File(const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<const Loaded> l = Current();
        const gdop::Ellipse e = Ellipse_Of(req, *l);
        if (e.status != gdop::Node_Status::kValue || e.trace_deg.empty())
            throw Refusal{400, "parameter 'lon_deg': no ellipse there (no fix)"};
        gdop::Scenario s = l->engine->scenario();
        s.target = e.target;
        res.set_content(Written_By(".geojson",
                                   [&](const gdop_cli::Destination& d) {
                                       gdop_cli::Write_Ellipse_Vector(d, s, e);
                                   }),
                        "application/geo+json");
        res.set_header("Content-Disposition", "attachment; filename=\"gdop-ellipse.geojson\"");
    }

    // The geodesic outline, or the exports' trace of (lon, lat) pairs where
    // the engine gives no outline.
    static std::vector<std::array<double, 2>> Outline(const gdop::Ellipse& e) {
        if (!e.outline_deg.empty()) return e.outline_deg;
        std::vector<std::array<double, 2>> r;
        for (std::size_t k = 0; k + 1 < e.trace_deg.size(); k += 2)
            r.push_back({e.trace_deg[k], e.trace_deg[k + 1]});
        return r;
    }

    static std::string Ellipse_Json(gdop::Geometry g, const gdop::Ellipse& e) {
        std::string o = "{\"type\":\"Feature\",\"geometry\":";
        const std::vector<std::array<double, 2>> ring = Outline(e);
        if (e.status == gdop::Node_Status::kValue && !ring.empty()) {
            o += "{\"type\":\"Polygon\",\"coordinates\":[[";
            for (const auto& p : ring)
                o += "[" + Json_Number(p[0]) + "," + Json_Number(p[1]) + "],";
            o += "[" + Json_Number(ring[0][0]) + "," + Json_Number(ring[0][1]) + "]]]}";
        } else {
            o += "null";
        }
        const char* status = e.status == gdop::Node_Status::kValue        ? "value"
                             : e.status == gdop::Node_Status::kNotVisible ? "not visible"
                                                                          : "no fix";
        o += ",\"properties\":{\"lon_deg\":" + Json_Number(e.target.lon_deg) +
             ",\"lat_deg\":" + Json_Number(e.target.lat_deg) +
             ",\"probability\":" + Json_Number(e.target.probability) +
             ",\"status\":" + Json_String(status) +
             ",\"semi_major_m\":" + Json_Number(e.semi_major_m) +
             ",\"semi_minor_m\":" + Json_Number(e.semi_minor_m) +
             ",\"sigma_major_m\":" + Json_Number(e.sigma_major_m) +
             ",\"sigma_minor_m\":" + Json_Number(e.sigma_minor_m) +
             ",\"orientation_deg\":" + Json_Number(e.orientation_deg) +
             ",\"gdop_m\":" + Json_Number(e.gdop_m) + ",\"cep50_m\":" + Json_Number(e.cep50_m) +
             ",\"share\":{";
        for (int k = 0; k < gdop::Source_Count(g); ++k)
            o += std::string(k ? "," : "") +
                 Json_String(gdop::Source_Key(static_cast<gdop::Source>(k))) + ":" +
                 Json_Number(e.share[static_cast<std::size_t>(k)]);
        return o + "}}}";
    }
};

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
    return impl_->abandoned.load();
}

const std::string& Server::warning() const {
    return impl_->warning;
}

}  // namespace gdop_serve
