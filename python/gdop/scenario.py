"""Scenarios of the engine: maps as xarray Datasets, ellipses, point values.

A scenario is what the gdop tool reads from a TOML file: the geometry, its
satellites and stations, the error budget, the carriers, visibility, an
optional reference emitter, a map area and an ellipse target.
:func:`load_scenario` reads such a file; :class:`Scenario` builds one from
Python values with the file's table and key names, units in every name::

    gdop.Scenario("DTFO",
                  sat1={"geostationary_lon_deg": 10.0, "velocity_mps": [0.4, -1.1, 2.6]},
                  sat2={"position_m": [41084589.0, 9484944.0, 0.0],
                        "velocity_mps": [-0.7, 0.5, -1.8]},
                  station={"lon_deg": 8.68, "lat_deg": 50.11, "height_m": 110.0},
                  errors={"sigma_time_s": 1e-6, "sigma_freq_hz": 0.01,
                          "sigma_sat_pos_m": 100.0, "sigma_sat_vel_mps": 0.001},
                  carriers={"freq_uplink_hz": 14.25e9, "freq_downlink_hz": 11.45e9},
                  map={"lat_min_deg": 35.0, "lat_max_deg": 60.0,
                       "lon_min_deg": -10.0, "lon_max_deg": 30.0, "step_deg": 0.25})

Both meet the same checks (the engine's reader): a bad value raises
ValueError naming the key, e.g. "key 'errors.sigma_time_s': must be finite",
with the parts as attributes: key, text, and for a file file, line, column
(None where not known). scenario_keys() lists every table and key the
reader takes, from the engine's own key table.

Time: satellites with an ephemeris or orbital elements move; ``at=`` gives
the UTC time of a map, ellipse or evaluation (else the scenario's [time]
epoch_utc), :meth:`Scenario.epochs` the epochs of its window and
:meth:`Scenario.timeline` the ellipse at the target at each of them, as the
gdop tool's timeline gives them.

Values: with visibility off, the default noise model and no reference
emitter, every map value equals the corresponding export's bit for bit, on
any number of threads. Units: GDOP and axes in metres, angles in degrees,
times as UTC (POSIX seconds, datetime64, datetime or ISO 8601 strings).

Computations release the GIL and may run in several Python threads at once;
Ctrl-C (KeyboardInterrupt) stops a map or an evaluation within about 0.1 s.
"""

from __future__ import annotations

import datetime as _dt
import math
import os
import tomllib
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _gdop

__all__ = ["Scenario", "Ellipse", "Fix", "load_scenario", "scenario_keys", "STATUS"]

# Points of the exports' trace in one turn of the ellipse (0.02 rad apart).
_ONE_TURN = 315

# Node status codes of the mask.
STATUS = {0: "value", 1: "not_visible", 2: "no_fix"}

# The engine's tables of error sources and of scenario keys: labels, and the
# keys of [map] and [ellipse] that area and target take, in the engine's order.
_SOURCE_LABELS = {src["key"]: src["label"] for src in _gdop._error_sources()}
_TABLES = {t["name"]: t for t in _gdop._scenario_tables()}


def _keys(table: str, kind: Optional[str] = None) -> Tuple[str, ...]:
    return tuple(k["key"] for k in _TABLES[table]["keys"] if kind is None or k["kind"] == kind)


# lat_min, lat_max, lon_min, lon_max, step (deg), as the engine's Area.
_MAP_KEYS = _keys("map")
# The target's lon, lat (deg) and probability, as the engine's Target.
_TARGET_KEYS = _keys("ellipse", "number")
# The window's step (s) of [time], also the key of Scenario.time.
_STEP_KEY = next(k for k in _keys("time") if k.startswith("step"))


def scenario_keys() -> Dict[str, Dict[str, Any]]:
    """Every table of a scenario file (by name; "" for the top level) with
    the keys it takes, as the engine reads them: each key's kind, unit, help,
    the geometries that read it, whether it is required, its accepted range,
    choices and default. The same table makes the file reader, the checks
    and docs/cli.md's key reference."""
    return {name: dict(t, keys=[dict(k) for k in t["keys"]]) for name, t in _TABLES.items()}


# ------------------------------------------------------------ TOML text

def _toml_key(k: str) -> str:
    if k and all(c.isalnum() or c in "_-" for c in k):
        return k
    return _toml_string(k)


def _toml_string(s: str) -> str:
    out = ['"']
    for c in s:
        if c in '"\\':
            out.append("\\" + c)
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append(f"\\u{ord(c):04x}")
        else:
            out.append(c)
    return "".join(out) + '"'


def _toml_number(v: float) -> str:
    if math.isnan(v):
        return "nan"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    return repr(float(v))  # shortest round trip: the reader gets the same double


def _toml_value(key: str, v: Any) -> str:
    if isinstance(v, bool) or isinstance(v, np.bool_):
        return "true" if v else "false"
    if isinstance(v, str):
        return _toml_string(v)
    if isinstance(v, os.PathLike):
        return _toml_string(os.fspath(v))
    if isinstance(v, (int, float, np.integer, np.floating)):
        return _toml_number(float(v))
    if isinstance(v, np.ndarray):
        v = v.tolist()
    if isinstance(v, (list, tuple)):
        return "[" + ", ".join(_toml_value(key, x) for x in v) + "]"
    raise TypeError(f"key '{key}': expected a number, string, bool or list, "
                    f"got {type(v).__name__}")


def _to_toml(doc: Mapping[str, Any]) -> str:
    """TOML text of a document of top-level keys and tables (dicts), and
    arrays of tables (lists of dicts)."""
    lines = []
    tables = []
    for k, v in doc.items():
        if v is None:
            continue
        if isinstance(v, Mapping):
            tables.append((k, v, False))
        elif isinstance(v, (list, tuple)) and v and all(isinstance(x, Mapping) for x in v):
            tables.append((k, v, True))
        else:
            lines.append(f"{_toml_key(k)} = {_toml_value(k, v)}")
    for name, t, many in tables:
        for table in (t if many else [t]):
            lines.append("")
            lines.append(f"[[{_toml_key(name)}]]" if many else f"[{_toml_key(name)}]")
            for k, v in table.items():
                if v is None:
                    continue
                if isinstance(v, Mapping):
                    raise TypeError(f"key '{name}.{k}': a table inside a table is not a "
                                    f"scenario key")
                lines.append(f"{_toml_key(k)} = {_toml_value(f'{name}.{k}', v)}")
    return "\n".join(lines) + "\n"


# ------------------------------------------------------------ ellipse

