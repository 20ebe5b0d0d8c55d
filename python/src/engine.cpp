#include "engine.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <gdop/engine.hpp>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert.h"

namespace gdop_py {

namespace {

// A scenario as the engine holds it. built: it came from Python values
// through generated TOML text, whose line and column numbers mean nothing
// to the user, so messages leave them out.
struct Py_Scenario {
    std::shared_ptr<const gdop::Scenario> s;
    bool built = false;
};

// The engine's Input_Error as ValueError, its parts as the exception's
// attributes: key ("errors.sigma_time_s" or None), file, line and column
// (None where not known) and text (what is wrong). For a scenario built
// from Python values the message and the attributes leave out the position
// in the generated text, which means nothing to the user: "key
// 'errors.sigma_time_s': ...".
[[noreturn]] void Raise_Input(const gdop::Input_Error& e, bool built) {
    const gdop::Input_Error::Position& at = e.at();
    const auto maybe = [](bool known, py::object v) { return known ? v : py::object(py::none()); };
    py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunctionObjArgs(
        PyExc_ValueError, py::str(built ? e.Local() : e.what()).ptr(), nullptr));
    if (!error) throw py::error_already_set();
    error.attr("key") = maybe(!e.key().empty(), py::str(e.key()));
    error.attr("file") = maybe(!built && !at.file.empty(), py::str(at.file));
    error.attr("line") = maybe(!built && at.line > 0, py::int_(at.line));
    error.attr("column") = maybe(!built && at.line > 0, py::int_(at.column));
    error.attr("text") = py::str(e.text());
    PyErr_SetObject(PyExc_ValueError, error.ptr());
    throw py::error_already_set();
}

// Watch -- the progress callback of a computation, on the calling thread
// about ten times a second: with the GIL taken for a moment, it looks for
// Python's signals (Ctrl-C raises KeyboardInterrupt in the main thread)
// and calls the user's progress function; either raising cancels the
// computation, and the exception is kept to be raised once it has ended.
// Never throws into the engine.
class Watch {
  public:
    explicit Watch(py::object progress) : progress_(std::move(progress)) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() {
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(trace_);
    }

    const std::atomic<bool>* cancel() const { return &cancel_; }

    void operator()(std::int64_t done, std::int64_t total) noexcept {
        py::gil_scoped_acquire gil;
        if (cancel_.load()) return;
        if (PyErr_CheckSignals() != 0) return Keep();
        if (!progress_.is_none()) {
            PyObject* r = PyObject_CallFunction(progress_.ptr(), "LL", static_cast<long long>(done),
                                                static_cast<long long>(total));
            if (!r) return Keep();
            Py_DECREF(r);
        }
    }

    // Raise_If_Stopped -- raise the kept exception, if any (GIL held).
    void Raise_If_Stopped() {
        if (!type_) return;
        PyErr_Restore(type_, value_, trace_);
        type_ = value_ = trace_ = nullptr;
        throw py::error_already_set();
    }

  private:
    void Keep() {
        PyErr_Fetch(&type_, &value_, &trace_);
        cancel_.store(true);
    }

