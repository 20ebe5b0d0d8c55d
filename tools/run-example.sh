#!/usr/bin/env bash
# Builds the library and runs the bundled example on a fresh Debian 12 machine.
# Then builds the gdop tool and runs the bundled scenarios: a GDOP map
# (GeoTIFF, PNG, CSV) and an error ellipse (GeoJSON, KML, CSV) per geometry,
# written to out/ (or to the directory given as the first argument), and
# prints the ellipse summaries.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset release -G Ninja >/dev/null
# The example host and everything cmake --install copies (the library, the
# engine, the tool, the Python package), so that the build can be installed.
cmake --build --preset release --target example_host gdop_installed >/dev/null
build/release/examples/example_host

out="${1:-out}"
gdop=build/release/cli/gdop
mkdir -p "$out"
echo
for g in 2x1d dtfo 2dfo; do
  "$gdop" map "examples/$g.toml" -q -o "$out/$g.tif" -o "$out/$g.png" -o "$out/$g.csv"
  "$gdop" ellipse "examples/$g.toml" -o "$out/${g}_ellipse.geojson" -o "$out/${g}_ellipse.kml" \
    -o "$out/${g}_ellipse.csv"
  echo
done
# A reference emitter, per-channel noise and a minimum elevation (docs/cli.md).
"$gdop" ellipse examples/reference.toml -o "$out/reference_ellipse.geojson"
echo
# Satellites that move: the target's ellipse over a day, the best each node
# reaches, and a ranking of candidate adjacent satellites.
"$gdop" timeline examples/inclined_pair.toml -q -o "$out/timeline.csv" -o "$out/timeline.png"
"$gdop" map examples/inclined_pair.toml --over --reduce min -q -o "$out/best.tif" -o "$out/best.png"
"$gdop" compare examples/candidates.toml -q -o "$out/ranking.csv"
echo
# The Python package on the same engine: numpy, xarray, TLEs.
PYTHONPATH=build/release/python /usr/bin/python3 examples/python_map.py "$out"
echo
echo "maps (.tif, .png, .csv), ellipses (.geojson, .kml, .csv), a timeline and a ranking"
echo "written to $out/; the explorer: $gdop serve examples/dtfo.toml"
