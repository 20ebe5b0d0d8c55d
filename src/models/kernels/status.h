// status -- a map row's horizon test and status pass (status_rows.h) on the
// widest lanes this machine runs, chosen at run time as the row kernels
// are (dispatch.h): every target decides every node alike.
#pragma once

#include "geo/visibility.h"
#include "models/kernels/dispatch.h"
#include "models/kernels/status_rows.h"

namespace gdop {

// Mark_Map_Row -- the n nodes of a map row at latitude latDeg (deg, height
// 0), at the longitudes whose cosines and sines are cosLon[j], sinLon[j]:
// the nodes that do not see every satellite of h set to NaN in out.gdop
// and out.sources, and every node's status written (status_rows.h). By
// Best_Kernel_Target()'s lanes.
void Mark_Map_Row(const Horizon_Test& h, double latDeg, int n, const double* cosLon,
                  const double* sinLon, const Status_Row& out);

// Mark_Map_Row_On -- the same by target t's lanes (Reference and Scalar:
// one node at a time; an unavailable target falls back to
// Fastest_Kernel_Target()).
void Mark_Map_Row_On(Kernel_Target t, const Horizon_Test& h, double latDeg, int n,
                     const double* cosLon, const double* sinLon, const Status_Row& out);

// The instances compiled for AVX2 and AVX-512 (status_avx2.cpp,
// status_avx512.cpp); call only when their target is available.
void Mark_Row_Avx2(const Horizon_Test& h, const Horizon_Row& r, int n, const double* cosLon,
                   const double* sinLon, const Status_Row& out);
void Mark_Row_Avx512(const Horizon_Test& h, const Horizon_Row& r, int n, const double* cosLon,
                     const double* sinLon, const Status_Row& out);

}  // namespace gdop
