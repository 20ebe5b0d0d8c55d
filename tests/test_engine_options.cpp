// The engine's physics options end to end: visibility masks a world map
// where the satellites are below the horizon and leaves every other node
// with the exports' bits; the noise model and the reference emitter give
// the P of the measurement forms the Monte Carlo checks
// (test_monte_carlo_options.cpp), bit for bit; the ellipse's geodesic
// outline; stations and a reference that do not see their satellites are
// refused, naming the key.
#include <gdop/gdop.h>
#include <gtest/gtest.h>

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/LocalCartesian.hpp>
#include <cmath>
#include <gdop/engine.hpp>
#include <string>
#include <vector>

#include "geo/outline.h"
#include "models/options.h"
#include "support/engine_scenarios.h"
#include "support/measured_system.h"
#include "support/scenario_text.h"
#include "support/test_support.h"

namespace {

using gdop::Geometry;
using gdop::Node_Status;
using gdop::Scenario;
using gdop_test::Export_Result;
using gdop_test::Geometry_Case;
using gdop_test::kGeometries;
using gdop_test::SameBits;

// The tests' European system: satellites at 10, 13 (and 7) deg east,
// stations at Munich and Frankfurt.
Scenario Europe(Geometry g) {
    // The scenario every test here starts from. The geometry decides which satellites and stations
    // it holds, and a test then edits the returned copy before building an engine from it.
    // Unit_Covariance reads the same constants again, so the two must stay in step.
    const gdop_test::Europe e;
    Scenario s;
    s.path = "europe";
    s.geometry = g;
    // Each satellite array packs six numbers: elements 0 to 2 are the position in metres, 3 to 5
    // the velocity in metres per second.
    auto sat = [](const std::array<double, 6>& x, const char* name) {
        gdop::Satellite k;
        k.name = name;
        k.state.pos_m = {x[0], x[1], x[2]};
        k.state.vel_mps = {x[3], x[4], x[5]};
        return k;
    };
    s.satellites = {sat(e.sat1, "10E"), sat(e.sat2, "13E")};
    // Only 2DFO gets a third satellite; the other two geometries work with a pair and take
    // stations instead.
    if (g == Geometry::k2DFO) s.satellites.push_back(sat(e.sat3, "7E"));
    const gdop::Station munich{"Munich", e.station1[0], e.station1[1], e.station1[2]};
    const gdop::Station frankfurt{"Frankfurt", e.station2[0], e.station2[1], e.station2[2]};
    // The order matters: stations[0] is the direct station and stations[1] the one refused as
    // 'station2' when it does not see a satellite. Unit_Covariance passes them to Prepare_2X1D in
    // the same order.
    if (g == Geometry::k2X1D) s.stations = {munich, frankfurt};
    // DTFO's single station is Frankfurt, which is station2 of the constants but stations[0] of
    // the scenario.
    if (g == Geometry::kDTFO) s.stations = {frankfurt};
    s.errors.sigma_time_s = e.sigmaTime;
    s.errors.sigma_freq_hz = e.sigmaFreq;
    s.errors.sigma_sat_pos_m = e.sigmaSatPos;
    s.errors.sigma_sat_vel_mps = e.sigmaSatVel;
    s.carriers.freq_uplink_hz = e.freqUplink;
    s.carriers.freq_downlink_hz = e.freqDownlink;
    // The fields are south, north, west, east and step in degrees. Row 8 is therefore latitude 40
    // + 8 = 48 and column 21 is longitude -5 + 21 = 16, which the reference-node test relies on.
    s.area = gdop::Area{40.0, 55.0, -5.0, 25.0, 1.0};
    s.target = gdop::Target{"Vienna", 16.37, 48.21, 0.5};
    return s;
}

gdop::Area World(double step) {
    // Latitude stops at 80 degrees on both sides, so no map row falls on a pole, where all
    // longitudes are the same point.
    return {-80.0, 80.0, -180.0, 180.0, step};
}

// Elevation (deg) of ECEF point s from the geodetic node (lon, lat, 0),
// in the node's east-north-up frame by GeographicLib on the library's
// ellipsoid.
double Independent_Elevation_Deg(double lon, double lat, const std::array<double, 3>& s) {
    // GeographicLib wants a flattening while the library keeps the squared eccentricity, hence f =
    // 1 - sqrt(1 - e2); e2 = 0.00669 gives f of about 0.00335. Being static, the ellipsoid is
    // built once although the function runs for every node and satellite.
    static const GeographicLib::Geocentric earth(6378137.4, 1.0 - std::sqrt(1.0 - gdop::kEcc2));
    double slat = 0.0, slon = 0.0, sh = 0.0;
    // LocalCartesian::Forward takes geodetic coordinates, not ECEF ones, so the satellite is first
    // turned into latitude, longitude and height on the same ellipsoid.
    earth.Reverse(s[0], s[1], s[2], slat, slon, sh);
    const GeographicLib::LocalCartesian enu(lat, lon, 0.0, earth);
    double e = 0.0, n = 0.0, u = 0.0;
    enu.Forward(slat, slon, sh, e, n, u);
    // hypot is never negative, so the angle stays within -90 to 90 degrees and its sign is that of
    // the up component. atan2 also copes with a satellite at the zenith, where the horizontal
    // distance is zero.
    return std::atan2(u, std::hypot(e, n)) * 180.0 / gdop_test::kTruePi;
}

// ------------------------------------------------------------ visibility

class Visibility : public ::testing::TestWithParam<Geometry_Case> {};

// The world map: the nodes that see every satellite keep the exports'
// values bit for bit; the others (the far side of the Earth, where the
// exports give finite values of no meaning) are NaN, "not visible", in
// every map of the result, decided as an independent elevation decides.
TEST_P(Visibility, WorldMapMasksTheFarSideOnly) {
    const Scenario s = Europe(GetParam().g);
    const gdop::Area world = World(2.0);
    int dims[2] = {0, 0};
    const Export_Result ref(gdop_test::Export_Map(s, world, dims));
    gdop::Run_Options o;
    // Asks for the maps by error source too, so that the loop over sources_m below can check that
    // hidden nodes are masked there as well.
    o.by_source = true;
    o.threads = 3;
    const gdop::Map m = gdop::Engine(s).Compute_Map(world, o);
    // Both results are read with one flat index, so their dimensions must agree before any element
    // is compared.
    ASSERT_EQ(m.n_lat, dims[0]);
    ASSERT_EQ(m.n_lon, dims[1]);
    std::size_t hidden = 0, hiddenFinite = 0;
    for (int i = 0; i < m.n_lat; ++i)
        for (int j = 0; j < m.n_lon; ++j) {
            // Maps are stored row by row, latitude outermost: node (i, j) is at i * n_lon + j.
            const std::size_t k = static_cast<std::size_t>(i * m.n_lon + j);
            const double lat = m.lat_deg[static_cast<std::size_t>(i)];
            const double lon = m.lon_deg[static_cast<std::size_t>(j)];
            // Starts at the highest possible elevation and keeps the lowest one found, since a
            // single satellite below the horizon is enough to hide the node: elevations of 30, 12
            // and -2 degrees give -2, hidden.
            double low = 90.0;
            for (const gdop::Satellite& sat : s.satellites)
                low = std::fmin(low, Independent_Elevation_Deg(lon, lat, sat.state.pos_m));
            if (std::fabs(low) < 1e-6) continue;  // on the horizon: either answer is right
            if (low < 0.0) {
                ++hidden;
                // Counts hidden nodes where the exports still give a number, which shows that the
                // mask changes something there.
                hiddenFinite += std::isfinite(ref[k]) ? 1 : 0;
                ASSERT_EQ(m.mask[k], Node_Status::kNotVisible) << lon << " " << lat;
                ASSERT_TRUE(std::isnan(m.gdop_m[k]));
                for (const gdop::Values& v : m.sources_m)
                    ASSERT_TRUE(std::isnan(v[k]));
            } else {
                // For a node in sight the mask must not touch the value at all, so the comparison
                // is by bits and not within a tolerance.
                ASSERT_TRUE(SameBits(m.gdop_m[k], ref[k])) << lon << " " << lat;
                // A node can see every satellite and still have no finite value. That is kNoFix
                // and must not be reported as kNotVisible.
                ASSERT_EQ(m.mask[k],
                          std::isfinite(ref[k]) ? Node_Status::kValue : Node_Status::kNoFix);
            }
        }
    // more than half the world is out of sight of geostationary satellites
    EXPECT_GT(hidden, static_cast<std::size_t>(m.n_lat * m.n_lon) / 2);
    // Keeps the test from passing on trivial ground: most hidden nodes must have had a finite
    // export value, so NaN there comes from the visibility rule and not from a failed fix.
    EXPECT_GT(hiddenFinite, hidden / 2);
}

// Switched off, the world map is the exports' everywhere.
TEST_P(Visibility, DisabledGivesTheExportsEverywhere) {
    Scenario s = Europe(GetParam().g);
    // Must be set before the engine is built from the scenario.
    s.visibility.enabled = false;
    const gdop::Area world = World(3.0);
    int dims[2] = {0, 0};
    const Export_Result ref(gdop_test::Export_Map(s, world, dims));
    const gdop::Map m = gdop::Engine(s).Compute_Map(world);
    // Each dimension is widened before multiplying, so the product is formed in size_t and not in
    // int.
    const std::size_t n = static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]);
    for (std::size_t k = 0; k < n; ++k) {
        ASSERT_TRUE(SameBits(m.gdop_m[k], ref[k])) << k;
        ASSERT_NE(m.mask[k], Node_Status::kNotVisible);
    }
}

