// write -- a scenario as the TOML text the reader takes back to the same
// scenario: every number in its shortest round-trip form, so that each
// double reads back to the same bits.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gdop/scenario.hpp"
#include "orbits/ephemeris.h"
#include "orbits/near_geo.h"
#include "orbits/time_utc.h"
#include "scenario/check.h"
#include "scenario/keys.h"

namespace gdop {

namespace {

std::string Number(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    // Always a TOML float: digits alone would be an integer, which a value
    // beyond 64 bits cannot be.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string Quoted(const std::string& v) {
    std::string o = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x",
                          static_cast<unsigned>(static_cast<unsigned char>(c)));
            o += b;
        } else {
            o += c;
        }
    }
    return o + "\"";
}

std::string Vector(const std::array<double, 3>& v) {
    return "[" + Number(v[0]) + ", " + Number(v[1]) + ", " + Number(v[2]) + "]";
}

// A UTC time to the nanosecond, as the reader takes it.
std::string Time(double t_utc_s) {
    return Quoted(orbits::Format_Utc(t_utc_s, 9));
}

std::string Value_Text(const Scenario_Key& k, const Key_Value& v) {
    if (const double* x = std::get_if<double>(&v))
        return k.kind == Key_Kind::kTime ? Time(*x) : Number(*x);
    if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (const std::string* t = std::get_if<std::string>(&v)) return Quoted(*t);
    if (const auto* a = std::get_if<std::array<double, 3>>(&v)) return Vector(*a);
    return "";
}

// The tables in the key table's order; at the top level the title before
// the geometry, as files are written by hand.
// A table with no value is left out, and a sparse one ([model]) where every
// value is its key's fallback, so that files stay as they were before it.
class Toml_Writer : public Scenario_Visitor {
  public:
    bool Table(const Scenario_Table&, int) override {
        table_.clear();
        differs_ = false;
        return true;
    }
    void Value(const Scenario_Key& k, const Key_Value& v) override {
        const std::string text = Value_Text(k, v);
        std::string line = std::string(k.key) + " = " + text + "\n";
        differs_ = differs_ || text != Value_Text(k, Fallback(k, v));
        if (k.id == static_cast<int>(Key_Id::kName))
            table_.insert(0, line);
        else
            table_ += line;
    }
    void End(const Scenario_Table& t) override {
        if (t.group == Key_Group::kTop) {
            o_ += table_;
            return;
        }
        if (table_.empty() || (t.sparse && !differs_)) return;
        o_ += t.many ? "\n[[" + std::string(t.name) + "]]\n" : "\n[" + std::string(t.name) + "]\n";
        o_ += table_;
    }
    const std::string& Text() const { return o_; }

  private:
    // The key's fallback as a value of v's kind (texts and numbers).
    static Key_Value Fallback(const Scenario_Key& k, const Key_Value& v) {
        if (std::holds_alternative<std::string>(v)) return std::string(k.fallback);
        if (std::holds_alternative<double>(v) && *k.fallback)
            return std::strtod(k.fallback, nullptr);
        return {};
    }

    std::string o_, table_;
    bool differs_ = false;
};

}  // namespace

Motion_Source Motion_Of(const Trajectory& t) {
    Motion_Source m;
    if (const auto* e = dynamic_cast<const orbits::Ephemeris*>(&t)) {
        m.ephemeris_path = std::filesystem::absolute(e->source()).string();
    } else if (const auto* g = dynamic_cast<const orbits::Near_Geo*>(&t)) {
        const orbits::Near_Geo_Elements& el = g->elements();
        m.elements = Mean_Elements{el.lon_deg, el.inclination_deg, el.ascending_node_utc_s,
                                   el.eccentricity, el.perigee_arg_deg};
    }
    return m;
}

std::string Scenario_TOML(const Scenario& s) {
    Toml_Writer w;
    Visit_Scenario(s, w);
    return w.Text();
}

}  // namespace gdop
