// engine -- a scenario's maps, ellipses and point values, on the threads the
// caller asks for.
//
// A map is laid exactly as the map exports lay it (their counts and axes)
// and filled by their row kernels through the one model handle
// (models/model.h), so every value equals the export's bit for bit whatever
// the thread count: threads only choose which block of output they fill.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <variant>

#include "core/buffer.h"
#include "ellipse/ellipse.h"
#include "engine/budget.h"
#include "engine/parallel.h"
#include "engine/physics.h"
#include "geo/geo.h"
#include "geo/visibility.h"
#include "grid/grid.h"
#include "models/kernels/status.h"
#include "models/model.h"
#include "models/options.h"
#include "models/signal.h"
#include "scenario/check.h"
#if GDOP_HAVE_GEOGRAPHICLIB
#include "geo/outline.h"
#endif

namespace gdop {

int Source_Count(Geometry g) {
    return g == Geometry::k2X1D ? 2 : 3;
}

const char* Source_Key(Source s) {
    return Error_Sources()[static_cast<std::size_t>(s)].key;
}

const char* Source_Label(Source s) {
    return Error_Sources()[static_cast<std::size_t>(s)].label;
}

Errors Channel_Errors(const Scenario& s) {
    Errors e = s.errors;
    if (s.signal) {
        const Signal& g = *s.signal;
        const Stein_Bounds b = Stein_Bounds_Of(g.bandwidth_hz, g.integration_s, g.snr_db);
        e.sigma_time_s = b.sigma_time_s;
        e.sigma_freq_hz = b.sigma_freq_hz;
    }
    return e;
}

std::vector<Source> Sources_Of(const Scenario& s) {
    const bool height = s.emitter && s.emitter->sigma_height_m > 0.0;
    if (!s.calibrators.empty()) {
        std::vector<Source> out{Source::kNoise, Source::kCalibrated};
        if (height) out.push_back(Source::kHeight);
        return out;
    }
    std::vector<Source> out{Source::kNoise, Source::kSatPos};
    if (Source_Count(s.geometry) == 3) out.push_back(Source::kSatVel);
    const Geometry_Inputs in = Inputs_Of(s.geometry);
    bool delay = false, translation = false;
    for (const Satellite& sat : s.satellites) {
        delay = delay || sat.sigma_delay_s > 0.0;
        translation = translation || sat.sigma_translation_hz > 0.0;
    }
    if (delay && in.sigma_time) out.push_back(Source::kDelay);
    if (translation && in.sigma_freq) out.push_back(Source::kTranslation);
    if (height) out.push_back(Source::kHeight);
    return out;
}

namespace {

// A block of nodes no larger than this is one item of work: about a
// millisecond of the slowest per-node work (every source alone), well
// inside the 0.1 s in which a cancel must be seen.
constexpr int kItemNodes = 4096;

std::array<double, 6> State_Array(const State& s) {
    return {s.pos_m[0], s.pos_m[1], s.pos_m[2], s.vel_mps[0], s.vel_mps[1], s.vel_mps[2]};
}

std::array<double, 3> Station_Array(const Station& s) {
    return {s.lon_deg, s.lat_deg, s.height_m};
}

// The model of s with the satellites at states, prepared as the exports
// prepare theirs from the same numbers.
Model Prepare_Model(const Scenario& s, const std::vector<State>& states) {
    const Errors e = Channel_Errors(s);
    const Carriers& c = s.carriers;
    const auto a = State_Array(states[0]), b = State_Array(states[1]);
    switch (s.geometry) {
        case Geometry::k2X1D: {
            const auto g1 = Station_Array(s.stations[0]), g2 = Station_Array(s.stations[1]);
            return Prepare_2X1D(a.data(), b.data(), g1.data(), g2.data(), e.sigma_time_s,
                                e.sigma_sat_pos_m);
        }
        case Geometry::kDTFO: {
            const auto g1 = Station_Array(s.stations[0]);
            return Prepare_DTFO(a.data(), b.data(), g1.data(), e.sigma_time_s, e.sigma_freq_hz,
                                e.sigma_sat_pos_m, e.sigma_sat_vel_mps, c.freq_uplink_hz,
                                c.freq_downlink_hz);
        }
        case Geometry::k2DFO: {
            const auto d = State_Array(states[2]);
            return Prepare_2DFO(a.data(), b.data(), d.data(), e.sigma_freq_hz, e.sigma_sat_pos_m,
                                e.sigma_sat_vel_mps, c.freq_uplink_hz);
        }
    }
    throw Error_At(s, "geometry", "unknown geometry");
}

// The scenario's noise model on a model prepared from its numbers:
// independent channels replace the exports' R.
Model Apply_Noise_Model(Model model, const Errors& e) {
    if (e.noise_model == Noise_Model::kPerChannel)
        std::visit([&](auto& m) { Use_Channel_Noise(m, e.sigma_time_s, e.sigma_freq_hz); }, model);
    return model;
}

// The scenario's station-leg model on a model prepared, as the exports
// prepare theirs, with the referenced legs.
Model Apply_Station_Legs(Model model, const Scenario& s) {
    std::visit([&](auto& m) { Use_Station_Legs(m, Leg_Model_Of(s.model.station_legs)); }, model);
    return model;
}

// The model of s with the channels' sigmas of a calibrating emitter (the
// target's where it gives none).
Model Model_With_Sigmas(const Scenario& s, const std::vector<State>& states,
                        const std::optional<double>& sigma_time_s,
                        const std::optional<double>& sigma_freq_hz) {
    Scenario rs = s;
    const Errors target = Channel_Errors(s);
    rs.signal.reset();
    rs.errors = target;
    rs.errors.sigma_time_s = sigma_time_s.value_or(target.sigma_time_s);
    rs.errors.sigma_freq_hz = sigma_freq_hz.value_or(target.sigma_freq_hz);
    return Apply_Noise_Model(Apply_Station_Legs(Prepare_Model(rs, states), rs), rs.errors);
}

// The reference emitter's linearisation: the model with the reference's
// sigmas (the target's where it gives none), at the reference's place.
Reference_Linear Prepare_Reference(const Scenario& s, const std::vector<State>& states) {
    if (!s.reference) return std::monostate{};
    const Reference& r = *s.reference;
    const Model m = Model_With_Sigmas(s, states, r.sigma_time_s, r.sigma_freq_hz);
    const Vec3 p = Geo_To_ECEF({r.lon_deg, r.lat_deg, r.height_m});
    return std::visit([&](const auto& rm) { return Reference_Linear(Linearise(rm, p)); }, m);
}

}  // namespace

Calibrator_Set Calibrators_Of(const Scenario& s, const std::vector<State>& states, int n_sats) {
    Calibrator_Set set;
    for (const Calibrator& c : s.calibrators) {
        const Model m = Model_With_Sigmas(s, states, c.sigma_time_s, c.sigma_freq_hz);
        const Vec3 p = Geo_To_ECEF({c.lon_deg, c.lat_deg, c.height_m});
        std::visit(
            [&](const auto& cm) {
                const auto l = Linearise(cm, p);
                set.rows.push_back(Nuisance_Rows_Of(cm, l, n_sats, false));
                set.channels.push_back(l.r);
                Matrix3 r = l.r;
                const double v = Square(c.sigma_pos_m);
                for (int a = 0; a < 2; ++a)
                    for (int b = 0; b < 2; ++b)
                        r[static_cast<std::size_t>(3 * a + b)] +=
                            v * (l.h[static_cast<std::size_t>(3 * a)] *
                                     l.h[static_cast<std::size_t>(3 * b)] +
                                 l.h[static_cast<std::size_t>(3 * a + 1)] *
                                     l.h[static_cast<std::size_t>(3 * b + 1)] +
                                 l.h[static_cast<std::size_t>(3 * a + 2)] *
                                     l.h[static_cast<std::size_t>(3 * b + 2)]);
                set.noise.push_back(r);
            },
            m);
    }
    return set;
}

namespace {

// Calibrated_Budget -- Prepare_Budget, its S replaced by the calibrators'
// posterior where s has calibrators.
Error_Budget Calibrated_Budget(const Scenario& s, const std::vector<State>& states,
                               double t_utc_s) {
    Error_Budget b = Prepare_Budget(s, states, t_utc_s);
    if (!s.calibrators.empty()) {
        const Calibrator_Set c = Calibrators_Of(s, states, b.prior.n / kNuisancePerSat);
        b.prior = Calibrate(b.prior, c.rows, c.noise);
    }
    return b;
}

// The satellites every node must see; none when visibility is off.
Horizon_Test Prepare_Horizon(const Scenario& s, const std::vector<State>& states) {
    if (!s.visibility.enabled) return {};
    Vec3 sats[3];
    const int n = static_cast<int>(std::min<std::size_t>(states.size(), 3));
    for (int k = 0; k < n; ++k)
        sats[k] = Vec3_From(states[static_cast<std::size_t>(k)].pos_m.data());
    return Horizon_Test_Of(sats, n, s.visibility.min_elevation_deg);
}

Node_Status Status_Of(double gdop_m) {
    return std::isfinite(gdop_m) ? Node_Status::kValue : Node_Status::kNoFix;
}

// Where one block of a map goes: GDOP, each source alone (or none), mask;
// node (i, j) of the block at (i - row0) * cols + j.
struct Block_Out {
    double* gdop;
    double* sources[kMaxSources];
    int n_sources;
    Node_Status* mask;
};

// The status pass writes the engine's codes.
static_assert(static_cast<std::uint8_t>(Node_Status::kValue) == kStatusValue &&
                  static_cast<std::uint8_t>(Node_Status::kNotVisible) == kStatusNotVisible &&
                  static_cast<std::uint8_t>(Node_Status::kNoFix) == kStatusNoFix,
              "status codes");

// Mark_Block -- every node's status of rows [row0, row1) of axes, from its
// value, and NaN with kNotVisible at the nodes that do not see every
// satellite of h (models/kernels/status.h, on the map kernels' lanes).
void Mark_Block(const Horizon_Test& h, const Grid_Axes& axes, int row0, int row1,
                const Block_Out& out) {
    const std::size_t cols = static_cast<std::size_t>(axes.cols.n);
    for (int i = row0; i < row1; ++i) {
        const std::size_t first = static_cast<std::size_t>(i - row0) * cols;
        double* sources[kMaxSources];
        for (int q = 0; q < out.n_sources; ++q)
            sources[q] = out.sources[q] + first;
        Mark_Map_Row(h, axes.lat[i], axes.cols.n, axes.cols.cosLon.get(), axes.cols.sinLon.get(),
                     {out.gdop + first, sources, out.n_sources,
                      reinterpret_cast<std::uint8_t*>(out.mask + first)});
    }
}

}  // namespace

// General_At -- P at node t (at the emitter's height) by the general error
// algebra (models/budget.h) and, with p5 non-null, the P of each of the six
// sources in Source order. foot is t's point on the ellipsoid, whose
// surface row (the normal there) holds the fix at the height; an uncertain
// height moves the constraint along it, variance |row|^2 sigma^2.
Matrix3 General_At(const Physics& ph, const Vec3& t, const Vec3& foot, Matrix3* p5) {
    return std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            Linear_Of<M> l = Linearise_With(m, ph.reference, t);
            const Vec3 row = Surface_Row(foot);
            l.h[6] = row.x;
            l.h[7] = row.y;
            l.h[8] = row.z;
            l.r[8] = l.r[8] + Dot(row, row) * Square(ph.sigma_height_m);
            const bool referenced = std::holds_alternative<Linear_Of<M>>(ph.reference);
            const Nuisance_Rows b =
                Nuisance_Rows_Of(m, l, ph.budget.prior.n / kNuisancePerSat, referenced);
            return General_Covariance(l.h, l.r, b, ph.budget.prior, p5);
        },
        ph.model);
}

