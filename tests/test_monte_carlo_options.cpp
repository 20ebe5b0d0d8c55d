// The measurement options against a simulation of the location system:
// independent receiving channels (differences sharing a channel are
// correlated) and a reference emitter at a known place (the target's
// differences minus the reference's, both measured through the same
// mis-known satellites). Fixes are solved with the nominal satellites, and
// their scatter is compared with the P the options give.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "models/model_2dfo.h"
#include "models/model_2x1d.h"
#include "models/model_dtfo.h"
#include "models/options.h"
#include "support/measured_system.h"
#include "support/test_support.h"

namespace {

using gdop::Matrix3;
using gdop::Vec3;
using gdop_test::Channels;
using gdop_test::Fix;
using gdop_test::L;
using gdop_test::LV;
using gdop_test::Measure;
using gdop_test::Sat;

// 4000 fixes: the trace of their scatter is within a few percent of P's
// (its relative spread is about sqrt(2 / 4000) per dimension).
constexpr int kSamples = 4000;
constexpr double kScatterTolerance = 0.08;  // of trace P

// One-sigma budget: timing (s), frequency (Hz), satellite position (m) and
// velocity (m/s).
struct Budget {
    double time, freq, satPos, satVel;
};

using Covariance_Fn = std::function<Matrix3(const Vec3& target)>;

struct Simulation {
    std::string name;
    std::vector<Sat> sats;
    Measure measure;
    Channels target_noise, reference_noise;
    Budget budget;
    Covariance_Fn covariance;      // with the options
    Covariance_Fn plain;           // the exports' model: per-measurement, no reference
    std::array<double, 2> target;  // lon, lat (deg)
    std::optional<std::array<double, 2>> reference;  // lon, lat (deg)
    // The option changes P by much more than the scatter's tolerance here.
    bool matters = false;
    friend void PrintTo(const Simulation& c, std::ostream* os) { *os << c.name; }
};

Vec3 Surface_Point(const std::array<double, 2>& p) {
    return gdop::Geo_To_ECEF({p[0], p[1], 0.0});
}

// P at t of a model linearised by lin, measured against a reference at ref
// (ECEF, m) with the reference's own noise (refModel's R) when ref is given.
template <class M, class Lin>
Matrix3 Covariance_With(const M& m, const M& refModel, const std::optional<Vec3>& ref,
                        const Vec3& t, Lin lin) {
    auto l = lin(m, t);
    if (ref) gdop::Difference_From_Reference(l, lin(refModel, *ref));
    return gdop::Covariance_Of(l);
}

struct Case_Options {
    bool perChannel = false;
    std::optional<std::array<double, 2>> reference;
    double refNoiseScale = 1.0;  // reference's sigmas over the target's
};

class Builder {
  public:
    Builder() {
        sats_ = {{L(e_.sat1.data()), L(e_.sat1.data() + 3)},
                 {L(e_.sat2.data()), L(e_.sat2.data() + 3)},
                 {L(e_.sat3.data()), L(e_.sat3.data() + 3)}};
        const Vec3 g1 = gdop::Geo_To_ECEF({e_.station1[0], e_.station1[1], e_.station1[2]});
        const Vec3 g2 = gdop::Geo_To_ECEF({e_.station2[0], e_.station2[1], e_.station2[2]});
        g1_ = L(g1);
        g2_ = L(g2);
    }

    Simulation Make_2X1D(std::string name, Budget b, std::array<double, 2> target,
                         Case_Options o) const {
        const double c = gdop::kLightSpeed, k = o.refNoiseScale;
        return {std::move(name),
                {sats_[0], sats_[1]},
                gdop_test::Measure_2X1D(g1_, g2_),
                Noise(o.perChannel, c * b.time, c * b.time),
                Noise(o.perChannel, c * b.time * k, c * b.time * k),
                b,
                Covariance_2X1D(b, o),
                Covariance_2X1D(b, {}),
                target,
                o.reference};
    }

    Simulation Make_DTFO(std::string name, Budget b, std::array<double, 2> target,
                         Case_Options o) const {
        const double c = gdop::kLightSpeed, k = o.refNoiseScale;
        return {std::move(name),
                {sats_[0], sats_[1]},
                gdop_test::Measure_DTFO(g1_, e_.freqUplink, e_.freqDownlink),
                {false, c * b.time, b.freq},
                {false, c * b.time * k, b.freq * k},
                b,
                Covariance_DTFO(b, o),
                Covariance_DTFO(b, {}),
                target,
                o.reference};
    }

