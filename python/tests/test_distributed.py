"""gdop.distributed: epochs of a window on a LocalCluster of worker
processes, and on a cluster of separate `dask scheduler` and `dask worker`
processes on loopback, give the single process's values bit for bit."""

import csv
import functools
import os
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib

import numpy as np
import pytest

from gdop import distributed, orbits

xr = pytest.importorskip("xarray")
pytest.importorskip("dask")
dd = pytest.importorskip("distributed")

import tle_window  # noqa: E402  (beside this file)

WINDOW = orbits.to_utc_seconds("2026-06-01T00:00:00Z") + 3600.0 * np.arange(6)


@pytest.fixture(scope="module")
def client():
    # Worker processes import this directory's helper module like the test.
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.environ.get("PYTHONPATH", "")
    os.environ["PYTHONPATH"] = here + (os.pathsep + path if path else "")
    cluster = dd.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                              dashboard_address=None, silence_logs=50)
    with dd.Client(cluster) as c:
        yield c
    cluster.close()
    os.environ["PYTHONPATH"] = path


@pytest.fixture(scope="module")
def real_cluster():
    """A scheduler and two single-threaded workers, each its own process as
    on a cluster of machines, talking over loopback TCP."""
    dask_cli = shutil.which("dask")
    if not dask_cli:
        pytest.skip("the dask command (python3-distributed) is not installed")
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [here] + [os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep)
                  if p]))
    tmp = tempfile.mkdtemp(prefix="gdop_dask_")
    info = os.path.join(tmp, "scheduler.json")
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, cwd=tmp)
    procs = [subprocess.Popen([dask_cli, "scheduler", "--host", "127.0.0.1", "--port", "0",
                               "--no-dashboard", "--scheduler-file", info], **quiet)]
    try:
        deadline = time.monotonic() + 60
        while not os.path.exists(info):
            assert time.monotonic() < deadline, "the scheduler did not start"
            assert procs[0].poll() is None, "the scheduler ended"
            time.sleep(0.1)
        for _ in range(2):
            procs.append(subprocess.Popen(
                [dask_cli, "worker", "--scheduler-file", info, "--host", "127.0.0.1",
                 "--nthreads", "1", "--no-dashboard", "--memory-limit", "0"], **quiet))
        # Not the default client: the module's LocalCluster client stays it.
        with dd.Client(scheduler_file=info, timeout=60, set_as_default=False) as c:
            c.wait_for_workers(2, timeout=60)
            yield c
    finally:
        for p in reversed(procs):
            p.terminate()
        for p in procs:
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


@pytest.mark.parametrize("pair", [(0, 1), (1, 0)], ids=["A-B", "B-A"])
def test_reduction_on_the_cluster_is_the_serial_loop(client, pair):
    compute = functools.partial(tle_window.dtfo_map, *pair)
    got = distributed.reduce_epochs(compute, WINDOW, client)
    ref = distributed.reduce_serial(compute, WINDOW)
    for v in ("gdop_min_m", "gdop_max_m", "gdop_mean_m", "count"):
        assert np.array_equal(bits(got[v]), bits(ref[v])), v
    assert np.array_equal(got.lat, ref.lat) and np.array_equal(got.lon, ref.lon)
    assert got.attrs["epochs"] == WINDOW.size
    # And the reduction is what it says, from the epochs' maps.
    maps = np.stack([compute(t).values for t in WINDOW])
    assert np.array_equal(got.gdop_min_m.values, np.nanmin(maps, axis=0), equal_nan=True)
    assert np.array_equal(got.gdop_max_m.values, np.nanmax(maps, axis=0), equal_nan=True)
    assert np.allclose(got.gdop_mean_m.values, np.nanmean(maps, axis=0), rtol=1e-14,
                       equal_nan=True)


def test_epochs_combined_along_time(client):
    compute = functools.partial(tle_window.dtfo_map, 0, 1)
    ds = distributed.map_epochs(compute, WINDOW, client)
    assert ds.gdop_m.dims == ("time", "lat", "lon")
    assert ds.time.values[1] - ds.time.values[0] == np.timedelta64(3600, "s")
    for k, t in enumerate(WINDOW):
        assert np.array_equal(bits(ds.gdop_m.values[k]), bits(compute(t).values))
    # The geometry moves: the epochs differ.
    assert not np.array_equal(ds.gdop_m.values[0], ds.gdop_m.values[3])


