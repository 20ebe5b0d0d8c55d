// The operators' error budget: each satellite's full 6x6 ephemeris
// covariance (RTN sigmas, OEM covariance blocks) and its transponder's
// delay and translation offset, through the engine's general algebra.
// Checked against finite differences of the exact measurement functions
// (support/measured_system.h, long double), against the system simulated
// with the same errors drawn from their full covariances, and against the
// row kernels where the budget is the exports' isotropic one.
#include <gdal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <GeographicLib/Geocentric.hpp>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gdop/engine.hpp>
#include <gdop/scenario.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "geo/terrain.h"
#include "models/budget.h"
#include "models/signal.h"
#include "support/engine_scenarios.h"
#include "support/measured_scenario.h"
#include "support/measured_system.h"
#include "support/test_support.h"

namespace {

using gdop::Geometry;
using gdop::Scenario;
using gdop_test::Geometry_Case;
using gdop_test::kGeometries;
using gdop_test::LV;

// The fixture holds no state. The geometry under test is read as GetParam().g, and the
// instantiation at the end of the file runs each TEST_P once for every entry of kGeometries.
class Budget_Test : public testing::TestWithParam<Geometry_Case> {};

Scenario Europe(Geometry g) {
    return gdop_test::Engine_Scenario(gdop_test::Europe{}, g);
}

using gdop_test::Channels_Of;
using gdop_test::Ecef;
using gdop_test::Measure_Of;
using gdop_test::Sats_Of;

// A full random covariance: km-level position errors, cm/s-level velocity
// errors, correlated among and between them.
std::array<double, 36> Random_Covariance(std::mt19937& rng) {
    // The matrix is built as C = L L^T from a random lower triangular L, so it is symmetric and
    // has no negative variance whatever the draws. Each row of L has its own unit: rows 0 to 2
    // scale by 300 m, rows 3 to 5 by 0.01 m/s, and the diagonal is doubled. The second position
    // variance thus has the mean 300^2 + 600^2 = 450000 m^2, a sigma near 670 m. The last velocity
    // variance has the mean 5 * 0.01^2 + 0.02^2 = 9e-4, a sigma of 3 cm/s.
    std::normal_distribution<double> n(0.0, 1.0);
    double l[36] = {};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j <= i; ++j)
            l[6 * i + j] = n(rng) * (i < 3 ? 300.0 : 0.01) * (i == j ? 2.0 : 1.0);
    std::array<double, 36> c{};
    // Summing over all six k is correct because the entries of L above the diagonal were left at
    // zero.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            for (int k = 0; k < 6; ++k)
                c[static_cast<std::size_t>(6 * i + j)] += l[6 * i + k] * l[6 * j + k];
    return c;
}

// 3x3 inverse by the adjugate, long double.
using LM = std::array<long double, 9>;
LM Inverse(const LM& m) {
    // These are the cofactors already transposed: a[1] belongs to row 0, column 1 of the inverse
    // but is built from the minor of m's row 1, column 0. Dividing by the determinant is then all
    // that remains.
    const LM a = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                  m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                  m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    // The determinant is expanded along m's first row, whose cofactors stand in the first column
    // of a (indices 0, 3, 6). It must not be zero, so the rows of m have to be linearly
    // independent.
    const long double det = m[0] * a[0] + m[1] * a[3] + m[2] * a[6];
    LM out{};
    for (int k = 0; k < 9; ++k)
        out[static_cast<std::size_t>(k)] = a[static_cast<std::size_t>(k)] / det;
    return out;
}

// P = H^-1 (J S J^T + R) H^-T with H and J by central differences of the
// exact measurements at t: J over every satellite's position, velocity,
// delay (s) and shift (Hz), S block-diagonal from full.
// The surface the fix is held on: a row of H and its variance.
struct Surface {
    // The derivative of the constraint with respect to ECEF x, y and z at the fix. Row and
    // variance must share a unit: for a height in metres the row is metres per metre and the
    // variance m^2.
    LV row;
    long double variance;
};

// Rows 0 and 1 of H are the two measurements and row 2 is the surface that closes the system.
// r_time_m2 and r_freq_hz2 are the variances of a whole measurement, not of one channel, so
// callers pass twice the channel's variance. e.full needs an entry for each satellite of s, in the
// same order; the other members of e are not read here.
LM Finite_Difference_P(const Scenario& s, const LV& t, const gdop_test::Errors_Drawn& e,
                       long double r_time_m2, long double r_freq_hz2,
                       const std::optional<Surface>& surface = std::nullopt) {
    const gdop_test::Measure m = Measure_Of(s);
    const std::vector<gdop_test::Sat> sats = Sats_Of(s);
    LM h{};
    // Each axis is moved 1 m either way from a fresh copy of t while the satellites stay put. The
    // symmetric difference cancels the second-order term, and dividing by the 2 m between the
    // points gives the derivative per metre.
    for (int c = 0; c < 3; ++c) {
        LV a = t, b = t;
        a[c] += 1.0L;
        b[c] -= 1.0L;
        const auto fa = m(a, sats), fb = m(b, sats);
        for (int r = 0; r < 2; ++r)
            h[static_cast<std::size_t>(3 * r + c)] = (fa[r] - fb[r]) / 2.0L;
    }
    // By default the fix lies on the ellipsoid, and this is the gradient of x^2/kA + y^2/kA +
    // z^2/kB2. Its variance q[8] stays zero, so only the direction of the row matters: scaling it
    // scales just the column of H^-1 that multiplies zeros.
    h[6] = 2.0L * t[0] / gdop_test::kA;
    h[7] = 2.0L * t[1] / gdop_test::kA;
    h[8] = 2.0L * t[2] / gdop_test::kB2;
    LM q{};
    // A given surface replaces the ellipsoid row and brings its own variance. The other entries of
    // q's third row and column stay zero, which makes the surface's error independent of both
    // measurements.
    if (surface) {
        for (int c = 0; c < 3; ++c)
            h[static_cast<std::size_t>(6 + c)] = surface->row[c];
        q[8] = surface->variance;
    }
    // The geometry decides what each row measures: k2DFO has two frequencies, k2X1D two times, and
    // otherwise row 0 is a time and row 1 a frequency. For kDTFO, q[0] is therefore r_time_m2 and
    // q[4] is r_freq_hz2. Channel noise goes on the diagonal only; any correlation between the two
    // rows comes from the satellites below.
    const bool tdoa = s.geometry != Geometry::k2DFO, fdoa = s.geometry != Geometry::k2X1D;
    q[0] = s.geometry == Geometry::k2DFO ? r_freq_hz2 : r_time_m2;
    q[4] = s.geometry == Geometry::k2X1D ? r_time_m2 : r_freq_hz2;
    for (std::size_t k = 0; k < sats.size(); ++k) {
        // Columns: x y z vx vy vz delay shift.
        long double j[2][8];
        for (int c = 0; c < 8; ++c) {
            // Each step is in its column's own unit: 1 m of position, 1e-4 m/s of velocity, 1 m of
            // delay path and 1e-3 Hz of shift. The division by twice the step below turns every
            // column into a derivative per unit.
            const long double step = c < 3 ? 1.0L : c < 6 ? 1e-4L : c == 6 ? 1.0L : 1e-3L;
            // The copies are renewed for each column, so exactly one component of one satellite
            // differs between a and b.
            std::vector<gdop_test::Sat> a = sats, b = sats;
            auto field = [c](gdop_test::Sat& x) -> long double& {
                return c < 3 ? x.s[c] : c < 6 ? x.v[c - 3] : c == 6 ? x.delay_m : x.shift_hz;
            };
            field(a[k]) += step;
            field(b[k]) -= step;
            const auto fa = m(t, a), fb = m(t, b);
            for (int r = 0; r < 2; ++r)
                j[r][c] = (fa[r] - fb[r]) / (2.0L * step);
        }
        const gdop_test::Satellite_Drawn& d = e.full[k];
        // One satellite adds J_k S_k J_k^T to the upper left 2x2 of q. Adding the satellites one
        // by one is the same as using a block-diagonal S, since their errors are independent of
        // each other. A satellite seen by both rows also fills q[1] and q[3], which correlates the
        // two measurements.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) {
                long double sum = 0.0L;
                for (int a = 0; a < 6; ++a)
                    for (int b = 0; b < 6; ++b)
                        sum += j[r][a] * d.cov[static_cast<std::size_t>(6 * a + b)] * j[c][b];
                // delay_m is in metres of path; the budget's delay in s.
                if (tdoa) sum += j[r][6] * j[c][6] * d.delay_m * d.delay_m;
                // The shift enters only where the geometry measures a frequency, just as the delay
                // above enters only where it measures a time.
                if (fdoa) sum += j[r][7] * j[c][7] * d.shift_hz * d.shift_hz;
                q[static_cast<std::size_t>(3 * r + c)] += sum;
            }
    }
    // H is inverted once and used twice: first x = Q H^-T, then p = H^-1 x. The transpose is made
    // by indexing, as hi[3 * c + k] reads row c of H^-1 where a plain product would read column c.
    const LM hi = Inverse(h);
    LM x{}, p{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                x[static_cast<std::size_t>(3 * r + c)] += q[static_cast<std::size_t>(3 * r + k)] *
                                                          hi[static_cast<std::size_t>(3 * c + k)];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                p[static_cast<std::size_t>(3 * r + c)] += hi[static_cast<std::size_t>(3 * r + k)] *
                                                          x[static_cast<std::size_t>(3 * k + c)];
    return p;
}

