// scenario -- the TOML scenario reader: a location system described in a
// file, read into a gdop::Scenario and checked before use. Every key is
// known (a misspelt one is refused rather than ignored), every value is
// checked as soon as its part is read (scenario/check.h), and each message
// names the file, the key and its line.
#include "gdop/scenario.hpp"

#include <toml++/toml.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <new>
#include <set>
#include <sstream>

#include "core/fp_env.h"
#include "geo/geo.h"
#include "orbits/ephemeris.h"
#include "orbits/near_geo.h"
#include "orbits/time_utc.h"
#include "scenario/check.h"
#include "scenario/limits.h"

namespace gdop {

// Geostationary orbit radius of satellites given by orbital longitude, m.
inline constexpr double kGeostationaryRadius = 42164172.0;

namespace {

// A place in the file for the reader's own messages (missing keys, wrong
// types): the key and its position, 0 where not known.
struct Place {
    std::string key;
    unsigned line = 0, column = 0;
};

std::string Where(const std::string& path, const Place& o) {
    std::ostringstream s;
    s << path;
    if (o.line > 0) s << ':' << o.line << ':' << o.column;
    s << ": ";
    if (!o.key.empty()) s << "key '" << o.key << "': ";
    return s.str();
}

[[noreturn]] void Fail(const std::string& path, const Place& o, const std::string& what) {
    throw Input_Error(Where(path, o) + what);
}

Place Place_Of(const std::string& key, const toml::node& n) {
    const toml::source_region& r = n.source();
    return {key, static_cast<unsigned>(r.begin.line), static_cast<unsigned>(r.begin.column)};
}

// Note -- record where key's value lies, for the checks' messages.
void Note(Scenario& s, const Place& p) {
    s.origins[p.key] = Origin{p.line, p.column, {}};
}

// One table of the file and the keys it may hold; every other key is an
// error, so that a misspelt key is not silently ignored. Every number read
// has its place noted in the scenario.
class Section {
  public:
    Section(Scenario& s, const std::string& name, const toml::table* t)
        : s_(s), path_(s.path), name_(name), t_(t) {
        if (t_ && !name_.empty()) Note(s_, Here());
    }

    bool Present() const { return t_ != nullptr; }

    std::string Key(const std::string& k) const { return name_.empty() ? k : name_ + "." + k; }

    Place Here() const {
        if (!t_) return {name_, 0, 0};
        return Place_Of(name_, *t_);
    }

    const toml::node* Find(const std::string& k) {
        allowed_.insert(k);
        return t_ ? t_->get(k) : nullptr;
    }

    bool Has(const std::string& k) {
        allowed_.insert(k);
        return t_ && t_->contains(k);
    }

    [[noreturn]] void Missing(const std::string& k, const std::string& meaning) const {
        Place o = Here();
        o.key = Key(k);
        Fail(path_, o, "missing (" + meaning + ")");
    }

    double Number(const std::string& k, const std::string& meaning) {
        const toml::node* n = Find(k);
        if (!n) Missing(k, meaning);
        return Number_Of(*n, Key(k));
    }

    double Number_Or(const std::string& k, double fallback) {
        const toml::node* n = Find(k);
        return n ? Number_Of(*n, Key(k)) : fallback;
    }

    std::optional<double> Number_If(const std::string& k) {
        const toml::node* n = Find(k);
        if (!n) return std::nullopt;
        return Number_Of(*n, Key(k));
    }

    bool Bool_Or(const std::string& k, bool fallback) {
        const toml::node* n = Find(k);
        if (!n) return fallback;
        const auto* b = n->as_boolean();
        if (!b) Fail(path_, Place_Of(Key(k), *n), "must be true or false");
        Note(s_, Place_Of(Key(k), *n));
        return b->get();
    }

