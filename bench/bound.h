// bound -- the least time per node that the map kernels' arithmetic needs on
// this machine, from the operations they execute and the measured cost of
// each kind of operation.
//
// Counted: the row templates of map_kernels.h run over the benchmark's grid
// with Lanes_Count, a lane set of the machine's widest register (8 doubles
// with AVX-512, else 4 with AVX2) that counts every register operation by
// kind. Measured, in cycles of the clock measured alongside: the cost of one
// division and one square root of that width when independent ones follow
// each other (they share one divider, which is not pipelined), and how many
// other floating-point operations (multiply, add, compare, blend, |x|) issue
// per cycle when independent. The bound per node is the larger of the
// divider's time and the other pipes' time for one register of operations,
// over the register's width: loads, stores, mask operations, branches and
// the fallback are left out, so no kernel can beat it.
#pragma once

#include <string>

#include "models/kernels/dispatch.h"

namespace gdop_bench {

// Operations of one kind per node, as counted.
struct Op_Counts {
    double addSub = 0, mul = 0, div = 0, sqrt = 0, compare = 0, blend = 0, signBits = 0,
           maskLogic = 0;
    double Pipes() const { return addSub + mul + compare + blend + signBits; }
};

// The machine as measured: clock (Hz) and the costs in its cycles.
struct Machine {
    double clockHz = 0;          // cycles per second of a 1-cycle add chain
    int width = 0;               // doubles per register measured (0: none)
    const char* registers = "";  // "zmm (AVX-512)" or "ymm (AVX2)"
    double divCycles = 0;        // per division, independent ones in a row
    double sqrtCycles = 0;       // per square root, independent ones in a row
    double pipeOpsPerCycle = 0;  // multiply/add/compare/blend/|x| mix, independent
};

// Measure_Machine -- the clock and costs above; width 0 where the processor
// has neither AVX-512F nor AVX2 (no bound then).
Machine Measure_Machine();

// Count_Ops -- operations per node of one geometry's row kernel over the
// given rows (same grid and model as the benchmark), in registers of width
// lanes (8 or 4).
Op_Counts Count_Ops_2X1D(const gdop::Kernel_2X1D& k, const gdop::Model_2X1D& m,
                         const gdop::Grid_Axes& g, int nLat, int width);
Op_Counts Count_Ops_DTFO(const gdop::Kernel_DTFO& k, const gdop::Model_DTFO& m,
                         const gdop::Grid_Axes& g, int nLat, int width);
Op_Counts Count_Ops_2DFO(const gdop::Kernel_2DFO& k, const gdop::Model_2DFO& m,
                         const gdop::Grid_Axes& g, int nLat, int width);

// Bound_Ns -- the bound in ns per node; *limit names what sets it
// ("divider" or "pipes").
double Bound_Ns(const Op_Counts& c, const Machine& m, const char** limit);

}  // namespace gdop_bench
