// locate -- POST /api/locate: a measurement file (the request's body, as
// gdop locate reads it) located with the explorer's current scenario, its
// places and their ellipses answered for the map.
#include <string>

#include "gdop/measurements.hpp"
#include "gdop/scenario.hpp"
#include "impl.h"
#include "json.h"
#include "params.h"

namespace gdop_serve {

namespace {

// What names the file in messages: the page sends the dropped file's name.
constexpr std::size_t kMaxName = 200;
// Each epoch costs the search some 14 ms of one core over the Earth: 500
// are about 7 s, within the time limit also when a loaded server gives the
// request no worker but its own; more are refused before anything is
// computed.
constexpr std::size_t kMaxMeasurements = 500;
// Threads a search may take: as many workers as are idle (the pool gives
// no more than it has).
constexpr int kMostThreads = 1 << 16;

std::string Solution_Json(const gdop::Fix_Solution& x) {
    std::string o = "{\"rank\":" + std::to_string(x.rank) +
                    ",\"lon_deg\":" + Json_Number(x.lon_deg) +
                    ",\"lat_deg\":" + Json_Number(x.lat_deg) + ",\"chi2\":" + Json_Number(x.chi2) +
                    ",\"semi_major_m\":" + Json_Number(x.semi_major_m) +
                    ",\"semi_minor_m\":" + Json_Number(x.semi_minor_m) +
                    ",\"orientation_deg\":" + Json_Number(x.orientation_deg) +
                    ",\"gdop_m\":" + Json_Number(x.gdop_m) +
                    ",\"converged\":" + (x.converged ? "true" : "false") + ",\"outline_deg\":[";
    for (std::size_t k = 0; k < x.outline_deg.size(); ++k)
        o += (k ? ",[" : "[") + Json_Number(x.outline_deg[k][0]) + "," +
             Json_Number(x.outline_deg[k][1]) + "]";
    return o + "]}";
}

// The fix as gdop locate's CSV has it, best first; consistent (the best
// place's chi-square within the limit) once, for the whole fix.
std::string Fix_Json(const gdop::Fix& f) {
    std::string o = "{\"epochs\":" + std::to_string(f.epochs) +
                    ",\"dof\":" + std::to_string(f.dof) +
                    ",\"probability\":" + Json_Number(f.probability) +
                    ",\"chi2_limit\":" + Json_Number(f.chi2_limit) +
                    ",\"consistent\":" + (f.consistent ? "true" : "false") + ",\"solutions\":[";
    for (std::size_t k = 0; k < f.solutions.size(); ++k)
        o += (k ? "," : "") + Solution_Json(f.solutions[k]);
    return o + "]}";
}

}  // namespace

// The body: the measurement file's text. ?name= the file's name for
// messages ("measurements" by default), probability of the ellipses
// (0.95). The search covers the visible Earth, as gdop locate's does
// without --area.
void Server::Impl::Post_Locate(const httplib::Request& req, const std::string& body,
                               httplib::Response& res) {
    const std::shared_ptr<const Loaded> l = Current();
    Check_Names(req, {"name", "probability"});
    std::string name = req.has_param("name") ? req.get_param_value("name") : "measurements";
    Require(!name.empty() && name.size() <= kMaxName, "name",
            "1 to " + std::to_string(kMaxName) + " bytes");
    name = gdop::Printable(name);
    gdop::Locate_Options lo;
    lo.probability = Number(req, "probability", 0.95);
    Require(lo.probability > 0.0 && lo.probability < 1.0, "probability", "outside (0, 1)");
    const gdop::Scenario& s = l->engine->scenario();
    const std::vector<gdop::Measurement> ms = gdop::Parse_Measurements(body, name, s);
    if (ms.size() > kMaxMeasurements)
        throw Refusal{413, name + ": " + std::to_string(ms.size()) +
                               " measurements; the limit per request is " +
                               std::to_string(kMaxMeasurements)};
    gdop::Fix f;
    // Alone on the server the search spreads over the idle workers (its
    // answer is the same on any number of threads); under load it keeps one.
    jobs.Run_Spread(kMostThreads, [&](const std::atomic<bool>& cancel, int threads) {
        gdop::Run_Options ro;
        ro.threads = threads;
        ro.cancel = &cancel;
        try {
            f = gdop::Locate(s, ms, lo, ro);
        } catch (const gdop::Input_Error& e) {
            throw Refusal{400, name + ": " + Without_Position(e, opt.scenario_path)};
        }
    });
    res.set_content(Fix_Json(f), "application/json");
}

}  // namespace gdop_serve
