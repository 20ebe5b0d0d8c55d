"""Many epochs of a window on a Dask cluster, with the single process's values.

:func:`map_epochs` computes one task per epoch and combines the maps along
a ``time`` dimension. :func:`reduce_epochs` reduces them node by node on
the workers: min, max and mean over the epochs, the count of epochs with a
value, and with ``threshold_km`` the fraction of the epochs below it and
the longest gap (the longest run of consecutive epochs not below, times
the step, s).

Tasks. For a scenario's maps (a ``gdop.Scenario`` or
:class:`Scenario_Map`) reduce_epochs cuts the map into bands of rows, one
task each (four per worker by default): a task computes its band at every
epoch of the window, one after the other, and folds each epoch into its
band's figures by the engine's window fold (the one the tool's ``map
--over`` and the timelines' coverage use), so nothing but the band's
figures leaves the worker and no task waits for another. The bands are
handed out in order, the next as one ends, and they shrink from the first
to the last, so that a worker the machine slows takes fewer and the last
ones, taken as the workers free at unequal times, are short. The satellites' states at every epoch are evaluated
once, here, for all the bands' engines (an EME2000 ephemeris's nutation
would otherwise cost every band about a tenth of its map). Each band's
reduction is joined into the map's figures as its task ends, while the
others run. A task refills one map's storage epoch after epoch, so a
worker that returns freed memory to the system at once (Dask's nanny sets
MALLOC_TRIM_THRESHOLD_) does not fault in fresh pages for every epoch.
The engine lays a map's rows by repeated addition from its minimum
latitude; a band from one of those latitudes continues the same sum, so
its nodes are the map's own, with the map's values bit for bit. A task's
engine runs on one thread unless Scenario_Map's threads says otherwise:
Dask spreads the work over its workers' threads (the binding releases the
GIL while the engine works).

Any other epoch function gives whole maps only, so the window is cut into
blocks of consecutive epochs instead: a task computes its block's maps one
after the other and reduces what does not depend on the order (min, max,
counts, the runs at the block's ends and inside it); those partial results
combine pairwise in the epochs' order. The engine's fold runs each node's
epochs from the first and keeps no runs at a block's start, so it cannot
combine blocks: this path keeps its reduction here, in numpy (the serial
loop, by the engine's fold, checks it). Only the mean's sum needs every
epoch in turn: a chain of small tasks adds block k's maps, in order, to the
running sum of blocks 0..k-1, each on the worker that holds block k's
maps, so that one map-sized sum moves per block, not every map.

Exactness. Every node's epochs are folded in the epochs' order, each
addition of the sum rounded as the plain loop rounds it, never
reassociated; the counts and runs are integers. So the reduction equals
:func:`reduce_serial` (the engine's fold over the epochs one after the
other) bit for bit on any cluster, by bands or by blocks, and, for a
scenario, the tool's ``map --over``.

The epoch function ``compute(t_utc_s)`` returns the map at UTC time
t_utc_s (POSIX seconds): a 2-D float64 array (nLat, nLon) of GDOP in m, an
``xarray.DataArray`` with dims (lat, lon), or an ``xarray.Dataset`` with
a ``gdop_m`` variable (what ``Scenario.map`` returns). It must be picklable
by cloudpickle (a module-level function, a closure, a partial) and must
give maps of one shape for every epoch.

A ``gdop.Scenario`` may stand for compute: its map at each epoch, with
the scenario's area (:class:`Scenario_Map` chooses other options). For a
scenario the epochs may be left out: they are then its [time] window
(start_utc, end_utc, step_s) laid by the engine, the epochs of the tool's
``map --over``, so that min, max and mean equal the tool's bit for bit.

The client is a ``dask.distributed.Client``; without one, Dask's default
scheduler runs the tasks (threads of this process, which the released GIL
lets run at once).
"""

from __future__ import annotations

from typing import Any, Callable, Optional, Sequence

import numpy as np

from . import _gdop

__all__ = ["Scenario_Map", "map_epochs", "reduce_epochs", "reduce_serial"]


