// PNG picture of a map: colour scale in km with a labelled colour bar,
// labelled contours, coastlines, axes in degrees, stations and
// sub-satellite points, and a title with the geometry and error budget.
// Drawn with PLplot's cairo PNG driver.
#include <plplot.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "outputs/gdal_io.h"
#include "outputs/outputs.h"
#include "outputs/page.h"

namespace gdop_outputs {

namespace {

// v in engineering notation with an SI prefix: 1e-6 s -> "1 µs".
std::string Eng(double v, const char* unit) {
    static const struct {
        double f;
        const char* p;
    } kPrefix[] = {{1e9, "G"},  {1e6, "M"},  {1e3, "k"},  {1.0, ""},
                   {1e-3, "m"}, {1e-6, "µ"}, {1e-9, "n"}, {1e-12, "p"}};
    char buf[64];
    if (v == 0.0) {
        std::snprintf(buf, sizeof buf, "0 %s", unit);
        return buf;
    }
    for (const auto& p : kPrefix)
        if (std::fabs(v) >= p.f * 0.9999999) {
            std::snprintf(buf, sizeof buf, "%.4g %s%s", v / p.f, p.p, unit);
            return buf;
        }
    std::snprintf(buf, sizeof buf, "%.4g %s", v, unit);
    return buf;
}

// The error budget (first line) and the carriers (second line, may be empty).
std::pair<std::string, std::string> Budget_Of(const Scenario& s) {
    std::string b, c;
    auto add = [](std::string& to, const std::string& t) { to += (to.empty() ? "" : ",   ") + t; };
    const gdop::Geometry_Inputs in = gdop::Inputs_Of(s.geometry);
    // The channels' sigmas the engine computes with ([signal] gives them).
    const gdop::Errors e = gdop::Channel_Errors(s);
    if (in.sigma_time) add(b, "σ time " + Eng(e.sigma_time_s, "s"));
    if (in.sigma_freq) add(b, "σ freq " + Eng(e.sigma_freq_hz, "Hz"));
    add(b, "σ sat pos " + Eng(s.errors.sigma_sat_pos_m, "m"));
    if (in.sigma_sat_vel) add(b, "σ sat vel " + Eng(s.errors.sigma_sat_vel_mps, "m/s"));
    if (in.freq_uplink) add(c, "uplink " + Eng(s.carriers.freq_uplink_hz, "Hz"));
    if (in.freq_downlink) add(c, "downlink " + Eng(s.carriers.freq_downlink_hz, "Hz"));
    return {b, c};
}

// A categorical picture's classes take colour map 0 from here on.
constexpr int kFirstClassColour = 16, kClassColours = 10;

// Perceptually ordered colours from dark blue (small error) to yellow:
// Shade_Colour's stops, between which PLplot interpolates as it does.
void Set_Colours() {
    const PLFLT pos[] = {0.0, 0.25, 0.5, 0.75, 1.0};
    PLFLT r[5], g[5], b[5];
    for (int k = 0; k < 5; ++k) {
        const std::array<unsigned char, 3> c = Shade_Colour(pos[k]);
        r[k] = c[0] / 255.0;
        g[k] = c[1] / 255.0;
        b[k] = c[2] / 255.0;
    }
    plscmap1l(1, 5, pos, r, g, b, nullptr);
    plscmap0n(kFirstClassColour + kClassColours);
    plscol0(0, 255, 255, 255);  // background
    plscol0(1, 0, 0, 0);        // text, axes
    plscol0(2, 200, 30, 30);    // stations
    plscol0(3, 255, 255, 255);  // satellites' marks
    plscol0(4, 25, 25, 25);     // coastlines (over a light line)
    plscol0(5, 30, 30, 30);     // contours
    for (int c = 0; c < kClassColours; ++c) {
        const std::array<unsigned char, 3> k = Class_Colour(c + 1);
        plscol0(kFirstClassColour + c, k[0], k[1], k[2]);
    }
}

struct Grid2 {
    PLFLT** f = nullptr;
    int nx, ny;
    Grid2(int x, int y) : nx(x), ny(y) { plAlloc2dGrid(&f, nx, ny); }
    ~Grid2() { plFree2dGrid(f, nx, ny); }
    Grid2(const Grid2&) = delete;
    Grid2& operator=(const Grid2&) = delete;
};

constexpr int kMaxDrawn = 800;
constexpr int kWidthPx = 1400, kHeightPx = 1000;  // the picture's size

// The world file of the picture: pixel sizes (deg) and the centre of the
// upper-left pixel, so that a GIS places the map's frame where its axes
// say. The frame is box (lon min, lon max, lat min, lat max; deg) at
// pixels px (left, right, top, bottom; pixel edges from the corner).
void Write_World_File(int fd, const std::string& png, const std::array<double, 4>& box,
                      const std::array<double, 4>& px) {
    const double sx = (box[1] - box[0]) / (px[1] - px[0]);
    const double sy = (box[3] - box[2]) / (px[3] - px[2]);
    const double c = box[0] - (px[0] - 0.5) * sx;
    const double f = box[3] + (px[2] - 0.5) * sy;
    const std::string t = Number_Text(sx) + "\n0\n0\n" + Number_Text(-sy) + "\n" + Number_Text(c) +
                          "\n" + Number_Text(f) + "\n";
    Write_All(fd, t.data(), t.size(), png);
}

// 0, k, 2k, ... and n - 1.
std::vector<int> Picks(int n, int k) {
    std::vector<int> p;
    for (int i = 0; i < n; i += k)
        p.push_back(i);
    if (p.back() != n - 1) p.push_back(n - 1);
    return p;
}

// Literal -- text that PLplot draws as it stands. PLplot reads '#' as the start of an escape
// sequence (#u superscript, #[0x41] a code point), so a name from the
// scenario file has each '#' doubled, which PLplot draws as one '#'.
std::string Literal(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '#') out += '#';
        out += c;
    }
    return out;
}

