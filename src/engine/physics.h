// physics -- what every value of an engine depends on besides the node,
// prepared from a scenario and its satellites' states at one epoch: the
// model (its station legs and noise model applied), the reference
// emitter's linearisation, the satellites each node must see and the
// error budget of the general algebra. Shared by
// the maps and ellipses (engine.cpp) and the fixes (fix.cpp).
#pragma once

#include <vector>

#include "engine/budget.h"
#include "gdop/engine.hpp"
#include "geo/terrain.h"
#include "geo/visibility.h"
#include "models/measure.h"
#include "models/model.h"
#include "models/options.h"

namespace gdop {

// The errors of the general algebra ride along with the sources they show
// (Sources_Of).
struct Physics {
    Model model;
    Reference_Linear reference;
    Horizon_Test horizon;
    Error_Budget budget;
    std::vector<Source> sources;
    double height_m = 0.0, sigma_height_m = 0.0;  // [emitter]
    std::shared_ptr<const Terrain> terrain;       // [emitter] terrain, or null
};

// Prepare_Physics -- s's physics with the satellites at states at t_utc_s
// (UTC s), as the exports prepare their models from the same numbers.
// Throws Input_Error as Prepare_Budget does.
Physics Prepare_Physics(const Scenario& s, const std::vector<State>& states, double t_utc_s);

// General_At -- P (ECEF, m^2) at node t (at the emitter's height) by the
// general error algebra (models/budget.h) and, with p5 non-null, the P of
// each source in Source order. foot is t's point on the ellipsoid, whose
// normal holds the fix at the height.
Matrix3 General_At(const Physics& ph, const Vec3& t, const Vec3& foot, Matrix3* p5);

// Check_Terrain -- throw Input_Error (key emitter.terrain) where ph's
// terrain model does not cover the box [lon0, lon1] x [lat0, lat1] (deg),
// naming its extent; nothing without terrain.
void Check_Terrain(const Scenario& s, const Physics& ph, double lon0, double lon1, double lat0,
                   double lat1);

// Height_Of -- the emitter's height (m) at lon, lat (deg): the terrain's
// or [emitter] height_m.
double Height_Of(const Physics& ph, double lon_deg, double lat_deg);

// Seen_From -- the point (ECEF, m) the node at lon, lat (deg) tests its
// horizon from: ground (its point on the ellipsoid), or at the emitter's
// height where ph gives one (height_m or terrain).
Vec3 Seen_From(const Physics& ph, double lon_deg, double lat_deg, const Vec3& ground);

// The calibrators of a scenario as the general algebra sees them with the
// satellites at their nominal states: each one's sensitivity rows B_c, the
// R of its channels alone, and its noise with its survey error
// (sigma_pos_m through its position's gradients) added.
struct Calibrator_Set {
    std::vector<Nuisance_Rows> rows;
    std::vector<Matrix3> channels, noise;
};

// Calibrators_Of -- s's calibrators with the satellites at states, n_sats
// satellites in the nuisance vector.
Calibrator_Set Calibrators_Of(const Scenario& s, const std::vector<State>& states, int n_sats);

// Leg_Model_Of -- the models' form of the scenario's station legs.
Leg_Model Leg_Model_Of(Station_Legs l);

}  // namespace gdop
