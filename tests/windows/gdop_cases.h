/*
 * gdop_cases.h -- the calls that the Windows hosts check against the
 * native build, declared the way a Windows host declares the library:
 * its own cdecl function-pointer types, one per export, filled from the
 * DLL by name (Load_Api, for the Windows hosts) or from the native library
 * (gdop_expected.c).
 *
 * Inputs are literal numbers (no trigonometry in the host), so that both
 * sides call with the same bits; only the library's own sin/cos differ.
 */
#ifndef GDOP_TESTS_WINDOWS_GDOP_CASES_H
#define GDOP_TESTS_WINDOWS_GDOP_CASES_H

#include <stddef.h>

#if defined(_WIN32)
#define HOST_CDECL __cdecl
#else
#define HOST_CDECL
#endif

typedef double*(HOST_CDECL* Map_2X1D_Fn)(const double*, const double*, const double*, const double*,
                                         const double*, double, double, double, int*);
typedef double*(HOST_CDECL* Ellipse_2X1D_Fn)(const double*, const double*, const double*,
                                             const double*, const double*, double, double, double,
                                             int*);
typedef double*(HOST_CDECL* Map_DTFO_Fn)(const double*, const double*, const double*, const double*,
                                         double, double, double, double, double, double, double,
                                         int*);
typedef double*(HOST_CDECL* Ellipse_DTFO_Fn)(const double*, const double*, const double*,
                                             const double*, double, double, double, double, double,
                                             double, double, int*);
typedef double*(HOST_CDECL* Map_2DFO_Fn)(const double*, const double*, const double*, const double*,
                                         double, double, double, double, double, int*);
typedef double*(HOST_CDECL* Ellipse_2DFO_Fn)(const double*, const double*, const double*,
                                             const double*, double, double, double, double, double,
                                             int*);
typedef void(HOST_CDECL* Free_Buff_Fn)(double*);

/* The seven exports of one loaded library. */
typedef struct {
    Map_2X1D_Fn mapFn2X1D;
    Ellipse_2X1D_Fn ellipseFn2X1D;
    Map_DTFO_Fn mapFnDTFO;
    Ellipse_DTFO_Fn ellipseFnDTFO;
    Map_2DFO_Fn mapFn2DFO;
    Ellipse_2DFO_Fn ellipseFn2DFO;
    Free_Buff_Fn freeBuff;
} Gdop_Api;

/* Export names, in the order of Gdop_Api's members. */
static const char* const kExportNames[7] = {
    "GDOP_Matrix_2X1D", "Error_Ellipse_2X1D", "GDOP_Matrix_DTFO", "Error_Ellipse_DTFO",
    "GDOP_Matrix_2DFO", "Error_Ellipse_2DFO", "freeBuff"};

#if defined(_WIN32)
#include <stdio.h>
#include <windows.h>

/* Loads dll by name and finds each export by its undecorated name, as a
 * host written without the library's header does. Returns 1 with api
 * filled, or 0 after printing what failed (the DLL or an export missing). */
static inline int Load_Api(const char* dll, Gdop_Api* api) {
    HMODULE module = LoadLibraryA(dll);
    if (!module) {
        printf("FAIL LoadLibraryA(%s): error %lu\n", dll, (unsigned long)GetLastError());
        return 0;
    }
    FARPROC found[7];
    for (int k = 0; k < 7; ++k) {
        found[k] = GetProcAddress(module, kExportNames[k]);
        if (!found[k]) {
            printf("FAIL %s does not export %s\n", dll, kExportNames[k]);
            return 0;
        }
    }
    /* FARPROC to the exports' own types: the cast a Windows host makes. */
    api->mapFn2X1D = (Map_2X1D_Fn)(void (*)(void))found[0];
    api->ellipseFn2X1D = (Ellipse_2X1D_Fn)(void (*)(void))found[1];
    api->mapFnDTFO = (Map_DTFO_Fn)(void (*)(void))found[2];
    api->ellipseFnDTFO = (Ellipse_DTFO_Fn)(void (*)(void))found[3];
    api->mapFn2DFO = (Map_2DFO_Fn)(void (*)(void))found[4];
    api->ellipseFn2DFO = (Ellipse_2DFO_Fn)(void (*)(void))found[5];
    api->freeBuff = (Free_Buff_Fn)(void (*)(void))found[6];
    return 1;
}
#endif

/* Geostationary relays (ECEF m; m/s where Doppler is measured: a slow
 * drift of inclined orbits), stations near Munich and Frankfurt. */