struct Mark {
    double lon, lat;
    std::string name;
    bool station;
    bool offMap;
};

// The map's frame on the picture: world box (deg) and its pixels, for
// measuring labels on the page.
struct Frame {
    double lonMin, lonMax, latMin, latMax;  // deg
    double x0, x1, y0, y1;                  // pixels of the frame's edges, y down
    double X(double lon) const { return x0 + (lon - lonMin) / (lonMax - lonMin) * (x1 - x0); }
    double Y(double lat) const { return y1 - (lat - latMin) / (latMax - latMin) * (y1 - y0); }
    double Lon(double x) const { return lonMin + (x - x0) / (x1 - x0) * (lonMax - lonMin); }
    double Lat(double y) const { return latMin + (y1 - y) / (y1 - y0) * (latMax - latMin); }
};

// A label's box on the picture, pixels (centre and half sizes).
struct Box {
    double x, y, hw, hh;
    // Whether the boxes come closer than gap pixels.
    bool Overlaps(const Box& o, double gap = 4.0) const {
        return std::fabs(x - o.x) < hw + o.hw + gap && std::fabs(y - o.y) < hh + o.hh + gap;
    }
};

// Text of PLplot's size scale at (lon, lat) along (dx, dy) with a light
// halo, so that it reads over dark and bright colours alike.
void Halo_Text(double lon, double lat, double dx, double dy, double just, const std::string& t,
               const Frame& f) {
    const double hx = (f.lonMax - f.lonMin) * 0.0012, hy = (f.latMax - f.latMin) * 0.0015;
    plcol0(0);
    for (int h = 0; h < 8; ++h) {
        const double ang = h * gdop::kPi / 4.0;
        plptex(lon + hx * std::cos(ang), lat + hy * std::sin(ang), dx, dy, just, t.c_str());
    }
    plcol0(1);
    plptex(lon, lat, dx, dy, just, t.c_str());
}

