// Run-time choice of the map row kernel, the per-call constants of the
// lane-wise kernels, and the plain sequence as their fallback per node.
#include "models/kernels/dispatch.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linalg/lanes_scalar.h"
#include "linalg/lanes_sse2.h"
#if defined(GDOP_HAVE_AVX2)
#include "models/kernels/kernels_avx2.h"
#endif
#if defined(GDOP_HAVE_AVX512)
#include "models/kernels/kernels_avx512.h"
#endif
#include "models/kernels/kernels_referenced.h"
#include "models/options.h"
#include "models/rows.h"
#if defined(GDOP_HAVE_AVX2) || defined(GDOP_HAVE_AVX512)
#include <cpuid.h>
#endif

namespace gdop {

namespace {

#if defined(GDOP_HAVE_AVX2) || defined(GDOP_HAVE_AVX512)
// What the processor offers and the operating system has enabled, from
// CPUID and XGETBV: the instructions alone are not enough, since an
// operating system that does not save the wider registers on a switch
// would let another thread's values into them.
struct Cpu_Features {
    // Both default to false, so each early return in Read_Cpu_Features reports that neither
    // extension is usable.
    bool avx2 = false, avx512 = false;
};

// Works from the weakest requirement up: CPUID leaf 1, then the saved register state, then leaf 7.
// Each step relies on the one before it, so the order must stay.
Cpu_Features Read_Cpu_Features() {
    Cpu_Features f;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    // XGETBV raises an invalid-opcode fault unless OSXSAVE (bit 27) is set, so this test has to
    // come before the assembly. Bit 28 is AVX itself, without which neither wider kernel can run.
    const bool osxsave = (c & (1u << 27)) != 0, avx = (c & (1u << 28)) != 0;
    if (!osxsave || !avx) return f;
    unsigned lo, hi;
    // XGETBV with ECX = 0: XCR0, the register state the OS saves.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    const unsigned kSseAvx = 0x6u;      // XMM and upper YMM
    const unsigned kOpmaskZmm = 0xe0u;  // opmask, upper ZMM 0-15, ZMM 16-31
    // Both bits are needed: a low word of 0x3 has XMM state but no upper YMM state, gives 0x2 here
    // and is turned down.
    if ((lo & kSseAvx) != kSseAvx) return f;
    // __cpuid_count does not check the highest leaf itself. Asked for a leaf that is not there, a
    // processor may answer with another leaf's data, which would be misread as feature bits.
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2 = (b & (1u << 5)) != 0;
    // AVX-512 needs its instruction bit and three more state bits than AVX2. A low word of 0x07
    // passes the earlier mask but has none of 0xe0, so AVX2 may be reported while AVX-512 is not;
    // 0xe7 allows both.
    f.avx512 = (b & (1u << 16)) != 0 && (lo & kOpmaskZmm) == kOpmaskZmm;
    return f;
}

const Cpu_Features& Cpu() {
    // A function-local static is initialised once, even with several threads calling, so the CPUID
    // sequence is not repeated at each availability check.
    static const Cpu_Features f = Read_Cpu_Features();
    return f;
}
#endif

// Serves both as the list of names GDOP_FORCE_KERNEL accepts and as the order in which the
// available ones are printed. Reference is left out, so forcing "reference" is answered as a name
// of no kernel.
constexpr Kernel_Target kLaneTargets[] = {Kernel_Target::Scalar, Kernel_Target::Sse2,
                                          Kernel_Target::Avx2, Kernel_Target::Avx512};

}  // namespace

// A target counts as available when the build contains its kernel and, for the AVX targets, the
// processor and operating system also support it. SSE2 is settled at compile time alone. Dispatch
// relies on this answer before it calls through a kernel pointer.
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
            return Cpu().avx2;
#else
            return false;
#endif
        case Kernel_Target::Avx512:
#if defined(GDOP_HAVE_AVX512)
            return Cpu().avx512;
#else
            return false;
#endif
    }
    // Reached when t holds a value outside the enumerators; such a target counts as unavailable
    // and Usable replaces it.
    return false;
}