    py::object progress_;
    std::atomic<bool> cancel_{false};
    PyObject *type_ = nullptr, *value_ = nullptr, *trace_ = nullptr;
};

// Without_Gil -- f() with the GIL released and the options' cancel and progress
// tied to watch; engine errors become Python's. f must not touch Python.
template <class F>
auto Without_Gil(bool built, Watch& watch, F&& f) -> decltype(f()) {
    try {
        py::gil_scoped_release nogil;
        return f();
    } catch (const gdop::Cancelled&) {
        watch.Raise_If_Stopped();
        Raise(PyExc_KeyboardInterrupt, "cancelled");
    } catch (const gdop::Input_Error& e) {
        Raise_Input(e, built);
    } catch (const std::bad_alloc&) {
        Raise(PyExc_MemoryError, "out of memory");
    }
}

gdop::Run_Options Options(Watch& watch, int threads, bool by_source) {
    gdop::Run_Options o;
    o.threads = threads;
    o.by_source = by_source;
    o.cancel = watch.cancel();
    o.progress = [&watch](std::int64_t done, std::int64_t total) { watch(done, total); };
    return o;
}

// The satellites' ECEF states as an (n, 6) array: position m, velocity m/s.
py::array State_Array(const std::vector<gdop::State>& st) {
    py::array_t<double> out({static_cast<py::ssize_t>(st.size()), py::ssize_t{6}});
    double* q = out.mutable_data();
    for (const gdop::State& s : st) {
        for (double v : s.pos_m)
            *q++ = v;
        for (double v : s.vel_mps)
            *q++ = v;
    }
    return out;
}

// States_Of -- states() read back: an (n, 6) array of ECEF states, m and m/s.
std::vector<gdop::State> States_Of(py::handle h) {
    const auto a = py::array_t<double, py::array::c_style>::ensure(Number_Array(h, "states"));
    if (a.ndim() != 2 || a.shape(1) != 6)
        Raise(PyExc_ValueError, "states: expected an (n, 6) array of ECEF states, m and m/s");
    std::vector<gdop::State> out(static_cast<std::size_t>(a.shape(0)));
    const double* p = a.data();
    for (gdop::State& s : out) {
        std::copy(p, p + 3, s.pos_m.begin());
        std::copy(p + 3, p + 6, s.vel_mps.begin());
        p += 6;
    }
    return out;
}

// What a map says of itself, from the map (not read back from the
// scenario): its geometry's name, area (lat_min, lat_max, lon_min,
// lon_max, step, deg), epoch (UTC s, None when no satellite moves), the
// satellites' names (the scenario's), ECEF states ((n, 6), m and m/s) and
// sub-points ((n, 3): lon deg, lat deg, height m on the model ellipsoid).
void Describe_Map(py::dict& out, const gdop::Map& m, const gdop::Scenario& s) {
    const gdop::Area& a = m.area;
    out["geometry"] = gdop::Geometry_Name(m.geometry);
    out["area"] =
        py::make_tuple(a.lat_min_deg, a.lat_max_deg, a.lon_min_deg, a.lon_max_deg, a.step_deg);
    out["epoch_utc_s"] = m.epoch_utc_s ? py::object(py::float_(*m.epoch_utc_s)) : py::none();
    py::list names;
    for (const gdop::Satellite& sat : s.satellites)
        names.append(sat.name);
    out["satellites"] = names;
    out["states"] = State_Array(m.states);
    py::array_t<double> sub({static_cast<py::ssize_t>(m.states.size()), py::ssize_t{3}});
    double* q = sub.mutable_data();
    for (const gdop::State& st : m.states) {
        const gdop::Geodetic g = gdop::Sub_Point(st);
        *q++ = g.lon_deg;
        *q++ = g.lat_deg;
        *q++ = g.height_m;
    }
    out["sub_points"] = sub;
}

py::capsule Owner(std::unique_ptr<gdop::Map> m) {
    py::capsule c(m.get(), [](void* p) { delete static_cast<gdop::Map*>(p); });
    m.release();  // the capsule deletes it from here on
    return c;
}

// area: None for the scenario's, or (lat_min, lat_max, lon_min, lon_max, step) deg.
std::optional<gdop::Area> Area_Of(py::object area) {
    if (area.is_none()) return std::nullopt;
    const auto v = Vector<5>(area, "area", "lat min, lat max, lon min, lon max, step, deg");
    return gdop::Area{v[0], v[1], v[2], v[3], v[4]};
}

// A map's storage kept from one computation to the next (Map_Into).
struct Py_Map_Buffer {
    gdop::Map map;
};

class Py_Engine {
  public:
    // states: None, or the satellites' ECEF states at t_utc_s ((n, 6), m
    // and m/s, as states() gives them) for the moving satellites' own.
    Py_Engine(const Py_Scenario& sc, double t_utc_s, py::object states) : sc_(sc) {
        std::optional<std::vector<gdop::State>> given;
        if (!states.is_none()) given = States_Of(states);
        Watch none{py::none()};
        engine_ = Without_Gil(sc_.built, none, [&] {
            return given ? std::make_unique<gdop::Engine>(*sc_.s, t_utc_s, *given)
                         : std::make_unique<gdop::Engine>(*sc_.s, t_utc_s);
        });
    }

    // area: None for the scenario's, or (lat_min, lat_max, lon_min, lon_max, step) deg.
    py::dict Map(py::object area, int threads, bool by_source, py::object progress) {
        const std::optional<gdop::Area> a = Area_Of(area);
        Watch watch(std::move(progress));
        const gdop::Run_Options o = Options(watch, threads, by_source);
        auto m = Without_Gil(sc_.built, watch, [&] {
            return std::make_unique<gdop::Map>(engine_->Compute_Map(a, o));
        });
        watch.Raise_If_Stopped();
        gdop::Map* mp = m.get();
        py::capsule owner = Owner(std::move(m));
        const py::ssize_t rows = mp->n_lat, cols = mp->n_lon;
        auto view = [&](const double* p, py::ssize_t n) {
            return py::array_t<double>({n}, {sizeof(double)}, p, owner);
        };
        py::dict out;
        out["lat_deg"] = view(mp->lat_deg.data(), rows);
        out["lon_deg"] = view(mp->lon_deg.data(), cols);
        out["gdop_m"] = py::array_t<double>({rows, cols}, mp->gdop_m.data(), owner);
        py::list sources;
        for (const gdop::Values& v : mp->sources_m)
            sources.append(py::array_t<double>({rows, cols}, v.data(), owner));
        out["sources_m"] = sources;
        static_assert(sizeof(gdop::Node_Status) == 1, "the mask is viewed as uint8");
        out["mask"] = py::array_t<std::uint8_t>(
            {rows, cols}, reinterpret_cast<const std::uint8_t*>(mp->mask.data()), owner);
        Describe_Map(out, *mp, *sc_.s);
        return out;
    }

