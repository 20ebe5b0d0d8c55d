// routes -- the API's handlers: each request's parameters checked, the
// computation run in a worker's place, the answer rendered (see impl.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

#include "impl.h"
#include "json.h"
#include "params.h"
#include "render.h"
#include "stream.h"

namespace gdop_serve {

namespace {

// What an answer of a map takes per node at most, bytes: the map itself
// (gdop_m and mask), and its JSON (a number of at most 24 characters and
// a comma, a mask digit and a comma), binary form (float32 and mask, with
// the float32 copy) or GeoTIFF (float64 read back from the file, and what
// GDAL holds while it writes).
constexpr double kMapBytes = 8.0 + 1.0;
constexpr double kJsonBytes = 25.0 + 2.0;
constexpr double kBinaryBytes = 4.0 + 4.0 + 1.0;
constexpr double kTiffBytes = 8.0 + 16.0;

// Send_Held -- body as res's content of type, sent in pieces of 1 MiB
// (a few system calls for a view, not a hundred); hold is
// given back when the answer is out (httplib drops the provider then),
// before the body goes (which may then be kept idle on the budget).
void Send_Held(httplib::Response& res, std::shared_ptr<const std::string> body, const char* type,
               Answer_Budget::Hold hold) {
    struct Held {
        std::shared_ptr<const std::string> body;
        Answer_Budget::Hold hold;  // destroyed first
    };
    auto held = std::make_shared<Held>(Held{std::move(body), std::move(hold)});
    const std::size_t n = held->body->size();
    res.set_content_provider(
        n, type, [held](std::size_t off, std::size_t len, httplib::DataSink& sink) {
            return sink.write(held->body->data() + off, std::min<std::size_t>(len, 1 << 20));
        });
}

// The page's slider holds at most this many epochs of the window.
constexpr std::size_t kSliderEpochs = 100000;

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

std::string Points_Of(const gdop::Engine& e, const Loaded& l) {
    return Points_Json(e, Time_Json(l.moves, l.epoch_utc_s, l.window));
}

}  // namespace

gdop::Target Target_Of(const httplib::Request& req, const gdop::Scenario& s) {
    const std::optional<gdop::Target>& st = s.target;
    gdop::Target t;
    if (st) t = *st;
    t.lon_deg = Number(req, "lon_deg", st ? std::optional<double>(st->lon_deg) : std::nullopt);
    t.lat_deg = Number(req, "lat_deg", st ? std::optional<double>(st->lat_deg) : std::nullopt);
    t.probability = Number(req, "probability", st ? st->probability : 0.5);
    const auto lon = Key_Range(gdop::Key_Group::kEllipse, "target_lon_deg");
    const auto lat = Key_Range(gdop::Key_Group::kEllipse, "target_lat_deg");
    Require_In(t.lon_deg, "lon_deg", lon[0], lon[1]);
    Require_In(t.lat_deg, "lat_deg", lat[0], lat[1]);
    Require(t.probability >= 0.0 && t.probability < 1.0, "probability", "outside [0, 1)");
    return t;
}

namespace {

// The view's area: each bound defaulting to the scenario's [area], checked.
gdop::Area Area_Of(const httplib::Request& req, const std::optional<gdop::Area>& sa) {
    auto fb = [&sa](double gdop::Area::*m) {
        return sa ? std::optional<double>((*sa).*m) : std::nullopt;
    };
    gdop::Area a;
    a.lat_min_deg = Number(req, "lat_min", fb(&gdop::Area::lat_min_deg));
    a.lat_max_deg = Number(req, "lat_max", fb(&gdop::Area::lat_max_deg));
    a.lon_min_deg = Number(req, "lon_min", fb(&gdop::Area::lon_min_deg));
    a.lon_max_deg = Number(req, "lon_max", fb(&gdop::Area::lon_max_deg));
    a.step_deg = Number(req, "step", fb(&gdop::Area::step_deg));
    // The ranges of the scenario's [map], which the engine checks again.
    const auto lat = Key_Range(gdop::Key_Group::kMap, "lat_min_deg");
    const auto lon = Key_Range(gdop::Key_Group::kMap, "lon_min_deg");
    Require_In(a.lat_min_deg, "lat_min", lat[0], lat[1]);
    Require(a.lat_max_deg >= a.lat_min_deg && a.lat_max_deg <= lat[1], "lat_max",
            "outside [lat_min, " + Json_Number(lat[1]) + "], got " + Json_Number(a.lat_max_deg));
    Require_In(a.lon_min_deg, "lon_min", lon[0], lon[1]);
    Require(a.lon_max_deg >= a.lon_min_deg && a.lon_max_deg <= a.lon_min_deg + 360.0 &&
                a.lon_max_deg <= lon[1],
            "lon_max",
            "outside [lon_min, lon_min + 360] and [" + Json_Number(lon[0]) + ", " +
                Json_Number(lon[1]) + "], got " + Json_Number(a.lon_max_deg));
    Require(a.step_deg > 0.0, "step", "must be > 0");
    return a;
}

// The epoch a download's values hold: the request's t_utc (checked by
// Engine_At before) or the scenario's, for moving satellites.
gdop_outputs::Result_Time Time_Of(const httplib::Request& req, const Loaded& l) {
    gdop_outputs::Result_Time t;
    t.moving = l.moves;
    if (!t.moving) return t;
    t.utc_s = req.has_param("t_utc")
                  ? gdop::Parse_Utc_Time(req.get_param_value("t_utc"), "parameter 't_utc'")
                  : l.epoch_utc_s;
    t.end_utc_s = t.utc_s;
    return t;
}

}  // namespace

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
    l->points = Points_Of(*l->engine, *l);
    return l;
}

