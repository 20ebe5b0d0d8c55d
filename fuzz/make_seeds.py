#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (fuzz/corpus/<target>/).

Each seed is a named scenario in the input format of harness.h: tag 0
followed by the 8 little-endian bytes of a double for every value, and the
grid of a map as mode 3 (five doubles) or mode 0 (minima, step, then a
count and a fraction selector per axis). Run it after changing the input
format; libFuzzer grows the corpus from these seeds on its own.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
GEO = 42164172.0  # m, geostationary radius
INF = float("inf")
NAN = float("nan")


def d(*values):
    return b"".join(b"\x00" + struct.pack("<d", v) for v in values)


def geo_sat(lon_deg, vel=None):
    lam = math.radians(lon_deg)
    pos = [GEO * math.cos(lam), GEO * math.sin(lam), 0.0]
    return pos + list(vel) if vel is not None else pos


def raw_grid(lat_min, lat_max, lon_min, lon_max, step):
    return b"\x03" + d(lat_min, lat_max, lon_min, lon_max, step)


def shaped_grid(lat_min, lon_min, step, n_lat, n_lon, frac=0):
    # count n is encoded as n + 4 (counts -4..67); frac selects 0, .25, .5, .999
    return b"\x00" + d(lat_min, lon_min, step) + bytes([n_lat + 4, frac, n_lon + 4, frac])


MUNICH = [11.58, 48.14, 520.0]
FRANKFURT = [8.68, 50.11, 110.0]
VIENNA = [16.37, 48.21]
S1 = geo_sat(10.0)
S2 = geo_sat(13.0)
V1 = geo_sat(10.0, (1.2, -0.8, 2.5))
V2 = geo_sat(13.0, (-0.5, 1.1, -3.0))
V3 = geo_sat(16.0, (0.3, 0.9, 1.7))

ARGS_2X1D = d(*S1, *S2, *MUNICH, *FRANKFURT)
SIG_2X1D = d(50e-9, 100.0)
ARGS_DTFO = d(*V1, *V2, *FRANKFURT)
SIG_DTFO = d(50e-9, 1.0, 100.0, 0.01, 14.0e9, 11.7e9)
ARGS_2DFO = d(*V1, *V2, *V3)
SIG_2DFO = d(1.0, 100.0, 0.01, 14.0e9)

GRIDS = {
    "europe_5deg": raw_grid(35.0, 60.0, -10.0, 30.0, 5.0),
    "shaped_7x9": shaped_grid(40.0, 0.0, 0.5, 7, 9, 1),
    "one_node": raw_grid(48.0, 48.0, 16.0, 16.0, 1.0),
    "empty_rows": raw_grid(10.0, 9.8, 0.0, 5.0, 0.1),
    "both_counts_negative": raw_grid(0.0, -2.0, 0.0, -2.0, 1.0),
    "one_count_negative": raw_grid(0.0, -5.0, 0.0, 5.0, 1.0),
    "zero_step": raw_grid(0.0, 1.0, 0.0, 1.0, 0.0),
    "nan_step": raw_grid(0.0, 1.0, 0.0, 1.0, NAN),
    "infinite_bound": raw_grid(0.0, INF, 0.0, 1.0, 1.0),
    "huge_product": raw_grid(0.0, 80.0, -180.0, 180.0, 0.001),
    "poles_and_antimeridian": raw_grid(-90.0, 90.0, 170.0, 190.0, 10.0),
    # the edges of the count: INT_MAX and INT_MIN rows are counts (dims
    # written, then the axis refused), one beyond is no count (dims untouched)
    "rows_int_max_no_columns": raw_grid(0.0, 2147483646.0, 10.0, 9.8, 1.0),
    "rows_beyond_int_max_no_columns": raw_grid(0.0, 2147483647.0, 10.0, 9.8, 1.0),
    "rows_int_min_no_columns": raw_grid(0.0, -2147483649.5, 10.0, 9.8, 1.0),
    "rows_beyond_int_min_no_columns": raw_grid(0.0, -2147483650.0, 10.0, 9.8, 1.0),
    "rows_0x20000000_no_columns": raw_grid(0.0, 536870911.0, 10.0, 9.8, 1.0),
    # rows where the accumulated sum is not min + k*step
    "step_0_3_accumulated": raw_grid(0.0, 1.0, 0.0, 2.0, 0.3),
    "step_0_1_21_rows": raw_grid(0.0, 2.0, 10.0, 10.5, 0.1),
}

ELLIPSES = {
    "vienna_p50": (VIENNA, 0.5),
    "vienna_p0": (VIENNA, 0.0),
    "vienna_p999999": (VIENNA, 0.999999),
    "vienna_p1": (VIENNA, 1.0),
    "vienna_p_negative": (VIENNA, -3.0),
    "north_pole_p50": ([0.0, 90.0], 0.5),
    "nan_target": ([NAN, 48.0], 0.5),
}


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    for name, grid in GRIDS.items():
        write("fuzz_map_2x1d", name, grid + ARGS_2X1D + SIG_2X1D)
        write("fuzz_map_dtfo", name, grid + ARGS_DTFO + SIG_DTFO)
        write("fuzz_map_2dfo", name, grid + ARGS_2DFO + SIG_2DFO)
    europe = GRIDS["europe_5deg"]
    write("fuzz_map_2x1d", "coincident_satellites", europe + d(*S1, *S1, *MUNICH, *FRANKFURT) + SIG_2X1D)
    write("fuzz_map_2x1d", "negative_sigmas", europe + ARGS_2X1D + d(-50e-9, -100.0))
    write("fuzz_map_dtfo", "no_doppler", europe + d(*S1, 0, 0, 0, *S2, 0, 0, 0, *FRANKFURT) + SIG_DTFO)
    write("fuzz_map_2dfo", "no_doppler", europe + d(*S1, 0, 0, 0, *S2, 0, 0, 0, *geo_sat(16.0), 0, 0, 0) + SIG_2DFO)
    for name, (target, p) in ELLIPSES.items():
        t = d(*target)
        write("fuzz_ellipse_2x1d", name, ARGS_2X1D + t + SIG_2X1D + d(p))
        write("fuzz_ellipse_dtfo", name, ARGS_DTFO + t + SIG_DTFO + d(p))
        write("fuzz_ellipse_2dfo", name, ARGS_2DFO + t + SIG_2DFO + d(p))
    write("fuzz_ellipse_2x1d", "coincident_satellites", d(*S1, *S1, *MUNICH, *FRANKFURT, *VIENNA) + SIG_2X1D + d(0.5))
    write("fuzz_ellipse_dtfo", "infinite_velocity", d(*S1, INF, 0, 0, *V2, *FRANKFURT, *VIENNA) + SIG_DTFO + d(0.5))
    write("fuzz_ellipse_2dfo", "zero_carrier", ARGS_2DFO + d(*VIENNA) + d(1.0, 100.0, 0.01, 0.0) + d(0.5))
    for target in ("fuzz_map_2x1d", "fuzz_map_dtfo", "fuzz_map_2dfo",
                   "fuzz_ellipse_2x1d", "fuzz_ellipse_dtfo", "fuzz_ellipse_2dfo"):
        folder = os.path.join(HERE, "regressions", target)
        os.makedirs(folder, exist_ok=True)
        open(os.path.join(folder, ".gitkeep"), "a").close()


if __name__ == "__main__":
    main()
