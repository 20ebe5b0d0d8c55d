// map_kernels -- GDOP of several map nodes at once, bit for bit the values
// of Gdop_Of(Covariance_X(model, T)) node by node.
//
// A row kernel Rows_X<L> fills one grid row with the lane set L (lanes.h).
// Per node it forms H and the rows of every error Jacobian B with exactly
// the operations of Linearise_X, inverts H lane-wise (inverse_lanes.h:
// the pivot pattern of the previous batch when every lane would choose it,
// else the per-lane search) and
// propagates the errors with the same operations as Propagate_Covariance,
// except those whose result is known in advance:
//  - S = s I with s finite, and every B has row 3 zero: S B^T is s times
//    each element of B^T, the other two products of each sum being zeros;
//    B S B^T is non-zero only in its upper left 2x2 block, which is the
//    dot products of the B rows with those s multiples; a B row that is
//    zero contributes nothing, two equal rows give equal elements, and a
//    row that is the negative of another's gives the same products;
//  - Q then has row and column 3 zero, and of P only the diagonal is used.
// Each dropped operation adds a zero, or multiplies a finite value by zero,
// which changes at most the sign of a zero result. Every later operation is
// a sum or product (the inverse divides only by a pivot of size > 2^-53),
// and the only sign of zero that can reach the stored value is that of a
// zero trace. So the values agree bit for bit, provided that the elements
// of S B^T and of H^-1 are finite and the stored value is not zero. Every
// element of S B^T enters q11 or q22 as a product b (s b) = s b^2 >= 0 or
// NaN, in sums of such products, so it is finite when q11 and q22 are. A lane
// that misses this test is recomputed with the plain sequence through the
// fallback; a lane whose H is singular gets NaN, as the plain sequence does.
//
// The kernel structs hold one map call's constants; Kernel_Of (dispatch.h)
// fills them from a model and declines models whose S and R do not have the
// structure above, whose s is negative or whose s and R are not finite.
//
// Against a reference emitter (models/options.h) every B row is the
// target's minus the reference's, element by element, and R is
// R(target) + R(reference): the reference's rows (ref) and the summed R
// are constants of the call. A zero row minus a zero row is zero, so the
// structure above holds, and the kernels subtract the reference's rows
// where the plain sequence does, before the products. 2DFO's plain rows
// for satellites 2 and 3 are -gwk; (-a) - (-b) is -(a - b) exactly (only
// the sign of a zero difference may differ, which the products drop), so
// the kernel subtracts the reference's gwk, the negative of its row.
// The instances with Referenced (kernels_referenced.h) live in units of
// their own, so the instances without are compiled as they were.
// Nothing here allocates, and nothing calls outside the unit but the
// fallback.
#pragma once

#include "geo/geo.h"
#include "linalg/inverse_lanes.h"
#include "linalg/lanes.h"