    // Map_Into -- the map over area (as Map) into buffer's storage, reused
    // epoch after epoch (Compute_Map_Into: no fresh pages where it has
    // room): lat_deg, lon_deg and gdop_m (rows south first) as views of
    // buffer, valid until its next use.
    py::dict Map_Into(py::object buffer, py::object area, int threads) {
        gdop::Map& m = buffer.cast<Py_Map_Buffer&>().map;
        const std::optional<gdop::Area> a = Area_Of(area);
        Watch none{py::none()};
        const gdop::Run_Options o = Options(none, threads, false);
        Without_Gil(sc_.built, none, [&] { engine_->Compute_Map_Into(m, a, o); });
        const py::ssize_t rows = m.n_lat, cols = m.n_lon;
        py::dict out;
        out["lat_deg"] = py::array_t<double>({rows}, {sizeof(double)}, m.lat_deg.data(), buffer);
        out["lon_deg"] = py::array_t<double>({cols}, {sizeof(double)}, m.lon_deg.data(), buffer);
        out["gdop_m"] = py::array_t<double>({rows, cols}, m.gdop_m.data(), buffer);
        return out;
    }

    // target: None for the scenario's, or (lon deg, lat deg, probability).
    py::dict Ellipse(py::object target) {
        std::optional<gdop::Target> t;
        if (!target.is_none()) {
            const auto v = Vector<3>(target, "target", "lon deg, lat deg, probability");
            t = gdop::Target{sc_.s->target ? sc_.s->target->name : std::string(), v[0], v[1], v[2]};
        }
        Watch none{py::none()};
        const gdop::Ellipse e =
            Without_Gil(sc_.built, none, [&] { return engine_->Compute_Ellipse(t); });
        py::dict out;
        out["lon_deg"] = e.target.lon_deg;
        out["lat_deg"] = e.target.lat_deg;
        out["probability"] = e.target.probability;
        out["name"] = e.target.name;
        out["semi_major_m"] = e.semi_major_m;
        out["semi_minor_m"] = e.semi_minor_m;
        out["sigma_major_m"] = e.sigma_major_m;
        out["sigma_minor_m"] = e.sigma_minor_m;
        out["orientation_deg"] = e.orientation_deg;
        out["gdop_m"] = e.gdop_m;
        out["cep50_m"] = e.cep50_m;
        py::list share;
        for (std::size_t k = 0; k < gdop::Sources_Of(*sc_.s).size(); ++k)
            share.append(e.share[k]);
        out["share"] = share;
        out["status"] = static_cast<int>(e.status);
        py::array_t<double> p({3, 3});
        std::copy(e.p_ecef_m2.begin(), e.p_ecef_m2.end(), p.mutable_data());
        out["p_ecef_m2"] = p;
        py::array_t<double> trace(
            {static_cast<py::ssize_t>(e.trace_deg.size() / 2), py::ssize_t{2}});
        std::copy(e.trace_deg.begin(), e.trace_deg.end(), trace.mutable_data());
        out["trace_deg"] = trace;
        py::array_t<double> outline(
            {static_cast<py::ssize_t>(e.outline_deg.size()), py::ssize_t{2}});
        double* q = outline.mutable_data();
        for (const auto& pt : e.outline_deg) {
            *q++ = pt[0];
            *q++ = pt[1];
        }
        out["outline_deg"] = outline;
        return out;
    }

    // lon, lat: 1-D float64 arrays of one length (the package broadcasts).
    py::tuple Evaluate(py::object lon, py::object lat, int threads, py::object progress) {
        const auto x = Number_Array(lon, "lon"), y = Number_Array(lat, "lat");
        if (x.ndim() != 1 || y.ndim() != 1 || x.size() != y.size())
            Raise(PyExc_ValueError, "lon, lat: expected 1-D arrays of one length");
        const auto xc = py::array_t<double, py::array::c_style>::ensure(x);
        const auto yc = py::array_t<double, py::array::c_style>::ensure(y);
        const auto n = static_cast<std::size_t>(x.size());
        py::array_t<double> g(static_cast<py::ssize_t>(n));
        py::array_t<std::uint8_t> mask(static_cast<py::ssize_t>(n));
        const double *px = xc.data(), *py_ = yc.data();
        double* pg = g.mutable_data();
        auto* pm = reinterpret_cast<gdop::Node_Status*>(mask.mutable_data());
        Watch watch(std::move(progress));
        const gdop::Run_Options o = Options(watch, threads, false);
        Without_Gil(sc_.built, watch, [&] {
            engine_->Evaluate(px, py_, n, pg, pm, o);
            return 0;
        });
        watch.Raise_If_Stopped();
        return py::make_tuple(g, mask);
    }

    // The satellites' ECEF states the engine computes with: (n, 6), m and m/s.
    py::array States() const { return State_Array(engine_->states()); }

