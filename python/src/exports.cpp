/*
 * Exposes six C exports of the gdop library to Python, a map and an ellipse function for each of
 * three geometries, with results as numpy arrays. A wrapper first turns its Python arguments into
 * plain C++ values while it holds the GIL, then hands a lambda over those values to Map or Trace.
 * Both run it through Compute, which releases the GIL for the call and translates memory failure,
 * and then give the returned buffer to Own, which makes it an array. The buffer has one owner
 * throughout: a Buff until Own moves it into a capsule tied to the array. Bind_Exports registers
 * the wrappers with their docstrings.
 */
#include "exports.h"

#include <gdop/gdop.h>

#include <array>
#include <memory>
#include <new>
#include <string>

#include "convert.h"

namespace gdop_py {

namespace {

// Counts doubles, not points. Trace uses it both to check the export's count and, halved, as the
// number of rows, so the check and the shape cannot drift apart.
constexpr int kTraceCount = 1258;  // 629 (lon, lat) points

// The buffers come from the library, so they must go back through its freeBuff and not through
// delete. unique_ptr skips the deleter when it holds null.
struct Buff_Free {
    void operator()(double* p) const noexcept { freeBuff(p); }
};
using Buff = std::unique_ptr<double, Buff_Free>;

// The result buffer as a numpy array of the given shape that owns it.
py::array Own(Buff b, py::ssize_t rows, py::ssize_t cols) {
    // Has to come before the capsule, because Python refuses a capsule around a null pointer.
    // numpy allocates this array itself, and the shape is kept: 0 rows by 5 columns stays 0 x 5.
    if (!b) return py::array_t<double>({rows, cols});  // an empty map may come as NULL
    // Built while b still owns the buffer: if making the capsule throws, b frees it. Releasing b
    // first would leak the buffer in that case.
    py::capsule owner(b.get(), [](void* p) { freeBuff(static_cast<double*>(p)); });
    double* p = b.release();  // the capsule frees it from here on
    // Passing owner as the base makes pybind11 wrap p without copying and keeps the capsule alive
    // as long as the array. The layout is row-major, so element (i, j) is p[i * cols + j]. If
    // creating the array throws, the capsule frees the buffer.
    return py::array_t<double>({rows, cols}, p, owner);
}

// Follows the export's name in the MemoryError. One std::bad_alloc stands for both exhausted
// memory and a refused grid, so the text has to name both causes.
const char* const kMapRefused =
    ": out of memory, or area and step give a grid that cannot be laid (a zero or NaN step, "
    "a NaN or infinite bound, a count outside 32 bits, or 2**29 nodes or more)";
const char* const kTraceRefused = ": out of memory";

// Compute -- run the export f with the GIL released; std::bad_alloc (memory
// exhaustion, refused grids) becomes MemoryError, fn and why its message.
template <class F>
Buff Compute(const char* fn, const char* why, F&& f) {
    // Declared outside the try block so that the pointer outlives the scope that releases the GIL.
    double* p = nullptr;
    try {
        // Must stay inside the try block: unwinding destroys nogil and takes the GIL back before
        // the handler runs, and the handler creates a Python exception. Until then f may not touch
        // a Python object, which is why the wrappers convert their arguments beforehand.
        py::gil_scoped_release nogil;
        p = f();
    } catch (const std::bad_alloc&) {
        Raise(PyExc_MemoryError, std::string(fn) + why);
    }
    return Buff(p);
}

// Map -- the map export fn, run as f(dims) under Compute, as an (nLat, nLon) array.
template <class F>
py::array Map(const char* fn, F&& f) {
    // Filled in by the export: dims[0] is the number of rows (latitudes), dims[1] the number of
    // columns (longitudes).
    int dims[2] = {0, 0};
    Buff b = Compute(fn, kMapRefused, [&] { return f(dims); });
    return Own(std::move(b), dims[0], dims[1]);
}

// Trace -- the ellipse export fn, run as f(&count) under Compute, as a (629, 2)
// array; a count other than 1258 is RuntimeError.
template <class F>
py::array Trace(const char* fn, F&& f) {
    // Starts at 0 so that an export which leaves it unset fails the check below.
    int count = 0;
    Buff b = Compute(fn, kTraceRefused, [&] { return f(&count); });
    // Checked before Own, which takes the shape on trust: a shorter buffer under a 629 x 2 array
    // would be read past its end. b still owns the buffer here, so an exception frees it.
    if (count != kTraceCount) Raise(PyExc_RuntimeError, std::string(fn) + ": unexpected count");
    return Own(std::move(b), kTraceCount / 2, 2);
}

const char* const kPos = "ECEF position, m";
const char* const kState = "ECEF position m, velocity m/s";
const char* const kGeo = "longitude deg, latitude deg, height m";
// Latitude comes first here, while stations and targets give longitude first. The numbers are
// passed on in the order received, so a caller who mixes the two gets a different place and not
// necessarily an error.
const char* const kArea = "lat min, lat max, lon min, lon max, deg";
const char* const kTarget = "longitude deg, latitude deg";

// The parameters are plain py::object so that Vector and Number do the conversion and can name the
// argument at fault. Typed parameters would let pybind11 reject the call first with its general
// signature message. The other wrappers follow the same pattern.
py::array Matrix_2X1D(py::object sat1, py::object sat2, py::object station1, py::object station2,
                      py::object area, py::object step, py::object sigmaTime,
                      py::object sigmaSatPos) {
    // The lambda passes pointers into these locals. They stay valid because Map runs the lambda
    // before it returns.
    const auto s1 = Vector<3>(sat1, "sat1", kPos), s2 = Vector<3>(sat2, "sat2", kPos);
    const auto g1 = Vector<3>(station1, "station1", kGeo);
    const auto g2 = Vector<3>(station2, "station2", kGeo);
    const auto a = Vector<4>(area, "area", kArea);
    const double st = Number(step, "step"), sT = Number(sigmaTime, "sigmaTime");
    const double sP = Number(sigmaSatPos, "sigmaSatPos");
    return Map("GDOP_Matrix_2X1D", [&](int* dims) {
        return GDOP_Matrix_2X1D(s1.data(), s2.data(), g1.data(), g2.data(), a.data(), st, sT, sP,
                                dims);
    });
}

// Takes one target point where the map takes area and step, and adds the probability. The result
// has a fixed shape, so the export reports a count and not two dimensions.
py::array Ellipse_2X1D(py::object sat1, py::object sat2, py::object station1, py::object station2,
                       py::object target, py::object sigmaTime, py::object sigmaSatPos,
                       py::object probability) {
    const auto s1 = Vector<3>(sat1, "sat1", kPos), s2 = Vector<3>(sat2, "sat2", kPos);
    const auto g1 = Vector<3>(station1, "station1", kGeo);
    const auto g2 = Vector<3>(station2, "station2", kGeo);
    const auto t = Vector<2>(target, "target", kTarget);
    const double sT = Number(sigmaTime, "sigmaTime"), sP = Number(sigmaSatPos, "sigmaSatPos");
    const double p = Number(probability, "probability");
    return Trace("Error_Ellipse_2X1D", [&](int* count) {
        return Error_Ellipse_2X1D(s1.data(), s2.data(), g1.data(), g2.data(), t.data(), sT, sP, p,
                                  count);
    });
}

// Satellites carry velocity as well as position here, since a frequency shift depends on motion;
// hence six numbers each, position first.
py::array Matrix_DTFO(py::object sat1, py::object sat2, py::object station, py::object area,
                      py::object step, py::object sigmaTime, py::object sigmaFreq,
                      py::object sigmaSatPos, py::object sigmaSatVel, py::object freqUplink,
                      py::object freqDownlink) {
    const auto s1 = Vector<6>(sat1, "sat1", kState), s2 = Vector<6>(sat2, "sat2", kState);
    const auto g = Vector<3>(station, "station", kGeo);
    const auto a = Vector<4>(area, "area", kArea);
    const double st = Number(step, "step"), sT = Number(sigmaTime, "sigmaTime");
    const double sF = Number(sigmaFreq, "sigmaFreq"), sP = Number(sigmaSatPos, "sigmaSatPos");
    const double sV = Number(sigmaSatVel, "sigmaSatVel");
    const double up = Number(freqUplink, "freqUplink"), down = Number(freqDownlink, "freqDownlink");
    return Map("GDOP_Matrix_DTFO", [&](int* dims) {
        // Seven doubles stand in a row, so the compiler cannot notice two of them swapped. Their
        // order must follow the export's declaration, not just the Python signature.
        return GDOP_Matrix_DTFO(s1.data(), s2.data(), g.data(), a.data(), st, sT, sF, sP, sV, up,
                                down, dims);
    });
}

// Shares the satellite, station, error and carrier arguments with Matrix_DTFO; probability goes
// last, just ahead of the count pointer.
py::array Ellipse_DTFO(py::object sat1, py::object sat2, py::object station, py::object target,
                       py::object sigmaTime, py::object sigmaFreq, py::object sigmaSatPos,
                       py::object sigmaSatVel, py::object freqUplink, py::object freqDownlink,
                       py::object probability) {
    const auto s1 = Vector<6>(sat1, "sat1", kState), s2 = Vector<6>(sat2, "sat2", kState);
    const auto g = Vector<3>(station, "station", kGeo);
    const auto t = Vector<2>(target, "target", kTarget);
    const double sT = Number(sigmaTime, "sigmaTime"), sF = Number(sigmaFreq, "sigmaFreq");
    const double sP = Number(sigmaSatPos, "sigmaSatPos"), sV = Number(sigmaSatVel, "sigmaSatVel");
    const double up = Number(freqUplink, "freqUplink"), down = Number(freqDownlink, "freqDownlink");
    const double p = Number(probability, "probability");
    return Trace("Error_Ellipse_DTFO", [&](int* count) {
        return Error_Ellipse_DTFO(s1.data(), s2.data(), g.data(), t.data(), sT, sF, sP, sV, up,
                                  down, p, count);
    });
}

// Uses three satellites and frequency alone: there is no station, timing error or downlink carrier
// to pass.
py::array Matrix_2DFO(py::object sat1, py::object sat2, py::object sat3, py::object area,
                      py::object step, py::object sigmaFreq, py::object sigmaSatPos,
                      py::object sigmaSatVel, py::object freqUplink) {
    const auto s1 = Vector<6>(sat1, "sat1", kState), s2 = Vector<6>(sat2, "sat2", kState);
    const auto s3 = Vector<6>(sat3, "sat3", kState);
    const auto a = Vector<4>(area, "area", kArea);
    const double st = Number(step, "step"), sF = Number(sigmaFreq, "sigmaFreq");
    const double sP = Number(sigmaSatPos, "sigmaSatPos"), sV = Number(sigmaSatVel, "sigmaSatVel");
    const double up = Number(freqUplink, "freqUplink");
    return Map("GDOP_Matrix_2DFO", [&](int* dims) {
        return GDOP_Matrix_2DFO(s1.data(), s2.data(), s3.data(), a.data(), st, sF, sP, sV, up,
                                dims);
    });
}

// As Matrix_2DFO, with the target in place of area and step, and the probability after the
// carrier.
py::array Ellipse_2DFO(py::object sat1, py::object sat2, py::object sat3, py::object target,
                       py::object sigmaFreq, py::object sigmaSatPos, py::object sigmaSatVel,
                       py::object freqUplink, py::object probability) {
    const auto s1 = Vector<6>(sat1, "sat1", kState), s2 = Vector<6>(sat2, "sat2", kState);
    const auto s3 = Vector<6>(sat3, "sat3", kState);
    const auto t = Vector<2>(target, "target", kTarget);
    const double sF = Number(sigmaFreq, "sigmaFreq"), sP = Number(sigmaSatPos, "sigmaSatPos");
    const double sV = Number(sigmaSatVel, "sigmaSatVel"), up = Number(freqUplink, "freqUplink");
    const double p = Number(probability, "probability");
    return Trace("Error_Ellipse_2DFO", [&](int* count) {
        return Error_Ellipse_2DFO(s1.data(), s2.data(), s3.data(), t.data(), sF, sP, sV, up, p,
                                  count);
    });
}

// Shared tail of the three map docstrings; the leading newline leaves a blank line after the
// argument list. The count truncates: latitudes 0 to 1 with step 0.3 give int(4.33) = 4 rows at 0,
// 0.3, 0.6 and 0.9, so the last row can fall short of the maximum. An infinite step gives int(0 +
// 1.0) = 1.
const char* const kMapReturns = R"(
Returns a float64 array of shape (nLat, nLon): GDOP (m) at row i (latitude
area[0] + i steps), column j (longitude area[2] + j steps), the export's
values bit for bit. nLat = int((area[1] - area[0])/step + 1.0), nLon likewise.
A node where the geometry cannot locate an emitter is NaN.

Raises MemoryError when memory runs out or the grid cannot be laid (a zero
or NaN step, a NaN or infinite bound, or 2**29 nodes or more; an infinite
step with finite bounds gives the 1 x 1 map of the first node); TypeError or
ValueError naming the argument for non-numbers and wrong lengths.
The GIL is released while the map is computed.)";

// Shared tail of the three ellipse docstrings. The 629 is typed by hand and has to agree with
// kTraceCount / 2.
const char* const kTraceReturns = R"(
Returns a float64 array of shape (629, 2): the (longitude, latitude) points
(deg) tracing the ellipse of the given probability twice around, the
export's values bit for bit; 629 NaN rows where the geometry cannot locate an
emitter at the target.

Raises MemoryError when memory runs out; TypeError or ValueError naming the
argument for non-numbers and wrong lengths.)";

}  // namespace

