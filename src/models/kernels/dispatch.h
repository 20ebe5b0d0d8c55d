// dispatch -- which row kernel computes a map, chosen per call at run time.
//
// Kernel_Target names the ways to fill map rows: Reference is the plain
// per-node sequence (Covariance_X + Gdop_Of); Scalar, Sse2 and Avx2 are the
// lane-wise kernels of map_kernels.h with 1, 2 and 4 lanes. All give the
// same doubles bit for bit (NaN payloads aside). Map_Rows_X (model_*.h)
// uses Best_Kernel_Target(); the _On variants let tests and benchmarks pick.
#pragma once

#include "grid/grid.h"
#include "models/kernels/map_kernels.h"
#include "models/model_2dfo.h"
#include "models/model_2x1d.h"
#include "models/model_dtfo.h"

namespace gdop {

enum class Kernel_Target { Reference, Scalar, Sse2, Avx2 };

// Kernel_Target_Available -- whether t can run here: Reference and Scalar
// always; Sse2 on x86 builds; Avx2 when the library was built with its unit
// and the processor (and operating system) support AVX2.
bool Kernel_Target_Available(Kernel_Target t);

// Best_Kernel_Target -- Avx2, else Sse2, else Scalar, the first available.
Kernel_Target Best_Kernel_Target();

// Kernel_Target_Name -- "reference", "scalar", "sse2" or "avx2".
const char* Kernel_Target_Name(Kernel_Target t);

// Kernel_Of -- the constants of a map call for the lane-wise kernels. False
// when the model is outside what they are exact for: S not of the form s I,
// R not diag(r11, r22, 0), s negative, or s or R not finite. The plain
// sequence then computes the map.
bool Kernel_Of(const Model_2X1D& m, Kernel_2X1D& k);
bool Kernel_Of(const Model_DTFO& m, Kernel_DTFO& k);
bool Kernel_Of(const Model_2DFO& m, Kernel_2DFO& k);

// Map_Rows_X_On -- as Map_Rows_X, with target t (an unavailable target
// falls back to Best_Kernel_Target()).
void Map_Rows_2X1D_On(Kernel_Target t, const Model_2X1D& m, const Grid_Axes& g, int row0, int row1,
                      double* out);
void Map_Rows_DTFO_On(Kernel_Target t, const Model_DTFO& m, const Grid_Axes& g, int row0, int row1,
                      double* out);
void Map_Rows_2DFO_On(Kernel_Target t, const Model_2DFO& m, const Grid_Axes& g, int row0, int row1,
                      double* out);

}  // namespace gdop