    std::array<double, 3> Vector(const std::string& k, const std::string& meaning) {
        const toml::node* n = Find(k);
        if (!n) Missing(k, meaning);
        const toml::array* a = n->as_array();
        if (!a || a->size() != 3)
            Fail(path_, Place_Of(Key(k), *n), "must be an array of 3 numbers [x, y, z]");
        Note(s_, Place_Of(Key(k), *n));
        std::array<double, 3> v{};
        for (std::size_t i = 0; i < 3; ++i)
            v[i] = Number_Of(*a->get(i), Key(k) + "[" + std::to_string(i) + "]");
        return v;
    }

    std::string Text_Or(const std::string& k, const std::string& fallback) {
        const toml::node* n = Find(k);
        if (!n) return fallback;
        const auto* s = n->as_string();
        if (!s) Fail(path_, Place_Of(Key(k), *n), "must be a string");
        Note(s_, Place_Of(Key(k), *n));
        return s->get();
    }

    // Time -- a UTC time: an ISO 8601 string or a TOML date-time (offset
    // zero or none), as POSIX seconds.
    std::optional<double> Time_If(const std::string& k) {
        const toml::node* n = Find(k);
        if (!n) return std::nullopt;
        const Place here = Place_Of(Key(k), *n);
        std::optional<double> t;
        if (const auto* str = n->as_string()) {
            t = orbits::Parse_Utc(str->get());
        } else if (const auto* dt = n->as_date_time()) {
            const toml::date_time& v = dt->get();
            if (!v.offset || v.offset->minutes == 0) {
                const long long days =
                    orbits::Days_From_Civil(v.date.year, v.date.month, v.date.day);
                t = static_cast<double>(days * 86400 + v.time.hour * 3600 + v.time.minute * 60 +
                                        v.time.second) +
                    v.time.nanosecond * 1e-9;
            }
        } else if (const auto* d = n->as_date()) {
            const toml::date& v = d->get();
            t = static_cast<double>(orbits::Days_From_Civil(v.year, v.month, v.day) * 86400);
        }
        if (!t) Fail(path_, here, "must be a UTC time such as \"2026-12-24T06:00:00Z\"");
        Note(s_, here);
        return t;
    }

    // Expect -- the keys this table may hold; any other is refused at once,
    // before a missing key is reported, since a misspelt key is the
    // usual cause of both.
    void Expect(std::initializer_list<const char*> keys, const std::string& context) {
        for (const char* k : keys)
            allowed_.insert(k);
        Reject_Unknown(context);
    }

    // Reject the keys that no Find/Has/Expect asked for.
    void Reject_Unknown(const std::string& context) const {
        if (!t_) return;
        for (auto&& [k, v] : *t_) {
            const std::string key(k.str());
            if (allowed_.count(key)) continue;
            Fail(path_, Place_Of(Key(key), v), "unknown key" + context);
        }
    }

  private:
    double Number_Of(const toml::node& n, const std::string& key) {
        const Place here = Place_Of(key, n);
        double v;
        if (const auto* f = n.as_floating_point())
            v = f->get();
        else if (const auto* i = n.as_integer())
            v = static_cast<double>(i->get());
        else
            Fail(path_, here, "must be a number");
        if (!std::isfinite(v)) Fail(path_, here, "must be finite, got " + Show(v));
        Note(s_, here);
        return v;
    }