@dataclass(frozen=True)
class Ellipse:
    """The error ellipse at one emitter position on the ellipsoid.

    semi_major_m, semi_minor_m   semi-axes holding the probability (m)
    sigma_major_m, sigma_minor_m one-sigma semi-axes (m)
    orientation_deg              major axis, clockwise from north, [0, 180)
    gdop_m                       sqrt(trace P), m
    cep50_m                      circular error probable (m)
    shares                       share of trace P of each error source, 0..1
    status                       "value", "not_visible" or "no_fix"
    covariance_ecef_m2           P, (3, 3), ECEF, m^2
    trace_deg                    the exports' trace, (629, 2) lon/lat deg
    outline_deg                  geodesic outline on WGS 84, (361, 2)
                                 lon/lat deg, one closed turn, each point
                                 at the ellipse's radius for its azimuth
                                 along the geodesic; empty without a fix
                                 (or from an engine built without
                                 GeographicLib)

    ``__geo_interface__`` is the geodesic outline as a GeoJSON Polygon
    (closed ring, lon/lat; an outline round a pole is closed through the
    pole), or one turn of the exports' trace where there is no outline; an
    empty Polygon without a fix. ``feature`` is the same as a Feature with
    the figures above.
    """

    lon_deg: float
    lat_deg: float
    probability: float
    semi_major_m: float
    semi_minor_m: float
    sigma_major_m: float
    sigma_minor_m: float
    orientation_deg: float
    gdop_m: float
    cep50_m: float
    shares: Dict[str, float]
    status: str
    covariance_ecef_m2: np.ndarray = field(repr=False)
    trace_deg: np.ndarray = field(repr=False)
    outline_deg: np.ndarray = field(repr=False)
    name: str = ""
    system: str = ""                 # the geometry: "2X1D", "DTFO" or "2DFO"
    time_utc: Optional[str] = None   # the epoch (ISO 8601 UTC) of moving satellites

    @property
    def __geo_interface__(self) -> Dict[str, Any]:
        pts = self.outline_deg
        if pts.size == 0:
            # No geodesic outline from this engine: one turn of the exports'
            # trace (0.02 rad a point, 315 points to 2 pi), in the plane of
            # the target's tangent.
            pts = self.trace_deg[:_ONE_TURN]
        if self.status != "value" or pts.size == 0 or not np.all(np.isfinite(pts)):
            return {"type": "Polygon", "coordinates": []}
        rings = _geographic_polygons([(float(x), float(y)) for x, y in pts])
        if not rings:
            return {"type": "Polygon", "coordinates": []}
        if len(rings) == 1:
            return {"type": "Polygon", "coordinates": [rings[0]]}
        return {"type": "MultiPolygon", "coordinates": [[r] for r in rings]}

    @property
    def feature(self) -> Dict[str, Any]:
        """The outline as a GeoJSON Feature with the gdop tool's ellipse
        properties, by the same names (name, kind, system, time_utc,
        probability, semi_major_m, semi_minor_m, sigma_major_m,
        sigma_minor_m, orientation_deg, gdop_m, cep50_m, share_noise,
        share_sat_pos[, share_sat_vel], target_lon_deg, target_lat_deg)."""
        props: Dict[str, Any] = {"name": self.name, "kind": "ellipse", "system": self.system,
                                 "time_utc": self.time_utc}
        for k in ("probability", "semi_major_m", "semi_minor_m", "sigma_major_m",
                  "sigma_minor_m", "orientation_deg", "gdop_m", "cep50_m"):
            props[k] = getattr(self, k)
        for key, share in self.shares.items():
            props["share_" + key[:-2]] = share  # noise_m -> share_noise
        props["target_lon_deg"] = self.lon_deg
        props["target_lat_deg"] = self.lat_deg
        return {"type": "Feature", "geometry": self.__geo_interface__, "properties": props}


def _signed_area(ring: Sequence[Sequence[float]]) -> float:
    return 0.5 * sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(ring, ring[1:]))


def _closed_ccw(ring: List[List[float]]) -> List[List[float]]:
    if ring[0] != ring[-1]:
        ring.append(list(ring[0]))
    return ring if _signed_area(ring) >= 0.0 else ring[::-1]


def _clip(ring: List[Tuple[float, float]], x: float, keep_above: bool):
    """Sutherland-Hodgman: the part of the closed ring (no repeated last
    point) on one side of the meridian line lon = x."""
    out: List[Tuple[float, float]] = []
    inside = (lambda p: p[0] >= x) if keep_above else (lambda p: p[0] <= x)
    for k, q in enumerate(ring):
        p = ring[k - 1]
        if inside(q) != inside(p):
            t = (x - p[0]) / (q[0] - p[0])
            out.append((x, p[1] + t * (q[1] - p[1])))
        if inside(q):
            out.append(q)
    return out


def _geographic_polygons(outline: List[Tuple[float, float]]) -> List[List[List[float]]]:
    """The rings (RFC 7946: closed, counter-clockwise, longitudes in
    [-180, 180]) covering the inside of a closed outline, as the gdop tool
    writes them: split at the antimeridian, and an outline that turns a full
    circle of longitude closed over the pole it lies nearer to."""
    if outline[0] == outline[-1]:
        outline = outline[:-1]
    # Longitudes continuous, each step the short way round.
    pts = [outline[0]]
    for lon, lat in outline[1:]:
        prev = pts[-1][0]
        pts.append((prev + math.remainder(lon - prev, 360.0), lat))
    if len(pts) < 3:
        return []
    # The longitude the closed curve gains once round: 0, or a full circle
    # when it winds around a pole.
    turn = pts[-1][0] + math.remainder(pts[0][0] - pts[-1][0], 360.0) - pts[0][0]
    if abs(abs(turn) - 360.0) < 1e-6:
        return [_pole_ring(pts)]
    lo = min(p[0] for p in pts)
    hi = max(p[0] for p in pts)
    rings = []
    for n in range(math.floor((lo + 180.0) / 360.0), math.floor((hi + 180.0) / 360.0) + 1):
        a, b = -180.0 + 360.0 * n, 180.0 + 360.0 * n
        part = _clip(_clip(pts, a, True), b, False)
        if len(part) >= 3:
            ring = [[x - 360.0 * n, y] for x, y in part]
            if abs(_signed_area(ring + [ring[0]])) > 0.0:
                rings.append(_closed_ccw(ring))
    return rings


