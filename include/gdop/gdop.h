/*
 * gdop.h -- location accuracy of a TDOA/FDOA emitter-location system.
 *
 * The library computes, for an emitter on the reference ellipsoid, the
 * position-error covariance that a satellite-relayed location system
 * achieves, and offers it in two forms for each of three geometries:
 *
 *   GDOP map       root of the trace of the covariance (metres) at every
 *                  node of a latitude/longitude grid;
 *   error ellipse  629 longitude/latitude points tracing the horizontal
 *                  error ellipse at one emitter position.
 *
 * Geometries (tag at the end of each name):
 *   2X1D  two relay satellites to one station (G2) plus a station (G1)
 *         receiving the emitter directly; two path differences.
 *   DTFO  two relay satellites to one station; one time difference and
 *         one frequency difference.
 *   2DFO  three relay satellites; two frequency differences, satellite 1
 *         the reference of both.
 *
 * ABI
 *   - Plain C linkage, undecorated names, cdecl (the caller pops the
 *     arguments) on 32-bit Windows; the platform C convention elsewhere.
 *   - Doubles by value, arrays by pointer. Input arrays are only read.
 *     The out-parameter (dims or count) is always the last argument.
 *   - int is a 32-bit signed integer on every supported platform.
 *   - Every computing export returns a new array of doubles allocated on
 *     the library's heap. The caller owns it and must release it, once,
 *     with freeBuff(); never with free() or another runtime's delete.
 *   - The library keeps no state, takes no locks and never changes the
 *     caller's floating-point control state; any number of threads may
 *     call it at once.
 *
 * Floating-point environment
 *   Every export (the nothrow variant's too) computes in its own
 *   environment, whatever the caller's: every exception masked, round to
 *   nearest, no flush-to-zero or denormals-are-zero. A host that unmasks
 *   exceptions (Delphi and C++Builder programs: x87 control word 0x1332,
 *   MXCSR 0x1900) therefore receives the documented NaN and infinite
 *   values instead of a floating-point exception, and every host receives
 *   the same values. On return, and when std::bad_alloc leaves the call,
 *   the caller's environment is restored exactly: the x87 control word
 *   and MXCSR bit for bit, and the sticky status flags as they were before
 *   the call. Flags raised inside the library (inexact nearly always;
 *   invalid, division by zero or overflow where a result is NaN or
 *   infinite) are discarded, not added to the caller's; test the result
 *   with isnan/isinf, not with fetestexcept.
 *
 * Frames and units
 *   ECEF        Earth-centred Earth-fixed, metres: x to longitude 0 on
 *               the equator, y to 90 deg east, z to the north pole.
 *   Geo point   3 doubles: longitude (deg, east positive), latitude
 *               (deg, north positive), height above the ellipsoid (m).
 *   Area        4 doubles (deg): min latitude, max latitude,
 *               min longitude, max longitude (latitude pair first).
 *   Satellite   2X1D: 3 doubles, ECEF position (m).
 *               DTFO, 2DFO: 6 doubles, ECEF position (m) then ECEF
 *               velocity (m/s).
 *   Sigmas      one-sigma errors per receiving channel (sigmaTime in s,
 *               sigmaFreq in Hz) or per ECEF coordinate (sigmaSatPos in m,
 *               sigmaSatVel in m/s). Only their squares are used.
 *
 * Map result
 *   nLat * nLon doubles (GDOP in metres), row-major by latitude rows: the
 *   node of row i, column j is at index i*nLon + j. Row i lies at latitude
 *   area[0] + step + ... + step (i additions), column j likewise from
 *   area[2]. nLat = (int)((area[1]-area[0])/step + 1.0), nLon likewise from
 *   area[2], area[3]. dims receives {nLat, nLon}. A count of 0 gives a
 *   valid empty array, which freeBuff() accepts.
 *
 * Ellipse result
 *   1258 doubles: 629 (longitude, latitude) pairs in degrees tracing the
 *   ellipse of the given probability (0 <= probability < 1) around the
 *   target, twice around. count receives 1258 once every point is stored.
 *
 * Bad input
 *   Nothing is validated; bad numbers show as NaN or infinities in the
 *   result. A node whose measurement geometry cannot be inverted (for
 *   instance coincident satellites, or no Doppler at all) is NaN; an
 *   ellipse there is 1258 NaN values.
 *   Pointers are not checked either: a NULL or too short input array, or
 *   a NULL dims or count, is read or written as given and the call
 *   crashes (or corrupts the caller's memory).
 *
 * Memory exhaustion and refused grids
 *   The exports throw std::bad_alloc (they catch nothing). The same
 *   exception refuses a grid that cannot be represented: a count that is
 *   NaN or outside the 32-bit range (zero or NaN step, infinite bounds), a
 *   negative element count, or nLat*nLon >= 0x20000000. In those cases
 *   dims is not written. When the result array was obtained but a working
 *   axis could not be (a negative count whose product with the other is
 *   positive), dims has been written. An ellipse call that throws has not
 *   written count. Nothing leaks either way. An infinite step with finite
 *   bounds is not refused: each count is 1, a 1 x 1 map of the node at
 *   (area[0], area[2]).
 *   A C host cannot catch that exception (the process ends in
 *   std::terminate); such hosts use the nothrow variant below.
 *
 * The nothrow variant
 *   libgdop_nothrow (libgdop_nothrow.so on Linux, gdop_nothrow.dll on
 *   Windows; CMake target gdop::nothrow, pkg-config gdop_nothrow) has the
 *   same seven exports, declared by this header, with the same values.
 *   Where libgdop throws std::bad_alloc, its computing exports return
 *   NULL instead, and dims and count are left exactly as the throwing
 *   exports leave them: a refused map or one whose result array could not
 *   be obtained has not written dims; one whose result array was obtained
 *   before an axis failed has written dims; an ellipse that returns NULL
 *   has not written count. Nothing leaks. Link one variant or the other,
 *   never both into one program (the names are the same).
 *
 * Releasing results
 *   freeBuff() on a pointer that no export of the same library returned,
 *   or on the same pointer twice, is undefined: glibc usually ends the
 *   process ("free(): double free detected"), the Windows heap may be
 *   corrupted without a word and fail much later.
 */