// A higher minimum hides a ring more; a point evaluation and the ellipse
// agree with the map on what is hidden.
TEST_P(Visibility, HigherMinimumHidesMoreAndEveryEntryAgrees) {
    Scenario s = Europe(GetParam().g);
    const gdop::Area world = World(4.0);
    // This map belongs to the unchanged minimum. It has to be computed before the next line edits
    // the scenario, as it is the baseline for everything below.
    const gdop::Map low = gdop::Engine(s).Compute_Map(world);
    s.visibility.min_elevation_deg = 15.0;
    const gdop::Engine engine(s);
    const gdop::Map high = engine.Compute_Map(world);
    std::size_t more = 0;
    std::vector<double> lon, lat;
    for (int i = 0; i < high.n_lat; ++i)
        for (int j = 0; j < high.n_lon; ++j) {
            const std::size_t k = static_cast<std::size_t>(i * high.n_lon + j);
            // There are three cases. A node hidden at the lower minimum must stay hidden, a newly
            // hidden one is counted, and one visible in both maps must keep its bits, because the
            // minimum only decides on masking and does not enter the value.
            if (low.mask[k] == Node_Status::kNotVisible)
                ASSERT_EQ(high.mask[k], Node_Status::kNotVisible);
            else if (high.mask[k] == Node_Status::kNotVisible)
                ++more;
            else
                ASSERT_TRUE(SameBits(high.gdop_m[k], low.gdop_m[k]));
            // Collects every node, hidden ones included, in map order, so that index k of the
            // point evaluation below is index k of the map.
            lat.push_back(high.lat_deg[static_cast<std::size_t>(i)]);
            lon.push_back(high.lon_deg[static_cast<std::size_t>(j)]);
        }
    // Without this an engine that ignored the higher minimum would pass, since the two maps would
    // simply be equal.
    EXPECT_GT(more, 0u);
    std::vector<double> v(lon.size());
    std::vector<Node_Status> mask(lon.size());
    // Longitudes come before latitudes here, both in degrees. Values and states are written to
    // arrays of the caller, which must have room for as many elements as there are points.
    engine.Evaluate(lon.data(), lat.data(), lon.size(), v.data(), mask.data());
    for (std::size_t k = 0; k < v.size(); ++k) {
        ASSERT_TRUE(SameBits(v[k], high.gdop_m[k])) << k;
        ASSERT_EQ(mask[k], high.mask[k]) << k;
    }
    // the antipode of the satellites has no ellipse
    const gdop::Ellipse e = engine.Compute_Ellipse(gdop::Target{"antipode", -168.5, 0.0, 0.5});
    // The longitude follows from the satellites: 11.5 degrees is the middle of the pair at 10 and
    // 13, and 11.5 - 180 = -168.5. A hidden target is reported through its status, with a NaN
    // value and no outline, and not by an exception.
    EXPECT_EQ(e.status, Node_Status::kNotVisible);
    EXPECT_TRUE(std::isnan(e.gdop_m));
    EXPECT_TRUE(e.outline_deg.empty());
}

