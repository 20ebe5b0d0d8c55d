// The fold's counting loops in AVX2. This unit alone is compiled with
// -mavx2 and instantiates only templates over its own tag.
#include "engine/fold_lanes.h"

namespace gdop {

Fold_Loops Fold_Loops_Avx2() {
    return Fold_Loops_Of<Fold_Avx2>();
}

}  // namespace gdop
