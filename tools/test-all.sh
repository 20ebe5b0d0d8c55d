#!/usr/bin/env bash
# The whole test suite from a fresh Debian 12 machine: installs what is
# missing, then runs every stage in tools/ci/ in turn; stops at the first
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
for stage in native python sanitizers fuzz windows bench; do
  echo "=== stage: $stage ==="
  "tools/ci/$stage.sh"
done
echo "=== all stages passed ==="
