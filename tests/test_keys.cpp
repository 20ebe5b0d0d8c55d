// The key table: every row reads, writes and fills its own member, a
// scenario read back from its text holds the same value at every row, and a
// misspelt key is answered with the nearest known one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <gdop/engine.hpp>
#include <gdop/keys.hpp>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "support/engine_scenarios.h"
#include "support/scenario_text.h"
#include "support/test_support.h"

namespace {

using gdop::Geometry;
using gdop::Key_Value;
using gdop::Scenario;
using gdop::Scenario_Key;
using gdop::Scenario_Table;

// Every value a scenario holds, by "table.key" (candidates by index), as
// the table's get gives them.
std::map<std::string, Key_Value> Values_Of(const Scenario& s) {
    // Table() sets the prefix for the values that follow it, so the visit has to announce a table
    // before its keys. Two rows that yield the same path would overwrite each other in the map.
    struct Collect : gdop::Scenario_Visitor {
        std::map<std::string, Key_Value> out;
        std::string at;
        bool Table(const Scenario_Table& t, int index) override {
            // A repeated table carries its index, as in "name[0].", while a single one gives
            // "name." and the table with the empty name gives no prefix, so top-level keys stand
            // alone.
            at = t.many ? std::string(t.name) + "[" + std::to_string(index) + "]." : t.name;
            if (!t.many && *t.name) at += ".";
            return true;
        }
        void Value(const Scenario_Key& k, const Key_Value& v) override { out[at + k.key] = v; }
        void End(const Scenario_Table&) override {}
    } c;
    gdop::Visit_Scenario(s, c);
    return c.out;
}

bool Same(const Key_Value& a, const Key_Value& b) {
    // Must come first: std::get below throws when the two hold different alternatives.
    if (a.index() != b.index()) return false;
    if (const double* x = std::get_if<double>(&a))
        return gdop_test::SameBits(*x, std::get<double>(b));
    if (const auto* v = std::get_if<std::array<double, 3>>(&a)) {
        const auto& w = std::get<std::array<double, 3>>(b);
        for (int k = 0; k < 3; ++k)
            if (!gdop_test::SameBits((*v)[k], w[k])) return false;
        return true;
    }
    return a == b;
}

// A different value of the same kind (still one the key accepts).
Key_Value Changed(const Scenario_Key& k, const Key_Value& v) {
    // A time moves by 1 only, since halving a value such as 1.8e9 would throw it far from the rest
    // of its window. Other numbers shrink toward the middle of the unit range: 0.0 becomes 0.25
    // and 20.0 becomes 10.25, and what lies in [0, 1] stays there.
    if (const double* x = std::get_if<double>(&v))
        return k.kind == gdop::Key_Kind::kTime ? *x + 1.0 : *x * 0.5 + 0.25;
    if (const bool* b = std::get_if<bool>(&v)) return !*b;
    if (const auto* a = std::get_if<std::array<double, 3>>(&v))
        return std::array<double, 3>{(*a)[0] + 1.0, (*a)[1] + 1.0, (*a)[2] + 1.0};
    if (const auto* t = std::get_if<std::string>(&v)) {
        // Free text may become anything, but a choice must stay one of the listed words, so the
        // first listed word that differs is taken: with "a|b" and the value a, the result is b.
        if (k.kind != gdop::Key_Kind::kChoice) return *t + "x";
        std::istringstream all(k.choices);
        std::string c;
        while (std::getline(all, c, '|'))
            if (c != *t) return c;
    }
    // An absent optional value: one the key accepts.
    if (k.kind == gdop::Key_Kind::kVector) return std::array<double, 3>{1.0, 2.0, 3.0};
    // Kinds other than vector and number get a default-constructed Key_Value here, as does a
    // choice whose list offers no other word.
    return k.kind == gdop::Key_Kind::kNumber ? Key_Value(0.125) : Key_Value();
}

// A scenario of geometry g with every optional part: reference with its
// sigmas, area, target, a candidate, a time window.
Scenario Full_Scenario(Geometry g, std::uint64_t seed) {
    // A fixed seed gives the same scenario on each run, so a failing row can be reproduced.
    std::mt19937_64 rng(seed);
    Scenario s = gdop_test::Random_Scenario(g, rng);
    s.path = "";
    s.reference = gdop::Reference{8.1, 50.3, 120.0, 2e-8, 0.02};
    // The spare is a copy of the second satellite under another name, so the random scenario must
    // hold at least two.
    s.candidates.push_back({0, s.satellites[1]});
    s.candidates.back().satellite.name = "spare";
    // The four times differ from one another, so a row that reads or fills its neighbour's member
    // shows a wrong value. The epoch lies 60 s into the one-hour window.
    s.time.start_utc_s = 1.8e9;
    s.time.end_utc_s = 1.8e9 + 3600.0;
    s.time.step_s = 600.0;
    s.time.epoch_utc_s = 1.8e9 + 60.0;
    s.errors.noise_model = gdop::Noise_Model::kPerChannel;
    if (g != Geometry::k2DFO) s.model.station_legs = gdop::Station_Legs::kRelayed;
    s.emitter = gdop::Emitter{350.0, 20.0, ""};
    s.calibrators.push_back({9.5, 47.5, 400.0, 3e-8, 0.03, 2.0});
    // Unlike the first calibrator, this one leaves two fields as {}, so the repeated table is
    // tested with those values given and left out.
    s.calibrators.push_back({12.0, 45.0, 0.0, {}, {}, 0.0});
    return s;
}

class Key_Table : public ::testing::TestWithParam<gdop_test::Geometry_Case> {};

// Setting one row's member changes that key's value and no other: a row
// wired to another key's member, or to another table, is caught here.
TEST_P(Key_Table, EveryRowFillsItsOwnMember) {
    const Scenario base = Full_Scenario(GetParam().g, 77);
    // The snapshot is taken once from the untouched scenario; each changed copy below is held
    // against it.
    const auto before = Values_Of(base);
    int changed = 0;
    for (const Scenario_Table& t : gdop::Scenario_Tables()) {
        if (!gdop::Reads(t, base.geometry)) continue;
        for (int i = 0; i < t.count(base); ++i)
            for (const Scenario_Key& k : gdop::Scenario_Keys()) {
                // Skips rows that cannot be set, belong to another table's group or are not read
                // for this geometry.
                if (!k.set || !gdop::Holds(t.group, k.group) || !gdop::Reads(k, base.geometry))
                    continue;
                // A repeated table is addressed by the element's number, a single one by the index
                // stored in its own row.
                const gdop::Key_Place p{t.group, t.many ? i : t.index};
                // Each row starts from a fresh copy, so that one change cannot hide or cause a
                // difference at the next row.
                Scenario s = base;
                const Key_Value v = Changed(k, k.get(s, p));
                k.set(s, p, v);
                const auto after = Values_Of(s);
                // Has to spell the path just as Values_Of does, or the lookup below finds nothing.
                std::string path =
                    t.many ? std::string(t.name) + "[" + std::to_string(i) + "]." : t.name;
                if (!t.many && *t.name) path += ".";
                path += k.key;
                SCOPED_TRACE(path);
                // Stops here if the key is gone, since at() on a missing key would throw.
                ASSERT_TRUE(after.count(path));
                EXPECT_TRUE(Same(after.at(path), v));
                // Goes through the keys present before the change: each must still exist and hold
                // its old value.
                for (const auto& [key, value] : before) {
                    if (key == path) continue;
                    EXPECT_TRUE(after.count(key) && Same(after.at(key), value)) << key;
                }
                ++changed;
            }
    }
    // Guards against an empty pass: if the filters above skipped every row, no expectation would
    // have run.
    EXPECT_GT(changed, 20);
}

// The text form reads back to the same value at every row of the table.
TEST_P(Key_Table, TextReadsBackAtEveryRow) {
    const Scenario s = Full_Scenario(GetParam().g, 78);
    const std::string text = gdop::Scenario_TOML(s);
    const Scenario back = gdop::Parse_Scenario(text, "back.toml");
    SCOPED_TRACE(text);
    const auto a = Values_Of(s), b = Values_Of(back);
    for (const auto& [key, value] : a)
        EXPECT_TRUE(b.count(key) && Same(b.at(key), value)) << key;
    // Equal sizes, together with the loop above finding each key of a in b, mean that neither side
    // has a key the other lacks.
    EXPECT_EQ(a.size(), b.size());
    // Writing the parsed scenario again must give the same text, which also catches differences in
    // order or number format that the values do not show.
    EXPECT_EQ(gdop::Scenario_TOML(back), text);
}

INSTANTIATE_TEST_SUITE_P(Geometries, Key_Table, ::testing::ValuesIn(gdop_test::kGeometries),
                         gdop_test::CaseName());

// The examples, moving ones too (ephemeris files, mean elements).
TEST(Key_Table, ExamplesReadBackAtEveryRow) {
    // Load_Scenario reads the file itself, while the copy is parsed from text in memory. Only the
    // values are compared, because an example's own layout need not match the written form.
    for (const char* name : {"2x1d.toml", "dtfo.toml", "2dfo.toml", "inclined_pair.toml",
                             "candidates.toml", "reference.toml"}) {
        SCOPED_TRACE(name);
        const Scenario s = gdop::Load_Scenario(std::string(GDOP_EXAMPLES_DIR) + "/" + name);
        const Scenario back = gdop::Parse_Scenario(gdop::Scenario_TOML(s), "back.toml");
        const auto a = Values_Of(s), b = Values_Of(back);
        EXPECT_EQ(a.size(), b.size());
        for (const auto& [key, value] : a)
            EXPECT_TRUE(b.count(key) && Same(b.at(key), value)) << key;
    }
}

// The known keys form one string separated by '|', and an empty expect means that no suggestion is
// made.
struct Near_Case {
    const char* name;
    const char* key;
    const char* known;
    const char* expect;
    friend void PrintTo(const Near_Case& c, std::ostream* os) { *os << c.name; }
};

class Did_You_Mean : public ::testing::TestWithParam<Near_Case> {};

TEST_P(Did_You_Mean, FindsTheNearestKnownKey) {
    // The gdop:: is needed: inside the test the bare name means the fixture class.
    EXPECT_EQ(gdop::Did_You_Mean(GetParam().key, GetParam().known), GetParam().expect);
}

// The distance allowed depends on the key's length: "freq_uplnk_h" is two letters short and still
// matched, while "nm", also two letters short of "name", is not. "sigma_s" lacks the five
// characters "time_" and gets no suggestion.
INSTANTIATE_TEST_SUITE_P(
    Cases, Did_You_Mean,
    ::testing::Values(
        Near_Case{"LetterLeftOut", "sigma_tme_s", "sigma_freq_hz|sigma_time_s", "sigma_time_s"},
        Near_Case{"LettersSwapped", "sigma_tiem_s", "sigma_freq_hz|sigma_time_s", "sigma_time_s"},
        Near_Case{"CaseIgnored", "Sigma_Time_S", "sigma_time_s", "sigma_time_s"},
        Near_Case{"TwoEdits", "freq_uplnk_h", "freq_uplink_hz|freq_downlink_hz", "freq_uplink_hz"},
        Near_Case{"TooFar", "sigma_s", "sigma_freq_hz|sigma_time_s", ""},
        Near_Case{"ShortKeyOneEdit", "nme", "name|geometry", "name"},
        Near_Case{"ShortKeyTwoEditsTooFar", "nm", "name", ""},
        Near_Case{"TheKeyItselfIsNoSuggestion", "name", "name", ""},
        Near_Case{"NothingKnown", "name", "", ""}),
    gdop_test::CaseName());

struct Unknown_Case {
    const char* name;
    const char* table;  // where the bad line goes ("" for the top)
    const char* line;
    const char* message;  // the message's end
    friend void PrintTo(const Unknown_Case& c, std::ostream* os) { *os << c.name; }
};

class Unknown_Key : public ::testing::TestWithParam<Unknown_Case> {};

// Puts one bad line into a valid example, so that this line is the only reason for refusal.
TEST_P(Unknown_Key, IsRefusedWithTheNearestKey) {
    std::ifstream f(std::string(GDOP_EXAMPLES_DIR) + "/dtfo.toml");
    std::stringstream b;
    b << f.rdbuf();
    std::string text = b.str();
    const std::string header = std::string("\n[") + GetParam().table + "]";
    // The header is searched with its preceding newline, and the + 1 steps over that newline to
    // reach the end of the header line; the bad line becomes the first in its table. The table
    // must exist in the example, since a failed search would wrap to 0 and insert after the file's
    // first line. With no table given the line goes at the end, so it has to open a table of its
    // own or it would join the last one.
    if (*GetParam().table)
        text.insert(text.find('\n', text.find(header) + 1) + 1,
                    std::string(GetParam().line) + "\n");
    else
        text += std::string(GetParam().line) + "\n";
    try {
        gdop::Parse_Scenario(text, "s.toml");
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        const std::string m = e.what();
        const std::string end = GetParam().message;
        // Only the end is compared, as the message starts with file and position. The min keeps a
        // message shorter than the expected end from wrapping the subtraction, which would make
        // substr throw.
        EXPECT_EQ(m.substr(m.size() - std::min(m.size(), end.size())), end) << m;
    }
}

// Since the end of the message is what is compared, the two cases without "did you mean" also
// prove that no suggestion follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, Unknown_Key,
    ::testing::Values(
        Unknown_Case{"Misspelt", "errors", "sigma_tme_s = 1e-6",
                     "key 'errors.sigma_tme_s': unknown key for geometry DTFO; did you mean "
                     "'sigma_time_s'?"},
        Unknown_Case{"MisspeltTable", "", "[stations]\nlon_deg = 1",
                     "key 'stations': unknown key for geometry DTFO; did you mean 'station'?"},
        Unknown_Case{"NothingNear", "map", "resolution = 2", "key 'map.resolution': unknown key"},
        Unknown_Case{"OtherGeometrysKeyIsNotSuggested", "station", "sigma_time_s = 1",
                     "key 'station.sigma_time_s': unknown key for geometry DTFO"}),
    gdop_test::CaseName());

}  // namespace

