#!/usr/bin/env bash
# Builds the benchmarks and runs each once, briefly: proves that they build
# and run, not how fast (CI machines are shared and small).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset bench -G Ninja
cmake --build --preset bench
build/bench/bench/gdop_bench --benchmark_min_time=0.01 --benchmark_color=false
build/bench/bench/gdop_bench_time --benchmark_min_time=0.01 --benchmark_color=false \
  --benchmark_filter='state/|prepare/|window/dtfo/1/'
build/bench/bench/gdop_bench_fix --benchmark_min_time=0.01 --benchmark_color=false \
  --benchmark_filter='1_thread|locate'
# The writers beside gdal_translate, on a small map.
build/bench/bench/gdop_bench_writers examples/dtfo.toml 0.1 1
# Window maps beside the single maps of the same epochs, timed in turn
# (ratio_to_single; docs/performance.md).
build/bench/bench/gdop_bench_campaign --benchmark_color=false --benchmark_filter='campaign/window'
# The explorer's large view at 1 and 16 clients beside the engine's all-core
# time of the same run (ratio_to_engine, wall_ratio; docs/serve.md).
build/bench/bench/gdop_bench_serve --benchmark_color=false --benchmark_filter='clients'
# Dask: the serial loop beside 1 and 2 single-threaded worker processes on a
# small window (that it runs and gives the loop's bits; docs/performance.md
# has the large window's figures).
PYTHONPATH=build/bench/python /usr/bin/python3 bench/bench_dask.py --epochs 13 --workers 1,2 \
  --step-deg 0.5 --repeat 1
