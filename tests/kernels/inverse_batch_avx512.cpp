// The AVX-512 instance of the batch inverse, two registers per step as the
// AVX-512 map kernels run; this unit alone of the test is compiled with
// -mavx512f, and called only where the processor and the operating system
// support AVX-512.
#include "kernels/inverse_batch.h"
#include "linalg/lanes_avx512.h"
#include "linalg/lanes_pair.h"

namespace gdop_test {

void Inverse_Batch_Avx512(double* m, bool* ok, int n) {
    Inverse_Batch<gdop::Lanes_Pair<gdop::Lanes_Avx512>>(m, ok, n);
}

}  // namespace gdop_test
