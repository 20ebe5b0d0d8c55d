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

# The installed tool from a scratch prefix, run from elsewhere with nothing
# on the library path: it finds the engine through its run path and maps
# as the build tree's tool does.
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/release --prefix "$prefix" >/dev/null
build/release/cli/gdop map examples/dtfo.toml --step 1 -q -o "$prefix/tree.csv"
(cd "$prefix" && env -u LD_LIBRARY_PATH bin/gdop map "$OLDPWD/examples/dtfo.toml" --step 1 -q -o installed.csv)
cmp "$prefix/tree.csv" "$prefix/installed.csv"
echo "installed bin/gdop maps as the build tree's"
