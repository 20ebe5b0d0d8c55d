#!/usr/bin/env python3
"""End-to-end tests of gdop locate and gdop simulate.

Runs the built program on the examples and reads what it writes with real
readers: csv, and GDAL's own (ogr2ogr) for the GeoJSON, KML and
GeoPackage of the fix.

    test_fix.py --gdop PATH --examples DIR [unittest args...]
"""
import argparse
import csv
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

GDOP = EXAMPLES = None


def run(*args, **kw):
    return subprocess.run([GDOP, *map(str, args)], capture_output=True, text=True, **kw)


def example(name):
    return os.path.join(EXAMPLES, name)


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def ogr_features(path):
    out = path + ".read.geojson"
    subprocess.run(["ogr2ogr", "-f", "GeoJSON", "-lco", "COORDINATE_PRECISION=15", out, path],
                   check=True, capture_output=True)
    with open(out) as f:
        data = json.load(f)
    os.remove(out)
    return data["features"]


def metres(lon1, lat1, lon2, lat2):
    k = math.pi / 180.0
    return 6371000.0 * math.hypot((lon1 - lon2) * k * math.cos(lat1 * k), (lat1 - lat2) * k)


class Temp_Dir_Test(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="gdop-fix-")

    def path(self, name):
        return os.path.join(self.tmp, name)

    def write(self, name, text):
        p = self.path(name)
        with open(p, "w") as f:
            f.write(text)
        return p


class Locate(Temp_Dir_Test):
    def test_bundled_measurements_give_one_fix_in_every_format(self):
        outs = [self.path(n) for n in ("fix.csv", "fix.geojson", "fix.kml", "fix.gpkg")]
        args = [a for o in outs for a in ("-o", o)]
        p = run("locate", example("dtfo.toml"), "--measurements",
                example("dtfo_measurements.csv"), *args)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("station legs", p.stdout)  # names the model it fitted
        rows = read_csv(outs[0])
        self.assertEqual(rows[0]["rank"], "1")
        self.assertEqual(rows[0]["consistent"], "true")
        lon, lat = float(rows[0]["lon_deg"]), float(rows[0]["lat_deg"])
        # the emitter the file was made from, within the 95 % ellipse
        self.assertLess(metres(lon, lat, 2.2945, 48.8584), float(rows[0]["semi_major_m"]))
        for vec in outs[1:]:
            feats = ogr_features(vec)
            ellipses = [f for f in feats if f["geometry"]["type"] in ("Polygon", "MultiPolygon")]
            self.assertEqual(len(ellipses), 1, vec)
            props = ellipses[0]["properties"]
            self.assertEqual(int(props["rank"]), 1)
            self.assertAlmostEqual(float(props["semi_major_m"]), float(rows[0]["semi_major_m"]),
                                   delta=1e-6)
            ring = ellipses[0]["geometry"]["coordinates"]
            ring = ring[0] if ellipses[0]["geometry"]["type"] == "Polygon" else ring[0][0]
            far = max(metres(x, y, lon, lat) for x, y in ring[:-1])
            self.assertAlmostEqual(far, float(rows[0]["semi_major_m"]), delta=0.01 * far)

    def test_measurements_no_place_explains_are_reported(self):
        # a path difference longer than any place on Earth gives
        m = self.write("far.csv", "m1_m,m2_hz\n3.1e7,1.26\n")
        p = run("locate", example("dtfo.toml"), "--measurements", m, "-o", self.path("fix.csv"))
        self.assertEqual(p.returncode, 3, p.stderr)
        self.assertIn("no place explains the measurements", p.stderr)
        self.assertIn("chi-square", p.stderr)
        self.assertIn("residuals", p.stderr)
        self.assertEqual(read_csv(self.path("fix.csv"))[0]["consistent"], "false")

    def test_measurements_that_fix_no_place_are_reported(self):
        # 2DFO through two satellites standing still over the Earth: the
        # first FDOA is 0 everywhere, a curve of places fits, none is fixed.
        sats = "".join('[sat%d]\ngeostationary_lon_deg = %s\ninclination_deg = %s\n'
                       'ascending_node_utc = "2026-12-24T%s:00Z"\n' % k
                       for k in ((1, "10.0", "0.0", "02:00"), (2, "13.0", "0.0", "08:01"),
                                 (3, "16.0", "0.5", "14:00")))
        scen = self.write("still.toml", 'geometry = "2DFO"\n[time]\n'
                          'epoch_utc = "2026-12-24T06:00:00.25Z"\n' + sats +
                          "[errors]\nsigma_freq_hz = 0.01\nsigma_sat_pos_m = 100.0\n"
                          "sigma_sat_vel_mps = 0.001\n[carriers]\nfreq_uplink_hz = 14.25e9\n")
        # an emitter at Rome
        m = self.write("m.csv", "time_utc,m1_hz,m2_hz\n"
                       "2026-12-24T06:00:00.25Z,-8.833452450428595e-12,-73.0231260318148\n")
        p = run("locate", scen, "--measurements", m, "--area", "40", "44", "10", "15",
                "--step", "1", "-o", self.path("fix.csv"))
        self.assertEqual(p.returncode, 3, p.stderr)
        self.assertIn("do not fix a position", p.stderr)
        self.assertNotIn(" 0.0 x 0.0 m", p.stdout)
        for row in read_csv(self.path("fix.csv")):
            self.assertEqual((row["converged"], row["semi_major_m"]), ("false", "nan"))

    def test_a_window_of_epochs_fuses_into_one_fix(self):
        # Three epochs of the moving example: the file is read with its
        # times and fused into one fix of 2 x 3 - 2 degrees of freedom.
        m = self.write("moving.csv", "time_utc,m1_m,m2_hz\n"
                       "2026-12-24T00:00:00Z,1000.0,0.5\n"
                       "2026-12-24T02:00:00Z,1000.0,0.5\n"
                       "2026-12-24T04:00:00Z,1000.0,0.5\n")
        p = run("locate", example("inclined_pair.toml"), "--measurements", m,
                "-o", self.path("fix.csv"))
        self.assertIn(p.returncode, (0, 3), p.stderr)
        rows = read_csv(self.path("fix.csv"))
        self.assertEqual(rows[0]["dof"], "4")
        self.assertIn("residual_m2_3", rows[0])


