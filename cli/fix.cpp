/*
 * Runs the locate and simulate commands from parsed arguments to exit status. Each run checks its
 * output types, reserves its files, calls the engine, writes through the reserved descriptors,
 * commits, and only then prints its summary. Unknown types are therefore refused before the long
 * computation, and an exception on the way skips the commit. Simulate has two paths: an area or
 * step override leads to a map of simulated nodes, anything else to a single target. Locate
 * commits its files before it looks at whether the fix is consistent, so the exit status does not
 * decide what is written.
 */
#include "fix.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <gdop/measurements.hpp>
#include <string>

#include "outputs/outputs.h"

namespace gdop_cli {

using gdop::Geometry_Name;
using gdop::Input_Error;
using gdop::Scenario;

namespace {

// The reserved files of the outputs, side files included, as destinations.
std::vector<gdop_outputs::Destination> Reserve_Outputs(gdop_outputs::Pending_Outputs& pending,
                                                       const std::vector<std::string>& outs) {
    // Destinations come back in the order of outs. Their descriptors come from pending and are not
    // closed here, so writing has to be finished before the caller commits.
    std::vector<gdop_outputs::Destination> ds;
    for (const std::string& o : outs) {
        const int k = pending.Reserve(o);
        gdop_outputs::Destination d{pending.Fd(k), pending.Final(k), {}};
        // Only the length of the extension is used, so the rest of the path stays as typed:
        // "fix.shp" has 7 characters, less 4 for ".shp" leaves "fix", and each side file is that
        // stem plus its own extension.
        const std::string stem = o.substr(0, o.size() - gdop_outputs::Lower_Extension(o).size());
        for (const std::string& x :
             gdop_outputs::Sidecar_Extensions(gdop_outputs::Lower_Extension(o)))
            d.sidecars.push_back({x, pending.Fd(pending.Reserve(stem + x))});
        ds.push_back(std::move(d));
    }
    return ds;
}

// A .csv passes in both modes; vectors decides whether the other accepted types are the vector
// formats or .png alone. The text in what only completes the message, so it has to be kept in step
// with the types accepted here.
void Require_Outputs(const std::vector<std::string>& outs, bool vectors, const char* what) {
    for (const std::string& o : outs) {
        const std::string e = gdop_outputs::Lower_Extension(o);
        const bool ok =
            e == ".csv" || (vectors ? gdop_outputs::Is_Vector_Extension(e) : e == ".png");
        if (!ok) throw Input_Error(o + ": unknown output type '" + e + "' (" + what + ")");
        // The type is a valid one, but the plotting driver is an installed component that may be
        // absent. Asking now fails before the trials are run instead of after them.
        if (e == ".png" && !gdop_outputs::Png_Available())
            throw gdop_outputs::Output_Error(
                "PNG output needs PLplot's cairo driver (plplot-driver-cairo)");
    }
}

void Print_Fix(const Scenario& s, const gdop::Fix& f) {
    std::printf("%s fix from %d epoch%s: %zu solution%s\n", Geometry_Name(s.geometry), f.epochs,
                f.epochs == 1 ? "" : "s", f.solutions.size(), f.solutions.size() == 1 ? "" : "s");
    // Without a finite gdop_m there is no ellipse to show, so such a solution gets a line without
    // axes. The probability is held as a fraction and printed as a percentage, 0.95 as 95 %.
    for (const gdop::Fix_Solution& x : f.solutions)
        if (std::isfinite(x.gdop_m))
            std::printf(
                "  %d  lon %.6f  lat %.6f  chi2 %.3g  %.0f %% ellipse %.1f x %.1f m at %.1f deg\n",
                x.rank, x.lon_deg, x.lat_deg, x.chi2, 100.0 * f.probability, x.semi_major_m,
                x.semi_minor_m, x.orientation_deg);
        else
            std::printf("  %d  lon %.6f  lat %.6f  chi2 %.3g  no ellipse: no fix possible there\n",
                        x.rank, x.lon_deg, x.lat_deg, x.chi2);
    std::fputs(gdop_outputs::Model_Summary(s).c_str(), stdout);
}

// What is wrong with a set no place explains: chi-square and residuals.
void Report_Inconsistent(const std::string& path, const gdop::Fix& f) {
    // The order of the tests matters. The empty case must return before solutions[0] is read, and
    // the case without a covariance must return before chi-square is judged, since a good
    // chi-square there still does not single out one place.
    if (f.solutions.empty()) {
        std::fprintf(stderr, "gdop: %s: no place on the searched Earth explains the measurements\n",
                     path.c_str());
        return;
    }
    const gdop::Fix_Solution& b = f.solutions[0];
    if (!std::isfinite(b.gdop_m)) {  // no covariance: a curve of places fits, not one
        std::fprintf(stderr,
                     "gdop: %s: the measurements do not fix a position: the best place (lon "
                     "%.6f, lat %.6f, chi-square %.4g) is one of many the geometry cannot tell "
                     "apart\n",
                     path.c_str(), b.lon_deg, b.lat_deg, b.chi2);
        return;
    }
    if (b.chi2 <= f.chi2_limit) {  // fits, but the search never settled on it in the area
        std::fprintf(stderr,
                     "gdop: %s: the search settled on no place: the best (lon %.6f, lat %.6f) "
                     "has chi-square %.4g, within %.4g, but is no converged fix in the searched "
                     "area\n",
                     path.c_str(), b.lon_deg, b.lat_deg, b.chi2, f.chi2_limit);
        return;
    }
    // What remains is a best place whose chi-square is not within the limit. The degrees of
    // freedom are shown as at least 1, so a dof of 0 is reported as "1 degree".
    std::fprintf(stderr,
                 "gdop: %s: no place explains the measurements: the best (lon %.6f, lat %.6f) "
                 "has chi-square %.4g, above %.4g (99.9 %% with %d degree%s of freedom)\n",
                 path.c_str(), b.lon_deg, b.lat_deg, b.chi2, f.chi2_limit, std::max(f.dof, 1),
                 std::max(f.dof, 1) == 1 ? "" : "s");
    // Residuals lie in pairs, m1 then m2, so epoch index e owns 2e and 2e + 1. Four residuals give
    // e = 0 and 1. Adding on the left instead of subtracting from size() keeps an empty vector
    // from wrapping the unsigned bound.
    for (std::size_t e = 0; 2 * e + 1 < b.residuals.size(); ++e)
        std::fprintf(stderr, "  epoch %zu residuals: m1 %.6g, m2 %.6g\n", e + 1, b.residuals[2 * e],
                     b.residuals[2 * e + 1]);
}

// Check_Probability -- --probability as the fix's ellipses hold it: an
// ellipse of probability 0 is a point, of 1 the whole Earth. Throws
// Input_Error naming the option for anything but a number in (0, 1).
void Check_Probability(double p) {
    // The test names the accepted range, not the refused one, so that NaN, which fails both
    // comparisons, goes on to the throw.
    if (p > 0.0 && p < 1.0) return;
    char text[32];
    // to_chars gives the shortest text that reads back as the same double and writes no
    // terminating null, hence the string built from the length up to r.ptr. The buffer has room
    // for any double in that form.
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, p);
    throw Input_Error("--probability: the probability of the ellipses must lie in (0, 1), got " +
                      std::string(text, r.ptr));
}

}  // namespace

