// budget -- the general error algebra: each satellite's full 6x6
// position-velocity covariance and its transponder's biases, as one vector
// of nuisance errors e with covariance S, for any geometry.
//
// e holds for satellite k (slot 0..2) the ECEF position error (3, m), the
// Earth-fixed velocity error (3, m/s), the transponder delay (s) and its
// frequency-translation offset (Hz): e[8k .. 8k+7]. B (2 x 8n) is the
// sensitivity of the two measurements to e (the surface row has none): its
// position and velocity columns are the geometry's own error terms
// (model_*.h), so that a satellite's state errors enter as
// [Bp Bv] C [Bp Bv]^T with C that satellite's 6x6 block, correlations and
// all; its bias columns are constant: a delay tau lengthens every path
// through the satellite by c tau (m per s in a path difference), a
// translation offset shifts every frequency received through it (Hz per
// Hz), each with the sign of that satellite's path in the difference.
// Then Q = B S B^T and P = H^-1 (Q + R) H^-T.
//
// Measured against a reference emitter, B is B(target) - B(reference):
// the bias columns, the same for both, vanish.
//
// Sources, in display order: noise (R alone), satellite positions (the
// positions' block of S), then velocities, delays and translations, each
// what adding its rows and columns of S to those before adds (its block
// and its correlations with them). With a block-diagonal S each is its own
// block; the P of all sources add up to the full P up to rounding, and an
// increment may be negative where correlations cancel.
//
// This is the path of the options; the exports' isotropic sigmas keep the
// row kernels (rows.h). Nothing here allocates.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "linalg/propagate.h"
#include "models/model.h"

namespace gdop {

inline constexpr int kNuisancePerSat = 8;
inline constexpr int kMaxNuisance = 3 * kNuisancePerSat;

// The kind of nuisance element i, in source order.
enum class Nuisance_Kind { kPos = 0, kVel = 1, kDelay = 2, kTranslation = 3 };
inline Nuisance_Kind Kind_Of(int i) {
    const int k = i % kNuisancePerSat;
    return k < 3    ? Nuisance_Kind::kPos
           : k < 6  ? Nuisance_Kind::kVel
           : k == 6 ? Nuisance_Kind::kDelay
                    : Nuisance_Kind::kTranslation;
}

// S of n nuisance elements (8 per satellite), row-major with stride
// kMaxNuisance, in m, m/s, s, Hz.
struct Nuisance {
    int n = 0;
    std::array<double, kMaxNuisance * kMaxNuisance> s{};
    double& at(int i, int j) { return s[static_cast<std::size_t>(i * kMaxNuisance + j)]; }
    double at(int i, int j) const { return s[static_cast<std::size_t>(i * kMaxNuisance + j)]; }
};

// The two rows of B.
struct Nuisance_Rows {
    double b[2][kMaxNuisance];
};

// Bias columns of a geometry: delay[row][sat] in m/s, translation[row][sat]
// in Hz/Hz. 2X1D: m1 = path via S1 - via S2, m2 = via S1 - direct; DTFO:
// TDOA and FDOA of S1 against S2; 2DFO: FDOAs S1 - S2 and S1 - S3.
struct Bias_Columns {
    double delay[2][3];
    double translation[2][3];
};
inline Bias_Columns Bias_Columns_Of(const Model_2X1D&) {
    return {{{kLightSpeed, -kLightSpeed, 0.0}, {kLightSpeed, 0.0, 0.0}}, {}};
}
inline Bias_Columns Bias_Columns_Of(const Model_DTFO&) {
    return {{{kLightSpeed, -kLightSpeed, 0.0}, {0.0, 0.0, 0.0}},
            {{0.0, 0.0, 0.0}, {1.0, -1.0, 0.0}}};
}
inline Bias_Columns Bias_Columns_Of(const Model_2DFO&) {
    return {{}, {{1.0, -1.0, 0.0}, {1.0, 0.0, -1.0}}};
}

// Nuisance_Rows_Of -- B of model m linearised as l (against a reference
// when referenced: bias columns zero), for n_sats satellites.
template <class M, class Linear>
Nuisance_Rows Nuisance_Rows_Of(const M& m, const Linear& l, int n_sats, bool referenced) {
    constexpr int kPos = Model_Traits<M>::kPosTerms, kVel = Model_Traits<M>::kVelTerms;
    Nuisance_Rows rows{};
    for (int r = 0; r < 2; ++r) {
        for (int k = 0; k < kPos; ++k)
            for (int c = 0; c < 3; ++c)
                rows.b[r][kNuisancePerSat * k + c] =
                    l.terms[static_cast<std::size_t>(k)].b[3 * r + c];
        for (int k = 0; k < kVel; ++k)
            for (int c = 0; c < 3; ++c)
                rows.b[r][kNuisancePerSat * k + 3 + c] =
                    l.terms[static_cast<std::size_t>(kPos + k)].b[3 * r + c];
    }
    if (referenced) return rows;
    const Bias_Columns bias = Bias_Columns_Of(m);
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < n_sats; ++k) {
            rows.b[r][kNuisancePerSat * k + 6] = bias.delay[r][k];
            rows.b[r][kNuisancePerSat * k + 7] = bias.translation[r][k];
        }
    return rows;
}