def test_default_scheduler_without_a_client():
    compute = functools.partial(tle_window.dtfo_map, 0, 1)
    got = distributed.reduce_epochs(compute, WINDOW[:3])
    ref = distributed.reduce_serial(compute, WINDOW[:3])
    assert np.array_equal(bits(got.gdop_mean_m), bits(ref.gdop_mean_m))
    # A scenario's bands on this process's threads, sharing one scenario.
    s, _ = short_pair_window()
    compute = distributed.Scenario_Map(s, step=2.0)
    got = distributed.reduce_epochs(compute, blocks=5)
    ref = distributed.reduce_serial(functools.partial(whole_maps, compute), s.epochs())
    assert np.array_equal(bits(got.gdop_mean_m), bits(ref.gdop_mean_m))


def test_an_epoch_that_fails_raises_its_error(client):
    with pytest.raises(ValueError, match="SGP4 fails at 2126-"):
        distributed.reduce_epochs(functools.partial(tle_window.dtfo_map, 2, 0),
                                  ["2126-06-01T00:00:00Z"], client)


def test_the_bands_states_are_the_engines_at_each_epoch():
    s, _ = short_pair_window()
    t = s.epochs()
    want = np.stack([s.states(at=x) for x in t])
    assert np.array_equal(bits(distributed._epoch_states(s, t)), bits(want))
    # On threads, the error is the first failing epoch's in the times' order.
    late = [orbits.to_utc_seconds(x) for x in ("2027-06-01T00:00:00Z", "2028-06-01T00:00:00Z")]
    with pytest.raises(ValueError, match="no state at 2027-06-01T00:00:00Z"):
        s._native.epoch_states([t[0]] + late + list(t), 4)


def test_a_band_that_fails_raises_its_error_and_leaves_the_cluster(client, monkeypatch):
    # An epoch the ephemeris does not cover: refused here, where the
    # satellites' states are evaluated for every band, before any starts.
    s, _ = short_pair_window()
    compute = distributed.Scenario_Map(s, step=1.0, threads=1)
    with pytest.raises(ValueError, match="sat_10e.oem: no state at 2027-06-01T00:00:00Z"):
        distributed.reduce_epochs(compute, [s.epochs()[0], "2027-06-01T00:00:00Z"], client,
                                  blocks=4)
    # Every band fails at its second epoch (a state inside the Earth
    # there), after others have started: the error is the engine's check
    # of the states it is given, the other bands are cancelled, and the
    # next reduction on the same cluster is whole.
    states = distributed._epoch_states

    def inside(s, times):
        st = states(s, times)
        st[1, 0, :3] = (1e6, 0.0, 0.0)
        return st

    monkeypatch.setattr(distributed, "_epoch_states", inside)
    with pytest.raises(ValueError, match="sat1.position_m"):
        distributed.reduce_epochs(compute, s.epochs()[:3], client, blocks=4)
    monkeypatch.undo()
    got = distributed.reduce_epochs(compute, s.epochs()[:3], client, blocks=4)
    ref = distributed.reduce_serial(compute, s.epochs()[:3])
    assert np.array_equal(bits(got.gdop_mean_m), bits(ref.gdop_mean_m))


def test_a_scenario_on_the_cluster(client):
    import gdop
    from conftest import repo_path

    s = gdop.load_scenario(repo_path("examples", "2dfo.toml"))
    compute = distributed.Scenario_Map(s, step=1.0, threads=1)
    got = distributed.reduce_epochs(compute, WINDOW[:3], client)
    ref = distributed.reduce_serial(compute, WINDOW[:3])
    assert np.array_equal(bits(got.gdop_mean_m), bits(ref.gdop_mean_m))
    # Fixed satellites: every epoch is the one map.
    assert np.array_equal(bits(got.gdop_min_m), bits(s.map(step=1.0).gdop_m))
    assert np.array_equal(bits(distributed.map_epochs(s, WINDOW[:2], client).gdop_m[1]),
                          bits(s.map().gdop_m))


def short_pair_window():
    """The inclined pair over its first two hours (13 epochs of 10 min)."""
    from conftest import repo_path

    import gdop

    path = repo_path("examples", "inclined_pair.toml")
    with open(path, "rb") as f:
        doc = tomllib.load(f)
    doc["time"]["end_utc"] = "2026-12-24T02:00:00Z"
    return gdop.Scenario.from_dict(doc, path=path), path


