// The shape scan that runs before the TOML parser: it must refuse keys,
// nesting and arrays beyond the limits at the right line, and never refuse
// what a scenario may hold (dots and brackets in strings, comments and
// numbers; long arrays of short ones spread over lines). And the ranges of
// the physical quantities for scenarios built in code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <random>
#include <string>

#include "scenario/limits.h"
#include "support/engine_scenarios.h"
#include "support/test_support.h"

namespace {

using gdop::Check_Text_Shape;
using gdop::Input_Error;

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int k = 0; k < n; ++k)
        r += s;
    return r;
}

// "[1, 2, ..., n]" spread over lines of ten values, with comments.
std::string Array_Of(int n) {
    std::string r = "[";
    for (int k = 0; k < n; ++k) {
        r += std::to_string(k) + ".5,";
        if (k % 10 == 9) r += " # ten more, [a.b.c] \n";
    }
    return r + "]";
}

struct Shape_Case {
    const char* name;
    std::string text;
    const char* refusal;  // nullptr: accepted
    unsigned line;        // of the refusal
};

class Shape_Test : public testing::TestWithParam<Shape_Case> {};

TEST_P(Shape_Test, RefusesBeyondTheLimitsOnly) {
    const Shape_Case& c = GetParam();
    if (!c.refusal) {
        EXPECT_NO_THROW(Check_Text_Shape(c.text, "s.toml"));
        return;
    }
    try {
        Check_Text_Shape(c.text, "s.toml");
        FAIL() << "accepted";
    } catch (const Input_Error& e) {
        const std::string m = e.what();
        EXPECT_EQ(m.rfind("s.toml:" + std::to_string(c.line) + ":", 0), 0u) << m;
        EXPECT_NE(m.find(c.refusal), std::string::npos) << m;
    }
}

const std::string k16 = "a" + Repeat(".a", 15);  // 16 levels
const std::string k17 = k16 + ".a";

INSTANTIATE_TEST_SUITE_P(
    Texts, Shape_Test,
    testing::Values(
        Shape_Case{"key_of_16_levels", k16 + " = 1\n", nullptr, 0},
        Shape_Case{"key_of_17_levels", "x = 1\n" + k17 + " = 1\n", "16 levels", 2},
        Shape_Case{"header_of_17_levels", "\n\n[" + k17 + "]\n", "16 levels", 3},
        Shape_Case{"array_header_of_17_levels", "[[" + k17 + "]]\n", "16 levels", 1},
        Shape_Case{"inline_key_of_17_levels", "x = { y = 1, " + k17 + " = 2 }\n", "16 levels", 1},
        Shape_Case{"dots_in_quoted_keys", "\"" + Repeat("a.", 100) + "\".b = 1\n", nullptr, 0},
        Shape_Case{"dots_in_values",
                   "x = [" + Repeat("1.5, ", 60) + "]\ny = 1.5e3\nz = 1979-05-27T07:32:00.5Z\n",
                   nullptr, 0},
        Shape_Case{"dots_in_strings_and_comments",
                   "x = \"" + Repeat("a.", 100) + "\" # " + Repeat("b.", 100) + "\ny = '''\n" +
                       Repeat("c.[", 100) + "\n'''\nz = \"\"\"\\\n" + Repeat("d.", 100) +
                       "\"\"\"\n",
                   nullptr, 0},
        Shape_Case{"escaped_quote_in_string", "x = \"\\\"" + Repeat(".", 50) + "\"\n", nullptr, 0},
        Shape_Case{"array_of_64", "x = " + Array_Of(64) + "\n", nullptr, 0},
        Shape_Case{"array_of_65", "x = " + Array_Of(65) + "\n", "more than 64 values", 7},
        Shape_Case{"commas_in_strings",
                   "x = [\"" + Repeat(",", 100) + "\", '" + Repeat(",", 100) + "']\n", nullptr, 0},
        Shape_Case{"arrays_of_arrays", "x = [" + Repeat("[1, 2, 3], ", 64) + "]\n", nullptr, 0},
        Shape_Case{"nesting_of_8", "x = " + Repeat("[", 8) + Repeat("]", 8) + "\n", nullptr, 0},
        Shape_Case{"nesting_of_9", "x = " + Repeat("[{y = ", 4) + "[" + "\n", "nested more than 8",
                   1}),
    gdop_test::CaseName());

}  // namespace

