// map_kernels -- GDOP of several map nodes at once, bit for bit the values
// of Gdop_Of(Covariance_X(model, T)) node by node.
//
// A row kernel Rows_X<L, K> fills one grid row with the lane set L
// (lanes.h), in blocks of K groups of L::kWidth nodes run stage by stage.
// Per node it forms H and the rows of every error Jacobian B with exactly
// the operations of Linearise_X, inverts H lane-wise (inverse_lanes.h: by
// the row's current pivot pattern when every lane would choose it; else
// each lane by that pattern or the one before it, when every lane chooses
// one of the two; else by the per-lane search) and propagates the errors
// with the same operations as Propagate_Covariance, except those whose
// result is known in advance:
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

// H's rows h1, h2 and (h31, h32, h33) into h[0..9), row-major, element by
// element: a local array copied into h was stored twice, and the stores
// wait for the lines of sight like everything else.
template <class L>
GDOP_LANES_INLINE void Put_H(Lane<L>* h, const V3<L>& h1, const V3<L>& h2, Lane<L> h31, Lane<L> h32,
                             Lane<L> h33) {
    h[0] = h1.x, h[1] = h1.y, h[2] = h1.z;
    h[3] = h2.x, h[4] = h2.y, h[5] = h2.z;
    h[6] = h31, h[7] = h32, h[8] = h33;
}

// Each row minus the reference's row of the same place, rows[i] - ref[i],
// element by element; a Kernel_X's ref lists them in the order of the rows.
template <class L, class... Row>
GDOP_LANES_INLINE void Subtract_Reference(const double (*ref)[3], Row&... rows) {
    int i = 0;
    ((rows = rows - Broadcast<L>(ref[i++])), ...);
}

// As Perp(v, u).
template <class L>
inline V3<L> Perp_L(const V3<L>& v, const V3<L>& u) {
    const Lane<L> r = Dot(v, u);
    return {v.x - r * u.x, v.y - r * u.y, v.z - r * u.z};
}

// The stages of a row kernel. A group's nodes are one chain of dependent
// operations (square roots and divisions of the lines of sight, three
// dependent pivot divisions, a final square root), too long for the
// processor to overlap one group with the next. So the kernels run a block
// of up to K groups stage by stage: the front (lines of sight, H, Q) of
// every group, then every group's inverse, then every group's end (P, the
// square root, the store). Each stage is a loop of K independent chains,
// short enough for the processor to run them side by side. Every node goes
// through the same operations in the same order as before; only the
// schedule changes.

// A front in two parts: sight(cosLon, sinLon, s) forms the lines of sight
// (their square roots and divisions) into s[0..12), rest(cosLon, sinLon, s,
// h, q) the rest from them. With kSplit the parts are two stages, each a
// loop over the block's groups; without, one stage that runs both per group.
template <class Sight, class Rest>
struct Split_Front {
    Sight sight;
    Rest rest;
};
template <class F>
struct Is_Split_Front : std::false_type {};
template <class S, class R>
struct Is_Split_Front<Split_Front<S, R>> : std::true_type {};

template <class L, int K>
struct Stage_Block {
    Lane<L> h[K][9];  // H after the front, H^-1 after the inverse
    Lane<L> q[K][4];  // q11, q12, q21, q22: the non-zero block of Q
    Lane_Mask<L> singular[K];
};

#if defined(__GNUC__)
#define GDOP_LANES_NOINLINE __attribute__((noinline))
#define GDOP_LANES_RARE(c) __builtin_expect(static_cast<bool>(c), 0)
#else
#define GDOP_LANES_NOINLINE
#define GDOP_LANES_RARE(c) (c)
#endif

// The pivot patterns a row's groups try: the one of the last lane searched
// or redone, and the one in use before it (-1: none yet). Where two
// candidate pivots are nearly as large, a row's lanes pass from one pattern
// to the other and back, often within a group.
struct Pivot_Hint {
    int last = -1, other = -1;
    void Note(int p) {
        if (p != last) other = last, last = p;
    }
};

