// The measurement functions against the models: every row of H and of the
// error terms is the central finite difference of the exact m1, m2 of
// models/measure.h, for each geometry and each station-leg model; the
// relayed model's maps by the fast kernels equal the plain sequence.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "models/measure.h"
#include "models/model.h"
#include "models/options.h"
#include "support/europe_setup.h"
#include "support/test_support.h"

namespace {

using gdop::Leg_Model;
using gdop::Matrix3;
using gdop::Measure_Kind;
using gdop::Vec3;

struct Measure_Case {
    std::string name;
    Measure_Kind kind;
    Leg_Model legs;
    std::array<double, 2> target;  // lon, lat deg
};
void PrintTo(const Measure_Case& c, std::ostream* o) {
    *o << c.name;
}

// The linearised model of c as a uniform list: H, and each term's B with
// the satellite and the state part (position or velocity) it belongs to.
struct Rows {
    Matrix3 h;
    std::vector<Matrix3> b;
    int sats;
    bool has_vel;
};

template <class Linear>
Rows Rows_Of(const Linear& l, int sats, bool has_vel) {
    Rows r{l.h, {}, sats, has_vel};
    for (const auto& t : l.terms)
        r.b.push_back(t.b);
    return r;
}

class Measure_Rows : public testing::TestWithParam<Measure_Case> {
  protected:
    gdop_test::Europe e;

