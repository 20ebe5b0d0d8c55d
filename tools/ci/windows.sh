#!/usr/bin/env bash
# The Windows DLLs, 32- and 64-bit, cross-built with MinGW-w64, and their
# tests run under Wine; then the plain C host against the 32-bit DLL.
# Installs the cross compilers and Wine when they are missing (Debian, as
# root or through sudo).
set -euo pipefail
cd "$(dirname "$0")/../.."

have() { command -v "$1" >/dev/null 2>&1; }
if ! have i686-w64-mingw32-g++ || ! have x86_64-w64-mingw32-g++ || ! have wine ||
   [ ! -x /usr/lib/wine/wine ] || [ ! -x /usr/lib/wine/wine64 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64
fi

stop_wine() {
  for preset in win32 win64; do
    if [ -d "build/$preset/wine-prefix" ]; then
      WINEPREFIX="$PWD/build/$preset/wine-prefix" wineserver -k 2>/dev/null || true
    fi
  done
}
trap stop_wine EXIT

for preset in win32 win64; do
  echo "--- $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$(nproc)"
done

echo "--- plain C host, 32-bit"
tools/wine-run.sh --prefix="$PWD/build/win32/wine-prefix" \
  build/win32/bin/win_host.exe build/win32/bin/gdop.dll
tools/wine-run.sh --prefix="$PWD/build/win32/wine-prefix" \
  build/win32/bin/win_host.exe build/win32/bin/gdop_nothrow.dll --nothrow
