/*
 * Makes the same DTFO call twice from C, once with a usable step and once with a zero one, and
 * exits 0 only when the first succeeds and the second is refused cleanly.
 */
#include <gdop/gdop.h>
#include <stdio.h>

/* The installed libgdop_nothrow: a good map, then a zero step, which
   libgdop refuses by throwing, returns NULL with dims untouched. */
int main(void) {
    const double sat1[6] = {41522862.0, 7321524.0, 0.0, 1.5, -2.0, 0.8};
    const double sat2[6] = {41084138.0, 9484916.0, 0.0, -0.7, 1.1, -2.4};
    const double station[3] = {11.58, 48.14, 520.0};
    const double area[4] = {45.0, 46.0, 7.0, 9.0};
    int dims[2] = {0, 0};
    double* map = GDOP_Matrix_DTFO(sat1, sat2, station, area, 0.5, 50e-9, 0.01, 100.0, 0.01,
                                   14.25e9, 11.7e9, dims);
    /* The NULL test comes first, so a failed call is reported without reading map[0]. */
    const int good = map != NULL && dims[0] == 3 && dims[1] == 5 && map[0] > 0.0;
    freeBuff(map);
    /* No grid has -1 rows, so a write by the refused call would show. */
    int kept[2] = {-1, -1};
    double* refused = GDOP_Matrix_DTFO(sat1, sat2, station, area, 0.0, 50e-9, 0.01, 100.0, 0.01,
                                       14.25e9, 11.7e9, kept);
    const int ok = good && refused == NULL && kept[0] == -1 && kept[1] == -1;
    printf("nothrow: DTFO map %d x %d, zero step %s\n", dims[0], dims[1],
           refused == NULL ? "NULL" : "not NULL");
    return ok ? 0 : 1;
}
