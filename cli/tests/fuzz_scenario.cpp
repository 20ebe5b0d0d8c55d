// Fuzz target of the tool's scenario parser: the input is the text of a
// scenario file. Parse_Scenario must either refuse it with an Input_Error
// whose message names the file, or return a scenario that the library can
// compute with: finite numbers, sigmas >= 0, carriers > 0, the satellites
// and stations of its geometry, an area the grid can be laid on and a
// probability in [0, 1). A scenario that passes is then computed the way
// the tool computes it (small maps only), which must not throw anything
// but Input_Error either. At its target (else the middle of its area) it
// is simulated (gdop simulate: a few trials, a fixed seed) and located
// from the measurements an emitter there gives, written as a measurement
// file and read back (gdop locate, in a small area around the place): a
// refusal names the file or the measurement, and what is accepted is
// finite or said to have no fix. Any other exception, crash or sanitizer
// report is a failure.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <gdop/engine.hpp>
#include <gdop/measurements.hpp>
#include <optional>
#include <string>
#include <vector>

#include "timeline.h"

namespace {

using namespace gdop;

const std::string kPath = "fuzz.toml";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_scenario: %s\n", what);
    std::abort();
}

void Require(bool ok, const char* what) {
    if (!ok) Fail(what);
}

template <class Array>
bool All_Finite(const Array& a) {
    for (double v : a)
        if (!std::isfinite(v)) return false;
    return true;
}

// An Input_Error must say which file it is about.
void Check_Message(const Input_Error& e) {
    const std::string m = e.what();
    Require(m.size() > kPath.size() + 2 && m.compare(0, kPath.size(), kPath) == 0,
            "message does not start with the file name");
}

void Check_Read(const Scenario& s) {
    Require(s.path == kPath, "path not kept");
    std::size_t sats = 2, stations = 0;
    switch (s.geometry) {
        case Geometry::k2X1D:
            stations = 2;
            break;
        case Geometry::kDTFO:
            stations = 1;
            break;
        case Geometry::k2DFO:
            sats = 3;
            break;
        default:
            Fail("geometry out of range");
    }
    Require(s.satellites.size() == sats, "wrong number of satellites");
    Require(s.stations.size() == stations, "wrong number of stations");
    for (const Satellite& sat : s.satellites) {
        if (sat.trajectory) continue;  // its states are checked where the engine evaluates them
        const auto& pos = sat.state.pos_m;
        Require(All_Finite(pos) && All_Finite(sat.state.vel_mps), "satellite not finite");
        const double r = std::sqrt(pos[0] * pos[0] + pos[1] * pos[1] + pos[2] * pos[2]);
        Require(r > 6.0e6 && std::isfinite(r), "satellite below the surface");
        // The plausible ranges of docs/hardening.md.
        Require(r <= 1.0e9, "satellite beyond 1e9 m");
        const auto& v = sat.state.vel_mps;
        Require(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) <= 1.0e5,
                "satellite faster than 1e5 m/s");
    }
    for (const Station& st : s.stations) {
        Require(
            std::isfinite(st.lon_deg) && std::isfinite(st.lat_deg) && std::isfinite(st.height_m),
            "station not finite");
        Require(st.lat_deg >= -90.0 && st.lat_deg <= 90.0, "station latitude out of range");
        Require(st.height_m >= -1.0e5 && st.height_m <= 1.0e7, "station height out of range");
    }
    for (double sigma : {s.errors.sigma_time_s, s.errors.sigma_freq_hz, s.errors.sigma_sat_pos_m,
                         s.errors.sigma_sat_vel_mps})
        Require(std::isfinite(sigma) && sigma >= 0.0 && sigma <= 1.0e7,
                "sigma negative, not finite or beyond every range");
    if (s.geometry != Geometry::k2X1D)
        Require(s.carriers.freq_uplink_hz >= 1.0e3 && s.carriers.freq_uplink_hz <= 1.0e12,
                "uplink carrier out of range");
    if (s.geometry == Geometry::kDTFO)
        Require(s.carriers.freq_downlink_hz >= 1.0e3 && s.carriers.freq_downlink_hz <= 1.0e12,
                "downlink carrier out of range");
    if (s.area) {
        const Area& a = *s.area;
        Require(All_Finite(std::array<double, 4>{a.lat_min_deg, a.lat_max_deg, a.lon_min_deg,
                                                 a.lon_max_deg}),
                "area not finite");
        Require(a.lat_min_deg >= -90.0 && a.lat_min_deg <= a.lat_max_deg && a.lat_max_deg <= 90.0,
                "latitudes of the area out of order");
        Require(a.lon_min_deg <= a.lon_max_deg, "longitudes of the area out of order");
        Require(std::isfinite(a.step_deg) && a.step_deg > 0.0, "step not finite and > 0");
    }
    if (s.target) {
        const Target& t = *s.target;
        Require(std::isfinite(t.lon_deg) && std::isfinite(t.lat_deg), "target not finite");
        Require(t.probability >= 0.0 && t.probability < 1.0, "probability outside [0, 1)");
    }
}

