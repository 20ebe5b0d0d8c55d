/*
 * Fills map rows with GDOP along two routes that must agree bit for bit. The plain names pass the
 * work to the row kernel for the target that Best_Kernel_Target reports; the _Reference names give
 * Scan_Rows a function that evaluates one node. The overloads taking ref do the same for
 * differences against a reference emitter, so _Reference in a name means the yardstick
 * computation, not that emitter.
 */
#include "models/rows.h"

#include "models/kernels/dispatch.h"
#include "models/options.h"

namespace gdop {

void Map_Rows_2X1D(const Model_2X1D& m, const Grid_Axes& g, int row0, int row1, double* out) {
    Map_Rows_2X1D_On(Best_Kernel_Target(), m, g, row0, row1, out);
}

void Map_Rows_2X1D_Reference(const Model_2X1D& m, const Grid_Axes& g, int row0, int row1,
                             double* out) {
    // This route sets the expected bits, so a change in the order of operations inside
    // Covariance_2X1D has to be matched in the kernels.
    Scan_Rows(
        g, row0, row1, [&m](const Vec3& t) { return Gdop_Of(Covariance_2X1D(m, t)); }, out);
}

void Map_Rows_DTFO(const Model_DTFO& m, const Grid_Axes& g, int row0, int row1, double* out) {
    Map_Rows_DTFO_On(Best_Kernel_Target(), m, g, row0, row1, out);
}

void Map_Rows_DTFO_Reference(const Model_DTFO& m, const Grid_Axes& g, int row0, int row1,
                             double* out) {
    Scan_Rows(
        g, row0, row1, [&m](const Vec3& t) { return Gdop_Of(Covariance_DTFO(m, t)); }, out);
}

void Map_Rows_2DFO(const Model_2DFO& m, const Grid_Axes& g, int row0, int row1, double* out) {
    Map_Rows_2DFO_On(Best_Kernel_Target(), m, g, row0, row1, out);
}

void Map_Rows_2DFO_Reference(const Model_2DFO& m, const Grid_Axes& g, int row0, int row1,
                             double* out) {
    Scan_Rows(
        g, row0, row1, [&m](const Vec3& t) { return Gdop_Of(Covariance_2DFO(m, t)); }, out);
}

void Map_Rows_2X1D(const Model_2X1D& m, const Linear_2X1D& ref, const Grid_Axes& g, int row0,
                   int row1, double* out) {
    Map_Rows_2X1D_On(Best_Kernel_Target(), m, ref, g, row0, row1, out);
}

void Map_Rows_2X1D_Reference(const Model_2X1D& m, const Linear_2X1D& ref, const Grid_Axes& g,
                             int row0, int row1, double* out) {
    // ref's B rows are subtracted from those at t, which cancels shared errors only if ref was
    // linearised from the same satellites and stations as m.
    Scan_Rows(
        g, row0, row1, [&](const Vec3& t) { return Gdop_Of(Covariance_Against(m, ref, t)); }, out);
}

void Map_Rows_DTFO(const Model_DTFO& m, const Linear_DTFO& ref, const Grid_Axes& g, int row0,
                   int row1, double* out) {
    Map_Rows_DTFO_On(Best_Kernel_Target(), m, ref, g, row0, row1, out);
}

void Map_Rows_DTFO_Reference(const Model_DTFO& m, const Linear_DTFO& ref, const Grid_Axes& g,
                             int row0, int row1, double* out) {
    Scan_Rows(
        g, row0, row1, [&](const Vec3& t) { return Gdop_Of(Covariance_Against(m, ref, t)); }, out);
}

void Map_Rows_2DFO(const Model_2DFO& m, const Linear_2DFO& ref, const Grid_Axes& g, int row0,
                   int row1, double* out) {
    Map_Rows_2DFO_On(Best_Kernel_Target(), m, ref, g, row0, row1, out);
}

void Map_Rows_2DFO_Reference(const Model_2DFO& m, const Linear_2DFO& ref, const Grid_Axes& g,
                             int row0, int row1, double* out) {
    // The two noises add: with sigmaFreq 1 Hz, Prepare_2DFO puts 2 Hz^2 on the diagonal, and a ref
    // made from the same model raises it to 4 Hz^2.
    Scan_Rows(
        g, row0, row1, [&](const Vec3& t) { return Gdop_Of(Covariance_Against(m, ref, t)); }, out);
}

}  // namespace gdop
