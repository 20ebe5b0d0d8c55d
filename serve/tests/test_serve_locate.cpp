// POST /api/locate against a real server on loopback: a measurement file
// located as gdop locate locates it (the tool itself run on the same file),
// with the explorer's current scenario, and each refusal naming the line
// and column of the file, or the parameter.
#include <cpl_json.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gdop/engine.hpp"
#include "gdop/measurements.hpp"
#include "running.h"

namespace {

// The examples path is joined by literal concatenation, so GDOP_EXAMPLES_DIR must expand to a
// quoted string.
const std::string kFile = GDOP_EXAMPLES_DIR "/dtfo_measurements.csv";

// Binary mode keeps line endings as they are on disk, so the bytes posted are the ones the tool
// reads from the same file. A file that cannot be opened gives an empty string.
std::string Text_Of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The tool's fix CSV: its header and its rows, best first.
std::vector<std::vector<std::string>> Tool_Fix(const std::string& scenario,
                                               const std::string& file) {
    const std::string out = ::testing::TempDir() + "serve_locate_fix.csv";
    const std::string cmd = std::string(GDOP_TOOL) + " locate -q " + scenario + " --measurements " +
                            file + " -o " + out;
    // An EXPECT, because a fatal ASSERT needs a function returning void. After a failed run the
    // function still returns what it could read, and the caller's size check has to stop the test.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);)
        rows.push_back(Split(line));
    std::remove(out.c_str());
    return rows;
}

// Every column of the tool's CSV the answer carries, under the same name,
// bit for bit: the solutions' own, and the fix's consistent flag.
TEST(Locate, AnswerIsTheToolsFixOfTheSameFile) {
    const Running r;
    httplib::Client c = r.Client();
    const httplib::Result got =
        c.Post("/api/locate?name=dtfo_measurements.csv", Text_Of(kFile), "text/csv");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->status, 200) << got->body;
    const CPLJSONObject fix = Parse(got->body);
    const std::vector<std::vector<std::string>> tool = Tool_Fix(kScenario, kFile);
    // One header and at least one solution. Without this, an empty result would make tool[0] below
    // an invalid access.
    ASSERT_GE(tool.size(), 2u);
    const CPLJSONArray sols = fix.GetArray("solutions");
    ASSERT_EQ(static_cast<std::size_t>(sols.Size()), tool.size() - 1);
    const std::vector<std::string>& header = tool[0];
    for (std::size_t row = 1; row < tool.size(); ++row) {
        // CSV row 1 is solution 0, since row 0 holds the column names.
        const CPLJSONObject s = sols[static_cast<int>(row - 1)];
        int compared = 0;
        for (std::size_t col = 0; col < header.size(); ++col) {
            const std::string& name = header[col];
            const std::string& want = tool[row][col];
            // The flag belongs to the whole fix but the CSV has it on every row. Only the best row
            // may say true, so any later row is expected to differ from "true" even when the fix
            // is consistent.
            if (name == "consistent") {
                EXPECT_EQ(row == 1 && fix.GetBool("consistent"), want == "true");
            } else if (name == "converged") {
                // Unlike the consistent flag, convergence is read from each solution.
                EXPECT_EQ(s.GetBool("converged"), want == "true");
            } else if (name == "probability" || name == "dof" || name == "chi2_limit") {
                EXPECT_TRUE(Same_Bits(fix.GetDouble(name), std::strtod(want.c_str(), nullptr)))
                    << name;
            } else if (s.GetObj(name).IsValid()) {
                // A column that the JSON solution lacks is passed over in silence, so the count is
                // what catches a renamed or dropped member.
                ++compared;
                EXPECT_TRUE(Same_Bits(s.GetDouble(name), std::strtod(want.c_str(), nullptr)))
                    << name << " of solution " << row << ": " << s.GetDouble(name) << " vs "
                    << want;
            }
        }
        // Place and axes count two columns each: 1 + 2 + 1 + 2 + 1 + 1 = 8.
        EXPECT_EQ(compared, 8);  // rank, place, chi2, axes, orientation, gdop_m
        // The geodesic outline, closed, about the place.
        const CPLJSONArray ring = s.GetArray("outline_deg");
        ASSERT_GT(ring.Size(), 8);
        // Each point is longitude, then latitude. Exact equality of the first and last longitude
        // shows the ring repeats its starting point.
        EXPECT_EQ(ring[0].ToArray()[0].ToDouble(), ring[ring.Size() - 1].ToArray()[0].ToDouble());
        EXPECT_NEAR(ring[0].ToArray()[1].ToDouble(), s.GetDouble("lat_deg"), 1.0);
    }
    EXPECT_EQ(fix.GetInteger("epochs"), 1);
}

