#!/usr/bin/env bash
# The web explorer: its API against a real server on loopback (GoogleTest),
# the command (address, refusals, signal),
# the page in headless chromium driven by Selenium (screenshots of its states
# in build/screenshots), and a load test of 32
# clients for 20 s on loopback. About a minute after the release build.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release -G Ninja
cmake --build --preset release --target gdop_cli test_serve_api test_serve_time test_serve_hostile \
  test_serve_locate
ctest --preset release -L serve -j "$(nproc)"
# Debian's interpreter, which has Selenium and pytest, whatever python3 the
# PATH finds first.
GDOP_BIN="$PWD/build/release/cli/gdop" /usr/bin/python3 -m pytest -p no:cacheprovider -q -s \
  serve/tests/test_command.py serve/tests/test_page.py serve/tests/test_page_time.py \
  serve/tests/test_page_workbench.py serve/tests/test_page_locate.py \
  serve/tests/test_load.py