// The current scenario as JSON (the form PUT takes), or with format=toml as
// a scenario file the tool reads (files it names by absolute path).
void Server::Impl::Get_Scenario(const httplib::Request& req, httplib::Response& res) {
    const std::shared_ptr<const Loaded> l = Current();
    Check_Names(req, {"format"});
    const std::string format = req.has_param("format") ? req.get_param_value("format") : "json";
    Require(format == "json" || format == "toml", "format",
            "'" + format + "' is neither json nor toml");
    if (format == "json") {
        res.set_content(l->json, "application/json");
        return;
    }
    res.set_content("# Written by gdop serve from the scenario as edited in the explorer.\n" +
                        gdop::Scenario_TOML(l->engine->scenario()),
                    "application/toml");
    res.set_header("Content-Disposition", "attachment; filename=\"gdop-scenario.toml\"");
}

void Server::Impl::Put_Scenario(const std::string& body, httplib::Response& res) {
    const std::shared_ptr<const Loaded> was = Current();
    const std::string text = Json_To_Toml(body, was->json);
    std::shared_ptr<const Loaded> now;
    try {
        now = Load(gdop::Parse_Scenario(text, opt.scenario_path));
    } catch (const gdop::Input_Error& e) {
        throw Refusal{400, Without_Position(e, opt.scenario_path)};
    }
    {
        const std::lock_guard<std::mutex> lock(mu);
        loaded = now;
    }
    res.set_content(now->json, "application/json");
}

// Refuses more nodes than the limit before anything is computed.
Server::Impl::View Server::Impl::View_Of(const httplib::Request& req, const Loaded& l) const {
    Check_Names(req, {"lat_min", "lat_max", "lon_min", "lon_max", "step", "format", "t_utc"});
    View v;
    v.area = Area_Of(req, l.engine->scenario().area);
    const gdop::Area& a = v.area;
    const std::string format = req.has_param("format") ? req.get_param_value("format") : "";
    Require(format.empty() || format == "json" || format == "f32" || format == "f32nan", "format",
            "'" + format + "' is none of json, f32, f32nan");
    v.binary = format == "f32" || format == "f32nan" ||
               (format.empty() && req.get_header_value("Accept").find("application/octet-stream") !=
                                      std::string::npos);
    if (format == "f32nan") v.form = Binary_Form::kStatusInNan;

    // The node counts as the engine lays them, before anything is computed;
    // a grid beyond what the engine lays at all is refused the same way.
    const std::string limit = "; the limit per request is " + std::to_string(opt.limits.max_nodes);
    double nodes = 0.0;
    try {
        const gdop::Grid_Size n = gdop::Map_Size(l.engine->scenario(), a);
        nodes = static_cast<double>(n.n_lat) * static_cast<double>(n.n_lon);
    } catch (const gdop::Input_Error&) {
        throw Refusal{413, "parameter 'step': the view has more than 536870911 nodes" + limit};
    }
    if (nodes > static_cast<double>(opt.limits.max_nodes))
        throw Refusal{413,
                      "parameter 'step': the view has " + Json_Number(nodes) + " nodes" + limit};
    v.nodes = nodes;
    return v;
}

