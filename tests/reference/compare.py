#!/usr/bin/env python3
"""Compare the library with the independent model of gdop_reference.py.

Generates random realistic scenarios for one geometry with a fixed seed
(geostationary relay satellites a few degrees apart, slow and fast
satellite velocities, stations on land, sigmas over their whole useful
range, C- and Ku-band carriers, grids of up to 30 x 30 nodes, including
steps such as 0.1 and 0.3 whose axes accumulate rounding), adds a few
degenerate ones (coincident satellites, no Doppler, a node at a station,
empty and one-row grids, zero sigmas, probability 0), runs them all
through gdop_driver and checks:

  - map: dims equal, every value bit for bit (any NaN matches any NaN);
  - ellipse: count 1258, NaN where the model has NaN, every other value
    within 1e-9 of the ellipse's extent in degrees (or a few ulps of the
    coordinate, whichever is larger).

Exit status 0 when everything agrees, 1 on any mismatch (the first few are
shown with a command line that reproduces them), 2 on a usage or driver
failure.
"""

import argparse
import math
import os
import random
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True   # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gdop_reference as ref  # noqa: E402

GEO_RADIUS = 42164172.0
SEEDS = {"2x1d": 20261, "dtfo": 20262, "2dfo": 20263}

# Land boxes: (lat min, lat max, lon min, lon max), degrees.
LAND = [
    (44.0, 54.0, 2.0, 24.0),       # central Europe
    (37.5, 43.0, -7.5, -1.0),      # Iberia
    (15.0, 30.0, 0.0, 25.0),       # Sahara
    (18.0, 28.0, 42.0, 52.0),      # Arabia
    (-30.0, -20.0, 18.0, 30.0),    # southern Africa
    (42.0, 52.0, 55.0, 75.0),      # central Asia
    (15.0, 25.0, 74.0, 84.0),      # India
    (-15.0, -5.0, -55.0, -42.0),   # Brazil
    (33.0, 43.0, -105.0, -85.0),   # North America
    (-30.0, -22.0, 120.0, 145.0),  # Australia
]

ELLIPSE_REL_TOL = 1e-9
ELLIPSE_FLOOR_DEG = 1e-12
ELLIPSE_ULPS = 4


# --- scenario generation ------------------------------------------------------

