// The fold's counting loops in AVX-512F. This unit alone is compiled with
// -mavx512f and instantiates only templates over its own tag.
#include "engine/fold_lanes.h"

namespace gdop {

Fold_Loops Fold_Loops_Avx512() {
    return Fold_Loops_Of<Fold_Avx512>();
}

}  // namespace gdop