int Run_Locate(const Locate_Args& a, const std::atomic<bool>* cancel) {
    // This needs nothing from the files, so a bad option is reported before any of them is read.
    Check_Probability(a.probability);
    const Scenario s = gdop::Load_Scenario(a.scenario);
    Require_Outputs(a.outputs, true,
                    "locate outputs: .csv, .geojson, .json, .kml, .gpkg, .shp, .fgb");
    const std::vector<gdop::Measurement> ms = gdop::Read_Measurements(a.measurements, s);
    gdop::Locate_Options lo;
    lo.probability = a.probability;
    if (!a.area.empty()) {
        // The four bounds are indexed and the step dereferenced just below, which is valid only
        // once this test has passed.
        if (a.area.size() != 4 || !a.step)
            throw Input_Error("--area takes LAT_MIN LAT_MAX LON_MIN LON_MAX (deg) with --step");
        lo.area = gdop::Area{a.area[0], a.area[1], a.area[2], a.area[3], *a.step};
    }
    // The measurement file is not part of the scenario, so it is added by hand to the inputs that
    // pending is told about.
    std::vector<gdop_outputs::Pending_Outputs::Input> inputs = gdop_outputs::Input_Files(s);
    inputs.push_back({a.measurements, "the measurement file"});
    gdop_outputs::Pending_Outputs pending(inputs);
    const std::vector<gdop_outputs::Destination> ds = Reserve_Outputs(pending, a.outputs);
    gdop::Run_Options ro;
    ro.cancel = cancel;
    const gdop::Fix f = gdop::Locate(s, ms, lo, ro);
    for (const gdop_outputs::Destination& d : ds) {
        if (gdop_outputs::Lower_Extension(d.final) == ".csv")
            gdop_outputs::Write_Fix_CSV(d, f);
        else if (!f.solutions.empty())
            gdop_outputs::Write_Fix_Vector(d, s, f);
    }
    pending.Commit_All();
    if (!a.quiet) Print_Fix(s, f);
    // The quiet flag silences only the summary on stdout; an inconsistent set is still explained
    // on stderr.
    if (f.consistent) return 0;
    Report_Inconsistent(a.measurements, f);
    return kExitInconsistent;
}

