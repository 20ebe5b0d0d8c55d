// The three measurement models against their physics: rows of H and of the
// error Jacobians are checked against finite differences of the measured
// path and frequency differences; the maps against the invariances that
// the models imply.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ellipse/ellipse.h"
#include "gdop/gdop.h"
#include "models/model_2dfo.h"
#include "models/model_2x1d.h"
#include "models/model_dtfo.h"
#include "support/test_support.h"

namespace {

using gdop::Matrix3;
using gdop::Vec3;
using gdop_test::Europe;
using gdop_test::kTargets;
using LV = std::array<long double, 3>;

constexpr long double kC = 299792458.0L;

// Coordinates are widened before anything is subtracted, so where long double is wider than double
// the rounding in differenced distances weighs less against the 1e-7 tolerance of ExpectRow.
LV L(const Vec3& v) {
    return {v.x, v.y, v.z};
}
// Reads exactly three consecutive doubles. A satellite array holds its position in elements 0 to 2
// and its velocity in 3 to 5, so callers pass data() for the one and data() + 3 for the other.
LV L(const double* p) {
    return {p[0], p[1], p[2]};
}
long double Dist(const LV& a, const LV& b) {
    return std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                     (b[2] - a[2]) * (b[2] - a[2]));
}
// Radial speed of a satellite at s with velocity v seen from a: v . u(a->s).
long double Radial(const LV& a, const LV& s, const LV& v) {
    // The result is positive when the satellite recedes from a. The two points must differ, as the
    // division by d has no guard.
    const long double d = Dist(a, s);
    return (v[0] * (s[0] - a[0]) + v[1] * (s[1] - a[1]) + v[2] * (s[2] - a[2])) / d;
}

// Central-difference gradient of f at x, step h.
LV Gradient(const std::function<long double(const LV&)>& f, LV x, long double h) {
    // Each coordinate is moved by itself, with the other two at x, which costs six calls of f in
    // all. For a quadratic the result is exact: x squared at 3 with h = 1 gives (16 - 4) / 2 = 6.
    // Otherwise the truncation error grows with the square of h while rounding shrinks as h grows,
    // so each caller picks its own step.
    LV g;
    for (int k = 0; k < 3; ++k) {
        LV p = x, m = x;
        p[k] += h;
        m[k] -= h;
        g[k] = (f(p) - f(m)) / (2 * h);
    }
    return g;
}

// Row r (0-based) of m equals g, relative to the size of g.
void ExpectRow(const Matrix3& m, int r, const LV& g, const std::string& what) {
    // The tolerance follows the length of the whole row, so a component that is nearly zero is not
    // held to a relative accuracy of its own. A row of length 2 allows 2e-7 per component. The
    // added 1e-300 keeps the bound above zero when g is all zeros.
    const double n = static_cast<double>(std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]));
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(m[3 * r + k], static_cast<double>(g[k]), 1e-7 * n + 1e-300)
            << what << " [" << k << "]";
}
// The comparison is exact because these entries belong to quantities the measurement does not
// contain at all, so no rounding error is allowed for.
void ExpectZeroRow(const Matrix3& m, int r, const std::string& what) {
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(m[3 * r + k], 0.0) << what;
}

// The parameter is longitude, then latitude, in degrees; the area arrays passed to the map exports
// put latitude first. The target lies at height 0.
Vec3 Target(const std::array<double, 2>& t) {
    return gdop::Geo_To_ECEF({t[0], t[1], 0.0});
}

class Gradients : public testing::TestWithParam<std::array<double, 2>> {
  protected:
    Europe s;
};

