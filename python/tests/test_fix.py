"""scenario.locate and scenario.simulate: what gdop locate and gdop
simulate compute, from Python values; the tool's files for the same input
agree."""

import csv
import os
import subprocess

import numpy as np
import pytest

import gdop
from conftest import repo_path


@pytest.fixture(scope="module")
def dtfo():
    return gdop.load_scenario(repo_path("examples", "dtfo.toml"))


@pytest.mark.parametrize("name, legs", [("2x1d", "referenced"), ("dtfo", "relayed"),
                                        ("2dfo", None)])
def test_noise_free_measurements_locate_the_emitter(name, legs):
    doc = gdop.load_scenario(repo_path("examples", name + ".toml")).as_dict()
    if legs:
        doc["model"] = {"station_legs": legs}
    s = gdop.Scenario.from_dict(doc, repo_path("examples", name + ".toml"))
    m = s.measurements_at(2.0, 47.5)
    fix = s.locate({"m1": [m["m1"]], "m2": [m["m2"]]})
    assert fix.consistent
    best = fix.solutions[0]
    assert abs(best["lon_deg"] - 2.0) * 75e3 < 1.0 and abs(best["lat_deg"] - 47.5) * 111e3 < 1.0
    assert best["outline_deg"].shape[1] == 2


def test_the_bundled_file_as_the_tool_reads_it(dtfo, tmp_path):
    path = repo_path("examples", "dtfo_measurements.csv")
    with open(path) as f:
        rows = list(csv.DictReader(line for line in f if not line.startswith("#")))
    table = {k: np.array([float(r[k]) for r in rows]) for k in rows[0]}
    fix = dtfo.locate(table)
    tool = os.environ.get("GDOP_CLI")
    if not tool:
        pytest.skip("GDOP_CLI not set")
    out = tmp_path / "fix.csv"
    subprocess.run([tool, "locate", repo_path("examples", "dtfo.toml"), "--measurements", path,
                    "-o", str(out), "-q"], check=True)
    with open(out) as f:
        written = list(csv.DictReader(f))
    assert len(written) == len(fix.rows)
    for a, b in zip(fix.rows, written):
        for k in ("lon_deg", "lat_deg", "semi_major_m", "semi_minor_m", "orientation_deg"):
            assert float(b[k]) == a[k], k


def test_arrays_and_refusals(dtfo):
    m = dtfo.measurements_at(2.35, 48.86)
    fix = dtfo.locate(np.array([[m["m1"], m["m2"]]]))
    assert fix.dof == 0 and fix.epochs == 1
    with pytest.raises(ValueError, match="shape"):
        dtfo.locate(np.zeros((2, 3)))
    with pytest.raises(ValueError, match="no column m2"):
        dtfo.locate({"m1": [1.0]})
    with pytest.raises(ValueError, match="no \\[reference\\]"):
        dtfo.locate(np.array([[m["m1"], m["m2"], 0.0, 0.0]]))


def test_simulate_holds_the_ellipse_and_repeats(dtfo):
    r = dtfo.simulate(trials=2000, seed=3, target=(2.35, 48.86))
    assert r["ratio"] == pytest.approx(1.0, abs=0.05)
    assert r["inside95"] == pytest.approx(0.95, abs=0.02)
    assert r["errors_en_m"].shape == (2000 - r["failed"], 2)
    assert dtfo.simulate(trials=2000, seed=3, target=(2.35, 48.86), threads=1)["rms_m"] == r["rms_m"]
    with pytest.raises(TypeError, match="trials"):
        dtfo.simulate(trials=2.5)


def test_errors_that_weigh_nothing_are_refused(dtfo):
    # every sigma zero: the map's GDOP 0 stands, no fix can be weighed
    doc = dtfo.as_dict()
    doc["errors"] = {k: 0.0 for k in ("sigma_time_s", "sigma_freq_hz", "sigma_sat_pos_m",
                                      "sigma_sat_vel_mps")}
    s = gdop.Scenario.from_dict(doc, "zero.toml")
    assert s.ellipse(target=(2.35, 48.86)).gdop_m == 0.0
    says = r"the measurements carry no error \(every sigma is zero\)"
    with pytest.raises(ValueError, match=says):
        s.simulate(trials=10, target=(2.35, 48.86))
    with pytest.raises(ValueError, match=says):
        s.locate({"m1": [1000.0], "m2": [0.5]})
