/*
 * Writes a map as CSV and an error ellipse as CSV, GeoJSON or KML text. Each writer gets a stream
 * from Open, formats its numbers with Number_Text so that they read back exactly, and ends in
 * Close, which turns a failed write into Output_Error. Single writes are not checked, because the
 * stream remembers an error until Close asks for it. The GeoJSON and KML writers build the whole
 * document in memory first and escape the title for their format.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "outputs/outputs.h"

namespace gdop_cli {

namespace {

// Closes the stream when a writer leaves early, by return or exception; the result of fclose is
// dropped here, so a normal end goes through Close instead.
struct File_Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, File_Closer>;

File Open(const std::string& path) {
    File f(std::fopen(path.c_str(), "w"));
    if (!f) throw Output_Error(path + ": cannot open for writing (" + std::strerror(errno) + ")");
    return f;
}

// Takes the stream over by value, so the caller cannot write to it afterwards.
void Close(File f, const std::string& path) {
    // The error flag has to be read before fclose, which ends the stream's life.
    const bool bad = std::ferror(f.get()) != 0;
    // release() keeps File_Closer from closing a second time. fclose flushes what is still
    // buffered, so a full disk may show only here; it stands left of the || so that it runs even
    // when bad is already set.
    if (std::fclose(f.release()) != 0 || bad)
        throw Output_Error(path + ": write failed (" + std::strerror(errno) + ")");
}

}  // namespace

// One row per node, longitude varying fastest, with the total first and then one column per source
// in the order of sources_m.
void Write_Map_CSV(const std::string& path, const Scenario& /*s*/, const Map& m,
                   const std::atomic<bool>* cancel) {
    File f = Open(path);
    std::string line = "lat_deg,lon_deg,gdop_m";
    for (std::size_t k = 0; k < m.sources_m.size(); ++k)
        line += std::string(",") + Source_Key(static_cast<Source>(k));
    std::fprintf(f.get(), "%s\n", line.c_str());
    for (int i = 0; i < m.n_lat; ++i) {
        // Cancelling returns normally with the file incomplete, so a caller has to look at the
        // flag itself before keeping the result.
        if (cancel && cancel->load()) return;
        const std::string lat = Number_Text(m.lat_deg[static_cast<std::size_t>(i)]);
        for (int j = 0; j < m.n_lon; ++j) {
            // Nodes are stored row by row: with n_lon = 4, row 2 and column 1 give 2 * 4 + 1 = 9.
            // Widening before the multiplication keeps large grids from overflowing int.
            const std::size_t n = static_cast<std::size_t>(i) * static_cast<std::size_t>(m.n_lon) +
                                  static_cast<std::size_t>(j);
            line = lat;
            line += ',';
            line += Number_Text(m.lon_deg[static_cast<std::size_t>(j)]);
            line += ',';
            line += Number_Text(m.gdop_m[n]);
            for (const Values& src : m.sources_m) {
                line += ',';
                line += Number_Text(src[n]);
            }
            line += '\n';
            std::fputs(line.c_str(), f.get());
        }
    }
    Close(std::move(f), path);
}

// Writes the trace as it stands, every point of it, without cutting it to one turn or repeating
// the first point.
void Write_Ellipse_CSV(const std::string& path, const Ellipse& e) {
    File f = Open(path);
    std::fputs("lon_deg,lat_deg\n", f.get());
    // trace_deg alternates longitude and latitude. Testing k + 1 < size() copes with an empty
    // trace and leaves out an unpaired last value.
    for (std::size_t k = 0; k + 1 < e.trace_deg.size(); k += 2)
        std::fprintf(f.get(), "%s,%s\n", Number_Text(e.trace_deg[k]).c_str(),
                     Number_Text(e.trace_deg[k + 1]).c_str());
    Close(std::move(f), path);
}

namespace {

std::string Json_String(const std::string& v) {
    std::string o = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') {
            // A quote or backslash keeps its own character behind a backslash.
            o += '\\';
            o += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += c;
        }
    }
    return o + "\"";
}

std::string Xml_Text(const std::string& v) {
    std::string o;
    for (char c : v) {
        switch (c) {
            case '&':
                o += "&amp;";
                break;
            case '<':
                o += "&lt;";
                break;
            case '>':
                o += "&gt;";
                break;
            case '"':
                o += "&quot;";
                break;
            default:
                o += c;
        }
    }
    return o;
}

std::string Title_Of(const Scenario& s) {
    return s.name.empty() ? std::string(Geometry_Name(s.geometry)) + " error ellipse" : s.name;
}

}  // namespace