// Check_Terrain -- refuse the box [lon0, lon1] x [lat0, lat1] (deg) where
// the terrain model does not cover it, naming its extent.
void Check_Terrain(const Scenario& s, const Physics& ph, double lon0, double lon1, double lat0,
                   double lat1) {
    if (!ph.terrain || ph.terrain->Covers(lon0, lon1, lat0, lat1)) return;
    throw Error_At(s, "emitter.terrain",
                   "lon " + Show(lon0) + ".." + Show(lon1) + " deg, lat " + Show(lat0) + ".." +
                       Show(lat1) + " deg lies outside the terrain model " + ph.terrain->path() +
                       ", which covers " + ph.terrain->Extent_Text());
}

// Height_Of -- the emitter's height at lon, lat (deg): the terrain's or the
// scenario's.
double Height_Of(const Physics& ph, double lon_deg, double lat_deg) {
    return ph.terrain ? ph.terrain->Height_At(lon_deg, lat_deg) : ph.height_m;
}

// Raised -- whether ph stands its emitters above the ellipsoid (a height or
// a terrain model): they then see the satellites from there.
bool Raised(const Physics& ph) {
    return ph.terrain || ph.height_m != 0.0;
}

// Seen_From -- the point (ECEF, m) the node at lon, lat (deg) tests its
// horizon from: ground, its point on the ellipsoid, unless ph raises it.
Vec3 Seen_From(const Physics& ph, double lon_deg, double lat_deg, const Vec3& ground) {
    if (!Raised(ph)) return ground;
    return Geo_To_ECEF({lon_deg, lat_deg, Height_Of(ph, lon_deg, lat_deg)});
}

