// The status pass in AVX2's four lanes. This unit alone is compiled with
// -mavx2 (never -mfma) and instantiates only templates over Lanes_Avx2, so no code
// compiled for it stands in for a baseline function at link time.
#include "models/kernels/status.h"

#if defined(__AVX2__)
#include "linalg/lanes_avx2.h"

namespace gdop {

void Mark_Row_Avx2(const Horizon_Test& h, const Horizon_Row& r, int n, const double* cosLon,
                   const double* sinLon, const Status_Row& out) {
    Mark_Row<Lanes_Avx2>(h, r, n, cosLon, sinLon, out);
}

}  // namespace gdop
#endif