// What the tool does next with a scenario, for maps small enough to be quick.
void Use_Scenario(const Scenario& s) {
    std::optional<Engine> engine;
    try {
        engine.emplace(s);
    } catch (const Input_Error& e) {
        Check_Message(e);
        return;
    }
    if (s.area) {
        try {
            const Grid_Size size = Map_Size(s);
            Require(size.n_lat >= 1 && size.n_lon >= 1, "grid counts not positive");
            if (static_cast<std::int64_t>(size.n_lat) * size.n_lon <= 64) {
                Run_Options o;
                o.threads = 1;
                o.by_source = true;
                const Map m = engine->Compute_Map(std::nullopt, o);
                const std::size_t n =
                    static_cast<std::size_t>(size.n_lat) * static_cast<std::size_t>(size.n_lon);
                Require(m.n_lat == size.n_lat && m.n_lon == size.n_lon && m.gdop_m.size() == n &&
                            m.mask.size() == n,
                        "map size differs from the grid");
                Require(m.sources_m.size() == gdop::Sources_Of(s).size() &&
                            m.sources.size() == m.sources_m.size(),
                        "wrong number of source maps");
                for (double v : m.gdop_m)
                    Require(std::isnan(v) || v >= 0.0, "negative GDOP");
            }
        } catch (const Input_Error& e) {
            Check_Message(e);
        }
    }
    if (s.target) {
        const Ellipse e = engine->Compute_Ellipse(std::nullopt);
        Require(e.trace_deg.size() == 1258, "ellipse trace not 1258 doubles");
        Require(!(e.gdop_m < 0.0), "negative ellipse GDOP");
    }
}

// A place to simulate and locate at: the target, else the middle of the
// area; none without either.
struct Place {
    double lon_deg, lat_deg, probability;
};

std::optional<Place> Place_Of(const Scenario& s) {
    if (s.target) return Place{s.target->lon_deg, s.target->lat_deg, s.target->probability};
    if (!s.area) return std::nullopt;
    const Area& a = *s.area;
    return Place{0.5 * (a.lon_min_deg + a.lon_max_deg), 0.5 * (a.lat_min_deg + a.lat_max_deg),
                 0.95};
}

// A refusal of a simulation or a fix names the file or the measurement.
void Check_Refusal(const Input_Error& e) {
    const std::string m = e.what();
    if (m.rfind("measurement ", 0) == 0) return;
    Check_Message(e);
}

bool Finite_Or_Nan_Together(const Simulation& r) {
    const double stats[] = {r.rms_m, r.inside95, r.bias_east_m, r.bias_north_m};
    for (double v : stats)
        if (std::isfinite(v) != (r.failed < r.trials)) return false;
    return true;
}

// gdop simulate at p: a few trials on one thread, seed 1. With a value,
// the model's P is finite and the statistics are finite exactly when some
// trial converged; without one, it says why.
void Check_Simulation(const Scenario& s, const Place& p, double t_utc_s) {
    constexpr int kTrials = 3;
    Simulate_Options so;
    so.trials = kTrials;
    so.t_utc_s = t_utc_s;
    Run_Options o;
    o.threads = 1;
    Simulation r;
    try {
        r = Simulate(s, p.lon_deg, p.lat_deg, so, o);
    } catch (const Input_Error& e) {
        Check_Refusal(e);
        return;
    }
    Require(r.trials == kTrials && r.failed >= 0 && r.failed <= kTrials, "trial counts wrong");
    if (r.status != Node_Status::kValue) {
        Require(r.status == Node_Status::kNoFix || r.status == Node_Status::kNotVisible,
                "simulation status out of range");
        Require(r.failed == kTrials, "trials counted at a node without a fix");
        return;
    }
    Require(std::isfinite(r.gdop_m) && r.gdop_m >= 0.0 && All_Finite(r.p_en_m2),
            "simulated node with a value has no finite P");
    Require(Finite_Or_Nan_Together(r), "simulation statistics not finite with converged trials");
    if (r.failed < kTrials) {
        Require(r.rms_m >= 0.0 && r.inside95 >= 0.0 && r.inside95 <= 1.0,
                "simulation statistics out of range");
        Require(!(r.gdop_m > 0.0) || std::isfinite(r.ratio), "ratio not finite");
    }
}

