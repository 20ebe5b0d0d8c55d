// The AVX2 instance of the batch inverse; this unit alone of the test is
// compiled with -mavx2, and called only where the processor has AVX2.
#include "kernels/inverse_batch.h"
#include "linalg/lanes_avx2.h"

namespace gdop_test {

void Inverse_Batch_Avx2(double* m, bool* ok, int n) {
    Inverse_Batch<gdop::Lanes_Avx2>(m, ok, n);
}

}  // namespace gdop_test
