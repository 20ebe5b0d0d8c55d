// key_reference -- the key reference of docs/cli.md, written from the key
// table (gdop/keys.hpp), so that the documentation lists exactly the keys
// the reader takes.
//
//   gdop_key_reference               the reference on standard output
//   gdop_key_reference --check FILE  exit 1 when FILE's reference (between
//                                    the two marker lines) differs
//   gdop_key_reference --update FILE rewrite FILE's reference in place
//   gdop_key_reference --keys        every key and table name, one a line
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <gdop/engine.hpp>
#include <gdop/keys.hpp>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Both markers are searched for by exact text, so changing either string here means changing it in
// the document too; otherwise the reference is not found and the program returns 2.
const char* const kBegin =
    "<!-- key reference: written by gdop_key_reference from the key table -->";
const char* const kEnd = "<!-- end of key reference -->";

// A bare | would end the Markdown table cell, so a|b is written a\|b.
std::string Cell(std::string s) {
    std::string o;
    for (char c : s)
        o += c == '|' ? std::string("\\|") : std::string(1, c);
    return o;
}

// Names the geometries whose bits are set, in the fixed order of the loop and separated by commas;
// the full set is shortened to one word, and no bits give an empty string.
std::string Geometries(unsigned bits) {
    if (bits == gdop::kReadsAll) return "all";
    std::string o;
    for (const gdop::Geometry g :
         {gdop::Geometry::k2X1D, gdop::Geometry::kDTFO, gdop::Geometry::k2DFO})
        if (bits & gdop::Geometry_Bit(g))
            o += std::string(o.empty() ? "" : ", ") + Geometry_Name(g);
    return o;
}

// A bound as people write it: 1e9, 0.1, -180, 6378137.4.
std::string Bound(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.10g", v);
    std::string s(b);
    int zeros = 0;
    // Counts trailing decimal zeros. 1e9 goes down to 1 with 9 zeros and is written 1e9; -180 has
    // one zero and keeps its plain form. An infinite v stops at once, as its fmod is NaN.
    while (std::fabs(v) >= 10.0 && std::fmod(v, 10.0) == 0.0) {
        v /= 10.0;
        ++zeros;
    }
    // The recursion ends after one level, because the reduced v has no trailing zero left: 1500000
    // becomes 15 and then 15e5.
    if (zeros >= 4) s = Bound(v) + "e" + std::to_string(zeros);
    return s;
}

// Describes the values a key takes. Kinds that are not numeric return from the switch; numbers and
// vectors go on to the range text.
std::string Accepted(const gdop::Scenario_Key& k) {
    using gdop::Key_Check;
    switch (k.kind) {
        case gdop::Key_Kind::kBool:
            return "`true`, `false`";
        case gdop::Key_Kind::kTime:
            return "UTC time";
        case gdop::Key_Kind::kText:
            return "text";
        case gdop::Key_Kind::kFile:
            return "file name";
        case gdop::Key_Kind::kChoice: {
            std::string o = "`\"";
            // Each | in the list closes one quoted choice and opens the next, so a|b becomes two
            // quoted names with a comma between.
            for (const char* c = k.choices; *c; ++c)
                o += *c == '|' ? std::string("\"`, `\"") : std::string(1, *c);
            return o + "\"`";
        }
        case gdop::Key_Kind::kNumber:
        case gdop::Key_Kind::kVector:
            break;
    }
    std::string o = k.kind == gdop::Key_Kind::kVector ? "[x, y, z]" : "";
    // Without a check there is no range to print, only the word number or the vector's shape.
    if (k.check == Key_Check::kNone) return o.empty() ? "number" : o;
    std::string range;
    // A positive key has its lower bound in the text itself, so only hi is read. An infinite hi
    // leaves just the lower bound to state.
    if (k.check == Key_Check::kPositive)
        range = "> 0, up to " + Bound(k.hi);
    else if (std::isinf(k.hi))
        range = "> " + Bound(k.lo);
    else
        range = Bound(k.lo) + " to " + Bound(k.hi);
    if (*k.unit) range += std::string(" ") + k.unit;
    return o.empty() ? range : o + ", " + range;
}

// Required wins over a fallback; an empty fallback reads as none.
std::string Default(const gdop::Scenario_Key& k) {
    if (k.required) return "required";
    return *k.fallback ? k.fallback : "none";
}

// Writes the name as a TOML header, with double brackets for a table that may be repeated, and
// adds the geometries only when not all of them read it.
std::string Table_Name(const gdop::Scenario_Table& t) {
    std::string o =
        t.many ? "`[[" + std::string(t.name) + "]]`" : "`[" + std::string(t.name) + "]`";
    if (t.geometries != gdop::kReadsAll) o += " (" + Geometries(t.geometries) + ")";
    return o;
}

