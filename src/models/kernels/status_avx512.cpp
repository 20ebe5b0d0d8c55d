// The status pass in AVX-512's eight lanes. This unit alone is compiled with
// -mavx512f and instantiates only templates over Lanes_Avx512, so no code
// compiled for it stands in for a baseline function at link time.
#include "models/kernels/status.h"

#if defined(__AVX512F__)
#include "linalg/lanes_avx512.h"

namespace gdop {

void Mark_Row_Avx512(const Horizon_Test& h, const Horizon_Row& r, int n, const double* cosLon,
                     const double* sinLon, const Status_Row& out) {
    Mark_Row<Lanes_Avx512>(h, r, n, cosLon, sinLon, out);
}

}  // namespace gdop
#endif
