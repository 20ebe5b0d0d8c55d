// The scalar and SSE2 instances of the row kernels against a reference
// emitter, kept out of dispatch.cpp, which holds those without one.
#include "models/kernels/kernels_referenced.h"

#include "linalg/lanes_scalar.h"
#include "linalg/lanes_sse2.h"

namespace gdop {

GDOP_DEFINE_REFERENCED_ROWS(Scalar, Lanes_Scalar, 1, 1, false)
#if defined(__SSE2__)
GDOP_DEFINE_REFERENCED_ROWS(Sse2, Lanes_Sse2, 1, 1, false)
#endif

}  // namespace gdop
