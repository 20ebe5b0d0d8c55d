"""The engine's scenarios from Python: maps against the gdop tool's CSV and
against the exports, Python-built scenarios against files, ellipses,
evaluations of any shape, errors naming the key, threads, cancellation."""

import csv
import dataclasses
import math
import os
import pickle
import signal
import subprocess
import sys
import threading
import time
import tomllib

import numpy as np
import pytest

import gdop
from conftest import longest_pause, repo_path, same_bits

xr = pytest.importorskip("xarray")

EXAMPLES = ["2x1d", "dtfo", "2dfo"]


def example(name):
    return repo_path("examples", f"{name}.toml")


@pytest.fixture(scope="module")
def cli():
    path = os.environ.get("GDOP_CLI")
    if not path:
        pytest.skip("GDOP_CLI (the gdop tool to compare with) not set")
    return path


def run_tool_map(cli, scenario, tmp_path, *flags):
    out = tmp_path / "map.csv"
    subprocess.run([cli, "map", scenario, "-o", str(out), "--quiet", *flags], check=True,
                   capture_output=True)
    with open(out) as f:
        rows = list(csv.reader(f))
    header, body = rows[0], np.array([[float(x) for x in r] for r in rows[1:]])
    return {k: body[:, i] for i, k in enumerate(header)}


@pytest.mark.parametrize("name", EXAMPLES)
def test_map_is_the_tools_csv(cli, tmp_path, name):
    tool = run_tool_map(cli, example(name), tmp_path, "--by-source")
    # The Dataset is north-up; the tool's CSV runs south to north as the exports lay rows.
    ds = gdop.load_scenario(example(name)).map(by_source=True).isel(lat=slice(None, None, -1))
    lat, lon = np.meshgrid(ds.lat.values, ds.lon.values, indexing="ij")
    assert same_bits(tool["lat_deg"], lat.ravel()) and same_bits(tool["lon_deg"], lon.ravel())
    for key in ("gdop_m",) + gdop.load_scenario(example(name)).source_keys:
        assert same_bits(tool[key], ds[key].values.ravel()), key
    assert ds.gdop_m.max() == tool["gdop_m"].max()  # the README's one-liner


def export_args(s):
    """The export's arguments for scenario s (fixed states)."""
    d, st = s.as_dict(), s.states()
    a = d["map"]
    area = [a["lat_min_deg"], a["lat_max_deg"], a["lon_min_deg"], a["lon_max_deg"]]
    e, c = d["errors"], d.get("carriers", {})

    def geo(k):
        return [d[k]["lon_deg"], d[k]["lat_deg"], d[k]["height_m"]]

    if s.geometry == "2X1D":
        return [st[0][:3], st[1][:3], geo("station1"), geo("station2"), area, a["step_deg"],
                e["sigma_time_s"], e["sigma_sat_pos_m"]]
    if s.geometry == "DTFO":
        return [st[0], st[1], geo("station"), area, a["step_deg"], e["sigma_time_s"],
                e["sigma_freq_hz"], e["sigma_sat_pos_m"], e["sigma_sat_vel_mps"],
                c["freq_uplink_hz"], c["freq_downlink_hz"]]
    return [st[0], st[1], st[2], area, a["step_deg"], e["sigma_freq_hz"], e["sigma_sat_pos_m"],
            e["sigma_sat_vel_mps"], c["freq_uplink_hz"]]


def without_visibility(name):
    with open(example(name), "rb") as f:
        doc = tomllib.load(f)
    doc["visibility"] = {"enabled": False}
    return gdop.Scenario.from_dict(doc, path=example(name))


@pytest.mark.parametrize("threads", [1, 3, None], ids=["1 thread", "3 threads", "all cores"])
@pytest.mark.parametrize("name", EXAMPLES)
def test_map_without_visibility_is_the_export(name, threads):
    s = without_visibility(name)
    expected = getattr(gdop, "GDOP_Matrix_" + s.geometry)(*export_args(s))
    ds = s.map(threads=threads)
    assert same_bits(ds.gdop_m.values[::-1], expected)  # north-up: the export's rows reversed
    assert (ds.mask.values == 0).all() == np.isfinite(expected).all()


@pytest.mark.parametrize("name", EXAMPLES)
def test_python_values_make_the_files_scenario(name):
    with open(example(name), "rb") as f:
        doc = tomllib.load(f)
    geometry = doc.pop("geometry")
    built = gdop.Scenario(geometry, **doc)
    loaded = gdop.load_scenario(example(name))
    assert built.to_toml() == loaded.to_toml()
    assert same_bits(built.map(step=1.0).gdop_m, loaded.map(step=1.0).gdop_m)


