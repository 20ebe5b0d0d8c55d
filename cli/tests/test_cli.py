#!/usr/bin/env python3
"""End-to-end tests of the gdop tool.

Runs the built program on scenario files and reads its outputs with real
readers: gdalinfo and gdal_translate for the GeoTIFF, json for the GeoJSON,
xml.etree for the KML, csv for the CSV. Map and ellipse values are compared
with what the library's exports return for the same scenario (written by
cli_export_dump), bit for bit.

    test_cli.py --gdop PATH --dump PATH --examples DIR [unittest args...]
"""
import argparse
import csv
import json
import math
import os
import re
import shutil
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

GDOP = DUMP = EXAMPLES = None
GEOMETRIES = ("2x1d", "dtfo", "2dfo")


def run(*args, check=False, **kw):
    p = subprocess.run([GDOP, *map(str, args)], capture_output=True, text=True, **kw)
    if check and p.returncode != 0:
        raise AssertionError("gdop %s failed (%d):\n%s" % (" ".join(map(str, args)), p.returncode, p.stderr))
    return p


def bits(v):
    """The 64 bits of a double: equal bits means the same value, NaN included."""
    return struct.unpack("<Q", struct.pack("<d", v))[0]


def same_bits(a, b):
    # Any NaN equals any NaN here: the library's NaN is one quiet NaN, but
    # text round trips need not keep its payload.
    if math.isnan(a) and math.isnan(b):
        return True
    return bits(a) == bits(b)


def export_map(scenario, tmp):
    out = os.path.join(tmp, "export_map.bin")
    subprocess.run([DUMP, scenario, "map", out], check=True)
    with open(out, "rb") as f:
        data = f.read()
    n_lat, n_lon = struct.unpack_from("<ii", data, 0)
    values = struct.unpack_from("<%dd" % (n_lat * n_lon), data, 8)
    return n_lat, n_lon, values


def signed_area(ring):
    """Shoelace area of a closed (lon, lat) ring, positive counter-clockwise."""
    return 0.5 * sum(ring[k][0] * ring[k + 1][1] - ring[k + 1][0] * ring[k][1] for k in range(len(ring) - 1))


def export_ellipse(scenario, tmp):
    out = os.path.join(tmp, "export_ellipse.bin")
    subprocess.run([DUMP, scenario, "ellipse", out], check=True)
    with open(out, "rb") as f:
        data = f.read()
    (count,) = struct.unpack_from("<i", data, 0)
    return struct.unpack_from("<%dd" % count, data, 4)


def axis(lo, step, n):
    """The library's axis: repeated addition from the minimum."""
    out, v = [], lo
    for _ in range(n):
        out.append(v)
        v = v + step
    return out


def read_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], [[float(x) for x in r] for r in rows[1:]]


def example(name):
    return os.path.join(EXAMPLES, name + ".toml")


def small_copy(tmp, name, step=1.0, extra=""):
    """An example with a coarser grid, so tests stay fast."""
    with open(example(name)) as f:
        text = f.read()
    text = re.sub(r"(?m)^step_deg\s*=.*$", "step_deg = %r" % step, text)
    path = os.path.join(tmp, name + ".toml")
    with open(path, "w") as f:
        f.write(text + extra)
    return path


