// chains -- the time of independent chains of one operation, for the
// machine measurements of bound.h.
#pragma once

#include <algorithm>
#include <chrono>

namespace gdop_bench {

// Seconds per step of K independent chains of f, best of several runs.
template <int K, class V, class F>
double Seconds_Per_Step(V start, V c, F f, long steps) {
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        V v[K];
        // Each chain's start is hidden from the compiler, which would
        // otherwise see K equal chains and compute one.
        for (int k = 0; k < K; ++k) {
            v[k] = start;
            __asm__ volatile("" : "+v"(v[k]));
        }
        const auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < steps; ++i) {
#pragma GCC unroll 32
            for (int k = 0; k < K; ++k)
                v[k] = f(v[k], c);
        }
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Keep the chains' results, so that none is dropped.
        for (int k = 0; k < K; ++k)
            __asm__ volatile("" : : "v"(v[k]));
        best = std::min(best, s / static_cast<double>(steps));
    }
    return best;
}

}  // namespace gdop_bench