Kernel_Target Fastest_Kernel_Target() {
    // Widest first, so the first hit wins. Scalar needs no test because it is available in every
    // build, and Reference is not a candidate.
    for (Kernel_Target t : {Kernel_Target::Avx512, Kernel_Target::Avx2, Kernel_Target::Sse2})
        if (Kernel_Target_Available(t)) return t;
    return Kernel_Target::Scalar;
}

// Turns the text v into a target. True means t may be used and message is untouched; false means v
// was given but cannot be honoured, and message says why. Null and empty both mean that nothing is
// forced.
bool Forced_Kernel_Target(const char* v, Kernel_Target& t, std::string& message) {
    // Set before any return, so t holds a runnable target even when the function fails.
    t = Fastest_Kernel_Target();
    if (v == nullptr || *v == '\0') return true;
    std::string here;
    // Builds the list for the error messages, for example "scalar, sse2" on a machine without
    // usable AVX2 or AVX-512. The separator goes in front of each name but the first.
    for (Kernel_Target k : kLaneTargets)
        if (Kernel_Target_Available(k))
            here += std::string(here.empty() ? "" : ", ") + Kernel_Target_Name(k);
    for (Kernel_Target k : kLaneTargets)
        if (std::strcmp(v, Kernel_Target_Name(k)) == 0) {
            if (Kernel_Target_Available(k)) {
                t = k;
                return true;
            }
            message = std::string("GDOP_FORCE_KERNEL=") + v +
                      ": this build, processor or operating system cannot run the " + v +
                      " kernel; available here: " + here;
            return false;
        }
    message = std::string("GDOP_FORCE_KERNEL=") + v +
              " names no kernel (scalar, sse2, avx2 or avx512); available here: " + here;
    return false;
}

// The choice is made at the first call and kept for the life of the process, so later changes to
// the environment variable have no effect and callers get the same kernel each time.
Kernel_Target Best_Kernel_Target() {
    static const Kernel_Target chosen = [] {
        Kernel_Target t;
        std::string message;
        // A forced kernel that cannot run ends the process rather than being replaced: a silent
        // substitute would let a run that asked for one kernel report the results of another.
        if (!Forced_Kernel_Target(std::getenv("GDOP_FORCE_KERNEL"), t, message)) {
            std::fprintf(stderr, "gdop: %s\n", message.c_str());
            std::abort();
        }
        return t;
    }();
    return chosen;
}

// These strings are also what Forced_Kernel_Target matches against, so changing one changes the
// accepted values of GDOP_FORCE_KERNEL.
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
        case Kernel_Target::Avx512:
            return "avx512";
    }
    return "?";
}

namespace {

// Compares representations rather than values: 0.0 and -0.0 differ here although == calls them
// equal, and two NaNs with the same bits are the same.
bool Same_Bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// s I with s finite and not negative: zeros off the diagonal, three equal
// diagonal elements.
bool Is_Finite_Scalar_Matrix(const Matrix3& s) {
    // In a row-major 3x3 matrix the diagonal is elements 0, 4 and 8, the multiples of 4. A NaN off
    // the diagonal compares unequal to zero and so fails too.
    for (int e = 0; e < 9; ++e)
        if (e % 4 != 0 && s[e] != 0.0) return false;
    // Checking s[0] for finiteness and sign is enough, since the other two must match it bit for
    // bit. The kernels can then keep one double in place of the matrix.
    return std::isfinite(s[0]) && s[0] >= 0.0 && Same_Bits(s[0], s[4]) && Same_Bits(s[0], s[8]);
}

// diag(r11, r22, 0) with r11, r22 finite; with shared, also a finite cross
// term r12 = r21 (two differences sharing a channel).
bool Is_Finite_Noise(const Matrix3& r, bool shared = false) {
    // Element 8 must be zero as well, so a model with a variance in the surface row goes to the
    // plain sequence. Without shared, a nonzero element 1 or 3 is refused too.
    for (int e = 0; e < 9; ++e)
        if (e != 0 && e != 4 && !(shared && (e == 1 || e == 3)) && r[e] != 0.0) return false;
    // The kernel constants hold a single r12, so the two cross terms have to be identical, not
    // merely close.
    if (shared && !(std::isfinite(r[1]) && Same_Bits(r[1], r[3]))) return false;
    return std::isfinite(r[0]) && std::isfinite(r[4]);
}

void Copy3(const Vec3& v, double* out) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// Replaces a target that cannot run here by the fastest that can. Reference is available
// everywhere and so passes through unchanged.
Kernel_Target Usable(Kernel_Target t) {
    return Kernel_Target_Available(t) ? t : Fastest_Kernel_Target();
}

}  // namespace

