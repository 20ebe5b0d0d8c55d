#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine, headless and quiet, in a
# Wine prefix of its own; the exit status is the program's.
#
#   tools/wine-run.sh [--prefix=DIR] program.exe [arguments...]
#   tools/wine-run.sh [--prefix=DIR] --init      (only create the prefix)
#
# The prefix is DIR, else $WINEPREFIX, else ~/.cache/gdop/wine-prefix. It is
# created on first use (under a lock, so that parallel tests wait for one
# another instead of racing), without Mono or Gecko and without the crash
# debugger, so that nothing waits for a display or a dialog. Carriage
# returns are dropped from the program's standard output (shown when it
# ends): the Windows C runtime writes CRLF, and CTest and GoogleTest's test
# discovery read lines.
set -euo pipefail

prefix="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/gdop/wine-prefix}"
if [[ "${1:-}" == --prefix=* ]]; then
  prefix="${1#--prefix=}"
  shift
fi
case "$prefix" in /*) ;; *) prefix="$PWD/$prefix" ;; esac
[ $# -gt 0 ] || { echo "usage: $0 [--prefix=DIR] program.exe [args...] | --init" >&2; exit 2; }

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -e "$prefix/.gdop-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -e "$prefix/.gdop-ready" ]; then
    wineboot -i </dev/null >/dev/null 2>&1
    # A crash ends the program at once instead of starting winedbg.
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Auto /t REG_SZ /d 0 /f </dev/null >/dev/null 2>&1
    wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /f </dev/null >/dev/null 2>&1 || true
    wineserver -w
    touch "$prefix/.gdop-ready"
  fi
  exec 9>&-
fi

[ "$1" = "--init" ] && exit 0

# Keep the prefix's wine server alive between the programs of a test run
# (each would otherwise start and stop one); it leaves 30 s after the last.
wineserver -p30 </dev/null >/dev/null 2>&1 || true

# The program's output goes through files, not pipes: Wine's background
# processes (services, devices), started by the first program of a
# session, inherit its descriptors and outlive it, so a reader of a pipe
# would wait for the wine server to leave.
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
# Under load Wine now and then fails to start a program at all: its
# launcher prints "Application could not be started ... ShellExecuteEx
# failed" on standard output, not on standard error, and the program never
# ran, so try it again after a pause that grows.
for attempt in 1 2 3 4 5; do
  status=0
  wine "$@" >"$out" 2>"$err" || status=$?
  [ "$status" -ne 0 ] && grep -qs "ShellExecuteEx failed" "$out" "$err" || break
  echo "wine-run: Wine could not start $1 (attempt $attempt); trying again" >&2
  sleep "$attempt"
done
tr -d '\r' <"$out"
cat "$err" >&2
exit "$status"
