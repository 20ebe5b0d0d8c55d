/*
 * Turns the engine's tables of scenario keys and error sources into plain Python lists and dicts,
 * and suggests a spelling for a mistyped key. Bind_Keys registers three functions: Tables walks
 * the scenario tables and builds each key through Key_Dict, which leans on Geometries, Split and
 * Kind_Name, while Sources and Nearest work on their own. No state is kept here, so each call
 * builds new lists and dicts that the caller may change freely.
 */
#include "keys.h"

#include <pybind11/stl.h>

#include <cmath>
#include <gdop/scenario.hpp>
#include <string>
#include <vector>

namespace py = pybind11;

namespace gdop_py {

namespace {

// Tests the mask against a fixed list, so the names come out in that list's order; a geometry
// missing from the list would be dropped silently.
py::list Geometries(unsigned bits) {
    py::list out;
    for (const gdop::Geometry g :
         {gdop::Geometry::k2X1D, gdop::Geometry::kDTFO, gdop::Geometry::k2DFO})
        if (bits & gdop::Geometry_Bit(g)) out.append(gdop::Geometry_Name(g));
    return out;
}

// Cuts at each bar: "a|b" gives [a, b], and "a||b" keeps the empty middle piece. Empty text gives
// an empty list rather than one empty string; texts must not be null.
py::list Split(const char* texts) {
    py::list out;
    std::string t = texts;
    if (t.empty()) return out;
    std::size_t start = 0;
    for (std::size_t bar; (bar = t.find('|', start)) != std::string::npos; start = bar + 1)
        out.append(t.substr(start, bar - start));
    out.append(t.substr(start));
    return out;
}

const char* Kind_Name(gdop::Key_Kind k) {
    switch (k) {
        case gdop::Key_Kind::kNumber:
            return "number";
        case gdop::Key_Kind::kVector:
            return "vector";
        case gdop::Key_Kind::kBool:
            return "bool";
        case gdop::Key_Kind::kText:
            return "text";
        case gdop::Key_Kind::kFile:
            return "file";
        case gdop::Key_Kind::kTime:
            return "time";
        case gdop::Key_Kind::kChoice:
            return "choice";
    }
    // Reached only by a value outside the cases above, such as a kind added to the enum but not
    // here.
    return "?";
}

// One key as a dict; range is (lo, hi) where the key has one.
py::dict Key_Dict(const gdop::Scenario_Key& k) {
    py::dict d;
    d["key"] = k.key;
    d["kind"] = Kind_Name(k.kind);
    d["unit"] = k.unit;
    d["help"] = k.help;
    d["more"] = k.more;
    d["geometries"] = Geometries(k.geometries);
    d["required"] = k.required;
    // Both branches are wrapped as py::object because the conditional needs one common type.
    d["range"] = k.check == gdop::Key_Check::kNone ? py::object(py::none())
                                                   : py::object(py::make_tuple(k.lo, k.hi));
    d["choices"] = Split(k.choices);
    d["default"] = k.fallback;
    return d;
}

// Every table with the keys it holds, in the reader's order.
py::list Tables() {
    py::list out;
    for (const gdop::Scenario_Table& t : gdop::Scenario_Tables()) {
        py::dict d;
        d["name"] = t.name;
        d["geometries"] = Geometries(t.geometries);
        d["many"] = t.many;
        d["required"] = t.required;
        d["help"] = t.help;
        py::list keys;
        const auto add = [&keys](gdop::Key_Group g) {
            for (const gdop::Scenario_Key& k : gdop::Scenario_Keys())
                if (k.group == g) keys.append(Key_Dict(k));
        };
        // The group's own keys go first; the kSatellite test below keeps a satellite table from
        // listing its keys twice.
        add(t.group);
        // A candidate's own keys, then its satellite's.
        if (t.group != gdop::Key_Group::kSatellite &&
            gdop::Holds(t.group, gdop::Key_Group::kSatellite))
            add(gdop::Key_Group::kSatellite);
        d["keys"] = keys;
        out.append(d);
    }
    return out;
}

py::list Sources() {
    py::list out;
    for (const gdop::Source_Info& s : gdop::Error_Sources()) {
        py::dict d;
        d["key"] = s.key;
        d["label"] = s.label;
        d["unit"] = s.unit;
        out.append(d);
    }
    return out;
}

// Joins known with bars, so {a, b} becomes "a|b", the single text passed to Did_You_Mean; an empty
// result becomes None.
py::object Nearest(const std::string& key, const std::vector<std::string>& known) {
    std::string all;
    for (const std::string& k : known)
        all += (all.empty() ? "" : "|") + k;
    const std::string near = gdop::Did_You_Mean(key, all);
    return near.empty() ? py::object(py::none()) : py::object(py::str(near));
}

}  // namespace

void Bind_Keys(py::module_& m) {
    m.def("_scenario_tables", &Tables,
          "Every table of a scenario file (the top level first, name \"\") with its keys: name, "
          "geometries, many, required, help, keys (key, kind, unit, help, more, geometries, "
          "required, range, choices, default).");
    m.def("_error_sources", &Sources,
          "The error sources of maps and ellipses in order: key, label, unit.");
    m.def("_did_you_mean", &Nearest, py::arg("key"), py::arg("known"),
          "The known key nearest to key within two edits (case ignored), or None.");
}

}  // namespace gdop_py