class Scenario_Map:
    """The epoch function of a scenario: ``Scenario_Map(s, **kw)(t)`` is
    ``s.map(at=t, **kw)`` (area, step, by_source, threads as Scenario.map).
    Pickles with the scenario's text, so workers on other machines rebuild
    it (files a scenario names must be there too)."""

    def __init__(self, scenario, **map_options):
        self.scenario = scenario
        self.map_options = map_options

    def __call__(self, t_utc_s: float):
        return self.scenario.map(at=t_utc_s, **self.map_options)


def _as_map(result: Any):
    """(values, lat, lon, attrs) of one epoch's result."""
    try:
        import xarray as xr
    except ImportError:  # pragma: no cover - xarray is a dependency of this module
        xr = None
    if xr is not None and isinstance(result, xr.Dataset):
        result = result["gdop_m"]
    if xr is not None and isinstance(result, xr.DataArray):
        lat = result.coords["lat"].values if "lat" in result.coords else None
        lon = result.coords["lon"].values if "lon" in result.coords else None
        return np.asarray(result.values, dtype=np.float64), lat, lon, dict(result.attrs)
    values = np.asarray(result, dtype=np.float64)
    if values.ndim != 2:
        raise ValueError(f"compute: expected a 2-D map, got shape {values.shape}")
    return values, None, None, {}


def _epoch(compute: Callable[[float], Any], t: float):
    if hasattr(compute, "map") and hasattr(compute, "source_keys"):  # a gdop.Scenario
        compute = Scenario_Map(compute)
    return _as_map(compute(float(t)))


def _check_shape(shape, values):
    if values.shape != shape:
        raise ValueError(f"compute: epochs give maps of shapes {shape} and {values.shape}")


def _count_type(epochs):
    """The integer type that counts up to epochs (the window's): 16 bits
    below 65536 epochs, so that a band's reduction is smaller to fold and
    to send."""
    return np.uint16 if epochs < 1 << 16 else np.int32


def _start(epoch, threshold_m=None, epochs=1 << 16):
    """A block's new partial reduction from its first epoch, counting in
    _count_type(epochs) (epochs: the window's, at least those folded in),
    with the runs at the block's ends that _combine needs; _fold_into
    changes it in place, so only the task that made it may fold into it.
    The sum is left to the chain (_add_block)."""
    values = epoch[0]
    have = ~np.isnan(values)
    counts = _count_type(epochs)
    acc = {
        "min": values.copy(),
        "max": values.copy(),
        "count": have.astype(counts),
        "shape": values.shape,
        "coords": epoch[1:],
        "epochs": 1,
        # Scratch for _fold_into: a worker returns a large temporary to the
        # system at once (Dask's nanny sets MALLOC_TRIM_THRESHOLD_), so each
        # new one would cost its page faults again.
        "scratch": (np.empty(values.shape, bool), np.empty(values.shape, bool)),
    }
    if threshold_m is not None:
        run = (~(values < threshold_m)).astype(counts)  # NaN: not below
        acc.update(threshold_m=threshold_m, below=1 - run, run=run, longest=run.copy(),
                   lead=run.copy())
    return acc


def _fold_into(acc, values):
    """One more epoch's values into acc, in place, into the accumulator's
    own arrays and its scratch."""
    _check_shape(acc["shape"], values)
    a, b = acc["scratch"]
    np.fmin(acc["min"], values, out=acc["min"])
    np.fmax(acc["max"], values, out=acc["max"])
    have = np.isnan(values, out=a)
    np.logical_not(have, out=have)
    np.add(acc["count"], have, out=acc["count"])
    if "threshold_m" in acc:
        below = np.less(values, acc["threshold_m"], out=a)
        np.add(acc["below"], below, out=acc["below"])
        # lead: the run from the first epoch, while none was below
        lead = acc["lead"]
        np.equal(lead, acc["epochs"], out=b)
        np.greater(b, below, out=b)  # and not below
        np.add(lead, b, out=lead)
        run = acc["run"]
        np.add(run, 1, out=run)
        np.copyto(run, 0, where=below)
        np.maximum(acc["longest"], run, out=acc["longest"])
    acc["epochs"] += 1