// About 1 ms of one core's work (docs/performance.md).
constexpr std::int64_t kNodesPerThread = 65536;
// A view computed on fewer threads is sent once whole (Map_Stream::Whole).
constexpr int kStreamThreads = 4;

void Server::Impl::Map_Answer(const httplib::Request& req, httplib::Response& res, const Loaded& l,
                              const View& v, double bytes_per_node, const char* type,
                              const std::function<void(const gdop::Map&, std::string&)>& render) {
    const std::shared_ptr<const gdop::Engine> engine = Engine_At(req, l);
    // The axes and the framing besides the nodes.
    const double need = v.nodes * bytes_per_node + 64.0 * 1024.0;
    const std::shared_ptr<Answer_Space> space = spaces.Take(static_cast<std::size_t>(need));
    Answer_Budget::Hold hold =
        budget.Reserve(std::max(static_cast<std::size_t>(need), space->Bytes()),
                       std::chrono::milliseconds(opt.limits.queue_wait_ms));
    // Streamed only when it would have the threads (Map_Stream::Whole):
    // under load, a thread of its own per view only costs.
    if (!render && std::min(Spread_Of(v), jobs.free_places()) >= kStreamThreads) {
        Map_Streamed(res, engine, v, space, std::move(hold), type);
        return;
    }
    jobs.Run_Spread(Spread_Of(v), [&](const std::atomic<bool>& cancel, int threads) {
        // Without render, the binary form, written block by block as the
        // threads fill them rather than on one thread after them.
        std::optional<Map_Binary_Writer> w;
        gdop::Engine::Block_Fn on_block;
        try {
            if (!render) {
                const gdop::Grid_Size n = gdop::Map_Size(engine->scenario(), v.area);
                w.emplace(space->body, n.n_lat, n.n_lon, v.form);
                on_block = [&w](std::size_t first, std::size_t count, const double* gdop_m,
                                const gdop::Node_Status* mask) {
                    w->Block(first, count, gdop_m, mask);
                };
            }
            engine->Compute_Map_Into(space->map, v.area, Options_Of(cancel, threads), on_block);
        } catch (const gdop::Input_Error& e) {
            throw Refusal{400, Without_Position(e, opt.scenario_path)};
        }
        if (w)
            w->Finish(space->map);
        else
            render(space->map, space->body);
    });
    hold.Shrink(space->Bytes());
    Send_Held(res, std::shared_ptr<const std::string>(space, &space->body), type, std::move(hold));
}

// A large view alone on the server runs on the idle workers, a thread per
// kNodesPerThread nodes (fewer would cost more to start than they save);
// under load each view keeps one, and the pool spreads the requests over
// the cores.
int Server::Impl::Spread_Of(const View& v) {
    const auto nodes = static_cast<std::int64_t>(v.nodes);
    return std::max(1, static_cast<int>(std::min<std::int64_t>(
                           1 << 16, (nodes + kNodesPerThread - 1) / kNodesPerThread)));
}

gdop::Run_Options Server::Impl::Options_Of(const std::atomic<bool>& cancel, int threads) {
    gdop::Run_Options ro;
    ro.threads = threads;
    ro.cancel = &cancel;
    return ro;
}

