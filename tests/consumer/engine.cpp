// A C++ front end on the installed engine: a scenario from text, its map
// and its ellipse.
#include <cmath>
#include <cstdio>
#include <gdop/engine.hpp>

int main() {
    const char* text = R"(geometry = "DTFO"
[sat1]
geostationary_lon_deg = 10.0
velocity_mps = [1.5, -2.0, 0.8]
[sat2]
geostationary_lon_deg = 13.0
velocity_mps = [-0.7, 1.1, -2.4]
[station]
lon_deg = 8.68
lat_deg = 50.11
[errors]
sigma_time_s = 50e-9
sigma_freq_hz = 0.01
sigma_sat_pos_m = 100.0
sigma_sat_vel_mps = 0.01
[carriers]
freq_uplink_hz = 14.25e9
freq_downlink_hz = 11.7e9
[map]
lat_min_deg = 40.0
lat_max_deg = 55.0
lon_min_deg = -5.0
lon_max_deg = 25.0
step_deg = 1.5
[ellipse]
target_lon_deg = 16.37
target_lat_deg = 48.21
probability = 0.9
)";
    // Nothing is caught here, so an exception from the parse or from either computation ends the
    // program abnormally and the run fails.
    const gdop::Engine engine(gdop::Parse_Scenario(text, "consumer.toml"));
    const gdop::Map m = engine.Compute_Map(std::nullopt);
    const gdop::Ellipse e = engine.Compute_Ellipse(std::nullopt);
    std::printf("map %d x %d, ellipse %.1f m x %.1f m\n", m.n_lat, m.n_lon, e.semi_major_m,
                e.semi_minor_m);
    // Both bounds are nodes: 15 deg of latitude in steps of 1.5 give 10 + 1 rows, 30 deg of
    // longitude give 20 + 1 columns. An ellipse of NaN or infinite size makes the exit code 1.
    return m.n_lat == 11 && m.n_lon == 21 && std::isfinite(e.semi_major_m) ? 0 : 1;
}
