// dispatch -- which row kernel computes a map, chosen per call at run time.
//
// Kernel_Target names the ways to fill map rows: Reference is the plain
// per-node sequence (Covariance_X + Gdop_Of); Scalar, Sse2, Avx2 and Avx512
// are the lane-wise kernels of map_kernels.h with 1, 2, 4 and 8 lanes (the
// AVX-512 kernel steps two groups of 8 at once). All give the same doubles
// bit for bit (NaN payloads aside). Map_Rows_X (model_*.h) uses
// Best_Kernel_Target(); the _On variants let tests and benchmarks pick.
#pragma once

#include <string>

#include "grid/grid.h"
#include "models/kernels/map_kernels.h"
#include "models/model_2dfo.h"
#include "models/model_2x1d.h"
#include "models/model_dtfo.h"

namespace gdop {

enum class Kernel_Target { Reference, Scalar, Sse2, Avx2, Avx512 };

// Kernel_Target_Available -- whether t can run here: Reference and Scalar
// always; Sse2 on x86 builds; Avx2 and Avx512 when the library was built
// with their unit, the processor has the instructions (AVX2; AVX-512F) and
// the operating system saves their registers (XGETBV: the YMM state; the
// opmask and ZMM state as well).
bool Kernel_Target_Available(Kernel_Target t);

// Fastest_Kernel_Target -- Avx512, else Avx2, else Sse2, else Scalar: the
// first available.
Kernel_Target Fastest_Kernel_Target();

// Best_Kernel_Target -- the kernel that maps use: the one the environment
// variable GDOP_FORCE_KERNEL names (scalar, sse2, avx2 or avx512; for tests
// and benchmarks), else Fastest_Kernel_Target(). Read once per process; a
// value that names no kernel, or one this machine cannot run, is refused:
// the message goes to standard error and the process aborts, since a test
// or benchmark that asked for a kernel must not silently run another.
Kernel_Target Best_Kernel_Target();

// Forced_Kernel_Target -- what Best_Kernel_Target makes of the value v of
// GDOP_FORCE_KERNEL (null or empty: not set): the fastest target, or the
// target v names; false, with the reason in message, when v names no
// kernel or one that is not available here.
bool Forced_Kernel_Target(const char* v, Kernel_Target& t, std::string& message);

// Kernel_Target_Name -- "reference", "scalar", "sse2", "avx2" or "avx512".
const char* Kernel_Target_Name(Kernel_Target t);

// Kernel_Of -- the constants of a map call for the lane-wise kernels. False
// when the model is outside what they are exact for: S not of the form s I,
// R not diag(r11, r22, 0), s negative, or s or R not finite. The plain
// sequence then computes the map.
bool Kernel_Of(const Model_2X1D& m, Kernel_2X1D& k);
bool Kernel_Of(const Model_DTFO& m, Kernel_DTFO& k);
bool Kernel_Of(const Model_2DFO& m, Kernel_2DFO& k);

// Kernel_Of(m, ref, k) -- the same for a map measured against a reference
// emitter linearised as ref (models/options.h): ref's B rows and R +
// R(reference), for the referenced kernels only (kernels_referenced.h: a
// kernel without a reference would ignore the rows); false when that
// summed R is outside what the kernels are exact for (as above).
bool Kernel_Of(const Model_2X1D& m, const Linear_2X1D& ref, Kernel_2X1D& k);
bool Kernel_Of(const Model_DTFO& m, const Linear_DTFO& ref, Kernel_DTFO& k);
bool Kernel_Of(const Model_2DFO& m, const Linear_2DFO& ref, Kernel_2DFO& k);

// Map_Rows_X_On -- as Map_Rows_X, with target t (an unavailable target
// falls back to Fastest_Kernel_Target()).
void Map_Rows_2X1D_On(Kernel_Target t, const Model_2X1D& m, const Grid_Axes& g, int row0, int row1,
                      double* out);
void Map_Rows_DTFO_On(Kernel_Target t, const Model_DTFO& m, const Grid_Axes& g, int row0, int row1,
                      double* out);
void Map_Rows_2DFO_On(Kernel_Target t, const Model_2DFO& m, const Grid_Axes& g, int row0, int row1,
                      double* out);

// Map_Rows_X_On(t, m, ref, ...) -- as Map_Rows_X(m, ref, ...) (rows.h),
// with target t; Reference is Map_Rows_X_Reference(m, ref, ...).
void Map_Rows_2X1D_On(Kernel_Target t, const Model_2X1D& m, const Linear_2X1D& ref,
                      const Grid_Axes& g, int row0, int row1, double* out);
void Map_Rows_DTFO_On(Kernel_Target t, const Model_DTFO& m, const Linear_DTFO& ref,
                      const Grid_Axes& g, int row0, int row1, double* out);
void Map_Rows_2DFO_On(Kernel_Target t, const Model_2DFO& m, const Linear_2DFO& ref,
                      const Grid_Axes& g, int row0, int row1, double* out);

// Row_Nodes_Of -- grid row i of g as the row kernels take it: the row's
// part of the node conversion at height 0 (Geo_Row_Of) and the columns'
// cosines and sines, which g keeps.
Row_Nodes Row_Nodes_Of(const Grid_Axes& g, int i);

// Rows_On -- one row by target t's lane-wise kernel (as Map_Rows_X_On does
// for each row), with the given fallback; false, writing nothing, when t is
// Reference or not available here. For tests that watch the fallback.
bool Rows_On(Kernel_Target t, const Kernel_2X1D& k, const Row_Nodes& row, double* out,
             Node_Fallback fallback, const void* model);
bool Rows_On(Kernel_Target t, const Kernel_DTFO& k, const Row_Nodes& row, double* out,
             Node_Fallback fallback, const void* model);
bool Rows_On(Kernel_Target t, const Kernel_2DFO& k, const Row_Nodes& row, double* out,
             Node_Fallback fallback, const void* model);

}  // namespace gdop
