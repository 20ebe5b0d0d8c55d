// PNG picture of a timeline: the GDOP, the ellipse's semi-major axis and
// each error source's GDOP at the target against UTC time (hours from the
// window's start), with the best and worst epochs marked. PLplot's cairo
// PNG driver, as the map pictures.
#include <plplot.h>
#include <sys/stat.h>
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

}  // namespace

void Write_Timeline_PNG(int fd, const std::string& path, const Scenario& s,
                        const std::vector<Target_Timeline>& timelines) {
    if (timelines.empty() || timelines[0].rows.empty())
        throw Output_Error(path + ": no epoch to plot");
    const std::vector<Timeline_Row>& rows = timelines[0].rows;
    const bool several = timelines.size() > 1;
    const double t0 = rows.front().t_utc_s;
    const std::vector<Source> sources = gdop::Sources_Of(s);
    const int nsrc = static_cast<int>(sources.size());
    std::vector<PLFLT> x;
    for (const Timeline_Row& r : rows)
        x.push_back((r.t_utc_s - t0) / 3600.0);
    // One target: its axis, GDOP and sources; several: each one's axis.
    std::vector<std::vector<PLFLT>> ys;
    std::vector<std::string> labels;
    auto column = [](const std::vector<Timeline_Row>& rs, auto value) {
        std::vector<PLFLT> y;
        for (const Timeline_Row& r : rs)
            y.push_back(r.ellipse.status == gdop::Node_Status::kValue ? value(r) / 1000.0 : NAN);
        return y;
    };
    auto major = [](const Timeline_Row& r) { return r.ellipse.semi_major_m; };
    if (several) {
        for (const Target_Timeline& tl : timelines) {
            ys.push_back(column(tl.rows, major));
            labels.push_back("semi-major at " + tl.target.name);
        }
    } else {
        ys.push_back(column(rows, major));
        labels.push_back("semi-major axis");
        ys.push_back(column(rows, [](const Timeline_Row& r) { return r.ellipse.gdop_m; }));
        labels.push_back("GDOP sqrt(trace P)");
        for (int k = 0; k < nsrc; ++k) {
            ys.push_back(column(rows, [k](const Timeline_Row& r) {
                return r.source_m[static_cast<std::size_t>(k)];
            }));
            labels.push_back(std::string("GDOP ") +
                             Source_Label(sources[static_cast<std::size_t>(k)]));
        }
    }
    double ymax = 0.0;
    for (std::size_t k = 0; k < (several ? ys.size() : 2); ++k)
        for (PLFLT v : ys[k])
            if (std::isfinite(v)) ymax = std::max(ymax, static_cast<double>(v));
    if (!(ymax > 0.0)) ymax = 1.0;
    const double xmax = std::max(x.back(), 1e-3);

    plsdev("pngcairo");
    // Through the reserved descriptor: a duplicate, which plend closes.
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
    plvpor(0.09, 0.70, 0.12, 0.88);
    plwind(0.0, xmax, 0.0, ymax * 1.08);
    plcol0(1);
    plbox("bcnstg", 0.0, 0, "bcnstvg", 0.0, 0);
    const std::string start = gdop::Format_Utc_Time(t0);
    pllab(("hours from " + start).c_str(), "km", "");
    const std::string where = several ? std::to_string(timelines.size()) + " targets"
                              : !timelines[0].target.name.empty() ? timelines[0].target.name
                                                                  : std::string("the target");
    const std::string window =
        gdop::Format_Utc_Time(t0) + " to " + gdop::Format_Utc_Time(rows.back().t_utc_s);
    plmtex(
        "t", 2.0, 0.5, 0.5,
        (std::string(Geometry_Name(s.geometry)) + " accuracy at " + where + " over time").c_str());
    // The scenario and the window, above the title.
    plschr(0.0, 0.7);
    plmtex("t", 5.4, 0.5, 0.5,
           ((s.name.empty() ? std::string() : s.name + ",   ") + "window " + window).c_str());
    plschr(0.0, 1.0);
    static const int kColours[] = {2, 3, 4, 5, 6, 8, 9, 10};
    auto colour = [](std::size_t k) { return kColours[k % (sizeof kColours / sizeof *kColours)]; };
    plwidth(2.0);
    for (std::size_t k = 0; k < ys.size(); ++k) {
        plcol0(colour(k));
        Line(x, ys[k]);
    }
    plwidth(1.0);
    // Best (green) and worst (red) epochs by the semi-major axis.
    for (std::size_t k = 0; k < timelines.size(); ++k) {
        const Target_Timeline& tl = timelines[k];
        for (const auto& [idx, c, name] :
             {std::tuple<std::size_t, int, const char*>{tl.best, 7, "best"},
              {tl.worst, 2, "worst"}}) {
            if (idx >= tl.rows.size()) continue;
            PLFLT px = x[idx], py = ys[several ? k : 0][idx];
            plcol0(c);
            plschr(0.0, 1.6);
            plpoin(1, &px, &py, 17);
            if (several) continue;  // the labels would pile up
            // Named beside the legend, off the curves: a label at the
            // point would sit on the line it marks.
            char value[48];
            std::snprintf(value, sizeof value, "    semi-major axis %.4g km",
                          static_cast<double>(py));
            const double at = 0.9 - 0.05 * static_cast<double>(labels.size()) - (c == 7 ? 0 : 0.1);
            plschr(0.0, 0.8);
            plmtex("rv", 1.5, at, 0.0,
                   (std::string("● ") + name + " " + gdop::Format_Utc_Time(tl.rows[idx].t_utc_s))
                       .c_str());
            plmtex("rv", 1.5, at - 0.04, 0.0, value);
        }
    }
    // Legend at the right.
    plschr(0.0, 0.8);
    for (std::size_t k = 0; k < labels.size(); ++k) {
        plcol0(colour(k));
        plmtex("rv", 1.5, 0.95 - 0.05 * static_cast<double>(k), 0.0, ("— " + labels[k]).c_str());
    }
    if (several) {
        plcol0(1);
        plmtex("rv", 1.5, 0.9 - 0.05 * static_cast<double>(labels.size()), 0.0,
               "● best (green), worst (red)");
    }
    plend();
    // plend flushed and closed out (its own duplicate of fd).
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0)
        throw Output_Error(path + ": the picture could not be written");
}

}  // namespace gdop_outputs
