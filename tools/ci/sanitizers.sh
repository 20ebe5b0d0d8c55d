#!/usr/bin/env bash
# The whole native test suite under AddressSanitizer + UndefinedBehaviorSanitizer
# (with LeakSanitizer) and under ThreadSanitizer: presets asan and tsan.
# Any sanitizer report fails its test (-fno-sanitize-recover=all,
# halt_on_error). Usage: tools/ci/sanitizers.sh [asan|tsan]...
set -euo pipefail
cd "$(dirname "$0")/../.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(asan tsan)
for preset in "${presets[@]}"; do
  echo "--- sanitizer preset: $preset"
  cmake --preset "$preset" -G Ninja
  cmake --build --preset "$preset" -j "$(nproc)"
  run=()
  # ThreadSanitizer of GCC 12 cannot map its shadow memory when the kernel
  # randomises mmap with more than 28 bits (newer hosts); run without ASLR.
  if [ "$preset" = tsan ] && [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
    run=(setarch "$(uname -m)" -R)
  fi
  "${run[@]}" ctest --preset "$preset" -j "$(nproc)"
done
