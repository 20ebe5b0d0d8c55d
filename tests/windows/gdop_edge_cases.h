/*
 * gdop_edge_cases.h -- calls whose results are NaN, infinite or empty,
 * where arithmetic inside the library raises invalid operation, division
 * by zero or overflow: the table that the unmasked-exception hosts run
 * (fp_unmasked_host.c under Wine, test_fp_env.cpp natively) once in the
 * default floating-point state and once with those exceptions unmasked.
 * Every call must return the same dims or count and the same bits, and
 * leave the caller's control state as it was.
 *
 * Uses the exports' types and inputs of gdop_cases.h.
 */
#ifndef GDOP_TESTS_WINDOWS_GDOP_EDGE_CASES_H
#define GDOP_TESTS_WINDOWS_GDOP_EDGE_CASES_H

#include <math.h>

#include "gdop_cases.h"

/* Stations on the surface under a node of kSmall (45..46 N, 10..11 E). */
static const double kOnNode[3] = {10.0, 45.0, 0.0};
/* Stations are given as longitude, latitude, height, as in kMunich, so the NaN replaces the
   longitude while the latitude and height stay ordinary numbers. */
static const double kNanPoint[3] = {NAN, 48.0, 0.0};
/* Targets are longitude, latitude. Here the longitude is infinite, and the sine or cosine of
   infinity is an invalid operation that yields NaN. */
static const double kInfTarget[2] = {HUGE_VAL, 48.0};
/* The counterpart of kInfTarget: a finite longitude with a NaN latitude. */
static const double kNanTarget[2] = {16.0, NAN};
/* kSatA6 with only its x coordinate replaced; the other five numbers must stay equal to kSatA6 so
   that the NaN is the one difference from the ordinary case. */
static const double kNanSat6[6] = {NAN, 7321734.0, 0.0, 0.8, -1.3, 3.1};
/* The positions of kSatA6 and kSatB6 with zero velocity, so the satellites' own motion contributes
   no Doppler shift. Keep the positions in step with those two arrays. */
static const double kStillA6[6] = {41523612.0, 7321734.0, 0.0, 0.0, 0.0, 0.0};
static const double kStillB6[6] = {41084310.0, 9485032.0, 0.0, 0.0, 0.0, 0.0};
/* Areas are latitude from, latitude to, longitude from, longitude to. At a step of 1 the latitude
   gives (44.5 - 45) / 1 + 1 = 0.5, hence no whole node, while the longitude gives (11 - 10) / 1 +
   1 = 2. An empty grid is a valid call, not a refused one. */
static const double kEmpty[4] = {45.0, 44.5, 10.0, 11.0}; /* 0 x 2 nodes at 1 deg */
/* The longitude range has no finite end, so no node count exists for it; the table marks its case
   as refused. */
static const double kInfArea[4] = {45.0, 46.0, 10.0, HUGE_VAL};
/* At a step of 1 the latitude gives (0 - 10) / 1 + 1 = -9 nodes against 11 for the longitude, so
   the product is negative. Two reversed axes would multiply to a positive product instead, so just
   one is reversed here. */
static const double kRefusedArea[4] = {10.0, 0.0, 0.0, 10.0}; /* negative count */

/* The table holds plain function pointers, which cannot carry arguments, so each use of these
   macros defines one function of type Case_Fn with its inputs built in. The returned array belongs
   to the caller, who releases it with the same api's freeBuff. In the two 2X1D macros st is a
   number and the stations are st1 and st2. */
#define EDGE_MAP_2X1D(name, s1, s2, st1, st2, area, step, st, sp)     \
    static double* name(const Gdop_Api* a, int* o) {                  \
        return a->mapFn2X1D(s1, s2, st1, st2, area, step, st, sp, o); \
    }
/* For an ellipse, o receives a single count rather than two dims, so its table row must have isMap
   0. */
#define EDGE_ELLIPSE_2X1D(name, s1, s2, st1, st2, t, st, sp, p)     \
    static double* name(const Gdop_Api* a, int* o) {                \
        return a->ellipseFn2X1D(s1, s2, st1, st2, t, st, sp, p, o); \
    }