INSTANTIATE_TEST_SUITE_P(Geometries, Visibility, ::testing::ValuesIn(kGeometries),
                         gdop_test::CaseName());

// ------------------------------------------------- noise model, reference

// P of the scenario's model at the target from the measurement forms
// themselves (models/options.h).
gdop::Matrix3 Unit_Covariance(const Scenario& s, const gdop::Vec3& t) {
    // Positions and carriers are taken from the test constants; only the geometry, the errors, the
    // station legs and the reference come from s. The result is comparable with the engine only
    // for a scenario made by Europe() whose satellites, stations and carriers were not edited.
    const gdop_test::Europe e;
    const gdop::Errors& er = s.errors;
    // Applies the scenario's options to its own copy of a prepared model and returns it. The
    // errors are a parameter because the reference emitter's model is prepared with other sigmas
    // than the target's.
    auto with = [&](auto m, const gdop::Errors& x) {
        if (s.model.station_legs == gdop::Station_Legs::kRelayed)
            gdop::Use_Station_Legs(m, gdop::Leg_Model::kRelayed);
        if (x.noise_model == gdop::Noise_Model::kPerChannel)
            gdop::Use_Channel_Noise(m, x.sigma_time_s, x.sigma_freq_hz);
        return m;
    };
    // The return type is spelled out because the branches return different model types, which all
    // have to become the one variant.
    auto prepare = [&](const gdop::Errors& x) -> gdop::Model {
        switch (s.geometry) {
            case Geometry::k2X1D:
                return with(
                    gdop::Prepare_2X1D(e.sat1.data(), e.sat2.data(), e.station1.data(),
                                       e.station2.data(), x.sigma_time_s, x.sigma_sat_pos_m),
                    x);
            case Geometry::kDTFO:
                return with(gdop::Prepare_DTFO(e.sat1.data(), e.sat2.data(), e.station2.data(),
                                               x.sigma_time_s, x.sigma_freq_hz, x.sigma_sat_pos_m,
                                               x.sigma_sat_vel_mps, e.freqUplink, e.freqDownlink),
                            x);
            // 2DFO leaves the switch and is handled by the return after it, so every path through
            // the lambda ends in a return.
            case Geometry::k2DFO:
                break;
        }
        return with(gdop::Prepare_2DFO(e.sat1.data(), e.sat2.data(), e.sat3.data(), x.sigma_freq_hz,
                                       x.sigma_sat_pos_m, x.sigma_sat_vel_mps, e.freqUplink),
                    x);
    };
    const gdop::Model m = prepare(er);
    // Stays default-constructed when the scenario has no reference, and is then passed on to
    // Covariance_With all the same.
    gdop::Reference_Linear ref;
    if (s.reference) {
        // The reference starts from the target's errors and replaces only the two measurement
        // sigmas it gives itself. The satellite sigmas stay shared, because both emitters are
        // measured through the same satellites.
        gdop::Errors rx = er;
        rx.sigma_time_s = s.reference->sigma_time_s.value_or(er.sigma_time_s);
        rx.sigma_freq_hz = s.reference->sigma_freq_hz.value_or(er.sigma_freq_hz);
        const gdop::Vec3 p =
            gdop::Geo_To_ECEF({s.reference->lon_deg, s.reference->lat_deg, s.reference->height_m});
        // The reference is linearised at its own position with its own model. The lambda names its
        // result type because std::visit needs the same return type for each model in the variant.
        ref = std::visit(
            [&](const auto& rm) { return gdop::Reference_Linear(gdop::Linearise(rm, p)); },
            prepare(rx));
    }
    // Both the target's model and the reference's linearisation come from the same prepare(), so
    // they always belong to the same geometry.
    return std::visit([&](const auto& mm) { return gdop::Covariance_With(mm, ref, t); }, m);
}

// One row of the parameter table: edit is applied to Europe(g) before the engine is built. PrintTo
// makes GoogleTest show the name instead of the raw bytes of the struct.
struct Option_Case {
    const char* name;
    Geometry g;
    void (*edit)(Scenario&);
    friend void PrintTo(const Option_Case& c, std::ostream* os) { *os << c.name; }
};

class Options : public ::testing::TestWithParam<Option_Case> {};