def test_dataset_layout():
    s = gdop.load_scenario(example("dtfo"))
    ds = s.map(area={"lat_min_deg": 40.0, "lat_max_deg": 45.0, "lon_min_deg": 0.0,
                     "lon_max_deg": 8.0}, step=0.5, by_source=True)
    assert dict(ds.sizes) == {"lat": 11, "lon": 17, "satellite": 2, "ecef": 3}
    assert set(ds.data_vars) == {"gdop_m", "noise_m", "sat_pos_m", "sat_vel_m", "status", "mask"}
    assert ds.gdop_m.attrs["units"] == "m" and ds.lat.attrs["units"] == "degrees_north"
    assert ds.mask.dtype == np.uint8 and ds.mask.attrs["flag_meanings"] == "value not_visible no_fix"
    assert ds.attrs["geometry"] == "DTFO" and ds.attrs["step_deg"] == 0.5
    assert gdop.Scenario.from_toml(ds.attrs["scenario_toml"]).to_toml() == s.to_toml()
    # The arrays view the engine's buffers and keep them alive.
    values = ds.gdop_m.values
    assert not values.flags.owndata
    expected = values.copy()
    del ds
    assert same_bits(values, expected)
    # The exports' area form, and the per-source maps combine to the total.
    m = s.map([40.0, 45.0, 0.0, 8.0], 0.5, by_source=True)
    total = np.sqrt(m.noise_m ** 2 + m.sat_pos_m ** 2 + m.sat_vel_m ** 2)
    assert np.allclose(total, m.gdop_m, rtol=1e-12)


def test_nodes_out_of_sight_are_masked():
    # Nodes far to the west do not see relays at 10E and 13E.
    s = gdop.load_scenario(example("dtfo"))
    ds = s.map([0.0, 10.0, -120.0, -60.0], 5.0)
    invisible = ds.mask.values == 1
    assert invisible.any() and (ds.mask.values == 0).any()
    assert np.isnan(ds.gdop_m.values[invisible]).all()
    assert np.isfinite(ds.gdop_m.values[ds.mask.values == 0]).all()


@pytest.mark.parametrize("name", EXAMPLES)
def test_ellipse(name):
    s = without_visibility(name)
    e = s.ellipse()
    d = s.as_dict()["ellipse"]
    args = export_args(s)
    del args[4]  # step
    args[4 if s.geometry == "2X1D" else 3] = [d["target_lon_deg"], d["target_lat_deg"]]
    trace = getattr(gdop, "Error_Ellipse_" + s.geometry)(*args, d["probability"])
    assert same_bits(e.trace_deg, trace)
    k = math.sqrt(-2.0 * math.log(1.0 - e.probability))
    assert e.semi_major_m == pytest.approx(k * e.sigma_major_m, rel=1e-12)
    assert e.semi_minor_m <= e.semi_major_m and 0.0 <= e.orientation_deg < 180.0
    assert sum(e.shares.values()) == pytest.approx(1.0, abs=1e-12)
    assert e.status == "value" and e.gdop_m == pytest.approx(
        math.sqrt(np.trace(e.covariance_ecef_m2)), rel=1e-12)
    # The polygon is the geodesic outline, closed, counter-clockwise (RFC 7946).
    ring = e.__geo_interface__["coordinates"][0]
    assert e.__geo_interface__["type"] == "Polygon"
    outline = e.outline_deg.tolist()
    assert e.outline_deg.shape == (361, 2) and ring in (outline, outline[::-1])
    assert ring[0] == ring[-1]
    assert e.feature["properties"]["cep50_m"] == e.cep50_m


