// The AVX2 instances of the row kernels. This unit alone is compiled with
// -mavx2 (never -mfma; contraction is off for the whole project), and it
// instantiates only templates over Lanes_Avx2, so no code compiled for AVX2
// can stand in for a baseline function at link time.
//
// As the AVX-512 kernels, these run blocks of four groups (here of four
// nodes) stage by stage, so that the processor overlaps the groups' chains
// (map_kernels.h, docs/performance.md).
#include "models/kernels/kernels_avx2.h"

#if defined(__AVX2__)
#include "linalg/lanes_avx2.h"

namespace gdop {

namespace {
constexpr int kBlock = 4;  // groups per block
}  // namespace

void Rows_2X1D_Avx2(const Kernel_2X1D& k, const Row_Nodes& row, double* out, Node_Fallback fallback,
                    const void* model) {
    Rows_2X1D<Lanes_Avx2, false, kBlock>(k, row, out, fallback, model);
}

void Rows_DTFO_Avx2(const Kernel_DTFO& k, const Row_Nodes& row, double* out, Node_Fallback fallback,
                    const void* model) {
    Rows_DTFO<Lanes_Avx2, false, kBlock>(k, row, out, fallback, model);
}

void Rows_2DFO_Avx2(const Kernel_2DFO& k, const Row_Nodes& row, double* out, Node_Fallback fallback,
                    const void* model) {
    Rows_2DFO<Lanes_Avx2, false, kBlock>(k, row, out, fallback, model);
}

}  // namespace gdop
#endif
