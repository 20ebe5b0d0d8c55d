// The solver on noise-free measurements of a known emitter: the fix lies
// within a metre of it, DTFO's mirror solution is listed beside it, and
// the fix's covariance is the covariance model's P at the place; a set of
// measurements that no place explains ends with a large chi-square.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "models/measure.h"
#include "models/model.h"
#include "models/options.h"
#include "solve/solve.h"
#include "support/europe_setup.h"
#include "support/test_support.h"

namespace {

using gdop::Leg_Model;
using gdop::Measure_Kind;
using gdop::Vec3;

struct Solve_Case {
    std::string name;
    Measure_Kind kind;
    Leg_Model legs;
    bool reference;
    std::array<double, 2> target;  // lon, lat deg
    bool planar = false;           // satellites moving in the equatorial plane: a mirror across it
};
void PrintTo(const Solve_Case& c, std::ostream* o) {
    *o << c.name;
}

constexpr std::array<double, 2> kReference = {6.14, 46.20};  // Geneva

// One epoch of the Europe scenario for c, its noise as the model says.
struct Problem {
    gdop_test::Europe e;
    gdop::Model model;
    gdop::Reference_Linear ref;
    std::vector<gdop::Fix_Epoch> epochs;

    static gdop_test::Europe Planar(bool planar) {
        gdop_test::Europe e;
        if (planar)
            for (auto* s : {&e.sat1, &e.sat2, &e.sat3})
                (*s)[2] = (*s)[5] = 0.0;
        return e;
    }
    explicit Problem(const Solve_Case& c)
        : e(Planar(c.planar)), model(gdop_test::Model_Of(e, c.kind, c.legs)) {
        gdop::Fix_Epoch ep;
        ep.setup = gdop_test::Setup_Of(e, c.kind, c.legs);
        ep.states = gdop_test::States_Of(e);
        const Vec3 t = gdop::Geo_To_ECEF({c.target[0], c.target[1], 0.0});
        ep.z = gdop::Measure(ep.setup, ep.states, t);
        if (c.reference) {
            const Vec3 r = gdop::Geo_To_ECEF({kReference[0], kReference[1], 0.0});
            ref = std::visit([&](const auto& m) { return gdop::Reference_Linear(Linearise(m, r)); },
                             model);
            ep.against_reference = true;
            ep.at_reference = gdop::Measure(ep.setup, ep.states, r);
            ep.z[0] -= ep.at_reference[0];
            ep.z[1] -= ep.at_reference[1];
        }
        epochs.push_back(ep);
    }
    gdop::Noise_Fn Noise() const {
        return [this](std::size_t, const Vec3& t) {
            const gdop::Matrix3 q = std::visit(
                [&](const auto& m) {
                    return gdop::Measurement_Covariance(gdop::Linearise_With(m, ref, t));
                },
                model);
            return gdop::Cov2{q[0], q[1], q[4]};
        };
    }
    double Gdop_At(const Vec3& t) const {
        return std::visit(
            [&](const auto& m) { return gdop::Gdop_Of(gdop::Covariance_With(m, ref, t)); }, model);
    }
};

// Both satellites (three for 2DFO) above the horizon.
gdop::Admit_Fn Sees(const gdop_test::Europe& e) {
    return [e](double lon, double lat) {
        const Vec3 t = gdop::Geo_To_ECEF({lon, lat, 0.0});
        const Vec3 up = t;  // close enough to the normal for a horizon test
        for (const auto* s : {&e.sat1, &e.sat2, &e.sat3})
            if (gdop::Dot(gdop::Vec3_From(s->data()) - t, up) <= 0.0) return false;
        return true;
    };
}

class Solve : public testing::TestWithParam<Solve_Case> {};

TEST_P(Solve, FindsTheEmitterAndItsCovariance) {
    const Solve_Case& c = GetParam();
    const Problem p(c);
    gdop::Fix_Search area;
    const auto fixes = gdop::Search_Fixes(p.epochs, p.Noise(), area, Sees(p.e));
    ASSERT_FALSE(fixes.empty());
    // The solution nearest the truth (a mirror may fit as well and rank first).
    const Vec3 truth = gdop::Geo_To_ECEF({c.target[0], c.target[1], 0.0});
    auto miss = [&](const Vec3& x, const gdop::Fix_Point& f) {
        return gdop::Sight_Of(x, gdop::Geo_To_ECEF({f.lon_deg, f.lat_deg, 0.0})).d;
    };
    auto nearest = [&](const Vec3& x) {
        std::size_t k = 0;
        for (std::size_t j = 1; j < fixes.size(); ++j)
            if (miss(x, fixes[j]) < miss(x, fixes[k])) k = j;
        return fixes[k];
    };
    const gdop::Fix_Point best = nearest(truth);
    EXPECT_LT(miss(truth, best), 1.0) << best.lon_deg << " " << best.lat_deg;
    EXPECT_LT(best.chi2, 1e-6);
    if (!c.planar) {
        EXPECT_LT(miss(truth, fixes[0]), 1.0) << "ranked first";
    }
    // One epoch: the horizontal covariance is the model's P.
    const double trace = best.p_en[0] + best.p_en[2];
    EXPECT_NEAR(std::sqrt(trace), p.Gdop_At(truth), 1e-3 * p.Gdop_At(truth));
    if (c.planar) {
        // The same measurements at the mirror place across the equator.
        const Vec3 mirror = gdop::Geo_To_ECEF({c.target[0], -c.target[1], 0.0});
        EXPECT_LT(miss(mirror, nearest(mirror)), 1.0) << "the mirror solution";
        EXPECT_LT(nearest(mirror).chi2, 1e-6);
    }
}

const Solve_Case kCases[] = {
    {"Referenced2X1D", Measure_Kind::k2X1D, Leg_Model::kReferenced, false, {2.35, 48.86}},
    {"Relayed2X1D", Measure_Kind::k2X1D, Leg_Model::kRelayed, false, {2.35, 48.86}},
    {"Relayed2X1DReference", Measure_Kind::k2X1D, Leg_Model::kRelayed, true, {16.37, 48.21}},
    {"ReferencedDTFO", Measure_Kind::kDTFO, Leg_Model::kReferenced, false, {2.35, 48.86}},
    {"RelayedDTFOReference", Measure_Kind::kDTFO, Leg_Model::kRelayed, true, {-3.70, 40.42}},
    {"MirroredDTFO", Measure_Kind::kDTFO, Leg_Model::kRelayed, false, {2.35, 48.86}, true},
    {"Only2DFO", Measure_Kind::k2DFO, Leg_Model::kReferenced, false, {12.50, 41.90}},
    {"Only2DFOReference", Measure_Kind::k2DFO, Leg_Model::kReferenced, true, {24.94, 60.17}},
};
INSTANTIATE_TEST_SUITE_P(Geometries, Solve, testing::ValuesIn(kCases), gdop_test::CaseName{});

// A path difference longer than any place on Earth gives: the best place
// is reported with a chi-square far beyond any chance.
TEST(Solve_Inconsistent, EndsWithALargeChiSquare) {
    const Problem p({"", Measure_Kind::kDTFO, Leg_Model::kReferenced, false, {2.35, 48.86}});
    std::vector<gdop::Fix_Epoch> epochs = p.epochs;
    epochs[0].z[0] += 3.0e7;
    const auto fixes = gdop::Search_Fixes(epochs, p.Noise(), gdop::Fix_Search{}, Sees(p.e));
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_FALSE(fixes[0].converged);
    EXPECT_GT(fixes[0].chi2, 1e3);
}

}  // namespace