def _pole_ring(pts: List[Tuple[float, float]]) -> List[List[float]]:
    """One ring over the pole for an outline whose longitudes run a full
    circle: from -180 to 180 along the outline, back along the pole."""
    step = pts[-1][0] + math.remainder(pts[0][0] - pts[-1][0], 360.0) - pts[0][0]
    east = pts if step > 0 else pts[::-1]  # longitudes increasing
    turn = abs(step)
    # Two turns of the curve, so that one whole turn starts at a crossing
    # of an odd multiple of 180.
    two = east + [(x + turn, y) for x, y in east] + [(east[0][0] + 2 * turn, east[0][1])]
    x0 = 180.0 * (2 * math.ceil((east[0][0] - 180.0) / 360.0) + 1)
    curve: List[Tuple[float, float]] = []
    for p, q in zip(two, two[1:]):
        for x in (x0, x0 + 360.0):
            if p[0] < x <= q[0]:
                curve.append((x, p[1] + (x - p[0]) / (q[0] - p[0]) * (q[1] - p[1])))
        if x0 < q[0] < x0 + 360.0:
            curve.append(q)
    curve = [c for c in curve if x0 <= c[0] <= x0 + 360.0]
    shift = x0 + 180.0
    ring = [[x - shift, y] for x, y in curve]
    pole = 90.0 if sum(p[1] for p in pts) > 0.0 else -90.0
    ring += [[180.0, pole], [-180.0, pole]]
    return _closed_ccw(ring)


# ------------------------------------------------------------ scenario

AreaLike = Union[None, Mapping[str, float], Sequence[float]]