// 2X1D: Delta1 = (d(T,S1) - d(G2,S1)) - (d(T,S2) - d(G2,S2)),
//       Delta2 = (d(T,S1) - d(G2,S1)) - d(T,G1).
// H rows are the negative gradients in T, the B rows the gradients in S1, S2.
TEST_P(Gradients, Rows2X1D) {
    // The two sigmas are arbitrary here. The B rows are compared with plain, unweighted gradients,
    // so a sigma multiplied into b would make this test fail.
    const gdop::Model_2X1D m = gdop::Prepare_2X1D(s.sat1.data(), s.sat2.data(), s.station1.data(),
                                                  s.station2.data(), 1e-7, 10.0);
    const Vec3 t = Target(GetParam());
    const gdop::Linear_2X1D l = gdop::Linearise_2X1D(m, t);
    const LV g1 = L(gdop::Geo_To_ECEF({s.station1[0], s.station1[1], s.station1[2]}));
    const LV g2 = L(gdop::Geo_To_ECEF({s.station2[0], s.station2[1], s.station2[2]}));
    const LV T = L(t), S1 = L(s.sat1.data()), S2 = L(s.sat2.data());
    // The legs to g2 do not depend on T_, so they vanish from the H rows. Only the gradients in S1
    // and S2 below can show a wrong station 2 leg.
    auto d1 = [&](const LV& T_, const LV& S1_, const LV& S2_) {
        return (Dist(T_, S1_) - Dist(g2, S1_)) - (Dist(T_, S2_) - Dist(g2, S2_));
    };
    // S2 does not occur in this difference, which is why row 2 of the S2 term is expected to be
    // exactly zero.
    auto d2 = [&](const LV& T_, const LV& S1_) {
        return (Dist(T_, S1_) - Dist(g2, S1_)) - Dist(T_, g1);
    };
    LV h1 = Gradient([&](const LV& x) { return -d1(x, S1, S2); }, T, 1.0L);
    LV h2 = Gradient([&](const LV& x) { return -d2(x, S1); }, T, 1.0L);
    ExpectRow(l.h, 0, h1, "H row 1");
    ExpectRow(l.h, 1, h2, "H row 2");
    // Row 3 of H is a surface condition and not a measurement, so there is no difference quotient
    // for it. It has to equal Surface_Row at the same point exactly. Errors of the satellites do
    // not enter it, hence the zero third row of each B.
    const Vec3 surf = gdop::Surface_Row(t);
    EXPECT_EQ(l.h[6], surf.x);
    EXPECT_EQ(l.h[7], surf.y);
    EXPECT_EQ(l.h[8], surf.z);
    ExpectRow(l.terms[0].b, 0, Gradient([&](const LV& x) { return d1(T, x, S2); }, S1, 1.0L),
              "S1 row 1");
    ExpectRow(l.terms[0].b, 1, Gradient([&](const LV& x) { return d2(T, x); }, S1, 1.0L),
              "S1 row 2");
    ExpectRow(l.terms[1].b, 0, Gradient([&](const LV& x) { return d1(T, S1, x); }, S2, 1.0L),
              "S2 row 1");
    ExpectZeroRow(l.terms[1].b, 1, "S2 row 2");
    for (const auto& term : l.terms)
        ExpectZeroRow(term.b, 2, "B row 3");
}