namespace {

// Errors carry their parts as fields; what() is composed from them as
// messages have always read.
struct Error_Case {
    const char* name;
    const char* path;   // the scenario's file name
    const char* block;  // lines added at the end of the file
    const char* key;    // key()
    // Counted from 1, so the line after the block's table header is 2.
    unsigned at_line;   // at().line within block
    const char* text;   // the start of text()
    friend void PrintTo(const Error_Case& c, std::ostream* os) { *os << c.name; }
};

class Input_Error_Fields : public ::testing::TestWithParam<Error_Case> {};

TEST_P(Input_Error_Fields, HoldTheKeyPositionAndText) {
    const Error_Case& c = GetParam();
    std::ifstream f(std::string(GDOP_EXAMPLES_DIR) + "/dtfo.toml");
    std::stringstream b;
    b << f.rdbuf();
    const std::string text = b.str();
    const auto lines = static_cast<unsigned>(std::count(text.begin(), text.end(), '\n'));
    try {
        gdop::Parse_Scenario(text + c.block, c.path);
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        EXPECT_EQ(e.key(), c.key);
        EXPECT_EQ(e.at().file, c.path);
        EXPECT_EQ(e.at().line, lines + c.at_line);
        // rfind with position 0 tests for a prefix without searching further; an empty expected
        // text, as in the syntax case, accepts any message.
        EXPECT_EQ(e.text().rfind(c.text, 0), 0u) << e.text();
        const std::string what = e.what();
        EXPECT_EQ(
            what.rfind(std::string(c.path) + ":" + std::to_string(lines + c.at_line) + ":", 0), 0u)
            << what;
        // Local() must be the tail of what(): the same message without the file and position in
        // front.
        EXPECT_EQ(what.substr(what.size() - e.Local().size()), e.Local());
        // The key part appears only when there is a key, so a syntax error reads as its bare text.
        EXPECT_EQ(e.Local(), (*c.key ? "key '" + std::string(c.key) + "': " : "") + e.text());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Input_Error_Fields,
    ::testing::Values(Error_Case{"RefusedValue", "s.toml", "[visibility]\nmin_elevation_deg = 95\n",
                                 "visibility.min_elevation_deg", 2,
                                 "an elevation must lie in [-90, 90]"},
                      Error_Case{"UnknownKey", "s.toml", "[visibility]\nmin_elevation = 5\n",
                                 "visibility.min_elevation", 2, "unknown key"},
                      Error_Case{"Syntax", "s.toml", "[visibility]\nenabled = = 1\n", "", 2, ""},
                      Error_Case{"NoFileName", "", "[visibility]\nmin_elevation_deg = 95\n",
                                 "visibility.min_elevation_deg", 2, "an elevation"}),
    gdop_test::CaseName());

// what() as it reads for each case: the file, position, key and text.
TEST(Input_Error_Fields, ComposeTheMessage) {
    using P = gdop::Input_Error::Position;
    // The position holds file, line, column and an option name, and the cases below vary which of
    // them are set.
    EXPECT_STREQ(gdop::Input_Error("map.step_deg", P{"a.toml", 3, 7, {}}, "must be > 0").what(),
                 "a.toml:3:7: key 'map.step_deg': must be > 0");
    // An empty file name keeps its colon, so line and column stay in their usual places.
    EXPECT_STREQ(gdop::Input_Error("map.step_deg", P{"", 3, 7, {}}, "must be > 0").what(),
                 ":3:7: key 'map.step_deg': must be > 0");
    // A named option takes the place of both the file and the key in the message, and Local()
    // keeps it too.
    EXPECT_STREQ(gdop::Input_Error("map.step_deg", P{"a.toml", 0, 0, "--step"}, "too small").what(),
                 "--step: too small");
    EXPECT_EQ(gdop::Input_Error("map.step_deg", P{"a.toml", 0, 0, "--step"}, "too small").Local(),
              "--step: too small");
    EXPECT_STREQ(gdop::Input_Error("", P{"a.toml", 0, 0, {}}, "not readable").what(),
                 "a.toml: not readable");
    const gdop::Input_Error plain("just a message");
    EXPECT_EQ(plain.text(), "just a message");
    EXPECT_TRUE(plain.key().empty());
    EXPECT_EQ(plain.Local(), "just a message");
}

}  // namespace

namespace {

// Mean elements outside the near-geostationary range are refused by their
// key, with the half-open range the table gives.
struct Elements_Case {
    const char* name;
    const char* lines;
    const char* message;  // the message's end
    friend void PrintTo(const Elements_Case& c, std::ostream* os) { *os << c.name; }
};

class Elements_Refused : public ::testing::TestWithParam<Elements_Case> {};

TEST_P(Elements_Refused, NameTheirKey) {
    // The lines under test are spliced in before [sat2], so they belong to [sat1]. Everything
    // around them has to be valid, or another error would come first and its message would not
    // match.
    const std::string text = std::string(R"(geometry = "DTFO"
[sat1]
geostationary_lon_deg = 10.0
ascending_node_utc = "2026-12-24T00:00:00Z"
)") + GetParam().lines + R"(
[sat2]
geostationary_lon_deg = 13.0
velocity_mps = [0.1, 0.2, 0.3]
)" + gdop_test::kDtfoStationBudgetToml;
    try {
        gdop::Parse_Scenario(text, "e.toml");
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        const std::string m = e.what(), end = GetParam().message;
        EXPECT_EQ(m.substr(m.size() - std::min(m.size(), end.size())), end) << m;
    }
}

// Both values sit exactly on the open upper bound and must be refused. The message prints 0.1 with
// 17 significant digits, hence 0.10000000000000001 for both the bound and the value.
INSTANTIATE_TEST_SUITE_P(
    Cases, Elements_Refused,
    ::testing::Values(
        Elements_Case{"Inclination90", "inclination_deg = 90.0",
                      "key 'sat1.inclination_deg': an inclination must lie in [0, 90), got 90"},
        Elements_Case{
            "Eccentricity", "inclination_deg = 1.0\neccentricity = 0.1",
            "key 'sat1.eccentricity': an eccentricity must lie in [0, 0.10000000000000001), got "
            "0.10000000000000001"}),
    gdop_test::CaseName());

}  // namespace