class Scenario:
    """A checked scenario; see the module's description.

    Scenario(geometry, name=None, **tables): geometry "2X1D", "DTFO" or
    "2DFO"; every other keyword is a table of the scenario file (sat1, sat2,
    sat3, station, station1, station2, errors, carriers, visibility,
    reference, map, ellipse, ...) as a dict of its keys. Raises ValueError
    naming the key for what the file reader refuses, TypeError naming the key
    for values that are not numbers, strings, bools or lists.
    """

    def __init__(self, geometry: str, name: Optional[str] = None, **tables: Any):
        doc: Dict[str, Any] = {"geometry": geometry}
        if name is not None:
            doc["name"] = name
        doc.update(tables)
        self._init(_gdop._parse_scenario(_to_toml(doc), "", True), _to_toml(doc), "")

    @classmethod
    def from_dict(cls, doc: Mapping[str, Any], path: str = "") -> "Scenario":
        """A scenario from a dict of the file's layout (as tomllib reads it);
        path resolves relative file names in it."""
        text = _to_toml(doc)
        self = cls.__new__(cls)
        self._init(_gdop._parse_scenario(text, path, True), text, path)
        return self

    @classmethod
    def from_toml(cls, text: str, path: str = "") -> "Scenario":
        """A scenario from TOML text; messages name path and its lines."""
        self = cls.__new__(cls)
        self._init(_gdop._parse_scenario(text, path, False), text, path)
        return self

    def _init(self, native, text: str, path: str) -> None:
        self._native = native
        self._text = text
        self._path = path
        self._engines: Dict[float, Any] = {}
        self._doc: Optional[Dict[str, Any]] = None

    # Pickled as its text (for Dask's workers): read again there.
    def __reduce__(self):
        return (_rebuild, (self._text, self._path, self._native.built))

    def __repr__(self) -> str:
        name = self.name
        return f"<gdop.Scenario {self.geometry}{' ' + repr(name) if name else ''}>"

    @property
    def geometry(self) -> str:
        return self._native.geometry

    @property
    def path(self) -> str:
        return self._native.path

    @property
    def name(self) -> str:
        return self.as_dict().get("name", "")

    def to_toml(self) -> str:
        """The checked scenario as TOML that reads back to the same scenario
        (a moving satellite as its ephemeris file, by absolute path, or its
        mean elements)."""
        return self._native.toml()

    def as_dict(self) -> Dict[str, Any]:
        """The checked scenario as a dict of the file's tables and keys."""
        if self._doc is None:
            self._doc = tomllib.loads(self._native.toml())
        return self._doc

    @property
    def source_keys(self) -> Tuple[str, ...]:
        """The geometry's error sources: noise_m, sat_pos_m[, sat_vel_m]."""
        return tuple(self._native.source_keys())

    @property
    def time(self) -> Dict[str, Optional[float]]:
        """The scenario's [time] as the engine holds it: epoch_utc_s,
        start_utc_s, end_utc_s (UTC, POSIX s) and step_s (s), None where not
        given; ut1_utc_s (s), polar_x_arcsec, polar_y_arcsec."""
        return self._native.time

    @property
    def moves(self) -> bool:
        """Whether a satellite (or a candidate) has a trajectory (an
        ephemeris or orbital elements), so that results depend on the time."""
        return self._native.moves

    def epochs(self, start=None, end=None, step: Optional[float] = None) -> np.ndarray:
        """The UTC times (POSIX s, float64) of the window start + k step <=
        end that the gdop tool's timeline and map --over use: the
        scenario's [time] start_utc, end_utc and step_s, each replaced where
        given (start, end: UTC times; step: s). Raises ValueError when the
        window lacks one of them, step <= 0, end < start, or it holds more
        than 10^7 epochs."""
        a = None if start is None else _utc(start, "start")
        b = None if end is None else _utc(end, "end")
        h = None
        if step is not None:
            h = float(_number(step, "step"))
            if not (h > 0.0 and math.isfinite(h)):
                raise ValueError(f"step: must be a positive number of seconds, got {step!r}")
        return self._native.epochs(a, b, h)

    def _time(self, at) -> float:
        """The UTC time (s) a single result is computed at: at, else [time]
        epoch_utc, else 0 when no satellite moves."""
        if at is not None:
            return _utc(at, "at")
        epoch = self._native.time["epoch_utc_s"]
        if epoch is not None:
            return epoch
        if self._native.moves:
            raise ValueError("at: the satellites move: give the epoch (at=, or [time] epoch_utc "
                             "in the scenario)")
        return 0.0

    def _engine(self, at):
        t = self._time(at)
        e = self._engines.get(t)
        if e is None:
            e = _gdop._Engine(self._native, t)
            if len(self._engines) >= 4:
                self._engines.pop(next(iter(self._engines)))
            self._engines[t] = e
        return e

    def states(self, at=None) -> np.ndarray:
        """ECEF states the engine computes with at UTC time at: (n, 6), m and m/s."""
        return self._engine(at).states()

    def _area(self, area: AreaLike, step: Optional[float]):
        if area is None and step is None:
            return None
        _one_number(step, "step")
        if area is None:
            m = self.as_dict().get("map")
            if m is None:
                raise ValueError("key 'map': no map area")
            area = m
        *bounds, step_key = _MAP_KEYS
        if isinstance(area, Mapping):
            known = set(_MAP_KEYS)
            unknown = sorted(set(area) - known)
            if unknown:
                near = _gdop._did_you_mean(str(unknown[0]), sorted(known))
                raise ValueError(f"area: unknown key '{unknown[0]}' (known: "
                                 f"{', '.join(sorted(known))})"
                                 + (f"; did you mean '{near}'?" if near else ""))
            for k in bounds:
                if k not in area:
                    raise ValueError(f"area: key '{k}' missing")
            s = area.get(step_key) if step is None else step
            if s is None:
                s = self.as_dict().get("map", {}).get(step_key)
            if s is None:
                raise ValueError("step: no step given and none in the scenario's map")
            return tuple(area[k] for k in bounds) + (s,)
        a = list(area)
        if len(a) == 5 and step is None:
            return tuple(a)
        if len(a) != 4:
            raise ValueError(f"area: expected 4 numbers (lat min, lat max, lon min, lon max, "
                             f"deg), got {len(a)}")
        if step is None:
            step = self.as_dict().get("map", {}).get(step_key)
            if step is None:
                raise ValueError("step: no step given and none in the scenario's map")
        return tuple(a) + (step,)

    def map(self, area: AreaLike = None, step: Optional[float] = None, by_source: bool = False,
            threads: Optional[int] = None, at=None,
            progress: Optional[Callable[[int, int], None]] = None):
        """The GDOP map as an xarray.Dataset.

        Given:    area       None (the scenario's [map]), a dict of [map]'s keys
                             (lat_min_deg, lat_max_deg, lon_min_deg,
                             lon_max_deg[, step_deg]), or (lat min, lat max,
                             lon min, lon max) in deg as the exports take it
                  step       grid step (deg), replacing the area's
                  by_source  also the GDOP of each error source alone
                  threads    threads to use (None: every core); values do
                             not depend on it
                  at         UTC time of the satellites' states (moving
                             satellites): ISO 8601 text, POSIX s,
                             datetime64 or datetime; None: the
                             scenario's [time] epoch_utc (ValueError when
                             a satellite moves and there is none)
                  progress   progress(rows_done, rows_total), called on this
                             thread about ten times a second; raising in it
                             stops the map and raises that
        Returned: Dataset over (lat, lon), deg, north-up as a GeoTIFF (the
                  first row the northernmost: the exports' rows reversed),
                  nodes where the exports lay them: gdop_m (m, NaN where
                  there is no value), the sources' noise_m, sat_pos_m[,
                  sat_vel_m] (by_source), status (uint8, CF flags: 0 value,
                  1 a satellite below the minimum elevation, 2 no fix; also
                  as mask, its earlier name); ready for CF and rioxarray: a
                  spatial_ref grid mapping (EPSG:4326), Conventions, NaN as
                  the values' fill and nodata, none on the coordinates, and
                  for moving satellites a scalar time coordinate (the epoch)
                  and the attribute time_utc (ISO 8601). The map describes
                  itself: attributes geometry, t_utc_s, lat_min_deg,
                  lat_max_deg, lon_min_deg, lon_max_deg and step_deg (as
                  [map] names them); along a satellite dimension (the
                  satellites' names) their ECEF satellite_pos_m and
                  satellite_vel_mps at the epoch (along ecef: x, y, z) and
                  sub-points satellite_lon_deg, satellite_lat_deg,
                  satellite_height_m. ds.gdop_m.rio.to_raster(path)
                  writes a north-up, georeferenced GeoTIFF with nodata. The
                  arrays view the engine's result (no copy).
        Raises:   ValueError naming the argument (step, area) or the key (no
                  area), MemoryError, KeyboardInterrupt.
        """
        a = self._area(area, step)
        t = self._time(at)
        with _arguments_named(a is not None, {"map.step_deg": "step", "map": "area"}):
            r = self._engine(t).map(a, _threads(threads), bool(by_source), progress)
        return self._map_dataset(r, t)

    def _map_dataset(self, r, t: float):
        """The Dataset of the engine's map r at UTC time t (s): north-up, CF
        and rioxarray ready, described by what the map carries (geometry,
        area, epoch, satellites)."""
        import xarray as xr

        dims = ("lat", "lon")
        # North-up, as a GeoTIFF lies: the engine's rows (south first) viewed
        # in reverse, without a copy.
        data = {"gdop_m": (dims, r["gdop_m"][::-1], _with_grid_mapping({
            "units": "m", "long_name": "GDOP: root of the trace of the position covariance"}))}
        for key, values in zip(self.source_keys, r["sources_m"]):
            data[key] = (dims, values[::-1], _with_grid_mapping({
                "units": "m", "long_name": f"GDOP of {_SOURCE_LABELS.get(key, key)} alone"}))
        status = r["mask"][::-1]
        data["status"] = (dims, status, _with_grid_mapping(_status_attrs("why a node has no value")))
        data["mask"] = (dims, status, _with_grid_mapping(_status_attrs(
            "why a node has no value (the earlier name of status)")))
        coords = {
            "lat": ("lat", r["lat_deg"][::-1], {"units": "degrees_north",
                                                "standard_name": "latitude", "axis": "Y"}),
            "lon": ("lon", r["lon_deg"], {"units": "degrees_east", "standard_name": "longitude",
                                          "axis": "X"}),
            "spatial_ref": ((), np.int32(0), dict(_SPATIAL_REF)),
        }
        coords.update(_satellite_coords(r))
        if r["epoch_utc_s"] is not None:
            t = r["epoch_utc_s"]
        if self.moves or self._native.time["epoch_utc_s"] is not None:
            coords["time"] = ((), _datetime64(np.float64(t)), {
                "standard_name": "time", "long_name": "UTC time of the satellites' states"})
        attrs = {
            "Conventions": "CF-1.8",
            "title": f"GDOP map, {r['geometry']}" + (f", {self.name}" if self.name else ""),
            "geometry": r["geometry"],
            "scenario_name": self.name,
            "scenario_path": self.path,
            "scenario_toml": self.to_toml(),
            "t_utc_s": t,
            # The area and the grid step, named as in [map].
            **{k: float(v) for k, v in zip(_MAP_KEYS, r["area"])},
            "crs": "EPSG:4326",
            "nodes": ("grid points on the library's ellipsoid (a = 6378137.4 m, "
                      "e = 0.081819191330505, close to WGS 84, not it), at the emitter's height"),
        }
        if "time" in coords:
            attrs["time_utc"] = _gdop._format_utc_time(t)
        ds = xr.Dataset(data, coords=coords, attrs=attrs)
        for name in ("gdop_m",) + self.source_keys:
            if name in ds:
                ds[name].encoding["_FillValue"] = np.float64(np.nan)  # rioxarray's nodata
        for name in ("lat", "lon", "spatial_ref"):
            ds[name].encoding["_FillValue"] = None  # CF: coordinates have no fill
        if "time" in ds.coords:
            ds["time"].encoding.update(units="seconds since 1970-01-01T00:00:00Z",
                                       calendar="standard", dtype="float64")
        return ds

    def _target(self, target, probability):
        """None for the scenario's [ellipse], else (lon deg, lat deg, probability)."""
        if target is None and probability is None:
            return None
        lon_key, lat_key, p_key = _TARGET_KEYS
        e = self.as_dict().get("ellipse", {})
        if target is None:
            if not e:
                raise ValueError("key 'ellipse': no ellipse target")
            lon, lat = e[lon_key], e[lat_key]
        elif isinstance(target, Mapping):
            lon, lat = target[lon_key], target[lat_key]
            probability = target.get(p_key, probability)
        else:
            pt = list(target)
            if len(pt) != 2:
                raise ValueError(f"target: expected 2 numbers (lon, lat, deg), got {len(pt)}")
            lon, lat = pt
        p = probability if probability is not None else e.get(p_key, 0.5)
        return (lon, lat, p)

    def ellipse(self, target: Union[None, Sequence[float], Mapping[str, float]] = None,
                probability: Optional[float] = None, at=None) -> Ellipse:
        """The error ellipse at target: None (the scenario's [ellipse]), (lon,
        lat) in deg, or a dict of [ellipse]'s keys; probability replaces the
        target's (0 <= p < 1); at the UTC time at (None: as for map). Raises
        ValueError naming the key."""
        t = self._target(target, probability)
        with _arguments_named(t is not None, {"ellipse.probability": "probability",
                                              "ellipse": "target"}):
            r = self._engine(at).ellipse(t)
        shares = dict(zip(self.source_keys, r["share"]))
        return Ellipse(
            lon_deg=r["lon_deg"], lat_deg=r["lat_deg"], probability=r["probability"],
            semi_major_m=r["semi_major_m"], semi_minor_m=r["semi_minor_m"],
            sigma_major_m=r["sigma_major_m"], sigma_minor_m=r["sigma_minor_m"],
            orientation_deg=r["orientation_deg"], gdop_m=r["gdop_m"], cep50_m=r["cep50_m"],
            shares=shares, status=STATUS.get(r["status"], str(r["status"])),
            covariance_ecef_m2=r["p_ecef_m2"], trace_deg=r["trace_deg"],
            outline_deg=r["outline_deg"], name=r["name"], system=self.geometry,
            time_utc=_gdop._format_utc_time(self._time(at)) if self.moves else None)

    def timeline(self, target: Union[None, Sequence[float], Mapping[str, float]] = None,
                 probability: Optional[float] = None, start=None, end=None,
                 step: Optional[float] = None, times=None,
                 progress: Optional[Callable[[int, int], None]] = None,
                 targets: Optional[Sequence[Any]] = None,
                 threshold_km: Optional[float] = None):
        """The error ellipse's numbers at target over time, as the gdop
        tool's timeline gives them (its CSV's values bit for bit).

        Given:    target, probability  as for ellipse
                  start, end, step     the window (UTC times, s): the
                                       scenario's [time] start_utc, end_utc,
                                       step_s, each replaced where given
                  times                UTC times to use instead of a window
                                       (POSIX s, datetime64, ISO 8601 text)
                  progress             progress(epochs_done, epochs_total)
                  targets              instead of target, several: each
                                       None (the scenario's), (lon, lat) deg
                                       or a dict of [ellipse]'s keys (name
                                       too), at probability where given;
                                       one engine per epoch serves them all
                                       (the tool's --also-target)
                  threshold_km         also, as the tool's --threshold-km,
                                       below (1 where gdop_m is below it,
                                       0 otherwise, no fix included) and
                                       gap_s (the run of epochs not below
                                       ending at each, times the step, s),
                                       and the attributes (variables with
                                       targets) below_fraction and
                                       longest_gap_s
        Returned: Dataset along time (datetime64[ns] UTC, with t_utc_s in
                  POSIX s beside it): gdop_m, semi_major_m, semi_minor_m,
                  sigma_major_m, sigma_minor_m (m), orientation_deg
                  (clockwise from north), cep50_m, the sources' noise_m,
                  sat_pos_m[, sat_vel_m] (m), NaN at epochs without a fix,
                  and status (uint8, as a map's mask); attributes for the
                  target and the best and worst epochs (least and largest
                  semi-major axis; absent when no epoch has a fix). With
                  targets, the variables are over (target, time), the
                  target's name, place and probability are coordinates
                  along target, and best_time, worst_time variables
                  (NaT where no epoch has a fix).
        Raises:   ValueError naming the key or argument (no window, a
                  refused target, an epoch a trajectory does not cover),
                  KeyboardInterrupt.
        """
        if times is not None:
            if start is not None or end is not None or step is not None:
                raise ValueError("times: give either times or a window (start, end, step)")
            epochs = _times(times)
        else:
            epochs = self.epochs(start, end, step)
        thr_m = None
        if threshold_km is not None:
            thr_m = _number(threshold_km, "threshold_km") * 1000.0
            if not (thr_m > 0.0 and math.isfinite(thr_m)):
                raise ValueError("threshold_km: a positive number of km")
        if targets is None:
            r = self._native.timeline([self._target(target, probability)], epochs, progress)[0]
            r["name"] = self.as_dict().get("ellipse", {}).get("name", "")
            ds = self._timeline_dataset(r)
        else:
            if target is not None:
                raise ValueError("targets: give either target or targets")
            if isinstance(targets, (str, Mapping)) or len(targets) == 0:
                raise ValueError("targets: expected a non-empty list of targets")
            given = [self._target(t, probability) for t in targets]
            rs = self._native.timeline(given, epochs, progress)
            for r, t in zip(rs, targets):
                r["name"] = self._target_name(t)
            ds = self._timelines_dataset(rs)
        if thr_m is None:
            return ds
        window_step = step if step is not None else self.time.get(_STEP_KEY)
        if window_step is None and len(epochs) > 1:
            window_step = float(epochs[1] - epochs[0])
        return _with_coverage(ds, thr_m, float(window_step or 0.0))

    def _target_name(self, t) -> str:
        """A target's name: the dict's, the scenario's for None, else
        "lon, lat" as the tool names its --also-target."""
        if t is None:
            return self.as_dict().get("ellipse", {}).get("name", "")
        if isinstance(t, Mapping) and "name" in t:
            return str(t["name"])
        if isinstance(t, Mapping):
            t = (t[_TARGET_KEYS[0]], t[_TARGET_KEYS[1]])
        lon, lat = t
        return f"{float(lon):.6g}, {float(lat):.6g}"

    def _timeline_variables(self, r) -> Dict[str, Any]:
        """The variables of one target's timeline r, along time."""
        have = r["status"] == 0
        out = {}

        def add(key, values, units, long_name):
            # The tool's CSV: every number NaN at an epoch without a fix.
            out[key] = (np.where(have, values, np.nan), {"units": units, "long_name": long_name})

        add("gdop_m", r["gdop_m"], "m", "GDOP: root of the trace of the covariance")
        add("semi_major_m", r["semi_major_m"], "m", "semi-major axis at the probability")
        add("semi_minor_m", r["semi_minor_m"], "m", "semi-minor axis at the probability")
        add("sigma_major_m", r["sigma_major_m"], "m", "one-sigma semi-major axis")
        add("sigma_minor_m", r["sigma_minor_m"], "m", "one-sigma semi-minor axis")
        add("orientation_deg", r["orientation_deg"], "degree", "major axis, clockwise from north")
        add("cep50_m", r["cep50_m"], "m", "circular error probable")
        for key, values in zip(self.source_keys, r["sources_m"]):
            add(key, values, "m", f"GDOP of {_SOURCE_LABELS.get(key, key)} alone")
        out["status"] = (r["status"], {
            "long_name": "why an epoch has no fix",
            "flag_values": np.array(sorted(STATUS), dtype=np.uint8),
            "flag_meanings": " ".join(STATUS[k] for k in sorted(STATUS))})
        return out

    def _timeline_coords(self, t: np.ndarray) -> Dict[str, Any]:
        return {
            "time": ("time", _datetime64(t)),
            "t_utc_s": ("time", t, {"units": "s", "long_name": "UTC seconds since 1970-01-01"}),
        }

    def _timeline_attrs(self) -> Dict[str, Any]:
        return {"geometry": self.geometry, "scenario_name": self.name,
                "scenario_path": self.path}

    def _timeline_dataset(self, r):
        import xarray as xr

        data = {k: (("time",), v, a) for k, (v, a) in self._timeline_variables(r).items()}
        t = r["t_utc_s"]
        attrs = self._timeline_attrs()
        attrs.update(target_name=r["name"], target_lon_deg=r["lon_deg"],
                     target_lat_deg=r["lat_deg"], probability=r["probability"])
        for which in ("best", "worst"):
            if r[which] is not None:
                attrs[f"{which}_utc"] = _gdop._format_utc_time(float(t[r[which]]))
                attrs[f"{which}_index"] = int(r[which])
        return xr.Dataset(data, coords=self._timeline_coords(t), attrs=attrs)

    def _timelines_dataset(self, rs):
        import xarray as xr

        per = [self._timeline_variables(r) for r in rs]
        dims = ("target", "time")
        data = {k: (dims, np.stack([p[k][0] for p in per]), a) for k, (_, a) in per[0].items()}
        t = rs[0]["t_utc_s"]

        def when(which):
            nat = np.datetime64("NaT", "ns")
            return np.array([_datetime64(t)[r[which]] if r[which] is not None else nat
                             for r in rs], dtype="datetime64[ns]")

        data["best_time"] = (("target",), when("best"),
                             {"long_name": "epoch of the least semi-major axis"})
        data["worst_time"] = (("target",), when("worst"),
                              {"long_name": "epoch of the largest semi-major axis"})
        coords = self._timeline_coords(t)
        coords.update(
            target=("target", [r["name"] for r in rs]),
            target_lon_deg=("target", [r["lon_deg"] for r in rs], {"units": "degrees_east"}),
            target_lat_deg=("target", [r["lat_deg"] for r in rs], {"units": "degrees_north"}),
            probability=("target", [r["probability"] for r in rs]))
        return xr.Dataset(data, coords=coords, attrs=self._timeline_attrs())

    def measurements_at(self, lon: float, lat: float, at=None) -> Dict[str, Any]:
        """The noise-free measurements of an emitter at (lon, lat) deg, at
        height 0 or the [emitter]'s height (height_m, or the terrain's), at
        the UTC time at (None: as for map): a dict of m1, m2 (and ref_m1,
        ref_m2 with a [reference]), the values a measurement file of gdop
        locate holds."""
        t = self._time(at)
        m, ref = self._native.measurements_at(_number(lon, "lon"), _number(lat, "lat"), t)
        out = {"m1": m[0], "m2": m[1]}
        if ref is not None:
            out.update(ref_m1=ref[0], ref_m2=ref[1])
        if self.moves:
            out["time_utc"] = _gdop._format_utc_time(t)
        return out

    def locate(self, measurements, area: AreaLike = None, step: Optional[float] = None,
               probability: float = 0.95,
               progress: Optional[Callable[[int, int], None]] = None) -> "Fix":
        """Every place on the ellipsoid that explains the measurements, as
        gdop locate finds them. measurements: a DataFrame or a dict of
        columns named as in a measurement file (m1, m2 or m1_m, m2_hz, ...;
        ref_m1, ref_m2 with a [reference]; time_utc for moving satellites),
        or an array of shape (n, 2) (m1, m2) or (n, 4) (m1, m2, ref_m1,
        ref_m2) for fixed satellites. area (as for map) limits the search;
        its step is the coarse grid's. Raises ValueError naming the
        measurement or the key."""
        m, ref, times = _measurement_columns(measurements, self.moves)
        a = None if area is None else self._area(area, step)
        r = self._native.locate(m, ref, times, a, float(probability), progress)
        return Fix(solutions=tuple(r["solutions"]), epochs=r["epochs"], dof=r["dof"],
                   probability=r["probability"], chi2_limit=r["chi2_limit"],
                   consistent=r["consistent"], system=self.geometry)

    def simulate(self, trials: int = 1000, seed: int = 1, target=None, at=None,
                 threads: Optional[int] = None,
                 progress: Optional[Callable[[int, int], None]] = None) -> Dict[str, Any]:
        """Simulated fixes at target ((lon, lat) deg; None: the scenario's
        [ellipse]) against the model's P, as gdop simulate runs them: a dict
        of lon_deg, lat_deg, gdop_m, rms_m, ratio, inside95, bias_east_m,
        bias_north_m, failed (sim.csv's columns), and errors_en_m (each fix's
        east/north error, (trials - failed, 2), m) and p_en_m2 (P east/north:
        ee, en, nn)."""
        if target is None:
            e = self.as_dict().get("ellipse")
            if e is None:
                raise ValueError("target: no target given and no [ellipse] in the scenario")
            target = (e["target_lon_deg"], e["target_lat_deg"])
        lon, lat = (_number(v, "target") for v in target)
        if isinstance(trials, bool) or not isinstance(trials, (int, np.integer)):
            raise TypeError(f"trials: expected an int, got {type(trials).__name__}")
        r = self._native.simulate(lon, lat, int(trials), int(seed), self._time(at),
                                  _threads(threads), progress)
        r["status"] = STATUS.get(r["status"], str(r["status"]))
        return r

    def evaluate(self, lon, lat, at=None, threads: Optional[int] = None,
                 with_mask: bool = False,
                 progress: Optional[Callable[[int, int], None]] = None):
        """GDOP (m) at emitter positions on the ellipsoid.

        lon, lat (deg) are numbers or arrays of any shapes that broadcast
        together; returns a float64 array of the broadcast shape (NaN where
        there is no value), and with with_mask the uint8 status array too.
        Raises TypeError naming lon or lat for values that are not numbers.
        """
        x = _numbers(lon, "lon")
        y = _numbers(lat, "lat")
        try:
            x, y = np.broadcast_arrays(x, y)
        except ValueError:
            raise ValueError(f"lon, lat: shapes {np.shape(x)} and {np.shape(y)} do not "
                             f"broadcast") from None
        shape = x.shape
        g, m = self._engine(at).evaluate(np.ascontiguousarray(x).ravel(),
                                         np.ascontiguousarray(y).ravel(), _threads(threads),
                                         progress)
        g, m = g.reshape(shape), m.reshape(shape)
        return (g, m) if with_mask else g