def _partial(acc):
    """acc as a task returns it: without its scratch."""
    acc.pop("scratch", None)
    return acc


def _sum_into(total, values):
    """total plus values where values has one, in place: the sum folded in
    the epochs' order, each addition rounded as the plain loop rounds it."""
    np.add(total, values, out=total, where=~np.isnan(values))


def _block(compute, times, threshold_m, epochs):
    """One block of consecutive epochs (of a window of epochs): its maps
    (for the sum's chain) and everything else reduced; the sum is left to
    the chain."""
    maps, part = None, None
    for k, t in enumerate(times):
        epoch = _epoch(compute, t)
        if part is None:
            maps = np.empty((len(times),) + epoch[0].shape)
            part = _start(epoch, threshold_m, epochs=epochs)
        else:
            _fold_into(part, epoch[0])
        maps[k] = epoch[0]
    return maps, _partial(part)


def _combine(a, b):
    """Partial results of two neighbouring blocks, a's epochs first (new
    arrays: the inputs are other tasks' results)."""
    if a["shape"] != b["shape"]:
        raise ValueError(f"compute: epochs give maps of shapes {a['shape']} and {b['shape']}")
    out = dict(a, min=np.fmin(a["min"], b["min"]), max=np.fmax(a["max"], b["max"]),
               count=a["count"] + b["count"], epochs=a["epochs"] + b["epochs"])
    if "threshold_m" in a:
        na, nb = a["epochs"], b["epochs"]
        out.update(below=a["below"] + b["below"],
                   longest=np.maximum(np.maximum(a["longest"], b["longest"]), a["run"] + b["lead"]),
                   lead=np.where(a["lead"] == na, na + b["lead"], a["lead"]),
                   run=np.where(b["run"] == nb, nb + a["run"], b["run"]))
    return out


def _add_block(total, maps):
    """The running sum (another task's result, copied) with a block's maps
    (stacked) added one by one, in order."""
    total = np.zeros(maps.shape[1:]) if total is None else total.copy()
    for values in maps:
        _sum_into(total, values)
    return total


def _with_sum(partial, total):
    return dict(partial, sum=total)


def _scenario_map_of(compute):
    """(scenario, map options) when compute is a scenario's map, else None."""
    if isinstance(compute, Scenario_Map):
        return compute.scenario, compute.map_options
    if hasattr(compute, "map") and hasattr(compute, "source_keys"):  # a gdop.Scenario
        return compute, {}
    return None


def _scenario_area(s, options):
    """(area, given): the area of the scenario's maps as (lat min, lat max,
    lon min, lon max, step), deg, and whether the caller gave it (so that
    the engine's refusal names the argument); area None without one."""
    a = s._area(options.get("area"), options.get("step"))
    if a is not None:
        return tuple(float(v) for v in a), True
    m = s.as_dict().get("map")
    return (None if m is None else tuple(float(v) for v in s._area(m, None))), False


def _grid_count(lo, hi, step):
    """Nodes on one axis from lo to hi (deg) at step, as the engine counts them."""
    return int((hi - lo) / step + 1.0)


# The bands' rows shrink from the first band to the last geometrically, the
# last's this share of the first's: the bands are handed out in order, so
# the last ones, which the workers take as they free at unequal times, are
# short.
_LAST_BAND = 0.125


def _row_runs(n_lat, n):
    """n runs of consecutive rows of n_lat (n at most n_lat), south first,
    each of at least one row, shrinking as _LAST_BAND says."""
    n = max(1, min(n, n_lat))
    share = np.cumsum(_LAST_BAND ** (np.arange(n) / max(1, n - 1)))
    ends = np.rint(share / share[-1] * n_lat).astype(int)
    ends[-1] = n_lat
    for k in range(n - 2, -1, -1):  # a row left for each band after k
        ends[k] = min(ends[k], ends[k + 1] - 1)
    for k in range(n):  # and one for k
        ends[k] = max(ends[k], (ends[k - 1] if k else 0) + 1)
    return [np.arange(a, b) for a, b in zip(np.r_[0, ends[:-1]], ends)]


