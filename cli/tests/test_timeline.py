#!/usr/bin/env python3
"""End-to-end tests of the tool's commands over time: timeline, map --at,
map --over with each reduction, compare, on the bundled moving examples.

    test_timeline.py --gdop PATH --examples DIR [unittest args...]
"""
import argparse
import calendar
import csv
import json
import math
import os
import pty
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

GDOP = EXAMPLES = None
HEADER = "time_utc,gdop_m,semi_major_m,semi_minor_m,orientation_deg,cep50_m,noise_m,sat_pos_m,sat_vel_m"


def run(*args, cwd=None):
    return subprocess.run([GDOP, *map(str, args)], capture_output=True, text=True, cwd=cwd)


def run_on_terminal(*args):
    """Run with stderr on a pseudo-terminal, as at a user's terminal:
    (exit status, stdout, what the terminal showed)."""
    master, slave = pty.openpty()
    p = subprocess.Popen([GDOP, *map(str, args)], stdout=subprocess.PIPE, stderr=slave, text=True)
    os.close(slave)
    shown = []
    while True:
        try:
            b = os.read(master, 65536)
        except OSError:  # EIO: the program has closed the terminal
            break
        if not b:
            break
        shown.append(b)
    out = p.stdout.read()
    p.stdout.close()
    p.wait()
    os.close(master)
    return p.returncode, out, b"".join(shown).decode()


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


class Case(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="gdop_timeline_")
        self.tmp = os.path.join(self.root, "out")  # outputs only: checked empty after a refusal
        os.mkdir(self.tmp)
        self.pair = os.path.join(EXAMPLES, "inclined_pair.toml")
        self.cands = os.path.join(EXAMPLES, "candidates.toml")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def out(self, name):
        return os.path.join(self.tmp, name)


