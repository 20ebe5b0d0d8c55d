// The AVX2 instances of the row kernels against a reference emitter,
// compiled with -mavx2 as kernels_avx2.cpp is (and for the same reasons),
// in a unit apart from the kernels without a reference.
#include "models/kernels/kernels_referenced.h"

#if defined(__AVX2__)
#include "linalg/lanes_avx2.h"

namespace gdop {

GDOP_DEFINE_REFERENCED_ROWS(Avx2, Lanes_Avx2, 4, 4, false)

}  // namespace gdop
#endif
