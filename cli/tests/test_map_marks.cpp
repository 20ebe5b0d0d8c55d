// What a map's picture marks: stations, and each satellite's sub-point
// where the satellite is at the map's own epoch (geodetic, on the model
// ellipsoid), checked against GeographicLib's inverse on that ellipsoid;
// a map reduced over a window of moving satellites marks none; the
// title a map's picture and files carry, with the epoch or the window; and
// the line below the picture, with the epoch of the marked satellites.
#include <gtest/gtest.h>

#include <GeographicLib/Geocentric.hpp>
#include <cmath>
#include <gdop/engine.hpp>
#include <string>
#include <vector>

#include "outputs/outputs.h"
#include "support/test_support.h"
#include "timeline.h"
#include "window.h"

namespace gdop_cli {
namespace {

const std::string kExamples = GDOP_EXAMPLES_DIR;

// The scenario of a case: an example file, with the candidate given by
// mean elements put in its slot when asked (a trajectory of the other kind).
gdop::Scenario Scenario_Of(const std::string& file, bool elements) {
    gdop::Scenario s = gdop::Load_Scenario(kExamples + "/" + file);
    if (elements)
        for (const gdop::Candidate& c : s.candidates)
            if (gdop::Motion_Of(*c.satellite.trajectory).elements)
                s.satellites[static_cast<std::size_t>(c.slot)] = c.satellite;
    s.candidates.clear();
    s.area = gdop::Area{45.0, 46.0, 0.0, 1.0, 0.5};
    return s;
}

struct Marks_Case {
    std::string name;
    std::string file;
    bool elements;       // a satellite from mean elements
    std::string at_utc;  // the map's epoch ("" for fixed satellites)
};

void PrintTo(const Marks_Case& c, std::ostream* os) {
    *os << c.name;
}

class Map_Marks_At : public testing::TestWithParam<Marks_Case> {};

TEST_P(Map_Marks_At, SatellitesWhereTheyAreAtTheMapsEpoch) {
    const Marks_Case& c = GetParam();
    const gdop::Scenario s = Scenario_Of(c.file, c.elements);
    const bool moves = !c.at_utc.empty();
    const double t = moves ? gdop::Parse_Utc_Time(c.at_utc, "at") : 0.0;
    const gdop::Map m = gdop::Engine(s, t).Compute_Map(std::nullopt);
    EXPECT_EQ(m.epoch_utc_s.has_value(), moves);

    const std::vector<gdop_outputs::Map_Mark> marks = gdop_outputs::Map_Marks(s, m);
    ASSERT_EQ(marks.size(), s.stations.size() + s.satellites.size());
    for (std::size_t k = 0; k < s.stations.size(); ++k) {
        EXPECT_TRUE(marks[k].station);
        EXPECT_EQ(marks[k].lon_deg, s.stations[k].lon_deg);
        EXPECT_EQ(marks[k].lat_deg, s.stations[k].lat_deg);
    }
    const double e2 = gdop::earth::kEccentricity * gdop::earth::kEccentricity;
    const GeographicLib::Geocentric model(gdop::earth::kSemiMajor_m, 1.0 - std::sqrt(1.0 - e2));
    for (std::size_t k = 0; k < s.satellites.size(); ++k) {
        const gdop::Satellite& sat = s.satellites[k];
        const gdop_outputs::Map_Mark& mark = marks[s.stations.size() + k];
        const gdop::State x = moves ? sat.trajectory->State_At(t) : sat.state;
        double lat = 0.0, lon = 0.0, h = 0.0;
        model.Reverse(x.pos_m[0], x.pos_m[1], x.pos_m[2], lat, lon, h);
        EXPECT_FALSE(mark.station);
        EXPECT_EQ(mark.name, sat.name);
        // Geodetic, not geocentric: at GEO the two differ by about 1e-3 of
        // the latitude.
        EXPECT_NEAR(mark.lat_deg, lat, 1e-10) << sat.name;
        EXPECT_NEAR(mark.lon_deg, lon, 1e-10) << sat.name;
        if (!moves) continue;
        // Six hours earlier the satellite was elsewhere (a quarter of its
        // daily figure), by far more than the tolerance above: the case
        // tells the epochs apart.
        const gdop::State before = sat.trajectory->State_At(t - 6.0 * 3600.0);
        double lat0 = 0.0, lon0 = 0.0;
        model.Reverse(before.pos_m[0], before.pos_m[1], before.pos_m[2], lat0, lon0, h);
        EXPECT_GT(std::hypot(lat - lat0, lon - lon0), 1e-3) << sat.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Map_Marks_At,
                         testing::Values(Marks_Case{"FixedSatellites", "dtfo.toml", false, ""},
                                         Marks_Case{"EphemeridesAt10h", "inclined_pair.toml", false,
                                                    "2026-12-24T10:00:00Z"},
                                         Marks_Case{"EphemeridesAt23h", "inclined_pair.toml", false,
                                                    "2026-12-24T23:00:00Z"},
                                         Marks_Case{"MeanElementsAt15h", "candidates.toml", true,
                                                    "2026-12-24T15:00:00Z"}),
                         gdop_test::CaseName());

// Over a window the satellites are at no one place: the reduced map keeps
// no states, and its picture marks the stations only.
TEST(Map_Marks_Over, AWindowOfMovingSatellitesMarksNone) {
    gdop::Scenario s = Scenario_Of("inclined_pair.toml", false);
    s.time.end_utc_s = *s.time.start_utc_s + 3.0 * *s.time.step_s;
    const gdop::Map m = Map_Over_Window(s, Reduction{}, {}, true).map;
    EXPECT_FALSE(m.epoch_utc_s.has_value());
    EXPECT_TRUE(m.states.empty());
    const std::vector<gdop_outputs::Map_Mark> marks = gdop_outputs::Map_Marks(s, m);
    ASSERT_EQ(marks.size(), s.stations.size());
    for (const gdop_outputs::Map_Mark& k : marks)
        EXPECT_TRUE(k.station);
}

// The title of a map as gdop map forms it (Map_Title of the scenario, its
// epoch or window, and the window's reduction), written out in full.
struct Title_Case {
    std::string name;
    std::string file;
    bool unnamed;      // the scenario's name cleared
    bool window;       // gdop map --over: 4 epochs from [time] start_utc
    Reduce reduce;     // over the window
    std::string want;  // the title
};

void PrintTo(const Title_Case& c, std::ostream* os) {
    *os << c.name;
}

class Map_Title_Of : public testing::TestWithParam<Title_Case> {};

TEST_P(Map_Title_Of, NamesTheEpochOrTheWindow) {
    const Title_Case& c = GetParam();
    gdop::Scenario s = Scenario_Of(c.file, false);
    if (c.unnamed) s.name.clear();
    const Reduction r{c.reduce};
    std::string over;
    gdop_outputs::Result_Time when = Epoch_Time(s);
    if (c.window) {
        s.time.end_utc_s = *s.time.start_utc_s + 3.0 * *s.time.step_s;
        over = Over_Title(s, r);
        when = Over_Time(s, r);
    }
    EXPECT_EQ(Map_Title(s, when, over), c.want);
}

const char* const kPair = "DTFO: inclined 10E/13E pair over 2026-12-24";
const std::string kFour = " of 4 epochs over 0.5 h from 2026-12-24T00:00:00Z";

INSTANTIATE_TEST_SUITE_P(Scenarios, Map_Title_Of,
                         testing::Values(
                             // Fixed satellites: the name as it stands, no epoch (an unnamed
                             // one's picture then shows the geometry's "DTFO GDOP map").
                             Title_Case{"Fixed", "dtfo.toml", false, false, Reduce::kMin,
                                        "DTFO: 10E/13E relays, Ku-band, Frankfurt station"},
                             Title_Case{"FixedUnnamed", "dtfo.toml", true, false, Reduce::kMin, ""},
                             // Moving satellites at [time] epoch_utc.
                             Title_Case{"MovingAtEpoch", "inclined_pair.toml", false, false,
                                        Reduce::kMin,
                                        std::string(kPair) + " at 2026-12-24T06:00:00Z"},
                             Title_Case{"MovingUnnamed", "inclined_pair.toml", true, false,
                                        Reduce::kMin, "DTFO GDOP map at 2026-12-24T06:00:00Z"},
                             // Over a window: what the values are, never one epoch.
                             Title_Case{"WindowMinimum", "inclined_pair.toml", false, true,
                                        Reduce::kMin, std::string(kPair) + ": minimum" + kFour},
                             Title_Case{"WindowMeanUnnamed", "inclined_pair.toml", true, true,
                                        Reduce::kMean, "DTFO: mean" + kFour}),
                         gdop_test::CaseName());

// The line below a map's picture: the grid, and the epoch its satellites
// are marked at when they move; none for a map over a window.
struct Footer_Case {
    std::string name;
    std::string file;
    bool window;  // gdop map --over: 4 epochs from [time] start_utc
    std::string want;
};

void PrintTo(const Footer_Case& c, std::ostream* os) {
    *os << c.name;
}

class Map_Footer_Of : public testing::TestWithParam<Footer_Case> {};

TEST_P(Map_Footer_Of, StatesTheEpochOfTheMarkedSatellites) {
    const Footer_Case& c = GetParam();
    gdop::Scenario s = Scenario_Of(c.file, false);
    gdop::Map m;
    if (c.window) {
        s.time.end_utc_s = *s.time.start_utc_s + 3.0 * *s.time.step_s;
        m = Map_Over_Window(s, Reduction{}, {}, true).map;
    } else {
        m = gdop::Engine(s, Epoch_Of(s)).Compute_Map(std::nullopt);
    }
    EXPECT_EQ(gdop_outputs::Map_Footer(m), c.want);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Map_Footer_Of,
                         testing::Values(Footer_Case{"Fixed", "dtfo.toml", false,
                                                     "grid 3 × 3 nodes, step 0.5°"},
                                         Footer_Case{"MovingAtEpoch", "inclined_pair.toml", false,
                                                     "grid 3 × 3 nodes, step 0.5°,   satellites at "
                                                     "2026-12-24T06:00:00Z"},
                                         Footer_Case{"Window", "inclined_pair.toml", true,
                                                     "grid 3 × 3 nodes, step 0.5°"}),
                         gdop_test::CaseName());

}  // namespace
}  // namespace gdop_cli
