// The explorer over time, against a real server on loopback: the timeline
// equals the engine's and gdop timeline's CSV bit for bit, maps and
// ellipses at an epoch (t_utc) equal the engine prepared there, refusals
// name the parameter, and the moving satellites survive a PUT.
#include <cpl_json.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gdop/engine.hpp"
#include "running.h"
#include "serve/server.h"
#include "support/test_support.h"

namespace {

// The dates, satellite name and epoch counts written out in the tests below belong to this
// example, so a change to it means revising them.
const std::string kMoving = GDOP_EXAMPLES_DIR "/inclined_pair.toml";

// A JSON number, or NaN for null.
double Value(const CPLJSONObject& v) {
    // The NaN lets a JSON null be compared with an engine or CSV value that is itself NaN.
    return v.GetType() == CPLJSONObject::Type::Null ? NAN : v.ToDouble();
}

// Numbers must agree in every bit. Two NaNs count as equal whatever their bits, since a NaN made
// here from null need not have the bit pattern of the engine's.
bool Same_Value(double a, double b) {
    return Same_Bits(a, b) || (std::isnan(a) && std::isnan(b));
}

// Tests in this suite share one server and only read from it. Tests that PUT a scenario start
// their own, further down.
class Over_Time : public With_Server<Over_Time> {
  protected:
    static void SetUpTestSuite() {
        gdop_serve::Limits l;
        // Chosen between two cases: the scenario's own window has 145 epochs and must pass, while
        // the same day at 60 s has 1441 and must be refused.
        l.max_epochs = 200;
        running = std::make_unique<Running>(l, kMoving);
    }
};

// The scenario's window (a day at 10 min) at Paris: every column equals the
// engine's timeline and the tool's CSV, number for number.
TEST_F(Over_Time, TimelineEqualsTheEngineAndTheToolsCsv) {
    httplib::Client c = running->Client();
    const httplib::Result r = c.Get("/api/timeline");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const CPLJSONObject js = Parse(r->body);

    const gdop::Scenario s = gdop::Load_Scenario(kMoving);
    const std::vector<double> epochs = gdop::Epochs(s.time, "[time]");
    // One target goes in, so the single timeline is at index 0. The dereference relies on the
    // example having a target.
    const gdop::Target_Timeline want = gdop::Compute_Timeline(s, {*s.target}, epochs).at(0);
    ASSERT_EQ(js.GetInteger("n"), static_cast<int>(epochs.size()));
    // Best and worst are indices into the epochs, not times.
    EXPECT_EQ(js.GetInteger("best"), static_cast<int>(want.best));
    EXPECT_EQ(js.GetInteger("worst"), static_cast<int>(want.worst));

    const std::string csv_path = ::testing::TempDir() + "serve_timeline.csv";
    const std::string cmd = std::string(GDOP_TOOL) + " timeline -q " + kMoving + " -o " + csv_path;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(csv_path);
    std::string line;
    // The header line has to be taken off first, so that rows[k] lines up with epochs[k].
    ASSERT_TRUE(std::getline(in, line));
    const std::vector<std::string> header = Split(line);
    std::vector<std::vector<std::string>> rows;
    while (std::getline(in, line))
        rows.push_back(Split(line));
    // Fatal, because the loops below index the rows by epoch.
    ASSERT_EQ(rows.size(), epochs.size());
    std::remove(csv_path.c_str());

    const CPLJSONArray times = js.GetArray("time_utc");
    for (std::size_t k = 0; k < epochs.size(); ++k) {
        // Column 0 holds the time as text and is compared as text. The numeric loop below
        // therefore starts at column 1, and the seconds are checked against the engine's epochs
        // instead.
        EXPECT_EQ(times[static_cast<int>(k)].ToString(), rows[k][0]) << "epoch " << k;
        EXPECT_TRUE(Same_Bits(js.GetArray("t_utc_s")[static_cast<int>(k)].ToDouble(), epochs[k]));
    }
    // Every numeric column of the CSV under its own name.
    for (std::size_t col = 1; col < header.size(); ++col) {
        // The CSV header drives the check, so a column added to the tool must also appear in the
        // JSON under the same name, or the size check stops the test.
        const CPLJSONArray a = js.GetArray(header[col]);
        ASSERT_EQ(a.Size(), static_cast<int>(epochs.size())) << header[col];
        for (std::size_t k = 0; k < epochs.size(); ++k) {
            const double got = Value(a[static_cast<int>(k)]);
            // Comparing bits after strtod requires the CSV to print enough digits to restore the
            // exact double.
            const double tool = std::strtod(rows[k][col].c_str(), nullptr);
            EXPECT_TRUE(Same_Value(got, tool)) << header[col] << " at epoch " << k;
        }
    }
    // The JSON has been matched with the CSV; matching it with the engine as well keeps a mistake
    // shared by server and tool from passing.
    for (std::size_t k = 0; k < epochs.size(); ++k) {
        const gdop::Ellipse& e = want.rows[k].ellipse;
        EXPECT_TRUE(
            Same_Value(Value(js.GetArray("semi_major_m")[static_cast<int>(k)]), e.semi_major_m));
        // The status travels as the integer value of the engine's enum, so renumbering the enum
        // would change the API.
        EXPECT_EQ(js.GetArray("status")[static_cast<int>(k)].ToInteger(),
                  static_cast<int>(e.status));
    }
}

// A window and target of the request's own, against the engine.
TEST_F(Over_Time, TimelineOfTheRequestsWindowAndTarget) {
    httplib::Client c = running->Client();
    // The start is written with a Z and the end without one; both must be read as UTC for the
    // epochs to match.
    const httplib::Result r = c.Get(
        "/api/timeline?lon_deg=13.4&lat_deg=52.5&probability=0.5&start_utc=2026-12-24T03:00:00Z"
        "&end_utc=2026-12-24T09:00:00&step_s=1800");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const CPLJSONObject js = Parse(r->body);
    gdop::Scenario s = gdop::Load_Scenario(kMoving);
    // Starts from the scenario's target, so whatever the request does not override keeps the
    // scenario's value.
    gdop::Target t = *s.target;
    t.lon_deg = 13.4;
    t.lat_deg = 52.5;
    t.probability = 0.5;
    std::vector<double> epochs;
    // Both ends belong to the window: six hours at 1800 s are 12 steps and so 13 epochs. They are
    // built by hand here, independently of the server's own stepping.
    for (int k = 0; k <= 12; ++k)
        epochs.push_back(gdop::Parse_Utc_Time("2026-12-24T03:00:00Z", "t") + 1800.0 * k);
    const gdop::Target_Timeline want = gdop::Compute_Timeline(s, {t}, epochs).at(0);
    ASSERT_EQ(js.GetInteger("n"), 13);
    for (std::size_t k = 0; k < epochs.size(); ++k) {
        EXPECT_TRUE(Same_Value(Value(js.GetArray("semi_major_m")[static_cast<int>(k)]),
                               want.rows[k].ellipse.semi_major_m));
        // Ties the name sat_vel_m to index 2 of the engine's error sources, so reordering that
        // array would fail here.
        EXPECT_TRUE(Same_Value(Value(js.GetArray("sat_vel_m")[static_cast<int>(k)]),
                               want.rows[k].source_m[2]));
    }
}

// With threshold_km, the window's coverage at the target as gdop timeline
// --threshold-km gives it: below and gap_s per epoch, the share below and
// the longest gap.
TEST_F(Over_Time, TimelineCoverageAtAThreshold) {
    httplib::Client c = running->Client();
    const httplib::Result r = c.Get(
        "/api/timeline?start_utc=2026-12-24T06:00:00Z&end_utc=2026-12-24T12:00:00Z&step_s=900"
        "&threshold_km=7.6");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const CPLJSONObject js = Parse(r->body);
    const gdop::Scenario s = gdop::Load_Scenario(kMoving);
    std::vector<double> epochs;
    // Six hours at 900 s, both ends included, make 25 epochs.
    for (int k = 0; k <= 24; ++k)
        epochs.push_back(gdop::Parse_Utc_Time("2026-12-24T06:00:00Z", "t") + 900.0 * k);
    const gdop::Target_Timeline want = gdop::Compute_Timeline(s, {*s.target}, epochs).at(0);
    // The plain count, epoch by epoch: below where the GDOP is under the
    // threshold (no fix: not below), the run of epochs not below.
    std::int64_t run = 0, longest = 0, below = 0;
    for (std::size_t k = 0; k < epochs.size(); ++k) {
        const gdop::Ellipse& e = want.rows[k].ellipse;
        // The status is tested first, so the GDOP counts only where the engine has a value. The
        // request's 7.6 km is 7600 m here, and a GDOP equal to the threshold is not below it.
        const bool is_below = e.status == gdop::Node_Status::kValue && e.gdop_m < 7600.0;
        below += is_below ? 1 : 0;
        // With a step of 900 s, three epochs in a row that are not below give gaps of 900, 1800
        // and 2700 s, and the next one below brings the gap back to 0. The first such epoch
        // already counts as a full step.
        run = is_below ? 0 : run + 1;
        longest = std::max(longest, run);
        EXPECT_EQ(js.GetArray("below")[static_cast<int>(k)].ToInteger(), is_below ? 1 : 0);
        EXPECT_EQ(Value(js.GetArray("gap_s")[static_cast<int>(k)]),
                  900.0 * static_cast<double>(run));
    }
    // Makes sure the window really has a gap. Otherwise the gap checks would compare nothing but
    // zeros.
    EXPECT_GT(longest, 0);
    // A share of epochs, not of elapsed time, so both end epochs weigh as much as the others.
    EXPECT_EQ(js.GetDouble("below_fraction"),
              static_cast<double>(below) / static_cast<double>(epochs.size()));
    EXPECT_EQ(js.GetDouble("longest_gap_s"), static_cast<double>(longest) * 900.0);
    const httplib::Result bad = c.Get("/api/timeline?threshold_km=0");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_NE(bad->body.find("threshold_km"), std::string::npos) << bad->body;
}

// Maps, ellipses and markers at an epoch are the engine's prepared there,
// and differ from the scenario's own epoch's: the satellites moved.
// The downloads say which epoch they hold: the GeoTIFF's TIME_UTC, the
// ellipse's time_utc, the request's t_utc or else the scenario's epoch.
TEST_F(Over_Time, DownloadsRecordTheirEpoch) {
    httplib::Client c = running->Client();
    struct Case {
        const char* query;
        const char* epoch;
    };
    // Each query starts with an ampersand because it is appended to a map request that already has
    // parameters. The empty one makes the server fall back on the scenario's epoch.
    const Case cases[] = {{"&t_utc=2026-12-24T14:30:00Z", "2026-12-24T14:30:00Z"},
                          {"", "2026-12-24T06:00:00Z"}};  // inclined_pair's [time] epoch_utc
    // Registers the GDAL drivers; without them GDALOpen could not recognise the GeoTIFF.
    GDALAllRegister();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.epoch);
        const httplib::Result r =
            c.Get((std::string("/api/map.tif?lat_min=40&lat_max=55&lon_min=-5&lon_max=20&step=1") +
                   k.query)
                      .c_str());
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        const std::string name = "/vsimem/epoch.tif";
        // The in-memory file points straight at the response body without copying it, and FALSE
        // leaves ownership with the response, so r must outlive every use of the file. Closing the
        // handle at once is fine: the file itself stays until VSIUnlink.
        VSIFCloseL(VSIFileFromMemBuffer(name.c_str(),
                                        reinterpret_cast<GByte*>(const_cast<char*>(r->body.data())),
                                        static_cast<vsi_l_offset>(r->body.size()), FALSE));
        GDALDatasetH ds = GDALOpen(name.c_str(), GA_ReadOnly);
        ASSERT_NE(ds, nullptr);
        // The returned string belongs to the dataset, so it has to be compared before GDALClose. A
        // missing item becomes an empty string and fails the comparison.
        const char* t = GDALGetMetadataItem(ds, "TIME_UTC", nullptr);
        EXPECT_STREQ(t ? t : "", k.epoch);
        // The dataset is closed before its file is unlinked, as it may still read from it.
        // Unlinking also frees the name for the next case.
        GDALClose(ds);
        VSIUnlink(name.c_str());
        // Here the epoch is the first parameter, so the leading ampersand is swapped for a
        // question mark: "&t_utc=..." becomes "?t_utc=...".
        const std::string q = k.query[0] ? std::string("?") + (k.query + 1) : "";
        const httplib::Result e = c.Get(("/api/ellipse.geojson" + q).c_str());
        ASSERT_TRUE(e);
        ASSERT_EQ(e->status, 200) << e->body;
        EXPECT_EQ(Parse(e->body).GetArray("features")[0].GetObj("properties").GetString("time_utc"),
                  k.epoch);
    }
}