// Gathers what is constant along row i, so that a kernel has just the longitude to vary. The
// cosine and sine arrays are borrowed from g.cols, so g must outlive the result.
Row_Nodes Row_Nodes_Of(const Grid_Axes& g, int i) {
    const Geo_Row row = Geo_Row_Of(g.lat[i], 0.0);
    return {
        row.cosLat,          row.nh,  row.z, Surface_Row({0.0, 0.0, row.z}).z, g.cols.cosLon.get(),
        g.cols.sinLon.get(), g.cols.n};
}

namespace {

// Model does not appear in the function type, so Row_Kernel of any Model with the same Kernel is
// one and the same type. Map_Rows_Against depends on this when it passes an Against as the model
// of Scan_Rows_With. The last parameter is an untyped pointer that goes back to the fallback.
template <class Model, class Kernel>
using Row_Kernel = void (*)(const Kernel&, const Row_Nodes&, double*, Node_Fallback, const void*);

// The row loop shared by the geometries: the row's part of the node
// conversion as Scan_Rows forms it, then the row kernel.
template <class Model, class Kernel>
void Scan_Rows_With(Row_Kernel<Model, Kernel> rows, const Kernel& k, const Model& m,
                    Node_Fallback fallback, const Grid_Axes& g, int row0, int row1, double* out) {
    // out starts at the first node of row0, not of the grid: with 100 columns, rows 10 and 11
    // begin at out[0] and out[100]. The address of m must point to the type that fallback casts it
    // back to.
    for (int i = row0; i < row1; ++i, out += g.cols.n)
        rows(k, Row_Nodes_Of(g, i), out, fallback, &m);
}

// The per-node fallback: one point taken through the plain covariance. m must point to a
// Model_2X1D, as the cast cannot check it; the same holds for the two functions below with their
// own models.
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

// Fills k with the constants of one call. It returns false before writing anything if the
// covariances do not have the reduced form the kernel stores, and the caller then takes the plain
// sequence for all its rows.
bool Kernel_Of(const Model_2X1D& m, Kernel_2X1D& k) {
    // The cross term is allowed because both differences contain the path via S1, so their noise
    // can be correlated.
    if (!Is_Finite_Scalar_Matrix(m.sPos) || !Is_Finite_Noise(m.r, true)) return false;
    Copy3(m.s1, k.s1);
    Copy3(m.s2, k.s2);
    Copy3(m.g1, k.g1);
    Copy3(m.uG2S1, k.uG2S1);
    Copy3(m.uG2S2, k.uG2S2);
    k.sPos = m.sPos[0];
    k.r11 = m.r[0];
    k.r22 = m.r[4];
    k.r12 = m.r[1];
    return true;
}

bool Kernel_Of(const Model_DTFO& m, Kernel_DTFO& k) {
    // No cross term is allowed here: Kernel_DTFO gets no r12, so a nonzero one would be lost if it
    // were let through.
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
    // Both frequency differences contain satellite 1, hence the cross term is allowed, as for
    // 2X1D.
    if (!Is_Finite_Scalar_Matrix(m.sPos) || !Is_Finite_Scalar_Matrix(m.sVel) ||
        !Is_Finite_Noise(m.r, true))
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
    k.r12 = m.r[1];
    return true;
}

namespace {

// Elements e0, e0 + 1, e0 + 2 of a B matrix, as one row; negated when neg.
void Row_Of(const Matrix3& b, int e0, double* out, bool neg = false) {
    // Negation just flips the sign bit, so it adds no rounding.
    for (int i = 0; i < 3; ++i)
        out[i] = neg ? -b[e0 + i] : b[e0 + i];
}

// The reference's B rows in the order each kernel subtracts them
// (map_kernels.h); 2DFO's rows of satellites 2 and 3 are its -gwk, so
// their negatives (exact) give gwk.
void Reference_Rows(const Linear_2X1D& l, double (&rows)[2][3]) {
    // Element 0 starts the row of the first measurement and element 3 that of the second. Here the
    // first measurement's row is taken for each of the two satellites.
    Row_Of(l.terms[0].b, 0, rows[0]);
    Row_Of(l.terms[1].b, 0, rows[1]);
}
void Reference_Rows(const Linear_DTFO& l, double (&rows)[6][3]) {
    // Terms 0 and 1 are the satellite positions, with a row for each measurement; terms 2 and 3
    // are the velocities, taken for the second measurement, the frequency difference.
    Row_Of(l.terms[0].b, 0, rows[0]);
    Row_Of(l.terms[0].b, 3, rows[1]);
    Row_Of(l.terms[1].b, 0, rows[2]);
    Row_Of(l.terms[1].b, 3, rows[3]);
    Row_Of(l.terms[2].b, 3, rows[4]);
    Row_Of(l.terms[3].b, 3, rows[5]);
}
void Reference_Rows(const Linear_2DFO& l, double (&rows)[6][3]) {
    // Terms 0 to 2 are positions and 3 to 5 velocities. Satellite 3 enters through the second
    // difference, so its rows start at element 3; the others are read from the first. The velocity
    // rows are copied without a change of sign.
    Row_Of(l.terms[0].b, 0, rows[0]);
    Row_Of(l.terms[1].b, 0, rows[1], true);
    Row_Of(l.terms[2].b, 3, rows[2], true);
    Row_Of(l.terms[3].b, 0, rows[3]);
    Row_Of(l.terms[4].b, 0, rows[4]);
    Row_Of(l.terms[5].b, 3, rows[5]);
}

// The constants against a reference: those of the model whose R is the
// summed R(target) + R(reference), formed as Difference_From_Reference
// forms it, and the reference's rows.
template <class Model, class Linear, class Kernel>
bool Kernel_Against(const Model& m, const Linear& ref, Kernel& k) {
    // The sum goes into a copy because the fallback and the plain sequence read the caller's m
    // with its own R. For example, 4 in m.r[0] and 9 in ref.r[0] give r11 = 13 in the kernel.
    Model summed = m;
    for (int e = 0; e < 9; ++e)
        summed.r[e] = m.r[e] + ref.r[e];
    // The form is checked on the sum, since that is what the kernel uses. The reference rows are
    // filled in after it succeeds.
    if (!Kernel_Of(summed, k)) return false;
    Reference_Rows(ref, k.ref);
    return true;
}

// What the fallback against a reference reads: the model and the
// reference's linearisation.
template <class Model, class Linear>
struct Against {
    // Both pointers are borrowed; the object lives on the stack of Map_Rows_Against for the length
    // of one call.
    const Model* m;
    const Linear* ref;
};

template <class Model, class Linear>
double Node_Against(const void* p, double x, double y, double z) {
    // The instantiation must match the Against object that was passed, which Map_Rows_Against
    // ensures by building both from the same Model and Linear.
    const auto& a = *static_cast<const Against<Model, Linear>*>(p);
    return Gdop_Of(Covariance_Against(*a.m, *a.ref, {x, y, z}));
}

}  // namespace

bool Kernel_Of(const Model_2X1D& m, const Linear_2X1D& ref, Kernel_2X1D& k) {
    return Kernel_Against(m, ref, k);
}
bool Kernel_Of(const Model_DTFO& m, const Linear_DTFO& ref, Kernel_DTFO& k) {
    return Kernel_Against(m, ref, k);
}
bool Kernel_Of(const Model_2DFO& m, const Linear_2DFO& ref, Kernel_2DFO& k) {
    return Kernel_Against(m, ref, k);
}

// The kernels of one geometry, one per target; sse2, avx2 and avx512 are
// null where the build has none.
template <class Model, class Kernel>
struct Geometry_Kernels {
    void (*reference)(const Model&, const Grid_Axes&, int, int, double*);
    Row_Kernel<Model, Kernel> scalar, sse2, avx2, avx512;
    Node_Fallback node;
};

#if defined(__SSE2__)
// The SSE2 kernel is the shared lane template instantiated here, while the AVX kernels are
// functions named in their own headers. Where a target is not built its macro drops the name, so
// the tables compile without a declaration for it.
#define GDOP_SSE2_KERNEL(f) &f<Lanes_Sse2>
#else
#define GDOP_SSE2_KERNEL(f) nullptr
#endif
#if defined(GDOP_HAVE_AVX2)
#define GDOP_AVX2_KERNEL(f) &f
#else
#define GDOP_AVX2_KERNEL(f) nullptr
#endif
#if defined(GDOP_HAVE_AVX512)
#define GDOP_AVX512_KERNEL(f) &f
#else
#define GDOP_AVX512_KERNEL(f) nullptr
#endif

// Target t's row kernel in table gk (Geometry_Kernels or
// Referenced_Kernels), or null where the build has none.
template <class Table>
auto Row_Kernel_Of(const Table& gk, Kernel_Target t) -> decltype(gk.scalar) {
    switch (t) {
        case Kernel_Target::Reference:
            // Callers take null as "no lane-wise kernel": the Map_Rows functions then run the
            // plain sequence and Rows_With reports false.
            return nullptr;
        case Kernel_Target::Scalar:
            return gk.scalar;
        case Kernel_Target::Sse2:
            return gk.sse2;
        case Kernel_Target::Avx2:
            return gk.avx2;
        case Kernel_Target::Avx512:
            return gk.avx512;
    }
    return nullptr;
}

// Rows [row0, row1) by target t's kernel, or by the reference when t is the
// reference or the call's constants rule the lane-wise kernels out.
template <class Model, class Kernel>
void Map_Rows_With(const Geometry_Kernels<Model, Kernel>& gk, Kernel_Target t, const Model& m,
                   const Grid_Axes& g, int row0, int row1, double* out) {
    Kernel k;
    t = Usable(t);
    const Row_Kernel<Model, Kernel> rows = Row_Kernel_Of(gk, t);
    // After Usable a null pointer means the reference was asked for, and the short circuit then
    // skips filling k. Otherwise k is filled here, and it is not read unless Kernel_Of succeeded.
    if (rows == nullptr || !Kernel_Of(m, k)) {
        gk.reference(m, g, row0, row1, out);
        return;
    }
    Scan_Rows_With(rows, k, m, gk.node, g, row0, row1, out);
}

// The kernels of one geometry against a reference emitter
// (kernels_referenced.h), one per target, and its plain sequence,
// Map_Rows_X_Reference(m, ref, ...).
template <class Model, class Kernel, class Linear>
struct Referenced_Kernels {
    void (*plain)(const Model&, const Linear&, const Grid_Axes&, int, int, double*);
    Row_Kernel<Model, Kernel> scalar, sse2, avx2, avx512;
};

// The same against a reference linearised as ref.
template <class Model, class Kernel, class Linear>
void Map_Rows_Against(const Referenced_Kernels<Model, Kernel, Linear>& gk, Kernel_Target t,
                      const Model& m, const Linear& ref, const Grid_Axes& g, int row0, int row1,
                      double* out) {
    Kernel k;
    t = Usable(t);
    const Row_Kernel<Model, Kernel> rows = Row_Kernel_Of(gk, t);
    if (rows == nullptr || !Kernel_Of(m, ref, k)) {
        gk.plain(m, ref, g, row0, row1, out);
        return;
    }
    // The fallback gets the original m and ref, not the summed model inside k, so R(reference) is
    // not already included in what it reads.
    const Against<Model, Linear> a{&m, &ref};
    Scan_Rows_With(rows, k, a, &Node_Against<Model, Linear>, g, row0, row1, out);
}

// Runs one row with constants and a fallback the caller has prepared. Unlike Map_Rows_With it
// neither replaces an unavailable target nor checks the constants: it returns false and leaves out
// untouched, also for Reference.
template <class Model, class Kernel>
bool Rows_With(const Geometry_Kernels<Model, Kernel>& gk, Kernel_Target t, const Kernel& k,
               const Row_Nodes& row, double* out, Node_Fallback fallback, const void* model) {
    const Row_Kernel<Model, Kernel> rows =
        Kernel_Target_Available(t) ? Row_Kernel_Of(gk, t) : nullptr;
    if (rows == nullptr) return false;
    rows(k, row, out, fallback, model);
    return true;
}

// The entries follow the member order of Geometry_Kernels. Map_Rows_2X1D_Reference is overloaded,
// and the type of the member picks the version without a reference emitter.
constexpr Geometry_Kernels<Model_2X1D, Kernel_2X1D> k2X1D{&Map_Rows_2X1D_Reference,
                                                          &Rows_2X1D<Lanes_Scalar>,
                                                          GDOP_SSE2_KERNEL(Rows_2X1D),
                                                          GDOP_AVX2_KERNEL(Rows_2X1D_Avx2),
                                                          GDOP_AVX512_KERNEL(Rows_2X1D_Avx512),
                                                          &Node_2X1D};
constexpr Geometry_Kernels<Model_DTFO, Kernel_DTFO> kDTFO{&Map_Rows_DTFO_Reference,
                                                          &Rows_DTFO<Lanes_Scalar>,
                                                          GDOP_SSE2_KERNEL(Rows_DTFO),
                                                          GDOP_AVX2_KERNEL(Rows_DTFO_Avx2),
                                                          GDOP_AVX512_KERNEL(Rows_DTFO_Avx512),
                                                          &Node_DTFO};
constexpr Geometry_Kernels<Model_2DFO, Kernel_2DFO> k2DFO{&Map_Rows_2DFO_Reference,
                                                          &Rows_2DFO<Lanes_Scalar>,
                                                          GDOP_SSE2_KERNEL(Rows_2DFO),
                                                          GDOP_AVX2_KERNEL(Rows_2DFO_Avx2),
                                                          GDOP_AVX512_KERNEL(Rows_2DFO_Avx512),
                                                          &Node_2DFO};

void Map_Rows_2X1D_On(Kernel_Target t, const Model_2X1D& m, const Grid_Axes& g, int row0, int row1,
                      double* out) {
    Map_Rows_With(k2X1D, t, m, g, row0, row1, out);
}

void Map_Rows_DTFO_On(Kernel_Target t, const Model_DTFO& m, const Grid_Axes& g, int row0, int row1,
                      double* out) {
    Map_Rows_With(kDTFO, t, m, g, row0, row1, out);
}

void Map_Rows_2DFO_On(Kernel_Target t, const Model_2DFO& m, const Grid_Axes& g, int row0, int row1,
                      double* out) {
    Map_Rows_With(k2DFO, t, m, g, row0, row1, out);
}

#if defined(__SSE2__)
// The suffix is pasted onto the name: Rows_2X1D becomes &Rows_2X1D_Sse2_Referenced. A new geometry
// therefore needs functions named in this pattern for each target that is built.
#define GDOP_SSE2_REFERENCED(f) &f##_Sse2_Referenced
#else
#define GDOP_SSE2_REFERENCED(f) nullptr
#endif
#if defined(GDOP_HAVE_AVX2)
#define GDOP_AVX2_REFERENCED(f) &f##_Avx2_Referenced
#else
#define GDOP_AVX2_REFERENCED(f) nullptr
#endif
#if defined(GDOP_HAVE_AVX512)
#define GDOP_AVX512_REFERENCED(f) &f##_Avx512_Referenced
#else
#define GDOP_AVX512_REFERENCED(f) nullptr
#endif

// The type of the member plain has a Linear parameter, so the same name Map_Rows_2X1D_Reference
// here resolves to the overload that takes a reference.
constexpr Referenced_Kernels<Model_2X1D, Kernel_2X1D, Linear_2X1D> k2X1D_Referenced{
    &Map_Rows_2X1D_Reference, &Rows_2X1D_Scalar_Referenced, GDOP_SSE2_REFERENCED(Rows_2X1D),
    GDOP_AVX2_REFERENCED(Rows_2X1D), GDOP_AVX512_REFERENCED(Rows_2X1D)};
constexpr Referenced_Kernels<Model_DTFO, Kernel_DTFO, Linear_DTFO> kDTFO_Referenced{
    &Map_Rows_DTFO_Reference, &Rows_DTFO_Scalar_Referenced, GDOP_SSE2_REFERENCED(Rows_DTFO),
    GDOP_AVX2_REFERENCED(Rows_DTFO), GDOP_AVX512_REFERENCED(Rows_DTFO)};
constexpr Referenced_Kernels<Model_2DFO, Kernel_2DFO, Linear_2DFO> k2DFO_Referenced{
    &Map_Rows_2DFO_Reference, &Rows_2DFO_Scalar_Referenced, GDOP_SSE2_REFERENCED(Rows_2DFO),
    GDOP_AVX2_REFERENCED(Rows_2DFO), GDOP_AVX512_REFERENCED(Rows_2DFO)};

#undef GDOP_SSE2_REFERENCED
#undef GDOP_AVX2_REFERENCED
#undef GDOP_AVX512_REFERENCED

void Map_Rows_2X1D_On(Kernel_Target t, const Model_2X1D& m, const Linear_2X1D& ref,
                      const Grid_Axes& g, int row0, int row1, double* out) {
    Map_Rows_Against(k2X1D_Referenced, t, m, ref, g, row0, row1, out);
}

void Map_Rows_DTFO_On(Kernel_Target t, const Model_DTFO& m, const Linear_DTFO& ref,
                      const Grid_Axes& g, int row0, int row1, double* out) {
    Map_Rows_Against(kDTFO_Referenced, t, m, ref, g, row0, row1, out);
}

void Map_Rows_2DFO_On(Kernel_Target t, const Model_2DFO& m, const Linear_2DFO& ref,
                      const Grid_Axes& g, int row0, int row1, double* out) {
    Map_Rows_Against(k2DFO_Referenced, t, m, ref, g, row0, row1, out);
}

// The target is tried as given, so a caller has to handle false, for instance by computing the row
// another way. model is handed to fallback unchanged and must be of the type it expects.
bool Rows_On(Kernel_Target t, const Kernel_2X1D& k, const Row_Nodes& row, double* out,
             Node_Fallback fallback, const void* model) {
    return Rows_With(k2X1D, t, k, row, out, fallback, model);
}

bool Rows_On(Kernel_Target t, const Kernel_DTFO& k, const Row_Nodes& row, double* out,
             Node_Fallback fallback, const void* model) {
    return Rows_With(kDTFO, t, k, row, out, fallback, model);
}

bool Rows_On(Kernel_Target t, const Kernel_2DFO& k, const Row_Nodes& row, double* out,
             Node_Fallback fallback, const void* model) {
    return Rows_With(k2DFO, t, k, row, out, fallback, model);
}

#undef GDOP_SSE2_KERNEL
#undef GDOP_AVX2_KERNEL
#undef GDOP_AVX512_KERNEL

}  // namespace gdop