namespace {

// Fill_General -- the values of rows [row0, row1) of axes into out by
// General_At. Raised emitters (Raised) test the horizon from their own
// point here, where it is formed, and their statuses are written here:
// NaN and kNotVisible where they do not see every satellite.
void Fill_General(const Physics& ph, const Grid_Axes& axes, int row0, int row1,
                  const Block_Out& out) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const bool raised = Raised(ph);
    Matrix3 p5[kMaxSources];
    std::size_t k = 0;
    for (int i = row0; i < row1; ++i) {
        const Geo_Row row = Geo_Row_Of(axes.lat[i], ph.height_m);
        const Geo_Row surface = Geo_Row_Of(axes.lat[i], 0.0);
        const double sinLat = std::sin(axes.lat[i] * kDegToRad);
        for (int j = 0; j < axes.cols.n; ++j, ++k) {
            const double cosLon = axes.cols.cosLon[j], sinLon = axes.cols.sinLon[j];
            // On terrain each node has its own height.
            const Geo_Row here =
                ph.terrain ? Geo_Row_Of(axes.lat[i], Height_Of(ph, axes.cols.lon[j], axes.lat[i]))
                           : row;
            const Vec3 t = Geo_Combine(here, cosLon, sinLon);
            if (raised &&
                !Sees_All(ph.horizon, t, Geodetic_Up(surface.cosLat, sinLat, cosLon, sinLon))) {
                out.gdop[k] = nan;
                for (int q = 0; q < out.n_sources; ++q)
                    out.sources[q][k] = nan;
                out.mask[k] = Node_Status::kNotVisible;
                continue;
            }
            const Vec3 foot = Geo_Combine(surface, cosLon, sinLon);
            out.gdop[k] = Gdop_Of(General_At(ph, t, foot, out.n_sources > 0 ? p5 : nullptr));
            for (int q = 0; q < out.n_sources; ++q)
                out.sources[q][k] =
                    Gdop_Of(p5[static_cast<int>(ph.sources[static_cast<std::size_t>(q)])]);
            if (raised) out.mask[k] = Status_Of(out.gdop[k]);
        }
    }
}

// Fill_Block -- rows [row0, row1) of axes into out. Without a reference
// the exports' row kernels fill the values; with one, the same kernels
// form each node's difference from the reference (the values of
// Covariance_With node by node). Then one pass marks every node's status
// and sets the nodes that do not see every satellite to NaN.
void Fill_Block(const Physics& ph, const Grid_Axes& axes, int row0, int row1,
                const Block_Out& out) {
    if (ph.budget.general) {
        Fill_General(ph, axes, row0, row1, out);
        if (!Raised(ph)) Mark_Block(ph.horizon, axes, row0, row1, out);
        return;
    }
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if (const auto* ref = std::get_if<Linear_Of<M>>(&ph.reference))
                Map_Rows(m, *ref, axes, row0, row1, out.gdop);
            else
                Map_Rows(m, axes, row0, row1, out.gdop);
        },
        ph.model);
    const int cols = axes.cols.n;
    if (out.n_sources > 0)
        std::visit(
            [&](const auto& m) {
                using M = std::decay_t<decltype(m)>;
                Matrix3 p[kMaxSources]{};  // set before use; zeroed for the compiler
                std::size_t k = 0;
                for (int i = row0; i < row1; ++i) {
                    const Geo_Row row = Geo_Row_Of(axes.lat[i], 0.0);
                    for (int j = 0; j < cols; ++j, ++k) {
                        const Vec3 t = Geo_Combine(row, axes.cols.cosLon[j], axes.cols.sinLon[j]);
                        const int ns =
                            Source_Covariances_Of<M>(Linearise_With(m, ph.reference, t), p);
                        for (int q = 0; q < ns; ++q)
                            out.sources[q][k] = Gdop_Of(p[q]);
                    }
                }
            },
            ph.model);
    Mark_Block(ph.horizon, axes, row0, row1, out);
}