  private:
    Py_Scenario sc_;
    std::unique_ptr<gdop::Engine> engine_;
};

// A time of the scenario's [time] as a Python float, or None where not given.
py::object Maybe(const std::optional<double>& v) {
    return v ? py::object(py::float_(*v)) : py::object(py::none());
}

// [time] as the engine holds it: UTC s (POSIX), None where not given.
py::dict Time_Of(const Py_Scenario& sc) {
    const gdop::Time_Settings& t = sc.s->time;
    py::dict out;
    out["epoch_utc_s"] = Maybe(t.epoch_utc_s);
    out["start_utc_s"] = Maybe(t.start_utc_s);
    out["end_utc_s"] = Maybe(t.end_utc_s);
    out["step_s"] = Maybe(t.step_s);
    out["ut1_utc_s"] = t.ut1_utc_s;
    out["polar_x_arcsec"] = t.polar_x_arcsec;
    out["polar_y_arcsec"] = t.polar_y_arcsec;
    return out;
}

// The epochs of [time]'s window (start, end, step), each replaced where
// given (UTC s, s; None keeps the scenario's), as gdop::Epochs lays them.
py::array_t<double> Epochs_Of(const Py_Scenario& sc, std::optional<double> start,
                              std::optional<double> end, std::optional<double> step) {
    gdop::Time_Settings t = sc.s->time;
    if (start) t.start_utc_s = start;
    if (end) t.end_utc_s = end;
    if (step) t.step_s = step;
    Watch none{py::none()};
    std::vector<double> e =
        Without_Gil(sc.built, none, [&] { return gdop::Epochs(t, "time window"); });
    py::array_t<double> out(static_cast<py::ssize_t>(e.size()));
    std::copy(e.begin(), e.end(), out.mutable_data());
    return out;
}

// The satellites' ECEF states at each of times (UTC s): (E, n, 6), m and
// m/s, gdop::Epoch_States on up to threads threads. Raises as the engine
// does, for the first failing epoch in times' order.
py::array_t<double> Epoch_States(const Py_Scenario& sc, const std::vector<double>& times,
                                 int threads) {
    Watch watch{py::none()};
    const gdop::Run_Options o = Options(watch, threads, false);
    const std::vector<std::vector<gdop::State>> states =
        Without_Gil(sc.built, watch, [&] { return gdop::Epoch_States(*sc.s, times, o); });
    watch.Raise_If_Stopped();
    py::array_t<double> out({static_cast<py::ssize_t>(times.size()),
                             static_cast<py::ssize_t>(sc.s->satellites.size()), py::ssize_t{6}});
    double* q = out.mutable_data();
    for (const std::vector<gdop::State>& at : states)
        for (const gdop::State& st : at) {
            q = std::copy(st.pos_m.begin(), st.pos_m.end(), q);
            q = std::copy(st.vel_mps.begin(), st.vel_mps.end(), q);
        }
    return out;
}

// One target's timeline as arrays along the epochs.
py::dict Timeline_Dict(const gdop::Target_Timeline& tl, const gdop::Scenario& s) {
    const auto n = static_cast<py::ssize_t>(tl.rows.size());
    const int ns = static_cast<int>(gdop::Sources_Of(s).size());
    auto column = [&](auto field) {
        py::array_t<double> a(n);
        double* q = a.mutable_data();
        for (const gdop::Timeline_Row& row : tl.rows)
            *q++ = field(row);
        return a;
    };
    py::dict out;
    out["t_utc_s"] = column([](const gdop::Timeline_Row& row) { return row.t_utc_s; });
    using Field = double gdop::Ellipse::*;
    static const std::pair<const char*, Field> kFields[] = {
        {"gdop_m", &gdop::Ellipse::gdop_m},
        {"semi_major_m", &gdop::Ellipse::semi_major_m},
        {"semi_minor_m", &gdop::Ellipse::semi_minor_m},
        {"sigma_major_m", &gdop::Ellipse::sigma_major_m},
        {"sigma_minor_m", &gdop::Ellipse::sigma_minor_m},
        {"orientation_deg", &gdop::Ellipse::orientation_deg},
        {"cep50_m", &gdop::Ellipse::cep50_m},
    };
    for (const auto& [name, f] : kFields)
        out[name] = column([f = f](const gdop::Timeline_Row& row) { return row.ellipse.*f; });
    py::list sources;
    for (int k = 0; k < ns; ++k)
        sources.append(column([k](const gdop::Timeline_Row& row) {
            return row.source_m[static_cast<std::size_t>(k)];
        }));
    out["sources_m"] = sources;
    py::array_t<std::uint8_t> status(n);
    std::uint8_t* q = status.mutable_data();
    for (const gdop::Timeline_Row& row : tl.rows)
        *q++ = static_cast<std::uint8_t>(row.ellipse.status);
    out["status"] = status;
    out["lon_deg"] = tl.target.lon_deg;
    out["lat_deg"] = tl.target.lat_deg;
    out["probability"] = tl.target.probability;
    out["name"] = tl.target.name;
    const auto index = [&](std::size_t i) {
        return i < tl.rows.size() ? py::object(py::int_(i)) : py::object(py::none());
    };
    out["best"] = index(tl.best);
    out["worst"] = index(tl.worst);
    return out;
}

// The accuracy at targets over epochs (UTC s, a 1-D array): the engine's
// timeline, one dict of arrays along the epochs per target. targets: a
// list of None (the scenario's [ellipse]) or (lon deg, lat deg,
// probability).
py::list Timeline(const Py_Scenario& sc, py::list targets, py::object epochs, py::object progress) {
    const auto t_in =
        py::array_t<double, py::array::c_style>::ensure(Number_Array(epochs, "times"));
    if (t_in.ndim() != 1) Raise(PyExc_ValueError, "times: expected a 1-D array of UTC times");
    const std::vector<double> t(t_in.data(), t_in.data() + t_in.size());
    std::vector<std::optional<gdop::Target>> given;
    for (py::handle h : targets) {
        if (h.is_none()) {
            given.emplace_back();
            continue;
        }
        const auto v = Vector<3>(h, "target", "lon deg, lat deg, probability");
        given.push_back(gdop::Target{"", v[0], v[1], v[2]});
    }
    Watch watch(std::move(progress));
    const gdop::Run_Options o = Options(watch, 0, false);
    const std::vector<gdop::Target_Timeline> r = Without_Gil(sc.built, watch, [&] {
        std::vector<gdop::Target> all;
        for (const std::optional<gdop::Target>& x : given) {
            if (!x && !sc.s->target) throw gdop::Error_At(*sc.s, "ellipse", "no ellipse target");
            all.push_back(x ? *x : *sc.s->target);
        }
        return gdop::Compute_Timeline(*sc.s, all, t, o);
    });
    watch.Raise_If_Stopped();
    py::list out;
    for (const gdop::Target_Timeline& tl : r)
        out.append(Timeline_Dict(tl, *sc.s));
    return out;
}

py::list Source_Keys(const Py_Scenario& sc) {
    py::list out;
    for (const gdop::Source src : gdop::Sources_Of(*sc.s))
        out.append(gdop::Source_Key(src));
    return out;
}

// An (n, 2) float64 array of pairs named what, as the engine's pairs.
std::vector<std::array<double, 2>> Pairs(py::handle h, const char* what) {
    const auto a = py::array_t<double, py::array::c_style>::ensure(Number_Array(h, what));
    if (a.ndim() != 2 || a.shape(1) != 2)
        Raise(PyExc_ValueError, std::string(what) + ": expected an array of shape (n, 2)");
    std::vector<std::array<double, 2>> out(static_cast<std::size_t>(a.shape(0)));
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = {a.data()[2 * k], a.data()[2 * k + 1]};
    return out;
}

py::array_t<double> Points(const std::vector<std::array<double, 2>>& p) {
    py::array_t<double> a({static_cast<py::ssize_t>(p.size()), py::ssize_t{2}});
    for (std::size_t k = 0; k < p.size(); ++k) {
        a.mutable_data()[2 * k] = p[k][0];
        a.mutable_data()[2 * k + 1] = p[k][1];
    }
    return a;
}

py::dict Solution_Dict(const gdop::Fix_Solution& x) {
    py::dict d;
    d["rank"] = x.rank;
    d["lon_deg"] = x.lon_deg;
    d["lat_deg"] = x.lat_deg;
    d["chi2"] = x.chi2;
    d["semi_major_m"] = x.semi_major_m;
    d["semi_minor_m"] = x.semi_minor_m;
    d["orientation_deg"] = x.orientation_deg;
    d["gdop_m"] = x.gdop_m;
    d["converged"] = x.converged;
    d["p_en_m2"] = py::make_tuple(x.p_en_m2[0], x.p_en_m2[1], x.p_en_m2[2]);
    d["residuals"] =
        py::array_t<double>(static_cast<py::ssize_t>(x.residuals.size()), x.residuals.data());
    d["outline_deg"] = Points(x.outline_deg);
    return d;
}

// The fix of measurements m ((n, 2)), with ref ((n, 2) or None) and times
// (n UTC s or None); area None or (lat_min, lat_max, lon_min, lon_max, step).
py::dict Locate(const Py_Scenario& sc, py::object m, py::object ref, py::object times,
                py::object area, double probability, py::object progress) {
    const auto pairs = Pairs(m, "measurements");
    std::vector<gdop::Measurement> ms(pairs.size());
    for (std::size_t k = 0; k < ms.size(); ++k)
        ms[k].m = pairs[k];
    if (!ref.is_none()) {
        const auto r = Pairs(ref, "reference measurements");
        if (r.size() != ms.size())
            Raise(PyExc_ValueError, "the reference measurements: one pair per measurement");
        for (std::size_t k = 0; k < ms.size(); ++k)
            ms[k].ref = r[k];
    }
    if (!times.is_none()) {
        const auto t = py::array_t<double, py::array::c_style>::ensure(Number_Array(times, "time"));
        if (t.ndim() != 1 || static_cast<std::size_t>(t.size()) != ms.size())
            Raise(PyExc_ValueError, "time: one UTC time per measurement");
        for (std::size_t k = 0; k < ms.size(); ++k)
            ms[k].t_utc_s = t.data()[k];
    }
    gdop::Locate_Options lo;
    lo.probability = probability;
    if (!area.is_none()) {
        const auto v = Vector<5>(area, "area", "lat min, lat max, lon min, lon max, step, deg");
        lo.area = gdop::Area{v[0], v[1], v[2], v[3], v[4]};
    }
    Watch watch(std::move(progress));
    const gdop::Run_Options o = Options(watch, 0, false);
    const gdop::Fix f =
        Without_Gil(sc.built, watch, [&] { return gdop::Locate(*sc.s, ms, lo, o); });
    watch.Raise_If_Stopped();
    py::dict out;
    py::list sols;
    for (const gdop::Fix_Solution& x : f.solutions)
        sols.append(Solution_Dict(x));
    out["solutions"] = sols;
    out["epochs"] = f.epochs;
    out["dof"] = f.dof;
    out["probability"] = f.probability;
    out["chi2_limit"] = f.chi2_limit;
    out["consistent"] = f.consistent;
    return out;
}

py::dict Simulate(const Py_Scenario& sc, double lon, double lat, int trials, std::uint64_t seed,
                  double t_utc_s, int threads, py::object progress) {
    gdop::Simulate_Options so;
    so.trials = trials;
    so.seed = seed;
    so.t_utc_s = t_utc_s;
    so.keep_errors = true;
    Watch watch(std::move(progress));
    const gdop::Run_Options o = Options(watch, threads, false);
    const gdop::Simulation r =
        Without_Gil(sc.built, watch, [&] { return gdop::Simulate(*sc.s, lon, lat, so, o); });
    watch.Raise_If_Stopped();
    py::dict out;
    out["lon_deg"] = r.lon_deg;
    out["lat_deg"] = r.lat_deg;
    out["gdop_m"] = r.gdop_m;
    out["rms_m"] = r.rms_m;
    out["ratio"] = r.ratio;
    out["inside95"] = r.inside95;
    out["bias_east_m"] = r.bias_east_m;
    out["bias_north_m"] = r.bias_north_m;
    out["failed"] = r.failed;
    out["trials"] = r.trials;
    out["p_en_m2"] = py::make_tuple(r.p_en_m2[0], r.p_en_m2[1], r.p_en_m2[2]);
    out["errors_en_m"] = Points(r.errors_en_m);
    out["status"] = static_cast<int>(r.status);
    return out;
}

py::tuple Measurements_At(const Py_Scenario& sc, double lon, double lat, double t_utc_s) {
    Watch none{py::none()};
    const gdop::Measurement m = Without_Gil(
        sc.built, none, [&] { return gdop::Measurements_At(*sc.s, lon, lat, t_utc_s); });
    py::object ref = py::none();
    if (m.ref) ref = py::make_tuple((*m.ref)[0], (*m.ref)[1]);
    return py::make_tuple(py::make_tuple(m.m[0], m.m[1]), ref);
}

// The engine of one scenario at one epoch, and the map storage it refills.
void Bind_Engine_Class(py::module_& m) {
    py::class_<Py_Map_Buffer>(m, "_Map_Buffer", "A map's storage, refilled by _Engine.map_into.")
        .def(py::init<>());
    py::class_<Py_Engine>(m, "_Engine", "The engine of one scenario at one UTC time.")
        .def(py::init<const Py_Scenario&, double, py::object>(), py::arg("scenario"),
             py::arg("t_utc_s"), py::arg("states") = py::none())
        .def("map", &Py_Engine::Map, py::arg("area"), py::arg("threads"), py::arg("by_source"),
             py::arg("progress"))
        .def("map_into", &Py_Engine::Map_Into, py::arg("buffer"), py::arg("area"),
             py::arg("threads"))
        .def("ellipse", &Py_Engine::Ellipse, py::arg("target"))
        .def("evaluate", &Py_Engine::Evaluate, py::arg("lon"), py::arg("lat"), py::arg("threads"),
             py::arg("progress"))
        .def("states", &Py_Engine::States);
}

// The engine's window fold at one place, for the timelines' coverage.
void Bind_Coverage(py::module_& m) {
    m.def(
        "_coverage",
        [](const py::array_t<double, py::array::c_style | py::array::forcecast>& gdop_m,
           double threshold_m) {
            if (gdop_m.ndim() != 1) throw py::value_error("gdop_m: expected a 1-D array");
            Watch none{py::none()};
            const gdop::Timeline_Coverage c = Without_Gil(false, none, [&] {
                return gdop::Coverage_Of(gdop_m.data(), static_cast<std::size_t>(gdop_m.size()),
                                         threshold_m);
            });
            py::array_t<std::int64_t> run(static_cast<py::ssize_t>(c.run.size()));
            std::copy(c.run.begin(), c.run.end(), run.mutable_data());
            return py::make_tuple(run, c.below_fraction, c.longest);
        },
        py::arg("gdop_m"), py::arg("threshold_m"),
        "A place's coverage over its epochs' GDOP (m, NaN: no fix) to threshold_m: the run of "
        "epochs not below ending at each epoch, the fraction below, the longest run (the "
        "engine's window fold).");
}

// A window's maps reduced node by node by the engine's folds, every figure
// of Python's window reductions at once: the least, largest and mean GDOP
// (m), the epochs with a value and, with a threshold, the fraction of the
// window's epochs below it and the longest gap (s). The epochs are folded
// in their order as they come (add), so each node's sum is the plain
// loop's; below and longest-gap keep the least as min does, in the same
// array (folding the same least again leaves it as it is). One thread at
// a time folds (a lock; the GIL is released while the engine works).
class Py_Window_Fold {
  public:
    // shape: the maps' (any dimensions); epochs: the window's, all of which
    // must be added before figures; threshold_m (m) or None.
    Py_Window_Fold(const std::vector<py::ssize_t>& shape, std::int64_t epochs,
                   std::optional<double> threshold_m)
        : shape_(shape), n_(Nodes_Of(shape)), epochs_(epochs) {
        Watch none{py::none()};
        Without_Gil(false, none, [&] {
            min_.emplace(gdop::Window_Reduce::kMin, n_, epochs);
            max_.emplace(gdop::Window_Reduce::kMax, n_, epochs);
            mean_.emplace(gdop::Window_Reduce::kMean, n_, epochs);
            if (!threshold_m) return;
            below_.emplace(gdop::Window_Reduce::kBelow, n_, epochs, *threshold_m);
            gap_.emplace(gdop::Window_Reduce::kLongestGap, n_, epochs, *threshold_m);
        });
        for (py::array_t<double>* a : {&least_, &largest_, &sum_})
            *a = py::array_t<double>(shape_);
    }