// The binary form, written block by block as the threads fill them (in
// their caches, rather than on one thread after them) and sent as the
// rows from the first are done.
void Server::Impl::Map_Streamed(httplib::Response& res,
                                const std::shared_ptr<const gdop::Engine>& engine, const View& v,
                                const std::shared_ptr<Answer_Space>& space,
                                Answer_Budget::Hold hold, const char* type) {
    gdop::Grid_Size n;
    try {
        n = gdop::Map_Size(engine->scenario(), v.area);
    } catch (const gdop::Input_Error& e) {
        throw Refusal{400, Without_Position(e, opt.scenario_path)};
    }
    auto stream = std::make_shared<Map_Stream>(
        space, std::move(hold), n.n_lat, n.n_lon,
        Clock::now() + std::chrono::milliseconds(opt.limits.timeout_ms), v.form);
    const int spread = Spread_Of(v);
    // The sender on a core the computation leaves it (Own_Core) until the
    // answer is gone, given back on this thread with the response.
    auto core = std::make_shared<Own_Core>();
    const auto compute = [this, engine, space, spread, v, others = core->others()](Map_Stream& s) {
        Own_Core::Keep_Off(others);
        jobs.Run_Spread(spread, [&](const std::atomic<bool>& cancel, int threads) {
            // The sender's core is one of the view's places: on all of
            // them the engine's threads would keep it from the socket.
            const bool whole = threads < kStreamThreads;
            if (whole) s.Whole();
            try {
                engine->Compute_Map_Into(space->map, v.area,
                                         Options_Of(cancel, whole ? threads : threads - 1),
                                         s.On_Block());
            } catch (const gdop::Input_Error& e) {
                throw Refusal{400, Without_Position(e, opt.scenario_path)};
            }
        });
    };
    stream->Start(Http_Server::Current_Socket(), compute);
    stream->Wait_Header();
    res.set_content_provider(
        stream->body().size(), type,
        [stream](std::size_t off, std::size_t len, httplib::DataSink& sink) {
            const std::size_t end = stream->Ready(off);
            if (end <= off) return false;
            const std::size_t k = std::min<std::size_t>({end - off, len, 1 << 20});
            return sink.write(stream->body().data() + off, k);
        },
        [core](bool) {});
}

void Server::Impl::Get_Map(const httplib::Request& req, httplib::Response& res) {
    const std::shared_ptr<const Loaded> l = Current();
    const View v = View_Of(req, *l);
    if (v.binary)
        Map_Answer(req, res, *l, v, kMapBytes + kBinaryBytes, "application/octet-stream", nullptr);
    else
        Map_Answer(req, res, *l, v, kMapBytes + kJsonBytes, "application/json",
                   [](const gdop::Map& m, std::string& o) { o = Map_Json(m); });
}

// The view as the tool's GeoTIFF, written by its writer to a private
// temporary file and sent from there.
void Server::Impl::Get_Map_Tiff(const httplib::Request& req, httplib::Response& res) {
    const std::shared_ptr<const Loaded> l = Current();
    const View v = View_Of(req, *l);
    const gdop::Scenario& s = l->engine->scenario();  // its name only: the map has its area
    gdop_outputs::Raster_Options ro;
    ro.format = gdop_outputs::Raster_Format::kCog;
    ro.float64 = true;  // the engine's values, every bit
    gdop_outputs::Run_Context ctx;
    ctx.time = Time_Of(req, *l);
    Map_Answer(req, res, *l, v, kMapBytes + kTiffBytes, "image/tiff",
               [&](const gdop::Map& m, std::string& o) {
                   o = Written_By(".tif", [&](const gdop_outputs::Destination& d) {
                       gdop_outputs::Write_Map_Raster(d, s, m, ro, ctx);
                   });
               });
    res.set_header("Content-Disposition", "attachment; filename=\"gdop-view.tif\"");
}

// The engine of a request: the scenario's, or one prepared at the epoch
// t_utc (ISO 8601 UTC) when the satellites move.
std::shared_ptr<const gdop::Engine> Server::Impl::Engine_At(const httplib::Request& req,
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
        throw Refusal{400, "parameter 't_utc': " + Without_Position(e, opt.scenario_path)};
    }
}

void Server::Impl::Get_Points(const httplib::Request& req, httplib::Response& res) {
    const std::shared_ptr<const Loaded> l = Current();
    Check_Names(req, {"t_utc"});
    const std::shared_ptr<const gdop::Engine> engine = Engine_At(req, *l);
    res.set_content(engine == l->engine ? l->points : Points_Of(*engine, *l), "application/json");
}

// The ellipse a request asks for, computed in a worker's place.
gdop::Ellipse Server::Impl::Ellipse_Of(const httplib::Request& req, const Loaded& l) {
    Check_Names(req, {"lon_deg", "lat_deg", "probability", "t_utc"});
    const gdop::Target t = Target_Of(req, l.engine->scenario());
    const std::shared_ptr<const gdop::Engine> engine = Engine_At(req, l);
    gdop::Ellipse e;
    jobs.Run([&](const std::atomic<bool>&) {
        try {
            e = engine->Compute_Ellipse(t);
        } catch (const gdop::Input_Error& x) {
            throw Refusal{400, Without_Position(x, opt.scenario_path)};
        }
    });
    return e;
}