def geodesic_distance_m(lon1, lat1, lon2, lat2):
    """Distance on WGS 84 by Vincenty's inverse formula (an independent
    computation; GeographicLib made the outline)."""
    a, f = 6378137.0, 1 / 298.257223563
    b = a * (1 - f)
    L = math.radians(lon2 - lon1)
    U1, U2 = (math.atan((1 - f) * math.tan(math.radians(x))) for x in (lat1, lat2))
    lam = L
    for _ in range(200):
        sl, cl = math.sin(lam), math.cos(lam)
        ss = math.hypot(math.cos(U2) * sl,
                        math.cos(U1) * math.sin(U2) - math.sin(U1) * math.cos(U2) * cl)
        cs = math.sin(U1) * math.sin(U2) + math.cos(U1) * math.cos(U2) * cl
        sig = math.atan2(ss, cs)
        sa = math.cos(U1) * math.cos(U2) * sl / ss
        c2a = 1 - sa * sa
        c2m = cs - 2 * math.sin(U1) * math.sin(U2) / c2a
        C = f / 16 * c2a * (4 + f * (4 - 3 * c2a))
        prev, lam = lam, L + (1 - C) * f * sa * (
            sig + C * ss * (c2m + C * cs * (-1 + 2 * c2m * c2m)))
        if abs(lam - prev) < 1e-13:
            break
    u2 = c2a * (a * a - b * b) / (b * b)
    A = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)))
    B = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)))
    ds = B * ss * (c2m + B / 4 * (cs * (-1 + 2 * c2m * c2m)
                                  - B / 6 * c2m * (-3 + 4 * ss * ss) * (-3 + 4 * c2m * c2m)))
    return b * A * (sig - ds)


def test_outline_lies_at_the_ellipses_radius():
    e = gdop.load_scenario(example("dtfo")).ellipse()
    a, b = e.semi_major_m, e.semi_minor_m
    # Point k is the ellipse's point at eccentric anomaly k deg from the
    # major axis: at its distance from the centre along the geodesic.
    for k in range(0, 360, 15):
        lon, lat = e.outline_deg[k]
        t = math.radians(k)
        r = math.hypot(a * math.cos(t), b * math.sin(t))
        assert geodesic_distance_m(e.lon_deg, e.lat_deg, lon, lat) == pytest.approx(r, rel=1e-9)


def test_geo_interface_without_an_outline_and_round_a_pole():
    e = gdop.load_scenario(example("dtfo")).ellipse()
    # Without a geodesic outline: one turn of the exports' trace.
    flat = dataclasses.replace(e, outline_deg=np.empty((0, 2)))
    ring = flat.__geo_interface__["coordinates"][0]
    turn = e.trace_deg[:315].tolist()
    assert ring[:-1] in (turn, [turn[0]] + turn[:0:-1]) and ring[-1] == ring[0]
    # An outline round the north pole runs one turn of longitude on; the
    # polygon runs from -180 to 180 along it and closes through the pole,
    # so that it holds the cap.
    lon = np.linspace(0.0, 360.0, 361)
    cap = dataclasses.replace(e, outline_deg=np.column_stack([lon, np.full(361, 85.0)]))
    ring = cap.__geo_interface__["coordinates"][0]
    assert ring[0] == [-180.0, 85.0] and ring[-4:] == [[180.0, 85.0], [180.0, 90.0],
                                                       [-180.0, 90.0], [-180.0, 85.0]]
    assert all(-180.0 <= x <= 180.0 for x, _ in ring)


@pytest.mark.parametrize("lon,lat,kind", [
    (2.35, 48.86, "Polygon"),
    (179.99, 10.0, "MultiPolygon"),
    (-179.99, -10.0, "MultiPolygon"),
    (10.0, 89.9, "Polygon"),
    (10.0, -89.9, "Polygon"),
], ids=["mid-latitude", "antimeridian east", "antimeridian west", "north pole", "south pole"])
def test_geo_interface_is_the_tools_polygon(cli, tmp_path, lon, lat, kind):
    """Python's outline is split and closed as the tool's GeoJSON: same
    type, longitudes in [-180, 180], counter-clockwise, the same area."""
    s = without_visibility("dtfo")
    g = s.ellipse((lon, lat)).__geo_interface__
    path = tmp_path / "s.toml"
    path.write_text(s.to_toml())
    out = tmp_path / "e.geojson"
    subprocess.run([cli, "ellipse", str(path), "-q", "--target", str(lon), str(lat), "-o", str(out)],
                   check=True, capture_output=True)
    import json

    tool = json.loads(out.read_text())["features"][0]["geometry"]
    assert g["type"] == tool["type"] == kind

    def rings(geom):
        return [geom["coordinates"][0]] if geom["type"] == "Polygon" else \
            [p[0] for p in geom["coordinates"]]

    def area(r):
        return 0.5 * sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(r, r[1:]))

    for r in rings(g):
        assert r[0] == r[-1] and area(r) > 0.0
        assert all(-180.0 <= x <= 180.0 and -90.0 <= y <= 90.0 for x, y in r)
    assert sum(map(area, rings(g))) == pytest.approx(sum(map(area, rings(tool))), rel=1e-5)


