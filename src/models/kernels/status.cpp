// The status pass's run-time choice, and its baseline instances (one node
// at a time; SSE2's two lanes on x86).
#include "models/kernels/status.h"

#include "linalg/lanes_scalar.h"
#include "linalg/lanes_sse2.h"

namespace gdop {

void Mark_Map_Row_On(Kernel_Target t, const Horizon_Test& h, double latDeg, int n,
                     const double* cosLon, const double* sinLon, const Status_Row& out) {
    // The target is settled before the switch, so the AVX cases are reached only on a machine that
    // can run them.
    if (!Kernel_Target_Available(t)) t = Fastest_Kernel_Target();
    // With no satellites Group_Bits skips the horizon test and never reads the row, so an empty
    // one saves the trigonometry.
    const Horizon_Row r = h.n > 0 ? Horizon_Row_Of(latDeg) : Horizon_Row{};
    switch (t) {
#if defined(GDOP_HAVE_AVX512)
        case Kernel_Target::Avx512:
            return Mark_Row_Avx512(h, r, n, cosLon, sinLon, out);
#endif
#if defined(GDOP_HAVE_AVX2)
        case Kernel_Target::Avx2:
            return Mark_Row_Avx2(h, r, n, cosLon, sinLon, out);
#endif
#if defined(__SSE2__)
        case Kernel_Target::Sse2:
            return Mark_Row<Lanes_Sse2>(h, r, n, cosLon, sinLon, out);
#endif
        // Reference and Scalar land here, as would a target whose case is not compiled in; the
        // same template then runs one node at a time.
        default:
            return Mark_Row<Lanes_Scalar>(h, r, n, cosLon, sinLon, out);
    }
}

void Mark_Map_Row(const Horizon_Test& h, double latDeg, int n, const double* cosLon,
                  const double* sinLon, const Status_Row& out) {
    Mark_Map_Row_On(Best_Kernel_Target(), h, latDeg, n, cosLon, sinLon, out);
}

}  // namespace gdop
