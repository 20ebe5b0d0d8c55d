// budget -- a scenario's satellite errors at one epoch as the general error
// algebra takes them (models/budget.h): each satellite's 6x6 ECEF
// covariance from its ephemeris's covariance blocks, its RTN sigmas or the
// scenario-wide sigmas, and its transponder biases.
#pragma once

#include <vector>

#include "gdop/engine.hpp"
#include "models/budget.h"

namespace gdop {

struct Error_Budget {
    bool general = false;                // some option needs the general algebra
    std::vector<Satellite_Errors> sats;  // per satellite, at the epoch
    Nuisance prior;                      // S of every satellite's errors
};

// Needs_General -- whether s sets an option that only the general algebra
// computes (RTN sigmas, transponder biases, an ephemeris covariance).
bool Needs_General(const Scenario& s);

// Prepare_Budget -- the budget of s with the satellites at states (ECEF)
// at t_utc_s. Throws Input_Error naming the satellite's key: RTN sigmas
// beside an ephemeris that has covariances; an ephemeris with no
// covariance in force at t_utc_s.
Error_Budget Prepare_Budget(const Scenario& s, const std::vector<State>& states, double t_utc_s);

}  // namespace gdop