// Slice_Into -- row i, columns [c0, c1) of g as a one-row grid in s, whose
// arrays hold at least kItemNodes columns; the values are copies, so every
// node is where the full grid puts it.
void Slice_Into(const Grid_Axes& g, int i, int c0, int c1, Grid_Axes& s) {
    s.nLat = 1;
    s.lat[0] = g.lat[i];
    s.cols.n = c1 - c0;
    for (int j = c0; j < c1; ++j) {
        s.cols.lon[j - c0] = g.cols.lon[j];
        s.cols.cosLon[j - c0] = g.cols.cosLon[j];
        s.cols.sinLon[j - c0] = g.cols.sinLon[j];
    }
}

// First touch of a large map's huge pages, one 2 MiB block at a time from
// a counter: each page is zeroed by one thread while the others zero
// theirs. Rows taken straight away would send every thread into the same
// few blocks at once, each zeroing a copy of one page for the kernel to
// drop. Small pages need none of this: the rows touch them as they go.
// Gigabytes take seconds to fault in, so cancel (may be null) is polled
// per block; the threads then leave for Run_Items to see it. The calling
// thread also runs poll (may be null) per block, which reports progress:
// a caller that cancels from its progress callback (Python's Ctrl-C) is
// heard while the pages are touched, not only once the rows begin.
class Page_Toucher {
  public:
    Page_Toucher(std::vector<Values*> arrays, std::size_t n, const std::atomic<bool>* cancel)
        : arrays_(std::move(arrays)), n_(n), cancel_(cancel) {
        per_block_ = Values::kBlockBytes / sizeof(double);
        blocks_each_ = (n_ + per_block_ - 1) / per_block_;
        blocks_ = blocks_each_ * arrays_.size();
    }
    template <class Poll>
    void operator()(const Poll* poll) {
        const std::size_t stride = 4096 / sizeof(double);
        for (;;) {
            if (poll) (*poll)();
            if (Cancelled()) return;
            const std::size_t b = next_.fetch_add(1, std::memory_order_relaxed);
            if (b >= blocks_) break;
            double* v = arrays_[b / blocks_each_]->data();
            const std::size_t k1 = std::min(n_, (b % blocks_each_ + 1) * per_block_);
            for (std::size_t k = b % blocks_each_ * per_block_; k < k1; k += stride)
                v[k] = 0.0;
            touched_.fetch_add(1, std::memory_order_release);
        }
        // The last blocks take one page's zeroing to finish.
        while (touched_.load(std::memory_order_acquire) < blocks_ && !Cancelled())
            std::this_thread::yield();
    }

  private:
    bool Cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

    std::vector<Values*> arrays_;
    std::size_t n_, per_block_ = 1, blocks_each_ = 0, blocks_ = 0;
    const std::atomic<bool>* cancel_;
    std::atomic<std::size_t> next_{0}, touched_{0};
};

}  // namespace

Leg_Model Leg_Model_Of(Station_Legs l) {
    return l == Station_Legs::kRelayed ? Leg_Model::kRelayed : Leg_Model::kReferenced;
}

// Read_Terrain -- the scenario's terrain model, or null.
std::shared_ptr<const Terrain> Read_Terrain(const Scenario& s) {
    if (!s.emitter || s.emitter->terrain.empty()) return nullptr;
#if GDOP_HAVE_GDAL
    try {
        return Terrain::Read(s.emitter->terrain);
    } catch (const Input_Error& e) {
        throw Error_At(s, "emitter.terrain", e.what());
    }
#else
    throw Error_At(s, "emitter.terrain", "this build reads no terrain models (no GDAL)");
#endif
}

Physics Prepare_Physics(const Scenario& s, const std::vector<State>& states, double t_utc_s) {
    return {Apply_Noise_Model(Apply_Station_Legs(Prepare_Model(s, states), s), Channel_Errors(s)),
            Prepare_Reference(s, states),
            Prepare_Horizon(s, states),
            Calibrated_Budget(s, states, t_utc_s),
            Sources_Of(s),
            s.emitter ? s.emitter->height_m : 0.0,
            s.emitter ? s.emitter->sigma_height_m : 0.0,
            Read_Terrain(s)};
}

Grid_Size Map_Size(const Scenario& s, const std::optional<Area>& area) {
    const Fp_Guard fp;
    if (!area && !s.area) throw Error_At(s, "map", "no map area");
    const Area& a = area ? *area : *s.area;
    int n_lat = 0, n_lon = 0;
    try {
        n_lat = Grid_Count(a.lat_min_deg, a.lat_max_deg, a.step_deg);
        n_lon = Grid_Count(a.lon_min_deg, a.lon_max_deg, a.step_deg);
    } catch (const std::bad_alloc&) {
        n_lat = -1;
    }
    const std::int64_t n = static_cast<std::int64_t>(n_lat) * n_lon;
    if (n_lat < 1 || n_lon < 1 || n >= kMaxElements)
        throw Error_At(s, "map.step_deg",
                       "a step of " + Show(a.step_deg) +
                           " deg lays too many nodes over the area (the limit is 536870911 "
                           "nodes)");
    return {n_lat, n_lon};
}

struct Engine::Impl {
    Scenario s;
    std::vector<State> states;
    std::optional<double> epoch_utc_s;  // t_utc_s, when a satellite moves
    Physics physics;
};

Engine::Engine(Scenario s, double t_utc_s) : Engine(std::move(s), t_utc_s, nullptr) {}

