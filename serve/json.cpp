// json -- see json.h.
#include "json.h"

#include <cpl_error.h>
#include <cpl_json.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace gdop_serve {

std::string Json_Number(double x) {
    if (!std::isfinite(x)) return "null";
    // "-0" reads back as the integer 0; the fraction keeps the sign through a round trip.
    if (x == 0 && std::signbit(x)) return "-0.0";
    char buf[32];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

std::string Json_String(std::string_view s) {
    std::string o = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            o += '\\';
            o += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            o += buf;
        } else {
            o += c;
        }
    }
    return o + "\"";
}

namespace {

bool Bare_Key(const std::string& k) {
    if (k.empty()) return false;
    for (const char c : k)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            return false;
    return true;
}

std::string Toml_Key(const std::string& k) {
    return Bare_Key(k) ? k : Json_String(k);  // TOML basic strings escape as JSON does
}

bool Names_File(const std::string& key) {
    return key.find("file") != std::string::npos || key.find("path") != std::string::npos ||
           key.find("ephemeris") != std::string::npos;
}

struct Writer {
    const CPLJSONObject& original;

    std::string Value(const CPLJSONObject& v, const std::string& path) const {
        switch (v.GetType()) {
            case CPLJSONObject::Type::Integer:
            case CPLJSONObject::Type::Long:
                return std::to_string(v.ToLong());
            case CPLJSONObject::Type::Double: {
                const double x = v.ToDouble();
                if (!std::isfinite(x)) return x != x ? "nan" : (x > 0 ? "inf" : "-inf");
                std::string s = Json_Number(x);
                // TOML reads 1e6 as a float only with a fraction or exponent.
                if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
                return s;
            }
            case CPLJSONObject::Type::Boolean:
                return v.ToBool() ? "true" : "false";
            case CPLJSONObject::Type::String: {
                const std::string s = v.ToString();
                Check_File(path, s);
                return Json_String(s);
            }
            case CPLJSONObject::Type::Array: {
                const CPLJSONArray a = v.ToArray();
                std::string o = "[";
                for (int k = 0; k < a.Size(); ++k) {
                    if (k) o += ", ";
                    o += Value(a[k], path + "[" + std::to_string(k) + "]");
                }
                return o + "]";
            }
            case CPLJSONObject::Type::Object: {
                std::string o = "{";
                bool first = true;
                for (const CPLJSONObject& c : v.GetChildren()) {
                    if (!first) o += ", ";
                    first = false;
                    o += Toml_Key(c.GetName()) + " = " + Value(c, path + "." + c.GetName());
                }
                return o + "}";
            }
            default:
                throw Body_Error("key '" + path + "': null is not a scenario value");
        }
    }

    void Check_File(const std::string& path, const std::string& s) const {
        if (!Names_File(path)) return;
        std::string slashed = path;  // CPLJSONObject's paths use '/'
        for (char& c : slashed)
            if (c == '.') c = '/';
        const CPLJSONObject was = original.GetObj(slashed);
        if (!(was.IsValid() && was.GetType() == CPLJSONObject::Type::String && was.ToString() == s))
            throw Body_Error("key '" + path +
                             "': the server reads no file other than those of the scenario it "
                             "was started with");
    }

    // The table at path (empty for the root): its values, then its tables.
    void Table(const CPLJSONObject& t, const std::string& path, std::string& o) const {
        const std::vector<CPLJSONObject> children = t.GetChildren();
        for (const CPLJSONObject& c : children)
            if (c.GetType() != CPLJSONObject::Type::Object)
                o += Toml_Key(c.GetName()) + " = " + Value(c, Join(path, c.GetName())) + "\n";
        for (const CPLJSONObject& c : children)
            if (c.GetType() == CPLJSONObject::Type::Object) {
                const std::string sub = Join(path, c.GetName());
                o += "\n[" + Dotted(path, c.GetName()) + "]\n";
                Table(c, sub, o);
            }
    }