// The same ranges hold for a scenario built in code (Python, the web
// API): Check_Scenario refuses what the file reader refuses, by key.
namespace {

struct Range_Case {
    const char* name;
    gdop::Geometry g;
    std::function<void(gdop::Scenario&)> spoil;
    const char* key;
};

class Range_Test : public testing::TestWithParam<Range_Case> {};

TEST_P(Range_Test, CheckScenarioRefusesByKey) {
    const Range_Case& c = GetParam();
    std::mt19937_64 rng(5);
    gdop::Scenario s = gdop_test::Random_Scenario(c.g, rng);
    EXPECT_NO_THROW(gdop::Check_Scenario(s));
    c.spoil(s);
    try {
        gdop::Check_Scenario(s);
        FAIL() << "accepted";
    } catch (const Input_Error& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("key '") + c.key + "'"), std::string::npos)
            << e.what();
    }
}

using gdop::Geometry;
INSTANTIATE_TEST_SUITE_P(
    Built, Range_Test,
    testing::Values(Range_Case{"position_norm_overflows", Geometry::k2X1D,
                               [](gdop::Scenario& s) {
                                   s.satellites[1].state.pos_m = {41084589.0, 1e308, 0.0};
                               },
                               "sat2.position_m"},
                    Range_Case{"velocity_huge", Geometry::kDTFO,
                               [](gdop::Scenario& s) {
                                   s.satellites[0].state.vel_mps = {1e308, 0.0, 0.0};
                               },
                               "sat1.velocity_mps"},
                    Range_Case{"station_at_centre", Geometry::kDTFO,
                               [](gdop::Scenario& s) { s.stations[0].height_m = -6378137.4; },
                               "station.height_m"},
                    Range_Case{"station_at_satellite", Geometry::k2X1D,
                               [](gdop::Scenario& s) {
                                   s.satellites[0].state.pos_m = {6379137.4, 0.0, 0.0};
                                   s.stations[1] = {"at sat1", 0.0, 0.0, 1000.0};
                               },
                               "station2"},
                    Range_Case{"sigma_huge", Geometry::k2DFO,
                               [](gdop::Scenario& s) { s.errors.sigma_sat_vel_mps = 1e308; },
                               "errors.sigma_sat_vel_mps"},
                    Range_Case{"carrier_huge", Geometry::kDTFO,
                               [](gdop::Scenario& s) { s.carriers.freq_downlink_hz = 1e308; },
                               "carriers.freq_downlink_hz"}),
    gdop_test::CaseName());

}  // namespace

// The reader takes a regular file's size from fstat and reads exactly that:
// a file that gives fewer bytes (sysfs reports 4096 for a few bytes of
// text) or more (procfs reports 0) is refused, never read as a shorter or
// truncated scenario.
namespace {

struct Read_Case {
    const char* name;
    const char* path;
    const char* refusal;
};

class Read_Test : public testing::TestWithParam<Read_Case> {};

TEST_P(Read_Test, SizeMismatchIsAnError) {
    const Read_Case& c = GetParam();
    struct stat st {};
    if (stat(c.path, &st) != 0) GTEST_SKIP() << c.path << " not present";
    try {
        gdop::Read_Scenario_File(c.path);
        FAIL() << "read";
    } catch (const Input_Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Read_Test,
                         testing::Values(Read_Case{"short_read",
                                                   "/sys/kernel/mm/transparent_hugepage/enabled",
                                                   "short read"},
                                         Read_Case{"longer_than_its_size", "/proc/self/status",
                                                   "changed while being read"}),
                         gdop_test::CaseName());

}  // namespace