// The per-lane search for one group, out of line so that the pattern loops
// stay short.
template <class L>
GDOP_LANES_NOINLINE Lane_Mask<L> Invert_Searched(Lane<L> m[9], Pivot_Hint& hint) {
    int p;
    const Lane_Mask<L> singular = Matrix_Inverse_Lanes(m, &p);
    hint.Note(p);
    return singular;
}

// A group of which only the lanes chosen pivot as P: m holds P's inverse of
// h and singular its singular lanes. The other lanes take the inverse by
// the hint's other pattern when they all pivot so; otherwise the search
// redoes the group (rare: a few in a thousand groups). Each lane so holds the
// inverse by its own pivots, as the search would give it. Returns the
// singular lanes.
template <class L>
GDOP_LANES_NOINLINE Lane_Mask<L> Invert_Redo(const Lane<L> h[9], Lane<L> m[9], Lane_Mask<L> chosen,
                                             Lane_Mask<L> singular, int P, Pivot_Hint& hint) {
    constexpr int kAll = (1 << L::kWidth) - 1, kLast = 1 << (L::kWidth - 1);
    const int q = hint.last != P ? hint.last : hint.other;
    Lane<L> m2[9];
    for (int e = 0; e < 9; ++e)
        m2[e] = h[e];
    if (q >= 0 && q != P) {
        Lane_Mask<L> chosen2;
        const Lane_Mask<L> singular2 = Inverse_Patterns<L>::fn[q](m2, chosen2);
        if (Bits(chosen | chosen2) == kAll) {
            for (int e = 0; e < 9; ++e)
                m[e] = Select(chosen, m[e], m2[e]);
            hint.Note(Bits(chosen) & kLast ? P : q);
            return (singular & chosen) | (singular2 & chosen2);
        }
        for (int e = 0; e < 9; ++e)
            m2[e] = h[e];
    }
    const Lane_Mask<L> searched = Invert_Searched(m2, hint);
    for (int e = 0; e < 9; ++e)
        m[e] = m2[e];
    return searched;
}

// Inverts H of groups [g0, ng) of b in place by pattern P, each group whose
// lanes do not all pivot so redone by Invert_Redo.
template <int P, class L, int K>
GDOP_LANES_INLINE void Invert_As(Stage_Block<L, K>& b, int g0, int ng, Pivot_Hint& hint) {
    constexpr int kAll = (1 << L::kWidth) - 1;
    for (int g = g0; g < ng; ++g) {
        Lane<L> m[9];
        for (int e = 0; e < 9; ++e)
            m[e] = b.h[g][e];
        Lane_Mask<L> chosen;
        Lane_Mask<L> singular = Inverse_Pattern_Inline<P>(m, chosen);
        if (GDOP_LANES_RARE(Bits(chosen) != kAll))
            singular = Invert_Redo(b.h[g], m, chosen, singular, P, hint);
        for (int e = 0; e < 9; ++e)
            b.h[g][e] = m[e];
        b.singular[g] = singular;
    }
}

template <class L, int K, int... P>
GDOP_LANES_INLINE void Invert_Switch(int p, Stage_Block<L, K>& b, int g0, int ng, Pivot_Hint& hint,
                                     std::integer_sequence<int, P...>) {
    const bool known = ((p == P ? (Invert_As<P>(b, g0, ng, hint), true) : false) || ...);
    // Not reached (every search gives a pattern in range); there so that
    // every group's inverse is formed on every path.
    if (!known)
        for (int g = g0; g < ng; ++g)
            b.singular[g] = Invert_Searched(b.h[g], hint);
}