class Measurement_Errors(Temp_Dir_Test):
    CASES = [
        # name, file text, scenario, expected "file:line:column" and words
        ("other geometry", "m1_m,m2_m\n1,2\n", "dtfo.toml", ":1:6:", "another geometry"),
        ("unknown column", "m1,m2,snr\n1,2,3\n", "dtfo.toml", ":1:7:", "unknown column 'snr'"),
        ("repeated column", "m1,m2,m1\n1,2,3\n", "dtfo.toml", ":1:7:", "repeated"),
        ("missing m2", "m1\n1\n", "dtfo.toml", ":1:1:", "no column m2"),
        ("not a number", "m1,m2\n1,2x\n", "dtfo.toml", ":2:3:", "not a finite number"),
        ("infinite", "m1,m2\n1,inf\n", "dtfo.toml", ":2:3:", "not a finite number"),
        ("short row", "# c\nm1,m2\n1\n", "dtfo.toml", ":3:1:", "1 fields, the header names 2"),
        ("long row", "m1,m2\n1,2,3\n", "dtfo.toml", ":2:5:", "3 fields"),
        ("no rows", "m1,m2\n", "dtfo.toml", ":2:1:", "no measurements"),
        ("empty", "", "dtfo.toml", ":1:1:", "no header"),
        ("reference columns needed", "m1,m2\n1,2\n", "reference.toml", ":1:1:", "ref_m1"),
        ("no reference", "m1,m2,ref_m1,ref_m2\n1,2,3,4\n", "dtfo.toml", ":1:7:",
         "no [reference]"),
        ("time needed", "m1,m2\n1,2\n", "inclined_pair.toml", ":1:1:", "time_utc"),
        ("bad time", "time_utc,m1,m2\nnoon,1,2\n", "inclined_pair.toml", ":2:1:", "time_utc"),
    ]

    def test_refused_with_file_line_and_column(self):
        for name, text, scenario, where, says in self.CASES:
            with self.subTest(name):
                m = self.write("m.csv", text)
                p = run("locate", example(scenario), "--measurements", m,
                        "-o", self.path("fix.csv"))
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(m + where, p.stderr)
                self.assertIn(says, p.stderr)
                self.assertFalse(os.path.exists(self.path("fix.csv")), "nothing written")


