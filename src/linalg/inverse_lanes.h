// inverse_lanes -- Matrix_Inverse for several 3x3 matrices at once.
//
// Lane l of m[0..9) is one row-major matrix. Every lane goes through the
// elimination of Matrix_Inverse (matrix3.h) with the same operations in the
// same order, so a lane that completes holds exactly the doubles that
// Matrix_Inverse gives for that matrix. Two ways:
//  - Matrix_Inverse_Lanes: the pivot search becomes a per-lane selection
//    (the first element in row-major order whose |value| is strictly greater
//    than the best so far, NaN never chosen), the singular test
//    max + 1.0 == 1.0 is taken per lane, and the swaps are blends.
//  - Inverse_Pattern<P>: all lanes pivot as pattern P says (the positions of
//    the pivots of steps 1 and 2), so the swaps are fixed at compile time and
//    cost nothing; each lane checks that the pivot search would have chosen
//    exactly those pivots, and lanes that fail must be redone by the first
//    way. Neighbouring map nodes nearly always share their pivots.
#pragma once

#include <type_traits>
#include <utility>

#include "linalg/lanes.h"

namespace gdop {

#if defined(__GNUC__)
#define GDOP_LANES_INLINE inline __attribute__((always_inline))
#else
#define GDOP_LANES_INLINE inline
#endif

// Pivot patterns: step 1 pivots at (r0, c0), 0-based over the matrix; step 2
// at (r1, c1) with r1, c1 in {1, 2}, after step 1's swaps; step 3 always at
// (2, 2). Pattern = (3 r0 + c0) * 4 + 2 (r1 - 1) + (c1 - 1), 0 to 35.
inline constexpr int kPivotPatterns = 36;

namespace lanes_detail {

template <class L>
GDOP_LANES_INLINE void Swap(Lane<L>& a, Lane<L>& b) {
    const Lane<L> t = a;
    a = b;
    b = t;
}

// Steps 5 to 8 of elimination step k, after the swaps; shared by both ways so
// that they cannot differ in any operation.
template <int k, class L>
GDOP_LANES_INLINE void Eliminate(Lane<L> m[9]) {
    const Lane<L> pivot = Lane<L>::Set(1.0) / m[4 * k];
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

// One step k by per-lane search and blends.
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
    Eliminate<k>(m);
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

// One step k with its pivot fixed at (R, C): checks per lane that the search
// picks exactly (R, C) -- |m(R, C)| > 0, every element before it in
// row-major order neither >= it nor anything but smaller or NaN, every
// element after it not > it -- then swaps at compile time and eliminates.
template <int k, int R, int C, class L>
GDOP_LANES_INLINE void Pattern_Step(Lane<L> m[9], Lane_Mask<L>& chosen, Lane_Mask<L>& singular) {
    using D = Lane<L>;
    const D one = D::Set(1.0);
    const D piv = Abs(m[3 * R + C]);
    Lane_Mask<L> ok = piv > D::Set(0.0);
    for (int r = k; r < 3; ++r)
        for (int c = k; c < 3; ++c) {
            if (3 * r + c < 3 * R + C) ok = ok & Not_Ge(Abs(m[3 * r + c]), piv);
            if (3 * r + c > 3 * R + C) ok = ok & Not_Gt(Abs(m[3 * r + c]), piv);
        }
    chosen = chosen & ok;
    singular = singular | (piv + one == one);
    if (R != k)
        for (int c = 0; c < 3; ++c)
            Swap(m[3 * k + c], m[3 * R + c]);
    if (C != k)
        for (int r = 0; r < 3; ++r)
            Swap(m[3 * r + k], m[3 * r + C]);
    Eliminate<k>(m);
}

}  // namespace lanes_detail

// Matrix_Inverse_Lanes -- inverts every lane of m in place. Returns the
// lanes in which some step failed the singular test; those lanes hold
// values of no meaning (their elimination went on regardless) and the
// caller must discard them, as it discards a false Matrix_Inverse. When
// pattern is given, *pattern receives the pivot pattern of the last lane.
template <class L>
GDOP_LANES_INLINE Lane_Mask<L> Matrix_Inverse_Lanes(Lane<L> m[9], int* pattern = nullptr) {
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
    if (pattern) {
        constexpr int W = L::kWidth;
        double r0[W], c0[W], r1[W], c1[W];
        pivRow[0].Store(r0);
        pivCol[0].Store(c0);
        pivRow[1].Store(r1);
        pivCol[1].Store(c1);
        *pattern = static_cast<int>(3.0 * r0[W - 1] + c0[W - 1]) * 4 +
                   static_cast<int>(2.0 * (r1[W - 1] - 1.0) + (c1[W - 1] - 1.0));
    }
    return singular;
}

// Inverse_Pattern -- inverts every lane of m in place, pivoting as pattern P
// (0 to 35) says. Sets chosen to the lanes whose own pivot search gives P;
// in those lanes m and the returned singular lanes are exactly what
// Matrix_Inverse_Lanes gives. The other lanes must be redone by it.
template <int P, class L>
GDOP_LANES_INLINE Lane_Mask<L> Inverse_Pattern_Inline(Lane<L> m[9], Lane_Mask<L>& chosen) {
    using namespace lanes_detail;
    constexpr int r0 = P / 4 / 3, c0 = P / 4 % 3, r1 = 1 + P % 4 / 2, c1 = 1 + P % 2;
    const Lane<L> zero = Lane<L>::Set(0.0);
    Lane_Mask<L> singular = zero != zero;
    chosen = zero == zero;
    Pattern_Step<0, r0, c0>(m, chosen, singular);
    Pattern_Step<1, r1, c1>(m, chosen, singular);
    // Step 3: the single candidate, as in the search (NaN or 0 is singular).
    const Lane<L> piv = Abs(m[8]);
    const Lane<L> max = Select(piv > zero, piv, zero);
    singular = singular | (max + Lane<L>::Set(1.0) == Lane<L>::Set(1.0));
    Eliminate<2>(m);
    if (c1 != 1)
        for (int c = 0; c < 3; ++c)
            Swap(m[3 + c], m[3 * c1 + c]);
    if (r1 != 1)
        for (int r = 0; r < 3; ++r)
            Swap(m[3 * r + 1], m[3 * r + r1]);
    if (c0 != 0)
        for (int c = 0; c < 3; ++c)
            Swap(m[c], m[3 * c0 + c]);
    if (r0 != 0)
        for (int r = 0; r < 3; ++r)
            Swap(m[3 * r], m[3 * r + r0]);
    return singular;
}

template <int P, class L>
Lane_Mask<L> Inverse_Pattern(Lane<L> m[9], Lane_Mask<L>& chosen) {
    return Inverse_Pattern_Inline<P>(m, chosen);
}

namespace lanes_detail {
template <class L, int... P>
GDOP_LANES_INLINE Lane_Mask<L> Inverse_Pattern_Switch(int p, Lane<L> m[9], Lane_Mask<L>& chosen,
                                                      std::integer_sequence<int, P...>) {
    Lane_Mask<L> singular{};
    (void)((p == P ? (singular = Inverse_Pattern_Inline<P, L>(m, chosen), true) : false) || ...);
    return singular;
}
}  // namespace lanes_detail

// Inverse_Pattern_At -- Inverse_Pattern<p>, for p (0 to 35) known at run
// time, inlined into the caller: all 36 instances in line, one per case. A
// call would pass m through memory and, since every vector register is
// caller-saved, spill whatever else the caller holds in registers.
template <class L>
GDOP_LANES_INLINE Lane_Mask<L> Inverse_Pattern_At(int p, Lane<L> m[9], Lane_Mask<L>& chosen) {
    return lanes_detail::Inverse_Pattern_Switch<L>(
        p, m, chosen, std::make_integer_sequence<int, kPivotPatterns>{});
}

// Inline_Patterns<L> -- whether the kernels over L take Inverse_Pattern_At
// (L::kInlinePatterns true) or call through Inverse_Patterns: in line is
// faster where the caller keeps many registers live (two groups per step),
// at the price of code size and compile time.
template <class L, class = void>
struct Inline_Patterns : std::false_type {};
template <class L>
struct Inline_Patterns<L, std::void_t<decltype(L::kInlinePatterns)>>
    : std::bool_constant<L::kInlinePatterns> {};

// The 36 instances of Inverse_Pattern, indexed by pattern.
template <class L>
using Inverse_Pattern_Fn = Lane_Mask<L> (*)(Lane<L>*, Lane_Mask<L>&);

template <class L, int... P>
struct Pattern_Table {
    static constexpr Inverse_Pattern_Fn<L> fn[sizeof...(P)] = {&Inverse_Pattern<P, L>...};
};

template <class L>
using Inverse_Patterns =
    Pattern_Table<L, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                  22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35>;

}  // namespace gdop