/* Here st is the station array, not a number as in the 2X1D macros. The values that no edge case
   varies are fixed to those of Case_Map_DTFO; sf and up remain open. */
#define EDGE_MAP_DTFO(name, s1, s2, st, area, step, sf, up)                                 \
    static double* name(const Gdop_Api* a, int* o) {                                        \
        return a->mapFnDTFO(s1, s2, st, area, step, 50e-9, sf, 100.0, 0.01, up, 12.0e9, o); \
    }
/* Fixes the same values as EDGE_MAP_DTFO, so a map and an ellipse case with equal sf and up differ
   just in area or target. */
#define EDGE_ELLIPSE_DTFO(name, s1, s2, st, t, sf, up, p)                                 \
    static double* name(const Gdop_Api* a, int* o) {                                      \
        return a->ellipseFnDTFO(s1, s2, st, t, 50e-9, sf, 100.0, 0.01, up, 12.0e9, p, o); \
    }
/* Only the first satellite can be chosen. Passing kSatB6 as s1 therefore puts the first two
   satellites at one place with one velocity, which is how the coincident case is made. */
#define EDGE_MAP_2DFO(name, s1, area, step, sv, up)                                  \
    static double* name(const Gdop_Api* a, int* o) {                                 \
        return a->mapFn2DFO(s1, kSatB6, kSatC6, area, step, 0.01, 100.0, sv, up, o); \
    }
#define EDGE_ELLIPSE_2DFO(name, s1, t, sv, up, p)                                  \
    static double* name(const Gdop_Api* a, int* o) {                               \
        return a->ellipseFn2DFO(s1, kSatB6, kSatC6, t, 0.01, 100.0, sv, up, p, o); \
    }

/* These calls take ordinary inputs and bend one aspect of them. kOnNode is exactly the 45 N, 10 E
   corner of kSmall, so the distance from station to node is zero there. The huge sigmas are
   finite, but the square of 1e300 is beyond the largest double, about 1.8e308, and overflows to
   infinity. */
EDGE_MAP_2X1D(Edge_Map_2X1D_Coincident, kSatA3, kSatA3, kMunich, kFrankfurt, kSmall, 1.0, 50e-9,
              100.0)
EDGE_MAP_2X1D(Edge_Map_2X1D_Node_At_Station, kSatA3, kSatB3, kOnNode, kFrankfurt, kSmall, 1.0,
              50e-9, 100.0)
EDGE_MAP_2X1D(Edge_Map_2X1D_Nan_Station, kSatA3, kSatB3, kNanPoint, kFrankfurt, kSmall, 1.0, 50e-9,
              100.0)
EDGE_MAP_2X1D(Edge_Map_2X1D_Inf_Sigma, kSatA3, kSatB3, kMunich, kFrankfurt, kSmall, 1.0, HUGE_VAL,
              100.0)
EDGE_MAP_2X1D(Edge_Map_2X1D_Huge_Sigma, kSatA3, kSatB3, kMunich, kFrankfurt, kSmall, 1.0, 1e300,
              1e300)
EDGE_MAP_2X1D(Edge_Map_2X1D_Empty, kSatA3, kSatB3, kMunich, kFrankfurt, kEmpty, 1.0, 50e-9, 100.0)
EDGE_ELLIPSE_2X1D(Edge_Ellipse_2X1D_P0, kSatA3, kSatB3, kMunich, kFrankfurt, kVienna, 50e-9, 100.0,
                  0.0)
EDGE_ELLIPSE_2X1D(Edge_Ellipse_2X1D_P1, kSatA3, kSatB3, kMunich, kFrankfurt, kVienna, 50e-9, 100.0,
                  1.0)
EDGE_ELLIPSE_2X1D(Edge_Ellipse_2X1D_Coincident, kSatA3, kSatA3, kMunich, kFrankfurt, kVienna, 50e-9,
                  100.0, 0.5)
EDGE_ELLIPSE_2X1D(Edge_Ellipse_2X1D_At_Station, kSatA3, kSatB3, kOnNode, kFrankfurt, kOnNode, 50e-9,
                  100.0, 0.5)
EDGE_ELLIPSE_2X1D(Edge_Ellipse_2X1D_Nan_Target, kSatA3, kSatB3, kMunich, kFrankfurt, kNanTarget,
                  50e-9, 100.0, 0.5)
