// inverse_lanes -- Matrix_Inverse for several 3x3 matrices at once.
//
// Lane l of m[0..9) is one row-major matrix. Every lane goes through the
// elimination of Matrix_Inverse (matrix3.h) with the same operations in the
// same order, so a lane that completes holds exactly the double that
// Matrix_Inverse gives for that matrix. The pivot search becomes a per-lane
// selection: the first element in row-major order whose |value| is strictly
// greater than the best so far (NaN never chosen), the singular test
// max + 1.0 == 1.0 per lane, and the row and column swaps blends.
#pragma once

#include "linalg/lanes.h"

namespace gdop {

namespace lanes_detail {

#if defined(__GNUC__)
#define GDOP_LANES_INLINE inline __attribute__((always_inline))
#else
#define GDOP_LANES_INLINE inline
#endif

// One elimination step k, with k fixed at compile time so that every index
// below is a constant and the matrix stays in registers.
template <int k, class L>
GDOP_LANES_INLINE void Inverse_Step(Lane<L> m[9], Lane_Mask<L>& singular, Lane<L>& pivRow,
                                    Lane<L>& pivCol) {
    using D = Lane<L>;
    const D zero = D::Set(0.0);
    const D one = D::Set(1.0);
    D max = zero;
    D pr = D::Set(k);
    D pc = D::Set(k);
    for (int r = k; r < 3; ++r)
        for (int c = k; c < 3; ++c) {
            const D v = Abs(m[3 * r + c]);
            const Lane_Mask<L> better = v > max;
            max = Select(better, v, max);
            pr = Select(better, D::Set(r), pr);
            pc = Select(better, D::Set(c), pc);
        }
    singular = singular | (max + one == one);
    pivRow = pr;
    pivCol = pc;
    for (int r = k + 1; r < 3; ++r) {
        const Lane_Mask<L> here = pr == D::Set(r);
        for (int c = 0; c < 3; ++c)
            Swap_If(here, m[3 * k + c], m[3 * r + c]);
    }
    for (int c = k + 1; c < 3; ++c) {
        const Lane_Mask<L> here = pc == D::Set(c);
        for (int r = 0; r < 3; ++r)
            Swap_If(here, m[3 * r + k], m[3 * r + c]);
    }
    const D pivot = one / m[4 * k];
    m[4 * k] = pivot;
    for (int c = 0; c < 3; ++c)
        if (c != k) m[3 * k + c] = m[3 * k + c] * pivot;
    for (int r = 0; r < 3; ++r) {
        if (r == k) continue;
        for (int c = 0; c < 3; ++c)
            if (c != k) m[3 * r + c] = m[3 * r + c] - m[3 * k + c] * m[3 * r + k];
    }
    for (int r = 0; r < 3; ++r)
        if (r != k) m[3 * r + k] = -(pivot * m[3 * r + k]);
}

// Undoes the swaps of step k: rows by its pivot column, then columns by
// its pivot row.
template <int k, class L>
GDOP_LANES_INLINE void Inverse_Undo(Lane<L> m[9], Lane<L> pivRow, Lane<L> pivCol) {
    using D = Lane<L>;
    for (int j = k + 1; j < 3; ++j) {
        const Lane_Mask<L> here = pivCol == D::Set(j);
        for (int c = 0; c < 3; ++c)
            Swap_If(here, m[3 * k + c], m[3 * j + c]);
    }
    for (int j = k + 1; j < 3; ++j) {
        const Lane_Mask<L> here = pivRow == D::Set(j);
        for (int r = 0; r < 3; ++r)
            Swap_If(here, m[3 * r + k], m[3 * r + j]);
    }
}

}  // namespace lanes_detail

// Matrix_Inverse_Lanes -- inverts every lane of m in place. Returns the
// lanes in which some step failed the singular test; those lanes hold
// values of no meaning (their elimination went on regardless) and the
// caller must discard them, as it discards a false Matrix_Inverse.
template <class L>
GDOP_LANES_INLINE Lane_Mask<L> Matrix_Inverse_Lanes(Lane<L> m[9]) {
    using namespace lanes_detail;
    const Lane<L> zero = Lane<L>::Set(0.0);
    Lane_Mask<L> singular = zero != zero;
    Lane<L> pivRow[3], pivCol[3];
    Inverse_Step<0>(m, singular, pivRow[0], pivCol[0]);
    Inverse_Step<1>(m, singular, pivRow[1], pivCol[1]);
    Inverse_Step<2>(m, singular, pivRow[2], pivCol[2]);
    // Step 3 has the single candidate (3, 3): a lane that passed its
    // singular test pivoted there, so only steps 2 and 1 are undone.
    Inverse_Undo<1>(m, pivRow[1], pivCol[1]);
    Inverse_Undo<0>(m, pivRow[0], pivCol[0]);
    return singular;
}

}  // namespace gdop