static const double kSatA3[3] = {41523612.0, 7321734.0, 0.0};
static const double kSatB3[3] = {41084310.0, 9485032.0, 0.0};
static const double kSatA6[6] = {41523612.0, 7321734.0, 0.0, 0.8, -1.3, 3.1};
static const double kSatB6[6] = {41084310.0, 9485032.0, 0.0, -0.6, 1.7, -2.4};
static const double kSatC6[6] = {40036012.0, 13230710.0, 350000.0, 1.9, -0.7, 4.2};
static const double kMunich[3] = {11.58, 48.14, 520.0};
static const double kFrankfurt[3] = {8.68, 50.11, 110.0};
static const double kVienna[2] = {16.37, 48.21};
static const double kEurope[4] = {40.0, 55.0, 0.0, 20.0}; /* 4 x 5 nodes at 5 deg */
static const double kSmall[4] = {45.0, 46.0, 10.0, 11.0}; /* 2 x 2 nodes at 1 deg */

enum { kEllipseCount = 1258 };

/* One call: fills out (dims for a map, count for an ellipse) and returns
 * the library's array. */
typedef double* (*Case_Fn)(const Gdop_Api* api, int* out);

static double* Case_Map_2X1D(const Gdop_Api* a, int* dims) {
    return a->mapFn2X1D(kSatA3, kSatB3, kMunich, kFrankfurt, kEurope, 5.0, 50e-9, 100.0, dims);
}
static double* Case_Map_2X1D_Coincident(const Gdop_Api* a, int* dims) {
    /* Both relays at one place: no first measurement, NaN everywhere. */
    return a->mapFn2X1D(kSatA3, kSatA3, kMunich, kFrankfurt, kSmall, 1.0, 50e-9, 100.0, dims);
}
static double* Case_Ellipse_2X1D(const Gdop_Api* a, int* count) {
    return a->ellipseFn2X1D(kSatA3, kSatB3, kMunich, kFrankfurt, kVienna, 50e-9, 100.0, 0.5, count);
}
static double* Case_Map_DTFO(const Gdop_Api* a, int* dims) {
    return a->mapFnDTFO(kSatA6, kSatB6, kFrankfurt, kEurope, 5.0, 50e-9, 0.01, 100.0, 0.01, 14.0e9,
                        12.0e9, dims);
}
static double* Case_Ellipse_DTFO(const Gdop_Api* a, int* count) {
    return a->ellipseFnDTFO(kSatA6, kSatB6, kFrankfurt, kVienna, 50e-9, 0.01, 100.0, 0.01, 14.0e9,
                            12.0e9, 0.9, count);
}
static double* Case_Map_2DFO(const Gdop_Api* a, int* dims) {
    return a->mapFn2DFO(kSatA6, kSatB6, kSatC6, kEurope, 5.0, 0.01, 100.0, 0.01, 14.0e9, dims);
}
static double* Case_Ellipse_2DFO(const Gdop_Api* a, int* count) {
    return a->ellipseFn2DFO(kSatA6, kSatB6, kSatC6, kVienna, 0.01, 100.0, 0.01, 14.0e9, 0.5, count);
}

typedef struct {
    const char* name;
    Case_Fn run;
    int isMap;
} Gdop_Case;

static const Gdop_Case kCases[] = {
    {"map_2x1d", Case_Map_2X1D, 1},         {"map_2x1d_coincident", Case_Map_2X1D_Coincident, 1},
    {"ellipse_2x1d", Case_Ellipse_2X1D, 0}, {"map_dtfo", Case_Map_DTFO, 1},
    {"ellipse_dtfo", Case_Ellipse_DTFO, 0}, {"map_2dfo", Case_Map_2DFO, 1},
    {"ellipse_2dfo", Case_Ellipse_2DFO, 0},
};
enum { kCaseCount = sizeof kCases / sizeof kCases[0] };

/* The elements of a result that the table keeps: all of a map, every
 * 37th of an ellipse and its last. */
static inline int Kept_Element(int isMap, int i, int n) {
    return isMap || i % 37 == 0 || i == n - 1;
}

/* One kept element of a result of the native build. */
typedef struct {
    int index;
    double value;
} Expected_Value;

/* What the native build returned for one case: dims (two values) or
 * count (one), the array's length and its kept elements. */
typedef struct {
    const char* name;
    int out[2];
    int length;
    int kept;
    const Expected_Value* values;
} Expected_Case;

#endif /* GDOP_TESTS_WINDOWS_GDOP_CASES_H */