Engine::Engine(Scenario s, double t_utc_s, const std::vector<State>& states)
    : Engine(std::move(s), t_utc_s, &states) {}

Engine::Engine(Scenario s, double t_utc_s, const std::vector<State>* given) {
    const Fp_Guard fp;
    Check_Scenario(s);
    if (given && given->size() != s.satellites.size())
        throw Input_Error("states: " + std::to_string(given->size()) + " given for " +
                          std::to_string(s.satellites.size()) + " satellites");
    std::vector<State> states;
    for (std::size_t k = 0; k < s.satellites.size(); ++k) {
        const Satellite& sat = s.satellites[k];
        states.push_back(!sat.trajectory ? sat.state
                         : given         ? (*given)[k]
                                         : sat.trajectory->State_At(t_utc_s));
    }
    // Moving satellites are checked where they are at t_utc_s, as fixed ones
    // (the stations' and the reference's sight of them included).
    bool moving = false;
    for (const Satellite& sat : s.satellites)
        moving = moving || sat.trajectory;
    if (moving) {
        Scenario at = s;
        for (std::size_t k = 0; k < at.satellites.size(); ++k) {
            at.satellites[k].state = states[k];
            at.satellites[k].trajectory.reset();
        }
        Check_Scenario(at);
    }
    Physics ph = Prepare_Physics(s, states, t_utc_s);
    const std::optional<double> epoch = moving ? std::optional<double>(t_utc_s) : std::nullopt;
    impl_ = std::make_unique<Impl>(Impl{std::move(s), std::move(states), epoch, ph});
}

Engine::~Engine() = default;
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;

const Scenario& Engine::scenario() const {
    return impl_->s;
}

const std::vector<State>& Engine::states() const {
    return impl_->states;
}

const std::vector<Satellite_Errors>& Engine::satellite_errors() const {
    return impl_->physics.budget.sats;
}

namespace {

// How a map's nodes are cut into items of work. Short rows go in chunks of
// whole rows, long rows in blocks of columns; either way an item is one
// contiguous block of the map, at most kItemNodes nodes (or 16 rows).
struct Map_Plan {
    int n_lat, n_lon;
    bool by_rows;
    int rows_per_item, items_per_row;

    Map_Plan(int lat, int lon)
        : n_lat(lat),
          n_lon(lon),
          by_rows(lon <= kItemNodes),
          rows_per_item(by_rows ? std::clamp(kItemNodes / lon, 1, 16) : 1),
          items_per_row(by_rows ? 1 : (lon + kItemNodes - 1) / kItemNodes) {}

    std::int64_t Items() const {
        return by_rows ? (n_lat + rows_per_item - 1) / rows_per_item
                       : static_cast<std::int64_t>(n_lat) * items_per_row;
    }
    // Rows [row0, row1) and columns [col0, col1) of item k.
    int Row0(std::int64_t k) const {
        return static_cast<int>(by_rows ? k * rows_per_item : k / items_per_row);
    }
    int Row1(std::int64_t k) const {
        return by_rows ? std::min(n_lat, Row0(k) + rows_per_item) : Row0(k) + 1;
    }
    int Col0(std::int64_t k) const {
        return by_rows ? 0 : static_cast<int>(k % items_per_row) * kItemNodes;
    }
    int Col1(std::int64_t k) const {
        return by_rows ? n_lon : std::min(n_lon, Col0(k) + kItemNodes);
    }
    std::int64_t Nodes(std::int64_t k) const {
        return static_cast<std::int64_t>(Row1(k) - Row0(k)) * (Col1(k) - Col0(k));
    }
    std::size_t First(std::int64_t k) const {
        return static_cast<std::size_t>(Row0(k)) * static_cast<std::size_t>(n_lon) +
               static_cast<std::size_t>(Col0(k));
    }
};

// Map_Storage -- m sized for n_lat x n_lon nodes, with the axes of g, its
// storage reused where it has room. Returns the large arrays freshly
// allocated, whose pages the map's threads touch first.
std::vector<Values*> Map_Storage(Map& m, const Grid_Axes& g, int n_lat, int n_lon, int sources,
                                 const std::vector<Source>& ph_sources) {
    const std::size_t n = static_cast<std::size_t>(n_lat) * static_cast<std::size_t>(n_lon);
    m.n_lat = n_lat;
    m.n_lon = n_lon;
    m.lat_deg.assign(g.lat.get(), g.lat.get() + n_lat);
    m.lon_deg.assign(g.cols.lon.get(), g.cols.lon.get() + n_lon);
    std::vector<Values*> fresh;
    auto values = [&fresh, n](Values& v) {
        if (v.Fit(n) && v.huge()) fresh.push_back(&v);
    };
    values(m.gdop_m);
    m.sources_m.resize(static_cast<std::size_t>(sources));
    m.sources.assign(ph_sources.begin(), ph_sources.begin() + sources);
    for (Values& v : m.sources_m)
        values(v);
    m.mask.Fit(n);
    return fresh;
}

// Map_Area -- the area a map covers: area when given, else the scenario's
// [map]. Throws Input_Error for a refused area or none.
const Area& Map_Area(const Scenario& s, const std::optional<Area>& area) {
    if (area) Check_Area(s, *area);
    return area ? *area : (s.area ? *s.area : throw Error_At(s, "map", "no map area"));
}

// Fill_Item -- item k of plan over g into out; a long row's block through
// the thread's one-row slice.
void Fill_Item(const Physics& ph, const Grid_Axes& g, const Map_Plan& plan, std::int64_t k,
               Grid_Axes& slice, const Block_Out& out) {
    if (plan.by_rows) {
        Fill_Block(ph, g, plan.Row0(k), plan.Row1(k), out);
    } else {
        Slice_Into(g, plan.Row0(k), plan.Col0(k), plan.Col1(k), slice);
        Fill_Block(ph, slice, 0, 1, out);
    }
}

// Slices_For -- one one-row grid per thread when plan cuts rows (otherwise
// one without columns stands in unused: a slice's trig for kItemNodes
// columns cost more than a small map's nodes, 40 us a map).
std::vector<Grid_Axes> Slices_For(const Map_Plan& plan, int threads) {
    std::vector<Grid_Axes> slices;
    for (int t = 0; t < (plan.by_rows ? 1 : threads); ++t)
        slices.push_back(Axes_Of(0.0, 0.0, 0.0, 1, plan.by_rows ? 0 : kItemNodes));
    return slices;
}

// In_Rows -- o with its progress counted in whole rows of n_lon nodes; o
// must outlive the result.
Run_Options In_Rows(const Run_Options& o, int n_lon) {
    Run_Options ro = o;
    if (o.progress)
        ro.progress = [&o, n_lon](std::int64_t nodes, std::int64_t total) {
            o.progress(nodes / n_lon, total / n_lon);
        };
    return ro;
}

Block_Out Out_At(Map& m, std::size_t first) {
    Block_Out b{
        m.gdop_m.data() + first, {}, static_cast<int>(m.sources_m.size()), m.mask.data() + first};
    for (std::size_t q = 0; q < m.sources_m.size(); ++q)
        b.sources[q] = m.sources_m[q].data() + first;
    return b;
}

}  // namespace