// DTFO: Delta = (d(T,S1) - d(G1,S1)) - (d(T,S2) - d(G1,S2)),
//       Phi = (fUp/c)(V1.u(T->S1) - V2.u(T->S2)) - (fDown/c)(V1.u(G1->S1) - V2.u(G1->S2)).
// Every row of H and of B is the gradient of Delta or Phi.
TEST_P(Gradients, RowsDTFO) {
    const gdop::Model_DTFO m =
        gdop::Prepare_DTFO(s.sat1.data(), s.sat2.data(), s.station1.data(), 1e-7, 0.01, 10.0, 0.01,
                           s.freqUplink, s.freqDownlink);
    const Vec3 t = Target(GetParam());
    const gdop::Linear_DTFO l = gdop::Linearise_DTFO(m, t);
    const LV g1 = L(gdop::Geo_To_ECEF({s.station1[0], s.station1[1], s.station1[2]}));
    const LV T = L(t), S1 = L(s.sat1.data()), S2 = L(s.sat2.data());
    const LV V1 = L(s.sat1.data() + 3), V2 = L(s.sat2.data() + 3);
    const long double fu = s.freqUplink, fd = s.freqDownlink;
    auto delta = [&](const LV& T_, const LV& S1_, const LV& S2_) {
        return (Dist(T_, S1_) - Dist(g1, S1_)) - (Dist(T_, S2_) - Dist(g1, S2_));
    };
    // The fd part contains no T_, so H row 2 depends on the uplink alone. The station and the
    // downlink carrier are exercised only by the gradients in the satellites' positions and
    // velocities.
    auto phi = [&](const LV& T_, const LV& S1_, const LV& V1_, const LV& S2_, const LV& V2_) {
        return fu / kC * (Radial(T_, S1_, V1_) - Radial(T_, S2_, V2_)) -
               fd / kC * (Radial(g1, S1_, V1_) - Radial(g1, S2_, V2_));
    };
    ExpectRow(l.h, 0, Gradient([&](const LV& x) { return delta(x, S1, S2); }, T, 1.0L), "H row 1");
    // The step is ten times that of delta: the difference of two phi values then stands out better
    // from their rounding, while the quadratic truncation term grows a hundredfold.
    ExpectRow(l.h, 1, Gradient([&](const LV& x) { return phi(x, S1, V1, S2, V2); }, T, 10.0L),
              "H row 2");
    // The order of the terms is fixed: position of S1, position of S2, velocity of S1, velocity of
    // S2. Delta has no velocity in it, so row 1 of the last two must be exactly zero.
    const auto& b = l.terms;
    ExpectRow(b[0].b, 0, Gradient([&](const LV& x) { return delta(T, x, S2); }, S1, 1.0L),
              "S1 TDOA");
    ExpectRow(b[0].b, 1, Gradient([&](const LV& x) { return phi(T, x, V1, S2, V2); }, S1, 10.0L),
              "S1 FDOA");
    ExpectRow(b[1].b, 0, Gradient([&](const LV& x) { return delta(T, S1, x); }, S2, 1.0L),
              "S2 TDOA");
    ExpectRow(b[1].b, 1, Gradient([&](const LV& x) { return phi(T, S1, V1, x, V2); }, S2, 10.0L),
              "S2 FDOA");
    ExpectZeroRow(b[2].b, 0, "V1 TDOA");
    // Phi is linear in the velocities, so the central difference has no truncation error here
    // whatever the step.
    ExpectRow(b[2].b, 1, Gradient([&](const LV& x) { return phi(T, S1, x, S2, V2); }, V1, 0.01L),
              "V1 FDOA");
    ExpectZeroRow(b[3].b, 0, "V2 TDOA");
    ExpectRow(b[3].b, 1, Gradient([&](const LV& x) { return phi(T, S1, V1, S2, x); }, V2, 0.01L),
              "V2 FDOA");
    for (const auto& term : b)
        ExpectZeroRow(term.b, 2, "B row 3");
}

// 2DFO: FDOA k = (fUp/c)(V1.u(T->S1) - V(k+1).u(T->S(k+1))), gradients throughout.
TEST_P(Gradients, Rows2DFO) {
    const gdop::Model_2DFO m = gdop::Prepare_2DFO(s.sat1.data(), s.sat2.data(), s.sat3.data(), 0.01,
                                                  10.0, 0.01, s.freqUplink);
    const Vec3 t = Target(GetParam());
    const gdop::Linear_2DFO l = gdop::Linearise_2DFO(m, t);
    const LV T = L(t);
    LV S[3] = {L(s.sat1.data()), L(s.sat2.data()), L(s.sat3.data())};
    LV V[3] = {L(s.sat1.data() + 3), L(s.sat2.data() + 3), L(s.sat3.data() + 3)};
    const long double fu = s.freqUplink;
    // FDOA q (0 or 1) with satellite k's position or velocity replaced by x
    auto fdoa = [&](int q, const LV& T_, int k, bool vel, const LV& x) {
        LV s_[3] = {S[0], S[1], S[2]}, v_[3] = {V[0], V[1], V[2]};
        // A k of -1 replaces nothing and is used for the H rows, where only T_ varies. Otherwise
        // vel picks the array and k the satellite. s_ and v_ are fresh copies on each call, so S
        // and V keep the scenario's values for the next evaluation.
        if (k >= 0) (vel ? v_ : s_)[k] = x;
        return fu / kC * (Radial(T_, s_[0], v_[0]) - Radial(T_, s_[q + 1], v_[q + 1]));
    };
    for (int q = 0; q < 2; ++q)
        ExpectRow(l.h, q, Gradient([&](const LV& x) { return fdoa(q, x, -1, false, x); }, T, 10.0L),
                  "H row " + std::to_string(q + 1));
    for (int k = 0; k < 3; ++k)
        for (int q = 0; q < 2; ++q) {
            const std::string name =
                "sat " + std::to_string(k + 1) + " FDOA " + std::to_string(q + 1);
            // Satellite 1 is the reference of both differences, and difference q adds only
            // satellite q + 1, counted from 0. For k = 2 and q = 0 neither condition holds, since
            // 2 is not 1, so S3 must leave row 1 of both its terms at zero.
            const bool touches = k == 0 || k == q + 1;
            // The three position terms come first and the three velocity terms after them, so
            // satellite k owns terms k and k + 3.
            const Matrix3& bp = l.terms[static_cast<size_t>(k)].b;
            const Matrix3& bv = l.terms[static_cast<size_t>(k + 3)].b;
            if (!touches) {
                ExpectZeroRow(bp, q, name + " position");
                ExpectZeroRow(bv, q, name + " velocity");
                continue;
            }
            ExpectRow(bp, q,
                      Gradient([&](const LV& x) { return fdoa(q, T, k, false, x); }, S[k], 10.0L),
                      name + " position");
            ExpectRow(bv, q,
                      Gradient([&](const LV& x) { return fdoa(q, T, k, true, x); }, V[k], 0.01L),
                      name + " velocity");
        }
    for (const auto& term : l.terms)
        ExpectZeroRow(term.b, 2, "B row 3");
}