TEST_F(Over_Time, MapAndEllipseAtAnEpochAreTheEnginesThere) {
    httplib::Client c = running->Client();
    const char* at = "2026-12-24T14:30:00Z";
    const gdop::Scenario s = gdop::Load_Scenario(kMoving);
    // Two engines from one scenario: the first is prepared at the requested time and gives the
    // expected values, the second at the scenario's own epoch and serves only to show a
    // difference.
    const gdop::Engine there(s, gdop::Parse_Utc_Time(at, "t"));
    const gdop::Engine own(s, *s.time.epoch_utc_s);
    // The same bounds and step as in the query below, in the order south, north, west, east, step.
    // The two must be changed together for the nodes to match.
    const gdop::Area a{40.0, 55.0, -5.0, 20.0, 1.0};
    const gdop::Map want = there.Compute_Map(a), before = own.Compute_Map(a);

    const httplib::Result r = c.Get(
        (std::string("/api/map?lat_min=40&lat_max=55&lon_min=-5&lon_max=20&step=1&t_utc=") + at)
            .c_str());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const CPLJSONArray g = Parse(r->body).GetArray("gdop_m");
    ASSERT_EQ(static_cast<std::size_t>(g.Size()), want.gdop_m.size());
    bool moved = false;
    for (std::size_t k = 0; k < want.gdop_m.size(); ++k) {
        EXPECT_TRUE(Same_Value(Value(g[static_cast<int>(k)]), want.gdop_m[k])) << "node " << k;
        // One differing node is enough. Without this check a server that ignored t_utc could pass,
        // if the two epochs happened to give the same map.
        moved = moved || !Same_Value(want.gdop_m[k], before.gdop_m[k]);
    }
    EXPECT_TRUE(moved);

    const httplib::Result e = c.Get((std::string("/api/ellipse?t_utc=") + at).c_str());
    ASSERT_TRUE(e);
    ASSERT_EQ(e->status, 200) << e->body;
    const CPLJSONObject f = Parse(e->body);
    // Neither this call nor the request names a target, so both use their default.
    const gdop::Ellipse we = there.Compute_Ellipse(std::nullopt);
    EXPECT_TRUE(Same_Bits(f.GetObj("properties").GetDouble("semi_major_m"), we.semi_major_m));
    // The ring is the engine's geodesic outline.
    ASSERT_FALSE(we.outline_deg.empty());
    const CPLJSONArray ring = f.GetObj("geometry").GetArray("coordinates")[0].ToArray();
    // A GeoJSON ring repeats its first point at the end and the engine's outline does not, hence
    // one point more. The loop compares the outline's own points and leaves out the closing one.
    ASSERT_EQ(static_cast<std::size_t>(ring.Size()), we.outline_deg.size() + 1);
    for (std::size_t k = 0; k < we.outline_deg.size(); ++k) {
        const CPLJSONArray pt = ring[static_cast<int>(k)].ToArray();
        EXPECT_TRUE(Same_Bits(pt[0].ToDouble(), we.outline_deg[k][0]));
        EXPECT_TRUE(Same_Bits(pt[1].ToDouble(), we.outline_deg[k][1]));
    }

    // The markers: the sub-satellite points move, and the slider's window.
    const CPLJSONObject p0 = Parse(c.Get("/api/points")->body);
    const CPLJSONObject p1 = Parse(c.Get((std::string("/api/points?t_utc=") + at).c_str())->body);
    // Both requests go to the same server, so a changed latitude can only come from t_utc.
    EXPECT_NE(p0.GetArray("satellites")[0].GetDouble("lat_deg"),
              p1.GetArray("satellites")[0].GetDouble("lat_deg"));
    EXPECT_EQ(p0.GetObj("time").GetString("epoch_utc"), "2026-12-24T06:00:00Z");
    // A day at 10 min with both ends: 24 * 6 + 1 = 145.
    EXPECT_EQ(p0.GetObj("time").GetArray("window_utc").Size(), 145);
}

