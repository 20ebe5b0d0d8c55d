#include "solve/solve.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gdop {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDiffStep = 10.0;    // m along the ellipsoid, central differences
constexpr double kMaxStep = 2.0e6;    // m, the longest step of one iteration
constexpr double kDoneStep = 1.0e-4;  // m
constexpr double kDistinct = 1000.0;  // m between two solutions

// A place on the ellipsoid, deg.
struct Place {
    double lon, lat;
};

// Place_Moved -- p moved by east, north metres along the ellipsoid (its
// radii of curvature at p), latitude reflected over a pole.
Place Place_Moved(const Place& p, double east, double north) {
    const double phi = p.lat * kDegToRad;
    const double s = std::sin(phi), c = std::cos(phi);
    const double w2 = 1.0 - kEcc2 * s * s;
    const double n = kSemiMajor / std::sqrt(w2);
    const double m = kSemiMajor * kOneMinusEcc2 / (w2 * std::sqrt(w2));
    Place q{p.lon, p.lat + north / m * kRadToDeg};
    if (c > 1e-12) q.lon = p.lon + east / (n * c) * kRadToDeg;
    if (q.lat > 90.0) q = {q.lon + 180.0, 180.0 - q.lat};
    if (q.lat < -90.0) q = {q.lon + 180.0, -180.0 - q.lat};
    q.lon = std::remainder(q.lon, 360.0);
    return q;
}

Vec3 Surface(const Place& p, const Height_Fn& height) {
    return Geo_To_ECEF({p.lon, p.lat, height ? height(p.lon, p.lat) : 0.0});
}

// One epoch at one place: the residual, its derivatives east and north
// (columns of J: d model / d east, d model / d north).
struct Local {
    std::array<double, 2> r;
    double j[2][2];  // j[q][0] east, j[q][1] north
};

Local Local_At(const Fix_Epoch& e, const Place& p, const Vec3& t, const Height_Fn& height) {
    const std::array<double, 2> m = Predict(e, t);
    Local l{{e.z[0] - m[0], e.z[1] - m[1]}, {}};
    for (int axis = 0; axis < 2; ++axis) {
        const double east = axis == 0 ? kDiffStep : 0.0, north = axis == 0 ? 0.0 : kDiffStep;
        const auto a = Predict(e, Surface(Place_Moved(p, east, north), height));
        const auto b = Predict(e, Surface(Place_Moved(p, -east, -north), height));
        for (int q = 0; q < 2; ++q)
            l.j[q][axis] = (a[static_cast<std::size_t>(q)] - b[static_cast<std::size_t>(q)]) /
                           (2.0 * kDiffStep);
    }
    return l;
}

// The normal equations at a place, summed over the epochs.
struct Normal {
    double a[3] = {0, 0, 0};  // J^T Q^-1 J: ee, en, nn
    double g[2] = {0, 0};     // J^T Q^-1 r
    double chi2 = 0;
    bool ok = true;
};

// Whiten -- x replaced by L^-1 x for Q = L L^T; false when Q is not
// positive definite.
bool Whiten(const Cov2& q, double& x1, double& x2) {
    if (!(q.q11 > 0.0)) return false;
    const double l11 = std::sqrt(q.q11), l21 = q.q12 / l11;
    const double d = q.q22 - l21 * l21;
    if (!(d > 0.0)) return false;
    x1 = x1 / l11;
    x2 = (x2 - l21 * x1) / std::sqrt(d);
    return true;
}

}  // namespace

bool Weighable(const Cov2& q) {
    double x1 = 0.0, x2 = 0.0;
    return Whiten(q, x1, x2);
}

namespace {

Normal Normal_At(const Fix_Epoch* epochs, std::size_t n, const Noise_Fn& noise, const Place& p,
                 const Height_Fn& height) {
    Normal s;
    const Vec3 t = Surface(p, height);
    for (std::size_t e = 0; e < n && s.ok; ++e) {
        Local l = Local_At(epochs[e], p, t, height);
        const Cov2 q = noise(e, t);
        s.ok = Whiten(q, l.r[0], l.r[1]) && Whiten(q, l.j[0][0], l.j[1][0]) &&
               Whiten(q, l.j[0][1], l.j[1][1]);
        s.a[0] += l.j[0][0] * l.j[0][0] + l.j[1][0] * l.j[1][0];
        s.a[1] += l.j[0][0] * l.j[0][1] + l.j[1][0] * l.j[1][1];
        s.a[2] += l.j[0][1] * l.j[0][1] + l.j[1][1] * l.j[1][1];
        s.g[0] += l.j[0][0] * l.r[0] + l.j[1][0] * l.r[1];
        s.g[1] += l.j[0][1] * l.r[0] + l.j[1][1] * l.r[1];
        s.chi2 += l.r[0] * l.r[0] + l.r[1] * l.r[1];
    }
    s.ok = s.ok && std::isfinite(s.chi2) && std::isfinite(s.a[0] + s.a[1] + s.a[2]);
    return s;
}

// Damped_Step -- (A + lambda diag A)^-1 g, at most kMaxStep long; false
// when the system is singular.
bool Damped_Step(const Normal& s, double lambda, double& east, double& north) {
    const double a00 = s.a[0] * (1.0 + lambda), a11 = s.a[2] * (1.0 + lambda), a01 = s.a[1];
    const double det = a00 * a11 - a01 * a01;
    if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return false;
    east = (a11 * s.g[0] - a01 * s.g[1]) / det;
    north = (a00 * s.g[1] - a01 * s.g[0]) / det;
    const double len = std::hypot(east, north);
    if (len > kMaxStep) {
        east *= kMaxStep / len;
        north *= kMaxStep / len;
    }
    return std::isfinite(east) && std::isfinite(north);
}

}  // namespace