// The scenario as edited in the explorer, not the file it started from.
TEST(Locate, UsesTheEditedScenario) {
    // This test changes the scenario by PUT, so it has a server of its own and leaves no edit
    // behind for other tests.
    const Running r;
    httplib::Client c = r.Client();
    std::string json = c.Get("/api/scenario")->body;
    const std::string from = "\"sigma_time_s\":1e-06";
    // The search is for exact text, so it depends on how the server prints the number. If the text
    // were absent, the replace below would have no valid position.
    ASSERT_NE(json.find(from), std::string::npos) << json;
    json.replace(json.find(from), from.size(), "\"sigma_time_s\":3e-06");
    const httplib::Result put = c.Put("/api/scenario", json, "application/json");
    ASSERT_TRUE(put);
    ASSERT_EQ(put->status, 200) << put->body;
    // The edited scenario is read back from the server as TOML, so the expected fix is computed
    // from what the server now holds and not from the local string.
    const gdop::Scenario edited =
        gdop::Parse_Scenario(c.Get("/api/scenario?format=toml")->body, "edited.toml");
    const gdop::Fix want =
        gdop::Locate(edited, gdop::Parse_Measurements(Text_Of(kFile), "m.csv", edited));
    // The baseline fix uses the starting scenario. The measurements are parsed against the edited
    // one in both calls, so only the scenario passed to Locate differs.
    const gdop::Fix before =
        gdop::Locate(gdop::Load_Scenario(kScenario), gdop::Read_Measurements(kFile, edited));
    ASSERT_FALSE(want.solutions.empty());

    const httplib::Result got = c.Post("/api/locate", Text_Of(kFile), "text/csv");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->status, 200) << got->body;
    const CPLJSONObject best = Parse(got->body).GetArray("solutions")[0];
    EXPECT_TRUE(Same_Bits(best.GetDouble("semi_major_m"), want.solutions[0].semi_major_m));
    // Tripling the timing sigma, from 1e-06 to 3e-06, must more than double the axis. An answer
    // still based on the starting scenario would give a ratio of 1 and fail here.
    EXPECT_GT(best.GetDouble("semi_major_m"), 2.0 * before.solutions[0].semi_major_m);
}

// The scenario's JSON with each of the error sigmas set to 0.
std::string With_Zero_Sigmas(std::string json) {
    for (const char* key :
         {"sigma_time_s", "sigma_freq_hz", "sigma_sat_pos_m", "sigma_sat_vel_mps"}) {
        // The quotes and the colon are part of the search, so only a whole key matches and never a
        // longer name containing it.
        const std::string name = std::string("\"") + key + "\":";
        // The key stays in the text after its value is replaced, so the search resumes one
        // character further on. Resuming at the same position would find the same key forever.
        for (std::size_t at = json.find(name); at != std::string::npos;
             at = json.find(name, at + 1)) {
            const std::size_t from = at + name.size();
            // The value runs up to the next comma or closing brace: "sigma_time_s":1e-06, becomes
            // "sigma_time_s":0, with the comma kept. This suits plain numbers, not values that
            // contain commas themselves.
            json.replace(from, json.find_first_of(",}", from) - from, "0");
        }
    }
    return json;
}

// Every sigma edited to zero in the explorer: the ellipse says GDOP 0 (no
// error), while simulate and locate refuse, naming the cause.
TEST(Locate, ErrorsThatWeighNothingAreRefused) {
    const Running r;
    httplib::Client c = r.Client();
    const std::string json = With_Zero_Sigmas(c.Get("/api/scenario")->body);
    const httplib::Result put = c.Put("/api/scenario", json, "application/json");
    ASSERT_TRUE(put);
    ASSERT_EQ(put->status, 200) << put->body;
    const httplib::Result e = c.Get("/api/ellipse?lon_deg=2.35&lat_deg=48.86&probability=0.9");
    ASSERT_TRUE(e);
    ASSERT_EQ(e->status, 200) << e->body;
    // Exactly zero, not merely small: with no error at all, the ellipse is still a valid answer.
    EXPECT_EQ(Parse(e->body).GetObj("properties").GetDouble("gdop_m"), 0.0);
    const httplib::Result sim = c.Get("/api/simulate?lon_deg=2.35&lat_deg=48.86&trials=10");
    const httplib::Result fix = c.Post("/api/locate", Text_Of(kFile), "text/csv");
    // Pointers, because an httplib::Result cannot be copied into the list.
    for (const httplib::Result* res : {&sim, &fix}) {
        ASSERT_TRUE(*res);
        EXPECT_EQ((*res)->status, 400) << (*res)->body;
        EXPECT_NE(Parse((*res)->body)
                      .GetString("error")
                      .find("the measurements carry no error (every sigma is zero)"),
                  std::string::npos)
            << (*res)->body;
    }
}