def _bands(area, n):
    """The areas of n bands of area's rows (n at most its rows, sized by
    _row_runs), south first; None when they cannot be laid. The engine lays
    the rows by repeated addition from the minimum latitude, so a band from
    one row's latitude continues that sum and lays the map's own rows bit
    for bit; its maximum lies half a step past its last row, so that
    rounding cannot cut a row off (each band's count is checked as the
    engine counts it)."""
    lat_min, lat_max, lon_min, lon_max, step = area
    try:
        n_lat = _grid_count(lat_min, lat_max, step)
    except (ValueError, OverflowError, ZeroDivisionError):
        return None
    if not 1 <= n_lat <= 10**7:
        return None
    lat, v = np.empty(n_lat), lat_min
    for k in range(n_lat):
        lat[k] = v
        v = v + step
    out = []
    for rows in _row_runs(n_lat, n):
        lo, hi = lat[rows[0]], min(lat[rows[-1]] + 0.5 * step, lat_max)
        if _grid_count(lo, hi, step) != rows.size:
            return None
        out.append((lo, hi, lon_min, lon_max, step))
    return out


def _band(area, attrs, s, times, states, threshold_m, step_s, threads, given):
    """One band of rows (area) of the scenario s over every epoch of times,
    folded epoch after epoch by the engine's window fold: its figures
    (_FIGURES' names), rows south first as the engine lays them; with
    attrs, the attributes of Scenario.map's gdop_m (which do not depend on
    the area). states: None, or the satellites' states at each epoch
    (_epoch_states), so that the band's engines do not evaluate the
    trajectories again."""
    from .scenario import _arguments_named

    buffer, fold, coords = _gdop._Map_Buffer(), None, None
    for k, t in enumerate(times):
        with _arguments_named(given, {"map.step_deg": "step", "map": "area"}):
            e = _gdop._Engine(s._native, float(t), None if states is None else states[k])
            # One map's storage for every epoch: no fresh pages per epoch.
            r = e.map(area, threads, False, None) if attrs and fold is None else \
                e.map_into(buffer, area, threads)
        if fold is None:
            a = dict(s._map_dataset(r, float(t))["gdop_m"].attrs) if attrs else {}
            coords = (r["lat_deg"].copy(), r["lon_deg"].copy(), a)
            fold = _gdop._Window_Fold(r["gdop_m"].shape, len(times), threshold_m)
        fold.add(r["gdop_m"])
    return {"figures": fold.figures(np.nan if step_s is None else step_s),
            "shape": r["gdop_m"].shape, "coords": coords, "threshold_m": threshold_m}


def _join_band(out, part, first, n_lat):
    """out with the figures of the band part written in: part's rows are rows
    first.. (south first) of a map of n_lat rows,
    out the whole map's figures north-up as Scenario.map lays its maps
    (None: new ones, laid out after part), so that bands join in any order
    as they arrive and the figures need no whole-map pass at the end. The
    attributes are those of the band that has them (the first)."""
    rows, (lat, lon, attrs) = part["shape"][0], part["coords"]
    thr = part.get("threshold_m")
    if out is None:
        out = {"figures": _new_figures((n_lat,) + tuple(part["shape"][1:]), thr),
               "coords": (np.empty(n_lat), lon, attrs), "threshold_m": thr}
    if attrs:
        out["coords"] = out["coords"][:2] + (attrs,)
    stop = n_lat - first - rows - 1  # -1 for the northernmost band: to row 0
    into = slice(n_lat - first - 1, stop if stop >= 0 else None, -1)
    for k, v in out["figures"].items():
        np.copyto(v[into], part["figures"][k])
    out["coords"][0][into] = lat
    return out


def _joined(out, t, step_s):
    """The Dataset of the bands joined into out (_join_band)."""
    return _dataset(out["figures"], out["coords"], out["threshold_m"], t, step_s)