std::array<double, 2> Predict(const Fix_Epoch& e, const Vec3& t) {
    std::array<double, 2> m = Measure(e.setup, e.states, t);
    if (e.against_reference) {
        m[0] -= e.at_reference[0];
        m[1] -= e.at_reference[1];
    }
    return m;
}

void Fix_Residuals(const Fix_Epoch* epochs, std::size_t n, double lonDeg, double latDeg,
                   double* out, const Height_Fn& height) {
    const Vec3 t = Surface({lonDeg, latDeg}, height);
    for (std::size_t e = 0; e < n; ++e) {
        const auto m = Predict(epochs[e], t);
        out[2 * e] = epochs[e].z[0] - m[0];
        out[2 * e + 1] = epochs[e].z[1] - m[1];
    }
}

Fix_Point Refine_Fix(const Fix_Epoch* epochs, std::size_t n, const Noise_Fn& noise, double lon0,
                     double lat0, const Height_Fn& height) {
    Place p{lon0, lat0};
    Normal s = Normal_At(epochs, n, noise, p, height);
    Fix_Point f;
    double lambda = 1e-3;
    for (int it = 0; it < 60 && s.ok && !f.converged; ++it) {
        double east = 0, north = 0;
        bool moved = false;
        while (lambda < 1e12 && !moved) {
            if (!Damped_Step(s, lambda, east, north)) break;
            const Place q = Place_Moved(p, east, north);
            const Normal t = Normal_At(epochs, n, noise, q, height);
            if (t.ok && t.chi2 <= s.chi2) {
                p = q;
                s = t;
                moved = true;
                lambda = std::max(lambda * 0.1, 1e-12);
            } else {
                lambda *= 10.0;
            }
            if (std::hypot(east, north) < kDoneStep) f.converged = true;
            if (f.converged) break;
        }
        if (!moved && !f.converged) break;
    }
    f.lon_deg = p.lon;
    f.lat_deg = p.lat;
    f.chi2 = s.ok ? s.chi2 : kInf;
    // J^T Q^-1 J is positive semi-definite; where the measurements do not
    // fix the place (rank one: two satellites without Earth-fixed velocity
    // in 2DFO) its determinant is 0 or, by cancellation, slightly negative,
    // and the inverse is no covariance. No fix there, as the map's.
    const double det = s.a[0] * s.a[2] - s.a[1] * s.a[1];
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    f.p_en = det > 0.0 ? std::array<double, 3>{s.a[2] / det, -s.a[1] / det, s.a[0] / det}
                       : std::array<double, 3>{kNan, kNan, kNan};
    f.converged = f.converged && s.ok && std::isfinite(f.p_en[0] + f.p_en[1] + f.p_en[2]);
    return f;
}

