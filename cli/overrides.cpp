#include "overrides.h"

#include <cstring>
#include <optional>
#include <string>

#include "key_text.h"

namespace gdop_cli {

using gdop::Input_Error;
using G = gdop::Key_Group;

namespace {

// "[map]": a table as messages point to it.
std::string Table_Help(G g) {
    return "[" + std::string(Table_Of(g).name) + "]";
}

// One of the two options that set a section: its name ("--area"), what it
// gives ("area") and whether it was given.
struct Flag {
    const char* name;
    const char* what;
    bool given;
};

// Override_Section -- section (the file's, if any) with its whole set by
// the option whole (set_whole) and its key `key` of group g by the option
// part (set_part), each noted as the origin of what it set. A section the
// file lacks needs both: throws gdop::Input_Error naming the option that
// is missing and the table or key that could stand for it.
template <class T, class Set_Whole, class Set_Part>
void Override_Section(gdop::Scenario& s, std::optional<T>& section, G g, const char* key,
                      const Flag& whole, const Flag& part, Set_Whole set_whole, Set_Part set_part) {
    if (!whole.given && !part.given) return;
    const std::string table = Table_Of(g).name;
    const char* article = std::strchr("aeiou", table[0]) ? "an " : "a ";
    if (!section && !whole.given)
        throw Input_Error(s.path + ": " + part.name + " given but no " + whole.what + ": add " +
                          article + Table_Help(g) + " table or " + whole.name);
    if (!section && !part.given)
        throw Input_Error(s.path + ": " + whole.name + " given but no " + part.what + ": add " +
                          Key_Help(g, key) + " or " + part.name);
    T v = section.value_or(T{});
    if (whole.given) {
        set_whole(v);
        s.origins[table] = gdop::Origin{0, 0, whole.name};
    }
    if (part.given) {
        set_part(v);
        s.origins[Key_At(g, key)] = gdop::Origin{0, 0, part.name};
    }
    section = v;
}

}  // namespace

void Apply_Overrides(gdop::Scenario& s, const Overrides& o) {
    Override_Section(
        s, s.area, G::kMap, "step_deg", {"--area", "area", !o.area.empty()},
        {"--step", "step", o.step.has_value()},
        [&o](gdop::Area& a) {
            a.lat_min_deg = o.area[0];
            a.lat_max_deg = o.area[1];
            a.lon_min_deg = o.area[2];
            a.lon_max_deg = o.area[3];
        },
        [&o](gdop::Area& a) { a.step_deg = *o.step; });
    Override_Section(
        s, s.target, G::kEllipse, "probability", {"--target", "target", !o.target.empty()},
        {"--probability", "probability", o.probability.has_value()},
        [&o](gdop::Target& t) {
            t.lon_deg = o.target[0];
            t.lat_deg = o.target[1];
        },
        [&o](gdop::Target& t) { t.probability = *o.probability; });
    // The file's values passed these checks already; only what changed can
    // fail them now.
    gdop::Check_Scenario(s);
}

const gdop::Area& Require_Area(const gdop::Scenario& s) {
    if (!s.area)
        throw Input_Error(s.path + ": no map area: add a " + Table_Help(G::kMap) + " table (" +
                          Required_Keys(G::kMap) + ") or give --area and --step");
    return *s.area;
}

const gdop::Target& Require_Target(const gdop::Scenario& s) {
    if (!s.target)
        throw Input_Error(s.path + ": no ellipse target: add an " + Table_Help(G::kEllipse) +
                          " table (" + Required_Keys(G::kEllipse) +
                          ") or give --target and --probability");
    return *s.target;
}

}  // namespace gdop_cli
