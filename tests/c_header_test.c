/* The public header is plain C: this file compiles it as C99 with every
   warning as an error and calls the library through it. */
#include <gdop/gdop.h>
#include <stdio.h>

int main(void) {
    const double sat1[3] = {41522862.0, 7321524.0, 0.0};
    const double sat2[3] = {41084138.0, 9484916.0, 0.0};
    const double station1[3] = {11.58, 48.14, 520.0};
    const double station2[3] = {8.68, 50.11, 110.0};
    const double area[4] = {45.0, 46.0, 7.0, 9.0};
    const double target[2] = {16.37, 48.21};
    int dims[2] = {0, 0};
    int count = 0;
    double* map = GDOP_Matrix_2X1D(sat1, sat2, station1, station2, area, 1.0, 50e-9, 100.0, dims);
    double* trace =
        Error_Ellipse_2X1D(sat1, sat2, station1, station2, target, 50e-9, 100.0, 0.5, &count);
    const int ok = dims[0] == 2 && dims[1] == 3 && map[5] > 0.0 && count == 1258;
    freeBuff(map);
    freeBuff(trace);
    freeBuff(NULL);
    if (!ok) fprintf(stderr, "dims %d x %d, count %d\n", dims[0], dims[1], count);
    return ok ? 0 : 1;
}
