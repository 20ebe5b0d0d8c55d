// scenario -- the TOML scenario reader: a location system described in a
// file, read into a gdop::Scenario and checked before use. Every key is
// known (a misspelt one is refused rather than ignored), every value is
// checked as soon as its part is read (scenario/check.h), and each message
// names the file, the key and its line.
#include "gdop/scenario.hpp"

#include <toml++/toml.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <new>
#include <set>
#include <sstream>
#include <vector>

#include "core/fp_env.h"
#include "geo/geo.h"
#include "orbits/ephemeris.h"
#include "orbits/near_geo.h"
#include "orbits/time_utc.h"
#include "scenario/check.h"
#include "scenario/keys.h"
#include "scenario/limits.h"

namespace gdop {

// Geostationary orbit radius of satellites given by orbital longitude, m.
inline constexpr double kGeostationaryRadius = 42164172.0;

namespace {

using I = Key_Id;

// A place in the file for the reader's own messages (missing keys, wrong
// types): the key and its position, 0 where not known.
struct Place {
    std::string key;
    unsigned line = 0, column = 0;
};

[[noreturn]] void Fail(const std::string& path, const Place& o, const std::string& what) {
    throw Input_Error(o.key, {path, o.line, o.column, {}}, what);
}

Place Place_Of(const std::string& key, const toml::node& n) {
    const toml::source_region& r = n.source();
    return {key, static_cast<unsigned>(r.begin.line), static_cast<unsigned>(r.begin.column)};
}

// The texts key k accepts: "a" or "b", one of "a", "b", "c".
std::string Choices_Text(const Scenario_Key& k) {
    const std::string_view all = k.choices;
    std::vector<std::string_view> c;
    for (std::size_t start = 0; start <= all.size();) {
        std::size_t bar = all.find('|', start);
        if (bar == std::string_view::npos) bar = all.size();
        c.push_back(all.substr(start, bar - start));
        start = bar + 1;
    }
    std::string o = c.size() > 2 ? "one of " : "";
    for (std::size_t i = 0; i < c.size(); ++i)
        o += std::string(i == 0 ? "" : (c.size() == 2 ? " or " : ", ")) + "\"" + std::string(c[i]) +
             "\"";
    return o;
}

bool Is_Choice(const Scenario_Key& k, const std::string& v) {
    const std::string all = std::string("|") + k.choices + "|";
    return v.find('|') == std::string::npos && all.find("|" + v + "|") != std::string::npos;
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

    // Choice_If -- one of key k's choices, as given.
    std::optional<std::string> Choice_If(const Scenario_Key& k) {
        const toml::node* n = Find(k.key);
        if (!n) return std::nullopt;
        if (const auto* t = n->as_string()) {
            const std::string v = t->get();
            if (Is_Choice(k, v)) return v;
        }
        Fail(path_, Place_Of(Key(k.key), *n), "must be " + Choices_Text(k));
    }

    // Read -- key k's value in this table by its kind, nothing when absent.
    Key_Value Read(const Scenario_Key& k) {
        switch (k.kind) {
            case Key_Kind::kNumber: {
                const std::optional<double> v = Number_If(k.key);
                return v ? Key_Value(*v) : Key_Value();
            }
            case Key_Kind::kVector:
                return Has(k.key) ? Key_Value(Vector(k.key, k.help)) : Key_Value();
            case Key_Kind::kBool:
                return Has(k.key) ? Key_Value(Bool_Or(k.key, false)) : Key_Value();
            case Key_Kind::kText:
            case Key_Kind::kFile:
                return Has(k.key) ? Key_Value(Text_Or(k.key, "")) : Key_Value();
            case Key_Kind::kTime: {
                const std::optional<double> v = Time_If(k.key);
                return v ? Key_Value(*v) : Key_Value();
            }
            case Key_Kind::kChoice: {
                const std::optional<std::string> v = Choice_If(k);
                return v ? Key_Value(*v) : Key_Value();
            }
        }
        return {};
    }

    // From_Signal -- whether [signal] gives key k (the channels' sigmas).
    bool From_Signal(const Scenario_Key& k) const {
        return s_.signal && (k.id == static_cast<int>(Key_Id::kErrSigmaTime) ||
                             k.id == static_cast<int>(Key_Id::kErrSigmaFreq));
    }

    // Read_Group -- every key of group g that the geometry reads, in the
    // table's order, into the scenario's members at p; a required key
    // missing is refused.
    void Read_Group(Key_Group g, Key_Place p) {
        for (const Scenario_Key& k : Scenario_Keys()) {
            if (k.group != g || !k.set || !Reads(k, s_.geometry)) continue;
            const Key_Value v = Read(k);
            if (std::holds_alternative<std::monostate>(v)) {
                if (k.required && !From_Signal(k)) Missing(k.key, k.help);
                continue;
            }
            k.set(s_, p, v);
        }
    }

    // Expect -- the keys of group g (and those of a candidate's satellite)
    // that the geometry reads; any other is refused at once, before a
    // missing key is reported, since a misspelt key is the usual cause of
    // both.
    void Expect(Key_Group g, const std::string& context) {
        group_ = g;
        for (const Scenario_Key& k : Scenario_Keys())
            if (Holds(g, k.group) && Reads(k, s_.geometry)) allowed_.insert(k.key);
        if (g == Key_Group::kTop)
            for (const Scenario_Table& t : Scenario_Tables())
                if (t.name[0] != '\0' && Reads(t, s_.geometry)) allowed_.insert(t.name);
        Reject_Unknown(context);
    }

    // Reject the keys that no Find/Has/Expect asked for, with the known
    // key closest to each when one is near.
    void Reject_Unknown(const std::string& context) const {
        if (!t_) return;
        std::string known;
        for (const std::string& k : allowed_)
            known += (known.empty() ? "" : "|") + k;
        for (auto&& [k, v] : *t_) {
            const std::string key(k.str());
            if (allowed_.count(key)) continue;
            Refuse_Other_Geometrys(key, v);
            const std::string near = Did_You_Mean(key, known);
            Fail(path_, Place_Of(Key(key), v),
                 "unknown key" + context + (near.empty() ? "" : "; did you mean '" + near + "'?"));
        }
    }

  private:
    // A key that other geometries read, refused with why this one does not.
    void Refuse_Other_Geometrys(const std::string& key, const toml::node& v) const {
        for (const Scenario_Key& k : Scenario_Keys())
            if (Holds(group_, k.group) && key == k.key && !Reads(k, s_.geometry) && *k.refused)
                Fail(path_, Place_Of(Key(key), v),
                     std::string("the ") + Geometry_Name(s_.geometry) + " geometry " + k.refused);
    }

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
    Key_Group group_ = Key_Group::kTop;
};

const toml::table* Table_At(const std::string& path, const toml::table& root, const char* name) {
    const toml::node* n = root.get(name);
    if (!n) return nullptr;
    const toml::table* t = n->as_table();
    if (!t) Fail(path, Place_Of(name, *n), "must be a table ([" + std::string(name) + "])");
    return t;
}

std::string Names(std::initializer_list<Key_Id> ids, const char* last) {
    std::string o;
    std::size_t k = 0;
    for (const Key_Id id : ids) {
        o += k == 0 ? "" : (k + 1 == ids.size() ? last : ", ");
        o += Name(id);
        ++k;
    }
    return o;
}

// Read_Elements -- the near-geostationary mean elements of sec into sat.
void Read_Elements(Scenario& s, Section& sec, const std::string& name, Satellite& sat) {
    if (!sec.Has(Name(I::kSatLon)))
        Fail(s.path, sec.Here(),
             std::string("mean elements need ") + Name(I::kSatLon) + " beside " +
                 Name(I::kSatInclination));
    orbits::Near_Geo_Elements el;
    el.lon_deg = sec.Number(Name(I::kSatLon), "");
    el.inclination_deg = sec.Number(Name(I::kSatInclination), "");
    const std::optional<double> node = sec.Time_If(Name(I::kSatNode));
    if (!node) sec.Missing(Name(I::kSatNode), Row(I::kSatNode).help);
    el.ascending_node_utc_s = *node;
    el.eccentricity = sec.Number_Or(Name(I::kSatEccentricity), 0.0);
    el.perigee_arg_deg = sec.Number_Or(Name(I::kSatPerigee), 0.0);
    // The near-geostationary range, [lo, hi) of the key table.
    for (const Key_Id k : {I::kSatInclination, I::kSatEccentricity}) {
        const Scenario_Key& row = Row(k);
        const double v = k == I::kSatInclination ? el.inclination_deg : el.eccentricity;
        if (!(v >= row.lo && v < row.hi))
            throw Error_At(s, sec.Key(row.key),
                           std::string(row.what) + " must lie in [" + Show(row.lo) + ", " +
                               Show(row.hi) + "), got " + Show(v));
    }
    try {
        auto m = std::make_shared<orbits::Near_Geo>(el);
        sat.trajectory = std::move(m);
    } catch (const Input_Error& e) {
        Fail(s.path, sec.Here(), e.what());
    }
    s.origins[name] = s.origins[sec.Key(Name(I::kSatInclination))];
}

// A satellite's motion over time: an ephemeris file (relative paths from
// the scenario's directory) or near-geostationary mean elements. The
// satellite's fixed state becomes its state at the start of what the
// trajectory covers (the node time for elements), for the checks.
bool Read_Trajectory(Scenario& s, Section& sec, const std::string& name, Satellite& sat) {
    const bool byFile = sec.Has(Name(I::kSatEphemeris));
    const bool byElements = sec.Has(Name(I::kSatInclination));
    if (!byFile && !byElements) {
        for (const Key_Id k : {I::kSatNode, I::kSatEccentricity, I::kSatPerigee})
            if (sec.Has(Name(k)))
                Fail(s.path, sec.Here(),
                     std::string(Name(k)) + " needs " + Name(I::kSatInclination) +
                         " (mean elements)");
        return false;
    }
    if (byFile && (byElements || sec.Has(Name(I::kSatLon)) || sec.Has(Name(I::kSatPosition))))
        Fail(s.path, sec.Here(),
             std::string(Name(I::kSatEphemeris)) + " gives the whole motion: no " +
                 Names({I::kSatLon, I::kSatPosition, I::kSatInclination}, " or ") + " beside it");
    if (!byFile) {
        Read_Elements(s, sec, name, sat);
        return true;
    }
    const orbits::Earth_Orientation eop{s.time.ut1_utc_s, s.time.polar_x_arcsec,
                                        s.time.polar_y_arcsec};
    const std::string key = sec.Key(Name(I::kSatEphemeris));
    std::filesystem::path p(sec.Text_Or(Name(I::kSatEphemeris), ""));
    if (p.is_relative() && !s.path.empty()) p = std::filesystem::path(s.path).parent_path() / p;
    try {
        auto e = std::make_shared<orbits::Ephemeris>(orbits::Read_Ephemeris(p.string(), eop));
        sat.trajectory = std::move(e);
    } catch (const Input_Error& e) {
        throw Error_At(s, key, e.what());
    }
    s.origins[name] = s.origins[key];
    return true;
}

// A fixed state: an orbital longitude or a position, and with FDOA a
// velocity.
void Read_Fixed_State(Scenario& s, Section& sec, const std::string& name, Satellite& sat) {
    const bool byLon = sec.Has(Name(I::kSatLon));
    const bool byPos = sec.Has(Name(I::kSatPosition));
    if (byLon == byPos)
        Fail(s.path, sec.Here(),
             std::string("give exactly one of ") + Name(I::kSatLon) +
                 " (orbital longitude, deg) and " + Name(I::kSatPosition) +
                 " (ECEF [x, y, z], m), or an " + Name(I::kSatEphemeris));
    auto& pos = sat.state.pos_m;
    if (byLon) {
        const Scenario_Key& row = Row(I::kSatLon);
        const std::string key = sec.Key(row.key);
        const double lon = sec.Number(row.key, "");
        if (!(lon >= row.lo && lon <= row.hi))
            throw Error_At(s, key,
                           std::string(row.what) + " must lie in [" + Show(row.lo) + ", " +
                               Show(row.hi) + "], got " + Show(lon));
        const double lam = lon * kDegToRad;
        pos = {kGeostationaryRadius * std::cos(lam), kGeostationaryRadius * std::sin(lam), 0.0};
        s.origins[name] = s.origins[key];
    } else {
        pos = sec.Vector(Name(I::kSatPosition), Row(I::kSatPosition).help);
        s.origins[name] = s.origins[sec.Key(Name(I::kSatPosition))];
    }
    if (Reads(I::kSatVelocity, s.geometry))
        sat.state.vel_mps = sec.Vector(Name(I::kSatVelocity), Row(I::kSatVelocity).help);
}

// The satellite's own error budget: RTN sigmas and transponder biases,
// those of them the geometry reads.
void Read_Satellite_Errors(const Scenario& s, Section& sec, Satellite& sat) {
    auto vector = [&](Key_Id k, std::optional<std::array<double, 3>>& v) {
        if (Reads(k, s.geometry) && sec.Has(Name(k))) v = sec.Vector(Name(k), Row(k).help);
    };
    vector(I::kSatSigmaPosRtn, sat.sigma_pos_rtn_m);
    vector(I::kSatSigmaVelRtn, sat.sigma_vel_rtn_mps);
    for (const Key_Id k : {I::kSatSigmaDelay, I::kSatSigmaTranslation})
        if (Reads(k, s.geometry))
            (k == I::kSatSigmaDelay ? sat.sigma_delay_s : sat.sigma_translation_hz) =
                sec.Number_Or(Name(k), 0.0);
}

Satellite Read_Satellite_Table(Scenario& s, Section& sec, const std::string& name,
                               const std::string& context) {
    sec.Expect(Key_Group::kSatellite, context);
    Satellite sat;
    sat.name = sec.Text_Or(Name(I::kSatName), name);
    if (!Read_Trajectory(s, sec, name, sat)) Read_Fixed_State(s, sec, name, sat);
    Read_Satellite_Errors(s, sec, sat);
    sec.Reject_Unknown(context);
    return sat;
}

Satellite Read_Satellite(Scenario& s, const toml::table& root, int k, const std::string& context) {
    const char* name = Satellite_Key(k);
    Section sec(s, name, Table_At(s.path, root, name));
    if (!sec.Present())
        Fail(s.path, {name, 0, 0}, "missing table [" + std::string(name) + "]" + context);
    return Read_Satellite_Table(s, sec, name, context);
}

// [time]: the epoch or window, and the Earth orientation the ephemerides
// in inertial frames are converted with (read before the satellites).
void Read_Time(Scenario& s, const toml::table& root) {
    Section t(s, Name(Table_Id::kTime), Table_At(s.path, root, Name(Table_Id::kTime)));
    if (!t.Present()) return;
    t.Expect(Key_Group::kTime, "");
    t.Read_Group(Key_Group::kTime, {});
    const Time_Settings& ts = s.time;
    const auto path = [](Key_Id k) { return Path(Table_Id::kTime, k); };
    if (!(std::fabs(ts.ut1_utc_s) <= Row(I::kTimeUt1).hi))
        throw Error_At(s, path(I::kTimeUt1),
                       "UT1-UTC is kept within 0.9 s, got " + Show(ts.ut1_utc_s));
    for (const Key_Id k : {I::kTimePolarX, I::kTimePolarY}) {
        const double v = k == I::kTimePolarX ? ts.polar_x_arcsec : ts.polar_y_arcsec;
        if (!(std::fabs(v) <= Row(k).hi))
            throw Error_At(s, path(k), "polar motion stays within 1 arcsec, got " + Show(v));
    }
    if (ts.step_s && !(*ts.step_s > 0.0))
        throw Error_At(s, path(I::kTimeStep), "the step must be > 0, got " + Show(*ts.step_s));
    if (ts.start_utc_s && ts.end_utc_s && *ts.end_utc_s < *ts.start_utc_s)
        throw Error_At(s, path(I::kTimeEnd), "the window ends before it starts");
    t.Reject_Unknown("");
}

// The array of tables `table` ([[table]]) in root: nullptr when the scenario
// has none; throws, naming the file and line, when the key holds anything
// other than an array of tables.
const toml::array* Array_Of_Tables(const Scenario& s, const toml::table& root, const char* table) {
    const toml::node* n = root.get(table);
    if (!n) return nullptr;
    const toml::array* a = n->as_array();
    if (!a || !a->is_array_of_tables())
        Fail(s.path, Place_Of(table, *n),
             "must be an array of tables ([[" + std::string(table) + "]])");
    return a;
}

// [[candidates]]: satellites that may replace one of the scenario's
// (replaces = "sat2" unless said) in a comparison.
void Read_Candidates(Scenario& s, const toml::table& root, const std::string& context) {
    const char* table = Name(Table_Id::kCandidates);
    const toml::array* a = Array_Of_Tables(s, root, table);
    if (!a) return;
    const Scenario_Key& replaces = Row(I::kCandReplaces);
    std::string slots;
    for (int k = 0; k < Satellites_Needed(s.geometry); ++k)
        slots += std::string(k ? ", " : "") + Satellite_Key(k);
    for (std::size_t i = 0; i < a->size(); ++i) {
        const std::string name = std::string(table) + "[" + std::to_string(i) + "]";
        Section sec(s, name, a->get(i)->as_table());
        const std::string target = sec.Text_Or(replaces.key, replaces.fallback);
        Candidate c;
        c.slot = -1;
        for (int k = 0; k < Satellites_Needed(s.geometry); ++k)
            if (target == Satellite_Key(k)) c.slot = k;
        if (c.slot < 0)
            throw Error_At(s, sec.Key(replaces.key),
                           "must name a satellite of the geometry (" + slots + ")");
        c.satellite = Read_Satellite_Table(s, sec, name, context);
        if (c.satellite.name == name) c.satellite.name = "candidate " + std::to_string(i + 1);
        s.candidates.push_back(std::move(c));
    }
}

// [[calibrator]]: each table's keys by the key table's rows.
void Read_Calibrators(Scenario& s, const toml::table& root, const std::string& context) {
    const char* table = Name(Table_Id::kCalibrators);
    const toml::array* a = Array_Of_Tables(s, root, table);
    if (!a) return;
    for (std::size_t i = 0; i < a->size(); ++i) {
        const std::string name = std::string(table) + "[" + std::to_string(i) + "]";
        Section sec(s, name, a->get(i)->as_table());
        sec.Expect(Key_Group::kCalibrator, context);
        s.calibrators.emplace_back();
        sec.Read_Group(Key_Group::kCalibrator, {Key_Group::kCalibrator, static_cast<int>(i)});
        sec.Reject_Unknown(context);
    }
    Check_Calibrators(s);
}

void Read_Station(Scenario& s, const toml::table& root, int k, const std::string& context) {
    const char* name = Station_Key(s.geometry, k);
    Section sec(s, name, Table_At(s.path, root, name));
    if (!sec.Present())
        Fail(s.path, {name, 0, 0}, "missing table [" + std::string(name) + "]" + context);
    sec.Expect(Key_Group::kStation, context);
    s.stations.emplace_back().name = name;
    sec.Read_Group(Key_Group::kStation, {Key_Group::kStation, k});
    sec.Reject_Unknown(context);
}

Geometry Read_Geometry(Section& top, const std::string& path) {
    const Scenario_Key& row = Row(I::kGeometry);
    const toml::node* g = top.Find(row.key);
    if (!g) Fail(path, {row.key, 0, 0}, std::string("missing (") + row.help + ")");
    const auto* gs = g->as_string();
    const std::string gname = gs ? gs->get() : "";
    for (const Geometry geo : {Geometry::k2X1D, Geometry::kDTFO, Geometry::k2DFO}) {
        std::string lower = Geometry_Name(geo);
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (gname == Geometry_Name(geo) || gname == lower) return geo;
    }
    Fail(path, Place_Of(row.key, *g), "must be " + Choices_Text(row));
}

// One of the tables read whole by their keys' rows, then checked by check.
template <class Check>
void Read_Table(Scenario& s, const toml::table& root, Table_Id id, const std::string& context,
                Check check) {
    const Scenario_Table& t = Table(id);
    if (!Reads(t, s.geometry)) return;
    Section sec(s, t.name, Table_At(s.path, root, t.name));
    if (!t.required && !sec.Present()) return;
    sec.Expect(t.group, context);
    if (id == Table_Id::kReference) s.reference.emplace();
    if (id == Table_Id::kSignal) s.signal.emplace();
    if (id == Table_Id::kEmitter) s.emitter.emplace();
    if (id == Table_Id::kMap) s.area.emplace();
    if (id == Table_Id::kEllipse) s.target.emplace();
    sec.Read_Group(t.group, {t.group, 0});
    sec.Reject_Unknown(context);
    check();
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
        throw Input_Error("", {path, b.line, b.column, {}}, std::string(e.description()));
    }