    // add -- the next epoch's map (GDOP, m; NaN: no value), of the shape given.
    void Add(const py::array_t<double, py::array::c_style | py::array::forcecast>& v) {
        bool same = v.ndim() == static_cast<py::ssize_t>(shape_.size());
        for (std::size_t d = 0; same && d < shape_.size(); ++d)
            same = v.shape(static_cast<py::ssize_t>(d)) == shape_[d];
        if (!same) throw py::value_error("compute: an epoch's map is not of the window's shape");
        if (added_ == epochs_)
            throw py::value_error("window: more epochs than the " + std::to_string(epochs_) +
                                  " the fold was made for");
        const double* x = v.data();
        double *lo = least_.mutable_data(), *hi = largest_.mutable_data(), *s = sum_.mutable_data();
        const bool first = added_ == 0;
        Watch none{py::none()};
        Without_Gil(false, none, [&] {
            const std::lock_guard<std::mutex> lock(mutex_);
            const std::pair<std::optional<gdop::Window_Fold>*, double*> folds[] = {
                {&min_, lo}, {&max_, hi}, {&mean_, s}, {&below_, lo}, {&gap_, lo}};
            for (auto [f, out] : folds) {
                if (!*f) continue;
                if (first) (*f)->Start(0, n_, x, 0.0, out);
                if (!first) (*f)->Add(0, n_, x, 0.0, out);
            }
        });
        ++added_;
    }

