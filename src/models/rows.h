// rows -- GDOP of a prepared model over rows of a map grid: the values the
// map exports store, by the fastest row kernel (kernels/dispatch.h) or the
// plain node-by-node sequence every kernel must equal bit for bit.
#pragma once

#include "grid/grid.h"
#include "models/model_2dfo.h"
#include "models/model_2x1d.h"
#include "models/model_dtfo.h"

namespace gdop {

// Map_Rows_X -- GDOP (m) at the nodes of rows [row0, row1) of g, row i
// column j to out[(i - row0)*nLon + j], nodes at height 0: the values the
// map export of geometry X stores. Computed by the fastest lane-wise
// kernel the processor offers; every value is bit for bit that of
// Map_Rows_X_Reference. Rows are independent, so disjoint row ranges may
// be filled from several threads at once.
void Map_Rows_2X1D(const Model_2X1D& m, const Grid_Axes& g, int row0, int row1, double* out);
void Map_Rows_DTFO(const Model_DTFO& m, const Grid_Axes& g, int row0, int row1, double* out);
void Map_Rows_2DFO(const Model_2DFO& m, const Grid_Axes& g, int row0, int row1, double* out);

// Map_Rows_X_Reference -- the same values by the plain sequence,
// Gdop_Of(Covariance_X(m, T)) node by node.
void Map_Rows_2X1D_Reference(const Model_2X1D& m, const Grid_Axes& g, int row0, int row1,
                             double* out);
void Map_Rows_DTFO_Reference(const Model_DTFO& m, const Grid_Axes& g, int row0, int row1,
                             double* out);
void Map_Rows_2DFO_Reference(const Model_2DFO& m, const Grid_Axes& g, int row0, int row1,
                             double* out);

// Map_Rows_X(m, ref, ...) -- the same nodes measured against a reference
// emitter whose linearisation (with its own R) is ref (models/options.h):
// Gdop_Of(Covariance_Against(m, ref, T)) at each node, computed by the
// fastest lane-wise kernel, every value bit for bit that of
// Map_Rows_X_Reference(m, ref, ...), the plain sequence node by node.
void Map_Rows_2X1D(const Model_2X1D& m, const Linear_2X1D& ref, const Grid_Axes& g, int row0,
                   int row1, double* out);
void Map_Rows_DTFO(const Model_DTFO& m, const Linear_DTFO& ref, const Grid_Axes& g, int row0,
                   int row1, double* out);
void Map_Rows_2DFO(const Model_2DFO& m, const Linear_2DFO& ref, const Grid_Axes& g, int row0,
                   int row1, double* out);
void Map_Rows_2X1D_Reference(const Model_2X1D& m, const Linear_2X1D& ref, const Grid_Axes& g,
                             int row0, int row1, double* out);
void Map_Rows_DTFO_Reference(const Model_DTFO& m, const Linear_DTFO& ref, const Grid_Axes& g,
                             int row0, int row1, double* out);
void Map_Rows_2DFO_Reference(const Model_2DFO& m, const Linear_2DFO& ref, const Grid_Axes& g,
                             int row0, int row1, double* out);

}  // namespace gdop