// This also runs the fixture's test on map nodes and ellipses defined further down, because
// googletest expands the parameters only after all tests are registered.
INSTANTIATE_TEST_SUITE_P(Targets, Gradients, testing::ValuesIn(kTargets), gdop_test::TargetName());

// ---------------------------------------------------------------------------
// Maps through the exports.

struct Map {
    int nLat = 0, nLon = 0;
    std::vector<double> v;
};

// Takes over the buffer: the values are copied and p is released with freeBuff, so a caller must
// not use p again. The callers pass the export call and dims in one argument list; that works
// because dims is read only in this body, after the export has filled it.
Map Take(double* p, const int* dims) {
    Map m{dims[0], dims[1], {}};
    m.v.assign(p, p + static_cast<long>(dims[0]) * dims[1]);
    freeBuff(p);
    return m;
}

Map Map2X1D(const Europe& s) {
    int dims[2];
    return Take(GDOP_Matrix_2X1D(s.sat1.data(), s.sat2.data(), s.station1.data(), s.station2.data(),
                                 s.area.data(), s.step, s.sigmaTime, s.sigmaSatPos, dims),
                dims);
}
Map MapDTFO(const Europe& s) {
    int dims[2];
    return Take(GDOP_Matrix_DTFO(s.sat1.data(), s.sat2.data(), s.station1.data(), s.area.data(),
                                 s.step, s.sigmaTime, s.sigmaFreq, s.sigmaSatPos, s.sigmaSatVel,
                                 s.freqUplink, s.freqDownlink, dims),
                dims);
}
Map Map2DFO(const Europe& s) {
    int dims[2];
    return Take(GDOP_Matrix_2DFO(s.sat1.data(), s.sat2.data(), s.sat3.data(), s.area.data(), s.step,
                                 s.sigmaFreq, s.sigmaSatPos, s.sigmaSatVel, s.freqUplink, dims),
                dims);
}

enum class Compare { Bits, Close, Differs };

// Compares two maps: bit for bit, within 1e-10 relative, or differing somewhere
// by more than 1e-6 relative.
void ExpectMaps(const Map& a, const Map& b, Compare how, double factor = 1.0) {
    // The factor multiplies a only, so with 2.5 a node of 4.0 in a must match 10.0 in b. Every
    // node must be finite, and an empty map fails, as it would otherwise pass without a
    // comparison. The ASSERT macros leave this function only, not the test that called it.
    ASSERT_EQ(a.nLat, b.nLat);
    ASSERT_EQ(a.nLon, b.nLon);
    ASSERT_FALSE(a.v.empty());
    bool differs = false;
    for (size_t i = 0; i < a.v.size(); ++i) {
        const double x = a.v[i] * factor, y = b.v[i];
        ASSERT_TRUE(std::isfinite(x) && std::isfinite(y)) << i;
        if (how == Compare::Bits) {
            EXPECT_TRUE(gdop_test::SameBits(x, y)) << i << ": " << x << " " << y;
        } else if (how == Compare::Close) {
            EXPECT_TRUE(gdop_test::Close(x, y, 1e-10)) << i << ": " << x << " " << y;
        }
        // This is gathered over the whole map and judged after the loop: a single node off by more
        // than 1e-6 relative is enough for Differs.
        differs = differs || !gdop_test::Close(x, y, 1e-6);
    }
    if (how == Compare::Differs) {
        EXPECT_TRUE(differs);
    }
}

