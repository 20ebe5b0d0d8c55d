// lanes_pair -- two registers of a lane set L that step together.
//
// Lanes_Pair<L> is a lane set of 2 L::kWidth doubles: every operation is
// the operation of L on the low register, then on the high one. Lane l of
// the pair is lane l of the low register for l < L::kWidth, else lane
// l - L::kWidth of the high one, and it goes through exactly the operations
// it would go through in L, so the values do not change. What changes is the
// schedule: a kernel's node sequence is one long chain of dependent
// divisions and square roots, and one register's chain keeps the divider
// waiting; two independent chains interleaved instruction by instruction
// let the processor overlap them.
#pragma once

namespace gdop {

template <class L>
struct Lanes_Pair {
    struct V {
        typename L::V lo, hi;
    };
    struct M {
        typename L::M lo, hi;
    };
    static constexpr int kWidth = 2 * L::kWidth;
    // The pivot patterns in line (inverse_lanes.h): a pair keeps twice the
    // registers live.
    static constexpr bool kInlinePatterns = true;
    static V Set(double x) { return {L::Set(x), L::Set(x)}; }
    static V Load(const double* p) { return {L::Load(p), L::Load(p + L::kWidth)}; }
    static void Store(double* p, V a) {
        L::Store(p, a.lo);
        L::Store(p + L::kWidth, a.hi);
    }
    static V Add(V a, V b) { return {L::Add(a.lo, b.lo), L::Add(a.hi, b.hi)}; }
    static V Sub(V a, V b) { return {L::Sub(a.lo, b.lo), L::Sub(a.hi, b.hi)}; }
    static V Mul(V a, V b) { return {L::Mul(a.lo, b.lo), L::Mul(a.hi, b.hi)}; }
    static V Div(V a, V b) { return {L::Div(a.lo, b.lo), L::Div(a.hi, b.hi)}; }
    static V Sqrt(V a) { return {L::Sqrt(a.lo), L::Sqrt(a.hi)}; }
    static V Neg(V a) { return {L::Neg(a.lo), L::Neg(a.hi)}; }
    static V Abs(V a) { return {L::Abs(a.lo), L::Abs(a.hi)}; }
    static M Gt(V a, V b) { return {L::Gt(a.lo, b.lo), L::Gt(a.hi, b.hi)}; }
    static M Eq(V a, V b) { return {L::Eq(a.lo, b.lo), L::Eq(a.hi, b.hi)}; }
    static M Ne(V a, V b) { return {L::Ne(a.lo, b.lo), L::Ne(a.hi, b.hi)}; }
    static M Nge(V a, V b) { return {L::Nge(a.lo, b.lo), L::Nge(a.hi, b.hi)}; }
    static M Ngt(V a, V b) { return {L::Ngt(a.lo, b.lo), L::Ngt(a.hi, b.hi)}; }
    static M And(M a, M b) { return {L::And(a.lo, b.lo), L::And(a.hi, b.hi)}; }
    static M Or(M a, M b) { return {L::Or(a.lo, b.lo), L::Or(a.hi, b.hi)}; }
    static V Select(M m, V a, V b) {
        return {L::Select(m.lo, a.lo, b.lo), L::Select(m.hi, a.hi, b.hi)};
    }
    static int Bits(M m) { return L::Bits(m.lo) | (L::Bits(m.hi) << L::kWidth); }
};

}  // namespace gdop
