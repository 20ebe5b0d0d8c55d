// The AVX-512 instances of the row kernels. This unit alone is compiled with
// -mavx512f (contraction stays off, as for the whole project), and it
// instantiates only templates over its own lane sets, so no code compiled
// for AVX-512 can stand in for a baseline function at link time.
//
// The kernels run blocks of groups of eight nodes stage by stage
// (map_kernels.h): one group's nodes are a chain of dependent divisions and
// square roots some 150 cycles long, which on its own leaves the divider and
// the other pipes waiting; each stage's loop over the block's independent
// groups lets the processor overlap them. For DTFO and 2DFO the front is two
// stages, the lines of sight (square roots and divisions) and the rest.
// Measured on an AMD Zen 5 (docs/performance.md): blocks of 4 groups for
// 2X1D and of 8 for DTFO and 2DFO beat blocks of 2, 3 and 16, two groups
// interleaved per step (Lanes_Pair) with or without the stages, and one
// group per step.
#include "models/kernels/kernels_avx512.h"

#if defined(__AVX512F__)
#include "linalg/lanes_avx512.h"

namespace gdop {

namespace {
// Groups per block: 2X1D, whose front is one stage, and DTFO and 2DFO,
// whose lines of sight are a stage of their own.
constexpr int kBlock = 4, kBlockSplit = 8;
}  // namespace

void Rows_2X1D_Avx512(const Kernel_2X1D& k, const Row_Nodes& row, double* out,
                      Node_Fallback fallback, const void* model) {
    Rows_2X1D<Lanes_Avx512, false, kBlock>(k, row, out, fallback, model);
}

void Rows_DTFO_Avx512(const Kernel_DTFO& k, const Row_Nodes& row, double* out,
                      Node_Fallback fallback, const void* model) {
    Rows_DTFO<Lanes_Avx512, false, kBlockSplit, true>(k, row, out, fallback, model);
}

void Rows_2DFO_Avx512(const Kernel_2DFO& k, const Row_Nodes& row, double* out,
                      Node_Fallback fallback, const void* model) {
    Rows_2DFO<Lanes_Avx512, false, kBlockSplit, true>(k, row, out, fallback, model);
}

}  // namespace gdop
#endif
