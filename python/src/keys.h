// keys -- the engine's key table and error sources (gdop/keys.hpp) for the
// Python package, which takes its scenario keywords and source labels from
// them rather than from lists of its own.
#pragma once

#include <pybind11/pybind11.h>

namespace gdop_py {

void Bind_Keys(pybind11::module_& m);

}  // namespace gdop_py
