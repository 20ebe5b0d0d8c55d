// model -- one handle for the three geometries' measurement models.
//
// Model holds the prepared model of one geometry (model_2x1d.h,
// model_dtfo.h, model_2dfo.h). Code that works on any geometry is written
// once, as a generic lambda over the overloads below, and run by
// std::visit; the geometry is chosen once, where the model is prepared.
//
// Overloads for every model type M:
//   Linearise(m, t)      H, R and the error terms at ECEF point t, m
//   Covariance(m, t)     P at t (ECEF, m^2), all NaN where H is singular
//   Map_Rows(m, g, ...)  GDOP of grid rows, by the fastest row kernel
//   Map_Rows(m, ref, g, ...)  the same against a reference emitter
// and Model_Traits<M>: how many of the error terms are satellite positions
// and velocities (the terms of one source are contiguous, positions first).
#pragma once

#include <cstddef>
#include <variant>

#include "grid/grid.h"
#include "linalg/propagate.h"
#include "models/model_2dfo.h"
#include "models/model_2x1d.h"
#include "models/model_dtfo.h"
#include "models/rows.h"

namespace gdop {

using Model = std::variant<Model_2X1D, Model_DTFO, Model_2DFO>;

template <class M>
struct Model_Traits;
template <>
struct Model_Traits<Model_2X1D> {
    static constexpr int kPosTerms = 2, kVelTerms = 0;
};
template <>
struct Model_Traits<Model_DTFO> {
    static constexpr int kPosTerms = 2, kVelTerms = 2;
};
template <>
struct Model_Traits<Model_2DFO> {
    static constexpr int kPosTerms = 3, kVelTerms = 3;
};

inline Linear_2X1D Linearise(const Model_2X1D& m, const Vec3& t) {
    return Linearise_2X1D(m, t);
}
inline Linear_DTFO Linearise(const Model_DTFO& m, const Vec3& t) {
    return Linearise_DTFO(m, t);
}
inline Linear_2DFO Linearise(const Model_2DFO& m, const Vec3& t) {
    return Linearise_2DFO(m, t);
}

inline Matrix3 Covariance(const Model_2X1D& m, const Vec3& t) {
    return Covariance_2X1D(m, t);
}
inline Matrix3 Covariance(const Model_DTFO& m, const Vec3& t) {
    return Covariance_DTFO(m, t);
}
inline Matrix3 Covariance(const Model_2DFO& m, const Vec3& t) {
    return Covariance_2DFO(m, t);
}

inline void Map_Rows(const Model_2X1D& m, const Grid_Axes& g, int row0, int row1, double* out) {
    Map_Rows_2X1D(m, g, row0, row1, out);
}
inline void Map_Rows(const Model_DTFO& m, const Grid_Axes& g, int row0, int row1, double* out) {
    Map_Rows_DTFO(m, g, row0, row1, out);
}
inline void Map_Rows(const Model_2DFO& m, const Grid_Axes& g, int row0, int row1, double* out) {
    Map_Rows_2DFO(m, g, row0, row1, out);
}

// Map_Rows(m, ref, g, ...) -- the same against a reference emitter
// linearised as ref (rows.h).
inline void Map_Rows(const Model_2X1D& m, const Linear_2X1D& ref, const Grid_Axes& g, int row0,
                     int row1, double* out) {
    Map_Rows_2X1D(m, ref, g, row0, row1, out);
}
inline void Map_Rows(const Model_DTFO& m, const Linear_DTFO& ref, const Grid_Axes& g, int row0,
                     int row1, double* out) {
    Map_Rows_DTFO(m, ref, g, row0, row1, out);
}
inline void Map_Rows(const Model_2DFO& m, const Linear_2DFO& ref, const Grid_Axes& g, int row0,
                     int row1, double* out) {
    Map_Rows_2DFO(m, ref, g, row0, row1, out);
}

// Source_Covariances_Of -- P of each error source alone of the model M
// linearised as l: noise (R with no terms), satellite positions, then
// velocities when the geometry has them (their terms with R zero). Returns
// the number of sources written to p (2 or 3). P is linear in the summed
// terms, so the traces add up to the trace of the full P up to rounding.
template <class M, class Linear>
int Source_Covariances_Of(const Linear& l, Matrix3* p) {
    constexpr int kPos = Model_Traits<M>::kPosTerms, kVel = Model_Traits<M>::kVelTerms;
    Matrix3 h = l.h;  // consumed by each propagation
    p[0] = Propagate_Covariance(h, l.r, nullptr, 0);
    h = l.h;
    p[1] = Propagate_Covariance(h, kZero3, l.terms.data(), static_cast<std::size_t>(kPos));
    if constexpr (kVel == 0) {
        return 2;
    } else {
        h = l.h;
        p[2] =
            Propagate_Covariance(h, kZero3, l.terms.data() + kPos, static_cast<std::size_t>(kVel));
        return 3;
    }
}

// Source_Covariances -- the same at t from the model itself.
template <class M>
int Source_Covariances(const M& m, const Vec3& t, Matrix3* p) {
    return Source_Covariances_Of<M>(Linearise(m, t), p);
}

}  // namespace gdop