def test_a_moving_scenario_takes_the_engines_epochs(client):
    s, _ = short_pair_window()
    ds = distributed.map_epochs(s, client=client)
    assert np.array_equal(ds.t_utc_s.values, s.epochs()) and ds.sizes["time"] == 13
    for k in (0, 7, 12):
        assert np.array_equal(bits(ds.gdop_m.values[k]), bits(s.map(at=s.epochs()[k]).gdop_m))
    assert not np.array_equal(ds.gdop_m.values[0], ds.gdop_m.values[12])
    with pytest.raises(ValueError, match="^times: no epochs given"):
        distributed.map_epochs(tle_window.dtfo_map, client=client)


@pytest.mark.parametrize("reduce,variable", [("min", "gdop_min_m"), ("max", "gdop_max_m"),
                                             ("mean", "gdop_mean_m")])
def test_reduction_is_the_tools_map_over(client, tmp_path, reduce, variable):
    cli = os.environ.get("GDOP_CLI")
    if not cli:
        pytest.skip("GDOP_CLI (the gdop tool to compare with) not set")
    s, path = short_pair_window()
    out = tmp_path / "over.csv"
    subprocess.run([cli, "map", path, "--over", "--reduce", reduce, "--to",
                    "2026-12-24T02:00:00Z", "-o", str(out), "--quiet"], check=True,
                   capture_output=True)
    with open(out, newline="") as f:
        tool = np.array([float(r["gdop_m"]) for r in csv.DictReader(f)])
    got = distributed.reduce_epochs(distributed.Scenario_Map(s, threads=1), client=client)
    # The CSV runs south to north, as the exports lay rows; the Dataset is north-up.
    assert np.array_equal(bits(got[variable].values[::-1].ravel()), bits(tool))


COVERED = ("gdop_min_m", "gdop_max_m", "gdop_mean_m", "count", "below_fraction",
           "longest_gap_s")


@pytest.mark.parametrize("by", ["bands", "blocks"])
@pytest.mark.parametrize("blocks", [1, 2, 5, 13], ids=lambda b: "%d-blocks" % b)
def test_blocks_of_epochs_give_the_serial_loop(client, blocks, by):
    # 13 epochs of the inclined pair; a threshold amid the values, so that
    # the runs cross the blocks' ends (by blocks of epochs).
    s, _ = short_pair_window()
    compute = distributed.Scenario_Map(s, step=2.0, threads=1)
    ref = distributed.reduce_serial(compute, threshold_km=7.5)
    task = functools.partial(whole_maps, compute) if by == "blocks" else compute
    got = distributed.reduce_epochs(task, s.epochs(), client, threshold_km=7.5, blocks=blocks)
    for v in COVERED:
        assert np.array_equal(bits(got[v]), bits(ref[v])), v
    assert len(np.unique(ref.longest_gap_s)) > 2 and len(np.unique(ref.below_fraction)) > 2
    assert got.attrs["step_s"] == 600.0 and got.attrs["threshold_km"] == 7.5


def whole_maps(compute, t_utc_s):
    """compute's map as any epoch function gives it: reduced by blocks of
    epochs from whole maps, not by bands of rows."""
    return compute(t_utc_s)


@pytest.mark.parametrize("by", ["bands", "blocks"])
def test_a_cluster_of_scheduler_and_worker_processes(real_cluster, by):
    s, _ = short_pair_window()
    compute = distributed.Scenario_Map(s, step=2.0, threads=1)
    ref = distributed.reduce_serial(compute, threshold_km=7.5)
    if by == "blocks":
        compute = functools.partial(whole_maps, compute)
    got = distributed.reduce_epochs(compute, s.epochs(), real_cluster, threshold_km=7.5)
    for v in COVERED:
        assert np.array_equal(bits(got[v]), bits(ref[v])), v


