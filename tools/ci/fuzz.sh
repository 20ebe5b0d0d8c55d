#!/usr/bin/env bash
# Time-bounded fuzzing of every fuzz target (preset fuzz: clang, libFuzzer,
# ASan + UBSan). Each target starts from its seeds (fuzz/corpus/<target>)
# and its past failures (fuzz/regressions/<target>) and runs for
# GDOP_FUZZ_SECONDS seconds (default 60), up to nproc targets at a time.
# New inputs go to build/fuzz/work/<target>/, never into the committed
# corpus. A failing input is kept as build/fuzz/artifacts/<target>/crash-*;
# copy it into fuzz/regressions/<target>/ to make it a test of the suite
# (fuzz_replay.<target>), after fixing the fault.
# Usage: tools/ci/fuzz.sh [target...]      e.g. GDOP_FUZZ_SECONDS=5 tools/ci/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${GDOP_FUZZ_SECONDS:-60}"
jobs="${GDOP_FUZZ_JOBS:-$(nproc)}"

cmake --preset fuzz -G Ninja
cmake --build --preset fuzz -j "$(nproc)"

build=build/fuzz
mkdir -p "$build/work" "$build/artifacts" "$build/logs"

run_one() {  # name corpus regressions
  local name="$1" corpus="$2" regressions="$3"
  mkdir -p "$build/work/$name" "$build/artifacts/$name"
  if "$build/fuzzers/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -use_value_profile=1 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$name/" \
       "$build/work/$name" "$corpus" "$regressions" >"$build/logs/$name.log" 2>&1; then
    echo "fuzz $name: passed ($(grep -m1 'stat::number_of_executed_units' "$build/logs/$name.log" | awk '{print $2}') inputs in ${seconds}s)"
  else
    echo "fuzz $name: FAILED, log $build/logs/$name.log, inputs in $build/artifacts/$name/"
    tail -n 40 "$build/logs/$name.log"
    return 1
  fi
}

pids=() names=() failed=0
while IFS=$'\t' read -r name corpus regressions; do
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || failed=1; done
  run_one "$name" "$corpus" "$regressions" &
  pids+=($!) names+=("$name")
done <"$build/fuzzers.txt"
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ ${#names[@]} -gt 0 ] || { echo "no fuzz targets matched"; exit 1; }
if [ "$failed" -ne 0 ]; then echo "fuzzing found failures"; exit 1; fi
echo "fuzzing: ${#names[@]} targets, ${seconds}s each, nothing found"
