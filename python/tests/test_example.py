"""The example script runs as the README says and writes its pictures."""

import importlib.util
import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import repo_path


def test_example_writes_its_plots(tmp_path):
    env = dict(os.environ, MPLBACKEND="Agg")
    run = subprocess.run([sys.executable, repo_path("examples", "python_map.py"), str(tmp_path)],
                         env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert "GDOP over the area" in run.stdout
    assert "timeline: best epoch 2026-12-24T" in run.stdout
    for name in ("python_map.png", "python_scenario.png", "python_timeline.png",
                 "python_best.png"):
        with open(tmp_path / name, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n"


def test_example_plots_km_with_coastlines():
    """The colour scale is GDOP in km over the map's range (not the log of
    it), and the coastlines are drawn over the area."""
    pytest.importorskip("matplotlib")
    xr = pytest.importorskip("xarray")
    found = importlib.util.spec_from_file_location("python_map", repo_path("examples",
                                                                          "python_map.py"))
    example = importlib.util.module_from_spec(found)
    found.loader.exec_module(example)
    lat, lon = np.arange(35.0, 60.5, 2.5), np.arange(-10.0, 30.5, 2.5)
    m = 9000.0 + 100.0 * np.add.outer(lat - 35.0, np.abs(lon))
    fig = example.map_figure(xr.DataArray(m, dims=("lat", "lon"),
                                          coords={"lat": lat, "lon": lon}), "t")
    ax, bar = fig.axes
    assert bar.get_ylabel() == "GDOP (km)"
    mesh = ax.collections[0]
    assert (mesh.norm.vmin, mesh.norm.vmax) == (m.min() / 1000.0, m.max() / 1000.0)
    if importlib.util.find_spec("geopandas"):
        assert len(ax.collections) >= 2  # the coastlines
    assert ax.get_xlim() == (-11.25, 31.25)  # the map's extent kept