// The engine's covariance of satellite k: what the scenario gives it.
void Use_Full(Scenario& s, const std::vector<gdop_test::Satellite_Drawn>& full) {
    // Only the two biases are set here. The delay is drawn in metres of path and the scenario
    // holds seconds, so 3 m becomes about 1e-8 s. The 6x6 covariance cannot be passed this way; it
    // reaches the engine through the OEM files of With_Oem_Covariances. full must hold at least as
    // many entries as there are satellites.
    for (std::size_t k = 0; k < s.satellites.size(); ++k) {
        gdop::Satellite& sat = s.satellites[k];
        sat.sigma_delay_s = full[k].delay_m / gdop::kLightSpeed;
        sat.sigma_translation_hz = full[k].shift_hz;
    }
}

TEST_P(Budget_Test, IsotropicRtnSigmasGiveTheKernelsCovariance) {
    // RTN sigmas all equal to the scenario-wide ones: the same budget by the
    // general algebra, so the same P up to the rounding of the rotation.
    for (const bool reference : {false, true}) {
        // The scenario is rebuilt for each pass, so the reference of the second pass does not
        // touch the first. The kernels' engine is made before the RTN sigmas are set, and the two
        // engines differ in nothing else.
        Scenario s = Europe(GetParam().g);
        if (reference) s.reference = gdop::Reference{12.0, 47.0, 300.0, {}, {}};
        const gdop::Engine kernels(s);
        const double p = s.errors.sigma_sat_pos_m, v = s.errors.sigma_sat_vel_mps;
        for (gdop::Satellite& sat : s.satellites) {
            sat.sigma_pos_rtn_m = std::array<double, 3>{p, p, p};
            sat.sigma_vel_rtn_mps = std::array<double, 3>{v, v, v};
        }
        const gdop::Engine general(s);
        const gdop::Ellipse a = kernels.Compute_Ellipse({}), b = general.Compute_Ellipse({});
        // Elements off the diagonal may be close to zero, where a relative tolerance would mean
        // nothing. The trace gives all nine elements one common scale.
        const double tr = a.p_ecef_m2[0] + a.p_ecef_m2[4] + a.p_ecef_m2[8];
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(b.p_ecef_m2[static_cast<std::size_t>(k)],
                        a.p_ecef_m2[static_cast<std::size_t>(k)], 1e-12 * tr)
                << k << (reference ? " against the reference" : "");
        for (int k = 0; k < gdop::Source_Count(s.geometry); ++k)
            EXPECT_NEAR(b.share[static_cast<std::size_t>(k)], a.share[static_cast<std::size_t>(k)],
                        1e-12);
        // Without by_source the comparison would stop at the total. With it, each source's layer
        // of the map is also compared node by node, on the scale of that node's total, because a
        // single source may be near zero there.
        gdop::Run_Options o;
        o.by_source = true;
        const gdop::Map ma = kernels.Compute_Map({}, o), mb = general.Compute_Map({}, o);
        ASSERT_EQ(ma.sources_m.size(), mb.sources_m.size());
        for (std::size_t n = 0; n < ma.gdop_m.size(); ++n) {
            EXPECT_NEAR(mb.gdop_m[n], ma.gdop_m[n], 1e-12 * ma.gdop_m[n]) << n;
            for (std::size_t q = 0; q < ma.sources_m.size(); ++q)
                EXPECT_NEAR(mb.sources_m[q][n], ma.sources_m[q][n], 1e-9 * ma.gdop_m[n]);
        }
    }
}

// The Oem_Satellites of s: each satellite moving uniformly through its state
// at kT0 in an ITRF ephemeris (LINEAR, so the state at kT0 is exactly its
// own) whose one covariance block, at kT0 - 600 s, is cov[k] (m, m/s).
// The satellites are read back by the scenario reader, as a file names them.
constexpr double kT0 = 1798070400.0;  // 2026-12-24T00:00:00Z