// Quadratic -- B S B^T (rows and columns 1, 2; the rest zero) over the
// elements of kind up to `upto`.
inline Matrix3 Quadratic(const Nuisance_Rows& b, const Nuisance& s, Nuisance_Kind upto) {
    Matrix3 q{};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            double sum = 0.0;
            for (int i = 0; i < s.n; ++i) {
                if (Kind_Of(i) > upto || b.b[r][i] == 0.0) continue;
                double w = 0.0;
                for (int j = 0; j < s.n; ++j)
                    if (Kind_Of(j) <= upto) w += s.at(i, j) * b.b[c][j];
                sum += b.b[r][i] * w;
            }
            q[static_cast<std::size_t>(3 * r + c)] = sum;
        }
    return q;
}

// General_Covariance -- P (ECEF, m^2) from H (h), R (r, with the surface
// row's variance in element 9 where the height is uncertain), B and S;
// all NaN where H cannot be inverted. With sources non-null, the P of each
// source in display order (noise, positions, velocities, delays,
// translations, height, then all satellite errors together: seven, those a
// geometry lacks zero), noise without element 9 and height with it alone.
inline Matrix3 General_Covariance(const Matrix3& h, const Matrix3& r, const Nuisance_Rows& b,
                                  const Nuisance& s, Matrix3* sources) {
    Matrix3 prev = kZero3;
    Matrix3 total = r;
    for (int kind = 0; kind < 4; ++kind) {
        const Matrix3 q = Quadratic(b, s, static_cast<Nuisance_Kind>(kind));
        if (sources) {
            Matrix3 inc, hk = h;
            for (int e = 0; e < 9; ++e)
                inc[static_cast<std::size_t>(e)] =
                    q[static_cast<std::size_t>(e)] - prev[static_cast<std::size_t>(e)];
            sources[kind + 1] = Propagate_Covariance(hk, inc, nullptr, 0);
        }
        prev = q;
    }
    for (int e = 0; e < 9; ++e)
        total[static_cast<std::size_t>(e)] =
            prev[static_cast<std::size_t>(e)] + r[static_cast<std::size_t>(e)];
    if (sources) {
        Matrix3 hn = h, noise = r, height = kZero3;
        noise[8] = 0.0;
        height[8] = r[8];
        sources[0] = Propagate_Covariance(hn, noise, nullptr, 0);
        hn = h;
        sources[5] = Propagate_Covariance(hn, height, nullptr, 0);
        hn = h;
        sources[6] = Propagate_Covariance(hn, prev, nullptr, 0);
    }
    Matrix3 ht = h;
    return Propagate_Covariance(ht, total, nullptr, 0);
}

}  // namespace gdop

