"""Time in the engine's scenarios: [time] as the engine reads it, the epochs
of a window, at= for moving satellites, and Scenario.timeline against the
gdop tool's timeline CSV bit for bit."""

import csv
import math
import os
import subprocess
import tomllib

import numpy as np
import pytest

import gdop
from conftest import repo_path, same_bits

xr = pytest.importorskip("xarray")

PAIR = repo_path("examples", "inclined_pair.toml")
DTFO = repo_path("examples", "dtfo.toml")
DAY = "2026-12-24T"


@pytest.fixture(scope="module")
def cli():
    path = os.environ.get("GDOP_CLI")
    if not path:
        pytest.skip("GDOP_CLI (the gdop tool to compare with) not set")
    return path


def pair_with_time(**time):
    """The inclined pair with its [time] replaced."""
    with open(PAIR, "rb") as f:
        doc = tomllib.load(f)
    doc["time"] = time
    return gdop.Scenario.from_dict(doc, path=PAIR)


def test_time_settings_are_the_engines():
    s = gdop.load_scenario(PAIR)
    t = s.time
    assert t["epoch_utc_s"] == gdop._gdop._parse_utc_time(DAY + "06:00:00Z", "t")
    assert t["end_utc_s"] - t["start_utc_s"] == 86400.0 and t["step_s"] == 600.0
    assert s.moves and not gdop.load_scenario(DTFO).moves
    assert gdop.load_scenario(DTFO).time["epoch_utc_s"] is None
    e = s.epochs()
    assert e.size == 145 and e[0] == t["start_utc_s"] and e[-1] == t["end_utc_s"]
    assert same_bits(s.epochs(end=DAY + "01:00:00Z", step=900.0), e[0] + 900.0 * np.arange(5))


@pytest.mark.parametrize("at", [
    DAY + "10:00:00Z", "2026-358T10:00:00", np.datetime64("2026-12-24T10:00:00"),
    1798106400.0,
], ids=["ISO text", "day of year", "datetime64", "POSIX seconds"])
def test_at_takes_any_form_of_one_time(at):
    s = gdop.load_scenario(PAIR)
    want = gdop._gdop._parse_utc_time(DAY + "10:00:00Z", "t")
    assert same_bits(s.states(at), s.states(want))
    assert not np.array_equal(s.states(at), s.states())  # 06:00, the scenario's epoch


@pytest.mark.parametrize("call,message", [
    (lambda s: s.map(), "^at: the satellites move"),
    (lambda s: s.ellipse(), "^at: the satellites move"),
    (lambda s: s.ellipse(at="2026-12-24 noon"), "^at: "),
    (lambda s: s.ellipse(at=DAY + "06:00:00Z").gdop_m > 0 and s.timeline(), "window needs"),
    (lambda s: s.epochs(start=DAY + "00:00:00Z", end=DAY + "01:00:00Z", step=0.0), "^step: "),
    (lambda s: s.epochs(start=DAY + "02:00:00Z", end=DAY + "01:00:00Z", step=60.0),
     "ends before it starts"),
    (lambda s: s.timeline(times=["2027-01-01T00:00:00Z"]), "sat_10e.oem: no state at 2027-"),
    (lambda s: s.timeline(times=[0.0], start=0.0), "^times: give either"),
    (lambda s: s.timeline((2.0, 95.0), times=[DAY + "06:00:00Z"]), "target"),
], ids=["map without an epoch", "ellipse without an epoch", "unreadable time", "no window",
        "step 0", "window backwards", "outside the ephemeris", "times and a window",
        "refused target"])
def test_time_errors_name_what_is_wrong(call, message):
    with pytest.raises(ValueError, match=message):
        call(pair_with_time())


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


WINDOWS = [
    (PAIR, ["--from", DAY + "06:00:00Z", "--to", DAY + "12:00:00Z", "--every", "900"], {}),
    (PAIR, ["--from", DAY + "00:00:00Z", "--to", DAY + "23:00:00Z", "--every", "3600",
            "--target", "13.4", "52.5", "--probability", "0.5"],
     {"target": (13.4, 52.5), "probability": 0.5}),
    (DTFO, ["--from", DAY + "00:00:00Z", "--to", DAY + "02:00:00Z", "--every", "1800"], {}),
]


@pytest.mark.parametrize("path,flags,kw", WINDOWS,
                         ids=["moving pair, 6 h", "moving pair, other target", "fixed pair"])
def test_timeline_is_the_tools_csv(cli, tmp_path, path, flags, kw):
    out = tmp_path / "t.csv"
    p = subprocess.run([cli, "timeline", path, *flags, "-o", str(out), "--quiet"], check=True,
                       capture_output=True, text=True)
    rows = read_csv(out)
    s = gdop.load_scenario(path)
    window = dict(zip(("start", "end", "step"), flags[1:6:2]))
    ds = s.timeline(start=window["start"], end=window["end"], step=float(window["step"]), **kw)
    assert ds.sizes["time"] == len(rows)
    assert [gdop._gdop._format_utc_time(t) for t in ds.t_utc_s.values] == \
        [r["time_utc"] for r in rows]
    for key in ("gdop_m", "semi_major_m", "semi_minor_m", "orientation_deg", "cep50_m") + \
            s.source_keys:
        assert same_bits(ds[key].values, [float(r[key]) for r in rows]), key
    assert f"best epoch {ds.attrs['best_utc']}" in p.stdout
    assert f"worst epoch {ds.attrs['worst_utc']}" in p.stdout