def _bands_plan(compute, n, default_threads):
    """(scenario, areas, given, threads) to reduce compute by n bands of
    rows, or None when compute is not a scenario's map or its rows cannot
    be cut (the engine then says why, epoch by epoch)."""
    from .scenario import _threads

    sm = _scenario_map_of(compute)
    if sm is None:
        return None
    s, options = sm
    area, given = _scenario_area(s, options)
    areas = None if area is None else _bands(area, n)
    if areas is None:
        return None
    threads = options.get("threads")
    return s, areas, given, _threads(default_threads if threads is None else threads)


# Attributes of one epoch's map that do not hold for several.
_EPOCH_ATTRS = ("t_utc_s", "time_utc")


def _grid_coords(lat, lon):
    """CF and rioxarray coordinates of the maps' grid (as Scenario.map lays
    it), with its EPSG:4326 grid mapping."""
    from .scenario import _SPATIAL_REF

    coords = {"spatial_ref": ((), np.int32(0), dict(_SPATIAL_REF))}
    if lat is not None:
        coords["lat"] = ("lat", lat, {"units": "degrees_north", "standard_name": "latitude",
                                      "axis": "Y"})
    if lon is not None:
        coords["lon"] = ("lon", lon, {"units": "degrees_east", "standard_name": "longitude",
                                      "axis": "X"})
    return coords


def _cf(ds, grid_vars):
    """ds made CF and rioxarray ready: Conventions, each of grid_vars on the
    grid mapping, no fill on the coordinates, NaN as the values' nodata."""
    ds.attrs["Conventions"] = "CF-1.8"
    for name in grid_vars:
        ds[name].attrs["grid_mapping"] = "spatial_ref"
        if ds[name].dtype.kind == "f":
            ds[name].encoding["_FillValue"] = np.float64(np.nan)
    for name in ("lat", "lon", "spatial_ref"):
        if name in ds.coords:
            ds[name].encoding["_FillValue"] = None
    return ds


# The figures of a reduction and their types.
_FIGURES = {"gdop_min_m": np.float64, "gdop_max_m": np.float64, "gdop_mean_m": np.float64,
            "count": np.int64, "below_fraction": np.float64, "longest_gap_s": np.float64}


def _new_figures(shape, threshold_m):
    """Storage for the figures of a map of shape (with threshold_m: below
    and the longest gap too)."""
    names = list(_FIGURES)[:4] if threshold_m is None else list(_FIGURES)
    return {k: np.empty(shape, _FIGURES[k]) for k in names}


def _figures_into(dest, acc, epochs, step_s=None):
    """The figures of acc (the blocks' combined reduction over a window of
    epochs) into dest (arrays of acc's shape, _new_figures' names), node by
    node; no map-sized temporary (fresh pages cost more here than the
    arithmetic)."""
    np.copyto(dest["gdop_min_m"], acc["min"])
    np.copyto(dest["gdop_max_m"], acc["max"])
    mean = dest["gdop_mean_m"]
    mean[...] = np.nan
    np.divide(acc["sum"], acc["count"], out=mean, where=acc["count"] > 0)
    np.copyto(dest["count"], acc["count"])
    if "threshold_m" in acc:
        np.divide(acc["below"], float(epochs), out=dest["below_fraction"])
        np.multiply(acc["longest"], float(step_s), out=dest["longest_gap_s"])


def _finish(acc, times, step_s=None):
    t = np.asarray(times, dtype=np.float64)
    figures = _new_figures(acc["shape"], acc.get("threshold_m"))
    _figures_into(figures, acc, t.size, step_s)
    return _dataset(figures, acc["coords"], acc.get("threshold_m"), t, step_s)


