#include "convert.h"

namespace gdop_py {

void Raise(PyObject* type, const std::string& text) {
    PyErr_SetString(type, text.c_str());
    throw py::error_already_set();
}

namespace {

std::string Type_Name(py::handle h) {
    return Py_TYPE(h.ptr())->tp_name;
}

}  // namespace

double Number(py::handle h, const char* name) {
    // bool is an int to Python, but True as a sigma or a step is a mistake.
    if (PyBool_Check(h.ptr()) || PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()))
        Raise(PyExc_TypeError, std::string(name) + ": expected a number, got " + Type_Name(h));
    // numpy turns an array of one element into its number; one number is
    // meant here, so only a 0-d array (or a numpy scalar) is taken.
    if (py::isinstance<py::array>(h) && py::reinterpret_borrow<py::array>(h).ndim() > 0) {
        const py::array a = py::reinterpret_borrow<py::array>(h);
        std::string shape;
        for (py::ssize_t k = 0; k < a.ndim(); ++k)
            shape += (k ? ", " : "") + std::to_string(a.shape(k));
        Raise(PyExc_TypeError, std::string(name) +
                                   ": expected one number, got an array of shape (" + shape +
                                   (a.ndim() == 1 ? ",)" : ")"));
    }
    const double v = PyFloat_AsDouble(h.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        Raise(PyExc_TypeError, std::string(name) + ": expected a number, got " + Type_Name(h));
    }
    return v;
}

py::array_t<double> Number_Array(py::handle h, const char* name) {
    const std::string refused = std::string(name) + ": expected numbers, got ";
    if (PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()))
        Raise(PyExc_TypeError, refused + Type_Name(h));
    // numpy's own conversion, without a dtype: a list holding None or a
    // string becomes an object array here instead of NaN or a parse.
    py::array a = py::array::ensure(h);
    if (!a) Raise(PyExc_TypeError, refused + Type_Name(h));
    const char kind = a.dtype().kind();
    if (kind != 'i' && kind != 'u' && kind != 'f')
        Raise(PyExc_TypeError, refused + "an array of dtype " + std::string(py::str(a.dtype())));
    auto d = py::array_t<double>::ensure(a);
    if (!d) throw py::error_already_set();
    return d;
}

std::vector<double> Numbers(py::handle h, const char* name, std::size_t n, const char* what) {
    const std::string expected =
        std::string(name) + ": expected " + std::to_string(n) + " numbers (" + what + ")";
    if (PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()))
        Raise(PyExc_TypeError, expected + ", got " + Type_Name(h));
    py::array a = py::array::ensure(h);
    if (!a) Raise(PyExc_TypeError, expected + ", got " + Type_Name(h));
    const char kind = a.dtype().kind();
    if (kind != 'i' && kind != 'u' && kind != 'f')
        Raise(PyExc_TypeError,
              expected + ", got an array of dtype " + std::string(py::str(a.dtype())));
    if (a.ndim() != 1 || static_cast<std::size_t>(a.size()) != n) {
        std::string shape;
        for (py::ssize_t k = 0; k < a.ndim(); ++k)
            shape += (k ? ", " : "") + std::to_string(a.shape(k));
        Raise(PyExc_ValueError, expected + ", got shape (" + shape + (a.ndim() == 1 ? ",)" : ")"));
    }
    auto d = py::array_t<double>::ensure(a);
    if (!d) throw py::error_already_set();
    const auto u = d.unchecked<1>();
    std::vector<double> out(n);
    for (std::size_t k = 0; k < n; ++k)
        out[k] = u(static_cast<py::ssize_t>(k));
    return out;
}

}  // namespace gdop_py