// Glyphs -- the characters of UTF-8 text t (its code points).
std::size_t Glyphs(const std::string& t) {
    return static_cast<std::size_t>(std::count_if(
        t.begin(), t.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Pixels of a character at PLplot's scale 0.85 on this page (measured on
// the pictures, with the halo).
constexpr double kCharWidthPx = 13.0, kCharHeightPx = 26.0;

// Cell_Crossing -- the piece of level zl in the cell of corner values v
// (counter-clockwise from (px[0], py[0]); deg): its two ends in c, false
// when the level does not cross the cell or a corner has no value.
bool Cell_Crossing(const double v[4], const double px[4], const double py[4], double zl,
                   double c[4]) {
    int n = 0;
    for (int e = 0; e < 4 && n < 2; ++e) {
        const int e2 = (e + 1) % 4;
        if (!(std::isfinite(v[e]) && std::isfinite(v[e2]))) return false;
        if ((v[e] < zl) == (v[e2] < zl)) continue;
        const double t = (zl - v[e]) / (v[e2] - v[e]);
        c[2 * n] = px[e] + t * (px[e2] - px[e]);
        c[2 * n + 1] = py[e] + t * (py[e2] - py[e]);
        ++n;
    }
    return n == 2;
}

// Try_Label -- text along the piece c (deg) of a contour, drawn when its
// box (turned with the line, kept upright) lies in the frame, is
// kLabelSpacingPx from every label of its own level and clear of every
// label placed; both lists then get it.
constexpr double kLabelSpacingPx = 260.0;
bool Try_Label(const double c[4], const char* text, const Frame& f, std::vector<Box>& own,
               std::vector<Box>& placed) {
    double dx = f.X(c[2]) - f.X(c[0]), dy = f.Y(c[1]) - f.Y(c[3]);  // pixels, y up
    if (dx < 0) {
        dx = -dx;
        dy = -dy;
    }
    const double len = std::max(1e-9, std::hypot(dx, dy)), co = dx / len, si = std::fabs(dy) / len;
    const double w = 0.5 * kCharWidthPx * 0.85 * static_cast<double>(std::strlen(text)) + 3;
    const double h = 0.5 * kCharHeightPx * 0.85;
    const Box box{0.5 * (f.X(c[0]) + f.X(c[2])), 0.5 * (f.Y(c[1]) + f.Y(c[3])), co * w + si * h,
                  si * w + co * h};
    if (box.x - box.hw < f.x0 + 4 || box.x + box.hw > f.x1 - 4 || box.y - box.hh < f.y0 + 4 ||
        box.y + box.hh > f.y1 - 4)
        return false;
    auto near = [&box](const Box& o) {
        return std::hypot(o.x - box.x, o.y - box.y) < kLabelSpacingPx;
    };
    // A label's height apart, so that labels of neighbouring lines do not
    // read as one number.
    auto hits = [&box, h](const Box& o) { return o.Overlaps(box, h); };
    if (std::any_of(own.begin(), own.end(), near) ||
        std::any_of(placed.begin(), placed.end(), hits))
        return false;
    Halo_Text(f.Lon(box.x), f.Lat(box.y), dx * (f.lonMax - f.lonMin) / (f.x1 - f.x0),
              dy * (f.latMax - f.latMin) / (f.y1 - f.y0), 0.5, text, f);
    own.push_back(box);
    placed.push_back(box);
    return true;
}

// Contour_Labels -- each level's labels on its line (marching squares over
// the drawn grid z, nx x ny at axes xg, yg; km), placed by Try_Label:
// along every line at any zoom, never piled up where lines converge.
// Returns how many were drawn.
int Contour_Labels(PLFLT** z, int nx, int ny, const std::vector<PLFLT>& xg,
                   const std::vector<PLFLT>& yg, const std::vector<PLFLT>& levels, const Frame& f,
                   std::vector<Box>& placed) {
    int drawn = 0;
    plschr(0.0, 0.7);
    for (std::size_t l = 1; l + 1 < levels.size(); ++l) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3g", levels[l]);
        std::vector<Box> own;
        for (int b = 0; b + 1 < ny; ++b)
            for (int a = 0; a + 1 < nx; ++a) {
                const double v[4] = {z[a][b], z[a + 1][b], z[a + 1][b + 1], z[a][b + 1]};
                const double px[4] = {xg[a], xg[a + 1], xg[a + 1], xg[a]};
                const double py[4] = {yg[b], yg[b], yg[b + 1], yg[b + 1]};
                double c[4];
                if (Cell_Crossing(v, px, py, levels[l], c) && Try_Label(c, text, f, own, placed))
                    ++drawn;
            }
    }
    return drawn;
}

// Draw_Mark -- k's symbol, and its name at the first of a few places
// around it (right, left, above, below, then further out) whose box is in
// the frame and clear of every box placed; each placed box is added.
// Neighbouring satellites (10 E and 13 E on a world map) then stack their
// names instead of printing one over the other.
void Draw_Mark(const Mark& k, const Frame& f, std::vector<Box>& placed) {
    PLFLT x = k.lon, y = k.lat;
    const char* outline = k.station ? "▲" : "◆";
    plschr(0.0, 1.6);
    plcol0(1);
    plstring(1, &x, &y, outline);
    plschr(0.0, 1.2);
    plcol0(k.station ? 2 : 3);
    plstring(1, &x, &y, outline);
    const double px = f.X(x), py = f.Y(y);
    placed.push_back({px, py, 16.0, 16.0});
    const double hw = 0.5 * kCharWidthPx * static_cast<double>(Glyphs(k.name)) + 2.0;
    const double hh = 0.5 * kCharHeightPx;
    // (dx, dy) from the symbol to the box's near edge, pixels; the side.
    static const double kAround[][3] = {{22, 0, 1},     {-22, 0, -1},  {22, -28, 1}, {22, 28, 1},
                                        {-22, -28, -1}, {-22, 28, -1}, {22, -56, 1}, {22, 56, 1},
                                        {-22, -56, -1}, {-22, 56, -1}, {22, -84, 1}, {22, 84, 1}};
    Box chosen{};
    bool found = false;
    for (const auto& c : kAround) {
        const Box b{px + c[0] + c[2] * hw, py + c[1], hw, hh};
        if (b.x - hw < f.x0 + 2 || b.x + hw > f.x1 - 2 || b.y - hh < f.y0 + 2 ||
            b.y + hh > f.y1 - 2)
            continue;
        if (std::any_of(placed.begin(), placed.end(), [&b](const Box& o) { return o.Overlaps(b); }))
            continue;
        chosen = b;
        found = true;
        break;
    }
    if (!found) chosen = {px + 22 + hw, py, hw, hh};
    placed.push_back(chosen);
    plschr(0.0, 0.85);
    Halo_Text(f.Lon(chosen.x), f.Lat(chosen.y), 1.0, 0.0, 0.5, k.name, f);
}

// The coastlines: a light line under a dark one, which reads over the
// palette's dark blues and bright yellows alike.
void Draw_Coast(const Frame& f) {
    plcol0(0);
    plwidth(3.0);
    plmap(nullptr, "globe", f.lonMin, f.lonMax, f.latMin, f.latMax);
    plcol0(4);
    plwidth(1.4);
    plmap(nullptr, "globe", f.lonMin, f.lonMax, f.latMin, f.latMax);
    plwidth(1.0);
}

void (*g_fatalCleanup)() = nullptr;

// PLplot ends the process after a fatal error (a missing driver, say);
// remove the temporary files before it does.
int On_Plplot_Exit(const char*) {
    if (g_fatalCleanup) g_fatalCleanup();
    return 1;
}

}  // namespace

std::vector<Map_Mark> Map_Marks(const Scenario& s, const Map& m) {
    std::vector<Map_Mark> marks;
    for (const Station& st : s.stations)
        marks.push_back({st.name, st.lon_deg, st.lat_deg, true});
    // Calibrators stand on the ground as stations do.
    for (std::size_t k = 0; k < s.calibrators.size(); ++k)
        marks.push_back({"calibrator " + std::to_string(k + 1), s.calibrators[k].lon_deg,
                         s.calibrators[k].lat_deg, true});
    for (std::size_t k = 0; k < m.states.size(); ++k) {
        const gdop::Geodetic g = gdop::Sub_Point(m.states[k]);
        const std::string name = k < s.satellites.size() ? s.satellites[k].name : "";
        marks.push_back({name, g.lon_deg, g.lat_deg, false});
    }
    return marks;
}

bool Png_Available() {
    // PLplot fills at most as many entries as it is given.
    const char* menu[128];
    const char* names[128];
    const char** pm = menu;
    const char** pn = names;
    int n = 128;
    plgFileDevs(&pm, &pn, &n);
    for (int k = 0; k < n; ++k)
        if (pn[k] && std::string(pn[k]) == "pngcairo") return true;
    return false;
}

void Set_Fatal_Cleanup(void (*fn)()) {
    g_fatalCleanup = fn;
}

namespace {

// The world box of the map (its first and last nodes, deg), before the
// page places it.
Frame Box_Of(const Map& m) {
    return {m.lon_deg.front(), m.lon_deg.back(), m.lat_deg.front(), m.lat_deg.back(), 0, 1, 0, 1};
}

// The marks of Map_Marks on the page: a mark off the map sits on its
// border, its name followed by where it is.
std::vector<Mark> Placed_Marks(const Scenario& s, const Map& m, const Frame& f) {
    std::vector<Mark> marks;
    for (const Map_Mark& k : Map_Marks(s, m))
        marks.push_back({k.lon_deg, k.lat_deg, Literal(k.name), k.station, false});
    const double padX = (f.lonMax - f.lonMin) * 0.015, padY = (f.latMax - f.latMin) * 0.015;
    for (Mark& k : marks) {
        // Longitudes may be given in either convention.
        if (k.lon < f.lonMin && k.lon + 360.0 <= f.lonMax) k.lon += 360.0;
        if (k.lon > f.lonMax && k.lon - 360.0 >= f.lonMin) k.lon -= 360.0;
        const double cl = std::clamp(k.lon, f.lonMin + padX, f.lonMax - padX);
        const double ct = std::clamp(k.lat, f.latMin + padY, f.latMax - padY);
        k.offMap = k.lon < f.lonMin || k.lon > f.lonMax || k.lat < f.latMin || k.lat > f.latMax;
        if (k.offMap) {
            char buf[64];
            std::snprintf(buf, sizeof buf, " (%.1f°%s, %.1f°%s)", std::fabs(k.lon),
                          k.lon < 0 ? "W" : "E", std::fabs(k.lat), k.lat < 0 ? "S" : "N");
            k.name += buf;
        }
        k.lon = cl;
        k.lat = ct;
    }
    return marks;
}

// The GDOP as the picture draws it: every k-th node and the last (at most
// kMaxDrawn per axis: the picture is about 1000 pixels across, which keeps
// large maps fast), on the caller's levels and scale (Colour_Levels, so
// that contours, the summary and several maps in a report share them):
// z the shaded values, zc the contoured ones (km).
struct Field {
    std::vector<int> rows, cols;
    int nx, ny;
    std::vector<PLFLT> levels, shades, xg, yg;
    Grid2 z, zc;

    Field(const Map& m, const Colour_Scale& colour, int stride)
        : rows(Picks(m.n_lat, stride)),
          cols(Picks(m.n_lon, stride)),
          nx(static_cast<int>(cols.size())),
          ny(static_cast<int>(rows.size())),
          levels(colour.levels_km.begin(), colour.levels_km.end()),
          z(nx, ny),
          zc(nx, ny) {
        for (PLFLT v : levels)
            shades.push_back(colour.log ? std::log10(v) : v);
        for (int j : cols)
            xg.push_back(m.lon_deg[static_cast<std::size_t>(j)]);
        for (int i : rows)
            yg.push_back(m.lat_deg[static_cast<std::size_t>(i)]);
        const double top = shades.back(), span = shades.back() - shades.front();
        for (int b = 0; b < ny; ++b)
            for (int a = 0; a < nx; ++a) {
                const std::size_t i = static_cast<std::size_t>(rows[static_cast<std::size_t>(b)]);
                const std::size_t j = static_cast<std::size_t>(cols[static_cast<std::size_t>(a)]);
                const double v = m.gdop_m[i * static_cast<std::size_t>(m.n_lon) + j] / 1000.0;
                // NaN (no fix possible) stays unfilled; values above the
                // scale take its top colour, and the bar's cap says so.
                const double scaled =
                    colour.log ? std::log10(std::max(v, 1e-300)) : std::max(v, 1e-300);
                z.f[a][b] = std::isnan(v) ? top + 1e6 * span
                                          : std::clamp(scaled, shades.front(), top - 1e-9 * span);
                zc.f[a][b] = std::isnan(v) ? levels.back() * 1e6 : v;
            }
    }
};

int Stride_Of(const Map& m) {
    return std::max(1, (std::max(m.n_lat, m.n_lon) + kMaxDrawn - 1) / kMaxDrawn);
}

// Open_Page -- PLplot on the PNG page written through a duplicate of d.fd
// (which plend closes), the map's viewport on the box. Returns the box
// with the pixels of its edges. The map takes the page up to right (0..1);
// the colour bar or legend goes beside it.
Frame Open_Page(const Destination& d, const Frame& box, double right = 0.84) {
    plsexit(On_Plplot_Exit);
    plsdev("pngcairo");
    const int dup_fd = dup(d.fd);
    std::FILE* out = dup_fd >= 0 ? fdopen(dup_fd, "wb") : nullptr;
    if (!out) throw Output_Error(d.final + ": cannot write (" + std::strerror(errno) + ")");
    plsfile(out);
    plspage(0.0, 0.0, kWidthPx, kHeightPx, 0, 0);
    Set_Colours();
    plinit();
    plfontld(1);
    pladv(0);
    const double midLat = 0.5 * (box.latMin + box.latMax) * gdop::kPi / 180.0;
    const double aspect =
        (box.latMax - box.latMin) / ((box.lonMax - box.lonMin) * std::max(0.2, std::cos(midLat)));
    plvpas(0.07, right, 0.13, 0.86, aspect);
    plwind(box.lonMin, box.lonMax, box.latMin, box.latMax);
    PLFLT vx0, vx1, vy0, vy1;  // the map's frame on the page, 0..1
    plgvpd(&vx0, &vx1, &vy0, &vy1);
    return {box.lonMin,
            box.lonMax,
            box.latMin,
            box.latMax,
            vx0 * kWidthPx,
            vx1 * kWidthPx,
            (1.0 - vy1) * kHeightPx,
            (1.0 - vy0) * kHeightPx};
}

void Draw_Contours(Field& g);

// The shaded field and its contours, unlabelled: the labels are placed
// with the marks' names (Contour_Labels).
void Draw_Field(Field& g, const Frame& f) {
    plschr(0.0, 0.9);
    PLcGrid cg;
    cg.xg = g.xg.data();
    cg.yg = g.yg.data();
    cg.zg = nullptr;
    cg.nx = g.nx;
    cg.ny = g.ny;
    plshades(g.z.f, g.nx, g.ny, nullptr, f.lonMin, f.lonMax, f.latMin, f.latMax, g.shades.data(),
             static_cast<PLINT>(g.shades.size()), 1.0, 0, 0.0, plfill, 1, pltr1, &cg);
    Draw_Contours(g);
}

// The contour lines of g, unlabelled.
void Draw_Contours(Field& g) {
    PLcGrid cg;
    cg.xg = g.xg.data();
    cg.yg = g.yg.data();
    cg.zg = nullptr;
    cg.nx = g.nx;
    cg.ny = g.ny;
    plcol0(5);
    plwidth(1.0);
    pl_setcontlabelparam(0.006, 0.55, 0.12, 0);
    plcont(g.zc.f, g.nx, g.ny, 1, g.nx, 1, g.ny, g.levels.data(),
           static_cast<PLINT>(g.levels.size()), pltr1, &cg);
    pl_setcontlabelparam(0.006, 0.45, 0.35, 0);
}

void Draw_Axes() {
    plcol0(1);
    plwidth(1.0);
    plschr(0.0, 1.0);
    plbox("bcnst", 0.0, 0, "bcnstv", 0.0, 0);
    plmtex("b", 2.6, 0.5, 0.5, "longitude (°E)");
    plmtex("l", 3.4, 0.5, 0.5, "latitude (°N)");
}

// The colour bar in km, beside the map, labelled at the shade boundaries.
void Draw_Colour_Bar(const Colour_Scale& colour, const std::vector<PLFLT>& shades) {
    plschr(0.0, 0.9);
    PLFLT bw, bh;
    const PLINT opt =
        PL_COLORBAR_SHADE | PL_COLORBAR_SHADE_LABEL | (colour.capped ? PL_COLORBAR_CAP_HIGH : 0);
    const PLINT labelOpt[] = {PL_COLORBAR_LABEL_RIGHT};
    const char* labels[] = {colour.log ? "GDOP (km, logarithmic scale)" : "GDOP (km)"};
    const char* axisOpts[] = {"bcvtmo"};
    const PLFLT ticks[] = {0.0};
    const PLINT subTicks[] = {0};
    const PLINT nValues[] = {static_cast<PLINT>(shades.size())};
    const PLFLT* values[] = {shades.data()};
    static bool logLabels;
    logLabels = colour.log;
    plslabelfunc(
        [](PLINT, PLFLT v, char* text, PLINT len, PLPointer) {
            const double km = logLabels ? std::pow(10.0, v) : v;
            std::snprintf(text, static_cast<std::size_t>(len), "%.3g", km);
        },
        nullptr);
    plcolorbar(&bw, &bh, opt, PL_POSITION_RIGHT | PL_POSITION_OUTSIDE | PL_POSITION_VIEWPORT, 0.02,
               0.0, 0.035, 0.85, 0, 1, 1, 0.0, 1.0, 5, 0.5, 1, labelOpt, labels, 1, axisOpts, ticks,
               subTicks, nValues, values);
    plslabelfunc(nullptr, nullptr);
}

}  // namespace

std::string Map_Footer(const Map& m) {
    char foot[160];
    std::snprintf(foot, sizeof foot, "grid %d × %d nodes, step %g°", m.n_lat, m.n_lon,
                  m.area.step_deg);
    std::string footer = foot;
    if (m.epoch_utc_s && !m.states.empty())
        footer += ",   satellites at " + gdop::Format_Utc_Time(*m.epoch_utc_s);
    return footer;
}

namespace {

// The title, the error budget and carriers above the map; the grid, the
// epoch of the satellites' marks and the legend below it (marks, then
// legend when given, else what white means on a GDOP map), centred at
// centre (a fraction of the map's frame: 0.5 over the map).
void Draw_Captions(const Scenario& s, const Map& m, const char* legend = nullptr,
                   double centre = 0.5) {
    const std::string title =
        (s.name.empty() ? std::string(Geometry_Name(s.geometry)) + " GDOP map" : Literal(s.name));
    const auto budget = Budget_Of(s);
    // A long title in smaller letters, so that it fits the page.
    // (its place given in its own letters' heights)
    const double shrink = std::min(1.0, 64.0 / std::max(1.0, static_cast<double>(Glyphs(title))));
    plschr(0.0, 1.15 * shrink);
    plmtex("t", (budget.second.empty() ? 3.0 : 4.2) / shrink, centre, 0.5, title.c_str());
    plschr(0.0, 0.85);
    plmtex(
        "t", budget.second.empty() ? 1.6 : 3.0, centre, 0.5,
        (std::string(Geometry_Name(s.geometry)) + " error budget (1σ):   " + budget.first).c_str());
    if (!budget.second.empty())
        plmtex("t", 1.4, centre, 0.5, ("carriers:   " + budget.second).c_str());
    plschr(0.0, 0.72);
    plmtex("b", 5.0, centre, 0.5, Map_Footer(m).c_str());
    if (legend) {
        plmtex("b", 6.6, centre, 0.5, legend);
        return;
    }
    // white has two causes once satellites set below the minimum elevation
    const bool hidden =
        std::find(m.mask.begin(), m.mask.end(), gdop::Node_Status::kNotVisible) != m.mask.end();
    plmtex("b", 6.6, 0.5, 0.5,
           hidden ? "▲ station    ◆ sub-satellite point    white: no fix possible or a satellite "
                    "below the minimum elevation"
                  : "▲ station    ◆ sub-satellite point    white: no fix possible");
}

// The class (1 .. n) of node (i, j) of m, or 0 for none.
int Class_At(const Map& m, const double* class_of, int i, int j, int n) {
    const double c = class_of[static_cast<std::size_t>(i) * static_cast<std::size_t>(m.n_lon) +
                              static_cast<std::size_t>(j)];
    return std::isnan(c) || c < 1.0 || c > n ? 0 : static_cast<int>(c);
}

// Edge k of drawn axis v (deg): halfway between nodes k - 1 and k, the
// first and last node at the ends.
PLFLT Edge(const std::vector<PLFLT>& v, int k) {
    if (k <= 0) return v.front();
    if (k >= static_cast<int>(v.size())) return v.back();
    return 0.5 * (v[static_cast<std::size_t>(k) - 1] + v[static_cast<std::size_t>(k)]);
}

// Draw_Classes -- each drawn row of g as runs of one class, a rectangle in
// the class's colour per run, out to halfway to the neighbouring drawn
// nodes (nearest node). Each reaches a little into the next row and run,
// which paint over it, so that no seam of background shows between them.
void Draw_Classes(const Map& m, const double* class_of, int n, const Field& g) {
    for (int b = 0; b < g.ny; ++b) {
        const int i = g.rows[static_cast<std::size_t>(b)];
        const PLFLT y0 = Edge(g.yg, b), y1 = Edge(g.yg, b + 1);
        const PLFLT y2 = y1 + 0.25 * (y1 - y0);
        for (int a = 0; a < g.nx;) {
            const int c = Class_At(m, class_of, i, g.cols[static_cast<std::size_t>(a)], n);
            int e = a + 1;
            while (e < g.nx &&
                   Class_At(m, class_of, i, g.cols[static_cast<std::size_t>(e)], n) == c)
                ++e;
            if (c > 0) {
                const PLFLT x0 = Edge(g.xg, a), x1 = Edge(g.xg, e);
                const PLFLT xr = x1 + 0.25 * (x1 - x0) / (e - a);
                PLFLT x[4] = {x0, xr, xr, x0};
                PLFLT y[4] = {y0, y0, y2, y2};
                plcol0(kFirstClassColour + (c - 1) % kClassColours);
                plfill(4, x, y);
            }
            a = e;
        }
    }
}

// Each class's share of m's area (cos(latitude) weighted), 0 .. 1.
std::vector<double> Class_Shares(const Map& m, const double* class_of, int n) {
    std::vector<double> area(static_cast<std::size_t>(n) + 1, 0.0);
    double total = 0.0;
    for (int i = 0; i < m.n_lat; ++i) {
        const double w = std::cos(m.lat_deg[static_cast<std::size_t>(i)] * (gdop::kPi / 180.0));
        for (int j = 0; j < m.n_lon; ++j)
            area[static_cast<std::size_t>(Class_At(m, class_of, i, j, n))] += w;
        total += w * m.n_lon;
    }
    std::vector<double> share;
    for (int c = 1; c <= n; ++c)
        share.push_back(total > 0.0 ? area[static_cast<std::size_t>(c)] / total : 0.0);
    return share;
}

// Draw_Class_Legend -- beside the map, a box in its colour, number, name
// and share for each class that holds some node; the others after them,
// named without a box.
void Draw_Class_Legend(const std::vector<std::string>& names, const std::vector<double>& share) {
    std::vector<std::string> text;
    std::vector<PLINT> opt, box, patterns, text_colours;
    std::vector<PLFLT> scales, widths;
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t c = 0; c < names.size(); ++c) {
            const bool held = share[c] > 0.0;
            if (held != (pass == 0)) continue;
            char tail[48];
            std::snprintf(tail, sizeof tail, held ? "  (%.1f %%)" : "  (best nowhere)",
                          100.0 * share[c]);
            text.push_back(std::to_string(c + 1) + "  " + Literal(names[c]) + tail);
            opt.push_back(held ? PL_LEGEND_COLOR_BOX : PL_LEGEND_NONE);
            box.push_back(kFirstClassColour + static_cast<PLINT>(c) % kClassColours);
            patterns.push_back(0);
            text_colours.push_back(1);
            scales.push_back(0.9);
            widths.push_back(1.0);
        }
    std::vector<const char*> lines;
    for (const std::string& t : text)
        lines.push_back(t.c_str());
    PLFLT w, h;
    plschr(0.0, 0.9);
    pllegend(&w, &h, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
             PL_POSITION_RIGHT | PL_POSITION_OUTSIDE | PL_POSITION_VIEWPORT, 0.02, 0.0, 0.04, 0, 1,
             1, static_cast<PLINT>(lines.size()), 1, static_cast<PLINT>(lines.size()), opt.data(),
             0.8, 0.8, 2.2, 0.0, text_colours.data(), lines.data(), box.data(), patterns.data(),
             scales.data(), widths.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
             nullptr);
}

// Draw_Names -- the coast, the axes, the marks' names clear of each other,
// then the contour labels (scale with more than two levels) clear of both.
void Draw_Names(const Field& g, const Colour_Scale& scale, const std::vector<Mark>& marks,
                const Frame& box, const Frame& frame) {
    Draw_Coast(box);
    Draw_Axes();
    std::vector<Box> placed;
    for (const Mark& k : marks)
        Draw_Mark(k, frame, placed);
    if (scale.levels_km.size() > 2)
        Contour_Labels(g.zc.f, g.nx, g.ny, g.xg, g.yg, g.levels, frame, placed);
}

}  // namespace

