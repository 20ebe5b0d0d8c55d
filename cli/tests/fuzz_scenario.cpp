// Fuzz target of the tool's scenario parser: the input is the text of a
// scenario file. Parse_Scenario must either refuse it with an Input_Error
// whose message names the file, or return a scenario that the library can
// compute with: finite numbers, sigmas >= 0, carriers > 0, the satellites
// and stations of its geometry, an area the grid can be laid on and a
// probability in [0, 1). A scenario that passes is then computed the way
// the tool computes it (small maps only), which must not throw anything
// but Input_Error either. Any other exception, crash or sanitizer report
// is a failure.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <gdop/engine.hpp>
#include <optional>
#include <string>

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
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_scenario: unexpected exception: %s\n", e.what());
        std::abort();
    } catch (...) {
        Fail("unexpected exception of unknown type");
    }
    return 0;
}
