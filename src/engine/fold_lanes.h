// fold_lanes -- the per-node loops of a window's fold (gdop::Window_Fold):
// the least and largest value, the sum and count, the least and its epoch,
// the epochs below a threshold and the runs not below it (16- or 32-bit
// counters), written so that GCC vectorises them (ordered compares of
// doubles, masks, selects, integer adds) and compiled once per instruction
// set: the baseline here, AVX2 in fold_lanes_avx2.cpp, AVX-512F in
// fold_lanes_avx512.cpp, chosen at run time as the map kernels are
// (models/kernels/dispatch.h).
//
// Every instance decides as the plain comparisons do (a NaN compares
// false: no value is never below, never the least), and the only
// arithmetic is the sum's one addition per node, which every instruction
// set rounds alike (no contraction: -ffp-contract=off). The loops are
// templates over a tag of their unit and call no inline function (x == x
// tests for a value, not std::isnan), so no code compiled for a wider
// instruction set stands in for a baseline one at link time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gdop {

struct Fold_Baseline {};
struct Fold_Avx2 {};
struct Fold_Avx512 {};

// Fold_Min, Fold_Max -- out[k] replaced by v[k] where v[k] has a value and
// out[k] none, or v[k] is smaller (larger); ties keep out[k].
template <class Unit>
void Fold_Min(std::size_t n, const double* __restrict v, double* __restrict out) {
    for (std::size_t k = 0; k < n; ++k) {
        const double x = v[k], o = out[k];
        out[k] = x == x && !(x >= o) ? x : o;
    }
}

template <class Unit>
void Fold_Max(std::size_t n, const double* __restrict v, double* __restrict out) {
    for (std::size_t k = 0; k < n; ++k) {
        const double x = v[k], o = out[k];
        out[k] = x == x && !(x <= o) ? x : o;
    }
}

// Fold_Sum -- where v[k] has a value: out[k] + v[k] (v[k] where out[k] has
// none yet), and count[k] plus one.
template <class Unit>
void Fold_Sum(std::size_t n, const double* __restrict v, double* __restrict out,
              double* __restrict count) {
    for (std::size_t k = 0; k < n; ++k) {
        const double x = v[k], o = out[k];
        const bool has = x == x;
        out[k] = has ? (o == o ? o + x : x) : o;
        count[k] += has ? 1.0 : 0.0;
    }
}

// Fold_Argmin -- as Fold_Min, with when[k] set to t_utc_s where v[k] is
// taken.
template <class Unit>
void Fold_Argmin(std::size_t n, const double* __restrict v, double t_utc_s, double* __restrict out,
                 double* __restrict when) {
    for (std::size_t k = 0; k < n; ++k) {
        const double x = v[k], o = out[k];
        const bool take = x == x && !(x >= o);
        out[k] = take ? x : o;
        when[k] = take ? t_utc_s : when[k];
    }
}

// Count_Below -- below[k] plus one where v[k] < threshold_m, k < n.
template <class Unit, class Count>
void Count_Below(std::size_t n, const double* __restrict v, double threshold_m,
                 Count* __restrict below) {
    for (std::size_t k = 0; k < n; ++k)
        below[k] = static_cast<Count>(below[k] + (v[k] < threshold_m ? 1 : 0));
}

// Count_Runs -- run[k] back to 0 where v[k] < threshold_m, else one more;
// longest[k] the larger of itself and run[k], k < n.
template <class Unit, class Count>
void Count_Runs(std::size_t n, const double* __restrict v, double threshold_m,
                Count* __restrict run, Count* __restrict longest) {
    for (std::size_t k = 0; k < n; ++k) {
        const Count r = v[k] < threshold_m ? Count{0} : static_cast<Count>(run[k] + 1);
        run[k] = r;
        longest[k] = longest[k] > r ? longest[k] : r;
    }
}

// The loops of one instruction set, the counters in both widths.
struct Fold_Loops {
    void (*min)(std::size_t, const double*, double*);
    void (*max)(std::size_t, const double*, double*);
    void (*sum)(std::size_t, const double*, double*, double*);
    void (*argmin)(std::size_t, const double*, double, double*, double*);
    void (*below16)(std::size_t, const double*, double, std::uint16_t*);
    void (*below32)(std::size_t, const double*, double, std::uint32_t*);
    void (*runs16)(std::size_t, const double*, double, std::uint16_t*, std::uint16_t*);
    void (*runs32)(std::size_t, const double*, double, std::uint32_t*, std::uint32_t*);
};

template <class Unit>
Fold_Loops Fold_Loops_Of() {
    return {&Fold_Min<Unit>,
            &Fold_Max<Unit>,
            &Fold_Sum<Unit>,
            &Fold_Argmin<Unit>,
            &Count_Below<Unit, std::uint16_t>,
            &Count_Below<Unit, std::uint32_t>,
            &Count_Runs<Unit, std::uint16_t>,
            &Count_Runs<Unit, std::uint32_t>};
}

// The instances compiled for AVX2 and AVX-512F; call only where their
// kernel target is available.
Fold_Loops Fold_Loops_Avx2();
Fold_Loops Fold_Loops_Avx512();

// Fold_Loops_For -- the loops of the kernel target with that number
// (Kernel_Target as int: AVX-512, AVX2, else the baseline).
Fold_Loops Fold_Loops_For(int target);

}  // namespace gdop