    Simulation Make_2DFO(std::string name, Budget b, std::array<double, 2> target,
                         Case_Options o) const {
        const double k = o.refNoiseScale;
        return {std::move(name),
                sats_,
                gdop_test::Measure_2DFO(e_.freqUplink),
                Noise(o.perChannel, b.freq, b.freq),
                Noise(o.perChannel, b.freq * k, b.freq * k),
                b,
                Covariance_2DFO(b, o),
                Covariance_2DFO(b, {}),
                target,
                o.reference};
    }

  private:
    // 2X1D's and 2DFO's differences share channel 0 under the per-channel
    // model; the per-measurement model has them independent, each of the
    // variance of two channels.
    static Channels Noise(bool perChannel, double s0, double s1) { return {perChannel, s0, s1}; }
    static std::optional<Vec3> Reference_Point(const Case_Options& o) {
        if (!o.reference) return std::nullopt;
        return Surface_Point(*o.reference);
    }

    // P under options o of each geometry; the reference's model is the
    // target's with the reference's sigmas.
    Covariance_Fn Covariance_2X1D(Budget b, Case_Options o) const {
        const gdop_test::Europe e = e_;
        auto prep = [e, o, b](double scale) {
            gdop::Model_2X1D m = gdop::Prepare_2X1D(e.sat1.data(), e.sat2.data(), e.station1.data(),
                                                    e.station2.data(), b.time * scale, b.satPos);
            if (o.perChannel) gdop::Use_Channel_Noise(m, b.time * scale, 0.0);
            return m;
        };
        return [prep, o](const Vec3& t) {
            return Covariance_With(
                prep(1.0), prep(o.refNoiseScale), Reference_Point(o), t,
                [](auto& m, const Vec3& p) { return gdop::Linearise_2X1D(m, p); });
        };
    }
    Covariance_Fn Covariance_DTFO(Budget b, Case_Options o) const {
        const gdop_test::Europe e = e_;
        auto prep = [e, o, b](double scale) {
            gdop::Model_DTFO m = gdop::Prepare_DTFO(e.sat1.data(), e.sat2.data(), e.station1.data(),
                                                    b.time * scale, b.freq * scale, b.satPos,
                                                    b.satVel, e.freqUplink, e.freqDownlink);
            if (o.perChannel) gdop::Use_Channel_Noise(m, b.time * scale, b.freq * scale);
            return m;
        };
        return [prep, o](const Vec3& t) {
            return Covariance_With(
                prep(1.0), prep(o.refNoiseScale), Reference_Point(o), t,
                [](auto& m, const Vec3& p) { return gdop::Linearise_DTFO(m, p); });
        };
    }
    Covariance_Fn Covariance_2DFO(Budget b, Case_Options o) const {
        const gdop_test::Europe e = e_;
        auto prep = [e, o, b](double scale) {
            gdop::Model_2DFO m =
                gdop::Prepare_2DFO(e.sat1.data(), e.sat2.data(), e.sat3.data(), b.freq * scale,
                                   b.satPos, b.satVel, e.freqUplink);
            if (o.perChannel) gdop::Use_Channel_Noise(m, 0.0, b.freq * scale);
            return m;
        };
        return [prep, o](const Vec3& t) {
            return Covariance_With(
                prep(1.0), prep(o.refNoiseScale), Reference_Point(o), t,
                [](auto& m, const Vec3& p) { return gdop::Linearise_2DFO(m, p); });
        };
    }