    gdop::Measure_Setup Setup() const {
        return gdop_test::Setup_Of(e, GetParam().kind, GetParam().legs);
    }
    gdop::Sat_States States() const { return gdop_test::States_Of(e); }
    Rows Linearised(const Vec3& t) const {
        const gdop::Model m = gdop_test::Model_Of(e, GetParam().kind, GetParam().legs);
        const int sats = GetParam().kind == Measure_Kind::k2DFO ? 3 : 2;
        const bool vel = GetParam().kind != Measure_Kind::k2X1D;
        return std::visit([&](const auto& x) { return Rows_Of(gdop::Linearise(x, t), sats, vel); },
                          m);
    }
};

double& Part(Vec3& v, int k) {
    return k == 0 ? v.x : (k == 1 ? v.y : v.z);
}

// Central difference of measurement q along coordinate k of the quantity
// that at(x) perturbs by x, step h.
template <class F>
double Difference(const F& at, int q, int k, double h) {
    Vec3 p{0, 0, 0}, n{0, 0, 0};
    Part(p, k) = h;
    Part(n, k) = -h;
    return (at(p)[static_cast<std::size_t>(q)] - at(n)[static_cast<std::size_t>(q)]) / (2 * h);
}

Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

void Expect_Row(const Matrix3& m, int q, const std::array<double, 3>& g, double sign,
                const std::string& what) {
    const double n = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(m[static_cast<std::size_t>(3 * q + k)], sign * g[static_cast<std::size_t>(k)],
                    1e-6 * n + 1e-18)
            << what << " row " << q + 1 << " [" << k << "]";
}

TEST_P(Measure_Rows, AreTheGradientsOfTheMeasurements) {
    const gdop::Measure_Setup setup = Setup();
    const gdop::Sat_States sats = States();
    const Vec3 t = gdop::Geo_To_ECEF({GetParam().target[0], GetParam().target[1], 0.0});
    const Rows r = Linearised(t);
    // 2X1D's H rows are the negated gradients in the emitter.
    const double hSign = GetParam().kind == Measure_Kind::k2X1D ? -1.0 : 1.0;
    for (int q = 0; q < 2; ++q) {
        std::array<double, 3> g;
        for (int k = 0; k < 3; ++k)
            g[static_cast<std::size_t>(k)] = Difference(
                [&](const Vec3& d) { return gdop::Measure(setup, sats, t + d); }, q, k, 20.0);
        Expect_Row(r.h, q, g, hSign, "H");
    }
    // Term j: satellite j % sats, its position, then (j >= sats) velocity.
    for (std::size_t j = 0; j < r.b.size(); ++j) {
        const int sat = static_cast<int>(j) % r.sats;
        const bool vel = static_cast<int>(j) >= r.sats;
        const double h = vel ? 0.01 : 20.0;
        for (int q = 0; q < 2; ++q) {
            std::array<double, 3> g;
            for (int k = 0; k < 3; ++k)
                g[static_cast<std::size_t>(k)] = Difference(
                    [&](const Vec3& d) {
                        gdop::Sat_States s = sats;
                        Vec3& x = vel ? s.vel[sat] : s.pos[sat];
                        x = x + d;
                        return gdop::Measure(setup, s, t);
                    },
                    q, k, h);
            Expect_Row(
                r.b[j], q, g, 1.0,
                std::string(vel ? "velocity" : "position") + " of S" + std::to_string(sat + 1));
        }
    }
}

const Measure_Case kCases[] = {
    {"Referenced2X1DVienna", Measure_Kind::k2X1D, Leg_Model::kReferenced, {16.37, 48.21}},
    {"Relayed2X1DVienna", Measure_Kind::k2X1D, Leg_Model::kRelayed, {16.37, 48.21}},
    {"Relayed2X1DMadrid", Measure_Kind::k2X1D, Leg_Model::kRelayed, {-3.70, 40.42}},
    {"ReferencedDTFOParis", Measure_Kind::kDTFO, Leg_Model::kReferenced, {2.35, 48.86}},
    {"RelayedDTFOParis", Measure_Kind::kDTFO, Leg_Model::kRelayed, {2.35, 48.86}},
    {"RelayedDTFOHelsinki", Measure_Kind::kDTFO, Leg_Model::kRelayed, {24.94, 60.17}},
    {"Only2DFORome", Measure_Kind::k2DFO, Leg_Model::kReferenced, {12.50, 41.90}},
};
INSTANTIATE_TEST_SUITE_P(Models, Measure_Rows, testing::ValuesIn(kCases), gdop_test::CaseName{});

// The relayed model goes through the fast kernels: their values equal the
// plain node-by-node sequence bit for bit, and differ from the referenced.
TEST(Relayed_Maps, FastKernelsEqualThePlainSequence) {
    const gdop_test::Europe e;
    const gdop::Grid_Axes g = gdop::Axes_Of(e.area[0], e.area[2], e.step, 11, 21);
    const std::size_t n = 11 * 21;
    std::vector<double> fast(n), plain(n), referenced(n);
    auto dtfo =
        gdop::Prepare_DTFO(e.sat1.data(), e.sat2.data(), e.station1.data(), e.sigmaTime,
                           e.sigmaFreq, e.sigmaSatPos, e.sigmaSatVel, e.freqUplink, e.freqDownlink);
    gdop::Map_Rows_DTFO(dtfo, g, 0, 11, referenced.data());
    gdop::Use_Station_Legs(dtfo, Leg_Model::kRelayed);
    gdop::Map_Rows_DTFO(dtfo, g, 0, 11, fast.data());
    gdop::Map_Rows_DTFO_Reference(dtfo, g, 0, 11, plain.data());
    auto x1d = gdop::Prepare_2X1D(e.sat1.data(), e.sat2.data(), e.station1.data(),
                                  e.station2.data(), e.sigmaTime, e.sigmaSatPos);
    gdop::Use_Station_Legs(x1d, Leg_Model::kRelayed);
    std::vector<double> fast2(n), plain2(n);
    gdop::Map_Rows_2X1D(x1d, g, 0, 11, fast2.data());
    gdop::Map_Rows_2X1D_Reference(x1d, g, 0, 11, plain2.data());
    int differs = 0;
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_EQ(std::memcmp(&fast[k], &plain[k], sizeof(double)), 0) << "DTFO node " << k;
        EXPECT_EQ(std::memcmp(&fast2[k], &plain2[k], sizeof(double)), 0) << "2X1D node " << k;
        differs += fast[k] != referenced[k];
    }
    EXPECT_GT(differs, static_cast<int>(n) / 2);
}

}  // namespace