namespace {

// The simulated map as a map raster: the predicted GDOP as gdop_m, the
// mask, and the simulation's figures as further bands.
void Write_Simulation_Raster(const gdop_outputs::Destination& d, const Scenario& s,
                             const gdop::Simulation_Map& sm, double t_utc_s) {
    // The simulation is repacked as a gdop::Map so that the ordinary raster writer can take it.
    // The area is dereferenced without a test: Run_Simulate_Map has called Require_Area before it
    // gets here.
    gdop::Map m;
    m.geometry = s.geometry;
    m.area = *s.area;
    if (gdop::Moves(s)) m.epoch_utc_s = t_utc_s;
    m.states = gdop::Engine(s, t_utc_s).states();
    m.n_lat = sm.n_lat;
    m.n_lon = sm.n_lon;
    m.lat_deg = sm.lat_deg;
    m.lon_deg = sm.lon_deg;
    const std::size_t n = sm.nodes.size();
    m.gdop_m.Allocate(n);
    m.mask.Allocate(n);
    // One column per figure, one value per node. The bands below hold pointers into these vectors,
    // so they must neither be resized nor go away before Write_Map_Raster returns.
    std::vector<std::vector<double>> columns(6, std::vector<double>(n));
    for (std::size_t k = 0; k < n; ++k) {
        const gdop::Simulation& r = sm.nodes[k];
        m.gdop_m.data()[k] = r.gdop_m;
        m.mask.data()[k] = r.status;
        // The order must match names below, because the same index c picks the value here and the
        // band's name, description and unit there. A further figure needs an entry in both lists
        // and a larger count in the three places that say 6.
        const double v[] = {r.rms_m,       r.ratio,        r.inside95,
                            r.bias_east_m, r.bias_north_m, static_cast<double>(r.failed)};
        for (std::size_t c = 0; c < 6; ++c)
            columns[c][k] = v[c];
    }
    const char* names[][3] = {{"rms_m", "root-mean-square error of the simulated fixes", "m"},
                              {"ratio", "rms_m / gdop_m", "1"},
                              {"inside95", "share of fixes inside the predicted 95 % ellipse", "1"},
                              {"bias_east_m", "mean error east", "m"},
                              {"bias_north_m", "mean error north", "m"},
                              {"failed", "trials without a converged fix", "1"}};
    std::vector<gdop_outputs::Map_Band> extra;
    for (std::size_t c = 0; c < 6; ++c)
        extra.push_back({names[c][0], names[c][1], names[c][2], columns[c].data(), false});
    gdop_outputs::Raster_Options ro;
    // The result needs no test: Run_Simulate_Map has already refused extensions this call does not
    // know, and it sends .csv to the other writer.
    gdop_outputs::Raster_Format_Of(gdop_outputs::Lower_Extension(d.final), ro.format);
    ro.float64 = true;
    gdop_outputs::Write_Map_Raster(d, s, m, ro, gdop_outputs::Run_Context{}, extra);
}

// What a simulation takes from the command line and the scenario's epoch.
gdop::Simulate_Options Simulate_Options_Of(const Simulate_Args& a, const Scenario& s,
                                           bool keep_errors) {
    // The two simulate paths share these settings and differ in keep_errors alone, which is set
    // for a single target and clear for a map.
    gdop::Simulate_Options so;
    so.trials = a.trials;
    so.seed = a.seed;
    so.t_utc_s = Epoch_Of(s);
    so.keep_errors = keep_errors;
    return so;
}

gdop::Run_Options Run_Options_Of(const Simulate_Args& a, const std::atomic<bool>* cancel) {
    gdop::Run_Options ro;
    ro.cancel = cancel;
    ro.threads = a.threads;
    return ro;
}

int Run_Simulate_Map(const Simulate_Args& a, Scenario& s, const std::atomic<bool>* cancel) {
    Require_Area(s);
    // A map has its own set of types, so Require_Outputs does not serve here. The format found in
    // f is dropped; it is looked up again when the raster is written.
    for (const std::string& o : a.outputs) {
        const std::string e = gdop_outputs::Lower_Extension(o);
        gdop_outputs::Raster_Format f;
        if (e != ".csv" && !gdop_outputs::Raster_Format_Of(e, f))
            throw Input_Error(o + ": unknown output type '" + e +
                              "' (simulated map outputs: .csv, .tif, .nc)");
    }
    gdop_outputs::Pending_Outputs pending(gdop_outputs::Input_Files(s));
    const std::vector<gdop_outputs::Destination> ds = Reserve_Outputs(pending, a.outputs);
    const gdop::Simulate_Options so = Simulate_Options_Of(a, s, false);
    const gdop::Run_Options ro = Run_Options_Of(a, cancel);
    const gdop::Simulation_Map sm = gdop::Simulate_Map(s, std::nullopt, so, ro);
    for (const gdop_outputs::Destination& d : ds) {
        if (gdop_outputs::Lower_Extension(d.final) == ".csv")
            gdop_outputs::Write_Simulation_CSV(d, sm.nodes);
        else
            Write_Simulation_Raster(d, s, sm, so.t_utc_s);
    }
    pending.Commit_All();
    if (!a.quiet) {
        std::printf("%s simulated map: %d x %d nodes, %d trials each, seed %llu\n",
                    Geometry_Name(s.geometry), sm.n_lat, sm.n_lon, a.trials,
                    static_cast<unsigned long long>(a.seed));
        // Starting from opposite infinities lets the first finite ratio set both ends. With no
        // such node they stay infinite, which is why the range is printed only when valued is not
        // zero.
        double lo = INFINITY, hi = -INFINITY;
        int off = 0, valued = 0;
        for (const gdop::Simulation& r : sm.nodes) {
            if (!std::isfinite(r.ratio)) continue;
            ++valued;
            lo = std::min(lo, r.ratio);
            hi = std::max(hi, r.ratio);
            // The comparison adds 0 or 1: a ratio of 1.12 lies 0.12 from 1 and counts, one of 0.95
            // does not.
            off += std::fabs(r.ratio - 1.0) > 0.1;
        }
        if (valued)
            std::printf(
                "  ratio rms / sqrt(trace P) from %.3f to %.3f; %d of %d nodes off by "
                "more than 10 %%\n",
                lo, hi, off, valued);
        std::fputs(gdop_outputs::Model_Summary(s).c_str(), stdout);
    }
    return 0;
}

}  // namespace

