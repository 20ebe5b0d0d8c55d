// measurements -- the measurement files of gdop/measurements.hpp.
#include "gdop/measurements.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "gdop/scenario.hpp"

namespace gdop {

namespace {

// The unit of m1 and m2 in a geometry: "m" or "hz".
std::array<const char*, 2> Units_Of(Geometry g) {
    // k2DFO leaves the switch for the final return, so both of its members are in hertz; only
    // kDTFO mixes units, metres for m1 and hertz for m2.
    switch (g) {
        case Geometry::k2X1D:
            return {"m", "m"};
        case Geometry::kDTFO:
            return {"m", "hz"};
        case Geometry::k2DFO:
            break;
    }
    return {"hz", "hz"};
}

// One comma-separated cell without its surrounding blanks. The column is where the kept text
// starts in the line, counted in bytes, so that an error message can point at it.
struct Field {
    std::string text;
    unsigned column;  // 1-based
};

// Cuts at every comma, with no quoting: n commas give n + 1 fields, and an empty line gives one
// empty field. For "1, 2" the second cell starts at offset 2 with one leading space, so it is
// stored as "2" at column 2 + 1 + 1 = 4.
std::vector<Field> Split(const std::string& line) {
    std::vector<Field> f;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        std::string t =
            line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::size_t lead = 0;
        while (lead < t.size() && (t[lead] == ' ' || t[lead] == '\t'))
            ++lead;
        // Stopping at lead keeps end - lead from going below zero when a cell is all blanks; such
        // a cell becomes an empty field.
        std::size_t end = t.size();
        while (end > lead && (t[end - 1] == ' ' || t[end - 1] == '\t'))
            --end;
        f.push_back({t.substr(lead, end - lead), static_cast<unsigned>(start + lead + 1)});
        // Tested after the push, so a trailing comma still yields a last, empty field and counts
        // towards the number of fields.
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return f;
}

// Which column holds what: -1 when absent.
struct Layout {
    // Indices into the fields that Split returns, the same for the header and every data row.
    int m[2] = {-1, -1}, ref[2] = {-1, -1}, time = -1;
    std::size_t fields = 0;
};

[[noreturn]] void Fail(const std::string& path, unsigned line, unsigned column,
                       const std::string& what) {
    throw Input_Error(path + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                      what);
}

// Column_Slot -- where a header name goes; nullptr for an unknown name.
// A name with a unit must carry the geometry's unit.
int* Column_Slot(Layout& l, const Field& f, unsigned at, const std::string& path,
                 const Scenario& s) {
    // time_utc is matched whole and before the prefix is stripped, so "ref_time_utc" is an unknown
    // name.
    if (f.text == "time_utc") return &l.time;
    std::string name = f.text;
    const bool ref = name.rfind("ref_", 0) == 0;
    if (ref) name = name.substr(4);
    if (name.size() < 2 || name[0] != 'm' || (name[1] != '1' && name[1] != '2')) return nullptr;
    const int q = name[1] - '1';
    // The unit keeps its underscore here. In a kDTFO scenario "ref_m2_hz" loses "ref_", gives q =
    // 1 and unit "_hz", matches the wanted "hz" and lands in ref[1]; "m1_hz" is refused there,
    // since m1 is in metres.
    const std::string unit = name.size() == 2 ? "" : name.substr(2);
    if (!unit.empty() && unit != "_m" && unit != "_hz") return nullptr;
    const auto units = Units_Of(s.geometry);
    const std::string want = units[static_cast<std::size_t>(q)];
    if (!unit.empty() && unit.substr(1) != want)
        Fail(path, at, f.column,
             "column '" + f.text + "': the scenario's " + Geometry_Name(s.geometry) +
                 " geometry measures m" + std::to_string(q + 1) + " in " +
                 (want == "m" ? "metres" : "hertz") + " (m" + std::to_string(q + 1) + "_" + want +
                 "): a measurement file for another geometry");
    // The slot does not depend on whether a unit was written, so "m1" and "m1_m" share one and the
    // caller sees the second as a repeat.
    return ref ? &l.ref[q] : &l.m[q];
}

Layout Read_Header(const std::string& line, unsigned at, const std::string& path,
                   const Scenario& s) {
    Layout l;
    const std::vector<Field> names = Split(line);
    l.fields = names.size();
    std::string units[2];
    for (std::size_t k = 0; k < names.size(); ++k) {
        int* slot = Column_Slot(l, names[k], at, path, s);
        if (!slot)
            Fail(path, at, names[k].column,
                 "unknown column '" + names[k].text +
                     "' (columns: m1, m2, ref_m1, ref_m2 with or without their unit, time_utc)");
        if (*slot >= 0) Fail(path, at, names[k].column, "column '" + names[k].text + "' repeated");
        *slot = static_cast<int>(k);
    }
    for (int q = 0; q < 2; ++q)
        if (l.m[q] < 0)
            Fail(path, at, 1,
                 "no column m" + std::to_string(q + 1) + " (or m" + std::to_string(q + 1) + "_" +
                     Units_Of(s.geometry)[static_cast<std::size_t>(q)] + ")");
    // This check and the next leave either both reference columns or none, present exactly when
    // the scenario has a reference.
    const bool refs = l.ref[0] >= 0 || l.ref[1] >= 0;
    if (refs && !s.reference)
        Fail(path, at, names[static_cast<std::size_t>(l.ref[0] >= 0 ? l.ref[0] : l.ref[1])].column,
             "reference columns, but the scenario has no [reference]");
    if (s.reference && (l.ref[0] < 0 || l.ref[1] < 0))
        Fail(path, at, 1, "the scenario has a [reference]: columns ref_m1 and ref_m2 needed");
    // A time column is optional when the satellites stay put, but it is still parsed in each row
    // if the header names it.
    if (Moves(s) && l.time < 0)
        Fail(path, at, 1, "the satellites move: a column time_utc (ISO 8601 UTC) needed");
    return l;
}

double Number_At(const Field& f, const std::string& path, unsigned line) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(f.text.c_str(), &end);
    // Empty text needs its own test because strtod then stops at the terminator, just as it does
    // after a complete number. The finiteness test refuses "nan", "inf" and values that overflow,
    // such as 1e999.
    if (f.text.empty() || *end != '\0' || !std::isfinite(v))
        Fail(path, line, f.column, "'" + Printable(f.text) + "' is not a finite number");
    return v;
}

// The shortest text that reads back as v (the values are finite).
std::string Number_Text(double v) {
    // The longest shortest-form double takes 24 characters, as in -2.2250738585072014e-308, so the
    // conversion cannot run out of room. to_chars writes no terminator, hence the length taken
    // from r.ptr.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

std::vector<Measurement> Parse_Measurements(const std::string& text, const std::string& path,
                                            const Scenario& s) {
    std::istringstream in(text);
    std::string line;
    unsigned number = 0;
    Layout l;
    bool header = false;
    std::vector<Measurement> ms;
    while (std::getline(in, line)) {
        // Counts blank and comment lines too, so reported line numbers match the file.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (!header) {
            l = Read_Header(line, number, path, s);
            header = true;
            continue;
        }
        const std::vector<Field> f = Split(line);
        // Equal counts also make the indexing below valid, since every slot in the layout is less
        // than l.fields. A row that is too long is reported at its first surplus field, a short
        // one at column 1.
        if (f.size() != l.fields)
            Fail(
                path, number, f.size() > l.fields ? f[l.fields].column : 1,
                std::to_string(f.size()) + " fields, the header names " + std::to_string(l.fields));
        Measurement m;
        for (int q = 0; q < 2; ++q) {
            m.m[static_cast<std::size_t>(q)] =
                Number_At(f[static_cast<std::size_t>(l.m[q])], path, number);
        }
        if (l.ref[0] >= 0 && l.ref[1] >= 0)
            m.ref = std::array<double, 2>{
                Number_At(f[static_cast<std::size_t>(l.ref[0])], path, number),
                Number_At(f[static_cast<std::size_t>(l.ref[1])], path, number)};
        if (l.time >= 0) {
            const Field& t = f[static_cast<std::size_t>(l.time)];
            try {
                m.t_utc_s = Parse_Utc_Time(t.text, "time_utc");
            } catch (const Input_Error& e) {
                // Rethrown with the file position, which the time parser does not know.
                Fail(path, number, t.column, e.what());
            }
        }
        ms.push_back(m);
    }
    if (!header) Fail(path, number + 1, 1, "no header line naming the columns");
    if (ms.empty()) Fail(path, number + 1, 1, "no measurements after the header");
    return ms;
}

std::vector<Measurement> Read_Measurements(const std::string& path, const Scenario& s) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw Input_Error(path + ": cannot read (" + std::strerror(errno) + ")");
    // A measurement file holds epochs, not megabytes of them: read at most
    // the limit, so that a device or a huge file is refused, not swallowed.
    constexpr std::size_t kLimit = std::size_t{64} << 20;
    // The one byte beyond the limit tells a file of exactly 64 MiB, which passes, from a larger
    // one, without reading the rest.
    std::string text(kLimit + 1, '\0');
    f.read(&text[0], static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read with eofbit and failbit set, which is normal
    // here; gcount gives the real length, and only badbit counts as an error.
    text.resize(static_cast<std::size_t>(f.gcount()));
    if (f.bad()) throw Input_Error(path + ": cannot read (" + std::strerror(errno) + ")");
    if (text.size() > kLimit) throw Input_Error(path + ": larger than 64 MiB");
    return Parse_Measurements(text, path, s);
}

// Writes what Parse_Measurements reads back to the same values, provided each row has its
// reference pair exactly when the scenario has a reference, and with_time is set when the
// satellites move. The header carries the units, so reading under a geometry with other units
// fails.
std::string Format_Measurements(const std::vector<Measurement>& ms, const Scenario& s,
                                bool with_time) {
    const auto u = Units_Of(s.geometry);
    std::string o = with_time ? "time_utc," : "";
    o += std::string("m1_") + u[0] + ",m2_" + u[1];
    if (s.reference) o += std::string(",ref_m1_") + u[0] + ",ref_m2_" + u[1];
    o += '\n';
    for (const Measurement& m : ms) {
        if (with_time) o += Format_Utc_Time(m.t_utc_s) + ',';
        o += Number_Text(m.m[0]) + ',' + Number_Text(m.m[1]);
        if (m.ref) o += ',' + Number_Text((*m.ref)[0]) + ',' + Number_Text((*m.ref)[1]);
        o += '\n';
    }
    return o;
}

}  // namespace gdop
