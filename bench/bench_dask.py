#!/usr/bin/env python3
"""The Dask row of the campaign benchmarks (docs/performance.md): a window
of the examples' moving DTFO pair, 145 epochs (a day at 10 min) of a
481,401-node map (30 x 40 deg at 0.05 deg), reduced node by node with a
threshold (min, max, mean, count, below, longest gap).

Prints, measured in this run: one single-threaded map (the kernel's
single-map throughput, ns per node), the serial loop (reduce_serial), and
reduce_epochs on LocalClusters of 1, 4 and 8 single-threaded worker
processes: seconds, speed-up over the serial loop and its share of the
ideal N, and each run's ratio to E single maps. Checks that every cluster
gives the serial loop's bits.

    PYTHONPATH=build/release/python bench/bench_dask.py [--epochs 145] [--workers 1,4,8]
"""
import argparse
import os
import sys
import time
import tomllib

import numpy as np


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--epochs", type=int, default=145)
    ap.add_argument("--workers", default="1,4,8")
    ap.add_argument("--step-deg", type=float, default=0.05)
    args = ap.parse_args()

    import gdop
    from gdop import distributed
    import distributed as dd

    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "examples", "inclined_pair.toml")
    with open(path, "rb") as f:
        doc = tomllib.load(f)
    doc["map"] = {"lat_min_deg": 30.0, "lat_max_deg": 60.0, "lon_min_deg": -10.0,
                  "lon_max_deg": 30.0, "step_deg": args.step_deg}
    s = gdop.Scenario.from_dict(doc, path=path)
    times = s.epochs()[: args.epochs]
    compute = distributed.Scenario_Map(s, threads=1)

    compute(times[0])  # the first map of a process sets up its kernels
    t0 = time.perf_counter()
    for t in times[:5]:
        one = compute(t)
    single = (time.perf_counter() - t0) / 5
    nodes = one.gdop_m.size
    print(f"window: {times.size} epochs of {nodes} nodes")
    print(f"single map, 1 thread: {single * 1e3:.1f} ms ({single / nodes * 1e9:.2f} ns/node)")

    t0 = time.perf_counter()
    ref = distributed.reduce_serial(compute, times, threshold_km=8.0)
    serial = time.perf_counter() - t0
    print(f"serial loop: {serial:.2f} s, ratio to {times.size} single maps "
          f"{serial / (single * times.size):.2f}")
    print(f"{'workers':>7} {'s':>7} {'speed-up':>9} {'of N':>6} {'ratio to E maps':>16}")
    for n in (int(x) for x in args.workers.split(",")):
        with dd.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                             dashboard_address=None, silence_logs=50) as cluster, \
                dd.Client(cluster) as client:
            client.run(compute, times[0])  # the workers set up before the clock starts
            t0 = time.perf_counter()
            got = distributed.reduce_epochs(compute, times, client, threshold_km=8.0)
            took = time.perf_counter() - t0
        same = all(np.array_equal(got[v].values.view(np.uint64) if got[v].dtype == np.float64
                                  else got[v].values, ref[v].values.view(np.uint64)
                                  if ref[v].dtype == np.float64 else ref[v].values)
                   for v in ref.data_vars)
        print(f"{n:>7} {took:>7.2f} {serial / took:>9.2f} {serial / took / n:>6.2f} "
              f"{took / (single * times.size):>16.2f}{'' if same else '  VALUES DIFFER'}")
        if not same:
            sys.exit(1)


if __name__ == "__main__":
    main()
