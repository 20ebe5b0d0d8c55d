// json -- see json.h.
#include "json.h"

#include <cpl_error.h>
#include <cpl_json.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <gdop/keys.hpp>
#include <vector>

namespace gdop_serve {

// Converts a scenario in both directions between JSON and the forms the engine uses. Outward, a
// visitor collects each table's keys into JSON text; inward, a parsed body is walked recursively
// and written as TOML, with a Body_Error for what cannot be carried over. Both directions share
// the number and string writers, so doubles survive the round trip. On the way in, each string
// passes a check against the original scenario before it is written, which keeps a body from
// naming a new file.
std::string Json_Number(double x) {
    if (!std::isfinite(x)) return "null";
    // "-0" reads back as the integer 0; the fraction keeps the sign through a round trip.
    if (x == 0 && std::signbit(x)) return "-0.0";
    // The shortest form of a double needs at most 24 characters, such as -2.2250738585072014e-308,
    // so the buffer cannot overflow and r.ec goes untested.
    char buf[32];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

std::string Json_String(std::string_view s) {
    std::string o = "\"";
    for (const char c : s) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // pass the test for control characters below.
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

// Names_File -- whether the value at path ("sat1.ephemeris") names a file:
// a key the key table reads as one, or any key that says so.
bool Names_File(const std::string& path) {
    // Without a dot find_last_of gives npos, and npos + 1 is 0, so the whole path is the key. The
    // search for "file" and "path" below covers the whole path instead, so it also catches strings
    // inside a table with such a name.
    const std::string key = path.substr(path.find_last_of('.') + 1);
    for (const gdop::Scenario_Key& k : gdop::Scenario_Keys())
        if (k.kind == gdop::Key_Kind::kFile && key == k.key) return true;
    return path.find("file") != std::string::npos || path.find("path") != std::string::npos;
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
                // TOML has words for these values, while Json_Number would write null, which TOML
                // lacks.
                if (!std::isfinite(x)) return x != x ? "nan" : (x > 0 ? "inf" : "-inf");
                // 5.0 comes back as "5", which TOML would read as an integer, so it becomes "5.0";
                // "1e+06" stays as it is.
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
            // Reached for objects inside arrays, since Table gives the other ones a header of
            // their own. They become inline tables on one line: [{"a":1,"b":2}] turns into [{a =
            // 1, b = 2}].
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

    // Passes a file name only when the original holds a string with the same text at the same
    // path. A key absent there, or one of another type, is refused like a changed name.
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
        // Two passes, because in TOML a line after a [header] belongs to that table.
        // {"a":{"b":1},"c":2} must give c = 2 first, then [a] with b = 1; in the body's order, c
        // would end up inside a.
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
    // Builds a header's full name from the joined path, quoting each part by itself: path "my sat"
    // and key orbit give "my sat".orbit. At the last part find returns npos, substr takes the rest
    // and the loop ends.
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
    // Clears what parsing the original may have left, so the message below tells of the body. The
    // quiet handler prints nothing but the last error is still recorded.
    CPLErrorReset();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const bool ok = doc.LoadMemory(std::string(json));
    CPLPopErrorHandler();
    if (!ok) throw Body_Error(std::string("body: not JSON: ") + CPLGetLastErrorMsg());
    const CPLJSONObject root = doc.GetRoot();
    if (root.GetType() != CPLJSONObject::Type::Object)
        throw Body_Error("body: the scenario must be a JSON object");
    std::string o;
    // Writer keeps a reference to this root, so it must outlive the call to Table.
    const CPLJSONObject was_root = was.GetRoot();
    Writer{was_root}.Table(root, "", o);
    return o;
}

namespace {

// One JSON object built key by key.
class Object {
  public:
    Object& Add(const char* key, const std::string& json_value) {
        // The text stays without its closing brace until Text adds it, so keys can be added at any
        // time. The key is escaped here, but json_value must already be valid JSON.
        o_ += (o_.empty() ? "{" : ",") + Json_String(key) + ":" + json_value;
        return *this;
    }
    std::string Text() const { return o_.empty() ? "{}" : o_ + "}"; }
    bool Empty() const { return o_.empty(); }

  private:
    std::string o_;
};

// Picks the form by the type the variant holds. A double under a time key is written as a UTC
// string rather than a number, and a value of no handled type becomes null.
std::string Value_Json(const gdop::Scenario_Key& k, const gdop::Key_Value& v) {
    if (const double* x = std::get_if<double>(&v))
        return k.kind == gdop::Key_Kind::kTime ? Json_String(gdop::Format_Utc_Time(*x))
                                               : Json_Number(*x);
    if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (const std::string* t = std::get_if<std::string>(&v)) return Json_String(*t);
    if (const auto* a = std::get_if<std::array<double, 3>>(&v))
        return "[" + Json_Number((*a)[0]) + "," + Json_Number((*a)[1]) + "," +
               Json_Number((*a)[2]) + "]";
    return "null";
}

// The scenario's tables as JSON objects under the top one. Candidates are
// left out (the explorer compares no satellites), and [time] where it says
// nothing (no satellite moves and every value is the default).
class Json_Writer : public gdop::Scenario_Visitor {
  public:
    explicit Json_Writer(const gdop::Scenario& s) : s_(s) {}

    bool Table(const gdop::Scenario_Table& t, int) override {
        if (t.many) return false;
        if (t.group == gdop::Key_Group::kTime && !Time_Says_Something()) return false;
        table_ = Object();
        return true;
    }
    // Top-level keys go straight into top_; the others gather in table_ until End. There is one
    // table_, so a table must end before the next begins.
    void Value(const gdop::Scenario_Key& k, const gdop::Key_Value& v) override {
        (k.group == gdop::Key_Group::kTop ? top_ : table_).Add(k.key, Value_Json(k, v));
    }
    // Files the finished table under its name, leaving out one that received no keys. The top
    // group is skipped because its keys are already in top_.
    void End(const gdop::Scenario_Table& t) override {
        if (t.group != gdop::Key_Group::kTop && !table_.Empty()) top_.Add(t.name, table_.Text());
    }
    std::string Text() const { return top_.Text(); }

  private:
    bool Time_Says_Something() const {
        const gdop::Time_Settings& ts = s_.time;
        return gdop::Moves(s_) || ts.epoch_utc_s || ts.start_utc_s || ts.end_utc_s || ts.step_s ||
               ts.ut1_utc_s != 0.0 || ts.polar_x_arcsec != 0.0 || ts.polar_y_arcsec != 0.0;
    }

    const gdop::Scenario& s_;
    Object top_, table_;
};

}  // namespace

// The visit must be complete before Text is taken, as a table enters the result only at its End.
std::string Scenario_Json(const gdop::Scenario& s) {
    Json_Writer w(s);
    gdop::Visit_Scenario(s, w);
    return w.Text();
}

}  // namespace gdop_serve