def plain_reduction(maps, threshold_m, step_s):
    """The figures of the epochs' maps (stacked, the window's order) as a
    plain loop over the epochs forms them, nothing of the engine's fold:
    the sum in the epochs' order over those with a value, NaN never below."""
    with np.errstate(invalid="ignore", divide="ignore"):
        have = ~np.isnan(maps)
        count = have.sum(axis=0)
        least, most, total = np.full(maps.shape[1:], np.nan), np.full(maps.shape[1:], np.nan), \
            np.zeros(maps.shape[1:])
        run, longest = np.zeros(maps.shape[1:], np.int64), np.zeros(maps.shape[1:], np.int64)
        for m, h in zip(maps, have):
            least, most = np.fmin(least, m), np.fmax(most, m)
            total = np.where(h, total + m, total)
            run = np.where(m < threshold_m, 0, run + 1)
            longest = np.maximum(longest, run)
        return {"gdop_min_m": least, "gdop_max_m": most,
                "gdop_mean_m": np.where(count > 0, total / count, np.nan), "count": count,
                "below_fraction": (maps < threshold_m).sum(axis=0) / maps.shape[0],
                "longest_gap_s": longest * step_s}


@pytest.mark.parametrize("by", ["bands", "whole-maps"])
def test_the_serial_loop_is_the_plain_reduction(by):
    # The scenario's bands and any epoch function's whole maps, against
    # figures formed here from the epochs' maps; the globe, so that some
    # nodes have values at some epochs only, some at none.
    s, _ = short_pair_window()
    compute = distributed.Scenario_Map(s, area=(-80.0, 80.0, -180.0, 180.0), step=4.0,
                                       threads=1)
    maps = np.stack([compute(t).gdop_m.values for t in s.epochs()])
    some = np.isnan(maps).any(axis=0) & ~np.isnan(maps).all(axis=0)
    assert some.any() and np.isnan(maps).all(axis=0).any()
    ref = plain_reduction(maps, 7500.0, 600.0)
    task = compute if by == "bands" else functools.partial(whole_maps, compute)
    got = distributed.reduce_serial(task, s.epochs(), threshold_km=7.5, step_s=600.0)
    for v in COVERED:
        assert np.array_equal(bits(got[v]), bits(ref[v])), v


# Maps whose nodes the fold may get wrong: no value at the first epoch, at
# none, at every other; ties; the threshold's own value (not below).
EDGE_MAPS = np.array([[np.nan, np.nan, 1.0, 5.0, 2.0, np.inf],
                      [3.0, np.nan, 1.0, 5.0, np.nan, 7.0],
                      [np.nan, np.nan, 1.0, 4.0, 2.0, np.inf],
                      [2.0, np.nan, 1.0, 6.0, 9.0, 0.5]])


@pytest.mark.parametrize("epochs", [1, 2, 4])
def test_the_engines_fold_at_nodes_without_values_and_ties(epochs):
    from gdop import _gdop

    maps = EDGE_MAPS[:epochs, None, :]
    fold = _gdop._Window_Fold(maps.shape[1:], epochs, 2.0)
    for m in maps:
        fold.add(m)
    got, ref = fold.figures(60.0), plain_reduction(maps, 2.0, 60.0)
    for v in COVERED:
        assert np.array_equal(bits(got[v]), bits(ref[v])), v
    with pytest.raises(ValueError, match="window: figures after"):
        fold.figures(60.0)


def test_the_engines_fold_refuses_a_misused_window():
    from gdop import _gdop

    fold = _gdop._Window_Fold((2, 3), 1, None)
    with pytest.raises(ValueError, match="window: figures after 0 of 1"):
        fold.figures(1.0)
    with pytest.raises(ValueError, match="shape"):
        fold.add(np.zeros((3, 2, 1)))
    fold.add(np.zeros((2, 3)))
    with pytest.raises(ValueError, match="window: more epochs"):
        fold.add(np.zeros((2, 3)))
    assert sorted(fold.figures(1.0)) == sorted(COVERED[:4])
    with pytest.raises(ValueError, match="threshold_km"):
        _gdop._Window_Fold((2, 3), 1, -1.0)


# Areas whose rows the repeated sum lays awkwardly: lat min, lat max, lon
# min, lon max, step (deg).
AREAS = [
    pytest.param((30.0, 60.0, -10.0, 30.0, 2.0), id="even"),
    pytest.param((-7.3, 61.1, -20.0, 40.0, 0.7), id="sums-of-0.7"),
    pytest.param((10.0, 10.97, 0.0, 1.0, 0.05), id="last-row-short-of-max"),
    # (0.7 - 0.1) / 0.1 rounds below 6: six rows, the seventh's sum past 0.7
    pytest.param((0.1, 0.7, 5.0, 6.0, 0.1), id="max-just-short-of-a-row"),
]