    static std::string Join(const std::string& path, const std::string& k) {
        return path.empty() ? k : path + "." + k;
    }
    std::string Dotted(const std::string& path, const std::string& k) const {
        std::string o;
        std::size_t start = 0;
        while (!path.empty()) {
            const std::size_t dot = path.find('.', start);
            o += Toml_Key(path.substr(start, dot - start)) + ".";
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        return o + Toml_Key(k);
    }
};

}  // namespace

std::string Json_To_Toml(std::string_view json, std::string_view original) {
    CPLJSONDocument was;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    was.LoadMemory(std::string(original));  // when not JSON, every file name is refused
    CPLPopErrorHandler();
    CPLJSONDocument doc;
    CPLErrorReset();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const bool ok = doc.LoadMemory(std::string(json));
    CPLPopErrorHandler();
    if (!ok) throw Body_Error(std::string("body: not JSON: ") + CPLGetLastErrorMsg());
    const CPLJSONObject root = doc.GetRoot();
    if (root.GetType() != CPLJSONObject::Type::Object)
        throw Body_Error("body: the scenario must be a JSON object");
    std::string o;
    const CPLJSONObject was_root = was.GetRoot();
    Writer{was_root}.Table(root, "", o);
    return o;
}

namespace {

// One JSON object built key by key.
class Object {
  public:
    Object& Add(const char* key, const std::string& json_value) {
        o_ += (o_.empty() ? "{" : ",") + Json_String(key) + ":" + json_value;
        return *this;
    }
    Object& Num(const char* key, double x) { return Add(key, Json_Number(x)); }
    Object& Str(const char* key, const std::string& s) { return Add(key, Json_String(s)); }
    Object& Vec(const char* key, const std::array<double, 3>& v) {
        return Add(
            key, "[" + Json_Number(v[0]) + "," + Json_Number(v[1]) + "," + Json_Number(v[2]) + "]");
    }
    std::string Text() const { return o_.empty() ? "{}" : o_ + "}"; }

