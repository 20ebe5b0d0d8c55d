// The measured system (support/measured_system.h) of a scenario: its
// stations, carriers and satellites as the exact measurements take them,
// and its receiving channels as the per-measurement noise model forms them.
#pragma once

#include <gdop/scenario.hpp>
#include <vector>

#include "support/measured_system.h"

namespace gdop_test {

inline LV Ecef(double lon, double lat, double h) {
    return L(gdop::Geo_To_ECEF({lon, lat, h}));
}

// The system's exact measurements for s.
inline Measure Measure_Of(const gdop::Scenario& s) {
    auto station = [&](std::size_t k) {
        const gdop::Station& g = s.stations[k];
        return Ecef(g.lon_deg, g.lat_deg, g.height_m);
    };
    const long double fu = s.carriers.freq_uplink_hz, fd = s.carriers.freq_downlink_hz;
    switch (s.geometry) {
        case gdop::Geometry::k2X1D:
            return Measure_2X1D(station(0), station(1));
        case gdop::Geometry::kDTFO:
            return Measure_DTFO(station(0), fu, fd);
        case gdop::Geometry::k2DFO:
            break;
    }
    return Measure_2DFO(fu);
}

inline std::vector<Sat> Sats_Of(const gdop::Scenario& s) {
    std::vector<Sat> out;
    for (const gdop::Satellite& k : s.satellites)
        out.push_back({L(k.state.pos_m.data()), L(k.state.vel_mps.data())});
    return out;
}

// The receiving channels of s, as the per-measurement noise model forms
// them: a time channel's error in metres, a frequency channel's in hertz.
inline Channels Channels_Of(const gdop::Scenario& s) {
    const double ct = gdop::kLightSpeed * s.errors.sigma_time_s, f = s.errors.sigma_freq_hz;
    if (s.geometry == gdop::Geometry::k2X1D) return {false, ct, ct};
    if (s.geometry == gdop::Geometry::kDTFO) return {false, ct, f};
    return {false, f, f};
}

}  // namespace gdop_test
