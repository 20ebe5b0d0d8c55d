// Scenario files as text, for tests that parse a scenario or vary a few of
// its lines: the examples' DTFO pair of fixed satellites, its station, its
// error budget and its carriers.
#pragma once

#include <string>

namespace gdop_test {

// [station], [errors] and [carriers] of the DTFO example: a station at
// Frankfurt, 1 us, 10 mHz, 100 m, 1 mm/s, Ku-band.
inline const std::string kDtfoStationBudgetToml = R"([station]
lon_deg = 8.68
lat_deg = 50.11
[errors]
sigma_time_s = 1e-6
sigma_freq_hz = 0.01
sigma_sat_pos_m = 100.0
sigma_sat_vel_mps = 0.001
[carriers]
freq_uplink_hz = 14.25e9
freq_downlink_hz = 11.45e9
)";

// A whole DTFO scenario: two fixed geostationary satellites near 10 and
// 13 deg east and the station and budget above; no [map] or [ellipse].
inline const std::string kDtfoToml = R"(geometry = "DTFO"
[sat1]
position_m = [41524187.0, 7321648.0, 0.0]
velocity_mps = [0.4, -1.1, 2.6]
[sat2]
position_m = [41084589.0, 9484944.0, 0.0]
velocity_mps = [-0.7, 0.5, -1.8]
)" + kDtfoStationBudgetToml;

}  // namespace gdop_test