// How a variation's factor relates the two maps.
enum class Ratio {
    kChangedOverBase,  // changed = base * factor
    kBaseOverChanged,  // base = changed * factor (a change that halves)
};

// One row of the table: map is run on the scenario after base, and again after base followed by
// change.
struct Variation {
    std::string name;
    std::function<Map(const Europe&)> map;
    std::function<void(Europe&)> change;
    Compare how;
    double factor;  // expected ratio, see ratio
    // The precondition a change that only rescales or reorders needs in
    // both maps (for instance no frequency noise); empty for none.
    std::function<void(Europe&)> base = {};
    Ratio ratio = Ratio::kChangedOverBase;
    friend void PrintTo(const Variation& c, std::ostream* os) { *os << c.name; }
};

std::vector<Variation> Variations() {
    auto zero = [](Europe& s) { s.sigmaTime = s.sigmaFreq = s.sigmaSatPos = s.sigmaSatVel = 0.0; };
    // The negative factor also checks that the sign of a sigma has no effect. Variances grow by
    // 6.25, so GDOP, a root of their sum, grows by +2.5.
    auto scale = [](Europe& s) {
        s.sigmaTime *= -2.5;
        s.sigmaFreq *= -2.5;
        s.sigmaSatPos *= -2.5;
        s.sigmaSatVel *= -2.5;
    };
    auto noSat = [](Europe& s) { s.sigmaSatPos = s.sigmaSatVel = 0.0; };
    // For DTFO only the first station and the downlink carrier count, as its export takes no
    // second station. The same change serves the row where it must have no effect and the row
    // where it must have one.
    auto moveStations = [](Europe& s) {
        s.station1 = {2.35, 48.86, 35.0};
        s.station2 = {-3.70, 40.42, 650.0};
        s.freqDownlink = 3.9e9;
    };
    auto swap12 = [](Europe& s) { std::swap(s.sat1, s.sat2); };
    auto swap23 = [](Europe& s) { std::swap(s.sat2, s.sat3); };
    auto onlyFreq = [](Europe& s) { s.sigmaSatPos = s.sigmaSatVel = 0.0; };
    auto noFreq = [](Europe& s) { s.sigmaFreq = 0.0; };
    return {
        {"2X1D_ScalingSigmas", Map2X1D, scale, Compare::Close, 2.5},
        {"2X1D_NoSatErrorIgnoresStation2", Map2X1D,
         [](Europe& s) {
             // Station 2 enters only through the B rows, which carry the satellite position error.
             // With that error at zero the arithmetic left is the same, so the maps must agree bit
             // for bit.
             s.sigmaSatPos = 0.0;
             s.station2 = {-3.70, 40.42, 650.0};
         },
         Compare::Bits, 1.0, [](Europe& s) { s.sigmaSatPos = 0.0; }},
        {"2X1D_Station2HeightMatters", Map2X1D, [](Europe& s) { s.station2[2] += 3000.0; },
         Compare::Differs, 1.0},
        {"2X1D_Station1HeightMatters", Map2X1D, [](Europe& s) { s.station1[2] += 3000.0; },
         Compare::Differs, 1.0},
        {"2X1D_SatellitesNotInterchangeable", Map2X1D, swap12, Compare::Differs, 1.0},
        {"DTFO_ScalingSigmas", MapDTFO, scale, Compare::Close, 2.5},
        {"DTFO_SatellitesInterchangeable", MapDTFO, swap12, Compare::Close, 1.0},
        {"DTFO_NoSatErrorIgnoresStationAndDownlink", MapDTFO,
         [=](Europe& s) {
             noSat(s);
             moveStations(s);
         },
         Compare::Bits, 1.0, noSat},
        {"DTFO_StationMatters", MapDTFO, moveStations, Compare::Differs, 1.0},
        {"2DFO_ScalingSigmas", Map2DFO, scale, Compare::Close, 2.5},
        {"2DFO_Satellites2And3Interchangeable", Map2DFO, swap23, Compare::Close, 1.0},
        {"2DFO_ReferenceMattersWithFrequencyNoise", Map2DFO, swap12, Compare::Differs, 1.0},
        {"2DFO_AnyOrderWithoutFrequencyNoise", Map2DFO,
         [=](Europe& s) {
             // From the order 1, 2, 3 the first swap gives 3, 2, 1 and the second 3, 1, 2, so each
             // satellite changes its place and the reference changes too. Differences against
             // another reference are an invertible combination of the old ones, which leaves the
             // covariance as it was when only satellite errors count.
             noFreq(s);
             std::swap(s.sat1, s.sat3);
             std::swap(s.sat2, s.sat3);
         },
         Compare::Close, 1.0, noFreq},
        {"2DFO_NoFrequencyNoiseIgnoresCarrier", Map2DFO,
         [=](Europe& s) {
             // The carrier scales the measurement rows of H and of B alike and cancels in the
             // solution. Rounding does not cancel, hence Close and not Bits.
             noFreq(s);
             s.freqUplink = 6.1e9;
         },
         Compare::Close, 1.0, noFreq},
        {"2DFO_DoublingCarrierHalvesFrequencyNoise", Map2DFO,
         [=](Europe& s) {
             // Twice the carrier doubles the measurement rows of H, so a given frequency noise
             // causes half the position error. The changed map times 2 must then give the base
             // map.
             onlyFreq(s);
             s.freqUplink *= 2.0;
         },
         Compare::Close, 2.0, onlyFreq, Ratio::kBaseOverChanged},
        {"AllZeroSigmas2X1D", Map2X1D, zero, Compare::Bits, 0.0},
        {"AllZeroSigmasDTFO", MapDTFO, zero, Compare::Bits, 0.0},
        {"AllZeroSigmas2DFO", Map2DFO, zero, Compare::Bits, 0.0},
    };
}

