// simulate -- the location system run many times at one target: perturbed
// states and channel noise in, exact measurements formed, fixes solved
// with the nominal states, and their scatter held against the model's P.
//
// With the error options (the general algebra) the system simulated is the
// operators': each satellite's true state drawn from its full 6x6
// position-velocity covariance, its transponder's true delay (every path
// through it c tau longer) and translation offset (every frequency
// received through it shifted), the emitter's true height from its
// uncertainty; the calibrators measured through the same true satellites
// from their true places (their survey error drawn), the nuisance errors
// estimated from their residuals by the posterior mean, the nominal states
// and the target's measurements corrected by it, and the fix solved at
// the emitter's nominal height.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/fix_common.h"
#include "engine/parallel.h"
#include "grid/grid.h"
#include "scenario/check.h"

namespace gdop {

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kChi2Two95 = 5.991464547107979;  // -2 ln 0.05: 95 % of a 2-D normal
constexpr int kTrialsPerItem = 64;

// The normal draws of one trial: a stream of its own from the seed and
// the trial's number (SplitMix64, Box-Muller), the same on every thread.
class Trial_Rng {
  public:
    Trial_Rng(std::uint64_t seed, std::uint64_t trial)
        : x_(seed * 0x9E3779B97F4A7C15ull ^ (trial + 1) * 0xD1B54A32D192ED03ull) {}
    double Normal() {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        const double u1 = 1.0 - Uniform(), u2 = Uniform();  // u1 in (0, 1]
        const double r = std::sqrt(-2.0 * std::log(u1));
        const double a = 6.283185307179586 * u2;
        spare_ = r * std::sin(a);
        has_spare_ = true;
        return r * std::cos(a);
    }