// The inverse stage over groups [0, ng): every group tries the hint's last
// pattern (the first group of a row is searched), chosen once per block so
// that the loop over the groups has its swaps fixed.
template <class L, int K>
GDOP_LANES_INLINE void Invert_Block(Stage_Block<L, K>& b, int ng, Pivot_Hint& hint) {
    int g0 = 0;
    if (hint.last < 0) {
        b.singular[0] = Invert_Searched(b.h[0], hint);
        g0 = 1;
    }
    const int p = hint.last;
    if constexpr (Inline_Patterns<L>::value || K > 1) {
        Invert_Switch(p, b, g0, ng, hint, std::make_integer_sequence<int, kPivotPatterns>{});
    } else {
        constexpr int kAll = (1 << L::kWidth) - 1;
        for (int g = g0; g < ng; ++g) {
            Lane<L> m[9];
            for (int e = 0; e < 9; ++e)
                m[e] = b.h[g][e];
            Lane_Mask<L> chosen;
            Lane_Mask<L> singular = Inverse_Patterns<L>::fn[p](m, chosen);
            if (Bits(chosen) != kAll) singular = Invert_Redo(b.h[g], m, chosen, singular, p, hint);
            for (int e = 0; e < 9; ++e)
                b.h[g][e] = m[e];
            b.singular[g] = singular;
        }
    }
}

// Recomputes the nodes of bits redo of one group by the plain sequence; the
// node positions are formed again as the front formed them.
template <class L>
GDOP_LANES_NOINLINE void Redo_Nodes(const Row_Nodes& row, const double* cosLon,
                                    const double* sinLon, double* out, int redo,
                                    Node_Fallback fallback, const void* model) {
    using D = Lane<L>;
    constexpr int W = L::kWidth;
    const D nh = D::Set(row.nh), cosLat = D::Set(row.cosLat);
    double x[W], y[W];
    ((D::Load(cosLon) * nh) * cosLat).Store(x);
    ((D::Load(sinLon) * nh) * cosLat).Store(y);
    for (int l = 0; l < W; ++l)
        if (redo & (1 << l)) out[l] = fallback(model, x[l], y[l], row.z);
}

// The end stage for group g: X = Q H^-T, rows 1 and 2 (row 3 is zero);
// P(r, r) = H^-1 row r . X column r; the value is the square root of the
// trace. Stores the group's values into out[0..W) and returns the lanes
// whose value is final; the others must be recomputed by the plain
// sequence. A singular lane is NaN.
template <class L, int K>
GDOP_LANES_INLINE int End_Group(const Stage_Block<L, K>& b, int g, double* out) {
    using D = Lane<L>;
    const D* h = b.h[g];
    const D q11 = b.q[g][0], q12 = b.q[g][1], q21 = b.q[g][2], q22 = b.q[g][3];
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
    const Lane_Mask<L> singular = b.singular[g];
    constexpr double kNaN = __builtin_nan("");
    Select(singular, D::Set(kNaN), value).Store(out);
    return Bits(singular | ((check - check == zero) & (value != zero)));
}

// One block of ng groups at cosLon, sinLon (ng L::kWidth nodes each, padded),
// the first `lanes` values into out: the front of each group by
// front(cosLon, sinLon, h, q), then the inverse and the end stages.
template <class L, int K, bool kSplit, class Front>
GDOP_LANES_INLINE void Block_Stages(const Front& front, const Row_Nodes& row, const double* cosLon,
                                    const double* sinLon, double* out, int ng, int lanes,
                                    Pivot_Hint& hint, Node_Fallback fallback, const void* model) {
    constexpr int W = L::kWidth;
    if constexpr (K == 1) ng = 1;
    Stage_Block<L, K> b;
    if constexpr (!Is_Split_Front<Front>::value) {
        for (int g = 0; g < ng; ++g)
            front(cosLon + g * W, sinLon + g * W, b.h[g], b.q[g]);
    } else if constexpr (kSplit) {
        Lane<L> sv[K][12];
        for (int g = 0; g < ng; ++g)
            front.sight(cosLon + g * W, sinLon + g * W, sv[g]);
        for (int g = 0; g < ng; ++g)
            front.rest(cosLon + g * W, sinLon + g * W, sv[g], b.h[g], b.q[g]);
    } else {
        for (int g = 0; g < ng; ++g) {
            Lane<L> sv[12];
            front.sight(cosLon + g * W, sinLon + g * W, sv);
            front.rest(cosLon + g * W, sinLon + g * W, sv, b.h[g], b.q[g]);
        }
    }
    Invert_Block(b, ng, hint);
    for (int g = 0; g < ng; ++g) {
        const int exact = End_Group(b, g, out + g * W);
        const int n = lanes - g * W < W ? lanes - g * W : W;
        const int redo = ~exact & ((1 << n) - 1);
        if (GDOP_LANES_RARE(redo != 0))
            Redo_Nodes<L>(row, cosLon + g * W, sinLon + g * W, out + g * W, redo, fallback, model);
    }
}

