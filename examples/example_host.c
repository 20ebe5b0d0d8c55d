/*
 * example_host -- a minimal host of the gdop library, in plain C.
 *
 * Scenario: two geostationary relay satellites at 10.0 and 13.0 deg east
 * relay an emitter's signal to a station near Frankfurt (G2); a station
 * near Munich (G1) receives the emitter directly. Channels are timed to
 * 50 ns; the satellite ephemerides are good to 100 m per coordinate.
 * Prints the 2X1D GDOP map over Europe in km and the 50 % error ellipse
 * of an emitter near Vienna.
 */
#include <gdop/gdop.h>
#include <math.h>
#include <stdio.h>

#define GEO_RADIUS 42164172.0 /* m, geostationary orbit radius */
#define DEG (3.14159265358979323846 / 180.0)

static void geostationary(double lonDeg, double* ecef) {
    ecef[0] = GEO_RADIUS * cos(lonDeg * DEG);
    ecef[1] = GEO_RADIUS * sin(lonDeg * DEG);
    ecef[2] = 0.0;
}

int main(void) {
    double sat1[3], sat2[3];
    geostationary(10.0, sat1);
    geostationary(13.0, sat2);
    const double station1[3] = {11.58, 48.14, 520.0}; /* Munich, receives directly */
    const double station2[3] = {8.68, 50.11, 110.0};  /* Frankfurt, relay station */
    const double area[4] = {35.0, 60.0, -10.0, 30.0}; /* lat min, lat max, lon min, lon max */
    const double step = 5.0;
    const double sigmaTime = 50e-9, sigmaSatPos = 100.0;

    int dims[2];
    double* map =
        GDOP_Matrix_2X1D(sat1, sat2, station1, station2, area, step, sigmaTime, sigmaSatPos, dims);
    printf("2X1D GDOP (km), %d latitude rows x %d longitude columns, north up\n", dims[0], dims[1]);
    printf("lat\\lon");
    for (int j = 0; j < dims[1]; ++j)
        printf(" %7.1f", area[2] + j * step);
    printf("\n");
    for (int i = dims[0] - 1; i >= 0; --i) {
        printf("%7.1f", area[0] + i * step);
        for (int j = 0; j < dims[1]; ++j)
            printf(" %7.2f", map[i * dims[1] + j] / 1000.0);
        printf("\n");
    }
    freeBuff(map);

    const double target[2] = {16.37, 48.21}; /* Vienna */
    int count = 0;
    double* trace = Error_Ellipse_2X1D(sat1, sat2, station1, station2, target, sigmaTime,
                                       sigmaSatPos, 0.5, &count);
    printf("\n50%% error ellipse at %.2f E %.2f N: %d doubles, first points (lon, lat):\n",
           target[0], target[1], count);
    for (int k = 0; k < 8; ++k)
        printf("  %.6f %.6f\n", trace[2 * k], trace[2 * k + 1]);
    double lonMin = trace[0], lonMax = trace[0], latMin = trace[1], latMax = trace[1];
    for (int k = 1; k < count / 2; ++k) {
        lonMin = fmin(lonMin, trace[2 * k]);
        lonMax = fmax(lonMax, trace[2 * k]);
        latMin = fmin(latMin, trace[2 * k + 1]);
        latMax = fmax(latMax, trace[2 * k + 1]);
    }
    printf("extent: lon %.5f .. %.5f, lat %.5f .. %.5f\n", lonMin, lonMax, latMin, latMax);
    freeBuff(trace);
    return 0;
}