class Temp_Dir_Test(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="gdop-cli-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def files(self):
        return sorted(os.listdir(self.tmp))


class Usage(unittest.TestCase):
    def test_help_and_version(self):
        cases = [
            (["--help"], 0, ["map", "ellipse"]),
            (["map", "--help"], 0, ["--by-source", "--threads", "--area", "--step", ".tif"]),
            (["ellipse", "--help"], 0, ["--target", "--probability", ".geojson"]),
            (["--version"], 0, ["gdop 1."]),
        ]
        for args, code, words in cases:
            with self.subTest(args=args):
                p = run(*args)
                self.assertEqual(p.returncode, code, p.stderr)
                for w in words:
                    self.assertIn(w, p.stdout)

    def test_options_anywhere(self):
        # Each -o takes one value, so the scenario may follow it.
        tmp = tempfile.mkdtemp(prefix="gdop-cli-")
        try:
            a, b = os.path.join(tmp, "a.csv"), os.path.join(tmp, "b.tif")
            run("map", "-o", a, small_copy(tmp, "2x1d", step=2.0), "-o", b, "-q", check=True)
            self.assertEqual(sorted(os.listdir(tmp)), ["2x1d.toml", "a.csv", "b.qml", "b.tif"])
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def test_bad_usage_exits_2(self):
        for args in ([], ["frobnicate"], ["map"], ["map", example("2x1d")], ["map", example("2x1d"), "-o"]):
            with self.subTest(args=args):
                p = run(*args)
                self.assertEqual(p.returncode, 2, p.stdout + p.stderr)
                self.assertIn("gdop", p.stderr)


# A complete, valid 2X1D file that the bad cases below alter.
GOOD_2X1D = """geometry = "2X1D"
[sat1]
geostationary_lon_deg = 10.0
[sat2]
geostationary_lon_deg = 13.0
[station1]
lon_deg = 11.58
lat_deg = 48.14
height_m = 520.0
[station2]
lon_deg = 8.68
lat_deg = 50.11
[errors]
sigma_time_s = 1e-6
sigma_sat_pos_m = 100.0
[map]
lat_min_deg = 40.0
lat_max_deg = 50.0
lon_min_deg = 0.0
lon_max_deg = 20.0
step_deg = 2.0
[ellipse]
target_lon_deg = 16.0
target_lat_deg = 48.0
probability = 0.5
"""

GOOD_DTFO = """geometry = "DTFO"
[sat1]
geostationary_lon_deg = 10.0
velocity_mps = [0.4, -1.1, 2.6]
[sat2]
geostationary_lon_deg = 13.0
velocity_mps = [-0.7, 0.5, -1.8]
[station]
lon_deg = 8.68
lat_deg = 50.11
[errors]
sigma_time_s = 1e-6
sigma_freq_hz = 0.01
sigma_sat_pos_m = 100.0
sigma_sat_vel_mps = 0.001
[carriers]
freq_uplink_hz = 14.25e9
freq_downlink_hz = 11.45e9
[map]
lat_min_deg = 40.0
lat_max_deg = 50.0
lon_min_deg = 0.0
lon_max_deg = 20.0
step_deg = 2.0
"""


def alter(text, old, new):
    assert old in text, old
    return text.replace(old, new, 1)


def line_of(text, needle):
    """1-based line of the first line containing needle in text."""
    for k, line in enumerate(text.splitlines(), 1):
        if needle in line:
            return k
    raise AssertionError(needle)


class Scenario_Errors(Temp_Dir_Test):
    """Bad files: a message naming file, key and line; exit 1; no file left."""

    def cases(self):
        g, d = GOOD_2X1D, GOOD_DTFO
        # name, text, command, extra args, words expected in the message, line (or None)
        t = []
        bad = alter(g, "sigma_time_s = 1e-6", "sigma_time_s = 1e-6 +")
        t.append(("syntax", bad, "map", [], [], line_of(bad, "sigma_time_s")))
        bad = alter(g, '"2X1D"', '"3D"')
        t.append(("unknown_geometry", bad, "map", [], ["geometry", "2X1D"], 1))
        bad = alter(g, "sigma_time_s = 1e-6\n", "")
        t.append(("missing_key", bad, "map", [], ["errors.sigma_time_s", "missing"], None))
        bad = alter(g, "sigma_time_s", "sigma_tme_s")
        t.append(("misspelt_key", bad, "map", [], ["errors.sigma_tme_s", "unknown key"], line_of(bad, "sigma_tme_s")))
        bad = alter(g, "sigma_sat_pos_m = 100.0", "sigma_sat_pos_m = -1.0")
        t.append(("negative_sigma", bad, "map", [], ["errors.sigma_sat_pos_m", ">= 0"], line_of(bad, "sigma_sat_pos_m")))
        bad = alter(g, "step_deg = 2.0", "step_deg = 0.0")
        t.append(("zero_step", bad, "map", [], ["step", "> 0"], line_of(bad, "step_deg")))
        bad = alter(g, "step_deg = 2.0", "step_deg = -0.5")
        t.append(("negative_step", bad, "map", [], ["step", "> 0"], line_of(bad, "step_deg")))
        bad = alter(g, "step_deg = 2.0", "step_deg = nan")
        t.append(("nan_step", bad, "map", [], ["map.step_deg", "finite"], line_of(bad, "step_deg")))
        bad = alter(g, "lat_max_deg = 50.0", "lat_max_deg = inf")
        t.append(("infinite_bound", bad, "map", [], ["map.lat_max_deg", "finite"], line_of(bad, "lat_max_deg")))
        bad = alter(g, "step_deg = 2.0", "step_deg = 1e-6")
        t.append(("too_many_nodes", bad, "map", [], ["too many nodes"], line_of(bad, "step_deg")))
        bad = alter(g, "lat_min_deg = 40.0", "lat_min_deg = 55.0")
        t.append(("reversed_area", bad, "map", [], ["lat_min_deg", "exceeds"], None))
        bad = alter(g, "probability = 0.5", "probability = 1.0")
        t.append(("probability_one", bad, "ellipse", [], ["probability", "[0, 1)"], line_of(bad, "probability")))
        bad = alter(g, "probability = 0.5", "probability = -0.1")
        t.append(("probability_negative", bad, "ellipse", [], ["probability", "[0, 1)"], line_of(bad, "probability")))
        bad = alter(g, "geostationary_lon_deg = 13.0", "geostationary_lon_deg = 10.0")
        t.append(("coincident_satellites", bad, "map", [], ["sat1", "sat2", "coincide"], None))
        bad = alter(g, "geostationary_lon_deg = 13.0", "position_m = [1.0, 2.0]")
        t.append(("short_vector", bad, "map", [], ["sat2.position_m", "3 numbers"], line_of(bad, "position_m")))
        bad = alter(g, "geostationary_lon_deg = 13.0", "position_m = [1000.0, 2000.0, 3000.0]")
        t.append(("satellite_inside_earth", bad, "map", [], ["sat2.position_m", "above the Earth"], line_of(bad, "position_m")))
        bad = alter(g, "geostationary_lon_deg = 13.0", "geostationary_lon_deg = 13.0\nposition_m = [4e7, 1e7, 0.0]")
        t.append(("two_positions", bad, "map", [], ["sat2", "exactly one"], None))
        bad = alter(g, "lat_deg = 48.14", 'lat_deg = "north"')
        t.append(("string_for_number", bad, "map", [], ["station1.lat_deg", "number"], line_of(bad, '"north"')))
        bad = alter(g, "lat_deg = 48.14", "lat_deg = 98.14")
        t.append(("latitude_range", bad, "map", [], ["station1.lat_deg", "[-90, 90]"], line_of(bad, "98.14")))
        bad = alter(g, "[sat1]\ngeostationary_lon_deg = 10.0\n", "[sat1]\ngeostationary_lon_deg = 10.0\nvelocity_mps = [0.0, 0.0, 1.0]\n")
        t.append(("velocity_in_2x1d", bad, "map", [], ["sat1.velocity_mps", "unknown key", "2X1D"], line_of(bad, "velocity_mps")))
        bad = g + "[reference]\nlon_deg = 11.0\nlat_deg = 48.0\nsigma_freq_hz = 0.01\n"
        t.append(("reference_sigma_unread", bad, "map", [], ["reference.sigma_freq_hz", "unknown key", "2X1D"], line_of(bad, "sigma_freq_hz")))
        bad = g.split("[map]")[0]
        t.append(("no_area", bad, "map", [], ["no map area", "--area"], None))
        bad = alter(d, "freq_uplink_hz = 14.25e9", "freq_uplink_hz = 0.0")
        t.append(("zero_uplink", bad, "map", [], ["carriers.freq_uplink_hz", "> 0"], line_of(bad, "freq_uplink_hz")))
        bad = alter(alter(d, "[0.4, -1.1, 2.6]", "[0.0, 0.0, 0.0]"), "[-0.7, 0.5, -1.8]", "[0, 0, 0]")
        t.append(("no_velocity", bad, "map", [], ["velocity is zero"], None))
        bad = alter(d, "sigma_freq_hz = 0.01\n", "")
        t.append(("dtfo_missing_freq_sigma", bad, "map", [], ["errors.sigma_freq_hz", "missing"], None))
        t.append(("override_step", g, "map", ["--step", "0"], ["--step", "> 0"], None))
        t.append(("override_probability", g, "ellipse", ["--probability", "1.5"], ["--probability", "[0, 1)"], None))
        t.append(("override_area", g, "map", ["--area", "50", "40", "0", "20"], ["--area", "exceeds"], None))
        located = ["--measurements", os.path.join(EXAMPLES, "dtfo_measurements.csv"), "--probability"]
        for name, p in (("one", "1"), ("zero", "0"), ("nan", "nan"), ("above_one", "1.5")):
            t.append(("locate_probability_" + name, d, "locate", located + [p],
                      ["--probability", "(0, 1)", "got " + p], None))
        return t

    def test_table(self):
        for name, text, command, extra, words, line in self.cases():
            with self.subTest(case=name):
                for f in self.files():
                    os.remove(os.path.join(self.tmp, f))
                path = os.path.join(self.tmp, "bad.toml")
                with open(path, "w") as f:
                    f.write(text)
                outs = ["out.tif", "out.csv", "out.png"] if command == "map" else ["out.geojson", "out.kml", "out.csv"]
                args = [command, path, *extra]
                for o in outs:
                    args += ["-o", os.path.join(self.tmp, o)]
                p = run(*args)
                self.assertEqual(p.returncode, 1, p.stderr)
                msg = p.stderr
                if not any(w.startswith("--") for w in words):
                    self.assertIn(path, msg)
                for w in words:
                    self.assertIn(w, msg)
                if line is not None:
                    self.assertRegex(msg, re.escape(path) + ":%d:\\d+:" % line)
                self.assertEqual(self.files(), ["bad.toml"], "files left behind: %s" % msg)

    def test_unreadable_file(self):
        p = run("map", os.path.join(self.tmp, "none.toml"), "-o", os.path.join(self.tmp, "x.csv"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("none.toml", p.stderr)
        self.assertEqual(self.files(), [])

    def test_bad_outputs_leave_nothing(self):
        good = os.path.join(self.tmp, "good.toml")
        with open(good, "w") as f:
            f.write(GOOD_2X1D)
        cases = [
            ("unknown_extension", [os.path.join(self.tmp, "a.csv"), os.path.join(self.tmp, "a.xyz")], ".xyz"),
            ("missing_directory", [os.path.join(self.tmp, "a.csv"), os.path.join(self.tmp, "no", "a.tif")], "no/a.tif"),
            ("same_output_twice", [os.path.join(self.tmp, "a.csv"), os.path.join(self.tmp, "a.csv")], "twice"),
        ]
        for name, outs, word in cases:
            with self.subTest(case=name):
                args = ["map", good]
                for o in outs:
                    args += ["-o", o]
                p = run(*args)
                self.assertEqual(p.returncode, 1)
                self.assertIn(word, p.stderr)
                self.assertEqual(self.files(), ["good.toml"])

    def test_picture_needs_two_by_two(self):
        good = os.path.join(self.tmp, "good.toml")
        with open(good, "w") as f:
            f.write(GOOD_2X1D)
        p = run("map", good, "--area", "40", "40", "0", "20", "-o", os.path.join(self.tmp, "a.png"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("2 rows and 2 columns", p.stderr)
        self.assertEqual(self.files(), ["good.toml"])

    def test_singular_target(self):
        # A target on station1 itself: a zero distance, no finite fix.
        good = os.path.join(self.tmp, "good.toml")
        with open(good, "w") as f:
            f.write(alter(GOOD_2X1D, "height_m = 520.0", "height_m = 0.0"))
        p = run("ellipse", good, "--target", "11.58", "48.14", "-o", os.path.join(self.tmp, "e.geojson"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("cannot locate", p.stderr)
        self.assertEqual(self.files(), ["good.toml"])


def sanitized():
    """Whether the program runs under a sanitizer (the test presets set these)."""
    return any(v in os.environ for v in ("ASAN_OPTIONS", "TSAN_OPTIONS"))


class Hostile(Temp_Dir_Test):
    """Hostile input, one test per class: a clear message, exit status 1, no
    file written, and an output file that already exists left as it was."""

    KEEP = "an existing file that a failed run must not touch\n"

    def write(self, name, text):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def refused(self, args, words, keep=(), **kw):
        """Run gdop with args; it must fail naming words, leave the directory
        as it was and every file in keep with its old contents."""
        for k in keep:
            self.write(k, self.KEEP)
        before = self.files()
        p = run(*args, **kw)
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertTrue(p.stderr.startswith("gdop: "), p.stderr)
        for w in words:
            self.assertIn(w, p.stderr)
        self.assertNotIn("Traceback", p.stderr)
        self.assertEqual(self.files(), before, "files written: %s" % p.stderr)
        for k in keep:
            with open(os.path.join(self.tmp, k)) as f:
                self.assertEqual(f.read(), self.KEEP, k)
        return p

    def refused_text(self, text, words, command="map"):
        path = self.write("bad.toml", text)
        outs = ["out.tif", "out.csv"] if command == "map" else ["out.geojson", "out.csv"]
        args = [command, path, "-q"]
        for o in outs:
            args += ["-o", os.path.join(self.tmp, o)]
        return self.refused(args, [path] + words, keep=["out.csv"])

    def test_wrong_types(self):
        g = GOOD_2X1D
        cases = [
            ("string_for_number", alter(g, "lat_deg = 48.14", 'lat_deg = "48.14"'), ["station1.lat_deg", "must be a number"]),
            ("bool_for_number", alter(g, "sigma_time_s = 1e-6", "sigma_time_s = true"), ["errors.sigma_time_s", "must be a number"]),
            ("date_for_number", alter(g, "lon_deg = 8.68", "lon_deg = 1979-05-27"), ["station2.lon_deg", "must be a number"]),
            ("array_for_number", alter(g, "step_deg = 2.0", "step_deg = [2.0]"), ["map.step_deg", "must be a number"]),
            ("number_for_string", alter(g, '"2X1D"', "2"), ["geometry", "must be one of"]),
            ("number_for_name", alter(g, "[station2]\n", "[station2]\nname = 7\n"), ["station2.name", "must be a string"]),
            ("number_for_table", alter(alter(g, "[sat2]\ngeostationary_lon_deg = 13.0\n", ""), "[sat1]", "sat2 = 13.0\n[sat1]"), ["sat2", "must be a table"]),
            ("array_of_tables", alter(g, "[sat1]", "[[sat1]]"), ["sat1", "must be a table"]),
            ("table_for_candidates", g + '[candidates]\nreplaces = "sat2"\n', ["candidates", "must be an array of tables ([[candidates]])"]),
            ("number_for_calibrator", "calibrator = 3\n" + g, ["calibrator", "must be an array of tables ([[calibrator]])"]),
            ("strings_in_vector", alter(g, "geostationary_lon_deg = 13.0", 'position_m = ["x", "y", "z"]'), ["sat2.position_m[0]", "must be a number"]),
        ]
        for name, text, words in cases:
            with self.subTest(case=name):
                self.refused_text(text, words)

    def test_missing_keys(self):
        g, d = GOOD_2X1D, GOOD_DTFO
        cases = [
            ("geometry", alter(g, 'geometry = "2X1D"\n', ""), ["geometry", "missing"]),
            ("table", alter(g, "[errors]\nsigma_time_s = 1e-6\nsigma_sat_pos_m = 100.0\n", ""), ["errors.sigma_time_s", "missing"]),
            ("station_table", alter(g, "[station2]\nlon_deg = 8.68\nlat_deg = 50.11\n", ""), ["station2", "missing table"]),
            ("satellite_place", alter(g, "geostationary_lon_deg = 13.0\n", ""), ["sat2", "exactly one"]),
            ("station_latitude", alter(g, "lat_deg = 50.11\n", ""), ["station2.lat_deg", "missing"]),
            ("map_step", alter(g, "step_deg = 2.0\n", ""), ["map.step_deg", "missing"]),
            ("dtfo_velocity", alter(d, "velocity_mps = [0.4, -1.1, 2.6]\n", ""), ["sat1.velocity_mps", "missing"]),
            ("dtfo_carriers", d.split("[carriers]")[0] + "[map]" + d.split("[map]")[1], ["carriers.freq_uplink_hz", "missing"]),
        ]
        for name, text, words in cases:
            with self.subTest(case=name):
                self.refused_text(text, words)

    def test_absurd_sizes(self):
        g = GOOD_2X1D
        cases = [
            ("nodes_beyond_limit", alter(g, "step_deg = 2.0", "step_deg = 1e-6"), ["too many nodes"]),
            ("nodes_beyond_int", alter(g, "step_deg = 2.0", "step_deg = 1e-300"), ["too many nodes"]),
            ("integer_beyond_64_bits", alter(g, "height_m = 520.0", "height_m = 99999999999999999999"), ["64 bits"]),
            ("float_beyond_double", alter(g, "lat_max_deg = 50.0", "lat_max_deg = 1e999"), ["1e999", "could not be interpreted"]),
            ("longitude_span", alter(g, "lon_max_deg = 20.0", "lon_max_deg = 1e300"), ["longitudes"]),
            ("latitude_huge", alter(g, "lat_deg = 48.14", "lat_deg = 1e308"), ["station1.lat_deg", "[-90, 90]"]),
            ("satellite_longitude", alter(g, "geostationary_lon_deg = 13.0", "geostationary_lon_deg = -1e300"), ["sat2.geostationary_lon_deg"]),
            ("long_name", alter(g, "[station2]\n", "[station2]\nname = \"%s\"\nbogus = 1\n" % ("x" * 1000000)), ["station2.bogus", "unknown key"]),
        ]
        for name, text, words in cases:
            with self.subTest(case=name):
                self.refused_text(text, words)
        # The same through the command line.
        good = self.write("good.toml", g)
        self.refused(["map", good, "--step", "1e-9", "-o", os.path.join(self.tmp, "out.csv")],
                     ["--step", "too many nodes"], keep=["out.csv"])
        self.refused(["map", good, "--area", "-90", "90", "-1e308", "1e308", "-o", os.path.join(self.tmp, "out.csv")],
                     ["--area", "longitudes"], keep=["out.csv"])

    def test_implausible_values(self):
        # Values each finite, whose squares, norms or sums overflow, or that put a
        # station where every range is zero: refused by key and line.
        g, d = GOOD_2X1D, GOOD_DTFO
        low = alter(alter(g, "geostationary_lon_deg = 10.0", "position_m = [6379137.4, 0.0, 0.0]"),
                    "lon_deg = 8.68\nlat_deg = 50.11", "lon_deg = 0.0\nlat_deg = 0.0\nheight_m = 1000.0")
        cases = [
            ("position_norm_overflows", alter(g, "geostationary_lon_deg = 13.0", "position_m = [41084589.0, 1e308, 0.0]"),
             "position_m", ["sat2.position_m", "1000000000 m of the Earth's centre"]),
            ("position_beyond_moon", alter(g, "geostationary_lon_deg = 13.0", "position_m = [9e8, 9e8, 0.0]"),
             "position_m", ["sat2.position_m", "|position|"]),
            ("station_height_huge", alter(g, "height_m = 520.0", "height_m = 1e308"),
             "height_m", ["station1.height_m", "station height"]),
            ("station_at_centre", alter(g, "height_m = 520.0", "height_m = -6378137.4"),
             "height_m", ["station1.height_m", "station height"]),
            ("station_at_satellite", low, "[station2]", ["station2", "at satellite 'sat1'"]),
            ("sigma_time_huge", alter(g, "sigma_time_s = 1e-6", "sigma_time_s = 1e308"),
             "sigma_time_s", ["errors.sigma_time_s", "timing error"]),
            ("sigma_position_huge", alter(g, "sigma_sat_pos_m = 100.0", "sigma_sat_pos_m = 1e308"),
             "sigma_sat_pos_m", ["errors.sigma_sat_pos_m"]),
            ("sigma_frequency_huge", alter(d, "sigma_freq_hz = 0.01", "sigma_freq_hz = 1e308"),
             "sigma_freq_hz", ["errors.sigma_freq_hz"]),
            ("sigma_velocity_huge", alter(d, "sigma_sat_vel_mps = 0.001", "sigma_sat_vel_mps = 1e308"),
             "sigma_sat_vel_mps", ["errors.sigma_sat_vel_mps"]),
            ("uplink_huge", alter(d, "freq_uplink_hz = 14.25e9", "freq_uplink_hz = 1e308"),
             "freq_uplink_hz", ["carriers.freq_uplink_hz", "carrier frequency"]),
            ("downlink_tiny", alter(d, "freq_downlink_hz = 11.45e9", "freq_downlink_hz = 1e-300"),
             "freq_downlink_hz", ["carriers.freq_downlink_hz", "carrier frequency"]),
            ("velocity_huge", alter(d, "[0.4, -1.1, 2.6]", "[1e308, -1.1, 2.6]"),
             "velocity_mps", ["sat1.velocity_mps", "satellite speed"]),
        ]
        for name, text, needle, words in cases:
            with self.subTest(case=name):
                p = self.refused_text(text, words)
                path = os.path.join(self.tmp, "bad.toml")
                self.assertRegex(p.stderr, re.escape(path) + ":%d:\\d+:" % line_of(text, needle))

    def test_deep_and_long_text(self):
        # Dotted keys and headers 50,000 levels deep overflowed the TOML
        # parser's stack (exit 139); a long array was built whole before its
        # key was looked at. Both are refused before the parser runs.
        g = GOOD_2X1D
        many = ", ".join(["1.0"] * 100000)
        cases = [
            ("deep_dotted_key", "a" + ".a" * 50000 + " = 1\n" + g, ["1:", "nested more than 16 levels"]),
            ("deep_header", g + "[" + "a." * 50000 + "a]\n", ["nested more than 16 levels"]),
            ("deep_inline_key", g + "x = {" + "b." * 50000 + "b = 1}\n", ["nested more than 16 levels"]),
            ("deep_arrays", g + "x = " + "[" * 50000 + "]" * 50000 + "\n", ["nested more than 8"]),
            ("long_array", alter(g, "geostationary_lon_deg = 13.0", "position_m = [%s]" % many),
             ["an array of more than 64 values"]),
        ]
        for name, text, words in cases:
            with self.subTest(case=name):
                self.refused_text(text, words)

    def test_scenario_not_a_regular_file(self):
        # /dev/zero read until memory ran out, a pipe without writer hung, a
        # directory read as an empty file ("key 'geometry': missing").
        os.mkdir(os.path.join(self.tmp, "dir.toml"))
        os.mkfifo(os.path.join(self.tmp, "fifo.toml"))
        big = self.write("big.toml", GOOD_2X1D + "#" * (4 << 20) + "\n")
        huge = self.write("huge.toml", GOOD_2X1D + "x = [" + "0," * 20000000 + "]\n")
        cases = [
            ("directory", os.path.join(self.tmp, "dir.toml"), ["is a directory"]),
            ("device", "/dev/zero", ["not a regular file"]),
            ("pipe", os.path.join(self.tmp, "fifo.toml"), ["not a regular file"]),
            ("above_size_limit", big, ["more than the limit of 4194304 bytes"]),
            ("array_of_2e7_numbers", huge, ["more than the limit of 4194304 bytes"]),
        ]
        for name, path, words in cases:
            with self.subTest(case=name):
                start = time.time()
                self.refused(["map", path, "-q", "-o", os.path.join(self.tmp, "out.csv")], [path] + words,
                             keep=["out.csv"], timeout=20)
                self.assertLess(time.time() - start, 5.0)

    @unittest.skipIf(sanitized(), "sanitizer runtimes reserve more address space than any limit")
    def test_map_larger_than_memory(self):
        # 11588 x 23175 = 268,551,900 nodes, about 2^28, below the library's
        # limit of 2^29, need 2 GiB (6 GiB by source); under a 1 GiB address-space
        # limit that must be refused before anything is allocated, not end
        # in an out-of-memory kill. Nothing of that size is ever touched.
        import resource
        good = self.write("good.toml", alter(GOOD_2X1D, "step_deg = 2.0", "step_deg = 0.000863"))
        limit = 1 << 30

        def cap():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        for extra in ([], ["--by-source"]):
            with self.subTest(extra=extra):
                start = time.time()
                p = self.refused(["map", good, *extra, "-q", "-o", os.path.join(self.tmp, "out.tif"),
                                  "-o", os.path.join(self.tmp, "out.csv")],
                                 [good, "map.step_deg", "GiB of memory", "11588 x 23175 nodes", "larger step"],
                                 keep=["out.csv"], preexec_fn=cap)
                self.assertIn("more than the 1.0 GiB", p.stderr)
                self.assertLess(time.time() - start, 10.0)

    @unittest.skipIf(sanitized(), "sanitizer runtimes reserve more address space than any limit")
    def test_memory_message_tells_need_from_limit(self):
        # 268,551,900 nodes need 2,148,415,200 bytes (2.00089 GiB), the
        # limit is 2,148,000,000 (2.00050 GiB): one decimal shows both as 2.0.
        import resource
        good = self.write("good.toml", alter(GOOD_2X1D, "step_deg = 2.0", "step_deg = 0.000863"))
        limit = 2148000000

        def cap():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        p = self.refused(["map", good, "-q", "-o", os.path.join(self.tmp, "out.csv")],
                         [good, "map.step_deg", "GiB of memory"], keep=["out.csv"], preexec_fn=cap)
        m = re.search(r"needs ([0-9.]+) GiB .* more than the ([0-9.]+) GiB", p.stderr)
        self.assertIsNotNone(m, p.stderr)
        self.assertGreater(float(m.group(1)), float(m.group(2)), p.stderr)

    def test_unwritable_outputs(self):
        good = self.write("good.toml", GOOD_2X1D)
        os.mkdir(os.path.join(self.tmp, "dir.csv"))
        os.mkfifo(os.path.join(self.tmp, "fifo.csv"))
        locked = os.path.join(self.tmp, "locked")
        os.mkdir(locked)
        os.chmod(locked, 0o555)
        # root writes into any directory: then a file system that takes no new files.
        locked = next((d for d in (locked, "/sys", "/proc") if not creatable(d)), None)
        cases = [
            ("missing_directory", os.path.join(self.tmp, "none", "a.csv"), ["none/a.csv", "cannot create"]),
            ("output_is_directory", os.path.join(self.tmp, "dir.csv"), ["dir.csv", "is a directory"]),
            ("output_is_fifo", os.path.join(self.tmp, "fifo.csv"), ["fifo.csv", "not a regular file"]),
            ("file_as_directory", os.path.join(good, "a.csv"), ["good.toml/a.csv", "cannot create"]),
        ]
        if locked:
            cases.append(("unwritable_directory", os.path.join(locked, "a.csv"), [locked + "/a.csv", "cannot create"]))
        else:
            print("no unwritable directory found; case skipped", file=sys.stderr)
        for name, out, words in cases:
            with self.subTest(case=name):
                # A good output named first must not be written either.
                self.refused(["map", good, "-q", "-o", os.path.join(self.tmp, "out.csv"), "-o", out], words,
                             keep=["out.csv"])
                self.refused(["ellipse", good, "-q", "-o", os.path.join(self.tmp, "out.csv"),
                              "-o", out], words, keep=["out.csv"])
        os.chmod(os.path.join(self.tmp, "locked"), 0o755)

    def test_existing_output(self):
        # Replaced whole on success (a rename: never half-written), kept on failure.
        good = self.write("good.toml", GOOD_2X1D)
        out = os.path.join(self.tmp, "out.csv")
        self.refused(["map", self.write("bad.toml", alter(GOOD_2X1D, "step_deg = 2.0", "step_deg = 0")),
                      "-o", out], ["step"], keep=["out.csv"])
        os.chmod(out, 0o444)
        inode = os.stat(out).st_ino
        run("map", good, "-q", "-o", out, check=True)
        with open(out) as f:
            self.assertTrue(f.read().startswith("lat_deg,lon_deg,gdop_m\n"))
        self.assertNotEqual(os.stat(out).st_ino, inode)  # a new file renamed over the old one
        self.assertEqual(os.stat(out).st_mode & 0o777, 0o666 & ~umask())
        self.assertEqual(self.files(), ["bad.toml", "good.toml", "out.csv"])

    def test_output_is_the_scenario(self):
        # A scenario named like an output, by its name, another spelling, a
        # hard link or a symbolic link: refused, the scenario kept.
        scen = self.write("s.csv", GOOD_2X1D)
        os.link(scen, os.path.join(self.tmp, "hard.csv"))
        os.symlink("s.csv", os.path.join(self.tmp, "soft.csv"))
        for out in ("s.csv", "./s.csv", "hard.csv", "soft.csv"):
            with self.subTest(output=out):
                self.refused(["map", "s.csv", "-q", "-o", "other.csv", "-o", out], ["is the scenario file"],
                             cwd=self.tmp)
                with open(scen) as f:
                    self.assertEqual(f.read(), GOOD_2X1D)

    def test_symlink_at_output_not_followed(self):
        # An output name that is a symbolic link: the link is replaced by the
        # new file, and the file it pointed to is left as it was.
        good = self.write("good.toml", GOOD_2X1D)
        victim = self.write("victim.txt", self.KEEP)
        out = os.path.join(self.tmp, "out.csv")
        os.symlink(victim, out)
        run("map", good, "-q", "-o", out, check=True)
        self.assertFalse(os.path.islink(out))
        with open(victim) as f:
            self.assertEqual(f.read(), self.KEEP)
        with open(out) as f:
            self.assertTrue(f.read().startswith("lat_deg,lon_deg,gdop_m\n"))

    def test_long_output_names(self):
        # Up to the file system's limit of 255 bytes, whatever the temporary name needs.
        good = self.write("good.toml", GOOD_2X1D)
        for length in (240, 255):
            with self.subTest(length=length):
                outs = [os.path.join(self.tmp, "x" * (length - len(e)) + e) for e in (".csv", ".tif", ".geojson")]
                args = ["map", good, "-q"]
                for o in outs:
                    args += ["-o", o]
                run(*args, check=True)
                for o in outs + [outs[1][:-4] + ".qml"]:  # the GeoTIFF's QGIS style beside it
                    self.assertGreater(os.path.getsize(o), 0)
                    os.remove(o)
                self.assertEqual(self.files(), ["good.toml"])

    def test_odd_characters_in_paths(self):
        names = ["with space", "unicod\u00e9 \u5730\u56fe", "-leading-dash", "new\nline", "quote'\"", "semi;colon $HOME"]
        for name in names:
            with self.subTest(name=name):
                for f in self.files():
                    os.remove(os.path.join(self.tmp, f))
                scen = self.write(name + ".toml", GOOD_2X1D)
                out = os.path.join(self.tmp, name + ".csv")
                ell = os.path.join(self.tmp, name + ".geojson")
                # Paths relative to the directory, so a leading dash stays leading;
                # "--" ends the options before the scenario.
                rel = os.path.basename
                run("map", "-q", "-o", rel(out), "--", rel(scen), check=True, cwd=self.tmp)
                run("ellipse", "-q", "-o", rel(ell), "--", rel(scen), check=True, cwd=self.tmp)
                self.assertEqual(self.files(), sorted([rel(scen), rel(out), rel(ell)]))
                with open(ell) as f:
                    json.load(f)
                # Refused with the name as given in the message, and nothing left.
                bad = self.write(name + ".bad.toml", alter(GOOD_2X1D, "step_deg = 2.0", "step_deg = -1"))
                p = self.refused(["map", "-q", "-o", rel(out), "--", rel(bad)], [rel(bad) + ":", "step"],
                                 keep=[rel(out)], cwd=self.tmp)
                self.refused(["map", "-q", "-o", os.path.join(rel(out), "x.csv"), "--", rel(scen)],
                             ["cannot create"], cwd=self.tmp)
                self.refused(["map", "-q", "-o", rel(out), "--", name + ".none.toml"],
                             [name + ".none.toml", "cannot open"], cwd=self.tmp)


def creatable(directory):
    """Whether this process can create a file in directory (tried, then removed)."""
    probe = os.path.join(directory, ".gdop-probe-%d" % os.getpid())
    try:
        os.close(os.open(probe, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600))
    except OSError:
        return False
    os.remove(probe)
    return True


def umask():
    m = os.umask(0)
    os.umask(m)
    return m


class Overrides(Temp_Dir_Test):
    def test_area_and_step(self):
        path = os.path.join(self.tmp, "s.toml")
        with open(path, "w") as f:
            f.write(GOOD_2X1D)
        out = os.path.join(self.tmp, "m.csv")
        run("map", path, "--area", "-10", "-5", "-20", "-12", "--step", "0.5", "-o", out, check=True)
        _, rows = read_csv(out)
        self.assertEqual(len(rows), 11 * 17)
        self.assertEqual((rows[0][0], rows[0][1]), (-10.0, -20.0))
        self.assertEqual((rows[-1][0], rows[-1][1]), (-5.0, -12.0))

    def test_target_and_probability(self):
        path = os.path.join(self.tmp, "s.toml")
        with open(path, "w") as f:
            f.write(GOOD_2X1D.split("[ellipse]")[0])
        p = run("ellipse", path)
        self.assertEqual(p.returncode, 1)
        self.assertIn("no ellipse target", p.stderr)
        p = run("ellipse", path, "--target", "5", "45", "--probability", "0.9", check=True)
        self.assertIn("lon 5 deg, lat 45 deg", p.stdout)
        self.assertRegex(p.stdout, r"probability\s+0\.9\b")


class Map_Values(Temp_Dir_Test):
    """The CSV holds the export's values bit for bit at the library's nodes."""

    def test_csv_equals_export(self):
        for g in GEOMETRIES:
            with self.subTest(geometry=g):
                scen = small_copy(self.tmp, g, step=0.5)
                out = os.path.join(self.tmp, g + ".csv")
                run("map", scen, "-o", out, "--by-source", "-q", check=True)
                n_lat, n_lon, ref = export_map(scen, self.tmp)
                header, rows = read_csv(out)
                sources = ["noise_m", "sat_pos_m"] + (["sat_vel_m"] if g != "2x1d" else [])
                self.assertEqual(header, ["lat_deg", "lon_deg", "gdop_m"] + sources)
                self.assertEqual(len(rows), n_lat * n_lon)
                lats = axis(35.0, 0.5, n_lat)
                lons = axis(-10.0, 0.5, n_lon)
                for k, r in enumerate(rows):
                    i, j = divmod(k, n_lon)
                    self.assertTrue(same_bits(r[0], lats[i]) and same_bits(r[1], lons[j]), (k, r))
                    self.assertTrue(same_bits(r[2], ref[k]), (k, r[2], ref[k]))
                    # P is linear in the summed error terms: the traces add up.
                    total = sum(v * v for v in r[3:])
                    self.assertAlmostEqual(total / (r[2] * r[2]), 1.0, delta=1e-9)


    def test_picture(self):
        # The picture itself is looked at by people; here only that it is a
        # complete PNG of the intended size, for each geometry.
        for g in GEOMETRIES:
            with self.subTest(geometry=g):
                scen = small_copy(self.tmp, g, step=0.5)
                out = os.path.join(self.tmp, g + ".png")
                run("map", scen, "-o", out, "-q", check=True)
                with open(out, "rb") as f:
                    data = f.read()
                self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", data[16:24]), (1400, 1000))
                self.assertEqual(data[-8:-4], b"IEND")


    def test_names_drawn_literally(self):
        # PLplot reads '#' as an escape: "#[0x41]" would be drawn as "A" and
        # "#[0x110000]" (beyond Unicode) would send Pango invalid text.
        def picture(name):
            scen = os.path.join(self.tmp, "named.toml")
            with open(scen, "w") as f:
                f.write(alter(GOOD_2X1D, "[station1]\n", "[station1]\nname = %s\n" % json.dumps(name)))
            out = os.path.join(self.tmp, "named.png")
            p = run("map", scen, "-q", "-o", out, check=True)
            self.assertEqual(p.stderr, "", name)
            with open(out, "rb") as f:
                return f.read()

        plain = picture("A")
        for name in ("#[0x41]", "#[0x110000]", "#u#d#b#+#-#g"):
            with self.subTest(name=name):
                self.assertNotEqual(picture(name), plain)
        self.assertNotEqual(picture("A##"), picture("A#"))


class Threads(Temp_Dir_Test):
    """Any number of threads gives the single-threaded export's bits; 0 is
    every core, as the engine takes it."""

    def test_thread_counts(self):
        scen = small_copy(self.tmp, "dtfo", step=0.2)
        n_lat, n_lon, ref = export_map(scen, self.tmp)
        first = None
        for threads in (1, 2, 3, 5, 8, 13, 0):
            with self.subTest(threads=threads):
                out = os.path.join(self.tmp, "t%d.csv" % threads)
                run("map", scen, "-o", out, "--threads", threads, "--by-source", "-q", check=True)
                _, rows = read_csv(out)
                self.assertEqual(len(rows), n_lat * n_lon)
                for k, r in enumerate(rows):
                    self.assertTrue(same_bits(r[2], ref[k]), (threads, k))
                with open(out, "rb") as f:
                    text = f.read()
                if first is None:
                    first = text
                self.assertEqual(text, first, "by-source columns differ between thread counts")


def gdal_raw(tif, tmp):
    """Band-sequential float64 values of a GeoTIFF, read by GDAL itself."""
    raw = os.path.join(tmp, "raw.bin")
    subprocess.run(["gdal_translate", "-q", "-of", "ENVI", "-co", "INTERLEAVE=BSQ", tif, raw], check=True)
    with open(raw, "rb") as f:
        data = f.read()
    return struct.unpack("<%dd" % (len(data) // 8), data)


class GeoTIFF(Temp_Dir_Test):
    def test_georeferencing_and_values(self):
        for g in GEOMETRIES:
            with self.subTest(geometry=g):
                step = 0.5
                scen = small_copy(self.tmp, g, step=step)
                tif = os.path.join(self.tmp, g + ".tif")
                run("map", scen, "-o", tif, "--by-source", "--float64", "-q", check=True)
                n_lat, n_lon, ref = export_map(scen, self.tmp)
                info = json.loads(subprocess.run(["gdalinfo", "-json", tif], capture_output=True,
                                                 text=True, check=True).stdout)
                self.assertEqual(info["size"], [n_lon, n_lat])
                self.assertIn('ID["EPSG",4326]', info["coordinateSystem"]["wkt"])
                self.assertEqual(info["metadata"][""]["AREA_OR_POINT"], "Point")
                n_bands = 3 if g == "2x1d" else 4
                self.assertEqual(len(info["bands"]), n_bands)
                self.assertEqual(info["bands"][0]["type"], "Float64")
                self.assertEqual(info["bands"][0]["description"], "gdop_m")
                self.assertEqual(info["bands"][1]["description"], "noise_m")
                for b in info["bands"]:
                    self.assertTrue(math.isnan(float(b["noDataValue"])))
                # GDAL reports the area corners: nodes are pixel centres.
                ox, sx, _, oy, _, sy = info["geoTransform"]
                lats = axis(35.0, step, n_lat)
                lons = axis(-10.0, step, n_lon)
                self.assertEqual((sx, sy), (step, -step))
                self.assertAlmostEqual(ox + sx / 2, lons[0], delta=1e-12)
                self.assertAlmostEqual(oy + sy / 2, lats[-1], delta=1e-12)
                # The tie point itself is the north-western node, bit for bit.
                raw_gt = json.loads(subprocess.run(
                    ["gdalinfo", "-json", "--config", "GTIFF_POINT_GEO_IGNORE", "TRUE", tif],
                    capture_output=True, text=True, check=True).stdout)["geoTransform"]
                self.assertTrue(same_bits(raw_gt[0], lons[0]) and same_bits(raw_gt[3], lats[-1]), raw_gt)
                corners = info["cornerCoordinates"]
                self.assertAlmostEqual(corners["lowerRight"][0], lons[-1] + step / 2, delta=1e-9)
                self.assertAlmostEqual(corners["lowerRight"][1], lats[0] - step / 2, delta=1e-9)
                # Values: north-up rows, equal to the export's bit for bit.
                raw = gdal_raw(tif, self.tmp)
                self.assertEqual(len(raw), n_bands * n_lat * n_lon)
                for r in range(n_lat):
                    for c in range(n_lon):
                        self.assertTrue(same_bits(raw[r * n_lon + c], ref[(n_lat - 1 - r) * n_lon + c]), (r, c))
                # A node looked up by its coordinates gives its own value.
                for i, j in ((0, 0), (n_lat - 1, n_lon - 1), (n_lat // 3, n_lon // 2)):
                    p = subprocess.run(["gdallocationinfo", "-valonly", "-b", "1", "-geoloc", tif,
                                        repr(lons[j]), repr(lats[i])], capture_output=True, text=True, check=True)
                    self.assertAlmostEqual(float(p.stdout), ref[i * n_lon + j], delta=1e-9 * abs(ref[i * n_lon + j]))

    def test_nodata_where_no_fix(self):
        # The node at station1 itself has a zero distance: NaN, shown as nodata.
        path = os.path.join(self.tmp, "s.toml")
        with open(path, "w") as f:
            f.write(alter(alter(alter(GOOD_2X1D, "lon_deg = 11.58", "lon_deg = 10.0"), "lat_deg = 48.14", "lat_deg = 46.0"),
                          "height_m = 520.0", "height_m = 0.0"))
        tif = os.path.join(self.tmp, "n.tif")
        run("map", path, "-o", tif, "-q", check=True)
        n_lat, n_lon, ref = export_map(path, self.tmp)
        self.assertTrue(any(math.isnan(v) for v in ref))
        info = json.loads(subprocess.run(["gdalinfo", "-json", "-stats", tif], capture_output=True, text=True,
                                         check=True).stdout)
        band = info["bands"][0]
        # The engine's mask travels as the NaN nodata, whose mask GDAL gives: 0 exactly
        # where no value. (No per-dataset mask: it would hide the status band's 1 and 2.)
        self.assertTrue(math.isnan(float(band["noDataValue"])))
        self.assertNotIn("PER_DATASET", band.get("mask", {}).get("flags", []))
        mask_raw = os.path.join(self.tmp, "mask.bin")
        subprocess.run(["gdal_translate", "-q", "-of", "ENVI", "-b", "mask", tif, mask_raw], check=True)
        with open(mask_raw, "rb") as f:
            mask = f.read()
        self.assertEqual(len(mask), n_lat * n_lon)
        for r in range(n_lat):
            for c in range(n_lon):
                self.assertEqual(mask[r * n_lon + c] == 0, math.isnan(ref[(n_lat - 1 - r) * n_lon + c]), (r, c))
        finite = [v for v in ref if not math.isnan(v)]
        self.assertAlmostEqual(band["minimum"], min(finite), delta=1e-6 * min(finite))
        self.assertAlmostEqual(band["maximum"], max(finite), delta=1e-6 * max(finite))
        for f in os.listdir(self.tmp):
            if f.endswith(".aux.xml"):
                os.remove(os.path.join(self.tmp, f))


SYSTEM_PYTHON = "/usr/bin/python3"  # where Debian's python3-gdal lives
COG_VALIDATOR = "/usr/lib/python3/dist-packages/osgeo_utils/samples/validate_cloud_optimized_geotiff.py"


def elevation_deg(lon, lat, sat_lon):
    """Elevation (deg) over the WGS 84 normal at (lon, lat, 0) of a geostationary
    satellite at sat_lon (r = 42164172 m), computed here on its own."""
    a, f = 6378137.0, 1 / 298.257223563
    e2 = f * (2 - f)
    p, l = math.radians(lat), math.radians(lon)
    n = a / math.sqrt(1 - e2 * math.sin(p) ** 2)
    x = (n * math.cos(p) * math.cos(l), n * math.cos(p) * math.sin(l), n * (1 - e2) * math.sin(p))
    sl = math.radians(sat_lon)
    d = [42164172.0 * math.cos(sl) - x[0], 42164172.0 * math.sin(sl) - x[1], -x[2]]
    up = (math.cos(p) * math.cos(l), math.cos(p) * math.sin(l), math.sin(p))
    return math.degrees(math.asin(sum(u * v for u, v in zip(up, d)) / math.sqrt(sum(v * v for v in d))))


def gdalinfo(path, *extra):
    return json.loads(subprocess.run(["gdalinfo", "-json", *extra, path], capture_output=True, text=True,
                                     check=True).stdout)


def nc_variables(path):
    """The variables of a NetCDF file on the grid, as GDAL lists them."""
    info = gdalinfo(path)
    sub = info["metadata"].get("SUBDATASETS", {})
    if sub:
        return [v.rsplit(":", 1)[-1] for k, v in sub.items() if k.endswith("_NAME")]
    return [b["metadata"][""]["NETCDF_VARNAME"] for b in info["bands"]]  # one variable


def ogr_features(path):
    """Features of every layer as GDAL reads them: ogr2ogr to GeoJSON, not
    RFC 7946 (that would re-cut the geometries), full precision."""
    out = path + ".read.geojson"
    subprocess.run(["ogr2ogr", "-f", "GeoJSON", "-lco", "COORDINATE_PRECISION=15", out, path],
                   check=True, capture_output=True)
    with open(out) as f:
        data = json.load(f)
    os.remove(out)
    return data["features"]


def polygons_of(geometry):
    if geometry["type"] == "Polygon":
        return [geometry["coordinates"]]
    assert geometry["type"] == "MultiPolygon", geometry["type"]
    return geometry["coordinates"]


class Rasters(Temp_Dir_Test):
    """The default GeoTIFF is a Cloud Optimized GeoTIFF of float32 values;
    other rasters by extension."""

    def test_cog_float32(self):
        # 501 x 801 nodes: more than one 512 x 512 tile, so overviews exist.
        scen = small_copy(self.tmp, "dtfo", step=0.05)
        tif = os.path.join(self.tmp, "m.tif")
        run("map", scen, "-o", tif, "-q", check=True)
        p = subprocess.run([SYSTEM_PYTHON, COG_VALIDATOR, tif], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("is a valid cloud optimized GeoTIFF", p.stdout)
        info = gdalinfo(tif)
        meta = info["metadata"]["IMAGE_STRUCTURE"]
        self.assertEqual(meta["LAYOUT"], "COG")
        self.assertEqual(meta["COMPRESSION"], "DEFLATE")
        self.assertEqual(meta["PREDICTOR"], "3")  # floating-point predictor
        band = info["bands"][0]
        self.assertEqual(band["type"], "Float32")
        self.assertEqual(band["block"], [512, 512])
        self.assertGreaterEqual(len(band["overviews"]), 1)
        self.assertEqual(band["unit"], "m")
        self.assertTrue(math.isnan(float(band["noDataValue"])))
        # float32: the library's values rounded to nearest.
        n_lat, n_lon, ref = export_map(scen, self.tmp)
        raw = os.path.join(self.tmp, "raw.bin")
        subprocess.run(["gdal_translate", "-q", "-of", "ENVI", tif, raw], check=True)
        with open(raw, "rb") as f:
            data = f.read()
        vals = struct.unpack("<%df" % (len(data) // 4), data)
        self.assertEqual(len(vals), n_lat * n_lon)
        for r in range(0, n_lat, 37):
            for c in range(0, n_lon, 41):
                want = struct.unpack("<f", struct.pack("<f", ref[(n_lat - 1 - r) * n_lon + c]))[0]
                self.assertTrue(same_bits(vals[r * n_lon + c], want), (r, c))

    def test_status_band(self):
        # Where nodes have no value, the last band says why: 2 at station1
        # itself (no fix), 1 where a satellite is below the horizon (west of
        # about 70 W here), 0 where the value is finite; none without gaps.
        # The NetCDF file has the same status as a variable of its own.
        path = os.path.join(self.tmp, "s.toml")
        text = alter(alter(alter(GOOD_2X1D, "lon_deg = 11.58", "lon_deg = 10.0"), "lat_deg = 48.14", "lat_deg = 46.0"),
                     "height_m = 520.0", "height_m = 0.0")
        with open(path, "w") as f:
            f.write(alter(text, "lon_min_deg = 0.0", "lon_min_deg = -100.0"))
        for float64 in (False, True):
            with self.subTest(float64=float64):
                tif = os.path.join(self.tmp, "s.tif")
                run("map", path, "-o", tif, "-q", *(["--float64"] if float64 else []), check=True)
                info = gdalinfo(tif)
                self.assertEqual([b["description"] for b in info["bands"]], ["gdop_m", "status"])
                self.assertEqual(info["bands"][1]["type"], info["bands"][0]["type"])
                raw = os.path.join(self.tmp, "st.bin")
                subprocess.run(["gdal_translate", "-q", "-of", "ENVI", "-co", "INTERLEAVE=BSQ", tif, raw], check=True)
                with open(raw, "rb") as f:
                    data = f.read()
                size = 8 if float64 else 4
                vals = struct.unpack("<%d%s" % (len(data) // size, "d" if float64 else "f"), data)
                n_lon, n_lat = info["size"]
                gdop, status = vals[:n_lat * n_lon], vals[n_lat * n_lon:]
                lats = axis(40.0, 2.0, n_lat)
                lons = axis(-100.0, 2.0, n_lon)
                seen = set()
                for r in range(n_lat):
                    for c in range(n_lon):
                        lat, lon, st = lats[n_lat - 1 - r], lons[c], status[r * n_lon + c]
                        seen.add(st)
                        self.assertEqual(st == 0.0, not math.isnan(gdop[r * n_lon + c]), (lat, lon))
                        if (lon, lat) == (10.0, 46.0):
                            self.assertEqual(st, 2.0)
                            continue
                        e = min(elevation_deg(lon, lat, s) for s in (10.0, 13.0))
                        if abs(e) > 0.5:  # clear of the horizon
                            self.assertEqual(st, 1.0 if e < 0.0 else 0.0, (lat, lon, e))
                self.assertEqual(seen, {0.0, 1.0, 2.0})
                nc = os.path.join(self.tmp, "s.nc")
                run("map", path, "-o", nc, "-q", *(["--float64"] if float64 else []), check=True)
                self.assertEqual(nc_variables(nc), ["gdop_m", "status"])
                # NetCDF's status: bytes with CF's flags, no fill value, no unit.
                st_info = gdalinfo('NETCDF:"%s":status' % nc)
                self.assertEqual(st_info["bands"][0]["type"], "Byte")
                self.assertNotIn("noDataValue", st_info["bands"][0])
                st_meta = st_info["bands"][0]["metadata"][""]
                self.assertEqual(st_meta["flag_meanings"], "value not_visible no_fix")
                self.assertEqual(st_meta["flag_values"], "{0,1,2}")
                subprocess.run(["gdal_translate", "-q", "-of", "ENVI", 'NETCDF:"%s":status' % nc, raw], check=True)
                with open(raw, "rb") as f:
                    nc_status = tuple(float(b) for b in f.read())
                self.assertEqual(nc_status, status)  # north-up as GDAL reads both
                subprocess.run(["gdal_translate", "-q", "-of", "ENVI", 'NETCDF:"%s":gdop_m' % nc, raw], check=True)
                with open(raw, "rb") as f:
                    data = f.read()
                nc_gdop = struct.unpack("<%d%s" % (len(data) // size, "d" if float64 else "f"), data)
                self.assertEqual([st == 0.0 for st in nc_status], [not math.isnan(v) for v in nc_gdop])
                r, c = n_lat - 1 - lats.index(46.0), lons.index(10.0)
                self.assertEqual(nc_status[r * n_lon + c], 2.0)  # station1: no fix
        small = small_copy(self.tmp, "2x1d", step=0.5)
        run("map", small, "-o", tif, "-q", check=True)
        self.assertEqual([b["description"] for b in gdalinfo(tif)["bands"]], ["gdop_m"])
        run("map", small, "-o", nc, "-q", check=True)
        self.assertEqual(nc_variables(nc), ["gdop_m"])

    def test_netcdf(self):
        # One variable per band under the band's own name, also with several
        # bands, with its unit; float32 values the library's rounded to nearest.
        scen = small_copy(self.tmp, "2x1d", step=0.5)
        nc = os.path.join(self.tmp, "m.nc")
        run("map", scen, "-o", nc, "-q", "--by-source", check=True)
        names = [v for k, v in gdalinfo(nc)["metadata"]["SUBDATASETS"].items() if k.endswith("_NAME")]
        self.assertEqual([n.rsplit(":", 1)[-1] for n in names], ["gdop_m", "noise_m", "sat_pos_m"])
        info = gdalinfo('NETCDF:"%s":gdop_m' % nc)
        n_lat, n_lon, ref = export_map(scen, self.tmp)
        self.assertEqual(info["size"], [n_lon, n_lat])
        self.assertEqual(info["bands"][0]["unit"], "m")
        ox, sx, _, oy, _, sy = info["geoTransform"]
        self.assertAlmostEqual(ox + sx / 2, -10.0, delta=1e-9)
        self.assertAlmostEqual(oy + sy / 2, axis(35.0, 0.5, n_lat)[-1], delta=1e-9)
        raw = os.path.join(self.tmp, "n.bin")
        subprocess.run(["gdal_translate", "-q", "-of", "ENVI", 'NETCDF:"%s":gdop_m' % nc, raw], check=True)
        with open(raw, "rb") as f:
            vals = struct.unpack("<%df" % (n_lat * n_lon), f.read())
        for r in range(n_lat):
            for c in range(n_lon):
                want = struct.unpack("<f", struct.pack("<f", ref[(n_lat - 1 - r) * n_lon + c]))[0]
                self.assertTrue(same_bits(vals[r * n_lon + c], want), (r, c))

    def test_geopackage(self):
        # A map's GeoPackage: a float32 coverage per quantity and the contours.
        scen = small_copy(self.tmp, "2x1d", step=0.5)
        gpkg = os.path.join(self.tmp, "m.gpkg")
        run("map", scen, "-o", gpkg, "-q", "--by-source", check=True)
        n_lat, n_lon, ref = export_map(scen, self.tmp)
        for table in ("gdop_m", "noise_m", "sat_pos_m"):
            info = gdalinfo("GPKG:%s:%s" % (gpkg, table))
            self.assertEqual(info["size"], [n_lon, n_lat], table)
            self.assertEqual(info["bands"][0]["type"], "Float32", table)
        raw = os.path.join(self.tmp, "g.bin")
        subprocess.run(["gdal_translate", "-q", "-of", "ENVI", "GPKG:%s:gdop_m" % gpkg, raw], check=True)
        with open(raw, "rb") as f:
            data = f.read()
        vals = struct.unpack("<%df" % (n_lat * n_lon), data)
        for r in range(n_lat):
            for c in range(n_lon):
                want = struct.unpack("<f", struct.pack("<f", ref[(n_lat - 1 - r) * n_lon + c]))[0]
                self.assertTrue(same_bits(vals[r * n_lon + c], want), (r, c))
        self.assertGreater(len(ogr_features(gpkg)), 0)
        p = run("map", scen, "-o", gpkg, "-q", "--float64")
        self.assertEqual(p.returncode, 1)
        self.assertIn("float32", p.stderr)


class Vectors(Temp_Dir_Test):
    """Ellipses and contours in every vector format, read back by OGR."""

    ELLIPSE_FORMATS = (".geojson", ".kml", ".gpkg", ".shp", ".fgb")

    def check_rfc7946(self, geometry, where, clockwise=False):
        """RFC 7946's rules; clockwise: the exterior ring as Shapefile's own
        rule has it."""
        for poly in polygons_of(geometry):
            ring = poly[0]
            self.assertEqual(ring[0], ring[-1], where)
            self.assertGreater(signed_area(ring) * (-1.0 if clockwise else 1.0), 0.0,
                               "%s: exterior ring turns the wrong way" % where)
            for lon, lat in ring:
                self.assertTrue(-180.0 <= lon <= 180.0 and -90.0 <= lat <= 90.0, (where, lon, lat))
            for a, b in zip(ring, ring[1:]):
                if abs(a[1]) == 90.0 and a[1] == b[1]:
                    continue  # along a pole: one point on the globe
                self.assertLess(abs(b[0] - a[0]), 180.0, "%s: an edge crosses the antimeridian" % where)

    def test_ellipse_every_format(self):
        cases = [  # (name, target lon, lat, expected geometry)
            ("mid_latitude", 2.35, 48.86, "Polygon"),
            ("antimeridian_east", 179.99, 10.0, "MultiPolygon"),
            ("antimeridian_west", -179.99, -10.0, "MultiPolygon"),
            ("near_north_pole", 10.0, 89.9, None),
            ("near_south_pole", 10.0, -89.9, None),
        ]
        # the far side of the Earth and the poles do not see the satellites:
        # visibility off, as the exports compute
        scen = small_copy(self.tmp, "dtfo", extra="[visibility]\nenabled = false\n")
        for name, lon, lat, kind in cases:
            with self.subTest(case=name):
                outs = [os.path.join(self.tmp, name + e) for e in self.ELLIPSE_FORMATS]
                args = ["ellipse", scen, "-q", "--target", lon, lat]
                for o in outs:
                    args += ["-o", o]
                run(*args, check=True)
                with open(outs[0]) as f:
                    gj = json.load(f)
                geom = gj["features"][0]["geometry"]
                if kind:
                    self.assertEqual(geom["type"], kind)
                self.check_rfc7946(geom, name + ".geojson")
                # 7 decimals at most in GeoJSON.
                with open(outs[0]) as f:
                    text = f.read()
                self.assertIsNone(re.search(r"\d\.\d{8,}\s*[,\]]\s*-?\d+\.\d+\s*\]", text))
                for o in outs:
                    feats = ogr_features(o)
                    self.assertGreaterEqual(len(feats), 1, o)
                    props = {k.lower(): v for k, v in feats[0]["properties"].items()}
                    self.check_rfc7946(feats[0]["geometry"], o, clockwise=o.endswith(".shp"))
                    semi = props.get("semi_major_m", props.get("semi_maj_m"))
                    self.assertAlmostEqual(semi, gj["features"][0]["properties"]["semi_major_m"], delta=1e-6, msg=o)
                    self.assertTrue(any(k.startswith("sh") for k in props), o)

    def test_names_with_control_characters(self):
        # A NUL, a bell and an escape in the scenario's name give files every reader takes.
        path = os.path.join(self.tmp, "s.toml")
        with open(example("2x1d")) as f:
            text = f.read()
        text = re.sub(r'(?m)^name\s*=.*$', r'name = "a\\u0000b\\u0007c\\u001bd <&> \\"q\\""', text, count=1)
        with open(path, "w") as f:
            f.write(text)
        outs = [os.path.join(self.tmp, "n" + e) for e in self.ELLIPSE_FORMATS]
        args = ["ellipse", path, "-q"]
        for o in outs:
            args += ["-o", o]
        run(*args, check=True)
        with open(outs[0], encoding="utf-8") as f:
            name = json.load(f)["features"][0]["properties"]["name"]
        self.assertEqual(name, "a\ufffdb\ufffdc\ufffdd <&> \"q\"")
        ET.parse(outs[1])
        for o in outs:
            feats = ogr_features(o)
            names = [v for k, v in feats[0]["properties"].items() if k.lower() == "name"]
            self.assertEqual(names, [name], o)

    def test_contours(self):
        scen = small_copy(self.tmp, "dtfo", step=0.25)
        levels = [9.5, 10.0, 12.0, 15.0]
        for ext in (".geojson", ".gpkg", ".kml", ".shp", ".fgb"):
            for filled in (False, True):
                with self.subTest(format=ext, filled=filled):
                    out = os.path.join(self.tmp, "c%s%s" % ("f" if filled else "", ext))
                    run("map", scen, "-q", "-o", out, "--levels", *levels, *(["--filled"] if filled else []),
                        check=True)
                    feats = ogr_features(out)
                    self.assertGreater(len(feats), 0)
                    if filled:
                        bands = {(f["properties"]["min_km"], f["properties"]["max_km"]) for f in feats}
                        for lo, hi in zip(levels, levels[1:]):
                            self.assertIn((lo, hi), bands)
                        for f in feats:
                            self.assertIn(f["geometry"]["type"], ("Polygon", "MultiPolygon"))
                    else:
                        seen = {f["properties"]["level_km"] for f in feats}
                        self.assertTrue(seen <= set(levels), seen)
                        self.assertIn(10.0, seen)
                        for f in feats:
                            self.assertEqual(f["geometry"]["type"], "LineString")
                            # Within the cells of the map's nodes (GDAL's contours reach the
                            # outer cells' edges, as the raster's extent does).
                            for lon, lat in f["geometry"]["coordinates"]:
                                self.assertTrue(-10.125 <= lon <= 30.125 and 34.875 <= lat <= 60.125)

    def test_contour_default_levels_are_the_pictures(self):
        # Without --levels the contours are at the picture's colour levels,
        # which --range and --log choose.
        scen = small_copy(self.tmp, "dtfo", step=0.25)
        # The map's GDOP runs from about 9 to 18 km.
        cases = [
            ("default_linear", [], lambda v: v == round(v)),                  # steps of 1 km
            ("range_linear", ["--range", "5", "20"], lambda v: v % 2 == 0),   # steps of 2 km
            ("range_log", ["--range", "1", "100", "--log"], lambda v: v in (10.0, 15.0)),
        ]
        for name, extra, on_scale in cases:
            with self.subTest(case=name):
                out = os.path.join(self.tmp, "c.geojson")
                run("map", scen, "-q", "-o", out, *extra, check=True)
                with open(out) as f:
                    seen = sorted({f["properties"]["level_km"] for f in json.load(f)["features"]})
                self.assertGreater(len(seen), 1, seen)
                self.assertTrue(all(on_scale(v) for v in seen), seen)


class Summary_And_World_File(Temp_Dir_Test):
    def test_map_summary(self):
        scen = small_copy(self.tmp, "dtfo", step=0.5)
        out = os.path.join(self.tmp, "m.csv")
        p = run("map", scen, "-o", out, check=True)
        _, rows = read_csv(out)
        g = sorted(r[2] for r in rows if not math.isnan(r[2]))
        self.assertIn("%d nodes" % len(rows), p.stdout)
        m = re.search(r"GDOP min ([0-9.e+]+) km, median ([0-9.e+]+) km, max ([0-9.e+]+) km", p.stdout)
        self.assertIsNotNone(m, p.stdout)
        self.assertAlmostEqual(float(m.group(1)), g[0] / 1000, delta=g[0] / 1000 * 1e-3)
        self.assertAlmostEqual(float(m.group(3)), g[-1] / 1000, delta=g[-1] / 1000 * 1e-3)
        for t in ("10", "20", "50"):
            self.assertIn("under %s km" % t, p.stdout)
        p = run("map", scen, "-o", out, "--levels", "11", "12", check=True)
        self.assertIn("under 11 km", p.stdout)
        self.assertNotIn("under 50 km", p.stdout)
        self.assertEqual(run("map", scen, "-o", out, "-q", check=True).stdout, "")

    def test_world_file(self):
        scen = small_copy(self.tmp, "dtfo", step=0.5)
        png = os.path.join(self.tmp, "m.png")
        run("map", scen, "-o", png, "-q", check=True)
        self.assertFalse(os.path.exists(png[:-4] + ".pgw"))
        run("map", scen, "-o", png, "-q", "--world-file", check=True)
        with open(png[:-4] + ".pgw") as f:
            a, d, b, e, c, f_ = (float(x) for x in f.read().split())
        self.assertGreater(a, 0.0)
        self.assertLess(e, 0.0)
        self.assertEqual((b, d), (0.0, 0.0))
        # GDAL reads the picture as georeferenced, and the map's frame lies inside it.
        info = gdalinfo(png)
        ul, lr = info["cornerCoordinates"]["upperLeft"], info["cornerCoordinates"]["lowerRight"]
        self.assertLess(ul[0], -10.0)
        self.assertGreater(lr[0], 30.0)
        self.assertGreater(ul[1], 60.0)
        self.assertLess(lr[1], 35.0)


class Ellipse(Temp_Dir_Test):
    def test_outputs_equal_export(self):
        for g in GEOMETRIES:
            with self.subTest(geometry=g):
                scen = example(g)
                outs = [os.path.join(self.tmp, g + e) for e in (".geojson", ".kml", ".csv")]
                p = run("ellipse", scen, "-o", outs[0], "-o", outs[1], "-o", outs[2], check=True)
                ref = export_ellipse(scen, self.tmp)
                self.assertEqual(len(ref), 1258)
                turn = [(ref[2 * k], ref[2 * k + 1]) for k in range(315)]

                with open(outs[0]) as f:
                    gj = json.load(f)
                feat = gj["features"][0]
                self.assertEqual(feat["geometry"]["type"], "Polygon")
                ring = feat["geometry"]["coordinates"][0]
                a1 = feat["properties"]["semi_major_m"]
                self.check_outline(ring, turn, a1)

                ns = {"k": "http://www.opengis.net/kml/2.2"}
                root = ET.parse(outs[1]).getroot()
                coords = root.find(".//k:Polygon//k:coordinates", ns).text.split()
                pts = [tuple(float(x) for x in c.split(",")) for c in coords]
                self.check_outline([p[:2] for p in pts], turn, a1)
                data = {e.get("name"): e.text for e in root.iter("{http://www.opengis.net/kml/2.2}SimpleData")}
                self.assertAlmostEqual(float(data["semi_major_m"]), feat["properties"]["semi_major_m"], delta=1e-6)

                header, rows = read_csv(outs[2])
                self.assertEqual(header, ["lon_deg", "lat_deg"])
                self.assertEqual(len(rows), 629)
                for k, (lon, lat) in enumerate(rows):
                    self.assertTrue(same_bits(lon, ref[2 * k]) and same_bits(lat, ref[2 * k + 1]), k)

                self.check_summary(p.stdout, feat["properties"], ref, g)

    def check_outline(self, ring, turn, a1):
        """ring: the engine's geodesic outline, 360 points and the first again,
        counter-clockwise, on the same ellipse as the library's trace: each
        point within 2 % of the semi-major axis of the trace (its points lie
        1 % of the axis apart, its degree conversion is good to 0.3 %)."""
        self.assertEqual(len(ring), 361)
        self.assertEqual(list(ring[0]), list(ring[-1]))
        self.assertGreater(signed_area(ring), 0.0, "exterior ring must be counter-clockwise")
        lat0 = sum(p[1] for p in turn) / len(turn)
        kx = 111320.0 * math.cos(math.radians(lat0))
        for k, (lon, lat) in enumerate(ring):
            d = min(math.hypot((lon - t[0]) * kx, (lat - t[1]) * 110574.0) for t in turn)
            self.assertLess(d, 0.02 * a1, k)

    def check_summary(self, text, props, ref, g):
        def value(label):
            m = re.search(re.escape(label) + r"\s+([-0-9.e+]+)", text)
            self.assertIsNotNone(m, label)
            return float(m.group(1))

        a1, a2 = value("semi-major axis"), value("semi-minor axis")
        az, cep = value("orientation"), value("CEP50")
        self.assertAlmostEqual(a1, props["semi_major_m"], delta=0.06)
        self.assertGreaterEqual(a1, a2)
        self.assertTrue(0.0 <= az < 180.0)
        # The semi-major axis is the largest distance of the trace from its
        # centre, measured in metres on the local plane.
        lon0, lat0 = props["target_lon_deg"], props["target_lat_deg"]
        phi = math.radians(lat0)
        far, far_pt = 0.0, None
        for k in range(315):
            e = (ref[2 * k] - lon0) / 57.295779513082195 * 6378140.0 * math.cos(phi)
            n = (ref[2 * k + 1] - lat0) / 57.295779513082195 * 6356752.3142
            if math.hypot(e, n) > far:
                far, far_pt = math.hypot(e, n), (e, n)
        self.assertAlmostEqual(far / a1, 1.0, delta=1e-3)
        # Its direction, clockwise from north (either end of the axis).
        bearing = math.degrees(math.atan2(far_pt[0], far_pt[1])) % 180.0
        self.assertLess(min(abs(bearing - az), 180.0 - abs(bearing - az)), 0.5)
        shares = [float(x) for x in re.findall(r"([0-9.]+) %", text)]
        self.assertEqual(len(shares), 2 if g == "2x1d" else 3)
        self.assertAlmostEqual(sum(shares), 100.0, delta=0.25)
        if props["probability"] == 0.5:
            # A circle inside the 50 % ellipse holds less than half, one around it more.
            self.assertTrue(a2 <= cep <= a1, (a2, cep, a1))


class Options(Temp_Dir_Test):
    """The physics options of the scenario file, through the tool."""

    def world(self, extra=""):
        text = GOOD_2X1D.replace("lat_min_deg = 40.0", "lat_min_deg = -80.0") \
            .replace("lat_max_deg = 50.0", "lat_max_deg = 80.0") \
            .replace("lon_min_deg = 0.0", "lon_min_deg = -180.0") \
            .replace("lon_max_deg = 20.0", "lon_max_deg = 180.0") \
            .replace("step_deg = 2.0", "step_deg = 4.0")
        path = os.path.join(self.tmp, "world.toml")
        with open(path, "w") as f:
            f.write(text + extra)
        return path

    def test_world_map_visibility(self):
        # The far side of the Earth does not see the satellites: NaN there
        # (the exports give values of no meaning), the exports' bits on the
        # near side, and the summary's visible share below half.
        scen = self.world()
        out = os.path.join(self.tmp, "w.csv")
        p = run("map", scen, "-o", out, check=True)
        n_lat, n_lon, ref = export_map(scen, self.tmp)
        _, rows = read_csv(out)
        hidden = 0
        for k, r in enumerate(rows):
            if math.isnan(r[2]) and not math.isnan(ref[k]):
                hidden += 1
            else:
                self.assertTrue(same_bits(r[2], ref[k]), (k, r[2], ref[k]))
        self.assertGreater(hidden, len(rows) // 2)
        lons, lats = axis(-180.0, 4.0, n_lon), axis(-80.0, 4.0, n_lat)
        k = lats.index(0.0) * n_lon + lons.index(-168.0)  # the satellites' antipode
        self.assertTrue(math.isnan(rows[k][2]) and not math.isnan(ref[k]))
        m = re.search(r"([0-9.]+) % visible", p.stdout)
        self.assertIsNotNone(m, p.stdout)
        self.assertLess(float(m.group(1)), 50.0)
        # switched off: the exports' values everywhere
        run("map", self.world("[visibility]\nenabled = false\n"), "-o", out, "-q", check=True)
        _, rows = read_csv(out)
        for k, r in enumerate(rows):
            self.assertTrue(same_bits(r[2], ref[k]), k)

    def test_refused_sight(self):
        # A relay station below the minimum elevation: named with its key.
        path = os.path.join(self.tmp, "high.toml")
        with open(path, "w") as f:
            f.write(GOOD_2X1D + "[visibility]\nmin_elevation_deg = 40.0\n")
        p = run("map", path, "-o", os.path.join(self.tmp, "x.csv"), "-q")
        self.assertEqual(p.returncode, 1)
        self.assertIn("station2", p.stderr)
        self.assertIn("visibility.min_elevation_deg", p.stderr)
        self.assertEqual(self.files(), ["high.toml"])
        # an ellipse target on the far side
        p = run("ellipse", self.world(), "--target", "-150", "0")
        self.assertEqual(p.returncode, 1)
        self.assertIn("does not see every satellite", p.stderr)

    def test_reference_emitter_example(self):
        # The bundled example: a reference emitter takes most of the
        # satellite-position error out near it.
        scen = example("reference")
        p = run("ellipse", scen, check=True)
        share = {m.group(1): float(m.group(2))
                 for m in re.finditer(r"(satellite positions|measurement noise)\s+([0-9.]+) %", p.stdout)}
        self.assertLess(share["satellite positions"], 50.0, p.stdout)
        with open(scen) as f:
            text = f.read()
        plain = os.path.join(self.tmp, "plain.toml")
        with open(plain, "w") as f:
            f.write(re.split(r"(?m)^\[reference\]", text)[0])
        q = run("ellipse", plain, check=True)
        a = float(re.search(r"semi-major axis\s+([0-9.]+)", p.stdout).group(1))
        b = float(re.search(r"semi-major axis\s+([0-9.]+)", q.stdout).group(1))
        self.assertLess(a, b / 3.0, (p.stdout, q.stdout))


class Interrupt(Temp_Dir_Test):
    def test_ctrl_c_leaves_nothing(self):
        # Large and slow enough (one thread, by source) to be under way for
        # seconds however fast the kernels become; only touched pages cost memory.
        scen = small_copy(self.tmp, "2dfo", step=0.005)
        out = os.path.join(self.tmp, "big.tif")
        p = subprocess.Popen([GDOP, "map", scen, "-o", out, "-o", out[:-4] + ".csv", "--threads", "1",
                              "--by-source"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Wait until the outputs are reserved, that is the map is under way.
        deadline = time.time() + 30
        while time.time() < deadline and not any(".tmp-" in f for f in self.files()):
            time.sleep(0.01)
        time.sleep(0.2)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 130, err)
        self.assertIn("interrupted", err)
        self.assertEqual(self.files(), ["2dfo.toml"])

    def test_hangup_and_file_size_limit(self):
        # A closed terminal (SIGHUP) stops a run as Ctrl-C does; past the
        # file size limit (ulimit -f) the write fails with EFBIG and the run
        # ends with an error. Either way nothing is left behind.
        def limit_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

        scen = small_copy(self.tmp, "dtfo", step=0.01)
        big = os.path.join(self.tmp, "big.csv")
        cases = [
            ("hangup", signal.SIGHUP, None, 130, "interrupted"),
            ("file_size_limit", None, limit_size, 1, "File too large"),
        ]
        for name, sig, preexec, code, words in cases:
            with self.subTest(case=name):
                p = subprocess.Popen([GDOP, "map", scen, "--threads", "1", "-q", "-o", big],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     preexec_fn=preexec)
                if sig:
                    deadline = time.time() + 30
                    while time.time() < deadline and not any(".tmp-" in f for f in self.files()):
                        time.sleep(0.01)
                    time.sleep(0.2)
                    p.send_signal(sig)
                _, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, code, err)
                self.assertIn(words, err)
                self.assertEqual(self.files(), ["dtfo.toml"])

    def test_stop_while_writing(self):
        # 10 million nodes on one thread: the map takes a fraction of a
        # second, the writers several. A stop once the CSV is being written
        # ends the run within a second, leaving nothing.
        scen = small_copy(self.tmp, "dtfo", step=0.01)
        outs = [os.path.join(self.tmp, "big" + e) for e in (".csv", ".tif", ".nc", ".geojson")]
        args = [GDOP, "map", scen, "--threads", "1", "-q"]
        for o in outs:
            args += ["-o", o]
        p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 60
        writing = False
        while time.time() < deadline and p.poll() is None and not writing:
            for f in self.files():
                if f.startswith(".big.csv.tmp-") and os.path.getsize(os.path.join(self.tmp, f)) > 1 << 20:
                    writing = True
            time.sleep(0.005)
        self.assertTrue(writing, "the CSV was never under way")
        start = time.time()
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=60)
        # Sanitizers slow everything several times over.
        self.assertLess(time.time() - start, STOP_WITHIN_S * (5 if sanitized() else 1))
        self.assertEqual(p.returncode, 130, err)
        self.assertEqual(self.files(), ["dtfo.toml"])


# How soon a stop signal must end a run.
STOP_WITHIN_S = 1.0

def main():
    global GDOP, DUMP, EXAMPLES
    ap = argparse.ArgumentParser()
    ap.add_argument("--gdop", required=True)
    ap.add_argument("--dump", required=True)
    ap.add_argument("--examples", required=True)
    args, rest = ap.parse_known_args()
    GDOP, DUMP, EXAMPLES = args.gdop, args.dump, args.examples
    GDOP = os.path.abspath(GDOP)  # some tests run in their own directory
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