// The docstrings can be local strings because pybind11 copies the text while it registers a
// function.
void Bind_Exports(py::module_& m) {
    using py::arg;
    // The std::string around the literal is needed, as two C strings cannot be joined with +.
    const std::string map_2x1d = std::string(R"(GDOP map of the 2X1D geometry.

sat1, sat2     ECEF positions (3 numbers, m); sat1 is compared with sat2 and
               with the direct path
station1       G1, receiving the emitter directly (lon deg, lat deg, height m)
station2       G2, receiving both relays (lon deg, lat deg, height m)
area           lat min, lat max, lon min, lon max (deg)
step           grid step on both axes (deg)
sigmaTime      timing error of one channel (s)
sigmaSatPos    satellite position error per ECEF coordinate (m)
)") + kMapReturns;
    // Names are matched to the wrapper's parameters by position. As the parameters all have the
    // same type, a swapped pair would compile and misdirect keyword calls. No argument has a
    // default, so all are required. The names also repeat those given to Vector and Number, so
    // that an error names the keyword the caller used.
    m.def("GDOP_Matrix_2X1D", &Matrix_2X1D, map_2x1d.c_str(), arg("sat1"), arg("sat2"),
          arg("station1"), arg("station2"), arg("area"), arg("step"), arg("sigmaTime"),
          arg("sigmaSatPos"));

    // Shared arguments are described only in the map's docstring, so a change of meaning or unit
    // there applies here too.
    const std::string ell_2x1d = std::string(R"(Error ellipse of the 2X1D geometry.

sat1 .. station2, sigmaTime, sigmaSatPos   as GDOP_Matrix_2X1D
target         emitter longitude, latitude (2 numbers, deg), at height 0
probability    probability held by the ellipse, 0 <= p < 1
)") + kTraceReturns;
    m.def("Error_Ellipse_2X1D", &Ellipse_2X1D, ell_2x1d.c_str(), arg("sat1"), arg("sat2"),
          arg("station1"), arg("station2"), arg("target"), arg("sigmaTime"), arg("sigmaSatPos"),
          arg("probability"));

    const std::string map_dtfo = std::string(R"(GDOP map of the DTFO geometry.

sat1, sat2     satellite states (6 numbers: ECEF position m, velocity m/s)
station        the receiving station (lon deg, lat deg, height m)
area           lat min, lat max, lon min, lon max (deg)
step           grid step on both axes (deg)
sigmaTime      timing error of one channel (s)
sigmaFreq      frequency error of one channel (Hz)
sigmaSatPos    satellite position error per ECEF coordinate (m)
sigmaSatVel    satellite velocity error per ECEF coordinate (m/s)
freqUplink     carrier on the emitter-satellite legs (Hz)
freqDownlink   carrier on the satellite-station legs (Hz)
)") + kMapReturns;
    m.def("GDOP_Matrix_DTFO", &Matrix_DTFO, map_dtfo.c_str(), arg("sat1"), arg("sat2"),
          arg("station"), arg("area"), arg("step"), arg("sigmaTime"), arg("sigmaFreq"),
          arg("sigmaSatPos"), arg("sigmaSatVel"), arg("freqUplink"), arg("freqDownlink"));

    const std::string ell_dtfo = std::string(R"(Error ellipse of the DTFO geometry.

sat1, sat2, station, sigmaTime .. freqDownlink   as GDOP_Matrix_DTFO
target         emitter longitude, latitude (2 numbers, deg), at height 0
probability    probability held by the ellipse, 0 <= p < 1
)") + kTraceReturns;
    // Takes eleven arguments like GDOP_Matrix_DTFO, but the fourth is a target of two numbers and
    // not an area of four, so a positional call meant for the other function fails on that length.
    m.def("Error_Ellipse_DTFO", &Ellipse_DTFO, ell_dtfo.c_str(), arg("sat1"), arg("sat2"),
          arg("station"), arg("target"), arg("sigmaTime"), arg("sigmaFreq"), arg("sigmaSatPos"),
          arg("sigmaSatVel"), arg("freqUplink"), arg("freqDownlink"), arg("probability"));

    // The order of the satellites matters: sat1 belongs to both differences. Exchanging sat2 and
    // sat3 keeps the same two pairs, while exchanging sat1 with either changes them.
    const std::string map_2dfo = std::string(R"(GDOP map of the 2DFO geometry.

sat1           satellite 1, the reference of both frequency differences
               (6 numbers: ECEF position m, velocity m/s)
sat2, sat3     satellites 2 and 3 (6 numbers each)
area           lat min, lat max, lon min, lon max (deg)
step           grid step on both axes (deg)
sigmaFreq      frequency error of one channel (Hz)
sigmaSatPos    satellite position error per ECEF coordinate (m)
sigmaSatVel    satellite velocity error per ECEF coordinate (m/s)
freqUplink     carrier on the emitter-satellite legs (Hz)
)") + kMapReturns;
    m.def("GDOP_Matrix_2DFO", &Matrix_2DFO, map_2dfo.c_str(), arg("sat1"), arg("sat2"), arg("sat3"),
          arg("area"), arg("step"), arg("sigmaFreq"), arg("sigmaSatPos"), arg("sigmaSatVel"),
          arg("freqUplink"));

    const std::string ell_2dfo = std::string(R"(Error ellipse of the 2DFO geometry.

sat1, sat2, sat3, sigmaFreq .. freqUplink   as GDOP_Matrix_2DFO
target         emitter longitude, latitude (2 numbers, deg), at height 0
probability    probability held by the ellipse, 0 <= p < 1
)") + kTraceReturns;
    // Nine arguments, as for GDOP_Matrix_2DFO, but the fifth is sigmaFreq here and step there;
    // keywords avoid the mix-up.
    m.def("Error_Ellipse_2DFO", &Ellipse_2DFO, ell_2dfo.c_str(), arg("sat1"), arg("sat2"),
          arg("sat3"), arg("target"), arg("sigmaFreq"), arg("sigmaSatPos"), arg("sigmaSatVel"),
          arg("freqUplink"), arg("probability"));
}

}  // namespace gdop_py
