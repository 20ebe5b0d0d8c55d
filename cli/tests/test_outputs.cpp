// Unit tests of the outputs' own geometry and file handling: polygons on
// the globe (winding, antimeridian, poles), text every format holds, and
// outputs committed as a set.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "outputs/outputs.h"
#include "outputs/ring.h"
#include "support/test_support.h"

namespace gdop_outputs {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAreaTol = 1e-9;  // deg^2, relative to areas of order 1

// An ellipse-like loop of n points around (lon, lat), radii in deg;
// clockwise when cw.
Ring Loop(double lon, double lat, double r_lon, double r_lat, int n, bool cw) {
    Ring r;
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * kPi * k / n * (cw ? -1.0 : 1.0);
        r.push_back({lon + r_lon * std::cos(a), lat + r_lat * std::sin(a)});
    }
    return r;
}

void Expect_Valid(const std::vector<Ring>& polys, const std::string& name) {
    for (const Ring& r : polys) {
        ASSERT_GE(r.size(), 4u) << name;
        EXPECT_EQ(r.front(), r.back()) << name << ": ring not closed";
        EXPECT_GT(Signed_Area(r), 0.0) << name << ": ring not counter-clockwise";
        for (std::size_t k = 0; k < r.size(); ++k) {
            EXPECT_TRUE(r[k][0] >= -180.0 && r[k][0] <= 180.0) << name << " lon " << r[k][0];
            EXPECT_TRUE(r[k][1] >= -90.0 && r[k][1] <= 90.0) << name << " lat " << r[k][1];
            // No edge jumps across the antimeridian; the edge along a pole
            // (lat +-90 at both ends) is a point on the globe.
            if (k > 0 && !(std::fabs(r[k][1]) == 90.0 && r[k][1] == r[k - 1][1])) {
                EXPECT_LT(std::fabs(r[k][0] - r[k - 1][0]), 180.0) << name;
            }
        }
    }
}

struct Polygon_Case {
    const char* name;
    Ring outline;
    std::size_t rings;  // polygons expected
    double area;        // total area in (lon, lat), deg^2; < 0: not checked
};

class Polygons : public ::testing::TestWithParam<Polygon_Case> {};

TEST_P(Polygons, CoverTheOutline) {
    const Polygon_Case& c = GetParam();
    const std::vector<Ring> polys = Geographic_Polygons(c.outline);
    ASSERT_EQ(polys.size(), c.rings) << c.name;
    Expect_Valid(polys, c.name);
    if (c.area >= 0.0) {
        double total = 0.0;
        for (const Ring& r : polys)
            total += Signed_Area(r);
        EXPECT_NEAR(total, c.area, kAreaTol * std::max(1.0, c.area)) << c.name;
    }
}

// A polygon of 720 points approximates its ellipse's area pi a b to
// (sin(2 pi / n) / (2 pi / n)), within 1.3e-5 relative.
double Polygon_Area(double a, double b, int n) {
    return 0.5 * n * a * b * std::sin(2.0 * kPi / n);
}

