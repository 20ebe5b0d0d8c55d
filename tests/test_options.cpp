// The measurement options in closed form: what independent channels do to
// R, and how a reference emitter cancels the satellite errors at and near
// its own place. The Monte Carlo (test_monte_carlo_options.cpp) checks the
// same forms against the measured system.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "models/options.h"
#include "support/test_support.h"

namespace {

using gdop::Matrix3;
using gdop::Vec3;

double Trace(const Matrix3& p) {
    return (p[0] + p[4]) + p[8];
}

TEST(ChannelNoise, SharedChannelGivesTheCrossTermOfOneChannel) {
    const gdop_test::Europe e;
    const double sigmaTime = 40e-9, sigmaFreq = 0.003;
    gdop::Model_2X1D a = gdop::Prepare_2X1D(e.sat1.data(), e.sat2.data(), e.station1.data(),
                                            e.station2.data(), sigmaTime, 0.0);
    const Matrix3 exports = a.r;
    gdop::Use_Channel_Noise(a, sigmaTime, sigmaFreq);
    const double v = gdop::Square(sigmaTime * gdop::kLightSpeed);
    // each difference keeps the variance of two channels, bit for bit
    EXPECT_TRUE(gdop_test::SameBits(a.r[0], exports[0]));
    EXPECT_TRUE(gdop_test::SameBits(a.r[4], exports[4]));
    EXPECT_EQ(a.r[1], v);
    EXPECT_EQ(a.r[3], v);
    for (int k : {2, 5, 6, 7, 8})
        EXPECT_EQ(a.r[k], 0.0) << k;

    gdop::Model_2DFO b = gdop::Prepare_2DFO(e.sat1.data(), e.sat2.data(), e.sat3.data(), sigmaFreq,
                                            0.0, 0.0, e.freqUplink);
    gdop::Use_Channel_Noise(b, sigmaTime, sigmaFreq);
    EXPECT_EQ(b.r[0], 2.0 * sigmaFreq * sigmaFreq);
    EXPECT_EQ(b.r[1], sigmaFreq * sigmaFreq);
    EXPECT_EQ(b.r[3], sigmaFreq * sigmaFreq);
}

// DTFO's TDOA and FDOA share no noise term: the per-channel model is the
// exports' model, to the last bit of P.
TEST(ChannelNoise, DtfoIsTheExportsModel) {
    const gdop_test::Europe e;
    const gdop::Model_DTFO plain =
        gdop::Prepare_DTFO(e.sat1.data(), e.sat2.data(), e.station1.data(), e.sigmaTime,
                           e.sigmaFreq, e.sigmaSatPos, e.sigmaSatVel, e.freqUplink, e.freqDownlink);
    gdop::Model_DTFO channels = plain;
    gdop::Use_Channel_Noise(channels, e.sigmaTime, e.sigmaFreq);
    for (const auto& t : gdop_test::kTargets) {
        const Vec3 p = gdop::Geo_To_ECEF({t[0], t[1], 0.0});
        const Matrix3 a = gdop::Covariance_DTFO(plain, p), b = gdop::Covariance_DTFO(channels, p);
        for (int k = 0; k < 9; ++k)
            EXPECT_TRUE(gdop_test::SameBits(a[k], b[k])) << t[0] << " " << t[1] << " " << k;
    }
}

// The satellite-error part of P (noise set to zero) of each geometry at
// target t, measured against a reference at ref, or plain when ref is null.
struct Geometry_Case {
    std::string name;
    Matrix3 (*satellite_part)(const Vec3& t, const Vec3* ref);
    friend void PrintTo(const Geometry_Case& c, std::ostream* os) { *os << c.name; }
};

template <class Linear>
Matrix3 Referenced(Linear l, const Linear* ref) {
    if (ref) gdop::Difference_From_Reference(l, *ref);
    return gdop::Covariance_Of(l);
}

// P of model m at t, against a reference at ref when given; lin linearises.
template <class Model, class Lin>
Matrix3 Against(const Model& m, const Vec3& t, const Vec3* ref, Lin lin) {
    if (!ref) return Referenced(lin(m, t), static_cast<decltype(lin(m, t))*>(nullptr));
    const auto r = lin(m, *ref);
    return Referenced(lin(m, t), &r);
}

const gdop_test::Europe kE;

Matrix3 Satellite_Part_2X1D(const Vec3& t, const Vec3* ref) {
    const gdop::Model_2X1D m =
        gdop::Prepare_2X1D(kE.sat1.data(), kE.sat2.data(), kE.station1.data(), kE.station2.data(),
                           0.0, kE.sigmaSatPos);
    return Against(m, t, ref, gdop::Linearise_2X1D);
}

Matrix3 Satellite_Part_DTFO(const Vec3& t, const Vec3* ref) {
    const gdop::Model_DTFO m =
        gdop::Prepare_DTFO(kE.sat1.data(), kE.sat2.data(), kE.station1.data(), 0.0, 0.0,
                           kE.sigmaSatPos, kE.sigmaSatVel, kE.freqUplink, kE.freqDownlink);
    return Against(m, t, ref, gdop::Linearise_DTFO);
}

Matrix3 Satellite_Part_2DFO(const Vec3& t, const Vec3* ref) {
    const gdop::Model_2DFO m =
        gdop::Prepare_2DFO(kE.sat1.data(), kE.sat2.data(), kE.sat3.data(), 0.0, kE.sigmaSatPos,
                           kE.sigmaSatVel, kE.freqUplink);
    return Against(m, t, ref, gdop::Linearise_2DFO);
}

class ReferenceEmitter : public testing::TestWithParam<Geometry_Case> {};

// At the reference every satellite term is exactly zero.
TEST_P(ReferenceEmitter, SatelliteErrorsVanishAtTheReference) {
    const Vec3 ref = gdop::Geo_To_ECEF({16.37, 48.21, 0.0});
    const Matrix3 p = GetParam().satellite_part(ref, &ref);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(p[k], 0.0) << k;
    EXPECT_GT(Trace(GetParam().satellite_part(ref, nullptr)), 0.0);
}

// Along a line away from the reference the satellite part grows from zero;
// near it (tens of km) it is a small fraction of the uncalibrated one. How
// fast it returns depends on the geometry: from geostationary orbit the
// lines of sight to the whole Earth lie within 8.7 deg, so the Doppler
// sensitivities to a satellite's velocity differ little anywhere (2DFO
// keeps 1 % of them at 15 deg), while 2X1D's is back in full at 4 deg.
TEST_P(ReferenceEmitter, SatelliteErrorsShrinkTowardsTheReference) {
    const double refLon = 16.37, lat = 48.21;
    const Vec3 ref = gdop::Geo_To_ECEF({refLon, lat, 0.0});
    double previous = 0.0;
    for (double away : {0.05, 0.2, 1.0, 4.0, 15.0}) {  // deg of longitude west
        const Vec3 t = gdop::Geo_To_ECEF({refLon - away, lat, 0.0});
        const double with = Trace(GetParam().satellite_part(t, &ref));
        const double without = Trace(GetParam().satellite_part(t, nullptr));
        EXPECT_GT(with, previous) << away;
        if (away <= 0.2) {
            EXPECT_LT(with, 0.01 * without) << away;
        }
        previous = with;
    }
}

INSTANTIATE_TEST_SUITE_P(Geometries, ReferenceEmitter,
                         testing::Values(Geometry_Case{"2X1D", Satellite_Part_2X1D},
                                         Geometry_Case{"DTFO", Satellite_Part_DTFO},
                                         Geometry_Case{"2DFO", Satellite_Part_2DFO}),
                         gdop_test::CaseName());

// The noise of the calibrated differences is the target's and the
// reference's together: with equal sigmas and no satellite errors, R is
// doubled and so is P, wherever the target is.
TEST(ReferenceEmitterNoise, AddsTheReferencesNoise) {
    const gdop::Model_2X1D m = gdop::Prepare_2X1D(
        kE.sat1.data(), kE.sat2.data(), kE.station1.data(), kE.station2.data(), kE.sigmaTime, 0.0);
    const Vec3 t = gdop::Geo_To_ECEF({12.5, 41.9, 0.0});
    const auto ref = gdop::Linearise_2X1D(m, gdop::Geo_To_ECEF({16.37, 48.21, 0.0}));
    const Matrix3 plain = gdop::Covariance_2X1D(m, t);
    const Matrix3 calibrated = Referenced(gdop::Linearise_2X1D(m, t), &ref);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(calibrated[k], 2.0 * plain[k], 1e-12 * Trace(plain)) << k;
}

}  // namespace