namespace {

// Coarse_Cost -- the summed squared distance (m^2) from p to the curve of
// each measurement, as its residual over its gradient along the ground;
// infinite where the model is not finite.
double Coarse_Cost(const std::vector<Fix_Epoch>& epochs, const Place& p, const Height_Fn& height) {
    const Vec3 t = Surface(p, height);
    double cost = 0;
    for (const Fix_Epoch& e : epochs) {
        const Local l = Local_At(e, p, t, height);
        for (int q = 0; q < 2; ++q) {
            const double g2 = l.j[q][0] * l.j[q][0] + l.j[q][1] * l.j[q][1];
            cost += l.r[static_cast<std::size_t>(q)] * l.r[static_cast<std::size_t>(q)] / g2;
        }
    }
    return std::isfinite(cost) ? cost : kInf;
}

int Count_Of(double lo, double hi, double step) {
    return static_cast<int>(std::floor((hi - lo) / step + 1e-9)) + 1;
}

// Local_Minima -- indices of the nodes of the n_lat x n_lon grid c no
// higher than any neighbour, lowest first, at most `most`.
std::vector<std::size_t> Local_Minima(const std::vector<double>& c, int n_lat, int n_lon,
                                      int most) {
    std::vector<std::size_t> found;
    for (int i = 0; i < n_lat; ++i)
        for (int j = 0; j < n_lon; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * n_lon + j;
            if (!std::isfinite(c[k])) continue;
            bool lowest = true;
            for (int di = -1; di <= 1 && lowest; ++di)
                for (int dj = -1; dj <= 1 && lowest; ++dj) {
                    const int a = i + di, b = j + dj;
                    if ((di || dj) && a >= 0 && a < n_lat && b >= 0 && b < n_lon)
                        lowest = c[static_cast<std::size_t>(a) * n_lon + b] >= c[k];
                }
            if (lowest) found.push_back(k);
        }
    std::sort(found.begin(), found.end(), [&c](std::size_t a, std::size_t b) {
        return c[a] < c[b] || (c[a] == c[b] && a < b);
    });
    if (found.size() > static_cast<std::size_t>(most)) found.resize(static_cast<std::size_t>(most));
    return found;
}

// Run_All -- run's work over [0, items), or in order on this thread.
void Run_All(const Run_Fn& run, int items, bool rows, const std::function<void(int)>& work) {
    if (run) {
        run(items, rows, work);
        return;
    }
    for (int k = 0; k < items; ++k)
        work(k);
}

// Coarse_Grid -- Coarse_Cost at each admitted node of area's grid, row by
// row (each row its own part of the grid), infinite elsewhere.
std::vector<double> Coarse_Grid(const std::vector<Fix_Epoch>& epochs, const Fix_Search& area,
                                const Admit_Fn& admit, const Run_Fn& run, const Height_Fn& height,
                                int n_lat, int n_lon) {
    std::vector<double> cost(static_cast<std::size_t>(n_lat) * n_lon, kInf);
    Run_All(run, n_lat, true, [&](int i) {
        const double lat = std::min(area.lat_min_deg + i * area.step_deg, 90.0);
        for (int j = 0; j < n_lon; ++j) {
            const Place p{area.lon_min_deg + j * area.step_deg, lat};
            if (!admit || admit(p.lon, p.lat))
                cost[static_cast<std::size_t>(i) * n_lon + j] = Coarse_Cost(epochs, p, height);
        }
    });
    return cost;
}

}  // namespace

std::vector<Fix_Point> Search_Fixes(const std::vector<Fix_Epoch>& epochs, const Noise_Fn& noise,
                                    const Fix_Search& area, const Admit_Fn& admit,
                                    const Run_Fn& run, const Height_Fn& height) {
    const int n_lat = Count_Of(area.lat_min_deg, area.lat_max_deg, area.step_deg);
    const int n_lon = Count_Of(area.lon_min_deg, area.lon_max_deg, area.step_deg);
    const std::vector<double> cost = Coarse_Grid(epochs, area, admit, run, height, n_lat, n_lon);
    const std::vector<std::size_t> starts = Local_Minima(cost, n_lat, n_lon, area.starts);
    // Each start refined into its own place; gathered below in the starts'
    // order, as one thread would.
    std::vector<Fix_Point> refined(starts.size());
    const std::size_t cols = static_cast<std::size_t>(n_lon);
    Run_All(run, static_cast<int>(starts.size()), false, [&](int s) {
        const std::size_t k = starts[static_cast<std::size_t>(s)];
        const double lat = area.lat_min_deg + static_cast<double>(k / cols) * area.step_deg;
        const double lon = area.lon_min_deg + static_cast<double>(k % cols) * area.step_deg;
        refined[static_cast<std::size_t>(s)] =
            Refine_Fix(epochs.data(), epochs.size(), noise, lon, std::min(lat, 90.0), height);
    });
    std::vector<Fix_Point> all;
    Fix_Point stuck;  // the lowest of those that did not settle in the area
    stuck.chi2 = kInf;
    for (const Fix_Point& f : refined) {
        if (f.converged && (!admit || admit(f.lon_deg, f.lat_deg)))
            all.push_back(f);
        else if (f.chi2 < stuck.chi2)
            stuck = f;
    }
    // Measurements no place explains still get their best place, marked as
    // not converged, for the caller to report its misfit.
    if (all.empty() && std::isfinite(stuck.chi2)) {
        stuck.converged = false;
        all.push_back(stuck);
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const Fix_Point& a, const Fix_Point& b) { return a.chi2 < b.chi2; });
    std::vector<Fix_Point> distinct;
    for (const Fix_Point& f : all) {
        const Vec3 t = Surface({f.lon_deg, f.lat_deg}, height);
        bool same = false;
        for (const Fix_Point& d : distinct)
            same = same || Sight_Of(t, Surface({d.lon_deg, d.lat_deg}, height)).d < kDistinct;
        if (!same) distinct.push_back(f);
    }
    return distinct;
}

}  // namespace gdop