class Simulate(Temp_Dir_Test):
    def test_statistics_and_scatter(self):
        csv_path, png = self.path("sim.csv"), self.path("sim.png")
        p = run("simulate", example("dtfo.toml"), "--trials", 2000, "--seed", 7,
                "--target", 2.35, 48.86, "-o", csv_path, "-o", png)
        self.assertEqual(p.returncode, 0, p.stderr)
        rows = read_csv(csv_path)
        self.assertEqual(list(rows[0].keys()),
                         ["lon_deg", "lat_deg", "gdop_m", "rms_m", "ratio", "inside95",
                          "bias_east_m", "bias_north_m", "failed"])
        r = rows[0]
        self.assertAlmostEqual(float(r["ratio"]), 1.0, delta=0.05)
        self.assertAlmostEqual(float(r["inside95"]), 0.95, delta=0.02)
        self.assertEqual(r["failed"], "0")
        with open(png, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        # the same seed, the same numbers
        again = self.path("again.csv")
        run("simulate", example("dtfo.toml"), "--trials", 2000, "--seed", 7, "--target", 2.35,
            48.86, "-o", again, "-j", 1, check=True)
        self.assertEqual(read_csv(again), rows)

    def test_a_map_of_simulations(self):
        csv_path, tif = self.path("sm.csv"), self.path("sm.tif")
        p = run("simulate", example("dtfo.toml"), "--area", 44, 50, 0, 6, "--step", 2,
                "--trials", 400, "-o", csv_path, "-o", tif)
        self.assertEqual(p.returncode, 0, p.stderr)
        rows = read_csv(csv_path)
        self.assertEqual(len(rows), 4 * 4)
        ratios = [float(r["ratio"]) for r in rows]
        self.assertAlmostEqual(sum(ratios) / len(ratios), 1.0, delta=0.03)
        info = json.loads(subprocess.run(["gdalinfo", "-json", tif], check=True,
                                         capture_output=True, text=True).stdout)
        names = [b["description"] for b in info["bands"]]
        self.assertEqual(names[:7], ["gdop_m", "rms_m", "ratio", "inside95", "bias_east_m",
                                     "bias_north_m", "failed"])
        # the raster's ratio at a node is the CSV's
        r = rows[5]
        got = subprocess.run(["gdallocationinfo", "-valonly", "-b", "3", "-geoloc", tif,
                              r["lon_deg"], r["lat_deg"]], check=True, capture_output=True,
                             text=True).stdout.split()
        self.assertAlmostEqual(float(got[0]), float(r["ratio"]), delta=1e-12)

    def test_the_operators_budget_is_simulated(self):
        # OEM covariance, transponders, calibrators, terrain and the signal's
        # sigmas: drawn, estimated and removed as the model says.
        csv_path = self.path("op.csv")
        p = run("simulate", example("operator.toml"), "--trials", 2000, "-o", csv_path)
        self.assertEqual(p.returncode, 0, p.stderr)
        r = read_csv(csv_path)[0]
        self.assertAlmostEqual(float(r["ratio"]), 1.0, delta=0.05)
        self.assertAlmostEqual(float(r["inside95"]), 0.95, delta=0.02)
        self.assertEqual(r["failed"], "0")

    def test_unknown_output_refused(self):
        p = run("simulate", example("dtfo.toml"), "-o", self.path("sim.tif"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("unknown output type", p.stderr)


class Weightless(Temp_Dir_Test):
    """Sigmas that leave the measurements nothing to be weighed by: the map
    says GDOP 0 (no error), simulate and locate refuse and name the cause."""
    SCENARIO = ('geometry = "DTFO"\n'
                "[sat1]\ngeostationary_lon_deg = 10.0\nvelocity_mps = [0.4, -1.1, 2.6]\n"
                "[sat2]\ngeostationary_lon_deg = 13.0\nvelocity_mps = [-0.7, 0.5, -1.8]\n"
                "[station]\nlon_deg = 8.68\nlat_deg = 50.11\n"
                "[carriers]\nfreq_uplink_hz = 14.25e9\nfreq_downlink_hz = 11.45e9\n"
                "[ellipse]\ntarget_lon_deg = 2.35\ntarget_lat_deg = 48.86\nprobability = 0.95\n"
                "[errors]\n")
    CASES = [
        # name, [errors] lines, "file..." after the path, words, map all 0
        ("every sigma zero", "sigma_time_s = 0.0\nsigma_freq_hz = 0.0\nsigma_sat_pos_m = 0.0\n"
         "sigma_sat_vel_mps = 0.0\n", ": ", "the measurements carry no error (every sigma is "
         "zero): nothing to weigh a fix by", True),
        ("no frequency error", "sigma_time_s = 1e-6\nsigma_freq_hz = 0.0\nsigma_sat_pos_m = 0.0\n"
         "sigma_sat_vel_mps = 0.0\n", ":20:17: ",
         "key 'errors.sigma_freq_hz': m2, the FDOA, carries no error", False),
    ]

    def test_map_kept_simulate_and_locate_refused(self):
        m = self.write("m.csv", "m1_m,m2_hz\n1000,0.5\n")
        for name, errors, where, says, zero in self.CASES:
            with self.subTest(name):
                scen = self.write("s.toml", self.SCENARIO + errors)
                p = run("map", scen, "--area", 44, 50, 0, 6, "--step", 2,
                        "-o", self.path("map.csv"), "-q")
                self.assertEqual(p.returncode, 0, p.stderr)
                gdop = [float(r["gdop_m"]) for r in read_csv(self.path("map.csv"))]
                self.assertTrue(all(g == 0.0 if zero else g > 0.0 for g in gdop), gdop)
                for args in (("simulate", scen, "--trials", 10),
                             ("simulate", scen, "--area", 44, 50, 0, 6, "--step", 2,
                              "--trials", 10),
                             ("locate", scen, "--measurements", m)):
                    out = self.path("out.csv")
                    p = run(*args, "-o", out)
                    self.assertEqual(p.returncode, 1, (args, p.stderr))
                    self.assertIn(scen + where + says, p.stderr)
                    self.assertFalse(os.path.exists(out), "nothing written")


def main():
    global GDOP, EXAMPLES
    ap = argparse.ArgumentParser()
    ap.add_argument("--gdop", required=True)
    ap.add_argument("--examples", required=True)
    args, rest = ap.parse_known_args()
    GDOP, EXAMPLES = os.path.abspath(args.gdop), args.examples
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