def test_ellipse_elsewhere_and_at_no_fix():
    s = gdop.load_scenario(example("dtfo"))
    e = s.ellipse((10.0, 45.0), probability=0.5)
    assert (e.lon_deg, e.lat_deg, e.probability) == (10.0, 45.0, 0.5)
    # The engine refuses geometries that locate nothing anywhere, so a node
    # without a fix is made here: its outline is an empty polygon.
    none = dataclasses.replace(e, status="no_fix", trace_deg=np.full((629, 2), np.nan))
    assert none.__geo_interface__ == {"type": "Polygon", "coordinates": []}


@pytest.mark.parametrize("lon,lat,shape", [
    (8.0, 48.0, ()),
    ([8.0, 9.0, 10.0], 48.0, (3,)),
    (np.linspace(0, 10, 6)[None, :], np.linspace(40, 50, 4)[:, None], (4, 6)),
    (np.zeros((2, 0)), 45.0, (2, 0)),
], ids=["scalar", "vector and scalar", "broadcast grid", "empty"])
def test_evaluate_any_shape(lon, lat, shape):
    s = gdop.load_scenario(example("2dfo"))
    g, mask = s.evaluate(lon, lat, with_mask=True)
    assert g.shape == shape and mask.shape == shape and g.dtype == np.float64
    x, y = np.broadcast_arrays(np.asarray(lon, float), np.asarray(lat, float))
    for idx in np.ndindex(shape):
        one = s.map([y[idx], y[idx], x[idx], x[idx]], 1.0).gdop_m.values[0, 0]
        assert same_bits(g[idx], one)


def test_evaluate_matches_the_map_at_its_nodes():
    s = gdop.load_scenario(example("dtfo"))
    ds = s.map(step=1.0)
    lon, lat = np.meshgrid(ds.lon.values, ds.lat.values)
    assert same_bits(s.evaluate(lon, lat), ds.gdop_m.values)


BAD = [
    ({"errors": {"sigma_time_s": math.nan}}, ValueError, r"^key 'errors\.sigma_time_s': "),
    ({"errors": {"sigma_time_s": -1.0}}, ValueError, r"^key 'errors\.sigma_time_s': "),
    ({"errors": {"sigma_time_s": "1e-6"}}, ValueError, r"^key 'errors\.sigma_time_s': "),
    ({"errors": {"sigma_time_s": object()}}, TypeError, r"^key 'errors\.sigma_time_s': "),
    ({"carriers": {"freq_uplink_hz": 0.0}}, ValueError, r"^key 'carriers\.freq_uplink_hz': "),
    ({"station": {"lat_deg": 95.0}}, ValueError, r"^key 'station\.lat_deg': "),
    ({"sat1": {"velocity_mps": [1.0, 2.0]}}, ValueError, r"^key 'sat1\.velocity_mps': "),
    ({"errors": {"sigma_tme_s": 1e-6}}, ValueError, r"sigma_tme_s"),
    ({"map": {"step_deg": 0.0}}, ValueError, r"^key 'map\.step_deg': "),
]


@pytest.mark.parametrize("change,error,message", BAD,
                         ids=[f"{t}.{k}={v!r}"[:40] for c, _, _ in BAD
                              for t, kv in c.items() for k, v in kv.items()])
def test_bad_values_name_the_key(change, error, message):
    with open(example("dtfo"), "rb") as f:
        doc = tomllib.load(f)
    for table, kv in change.items():
        doc[table] = dict(doc[table], **kv)
    geometry = doc.pop("geometry")
    with pytest.raises(error, match=message):
        gdop.Scenario(geometry, **doc)


def test_file_errors_name_file_and_line(tmp_path):
    text = open(example("dtfo")).read().replace("sigma_freq_hz = 0.01", "sigma_freq_hz = -0.01")
    path = tmp_path / "bad.toml"
    path.write_text(text)
    line = text.splitlines().index(next(ln for ln in text.splitlines()
                                        if ln.startswith("sigma_freq_hz"))) + 1
    with pytest.raises(ValueError, match=rf"^{path}:{line}:\d+: key 'errors.sigma_freq_hz'"):
        gdop.load_scenario(path)
    with pytest.raises(ValueError, match="cannot open"):
        gdop.load_scenario(tmp_path / "missing.toml")