// The measurements an emitter at p gives, through a measurement file and
// back, as gdop locate reads them: the same numbers, the same time to
// the microsecond.
std::optional<std::vector<Measurement>> Measured_At(const Scenario& s, const Place& p,
                                                    double t_utc_s) {
    std::vector<Measurement> ms;
    try {
        ms.push_back(Measurements_At(s, p.lon_deg, p.lat_deg, t_utc_s));
    } catch (const Input_Error& e) {
        Check_Refusal(e);
        return std::nullopt;
    }
    const Measurement& m = ms[0];
    Require(All_Finite(m.m) && (!m.ref || All_Finite(*m.ref)), "measurements not finite");
    Require(m.ref.has_value() == s.reference.has_value(), "reference pair wrong");
    const std::string text = Format_Measurements(ms, s, Moves(s));
    std::vector<Measurement> back;
    try {
        back = Parse_Measurements(text, "fuzz.csv", s);
    } catch (const Input_Error& e) {
        std::fprintf(stderr, "%s\n%s\n", text.c_str(), e.what());
        Fail("a written measurement file is not read back");
    }
    Require(back.size() == 1 && back[0].m == m.m && back[0].ref == m.ref,
            "measurements read back differ");
    // Times are written to the microsecond.
    Require(!Moves(s) || std::fabs(back[0].t_utc_s - m.t_utc_s) <= 0.5e-6,
            "measurement time read back differs");
    return back;
}

void Check_Solution(const Fix_Solution& x) {
    Require(std::isfinite(x.lon_deg) && x.lat_deg >= -90.0 && x.lat_deg <= 90.0,
            "solution place not finite");
    Require(std::isfinite(x.chi2) && x.chi2 >= 0.0, "solution chi-square not finite");
    Require(x.residuals.size() == 2 && All_Finite(x.residuals), "solution residuals wrong");
    if (!x.converged) return;
    Require(All_Finite(x.p_en_m2) && std::isfinite(x.semi_major_m) &&
                std::isfinite(x.semi_minor_m) && x.semi_minor_m <= x.semi_major_m,
            "converged solution without a finite ellipse");
    Require(x.orientation_deg >= 0.0 && x.orientation_deg < 180.0, "orientation out of range");
}

// gdop locate of an emitter at p, searched 1 deg around it on a 1 deg grid.
void Check_Locate(const Scenario& s, const Place& p, double t_utc_s) {
    const std::optional<std::vector<Measurement>> ms = Measured_At(s, p, t_utc_s);
    if (!ms) return;
    Locate_Options lo;
    lo.probability = p.probability;
    lo.area = Area{std::max(-90.0, p.lat_deg - 1.0), std::min(90.0, p.lat_deg + 1.0),
                   std::max(-360.0, p.lon_deg - 1.0), std::min(360.0, p.lon_deg + 1.0), 1.0};
    Run_Options o;
    o.threads = 1;
    Fix f;
    try {
        f = Locate(s, *ms, lo, o);
    } catch (const Input_Error& e) {
        Check_Refusal(e);
        return;
    }
    Require(f.epochs == 1 && f.dof == 0 && std::isfinite(f.chi2_limit), "fix counts wrong");
    for (std::size_t k = 0; k < f.solutions.size(); ++k) {
        Require(f.solutions[k].rank == static_cast<int>(k + 1), "solutions not ranked");
        Check_Solution(f.solutions[k]);
    }
    Require(f.consistent == (!f.solutions.empty() && f.solutions[0].converged &&
                             f.solutions[0].chi2 <= f.chi2_limit),
            "fix consistency wrong");
}

// What gdop simulate and gdop locate do with the scenario at its place.
void Use_Fixes(const Scenario& s) {
    const std::optional<Place> p = Place_Of(s);
    if (!p) return;
    double t_utc_s = 0.0;
    try {
        t_utc_s = gdop_cli::Epoch_Of(s);
    } catch (const Input_Error& e) {
        Check_Message(e);
        return;
    }
    Check_Simulation(s, *p, t_utc_s);
    Check_Locate(s, *p, t_utc_s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        Scenario s;
        try {
            s = Parse_Scenario(text, kPath);
        } catch (const Input_Error& e) {
            Check_Message(e);
            return 0;
        }
        Check_Read(s);
        Use_Scenario(s);
        Use_Fixes(s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_scenario: unexpected exception: %s\n", e.what());
        std::abort();
    } catch (...) {
        Fail("unexpected exception of unknown type");
    }
    return 0;
}