  private:
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    std::uint64_t Next() {
        std::uint64_t z = (x_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t x_;
    double spare_ = 0.0;
    bool has_spare_ = false;
};

// A draw from N(0, R) of the pair's 2x2 block, by its Cholesky factor.
std::array<double, 2> Draw_Noise(const Matrix3& r, Trial_Rng& g) {
    const double l11 = std::sqrt(r[0]);
    const double l21 = l11 > 0.0 ? r[1] / l11 : 0.0;
    const double l22 = std::sqrt(std::max(r[4] - l21 * l21, 0.0));
    const double a = g.Normal(), b = g.Normal();
    return {l11 * a, l21 * a + l22 * b};
}

Vec3 Draw_Vec(double sigma, Trial_Rng& g) {
    const double x = g.Normal(), y = g.Normal(), z = g.Normal();
    return {sigma * x, sigma * y, sigma * z};
}

Vec3 Plus(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

// A calibrator as the trials measure it: its surveyed place (ECEF, m),
// the R of its channels, its survey error (m per ECEF axis) and its
// measurements with the nominal states.
struct Calibrator_Drawn {
    Vec3 at;
    Matrix3 r;
    double sigma_pos;
    std::array<double, 2> nominal;
};

// What the trials of the general algebra share over a whole simulation.
struct General_Setup {
    std::array<std::array<double, 36>, 3> factor{};  // L L^T = each satellite's 6x6 covariance
    std::array<double, 3> sigma_delay{}, sigma_translation{};  // s, Hz
    Bias_Columns bias{};
    std::vector<Calibrator_Drawn> calibrators;
    Calibration estimator;  // the nuisance errors from the calibrators' residuals
    Height_Fn height;       // what the fixes are held at
};

// What every trial of one simulation shares.
struct Trial_Setup {
    const Physics* ph;
    Fix_Epoch nominal;
    Vec3 target, reference;
    bool with_reference;
    Matrix3 rTarget, rReference;  // R of the target's and the reference's pair
    double sigmaPos, sigmaVel;
    int sats;
    double lon, lat;
    const General_Setup* general;  // null: the per-coordinate sigmas
    double height;                 // the emitter's nominal height, m (general only)
};

// The nuisance errors of one trial, drawn (truth) or estimated, in the
// order of models/budget.h: per satellite position, velocity, delay,
// translation.
using Nuisance_Draw = std::array<double, kMaxNuisance>;

// Draw_Truth -- the satellites' true states (into truth) and errors.
Nuisance_Draw Draw_Truth(const General_Setup& gs, int sats, Sat_States& truth, Trial_Rng& g) {
    Nuisance_Draw e{};
    for (int j = 0; j < sats; ++j) {
        const std::array<double, 36>& l = gs.factor[static_cast<std::size_t>(j)];
        double z[6];
        for (double& v : z)
            v = g.Normal();
        double* x = &e[static_cast<std::size_t>(kNuisancePerSat * j)];
        for (int i = 0; i < 6; ++i)
            for (int c = 0; c <= i; ++c)
                x[i] += l[static_cast<std::size_t>(6 * i + c)] * z[c];
        x[6] = gs.sigma_delay[static_cast<std::size_t>(j)] * g.Normal();
        x[7] = gs.sigma_translation[static_cast<std::size_t>(j)] * g.Normal();
        truth.pos[j] = Plus(truth.pos[j], {x[0], x[1], x[2]});
        truth.vel[j] = Plus(truth.vel[j], {x[3], x[4], x[5]});
    }
    return e;
}

// The transponders' part of a pair measured through satellites with
// errors e: each path's delay and each received frequency's offset.
std::array<double, 2> Bias_Of(const General_Setup& gs, int sats, const Nuisance_Draw& e) {
    std::array<double, 2> b{};
    for (std::size_t r = 0; r < 2; ++r)
        for (int j = 0; j < sats; ++j) {
            const std::size_t o = static_cast<std::size_t>(kNuisancePerSat * j);
            b[r] += gs.bias.delay[r][j] * e[o + 6] + gs.bias.translation[r][j] * e[o + 7];
        }
    return b;
}

// Measured -- the pair at point x through the true satellites: exact
// measurements, transponder biases and channel noise of R r.
std::array<double, 2> Measured(const Trial_Setup& t, const Sat_States& truth,
                               const Nuisance_Draw& e, const Vec3& x, const Matrix3& r,
                               Trial_Rng& g) {
    const std::array<double, 2> z = Measure(t.nominal.setup, truth, x);
    const std::array<double, 2> b = Bias_Of(*t.general, t.sats, e);
    const std::array<double, 2> n = Draw_Noise(r, g);
    return {z[0] + b[0] + n[0], z[1] + b[1] + n[1]};
}

// Estimate -- the nuisance errors the calibrators see: each measured from
// its true place, less its nominal measurements, through the estimator.
Nuisance_Draw Estimate(const Trial_Setup& t, const Sat_States& truth, const Nuisance_Draw& e,
                       Trial_Rng& g) {
    const General_Setup& gs = *t.general;
    Nuisance_Draw est{};
    const int n = gs.estimator.n, m = gs.estimator.m;
    for (std::size_t c = 0; c < gs.calibrators.size(); ++c) {
        const Calibrator_Drawn& k = gs.calibrators[c];
        const Vec3 at = Plus(k.at, Draw_Vec(k.sigma_pos, g));
        const std::array<double, 2> z = Measured(t, truth, e, at, k.r, g);
        const double r0 = z[0] - k.nominal[0], r1 = z[1] - k.nominal[1];
        for (int i = 0; i < n; ++i) {
            const double* row = &gs.estimator.gain[static_cast<std::size_t>(i * m) + 2 * c];
            est[static_cast<std::size_t>(i)] += row[0] * r0 + row[1] * r1;
        }
    }
    return est;
}

// Corrected -- the nominal epoch with the estimated errors est applied:
// the states moved, the measurements z rid of the estimated biases (a
// reference's differences have none).
Fix_Epoch Corrected(const Trial_Setup& t, const Nuisance_Draw& est, std::array<double, 2> z) {
    Fix_Epoch e = t.nominal;
    for (int j = 0; j < t.sats; ++j) {
        const double* x = &est[static_cast<std::size_t>(kNuisancePerSat * j)];
        e.states.pos[j] = Plus(e.states.pos[j], {x[0], x[1], x[2]});
        e.states.vel[j] = Plus(e.states.vel[j], {x[3], x[4], x[5]});
    }
    if (e.against_reference) {
        e.at_reference = Measure(e.setup, e.states, t.reference);
    } else {
        const std::array<double, 2> b = Bias_Of(*t.general, t.sats, est);
        z = {z[0] - b[0], z[1] - b[1]};
    }
    e.z = z;
    return e;
}

// One trial of the general algebra's system: the fix's error (ECEF, m)
// from the emitter's true place, or NaN when the solver did not settle.
Vec3 Run_General_Trial(const Trial_Setup& t, std::uint64_t seed, std::uint64_t k) {
    Trial_Rng g(seed, k);
    const General_Setup& gs = *t.general;
    Sat_States truth = t.nominal.states;
    const Nuisance_Draw e = Draw_Truth(gs, t.sats, truth, g);
    const double dh = t.ph->sigma_height_m * g.Normal();
    const Vec3 emitter = Geo_To_ECEF({t.lon, t.lat, t.height + dh});
    std::array<double, 2> z = Measured(t, truth, e, emitter, t.rTarget, g);
    if (t.with_reference) {
        const std::array<double, 2> zr = Measured(t, truth, e, t.reference, t.rReference, g);
        z = {z[0] - zr[0], z[1] - zr[1]};
    }
    const Fix_Epoch fe = Corrected(t, Estimate(t, truth, e, g), z);
    const Physics& ph = *t.ph;
    const Noise_Fn noise = [&ph](std::size_t, const Vec3& x) { return Noise_Of(ph, x); };
    const Fix_Point f = Refine_Fix(&fe, 1, noise, t.lon, t.lat, gs.height);
    if (!f.converged) return {kNan, kNan, kNan};
    return Geo_To_ECEF({f.lon_deg, f.lat_deg, gs.height(f.lon_deg, f.lat_deg)}) - emitter;
}

// One trial's fix error (ECEF, m), or NaN when the solver did not settle.
Vec3 Run_Trial(const Trial_Setup& t, std::uint64_t seed, std::uint64_t k) {
    if (t.general) return Run_General_Trial(t, seed, k);
    Trial_Rng g(seed, k);
    Sat_States truth = t.nominal.states;
    for (int j = 0; j < t.sats; ++j) {
        truth.pos[j] = Plus(truth.pos[j], Draw_Vec(t.sigmaPos, g));
        truth.vel[j] = Plus(truth.vel[j], Draw_Vec(t.sigmaVel, g));
    }
    const std::array<double, 2> n = Draw_Noise(t.rTarget, g);
    std::array<double, 2> z = Measure(t.nominal.setup, truth, t.target);
    z = {z[0] + n[0], z[1] + n[1]};
    if (t.with_reference) {
        const std::array<double, 2> nr = Draw_Noise(t.rReference, g);
        const std::array<double, 2> zr = Measure(t.nominal.setup, truth, t.reference);
        z = {z[0] - (zr[0] + nr[0]), z[1] - (zr[1] + nr[1])};
    }
    Fix_Epoch e = t.nominal;
    e.z = z;
    const Physics& ph = *t.ph;
    const Noise_Fn noise = [&ph](std::size_t, const Vec3& x) { return Noise_Of(ph, x); };
    const Fix_Point f = Refine_Fix(&e, 1, noise, t.lon, t.lat);
    if (!f.converged) return {kNan, kNan, kNan};
    return Geo_To_ECEF({f.lon_deg, f.lat_deg, 0.0}) - t.target;
}

// The R blocks of the target's and the reference's pairs.
void Noise_Blocks(const Physics& ph, const Vec3& t, Matrix3& rt, Matrix3& rr) {
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            rt = Linearise(m, t).r;
            if (const auto* ref = std::get_if<Linear_Of<M>>(&ph.reference)) rr = ref->r;
        },
        ph.model);
}

// Reduce -- the statistics of the trials' errors into r, in trial order.
void Reduce(const std::vector<Vec3>& err, const Local_Axes& ax, Simulation& r, bool keep) {
    const auto& p = r.p_en_m2;
    const double det = p[0] * p[2] - p[1] * p[1];
    double sum2 = 0.0, se = 0.0, sn = 0.0;
    int ok = 0, inside = 0;
    for (const Vec3& d : err) {
        if (!std::isfinite(d.x)) continue;
        const double e = Dot(d, ax.east), n = Dot(d, ax.north);
        if (keep) r.errors_en_m.push_back({e, n});
        ++ok;
        sum2 += Dot(d, d);
        se += e;
        sn += n;
        const double m2 = (p[2] * e * e - 2.0 * p[1] * e * n + p[0] * n * n) / det;
        inside += m2 <= kChi2Two95;
    }
    r.failed = r.trials - ok;
    r.rms_m = ok ? std::sqrt(sum2 / ok) : kNan;
    r.ratio = r.rms_m / r.gdop_m;
    r.inside95 = ok ? static_cast<double>(inside) / ok : kNan;
    r.bias_east_m = ok ? se / ok : kNan;
    r.bias_north_m = ok ? sn / ok : kNan;
}

}  // namespace

namespace {

// Node_Of -- the simulation at (lon, lat) before its trials: the model's P
// there and, where it has a fix, the trials' shared setup t (gs: the
// general algebra's, or null). False (and r all NaN) where the node does
// not see every satellite or has no fix. With the general algebra the node
// stands at the emitter's height, and sees the satellites from there.
bool Node_Of(const Scenario& s, const Physics& ph, const std::vector<State>& states, double lon,
             double lat, int trials, const General_Setup* gs, Simulation& r, Trial_Setup& t) {
    r.lon_deg = lon;
    r.lat_deg = lat;
    r.trials = trials;
    t.ph = &ph;
    t.general = gs;
    t.height = gs ? Height_Of(ph, lon, lat) : 0.0;
    t.target = Geo_To_ECEF({lon, lat, t.height});
    t.lon = lon;
    t.lat = lat;
    const Matrix3 p =
        gs ? General_At(ph, t.target, Geo_To_ECEF({lon, lat, 0.0}), nullptr)
           : std::visit([&](const auto& m) { return Covariance_With(m, ph.reference, t.target); },
                        ph.model);
    r.gdop_m = Gdop_Of(p);
    r.p_en_m2 = East_North(p, Axes_At(lon, lat));
    const bool visible = Sees_All(ph.horizon, t.target, Geodetic_Up_Deg(lon, lat));
    if (!visible || !std::isfinite(r.gdop_m)) {
        r.status = visible ? Node_Status::kNoFix : Node_Status::kNotVisible;
        r.gdop_m = r.rms_m = r.ratio = r.inside95 = r.bias_east_m = r.bias_north_m = kNan;
        r.failed = r.trials;
        return false;
    }
    t.nominal = Epoch_Of_States(s, states);
    t.with_reference = s.reference.has_value();
    if (t.with_reference) t.reference = Reference_Point(*s.reference);
    Noise_Blocks(ph, t.target, t.rTarget, t.rReference);
    t.sigmaPos = s.errors.sigma_sat_pos_m;
    t.sigmaVel = Inputs_Of(s.geometry).sigma_sat_vel ? s.errors.sigma_sat_vel_mps : 0.0;
    t.sats = Inputs_Of(s.geometry).satellites;
    return true;
}

// Cholesky_Factor -- lower-triangular L (row-major) with L L^T = c, c
// positive semi-definite: a column whose pivot is not positive stays zero
// (an error the covariance does not have). Factor_Live's factor, as the
// calibration's.
std::array<double, 36> Cholesky_Factor(const std::array<double, 36>& c) {
    std::vector<double> l;
    std::vector<bool> live;
    Factor_Live(std::vector<double>(c.begin(), c.end()), 6, l, live);
    std::array<double, 36> f{};
    std::copy(l.begin(), l.end(), f.begin());
    return f;
}

// General_Of -- what the general algebra's trials share, or null where ph
// has none: the satellites' factors and biases from the budget, the
// calibrators and their estimator from the prior S (before calibration).
std::unique_ptr<General_Setup> General_Of(const Scenario& s, const Physics& ph,
                                          const std::vector<State>& states, double t_utc_s) {
    if (!ph.budget.general) return nullptr;
    auto gs = std::make_unique<General_Setup>();
    for (std::size_t j = 0; j < ph.budget.sats.size() && j < 3; ++j) {
        gs->factor[j] = Cholesky_Factor(ph.budget.sats[j].cov_m);
        gs->sigma_delay[j] = ph.budget.sats[j].sigma_delay_s;
        gs->sigma_translation[j] = ph.budget.sats[j].sigma_translation_hz;
    }
    gs->bias = std::visit([](const auto& m) { return Bias_Columns_Of(m); }, ph.model);
    gs->height = Height_Fn_Of(ph);
    if (s.calibrators.empty()) return gs;
    const Nuisance prior = Prepare_Budget(s, states, t_utc_s).prior;
    const Calibrator_Set set = Calibrators_Of(s, states, prior.n / kNuisancePerSat);
    gs->estimator = Calibration_Of(prior, set.rows, set.noise);
    const Measure_Setup setup = Setup_Of(s);
    const Sat_States nominal = States_Of(states);
    for (std::size_t k = 0; k < s.calibrators.size(); ++k) {
        const Calibrator& c = s.calibrators[k];
        const Vec3 at = Geo_To_ECEF({c.lon_deg, c.lat_deg, c.height_m});
        gs->calibrators.push_back(
            {at, set.channels[k], c.sigma_pos_m, Measure(setup, nominal, at)});
    }
    return gs;
}

void Check_Trials(int trials) {
    if (!(trials >= 1 && trials <= 100000000))
        throw Input_Error("trials must lie in [1, 100000000], not " + std::to_string(trials));
}

}  // namespace

Simulation Simulate(const Scenario& s, double lon_deg, double lat_deg, const Simulate_Options& so,
                    const Run_Options& o) {
    const Fp_Guard fp;
    Check_Trials(so.trials);
    Check_Target(s, Target{"", lon_deg, lat_deg, 0.5});
    const Engine engine(s, so.t_utc_s);
    const Physics ph = Prepare_Physics(s, engine.states(), so.t_utc_s);
    Check_Terrain(s, ph, lon_deg, lon_deg, lat_deg, lat_deg);
    const std::unique_ptr<General_Setup> gs = General_Of(s, ph, engine.states(), so.t_utc_s);
    Simulation r;
    Trial_Setup t{};
    if (!Node_Of(s, ph, engine.states(), lon_deg, lat_deg, so.trials, gs.get(), r, t)) return r;
    Check_Weights(s, ph, &t.target, 1);
    std::vector<Vec3> err(static_cast<std::size_t>(so.trials));
    const std::int64_t items = (so.trials + kTrialsPerItem - 1) / kTrialsPerItem;
    auto first = [](std::int64_t item) { return item * kTrialsPerItem; };
    auto last = [&](std::int64_t item) {
        return std::min<std::int64_t>(so.trials, first(item) + kTrialsPerItem);
    };
    Run_Items(
        items, Thread_Count(o.threads, items), o, fp, so.trials, [](int) {},
        [&](int, std::int64_t item) {
            for (std::int64_t k = first(item); k < last(item); ++k)
                err[static_cast<std::size_t>(k)] =
                    Run_Trial(t, so.seed, static_cast<std::uint64_t>(k));
        },
        [&](std::int64_t item) { return last(item) - first(item); });
    Reduce(err, Axes_At(lon_deg, lat_deg), r, so.keep_errors);
    return r;
}

Simulation_Map Simulate_Map(const Scenario& s, const std::optional<Area>& area,
                            const Simulate_Options& so, const Run_Options& o) {
    const Fp_Guard fp;
    Check_Trials(so.trials);
    if (area) Check_Area(s, *area);
    const Area& a = area ? *area : (s.area ? *s.area : throw Error_At(s, "map", "no map area"));
    const Grid_Size n = Map_Size(s, a);
    const std::int64_t nodes = static_cast<std::int64_t>(n.n_lat) * n.n_lon;
    if (nodes * so.trials > 10000000000LL)
        throw Error_At(s, "map.step_deg",
                       std::to_string(nodes) + " nodes of " + std::to_string(so.trials) +
                           " trials are more than the 10^10 solves a simulated map may take");
    const Engine engine(s, so.t_utc_s);
    const Physics ph = Prepare_Physics(s, engine.states(), so.t_utc_s);
    Check_Terrain(s, ph, a.lon_min_deg, a.lon_max_deg, a.lat_min_deg, a.lat_max_deg);
    Check_Weights_Anywhere(s, ph, engine.states());
    const std::unique_ptr<General_Setup> gs = General_Of(s, ph, engine.states(), so.t_utc_s);
    const Grid_Axes g = Axes_Of(a.lat_min_deg, a.lon_min_deg, a.step_deg, n.n_lat, n.n_lon);
    Simulation_Map m;
    m.n_lat = n.n_lat;
    m.n_lon = n.n_lon;
    m.lat_deg.assign(g.lat.get(), g.lat.get() + n.n_lat);
    m.lon_deg.assign(g.cols.lon.get(), g.cols.lon.get() + n.n_lon);
    m.nodes.resize(static_cast<std::size_t>(nodes));
    Run_Items(
        nodes, Thread_Count(o.threads, nodes), o, fp, nodes, [](int) {},
        [&](int, std::int64_t k) {
            const std::size_t i = static_cast<std::size_t>(k / n.n_lon);
            const std::size_t j = static_cast<std::size_t>(k % n.n_lon);
            Simulation& r = m.nodes[static_cast<std::size_t>(k)];
            Trial_Setup t{};
            if (!Node_Of(s, ph, engine.states(), m.lon_deg[j], m.lat_deg[i], so.trials, gs.get(), r,
                         t))
                return;
            std::vector<Vec3> err(static_cast<std::size_t>(so.trials));
            // Node k's trials draw streams of their own: k trials further on.
            const std::uint64_t first =
                static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(so.trials);
            for (std::size_t q = 0; q < err.size(); ++q)
                err[q] = Run_Trial(t, so.seed, first + q);
            Reduce(err, Axes_At(r.lon_deg, r.lat_deg), r, false);
        },
        [](std::int64_t) { return std::int64_t{1}; });
    return m;
}

}  // namespace gdop