// One group's heading, what its tables are, and its keys.
void Group(std::ostream& o, gdop::Key_Group g) {
    std::vector<const gdop::Scenario_Table*> tables;
    for (const gdop::Scenario_Table& t : gdop::Scenario_Tables())
        if (t.group == g) tables.push_back(&t);
    // A group without a table writes nothing, not even its keys.
    if (tables.empty()) return;
    if (g == gdop::Key_Group::kTop) {
        o << "### Top level\n\n";
    } else {
        o << "### ";
        for (std::size_t k = 0; k < tables.size(); ++k)
            o << (k ? ", " : "") << Table_Name(*tables[k]);
        o << "\n\n";
        // Tables with the same help text get one sentence for all; otherwise each gets its own
        // list item.
        bool same = true;
        for (const auto* t : tables)
            same = same && std::string(t->help) == tables[0]->help;
        if (same) {
            std::string help = tables[0]->help;
            // The first table alone decides whether the shared sentence says optional.
            if (!tables[0]->required) help = "optional: " + help;
            // toupper is undefined for negative values other than EOF, which a plain char can
            // hold, hence the cast.
            help[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(help[0])));
            o << help << ".\n\n";
        } else {
            for (const auto* t : tables)
                o << "- " << Table_Name(*t) << ": " << t->help << "\n";
            o << "\n";
        }
        if (g != gdop::Key_Group::kSatellite && gdop::Holds(g, gdop::Key_Group::kSatellite))
            o << "Each also holds the keys of a satellite table.\n\n";
    }
    o << "| key | unit | read by | default | accepted | meaning |\n";
    o << "|---|---|---|---|---|---|\n";
    for (const gdop::Scenario_Key& k : gdop::Scenario_Keys()) {
        if (k.group != g) continue;
        std::string meaning = k.help;
        if (*k.more) meaning += std::string("; ") + k.more;
        // Only default, accepted and meaning are escaped, so a key or unit in the table must not
        // contain a |.
        o << "| `" << k.key << "` | " << k.unit << " | " << Geometries(k.geometries) << " | "
          << Cell(Default(k)) << " | " << Cell(Accepted(k)) << " | " << Cell(meaning) << " |\n";
    }
    o << "\n";
}

// Builds the whole text, both markers included and with no newline after the last, so that it
// matches exactly the span main cuts from the document.
std::string Reference() {
    std::ostringstream o;
    o << kBegin << "\n\n";
    // The order of the sections. A new group has to be added here, or its keys stay out of the
    // reference.
    for (const gdop::Key_Group g :
         {gdop::Key_Group::kTop, gdop::Key_Group::kSatellite, gdop::Key_Group::kCandidate,
          gdop::Key_Group::kStation, gdop::Key_Group::kTime, gdop::Key_Group::kErrors,
          gdop::Key_Group::kCarriers, gdop::Key_Group::kVisibility, gdop::Key_Group::kReference,
          gdop::Key_Group::kMap, gdop::Key_Group::kEllipse})
        Group(o, g);
    o << kEnd;
    return o.str();
}

}  // namespace

// Returns 0 on success, 1 when the check finds a difference or the write fails, and 2 for wrong
// arguments or a document without usable markers.
int main(int argc, char** argv) {
    const std::string ref = Reference();
    if (argc == 1) {
        std::cout << ref << "\n";
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--keys") {
        for (const gdop::Scenario_Table& t : gdop::Scenario_Tables())
            if (*t.name) std::cout << t.name << "\n";
        for (const gdop::Scenario_Key& k : gdop::Scenario_Keys())
            std::cout << k.key << "\n";
        return 0;
    }
    if (argc != 3 || (std::string(argv[1]) != "--check" && std::string(argv[1]) != "--update")) {
        std::cerr << "usage: gdop_key_reference [--check|--update FILE]\n";
        return 2;
    }
    // Binary mode on reading and writing keeps the document's line endings as they are, so they
    // count in the comparison too.
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string doc = text.str();
    const std::size_t a = doc.find(kBegin), b = doc.find(kEnd);
    // Also catches a file that could not be opened and an end marker placed before the beginning.
    if (!in || a == std::string::npos || b == std::string::npos || b < a) {
        std::cerr << argv[2] << ": no key reference between the marker lines\n";
        return 2;
    }
    // From the start of the first marker to the end of the last, the same extent as ref.
    const std::string was = doc.substr(a, b + std::string(kEnd).size() - a);
    if (std::string(argv[1]) == "--check") {
        if (was == ref) return 0;
        std::cerr << argv[2] << ": the key reference differs from the key table; run\n"
                  << "  gdop_key_reference --update " << argv[2] << "\n";
        return 1;
    }
    doc.replace(a, was.size(), ref);
    // Opening truncates the file, so it comes only after the full new text is in memory;
    // everything outside the markers is written back unchanged.
    std::ofstream out(argv[2], std::ios::binary);
    out << doc;
    return out ? 0 : 1;
}
