// json -- see json.h.
#include "json.h"

#include <cpl_error.h>
#include <cpl_json.h>
#include <toml++/toml.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

namespace gdop_serve {

std::string Json_Number(double x) {
    if (!std::isfinite(x)) return "null";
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

void Node_Json(const toml::node& n, std::string& o);

void Table_Json(const toml::table& t, std::string& o) {
    o += '{';
    bool first = true;
    for (const auto& [k, v] : t) {
        if (!first) o += ',';
        first = false;
        o += Json_String(k.str());
        o += ':';
        Node_Json(v, o);
    }
    o += '}';
}

void Node_Json(const toml::node& n, std::string& o) {
    if (const auto* t = n.as_table()) {
        Table_Json(*t, o);
    } else if (const auto* a = n.as_array()) {
        o += '[';
        for (std::size_t k = 0; k < a->size(); ++k) {
            if (k) o += ',';
            Node_Json(*a->get(k), o);
        }
        o += ']';
    } else if (const auto* s = n.as_string()) {
        o += Json_String(s->get());
    } else if (const auto* i = n.as_integer()) {
        o += std::to_string(i->get());
    } else if (const auto* f = n.as_floating_point()) {
        o += Json_Number(f->get());
    } else if (const auto* b = n.as_boolean()) {
        o += b->get() ? "true" : "false";
    } else {
        // Dates and times: their TOML text, as a string.
        std::ostringstream ss;
        n.visit([&ss](const auto& v) { ss << v; });
        o += Json_String(ss.str());
    }
}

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
    return key.find("file") != std::string::npos || key.find("path") != std::string::npos;
}

struct Writer {
    const toml::table& original;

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
        const toml::node_view<const toml::node> was = original.at_path(path);
        if (!(was.is_string() && *was.value<std::string>() == s))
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

std::string Toml_To_Json(std::string_view text) {
    try {
        const toml::table t = toml::parse(text);
        std::string o;
        Table_Json(t, o);
        return o;
    } catch (const toml::parse_error& e) {
        throw Body_Error(std::string(e.description()));
    }
}

std::string Json_To_Toml(std::string_view json, std::string_view original) {
    toml::table was;
    try {
        was = toml::parse(original);
    } catch (const toml::parse_error&) {
        // No file names to compare against: any file name is refused.
    }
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
    Writer{was}.Table(root, "", o);
    return o;
}

}  // namespace gdop_serve