@pytest.mark.parametrize("change,key,text", [
    ({"errors": {"sigma_time_s": -1.0}}, "errors.sigma_time_s", "a one-sigma error must be >= 0"),
    ({"errors": {"sigma_tme_s": 1e-6}}, "errors.sigma_tme_s", "unknown key"),
    ({"mapp": {"step_deg": 1.0}}, "mapp", "unknown key"),
], ids=["refused", "misspelt key", "misspelt table"])
def test_errors_carry_key_and_text(change, key, text):
    # A scenario from Python values: the key and text as attributes, no
    # position in the text the package wrote.
    with open(example("dtfo"), "rb") as f:
        doc = tomllib.load(f)
    for table, kv in change.items():
        doc[table] = dict(doc.get(table, {}), **kv)
    geometry = doc.pop("geometry")
    with pytest.raises(ValueError) as e:
        gdop.Scenario(geometry, **doc)
    assert e.value.key == key and e.value.text.startswith(text)
    assert str(e.value) == f"key '{key}': {e.value.text}"
    assert e.value.file is None and e.value.line is None and e.value.column is None


def test_misspelt_keys_get_the_nearest():
    with open(example("dtfo"), "rb") as f:
        doc = tomllib.load(f)
    doc["errors"]["sigma_tme_s"] = doc["errors"].pop("sigma_time_s")
    with pytest.raises(ValueError, match=r"did you mean 'sigma_time_s'\?$"):
        gdop.Scenario(doc.pop("geometry"), **doc)
    area = dict(gdop.load_scenario(example("dtfo")).as_dict()["map"])
    area["lat_mn_deg"] = area.pop("lat_min_deg")
    with pytest.raises(ValueError, match=r"^area: unknown key 'lat_mn_deg'.*'lat_min_deg'\?$"):
        gdop.load_scenario(example("dtfo")).map(area)


def test_file_errors_carry_file_line_and_key(tmp_path):
    text = open(example("dtfo")).read().replace("sigma_freq_hz = 0.01", "sigma_freq_hz = -0.01")
    path = tmp_path / "bad.toml"
    path.write_text(text)
    with pytest.raises(ValueError) as e:
        gdop.load_scenario(path)
    line = next(k for k, ln in enumerate(text.splitlines(), 1) if ln.startswith("sigma_freq_hz"))
    assert (e.value.file, e.value.line, e.value.key) == (str(path), line, "errors.sigma_freq_hz")
    assert str(e.value) == f"{path}:{line}:{e.value.column}: key 'errors.sigma_freq_hz': " \
        + e.value.text


@pytest.mark.parametrize("name", EXAMPLES + ["inclined_pair", "reference", "candidates"])
def test_written_keys_are_the_tables(name):
    # Every key the scenario's text holds is a key of its table, as the
    # engine's key table lists them for the package.
    tables = gdop.scenario.scenario_keys()
    doc = gdop.load_scenario(example(name)).as_dict()
    top = {k["key"] for k in tables[""]["keys"]}
    for key, value in doc.items():
        if key in top:
            continue
        assert key in tables, key
        known = {k["key"] for k in tables[key]["keys"]}
        for entry in value if isinstance(value, list) else [value]:
            assert set(entry) <= known, (key, set(entry) - known)


@pytest.mark.parametrize("call,error,message", [
    (lambda s: s.map(area=[1.0, 2.0]), ValueError, "^area: expected 4 numbers"),
    (lambda s: s.map(area={"lat_min_deg": 1.0}), ValueError, "^area: key '"),
    (lambda s: s.map(threads=-1), ValueError, "^threads: "),
    (lambda s: s.map(threads=2**31), ValueError, "^threads: must lie in 0..4096"),
    (lambda s: s.map(threads=1.5), TypeError, "^threads: "),
    (lambda s: s.map([-90.0, 90.0, -180.0, 180.0], 1e-3), ValueError, "^step: .*too many nodes"),
    # A value the caller gave is named as the argument, not as a line of the file.
    (lambda s: s.map(step=0), ValueError, "^step: the grid step must be a finite number > 0"),
    (lambda s: s.map(area=[40.0, 30.0, 0.0, 10.0]), ValueError, "^area: lat_min_deg"),
    (lambda s: s.ellipse((0.0, 95.0)), ValueError, "^target: the target latitude"),
    (lambda s: s.ellipse(probability=1.5), ValueError, "^probability: "),
    (lambda s: s.evaluate("8", 48.0), TypeError, "^lon: "),
    (lambda s: s.evaluate(8.0, [None]), TypeError, "^lat: "),
    (lambda s: s.evaluate([1.0, 2.0], [1.0, 2.0, 3.0]), ValueError, "do not broadcast"),
    (lambda s: s.ellipse((1.0, 2.0, 3.0)), ValueError, "^target: "),
], ids=["area length", "area keys", "threads negative", "threads 2**31", "threads float",
        "too many nodes", "step 0", "area order", "target latitude", "probability", "lon string",
        "lat None", "shapes", "target length"])
