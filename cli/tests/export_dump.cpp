// export_dump -- the exports' own results for a scenario, as raw doubles,
// so the tool's files can be compared with them bit for bit.
//
//   export_dump SCENARIO map OUT      int32 nLat, int32 nLon, nLat*nLon doubles
//   export_dump SCENARIO ellipse OUT  int32 count, count doubles
// Area, step, target and probability come from the file.
#include <gdop/gdop.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <gdop/engine.hpp>
#include <string>

using namespace gdop;

// Turns one scenario into one library call and writes the returned buffer unchanged. The
// scenario's satellites and stations are first flattened into plain arrays; the second argument
// and the geometry then pick the export, and both branches leave their result in the same out,
// header and n, so a single block at the end writes either kind. Any second argument other than
// "map" takes the ellipse branch. The exit status is 2 for a wrong argument count and 1 when the
// area or target needed is absent or the output cannot be opened.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: export_dump SCENARIO map|ellipse OUT\n");
        return 2;
    }
    const Scenario s = Load_Scenario(argv[1]);
    const std::string what = argv[2];
    // Position comes first, then velocity. The array is returned by value, so the pointers passed
    // later refer to copies held in main.
    auto state = [](const Satellite& sat) {
        const State& x = sat.state;
        return std::array<double, 6>{x.pos_m[0],   x.pos_m[1],   x.pos_m[2],
                                     x.vel_mps[0], x.vel_mps[1], x.vel_mps[2]};
    };
    // Longitude precedes latitude here, the reverse of the area array below.
    auto geo = [](const Station& st) {
        return std::array<double, 3>{st.lon_deg, st.lat_deg, st.height_m};
    };
    const auto a = state(s.satellites[0]), b = state(s.satellites[1]);
    // Only the 2DFO calls read c; with two satellites, a fills it so that index 2 is not touched.
    const auto c = s.satellites.size() > 2 ? state(s.satellites[2]) : a;
    // A default Station stands in where the geometry has fewer: DTFO passes g1 only, 2DFO neither.
    const auto g1 = geo(s.stations.empty() ? Station{} : s.stations[0]);
    const auto g2 = geo(s.stations.size() < 2 ? Station{} : s.stations[1]);
    const Errors& e = s.errors;
    const Carriers& car = s.carriers;
    double* out = nullptr;
    int header[2] = {0, 0};
    std::size_t n = 0;
    if (what == "map") {
        if (!s.area) return 1;
        const Area& ar = *s.area;
        const double area[4] = {ar.lat_min_deg, ar.lat_max_deg, ar.lon_min_deg, ar.lon_max_deg};
        switch (s.geometry) {
            case Geometry::k2X1D:
                out = GDOP_Matrix_2X1D(a.data(), b.data(), g1.data(), g2.data(), area, ar.step_deg,
                                       e.sigma_time_s, e.sigma_sat_pos_m, header);
                break;
            case Geometry::kDTFO:
                out = GDOP_Matrix_DTFO(a.data(), b.data(), g1.data(), area, ar.step_deg,
                                       e.sigma_time_s, e.sigma_freq_hz, e.sigma_sat_pos_m,
                                       e.sigma_sat_vel_mps, car.freq_uplink_hz,
                                       car.freq_downlink_hz, header);
                break;
            case Geometry::k2DFO:
                out = GDOP_Matrix_2DFO(a.data(), b.data(), c.data(), area, ar.step_deg,
                                       e.sigma_freq_hz, e.sigma_sat_pos_m, e.sigma_sat_vel_mps,
                                       car.freq_uplink_hz, header);
                break;
        }
        // Each count is widened before multiplying, so the product is not formed in int. Counts of
        // 3 and 4 give n = 12.
        n = static_cast<std::size_t>(header[0]) * static_cast<std::size_t>(header[1]);
    } else {
        if (!s.target) return 1;
        const Target& t = *s.target;
        // Same order as a station, with height fixed at 0.
        const double target[3] = {t.lon_deg, t.lat_deg, 0.0};
        int count = 0;
        switch (s.geometry) {
            case Geometry::k2X1D:
                out = Error_Ellipse_2X1D(a.data(), b.data(), g1.data(), g2.data(), target,
                                         e.sigma_time_s, e.sigma_sat_pos_m, t.probability, &count);
                break;
            case Geometry::kDTFO:
                out = Error_Ellipse_DTFO(a.data(), b.data(), g1.data(), target, e.sigma_time_s,
                                         e.sigma_freq_hz, e.sigma_sat_pos_m, e.sigma_sat_vel_mps,
                                         car.freq_uplink_hz, car.freq_downlink_hz, t.probability,
                                         &count);
                break;
            case Geometry::k2DFO:
                out = Error_Ellipse_2DFO(a.data(), b.data(), c.data(), target, e.sigma_freq_hz,
                                         e.sigma_sat_pos_m, e.sigma_sat_vel_mps, car.freq_uplink_hz,
                                         t.probability, &count);
                break;
        }
        // The count goes into the first header slot, so the write below serves both modes.
        header[0] = count;
        n = static_cast<std::size_t>(count);
    }
    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f) return 1;
    // A 3 by 4 map takes 2 * 4 + 12 * 8 = 104 bytes; an ellipse of 12 doubles takes 100, having
    // one count.
    std::fwrite(header, sizeof(int), what == "map" ? 2 : 1, f);
    std::fwrite(out, sizeof(double), n, f);
    std::fclose(f);
    freeBuff(out);
    return 0;
}