class Timeline(Case):
    def test_csv_png_and_best_epoch(self):
        p = run("timeline", self.pair, "--from", "2026-12-24T06:00:00Z", "--to",
                "2026-12-24T12:00:00Z", "--every", 900, "-o", self.out("t.csv"), "-o", self.out("t.png"))
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(self.out("t.csv")) as f:
            self.assertEqual(f.readline().strip(), HEADER)
        r = rows(self.out("t.csv"))
        self.assertEqual(len(r), 25)  # 6 h at 15 min, both ends
        self.assertEqual(r[0]["time_utc"], "2026-12-24T06:00:00Z")
        self.assertEqual(r[-1]["time_utc"], "2026-12-24T12:00:00Z")
        best = min(r, key=lambda x: float(x["semi_major_m"]))
        self.assertIn("best epoch %s" % best["time_utc"], p.stdout)
        for x in r:  # the sources' GDOPs make up the total
            total = math.sqrt(sum(float(x[k]) ** 2 for k in ("noise_m", "sat_pos_m", "sat_vel_m")))
            self.assertAlmostEqual(total, float(x["gdop_m"]), delta=1e-6 * float(x["gdop_m"]))
        with open(self.out("t.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_threshold_columns_follow_the_gdop_column(self):
        args = ("--from", "2026-12-24T06:00:00Z", "--to", "2026-12-24T12:00:00Z", "--every", 900)
        p = run("timeline", self.pair, "-q", *args, "-o", self.out("plain.csv"))
        self.assertEqual(p.returncode, 0, p.stderr)
        gdop_m = [float(x["gdop_m"]) for x in rows(self.out("plain.csv"))]
        thr = "%.3f" % (sorted(v for v in gdop_m if not math.isnan(v))[len(gdop_m) // 2] / 1000.0)
        p = run("timeline", self.pair, *args, "--threshold-km", thr, "-o", self.out("t.csv"))
        self.assertEqual(p.returncode, 0, p.stderr)
        r = rows(self.out("t.csv"))
        run_, longest, below = 0, 0, 0
        for x, v in zip(r, gdop_m):
            b = v < float(thr) * 1000.0
            run_ = 0 if b else run_ + 1
            longest, below = max(longest, run_), below + b
            self.assertEqual((x["below"], float(x["gap_s"])), ("1" if b else "0", run_ * 900.0))
        self.assertGreater(longest, 1)
        self.assertIn("below %s km at %.1f %% of the window's epochs; longest gap %d s"
                      % (thr.rstrip("0"), 100.0 * below / len(r), longest * 900), p.stdout)
        p = run("timeline", self.pair, "--threshold-km", "-1", "-o", self.out("bad.csv"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("--threshold-km", p.stderr)

    def test_several_targets_share_the_epochs(self):
        window = ("--from", "2026-12-24T08:00:00Z", "--to", "2026-12-24T10:00:00Z", "--every", 1800)
        p = run("timeline", self.pair, *window, "--also-target", 13.4, 52.5, "-o", self.out("m.csv"),
                "-o", self.out("m.png"))
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(self.out("m.csv")) as f:
            self.assertEqual(f.readline().strip(), HEADER + ",target")
        r = rows(self.out("m.csv"))
        self.assertEqual([x["target"] for x in r], ["Paris"] * 5 + ["13.4, 52.5"] * 5)
        self.assertIn("at 13.4, 52.5: best epoch", p.stdout)
        # The scenario's own target has the rows it has alone.
        q = run("timeline", self.pair, *window, "-o", self.out("one.csv"))
        self.assertEqual(q.returncode, 0, q.stderr)
        alone = rows(self.out("one.csv"))
        self.assertEqual([{k: v for k, v in x.items() if k != "target"} for x in r[:5]], alone)

    def test_progress_on_a_terminal(self):
        window = ("--from", "2026-12-24T06:00:00Z", "--to", "2026-12-24T07:00:00Z", "--every", 600)
        rc, out, shown = run_on_terminal("timeline", self.pair, *window, "-o", self.out("t.csv"))
        self.assertEqual(rc, 0, shown)
        self.assertIn("epoch 7/7", shown)
        self.assertIn("epochs/s", shown)
        self.assertIn("100%", shown)
        rc, out, shown = run_on_terminal("timeline", self.pair, *window, "-q", "-o", self.out("t.csv"))
        self.assertEqual((rc, shown), (0, ""))

    def test_window_outside_the_ephemeris_leaves_nothing(self):
        p = run("timeline", self.pair, "--to", "2026-12-26T00:00:00Z", "-o", self.out("t.csv"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("sat_10e.oem: no state at 2026-12-25T00:40:00Z: outside the ephemeris", p.stderr)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_output_is_an_input(self):
        # An output that is a file the scenario reads (an ephemeris of a
        # satellite or a candidate, by another spelling or a hard link) is
        # refused before anything is written; the file stays as it was.
        shutil.copytree(os.path.join(EXAMPLES, "ephemerides"), os.path.join(self.root, "ephemerides"))
        scen = os.path.join(self.root, "c.toml")
        shutil.copy(self.cands, scen)
        eph = os.path.join(self.root, "ephemerides")
        os.link(os.path.join(eph, "sat_10e.oem"), os.path.join(eph, "linked.csv"))
        def contents():
            out = {}
            for f in os.listdir(eph):
                with open(os.path.join(eph, f), "rb") as h:
                    out[f] = h.read()
            return out

        before = contents()
        cases = [
            ("compare_candidate", ["compare", scen, "-q", "-o", os.path.join(eph, "cand_16e.csv")],
             "ephemeris of satellite 'Cand 16E (CSV)'"),
            ("timeline_hard_link", ["timeline", scen, "-q", "-o", os.path.join(eph, "linked.csv")],
             "ephemeris of satellite 'Sat 10E'"),
            ("map_other_spelling", ["map", scen, "-q", "--at", "2026-12-24T06:00:00Z", "--area", 0, 20, 40, 60,
                                    "--step", 5, "-o", self.out("m.csv"),
                                    "-o", os.path.join(self.root, "out", "..", "ephemerides", "cand_16e.csv")],
             "ephemeris of satellite 'Cand 16E (CSV)'"),
        ]
        for name, args, words in cases:
            with self.subTest(case=name):
                p = run(*args)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(words, p.stderr)
                self.assertIn("refusing to replace it", p.stderr)
                self.assertEqual(contents(), before)
                self.assertEqual(os.listdir(self.tmp), [])

    def test_bad_time_flag_is_named(self):
        p = run("timeline", self.pair, "--from", "yesterday", "-o", self.out("t.csv"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("--from", p.stderr)
        self.assertEqual(os.listdir(self.tmp), [])


class Map_Over_Time(Case):
    def map_csv(self, name, *args):
        step = () if "--step" in args else ("--step", 1.0)
        p = run("map", self.pair, "-q", *step, "-o", self.out(name), *args)
        self.assertEqual(p.returncode, 0, p.stderr)
        return rows(self.out(name))

    def values(self, r):
        key = [k for k in r[0] if k not in ("lat_deg", "lon_deg", "argmin_utc")][0]
        return [float(x[key]) for x in r]

    def test_one_epoch_window_is_the_map_at_that_epoch(self):
        at = self.map_csv("at.csv", "--at", "2026-12-24T09:10:00Z")
        over = self.map_csv("over.csv", "--over", "--from", "2026-12-24T09:10:00Z", "--to",
                            "2026-12-24T09:10:00Z", "--every", 60)
        self.assertEqual(at, over)

    def test_reductions_bound_each_other(self):
        window = ("--over", "--from", "2026-12-24T08:00:00Z", "--to", "2026-12-24T10:00:00Z",
                  "--every", 1200)
        lo = self.values(self.map_csv("min.csv", *window, "--reduce", "min"))
        mean = self.values(self.map_csv("mean.csv", *window, "--reduce", "mean"))
        hi = self.values(self.map_csv("max.csv", *window, "--reduce", "max"))
        for a, m, b in zip(lo, mean, hi):
            if math.isnan(a):
                continue
            self.assertLessEqual(a, m * (1 + 1e-12))
            self.assertLessEqual(m, b * (1 + 1e-12))
        arg = self.map_csv("arg.csv", *window, "--reduce", "argmin")
        self.assertEqual(self.values(arg), lo)
        epochs = {"2026-12-24T%02d:%02d:00Z" % divmod(8 * 60 + 20 * k, 60) for k in range(7)}
        for x in arg:
            if x["argmin_utc"]:
                self.assertIn(x["argmin_utc"], epochs)
        # The minimum at a node is the map at its argmin epoch there.
        x = arg[len(arg) // 2]
        at = self.map_csv("at.csv", "--at", x["argmin_utc"])
        self.assertEqual(self.values(at)[len(arg) // 2], float(x["gdop_min_m"]))

    def test_argmin_band_is_the_epoch_of_the_smallest_map(self):
        # A tiny case, reaching past 81 deg north where the satellites set,
        # so that some nodes have no value at any epoch.
        grid = ("--step", 4.0, "--area", 60.0, 88.0, -10.0, 30.0)
        hours = (3, 9, 15, 21)
        epochs = ["2026-12-24T%02d:00:00Z" % h for h in hours]
        posix = [calendar.timegm((2026, 12, 24, h, 0, 0)) * 1.0 for h in hours]
        per_epoch = []
        for k, t in enumerate(epochs):
            p = run("map", self.pair, "-q", *grid, "--at", t, "-o", self.out("e%d.csv" % k))
            self.assertEqual(p.returncode, 0, p.stderr)
            per_epoch.append(rows(self.out("e%d.csv" % k)))
            os.remove(self.out("e%d.csv" % k))
        window = ("--over", "--reduce", "argmin", "--from", epochs[0], "--to", epochs[-1],
                  "--every", 6 * 3600)
        outs = [self.out("arg.tif"), self.out("arg.nc")]
        p = run("map", self.pair, "-q", *grid, *window, *sum((["-o", o] for o in outs), []))
        self.assertEqual(p.returncode, 0, p.stderr)
        n = len(per_epoch[0])
        n_lon = len({x["lon_deg"] for x in per_epoch[0]})
        n_lat = n // n_lon
        # The expected argmin: the first epoch of the smallest value, in
        # POSIX seconds; NaN where no epoch has a value.
        want_t, want_v = [], []
        for q in range(n):
            vals = [float(m[q]["gdop_m"]) for m in per_epoch]
            best = None
            for k, v in enumerate(vals):
                if not math.isnan(v) and (best is None or v < vals[best]):
                    best = k
            want_v.append(math.nan if best is None else vals[best])
            want_t.append(math.nan if best is None else posix[best])
        self.assertTrue(any(math.isnan(t) for t in want_t), "the case has no node without a value")
        self.assertGreater(len({t for t in want_t if not math.isnan(t)}), 1, "one epoch wins everywhere")
        for path, ds in ((outs[0], outs[0]), (outs[1], 'NETCDF:"%s":argmin_utc' % outs[1])):
            info = json.loads(subprocess.run(["gdalinfo", "-json", ds], capture_output=True, text=True,
                                             check=True).stdout)
            band = info["bands"][1] if path.endswith(".tif") else info["bands"][0]
            self.assertEqual(band["type"], "Float64", path)
            self.assertEqual(band.get("description", "argmin_utc"), "argmin_utc", path)
            unit = band.get("unit") or band["metadata"][""]["units"]
            self.assertEqual(unit, "s since 1970-01-01T00:00:00Z", path)
            self.assertTrue(math.isnan(float(band["noDataValue"])), path)
            if path.endswith(".tif"):  # then, where some node has no value, the status
                self.assertEqual([b["description"] for b in info["bands"]],
                                 ["gdop_m", "argmin_utc", "status"])
            for b, want in (("argmin_utc", want_t), ("gdop_m", want_v)):
                src = ds.replace("argmin_utc", b) if path.endswith(".nc") else ds
                raw = self.out("band.bin")
                band_no = ["-b", "1" if b == "gdop_m" else "2"] if path.endswith(".tif") else []
                subprocess.run(["gdal_translate", "-q", "-of", "ENVI", *band_no, src, raw], check=True)
                with open(raw, "rb") as f:
                    got = struct.unpack("<%dd" % n, f.read())
                for f in os.listdir(self.tmp):
                    if f.startswith("band."):
                        os.remove(self.out(f))
                for q in range(n):  # the file north-up, the CSV from the south
                    g = got[(n_lat - 1 - q // n_lon) * n_lon + q % n_lon]
                    w = want[q]
                    self.assertTrue(g == w or (math.isnan(g) and math.isnan(w)), (path, b, q, g, w))

    def per_epoch_maps(self, grid, epochs):
        """The gdop_m column of the map at each epoch (--at), and the nodes' rows."""
        maps = []
        for k, t in enumerate(epochs):
            r = self.map_csv("e%d.csv" % k, *grid, "--at", t)
            os.remove(self.out("e%d.csv" % k))
            maps.append([float(x["gdop_m"]) for x in r])
        return maps, r

    def test_coverage_figures_are_the_bars_of_the_per_epoch_maps(self):
        # Hours across the worst of the day (09:05), and nodes past 81 N
        # where the satellites set (no value at any epoch: never below).
        grid = ("--step", 4.0, "--area", 30.0, 88.0, -10.0, 30.0)
        epochs = ["2026-12-24T%02d:00:00Z" % h for h in range(4, 16)]
        step = 3600.0
        maps, nodes = self.per_epoch_maps(grid, epochs)
        finite = sorted(v for m in maps for v in m if not math.isnan(v))
        # A threshold amid the values, so that both figures vary over the map.
        thr_text = "%.3f" % (finite[len(finite) // 2] / 1000.0)
        thr_m = float(thr_text) * 1000.0
        window = ("--over", "--from", epochs[0], "--to", epochs[-1], "--every", int(step),
                  "--threshold-km", thr_text)
        for reduce, column in (("below", "below_fraction"), ("longest-gap", "longest_gap_s")):
            with self.subTest(reduce=reduce):
                got = self.map_csv(reduce + ".csv", *grid, *window, "--reduce", reduce)
                self.assertEqual([(x["lat_deg"], x["lon_deg"]) for x in got],
                                 [(x["lat_deg"], x["lon_deg"]) for x in nodes])
                want = []
                for q in range(len(got)):
                    bars = [m[q] < thr_m for m in maps]  # NaN: not below
                    if reduce == "below":
                        want.append(sum(bars) / len(bars))
                    else:
                        run_, longest = 0, 0
                        for b in bars:
                            run_ = 0 if b else run_ + 1
                            longest = max(longest, run_)
                        want.append(longest * step)
                    low = [m[q] for m in maps if not math.isnan(m[q])]
                    v = float(got[q]["gdop_min_m"])
                    self.assertTrue(v == min(low) if low else math.isnan(v), q)
                self.assertEqual([float(x[column]) for x in got], want)
                self.assertGreater(len(set(want)), 2, "the figure does not vary over the map")

    def test_window_status_is_a_value_where_some_epoch_has_one(self):
        # Nodes near 81 N, where the inclined pair rises and sets over the
        # day: a value where some epoch has one (also where the satellites
        # rise after the first epoch), else the first epoch's reason.
        grid = ("--step", 0.5, "--area", 79.0, 83.0, -10.0, 30.0)
        epochs = ["2026-12-24T%02d:00:00Z" % h for h in range(0, 24, 2)]
        maps, nodes = self.per_epoch_maps(grid, epochs)
        window = ("--over", "--from", epochs[0], "--to", epochs[-1], "--every", 7200)
        p = run("map", self.pair, "-q", *grid, *window, "-o", self.out("w.tif"))
        self.assertEqual(p.returncode, 0, p.stderr)
        raw = self.out("status.bin")
        subprocess.run(["gdal_translate", "-q", "-of", "ENVI", "-b", "2", self.out("w.tif"), raw],
                       check=True)
        with open(raw, "rb") as f:
            status = struct.unpack("<%df" % len(nodes), f.read())  # float32, as the map
        n_lon = len({x["lon_deg"] for x in nodes})
        n_lat = len(nodes) // n_lon
        risen = 0
        for q in range(len(nodes)):
            st = status[(n_lat - 1 - q // n_lon) * n_lon + q % n_lon]  # north-up
            some = any(not math.isnan(m[q]) for m in maps)
            self.assertEqual(st, 0 if some else 1, q)
            risen += some and math.isnan(maps[0][q])
        self.assertGreater(risen, 0, "no node gains a value after the first epoch")

    def test_argmin_takes_the_first_epoch_of_a_tie(self):
        # Satellites that do not move: every epoch's map is the same, bit for
        # bit, so every node ties at every epoch.
        static = os.path.join(EXAMPLES, "dtfo.toml")
        p = run("map", static, "-q", "--step", 2.0, "--over", "--reduce", "argmin", "--from",
                "2026-12-24T00:00:00Z", "--to", "2026-12-24T03:00:00Z", "--every", 3600,
                "-o", self.out("tie.csv"))
        self.assertEqual(p.returncode, 0, p.stderr)
        times = {x["argmin_utc"] for x in rows(self.out("tie.csv"))}
        self.assertEqual(times - {""}, {"2026-12-24T00:00:00Z"})

    def test_threshold_goes_with_below_and_longest_gap(self):
        window = ("--over", "--every", 3600)
        for args, words in ((("--reduce", "below"), "needs --threshold-km"),
                            (("--reduce", "longest-gap", "--threshold-km", "0"), "positive"),
                            (("--reduce", "min", "--threshold-km", "10"), "goes with --reduce below"),
                            (("--threshold-km", "10"), "go with --over")):
            with self.subTest(args=args):
                a = args if args[0] == "--threshold-km" else window + args
                p = run("map", self.pair, "-o", self.out("m.csv"), *a)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(words, p.stderr)
                self.assertEqual(os.listdir(self.tmp), [])

    def test_progress_over_epochs_and_nodes_on_a_terminal(self):
        window = ("--over", "--from", "2026-12-24T06:00:00Z", "--to", "2026-12-24T08:00:00Z",
                  "--every", 3600)
        rc, out, shown = run_on_terminal("map", self.pair, "--step", 1.0, *window, "-o", self.out("m.tif"))
        self.assertEqual(rc, 0, shown)
        last = [x for x in shown.replace("\r\n", "\n").split("\r") if x.strip()][-1]
        for part in ("100%", "epoch 3/3", "nodes/s", "0:00 left"):
            self.assertIn(part, last)
        rc, out, shown = run_on_terminal("map", self.pair, "--step", 1.0, *window, "-q", "-o", self.out("m.tif"))
        self.assertEqual((rc, shown), (0, ""))

    def test_memory_does_not_grow_with_the_epochs(self):
        # 1251 x 2001 nodes, 19 MiB a map: 3 and 25 epochs take about the
        # same peak memory (the reduction streams), where holding every
        # epoch would take 22 maps more. Two threads, as the peak's noise
        # (malloc's arenas per thread, GDAL's) grows with them.
        map_mib = 1251 * 2001 * 8 / 2**20
        peak = {}
        for every in (3600, 300):
            cmd = [GDOP, "map", self.pair, "-q", "-j", "2", "--over", "--reduce", "argmin", "--step", "0.02",
                   "--from", "2026-12-24T00:00:00Z", "--to", "2026-12-24T02:00:00Z", "--every", str(every),
                   "-o", self.out("m.tif")]
            # A fresh interpreter, so that the peak is this run's alone.
            p = subprocess.run([sys.executable, "-c",
                                "import resource, subprocess, sys\n"
                                "subprocess.run(sys.argv[1:], check=True)\n"
                                "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)", *cmd],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            peak[every] = int(p.stdout) / 1024.0
        self.assertLess(peak[300], peak[3600] + 5 * map_mib, peak)

    def test_argmin_refuses_a_geopackage(self):
        p = run("map", self.pair, "-q", "--over", "--reduce", "argmin", "-o", self.out("a.gpkg"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("float64", p.stderr)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_window_flags_go_with_over(self):
        for args in (("--reduce", "max"), ("--every", 60), ("--over", "--by-source"),
                     ("--over", "--at", "2026-12-24T00:00:00Z")):
            p = run("map", self.pair, "-o", self.out("m.csv"), *args)
            self.assertEqual(p.returncode, 1, args)
            self.assertIn("--", p.stderr)
            self.assertEqual(os.listdir(self.tmp), [])

    def test_moving_satellites_need_an_epoch(self):
        text = open(self.pair).read().replace('epoch_utc = "2026-12-24T06:00:00Z"', "")
        shutil.copytree(os.path.join(EXAMPLES, "ephemerides"), os.path.join(self.root, "ephemerides"))
        path = os.path.join(self.root, "no_epoch.toml")
        with open(path, "w") as f:
            f.write(text)
        p = run("map", path, "-o", self.out("m.csv"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("give the epoch", p.stderr)
        self.assertEqual(os.listdir(self.tmp), [])


class Compare(Case):
    def test_ranking_table_and_csv(self):
        p = run("compare", self.cands, "-q", "--every", 3600, "-o", self.out("rank.csv"))
        self.assertEqual(p.returncode, 0, p.stderr)
        r = rows(self.out("rank.csv"))
        self.assertEqual([x["rank"] for x in r], ["1", "2", "3", "4"])
        names = {x["satellite"] for x in r}
        self.assertEqual(names, {"Sat 13E", "Cand 7E (OEM)", "Cand 16E (CSV)", "Cand 19E (elements)"})
        best = [float(x["best_semi_major_m"]) for x in r]
        self.assertEqual(best, sorted(best))
        for x in r:
            self.assertLessEqual(float(x["best_semi_major_m"]), float(x["median_semi_major_m"]))
            self.assertIn(x["satellite"], p.stdout)
            self.assertEqual(x["epochs"], "25")

    def test_best_candidate_map_files_and_refusals(self):
        area = ("--area", 30, 60, -10, 30, "--step", 5)
        p = run("compare", self.cands, *area, "--every", 6 * 3600, "-o", self.out("best.csv"),
                "-o", self.out("best.tif"), "-o", self.out("best.nc"), "-o", self.out("best.png"))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertGreater(os.path.getsize(self.out("best.png")), 0)
        r = rows(self.out("best.csv"))
        self.assertEqual(list(r[0]), ["lat_deg", "lon_deg", "best_index", "best_gdop_m"])
        self.assertEqual(len(r), 7 * 9)
        self.assertTrue({x["best_index"] for x in r} <= {"1", "2", "3"})
        info = json.loads(subprocess.run(["gdalinfo", "-json", self.out("best.tif")],
                                         capture_output=True, text=True, check=True).stdout)
        self.assertEqual([b["description"] for b in info["bands"]][:2],
                         ["best_gdop_m", "best_index"])
        self.assertIn("best candidate", info["bands"][0]["metadata"][""]["LONG_NAME"])
        # the GeoTIFF's QGIS style shades best_gdop_m, as a map's
        with open(self.out("best.qml")) as f:
            self.assertIn("<qgis", f.read())
        nc = json.loads(subprocess.run(["gdalmdiminfo", self.out("best.nc")],
                                       capture_output=True, text=True, check=True).stdout)
        self.assertLessEqual({"best_gdop_m", "best_index"}, set(nc["arrays"]))
        self.assertNotIn("gdop_m", nc["arrays"])
        for args, words in ((("--rank-by", "below"), "needs --threshold-km"),
                            (("--threshold-km", 10), "goes with --rank-by below"),
                            (("--rank-by", "median", "--at", "2026-12-24T06:00:00Z"), "--at"),
                            (("-o", self.out("c.geojson")), "compare maps")):
            with self.subTest(args=args):
                p = run("compare", self.cands, *area, *args, "-o", self.out("x.csv"))
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(words, p.stderr)
                self.assertFalse(os.path.exists(self.out("x.csv")))

    def test_no_candidates_is_refused(self):
        p = run("compare", self.pair, "-o", self.out("rank.csv"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("[[candidates]]", p.stderr)
        self.assertEqual(os.listdir(self.tmp), [])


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
