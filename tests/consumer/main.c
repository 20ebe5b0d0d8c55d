/*
 * Asks the installed library for one DTFO map from C, checks its size and first value, frees it
 * and returns the verdict as the exit code.
 */
#include <gdop/gdop.h>
#include <stdio.h>

int main(void) {
    const double sat1[6] = {41522862.0, 7321524.0, 0.0, 1.5, -2.0, 0.8};
    const double sat2[6] = {41084138.0, 9484916.0, 0.0, -0.7, 1.1, -2.4};
    const double station[3] = {11.58, 48.14, 520.0};
    const double area[4] = {45.0, 46.0, 7.0, 9.0};
    int dims[2] = {0, 0};
    double* map = GDOP_Matrix_DTFO(sat1, sat2, station, area, 0.5, 50e-9, 0.01, 100.0, 0.01,
                                   14.25e9, 11.7e9, dims);
    /* 1 deg / 0.5 + 1 = 3 rows and 2 deg / 0.5 + 1 = 5 columns. */
    const int ok = dims[0] == 3 && dims[1] == 5 && map[0] > 0.0;
    printf("DTFO map %d x %d, first node %.1f m\n", dims[0], dims[1], map[0]);
    freeBuff(map);
    return ok ? 0 : 1;
}