def _dataset(figures, coords, threshold_m, t, step_s):
    """The Dataset of reduce_epochs from the figures over the grid coords
    (lat, lon, attributes of one epoch's map) and the epochs t (UTC s)."""
    import xarray as xr

    lat, lon, attrs = coords
    dims = ("lat", "lon")
    coords = _grid_coords(lat, lon)
    # The window as CF describes a reduction over time: the first epoch,
    # with bounds over the window.
    when = (t[[0, -1]] * 1e9).astype("int64").astype("datetime64[ns]")
    coords["time"] = ((), when[0], {"standard_name": "time", "bounds": "time_bnds"})
    units = {"units": "m"}

    def method(m):
        return dict(units, cell_methods=f"time: {m}")

    f = figures
    ds = xr.Dataset(
        {
            "gdop_min_m": (dims, f["gdop_min_m"],
                           dict(method("minimum"), long_name="least GDOP over the epochs")),
            "gdop_max_m": (dims, f["gdop_max_m"],
                           dict(method("maximum"), long_name="largest GDOP over the epochs")),
            "gdop_mean_m": (dims, f["gdop_mean_m"],
                            dict(method("mean"), long_name="mean GDOP over epochs with a value")),
            "count": (dims, f["count"], {"long_name": "epochs with a value"}),
            "time_bnds": (("nv",), when),
        },
        coords=coords,
        attrs=dict({k: v for k, v in attrs.items() if k not in _EPOCH_ATTRS},
                   epochs=int(t.size), start_utc_s=float(t[0]), end_utc_s=float(t[-1])),
    )
    grid = ["gdop_min_m", "gdop_max_m", "gdop_mean_m", "count"]
    if threshold_m is not None:
        km = threshold_m / 1000.0
        ds["below_fraction"] = (dims, f["below_fraction"], {
            "units": "1", "long_name": f"fraction of the epochs with GDOP below {km:g} km"})
        ds["longest_gap_s"] = (dims, f["longest_gap_s"], {
            "units": "s", "long_name": f"longest run of epochs with GDOP not below {km:g} km"})
        ds.attrs.update(threshold_km=km, step_s=float(step_s))
        grid += ["below_fraction", "longest_gap_s"]
    return _cf(ds, tuple(grid))


def _scenario_of(compute):
    if isinstance(compute, Scenario_Map):
        return compute.scenario
    if hasattr(compute, "map") and hasattr(compute, "epochs"):  # a gdop.Scenario
        return compute
    return None


def _times(times, compute=None) -> np.ndarray:
    """The epochs, UTC s: times, or (None) the window of compute's scenario
    ([time] start_utc, end_utc, step_s) as the engine lays it."""
    from .scenario import _times as utc_times

    if times is None:
        s = _scenario_of(compute)
        if s is None:
            raise ValueError("times: no epochs given (only a gdop.Scenario or Scenario_Map "
                             "has a window of its own)")
        t = s.epochs()
    else:
        t = utc_times(times)
    if t.size == 0:
        raise ValueError("times: no epochs")
    return t


def _step(t: np.ndarray, compute, step_s: Optional[float]) -> float:
    """The window's step, s: step_s, the scenario's [time] step_s, or the
    times' own (equal) spacing."""
    if step_s is not None:
        return float(step_s)
    s = _scenario_of(compute)
    if s is not None and s.time.get("step_s"):
        return float(s.time["step_s"])
    d = np.diff(t)
    if d.size and np.all(np.abs(d - d[0]) <= 1e-6):
        return float(d[0])
    raise ValueError("step_s: the longest gap needs the window's step (times are not evenly "
                     "spaced, or a single epoch)")


def _threshold_m(threshold_km):
    if threshold_km is None:
        return None
    km = float(threshold_km)
    if not (km > 0.0 and np.isfinite(km)):
        raise ValueError(f"threshold_km: a positive number of km, not {threshold_km!r}")
    return km * 1000.0


def reduce_serial(compute: Callable[[float], Any], times: Optional[Sequence] = None,
                  threshold_km: Optional[float] = None, step_s: Optional[float] = None) -> Any:
    """The reduction of :func:`reduce_epochs` in this process, one epoch after
    the other by the engine's window fold: the reference the cluster's
    values equal. A scenario's maps
    come from the engine without building each epoch's Dataset, on the
    threads Scenario_Map's threads gives (every core by default)."""
    t = _times(times, compute)
    thr = _threshold_m(threshold_km)
    step = _step(t, compute, step_s) if thr is not None else None
    plan = _bands_plan(compute, 1, None)
    if plan is not None:
        s, areas, given, threads = plan
        part = _band(areas[0], True, s, t, None, thr, step, threads, given)
        return _joined(_join_band(None, part, 0, part["shape"][0]), t, step)
    first = _epoch(compute, t[0])
    fold = _gdop._Window_Fold(first[0].shape, t.size, thr)
    fold.add(first[0])
    for tk in t[1:]:
        values = _epoch(compute, tk)[0]
        _check_shape(first[0].shape, values)
        fold.add(values)
    figures = fold.figures(np.nan if step is None else step)
    return _dataset(figures, first[1:], thr, t, step)


