// PNG picture of a map: colour scale in km with a labelled colour bar,
// labelled contours, coastlines, axes in degrees, stations and
// sub-satellite points, and a title with the geometry and error budget.
// Drawn with PLplot's cairo PNG driver.
#include <plplot.h>
#include <sys/stat.h>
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
    if (in.sigma_time) add(b, "σ time " + Eng(s.errors.sigma_time_s, "s"));
    if (in.sigma_freq) add(b, "σ freq " + Eng(s.errors.sigma_freq_hz, "Hz"));
    add(b, "σ sat pos " + Eng(s.errors.sigma_sat_pos_m, "m"));
    if (in.sigma_sat_vel) add(b, "σ sat vel " + Eng(s.errors.sigma_sat_vel_mps, "m/s"));
    if (in.freq_uplink) add(c, "uplink " + Eng(s.carriers.freq_uplink_hz, "Hz"));
    if (in.freq_downlink) add(c, "downlink " + Eng(s.carriers.freq_downlink_hz, "Hz"));
    return {b, c};
}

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
    plscol0(0, 255, 255, 255);  // background
    plscol0(1, 0, 0, 0);        // text, axes
    plscol0(2, 200, 30, 30);    // stations
    plscol0(3, 255, 255, 255);  // satellites' marks
    plscol0(4, 90, 90, 90);     // coastlines
    plscol0(5, 30, 30, 30);     // contours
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

// The map's frame (its first and last nodes, deg) and the margin inside it
// where off-map marks sit.
struct Frame {
    double lonMin, lonMax, latMin, latMax;
    double padX, padY;
};

Frame Frame_Of(const Map& m) {
    const double lonMin = m.lon_deg.front(), lonMax = m.lon_deg.back();
    const double latMin = m.lat_deg.front(), latMax = m.lat_deg.back();
    return {lonMin, lonMax, latMin, latMax, (lonMax - lonMin) * 0.015, (latMax - latMin) * 0.015};
}

