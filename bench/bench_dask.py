#!/usr/bin/env python3
"""The Dask row of the campaign benchmarks (docs/performance.md): a window
of the examples' moving DTFO pair, 145 epochs (a day at 10 min) of a
1,922,801-node map (30 x 40 deg at 0.025 deg), reduced node by node with a
threshold (min, max, mean, count, below, longest gap). A large window: a
band's epoch at 8 workers is 60 k nodes on average, whose work outweighs
what each task pays per epoch besides (its engine from the epoch's
states, the map's fixed cost); on the 481,401-node window of --step-deg
0.05 the tasks take about 1.2 times the serial loop's CPU.

Prints, measured in this run: one single-threaded map (the kernel's
single-map throughput, ns per node), then for LocalClusters of 1, 4 and 8
worker processes of one thread each, --repeat pairs of runs: the serial
loop (reduce_serial, the engine on one thread) in one of the cluster's
worker processes, the others idle, then reduce_epochs on the whole cluster
(the engine on one thread in each task). The two of a pair run in the same
kind of process one after the other, so that each speed-up compares runs
under the same conditions (the nanny's memory settings, the machine's load
of that moment). Gives the median and range of the seconds and of the
pairs' speed-ups, the median's share of the ideal N, its ratio to E single
maps, the workers' CPU over the serial loop's, and the load average at
the end. The serial loop in this process is printed beside for reference,
with the speed-up of the medians over it ("vs here"). Checks that every
cluster gives the serial loop's bits. On a machine other work keeps busy
the speed-ups are lower bounds.

    PYTHONPATH=build/release/python bench/bench_dask.py [--epochs 145] [--workers 1,4,8]
        [--step-deg 0.025] [--per-worker N] [--repeat 5] [--profile] [--by-blocks] [--keep-heap]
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
    ap.add_argument("--step-deg", type=float, default=0.025)
    ap.add_argument("--per-worker", type=int, default=0,
                    help="tasks per worker (reduce_epochs' blocks = this times the workers; "
                         "0: reduce_epochs' default)")
    ap.add_argument("--repeat", type=int, default=5,
                    help="pairs of runs (serial loop, cluster) at each worker count")
    ap.add_argument("--profile", action="store_true",
                    help="where each cluster run's time goes, from Dask's task stream")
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
    maps = single * times.size
    nodes = one.gdop_m.size
    print(f"window: {times.size} epochs of {nodes} nodes; load average "
          f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs; {args.repeat} pairs of runs, "
          f"medians [ranges]")
    print(f"single map, 1 thread: {single * 1e3:.1f} ms ({single / nodes * 1e9:.2f} ns/node)")

    serial = functools.partial(distributed.reduce_serial, compute, times, threshold_km=8.0)
    here_s, ref = runs(args.repeat, serial)
    print(f"serial loop in this process (reduce_serial, engine on 1 thread): "
          f"{spread(here_s)} s, ratio to {times.size} single maps {np.median(here_s) / maps:.2f}")
    task = functools.partial(whole_maps, compute) if args.by_blocks else compute
    print(f"reduce_epochs by {'blocks of epochs' if args.by_blocks else 'bands of rows'}, "
          f"{args.per_worker or 'the default'} tasks per single-threaded worker process; "
          f"serial: the loop in one worker process; speed-up: of each pair")
    # CPU: the workers' processes' user and system time per run, over the
    # serial loop's; unlike the seconds, it does not grow with others' load.
    print(f"{'workers':>7} {'serial s':>17} {'cluster s':>17} {'speed-up':>17} {'of N':>5} "
          f"{'vs here':>7} {'to E maps':>9} {'CPU/serial':>10} {'load':>5}")
    for n in (int(x) for x in args.workers.split(",")):
        with dd.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                             dashboard_address=":0", silence_logs=50) as cluster, \
                dd.Client(cluster) as client:
            row = pairs(args, client, n, functools.partial(compute, times[0]), serial,
                        lambda: distributed.reduce_epochs(task, times, client, threshold_km=8.0,
                                                          blocks=args.per_worker * n or None))
        ser, took, cpu_ratio, got, profile = row
        ups = [a / b for a, b in zip(ser, took)]
        same = all(np.array_equal(bits(got[v]), bits(ref[v])) for v in ref.data_vars)
        print(f"{n:>7} {spread(ser):>17} {spread(took):>17} {spread(ups):>17} "
              f"{np.median(ups) / n:>5.2f} {np.median(here_s) / np.median(took):>7.2f} "
              f"{np.median(took) / maps:>9.2f} {cpu_ratio:>10.2f} {os.getloadavg()[0]:>5.1f}"
              f"{'' if same else '  VALUES DIFFER'}")
        for line in profile:
            print(f"        {line}")
        if not same:
            sys.exit(1)


def pairs(args, client, n, warm, serial, reduce):
    """Each of args.repeat pairs: the serial loop on one worker, then
    reduce on all: (serial s, cluster s, the workers' CPU per cluster run
    over the serial loop's, the last result, the profile's lines)."""
    import distributed as dd

    client.run(warm)  # the workers set up their kernels before the clock starts
    first = sorted(client.scheduler_info()["workers"])[0]
    ser, took, cpu, serial_cpu, profile = [], [], 0.0, 0.0, []
    for _ in range(args.repeat):
        wall, c = client.run(serial_run, serial, workers=[first])[first]
        ser.append(wall)
        serial_cpu += c
        cpu0 = sum(client.run(process_cpu).values())
        with dd.get_task_stream(client) as stream:
            t0 = time.time()
            got = reduce()
            t1 = time.time()
        took.append(t1 - t0)
        cpu += sum(client.run(process_cpu).values()) - cpu0
        if args.profile:
            profile.append(where_it_went(stream.data, t0, t1, n))
    return ser, took, cpu / serial_cpu, got, profile


def serial_run(serial):
    """(s, CPU s) of serial in this (worker) process; its result stays here."""
    t0, c0 = time.perf_counter(), process_cpu()
    serial()
    return time.perf_counter() - t0, process_cpu() - c0


def where_it_went(data, t0, t1, n):
    """One cluster run from Dask's task stream (its tasks' compute spans):
    when the first task started and the last ended, the tasks' shortest
    and longest time, their time over n workers' run, and what follows the
    last task (the last band's transfer and the join)."""
    spans = [(ss["start"] - t0, ss["stop"] - t0) for d in data for ss in d["startstops"]
             if ss["action"] == "compute"]
    if not spans:
        return "no tasks recorded"
    starts, ends = zip(*spans)
    each = [b - a for a, b in spans]
    busy = sum(each) / (n * (t1 - t0))
    return (f"run {t1 - t0:.3f} s: {len(spans)} tasks, first start {min(starts):.3f}, last "
            f"start {max(starts):.3f}, last end {max(ends):.3f} s (then {t1 - t0 - max(ends):.3f}); "
            f"a task {min(each):.3f}-{max(each):.3f} s; workers busy {busy:.0%}")


def runs(repeat, run):
    """(each of repeat runs' times, s; the last run's result)."""
    times, result = [], None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - t0)
    return times, result


def spread(values):
    """The median and the range of values."""
    return f"{np.median(values):.2f} [{min(values):.2f}-{max(values):.2f}]"


def bits(a):
    """A variable's values as integers, so that equal means bit for bit."""
    v = a.values
    return v.view(np.uint64) if v.dtype == np.float64 else v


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
