// Fuzz target of the tool's scenario parser: the input is the text of a
// scenario file. Parse_Scenario must either refuse it with an Input_Error
// whose message names the file, or return a scenario that the library can
// compute with: finite numbers within their plausible ranges (limits.h),
// the satellites and stations of its geometry, an area the grid can be laid
// on and a probability in [0, 1). A scenario that passes is then computed the way
// the tool computes it (small maps only), which must not throw anything
// but Input_Error either. Any other exception, crash or sanitizer report
// is a failure.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "compute.h"
#include "limits.h"
#include "scenario.h"

namespace {

using namespace gdop_cli;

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

void Check_Scenario(const Scenario& s) {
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
    Require(s.sats.size() == sats, "wrong number of satellites");
    Require(s.stations.size() == stations, "wrong number of stations");
    for (const Satellite& sat : s.sats) {
        Require(All_Finite(sat.pos) && All_Finite(sat.vel), "satellite not finite");
        const double r =
            std::sqrt(sat.pos[0] * sat.pos[0] + sat.pos[1] * sat.pos[1] + sat.pos[2] * sat.pos[2]);
        Require(r > 6.0e6 && std::isfinite(r), "satellite below the surface");
        Require(r <= kMaxSatelliteRadius, "satellite beyond the largest radius");
        Require(Norm3(sat.vel) <= kSatelliteSpeed.hi, "satellite faster than the largest speed");
    }
    for (const Station& st : s.stations) {
        Require(All_Finite(st.geo), "station not finite");
        Require(st.geo[1] >= -90.0 && st.geo[1] <= 90.0, "station latitude out of range");
        Require(st.geo[2] >= kStationHeight.lo && st.geo[2] <= kStationHeight.hi,
                "station height out of range");
    }
    for (double sigma : {s.sigmaTime, s.sigmaFreq, s.sigmaSatPos, s.sigmaSatVel})
        Require(std::isfinite(sigma) && sigma >= 0.0 && sigma <= kSigmaSatPos.hi,
                "sigma negative, not finite or beyond every range");
    if (s.geometry != Geometry::k2X1D)
        Require(s.freqUplink >= kCarrier.lo && s.freqUplink <= kCarrier.hi,
                "uplink carrier out of range");
    if (s.geometry == Geometry::kDTFO)
        Require(s.freqDownlink >= kCarrier.lo && s.freqDownlink <= kCarrier.hi,
                "downlink carrier out of range");
    if (s.area) {
        const Area& a = *s.area;
        Require(All_Finite(a.range), "area not finite");
        Require(a.range[0] >= -90.0 && a.range[0] <= a.range[1] && a.range[1] <= 90.0,
                "latitudes of the area out of order");
        Require(a.range[2] <= a.range[3], "longitudes of the area out of order");
        Require(std::isfinite(a.step) && a.step > 0.0, "step not finite and > 0");
    }
    if (s.target) {
        const Target& t = *s.target;
        Require(std::isfinite(t.lon) && std::isfinite(t.lat), "target not finite");
        Require(t.probability >= 0.0 && t.probability < 1.0, "probability outside [0, 1)");
    }
}

// What the tool does next with a scenario, for maps small enough to be quick.
void Use_Scenario(const Scenario& s) {
    if (s.area) {
        try {
            const Grid_Size size = Check_Grid(s);
            Require(size.nLat >= 1 && size.nLon >= 1, "grid counts not positive");
            if (static_cast<std::int64_t>(size.nLat) * size.nLon <= 64) {
                Map_Options o;
                o.threads = 1;
                o.bySource = true;
                Map_Result m;
                Require(Compute_Map(s, o, m), "map not complete");
                const std::size_t n =
                    static_cast<std::size_t>(size.nLat) * static_cast<std::size_t>(size.nLon);
                Require(m.nLat == size.nLat && m.nLon == size.nLon && m.gdop.size() == n,
                        "map size differs from the grid");
                Require(m.sources.size() == static_cast<std::size_t>(Source_Count(s.geometry)),
                        "wrong number of source maps");
                for (double v : m.gdop)
                    Require(std::isnan(v) || v >= 0.0, "negative GDOP");
            }
        } catch (const Input_Error& e) {
            Check_Message(e);
        }
    }
    if (s.target) {
        try {
            const Ellipse_Result e = Compute_Ellipse(s);
            Require(e.trace.size() == 1258, "ellipse trace not 1258 doubles");
            Require(!(e.gdop < 0.0), "negative ellipse GDOP");
        } catch (const Input_Error& e) {
            Check_Message(e);
        }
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
        Check_Scenario(s);
        Use_Scenario(s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_scenario: unexpected exception: %s\n", e.what());
        std::abort();
    } catch (...) {
        Fail("unexpected exception of unknown type");
    }
    return 0;
}
