#include "scenario.h"

#include <toml++/toml.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <set>
#include <sstream>

#include "geo/geo.h"
#include "grid/grid.h"
#include "limits.h"

namespace gdop_cli {

const char* Geometry_Name(Geometry g) {
    switch (g) {
        case Geometry::k2X1D:
            return "2X1D";
        case Geometry::kDTFO:
            return "DTFO";
        case Geometry::k2DFO:
            return "2DFO";
    }
    return "?";
}

namespace {

std::string Where(const std::string& path, const Origin& o) {
    std::ostringstream s;
    if (o.line == 0 && !o.key.empty() && o.key[0] == '-') {
        s << o.key << ": ";  // a command-line option
        return s.str();
    }
    s << path;
    if (o.line > 0) s << ':' << o.line << ':' << o.column;
    s << ": ";
    if (!o.key.empty()) s << "key '" << o.key << "': ";
    return s.str();
}

[[noreturn]] void Fail(const std::string& path, const Origin& o, const std::string& what) {
    throw Input_Error(Where(path, o) + what);
}

std::string Show(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

Origin Origin_Of(const std::string& key, const toml::node& n) {
    const toml::source_region& r = n.source();
    return {key, static_cast<unsigned>(r.begin.line), static_cast<unsigned>(r.begin.column)};
}

// One table of the file and the keys it may hold; every other key is an
// error, so that a misspelt key is not silently ignored.
class Section {
  public:
    Section(const std::string& path, const std::string& name, const toml::table* t)
        : path_(path), name_(name), t_(t) {}

    bool Present() const { return t_ != nullptr; }

    std::string Key(const std::string& k) const { return name_.empty() ? k : name_ + "." + k; }

    Origin Here() const {
        if (!t_) return {name_, 0, 0};
        return Origin_Of(name_, *t_);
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
        Origin o = Here();
        o.key = Key(k);
        Fail(path_, o, "missing (" + meaning + ")");
    }

    double Number(const std::string& k, const std::string& meaning, Origin* origin = nullptr) {
        const toml::node* n = Find(k);
        if (!n) Missing(k, meaning);
        return Number_Of(*n, Key(k), origin);
    }

    double Number_Or(const std::string& k, double fallback) {
        const toml::node* n = Find(k);
        return n ? Number_Of(*n, Key(k), nullptr) : fallback;
    }

    std::array<double, 3> Vector(const std::string& k, const std::string& meaning) {
        const toml::node* n = Find(k);
        if (!n) Missing(k, meaning);
        const toml::array* a = n->as_array();
        if (!a || a->size() != 3)
            Fail(path_, Origin_Of(Key(k), *n), "must be an array of 3 numbers [x, y, z]");
        std::array<double, 3> v{};
        for (std::size_t i = 0; i < 3; ++i)
            v[i] = Number_Of(*a->get(i), Key(k) + "[" + std::to_string(i) + "]", nullptr);
        return v;
    }

    std::string Text_Or(const std::string& k, const std::string& fallback) {
        const toml::node* n = Find(k);
        if (!n) return fallback;
        const auto* s = n->as_string();
        if (!s) Fail(path_, Origin_Of(Key(k), *n), "must be a string");
        return s->get();
    }

    Origin Origin_For(const std::string& k) const {
        const toml::node* n = t_ ? t_->get(k) : nullptr;
        if (!n) {
            Origin o = Here();
            o.key = Key(k);
            return o;
        }
        return Origin_Of(Key(k), *n);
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
            Origin o = Origin_Of(Key(key), v);
            Fail(path_, o, "unknown key" + context);
        }
    }

  private:
    double Number_Of(const toml::node& n, const std::string& key, Origin* origin) {
        if (origin) *origin = Origin_Of(key, n);
        double v;
        if (const auto* f = n.as_floating_point())
            v = f->get();
        else if (const auto* i = n.as_integer())
            v = static_cast<double>(i->get());
        else
            Fail(path_, Origin_Of(key, n), "must be a number");
        if (!std::isfinite(v)) Fail(path_, Origin_Of(key, n), "must be finite, got " + Show(v));
        return v;
    }

    std::string path_, name_;
    const toml::table* t_;
    std::set<std::string> allowed_;
};

const toml::table* Table_At(const std::string& path, const toml::table& root, const char* name) {
    const toml::node* n = root.get(name);
    if (!n) return nullptr;
    const toml::table* t = n->as_table();
    if (!t) Fail(path, Origin_Of(name, *n), "must be a table ([" + std::string(name) + "])");
    return t;
}

void Check_Range(const std::string& path, const Origin& o, double v, double lo, double hi,
                 const char* what) {
    if (!(v >= lo && v <= hi))
        Fail(path, o,
             std::string(what) + " must lie in [" + Show(lo) + ", " + Show(hi) + "], got " +
                 Show(v));
}

void Check_Sigma(const std::string& path, const Origin& o, double v) {
    if (v < 0.0) Fail(path, o, "a one-sigma error must be >= 0, got " + Show(v));
}

void Check_Positive(const std::string& path, const Origin& o, double v) {
    if (!(v > 0.0)) Fail(path, o, "must be > 0, got " + Show(v));
}

Satellite Read_Satellite(const std::string& path, const toml::table& root, const char* name,
                         bool withVelocity, const std::string& context) {
    Section sec(path, name, Table_At(path, root, name));
    if (!sec.Present())
        Fail(path, {name, 0, 0}, "missing table [" + std::string(name) + "]" + context);
    if (withVelocity)
        sec.Expect({"name", "geostationary_lon_deg", "position_m", "velocity_mps"}, context);
    else
        sec.Expect({"name", "geostationary_lon_deg", "position_m"}, context);
    Satellite s;
    s.name = sec.Text_Or("name", name);
    const bool byLon = sec.Has("geostationary_lon_deg");
    const bool byPos = sec.Has("position_m");
    if (byLon == byPos)
        Fail(path, sec.Here(),
             "give exactly one of geostationary_lon_deg (orbital longitude, deg) and "
             "position_m (ECEF [x, y, z], m)");
    if (byLon) {
        Origin o;
        const double lon = sec.Number("geostationary_lon_deg", "", &o);
        Check_Range(path, o, lon, -180.0, 360.0, "a longitude");
        const double lam = lon * gdop::kDegToRad;
        s.pos = {kGeostationaryRadius * std::cos(lam), kGeostationaryRadius * std::sin(lam), 0.0};
    } else {
        s.pos = sec.Vector("position_m", "ECEF position [x, y, z], m");
        Check_Satellite_Position(path, sec.Origin_For("position_m"), s.pos);
    }
    if (withVelocity) {
        s.vel = sec.Vector("velocity_mps", "ECEF velocity [vx, vy, vz], m/s");
        Check_Satellite_Velocity(path, sec.Origin_For("velocity_mps"), s.vel);
    }
    sec.Reject_Unknown(context);
    return s;
}

Station Read_Station(const std::string& path, const toml::table& root, const char* name,
                     const std::string& context) {
    Section sec(path, name, Table_At(path, root, name));
    if (!sec.Present())
        Fail(path, {name, 0, 0}, "missing table [" + std::string(name) + "]" + context);
    sec.Expect({"name", "lon_deg", "lat_deg", "height_m"}, context);
    Station st;
    st.name = sec.Text_Or("name", name);
    Origin o;
    st.geo[0] = sec.Number("lon_deg", "geodetic longitude, deg, east positive", &o);
    Check_Range(path, o, st.geo[0], -180.0, 360.0, "a longitude");
    st.geo[1] = sec.Number("lat_deg", "geodetic latitude, deg, north positive", &o);
    Check_Range(path, o, st.geo[1], -90.0, 90.0, "a latitude");
    st.geo[2] = sec.Number_Or("height_m", 0.0);
    Check_Quantity(path, sec.Origin_For("height_m"), st.geo[2], kStationHeight);
    sec.Reject_Unknown(context);
    return st;
}

void Check_Area(const std::string& path, const Area& a) {
    const double latMin = a.range[0], latMax = a.range[1], lonMin = a.range[2], lonMax = a.range[3];
    for (double v : a.range)
        if (!std::isfinite(v)) Fail(path, a.rangeOrigin, "the area bounds must be finite");
    if (latMin < -90.0 || latMax > 90.0)
        Fail(path, a.rangeOrigin, "latitudes must lie in [-90, 90]");
    if (latMin > latMax)
        Fail(path, a.rangeOrigin,
             "lat_min_deg (" + Show(latMin) + ") exceeds lat_max_deg (" + Show(latMax) + ")");
    if (lonMin > lonMax)
        Fail(path, a.rangeOrigin,
             "lon_min_deg (" + Show(lonMin) + ") exceeds lon_max_deg (" + Show(lonMax) + ")");
    if (lonMin < -360.0 || lonMax > 360.0 || lonMax - lonMin > 360.0)
        Fail(path, a.rangeOrigin, "longitudes must lie in [-360, 360] and span at most 360 deg");
    if (!std::isfinite(a.step) || !(a.step > 0.0))
        Fail(path, a.stepOrigin, "the grid step must be a finite number > 0, got " + Show(a.step));
}

void Check_Target(const std::string& path, const Target& t) {
    if (!std::isfinite(t.lon) || !std::isfinite(t.lat))
        Fail(path, t.targetOrigin, "the target must be finite");
    Check_Range(path, t.targetOrigin, t.lat, -90.0, 90.0, "the target latitude");
    Check_Range(path, t.targetOrigin, t.lon, -360.0, 360.0, "the target longitude");
    if (!(t.probability >= 0.0 && t.probability < 1.0))
        Fail(path, t.probabilityOrigin,
             "the probability must lie in [0, 1), got " + Show(t.probability));
}

// Refuse what the library turns into NaN at every node.
void Check_Geometry(const Scenario& s, const std::vector<Origin>& satOrigins) {
    for (std::size_t a = 0; a < s.sats.size(); ++a)
        for (std::size_t b = a + 1; b < s.sats.size(); ++b) {
            const double dx = s.sats[a].pos[0] - s.sats[b].pos[0];
            const double dy = s.sats[a].pos[1] - s.sats[b].pos[1];
            const double dz = s.sats[a].pos[2] - s.sats[b].pos[2];
            if (std::sqrt(dx * dx + dy * dy + dz * dz) < 1.0)
                Fail(s.path, satOrigins[b],
                     "satellites '" + satOrigins[a].key + "' and '" + satOrigins[b].key +
                         "' coincide: no location can be made from them");
        }
    if (s.geometry != Geometry::k2X1D) {
        bool moving = false;
        for (const Satellite& sat : s.sats)
            for (double v : sat.vel)
                moving = moving || v != 0.0;
        if (!moving)
            Fail(s.path, satOrigins[0],
                 "every satellite velocity is zero: frequency differences then carry no "
                 "position information and every value would be NaN");
    }
}

// Refuse a station at a satellite, naming the station's table.
void Check_Stations_Clear(const Scenario& s, const toml::table& root) {
    const char* names[2] = {"station1", "station2"};
    for (std::size_t k = 0; k < s.stations.size(); ++k) {
        const char* name = s.geometry == Geometry::kDTFO ? "station" : names[k];
        const Origin o = Origin_Of(name, *root.get(name));
        for (std::size_t j = 0; j < s.sats.size(); ++j)
            Check_Station_Clear(s.path, o, s.stations[k].geo, "sat" + std::to_string(j + 1),
                                s.sats[j].pos);
    }
}

}  // namespace

Input_Error Error_At(const std::string& path, const Origin& o, const std::string& what) {
    return Input_Error(Where(path, o) + what);
}

Scenario Load_Scenario(const std::string& path) {
    return Parse_Scenario(Read_Scenario_File(path), path);
}

Scenario Parse_Scenario(const std::string& text, const std::string& path) {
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
    Section top(path, "", &root);
    const toml::node* g = top.Find("geometry");
    if (!g) Fail(path, {"geometry", 0, 0}, "missing (one of \"2X1D\", \"DTFO\", \"2DFO\")");
    const auto* gs = g->as_string();
    const std::string gname = gs ? gs->get() : "";
    if (gname == "2X1D" || gname == "2x1d")
        s.geometry = Geometry::k2X1D;
    else if (gname == "DTFO" || gname == "dtfo")
        s.geometry = Geometry::kDTFO;
    else if (gname == "2DFO" || gname == "2dfo")
        s.geometry = Geometry::k2DFO;
    else
        Fail(path, Origin_Of("geometry", *g), "must be one of \"2X1D\", \"DTFO\", \"2DFO\"");
    const std::string context = std::string(" for geometry ") + Geometry_Name(s.geometry);
    s.name = top.Text_Or("name", "");

    switch (s.geometry) {
        case Geometry::k2X1D:
            top.Expect({"geometry", "name", "sat1", "sat2", "station1", "station2", "errors", "map",
                        "ellipse"},
                       context);
            break;
        case Geometry::kDTFO:
            top.Expect({"geometry", "name", "sat1", "sat2", "station", "errors", "carriers", "map",
                        "ellipse"},
                       context);
            break;
        case Geometry::k2DFO:
            top.Expect({"geometry", "name", "sat1", "sat2", "sat3", "errors", "carriers", "map",
                        "ellipse"},
                       context);
            break;
    }
    const bool withVel = s.geometry != Geometry::k2X1D;
    const int nSats = s.geometry == Geometry::k2DFO ? 3 : 2;
    const char* satNames[3] = {"sat1", "sat2", "sat3"};
    std::vector<Origin> satOrigins;
    for (int k = 0; k < nSats; ++k) {
        top.Find(satNames[k]);
        s.sats.push_back(Read_Satellite(path, root, satNames[k], withVel, context));
        const toml::table* t = root.get(satNames[k])->as_table();
        const toml::node* pn = t->get("position_m");
        if (!pn) pn = t->get("geostationary_lon_deg");
        satOrigins.push_back(Origin_Of(satNames[k], *pn));
    }
    if (s.geometry == Geometry::k2X1D) {
        top.Find("station1");
        top.Find("station2");
        s.stations.push_back(Read_Station(path, root, "station1", context));
        s.stations.push_back(Read_Station(path, root, "station2", context));
    } else if (s.geometry == Geometry::kDTFO) {
        top.Find("station");
        s.stations.push_back(Read_Station(path, root, "station", context));
    }

    Section err(path, "errors", Table_At(path, root, "errors"));
    top.Find("errors");
    switch (s.geometry) {
        case Geometry::k2X1D:
            err.Expect({"sigma_time_s", "sigma_sat_pos_m"}, context);
            break;
        case Geometry::kDTFO:
            err.Expect({"sigma_time_s", "sigma_freq_hz", "sigma_sat_pos_m", "sigma_sat_vel_mps"},
                       context);
            break;
        case Geometry::k2DFO:
            err.Expect({"sigma_freq_hz", "sigma_sat_pos_m", "sigma_sat_vel_mps"}, context);
            break;
    }
    Origin o;
    if (s.geometry != Geometry::k2DFO) {
        s.sigmaTime = err.Number("sigma_time_s", "timing error of one receiving channel, s", &o);
        Check_Sigma(path, o, s.sigmaTime);
        Check_Quantity(path, o, s.sigmaTime, kSigmaTime);
    }
    if (s.geometry != Geometry::k2X1D) {
        s.sigmaFreq =
            err.Number("sigma_freq_hz", "frequency error of one receiving channel, Hz", &o);
        Check_Sigma(path, o, s.sigmaFreq);
        Check_Quantity(path, o, s.sigmaFreq, kSigmaFreq);
    }
    s.sigmaSatPos =
        err.Number("sigma_sat_pos_m", "satellite position error per ECEF coordinate, m", &o);
    Check_Sigma(path, o, s.sigmaSatPos);
    Check_Quantity(path, o, s.sigmaSatPos, kSigmaSatPos);
    if (s.geometry != Geometry::k2X1D) {
        s.sigmaSatVel = err.Number("sigma_sat_vel_mps",
                                   "satellite velocity error per ECEF coordinate, m/s", &o);
        Check_Sigma(path, o, s.sigmaSatVel);
        Check_Quantity(path, o, s.sigmaSatVel, kSigmaSatVel);
    }
    err.Reject_Unknown(context);

    if (s.geometry != Geometry::k2X1D) {
        Section car(path, "carriers", Table_At(path, root, "carriers"));
        top.Find("carriers");
        if (s.geometry == Geometry::kDTFO)
            car.Expect({"freq_uplink_hz", "freq_downlink_hz"}, context);
        else
            car.Expect({"freq_uplink_hz"}, context);
        s.freqUplink =
            car.Number("freq_uplink_hz", "carrier on the emitter-satellite legs, Hz", &o);
        Check_Positive(path, o, s.freqUplink);
        Check_Quantity(path, o, s.freqUplink, kCarrier);
        if (s.geometry == Geometry::kDTFO) {
            s.freqDownlink =
                car.Number("freq_downlink_hz", "carrier on the satellite-station legs, Hz", &o);
            Check_Positive(path, o, s.freqDownlink);
            Check_Quantity(path, o, s.freqDownlink, kCarrier);
        }
        car.Reject_Unknown(context);
    }

    top.Find("map");
    Section map(path, "map", Table_At(path, root, "map"));
    if (map.Present()) {
        map.Expect({"lat_min_deg", "lat_max_deg", "lon_min_deg", "lon_max_deg", "step_deg"}, "");
        Area a;
        a.range[0] = map.Number("lat_min_deg", "southern edge of the map, deg");
        a.range[1] = map.Number("lat_max_deg", "northern edge of the map, deg");
        a.range[2] = map.Number("lon_min_deg", "western edge of the map, deg");
        a.range[3] = map.Number("lon_max_deg", "eastern edge of the map, deg");
        a.rangeOrigin = map.Here();
        a.step = map.Number("step_deg", "grid step on both axes, deg", &a.stepOrigin);
        map.Reject_Unknown("");
        Check_Area(path, a);
        s.area = a;
    }

    top.Find("ellipse");
    Section ell(path, "ellipse", Table_At(path, root, "ellipse"));
    if (ell.Present()) {
        ell.Expect({"target_lon_deg", "target_lat_deg", "probability"}, "");
        Target t;
        t.lon = ell.Number("target_lon_deg", "longitude of the emitter, deg");
        t.lat = ell.Number("target_lat_deg", "latitude of the emitter, deg");
        t.targetOrigin = ell.Here();
        t.probability = ell.Number("probability", "probability held by the ellipse, 0 <= p < 1",
                                   &t.probabilityOrigin);
        ell.Reject_Unknown("");
        Check_Target(path, t);
        s.target = t;
    }

    top.Reject_Unknown(context);
    Check_Geometry(s, satOrigins);
    Check_Stations_Clear(s, root);
    return s;
}

void Apply_Overrides(Scenario& s, const Overrides& o) {
    if (!o.area.empty() || o.step) {
        Area a = s.area.value_or(Area{});
        if (!o.area.empty()) {
            for (std::size_t k = 0; k < 4; ++k)
                a.range[k] = o.area[k];
            a.rangeOrigin = {"--area", 0, 0};
        }
        if (o.step) {
            a.step = *o.step;
            a.stepOrigin = {"--step", 0, 0};
        }
        if (!s.area && o.area.empty())
            throw Input_Error(s.path + ": --step given but no area: add a [map] table or --area");
        if (!s.area && !o.step)
            throw Input_Error(s.path + ": --area given but no step: add [map] step_deg or --step");
        Check_Area(s.path, a);
        s.area = a;
    }
    if (!o.target.empty() || o.probability) {
        Target t = s.target.value_or(Target{});
        if (!o.target.empty()) {
            t.lon = o.target[0];
            t.lat = o.target[1];
            t.targetOrigin = {"--target", 0, 0};
        }
        if (o.probability) {
            t.probability = *o.probability;
            t.probabilityOrigin = {"--probability", 0, 0};
        }
        if (!s.target && o.target.empty())
            throw Input_Error(s.path +
                              ": --probability given but no target: add an [ellipse] table or "
                              "--target");
        if (!s.target && !o.probability)
            throw Input_Error(s.path +
                              ": --target given but no probability: add [ellipse] probability "
                              "or --probability");
        Check_Target(s.path, t);
        s.target = t;
    }
}

const Area& Require_Area(const Scenario& s) {
    if (!s.area)
        throw Input_Error(s.path +
                          ": no map area: add a [map] table (lat_min_deg, lat_max_deg, "
                          "lon_min_deg, lon_max_deg, step_deg) or give --area and --step");
    return *s.area;
}

const Target& Require_Target(const Scenario& s) {
    if (!s.target)
        throw Input_Error(s.path +
                          ": no ellipse target: add an [ellipse] table (target_lon_deg, "
                          "target_lat_deg, probability) or give --target and "
                          "--probability");
    return *s.target;
}

Grid_Size Check_Grid(const Scenario& s) {
    const Area& a = Require_Area(s);
    int nLat = 0, nLon = 0;
    try {
        nLat = gdop::Grid_Count(a.range[0], a.range[1], a.step);
        nLon = gdop::Grid_Count(a.range[2], a.range[3], a.step);
    } catch (const std::bad_alloc&) {
        nLat = -1;
    }
    const std::int64_t n = static_cast<std::int64_t>(nLat) * nLon;
    if (nLat < 1 || nLon < 1 || n >= gdop::kMaxElements)
        Fail(s.path, a.stepOrigin,
             "a step of " + Show(a.step) +
                 " deg lays too many nodes over the area (the limit "
                 "is 536870911 nodes)");
    return {nLat, nLon};
}

}  // namespace gdop_cli