    // figures -- the window's figures by _FIGURES' names (once, after every
    // epoch); step_s (s) scales the longest gap.
    py::dict Figures(double step_s) {
        if (added_ != epochs_ || finished_)
            throw py::value_error("window: figures after " + std::to_string(added_) + " of " +
                                  std::to_string(epochs_) + " epochs" +
                                  (finished_ ? ", taken already" : ""));
        finished_ = true;
        py::array_t<std::int64_t> count(shape_);
        py::array_t<double> below(below_ ? shape_ : std::vector<py::ssize_t>{0});
        py::array_t<double> gap(gap_ ? shape_ : std::vector<py::ssize_t>{0});
        double* s = sum_.mutable_data();
        std::int64_t* c = count.mutable_data();
        double *b = below.mutable_data(), *g = gap.mutable_data();
        Watch none{py::none()};
        Without_Gil(false, none, [&] {
            const std::lock_guard<std::mutex> lock(mutex_);
            mean_->Finish(0, n_, s, 0.0, nullptr);
            for (std::size_t k = 0; k < n_; ++k)
                c[k] = mean_->Count(k);
            if (below_) below_->Finish(0, n_, nullptr, 0.0, b);
            if (gap_) gap_->Finish(0, n_, nullptr, step_s, g);
        });
        py::dict d;
        d["gdop_min_m"] = least_;
        d["gdop_max_m"] = largest_;
        d["gdop_mean_m"] = sum_;
        d["count"] = count;
        if (below_) d["below_fraction"] = below;
        if (gap_) d["longest_gap_s"] = gap;
        return d;
    }

