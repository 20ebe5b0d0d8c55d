// engine -- the C++ engine (gdop/engine.hpp) for the Python package.
//
// The native layer stays thin: scenarios are read and checked by the
// engine's own reader (a scenario built from Python values arrives as TOML
// text, so it meets exactly the checks and messages of a file); maps come
// back as numpy arrays that view the engine's result buffers, owned by the
// array (no copy). The pure-Python gdop.scenario module builds the
// xarray.Dataset and the ellipse object around them.
//
// Every computation releases the GIL. While a map or an evaluation runs,
// the calling thread looks for Python's signals about ten times a second:
// Ctrl-C (KeyboardInterrupt) cancels the computation, which ends within
// about 0.1 s and raises KeyboardInterrupt with nothing returned.
#pragma once

#include <pybind11/pybind11.h>

namespace gdop_py {

void Bind_Engine(pybind11::module_& m);

}  // namespace gdop_py
