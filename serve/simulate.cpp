// simulate -- GET /api/simulate: the engine's simulation of the location
// system at a clicked place, with each trial's fix as a place on the map.
#include <cmath>
#include <string>

#include "gdop/earth.hpp"
#include "impl.h"
#include "json.h"
#include "params.h"

namespace gdop_serve {

namespace {

constexpr int kMaxTrials = 20000;  // a few seconds of one core at most

// The answer: the simulation's statistics and each converged fix as
// (lon, lat) deg, its east/north error about the target turned into
// degrees by the model ellipsoid's radii of curvature there (a picture's
// scale: errors of kilometres, where the plane's curvature is far below a
// pixel; the statistics are the engine's own).
std::string Simulation_Json(const gdop::Simulation& r) {
    std::string o =
        "{\"lon_deg\":" + Json_Number(r.lon_deg) + ",\"lat_deg\":" + Json_Number(r.lat_deg) +
        ",\"trials\":" + std::to_string(r.trials) + ",\"failed\":" + std::to_string(r.failed) +
        ",\"status\":" + std::to_string(static_cast<int>(r.status)) +
        ",\"gdop_m\":" + Json_Number(r.gdop_m) + ",\"rms_m\":" + Json_Number(r.rms_m) +
        ",\"ratio\":" + Json_Number(r.ratio) + ",\"inside95\":" + Json_Number(r.inside95) +
        ",\"bias_east_m\":" + Json_Number(r.bias_east_m) +
        ",\"bias_north_m\":" + Json_Number(r.bias_north_m) + ",\"fixes_deg\":[";
    namespace earth = gdop::earth;
    const double phi = r.lat_deg * gdop::kPi / 180.0,
                 e2 = earth::kEccentricity * earth::kEccentricity;
    const double w = std::sqrt(1.0 - e2 * std::sin(phi) * std::sin(phi));
    const double north_m = earth::kSemiMajor_m * (1.0 - e2) / (w * w * w);  // meridian
    const double east_m = earth::kSemiMajor_m / w * std::cos(phi);          // parallel
    const double deg = 180.0 / gdop::kPi;
    for (std::size_t k = 0; k < r.errors_en_m.size(); ++k)
        o += (k ? ",[" : "[") + Json_Number(r.lon_deg + r.errors_en_m[k][0] / east_m * deg) + "," +
             Json_Number(r.lat_deg + r.errors_en_m[k][1] / north_m * deg) + "]";
    return o + "]}";
}

}  // namespace

// ?lon_deg=&lat_deg= (the scenario's target by default), trials (500),
// seed (1), t_utc (moving satellites: the scenario's epoch by default).
void Server::Impl::Get_Simulate(const httplib::Request& req, httplib::Response& res) {
    const std::shared_ptr<const Loaded> l = Current();
    Check_Names(req, {"lon_deg", "lat_deg", "trials", "seed", "t_utc"});
    const gdop::Target t = Target_Of(req, l->engine->scenario());
    const double trials = Number(req, "trials", 500.0);
    Require(trials >= 1.0 && trials <= kMaxTrials && trials == static_cast<int>(trials), "trials",
            "a whole number in [1, " + std::to_string(kMaxTrials) + "]");
    const double seed = Number(req, "seed", 1.0);
    Require(seed >= 0.0 && seed < 9007199254740992.0 &&
                seed == static_cast<double>(static_cast<std::uint64_t>(seed)),
            "seed", "a whole number >= 0");
    Engine_At(req, *l);  // refuses a t_utc the trajectories do not cover
    gdop::Simulate_Options so;
    so.trials = static_cast<int>(trials);
    so.seed = static_cast<std::uint64_t>(seed);
    so.keep_errors = true;
    so.t_utc_s = req.has_param("t_utc")
                     ? gdop::Parse_Utc_Time(req.get_param_value("t_utc"), "parameter 't_utc'")
                     : l->epoch_utc_s;
    gdop::Simulation r;
    jobs.Run([&](const std::atomic<bool>& cancel) {
        gdop::Run_Options ro;
        ro.threads = 1;
        ro.cancel = &cancel;
        r = gdop::Simulate(l->engine->scenario(), t.lon_deg, t.lat_deg, so, ro);
    });
    res.set_content(Simulation_Json(r), "application/json");
}

}  // namespace gdop_serve