TEST_P(Options, EllipseAndMapHoldTheMeasurementFormsP) {
    Scenario s = Europe(GetParam().g);
    GetParam().edit(s);
    const gdop::Engine engine(s);
    for (const auto& t : gdop_test::kTargets) {
        const gdop::Ellipse e = engine.Compute_Ellipse(gdop::Target{"", t[0], t[1], 0.5});
        const gdop::Matrix3 p = Unit_Covariance(s, gdop::Geo_To_ECEF({t[0], t[1], 0.0}));
        // All nine elements are compared, so an error in a covariance term is found even when the
        // trace, and with it the GDOP, is right.
        for (int k = 0; k < 9; ++k)
            ASSERT_TRUE(SameBits(e.p_ecef_m2[static_cast<std::size_t>(k)], p[k]))
                << t[0] << " " << t[1] << " element " << k;
    }
    gdop::Run_Options o;
    o.threads = 2;
    o.by_source = true;
    // Without an area argument the engine maps the scenario's own area.
    const gdop::Map m = engine.Compute_Map(std::nullopt, o);
    // Every third row and every fourth column is enough here, as P is worked out again from the
    // measurement forms for each node checked.
    for (int i = 0; i < m.n_lat; i += 3)
        for (int j = 0; j < m.n_lon; j += 4) {
            const std::size_t k = static_cast<std::size_t>(i * m.n_lon + j);
            const gdop::Matrix3 p = Unit_Covariance(
                s, gdop::Geo_To_ECEF({m.lon_deg[static_cast<std::size_t>(j)],
                                      m.lat_deg[static_cast<std::size_t>(i)], 0.0}));
            ASSERT_TRUE(SameBits(m.gdop_m[k], gdop::Gdop_Of(p))) << i << " " << j;
            // The error sources are independent, so their variances add: parts of 3 m and 4 m make
            // 5 m. The sum is rounded differently from the total, hence a relative tolerance here
            // and not equal bits.
            double sum = 0.0;
            for (const gdop::Values& v : m.sources_m)
                sum += v[k] * v[k];
            EXPECT_NEAR(sum / (m.gdop_m[k] * m.gdop_m[k]), 1.0, 1e-9) << i << " " << j;
        }
}

void Per_Channel(Scenario& s) {
    s.errors.noise_model = gdop::Noise_Model::kPerChannel;
}
void Reference_Vienna(Scenario& s) {
    // The two empty values are the reference's timing and frequency sigmas, which then fall back
    // to the target's.
    s.reference = gdop::Reference{16.37, 48.21, 180.0, std::nullopt, std::nullopt};
}
void Relayed(Scenario& s) {
    s.model.station_legs = gdop::Station_Legs::kRelayed;
}
void Relayed_Reference_Per_Channel(Scenario& s) {
    // The three edits write different fields of the scenario, so their order does not matter.
    Relayed(s);
    Per_Channel(s);
    Reference_Vienna(s);
}
void Noisy_Reference_Per_Channel(Scenario& s) {
    Per_Channel(s);
    // The two factors differ on purpose of the check: with 3 and 5, a mix-up of the timing and
    // frequency sigmas, or a fallback to the target's, would show in P.
    s.reference = gdop::Reference{2.35, 48.86, 0.0, 3.0 * s.errors.sigma_time_s,
                                  5.0 * s.errors.sigma_freq_hz};
}

// There is no relayed row for 2DFO, because that geometry has no station leg and Check_Scenario
// refuses the option for it.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, Options,
    ::testing::Values(
        Option_Case{"PerChannel_2X1D", Geometry::k2X1D, Per_Channel},
        Option_Case{"PerChannel_DTFO", Geometry::kDTFO, Per_Channel},
        Option_Case{"PerChannel_2DFO", Geometry::k2DFO, Per_Channel},
        Option_Case{"Reference_2X1D", Geometry::k2X1D, Reference_Vienna},
        Option_Case{"Reference_DTFO", Geometry::kDTFO, Reference_Vienna},
        Option_Case{"Reference_2DFO", Geometry::k2DFO, Reference_Vienna},
        Option_Case{"NoisyReference_DTFO", Geometry::kDTFO, Noisy_Reference_Per_Channel},
        Option_Case{"NoisyReference_2DFO", Geometry::k2DFO, Noisy_Reference_Per_Channel},
        Option_Case{"Relayed_2X1D", Geometry::k2X1D, Relayed},
        Option_Case{"Relayed_DTFO", Geometry::kDTFO, Relayed},
        Option_Case{"RelayedReference_2X1D", Geometry::k2X1D, Relayed_Reference_Per_Channel},
        Option_Case{"RelayedReference_DTFO", Geometry::kDTFO, Relayed_Reference_Per_Channel}),
    gdop_test::CaseName());

// DTFO's differences share no channel: its per-channel map is the exports'.
TEST(NoiseModel, PerChannelDtfoMapIsTheExports) {
    Scenario s = Europe(Geometry::kDTFO);
    s.errors.noise_model = gdop::Noise_Model::kPerChannel;
    int dims[2] = {0, 0};
    // The export gets the scenario's area explicitly, while the engine below takes the same area
    // by default, so index k means the same node in both.
    const Export_Result ref(gdop_test::Export_Map(s, *s.area, dims));
    const gdop::Map m = gdop::Engine(s).Compute_Map(std::nullopt);
    for (std::size_t k = 0; k < m.gdop_m.size(); ++k)
        ASSERT_TRUE(SameBits(m.gdop_m[k], ref[k])) << k;
}

