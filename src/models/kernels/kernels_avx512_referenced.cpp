// The AVX-512 instances of the row kernels against a reference emitter,
// compiled with the options of kernels_avx512.cpp and in the same
// arrangement (blocks of groups of eight run stage by stage), in a unit
// apart from the kernels without a reference.
#include "models/kernels/kernels_referenced.h"

#if defined(__AVX512F__)
#include "linalg/lanes_avx512.h"

namespace gdop {

GDOP_DEFINE_REFERENCED_ROWS(Avx512, Lanes_Avx512, 4, 8, true)

}  // namespace gdop
#endif