// Only the parameter interface is added, because Over_Time already brings the test base class and
// TestWithParam would bring a second one. The inherited set-up gives these cases the moving
// scenario and the limit of 200 epochs.
class Time_Refusals : public Over_Time, public ::testing::WithParamInterface<Refusal_Case> {};

TEST_P(Time_Refusals, StatusAndMessageNameTheParameter) {
    const Refusal_Case& rc = GetParam();
    httplib::Client c = running->Client();
    const httplib::Result r = c.Get(rc.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, rc.status) << r->body;
    const std::string error = Parse(r->body).GetString("error");
    // A substring is enough, so a case can stop short of the part of a message it does not want to
    // pin down, such as the dates an ephemeris covers.
    EXPECT_NE(error.find(rc.message), std::string::npos) << error;
}

// A request must break just the rule it is meant for. StartBeforeTheEphemeris sets a step of 3600
// s because two days at the scenario's 600 s would be 289 epochs, over the limit of 200, while
// hourly they are 49. TooManyEpochs counts 86400 / 60 + 1 = 1441. EndBeforeStart writes its times
// without seconds or Z, and being refused for their order shows that such times are accepted.
INSTANTIATE_TEST_SUITE_P(
    Api, Time_Refusals,
    ::testing::Values(
        Refusal_Case{"NotATime", "/api/map?step=5&t_utc=noon", 400,
                     "parameter 't_utc': 'noon' is not a UTC time"},
        Refusal_Case{"EpochOutsideTheEphemeris", "/api/ellipse?t_utc=2026-12-20T00:00:00Z", 400,
                     "parameter 't_utc': "},
        Refusal_Case{"EpochTwice", "/api/map?step=5&t_utc=2026-12-24T01:00&t_utc=2026-12-24T02:00",
                     400, "parameter 't_utc': given more than once"},
        Refusal_Case{"UnknownTimelineParameter", "/api/timeline?t_utc=2026-12-24T01:00", 400,
                     "parameter 't_utc': unknown"},
        Refusal_Case{"StartNotATime", "/api/timeline?start_utc=yesterday", 400,
                     "parameter 'start_utc': 'yesterday' is not a UTC time"},
        Refusal_Case{"EndBeforeStart",
                     "/api/timeline?start_utc=2026-12-24T12:00&end_utc=2026-12-24T11:00", 400,
                     "parameter 'end_utc': before start_utc"},
        Refusal_Case{"StepZero", "/api/timeline?step_s=0", 400, "parameter 'step_s': must be > 0"},
        Refusal_Case{"StepNotANumber", "/api/timeline?step_s=nan", 400,
                     "parameter 'step_s': 'nan' is not a finite number"},
        Refusal_Case{
            "TooManyEpochs", "/api/timeline?step_s=60", 413,
            "parameter 'step_s': the window has 1441 epochs; the limit per request is 200"},
        Refusal_Case{"StartBeforeTheEphemeris",
                     "/api/timeline?start_utc=2026-12-23T00:00:00Z&step_s=3600", 400,
                     "parameter 'start_utc': satellite 'Sat 10E' is known only from"},
        Refusal_Case{"EndAfterTheEphemeris",
                     "/api/timeline?start_utc=2026-12-24T20:00:00Z&end_utc=2026-12-25T06:00:00Z",
                     400, "parameter 'end_utc': satellite 'Sat 10E' is known only from"},
        Refusal_Case{"BadTarget", "/api/timeline?lat_deg=95", 400,
                     "parameter 'lat_deg': outside [-90, 90]"}),
    gdop_test::CaseName());

