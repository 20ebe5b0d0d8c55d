/*
 * win_host -- a plain Win32 C host of the gdop DLL, as a host written
 * without the library's header would be: it loads the DLL by name, finds
 * each export by its undecorated name and calls it through its own cdecl
 * function-pointer types (gdop_cases.h).
 *
 *   win_host gdop.dll              values, floating-point state, stack
 *   win_host gdop_nothrow.dll --nothrow
 *                                  the same, then refused grids and maps
 *                                  beyond the free address space (32-bit),
 *                                  which must return NULL
 *
 * Values are compared with the native build's (expected_values.h) to 1e-12
 * relative: the Windows C runtime's sin and cos may differ from glibc's in
 * the last bit, and nothing else may. Exit status 0 when every check holds.
 */
#include <float.h>
#include <malloc.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <xmmintrin.h>

#include "expected_values.h"
#include "support/host_common.h"

static int Same_Value(double got, double want) {
    if (isnan(want)) return isnan(got);
    if (isinf(want)) return got == want;
    return fabs(got - want) <= 1e-12 * fmax(fabs(got), fabs(want));
}

/* Runs case c and compares dims or count and the kept elements. */
static void Check_Case(const Gdop_Api* api, int c, const char* when) {
    const Gdop_Case* k = &kCases[c];
    const Expected_Case* e = &kExpected[c];
    int out[2] = {kUnwritten, kUnwritten};
    double* r = k->run(api, out);
    CHECK(r != NULL, "%s %s: NULL", k->name, when);
    if (!r) return;
    if (k->isMap) {
        CHECK(out[0] == e->out[0] && out[1] == e->out[1], "%s %s: dims {%d, %d}, expected {%d, %d}",
              k->name, when, out[0], out[1], e->out[0], e->out[1]);
    } else {
        CHECK(out[0] == kEllipseCount && out[1] == kUnwritten, "%s %s: count %d, expected %d",
              k->name, when, out[0], kEllipseCount);
    }
    const int n = k->isMap ? out[0] * out[1] : out[0];
    if (n == e->length) {
        for (int v = 0; v < e->kept; ++v) {
            const double got = r[e->values[v].index];
            CHECK(Same_Value(got, e->values[v].value), "%s %s: [%d] = %.17g, native %.17g", k->name,
                  when, e->values[v].index, got, e->values[v].value);
        }
    }
    api->freeBuff(r);
}

/* ---- floating-point control state -------------------------------------- */