Map Engine::Compute_Map(const std::optional<Area>& area, const Run_Options& o) const {
    return Compute_Map(area, o, nullptr);
}

Map Engine::Compute_Map(const std::optional<Area>& area, const Run_Options& o,
                        const Block_Fn& on_block) const {
    Map r;
    Compute_Map_Into(r, area, o, on_block);
    return r;
}

void Engine::Compute_Map_Into(Map& r, const std::optional<Area>& area, const Run_Options& o,
                              const Block_Fn& on_block) const {
    const Fp_Guard fp;
    const Scenario& s = impl_->s;
    const Area& a = Map_Area(s, area);
    const Grid_Size size = Map_Size(s, a);
    Check_Map_Memory(s, a, o.by_source);
    Check_Terrain(s, impl_->physics, a.lon_min_deg, a.lon_max_deg, a.lat_min_deg, a.lat_max_deg);
    // Counts, then axes, exactly as the map exports lay them.
    const Grid_Axes g = Axes_Of(a.lat_min_deg, a.lon_min_deg, a.step_deg, size.n_lat, size.n_lon);
    std::vector<Values*> large = Map_Storage(
        r, g, size.n_lat, size.n_lon,
        o.by_source ? static_cast<int>(impl_->physics.sources.size()) : 0, impl_->physics.sources);
    r.geometry = s.geometry;
    r.area = a;
    r.epoch_utc_s = impl_->epoch_utc_s;
    r.states = impl_->states;

    const Map_Plan plan(size.n_lat, size.n_lon);
    const int threads = Thread_Count(o.threads, plan.Items());
    std::vector<Grid_Axes> slices = Slices_For(plan, threads);
    Page_Toucher touch(std::move(large), r.gdop_m.size(), o.cancel);

    auto fill = [&](int thread, std::int64_t k) {
        const std::size_t first = plan.First(k);
        Fill_Item(impl_->physics, g, plan, k, slices[plan.by_rows ? 0 : thread], Out_At(r, first));
        if (on_block)
            on_block(first, static_cast<std::size_t>(plan.Nodes(k)), r.gdop_m.data() + first,
                     r.mask.data() + first);
    };
    const Run_Options ro = In_Rows(o, size.n_lon);
    // No rows yet while the pages are touched, reported as often as rows are.
    auto shown = std::chrono::steady_clock::now();
    auto poll = [&ro, &shown, total = static_cast<std::int64_t>(r.gdop_m.size())] {
        if (!ro.progress || std::chrono::steady_clock::now() - shown < kProgressPeriod) return;
        shown = std::chrono::steady_clock::now();
        ro.progress(0, total);
    };
    Run_Items(
        plan.Items(), threads, ro, fp, static_cast<std::int64_t>(r.gdop_m.size()),
        [&](int thread) { touch(thread == 0 ? &poll : nullptr); }, fill,
        [&plan](std::int64_t k) { return plan.Nodes(k); });
}

void Engine::Compute_Blocks(const std::optional<Area>& area, const Run_Options& o,
                            const Block_Fn& on_block) const {
    const Fp_Guard fp;
    const Scenario& s = impl_->s;
    const Area& a = Map_Area(s, area);
    const Grid_Size size = Map_Size(s, a);
    Check_Terrain(s, impl_->physics, a.lon_min_deg, a.lon_max_deg, a.lat_min_deg, a.lat_max_deg);
    const Grid_Axes g = Axes_Of(a.lat_min_deg, a.lon_min_deg, a.step_deg, size.n_lat, size.n_lon);
    const Map_Plan plan(size.n_lat, size.n_lon);
    const int threads = Thread_Count(o.threads, plan.Items());
    std::vector<Grid_Axes> slices = Slices_For(plan, threads);
    // Each thread's block (at most kItemNodes nodes), refilled item after
    // item: it stays in that core's cache for on_block.
    const auto per = static_cast<std::size_t>(kItemNodes);
    std::unique_ptr<double[]> values(new double[per * static_cast<std::size_t>(threads)]);
    std::unique_ptr<Node_Status[]> mask(new Node_Status[per * static_cast<std::size_t>(threads)]);
    auto fill = [&](int thread, std::int64_t k) {
        const std::size_t at = per * static_cast<std::size_t>(thread);
        const Block_Out out{values.get() + at, {}, 0, mask.get() + at};
        Fill_Item(impl_->physics, g, plan, k, slices[plan.by_rows ? 0 : thread], out);
        on_block(plan.First(k), static_cast<std::size_t>(plan.Nodes(k)), out.gdop, out.mask);
    };
    const std::int64_t total = static_cast<std::int64_t>(size.n_lat) * size.n_lon;
    Run_Items(
        plan.Items(), threads, In_Rows(o, size.n_lon), fp, total, [](int) {}, fill,
        [&plan](std::int64_t k) { return plan.Nodes(k); });
}