// A reference emitter on a node of the map: the satellite-position part is
// exactly zero there and grows with the distance along its row; the
// reference's sigmas default to the target's.
TEST(ReferenceEmitter, SatelliteErrorsVanishAtTheReferenceNode) {
    for (const Geometry_Case& g : kGeometries) {
        Scenario s = Europe(g.g);
        // Height 0 matters as much as the coordinates: map nodes lie on the ellipsoid, and the
        // reference has to be the very same point for the satellite errors to cancel exactly.
        s.reference = gdop::Reference{16.0, 48.0, 0.0, std::nullopt, std::nullopt};
        gdop::Run_Options o;
        o.by_source = true;
        const gdop::Map m = gdop::Engine(s).Compute_Map(std::nullopt, o);
        const std::size_t row = 8, col = 21;  // lat 48, lon 16
        // These two checks tie the fixed indices to the area set in Europe(). If its bounds or
        // step change, the test stops here and does not go on to test the wrong node.
        ASSERT_EQ(m.lat_deg[row], 48.0);
        ASSERT_EQ(m.lon_deg[col], 16.0);
        // The maps by source are indexed by the numeric value of Source.
        const gdop::Values& pos = m.sources_m[static_cast<std::size_t>(gdop::Source::kSatPos)];
        const std::size_t at = row * static_cast<std::size_t>(m.n_lon) + col;
        // Compared with exact zero, since target and reference coincide and nothing is left over,
        // not even rounding.
        EXPECT_EQ(pos[at], 0.0) << g.name;
        // 2X1D is left out because its measurements take no satellite velocity error.
        if (g.g != Geometry::k2X1D) {
            EXPECT_EQ(m.sources_m[static_cast<std::size_t>(gdop::Source::kSatVel)][at], 0.0)
                << g.name;
        }
        // Walks west from the reference: d = 1 compares longitude 15 with 16, and d = 5 compares
        // 11 with 12. Each step away must be strictly larger.
        for (std::size_t d = 1; d < 6; ++d)
            EXPECT_GT(pos[at - d], pos[at - d + 1]) << g.name << " " << d;

        // Writing the target's sigmas out for the reference must give the same bits as leaving
        // them empty, which is what the default means.
        Scenario same = s;
        same.reference->sigma_time_s = s.errors.sigma_time_s;
        same.reference->sigma_freq_hz = s.errors.sigma_freq_hz;
        const gdop::Map m2 = gdop::Engine(same).Compute_Map(std::nullopt);
        for (std::size_t k = 0; k < m.gdop_m.size(); ++k)
            ASSERT_TRUE(SameBits(m.gdop_m[k], m2.gdop_m[k])) << g.name << " " << k;
    }
}

// The engine's own P against the measured system: independent channels
// and a calibration emitter simulated as the receiver meets them.
struct Simulated_Case {
    // The errors replace those of Europe() completely. The target is given as longitude, then
    // latitude, in degrees.
    const char* name;
    Geometry g;
    std::array<double, 2> target;
    gdop::Errors errors;
    std::optional<gdop::Reference> reference;
    friend void PrintTo(const Simulated_Case& c, std::ostream* os) { *os << c.name; }
};

class Engine_Monte_Carlo : public ::testing::TestWithParam<Simulated_Case> {};

constexpr int kSamples = 4000;
// For a Gaussian error the variance estimated from 4000 samples has a relative spread of about
// sqrt(2 / 4000), or 2.2 %, so 8 % is roughly three and a half times that. Lowering kSamples calls
// for a wider tolerance.
constexpr double kScatterTolerance = 0.08;  // of trace P, as for the exports

TEST_P(Engine_Monte_Carlo, ScatterOfFixesMatchesTheEnginesP) {
    const Simulated_Case& c = GetParam();
    Scenario s = Europe(c.g);
    s.errors = c.errors;
    s.reference = c.reference;
    const gdop::Ellipse e =
        gdop::Engine(s).Compute_Ellipse(gdop::Target{"", c.target[0], c.target[1], 0.5});
    // Without a value there is no P to hold the simulation against, so the test ends here.
    ASSERT_EQ(e.status, Node_Status::kValue);

    using gdop_test::LV;
    std::vector<gdop_test::Sat> sats;
    for (const gdop::Satellite& k : s.satellites)
        sats.push_back({gdop_test::L(k.state.pos_m.data()), gdop_test::L(k.state.vel_mps.data())});
    auto ecef = [](double lon, double lat, double h) {
        return gdop_test::L(gdop::Geo_To_ECEF({lon, lat, h}));
    };
    const double fu = s.carriers.freq_uplink_hz, fd = s.carriers.freq_downlink_hz;
    gdop_test::Measure measure;
    // Only the geometry selects the simulated measurement. The station_legs option is not handed
    // over, so the cases below keep its default.
    if (c.g == Geometry::k2X1D)
        measure = gdop_test::Measure_2X1D(
            ecef(s.stations[0].lon_deg, s.stations[0].lat_deg, s.stations[0].height_m),
            ecef(s.stations[1].lon_deg, s.stations[1].lat_deg, s.stations[1].height_m));
    else if (c.g == Geometry::kDTFO)
        measure = gdop_test::Measure_DTFO(
            ecef(s.stations[0].lon_deg, s.stations[0].lat_deg, s.stations[0].height_m), fu, fd);
    else
        measure = gdop_test::Measure_2DFO(fu);
    // the channels: a time channel's error in metres, a frequency channel's in hertz
    const bool perChannel = c.errors.noise_model == gdop::Noise_Model::kPerChannel;
    // Timing sigmas are turned into metres with the speed of light: 1 ns becomes about 0.3 m. 2X1D
    // has two time channels and 2DFO two frequency ones. DTFO has one of each, so nothing is
    // shared between its differences and the flag is false whatever the noise model.
    auto channels = [&](double sigmaTime, double sigmaFreq) {
        const double ct = gdop::kLightSpeed * sigmaTime;
        if (c.g == Geometry::k2X1D) return gdop_test::Channels{perChannel, ct, ct};
        if (c.g == Geometry::kDTFO) return gdop_test::Channels{false, ct, sigmaFreq};
        return gdop_test::Channels{perChannel, sigmaFreq, sigmaFreq};
    };
    const gdop::Errors& x = c.errors;
    gdop_test::Errors_Drawn drawn{channels(x.sigma_time_s, x.sigma_freq_hz),
                                  channels(x.sigma_time_s, x.sigma_freq_hz), x.sigma_sat_pos_m,
                                  x.sigma_sat_vel_mps};
    std::optional<LV> r0;
    if (c.reference) {
        // The same fallback as in Unit_Covariance: a sigma the reference leaves out is the
        // target's.
        drawn.reference = channels(c.reference->sigma_time_s.value_or(x.sigma_time_s),
                                   c.reference->sigma_freq_hz.value_or(x.sigma_freq_hz));
        r0 = ecef(c.reference->lon_deg, c.reference->lat_deg, c.reference->height_m);
    }
    const gdop_test::Scatter sim = gdop_test::Scatter_Of_Fixes(
        measure, sats, drawn, ecef(c.target[0], c.target[1], 0.0), r0, kSamples, 24681357);
    const auto& p = e.p_ecef_m2;
    // P is a 3 by 3 matrix in one array, so its diagonal is at 0, 4 and 8.
    const double trace = p[0] + p[4] + p[8];
    EXPECT_NEAR(sim.Trace() / trace, 1.0, kScatterTolerance);
    // The tolerance is a share of the trace and not of the element, because covariance terms may
    // be near zero or negative. With a trace of 100 m2 each element may be off by 8 m2.
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(sim[k], p[static_cast<std::size_t>(k)], kScatterTolerance * trace) << k;
}