template <class L, int K, bool kSplit, class Front>
GDOP_LANES_NOINLINE void Block_Stages_Call(const Front& front, const Row_Nodes& row,
                                           const double* cosLon, const double* sinLon, double* out,
                                           int ng, int lanes, Pivot_Hint& hint,
                                           Node_Fallback fallback, const void* model) {
    Block_Stages<L, K, kSplit>(front, row, cosLon, sinLon, out, ng, lanes, hint, fallback, model);
}

// Runs a row in blocks of K groups: full blocks in place, the last partial
// one on copies padded with the row's last column. A block of one group is
// taken in line, a larger one through a call (its stages are long loops).
template <class L, int K, bool kSplit, class Front>
inline void Over_Row_Blocks(const Row_Nodes& row, double* out, Node_Fallback fallback,
                            const void* model, const Front& front) {
    constexpr int W = L::kWidth;
    constexpr int N = K * W;
    Pivot_Hint hint;
    auto block = [&](const double* c, const double* s, double* o, int ng, int lanes) {
        if constexpr (K == 1)
            Block_Stages<L, K, kSplit>(front, row, c, s, o, ng, lanes, hint, fallback, model);
        else
            Block_Stages_Call<L, K, kSplit>(front, row, c, s, o, ng, lanes, hint, fallback, model);
    };
    int j = 0;
    for (; j + N <= row.n; j += N)
        block(row.cosLon + j, row.sinLon + j, out + j, K, N);
    if (j < row.n) {
        const int lanes = row.n - j;
        const int ng = (lanes + W - 1) / W;
        double c[N], s[N], o[N];
        for (int l = 0; l < ng * W; ++l) {
            const int jj = j + l < row.n ? j + l : row.n - 1;
            c[l] = row.cosLon[jj];
            s[l] = row.sinLon[jj];
        }
        block(c, s, o, ng, lanes);
        for (int l = 0; l < lanes; ++l)
            out[j + l] = o[l];
    }
}

}  // namespace lanes_detail

