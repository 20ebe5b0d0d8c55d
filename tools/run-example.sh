#!/usr/bin/env bash
# Builds the library and runs the bundled example on a fresh Debian 12 machine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset release -G Ninja >/dev/null
cmake --build --preset release --target example_host >/dev/null
build/release/examples/example_host
