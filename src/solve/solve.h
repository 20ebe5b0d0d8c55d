// solve -- emitter fixes on the ellipsoid from measured pairs (m1, m2).
//
// A fix explains the measurements of one or more epochs by one emitter
// place held at a height above the ellipsoid (0, the emitter's height or
// the terrain's there, as the caller's Height_Fn says): the measurement functions of
// models/measure.h with the nominal satellite states of each epoch, less
// their values at the reference emitter where one is used. The misfit is
// chi-square, sum over epochs of r^T Q^-1 r with r = z - model and Q the
// epoch's measurement covariance at the place (noise and satellite errors,
// as the covariance model says), epochs independent of each other.
//
// Refine_Fix runs Levenberg-Marquardt in local east/north metres from a
// start; Search_Fixes lays a coarse grid over an area, starts from the
// grid's local minima of the squared distance to the measurements' curves
// and returns the distinct solutions, best chi-square first. A solution's
// covariance is (J^T Q^-1 J)^-1 in east/north metres, J the measurements'
// derivatives along the ellipsoid: for one epoch, the horizontal part of
// the covariance model's P at that place.
//
// Nothing here allocates but Search_Fixes; non-finite values never stop
// the search: a place where the model or Q is not finite is no solution.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "models/measure.h"

namespace gdop {

// One epoch's measurements and what is known of them.
struct Fix_Epoch {
    Measure_Setup setup;
    Sat_States states;                     // nominal states the fix is solved with
    std::array<double, 2> z{};             // measured (the target's minus the reference's)
    bool against_reference = false;        // z is a difference from the reference emitter
    std::array<double, 2> at_reference{};  // the model at the reference (nominal states)
};

// Q of one epoch's pair, symmetric: q11, q12, q22 (units of m1, m2 squared).
struct Cov2 {
    double q11, q12, q22;
};

// The covariance of epoch e's pair for an emitter at t (ECEF, m).
using Noise_Fn = std::function<Cov2(std::size_t e, const Vec3& t)>;
// Whether an emitter may be at (lon, lat) deg, for the search.
using Admit_Fn = std::function<bool(double lonDeg, double latDeg)>;
// The height (m above the ellipsoid) an emitter at (lon, lat) deg is held
// at; empty: 0. Positions along the ground stay east/north metres on the
// ellipsoid.
using Height_Fn = std::function<double(double lonDeg, double latDeg)>;

struct Fix_Point {
    double lon_deg = 0, lat_deg = 0;  // held at the Height_Fn's height
    double chi2 = 0;                  // at the place
    std::array<double, 3> p_en{};     // covariance east/north: ee, en, nn, m^2; NaN: no fix
    bool converged = false;  // the last step was below a millimetre, and p_en is a covariance
};

// Weighable -- whether q is positive definite as the fixes test it (its
// Cholesky pivots positive): where it is not, a fix has nothing to weigh
// the measurements by, and no place is a solution.
bool Weighable(const Cov2& q);

// Predict -- epoch e's model value for an emitter at t (ECEF, m).
std::array<double, 2> Predict(const Fix_Epoch& e, const Vec3& t);

// Refine_Fix -- the chi-square minimum reached from (lon0, lat0) deg by
// damped Gauss-Newton over epochs[0..n). Stops after 60 iterations or a
// step under 1e-4 m; converged says which, and is false where J^T Q^-1 J
// is not positive definite (p_en NaN: the measurements fix no place
// there). Never throws.
Fix_Point Refine_Fix(const Fix_Epoch* epochs, std::size_t n, const Noise_Fn& noise, double lon0,
                     double lat0, const Height_Fn& height = {});

// Residuals -- z - model of each epoch at (lon, lat) deg into out[2 e + q].
void Fix_Residuals(const Fix_Epoch* epochs, std::size_t n, double lonDeg, double latDeg,
                   double* out, const Height_Fn& height = {});

// Where the search looks: bounds and grid step, deg; the number of local
// minima refined.
struct Fix_Search {
    double lat_min_deg = -90, lat_max_deg = 90, lon_min_deg = -180, lon_max_deg = 180;
    double step_deg = 1.0;
    int starts = 24;
};

// Run_Fn -- work(item) once for each item of [0, items), in any order and
// on any threads: each item writes only its own part of the search. rows
// says the items are the coarse grid's rows (progress counts them), not
// the starts refined. work never throws; a Run_Fn may throw (a cancel),
// and the search then ends with it.
using Run_Fn = std::function<void(int items, bool rows, const std::function<void(int item)>& work)>;

// Search_Fixes -- every distinct solution (more than 1 km apart) refined
// from the coarse grid of area, nodes that admit says no left out (admit
// may be empty), best chi-square first. run (empty: one thread, in order)
// spreads the grid's rows and the starts; the solutions, their order and
// their ties do not depend on how: noise, admit and height must then be
// safe to call from several threads at once. Throws std::bad_alloc, and
// what run throws.
std::vector<Fix_Point> Search_Fixes(const std::vector<Fix_Epoch>& epochs, const Noise_Fn& noise,
                                    const Fix_Search& area, const Admit_Fn& admit,
                                    const Run_Fn& run = {}, const Height_Fn& height = {});

}  // namespace gdop