def test_bad_call_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call(gdop.load_scenario(example("dtfo")))


def big_map(s, **kw):
    # 3001 x 4001 nodes: about a quarter of a second on one thread.
    return s.map([20.0, 50.0, -20.0, 20.0], 0.01, threads=1, **kw)


def test_gil_released_while_computing():
    """Python keeps running while a map is computed on another thread."""
    s = gdop.load_scenario(example("dtfo"))
    life, pause = longest_pause(lambda: big_map(s))
    assert pause < life / 2, f"Python stood still {pause:.3f} s of the map's {life:.3f} s"


def test_ctrl_c_cancels_a_map():
    s = gdop.load_scenario(example("dtfo"))
    area = [-30.0, 30.0, -30.0, 30.0]  # 6001 x 6001 nodes at 0.01 deg, 288 MB
    t = time.perf_counter()
    s.map(area, 0.01, threads=1)
    whole = time.perf_counter() - t
    timer = threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGINT))
    t = time.perf_counter()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        s.map(area, 0.01, threads=1)
    stopped = time.perf_counter() - t
    timer.join()
    # Seen within about 0.1 s of the signal, long before the map's end.
    assert stopped < max(0.4, 0.6 * whole), (stopped, whole)


@pytest.mark.parametrize("step", [np.array([0.25]), np.array([[0.25]]), [0.25]],
                         ids=["one_element_array", "one_by_one_array", "list"])
def test_an_array_as_the_step_is_refused(step):
    """One number is meant: numpy would take np.array([0.25]) as 0.25."""
    s = gdop.load_scenario(example("dtfo"))
    with pytest.raises(TypeError, match="step: expected one number, got an array"):
        s.map([40.0, 41.0, 0.0, 1.0], step)
    with pytest.raises(TypeError, match="step: expected (one|a) number"):
        gdop.GDOP_Matrix_2X1D([4.2e7, 0, 0], [4.1e7, 9e6, 0], [8, 50, 0], [9, 49, 0],
                              [45, 50, 0, 5], step, 1e-8, 100.0)
    # A 0-d array or numpy scalar is one number, taken as such.
    for one in (np.array(0.25), np.float64(0.25)):
        assert s.map([40.0, 41.0, 0.0, 1.0], one).gdop_m.shape == (5, 5)


@pytest.mark.parametrize("after_s", [0.02, 0.15])
def test_ctrl_c_is_seen_while_the_pages_are_touched(after_s):
    """A large single-threaded map (8001 x 8001 nodes, 512 MB) faults its
    pages in before its first row: a Ctrl-C then is seen as soon, not once
    the rows begin."""
    s = gdop.load_scenario(example("dtfo"))
    timer = threading.Timer(after_s, os.kill, (os.getpid(), signal.SIGINT))
    t = time.perf_counter()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        s.map([-40.0, 40.0, -40.0, 40.0], 0.01, threads=1)
    late = time.perf_counter() - t - after_s
    timer.join()
    assert late < 0.15, late


def test_progress_reports_and_its_error_stops_the_map():
    s = gdop.load_scenario(example("dtfo"))
    seen = []
    big_map(s, progress=lambda done, total: seen.append((done, total)))
    assert seen and seen[-1] == (3001, 3001) and all(d <= t for d, t in seen)

    def stop(done, total):
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        big_map(s, progress=stop)


def test_pickles_as_its_text():
    s = gdop.load_scenario(example("2x1d"))
    again = pickle.loads(pickle.dumps(s))
    assert again.path == s.path and same_bits(again.map(step=1.0).gdop_m, s.map(step=1.0).gdop_m)


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def test_memory_stays_flat_over_many_maps():
    s = gdop.load_scenario(example("dtfo"))
    for _ in range(20):
        s.map(step=0.25, by_source=True)  # 16,261 nodes x 4 maps, 520 kB a call
    refs = sys.getrefcount(s)
    rss = rss_bytes()
    for _ in range(1000):
        s.map(step=0.25, by_source=True)
        s.ellipse()
        s.evaluate([1.0, 2.0], 45.0)
    for _ in range(200):  # an epoch's ellipse costs about 3 ms (CEP50, outline)
        s.timeline(times=[0.0])
    assert sys.getrefcount(s) == refs
    assert rss_bytes() - rss < 8 * 1024 * 1024
