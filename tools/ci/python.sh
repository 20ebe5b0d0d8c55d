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

# The README's first route: pip in a fresh venv over Debian's packages
# (nothing fetched), from ./python, imported outside the checkout, against
# the same tool's map; then a wheel from the repository root, installed into
# a second venv without building.
root=$PWD
venvs=$(mktemp -d)
trap 'rm -rf "$prefix" "$venvs"' EXIT
/usr/bin/python3 -m venv --system-site-packages "$venvs/a"
"$venvs/a/bin/pip" install -q --no-build-isolation --no-index ./python
pip_got=$(cd "$venvs" && a/bin/python -c "import gdop, sys; assert gdop.__file__.startswith(sys.argv[2]), gdop.__file__; print(gdop.load_scenario(sys.argv[1]).map().gdop_m.max().item())" "$root/examples/dtfo.toml" "$venvs/a")
[ "$pip_got" = "$want" ] || { echo "pip-installed package's map max $pip_got, the tool's $want"; exit 1; }
"$venvs/a/bin/pip" wheel -q --no-build-isolation --no-index --no-deps -w "$venvs/wheels" .
wheel=$(echo "$venvs"/wheels/gdop-*-linux_*.whl)
/usr/bin/python3 -m zipfile -l "$wheel" | grep -q "gdop/libgdop_engine.so.1 " ||
  { echo "$wheel lacks the engine library"; exit 1; }
/usr/bin/python3 -m venv --system-site-packages "$venvs/b"
"$venvs/b/bin/pip" install -q --no-index --no-deps "$wheel"
(cd "$venvs" && b/bin/python -c "import gdop, sys; assert gdop.__file__.startswith(sys.argv[1]); print('wheel', sys.argv[2].rsplit('/', 1)[1], 'imports from', gdop.__file__)" "$venvs/b" "$wheel")
echo "pip install ./python and its wheel: map maximum $pip_got m, as the tool's"
