// The row kernels against a reference emitter (map_kernels.h, Referenced),
// one function per geometry and lane set. Each lane set's instances are
// compiled in a unit of their own (kernels_referenced.cpp for the scalar and
// SSE2 lanes, kernels_avx2_referenced.cpp, kernels_avx512_referenced.cpp),
// apart from the kernels without a reference, so adding them leaves the
// code of those, which the map exports run, as it was.
#pragma once

#include "models/kernels/map_kernels.h"

namespace gdop {

#define GDOP_REFERENCED_ROWS(suffix)                                                              \
    void Rows_2X1D_##suffix##_Referenced(const Kernel_2X1D& k, const Row_Nodes& row, double* out, \
                                         Node_Fallback fallback, const void* model);              \
    void Rows_DTFO_##suffix##_Referenced(const Kernel_DTFO& k, const Row_Nodes& row, double* out, \
                                         Node_Fallback fallback, const void* model);              \
    void Rows_2DFO_##suffix##_Referenced(const Kernel_2DFO& k, const Row_Nodes& row, double* out, \
                                         Node_Fallback fallback, const void* model);

GDOP_REFERENCED_ROWS(Scalar)
#if defined(__SSE2__)
GDOP_REFERENCED_ROWS(Sse2)
#endif
#if defined(GDOP_HAVE_AVX2) || defined(__AVX2__)
GDOP_REFERENCED_ROWS(Avx2)
#endif
#if defined(GDOP_HAVE_AVX512) || defined(__AVX512F__)
GDOP_REFERENCED_ROWS(Avx512)
#endif

#undef GDOP_REFERENCED_ROWS

// GDOP_DEFINE_REFERENCED_ROWS(suffix, lanes, block, blockFo, split) -- the
// three functions above for one lane set, in the unit compiled for it, in
// the arrangement of that lane set's kernels without a reference: blocks of
// `block` groups for 2X1D, of `blockFo` for DTFO and 2DFO, whose lines of
// sight are a stage of their own when split is true (map_kernels.h).
#define GDOP_DEFINE_REFERENCED_ROWS(suffix, lanes, block, blockFo, split)                         \
    void Rows_2X1D_##suffix##_Referenced(const Kernel_2X1D& k, const Row_Nodes& row, double* out, \
                                         Node_Fallback fallback, const void* model) {             \
        Rows_2X1D<lanes, true, block>(k, row, out, fallback, model);                              \
    }                                                                                             \
    void Rows_DTFO_##suffix##_Referenced(const Kernel_DTFO& k, const Row_Nodes& row, double* out, \
                                         Node_Fallback fallback, const void* model) {             \
        Rows_DTFO<lanes, true, blockFo, split>(k, row, out, fallback, model);                     \
    }                                                                                             \
    void Rows_2DFO_##suffix##_Referenced(const Kernel_2DFO& k, const Row_Nodes& row, double* out, \
                                         Node_Fallback fallback, const void* model) {             \
        Rows_2DFO<lanes, true, blockFo, split>(k, row, out, fallback, model);                     \
    }

}  // namespace gdop
