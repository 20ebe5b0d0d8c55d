#!/usr/bin/env bash
# The Python package: its pytest suite against the release build tree, then
# the CMake install into a scratch prefix, imported from there as the README
# shows.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release -G Ninja
cmake --build --preset release
ctest --preset release -L python --output-on-failure

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/release --component python --prefix "$prefix"
site=$(echo "$prefix"/lib/python3*/site-packages)
cd "$prefix"
PYTHONPATH="$site" /usr/bin/python3 - "$site" <<'PY'
import sys
import gdop
assert gdop.__file__.startswith(sys.argv[1]), gdop.__file__
m = gdop.GDOP_Matrix_2X1D([4.2e7, 0, 0], [4.1e7, 9e6, 0], [8, 50, 0], [9, 49, 0],
                          [45, 50, 0, 5], 1.0, 1e-8, 100.0)
assert m.shape == (6, 6), m.shape
print("installed package imports from", gdop.__file__)
PY
# The README's one-liner, from the checkout, against the tool's map.
cd - >/dev/null
got=$(PYTHONPATH="$site" /usr/bin/python3 -c "import gdop; print(gdop.load_scenario('examples/dtfo.toml').map().gdop_m.max().item())")
csv="$prefix/dtfo.csv"
build/release/cli/gdop map examples/dtfo.toml -o "$csv" --quiet
want=$(/usr/bin/python3 -c "import csv, sys; print(max(float(r['gdop_m']) for r in csv.DictReader(open(sys.argv[1]))))" "$csv")
[ "$got" = "$want" ] || { echo "package's map max $got, the tool's $want"; exit 1; }
echo "map maximum $got m, as the tool's"
