// A simulation of the location system itself, for Monte Carlo checks of
// the propagated covariance: the measurements as the system forms them, in
// long double from the full non-linear geometry, and the fix that a
// receiver solves from them on the ellipsoid.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "geo/geo.h"

namespace gdop_test {

using LV = std::array<long double, 3>;

inline constexpr long double kC = 299792458.0L;
inline constexpr long double kA = 6378137.4L;
inline constexpr long double kB2 = 6335439.72410586L;  // a (1 - e^2)

// A satellite's state: ECEF position (m) and velocity (m/s); and its
// transponder's biases: every path through it longer by delay (m), every
// frequency received through it shifted by shift (Hz).
struct Sat {
    LV s, v;
    long double delay_m = 0.0L, shift_hz = 0.0L;
};

inline LV L(const double* p) {
    return {p[0], p[1], p[2]};
}

inline LV L(const gdop::Vec3& p) {
    return {p.x, p.y, p.z};
}

inline long double Dist(const LV& a, const LV& b) {
    const long double x = b[0] - a[0], y = b[1] - a[1], z = b[2] - a[2];
    return std::sqrt(x * x + y * y + z * z);
}

// Range rate of satellite k seen from a fixed point a, m/s (negative: closing).
inline long double Radial(const LV& a, const Sat& k) {
    return (k.v[0] * (k.s[0] - a[0]) + k.v[1] * (k.s[1] - a[1]) + k.v[2] * (k.s[2] - a[2])) /
           Dist(a, k.s);
}

// The two measurements at emitter t with satellites sats.
using Measure = std::function<std::array<long double, 2>(const LV& t, const std::vector<Sat>&)>;

// 2X1D: path via S1 minus path via S2 (both to G2), and path via S1 minus
// the direct path to G1, each satellite's path counted from G2's leg.
inline Measure Measure_2X1D(const LV& g1, const LV& g2) {
    return [g1, g2](const LV& t, const std::vector<Sat>& s) {
        const long double l1 = Dist(t, s[0].s) - Dist(g2, s[0].s) + s[0].delay_m;
        return std::array<long double, 2>{l1 - (Dist(t, s[1].s) - Dist(g2, s[1].s) + s[1].delay_m),
                                          l1 - Dist(t, g1)};
    };
}

// DTFO: path difference (m) and frequency difference (Hz) at station g1.
inline Measure Measure_DTFO(const LV& g1, long double fu, long double fd) {
    return [g1, fu, fd](const LV& t, const std::vector<Sat>& s) {
        const long double delta = (Dist(t, s[0].s) - Dist(g1, s[0].s) + s[0].delay_m) -
                                  (Dist(t, s[1].s) - Dist(g1, s[1].s) + s[1].delay_m);
        const long double phi = fu / kC * (Radial(t, s[0]) - Radial(t, s[1])) -
                                fd / kC * (Radial(g1, s[0]) - Radial(g1, s[1])) + s[0].shift_hz -
                                s[1].shift_hz;
        return std::array<long double, 2>{delta, phi};
    };
}

// 2DFO: the Doppler differences S1 - S2 and S1 - S3 (Hz).
inline Measure Measure_2DFO(long double fu) {
    return [fu](const LV& t, const std::vector<Sat>& s) {
        const long double f0 = fu / kC * Radial(t, s[0]) + s[0].shift_hz;
        return std::array<long double, 2>{f0 - (fu / kC * Radial(t, s[1]) + s[1].shift_hz),
                                          f0 - (fu / kC * Radial(t, s[2]) + s[2].shift_hz)};
    };
}

// Solves measure(t) = z on the ellipsoid by Newton's method from t0.
inline LV Fix(const Measure& m, const std::vector<Sat>& sats, const std::array<long double, 2>& z,
              LV t) {
    auto f = [&](const LV& x) {
        const auto q = m(x, sats);
        return LV{q[0] - z[0], q[1] - z[1],
                  (x[0] * x[0] + x[1] * x[1]) / kA + x[2] * x[2] / kB2 - kA};
    };
    for (int it = 0; it < 4; ++it) {
        long double j[3][3];
        for (int c = 0; c < 3; ++c) {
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
        const long double d = det(j);
        for (int c = 0; c < 3; ++c) {
            long double jc[3][3];
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    jc[a][b] = b == c ? r[a] : j[a][b];
            t[c] -= det(jc) / d;
        }
    }
    return t;
}

// Scatter of fixes about their truth, accumulated as a covariance (m^2).
struct Scatter {
    long double cov[9] = {};
    int n = 0;
    void Add(const LV& fix, const LV& truth) {
        const long double d[3] = {fix[0] - truth[0], fix[1] - truth[1], fix[2] - truth[2]};
        for (int r = 0; r < 3; ++r)
            for (int s = 0; s < 3; ++s)
                cov[3 * r + s] += d[r] * d[s];
        ++n;
    }
    double operator[](int e) const { return static_cast<double>(cov[e] / n); }
    double Trace() const { return (*this)[0] + (*this)[4] + (*this)[8]; }
};

// Noise of one measurement pair as the receiving channels make it, each
// channel's error of one-sigma s0 (first difference) or s1 (second).
struct Channels {
    // true: both differences compare against channel 0 (2X1D: satellite 1's
    // path; 2DFO: satellite 1's Doppler), x = s0 (c0 - c1, c0 - c2).
    // false: they share no channel (DTFO: times and frequencies; or the
    // exports' model of independent differences), x = (s0 (a0 - a1),
    // s1 (b0 - b1)).
    bool shared;
    double s0, s1;

    template <class Rng>
    std::array<long double, 2> Draw(Rng& rng) const {
        std::normal_distribution<double> n(0.0, 1.0);
        if (shared) {
            const double c0 = n(rng), c1 = n(rng), c2 = n(rng);
            return {s0 * (c0 - c1), s0 * (c0 - c2)};
        }
        const double a0 = n(rng), a1 = n(rng), b0 = n(rng), b1 = n(rng);
        return {s0 * (a0 - a1), s1 * (b0 - b1)};
    }
};

// The errors of one simulation: the target's and the reference's channels,
// and the one-sigma ephemeris errors per ECEF coordinate of every
// satellite, position (m) and velocity (m/s); or, where full is given, each
// satellite's 6x6 covariance of position and velocity (row-major, m, m/s),
// delay (m) and frequency shift (Hz) of its transponder, one-sigma.
struct Satellite_Drawn {
    std::array<double, 36> cov{};
    double delay_m = 0.0, shift_hz = 0.0;
};
struct Errors_Drawn {
    Channels target, reference;
    double satPos, satVel;
    std::vector<Satellite_Drawn> full = {};
};

// Cholesky_Factor -- lower-triangular L with L L^T = c (6x6, positive
// semi-definite; a column whose pivot is not positive is left zero).
inline std::array<double, 36> Cholesky_Factor(const std::array<double, 36>& c) {
    std::array<double, 36> l{};
    for (int j = 0; j < 6; ++j) {
        double d = c[7 * j];
        for (int k = 0; k < j; ++k)
            d -= l[6 * j + k] * l[6 * j + k];
        if (!(d > 1e-12 * std::fabs(c[7 * j]))) continue;
        l[7 * j] = std::sqrt(d);
        for (int i = j + 1; i < 6; ++i) {
            double v = c[6 * i + j];
            for (int k = 0; k < j; ++k)
                v -= l[6 * i + k] * l[6 * j + k];
            l[6 * i + j] = v / l[7 * j];
        }
    }
    return l;
}

// Perturb -- the satellites' true states and transponders drawn from e.
template <class Rng>
std::vector<Sat> Perturb(const std::vector<Sat>& sats, const Errors_Drawn& e, Rng& rng) {
    std::normal_distribution<double> unit(0.0, 1.0);
    std::vector<Sat> truth = sats;
    for (std::size_t k = 0; k < truth.size(); ++k) {
        Sat& s = truth[k];
        if (e.full.empty()) {
            for (int i = 0; i < 3; ++i) {
                s.s[i] += e.satPos * unit(rng);
                s.v[i] += e.satVel * unit(rng);
            }
            continue;
        }
        const std::array<double, 36> l = Cholesky_Factor(e.full[k].cov);
        double z[6];
        for (double& v : z)
            v = unit(rng);
        for (int i = 0; i < 6; ++i) {
            double x = 0.0;
            for (int j = 0; j <= i; ++j)
                x += l[6 * i + j] * z[j];
            (i < 3 ? s.s[i] : s.v[i - 3]) += x;
        }
        s.delay_m += e.full[k].delay_m * unit(rng);
        s.shift_hz += e.full[k].shift_hz * unit(rng);
    }
    return truth;
}

// Scatter_Of_Fixes -- n fixes of an emitter at t0 (ECEF, m) by the system
// measure with satellites sats, each from satellites perturbed by the
// ephemeris errors and measurements by the channels' noise, solved with the
// nominal satellites. With a reference emitter at r0 (ECEF, m), measured
// through the same perturbed satellites with its own channels, the fix
// solves the target's differences minus the reference's. Seeded: the same
// scatter on every run.
inline Scatter Scatter_Of_Fixes(const Measure& measure, const std::vector<Sat>& sats,
                                const Errors_Drawn& e, const LV& t0, const std::optional<LV>& r0,
                                int n, unsigned seed) {
    // What the receiver solves: the model's differences with the nominal
    // satellites, less the reference's when there is one.
    const Measure solve = !r0 ? measure : [&measure, &r0](const LV& t, const std::vector<Sat>& s) {
        const auto zt = measure(t, s), zr = measure(*r0, s);
        return std::array<long double, 2>{zt[0] - zr[0], zt[1] - zr[1]};
    };
    std::mt19937_64 rng(seed);
    Scatter scatter;
    for (int k = 0; k < n; ++k) {
        const std::vector<Sat> truth = Perturb(sats, e, rng);
        auto z = measure(t0, truth);
        const auto x = e.target.Draw(rng);
        z[0] += x[0];
        z[1] += x[1];
        if (r0) {
            const auto zr = measure(*r0, truth);
            const auto xr = e.reference.Draw(rng);
            z[0] -= zr[0] + xr[0];
            z[1] -= zr[1] + xr[1];
        }
        scatter.Add(Fix(solve, sats, z, t0), t0);
    }
    return scatter;
}

}  // namespace gdop_test