    Scenario s;
    s.path = path;
    Section top(s, "", &root);
    s.geometry = Read_Geometry(top, path);
    const std::string context = std::string(" for geometry ") + Geometry_Name(s.geometry);
    top.Read_Group(Key_Group::kTop, {});
    top.Expect(Key_Group::kTop, context);
    Read_Time(s, root);
    for (int k = 0; k < Satellites_Needed(s.geometry); ++k) {
        s.satellites.push_back(Read_Satellite(s, root, k, context));
        Check_Satellite(s, k);
    }
    for (int k = 0; k < Stations_Needed(s.geometry); ++k) {
        Read_Station(s, root, k, context);
        Check_Station(s, k);
    }
    Read_Table(s, root, Table_Id::kSignal, context, [] {});
    Read_Table(s, root, Table_Id::kErrors, context, [&] { Check_Errors(s); });
    Read_Table(s, root, Table_Id::kCarriers, context, [&] { Check_Carriers(s); });
    Read_Table(s, root, Table_Id::kModel, context, [&] { Check_Model(s); });
    Read_Table(s, root, Table_Id::kEmitter, context, [&] {
        // A terrain model's path, as an ephemeris's, from the scenario file.
        std::string& t = s.emitter->terrain;
        const std::filesystem::path p(t);
        if (!t.empty() && p.is_relative() && !s.path.empty())
            t = (std::filesystem::path(s.path).parent_path() / p).lexically_normal().string();
        Check_Emitter(s);
    });
    Read_Table(s, root, Table_Id::kMap, "", [&] { Check_Area(s, *s.area); });
    Read_Table(s, root, Table_Id::kEllipse, "", [&] { Check_Target(s, *s.target); });
    Read_Table(s, root, Table_Id::kVisibility, "", [&] { Check_Visibility(s); });
    Read_Table(s, root, Table_Id::kReference, context, [&] { Check_Reference(s); });
    Read_Candidates(s, root, context);
    Read_Calibrators(s, root, context);
    top.Reject_Unknown(context);
    Check_Satellite_Pairs(s);
    Check_Fixed_Sight(s);
    return s;
}

}  // namespace gdop
