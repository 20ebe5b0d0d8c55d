// The files of a fix and of a simulation: the solutions as CSV, the
// simulation's statistics as CSV, and the scatter of simulated fixes over
// the predicted 50 % and 95 % ellipses as a PNG (PLplot's cairo driver).
#include <plplot.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "outputs/gdal_io.h"
#include "outputs/outputs.h"
#include "outputs/page.h"

namespace gdop_outputs {

void Write_Fix_CSV(const Destination& d, const gdop::Fix& f) {
    std::string o =
        "rank,lon_deg,lat_deg,chi2,semi_major_m,semi_minor_m,orientation_deg,gdop_m,"
        "probability,dof,chi2_limit,converged,consistent";
    // Two epochs add residual_m1_1, residual_m2_1, residual_m1_2, residual_m2_2 after the 13 fixed
    // columns.
    for (int e = 1; e <= f.epochs; ++e)
        o += ",residual_m1_" + std::to_string(e) + ",residual_m2_" + std::to_string(e);
    o += '\n';
    for (const gdop::Fix_Solution& s : f.solutions) {
        o += std::to_string(s.rank);
        // The order here must follow the header. f.probability belongs to the whole fix, so it
        // repeats on each row.
        for (double v : {s.lon_deg, s.lat_deg, s.chi2, s.semi_major_m, s.semi_minor_m,
                         s.orientation_deg, s.gdop_m, f.probability})
            o += ',' + Number_Text(v);
        o += ',' + std::to_string(f.dof) + ',' + Number_Text(f.chi2_limit);
        o += s.converged ? ",true" : ",false";
        // The && binds before the ?:, so a row of any other rank says false even when the set is
        // consistent.
        o += s.rank == 1 && f.consistent ? ",true" : ",false";
        for (double r : s.residuals)
            o += ',' + Number_Text(r);
        o += '\n';
    }
    Write_All(d.fd, o.data(), o.size(), d.final);
}

void Write_Simulation_CSV(const Destination& d, const std::vector<gdop::Simulation>& sims) {
    std::string o = "lon_deg,lat_deg,gdop_m,rms_m,ratio,inside95,bias_east_m,bias_north_m,failed\n";
    for (const gdop::Simulation& r : sims) {
        // Each value brings its own trailing comma, which lets failed end the line without one.
        for (double v : {r.lon_deg, r.lat_deg, r.gdop_m, r.rms_m, r.ratio, r.inside95,
                         r.bias_east_m, r.bias_north_m})
            o += Number_Text(v) + ',';
        o += std::to_string(r.failed) + '\n';
    }
    Write_All(d.fd, o.data(), o.size(), d.final);
}

namespace {

// The ellipse of p_en (ee, en, nn) holding probability prob, east/north
// in the unit given, as a closed line of n points.
void Ellipse_Line(const std::array<double, 3>& p, double prob, double unit, std::vector<PLFLT>& x,
                  std::vector<PLFLT>& y) {
    // mean + half and mean - half are the eigenvalues of the covariance, the variances along the
    // two axes. For p = (4, 0, 1), mean is 2.5 and half 1.5, giving 4 and 1.
    const double mean = 0.5 * (p[0] + p[2]);
    const double half = std::hypot(0.5 * (p[0] - p[2]), p[1]);
    // The chi-square quantile for two degrees of freedom in closed form: 1.386 for 0.5 and 5.991
    // for 0.95. With variances 4 and 1, the 95 % semi-axes are 4.90 and 2.45.
    const double k = -2.0 * std::log1p(-prob);
    // Rounding can push the smaller eigenvalue of a nearly flat ellipse just below zero, and the
    // square root would then be NaN.
    const double a = std::sqrt(k * (mean + half)), b = std::sqrt(k * std::max(mean - half, 0.0));
    // Angle of the major axis, counter-clockwise from east: 0 for p = (4, 0, 1), and pi/2 (north)
    // for p = (1, 0, 4).
    const double th = 0.5 * std::atan2(2.0 * p[1], p[0] - p[2]);
    x.clear();
    y.clear();
    // Both 0 and 360 degrees are included, so the last point falls on the first and the outline
    // closes.
    for (int i = 0; i <= 360; ++i) {
        const double t = i * gdop::kPi / 180.0;
        const double u = a * std::cos(t), v = b * std::sin(t);
        x.push_back((u * std::cos(th) - v * std::sin(th)) / unit);
        y.push_back((u * std::sin(th) + v * std::cos(th)) / unit);
    }
}

}  // namespace

void Write_Simulation_PNG(int fd, const std::string& path, const Scenario& s,
                          const gdop::Simulation& r) {
    if (r.errors_en_m.empty()) throw Output_Error(path + ": no simulated fix to plot");
    // Three sigma of the wider direction. Variances of 4e6 and 1e6 m2 give 6000 m, so the axes
    // turn to km and run from -6 to 6. The 95 % ellipse reaches 2.45 sigma and therefore fits
    // inside.
    const double extent = 3.0 * std::sqrt(std::max(r.p_en_m2[0], r.p_en_m2[2]));
    const bool km = extent >= 5000.0;
    const double unit = km ? 1000.0 : 1.0;
    // The floor keeps the window from having zero width when both variances are zero.
    const double lim = std::max(extent, 1e-3) / unit;
    std::vector<PLFLT> ex, ny;
    for (const auto& e : r.errors_en_m) {
        ex.push_back(e[0] / unit);
        ny.push_back(e[1] / unit);
    }
    plsdev("pngcairo");
    // The stream owns a duplicate, so closing it leaves the caller's fd open.
    const int dup_fd = dup(fd);
    std::FILE* out = dup_fd >= 0 ? fdopen(dup_fd, "wb") : nullptr;
    if (!out) throw Output_Error(path + ": cannot write (" + std::strerror(errno) + ")");
    plsfile(out);
    plspage(0.0, 0.0, 1000, 1000, 0, 0);
    plscol0(0, 255, 255, 255);
    plscol0(1, 0, 0, 0);
    plscol0(2, 59, 82, 139);   // fixes
    plscol0(3, 200, 30, 30);   // 95 %
    plscol0(4, 230, 140, 20);  // 50 %
    plinit();
    plfontld(1);
    pladv(0);
    // The aspect ratio of 1 gives east and north the same scale, so the ellipses keep their true
    // shape.
    plvpas(0.1, 0.9, 0.15, 0.86, 1.0);
    plwind(-lim, lim, -lim, lim);
    plcol0(1);
    plbox("bcnstg", 0.0, 0, "bcnstvg", 0.0, 0);
    const char* u = km ? "km" : "m";
    pllab((std::string("east error, ") + u).c_str(), (std::string("north error, ") + u).c_str(),
          "");
    char title[256];
    std::snprintf(title, sizeof title, "%s: %d simulated fixes at %.4g, %.4g",
                  Geometry_Name(s.geometry), static_cast<int>(r.errors_en_m.size()), r.lon_deg,
                  r.lat_deg);
    plmtex("t", 3.2, 0.5, 0.5, title);
    std::snprintf(title, sizeof title,
                  "rms error %.4g %s, predicted sqrt(trace P) %.4g %s (ratio %.3f)", r.rms_m / unit,
                  u, r.gdop_m / unit, u, r.ratio);
    plschr(0.0, 0.8);
    plmtex("t", 1.9, 0.5, 0.5, title);
    std::snprintf(title, sizeof title, "%.1f %% inside the predicted 95 %% ellipse",
                  100.0 * r.inside95);
    plmtex("t", 0.7, 0.5, 0.5, title);
    plcol0(2);
    plssym(0.0, 0.5);
    plpoin(static_cast<PLINT>(ex.size()), ex.data(), ny.data(), 17);
    std::vector<PLFLT> x, y;
    plwidth(2.5);
    // Drawn after the points so that the outlines stay visible on top of them.
    for (const auto& [prob, colour] : {std::pair<double, int>{0.5, 4}, {0.95, 3}}) {
        Ellipse_Line(r.p_en_m2, prob, unit, x, y);
        plcol0(colour);
        plline(static_cast<PLINT>(x.size()), x.data(), y.data());
    }
    plwidth(1.0);
    plcol0(4);
    plmtex("b", 6.0, 0.0, 0.0, "— predicted 50 % ellipse");
    plcol0(3);
    plmtex("b", 6.0, 0.5, 0.0, "— predicted 95 % ellipse");
    End_Page(fd, path);
}

}  // namespace gdop_outputs
