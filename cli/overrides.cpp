#include "overrides.h"

#include "key_text.h"

namespace gdop_cli {

using gdop::Input_Error;
using G = gdop::Key_Group;

namespace {

// "[map]": a table as messages point to it.
std::string Table_Help(G g) {
    return "[" + std::string(Table_Of(g).name) + "]";
}

}  // namespace

void Apply_Overrides(gdop::Scenario& s, const Overrides& o) {
    if (!o.area.empty() || o.step) {
        if (!s.area && o.area.empty())
            throw Input_Error(s.path + ": --step given but no area: add a " + Table_Help(G::kMap) +
                              " table or --area");
        if (!s.area && !o.step)
            throw Input_Error(s.path + ": --area given but no step: add " +
                              Key_Help(G::kMap, "step_deg") + " or --step");
        gdop::Area a = s.area.value_or(gdop::Area{});
        if (!o.area.empty()) {
            a.lat_min_deg = o.area[0];
            a.lat_max_deg = o.area[1];
            a.lon_min_deg = o.area[2];
            a.lon_max_deg = o.area[3];
            s.origins[Table_Of(G::kMap).name] = gdop::Origin{0, 0, "--area"};
        }
        if (o.step) {
            a.step_deg = *o.step;
            s.origins[Key_At(G::kMap, "step_deg")] = gdop::Origin{0, 0, "--step"};
        }
        s.area = a;
    }
    if (!o.target.empty() || o.probability) {
        if (!s.target && o.target.empty())
            throw Input_Error(s.path + ": --probability given but no target: add an " +
                              Table_Help(G::kEllipse) + " table or --target");
        if (!s.target && !o.probability)
            throw Input_Error(s.path + ": --target given but no probability: add " +
                              Key_Help(G::kEllipse, "probability") + " or --probability");
        gdop::Target t = s.target.value_or(gdop::Target{});
        if (!o.target.empty()) {
            t.lon_deg = o.target[0];
            t.lat_deg = o.target[1];
            s.origins[Table_Of(G::kEllipse).name] = gdop::Origin{0, 0, "--target"};
        }
        if (o.probability) {
            t.probability = *o.probability;
            s.origins[Key_At(G::kEllipse, "probability")] = gdop::Origin{0, 0, "--probability"};
        }
        s.target = t;
    }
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
