/*
 * host_common.h -- what the plain C hosts of the library share
 * (nothrow_host.c natively; win_host.c and fp_unmasked_host.c against the
 * Windows DLLs): a CHECK that reports a failed condition and goes on, and
 * the grids that every map export must refuse.
 *
 * Each host is a single translation unit, so the failure count below is
 * its own; a host exits with status 0 only when it is still 0.
 */
#ifndef GDOP_TESTS_SUPPORT_HOST_COMMON_H
#define GDOP_TESTS_SUPPORT_HOST_COMMON_H

#include <math.h>
#include <stdio.h>

static int failures = 0;

/* Prints the place and the printf-style message when cond is false, and
 * counts a failure; the host goes on with its next check. */
#define CHECK(cond, ...)                                \
    do {                                                \
        if (!(cond)) {                                  \
            printf("FAIL %s:%d: ", __FILE__, __LINE__); \
            printf(__VA_ARGS__);                        \
            printf("\n");                               \
            ++failures;                                 \
        }                                               \
    } while (0)

/* What a host writes into dims before a map call, to see whether the
 * library wrote them. */
enum { kUnwritten = -7777 };

/* The geometries in the order the hosts number them: 0, 1, 2. */
static const char* const kGeometryNames[3] = {"2X1D", "DTFO", "2DFO"};

/* A grid that a map export refuses (returns NULL). dimsWritten: the result
 * array was obtained before an axis was refused, so dims hold that axis
 * count (gdop.h says when); otherwise dims are left as they were. */
typedef struct {
    const char* name;
    double area[4]; /* lat_min, lat_max, lon_min, lon_max, deg */
    double step;    /* deg */
    int dimsWritten;
    int dims[2];
} Refused_Grid;

static const Refused_Grid kRefused[] = {
    {"negative latitude count", {10.0, 0.0, 0.0, 10.0}, 1.0, 0, {0, 0}},
    {"negative longitude count", {0.0, 10.0, 10.0, 0.0}, 1.0, 0, {0, 0}},
    {"zero step", {0.0, 10.0, 0.0, 10.0}, 0.0, 0, {0, 0}},
    {"infinite bound", {0.0, HUGE_VAL, 0.0, 10.0}, 1.0, 0, {0, 0}},
    {"NaN step", {0.0, 10.0, 0.0, 10.0}, NAN, 0, {0, 0}},
    {"2^29 nodes", {0.0, 16383.0, 0.0, 32767.0}, 1.0, 0, {0, 0}},
    {"product beyond 32 bits", {-90.0, 90.0, -180.0, 180.0}, 0.001, 0, {0, 0}},
    /* (-3) x (-3) = 9 doubles are obtained, the axes are refused. */
    {"two negative counts", {4.0, 0.0, 4.0, 0.0}, 1.0, 1, {-3, -3}},
};

enum { kRefusedCount = (int)(sizeof kRefused / sizeof kRefused[0]) };

/* Given the answer r and dims (filled with kUnwritten before the call) of
 * the geometry's map export over grid g: checks that r is NULL and that
 * dims were written exactly when g says. Frees nothing. */
static inline void Check_Refused(const char* geometry, const Refused_Grid* g, const double* r,
                                 const int dims[2]) {
    CHECK(r == NULL, "%s map, %s: not NULL", geometry, g->name);
    if (g->dimsWritten)
        CHECK(dims[0] == g->dims[0] && dims[1] == g->dims[1],
              "%s map, %s: dims {%d, %d}, expected {%d, %d}", geometry, g->name, dims[0], dims[1],
              g->dims[0], g->dims[1]);
    else
        CHECK(dims[0] == kUnwritten && dims[1] == kUnwritten, "%s map, %s: dims written", geometry,
              g->name);
}

#endif /* GDOP_TESTS_SUPPORT_HOST_COMMON_H */