    Scenario& s_;
    std::string path_, name_;
    const toml::table* t_;
    std::set<std::string> allowed_;
};

const toml::table* Table_At(const std::string& path, const toml::table& root, const char* name) {
    const toml::node* n = root.get(name);
    if (!n) return nullptr;
    const toml::table* t = n->as_table();
    if (!t) Fail(path, Place_Of(name, *n), "must be a table ([" + std::string(name) + "])");
    return t;
}

// A satellite's motion over time: an ephemeris file (relative paths from
// the scenario's directory) or near-geostationary mean elements. The
// satellite's fixed state becomes its state at the start of what the
// trajectory covers (the node time for elements), for the checks.
bool Read_Trajectory(Scenario& s, Section& sec, const std::string& name, Satellite& sat) {
    const bool byFile = sec.Has("ephemeris");
    const bool byElements = sec.Has("inclination_deg");
    if (!byFile && !byElements) {
        for (const char* k : {"ascending_node_utc", "eccentricity", "perigee_arg_deg"})
            if (sec.Has(k))
                Fail(s.path, sec.Here(), std::string(k) + " needs inclination_deg (mean elements)");
        return false;
    }
    if (byFile && (byElements || sec.Has("geostationary_lon_deg") || sec.Has("position_m")))
        Fail(s.path, sec.Here(),
             "ephemeris gives the whole motion: no geostationary_lon_deg, position_m or "
             "inclination_deg beside it");
    const orbits::Earth_Orientation eop{s.time.ut1_utc_s, s.time.polar_x_arcsec,
                                        s.time.polar_y_arcsec};
    if (byFile) {
        const std::string file = sec.Text_Or("ephemeris", "");
        std::filesystem::path p(file);
        if (p.is_relative() && !s.path.empty()) p = std::filesystem::path(s.path).parent_path() / p;
        try {
            auto e = std::make_shared<orbits::Ephemeris>(orbits::Read_Ephemeris(p.string(), eop));
            sat.state = e->State_At(e->Span_Utc_s()[0]);
            sat.trajectory = std::move(e);
        } catch (const Input_Error& e) {
            throw Error_At(s, sec.Key("ephemeris"), e.what());
        }
        s.origins[name] = s.origins[sec.Key("ephemeris")];
        return true;
    }
    if (!sec.Has("geostationary_lon_deg"))
        Fail(s.path, sec.Here(), "mean elements need geostationary_lon_deg beside inclination_deg");
    orbits::Near_Geo_Elements el;
    el.lon_deg = sec.Number("geostationary_lon_deg", "");
    el.inclination_deg = sec.Number("inclination_deg", "");
    const std::optional<double> node = sec.Time_If("ascending_node_utc");
    if (!node) sec.Missing("ascending_node_utc", "UTC time of the mean ascending node crossing");
    el.ascending_node_utc_s = *node;
    el.eccentricity = sec.Number_Or("eccentricity", 0.0);
    el.perigee_arg_deg = sec.Number_Or("perigee_arg_deg", 0.0);
    try {
        auto m = std::make_shared<orbits::Near_Geo>(el);
        sat.state = m->State_At(el.ascending_node_utc_s);
        sat.trajectory = std::move(m);
    } catch (const Input_Error& e) {
        Fail(s.path, sec.Here(), e.what());
    }
    s.origins[name] = s.origins[sec.Key("inclination_deg")];
    return true;
}

Satellite Read_Satellite_Table(Scenario& s, Section& sec, const std::string& name,
                               bool withVelocity, const std::string& context) {
    if (withVelocity)
        sec.Expect({"name", "geostationary_lon_deg", "position_m", "velocity_mps", "ephemeris",
                    "inclination_deg", "ascending_node_utc", "eccentricity", "perigee_arg_deg"},
                   context);
    else
        sec.Expect({"name", "geostationary_lon_deg", "position_m", "ephemeris", "inclination_deg",
                    "ascending_node_utc", "eccentricity", "perigee_arg_deg"},
                   context);
    Satellite sat;
    sat.name = sec.Text_Or("name", name);
    if (Read_Trajectory(s, sec, name, sat)) {
        sec.Reject_Unknown(context);
        return sat;
    }
    const bool byLon = sec.Has("geostationary_lon_deg");
    const bool byPos = sec.Has("position_m");
    if (byLon == byPos)
        Fail(s.path, sec.Here(),
             "give exactly one of geostationary_lon_deg (orbital longitude, deg) and "
             "position_m (ECEF [x, y, z], m), or an ephemeris");
    auto& pos = sat.state.pos_m;
    if (byLon) {
        const std::string key = sec.Key("geostationary_lon_deg");
        const double lon = sec.Number("geostationary_lon_deg", "");
        if (!(lon >= -180.0 && lon <= 360.0))
            throw Error_At(s, key, "a longitude must lie in [-180, 360], got " + Show(lon));
        const double lam = lon * kDegToRad;
        pos = {kGeostationaryRadius * std::cos(lam), kGeostationaryRadius * std::sin(lam), 0.0};
        s.origins[name] = s.origins[key];
    } else {
        pos = sec.Vector("position_m", "ECEF position [x, y, z], m");
        s.origins[name] = s.origins[sec.Key("position_m")];
    }
    if (withVelocity)
        sat.state.vel_mps = sec.Vector("velocity_mps", "ECEF velocity [vx, vy, vz], m/s");
    sec.Reject_Unknown(context);
    return sat;
}

Satellite Read_Satellite(Scenario& s, const toml::table& root, int k, bool withVelocity,
                         const std::string& context) {
    const char* name = Satellite_Key(k);
    Section sec(s, name, Table_At(s.path, root, name));
    if (!sec.Present())
        Fail(s.path, {name, 0, 0}, "missing table [" + std::string(name) + "]" + context);
    return Read_Satellite_Table(s, sec, name, withVelocity, context);
}

// [time]: the epoch or window, and the Earth orientation the ephemerides
// in inertial frames are converted with (read before the satellites).
void Read_Time(Scenario& s, const toml::table& root) {
    Section t(s, "time", Table_At(s.path, root, "time"));
    if (!t.Present()) return;
    t.Expect({"epoch_utc", "start_utc", "end_utc", "step_s", "ut1_utc_s", "polar_x_arcsec",
              "polar_y_arcsec"},
             "");
    Time_Settings& ts = s.time;
    ts.epoch_utc_s = t.Time_If("epoch_utc");
    ts.start_utc_s = t.Time_If("start_utc");
    ts.end_utc_s = t.Time_If("end_utc");
    ts.step_s = t.Number_If("step_s");
    ts.ut1_utc_s = t.Number_Or("ut1_utc_s", 0.0);
    ts.polar_x_arcsec = t.Number_Or("polar_x_arcsec", 0.0);
    ts.polar_y_arcsec = t.Number_Or("polar_y_arcsec", 0.0);
    if (!(std::fabs(ts.ut1_utc_s) <= 1.0))
        throw Error_At(s, "time.ut1_utc_s",
                       "UT1-UTC is kept within 0.9 s, got " + Show(ts.ut1_utc_s));
    for (const char* k : {"polar_x_arcsec", "polar_y_arcsec"}) {
        const double v = std::string(k) == "polar_x_arcsec" ? ts.polar_x_arcsec : ts.polar_y_arcsec;
        if (!(std::fabs(v) <= 2.0))
            throw Error_At(s, std::string("time.") + k,
                           "polar motion stays within 1 arcsec, got " + Show(v));
    }
    if (ts.step_s && !(*ts.step_s > 0.0))
        throw Error_At(s, "time.step_s", "the step must be > 0, got " + Show(*ts.step_s));
    if (ts.start_utc_s && ts.end_utc_s && *ts.end_utc_s < *ts.start_utc_s)
        throw Error_At(s, "time.end_utc", "the window ends before it starts");
    t.Reject_Unknown("");
}

// [[candidates]]: satellites that may replace one of the scenario's
// (replaces = "sat2" unless said) in a comparison.
void Read_Candidates(Scenario& s, const toml::table& root, bool withVelocity,
                     const std::string& context) {
    const toml::node* n = root.get("candidates");
    if (!n) return;
    const toml::array* a = n->as_array();
    if (!a || !a->is_array_of_tables())
        Fail(s.path, Place_Of("candidates", *n), "must be an array of tables ([[candidates]])");
    for (std::size_t i = 0; i < a->size(); ++i) {
        const std::string name = "candidates[" + std::to_string(i) + "]";
        Section sec(s, name, a->get(i)->as_table());
        const std::string replaces = sec.Text_Or("replaces", "sat2");
        Candidate c;
        c.slot = -1;
        for (int k = 0; k < Satellites_Needed(s.geometry); ++k)
            if (replaces == Satellite_Key(k)) c.slot = k;
        if (c.slot < 0)
            throw Error_At(s, sec.Key("replaces"),
                           "must name a satellite of the geometry (sat1, sat2" +
                               std::string(s.geometry == Geometry::k2DFO ? ", sat3)" : ")"));
        c.satellite = Read_Satellite_Table(s, sec, name, withVelocity, context);
        if (c.satellite.name == name) c.satellite.name = "candidate " + std::to_string(i + 1);
        s.candidates.push_back(std::move(c));
    }
}

Station Read_Station(Scenario& s, const toml::table& root, const char* name,
                     const std::string& context) {
    Section sec(s, name, Table_At(s.path, root, name));
    if (!sec.Present())
        Fail(s.path, {name, 0, 0}, "missing table [" + std::string(name) + "]" + context);
    sec.Expect({"name", "lon_deg", "lat_deg", "height_m"}, context);
    Station st;
    st.name = sec.Text_Or("name", name);
    st.lon_deg = sec.Number("lon_deg", "geodetic longitude, deg, east positive");
    st.lat_deg = sec.Number("lat_deg", "geodetic latitude, deg, north positive");
    st.height_m = sec.Number_Or("height_m", 0.0);
    sec.Reject_Unknown(context);
    return st;
}

Geometry Read_Geometry(Section& top, const std::string& path) {
    const toml::node* g = top.Find("geometry");
    if (!g) Fail(path, {"geometry", 0, 0}, "missing (one of \"2X1D\", \"DTFO\", \"2DFO\")");
    const auto* gs = g->as_string();
    const std::string gname = gs ? gs->get() : "";
    if (gname == "2X1D" || gname == "2x1d") return Geometry::k2X1D;
    if (gname == "DTFO" || gname == "dtfo") return Geometry::kDTFO;
    if (gname == "2DFO" || gname == "2dfo") return Geometry::k2DFO;
    Fail(path, Place_Of("geometry", *g), "must be one of \"2X1D\", \"DTFO\", \"2DFO\"");
}

Noise_Model Read_Noise_Model(Section& err, const std::string& path) {
    const toml::node* n = err.Find("noise_model");
    if (!n) return Noise_Model::kPerMeasurement;
    const auto* t = n->as_string();
    const std::string name = t ? t->get() : "";
    if (name == "per-measurement") return Noise_Model::kPerMeasurement;
    if (name == "per-channel") return Noise_Model::kPerChannel;
    Fail(path, Place_Of(err.Key("noise_model"), *n),
         "must be \"per-measurement\" or \"per-channel\"");
}

void Read_Errors(Scenario& s, const toml::table& root, const std::string& context) {
    Section err(s, "errors", Table_At(s.path, root, "errors"));
    switch (s.geometry) {
        case Geometry::k2X1D:
            err.Expect({"sigma_time_s", "sigma_sat_pos_m", "noise_model"}, context);
            break;
        case Geometry::kDTFO:
            err.Expect({"sigma_time_s", "sigma_freq_hz", "sigma_sat_pos_m", "sigma_sat_vel_mps",
                        "noise_model"},
                       context);
            break;
        case Geometry::k2DFO:
            err.Expect({"sigma_freq_hz", "sigma_sat_pos_m", "sigma_sat_vel_mps", "noise_model"},
                       context);
            break;
    }
    Errors& e = s.errors;
    if (s.geometry != Geometry::k2DFO)
        e.sigma_time_s = err.Number("sigma_time_s", "timing error of one receiving channel, s");
    if (s.geometry != Geometry::k2X1D)
        e.sigma_freq_hz =
            err.Number("sigma_freq_hz", "frequency error of one receiving channel, Hz");
    e.sigma_sat_pos_m =
        err.Number("sigma_sat_pos_m", "satellite position error per ECEF coordinate, m");
    if (s.geometry != Geometry::k2X1D)
        e.sigma_sat_vel_mps =
            err.Number("sigma_sat_vel_mps", "satellite velocity error per ECEF coordinate, m/s");
    e.noise_model = Read_Noise_Model(err, s.path);
    err.Reject_Unknown(context);
    Check_Errors(s);
}

void Read_Carriers(Scenario& s, const toml::table& root, const std::string& context) {
    if (s.geometry == Geometry::k2X1D) return;
    Section car(s, "carriers", Table_At(s.path, root, "carriers"));
    if (s.geometry == Geometry::kDTFO)
        car.Expect({"freq_uplink_hz", "freq_downlink_hz"}, context);
    else
        car.Expect({"freq_uplink_hz"}, context);
    s.carriers.freq_uplink_hz =
        car.Number("freq_uplink_hz", "carrier on the emitter-satellite legs, Hz");
    if (s.geometry == Geometry::kDTFO)
        s.carriers.freq_downlink_hz =
            car.Number("freq_downlink_hz", "carrier on the satellite-station legs, Hz");
    car.Reject_Unknown(context);
    Check_Carriers(s);
}

void Read_Map(Scenario& s, const toml::table& root) {
    Section map(s, "map", Table_At(s.path, root, "map"));
    if (!map.Present()) return;
    map.Expect({"lat_min_deg", "lat_max_deg", "lon_min_deg", "lon_max_deg", "step_deg"}, "");
    Area a;
    a.lat_min_deg = map.Number("lat_min_deg", "southern edge of the map, deg");
    a.lat_max_deg = map.Number("lat_max_deg", "northern edge of the map, deg");
    a.lon_min_deg = map.Number("lon_min_deg", "western edge of the map, deg");
    a.lon_max_deg = map.Number("lon_max_deg", "eastern edge of the map, deg");
    a.step_deg = map.Number("step_deg", "grid step on both axes, deg");
    map.Reject_Unknown("");
    Check_Area(s, a);
    s.area = a;
}

void Read_Ellipse(Scenario& s, const toml::table& root) {
    Section ell(s, "ellipse", Table_At(s.path, root, "ellipse"));
    if (!ell.Present()) return;
    ell.Expect({"target_lon_deg", "target_lat_deg", "probability", "name"}, "");
    Target t;
    t.name = ell.Text_Or("name", "");
    t.lon_deg = ell.Number("target_lon_deg", "longitude of the emitter, deg");
    t.lat_deg = ell.Number("target_lat_deg", "latitude of the emitter, deg");
    t.probability = ell.Number("probability", "probability held by the ellipse, 0 <= p < 1");
    ell.Reject_Unknown("");
    Check_Target(s, t);
    s.target = t;
}

// [model] station_legs: 2X1D and DTFO only, 2DFO having no station leg.
void Read_Model(Scenario& s, const toml::table& root, const std::string& context) {
    Section mod(s, "model", Table_At(s.path, root, "model"));
    if (!mod.Present()) return;
    const toml::node* n = mod.Find("station_legs");
    if (n && s.geometry == Geometry::k2DFO)
        Fail(s.path, Place_Of(mod.Key("station_legs"), *n), "the 2DFO geometry has no station leg");
    if (n) {
        const auto* t = n->as_string();
        const std::string name = t ? t->get() : "";
        if (name == "referenced")
            s.model.station_legs = Station_Legs::kReferenced;
        else if (name == "relayed")
            s.model.station_legs = Station_Legs::kRelayed;
        else
            Fail(s.path, Place_Of(mod.Key("station_legs"), *n),
                 "must be \"referenced\" or \"relayed\"");
    }
    mod.Reject_Unknown(context);
}

void Read_Visibility(Scenario& s, const toml::table& root) {
    Section vis(s, "visibility", Table_At(s.path, root, "visibility"));
    if (!vis.Present()) return;
    vis.Expect({"enabled", "min_elevation_deg"}, "");
    s.visibility.enabled = vis.Bool_Or("enabled", s.visibility.enabled);
    s.visibility.min_elevation_deg =
        vis.Number_Or("min_elevation_deg", s.visibility.min_elevation_deg);
    vis.Reject_Unknown("");
    Check_Visibility(s);
}

// As in [errors], a sigma the geometry does not measure with is refused
// rather than ignored: 2X1D reads no sigma_freq_hz, 2DFO no sigma_time_s.
void Read_Reference(Scenario& s, const toml::table& root, const std::string& context) {
    Section ref(s, "reference", Table_At(s.path, root, "reference"));
    if (!ref.Present()) return;
    const Geometry_Inputs in = Inputs_Of(s.geometry);
    if (in.sigma_time && in.sigma_freq)
        ref.Expect({"lon_deg", "lat_deg", "height_m", "sigma_time_s", "sigma_freq_hz"}, context);
    else if (in.sigma_time)
        ref.Expect({"lon_deg", "lat_deg", "height_m", "sigma_time_s"}, context);
    else
        ref.Expect({"lon_deg", "lat_deg", "height_m", "sigma_freq_hz"}, context);
    Reference r;
    r.lon_deg = ref.Number("lon_deg", "geodetic longitude of the reference emitter, deg");
    r.lat_deg = ref.Number("lat_deg", "geodetic latitude of the reference emitter, deg");
    r.height_m = ref.Number_Or("height_m", 0.0);
    if (in.sigma_time) r.sigma_time_s = ref.Number_If("sigma_time_s");
    if (in.sigma_freq) r.sigma_freq_hz = ref.Number_If("sigma_freq_hz");
    ref.Reject_Unknown(context);
    s.reference = r;
    Check_Reference(s);
}

}  // namespace

Scenario Load_Scenario(const std::string& path) {
    return Parse_Scenario(Read_Scenario_File(path), path);
}

Scenario Parse_Scenario(std::string_view text, const std::string& path) {
    const Fp_Env_Guard fp;  // comparisons with NaN raise invalid
    Check_Text_Shape(text, path);
    toml::table root;
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        const toml::source_position& b = e.source().begin;
        std::ostringstream m;
        m << path << ':' << b.line << ':' << b.column << ": " << e.description();
        throw Input_Error(m.str());
    }

