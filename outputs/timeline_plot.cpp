// PNG picture of a timeline: the GDOP, the ellipse's semi-major axis and
// each error source's GDOP at the target against UTC time (hours from the
// window's start), with the best and worst epochs marked. PLplot's cairo
// PNG driver, as the map pictures.
#include <plplot.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "outputs/outputs.h"
#include "outputs/page.h"

namespace gdop_outputs {

namespace {

// Draws y against x in runs between non-finite values.
void Line(const std::vector<PLFLT>& x, const std::vector<PLFLT>& y) {
    std::size_t i = 0;
    while (i < x.size()) {
        while (i < x.size() && !std::isfinite(y[i]))
            ++i;
        std::size_t j = i;
        while (j < x.size() && std::isfinite(y[j]))
            ++j;
        if (j - i >= 2)
            plline(static_cast<PLINT>(j - i), x.data() + i, y.data() + i);
        else if (j - i == 1)
            plpoin(1, x.data() + i, y.data() + i, 1);
        i = j;
    }
}

// What the picture draws: x in hours from the window's start; for one
// target its axis, GDOP and each source's GDOP, for several each one's
// axis (km, NaN where an epoch has no fix); and the axes' extents.
struct Curves {
    double t0 = 0.0;  // UTC s of x = 0
    std::vector<PLFLT> x;
    std::vector<std::vector<PLFLT>> ys;
    std::vector<std::string> labels;
    double xmax = 0.0, ymax = 0.0;
    bool several = false;
};

Curves Curves_Of(const Scenario& s, const std::vector<Target_Timeline>& timelines) {
    const std::vector<Timeline_Row>& rows = timelines[0].rows;
    Curves c;
    c.several = timelines.size() > 1;
    c.t0 = rows.front().t_utc_s;
    const std::vector<Source> sources = gdop::Sources_Of(s);
    for (const Timeline_Row& r : rows)
        c.x.push_back((r.t_utc_s - c.t0) / 3600.0);
    auto column = [](const std::vector<Timeline_Row>& rs, auto value) {
        std::vector<PLFLT> y;
        for (const Timeline_Row& r : rs)
            y.push_back(r.ellipse.status == gdop::Node_Status::kValue ? value(r) / 1000.0 : NAN);
        return y;
    };
    auto major = [](const Timeline_Row& r) { return r.ellipse.semi_major_m; };
    if (c.several) {
        for (const Target_Timeline& tl : timelines) {
            c.ys.push_back(column(tl.rows, major));
            c.labels.push_back("semi-major at " + tl.target.name);
        }
    } else {
        c.ys.push_back(column(rows, major));
        c.labels.push_back("semi-major axis");
        c.ys.push_back(column(rows, [](const Timeline_Row& r) { return r.ellipse.gdop_m; }));
        c.labels.push_back("GDOP sqrt(trace P)");
        for (std::size_t k = 0; k < sources.size(); ++k) {
            c.ys.push_back(column(rows, [k](const Timeline_Row& r) { return r.source_m[k]; }));
            c.labels.push_back(std::string("GDOP ") + Source_Label(sources[k]));
        }
    }
    for (std::size_t k = 0; k < (c.several ? c.ys.size() : 2); ++k)
        for (PLFLT v : c.ys[k])
            if (std::isfinite(v)) c.ymax = std::max(c.ymax, static_cast<double>(v));
    if (!(c.ymax > 0.0)) c.ymax = 1.0;
    c.xmax = std::max(c.x.back(), 1e-3);
    return c;
}

// PLplot on the PNG page written through a duplicate of fd (which plend
// closes), with the curves' colours.
void Open_Timeline_Page(int fd, const std::string& path) {
    plsdev("pngcairo");
    const int dup_fd = dup(fd);
    std::FILE* out = dup_fd >= 0 ? fdopen(dup_fd, "wb") : nullptr;
    if (!out) throw Output_Error(path + ": cannot write (" + std::strerror(errno) + ")");
    plsfile(out);
    plspage(0.0, 0.0, 1400, 800, 0, 0);
    plscol0(0, 255, 255, 255);
    plscol0(1, 0, 0, 0);
    plscol0(2, 200, 30, 30);   // semi-major axis
    plscol0(3, 30, 30, 30);    // GDOP
    plscol0(4, 33, 145, 140);  // noise
    plscol0(5, 59, 82, 139);   // satellite position
    plscol0(6, 180, 120, 20);  // satellite velocity
    plscol0(7, 20, 160, 60);   // best
    plinit();
    plfontld(1);
    pladv(0);
}

// The axes, their labels and the titles.
void Draw_Timeline_Frame(const Scenario& s, const std::vector<Target_Timeline>& timelines,
                         const Curves& c) {
    plvpor(0.09, 0.70, 0.12, 0.88);
    plwind(0.0, c.xmax, 0.0, c.ymax * 1.08);
    plcol0(1);
    plbox("bcnstg", 0.0, 0, "bcnstvg", 0.0, 0);
    const std::string start = gdop::Format_Utc_Time(c.t0);
    pllab(("hours from " + start).c_str(), "km", "");
    const std::string where = c.several ? std::to_string(timelines.size()) + " targets"
                              : !timelines[0].target.name.empty() ? timelines[0].target.name
                                                                  : std::string("the target");
    const std::string window = gdop::Format_Utc_Time(c.t0) + " to " +
                               gdop::Format_Utc_Time(timelines[0].rows.back().t_utc_s);
    plmtex(
        "t", 2.0, 0.5, 0.5,
        (std::string(Geometry_Name(s.geometry)) + " accuracy at " + where + " over time").c_str());
    // The scenario and the window, above the title.
    plschr(0.0, 0.7);
    plmtex("t", 5.4, 0.5, 0.5,
           ((s.name.empty() ? std::string() : s.name + ",   ") + "window " + window).c_str());
    plschr(0.0, 1.0);
}

int Curve_Colour(std::size_t k) {
    static const int kColours[] = {2, 3, 4, 5, 6, 8, 9, 10};
    return kColours[k % (sizeof kColours / sizeof *kColours)];
}

// Best (green) and worst (red) epochs by the semi-major axis; for one
// target named with their times beside the legend, off the curves (a label
// at the point would sit on the line it marks; for several they would pile
// up).
void Draw_Best_And_Worst(const std::vector<Target_Timeline>& timelines, const Curves& c) {
    for (std::size_t k = 0; k < timelines.size(); ++k) {
        const Target_Timeline& tl = timelines[k];
        for (const auto& [idx, colour, name] :
             {std::tuple<std::size_t, int, const char*>{tl.best, 7, "best"},
              {tl.worst, 2, "worst"}}) {
            if (idx >= tl.rows.size()) continue;
            PLFLT px = c.x[idx], py = c.ys[c.several ? k : 0][idx];
            plcol0(colour);
            plschr(0.0, 1.6);
            plpoin(1, &px, &py, 17);
            if (c.several) continue;
            char value[48];
            std::snprintf(value, sizeof value, "    semi-major axis %.4g km",
                          static_cast<double>(py));
            const double at =
                0.9 - 0.05 * static_cast<double>(c.labels.size()) - (colour == 7 ? 0 : 0.1);
            plschr(0.0, 0.8);
            plmtex("rv", 1.5, at, 0.0,
                   (std::string("● ") + name + " " + gdop::Format_Utc_Time(tl.rows[idx].t_utc_s))
                       .c_str());
            plmtex("rv", 1.5, at - 0.04, 0.0, value);
        }
    }
}

// The legend at the right.
void Draw_Legend(const Curves& c) {
    plschr(0.0, 0.8);
    for (std::size_t k = 0; k < c.labels.size(); ++k) {
        plcol0(Curve_Colour(k));
        plmtex("rv", 1.5, 0.95 - 0.05 * static_cast<double>(k), 0.0, ("— " + c.labels[k]).c_str());
    }
    if (c.several) {
        plcol0(1);
        plmtex("rv", 1.5, 0.9 - 0.05 * static_cast<double>(c.labels.size()), 0.0,
               "● best (green), worst (red)");
    }
}

}  // namespace

void Write_Timeline_PNG(int fd, const std::string& path, const Scenario& s,
                        const std::vector<Target_Timeline>& timelines) {
    if (timelines.empty() || timelines[0].rows.empty())
        throw Output_Error(path + ": no epoch to plot");
    const Curves c = Curves_Of(s, timelines);
    Open_Timeline_Page(fd, path);
    Draw_Timeline_Frame(s, timelines, c);
    plwidth(2.0);
    for (std::size_t k = 0; k < c.ys.size(); ++k) {
        plcol0(Curve_Colour(k));
        Line(c.x, c.ys[k]);
    }
    plwidth(1.0);
    Draw_Best_And_Worst(timelines, c);
    Draw_Legend(c);
    End_Page(fd, path);
}

}  // namespace gdop_outputs