// Fixed satellites have no timeline and no epoch.
TEST(Fixed_Satellites, HaveNoTimelineAndNoEpoch) {
    const Running r;
    httplib::Client c = r.Client();
    const httplib::Result t = c.Get("/api/timeline");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->status, 400);
    EXPECT_NE(Parse(t->body).GetString("error").find("no satellite of the scenario moves"),
              std::string::npos);
    // The time itself is well formed, so the refusal is about giving an epoch at all when nothing
    // moves.
    const httplib::Result m = c.Get("/api/map?step=5&t_utc=2026-12-24T06:00:00Z");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, 400);
    EXPECT_NE(Parse(m->body).GetString("error").find("parameter 't_utc'"), std::string::npos);
    // The time member is null here, whereas a moving scenario has an object with its epoch and
    // window.
    EXPECT_EQ(Parse(c.Get("/api/points")->body).GetObj("time").GetType(),
              CPLJSONObject::Type::Null);
}

// The scenario's JSON names the ephemerides and [time]; PUT of it keeps the
// satellites moving, and another file name is refused.
TEST(Moving_Scenario, PutKeepsTheEphemeridesAndRefusesOtherFiles) {
    // A server of its own, since the PUTs below act on the scenario it holds. The empty braces
    // keep the default limits.
    const Running r({}, kMoving);
    httplib::Client c = r.Client();
    const std::string json = c.Get("/api/scenario")->body;
    const CPLJSONObject js = Parse(json);
    EXPECT_NE(js.GetObj("sat1").GetString("ephemeris").find("sat_10e.oem"), std::string::npos);
    EXPECT_EQ(js.GetObj("time").GetString("start_utc"), "2026-12-24T00:00:00Z");
    // Taken before the PUT as the reference, at a time other than the scenario's epoch, so that
    // the map depends on the ephemerides.
    const std::string map_before = c.Get("/api/map?step=5&t_utc=2026-12-24T18:00:00Z")->body;

    const httplib::Result put = c.Put("/api/scenario", json, "application/json");
    ASSERT_TRUE(put);
    ASSERT_EQ(put->status, 200) << put->body;
    // The PUT answers with the scenario as stored. Getting the same text back shows that writing
    // and reading it loses nothing.
    EXPECT_EQ(put->body, json);
    // The text of the whole answer is compared, so one changed digit at any node would fail.
    EXPECT_EQ(c.Get("/api/map?step=5&t_utc=2026-12-24T18:00:00Z")->body, map_before);

    std::string other = json;
    const std::size_t at = other.find("sat_10e.oem");
    // Only the file name changes and the rest of the JSON stays valid, so the refusal can only be
    // about the ephemeris key.
    other.replace(at, std::strlen("sat_10e.oem"), "sat_13e.oem");
    const httplib::Result refused = c.Put("/api/scenario", other, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_NE(Parse(refused->body).GetString("error").find("key 'sat1.ephemeris'"),
              std::string::npos);
    // A refused PUT must leave the scenario untouched, so it is read again after the refusal.
    EXPECT_EQ(c.Get("/api/scenario")->body, json);
}

}  // namespace