  private:
    static std::size_t Nodes_Of(const std::vector<py::ssize_t>& shape) {
        std::size_t n = 1;
        for (py::ssize_t d : shape) {
            if (d < 0) throw py::value_error("shape: a negative dimension");
            n *= static_cast<std::size_t>(d);
        }
        return n;
    }

    std::vector<py::ssize_t> shape_;
    std::size_t n_;
    std::int64_t epochs_, added_ = 0;
    bool finished_ = false;
    std::optional<gdop::Window_Fold> min_, max_, mean_, below_, gap_;
    py::array_t<double> least_, largest_, sum_;  // the folds' out: the sum until figures
    std::mutex mutex_;
};

void Bind_Window_Fold(py::module_& m) {
    py::class_<Py_Window_Fold>(m, "_Window_Fold",
                               "A window's maps reduced node by node by the engine's folds: "
                               "min, max, mean, count and, with threshold_m, below_fraction and "
                               "longest_gap_s.")
        .def(py::init<const std::vector<py::ssize_t>&, std::int64_t, std::optional<double>>(),
             py::arg("shape"), py::arg("epochs"), py::arg("threshold_m"))
        .def("add", &Py_Window_Fold::Add, py::arg("gdop_m"),
             "The next epoch's map (m, NaN: no value), in the window's order.")
        .def("figures", &Py_Window_Fold::Figures, py::arg("step_s"),
             "The figures by name once every epoch is added; step_s (s) for the longest gap.");
}

}  // namespace