void Write_Map_PNG(const Destination& d, const Scenario& s, const Map& m,
                   const Colour_Scale& colour, int world_fd) {
    const Frame box = Box_Of(m);
    Field g(m, colour, Stride_Of(m));
    const std::vector<Mark> marks = Placed_Marks(s, m, box);
    const Frame frame = Open_Page(d, box);
    Draw_Field(g, frame);
    Draw_Names(g, colour, marks, box, frame);
    Draw_Colour_Bar(colour, g.shades);
    Draw_Captions(s, m);
    End_Page(d.fd, d.final);
    if (world_fd >= 0)
        Write_World_File(world_fd, d.final, {box.lonMin, box.lonMax, box.latMin, box.latMax},
                         {frame.x0, frame.x1, frame.y0, frame.y1});
}

void Write_Class_PNG(const Destination& d, const Scenario& s, const Map& m, const double* class_of,
                     const std::vector<std::string>& names, const Colour_Scale& scale,
                     const std::string& legend) {
    const int n = static_cast<int>(names.size());
    const Frame box = Box_Of(m);
    Field g(m, scale, Stride_Of(m));
    std::vector<Mark> marks = Placed_Marks(s, m, box);
    marks.erase(
        std::remove_if(marks.begin(), marks.end(), [](const Mark& k) { return !k.station; }),
        marks.end());
    // The legend's names beside the map.
    const Frame frame = Open_Page(d, box, 0.6);
    Draw_Classes(m, class_of, n, g);
    Draw_Contours(g);
    Draw_Names(g, scale, marks, box, frame);
    Draw_Class_Legend(names, Class_Shares(m, class_of, n));
    // The captions centred on the page, the legend beside the map.
    PLFLT vx0, vx1, vy0, vy1;
    plgvpd(&vx0, &vx1, &vy0, &vy1);
    Draw_Captions(s, m, legend.c_str(), (0.5 - vx0) / (vx1 - vx0));
    End_Page(d.fd, d.final);
}

}  // namespace gdop_outputs
