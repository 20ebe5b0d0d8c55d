// A host that unmasks floating-point exceptions (as Delphi programs do),
// through the shared library: every call of the edge table (NaN,
// infinite and empty results, refused grids) must return what it returns
// in the default state, bit for bit, and leave the caller's control words
// and sticky flags exactly as they were. Built twice: against libgdop
// (refusals throw std::bad_alloc) and libgdop_nothrow (they return NULL).
// A library that computed in the caller's state ends this test with
// SIGFPE.
#include <fenv.h>
#include <gdop/gdop.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "windows/gdop_edge_cases.h"

// Test names show the case, not its bytes.
void PrintTo(const Edge_Case& c, std::ostream* os) {
    *os << c.name;
}

namespace {

const Gdop_Api kApi = {GDOP_Matrix_2X1D, Error_Ellipse_2X1D, GDOP_Matrix_DTFO, Error_Ellipse_DTFO,
                       GDOP_Matrix_2DFO, Error_Ellipse_2DFO, freeBuff};

// What a call gave: refused, or dims/count and the values' bits.
struct Outcome {
    bool refused = false;
    int out[2] = {-7777, -7777};
    std::vector<unsigned char> bits;
};

// Integer work only: the host itself must not raise what it unmasked.
Outcome Call(Case_Fn run, bool isMap) {
    Outcome o;
    double* r = nullptr;
    try {
        r = run(&kApi, o.out);
    } catch (const std::bad_alloc&) {
        o.refused = true;
        return o;
    }
    if (!r) {
        o.refused = true;
        return o;
    }
    const long n = isMap ? static_cast<long>(o.out[0]) * o.out[1] : o.out[0];
    o.bits.resize(static_cast<std::size_t>(n > 0 ? n : 0) * sizeof(double));
    if (!o.bits.empty()) std::memcpy(o.bits.data(), r, o.bits.size());
    freeBuff(r);
    return o;
}

// The whole floating-point state a caller can see.
struct Fp_State {
    unsigned short x87Control, x87Status;
    unsigned mxcsr;
    bool operator==(const Fp_State& s) const {
        return x87Control == s.x87Control && x87Status == s.x87Status && mxcsr == s.mxcsr;
    }
};

Fp_State State() {
    Fp_State s{};
    __asm__ volatile("fnstcw %0" : "=m"(s.x87Control));
    __asm__ volatile("fnstsw %0" : "=m"(s.x87Status));
    s.mxcsr = _mm_getcsr();
    return s;
}

std::string Show(const Fp_State& s) {
    char b[80];
    std::snprintf(b, sizeof b, "x87 control %04x status %04x, MXCSR %08x", s.x87Control,
                  s.x87Status, s.mxcsr);
    return b;
}

void Expect_Same(const Outcome& got, const Outcome& want, bool isMap) {
    EXPECT_EQ(got.refused, want.refused);
    EXPECT_EQ(got.out[0], want.out[0]);
    if (isMap) {
        EXPECT_EQ(got.out[1], want.out[1]);
    }
    EXPECT_TRUE(got.bits == want.bits) << "values differ from the default state's";
}

constexpr int kUnmasked = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

class Unmasked_Test : public testing::TestWithParam<Edge_Case> {
  protected:
    void TearDown() override {
        fedisableexcept(FE_ALL_EXCEPT);
        feclearexcept(FE_ALL_EXCEPT);
        fesetround(FE_TONEAREST);
        _mm_setcsr(0x1F80u);
    }
};

TEST_P(Unmasked_Test, SameBitsAndStateHandedBack) {
    const Edge_Case& c = GetParam();
    const Outcome want = Call(c.run, c.isMap != 0);
    EXPECT_EQ(want.refused, c.refused != 0);
    // Inexact and underflow raised beforehand (masked): the caller's sticky
    // flags, which the call must neither clear nor add to.
    feclearexcept(FE_ALL_EXCEPT);
    feraiseexcept(FE_INEXACT | FE_UNDERFLOW);
    feenableexcept(kUnmasked);
    const Fp_State before = State();
    const Outcome got = Call(c.run, c.isMap != 0);
    const Fp_State after = State();
    fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_TRUE(after == before) << "before: " << Show(before) << "\nafter:  " << Show(after);
    Expect_Same(got, want, c.isMap != 0);
}

INSTANTIATE_TEST_SUITE_P(Edges, Unmasked_Test, testing::ValuesIn(kEdgeCases),
                         gdop_test::CaseName());

// Directed rounding, flush-to-zero and denormals-are-zero in the caller
// change no value: the library computes to nearest in its own state.
struct Mode {
    const char* name;
    int rounding;
    unsigned mxcsrExtra;  // FTZ 0x8000, DAZ 0x0040
};

void PrintTo(const Mode& m, std::ostream* os) {
    *os << m.name;
}

class Modes_Test : public testing::TestWithParam<Mode> {
  protected:
    void TearDown() override {
        fesetround(FE_TONEAREST);
        _mm_setcsr(0x1F80u);
    }
};

TEST_P(Modes_Test, EveryCaseAsInTheDefaultState) {
    const Mode& m = GetParam();
    for (int k = 0; k < kCaseCount; ++k) {
        SCOPED_TRACE(kCases[k].name);
        const Outcome want = Call(kCases[k].run, kCases[k].isMap != 0);
        fesetround(m.rounding);
        _mm_setcsr(_mm_getcsr() | m.mxcsrExtra);
        const Fp_State before = State();
        const Outcome got = Call(kCases[k].run, kCases[k].isMap != 0);
        const Fp_State after = State();
        fesetround(FE_TONEAREST);
        _mm_setcsr(0x1F80u);
        EXPECT_TRUE(after == before) << "before: " << Show(before) << "\nafter:  " << Show(after);
        Expect_Same(got, want, kCases[k].isMap != 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Caller, Modes_Test,
                         testing::Values(Mode{"toward_zero", FE_TOWARDZERO, 0},
                                         Mode{"upward", FE_UPWARD, 0},
                                         Mode{"downward_ftz_daz", FE_DOWNWARD, 0x8040u}),
                         gdop_test::CaseName());

}  // namespace