// Needs s.target to be set and trace_deg to hold at least one full turn, 2 * kTurnPoints = 630
// values.
void Write_Ellipse_GeoJSON(const std::string& path, const Scenario& s, const Ellipse& e) {
    File f = Open(path);
    const Target& t = *s.target;
    std::string o = "{\n  \"type\": \"FeatureCollection\",\n  \"features\": [\n    {\n";
    o += "      \"type\": \"Feature\",\n      \"properties\": {\n";
    o += "        \"name\": " + Json_String(Title_Of(s)) + ",\n";
    o += "        \"geometry\": " + Json_String(Geometry_Name(s.geometry)) + ",\n";
    o += "        \"probability\": " + Number_Text(t.probability) + ",\n";
    o += "        \"semi_major_m\": " + Number_Text(e.semi_major_m) + ",\n";
    o += "        \"semi_minor_m\": " + Number_Text(e.semi_minor_m) + ",\n";
    o += "        \"orientation_deg\": " + Number_Text(e.orientation_deg) + ",\n";
    o += "        \"gdop_m\": " + Number_Text(e.gdop_m) + ",\n";
    o += "        \"cep50_m\": " + Number_Text(e.cep50_m) + ",\n";
    o += "        \"target_lon_deg\": " + Number_Text(t.lon_deg) + ",\n";
    o += "        \"target_lat_deg\": " + Number_Text(t.lat_deg) + "\n";
    o += "      },\n      \"geometry\": {\n        \"type\": \"Polygon\",\n";
    o += "        \"coordinates\": [[\n";
    // A polygon ring must end on its starting position, so 316 positions are written: k = 314
    // reads values 628 and 629, and k = 315 goes back to 0 and 1.
    for (int k = 0; k <= kTurnPoints; ++k) {
        const std::size_t p = static_cast<std::size_t>(k == kTurnPoints ? 0 : k) * 2;
        o += "          [" + Number_Text(e.trace_deg[p]) + ", " + Number_Text(e.trace_deg[p + 1]) +
             "]";
        o += k == kTurnPoints ? "\n" : ",\n";
    }
    o += "        ]]\n      }\n    }\n  ]\n}\n";
    std::fputs(o.c_str(), f.get());
    Close(std::move(f), path);
}

// Same preconditions as the GeoJSON writer: a target, and a full turn in the trace.
void Write_Ellipse_KML(const std::string& path, const Scenario& s, const Ellipse& e) {
    File f = Open(path);
    const Target& t = *s.target;
    std::string o = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    o += "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n";
    o += "  <name>" + Xml_Text(Title_Of(s)) + "</name>\n";
    // KML orders colour digits as alpha, blue, green, red: an opaque red outline over a red fill
    // at about a quarter opacity.
    o += "  <Style id=\"ellipse\"><LineStyle><color>ff0000ff</color><width>2</width></LineStyle>"
         "<PolyStyle><color>400000ff</color></PolyStyle></Style>\n";
    o += "  <Placemark>\n    <name>" + Number_Text(t.probability * 100.0) +
         " % error ellipse</name>\n";
    o += "    <description>" + Xml_Text(std::string(Geometry_Name(s.geometry))) + ": semi-major " +
         Number_Text(e.semi_major_m) + " m, semi-minor " + Number_Text(e.semi_minor_m) +
         " m, orientation " + Number_Text(e.orientation_deg) + " deg from north</description>\n";
    o += "    <styleUrl>#ellipse</styleUrl>\n    <Polygon>\n      <tessellate>1</tessellate>\n";
    o += "      <outerBoundaryIs><LinearRing><coordinates>\n";
    // The ring is closed as in GeoJSON, by writing point 0 again after point 314.
    for (int k = 0; k <= kTurnPoints; ++k) {
        const std::size_t p = static_cast<std::size_t>(k == kTurnPoints ? 0 : k) * 2;
        o += "        " + Number_Text(e.trace_deg[p]) + "," + Number_Text(e.trace_deg[p + 1]) +
             ",0\n";
    }
    o += "      </coordinates></LinearRing></outerBoundaryIs>\n    </Polygon>\n  </Placemark>\n";
    o += "  <Placemark>\n    <name>target</name>\n    <Point><coordinates>" +
         Number_Text(t.lon_deg) + "," + Number_Text(t.lat_deg) +
         ",0</coordinates></Point>\n  </Placemark>\n";
    o += "</Document>\n</kml>\n";
    std::fputs(o.c_str(), f.get());
    Close(std::move(f), path);
}

}  // namespace gdop_cli