def _workers(client) -> int:
    if client is None:
        import os

        return max(1, os.cpu_count() or 1)
    return max(1, len(client.scheduler_info().get("workers", {})))


def _threads_total(client) -> int:
    """The threads of the client's workers together."""
    workers = client.scheduler_info().get("workers", {}).values()
    return max(1, sum(int(w.get("nthreads", 1)) for w in workers))


def reduce_epochs(compute: Callable[[float], Any], times: Optional[Sequence] = None,
                  client: Optional[Any] = None, threshold_km: Optional[float] = None,
                  step_s: Optional[float] = None, blocks: Optional[int] = None):
    """Maps at every epoch of times reduced node by node on the cluster.

    Given:    compute  the epoch function (see the module's description)
              times    UTC times (POSIX seconds, datetime64, ISO strings);
                       None: the window of compute's scenario (its [time]
                       start_utc, end_utc, step_s), the epochs the tool's
                       map --over takes
              client   a dask.distributed.Client, or None for Dask's default
              threshold_km  also the fraction of the epochs below this GDOP
                       (km; an epoch without a value is not below) and the
                       longest gap, as the tool's --reduce below and
                       longest-gap
              step_s   the window's step for the longest gap (default: the
                       scenario's [time] step_s, or the times' spacing)
              blocks   tasks the work is cut into: bands of rows for a
                       scenario's maps, blocks of consecutive epochs for
                       any other compute (default: four bands or two
                       blocks per worker, at most one per row or epoch)
    Returned: xarray.Dataset with gdop_min_m, gdop_max_m, gdop_mean_m (m)
              and count (epochs with a value) over (lat, lon), NaN where no
              epoch has a value; with threshold_km also below_fraction (1)
              and longest_gap_s (s)
    Raises:   what compute raises, from the worker it ran on; ValueError
              when epochs give maps of different shapes, for a threshold
              that is not a positive number, or a gap without a step.

    By bands, a worker holds only its bands' reductions; by blocks, it
    holds its blocks' maps until the sum has passed them. The client
    receives only the reduced maps.
    """
    t = _times(times, compute)
    thr = _threshold_m(threshold_km)
    step = _step(t, compute, step_s) if thr is not None else None
    workers = None if blocks else _workers(client)
    plan = _bands_plan(compute, int(blocks) if blocks else 4 * workers, 1)
    if plan is not None:
        s, areas, given, threads = plan
        return _reduce_bands(s, areas, given, threads, t, thr, step, client)
    return _reduce_blocks(compute, t, thr, step, int(blocks) if blocks else 2 * workers, client)


