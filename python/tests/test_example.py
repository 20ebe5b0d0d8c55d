"""The example script runs as the README says and writes its pictures."""

import os
import subprocess
import sys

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
