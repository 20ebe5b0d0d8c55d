// harness -- what every fuzz target of the exports shares.
//
// A fuzz input is read as a stream of tagged doubles (Fuzz_Input): each
// value is a raw bit pattern or one of the values that break numerical
// code (NaN, infinities, signed zeros, the largest and smallest doubles,
// subnormals, small integers, wide powers of two), so every argument of an
// export sees them. Arrays the caller passes are heap blocks of exactly the
// documented length (Caller_Array), so AddressSanitizer reports any read
// beyond them, and they are compared byte for byte after the call.
//
// What is checked for every input (Check_Map, Check_Ellipse), from the
// contract in gdop.h:
//   - no crash, no out-of-bounds access, no undefined behaviour (the
//     sanitizers), only std::bad_alloc leaving an export;
//   - a map call that succeeds returns a non-null array; dims is
//     {nLat, nLon} with nLat = (int)((latMax-latMin)/step + 1.0), nLon
//     likewise; every one of the nLat*nLon values is read and is NaN or
//     not negative (a root of a trace);
//   - a refused grid (count NaN or outside int, product negative or at
//     least 0x20000000) throws std::bad_alloc with dims untouched; a count
//     that is negative or at least 0x20000000 while the product is in range
//     (both negative, or the other 0) throws after dims is written;
//   - an ellipse call returns 1258 doubles with count == 1258;
//   - each map node equals, bit for bit, the one-node map at its latitude
//     and longitude (Check_Nodes: layout i*nLon + j, axes by repeated
//     addition, every node written);
//   - a second identical call gives the same bytes (the library keeps no
//     state); the caller's input arrays and its rounding mode and SSE
//     control bits are unchanged.
// A failed check prints what failed and aborts, which libFuzzer and the
// replay runner both report as a failure.
//
// The grid is kept small so that the fuzzer runs many inputs per second:
// Grid_From shapes most grids from a few node counts and skips inputs that
// would lay more than kMaxNodes nodes; it still reaches every refusal path
// (zero step, infinite bounds, negative counts, huge products).
#pragma once

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>

#include "gdop/gdop.h"

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define GDOP_FUZZ_HAVE_MXCSR 1
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace gdop_fuzz {

inline constexpr std::int64_t kMaxNodes = 4096;
inline constexpr std::int64_t kMaxElements = 0x20000000;
inline constexpr int kEllipseDoubles = 1258;
inline constexpr int kSentinel = 0x5A5A5A5A;

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "gdop fuzz check failed: %s\n", what);
    std::abort();
}

inline void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// Fuzz_Input -- bytes to arguments; past the end every byte reads as 0.
class Fuzz_Input {
  public:
    Fuzz_Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    std::int16_t Int16() {
        const unsigned lo = Byte();
        const unsigned hi = Byte();
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }

    // Double -- tag byte, low nibble the kind, bit 4 the sign.
    double Double() {
        const unsigned tag = Byte();
        const double sign = (tag & 0x10u) ? -1.0 : 1.0;
        constexpr double kInf = std::numeric_limits<double>::infinity();
        switch (tag & 0x0Fu) {
            case 6:
                return sign * std::numeric_limits<double>::quiet_NaN();
            case 7:
                return sign * kInf;
            case 8:
                return sign * 0.0;
            case 9:
                return sign * std::numeric_limits<double>::max();
            case 10:
                return sign * std::numeric_limits<double>::denorm_min() * (1.0 + Byte());
            case 11:
                return sign * std::numeric_limits<double>::min();
            case 12:
                return static_cast<double>(Int16());
            case 13:
                return std::ldexp(static_cast<double>(Int16()), Byte() % 64 - 32);
            case 14:
                return std::ldexp(static_cast<double>(Int16()), Byte() - 128);
            case 15:
                return Byte() / 256.0;
            default: {                   // any bit pattern, signalling NaNs and subnormals included
                std::uint64_t bits = 0;  // little-endian
                for (int k = 0; k < 8; ++k)
                    bits |= static_cast<std::uint64_t>(Byte()) << (8 * k);
                double v;
                std::memcpy(&v, &bits, sizeof v);
                return v;
            }
        }
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Caller_Array -- n doubles from the input on a heap block of exactly n,
// with a copy to prove the export did not write them.
class Caller_Array {
  public:
    Caller_Array(Fuzz_Input& in, std::size_t n) : n_(n), a_(new double[n]), copy_(new double[n]) {
        for (std::size_t k = 0; k < n; ++k)
            a_[k] = in.Double();
        std::memcpy(copy_.get(), a_.get(), n * sizeof(double));
    }
    Caller_Array(const double* v, std::size_t n) : n_(n), a_(new double[n]), copy_(new double[n]) {
        std::memcpy(a_.get(), v, n * sizeof(double));
        std::memcpy(copy_.get(), v, n * sizeof(double));
    }
    const double* get() const { return a_.get(); }
    bool Unchanged() const { return std::memcmp(a_.get(), copy_.get(), n_ * sizeof(double)) == 0; }

  private:
    std::size_t n_;
    std::unique_ptr<double[]> a_, copy_;
};

inline void Check_Unchanged(std::initializer_list<const Caller_Array*> arrays) {
    for (const Caller_Array* a : arrays)
        Check(a->Unchanged(), "an input array of the caller was written");
}

// The caller's floating-point control state: rounding mode and, on x86,
// the SSE control bits (exception masks, rounding, flush-to-zero, DAZ).
struct Fp_Control {
    int round = std::fegetround();
#ifdef GDOP_FUZZ_HAVE_MXCSR
    unsigned mxcsr = _mm_getcsr() & ~0x3Fu;  // without the sticky flags
#endif
    bool operator==(const Fp_Control& o) const {
#ifdef GDOP_FUZZ_HAVE_MXCSR
        if (mxcsr != o.mxcsr) return false;
#endif
        return round == o.round;
    }
};

// A map request: area {latMin, latMax, lonMin, lonMax} (deg) and step.
struct Grid_Args {
    double area[4];
    double step;
};

// What gdop.h promises for a grid.
struct Grid_Expect {
    enum Kind { kRefused, kAxisFails, kMap } kind;
    int nLat, nLon;
    std::int64_t n;
};

// Count_Of -- (max - min)/step + 1.0 truncated toward zero, or false when
// it is NaN or its truncation is not a 32-bit int.
inline bool Count_Of(double min, double max, double step, int& n) {
    const double q = (max - min) / step + 1.0;
    if (std::isnan(q)) return false;
    const double t = std::trunc(q);
    if (t < -2147483648.0 || t > 2147483647.0) return false;
    n = static_cast<int>(t);
    return true;
}

inline Grid_Expect Expect_Of(const Grid_Args& g) {
    Grid_Expect e{Grid_Expect::kRefused, 0, 0, 0};
    if (!Count_Of(g.area[0], g.area[1], g.step, e.nLat)) return e;
    if (!Count_Of(g.area[2], g.area[3], g.step, e.nLon)) return e;
    e.n = static_cast<std::int64_t>(e.nLat) * e.nLon;
    if (e.n < 0 || e.n >= kMaxElements) return e;
    // The result array is obtained and dims written; an axis of a negative
    // count, or of 0x20000000 or more (the other count 0), is refused.
    const bool axisFails =
        e.nLat < 0 || e.nLon < 0 || e.nLat >= kMaxElements || e.nLon >= kMaxElements;
    e.kind = axisFails ? Grid_Expect::kAxisFails : Grid_Expect::kMap;
    return e;
}

// Grid_From -- the grid of one input; false when it would make the library
// allocate more than kMaxNodes doubles for the map or an axis (not refused,
// only slow to fuzz).
// Mode 0-2: minima and step from the input, max = min + (count - 1 + frac)
// * step for counts -4..67, so most grids are small and near the rounding
// edges of the count. Mode 3: all five values straight from the input.
inline bool Grid_From(Fuzz_Input& in, Grid_Args& g) {
    if (in.Byte() % 4 != 3) {
        static constexpr double kFrac[4] = {0.0, 0.25, 0.5, 0.999};
        g.area[0] = in.Double();
        g.area[2] = in.Double();
        g.step = in.Double();
        for (int axis = 0; axis < 2; ++axis) {
            const int want = in.Byte() % 72 - 4;
            const double frac = kFrac[in.Byte() % 4];
            const double min = g.area[2 * axis];
            g.area[2 * axis + 1] = min + ((want - 1) + frac) * g.step;
        }
    } else {
        g.area[0] = in.Double();
        g.area[1] = in.Double();
        g.area[2] = in.Double();
        g.area[3] = in.Double();
        g.step = in.Double();
    }
    // An empty map may still have a long axis (nLat = 10^8, nLon = 0),
    // which the library obtains and fills: valid, only slow.
    const Grid_Expect e = Expect_Of(g);
    switch (e.kind) {
        case Grid_Expect::kRefused:
            return true;
        case Grid_Expect::kAxisFails:
            return e.n <= kMaxNodes;  // an axis obtained first is empty
        case Grid_Expect::kMap:
            return e.n <= kMaxNodes && e.nLat <= kMaxNodes && e.nLon <= kMaxNodes;
    }
    return false;
}

// Check_Nodes -- the value at row i, column j of map r is, bit for bit, the
// one-node map at the latitude and longitude of that row and column, both
// accumulated from the minimum by repeated addition of the step. Checks
// every node of small maps and a fixed sample of larger ones; proves the
// layout, the axes and that no node is left unwritten.
template <class Call>
void Check_Nodes(const Grid_Args& g, const Grid_Expect& e, const double* r, const Call& call) {
    if (e.n == 0) return;
    std::unique_ptr<double[]> lat(new double[static_cast<std::size_t>(e.nLat)]);
    std::unique_ptr<double[]> lon(new double[static_cast<std::size_t>(e.nLon)]);
    double v = g.area[0];
    for (int i = 0; i < e.nLat; ++i, v = v + g.step)
        lat[i] = v;
    v = g.area[2];
    for (int j = 0; j < e.nLon; ++j, v = v + g.step)
        lon[j] = v;
    const std::int64_t picks = e.n <= 64 ? e.n : 64;
    std::uint64_t lcg = static_cast<std::uint64_t>(e.n);
    for (std::int64_t p = 0; p < picks; ++p) {
        std::int64_t k = p;
        if (e.n > 64) {  // the last node, then a fixed pseudo-random sample
            lcg = lcg * 6364136223846793005u + 1442695040888963407u;
            k = p == 0 ? e.n - 1
                       : static_cast<std::int64_t>((lcg >> 33) % static_cast<std::uint64_t>(e.n));
        }
        const int i = static_cast<int>(k / e.nLon), j = static_cast<int>(k % e.nLon);
        if (!std::isfinite(lat[i]) || !std::isfinite(lon[j]))
            continue;  // a one-node grid there is refused
        const double node[4] = {lat[i], lat[i], lon[j], lon[j]};
        const Caller_Array area(node, 4);
        std::unique_ptr<int[]> dims(new int[2]{kSentinel, kSentinel});
        double* one = nullptr;
        try {
            one = call(area.get(), 1.0, dims.get());
        } catch (...) {
            Fail("a one-node map threw");
        }
        std::unique_ptr<double[], void (*)(double*)> keep(one, freeBuff);
        Check(dims[0] == 1 && dims[1] == 1, "a one-node map has other dims");
        Check(std::memcmp(one, r + k, sizeof(double)) == 0,
              "a map node differs from the one-node map at its latitude and longitude");
    }
}

// Check_Map -- call(area, step, dims) is a map export on the caller's
// other arguments; checks its effects twice over against the contract.
template <class Call>
void Check_Map(const Grid_Args& g, const Call& call) {
    const Grid_Expect e = Expect_Of(g);
    const Caller_Array area(g.area, 4);
    const Fp_Control fp;
    std::unique_ptr<double[], void (*)(double*)> first(nullptr, freeBuff);
    for (int round = 0; round < 2; ++round) {
        std::unique_ptr<int[]> dims(new int[2]{kSentinel, kSentinel});
        double* r = nullptr;
        bool threw = false;
        try {
            r = call(area.get(), g.step, dims.get());
        } catch (const std::bad_alloc&) {
            threw = true;
        } catch (...) {
            Fail("an exception other than std::bad_alloc left a map export");
        }
        std::unique_ptr<double[], void (*)(double*)> map(r, freeBuff);
        Check(fp == Fp_Control{}, "a map export changed the floating-point control state");
        Check(area.Unchanged(), "a map export wrote the caller's area");
        switch (e.kind) {
            case Grid_Expect::kRefused:
                Check(threw, "a refused grid did not throw std::bad_alloc");
                Check(dims[0] == kSentinel && dims[1] == kSentinel, "a refused grid wrote dims");
                break;
            case Grid_Expect::kAxisFails:
                Check(threw, "a negative grid count did not throw std::bad_alloc");
                Check(dims[0] == e.nLat && dims[1] == e.nLon,
                      "dims not written before a working axis failed");
                break;
            case Grid_Expect::kMap:
                Check(!threw, "a small grid threw std::bad_alloc");
                Check(r != nullptr, "a map export returned null");
                Check(dims[0] == e.nLat && dims[1] == e.nLon, "dims differ from the grid counts");
                for (std::int64_t k = 0; k < e.n; ++k)
                    Check(!(r[k] < 0.0), "a GDOP value is negative");
                if (round == 0) {
                    Check_Nodes(g, e, r, call);
                    first = std::move(map);
                } else
                    Check(std::memcmp(first.get(), r,
                                      static_cast<std::size_t>(e.n) * sizeof(double)) == 0,
                          "two identical map calls differ");
                break;
        }
    }
}

// Check_Ellipse -- call(target, count) is an ellipse export on the
// caller's other arguments; target holds exactly the two doubles read.
template <class Call>
void Check_Ellipse(const Caller_Array& target, const Call& call) {
    const Fp_Control fp;
    std::unique_ptr<double[], void (*)(double*)> first(nullptr, freeBuff);
    for (int round = 0; round < 2; ++round) {
        std::unique_ptr<int[]> count(new int[1]{kSentinel});
        double* r = nullptr;
        try {
            r = call(target.get(), count.get());
        } catch (...) {
            Fail("an ellipse export threw");
        }
        std::unique_ptr<double[], void (*)(double*)> trace(r, freeBuff);
        Check(fp == Fp_Control{}, "an ellipse export changed the floating-point control state");
        Check(target.Unchanged(), "an ellipse export wrote the caller's target");
        Check(r != nullptr, "an ellipse export returned null");
        Check(count[0] == kEllipseDoubles, "count is not 1258");
        for (int k = 0; k < kEllipseDoubles; ++k) {
            const volatile double v = r[k];  // every element is read
            static_cast<void>(v);
        }
        if (round == 0)
            first = std::move(trace);
        else
            Check(std::memcmp(first.get(), r, kEllipseDoubles * sizeof(double)) == 0,
                  "two identical ellipse calls differ");
    }
}

}  // namespace gdop_fuzz