int Run_Simulate(const Simulate_Args& a, const std::atomic<bool>* cancel) {
    Scenario s = gdop::Load_Scenario(a.scenario);
    // Overrides and time flags go in before the target, the epoch and the choice of path are read,
    // so that all of these see the changed scenario.
    Apply_Overrides(s, a.overrides);
    Apply_Time_Flags(s, a.time);
    // An area in the scenario file alone does not select the map; it takes an override. A step by
    // itself is enough, and the area then has to come from the scenario.
    if (!a.overrides.area.empty() || a.overrides.step) return Run_Simulate_Map(a, s, cancel);
    const gdop::Target& t = Require_Target(s);
    Require_Outputs(a.outputs, false, "simulate outputs: .csv, .png");
    gdop_outputs::Pending_Outputs pending(gdop_outputs::Input_Files(s));
    const std::vector<gdop_outputs::Destination> ds = Reserve_Outputs(pending, a.outputs);
    const gdop::Simulate_Options so = Simulate_Options_Of(a, s, true);
    const gdop::Run_Options ro = Run_Options_Of(a, cancel);
    const gdop::Simulation r = gdop::Simulate(s, t.lon_deg, t.lat_deg, so, ro);
    for (const gdop_outputs::Destination& d : ds) {
        // The CSV writer takes a list of nodes, so the single result goes in as a list of one.
        if (gdop_outputs::Lower_Extension(d.final) == ".csv")
            gdop_outputs::Write_Simulation_CSV(d, {r});
        else
            gdop_outputs::Write_Simulation_PNG(d.fd, d.final, s, r);
    }
    pending.Commit_All();
    if (!a.quiet) {
        std::printf("%s simulation at lon %.6g deg, lat %.6g deg: %d trials, seed %llu\n",
                    Geometry_Name(s.geometry), t.lon_deg, t.lat_deg, r.trials,
                    static_cast<unsigned long long>(a.seed));
        std::printf("  sqrt(trace P)        %.1f m (predicted)\n", r.gdop_m);
        std::printf("  rms error            %.1f m (ratio %.4f)\n", r.rms_m, r.ratio);
        std::printf("  inside 95 %% ellipse  %.2f %%\n", 100.0 * r.inside95);
        std::printf("  mean error           %.1f m east, %.1f m north\n", r.bias_east_m,
                    r.bias_north_m);
        std::printf("  failed               %d\n", r.failed);
        std::fputs(gdop_outputs::Model_Summary(s).c_str(), stdout);
    }
    return 0;
}

}  // namespace gdop_cli
