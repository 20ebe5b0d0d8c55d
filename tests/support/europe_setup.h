// The Europe scenario of test_support.h as the measurement functions and
// the models take it: one setup per geometry and station-leg model.
#pragma once

#include "models/measure.h"
#include "models/model.h"
#include "models/options.h"
#include "test_support.h"

namespace gdop_test {

// Fills the setup the same way for every kind: both stations and both carriers are set even where
// the geometry has fewer, as 2DFO, whose model below takes no station and no downlink.
inline gdop::Measure_Setup Setup_Of(const Europe& e, gdop::Measure_Kind kind,
                                    gdop::Leg_Model legs) {
    gdop::Measure_Setup m;
    m.kind = kind;
    m.legs = legs;
    const auto& g1 = e.station1;
    const auto& g2 = e.station2;
    // Stations are stored as longitude, latitude (degrees) and height (m), the order in which
    // Geo_To_ECEF gets them here.
    m.g1 = gdop::Geo_To_ECEF({g1[0], g1[1], g1[2]});
    m.g2 = gdop::Geo_To_ECEF({g2[0], g2[1], g2[2]});
    m.freqUplink = e.freqUplink;
    m.freqDownlink = e.freqDownlink;
    return m;
}

// Always fills all three satellites, whatever the geometry.
inline gdop::Sat_States States_Of(const Europe& e) {
    gdop::Sat_States s;
    const std::array<double, 6>* sat[3] = {&e.sat1, &e.sat2, &e.sat3};
    for (int k = 0; k < 3; ++k) {
        s.pos[k] = gdop::Vec3_From(sat[k]->data());
        // Each state array is position then velocity, so elements 0 to 2 go to pos and 3 to 5 to
        // vel.
        s.vel[k] = gdop::Vec3_From(sat[k]->data() + 3);
    }
    return s;
}

// The model of kind with the station legs legs, prepared from e.
inline gdop::Model Model_Of(const Europe& e, gdop::Measure_Kind kind, gdop::Leg_Model legs) {
    switch (kind) {
        case gdop::Measure_Kind::k2X1D: {
            auto m = gdop::Prepare_2X1D(e.sat1.data(), e.sat2.data(), e.station1.data(),
                                        e.station2.data(), e.sigmaTime, e.sigmaSatPos);
            // The legs are no argument of Prepare_2X1D, so they are set on the prepared model
            // before it is returned.
            gdop::Use_Station_Legs(m, legs);
            return m;
        }
        case gdop::Measure_Kind::kDTFO: {
            auto m = gdop::Prepare_DTFO(e.sat1.data(), e.sat2.data(), e.station1.data(),
                                        e.sigmaTime, e.sigmaFreq, e.sigmaSatPos, e.sigmaSatVel,
                                        e.freqUplink, e.freqDownlink);
            gdop::Use_Station_Legs(m, legs);
            return m;
        }
        // legs has no effect here: 2DFO is prepared without stations. Leaving the switch for the
        // final return gives every path a value.
        case gdop::Measure_Kind::k2DFO:
            break;
    }
    return gdop::Prepare_2DFO(e.sat1.data(), e.sat2.data(), e.sat3.data(), e.sigmaFreq,
                              e.sigmaSatPos, e.sigmaSatVel, e.freqUplink);
}

}  // namespace gdop_test
