#include "orbits/interpolate.h"

#include <algorithm>

namespace gdop::orbits {

namespace {

inline constexpr int kMaxPoints = 32;  // degree 31 Lagrange; files ask for up to ~15

// Lagrange: p(x) = sum_j y_j l_j(x), p'(x) = sum_j y_j l_j'(x), with
// l_j'(x) = sum_{i != j} 1/(x_j - x_i) prod_{m != i, j} (x - x_m)/(x_j - x_m),
// the form that stays finite at the nodes themselves.
void Lagrange(const double* x, const Sample* s, int n, double xt, double inv_scale,
              std::array<double, 3>& p, std::array<double, 3>& v) {
    p = {0.0, 0.0, 0.0};
    v = {0.0, 0.0, 0.0};
    for (int j = 0; j < n; ++j) {
        double l = 1.0;
        for (int m = 0; m < n; ++m)
            if (m != j) l *= (xt - x[m]) / (x[j] - x[m]);
        double dl = 0.0;
        for (int i = 0; i < n; ++i) {
            if (i == j) continue;
            double term = 1.0 / (x[j] - x[i]);
            for (int m = 0; m < n; ++m)
                if (m != i && m != j) term *= (xt - x[m]) / (x[j] - x[m]);
            dl += term;
        }
        for (int k = 0; k < 3; ++k) {
            p[k] += s[j].pos_m[k] * l;
            v[k] += s[j].pos_m[k] * dl;
        }
    }
    for (int k = 0; k < 3; ++k)
        v[k] *= inv_scale;
}

// Hermite through (x_i, y_i, y'_i): Newton divided differences on the
// doubled nodes z = x0 x0 x1 x1 ..., then the Newton form and its derivative
// by one Horner pass.
void Hermite(const double* x, const Sample* s, int n, double xt, double scale, double inv_scale,
             std::array<double, 3>& p, std::array<double, 3>& v) {
    const int m = 2 * n;
    double z[2 * kMaxPoints];
    for (int i = 0; i < n; ++i)
        z[2 * i] = z[2 * i + 1] = x[i];
    for (int k = 0; k < 3; ++k) {
        double q[2 * kMaxPoints];  // q[i] ends as the divided difference f[z0..zi]
        for (int i = 0; i < n; ++i)
            q[2 * i] = q[2 * i + 1] = s[i].pos_m[k];
        // First order: the derivative (in scaled time) on doubled nodes.
        for (int i = m - 1; i >= 1; --i) {
            if (i % 2 == 1)
                q[i] = s[i / 2].vel_mps[k] * scale;
            else
                q[i] = (q[i] - q[i - 1]) / (z[i] - z[i - 1]);
        }
        for (int order = 2; order < m; ++order)
            for (int i = m - 1; i >= order; --i)
                q[i] = (q[i] - q[i - 1]) / (z[i] - z[i - order]);
        double pv = q[m - 1], dv = 0.0;
        for (int i = m - 2; i >= 0; --i) {
            dv = dv * (xt - z[i]) + pv;
            pv = pv * (xt - z[i]) + q[i];
        }
        p[k] = pv;
        v[k] = dv * inv_scale;
    }
}

}  // namespace

int Samples_For(Method method, int degree) {
    const int n = method == Method::kLagrange ? degree + 1 : (degree + 2) / 2;
    return std::clamp(n, 2, kMaxPoints);
}

void Interpolate(Method method, const Sample* s, int n, double t_s, std::array<double, 3>& pos_m,
                 std::array<double, 3>& vel_mps) {
    n = std::min(n, kMaxPoints);
    const double t0 = s[n / 2].t_s;
    const double scale = (s[n - 1].t_s - s[0].t_s) / (n - 1);
    const double inv_scale = 1.0 / scale;
    double x[kMaxPoints];
    for (int i = 0; i < n; ++i)
        x[i] = (s[i].t_s - t0) * inv_scale;
    const double xt = (t_s - t0) * inv_scale;
    if (method == Method::kLagrange)
        Lagrange(x, s, n, xt, inv_scale, pos_m, vel_mps);
    else
        Hermite(x, s, n, xt, scale, inv_scale, pos_m, vel_mps);
}

std::size_t Window_Start(const double* t, std::size_t n, std::size_t count, double t_s) {
    // k: the last sample at or before t_s (0 when t_s is before the first).
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(t, t + n, t_s) - t) - (t_s >= t[0] ? 1 : 0);
    const std::size_t back = (count - 1) / 2;
    std::size_t start = k >= back ? k - back : 0;
    if (start + count > n) start = n - count;
    return start;
}

}  // namespace gdop::orbits