void Engine::Evaluate(const double* lon_deg, const double* lat_deg, std::size_t n, double* gdop_m,
                      Node_Status* mask, const Run_Options& o) const {
    const Fp_Guard fp;
    const Physics& ph = impl_->physics;
    if (n == 0) return;
    for (std::size_t k = 0; ph.terrain && k < n; ++k)
        if (std::isfinite(lon_deg[k]) && std::isfinite(lat_deg[k]))
            Check_Terrain(impl_->s, ph, lon_deg[k], lon_deg[k], lat_deg[k], lat_deg[k]);
    const std::int64_t items = static_cast<std::int64_t>((n + kItemNodes - 1) / kItemNodes);
    const int threads = Thread_Count(o.threads, items);
    auto first_of = [](std::int64_t item) { return static_cast<std::size_t>(item) * kItemNodes; };
    auto last_of = [&](std::int64_t item) { return std::min(n, first_of(item) + kItemNodes); };
    Run_Items(
        items, threads, o, fp, static_cast<std::int64_t>(n), [](int) {},
        [&](int, std::int64_t item) {
            std::visit(
                [&](const auto& m) {
                    for (std::size_t k = first_of(item); k < last_of(item); ++k) {
                        // The node as a map places it: at height 0, its
                        // longitude's cosine and sine from the same degrees.
                        const Vec3 t = Geo_To_ECEF({lon_deg[k], lat_deg[k], 0.0});
                        if (!Sees_All(ph.horizon, Seen_From(ph, lon_deg[k], lat_deg[k], t),
                                      Geodetic_Up_Deg(lon_deg[k], lat_deg[k]))) {
                            gdop_m[k] = std::numeric_limits<double>::quiet_NaN();
                            mask[k] = Node_Status::kNotVisible;
                            continue;
                        }
                        gdop_m[k] = ph.budget.general
                                        ? Gdop_Of(General_At(
                                              ph,
                                              Geo_To_ECEF({lon_deg[k], lat_deg[k],
                                                           Height_Of(ph, lon_deg[k], lat_deg[k])}),
                                              t, nullptr))
                                        : Gdop_Of(Covariance_With(m, ph.reference, t));
                        mask[k] = Status_Of(gdop_m[k]);
                    }
                },
                ph.model);
        },
        [&](std::int64_t item) {
            return static_cast<std::int64_t>(last_of(item) - first_of(item));
        });
}

namespace {

// Fill_Shape -- status, axes, orientation and CEP of e from its covariance
// at target t; whether the covariance is finite (a fix is possible).
bool Fill_Shape(Ellipse& e, const Target& t) {
    const Matrix3& p = e.p_ecef_m2;
    bool finite = true;
    for (double v : p)
        finite = finite && std::isfinite(v);
    e.status = finite ? Node_Status::kValue : Node_Status::kNoFix;
    const Ellipse_Shape shape = Ellipse_Shape_Of(p, t.lon_deg, t.lat_deg, t.probability);
    e.semi_major_m = shape.a1;
    e.semi_minor_m = shape.a2;
    // Clockwise from north in [0, 180), from the shape's counter-clockwise
    // angle from east.
    double az = 90.0 - shape.theta * (180.0 / kPi);
    az = std::fmod(az, 180.0);
    if (az < 0.0) az += 180.0;
    e.orientation_deg = az;
    // One-sigma axes: the probability whose scale factor -2 ln(1 - p) is 1.
    const Ellipse_Shape sigma = Ellipse_Shape_Of(p, t.lon_deg, t.lat_deg, 1.0 - std::exp(-0.5));
    e.sigma_major_m = sigma.a1;
    e.sigma_minor_m = sigma.a2;
    e.cep50_m =
        finite ? Cep50(e.sigma_major_m, e.sigma_minor_m) : std::numeric_limits<double>::quiet_NaN();
    return finite;
}

// Ellipse_Covariances -- P at the target pt and each source's P in the
// order of ph.sources, by the row kernels' sequence or the general algebra.
Matrix3 Ellipse_Covariances(const Physics& ph, const Target& t, const Vec3& pt, Matrix3* ps) {
    if (ph.budget.general) {
        Matrix3 p5[kMaxSources];
        const Matrix3 p = General_At(
            ph, Geo_To_ECEF({t.lon_deg, t.lat_deg, Height_Of(ph, t.lon_deg, t.lat_deg)}), pt, p5);
        for (std::size_t q = 0; q < ph.sources.size(); ++q)
            ps[q] = p5[static_cast<int>(ph.sources[q])];
        return p;
    }
    return std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            Source_Covariances_Of<M>(Linearise_With(m, ph.reference, pt), ps);
            return Covariance_With(m, ph.reference, pt);
        },
        ph.model);
}

}  // namespace

