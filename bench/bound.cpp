// The counted operations and the measured machine behind the bound (bound.h).
#include "bound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#if GDOP_BENCH_MACHINE
// Gates the clock timing with its x86 assembly and the register measurements; without it
// Measure_Machine returns a Machine as default-constructed.
#define GDOP_BENCH_X86 1
#endif

namespace gdop_bench {

using namespace gdop;

// The measurements of one register width (machine_avx512.cpp, machine_avx2.cpp).
void Measure_Avx512(Machine& m);
void Measure_Avx2(Machine& m);

namespace {

// The counts of the running count (one thread: the benchmark's main one).
Op_Counts g_count;

// A lane set of W doubles that computes as the plain doubles do and counts
// each register operation once, by kind.
template <int W>
struct Lanes_Count {
    struct V {
        double d[W];
    };
    struct M {
        bool b[W];
    };
    static constexpr int kWidth = W;
    // Raises the counter once per call, whatever W is: with W = 8 one Add performs eight additions
    // but adds 1 to addSub. The caller picks the kind by passing the counter by reference.
    template <class F>
    static V Map(double& counter, V a, V b, F f) {
        ++counter;
        V r;
        for (int l = 0; l < W; ++l)
            r.d[l] = f(a.d[l], b.d[l]);
        return r;
    }
    template <class F>
    static M Test(V a, V b, F f) {
        ++g_count.compare;
        M r;
        for (int l = 0; l < W; ++l)
            r.b[l] = f(a.d[l], b.d[l]);
        return r;
    }
    // Set, Load and Store raise no counter, so broadcasts and memory moves do not appear in the
    // counts.
    static V Set(double x) {
        V r;
        for (double& d : r.d)
            d = x;
        return r;
    }
    static V Load(const double* p) {
        V r;
        for (int l = 0; l < W; ++l)
            r.d[l] = p[l];
        return r;
    }
    static void Store(double* p, V a) {
        for (int l = 0; l < W; ++l)
            p[l] = a.d[l];
    }
    static V Add(V a, V b) {
        return Map(g_count.addSub, a, b, [](double x, double y) { return x + y; });
    }
    static V Sub(V a, V b) {
        return Map(g_count.addSub, a, b, [](double x, double y) { return x - y; });
    }
    static V Mul(V a, V b) {
        return Map(g_count.mul, a, b, [](double x, double y) { return x * y; });
    }
    static V Div(V a, V b) {
        return Map(g_count.div, a, b, [](double x, double y) { return x / y; });
    }
    // Map takes two operands, so the unary operations pass a twice and their lambdas ignore the
    // second.
    static V Sqrt(V a) {
        return Map(g_count.sqrt, a, a, [](double x, double) { return std::sqrt(x); });
    }
    static V Neg(V a) {
        return Map(g_count.signBits, a, a, [](double x, double) { return -x; });
    }
    static V Abs(V a) {
        return Map(g_count.signBits, a, a, [](double x, double) { return std::fabs(x); });
    }
    static M Gt(V a, V b) {
        return Test(a, b, [](double x, double y) { return x > y; });
    }
    static M Eq(V a, V b) {
        return Test(a, b, [](double x, double y) { return x == y; });
    }
    static M Ne(V a, V b) {
        return Test(a, b, [](double x, double y) { return !(x == y); });
    }
    // Nge and Ngt are negated comparisons, not Lt and Le: a lane holding a NaN gives true.
    // Rewriting them as x < y or x <= y would turn those lanes false.
    static M Nge(V a, V b) {
        return Test(a, b, [](double x, double y) { return !(x >= y); });
    }
    static M Ngt(V a, V b) {
        return Test(a, b, [](double x, double y) { return !(x > y); });
    }
    static M And(M a, M b) {
        ++g_count.maskLogic;
        M r;
        for (int l = 0; l < W; ++l)
            r.b[l] = a.b[l] && b.b[l];
        return r;
    }
    static M Or(M a, M b) {
        ++g_count.maskLogic;
        M r;
        for (int l = 0; l < W; ++l)
            r.b[l] = a.b[l] || b.b[l];
        return r;
    }
    // Both a and b are already computed when this runs, so the operations behind each are counted
    // in full even for lanes that discard them.
    static V Select(M m, V a, V b) {
        ++g_count.blend;
        V r;
        for (int l = 0; l < W; ++l)
            r.d[l] = m.b[l] ? a.d[l] : b.d[l];
        return r;
    }
    // Lane l becomes bit l: with W = 4 and lanes 0 and 2 true the result is 1 | 4 = 5. Not
    // counted.
    static int Bits(M m) {
        int r = 0;
        for (int l = 0; l < W; ++l)
            r |= (m.b[l] ? 1 : 0) << l;
        return r;
    }
};

// The scalar function that Count hands to the row kernels as their fallback. The model travels as
// a void pointer, so m must point to the very Model the instantiation names; Count ensures this by
// passing &Node<Model> and &m together.
template <class Model>
double Node(const void* m, double x, double y, double z);
template <>
double Node<Model_2X1D>(const void* m, double x, double y, double z) {
    return Gdop_Of(Covariance_2X1D(*static_cast<const Model_2X1D*>(m), {x, y, z}));
}
template <>
double Node<Model_DTFO>(const void* m, double x, double y, double z) {
    return Gdop_Of(Covariance_DTFO(*static_cast<const Model_DTFO*>(m), {x, y, z}));
}
template <>
double Node<Model_2DFO>(const void* m, double x, double y, double z) {
    return Gdop_Of(Covariance_2DFO(*static_cast<const Model_2DFO*>(m), {x, y, z}));
}

// Runs rows(k, row, out, fallback, model) over the grid and returns the
// counts per node.
template <class Kernel, class Model, class Rows>
Op_Counts Count(const Kernel& k, const Model& m, const Grid_Axes& g, int nLat, Rows rows) {
    // One row's buffer is enough: each row overwrites the last, and only the counts are kept.
    const int nLon = g.cols.n;
    std::vector<double> out(static_cast<std::size_t>(nLon));
    // The lane sets can reach only this global, so it must be cleared before the rows run, or an
    // earlier count would be added in. Only Lanes_Count raises it, so arithmetic done inside Node
    // is left out.
    g_count = {};
    for (int i = 0; i < nLat; ++i)
        rows(k, gdop::Row_Nodes_Of(g, i), out.data(), &Node<Model>, &m);
    // Register operations become operations per node: one Add for each register of 8 over 16 nodes
    // counts 2, and 2 / 16 = 0.125. The grid must have at least one node, or the division yields
    // NaN.
    const double n = static_cast<double>(nLat) * nLon;
    Op_Counts c = g_count;
    for (double* v :
         {&c.addSub, &c.mul, &c.div, &c.sqrt, &c.compare, &c.blend, &c.signBits, &c.maskLogic})
        *v /= n;
    return c;
}

#if GDOP_BENCH_X86
// Cycles per second: a chain of dependent integer additions, each of which
// takes one cycle on every x86-64 processor, timed by the steady clock. The
// best of several runs, the least disturbed by other work on the machine.
double Measure_Clock() {
    double best = 0;
    for (int run = 0; run < 7; ++run) {
        // A multiple of 10, since each pass of the loop runs ten additions; this gives 4,000,000
        // passes.
        constexpr long kAdds = 40000000;
        long x = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < kAdds; i += 10)
            __asm__ volatile(
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                : "+r"(x));
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Additions per second equal cycles per second here: 40,000,000 in 0.01 s would be 4 GHz.
        // Interruptions only lengthen a run, so the largest rate is kept.
        best = std::max(best, static_cast<double>(kAdds) / s);
    }
    return best;
}

#endif

}  // namespace