EDGE_MAP_DTFO(Edge_Map_DTFO_Uplink_0, kSatA6, kSatB6, kFrankfurt, kSmall, 1.0, 0.01, 0.0)
EDGE_MAP_DTFO(Edge_Map_DTFO_Still, kStillA6, kStillB6, kFrankfurt, kSmall, 1.0, 0.01, 14.0e9)
EDGE_MAP_DTFO(Edge_Map_DTFO_Nan_Satellite, kNanSat6, kSatB6, kFrankfurt, kSmall, 1.0, 0.01, 14.0e9)
EDGE_MAP_DTFO(Edge_Map_DTFO_Node_At_Station, kSatA6, kSatB6, kOnNode, kSmall, 1.0, 0.01, 14.0e9)
EDGE_MAP_DTFO(Edge_Map_DTFO_Inf_Area, kSatA6, kSatB6, kFrankfurt, kInfArea, 1.0, 0.01, 14.0e9)
EDGE_ELLIPSE_DTFO(Edge_Ellipse_DTFO_P0, kSatA6, kSatB6, kFrankfurt, kVienna, 0.01, 14.0e9, 0.0)
EDGE_ELLIPSE_DTFO(Edge_Ellipse_DTFO_P1, kSatA6, kSatB6, kFrankfurt, kVienna, 0.01, 14.0e9, 1.0)
EDGE_ELLIPSE_DTFO(Edge_Ellipse_DTFO_Uplink_0, kSatA6, kSatB6, kFrankfurt, kVienna, 0.01, 0.0, 0.5)
EDGE_ELLIPSE_DTFO(Edge_Ellipse_DTFO_Inf_Lon, kSatA6, kSatB6, kFrankfurt, kInfTarget, 0.01, 14.0e9,
                  0.5)
EDGE_ELLIPSE_DTFO(Edge_Ellipse_DTFO_Zero_Sigma, kSatA6, kSatB6, kFrankfurt, kVienna, 0.0, 14.0e9,
                  0.5)
EDGE_MAP_2DFO(Edge_Map_2DFO_Uplink_0, kSatA6, kSmall, 1.0, 0.01, 0.0)
EDGE_MAP_2DFO(Edge_Map_2DFO_Coincident, kSatB6, kSmall, 1.0, 0.01, 14.0e9)
EDGE_MAP_2DFO(Edge_Map_2DFO_Huge_Sigma, kSatA6, kSmall, 1.0, 1e300, 14.0e9)
EDGE_MAP_2DFO(Edge_Map_2DFO_Empty, kSatA6, kEmpty, 1.0, 0.01, 14.0e9)
EDGE_ELLIPSE_2DFO(Edge_Ellipse_2DFO_P0, kSatA6, kVienna, 0.01, 14.0e9, 0.0)
EDGE_ELLIPSE_2DFO(Edge_Ellipse_2DFO_P1, kSatA6, kVienna, 0.01, 14.0e9, 1.0)
EDGE_ELLIPSE_2DFO(Edge_Ellipse_2DFO_Nan_Satellite, kNanSat6, kVienna, 0.01, 14.0e9, 0.5)
EDGE_ELLIPSE_2DFO(Edge_Ellipse_2DFO_Inf_Target, kSatA6, kInfTarget, 0.01, 14.0e9, 0.5)
/* Refused grids: std::bad_alloc inside the library (NULL from the
 * nothrow variant); run only where the host can receive the refusal. */
EDGE_MAP_2X1D(Edge_Map_2X1D_Refused, kSatA3, kSatB3, kMunich, kFrankfurt, kRefusedArea, 1.0, 50e-9,
              100.0)
EDGE_MAP_DTFO(Edge_Map_DTFO_Nan_Step, kSatA6, kSatB6, kFrankfurt, kSmall, NAN, 0.01, 14.0e9)
EDGE_MAP_2DFO(Edge_Map_2DFO_Zero_Step, kSatA6, kSmall, 0.0, 0.01, 14.0e9)