def _with_coverage(ds, threshold_m: float, step_s: float):
    """ds with below, gap_s and the window's below_fraction, longest_gap_s
    at threshold_m (m), as gdop timeline --threshold-km: the engine's
    window fold at each target (Coverage_Of)."""
    values = np.asarray(ds.gdop_m.values, dtype=np.float64)  # NaN (no fix): not below
    rows = values.reshape(-1, values.shape[-1])
    runs = np.empty(rows.shape, dtype=np.int64)
    fraction = np.empty(rows.shape[0])
    longest = np.empty(rows.shape[0], dtype=np.int64)
    for k, row in enumerate(rows):
        runs[k], fraction[k], longest[k] = _gdop._coverage(row, threshold_m)
    runs = runs.reshape(values.shape)
    below = runs == 0
    fraction = fraction.reshape(values.shape[:-1])
    longest = longest.reshape(values.shape[:-1])
    dims = ds.gdop_m.dims
    km = threshold_m / 1000.0
    ds = ds.assign(below=(dims, below.astype(np.uint8),
                          {"long_name": f"GDOP below {km:g} km (1) or not (0)"}),
                   gap_s=(dims, runs * step_s,
                          {"units": "s", "long_name": f"run of epochs not below {km:g} km"}))
    gap = longest * step_s
    if len(dims) == 1:
        ds.attrs.update(threshold_km=km, below_fraction=float(fraction),
                        longest_gap_s=float(gap))
    else:
        ds = ds.assign(below_fraction=(dims[:-1], fraction, {"units": "1"}),
                       longest_gap_s=(dims[:-1], gap, {"units": "s"}))
        ds.attrs["threshold_km"] = km
    return ds


