// lanes -- several doubles that go through the same IEEE operations at once.
//
// Lane<L> wraps one register of the lane set L (Lanes_Scalar, Lanes_Sse2,
// Lanes_Avx2, Lanes_Avx512: 1, 2, 4 or 8 doubles; Lanes_Pair<L>: two
// registers of L that step together) and gives it the arithmetic of a double:
// +, -, *, / and unary minus each are one correctly rounded operation per
// lane, never fused or reassociated, so code written with Lane<L> computes
// in every lane exactly what the same expression computes on a double.
// Comparisons give a Lane_Mask<L>, one flag per lane, and Select blends.
//
// A lane set L provides: type V (the register), type M (its mask),
// kWidth, and static Set, Load, Store, Add, Sub, Mul, Div, Sqrt, Neg,
// Abs, Gt (ordered: false when either is NaN), Eq (ordered), Ne, Nge and
// Ngt (not equal, not >=, not >; unordered: true when either is NaN), And, Or, Select(m, a, b) (a
// where m is set, else b) and Bits (bit l set when lane l of the mask is set).
//
// Everything here is a template over L, so a unit compiled for another
// instruction set (AVX2, AVX-512) instantiates its own copies and shares none
// with units compiled for the baseline.
#pragma once

namespace gdop {

template <class L>
struct Lane {
    typename L::V v;
    static Lane Set(double x) { return {L::Set(x)}; }
    static Lane Load(const double* p) { return {L::Load(p)}; }
    void Store(double* p) const { L::Store(p, v); }
};

template <class L>
struct Lane_Mask {
    typename L::M m;
};

template <class L>
inline Lane<L> operator+(Lane<L> a, Lane<L> b) {
    return {L::Add(a.v, b.v)};
}
template <class L>
inline Lane<L> operator-(Lane<L> a, Lane<L> b) {
    return {L::Sub(a.v, b.v)};
}
template <class L>
inline Lane<L> operator*(Lane<L> a, Lane<L> b) {
    return {L::Mul(a.v, b.v)};
}
template <class L>
inline Lane<L> operator/(Lane<L> a, Lane<L> b) {
    return {L::Div(a.v, b.v)};
}
template <class L>
inline Lane<L> operator-(Lane<L> a) {
    return {L::Neg(a.v)};
}
template <class L>
inline Lane<L> Sqrt(Lane<L> a) {
    return {L::Sqrt(a.v)};
}
template <class L>
inline Lane<L> Abs(Lane<L> a) {
    return {L::Abs(a.v)};
}
template <class L>
inline Lane_Mask<L> operator>(Lane<L> a, Lane<L> b) {
    return {L::Gt(a.v, b.v)};
}
template <class L>
inline Lane_Mask<L> operator==(Lane<L> a, Lane<L> b) {
    return {L::Eq(a.v, b.v)};
}
template <class L>
inline Lane_Mask<L> operator!=(Lane<L> a, Lane<L> b) {
    return {L::Ne(a.v, b.v)};
}
// Not_Ge(a, b) = !(a >= b), Not_Gt(a, b) = !(a > b): true where either is NaN.
template <class L>
inline Lane_Mask<L> Not_Ge(Lane<L> a, Lane<L> b) {
    return {L::Nge(a.v, b.v)};
}
template <class L>
inline Lane_Mask<L> Not_Gt(Lane<L> a, Lane<L> b) {
    return {L::Ngt(a.v, b.v)};
}
template <class L>
inline Lane_Mask<L> operator|(Lane_Mask<L> a, Lane_Mask<L> b) {
    return {L::Or(a.m, b.m)};
}
template <class L>
inline Lane_Mask<L> operator&(Lane_Mask<L> a, Lane_Mask<L> b) {
    return {L::And(a.m, b.m)};
}
// Select -- a in the lanes where m is set, b elsewhere; bits moved unchanged.
template <class L>
inline Lane<L> Select(Lane_Mask<L> m, Lane<L> a, Lane<L> b) {
    return {L::Select(m.m, a.v, b.v)};
}
// Swap_If -- exchange a and b in the lanes where m is set.
template <class L>
inline void Swap_If(Lane_Mask<L> m, Lane<L>& a, Lane<L>& b) {
    const Lane<L> t = a;
    a = Select(m, b, a);
    b = Select(m, t, b);
}
template <class L>
inline int Bits(Lane_Mask<L> m) {
    return L::Bits(m.m);
}

}  // namespace gdop