@pytest.mark.parametrize("threshold_km", [7.6, 30.0], ids=["gaps", "few gaps"])
def test_threshold_columns_are_the_tools(cli, tmp_path, threshold_km):
    flags = ["--from", DAY + "06:00:00Z", "--to", DAY + "12:00:00Z", "--every", "900"]
    out = tmp_path / "t.csv"
    p = subprocess.run([cli, "timeline", PAIR, *flags, "--threshold-km", str(threshold_km),
                        "-o", str(out)], check=True, capture_output=True, text=True)
    rows = read_csv(out)
    ds = gdop.load_scenario(PAIR).timeline(start=flags[1], end=flags[3], step=900.0,
                                           threshold_km=threshold_km)
    assert [str(v) for v in ds.below.values] == [r["below"] for r in rows]
    assert same_bits(ds.gap_s.values, [float(r["gap_s"]) for r in rows])
    assert f"at {100.0 * ds.attrs['below_fraction']:.1f} % of the window's epochs" in p.stdout
    if ds.attrs["longest_gap_s"] > 0:
        assert f"longest gap {ds.attrs['longest_gap_s']:.6g} s" in p.stdout
    with pytest.raises(ValueError, match="threshold_km"):
        gdop.load_scenario(PAIR).timeline(start=flags[1], end=flags[3], step=900.0,
                                          threshold_km=0.0)


def test_timeline_rows_are_the_ellipses_at_their_epochs():
    s = gdop.load_scenario(PAIR)
    times = [DAY + "03:00:00Z", np.datetime64("2026-12-24T15:30"), 1798070400.0 + 7 * 3600.0]
    ds = s.timeline(times=times, target=(2.35, 48.86), probability=0.9)
    assert ds.time.dtype == np.dtype("datetime64[ns]")
    assert str(ds.time.values[1]) == "2026-12-24T15:30:00.000000000"
    for k, t in enumerate(times):
        e = s.ellipse((2.35, 48.86), probability=0.9, at=t)
        for key in ("gdop_m", "semi_major_m", "semi_minor_m", "sigma_major_m", "sigma_minor_m",
                    "orientation_deg", "cep50_m"):
            assert same_bits(ds[key].values[k], getattr(e, key)), key
        for key, share in e.shares.items():
            assert same_bits(ds[key].values[k], e.gdop_m * math.sqrt(share)), key
    assert (ds.status.values == 0).all() and ds.attrs["probability"] == 0.9
    best = int(np.argmin(ds.semi_major_m.values))
    assert ds.attrs["best_index"] == best
    assert ds.attrs["best_utc"] == gdop._gdop._format_utc_time(ds.t_utc_s.values[best])


def test_timeline_where_the_target_sees_no_satellite():
    # Far to the west the relays at 10E and 13E are below the horizon.
    s = gdop.load_scenario(PAIR)
    ds = s.timeline((-120.0, 0.0), times=[DAY + "00:00:00Z", DAY + "12:00:00Z"])
    assert (ds.status.values == 1).all() and np.isnan(ds.gdop_m.values).all()
    assert "best_utc" not in ds.attrs and "worst_index" not in ds.attrs


def test_timeline_reports_progress_over_epochs():
    seen = []
    gdop.load_scenario(PAIR).timeline(end=DAY + "02:00:00Z",
                                      progress=lambda d, t: seen.append((d, t)))
    assert seen[-1] == (13, 13) and all(d <= t for d, t in seen)


def test_several_targets_are_the_tools_also_target(cli, tmp_path):
    window = {"start": DAY + "08:00:00Z", "end": DAY + "10:00:00Z", "step": 1800.0}
    out = tmp_path / "m.csv"
    subprocess.run([cli, "timeline", PAIR, "--from", window["start"], "--to", window["end"],
                    "--every", "1800", "--also-target", "13.4", "52.5", "--also-target", "-120",
                    "0", "-o", str(out), "--quiet"], check=True, capture_output=True)
    rows = read_csv(out)
    s = gdop.load_scenario(PAIR)
    ds = s.timeline(targets=[None, (13.4, 52.5), (-120.0, 0.0)], **window)
    assert list(ds.target.values) == ["Paris", "13.4, 52.5", "-120, 0"]
    assert ds.gdop_m.dims == ("target", "time") and ds.sizes["time"] == 5
    for k, name in enumerate(ds.target.values):
        mine = [r for r in rows if r["target"] == name]
        for key in ("gdop_m", "semi_major_m", "orientation_deg", "cep50_m") + s.source_keys:
            assert same_bits(ds[key].values[k], [float(r[key]) for r in mine]), (name, key)
    # Each target's rows are those it has alone; the western one has no fix.
    alone = s.timeline((13.4, 52.5), probability=0.95, **window)
    assert same_bits(ds.semi_major_m.values[1], alone.semi_major_m.values)
    assert ds.best_time.values[1] == np.datetime64(alone.attrs["best_utc"].rstrip("Z"))
    assert np.isnat(ds.best_time.values[2]) and (ds.status.values[2] == 1).all()


def test_targets_refused():
    s = gdop.load_scenario(PAIR)
    with pytest.raises(ValueError, match="^targets: give either"):
        s.timeline((1.0, 45.0), targets=[None])
    with pytest.raises(ValueError, match="^targets: expected a non-empty list"):
        s.timeline(targets=[])