@dataclass(frozen=True)
class Fix:
    """The places that explain a set of measurements, best chi-square first.

    solutions    one dict per place: rank, lon_deg, lat_deg, chi2,
                 semi_major_m, semi_minor_m, orientation_deg (at
                 probability), gdop_m, p_en_m2 (ee, en, nn), residuals (m1,
                 m2 per epoch), converged, outline_deg ((361, 2) lon/lat)
    epochs, dof  measurements fused, and chi-square's degrees of freedom
    chi2_limit   99.9 % point of chi-square with max(dof, 1) degrees
    consistent   whether the best place explains the measurements
    ``rows`` are gdop locate's CSV rows as dicts.
    """

    solutions: Tuple[Dict[str, Any], ...]
    epochs: int
    dof: int
    probability: float
    chi2_limit: float
    consistent: bool
    system: str = ""

    @property
    def rows(self) -> List[Dict[str, Any]]:
        keys = ("rank", "lon_deg", "lat_deg", "chi2", "semi_major_m", "semi_minor_m",
                "orientation_deg", "gdop_m")
        return [{**{k: s[k] for k in keys}, "probability": self.probability, "dof": self.dof,
                 "chi2_limit": self.chi2_limit, "converged": s["converged"],
                 "consistent": s["rank"] == 1 and self.consistent} for s in self.solutions]


