/*
 * nothrow_host -- a plain C host of libgdop_nothrow, the variant whose
 * exports return NULL where libgdop throws std::bad_alloc. A C program has
 * no way to catch that exception: with libgdop it ends in std::terminate.
 *
 * Given: the library linked by the build (gdop::nothrow).
 * Checks: a good map and ellipse of each geometry; every refused grid of
 * every map export returns NULL with dims written exactly when gdop.h says;
 * a map larger than the address-space limit returns NULL, dims untouched,
 * and the library works again afterwards (left out under sanitizers, whose
 * runtimes reserve more address space than any such limit). Exit status 0
 * when every check holds.
 */
#include <gdop/gdop.h>
#include <math.h>
#include <stdio.h>
#include <sys/resource.h>

#include "support/host_common.h"

static const double kSatA[6] = {41522862.0, 7321524.0, 0.0, 1.5, -2.0, 0.8};
static const double kSatB[6] = {41084138.0, 9484916.0, 0.0, -0.7, 1.1, -2.4};
static const double kSatC[6] = {40000000.0, -14000000.0, 2000000.0, 0.3, 0.9, -1.7};
static const double kMunich[3] = {11.58, 48.14, 520.0};
static const double kFrankfurt[3] = {8.68, 50.11, 110.0};
static const double kTarget[2] = {16.37, 48.21};

static double* Map(int geometry, const double* area, double step, int* dims) {
    switch (geometry) {
        case 0:
            return GDOP_Matrix_2X1D(kSatA, kSatB, kMunich, kFrankfurt, area, step, 50e-9, 100.0,
                                    dims);
        case 1:
            return GDOP_Matrix_DTFO(kSatA, kSatB, kFrankfurt, area, step, 50e-9, 0.01, 100.0, 0.01,
                                    14.0e9, 12.0e9, dims);
        default:
            return GDOP_Matrix_2DFO(kSatA, kSatB, kSatC, area, step, 0.01, 100.0, 0.01, 14.0e9,
                                    dims);
    }
}

static double* Ellipse(int geometry, int* count) {
    switch (geometry) {
        case 0:
            return Error_Ellipse_2X1D(kSatA, kSatB, kMunich, kFrankfurt, kTarget, 50e-9, 100.0, 0.5,
                                      count);
        case 1:
            return Error_Ellipse_DTFO(kSatA, kSatB, kFrankfurt, kTarget, 50e-9, 0.01, 100.0, 0.01,
                                      14.0e9, 12.0e9, 0.5, count);
        default:
            return Error_Ellipse_2DFO(kSatA, kSatB, kSatC, kTarget, 0.01, 100.0, 0.01, 14.0e9, 0.5,
                                      count);
    }
}

static void Check_Good_Calls(const char* when) {
    const double area[4] = {45.0, 46.0, 7.0, 9.0};
    for (int g = 0; g < 3; ++g) {
        int dims[2] = {kUnwritten, kUnwritten}, count = kUnwritten;
        double* map = Map(g, area, 0.5, dims);
        CHECK(map != NULL && dims[0] == 3 && dims[1] == 5 && map[0] > 0.0,
              "%s map %s: %p, dims {%d, %d}", kGeometryNames[g], when, (void*)map, dims[0],
              dims[1]);
        double* trace = Ellipse(g, &count);
        CHECK(trace != NULL && count == 1258 && isfinite(trace[0]), "%s ellipse %s: %p, count %d",
              kGeometryNames[g], when, (void*)trace, count);
        freeBuff(map);
        freeBuff(trace);
    }
}

static void Check_Refused_Grids(void) {
    for (int k = 0; k < kRefusedCount; ++k) {
        const Refused_Grid* r = &kRefused[k];
        for (int g = 0; g < 3; ++g) {
            int dims[2] = {kUnwritten, kUnwritten};
            double* map = Map(g, r->area, r->step, dims);
            Check_Refused(kGeometryNames[g], r, map, dims);
            freeBuff(map);
        }
    }
}

#if !defined(GDOP_HOST_SANITIZED)
/* 8192 x 16384 nodes (1 GiB of results) under a 256 MiB address-space
 * limit: the result array cannot be obtained. */
static void Check_Exhausted_Memory(void) {
    struct rlimit old;
    if (getrlimit(RLIMIT_AS, &old) != 0) {
        printf("getrlimit failed\n");
        ++failures;
        return;
    }
    struct rlimit low = old;
    low.rlim_cur = (rlim_t)256 << 20;
    if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < low.rlim_cur) low.rlim_cur = old.rlim_cur;
    const double area[4] = {0.0, 8191.0, 0.0, 16383.0};
    int dims[3][2];
    double* maps[3];
    setrlimit(RLIMIT_AS, &low);
    for (int g = 0; g < 3; ++g) {
        dims[g][0] = dims[g][1] = kUnwritten;
        maps[g] = Map(g, area, 1.0, dims[g]);
    }
    setrlimit(RLIMIT_AS, &old);
    for (int g = 0; g < 3; ++g) {
        CHECK(maps[g] == NULL, "%s map beyond the address-space limit: not NULL",
              kGeometryNames[g]);
        CHECK(dims[g][0] == kUnwritten && dims[g][1] == kUnwritten,
              "%s map beyond the address-space limit: dims written", kGeometryNames[g]);
        freeBuff(maps[g]);
    }
}
#endif

int main(void) {
    Check_Good_Calls("");
    Check_Refused_Grids();
#if !defined(GDOP_HOST_SANITIZED)
    Check_Exhausted_Memory();
    Check_Good_Calls("after exhaustion");
#endif
    freeBuff(NULL);
    printf("nothrow_host: %s (%d failures)\n", failures ? "FAILED" : "passed", failures);
    return failures ? 1 : 0;
}