namespace gdop {

// Calibration -- what calibrators tell of the nuisance errors s: calibrator
// k's two differences have sensitivity rows[k] and noise noise[k] (rows
// and columns 1, 2). With A = Bc S Bc^T + Rc = L L^T (Cholesky) and
// y = L^-1 Bc S (m x n, m = 2 calibrators), the posterior mean of the
// errors given the calibrators' residuals z (measured less modelled with
// the nominal states) is gain z, gain = y^T L^-1 (n x m), and its
// covariance S - y^T y. A direction the calibrators do not see at all (a
// zero pivot) gets no weight. Allocates: called once per engine.
struct Calibration {
    int n = 0, m = 0;
    std::vector<double> y;     // m x n, row-major
    std::vector<double> gain;  // n x m, row-major
};

// Factor_Live -- a (m x m) = L L^T by Cholesky, a pivot that is not
// positive (a direction no measurement sees) marked dead and its column
// of L left zero.
inline void Factor_Live(const std::vector<double>& a, int m, std::vector<double>& l,
                        std::vector<bool>& live) {
    l.assign(static_cast<std::size_t>(m * m), 0.0);
    live.assign(static_cast<std::size_t>(m), true);
    for (int j = 0; j < m; ++j) {
        double d = a[static_cast<std::size_t>(j * m + j)];
        for (int k = 0; k < j; ++k)
            d -= l[static_cast<std::size_t>(j * m + k)] * l[static_cast<std::size_t>(j * m + k)];
        if (!(d > 1e-12 * std::fabs(a[static_cast<std::size_t>(j * m + j)])) || !(d > 0.0)) {
            live[static_cast<std::size_t>(j)] = false;
            continue;
        }
        const double root = std::sqrt(d);
        l[static_cast<std::size_t>(j * m + j)] = root;
        for (int i = j + 1; i < m; ++i) {
            double v = a[static_cast<std::size_t>(i * m + j)];
            for (int k = 0; k < j; ++k)
                v -=
                    l[static_cast<std::size_t>(i * m + k)] * l[static_cast<std::size_t>(j * m + k)];
            l[static_cast<std::size_t>(i * m + j)] = v / root;
        }
    }
}

// Forward_Live -- x (m x cols) replaced by L^-1 x, a dead pivot's row zero.
inline void Forward_Live(const std::vector<double>& l, const std::vector<bool>& live, int m,
                         std::vector<double>& x, int cols) {
    for (int j = 0; j < cols; ++j)
        for (int r = 0; r < m; ++r) {
            double v = x[static_cast<std::size_t>(r * cols + j)];
            if (!live[static_cast<std::size_t>(r)]) {
                x[static_cast<std::size_t>(r * cols + j)] = 0.0;
                continue;
            }
            for (int k = 0; k < r; ++k)
                v -= l[static_cast<std::size_t>(r * m + k)] *
                     x[static_cast<std::size_t>(k * cols + j)];
            x[static_cast<std::size_t>(r * cols + j)] = v / l[static_cast<std::size_t>(r * m + r)];
        }
}

inline Calibration Calibration_Of(const Nuisance& s, const std::vector<Nuisance_Rows>& rows,
                                  const std::vector<Matrix3>& noise) {
    const int n = s.n, m = 2 * static_cast<int>(rows.size());
    // bs = Bc S (m x n); a = Bc S Bc^T + Rc (m x m).
    std::vector<double> bs(static_cast<std::size_t>(m * n)), a(static_cast<std::size_t>(m * m));
    auto b = [&](int r, int i) { return rows[static_cast<std::size_t>(r / 2)].b[r % 2][i]; };
    for (int r = 0; r < m; ++r)
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int i = 0; i < n; ++i)
                sum += b(r, i) * s.at(i, j);
            bs[static_cast<std::size_t>(r * n + j)] = sum;
        }
    for (int r = 0; r < m; ++r)
        for (int q = 0; q < m; ++q) {
            double sum = 0.0;
            for (int j = 0; j < n; ++j)
                sum += bs[static_cast<std::size_t>(r * n + j)] * b(q, j);
            if (r / 2 == q / 2)
                sum += noise[static_cast<std::size_t>(r / 2)]
                            [static_cast<std::size_t>(3 * (r % 2) + q % 2)];
            a[static_cast<std::size_t>(r * m + q)] = sum;
        }
    std::vector<double> l;
    std::vector<bool> live;
    Factor_Live(a, m, l, live);
    Calibration c;
    c.n = n;
    c.m = m;
    c.y = bs;
    Forward_Live(l, live, m, c.y, n);
    // gain = y^T L^-1, L^-1 from the identity.
    std::vector<double> li(static_cast<std::size_t>(m * m), 0.0);
    for (int r = 0; r < m; ++r)
        li[static_cast<std::size_t>(r * m + r)] = 1.0;
    Forward_Live(l, live, m, li, m);
    c.gain.assign(static_cast<std::size_t>(n * m), 0.0);
    for (int i = 0; i < n; ++i)
        for (int q = 0; q < m; ++q) {
            double sum = 0.0;
            for (int r = 0; r < m; ++r)
                sum += c.y[static_cast<std::size_t>(r * n + i)] *
                       li[static_cast<std::size_t>(r * m + q)];
            c.gain[static_cast<std::size_t>(i * m + q)] = sum;
        }
    return c;
}

// Calibrate -- the covariance of the nuisance errors s after calibrators
// measured them (Calibration): P = S - S Bc^T (Bc S Bc^T + Rc)^-1 Bc S,
// which is (S^-1 + Bc^T Rc^-1 Bc)^-1 where S can be inverted, formed
// without inverting S (errors set to zero have none). A direction the
// calibrators do not see at all is left as it was.
inline Nuisance Calibrate(const Nuisance& s, const std::vector<Nuisance_Rows>& rows,
                          const std::vector<Matrix3>& noise) {
    const int n = s.n;
    const Calibration c = Calibration_Of(s, rows, noise);
    const std::vector<double>& y = c.y;
    Nuisance p = s;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (int r = 0; r < c.m; ++r)
                sum +=
                    y[static_cast<std::size_t>(r * n + i)] * y[static_cast<std::size_t>(r * n + j)];
            p.at(i, j) = s.at(i, j) - sum;
            p.at(j, i) = p.at(i, j);
        }
    return p;
}

}  // namespace gdop