Ellipse Engine::Compute_Ellipse(const std::optional<Target>& target) const {
    const Fp_Guard fp;
    const Scenario& s = impl_->s;
    if (target) Check_Target(s, *target);
    {
        const Target& at = target ? *target : (s.target ? *s.target : Target{});
        Check_Terrain(s, impl_->physics, at.lon_deg, at.lon_deg, at.lat_deg, at.lat_deg);
    }
    const Target& t =
        target ? *target
               : (s.target ? *s.target : throw Error_At(s, "ellipse", "no ellipse target"));
    Ellipse r;
    r.target = t;
    // The target as the ellipse exports place it: its longitude and
    // latitude at height 0.
    const Geo_Point e{t.lon_deg, t.lat_deg, 0.0};
    const Vec3 pt = Geo_To_ECEF(e);
    const Physics& ph = impl_->physics;
    Matrix3 ps[kMaxSources];
    const bool visible = Sees_All(ph.horizon, Seen_From(ph, t.lon_deg, t.lat_deg, pt),
                                  Geodetic_Up_Deg(t.lon_deg, t.lat_deg));
    Matrix3 full = Ellipse_Covariances(ph, t, pt, ps);
    // a target that does not see every satellite has no fix
    if (!visible) full.fill(std::numeric_limits<double>::quiet_NaN());
    std::copy(full.begin(), full.end(), r.p_ecef_m2.begin());
    const int ns = static_cast<int>(ph.sources.size());
    const Matrix3& p = r.p_ecef_m2;
    int count = 0;
    const Doubles trace(Ellipse_Points(p, e, &count, t.probability));
    r.trace_deg.assign(trace.get(), trace.get() + count);
    r.gdop_m = Gdop_Of(p);
    [[maybe_unused]] const bool finite = Fill_Shape(r, t);
    if (!visible) r.status = Node_Status::kNotVisible;
#if GDOP_HAVE_GEOGRAPHICLIB
    // The outline on the ellipsoid, where the ellipse has one.
    if (finite) {
        r.outline_deg.resize(kOutlineSegments + 1);
        if (!Geodesic_Outline(t.lon_deg, t.lat_deg, r.semi_major_m, r.semi_minor_m,
                              r.orientation_deg, kOutlineSegments, r.outline_deg.data()))
            r.outline_deg.clear();
    }
#endif
    const double total = (p[0] + p[4]) + p[8];
    for (int k = 0; k < ns; ++k)
        r.share[static_cast<std::size_t>(k)] =
            total > 0.0 ? ((ps[k][0] + ps[k][4]) + ps[k][8]) / total : 0.0;
    return r;
}

namespace {

// The probability a 2-D normal error with one-sigma axes s1 >= s2 falls
// within radius r: the integral over x in (-r, r) of N(x; s1)
// erf(sqrt(r^2 - x^2) / (s2 sqrt 2)), with x = r sin u, which stays smooth
// as s2 goes to 0, by Simpson's rule on 2000 intervals of u in
// (-pi/2, pi/2). The nodes' sines and cosines are laid once; every term is
// formed as it always was, so the sum keeps its bits. Also its derivative
// in r, m^-1, the sum's own (the same rule applied to each term's
// derivative), for a Newton step that lands on this sum's root.
constexpr int kCepIntervals = 2000;

struct Cep_Nodes {
    double sin_u[kCepIntervals], cos_u[kCepIntervals];
    Cep_Nodes() {
        const double h = kPi / kCepIntervals;
        for (int k = 1; k < kCepIntervals; ++k) {
            const double u = -kPi / 2 + k * h;
            sin_u[k] = std::sin(u);
            cos_u[k] = std::cos(u);
        }
    }
};

struct Held {
    double p, dp_dr;
};

Held Held_Within(const Cep_Nodes& nodes, double r, double s1, double s2) {
    const double h = kPi / kCepIntervals;
    const double norm = s1 * std::sqrt(2.0 * kPi);
    const double k2 = s2 * std::sqrt(2.0);
    double sum = 0.0, dsum = 0.0;
    for (int k = 1; k < kCepIntervals; ++k) {
        const double x = r * nodes.sin_u[k], y = r * nodes.cos_u[k];
        const double e = s2 > 0.0 ? std::erf(y / k2) : 1.0;
        const double g = std::exp(-0.5 * (x / s1) * (x / s1));
        const double f = y * g / norm * e;
        sum += (k % 2 ? 4.0 : 2.0) * f;
        // d/dr of y g e / norm, with y and x proportional to r.
        const double z = y / k2;
        const double de = s2 > 0.0 ? 2.0 / std::sqrt(kPi) * std::exp(-z * z) * (z / r) : 0.0;
        const double df = (g / norm) * (e * (y / r) * (1.0 - (x / s1) * (x / s1)) + y * de);
        dsum += (k % 2 ? 4.0 : 2.0) * df;
    }
    return {sum * h / 3.0, dsum * h / 3.0};
}

}  // namespace

double Cep50(double s1, double s2) {
    const Fp_Guard fp;
    if (!(s1 > 0.0)) return 0.0;
    static const Cep_Nodes nodes;  // laid once, read only after
    // The root of held(r) = 1/2 lies between the 1-D value of the major
    // axis (s2 = 0: 0.6745 s1) and the circle's (s2 = s1: 1.1774 s1).
    // Newton from a guess within a few per cent, kept inside that bracket
    // (a step that would leave it bisects): three or four sums where
    // bisection took sixty. A step below 1e-8 r leaves an error of order
    // its square: the last step taken is well under the sum's rounding.
    double lo = 0.6744 * s1, hi = 1.1775 * s1;
    const double q = s2 / s1;
    double r = q < 0.3 ? s1 * (0.6745 + 0.8 * q * q) : 0.5887 * (s1 + s2);
    for (int it = 0; it < 100; ++it) {
        const Held v = Held_Within(nodes, r, s1, s2);
        if (v.p == 0.5) break;  // on the root: a bisection would leave it
        (v.p < 0.5 ? lo : hi) = r;
        double next = r - (v.p - 0.5) / v.dp_dr;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        const bool done = std::fabs(next - r) <= 1e-8 * r || hi - lo <= 1e-15 * hi;
        r = next;
        if (done) break;
    }
    return r;
}

}  // namespace gdop
