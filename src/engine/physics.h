// physics -- what every value of an engine depends on besides the node,
// prepared from a scenario and its satellites' states at one epoch: the
// model (its station legs and noise model applied), the reference
// emitter's linearisation and the satellites each node must see. Shared by
// the maps and ellipses (engine.cpp) and the fixes (fix.cpp).
#pragma once

#include <vector>

#include "gdop/engine.hpp"
#include "geo/visibility.h"
#include "models/measure.h"
#include "models/model.h"
#include "models/options.h"

namespace gdop {

struct Physics {
    Model model;
    Reference_Linear reference;
    Horizon_Test horizon;
};

// Prepare_Physics -- s's physics with the satellites at states (as the
// exports prepare their models from the same numbers).
Physics Prepare_Physics(const Scenario& s, const std::vector<State>& states);

// Leg_Model_Of -- the models' form of the scenario's station legs.
Leg_Model Leg_Model_Of(Station_Legs l);

}  // namespace gdop
