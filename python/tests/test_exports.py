"""The export functions: the C exports' values bit for bit, the arrays'
shape and ownership, errors naming the argument, the GIL released, and no
growth over many calls."""

import gc
import math
import sys

import numpy as np
import pytest

import gdop
from conftest import geostationary, longest_pause, same_bits

# Land boxes (lat min, lat max, lon min, lon max), deg.
LAND = [(43.0, 54.0, -4.0, 15.0), (25.0, 45.0, -110.0, -80.0), (-35.0, -20.0, 115.0, 150.0),
        (5.0, 30.0, 70.0, 90.0)]


def random_case(geometry, kind, seed):
    """Arguments of a random realistic call: geostationary relays a few
    degrees apart, stations on land, sigmas over their useful range, C- or
    Ku-band carriers, grids of up to 25 x 25 nodes."""
    rng = np.random.default_rng(seed)
    box = LAND[seed % len(LAND)]
    centre = 0.5 * (box[2] + box[3]) + rng.uniform(-15.0, 15.0)
    n_sat = 3 if geometry == "2DFO" else 2
    lons = centre + np.cumsum(np.concatenate([[0.0], rng.uniform(2.0, 12.0, n_sat - 1)]))
    vel = 3.0 if seed % 2 else 300.0
    sats = [geostationary(lon, rng.uniform(-0.05, 0.05), rng.uniform(-vel, vel, 3)) for lon in lons]

    def station():
        return [rng.uniform(box[2], box[3]), rng.uniform(box[0], box[1]), rng.uniform(0.0, 2000.0)]

    step = float(rng.choice([0.1, 0.3, 0.25, 0.05, rng.uniform(0.02, 1.2)]))
    lat0, lon0 = rng.uniform(box[0], box[1]), rng.uniform(box[2], box[3])
    area = [lat0, lat0 + rng.integers(0, 25) * step, lon0, lon0 + rng.integers(0, 25) * step]
    where = area if kind == "map" else [rng.uniform(box[2], box[3]), rng.uniform(box[0], box[1])]
    tail = [step] if kind == "map" else []
    sig_t, sig_f = 10.0 ** rng.uniform(-9, -5), 10.0 ** rng.uniform(-4, 0)
    sig_p, sig_v = 10.0 ** rng.uniform(-1, 4), 10.0 ** rng.uniform(-5, -1)
    up, down = (rng.uniform(5.925e9, 6.425e9), rng.uniform(3.7e9, 4.2e9)) if seed % 3 else (
        rng.uniform(14.0e9, 14.5e9), rng.uniform(10.7e9, 12.75e9))
    prob = [float(rng.uniform(0.01, 0.999))] if kind == "ellipse" else []
    if geometry == "2X1D":
        args = [sats[0][:3], sats[1][:3], station(), station(), where] + tail + [sig_t, sig_p]
    elif geometry == "DTFO":
        args = [sats[0], sats[1], station(), where] + tail + [sig_t, sig_f, sig_p, sig_v, up, down]
    else:
        args = [sats[0], sats[1], sats[2], where] + tail + [sig_f, sig_p, sig_v, up]
    return args + prob


def name_of(geometry, kind):
    return ("GDOP_Matrix_" if kind == "map" else "Error_Ellipse_") + geometry


CASES = [(g, k, seed) for g in ("2X1D", "DTFO", "2DFO") for k in ("map", "ellipse")
         for seed in range(8)]


@pytest.mark.parametrize("geometry,kind,seed", CASES,
                         ids=[f"{g}-{k}-seed{s}" for g, k, s in CASES])
def test_values_are_the_exports(exports, geometry, kind, seed):
    name = name_of(geometry, kind)
    args = random_case(geometry, kind, seed)
    got = getattr(gdop, name)(*args)
    assert got.dtype == np.float64
    assert same_bits(got, exports.call(name, *args))
    if kind == "ellipse":
        assert got.shape == (629, 2)


def test_numpy_arrays_and_sequences_give_the_same_values():
    args = random_case("DTFO", "map", 3)
    as_arrays = [np.asarray(a) if isinstance(a, list) else np.float64(a) for a in args]
    as_tuples = [tuple(a) if isinstance(a, list) else a for a in args]
    ref = gdop.GDOP_Matrix_DTFO(*args)
    assert same_bits(gdop.GDOP_Matrix_DTFO(*as_arrays), ref)
    assert same_bits(gdop.GDOP_Matrix_DTFO(*as_tuples), ref)
    # Integer vectors and a non-contiguous view are numbers too.
    station = np.array([[8, 0], [50, 0], [110, 0]])[:, 0]
    args[2] = station
    assert same_bits(gdop.GDOP_Matrix_DTFO(*args),
                     gdop.GDOP_Matrix_DTFO(*(args[:2] + [[8.0, 50.0, 110.0]] + args[3:])))


def test_map_views_the_result_buffer_and_keeps_it_alive():
    args = random_case("2DFO", "map", 1)
    m = gdop.GDOP_Matrix_2DFO(*args)
    assert not m.flags.owndata and m.base is not None  # a view of the export's buffer
    view = m[1:, 1:]
    expected = view.copy()
    del m
    gc.collect()
    assert same_bits(view, expected)