class MapVariations : public testing::TestWithParam<Variation> {};

TEST_P(MapVariations, AgainstTheUnchangedScenario) {
    const Variation& c = GetParam();
    Europe base;
    if (c.base) c.base(base);
    // The copy is taken after the precondition has been applied, so both maps share it and differ
    // only by change.
    Europe changed = base;
    c.change(changed);
    const Map a = c.map(base), b = c.map(changed);
    // A factor of 0 marks the rows with all sigmas at zero. Their changed map must be exactly
    // zero, and neither the base map nor the Compare value is consulted.
    if (c.factor == 0.0) {
        for (double v : b.v)
            EXPECT_EQ(v, 0.0);
        return;
    }
    if (c.ratio == Ratio::kBaseOverChanged)
        ExpectMaps(b, a, c.how, c.factor);
    else
        ExpectMaps(a, b, c.how, c.factor);
}

INSTANTIATE_TEST_SUITE_P(Cases, MapVariations, testing::ValuesIn(Variations()),
                         gdop_test::CaseName());

// Independent inverse (adjugate, long double) for the noise-only formulas.
std::array<long double, 9> Inverse(const Matrix3& m) {
    auto a = [&](int r, int c) { return static_cast<long double>(m[3 * r + c]); };
    std::array<long double, 9> inv;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Row and column change roles here, which gives the transposed cofactors, and the
            // cyclic indices supply the signs. For r = 0 and c = 1 the indices are r1 = 2, r2 = 0,
            // c1 = 1, c2 = 2, giving a(2,1) a(0,2) - a(2,2) a(0,1), already negated.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[3 * r + c] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
        }
    // The determinant is expanded along the first row from the still undivided cofactors, so it
    // has to be formed before the loop that divides them. A singular m is not caught and yields
    // non-finite entries.
    const long double det = a(0, 0) * inv[0] + a(0, 1) * inv[3] + a(0, 2) * inv[6];
    for (auto& e : inv)
        e /= det;
    return inv;
}