// The arguments are in seconds, hertz, metres and metres per second. A zero takes that source out
// of the budget.
gdop::Errors Budget(double time, double freq, double pos, double vel, gdop::Noise_Model m) {
    gdop::Errors e;
    e.sigma_time_s = time;
    e.sigma_freq_hz = freq;
    e.sigma_sat_pos_m = pos;
    e.sigma_sat_vel_mps = vel;
    e.noise_model = m;
    return e;
}

constexpr auto kPerChannel = gdop::Noise_Model::kPerChannel;
constexpr auto kPerMeasurement = gdop::Noise_Model::kPerMeasurement;

// The first two cases carry measurement noise alone, so that the noise of a shared channel is not
// drowned by satellite errors. The others add a reference and satellite errors; the Rome reference
// has twice the target's timing sigma (40 against 20 ns), the Madrid one three times its frequency
// sigma (0.006 against 0.002 Hz).
INSTANTIATE_TEST_SUITE_P(
    Scenarios, Engine_Monte_Carlo,
    ::testing::Values(Simulated_Case{"PerChannel_2X1D_Tromso",
                                     Geometry::k2X1D,
                                     {18.96, 69.65},
                                     Budget(1e-9, 0.0, 0.0, 0.0, kPerChannel),
                                     std::nullopt},
                      Simulated_Case{"PerChannel_2DFO_Vienna",
                                     Geometry::k2DFO,
                                     {16.37, 48.21},
                                     Budget(0.0, 0.004, 0.0, 0.0, kPerChannel),
                                     std::nullopt},
                      Simulated_Case{
                          "Reference_DTFO_Bratislava",
                          Geometry::kDTFO,
                          {17.11, 48.15},
                          Budget(2e-9, 2e-4, 2000.0, 0.02, kPerMeasurement),
                          gdop::Reference{16.37, 48.21, 180.0, std::nullopt, std::nullopt}},
                      Simulated_Case{"Reference_2X1D_PerChannel_Rome",
                                     Geometry::k2X1D,
                                     {12.5, 41.9},
                                     Budget(20e-9, 0.0, 2000.0, 0.0, kPerChannel),
                                     gdop::Reference{16.37, 48.21, 0.0, 40e-9, std::nullopt}},
                      Simulated_Case{"NoisyReference_2DFO_Madrid",
                                     Geometry::k2DFO,
                                     {-3.70, 40.42},
                                     Budget(0.0, 0.002, 300.0, 0.005, kPerChannel),
                                     gdop::Reference{16.37, 48.21, 0.0, std::nullopt, 0.006}}),
    gdop_test::CaseName());

// -------------------------------------------------------------- outline

// The ellipse's outline is the geodesic one of its own axes, also near
// the pole and across the antimeridian, where the exports' degree
// conversion of the trace fails.
TEST(Outline, IsTheGeodesicOutlineOfTheEllipse) {
    struct Case {
        double lon, lat;
    };
    // The second centre is 0.01 degrees, about 1.1 km, from the antimeridian, and the third 0.1
    // degrees, about 11 km, from the pole. The first is an ordinary place for comparison.
    for (const Case c : {Case{16.37, 48.21}, Case{179.99, 0.0}, Case{11.5, 89.9}}) {
        Scenario s = Europe(Geometry::k2X1D);
        s.visibility.enabled = false;  // the pole does not see the satellites
        const gdop::Ellipse e =
            gdop::Engine(s).Compute_Ellipse(gdop::Target{"", c.lon, c.lat, 0.9});
        ASSERT_EQ(e.status, Node_Status::kValue) << c.lon << " " << c.lat;
        // A line of n segments has n + 1 points. The size is checked first because the loop below
        // indexes both outlines together.
        ASSERT_EQ(e.outline_deg.size(), gdop::kOutlineSegments + 1);
        std::vector<std::array<double, 2>> want(gdop::kOutlineSegments + 1);
        // The expected outline is built from the axes and orientation the engine returned, so this
        // checks the outline against the ellipse and not the ellipse itself.
        ASSERT_TRUE(gdop::Geodesic_Outline(c.lon, c.lat, e.semi_major_m, e.semi_minor_m,
                                           e.orientation_deg, gdop::kOutlineSegments, want.data()));
        // In each point element 0 is the longitude and element 1 the latitude, which must not run
        // past 90 degrees when the outline lies near the pole.
        for (std::size_t k = 0; k < want.size(); ++k) {
            ASSERT_EQ(e.outline_deg[k][0], want[k][0]) << k;
            ASSERT_EQ(e.outline_deg[k][1], want[k][1]) << k;
            ASSERT_LE(std::fabs(e.outline_deg[k][1]), 90.0);
        }
    }
}

