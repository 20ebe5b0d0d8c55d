// lanes_scalar -- the lane set of one double, for any machine.
//
// The portable fallback of the lane-wise kernels: each operation is the
// plain double operation, so Lane<Lanes_Scalar> code is ordinary scalar code.
#pragma once

#include <cmath>

namespace gdop {

struct Lanes_Scalar {
    using V = double;
    using M = bool;
    static constexpr int kWidth = 1;
    static V Set(double x) { return x; }
    static V Load(const double* p) { return *p; }
    static void Store(double* p, V a) { *p = a; }
    static V Add(V a, V b) { return a + b; }
    static V Sub(V a, V b) { return a - b; }
    static V Mul(V a, V b) { return a * b; }
    static V Div(V a, V b) { return a / b; }
    static V Sqrt(V a) { return std::sqrt(a); }
    static V Neg(V a) { return -a; }
    static V Abs(V a) { return std::fabs(a); }
    static M Gt(V a, V b) { return a > b; }
    static M Eq(V a, V b) { return a == b; }
    static M Ne(V a, V b) { return !(a == b); }
    static M Nge(V a, V b) { return !(a >= b); }
    static M Ngt(V a, V b) { return !(a > b); }
    static M And(M a, M b) { return a && b; }
    static M Or(M a, M b) { return a || b; }
    static V Select(M m, V a, V b) { return m ? a : b; }
    static int Bits(M m) { return m ? 1 : 0; }
};

}  // namespace gdop