// Seventeen significant digits are enough for a double to be read back exactly. The longest such
// text, with sign, point and a three-digit exponent, has 24 characters and fits the buffer.
std::string Number(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// The scenario is written as TOML, each satellite's table is replaced by a name and the path of
// its OEM file, and the result is parsed again. cov needs one matrix per satellite, and dir must
// exist before the call. The files stay in dir, whose removal is left to the caller.
Scenario With_Oem_Covariances(const Scenario& s, const std::vector<std::array<double, 36>>& cov,
                              const std::string& dir) {
    std::string toml = gdop::Scenario_TOML(s);
    for (std::size_t k = 0; k < s.satellites.size(); ++k) {
        const gdop::State& x = s.satellites[k].state;
        const std::string path = dir + "/sat" + std::to_string(k + 1) + ".oem";
        std::ofstream f(path);
        f << "CCSDS_OEM_VERS = 2.0\nCREATION_DATE = 2026-12-01T00:00:00\nORIGINATOR = TEST\n"
             "META_START\nOBJECT_NAME = S\nOBJECT_ID = S\nCENTER_NAME = EARTH\nREF_FRAME = ITRF\n"
             "TIME_SYSTEM = UTC\nSTART_TIME = 2026-12-23T23:50:00\n"
             "STOP_TIME = 2026-12-24T00:10:00\nINTERPOLATION = LINEAR\nMETA_STOP\n";
        // The three states lie at -600 s, 0 and +600 s from kT0, in km and km/s. A satellite
        // moving at 1 m/s along x is written 600 m back, in place and 600 m ahead. At i = 0 the
        // velocity term vanishes, so the middle state is the scenario's own position.
        for (int i = -1; i <= 1; ++i) {
            f << (i < 0    ? "2026-12-23T23:50:00"
                  : i == 0 ? "2026-12-24T00:00:00"
                           : "2026-12-24T00:10:00");
            for (int c = 0; c < 3; ++c)
                f << ' ' << Number((x.pos_m[c] + 600.0 * i * x.vel_mps[c]) / 1000.0);
            for (int c = 0; c < 3; ++c)
                f << ' ' << Number(x.vel_mps[c] / 1000.0);
            f << '\n';
        }
        f << "COVARIANCE_START\nEPOCH = 2026-12-23T23:50:00\n";
        // The block is the lower triangle, row by row: 1, 2, and so on up to 6 numbers, 21 in all.
        // Position is in km and velocity in km/s, so every product of two components shrinks by
        // the same 1e6, be it m^2, m^2/s or m^2/s^2. A variance of 90000 m^2 is written as 0.09.
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j <= i; ++j)
                f << (j ? " " : "") << Number(cov[k][static_cast<std::size_t>(6 * i + j)] / 1e6);
            f << '\n';
        }
        f << "COVARIANCE_STOP\n";
        const std::string head = "[sat" + std::to_string(k + 1) + "]\n";
        // The satellite's table runs from its header to the next blank line, and the blank line
        // itself is kept to separate it from what follows. If the table is last and no blank line
        // is found, the count is cut at the end of the string. A missing header would make replace
        // throw std::out_of_range.
        const std::size_t at = toml.find(head), stop = toml.find("\n\n", at);
        toml.replace(
            at, stop - at,
            head + "name = \"" + s.satellites[k].name + "\"\nephemeris = \"" + path + "\"");
    }
    Scenario out = gdop::Parse_Scenario(toml, dir + "/s.toml");
    // The rewritten tables hold only a name and an ephemeris, so the biases that s carried are
    // lost in the parse. They are put back on the parsed satellites by hand.
    for (std::size_t k = 0; k < s.satellites.size(); ++k) {
        out.satellites[k].sigma_delay_s = s.satellites[k].sigma_delay_s;
        out.satellites[k].sigma_translation_hz = s.satellites[k].sigma_translation_hz;
    }
    return out;
}