    Scenario s;
    s.path = path;
    Section top(s, "", &root);
    s.geometry = Read_Geometry(top, path);
    const std::string context = std::string(" for geometry ") + Geometry_Name(s.geometry);
    s.name = top.Text_Or("name", "");

    switch (s.geometry) {
        case Geometry::k2X1D:
            top.Expect({"geometry", "name", "sat1", "sat2", "station1", "station2", "errors", "map",
                        "ellipse", "visibility", "reference", "time", "candidates", "model"},
                       context);
            break;
        case Geometry::kDTFO:
            top.Expect({"geometry", "name", "sat1", "sat2", "station", "errors", "carriers", "map",
                        "ellipse", "visibility", "reference", "time", "candidates", "model"},
                       context);
            break;
        case Geometry::k2DFO:
            top.Expect({"geometry", "name", "sat1", "sat2", "sat3", "errors", "carriers", "map",
                        "ellipse", "visibility", "reference", "time", "candidates", "model"},
                       context);
            break;
    }
    const bool withVel = s.geometry != Geometry::k2X1D;
    Read_Time(s, root);
    for (int k = 0; k < Satellites_Needed(s.geometry); ++k) {
        s.satellites.push_back(Read_Satellite(s, root, k, withVel, context));
        Check_Satellite(s, k);
    }
    for (int k = 0; k < Stations_Needed(s.geometry); ++k) {
        s.stations.push_back(Read_Station(s, root, Station_Key(s.geometry, k), context));
        Check_Station(s, k);
    }
    Read_Errors(s, root, context);
    Read_Carriers(s, root, context);
    Read_Model(s, root, context);
    Read_Map(s, root);
    Read_Ellipse(s, root);
    Read_Visibility(s, root);
    Read_Reference(s, root, context);
    Read_Candidates(s, root, withVel, context);
    top.Reject_Unknown(context);
    Check_Satellite_Pairs(s);
    Check_Fixed_Sight(s);
    return s;
}

}  // namespace gdop