    gdop_test::Europe e_;
    std::vector<Sat> sats_;
    LV g1_{}, g2_{};
};

constexpr std::array<double, 2> kVienna{16.37, 48.21}, kBratislava{17.11, 48.15},
    kMadrid{-3.70, 40.42}, kRome{12.50, 41.90}, kHelsinki{24.94, 60.17}, kTromso{18.96, 69.65};

Simulation Mattering(Simulation s) {
    s.matters = true;
    return s;
}

std::vector<Simulation> Simulations() {
    const Builder b;
    // noise alone: the correlation of the shared channel is all there is
    const Budget noise{30e-9, 0.004, 0.0, 0.0};
    // far north the fix is kilometres off for each nanosecond: kept small,
    // where the linearisation holds
    const Budget fineNoise{1e-9, 0.0, 0.0, 0.0};
    const Budget mixed{20e-9, 0.002, 300.0, 0.005};
    // poor ephemerides, what a reference emitter is for
    const Budget ephemeris{2e-9, 2e-4, 2000.0, 0.02};
    const Case_Options perChannel{true, std::nullopt, 1.0};
    const Case_Options refVienna{false, kVienna, 1.0};
    const Case_Options refViennaNoisy{true, kVienna, 3.0};
    // In the European geometry the shared channel changes 2X1D's P by a few
    // percent only; far north its two differences' gradients line up and
    // the correlation counts.
    return {
        b.Make_2X1D("2X1D_PerChannel_Madrid", noise, kMadrid, perChannel),
        Mattering(b.Make_2X1D("2X1D_PerChannel_Tromso", fineNoise, kTromso, perChannel)),
        b.Make_2X1D("2X1D_PerChannel_Helsinki", mixed, kHelsinki, perChannel),
        b.Make_DTFO("DTFO_PerChannel_Rome", mixed, kRome, perChannel),
        Mattering(b.Make_2DFO("2DFO_PerChannel_Vienna", noise, kVienna, perChannel)),
        b.Make_2DFO("2DFO_PerChannel_Madrid", mixed, kMadrid, perChannel),
        Mattering(b.Make_2X1D("2X1D_Reference_Bratislava", ephemeris, kBratislava, refVienna)),
        Mattering(b.Make_2X1D("2X1D_Reference_Madrid", ephemeris, kMadrid, refVienna)),
        Mattering(b.Make_DTFO("DTFO_Reference_Bratislava", ephemeris, kBratislava, refVienna)),
        Mattering(b.Make_DTFO("DTFO_Reference_Helsinki", ephemeris, kHelsinki, refVienna)),
        Mattering(b.Make_DTFO("DTFO_NoisyReference_Rome", ephemeris, kRome, refViennaNoisy)),
        Mattering(b.Make_2DFO("2DFO_Reference_Rome", ephemeris, kRome, refVienna)),
        Mattering(b.Make_2DFO("2DFO_NoisyReference_Madrid", mixed, kMadrid, refViennaNoisy)),
    };
}

std::vector<Simulation> Mattering_Simulations() {
    std::vector<Simulation> all = Simulations(), out;
    for (Simulation& s : all)
        if (s.matters) out.push_back(std::move(s));
    return out;
}

// The scatter (ECEF, m^2) of kSamples fixes of case c.
Matrix3 Simulated_Scatter(const Simulation& c) {
    const std::optional<LV> r0 =
        c.reference ? std::optional<LV>(L(Surface_Point(*c.reference))) : std::nullopt;
    const gdop_test::Errors_Drawn errors{c.target_noise, c.reference_noise, c.budget.satPos,
                                         c.budget.satVel};
    const gdop_test::Scatter sc = gdop_test::Scatter_Of_Fixes(
        c.measure, c.sats, errors, L(Surface_Point(c.target)), r0, kSamples, 7654321);
    Matrix3 p;
    for (int e = 0; e < 9; ++e)
        p[e] = sc[e];
    return p;
}

class MonteCarloOptions : public testing::TestWithParam<Simulation> {};

TEST_P(MonteCarloOptions, ScatterOfFixesMatchesTheCovariance) {
    const Simulation& c = GetParam();
    const Matrix3 p = c.covariance(Surface_Point(c.target));
    const Matrix3 sim = Simulated_Scatter(c);
    const double trace = p[0] + p[4] + p[8];
    const double simulated = sim[0] + sim[4] + sim[8];
    EXPECT_NEAR(simulated / trace, 1.0, kScatterTolerance)
        << "trace " << trace << " simulated " << simulated;
    for (int e = 0; e < 9; ++e)
        EXPECT_NEAR(sim[e], p[e], kScatterTolerance * trace) << "element " << e;
}

INSTANTIATE_TEST_SUITE_P(Options, MonteCarloOptions, testing::ValuesIn(Simulations()),
                         gdop_test::CaseName());

// Where the option matters, the same simulation tells it from the exports'
// model: the plain P misses the scatter by well over the tolerance.
class MonteCarloPlain : public testing::TestWithParam<Simulation> {};

TEST_P(MonteCarloPlain, ScatterRefutesTheModelWithoutTheOption) {
    const Simulation& c = GetParam();
    const Matrix3 plain = c.plain(Surface_Point(c.target));
    const Matrix3 sim = Simulated_Scatter(c);
    const double trace = plain[0] + plain[4] + plain[8];
    double worst = std::fabs((sim[0] + sim[4] + sim[8]) / trace - 1.0);
    for (int e = 0; e < 9; ++e)
        worst = std::fmax(worst, std::fabs(sim[e] - plain[e]) / trace);
    EXPECT_GT(worst, 2.0 * kScatterTolerance);
}

INSTANTIATE_TEST_SUITE_P(Options, MonteCarloPlain, testing::ValuesIn(Mattering_Simulations()),
                         gdop_test::CaseName());
}  // namespace
