// The covariance against a simulation of the location system itself: the
// measurements are made with perturbed satellites and noisy channels, a fix
// is solved from them on the ellipsoid with the nominal satellites, and the
// scatter of the fixes is compared with P. This checks the signs and
// correlations of the whole model, not just each row on its own.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "models/model_2dfo.h"
#include "models/model_2x1d.h"
#include "models/model_dtfo.h"
#include "support/test_support.h"

namespace {

using gdop::Matrix3;
using LV = std::array<long double, 3>;

constexpr long double kC = 299792458.0L;
// kA and kB2 describe one ellipsoid and must change together. Fix puts its solutions on it, so the
// true emitter has to lie on the same surface, or a constant offset would enter the scatter.
constexpr long double kA = 6378137.4L;
constexpr long double kB2 = 6335439.72410586L;  // a (1 - e^2)

struct Sat {
    LV s, v;
};

long double Dist(const LV& a, const LV& b) {
    const long double x = b[0] - a[0], y = b[1] - a[1], z = b[2] - a[2];
    return std::sqrt(x * x + y * y + z * z);
}
// Projects the satellite's velocity on the line from a to the satellite, with a taken as fixed to
// the frame. The result is the rate of change of the range in m/s: positive when the satellite
// recedes, zero when it moves across the line.
long double Radial(const LV& a, const Sat& k) {
    return (k.v[0] * (k.s[0] - a[0]) + k.v[1] * (k.s[1] - a[1]) + k.v[2] * (k.s[2] - a[2])) /
           Dist(a, k.s);
}

// The two measurements at emitter t with satellites sats.
using Measure = std::function<std::array<long double, 2>(const LV& t, const std::vector<Sat>&)>;

// Solves measure(t) = z on the ellipsoid by Newton's method from t0.
LV Fix(const Measure& m, const std::vector<Sat>& sats, const std::array<long double, 2>& z, LV t) {
    // The three residuals vanish together at the fix. The last is the ellipsoid equation
    // multiplied by a, which gives it units of metres: a point 1 m above the equator yields about
    // 2.
    auto f = [&](const LV& x) {
        const auto q = m(x, sats);
        return LV{q[0] - z[0], q[1] - z[1],
                  (x[0] * x[0] + x[1] * x[1]) / kA + x[2] * x[2] / kB2 - kA};
    };
    // There is no convergence test, so the start must be close enough for four steps to suffice.
    // The test starts from the true emitter, which also steers the iteration to the solution near
    // it if the measurements admit another.
    for (int it = 0; it < 4; ++it) {
        long double j[3][3];
        for (int c = 0; c < 3; ++c) {
            // Central differences over 1 m to either side, so the division is by 2 m and
            // second-order terms cancel. Long double keeps digits that subtracting nearly equal
            // values would otherwise lose.
            LV p = t, n = t;
            p[c] += 1.0L;
            n[c] -= 1.0L;
            const LV fp = f(p), fn = f(n);
            for (int r = 0; r < 3; ++r)
                j[r][c] = (fp[r] - fn[r]) / 2.0L;
        }
        const LV r = f(t);
        // Cramer's rule for j d = r
        auto det = [](long double m_[3][3]) {
            return m_[0][0] * (m_[1][1] * m_[2][2] - m_[1][2] * m_[2][1]) -
                   m_[0][1] * (m_[1][0] * m_[2][2] - m_[1][2] * m_[2][0]) +
                   m_[0][2] * (m_[1][0] * m_[2][1] - m_[1][1] * m_[2][0]);
        };
        // The two measurement gradients and the ellipsoid's normal must be linearly independent at
        // t. Otherwise d is zero and the division below gives no usable step.
        const long double d = det(j);
        for (int c = 0; c < 3; ++c) {
            long double jc[3][3];
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    jc[a][b] = b == c ? r[a] : j[a][b];
            // j, r and d were all computed before this loop, so changing t one coordinate at a
            // time does not mix old and new positions within a step.
            t[c] -= det(jc) / d;
        }
    }
    return t;
}

// One-sigma budget of a simulation: timing (s), frequency (Hz), satellite
// position (m) and velocity (m/s).
struct Budget {
    double time, freq, satPos, satVel;
};

// One geometry described twice: measure with noise drives the simulation, covariance gives the
// predicted P. Both must express the same system and budget for the comparison to mean anything.
// The satellites here are the nominal ones.
struct Simulation {
    std::string name;
    std::vector<Sat> sats;
    Measure measure;
    std::array<double, 2> noise;  // one-sigma noise of each measurement
    Budget budget;
    std::function<Matrix3(const gdop::Vec3&)> covariance;
    // Longitude, then latitude, in degrees; the test adds a height of zero.
    std::array<double, 2> target;
    friend void PrintTo(const Simulation& c, std::ostream* os) { *os << c.name; }
};

// Widens three consecutive doubles. Satellite states hold position first and velocity from element
// 3, hence the + 3 in the calls.
LV L(const double* p) {
    return {p[0], p[1], p[2]};
}

std::vector<Simulation> Simulations() {
    const gdop_test::Europe e;
    const std::vector<Sat> sats = {{L(e.sat1.data()), L(e.sat1.data() + 3)},
                                   {L(e.sat2.data()), L(e.sat2.data() + 3)},
                                   {L(e.sat3.data()), L(e.sat3.data() + 3)}};
    const std::vector<Sat> two(sats.begin(), sats.begin() + 2);
    const gdop::Vec3 g1v = gdop::Geo_To_ECEF({e.station1[0], e.station1[1], e.station1[2]});
    const gdop::Vec3 g2v = gdop::Geo_To_ECEF({e.station2[0], e.station2[1], e.station2[2]});
    const LV g1{g1v.x, g1v.y, g1v.z}, g2{g2v.x, g2v.y, g2v.z};
    const long double fu = e.freqUplink, fd = e.freqDownlink;

    // The station ranges use the same satellites s as the emitter's, so a satellite's position
    // error partly cancels in each difference. Both measurements contain l1, so errors of the
    // first satellite correlate them.
    Measure m2x1d = [g1, g2](const LV& t, const std::vector<Sat>& s) {
        const long double l1 = Dist(t, s[0].s) - Dist(g2, s[0].s);
        return std::array<long double, 2>{l1 - (Dist(t, s[1].s) - Dist(g2, s[1].s)),
                                          l1 - Dist(t, g1)};
    };
    // Returns metres, then hertz, the order in which makeDtfo lists its noise. A displaced
    // satellite changes its ranges and also the line its velocity is projected on, so position
    // errors alone correlate the two.
    Measure mdtfo = [g1, fu, fd](const LV& t, const std::vector<Sat>& s) {
        const long double delta =
            (Dist(t, s[0].s) - Dist(g1, s[0].s)) - (Dist(t, s[1].s) - Dist(g1, s[1].s));
        // Frequency over the speed of light turns m/s into Hz: at 3 GHz, 1 m/s is about 10 Hz. The
        // emitter's part scales with the uplink frequency, the station's with the downlink.
        const long double phi = fu / kC * (Radial(t, s[0]) - Radial(t, s[1])) -
                                fd / kC * (Radial(g1, s[0]) - Radial(g1, s[1]));
        return std::array<long double, 2>{delta, phi};
    };
    Measure m2dfo = [fu](const LV& t, const std::vector<Sat>& s) {
        return std::array<long double, 2>{fu / kC * (Radial(t, s[0]) - Radial(t, s[1])),
                                          fu / kC * (Radial(t, s[0]) - Radial(t, s[2]))};
    };
    // A difference of two channels has twice the variance of one, hence sqrt(2). With 20 ns per
    // channel that is 6.0 m times 1.414, about 8.5 m.
    auto tdoa = [](const Budget& b) { return std::sqrt(2.0) * 299792458.0 * b.time; };
    auto fdoa = [](const Budget& b) { return std::sqrt(2.0) * b.freq; };
    auto make2x1d = [&](std::string name, Budget b, std::array<double, 2> target) {
        return Simulation{
            name,
            two,
            m2x1d,
            {tdoa(b), tdoa(b)},
            b,
            [e, b](const gdop::Vec3& t) {
                // The model receives the bare timing sigma, while the simulated noise already
                // includes sqrt(2). Agreement therefore depends on the model accounting for both
                // channels itself. e and b are captured by value because the function outlives
                // Simulations().
                return gdop::Covariance_2X1D(
                    gdop::Prepare_2X1D(e.sat1.data(), e.sat2.data(), e.station1.data(),
                                       e.station2.data(), b.time, b.satPos),
                    t);
            },
            target};
    };
    auto makeDtfo = [&](std::string name, Budget b, std::array<double, 2> target) {
        return Simulation{
            name,
            two,
            mdtfo,
            {tdoa(b), fdoa(b)},
            b,
            [e, b](const gdop::Vec3& t) {
                return gdop::Covariance_DTFO(
                    gdop::Prepare_DTFO(e.sat1.data(), e.sat2.data(), e.station1.data(), b.time,
                                       b.freq, b.satPos, b.satVel, e.freqUplink, e.freqDownlink),
                    t);
            },
            target};
    };
    auto make2dfo = [&](std::string name, Budget b, std::array<double, 2> target) {
        return Simulation{name,
                          sats,
                          m2dfo,
                          {fdoa(b), fdoa(b)},
                          b,
                          [e, b](const gdop::Vec3& t) {
                              return gdop::Covariance_2DFO(
                                  gdop::Prepare_2DFO(e.sat1.data(), e.sat2.data(), e.sat3.data(),
                                                     b.freq, b.satPos, b.satVel, e.freqUplink),
                                  t);
                          },
                          target};
    };
    const Budget mixed{20e-9, 0.002, 300.0, 0.005};
    // satellite positions dominate: the TDOA-FDOA correlation they cause
    // changes the size of P by a third either way
    const Budget ephemeris{1e-9, 1e-4, 2000.0, 0.0};
    return {
        make2x1d("2X1D_Vienna", mixed, {16.37, 48.21}),
        make2x1d("2X1D_Madrid", mixed, {-3.70, 40.42}),
        make2x1d("2X1D_EphemerisVienna", ephemeris, {16.37, 48.21}),
        makeDtfo("DTFO_Vienna", mixed, {16.37, 48.21}),
        makeDtfo("DTFO_Madrid", mixed, {-3.70, 40.42}),
        makeDtfo("DTFO_EphemerisVienna", ephemeris, {16.37, 48.21}),
        makeDtfo("DTFO_EphemerisRome", ephemeris, {12.50, 41.90}),
        makeDtfo("DTFO_EphemerisHelsinki", ephemeris, {24.94, 60.17}),
        make2dfo("2DFO_Vienna", mixed, {16.37, 48.21}),
        make2dfo("2DFO_Rome", mixed, {12.50, 41.90}),
        make2dfo("2DFO_EphemerisVienna", ephemeris, {16.37, 48.21}),
    };
}

class MonteCarlo : public testing::TestWithParam<Simulation> {};

TEST_P(MonteCarlo, ScatterOfFixesMatchesTheCovariance) {
    const Simulation& c = GetParam();
    const gdop::Vec3 tv = gdop::Geo_To_ECEF({c.target[0], c.target[1], 0.0});
    const LV t0{tv.x, tv.y, tv.z};
    // The fixed seed restarts the same sequence for each case, which makes a result repeatable
    // with a given standard library. The algorithm of normal_distribution is left to the
    // implementation, so another library may give other samples.
    std::mt19937_64 rng(1234567);
    std::normal_distribution<double> n(0.0, 1.0);
    const int samples = 4000;
    // Second moments about the true position, not about the mean of the fixes, so any bias in the
    // fixes counts as scatter too. Row-major, as the comparison with p requires.
    long double cov[9] = {};
    for (int k = 0; k < samples; ++k) {
        // Each sample perturbs a new copy of the nominal satellites, so errors do not accumulate
        // from one sample to the next.
        std::vector<Sat> truth = c.sats;
        for (Sat& s : truth)
            for (int i = 0; i < 3; ++i) {
                s.s[i] += c.budget.satPos * n(rng);
                s.v[i] += c.budget.satVel * n(rng);
            }
        auto z = c.measure(t0, truth);
        z[0] += c.noise[0] * n(rng);
        z[1] += c.noise[1] * n(rng);
        // Solved with the nominal satellites although z was made with the perturbed ones. This
        // mismatch is how satellite errors reach the fix; with truth here, only the channel noise
        // would remain.
        const LV fix = Fix(c.measure, c.sats, z, t0);
        const long double d[3] = {fix[0] - t0[0], fix[1] - t0[1], fix[2] - t0[2]};
        for (int r = 0; r < 3; ++r)
            for (int s = 0; s < 3; ++s)
                cov[3 * r + s] += d[r] * d[s] / samples;
    }
    const Matrix3 p = c.covariance(tv);
    // Elements 0, 4 and 8 are the diagonal, so the trace is the total position variance in m^2. It
    // also scales the element tolerance, since an off-diagonal element may be near zero and make a
    // relative check meaningless.
    const double trace = p[0] + p[4] + p[8];
    const double simulated = static_cast<double>(cov[0] + cov[4] + cov[8]);
    // 4000 samples: the trace scatters by a few percent
    EXPECT_NEAR(simulated / trace, 1.0, 0.08) << "trace " << trace << " simulated " << simulated;
    // and so does every element, measured against the size of P
    for (int e = 0; e < 9; ++e)
        EXPECT_NEAR(static_cast<double>(cov[e]), p[e], 0.08 * trace) << "element " << e;
}

INSTANTIATE_TEST_SUITE_P(Geometries, MonteCarlo, testing::ValuesIn(Simulations()),
                         gdop_test::CaseName());

}  // namespace