// Rows_2X1D -- GDOP (m) of the row's nodes into out[0..n); with Referenced,
// against the reference whose rows k holds (Kernel_Of(m, ref, k)); K groups
// of nodes per block, the front in two stages with kSplit.
template <class L, bool Referenced = false, int K = 1, bool kSplit = false>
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
    auto sight = [&](const double* cosLon, const double* sinLon, D* sv) {
        const V3<L> t{(D::Load(cosLon) * nh) * cosLat, (D::Load(sinLon) * nh) * cosLat, tz};
        const V3<L>* sat[3] = {&s1, &s2, &g1};
        for (int i = 0; i < 3; ++i) {
            D d;
            const V3<L> u = Sight_U(t, *sat[i], d);
            sv[3 * i] = u.x, sv[3 * i + 1] = u.y, sv[3 * i + 2] = u.z;
        }
    };
    auto rest = [&](const double* cosLon, const double* sinLon, const D* sv, D* h, D* q) {
        const D tx = (D::Load(cosLon) * nh) * cosLat, ty = (D::Load(sinLon) * nh) * cosLat;
        const V3<L> u1{sv[0], sv[1], sv[2]}, u2{sv[3], sv[4], sv[5]}, u3{sv[6], sv[7], sv[8]};
        Put_H(h, u1 - u2, u1 - u3, tx * surfXY, ty * surfXY, surfZ);
        // Term 1 has rows b1, b1; term 2 has rows b2, 0.
        V3<L> b1 = u1 - uG2S1;
        V3<L> b2 = uG2S2 - u2;
        if constexpr (Referenced) Subtract_Reference<L>(k.ref, b1, b2);
        const V3<L> w1 = sPos * b1;
        const V3<L> w2 = sPos * b2;
        const D v1 = Dot(b1, w1);
        const D v2 = Dot(b2, w2);
        const D q12 = shared ? v1 + r12 : v1;
        q[0] = (v2 + v1) + r11;
        q[1] = q12;
        q[2] = q12;
        q[3] = v1 + r22;
    };
    Over_Row_Blocks<L, K, kSplit>(row, out, fallback, model,
                                  Split_Front<decltype(sight), decltype(rest)>{sight, rest});
}

// Rows_DTFO -- GDOP (m) of the row's nodes into out[0..n); with Referenced,
// against the reference whose rows k holds (Kernel_Of(m, ref, k)); K groups
// of nodes per block, the front in two stages with kSplit.
template <class L, bool Referenced = false, int K = 1, bool kSplit = false>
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
    auto sight = [&](const double* cosLon, const double* sinLon, D* sv) {
        const V3<L> t{(D::Load(cosLon) * nh) * cosLat, (D::Load(sinLon) * nh) * cosLat, tz};
        D d1, d2;
        const V3<L> u1 = Sight_U(t, s1, d1);
        const V3<L> u2 = Sight_U(t, s2, d2);
        sv[0] = u1.x, sv[1] = u1.y, sv[2] = u1.z;
        sv[3] = u2.x, sv[4] = u2.y, sv[5] = u2.z;
        sv[6] = freqUplink / (light * d1);
        sv[7] = freqUplink / (light * d2);
    };
    auto rest = [&](const double* cosLon, const double* sinLon, const D* sv, D* h, D* q) {
        const D tx = (D::Load(cosLon) * nh) * cosLat, ty = (D::Load(sinLon) * nh) * cosLat;
        const V3<L> u1{sv[0], sv[1], sv[2]};
        const V3<L> u2{sv[3], sv[4], sv[5]};
        const D f1 = sv[6], f2 = sv[7];
        const V3<L> a1 = Perp_L(v1, u1);
        const V3<L> a2 = Perp_L(v2, u2);
        const V3<L> fa1 = f1 * a1;
        const V3<L> fa2 = f2 * a2;
        const V3<L> h1 = u2 - u1;
        const V3<L> h2 = fa2 - fa1;
        Put_H(h, h1, h2, tx * surfXY, ty * surfXY, surfZ);
        // Rows of the four terms: (p1t, p1f), (p2t, p2f), (0, v1f), (0, v2f).
        V3<L> p1t = u1 - uG1S1;
        V3<L> p1f = fa1 - dopG1S1;
        V3<L> p2t = uG1S2 - u2;
        V3<L> p2f = dopG1S2 - fa2;
        V3<L> v1f = upOverC * u1 - velG1S1;
        V3<L> v2f = velG1S2 - upOverC * u2;
        if constexpr (Referenced) Subtract_Reference<L>(k.ref, p1t, p1f, p2t, p2f, v1f, v2f);
        const V3<L> w1t = sPos * p1t, w1f = sPos * p1f;
        const V3<L> w2t = sPos * p2t, w2f = sPos * p2f;
        const V3<L> w3 = sVel * v1f, w4 = sVel * v2f;
        const D q11 = (Dot(p2t, w2t) + Dot(p1t, w1t)) + r11;
        const D q12 = Dot(p2t, w2f) + Dot(p1t, w1f);
        const D q21 = Dot(p2f, w2t) + Dot(p1f, w1t);
        const D q22 = (Dot(v2f, w4) + (Dot(v1f, w3) + (Dot(p2f, w2f) + Dot(p1f, w1f)))) + r22;
        q[0] = q11;
        q[1] = q12;
        q[2] = q21;
        q[3] = q22;
    };
    Over_Row_Blocks<L, K, kSplit>(row, out, fallback, model,
                                  Split_Front<decltype(sight), decltype(rest)>{sight, rest});
}

