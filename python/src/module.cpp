// gdop._gdop -- the extension module under the gdop package: the C exports
// and the engine, for Python. The package (gdop/__init__.py) is what users
// import; this module is its native part.
#include <pybind11/pybind11.h>

#include "engine.h"
#include "exports.h"
#include "keys.h"

PYBIND11_MODULE(_gdop, m) {
    m.doc() = "Native part of the gdop package: the C exports and the engine.";
    gdop_py::Bind_Exports(m);
    gdop_py::Bind_Engine(m);
    gdop_py::Bind_Keys(m);
}