// The marks of Map_Marks on the page: a mark off the map sits on its
// border, its name followed by where it is.
std::vector<Mark> Placed_Marks(const Scenario& s, const Map& m, const Frame& f) {
    std::vector<Mark> marks;
    for (const Map_Mark& k : Map_Marks(s, m))
        marks.push_back({k.lon_deg, k.lat_deg, Literal(k.name), k.station, false});
    for (Mark& k : marks) {
        // Longitudes may be given in either convention.
        if (k.lon < f.lonMin && k.lon + 360.0 <= f.lonMax) k.lon += 360.0;
        if (k.lon > f.lonMax && k.lon - 360.0 >= f.lonMin) k.lon -= 360.0;
        const double cl = std::clamp(k.lon, f.lonMin + f.padX, f.lonMax - f.padX);
        const double ct = std::clamp(k.lat, f.latMin + f.padY, f.latMax - f.padY);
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

// Open_Page -- PLplot on the PNG page written through a duplicate of
// d.fd (which plend closes), the map's viewport set to the frame. Returns
// the viewport on the page (x0, x1, y0, y1; 0..1).
std::array<PLFLT, 4> Open_Page(const Destination& d, const Frame& f) {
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
    const double midLat = 0.5 * (f.latMin + f.latMax) * gdop::kPi / 180.0;
    const double aspect =
        (f.latMax - f.latMin) / ((f.lonMax - f.lonMin) * std::max(0.2, std::cos(midLat)));
    plvpas(0.07, 0.84, 0.13, 0.86, aspect);
    plwind(f.lonMin, f.lonMax, f.latMin, f.latMax);
    std::array<PLFLT, 4> vp{};
    plgvpd(&vp[0], &vp[1], &vp[2], &vp[3]);
    return vp;
}

// The colour scale's shade boundaries in the plotted unit: km, or their
// logarithms on a logarithmic scale.
std::vector<PLFLT> Shades_Of(const Colour_Scale& colour) {
    std::vector<PLFLT> shades;
    for (double v : colour.levels_km)
        shades.push_back(colour.log ? std::log10(v) : v);
    return shades;
}

// Draw_Field -- the GDOP shaded on the scale (levels and scale are the
// caller's, Colour_Levels, so that contours, the summary and several maps
// share them) and its labelled contours.
void Draw_Field(const Map& m, const Colour_Scale& colour, const Frame& f) {
    // The picture is about 1000 pixels across: draw at most kMaxDrawn nodes
    // per axis (every k-th node and the last), which keeps large maps fast.
    const int stride = std::max(1, (std::max(m.n_lat, m.n_lon) + kMaxDrawn - 1) / kMaxDrawn);
    const std::vector<int> rows = Picks(m.n_lat, stride), cols = Picks(m.n_lon, stride);
    const int nx = static_cast<int>(cols.size()), ny = static_cast<int>(rows.size());
    const std::vector<PLFLT> levels(colour.levels_km.begin(), colour.levels_km.end());
    const std::vector<PLFLT> shades = Shades_Of(colour);
    const double top = shades.back(), span = shades.back() - shades.front();
    Grid2 z(nx, ny), zc(nx, ny);
    for (int b = 0; b < ny; ++b)
        for (int a = 0; a < nx; ++a) {
            const std::size_t i = static_cast<std::size_t>(rows[static_cast<std::size_t>(b)]);
            const std::size_t j = static_cast<std::size_t>(cols[static_cast<std::size_t>(a)]);
            const double v = m.gdop_m[i * static_cast<std::size_t>(m.n_lon) + j] / 1000.0;
            // NaN (no fix possible) stays unfilled; values above the scale
            // take its top colour, and the bar's cap says so.
            const double scaled =
                colour.log ? std::log10(std::max(v, 1e-300)) : std::max(v, 1e-300);
            z.f[a][b] = std::isnan(v) ? top + 1e6 * span
                                      : std::clamp(scaled, shades.front(), top - 1e-9 * span);
            zc.f[a][b] = std::isnan(v) ? levels.back() * 1e6 : v;
        }
    PLcGrid cg;
    std::vector<PLFLT> xg, yg;
    for (int j : cols)
        xg.push_back(m.lon_deg[static_cast<std::size_t>(j)]);
    for (int i : rows)
        yg.push_back(m.lat_deg[static_cast<std::size_t>(i)]);
    cg.xg = xg.data();
    cg.yg = yg.data();
    cg.zg = nullptr;
    cg.nx = nx;
    cg.ny = ny;
    plshades(z.f, nx, ny, nullptr, f.lonMin, f.lonMax, f.latMin, f.latMax, shades.data(),
             static_cast<PLINT>(shades.size()), 1.0, 0, 0.0, plfill, 1, pltr1, &cg);
    plcol0(5);
    plwidth(1.0);
    pl_setcontlabelformat(4, 2);
    pl_setcontlabelparam(0.006, 0.55, 0.12, 1);
    plcont(zc.f, nx, ny, 1, nx, 1, ny, levels.data(), static_cast<PLINT>(levels.size()), pltr1,
           &cg);
    pl_setcontlabelparam(0.006, 0.45, 0.35, 0);
}

void Draw_Coast_And_Axes(const Frame& f) {
    plcol0(4);
    plwidth(1.2);
    plmap(nullptr, "globe", f.lonMin, f.lonMax, f.latMin, f.latMax);
    plcol0(1);
    plwidth(1.0);
    plschr(0.0, 1.0);
    plbox("bcnst", 0.0, 0, "bcnstv", 0.0, 0);
    plmtex("b", 2.6, 0.5, 0.5, "longitude (°E)");
    plmtex("l", 3.4, 0.5, 0.5, "latitude (°N)");
}

// Draw_Mark -- a station's triangle or a satellite's diamond and its name
// in a light halo (legible over dark and bright colours). Off-map
// satellites sit on the border with their name running into the map, so
// that neighbours do not overprint.
void Draw_Mark(const Mark& k, const Frame& f) {
    PLFLT x = k.lon, y = k.lat;
    const char* outline = k.station ? "▲" : "◆";
    plschr(0.0, 1.6);
    plcol0(1);
    plstring(1, &x, &y, outline);
    plschr(0.0, 1.2);
    plcol0(k.station ? 2 : 3);
    plstring(1, &x, &y, outline);
    plschr(0.0, 0.85);
    const bool vertical =
        k.offMap && (k.lat <= f.latMin + f.padY * 1.01 || k.lat >= f.latMax - f.padY * 1.01);
    const bool right = x < f.lonMax - (f.lonMax - f.lonMin) * 0.25;
    double tx = right ? x + 1.2 * f.padX : x - 1.2 * f.padX, ty = y + 0.8 * f.padY;
    double dx = 1.0, dy = 0.0, just = right ? 0.0 : 1.0;
    if (vertical) {
        const bool up = k.lat <= f.latMin + f.padY * 1.01;
        tx = x;
        ty = up ? y + 1.5 * f.padY : y - 1.5 * f.padY;
        dx = 0.0;
        dy = up ? 1.0 : -1.0;
        just = 0.0;
    }
    plcol0(0);
    const double hx = (f.lonMax - f.lonMin) * 0.0012, hy = (f.latMax - f.latMin) * 0.0015;
    for (int h = 0; h < 8; ++h) {
        const double ang = h * gdop::kPi / 4.0;
        plptex(tx + hx * std::cos(ang), ty + hy * std::sin(ang), dx, dy, just, k.name.c_str());
    }
    plcol0(1);
    plptex(tx, ty, dx, dy, just, k.name.c_str());
}

// The colour bar in km, beside the map, labelled at the shade boundaries.
void Draw_Colour_Bar(const Colour_Scale& colour) {
    const std::vector<PLFLT> shades = Shades_Of(colour);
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

// The title, the error budget and carriers above the map; the grid, the
// epoch of the satellites' marks and the legend below it.
void Draw_Captions(const Scenario& s, const Map& m) {
    const std::string title =
        (s.name.empty() ? std::string(Geometry_Name(s.geometry)) + " GDOP map" : Literal(s.name));
    const auto budget = Budget_Of(s);
    plschr(0.0, 1.15);
    plmtex("t", budget.second.empty() ? 3.0 : 4.2, 0.5, 0.5, title.c_str());
    plschr(0.0, 0.85);
    plmtex(
        "t", budget.second.empty() ? 1.6 : 3.0, 0.5, 0.5,
        (std::string(Geometry_Name(s.geometry)) + " error budget (1σ):   " + budget.first).c_str());
    if (!budget.second.empty())
        plmtex("t", 1.4, 0.5, 0.5, ("carriers:   " + budget.second).c_str());
    char foot[160];
    std::snprintf(foot, sizeof foot, "grid %d × %d nodes, step %g°", m.n_lat, m.n_lon,
                  m.area.step_deg);
    std::string footer = foot;
    if (m.epoch_utc_s && !m.states.empty())
        footer += ",   satellites at " + gdop::Format_Utc_Time(*m.epoch_utc_s);
    plschr(0.0, 0.72);
    plmtex("b", 5.0, 0.5, 0.5, footer.c_str());
    // white has two causes once satellites set below the minimum elevation
    const bool hidden =
        std::find(m.mask.begin(), m.mask.end(), gdop::Node_Status::kNotVisible) != m.mask.end();
    plmtex("b", 6.6, 0.5, 0.5,
           hidden ? "▲ station    ◆ sub-satellite point    white: no fix possible or a satellite "
                    "below the minimum elevation"
                  : "▲ station    ◆ sub-satellite point    white: no fix possible");
}

}  // namespace

void Write_Map_PNG(const Destination& d, const Scenario& s, const Map& m,
                   const Colour_Scale& colour, int world_fd) {
    const Frame f = Frame_Of(m);
    const std::vector<Mark> marks = Placed_Marks(s, m, f);
    const std::array<PLFLT, 4> vp = Open_Page(d, f);
    plschr(0.0, 0.9);
    Draw_Field(m, colour, f);
    Draw_Coast_And_Axes(f);
    for (const Mark& k : marks)
        Draw_Mark(k, f);
    Draw_Colour_Bar(colour);
    Draw_Captions(s, m);
    plend();
    // plend flushed and closed out (its own duplicate of d.fd).
    struct stat st {};
    if (fstat(d.fd, &st) != 0 || st.st_size <= 0)
        throw Output_Error(d.final + ": the picture could not be written");
    if (world_fd >= 0)
        Write_World_File(world_fd, d.final, {f.lonMin, f.lonMax, f.latMin, f.latMax},
                         {vp[0] * kWidthPx, vp[1] * kWidthPx, (1.0 - vp[3]) * kHeightPx,
                          (1.0 - vp[2]) * kHeightPx});
}

}  // namespace gdop_outputs