// Rows_2DFO -- GDOP (m) of the row's nodes into out[0..n); with Referenced,
// against the reference whose rows k holds (Kernel_Of(m, ref, k)); K groups
// of nodes per block, the front in two stages with kSplit.
template <class L, bool Referenced = false, int K = 1, bool kSplit = false>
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
    // Lines of sight, and the scale of each satellite's Doppler row.
    auto sight = [&](const double* cosLon, const double* sinLon, D* sv) {
        const V3<L> t{(D::Load(cosLon) * nh) * cosLat, (D::Load(sinLon) * nh) * cosLat, tz};
        for (int i = 0; i < 3; ++i) {
            D d;
            const V3<L> u = Sight_U(t, s[i], d);
            sv[4 * i] = u.x, sv[4 * i + 1] = u.y, sv[4 * i + 2] = u.z;
            sv[4 * i + 3] = freqUplink / (d * light);
        }
    };
    auto rest = [&](const double* cosLon, const double* sinLon, const D* sv, D* h, D* q) {
        const D tx = (D::Load(cosLon) * nh) * cosLat, ty = (D::Load(sinLon) * nh) * cosLat;
        V3<L> u[3], gw[3];
        for (int i = 0; i < 3; ++i) {
            u[i] = {sv[4 * i], sv[4 * i + 1], sv[4 * i + 2]};
            const V3<L> w = Perp_L(v[i], u[i]);
            gw[i] = sv[4 * i + 3] * w;
        }
        const V3<L> h1 = gw[1] - gw[0];
        const V3<L> h2 = gw[2] - gw[0];
        Put_H(h, h1, h2, tx * surfXY, ty * surfXY, surfZ);
        // Rows of the six terms: (gw1, gw1), (-gw2, 0), (0, -gw3), (f1, f1),
        // (f2, 0), (0, f3). -gwk = ((-1 fUp)/(dk c)) wk is the exact negative
        // of gwk, and a row's products with its own S multiples do not depend
        // on its sign, so gwk stands for it.
        V3<L> f1 = upOverC * u[0];
        V3<L> f2 = negUpOverC * u[1];
        V3<L> f3 = negUpOverC * u[2];
        V3<L> p1 = gw[0], p2 = gw[1], p3 = gw[2];
        if constexpr (Referenced) Subtract_Reference<L>(k.ref, p1, p2, p3, f1, f2, f3);
        const V3<L> w1 = sPos * p1, w2 = sPos * p2, w3 = sPos * p3;
        const V3<L> w4 = sVel * f1, w5 = sVel * f2, w6 = sVel * f3;
        const D t1 = Dot(p1, w1);
        const D t4 = Dot(f1, w4);
        const D q11 = (Dot(f2, w5) + (t4 + (Dot(p2, w2) + t1))) + r11;
        const D q12 = shared ? (t4 + t1) + r12 : t4 + t1;
        const D q22 = (Dot(f3, w6) + (t4 + (Dot(p3, w3) + t1))) + r22;
        q[0] = q11;
        q[1] = q12;
        q[2] = q12;
        q[3] = q22;
    };
    Over_Row_Blocks<L, K, kSplit>(row, out, fallback, model,
                                  Split_Front<decltype(sight), decltype(rest)>{sight, rest});
}

}  // namespace gdop