@pytest.mark.parametrize("bands", [3, 1000], ids=["3-bands", "a-band-per-row"])
@pytest.mark.parametrize("area", AREAS)
def test_bands_of_rows_give_the_whole_maps(client, area, bands):
    # The reference folds whole maps from Scenario.map: nothing of the bands.
    s, _ = short_pair_window()
    compute = distributed.Scenario_Map(s, area=area[:4], step=area[4], threads=1)
    times = s.epochs()[:4]
    ref = distributed.reduce_serial(functools.partial(whole_maps, compute), times,
                                    threshold_km=7.5)
    got = distributed.reduce_epochs(compute, times, client, threshold_km=7.5, blocks=bands)
    for v in COVERED:
        assert np.array_equal(bits(got[v]), bits(ref[v])), v
    # By bands indeed: blocks of epochs, where bands cannot be laid, give
    # the same values.
    laid = distributed._bands(tuple(float(x) for x in area), bands)
    assert laid is not None and len(laid) == min(bands, ref.sizes["lat"])
    assert np.array_equal(bits(got.lat), bits(ref.lat)) and np.array_equal(got.lon, ref.lon)
    assert got.attrs == ref.attrs and got.gdop_mean_m.attrs == ref.gdop_mean_m.attrs
    serial = distributed.reduce_serial(compute, times, threshold_km=7.5)
    assert np.array_equal(bits(serial.gdop_mean_m), bits(ref.gdop_mean_m))


@pytest.mark.parametrize("n_lat,n", [(1201, 32), (1201, 16), (40, 39), (5, 4), (3, 1000),
                                     (1, 4), (7, 1)])
def test_bands_shrink_and_cover_every_row_once(n_lat, n):
    runs = distributed._row_runs(n_lat, n)
    sizes = np.array([r.size for r in runs])
    assert len(runs) == min(n, n_lat) and sizes.min() >= 1
    assert np.array_equal(np.concatenate(runs), np.arange(n_lat))  # in order, each once
    assert np.all(np.diff(sizes) <= 1)  # never growing, but for rounding
    if n_lat >= 10 * n:  # the last a share of the first, as _LAST_BAND says
        assert abs(sizes[-1] / sizes[0] - distributed._LAST_BAND) < 0.05


@pytest.mark.parametrize("reduce,variable", [("below", "below_fraction"),
                                             ("longest-gap", "longest_gap_s")])
def test_coverage_is_the_tools_map_over(client, tmp_path, reduce, variable):
    cli = os.environ.get("GDOP_CLI")
    if not cli:
        pytest.skip("GDOP_CLI (the gdop tool to compare with) not set")
    s, path = short_pair_window()
    out = tmp_path / "over.csv"
    subprocess.run([cli, "map", path, "--over", "--reduce", reduce, "--threshold-km", "7.5",
                    "--to", "2026-12-24T02:00:00Z", "-o", str(out), "--quiet"], check=True,
                   capture_output=True)
    with open(out, newline="") as f:
        tool = np.array([float(r[variable]) for r in csv.DictReader(f)])
    got = distributed.reduce_epochs(distributed.Scenario_Map(s, threads=1), client=client,
                                    threshold_km=7.5)
    # The CSV runs south to north, as the exports lay rows; the Dataset is north-up.
    assert np.array_equal(bits(got[variable].values[::-1].ravel()), bits(tool))


def test_a_threshold_must_be_a_positive_number():
    with pytest.raises(ValueError, match="threshold_km"):
        distributed.reduce_serial(functools.partial(tle_window.dtfo_map, 0, 1), WINDOW[:2],
                                  threshold_km=-1.0)


def test_a_bare_scenario_by_bands_and_one_without_an_area(client):
    import gdop

    s, path = short_pair_window()
    times = s.epochs()[:3]
    got = distributed.reduce_epochs(s, times, client)
    ref = distributed.reduce_serial(functools.partial(whole_maps, distributed.Scenario_Map(s)),
                                    times)
    for v in COVERED[:4]:
        assert np.array_equal(bits(got[v]), bits(ref[v])), v
    with open(path, "rb") as f:
        doc = tomllib.load(f)
    del doc["map"]
    bare = gdop.Scenario.from_dict(doc, path=path)
    for reduce in (distributed.reduce_serial, functools.partial(distributed.reduce_epochs,
                                                                client=client)):
        with pytest.raises(ValueError, match="no map area"):
            reduce(bare, times)