static unsigned short X87_Control(void) {
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

static void Set_X87_Control(unsigned short cw) {
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

/* The control bits of MXCSR (the status flags below bit 6 are sticky
 * results, which any arithmetic may raise). */
static unsigned Sse_Control(void) {
    return _mm_getcsr() & 0xFFC0u;
}

/* Calls every case with an unusual control state in the host and checks
 * that the library leaves it as it found it: x87 24-bit precision and
 * truncation; SSE truncation, flush-to-zero, denormals-are-zero. */
static void Check_Fp_State_Kept(const Gdop_Api* api, int nothrow) {
    const unsigned short x87Before = X87_Control();
    const unsigned mxcsrBefore = _mm_getcsr();
    const unsigned short x87Unusual = 0x0C7F;
    const unsigned sseUnusual = 0x1F80u | 0x6000u | 0x8000u | 0x0040u;
    Set_X87_Control(x87Unusual);
    _mm_setcsr(sseUnusual);
    for (int c = 0; c < kCaseCount; ++c) {
        int out[2];
        double* r = kCases[c].run(api, out);
        api->freeBuff(r);
        const unsigned short x87 = X87_Control();
        const unsigned sse = Sse_Control();
        CHECK(x87 == x87Unusual && sse == (sseUnusual & 0xFFC0u),
              "%s changed the control state: x87 %04x -> %04x, MXCSR %04x -> %04x", kCases[c].name,
              x87Unusual, x87, sseUnusual & 0xFFC0u, sse);
    }
    if (nothrow) {
        /* The failure path too: a refused grid unwinds inside the DLL. */
        const double area[4] = {10.0, 0.0, 0.0, 10.0};
        int dims[2];
        double* r =
            api->mapFn2X1D(kSatA3, kSatB3, kMunich, kFrankfurt, area, 1.0, 50e-9, 100.0, dims);
        CHECK(r == NULL, "refused grid: not NULL");
        CHECK(X87_Control() == x87Unusual && Sse_Control() == (sseUnusual & 0xFFC0u),
              "a refused grid changed the control state");
    }
    Set_X87_Control(x87Before);
    _mm_setcsr(mxcsrBefore);
}

/* ---- stack alignment ---------------------------------------------------- */

#if defined(__i386__)
/* The 2X1D map with the stack pointer moved by shift bytes. This host
 * keeps only 4-byte stack alignment (-mpreferred-stack-boundary=2), as
 * many 32-bit hosts do, so shifts of 0, 4, 8 and 12 reach every alignment
 * that the DLL can be entered with; SSE2 code that assumed 16 would fault. */
static __attribute__((noinline)) void Check_Shifted_Stack(const Gdop_Api* api, int shift) {
    volatile char* pad = alloca((size_t)shift + 1u);
    pad[0] = 0;
    char when[32];
    snprintf(when, sizeof when, "(stack shifted %d)", shift);
    Check_Case(api, 0, when);
    Check_Case(api, 2, when);
}
#endif

/* ---- refused grids and exhausted memory (gdop_nothrow) ------------------ */

static double* Refused_Map(const Gdop_Api* a, int geometry, const double* area, double step,
                           int* dims) {
    switch (geometry) {
        case 0:
            return a->mapFn2X1D(kSatA3, kSatB3, kMunich, kFrankfurt, area, step, 50e-9, 100.0,
                                dims);
        case 1:
            return a->mapFnDTFO(kSatA6, kSatB6, kFrankfurt, area, step, 50e-9, 0.01, 100.0, 0.01,
                                14.0e9, 12.0e9, dims);
        default:
            return a->mapFn2DFO(kSatA6, kSatB6, kSatC6, area, step, 0.01, 100.0, 0.01, 14.0e9,
                                dims);
    }
}

static void Check_Refused_Grids(const Gdop_Api* api) {
    for (int k = 0; k < kRefusedCount; ++k) {
        const Refused_Grid* g = &kRefused[k];
        for (int m = 0; m < 3; ++m) {
            int dims[2] = {kUnwritten, kUnwritten};
            double* r = Refused_Map(api, m, g->area, g->step, dims);
            Check_Refused(kGeometryNames[m], g, r, dims);
            if (r) api->freeBuff(r);
        }
    }
}

#if defined(__i386__)
/* Reserves every free range of the 32-bit address space, so that no
 * allocation that needs new address space can succeed (small ones may
 * still come from the heap's free blocks); Release_Address_Space gives it
 * all back. */
enum { kMaxRegions = 1 << 16 };
static void* regions[kMaxRegions];
static int regionCount = 0;

static void Reserve_Address_Space(void) {
    for (SIZE_T size = (SIZE_T)1 << 30; size >= 0x10000; size >>= 1) {
        void* p;
        while (regionCount < kMaxRegions &&
               (p = VirtualAlloc(NULL, size, MEM_RESERVE, PAGE_NOACCESS)) != NULL)
            regions[regionCount++] = p;
    }
}

static void Release_Address_Space(void) {
    while (regionCount > 0)
        VirtualFree(regions[--regionCount], 0, MEM_RELEASE);
}

/* A 32-bit host out of address space: every map export whose result
 * (1000 x 2000 nodes, 16 MB) cannot be obtained returns NULL and has not
 * written dims; afterwards the library works again. */
static void Check_Exhausted_Memory(const Gdop_Api* api) {
    const double area[4] = {-40.0, 959.0, -60.0, 1939.0};
    int dims[3][2];
    double* results[3];
    Reserve_Address_Space();
    for (int m = 0; m < 3; ++m) {
        dims[m][0] = dims[m][1] = kUnwritten;
        results[m] = Refused_Map(api, m, area, 1.0, dims[m]);
    }
    Release_Address_Space();
    for (int m = 0; m < 3; ++m) {
        CHECK(results[m] == NULL, "%s map without address space: not NULL", kGeometryNames[m]);
        CHECK(dims[m][0] == kUnwritten && dims[m][1] == kUnwritten,
              "%s map without address space: dims written", kGeometryNames[m]);
        if (results[m]) api->freeBuff(results[m]);
    }
    for (int c = 0; c < kCaseCount; ++c)
        Check_Case(api, c, "(after exhaustion)");
}
#endif

int main(int argc, char** argv) {
    if (argc < 2) {
        printf("usage: win_host <gdop.dll> [--nothrow]\n");
        return 2;
    }
    const int nothrow = argc > 2 && strcmp(argv[2], "--nothrow") == 0;
    Gdop_Api api;
    if (!Load_Api(argv[1], &api)) return 1;

    for (int c = 0; c < kCaseCount; ++c)
        Check_Case(&api, c, "");
    api.freeBuff(NULL);
    Check_Fp_State_Kept(&api, nothrow);
#if defined(__i386__)
    for (int shift = 0; shift < 16; shift += 4)
        Check_Shifted_Stack(&api, shift);
#endif
    if (nothrow) {
        Check_Refused_Grids(&api);
#if defined(__i386__)
        Check_Exhausted_Memory(&api);
#endif
    }

    printf("%s: %s (%d failures)\n", argv[1], failures ? "FAILED" : "passed", failures);
    return failures ? 1 : 0;
}