// With measurement noise alone, GDOP is sqrt(2) sigma times the norm of the
// first two columns of H^-1, weighted by each measurement's sigma.
TEST(NoiseOnly, MatchesTheColumnsOfTheInverse) {
    const Europe s;
    for (const auto& tg : kTargets) {
        const Vec3 t = Target(tg);
        // Turns the timing sigma into a path length in metres: 1e-7 s becomes about 29.98 m.
        const double cs = 299792458.0 * s.sigmaTime;
        // The third column of the inverse is left out because it answers to the surface row, which
        // carries no noise.
        auto norm = [](const std::array<long double, 9>& inv, long double w1, long double w2) {
            long double sum = 0;
            for (int r = 0; r < 3; ++r)
                sum +=
                    w1 * w1 * inv[3 * r] * inv[3 * r] + w2 * w2 * inv[3 * r + 1] * inv[3 * r + 1];
            return static_cast<double>(std::sqrt(2.0L * sum));
        };
        {
            const auto m = gdop::Prepare_2X1D(s.sat1.data(), s.sat2.data(), s.station1.data(),
                                              s.station2.data(), s.sigmaTime, 0.0);
            const double expected = norm(Inverse(gdop::Linearise_2X1D(m, t).h), cs, cs);
            EXPECT_TRUE(
                gdop_test::Close(gdop::Gdop_Of(gdop::Covariance_2X1D(m, t)), expected, 1e-9));
        }
        {
            const auto m =
                gdop::Prepare_DTFO(s.sat1.data(), s.sat2.data(), s.station1.data(), s.sigmaTime,
                                   0.0, 0.0, 0.0, s.freqUplink, s.freqDownlink);
            // The frequency sigma is passed as 0.0 above, so the second column gets weight 0 and
            // only the path difference contributes.
            const double expected = norm(Inverse(gdop::Linearise_DTFO(m, t).h), cs, 0.0L);
            EXPECT_TRUE(
                gdop_test::Close(gdop::Gdop_Of(gdop::Covariance_DTFO(m, t)), expected, 1e-9));
        }
        {
            const auto m = gdop::Prepare_2DFO(s.sat1.data(), s.sat2.data(), s.sat3.data(),
                                              s.sigmaFreq, 0.0, 0.0, s.freqUplink);
            // The measurement rows of this H are gradients of frequencies, so the sigma goes in as
            // it is, without the factor of the speed of light.
            const double expected =
                norm(Inverse(gdop::Linearise_2DFO(m, t).h), s.sigmaFreq, s.sigmaFreq);
            EXPECT_TRUE(
                gdop_test::Close(gdop::Gdop_Of(gdop::Covariance_2DFO(m, t)), expected, 1e-9));
        }
    }
}

// ---------------------------------------------------------------------------
// Degenerate geometries: the node is NaN and the scan goes on.

struct Degenerate {
    std::string name;
    std::function<Map(const Europe&)> map;
    std::function<void(Europe&)> change;
    friend void PrintTo(const Degenerate& c, std::ostream* os) { *os << c.name; }
};

// Each change makes a measurement row of H exactly zero, so H has no inverse. Coincident
// satellites cancel in the first 2X1D row; without an uplink carrier or without velocities the
// frequency rows vanish.
std::vector<Degenerate> Degenerates() {
    return {
        {"2X1D_CoincidentSatellites", Map2X1D, [](Europe& s) { s.sat2 = s.sat1; }},
        {"DTFO_NoUplinkCarrier", MapDTFO, [](Europe& s) { s.freqUplink = 0.0; }},
        {"DTFO_NoVelocities", MapDTFO,
         [](Europe& s) {
             s.sat1[3] = s.sat1[4] = s.sat1[5] = s.sat2[3] = s.sat2[4] = s.sat2[5] = 0.0;
         }},
        {"2DFO_NoUplinkCarrier", Map2DFO, [](Europe& s) { s.freqUplink = 0.0; }},
        {"2DFO_NoVelocities", Map2DFO,
         [](Europe& s) {
             // The loop runs over pointers so that the scenario's own arrays are changed and not
             // copies of them.
             for (auto* sat : {&s.sat1, &s.sat2, &s.sat3})
                 (*sat)[3] = (*sat)[4] = (*sat)[5] = 0.0;
         }},
    };
}

class DegenerateGeometry : public testing::TestWithParam<Degenerate> {};

TEST_P(DegenerateGeometry, EveryNodeIsNaN) {
    Europe s;
    GetParam().change(s);
    const Map m = GetParam().map(s);
    // The grid must keep its full 11 by 21 size: a node that cannot be solved is marked in place
    // and does not end the scan.
    EXPECT_EQ(m.nLat, 11);
    EXPECT_EQ(m.nLon, 21);
    for (double v : m.v)
        EXPECT_TRUE(std::isnan(v));
}

INSTANTIATE_TEST_SUITE_P(Cases, DegenerateGeometry, testing::ValuesIn(Degenerates()),
                         gdop_test::CaseName());