namespace gdop {

// One grid row: the row's part of the node conversion (Geo_Row) and the
// cosines and sines of the n column longitudes.
// surfZ is element 3 of the surface row, (2 z)/(a(1 - e^2)), the same at
// every node of the row.
struct Row_Nodes {
    double cosLat, nh, z, surfZ;
    const double* cosLon;
    const double* sinLon;
    int n;
};

// Fallback for one node at ECEF (x, y, z), m: the plain sequence.
using Node_Fallback = double (*)(const void* model, double x, double y, double z);

struct Kernel_2X1D {
    double s1[3], s2[3], g1[3], uG2S1[3], uG2S2[3];
    double sPos, r11, r22;
    double r12;        // 0 but for independent channels: the shared channel's variance
    double ref[2][3];  // the reference's rows b1 (of S1) and b2 (of S2)
};

struct Kernel_DTFO {
    double s1[3], v1[3], s2[3], v2[3];
    double uG1S1[3], uG1S2[3], dopG1S1[3], dopG1S2[3], velG1S1[3], velG1S2[3];
    double upOverC, freqUplink;
    double sPos, sVel, r11, r22;
    double ref[6][3];  // the reference's rows p1t, p1f, p2t, p2f, v1f, v2f
};

struct Kernel_2DFO {
    double s[3][3], v[3][3];
    double freqUplink, upOverC, negUpOverC;
    double sPos, sVel, r11, r22;
    double r12;        // 0 but for independent channels: the shared channel's variance
    double ref[6][3];  // the reference's gw1, gw2, gw3, f1, f2, f3
};

namespace lanes_detail {

template <class L>
struct V3 {
    Lane<L> x, y, z;
};

template <class L>
inline V3<L> Broadcast(const double* p) {
    return {Lane<L>::Set(p[0]), Lane<L>::Set(p[1]), Lane<L>::Set(p[2])};
}
template <class L>
inline V3<L> operator-(const V3<L>& a, const V3<L>& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
template <class L>
inline V3<L> operator*(Lane<L> k, const V3<L>& v) {
    return {k * v.x, k * v.y, k * v.z};
}
template <class L>
inline Lane<L> Dot(const V3<L>& a, const V3<L>& b) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}
// As Sight_Of(t, b): d = |b - t| summed z, y, x; u = (b - t) times 1/d.
template <class L>
inline V3<L> Sight_U(const V3<L>& t, const V3<L>& b, Lane<L>& d) {
    const V3<L> v = b - t;
    d = Sqrt((v.z * v.z + v.y * v.y) + v.x * v.x);
    const Lane<L> inv = Lane<L>::Set(1.0) / d;
    return {v.x * inv, v.y * inv, v.z * inv};
}

// As Perp(v, u).
template <class L>
inline V3<L> Perp_L(const V3<L>& v, const V3<L>& u) {
    const Lane<L> r = Dot(v, u);
    return {v.x - r * u.x, v.y - r * u.y, v.z - r * u.z};
}

// The common end of every geometry: q11, q12, q21, q22 the non-zero block of
// Q; hm holds H. Returns the values to store and sets exact to the lanes whose value
// is final; the others must be recomputed by the plain sequence.
// pattern is the pivot pattern to try first (-1: none); it is updated when
// the lanes pivot otherwise.
template <class L>
GDOP_LANES_INLINE Lane<L> Finish(const Lane<L> hm[9], Lane<L> q11, Lane<L> q12, Lane<L> q21,
                                 Lane<L> q22, int& pattern, int& exact) {
    using D = Lane<L>;
    constexpr int kAll = (1 << L::kWidth) - 1;
    D h[9];
    Lane_Mask<L> singular;
    bool inverted = false;
    if (pattern >= 0) {
        for (int e = 0; e < 9; ++e)
            h[e] = hm[e];
        Lane_Mask<L> chosen;
        if constexpr (Inline_Patterns<L>::value)
            singular = Inverse_Pattern_At<L>(pattern, h, chosen);
        else
            singular = Inverse_Patterns<L>::fn[pattern](h, chosen);
        inverted = Bits(chosen) == kAll;
    }
    if (!inverted) {
        for (int e = 0; e < 9; ++e)
            h[e] = hm[e];
        singular = Matrix_Inverse_Lanes(h, &pattern);
    }
    // X = Q H^-T, rows 1 and 2 (row 3 is zero); P(r, r) = H^-1 row r . X column r.
    D p[3];
    for (int r = 0; r < 3; ++r) {
        const D x1 = q11 * h[3 * r] + q12 * h[3 * r + 1];
        const D x2 = q21 * h[3 * r] + q22 * h[3 * r + 1];
        p[r] = h[3 * r] * x1 + h[3 * r + 1] * x2;
    }
    const D value = Sqrt((p[0] + p[1]) + p[2]);
    D check = q11 + q22;
    for (int e = 0; e < 9; ++e)
        check = check + h[e];
    const D zero = D::Set(0.0);
    exact = Bits(singular | ((check - check == zero) & (value != zero)));
    constexpr double kNaN = __builtin_nan("");
    return Select(singular, D::Set(kNaN), value);
}

// Runs batch(cosLon, sinLon, out, lanes) over a row: full batches in place,
// the last partial one on copies padded with the row's last column.
template <class L, class Batch>
inline void Over_Row(const Row_Nodes& row, double* out, const Batch& batch) {
    constexpr int W = L::kWidth;
    int j = 0;
    for (; j + W <= row.n; j += W)
        batch(row.cosLon + j, row.sinLon + j, out + j, W);
    if (j < row.n) {
        double c[W], s[W], o[W];
        for (int l = 0; l < W; ++l) {
            const int jj = j + l < row.n ? j + l : row.n - 1;
            c[l] = row.cosLon[jj];
            s[l] = row.sinLon[jj];
        }
        batch(c, s, o, row.n - j);
        for (int l = 0; l < row.n - j; ++l)
            out[j + l] = o[l];
    }
}

// Stores the first `lanes` values and recomputes those not in exact.
template <class L>
inline void Store_Nodes(Lane<L> value, int exact, const V3<L>& t, double* out, int lanes,
                        Node_Fallback fallback, const void* model) {
    constexpr int W = L::kWidth;
    value.Store(out);
    const int redo = ~exact & ((1 << lanes) - 1);
    if (redo == 0) return;
    double x[W], y[W], z[W];
    t.x.Store(x);
    t.y.Store(y);
    t.z.Store(z);
    for (int l = 0; l < lanes; ++l)
        if (redo & (1 << l)) out[l] = fallback(model, x[l], y[l], z[l]);
}

}  // namespace lanes_detail

// Rows_2X1D -- GDOP (m) of the row's nodes into out[0..n); with Referenced,
// against the reference whose rows k holds (Kernel_Of(m, ref, k)).
template <class L, bool Referenced = false>
void Rows_2X1D(const Kernel_2X1D& k, const Row_Nodes& row, double* out, Node_Fallback fallback,
               const void* model) {
    using namespace lanes_detail;
    using D = Lane<L>;
    const V3<L> s1 = Broadcast<L>(k.s1), s2 = Broadcast<L>(k.s2), g1 = Broadcast<L>(k.g1);
    const V3<L> uG2S1 = Broadcast<L>(k.uG2S1), uG2S2 = Broadcast<L>(k.uG2S2);
    const D sPos = D::Set(k.sPos), r11 = D::Set(k.r11), r22 = D::Set(k.r22);
    // The plain sequence adds R's cross term to the summed terms' one; it
    // changes nothing when 0, where the sum is formed as before.
    const D r12 = D::Set(k.r12);
    const bool shared = k.r12 != 0.0;
    const D nh = D::Set(row.nh), cosLat = D::Set(row.cosLat), tz = D::Set(row.z);
    const D surfXY = D::Set(kTwoOverA), surfZ = D::Set(row.surfZ);
    int pattern = -1;
    Over_Row<L>(row, out, [&](const double* cosLon, const double* sinLon, double* o, int lanes) {
        const V3<L> t{(D::Load(cosLon) * nh) * cosLat, (D::Load(sinLon) * nh) * cosLat, tz};
        D d;
        const V3<L> u1 = Sight_U(t, s1, d);
        const V3<L> u2 = Sight_U(t, s2, d);
        const V3<L> u3 = Sight_U(t, g1, d);
        const V3<L> h1 = u1 - u2;
        const V3<L> h2 = u1 - u3;
        D h[9] = {h1.x, h1.y, h1.z, h2.x, h2.y, h2.z, t.x * surfXY, t.y * surfXY, surfZ};
        // Term 1 has rows b1, b1; term 2 has rows b2, 0.
        V3<L> b1 = u1 - uG2S1;
        V3<L> b2 = uG2S2 - u2;
        if constexpr (Referenced) {
            b1 = b1 - Broadcast<L>(k.ref[0]);
            b2 = b2 - Broadcast<L>(k.ref[1]);
        }
        const V3<L> w1 = sPos * b1;
        const V3<L> w2 = sPos * b2;
        const D v1 = Dot(b1, w1);
        const D v2 = Dot(b2, w2);
        int exact;
        const D q12 = shared ? v1 + r12 : v1;
        const D value = Finish(h, (v2 + v1) + r11, q12, q12, v1 + r22, pattern, exact);
        Store_Nodes(value, exact, t, o, lanes, fallback, model);
    });
}

// Rows_DTFO -- GDOP (m) of the row's nodes into out[0..n); with Referenced,
// against the reference whose rows k holds (Kernel_Of(m, ref, k)).
template <class L, bool Referenced = false>
void Rows_DTFO(const Kernel_DTFO& k, const Row_Nodes& row, double* out, Node_Fallback fallback,
               const void* model) {
    using namespace lanes_detail;
    using D = Lane<L>;
    const V3<L> s1 = Broadcast<L>(k.s1), v1 = Broadcast<L>(k.v1);
    const V3<L> s2 = Broadcast<L>(k.s2), v2 = Broadcast<L>(k.v2);
    const V3<L> uG1S1 = Broadcast<L>(k.uG1S1), uG1S2 = Broadcast<L>(k.uG1S2);
    const V3<L> dopG1S1 = Broadcast<L>(k.dopG1S1), dopG1S2 = Broadcast<L>(k.dopG1S2);
    const V3<L> velG1S1 = Broadcast<L>(k.velG1S1), velG1S2 = Broadcast<L>(k.velG1S2);
    const D upOverC = D::Set(k.upOverC), freqUplink = D::Set(k.freqUplink);
    const D light = D::Set(kLightSpeed);
    const D sPos = D::Set(k.sPos), sVel = D::Set(k.sVel), r11 = D::Set(k.r11), r22 = D::Set(k.r22);
    const D nh = D::Set(row.nh), cosLat = D::Set(row.cosLat), tz = D::Set(row.z);
    const D surfXY = D::Set(kTwoOverA), surfZ = D::Set(row.surfZ);
    int pattern = -1;
    Over_Row<L>(row, out, [&](const double* cosLon, const double* sinLon, double* o, int lanes) {
        const V3<L> t{(D::Load(cosLon) * nh) * cosLat, (D::Load(sinLon) * nh) * cosLat, tz};
        D d1, d2;
        const V3<L> u1 = Sight_U(t, s1, d1);
        const V3<L> u2 = Sight_U(t, s2, d2);
        const V3<L> a1 = Perp_L(v1, u1);
        const V3<L> a2 = Perp_L(v2, u2);
        const D f1 = freqUplink / (light * d1);
        const D f2 = freqUplink / (light * d2);
        const V3<L> fa1 = f1 * a1;
        const V3<L> fa2 = f2 * a2;
        const V3<L> h1 = u2 - u1;
        const V3<L> h2 = fa2 - fa1;
        D h[9] = {h1.x, h1.y, h1.z, h2.x, h2.y, h2.z, t.x * surfXY, t.y * surfXY, surfZ};
        // Rows of the four terms: (p1t, p1f), (p2t, p2f), (0, v1f), (0, v2f).
        V3<L> p1t = u1 - uG1S1;
        V3<L> p1f = fa1 - dopG1S1;
        V3<L> p2t = uG1S2 - u2;
        V3<L> p2f = dopG1S2 - fa2;
        V3<L> v1f = upOverC * u1 - velG1S1;
        V3<L> v2f = velG1S2 - upOverC * u2;
        if constexpr (Referenced) {
            p1t = p1t - Broadcast<L>(k.ref[0]);
            p1f = p1f - Broadcast<L>(k.ref[1]);
            p2t = p2t - Broadcast<L>(k.ref[2]);
            p2f = p2f - Broadcast<L>(k.ref[3]);
            v1f = v1f - Broadcast<L>(k.ref[4]);
            v2f = v2f - Broadcast<L>(k.ref[5]);
        }
        const V3<L> w1t = sPos * p1t, w1f = sPos * p1f;
        const V3<L> w2t = sPos * p2t, w2f = sPos * p2f;
        const V3<L> w3 = sVel * v1f, w4 = sVel * v2f;
        const D q11 = (Dot(p2t, w2t) + Dot(p1t, w1t)) + r11;
        const D q12 = Dot(p2t, w2f) + Dot(p1t, w1f);
        const D q21 = Dot(p2f, w2t) + Dot(p1f, w1t);
        const D q22 = (Dot(v2f, w4) + (Dot(v1f, w3) + (Dot(p2f, w2f) + Dot(p1f, w1f)))) + r22;
        int exact;
        const D value = Finish(h, q11, q12, q21, q22, pattern, exact);
        Store_Nodes(value, exact, t, o, lanes, fallback, model);
    });
}

// Rows_2DFO -- GDOP (m) of the row's nodes into out[0..n); with Referenced,
// against the reference whose rows k holds (Kernel_Of(m, ref, k)).
template <class L, bool Referenced = false>
void Rows_2DFO(const Kernel_2DFO& k, const Row_Nodes& row, double* out, Node_Fallback fallback,
               const void* model) {
    using namespace lanes_detail;
    using D = Lane<L>;
    V3<L> s[3], v[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = Broadcast<L>(k.s[i]);
        v[i] = Broadcast<L>(k.v[i]);
    }
    const D freqUplink = D::Set(k.freqUplink), light = D::Set(kLightSpeed);
    const D upOverC = D::Set(k.upOverC), negUpOverC = D::Set(k.negUpOverC);
    const D sPos = D::Set(k.sPos), sVel = D::Set(k.sVel), r11 = D::Set(k.r11), r22 = D::Set(k.r22);
    const D r12 = D::Set(k.r12);  // as in Rows_2X1D
    const bool shared = k.r12 != 0.0;
    const D nh = D::Set(row.nh), cosLat = D::Set(row.cosLat), tz = D::Set(row.z);
    const D surfXY = D::Set(kTwoOverA), surfZ = D::Set(row.surfZ);
    int pattern = -1;
    Over_Row<L>(row, out, [&](const double* cosLon, const double* sinLon, double* o, int lanes) {
        const V3<L> t{(D::Load(cosLon) * nh) * cosLat, (D::Load(sinLon) * nh) * cosLat, tz};
        V3<L> u[3], gw[3];
        for (int i = 0; i < 3; ++i) {
            D d;
            u[i] = Sight_U(t, s[i], d);
            const V3<L> w = Perp_L(v[i], u[i]);
            gw[i] = (freqUplink / (d * light)) * w;
        }
        const V3<L> h1 = gw[1] - gw[0];
        const V3<L> h2 = gw[2] - gw[0];
        D h[9] = {h1.x, h1.y, h1.z, h2.x, h2.y, h2.z, t.x * surfXY, t.y * surfXY, surfZ};
        // Rows of the six terms: (gw1, gw1), (-gw2, 0), (0, -gw3), (f1, f1),
        // (f2, 0), (0, f3). -gwk = ((-1 fUp)/(dk c)) wk is the exact negative
        // of gwk, and a row's products with its own S multiples do not depend
        // on its sign, so gwk stands for it.
        V3<L> f1 = upOverC * u[0];
        V3<L> f2 = negUpOverC * u[1];
        V3<L> f3 = negUpOverC * u[2];
        V3<L> p1 = gw[0], p2 = gw[1], p3 = gw[2];
        if constexpr (Referenced) {
            p1 = p1 - Broadcast<L>(k.ref[0]);
            p2 = p2 - Broadcast<L>(k.ref[1]);
            p3 = p3 - Broadcast<L>(k.ref[2]);
            f1 = f1 - Broadcast<L>(k.ref[3]);
            f2 = f2 - Broadcast<L>(k.ref[4]);
            f3 = f3 - Broadcast<L>(k.ref[5]);
        }
        const V3<L> w1 = sPos * p1, w2 = sPos * p2, w3 = sPos * p3;
        const V3<L> w4 = sVel * f1, w5 = sVel * f2, w6 = sVel * f3;
        const D t1 = Dot(p1, w1);
        const D t4 = Dot(f1, w4);
        const D q11 = (Dot(f2, w5) + (t4 + (Dot(p2, w2) + t1))) + r11;
        const D q12 = shared ? (t4 + t1) + r12 : t4 + t1;
        const D q22 = (Dot(f3, w6) + (t4 + (Dot(p3, w3) + t1))) + r22;
        int exact;
        const D value = Finish(h, q11, q12, q12, q22, pattern, exact);
        Store_Nodes(value, exact, t, o, lanes, fallback, model);
    });
}

}  // namespace gdop
