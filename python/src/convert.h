// convert -- Python arguments to the numbers the library takes, with errors
// that name the argument.
//
// Every front-end call converts its arguments here before it releases the
// GIL: the values are copied into fixed-size arrays, so the computation
// reads nothing the caller could change or free while it runs.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace gdop_py {

namespace py = pybind11;

// Raise -- throw Python exception type with message text (for
// pybind11 to pass on).
[[noreturn]] void Raise(PyObject* type, const std::string& text);

// Number -- the value of a real number: a Python int or float, a numpy
// integer or float, or anything else with __float__ except bool.
// Given:    h the object, name the argument's name for messages
// Returned: its value as a double
// Raises:   TypeError naming the argument for bool, str and every object
//           without a real value.
double Number(py::handle h, const char* name);

// Number_Array -- h as a float64 array of any shape: a sequence or numpy
// array of integers or floats (no bool, no objects, no complex).
// Raises TypeError naming the argument otherwise. Arrays that are already
// float64 are returned as they are (no copy).
py::array_t<double> Number_Array(py::handle h, const char* name);

// Vector -- exactly N numbers, e.g. an ECEF state or a geodetic point.
// what describes them for messages ("ECEF position (m) and velocity
// (m/s)"). Raises TypeError (not numbers) or ValueError (another count or
// shape), naming the argument.
std::vector<double> Numbers(py::handle h, const char* name, std::size_t n, const char* what);

template <std::size_t N>
std::array<double, N> Vector(py::handle h, const char* name, const char* what) {
    const std::vector<double> v = Numbers(h, name, N, what);
    std::array<double, N> out{};
    for (std::size_t k = 0; k < N; ++k)
        out[k] = v[k];
    return out;
}

}  // namespace gdop_py