// ------------------------------------------------------------ refused

struct Refused_Case {
    // The edit makes a station or the reference lose sight of a satellite, and key is the name the
    // refusal must give for it.
    const char* name;
    Geometry g;
    void (*edit)(Scenario&);
    const char* key;  // named in the message
    friend void PrintTo(const Refused_Case& c, std::ostream* os) { *os << c.name; }
};

class Sight_Refused : public ::testing::TestWithParam<Refused_Case> {};

TEST_P(Sight_Refused, NamesTheKeyAndTheSatellite) {
    Scenario s = Europe(GetParam().g);
    GetParam().edit(s);
    // The exception is caught by hand because its text is examined. The refusal has to come from
    // the engine's constructor, before anything is computed.
    try {
        const gdop::Engine engine(s);
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        const std::string m = e.what();
        // The quotes are part of the search, so 'station' is not satisfied by a message about
        // 'station2'.
        EXPECT_NE(m.find(std::string("key '") + GetParam().key + "'"), std::string::npos) << m;
        EXPECT_NE(m.find("visibility.min_elevation_deg"), std::string::npos) << m;
        EXPECT_NE(m.find("sat"), std::string::npos) << m;
    }
    // switched off, the same scenario is computed
    s.visibility.enabled = false;
    // Shows that the visibility rule alone caused the refusal: the scenario still has its edit and
    // is now accepted.
    EXPECT_NO_THROW(gdop::Engine{s});
}

// From Frankfurt the satellites stand about 32 degrees high, so a minimum of 40 refuses the relay
// station. The edits are lambdas without captures, which convert to the plain function pointer in
// Refused_Case.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, Sight_Refused,
    ::testing::Values(Refused_Case{"DtfoStationInAmerica", Geometry::kDTFO,
                                   [](Scenario& s) { s.stations[0].lon_deg = -100.0; }, "station"},
                      Refused_Case{"RelayStationBelowMinimum", Geometry::k2X1D,
                                   [](Scenario& s) { s.visibility.min_elevation_deg = 40.0; },
                                   "station2"},
                      Refused_Case{"ReferenceOnTheFarSide", Geometry::k2DFO,
                                   [](Scenario& s) {
                                       s.reference = gdop::Reference{-120.0, 10.0, 0.0, {}, {}};
                                   },
                                   "reference"}),
    gdop_test::CaseName());

// 2X1D's station1 receives the emitter directly: it needs no satellite.
TEST(Sight, DirectStationNeedsNoSatellite) {
    Scenario s = Europe(Geometry::k2X1D);
    // The same longitude that gets DTFO's station refused above.
    s.stations[0].lon_deg = -100.0;
    EXPECT_NO_THROW(gdop::Engine{s});
}

// The scenario file: the options' keys, defaults as documented, and a
// refusal located in the file.
TEST(Sight, ScenarioFileKeys) {
    // The text ends inside the [errors] table on purpose: a key appended directly to it, such as
    // noise_model below, becomes errors.noise_model.
    const std::string base = R"(geometry = "DTFO"
[sat1]
position_m = [41524187.0, 7321648.0, 0.0]
velocity_mps = [0.4, -1.1, 2.6]
[sat2]
position_m = [41084589.0, 9484944.0, 0.0]
velocity_mps = [-0.7, 0.5, -1.8]
[station]
lon_deg = 8.68
lat_deg = 50.11
height_m = 110.0
[errors]
sigma_time_s = 1e-6
sigma_freq_hz = 0.01
sigma_sat_pos_m = 100.0
sigma_sat_vel_mps = 0.001
)";
    // Kept apart from the base because a table header ends the table before it; further [errors]
    // keys have to go in between the two.
    const std::string carriers =
        "[carriers]\nfreq_uplink_hz = 14.25e9\nfreq_downlink_hz = 11.45e9\n";
    const Scenario d = gdop::Parse_Scenario(base + carriers, "d.toml");
    EXPECT_TRUE(d.visibility.enabled);
    EXPECT_EQ(d.visibility.min_elevation_deg, 0.0);
    EXPECT_EQ(d.errors.noise_model, gdop::Noise_Model::kPerMeasurement);
    EXPECT_FALSE(d.reference.has_value());

    // Gives some of the optional keys and leaves others out, to check both reading and defaults in
    // one file.
    const Scenario o = gdop::Parse_Scenario(
        base + "noise_model = \"per-channel\"\n" + carriers +
            "[visibility]\nenabled = true\nmin_elevation_deg = 5.0\n"
            "[reference]\nlon_deg = 2.35\nlat_deg = 48.86\nsigma_time_s = 2e-6\n",
        "o.toml");
    EXPECT_EQ(o.errors.noise_model, gdop::Noise_Model::kPerChannel);
    EXPECT_EQ(o.visibility.min_elevation_deg, 5.0);
    ASSERT_TRUE(o.reference.has_value());
    EXPECT_EQ(o.reference->height_m, 0.0);
    EXPECT_EQ(o.reference->sigma_time_s, 2e-6);
    // The parser leaves an omitted sigma empty and does not copy the target's into it; the
    // fallback is applied later.
    EXPECT_FALSE(o.reference->sigma_freq_hz.has_value());

    // Both satellites are about 32 degrees high at this station, so a minimum of 35 is refused,
    // here already while the file is read.
    try {
        (void)gdop::Parse_Scenario(base + carriers + "[visibility]\nmin_elevation_deg = 35.0\n",
                                   "high.toml");
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        const std::string m = e.what();
        // rfind with position 0 can match only at the start, so a result of 0 means that the
        // message begins with the file name.
        EXPECT_EQ(m.rfind("high.toml:", 0), 0u) << m;
        EXPECT_NE(m.find("key 'station'"), std::string::npos) << m;
    }
}