#ifndef GDOP_GDOP_H
#define GDOP_GDOP_H

/* The directives keep their indentation. */
/* clang-format off */
#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(GDOP_BUILDING)
#    define GDOP_API __declspec(dllexport)
#  elif defined(GDOP_STATIC)
#    define GDOP_API
#  else
#    define GDOP_API __declspec(dllimport)
#  endif
#  define GDOP_CALL __cdecl
#else
#  if defined(GDOP_BUILDING) && defined(__GNUC__)
#    define GDOP_API __attribute__((visibility("default")))
#  else
#    define GDOP_API
#  endif
#  define GDOP_CALL
#endif
/* clang-format on */

#ifdef __cplusplus
extern "C" {
#endif

/*
 * GDOP_Matrix_2X1D -- GDOP map of the 2X1D geometry.
 *
 * Given:
 *   sat1      satellite 1, ECEF position (3 doubles, m); compared with
 *             satellite 2 and with the direct path
 *   sat2      satellite 2, ECEF position (3 doubles, m)
 *   station1  G1, station receiving the emitter directly (geo point)
 *   station2  G2, station the two satellites relay to (geo point)
 *   area      grid area (4 doubles, deg, latitude pair first)
 *   step      grid step on both axes (deg)
 *   sigmaTime timing error of one channel (s)
 *   sigmaSatPos satellite position error per ECEF coordinate (m)
 * Returned:
 *   dims      {nLat, nLon}
 *   (result)  map of nLat*nLon GDOP values (m); release with freeBuff()
 */
GDOP_API double* GDOP_CALL GDOP_Matrix_2X1D(const double* sat1, const double* sat2,
                                            const double* station1, const double* station2,
                                            const double* area, double step, double sigmaTime,
                                            double sigmaSatPos, int* dims);

/*
 * Error_Ellipse_2X1D -- error ellipse of the 2X1D geometry.
 *
 * Given:
 *   sat1 .. station2, sigmaTime, sigmaSatPos   as GDOP_Matrix_2X1D
 *   target       emitter longitude, latitude (deg); only these two
 *                elements are read, the emitter lies at height 0
 *   probability  probability held by the ellipse, 0 <= p < 1
 * Returned:
 *   count     1258
 *   (result)  629 (lon, lat) points (deg); release with freeBuff()
 */
GDOP_API double* GDOP_CALL Error_Ellipse_2X1D(const double* sat1, const double* sat2,
                                              const double* station1, const double* station2,
                                              const double* target, double sigmaTime,
                                              double sigmaSatPos, double probability, int* count);

/*
 * GDOP_Matrix_DTFO -- GDOP map of the DTFO geometry.
 *
 * Given:
 *   sat1, sat2    satellite states (6 doubles each: ECEF position m,
 *                 ECEF velocity m/s); the signal runs emitter -> satellite
 *                 -> station on both paths
 *   station       the receiving station (geo point)
 *   area, step    grid, as GDOP_Matrix_2X1D
 *   sigmaTime     timing error of one channel (s)
 *   sigmaFreq     frequency error of one channel (Hz)
 *   sigmaSatPos   satellite position error per ECEF coordinate (m)
 *   sigmaSatVel   satellite velocity error per ECEF coordinate (m/s)
 *   freqUplink    carrier on the emitter-satellite legs (Hz)
 *   freqDownlink  carrier on the satellite-station legs (Hz)
 * Returned:
 *   dims      {nLat, nLon}
 *   (result)  map of nLat*nLon GDOP values (m); release with freeBuff()
 */
GDOP_API double* GDOP_CALL GDOP_Matrix_DTFO(const double* sat1, const double* sat2,
                                            const double* station, const double* area, double step,
                                            double sigmaTime, double sigmaFreq, double sigmaSatPos,
                                            double sigmaSatVel, double freqUplink,
                                            double freqDownlink, int* dims);

/*
 * Error_Ellipse_DTFO -- error ellipse of the DTFO geometry.
 *
 * Given:
 *   sat1, sat2, station, sigmaTime .. freqDownlink   as GDOP_Matrix_DTFO
 *   target, probability                              as Error_Ellipse_2X1D
 * Returned:
 *   count     1258
 *   (result)  629 (lon, lat) points (deg); release with freeBuff()
 */
GDOP_API double* GDOP_CALL Error_Ellipse_DTFO(const double* sat1, const double* sat2,
                                              const double* station, const double* target,
                                              double sigmaTime, double sigmaFreq,
                                              double sigmaSatPos, double sigmaSatVel,
                                              double freqUplink, double freqDownlink,
                                              double probability, int* count);

/*
 * GDOP_Matrix_2DFO -- GDOP map of the 2DFO geometry.
 *
 * Given:
 *   sat1          satellite 1, the reference of both frequency
 *                 differences (6 doubles: ECEF position m, velocity m/s)
 *   sat2, sat3    satellites 2 and 3 (6 doubles each)
 *   area, step    grid, as GDOP_Matrix_2X1D
 *   sigmaFreq     frequency error of one channel (Hz)
 *   sigmaSatPos   satellite position error per ECEF coordinate (m)
 *   sigmaSatVel   satellite velocity error per ECEF coordinate (m/s)
 *   freqUplink    carrier on the emitter-satellite legs (Hz)
 * Returned:
 *   dims      {nLat, nLon}
 *   (result)  map of nLat*nLon GDOP values (m); release with freeBuff()
 */
GDOP_API double* GDOP_CALL GDOP_Matrix_2DFO(const double* sat1, const double* sat2,
                                            const double* sat3, const double* area, double step,
                                            double sigmaFreq, double sigmaSatPos,
                                            double sigmaSatVel, double freqUplink, int* dims);

/*
 * Error_Ellipse_2DFO -- error ellipse of the 2DFO geometry.
 *
 * Given:
 *   sat1, sat2, sat3, sigmaFreq .. freqUplink   as GDOP_Matrix_2DFO
 *   target, probability                         as Error_Ellipse_2X1D
 * Returned:
 *   count     1258
 *   (result)  629 (lon, lat) points (deg); release with freeBuff()
 */
GDOP_API double* GDOP_CALL Error_Ellipse_2DFO(const double* sat1, const double* sat2,
                                              const double* sat3, const double* target,
                                              double sigmaFreq, double sigmaSatPos,
                                              double sigmaSatVel, double freqUplink,
                                              double probability, int* count);

/*
 * freeBuff -- release an array returned by any computing export.
 *
 * Given:
 *   p  a pointer returned by one of the six computing exports of this
 *      library and not yet released, or NULL (nothing happens). Any other
 *      pointer, or releasing one twice, is undefined (see Releasing
 *      results above).
 */
GDOP_API void GDOP_CALL freeBuff(double* p);

#ifdef __cplusplus
}
#endif

#endif /* GDOP_GDOP_H */