class Budget_Files : public Budget_Test {
  protected:
    // The process id keeps test processes that run at the same time out of each other's files.
    // Within one process the tests share the name but run one after another, each making the
    // directory in SetUp and removing it with its contents in TearDown.
    std::string dir = testing::TempDir() + "gdop_errmodel_" + std::to_string(::getpid());
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_P(Budget_Files, FullCovariancesAndBiasesMatchFiniteDifferences) {
    // The seed depends on the geometry, so each case has its own matrices and a failure repeats
    // with the same ones.
    std::mt19937 rng(20261225u + static_cast<unsigned>(GetParam().g));
    Scenario s = Europe(GetParam().g);
    // Only e.full is filled, since Finite_Difference_P takes its satellite errors from there. The
    // biases differ by satellite, 3, 5, 7 m and 0.02, 0.03, 0.04 Hz, so that an engine mixing up
    // the satellites would not pass.
    gdop_test::Errors_Drawn e{{}, {}, 0.0, 0.0};
    std::vector<std::array<double, 36>> cov;
    for (std::size_t k = 0; k < s.satellites.size(); ++k) {
        e.full.push_back({Random_Covariance(rng), 3.0 + 2.0 * static_cast<double>(k),
                          0.02 + 0.01 * static_cast<double>(k)});
        cov.push_back(e.full.back().cov);
    }
    Use_Full(s, e.full);
    // The epoch must be kT0: there the interpolated states equal those of s, from which
    // Finite_Difference_P works. At another epoch the two sides would describe satellites in
    // different places.
    const gdop::Engine engine(With_Oem_Covariances(s, cov, dir), kT0);
    for (std::size_t k = 0; k < s.satellites.size(); ++k)
        for (int i = 0; i < 36; ++i)  // ITRF: the file's matrix, km to m
            EXPECT_NEAR(engine.satellite_errors()[k].cov_m[static_cast<std::size_t>(i)],
                        cov[k][static_cast<std::size_t>(i)], 1e-12 * std::fabs(cov[k][0]));
    // A measurement is the difference of two channels, which doubles the variance: 2 (c
    // sigma_time)^2 in m^2 for a time and 2 sigma_freq^2 in Hz^2 for a frequency. A channel sigma
    // of 50 ns, about 15 m of path, would give about 450 m^2.
    const double ct = gdop::kLightSpeed * s.errors.sigma_time_s, f = s.errors.sigma_freq_hz;
    const gdop::Ellipse el = engine.Compute_Ellipse(s.target);
    const LM p = Finite_Difference_P(s, Ecef(s.target->lon_deg, s.target->lat_deg, 0.0), e,
                                     2.0L * ct * ct, 2.0L * f * f);
    const long double tr = p[0] + p[4] + p[8];
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(el.p_ecef_m2[static_cast<std::size_t>(k)],
                    static_cast<double>(p[static_cast<std::size_t>(k)]),
                    static_cast<double>(1e-6L * tr))
            << k;
    // The shares add up to the whole.
    double sum = 0.0;
    // The number of shares in use depends on the geometry and on which errors the scenario
    // carries, so it is asked of the engine's own scenario and not fixed here.
    for (std::size_t q = 0; q < gdop::Sources_Of(engine.scenario()).size(); ++q)
        sum += el.share[q];
    EXPECT_NEAR(sum, 1.0, 1e-12);
}

TEST_P(Budget_Files, RtnSigmasBesideAnEphemerisCovarianceAreRefused) {
    const Scenario s = Europe(GetParam().g);
    // The matrices are zero except on the diagonal, whose elements are 7 * i. The variances 1e4
    // and 1e-4 are sigmas of 100 m and 1 cm/s, an ordinary covariance that gives no other cause
    // for refusal.
    std::vector<std::array<double, 36>> cov(s.satellites.size());
    for (auto& c : cov)
        for (int i = 0; i < 6; ++i)
            c[static_cast<std::size_t>(7 * i)] = i < 3 ? 1e4 : 1e-4;
    Scenario both = With_Oem_Covariances(s, cov, dir);
    // The sigma is set after parsing, so it is the engine's constructor that has to refuse the
    // pair. Index 1 is sat2 in the message, which proves that the satellite is named and not just
    // the kind of conflict.
    both.satellites[1].sigma_pos_rtn_m = std::array<double, 3>{10.0, 100.0, 10.0};
    try {
        gdop::Engine(both, kT0);
        FAIL() << "accepted";
    } catch (const gdop::Input_Error& e) {
        EXPECT_NE(std::string(e.what()).find("sat2.sigma_pos_rtn_m"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("carries its own covariance"), std::string::npos);
    }
}

// Budget_Files is a suite of its own although it derives from Budget_Test, so it needs its own
// instantiation to run.
INSTANTIATE_TEST_SUITE_P(Geometries, Budget_Files, testing::ValuesIn(kGeometries),
                         gdop_test::CaseName());

// ------------------------------------------------------------ simulation

constexpr int kTrials = 4000;
// A variance estimated from 4000 normal draws has a relative deviation of about sqrt(2 / 4000) =
// 0.022. The tolerance is some 3.6 times that, even if a single axis carries nearly the whole
// trace.
constexpr double kScatterTolerance = 0.08;  // of trace P, as for the exports

// The scatter of simulated fixes at s's target against the engine's P
// there: the errors drawn from the engine's own per-satellite covariances
// and biases.
void Expect_Simulation_Agrees(const Scenario& s, const std::string& what) {
    // s must have a target, since its position is dereferenced below without a test.
    // Compute_Ellipse({}) is taken to answer for that same point.
    const gdop::Engine engine(s);
    const gdop::Ellipse el = engine.Compute_Ellipse({});
    gdop_test::Errors_Drawn e{Channels_Of(s), Channels_Of(s), s.errors.sigma_sat_pos_m,
                              s.errors.sigma_sat_vel_mps};
    // The covariances are read back from the engine rather than from s, so RTN sigmas arrive here
    // already turned into ECEF. The delay goes from seconds to metres of path, the reverse of
    // Use_Full.
    for (const gdop::Satellite_Errors& x : engine.satellite_errors())
        e.full.push_back({x.cov_m, gdop::kLightSpeed * x.sigma_delay_s, x.sigma_translation_hz});
    // The reference's place stays empty when s has none, and the simulation then works without
    // one. The constant seed after kTrials makes each run draw the same errors.
    std::optional<LV> r0;
    if (s.reference) r0 = Ecef(s.reference->lon_deg, s.reference->lat_deg, s.reference->height_m);
    const gdop_test::Scatter sim = gdop_test::Scatter_Of_Fixes(
        Measure_Of(s), Sats_Of(s), e, Ecef(s.target->lon_deg, s.target->lat_deg, 0.0), r0, kTrials,
        13572468u);
    const auto& p = el.p_ecef_m2;
    const double trace = p[0] + p[4] + p[8];
    EXPECT_NEAR(sim.Trace() / trace, 1.0, kScatterTolerance) << what;
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(sim[k], p[static_cast<std::size_t>(k)], kScatterTolerance * trace)
            << what << " element " << k;
}

TEST_P(Budget_Test, AlongTrackCovarianceIsNotTheIsotropicOneAndTheSimulationAgreesWithEach) {
    // 2 km along track, nothing else, against 2 km / sqrt(3) per axis: the
    // same trace of each satellite's position covariance.
    const double along = 2000.0;
    Scenario rtn = Europe(GetParam().g);
    rtn.errors.sigma_sat_vel_mps = 0.0;
    // Channels quiet enough for the ephemeris to rule.
    rtn.errors.sigma_time_s /= 10.0;
    // Both channel sigmas are cut to a tenth, their variances to a hundredth. Otherwise the noise
    // common to both scenarios could hide the difference in their ephemeris errors.
    rtn.errors.sigma_freq_hz /= 10.0;
    // The copy is taken after the velocity and channel sigmas are set and before the RTN sigmas,
    // so the two scenarios differ only in the shape of the position error. Per axis iso has 2000 /
    // sqrt(3) = 1154.7 m, and three times its square is again 4e6 m^2.
    Scenario iso = rtn;
    iso.errors.sigma_sat_pos_m = along / std::sqrt(3.0);
    for (gdop::Satellite& sat : rtn.satellites)
        sat.sigma_pos_rtn_m = std::array<double, 3>{0.0, along, 0.0};
    const gdop::Engine a(rtn);
    // Along track of a satellite nearly at rest in ECEF is the local east
    // of its sub-satellite point.
    for (std::size_t k = 0; k < rtn.satellites.size(); ++k) {
        const auto& x = rtn.satellites[k].state.pos_m;
        // With l the longitude, east is (-sin l, cos l, 0). The covariance along^2 times the outer
        // product of east with itself has the diagonal sin^2 l, cos^2 l, 0 times along^2, which
        // sits at elements 0, 7 and 14 of the 6x6 matrix.
        const double l = std::atan2(x[1], x[0]);
        const auto& c = a.satellite_errors()[k].cov_m;
        EXPECT_NEAR(c[0], along * along * std::sin(l) * std::sin(l), 1e-4 * along * along);
        EXPECT_NEAR(c[7], along * along * std::cos(l) * std::cos(l), 1e-4 * along * along);
        EXPECT_NEAR(c[14], 0.0, 1e-4 * along * along);
    }
    // Somewhere on the map the two differ by more than 5 %.
    const gdop::Map ma = a.Compute_Map({}), mi = gdop::Engine(iso).Compute_Map({});
    double most = 0.0;
    // The ratio is taken at each node and its largest departure from 1 kept. A map that ignored
    // the direction of the error would give nearly the same values in both scenarios and fail the
    // bound.
    for (std::size_t n = 0; n < ma.gdop_m.size(); ++n)
        most = std::max(most, std::fabs(ma.gdop_m[n] / mi.gdop_m[n] - 1.0));
    EXPECT_GT(most, 0.05);
    Expect_Simulation_Agrees(rtn, "along track");
    Expect_Simulation_Agrees(iso, "isotropic");
}

TEST_P(Budget_Test, TransponderBiasesAreTheirOwnSourcesAndAReferenceRemovesThem) {
    // Biases alone, no ephemeris error.
    Scenario s = Europe(GetParam().g);
    s.errors.sigma_sat_pos_m = s.errors.sigma_sat_vel_mps = 0.0;
    Scenario biased = s;
    for (gdop::Satellite& sat : biased.satellites) {
        sat.sigma_delay_s = 200e-9;
        sat.sigma_translation_hz = 0.05;
    }
    const gdop::Ellipse plain = gdop::Engine(s).Compute_Ellipse({});
    const gdop::Ellipse with = gdop::Engine(biased).Compute_Ellipse({});
    // Variances add, so a GDOP 1.5 times larger means that the biases make up at least 1 - 1 /
    // 2.25 = 0.56 of the whole. The checks of the shares below therefore do not rest on a
    // vanishing part.
    EXPECT_GT(with.gdop_m, 1.5 * plain.gdop_m);
    const std::vector<gdop::Source> src = gdop::Sources_Of(biased);
    const bool time = GetParam().g != Geometry::k2DFO, freq = GetParam().g != Geometry::k2X1D;
    // The biases are listed after the geometry's Source_Count basic sources, one for a measured
    // time and one for a measured frequency. The two bools count as 0 or 1, so kDTFO adds two
    // sources and the other geometries one each.
    ASSERT_EQ(src.size(), static_cast<std::size_t>(gdop::Source_Count(s.geometry) + time + freq));
    double bias_share = 0.0;
    for (std::size_t q = static_cast<std::size_t>(gdop::Source_Count(s.geometry)); q < src.size();
         ++q)
        bias_share += with.share[q];
    // What is not noise is the biases.
    EXPECT_NEAR(bias_share, 1.0 - plain.gdop_m * plain.gdop_m / (with.gdop_m * with.gdop_m), 1e-9);
    Expect_Simulation_Agrees(biased, "biases");

    // A reference emitter anywhere sees the same biases: its differences
    // remove them exactly, down to its own noise.
    const gdop::Reference ref{5.0, 45.0, 0.0, {}, {}};
    // Both scenarios get the same reference, so its noise and geometry are equal on both sides.
    // The only difference left is the biases, which must drop out of P.
    s.reference = biased.reference = ref;
    const gdop::Ellipse r0 = gdop::Engine(s).Compute_Ellipse({});
    const gdop::Ellipse r1 = gdop::Engine(biased).Compute_Ellipse({});
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(r1.p_ecef_m2[static_cast<std::size_t>(k)],
                    r0.p_ecef_m2[static_cast<std::size_t>(k)], 1e-12 * r0.gdop_m * r0.gdop_m);
    Expect_Simulation_Agrees(biased, "biases against a reference");
}

// ------------------------------------------------------------- the keys

// The Europe scenario of g as a file, with extra lines in [sat1].
std::string Toml_With(Geometry g, const std::string& sat1_lines) {
    std::string t = gdop::Scenario_TOML(Europe(g));
    // The 7 is the length of "[sat1]\n", so the new lines land directly under the header and
    // belong to that table.
    const std::size_t at = t.find("[sat1]\n") + 7;
    return t.insert(at, sat1_lines);
}

TEST_P(Budget_Test, SatelliteKeysAreReadWrittenAndRefusedByName) {
    const Geometry g = GetParam().g;
    const bool time = g != Geometry::k2DFO, freq = g != Geometry::k2X1D;
    // The position sigmas suit every geometry. The velocity sigmas and the translation offset are
    // accepted only where a frequency is measured, and the delay only where a time is; the
    // refusals further down check the opposite cases.
    std::string lines = "sigma_pos_rtn_m = [10.0, 500.0, 20.0]\n";
    if (freq) lines += "sigma_vel_rtn_mps = [0.001, 0.002, 0.003]\nsigma_translation_hz = 0.5\n";
    if (time) lines += "sigma_delay_s = 2e-9\n";
    const Scenario s = gdop::Parse_Scenario(Toml_With(g, lines), "budget.toml");
    const gdop::Satellite& sat = s.satellites[0];
    ASSERT_TRUE(sat.sigma_pos_rtn_m);
    EXPECT_EQ((*sat.sigma_pos_rtn_m)[1], 500.0);
    if (freq) {
        EXPECT_EQ((*sat.sigma_vel_rtn_mps)[2], 0.003);
    }
    EXPECT_EQ(sat.sigma_delay_s, time ? 2e-9 : 0.0);
    EXPECT_EQ(sat.sigma_translation_hz, freq ? 0.5 : 0.0);
    EXPECT_FALSE(s.satellites[1].sigma_pos_rtn_m);
    // Written back as read; a scenario without them writes none.
    const Scenario back = gdop::Parse_Scenario(gdop::Scenario_TOML(s), "back.toml");
    EXPECT_EQ(back.satellites[0].sigma_pos_rtn_m, sat.sigma_pos_rtn_m);
    EXPECT_EQ(back.satellites[0].sigma_delay_s, sat.sigma_delay_s);
    const std::string plain = gdop::Scenario_TOML(Europe(g));
    // The fragment "_rtn_" catches both the position and the velocity key.
    for (const char* key : {"_rtn_", "sigma_delay_s", "sigma_translation_hz"})
        EXPECT_EQ(plain.find(key), std::string::npos) << key;

    struct Refusal {
        std::string line;
        const char* message;
    };
    // Each case pairs a faulty line with text its message must contain. The negative sigma and the
    // short array are wrong everywhere; the rest are keys the geometry has no use for. That makes
    // four cases for k2X1D, three for k2DFO and two for kDTFO.
    std::vector<Refusal> refusals = {{"sigma_pos_rtn_m = [10.0, -1.0, 0.0]\n", "must be >= 0"},
                                     {"sigma_pos_rtn_m = [10.0, 1.0]\n", "sat1.sigma_pos_rtn_m"}};
    if (!freq) refusals.push_back({"sigma_translation_hz = 0.5\n", "sigma_translation_hz"});
    if (!freq) refusals.push_back({"sigma_vel_rtn_mps = [0, 0, 0]\n", "sigma_vel_rtn_mps"});
    if (!time) refusals.push_back({"sigma_delay_s = 1e-9\n", "sigma_delay_s"});
    for (const Refusal& r : refusals) {
        try {
            gdop::Parse_Scenario(Toml_With(g, r.line), "bad.toml");
            // ADD_FAILURE records the failure and lets the loop go on to the remaining lines,
            // where FAIL would leave the test.
            ADD_FAILURE() << "accepted " << r.line;
        } catch (const gdop::Input_Error& e) {
            EXPECT_NE(std::string(e.what()).find("bad.toml:"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
}

// ------------------------------------------------------------ the height

TEST_P(Budget_Test, EmitterHeightMatchesFiniteDifferencesOnTheGeodeticHeight) {
    Scenario s = Europe(GetParam().g);
    // Height 0 and no sigma: the kernels' values, bit for bit.
    {
        // An emitter given with its default values must behave just as no emitter at all. The
        // comparison is of bits, so even a rounding difference from taking another path would
        // show.
        Scenario zero = s;
        zero.emitter = gdop::Emitter{};
        const gdop::Map a = gdop::Engine(s).Compute_Map({}), b = gdop::Engine(zero).Compute_Map({});
        for (std::size_t n = 0; n < a.gdop_m.size(); ++n)
            ASSERT_TRUE(gdop_test::SameBits(a.gdop_m[n], b.gdop_m[n])) << n;
    }
    s.emitter = gdop::Emitter{1500.0, 40.0, ""};
    const gdop::Engine engine(s);
    const gdop::Ellipse el = engine.Compute_Ellipse({});
    // The constraint as the geodetic height itself (GeographicLib on the
    // exports' ellipsoid), differenced numerically: its gradient is the
    // row, and the height's variance its own.
    const GeographicLib::Geocentric earth(gdop::kSemiMajor, 1.0 - std::sqrt(1.0 - gdop::kEcc2));
    const LV t = Ecef(s.target->lon_deg, s.target->lat_deg, 1500.0);
    Surface surface{{}, 40.0L * 40.0L};
    // p is set anew from t for each axis. Adding 1 and then taking off 2 visits t + 1 m and t - 1
    // m, and half the difference of the two heights is the gradient along that axis. The latitude
    // and longitude are not needed.
    for (int c = 0; c < 3; ++c) {
        double p[3] = {static_cast<double>(t[0]), static_cast<double>(t[1]),
                       static_cast<double>(t[2])};
        double lat, lon, hp, hm;
        p[c] += 1.0;
        earth.Reverse(p[0], p[1], p[2], lat, lon, hp);
        p[c] -= 2.0;
        earth.Reverse(p[0], p[1], p[2], lat, lon, hm);
        surface.row[c] = (hp - hm) / 2.0;
    }
    // The satellite covariances come from the engine and the biases go in as zero, so what is
    // tested beyond them is the height's row and its variance of 1600 m^2.
    gdop_test::Errors_Drawn e{{}, {}, 0.0, 0.0};
    for (const gdop::Satellite_Errors& x : engine.satellite_errors())
        e.full.push_back({x.cov_m, 0.0, 0.0});
    const double ct = gdop::kLightSpeed * s.errors.sigma_time_s, f = s.errors.sigma_freq_hz;
    const LM p = Finite_Difference_P(s, t, e, 2.0L * ct * ct, 2.0L * f * f, surface);
    const long double tr = p[0] + p[4] + p[8];
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(el.p_ecef_m2[static_cast<std::size_t>(k)],
                    static_cast<double>(p[static_cast<std::size_t>(k)]),
                    static_cast<double>(1e-6L * tr))
            << k;
    // The height is a source of its own, last.
    const std::vector<gdop::Source> src = gdop::Sources_Of(s);
    // The shares follow the order of Sources_Of, so the last source's share is at src.size() - 1.
    // It must be positive, or the 40 m sigma would have been dropped.
    ASSERT_EQ(src.back(), gdop::Source::kHeight);
    EXPECT_GT(el.share[src.size() - 1], 0.0);
}

// ---------------------------------------------------------- calibrators

// Inverse of the n x n a (row-major) by Gauss-Jordan with partial pivoting.
std::vector<double> Inverse_Of(std::vector<double> a, int n) {
    // x starts as the identity and undergoes the same row operations as a. When a has become the
    // identity, x is its inverse. a is taken by value, so the caller's matrix is not changed; it
    // must be invertible, since each pivot is divided by.
    std::vector<double> x(static_cast<std::size_t>(n * n), 0.0);
    auto at = [n](std::vector<double>& m, int i, int j) -> double& {
        return m[static_cast<std::size_t>(i * n + j)];
    };
    for (int i = 0; i < n; ++i)
        at(x, i, i) = 1.0;
    for (int c = 0; c < n; ++c) {
        // The row with the largest element on or below the diagonal in column c becomes the pivot
        // row, which limits the growth of rounding errors. If p stays c, the swaps below change
        // nothing.
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(at(a, r, c)) > std::fabs(at(a, p, c))) p = r;
        for (int j = 0; j < n; ++j) {
            std::swap(at(a, c, j), at(a, p, j));
            std::swap(at(x, c, j), at(x, p, j));
        }
        // The pivot is copied first because the loop overwrites it at j == c; the columns after it
        // would otherwise be divided by 1. The factor f below is copied for the same reason.
        const double d = at(a, c, c);
        for (int j = 0; j < n; ++j) {
            at(a, c, j) /= d;
            at(x, c, j) /= d;
        }
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = at(a, r, c);
            for (int j = 0; j < n; ++j) {
                at(a, r, j) -= f * at(a, c, j);
                at(x, r, j) -= f * at(x, c, j);
            }
        }
    }
    return x;
}

TEST(Calibrate, IsTheInformationFormsPosterior) {
    // A random positive definite S of two satellites and two calibrators'
    // rows: S - S B^T (B S B^T + R)^-1 B S against (S^-1 + B^T R^-1 B)^-1.
    std::mt19937 rng(7u);
    std::normal_distribution<double> z(0.0, 1.0);
    // Each satellite has eight unknowns, six of state plus delay and shift, so two satellites make
    // n = 16. Two calibrators with two measurements each make m = 4.
    const int n = 16, m = 4;
    gdop::Nuisance s;
    s.n = n;
    std::vector<double> l(n * n);
    for (double& v : l)
        v = z(rng);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // S is L L^T plus 0.5 on the diagonal. Its eigenvalues are at least 0.5, so its
            // inverse exists for any draw, as the information form requires.
            double sum = i == j ? 0.5 : 0.0;
            for (int k = 0; k < n; ++k)
                sum +=
                    l[static_cast<std::size_t>(i * n + k)] * l[static_cast<std::size_t>(j * n + k)];
            s.at(i, j) = sum;
        }
    std::vector<gdop::Nuisance_Rows> rows(2);
    std::vector<gdop::Matrix3> noise(2, gdop::Matrix3{});
    // The rows have room for kMaxNuisance unknowns; the columns from n on are set to zero.
    for (auto& r : rows)
        for (auto& row : r.b)
            for (int i = 0; i < gdop::kMaxNuisance; ++i)
                row[i] = i < n ? z(rng) : 0.0;
    // Only the upper left 2x2 of each noise matrix is in use, one row per measurement. The two
    // measurements of a calibrator are correlated on purpose, so leaving out the off-diagonal
    // terms would show. Both blocks are positive definite, with determinants 0.11 and 0.0475.
    noise[0] = {0.3, 0.1, 0, 0.1, 0.4, 0, 0, 0, 0};
    noise[1] = {0.2, -0.05, 0, -0.05, 0.25, 0, 0, 0, 0};
    const gdop::Nuisance p = gdop::Calibrate(s, rows, noise);
    std::vector<double> sm(n * n), info;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            sm[static_cast<std::size_t>(i * n + j)] = s.at(i, j);
    info = Inverse_Of(sm, n);
    std::vector<double> rm(m * m, 0.0);
    // The calibrators' noises are independent, so R is block-diagonal. For k = 1, a = 0, b = 1 the
    // entry goes to row 2, column 3, which is element 2 * 4 + 3 = 11.
    for (int k = 0; k < 2; ++k)
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                rm[static_cast<std::size_t>((2 * k + a) * m + 2 * k + b)] =
                    noise[static_cast<std::size_t>(k)][static_cast<std::size_t>(3 * a + b)];
    const std::vector<double> ri = Inverse_Of(rm, m);
    // This adds B^T R^-1 B to S^-1. A stacked row a belongs to calibrator a / 2 and to its
    // measurement a % 2, so a = 3 is the second row of the second calibrator.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int a = 0; a < m; ++a)
                for (int b = 0; b < m; ++b)
                    info[static_cast<std::size_t>(i * n + j)] +=
                        rows[static_cast<std::size_t>(a / 2)].b[a % 2][i] *
                        ri[static_cast<std::size_t>(a * m + b)] *
                        rows[static_cast<std::size_t>(b / 2)].b[b % 2][j];
    const std::vector<double> expected = Inverse_Of(info, n);
    // Each element is judged on the scale sqrt(S_ii S_jj), the bound on the size of S's own
    // element there, so small off-diagonal terms do not demand an impossible relative accuracy.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(p.at(i, j), expected[static_cast<std::size_t>(i * n + j)],
                        1e-9 * std::sqrt(s.at(i, i) * s.at(j, j)))
                << i << "," << j;
}

TEST_P(Budget_Test, OneCalibratorAnywhereRemovesTransponderBiasesAsAReferenceWould) {
    // Biases alone, far larger than the channels: one calibrator leaves
    // the target what a reference emitter at its place leaves, its noise.
    Scenario s = Europe(GetParam().g);
    s.errors.sigma_sat_pos_m = s.errors.sigma_sat_vel_mps = 0.0;
    Scenario calibrated = s, referenced = s;
    for (gdop::Satellite& sat : calibrated.satellites) {
        sat.sigma_delay_s = 1e-4;  // 30 km of path against channels of 15 m
        sat.sigma_translation_hz = 100.0;
    }
    // The calibrator stands where the reference does and its last value, the sigma of its place,
    // is zero. Any survey error would add something that the reference in the other scenario does
    // not have.
    calibrated.calibrators.push_back({5.0, 45.0, 200.0, {}, {}, 0.0});
    referenced.reference = gdop::Reference{5.0, 45.0, 200.0, {}, {}};
    const gdop::Ellipse a = gdop::Engine(calibrated).Compute_Ellipse({});
    const gdop::Ellipse b = gdop::Engine(referenced).Compute_Ellipse({});
    // The agreement cannot be exact, because a calibrator is weighed against a finite prior. For
    // the delay, what remains is of relative order (15 m / 30 km)^2 = 2.5e-7, which lies within
    // the 1e-6 allowed.
    const double tr = b.gdop_m * b.gdop_m;
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(a.p_ecef_m2[static_cast<std::size_t>(k)],
                    b.p_ecef_m2[static_cast<std::size_t>(k)], 1e-6 * tr)
            << k;
}

TEST_P(Budget_Test, CalibratorsAtTheTargetShrinkItsSatelliteTermsAsFarAsTheirNoiseAllows) {
    Scenario s = Europe(GetParam().g);
    Scenario quiet = s;  // no satellite error at all
    quiet.errors.sigma_sat_pos_m = quiet.errors.sigma_sat_vel_mps = 0.0;
    // These are the two limits: none is the GDOP from channel noise alone, all the GDOP with the
    // full satellite errors and no calibrator. Every calibrated result below must lie between
    // them.
    const double none = gdop::Engine(quiet).Compute_Ellipse({}).gdop_m;
    const double all = gdop::Engine(s).Compute_Ellipse({}).gdop_m;
    // Each call works on a fresh copy of s, so calibrators do not pile up from one call to the
    // next. The arguments are the calibrators' channel sigmas and the sigma of their place. The
    // first call's 1e-15 s is about 0.3 micrometres of path, nothing beside the target's own
    // noise.
    auto with = [&](double sigma_time, double sigma_freq, double survey) {
        Scenario c = s;
        // Two calibrators at the target's place.
        for (int k = 0; k < 2; ++k)
            c.calibrators.push_back(
                {s.target->lon_deg, s.target->lat_deg, 0.0, sigma_time, sigma_freq, survey});
        return gdop::Engine(c).Compute_Ellipse({}).gdop_m;
    };
    // Noiseless calibrators remove the satellite terms entirely; calibrators
    // as noisy as the target remove less, and the less the worse their
    // places are known.
    EXPECT_NEAR(with(1e-15, 1e-12, 0.0), none, 1e-6 * none);
    const double t = s.errors.sigma_time_s, f = s.errors.sigma_freq_hz;
    // The three cases differ only in how well the calibrators' places are known: exactly, to 1 km
    // and to 100 km. Even the last must still help, so the chain is none < noisy < surveyed <
    // unsure < all.
    const double noisy = with(t, f, 0.0), surveyed = with(t, f, 1e3), unsure = with(t, f, 1e5);
    EXPECT_GT(noisy, none);
    EXPECT_LT(noisy, surveyed);
    EXPECT_LT(surveyed, unsure);
    EXPECT_LT(unsure, all);
}

// -------------------------------------------------------------- example

TEST(Operator_Example, TheBudgetEntersAsTheFileSaysAndTheCalibratorsHelp) {
    const Scenario s = gdop::Load_Scenario(GDOP_EXAMPLES_DIR "/operator.toml");
    // The epoch is taken from the file, which must state one because it is dereferenced here.
    const gdop::Engine e(s, *s.time.epoch_utc_s);
    // Sat 10E's covariance from its file, the block of 06:00 in force at
    // 06:00 (2.5 km along track); Sat 13E's from its RTN sigmas. A rotation
    // keeps the trace.
    const auto& c = e.satellite_errors()[0].cov_m;
    // The trace of the position block is the sum of the squared sigmas, here 6262500 m^2. It can
    // be checked without knowing the axes, though it says nothing about the direction of the
    // error.
    EXPECT_NEAR(c[0] + c[7] + c[14], 2500.0 * 2500.0 + 50.0 * 50.0 + 100.0 * 100.0, 1.0);
    const auto& d = e.satellite_errors()[1].cov_m;
    EXPECT_NEAR(d[0] + d[7] + d[14], 1500.0 * 1500.0 + 50.0 * 50.0 + 100.0 * 100.0, 1e-3);
    const gdop::Ellipse with = e.Compute_Ellipse({});
    Scenario bare = s;
    bare.calibrators.clear();
    const gdop::Ellipse without = gdop::Engine(bare, *s.time.epoch_utc_s).Compute_Ellipse({});
    EXPECT_LT(with.gdop_m, 0.5 * without.gdop_m) << with.gdop_m << " " << without.gdop_m;
    const std::vector<gdop::Source> src = gdop::Sources_Of(s);
    // With calibrators, the position, velocity, delay and translation sources merge into the
    // single kCalibrated, because the calibrated covariance mixes them. Without calibrators they
    // are listed one by one.
    EXPECT_EQ(src, (std::vector<gdop::Source>{gdop::Source::kNoise, gdop::Source::kCalibrated,
                                              gdop::Source::kHeight}));
    EXPECT_EQ(gdop::Sources_Of(bare).size(), 6u);  // noise, pos, vel, delay, translation, height
}

// ------------------------------------------------------------ terrain

const std::string kDem = GDOP_EXAMPLES_DIR "/terrain/alps.tif";

TEST(Terrain, HeightsAreGdalsPixelsBilinearBetweenCentres) {
    const auto t = gdop::Terrain::Read(kDem);
    // The drivers must be registered before GDALOpen can recognise the file. The test opens it
    // separately, so the pixels it compares with do not pass through Terrain.
    GDALAllRegister();
    GDALDatasetH d = GDALOpen(kDem.c_str(), GA_ReadOnly);
    ASSERT_NE(d, nullptr);
    double gt[6];
    ASSERT_EQ(GDALGetGeoTransform(d, gt), CE_None);
    GDALRasterBandH b = GDALGetRasterBand(d, 1);
    auto pixel = [&](int i, int j) {
        double v = 0.0;
        EXPECT_EQ(GDALRasterIO(b, GF_Read, i, j, 1, 1, &v, 1, 1, GDT_Float64, 0, 0), CE_None);
        return v;
    };
    auto centre = [&](double i, double j) {
        // The geotransform gives the outer corner of the raster, so half a pixel leads to the
        // centre of pixel (0, 0). The rotation terms gt[2] and gt[4] are left out, which is right
        // for a raster aligned with longitude and latitude.
        return std::array<double, 2>{gt[0] + (i + 0.5) * gt[1], gt[3] + (j + 0.5) * gt[5]};
    };
    for (const auto& [i, j] : {std::array<int, 2>{100, 20}, {40, 90}, {150, 60}}) {
        const auto c = centre(i, j);
        EXPECT_NEAR(t->Height_At(c[0], c[1]), pixel(i, j), 1e-9) << i << " " << j;
        // Half a pixel on in both directions is the point shared equally by four centres, where
        // bilinear weights are 1/4 each. A quarter of a pixel along the row, as below, they are
        // 0.75 and 0.25.
        const auto m = centre(i + 0.5, j + 0.5);
        const double mean =
            (pixel(i, j) + pixel(i + 1, j) + pixel(i, j + 1) + pixel(i + 1, j + 1)) / 4;
        EXPECT_NEAR(t->Height_At(m[0], m[1]), mean, 1e-9);
        const auto q = centre(i + 0.25, j);
        EXPECT_NEAR(t->Height_At(q[0], q[1]), 0.75 * pixel(i, j) + 0.25 * pixel(i + 1, j), 1e-9);
    }
    EXPECT_TRUE(std::isnan(t->Height_At(31.0, 45.0)));
    // The tolerance of zero asks for the same height exactly: a longitude one full turn further is
    // the same place.
    EXPECT_NEAR(t->Height_At(10.0 + 360.0, 46.4), t->Height_At(10.0, 46.4), 0.0);
    GDALClose(d);
    EXPECT_THROW(gdop::Terrain::Read(GDOP_EXAMPLES_DIR "/operator.toml"), gdop::Input_Error);
}

TEST(Terrain, EachNodeStandsAtItsHeightAndOutsideIsRefused) {
    Scenario s = Europe(Geometry::kDTFO);
    s.emitter = gdop::Emitter{0.0, 0.0, kDem};
    // The area is latitude 44 to 48 and longitude 6 to 14 in steps of one degree, so 5 rows of 9
    // nodes. The node {2, 4} is 46 N, 10 E, at index 2 * 9 + 4 = 22; {0, 0} and {4, 8} are
    // opposite corners.
    s.area = gdop::Area{44.0, 48.0, 6.0, 14.0, 1.0};
    const gdop::Map m = gdop::Engine(s).Compute_Map({});
    const auto t = gdop::Terrain::Read(kDem);
    for (const auto& [i, j] : {std::array<int, 2>{2, 4}, {0, 0}, {4, 8}}) {
        const double lon = m.lon_deg[static_cast<std::size_t>(j)],
                     lat = m.lat_deg[static_cast<std::size_t>(i)];
        Scenario at = s;
        // The same node is computed again with the terrain's height typed in as a constant. That
        // height must not be zero, or a map that ignored the terrain would pass as well.
        at.emitter = gdop::Emitter{t->Height_At(lon, lat), 0.0, ""};
        ASSERT_NE(at.emitter->height_m, 0.0);
        double g = 0.0;
        gdop::Node_Status st{};
        gdop::Engine(at).Evaluate(&lon, &lat, 1, &g, &st);
        EXPECT_NEAR(m.gdop_m[static_cast<std::size_t>(i * m.n_lon + j)], g, 1e-9 * g)
            << lon << " " << lat;
    }
    const gdop::Engine e(s);
    try {
        // The model ends at 30 degrees east and this map reaches 34, so part of it has no height.
        // The engine itself is built without complaint; it is the map that is refused.
        e.Compute_Map(gdop::Area{44.0, 48.0, 20.0, 34.0, 1.0});
        FAIL() << "a map beyond the terrain model was computed";
    } catch (const gdop::Input_Error& x) {
        EXPECT_NE(std::string(x.what()).find("emitter.terrain"), std::string::npos) << x.what();
        EXPECT_NE(std::string(x.what()).find("covers lon -10..30 deg, lat 35..60 deg"),
                  std::string::npos)
            << x.what();
    }
    s.emitter->height_m = 100.0;
    EXPECT_THROW(gdop::Check_Scenario(s), gdop::Input_Error);  // height beside terrain
}

// ------------------------------------------------------------ the signal

struct Signal_Case {
    const char* name;
    // The signal-to-noise ratio is in decibels and applies to both channels; the test turns it
    // into a power ratio, so -15 dB becomes about 0.032.
    double bandwidth_hz, integration_s, snr_db;
};

class Stein_Test : public testing::TestWithParam<Signal_Case> {};

// The Cramer-Rao bound of the cross-ambiguity peak (Knapp and Carter): the
// delay's information 2T times the integral over the band of (2 pi f)^2
// |gamma|^2 / (1 - |gamma|^2), with |gamma|^2 = S^2 / ((S + N1)(S + N2));
// the frequency's the same over the integration time. Summed numerically.
double Information(double width, double other, double g1, double g2) {
    // With S / N = 1 in both channels, gamma2 is 1/4 and the factor gamma2 / (1 - gamma2) below is
    // 1/3.
    const double gamma2 = g1 * g2 / ((1.0 + g1) * (1.0 + g2));
    // The midpoint rule on a square falls short by one part in n^2, here 2.5e-9, far inside the
    // 1e-6 that the test allows. The sum approaches pi^2 width^3 / 3.
    const int n = 20000;
    double sum = 0.0;
    for (int k = 0; k < n; ++k) {
        const double f = -width / 2 + width * (k + 0.5) / n;
        sum += std::pow(2.0 * gdop_test::kTruePi * f, 2) * width / n;
    }
    return 2.0 * other * sum * gamma2 / (1.0 - gamma2);
}

TEST_P(Stein_Test, BoundsAreTheCrossAmbiguityCramerRaoBounds) {
    const Signal_Case& c = GetParam();
    const double g = std::pow(10.0, c.snr_db / 10.0);
    const gdop::Stein_Bounds b = gdop::Stein_Bounds_Of(c.bandwidth_hz, c.integration_s, c.snr_db);
    EXPECT_NEAR(b.sigma_tdoa_s, 1.0 / std::sqrt(Information(c.bandwidth_hz, c.integration_s, g, g)),
                1e-6 * b.sigma_tdoa_s);
    // Time and frequency change places: the integral now runs over the integration time and the
    // bandwidth is the other factor. Passing the arguments in the order used for the delay would
    // give the wrong bound.
    EXPECT_NEAR(b.sigma_fdoa_hz,
                1.0 / std::sqrt(Information(c.integration_s, c.bandwidth_hz, g, g)),
                1e-6 * b.sigma_fdoa_hz);
    // Two channels of these sigmas make a difference of Stein's variance.
    EXPECT_NEAR(2.0 * b.sigma_time_s * b.sigma_time_s, b.sigma_tdoa_s * b.sigma_tdoa_s,
                1e-12 * b.sigma_tdoa_s * b.sigma_tdoa_s);
}

INSTANTIATE_TEST_SUITE_P(Signals, Stein_Test,
                         testing::Values(Signal_Case{"Wideband", 36e6, 1e-3, 0.0},
                                         Signal_Case{"Narrowband", 25e3, 0.5, 10.0},
                                         Signal_Case{"BelowNoise", 1e6, 0.1, -15.0}),
                         gdop_test::CaseName());

const char* const kSignal = "\n[signal]\nbandwidth_hz = 2e6\nintegration_s = 0.05\nsnr_db = 3.0\n";

// The Europe scenario of g as a file, its channel sigmas replaced by [signal].
std::string Signal_Toml(Geometry g) {
    std::string t = gdop::Scenario_TOML(Europe(g));
    for (const char* key : {"sigma_time_s = ", "sigma_freq_hz = "}) {
        // The whole line goes, its newline included. A geometry without that channel has no such
        // line, and the key is then skipped.
        const std::size_t at = t.find(key);
        if (at != std::string::npos) t.erase(at, t.find('\n', at) + 1 - at);
    }
    return t + kSignal;
}

TEST_P(Budget_Test, SignalGivesTheChannelsSigmasAndRefusesThemBeside) {
    const Geometry g = GetParam().g;
    const Scenario s = gdop::Parse_Scenario(Signal_Toml(g), "signal.toml");
    ASSERT_TRUE(s.signal);
    const gdop::Stein_Bounds b = gdop::Stein_Bounds_Of(2e6, 0.05, 3.0);
    // Only the sigmas that the geometry measures are typed in; the other keeps its value from
    // Europe. The values come from the same Stein_Bounds_Of that the expected result rests on, so
    // equal bits are a fair demand.
    Scenario typed = Europe(g);
    if (g != Geometry::k2DFO) typed.errors.sigma_time_s = b.sigma_time_s;
    if (g != Geometry::k2X1D) typed.errors.sigma_freq_hz = b.sigma_freq_hz;
    // The same errors as typed by hand: the same bits.
    const gdop::Ellipse a = gdop::Engine(s).Compute_Ellipse({});
    const gdop::Ellipse t = gdop::Engine(typed).Compute_Ellipse({});
    for (int k = 0; k < 9; ++k)
        EXPECT_TRUE(gdop_test::SameBits(a.p_ecef_m2[static_cast<std::size_t>(k)],
                                        t.p_ecef_m2[static_cast<std::size_t>(k)]));
    // Written back with [signal] and without the channels' sigmas.
    const std::string back = gdop::Scenario_TOML(s);
    EXPECT_NE(back.find("[signal]"), std::string::npos);
    EXPECT_EQ(back.find("sigma_time_s"), std::string::npos);
    EXPECT_EQ(gdop::Parse_Scenario(back, "back.toml").signal->snr_db, 3.0);

    // Here the channel sigmas are left in place and [signal] is added after them. Where both
    // sigmas are present, as for kDTFO, the message is expected to name the time.
    const std::string both = gdop::Scenario_TOML(Europe(g)) + kSignal;
    const char* key = g == Geometry::k2DFO ? "errors.sigma_freq_hz" : "errors.sigma_time_s";
    try {
        gdop::Parse_Scenario(both, "both.toml");
        ADD_FAILURE() << "accepted sigmas beside [signal]";
    } catch (const gdop::Input_Error& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("both.toml:")), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("beside [signal]"), std::string::npos);
    }
    std::string bad = Signal_Toml(g);
    // The 18 is the length of "bandwidth_hz = 2e6", so the replacement covers the key and its
    // value and leaves the newline.
    bad.replace(bad.find("bandwidth_hz = 2e6"), 18, "bandwidth_hz = -2e6");
    EXPECT_THROW(gdop::Parse_Scenario(bad, "bad.toml"), gdop::Input_Error);
}

INSTANTIATE_TEST_SUITE_P(Geometries, Budget_Test, testing::ValuesIn(kGeometries),
                         gdop_test::CaseName());

}  // namespace