def _column(table, names: Sequence[str]):
    for n in names:
        try:
            return table[n]
        except (KeyError, IndexError, TypeError, ValueError):
            continue
    return None


def _measurement_columns(measurements, moves: bool):
    """(m (n, 2), ref (n, 2) or None, times (n,) or None) from a table with
    named columns or an array."""
    named = isinstance(measurements, Mapping) or hasattr(measurements, "columns")
    if not named:
        a = _numbers(measurements, "measurements")
        a = a.reshape(1, -1) if a.ndim == 1 else a
        if a.ndim != 2 or a.shape[1] not in (2, 4):
            raise ValueError("measurements: expected an array of shape (n, 2) or (n, 4), got "
                             f"{a.shape}")
        if moves:
            raise ValueError("measurements: the satellites move: give a table with time_utc")
        return a[:, :2].copy(), (a[:, 2:].copy() if a.shape[1] == 4 else None), None
    cols = []
    for q in ("m1", "m2"):
        c = _column(measurements, (q, q + "_m", q + "_hz"))
        if c is None:
            raise ValueError(f"measurements: no column {q}")
        cols.append(_numbers(c, q).ravel())
    m = np.column_stack(cols)
    refs = [_column(measurements, ("ref_" + q, "ref_" + q + "_m", "ref_" + q + "_hz"))
            for q in ("m1", "m2")]
    ref = None
    if refs[0] is not None or refs[1] is not None:
        if refs[0] is None or refs[1] is None:
            raise ValueError("measurements: ref_m1 and ref_m2 go together")
        ref = np.column_stack([_numbers(r, "ref").ravel() for r in refs])
    t = _column(measurements, ("time_utc",))
    times = None
    if t is not None:
        times = _times(np.asarray(t) if not isinstance(t, (list, tuple)) else t)
    elif moves:
        raise ValueError("measurements: the satellites move: a column time_utc is needed")
    return m, ref, times