typedef struct {
    /* Printed in front of each failed check, so it should tell which input is unusual. */
    const char* name;
    Case_Fn run;
    /* Decides how the host sizes the result: out[0] * out[1] values for a map, out[0] for an
       ellipse. A wrong flag makes it copy the wrong number of values. */
    int isMap;
    int refused; /* the library refuses the grid */
} Edge_Case;

/* A new EDGE_ function is run only once it has a row here. Select refused grids by their flag and
   not by position: map_dtfo_inf_area is refused but stands among the DTFO rows. Of the 32 rows 4
   are refused, so a host without --nothrow runs 28. */
static const Edge_Case kEdgeCases[] = {
    {"map_2x1d_coincident", Edge_Map_2X1D_Coincident, 1, 0},
    {"map_2x1d_node_at_station", Edge_Map_2X1D_Node_At_Station, 1, 0},
    {"map_2x1d_nan_station", Edge_Map_2X1D_Nan_Station, 1, 0},
    {"map_2x1d_inf_sigma", Edge_Map_2X1D_Inf_Sigma, 1, 0},
    {"map_2x1d_huge_sigma", Edge_Map_2X1D_Huge_Sigma, 1, 0},
    {"map_2x1d_empty", Edge_Map_2X1D_Empty, 1, 0},
    {"ellipse_2x1d_p0", Edge_Ellipse_2X1D_P0, 0, 0},
    {"ellipse_2x1d_p1", Edge_Ellipse_2X1D_P1, 0, 0},
    {"ellipse_2x1d_coincident", Edge_Ellipse_2X1D_Coincident, 0, 0},
    {"ellipse_2x1d_at_station", Edge_Ellipse_2X1D_At_Station, 0, 0},
    {"ellipse_2x1d_nan_target", Edge_Ellipse_2X1D_Nan_Target, 0, 0},
    {"map_dtfo_uplink_0", Edge_Map_DTFO_Uplink_0, 1, 0},
    {"map_dtfo_still", Edge_Map_DTFO_Still, 1, 0},
    {"map_dtfo_nan_satellite", Edge_Map_DTFO_Nan_Satellite, 1, 0},
    {"map_dtfo_node_at_station", Edge_Map_DTFO_Node_At_Station, 1, 0},
    {"map_dtfo_inf_area", Edge_Map_DTFO_Inf_Area, 1, 1},
    {"ellipse_dtfo_p0", Edge_Ellipse_DTFO_P0, 0, 0},
    {"ellipse_dtfo_p1", Edge_Ellipse_DTFO_P1, 0, 0},
    {"ellipse_dtfo_uplink_0", Edge_Ellipse_DTFO_Uplink_0, 0, 0},
    {"ellipse_dtfo_inf_lon", Edge_Ellipse_DTFO_Inf_Lon, 0, 0},
    {"ellipse_dtfo_zero_sigma", Edge_Ellipse_DTFO_Zero_Sigma, 0, 0},
    {"map_2dfo_uplink_0", Edge_Map_2DFO_Uplink_0, 1, 0},
    {"map_2dfo_coincident", Edge_Map_2DFO_Coincident, 1, 0},
    {"map_2dfo_huge_sigma", Edge_Map_2DFO_Huge_Sigma, 1, 0},
    {"map_2dfo_empty", Edge_Map_2DFO_Empty, 1, 0},
    {"ellipse_2dfo_p0", Edge_Ellipse_2DFO_P0, 0, 0},
    {"ellipse_2dfo_p1", Edge_Ellipse_2DFO_P1, 0, 0},
    {"ellipse_2dfo_nan_satellite", Edge_Ellipse_2DFO_Nan_Satellite, 0, 0},
    {"ellipse_2dfo_inf_target", Edge_Ellipse_2DFO_Inf_Target, 0, 0},
    {"map_2x1d_refused", Edge_Map_2X1D_Refused, 1, 1},
    {"map_dtfo_nan_step", Edge_Map_DTFO_Nan_Step, 1, 1},
    {"map_2dfo_zero_step", Edge_Map_2DFO_Zero_Step, 1, 1},
};
/* An enum because a const int is not a constant expression in C; it follows the table when rows
   are added. */
enum { kEdgeCaseCount = sizeof kEdgeCases / sizeof kEdgeCases[0] };

#endif /* GDOP_TESTS_WINDOWS_GDOP_EDGE_CASES_H */