TEST(DegenerateGeometry, ZeroDistanceSpoilsOnlyItsNode) {
    Europe s;
    s.station1 = {10.0, 45.0, 0.0};  // G1 exactly on a node
    // Latitudes 44 to 46 and longitudes 9 to 11 in steps of 1 give 3 by 3 nodes. The station at 45
    // north, 10 east is row 1, column 1, index 1 * 3 + 1 = 4. There the distance from target to G1
    // is zero and has no direction, while the eight other nodes must stay finite.
    s.area = {44.0, 46.0, 9.0, 11.0};
    s.step = 1.0;
    const Map m = Map2X1D(s);
    ASSERT_EQ(m.v.size(), 9u);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(std::isfinite(m.v[i]), i != 4) << i;
}

// ---------------------------------------------------------------------------
// Map and ellipse share one model: the map's node is the root of the trace
// of the covariance the ellipse is drawn from, and the ellipse export is the
// builder applied to that covariance.

TEST_P(Gradients, MapNodesAndEllipsesShareTheCovariance) {
    const auto tg = GetParam();
    const double target[2] = {tg[0], tg[1]};  // two doubles suffice
    // Equal lower and upper bounds shrink the area to one node at the target, so the map holds a
    // single value that can be set against one covariance.
    const double node[4] = {tg[1], tg[1], tg[0], tg[0]};
    const gdop::Geo_Point e{tg[0], tg[1], 0.0};
    const Vec3 t = gdop::Geo_To_ECEF(e);
    int dims[2], count = 0, c2 = 0;
    const double p = 0.8;

    // Takes over both exported buffers and releases them with freeBuff, whereas ref comes straight
    // from the builder and is released with delete[]. dims and count are captured by reference and
    // read only in the body, when the exports in the argument list have already written them.
    auto check = [&](const Matrix3& cov, double* map, double* trace) {
        ASSERT_EQ(dims[0] * dims[1], 1);
        EXPECT_TRUE(gdop_test::SameBits(map[0], gdop::Gdop_Of(cov)));
        freeBuff(map);
        double* ref = gdop::Ellipse_Points(cov, e, &c2, p);
        EXPECT_EQ(count, 1258);
        for (int i = 0; i < 1258; ++i)
            EXPECT_TRUE(gdop_test::SameBits(trace[i], ref[i])) << i;
        delete[] ref;
        freeBuff(trace);
    };
    check(gdop::Covariance_2X1D(gdop::Prepare_2X1D(s.sat1.data(), s.sat2.data(), s.station1.data(),
                                                   s.station2.data(), s.sigmaTime, s.sigmaSatPos),
                                t),
          GDOP_Matrix_2X1D(s.sat1.data(), s.sat2.data(), s.station1.data(), s.station2.data(), node,
                           1.0, s.sigmaTime, s.sigmaSatPos, dims),
          Error_Ellipse_2X1D(s.sat1.data(), s.sat2.data(), s.station1.data(), s.station2.data(),
                             target, s.sigmaTime, s.sigmaSatPos, p, &count));
    check(gdop::Covariance_DTFO(gdop::Prepare_DTFO(s.sat1.data(), s.sat2.data(), s.station1.data(),
                                                   s.sigmaTime, s.sigmaFreq, s.sigmaSatPos,
                                                   s.sigmaSatVel, s.freqUplink, s.freqDownlink),
                                t),
          GDOP_Matrix_DTFO(s.sat1.data(), s.sat2.data(), s.station1.data(), node, 1.0, s.sigmaTime,
                           s.sigmaFreq, s.sigmaSatPos, s.sigmaSatVel, s.freqUplink, s.freqDownlink,
                           dims),
          Error_Ellipse_DTFO(s.sat1.data(), s.sat2.data(), s.station1.data(), target, s.sigmaTime,
                             s.sigmaFreq, s.sigmaSatPos, s.sigmaSatVel, s.freqUplink,
                             s.freqDownlink, p, &count));
    check(gdop::Covariance_2DFO(
              gdop::Prepare_2DFO(s.sat1.data(), s.sat2.data(), s.sat3.data(), s.sigmaFreq,
                                 s.sigmaSatPos, s.sigmaSatVel, s.freqUplink),
              t),
          GDOP_Matrix_2DFO(s.sat1.data(), s.sat2.data(), s.sat3.data(), node, 1.0, s.sigmaFreq,
                           s.sigmaSatPos, s.sigmaSatVel, s.freqUplink, dims),
          Error_Ellipse_2DFO(s.sat1.data(), s.sat2.data(), s.sat3.data(), target, s.sigmaFreq,
                             s.sigmaSatPos, s.sigmaSatVel, s.freqUplink, p, &count));
}

}  // namespace
