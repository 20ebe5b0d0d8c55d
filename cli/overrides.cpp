#include "overrides.h"

namespace gdop_cli {

using gdop::Input_Error;

void Apply_Overrides(gdop::Scenario& s, const Overrides& o) {
    if (!o.area.empty() || o.step) {
        if (!s.area && o.area.empty())
            throw Input_Error(s.path + ": --step given but no area: add a [map] table or --area");
        if (!s.area && !o.step)
            throw Input_Error(s.path + ": --area given but no step: add [map] step_deg or --step");
        gdop::Area a = s.area.value_or(gdop::Area{});
        if (!o.area.empty()) {
            a.lat_min_deg = o.area[0];
            a.lat_max_deg = o.area[1];
            a.lon_min_deg = o.area[2];
            a.lon_max_deg = o.area[3];
            s.origins["map"] = gdop::Origin{0, 0, "--area"};
        }
        if (o.step) {
            a.step_deg = *o.step;
            s.origins["map.step_deg"] = gdop::Origin{0, 0, "--step"};
        }
        s.area = a;
    }
    if (!o.target.empty() || o.probability) {
        if (!s.target && o.target.empty())
            throw Input_Error(s.path +
                              ": --probability given but no target: add an [ellipse] table or "
                              "--target");
        if (!s.target && !o.probability)
            throw Input_Error(s.path +
                              ": --target given but no probability: add [ellipse] probability "
                              "or --probability");
        gdop::Target t = s.target.value_or(gdop::Target{});
        if (!o.target.empty()) {
            t.lon_deg = o.target[0];
            t.lat_deg = o.target[1];
            s.origins["ellipse"] = gdop::Origin{0, 0, "--target"};
        }
        if (o.probability) {
            t.probability = *o.probability;
            s.origins["ellipse.probability"] = gdop::Origin{0, 0, "--probability"};
        }
        s.target = t;
    }
    // The file's values passed these checks already; only what changed can
    // fail them now.
    gdop::Check_Scenario(s);
}

const gdop::Area& Require_Area(const gdop::Scenario& s) {
    if (!s.area)
        throw Input_Error(s.path +
                          ": no map area: add a [map] table (lat_min_deg, lat_max_deg, "
                          "lon_min_deg, lon_max_deg, step_deg) or give --area and --step");
    return *s.area;
}

const gdop::Target& Require_Target(const gdop::Scenario& s) {
    if (!s.target)
        throw Input_Error(s.path +
                          ": no ellipse target: add an [ellipse] table (target_lon_deg, "
                          "target_lat_deg, probability) or give --target and "
                          "--probability");
    return *s.target;
}

}  // namespace gdop_cli
