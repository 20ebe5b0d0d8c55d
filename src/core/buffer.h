// buffer -- the arrays of doubles that the library hands out or works in.
//
// Result arrays come from array new and go back through freeBuff (array
// delete), on the library's own heap. Element counts follow one rule on
// every platform: a count that is negative or at least 0x20000000 fails
// like exhausted memory, so no caller ever receives a short array and a
// 64-bit build does not depend on a 4 GiB request failing.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

namespace gdop {

inline constexpr std::int64_t kMaxElements = 0x20000000;

// New_Doubles -- n zero-filled doubles. Throws std::bad_alloc when n < 0,
// n >= 0x20000000 or memory is exhausted.
inline double* New_Doubles(std::int64_t n) {
    if (n < 0 || n >= kMaxElements) throw std::bad_alloc();
    return new double[static_cast<std::size_t>(n)]();
}

// Working storage of one call, released on every way out of it.
using Doubles = std::unique_ptr<double[]>;

}  // namespace gdop
