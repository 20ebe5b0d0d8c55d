// Run-time choice of the map row kernel, the per-call constants of the
// lane-wise kernels, and the plain sequence as their fallback per node.
#include "models/kernels/dispatch.h"

#include <cmath>
#include <cstring>

#include "linalg/lanes_scalar.h"
#include "linalg/lanes_sse2.h"
#if defined(GDOP_HAVE_AVX2)
#include "models/kernels/kernels_avx2.h"
#endif
#include "models/rows.h"

namespace gdop {

bool Kernel_Target_Available(Kernel_Target t) {
    switch (t) {
        case Kernel_Target::Reference:
        case Kernel_Target::Scalar:
            return true;
        case Kernel_Target::Sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case Kernel_Target::Avx2:
#if defined(GDOP_HAVE_AVX2)
            return __builtin_cpu_supports("avx2") != 0;
#else
            return false;
#endif
    }
    return false;
}

Kernel_Target Best_Kernel_Target() {
    if (Kernel_Target_Available(Kernel_Target::Avx2)) return Kernel_Target::Avx2;
    if (Kernel_Target_Available(Kernel_Target::Sse2)) return Kernel_Target::Sse2;
    return Kernel_Target::Scalar;
}

const char* Kernel_Target_Name(Kernel_Target t) {
    switch (t) {
        case Kernel_Target::Reference:
            return "reference";
        case Kernel_Target::Scalar:
            return "scalar";
        case Kernel_Target::Sse2:
            return "sse2";
        case Kernel_Target::Avx2:
            return "avx2";
    }
    return "?";
}

namespace {

bool Same_Bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// s I with s finite and not negative: zeros off the diagonal, three equal
// diagonal elements.
bool Is_Finite_Scalar_Matrix(const Matrix3& s) {
    for (int e = 0; e < 9; ++e)
        if (e % 4 != 0 && s[e] != 0.0) return false;
    return std::isfinite(s[0]) && s[0] >= 0.0 && Same_Bits(s[0], s[4]) && Same_Bits(s[0], s[8]);
}

// diag(r11, r22, 0) with r11, r22 finite.
bool Is_Finite_Noise(const Matrix3& r) {
    for (int e = 0; e < 9; ++e)
        if (e != 0 && e != 4 && r[e] != 0.0) return false;
    return std::isfinite(r[0]) && std::isfinite(r[4]);
}

void Copy3(const Vec3& v, double* out) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

Kernel_Target Usable(Kernel_Target t) {
    return Kernel_Target_Available(t) ? t : Best_Kernel_Target();
}

template <class Model, class Kernel>
using Row_Kernel = void (*)(const Kernel&, const Row_Nodes&, double*, Node_Fallback, const void*);

// The row loop shared by the geometries: the row's part of the node
// conversion as Scan_Rows forms it, then the row kernel.
template <class Model, class Kernel>
void Scan_Rows_With(Row_Kernel<Model, Kernel> rows, const Kernel& k, const Model& m,
                    Node_Fallback fallback, const Grid_Axes& g, int row0, int row1, double* out) {
    const int nLon = g.cols.n;
    for (int i = row0; i < row1; ++i, out += nLon) {
        const Geo_Row row = Geo_Row_Of(g.lat[i], 0.0);
        const Row_Nodes nodes{row.cosLat,
                              row.nh,
                              row.z,
                              Surface_Row({0.0, 0.0, row.z}).z,
                              g.cols.cosLon.get(),
                              g.cols.sinLon.get(),
                              nLon};
        rows(k, nodes, out, fallback, &m);
    }
}

double Node_2X1D(const void* m, double x, double y, double z) {
    return Gdop_Of(Covariance_2X1D(*static_cast<const Model_2X1D*>(m), {x, y, z}));
}
double Node_DTFO(const void* m, double x, double y, double z) {
    return Gdop_Of(Covariance_DTFO(*static_cast<const Model_DTFO*>(m), {x, y, z}));
}
double Node_2DFO(const void* m, double x, double y, double z) {
    return Gdop_Of(Covariance_2DFO(*static_cast<const Model_2DFO*>(m), {x, y, z}));
}

}  // namespace

bool Kernel_Of(const Model_2X1D& m, Kernel_2X1D& k) {
    if (!Is_Finite_Scalar_Matrix(m.sPos) || !Is_Finite_Noise(m.r)) return false;
    Copy3(m.s1, k.s1);
    Copy3(m.s2, k.s2);
    Copy3(m.g1, k.g1);
    Copy3(m.uG2S1, k.uG2S1);
    Copy3(m.uG2S2, k.uG2S2);
    k.sPos = m.sPos[0];
    k.r11 = m.r[0];
    k.r22 = m.r[4];
    return true;
}

bool Kernel_Of(const Model_DTFO& m, Kernel_DTFO& k) {
    if (!Is_Finite_Scalar_Matrix(m.sPos) || !Is_Finite_Scalar_Matrix(m.sVel) ||
        !Is_Finite_Noise(m.r))
        return false;
    Copy3(m.s1, k.s1);
    Copy3(m.v1, k.v1);
    Copy3(m.s2, k.s2);
    Copy3(m.v2, k.v2);
    Copy3(m.uG1S1, k.uG1S1);
    Copy3(m.uG1S2, k.uG1S2);
    Copy3(m.dopG1S1, k.dopG1S1);
    Copy3(m.dopG1S2, k.dopG1S2);
    Copy3(m.velG1S1, k.velG1S1);
    Copy3(m.velG1S2, k.velG1S2);
    k.upOverC = m.upOverC;
    k.freqUplink = m.freqUplink;
    k.sPos = m.sPos[0];
    k.sVel = m.sVel[0];
    k.r11 = m.r[0];
    k.r22 = m.r[4];
    return true;
}

bool Kernel_Of(const Model_2DFO& m, Kernel_2DFO& k) {
    if (!Is_Finite_Scalar_Matrix(m.sPos) || !Is_Finite_Scalar_Matrix(m.sVel) ||
        !Is_Finite_Noise(m.r))
        return false;
    for (int i = 0; i < 3; ++i) {
        Copy3(m.s[i], k.s[i]);
        Copy3(m.v[i], k.v[i]);
    }
    k.freqUplink = m.freqUplink;
    k.upOverC = m.upOverC;
    k.negUpOverC = m.negUpOverC;
    k.sPos = m.sPos[0];
    k.sVel = m.sVel[0];
    k.r11 = m.r[0];
    k.r22 = m.r[4];
    return true;
}

// The kernels of one geometry, one per target; sse2 and avx2 are null where
// the build has none.
template <class Model, class Kernel>
struct Geometry_Kernels {
    void (*reference)(const Model&, const Grid_Axes&, int, int, double*);
    Row_Kernel<Model, Kernel> scalar, sse2, avx2;
    Node_Fallback node;
};

#if defined(__SSE2__)
#define GDOP_SSE2_KERNEL(f) &f<Lanes_Sse2>
#else
#define GDOP_SSE2_KERNEL(f) nullptr
#endif
#if defined(GDOP_HAVE_AVX2)
#define GDOP_AVX2_KERNEL(f) &f
#else
#define GDOP_AVX2_KERNEL(f) nullptr
#endif

// Rows [row0, row1) by target t's kernel, or by the reference when t is the
// reference or the call's constants rule the lane-wise kernels out.
template <class Model, class Kernel>
void Map_Rows_With(const Geometry_Kernels<Model, Kernel>& gk, Kernel_Target t, const Model& m,
                   const Grid_Axes& g, int row0, int row1, double* out) {
    Kernel k;
    t = Usable(t);
    if (t == Kernel_Target::Reference || !Kernel_Of(m, k)) {
        gk.reference(m, g, row0, row1, out);
        return;
    }
    Row_Kernel<Model, Kernel> rows = gk.scalar;
    if (t == Kernel_Target::Sse2 && gk.sse2) rows = gk.sse2;
    if (t == Kernel_Target::Avx2 && gk.avx2) rows = gk.avx2;
    Scan_Rows_With(rows, k, m, gk.node, g, row0, row1, out);
}

void Map_Rows_2X1D_On(Kernel_Target t, const Model_2X1D& m, const Grid_Axes& g, int row0, int row1,
                      double* out) {
    static constexpr Geometry_Kernels<Model_2X1D, Kernel_2X1D> kernels{
        &Map_Rows_2X1D_Reference, &Rows_2X1D<Lanes_Scalar>, GDOP_SSE2_KERNEL(Rows_2X1D),
        GDOP_AVX2_KERNEL(Rows_2X1D_Avx2), &Node_2X1D};
    Map_Rows_With(kernels, t, m, g, row0, row1, out);
}

void Map_Rows_DTFO_On(Kernel_Target t, const Model_DTFO& m, const Grid_Axes& g, int row0, int row1,
                      double* out) {
    static constexpr Geometry_Kernels<Model_DTFO, Kernel_DTFO> kernels{
        &Map_Rows_DTFO_Reference, &Rows_DTFO<Lanes_Scalar>, GDOP_SSE2_KERNEL(Rows_DTFO),
        GDOP_AVX2_KERNEL(Rows_DTFO_Avx2), &Node_DTFO};
    Map_Rows_With(kernels, t, m, g, row0, row1, out);
}

void Map_Rows_2DFO_On(Kernel_Target t, const Model_2DFO& m, const Grid_Axes& g, int row0, int row1,
                      double* out) {
    static constexpr Geometry_Kernels<Model_2DFO, Kernel_2DFO> kernels{
        &Map_Rows_2DFO_Reference, &Rows_2DFO<Lanes_Scalar>, GDOP_SSE2_KERNEL(Rows_2DFO),
        GDOP_AVX2_KERNEL(Rows_2DFO_Avx2), &Node_2DFO};
    Map_Rows_With(kernels, t, m, g, row0, row1, out);
}

#undef GDOP_SSE2_KERNEL
#undef GDOP_AVX2_KERNEL

}  // namespace gdop