@pytest.mark.parametrize("area,shape", [
    ([10.0, 9.95, 0.0, 1.0], (0, 11)),    # half a step below: no rows
    ([10.0, 10.0, 0.0, 0.0], (1, 1)),     # one node
], ids=["no rows", "one node"])
def test_edge_grids(area, shape):
    m = gdop.GDOP_Matrix_2X1D(geostationary(5.0)[:3], geostationary(10.0)[:3], [8.0, 50.0, 0.0],
                              [9.0, 49.0, 0.0], area, 0.1, 1e-8, 100.0)
    assert m.shape == shape and m.dtype == np.float64


@pytest.mark.parametrize("area,step", [
    ([40.0, 50.0, 0.0, 10.0], 0.0),
    ([40.0, 50.0, 0.0, 10.0], math.nan),
    ([40.0, math.inf, 0.0, 10.0], 0.1),
    ([-90.0, 90.0, -180.0, 180.0], 0.005),   # 2**29 nodes or more
], ids=["zero step", "NaN step", "infinite bound", "too many nodes"])
def test_refused_grids_raise_memory_error(area, step):
    s = geostationary(5.0, vel_mps=(1.0, 1.0, 1.0))
    with pytest.raises(MemoryError, match="GDOP_Matrix_DTFO"):
        gdop.GDOP_Matrix_DTFO(s, geostationary(9.0, vel_mps=(0.0, 1.0, 0.0)), [8.0, 50.0, 0.0],
                              area, step, 1e-6, 0.01, 100.0, 0.001, 14e9, 11e9)


DTFO_MAP = dict(sat1=geostationary(10.0, vel_mps=(0.4, -1.1, 2.6)),
                sat2=geostationary(13.0, vel_mps=(-0.7, 0.5, -1.8)),
                station=[8.68, 50.11, 110.0], area=[45.0, 50.0, 0.0, 5.0], step=1.0,
                sigmaTime=1e-6, sigmaFreq=0.01, sigmaSatPos=100.0, sigmaSatVel=0.001,
                freqUplink=14.25e9, freqDownlink=11.45e9)

BAD_ARGUMENTS = [
    ("sat1", [1.0, 2.0, 3.0], ValueError),           # a 2X1D position where a state is due
    ("sat2", np.zeros((2, 3)), ValueError),
    ("station", [8.0, 50.0], ValueError),
    ("area", [45.0, 50.0, 0.0, 5.0, 1.0], ValueError),
    ("area", "45 50 0 5", TypeError),
    ("station", [8.0, None, 0.0], TypeError),
    ("sat1", [1.0 + 2j] * 6, TypeError),
    ("step", "0.5", TypeError),
    ("step", None, TypeError),
    ("sigmaTime", True, TypeError),
    ("freqDownlink", [11.45e9], TypeError),
    ("sigmaSatVel", object(), TypeError),
]


@pytest.mark.parametrize("arg,value,error", BAD_ARGUMENTS,
                         ids=[f"{a}={type(v).__name__}{getattr(v, 'shape', '')}"
                              for a, v, _ in BAD_ARGUMENTS])
def test_bad_arguments_name_the_argument(arg, value, error):
    kwargs = dict(DTFO_MAP, **{arg: value})
    with pytest.raises(error, match=rf"^{arg}: "):
        gdop.GDOP_Matrix_DTFO(**kwargs)


def test_ellipse_arguments_are_checked_like_the_maps():
    with pytest.raises(ValueError, match="^target: expected 2 numbers"):
        gdop.Error_Ellipse_2DFO(geostationary(1.0), geostationary(5.0), geostationary(9.0),
                                [1.0, 2.0, 3.0], 0.01, 100.0, 0.001, 14e9, 0.5)
    with pytest.raises(TypeError, match="^probability: "):
        gdop.Error_Ellipse_2DFO(geostationary(1.0), geostationary(5.0), geostationary(9.0),
                                [1.0, 2.0], 0.01, 100.0, 0.001, 14e9, "half")


def test_bad_numbers_show_as_nan_like_the_export(exports):
    args = dict(DTFO_MAP, sigmaTime=math.nan)
    got = gdop.GDOP_Matrix_DTFO(**args)
    assert np.isnan(got).all()
    assert same_bits(got, exports.call("GDOP_Matrix_DTFO", *args.values()))


def slow_map():
    # 4001 x 4001 nodes, 128 MB: a few tenths of a second on one core.
    kwargs = dict(DTFO_MAP, area=[20.0, 60.0, -20.0, 20.0], step=0.01)
    return gdop.GDOP_Matrix_DTFO(**kwargs)


def test_gil_released_while_computing():
    """Python keeps running while a map is computed on another thread."""
    life, pause = longest_pause(slow_map)
    assert pause < life / 2, f"Python stood still {pause:.3f} s of the map's {life:.3f} s"


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


@pytest.mark.parametrize("name", ["GDOP_Matrix_DTFO", "Error_Ellipse_DTFO"])
def test_references_and_memory_stay_flat(name):
    if name.startswith("GDOP"):
        args = list(DTFO_MAP.values())
        args[3] = [40.0, 50.0, 0.0, 10.0]
        args[4] = 0.1  # 101 x 101 nodes, 80 kB a call
    else:
        args = list(DTFO_MAP.values())
        args[3:5] = [[2.35, 48.86]]
        args.append(0.95)
    f = getattr(gdop, name)
    for _ in range(50):
        f(*args)
    gc.collect()
    refs = [sys.getrefcount(a) for a in args]
    rss = rss_bytes()
    for _ in range(1000):
        f(*args)
    gc.collect()
    assert [sys.getrefcount(a) for a in args] == refs
    # 1000 leaked maps would be 80 MB; allow the allocator's own slack.
    assert rss_bytes() - rss < 4 * 1024 * 1024
