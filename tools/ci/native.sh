#!/usr/bin/env bash
# Native release build and the whole native test suite, then the suite
# again with each map kernel this machine runs forced (GDOP_FORCE_KERNEL),
# so that the exports, the tool and every test run on every kernel, not
# only on the fastest. Each forced pass takes a few seconds. Valgrind is
# left out of them: it runs no AVX-512 and hides it from the processor's
# flags, so forcing that kernel under it is refused.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release -G Ninja
cmake --build --preset release
ctest --preset release -j "$(nproc)"
targets=$(build/release/tests/test_fast_kernels --gtest_filter=FastKernels.TargetsOffered |
  sed -n 's/^kernel targets here: \([a-z0-9 ]*\) (.*/\1/p')
[ -n "$targets" ] || { echo "native.sh: no kernel targets reported" >&2; exit 1; }
for kernel in $targets; do
  echo "=== suite with GDOP_FORCE_KERNEL=$kernel ==="
  GDOP_FORCE_KERNEL=$kernel ctest --preset release -j "$(nproc)" -E valgrind
done
