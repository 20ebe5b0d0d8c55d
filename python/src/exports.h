// exports -- the six computing exports of gdop.h as Python functions.
//
// Arguments come in the exports' order and names; the vectors as sequences
// or numpy arrays, the rest as numbers. A map is returned as a (nLat, nLon)
// float64 array and an ellipse trace as a (629, 2) array of (longitude,
// latitude) rows, both viewing the export's own result buffer (released
// with freeBuff when the array is collected): the values are the export's,
// bit for bit, and never copied. The GIL is released while the export runs.
#pragma once

#include <pybind11/pybind11.h>

namespace gdop_py {

void Bind_Exports(pybind11::module_& m);

}  // namespace gdop_py