INSTANTIATE_TEST_SUITE_P(
    Globe, Polygons,
    ::testing::Values(
        Polygon_Case{"counter_clockwise_kept", Loop(10.0, 45.0, 1.0, 0.5, 720, false), 1,
                     Polygon_Area(1.0, 0.5, 720)},
        Polygon_Case{"clockwise_reversed", Loop(10.0, 45.0, 1.0, 0.5, 720, true), 1,
                     Polygon_Area(1.0, 0.5, 720)},
        Polygon_Case{"east_of_antimeridian_given_as_190", Loop(190.0, 0.0, 1.0, 1.0, 720, false), 1,
                     Polygon_Area(1.0, 1.0, 720)},
        Polygon_Case{"across_antimeridian", Loop(179.99, 10.0, 0.5, 0.3, 720, false), 2,
                     Polygon_Area(0.5, 0.3, 720)},
        Polygon_Case{"across_antimeridian_negative", Loop(-179.9, -10.0, 0.5, 0.3, 720, true), 2,
                     Polygon_Area(0.5, 0.3, 720)},
        Polygon_Case{"around_north_pole", Loop(0.0, 89.5, 0.0, 0.0, 1, false), 0, -1.0},
        Polygon_Case{"two_points", Ring{{0.0, 0.0}, {1.0, 1.0}}, 0, -1.0},
        Polygon_Case{"nan_points_dropped",
                     Ring{{0.0, 0.0}, {NAN, 1.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}, 1, 1.0}),
    gdop_test::CaseName());

// An outline winding once round a pole: its longitude turns a full circle.
Ring Polar_Cap(double lat, int n, bool north, bool cw) {
    Ring r;
    for (int k = 0; k < n; ++k) {
        const double lon = -180.0 + 360.0 * k / n * (cw ? -1.0 : 1.0);
        r.push_back({lon, (north ? 1.0 : -1.0) * (lat + 0.2 * std::sin(3.0 * 2.0 * kPi * k / n))});
    }
    return r;
}

TEST(Polygons, AroundAPoleCloseOverIt) {
    for (bool north : {true, false})
        for (bool cw : {true, false}) {
            const std::string name =
                std::string(north ? "north" : "south") + (cw ? "_clockwise" : "_anticlockwise");
            const std::vector<Ring> polys = Geographic_Polygons(Polar_Cap(88.0, 360, north, cw));
            ASSERT_EQ(polys.size(), 1u) << name;
            Expect_Valid(polys, name);
            // The ring reaches the pole and spans every longitude.
            double lo = 0.0, hi = 0.0, pole = 0.0;
            for (const Lon_Lat& p : polys[0]) {
                lo = std::min(lo, p[0]);
                hi = std::max(hi, p[0]);
                pole = north ? std::max(pole, p[1]) : std::min(pole, p[1]);
            }
            EXPECT_EQ(lo, -180.0) << name;
            EXPECT_EQ(hi, 180.0) << name;
            EXPECT_EQ(pole, north ? 90.0 : -90.0) << name;
            // The cap between the outline (mean 88) and the pole: 360 x 2 deg^2.
            EXPECT_NEAR(Signed_Area(polys[0]), 720.0, 1.0) << name;
        }
}

TEST(Printable, ControlCharactersAndBadUtf8Replaced) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {std::string("a\0b", 3),
         "a\xEF\xBF\xBD"
         "b"},
        {"bell\a", "bell\xEF\xBF\xBD"},
        {"tab\tnew\nline", "tab\tnew\nline"},
        {"caf\xC3\xA9 \xE5\x9C\xB0", "caf\xC3\xA9 \xE5\x9C\xB0"},
        {"lone \xC3", "lone \xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Printable(c.in), c.out) << c.in;
}

// ------------------------------------------------------------ set commit

class Commit : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/gdop-outputs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    static void Put(const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
    }
    static std::string Get(const std::string& path) {
        std::ifstream f(path);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static void Write(const Pending_Outputs& p, int k, const std::string& text) {
        ASSERT_EQ(write(p.Fd(k), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (const char* c : {"a.csv", "b.csv", "c.csv"}) {
            struct stat st {};
            if (lstat(Path(c).c_str(), &st) == 0) n.push_back(c);
        }
        return n;
    }
    std::string dir_;
};

TEST_F(Commit, AllOrNone) {
    // a.csv exists; c.csv becomes a directory after the reservation, so
    // its rename fails after a.csv's and b.csv's: both are undone.
    Put(Path("a.csv"), "old a\n");
    {
        Pending_Outputs p;
        const int a = p.Reserve(Path("a.csv"));
        const int b = p.Reserve(Path("b.csv"));
        const int c = p.Reserve(Path("c.csv"));
        Write(p, a, "new a\n");
        Write(p, b, "new b\n");
        Write(p, c, "new c\n");
        ASSERT_EQ(mkdir(Path("c.csv").c_str(), 0755), 0);
        Put(Path("c.csv/inside"), "x");
        EXPECT_THROW(p.Commit_All(), Output_Error);
    }
    EXPECT_EQ(Get(Path("a.csv")), "old a\n");
    struct stat st {};
    EXPECT_NE(lstat(Path("b.csv").c_str(), &st), 0) << "b.csv left after a failed set";
    // Nothing else left: no temporary or kept file.
    std::FILE* ls = popen(("ls -A '" + dir_ + "'").c_str(), "r");
    char buf[4096] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, ls);
    pclose(ls);
    EXPECT_EQ(std::string(buf, n), "a.csv\nc.csv\n");
}

TEST_F(Commit, ReplacesAndRefuses) {
    Put(Path("a.csv"), "old a\n");
    Put(Path("s.csv"), "scenario\n");
    ASSERT_EQ(link(Path("s.csv").c_str(), Path("h.csv").c_str()), 0);
    ASSERT_EQ(symlink("s.csv", Path("l.csv").c_str()), 0);
    {
        Pending_Outputs p(Path("s.csv"));
        for (const char* name : {"s.csv", "h.csv", "l.csv"})
            EXPECT_THROW(p.Reserve(Path(name)), Output_Error) << name << " is the scenario";
        const int a = p.Reserve(Path("a.csv"));
        EXPECT_THROW(p.Reserve(Path("a.csv")), Output_Error) << "the same file twice";
        Write(p, a, "new a\n");
        p.Commit_All();
    }
    EXPECT_EQ(Get(Path("a.csv")), "new a\n");
    EXPECT_EQ(Get(Path("s.csv")), "scenario\n");
}

TEST_F(Commit, NamesUpToTheLimit) {
    // The temporary name is shortened, so any name that fits works.
    for (std::size_t len : {200u, 240u, 255u}) {
        const std::string name = std::string(len - 4, 'x') + ".csv";
        {
            Pending_Outputs p;
            const int k = p.Reserve(Path(name));
            Write(p, k, "v\n");
            p.Commit_All();
        }
        EXPECT_EQ(Get(Path(name)), "v\n") << len;
    }
}

}  // namespace
}  // namespace gdop_outputs
