/*
 * Runs a batch of 3x3 inverses on the chosen target: one matrix at a time through Matrix_Inverse
 * for the reference, or through the lane template otherwise.
 */
#include "kernels/inverse_batch.h"

#include <cstring>

#include "linalg/lanes_scalar.h"
#if defined(__SSE2__)
#include "linalg/lanes_sse2.h"
#endif

namespace gdop_test {

void Matrix_Inverse_Batch(gdop::Kernel_Target t, double* m, bool* ok, int n) {
    using gdop::Kernel_Target;
    switch (t) {
        case Kernel_Target::Reference:
            for (int i = 0; i < n; ++i) {
                gdop::Matrix3 a;
                // The copy back happens whether or not the inverse completed, so ok[i] must be
                // read before matrix i is used.
                std::memcpy(a.data(), m + 9 * i, sizeof a);
                ok[i] = gdop::Matrix_Inverse(a);
                std::memcpy(m + 9 * i, a.data(), sizeof a);
            }
            return;
        case Kernel_Target::Scalar:
            Inverse_Batch<gdop::Lanes_Scalar>(m, ok, n);
            return;
        case Kernel_Target::Sse2:
#if defined(__SSE2__)
            Inverse_Batch<gdop::Lanes_Sse2>(m, ok, n);
#endif
            return;
        // Where the instance is not built in, the case leaves m and ok untouched.
        case Kernel_Target::Avx2:
#if defined(GDOP_HAVE_AVX2)
            Inverse_Batch_Avx2(m, ok, n);
#endif
            return;
        case Kernel_Target::Avx512:
#if defined(GDOP_HAVE_AVX512)
            Inverse_Batch_Avx512(m, ok, n);
#endif
            return;
    }
}

}  // namespace gdop_test