void Bind_Engine(py::module_& m) {
    py::class_<Py_Scenario>(m, "_Scenario", "A checked scenario as the engine holds it.")
        .def_property_readonly("path", [](const Py_Scenario& s) { return s.s->path; })
        .def_property_readonly("built", [](const Py_Scenario& s) { return s.built; })
        .def_property_readonly(
            "geometry", [](const Py_Scenario& s) { return gdop::Geometry_Name(s.s->geometry); })
        .def(
            "toml", [](const Py_Scenario& s) { return gdop::Scenario_TOML(*s.s); },
            "The scenario as TOML text that reads back to the same scenario.")
        .def_property_readonly("time", &Time_Of,
                               "[time]: epoch_utc_s, start_utc_s, end_utc_s, step_s (UTC s, s; "
                               "None where not given), ut1_utc_s, polar_x_arcsec, polar_y_arcsec.")
        .def_property_readonly(
            "moves", [](const Py_Scenario& s) { return gdop::Moves(*s.s); },
            "Whether a satellite (or candidate) of the scenario has a trajectory.")
        .def("epochs", &Epochs_Of, py::arg("start_utc_s"), py::arg("end_utc_s"), py::arg("step_s"),
             "UTC times (s) of the window start + k step <= end, as the engine lays them; "
             "None keeps the scenario's value.")
        .def("epoch_states", &Epoch_States, py::arg("times"), py::arg("threads"),
             "The satellites' ECEF states (m, m/s) at each of times (UTC s), (E, n, 6), as "
             "_Engine(scenario, t).states() gives them, on up to threads threads.")
        .def("timeline", &Timeline, py::arg("targets"), py::arg("times"), py::arg("progress"),
             "The ellipse's numbers at each of targets at each of times (UTC s), one engine "
             "per epoch.")
        .def("locate", &Locate, py::arg("m"), py::arg("ref"), py::arg("times"), py::arg("area"),
             py::arg("probability"), py::arg("progress"),
             "Every place explaining the measured pairs, best chi-square first.")
        .def("simulate", &Simulate, py::arg("lon"), py::arg("lat"), py::arg("trials"),
             py::arg("seed"), py::arg("t_utc_s"), py::arg("threads"), py::arg("progress"),
             "Simulated fixes at (lon, lat) against the model's P.")
        .def("measurements_at", &Measurements_At, py::arg("lon"), py::arg("lat"),
             py::arg("t_utc_s"),
             "The noise-free (m1, m2) of an emitter at (lon, lat), and the reference's or None.")
        .def("source_keys", &Source_Keys,
             "Names of the geometry's error sources (noise_m, sat_pos_m[, sat_vel_m]).");

    m.def(
        "_parse_utc_time",
        [](const std::string& text, const std::string& what) {
            Watch none{py::none()};
            return Without_Gil(false, none, [&] { return gdop::Parse_Utc_Time(text, what); });
        },
        py::arg("text"), py::arg("what"),
        "An ISO 8601 UTC time as POSIX seconds, as scenario files read it (ValueError naming "
        "what).");
    Bind_Coverage(m);
    Bind_Window_Fold(m);
    m.def("_format_utc_time", &gdop::Format_Utc_Time, py::arg("t_utc_s"),
          "t_utc_s as YYYY-MM-DDThh:mm:ss[.ffffff]Z, as the tool writes it.");
    m.def(
        "_load_scenario",
        [](const std::string& path) {
            Watch none{py::none()};
            return Py_Scenario{Without_Gil(false, none,
                                           [&] {
                                               return std::make_shared<const gdop::Scenario>(
                                                   gdop::Load_Scenario(path));
                                           }),
                               false};
        },
        py::arg("path"),
        "Read and check the TOML scenario file at path (ValueError naming the key).");
    m.def(
        "_parse_scenario",
        [](const std::string& text, const std::string& path, bool built) {
            Watch none{py::none()};
            return Py_Scenario{Without_Gil(built, none,
                                           [&] {
                                               return std::make_shared<const gdop::Scenario>(
                                                   gdop::Parse_Scenario(text, path));
                                           }),
                               built};
        },
        py::arg("text"), py::arg("path"), py::arg("built"),
        "Read and check a scenario from TOML text; path names it and resolves relative paths.");

    Bind_Engine_Class(m);
}

}  // namespace gdop_py