// The window of a timeline request, each end and the step defaulting to
// the scenario's [time], checked against the limit of epochs and the spans
// the trajectories cover.
gdop::Time_Settings Server::Impl::Window_Of(const httplib::Request& req,
                                            const gdop::Scenario& s) const {
    gdop::Time_Settings ts = s.time;
    ts.start_utc_s = Time_Param(req, "start_utc", ts.start_utc_s);
    ts.end_utc_s = Time_Param(req, "end_utc", ts.end_utc_s);
    if (req.has_param("step_s") || ts.step_s) ts.step_s = Number(req, "step_s", ts.step_s);
    Require(ts.start_utc_s.has_value(), "start_utc", "missing (the scenario's [time] has none)");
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
    return ts;
}

// The ellipse at a target at each epoch of a window, as gdop timeline
// computes it: one engine per epoch.
void Server::Impl::Get_Timeline(const httplib::Request& req, httplib::Response& res) {
    const std::shared_ptr<const Loaded> l = Current();
    Check_Names(req, {"lon_deg", "lat_deg", "probability", "start_utc", "end_utc", "step_s",
                      "threshold_km"});
    const gdop::Scenario& s = l->engine->scenario();
    const double threshold_km = req.has_param("threshold_km")
                                    ? Number(req, "threshold_km")
                                    : std::numeric_limits<double>::quiet_NaN();
    if (req.has_param("threshold_km")) Require(threshold_km > 0.0, "threshold_km", "must be > 0");
    if (!l->moves)
        throw Refusal{400,
                      "timeline: no satellite of the scenario moves (give one an ephemeris "
                      "or mean elements)"};
    const gdop::Target target = Target_Of(req, s);
    const gdop::Time_Settings window = Window_Of(req, s);
    const std::vector<double> epochs = gdop::Epochs(window, "parameter 'step_s'");
    if (epochs.size() > static_cast<std::size_t>(opt.limits.max_epochs))
        throw Refusal{413, "parameter 'step_s': the window has " + std::to_string(epochs.size()) +
                               " epochs; the limit per request is " +
                               std::to_string(opt.limits.max_epochs)};
    std::vector<gdop::Target_Timeline> tl;
    jobs.Run([&](const std::atomic<bool>& cancel) {
        gdop::Run_Options ro;
        ro.threads = 1;
        ro.cancel = &cancel;
        try {
            tl = gdop::Compute_Timeline(s, {target}, epochs, ro);
        } catch (const gdop::Input_Error& e) {
            throw Refusal{400, Without_Position(e, opt.scenario_path)};
        }
    });
    res.set_content(Timeline_Json(s, tl.at(0), threshold_km, *window.step_s), "application/json");
}

void Server::Impl::Get_Ellipse(const httplib::Request& req, httplib::Response& res) {
    const std::shared_ptr<const Loaded> l = Current();
    const gdop::Ellipse e = Ellipse_Of(req, *l);
    res.set_content(Ellipse_Json(l->engine->scenario(), e), "application/geo+json");
}

// The ellipse as the tool's GeoJSON file (gdop ellipse -o x.geojson).
void Server::Impl::Get_Ellipse_File(const httplib::Request& req, httplib::Response& res) {
    const std::shared_ptr<const Loaded> l = Current();
    const gdop::Ellipse e = Ellipse_Of(req, *l);
    if (e.status != gdop::Node_Status::kValue || e.trace_deg.empty())
        throw Refusal{400, "parameter 'lon_deg': no ellipse there (no fix)"};
    const gdop::Scenario& s = l->engine->scenario();  // name and geometry: e has its target
    res.set_content(Written_By(".geojson",
                               [&](const gdop_outputs::Destination& d) {
                                   gdop_outputs::Write_Ellipse_Vector(d, s, e, Time_Of(req, *l));
                               }),
                    "application/geo+json");
    res.set_header("Content-Disposition", "attachment; filename=\"gdop-ellipse.geojson\"");
}

}  // namespace gdop_serve