def _numbers(v, name: str) -> np.ndarray:
    if isinstance(v, (str, bytes)):
        raise TypeError(f"{name}: expected numbers, got {type(v).__name__}")
    a = np.asarray(v)
    if a.dtype.kind not in "iuf":
        raise TypeError(f"{name}: expected numbers, got an array of dtype {a.dtype}")
    return a.astype(np.float64, copy=False)


def _one_number(value, name: str) -> None:
    """Refuses an array (or list) where one number is meant: numpy would take
    np.array([0.25]) as 0.25 silently. A 0-d array or numpy scalar is one
    number and passes; None passes (the caller's default)."""
    if isinstance(value, (list, tuple)) or (isinstance(value, np.ndarray) and value.ndim > 0):
        shape = np.shape(value)
        raise TypeError(f"{name}: expected one number, got an array of shape {shape}")


def _threads(threads: Optional[int]) -> int:
    """threads as the engine takes it: 0 (or None) for every core, else 1 to
    4096 (the gdop tool's -j)."""
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)):
        raise TypeError(f"threads: expected an int, got {type(threads).__name__}")
    if not 0 <= threads <= 4096:
        raise ValueError(f"threads: must lie in 0..4096 (0 or None: every core), got {threads}")
    return int(threads)


# EPSG:4326 as CF and GDAL (rioxarray) read a grid mapping.
_WKT_4326 = (
    'GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,'
    'AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,'
    'AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],'
    'AXIS["Latitude",NORTH],AXIS["Longitude",EAST],AUTHORITY["EPSG","4326"]]')
_SPATIAL_REF = {
    "grid_mapping_name": "latitude_longitude",
    "semi_major_axis": 6378137.0,
    "inverse_flattening": 298.257223563,
    "longitude_of_prime_meridian": 0.0,
    "crs_wkt": _WKT_4326,
    "spatial_ref": _WKT_4326,
}


def _with_grid_mapping(attrs: Dict[str, Any]) -> Dict[str, Any]:
    attrs["grid_mapping"] = "spatial_ref"
    return attrs


def _status_attrs(long_name: str) -> Dict[str, Any]:
    """CF flags of a status array (uint8, as STATUS)."""
    return {"long_name": long_name,
            "flag_values": np.array(sorted(STATUS), dtype=np.uint8),
            "flag_meanings": " ".join(STATUS[k] for k in sorted(STATUS))}


class _arguments_named:
    """Context: the engine's refusal of a key of the scenario's table (with
    the file and line of that table) reworded as one of the caller's
    arguments, when the caller gave the value (given)."""

    def __init__(self, given: bool, names: Mapping[str, str]):
        self.given, self.names = given, names

    def __enter__(self):
        return self

    def __exit__(self, kind, e, trace):
        if not self.given or kind is not ValueError:
            return False
        text = str(e)
        for key, name in self.names.items():
            mark = f"key '{key}': "
            at = text.find(mark)
            if at >= 0:
                raise ValueError(f"{name}: {text[at + len(mark):]}") from None
        return False


def _utc(at, name: str) -> float:
    """One UTC time as POSIX s: ISO 8601 text read as scenario files are
    (gdop's own reader), or POSIX seconds, datetime64, datetime."""
    if isinstance(at, str):
        return _gdop._parse_utc_time(at, name)
    from .orbits import to_utc_seconds

    try:
        t = to_utc_seconds(at)
    except (TypeError, ValueError) as e:
        raise type(e)(f"{name}: {e}") from None
    if np.ndim(t) != 0:
        raise ValueError(f"{name}: expected one UTC time, got an array of shape {np.shape(t)}")
    return float(t)


def _times(times) -> np.ndarray:
    """UTC times as a 1-D float64 array of POSIX s (ISO 8601 text read as
    scenario files are)."""
    if isinstance(times, np.ndarray) and times.dtype.kind in "iufM":
        from .orbits import to_utc_seconds

        return np.asarray(to_utc_seconds(times), dtype=np.float64).ravel()
    if isinstance(times, (str, int, float, np.number, np.datetime64, _dt.datetime)):
        times = [times]
    return np.array([_utc(x, "times") for x in times], dtype=np.float64)


def _satellite_coords(r) -> Dict[str, Any]:
    """The coordinates of the map r's satellites along dimension satellite
    (their names): ECEF position and velocity at the map's epoch (along
    ecef: x, y, z) and the sub-point and height on the library's ellipsoid."""
    sat, xyz = ("satellite",), ("satellite", "ecef")
    states, sub = r["states"], r["sub_points"]
    ellipsoid = "the library's ellipsoid (a = 6378137.4 m, e = 0.081819191330505)"
    return {
        "satellite": (sat, np.array(r["satellites"], dtype=str),
                      {"long_name": "satellite, in the scenario's order"}),
        "ecef": (("ecef",), np.array(["x", "y", "z"]), {"long_name": "ECEF axis"}),
        "satellite_pos_m": (xyz, states[:, :3], {
            "units": "m", "long_name": "satellite's ECEF position at the map's epoch"}),
        "satellite_vel_mps": (xyz, states[:, 3:], {
            "units": "m s-1", "long_name": "satellite's Earth-fixed ECEF velocity"}),
        "satellite_lon_deg": (sat, sub[:, 0], {
            "units": "degrees_east", "long_name": f"satellite's sub-point longitude on {ellipsoid}"}),
        "satellite_lat_deg": (sat, sub[:, 1], {
            "units": "degrees_north", "long_name": f"satellite's sub-point latitude on {ellipsoid}"}),
        "satellite_height_m": (sat, sub[:, 2], {
            "units": "m", "long_name": f"satellite's height above {ellipsoid}"}),
    }


def _datetime64(t_utc_s: np.ndarray) -> np.ndarray:
    """POSIX seconds as datetime64[ns] (to the nearest nanosecond)."""
    return np.round(np.asarray(t_utc_s) * 1e9).astype("int64").astype("datetime64[ns]")


def _number(v, name: str) -> float:
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name}: expected a number, got {type(v).__name__}")
    return float(v)


def _rebuild(text: str, path: str, built: bool) -> Scenario:
    self = Scenario.__new__(Scenario)
    self._init(_gdop._parse_scenario(text, path, built), text, path)
    return self


def load_scenario(path: Union[str, os.PathLike]) -> Scenario:
    """Read and check the scenario file at path (the gdop tool's TOML).
    Raises ValueError with the file, line and key of what is wrong."""
    path = os.fspath(path)
    native = _gdop._load_scenario(path)
    self = Scenario.__new__(Scenario)
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError):  # pragma: no cover - read above already
        text = native.toml()
    self._init(native, text, path)
    return self
