#!/usr/bin/env bash
# Native release build and the whole native test suite.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release -G Ninja
cmake --build --preset release
ctest --preset release -j "$(nproc)"
