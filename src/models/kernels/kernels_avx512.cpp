// The AVX-512 instances of the row kernels. This unit alone is compiled with
// -mavx512f (contraction stays off, as for the whole project), and it
// instantiates only templates over its own lane sets, so no code compiled
// for AVX-512 can stand in for a baseline function at link time.
//
// Each step takes two groups of eight nodes (Lanes_Pair): one group's nodes
// are a chain of dependent divisions and square roots some 160 cycles long,
// which on its own leaves the divider and the other pipes waiting; two
// independent chains interleaved keep them busy. Measured on an AMD Zen 5
// (docs/performance.md), two groups per step beat one for every geometry.
#include "models/kernels/kernels_avx512.h"

#if defined(__AVX512F__)
#include "linalg/lanes_avx512.h"
#include "linalg/lanes_pair.h"

namespace gdop {

namespace {
using Lanes = Lanes_Pair<Lanes_Avx512>;
}  // namespace

void Rows_2X1D_Avx512(const Kernel_2X1D& k, const Row_Nodes& row, double* out,
                      Node_Fallback fallback, const void* model) {
    Rows_2X1D<Lanes>(k, row, out, fallback, model);
}

void Rows_DTFO_Avx512(const Kernel_DTFO& k, const Row_Nodes& row, double* out,
                      Node_Fallback fallback, const void* model) {
    Rows_DTFO<Lanes>(k, row, out, fallback, model);
}

void Rows_2DFO_Avx512(const Kernel_2DFO& k, const Row_Nodes& row, double* out,
                      Node_Fallback fallback, const void* model) {
    Rows_2DFO<Lanes>(k, row, out, fallback, model);
}

}  // namespace gdop
#endif
