// kernels_avx512 -- the row kernels compiled for AVX-512 (kernels_avx512.cpp).
//
// Defined only when the library is built with GDOP_HAVE_AVX512; call them
// only after Kernel_Target_Available(Kernel_Target::Avx512) (dispatch.h).
#pragma once

#include "models/kernels/map_kernels.h"

namespace gdop {

void Rows_2X1D_Avx512(const Kernel_2X1D& k, const Row_Nodes& row, double* out,
                      Node_Fallback fallback, const void* model);
void Rows_DTFO_Avx512(const Kernel_DTFO& k, const Row_Nodes& row, double* out,
                      Node_Fallback fallback, const void* model);
void Rows_2DFO_Avx512(const Kernel_2DFO& k, const Row_Nodes& row, double* out,
                      Node_Fallback fallback, const void* model);

}  // namespace gdop
