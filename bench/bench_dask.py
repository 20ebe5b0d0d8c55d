#!/usr/bin/env python3
"""The Dask row of the campaign benchmarks (docs/performance.md): a window
of the examples' moving DTFO pair, 145 epochs (a day at 10 min) of a
481,401-node map (30 x 40 deg at 0.05 deg), reduced node by node with a
threshold (min, max, mean, count, below, longest gap).

Prints, measured in this run: one single-threaded map (the kernel's
single-map throughput, ns per node), the serial loop (reduce_serial in this
process, the engine on one thread), and reduce_epochs on LocalClusters of
1, 4 and 8 worker processes of one thread each, the engine on one thread
in each task: seconds (the best of --repeat runs), speed-up over the
serial loop and its share of the ideal N, and each run's ratio to E single
maps. Checks that every cluster gives the serial loop's bits. On a machine
other work keeps busy the speed-ups are lower bounds.

    PYTHONPATH=build/release/python bench/bench_dask.py [--epochs 145] [--workers 1,4,8]
        [--per-worker 2] [--repeat 3] [--by-blocks] [--keep-heap]
"""
import argparse
import functools
import os
import sys
import time
import tomllib

import numpy as np


# Dask's nanny starts each worker with MALLOC_TRIM_THRESHOLD_=65536, which
# fixes glibc's mmap threshold at 128 KiB: an array allocated per epoch is
# then new pages, faulted in again each time. These leave glibc's own
# thresholds (the bands refill one map's storage, so should not need them).
KEEP_HEAP = {"MALLOC_TRIM_THRESHOLD_": str(1 << 30), "MALLOC_MMAP_THRESHOLD_": str(1 << 25)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--epochs", type=int, default=145)
    ap.add_argument("--workers", default="1,4,8")
    ap.add_argument("--step-deg", type=float, default=0.05)
    ap.add_argument("--per-worker", type=int, default=2,
                    help="tasks per worker (reduce_epochs' blocks = this times the workers)")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each, the best taken")
    ap.add_argument("--by-blocks", action="store_true",
                    help="the scenario's maps as any epoch function's: by blocks of epochs")
    ap.add_argument("--keep-heap", action="store_true",
                    help="workers keep freed memory for reuse (MALLOC_TRIM_THRESHOLD_ and "
                         "MALLOC_MMAP_THRESHOLD_ set as the README shows)")
    args = ap.parse_args()
    if args.keep_heap:
        # Before any cluster: the nanny passes this process's values on.
        os.environ.update(KEEP_HEAP)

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
    print(f"window: {times.size} epochs of {nodes} nodes; load average "
          f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs; best of {args.repeat} runs")
    print(f"single map, 1 thread: {single * 1e3:.1f} ms ({single / nodes * 1e9:.2f} ns/node)")

    cpu0 = time.process_time()
    serial, ref = best(args.repeat, lambda: distributed.reduce_serial(compute, times,
                                                                      threshold_km=8.0))
    serial_cpu = (time.process_time() - cpu0) / args.repeat
    print(f"serial loop (reduce_serial in this process, engine on 1 thread): {serial:.2f} s, "
          f"CPU {serial_cpu:.2f} s, ratio to {times.size} single maps "
          f"{serial / (single * times.size):.2f}")
    task = functools.partial(whole_maps, compute) if args.by_blocks else compute
    print(f"reduce_epochs by {'blocks of epochs' if args.by_blocks else 'bands of rows'}, "
          f"{args.per_worker} tasks per single-threaded worker process:")
    # CPU: the workers' processes' user and system time per run, over the
    # serial loop's; unlike the seconds, it does not grow with others' load.
    print(f"{'workers':>7} {'s':>7} {'speed-up':>9} {'of N':>6} {'ratio to E maps':>16} "
          f"{'CPU/serial':>11}")
    for n in (int(x) for x in args.workers.split(",")):
        with dd.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                             dashboard_address=":0", silence_logs=50) as cluster, \
                dd.Client(cluster) as client:
            client.run(compute, times[0])  # the workers set up before the clock starts
            cpu0 = sum(client.run(process_cpu).values())
            took, got = best(args.repeat, lambda: distributed.reduce_epochs(
                task, times, client, threshold_km=8.0, blocks=args.per_worker * n))
            cpu = (sum(client.run(process_cpu).values()) - cpu0) / args.repeat
        same = all(np.array_equal(got[v].values.view(np.uint64) if got[v].dtype == np.float64
                                  else got[v].values, ref[v].values.view(np.uint64)
                                  if ref[v].dtype == np.float64 else ref[v].values)
                   for v in ref.data_vars)
        print(f"{n:>7} {took:>7.2f} {serial / took:>9.2f} {serial / took / n:>6.2f} "
              f"{took / (single * times.size):>16.2f} {cpu / serial_cpu:>11.2f}"
              f"{'' if same else '  VALUES DIFFER'}")
        if not same:
            sys.exit(1)


def best(repeat, run):
    """(the shortest of repeat runs' times, s; the last run's result)."""
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - t0)
    return min(times), result


def process_cpu():
    """This process's user and system CPU time, s."""
    import resource

    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def whole_maps(compute, t_utc_s):
    """compute as any epoch function: reduce_epochs then goes by blocks of epochs."""
    return compute(t_utc_s)


if __name__ == "__main__":
    main()
