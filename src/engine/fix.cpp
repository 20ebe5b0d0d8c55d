// fix -- locating an emitter from measurements, and the simulator that
// holds such fixes against the model's covariance. The measurements are
// the exact functions of models/measure.h; the solver is solve/solve.h; Q
// and P come from the same prepared physics as the maps.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/fix_common.h"
#include "engine/parallel.h"
#include "scenario/check.h"
#include "solve/solve.h"
#if GDOP_HAVE_GEOGRAPHICLIB
#include "geo/outline.h"
#endif

namespace gdop {

namespace {

// The ellipse of an east/north covariance at probability prob.
void Shape_Into(Fix_Solution& f, double prob) {
    // The entries of p are the east variance, the covariance and the north variance, so mean plus
    // and minus half are the variances along the ellipse's axes.
    const auto& p = f.p_en_m2;
    const double mean = 0.5 * (p[0] + p[2]);
    const double half = std::hypot(0.5 * (p[0] - p[2]), p[1]);
    // This is the two-dof chi-square quantile in closed form: prob 0.95 gives k = 5.99, which
    // scales both variances before the root is taken.
    const double k = -2.0 * std::log1p(-prob);
    f.semi_major_m = std::sqrt(k * (mean + half));
    // Rounding can push the smaller variance of a very thin ellipse just below zero; the clamp
    // keeps the root from becoming NaN.
    f.semi_minor_m = std::sqrt(k * std::max(mean - half, 0.0));
    const double theta = 0.5 * std::atan2(2.0 * p[1], p[0] - p[2]);  // from east, ccw
    // Turns the angle from east into an azimuth from north in [0, 180), since an axis has no
    // direction. With p = {4, 0, 1} theta is 0 and the azimuth 90; with {1, 0, 4} theta is 90
    // degrees and the azimuth 0.
    double az = std::fmod(90.0 - theta * kRadToDeg, 180.0);
    if (az < 0.0) az += 180.0;
    f.orientation_deg = az;
    // Left unscaled by k, so this figure doesn't change with prob.
    f.gdop_m = std::sqrt(p[0] + p[2]);
#if GDOP_HAVE_GEOGRAPHICLIB
    if (std::isfinite(f.semi_major_m)) {
        // The outline is drawn around lon_deg and lat_deg, so the caller must set them first. It
        // stays empty when the major axis isn't finite or the drawing fails.
        f.outline_deg.resize(kOutlineSegments + 1);
        if (!Geodesic_Outline(f.lon_deg, f.lat_deg, f.semi_major_m, f.semi_minor_m,
                              f.orientation_deg, kOutlineSegments, f.outline_deg.data()))
            f.outline_deg.clear();
    }
#endif
}

// The epochs of a fix: each measurement with the physics at its time.
struct Fix_Problem {
    // The three vectors run in step: index k in each belongs to measurement k, and the noise
    // function in Locate relies on it.
    std::vector<Physics> physics;
    std::vector<Fix_Epoch> epochs;
    std::vector<Horizon_Test> horizons;  // what a place must see
};

Input_Error Measurement_Error(std::size_t k, const std::string& what) {
    return Input_Error("measurement " + std::to_string(k + 1) + ": " + what);
}

Fix_Problem Problem_Of(const Scenario& s, const std::vector<Measurement>& ms) {
    if (ms.empty()) throw Input_Error("no measurements to locate from");
    Fix_Problem p;
    // When nothing moves, every epoch is evaluated at time 0 and the measurements' own times have
    // no effect.
    const bool moving = Moves(s);
    for (std::size_t k = 0; k < ms.size(); ++k) {
        const Measurement& m = ms[k];
        if (!std::isfinite(m.m[0]) || !std::isfinite(m.m[1]))
            throw Measurement_Error(k, "m1 and m2 must be finite numbers");
        if (s.reference && !m.ref)
            throw Measurement_Error(k, "the scenario has a [reference]: ref_m1, ref_m2 needed");
        if (!s.reference && m.ref)
            throw Measurement_Error(k, "ref_m1, ref_m2 given, but the scenario has no [reference]");
        if (m.ref && !(std::isfinite((*m.ref)[0]) && std::isfinite((*m.ref)[1])))
            throw Measurement_Error(k, "ref_m1 and ref_m2 must be finite numbers");
        const double t = moving ? m.t_utc_s : 0.0;
        std::vector<State> states;
        try {
            // Input errors raised while building the engine are rethrown with the measurement's
            // number, so the user learns which one failed.
            states = Engine(s, t).states();
        } catch (const Input_Error& e) {
            throw Measurement_Error(k, e.what());
        }
        p.physics.push_back(Prepare_Physics(s, states, t));
        if (k == 0) Check_Weights_Anywhere(s, p.physics[0], states);
        Fix_Epoch e = Epoch_Of_States(s, states);
        e.z = m.m;
        // With a reference, the solver fits the difference: m = {5, 3} and ref = {2, 1} give z =
        // {3, 2}.
        if (m.ref) e.z = {m.m[0] - (*m.ref)[0], m.m[1] - (*m.ref)[1]};
        p.epochs.push_back(e);
        // The search keeps to places that see every satellite: over the
        // horizon even when the scenario's visibility is off.
        Vec3 sats[3];
        const int n = static_cast<int>(std::min<std::size_t>(states.size(), 3));
        for (int j = 0; j < n; ++j)
            sats[j] = Vec3_From(states[static_cast<std::size_t>(j)].pos_m.data());
        p.horizons.push_back(
            Horizon_Test_Of(sats, n, s.visibility.enabled ? s.visibility.min_elevation_deg : 0.0));
    }
    return p;
}

// Runner_Of -- the search's rows and starts on o.threads, each a Run_Items
// item (cancel seen between items); progress counts the grid's rows.
Run_Fn Runner_Of(const Run_Options& o, const Fp_Guard& fp) {
    return [&o, &fp](int items, bool rows, const std::function<void(int)>& work) {
        // The options are copied so that progress can be silenced for the starts without touching
        // the caller's. The returned function holds o and fp by reference, so both must outlive
        // it.
        Run_Options quiet = o;
        if (!rows) quiet.progress = {};
        Run_Items(
            items, Thread_Count(o.threads, items), quiet, fp, items, [](int) {},
            [&work](int, std::int64_t k) { work(static_cast<int>(k)); },
            [](std::int64_t) { return std::int64_t{1}; });
    };
}

}  // namespace

// Inverts the distribution function by bisection. dof must be positive, as the series divides by
// a.
double Chi2_Quantile(double p, int dof) {
    const Fp_Guard fp;
    const double a = 0.5 * dof;
    // The regularised lower incomplete gamma function by its series.
    auto cdf = [a](double x) {
        if (x <= 0.0) return 0.0;
        // For dof = 2, a is 1 and the result reduces to 1 - exp(-h).
        const double h = 0.5 * x;
        double term = 1.0 / a, sum = term;
        // Terms grow while a + n is below h and shrink afterwards; the loop ends once a term no
        // longer matters to the sum.
        for (int n = 1; n < 100000 && term > sum * 1e-16; ++n) {
            term *= h / (a + n);
            sum += term;
        }
        // The prefactor is formed in logarithms so that the power and the gamma function can't
        // overflow separately.
        return std::exp(a * std::log(h) - h - std::lgamma(a)) * sum;
    };
    double lo = 0.0, hi = 10.0 + 10.0 * dof;
    // Widens the bracket until cdf(hi) reaches p; the halving below keeps the root between lo and
    // hi.
    while (cdf(hi) < p)
        hi *= 2.0;
    for (int it = 0; it < 100; ++it) {
        const double mid = 0.5 * (lo + hi);
        (cdf(mid) < p ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Produces a noise-free measurement through the same epoch setup Locate uses.
Measurement Measurements_At(const Scenario& s, double lon_deg, double lat_deg, double t_utc_s) {
    const Fp_Guard fp;
    const Engine engine(s, t_utc_s);
    const Fix_Epoch e = Epoch_Of_States(s, engine.states());
    double height = 0.0;  // the emitter's, where the scenario gives one
    if (Needs_General(s)) {
        const Physics ph = Prepare_Physics(s, engine.states(), t_utc_s);
        // The single point is passed as a box of zero size.
        Check_Terrain(s, ph, lon_deg, lon_deg, lat_deg, lat_deg);
        height = Height_Of(ph, lon_deg, lat_deg);
    }
    Measurement m;
    m.t_utc_s = t_utc_s;
    m.m = Measure(e.setup, e.states, Geo_To_ECEF({lon_deg, lat_deg, height}));
    // m stays undifferenced and the reference travels beside it, because Problem_Of does the
    // subtraction.
    if (e.against_reference) m.ref = e.at_reference;
    return m;
}

Fix Locate(const Scenario& s, const std::vector<Measurement>& ms, const Locate_Options& lo,
           const Run_Options& o) {
    const Fp_Guard fp;
    Check_Scenario(s);
    if (lo.area) Check_Area(s, *lo.area);
    // Written as a negation so that NaN is refused too. At 1 the ellipse would be infinite.
    if (!(lo.probability >= 0.0 && lo.probability < 1.0))
        throw Input_Error("probability must lie in [0, 1), not " + Show(lo.probability));
    const Fix_Problem p = Problem_Of(s, ms);
    const Noise_Fn noise = [&p](std::size_t e, const Vec3& t) { return Noise_Of(p.physics[e], t); };
    // The emitter's height is the same at every epoch.
    const Height_Fn height = Height_Fn_Of(p.physics[0]);
    const Admit_Fn admit = [&p, &height](double lon, double lat) {
        // An empty height function means the emitter is taken to lie on the ellipsoid.
        const double at = height ? height(lon, lat) : 0.0;
        if (!std::isfinite(at)) return false;  // off the terrain model
        const Vec3 t = Geo_To_ECEF({lon, lat, at});
        const Vec3 up = Geodetic_Up_Deg(lon, lat);
        // A place must pass the horizon test of every epoch, so one failing epoch rules it out.
        for (const Horizon_Test& h : p.horizons)
            if (!Sees_All(h, t, up)) return false;
        return true;
    };
    Fix_Search area;
    if (lo.area)
        area = {lo.area->lat_min_deg, lo.area->lat_max_deg, lo.area->lon_min_deg,
                lo.area->lon_max_deg, lo.area->step_deg,    24};
    const std::vector<Fix_Point> found =
        Search_Fixes(p.epochs, noise, area, admit, Runner_Of(o, fp), height);
    Fix f;
    f.epochs = static_cast<int>(ms.size());
    // Each epoch gives two values and the position takes two unknowns: three epochs leave 4, one
    // leaves 0.
    f.dof = 2 * f.epochs - 2;
    f.probability = lo.probability;
    // The quantile needs at least one degree of freedom, so a single epoch borrows the limit for
    // 1, about 10.8.
    f.chi2_limit = Chi2_Quantile(0.999, std::max(f.dof, 1));
    // Ranks follow the order in which the search returns its points.
    for (std::size_t k = 0; k < found.size(); ++k) {
        Fix_Solution sol;
        sol.rank = static_cast<int>(k + 1);
        sol.lon_deg = found[k].lon_deg;
        sol.lat_deg = found[k].lat_deg;
        sol.chi2 = found[k].chi2;
        sol.p_en_m2 = found[k].p_en;
        sol.converged = found[k].converged;
        sol.residuals.resize(2 * ms.size());
        Fix_Residuals(p.epochs.data(), p.epochs.size(), sol.lon_deg, sol.lat_deg,
                      sol.residuals.data(), height);
        // Comes after the position and covariance are filled in, as it reads both.
        Shape_Into(sol, lo.probability);
        f.solutions.push_back(std::move(sol));
    }
    // Only the first-ranked solution is judged; finding none counts as inconsistent.
    f.consistent =
        !f.solutions.empty() && f.solutions[0].converged && f.solutions[0].chi2 <= f.chi2_limit;
    return f;
}

}  // namespace gdop