Machine Measure_Machine() {
    Machine m;
#if GDOP_BENCH_X86
    m.clockHz = Measure_Clock();
    // The wider set is tried first, because a processor with AVX-512 would normally pass the AVX2
    // test too. With neither, only clockHz is filled in.
    if (Kernel_Target_Available(Kernel_Target::Avx512)) {
        m.width = 8;
        m.registers = "zmm (AVX-512)";
        Measure_Avx512(m);
    } else if (Kernel_Target_Available(Kernel_Target::Avx2)) {
        m.width = 4;
        m.registers = "ymm (AVX2)";
        Measure_Avx2(m);
    }
#endif
    return m;
}

template <int W>
using L = Lanes_Count<W>;

Op_Counts Count_Ops_2X1D(const Kernel_2X1D& k, const Model_2X1D& m, const Grid_Axes& g, int nLat,
                         int width) {
    // Any width other than 8 is counted with four lanes, so width should be the one
    // Measure_Machine chose for the counts to match the measured registers.
    return width == 8 ? Count(k, m, g, nLat, &Rows_2X1D<L<8>>)
                      : Count(k, m, g, nLat, &Rows_2X1D<L<4>>);
}
Op_Counts Count_Ops_DTFO(const Kernel_DTFO& k, const Model_DTFO& m, const Grid_Axes& g, int nLat,
                         int width) {
    return width == 8 ? Count(k, m, g, nLat, &Rows_DTFO<L<8>>)
                      : Count(k, m, g, nLat, &Rows_DTFO<L<4>>);
}
Op_Counts Count_Ops_2DFO(const Kernel_2DFO& k, const Model_2DFO& m, const Grid_Axes& g, int nLat,
                         int width) {
    return width == 8 ? Count(k, m, g, nLat, &Rows_2DFO<L<8>>)
                      : Count(k, m, g, nLat, &Rows_2DFO<L<4>>);
}

// The divider and the other pipes are taken to work side by side, so the slower one sets the bound
// and their times are not added. With 0.125 divisions per node at 16 cycles each the divider needs
// 2 cycles; if the pipes need 1.5, the bound is 2 cycles, or 0.5 ns at 4 GHz. A tie is reported as
// the divider. limit is written unconditionally and must not be null.
double Bound_Ns(const Op_Counts& c, const Machine& m, const char** limit) {
    const double divider = c.div * m.divCycles + c.sqrt * m.sqrtCycles;
    const double pipes = c.Pipes() / m.pipeOpsPerCycle;
    *limit = divider >= pipes ? "divider" : "pipes";
    return std::max(divider, pipes) / m.clockHz * 1e9;
}

}  // namespace gdop_bench