// In the scenario file a reference sigma the geometry does not measure
// with (2X1D reads no frequency sigma, 2DFO no timing sigma) is refused, as
// [errors] refuses it, naming the key and the geometry.
TEST(ReferenceEmitter, SigmaTheGeometryDoesNotReadIsRefused) {
    struct Case {
        Geometry g;
        const char* key;
    };
    // Each geometry is paired with the sigma it has no measurement for.
    const Case cases[] = {{Geometry::k2X1D, "sigma_freq_hz"}, {Geometry::k2DFO, "sigma_time_s"}};
    for (const Case& c : cases) {
        const std::string name = gdop::Geometry_Name(c.g);
        // Adds the geometry's name to any failure reported inside the loop.
        SCOPED_TRACE(name);
        const std::string key = std::string("reference.") + c.key;
        const Scenario s = Europe(c.g);
        // Europe() sets no reference, so the appended table is the only [reference] in the text;
        // TOML does not allow a table to be defined twice.
        const std::string text = gdop::Scenario_TOML(s) + "\n[reference]\nlon_deg = 16.37\n" +
                                 "lat_deg = 48.21\n" + c.key + " = 0.01\n";
        try {
            (void)gdop::Parse_Scenario(text, "ref.toml");
            FAIL() << "accepted in the file";
        } catch (const gdop::Input_Error& e) {
            const std::string m = e.what();
            EXPECT_EQ(m.rfind("ref.toml:", 0), 0u) << m;
            EXPECT_NE(m.find(key), std::string::npos) << m;
            EXPECT_NE(m.find("unknown key for geometry " + name), std::string::npos) << m;
        }
    }
}

}  // namespace

namespace {

// [model] station_legs: read from the file, refused with its place when
// it is no model or the geometry has no station leg.
struct Legs_Refusal {
    // The text is a std::string because most rows build it by appending a [model] table to a
    // complete scenario.
    const char* name;
    std::string text;
    const char* where;  // the message starts with it
    const char* says;
    friend void PrintTo(const Legs_Refusal& c, std::ostream* os) { *os << c.name; }
};

const std::string& kDtfoText = gdop_test::kDtfoToml;

class Legs_Refused : public ::testing::TestWithParam<Legs_Refusal> {};

TEST_P(Legs_Refused, NamesTheKeyAndItsPlace) {
    try {
        (void)gdop::Parse_Scenario(GetParam().text, "legs.toml");
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        const std::string m = e.what();
        // The place must open the message, while the explanation may stand anywhere in it.
        EXPECT_EQ(m.rfind(GetParam().where, 0), 0u) << m;
        EXPECT_NE(m.find(GetParam().says), std::string::npos) << m;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Legs_Refused,
    ::testing::Values(
        Legs_Refusal{"NoSuchModel", kDtfoText + "[model]\nstation_legs = \"looped\"\n",
                     "legs.toml:20:16: key 'model.station_legs'", "\"referenced\" or \"relayed\""},
        Legs_Refusal{"NotAString", kDtfoText + "[model]\nstation_legs = 1\n",
                     "legs.toml:20:16: key 'model.station_legs'", "\"referenced\" or \"relayed\""},
        Legs_Refusal{"UnknownKey", kDtfoText + "[model]\nlegs = \"relayed\"\n",
                     "legs.toml:20:8: key 'model.legs'", "unknown key"},
        Legs_Refusal{"TwoDfoHasNoStationLeg",
                     R"(geometry = "2DFO"
[sat1]
position_m = [41524187.0, 7321648.0, 0.0]
velocity_mps = [0.4, -1.1, 2.6]
[sat2]
position_m = [41084589.0, 9484944.0, 0.0]
velocity_mps = [-0.7, 0.5, -1.8]
[sat3]
position_m = [41952610.0, 4246600.0, 0.0]
velocity_mps = [0.3, 0.2, 1.1]
[errors]
sigma_freq_hz = 0.01
sigma_sat_pos_m = 100.0
sigma_sat_vel_mps = 0.001
[carriers]
freq_uplink_hz = 14.25e9
[model]
station_legs = "relayed"
)",
                     "legs.toml:18:16: key 'model.station_legs'", "no station leg"}),
    gdop_test::CaseName());

TEST(StationLegs, ReadFromTheFileAndCheckedInCode) {
    // A file without a [model] table gets the referenced legs.
    EXPECT_EQ(gdop::Parse_Scenario(kDtfoText, "d.toml").model.station_legs,
              gdop::Station_Legs::kReferenced);
    const Scenario r =
        gdop::Parse_Scenario(kDtfoText + "[model]\nstation_legs = \"relayed\"\n", "r.toml");
    EXPECT_EQ(r.model.station_legs, gdop::Station_Legs::kRelayed);
    // A scenario built in code has no file to be refused in, so Check_Scenario has to catch the
    // same mistake.
    Scenario s = Europe(Geometry::k2DFO);
    s.model.station_legs = gdop::Station_Legs::kRelayed;
    EXPECT_THROW(gdop::Check_Scenario(s), gdop::Input_Error);
}

}  // namespace