def _reduce_bands(s, areas, given, threads, t, thr, step, client):
    """A scenario's window by bands of rows, each band's epochs in one task.
    On a cluster this process hands the bands out in order: two per
    worker thread at first, then the next as each ends, so that a worker
    has one waiting while it computes one and a worker the machine slows
    takes fewer (Dask's own queue of root tasks, which would do the same,
    left a band unscheduled now and then on a cluster of `dask worker`
    processes, distributed 2022.12); each band's partial comes to this
    process as its task ends
    and is joined at once, while the other tasks still run, so that what
    is left after the last task is one band's copy and the mean."""
    import dask

    firsts = np.cumsum([0] + [_grid_count(a[0], a[1], a[4]) for a in areas])
    n_lat = int(firsts[-1])
    flags = [k == 0 for k in range(len(areas))]
    common = dict(s=s, times=t, states=_epoch_states(s, t), threshold_m=thr, step_s=step,
                  threads=threads, given=given)
    out = None
    if client is None:
        parts = dask.compute(*[dask.delayed(_band, pure=False)(a, f, **common)
                               for a, f in zip(areas, flags)])
        for first, part in zip(firsts, parts):
            out = _join_band(out, part, first, n_lat)
        return _joined(out, t, step)
    from uuid import uuid4

    from distributed import as_completed

    run, futures, band = uuid4().hex, [], {}

    def submit(k):
        # Each band a task group of its own (the key's name), so that Dask
        # assigns it at once instead of queuing it as a root task.
        futures.append(client.submit(_band, areas[k], flags[k], key=f"gdop_band_{k}_{run}",
                                     **common))
        band[futures[-1].key] = k
        return futures[-1]

    first = min(len(areas), 2 * _threads_total(client))
    done = as_completed([submit(k) for k in range(first)], with_results=True)
    following = iter(range(first, len(areas)))
    try:
        for f, part in done:
            k = next(following, None)
            if k is not None:
                done.add(submit(k))
            out = _join_band(out, part, firsts[band[f.key]], n_lat)
    except BaseException:
        client.cancel(futures)  # a failed band: the others' work is lost anyway
        raise
    return _joined(out, t, step)


def _epoch_states(s, times):
    """The satellites' ECEF states at each epoch of times ((E, n, 6), m and
    m/s), or None when none moves: evaluated once here for every band's
    engines (an EME2000 ephemeris's nutation costs about a tenth of a
    band's map), on up to 8 threads."""
    if not s.moves:
        return None
    import os

    return s._native.epoch_states([float(t) for t in times], min(8, os.cpu_count() or 1))


def _reduce_blocks(compute, t, thr, step, n, client):
    """Any epoch function's window by blocks of consecutive epochs; the sum
    passed along the chain of the blocks in order."""
    import dask

    cuts = np.array_split(t, max(1, min(n, t.size)))
    parts = [dask.delayed(_block, nout=2, pure=False)(compute, c, thr, t.size) for c in cuts]
    total = None
    for p in parts:
        total = dask.delayed(_add_block)(total, p[0])
    level = [p[1] for p in parts]
    while len(level) > 1:  # pairwise, neighbours only: the epochs keep their order
        level = [dask.delayed(_combine)(level[k], level[k + 1]) if k + 1 < len(level)
                 else level[k] for k in range(0, len(level), 2)]
    acc = dask.delayed(_with_sum)(level[0], total)
    result = dask.delayed(_finish)(acc, t, step)
    if client is not None:
        return client.compute(result).result()
    return result.compute()


def map_epochs(compute: Callable[[float], Any], times: Optional[Sequence] = None,
               client: Optional[Any] = None):
    """Maps at every epoch of times, one task each, combined along ``time``.

    times as for :func:`reduce_epochs`: None takes a scenario's own window.

    Returns an xarray.Dataset with ``gdop_m`` over (time, lat, lon), time as
    numpy datetime64[ns] UTC and ``t_utc_s`` (POSIX seconds) beside it. All
    epochs come back to this process: for long windows use reduce_epochs.
    """
    import dask
    import xarray as xr

    t = _times(times, compute)
    tasks = [dask.delayed(_epoch, pure=False)(compute, tk) for tk in t]
    if client is not None:
        results = client.gather(client.compute(tasks))
    else:
        results = dask.compute(*tasks)
    shapes = {r[0].shape for r in results}
    if len(shapes) != 1:
        raise ValueError(f"compute: epochs give maps of shapes {sorted(shapes)}")
    _, lat, lon, attrs = results[0]
    coords = _grid_coords(lat, lon)
    coords.update(
        time=("time", (t * 1e9).astype("int64").astype("datetime64[ns]"),
              {"standard_name": "time"}),
        t_utc_s=("time", t, {"units": "s", "long_name": "UTC seconds since 1970-01-01"}))
    values = np.stack([r[0] for r in results])
    ds = xr.Dataset({"gdop_m": (("time", "lat", "lon"), values, {"units": "m"})},
                    coords=coords,
                    attrs={k: v for k, v in attrs.items() if k not in _EPOCH_ATTRS})
    return _cf(ds, ("gdop_m",))
