/*
 * fp_unmasked_host -- a plain Win32 C host that runs, as Delphi and
 * C++Builder programs do, with invalid operation, division by zero and
 * overflow unmasked: x87 control word 0x1332, MXCSR 0x1900.
 *
 *   fp_unmasked_host gdop.dll
 *   fp_unmasked_host gdop_nothrow.dll --nothrow   (refused grids too: NULL)
 *
 * Every call of the edge table (gdop_edge_cases.h: NaN, infinite and empty
 * results) and of the ordinary cases (gdop_cases.h) is made first in the
 * default control state, then in the unmasked one. It must not end the
 * host with a floating-point exception, must give the same dims or count
 * and the same bits, and must hand back the x87 control and status words
 * and MXCSR exactly as they were. The host's own code does no floating
 * point while exceptions are unmasked. Exit status 0 when every check holds.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <xmmintrin.h>

#include "gdop_edge_cases.h"
#include "support/host_common.h"

static const unsigned short kDelphiX87 = 0x1332;
static const unsigned kDelphiMxcsr = 0x1900u;

typedef struct {
    unsigned short x87Control, x87Status;
    unsigned mxcsr;
} Fp_State;

static Fp_State State(void) {
    Fp_State s;
    __asm__ volatile("fnstcw %0" : "=m"(s.x87Control));
    __asm__ volatile("fnstsw %0" : "=m"(s.x87Status));
    s.mxcsr = _mm_getcsr();
    return s;
}

static void Set_State(unsigned short x87, unsigned mxcsr) {
    __asm__ volatile("fnclex");
    __asm__ volatile("fldcw %0" : : "m"(x87));
    _mm_setcsr(mxcsr);
}

/* What one call gave: NULL, or dims/count and a copy of the values. */
typedef struct {
    int isNull;
    int out[2];
    size_t bytes;
    unsigned char* bits;
} Outcome;

static Outcome Call(const Gdop_Api* api, Case_Fn run, int isMap) {
    Outcome o;
    o.out[0] = o.out[1] = kUnwritten;
    o.bytes = 0;
    o.bits = NULL;
    double* r = run(api, o.out);
    o.isNull = r == NULL;
    if (!r) return o;
    const long n = isMap ? (long)o.out[0] * o.out[1] : o.out[0];
    o.bytes = n > 0 ? (size_t)n * sizeof(double) : 0;
    o.bits = (unsigned char*)malloc(o.bytes + 1);
    if (o.bytes) memcpy(o.bits, r, o.bytes);
    api->freeBuff(r);
    return o;
}

static void Check_Call(const Gdop_Api* api, const char* name, Case_Fn run, int isMap) {
    Set_State(0x037F, 0x1F80u);
    Outcome want = Call(api, run, isMap);
    Set_State(kDelphiX87, kDelphiMxcsr);
    const Fp_State before = State();
    Outcome got = Call(api, run, isMap);
    const Fp_State after = State();
    Set_State(0x037F, 0x1F80u);
    CHECK(after.x87Control == before.x87Control && after.x87Status == before.x87Status &&
              after.mxcsr == before.mxcsr,
          "%s: x87 control %04x status %04x, MXCSR %08x became %04x %04x %08x", name,
          before.x87Control, before.x87Status, before.mxcsr, after.x87Control, after.x87Status,
          after.mxcsr);
    CHECK(got.isNull == want.isNull, "%s: NULL %d, in the default state %d", name, got.isNull,
          want.isNull);
    CHECK(got.out[0] == want.out[0] && got.out[1] == want.out[1],
          "%s: out {%d, %d}, in the default state {%d, %d}", name, got.out[0], got.out[1],
          want.out[0], want.out[1]);
    CHECK(
        got.bytes == want.bytes && (got.bytes == 0 || memcmp(got.bits, want.bits, got.bytes) == 0),
        "%s: values differ from the default state's", name);
    free(got.bits);
    free(want.bits);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        printf("usage: fp_unmasked_host <gdop.dll> [--nothrow]\n");
        return 2;
    }
    const int nothrow = argc > 2 && strcmp(argv[2], "--nothrow") == 0;
    Gdop_Api api;
    if (!Load_Api(argv[1], &api)) return 1;
    int calls = 0;
    for (int c = 0; c < kEdgeCaseCount; ++c) {
        /* A C host cannot receive std::bad_alloc from gdop.dll. */
        if (kEdgeCases[c].refused && !nothrow) continue;
        Check_Call(&api, kEdgeCases[c].name, kEdgeCases[c].run, kEdgeCases[c].isMap);
        ++calls;
    }
    for (int c = 0; c < kCaseCount; ++c) {
        Check_Call(&api, kCases[c].name, kCases[c].run, kCases[c].isMap);
        ++calls;
    }
    /* freeBuff under the unmasked state too. */
    Set_State(kDelphiX87, kDelphiMxcsr);
    const Fp_State before = State();
    api.freeBuff(NULL);
    const Fp_State after = State();
    Set_State(0x037F, 0x1F80u);
    CHECK(after.x87Control == before.x87Control && after.mxcsr == before.mxcsr,
          "freeBuff changed the control state");
    printf("%s: %d calls with x87 %04x, MXCSR %04x: %s (%d failures)\n", argv[1], calls, kDelphiX87,
           kDelphiMxcsr, failures ? "FAILED" : "passed", failures);
    return failures ? 1 : 0;
}