class Gen:
    def __init__(self, seed):
        self.rng = random.Random(seed)

    def u(self, lo, hi):
        return self.rng.uniform(lo, hi)

    def log_sigma(self, lo_exp, hi_exp, p_zero):
        if self.rng.random() < p_zero:
            return 0.0
        return 10.0 ** self.u(lo_exp, hi_exp)

    def region(self):
        return self.rng.choice(LAND)

    def satellites(self, region, n, with_velocity):
        centre = 0.5 * (region[2] + region[3]) + self.u(-15.0, 15.0)
        lons = [centre]
        for _ in range(n - 1):
            lons.append(lons[-1] + self.rng.choice((-1.0, 1.0)) * self.u(2.0, 12.0))
        sats = []
        for lon in lons:
            lat = self.u(-0.05, 0.05)        # a slightly inclined orbit
            lr, pr = math.radians(lon), math.radians(lat)
            pos = [GEO_RADIUS * math.cos(pr) * math.cos(lr),
                   GEO_RADIUS * math.cos(pr) * math.sin(lr),
                   GEO_RADIUS * math.sin(pr)]
            if with_velocity:
                v = 3.0 if self.rng.random() < 0.5 else 300.0
                pos += [self.u(-v, v) for _ in range(3)]
            sats.append(pos)
        return sats

    def station(self, region):
        h = 0.0 if self.rng.random() < 0.2 else self.u(0.0, 2000.0)
        return [self.u(region[2], region[3]), self.u(region[0], region[1]), h]

    def point(self, region):
        return [self.u(region[2], region[3]), self.u(region[0], region[1])]

    def step(self):
        r = self.rng.random()
        if r < 0.45:
            return self.rng.choice((0.1, 0.3, 0.2, 0.7, 0.05, 0.03))
        if r < 0.6:
            return self.rng.choice((0.25, 0.5, 1.0, 0.125))
        return self.u(0.02, 1.2)

    def span(self, step, n):
        """A span that holds n nodes: (n-1) steps, sometimes plus a part."""
        r = self.rng.random()
        if r < 0.4:
            return (n - 1) * step            # maximum on a node, up to rounding
        return (n - 1) * step + self.u(0.0, 0.999) * step

    def area(self, region):
        step = self.step()
        n_lat = self.rng.choice((1, 2, 3, 5, 8, 12, 17, 23, 30))
        n_lon = self.rng.choice((1, 2, 4, 7, 11, 16, 24, 30))
        if n_lat * n_lon > 400 and self.rng.random() < 0.6:
            n_lon = max(1, 400 // n_lat)
        lat0 = self.u(region[0], region[1])
        lon0 = self.u(region[2], region[3])
        if self.rng.random() < 0.3:          # round bounds, as a user types them
            lat0, lon0 = round(lat0, 1), round(lon0, 1)
        return [lat0, lat0 + self.span(step, n_lat),
                lon0, lon0 + self.span(step, n_lon)], step

    def probability(self):
        return self.rng.choice((0.3935, 0.5, 0.9, 0.95, 0.99, self.u(0.01, 0.999)))

    def carriers(self):
        if self.rng.random() < 0.5:       # C band
            up, down = self.u(5.925e9, 6.425e9), self.u(3.7e9, 4.2e9)
        else:                             # Ku band
            up, down = self.u(14.0e9, 14.5e9), self.u(10.7e9, 12.75e9)
        if self.rng.random() < 0.5:
            up, down = round(up, -6), round(down, -6)
        return up, down


def flat(*parts):
    out = []
    for p in parts:
        if isinstance(p, (list, tuple)):
            out.extend(float(x) for x in p)
        else:
            out.append(float(p))
    return out


class Scenario:
    def __init__(self, kind, geometry, args, label):
        self.kind = kind
        self.geometry = geometry
        self.args = args
        self.label = label

    def line(self):
        return " ".join([self.kind, self.geometry] + [x.hex() for x in self.args])


def scenarios_2x1d(g, n_maps, n_ellipses):
    out = []
    for i in range(n_maps + n_ellipses):
        reg = g.region()
        s1, s2 = g.satellites(reg, 2, False)
        st1, st2 = g.station(reg), g.station(reg)
        sig_t = g.log_sigma(-9.0, -5.0, 0.1)
        sig_p = g.log_sigma(-1.0, 4.0, 0.15)
        if i < n_maps:
            area, step = g.area(reg)
            out.append(Scenario("map", "2x1d", flat(s1, s2, st1, st2, area, step, sig_t, sig_p),
                                "random map %d" % i))
        else:
            out.append(Scenario("ellipse", "2x1d",
                                flat(s1, s2, st1, st2, g.point(reg), sig_t, sig_p,
                                     g.probability()),
                                "random ellipse %d" % i))
    # Degenerate and boundary cases.
    reg = LAND[0]
    s1, s2 = g.satellites(reg, 2, False)
    st1 = [10.0, 48.0, 0.0]
    st2 = [12.5, 47.25, 420.0]
    base = (1e-8, 100.0)
    out += [
        Scenario("map", "2x1d", flat(s1, s1, st1, st2, [47.0, 48.0, 9.0, 10.5], 0.25, *base),
                 "sat1 == sat2: singular H everywhere"),
        Scenario("ellipse", "2x1d", flat(s1, s1, st1, st2, [10.2, 47.6], *base, 0.95),
                 "sat1 == sat2 ellipse"),
        Scenario("map", "2x1d", flat(s1, s2, st1, st2, [48.0, 49.0, 10.0, 11.0], 0.5, *base),
                 "node at station1 (zero distance)"),
        Scenario("ellipse", "2x1d", flat(s1, s2, st1, st2, [10.0, 48.0], *base, 0.5),
                 "target at station1"),
        Scenario("map", "2x1d", flat(s1, s2, st1, st2, [46.0, 48.0, 8.0, 9.0], 0.1, 0.0, 0.0),
                 "all sigmas 0"),
        Scenario("map", "2x1d", flat(s1, s2, st1, st2, [40.0, 40.6, 10.0, 11.0], 0.3, *base),
                 "axes accumulate rounding (0.3)"),
        Scenario("map", "2x1d", flat(s1, s2, st1, st2, [0.0, 0.6, 0.0, 2.0], 0.1, *base),
                 "0.6/0.1 and 2.0/0.1 counts"),
        Scenario("map", "2x1d", flat(s1, s2, st1, st2, [45.0, 44.85, 9.0, 10.0], 0.1, *base),
                 "empty map (max below min by less than two steps)"),
        Scenario("map", "2x1d", flat(s1, s2, st1, st2, [45.0, 45.0, 9.0, 9.0], 0.1, *base),
                 "single node"),
        Scenario("ellipse", "2x1d", flat(s1, s2, st1, st2, [11.0, 46.0], *base, 0.0),
                 "probability 0"),
        Scenario("ellipse", "2x1d", flat(s1, s2, st1, st2, [11.0, 46.0], 0.0, 0.0, 0.9),
                 "zero covariance ellipse"),
        Scenario("ellipse", "2x1d", flat(s1, s2, st1, st2, [11.0, 46.0], 1e-8, 0.0, 0.9),
                 "timing only ellipse"),
    ]
    return out


def scenarios_dtfo(g, n_maps, n_ellipses):
    out = []
    for i in range(n_maps + n_ellipses):
        reg = g.region()
        s1, s2 = g.satellites(reg, 2, True)
        st = g.station(reg)
        sig = (g.log_sigma(-9.0, -5.0, 0.1), g.log_sigma(-3.0, 1.0, 0.1),
               g.log_sigma(-1.0, 4.0, 0.15), g.log_sigma(-4.0, 0.0, 0.15))
        up, down = g.carriers()
        if i < n_maps:
            area, step = g.area(reg)
            out.append(Scenario("map", "dtfo", flat(s1, s2, st, area, step, *sig, up, down),
                                "random map %d" % i))
        else:
            out.append(Scenario("ellipse", "dtfo",
                                flat(s1, s2, st, g.point(reg), *sig, up, down, g.probability()),
                                "random ellipse %d" % i))
    reg = LAND[2]
    s1, s2 = g.satellites(reg, 2, True)
    still1, still2 = s1[:3] + [0.0] * 3, s2[:3] + [0.0] * 3
    st = [12.0, 22.0, 350.0]
    area = [20.0, 23.0, 10.0, 14.0]
    sig = (1e-8, 0.1, 500.0, 0.01)
    out += [
        Scenario("map", "dtfo", flat(s1, s2, st, area, 0.5, *sig, 0.0, 4.0e9),
                 "freqUplink 0: no Doppler, singular H"),
        Scenario("ellipse", "dtfo", flat(s1, s2, st, [12.5, 21.0], *sig, 0.0, 4.0e9, 0.9),
                 "freqUplink 0 ellipse"),
        Scenario("map", "dtfo", flat(still1, still2, st, area, 0.5, *sig, 6.0e9, 4.0e9),
                 "velocities zero: singular H"),
        Scenario("map", "dtfo", flat(s1, s1, st, area, 0.5, *sig, 6.0e9, 4.0e9),
                 "sat1 == sat2: singular H"),
        Scenario("map", "dtfo", flat(s1, s2, st, area, 0.5, 0.0, 0.0, 0.0, 0.0, 6.0e9, 4.0e9),
                 "all sigmas 0"),
        Scenario("map", "dtfo", flat(s1, s2, st, area, 0.5, *sig, 6.0e9, 0.0),
                 "freqDownlink 0"),
        Scenario("map", "dtfo", flat(s1, s2, st, [20.0, 21.0, 10.0, 12.0], 0.1, *sig, 6.0e9, 4.0e9),
                 "step 0.1 counts and axes"),
        Scenario("map", "dtfo", flat(s1, s2, st, [21.0, 20.9, 10.0, 11.0], 0.1, *sig, 6.0e9, 4.0e9),
                 "empty map"),
        Scenario("ellipse", "dtfo", flat(s1, s2, st, [12.0, 22.0], *sig, 14.2e9, 11.5e9, 0.0),
                 "probability 0, target at station"),
    ]
    return out


def scenarios_2dfo(g, n_maps, n_ellipses):
    out = []
    for i in range(n_maps + n_ellipses):
        reg = g.region()
        s1, s2, s3 = g.satellites(reg, 3, True)
        sig = (g.log_sigma(-3.0, 1.0, 0.1), g.log_sigma(-1.0, 4.0, 0.15),
               g.log_sigma(-4.0, 0.0, 0.15))
        up, _ = g.carriers()
        if i < n_maps:
            area, step = g.area(reg)
            out.append(Scenario("map", "2dfo", flat(s1, s2, s3, area, step, *sig, up),
                                "random map %d" % i))
        else:
            out.append(Scenario("ellipse", "2dfo",
                                flat(s1, s2, s3, g.point(reg), *sig, up, g.probability()),
                                "random ellipse %d" % i))
    reg = LAND[3]
    s1, s2, s3 = g.satellites(reg, 3, True)
    still = [s[:3] + [0.0] * 3 for s in (s1, s2, s3)]
    area = [20.0, 24.0, 44.0, 49.0]
    sig = (0.1, 500.0, 0.01)
    out += [
        Scenario("map", "2dfo", flat(*still, area, 0.5, *sig, 6.0e9),
                 "all velocities zero: singular H"),
        Scenario("ellipse", "2dfo", flat(*still, [46.0, 22.0], *sig, 6.0e9, 0.9),
                 "all velocities zero ellipse"),
        Scenario("map", "2dfo", flat(s1, s2, s3, area, 0.5, *sig, 0.0),
                 "freqUplink 0: singular H"),
        Scenario("map", "2dfo", flat(s1, s2, s2, area, 0.5, *sig, 6.0e9),
                 "sat2 == sat3: singular H"),
        Scenario("map", "2dfo", flat(s1, s2, s3, area, 0.5, 0.0, 0.0, 0.0, 6.0e9),
                 "all sigmas 0"),
        Scenario("map", "2dfo", flat(s1, s2, s3, [20.0, 21.0, 44.0, 45.0], 0.3, *sig, 14.25e9),
                 "step 0.3 counts and axes"),
        Scenario("ellipse", "2dfo", flat(s1, s2, s3, [46.0, 22.0], *sig, 6.0e9, 0.0),
                 "probability 0"),
    ]
    return out


GENERATORS = {"2x1d": scenarios_2x1d, "dtfo": scenarios_dtfo, "2dfo": scenarios_2dfo}


# --- reference evaluation ------------------------------------------------------

def split_args(sc):
    a = sc.args
    if sc.geometry == "2x1d":
        if sc.kind == "map":
            return ref.map_2x1d, (a[0:3], a[3:6], a[6:9], a[9:12], a[12:16], a[16], a[17], a[18])
        return ref.ellipse_2x1d, (a[0:3], a[3:6], a[6:9], a[9:12], a[12:14], a[14], a[15], a[16])
    if sc.geometry == "dtfo":
        if sc.kind == "map":
            return ref.map_dtfo, (a[0:6], a[6:12], a[12:15], a[15:19], *a[19:26])
        return ref.ellipse_dtfo, (a[0:6], a[6:12], a[12:15], a[15:17], *a[17:24])
    if sc.kind == "map":
        return ref.map_2dfo, (a[0:6], a[6:12], a[12:18], a[18:22], *a[22:27])
    return ref.ellipse_2dfo, (a[0:6], a[6:12], a[12:18], a[18:20], *a[20:25])


def expected(sc):
    fn, args = split_args(sc)
    return fn(*args)


# --- comparison ------------------------------------------------------------------

def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(h):
    return struct.unpack("<d", struct.pack("<Q", int(h, 16)))[0]


def show(x):
    return "%s (%r, %016x)" % (x.hex() if math.isfinite(x) else x, x, bits(x))


def same_map_value(e, o):
    if e != e:
        return o != o
    return bits(e) == bits(o)


def ulp(x):
    return math.ulp(x) if math.isfinite(x) else 0.0


def ellipse_extent(points, lon0, lat0):
    ext = 0.0
    for i in range(0, len(points), 2):
        for v, c in ((points[i], lon0), (points[i + 1], lat0)):
            if math.isfinite(v):
                ext = max(ext, abs(v - c))
    return ext


def read_results(driver, scenarios):
    text = "".join(sc.line() + "\n" for sc in scenarios)
    proc = subprocess.run([driver], input=text, capture_output=True, text=True, check=False)
    lines = proc.stdout.split("\n")
    pos = 0
    results = []
    for sc in scenarios:
        head = (lines[pos].split() if pos < len(lines) else []) or ["<missing>"]
        pos += 1
        if sc.kind == "map" and head[0] == "dims":
            dims = (int(head[1]), int(head[2]))
            n = dims[0] * dims[1] if dims[0] > 0 and dims[1] > 0 else 0
        elif sc.kind == "ellipse" and head[0] == "count":
            dims = int(head[1])
            n = max(dims, 0)
        else:
            raise RuntimeError("driver failed on %s: %s\nstderr: %s\nexit status %d"
                               % (sc.label, " ".join(head), proc.stderr, proc.returncode))
        values = [from_bits(h) for h in lines[pos:pos + n]]
        pos += n
        if len(values) != n:
            raise RuntimeError("driver output ends early at %s" % sc.label)
        results.append((dims, values))
    if proc.returncode != 0:
        raise RuntimeError("driver exit status %d: %s" % (proc.returncode, proc.stderr))
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--driver", required=True, help="path of gdop_driver")
    ap.add_argument("--geometry", required=True, choices=sorted(GENERATORS))
    ap.add_argument("--seed", type=int, default=None, help="override the fixed seed")
    ap.add_argument("--maps", type=int, default=400, help="random map scenarios")
    ap.add_argument("--ellipses", type=int, default=600, help="random ellipse scenarios")
    ap.add_argument("--show", type=int, default=5, help="mismatches to show")
    opt = ap.parse_args()

    start = time.monotonic()
    seed = SEEDS[opt.geometry] if opt.seed is None else opt.seed
    scenarios = GENERATORS[opt.geometry](Gen(seed), opt.maps, opt.ellipses)
    want = []
    for sc in scenarios:
        try:
            want.append(expected(sc))
        except ref.GridRefused as exc:
            print("internal error: scenario '%s' has a refused grid (%s); the driver "
                  "cannot survive std::bad_alloc" % (sc.label, exc))
            return 2
    t_ref = time.monotonic() - start

    try:
        got = read_results(opt.driver, scenarios)
    except (RuntimeError, OSError) as exc:
        print("driver error: %s" % exc)
        return 2

    mismatches = []
    n_nodes = n_nan_nodes = n_ell = n_nan_ell = 0
    worst_rel = 0.0
    for sc, w, (dims, values) in zip(scenarios, want, got):
        if sc.kind == "map":
            wdims, wvals = w
            if tuple(wdims) != tuple(dims):
                mismatches.append((sc, "dims expected %s, got %s" % (list(wdims), list(dims))))
                continue
            for k, (e, o) in enumerate(zip(wvals, values)):
                n_nodes += 1
                n_nan_nodes += e != e
                if not same_map_value(e, o):
                    i, j = divmod(k, wdims[1])
                    mismatches.append((sc, "node row %d col %d: expected %s, got %s"
                                       % (i, j, show(e), show(o))))
        else:
            n_ell += 1
            if dims != ref.ELLIPSE_COUNT or len(values) != ref.ELLIPSE_COUNT:
                mismatches.append((sc, "count expected %d, got %d" % (ref.ELLIPSE_COUNT, dims)))
                continue
            lon0, lat0 = _target(sc)
            extent = ellipse_extent(w, lon0, lat0)
            all_nan = all(e != e for e in w)
            n_nan_ell += all_nan
            for k, (e, o) in enumerate(zip(w, values)):
                if e != e or o != o or not (math.isfinite(e) and math.isfinite(o)):
                    ok = (e != e and o != o) or e == o
                    dev = 0.0
                else:
                    dev = abs(e - o)
                    tol = max(ELLIPSE_REL_TOL * max(extent, ELLIPSE_FLOOR_DEG),
                              ELLIPSE_ULPS * ulp(e))
                    ok = dev <= tol
                    if extent > 0.0:
                        worst_rel = max(worst_rel, dev / extent)
                if not ok:
                    mismatches.append((sc, "ellipse value %d (point %d, %s): expected %s, got %s, "
                                       "extent %.3g deg" % (k, k // 2, "lon" if k % 2 == 0 else "lat",
                                                            show(e), show(o), extent)))
                    break

    elapsed = time.monotonic() - start
    n_maps = sum(sc.kind == "map" for sc in scenarios)
    print("%s: %d map scenarios, %d nodes (%d NaN) bit for bit; %d ellipses (%d all NaN), "
          "largest ellipse deviation %.2g of its extent; reference %.1f s, total %.1f s"
          % (opt.geometry, n_maps, n_nodes, n_nan_nodes, n_ell, n_nan_ell, worst_rel,
             t_ref, elapsed))
    if mismatches:
        by_sc = {}
        for sc, _ in mismatches:
            by_sc[id(sc)] = sc
        print("FAILED: %d mismatches in %d scenarios; first ones:" % (len(mismatches), len(by_sc)))
        shown = set()
        for sc, msg in mismatches[:opt.show]:
            print("  [%s] %s" % (sc.label, msg))
            if id(sc) not in shown:
                shown.add(id(sc))
                print("    reproduce: %s %s" % (opt.driver, sc.line()))
        return 1
    print("OK")
    return 0


def _target(sc):
    a = sc.args
    if sc.geometry == "2x1d":
        return a[12], a[13]
    if sc.geometry == "dtfo":
        return a[15], a[16]
    return a[18], a[19]


if __name__ == "__main__":
    sys.exit(main())
