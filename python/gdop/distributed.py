"""Many epochs of a window on a Dask cluster, with the single process's values.

One task per epoch computes that epoch's map on a worker; the results come
back combined along a ``time`` dimension (:func:`map_epochs`) or reduced
node by node on the workers (:func:`reduce_epochs`: min, max and mean over
the epochs, and the count of epochs with a value).

Exactness. Every epoch's map is computed whole by one task, so it is the
value a single process gets. min and max do not depend on the order they
are taken in; the mean's sum is folded in the epochs' order by a chain of
tasks (map k is added to the running sum of maps 0..k-1), never
reassociated by a tree, so the reduction equals the plain loop of
:func:`reduce_serial` bit for bit on any cluster.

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


def _start(epoch):
    values = epoch[0]
    have = ~np.isnan(values)
    return {
        "min": values.copy(),
        "max": values.copy(),
        "sum": np.where(have, values, 0.0),
        "count": have.astype(np.int64),
        "shape": values.shape,
        "coords": epoch[1:],
    }


def _fold(acc, epoch):
    values = epoch[0]
    if values.shape != acc["shape"]:
        raise ValueError(
            f"compute: epochs give maps of shapes {acc['shape']} and {values.shape}")
    # A new accumulator, never the old one changed: Dask may hand a task's
    # result to a retried task again.
    have = ~np.isnan(values)
    return dict(acc, min=np.fmin(acc["min"], values), max=np.fmax(acc["max"], values),
                sum=np.where(have, acc["sum"] + values, acc["sum"]),
                count=acc["count"] + have)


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


def _finish(acc, times):
    import xarray as xr

    with np.errstate(invalid="ignore", divide="ignore"):
        mean = np.where(acc["count"] > 0, acc["sum"] / acc["count"], np.nan)
    lat, lon, attrs = acc["coords"]
    dims = ("lat", "lon")
    t = np.asarray(times, dtype=np.float64)
    coords = _grid_coords(lat, lon)
    # The window as CF describes a reduction over time: the first epoch,
    # with bounds over the window.
    when = (t[[0, -1]] * 1e9).astype("int64").astype("datetime64[ns]")
    coords["time"] = ((), when[0], {"standard_name": "time", "bounds": "time_bnds"})
    units = {"units": "m"}

    def method(m):
        return dict(units, cell_methods=f"time: {m}")

    ds = xr.Dataset(
        {
            "gdop_min_m": (dims, acc["min"], dict(method("minimum"),
                                                  long_name="least GDOP over the epochs")),
            "gdop_max_m": (dims, acc["max"], dict(method("maximum"),
                                                  long_name="largest GDOP over the epochs")),
            "gdop_mean_m": (dims, mean, dict(method("mean"),
                                             long_name="mean GDOP over epochs with a value")),
            "count": (dims, acc["count"], {"long_name": "epochs with a value"}),
            "time_bnds": (("nv",), when),
        },
        coords=coords,
        attrs=dict({k: v for k, v in attrs.items() if k not in _EPOCH_ATTRS},
                   epochs=int(t.size), start_utc_s=float(t[0]), end_utc_s=float(t[-1])),
    )
    return _cf(ds, ("gdop_min_m", "gdop_max_m", "gdop_mean_m", "count"))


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


def reduce_serial(compute: Callable[[float], Any], times: Optional[Sequence] = None) -> Any:
    """The reduction of :func:`reduce_epochs` in this process, one epoch after
    the other: the reference the cluster's values equal."""
    t = _times(times, compute)
    acc = _start(_epoch(compute, t[0]))
    for tk in t[1:]:
        acc = _fold(acc, _epoch(compute, tk))
    return _finish(acc, t)


def reduce_epochs(compute: Callable[[float], Any], times: Optional[Sequence] = None,
                  client: Optional[Any] = None):
    """Maps at every epoch of times reduced node by node on the cluster.

    Given:    compute  the epoch function (see the module's description)
              times    UTC times (POSIX seconds, datetime64, ISO strings);
                       None: the window of compute's scenario (its [time]
                       start_utc, end_utc, step_s), the epochs the tool's
                       map --over takes
              client   a dask.distributed.Client, or None for Dask's default
    Returned: xarray.Dataset with gdop_min_m, gdop_max_m, gdop_mean_m (m)
              and count (epochs with a value) over (lat, lon); NaN where no
              epoch has a value
    Raises:   what compute raises, from the worker it ran on; ValueError
              when epochs give maps of different shapes.

    The workers hold the running reduction and the maps in flight, never
    every epoch; the client receives only the reduced maps.
    """
    import dask

    t = _times(times, compute)
    epochs = [dask.delayed(_epoch, pure=False)(compute, tk) for tk in t]
    acc = dask.delayed(_start)(epochs[0])
    for e in epochs[1:]:
        acc = dask.delayed(_fold)(acc, e)
    result = dask.delayed(_finish)(acc, t)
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
