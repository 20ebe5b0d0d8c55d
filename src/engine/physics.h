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

// Leg_Model_Of -- the models' form of the scenario's station legs.
Leg_Model Leg_Model_Of(Station_Legs l);

}  // namespace gdop