  private:
    std::string o_;
};

// A satellite by its ephemeris file or mean elements when it moves, else by
// its ECEF state.
std::string Satellite_Json(const gdop::Satellite& sat, gdop::Geometry g) {
    Object o;
    o.Str("name", sat.name);
    if (sat.trajectory) {
        const gdop::Motion_Source m = gdop::Motion_Of(*sat.trajectory);
        if (!m.ephemeris_path.empty()) return o.Str("ephemeris", m.ephemeris_path).Text();
        if (m.elements) {
            const gdop::Mean_Elements& el = *m.elements;
            o.Num("geostationary_lon_deg", el.geostationary_lon_deg);
            o.Num("inclination_deg", el.inclination_deg);
            o.Str("ascending_node_utc", gdop::Format_Utc_Time(el.ascending_node_utc_s));
            o.Num("eccentricity", el.eccentricity).Num("perigee_arg_deg", el.perigee_arg_deg);
            return o.Text();
        }
    }
    o.Vec("position_m", sat.state.pos_m);
    if (g != gdop::Geometry::k2X1D) o.Vec("velocity_mps", sat.state.vel_mps);
    return o.Text();
}

}  // namespace

std::string Scenario_Json(const gdop::Scenario& s) {
    using gdop::Geometry;
    const Geometry g = s.geometry;
    Object top;
    top.Str("geometry", gdop::Geometry_Name(g));
    if (!s.name.empty()) top.Str("name", s.name);
    for (std::size_t k = 0; k < s.satellites.size(); ++k) {
        const gdop::Satellite& sat = s.satellites[k];
        top.Add(("sat" + std::to_string(k + 1)).c_str(), Satellite_Json(sat, g));
    }
    const gdop::Time_Settings& ts = s.time;
    if (gdop::Moves(s) || ts.epoch_utc_s || ts.start_utc_s || ts.end_utc_s || ts.step_s ||
        ts.ut1_utc_s != 0.0 || ts.polar_x_arcsec != 0.0 || ts.polar_y_arcsec != 0.0) {
        Object o;
        if (ts.epoch_utc_s) o.Str("epoch_utc", gdop::Format_Utc_Time(*ts.epoch_utc_s));
        if (ts.start_utc_s) o.Str("start_utc", gdop::Format_Utc_Time(*ts.start_utc_s));
        if (ts.end_utc_s) o.Str("end_utc", gdop::Format_Utc_Time(*ts.end_utc_s));
        if (ts.step_s) o.Num("step_s", *ts.step_s);
        o.Num("ut1_utc_s", ts.ut1_utc_s);
        o.Num("polar_x_arcsec", ts.polar_x_arcsec).Num("polar_y_arcsec", ts.polar_y_arcsec);
        top.Add("time", o.Text());
    }
    for (std::size_t k = 0; k < s.stations.size(); ++k) {
        const gdop::Station& st = s.stations[k];
        Object o;
        o.Str("name", st.name).Num("lon_deg", st.lon_deg).Num("lat_deg", st.lat_deg);
        o.Num("height_m", st.height_m);
        const std::string key =
            g == Geometry::k2X1D ? "station" + std::to_string(k + 1) : std::string("station");
        top.Add(key.c_str(), o.Text());
    }
    Object err;
    if (g != Geometry::k2DFO) err.Num("sigma_time_s", s.errors.sigma_time_s);
    if (g != Geometry::k2X1D) err.Num("sigma_freq_hz", s.errors.sigma_freq_hz);
    err.Num("sigma_sat_pos_m", s.errors.sigma_sat_pos_m);
    if (g != Geometry::k2X1D) err.Num("sigma_sat_vel_mps", s.errors.sigma_sat_vel_mps);
    err.Str("noise_model", s.errors.noise_model == gdop::Noise_Model::kPerChannel
                               ? "per-channel"
                               : "per-measurement");
    top.Add("errors", err.Text());
    if (g != Geometry::k2DFO)
        top.Add("model",
                Object().Str("station_legs", gdop::Station_Legs_Name(s.model.station_legs)).Text());
    if (g != Geometry::k2X1D) {
        Object car;
        car.Num("freq_uplink_hz", s.carriers.freq_uplink_hz);
        if (g == Geometry::kDTFO) car.Num("freq_downlink_hz", s.carriers.freq_downlink_hz);
        top.Add("carriers", car.Text());
    }
    top.Add("visibility", Object()
                              .Add("enabled", s.visibility.enabled ? "true" : "false")
                              .Num("min_elevation_deg", s.visibility.min_elevation_deg)
                              .Text());
    if (s.reference) {
        const gdop::Reference& r = *s.reference;
        Object o;
        o.Num("lon_deg", r.lon_deg).Num("lat_deg", r.lat_deg).Num("height_m", r.height_m);
        if (r.sigma_time_s) o.Num("sigma_time_s", *r.sigma_time_s);
        if (r.sigma_freq_hz) o.Num("sigma_freq_hz", *r.sigma_freq_hz);
        top.Add("reference", o.Text());
    }
    if (s.area) {
        const gdop::Area& a = *s.area;
        top.Add("map", Object()
                           .Num("lat_min_deg", a.lat_min_deg)
                           .Num("lat_max_deg", a.lat_max_deg)
                           .Num("lon_min_deg", a.lon_min_deg)
                           .Num("lon_max_deg", a.lon_max_deg)
                           .Num("step_deg", a.step_deg)
                           .Text());
    }
    if (s.target) {
        const gdop::Target& t = *s.target;
        Object o;
        if (!t.name.empty()) o.Str("name", t.name);
        o.Num("target_lon_deg", t.lon_deg).Num("target_lat_deg", t.lat_deg);
        o.Num("probability", t.probability);
        top.Add("ellipse", o.Text());
    }
    return top.Text();
}

}  // namespace gdop_serve