// A refused file or request: 400 (413 past the body limit) and a part of
// the message, which names the file as ?name= gives it, its line and column.
struct Locate_Refusal {
    // Also the suffix of the test's name, so it must be unique in the suite and hold only letters
    // and digits.
    const char* name;
    // The target and body own their text because some cases build them by concatenation, and a
    // bare pointer to such a temporary would dangle.
    std::string target;
    std::string body;
    int status;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Failures then show the case name instead of the raw bytes.
void PrintTo(const Locate_Refusal& c, std::ostream* os) {
    *os << c.name;
}

class Locate_Refused
    : public With_Server<Locate_Refused, ::testing::TestWithParam<Locate_Refusal>> {
  protected:
    // One server serves the whole suite, so a case added here must not change the server's state.
    static void SetUpTestSuite() { running = std::make_unique<Running>(); }
};

TEST_P(Locate_Refused, NamesTheLineOrParameter) {
    const Locate_Refusal& rc = GetParam();
    httplib::Client c = running->Client();
    const httplib::Result r = c.Post(rc.target.c_str(), rc.body, "text/csv");
    // Only tells whether a response arrived at all. A refusal is still a response, and its status
    // is checked next.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, rc.status) << r->body;
    const std::string error = Parse(r->body).GetString("error");
    EXPECT_NE(error.find(rc.message), std::string::npos) << error;
}

const std::string kHeader = "m1_m,m2_hz\n";

// Each row is 20 bytes, so 501 rows come to about 10 kB. That is far below the megabyte-sized body
// case, and the 413 there comes from the count of measurements, not from the body size.
std::string Rows(int n) {
    std::string o;
    for (int k = 0; k < n; ++k)
        o += "-26843.686,1.261539\n";
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Locate_Refused,
    ::testing::Values(
        Locate_Refusal{"NotANumber", "/api/locate?name=x.csv", kHeader + "-26843.686,abc\n", 400,
                       "x.csv:2:12: 'abc' is not a finite number"},
        Locate_Refusal{"ControlBytesShownReplaced", "/api/locate?name=x.csv",
                       kHeader + "1,\x01\xff\n", 400,
                       "x.csv:2:3: '\xEF\xBF\xBD\xEF\xBF\xBD' is not a finite number"},
        Locate_Refusal{"AnotherGeometrysUnits", "/api/locate?name=x.csv", "m1_hz,m2_hz\n1,2\n", 400,
                       "x.csv:1:1: column 'm1_hz': the scenario's DTFO geometry"},
        Locate_Refusal{"RowTooLong", "/api/locate?name=x.csv",
                       "# a comment\n" + kHeader + "1,2,3\n", 400,
                       "x.csv:3:5: 3 fields, the header names 2"},
        Locate_Refusal{"ReferenceWithoutOne", "/api/locate", "m1,m2,ref_m1,ref_m2\n1,2,3,4\n", 400,
                       "measurements:1:7: reference columns, but the scenario has no [reference]"},
        Locate_Refusal{"NoRows", "/api/locate", kHeader, 400,
                       "measurements:2:1: no measurements after the header"},
        Locate_Refusal{"EmptyBody", "/api/locate", "", 400,
                       "measurements:1:1: no header line naming the columns"},
        Locate_Refusal{"PastTheBodyLimit", "/api/locate", kHeader + std::string(1 << 20, '1'), 413,
                       "request body too large"},
        Locate_Refusal{"MoreMeasurementsThanTheLimit", "/api/locate?name=x.csv",
                       kHeader + Rows(501), 413,
                       "x.csv: 501 measurements; the limit per request is 500"},
        Locate_Refusal{"UnknownParameter", "/api/locate?t_utc=2026-12-24T06:00:00Z",
                       kHeader + "1,2\n", 400, "parameter 't_utc'"},
        Locate_Refusal{"ProbabilityOne", "/api/locate?probability=1", kHeader + "1,2\n", 400,
                       "parameter 'probability': outside (0, 1)"},
        Locate_Refusal{"NameTooLong", "/api/locate?name=" + std::string(201, 'a'),
                       kHeader + "1,2\n", 400, "parameter 'name'"}),
    [](const ::testing::TestParamInfo<Locate_Refusal>& i) { return std::string(i.param.name); });

}  // namespace
