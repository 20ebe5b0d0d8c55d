// PNG picture of a timeline: the GDOP, the ellipse's semi-major axis and
// each error source's GDOP at the target against UTC time (hours from the
// window's start), with the best and worst epochs marked. PLplot's cairo
// PNG driver, as the map pictures.
#include <plplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "outputs/outputs.h"
#include "timeline.h"

namespace gdop_cli {

namespace {

// Draws y against x in runs between non-finite values.
void Line(const std::vector<PLFLT>& x, const std::vector<PLFLT>& y) {
    // [i, j) is one run of finite values: i skips the gap before it and j finds its end, so a gap
    // stays blank instead of being bridged. For y = NaN, 3, 4, NaN, 5 the pair 3, 4 becomes a line
    // and the lone 5 a dot, since a line needs two points.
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

void Write_Timeline_PNG(const std::string& path, const Scenario& s,
                        const std::vector<Timeline_Row>& rows, std::size_t best,
                        std::size_t worst) {
    // rows.front() and x.back() below need at least one row.
    if (rows.empty()) throw Output_Error(path + ": no epoch to plot");
    const double t0 = rows.front().t_utc_s;
    const int nsrc = gdop::Source_Count(s.geometry);
    std::vector<PLFLT> x, major, gd;
    std::vector<std::vector<PLFLT>> src(static_cast<std::size_t>(nsrc));
    double ymax = 0.0;
    for (const Timeline_Row& r : rows) {
        // An epoch without a value is stored as NaN rather than left out, so x, major and gd keep
        // the indices of rows; best and worst index them directly later.
        const bool ok = r.ellipse.status == gdop::Node_Status::kValue;
        x.push_back((r.t_utc_s - t0) / 3600.0);
        major.push_back(ok ? r.ellipse.semi_major_m / 1000.0 : NAN);
        gd.push_back(ok ? r.ellipse.gdop_m / 1000.0 : NAN);
        for (int k = 0; k < nsrc; ++k)
            src[static_cast<std::size_t>(k)].push_back(r.source_m[static_cast<std::size_t>(k)] /
                                                       1000.0);
        // Only the semi-major axis and the total GDOP set the height of the axis; the source
        // curves do not enter it.
        for (double v : {major.back(), gd.back()})
            if (std::isfinite(v)) ymax = std::max(ymax, v);
    }
    // ymax is still 0 when no epoch has a value, and a single epoch gives x.back() = 0. The floors
    // of 1 km and 0.001 h keep plwind from getting an axis of zero length.
    if (!(ymax > 0.0)) ymax = 1.0;
    const double xmax = std::max(x.back(), 1e-3);

    // PLplot takes the device, file name and page size only before plinit. Colour 0 is the page's
    // background.
    plsdev("pngcairo");
    plsfnam(path.c_str());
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
    // The plot stops at 0.70 of the page width to leave room for the legend, which is written
    // outside the right edge.
    plvpor(0.09, 0.70, 0.12, 0.88);
    plwind(0.0, xmax, 0.0, ymax * 1.08);
    plcol0(1);
    plbox("bcnstg", 0.0, 0, "bcnstvg", 0.0, 0);
    const std::string start = gdop::Format_Utc_Time(t0);
    pllab(("hours from " + start).c_str(), "km", "");
    const std::string where =
        s.target && !s.target->name.empty() ? s.target->name : std::string("the target");
    plmtex(
        "t", 2.0, 0.5, 0.5,
        (std::string(Geometry_Name(s.geometry)) + " accuracy at " + where + " over time").c_str());
    // plmtex measures its distance in the current character height, so 5.4 at scale 0.7 is about
    // 3.8 normal heights, clear of the title at 2.0.
    if (!s.name.empty()) {
        plschr(0.0, 0.7);
        plmtex("t", 5.4, 0.5, 0.5, s.name.c_str());
        plschr(0.0, 1.0);
    }
    struct Series {
        const std::vector<PLFLT>* y;
        int colour;
        std::string label;
    };
    std::vector<Series> series = {{&major, 2, "semi-major axis"}, {&gd, 3, "GDOP sqrt(trace P)"}};
    // Source k takes colour 4 + k, so the palette entries from 4 on must follow the order of
    // Source. A fourth source would get 7, the colour of the best mark.
    for (int k = 0; k < nsrc; ++k)
        series.push_back({&src[static_cast<std::size_t>(k)], 4 + k,
                          std::string("GDOP ") + Source_Label(static_cast<Source>(k))});
    plwidth(2.0);
    for (const Series& se : series) {
        plcol0(se.colour);
        Line(x, *se.y);
    }
    plwidth(1.0);
    // Best (green) and worst (red) epochs by the semi-major axis.
    for (const auto& [idx, colour, name] :
         {std::tuple<std::size_t, int, const char*>{best, 7, "best"}, {worst, 2, "worst"}}) {
        // An index beyond the rows leaves its mark out.
        if (idx >= rows.size()) continue;
        PLFLT px = x[idx], py = major[idx];
        plcol0(colour);
        plschr(0.0, 1.6);
        plpoin(1, &px, &py, 17);
        plschr(0.0, 0.8);
        const std::string label =
            std::string(name) + " " + gdop::Format_Utc_Time(rows[idx].t_utc_s);
        // The label sits 3 % of ymax above the mark and runs towards the middle: with xmax = 24 h,
        // a mark at 18 h gets text ending at it, one at 6 h text starting at it.
        plptex(px, py + ymax * 0.03, 1.0, 0.0, px > 0.5 * xmax ? 1.0 : 0.0, label.c_str());
    }
    // Legend at the right.
    plschr(0.0, 0.8);
    for (std::size_t k = 0; k < series.size(); ++k) {
        plcol0(series[k].colour);
        plmtex("rv", 1.5, 0.95 - 0.05 * static_cast<double>(k), 0.0,
               ("— " + series[k].label).c_str());
    }
    // plend closes the file, so it has to come before the size is read.
    plend();

    // The plotting calls return no status, so the file itself is checked. size stays 0 if it
    // cannot be opened, and ftell gives -1 on failure; the one test below catches both.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    long size = 0;
    if (f) {
        std::fseek(f, 0, SEEK_END);
        size = std::ftell(f);
        std::fclose(f);
    }
    if (size <= 0) throw Output_Error(path + ": the picture could not be written");
}

}  // namespace gdop_cli
